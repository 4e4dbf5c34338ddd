// The fuzz platform with DiskLockDxe started once (its library
// constructors and entry, as its image runs them) and one drive entry on a
// controller handle whose PCI I/O gives a fixed location, for the targets
// that feed outside data to the driver: HddPassword of any size, IDENTIFY
// data, and the configuration strings of the form set.
#pragma once

#include <cstdint>
#include <cstring>

#include <Fuzz/FuzzDxeLibraries.h>

#include "HddPassword.h"
#include "LibraryConstructors.h"

EFI_STATUS EFIAPI HddPasswordDxeInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace disklock::fuzz {

inline EFI_STATUS EFIAPI FixedLocation(EFI_PCI_IO_PROTOCOL *, UINTN *segment, UINTN *bus, UINTN *device, UINTN *function) {
  *segment = 0;
  *bus = 0x74;
  *device = 3;
  *function = 0;
  return EFI_SUCCESS;
}

struct Harness {
  EFI_PCI_IO_PROTOCOL pciIo{};
  EFI_HANDLE controller = nullptr;
  HDD_PASSWORD_DRIVE drive{};

  static Harness &Get() {
    static Harness *harness = new Harness();
    return *harness;
  }

 private:
  Harness() {
    zv::fuzz::FuzzPlatform &fp = zv::fuzz::FuzzPlatform::Get();
    zv::fuzz::FuzzPlatform::Guard([&] {
      EFI_HANDLE image = fp.Image();
      EFI_SYSTEM_TABLE *st = fp.SystemTable();
      zv::fuzz::RunDxeLibraryConstructors(fp);
      fp.Construct({UefiHiiServicesLibConstructor, SetupUiLibConstructor});
      if (EFI_ERROR(HddPasswordDxeInit(image, st)) || mHddPrivate == nullptr) {
        std::abort();
      }
      pciIo.GetLocation = FixedLocation;
      if (EFI_ERROR(gBS->InstallProtocolInterface(&controller, &gEfiPciIoProtocolGuid, EFI_NATIVE_INTERFACE, &pciIo))) {
        std::abort();
      }
      drive.Controller = controller;
      drive.SubClass = 6;
      drive.Port = 1;
      drive.PortMultiplierPort = 0xFFFF;
    });
  }
};

}  // namespace disklock::fuzz
