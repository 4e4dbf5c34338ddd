// ShellFlashTool's parsers over any file: the first byte picks the mode
// (-a, -b, -c), the rest is the image file. A table that FindBiosInfo
// accepts must only point inside the file (and, for -a and -b, the flash);
// the FV signature and BIOS ID checks then run against a running flash of
// the window's size that names itself.
#include <cstdint>
#include <cstring>
#include <vector>

#include <Fuzz/FuzzPlatform.h>

#include "FlashUpdate.h"
#include "LibraryConstructors.h"

namespace {

constexpr uint64_t kWindowBase = 0x08000000;
constexpr uint64_t kWindowSize = 0x1000000;

const std::vector<uint8_t> &RunningFlash() {
  static const std::vector<uint8_t> flash = [] {
    std::vector<uint8_t> f(kWindowSize, 0xFF);
    std::memcpy(f.data() + 0x800100, "$BIOSID$Q17.V100\n", 17);
    return f;
  }();
  return flash;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zv::fuzz::FuzzPlatform &fp = zv::fuzz::FuzzPlatform::Get();
  fp.Once([&] {
    fp.Construct({HostServicesLibConstructor, UefiBootServicesTableLibConstructor,
                  UefiRuntimeServicesTableLibConstructor});
  });
  if (size == 0) {
    return 0;
  }
  const FLASH_MODE mode = static_cast<FLASH_MODE>(data[0] % 3);
  std::unique_ptr<uint8_t[]> file = zv::fuzz::ExactCopy(data + 1, size - 1);
  const FLASH_WINDOW window = {kWindowBase, kWindowSize};

  zv::fuzz::FuzzPlatform::Guard([&] {
    zv::fuzz::NoLeaks noLeaks;
    BIOS_INFO_CONTEXT context;
    if (EFI_ERROR(FindBiosInfo(file.get(), size - 1, mode, &window, &context))) {
      return;
    }
    // Every region FindBiosInfo let through is inside the file, and so is
    // the start of its first whole block (the end of its last block may lie
    // past the file's end): touch that start and the region's last byte.
    volatile uint8_t sink = 0;
    for (UINT32 i = 0; i < context.Table->EntryCount; i++) {
      const BIOS_INFO_ENTRY &e = context.Table->Entry[i];
      if ((mode == FlashModeC && e.Type == BIOS_INFO_TYPE_NOT_CHIP) ||
          (mode == FlashModeB && e.Type != BIOS_INFO_TYPE_FV_MAIN && e.Type != BIOS_INFO_TYPE_FV_MAIN_BACKUP)) {
        continue;
      }
      UINT64 start = 0, end = 0;
      if (!RegionBlocks(e.Address, e.Size, &start, &end)) {
        zv::Fail("an accepted region wraps");
      }
      if (e.Size > 0) {
        sink = sink + context.File[start - context.Table->FlashBase] +
               context.File[e.Address + e.Size - 1 - context.Table->FlashBase];
      }
    }
    if (mode != FlashModeC) {
      CheckImageValid(&context, RunningFlash().data());
    }
  });
  return 0;
}
