// Graphics Output Blt on the console's frame buffer: the four operations,
// Delta, overlapping screen-to-screen copies and the parameter rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "FrameBuffer.h"

namespace zv {
namespace {

constexpr uint32_t kWidth = 16;
constexpr uint32_t kHeight = 12;

EFI_GRAPHICS_OUTPUT_BLT_PIXEL Px(uint32_t raw) {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL p;
  static_assert(sizeof p == sizeof raw);
  std::memcpy(&p, &raw, sizeof p);
  return p;
}

uint32_t Raw(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL &p) {
  uint32_t raw;
  std::memcpy(&raw, &p, sizeof raw);
  return raw;
}

// Every pixel different: its own coordinates.
void Pattern(FrameBuffer &fb) {
  for (uint32_t y = 0; y < kHeight; y++) {
    for (uint32_t x = 0; x < kWidth; x++) {
      fb.Pixels()[y * kWidth + x] = 0x010000 * y + x;
    }
  }
}

TEST(Blt, FillsOnlyTheRectangle) {
  FrameBuffer fb(kWidth, kHeight);
  Pattern(fb);
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL colour = Px(0x00123456);
  ASSERT_EQ(fb.Blt(&colour, EfiBltVideoFill, 99, 99, 3, 2, 5, 4, 0), EFI_SUCCESS);  // source ignored
  for (uint32_t y = 0; y < kHeight; y++) {
    for (uint32_t x = 0; x < kWidth; x++) {
      const bool inside = x >= 3 && x < 8 && y >= 2 && y < 6;
      EXPECT_EQ(fb.Pixel(x, y), inside ? 0x123456u : 0x010000 * y + x) << x << "," << y;
    }
  }
}

// A buffer 10 pixels wide (Delta 40) holding a 4x3 picture at (2, 1); a
// Delta of 0 means rows of exactly Width pixels.
TEST(Blt, BufferToVideoAndBackHonourDelta) {
  FrameBuffer fb(kWidth, kHeight);
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> buffer(10 * 5, Px(0xEEEEEE));
  for (uint32_t y = 0; y < 3; y++) {
    for (uint32_t x = 0; x < 4; x++) {
      buffer[(1 + y) * 10 + 2 + x] = Px(0x100 * y + x + 1);
    }
  }
  ASSERT_EQ(fb.Blt(buffer.data(), EfiBltBufferToVideo, 2, 1, 11, 8, 4, 3, 10 * 4), EFI_SUCCESS);
  for (uint32_t y = 0; y < kHeight; y++) {
    for (uint32_t x = 0; x < kWidth; x++) {
      const bool inside = x >= 11 && x < 15 && y >= 8 && y < 11;
      EXPECT_EQ(fb.Pixel(x, y), inside ? 0x100 * (y - 8) + (x - 11) + 1 : 0u) << x << "," << y;
    }
  }

  // Back into a packed buffer (Delta 0) at its origin, and into the middle
  // of a wide one (Delta 24) at (1, 2).
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> packed(4 * 3, Px(0xDEAD));
  ASSERT_EQ(fb.Blt(packed.data(), EfiBltVideoToBltBuffer, 11, 8, 0, 0, 4, 3, 0), EFI_SUCCESS);
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> wide(6 * 6, Px(0xDEAD));
  ASSERT_EQ(fb.Blt(wide.data(), EfiBltVideoToBltBuffer, 11, 8, 1, 2, 4, 3, 6 * 4), EFI_SUCCESS);
  for (uint32_t y = 0; y < 3; y++) {
    for (uint32_t x = 0; x < 4; x++) {
      EXPECT_EQ(Raw(packed[y * 4 + x]), 0x100 * y + x + 1);
      EXPECT_EQ(Raw(wide[(2 + y) * 6 + 1 + x]), 0x100 * y + x + 1);
    }
  }
  // Nothing around the rectangle is touched.
  EXPECT_EQ(Raw(wide[2 * 6 + 0]), 0xDEADu);
  EXPECT_EQ(Raw(wide[2 * 6 + 5]), 0xDEADu);
  EXPECT_EQ(Raw(wide[1 * 6 + 1]), 0xDEADu);
  EXPECT_EQ(Raw(wide[5 * 6 + 1]), 0xDEADu);
}

struct CopyCase {
  UINTN sx, sy, dx, dy, w, h;
};

class BltVideoToVideo : public testing::TestWithParam<CopyCase> {};

// The result must be that of copying through a separate buffer, whatever
// the direction of the overlap.
TEST_P(BltVideoToVideo, CopiesAsIfThroughABuffer) {
  const CopyCase c = GetParam();
  FrameBuffer fb(kWidth, kHeight);
  Pattern(fb);
  std::vector<uint32_t> before(fb.Pixels(), fb.Pixels() + kWidth * kHeight);
  ASSERT_EQ(fb.Blt(nullptr, EfiBltVideoToVideo, c.sx, c.sy, c.dx, c.dy, c.w, c.h, 0), EFI_SUCCESS);
  for (uint32_t y = 0; y < kHeight; y++) {
    for (uint32_t x = 0; x < kWidth; x++) {
      uint32_t want = before[y * kWidth + x];
      if (x >= c.dx && x < c.dx + c.w && y >= c.dy && y < c.dy + c.h) {
        want = before[(y - c.dy + c.sy) * kWidth + (x - c.dx + c.sx)];
      }
      ASSERT_EQ(fb.Pixel(x, y), want) << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Overlaps, BltVideoToVideo,
                         testing::Values(CopyCase{0, 0, 5, 5, 8, 6},    // disjoint-ish, down-right
                                         CopyCase{2, 2, 3, 3, 10, 8},   // overlap, down and right
                                         CopyCase{3, 3, 2, 2, 10, 8},   // overlap, up and left
                                         CopyCase{0, 1, 0, 0, 16, 11},  // scroll up a row
                                         CopyCase{0, 0, 0, 1, 16, 11},  // scroll down a row
                                         CopyCase{0, 4, 4, 4, 12, 3},   // same rows, to the right
                                         CopyCase{4, 4, 0, 4, 12, 3},   // same rows, to the left
                                         CopyCase{5, 5, 5, 5, 4, 4}));  // onto itself

struct BadCase {
  const char *what;
  EFI_GRAPHICS_OUTPUT_BLT_OPERATION op;
  bool withBuffer;
  UINTN sx, sy, dx, dy, w, h;
};

class BltRefuses : public testing::TestWithParam<BadCase> {};

TEST_P(BltRefuses, InvalidParameterAndNothingDrawn) {
  const BadCase c = GetParam();
  FrameBuffer fb(kWidth, kHeight);
  Pattern(fb);
  std::vector<uint32_t> before(fb.Pixels(), fb.Pixels() + kWidth * kHeight);
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> buffer(kWidth * kHeight, Px(0xFFFFFF));
  EXPECT_EQ(fb.Blt(c.withBuffer ? buffer.data() : nullptr, c.op, c.sx, c.sy, c.dx, c.dy, c.w, c.h, 0),
            EFI_INVALID_PARAMETER)
      << c.what;
  EXPECT_TRUE(std::equal(before.begin(), before.end(), fb.Pixels())) << c.what;
}

constexpr UINTN kHuge = ~UINTN{0} - 2;

INSTANTIATE_TEST_SUITE_P(
    Table, BltRefuses,
    testing::Values(BadCase{"unknown operation", EfiGraphicsOutputBltOperationMax, true, 0, 0, 0, 0, 1, 1},
                    BadCase{"zero width", EfiBltVideoFill, true, 0, 0, 0, 0, 0, 1},
                    BadCase{"zero height", EfiBltBufferToVideo, true, 0, 0, 0, 0, 1, 0},
                    BadCase{"fill without colour", EfiBltVideoFill, false, 0, 0, 0, 0, 1, 1},
                    BadCase{"read into no buffer", EfiBltVideoToBltBuffer, false, 0, 0, 0, 0, 1, 1},
                    BadCase{"fill past the right edge", EfiBltVideoFill, true, 0, 0, 10, 0, 7, 1},
                    BadCase{"fill past the bottom", EfiBltVideoFill, true, 0, 0, 0, 11, 1, 2},
                    BadCase{"write past the right edge", EfiBltBufferToVideo, true, 0, 0, 16, 0, 1, 1},
                    BadCase{"read past the bottom", EfiBltVideoToBltBuffer, true, 0, 12, 0, 0, 1, 1},
                    BadCase{"copy from off screen", EfiBltVideoToVideo, false, 15, 0, 0, 0, 2, 1},
                    BadCase{"copy to off screen", EfiBltVideoToVideo, false, 0, 0, 0, 8, 1, 5},
                    BadCase{"coordinates that wrap", EfiBltVideoFill, true, 0, 0, kHuge, 0, 4, 1},
                    BadCase{"size that wraps", EfiBltVideoToVideo, false, 2, 0, 0, 0, kHuge, 1}));

}  // namespace
}  // namespace zv
