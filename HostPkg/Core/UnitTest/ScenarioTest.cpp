// Boots of the platform with a real host image (ResetProbe, the test driver
// beside this file): a reset and the reboot after it, and the failures a run
// reports instead of hanging or corrupting memory.
#include <gtest/gtest.h>

#include <cstring>

#include <Core/Scenario.h>

namespace zv::test {
namespace {

EFI_GUID kProbeGuid = {0x9c4b6a2e, 0x1f3d, 0x4e8a, {0xb1, 0x27, 0x5d, 0x60, 0x3a, 0x9e, 0x44, 0xc1}};
constexpr UINT32 kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

void SetProbe(Scenario &s, const char16_t *name, uint64_t value) {
  std::vector<uint8_t> bytes(8);
  std::memcpy(bytes.data(), &value, 8);
  s.Variables().Put(name, kProbeGuid, kNvBs, bytes);
}

TEST(ScenarioTest, ResetRebootsWithFreshImagesAndKeepsNonVolatileVariables) {
  Scenario s;
  s.Drivers({"ResetProbe"}).StopAfter(Stage::ExitBootServices);
  ASSERT_TRUE(s.Boot()) << s.Failure();

  EXPECT_EQ(s.Result().boots, 2);
  ASSERT_EQ(s.Resets().size(), 1u);
  EXPECT_EQ(s.Resets()[0].type, EfiResetCold);
  EXPECT_EQ(s.Resets()[0].caller, "ResetProbe");
  EXPECT_EQ(s.Resets()[0].boot, 1);

  // Boot 1 reset before its entry returned; boot 2 ran a fresh instance of
  // the image (its global counter starts again), saw the count kept and
  // the volatile variable gone, and stayed resident.
  auto first = s.ImagesOfBoot(1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_FALSE(first[0].finished);
  auto second = s.Image("ResetProbe");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->boot, 2);
  EXPECT_EQ(second->status, EFI_SUCCESS);
  EXPECT_FALSE(second->unloaded);

  auto lines = s.Serial().Lines();
  ASSERT_EQ(lines.size(), 2u) << s.Serial().Text();
  // The monotonic count's high half moves at every boot, its low half
  // starts again.
  EXPECT_EQ(lines[0].text, "ResetProbe: boot 1, entry 1, volatile variable absent, monotonic count 0x100000001");
  EXPECT_EQ(lines[1].text, "ResetProbe: boot 2, entry 1, volatile variable absent, monotonic count 0x200000001");
  auto boots = s.VariableData(u"ResetProbeBoots", kProbeGuid);
  ASSERT_TRUE(boots.has_value());
  EXPECT_EQ((*boots)[0], 2);
  EXPECT_FALSE(s.VariableData(u"ResetProbeVolatile", kProbeGuid).has_value());
}

TEST(ScenarioTest, PoolLeftByAFailingImageIsALeak) {
  Scenario s;
  SetProbe(s, u"ResetProbeMode", 1);
  s.Drivers({"ResetProbe"});
  EXPECT_FALSE(s.Boot());
  EXPECT_NE(s.Failure().find("image ResetProbe returned EFI_NOT_FOUND and was unloaded leaving"), std::string::npos)
      << s.Failure();
  EXPECT_NE(s.Failure().find("64 bytes of pool"), std::string::npos) << s.Failure();
}

TEST(ScenarioTest, AnUnmappedAccessFailsTheRunWithTheAddress) {
  Scenario s;
  SetProbe(s, u"ResetProbeMode", 2);
  SetProbe(s, u"ResetProbeAddress", 0x12340000);
  s.Drivers({"ResetProbe"});
  EXPECT_FALSE(s.Boot());
  EXPECT_NE(s.Failure().find("MMIO read of 4 bytes at unmapped address 0x12340000"), std::string::npos)
      << s.Failure();
}

// An endless poll, with a delay between the reads (mode 3) or without one
// (mode 4: each register access takes its modelled time), ends at the
// budget naming the register, instead of hanging the host.
TEST(ScenarioTest, AnEndlessPollRunsIntoTheBudgetNamingTheAddress) {
  struct Case {
    uint64_t mode;
    uint64_t address;
    VirtualTime budget;
    const char *budgetText;
    VirtualTime betweenReads;
  } cases[] = {
      {3, 0x50000010, 2 * kSecond, "2.0000000 s", 10 * kMicrosecond + Board::kMmioAccessStep},
      {4, 0x50000020, 100 * kMillisecond, "0.1000000 s", Board::kMmioAccessStep},
  };
  for (const Case &c : cases) {
    Scenario s;
    s.GetBoard().AddModel(0x50000000, 0x1000, std::make_shared<RamModel>(0x1000), "idle device");
    SetProbe(s, u"ResetProbeMode", c.mode);
    SetProbe(s, u"ResetProbeAddress", c.address);
    s.Drivers({"ResetProbe"}).Budget(c.budget);
    EXPECT_FALSE(s.Boot());
    EXPECT_NE(s.Failure().find(std::string("virtual-time budget of ") + c.budgetText + " exceeded"),
              std::string::npos)
        << s.Failure();
    EXPECT_NE(s.Failure().find("the last MMIO read was at " + Hex(c.address) + " (idle device)"), std::string::npos)
        << s.Failure();
    // The poll really ran on the bus.
    auto reads = s.GetBoard().GetBus().TraceOf(c.address, 4);
    ASSERT_GT(reads.size(), 2u);
    EXPECT_EQ(reads[2].time - reads[1].time, c.betweenReads) << "mode " << c.mode;
  }
}

TEST(ScenarioTest, UnloadImageCallsTheImagesUnload) {
  Scenario s;
  SetProbe(s, u"ResetProbeMode", 5);
  s.Drivers({"ResetProbe"}).StopAfter(Stage::Dispatch);
  ASSERT_TRUE(s.Boot()) << s.Failure();
  Platform &p = s.GetPlatform();
  const LoadedImage *image = p.Images().ByName("ResetProbe");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(p.BootServices()->UnloadImage(image->handle), EFI_SUCCESS);
  EXPECT_EQ(p.Images().ByName("ResetProbe"), nullptr);
  EXPECT_TRUE(s.Serial().Contains("ResetProbe: unloaded"));
  EXPECT_TRUE(p.Memory().OutstandingOf("ResetProbe").empty());
  ASSERT_TRUE(s.Image("ResetProbe").has_value());
  EXPECT_TRUE(s.Image("ResetProbe")->unloaded);
}

// RuntimeProbe: a runtime driver through the end of
// boot services and the switch to virtual addresses, called at runtime as
// an OS would, through the table it leaves in the configuration table.
EFI_GUID kRuntimeProbeGuid = {0x5d1e8f3a, 0x2c47, 0x4b9e, {0x8a, 0x61, 0x0f, 0x3d, 0x92, 0xc4, 0x7e, 0x15}};
struct RuntimeProbeTable {
  UINT64(EFIAPI *Touch)(VOID);
};

class RuntimeProbeTest : public ::testing::Test {
 protected:
  // Boots to the end (SetVirtualAddressMap) with the probe in this mode.
  bool BootInMode(uint64_t mode) {
    std::vector<uint8_t> bytes(8);
    std::memcpy(bytes.data(), &mode, 8);
    s_.Variables().Put(u"RuntimeProbeMode", kRuntimeProbeGuid,
                       EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, bytes);
    s_.Drivers({"RuntimeProbe"}).StopAfter(Stage::VirtualAddressChange);
    return s_.Boot();
  }
  // The table is in the image, which moved with the switch.
  RuntimeProbeTable *Table() {
    Platform &p = s_.GetPlatform();
    return reinterpret_cast<RuntimeProbeTable *>(
        p.Runtime().Current(reinterpret_cast<uint64_t>(p.ConfigurationTable(kRuntimeProbeGuid))));
  }

  Scenario s_;
};

TEST_F(RuntimeProbeTest, ARuntimeDriverIsCalledAfterTheSwitchToVirtualAddresses) {
  ASSERT_TRUE(BootInMode(0)) << s_.Failure();
  EXPECT_TRUE(s_.GetPlatform().VirtualMode());
  ASSERT_NE(Table(), nullptr);
  // The image moved, code and data: its table is elsewhere, and the
  // function pointer in it (a relocation slot) points at the moved code.
  EXPECT_NE(static_cast<void *>(Table()), s_.GetPlatform().ConfigurationTable(kRuntimeProbeGuid));
  EXPECT_EQ(s_.GetPlatform().Images().At(reinterpret_cast<void *>(Table()->Touch)), nullptr);
  EXPECT_EQ(Table()->Touch(), 1u);
  EXPECT_EQ(Table()->Touch(), 2u);
  // UefiRuntimeLib's ExitBootServices notify ran before the driver's own.
  EXPECT_TRUE(s_.Serial().Contains("RuntimeProbe: ExitBootServices, at runtime 1")) << s_.Serial().Text();
  EXPECT_TRUE(s_.Serial().Contains("RuntimeProbe: call 2, virtual 1, mode 0")) << s_.Serial().Text();
}

TEST_F(RuntimeProbeTest, AnExitBootServicesNotifyThatAllocatesFailsTheRun) {
  EXPECT_FALSE(BootInMode(1));
  EXPECT_NE(s_.Failure().find("boot service AllocatePool called from an ExitBootServices notify function"),
            std::string::npos)
      << s_.Failure();
}

TEST_F(RuntimeProbeTest, ABootServiceCalledAtRuntimeFailsTheRun) {
  ASSERT_TRUE(BootInMode(3)) << s_.Failure();
  std::string failure;
  try {
    Table()->Touch();
  } catch (const PlatformFailure &f) {
    failure = f.what();
  }
  EXPECT_NE(failure.find("boot service Stall called after ExitBootServices"), std::string::npos) << failure;
}

using RuntimeProbeDeathTest = RuntimeProbeTest;

TEST_F(RuntimeProbeDeathTest, APointerToRuntimePoolLeftUnconvertedFaultsOnFirstUse) {
  ASSERT_TRUE(BootInMode(2)) << s_.Failure();
  RuntimeProbeTable *table = Table();
  EXPECT_DEATH(table->Touch(),
               "unconverted pointer used after SetVirtualAddressMap: 0x[0-9a-f]+ lies in RuntimeServicesData pool "
               "of RuntimeProbe");
}

TEST_F(RuntimeProbeDeathTest, APointerIntoTheImageLeftUnconvertedFaultsOnFirstUse) {
  ASSERT_TRUE(BootInMode(4)) << s_.Failure();
  RuntimeProbeTable *table = Table();
  EXPECT_DEATH(table->Touch(), "unconverted pointer used after SetVirtualAddressMap: 0x[0-9a-f]+ lies in runtime "
                               "image RuntimeProbe");
}

}  // namespace
}  // namespace zv::test
