// PowerTrimConfig's dispatch work on the board models, with the test driver
// IoInitFinishProbe doing the I/O bring-up's SerDes and PCIe steps and then
// installing IoInitFinishProtocol: which data slices are powered down, in
// what order (from the bus trace: each slice's power request going from 1
// to 0, and from the power report section), for the board's port lists and
// links up, absent, never training, training within the wait or too slowly;
// the same whichever of the two drivers is dispatched first; nothing on the
// serial log, even when a slice times out; the cost in virtual time.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <Board/Board.h>
#include <Core/Scenario.h>
#include <Protocol/IoInitFinish.h>
#include <nlohmann/json.hpp>

#include "Sim.h"

namespace {

namespace fs = std::filesystem;
using zv::VirtualTime;

struct Slice {
  unsigned macro;
  unsigned slice;
  bool operator==(const Slice &) const = default;
};
void PrintTo(const Slice &s, std::ostream *os) { *os << s.macro << "/" << s.slice; }
using Slices = std::vector<Slice>;

// What the driver powers down: a fixed set first, then the lanes of each
// root port of the list (in ascending order) whose link is not up.
const Slices kFixed = {{3, 1}, {3, 3}, {9, 1}, {9, 2}, {9, 3}};
const std::map<unsigned, Slices> kPortLanes = {
    {4, {{6, 0}, {6, 1}, {6, 2}, {6, 3}}},
    {6, {{6, 4}, {6, 5}, {6, 6}, {6, 7}}},
    // Every slice of macros 7, 8 and 10: a four-slice macro from 3 down to
    // 0, an eight-slice one 7 down to 4, then 0 up to 3.
    {8, {{7, 3}, {7, 2}, {7, 1}, {7, 0}, {8, 7}, {8, 6}, {8, 5}, {8, 4}, {8, 0}, {8, 1}, {8, 2}, {8, 3},
         {10, 3}, {10, 2}, {10, 1}, {10, 0}}},
    {18, {{9, 0}}},
};

Slices Expected(const std::set<unsigned> &down) {
  Slices all = kFixed;
  for (unsigned port : down) {
    all.insert(all.end(), kPortLanes.at(port).begin(), kPortLanes.at(port).end());
  }
  return all;
}

// The data slices' power request registers: DS + 0x13C bit 15 on the 16G
// macros (4 to 10), DS + 0x100 bit 15 on the 30G ones (0 to 3).
std::optional<Slice> PowerRequest(uint64_t address) {
  for (unsigned macro = 0; macro < 11; macro++) {
    const uint64_t csr = macro < 4 ? 0x100200000ULL + macro * 0x80000ULL : 0x148400000ULL + (macro - 4) * 0x80000ULL;
    const uint32_t offset = macro < 4 ? 0x100 : 0x13C;
    if (address < csr || address >= csr + 0x80000) continue;
    const uint64_t reg = (address - csr) / 2;
    if (reg >= 0x4000 && reg < 0x5000 && (reg - 0x4000) % 0x200 == offset) {
      return Slice{macro, static_cast<unsigned>((reg - 0x4000) / 0x200)};
    }
  }
  return std::nullopt;
}

// Each slice's power request written from 1 to 0, in trace order.
Slices PoweredDownOnTrace(const std::vector<zv::BusAccess> &trace) {
  Slices out;
  std::map<uint64_t, uint64_t> last;
  for (const zv::BusAccess &a : trace) {
    if (!a.isWrite) continue;
    if (auto slice = PowerRequest(a.address)) {
      if ((last[a.address] & 0x8000) && !(a.value & 0x8000)) out.push_back(*slice);
      last[a.address] = a.value;
    }
  }
  return out;
}

constexpr uint64_t LtssmRegister(unsigned port) {
  return 0x148280000ULL + (port >> 3) * 0x80000ULL + 0x4000 + (port & 7) * 0x8000ULL + 0x3060;
}

// The root ports whose LTSSM state was read, in the order first read, and
// each read's state.
struct LtssmReads {
  std::vector<unsigned> order;
  std::map<unsigned, std::vector<unsigned>> states;
};
LtssmReads Reads(const std::vector<zv::BusAccess> &trace) {
  LtssmReads r;
  for (const zv::BusAccess &a : trace) {
    for (unsigned port = 0; port < 20; port++) {
      if (!a.isWrite && a.address == LtssmRegister(port)) {
        if (r.states[port].empty()) r.order.push_back(port);
        r.states[port].push_back((a.value >> 24) & 0x3F);
      }
    }
  }
  return r;
}

zv::BoardConfig Board(const nlohmann::json &patch) {
  zv::BoardConfig config = zv::BoardConfig::Default();
  config.Json().merge_patch(patch);
  return config;
}

nlohmann::json M2(const char *slot, int equipMode) {
  return {{"devices", {{"boardStatus", {{"m2", slot}, {"equipMode", equipMode}}}}}};
}

nlohmann::json Partners(const nlohmann::json &partners) {
  return {{"devices", {{"pcie", {{"partners", partners}}}}}};
}

struct TrimRun {
  explicit TrimRun(zv::BoardConfig config, bool powerTrimFirst = false) : s(std::move(config)) {
    if (powerTrimFirst) {
      s.Drivers({"PowerTrimConfig", "IoInitFinishProbe"});
    } else {
      s.Drivers({"IoInitFinishProbe", "PowerTrimConfig"});
    }
    s.StopAfter(zv::Stage::Dispatch);
  }
  bool Boot() {
    const bool ok = s.Boot();
    EXPECT_EQ(s.Image("IoInitFinishProbe")->status, EFI_SUCCESS);
    EXPECT_EQ(s.Image("PowerTrimConfig")->status, EFI_SUCCESS);
    return ok;
  }
  Slices Reported() {
    Slices out;
    for (const auto &d : s.GetBoard().Soc().power->SlicesPoweredDown()) out.push_back({d.macro, d.slice});
    return out;
  }
  zv::test::Scenario s;
};

TEST(PowerTrimDispatch, SlicesOfThePortsWithoutLinkAfterTheFixedOnes) {
  struct Case {
    const char *name;
    nlohmann::json patch;
    std::vector<unsigned> listed;  // the board's port list, as walked
    std::set<unsigned> down;
  };
  const std::vector<unsigned> kNoM2 = {4, 6, 8, 18};
  const Case cases[] = {
      {"default board (SATA M.2)", nlohmann::json::object(), kNoM2, {}},
      {"M.2 empty", M2("empty", 0), kNoM2, {}},
      // Ports 0 to 3 are read and left alone.
      {"M.2 PCIe, equipment mode", M2("pcie", 1), {0, 1, 2, 3, 4, 6, 8, 18}, {}},
      {"M.2 PCIe", M2("pcie", 0), {2, 3, 4, 6, 8, 18}, {}},
      {"ports 4 and 8 without a partner", Partners({{"4", nullptr}, {"8", nullptr}}), kNoM2, {4, 8}},
      {"ports 6 and 18 never train", Partners({{"6", {{"trainUs", "never"}}}, {"18", {{"trainUs", "never"}}}}),
       kNoM2, {6, 18}},
      {"nothing behind any port, M.2 PCIe",
       [] {
         nlohmann::json p = M2("pcie", 1);
         p["devices"]["pcie"] = Partners({{"2", nullptr}, {"4", nullptr}, {"6", nullptr}, {"8", nullptr}, {"18", nullptr}})["devices"]["pcie"];
         return p;
       }(),
       {0, 1, 2, 3, 4, 6, 8, 18},
       {4, 6, 8, 18}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TrimRun run(Board(c.patch));
    ASSERT_TRUE(run.Boot()) << run.s.Failure();
    const Slices expected = Expected(c.down);
    EXPECT_EQ(PoweredDownOnTrace(run.s.Trace()), expected);
    EXPECT_EQ(run.Reported(), expected);
    for (const auto &d : run.s.GetBoard().Soc().power->SlicesPoweredDown()) {
      EXPECT_TRUE(d.done.has_value()) << d.macro << "/" << d.slice;
    }
    EXPECT_EQ(Reads(run.s.Trace()).order, c.listed);
    zv::PcieBlocks &links = run.s.GetBoard().Soc().pcieBlocks;
    for (unsigned port : {4u, 6u, 8u, 18u}) {
      EXPECT_EQ(links.LinkUp(port), c.down.count(port) == 0) << "port " << port;
    }
    EXPECT_EQ(run.s.Serial().Text(), "");
  }
}

TEST(PowerTrimDispatch, SameWorkBeforeOrAfterTheIoBringUp) {
  const zv::BoardConfig config = Board(Partners({{"4", nullptr}, {"18", {{"trainUs", "never"}}}}));
  TrimRun after(config);
  ASSERT_TRUE(after.Boot()) << after.s.Failure();
  TrimRun before(config, /*powerTrimFirst=*/true);
  ASSERT_TRUE(before.Boot()) << before.s.Failure();

  for (TrimRun *run : {&after, &before}) {
    EXPECT_EQ(PoweredDownOnTrace(run->s.Trace()), Expected({4, 18}));
    EXPECT_EQ(Reads(run->s.Trace()).order, (std::vector<unsigned>{4, 6, 8, 18}));
    EXPECT_TRUE(run->s.GetBoard().Soc().pcieBlocks.LinkUp(6));
    EXPECT_TRUE(run->s.GetBoard().Soc().pcieBlocks.LinkUp(8));
    EXPECT_EQ(run->s.Serial().Text(), "");
  }
  // Dispatched first, the driver waited: nothing was powered down while its
  // entry ran, all of it once the protocol came.
  const zv::ImageRecord trim = *before.s.Image("PowerTrimConfig");
  const zv::ImageRecord probe = *before.s.Image("IoInitFinishProbe");
  const auto slices = before.s.GetBoard().Soc().power->SlicesPoweredDown();
  ASSERT_FALSE(slices.empty());
  EXPECT_GT(slices.front().asked, trim.end);
  EXPECT_GT(slices.front().asked, probe.start);
  EXPECT_LT(slices.back().asked, probe.end);
  // Dispatched after, it did the work in its entry.
  const zv::ImageRecord trimAfter = *after.s.Image("PowerTrimConfig");
  for (const auto &d : after.s.GetBoard().Soc().power->SlicesPoweredDown()) {
    EXPECT_GT(d.asked, trimAfter.start);
    EXPECT_LT(d.asked, trimAfter.end);
  }
}

TEST(PowerTrimDispatch, WithoutTheIoBringUpNothingIsPoweredDown) {
  TrimRun run(zv::BoardConfig::Default());
  run.s.Drivers({"PowerTrimConfig"});
  ASSERT_TRUE(run.s.Boot()) << run.s.Failure();
  EXPECT_EQ(run.s.Image("PowerTrimConfig")->status, EFI_SUCCESS);
  EXPECT_TRUE(run.Reported().empty());
  EXPECT_TRUE(Reads(run.s.Trace()).order.empty());
}

TEST(PowerTrimDispatch, ALinkTrainingWithinTheWaitKeepsItsLanes) {
  // Port 8 is set up a few milliseconds before the walk and trains in 60 ms:
  // within the 100 ms from the walk's start. Port 18, set up just before the
  // walk, takes 150 ms and loses its lane at the deadline.
  TrimRun run(Board(Partners({{"8", {{"trainUs", 60000}}}, {"18", {{"trainUs", 150000}}}})));
  ASSERT_TRUE(run.Boot()) << run.s.Failure();
  EXPECT_EQ(PoweredDownOnTrace(run.s.Trace()), Expected({18}));
  const LtssmReads reads = Reads(run.s.Trace());
  ASSERT_GE(reads.states.at(8).size(), 2u);
  EXPECT_NE(reads.states.at(8).front(), 0x10u) << "port 8 was still training when the walk reached it";
  EXPECT_EQ(reads.states.at(8).back(), 0x10u);
  EXPECT_NE(reads.states.at(18).back(), 0x10u);

  zv::PcieBlocks &links = run.s.GetBoard().Soc().pcieBlocks;
  EXPECT_TRUE(links.LinkUp(8));
  EXPECT_FALSE(links.LinkUp(18));
  // Port 18's lane went at the deadline: 100 ms after the first LTSSM read.
  VirtualTime walkStart = 0;
  for (const zv::BusAccess &a : run.s.Trace()) {
    if (!a.isWrite && a.address == LtssmRegister(4)) {
      walkStart = a.time;
      break;
    }
  }
  const auto slices = run.s.GetBoard().Soc().power->SlicesPoweredDown();
  ASSERT_EQ(slices.size(), kFixed.size() + 1);
  EXPECT_GE(slices.back().asked - walkStart, 100 * zv::kMillisecond - 10 * zv::kMicrosecond);
  EXPECT_LT(slices.back().asked - walkStart, 102 * zv::kMillisecond);
}

TEST(PowerTrimDispatch, ASliceThatTimesOutPrintsNothing) {
  // Once the I/O bring-up is done, macro 9's data slices stop finishing
  // their power changes: its fixed slices and port 18's lane (its partner
  // gone) time out.
  bool armed = false;
  TrimRun run(Board(Partners({{"18", nullptr}})));
  run.s.OnBoot([&armed](zv::Platform &platform) {
    zv::Board &board = platform.GetBoard();
    board.GetClock().OnAdvance([&armed, &platform, &board](VirtualTime) {
      if (!armed && !platform.Handles().HandlesWith(gIoInitFinishProtocolGuid).empty()) {
        board.Soc().serdes.Z16(9).Behaviour().slicePower.reset();
        armed = true;
      }
    });
  });
  ASSERT_TRUE(run.Boot()) << run.s.Failure();
  ASSERT_TRUE(armed);
  EXPECT_EQ(PoweredDownOnTrace(run.s.Trace()), Expected({18}));
  for (const auto &d : run.s.GetBoard().Soc().power->SlicesPoweredDown()) {
    EXPECT_EQ(d.done.has_value(), d.macro != 9) << d.macro << "/" << d.slice;
  }
  EXPECT_EQ(run.s.Serial().Text(), "");
}

TEST(PowerTrimDispatch, CostOfTheDispatchWork) {
  // The worst case: no port's link comes up, the walk waits the whole
  // 100 ms and every slice at stake is powered down.
  TrimRun worst(Board(Partners({{"4", {{"trainUs", "never"}}},
                            {"6", {{"trainUs", "never"}}},
                            {"8", {{"trainUs", "never"}}},
                            {"18", {{"trainUs", "never"}}}})));
  ASSERT_TRUE(worst.Boot()) << worst.s.Failure();
  EXPECT_EQ(PoweredDownOnTrace(worst.s.Trace()), Expected({4, 6, 8, 18}));
  const zv::ImageRecord trim = *worst.s.Image("PowerTrimConfig");
  const VirtualTime worstTime = trim.end - trim.start;
  EXPECT_GE(worstTime, 100 * zv::kMillisecond);
  EXPECT_LT(worstTime, 105 * zv::kMillisecond);

  TrimRun usual(zv::BoardConfig::Default());
  ASSERT_TRUE(usual.Boot()) << usual.s.Failure();
  const zv::ImageRecord usualTrim = *usual.s.Image("PowerTrimConfig");
  const VirtualTime usualTime = usualTrim.end - usualTrim.start;
  EXPECT_LT(usualTime, worstTime);
  size_t accesses = 0;
  for (const zv::BusAccess &a : worst.s.Trace()) {
    accesses += a.time >= trim.start && a.time <= trim.end;
  }
  RecordProperty("dispatchWorstCaseMicroseconds", std::to_string(worstTime / zv::kMicrosecond));
  RecordProperty("dispatchWorstCaseAccesses", std::to_string(accesses));
  RecordProperty("dispatchDefaultBoardMicroseconds", std::to_string(usualTime / zv::kMicrosecond));
}

TEST(PowerTrimDispatch, ZvsimReportsTheSlicesPoweredDown) {
  std::string pattern = (fs::temp_directory_path() / "powertrim-zvsim-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path report = fs::path(pattern) / "report.json";
  const std::string board = fs::path(zv::BoardConfig::DefaultPath()).parent_path() / "Variants/Q17-M2Pcie-Equip.json";
  FILE *out = fopen("/dev/null", "w");
  const int code = zv::sim::Main({"boot", "--board", board, "--until", "ready-to-boot", "--report", report.string(),
                                  "IoInitFinishProbe", "PowerTrimConfig"},
                                 out, out);
  fclose(out);
  ASSERT_EQ(code, 0);
  std::ifstream in(report);
  nlohmann::json json = nlohmann::json::parse(in);
  fs::remove_all(pattern);

  Slices reported;
  for (const nlohmann::json &d : json["sections"]["power"]["slicesPoweredDown"]) {
    reported.push_back({d["macro"].get<unsigned>(), d["slice"].get<unsigned>()});
    EXPECT_FALSE(d["done"].is_null());
    EXPECT_LT(d["asked"].get<VirtualTime>(), d["done"].get<VirtualTime>());
  }
  EXPECT_EQ(reported, kFixed);
  EXPECT_TRUE(json["serial"].empty()) << json["serial"].dump();
}

}  // namespace
