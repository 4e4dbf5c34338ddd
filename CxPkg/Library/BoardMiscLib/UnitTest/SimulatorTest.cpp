// The optical-drive wait and the PLL change as a person sees them in the
// simulator: zvsim boots the default board and its variants with the probe
// driver, and the report's sata and cpuClock sections tell what happened,
// with the wait's time against its bounds (90 ms plus 20 s per linked port)
// and the change's time.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <Board/Clock.h>

#include "Sim.h"

namespace {

namespace fs = std::filesystem;
using zv::kMillisecond;
using zv::kSecond;

struct SimCase {
  const char *name;
  const char *board;  // under HostPkg/Board; empty: the default
  std::vector<bool> switchedOff;
  std::vector<const char *> signatures;  // "" none
  unsigned linkedPorts;
  double activeMs;
  bool ddrMode, locked;
  std::vector<const char *> serial;
};
void PrintTo(const SimCase &c, std::ostream *os) { *os << c.name; }

class Boots : public ::testing::TestWithParam<SimCase> {};

TEST_P(Boots, SataAndCpuClockSections) {
  const SimCase &c = GetParam();
  std::string dir = (fs::temp_directory_path() / "boardmisc-zvsim-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const fs::path report = fs::path(dir) / "report.json";
  std::vector<std::string> args = {"boot", "--report", report.string(), "--until", "connect"};
  if (*c.board) {
    args.push_back("--board");
    args.push_back(std::string(ZV_SOURCE_DIR) + "/HostPkg/Board/" + c.board);
  }
  args.push_back("BoardMiscProbe");
  FILE *out = fopen("/dev/null", "w");
  const int code = zv::sim::Main(args, out, out);
  fclose(out);
  ASSERT_EQ(code, 0);
  std::ifstream in(report);
  const nlohmann::json json = nlohmann::json::parse(in);
  fs::remove_all(dir);

  const nlohmann::json &sata = json["sections"]["sata"];
  for (unsigned p = 0; p < 2; p++) {
    EXPECT_EQ(sata["ports"][p]["switchedOff"], c.switchedOff[p]) << p;
    if (*c.signatures[p]) {
      EXPECT_EQ(sata["ports"][p]["signatureValue"], c.signatures[p]) << p;
    } else {
      EXPECT_TRUE(sata["ports"][p]["signatureValue"].is_null()) << p;
    }
  }
  const double active = sata["activeTime"].get<double>();
  EXPECT_NEAR(active / kMillisecond, c.activeMs, 0.5);
  EXPECT_LE(active, 90 * kMillisecond + c.linkedPorts * 20 * kSecond + kMillisecond);

  const nlohmann::json &clock = json["sections"]["cpuClock"];
  EXPECT_EQ(clock["clockBeforeHz"], 266666666);
  EXPECT_EQ(clock["clockAfterHz"], 800000000);
  EXPECT_EQ(clock["pllWordAfter"], "0x7E280802");
  EXPECT_EQ(clock["locked"], c.locked);
  EXPECT_TRUE(clock["changedWhileOnPll"].empty());
  bool ddrWritten = false;
  for (const auto &w : clock["writes"]) ddrWritten |= w["register"] == "DDR mode";
  EXPECT_EQ(ddrWritten, c.ddrMode);
  // The handshakes' own time (sync 20 us, switches 5 us, lock 50 us and the
  // accesses); a lock that never comes ends the change at its 100 ms bound.
  const double change = clock["changeTime"].get<double>();
  if (c.locked) {
    EXPECT_LT(change, 0.2 * kMillisecond);
  } else {
    EXPECT_GE(change / kMillisecond, 100.0);
    EXPECT_LT(change / kMillisecond, 103.0);
  }

  std::string serial;
  for (const auto &line : json["serial"]) serial += line["text"].get<std::string>() + "\n";
  for (const char *text : c.serial) {
    EXPECT_NE(serial.find(text), std::string::npos) << text << "\n" << serial;
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, Boots, ::testing::Values(
  // An optical drive on port 0 (signature 400 ms after its 12 ms link), a
  // disk on port 1 switched off once its signature (ATA) is seen.
  SimCase{"DefaultBoard", "", {false, true}, {"0xEB140101", "0x101"}, 2, 412.0, false, true,
          {"BoardMiscProbe: port 4 configuration 10"}},
  SimCase{"M2PcieEquipMode", "Variants/Q17-M2Pcie-Equip.json", {false, true}, {"0xEB140101", "0x101"}, 2, 412.0,
          true, true, {"BoardMiscProbe: port 0 configuration 10", "BoardMiscProbe: port 1 configuration 10", "DdrMode."}},
  SimCase{"SataFaults", "Variants/Q17-M2Empty-SataFaults.json", {true, true}, {"", ""}, 1, 20090.0, false, true,
          {"Read Ssts Timer out Port1 ", "Read Sig Timer out "}},
  SimCase{"PllLockFault", "Variants/Q17-PllLockFault.json", {false, true}, {"0xEB140101", "0x101"}, 2, 412.0, false,
          false, {"setBrennaFreq: no PLL lock within 100000 us, the PLL change stops"}}),
  [](const auto &info) { return std::string(info.param.name); });

}  // namespace
