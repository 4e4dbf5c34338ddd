// Bounded fill, copy and print: every result code, and what the destination
// holds afterwards.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include <Uefi.h>
#include <Library/SafeMemLib.h>

namespace {

// Each test fills a buffer with a known pattern, makes one call into the library and then checks
// both the returned status and the bytes, so a write outside the permitted range shows up as a
// changed byte. The fill and copy tests take their inputs and expected results from case tables,
// and a new case is one more row. The print test goes through a small variadic wrapper, because
// the function under test takes a VA_LIST. The stale value differs from the fill value 0x3C and
// from zero, so untouched bytes can be told from written ones.
constexpr UINT8 kStale = 0xA5;

struct Buffer {
  std::array<UINT8, 32> bytes;
  Buffer() { bytes.fill(kStale); }
  // Offsets are not checked. Offset 32 gives the one-past-the-end pointer, which is valid only for
  // a zero-length compare.
  UINT8 *at(size_t offset) { return bytes.data() + offset; }
  // Count of bytes in [from, to) equal to value.
  size_t count(size_t from, size_t to, UINT8 value) const {
    size_t n = 0;
    for (size_t i = from; i < to; i++) n += bytes[i] == value;
    return n;
  }
};

struct SetCase {
  const char *name;
  bool nullDest;
  UINTN destMax;
  UINTN count;
  EFI_STATUS status;
  size_t filled;  // bytes from the start that hold the value afterwards
};

class MemSetSTest : public ::testing::TestWithParam<SetCase> {};

TEST_P(MemSetSTest, ResultAndDestination) {
  const SetCase &c = GetParam();
  Buffer b;
  // With a null destination the buffer is never handed over, so the checks below expect it to be
  // wholly stale.
  EXPECT_EQ(MemSetS(c.nullDest ? nullptr : b.at(0), c.destMax, 0x3C, c.count), c.status);
  EXPECT_EQ(b.count(0, c.filled, 0x3C), c.filled);
  // The tail runs to the end of the 32 bytes, not to destMax, so an overrun is caught: "Fill"
  // expects 10 filled and 22 stale bytes.
  EXPECT_EQ(b.count(c.filled, b.bytes.size(), kStale), b.bytes.size() - c.filled);
}

// The size check wins over the null check: destMax 0 with a null destination gives
// EFI_BAD_BUFFER_SIZE. A count of 17 against 16 reports an error but still fills the 16 bytes that
// fit.
INSTANTIATE_TEST_SUITE_P(Cases, MemSetSTest, ::testing::Values(
  SetCase{"Fill", false, 16, 10, EFI_SUCCESS, 10},
  SetCase{"FillAll", false, 16, 16, EFI_SUCCESS, 16},
  SetCase{"CountZero", false, 16, 0, EFI_SUCCESS, 0},
  SetCase{"DestMaxZero", false, 0, 4, EFI_BAD_BUFFER_SIZE, 0},
  SetCase{"DestMaxZeroNullDest", true, 0, 4, EFI_BAD_BUFFER_SIZE, 0},
  SetCase{"DestMaxTooLarge", false, 0x80000000, 4, EFI_BAD_BUFFER_SIZE, 0},
  SetCase{"NullDest", true, 16, 4, EFI_INVALID_PARAMETER, 0},
  SetCase{"CountAboveDestMaxFillsAll", false, 16, 17, EFI_BUFFER_TOO_SMALL, 16}),
  [](const auto &info) { return std::string(info.param.name); });

struct CopyCase {
  const char *name;
  bool nullDest;
  bool nullSrc;
  size_t dest;      // offset of Dest in the buffer
  size_t src;       // offset of Src in the buffer
  UINTN destMax;
  UINTN count;
  EFI_STATUS status;
  // What the destination holds after the call. Zeroed covers destMax bytes, not count.
  enum { Untouched, Copied, Zeroed } outcome;
};

class MemCpySTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(MemCpySTest, ResultAndDestination) {
  const CopyCase &c = GetParam();
  Buffer b;
  // Values 1 to 32 are distinct and nonzero, so a shifted copy and a zeroed byte are both
  // recognisable.
  for (size_t i = 0; i < b.bytes.size(); i++) b.bytes[i] = static_cast<UINT8>(i + 1);
  // Source and destination share one buffer, so the expected bytes must be saved before the call
  // can alter them.
  const auto before = b.bytes;

  EFI_STATUS status = MemCpyS(c.nullDest ? nullptr : b.at(c.dest), c.destMax,
                              c.nullSrc ? nullptr : b.at(c.src), c.count);
  EXPECT_EQ(status, c.status);

  switch (c.outcome) {
    case CopyCase::Untouched:
      EXPECT_EQ(b.bytes, before);
      break;
    case CopyCase::Copied:
      EXPECT_EQ(0, std::memcmp(b.at(c.dest), before.data() + c.src, c.count));
      EXPECT_EQ(0, std::memcmp(b.at(c.dest + c.count), before.data() + c.dest + c.count,
                               b.bytes.size() - c.dest - c.count));
      break;
    case CopyCase::Zeroed:
      // For "SrcOneAfterDest" bytes 4 to 11 must be zero, although count is 2, and the 20 bytes
      // from 12 on must be unchanged.
      EXPECT_EQ(b.count(c.dest, c.dest + c.destMax, 0), c.destMax);
      EXPECT_EQ(0, std::memcmp(b.at(c.dest + c.destMax), before.data() + c.dest + c.destMax,
                               b.bytes.size() - c.dest - c.destMax));
      break;
  }
}

// Ranges that merely touch are accepted, as with source 0 to 7 and destination 8 to 15. A shift of
// one byte is an overlap and is denied, but identical pointers succeed without changing anything.
INSTANTIATE_TEST_SUITE_P(Cases, MemCpySTest, ::testing::Values(
  CopyCase{"Copy", false, false, 16, 0, 16, 8, EFI_SUCCESS, CopyCase::Copied},
  CopyCase{"CountZero", false, false, 16, 0, 16, 0, EFI_SUCCESS, CopyCase::Untouched},
  CopyCase{"DestMaxZero", false, false, 16, 0, 0, 8, EFI_BAD_BUFFER_SIZE, CopyCase::Untouched},
  CopyCase{"DestMaxZeroNullDest", true, false, 16, 0, 0, 8, EFI_BAD_BUFFER_SIZE, CopyCase::Untouched},
  CopyCase{"DestMaxTooLarge", false, false, 16, 0, 0x80000000, 8, EFI_BAD_BUFFER_SIZE, CopyCase::Untouched},
  CopyCase{"NullDest", true, false, 16, 0, 16, 8, EFI_INVALID_PARAMETER, CopyCase::Untouched},
  CopyCase{"NullSrcZeroesDest", false, true, 16, 0, 16, 8, EFI_INVALID_PARAMETER, CopyCase::Zeroed},
  CopyCase{"CountAboveDestMaxZeroesDest", false, false, 16, 0, 8, 9, EFI_BUFFER_TOO_SMALL, CopyCase::Zeroed},
  CopyCase{"SameBufferBeforeOverlapTest", false, false, 4, 4, 16, 8, EFI_SUCCESS, CopyCase::Untouched},
  CopyCase{"SrcOneAfterDest", false, false, 4, 5, 8, 2, EFI_ACCESS_DENIED, CopyCase::Zeroed},
  CopyCase{"DestOneAfterSrc", false, false, 5, 4, 8, 2, EFI_ACCESS_DENIED, CopyCase::Zeroed},
  CopyCase{"SrcEndTouchesDest", false, false, 8, 0, 8, 8, EFI_SUCCESS, CopyCase::Copied},
  CopyCase{"DestEndTouchesSrc", false, false, 0, 8, 8, 8, EFI_SUCCESS, CopyCase::Copied}),
  [](const auto &info) { return std::string(info.param.name); });

UINTN PrintS(CHAR8 *buffer, UINTN size, const CHAR8 *format, ...) {
  VA_LIST marker;
  VA_START(marker, format);
  UINTN n = AsciiVSPrintS(buffer, size, format, marker);
  VA_END(marker);
  return n;
}

TEST(AsciiVSPrintS, FormatsTruncatesAndRefusesBadArguments) {
  CHAR8 buffer[16];

  std::memset(buffer, 'x', sizeof(buffer));
  EXPECT_EQ(PrintS(buffer, sizeof(buffer), "port %d of %a", 4, "i2c"), 13u);
  EXPECT_STREQ(buffer, "port 4 of i2c");

  std::memset(buffer, 'x', sizeof(buffer));
  // Size 8 leaves room for seven characters and the terminator; the returned length leaves the
  // terminator out.
  EXPECT_EQ(PrintS(buffer, 8, "%a", "0123456789"), 7u);
  EXPECT_STREQ(buffer, "0123456");

  std::memset(buffer, 'x', sizeof(buffer));
  // A null format still writes the terminator, and nothing beyond it.
  EXPECT_EQ(PrintS(buffer, sizeof(buffer), nullptr), 0u);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], 'x');

  std::memset(buffer, 'x', sizeof(buffer));
  EXPECT_EQ(PrintS(buffer, 0, "abc"), 0u);
  EXPECT_EQ(PrintS(buffer, 0x80000000, "abc"), 0u);
  EXPECT_EQ(PrintS(nullptr, sizeof(buffer), "abc"), 0u);
  // One check serves the three refused calls above, since none of them may write to the buffer.
  EXPECT_EQ(buffer[0], 'x');
}

}  // namespace
