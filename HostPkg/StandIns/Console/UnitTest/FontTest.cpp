// The console font: reading .hex glyph files, and the built-in fallback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <Uefi.h>

#include "Font.h"

namespace zv {
namespace {

// Loads glyphs from a temporary .hex file that mixes good and bad lines, then checks the built-in
// font character by character. A bad line costs only its own glyph, and looking up a character
// without a glyph gives null.
TEST(Font, ReadsNarrowAndWideHexGlyphsAndSkipsTheRest) {
  // The process ID keeps test processes running at the same time from sharing a file.
  const std::string path =
      (std::filesystem::path(testing::TempDir()) / ("font-" + std::to_string(::getpid()) + ".hex")).string();
  {
    // The inner scope closes the stream, so the text is flushed to disk before the font is read.
    std::ofstream hex(path);
    // 32 hex digits make 16 rows of 8 pixels, 64 digits 16 rows of 16. The wide line ends in CR
    // LF, which must not count towards its length.
    hex << "0041:0000000018242442427E424242420000\n"
        << "4E2D:01000100010001003FF8210821082108210821083FF821080100010001000100\r\n"
        << "not a glyph\n"
        << "1F600:0000000018242442427E424242420000\n"  // beyond 16 bits
        << "0042:00000000182424424\n"                  // wrong length
        << "0043:0000000018242442427E42424242000G\n";  // not hex
  }
  std::unique_ptr<Font> font = Font::FromHexFile(path);
  std::filesystem::remove(path);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->Count(), 2u);
  EXPECT_EQ(font->Source(), path);

  const Glyph *a = font->Find(u'A');
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Width, 8);
  EXPECT_EQ(a->Rows[4], 0x1800);  // 0x18 in the high byte
  // 0x18 is 00011000 in binary. Counted from the left, columns 3 and 4 are set and column 2 is
  // clear.
  EXPECT_TRUE(a->Pixel(3, 4));
  EXPECT_FALSE(a->Pixel(2, 4));
  const Glyph *zhong = font->Find(0x4E2D);
  ASSERT_NE(zhong, nullptr);
  EXPECT_EQ(zhong->Width, 16);
  EXPECT_EQ(zhong->Rows[4], 0x3FF8);
  EXPECT_EQ(font->Find(u'B'), nullptr);
  EXPECT_EQ(font->Find(u'C'), nullptr);

  EXPECT_EQ(Font::FromHexFile(path), nullptr);  // gone
}

TEST(Font, BuiltInCoversAsciiAndTheBoxDrawingOfSetupScreens) {
  std::unique_ptr<Font> font = Font::BuiltIn();
  // Stops at 0x7E, as 0x7F is the DEL control character.
  for (char16_t ch = 0x20; ch < 0x7F; ch++) {
    const Glyph *g = font->Find(ch);
    ASSERT_NE(g, nullptr) << static_cast<int>(ch);
    EXPECT_EQ(g->Width, 8);
    bool inked = false;
    for (uint16_t row : g->Rows) {
      inked |= row != 0;
    }
    // Space must be present yet blank; any other character without ink would be invisible on
    // screen.
    EXPECT_EQ(inked, ch != u' ') << static_cast<int>(ch);
  }
  for (char16_t ch :
       {BOXDRAW_HORIZONTAL, BOXDRAW_VERTICAL, BOXDRAW_DOWN_RIGHT, BOXDRAW_DOWN_LEFT, BOXDRAW_UP_RIGHT,
        BOXDRAW_UP_LEFT, BOXDRAW_VERTICAL_RIGHT, BOXDRAW_VERTICAL_LEFT, BOXDRAW_DOUBLE_HORIZONTAL,
        BOXDRAW_DOUBLE_VERTICAL, BOXDRAW_DOUBLE_DOWN_RIGHT, BOXDRAW_DOUBLE_DOWN_LEFT, BOXDRAW_DOUBLE_UP_RIGHT,
        BOXDRAW_DOUBLE_UP_LEFT, BLOCKELEMENT_FULL_BLOCK, BLOCKELEMENT_LIGHT_SHADE}) {
    EXPECT_NE(font->Find(ch), nullptr) << std::hex << static_cast<int>(ch);
  }
  // Vertical lines reach the glyph's top and bottom, so rows join up.
  const Glyph *v = font->Find(BOXDRAW_VERTICAL);
  EXPECT_NE(v->Rows[0], 0);
  EXPECT_NE(v->Rows[15], 0);
  EXPECT_EQ(font->Find(0x4E2D), nullptr);
}

}  // namespace
}  // namespace zv
