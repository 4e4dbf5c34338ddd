// The console's bitmap font: 8x16 and 16x16 glyphs of the Basic Multilingual
// Plane, read from GNU Unifont's .hex file when the system has it, otherwise
// a small built-in set (ASCII and the box-drawing characters).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zv {

struct Glyph {
  static constexpr int kHeight = 16;
  uint8_t Width = 0;            // 8 or 16 pixels; 0 = no glyph
  uint16_t Rows[kHeight] = {};  // bit 15 is the leftmost pixel

  bool Pixel(int x, int y) const { return (Rows[y] >> (15 - x)) & 1; }
};

class Font {
 public:
  // Unifont's glyphs, one line "XXXX:hexbits" per character.
  static constexpr const char *kUnifontPath = "/usr/share/unifont/unifont.hex";

  // The process-wide font: Unifont if it can be read, else the built-in set.
  // Loaded once, on first use; read-only afterwards.
  static const Font &Default();

  // Reads a .hex file; nullptr if it cannot be opened or holds no glyph.
  static std::unique_ptr<Font> FromHexFile(const std::string &path);
  static std::unique_ptr<Font> BuiltIn();

  // The glyph of a character, or nullptr when the font has none.
  const Glyph *Find(char16_t ch) const {
    const Glyph &g = glyphs_[ch];
    return g.Width != 0 ? &g : nullptr;
  }

  const std::string &Source() const { return source_; }
  size_t Count() const { return count_; }

 private:
  Font();
  void Set(char16_t ch, const Glyph &glyph);

  std::vector<Glyph> glyphs_;  // indexed by code point, 65536 entries
  std::string source_;
  size_t count_ = 0;
};

}  // namespace zv
