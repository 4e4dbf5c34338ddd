// The update image's descriptor checks over arbitrary descriptors: the
// input is the new image's descriptor, the running chip's descriptor and
// the OemConfig record, in that order (short inputs are zero-filled). The
// platform and version checks (with the test of an update taken up again)
// and the reserve-region copies run over a new image and an old chip of the
// real size; a record that points outside the chip must be skipped, never
// followed, also when the chip's descriptor is erased and the new image's
// records stand for it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <Fuzz/FuzzPlatform.h>

#include <Uefi.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <OemConfig.h>
#include "EspFwFlasher.h"
#include "LibraryConstructors.h"

namespace {

std::vector<uint8_t> &Buffer(int which) {
  static std::vector<uint8_t> buffers[2] = {std::vector<uint8_t>(FLASH_CHIP_SIZE),
                                            std::vector<uint8_t>(FLASH_CHIP_SIZE)};
  return buffers[which];
}

// The old chip's 64 KiB block around its descriptor reads 0xFF, so that an
// all-0xFF old descriptor is an erased block (an update cut between the
// block's erase and its write), and one that holds the new descriptor's
// first bytes and 0xFF after them a block cut while it was programmed.
std::vector<uint8_t> &OldChip() {
  static std::vector<uint8_t> &chip = []() -> std::vector<uint8_t> & {
    std::vector<uint8_t> &c = Buffer(1);
    std::fill_n(c.begin() + FLASH_DESCRIPTOR_BLOCK_OFFSET, FLASH_BLOCK_SIZE, 0xFF);
    return c;
  }();
  return chip;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zv::fuzz::FuzzPlatform &fp = zv::fuzz::FuzzPlatform::Get();
  fp.Once([&] {
    fp.Construct({HostServicesLibConstructor, UefiBootServicesTableLibConstructor,
                  UefiRuntimeServicesTableLibConstructor});
  });
  constexpr size_t kDescriptor = sizeof(FlashImageDescriptor);
  std::vector<uint8_t> input(data, data + size);
  input.resize(std::max(input.size(), 2 * kDescriptor), 0);

  std::vector<uint8_t> &newImage = Buffer(0);
  std::vector<uint8_t> &oldChip = OldChip();
  FlashImageDescriptor descriptor;
  std::memcpy(&descriptor, input.data(), kDescriptor);
  std::memcpy(newImage.data() + FLASH_IMAGE_DESCRIPTOR_OFFSET, input.data(), kDescriptor);
  std::memcpy(oldChip.data() + FLASH_IMAGE_DESCRIPTOR_OFFSET, input.data() + kDescriptor, kDescriptor);

  zv::fuzz::FuzzPlatform::Guard([&] {
    zv::fuzz::NoLeaks noLeaks;
    zv::Platform &platform = fp.GetPlatform();
    const std::vector<uint8_t> config(input.begin() + 2 * kDescriptor, input.end());
    if (config.empty()) {
      platform.Variables().Set(OEM_CONFIG_VARIABLE_NAME, &gOemConfigGuid, 0, 0, nullptr);
    } else {
      platform.Variables().Put(OEM_CONFIG_VARIABLE_NAME, gOemConfigGuid,
                               EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                   EFI_VARIABLE_RUNTIME_ACCESS,
                               config);
    }
    BOOLEAN regionsKept = FALSE;
    CheckUpdateCapability(&descriptor, oldChip.data(), newImage.data(), &regionsKept);
    if (!regionsKept) {
      DecompressImage(newImage.data(), &descriptor, oldChip.data());
    }
  });
  return 0;
}
