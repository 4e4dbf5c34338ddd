// The HII database and string stand-ins: string packages read in every
// block form the firmware may hand in, refused when malformed, strings by id
// and language with the status codes of the HII string protocol, and package
// lists registered, listed, exported, updated and removed.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <Core/Guid.h>
#include <StandIns/Hii/HiiDatabase.h>

namespace zv {
namespace {

// The two GUIDs differ only in their first field, so a lookup that compared less than the whole
// GUID could still tell them apart by that field alone.
constexpr EFI_GUID kListGuid = {0x1c0ffee0, 0x1234, 0x4321, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kOtherGuid = {0x2c0ffee0, 0x1234, 0x4321, {1, 2, 3, 4, 5, 6, 7, 8}};

// Little-endian byte builder for packages.
struct Bytes {
  // Each method returns the builder itself, so a package can be written as one chained expression
  // that ends in .b. The multi-byte methods go through u8, low byte first, which fixes the byte
  // order whatever the host.
  std::vector<uint8_t> b;
  Bytes &u8(uint8_t v) { b.push_back(v); return *this; }
  Bytes &u16(uint16_t v) { u8(v & 0xFF); return u8(v >> 8); }
  Bytes &u32(uint32_t v) { u16(v & 0xFFFF); return u16(v >> 16); }
  // Appends the 16-bit terminator too; a case that needs an unterminated string has to write its
  // characters with u16 instead.
  Bytes &ucs2(std::u16string_view s) { for (char16_t c : s) u16(c); return u16(0); }
  Bytes &ascii(std::string_view s) { for (char c : s) u8(c); return u8(0); }
  Bytes &raw(const std::vector<uint8_t> &v) { b.insert(b.end(), v.begin(), v.end()); return *this; }
};

// A string package of the given language around string blocks (the end
// block is not added: cases that want one include it).
std::vector<uint8_t> StringPackageOf(const std::string &language, const std::vector<uint8_t> &blocks) {
  Bytes header;
  // The fixed part is 46 bytes: three 32-bit fields (12), sixteen 16-bit words (32) and one 16-bit
  // id (2). The language and its terminator follow, so "en-US" gives 46 + 5 + 1 = 52. The value is
  // written twice, as the header size and as the offset of the string blocks, because the blocks
  // start right behind the header.
  const uint32_t hdrSize = 46 + static_cast<uint32_t>(language.size()) + 1;
  header.u32(0).u32(hdrSize).u32(hdrSize);
  for (int i = 0; i < 16; i++) header.u16(0);
  header.u16(1).ascii(language).raw(blocks);
  // The first word holds the length in its low 24 bits and the package type in the top 8. The
  // length is known only once the blocks are in, so the word is written as 0 first and patched
  // here.
  const uint32_t length = static_cast<uint32_t>(header.b.size()) | (uint32_t{EFI_HII_PACKAGE_STRINGS} << 24);
  std::memcpy(header.b.data(), &length, 4);
  return header.b;
}

// Room for the list header is reserved up front and filled last, since its length field counts
// everything: the header, the packages and the 4-byte end package added here. Packages go in
// unchecked and in the order given, which lets the malformed cases pass through.
std::vector<uint8_t> ListOf(const EFI_GUID &guid, const std::vector<std::vector<uint8_t>> &packages) {
  Bytes list;
  list.b.resize(sizeof(EFI_HII_PACKAGE_LIST_HEADER));
  for (const auto &p : packages) list.raw(p);
  list.u32(4 | (uint32_t{EFI_HII_PACKAGE_END} << 24));
  EFI_HII_PACKAGE_LIST_HEADER header = {guid, static_cast<UINT32>(list.b.size())};
  std::memcpy(list.b.data(), &header, sizeof header);
  return list.b;
}

// The result points into the vector's own bytes, so the vector must outlive each use of the
// pointer and must not be resized meanwhile.
const EFI_HII_PACKAGE_LIST_HEADER *AsList(const std::vector<uint8_t> &bytes) {
  return reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(bytes.data());
}

// ------------------------------------------------------------------ blocks

struct BlockCase {
  const char *name;
  // The raw blocks, including the end block, which StringPackageOf does not add.
  std::vector<uint8_t> blocks;
  std::map<EFI_STRING_ID, std::u16string> strings;
  // The highest id the blocks use up; 0 when there are none.
  EFI_STRING_ID lastId;
};
// GoogleTest finds this overload by argument type and prints the case name in a failure instead of
// a dump of the struct's bytes.
void PrintTo(const BlockCase &c, std::ostream *os) { *os << c.name; }

class StringBlocks : public ::testing::TestWithParam<BlockCase> {};

// The whole map is compared, so an extra id fails the test as surely as a missing one.
TEST_P(StringBlocks, GiveTheirStringsById) {
  const auto &c = GetParam();
  const StringPackage p = ParseStringPackage(StringPackageOf("en-US", c.blocks));
  EXPECT_EQ(p.language, "en-US");
  EXPECT_EQ(p.strings, c.strings);
  EXPECT_EQ(p.lastId, c.lastId);
}

// Ids are not stored but counted from 1 as the blocks go by. In Skip1AndSkip2, skipping 2 makes
// "three" id 3, and skipping 300 from id 4 makes "x" id 304. A duplicate block takes an id of its
// own: it names id 1 and becomes id 2. The font block takes none, so "after" is still id 1; its
// length of 13 covers the whole block: 1 + 1 + 2 + 1 + 2 + 4 bytes and the 2-byte empty name.
INSTANTIATE_TEST_SUITE_P(Forms, StringBlocks, ::testing::Values(
  BlockCase{"Ucs2", Bytes().u8(0x14).ucs2(u"English").u8(0x14).ucs2(u"Yes").u8(0).b,
            {{1, u"English"}, {2, u"Yes"}}, 2},
  BlockCase{"Ucs2Font", Bytes().u8(0x15).u8(3).ucs2(u"Bold").u8(0).b, {{1, u"Bold"}}, 1},
  BlockCase{"StringsUcs2", Bytes().u8(0x16).u16(2).ucs2(u"a").ucs2(u"b").u8(0).b, {{1, u"a"}, {2, u"b"}}, 2},
  BlockCase{"Skip1AndSkip2", Bytes().u8(0x22).u8(2).u8(0x14).ucs2(u"three").u8(0x21).u16(300).u8(0x14).ucs2(u"x").u8(0).b,
            {{3, u"three"}, {304, u"x"}}, 304},
  BlockCase{"Duplicate", Bytes().u8(0x14).ucs2(u"same").u8(0x20).u16(1).u8(0).b, {{1, u"same"}, {2, u"same"}}, 2},
  BlockCase{"Scsu", Bytes().u8(0x10).ascii("plain").u8(0x12).u16(2).ascii("p").ascii("q").u8(0).b,
            {{1, u"plain"}, {2, u"p"}, {3, u"q"}}, 3},
  BlockCase{"FontBlockSteppedOver",
            Bytes().u8(0x31).u8(0x40).u16(13).u8(1).u16(19).u32(0).ucs2(u"").u8(0x14).ucs2(u"after").u8(0).b,
            {{1, u"after"}}, 1},
  BlockCase{"WideMarkersKept", Bytes().u8(0x14).ucs2(u"\xFFF1中文\xFFF0").u8(0).b, {{1, u"\xFFF1中文\xFFF0"}}, 1},
  BlockCase{"EmptyPackage", Bytes().u8(0).b, {}, 0}),
  [](const auto &info) { return std::string(info.param.name); });

// The comparison is byte for byte, so the encoder must write the gap in the ids as the same skip
// block: the first string is id 1, ids 2 to 4 are skipped and the second string is id 5.
TEST(StringBlocks, EncodingGivesBackWhatWasParsed) {
  const auto bytes = StringPackageOf("zh-Hans", Bytes().u8(0x14).ucs2(u"中文").u8(0x22).u8(3).u8(0x14).ucs2(u"五").u8(0).b);
  EXPECT_EQ(EncodeStringPackage(ParseStringPackage(bytes)), bytes);
}

// -------------------------------------------------------- refused lists

struct BadCase {
  const char *name;
  std::vector<uint8_t> list;
  // All refusals share one status code, so this text is what shows that a list was refused for the
  // intended reason and not for some other flaw.
  const char *cause;  // part of LastError()
};
void PrintTo(const BadCase &c, std::ostream *os) { *os << c.name; }

// Offset 16 is the list's length field, right behind the 16-byte GUID. Only the stated length
// changes, not the bytes held, and the list is taken by value, so kGood stays intact.
std::vector<uint8_t> WithPackageLength(std::vector<uint8_t> list, uint32_t length) {
  std::memcpy(list.data() + 16, &length, 4);
  return list;
}

class RefusedLists : public ::testing::TestWithParam<BadCase> {};

// A refused list must also leave nothing registered, hence the check that the database is still
// empty.
TEST_P(RefusedLists, AreInvalidParameters) {
  const auto &c = GetParam();
  HiiDatabase db;
  EFI_HII_HANDLE handle = nullptr;
  EXPECT_EQ(db.Database()->NewPackageList(db.Database(), AsList(c.list), nullptr, &handle), EFI_INVALID_PARAMETER);
  EXPECT_NE(db.LastError().find(c.cause), std::string::npos) << db.LastError();
  EXPECT_TRUE(db.Lists().empty());
}

// A well-formed list with "English" as id 1. Two malformed cases change the length in a copy of
// it, and the list tests further down register it as it is.
const auto kGood = ListOf(kListGuid, {StringPackageOf("en-US", Bytes().u8(0x14).ucs2(u"English").u8(0).b)});

// A length of 8 cannot even hold the 20-byte list header. Taking 4 off the true length leaves the
// end package outside the list. The word 0x04000100 claims a package of 0x100 = 256 bytes in a
// list of only 28. UnterminatedString breaks off inside a string, while NoEndBlock has a complete
// string and then no end block. The duplicate names id 5 in a package that has no strings at all.
INSTANTIATE_TEST_SUITE_P(Malformed, RefusedLists, ::testing::Values(
  BadCase{"ListShorterThanHeader", WithPackageLength(kGood, 8), "below its minimum"},
  BadCase{"NoEndPackage", WithPackageLength(kGood, static_cast<uint32_t>(kGood.size() - 4)), "without an end package"},
  BadCase{"PackageLongerThanList",
          ListOf(kListGuid, {Bytes().u32(0x04000100).b}), "does not fit the list"},
  BadCase{"UnterminatedString",
          ListOf(kListGuid, {StringPackageOf("en-US", Bytes().u8(0x14).u16('a').u16('b').b)}), "past the end"},
  BadCase{"NoEndBlock", ListOf(kListGuid, {StringPackageOf("en-US", Bytes().u8(0x14).ucs2(u"a").b)}), "past the end"},
  BadCase{"UnknownBlock", ListOf(kListGuid, {StringPackageOf("en-US", Bytes().u8(0x77).u8(0).b)}), "unknown string block"},
  BadCase{"DuplicateOfNothing", ListOf(kListGuid, {StringPackageOf("en-US", Bytes().u8(0x20).u16(5).u8(0).b)}),
          "which has no text"},
  BadCase{"CompressedScsu", ListOf(kListGuid, {StringPackageOf("en-US", Bytes().u8(0x10).u8(0xF0).u8(0).u8(0).b)}),
          "SCSU"}),
  [](const auto &info) { return std::string(info.param.name); });

// -------------------------------------------------------------- strings

class HiiStrings : public ::testing::Test {
 protected:
  // The languages are uneven on purpose of the cases below: ids 1 and 2 exist in both, id 3 only
  // in en-US.
  void SetUp() override {
    const auto list = ListOf(kListGuid, {
        StringPackageOf("en-US", Bytes().u8(0x14).ucs2(u"English").u8(0x14).ucs2(u"Yes").u8(0x14).ucs2(u"only en").u8(0).b),
        StringPackageOf("zh-Hans", Bytes().u8(0x14).ucs2(u"中文").u8(0x14).ucs2(u"是").u8(0).b)});
    ASSERT_EQ(db.Database()->NewPackageList(db.Database(), AsList(list), driver, &handle), EFI_SUCCESS);
  }

  // The size is in bytes, as GetString counts it. The buffer is filled with '#' so that characters
  // GetString did not write cannot pass for an empty string. The size it reports is kept in
  // lastSize even on failure, while *text is left as it was.
  EFI_STATUS Get(const CHAR8 *language, EFI_STRING_ID id, std::u16string *text, UINTN size = 64) {
    std::vector<CHAR16> buffer(size / 2 + 1, u'#');
    UINTN stringSize = size;
    EFI_STATUS status = db.Strings()->GetString(db.Strings(), language, handle, id, buffer.data(), &stringSize, nullptr);
    lastSize = stringSize;
    if (!EFI_ERROR(status)) *text = buffer.data();
    return status;
  }

  HiiDatabase db;
  EFI_HII_HANDLE handle = nullptr;
  // A made-up handle that these tests use only as a value and do not dereference.
  EFI_HANDLE driver = reinterpret_cast<EFI_HANDLE>(0x1000);
  UINTN lastSize = 0;
};

struct GetCase {
  const char *name;
  const char *language;
  EFI_STRING_ID id;
  UINTN size;
  EFI_STATUS status;
  std::u16string text;
  // The size in bytes that GetString leaves behind, terminator included where it reports a
  // string's size.
  UINTN sizeAfter;
};
void PrintTo(const GetCase &c, std::ostream *os) { *os << c.name; }

// HiiStrings is a plain fixture that TEST_F also uses, so the parameter comes in through
// WithParamInterface rather than a second test base class.
class HiiGetString : public HiiStrings, public ::testing::WithParamInterface<GetCase> {};

TEST_P(HiiGetString, AnswersByIdAndLanguage) {
  const auto &c = GetParam();
  std::u16string text;
  EXPECT_EQ(Get(c.language, c.id, &text, c.size), c.status);
  EXPECT_EQ(text, c.text);
  EXPECT_EQ(lastSize, c.sizeAfter);
}

// Sizes count 2 bytes per character plus the terminator: "Yes" needs (3 + 1) * 2 = 8, so a buffer
// of exactly 8 fits, and "only en" needs 16, which a 4-byte buffer learns from the failed call.
// The other failures leave the size at 64. An id that some language of the list has gives
// EFI_INVALID_LANGUAGE when the asked one lacks it; an id that none has gives EFI_NOT_FOUND.
INSTANTIATE_TEST_SUITE_P(Cases, HiiGetString, ::testing::Values(
  GetCase{"English", "en-US", 2, 64, EFI_SUCCESS, u"Yes", 8},
  GetCase{"Chinese", "zh-Hans", 2, 64, EFI_SUCCESS, u"是", 4},
  GetCase{"LanguageCaseIgnored", "EN-us", 1, 64, EFI_SUCCESS, u"English", 16},
  GetCase{"BufferTooSmallGivesSize", "en-US", 3, 4, EFI_BUFFER_TOO_SMALL, u"", 16},
  GetCase{"ExactSizeFits", "en-US", 2, 8, EFI_SUCCESS, u"Yes", 8},
  GetCase{"IdInAnotherLanguageOnly", "zh-Hans", 3, 64, EFI_INVALID_LANGUAGE, u"", 64},
  GetCase{"LanguageWithoutPackage", "fr", 2, 64, EFI_INVALID_LANGUAGE, u"", 64},
  GetCase{"IdNowhere", "en-US", 9, 64, EFI_NOT_FOUND, u"", 64},
  GetCase{"IdZero", "en-US", 0, 64, EFI_NOT_FOUND, u"", 64}),
  [](const auto &info) { return std::string(info.param.name); });

TEST_F(HiiStrings, BadArgumentsAndUnknownList) {
  UINTN size = 8;
  CHAR16 buffer[4];
  EXPECT_EQ(db.Strings()->GetString(db.Strings(), nullptr, handle, 1, buffer, &size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(db.Strings()->GetString(db.Strings(), "en-US", handle, 1, nullptr, &size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(db.Strings()->GetString(db.Strings(), "en-US", handle, 1, buffer, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // The address of a local serves as a handle that is not null but that the database never gave
  // out.
  EXPECT_EQ(db.Strings()->GetString(db.Strings(), "en-US", &size, 1, buffer, &size, nullptr), EFI_NOT_FOUND);
}

TEST_F(HiiStrings, LanguagesOfTheList) {
  CHAR8 buffer[32];
  UINTN size = 4;
  EXPECT_EQ(db.Strings()->GetLanguages(db.Strings(), handle, buffer, &size), EFI_BUFFER_TOO_SMALL);
  // The size counts the separator and the terminator: 5 + 1 + 7 + 1 = 14 bytes.
  EXPECT_EQ(size, sizeof "en-US;zh-Hans");
  size = sizeof buffer;
  ASSERT_EQ(db.Strings()->GetLanguages(db.Strings(), handle, buffer, &size), EFI_SUCCESS);
  EXPECT_STREQ(buffer, "en-US;zh-Hans");
}

TEST_F(HiiStrings, NewStringReservesItsIdInEveryLanguage) {
  EFI_STRING_ID id = 0;
  ASSERT_EQ(db.Strings()->NewString(db.Strings(), handle, &id, "en-US", nullptr, (EFI_STRING)u"HDD 1", nullptr),
            EFI_SUCCESS);
  // Ids are shared by the whole list: en-US already goes up to 3, so the new string is 4 even
  // though zh-Hans has only 2.
  EXPECT_EQ(id, 4);
  std::u16string text;
  // The id is known to the list but has no text in this language yet, hence not EFI_NOT_FOUND.
  // SetString can then fill it in.
  EXPECT_EQ(Get("zh-Hans", id, &text), EFI_INVALID_LANGUAGE);
  EXPECT_EQ(db.Strings()->SetString(db.Strings(), handle, id, "zh-Hans", (EFI_STRING)u"硬盘 1", nullptr), EFI_SUCCESS);
  EXPECT_EQ(Get("zh-Hans", id, &text), EFI_SUCCESS);
  EXPECT_EQ(text, u"硬盘 1");
  // SetString adds neither ids nor languages: the first call names an id not handed out yet, the
  // second a language the list does not have.
  EXPECT_EQ(db.Strings()->SetString(db.Strings(), handle, id + 1, "en-US", (EFI_STRING)u"x", nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(db.Strings()->SetString(db.Strings(), handle, 2, "fr", (EFI_STRING)u"Oui", nullptr), EFI_NOT_FOUND);

  // A language of its own needs its name, which takes the next id.
  EXPECT_EQ(db.Strings()->NewString(db.Strings(), handle, &id, "fr", nullptr, (EFI_STRING)u"Oui", nullptr),
            EFI_INVALID_PARAMETER);
  ASSERT_EQ(db.Strings()->NewString(db.Strings(), handle, &id, "fr", u"Français", (EFI_STRING)u"Oui", nullptr),
            EFI_SUCCESS);
  // The refused call used up no id: "Oui" gets 5 and the language's name 6.
  EXPECT_EQ(id, 5);
  EXPECT_EQ(db.String(handle, 6, "fr"), u"Français");
  EXPECT_EQ(db.Languages(handle), (std::vector<std::string>{"en-US", "zh-Hans", "fr"}));
}

TEST_F(HiiStrings, ExportCarriesChangedStrings) {
  ASSERT_EQ(db.Strings()->SetString(db.Strings(), handle, 2, "en-US", (EFI_STRING)u"Yes!", nullptr), EFI_SUCCESS);
  // A size of 0 with no buffer asks for the size needed, which the second call then uses.
  UINTN size = 0;
  ASSERT_EQ(db.Database()->ExportPackageLists(db.Database(), handle, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  std::vector<uint8_t> exported(size);
  ASSERT_EQ(db.Database()->ExportPackageLists(db.Database(), handle, &size,
                                              reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(exported.data())),
            EFI_SUCCESS);

  // Reading the bytes into a second database shows that the export is a complete list by itself,
  // with the changed string, the untouched language and the GUID.
  HiiDatabase again;
  EFI_HII_HANDLE copy = nullptr;
  ASSERT_EQ(again.Database()->NewPackageList(again.Database(), AsList(exported), nullptr, &copy), EFI_SUCCESS);
  EXPECT_EQ(again.String(copy, 2, "en-US"), u"Yes!");
  EXPECT_EQ(again.String(copy, 2, "zh-Hans"), u"是");
  EXPECT_EQ(GuidToString(again.ListGuid(copy)), GuidToString(kListGuid));
}

// ---------------------------------------------------------------- lists

EFI_HII_DATABASE_NOTIFY_TYPE gSeen = 0;
// Global because the notify function is given no context pointer through which it could reach a
// test's own counters.
int gNotified = 0;

EFI_STATUS EFIAPI CountNotify(UINT8 type, const EFI_GUID *, const EFI_HII_PACKAGE_HEADER *package, EFI_HII_HANDLE,
                              EFI_HII_DATABASE_NOTIFY_TYPE when) {
  gSeen |= when;
  // Counts a call only if the type argument and the package's own header both say strings; gSeen
  // collects the event bits whatever the package.
  gNotified += (type == EFI_HII_PACKAGE_STRINGS && package->Type == EFI_HII_PACKAGE_STRINGS) ? 1 : 0;
  return EFI_SUCCESS;
}

TEST(HiiLists, OneGuidPerDriverAndListedByType) {
  HiiDatabase db;
  auto *d = db.Database();
  const EFI_HANDLE driverA = reinterpret_cast<EFI_HANDLE>(0xA000);
  const EFI_HANDLE driverB = reinterpret_cast<EFI_HANDLE>(0xB000);
  EFI_HANDLE notify = nullptr;
  ASSERT_EQ(d->RegisterPackageNotify(d, EFI_HII_PACKAGE_STRINGS, nullptr, CountNotify,
                                     EFI_HII_DATABASE_NOTIFY_NEW_PACK | EFI_HII_DATABASE_NOTIFY_REMOVE_PACK, &notify),
            EFI_SUCCESS);
  // These outlive a test, so they are cleared before the first list is registered.
  gSeen = 0;
  gNotified = 0;

  EFI_HII_HANDLE a = nullptr, b = nullptr, again = nullptr, other = nullptr;
  ASSERT_EQ(d->NewPackageList(d, AsList(kGood), driverA, &a), EFI_SUCCESS);
  // A GUID may occur once per driver: the same list is refused for driverA a second time but
  // accepted for driverB.
  EXPECT_EQ(d->NewPackageList(d, AsList(kGood), driverA, &again), EFI_INVALID_PARAMETER);
  ASSERT_EQ(d->NewPackageList(d, AsList(kGood), driverB, &b), EFI_SUCCESS);
  // The package is 20 bytes long: its 4-byte header and the 16 bytes of the GUID.
  const auto guidOnly = ListOf(kOtherGuid, {Bytes().u32(20 | (EFI_HII_PACKAGE_TYPE_GUID << 24)).raw(std::vector<uint8_t>(
                                                reinterpret_cast<const uint8_t *>(&kOtherGuid),
                                                reinterpret_cast<const uint8_t *>(&kOtherGuid) + 16)).b});
  ASSERT_EQ(d->NewPackageList(d, AsList(guidOnly), driverA, &other), EFI_SUCCESS);
  EXPECT_NE(a, b);
  // One call for each of the two string packages; the GUID package is not of the type registered
  // for.
  EXPECT_EQ(gNotified, 2);

  EFI_HII_HANDLE handles[4];
  // Room for one handle while two lists match. The failed call sets length to the size needed, and
  // the next call relies on that.
  UINTN length = sizeof(EFI_HII_HANDLE);
  EXPECT_EQ(d->ListPackageLists(d, EFI_HII_PACKAGE_STRINGS, nullptr, &length, handles), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 2 * sizeof(EFI_HII_HANDLE));
  ASSERT_EQ(d->ListPackageLists(d, EFI_HII_PACKAGE_STRINGS, nullptr, &length, handles), EFI_SUCCESS);
  EXPECT_EQ(handles[0], a);
  EXPECT_EQ(handles[1], b);
  // Each call overwrites length with the size of its answer, so the full size of the array has to
  // be set again.
  length = sizeof handles;
  ASSERT_EQ(d->ListPackageLists(d, EFI_HII_PACKAGE_TYPE_GUID, &kOtherGuid, &length, handles), EFI_SUCCESS);
  EXPECT_EQ(length, sizeof(EFI_HII_HANDLE));
  EXPECT_EQ(handles[0], other);
  length = sizeof handles;
  EXPECT_EQ(d->ListPackageLists(d, EFI_HII_PACKAGE_FORMS, nullptr, &length, handles), EFI_NOT_FOUND);

  EFI_HANDLE owner = nullptr;
  ASSERT_EQ(d->GetPackageListHandle(d, b, &owner), EFI_SUCCESS);
  EXPECT_EQ(owner, driverB);

  ASSERT_EQ(d->RemovePackageList(d, a), EFI_SUCCESS);
  EXPECT_EQ(d->RemovePackageList(d, a), EFI_NOT_FOUND);
  // The same stale handle gets a different status here than from RemovePackageList.
  EXPECT_EQ(d->GetPackageListHandle(d, a, &owner), EFI_INVALID_PARAMETER);
  // Two packages added and one removed make three calls.
  EXPECT_EQ(gNotified, 3);
  EXPECT_EQ(gSeen, EFI_HII_DATABASE_NOTIFY_NEW_PACK | EFI_HII_DATABASE_NOTIFY_REMOVE_PACK);
  EXPECT_EQ(d->UnregisterPackageNotify(d, notify), EFI_SUCCESS);
  EXPECT_EQ(d->UnregisterPackageNotify(d, notify), EFI_NOT_FOUND);
}

TEST(HiiLists, UpdateReplacesPackagesOfTheTypesItBrings) {
  HiiDatabase db;
  auto *d = db.Database();
  EFI_HII_HANDLE h = nullptr;
  ASSERT_EQ(d->NewPackageList(d, AsList(kGood), nullptr, &h), EFI_SUCCESS);
  const auto update = ListOf(kListGuid, {StringPackageOf("zh-Hans", Bytes().u8(0x14).ucs2(u"中文").u8(0).b)});
  ASSERT_EQ(d->UpdatePackageList(d, h, AsList(update)), EFI_SUCCESS);
  EXPECT_EQ(db.Languages(h), std::vector<std::string>{"zh-Hans"});
  EXPECT_EQ(db.String(h, 1, "zh-Hans"), u"中文");
  // The update brought only zh-Hans, yet en-US is gone: replacement goes by package type, not by
  // language, so an update must carry every string package that is to stay.
  EXPECT_FALSE(db.String(h, 1, "en-US").has_value());
}

}  // namespace
}  // namespace zv
