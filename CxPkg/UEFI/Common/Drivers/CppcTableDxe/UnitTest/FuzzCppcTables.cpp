// A section of the CPPC table file as CppcTableDxe handles it, on
// arbitrary bytes: the size checks, then the patch (PCCT subspace, SSDT
// selection by the core configuration byte) and the checksum of what it
// would install. The first byte is the core configuration byte; the rest
// is the section, in a block of exactly its size.
#include <cstdint>
#include <memory>

#include <Fuzz/FuzzPlatform.h>
#include <LibraryConstructors.h>

#include <Uefi.h>
#include <Library/PlatformLib.h>

#include "CppcTableDxe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zv::fuzz::FuzzPlatform &fp = zv::fuzz::FuzzPlatform::Get();
  fp.Once([&] {
    HostServicesLibConstructor(fp.Image(), fp.SystemTable());
    BaseDebugLibSerialPortConstructor(fp.Image(), fp.SystemTable());
    UefiBootServicesTableLibConstructor(fp.Image(), fp.SystemTable());
  });
  if (size < 1) {
    return 0;
  }
  zv::fuzz::FuzzPlatform::Guard([&] {
    zv::fuzz::NoLeaks noLeaks;
    fp.GetBoard().GetBus().Write(SRAM_MBX_CORE_CONFIG, 1, data[0]);
    const size_t sectionSize = size - 1;
    std::unique_ptr<uint8_t[]> copy = zv::fuzz::ExactCopy(data + 1, sectionSize);
    uint8_t *section = copy.get();
    if (!EFI_ERROR(CppcCheckTableSize(section, sectionSize))) {
      auto *table = reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER *>(section);
      const UINT32 length = table->Length;
      if (CppcTablePatch(table) == EFI_SUCCESS) {
        AcpiTableChecksum(section, length);
        uint8_t sum = 0;
        for (UINT32 i = 0; i < length; i++) {
          sum = static_cast<uint8_t>(sum + section[i]);
        }
        if (sum != 0 || table->Length != length) {
          zv::Fail("CPPC table: the checksum or the length is wrong after the patch");
        }
      }
    }
  });
  return 0;
}
