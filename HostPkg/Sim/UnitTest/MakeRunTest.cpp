// What `make run` shows: the default board booted with every image of the
// flash description to the switch to virtual addresses (one boot shared by
// the tests below, and a second that must write the same report), and the
// timing figure's arithmetic on small fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "Sim.h"
#include "SimRun.h"
#include "Timing.h"

namespace zv::sim {
namespace {

namespace fs = std::filesystem;

constexpr VirtualTime kMs = 1000 * kMicrosecond;

// ------------------------------------------------------------ the arithmetic

TEST(BootTimingTest, RatioAndExcessByPhase) {
  struct Case {
    const char *what;
    std::vector<TimedSpan> phases, mandated;
    double ratio;
    std::vector<std::pair<std::string, VirtualTime>> excess;
  };
  // A boot of 100 ms.
  const Case cases[] = {
      {"every moment a mandated wait", {{"A", 0, 60 * kMs}}, {{"A", 0, 100 * kMs}}, 1.0, {}},
      {"an image's time around its wait, the stages after it",
       {{"A", 10 * kMs, 40 * kMs}, {"B", 40 * kMs, 50 * kMs}},
       {{"A", 20 * kMs, 30 * kMs}},
       10.0,
       {{"A", 20 * kMs}, {"B", 10 * kMs}, {kStages, 60 * kMs}}},
      {"a timer's wait reaching over later images and the stages",
       {{"A", 0, 20 * kMs}, {"B", 20 * kMs, 30 * kMs}, {"wait", 60 * kMs, 90 * kMs}},
       {{"A", 10 * kMs, 80 * kMs}},
       100.0 / 70.0,
       {{"A", 10 * kMs}, {"wait", 10 * kMs}, {kStages, 10 * kMs}}},
      {"overlapping and out-of-boot waits count once and only inside",
       {{"A", 0, 100 * kMs}},
       {{"A", 0, 50 * kMs}, {"B", 40 * kMs, 60 * kMs}, {"C", 90 * kMs, 150 * kMs}},
       100.0 / 70.0,
       {{"A", 30 * kMs}}},
      {"nothing mandated", {{"A", 0, 10 * kMs}}, {}, 0.0, {{"A", 10 * kMs}, {kStages, 90 * kMs}}},
  };
  for (const Case &c : cases) {
    const BootTiming t = ComputeTiming(0, 100 * kMs, c.phases, c.mandated);
    EXPECT_EQ(t.total, 100 * kMs) << c.what;
    EXPECT_DOUBLE_EQ(t.ratio, c.ratio) << c.what;
    EXPECT_EQ(t.excess, c.excess) << c.what;
    VirtualTime sum = t.mandated;
    for (const auto &piece : t.excess) {
      sum += piece.second;
    }
    EXPECT_EQ(sum, t.total) << c.what << ": mandated and excess make the whole boot";
  }
}

// The report's records become phases and waits: the beeper's pattern from
// its first sound to DfxServiceDxe's return, the storage driver's ticks from
// its timer's start and its reset waits, the boot manager's disk wait.
TEST(BootTimingTest, FromAReport) {
  const nlohmann::json report = {
      {"boots",
       {{{"boot", 1},
         {"start", 0},
         {"end", 100 * kMs},
         {"images",
          {{{"name", "DfxServiceDxe"}, {"started", true}, {"start", 0}, {"time", 30 * kMs}},
           {{"name", "SasCtrlDxe"}, {"started", true}, {"start", 30 * kMs}, {"time", 10 * kMs}},
           {{"name", "Unstarted"}, {"started", false}, {"start", 0}, {"time", nullptr}}}}}}},
      {"bootManager", {{"diskWait", {{"start", 40 * kMs}, {"end", 95 * kMs}, {"signalled", true}}}}},
      {"sections",
       {{"buzzer", {{{"start", 5 * kMs}, {"length", 10 * kMs}}, {{"start", 20 * kMs}, {"length", 2 * kMs}}}},
        {"sas",
         {{"published",
           {{"notifyInstalled", 38 * kMs},
            {"waitDiskEventTick", 5},
            {"discovery", {{"timerPeriod", 10 * kMs}, {"resetWaits", 2 * kMs}}}}}}}}}};
  const nlohmann::json t = TimingJson(report);
  // Mandated: 5..30 (beeper), 30..32 (resets), 38..88 (ticks).
  EXPECT_EQ(t["mandated"], 77 * kMs);
  EXPECT_EQ(t["time"], 100 * kMs);
  const nlohmann::json excess = {
      {{"name", "DfxServiceDxe"}, {"time", 5 * kMs}},
      {{"name", "SasCtrlDxe"}, {"time", 6 * kMs}},
      {{"name", "SasCtrlDxe (the boot manager's wait for its disks)"}, {"time", 7 * kMs}},
      {{"name", kStages}, {"time", 5 * kMs}},
  };
  EXPECT_EQ(t["excess"], excess);
  EXPECT_NE(TimingSummary(t).find("ratio 1.299"), std::string::npos) << TimingSummary(t);
  EXPECT_TRUE(TimingJson(nlohmann::json::object()).is_null());
}

// ------------------------------------------------------------ make run's boot

// One boot (a test process each would boot it again), its parts checked in
// turn.
struct MakeRun {
  fs::path dir;
  Outcome run;
  nlohmann::json report;
  std::vector<std::string> images;  // the flash description's, in order
};

void EveryImageRunsToTheSwitchToVirtualAddresses(const MakeRun &m) {
  ASSERT_EQ(m.run.code, 0) << m.run.err << m.run.out;
  EXPECT_EQ(m.report["outcome"], "completed");
  EXPECT_EQ(m.report["until"], "end");
  ASSERT_EQ(m.report["boots"].size(), 1u);
  const nlohmann::json &images = m.report["boots"][0]["images"];
  ASSERT_EQ(images.size(), m.images.size());
  for (size_t i = 0; i < images.size(); i++) {
    EXPECT_EQ(images[i]["name"], m.images[i]);
    EXPECT_TRUE(images[i]["finished"].get<bool>()) << images[i]["name"];
  }
  // The summary's parts, after the serial log.
  for (const char *part : {"outcome    booted to end", "\nserdes\n", "\npcieLinks\n", "\nsas\n", "\ngpu\n",
                           "\nsmbios\n", "\nacpi\n", "\nbuzzer\n", "flash calls:", "\ntiming\n"}) {
    EXPECT_NE(m.run.out.find(part), std::string::npos) << part << " in\n" << m.run.out;
  }
}

// The boot manager waits for the storage driver's WaitDiskEvent before
// ReadyToBoot, so discovery ends on the driver's own timer.
void TheBootManagerWaitsForTheDisks(const MakeRun &m) {
  const nlohmann::json &wait = m.report["bootManager"]["diskWait"];
  EXPECT_TRUE(wait["signalled"].get<bool>());
  const nlohmann::json &published = m.report["sections"]["sas"]["published"];
  EXPECT_EQ(published["waitDiskEventSignals"], 1);
  EXPECT_EQ(published["waitDiskEventSignalled"], wait["end"]);
  EXPECT_FALSE(published["disks"].empty());
}

// The SerDes figure is the bring-up's own: not the PCIe lane re-inits or
// the lane power-downs that come after it (the beeper plays in between).
void TheSerdesFigureIsTheBringUpAlone(const MakeRun &m) {
  const nlohmann::json &bringUp = m.report["sections"]["serdes"]["bringUp"];
  ASSERT_TRUE(bringUp.contains("time"));
  VirtualTime ioBringUp = 0;
  for (const nlohmann::json &image : m.report["boots"][0]["images"]) {
    if (image["name"] == "IoBringUpDxe") {
      ioBringUp = image["time"];
    }
  }
  EXPECT_LT(bringUp["time"].get<VirtualTime>(), ioBringUp);
  EXPECT_LT(bringUp["time"].get<VirtualTime>(), 400 * kMs);
  for (const nlohmann::json &macro : bringUp["macros"]) {
    EXPECT_EQ(macro["outcome"], "up") << macro;
    EXPECT_LT(macro["time"].get<VirtualTime>(), 100 * kMs) << macro;
  }
}

// The CPU-die clock changes twice (the I/O bring-up's, PowerTrimConfig's at
// ExitBootServices): each figure is its own handshakes' time, not the span
// between the two, and the bring-up's step ends with its own change.
void EachClockChangeIsTimedAlone(const MakeRun &m) {
  const nlohmann::json &changes = m.report["sections"]["cpuClock"]["changes"];
  ASSERT_EQ(changes.size(), 2u) << changes;
  for (const nlohmann::json &c : changes) {
    EXPECT_LT(c["time"].get<VirtualTime>(), kMs) << c;
  }
  EXPECT_GT(changes[1]["start"].get<VirtualTime>(), changes[0]["end"].get<VirtualTime>());
  EXPECT_EQ(m.report["sections"]["cpuClock"]["changeTime"], changes[0]["time"]);
  const nlohmann::json &pll = m.report["sections"]["ioBringUp"]["steps"]["pllChange"];
  EXPECT_LT(pll["time"].get<VirtualTime>(), kMs) << pll;
}

// The boot's virtual time against the waits the firmware must make: every
// piece of excess is named by a dispatched image, the storage driver's disk
// wait or the boot stages, and the pieces add up.
void TheTimingFigureNamesTheExcessByImage(const MakeRun &m) {
  const nlohmann::json &t = m.report["timing"];
  const VirtualTime total = t["time"], mandated = t["mandated"];
  const nlohmann::json &boot = m.report["boots"][0];
  EXPECT_EQ(total, boot["end"].get<VirtualTime>() - boot["start"].get<VirtualTime>());
  // The beeper's 4.35 s and the storage driver's five ticks at least.
  EXPECT_GE(mandated, 4350 * kMs + 5000 * kMs);
  EXPECT_GE(t["ratio"].get<double>(), 1.0);
  EXPECT_LT(t["ratio"].get<double>(), 1.5);
  const std::set<std::string> names(m.images.begin(), m.images.end());
  VirtualTime sum = mandated;
  for (const nlohmann::json &piece : t["excess"]) {
    const std::string name = piece["name"];
    EXPECT_TRUE(names.count(name) || name == kStages || name.rfind("SasCtrlDxe (", 0) == 0) << name;
    sum += piece["time"].get<VirtualTime>();
  }
  EXPECT_EQ(sum, total);
  EXPECT_NE(m.run.out.find("against the waits the firmware must make"), std::string::npos);
}

// The tables the run wrote, in the forms dmidecode and iasl read.
void TablesForTheRealTools(const MakeRun &m) {
  const std::string dmidecode = FindTool("dmidecode");
  if (!dmidecode.empty()) {
    Outcome decoded = RunCommand("'" + dmidecode + "' -q --from-dump '" + (m.dir / "smbios.bin").string() + "' -t 1");
    EXPECT_EQ(decoded.code, 0) << decoded.out;
    EXPECT_NE(decoded.out.find("System Information"), std::string::npos) << decoded.out;
  }
  const std::string iasl = FindTool("iasl");
  if (!iasl.empty()) {
    const fs::path acpi = m.dir / "acpi";
    Outcome iaslRun = RunCommand("cd '" + acpi.string() + "' && '" + iasl + "' -d PCCT1.dat SSDT1.dat");
    EXPECT_EQ(iaslRun.code, 0) << iaslRun.out;
    EXPECT_TRUE(fs::exists(acpi / "SSDT1.dsl"));
  }
}

// Reports are for diffing: two runs of one board write the same report
// (no host address, no host time, nothing drawn from the host's random
// numbers), and print the same summary.
void ASecondRunWritesTheSameReport(const MakeRun &m, const Outcome &second, const fs::path &secondDir) {
  ASSERT_EQ(second.code, 0) << second.err;
  auto lines = [](const fs::path &file) {
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  const std::vector<std::string> a = lines(m.dir / "report.json"), b = lines(secondDir / "report.json");
  ASSERT_FALSE(a.empty());
  size_t differing = 0;
  for (size_t i = 0; i < std::max(a.size(), b.size()); i++) {
    const std::string left = i < a.size() ? a[i] : "(none)", right = i < b.size() ? b[i] : "(none)";
    if (left != right && differing++ < 5) {
      ADD_FAILURE() << "report line " << i + 1 << ":\n  " << left.substr(0, 200) << "\n  " << right.substr(0, 200);
    }
  }
  EXPECT_EQ(differing, 0u);
  // The serial log and the summary, up to the line naming the run's own report file.
  auto summary = [](const std::string &out) { return out.substr(0, out.find("\nreport ")); };
  EXPECT_EQ(summary(second.out), summary(m.run.out));
}

Outcome MakeRunBoot(const fs::path &dir) {
  const std::string build = std::getenv("ZV_BUILD");
  return RunZvsim({"boot", "--images", build + "/Images", "--dispatch", build + "/gen/Flash.txt", "--until", "end",
                   "--report", (dir / "report.json").string(), "--acpi", (dir / "acpi").string(), "--smbios",
                   (dir / "smbios.bin").string()});
}

TEST(MakeRunTest, DefaultBoardWithEveryImage) {
  const char *build = std::getenv("ZV_BUILD");
  ASSERT_NE(build, nullptr);
  MakeRun m;
  m.dir = TemporaryFolder("make-run");
  m.run = MakeRunBoot(m.dir);
  std::ifstream in(m.dir / "report.json");
  m.report = nlohmann::json::parse(in, nullptr, false);
  std::ifstream flash(std::string(build) + "/gen/Flash.txt");
  for (std::string line; std::getline(flash, line);) {
    if (!line.empty() && line[0] != '#') {
      m.images.push_back(line);
    }
  }
  for (auto [what, check] : {std::pair{"images", &EveryImageRunsToTheSwitchToVirtualAddresses},
                             std::pair{"disk wait", &TheBootManagerWaitsForTheDisks},
                             std::pair{"serdes", &TheSerdesFigureIsTheBringUpAlone},
                             std::pair{"clock", &EachClockChangeIsTimedAlone},
                             std::pair{"timing", &TheTimingFigureNamesTheExcessByImage},
                             std::pair{"tables", &TablesForTheRealTools}}) {
    SCOPED_TRACE(what);
    check(m);
  }
  const fs::path again = TemporaryFolder("make-run-again");
  ASecondRunWritesTheSameReport(m, MakeRunBoot(again), again);
  fs::remove_all(again);
  fs::remove_all(m.dir);
}

}  // namespace
}  // namespace zv::sim
