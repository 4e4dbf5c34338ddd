// The choice of the best language among those a caller supports: RFC 4646
// tags matched whole or cut back at a '-', ISO 639-2 codes by their three
// characters, the requested languages tried in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <Board/Board.h>
#include <Core/Platform.h>

#include <Uefi.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

namespace {

// Runs GetBestLanguage against a table of supported lists and requests. Each entry becomes one
// parameterised test: the fixture powers up a simulated platform and lends its boot services to
// gBS, the test makes the call, compares the answer and frees it. A final check on outstanding
// allocations catches leaks on both the match and the no-match path. A separate test covers a
// missing supported list without the fixture.
struct LanguageCase {
  const char *name;
  const char *supported;
  bool iso639;
  std::vector<const char *> requested;  // at most three
  const char *best;                     // nullptr: none
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of the raw bytes of the structure.
void PrintTo(const LanguageCase &c, std::ostream *os) { *os << c.name; }

// board must stay declared before platform: members are constructed in declaration order, and
// platform is built from board.
class BestLanguage : public ::testing::TestWithParam<LanguageCase> {
 protected:
  BestLanguage() : platform(board) {}
  void SetUp() override {
    platform.PowerOn();
    // The library allocates and frees through this global, so it has to be set before the test
    // body runs.
    gBS = platform.BootServices();
  }
  void TearDown() override { gBS = nullptr; }

  zv::Board board;
  zv::Platform platform;
};

TEST_P(BestLanguage, Chooses) {
  const LanguageCase &c = GetParam();
  ASSERT_LE(c.requested.size(), 3u);
  std::vector<const char *> args = c.requested;
  // Missing requests become nullptr, which ends the variable argument list early. The extra
  // nullptr in the call ends it when three requests are given.
  args.resize(3, nullptr);
  CHAR8 *best = GetBestLanguage(c.supported, c.iso639 ? 1 : 0, args[0], args[1], args[2], nullptr);
  if (c.best == nullptr) {
    EXPECT_EQ(best, nullptr) << best;
  } else {
    ASSERT_NE(best, nullptr);
    EXPECT_STREQ(best, c.best);
    FreePool(best);
  }
  // The returned string has been freed by now, so anything left was allocated by the call and not
  // released.
  EXPECT_TRUE(platform.Memory().Outstanding().empty());
}

constexpr const char *kRfc = "en-US;zh-Hans;zh";

// A request is cut back from its end: zh-Hant-TW has no entry, nor has zh-Hant, and zh then
// matches the third one. The supported tags are never shortened, so en does not find en-US. The
// lambda turns the names into test name suffixes, so they must be unique and contain no spaces or
// dashes.
INSTANTIATE_TEST_SUITE_P(Cases, BestLanguage, ::testing::Values(
  LanguageCase{"Exact", kRfc, false, {"en-US"}, "en-US"},
  LanguageCase{"ExactLaterEntryOverEarlierLongerOne", kRfc, false, {"zh"}, "zh"},
  LanguageCase{"CutBackAtDash", kRfc, false, {"zh-Hans-CN"}, "zh-Hans"},
  LanguageCase{"CutBackTwice", kRfc, false, {"zh-Hant-TW"}, "zh"},
  LanguageCase{"PrefixOfASupportedTagIsNoMatch", kRfc, false, {"e"}, nullptr},
  LanguageCase{"LanguageWithoutRegionIsNoMatch", kRfc, false, {"en"}, nullptr},
  LanguageCase{"CutOnlyAtADash", kRfc, false, {"zh-Han"}, "zh"},
  LanguageCase{"CaseCounts", kRfc, false, {"en-us"}, nullptr},
  LanguageCase{"OnlyTheFirstCodeOfARequest", kRfc, false, {"fr;en-US"}, nullptr},
  LanguageCase{"RequestedInOrder", kRfc, false, {"fr", "e", "zh-Hans"}, "zh-Hans"},
  LanguageCase{"FirstRequestThatMatchesWins", kRfc, false, {"zh", "en-US"}, "zh"},
  LanguageCase{"ListItselfGivesItsFirst", kRfc, false, {"", kRfc}, "en-US"},
  LanguageCase{"EmptyEntriesSkipped", ";;fr;;en-US;", false, {"en-US"}, "en-US"},
  LanguageCase{"NothingRequested", kRfc, false, {}, nullptr},
  LanguageCase{"Iso639Exact", "engfraspa", true, {"fra"}, "fra"},
  LanguageCase{"Iso639ThreeCharactersOfTheRequest", "engfraspa", true, {"spaX"}, "spa"},
  LanguageCase{"Iso639ShortCodeIsNoMatch", "engfraspa", true, {"fr"}, nullptr},
  LanguageCase{"Iso639CodesAreNotSplit", "engfraspa", true, {"gfr"}, nullptr},
  LanguageCase{"Iso639RequestedInOrder", "engfraspa", true, {"deu", "spa", "eng"}, "spa"}),
  [](const auto &info) { return std::string(info.param.name); });

// No boot services are set up here, so the call has to return before it allocates.
TEST(BestLanguageArguments, NoSupportedList) {
  EXPECT_EQ(GetBestLanguage(nullptr, 0, "en-US", nullptr), nullptr);
}

}  // namespace
