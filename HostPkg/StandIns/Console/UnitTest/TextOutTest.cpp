// Simple Text Output of the console: modes, the cursor and the Mode record,
// OutputString's control characters, wrapping, scrolling and wide cells, and
// what lands in the frame buffer.
#include <gtest/gtest.h>

#include <string>

#include "Console.h"

namespace zv {
namespace {

constexpr uint32_t kYellow = 0xFFFF55;
constexpr uint32_t kBlue = 0x0000AA;
constexpr uint32_t kRed = 0xAA0000;

class TextOut : public testing::Test {
 protected:
  EFI_STATUS Out(std::u16string text) { return out->OutputString(out, text.data()); }
  EFI_STATUS Test(std::u16string text) { return out->TestString(out, text.data()); }
  uint32_t PixelOfCell(uint32_t column, uint32_t row, uint32_t x, uint32_t y) const {
    return console.Screen().Pixel(console.TextOriginX() + column * 8 + x,
                                  console.TextOriginY() + row * 19 + y);
  }

  Console console{1024, 768};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = console.TextOut();
};

TEST_F(TextOut, ModeTableFollowsTheScreen) {
  struct {
    uint32_t width, height;
    UINTN columns2, rows2;
  } const screens[] = {{1024, 768, 128, 40}, {800, 600, 100, 31}};
  for (const auto &s : screens) {
    Console c(s.width, s.height);
    auto *o = c.TextOut();
    UINTN columns = 0, rows = 0;
    EXPECT_EQ(o->Mode->MaxMode, 3);
    EXPECT_EQ(o->Mode->Mode, 0);
    ASSERT_EQ(o->QueryMode(o, 0, &columns, &rows), EFI_SUCCESS);
    EXPECT_EQ(columns, 80u);
    EXPECT_EQ(rows, 25u);
    // 50 rows of 19 pixels do not fit on either screen.
    EXPECT_EQ(o->QueryMode(o, 1, &columns, &rows), EFI_UNSUPPORTED);
    EXPECT_EQ(o->SetMode(o, 1), EFI_UNSUPPORTED);
    ASSERT_EQ(o->QueryMode(o, 2, &columns, &rows), EFI_SUCCESS);
    EXPECT_EQ(columns, s.columns2);
    EXPECT_EQ(rows, s.rows2);
    EXPECT_EQ(o->QueryMode(o, 3, &columns, &rows), EFI_UNSUPPORTED);
    EXPECT_EQ(o->QueryMode(o, 0, nullptr, &rows), EFI_INVALID_PARAMETER);

    std::u16string hello = u"hello";
    o->OutputString(o, hello.data());
    ASSERT_EQ(o->SetMode(o, 2), EFI_SUCCESS);
    EXPECT_EQ(o->Mode->Mode, 2);
    EXPECT_EQ(c.Columns(), s.columns2);
    EXPECT_EQ(c.Rows(), s.rows2);
    EXPECT_EQ(o->Mode->CursorColumn, 0);
    EXPECT_EQ(c.Line(0).substr(0, 5), "     ");  // cleared
  }
}

TEST_F(TextOut, ModeRecordTracksCursorAndAttribute) {
  EXPECT_EQ(out->SetAttribute(out, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE)), EFI_SUCCESS);
  EXPECT_EQ(out->Mode->Attribute, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));
  EXPECT_EQ(out->SetAttribute(out, 0x100), EFI_UNSUPPORTED);
  EXPECT_EQ(out->Mode->Attribute, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));

  EXPECT_EQ(out->SetCursorPosition(out, 79, 24), EFI_SUCCESS);
  EXPECT_EQ(out->Mode->CursorColumn, 79);
  EXPECT_EQ(out->Mode->CursorRow, 24);
  EXPECT_EQ(out->SetCursorPosition(out, 80, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(out->SetCursorPosition(out, 0, 25), EFI_UNSUPPORTED);
  EXPECT_EQ(out->Mode->CursorColumn, 79);

  EXPECT_EQ(out->EnableCursor(out, FALSE), EFI_SUCCESS);
  EXPECT_FALSE(out->Mode->CursorVisible);

  ASSERT_EQ(out->ClearScreen(out), EFI_SUCCESS);
  EXPECT_EQ(out->Mode->CursorColumn, 0);
  EXPECT_EQ(out->Mode->CursorRow, 0);
  EXPECT_EQ(console.Cell(5, 5).Attribute, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));
  EXPECT_EQ(console.Screen().Pixel(0, 0), kBlue);  // the whole screen takes the background
}

TEST_F(TextOut, WideAttributeTakesTwoCellsPerCharacter) {
  ASSERT_EQ(out->SetAttribute(out, EFI_TEXT_ATTR(EFI_WHITE, EFI_BLACK) | EFI_WIDE_ATTRIBUTE), EFI_SUCCESS);
  ASSERT_EQ(Out(u"ab"), EFI_SUCCESS);
  EXPECT_EQ(out->Mode->CursorColumn, 4);
  ASSERT_EQ(out->SetAttribute(out, EFI_TEXT_ATTR(EFI_WHITE, EFI_BLACK)), EFI_SUCCESS);
  ASSERT_EQ(Out(u"c"), EFI_SUCCESS);
  EXPECT_EQ(out->Mode->CursorColumn, 5);
}

TEST_F(TextOut, ControlCharacters) {
  ASSERT_EQ(Out(u"abc\b\bX"), EFI_SUCCESS);  // backspace moves, erases nothing
  EXPECT_EQ(console.Line(0).substr(0, 3), "aXc");
  EXPECT_EQ(out->Mode->CursorColumn, 2);

  ASSERT_EQ(Out(u"\r\nde\rf"), EFI_SUCCESS);  // LF keeps the column; CR returns
  EXPECT_EQ(console.Line(1).substr(0, 2), "fe");
  EXPECT_EQ(out->Mode->CursorColumn, 1);
  EXPECT_EQ(out->Mode->CursorRow, 1);

  ASSERT_EQ(Out(u"\r\b\b"), EFI_SUCCESS);  // no movement past the left margin
  EXPECT_EQ(out->Mode->CursorColumn, 0);
  EXPECT_EQ(out->Mode->CursorRow, 1);

  ASSERT_EQ(Out(u"\n"), EFI_SUCCESS);
  EXPECT_EQ(out->Mode->CursorColumn, 0);
  EXPECT_EQ(out->Mode->CursorRow, 2);
}

TEST_F(TextOut, WritingTheLastColumnWrapsAndTheBottomScrolls) {
  ASSERT_EQ(Out(std::u16string(80, u'x')), EFI_SUCCESS);
  EXPECT_EQ(out->Mode->CursorColumn, 0);
  EXPECT_EQ(out->Mode->CursorRow, 1);

  ASSERT_EQ(out->ClearScreen(out), EFI_SUCCESS);
  for (int i = 0; i < 25; i++) {
    std::u16string line = u"L" + std::u16string(1, static_cast<char16_t>(u'A' + i));
    ASSERT_EQ(Out(i < 24 ? line + u"\r\n" : line), EFI_SUCCESS);
  }
  EXPECT_EQ(console.Line(0).substr(0, 2), "LA");
  EXPECT_EQ(console.Line(24).substr(0, 2), "LY");
  const uint32_t rowOnePixel = PixelOfCell(0, 1, 0, 5);

  // A line feed on the last row scrolls by one: the top line is gone and
  // the new bottom line has the current attribute.
  ASSERT_EQ(out->SetAttribute(out, EFI_TEXT_ATTR(EFI_WHITE, EFI_RED)), EFI_SUCCESS);
  ASSERT_EQ(Out(u"\r\n"), EFI_SUCCESS);
  EXPECT_EQ(console.Line(0).substr(0, 2), "LB");
  EXPECT_EQ(console.Line(23).substr(0, 2), "LY");
  EXPECT_EQ(console.Line(24), std::string(80, ' '));
  EXPECT_EQ(console.Cell(0, 24).Attribute, EFI_TEXT_ATTR(EFI_WHITE, EFI_RED));
  EXPECT_EQ(out->Mode->CursorRow, 24);
  EXPECT_EQ(PixelOfCell(0, 0, 0, 5), rowOnePixel);  // the pixels moved up too
  EXPECT_EQ(PixelOfCell(40, 24, 3, 3), kRed);

  // Writing the bottom-right cell scrolls as well.
  ASSERT_EQ(out->SetCursorPosition(out, 79, 24), EFI_SUCCESS);
  ASSERT_EQ(Out(u"z"), EFI_SUCCESS);
  EXPECT_EQ(console.Line(0).substr(0, 2), "LC");
  EXPECT_EQ(console.Line(23).back(), 'z');
}

TEST_F(TextOut, WideMarkersGiveTwoCells) {
  ASSERT_EQ(Out(u"A\xFFF1中文\xFFF0"
                u"B"),
            EFI_SUCCESS);
  EXPECT_EQ(out->Mode->CursorColumn, 6);
  EXPECT_EQ(console.Line(0).substr(0, 8), "A中文B");
  EXPECT_EQ(console.Cell(1, 0).Char, u'中');
  EXPECT_EQ(console.Cell(1, 0).Width, 2);
  EXPECT_EQ(console.Cell(2, 0).Width, 0);
  EXPECT_EQ(console.Cell(3, 0).Char, u'文');
  EXPECT_EQ(console.Cell(5, 0).Char, u'B');
  EXPECT_EQ(console.Cell(5, 0).Width, 1);

  // Overwriting the right half of a wide character blanks its left half.
  ASSERT_EQ(out->SetCursorPosition(out, 2, 0), EFI_SUCCESS);
  ASSERT_EQ(Out(u"x"), EFI_SUCCESS);
  EXPECT_EQ(console.Line(0).substr(0, 7), "A x文B");
  EXPECT_EQ(console.Cell(1, 0).Width, 1);

  // A wide character that does not fit in the last column starts the next row.
  ASSERT_EQ(out->SetCursorPosition(out, 79, 3), EFI_SUCCESS);
  ASSERT_EQ(Out(u"\xFFF1中"), EFI_SUCCESS);
  EXPECT_EQ(console.Cell(79, 3).Char, u' ');
  EXPECT_EQ(console.Cell(0, 4).Char, u'中');
  EXPECT_EQ(out->Mode->CursorColumn, 2);
  EXPECT_EQ(out->Mode->CursorRow, 4);
}

TEST_F(TextOut, UnknownGlyphsWarn) {
  EXPECT_EQ(Test(u"Hello \x2500\x2502 \xFFF1中\xFFF0\r\n\b"), EFI_SUCCESS);
  EXPECT_EQ(Test(u"bell\a"), EFI_UNSUPPORTED);
  EXPECT_EQ(Test(u"private \xE000"), EFI_UNSUPPORTED);

  // A control character is skipped; a character without a glyph keeps its cell.
  EXPECT_EQ(Out(u"a\ab"), EFI_WARN_UNKNOWN_GLYPH);
  EXPECT_EQ(console.Line(0).substr(0, 2), "ab");
  EXPECT_EQ(Out(u"\xE000"
                u"c"),
            EFI_WARN_UNKNOWN_GLYPH);
  EXPECT_EQ(console.Cell(2, 0).Char, 0xE000);
  EXPECT_EQ(console.Cell(3, 0).Char, u'c');
}

TEST_F(TextOut, CellsAreDrawnWithTheFontAndColours) {
  ASSERT_EQ(out->SetAttribute(out, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE)), EFI_SUCCESS);
  ASSERT_EQ(Out(u"A\xFFF1中"), EFI_SUCCESS);
  const Glyph *a = console.GlyphFont().Find(u'A');
  ASSERT_NE(a, nullptr);
  for (uint32_t y = 0; y < 19; y++) {
    for (uint32_t x = 0; x < 8; x++) {
      const bool on = y >= 1 && y < 17 && a->Pixel(static_cast<int>(x), static_cast<int>(y - 1));
      ASSERT_EQ(PixelOfCell(0, 0, x, y), on ? kYellow : kBlue) << x << "," << y;
    }
  }
  // The wide cell spans 16 pixels (only checked when the font has the glyph).
  if (const Glyph *zhong = console.GlyphFont().Find(u'中'); zhong != nullptr && zhong->Width == 16) {
    for (uint32_t y = 1; y < 17; y++) {
      for (uint32_t x = 0; x < 16; x++) {
        ASSERT_EQ(PixelOfCell(1, 0, x, y),
                  zhong->Pixel(static_cast<int>(x), static_cast<int>(y - 1)) ? kYellow : kBlue);
      }
    }
  }

  // The cursor is a bar in the cell's two lowest pixel rows.
  EXPECT_EQ(PixelOfCell(3, 0, 0, 17), kYellow);
  EXPECT_EQ(PixelOfCell(3, 0, 7, 18), kYellow);
  ASSERT_EQ(out->EnableCursor(out, FALSE), EFI_SUCCESS);
  EXPECT_EQ(PixelOfCell(3, 0, 0, 17), 0u);  // the empty cell's background, from the clear

  // Text sits in the middle of the screen: 80x25 cells on 1024x768.
  EXPECT_EQ(console.TextOriginX(), (1024u - 640u) / 2);
  EXPECT_EQ(console.TextOriginY(), (768u - 475u) / 2);
}

TEST_F(TextOut, BltDrawsOverTextAndTextOverBlt) {
  ASSERT_EQ(Out(u"MMMM"), EFI_SUCCESS);
  EFI_GRAPHICS_OUTPUT_PROTOCOL *gop = console.Gop();
  EXPECT_EQ(gop->Mode->FrameBufferBase, reinterpret_cast<uintptr_t>(console.Screen().Pixels()));
  EXPECT_EQ(gop->Mode->Info->HorizontalResolution, 1024u);
  EXPECT_EQ(gop->Mode->Info->PixelFormat, PixelBlueGreenRedReserved8BitPerColor);

  EFI_GRAPHICS_OUTPUT_BLT_PIXEL red = {0, 0, 0xAA, 0};
  const uint32_t x = console.TextOriginX(), y = console.TextOriginY();
  ASSERT_EQ(gop->Blt(gop, &red, EfiBltVideoFill, 0, 0, x, y, 16, 19, 0), EFI_SUCCESS);
  for (uint32_t py = 0; py < 19; py++) {
    EXPECT_EQ(PixelOfCell(1, 0, 7, py), kRed);
  }
  EXPECT_EQ(console.Cell(0, 0).Char, u'M');  // the grid keeps its text

  ASSERT_EQ(out->SetCursorPosition(out, 0, 0), EFI_SUCCESS);
  ASSERT_EQ(Out(u" "), EFI_SUCCESS);
  EXPECT_EQ(PixelOfCell(0, 0, 4, 8), 0u);    // text drawn over the Blt
  EXPECT_EQ(PixelOfCell(1, 0, 4, 8), kRed);  // the next cell still shows it
}

}  // namespace
}  // namespace zv
