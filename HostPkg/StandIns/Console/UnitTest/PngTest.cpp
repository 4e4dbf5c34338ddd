// The screen written to PNG and read back with libpng.
#include <gtest/gtest.h>
#include <png.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Console.h"

namespace zv {
namespace {

// Draws box characters, wide text and a filled rectangle on an 800x600 console, saves the screen
// with WritePng, decodes the file through libpng's simplified API and compares the result with the
// live frame buffer pixel by pixel. Nothing may draw between WritePng and the comparison, because
// the expected values are read from the console's screen at that point. A last call with a path in
// a missing folder checks that the failure names the path.
TEST(ConsolePng, ReadsBackAsTheFrameBuffer) {
  Console console(800, 600);
  auto *out = console.TextOut();
  out->SetAttribute(out, EFI_TEXT_ATTR(EFI_LIGHTGREEN, EFI_BLUE));
  std::u16string text = u"\x250C\x2500\x2510 Setup\r\n\x2502\xFFF1中文\xFFF0\x2502";
  ASSERT_EQ(out->OutputString(out, text.data()), EFI_SUCCESS);
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL orange = {0x00, 0x80, 0xFF, 0};
  auto *gop = console.Gop();
  ASSERT_EQ(gop->Blt(gop, &orange, EfiBltVideoFill, 0, 0, 700, 500, 50, 40, 0), EFI_SUCCESS);

  const std::string path =
      (std::filesystem::path(testing::TempDir()) / ("console-" + std::to_string(::getpid()) + ".png"))
          .string();
  std::string error;
  ASSERT_TRUE(console.WritePng(path, &error)) << error;

  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << image.message;
  EXPECT_EQ(image.width, 800u);
  EXPECT_EQ(image.height, 600u);
  image.format = PNG_FORMAT_BGRA;
  std::vector<uint32_t> pixels(size_t{image.width} * image.height);
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;
  std::remove(path.c_str());

  size_t mismatches = 0;
  for (uint32_t y = 0; y < 600; y++) {
    for (uint32_t x = 0; x < 800; x++) {
      // BGRA bytes read as little-endian words: 0xAARRGGBB, alpha opaque.
      const uint32_t want = console.Screen().Pixel(x, y) | 0xFF000000u;
      // Counting keeps a broken image to one failed expectation instead of up to 480000 messages.
      mismatches += pixels[size_t{y} * 800 + x] != want;
    }
  }
  EXPECT_EQ(mismatches, 0u);
  // The fill covers x 700 to 749 and y 500 to 539, so (710, 510) lies inside it.
  EXPECT_EQ(pixels[size_t{510} * 800 + 710], 0xFFFF8000u);  // the Blt's colour

  EXPECT_FALSE(console.WritePng("/nonexistent-dir/x.png", &error));
  EXPECT_NE(error.find("/nonexistent-dir/x.png"), std::string::npos);
}

}  // namespace
}  // namespace zv
