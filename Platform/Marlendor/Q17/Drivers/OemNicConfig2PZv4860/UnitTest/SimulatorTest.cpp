// The MAC records as a person replays them with zvsim: the EEPROM kept in a
// file across runs (--eeprom), the probe's calls from a variable store, and
// the report's i2c section.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <Core/Variables.h>
#include <nlohmann/json.hpp>

#include "NicProbe.h"
#include "Sim.h"

namespace {

namespace fs = std::filesystem;
using namespace nicprobe;

// Runs the simulator in-process on a board with an empty EEPROM and checks what it leaves on disk.
// Each Run passes the same three paths in dir_, so a second Run in one test starts from the EEPROM
// file the first left, while Report reads the JSON of the latest run. Files a test wants the
// simulator to find must be in dir_ before Run.
class NicPortSetupSimulator : public ::testing::Test {
 protected:
  NicPortSetupSimulator() {
    std::string pattern = (fs::temp_directory_path() / "nic-zvsim-XXXXXX").string();
    // mkdtemp fills in the X's inside pattern itself, so pattern holds the real directory name
    // only after this call.
    EXPECT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  ~NicPortSetupSimulator() override { fs::remove_all(dir_); }

  int Run(const std::vector<std::string> &extra) {
    // The board whose EEPROM left the factory erased.
    std::vector<std::string> args = {"boot",  "--board", ZV_SOURCE_DIR "/HostPkg/Board/Variants/Q17-EepromEmpty.json",
                                     "--vars", (dir_ / "vars.json").string(), "--eeprom",
                                     (dir_ / "eeprom.bin").string(), "--report", (dir_ / "report.json").string(),
                                     "--until", "ready-to-boot"};
    args.insert(args.end(), extra.begin(), extra.end());
    // The two names close the argument list, so whatever a test passes in extra lands before them.
    args.insert(args.end(), {"NicPortSetup", "NicMacProbe"});
    FILE *out = fopen("/dev/null", "w");
    const int code = zv::sim::Main(args, out, out);
    fclose(out);
    return code;
  }

  nlohmann::json Report() {
    std::ifstream in(dir_ / "report.json");
    return nlohmann::json::parse(in);
  }

  fs::path dir_;
};

TEST_F(NicPortSetupSimulator, EepromFileKeepsTheGeneratedRecords) {
  {
    zv::VariableStore store;
    // One get for each port, 0 and 1: neither has a record yet, so each must make and store one.
    store.Put(u"NicMacProbeOps", gProbeGuid, kAttributes, OpsBytes({Op(NIC_MAC_PROBE_GET, 0), Op(NIC_MAC_PROBE_GET, 1)}));
    store.Save((dir_ / "vars.json").string());
  }

  ASSERT_EQ(Run({}), 0);
  ASSERT_EQ(fs::file_size(dir_ / "eeprom.bin"), 4096u);
  nlohmann::json first = Report()["sections"]["i2c"];
  // A reference into first, compared again after the second run; first has to outlive it.
  const nlohmann::json &records = first["eeprom"]["macRecords"];
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["state"], "valid");
  EXPECT_EQ(records[1]["state"], "valid");
  EXPECT_EQ(first["eeprom"]["writeCycles"], 2);
  const nlohmann::json &port4 = first["controllers"][0];
  EXPECT_EQ(port4["port"], 4);
  EXPECT_GT(port4["transactions"].get<int>(), 0);
  EXPECT_EQ(port4["nacks"], 0);
  EXPECT_GT(first["clock"]["bytesRead"].get<int>(), 0);

  // The next run reads the file's records and writes none.
  ASSERT_EQ(Run({}), 0);
  nlohmann::json second = Report()["sections"]["i2c"];
  EXPECT_EQ(second["eeprom"]["writeCycles"], 0);
  EXPECT_EQ(second["eeprom"]["macRecords"], records);
  // The clock is read in the run that makes addresses and not in the one that finds them stored.
  EXPECT_EQ(second["clock"]["bytesRead"], 0);
}

TEST_F(NicPortSetupSimulator, RefusesAnEepromFileOfTheWrongSize) {
  std::ofstream(dir_ / "eeprom.bin") << "short";
  // Five bytes instead of 4096: the run must end with code 2.
  EXPECT_EQ(Run({}), 2);
}

}  // namespace
