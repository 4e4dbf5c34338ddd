// Two driver images that link the setup libraries, loaded in one boot:
// each has its own copy of the libraries, both share the one UI language
// record of the boot, and the language variables are set when they load.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <Core/Platform.h>
#include <Core/Scenario.h>

#include <Protocol/UiLanguageBuffer.h>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The terminating zero is part of the data, so Ascii("eng") gives four bytes and every comparison
// with a stored variable covers the terminator too.
Bytes Ascii(const std::string &text) {
  Bytes bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

struct ProbeLine {
  std::string record;
  std::string tag;
};

// The probes' lines on the serial log, in order.
std::vector<ProbeLine> ProbeLines(const std::string &log) {
  std::vector<ProbeLine> out;
  // This has to match the probe's DEBUG format. The tag group may be empty, so a probe that got no
  // record still yields a line if its pointer prints in hex.
  const std::regex line(R"re(UiLanguageProbe: record ([0-9A-Fa-fx]+) "([^"]*)")re");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    out.push_back({(*it)[1], (*it)[2]});
  }
  return out;
}

// An empty optional leaves that variable unset before the drivers load. The order of drivers
// matters: the front one is expected to own the record.
struct ImagesCase {
  const char *name;
  std::vector<std::string> drivers;
  std::optional<Bytes> lang, platformLang;
  Bytes langAfter, platformLangAfter;
  const char *tag;
};
void PrintTo(const ImagesCase &c, std::ostream *os) { *os << c.name; }

class TwoImages : public ::testing::TestWithParam<ImagesCase> {};

TEST_P(TwoImages, ShareOneRecordAndSetTheVariables) {
  const auto &c = GetParam();
  zv::test::Scenario s;
  // The callback fills the clock and the variables while Boot() runs, so the images already find
  // them when they load.
  s.Drivers(c.drivers).StopAfter(zv::Stage::Dispatch).OnBoot([&](zv::Platform &p) {
    EFI_TIME time = {};
    time.Year = 2025;
    time.Month = 6;
    time.Day = 1;
    // Without a real date the record would fall back to "zh-Hans", and the "Valid" case could not
    // show its "en-US".
    p.Rtc().Preset(time, p.GetBoard().GetClock().Now());
    if (c.lang) p.Variables().Put(u"Lang", gEfiGlobalVariableGuid, kNvBsRt, *c.lang);
    if (c.platformLang) p.Variables().Put(u"PlatformLang", gEfiGlobalVariableGuid, kNvBsRt, *c.platformLang);
  });
  ASSERT_TRUE(s.Boot()) << s.Failure();

  for (const auto &driver : c.drivers) {
    ASSERT_TRUE(s.Image(driver).has_value()) << driver;
  }
  const auto lines = ProbeLines(s.Serial().Text());
  // An assertion, because both entries are indexed below.
  ASSERT_EQ(lines.size(), 2u) << s.Serial().Text();
  EXPECT_EQ(lines[0].record, lines[1].record) << "one record for both images";
  EXPECT_EQ(lines[0].tag, c.tag);
  EXPECT_EQ(lines[1].tag, c.tag);

  zv::Platform &p = s.GetPlatform();
  const auto holders = p.Handles().HandlesWith(gUiLanguageBufferProtocolGuid);
  ASSERT_EQ(holders.size(), 1u);
  const VOID *record = p.Handles().Interface(holders[0], gUiLanguageBufferProtocolGuid);
  // The record's address must be the start of one outstanding allocation of exactly the record's
  // size.
  size_t owned = 0;
  for (const auto &a : p.Memory().Outstanding()) {
    if (a.address == reinterpret_cast<uint64_t>(record)) {
      EXPECT_EQ(a.owner, c.drivers.front()) << "the first image that needs the record makes it";
      EXPECT_EQ(a.size, sizeof(UI_LANGUAGE_BUFFER));
      owned++;
    }
  }
  // Without this count the loop would pass silently if no allocation matched.
  EXPECT_EQ(owned, 1u);

  const auto lang = s.VariableData(u"Lang", gEfiGlobalVariableGuid);
  const auto platformLang = s.VariableData(u"PlatformLang", gEfiGlobalVariableGuid);
  EXPECT_EQ(lang, c.langAfter);
  EXPECT_EQ(platformLang, c.platformLangAfter);
}

// "Valid" loads B before A, so the owner must follow the load order and not the name. In "Foreign"
// neither "deu" nor "fr" is supported: both variables are replaced, and the probes report the
// replaced tag, "zh-Hans", not "fr".
INSTANTIATE_TEST_SUITE_P(Boots, TwoImages, ::testing::Values(
  ImagesCase{"Missing", {"UiLanguageProbeA", "UiLanguageProbeB"}, std::nullopt, std::nullopt, Ascii("eng"),
             Ascii("zh-Hans"), "zh-Hans"},
  ImagesCase{"Foreign", {"UiLanguageProbeA", "UiLanguageProbeB"}, Ascii("deu"), Ascii("fr"), Ascii("eng"),
             Ascii("zh-Hans"), "zh-Hans"},
  ImagesCase{"Valid", {"UiLanguageProbeB", "UiLanguageProbeA"}, Ascii("fra"), Ascii("en-US"), Ascii("fra"),
             Ascii("en-US"), "en-US"}),
  [](const auto &info) { return std::string(info.param.name); });

}  // namespace
