// The IFR reader and the configuration strings of config routing: the
// fixture form set read back, malformed or unsupported IFR refused with
// the place named (by the reader and by the HII database), expressions,
// and BlockToConfig / ConfigToBlock / routing through the protocol.
#include <Board/Failure.h>
#include <StandIns/Hii/ConfigString.h>
#include <StandIns/Hii/HiiDatabase.h>
#include <StandIns/Hii/Ifr.h>

#include "FormFixture.h"

namespace zv::test {
namespace {

TEST(IfrReader, ReadsTheFixtureFormSet) {
  // Each size is asserted before the elements are indexed, so a reader that returns too little
  // ends the test instead of reading past a vector.
  const auto sets = ifr::ReadFormPackage(FixtureForms());
  ASSERT_EQ(sets.size(), 1u);
  const ifr::FormSet &set = sets[0];
  EXPECT_TRUE(set.guid == kFormSetGuid);
  EXPECT_EQ(set.title, sTitle);
  ASSERT_EQ(set.storages.size(), 3u);
  EXPECT_EQ(set.storages[0].kind, ifr::StorageKind::Buffer);
  EXPECT_EQ(set.storages[0].name, u"FixtureConfig");
  EXPECT_EQ(set.storages[0].size, kStoreSize);
  EXPECT_EQ(set.storages[1].kind, ifr::StorageKind::Efi);
  EXPECT_EQ(set.storages[1].name, u"FixtureNv");
  EXPECT_EQ(set.storages[1].attributes, uint32_t(EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS));
  EXPECT_EQ(set.storages[2].kind, ifr::StorageKind::NameValue);
  ASSERT_EQ(set.defaultStores.size(), 2u);
  ASSERT_EQ(set.forms.size(), 2u);

  // The order is compared as a whole because the checks below pick statements by index.
  // Conditions, options and defaults are absent from the list: the reader attaches them to the
  // statement they belong to.
  std::vector<uint8_t> opCodes;
  for (const auto &s : set.forms[0].statements) opCodes.push_back(s.opCode);
  EXPECT_EQ(opCodes, (std::vector<uint8_t>{EFI_IFR_SUBTITLE_OP, EFI_IFR_CHECKBOX_OP, EFI_IFR_ONE_OF_OP,
                                           EFI_IFR_NUMERIC_OP, EFI_IFR_STRING_OP, EFI_IFR_TEXT_OP, EFI_IFR_REF_OP,
                                           EFI_IFR_ACTION_OP, EFI_IFR_CHECKBOX_OP}));
  const auto &mode = set.forms[0].statements[2];
  ASSERT_EQ(mode.options.size(), 3u);
  EXPECT_EQ(mode.options[1].flags, EFI_IFR_OPTION_DEFAULT);
  EXPECT_EQ(mode.options[2].value.number, 2u);
  const auto &timeout = set.forms[0].statements[3];
  EXPECT_EQ(timeout.questionId, 0x0003);
  // The width is in bytes. It matches a maximum of 300, which one byte could not hold.
  EXPECT_EQ(timeout.width, 2);
  EXPECT_EQ(timeout.varOffset, 2);
  EXPECT_EQ(timeout.maximum, 300u);
  EXPECT_EQ(timeout.step, 5u);
  ASSERT_EQ(timeout.conditions.size(), 1u);
  EXPECT_EQ(timeout.conditions[0]->kind, ifr::ConditionKind::GrayOut);
  ASSERT_EQ(timeout.defaults.size(), 1u);
  EXPECT_EQ(timeout.defaults[0].value.number, 30u);
  EXPECT_EQ(timeout.inconsistentIf.size(), 1u);
  // The width of a string question is its size in the store, two bytes for each character: 6 * 2 =
  // 12.
  EXPECT_EQ(set.forms[0].statements[4].width, 12);  // 6 characters
  ASSERT_EQ(set.forms[0].statements[5].conditions.size(), 1u);
  EXPECT_EQ(set.forms[0].statements[5].conditions[0]->kind, ifr::ConditionKind::Suppress);
  EXPECT_EQ(set.forms[0].statements[6].refFormId, 2);
  EXPECT_TRUE(set.forms[0].statements[8].questionFlags & EFI_IFR_FLAG_RESET_REQUIRED);
  // On a name/value store the offset field of the question header is read as the string id of the
  // value's name.
  EXPECT_EQ(set.forms[1].statements[2].varName, sSpeedName);
}

// A small form set around some op-codes of a form.
std::vector<uint8_t> FormWith(const std::function<void(IfrBuilder &)> &body, bool close = true) {
  IfrBuilder f;
  // Opens two scopes, form set and form, and declares store 1 with 4 bytes; the messages expected
  // below count on both numbers. The body must close what it opens itself, unless the imbalance is
  // the point of the case.
  f.FormSet(kFormSetGuid, sTitle, sHelp).VarStore(1, kFormSetGuid, "S", 4).Form(1, sMain);
  body(f);
  if (close) f.End().End();
  return f.Package();
}

// The message is matched as a part of the error text, so a case can name the cause without
// repeating the full wording. The name becomes the suffix of the test's name.
struct RefusalCase {
  const char *name;
  std::vector<uint8_t> package;
  const char *message;
};
// GoogleTest finds this by argument lookup and prints the name for a failing case, instead of a
// dump of the structure's bytes.
void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

class IfrRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(IfrRefusals, NameThePlaceAndTheCause) {
  try {
    ifr::ReadFormPackage(GetParam().package);
    // Reached when the package was read without an error. An exception of another type is not
    // caught here and fails the test as well.
    FAIL() << "read";
  } catch (const ifr::IfrError &e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
  }
}

// Drops bytes from the end and writes the new length into the header, so the package agrees with
// its own size and the damage lies in the op-codes alone. At least the four header bytes must
// remain.
std::vector<uint8_t> Cut(std::vector<uint8_t> package, size_t drop) {
  package.resize(package.size() - drop);
  const uint32_t header = uint32_t(package.size()) | uint32_t{EFI_HII_PACKAGE_FORMS} << 24;
  std::memcpy(package.data(), &header, 4);
  return package;
}

// In OpCodeRunsPastTheEnd the tail is a 7-byte subtitle and two 2-byte ENDs, 11 bytes in all.
// Cutting 8 leaves 3 bytes of a subtitle that still claims 7.
INSTANTIATE_TEST_SUITE_P(Reader, IfrRefusals, ::testing::Values(
  RefusalCase{"ScopeLeftOpen", FormWith([](IfrBuilder &) {}, false), "ends with 2 scope(s) open"},
  RefusalCase{"EndClosesNothing", FormWith([](IfrBuilder &f) { f.End().End().End(); }), "closes no scope"},
  RefusalCase{"OpCodeRunsPastTheEnd", Cut(FormWith([](IfrBuilder &f) { f.Subtitle(sOptions); }), 8),
              "does not fit the package"},
  RefusalCase{"DateQuestion", FormWith([](IfrBuilder &f) {
                // The payload has the full 12 bytes of a date question, so the op-code itself is
                // refused and not its length.
                f.Op(EFI_IFR_DATE_OP, false, Bytes().u16(1).u16(0).u16(7).u16(0).u16(0).u8(0).u8(0));
              }), "op-code 0x1A at offset"},
  RefusalCase{"UnsupportedExpression", FormWith([](IfrBuilder &f) {
                f.SuppressIf().Op(EFI_IFR_MATCH_OP, false).End();
              }), "expression op-code not supported"},
  // The firmware's browser takes an unscoped op-code after a condition for
  // the whole expression; several op-codes open a scope on the first.
  RefusalCase{"ExpressionOfSeveralOpCodesWithoutAScope", FormWith([](IfrBuilder &f) {
                f.SuppressIf().EqIdVal(1, 0).EqIdVal(2, 1).Or().Subtitle(sOptions).End();
              }), "whose first op-code opens no scope"},
  RefusalCase{"ExpressionScopeNotClosed", FormWith([](IfrBuilder &f) {
                // The subtitle arrives while the scope of the first EqIdVal is still open. The two
                // ENDs after it balance the count of scopes, so it is the order that must be
                // noticed.
                f.SuppressIf().Op(EFI_IFR_EQ_ID_VAL_OP, true, Bytes().u16(1).u16(0)).EqIdVal(2, 1).Or()
                    .Subtitle(sOptions).End().End();
              }), "expression scope not closed"},
  RefusalCase{"QuestionOutsideItsStore", FormWith([](IfrBuilder &f) {
                // Two bytes at offset 3 would end at 5, past the 4 bytes of the store. Offset 2 is
                // the last that fits this width.
                f.Numeric({sTimeout, 0, 3, 1, 3, 0}, EFI_IFR_NUMERIC_SIZE_2, 0, 9, 1);
              }), "at offset 3 (2 bytes) lies outside variable store 1 of 4 bytes"},
  RefusalCase{"QuestionOnAMissingStore", FormWith([](IfrBuilder &f) { f.CheckBox({sEnable, 0, 3, 2, 0, 0}, 0); }),
              "uses variable store 2, which the form set does not declare"}),
  [](const auto &info) { return std::string(info.param.name); });

TEST(IfrReader, ConditionWithAScopedExpressionOfSeveralOpCodes) {
  const auto sets = ifr::ReadFormPackage(FormWith([](IfrBuilder &f) {
    // The first END closes the expression and the second the condition. The first subtitle lies
    // between them and is suppressed; the second follows both.
    f.SuppressIf().Op(EFI_IFR_EQ_ID_VAL_OP, true, Bytes().u16(1).u16(0)).EqIdVal(2, 1).Or().End()
        .Subtitle(sOptions).End().Subtitle(sTitle);
  }));
  const auto &statements = sets.at(0).forms.at(0).statements;
  ASSERT_EQ(statements.size(), 2u);
  ASSERT_EQ(statements[0].conditions.size(), 1u);
  // Two comparisons and the OR; the END that closes the expression is not kept as one of its
  // op-codes.
  EXPECT_EQ(statements[0].conditions[0]->expression.ops.size(), 3u);
  EXPECT_TRUE(statements[1].conditions.empty()) << "the condition ends at its own END";
}

TEST(IfrReader, TheHiiDatabaseRefusesAFormPackageThatDoesNotAddUp) {
  HiiDatabase database;
  // The list is built around the package after the cut, so the lengths of both headers are right
  // and the refusal has to come from reading the op-codes.
  const auto list = PackageList(kFormSetGuid, {Cut(FixtureForms(), 3)});
  EFI_HII_HANDLE handle = nullptr;
  EXPECT_EQ(database.Database()->NewPackageList(
                database.Database(), reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(list.data()), nullptr,
                &handle),
            EFI_INVALID_PARAMETER);
  // The status alone could stem from any bad argument; the recorded text ties it to the IFR.
  EXPECT_NE(database.LastError().find("IFR"), std::string::npos) << database.LastError();
}

// The function writes bare op-codes into an empty builder, with no form set or condition around
// them.
struct ExpressionCase {
  const char *name;
  std::function<void(IfrBuilder &)> ops;
  bool result;
};
void PrintTo(const ExpressionCase &c, std::ostream *os) { *os << c.name; }

class Expressions : public ::testing::TestWithParam<ExpressionCase> {};

TEST_P(Expressions, Evaluate) {
  IfrBuilder b;
  GetParam().ops(b);
  ifr::Expression e;
  const auto &bytes = b.Ops();
  // Splits the stream into op-codes by the length in each second byte, with the scope bit masked
  // off; an EqIdVal moves on by 6. The builder never writes a length below 2, so the loop
  // advances.
  for (size_t at = 0; at < bytes.size(); at += bytes[at + 1] & 0x7F) {
    e.ops.emplace_back(bytes.begin() + at, bytes.begin() + at + (bytes[at + 1] & 0x7F));
  }
  // Question 1 holds 3, question 2 holds 0, question 9 does not exist.
  auto lookup = [](EFI_QUESTION_ID id) -> std::optional<ifr::Value> {
    if (id == 1) return ifr::Value{EFI_IFR_TYPE_NUM_SIZE_8, 3};
    if (id == 2) return ifr::Value{EFI_IFR_TYPE_BOOLEAN, 0};
    return std::nullopt;
  };
  // An undefined result counts as not true. That is why the missing question gives false both
  // directly and through NOT, where a plain false would have turned into true.
  EXPECT_EQ(ifr::IsTrue(ifr::Evaluate(e, lookup)), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Ifr, Expressions, ::testing::Values(
  ExpressionCase{"EqIdValTrue", [](IfrBuilder &b) { b.EqIdVal(1, 3); }, true},
  ExpressionCase{"EqIdValFalse", [](IfrBuilder &b) { b.EqIdVal(1, 4); }, false},
  ExpressionCase{"OrNot", [](IfrBuilder &b) { b.EqIdVal(1, 4).EqIdVal(2, 1).Or().Not(); }, true},
  ExpressionCase{"MissingQuestionIsUndefined", [](IfrBuilder &b) { b.EqIdVal(9, 0); }, false},
  ExpressionCase{"UndefinedStaysUndefinedThroughNot", [](IfrBuilder &b) { b.EqIdVal(9, 0).Not(); }, false},
  ExpressionCase{"CompareWithConstant", [](IfrBuilder &b) {
    // The left operand is pushed first: question 1 holds 3, and 3 > 2 is true. Swapped operands
    // would give false.
    b.Op(EFI_IFR_QUESTION_REF1_OP, false, Bytes().u16(1)).Op(EFI_IFR_UINT16_OP, false, Bytes().u16(2))
        .Op(EFI_IFR_GREATER_THAN_OP, false);
  }, true},
  ExpressionCase{"Conditional", [](IfrBuilder &b) {
    // Question 2 holds 0, so the operands go on the stack as true, false, true. The expected false
    // can only be the middle one, which fixes the order in which the operator takes them.
    b.EqIdVal(2, 0).Op(EFI_IFR_FALSE_OP, false).True().Op(EFI_IFR_CONDITIONAL_OP, false);
  }, false}),
  [](const auto &info) { return std::string(info.param.name); });

// ------------------------------------------------------------ config strings

class ConfigStrings : public BrowserPlatform {
 protected:
  void SetUp() override {
    // The base set-up comes first because the driver installed next belongs to it. The tests then
    // take the routing protocol from that driver.
    BrowserPlatform::SetUp();
    driver->Install();
  }
  std::u16string Hdr() const {
    // The GUID is written as its 16 bytes in memory order, not in the usual dashed form. The name
    // has four hex digits for each character, so 0053 is "S".
    return Utf8ToUcs2("GUID=" + Ucs2ToUtf8(config::HexBytes({reinterpret_cast<const uint8_t *>(&kFormSetGuid), 16})) +
                      "&NAME=0053&PATH=" + driver->PathHex());
  }
};

TEST_F(ConfigStrings, BlockToConfigAndBackThroughTheProtocol) {
  EFI_HII_CONFIG_ROUTING_PROTOCOL *r = driver->routing;
  const uint8_t block[4] = {0x11, 0x22, 0x33, 0x44};
  std::u16string request = Hdr() + u"&OFFSET=1&WIDTH=2&OFFSET=3&WIDTH=1";
  EFI_STRING config = nullptr;
  EFI_STRING progress = nullptr;
  ASSERT_EQ(r->BlockToConfig(r, request.data(), block, sizeof block, &config, &progress), EFI_SUCCESS);
  // A value is written as a number, highest byte first, while the block is little-endian: bytes 1
  // and 2 are 22 33 and read 3322.
  EXPECT_EQ(std::u16string(config), Hdr() + u"&OFFSET=1&WIDTH=2&VALUE=3322&OFFSET=3&WIDTH=1&VALUE=44");
  // On success progress points at the terminator, which shows that the whole request was consumed.
  EXPECT_EQ(progress, request.data() + request.size());

  // Adds the one byte the request left out, so that the four ranges of the block are complete. The
  // mixed case of aB checks that hex digits are read in either case.
  std::u16string response = std::u16string(config) + u"&OFFSET=0&WIDTH=1&VALUE=aB";
  uint8_t back[4] = {};
  // Too small on purpose. The highest range ends at 3 + 1 = 4, which the failing call writes back
  // into size, and the second call relies on that value.
  UINTN size = 2;
  EXPECT_EQ(r->ConfigToBlock(r, response.data(), back, &size, &progress), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 4u);
  ASSERT_EQ(r->ConfigToBlock(r, response.data(), back, &size, &progress), EFI_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 4), (std::vector<uint8_t>{0xAB, 0x22, 0x33, 0x44}));
  // The string comes from pool memory and belongs to the caller. The copy in response does not
  // depend on it.
  platform.BootServices()->FreePool(config);

  // A range past the block, and a header that is not one.
  request = Hdr() + u"&OFFSET=3&WIDTH=2";
  // Offset 3 with width 2 ends at 5 in a block of 4. Progress then points at the failing element
  // itself, after its ampersand.
  EXPECT_EQ(r->BlockToConfig(r, request.data(), block, sizeof block, &config, &progress), EFI_DEVICE_ERROR);
  EXPECT_EQ(std::u16string(progress).substr(0, 8), u"OFFSET=3");
  // One byte of GUID is too short for a header, so nothing is consumed and progress stays at the
  // start of the request.
  request = u"GUID=12&NAME=00&PATH=00";
  EXPECT_EQ(r->BlockToConfig(r, request.data(), block, sizeof block, &config, &progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ(progress, request.data());
}

TEST_F(ConfigStrings, RoutingFindsTheDriverByItsPath) {
  EFI_HII_CONFIG_ROUTING_PROTOCOL *r = driver->routing;
  std::u16string request = config::Header(kFormSetGuid, u"FixtureConfig", driver->PathBytes()) + u"&OFFSET=2&WIDTH=1";
  // Spells out the name as four hex digits for each character, beginning with 0046 for F and 0069
  // for i. This pins the encoding that the calls below depend on.
  ASSERT_NE(request.find(u"&NAME=00460069007800740075007200650043006f006e006600690067&PATH="), std::u16string::npos);
  EFI_STRING results = nullptr;
  EFI_STRING progress = nullptr;
  ASSERT_EQ(r->ExtractConfig(r, request.data(), &progress, &results), EFI_SUCCESS);
  // The answer repeats the request and appends the value, here the single byte 1e, which is 30.
  EXPECT_EQ(std::u16string(results), request + u"&VALUE=1e");
  platform.BootServices()->FreePool(results);

  std::u16string elsewhere = request;
  // Skips the six characters of "&PATH=" and replaces the first byte of the path. The result is
  // hex of the same length, but no driver is found under it.
  elsewhere.replace(elsewhere.find(u"&PATH=") + 6, 2, u"7f");
  const std::u16string both = request + u"&" + elsewhere;
  EXPECT_EQ(r->ExtractConfig(r, const_cast<CHAR16 *>(both.c_str()), &progress, &results), EFI_NOT_FOUND);
  // The first request could be answered, so progress points at the second: past the first and the
  // ampersand that joins them.
  EXPECT_EQ(progress, both.c_str() + request.size() + 1);

  std::u16string resp = request + u"&VALUE=2a";
  ASSERT_EQ(r->RouteConfig(r, resp.data(), &progress), EFI_SUCCESS);
  // Reads the driver's own storage, which shows that the routed byte reached it and landed at the
  // offset named in the string.
  EXPECT_EQ(driver->config[2], 0x2a);
}

}  // namespace
}  // namespace zv::test
