// FlashHeadRtDxe on the host platform: the chip's variable store in the
// states an update leaves it in, the repair, its reset and the next boot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <Core/Scenario.h>
#include <StandIns/Flash/Flash.h>
#include <StandIns/StatusCode/StatusCode.h>

#include <Protocol/ZorvSpiFlash.h>

namespace zv::test {
namespace {

constexpr uint32_t kStore = 0xBD0000;
constexpr uint32_t kWorking = 0xBDE000;
constexpr uint64_t kAllDebugLevels = 0xFFFFFFFF;

// The headers as a formatted store holds them (the host's flash images are
// made with them).
std::vector<uint8_t> Formatted(uint32_t offset, size_t length) {
  std::vector<uint8_t> image(SpiNorFlash::kSize, 0xFF);
  FlashImage::FormatStore(image);
  return std::vector<uint8_t>(image.begin() + offset, image.begin() + offset + length);
}
std::vector<uint8_t> ExpectedStoreHeader() { return Formatted(kStore, 100); }
std::vector<uint8_t> ExpectedWorkingHeader() { return Formatted(kWorking, 32); }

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
    Chip().Load(ErasedStore());
  }
  // The chip as an update that did not keep them leaves it: store and
  // working block erased.
  static std::vector<uint8_t> ErasedStore() {
    FlashImageRecipe recipe;
    recipe.formattedStore = false;
    return FlashImage::Make(recipe);
  }
  SpiNorFlash &Chip() { return FlashChipOf(s_.GetBoard()); }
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
    bool reset;            // the header came out as written
    std::vector<uint8_t> queueSize = {};  // the bytes under the header's queue size, if not `fill`
    int weakCell = -1;     // a header byte whose bit 0 does not program
  } cases[] = {
      {"erased working block: header programmed, reset", 0xFF, true},
      // Programming only clears bits: over old data the signature does not
      // come out, and a reset would only repeat this at every boot.
      {"working block with old data: no reset loop", 0x00, false},
      // The signature comes out, the rest does not: no reset over a header
      // the next boot would take as it is and never repair.
      {"old bytes under the queue size", 0xFF, false, {0x01, 0x00, 0x60, 0x30, 0x00, 0x02, 0x7F, 0x40}},
      {"a state bit that does not program", 0xFF, false, {}, 20},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Scenario s;
    s.Drivers({"FlashHeadRtDxe"}).StopAfter(Stage::ReadyToBoot).MaxResets(1);
    SpiNorFlash &chip = FlashChipOf(s.GetBoard());
    chip.Load(ErasedStore());
    std::vector<uint8_t> &contents = chip.MutableContents();
    std::vector<uint8_t> store = ExpectedStoreHeader();
    std::copy(store.begin(), store.end(), contents.begin() + kStore);
    std::fill_n(contents.begin() + kStore + 0x100, 0x40, 0x5A);
    std::fill_n(contents.begin() + kWorking, 0x2000, c.fill);
    std::copy(c.queueSize.begin(), c.queueSize.end(), contents.begin() + kWorking + 24);
    if (c.weakCell >= 0) {
      chip.InjectWeakCell(kWorking + c.weakCell);
    }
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
    FlashChipOf(s.GetBoard()).Load(ErasedStore());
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
  Chip().Load(FlashImage::Make());  // both headers valid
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
