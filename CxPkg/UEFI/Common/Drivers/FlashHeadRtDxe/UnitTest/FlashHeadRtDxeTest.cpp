// FlashHeadRtDxe on the host platform: the chip's variable store in the
// states an update leaves it in, the repair, its reset and the next boot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <Core/Memory.h>
#include <Core/Scenario.h>
#include <StandIns/Flash/Flash.h>
#include <StandIns/StatusCode/StatusCode.h>

#include <Protocol/ZorvSpiFlash.h>

namespace zv::test {
namespace {

constexpr uint32_t kStore = 0xBD0000;
constexpr uint32_t kWorking = 0xBDE000;
constexpr uint64_t kAllDebugLevels = 0xFFFFFFFF;

const uint8_t kNvDataFvGuid[16] = {0x8d, 0x2b, 0xf1, 0xff, 0x96, 0x76, 0x8b, 0x4c,
                                   0xa9, 0x85, 0x27, 0x47, 0x07, 0x5b, 0x4f, 0x50};
const uint8_t kVariableGuid[16] = {0x16, 0x36, 0xcf, 0xdd, 0x75, 0x32, 0x64, 0x41,
                                   0x98, 0xb6, 0xfe, 0x85, 0x70, 0x7f, 0xfe, 0x7d};
const uint8_t kWorkingBlockGuid[16] = {0x2b, 0x29, 0x58, 0x9e, 0x68, 0x7c, 0x7d, 0x49,
                                       0xa0, 0xce, 0x65, 0x00, 0xfd, 0x9f, 0x1b, 0x95};

template <typename T>
void Put(std::vector<uint8_t> &bytes, size_t at, T value) {
  std::memcpy(bytes.data() + at, &value, sizeof(T));
}

// The 100 bytes a repaired store starts with, built from the layout of a
// firmware-volume header and a variable-store header.
std::vector<uint8_t> ExpectedStoreHeader() {
  std::vector<uint8_t> h(100, 0);
  std::copy_n(kNvDataFvGuid, 16, h.begin() + 0x10);
  Put<uint64_t>(h, 0x20, 0x20000);
  std::memcpy(h.data() + 0x28, "_FVH", 4);
  Put<uint32_t>(h, 0x2C, 0x4FEFF);
  Put<uint16_t>(h, 0x30, 0x48);
  h[0x37] = 2;
  Put<uint32_t>(h, 0x38, 2);
  Put<uint32_t>(h, 0x3C, 0x10000);
  uint16_t sum = 0;
  for (size_t i = 0; i < 0x48; i += 2) {
    sum = static_cast<uint16_t>(sum + (h[i] | h[i + 1] << 8));
  }
  Put<uint16_t>(h, 0x32, static_cast<uint16_t>(0x10000 - sum));
  std::copy_n(kVariableGuid, 16, h.begin() + 0x48);
  Put<uint32_t>(h, 0x58, 0xDFB8);
  h[0x5C] = 0x5A;
  h[0x5D] = 0xFE;
  return h;
}

std::vector<uint8_t> ExpectedWorkingHeader() {
  std::vector<uint8_t> h(32, 0xFF);
  std::copy_n(kWorkingBlockGuid, 16, h.begin());
  Put<uint64_t>(h, 0x18, 0x1FE0);
  Put<uint32_t>(h, 0x10, Crc32(h.data(), h.size()));
  h[0x14] = 0xFE;
  return h;
}

std::vector<uint8_t> Bytes(const SpiNorFlash &chip, uint32_t offset, size_t length) {
  return std::vector<uint8_t>(chip.Contents().begin() + offset, chip.Contents().begin() + offset + length);
}

std::string CallsOf(Platform &p) {
  std::string text;
  for (const FlashCall &c : FlashCallsOf(p)) {
    char line[64];
    std::snprintf(line, sizeof(line), "%s %X %X%s\n", FlashCallName(c.kind), c.offset, c.length,
                  EFI_ERROR(c.status) ? " failed" : "");
    text += line;
  }
  return text;
}

class FlashHeadRtDxeTest : public ::testing::Test {
 protected:
  FlashHeadRtDxeTest() {
    s_.Drivers({"FlashHeadRtDxe"}).StopAfter(Stage::ReadyToBoot);
    s_.GetPlatform().PatchPcd("PcdDebugPrintErrorLevel", kAllDebugLevels);
  }
  SpiNorFlash &Chip() { return FlashChipOf(s_.GetBoard()); }
  // A store as a repair leaves it, with some variable data behind the header.
  void ValidStore() {
    std::vector<uint8_t> &c = Chip().MutableContents();
    std::vector<uint8_t> store = ExpectedStoreHeader();
    std::copy(store.begin(), store.end(), c.begin() + kStore);
    std::fill_n(c.begin() + kStore + 0x100, 0x40, 0x5A);
  }
  void ValidWorkingBlock() {
    std::vector<uint8_t> header = ExpectedWorkingHeader();
    std::copy(header.begin(), header.end(), Chip().MutableContents().begin() + kWorking);
  }

  Scenario s_;
};

TEST_F(FlashHeadRtDxeTest, AnErasedStoreGetsBothHeadersAndAResetThenTheNextBootIsQuiet) {
  // The chip as it comes from an update: store and working block erased.
  ASSERT_EQ(Bytes(Chip(), kStore, 16), std::vector<uint8_t>(16, 0xFF));
  ASSERT_TRUE(s_.Boot()) << s_.Failure();

  ASSERT_EQ(s_.Resets().size(), 1u);
  EXPECT_EQ(s_.Resets()[0].type, EfiResetCold);
  EXPECT_EQ(s_.Result().boots, 2);
  EXPECT_EQ(Bytes(Chip(), kStore, 100), ExpectedStoreHeader());
  EXPECT_EQ(Bytes(Chip(), kWorking, 32), ExpectedWorkingHeader());
  // The rest of the block stays erased.
  EXPECT_EQ(Bytes(Chip(), kStore + 100, 0x100), std::vector<uint8_t>(0x100, 0xFF));
  EXPECT_EQ(CallsOf(s_.GetPlatform()),
            "Read BD0000 64\n"
            "Erase BD0000 10000\n"
            "Write BD0000 64\n"
            "Read BDE000 20\n"
            "Write BDE000 20\n"
            "Read BDE000 20\n"
            // the second boot: both found valid
            "Read BD0000 64\n"
            "Read BDE000 20\n");
  EXPECT_EQ(Chip().Stats().erases, 1u);

  // Its messages travel as status codes from the driver and reach the log.
  bool sawValid = false;
  for (const StatusCodeReport &r : StatusCodesOf(s_.GetPlatform())) {
    EXPECT_EQ(r.type, 3u /* EFI_DEBUG_CODE */) << r.text;
    EXPECT_EQ(r.caller, "FlashHeadRtDxe") << r.text;
    sawValid |= r.text.find("[CxInitializeFvAndVariableStoreHeaders]") != std::string::npos &&
                r.text.find("The header is Valid !!!") != std::string::npos;
  }
  EXPECT_TRUE(sawValid);
  EXPECT_TRUE(s_.Serial().Contains("Guid is match!!!Success")) << s_.Serial().Text();
}

// The working block's state after a valid store was found; in each case the
// store is neither erased nor rewritten.
TEST_F(FlashHeadRtDxeTest, AValidStoreKeepsItsVariablesWhateverTheWorkingBlockHolds) {
  struct Case {
    const char *what;
    uint8_t fill;          // the working block's bytes
    bool reset;            // the header could be programmed
  } cases[] = {
      {"erased working block: header programmed, reset", 0xFF, true},
      // Programming only clears bits: over old data the signature does not
      // come out, and a reset would only repeat this at every boot.
      {"working block with old data: no reset loop", 0x00, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Scenario s;
    s.Drivers({"FlashHeadRtDxe"}).StopAfter(Stage::ReadyToBoot).MaxResets(1);
    SpiNorFlash &chip = FlashChipOf(s.GetBoard());
    std::vector<uint8_t> &contents = chip.MutableContents();
    std::vector<uint8_t> store = ExpectedStoreHeader();
    std::copy(store.begin(), store.end(), contents.begin() + kStore);
    std::fill_n(contents.begin() + kStore + 0x100, 0x40, 0x5A);
    std::fill_n(contents.begin() + kWorking, 0x2000, c.fill);
    const std::vector<uint8_t> before = Bytes(chip, kStore, 0xE000);

    ASSERT_TRUE(s.Boot()) << s.Failure();
    EXPECT_EQ(chip.Stats().erases, 0u);
    EXPECT_EQ(Bytes(chip, kStore, 0xE000), before);
    EXPECT_EQ(s.Resets().size(), c.reset ? 1u : 0u);
    if (c.reset) {
      EXPECT_EQ(Bytes(chip, kWorking, 32), ExpectedWorkingHeader());
      EXPECT_EQ(s.Result().boots, 2);
    } else {
      EXPECT_EQ(s.Result().boots, 1);
      EXPECT_TRUE(s.Serial().Contains("Working block header did not program, no reset")) << s.Serial().Text();
    }
  }
}

TEST_F(FlashHeadRtDxeTest, FlashFailuresAreLoggedAndTheBootGoesOn) {
  struct Case {
    const char *what;
    std::function<void(SpiNorFlash &)> fault;
    const char *message;
  } cases[] = {
      {"read of the store header", [](SpiNorFlash &c) { c.InjectReadFailure(1); },
       "[CxInitializeFvAndVariableStoreHeaders]"},
      {"erase of the store block", [](SpiNorFlash &c) { c.InjectEraseFailure(kStore); }, "SpiFlash Erase Error"},
      {"program of the store header", [](SpiNorFlash &c) { c.InjectProgramFailure(kStore); },
       "SpiFlash Write Error"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Scenario s;
    s.Drivers({"FlashHeadRtDxe"}).StopAfter(Stage::ReadyToBoot).MaxResets(0);
    c.fault(FlashChipOf(s.GetBoard()));
    ASSERT_TRUE(s.Boot()) << s.Failure();
    EXPECT_TRUE(s.Resets().empty());
    EXPECT_TRUE(s.Serial().Contains(c.message)) << s.Serial().Text();
    EXPECT_TRUE(s.Serial().Contains("[CxInitializeFlashHeadHandler]")) << s.Serial().Text();
    // Nothing past the failed step: the working block is not touched.
    for (const FlashCall &call : FlashCallsOf(s.GetPlatform())) {
      EXPECT_NE(call.offset, kWorking);
    }
  }
}

TEST_F(FlashHeadRtDxeTest, AFlashProtocolInstalledLaterIsRepairedThrough) {
  void *spi = nullptr;
  s_.OnBoot([&spi](Platform &p) {
    if (p.BootNumber() != 1) {
      return;
    }
    EFI_BOOT_SERVICES *bs = p.BootServices();
    UINTN count = 0;
    EFI_HANDLE *handles = nullptr;
    ASSERT_EQ(bs->LocateHandleBuffer(ByProtocol, &gZorvSpiFlashProtocolGuid, nullptr, &count, &handles), EFI_SUCCESS);
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(bs->HandleProtocol(handles[0], &gZorvSpiFlashProtocolGuid, &spi), EFI_SUCCESS);
    ASSERT_EQ(bs->UninstallProtocolInterface(handles[0], &gZorvSpiFlashProtocolGuid, spi), EFI_SUCCESS);
    bs->FreePool(handles);
  });
  s_.OnReadyToBoot([&spi](Platform &p) {
    if (p.BootNumber() == 1) {
      EXPECT_TRUE(FlashCallsOf(p).empty());
      EFI_HANDLE handle = nullptr;
      p.BootServices()->InstallProtocolInterface(&handle, &gZorvSpiFlashProtocolGuid, EFI_NATIVE_INTERFACE, spi);
    }
  });
  ASSERT_TRUE(s_.Boot()) << s_.Failure();
  // At the driver's entry there was nothing to repair through.
  EXPECT_TRUE(s_.Serial().Contains("[CxInitializeFlashHeadHandler]")) << s_.Serial().Text();
  ASSERT_EQ(s_.Resets().size(), 1u);
  EXPECT_EQ(Bytes(Chip(), kStore, 100), ExpectedStoreHeader());
  EXPECT_EQ(Bytes(Chip(), kWorking, 32), ExpectedWorkingHeader());
}

TEST_F(FlashHeadRtDxeTest, TheDriverStaysThroughExitBootServicesAndTheSwitchToVirtualAddresses) {
  ValidStore();
  ValidWorkingBlock();
  s_.StopAfter(Stage::VirtualAddressChange);
  ASSERT_TRUE(s_.Boot()) << s_.Failure();
  EXPECT_TRUE(s_.Resets().empty());
  EXPECT_TRUE(s_.GetPlatform().VirtualMode());
  ASSERT_TRUE(s_.Image("FlashHeadRtDxe").has_value());
  EXPECT_FALSE(s_.Image("FlashHeadRtDxe")->unloaded);
  EXPECT_EQ(s_.Image("FlashHeadRtDxe")->status, EFI_SUCCESS);
}

}  // namespace
}  // namespace zv::test
