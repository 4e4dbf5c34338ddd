// Firmware images as the 16 MiB chip holds them, for the chip's first
// contents, the scenario tests and zvsim.
#include <algorithm>
#include <cstring>

#include <Board/Failure.h>
#include <Core/Memory.h>

#include "Flash.h"

namespace zv {

namespace {

// Offsets in the descriptor.
constexpr uint32_t kImageVersion = 0x00;
// These offsets count from FlashImage::kDescriptorOffset, not from the start of the image:
// platform id 1 sits at 0xBF0058 + 0x30 = 0xBF0088 on the chip.
constexpr uint32_t kPlatformId1 = 0x30;
constexpr uint32_t kPlatformId2 = 0x50;
constexpr uint32_t kImageCrc32 = 0x64;
constexpr uint32_t kSkipPlatformCheck = 0x6D;
constexpr uint32_t kVersionCheckMode = 0x6E;
constexpr uint32_t kPostUpdateAction = 0x70;
// Record r starts at 0x73 + 9 * r, so the sixteen records end at 0x73 + 144 = 0x103 within the
// descriptor.
constexpr uint32_t kReserveRegion = 0x73;
constexpr uint32_t kRecordSize = 9;
constexpr uint32_t kDmiRegion = 0xBFF000;

// Clears the whole 16-byte field before copying, so a shorter text ends in zeros ("MARLENDOR-Q17"
// leaves three). A text of 16 bytes or more fills the field with no terminator, which is why
// Version bounds its scan.
void PutString(std::vector<uint8_t> &image, uint32_t at, const std::string &text) {
  std::fill_n(image.begin() + at, 16, 0);
  std::copy_n(text.begin(), std::min<size_t>(16, text.size()), image.begin() + at);
}

// Stores byte by byte, low byte first, so the target needs no alignment; the 9-byte reserve
// records put most of their fields at odd places.
void Put32(std::vector<uint8_t> &image, uint32_t at, uint32_t value) {
  for (int i = 0; i < 4; i++) {
    image[at + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// The width written is that of T, so callers name the type rather than let the literal decide it:
// 0x48 as uint16_t takes two bytes, as a plain int it would take four.
template <typename T>
void PutLe(std::vector<uint8_t> &image, uint32_t at, T value) {
  for (size_t i = 0; i < sizeof(T); i++) {
    image[at + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

}  // namespace

void FlashImage::FormatStore(std::vector<uint8_t> &image) {
  static const uint8_t kNvDataFv[16] = {0x8d, 0x2b, 0xf1, 0xff, 0x96, 0x76, 0x8b, 0x4c,
                                        0xa9, 0x85, 0x27, 0x47, 0x07, 0x5b, 0x4f, 0x50};
  static const uint8_t kVariable[16] = {0x16, 0x36, 0xcf, 0xdd, 0x75, 0x32, 0x64, 0x41,
                                        0x98, 0xb6, 0xfe, 0x85, 0x70, 0x7f, 0xfe, 0x7d};
  static const uint8_t kWorkingBlock[16] = {0x2b, 0x29, 0x58, 0x9e, 0x68, 0x7c, 0x7d, 0x49,
                                            0xa0, 0xce, 0x65, 0x00, 0xfd, 0x9f, 0x1b, 0x95};
  // Firmware-volume header (0x48 bytes, a zero vector first) and the
  // variable-store header behind it.
  const uint32_t fv = kVariableStoreOffset;
  // 100 bytes are the 0x48-byte volume header plus 28 bytes of store header. Zeroing them first
  // also leaves the checksum field at 0 for the sum below.
  std::fill_n(image.begin() + fv, 100, 0);
  std::copy_n(kNvDataFv, 16, image.begin() + fv + 0x10);
  PutLe<uint64_t>(image, fv + 0x20, 0x20000);
  PutLe<uint32_t>(image, fv + 0x28, 0x4856465F);  // "_FVH"
  PutLe<uint32_t>(image, fv + 0x2C, 0x4FEFF);
  PutLe<uint16_t>(image, fv + 0x30, 0x48);
  image[fv + 0x37] = 2;
  PutLe<uint32_t>(image, fv + 0x38, 2);
  PutLe<uint32_t>(image, fv + 0x3C, 0x10000);
  // The checksum makes the header's 16-bit words add up to 0 modulo 0x10000. It has to come after
  // the other header fields, since changing one of them later would break the sum.
  uint16_t sum = 0;
  for (uint32_t i = 0; i < 0x48; i += 2) {
    sum = static_cast<uint16_t>(sum + (image[fv + i] | image[fv + i + 1] << 8));
  }
  PutLe<uint16_t>(image, fv + 0x32, static_cast<uint16_t>(0x10000 - sum));
  std::copy_n(kVariable, 16, image.begin() + fv + 0x48);
  // The store's size is its 0xE000-byte region less the volume header before it: 0xDFB8.
  PutLe<uint32_t>(image, fv + 0x58, 0xE000 - 0x48);
  image[fv + 0x5C] = 0x5A;  // formatted
  image[fv + 0x5D] = 0xFE;  // healthy
  // Fault-tolerant-write working-block header: the CRC is taken with the
  // CRC field and the state byte still erased.
  const uint32_t wb = kWorkingBlockOffset;
  std::fill_n(image.begin() + wb, 32, 0xFF);
  std::copy_n(kWorkingBlock, 16, image.begin() + wb);
  // The size of the write queue: the 0x2000-byte block less this 32-byte header, 0x1FE0.
  PutLe<uint64_t>(image, wb + 0x18, 0x2000 - 32);
  // The CRC is computed before PutLe stores it, so it covers 0xFF in its own field and in the
  // state byte; the state byte may only be set afterwards.
  PutLe<uint32_t>(image, wb + 0x10, Crc32(image.data() + wb, 32));
  image[wb + 0x14] = 0xFE;
}

std::vector<FlashImageRecipe::Record> FlashImageRecipe::DefaultRecords() {
  // Entries not set below stay all zero. Records 10 to 14 adjoin without gaps, from 0xBD0000 up to
  // 0xC00000.
  std::vector<Record> records(16, Record{0, 0, 0});
  records[0] = {0x7F0000, 0x10000, 0xAA};   // the earlier boot stage's settings block
  records[10] = {0xBD0000, 0xE000, 0xAA};   // variable store
  records[11] = {0xBDE000, 0x2000, 0xAA};   // fault-tolerant-write working block
  records[12] = {0xBE0000, 0x10000, 0xAA};  // fault-tolerant-write spare block
  records[13] = {0xBF0000, 0xF000, 0xAA};   // descriptor block
  records[14] = {0xBFF000, 0x1000, 0xAA};   // DMI region
  return records;
}

std::vector<uint8_t> FlashImage::Make(const FlashImageRecipe &recipe) {
  // The loop further down indexes records 0 to 15 without a check of its own.
  if (recipe.records.size() != 16) {
    Fail("flash image: 16 reserve records, not " + std::to_string(recipe.records.size()));
  }
  std::vector<uint8_t> image(SpiNorFlash::kSize);

  // Code and data: a pattern of the seed. The variable store and the
  // fault-tolerant-write blocks are left erased.
  uint64_t state = 0x9E3779B97F4A7C15ULL * (recipe.seed + 1);
  // A xorshift generator fills eight bytes a step. A zero state would stay zero, hence the seed +
  // 1 above, which gives seed 0 a pattern too.
  for (size_t i = 0; i < image.size(); i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::memcpy(&image[i], &state, 8);
  }
  std::fill(image.begin() + 0xBD0000, image.begin() + 0xBF0000, 0xFF);
  // Zeros here are what descriptor fields hold when nothing below writes them, and what follows
  // the DMI text.
  std::fill(image.begin() + 0xBF0000, image.begin() + 0xC00000, 0x00);
  if (recipe.formattedStore) {
    FormatStore(image);
  }

  PutString(image, kDescriptorOffset + kImageVersion, recipe.version);
  PutString(image, kDescriptorOffset + kPlatformId1, recipe.platformId1);
  PutString(image, kDescriptorOffset + kPlatformId2, recipe.platformId2);
  image[kDescriptorOffset + kSkipPlatformCheck] = recipe.skipPlatformCheck;
  image[kDescriptorOffset + kVersionCheckMode] = recipe.versionCheckMode;
  image[kDescriptorOffset + kPostUpdateAction] = recipe.postUpdateAction;
  // Each record is packed as offset, size and flag. Record 10 lands at 0xBF0058 + 0x73 + 90 =
  // 0xBF0125.
  for (size_t r = 0; r < 16; r++) {
    uint32_t at = kDescriptorOffset + kReserveRegion + static_cast<uint32_t>(r) * kRecordSize;
    Put32(image, at, recipe.records[r].offset);
    Put32(image, at + 4, recipe.records[r].size);
    image[at + 8] = recipe.records[r].flag;
  }
  std::copy_n(recipe.dmiText.begin(), std::min<size_t>(recipe.dmiText.size(), 0x1000), image.begin() + kDmiRegion);
  // The firmware range ends at 0xBA0000, below the store and the descriptor, so only the pattern
  // counts towards the CRC.
  Seal(image);
  return image;
}

uint32_t FlashImage::FirmwareCrc(const std::vector<uint8_t> &image) {
  if (image.size() < kFirmwareRangeOffset + kFirmwareRangeSize) {
    Fail("flash image: " + std::to_string(image.size()) + " bytes do not reach the end of the firmware range");
  }
  return Crc32(image.data() + kFirmwareRangeOffset, kFirmwareRangeSize);
}

// The CRC field lies outside the range it covers, so sealing an image again gives the same value.
// The image must reach past the field at 0xBF00BC, further than FirmwareCrc checks.
void FlashImage::Seal(std::vector<uint8_t> &image) { Put32(image, kDescriptorOffset + kImageCrc32, FirmwareCrc(image)); }

// Stops at the first zero or after 16 bytes. The image must reach past the descriptor's version
// field, as no length is checked here.
std::string FlashImage::Version(const std::vector<uint8_t> &image) {
  const char *text = reinterpret_cast<const char *>(image.data() + kDescriptorOffset + kImageVersion);
  return std::string(text, strnlen(text, 16));
}

// Unlike Version, at() throws std::out_of_range when the image is too short.
uint8_t FlashImage::PostUpdateAction(const std::vector<uint8_t> &image) {
  return image.at(kDescriptorOffset + kPostUpdateAction);
}

// Both images must be full chip size, since the loop walks kSize whatever their lengths; the
// result runs from 0 to 256.
size_t DifferingBlocks(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  size_t count = 0;
  for (size_t block = 0; block < SpiNorFlash::kSize; block += SpiNorFlash::kBlockSize) {
    if (!std::equal(a.begin() + block, a.begin() + block + SpiNorFlash::kBlockSize, b.begin() + block)) {
      count++;
    }
  }
  return count;
}

}  // namespace zv
