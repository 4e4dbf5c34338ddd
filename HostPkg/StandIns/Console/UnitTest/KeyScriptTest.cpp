// The key-script parser: what each notation types, and what it refuses.
#include <gtest/gtest.h>

#include "KeyScript.h"

namespace zv {
namespace {

// Runs the key-script parser over two tables: scripts with the items they must produce, and faulty
// scripts with the offset the error must name. Expected items are written with the short builders
// Key, Scan and Wait, and one parameterised test per table does the comparing. A new notation
// normally needs just a new table row.
constexpr UINT32 kValid = EFI_SHIFT_STATE_VALID;
constexpr UINT32 kCtrl = EFI_LEFT_CONTROL_PRESSED;
constexpr UINT32 kAlt = EFI_LEFT_ALT_PRESSED;
constexpr UINT32 kShift = EFI_LEFT_SHIFT_PRESSED;

// One expected item in flat form; wait decides which of the other fields are compared.
struct Step {
  bool wait;
  UINT16 scan;    // key: scan code
  CHAR16 ch;      // key: character
  UINT32 shift;   // key: modifiers, without the valid bit
  uint64_t time;  // wait: 100 ns units
};

Step Key(CHAR16 ch, UINT32 shift = 0) {
  return {false, SCAN_NULL, ch, shift, 0};
}
Step Scan(UINT16 scan, UINT32 shift = 0) {
  return {false, scan, 0, shift, 0};
}
// Takes raw 100 ns units, so 1 ms is 10,000.
Step Wait(uint64_t time) {
  return {true, 0, 0, 0, time};
}

struct ParseCase {
  const char *script;
  std::vector<Step> steps;
};

class KeyScriptParse : public testing::TestWithParam<ParseCase> {};

TEST_P(KeyScriptParse, TypesTheExpectedKeys) {
  const ParseCase &c = GetParam();
  const std::vector<KeyScriptItem> items = ParseKeyScript(c.script);
  // Fatal on a mismatch, since the loop indexes both lists with the same i.
  ASSERT_EQ(items.size(), c.steps.size()) << c.script;
  for (size_t i = 0; i < items.size(); i++) {
    SCOPED_TRACE(testing::Message() << c.script << " item " << i);
    const Step &want = c.steps[i];
    if (want.wait) {
      ASSERT_EQ(items[i].Type, KeyScriptItem::Kind::Wait);
      EXPECT_EQ(items[i].Wait, want.time);
    } else {
      ASSERT_EQ(items[i].Type, KeyScriptItem::Kind::Key);
      EXPECT_EQ(items[i].Key.Key.ScanCode, want.scan);
      EXPECT_EQ(items[i].Key.Key.UnicodeChar, want.ch);
      // The valid bit is expected even on keys typed without a modifier.
      EXPECT_EQ(items[i].Key.KeyState.KeyShiftState, kValid | want.shift);
    }
  }
}

// Names match in any case. Shift turns a into A, while Ctrl and Alt leave the letter alone. In
// {Ctrl++} the second plus is the key. Only the opening brace is doubled to type itself: {{a}}b}
// gives six keys, with each closing brace standing for itself. Waits scale to 100 ns units: 500ms
// is 5,000,000 and 250us is 2,500.
INSTANTIATE_TEST_SUITE_P(
    Table, KeyScriptParse,
    testing::Values(
        ParseCase{"", {}}, ParseCase{"aZ 9", {Key(u'a'), Key(u'Z'), Key(u' '), Key(u'9')}},
        ParseCase{"{Enter}{Esc}{Tab}{Bksp}",
                  {Key(CHAR_CARRIAGE_RETURN), Scan(SCAN_ESC), Key(CHAR_TAB), Key(CHAR_BACKSPACE)}},
        ParseCase{
            "{Up}{Down}{Left}{Right}{Home}{End}{Ins}{Del}{PgUp}{PgDn}",
            {Scan(SCAN_UP), Scan(SCAN_DOWN), Scan(SCAN_LEFT), Scan(SCAN_RIGHT), Scan(SCAN_HOME),
             Scan(SCAN_END), Scan(SCAN_INSERT), Scan(SCAN_DELETE), Scan(SCAN_PAGE_UP), Scan(SCAN_PAGE_DOWN)}},
        ParseCase{"{F1}{F10}{F12}{f2}{ENTER}",
                  {Scan(SCAN_F1), Scan(SCAN_F10), Scan(SCAN_F12), Scan(SCAN_F2), Key(CHAR_CARRIAGE_RETURN)}},
        ParseCase{"{Ctrl+a}{Alt+x}{Shift+Tab}{Shift+a}{Ctrl+Alt+Del}{Ctrl++}",
                  {Key(u'a', kCtrl), Key(u'x', kAlt), Key(CHAR_TAB, kShift), Key(u'A', kShift),
                   Scan(SCAN_DELETE, kCtrl | kAlt), Key(u'+', kCtrl)}},
        ParseCase{"{wait:500ms}x{wait:2s}{wait:250us}{wait:1us}{wait:0s}{WAIT:3ms}",
                  {Wait(5000000), Key(u'x'), Wait(20000000), Wait(2500), Wait(10), Wait(0), Wait(30000)}},
        ParseCase{"{{a}}b}", {Key(u'{'), Key(u'a'), Key(u'}'), Key(u'}'), Key(u'b'), Key(u'}')}},
        ParseCase{"中文é", {Key(0x4E2D), Key(0x6587), Key(0x00E9)}}));

struct ErrorCase {
  const char *script;
  // Counted in bytes from 0.
  size_t offset;
};

class KeyScriptRefuse : public testing::TestWithParam<ErrorCase> {};

TEST_P(KeyScriptRefuse, NamesTheOffset) {
  const ErrorCase &c = GetParam();
  try {
    ParseKeyScript(c.script);
    // Reached only when the parser did not throw, which would otherwise pass unnoticed.
    FAIL() << "accepted: " << c.script;
  } catch (const KeyScriptError &e) {
    EXPECT_EQ(e.Offset(), c.offset) << c.script << ": " << e.what();
  }
}

// A fault inside braces is reported at the opening brace, so ab{Enter gives 2 rather than the end
// of the text. The twenty-digit wait exceeds 64 bits and must be refused, not wrapped. The last
// script is valid UTF-8, but its character does not fit in one CHAR16.
INSTANTIATE_TEST_SUITE_P(Table, KeyScriptRefuse,
                         testing::Values(ErrorCase{"ab{Enter", 2},     // unclosed brace
                                         ErrorCase{"{Foo}", 0},        // unknown name
                                         ErrorCase{"x{}", 1},          // empty name
                                         ErrorCase{"{Ctrl+}", 0},      // modifier without key
                                         ErrorCase{"{Hyper+a}", 0},    // unknown modifier
                                         ErrorCase{"{a}", 0},          // a character needs a modifier
                                         ErrorCase{"{wait:}", 0},      // no number
                                         ErrorCase{"{wait:5min}", 0},  // unknown unit
                                         ErrorCase{"{wait:99999999999999999999s}", 0},
                                         ErrorCase{"ab\ncd", 2},              // raw control character
                                         ErrorCase{"a\xC3", 1},               // truncated UTF-8
                                         ErrorCase{"\xF0\x9F\x98\x80", 0}));  // beyond the BMP

}  // namespace
}  // namespace zv
