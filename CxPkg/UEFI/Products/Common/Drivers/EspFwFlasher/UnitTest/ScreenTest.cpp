// The update screen: the scaler's pixel mapping, the progress bar's frame
// and fill on a 1024 x 768 screen, and the picture's place on screens it
// fits and does not fit.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <set>
#include <vector>

#include "FakeFirmware.h"

#include <Uefi.h>
#include <Library/UefiBootServicesTableLib.h>
#include "UpdateScreen.h"

namespace {

class EspFwFlasherScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    mProgressGop = nullptr;
    mProgressLastPercent = PROGRESS_BAR_NONE_DRAWN;
    mProgressBarHeight = 0;
  }
  void TearDown() override {
    EXPECT_TRUE(fw.pool.empty()) << fw.pool.size() << " pool buffers leaked";
    EXPECT_EQ(fw.badFrees, 0u);
  }
  fake::Firmware fw;
};

// ---------------------------------------------------------------- scaler

// A source whose every pixel names its own place: blue and green the
// column, red the row.
std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Coordinates(UINTN width, UINTN height) {
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> p(width * height);
  for (UINTN y = 0; y < height; y++)
    for (UINTN x = 0; x < width; x++) p[y * width + x] = {UINT8(x & 0xFF), UINT8(x >> 8), UINT8(y), 0};
  return p;
}
UINTN ColumnOf(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL &p) { return p.Blue | (p.Green << 8); }
UINTN RowOf(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL &p) { return p.Red; }

struct Scaled {
  EFI_STATUS status;
  UINTN width, height;
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> pixels;
};

Scaled Scale(UINTN sw, UINTN sh, UINTN dw, UINTN dh) {
  auto source = Coordinates(sw, sh);
  Scaled s{EFI_SUCCESS, dw, dh, std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL>(dw * dh, {0, 0, 0, 0x5A})};
  s.status = ScaleImage(source.data(), source.size() * 4, sw, sh, s.pixels.data(), s.pixels.size() * 4, dw, dh);
  return s;
}

// The frame drawn on a 1024-pixel screen: 499 x 35 to 341 x 30. Rows 0-14
// and 20-34 show; columns 0-14 and 484-498 keep their place at both ends.
TEST_F(EspFwFlasherScreen, FrameOnA1024Screen) {
  Scaled s = Scale(499, 35, 341, 30);
  ASSERT_EQ(s.status, EFI_SUCCESS);
  std::set<UINTN> rows;
  for (UINTN y = 0; y < 30; y++) rows.insert(RowOf(s.pixels[y * 341]));
  std::set<UINTN> want;
  for (UINTN r = 0; r < 15; r++) want.insert(r);
  for (UINTN r = 20; r < 35; r++) want.insert(r);
  EXPECT_EQ(rows, want);
  for (UINTN x = 0; x < 15; x++) {
    EXPECT_EQ(ColumnOf(s.pixels[x]), x);
    EXPECT_EQ(ColumnOf(s.pixels[326 + x]), 484 + x);
  }
  // The middle is stretched in order.
  for (UINTN x = 16; x < 341; x++) EXPECT_GE(ColumnOf(s.pixels[x]), ColumnOf(s.pixels[x - 1]));
}

// Sizes around the 15-pixel borders, down to sources without a middle (30
// pixels, the scale factor's divisor 0) and smaller than the borders: every
// destination pixel comes from the source, and the reserved byte is left.
TEST_F(EspFwFlasherScreen, EverySizeStaysInsideTheSource) {
  const UINTN sources[] = {1, 2, 14, 15, 16, 29, 30, 31, 35, 175, 499};
  const UINTN destinations[] = {1, 14, 15, 16, 29, 30, 31, 45, 60, 341};
  for (UINTN s : sources) {
    for (UINTN d : destinations) {
      Scaled r = Scale(s, s, d, d);
      ASSERT_EQ(r.status, EFI_SUCCESS) << s << " to " << d;
      for (const auto &p : r.pixels) {
        ASSERT_LT(ColumnOf(p), s) << s << " to " << d;
        ASSERT_LT(RowOf(p), s) << s << " to " << d;
        ASSERT_EQ(p.Reserved, 0x5A);
      }
      for (UINTN i = 0; i < std::min<UINTN>({d, s, 15}); i++) {
        EXPECT_EQ(ColumnOf(r.pixels[i]), i) << s << " to " << d;
      }
    }
  }
}

// A 30-pixel source stretched: the last 15 destination pixels show the last
// 15 of the source, the middle (no source part for it) repeats the pixel to
// its left.
TEST_F(EspFwFlasherScreen, ThirtyPixelSourceStretched) {
  Scaled s = Scale(30, 1, 100, 1);
  ASSERT_EQ(s.status, EFI_SUCCESS);
  for (UINTN x = 0; x < 15; x++) EXPECT_EQ(ColumnOf(s.pixels[x]), x);
  for (UINTN x = 15; x < 85; x++) EXPECT_EQ(ColumnOf(s.pixels[x]), 15u) << x;
  for (UINTN x = 85; x < 100; x++) EXPECT_EQ(ColumnOf(s.pixels[x]), x - 70);
}

TEST_F(EspFwFlasherScreen, ScalerArguments) {
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> source(4 * 4), destination(8 * 8);
  struct {
    const EFI_GRAPHICS_OUTPUT_BLT_PIXEL *source;
    UINTN sourceSize;
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL *destination;
    UINTN destinationSize;
    EFI_STATUS status;
  } cases[] = {
      {nullptr, 64, destination.data(), 256, EFI_INVALID_PARAMETER},
      {source.data(), 64, nullptr, 256, EFI_INVALID_PARAMETER},
      {source.data(), 63, destination.data(), 256, EFI_BUFFER_TOO_SMALL},
      {source.data(), 64, destination.data(), 255, EFI_BUFFER_TOO_SMALL},
      {source.data(), 64, destination.data(), 256, EFI_SUCCESS},
  };
  for (auto &c : cases) {
    EXPECT_EQ(ScaleImage(c.source, c.sourceSize, 4, 4, c.destination, c.destinationSize, 8, 8), c.status);
  }
  EXPECT_EQ(ScaleImage(source.data(), 64, 4, 4, destination.data(), 256, UINTN(1) << 62, 8), EFI_BUFFER_TOO_SMALL);
}

// ----------------------------------------------------------- progress bar

TEST_F(EspFwFlasherScreen, FirstUpdateDrawsTheFrameAndAnEmptyFill) {
  fw.SetScreen(1024, 768);
  EXPECT_EQ(UpdateProgressBar(0), EFI_SUCCESS);
  ASSERT_EQ(fw.gop->blts.size(), 1u) << "the frame only: a fill of width 0 draws nothing";
  const fake::BltCall &frame = fw.gop->blts[0];
  EXPECT_EQ(frame.destinationX, 341u);
  EXPECT_EQ(frame.destinationY, 640u);
  EXPECT_EQ(frame.width, 341u);
  EXPECT_EQ(frame.height, 30u) << "23 rows by the image's proportions, raised to 30";
  EXPECT_EQ(frame.delta, 341u * 4);
  EXPECT_EQ(mProgressBarHeight, 30u);
  EXPECT_EQ(mProgressLastPercent, 0u);
}

TEST_F(EspFwFlasherScreen, FillFollowsThePercentageAndRedrawsOnlyOnChange) {
  fw.SetScreen(1024, 768);
  ASSERT_EQ(UpdateProgressBar(0), EFI_SUCCESS);
  const EFI_GRAPHICS_OUTPUT_BLT_PIXEL frameMiddle = fw.gop->At(341 + 200, 640 + 15);

  ASSERT_EQ(UpdateProgressBar(50), EFI_SUCCESS);
  ASSERT_EQ(fw.gop->blts.size(), 2u);
  EXPECT_EQ(fw.gop->blts[1].destinationX, 341u);
  EXPECT_EQ(fw.gop->blts[1].width, 170u);
  EXPECT_EQ(fw.gop->blts[1].height, 30u);

  EXPECT_EQ(UpdateProgressBar(50), EFI_SUCCESS);
  EXPECT_EQ(fw.gop->blts.size(), 2u) << "no redraw for the same percentage";

  // The whole chip: 256 blocks, at most one draw per percentage.
  for (UINTN block = 0; block < 256; block++) ASSERT_EQ(UpdateProgressBar(block * 100 / 256), EFI_SUCCESS);
  EXPECT_LE(fw.gop->blts.size(), 2u + 100u);
  EXPECT_EQ(fw.gop->blts.back().width, 99u * 341 / 100);

  // Filled on the left, still the frame's inside on the far right.
  const EFI_GRAPHICS_OUTPUT_BLT_PIXEL filled = fw.gop->At(341 + 200, 640 + 15);
  EXPECT_NE(std::memcmp(&filled, &frameMiddle, 3), 0);
  const EFI_GRAPHICS_OUTPUT_BLT_PIXEL right = fw.gop->At(341 + 99 * 341 / 100, 640 + 15);
  EXPECT_EQ(std::memcmp(&right, &frameMiddle, 3), 0);
}

TEST_F(EspFwFlasherScreen, NoGraphicsOutputLeavesTheUpdateAlone) {
  EXPECT_TRUE(EFI_ERROR(UpdateProgressBar(0)));
  EXPECT_TRUE(EFI_ERROR(UpdateProgressBar(1)));
  EXPECT_EQ(mProgressGop, nullptr);
  EXPECT_EQ(mProgressLastPercent, UINTN(PROGRESS_BAR_NONE_DRAWN));
}

// A small screen: the bar starts below the screen's last row but one; the
// Blt is cut to the screen instead of reaching past it.
TEST_F(EspFwFlasherScreen, BarOnAScreenTooShortForIt) {
  fw.SetScreen(300, 40);
  EXPECT_EQ(UpdateProgressBar(10), EFI_SUCCESS);
  ASSERT_FALSE(fw.gop->blts.empty());
  for (const auto &b : fw.gop->blts) {
    EXPECT_LE(b.destinationY + b.height, 40u);
    EXPECT_LE(b.destinationX + b.width, 300u);
  }
}

// ---------------------------------------------------------------- picture

std::vector<UINT8> TrueColourBmp(UINT32 width, UINT32 height) {
  UINT32 rowSize = (width * 3 + 3) & ~3u;
  std::vector<UINT8> b(54 + rowSize * height, 0x40);
  auto put32 = [&](size_t at, UINT32 v) { std::memcpy(&b[at], &v, 4); };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, b.size());
  put32(6, 0);
  put32(10, 54);
  put32(14, 40);
  put32(18, width);
  put32(22, height);
  b[26] = 1;
  b[27] = 0;
  b[28] = 24;
  b[29] = 0;
  put32(30, 0);
  put32(46, 0);
  return b;
}

struct PictureCase {
  const char *name;
  UINT32 screenWidth, screenHeight;
  UINT32 width, height;
  UINTN x, y, bltWidth, bltHeight;
};
// Failures name the case.
void PrintTo(const PictureCase &c, std::ostream *os) { *os << c.name; }

class EspFwFlasherPicture : public EspFwFlasherScreen, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(EspFwFlasherPicture, PlacedAndCutToTheScreen) {
  const PictureCase &c = GetParam();
  fw.SetScreen(c.screenWidth, c.screenHeight);
  auto bmp = TrueColourBmp(c.width, c.height);
  EXPECT_EQ(OemShowPicture(bmp.data(), bmp.size()), EFI_SUCCESS);
  ASSERT_EQ(fw.gop->blts.size(), 1u);
  const fake::BltCall &b = fw.gop->blts[0];
  EXPECT_EQ(b.destinationX, c.x);
  EXPECT_EQ(b.destinationY, c.y);
  EXPECT_EQ(b.width, c.bltWidth);
  EXPECT_EQ(b.height, c.bltHeight);
  EXPECT_EQ(b.delta, c.width * 4u);
}

INSTANTIATE_TEST_SUITE_P(Screens, EspFwFlasherPicture, ::testing::Values(
  // Centred, its bottom 10 rows above the bar at 768 / 6 * 5 = 640.
  PictureCase{"Fits", 1024, 768, 600, 120, 212, 510, 600, 120},
  PictureCase{"TallerThanTheScreen", 1024, 768, 100, 900, 462, 0, 100, 768},
  PictureCase{"TallerThanTheSpaceAboveTheBar", 1024, 768, 100, 700, 462, 0, 100, 700},
  PictureCase{"WiderThanTheScreen", 800, 600, 1000, 50, 0, 440, 800, 50}),
  [](const auto &info) { return std::string(info.param.name); });

TEST_F(EspFwFlasherScreen, PictureThatDoesNotDecodeIsNotDrawn) {
  fw.SetScreen(1024, 768);
  auto bmp = TrueColourBmp(4, 4);
  bmp[28] = 8;  // now 8 bits with a default table that does not fit
  EXPECT_TRUE(EFI_ERROR(OemShowPicture(bmp.data(), bmp.size())));
  EXPECT_TRUE(fw.gop->blts.empty());
  EXPECT_EQ(OemShowPicture(nullptr, 100), EFI_INVALID_PARAMETER);
}

TEST_F(EspFwFlasherScreen, PictureWithoutGraphicsOutput) {
  auto bmp = TrueColourBmp(4, 4);
  EXPECT_TRUE(EFI_ERROR(OemShowPicture(bmp.data(), bmp.size())));
}

}  // namespace
