// A host platform with the VQ7300 on its PCIe bus and the GpuGopDxe image
// loaded: the PCI bus enumerated, the driver's binding found, and helpers
// to start and stop it on the GPU's controller. Shared by the driver's
// tests, its benchmark and its fuzz target.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <Board/Board.h>
#include <Core/Platform.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/PciIo.h>
#include <StandIns/Pci/PciBus.h>

namespace zv::test {

// The default board with the GPU as asked: version, VRAM size, faults,
// whether the console draws on it (not by default here, so that the
// GPU's logs hold only what a test does).
inline BoardConfig GpuBoard(unsigned version = 17, const std::string &vram = "0x1000000",
                            std::vector<std::string> faults = {}, bool console = false) {
  BoardConfig config = BoardConfig::Default();
  nlohmann::json &gpu = config.Json()["devices"]["gpu"];
  gpu["version"] = version;
  gpu["vram"] = vram;
  gpu["faults"] = faults;
  gpu["console"] = console;
  return config;
}

class GpuRig {
 public:
  explicit GpuRig(BoardConfig config = GpuBoard()) : board_(std::move(config)), platform_(board_) {
    platform_.PowerOn();
    board_.GetClock().SetBudget(board_.GetClock().Now() + 3600 * kSecond);
    if (EFI_ERROR(platform_.Dispatch("GpuGopDxe"))) {
      Fail("GpuGopDxe did not load");
    }
    binding_ = FindBinding();
    // Enumerate only: the PCI bus binds first, the GPU's own driver is
    // started by the test.
    PciBusStandIn &bus = PciBus(platform_);
    bus.Enumerate();
    for (PciIoDevice *device : bus.Devices()) {
      if (device->function->VendorId() == Vq7300::kVendorId && device->function->DeviceId() == Vq7300::kDeviceId) {
        controller_ = device->handle;
        device_ = device;
      }
    }
  }

  Board &GetBoard() { return board_; }
  Platform &GetPlatform() { return platform_; }
  EFI_BOOT_SERVICES *Bs() { return platform_.BootServices(); }
  Vq7300 &Gpu() { return *board_.Soc().gpu; }
  EFI_DRIVER_BINDING_PROTOCOL *Binding() { return binding_; }
  EFI_HANDLE Controller() { return controller_; }
  PciIoDevice *Device() { return device_; }

  EFI_STATUS Start(EFI_DEVICE_PATH_PROTOCOL *remaining = nullptr) {
    return binding_->Start(binding_, controller_, remaining);
  }
  EFI_STATUS Stop() { return binding_->Stop(binding_, controller_, 0, nullptr); }

  // The GOP on the controller, or null.
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop() {
    VOID *gop = nullptr;
    if (EFI_ERROR(Bs()->HandleProtocol(controller_, &gEfiGraphicsOutputProtocolGuid, &gop))) {
      return nullptr;
    }
    return static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL *>(gop);
  }

  // A 32-bit pixel of the GPU's frame buffer (VRAM at the mode's pitch).
  uint32_t Pixel(uint32_t x, uint32_t y) { return Gpu().VramWord((uint64_t{y} * 1024 + x) * 4); }

 private:
  EFI_DRIVER_BINDING_PROTOCOL *FindBinding() {
    UINTN count = 0;
    EFI_HANDLE *handles = nullptr;
    Bs()->LocateHandleBuffer(ByProtocol, &gEfiDriverBindingProtocolGuid, nullptr, &count, &handles);
    EFI_DRIVER_BINDING_PROTOCOL *found = nullptr;
    for (UINTN i = 0; i < count; i++) {
      VOID *binding = nullptr;
      Bs()->HandleProtocol(handles[i], &gEfiDriverBindingProtocolGuid, &binding);
      if (static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(binding)->Version == 0x34) {
        found = static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(binding);
      }
    }
    Bs()->FreePool(handles);
    if (found == nullptr) {
      Fail("GpuGopDxe installed no driver binding");
    }
    return found;
  }

  Board board_;
  Platform platform_;
  EFI_DRIVER_BINDING_PROTOCOL *binding_ = nullptr;
  EFI_HANDLE controller_ = nullptr;
  PciIoDevice *device_ = nullptr;
};

}  // namespace zv::test
