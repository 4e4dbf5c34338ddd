// A boot of the host platform (console with graphics output, HII
// database, variables, RTC) with the setup libraries constructed in it as
// an image would: the library code under test is the code that ships, its
// tables are the platform's.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <StandIns/Hii/HiiDatabase.h>
#include <Test/ImagePlatform.h>

#include <Protocol/UiLanguageBuffer.h>
#include <Library/HiiLib.h>
#include <Library/PlatformLanguageLib.h>
#include <Library/SetupUiLib.h>
#include <Library/MemoryAllocationLib.h>

#include "LibraryConstructors.h"

// Module state the tests start afresh in every boot (an image would be
// loaded anew).
extern UI_LANGUAGE_BUFFER  *mPlatLang;
extern UINT32              mPreviousDialogType;
extern UINTN               mRefreshCount;
extern UINTN               mRefreshLineCount;
extern UINTN               mRefreshWidth;
extern EFI_HII_HANDLE      mSetupUiStringHandle;

namespace setupui {

inline constexpr EFI_GUID kTestImageGuid = {
    0x5e7b0d1a, 0x64c2, 0x4f0e, {0x9b, 0x1d, 0x37, 0x52, 0x0a, 0x6e, 0x11, 0x90}};

inline constexpr UINT32 kNvBsRt =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
inline constexpr UINT32 kBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

inline std::vector<uint8_t> Ascii(const std::string &text, bool terminated = true) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  if (terminated) bytes.push_back(0);
  return bytes;
}

inline EFI_TIME Date(UINT16 year, UINT8 month, UINT8 day) {
  EFI_TIME time = {};
  time.Year = year;
  time.Month = month;
  time.Day = day;
  time.Hour = 12;
  time.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  return time;
}

// What the console showed at one moment.
struct Screen {
  uint32_t columns = 0;
  uint32_t rows = 0;
  std::vector<zv::TextCell> cells;
  std::vector<uint32_t> pixels;

  const zv::TextCell &Cell(uint32_t column, uint32_t row) const { return cells.at(size_t{row} * columns + column); }
  // The characters of a row from a column on, one per cell (a wide
  // character once, its right half skipped).
  std::u16string Text(uint32_t row, uint32_t from = 0, uint32_t count = ~0u) const {
    std::u16string out;
    for (uint32_t c = from; c < columns && c - from < count; c++) {
      if (Cell(c, row).Width != 0) out.push_back(Cell(c, row).Char);
    }
    return out;
  }
};

class SetupUiPlatform : public zv::test::ImagePlatform {
 protected:
  // The board's display (1024x768 or 800x600).
  explicit SetupUiPlatform(uint32_t width = 1024, uint32_t height = 768)
      : ImagePlatform(zv::BoardConfig(nlohmann::json{{"display", {{"width", width}, {"height", height}}}})) {}

  void SetUp() override {
    // The console's device carries the console-out marker that the
    // platform's console set-up puts on the devices of ConOut.
    ASSERT_NO_FATAL_FAILURE(PowerOn(kTestImageGuid));
    hii = zv::HiiOf(platform);
    ASSERT_NE(hii, nullptr);
    platform.Rtc().Preset(Date(2025, 6, 1), board.GetClock().Now());

    mPlatLang = nullptr;
    mPreviousDialogType = 6;
    mRefreshCount = mRefreshLineCount = mRefreshWidth = 0;
  }

  void TearDown() override {
    if (constructed) {
      SetupUiLibDestructor(image, st);
    }
  }

  // The constructors up to the HII protocol pointers (what HiiLib and the
  // language library need).
  void ConstructServices() {
    ASSERT_EQ(HostServicesLibConstructor(image, st), EFI_SUCCESS);
    BaseDebugLibSerialPortConstructor(image, st);
    UefiBootServicesTableLibConstructor(image, st);
    UefiRuntimeServicesTableLibConstructor(image, st);
    UefiHiiServicesLibConstructor(image, st);
  }

  // All constructors, the setup dialog library's last.
  void Construct() {
    ConstructServices();
    ASSERT_EQ(SetupUiLibConstructor(image, st), EFI_SUCCESS);
    constructed = true;
  }

  void SetVariable(const std::u16string &name, UINT32 attributes, const std::vector<uint8_t> &data) {
    platform.Variables().Put(name, gEfiGlobalVariableGuid, attributes, data);
  }

  const zv::Variable *Variable(const std::u16string &name) {
    return platform.Variables().Find(name, gEfiGlobalVariableGuid);
  }

  Screen Capture() const {
    Screen s;
    s.columns = console->Columns();
    s.rows = console->Rows();
    for (uint32_t r = 0; r < s.rows; r++)
      for (uint32_t c = 0; c < s.columns; c++) s.cells.push_back(console->Cell(c, r));
    const auto &fb = console->Screen();
    s.pixels.assign(fb.Pixels(), fb.Pixels() + size_t{fb.Width()} * fb.Height());
    return s;
  }

  // Writes the screen as PNG under $ZV_BUILD/SetupUiDialog/ (for a person to look at).
  void WritePng(const std::string &name) const {
    const char *build = std::getenv("ZV_BUILD");
    const std::filesystem::path dir = std::filesystem::path(build ? build : ".") / "SetupUiDialog";
    std::filesystem::create_directories(dir);
    std::string error;
    EXPECT_TRUE(console->WritePng((dir / (name + ".png")).string(), &error)) << error;
  }

  // Fills the text screen with a pattern, so that what a dialog leaves
  // behind shows.
  void FillScreen() {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = st->ConOut;
    out->EnableCursor(out, FALSE);
    std::u16string line;
    for (uint32_t r = 0; r + 1 < console->Rows(); r++) {
      line.clear();
      for (uint32_t c = 0; c < console->Columns(); c++) line.push_back(u"0123456789abcdef"[(r + c) % 16]);
      out->SetAttribute(out, EFI_TEXT_ATTR((r % 7) + 1, EFI_BLACK));
      out->SetCursorPosition(out, 0, r);
      out->OutputString(out, const_cast<CHAR16 *>(line.c_str()));
    }
    out->SetAttribute(out, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
    out->SetCursorPosition(out, 0, 0);
  }

  size_t PoolInUse() { return platform.Memory().Outstanding().size(); }

  zv::HiiDatabase *hii = nullptr;
  bool constructed = false;
};

}  // namespace setupui

