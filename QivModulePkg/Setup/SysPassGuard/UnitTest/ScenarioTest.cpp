// SysPassGuard's image on the host platform with the PasswordLockoutCheck
// application, across the warm reset of the retry limit: the checks of the
// application on both boots, the warning on screen (written as PNG under
// $ZV_BUILD/Screens/SysPassGuard/), the reset and the record after it; and
// the same run through the simulator, whose report shows the reboot.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <StandIns/Console/Console.h>
#include <Core/Scenario.h>
#include <Sim.h>

#include <Guid/SysPdVariable.h>

namespace {

namespace fs = std::filesystem;

// Boots the driver and the lockout application twice, once through the scenario class and once
// through the simulator's command line, and judges both runs mainly by the serial text. ChecksOf
// turns that text into passed names, failed names and totals, which the two tests compare with
// what the application prints on each boot. In the first test a timer callback also watches the
// screen for the warning and keeps its text and picture. Output goes below the directory from
// ZV_BUILD, or the current directory if that is not set.
fs::path BuildDir() {
  const char *build = std::getenv("ZV_BUILD");
  return build != nullptr ? fs::path(build) : fs::current_path();
}

// A failed entry holds the check's name followed by its detail; done gets one number per finished
// run of an application, in serial order.
struct CheckLines {
  std::vector<std::string> passed, failed;
  std::vector<int> done;
};

CheckLines ChecksOf(const std::string &serial) {
  CheckLines out;
  // "CHECKS DONE 5" does not match the first pattern, which wants a space right after CHECK, so it
  // reaches the second one.
  const std::regex check(R"(CHECK (\S+) (PASS|FAIL)(.*))"), done(R"(CHECKS DONE (\d+))");
  std::smatch m;
  std::istringstream in(serial);
  for (std::string line; std::getline(in, line);) {
    // Searches within the line, so text in front of a check does not hide it. "CHECK Clear FAIL
    // stayed" is stored in failed as "Clear stayed".
    if (std::regex_search(line, m, check)) {
      (m[2] == "PASS" ? out.passed : out.failed).push_back(m[1].str() + m[3].str());
    } else if (std::regex_search(line, m, done)) {
      out.done.push_back(std::stoi(m[1]));
    }
  }
  return out;
}

// The warning in the platform's default UI language, Simplified Chinese.
const std::string kMistypedChinese = "密码已连续输错三次，按 Enter 键将重新启动。";

// The text and a PNG of the screen the first time the warning is on it.
struct WarningWatch {
  zv::Platform *platform = nullptr;
  fs::path png;
  // Empty until the warning has been seen; Look uses it as its sign to stop.
  std::string text;
  int boot = 0;

  // Timer callback; context is the WarningWatch given to CreateEvent, whose platform must be set
  // before the boot starts.
  static VOID EFIAPI Look(EFI_EVENT event, VOID *context) {
    auto *self = static_cast<WarningWatch *>(context);
    zv::Console *console = zv::ConsoleOf(*self->platform);
    // Keeps the first sighting: later ticks would otherwise overwrite the text, the boot number
    // and the picture.
    if (!self->text.empty() || console == nullptr) return;
    std::string screen = console->Text();
    if (screen.find(kMistypedChinese) != std::string::npos) {
      self->text = screen;
      self->boot = self->platform->BootNumber();
      std::string error;
      EXPECT_TRUE(console->WritePng(self->png.string(), &error)) << error;
    }
  }
};

TEST(SysPassGuardScenario, MistypesWarnResetAndTheNextBootStartsClean) {
  const fs::path screens = BuildDir() / "Screens" / "SysPassGuard";
  fs::create_directories(screens);
  // Declared before the scenario so that it is destroyed after it, since the timer event holds its
  // address.
  WarningWatch watch;
  watch.png = screens / "mistyped-warning.png";
  // A picture left by an earlier run would satisfy the fs::exists check at the end.
  fs::remove(watch.png);

  zv::test::Scenario s;
  watch.platform = &s.GetPlatform();
  // The person at the keyboard answers the warning a second after start.
  zv::PushKeys(s.GetPlatform(), "{wait:1s}{Enter}");
  s.Drivers({"SysPassGuard"})
      .Application("PasswordLockoutCheck")
      .StopAfter(zv::Stage::ReadyToBoot)
      .MaxResets(1)
      .OnBoot([&](zv::Platform &p) {
        EFI_EVENT look = nullptr;
        ASSERT_EQ(p.BootServices()->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, WarningWatch::Look,
                                                &watch, &look),
                  EFI_SUCCESS);
        // Polls every 50 ms, well within the one second before Enter is sent, so the box is caught
        // while it waits.
        ASSERT_EQ(p.BootServices()->SetTimer(look, TimerPeriodic, 50 * zv::kMillisecond), EFI_SUCCESS);
      });
  ASSERT_TRUE(s.Boot()) << s.Failure() << "\n" << s.Serial().Text();

  const CheckLines checks = ChecksOf(s.Serial().Text());
  EXPECT_TRUE(checks.failed.empty()) << ::testing::PrintToString(checks.failed);
  // 24 checks on the first boot (Located, 18 in RunStoreChecks, 5 around the lockout) and 5 on the
  // second. Adding or removing a check in the application changes this number.
  EXPECT_EQ(checks.passed.size(), 29u) << s.Serial().Text();
  EXPECT_EQ(checks.done, std::vector<int>{5}) << "the first boot never ends its checks; the second does";

  EXPECT_EQ(s.Result().boots, 2);
  ASSERT_EQ(s.Resets().size(), 1u);
  EXPECT_EQ(s.Resets()[0].type, EfiResetWarm);
  EXPECT_EQ(s.Resets()[0].caller, "SysPassGuard");
  EXPECT_EQ(s.Resets()[0].boot, 1);

  EXPECT_EQ(watch.boot, 1);
  EXPECT_NE(watch.text.find("告警"), std::string::npos) << "the warning box's title\n" << watch.text;
  EXPECT_TRUE(fs::exists(watch.png));

  auto record = s.VariableData(SYS_PD_VARIABLE_NAME, gSysPdVariableGuid);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->size(), 121u);
  // Byte 107 is the shared mistype counter, which has to be stored as 0 although three mistypes
  // preceded the reset.
  EXPECT_EQ((*record)[107], 0);
  EXPECT_EQ((*record)[52], 1) << "password 0 stays set";
}

TEST(SysPassGuardScenario, SimulatorReportShowsTheReboot) {
  const fs::path out = BuildDir() / "Screens" / "SysPassGuardSim";
  // Clears old output, so a report from an earlier run cannot be parsed in place of a new one.
  fs::remove_all(out);
  fs::create_directories(out);
  const fs::path report = out / "report.json";
  std::FILE *log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  // The same run as above in command line form; both output streams go to one temporary file,
  // which is shown if the exit code is not 0.
  const int code = zv::sim::Main({"boot", "--images", (BuildDir() / "Images").string(), "--until", "ready-to-boot",
                                  "--max-resets", "1", "--keys", "{wait:1s}{Enter}", "--screens", out.string(),
                                  "--report", report.string(), "SysPassGuard", "PasswordLockoutCheck"},
                                 log, log);
  // Moves back to the start and allows reading, as a stream just written to needs a repositioning
  // before input.
  std::rewind(log);
  std::string console;
  // c is an int so that EOF stays distinct from every character value.
  for (int c; (c = std::fgetc(log)) != EOF;) console.push_back(static_cast<char>(c));
  std::fclose(log);
  ASSERT_EQ(code, 0) << console;

  std::ifstream in(report);
  ASSERT_TRUE(in) << report;
  const nlohmann::json json = nlohmann::json::parse(in);
  ASSERT_EQ(json["boots"].size(), 2u);
  ASSERT_EQ(json["resets"].size(), 1u);
  EXPECT_EQ(json["resets"][0]["caller"], "SysPassGuard");
  // Leaves out the first letter so that both "Warm" and "warm" match.
  EXPECT_NE(json["resets"][0]["type"].get<std::string>().find("arm"), std::string::npos) << json["resets"][0];
  std::string serial;
  // The report holds separate lines; the line breaks are put back because ChecksOf splits on them.
  for (const auto &line : json["serial"]) serial += line["text"].get<std::string>() + "\n";
  const CheckLines checks = ChecksOf(serial);
  EXPECT_TRUE(checks.failed.empty()) << ::testing::PrintToString(checks.failed);
  EXPECT_EQ(checks.done, std::vector<int>{5}) << serial;
}

}  // namespace
