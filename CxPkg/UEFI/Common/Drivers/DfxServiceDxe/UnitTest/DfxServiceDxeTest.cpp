// The boot beeper on the simulated board: the start-up pattern as the
// buzzer sounds it, and silence with the platform setting that skips it.
#include <gtest/gtest.h>

#include <Core/Scenario.h>

namespace zv::test {
namespace {

BoardConfig WithSkipBeep(bool skip) {
  BoardConfig config = BoardConfig::Default();
  config.Json()["pcd"]["PcdSkipDfxBeep"] = skip;
  return config;
}

TEST(DfxServiceDxe, PlaysOneLongAndEightShortBeepsAtDispatch) {
  Scenario s(WithSkipBeep(false));
  s.Drivers({"DfxServiceDxe"});
  // An earlier stage left other lines as outputs and high: the driver's
  // read-modify-writes keep them.
  constexpr uint32_t kOthers = 0x00F00F0Fu;
  s.OnBoot([&](Platform &) {
    s.GetBoard().Soc().ioGpio->Write(GpioController::kDirection, 4, kOthers);
    s.GetBoard().Soc().cpuGpio0->Write(GpioController::kData, 4, kOthers | (1u << 12));
  });
  ASSERT_TRUE(s.Boot()) << s.Failure();

  auto image = s.Image("DfxServiceDxe");
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->status, EFI_SUCCESS);
  EXPECT_FALSE(image->unloaded);

  // One long beep of 1 s and 0.25 s of silence, seven short beeps of
  // 0.25 s with 0.05 s between them, and a last short beep followed by
  // 0.75 s of silence: 4.35 s inside the entry. Each span also holds the
  // register accesses that switch the buzzer (their own modelled time).
  const double accesses = 4 * Board::kMmioAccessStep;
  auto sounds = s.GetBoard().Soc().buzzer->Sounds();
  ASSERT_EQ(sounds.size(), 9u);
  EXPECT_NEAR(sounds[0].length, 1 * kSecond, accesses);
  for (size_t i = 1; i < sounds.size(); i++) {
    EXPECT_NEAR(sounds[i].length, 250 * kMillisecond, accesses) << i;
    VirtualTime gap = sounds[i].start - (sounds[i - 1].start + sounds[i - 1].length);
    EXPECT_NEAR(gap, (i == 1 ? 250 : 50) * kMillisecond, accesses) << i;
  }
  EXPECT_NEAR(image->end - (sounds.back().start + sounds.back().length), 750 * kMillisecond, accesses);
  EXPECT_NEAR(static_cast<double>(image->end - image->start), static_cast<double>(4350 * kMillisecond),
              static_cast<double>(kMillisecond));

  // What the driver set up: the buzzer pin muxed to GPIO (it is not out of
  // reset), the line an output beside the others, the CPU-die line 12
  // driven low and the others left high.
  EXPECT_EQ(s.GetBoard().Soc().ioIomux->Function(SocDevices::kBuzzerPin), SocDevices::kBuzzerPinGpio);
  EXPECT_EQ(s.GetBoard().Soc().ioGpio->Direction(), kOthers | (1u << 12));
  EXPECT_EQ(s.GetBoard().Soc().cpuGpio0->Data(), kOthers);
}

TEST(DfxServiceDxe, SkipBeepTouchesNoRegister) {
  Scenario s(WithSkipBeep(true));
  s.Drivers({"DfxServiceDxe"});
  ASSERT_TRUE(s.Boot()) << s.Failure();

  auto image = s.Image("DfxServiceDxe");
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->status, EFI_SUCCESS);
  // The only bus traffic is the platform's PCI enumeration (ECAM) at the
  // connect stage.
  for (const BusAccess &access : s.Trace()) {
    EXPECT_TRUE(access.address >= 0xD0000000 && access.address < 0xE0000000) << Hex(access.address);
  }
  EXPECT_TRUE(s.GetBoard().Soc().buzzer->Sounds().empty());
  EXPECT_LT(image->end - image->start, kMillisecond);
}

}  // namespace
}  // namespace zv::test
