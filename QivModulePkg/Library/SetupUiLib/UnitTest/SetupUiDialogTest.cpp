// ShowUiDialog on the platform's console: where each type of box stands
// and how it is coloured, the answer to each key, cutting of long texts,
// the screen under the box put back pixel for pixel, and the refresh rule
// of type 5. The screens of the geometry cases are written as PNG files
// under $ZV_BUILD/SetupUiDialog/.
#include "SetupUiTestPlatform.h"

namespace setupui {
namespace {

// Text attributes hold the background colour in the upper bits and the text colour in the lower
// four: 0x1F is white on blue, 0x4F white on red.
constexpr uint8_t kBlueText = 0x1F, kBlueFrame = 0x12, kBlueButton = 0x17;
constexpr uint8_t kRedText = 0x4F, kRedFrame = 0x42, kRedButton = 0x47;
constexpr uint8_t kSelected = 0x3F;

// Fixture for the dialog tests. SetUp() brings the platform up from language and textMode and
// fills the screen; ShowWaiting() then runs a dialog that blocks on a key while a timer event
// stores the screen in during, because the box is gone once the dialog returns. Dialogs that
// return at once are captured directly by the tests.
class SetupUiDialog : public SetupUiPlatform {
 protected:
  explicit SetupUiDialog(uint32_t width = 1024, uint32_t height = 768) : SetupUiPlatform(width, height) {}

  void SetUp() override {
    SetupUiPlatform::SetUp();
    // The language variable is written before Construct(). A derived class has to set language and
    // textMode in its constructor, since SetUp() reads them once.
    SetVariable(u"PlatformLang", kNvBsRt, Ascii(language));
    Construct();
    if (textMode != 0) {
      ASSERT_EQ(st->ConOut->SetMode(st->ConOut, textMode), EFI_SUCCESS);
    }
    // Filled last, because setting a text mode clears the screen.
    FillScreen();
  }

  // Runs a dialog that waits: the keys are typed from 20 ms on, and the
  // screen is taken while the box is up (at 10 ms unless told otherwise,
  // in 100 ns units).
  UINTN ShowWaiting(const std::string &keys, const std::function<UINTN()> &show, const std::string &png = "",
                    UINT64 takeAt = 100000) {
    // Queued before show(), which does not return until a key answers it. The 20 ms lead leaves
    // the default picture at 10 ms ahead of the first key.
    zv::PushKeys(platform, "{wait:20ms}" + keys);
    pngName = png;
    // An empty picture shows that the timer did not fire during this dialog; one left from an
    // earlier dialog would hide that.
    during = Screen{};
    EFI_EVENT timer = nullptr;
    EXPECT_EQ(bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, TakeScreen, this, &timer), EFI_SUCCESS);
    EXPECT_EQ(bs->SetTimer(timer, TimerRelative, takeAt), EFI_SUCCESS);
    const UINTN result = show();
    // Closed here because a dialog that ends early leaves the timer armed with this fixture as its
    // context.
    bs->CloseEvent(timer);
    return result;
  }

  // A notification function gets no object, so the fixture travels as the context. The PNG is
  // written at the same moment as the capture.
  static VOID EFIAPI TakeScreen(EFI_EVENT, VOID *context) {
    auto *self = static_cast<SetupUiDialog *>(context);
    self->during = self->Capture();
    if (!self->pngName.empty()) self->WritePng(self->pngName);
  }

  // Compares pixels rather than characters, so a wrong colour or a half-restored cell counts as a
  // difference too.
  static bool SamePixels(const Screen &a, const Screen &b) { return a.pixels == b.pixels; }

  std::string language = "en-US";
  UINTN textMode = 0;
  Screen during;
  std::string pngName;
};

// ---------------------------------------------------------------- geometry

struct GeometryCase {
  const char *name;
  UINT32 type;
  UINTN mode;               // 0: 80 x 25; 2: the screen's own (128 x 40)
  // Cells of the box: right is the first column outside it, bottom the last row inside it.
  uint32_t left, top, right, bottom;
  uint32_t titleColumn, lineColumn;
  std::vector<std::pair<uint32_t, std::u16string>> buttons;  // bracket column and title, first selected
};
void PrintTo(const GeometryCase &c, std::ostream *os) { *os << c.name; }

class DialogGeometry : public SetupUiDialog, public ::testing::WithParamInterface<GeometryCase> {
 protected:
  DialogGeometry() { textMode = GetParam().mode; }
};

TEST_P(DialogGeometry, FrameTitleLineAndButtons) {
  const auto &c = GetParam();
  const bool red = c.type == UI_DIALOG_WARNING;
  const uint8_t text = red ? kRedText : kBlueText, frame = red ? kRedFrame : kBlueFrame;
  const uint8_t button = red ? kRedButton : kBlueButton;
  const std::u16string title = red ? u"Warning" : u"Confirm";
  // Pictures are written for the 80 x 25 cases alone; both modes share the type numbers and would
  // overwrite each other's files.
  const std::string png = c.mode == 0 ? "Type" + std::to_string(c.type) : "";
  const Screen before = Capture();
  EFI_INPUT_KEY key = {};

  Screen shown;
  UINTN result;
  // Button types, and the key-reading type when it has a key buffer, block until a key comes and
  // then take the box away, so they are seen through the timer. The remaining types return without
  // waiting.
  if (c.type <= UI_DIALOG_CONTINUE || c.type == UI_DIALOG_READ_KEY) {
    result = ShowWaiting("{Esc}", [&] { return ShowUiDialog(c.type, nullptr, &key, UI_ALIGN_CENTER, u"Hello", nullptr); }, png);
    shown = during;
    EXPECT_TRUE(SamePixels(Capture(), before)) << "the screen under the box is back";
  } else {
    result = ShowUiDialog(c.type, nullptr, nullptr, UI_ALIGN_CENTER, u"Hello", nullptr);
    // A first refresh call draws and removes its box; the second, with the same width, leaves it
    // standing to be examined.
    if (c.type == UI_DIALOG_REFRESH) {
      EXPECT_TRUE(SamePixels(Capture(), before)) << "the first refresh box goes at once";
      result = ShowUiDialog(c.type, nullptr, nullptr, UI_ALIGN_CENTER, u"Hello", nullptr);
    }
    shown = Capture();
    if (!png.empty()) WritePng(png);
  }
  EXPECT_EQ(result, c.type <= UI_DIALOG_CONTINUE ? UI_DIALOG_RESULT_ESCAPE : UI_DIALOG_RESULT_NO_WAIT);
  // Stops the test here, since the checks below read cells of the picture.
  ASSERT_FALSE(shown.cells.empty()) << "the box was never seen";

  // For the box from 17 to 63 the right border is column 62. Down from t come the border, the
  // title, the separator at t + 2 and the line at t + 3; the buttons or an empty row stand at b -
  // 1.
  const uint32_t l = c.left, r = c.right - 1, t = c.top, b = c.bottom;
  const struct { uint32_t col, row; char16_t ch; } corners[] = {
      {l, t, u'┌'}, {r, t, u'┐'}, {l, t + 2, u'├'}, {r, t + 2, u'┤'}, {l, b, u'└'}, {r, b, u'┘'},
      {l + 1, t, u'─'}, {r - 1, b, u'─'}, {l, t + 1, u'│'}, {r, b - 1, u'│'}};
  for (const auto &k : corners) {
    EXPECT_EQ(shown.Cell(k.col, k.row).Char, k.ch) << k.col << "," << k.row;
    EXPECT_EQ(shown.Cell(k.col, k.row).Attribute, frame) << k.col << "," << k.row;
  }
  EXPECT_EQ(shown.Text(t + 1, c.titleColumn, static_cast<uint32_t>(title.size())), title);
  EXPECT_EQ(shown.Cell(c.titleColumn, t + 1).Attribute, text);
  EXPECT_EQ(shown.Text(t + 3, c.lineColumn, 5), u"Hello");
  EXPECT_EQ(shown.Cell(l + 1, t + 3).Attribute, text);
  EXPECT_EQ(shown.Cell(l + 1, b - 1).Attribute, text);

  for (size_t i = 0; i < c.buttons.size(); i++) {
    const auto &[column, name] = c.buttons[i];
    // Column of the closing bracket: for "Yes" at 26 it is 26 + 1 + 3 = 30.
    const uint32_t end = column + 1 + static_cast<uint32_t>(name.size());
    EXPECT_EQ(shown.Text(b - 1, column, static_cast<uint32_t>(name.size()) + 2), u"[" + name + u"]");
    EXPECT_EQ(shown.Cell(column, b - 1).Attribute, button);
    // The highlight covers the title but not the brackets, and starts on the first button.
    EXPECT_EQ(shown.Cell(column + 1, b - 1).Attribute, i == 0 ? kSelected : button) << "button " << i;
    EXPECT_EQ(shown.Cell(end, b - 1).Attribute, button);
  }

  // Nothing around the box moved.
  for (uint32_t row = t; row <= b; row++) {
    EXPECT_EQ(shown.Text(row, 0, l), before.Text(row, 0, l)) << row;
    EXPECT_EQ(shown.Text(row, c.right), before.Text(row, c.right)) << row;
  }
  EXPECT_EQ(shown.Text(t - 1), before.Text(t - 1));
  EXPECT_EQ(shown.Text(b + 1), before.Text(b + 1));
}

// 80 x 25: W = 44, the box 46 columns from column 17; one line: rows 9 to
// 15 with buttons, 9 to 14 without. 128 x 40: from column 41, rows 16 to 22
// (21).
INSTANTIATE_TEST_SUITE_P(Types, DialogGeometry, ::testing::Values(
  GeometryCase{"YesNo", 0, 0, 17, 9, 63, 15, 37, 38, {{26, u"Yes"}, {49, u"No"}}},
  GeometryCase{"Warning", 1, 0, 17, 9, 63, 15, 37, 38, {{37, u"Enter"}}},
  GeometryCase{"Continue", 2, 0, 17, 9, 63, 15, 37, 38, {{35, u"Continue"}}},
  GeometryCase{"NoWait", 3, 0, 17, 9, 63, 14, 37, 38, {}},
  GeometryCase{"ReadKey", 4, 0, 17, 9, 63, 14, 37, 38, {}},
  GeometryCase{"Refresh", 5, 0, 17, 9, 63, 14, 37, 38, {}},
  GeometryCase{"YesNoOwnMode", 0, 2, 41, 16, 87, 22, 61, 62, {{50, u"Yes"}, {73, u"No"}}},
  GeometryCase{"WarningOwnMode", 1, 2, 41, 16, 87, 22, 61, 62, {{61, u"Enter"}}},
  GeometryCase{"ContinueOwnMode", 2, 2, 41, 16, 87, 22, 61, 62, {{59, u"Continue"}}},
  GeometryCase{"NoWaitOwnMode", 3, 2, 41, 16, 87, 21, 61, 62, {}},
  GeometryCase{"ReadKeyOwnMode", 4, 2, 41, 16, 87, 21, 61, 62, {}},
  GeometryCase{"RefreshOwnMode", 5, 2, 41, 16, 87, 21, 61, 62, {}}),
  [](const auto &info) { return std::string(info.param.name); });

// ----------------------------------------------------------------- answers

struct AnswerCase {
  const char *name;
  UINT32 type;
  // Typed from 20 ms on; {wait:10ms} puts a pause between keys so that one is handled before the
  // next arrives.
  const char *keys;
  UINTN result;
  bool cursorParked;       // moved to (Left + W, Bottom + 1)
  EFI_INPUT_KEY keyOut;    // type 4
};
void PrintTo(const AnswerCase &c, std::ostream *os) { *os << c.name; }

class DialogAnswers : public SetupUiDialog, public ::testing::WithParamInterface<AnswerCase> {};

// Every case, whatever the answer, must put the screen back pixel for pixel and hand back its
// pool. Types above 5 are expected to run as Yes/No boxes.
TEST_P(DialogAnswers, ResultScreenAndPool) {
  const auto &c = GetParam();
  const Screen before = Capture();
  const size_t inUse = PoolInUse();
  // A start value that no expected key of type 4 has, so a key left unwritten shows.
  EFI_INPUT_KEY key = {0xFFFF, 0xFFFF};
  const UINTN result = ShowWaiting(c.keys, [&] { return ShowUiDialog(c.type, nullptr, &key, UI_ALIGN_CENTER, u"Proceed?", nullptr); });
  EXPECT_EQ(result, c.result);
  EXPECT_TRUE(SamePixels(Capture(), before)) << "the screen under the box is back";
  EXPECT_EQ(PoolInUse(), inUse) << "the dialog keeps no pool";
  const bool buttons = c.type <= UI_DIALOG_CONTINUE || c.type > UI_DIALOG_REFRESH;
  // Left + W is 17 + 44 = 61. The bottom row is 15 with buttons and 14 without, so one below it is
  // 16 or 15. Cases that expect no parking are checked as well.
  const bool parked = st->ConOut->Mode->CursorColumn == 17 + 44 && st->ConOut->Mode->CursorRow == (buttons ? 16 : 15);
  EXPECT_EQ(parked, c.cursorParked);
  if (c.type == UI_DIALOG_READ_KEY) {
    EXPECT_EQ(key.ScanCode, c.keyOut.ScanCode);
    EXPECT_EQ(key.UnicodeChar, c.keyOut.UnicodeChar);
  }
}

#define NO_KEY {0xFFFF, 0xFFFF}
INSTANTIATE_TEST_SUITE_P(Keys, DialogAnswers, ::testing::Values(
  AnswerCase{"YesNo_y", 0, "y", UI_DIALOG_RESULT_YES, true, NO_KEY},
  AnswerCase{"YesNo_Y", 0, "Y", UI_DIALOG_RESULT_YES, true, NO_KEY},
  AnswerCase{"YesNo_n", 0, "n", UI_DIALOG_RESULT_NO, false, NO_KEY},
  AnswerCase{"YesNo_N", 0, "N", UI_DIALOG_RESULT_NO, false, NO_KEY},
  AnswerCase{"YesNo_EnterOnYes", 0, "{Enter}", UI_DIALOG_RESULT_YES, true, NO_KEY},
  AnswerCase{"YesNo_TabEnter", 0, "{Tab}{wait:10ms}{Enter}", UI_DIALOG_RESULT_NO, false, NO_KEY},
  AnswerCase{"YesNo_DownEnter", 0, "{Down}{wait:10ms}{Enter}", UI_DIALOG_RESULT_NO, false, NO_KEY},
  AnswerCase{"YesNo_UpUpEnter", 0, "{Up}{wait:10ms}{Up}{wait:10ms}{Enter}", UI_DIALOG_RESULT_YES, true, NO_KEY},
  AnswerCase{"YesNo_RightEnter", 0, "{Right}{wait:10ms}{Enter}", UI_DIALOG_RESULT_NO, false, NO_KEY},
  AnswerCase{"YesNo_yWhateverSelected", 0, "{Left}{wait:10ms}y", UI_DIALOG_RESULT_YES, true, NO_KEY},
  AnswerCase{"YesNo_Esc", 0, "{Esc}", UI_DIALOG_RESULT_ESCAPE, false, NO_KEY},
  AnswerCase{"YesNo_OtherKeysIgnored", 0, "x{wait:10ms}{F1}{wait:10ms}{Home}{wait:10ms}n", UI_DIALOG_RESULT_NO, false, NO_KEY},
  AnswerCase{"YesNo_TypedAheadDropped", 0, "n{Enter}", UI_DIALOG_RESULT_NO, false, NO_KEY},
  AnswerCase{"Warning_Enter", 1, "{Enter}", UI_DIALOG_RESULT_YES, true, NO_KEY},
  AnswerCase{"Warning_Esc", 1, "{Esc}", UI_DIALOG_RESULT_ESCAPE, true, NO_KEY},
  AnswerCase{"Warning_yIgnored", 1, "y{wait:10ms}n{wait:10ms}{Enter}", UI_DIALOG_RESULT_YES, true, NO_KEY},
  AnswerCase{"Continue_Enter", 2, "{Enter}", UI_DIALOG_RESULT_YES, true, NO_KEY},
  AnswerCase{"Continue_Esc", 2, "{Tab}{wait:10ms}{Esc}", UI_DIALOG_RESULT_ESCAPE, true, NO_KEY},
  AnswerCase{"ReadKey_Letter", 4, "a", UI_DIALOG_RESULT_NO_WAIT, true, {SCAN_NULL, u'a'}},
  AnswerCase{"ReadKey_F1", 4, "{F1}", UI_DIALOG_RESULT_NO_WAIT, true, {SCAN_F1, CHAR_NULL}},
  AnswerCase{"ReadKey_Esc", 4, "{Esc}", UI_DIALOG_RESULT_NO_WAIT, true, {SCAN_ESC, CHAR_NULL}},
  AnswerCase{"TypeAboveFiveIsYesNo_n", 9, "n", UI_DIALOG_RESULT_NO, false, NO_KEY},
  AnswerCase{"TypeAboveFiveIsYesNo_Enter", 9, "{Enter}", UI_DIALOG_RESULT_YES, true, NO_KEY}),
  [](const auto &info) { return std::string(info.param.name); });
#undef NO_KEY

TEST_F(SetupUiDialog, TheMovingHighlightRedrawsBothButtons) {
  // Tab at 20 ms, the screen at 30 ms, Esc at 40 ms.
  EXPECT_EQ(ShowWaiting("{Tab}{wait:20ms}{Esc}", [&] { return ShowUiDialog(0, nullptr, nullptr, 0, u"Proceed?", nullptr); },
                        "", 300000),
            UI_DIALOG_RESULT_ESCAPE);
  ASSERT_FALSE(during.cells.empty());
  // The brackets stand at columns 26 and 49 and the buttons on row 14, so the titles begin at 27
  // and 50.
  EXPECT_EQ(during.Cell(27, 14).Char, u'Y');
  EXPECT_EQ(during.Cell(27, 14).Attribute, kBlueButton);
  EXPECT_EQ(during.Cell(50, 14).Char, u'N');
  EXPECT_EQ(during.Cell(50, 14).Attribute, kSelected);
}

TEST_F(SetupUiDialog, AttributeAndCursorComeBack) {
  // Colours unlike those the box is drawn in, so an attribute it left behind would show.
  st->ConOut->SetAttribute(st->ConOut, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLACK));
  st->ConOut->EnableCursor(st->ConOut, TRUE);
  ShowWaiting("n", [&] { return ShowUiDialog(0, nullptr, nullptr, 0, u"Proceed?", nullptr); });
  EXPECT_FALSE(during.cells.empty());
  EXPECT_EQ(st->ConOut->Mode->Attribute, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLACK));
  EXPECT_TRUE(st->ConOut->Mode->CursorVisible);
  // The second half starts with the cursor off and a box that does not wait, which catches a
  // dialog that simply turns the cursor on at the end.
  st->ConOut->EnableCursor(st->ConOut, FALSE);
  ShowUiDialog(3, nullptr, nullptr, 0, u"Wait", nullptr);
  EXPECT_FALSE(st->ConOut->Mode->CursorVisible);
}

// ------------------------------------------------------------- long texts

TEST_F(SetupUiDialog, ALongLineIsCutToTheBox) {
  const std::u16string line(100, u'a');
  ShowUiDialog(3, nullptr, nullptr, 0, line.c_str(), nullptr);
  // W = 70 (80 - 10): the box runs from column 4 to 75, rows 9 to 14.
  const Screen s = Capture();
  // 65 characters and four dots fill columns 6 to 74, right up to the border at 75.
  EXPECT_EQ(s.Text(12, 6, 69), std::u16string(65, u'a') + u"....");
  EXPECT_EQ(s.Cell(75, 12).Char, u'│');
}

TEST_F(SetupUiDialog, ALongTitleIsCutToTheBox) {
  const std::u16string title(90, u'T');
  ShowUiDialog(3, title.c_str(), nullptr, 0, u"x", nullptr);
  const Screen s = Capture();
  EXPECT_EQ(s.Text(10, 6, 69), std::u16string(65, u'T') + u"....");
  EXPECT_EQ(s.Cell(75, 10).Char, u'│');
}

TEST_F(SetupUiDialog, WideTextIsCutByColumnsAndComesBackWhole) {
  // 50 wide glyphs: 100 columns, cut to 65 columns: 32 glyphs and "....".
  const std::u16string line = u"\xFFF1" + std::u16string(50, u'中') + u"\xFFF0";
  const Screen before = Capture();
  const UINTN result = ShowWaiting("y", [&] { return ShowUiDialog(0, nullptr, nullptr, 0, line.c_str(), nullptr); });
  EXPECT_EQ(result, UI_DIALOG_RESULT_YES);
  ASSERT_FALSE(during.cells.empty());
  // The text is read as one character per glyph: 32 glyphs over 64 columns and four dots make 68
  // columns from column 6, and the first dot is at 6 + 64 = 70.
  EXPECT_EQ(during.Text(12, 6, 68), std::u16string(32, u'中') + u"....");
  EXPECT_EQ(during.Cell(6, 12).Width, 2);
  EXPECT_EQ(during.Cell(70, 12).Width, 1) << "the dots are narrow";
  EXPECT_EQ(during.Cell(75, 12).Char, u'│');
  for (uint32_t row = 0; row < 25; row++) {
    EXPECT_EQ(during.Text(row, 76), before.Text(row, 76)) << "nothing right of the box, row " << row;
  }
  EXPECT_EQ(during.Text(13, 5, 70), std::u16string(70, u' ')) << "the line does not run on into the next row";
  EXPECT_TRUE(SamePixels(Capture(), before));
}

TEST_F(SetupUiDialog, LinesBeyondTheRowsAreMarked) {
  std::vector<std::u16string> lines;
  for (int i = 1; i <= 15; i++) lines.push_back(u"line " + std::u16string(1, u'a' + i));
  // Taken after lines is complete: growing the vector can move the short strings and leave earlier
  // pointers dangling.
  std::vector<const CHAR16 *> p;
  for (auto &l : lines) p.push_back(l.c_str());
  // The nullptr ends the list of lines. Fifteen are given, "line b" to "line p", two more than the
  // box shows.
  ShowUiDialog(3, nullptr, nullptr, UI_ALIGN_LEFT, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10],
               p[11], p[12], p[13], p[14], nullptr);
  // 13 lines of 25 rows: the box from row 3 to 20, lines on rows 6 to 18,
  // left-aligned at column 19; "..." below them.
  const Screen s = Capture();
  EXPECT_EQ(s.Text(6, 19, 6), lines[0]);
  EXPECT_EQ(s.Text(18, 19, 6), lines[12]);
  EXPECT_EQ(s.Text(19, 19, 4), u"... ");
  EXPECT_EQ(s.Cell(17, 20).Char, u'└');
}

TEST_F(SetupUiDialog, RightAlignmentEndsBeforeTheBorder) {
  // The count of 4 agrees with GetStringWidth() / 2, which includes the NUL: (3 + 1) x 2 = 8
  // bytes. The text thus ends at column 61, next to the border at 62.
  ShowUiDialog(3, nullptr, nullptr, UI_ALIGN_RIGHT, u"abc", nullptr);
  // "abc" counts 4 columns: from column 63 - 4.
  const Screen s = Capture();
  EXPECT_EQ(s.Text(12, 58, 4), u" abc");
  EXPECT_EQ(s.Cell(62, 12).Char, u'│');
}

// --------------------------------------------------------- type 5 refresh

TEST_F(SetupUiDialog, RefreshDrawsRemovesLeavesThenRewritesOnlyTheLines) {
  // Three calls with lines of equal width: the first draws and removes the box, the second draws
  // it and leaves it, the third rewrites the line in place and says so with UI_DIALOG_RESULT_YES.
  const Screen before = Capture();
  EXPECT_EQ(ShowUiDialog(5, nullptr, nullptr, 0, u"Step 1", nullptr), UI_DIALOG_RESULT_NO_WAIT);
  EXPECT_TRUE(SamePixels(Capture(), before)) << "the first call leaves the screen as it was";

  EXPECT_EQ(ShowUiDialog(5, nullptr, nullptr, 0, u"Step 2", nullptr), UI_DIALOG_RESULT_NO_WAIT);
  const Screen second = Capture();
  EXPECT_EQ(second.Cell(17, 9).Char, u'┌');
  EXPECT_EQ(second.Text(12, 37, 6), u"Step 2");

  EXPECT_EQ(ShowUiDialog(5, nullptr, nullptr, 0, u"Step 3", nullptr), UI_DIALOG_RESULT_YES);
  const Screen third = Capture();
  for (uint32_t row = 0; row < 25; row++) {
    if (row != 12) EXPECT_EQ(third.Text(row), second.Text(row)) << "only the line changes, row " << row;
  }
  EXPECT_EQ(third.Text(12, 37, 6), u"Step 3");

  // Another width starts a new run: drawn and removed at once.
  EXPECT_EQ(ShowUiDialog(5, nullptr, nullptr, 0, std::u16string(50, u'w').c_str(), nullptr), UI_DIALOG_RESULT_NO_WAIT);
  // Compared with the third picture and not with the start: taking the wide box away has to bring
  // the older box back.
  EXPECT_TRUE(SamePixels(Capture(), third));
}

TEST_F(SetupUiDialog, ARefreshLeavesNothingOfALongerLine) {
  const std::u16string first(100, u'a');
  const std::u16string cut(100, u'b');
  // Two equal calls bring the box to where it stays, so the next call is a pure rewrite.
  for (int call = 0; call < 2; call++) ShowUiDialog(5, nullptr, nullptr, 0, first.c_str(), cut.c_str(), nullptr);
  // Two lines: the box runs from column 4 to 75 and from row 8, the lines
  // on rows 11 and 12.
  EXPECT_EQ(Capture().Text(12, 6, 69), std::u16string(65, u'b') + u"....");
  // The first line is still the longest, so the width is unchanged and the call counts as a
  // refresh.
  EXPECT_EQ(ShowUiDialog(5, nullptr, nullptr, 0, first.c_str(), u"short", nullptr), UI_DIALOG_RESULT_YES);
  // The 70 inner columns hold 33 + 5 + 32, all of them checked; dots or letters of the old line
  // would show beside the short one.
  EXPECT_EQ(Capture().Text(12, 5, 70), std::u16string(33, u' ') + u"short" + std::u16string(32, u' '));
}

TEST_F(SetupUiDialog, AnotherTypeBetweenRefreshesStartsOver) {
  ShowUiDialog(5, nullptr, nullptr, 0, u"Step", nullptr);
  ShowUiDialog(5, nullptr, nullptr, 0, u"Step", nullptr);
  // The box of type 3 breaks the run; without that the last call would answer UI_DIALOG_RESULT_YES
  // and leave the box.
  ShowUiDialog(3, nullptr, nullptr, 0, u"Other", nullptr);
  const Screen withBoxes = Capture();
  EXPECT_EQ(ShowUiDialog(5, nullptr, nullptr, 0, u"Step", nullptr), UI_DIALOG_RESULT_NO_WAIT);
  EXPECT_TRUE(SamePixels(Capture(), withBoxes));
}

TEST_F(SetupUiDialog, ReadKeyWithoutKeyOutDoesNotWait) {
  const Screen before = Capture();
  EXPECT_EQ(ShowUiDialog(4, nullptr, nullptr, 0, u"Press a key", nullptr), UI_DIALOG_RESULT_NO_WAIT);
  EXPECT_FALSE(SamePixels(Capture(), before)) << "the box stays";
  EXPECT_EQ(Capture().Cell(17, 14).Char, u'└');
}

TEST_F(SetupUiDialog, ABoxLeftOnScreenIsNotPutBackByTheNext) {
  ShowUiDialog(3, nullptr, nullptr, 0, u"Left on screen", nullptr);
  const Screen withBox = Capture();
  // Counted while the first box still holds its screen copy. The next save frees that copy and the
  // restore frees its own, which leaves one block less than here.
  const size_t inUse = PoolInUse();
  EXPECT_EQ(ShowWaiting("{Esc}", [&] { return ShowUiDialog(2, nullptr, nullptr, 0, u"Next", nullptr); }),
            UI_DIALOG_RESULT_ESCAPE);
  EXPECT_TRUE(SamePixels(Capture(), withBox)) << "the second dialog restores to the first box";
  EXPECT_EQ(PoolInUse(), inUse - 1) << "the copy held for the first box is freed";
}

// ------------------------------------------------------ replacement texts

TEST_F(SetupUiDialog, ReplacementButtonTextsAreShownOnceAndFreed) {
  // Allocated from pool because the dialog frees both after one use. sizeof on the literal
  // includes the NUL: 5 x 2 = 10 bytes.
  gYesButtonTitle = static_cast<CHAR16 *>(AllocateCopyPool(sizeof u"Save", u"Save"));
  gNoButtonTitle = static_cast<CHAR16 *>(AllocateCopyPool(sizeof u"Drop", u"Drop"));
  gYesNoButtonTitleSet = TRUE;
  ShowWaiting("{Esc}", [&] { return ShowUiDialog(0, nullptr, nullptr, 0, u"Proceed?", nullptr); });
  EXPECT_NE(during.Text(14).find(u"[Save]"), std::u16string::npos);
  EXPECT_NE(during.Text(14).find(u"[Drop]"), std::u16string::npos);
  EXPECT_EQ(gYesButtonTitle, nullptr);
  EXPECT_EQ(gNoButtonTitle, nullptr);
  EXPECT_FALSE(gYesNoButtonTitleSet);

  // The flag was cleared with the texts, so the built-in titles return.
  ShowWaiting("{Esc}", [&] { return ShowUiDialog(0, nullptr, nullptr, 0, u"Proceed?", nullptr); });
  EXPECT_NE(during.Text(14).find(u"[Yes]"), std::u16string::npos);
}

// ------------------------------------------------------------- the pointer

// A setup pointer with a click always pending, counting GetClick calls.
int gGetClickCalls = 0;
EFI_STATUS EFIAPI FakeGetClick(SETUP_POINTER_CLICK *click) {
  gGetClickCalls++;
  // The point lies on the Y of the Yes button, so an honoured click would answer Yes.
  click->Column = 27;
  click->Row = 14;
  click->Type = POINTER_CLICK_LEFT;
  return EFI_SUCCESS;
}

TEST_F(SetupUiDialog, ThePointerIsSwitchedOffAtBuild) {
  SETUP_POINTER_PROTOCOL pointer = {};
  // Signalled in advance, so a click is pending when the dialog starts. The key n answers No,
  // which a click on Yes could not give.
  ASSERT_EQ(bs->CreateEvent(0, 0, nullptr, nullptr, &pointer.WaitForClick), EFI_SUCCESS);
  ASSERT_EQ(bs->SignalEvent(pointer.WaitForClick), EFI_SUCCESS);
  pointer.GetClick = FakeGetClick;
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&handle, &gSetupPointerProtocolGuid, EFI_NATIVE_INTERFACE, &pointer),
            EFI_SUCCESS);
  gGetClickCalls = 0;
  EXPECT_EQ(ShowWaiting("n", [&] { return ShowUiDialog(0, nullptr, nullptr, 0, u"Proceed?", nullptr); }),
            UI_DIALOG_RESULT_NO);
  EXPECT_EQ(gGetClickCalls, 0) << "PcdSetupPointerSupport is 0: only keys answer";
  // The structure is on the stack, so it is uninstalled before the test returns.
  bs->UninstallProtocolInterface(handle, &gSetupPointerProtocolGuid, &pointer);
  bs->CloseEvent(pointer.WaitForClick);
}

struct PointCase {
  const char *name;
  UINTN column, row;
  bool inside;
};
void PrintTo(const PointCase &c, std::ostream *os) { *os << c.name; }

class PointInRect : public ::testing::TestWithParam<PointCase> {};

TEST_P(PointInRect, RightExclusiveBottomInclusive) {
  // Columns 10 to 13 and rows 5 to 6 are inside; the cases step one cell over each edge.
  const UI_RECT rect = {10, 5, 14, 6};
  const SETUP_POINTER_CLICK click = {GetParam().column, GetParam().row, POINTER_CLICK_LEFT};
  EXPECT_EQ(IsPointInRect(&rect, &click), GetParam().inside);
}

INSTANTIATE_TEST_SUITE_P(Cases, PointInRect, ::testing::Values(
  PointCase{"TopLeft", 10, 5, true},
  PointCase{"LastColumn", 13, 6, true},
  PointCase{"RightEdge", 14, 5, false},
  PointCase{"LeftOfIt", 9, 5, false},
  PointCase{"AboveIt", 12, 4, false},
  PointCase{"BelowIt", 12, 7, false}),
  [](const auto &info) { return std::string(info.param.name); });

// ------------------------------------------------------------- in Chinese

class SetupUiDialogChinese : public SetupUiDialog {
 protected:
  SetupUiDialogChinese() { language = "zh-Hans"; }
};

TEST_F(SetupUiDialogChinese, TitleAndButtonsInWideGlyphs) {
  ShowWaiting("{Esc}", [&] { return ShowUiDialog(0, nullptr, nullptr, 0, u"\xFFF1继续吗？\xFFF0", nullptr); }, "Type0-zh-Hans");
  ASSERT_FALSE(during.cells.empty());
  // "确认": 4 columns, centred at column 38; "是" at 28 in its brackets.
  EXPECT_EQ(during.Text(10, 38, 3), u"确认");
  EXPECT_EQ(during.Cell(38, 10).Width, 2);
  EXPECT_EQ(during.Text(14, 27, 4), u"[是]");
  // A wide cell carries the wide bit 0x80 in its attribute, so it is masked off before the colours
  // are compared.
  EXPECT_EQ(during.Cell(28, 14).Attribute & 0x7F, kSelected);
  EXPECT_EQ(during.Cell(17, 9).Char, u'┌');
  EXPECT_EQ(during.Cell(62, 9).Char, u'┐');
}

}  // namespace
}  // namespace setupui
