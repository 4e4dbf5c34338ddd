// The CPU-die PLL change on the clock model: the register order and the
// handshakes with DDR mode set and clear, the clock it leaves, and each
// handshake that never answers ending in its message, with no later step.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "BoardStatusFixture.h"

#include <Library/BoardMiscLib.h>
#include <Library/IoLib.h>

namespace {

using Writes = std::vector<std::pair<std::string, uint32_t>>;

const std::pair<std::string, uint32_t> kSyncCpu{"PLL sync request (CPU die)", 1};
const std::pair<std::string, uint32_t> kSyncIo{"PLL sync request (I/O die)", 1};
const std::pair<std::string, uint32_t> kAway{"clock switch request", 2};
const std::pair<std::string, uint32_t> kBack{"clock switch request", 4};
std::pair<std::string, uint32_t> Pll(uint32_t word) { return {"CPU-die PLL", word}; }
std::pair<std::string, uint32_t> Ddr(uint32_t word) { return {"DDR mode", word}; }

struct ChangeCase {
  const char *name;
  bool ddrMode;
  const char *fault;  // "" none
  uint32_t word;
  Writes writes;
  const char *message;  // the last one printed
  uint64_t clockAfterHz;
  bool flagged;
};
void PrintTo(const ChangeCase &c, std::ostream *os) { *os << c.name; }

class PllChange : public BoardStatusPlatform, public ::testing::WithParamInterface<ChangeCase> {};

// The earlier stage leaves 0x7E4C0802 (266 MHz); its update bit cleared is
// 0x7C4C0802.
TEST_P(PllChange, RegisterOrderAndHandshakes) {
  const ChangeCase &c = GetParam();
  nlohmann::json clock = {{"ddrMode", c.ddrMode}, {"faults", nlohmann::json::array()}};
  if (*c.fault) clock["faults"].push_back(c.fault);
  Boot({{"cpuClock", clock}});
  const zv::VirtualTime start = Now();
  setBrennaFreq(c.word);
  const zv::CpuDiePll &pll = *board->Soc().cpuClock;

  Writes writes;
  for (const auto &w : pll.Writes()) writes.push_back({w.name, w.value});
  EXPECT_EQ(writes, c.writes);
  EXPECT_TRUE(Logged("Enter setBrennaFreq\n"));
  // DDR mode is looked at once the dies are in sync.
  EXPECT_EQ(Logged("DdrMode.\n"), std::find(c.writes.begin(), c.writes.end(), Ddr(0)) != c.writes.end());
  EXPECT_NE(Log().find(Printed(c.message)), std::string::npos) << Log();
  EXPECT_EQ(pll.ClockAfterHz(), c.clockAfterHz);
  EXPECT_EQ(pll.Flagged().empty(), !c.flagged);
  // A fault ends the change after the bound (100 ms of polling, and the
  // polls' own register reads); else it takes the handshakes' own time
  // (well under a millisecond).
  const double ms = double(Now() - start) / zv::kMillisecond;
  if (*c.fault) {
    EXPECT_GE(ms, 100.0);
    EXPECT_LT(ms, 103.0);
    EXPECT_FALSE(Logged("After IoInit set Brenna to 1Ghz end.\n"));
  } else {
    EXPECT_LT(ms, 1.0);
  }
}

const Writes kChange = {kSyncCpu, kSyncIo, kAway, Pll(0x7C4C0802), Pll(0x7E280802), Pll(0x7E280802), kBack};
const char *const kDone = "After IoInit set Brenna to 1Ghz end.\n";

INSTANTIATE_TEST_SUITE_P(Changes, PllChange, ::testing::Values(
  ChangeCase{"IoInitWord", false, "", 0x7E280802, kChange, kDone, 800000000, false},
  ChangeCase{"IoInitWordDdrMode", true, "", 0x7E280802,
             {kSyncCpu, kSyncIo, Ddr(0), kAway, Pll(0x7C4C0802), Pll(0x7E280802), Pll(0x7E280802), kBack, Ddr(3)},
             kDone, 800000000, false},
  // Bit 25 clear in the word itself: set by the last write.
  ChangeCase{"PowerTrimWord", false, "", 0x7C240D02,
             {kSyncCpu, kSyncIo, kAway, Pll(0x7C4C0802), Pll(0x7C240D02), Pll(0x7E240D02), kBack}, kDone,
             2600000000, false},
  ChangeCase{"SyncNeverAnswers", true, "sync", 0x7E280802, {kSyncCpu, kSyncIo},
             "setBrennaFreq: no PLL sync within 100000 us, the PLL change stops\n", 266666666, false},
  ChangeCase{"SwitchAwayNeverAnswers", false, "switch-away", 0x7E280802, {kSyncCpu, kSyncIo, kAway},
             "setBrennaFreq: no clock switch-away within 100000 us, the PLL change stops\n", 266666666, false},
  ChangeCase{"LockNeverComes", true, "lock", 0x7E280802,
             {kSyncCpu, kSyncIo, Ddr(0), kAway, Pll(0x7C4C0802), Pll(0x7E280802), Pll(0x7E280802)},
             "setBrennaFreq: no PLL lock within 100000 us, the PLL change stops\n", 800000000, false},
  ChangeCase{"SwitchBackNeverAnswers", true, "switch-back", 0x7E280802,
             {kSyncCpu, kSyncIo, Ddr(0), kAway, Pll(0x7C4C0802), Pll(0x7E280802), Pll(0x7E280802), kBack},
             "setBrennaFreq: no clock switch-back within 100000 us, the PLL change stops\n", 800000000, false}),
  [](const auto &info) { return std::string(info.param.name); });

// The power-trim change after the I/O-init one in the same boot finds the
// dies in sync and does not ask again; a PLL word written while the CPUs run
// on the PLL is flagged by the model.
TEST_F(PllChange, SecondChangeFindsTheDiesInSync) {
  Boot();
  setBrennaFreq(PLL_WORD_IO_INIT);
  const size_t before = board->Soc().cpuClock->Writes().size();
  setBrennaFreq(PLL_WORD_POWER_TRIM);
  const auto &writes = board->Soc().cpuClock->Writes();
  ASSERT_GT(writes.size(), before);
  EXPECT_EQ(writes[before].name, "clock switch request");
  EXPECT_EQ(board->Soc().cpuClock->ClockAfterHz(), 2600000000u);
  EXPECT_TRUE(board->Soc().cpuClock->Flagged().empty());

  MmioWrite32(CPU_DIE_PLL0_CTRL, PLL_WORD_IO_INIT);
  ASSERT_EQ(board->Soc().cpuClock->Flagged().size(), 1u);
  EXPECT_EQ(board->Soc().cpuClock->Flagged()[0].value, PLL_WORD_IO_INIT);
}

}  // namespace
