// The BMP and TGA decoders: every kind of image they take, and the malformed
// files they must refuse or clip without touching memory outside their
// buffers. Each file is handed over in a heap block of exactly its size, so
// AddressSanitizer catches a read past its end; each decoded picture is
// compared pixel by pixel with what the file describes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "FakeFirmware.h"

#include <Uefi.h>
#include <Library/UefiBootServicesTableLib.h>
#include "UpdateScreen.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

// A decoded picture, top row first.
struct Picture {
  size_t width = 0, height = 0;
  std::vector<Rgb> pixels;
  Rgb At(size_t x, size_t y) const { return pixels[y * width + x]; }
};

// Stores the value low byte first, as both file formats keep their numbers, so 0x1234 becomes 34
// 12. The vector must already reach past at + 1, since the index is not checked.
void Put16(Bytes &b, size_t at, uint16_t v) {
  b[at] = v & 0xFF;
  b[at + 1] = v >> 8;
}
// The 32-bit partner of Put16, with the same byte order and the same need for room. Wider
// arguments such as b.size() are cut to 32 bits, and a negative height arrives as its two's
// complement.
void Put32(Bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = (v >> (8 * i)) & 0xFF;
}

// The file in a block of exactly its size.
struct ExactFile {
  std::unique_ptr<uint8_t[]> data;
  size_t size;
  // An empty file still gets a block of one byte, while size stays 0, so the decoder receives a
  // real pointer with a length of nothing.
  explicit ExactFile(const Bytes &b) : data(new uint8_t[b.empty() ? 1 : b.size()]), size(b.size()) {
    std::memcpy(data.get(), b.data(), b.size());
  }
};

// The result of one decode, detached from firmware memory. When status is an error the picture
// stays 0 x 0 with no pixels, so tests assert the status before they index into it.
struct Decoded {
  EFI_STATUS status;
  Picture picture;
};

// Copies the decoder's Blt pixels into a Picture and drops the Reserved byte. The buffer is read
// only on success, so a null pointer is fine beside an error, and the caller may free the buffer
// as soon as this returns.
Decoded FromBlt(EFI_STATUS status, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *pixels, UINTN width, UINTN height) {
  Decoded d{status, {}};
  if (!EFI_ERROR(status)) {
    d.picture.width = width;
    d.picture.height = height;
    for (UINTN i = 0; i < width * height; i++) d.picture.pixels.push_back({pixels[i].Red, pixels[i].Green, pixels[i].Blue});
  }
  return d;
}

// Runs the decoder with a null buffer pointer, which asks it to allocate the pixels from the pool.
// The picture is copied out before the buffer is freed, and both outcomes are checked here so that
// each test gets the ownership checks without repeating them.
Decoded DecodeBmp(const Bytes &file) {
  ExactFile f(file);
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL *pixels = nullptr;
  UINTN size = 0, height = 0, width = 0;
  EFI_STATUS status = BmpDecoderDecodeImage(f.data.get(), f.size, &pixels, &size, &height, &width);
  Decoded d = FromBlt(status, pixels, width, height);
  if (!EFI_ERROR(status)) {
    // Four bytes a pixel with no row padding: a 4 x 3 picture must report 48.
    EXPECT_EQ(size, width * height * 4);
    // This reaches the fake pool, which strikes the buffer from its list; without it TearDown
    // would report a leak.
    gBS->FreePool(pixels);
  } else {
    EXPECT_EQ(pixels, nullptr) << "a failed decode hands back no buffer";
  }
  return d;
}

// The TGA counterpart of DecodeBmp. The three optional outputs are written only when the decode
// succeeds, and reserved is appended to, so a caller that reuses the vector has to clear it first.
Decoded DecodeTga(const Bytes &file, TGA_PIXEL_KIND *kind = nullptr, BOOLEAN *alpha = nullptr,
                  std::vector<uint8_t> *reserved = nullptr) {
  ExactFile f(file);
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL *pixels = nullptr;
  UINTN size = 0, height = 0, width = 0;
  // Neither k nor a has a starting value; they are read only after a successful decode has set
  // them.
  TGA_PIXEL_KIND k;
  BOOLEAN a;
  EFI_STATUS status = TgaDecoderDecodeImage(f.data.get(), f.size, &pixels, &size, &height, &width, &k, &a);
  Decoded d = FromBlt(status, pixels, width, height);
  if (!EFI_ERROR(status)) {
    if (kind) *kind = k;
    if (alpha) *alpha = a;
    if (reserved) {
      for (UINTN i = 0; i < width * height; i++) reserved->push_back(pixels[i].Reserved);
    }
    gBS->FreePool(pixels);
  } else {
    EXPECT_EQ(pixels, nullptr);
  }
  return d;
}

class EspFwFlasherDecoder : public ::testing::Test {
 protected:
  // Runs while fw is still alive, which matters because its destructor releases whatever is left
  // in the pool and would hide a leak. badFrees counts frees of pointers the pool did not hand out
  // or had already taken back.
  void TearDown() override {
    EXPECT_TRUE(fw.pool.empty()) << fw.pool.size() << " pool buffers leaked";
    EXPECT_EQ(fw.badFrees, 0u);
  }
  // Its constructor installs the fake service tables, so gBS is usable for the whole test body.
  fake::Firmware fw;
};

// ------------------------------------------------------------------- BMP

const std::vector<Rgb> kPalette = {
    {0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {0, 255, 255}, {255, 0, 255}, {128, 128, 128},
    {10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {100, 110, 120}, {130, 140, 150}, {160, 170, 180}, {190, 200, 210},
    {220, 230, 240}};

// A BMP with a 40-byte information header. indices (top row first) give an
// indexed picture; rgb a true-colour one. data, when given, replaces the
// encoded pixel data (the RLE cases).
struct BmpSpec {
  int width = 4, height = 3;
  uint16_t bpp = 8;
  uint32_t compression = 0;
  size_t colors = 16;           // colour table entries written
  uint32_t colorsUsed = 16;     // the header's count (0 = by bit count)
  std::vector<std::vector<int>> indices;
  std::vector<std::vector<Rgb>> rgb;
  Bytes data;
  bool useData = false;
};

// Packs the picture the way BMP stores it, each row rounded up to a multiple of four bytes. Eleven
// 1-bit pixels give (11 + 31) / 32 = 1 word, or 4 bytes; five 24-bit pixels give (120 + 31) / 32 =
// 4 words, 16 bytes of which the last is padding. The buffer starts zeroed because the 1-bit and
// 4-bit cases OR their pixels in.
Bytes EncodeRows(const BmpSpec &s) {
  size_t rowSize = ((s.bpp * s.width + 31) / 32) * 4;
  Bytes out(rowSize * s.height, 0);
  for (int y = 0; y < s.height; y++) {
    uint8_t *row = out.data() + (s.height - 1 - y) * rowSize;  // bottom row first
    for (int x = 0; x < s.width; x++) {
      switch (s.bpp) {
        // The leftmost pixel takes the highest bit: x = 0 shifts by 7, and x = 10 lands in byte 1
        // shifted by 5.
        case 1: row[x / 8] |= s.indices[y][x] << (7 - x % 8); break;
        // The left pixel of each pair sits in the high nibble, so x = 0 shifts by 4 and x = 1 not
        // at all.
        case 4: row[x / 2] |= s.indices[y][x] << ((x % 2) ? 0 : 4); break;
        case 8: row[x] = s.indices[y][x]; break;
        case 24:
        case 32: {
          uint8_t *p = row + x * (s.bpp / 8);
          p[0] = s.rgb[y][x].b;
          p[1] = s.rgb[y][x].g;
          p[2] = s.rgb[y][x].r;
          // A nonzero fourth byte makes a decoder that takes the wrong byte for a colour show up,
          // while the byte itself is not compared, as Rgb has no place for it.
          if (s.bpp == 32) p[3] = 0x77;
          break;
        }
      }
    }
  }
  return out;
}

// Joins the 54 header bytes, the colour table and the pixel data. With the default 16 colours the
// data starts at 54 + 64 = 118, and a 4 x 3 picture of 8 bits makes a file of 130 bytes.
Bytes BuildBmp(const BmpSpec &s) {
  Bytes data = s.useData ? s.data : EncodeRows(s);
  size_t offset = 54 + s.colors * 4;
  Bytes b(offset + data.size(), 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, b.size());
  // The offset follows the entries really written (colors), not the count the header claims
  // (colorsUsed), so a spec can make the two disagree.
  Put32(b, 10, offset);
  Put32(b, 14, 40);
  Put32(b, 18, s.width);
  Put32(b, 22, s.height);
  Put16(b, 26, 1);
  Put16(b, 28, s.bpp);
  Put32(b, 30, s.compression);
  Put32(b, 34, data.size());
  Put32(b, 46, s.colorsUsed);
  for (size_t i = 0; i < s.colors; i++) {
    // Tables longer than the 16 known colours repeat them, so entry 200 would hold the colour of
    // entry 8. Tests that compare colours keep their indices below 16.
    Rgb c = kPalette[i % kPalette.size()];
    b[54 + i * 4] = c.b;
    b[54 + i * 4 + 1] = c.g;
    b[54 + i * 4 + 2] = c.r;
  }
  std::memcpy(b.data() + offset, data.data(), data.size());
  return b;
}

// Steps of 3 across and 5 down make neighbouring pixels and rows differ, so a shifted or flipped
// picture fails the comparison. With 16 colours pixel (1,1) is 8; with two colours the grid
// becomes a checkerboard.
std::vector<std::vector<int>> IndexGrid(int width, int height, int colors) {
  std::vector<std::vector<int>> g(height, std::vector<int>(width));
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) g[y][x] = (x * 3 + y * 5) % colors;
  return g;
}

// Red grows across and green grows down, so swapped channels, mirrored rows and wrong row order
// each give different pixels. At the sizes used here no channel wraps: the largest are 4 * 40 =
// 160 and 3 * 70 = 210.
std::vector<std::vector<Rgb>> RgbGrid(int width, int height) {
  std::vector<std::vector<Rgb>> g(height, std::vector<Rgb>(width));
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) g[y][x] = {uint8_t(x * 40), uint8_t(y * 70), uint8_t(x + y)};
  return g;
}

// Looks the expected colours up in kPalette, which matches the table BuildBmp writes as long as
// each index is below 16. A failed ASSERT leaves this helper only; the calling test goes on.
void ExpectIndices(const Picture &p, const std::vector<std::vector<int>> &indices) {
  ASSERT_EQ(p.height, indices.size());
  for (size_t y = 0; y < p.height; y++) {
    ASSERT_EQ(p.width, indices[y].size());
    for (size_t x = 0; x < p.width; x++) {
      EXPECT_EQ(p.At(x, y), kPalette[indices[y][x]]) << "pixel " << x << "," << y;
    }
  }
}

struct BmpFormatCase {
  const char *name;
  uint16_t bpp;
  int width, height;
  // Zero leaves the header count at 0, which means a full table for the bit depth: 2, 16 or 256
  // entries.
  uint32_t colorsUsed;
};
// Failures name the case.
void PrintTo(const BmpFormatCase &c, std::ostream *os) { *os << c.name; }

class EspFwFlasherBmpFormat : public EspFwFlasherDecoder, public ::testing::WithParamInterface<BmpFormatCase> {};

// Widths that leave a partial byte and row padding in every depth.
TEST_P(EspFwFlasherBmpFormat, DecodesBottomUpRowsTopRowFirst) {
  const BmpFormatCase &c = GetParam();
  BmpSpec s;
  s.bpp = c.bpp;
  s.width = c.width;
  s.height = c.height;
  s.colorsUsed = c.colorsUsed;
  // The table written has to match what the decoder will assume. ByteDefaultTable has a count of 0
  // at 8 bits, so 256 entries are written and the pixels start at 54 + 1024 = 1078. True-colour
  // files carry no table.
  s.colors = c.bpp <= 8 ? (c.colorsUsed ? c.colorsUsed : (1u << c.bpp)) : 0;
  if (c.bpp <= 8) {
    // Indices stop at 16 even for a 256-entry table because ExpectIndices looks them up in
    // kPalette. NibbleShortTable stays below its 9 entries.
    s.indices = IndexGrid(c.width, c.height, s.colors > 16 ? 16 : int(s.colors));
  } else {
    s.rgb = RgbGrid(c.width, c.height);
  }
  Decoded d = DecodeBmp(BuildBmp(s));
  ASSERT_EQ(d.status, EFI_SUCCESS);
  if (c.bpp <= 8) {
    ExpectIndices(d.picture, s.indices);
  } else {
    for (int y = 0; y < c.height; y++)
      for (int x = 0; x < c.width; x++) EXPECT_EQ(d.picture.At(x, y), s.rgb[y][x]);
  }
}

// The last argument turns each case name into the test's suffix, which gtest limits to letters,
// digits and underscores and wants unique within the suite.
INSTANTIATE_TEST_SUITE_P(Depths, EspFwFlasherBmpFormat, ::testing::Values(
  BmpFormatCase{"Mono", 1, 11, 3, 0},
  BmpFormatCase{"Nibble", 4, 7, 4, 0},
  BmpFormatCase{"NibbleShortTable", 4, 5, 2, 9},
  BmpFormatCase{"Byte", 8, 5, 3, 16},
  BmpFormatCase{"ByteDefaultTable", 8, 3, 2, 0},
  BmpFormatCase{"TrueColour24", 24, 5, 3, 0},
  BmpFormatCase{"TrueColour32", 32, 3, 4, 0}),
  [](const auto &info) { return std::string(info.param.name); });

// Hands the decoder a buffer instead of letting it allocate. The first call offers 44 bytes, one
// pixel too few, and gets the needed 48 back in size; the second call passes that same variable
// on, which is the retry a UEFI caller makes.
TEST_F(EspFwFlasherDecoder, BmpIntoTheCallersBuffer) {
  BmpSpec s;
  s.indices = IndexGrid(4, 3, 16);
  Bytes file = BuildBmp(s);
  ExactFile f(file);
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> mine(12);
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL *pixels = mine.data();
  UINTN size = 11 * 4, height = 0, width = 0;
  EXPECT_EQ(BmpDecoderDecodeImage(f.data.get(), f.size, &pixels, &size, &height, &width), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 48u) << "the size needed";
  EXPECT_EQ(BmpDecoderDecodeImage(f.data.get(), f.size, &pixels, &size, &height, &width), EFI_SUCCESS);
  // The decoder must write into the buffer it was given rather than swap in one of its own, which
  // nobody here would free.
  EXPECT_EQ(pixels, mine.data());
  EXPECT_EQ(width, 4u);
  EXPECT_EQ(height, 3u);
  // Place 5 in a picture 4 wide is x = 1, y = 1, whose index is (3 + 5) % 16 = 8. It checks that
  // the rows were turned top first here too.
  EXPECT_EQ((Rgb{mine[5].Red, mine[5].Green, mine[5].Blue}), kPalette[s.indices[1][1]]);
}

struct BmpBadCase {
  const char *name;
  // Edits the finished file, so a header can contradict the data that was encoded for it.
  std::function<void(Bytes &)> spoil;
  EFI_STATUS status;
};
// Failures name the case.
void PrintTo(const BmpBadCase &c, std::ostream *os) { *os << c.name; }

class EspFwFlasherBmpBad : public EspFwFlasherDecoder, public ::testing::WithParamInterface<BmpBadCase> {};

TEST_P(EspFwFlasherBmpBad, IsRefused) {
  BmpSpec s;
  s.indices = IndexGrid(4, 3, 16);
  Bytes file = BuildBmp(s);
  // The damage comes after BuildBmp, since EncodeRows would otherwise size its rows from the bad
  // values. The same file without the damage decodes, so each refusal is down to the one edit.
  GetParam().spoil(file);
  EXPECT_EQ(DecodeBmp(file).status, GetParam().status);
}

// The base file: 4 x 3, 8 bits, 16 colours, pixel data at 118, 12 bytes.
INSTANTIATE_TEST_SUITE_P(Malformed, EspFwFlasherBmpBad, ::testing::Values(
  BmpBadCase{"HeadersOnly53Bytes", [](Bytes &b) { b.resize(53); }, EFI_INVALID_PARAMETER},
  BmpBadCase{"NotBM", [](Bytes &b) { b[1] = 'A'; }, EFI_UNSUPPORTED},
  BmpBadCase{"CompressionBitfields", [](Bytes &b) { Put32(b, 30, 3); }, EFI_UNSUPPORTED},
  BmpBadCase{"CoreHeader", [](Bytes &b) { Put32(b, 14, 12); }, EFI_UNSUPPORTED},
  BmpBadCase{"V5Header", [](Bytes &b) { Put32(b, 14, 124); }, EFI_UNSUPPORTED},
  BmpBadCase{"SixteenBits", [](Bytes &b) { Put16(b, 28, 16); }, EFI_UNSUPPORTED},
  BmpBadCase{"Rle8On4Bits", [](Bytes &b) { Put16(b, 28, 4); Put32(b, 30, 1); }, EFI_UNSUPPORTED},
  BmpBadCase{"ZeroWidth", [](Bytes &b) { Put32(b, 18, 0); }, EFI_UNSUPPORTED},
  BmpBadCase{"TopDownHeight", [](Bytes &b) { Put32(b, 22, uint32_t(-3)); }, EFI_UNSUPPORTED},
  BmpBadCase{"RowsOverflow32Bits", [](Bytes &b) { Put32(b, 18, 0x10000); Put32(b, 22, 0x10001); }, EFI_UNSUPPORTED},
  BmpBadCase{"OutputOverflow32Bits", [](Bytes &b) { Put32(b, 18, 0x8000); Put32(b, 22, 0x8001); }, EFI_UNSUPPORTED},
  BmpBadCase{"PixelsInsideHeader", [](Bytes &b) { Put32(b, 10, 40); }, EFI_INVALID_PARAMETER},
  BmpBadCase{"TableOverlapsPixels", [](Bytes &b) { Put32(b, 46, 17); }, EFI_INVALID_PARAMETER},
  BmpBadCase{"HugeColourCount", [](Bytes &b) { Put32(b, 46, 0xFFFFFFFF); }, EFI_INVALID_PARAMETER},
  BmpBadCase{"PixelsPastTheEnd", [](Bytes &b) { Put32(b, 10, b.size() + 1); Put32(b, 46, 1); }, EFI_INVALID_PARAMETER},
  BmpBadCase{"OneByteShort", [](Bytes &b) { b.pop_back(); }, EFI_INVALID_PARAMETER},
  BmpBadCase{"PictureTallerThanItsData", [](Bytes &b) { Put32(b, 22, 4000); }, EFI_INVALID_PARAMETER},
  BmpBadCase{"IndexBeyondTable", [](Bytes &b) { b[118 + 5] = 16; }, EFI_INVALID_PARAMETER}),
  [](const auto &info) { return std::string(info.param.name); });

// The case the update screen names: index 200 in a table of 16 colours.
TEST_F(EspFwFlasherDecoder, BmpIndex200InSixteenColoursIsRefused) {
  BmpSpec s;
  s.indices = IndexGrid(4, 3, 16);
  // The bottom right pixel, which is stored in the first row of the data at file offset 118 + 3 =
  // 121. The table's last valid index is 15.
  s.indices[2][3] = 200;
  EXPECT_EQ(DecodeBmp(BuildBmp(s)).status, EFI_INVALID_PARAMETER);
}

// RLE: the stream, the picture (top row first, -1 = left black) or an error.
struct RleCase {
  const char *name;
  bool rle4;
  int width, height;
  Bytes stream;
  EFI_STATUS status;
  // Left empty for the streams that must fail, as the test returns before it looks here.
  std::vector<std::vector<int>> expected;
};
// Failures name the case.
void PrintTo(const RleCase &c, std::ostream *os) { *os << c.name; }

class EspFwFlasherBmpRle : public EspFwFlasherDecoder, public ::testing::WithParamInterface<RleCase> {};

// Puts the stream into the file untouched, behind the usual 16-colour table, so index 16 is the
// first one out of range. In Rle8DeltaSkipsPixels, 1 3 draws one pixel at the bottom left, 0 2 2 1
// moves from x = 1 two right and one up, and 1 4 then lands at x = 3 in the middle row. In the
// clipped cases, the pixels beyond the right edge are dropped and do not wrap into the next row.
TEST_P(EspFwFlasherBmpRle, Decodes) {
  const RleCase &c = GetParam();
  BmpSpec s;
  s.width = c.width;
  s.height = c.height;
  s.bpp = c.rle4 ? 4 : 8;
  // BMP numbers its run-length encodings by depth: 1 goes with 8 bits and 2 with 4 bits.
  s.compression = c.rle4 ? 2 : 1;
  s.data = c.stream;
  s.useData = true;
  Decoded d = DecodeBmp(BuildBmp(s));
  ASSERT_EQ(d.status, c.status);
  if (EFI_ERROR(c.status)) return;
  ASSERT_EQ(d.picture.height, size_t(c.height));
  for (int y = 0; y < c.height; y++) {
    for (int x = 0; x < c.width; x++) {
      // Pixels the stream skips must come out black even though the fake pool fills new buffers
      // with 0xAF, so the decoder has to clear them itself. Colour 0 is black as well, which is
      // why the streams with gaps draw with other colours.
      Rgb want = c.expected[y][x] < 0 ? Rgb{0, 0, 0} : kPalette[c.expected[y][x]];
      EXPECT_EQ(d.picture.At(x, y), want) << "pixel " << x << "," << y;
    }
  }
}

// Rows are listed top first; the stream starts with the bottom row.
INSTANTIATE_TEST_SUITE_P(Streams, EspFwFlasherBmpRle, ::testing::Values(
  RleCase{"Rle8RunsAndEndOfLine", false, 4, 2,
          {3, 1, 1, 2, 0, 0, 2, 4, 2, 5, 0, 1}, EFI_SUCCESS,
          {{4, 4, 5, 5}, {1, 1, 1, 2}}},
  RleCase{"Rle8AbsoluteRunPadded", false, 4, 1,
          {0, 3, 7, 8, 9, 0, 1, 6, 0, 1}, EFI_SUCCESS,
          {{7, 8, 9, 6}}},
  RleCase{"Rle8DeltaSkipsPixels", false, 4, 3,
          {1, 3, 0, 2, 2, 1, 1, 4, 0, 1}, EFI_SUCCESS,
          {{-1, -1, -1, -1}, {-1, -1, -1, 4}, {3, -1, -1, -1}}},
  RleCase{"Rle8RunLongerThanRowIsClipped", false, 4, 2,
          {255, 2, 0, 0, 2, 3, 0, 1}, EFI_SUCCESS,
          {{3, 3, -1, -1}, {2, 2, 2, 2}}},
  RleCase{"Rle8AbsoluteRunPastRowIsClipped", false, 2, 1,
          {0, 5, 1, 2, 3, 4, 5, 0, 0, 1}, EFI_SUCCESS,
          {{1, 2}}},
  RleCase{"Rle8DeltaAboveTopEndsThePicture", false, 2, 2,
          {2, 1, 0, 2, 0, 200, 2, 2, 0, 0}, EFI_SUCCESS,
          {{-1, -1}, {1, 1}}},
  RleCase{"Rle8EndOfLineOnTopRowEnds", false, 2, 1,
          {2, 6, 0, 0, 9, 9}, EFI_SUCCESS,
          {{6, 6}}},
  RleCase{"Rle8TruncatedAfterCount", false, 4, 2, {2, 1, 3}, EFI_INVALID_PARAMETER, {}},
  RleCase{"Rle8TruncatedAbsoluteRun", false, 4, 2, {0, 4, 1, 2}, EFI_INVALID_PARAMETER, {}},
  RleCase{"Rle8TruncatedDelta", false, 4, 2, {0, 2, 1}, EFI_INVALID_PARAMETER, {}},
  RleCase{"Rle8NoEndOfBitmap", false, 4, 2, {4, 1, 0, 0}, EFI_INVALID_PARAMETER, {}},
  RleCase{"Rle8IndexBeyondTable", false, 4, 1, {2, 16, 0, 1}, EFI_INVALID_PARAMETER, {}},
  RleCase{"Rle8AbsoluteIndexBeyondTable", false, 4, 1, {0, 3, 1, 99, 2, 0, 0, 1}, EFI_INVALID_PARAMETER, {}},
  RleCase{"Rle4AlternatingNibbles", true, 5, 1,
          {5, 0x12, 0, 1}, EFI_SUCCESS,
          {{1, 2, 1, 2, 1}}},
  RleCase{"Rle4AbsoluteOddCount", true, 5, 1,
          {0, 3, 0x34, 0x50, 2, 0x77, 0, 1}, EFI_SUCCESS,
          {{3, 4, 5, 7, 7}}},
  RleCase{"Rle4AbsoluteFiveNibblesPadded", true, 6, 1,
          {0, 5, 0x12, 0x34, 0x50, 0x00, 1, 0x66, 0, 1}, EFI_SUCCESS,
          {{1, 2, 3, 4, 5, 6}}},
  RleCase{"Rle4TruncatedAbsoluteRun", true, 6, 1, {0, 5, 0x12}, EFI_INVALID_PARAMETER, {}}),
  [](const auto &info) { return std::string(info.param.name); });

// A header may claim any size. A picture larger than any screen, or one
// whose run-length data does not describe it whole, is refused before its
// pixel buffer is allocated: nothing is asked of the pool.
struct OversizeCase {
  const char *name;
  int width, height;
  bool rle4;
  Bytes stream;
  EFI_STATUS status;
};

TEST_F(EspFwFlasherDecoder, PicturesTheDataOrScreenCannotHoldAllocateNothing) {
  // The first claim is 32768 * 32767 * 4 = 4294836224 bytes, just under 2^32, so a check for
  // 32-bit overflow alone would let it through. The next two exceed a 7680 x 4320 screen by a
  // single column or a single pixel, one in width and one in total height.
  const OversizeCase cases[] = {
      // 60 bytes that claim 32768 x 32767 pixels: 4 GiB of Blt pixels.
      {"SixtyBytesClaimingFourGiB", 0x8000, 0x7FFF, false, {0, 0}, EFI_UNSUPPORTED},
      {"OneColumnWiderThanAnyScreen", 7681, 4320, false, {0, 1}, EFI_UNSUPPORTED},
      {"TallerThanAnyScreen", 1, 7680 * 4320 + 1, false, {0, 1}, EFI_UNSUPPORTED},
      {"RunsEndBeforeTheBitmap", 1024, 768, false, {255, 1, 0, 0, 255, 1}, EFI_INVALID_PARAMETER},
      {"DeltaPastTheDataEnd", 1024, 768, false, {0, 2, 5}, EFI_INVALID_PARAMETER},
      {"ColourBeyondTheTable", 1024, 768, false, {4, 0, 2, 1, 0, 1}, EFI_INVALID_PARAMETER},
      {"Rle4AbsoluteRunPastTheDataEnd", 1024, 768, true, {0, 9, 0x12, 0x34}, EFI_INVALID_PARAMETER},
  };
  auto file = [](const OversizeCase &c) {
    BmpSpec s;
    s.width = c.width;
    s.height = c.height;
    s.bpp = c.rle4 ? 4 : 8;
    s.compression = c.rle4 ? 2 : 1;
    // A table of one colour puts the data at 58 and leaves 0 as the only valid index, so the
    // second run of ColourBeyondTheTable, in colour 1, falls outside it.
    s.colors = 1;
    s.colorsUsed = 1;
    s.data = c.stream;
    s.useData = true;
    return BuildBmp(s);
  };
  // 54 header bytes, 4 for the one colour and 2 of stream.
  EXPECT_EQ(file(cases[0]).size(), 60u);
  for (const OversizeCase &c : cases) {
    // Cleared for each case, since the fake pool keeps the largest size asked for. It notes the
    // size before it decides whether to refuse, so even a request that failed would be seen here.
    fw.largestRequest = 0;
    EXPECT_EQ(DecodeBmp(file(c)).status, c.status) << c.name;
    EXPECT_EQ(fw.largestRequest, 0u) << c.name;
  }
}

// Decodes the real picture from the source tree, so a replacement saved in a format the decoder
// does not take, or in another size, fails here and not on a device.
TEST_F(EspFwFlasherDecoder, TheUpdatePictureDecodes) {
  std::string path = std::string(ZV_SOURCE_DIR) +
                     "/CxPkg/UEFI/Products/Common/Drivers/EspFwFlasher/UpdateFwMsg.bmp";
  FILE *f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr) << path;
  Bytes file;
  // c is an int so that a byte of 0xFF stays distinct from EOF; a char could end the loop early.
  for (int c; (c = std::fgetc(f)) != EOF;) file.push_back(uint8_t(c));
  std::fclose(f);
  Decoded d = DecodeBmp(file);
  ASSERT_EQ(d.status, EFI_SUCCESS);
  EXPECT_EQ(d.picture.width, 600u);
  EXPECT_EQ(d.picture.height, 120u);
  size_t ink = 0;
  // Counts the pixels that are not black. The bound of 2000 out of 72000 only rules out a blank or
  // nearly blank picture and does not check the text.
  for (const Rgb &p : d.picture.pixels) ink += !(p == Rgb{0, 0, 0});
  EXPECT_GT(ink, 2000u) << "the message is drawn";
}

// ------------------------------------------------------------------- TGA

struct TgaSpec {
  // Type 2 is raw true colour and 10 its run-length form; the other values appear only in files
  // that must be refused.
  uint8_t type = 2;
  uint8_t colorMapType = 0;
  uint16_t colorMapLength = 0;
  uint8_t colorMapEntryBits = 0;
  uint16_t width = 3, height = 2;
  uint8_t depth = 24;
  uint8_t origin = 2;  // bits 5:4 of the descriptor
  Bytes id;
  Bytes data;  // pixel data as stored (raw or packets)
};

// Lays the file out as an 18-byte header, the id, the colour map and then the pixel data. Nothing
// here checks that the data fits the width, height and depth, so a spec can describe a picture its
// data does not fill.
Bytes BuildTga(const TgaSpec &s) {
  Bytes b(18, 0);
  b[0] = s.id.size();
  b[1] = s.colorMapType;
  b[2] = s.type;
  Put16(b, 5, s.colorMapLength);
  b[7] = s.colorMapEntryBits;
  Put16(b, 12, s.width);
  Put16(b, 14, s.height);
  b[16] = s.depth;
  // The low four bits stay 0 at every depth, so the alpha result expected in TgaDepthsAndAlpha
  // cannot come from this byte.
  b[17] = s.origin << 4;
  b.insert(b.end(), s.id.begin(), s.id.end());
  // Entry sizes are rounded up to whole bytes: 5 entries of 15 bits take 2 * 5 = 10. Only map type
  // 1 adds bytes to the file.
  size_t map = s.colorMapType == 1 ? size_t((s.colorMapEntryBits + 7) / 8) * s.colorMapLength : 0;
  // The filler differs from the first test pixels, so a decoder that starts inside the map gives
  // wrong colours.
  b.insert(b.end(), map, 0xEE);
  b.insert(b.end(), s.data.begin(), s.data.end());
  return b;
}

// Pixel n of a picture in file order, 24 bits.
Bytes Pixel24(int n) { return {uint8_t(n * 10), uint8_t(n * 10 + 1), uint8_t(n * 10 + 2)}; }
// The colour Pixel24(n) must decode to. The file stores blue, green, red, so pixel 1 is the bytes
// 10 11 12 and reads as red 12, green 11, blue 10. Values wrap from n = 26 on, so numbers are told
// apart reliably only in small pictures.
Rgb Rgb24(int n) { return {uint8_t(n * 10 + 2), uint8_t(n * 10 + 1), uint8_t(n * 10)}; }

Bytes RawPixels(int count) {
  Bytes out;
  for (int n = 0; n < count; n++) {
    Bytes p = Pixel24(n);
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

struct TgaOriginCase {
  const char *name;
  // The high bit says the top row comes first in the file, the low bit that rows run from right to
  // left. For 0 the file begins at the bottom left, so the top row shows pixels 3, 4, 5.
  uint8_t origin;
  // The file-order pixel number shown at each place, top row first (3 x 2).
  std::array<int, 6> shown;
};
// Failures name the case.
void PrintTo(const TgaOriginCase &c, std::ostream *os) { *os << c.name; }

class EspFwFlasherTgaOrigin : public EspFwFlasherDecoder, public ::testing::WithParamInterface<TgaOriginCase> {};

// Stores the same six pixels in the same order each time and changes only the origin bits, so any
// difference in the result comes from how the decoder places them. The size is asserted first
// because the loop indexes six places.
TEST_P(EspFwFlasherTgaOrigin, PutsTheTopRowFirst) {
  TgaSpec s;
  s.origin = GetParam().origin;
  s.data = RawPixels(6);
  Decoded d = DecodeTga(BuildTga(s));
  ASSERT_EQ(d.status, EFI_SUCCESS);
  ASSERT_EQ(d.picture.width, 3u);
  ASSERT_EQ(d.picture.height, 2u);
  for (int i = 0; i < 6; i++) EXPECT_EQ(d.picture.pixels[i], Rgb24(GetParam().shown[i])) << "place " << i;
}

INSTANTIATE_TEST_SUITE_P(Origins, EspFwFlasherTgaOrigin, ::testing::Values(
  TgaOriginCase{"TopLeft", 2, {0, 1, 2, 3, 4, 5}},
  TgaOriginCase{"TopRight", 3, {2, 1, 0, 5, 4, 3}},
  TgaOriginCase{"BottomLeft", 0, {3, 4, 5, 0, 1, 2}},
  TgaOriginCase{"BottomRight", 1, {5, 4, 3, 2, 1, 0}}),
  [](const auto &info) { return std::string(info.param.name); });

TEST_F(EspFwFlasherDecoder, TgaDepthsAndAlpha) {
  TGA_PIXEL_KIND kind;
  BOOLEAN alpha;
  std::vector<uint8_t> reserved;

  TgaSpec s16;
  s16.depth = 16;
  s16.width = 2;
  s16.height = 1;
  // 1-5-5-5: red 31, green 0, blue 1, alpha set; then red 0, green 31, blue 0.
  s16.data = {0x01, 0xFC, 0xE0, 0x03};
  // The two pixels are the little-endian words 0xFC01 and 0x03E0. Each 5-bit channel is shifted up
  // by 3 with the low bits left at 0, so full red comes out as 248, not 255, and the alpha bit
  // becomes 0x80 or 0 in Reserved.
  Decoded d = DecodeTga(BuildTga(s16), &kind, &alpha, &reserved);
  ASSERT_EQ(d.status, EFI_SUCCESS);
  EXPECT_EQ(kind, TgaPixel1555);
  EXPECT_TRUE(alpha);
  EXPECT_EQ(d.picture.pixels[0], (Rgb{31 << 3, 0, 1 << 3}));
  EXPECT_EQ(d.picture.pixels[1], (Rgb{0, 31 << 3, 0}));
  EXPECT_EQ(reserved, (std::vector<uint8_t>{0x80, 0}));

  // Copied from s16 to keep the 2 x 1 size; only the depth and data change. The fourth byte of
  // each pixel must reach Reserved as it is.
  TgaSpec s32 = s16;
  s32.depth = 32;
  s32.data = {1, 2, 3, 0x44, 5, 6, 7, 0x88};
  // DecodeTga appends, so the two values of the 16-bit picture would otherwise still stand in
  // front.
  reserved.clear();
  d = DecodeTga(BuildTga(s32), &kind, &alpha, &reserved);
  ASSERT_EQ(d.status, EFI_SUCCESS);
  EXPECT_EQ(kind, TgaPixelBgra);
  EXPECT_TRUE(alpha);
  EXPECT_EQ(d.picture.pixels[1], (Rgb{7, 6, 5}));
  EXPECT_EQ(reserved, (std::vector<uint8_t>{0x44, 0x88}));

  TgaSpec s24 = s16;
  s24.depth = 24;
  s24.data = RawPixels(2);
  d = DecodeTga(BuildTga(s24), &kind, &alpha);
  ASSERT_EQ(d.status, EFI_SUCCESS);
  EXPECT_EQ(kind, TgaPixelBgr);
  EXPECT_FALSE(alpha);
}

TEST_F(EspFwFlasherDecoder, TgaSkipsTheIdFieldAndColourMap) {
  TgaSpec s;
  // The id takes 7 bytes and the map 10, so the pixels start at 18 + 17 = 35. The picture is still
  // true colour: the map has to be stepped over, not used.
  s.id = Bytes(7, 'x');
  s.colorMapType = 1;
  s.colorMapLength = 5;
  s.colorMapEntryBits = 15;  // two bytes an entry
  s.data = RawPixels(6);
  Decoded d = DecodeTga(BuildTga(s));
  ASSERT_EQ(d.status, EFI_SUCCESS);
  EXPECT_EQ(d.picture.pixels[0], Rgb24(0));
  EXPECT_EQ(d.picture.pixels[5], Rgb24(5));
}

TEST_F(EspFwFlasherDecoder, TgaRunLengthPackets) {
  TgaSpec s;
  s.type = 10;
  s.width = 4;
  s.height = 2;
  // A repeat of 3 that crosses into the second row, then 5 literal pixels.
  Bytes p1 = Pixel24(1);
  // The high bit marks a repeat and the low seven bits hold the count less one, so 0x82 is 3
  // repeats and the 0x04 below is 5 literals. The repeat fills the first three places; the
  // literals finish the top row and go on through the second, so a packet may span rows.
  s.data = {0x82};
  s.data.insert(s.data.end(), p1.begin(), p1.end());
  s.data.push_back(0x04);
  Bytes lit = RawPixels(5);
  s.data.insert(s.data.end(), lit.begin(), lit.end());
  Decoded d = DecodeTga(BuildTga(s));
  ASSERT_EQ(d.status, EFI_SUCCESS);
  std::vector<Rgb> want = {Rgb24(1), Rgb24(1), Rgb24(1), Rgb24(0), Rgb24(1), Rgb24(2), Rgb24(3), Rgb24(4)};
  EXPECT_EQ(d.picture.pixels, want);
}

struct TgaBadCase {
  const char *name;
  // Changes the spec before the file is built, while cut works on the finished bytes. Either may
  // be null when a case does not need it.
  std::function<void(TgaSpec &)> spoil;
  std::function<void(Bytes &)> cut;
  EFI_STATUS status;
};
// Failures name the case.
void PrintTo(const TgaBadCase &c, std::ostream *os) { *os << c.name; }

class EspFwFlasherTgaBad : public EspFwFlasherDecoder, public ::testing::WithParamInterface<TgaBadCase> {};

TEST_P(EspFwFlasherTgaBad, IsRefused) {
  TgaSpec s;
  s.data = RawPixels(6);
  // The order matters: BuildTga runs between the two steps, so spoil shapes a consistent file and
  // cut then shortens it. IdPastTheEnd writes a 40-byte id and cuts the file to 30 bytes, leaving
  // 12 of them.
  if (GetParam().spoil) GetParam().spoil(s);
  Bytes file = BuildTga(s);
  if (GetParam().cut) GetParam().cut(file);
  EXPECT_EQ(DecodeTga(file).status, GetParam().status);
}

// The header and the number of pixels are given separately so they can disagree: Packet(0x05, 5)
// promises six pixels and holds five.
Bytes Packet(uint8_t header, int pixels) {
  Bytes out{header};
  Bytes p = RawPixels(pixels);
  out.insert(out.end(), p.begin(), p.end());
  return out;
}

INSTANTIATE_TEST_SUITE_P(Malformed, EspFwFlasherTgaBad, ::testing::Values(
  TgaBadCase{"HeaderCut", nullptr, [](Bytes &b) { b.resize(17); }, EFI_INVALID_PARAMETER},
  TgaBadCase{"ColourMapped", [](TgaSpec &s) { s.type = 1; }, nullptr, EFI_UNSUPPORTED},
  TgaBadCase{"Greyscale", [](TgaSpec &s) { s.type = 3; }, nullptr, EFI_UNSUPPORTED},
  TgaBadCase{"RleColourMapped", [](TgaSpec &s) { s.type = 9; }, nullptr, EFI_UNSUPPORTED},
  TgaBadCase{"ColourMapTypeTwo", [](TgaSpec &s) { s.colorMapType = 2; }, nullptr, EFI_UNSUPPORTED},
  TgaBadCase{"EightBits", [](TgaSpec &s) { s.depth = 8; }, nullptr, EFI_UNSUPPORTED},
  TgaBadCase{"ZeroHeight", [](TgaSpec &s) { s.height = 0; }, nullptr, EFI_UNSUPPORTED},
  TgaBadCase{"IdPastTheEnd", [](TgaSpec &s) { s.id = Bytes(40, 'x'); s.data.clear(); },
             [](Bytes &b) { b.resize(30); }, EFI_INVALID_PARAMETER},
  TgaBadCase{"ColourMapPastTheEnd",
             [](TgaSpec &s) { s.colorMapType = 1; s.colorMapLength = 0xFFFF; s.colorMapEntryBits = 32; },
             [](Bytes &b) { b.resize(100); }, EFI_INVALID_PARAMETER},
  TgaBadCase{"RawOneByteShort", nullptr, [](Bytes &b) { b.pop_back(); }, EFI_INVALID_PARAMETER},
  TgaBadCase{"PictureBiggerThanItsData", [](TgaSpec &s) { s.width = 0x4000; s.height = 0x3FFF; }, nullptr,
             EFI_INVALID_PARAMETER},
  TgaBadCase{"RleNoPackets", [](TgaSpec &s) { s.type = 10; s.data.clear(); }, nullptr, EFI_INVALID_PARAMETER},
  TgaBadCase{"RleRepeatWithoutPixel", [](TgaSpec &s) { s.type = 10; s.data = {0x85, 1, 2}; }, nullptr,
             EFI_INVALID_PARAMETER},
  TgaBadCase{"RleLiteralShort", [](TgaSpec &s) { s.type = 10; s.data = Packet(0x05, 5); }, nullptr,
             EFI_INVALID_PARAMETER}),
  [](const auto &info) { return std::string(info.param.name); });

// A packet that reaches past the last pixel fills only the picture.
TEST_F(EspFwFlasherDecoder, TgaRunPastTheLastPixelIsClipped) {
  TgaSpec s;
  s.type = 10;
  Bytes p = Pixel24(9);
  s.data = {0xFF};  // 128 repeats for a 6-pixel picture
  s.data.insert(s.data.end(), p.begin(), p.end());
  Decoded d = DecodeTga(BuildTga(s));
  ASSERT_EQ(d.status, EFI_SUCCESS);
  EXPECT_EQ(d.picture.pixels, std::vector<Rgb>(6, Rgb24(9)));

  // All 128 pixels are in the file, so what is tested is the limit of the picture and not of the
  // data; a literal packet with too few pixels is refused instead.
  s.data = Packet(0x7F, 128);  // 128 literal pixels, all present
  d = DecodeTga(BuildTga(s));
  ASSERT_EQ(d.status, EFI_SUCCESS);
  EXPECT_EQ(d.picture.pixels[5], Rgb24(5));
}

TEST_F(EspFwFlasherDecoder, TgaIntoTheCallersBuffer) {
  TgaSpec s;
  // Bottom left, so the rows have to be reordered while the output is the caller's own buffer.
  s.origin = 0;
  s.data = RawPixels(6);
  Bytes file = BuildTga(s);
  ExactFile f(file);
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> mine(6);
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL *pixels = mine.data();
  // Room for five of the six pixels. The first call must raise this to 24, which the second call
  // relies on.
  UINTN size = 5 * 4, height, width;
  TGA_PIXEL_KIND kind;
  BOOLEAN alpha;
  EXPECT_EQ(TgaDecoderDecodeImage(f.data.get(), f.size, &pixels, &size, &height, &width, &kind, &alpha),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 24u);
  EXPECT_EQ(TgaDecoderDecodeImage(f.data.get(), f.size, &pixels, &size, &height, &width, &kind, &alpha), EFI_SUCCESS);
  EXPECT_EQ(pixels, mine.data());
  // The first place on the screen shows file pixel 3, the start of the second stored row.
  EXPECT_EQ((Rgb{mine[0].Red, mine[0].Green, mine[0].Blue}), Rgb24(3));
}

// Checks the two progress bar pictures built into the driver, whose sizes the drawing code can
// then count on. Each is copied into a block of its exact size, so a wrong size constant shows as
// a failed decode or a read past the end.
TEST_F(EspFwFlasherDecoder, TheBarImagesDecode) {
  struct {
    const UINT8 *data;
    UINTN size;
    size_t width;
  } images[] = {{mProgressBarFrameTga, mProgressBarFrameTgaSize, 499}, {mProgressBarFillTga, mProgressBarFillTgaSize, 175}};
  for (auto &image : images) {
    Decoded d = DecodeTga(Bytes(image.data, image.data + image.size));
    ASSERT_EQ(d.status, EFI_SUCCESS);
    EXPECT_EQ(d.picture.width, image.width);
    EXPECT_EQ(d.picture.height, 35u);
  }
}

}  // namespace
