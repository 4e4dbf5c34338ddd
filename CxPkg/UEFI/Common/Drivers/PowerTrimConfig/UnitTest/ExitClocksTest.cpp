// PowerTrimConfig's ExitBootServices work on the board models, through a
// boot of the real image to the operating system's exit: the PLL change
// first, then every write in the order the clock-gating table and the
// three accelerator steps give; each accelerator fault (another ID, a BAR
// of 0, no function) skipped but for its gating write; nothing printed.
// Boot services are gone in the handler: any call would fail the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <Board/Board.h>
#include <Core/Platform.h>
#include <Core/Scenario.h>

namespace {

constexpr uint64_t kSecConfig = 0xD7600000, kPkaeConfig = 0xD7900000, kZipConfig = 0xD7500000;
constexpr uint64_t kSecBar = 0x84000000000ULL, kPkaeBar = 0x84000400000ULL, kZipBar = 0x84000800000ULL;

struct Access {
  bool write;
  uint64_t address;
  uint64_t value;
  bool operator==(const Access &) const = default;
};
void PrintTo(const Access &a, std::ostream *os) {
  *os << (a.write ? "write " : "read ") << std::hex << a.address << " = " << a.value;
}

using Accesses = std::vector<Access>;

// The clock-gating writes before the accelerators, in table order.
const Accesses kUnusedModules = {
    {true, 0x94010624, 1},  {true, 0xC006240C, 3},  {true, 0x9400030C, 1},  {true, 0x94000314, 3},
    {true, 0x9400032C, 1},  {true, 0x9400053C, 1},  {true, 0x14007030C, 1}, {true, 0x20107030C, 1},
    {true, 0x201070444, 1}, {true, 0x20107044C, 3}, {true, 0x20107049C, 3}, {true, 0x2010704A4, 1},
};

// One accelerator step that finds its function: the ID, the BAR, decoding
// on (the command register read 0: the bus driver never enabled it), the
// two hiding writes (read back by the SEC step), the command register put
// back, the sub-controller's gating word.
Accesses Hiding(uint64_t config, uint32_t id, uint64_t bar, bool readBack, uint64_t gate, uint32_t gateValue) {
  Accesses a = {{false, config, id},
                {false, config + 0x1C, bar >> 32},
                {false, config + 0x18, (bar & 0xFFFFFFFF) | 4},
                {false, config + 4, 0},
                {true, config + 4, 3},
                {true, bar + 0x1000D8, 0xFFFF}};
  if (readBack) a.push_back({false, bar + 0x1000D8, 0xFFFF});
  a.push_back({true, bar + 0x1000C4, 0xFFFF});
  if (readBack) a.push_back({false, bar + 0x1000C4, 0xFFFFFFFF});  // hidden by then
  a.push_back({true, config + 4, 0});
  a.push_back({true, gate, gateValue});
  return a;
}

Accesses Expected(const Accesses &sec, const Accesses &pkae, const Accesses &zip) {
  Accesses all = kUnusedModules;
  for (const Accesses *part : {&sec, &pkae, &zip}) all.insert(all.end(), part->begin(), part->end());
  all.push_back({true, 0x20107041C, 0x10001});
  return all;
}

const Accesses kSecHidden = Hiding(kSecConfig, 0x0C105A56, kSecBar, true, 0x140070394, 0x10005);
const Accesses kPkaeHidden = Hiding(kPkaeConfig, 0x0C115A56, kPkaeBar, false, 0x201070414, 0x10002);
const Accesses kZipHidden = Hiding(kZipConfig, 0x0C125A56, kZipBar, false, 0x140070314, 0x10003);

struct ExitRun {
  explicit ExitRun(zv::BoardConfig config) : scenario(std::move(config)) { scenario.Drivers({"PowerTrimConfig"}); }

  // The handler's accesses after the PLL change: from its first gating
  // write on, every access to the gating words, the accelerators'
  // configuration space and windows.
  Accesses AfterPllChange(zv::VirtualTime *pllDone, zv::VirtualTime *end) {
    const auto &trace = scenario.Trace();
    auto first = std::find_if(trace.begin(), trace.end(),
                              [](const zv::BusAccess &a) { return a.isWrite && a.address == 0x94010624; });
    Accesses out;
    if (first == trace.end()) return out;
    *pllDone = 0;
    for (auto it = trace.begin(); it != first; ++it) {
      if (it->isWrite && it->address == 0x90340000) *pllDone = it->time;
    }
    for (auto it = first; it != trace.end(); ++it) {
      const bool config = it->address >= 0xD7500000 && it->address < 0xD7A00000;
      const bool window = it->address >= kSecBar && it->address < kZipBar + 0x400000;
      if (config || window || it->isWrite) {
        out.push_back({it->isWrite, it->address, it->value});
        *end = it->time;
      }
    }
    return out;
  }

  zv::test::Scenario scenario;
};

zv::BoardConfig WithSec(const std::function<void(nlohmann::json &functions)> &change) {
  zv::BoardConfig config = zv::BoardConfig::Default();
  change(config.Json()["pci"]["functions"]);
  return config;
}

nlohmann::json &Function(nlohmann::json &functions, const std::string &name) {
  for (auto &f : functions) {
    if (f["name"] == name) return f;
  }
  throw std::runtime_error("no function " + name);
}

TEST(PowerTrimExit, PllChangeThenGatingAndAcceleratorsInOrder) {
  ExitRun run(zv::BoardConfig::Default());
  ASSERT_TRUE(run.scenario.Boot()) << run.scenario.Failure();
  EXPECT_EQ(run.scenario.Image("PowerTrimConfig")->status, EFI_SUCCESS);

  const zv::CpuDiePll &pll = *run.scenario.GetBoard().Soc().cpuClock;
  EXPECT_EQ(pll.PllWord() & ~(1u << 25), 0x7C240D02u & ~(1u << 25));
  EXPECT_EQ(pll.ClockAfterHz(), 2600000000u);

  zv::VirtualTime pllDone = 0, end = 0;
  const Accesses accesses = run.AfterPllChange(&pllDone, &end);
  EXPECT_EQ(accesses, Expected(kSecHidden, kPkaeHidden, kZipHidden));
  EXPECT_GT(pllDone, 0u) << "the PLL word is written before the first gating write";

  zv::PowerControl &power = *run.scenario.GetBoard().Soc().power;
  std::vector<std::string> hidden;
  for (const auto &h : power.HiddenFunctions()) hidden.push_back(h.function);
  EXPECT_EQ(hidden, (std::vector<std::string>{"SEC", "PKAE", "ZIP"}));
  EXPECT_EQ(power.GateWrites().size(), 16u);
  // Hidden functions read all-ones.
  EXPECT_EQ(run.scenario.GetBoard().GetBus().Read(kSecConfig, 4), 0xFFFFFFFFu);
  EXPECT_EQ(run.scenario.GetBoard().GetBus().Read(kZipConfig, 4), 0xFFFFFFFFu);

  // Nothing reaches the UART, not even the PLL change's own messages.
  EXPECT_TRUE(run.scenario.Serial().Text().empty()) << run.scenario.Serial().Text();
  ::testing::Test::RecordProperty("exitHandlerTime100ns", std::to_string(end - pll.Writes().front().time));
}

TEST(PowerTrimExit, AnAcceleratorThatDoesNotAnswerKeepsOnlyItsGatingWrite) {
  struct Case {
    const char *name;
    std::function<void(nlohmann::json &)> change;
    Accesses sec;
  };
  auto idOnly = [](uint32_t id) { return Accesses{{false, kSecConfig, id}, {true, 0x140070394, 0x10005}}; };
  const Case cases[] = {
      {"another ID", [](nlohmann::json &f) { Function(f, "SEC")["deviceId"] = "0x0C1F"; }, idOnly(0x0C1F5A56)},
      {"no function", [](nlohmann::json &f) { f.erase(std::find_if(f.begin(), f.end(), [](auto &x) { return x["name"] == "SEC"; })); },
       idOnly(0xFFFFFFFF)},
      // A BAR of 0: read, nothing written to the command register or a window.
      {"BAR 0", [](nlohmann::json &f) { Function(f, "SEC")["bars"][0].erase("address"); },
       {{false, kSecConfig, 0x0C105A56}, {false, kSecConfig + 0x1C, 0}, {false, kSecConfig + 0x18, 4},
        {true, 0x140070394, 0x10005}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ExitRun run(WithSec(c.change));
    ASSERT_TRUE(run.scenario.Boot()) << run.scenario.Failure();
    zv::VirtualTime pllDone = 0, end = 0;
    EXPECT_EQ(run.AfterPllChange(&pllDone, &end), Expected(c.sec, kPkaeHidden, kZipHidden));
    std::vector<std::string> hidden;
    for (const auto &h : run.scenario.GetBoard().Soc().power->HiddenFunctions()) hidden.push_back(h.function);
    EXPECT_EQ(hidden, (std::vector<std::string>{"PKAE", "ZIP"}));
  }
}

}  // namespace
