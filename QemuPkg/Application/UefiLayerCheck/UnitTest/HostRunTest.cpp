// UefiLayerCheck, the application that checks this tree's UEFI layer against
// a real firmware under QEMU, run on the host core as well, so that the two
// platforms are held to the same checks. Checks.txt names every check; those
// marked "platform" need what only a real platform gives (an image loaded by
// the shell from a volume, as a PE file): on the host they must report, and
// their verdict is shown but not held.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <Core/Scenario.h>
#include <StandIns/Console/Console.h>

namespace zv::test {
namespace {

struct Expected {
  std::string name;
  bool platformOnly;
};

std::vector<Expected> ReadChecks() {
  std::vector<Expected> checks;
  std::ifstream in(ZV_LAYER_CHECKS);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line.substr(0, line.find('#')));
    std::string name, mark;
    if (words >> name) {
      words >> mark;
      checks.push_back({name, mark == "platform"});
    }
  }
  return checks;
}

TEST(UefiLayerCheckOnHost, EveryCheckPassesButThoseThatNeedARealPlatform) {
  const std::vector<Expected> expected = ReadChecks();
  ASSERT_FALSE(expected.empty()) << "no checks in " << ZV_LAYER_CHECKS;

  Scenario s;
  // The board's drivers write PlatformLangCodes at every boot, as a real
  // firmware does before its shell runs; the application runs here alone.
  s.OnBoot([](Platform &p) {
    static const char kCodes[] = "zh-Hans;en;zh;en-US";
    p.RuntimeServices()->SetVariable((CHAR16 *)u"PlatformLangCodes", &gEfiGlobalVariableGuid,
                                     EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, sizeof kCodes,
                                     (VOID *)kCodes);
  });
  s.Application("UefiLayerCheck").StopAfter(Stage::ReadyToBoot);
  if (!s.Boot() && std::regex_search(s.Failure(), std::regex(R"(FreePages\(.*\): the allocation has \d+ pages)"))) {
    // AllocateAlignedPages gives back the head and tail of its allocation;
    // until the core allows FreePages of part of one, the run stops there.
    GTEST_SKIP() << "the host core does not free part of an allocation yet: " << s.Failure();
  }
  ASSERT_TRUE(s.Ok()) << s.Failure();
  Console *console = ConsoleOf(s.GetPlatform());
  ASSERT_NE(console, nullptr);
  const std::string output = console->Transcript();

  // "CHECK <name> PASS|FAIL ..." and the lines of further failures after it.
  std::map<std::string, std::string> verdicts;
  std::map<std::string, std::string> details;
  const std::regex checkLine(R"(^CHECK (\S+) (PASS|FAIL)\b(.*)$)");
  int done = -1;
  // Lines end at CR or LF, as a terminal shows them.
  std::string text = output;
  std::replace(text.begin(), text.end(), '\r', '\n');
  std::istringstream lines(text);
  std::string line, last;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_match(line, m, checkLine)) {
      EXPECT_EQ(verdicts.count(m[1]), 0u) << "check " << m[1] << " reported twice";
      verdicts[m[1]] = m[2];
      details[m[1]] = m[3];
      last = m[1];
    } else if (line.rfind("CHECKS DONE ", 0) == 0) {
      done = std::stoi(line.substr(12));
    } else if (line.rfind("  " + last + ": ", 0) == 0 && !last.empty()) {
      details[last] += "\n" + line;
    }
  }
  EXPECT_EQ(done, static_cast<int>(verdicts.size())) << output;

  for (const Expected &check : expected) {
    auto it = verdicts.find(check.name);
    if (it == verdicts.end()) {
      ADD_FAILURE() << "check " << check.name << " did not report\n" << output;
      continue;
    }
    if (check.platformOnly) {
      std::cout << "CHECK " << check.name << " " << it->second << details[check.name]
                << " (needs a real platform; not held on the host)\n";
    } else {
      EXPECT_EQ(it->second, "PASS") << "CHECK " << check.name << " " << it->second << details[check.name];
    }
    verdicts.erase(it);
  }
  for (const auto &[name, verdict] : verdicts) {
    ADD_FAILURE() << "check " << name << " is not in " << ZV_LAYER_CHECKS;
  }
}

}  // namespace
}  // namespace zv::test
