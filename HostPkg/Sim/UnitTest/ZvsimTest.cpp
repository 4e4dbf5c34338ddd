// zvsim as a person runs it (through its Main, in this process) on the
// default board with a real host image, HostPkg/Core/UnitTest/ResetProbe: it
// counts boots in a non-volatile variable and cold-resets on the first
// (and the UiLanguageProbe drivers, which install a protocol).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "RunLog.h"
#include "Sim.h"
#include "SimRun.h"

namespace zv::sim {
namespace {

namespace fs = std::filesystem;

constexpr const char *kProbeGuid = "9C4B6A2E-1F3D-4E8A-B127-5D603A9E44C1";

nlohmann::json ReadJson(const fs::path &path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in, nullptr, false);
}

const nlohmann::json *FindVariable(const nlohmann::json &variables, const std::string &name) {
  for (const auto &v : variables) {
    if (v["name"] == name && v["guid"] == kProbeGuid) {
      return &v;
    }
  }
  return nullptr;
}

class ZvsimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = TemporaryFolder("zvsim-test");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A variable store holding the probe's mode (see ResetProbe.cpp).
  void WriteProbeMode(const fs::path &path, int mode) {
    nlohmann::json store = nlohmann::json::array();
    store.push_back({{"name", "ResetProbeMode"}, {"guid", kProbeGuid}, {"attributes", 3},
                     {"data", "0" + std::to_string(mode) + "00000000000000"}});
    std::ofstream(path) << store.dump();
  }

  fs::path dir_;
};

TEST_F(ZvsimTest, ReportsBothBootsAroundTheResetWithScreensVariablesAndLog) {
  fs::path report = dir_ / "report.json";
  fs::path screens = dir_ / "screens";
  fs::path volume = dir_ / "esp";
  fs::create_directory(volume);
  Outcome run = RunZvsim({"boot", "ResetProbe", "--report", report.string(), "--screens", screens.string(), "--fs",
                          volume.string()});
  ASSERT_EQ(run.code, 0) << run.err << run.out;

  // The serial log live, then the summary.
  size_t log = run.out.find("ResetProbe: boot 2, entry 1, volatile variable absent");
  size_t summary = run.out.find("==== zvsim: Marlendor Q17");
  ASSERT_NE(log, std::string::npos) << run.out;
  ASSERT_NE(summary, std::string::npos) << run.out;
  EXPECT_LT(log, summary);
  EXPECT_NE(run.out.find("resets (1)", summary), std::string::npos) << run.out;

  nlohmann::json r = ReadJson(report);
  ASSERT_FALSE(r.is_discarded());
  EXPECT_EQ(r["outcome"], "completed");
  EXPECT_EQ(r["until"], "exit-boot-services");
  EXPECT_EQ(r["images"], nlohmann::json::array({"ResetProbe"}));

  ASSERT_EQ(r["boots"].size(), 2u);
  const auto &first = r["boots"][0];
  const auto &second = r["boots"][1];
  EXPECT_EQ(first["ended"], "cold reset");
  ASSERT_EQ(first["images"].size(), 1u);
  EXPECT_EQ(first["images"][0]["finished"], false);
  EXPECT_TRUE(first["images"][0]["status"].is_null());
  EXPECT_EQ(second["ended"], "completed");
  EXPECT_EQ(second["images"][0]["status"], "EFI_SUCCESS");
  EXPECT_EQ(second["images"][0]["unloaded"], false);
  EXPECT_LE(first["end"].get<uint64_t>(), second["start"].get<uint64_t>());

  // The folder's volume is there in every boot, installed by the platform.
  for (const auto &boot : r["boots"]) {
    bool volumeSeen = false;
    for (const auto &p : boot["protocols"]) {
      volumeSeen |= p.value("name", "") == "gEfiSimpleFileSystemProtocolGuid" && p["installer"] == "platform";
    }
    EXPECT_TRUE(volumeSeen) << boot["protocols"].dump();
  }

  ASSERT_EQ(r["resets"].size(), 1u);
  EXPECT_EQ(r["resets"][0]["type"], "cold");
  EXPECT_EQ(r["resets"][0]["caller"], "ResetProbe");
  EXPECT_EQ(r["resets"][0]["boot"], 1);

  // The volatile marker went with the reset; the count stayed.
  const nlohmann::json *boots = FindVariable(r["variables"], "ResetProbeBoots");
  ASSERT_NE(boots, nullptr) << r["variables"].dump();
  EXPECT_EQ((*boots)["data"], "02000000");
  EXPECT_EQ((*boots)["flags"], "NV|BS|RT");
  EXPECT_EQ(FindVariable(r["variables"], "ResetProbeVolatile"), nullptr);

  ASSERT_EQ(r["serial"].size(), 2u);
  EXPECT_EQ(r["serial"][0]["text"], "ResetProbe: boot 1, entry 1, volatile variable absent, monotonic count 0x100000001");

  // A screen at the reset (taken before the boot went) and one at the end.
  ASSERT_EQ(r["screens"].size(), 2u);
  EXPECT_EQ(r["screens"][0]["when"], "reset");
  EXPECT_EQ(r["screens"][1]["when"], "end");
  for (const auto &screen : r["screens"]) {
    std::ifstream png(screen["file"].get<std::string>(), std::ios::binary);
    char magic[4] = {};
    png.read(magic, 4);
    EXPECT_EQ(std::string(magic + 1, 3), "PNG") << screen["file"];
  }
}

TEST_F(ZvsimTest, ProtocolsAreListedUnderTheImageWhoseCodeInstalledThem) {
  // Both probes link the library that publishes the UI language buffer;
  // the first one's copy installs it, the second finds it.
  fs::path report = dir_ / "report.json";
  Outcome run = RunZvsim({"boot", "UiLanguageProbeA", "UiLanguageProbeB", "--report", report.string()});
  ASSERT_EQ(run.code, 0) << run.err;
  nlohmann::json r = ReadJson(report);
  const auto &images = r["boots"][0]["images"];
  ASSERT_EQ(images.size(), 2u);
  ASSERT_EQ(images[0]["protocols"].size(), 1u) << images.dump();
  EXPECT_EQ(images[0]["protocols"][0]["name"], "gUiLanguageBufferProtocolGuid");
  EXPECT_TRUE(images[1]["protocols"].empty()) << images.dump();
  EXPECT_NE(run.out.find("UiLanguageProbeA     gUiLanguageBufferProtocolGuid"), std::string::npos) << run.out;
}

TEST_F(ZvsimTest, VariableStoreIsCreatedAndCarriedIntoTheNextRun) {
  fs::path vars = dir_ / "vars.json";
  fs::path report = dir_ / "report.json";

  Outcome first = RunZvsim({"boot", "ResetProbe", "--vars", vars.string()});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_NE(first.out.find("monotonic count 0x200000001"), std::string::npos) << first.out;
  nlohmann::json stored = ReadJson(vars);
  ASSERT_FALSE(stored.is_discarded());
  const nlohmann::json *boots = FindVariable(stored["variables"], "ResetProbeBoots");
  ASSERT_NE(boots, nullptr) << stored.dump();
  EXPECT_EQ((*boots)["data"], "02000000");
  EXPECT_EQ(stored["variables"].size(), 1u) << "only non-volatile variables are kept: " << stored.dump();

  // The count goes on from the store: no first boot, so no reset; and the
  // monotonic count's high half goes on from the two boots before.
  Outcome again = RunZvsim({"boot", "ResetProbe", "--vars", vars.string(), "--report", report.string()});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_NE(again.out.find("monotonic count 0x300000001"), std::string::npos) << again.out;
  nlohmann::json r = ReadJson(report);
  EXPECT_EQ(r["boots"].size(), 1u);
  EXPECT_TRUE(r["resets"].empty());
  EXPECT_EQ((*FindVariable(ReadJson(vars)["variables"], "ResetProbeBoots"))["data"], "03000000");
}

// A board's variables fill the store of a run without --vars or with a new
// --vars file; a store an earlier run left takes their place (a board
// variable the firmware deleted stays deleted). The summary names the
// board's variables of boots the run never reached.
TEST_F(ZvsimTest, AnEarlierRunsStoreTakesThePlaceOfTheBoardsVariables) {
  const fs::path board = dir_ / "board.json";
  const fs::path vars = dir_ / "vars.json";
  const fs::path report = dir_ / "report.json";
  std::ofstream(board) << nlohmann::json{
      {"base", std::string(ZV_SOURCE_DIR) + "/HostPkg/Board/Marlendor-Q17.json"},
      {"variables",
       {{{"name", "BoardGiven"}, {"guid", kProbeGuid}, {"attributes", 7}, {"data", "2a"}},
        {{"name", "BoardLater"}, {"guid", kProbeGuid}, {"attributes", 7}, {"data", "2b"}, {"boot", 2}},
        {{"name", "BoardGiven"}, {"guid", kProbeGuid}, {"attributes", 7}, {"data", "2c"}, {"boot", 4}}}}};
  const std::string neverPut = "the board's, never put (the run ended in boot 1): BoardLater for boot 2, "
                               "BoardGiven for boot 4\n";
  auto given = [&](std::vector<std::string> more) -> std::string {
    std::vector<std::string> arguments = {"boot", "--board", board.string(), "--until", "connect",
                                          "--report", report.string(), "SysPassGuard"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    // Once an earlier store took their place, no board variable is to come.
    const bool fromTheBoard = more.empty() || !fs::exists(vars);
    Outcome run = RunZvsim(arguments);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out.find(fromTheBoard ? neverPut : "never put") != std::string::npos, fromTheBoard) << run.out;
    const nlohmann::json r = ReadJson(report);
    const nlohmann::json *v = FindVariable(r["variables"], "BoardGiven");
    return v == nullptr ? "none" : (*v)["data"].get<std::string>();
  };
  EXPECT_EQ(given({}), "2a");
  EXPECT_EQ(given({"--vars", vars.string()}), "2a") << "a new store starts as the board's";
  const nlohmann::json stored = ReadJson(vars);
  ASSERT_NE(FindVariable(stored["variables"], "BoardGiven"), nullptr);
  std::ofstream(vars) << R"({"monotonicCountHigh": 5, "variables": []})";
  EXPECT_EQ(given({"--vars", vars.string()}), "none");
}

TEST_F(ZvsimTest, AStoreThatCannotBeReadIsLeftAsItIs) {
  fs::path vars = dir_ / "vars.json";
  std::ofstream(vars) << "[{\"name\": \"ResetProbeBoots\"";
  Outcome run = RunZvsim({"boot", "ResetProbe", "--vars", vars.string()});
  EXPECT_EQ(run.code, 2);
  EXPECT_NE(run.err.find("--vars"), std::string::npos) << run.err;
  std::ifstream in(vars);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[{\"name\": \"ResetProbeBoots\"");
}

TEST_F(ZvsimTest, AFailedRunExitsWithOneAndReportsTheFailure) {
  fs::path report = dir_ / "report.json";
  fs::path vars = dir_ / "vars.json";

  // One reset more than allowed.
  Outcome resets = RunZvsim({"boot", "ResetProbe", "--max-resets", "0", "--report", report.string()});
  EXPECT_EQ(resets.code, 1);
  EXPECT_NE(resets.err.find("reset more than 0 times"), std::string::npos) << resets.err;
  nlohmann::json r = ReadJson(report);
  EXPECT_EQ(r["outcome"], "failed");
  EXPECT_NE(r["failure"].get<std::string>().find("reset more than 0 times"), std::string::npos);
  ASSERT_EQ(r["boots"].size(), 1u);
  EXPECT_EQ(r["boots"][0]["ended"], "failed");

  // A driver that fails and leaves pool behind.
  WriteProbeMode(vars, 1);
  Outcome leak = RunZvsim({"boot", "ResetProbe", "--vars", vars.string(), "--report", report.string()});
  EXPECT_EQ(leak.code, 1);
  EXPECT_NE(ReadJson(report)["failure"].get<std::string>().find("64 bytes of pool"), std::string::npos);
  EXPECT_NE(leak.out.find("FAILED"), std::string::npos) << leak.out;
}

// A processor halted for good ends the run there: outcome "halted", the
// image that halted named, the boot's screen kept; no failure.
TEST_F(ZvsimTest, AHaltEndsTheRunHalted) {
  fs::path report = dir_ / "report.json";
  fs::path screens = dir_ / "screens";
  Outcome run = RunZvsim({"boot", "HaltProbe", "--report", report.string(), "--screens", screens.string()});
  EXPECT_EQ(run.code, 0) << run.err << run.out;
  EXPECT_NE(run.out.find("outcome    the firmware halted the processor (HaltProbe)"), std::string::npos) << run.out;
  nlohmann::json r = ReadJson(report);
  EXPECT_EQ(r["outcome"], "halted");
  EXPECT_EQ(r["halt"]["caller"], "HaltProbe");
  EXPECT_EQ(r["halt"]["boot"], 1);
  ASSERT_EQ(r["boots"].size(), 1u);
  EXPECT_EQ(r["boots"][0]["ended"], "halted");
  EXPECT_TRUE(r["resets"].empty());
  EXPECT_TRUE(fs::exists(screens / "boot1-end.png"));
}

// A driver that gives up is unloaded: the summary says what its entry
// returned and the last line it printed; the serial log has DEBUG_ERROR
// messages only unless --debug-level asks for more.
TEST_F(ZvsimTest, TheSummaryTellsWhyADriverWasUnloadedAndWhichMessagesTheLogShows) {
  fs::path vars = dir_ / "vars.json";
  fs::path report = dir_ / "report.json";
  WriteProbeMode(vars, 6);
  Outcome run = RunZvsim({"boot", "ResetProbe", "--vars", vars.string(), "--report", report.string()});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("unloaded: its entry returned EFI_UNSUPPORTED; last message: ResetProbe: no device here, "
                         "giving up"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("serial log DEBUG_ERROR messages only (--debug-level all shows every level)"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("a detail at DEBUG_INFO"), std::string::npos) << run.out;
  EXPECT_EQ(ReadJson(report)["boots"][0]["images"][0]["lastMessage"], "ResetProbe: no device here, giving up");

  Outcome all = RunZvsim({"boot", "ResetProbe", "--vars", vars.string(), "--debug-level", "all"});
  EXPECT_EQ(all.code, 0) << all.err;
  EXPECT_NE(all.out.find("ResetProbe: a detail at DEBUG_INFO"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("serial log DEBUG messages of the levels 0xFFFFFFFF"), std::string::npos) << all.out;
}

TEST_F(ZvsimTest, CommandLinesItCannotUseExitWithTwoBeforeAnythingRuns) {
  fs::path report = dir_ / "report.json";
  const std::string missing = (dir_ / "missing").string();
  const fs::path badVariables = dir_ / "bad-variables.json";
  std::ofstream(badVariables) << R"({"name": "bad", "variables": [{"name": "OemConfig", "attributes": 7, "data": ""}]})";
  // Well-formed entries no SetVariable could leave in the store.
  const fs::path twice = dir_ / "twice.json", noAccess = dir_ / "no-access.json";
  const nlohmann::json oemConfig = {{"name", "OemConfig"}, {"guid", kProbeGuid}, {"attributes", 7}, {"data", "01"}};
  std::ofstream(twice) << nlohmann::json{{"name", "bad"}, {"variables", {oemConfig, oemConfig}}};
  nlohmann::json zero = oemConfig;
  zero["attributes"] = 0;
  std::ofstream(noAccess) << nlohmann::json{{"name", "bad"}, {"variables", {zero}}};
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
    bool usage;
  };
  const Case cases[] = {
      {{}, "no command given", true},
      {{"run"}, "unknown command 'run'", true},
      {{"boot", "--frobnicate"}, "unknown option --frobnicate", true},
      {{"boot", "--until"}, "option --until needs a value", true},
      {{"boot", "--until", "later"}, "--until later", true},
      {{"boot", "--max-resets", "-1"}, "--max-resets -1", true},
      {{"boot", "--max-resets", "2x"}, "--max-resets 2x", true},
      {{"boot", "--debug-level", "loud"}, "--debug-level loud", true},
      {{"boot", "--random-seed", "0x10"}, "--random-seed 0x10", true},
      {{"boot", "--random-seed", "18446744073709551616"}, "--random-seed 18446744073709551616", true},
      {{"boot", "--random-seed", "1", "--random-seed", "2"}, "option --random-seed is given twice", true},
      {{"boot", "--board", badVariables.string()}, "board configuration " + badVariables.string() +
                                                        ": variables: OemConfig is not {name, guid, attributes, data in hex}", false},
      {{"boot", "--board", twice.string()}, "board configuration " + twice.string() + ": variables: OemConfig " +
                                                kProbeGuid + " is listed twice for boot 1", false},
      {{"boot", "--board", noAccess.string()},
       "board configuration " + noAccess.string() + ": variables: OemConfig has attributes 0x0 without BOOTSERVICE_ACCESS",
       false},
      {{"boot", "--board", "a.json", "--board", "b.json"}, "option --board is given twice", true},
      {{"boot", "ResetProbe", "--dispatch", missing}, "not both", true},
      {{"boot", "--keys", "{Nope}"}, "--keys", false},
      {{"boot", "--fs", missing}, "not a folder", false},
      {{"boot", "--board", missing}, "board description", false},
      {{"boot", "--flash", missing}, "--flash", false},
      {{"boot", "NoSuchImage"}, "image NoSuchImage is not in", false},
      {{"boot", "--dispatch", missing}, "cannot read the image list", false},
      {{"shell", "--fs", dir_.string()}, "shell: no application given", true},
      {{"boot", "--disk", "1:1"}, "--disk 1:1: give SLOT=FILE", true},
      {{"boot", "--disk", "1:1=" + missing}, "cannot be read", false},
      {{"boot", "--disk", "1:7=" + report.string()}, "slot 1:7: no disk there", false},
      {{"boot", "--disk", "1:4:9=" + report.string()}, "slot 1:4:9: no disk there", false},
      {{"boot", "--disk", "1:x=" + report.string()}, "not CONTROLLER:PHY", false},
  };
  for (const Case &c : cases) {
    // A report that must not appear: nothing runs.
    std::vector<std::string> arguments = c.arguments;
    if (!arguments.empty() && arguments[0] == "boot") {
      arguments.insert(arguments.begin() + 1, {"--report", report.string()});
    }
    Outcome run = RunZvsim(arguments);
    EXPECT_EQ(run.code, 2) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("usage: zvsim boot") != std::string::npos, c.usage) << run.err;
    EXPECT_FALSE(fs::exists(report)) << c.message;
  }

  Outcome help = RunZvsim({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("usage: zvsim boot"), std::string::npos);
}

// The board's random numbers come from its generator, seeded by zvsim:
// the salt material SysPassGuard draws for a new SysPd record is the same
// in two runs of one board, other with another seed (which the report
// names among its inputs).
TEST_F(ZvsimTest, TheBoardsRandomSeedGivesTheSaltMaterial) {
  auto salt = [&](const std::vector<std::string> &seed) {
    const fs::path report = dir_ / "report.json";
    std::vector<std::string> arguments = {"boot", "SysPassGuard", "--until", "connect", "--report", report.string()};
    arguments.insert(arguments.end(), seed.begin(), seed.end());
    Outcome run = RunZvsim(arguments);
    EXPECT_EQ(run.code, 0) << run.err;
    const nlohmann::json r = ReadJson(report);
    for (const auto &v : r["variables"]) {
      if (v["name"] == "SysPd") {
        const std::string data = v["data"];
        EXPECT_EQ(data.size(), 2u * 121);
        // Salt materials A (bytes 0-39) and B (bytes 53-92).
        return std::make_pair(r["inputs"]["randomSeed"].get<uint64_t>(), data.substr(0, 80) + data.substr(106, 80));
      }
    }
    ADD_FAILURE() << "no SysPd in " << r["variables"].dump();
    return std::make_pair(uint64_t(0), std::string());
  };
  const auto first = salt({});
  const auto again = salt({});
  const auto same = salt({"--random-seed", "1"});
  const auto other = salt({"--random-seed", "2"});
  EXPECT_EQ(first.first, 1u);
  EXPECT_EQ(again, first);
  EXPECT_EQ(same, first) << "1 is the default seed";
  EXPECT_EQ(other.first, 2u);
  EXPECT_NE(other.second, first.second);
  EXPECT_NE(first.second.substr(0, 80), first.second.substr(80)) << "A and B are drawn one after the other";
}

// zvsim shell: the drivers of the flash up to ReadyToBoot, then one
// command at the shell, once; the application's status is the exit code.
TEST_F(ZvsimTest, ShellRunsTheApplicationOnceAndExitsWithItsStatus) {
  fs::create_directories(dir_ / "esp");
  std::ofstream(dir_ / "esp" / "input.txt") << "typed";
  Outcome failed = RunZvsim({"shell", "--dispatch", "/dev/null", "--fs", (dir_ / "esp").string(), "ShellProbe",
                             "input.txt", "800000000000000E"});
  EXPECT_EQ(failed.code, 3) << failed.out << failed.err;
  EXPECT_NE(failed.out.find("Shell: ShellProbe returned EFI_NOT_FOUND"), std::string::npos) << failed.out;
  std::ifstream in(dir_ / "esp" / "probe-out.txt");
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(out.find("argv1=input.txt\r\nargv2=800000000000000E\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("input=typed"), std::string::npos) << out;

  // Words after the application are its own, options included.
  Outcome ok = RunZvsim({"shell", "--dispatch", "/dev/null", "--fs", (dir_ / "esp").string(), "ShellProbe", "-a",
                         "0"});
  EXPECT_EQ(ok.code, 0) << ok.out << ok.err;
  EXPECT_NE(ok.out.find("Shell: ShellProbe returned EFI_SUCCESS"), std::string::npos) << ok.out;
}

TEST(ZvsimReportTest, ModelsAddTheirOwnSections) {
  Board board;
  Platform platform(board);
  board.Report().Add("buzzer", [] { return nlohmann::json::array({{{"start", 10}, {"length", 5}}}); },
                     [] { return std::string("1 sound"); });
  board.Report().Add("disks", [] { return nlohmann::json("first"); });
  board.Report().Add("disks", [] { return nlohmann::json("second"); });  // replaces the first
  board.Report().Add("broken", []() -> nlohmann::json { throw std::runtime_error("no data"); });

  Options options;
  RunLog log;
  nlohmann::json r = MakeReport(options, board, platform, log);
  EXPECT_EQ(r["sections"]["buzzer"][0]["length"], 5);
  EXPECT_EQ(r["sections"]["disks"], "second");
  EXPECT_EQ(r["sections"]["broken"]["error"], "no data");
  EXPECT_NE(MakeSummary(options, board, platform, log).find("\nbuzzer\n  1 sound\n"), std::string::npos);
}

TEST(ZvsimReportTest, SerialBytesThatAreNotUtf8StillGiveAReport) {
  Board board;
  Platform platform(board);
  const uint8_t bytes[] = {'o', 'k', ' ', 0xB2, 0xE2, 0xCA, 0xD4, '\r', '\n'};  // a legacy code page
  board.Serial().Write(bytes, sizeof bytes, 0);
  nlohmann::json parsed = nlohmann::json::parse(ReportText(MakeReport(Options{}, board, platform, RunLog{})));
  EXPECT_EQ(parsed["serial"][0]["text"].get<std::string>().substr(0, 3), "ok ");
}

// The connect stage enumerates the default board's PCIe functions on both
// root bridges; the report lists them with their BARs.
TEST_F(ZvsimTest, StopsAfterConnectAndReportsThePciFunctions) {
  fs::path report = dir_ / "report.json";
  Outcome run = RunZvsim({"boot", "ResetProbe", "--until", "connect", "--report", report.string()});
  ASSERT_EQ(run.code, 0) << run.err << run.out;
  nlohmann::json r = ReadJson(report);
  EXPECT_EQ(r["until"], "connect");
  const nlohmann::json &pci = r["sections"]["pci"];
  ASSERT_EQ(pci.size(), 6u) << pci.dump();
  EXPECT_EQ(pci[0]["location"], "00:00.0");
  EXPECT_EQ(pci[1]["location"], "01:00.0");
  EXPECT_EQ(pci[2]["location"], "00:03.0");
  // The SoC's SAS and SATA controllers on the second root bridge; the SATA
  // function's BAR 5 stays where the earlier stage put it.
  EXPECT_EQ(pci[3]["location"], "74:02.0");
  EXPECT_EQ(pci[4]["location"], "74:03.0");
  EXPECT_EQ(pci[4]["bars"][0]["base"], "0xA2010000");
  EXPECT_EQ(pci[5]["location"], "74:04.0");
  EXPECT_EQ(pci[5]["bars"][0]["index"], 5);
  EXPECT_EQ(pci[1]["deviceId"], "7200");
  EXPECT_EQ(pci[1]["bars"][0]["base"], "0xE0000000");
  EXPECT_NE(run.out.find("01:00.0 5147:7200 class 030000 VQ7300"), std::string::npos) << run.out;
}

// --disk puts a file behind a disk slot: on the controller's phy, or on the
// expander's; the disk takes the file's size and writes to it.
TEST_F(ZvsimTest, DiskImagesBehindSlots) {
  fs::path report = dir_ / "report.json";
  fs::path direct = dir_ / "direct.img", behind = dir_ / "behind.img";
  std::ofstream(direct, std::ios::binary) << std::string(64 * 512 + 100, 'd');
  std::ofstream(behind, std::ios::binary) << std::string(16 * 4096, 'b');
  Outcome run = RunZvsim({"boot", "ResetProbe", "--until", "connect", "--report", report.string(), "--disk",
                          "1:1=" + direct.string(), "--disk", "1:4:2=" + behind.string()});
  ASSERT_EQ(run.code, 0) << run.err << run.out;
  const nlohmann::json sas = ReadJson(report)["sections"]["sas"];
  const nlohmann::json &disk = sas["controllers"][1]["disks"][1];
  EXPECT_EQ(disk["phy"], 1);
  EXPECT_EQ(disk["image"], fs::absolute(direct).string());
  EXPECT_EQ(disk["blocks"], 64) << "whole blocks of the file";
  EXPECT_EQ(disk["snapshot"], false);
  const nlohmann::json &far = sas["expanders"][0]["disks"][0];
  EXPECT_EQ(far["phy"], 2);
  EXPECT_EQ(far["image"], fs::absolute(behind).string());
  EXPECT_EQ(far["blocks"], 16);
  EXPECT_TRUE(sas["controllers"][1]["disks"][0]["snapshot"].get<bool>()) << "the others as the board has them";
}

// A boot manager's pause after ReadyToBoot lets the storage driver's timer
// run out: the sas section names the tick and the discovery's time.
TEST_F(ZvsimTest, PauseLetsStorageDiscoveryFinish) {
  fs::path report = dir_ / "report.json";
  Outcome run = RunZvsim({"boot", "SasCtrlDxe", "--pause", "7", "--until", "ready-to-boot", "--report", report.string()});
  ASSERT_EQ(run.code, 0) << run.err << run.out;
  EXPECT_NE(run.out.find("WaitDiskEvent signalled at tick 5"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("against its own ticks and waits 5.0020000 s: ratio"), std::string::npos) << run.out;
  const nlohmann::json published = ReadJson(report)["sections"]["sas"]["published"];
  EXPECT_EQ(published["waitDiskEventTick"], 5);
  EXPECT_EQ(published["waitDiskEventSignals"], 1);
  EXPECT_GT(published["discovery"]["ratio"].get<double>(), 1.0);

  Outcome usage = RunZvsim({"boot", "--pause", "soon"});
  EXPECT_EQ(usage.code, 2);
}

TEST_F(ZvsimTest, SetupShowsTheFormSetAfterReadyToBootAndSavesItsAnswers) {
  constexpr const char *kFormSet = "3F6E2A91-58C4-4D1B-8E07-2AD9614CB35E";  // FormSetProbe's
  fs::path report = dir_ / "report.json";
  fs::path screens = dir_ / "screens";
  // Switch on, level 7, then the action whose callback asks to save and leave.
  Outcome run = RunZvsim({"boot", "FormSetProbe", "--setup", kFormSet, "--keys",
                          "{Enter}{Down}{Enter}7{Enter}{Down}{Enter}", "--until", "ready-to-boot", "--report",
                          report.string(), "--screens", screens.string()});
  ASSERT_EQ(run.code, 0) << run.err << run.out;
  EXPECT_TRUE(fs::exists(screens / "boot1-setup.png"));
  EXPECT_NE(run.out.find(std::string("form set ") + kFormSet + " shown 1 time(s)"), std::string::npos) << run.out;

  nlohmann::json r = ReadJson(report);
  ASSERT_FALSE(r.is_discarded());
  const auto &browser = r["sections"]["setup"]["browser"];
  auto logged = [&](const std::string &line) {
    return std::find(browser.begin(), browser.end(), "boot 1: " + line) != browser.end();
  };
  EXPECT_TRUE(logged("GetVariable ProbeNv -> EFI_NOT_FOUND")) << browser.dump(1);
  EXPECT_TRUE(logged("CHANGED 0x0100 -> EFI_SUCCESS (request SUBMIT)")) << browser.dump(1);
  EXPECT_TRUE(logged("SetVariable ProbeNv -> EFI_SUCCESS")) << browser.dump(1);
  bool saved = false;
  for (const auto &v : r["variables"]) {
    saved |= v["name"] == "ProbeNv" && v["guid"] == kFormSet && v["data"] == "0107";
  }
  EXPECT_TRUE(saved) << r["variables"].dump();
}

TEST_F(ZvsimTest, SetupOfAFormSetNoDriverRegisteredFailsAndABadGuidIsAUsageError) {
  Outcome run = RunZvsim({"boot", "FormSetProbe", "--setup", "00000000-0000-0000-0000-000000000001"});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("no package list of this boot holds form set 00000000-0000-0000-0000-000000000001"),
            std::string::npos)
      << run.err;
  run = RunZvsim({"boot", "FormSetProbe", "--setup", "not-a-guid"});
  EXPECT_EQ(run.code, 2);
  EXPECT_NE(run.err.find("--setup not-a-guid: not a GUID"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace zv::sim
