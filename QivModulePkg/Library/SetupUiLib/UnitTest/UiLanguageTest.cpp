// The UI language: the global language variables after a setup driver's
// constructors, the shared UI language record (made from PlatformLang and
// the RTC rule), the language HiiGetString picks, and the library's own
// string package as the HII database holds it.
#include "SetupUiTestPlatform.h"

#include <optional>

#include "SetupUiLibStrDefs.h"

namespace setupui {
namespace {

using Bytes = std::vector<uint8_t>;

// ----------------------------------------------------- supported lists

struct ListCase {
  const char *name;
  const char *supported;
  const char *language;
  // Chooses the list format: true for three-letter codes packed without separators, false for tags
  // separated by semicolons.
  bool iso639;
  bool in;
};
void PrintTo(const ListCase &c, std::ostream *os) { *os << c.name; }

class SupportedLangCodes : public ::testing::TestWithParam<ListCase> {};

TEST_P(SupportedLangCodes, Membership) {
  const auto &c = GetParam();
  EXPECT_EQ(PlatformIsLangInSupportedLangCodes(c.supported, c.language, c.iso639), c.in);
}

// "gfr" does occur in "engfra", at offset 2, but codes start only at multiples of three, so it is
// no member. Tags must match a whole entry, including case: neither "zh-Han" nor "en-USA" passes
// for its neighbour.
INSTANTIATE_TEST_SUITE_P(Cases, SupportedLangCodes, ::testing::Values(
  ListCase{"IsoSecondCode", "engfraengfra", "fra", true, true},
  ListCase{"IsoNotAtACodeBoundary", "engfra", "gfr", true, false},
  ListCase{"IsoShortCode", "engfra", "en", true, false},
  ListCase{"IsoUnknown", "engfra", "deu", true, false},
  ListCase{"TagFirst", "zh-Hans;en;zh;en-US", "zh-Hans", false, true},
  ListCase{"TagLast", "zh-Hans;en;zh;en-US", "en-US", false, true},
  ListCase{"TagPrefixIsNotAMember", "zh-Hans;en;zh;en-US", "zh-Han", false, false},
  ListCase{"TagLongerIsNotAMember", "zh-Hans;en;zh;en-US", "en-USA", false, false},
  ListCase{"TagCaseMatters", "zh-Hans;en;zh;en-US", "EN-US", false, false},
  ListCase{"EmptyEntriesSkipped", ";;en;;fr", "fr", false, true},
  ListCase{"EmptyTag", "zh-Hans;en", "", false, false}),
  [](const auto &info) { return std::string(info.param.name); });

// ------------------------------------------------------ language variables

struct VariablesCase {
  const char *name;
  // An empty optional means that the variable does not exist, which differs from Ascii(""), a
  // variable holding just the terminator.
  std::optional<Bytes> lang, platformLang;  // before the driver loads
  Bytes langAfter, platformLangAfter;
};
void PrintTo(const VariablesCase &c, std::ostream *os) { *os << c.name; }

class LanguageVariables : public SetupUiPlatform, public ::testing::WithParamInterface<VariablesCase> {};

// The variables have to be in place before Construct(), since it is the constructors that judge
// and rewrite them.
TEST_P(LanguageVariables, AfterTheConstructors) {
  const auto &c = GetParam();
  if (c.lang) SetVariable(u"Lang", kNvBsRt, *c.lang);
  if (c.platformLang) SetVariable(u"PlatformLang", kNvBsRt, *c.platformLang);
  SetVariable(u"PlatformLangCodes", kBsRt, Ascii("en"));  // rewritten at every load
  Construct();

  // LangCodes is never set by the test, so finding it proves that the constructors created it. The
  // two lists are volatile, while the two chosen languages are kept across boots.
  const struct { std::u16string name; UINT32 attributes; Bytes data; } expected[] = {
      {u"LangCodes", kBsRt, Ascii("engfraengfra")},
      {u"PlatformLangCodes", kBsRt, Ascii("zh-Hans;en;zh;en-US")},
      {u"Lang", kNvBsRt, c.langAfter},
      {u"PlatformLang", kNvBsRt, c.platformLangAfter},
  };
  for (const auto &e : expected) {
    const zv::Variable *v = Variable(e.name);
    // An assertion, because the pointer is read next. The names are plain ASCII, so narrowing them
    // character by character is good enough for the message.
    ASSERT_NE(v, nullptr) << std::string(e.name.begin(), e.name.end());
    EXPECT_EQ(v->attributes, e.attributes) << std::string(e.name.begin(), e.name.end());
    EXPECT_EQ(v->data, e.data) << std::string(e.name.begin(), e.name.end());
  }
}

// A value stays only if it is both supported and terminated: "fra" as three bytes without the zero
// is replaced by "eng", although the code itself is in the list. "zh" stays as it is because it is
// an entry of its own and not a short form of "zh-Hans".
INSTANTIATE_TEST_SUITE_P(Values, LanguageVariables, ::testing::Values(
  VariablesCase{"Missing", std::nullopt, std::nullopt, Ascii("eng"), Ascii("zh-Hans")},
  VariablesCase{"SupportedStay", Ascii("fra"), Ascii("en-US"), Ascii("fra"), Ascii("en-US")},
  VariablesCase{"ShortTagStays", Ascii("eng"), Ascii("zh"), Ascii("eng"), Ascii("zh")},
  VariablesCase{"ForeignRewritten", Ascii("deu"), Ascii("fr"), Ascii("eng"), Ascii("zh-Hans")},
  VariablesCase{"EmptyRewritten", Ascii(""), Ascii(""), Ascii("eng"), Ascii("zh-Hans")},
  VariablesCase{"WithoutTerminatorRewritten", Ascii("fra", false), Ascii("en-US", false), Ascii("eng"),
                Ascii("zh-Hans")}),
  [](const auto &info) { return std::string(info.param.name); });

// ------------------------------------------------------------- the record

struct RecordCase {
  // The tag is what the record must hold after it is made from this PlatformLang and this clock.
  const char *name;
  std::optional<Bytes> platformLang;
  EFI_TIME rtc;
  bool rtcFails;
  const char *tag;
};
void PrintTo(const RecordCase &c, std::ostream *os) { *os << c.name; }

class UiLanguageRecord : public SetupUiPlatform, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(UiLanguageRecord, TakesPlatformLangUnlessTheRtcHasNoDate) {
  const auto &c = GetParam();
  if (c.platformLang) SetVariable(u"PlatformLang", kNvBsRt, *c.platformLang);
  platform.Rtc().Preset(c.rtc, board.GetClock().Now());
  platform.Rtc().SetFailure(c.rtcFails, false);
  // Only the services are constructed. The dialog library's constructor would replace an
  // unsupported PlatformLang such as "fr" first, and the record's own handling of it could not be
  // seen.
  ConstructServices();

  CHAR8 *record = nullptr;
  // TRUE asks for the record, which is made on this first call; FALSE, used further down, sets its
  // language.
  PlatformLanguageBuffer(TRUE, &record);
  ASSERT_NE(record, nullptr);
  EXPECT_STREQ(record, c.tag);
  // The text handed out is the start of the record itself, so the same pointer can be read as the
  // whole structure.
  EXPECT_EQ(reinterpret_cast<UI_LANGUAGE_BUFFER *>(record)->Changed, 0);
  EXPECT_EQ(platform.Handles().HandlesWith(gUiLanguageBufferProtocolGuid).size(), 1u);
  const zv::Variable *v = Variable(u"PlatformLang");
  // A fallback to "zh-Hans" stays in the record: the stored variable keeps its bytes, or stays
  // absent if it was.
  EXPECT_EQ(v ? std::optional<Bytes>(v->data) : std::nullopt, c.platformLang) << "the variable is not changed";
}

// Both sides of the length limit: 31 characters and the terminator make 32 bytes and fit, one more
// does not. They live at namespace scope because the case table keeps a pointer into k31.
const std::string k31(31, 'x'), k32(32, 'x');

// A clock before 2000, or at exactly 1 January 2000, counts as having no date and gives "zh-Hans"
// even with a good PlatformLang. "TakenAsItIs" shows that the tag is not checked against the
// supported list here; only its length and terminator matter.
INSTANTIATE_TEST_SUITE_P(Cases, UiLanguageRecord, ::testing::Values(
  RecordCase{"SetDate", Ascii("en-US"), Date(2025, 6, 1), false, "en-US"},
  RecordCase{"NewYear2000", Ascii("en-US"), Date(2000, 1, 1), false, "zh-Hans"},
  RecordCase{"Year1999", Ascii("en-US"), Date(1999, 12, 31), false, "zh-Hans"},
  RecordCase{"SecondOfJanuary2000", Ascii("en-US"), Date(2000, 1, 2), false, "en-US"},
  RecordCase{"February2000", Ascii("en-US"), Date(2000, 2, 1), false, "en-US"},
  RecordCase{"GetTimeFails", Ascii("en-US"), Date(2025, 6, 1), true, "zh-Hans"},
  RecordCase{"NoPlatformLang", std::nullopt, Date(2025, 6, 1), false, "zh-Hans"},
  RecordCase{"TakenAsItIs", Ascii("fr"), Date(2025, 6, 1), false, "fr"},
  RecordCase{"LongestTag", Ascii(k31), Date(2025, 6, 1), false, k31.c_str()},
  RecordCase{"TagTooLong", Ascii(k32), Date(2025, 6, 1), false, "zh-Hans"},
  RecordCase{"NoTerminator", Ascii("en-US", false), Date(2025, 6, 1), false, "zh-Hans"}),
  [](const auto &info) { return std::string(info.param.name); });

struct RtcCase {
  const char *name;
  EFI_TIME time;
  bool fails;
  bool valid;
};
void PrintTo(const RtcCase &c, std::ostream *os) { *os << c.name; }

// Tests the date rule on its own, without the record that is built on it.
class RtcDate : public SetupUiPlatform, public ::testing::WithParamInterface<RtcCase> {};

TEST_P(RtcDate, IsValid) {
  const auto &c = GetParam();
  platform.Rtc().Preset(c.time, board.GetClock().Now());
  platform.Rtc().SetFailure(c.fails, false);
  ConstructServices();
  EXPECT_EQ(IsRtcDateValid(), c.valid);
}

// The boundary is one single day: 1 January 2000 is refused and 2 January accepted. 1 December
// 2000 is valid too, so a day of 1 alone is not enough to refuse. A failed read is invalid
// whatever date was preset.
INSTANTIATE_TEST_SUITE_P(Cases, RtcDate, ::testing::Values(
  RtcCase{"Set", Date(2025, 6, 1), false, true},
  RtcCase{"FirstDayOf2000", Date(2000, 1, 1), false, false},
  RtcCase{"Before2000", Date(1999, 12, 31), false, false},
  RtcCase{"SecondDayOf2000", Date(2000, 1, 2), false, true},
  RtcCase{"LaterIn2000", Date(2000, 12, 1), false, true},
  RtcCase{"GetTimeFails", Date(2025, 6, 1), true, false}),
  [](const auto &info) { return std::string(info.param.name); });

// Starts each test with a record holding "en-US" and not yet marked as changed.
class UiLanguageSet : public SetupUiPlatform {
 protected:
  void SetUp() override {
    SetupUiPlatform::SetUp();
    // Must come before the first request, because the record takes its language from the variable
    // when it is made. The base class has already preset a valid date, so the tag is not replaced
    // by the fallback.
    SetVariable(u"PlatformLang", kNvBsRt, Ascii("en-US"));
    ConstructServices();
    PlatformLanguageBuffer(TRUE, reinterpret_cast<CHAR8 **>(&record));
    ASSERT_NE(record, nullptr);
  }

  void Set(const char *tag) {
    // The parameter serves both directions, so it is not const. With FALSE the tag is input; here
    // it is often a string literal, which must not be written to.
    CHAR8 *language = const_cast<CHAR8 *>(tag);
    PlatformLanguageBuffer(FALSE, &language);
  }

  UI_LANGUAGE_BUFFER *record = nullptr;
};

TEST_F(UiLanguageSet, TheSameRecordEveryTime) {
  VOID *located = nullptr;
  // The record is published as a protocol, and the interface found there must be the very pointer
  // the library hands out.
  ASSERT_EQ(bs->LocateProtocol(&gUiLanguageBufferProtocolGuid, nullptr, &located), EFI_SUCCESS);
  EXPECT_EQ(located, record);
  // Forgetting the cached pointer forces a new lookup; making a second record instead would show
  // up as another address or a second handle.
  mPlatLang = nullptr;  // as another image would: it finds the record installed
  CHAR8 *again = nullptr;
  PlatformLanguageBuffer(TRUE, &again);
  EXPECT_EQ(reinterpret_cast<VOID *>(again), located);
  EXPECT_EQ(platform.Handles().HandlesWith(gUiLanguageBufferProtocolGuid).size(), 1u);
}

// Setting the current tag again, or one of 32 characters, leaves both the text and the mark alone.
// The first tag that differs and fits sets Changed to 1.
TEST_F(UiLanguageSet, SetChangesOnlyToAnotherTagThatFits) {
  Set("en-US");
  EXPECT_EQ(record->Changed, 0);
  Set(k32.c_str());
  EXPECT_STREQ(record->Language, "en-US");
  EXPECT_EQ(record->Changed, 0);
  Set(k31.c_str());
  EXPECT_STREQ(record->Language, k31.c_str());
  EXPECT_EQ(record->Changed, 1);
  Set("fr");
  EXPECT_STREQ(record->Language, "fr");
  // "fr" ends at index 2. Index 3 held an 'x' of the 31-character tag, so a zero there shows that
  // the old text was cleared and not just cut short by a terminator.
  EXPECT_EQ(record->Language[3], '\0') << "no rest of the longer tag";
}

// ----------------------------------------------------------- HiiGetString

struct GetStringCase {
  const char *name;
  const char *uiLanguage;       // the record's tag
  // A null pointer means that the caller has no preference and the record's tag decides.
  const CHAR8 *language;        // the caller's choice
  EFI_STRING_ID id;
  const CHAR16 *text;           // nullptr: no string
};
void PrintTo(const GetStringCase &c, std::ostream *os) { *os << c.name; }

class HiiGetStringLanguage : public SetupUiPlatform, public ::testing::WithParamInterface<GetStringCase> {};

// The order of choice is the caller's language, then the record's, then the first language of the
// package.
TEST_P(HiiGetStringLanguage, CallerThenUiLanguageThenFirst) {
  const auto &c = GetParam();
  Construct();
  CHAR8 *tag = const_cast<CHAR8 *>(c.uiLanguage);
  // Set after Construct(), which leaves PlatformLang at its default of "zh-Hans"; the record takes
  // any tag that fits, even "fr", which the package lacks.
  PlatformLanguageBuffer(FALSE, &tag);
  // Taken once the record exists, so that only what HiiGetString allocates is counted. The string
  // belongs to the caller, and a missing one must leave nothing allocated.
  const size_t inUse = PoolInUse();
  CHAR16 *text = HiiGetString(mSetupUiStringHandle, c.id, c.language);
  if (c.text == nullptr) {
    EXPECT_EQ(text, nullptr);
  } else {
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text), std::u16string(c.text));
    FreePool(text);
  }
  EXPECT_EQ(PoolInUse(), inUse);
}

// "fr" is not in the package, so its first language, "en-US", answers with "Confirm". "de-DE" is
// missing too, but there the record's "zh-Hans" comes next and is found. The package's ids end at
// 16, so 17 has no string in any language.
INSTANTIATE_TEST_SUITE_P(Cases, HiiGetStringLanguage, ::testing::Values(
  GetStringCase{"UiLanguage", "zh-Hans", nullptr, STR_YES_BUTTON, u"\xFFF1是\xFFF0"},
  GetStringCase{"CallerFirst", "zh-Hans", "en-US", STR_YES_BUTTON, u"Yes"},
  GetStringCase{"CallerChinese", "en-US", "zh-Hans", STR_WARNING_TITLE, u"\xFFF1告警\xFFF0"},
  GetStringCase{"EnglishUi", "en-US", nullptr, STR_CONTINUE_BUTTON, u"Continue"},
  GetStringCase{"UnknownUiLanguageTakesTheFirst", "fr", nullptr, STR_CONFIRM_TITLE, u"Confirm"},
  GetStringCase{"UnknownCallerLanguageFallsToTheUi", "zh-Hans", "de-DE", STR_NO_BUTTON, u"\xFFF1否\xFFF0"},
  GetStringCase{"MissingId", "en-US", nullptr, 17, nullptr}),
  [](const auto &info) { return std::string(info.param.name); });

// ------------------------------------------------ the library's package

TEST_F(SetupUiPlatform, TheLibraryPackageInBothLanguages) {
  SetVariable(u"PlatformLang", kNvBsRt, Ascii("en-US"));
  Construct();
  ASSERT_TRUE(hii->IsList(mSetupUiStringHandle));
  EXPECT_EQ(zv::GuidToString(hii->ListGuid(mSetupUiStringHandle)), "EECDAB61-5444-429D-A789-06F3405AC5E4");
  EXPECT_EQ(hii->DriverOf(mSetupUiStringHandle), image);
  // The exact size of the exported package: a string added, removed or changed in length has to be
  // followed by a new number here.
  EXPECT_EQ(hii->Export(mSetupUiStringHandle).size(), 952u);
  // The order counts, since the first language is the one HiiGetString falls back to.
  EXPECT_EQ(hii->Languages(mSetupUiStringHandle), (std::vector<std::string>{"en-US", "zh-Hans"}));

  const std::u16string english[] = {
      u"English", u"Yes", u"No", u"Confirm", u"Enter", u"Continue", u"Warning", u"Setup Configuration",
      u"Discard Changes now?", u"Discard Changes and Exit now?", u"Are you sure load defaults?", u"load FormSet",
      u"Save Configuration Changes and Exit now?", u"Save Configuration Changes now?", u"Save as User Default?",
      u"Restore User Default?"};
  // Only the first seven texts are spelled out; the loop checks the other Chinese strings for
  // their markers alone.
  const std::u16string chinese[] = {u"中文", u"是", u"否", u"确认", u"确认", u"继续", u"告警"};
  // String ids start at 1 and the arrays at 0, so id 1 is compared with english[0].
  for (EFI_STRING_ID id = 1; id <= 16; id++) {
    EXPECT_EQ(hii->String(mSetupUiStringHandle, id, "en-US"), english[id - 1]) << id;
    const auto zh = hii->String(mSetupUiStringHandle, id, "zh-Hans");
    ASSERT_TRUE(zh.has_value()) << id;
    // An opening marker, at least one character and a closing marker. This also keeps size() - 2
    // below from wrapping around.
    ASSERT_GE(zh->size(), 3u) << id;
    EXPECT_EQ(zh->front(), u'\xFFF1') << id;
    EXPECT_EQ(zh->back(), u'\xFFF0') << id;
    if (id <= 7) EXPECT_EQ(zh->substr(1, zh->size() - 2), chinese[id - 1]) << id;
  }
}

TEST_F(SetupUiPlatform, TheDestructorRemovesThePackageAndFreesItsStrings) {
  ConstructServices();
  CHAR8 *record = nullptr;
  // Made before the pool is counted: the record stays after the destructor and would otherwise
  // look like a leak.
  PlatformLanguageBuffer(TRUE, &record);  // the record outlives the image
  const size_t inUse = PoolInUse();
  Construct();
  // Kept in a local, so that the check after the destructor does not depend on what the library's
  // own variable holds by then.
  const EFI_HII_HANDLE handle = mSetupUiStringHandle;
  // A dialog that returns without waiting stays on the screen, so the pool count at the end also
  // covers what it leaves for the destructor to free.
  ASSERT_EQ(ShowUiDialog(3, nullptr, nullptr, 0, u"left on screen", nullptr), UI_DIALOG_RESULT_NO_WAIT);
  ASSERT_EQ(SetupUiLibDestructor(image, st), EFI_SUCCESS);
  // Keeps TearDown from running the destructor a second time.
  constructed = false;
  EXPECT_FALSE(hii->IsList(handle));
  EXPECT_EQ(PoolInUse(), inUse);
}

}  // namespace
}  // namespace setupui
