// The storage driver's edge through boots of the real SasCtrlDxe image on
// the board models: the PCIe programming and reset pair of each enabled
// controller on the bus trace, SasNotifyProtocol and the tick its event is
// signalled at, the PCI I/O notify following BAR5 to where enumeration put
// it, the platform's table and address, a failing probe, and the
// ExitBootServices work. A boot manager's pause after ReadyToBoot (a Stall)
// lets the driver's timer run out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <Board/Board.h>
#include <Board/Models/Pcie.h>
#include <Board/Models/SasController.h>
#include <Board/Models/SasExpander.h>
#include <Core/Events.h>
#include <Core/Platform.h>
#include <Core/Scenario.h>
#include <Protocol/SasNotify.h>
#include <StandIns/Pci/PciBus.h>
#include <StandIns/Sas/SasPlatform.h>

#include "SasTestBoard.h"

namespace {

using zv::BusAccess;
using zv::VirtualTime;

constexpr uint64_t kEcam = 0xD0000000ULL;
constexpr uint64_t Ecam(unsigned bus, unsigned device, unsigned reg) { return kEcam + (uint64_t(bus) << 20) + (device << 15) + reg; }
constexpr uint64_t kSas0Config = Ecam(0x74, 2, 0), kSas1Config = Ecam(0x74, 4, 0);
constexpr uint64_t kCtrl0Reset = 0x140070A18ULL, kCtrl1Reset = 0x140070A40ULL;
constexpr uint64_t kCtrl1Bar = 0xA2008000ULL;
constexpr uint32_t kResetLines = 0x7FFFFFF;

std::string Variant(const std::string &name) { return std::string(ZV_SOURCE_DIR) + "/HostPkg/Board/Variants/" + name; }

zv::BoardConfig Patched(zv::BoardConfig base, const nlohmann::json &patch) {
  nlohmann::json json = base.Json();
  json.merge_patch(patch);
  return zv::BoardConfig(json);
}

// The default board without its disks and expander: the driver edge's own
// steps, not the discovery of what sits on the phys.
zv::BoardConfig NoDisks() { return sastest::BareControllers(); }

// A platform table entry in the board's notation.
nlohmann::json Entry(unsigned id, bool enabled, uint64_t bar, uint64_t reset, unsigned device) {
  return {{"ctrlId", id}, {"enabled", enabled}, {"bar", bar}, {"resetBase", reset},
          {"bus", 0x74}, {"device", device}, {"function", 0}};
}

struct EdgeRun {
  explicit EdgeRun(zv::BoardConfig config = NoDisks(), zv::Stage stop = zv::Stage::ExitBootServices)
      : scenario(std::move(config)) {
    scenario.Drivers({"SasCtrlDxe"}).StopAfter(stop).OnReadyToBoot([this](zv::Platform &platform) {
      readyToBoot = platform.GetBoard().GetClock().Now();
      platform.BootServices()->Stall(8'000'000);
      record = zv::SasPlatform(platform).Discovery();
      for (EFI_EVENT e : platform.Events().Events()) {
        const zv::Event *event = platform.Events().Find(e);
        if (event->owner == "SasCtrlDxe" && (event->type & EVT_TIMER) != 0) timersLeft++;
      }
      notifyInstalled = platform.Handles().FirstInterface(gSasNotifyProtocolGuid) != nullptr;
    });
    EXPECT_TRUE(scenario.Boot()) << scenario.Failure();
  }

  // Accesses of the run to [base, base + size).
  std::vector<BusAccess> To(uint64_t base, uint64_t size = 4) { return scenario.GetBoard().GetBus().TraceOf(base, size); }
  std::vector<BusAccess> Writes(uint64_t address) {
    std::vector<BusAccess> w;
    for (const BusAccess &a : To(address)) {
      if (a.isWrite) w.push_back(a);
    }
    return w;
  }
  zv::SasController &Controller(unsigned id) { return *scenario.GetBoard().Soc().sas.Find(id); }
  VirtualTime EntryStart() { return scenario.Image("SasCtrlDxe")->start; }

  zv::test::Scenario scenario;
  VirtualTime readyToBoot = 0;
  zv::SasDiscoveryRecord record;
  int timersLeft = 0;
  bool notifyInstalled = false;
};

TEST(SasDriverEdgeTest, DefaultBoardBringsUpController1AndFinishesDiscoveryAtTick5) {
  EdgeRun run;
  ASSERT_TRUE(run.scenario.Image("SasCtrlDxe"));
  EXPECT_EQ(run.scenario.Image("SasCtrlDxe")->status, EFI_SUCCESS);

  // BAR5 and the command register of 74:04.0 through ECAM, then the reset
  // pair with 1 ms after each half; controller 0 (disabled) untouched.
  const std::vector<BusAccess> bar5 = run.Writes(kSas1Config + 0x24);
  ASSERT_FALSE(bar5.empty());
  EXPECT_EQ(bar5.front().value, kCtrl1Bar);
  const std::vector<BusAccess> command = run.To(kSas1Config + 0x04, 2);
  ASSERT_GE(command.size(), 2u);
  EXPECT_FALSE(command[0].isWrite);
  EXPECT_TRUE(command[1].isWrite);
  EXPECT_EQ(command[1].value & 0x6, 0x6u) << "memory space and bus master";
  EXPECT_EQ(command[1].value & ~0x6ULL, command[0].value & ~0x6ULL);
  EXPECT_LT(bar5.front().time, command[1].time);

  const std::vector<BusAccess> assert1 = run.Writes(kCtrl1Reset), release1 = run.Writes(kCtrl1Reset + 4);
  ASSERT_EQ(release1.size(), 1u) << "released once, at bring-up";
  ASSERT_GE(assert1.size(), 1u);
  EXPECT_EQ(assert1.front().value, kResetLines);
  EXPECT_EQ(release1.front().value, kResetLines);
  EXPECT_GT(assert1.front().time, command[1].time);
  EXPECT_GE(release1.front().time - assert1.front().time, 1000 * zv::kMicrosecond);
  const auto &trace = run.scenario.Trace();
  auto next = std::find_if(trace.begin(), trace.end(), [&](const BusAccess &a) { return a.time > release1.front().time; });
  ASSERT_NE(next, trace.end());
  EXPECT_GE(next->time - release1.front().time, 1000 * zv::kMicrosecond) << "1 ms after the release";
  EXPECT_TRUE(run.Writes(kCtrl0Reset).empty());
  EXPECT_TRUE(run.Writes(kCtrl0Reset + 4).empty());

  // No disk on the phys: the first pass clears the quick-finish flag, so
  // discovery ends at the fifth tick; once; the timer is gone.
  EXPECT_TRUE(run.notifyInstalled);
  EXPECT_EQ(run.record.signals, 1u);
  ASSERT_TRUE(run.record.tick);
  EXPECT_EQ(*run.record.tick, 5u);
  EXPECT_EQ(run.timersLeft, 0);
  EXPECT_EQ(run.record.controllersBroughtUp, 1u);
  EXPECT_TRUE(run.record.disks.empty());

  // Enumeration moved BAR5 into the PCI window; the PCI I/O notify made it
  // the card's base: the final discovery pass (at the fifth tick) and the
  // ExitBootServices work reach the registers there, none at the old base.
  zv::SasController &c = run.Controller(1);
  const uint64_t moved = c.RegisterBase();
  EXPECT_NE(moved, kCtrl1Bar);
  EXPECT_GE(moved, 0xE0000000ULL);
  const VirtualTime tick5 = *run.record.notifyInstalled + 5 * zv::kSecond;
  std::vector<BusAccess> late = run.To(moved, zv::SasController::kSize);
  ASSERT_FALSE(late.empty());
  EXPECT_GE(late.front().time, tick5);
  for (const BusAccess &a : run.To(kCtrl1Bar, zv::SasController::kSize)) EXPECT_LT(a.time, tick5);

  // ExitBootServices: held in reset (asserted, never released again).
  EXPECT_TRUE(c.HeldInReset());
  EXPECT_EQ(assert1.size(), 2u);
  EXPECT_GT(assert1.back().time, run.readyToBoot);

  // The report's view.
  const nlohmann::json json = zv::SasPlatformStandIn::ToJson(run.scenario.GetPlatform().RunState<zv::SasPlatformStandIn>().Last());
  EXPECT_EQ(json["waitDiskEventTick"], 5);
  ASSERT_TRUE(json.contains("discovery"));
  EXPECT_GE(json["discovery"]["ratio"].get<double>(), 1.0);
  EXPECT_EQ(json["discovery"]["ownTime"], 5 * zv::kSecond + 2 * zv::kMillisecond);
}

struct TickCase {
  const char *name;
  std::string base;          // board file, empty: the default
  nlohmann::json patch;
  unsigned tick;
};

// The tick that ends discovery: 3 with the quick-finish flag kept (an
// expander on phy 0, or no controller at all), 5 once a phy poll cleared
// it, 6 when PCI enumeration never completes; a late enumeration holds a
// quick finish back until the tick that finds it complete.
TEST(SasDriverEdgeTest, TheFinishingTickFollowsTheFlagAndTheEnumeration) {
  const nlohmann::json noneEnabled = {
      {"devices", {{"sas", {{"platformConfig", {{"table", {Entry(0, false, 0xA2000000, kCtrl0Reset, 2), Entry(1, false, kCtrl1Bar, kCtrl1Reset, 4)}}}}}}}}};
  const TickCase cases[] = {
      {"no disk", "", nlohmann::json::object(), 5},
      {"expander on phy 0", "Q17-SasExpander.json", nlohmann::json::object(), 3},
      {"no enabled entry", "", noneEnabled, 3},
      {"enumeration never complete", "", {{"pci", {{"enumerationComplete", "never"}}}}, 6},
      {"expander, enumeration never complete", "Q17-SasExpander.json", {{"pci", {{"enumerationComplete", "never"}}}}, 6},
      {"expander, enumeration 3.5 s late", "Q17-SasExpander.json", {{"pci", {{"enumerationComplete", 3500}}}}, 4},
  };
  for (const TickCase &c : cases) {
    SCOPED_TRACE(c.name);
    zv::BoardConfig base = c.base.empty() ? NoDisks() : zv::BoardConfig::Load(Variant(c.base));
    EdgeRun run(Patched(base, c.patch), zv::Stage::ReadyToBoot);
    EXPECT_TRUE(run.notifyInstalled);
    EXPECT_EQ(run.record.signals, 1u);
    EXPECT_EQ(run.record.tick.value_or(0), c.tick);
    EXPECT_EQ(run.timersLeft, 0);
  }
}

TEST(SasDriverEdgeTest, NoEnabledEntryTouchesNoController) {
  nlohmann::json table = nlohmann::json::array();
  for (unsigned id = 0; id < 6; id++) table.push_back(Entry(id, false, 0, 0, 0));
  EdgeRun run(Patched(NoDisks(), {{"devices", {{"sas", {{"platformConfig", {{"table", table}}}}}}}}));
  for (const BusAccess &a : run.Writes(kSas1Config + 0x24)) EXPECT_NE(a.value, kCtrl1Bar) << "only the enumeration's";
  for (uint64_t reset : {kCtrl0Reset, kCtrl1Reset}) {
    EXPECT_TRUE(run.Writes(reset).empty());
    EXPECT_TRUE(run.Writes(reset + 4).empty());
  }
  EXPECT_EQ(run.record.controllersBroughtUp, 0u);
  EXPECT_EQ(run.record.signals, 1u);
}

// A platform table with controllers 0 and 1: both brought up in index
// order, both cleared and held at ExitBootServices in index order.
TEST(SasDriverEdgeTest, TwoControllersInTableOrder) {
  const nlohmann::json patch = {
      {"devices", {{"sas", {{"platformConfig", {{"table", {Entry(0, true, 0xA2000000, kCtrl0Reset, 2), Entry(1, true, kCtrl1Bar, kCtrl1Reset, 4)}}}}}}}}};
  EdgeRun run(Patched(NoDisks(), patch));
  const auto bar0 = run.Writes(kSas0Config + 0x24), bar1 = run.Writes(kSas1Config + 0x24);
  ASSERT_FALSE(bar0.empty());
  ASSERT_FALSE(bar1.empty());
  EXPECT_EQ(bar0.front().value, 0xA2000000u);
  const auto release0 = run.Writes(kCtrl0Reset + 4), release1 = run.Writes(kCtrl1Reset + 4);
  ASSERT_EQ(release0.size(), 1u);
  ASSERT_EQ(release1.size(), 1u);
  EXPECT_LT(release0.front().time, bar1.front().time) << "controller 0 is up before controller 1 is touched";
  EXPECT_EQ(run.record.controllersBroughtUp, 2u);

  const auto assert0 = run.Writes(kCtrl0Reset), assert1 = run.Writes(kCtrl1Reset);
  ASSERT_EQ(assert0.size(), 2u);
  ASSERT_EQ(assert1.size(), 2u);
  EXPECT_LT(assert0.back().time, assert1.back().time);
  EXPECT_GE(assert1.back().time - assert0.back().time, 1000 * zv::kMicrosecond) << "1 ms held before the next";
  EXPECT_TRUE(run.Controller(0).HeldInReset());
  EXPECT_TRUE(run.Controller(1).HeldInReset());
}

// The platform's address for controller 1 is the one its phys send in
// their identify frames (the expander reports it back); without it, the
// built-in NAA-5 name. (One boot at a time: a second platform would share
// the loaded image.)
TEST(SasDriverEdgeTest, PlatformAddressReachesTheIdentifyFrames) {
  const nlohmann::json patch = {
      {"devices", {{"sas", {{"platformConfig", {{"addresses", {{"1", "0x5000C5001234ABCD"}}}}}}}}}};
  uint64_t given = 0, builtIn = 0;
  {
    EdgeRun run(Patched(zv::BoardConfig::Load(Variant("Q17-SasExpander.json")), patch), zv::Stage::ReadyToBoot);
    given = run.scenario.GetBoard().Soc().sas.Expanders()[0]->AttachedAddress(0);
  }
  {
    EdgeRun run(zv::BoardConfig::Load(Variant("Q17-SasExpander.json")), zv::Stage::ReadyToBoot);
    builtIn = run.scenario.GetBoard().Soc().sas.Expanders()[0]->AttachedAddress(0);
  }
  EXPECT_EQ(given, 0x5000C5001234ABCDULL);
  EXPECT_EQ(builtIn >> 60, 5u) << std::hex << builtIn;
  EXPECT_NE(builtIn, given);
}

// The first controller's probe fails (its SAL card cannot be allocated,
// the third allocation of the image after the context and the
// configuration): no controller after it, no protocol, no timer, yet the
// entry succeeds. At ExitBootServices neither entry has a card: both are
// left alone.
TEST(SasDriverEdgeTest, AFailingProbeStopsTheBringUp) {
  const nlohmann::json patch = {
      {"devices", {{"sas", {{"platformConfig", {{"table", {Entry(0, false, 0xA2000000, kCtrl0Reset, 2), Entry(1, true, kCtrl1Bar, kCtrl1Reset, 4), Entry(2, true, 0xA2000000, kCtrl0Reset, 2)}}}}}}}}};
  zv::test::Scenario scenario(Patched(NoDisks(), patch));
  bool notifyInstalled = true;
  int events = -1;
  scenario.Drivers({"SasCtrlDxe"})
      .OnBoot([](zv::Platform &platform) { platform.Memory().InjectAllocationFailure("SasCtrlDxe", 2); })
      .OnReadyToBoot([&](zv::Platform &platform) {
        platform.BootServices()->Stall(8'000'000);
        notifyInstalled = platform.Handles().FirstInterface(gSasNotifyProtocolGuid) != nullptr;
        events = 0;
        for (EFI_EVENT e : platform.Events().Events()) events += platform.Events().Find(e)->owner == "SasCtrlDxe";
      });
  ASSERT_TRUE(scenario.Boot()) << scenario.Failure();
  EXPECT_EQ(scenario.Image("SasCtrlDxe")->status, EFI_SUCCESS);
  EXPECT_FALSE(notifyInstalled);
  EXPECT_EQ(events, 2) << "the ExitBootServices event and the PCI I/O notify only";
  zv::Bus &bus = scenario.GetBoard().GetBus();
  auto writes = [&](uint64_t address) {
    std::vector<BusAccess> w;
    for (const BusAccess &a : bus.TraceOf(address, 4)) {
      if (a.isWrite) w.push_back(a);
    }
    return w;
  };
  EXPECT_EQ(writes(kCtrl1Reset + 4).size(), 1u) << "controller 1 got as far as its probe";
  EXPECT_EQ(writes(kCtrl1Reset).size(), 1u) << "not held at ExitBootServices: no card";
  for (const BusAccess &a : writes(kSas0Config + 0x24)) EXPECT_NE(a.value, 0xA2000000u) << "the next entry untouched";
  EXPECT_TRUE(writes(kCtrl0Reset).empty());
  EXPECT_TRUE(writes(kCtrl0Reset + 4).empty());
}

// Without the controller's function in the board's PCIe description its
// registers stay at the table's base: the PCI I/O notifies of the other
// functions match no entry and change nothing.
TEST(SasDriverEdgeTest, APciIoNotifyThatMatchesNothingChangesNothing) {
  zv::BoardConfig config = NoDisks();
  nlohmann::json &functions = config.Json()["pci"]["functions"];
  functions.erase(std::remove_if(functions.begin(), functions.end(),
                                 [](const nlohmann::json &f) { return f["name"] == "SAS1"; }),
                  functions.end());
  EdgeRun run(config);
  zv::SasController &c = run.Controller(1);
  EXPECT_EQ(c.RegisterBase(), kCtrl1Bar);
  const VirtualTime tick5 = *run.record.notifyInstalled + 5 * zv::kSecond;
  const auto accesses = run.To(kCtrl1Bar, zv::SasController::kSize);
  EXPECT_TRUE(std::any_of(accesses.begin(), accesses.end(), [&](const BusAccess &a) { return a.time >= tick5; }))
      << "the final pass at the table's base";
  EXPECT_EQ(run.To(kSas1Config + 0x24).size(), 1u) << "BAR5 written at bring-up, never read back";
  EXPECT_TRUE(c.HeldInReset());
}

// BAR5 as a prefetchable window reads back with its type bit 3 set: the
// notify takes only the address bits, so the final pass polls the phy
// summary at the BAR's own base.
TEST(SasDriverEdgeTest, ThePciIoNotifyTakesBar5sAddressBitsOnly) {
  zv::BoardConfig config = NoDisks();
  for (nlohmann::json &f : config.Json()["pci"]["functions"]) {
    if (f["name"] == "SAS1") f["bars"][0]["prefetchable"] = true;
  }
  EdgeRun run(config, zv::Stage::ReadyToBoot);
  const uint64_t moved = run.Controller(1).RegisterBase();
  EXPECT_NE(moved, kCtrl1Bar);
  const auto bar5 = run.To(kSas1Config + 0x24);
  EXPECT_TRUE(std::any_of(bar5.begin(), bar5.end(), [&](const BusAccess &a) { return !a.isWrite && (a.value & 0xF) == 0x8; }))
      << "the read-back carries the prefetchable bit";
  const VirtualTime tick5 = *run.record.notifyInstalled + 5 * zv::kSecond;
  const auto summary = run.To(moved + 0x148);
  EXPECT_TRUE(std::any_of(summary.begin(), summary.end(), [&](const BusAccess &a) { return a.time >= tick5; }));
  EXPECT_EQ(run.record.tick.value_or(0), 5u);
}

// ExitBootServices clears the STP affiliations of the SATA disks behind an
// expander with a HARD RESET each (nothing allocated: the core fails an
// allocation in the exit notifies); a direct SATA disk met first in the
// card's list stops the clear. Either way the controller is left in reset.
TEST(SasDriverEdgeTest, ExitBootServicesClearsAffiliationsAndHoldsTheControllers) {
  struct Case {
    const char *name;
    nlohmann::json patch;
    uint64_t hardResets;
  };
  // A direct SATA disk on phy 0, the expander moved to phy 4 behind it.
  const nlohmann::json directFirst = {
      {"devices",
       {{"sas",
         {{"controllers", {{{"id", 0}, {"registerBase", "0xA2000000"}, {"resetBase", "0x140070A18"},
                            {"pci", {{"bus", "0x74"}, {"device", 2}, {"function", 0}}}},
                           {{"id", 1}, {"registerBase", "0xA2008000"}, {"resetBase", "0x140070A40"},
                            {"pci", {{"bus", "0x74"}, {"device", 4}, {"function", 0}}},
                            {"disks", {{{"phy", 0}, {"type", "sata"}, {"blocks", 65536}}}}}}}}}}}};
  const Case cases[] = {
      {"expander first", nlohmann::json::object(), 1},
      {"direct SATA disk first", directFirst, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    zv::BoardConfig config = Patched(zv::BoardConfig::Load(Variant("Q17-SasExpander.json")), c.patch);
    if (!c.patch.empty()) {
      config.Json()["devices"]["sas"]["expanders"][0]["controllerPhys"] = {4};
    }
    uint64_t resetsBefore = ~0ULL;
    zv::test::Scenario scenario(config);
    scenario.Drivers({"SasCtrlDxe"}).OnReadyToBoot([&](zv::Platform &platform) {
      platform.BootServices()->Stall(8'000'000);
      resetsBefore = platform.GetBoard().Soc().sas.Expanders()[0]->GetCounters().hardResets;
    });
    ASSERT_TRUE(scenario.Boot()) << scenario.Failure();
    const zv::SasExpander &expander = *scenario.GetBoard().Soc().sas.Expanders()[0];
    EXPECT_EQ(resetsBefore, 0u);
    EXPECT_EQ(expander.GetCounters().hardResets, c.hardResets);
    EXPECT_TRUE(scenario.GetBoard().Soc().sas.Find(1)->HeldInReset());
  }
}

}  // namespace
