/*
 * Builds a flash image for tests by taking a seeded chip image and writing over it the FV
 * signature, the optional BIOS id and then the region table. The table goes in last, so it
 * overwrites whatever the earlier steps left in its range.
 */
#include "ToolImage.h"

#include <cstring>

#include <StandIns/Flash/Flash.h>

namespace zv::test {

std::vector<ToolRegion> ToolImageRecipe::DefaultRegions() {
  return {
      {1, 0x000000, 0x100000, u"Boot"},
      {3, 0x800000, 0x200000, u"FvMain"},
      {7, 0xA00000, 0x180000, u"FvMainBackup"},
      {0x81, 0xB80000, 0x10000, u"EcFirmware"},
      {2, 0xBD0000, 0x30000, u"NvStorage"},  // reaches over the DMI region
  };
}

namespace {
template <typename T>
void Put(std::vector<uint8_t> &image, size_t at, T value) {
  // Copies bytes because fields can be unaligned, such as the 64-bit one at 0x800214; the caller
  // keeps the write inside the image.
  std::memcpy(image.data() + at, &value, sizeof(T));
}
}  // namespace

std::vector<uint8_t> MakeToolImage(const ToolImageRecipe &recipe) {
  FlashImageRecipe chip;
  chip.seed = recipe.seed;
  std::vector<uint8_t> image = FlashImage::Make(chip);
  for (const ToolRegion &r : recipe.regions) {
    // Only type 3 offsets index the image; other regions exist just as table entries, so theirs
    // may lie outside it.
    if (r.type == 3) {
      std::memcpy(image.data() + r.offset + 0x28, "_FVH", 4);
    }
  }
  if (!recipe.biosId.empty()) {
    std::memcpy(image.data() + recipe.biosIdOffset, "$BIOSID$", 8);
    std::memcpy(image.data() + recipe.biosIdOffset + 8, recipe.biosId.data(), recipe.biosId.size());
  }
  const size_t t = kToolTableOffset;
  std::fill_n(image.begin() + t, 0x38, 0);
  std::memcpy(image.data() + t, "$BI$", 4);
  Put<uint64_t>(image, t + 0x14, recipe.flashBase);
  Put<uint64_t>(image, t + 0x1C, recipe.flashSize);
  // A nonzero entryCount changes only the stated count, so the table can claim more or fewer
  // entries than follow.
  Put<uint32_t>(image, t + 0x24, recipe.entryCount != 0 ? recipe.entryCount : static_cast<uint32_t>(recipe.regions.size()));
  Put<uint32_t>(image, t + 0x2C, 0);  // the FV header starts FvMain
  size_t at = t + 0x38;
  for (const ToolRegion &r : recipe.regions) {
    std::fill_n(image.begin() + at, 88, 0);
    Put<uint32_t>(image, at, r.type);
    // With the defaults, FvMain becomes 0x08000000 + 0x800000 = 0x08800000.
    Put<uint64_t>(image, at + 0x04, recipe.flashBase + r.offset);
    Put<uint64_t>(image, at + 0x0C, r.size);
    // The name field has 64 bytes, so up to 31 UTF-16 units keep a terminating zero from the fill.
    std::memcpy(image.data() + at + 0x18, r.name.data(), r.name.size() * 2);
    at += 88;
  }
  return image;
}

}  // namespace zv::test
