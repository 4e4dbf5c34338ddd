// Text output of the setup screens on the platform's console: widths of
// strings with wide runs, printing with padding and the wide attribute,
// cutting to a column limit, clearing blocks.
#include "SetupUiTestPlatform.h"

#include "SetupUiLibInternal.h"

namespace setupui {
namespace {

// The expected width is (columns + 1) * 2, where a wide glyph takes two columns and the markers
// \xFFF1 (wide on) and \xFFF0 (wide off) take none. A null text is the exception and gives 0.
struct WidthCase {
  const char *name;
  const CHAR16 *text;
  UINTN width;
};
void PrintTo(const WidthCase &c, std::ostream *os) { *os << c.name; }

// Needs no booted platform, because the width is worked out from the text alone.
class StringWidth : public ::testing::TestWithParam<WidthCase> {};

TEST_P(StringWidth, IsColumnsPlusOneTimesTwo) {
  EXPECT_EQ(GetStringWidth(GetParam().text), GetParam().width);
}

// "Mixed" has 1 + 2 + 2 = 5 columns and so gives 12. Its literal is split before "BC" because B
// and C are hex digits and would otherwise be read as part of the \xFFF0 escape; keep such splits
// when editing.
INSTANTIATE_TEST_SUITE_P(Cases, StringWidth, ::testing::Values(
  WidthCase{"Narrow", u"Yes", 8},
  WidthCase{"WideRun", u"\xFFF1中文\xFFF0", 10},
  WidthCase{"Empty", u"", 2},
  WidthCase{"Null", nullptr, 0},
  WidthCase{"Mixed", u"A\xFFF1中\xFFF0" u"BC", 12},
  WidthCase{"MarkerLastEndsTheWalk", u"ab\xFFF1", 6},
  WidthCase{"UnclosedWideRun", u"\xFFF1是否", 10}),
  [](const auto &info) { return std::string(info.param.name); });

// Texts too wide for a box are cut by the columns they take, so that wide
// glyphs stay inside it; a cut wide run is closed before the suffix.
struct CutCase {
  const char *name;
  std::u16string text;
  // The limit holds for the text only; the suffix comes on top of it, so 65 columns with four dots
  // make 69.
  UINTN columns;
  const CHAR16 *suffix;
  std::u16string cut;
};
void PrintTo(const CutCase &c, std::ostream *os) { *os << c.name; }

class CutByColumns : public SetupUiPlatform, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutByColumns, KeepsWhatFits) {
  const auto &c = GetParam();
  // The copy comes from the pool and is freed by the caller, which needs the boot services pointer
  // but not the dialog library.
  ConstructServices();
  CHAR16 *cut = CopyStringByColumns(c.text.c_str(), c.columns, c.suffix);
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(std::u16string(cut), c.cut);
  FreePool(cut);
}

// One hundred columns in all, more than any limit it is used with.
const std::u16string kWide50 = u"\xFFF1" + std::u16string(50, u'中') + u"\xFFF0";

// With a limit of 65, 32 wide glyphs take 64 columns and the next would end at 66, so one column
// stays unused. In "MixedStopsAtTheWideGlyph" the cut ends at the glyph that does not fit: the
// narrow "c" behind it is not pulled forward, and the opened run is still closed.
INSTANTIATE_TEST_SUITE_P(Cases, CutByColumns, ::testing::Values(
  CutCase{"Narrow", u"Continue", 2, nullptr, u"Co"},
  CutCase{"NarrowWithDots", std::u16string(100, u'a'), 65, u"....", std::u16string(65, u'a') + u"...."},
  CutCase{"WideClosedBeforeDots", kWide50, 65, u"....", u"\xFFF1" + std::u16string(32, u'中') + u"\xFFF0...."},
  CutCase{"WideEvenLimit", kWide50, 4, nullptr, u"\xFFF1中中\xFFF0"},
  CutCase{"MixedStopsAtTheWideGlyph", u"ab\xFFF1中\xFFF0" u"c", 3, nullptr, u"ab\xFFF1\xFFF0"},
  CutCase{"FitsWhole", u"ab\xFFF1中\xFFF0", 4, nullptr, u"ab\xFFF1中\xFFF0"}),
  [](const auto &info) { return std::string(info.param.name); });

class SetupUiText : public SetupUiPlatform {
 protected:
  void SetUp() override {
    SetupUiPlatform::SetUp();
    Construct();
    FillScreen();
  }
};

TEST_F(SetupUiText, PrintAtPadsToTheWidthAndCountsOnlyTheText) {
  const Screen before = Capture();
  // The arguments are width 10, column 5, row 3. The text is padded to columns 5 to 14, so column
  // 15 keeps its old content and the cursor stops there, yet the result counts three.
  EXPECT_EQ(PrintAt(10, 5, 3, u"%s", u"abc"), 3u);
  const Screen after = Capture();
  EXPECT_EQ(after.Text(3, 5, 11), u"abc       " + before.Text(3, 15, 1));
  EXPECT_EQ(after.Text(3, 0, 5), before.Text(3, 0, 5));
  EXPECT_EQ(st->ConOut->Mode->CursorColumn, 15);
}

TEST_F(SetupUiText, AWideRunTakesTwoCellsACharacterAndTheWideAttributeOnlyForItself) {
  st->ConOut->SetAttribute(st->ConOut, 0x1F);
  // Width 0 asks for no padding. The result counts columns, 1 + 4 + 1 = 6: A in column 4, the wide
  // glyphs in 5 and 7, B in 9.
  EXPECT_EQ(PrintAt(0, 4, 2, u"%s", u"A\xFFF1中文\xFFF0" u"B"), 6u);
  const Screen s = Capture();
  EXPECT_EQ(s.Cell(4, 2).Char, u'A');
  EXPECT_EQ(s.Cell(4, 2).Width, 1);
  EXPECT_EQ(s.Cell(5, 2).Char, u'中');
  EXPECT_EQ(s.Cell(5, 2).Width, 2);
  // The right half of a wide glyph is a cell of width 0, which Screen::Text skips.
  EXPECT_EQ(s.Cell(6, 2).Width, 0);
  EXPECT_EQ(s.Cell(7, 2).Char, u'文');
  EXPECT_EQ(s.Cell(9, 2).Char, u'B');
  EXPECT_EQ(s.Cell(9, 2).Width, 1);
  // The mask drops bit 7, the wide attribute, and leaves the colours to compare.
  EXPECT_EQ(s.Cell(9, 2).Attribute & 0x7F, 0x1F);
  EXPECT_EQ(st->ConOut->Mode->Attribute, 0x1F) << "the wide attribute is off after the print";
  EXPECT_EQ(st->ConOut->Mode->CursorColumn, 10);
}

TEST_F(SetupUiText, ConsolePrintWritesAtTheCursor) {
  // The console takes column, then row; Screen::Text below takes row, then column.
  st->ConOut->SetCursorPosition(st->ConOut, 7, 9);
  EXPECT_EQ(ConsolePrint(u"%d-%s", 42, u"x"), 4u);
  EXPECT_EQ(PrintChar(u'!'), 1u);
  EXPECT_EQ(Capture().Text(9, 7, 5), u"42-x!");
}

struct LimitCase {
  const char *name;
  const CHAR16 *text;
  UINTN limit;
  UINTN columns;          // what PrintStringAtWithLimit returns
  std::u16string shown;   // the cells from the column on, up to the limit
};
void PrintTo(const LimitCase &c, std::ostream *os) { *os << c.name; }

class PrintWithLimit : public SetupUiText, public ::testing::WithParamInterface<LimitCase> {};

// Compares the row from the limit to its end with the earlier capture, so a glyph or a pad that
// spills over by one cell is caught.
TEST_P(PrintWithLimit, StaysWithinTheLimit) {
  const auto &c = GetParam();
  const Screen before = Capture();
  EXPECT_EQ(PrintStringAtWithLimit(20, 6, c.text, c.limit), c.columns);
  const Screen after = Capture();
  EXPECT_EQ(after.Text(6, 20, static_cast<uint32_t>(c.limit)), c.shown);
  EXPECT_EQ(after.Text(6, 20 + static_cast<uint32_t>(c.limit)), before.Text(6, 20 + static_cast<uint32_t>(c.limit)))
      << "nothing beyond the limit changes";
}

// In "WideCutByColumns" the first glyph takes two columns and the second would end at four, past
// the limit of three. A space fills the third column and is counted in the result.
INSTANTIATE_TEST_SUITE_P(Cases, PrintWithLimit, ::testing::Values(
  LimitCase{"CutNarrow", u"Continue", 2, 2, u"Co"},
  LimitCase{"FitsExactly", u"Yes", 3, 3, u"Yes"},
  LimitCase{"WideFits", u"\xFFF1确认\xFFF0", 4, 4, u"确认"},
  // A wide glyph that would cross the limit is left out; a space pads.
  LimitCase{"WideCutByColumns", u"\xFFF1确认\xFFF0", 3, 3, u"确 "}),
  [](const auto &info) { return std::string(info.param.name); });

// Padding only makes up for a wide glyph that was cut: here seven columns of the limit stay unused
// and keep their old content.
TEST_F(SetupUiText, PrintWithLimitShorterThanLimitPrintsWhole) {
  const Screen before = Capture();
  EXPECT_EQ(PrintStringAtWithLimit(20, 6, u"Yes", 10), 3u);
  const Screen after = Capture();
  EXPECT_EQ(after.Text(6, 20, 3), u"Yes");
  EXPECT_EQ(after.Text(6, 23), before.Text(6, 23)) << "no padding";
}

TEST_F(SetupUiText, ClearLinesFillsTheBlockOnly) {
  const Screen before = Capture();
  // Left 10, right 20, top 2, bottom 4: right is exclusive and bottom inclusive, so column 20
  // stays and row 4 is cleared. The loop also looks at rows 1 and 5, just outside the block.
  ClearLines(10, 20, 2, 4, 0x1F);
  const Screen after = Capture();
  for (uint32_t row = 1; row <= 5; row++) {
    const bool inside = row >= 2 && row <= 4;
    EXPECT_EQ(after.Text(row, 0, 10), before.Text(row, 0, 10)) << row;
    EXPECT_EQ(after.Text(row, 20), before.Text(row, 20)) << row;
    EXPECT_EQ(after.Text(row, 10, 10), inside ? std::u16string(10, u' ') : before.Text(row, 10, 10)) << row;
    if (inside) {
      EXPECT_EQ(after.Cell(10, row).Attribute, 0x1F);
      EXPECT_EQ(after.Cell(19, row).Attribute, 0x1F);
    }
  }
  // The cursor is left at the block's top left cell, not after the last space written.
  EXPECT_EQ(st->ConOut->Mode->CursorColumn, 10);
  EXPECT_EQ(st->ConOut->Mode->CursorRow, 2);
}

TEST_F(SetupUiText, PrintingLeavesNoPool) {
  const size_t inUse = PoolInUse();
  // The three calls take the padding, the cutting and the clearing path, and none may leave an
  // allocation behind.
  PrintAt(40, 0, 1, u"%s %d", u"pad", 7);
  PrintStringAtWithLimit(0, 2, u"Continue", 3);
  ClearLines(0, 30, 3, 5, 0x17);
  EXPECT_EQ(PoolInUse(), inUse);
}

}  // namespace
}  // namespace setupui
