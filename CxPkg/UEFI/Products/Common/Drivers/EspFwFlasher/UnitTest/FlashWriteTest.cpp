// The flash side of the update, routine by routine, over the NOR flash
// model: the block writer and its retries, the whole-chip compare-write,
// the CRC, the platform and version checks, the kept regions and the
// power-interrupt line.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <cstring>
#include <functional>
#include <iostream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <zlib.h>

#include "FakeFirmware.h"

#include <Uefi.h>
#include <Library/PlatformLib.h>
#include <OemConfig.h>
#include "EspFwFlasher.h"
#include "UpdateScreen.h"

namespace {

using Bytes = std::vector<UINT8>;
constexpr UINT32 kBlock = FLASH_BLOCK_SIZE;

class EspFwFlasherFlash : public ::testing::Test {
 protected:
  void SetUp() override {
    mProgressGop = nullptr;
    mProgressLastPercent = PROGRESS_BAR_NONE_DRAWN;
    mProgressBarHeight = 0;
  }
  void TearDown() override {
    EXPECT_TRUE(fw.pool.empty()) << fw.pool.size() << " pool buffers leaked";
    EXPECT_EQ(fw.badFrees, 0u);
  }

  // A chip with a pattern in every block, and an image equal to it.
  Bytes FillChip() {
    Bytes image(FLASH_CHIP_SIZE);
    for (size_t i = 0; i < image.size(); i++) image[i] = UINT8((i >> 16) * 7 + i % 251);
    fw.chip->Load(image);
    fw.chip->ClearStats();
    return image;
  }

  size_t Count(const std::string &prefix) const {
    size_t n = 0;
    for (const auto &c : fw.flashCalls) n += c.rfind(prefix, 0) == 0;
    return n;
  }

  fake::Firmware fw;
};

// ------------------------------------------------------------ block writer

struct BlockCase {
  const char *name;
  std::function<void(zv::SpiNorFlash &)> fault;
  bool changed;           // the new block differs from the chip
  EFI_STATUS status;
  size_t reads, erases, writes;
  bool written;           // the chip holds the new block afterwards
};
// Failures name the case.
void PrintTo(const BlockCase &c, std::ostream *os) { *os << c.name; }

class EspFwFlasherBlockWrite : public EspFwFlasherFlash, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(EspFwFlasherBlockWrite, RetriesAsRequired) {
  const BlockCase &c = GetParam();
  Bytes chip = FillChip();
  const UINT32 offset = 5 * kBlock;
  Bytes data(chip.begin() + offset, chip.begin() + offset + kBlock);
  if (c.changed) {
    for (UINT32 i = 0; i < kBlock; i += 97) data[i] ^= 0x5A;
  }
  if (c.fault) c.fault(*fw.chip);
  Bytes scratch(kBlock);

  zv::VirtualTime before = fw.Now();
  EXPECT_EQ(SpiFlashWriteBlock(&fw.spiFlash, offset, data.data(), scratch.data()), c.status);
  EXPECT_EQ(Count("Read"), c.reads);
  EXPECT_EQ(Count("Erase"), c.erases);
  EXPECT_EQ(Count("Write"), c.writes);
  for (const auto &call : fw.flashCalls) EXPECT_NE(call.find(zv::Hex(offset)), std::string::npos) << call;

  const auto &contents = fw.chip->Contents();
  bool holdsNew = std::equal(data.begin(), data.end(), contents.begin() + offset);
  EXPECT_EQ(holdsNew, c.written);
  // Neighbouring blocks are never touched.
  EXPECT_TRUE(std::equal(chip.begin() + offset - kBlock, chip.begin() + offset, contents.begin() + offset - kBlock));
  EXPECT_TRUE(std::equal(chip.begin() + offset + kBlock, chip.begin() + offset + 2 * kBlock,
                         contents.begin() + offset + kBlock));
  // 50 microseconds after every erase and every write that succeeded.
  if (c.writes > 0) EXPECT_GE(fw.Now() - before, c.writes * 50 * zv::kMicrosecond);
}

INSTANTIATE_TEST_SUITE_P(Cases, EspFwFlasherBlockWrite, ::testing::Values(
  BlockCase{"EqualBlockIsSkipped", nullptr, false, EFI_SUCCESS, 1, 0, 0, true},
  BlockCase{"ChangedBlockWrittenOnce", nullptr, true, EFI_SUCCESS, 2, 1, 1, true},
  BlockCase{"ReadFailsFourTimes", [](zv::SpiNorFlash &f) { f.InjectReadFailure(4); }, true, EFI_SUCCESS, 6, 1, 1, true},
  BlockCase{"ReadFailsFiveTimes", [](zv::SpiNorFlash &f) { f.InjectReadFailure(5); }, true, EFI_LOAD_ERROR, 5, 0, 0, false},
  BlockCase{"EraseFailsTwice", [](zv::SpiNorFlash &f) { f.InjectEraseFailure(5 * kBlock, 2); }, true, EFI_SUCCESS,
            2, 3, 1, true},
  BlockCase{"ProgramFailsFourTimes", [](zv::SpiNorFlash &f) { f.InjectProgramFailure(5 * kBlock, 4); }, true,
            EFI_SUCCESS, 2, 5, 5, true},
  BlockCase{"EraseAlwaysFails", [](zv::SpiNorFlash &f) { f.InjectEraseFailure(5 * kBlock, -1); }, true,
            EFI_LOAD_ERROR, 1, 5, 0, false},
  BlockCase{"WeakCellTwice", [](zv::SpiNorFlash &f) { f.InjectWeakCell(5 * kBlock + 97 * 3, 2); }, true,
            EFI_SUCCESS, 4, 3, 3, true},
  BlockCase{"ReadBackKeepsDiffering", [](zv::SpiNorFlash &f) { f.InjectWeakCell(5 * kBlock + 97 * 3, -1); }, true,
            EFI_LOAD_ERROR, 6, 5, 5, false}),
  [](const auto &info) { return std::string(info.param.name); });

// A read that reports a warning is no good read, neither the compare before
// the write (it is read again) nor the read-back after it (another round).
TEST_F(EspFwFlasherFlash, ReadWithAWarningIsNoGoodRead) {
  const struct {
    const char *name;
    std::deque<EFI_STATUS> statuses;
    EFI_STATUS status;
    size_t reads, erases, writes;
  } cases[] = {
      {"CompareRead", {EFI_WARN_STALE_DATA}, EFI_SUCCESS, 3, 1, 1},
      {"ReadBack", {EFI_SUCCESS, EFI_WARN_STALE_DATA}, EFI_SUCCESS, 3, 2, 2},
      {"ReadBackFiveTimes", {EFI_SUCCESS, EFI_WARN_BUFFER_TOO_SMALL, EFI_WARN_BUFFER_TOO_SMALL,
                             EFI_WARN_BUFFER_TOO_SMALL, EFI_WARN_BUFFER_TOO_SMALL, EFI_WARN_BUFFER_TOO_SMALL},
       EFI_LOAD_ERROR, 6, 5, 5},
  };
  for (const auto &c : cases) {
    Bytes chip = FillChip();
    const UINT32 offset = 5 * kBlock;
    Bytes data(chip.begin() + offset, chip.begin() + offset + kBlock);
    data[100] ^= 0x5A;
    Bytes scratch(kBlock);
    fw.flashCalls.clear();
    fw.readStatuses = c.statuses;
    EXPECT_EQ(SpiFlashWriteBlock(&fw.spiFlash, offset, data.data(), scratch.data()), c.status) << c.name;
    EXPECT_EQ(Count("Read"), c.reads) << c.name;
    EXPECT_EQ(Count("Erase"), c.erases) << c.name;
    EXPECT_EQ(Count("Write"), c.writes) << c.name;
  }
}

// ------------------------------------------------------- whole-chip write

TEST_F(EspFwFlasherFlash, CompareWriteArguments) {
  Bytes image(2 * kBlock);
  struct {
    const char *name;
    UINT8 *buffer;
    UINT32 offset, length, available;
  } cases[] = {
      {"NullBuffer", nullptr, 0, kBlock, kBlock},
      {"BufferShorterThanLength", image.data(), 0, 2 * kBlock, 2 * kBlock - 1},
      {"OffsetNotOnABlock", image.data(), 0x800, kBlock, 2 * kBlock},
      {"LengthNotWholeBlocks", image.data(), 0, kBlock + 1, 2 * kBlock},
  };
  for (auto &c : cases) {
    EXPECT_EQ(SpiFlashCompareWrite(&fw.spiFlash, c.offset, c.length, c.buffer, c.available), EFI_INVALID_PARAMETER)
        << c.name;
  }
  EXPECT_TRUE(fw.flashCalls.empty());
}

TEST_F(EspFwFlasherFlash, IdenticalImageErasesNothing) {
  Bytes image = FillChip();
  fw.SetScreen(1024, 768);
  EXPECT_EQ(SpiFlashCompareWrite(&fw.spiFlash, 0, FLASH_CHIP_SIZE, image.data(), FLASH_CHIP_SIZE), EFI_SUCCESS);
  EXPECT_EQ(fw.chip->Stats().erases, 0u);
  EXPECT_EQ(fw.chip->Stats().pagePrograms, 0u);
  EXPECT_EQ(Count("Read"), 256u);
  EXPECT_EQ(mProgressLastPercent, 99u) << "the bar ends at 99 %";
}

TEST_F(EspFwFlasherFlash, OneChangedBlockErasesOneBlock) {
  Bytes image = FillChip();
  image[0xBD1234] ^= 0xFF;
  EXPECT_EQ(SpiFlashCompareWrite(&fw.spiFlash, 0, FLASH_CHIP_SIZE, image.data(), FLASH_CHIP_SIZE), EFI_SUCCESS);
  EXPECT_EQ(fw.chip->Stats().erases, 1u);
  EXPECT_EQ(fw.chip->Stats().erasesPerBlock.count(0xBD0000), 1u);
  EXPECT_EQ(fw.chip->Stats().pagePrograms, 256u);
  EXPECT_EQ(fw.chip->Contents(), image);
}

TEST_F(EspFwFlasherFlash, FailedBlockEndsTheWrite) {
  Bytes old = FillChip();
  Bytes image(FLASH_CHIP_SIZE, 0x10);
  fw.chip->InjectWeakCell(7 * kBlock + 3, -1);
  EXPECT_EQ(SpiFlashCompareWrite(&fw.spiFlash, 0, FLASH_CHIP_SIZE, image.data(), FLASH_CHIP_SIZE), EFI_LOAD_ERROR);
  const auto &chip = fw.chip->Contents();
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 7 * kBlock, chip.begin())) << "blocks before are new";
  EXPECT_TRUE(std::equal(old.begin() + 8 * kBlock, old.end(), chip.begin() + 8 * kBlock)) << "blocks after are old";
  EXPECT_NE(fw.Serial().find("SpiFlash write Fail, Offset 0x70000"), std::string::npos);
}

// ------------------------------------------------------------------- CRC

TEST_F(EspFwFlasherFlash, Crc32IsIsoHdlc) {
  const char *check = "123456789";
  EXPECT_EQ(CalculateImageCrc32(reinterpret_cast<const UINT8 *>(check), 9), 0xCBF43926u);
  EXPECT_EQ(CalculateImageCrc32(nullptr, 0), 0u);

  Bytes image(FLASH_CHIP_SIZE, 0xFF);
  for (UINT32 i = FLASH_FIRMWARE_RANGE_OFFSET; i < FLASH_FIRMWARE_RANGE_OFFSET + FLASH_FIRMWARE_RANGE_SIZE; i += 4093)
    image[i] = UINT8(i);
  FlashImageDescriptor d{};
  d.ImageCrc32 = CalculateImageCrc32(image.data() + FLASH_FIRMWARE_RANGE_OFFSET, FLASH_FIRMWARE_RANGE_SIZE);
  EXPECT_EQ(CheckImageCrc(image.data(), &d), EFI_SUCCESS);
  image[FLASH_FIRMWARE_RANGE_OFFSET - 1] ^= 1;  // outside the range
  image[FLASH_FIRMWARE_RANGE_OFFSET + FLASH_FIRMWARE_RANGE_SIZE] ^= 1;
  EXPECT_EQ(CheckImageCrc(image.data(), &d), EFI_SUCCESS);
  image[FLASH_FIRMWARE_RANGE_OFFSET + FLASH_FIRMWARE_RANGE_SIZE - 1] ^= 1;
  EXPECT_EQ(CheckImageCrc(image.data(), &d), EFI_CRC_ERROR);
}

// The hot paths of an update: the CRC over the 3.6 MiB firmware range (its
// table built at each call) and the compare of all 256 blocks of an image
// equal to the chip. Reported, and bounded generously for sanitizer builds.
TEST_F(EspFwFlasherFlash, BenchmarkCrcAndCompare) {
  Bytes image = FillChip();
  auto start = std::chrono::steady_clock::now();
  volatile UINT32 crc = CalculateImageCrc32(image.data() + FLASH_FIRMWARE_RANGE_OFFSET, FLASH_FIRMWARE_RANGE_SIZE);
  auto crcTime = std::chrono::steady_clock::now() - start;
  (void)crc;

  start = std::chrono::steady_clock::now();
  ASSERT_EQ(SpiFlashCompareWrite(&fw.spiFlash, 0, FLASH_CHIP_SIZE, image.data(), FLASH_CHIP_SIZE), EFI_SUCCESS);
  auto compareTime = std::chrono::steady_clock::now() - start;

  using ms = std::chrono::duration<double, std::milli>;
  std::cout << "[bench] CRC-32 of the firmware range: " << ms(crcTime).count() << " ms; compare of 256 blocks: "
            << ms(compareTime).count() << " ms host time, " << zv::FormatTime(fw.chip->Stats().busy)
            << " of modelled flash reads" << std::endl;
  EXPECT_LT(ms(crcTime).count(), 2000.0);
  EXPECT_LT(ms(compareTime).count(), 20000.0);
}

// ------------------------------------------------------ capability check

struct CapabilityCase {
  const char *name;
  const char *oldVersion, *newVersion;
  const char *oldPlatform, *newPlatform;
  UINT8 skipPlatform, mode;
  int oemVersionCheck;  // -1: no OemConfig
  bool allowed;
};
// Failures name the case.
void PrintTo(const CapabilityCase &c, std::ostream *os) { *os << c.name; }

class EspFwFlasherCapability : public EspFwFlasherFlash, public ::testing::WithParamInterface<CapabilityCase> {};

void SetString(CHAR8 (&field)[16], const char *text) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text, std::min<size_t>(16, std::strlen(text)));
}

TEST_P(EspFwFlasherCapability, Decides) {
  const CapabilityCase &c = GetParam();
  Bytes oldChip(FLASH_CHIP_SIZE, 0xFF);
  FlashImageDescriptor oldD{}, newD{};
  SetString(oldD.ImageVersion, c.oldVersion);
  SetString(newD.ImageVersion, c.newVersion);
  SetString(oldD.PlatformId1, c.oldPlatform);
  SetString(newD.PlatformId1, c.newPlatform);
  SetString(oldD.PlatformId2, "Q17");
  SetString(newD.PlatformId2, "Q17");
  newD.SkipPlatformCheck = c.skipPlatform;
  newD.VersionCheckMode = c.mode;
  std::memcpy(oldChip.data() + FLASH_IMAGE_DESCRIPTOR_OFFSET, &oldD, sizeof oldD);
  if (c.oemVersionCheck >= 0) {
    Bytes config(OEM_CONFIG_SIZE, 0);
    config[OEM_CONFIG_VERSION_CHECK_ENABLE] = UINT8(c.oemVersionCheck);
    fw.variables[u"OemConfig"] = config;
  }
  Bytes image(FLASH_CHIP_SIZE, 0xA0);  // nothing of it on the chip
  BOOLEAN kept = TRUE;
  EXPECT_EQ(CheckUpdateCapability(&newD, oldChip.data(), image.data(), &kept) == 0, c.allowed);
  EXPECT_FALSE(kept) << "no update taken up again: the regions are kept after the check";
}

INSTANTIATE_TEST_SUITE_P(Cases, EspFwFlasherCapability, ::testing::Values(
  CapabilityCase{"SamePlatformNoVersionCheck", "V2.00", "V1.00", "ZV4860", "ZV4860", 0, 0, 1, true},
  CapabilityCase{"OtherPlatform", "V1.00", "V2.00", "ZV4860", "ZV4861", 0, 0, 1, false},
  CapabilityCase{"OtherPlatformSkipped", "V1.00", "V2.00", "ZV4860", "OTHER", 0x55, 0, 1, true},
  CapabilityCase{"SixteenCharactersWithoutEnd", "V1", "V2", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP", 0, 0, -1, true},
  CapabilityCase{"GreaterRequiredAndGiven", "V1.00", "V1.01", "ZV", "ZV", 0, 1, -1, true},
  CapabilityCase{"GreaterRequiredEqualGiven", "V1.00", "V1.00", "ZV", "ZV", 0, 1, -1, false},
  CapabilityCase{"GreaterRequiredOlderGiven", "V1.01", "V1.00", "ZV", "ZV", 0, 1, -1, false},
  CapabilityCase{"BySetupWithoutOemConfig", "V1.01", "V1.00", "ZV", "ZV", 0, 2, -1, true},
  CapabilityCase{"BySetupSwitchedOff", "V1.01", "V1.00", "ZV", "ZV", 0, 2, 0, true},
  CapabilityCase{"BySetupSwitchedOnOlder", "V1.01", "V1.00", "ZV", "ZV", 0, 2, 1, false},
  CapabilityCase{"BySetupSwitchedOnNewer", "V1.00", "V1.01", "ZV", "ZV", 0, 2, 1, true},
  CapabilityCase{"UnknownMode", "V1.00", "V2.00", "ZV", "ZV", 0, 3, -1, false}),
  [](const auto &info) { return std::string(info.param.name); });

// An image the chip already names (same descriptor, so an equal version)
// passes only as the same update taken up again after a power loss. Blocks
// are written in ascending order, so a cut update leaves the chip equal to
// the image as written (the kept regions in) below the cut. A row shapes
// the chip the next boot finds from that written image W1: complete, or
// cut after block k (old above it), or cut between the erase and the write
// of the descriptor block (that 64 KiB block erased), or while it was
// programmed (W1's bytes up to the cut, 0xFF after). The old chip's own R0
// record (0x7E0000) differs from the image's (0x7F0000).
namespace resume {

constexpr UINT32 kOldR0 = 0x7E0000, kNewR0 = 0x7F0000;
constexpr UINT32 kDescriptorBlock = FLASH_DESCRIPTOR_BLOCK_OFFSET;

// Records the image keeps besides R0 (with OemConfig readable), each copied
// to the place it comes from.
struct Region {
  int record;
  UINT32 offset, size;
};
const Region kRegions[] = {
    {5, 0x800000, 0xA0000},  {6, 0x8A0000, 0x2E0000}, {7, 0xB80000, 0x10000},  {10, 0xBD0000, 0xE000},
    {11, 0xBDE000, 0x2000},  {12, 0xBE0000, 0x10000}, {13, 0xBF0000, 0xF000},  {14, 0xBFF000, 0x1000},
    {15, 0xBE8000, 0x10000},  // its own record: reaches into the descriptor block
};
const Region &RegionOf(int record) {
  for (const Region &r : kRegions)
    if (r.record == record) return r;
  throw std::logic_error("no such region");
}

void CutAfter(Bytes &chip, const Bytes &old, UINT32 block) {
  std::copy(old.begin() + block * kBlock, old.end(), chip.begin() + block * kBlock);
}
void EraseDescriptorBlock(Bytes &chip) { std::fill_n(chip.begin() + kDescriptorBlock, kBlock, 0xFF); }
// Cut after block 0xBF was erased, while it was programmed with what the
// chip holds there: its bytes before `at`, those from `at` to the end of
// its 256-byte page with the low half of the bits they clear (as the flash
// model leaves them), 0xFF after.
// The block alone: from `at` to the end of its page part-way, 0xFF after.
void ProgramCutAt(Bytes &chip, UINT32 at) {
  const UINT32 pageEnd = (at / 0x100 + 1) * 0x100;
  for (UINT32 i = at; i < pageEnd; i++) chip[kDescriptorBlock + i] |= 0xF0;
  std::fill(chip.begin() + kDescriptorBlock + pageEnd, chip.begin() + kDescriptorBlock + kBlock, 0xFF);
}
void CutWhileDescriptorBlockProgrammed(Bytes &chip, const Bytes &old, UINT32 at) {
  CutAfter(chip, old, 0xC0);
  ProgramCutAt(chip, at);
}

enum Verdict { kResumed, kAllowed, kPlatformFail, kVersionFail };

struct Case {
  const char *what;
  Verdict verdict;
  bool oemConfig;
  std::vector<int> kept;
  std::function<void(Bytes &chip, const Bytes &old)> shape;
  UINT8 skipPlatform = 0;
  int mode = -1;  // -1: 1, and 2 with the setup's check on where OemConfig is readable
};

}  // namespace resume

TEST_F(EspFwFlasherFlash, AnEqualVersionPassesOnlyAsTheSameUpdateTakenUpAgain) {
  using namespace resume;
  const std::vector<int> kFirmware = {5, 6, 7}, kStore = {10, 11, 12};
  const std::vector<int> kStoreAndBlock = {10, 11, 12, 13, 14, 15};
  const std::vector<int> kStoreAndDmi = {10, 11, 12, 14};
  const Case cases[] = {
      // Refused: the chip is this image's, complete, with bytes a boot or
      // another build changes outside the store...
      {"complete, the store differs, OemConfig unreadable", kVersionFail, false, kStore,
       [](Bytes &c, const Bytes &) { c[0xBD0100] ^= 1; c[0xBEFFFF] ^= 1; }},
      {"complete, the store differs, not kept", kVersionFail, true, kFirmware,
       [](Bytes &c, const Bytes &) { c[0xBD0100] ^= 1; c[0xBE0200] ^= 1; }},
      {"complete, another boot region below the firmware range", kVersionFail, false, {},
       [](Bytes &c, const Bytes &) { for (UINT32 i = 0x100000; i < 0x110000; i++) c[i] ^= 0x33; }},
      {"complete, the rest of the descriptor block differs", kVersionFail, false, {},
       [](Bytes &c, const Bytes &) { c[kDescriptorBlock + 0x10] ^= 1; c[kDescriptorBlock + 0xEFFF] ^= 1; }},
      {"complete, the DMI region differs", kVersionFail, false, {},
       [](Bytes &c, const Bytes &) { c[FLASH_DMI_REGION_OFFSET + 0x10] ^= 1; }},
      {"complete, nothing differs", kVersionFail, false, {}, [](Bytes &, const Bytes &) {}},
      // ... or cut, but not by this update.
      {"cut, another descriptor of the same version", kVersionFail, false, {},
       [](Bytes &c, const Bytes &old) { CutAfter(c, old, 0xD0); c[FLASH_IMAGE_DESCRIPTOR_OFFSET + 0x20] ^= 1; }},
      {"cut, the firmware range differs below the cut", kVersionFail, true, kFirmware,
       [](Bytes &c, const Bytes &old) { CutAfter(c, old, 0xD0); c[0xB9FFFF] ^= 1; }},
      {"cut, a byte below the firmware range differs", kVersionFail, false, {},
       [](Bytes &c, const Bytes &old) { CutAfter(c, old, 0xD0); c[0x400000] ^= 1; }},
      {"cut, the last byte below the store differs", kVersionFail, false, {},
       [](Bytes &c, const Bytes &old) { CutAfter(c, old, 0xD0); c[0xBCFFFF] ^= 1; }},
      {"cut, the descriptor block differs outside the descriptor", kVersionFail, false, {},
       [](Bytes &c, const Bytes &old) { CutAfter(c, old, 0xD0); c[kDescriptorBlock + 0x1000] ^= 1; }},
      // Taken up again: cut after block k, the store rewritten by the
      // boots since, the kept regions in the firmware range and the store.
      {"cut after block 0xC0", kResumed, false, {}, [](Bytes &c, const Bytes &old) { CutAfter(c, old, 0xC0); }},
      {"cut after block 0xC7", kResumed, false, {}, [](Bytes &c, const Bytes &old) { CutAfter(c, old, 0xC7); }},
      {"cut after block 0xFF", kResumed, false, {}, [](Bytes &c, const Bytes &old) { CutAfter(c, old, 0xFF); }},
      {"cut, the store rewritten since", kResumed, false, kStore,
       [](Bytes &c, const Bytes &old) { CutAfter(c, old, 0xE0); c[0xBD0000] ^= 1; c[0xBEFFFF] ^= 1; }},
      {"cut, R5 to R7 and the store kept", kResumed, true, {5, 6, 7, 10, 11, 12},
       [](Bytes &c, const Bytes &old) { CutAfter(c, old, 0xC0); c[0xBD0040] ^= 1; }},
      {"cut, R5 kept", kResumed, true, {5}, [](Bytes &c, const Bytes &old) { CutAfter(c, old, 0xF0); }},
      // The descriptor block erased: refused unless everything below the
      // store is this image's as written; the resume is no way around a
      // refusal the chip's own descriptor would have given.
      {"erased block, a byte below the store differs", kPlatformFail, false, {},
       [](Bytes &c, const Bytes &old) { CutAfter(c, old, 0xC0); EraseDescriptorBlock(c); c[0x123456] ^= 1; }},
      {"erased block, the last byte below the store differs", kPlatformFail, true, kStoreAndBlock,
       [](Bytes &c, const Bytes &old) { CutAfter(c, old, 0xC0); EraseDescriptorBlock(c); c[0xBCFFFF] ^= 1; }},
      {"erased block but its last byte", kPlatformFail, false, {},
       [](Bytes &c, const Bytes &old) { CutAfter(c, old, 0xC0); EraseDescriptorBlock(c); c[0xBFFFFF] = 0xFE; }},
      {"erased descriptor, DMI region intact", kPlatformFail, false, {},
       [](Bytes &c, const Bytes &old) {
         CutAfter(c, old, 0xC0);
         std::fill_n(c.begin() + kDescriptorBlock, FLASH_DESCRIPTOR_BLOCK_SIZE, 0xFF);
       }},
      {"erased block, unknown check mode", kPlatformFail, false, {},
       [](Bytes &c, const Bytes &old) { CutAfter(c, old, 0xC0); EraseDescriptorBlock(c); }, 0, 3},
      {"erased block, platform check skipped, version refused", kVersionFail, false, {},
       [](Bytes &c, const Bytes &old) { CutAfter(c, old, 0xC0); EraseDescriptorBlock(c); c[0x10] ^= 1; },
       FLASH_SKIP_PLATFORM_CHECK, 1},
      {"erased block, platform check skipped, no version check", kAllowed, false, {},
       [](Bytes &c, const Bytes &old) { CutAfter(c, old, 0xC0); EraseDescriptorBlock(c); c[0x10] ^= 1; },
       FLASH_SKIP_PLATFORM_CHECK, 0},
      {"erased block, R0 by the image's record", kResumed, false, {},
       [](Bytes &c, const Bytes &old) { CutAfter(c, old, 0xC0); EraseDescriptorBlock(c); }},
      {"erased block, the store rewritten since", kResumed, false, kStore,
       [](Bytes &c, const Bytes &old) {
         CutAfter(c, old, 0xC0);
         EraseDescriptorBlock(c);
         c[0xBD0000] ^= 1;
         c[0xBEFFFF] ^= 1;
       }},
      {"erased block, R13 to R15 kept take the image's bytes", kResumed, true, kStoreAndBlock,
       [](Bytes &c, const Bytes &old) { CutAfter(c, old, 0xC0); EraseDescriptorBlock(c); }},
      {"erased block, platform check skipped", kResumed, false, {},
       [](Bytes &c, const Bytes &old) { CutAfter(c, old, 0xC0); EraseDescriptorBlock(c); },
       FLASH_SKIP_PLATFORM_CHECK, 1},
      {"erased block, cut at the last block", kResumed, true, {5},
       [](Bytes &c, const Bytes &old) { CutAfter(c, old, 0xFF); EraseDescriptorBlock(c); }},
      // The descriptor block cut while programmed counts as erased, on the
      // same evidence: refused where the chip below the store is not this
      // image's as written, where the image's bytes come again after the
      // erased stretch, where a first byte has a 0 the image's has not...
      {"programmed half, one block below the store still old", kVersionFail, true, kStoreAndDmi,
       [](Bytes &c, const Bytes &old) {
         CutWhileDescriptorBlockProgrammed(c, old, 0x8000);
         std::copy_n(old.begin() + 0x200000, kBlock, c.begin() + 0x200000);
       }},
      {"programmed first page, one block below the store still old", kPlatformFail, false, {},
       [](Bytes &c, const Bytes &old) {
         CutWhileDescriptorBlockProgrammed(c, old, 0x80);
         std::copy_n(old.begin() + 0xBC0000, kBlock, c.begin() + 0xBC0000);
       }},
      {"programmed first page, the image's bytes again after it", kVersionFail, false, {},
       [](Bytes &c, const Bytes &old) {
         const Bytes written = c;
         CutWhileDescriptorBlockProgrammed(c, old, 0x100);
         std::copy_n(written.begin() + kDescriptorBlock + 0x9000, 0x100, c.begin() + kDescriptorBlock + 0x9000);
       }},
      {"programmed first page, a platform byte not the image's", kPlatformFail, false, {},
       [](Bytes &c, const Bytes &old) {
         CutWhileDescriptorBlockProgrammed(c, old, 0xC0);
         c[FLASH_IMAGE_DESCRIPTOR_OFFSET + 0x30] &= ~0x02;  // 'Z' -> 'X'
       }},
      {"programmed first page, unknown check mode", kPlatformFail, false, {},
       [](Bytes &c, const Bytes &old) { CutWhileDescriptorBlockProgrammed(c, old, 0x80); }, 0, 3},
      // ... and taken up again otherwise: a cut at its first byte, half-way
      // through its first page (no whole descriptor), half-way through the
      // block (the descriptor whole), at its last byte; with the DMI region
      // kept, which then takes the image's bytes.
      {"programmed part-way in its first page", kResumed, false, {},
       [](Bytes &c, const Bytes &old) { CutWhileDescriptorBlockProgrammed(c, old, 0); }},
      {"programmed half its first page", kResumed, false, {},
       [](Bytes &c, const Bytes &old) { CutWhileDescriptorBlockProgrammed(c, old, 0x80); }},
      {"programmed half", kResumed, false, {},
       [](Bytes &c, const Bytes &old) { CutWhileDescriptorBlockProgrammed(c, old, 0x8000); }},
      {"programmed but its last byte part-way", kResumed, false, {},
       [](Bytes &c, const Bytes &old) { CutWhileDescriptorBlockProgrammed(c, old, kBlock - 1); }},
      {"programmed half, the DMI region kept", kResumed, true, kStoreAndDmi,
       [](Bytes &c, const Bytes &old) { CutWhileDescriptorBlockProgrammed(c, old, 0x8000); }},
      {"programmed half, the platform check skipped", kResumed, false, {},
       [](Bytes &c, const Bytes &old) { CutWhileDescriptorBlockProgrammed(c, old, 0x8000); },
       FLASH_SKIP_PLATFORM_CHECK, 1},
  };

  // The old chip: another build of V1.00, its own R0 record elsewhere.
  Bytes old(FLASH_CHIP_SIZE);
  for (size_t i = 0; i < old.size(); i++) old[i] = UINT8((i >> 16) * 7 + i % 251);
  FlashImageDescriptor oldD{};
  SetString(oldD.ImageVersion, "V1.00");
  SetString(oldD.PlatformId1, "ZV4860");
  SetString(oldD.PlatformId2, "MARLENDOR-Q17");
  oldD.ReserveRegion[0] = {kOldR0, kBlock, 0};
  std::memcpy(old.data() + FLASH_IMAGE_DESCRIPTOR_OFFSET, &oldD, sizeof oldD);
  Bytes build(FLASH_CHIP_SIZE);
  for (size_t i = 0; i < build.size(); i++) build[i] = UINT8((i >> 16) * 13 + i % 241 + 1);
  std::fill_n(build.begin() + kDescriptorBlock, kBlock, 0);
  std::memcpy(build.data() + FLASH_DMI_REGION_OFFSET, "Type1_Manufacturer=Factory", 26);

  for (const Case &c : cases) {
    for (int mode : {1, 2}) {
      if (c.mode >= 0 ? mode != 1 : (mode == 2 && !c.oemConfig)) continue;
      SCOPED_TRACE(std::string(c.what) + ", mode " + std::to_string(c.mode >= 0 ? c.mode : mode));
      // The image: V1.10 of another build, keeping R0 and the row's records.
      Bytes image = build;
      FlashImageDescriptor d{};
      SetString(d.ImageVersion, "V1.10");
      SetString(d.PlatformId1, "ZV4860");
      SetString(d.PlatformId2, "MARLENDOR-Q17");
      d.SkipPlatformCheck = c.skipPlatform;
      d.VersionCheckMode = UINT8(c.mode >= 0 ? c.mode : mode);
      d.ReserveRegion[0] = {kNewR0, kBlock, FLASH_RESERVE_REGION_KEEP};
      for (int r : c.kept) d.ReserveRegion[r] = {RegionOf(r).offset, RegionOf(r).size, FLASH_RESERVE_REGION_KEEP};
      std::memcpy(image.data() + FLASH_IMAGE_DESCRIPTOR_OFFSET, &d, sizeof d);
      fw.variables.clear();
      if (c.oemConfig) {
        Bytes config(OEM_CONFIG_SIZE, 0);
        config[OEM_CONFIG_VERSION_CHECK_ENABLE] = 1;
        fw.variables[u"OemConfig"] = config;
      }

      // What the first run wrote, and the chip the next boot finds.
      Bytes written = image;
      std::copy_n(old.begin() + kOldR0, kBlock, written.begin() + kNewR0);
      if (c.oemConfig) {
        for (int r : c.kept) {
          const Region &k = RegionOf(r);
          if (r != 15) std::copy_n(old.begin() + k.offset, k.size, written.begin() + k.offset);
        }
      }
      Bytes chip = written;
      c.shape(chip, old);
      // Where the update is taken up again, the descriptor block is as
      // written or lost to the cut.
      const bool lost = !std::equal(chip.begin() + kDescriptorBlock, chip.begin() + kDescriptorBlock + kBlock,
                                    written.begin() + kDescriptorBlock);

      fw.board.Serial().Clear();
      const Bytes original = image;
      BOOLEAN kept = TRUE;
      const UINTN refused = CheckUpdateCapability(&d, chip.data(), image.data(), &kept);
      const std::string log = fw.Serial();
      const bool resumed = log.find("the chip holds part of this image, the update goes on") != std::string::npos;
      switch (c.verdict) {
        case kResumed: {
          EXPECT_EQ(refused, 0u) << log;
          EXPECT_TRUE(resumed) << log;
          EXPECT_TRUE(kept) << "the image is the one to write";
          // The image as written against this chip: R0 (by the image's own
          // record) and the kept regions from the chip, but for what lies
          // in a lost descriptor block, which keeps the image's bytes.
          Bytes want = original;
          std::copy_n(chip.begin() + kNewR0, kBlock, want.begin() + kNewR0);
          for (int r : c.oemConfig ? c.kept : std::vector<int>{}) {
            const Region &k = RegionOf(r);
            for (UINT32 i = k.offset; i < k.offset + k.size; i++) {
              if (!lost || i < kDescriptorBlock || i >= kDescriptorBlock + kBlock) want[i] = chip[i];
            }
          }
          EXPECT_TRUE(image == want) << "the image is not the image as written";
          break;
        }
        case kAllowed:
          EXPECT_EQ(refused, 0u) << log;
          EXPECT_FALSE(resumed) << log;
          EXPECT_FALSE(kept) << "the regions are kept after the check";
          break;
        case kPlatformFail:
        case kVersionFail:
          EXPECT_NE(refused, 0u) << log;
          EXPECT_FALSE(resumed) << log;
          EXPECT_NE(log.find(c.verdict == kPlatformFail ? "PlatformCheck Fail!" : "VersionCheck Fail!"),
                    std::string::npos)
              << log;
          break;
      }
      // Each region is taken from the chip once at most, whatever the check
      // needed for its decision.
      size_t records = 1 + (c.oemConfig ? c.kept.size() : 0);
      EXPECT_LE(fw.board.Serial().Count("Reserved "), records) << log;
      EXPECT_LE(fw.board.Serial().Count("Get OEM_CONFIG Fail"), 1u) << log;
    }
  }
}

// Where the image as written takes bytes of the descriptor's erase block
// from the chip, a chip that differs from the raw image there may be whole:
// the board's own bytes, never a cut. Only a difference before the first
// kept byte tells of a program cut short. The image: a descriptor that keeps
// R0 outside the block and the row's records, and a DMI text of zero digits
// with 0xFF after it; the board's text has other digits, each covering the
// bits of '0'. A row shapes the chip the next boot finds from the chip the
// image's update left (the board's kept bytes in it).
TEST_F(EspFwFlasherFlash, KeptBytesOfTheBoardAreNoCut) {
  constexpr UINT32 kBlockStart = FLASH_DESCRIPTOR_BLOCK_OFFSET;
  constexpr UINT32 kOwn = kBlockStart + 0x180;  // R15: 32 bytes from the middle of the second page
  const std::string imageText = "Type1_Manufacturer=Marlendor\r\nType1_ProductName=Q17\r\nType1_SerialNumber=000000000000\r\n";
  std::string boardText = imageText;
  boardText.replace(boardText.find("000000000000"), 12, "472915386024");
  // Cut while the block was programmed at `at`.
  const auto cutAt = resume::ProgramCutAt;
  struct Row {
    const char *what;
    std::vector<int> kept;  // besides R0; with OemConfig readable
    bool oemConfig;
    std::function<void(Bytes &chip)> shape;
    bool lost;
  };
  const Row rows[] = {
      // Whole chips: the board's text, or its bytes from the middle of a
      // page on, differ from the image's by the kept bytes alone.
      {"whole, DMI region kept", {14}, true, nullptr, false},
      {"whole, DMI region and a record from the middle of a page kept", {14, 15}, true, nullptr, false},
      {"whole, the descriptor block and DMI region kept", {13, 14}, true, nullptr, false},
      // Cut where the program had reached kept bytes: no rule tells it from
      // a whole chip, and the chip keeps what it holds.
      {"cut in the DMI region's first page, DMI region kept", {14}, true,
       [&](Bytes &c) { cutAt(c, 0xF000 + 0x48); }, false},
      {"cut in the kept record's page after its start", {14, 15}, true, [&](Bytes &c) { cutAt(c, 0x190); }, false},
      {"cut in the first page, the descriptor block kept", {13, 14}, true, [&](Bytes &c) { cutAt(c, 0x80); }, false},
      // Cut before the first kept byte: lost, as without a kept region...
      {"cut half-way, DMI region kept", {14}, true, [&](Bytes &c) { cutAt(c, 0x8000); }, true},
      {"cut in the kept record's page before its start", {14, 15}, true, [&](Bytes &c) { cutAt(c, 0x140); }, true},
      {"cut in the last page before the DMI region", {14}, true, [&](Bytes &c) { cutAt(c, 0xEF80); }, true},
      // ... and the erased block whatever is kept.
      {"erased, the descriptor block kept", {13, 14}, true,
       [](Bytes &c) { std::fill_n(c.begin() + kBlockStart, kBlock, 0xFF); }, true},
      // Records kept only with OemConfig readable: without it the update
      // writes the whole block, and a text that covers the image's is the
      // program of it cut short.
      {"the board's text, OemConfig unreadable", {14}, false, nullptr, true},
  };

  Bytes image(FLASH_CHIP_SIZE);
  for (size_t i = 0; i < image.size(); i++) image[i] = UINT8((i >> 16) * 13 + i % 241 + 1);
  std::fill_n(image.begin() + FLASH_DMI_REGION_OFFSET, FLASH_DMI_REGION_SIZE, 0xFF);
  std::memcpy(image.data() + FLASH_DMI_REGION_OFFSET, imageText.data(), imageText.size());
  std::memset(image.data() + kOwn, '0', 0x20);

  for (const Row &row : rows) {
    for (UINT8 mode : {FLASH_VERSION_CHECK_NONE, FLASH_VERSION_CHECK_GREATER}) {
      SCOPED_TRACE(std::string(row.what) + ", mode " + std::to_string(mode));
      FlashImageDescriptor d{};
      SetString(d.ImageVersion, "V1.10");
      SetString(d.PlatformId1, "ZV4860");
      SetString(d.PlatformId2, "MARLENDOR-Q17");
      d.VersionCheckMode = mode;
      d.ReserveRegion[0] = {0x7F0000, kBlock, FLASH_RESERVE_REGION_KEEP};
      for (int r : row.kept) {
        d.ReserveRegion[r] =
            r == 13   ? ReserveRegionRecord{kBlockStart, FLASH_DESCRIPTOR_BLOCK_SIZE, FLASH_RESERVE_REGION_KEEP}
            : r == 14 ? ReserveRegionRecord{FLASH_DMI_REGION_OFFSET, FLASH_DMI_REGION_SIZE, FLASH_RESERVE_REGION_KEEP}
                      : ReserveRegionRecord{kOwn, 0x20, FLASH_RESERVE_REGION_KEEP};
      }
      Bytes raw = image;
      std::memcpy(raw.data() + FLASH_IMAGE_DESCRIPTOR_OFFSET, &d, sizeof d);
      fw.variables.clear();
      if (row.oemConfig) fw.variables[u"OemConfig"] = Bytes(OEM_CONFIG_SIZE, 0);

      // The chip the image's update left on this board: its own text and
      // record bytes (each covering the image's) where kept, the rest the
      // image's.
      Bytes chip = raw;
      std::memcpy(chip.data() + FLASH_DMI_REGION_OFFSET, boardText.data(), boardText.size());
      if (std::count(row.kept.begin(), row.kept.end(), 15) != 0) std::memset(chip.data() + kOwn, '7', 0x20);
      if (row.shape) row.shape(chip);

      EXPECT_EQ(IsDescriptorBlockLost(chip.data(), raw.data(), &d) != FALSE, row.lost);
      if (row.lost || row.shape) continue;

      // The same image again: with no version check the board's bytes
      // stay; an equal version is refused.
      fw.board.Serial().Clear();
      Bytes again = raw;
      BOOLEAN kept = TRUE;
      const UINTN refused = CheckUpdateCapability(&d, chip.data(), again.data(), &kept);
      if (mode == FLASH_VERSION_CHECK_GREATER) {
        EXPECT_EQ(refused, 2u);
        EXPECT_NE(fw.Serial().find("VersionCheck Fail!"), std::string::npos) << fw.Serial();
        continue;
      }
      EXPECT_EQ(refused, 0u) << fw.Serial();
      EXPECT_FALSE(kept);
      DecompressImage(again.data(), &d, chip.data());
      const auto differs = std::mismatch(again.begin(), again.end(), chip.begin()).first;
      EXPECT_TRUE(differs == again.end()) << "the board's bytes are not kept: byte " << zv::Hex(UINT32(differs - again.begin()));
    }
  }
}

// A chip whose block at the descriptor looks like a program of this image
// cut in its first page (that page covers the image's bit for bit, 0xFF
// after it: no DMI text, no records past the first page) is no cut of this
// update when the chip below the store holds another image: the regions it
// keeps come from the chip's own records. With this image's bytes below the
// store, outside what it keeps, it is.
TEST_F(EspFwFlasherFlash, AnotherImagesBlockThatLooksCutIsNoCut) {
  constexpr UINT32 kBlockStart = FLASH_DESCRIPTOR_BLOCK_OFFSET;
  Bytes image(FLASH_CHIP_SIZE), other(FLASH_CHIP_SIZE);
  for (size_t i = 0; i < image.size(); i++) {
    image[i] = UINT8((i >> 16) * 13 + i % 241 + 1);
    other[i] = UINT8((i >> 16) * 7 + i % 251);
  }
  FlashImageDescriptor d{}, old{};
  for (FlashImageDescriptor *x : {&d, &old}) {
    SetString(x->PlatformId1, "ZV4860");
    SetString(x->PlatformId2, "MARLENDOR-Q17");
  }
  SetString(d.ImageVersion, "V1.00");
  SetString(old.ImageVersion, "V1.10");                             // '1' covers '0'
  d.ReserveRegion[0] = {0x7E0000, kBlock, FLASH_RESERVE_REGION_KEEP};
  old.ReserveRegion[0] = {0x7F0000, kBlock, FLASH_RESERVE_REGION_KEEP};  // 0x7F covers 0x7E
  old.ImageCrc32 = 0xFFFFFFFF;
  std::memset(&old.ReserveRegion[5], 0xFF, sizeof(ReserveRegionRecord) * 11);
  std::memcpy(image.data() + FLASH_IMAGE_DESCRIPTOR_OFFSET, &d, sizeof d);
  std::fill_n(other.begin() + kBlockStart, kBlock, 0xFF);
  std::copy_n(image.begin() + kBlockStart, FLASH_IMAGE_DESCRIPTOR_OFFSET - kBlockStart, other.begin() + kBlockStart);
  std::memcpy(other.data() + FLASH_IMAGE_DESCRIPTOR_OFFSET, &old, sizeof old);

  EXPECT_FALSE(IsDescriptorBlockLost(other.data(), image.data(), &d));
  Bytes written = image;
  EXPECT_EQ(DecompressImage(written.data(), &d, other.data()), EFI_SUCCESS);
  EXPECT_TRUE(std::equal(written.begin() + 0x7E0000, written.begin() + 0x7F0000, other.begin() + 0x7F0000))
      << "R0 is not taken from the chip's own record";

  Bytes cut = other;
  std::copy_n(image.begin(), FLASH_VARIABLE_STORE_OFFSET, cut.begin());
  std::copy_n(other.begin() + 0x7E0000, kBlock, cut.begin() + 0x7E0000);  // R0 as the cut update kept it
  EXPECT_TRUE(IsDescriptorBlockLost(cut.data(), image.data(), &d));
  cut[0x7DFFFF] ^= 1;
  EXPECT_FALSE(IsDescriptorBlockLost(cut.data(), image.data(), &d));
}

// ----------------------------------------------------------- kept regions

struct KeptCase {
  const char *name;
  int record;                // R0..R15
  UINT32 offset, size;       // the new image's record
  UINT32 oldOffset, oldSize; // the old chip's record of the same number
  bool oemConfig;
  // The bytes of the new image that hold old contents afterwards.
  UINT32 keptFrom, keptSize;
  const char *message;
  // The chip's 64 KiB block at the descriptor block reads all 0xFF (an
  // update cut between its erase and its write): no old records.
  bool erasedDescriptorBlock = false;
};
// Failures name the case.
void PrintTo(const KeptCase &c, std::ostream *os) { *os << c.name; }

class EspFwFlasherKept : public EspFwFlasherFlash, public ::testing::WithParamInterface<KeptCase> {};

TEST_P(EspFwFlasherKept, CopiesFromTheChip) {
  const KeptCase &c = GetParam();
  Bytes oldChip(FLASH_CHIP_SIZE, 0x0F), image(FLASH_CHIP_SIZE, 0xA0);
  FlashImageDescriptor newD{}, oldD{};
  for (int r = 0; r < FLASH_RESERVE_REGION_COUNT; r++) {
    oldD.ReserveRegion[r] = {0x1000u * r, 0x100, 0};
  }
  newD.ReserveRegion[c.record] = {c.offset, c.size, FLASH_RESERVE_REGION_KEEP};
  oldD.ReserveRegion[c.record] = {c.oldOffset, c.oldSize, 0};
  std::memcpy(oldChip.data() + FLASH_IMAGE_DESCRIPTOR_OFFSET, &oldD, sizeof oldD);
  if (c.erasedDescriptorBlock) std::fill_n(oldChip.begin() + FLASH_DESCRIPTOR_BLOCK_OFFSET, kBlock, 0xFF);
  if (c.oemConfig) fw.variables[u"OemConfig"] = Bytes(OEM_CONFIG_SIZE, 0);

  EXPECT_EQ(DecompressImage(image.data(), &newD, oldChip.data()), EFI_SUCCESS);
  for (UINT32 i = 0; i < FLASH_CHIP_SIZE; i++) {
    bool kept = i >= c.keptFrom && i < c.keptFrom + c.keptSize;
    UINT8 want = kept ? 0x0F : 0xA0;
    if (image[i] != want) {
      ADD_FAILURE() << "byte " << zv::Hex(i) << " is " << int(image[i]);
      break;
    }
  }
  if (c.message) EXPECT_NE(fw.Serial().find(c.message), std::string::npos) << fw.Serial();
}

INSTANTIATE_TEST_SUITE_P(Records, EspFwFlasherKept, ::testing::Values(
  // R0-R4 come from the old chip's own record, with or without OemConfig.
  KeptCase{"R0FromOldRecord", 0, 0x10000, 0x2000, 0x20000, 0x2000, false, 0x10000, 0x2000,
           "Reserved 0x20000 - 0x22000  to  0x10000 - 0x12000 success!"},
  KeptCase{"R4SmallerSourceCopiesItsSize", 4, 0x30000, 0x4000, 0x50000, 0x1000, false, 0x30000, 0x1000, nullptr},
  KeptCase{"R3LargerSourceCutToTheRecord", 3, 0x30000, 0x800, 0x50000, 0x4000, false, 0x30000, 0x800, nullptr},
  // R5-R15 only with OemConfig; their sources are fixed or the old record.
  KeptCase{"R10WithoutOemConfig", 10, 0xBD0000, 0xE000, 0, 0, false, 0, 0, "Get OEM_CONFIG Fail"},
  KeptCase{"R10VariableStore", 10, 0xBD0000, 0xE000, 0, 0, true, 0xBD0000, 0xE000, nullptr},
  KeptCase{"R14DmiRegion", 14, 0xBFF000, 0x1000, 0, 0, true, 0xBFF000, 0x1000,
           "Reserved 0xBFF000 - 0xC00000  to  0xBFF000 - 0xC00000 success!"},
  KeptCase{"R6FixedSourceToOtherPlace", 6, 0x100000, 0x1000, 0, 0, true, 0x100000, 0x1000, nullptr},
  KeptCase{"R9FromOldRecord", 9, 0x40000, 0x100, 0x60000, 0x100, true, 0x40000, 0x100, nullptr},
  KeptCase{"R15FromOldRecord", 15, 0x70000, 0x100, 0x7F000, 0x100, true, 0x70000, 0x100, nullptr},
  // Records that leave the chip are skipped, whichever end does.
  KeptCase{"DestinationPastTheChip", 2, 0xFFF000, 0x2000, 0x10000, 0x2000, false, 0, 0,
           "lies outside the flash, skipped"},
  KeptCase{"DestinationWrapsAround", 1, 0xFFFFF000, 0x2000, 0x10000, 0x2000, false, 0, 0,
           "lies outside the flash, skipped"},
  KeptCase{"ErasedOldRecord", 0, 0x10000, 0x2000, 0xFFFFFFFF, 0xFFFFFFFF, false, 0, 0,
           "lies outside the flash, skipped"},
  KeptCase{"ZeroSizeRecordFails", 0, 0x10000, 0, 0x20000, 0x100, false, 0, 0, "Fail!  Bad Buffer Size"},
  // The descriptor erased: a record kept from the old chip's own record
  // takes the new record as its source (the cut update put the kept bytes
  // there); no byte comes from the erased block, the image keeps its own.
  KeptCase{"ErasedDescriptorR0ByTheNewRecord", 0, 0x10000, 0x2000, 0x20000, 0x2000, false, 0x10000, 0x2000,
           "Reserved 0x10000 - 0x12000  to  0x10000 - 0x12000 success!", true},
  KeptCase{"ErasedDescriptorR13KeepsTheImagesBytes", 13, 0xBF0000, 0xF000, 0, 0, true, 0, 0,
           "Reserved 0xBF0000 - 0xBFF000  to  0xBF0000 - 0xBFF000 success!", true},
  KeptCase{"ErasedDescriptorR14KeepsTheImagesBytes", 14, 0xBFF000, 0x1000, 0, 0, true, 0, 0, nullptr, true},
  KeptCase{"ErasedDescriptorR15UpToTheBlock", 15, 0xBE8000, 0x10000, 0x20000, 0x100, true, 0xBE8000, 0x8000,
           "Reserved 0xBE8000 - 0xBF8000  to  0xBE8000 - 0xBF8000 success!", true},
  KeptCase{"ErasedDescriptorR9FromTheBlockOn", 9, 0xBF8000, 0x10000, 0x20000, 0x100, true, 0xC00000, 0x8000, nullptr,
           true},
  KeptCase{"ErasedDescriptorR7FixedSource", 7, 0xB80000, 0x10000, 0, 0, true, 0xB80000, 0x10000, nullptr, true}),
  [](const auto &info) { return std::string(info.param.name); });

TEST_F(EspFwFlasherFlash, RecordsWithoutTheKeepFlagAreLeft) {
  Bytes oldChip(FLASH_CHIP_SIZE, 0x0F), image(FLASH_CHIP_SIZE, 0xA0);
  FlashImageDescriptor newD{};
  for (int r = 0; r < FLASH_RESERVE_REGION_COUNT; r++) newD.ReserveRegion[r] = {0x10000u * r, 0x100, 0xAB};
  fw.variables[u"OemConfig"] = Bytes(OEM_CONFIG_SIZE, 0);
  DecompressImage(image.data(), &newD, oldChip.data());
  EXPECT_EQ(image, Bytes(FLASH_CHIP_SIZE, 0xA0));
}

// ------------------------------------------------------- power interrupt

TEST_F(EspFwFlasherFlash, PowerInterruptLine) {
  fw.gpio1->Write(zv::GpioController::kData, 4, 0xF0F0F0F0);
  fw.gpio1->Write(zv::GpioController::kDirection, 4, 0x0000FF00);
  fw.iomux->Write(POWER_INTERRUPT_IOMUX_REG, 4, 0xABCD0006);

  EXPECT_EQ(DisablePowerInterrupt(), EFI_SUCCESS);
  EXPECT_EQ(fw.iomux->Function(POWER_INTERRUPT_IOMUX_REG), 0xABCD0001u) << "bits 2:0 := 1, the rest kept";
  EXPECT_EQ(fw.gpio1->Direction(), 0x0000FF02u);
  EXPECT_EQ(fw.gpio1->Data(), 0xF0F0F0F2u);
  EXPECT_TRUE(fw.gpio1->Level(1));

  RestorePowerInterrupt();
  EXPECT_EQ(fw.iomux->Function(POWER_INTERRUPT_IOMUX_REG), 0xABCD0001u);
  EXPECT_EQ(fw.gpio1->Direction(), 0x0000FF02u);
  EXPECT_EQ(fw.gpio1->Data(), 0xF0F0F0F0u);
  EXPECT_FALSE(fw.gpio1->Level(1));
}

// ------------------------------------------------------- reset swap

// The runtime services table stays a valid UEFI table through the swap: its
// header CRC-32 (zlib's, over the header size with the field 0) is computed
// again at each change.
TEST_F(EspFwFlasherFlash, ResetSwapKeepsTheTableCrc) {
  auto tableCrc = [this] {
    EFI_RUNTIME_SERVICES copy = fw.rt;
    copy.Hdr.CRC32 = 0;
    return static_cast<UINT32>(crc32(0, reinterpret_cast<const Bytef *>(&copy), copy.Hdr.HeaderSize));
  };
  fw.rt.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  fw.rt.Hdr.HeaderSize = sizeof(fw.rt);
  fw.rt.Hdr.CRC32 = tableCrc();
  const EFI_RESET_SYSTEM original = fw.rt.ResetSystem;

  ReplaceResetSystem();
  EXPECT_NE(fw.rt.ResetSystem, original);
  EXPECT_EQ(fw.rt.Hdr.CRC32, tableCrc());
  fw.rt.ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  EXPECT_TRUE(fw.resets.empty()) << "a reset while the flash is written is dropped";

  RestoreResetSystem();
  EXPECT_EQ(fw.rt.ResetSystem, original);
  EXPECT_EQ(fw.rt.Hdr.CRC32, tableCrc());
  RestoreResetSystem();
  EXPECT_EQ(fw.rt.ResetSystem, original) << "a second restore changes nothing";
}

// ------------------------------------------------------ path formatting

TEST_F(EspFwFlasherFlash, UnicodeSPrintS) {
  CHAR16 buffer[ESP_FW_PATH_CHARS];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  EXPECT_EQ(UnicodeSPrintS(buffer, ESP_FW_PATH_PRINT_SIZE, ESP_FW_IMAGE_PATH_FORMAT), 19u);
  EXPECT_EQ(std::u16string(buffer), u"Corvex\\Firmware.bin");

  EXPECT_EQ(UnicodeSPrintS(nullptr, 127, u"x"), 0u);
  buffer[0] = u'#';
  EXPECT_EQ(UnicodeSPrintS(buffer, 0, u"x"), 0u);
  EXPECT_EQ(buffer[0], u'#') << "nothing written with a size of 0";
  EXPECT_EQ(UnicodeSPrintS(buffer, 1, nullptr), 0u);
  EXPECT_EQ(buffer[0], u'#') << "not even a terminator fits in one byte";
  EXPECT_EQ(UnicodeSPrintS(buffer, 127, nullptr), 0u);
  EXPECT_EQ(buffer[0], 0);
  buffer[0] = u'#';
  EXPECT_EQ(UnicodeSPrintS(buffer, 0x7FFFFFFF, u"x"), 0u);
  EXPECT_EQ(buffer[0], 0);
  // 127 bytes hold 63 characters and the terminator.
  std::u16string longPath(100, u'a');
  EXPECT_EQ(UnicodeSPrintS(buffer, 127, longPath.c_str()), 62u);
}

}  // namespace
