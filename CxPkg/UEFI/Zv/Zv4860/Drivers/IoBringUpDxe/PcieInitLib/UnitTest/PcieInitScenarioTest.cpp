// The PCIe initialisation as the platform runs it: a test driver leaves the
// cores reset and the 16G macros up, then runs PcieInitEntry; the board's
// root ports and their partners train links. Boards: the default (no M.2
// device), an M.2 PCIe device with and without the equipment-mode strap,
// partners narrower, slower, absent and never training, a SerDes lane that
// never finishes its re-initialisation, the initialisation switched off,
// and both receive set-ups of the I/O die's word.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <Core/Scenario.h>
#include <StandIns/Pcd/PcdStandIn.h>
#include <nlohmann/json.hpp>

#include "Sim.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kApb = 0x148200000ULL;
constexpr uint64_t kRxCom = 0x148204000ULL;
constexpr uint64_t kPortValid = kApb + 0x20048;
constexpr uint64_t CoreGlobal(unsigned core) { return 0x148280000ULL + core * 0x80000ULL; }
constexpr uint64_t SerdesCtrl(unsigned macro) { return 0x200200000ULL + macro * 0x10000ULL; }
using zv::VirtualTime;
constexpr VirtualTime kMs = zv::kMillisecond;

struct PcieRun {
  std::unique_ptr<zv::test::Scenario> s;
  VirtualTime start = 0;  // PcieInitEntry's start and end, from the probe's lines
  VirtualTime end = 0;
};

PcieRun Boot(zv::BoardConfig config) {
  PcieRun run;
  run.s = std::make_unique<zv::test::Scenario>(std::move(config));
  run.s->Drivers({"PcieInitProbe"}).StopAfter(zv::Stage::Dispatch);
  EXPECT_TRUE(run.s->Boot()) << run.s->Failure();
  for (const zv::SerialLine &line : run.s->Serial().Lines()) {
    if (line.text.rfind("PcieInitProbe: cores", 0) == 0) {
      run.start = line.time;
      EXPECT_EQ(line.text, "PcieInitProbe: cores 0 macros 0");
    } else if (line.text == "PcieInitProbe: done") {
      run.end = line.time;
    }
  }
  EXPECT_LT(run.start, run.end) << run.s->Serial().Text();
  return run;
}

zv::BoardConfig Board(const nlohmann::json &patch = nlohmann::json::object()) {
  zv::BoardConfig config = zv::BoardConfig::Default();
  config.Json().merge_patch(patch);
  return config;
}

// The order in which ports were marked valid.
std::vector<unsigned> ValidOrder(zv::test::Scenario &s) {
  std::vector<unsigned> order;
  uint32_t before = 0;
  for (const zv::BusAccess &a : s.Trace()) {
    if (a.isWrite && a.address == kPortValid) {
      for (unsigned p = 0; p < 20; p++) {
        if ((a.value & ~before) & (1u << p)) order.push_back(p);
      }
      before = static_cast<uint32_t>(a.value);
    }
  }
  return order;
}

struct Expected {
  unsigned port;
  bool up;
  unsigned ltssm, width, speed;
};

void ExpectLinks(zv::test::Scenario &s, const std::vector<Expected> &links) {
  // Long enough for every partner to have trained.
  s.GetBoard().GetClock().Advance(100 * kMs);
  for (const Expected &e : links) {
    SCOPED_TRACE("port " + std::to_string(e.port));
    const zv::PcieLinkState link = s.GetBoard().Soc().pcieBlocks.Link(e.port);
    EXPECT_EQ(link.up, e.up) << link.blocker;
    EXPECT_EQ(link.ltssm, e.ltssm);
    // The power driver's view: bits 29:24 of port register 0x3060.
    const uint64_t port = CoreGlobal(e.port >> 3) + 0x4000 + (e.port & 7) * 0x8000ULL;
    EXPECT_EQ((s.GetBoard().Soc().pcieBlocks.Word(port + 0x3060) >> 24) & 0x3F, e.ltssm);
    const uint32_t status = s.GetBoard().Soc().pcieBlocks.Word(port + 0x1050) >> 16;
    EXPECT_EQ(status & 0xF, e.up ? e.speed : 0);
    EXPECT_EQ((status >> 4) & 0x3F, e.up ? e.width : 0);
    EXPECT_EQ((status >> 13) & 1, e.up ? 1u : 0u);
  }
}

TEST(PcieInit, DefaultBoardBringsUpItsPortsAndTheirLinks) {
  PcieRun run = Boot(Board());
  zv::test::Scenario &s = *run.s;
  EXPECT_EQ(ValidOrder(s), (std::vector<unsigned>{4, 6, 8, 18}));
  EXPECT_FALSE(s.Serial().Contains("Init Failed"));

  // Lane re-initialisation only on the lanes of macros 7 to 10 that ports
  // 8 (x16: macro 8 lanes 0-7, macros 7 and 10 lanes 0-3) and 18 (one lane
  // of macro 9) use, each lane once.
  std::map<unsigned, uint32_t> pulsed;
  for (unsigned macro = 5; macro <= 10; macro++) {
    const zv::SerdesMacro::State &m = s.GetBoard().Soc().serdes.Z16(macro).Status();
    for (unsigned lane = 0; lane < 8; lane++) {
      if (m.laneResetPulses[lane] != 0) {
        EXPECT_EQ(m.laneResetPulses[lane], 1u) << "macro " << macro << " lane " << lane;
        pulsed[macro] |= 1u << lane;
      }
    }
  }
  EXPECT_EQ(pulsed, (std::map<unsigned, uint32_t>{{7, 0xF}, {8, 0xFF}, {9, 0x1}, {10, 0xF}}));
  EXPECT_FALSE(s.Serial().Contains("timeout"));

  // The iATU windows 0, 2 and 3 of chip 0: size, base, target and control.
  struct Window {
    unsigned w;
    uint64_t size, base, target;
    uint32_t ctrl;
  };
  for (const Window &w : {Window{0, 0x3000000000, 0x80000000000, 0x80000000000, 1},
                          Window{1, 0, 0, 0, 0},
                          Window{2, 0xFFF0000, 0xE0000000, 0xE0000000, 1},
                          Window{3, 0x10000, 0xEFFF0000, 0, 5}}) {
    SCOPED_TRACE("window " + std::to_string(w.w));
    const uint64_t at = kApb + w.w * 32;
    zv::PcieBlocks &b = s.GetBoard().Soc().pcieBlocks;
    EXPECT_EQ(b.Word(at + 0x00), w.ctrl);
    EXPECT_EQ(b.Word(at + 0x08), uint32_t(w.size >> 32));
    EXPECT_EQ(b.Word(at + 0x0C), uint32_t(w.size));
    EXPECT_EQ(b.Word(at + 0x10), uint32_t(w.base));
    EXPECT_EQ(b.Word(at + 0x14), uint32_t(w.base >> 32));
    EXPECT_EQ(b.Word(at + 0x18), uint32_t(w.target));
    EXPECT_EQ(b.Word(at + 0x1C), uint32_t(w.target >> 32));
  }

  // The result PCD: set once, FALSE, after the last window.
  const auto &sets = zv::Pcd(s.GetPlatform()).SetLog();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].name, "PcdPcieInitResultFlag");
  EXPECT_EQ(sets[0].after, 0u);
  VirtualTime lastWindow = 0;
  for (const zv::BusAccess &a : s.Trace()) {
    if (a.isWrite && a.address >= kApb && a.address < kApb + 6 * 32) lastWindow = a.time;
  }
  EXPECT_GT(sets[0].time, lastWindow);
  EXPECT_LT(sets[0].time, run.end + 1);

  // ECAM told once, for chip 0: base and bus base.
  size_t ecamWrites = 0;
  for (const zv::BusAccess &a : s.Trace()) {
    ecamWrites += a.isWrite && a.address == kApb + 0x1268;
  }
  EXPECT_EQ(ecamWrites, 1u);
  EXPECT_EQ(s.GetBoard().Soc().pcieBlocks.Word(kApb + 0x1268), 0xD0000000u);
  // The I/O die's word is 0: the receive set-up of bit 21.
  EXPECT_EQ(s.GetBoard().Soc().pcieBlocks.Word(kRxCom + 0x1100), 1u << 21);

  ExpectLinks(s, {{4, true, 0x10, 1, 2},     // USB x1 at 5 GT/s on an x2 lane layout, Max Link Width 1
                  {6, true, 0x10, 4, 3},     // Ethernet x4
                  {8, true, 0x10, 16, 3},    // GPU x16 at 8 GT/s
                  {18, true, 0x10, 1, 2},    // Wi-Fi x1
                  {2, false, 0x00, 0, 0}});  // not on the list without an M.2 PCIe device

  // Costs: register accesses per port and the virtual time of the whole
  // initialisation, which the lane re-initialisations dominate.
  size_t accesses = 0;
  for (const zv::BusAccess &a : s.Trace()) {
    accesses += a.time >= run.start && a.time <= run.end;
  }
  RecordProperty("pcieInitMicroseconds", std::to_string((run.end - run.start) / zv::kMicrosecond));
  RecordProperty("pcieInitAccesses", std::to_string(accesses));
  // Per port: the accesses up to its port-valid write since the previous
  // one's (the first from the start, so it carries the base table).
  VirtualTime from = run.start;
  unsigned port = 0;
  size_t count = 0;
  for (const zv::BusAccess &a : s.Trace()) {
    if (a.time < from || a.time > run.end) continue;
    count++;
    if (a.isWrite && a.address == kPortValid) {
      while (port < 20 && !(a.value & (1u << port))) port++;
      RecordProperty("port" + std::to_string(port) + "Accesses", std::to_string(count));
      EXPECT_LT(count, port == 8 || port == 18 ? 400000u : 3000u) << port;
      count = 0;
      port++;
    }
  }
  EXPECT_GT(run.end - run.start, 17 * 5 * kMs);  // 17 lanes, 5 ms of calibration each
  EXPECT_LT(run.end - run.start, 400 * kMs);
}

struct Variant {
  const char *name;
  nlohmann::json patch;
  std::vector<unsigned> ports;
  std::vector<Expected> links;
};
void PrintTo(const Variant &v, std::ostream *os) { *os << v.name; }

class PcieInitVariants : public ::testing::TestWithParam<Variant> {};

TEST_P(PcieInitVariants, PortsAndLinks) {
  const Variant &v = GetParam();
  PcieRun run = Boot(Board(v.patch));
  EXPECT_EQ(ValidOrder(*run.s), v.ports);
  ExpectLinks(*run.s, v.links);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, PcieInitVariants,
    ::testing::Values(
        Variant{"M2Pcie",
                {{"devices", {{"boardStatus", {{"m2", "pcie"}, {"equipMode", 0}}}}}},
                {2, 3, 4, 6, 8, 18},
                {{2, true, 0x10, 2, 3}, {3, false, 0x01, 0, 0}, {0, false, 0x00, 0, 0}}},
        Variant{"M2PcieEquipMode",
                {{"devices", {{"boardStatus", {{"m2", "pcie"}, {"equipMode", 1}}}}}},
                {0, 1, 2, 3, 4, 6, 8, 18},
                {{0, false, 0x01, 0, 0}, {1, false, 0x01, 0, 0}, {2, true, 0x10, 2, 3}}},
        Variant{"NarrowSlowAbsentNeverTraining",
                {{"devices",
                  {{"pcie",
                    {{"partners",
                      {{"6", {{"lanes", 2}}},
                       {"8", {{"maxSpeed", 1}}},
                       {"4", nullptr},
                       {"18", {{"trainUs", "never"}}}}}}}}}},
                {4, 6, 8, 18},
                {{6, true, 0x10, 2, 3}, {8, true, 0x10, 16, 1}, {4, false, 0x01, 0, 0}, {18, false, 0x02, 0, 0}}},
        Variant{"LaneReinitTimesOut",
                {{"devices", {{"serdes", {{"macros", {{"9", {{"faults", {"lane-status-never"}}}}}}}}}}},
                {4, 6, 8, 18},
                {{18, false, 0x00, 0, 0}, {8, true, 0x10, 16, 3}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PcieInit, LaneReinitTimeoutIsReportedAndTheFlowGoesOn) {
  PcieRun run = Boot(Board({{"devices", {{"serdes", {{"macros", {{"9", {{"faults", {"lane-status-never"}}}}}}}}}}}));
  EXPECT_TRUE(run.s->Serial().Contains("ds firmware reset timeout!"));
  EXPECT_FALSE(run.s->Serial().Contains("Init Failed"));
  EXPECT_EQ(zv::Pcd(run.s->GetPlatform()).SetLog().size(), 1u);
  EXPECT_EQ(run.s->GetBoard().Soc().pcieBlocks.Link(18).blocker, "SerDes macro 9 lanes not ready");
}

TEST(PcieInit, SwitchedOffTouchesNothing) {
  PcieRun run = Boot(Board({{"variantWords", {{"SRAM_MBX_PCIE_INIT_EN", {{"value", "0x0"}}}}}}));
  size_t accesses = 0;
  for (const zv::BusAccess &a : run.s->Trace()) {
    accesses += a.time > run.start && a.time < run.end && a.address != 0x200A0FE8086ULL &&
                !(a.address >= 0x94080000ULL && a.address < 0x94081000ULL);  // the switch and the UART
  }
  EXPECT_EQ(accesses, 0u);
  EXPECT_TRUE(zv::Pcd(run.s->GetPlatform()).SetLog().empty());
  EXPECT_TRUE(ValidOrder(*run.s).empty());
}

TEST(PcieInit, IoDieWordChoosesTheReceiveSetUp) {
  PcieRun run = Boot(Board({{"devices", {{"pcie", {{"ioDieWordE00", "0x80000000"}}}}}}));
  zv::PcieBlocks &b = run.s->GetBoard().Soc().pcieBlocks;
  EXPECT_EQ(b.Word(kRxCom + 0x1100), (1u << 8) | (1u << 9));
  EXPECT_EQ(b.Word(kRxCom + 0x1110), 0u);
  // Disabling a port drops its link.
  ExpectLinks(*run.s, {{8, true, 0x10, 16, 3}});
  b.SetWord(CoreGlobal(1) + 0x04, 0);
  EXPECT_FALSE(b.LinkUp(8));
  EXPECT_EQ(b.Link(8).drops, 1u);
  EXPECT_EQ(b.Link(8).blocker, "not enabled");
}

TEST(PcieInit, ZvsimReportsTheLinks) {
  std::string pattern = (fs::temp_directory_path() / "pcie-zvsim-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path report = fs::path(pattern) / "report.json";
  FILE *out = fopen("/dev/null", "w");
  const int code =
      zv::sim::Main({"boot", "--until", "ready-to-boot", "--report", report.string(), "PcieInitProbe"}, out, out);
  fclose(out);
  ASSERT_EQ(code, 0);
  std::ifstream in(report);
  nlohmann::json json = nlohmann::json::parse(in);
  fs::remove_all(pattern);

  std::map<unsigned, nlohmann::json> ports;
  for (const nlohmann::json &p : json["sections"]["pcieLinks"]["ports"]) {
    ports[p["port"].get<unsigned>()] = p;
  }
  ASSERT_EQ(ports.size(), 5u) << json["sections"]["pcieLinks"].dump(1);  // 2 has a partner, not enabled
  EXPECT_EQ(ports[8]["config"], 6);
  EXPECT_EQ(ports[8]["partner"]["name"], "VQ7300 GPU");
  EXPECT_EQ(ports[6]["config"], 8);
  EXPECT_EQ(ports[4]["config"], 10);
  EXPECT_EQ(ports[2]["state"], "not enabled");
  for (unsigned port : {4u, 6u, 8u, 18u}) {
    ASSERT_EQ(ports[port]["state"], "up") << port;
    EXPECT_EQ(ports[port]["trainTime"], ports[port]["partner"]["trainTime"]) << port;
    RecordProperty("port" + std::to_string(port) + "TrainMicroseconds",
                   std::to_string(ports[port]["trainTime"].get<uint64_t>() / zv::kMicrosecond));
  }
  EXPECT_EQ(ports[8]["width"], 16);
  EXPECT_EQ(ports[8]["speed"], 3);
}

}  // namespace
