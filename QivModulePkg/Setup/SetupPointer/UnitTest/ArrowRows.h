// The arrow as the tests expect it on a screen, written out here rather
// than taken from the driver: B black, W white, . clear.
#pragma once

#include <cstdint>
#include <optional>

namespace setuppointer {

inline constexpr const char *kArrowRows[16] = {
    "B...............", "BB..............", "BWB.............", "BWWB............",
    "BWWWB...........", "BWWWWB..........", "BWWWWWB.........", "BWWWWWWB........",
    "BWWWWBBBB.......", "BWBBWB..........", "BB.BWB..........", "B...BWB.........",
    "....BWB.........", ".....BWB........", ".....BWB........", "......BB........",
};

// The colour (0xRRGGBB) the arrow puts at (column, row) of its square, or
// none where it is clear.
inline std::optional<uint32_t> ArrowColour(uint32_t column, uint32_t row) {
  const char mark = kArrowRows[row][column];
  if (mark == '.') return std::nullopt;
  return mark == 'W' ? 0xFFFFFFu : 0x000000u;
}

// Opaque arrow pixels, tip at (x, y), that `pixel(x, y)` (colour bytes)
// does not show: 0 when the whole arrow is there.
template <typename PixelAt>
size_t ArrowMisses(PixelAt pixel, uint32_t x, uint32_t y) {
  size_t misses = 0;
  for (uint32_t row = 0; row < 16; row++) {
    for (uint32_t column = 0; column < 16; column++) {
      const std::optional<uint32_t> colour = ArrowColour(column, row);
      misses += colour.has_value() && (pixel(x + column, y + row) & 0xFFFFFF) != *colour;
    }
  }
  return misses;
}

}  // namespace setuppointer
