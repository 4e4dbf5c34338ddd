// The screen under a dialog: saved whole through the console's graphics
// output, the dialog's cells put back, and what is refused.
#include "SetupUiTestPlatform.h"

// The library's record of the box last drawn (Right exclusive, Bottom inclusive).
#include "SetupUiLibInternal.h"

#include <Guid/ConsoleOutDevice.h>

namespace setupui {
namespace {

// The top byte is zero and carries no colour, so the pixel comparisons below mask it out on both
// sides.
constexpr uint32_t kWhite = 0x00FFFFFF;

// Every test starts with the libraries constructed and a text pattern on the screen, so pixels
// that come back can be told from the white painted over them.
class SetupUiScreen : public SetupUiPlatform {
 protected:
  void SetUp() override {
    SetupUiPlatform::SetUp();
    Construct();
    FillScreen();
  }

  // Writes straight to the frame buffer, so the console's text cells know nothing of the change.
  void PaintAll(uint32_t color) {
    auto &fb = console->Screen();
    fb.Fill(0, 0, fb.Width(), fb.Height(), color);
  }

  // The pixel rectangle of text cells [left, right) x [top, bottom].
  bool InCells(uint32_t x, uint32_t y, UINTN left, UINTN right, UINTN top, UINTN bottom) const {
    // A cell is 8 by 19 pixels. With the text area at (192, 146), columns 10 to 20 cover x 272 to
    // 351, and rows 5 to 8 cover y 241 to 316; bottom is inclusive, hence the + 1.
    const uint32_t x0 = console->TextOriginX() + 8 * static_cast<uint32_t>(left);
    const uint32_t x1 = console->TextOriginX() + 8 * static_cast<uint32_t>(right);
    const uint32_t y0 = console->TextOriginY() + 19 * static_cast<uint32_t>(top);
    const uint32_t y1 = console->TextOriginY() + 19 * static_cast<uint32_t>(bottom + 1);
    return x >= x0 && x < x1 && y >= y0 && y < y1;
  }
};

// A restore uses up the saved copy, so each one needs a save of its own and the second in a row is
// refused.
TEST_F(SetupUiScreen, RestoreNeedsASave) {
  EXPECT_EQ(SaveOrRestoreDialogScreen(bs, FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SaveOrRestoreDialogScreen(bs, TRUE), EFI_SUCCESS);
  EXPECT_EQ(SaveOrRestoreDialogScreen(bs, FALSE), EFI_SUCCESS);
  EXPECT_EQ(SaveOrRestoreDialogScreen(bs, FALSE), EFI_INVALID_PARAMETER);
}

TEST_F(SetupUiScreen, OnlyTheDialogCellsComeBack) {
  const Screen before = Capture();
  ASSERT_EQ(SaveOrRestoreDialogScreen(bs, TRUE), EFI_SUCCESS);
  // Set by hand in place of drawing a dialog: left, right, top, bottom. It comes after the save
  // and before the restore that reads it.
  mDialogRect = {10, 20, 5, 8};
  PaintAll(kWhite);
  ASSERT_EQ(SaveOrRestoreDialogScreen(bs, FALSE), EFI_SUCCESS);

  const auto &fb = console->Screen();
  size_t restored = 0, wrong = 0;
  for (uint32_t y = 0; y < fb.Height(); y++) {
    for (uint32_t x = 0; x < fb.Width(); x++) {
      const uint32_t expected = InCells(x, y, 10, 20, 5, 8) ? before.pixels[size_t{y} * fb.Width() + x] : kWhite;
      restored += InCells(x, y, 10, 20, 5, 8);
      wrong += (fb.Pixel(x, y) & 0xFFFFFF) != (expected & 0xFFFFFF);
    }
  }
  // Ten columns of 8 pixels by four rows of 19 make 6080 pixels, which also proves that the whole
  // rectangle lies on the screen.
  EXPECT_EQ(restored, 80u * 4 * 19);
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(mDialogRect.Right, 0u) << "the rectangle is forgotten";
}

// The last two cases pass the cell limits and fail only on pixels: column 110 ends at 192 + 880 =
// 1072, beyond 1024, and row 35 ends at 146 + 19 * 36 = 830, beyond 768.
struct RectCase {
  const char *name;
  SETUP_UI_DIALOG_RECT rect;
};
void PrintTo(const RectCase &c, std::ostream *os) { *os << c.name; }

class RefusedRects : public SetupUiScreen, public ::testing::WithParamInterface<RectCase> {};

// A refused rectangle is not an error to the caller: the restore reports success, leaves every
// pixel white and still drops the copy, as the second restore shows.
TEST_P(RefusedRects, RestoreNothingAndDropTheCopy) {
  ASSERT_EQ(SaveOrRestoreDialogScreen(bs, TRUE), EFI_SUCCESS);
  mDialogRect = GetParam().rect;
  PaintAll(kWhite);
  EXPECT_EQ(SaveOrRestoreDialogScreen(bs, FALSE), EFI_SUCCESS);
  const auto &fb = console->Screen();
  size_t changed = 0;
  for (uint32_t y = 0; y < fb.Height(); y++)
    for (uint32_t x = 0; x < fb.Width(); x++) changed += (fb.Pixel(x, y) & 0xFFFFFF) != kWhite;
  EXPECT_EQ(changed, 0u);
  EXPECT_EQ(SaveOrRestoreDialogScreen(bs, FALSE), EFI_INVALID_PARAMETER);
}

// 1024x768 at 80x25: the text area starts at pixel (192, 146); a cell
// rectangle must end left of column 128 and above row 40, and (beyond the
// rule of the cell counts) lie on the screen from where the text area starts.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedRects, ::testing::Values(
  RectCase{"None", {0, 0, 0, 0}},
  RectCase{"RightNotAboveOne", {0, 1, 0, 5}},
  RectCase{"LeftNotBeforeRight", {30, 30, 2, 5}},
  RectCase{"RightBeyondScreenColumns", {100, 128, 2, 5}},
  RectCase{"BottomNotAboveOne", {2, 10, 0, 1}},
  RectCase{"TopNotAboveBottom", {2, 10, 6, 6}},
  RectCase{"BottomBeyondScreenRows", {2, 10, 5, 40}},
  RectCase{"BeyondTheRightEdgeOfTheScreen", {100, 110, 2, 5}},
  RectCase{"BeyondTheBottomOfTheScreen", {2, 10, 30, 35}}),
  [](const auto &info) { return std::string(info.param.name); });

TEST_F(SetupUiScreen, WithoutAConsoleGraphicsOutputNothingIsSaved) {
  // Takes the marker off the console's handle, so the graphics output can no longer be found
  // through it.
  ASSERT_EQ(bs->UninstallProtocolInterface(st->ConsoleOutHandle, &gEfiConsoleOutDeviceGuid, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(GetConsoleGraphicsOutput(bs), nullptr);
  EXPECT_EQ(SaveOrRestoreDialogScreen(bs, TRUE), EFI_NOT_FOUND);
  // Nothing is saved here either, yet the answer is not EFI_INVALID_PARAMETER: the missing output
  // is reported ahead of the missing copy.
  EXPECT_EQ(SaveOrRestoreDialogScreen(bs, FALSE), EFI_NOT_FOUND);
}

TEST_F(SetupUiScreen, OnlyTheBootServicesTableIsTaken) {
  // The copy keeps all the function pointers and would work if called; what sets it apart is its
  // address and the cleared signature.
  EFI_BOOT_SERVICES copy = *bs;
  copy.Hdr.Signature = 0;
  EXPECT_EQ(SaveOrRestoreDialogScreen(&copy, TRUE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SaveOrRestoreDialogScreen(nullptr, TRUE), EFI_INVALID_PARAMETER);
}

TEST_F(SetupUiScreen, TheSavedCopyIsFreedOnRestore) {
  const size_t inUse = PoolInUse();
  ASSERT_EQ(SaveOrRestoreDialogScreen(bs, TRUE), EFI_SUCCESS);
  ASSERT_EQ(SaveOrRestoreDialogScreen(bs, TRUE), EFI_SUCCESS) << "a second save replaces the first";
  // PoolInUse counts allocations, not bytes: after two saves just one more is outstanding, so the
  // first copy was not left behind.
  EXPECT_EQ(PoolInUse(), inUse + 1);
  ASSERT_EQ(SaveOrRestoreDialogScreen(bs, FALSE), EFI_SUCCESS);
  EXPECT_EQ(PoolInUse(), inUse);
}

}  // namespace
}  // namespace setupui
