/** @file
  PrintLib: every conversion through all four width combinations, with the
  arguments passed both as a VA_LIST and as a BASE_LIST; truncation at the
  exact buffer size; value-to-string conversions.
**/
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include <Uefi.h>
#include <Library/PrintLib.h>

namespace {

// Checks the print library by running the same expectations through its whole family of functions.
// Case binds one format and its arguments into a list of named runners, and AllCases builds the
// table of cases. The first test runs each case with ample room, the truncation test runs its own
// formats with tight buffers, and both compare text and count. Results are widened to 16-bit units
// so that one expected string serves both output widths. Further tests call the functions directly
// for byte sizes, bounded reads, character conversion and value-to-string flags.
std::u16string
Widen (
  const std::string  &Text
  )
{
  std::u16string  Wide;

  // Reading through unsigned char keeps bytes from 0x80 up from being sign-extended: 0xE9 becomes
  // 0x00E9, not 0xFFE9.
  for (unsigned char Char : Text) {
    Wide.push_back (Char);
  }

  return Wide;
}

//
// One argument as a BASE_LIST slot: an int occupies the low half of its
// slot (sign-extended, as a caller widening it would store it).
//
template <typename T>
UINTN
Slot (
  T  Value
  )
{
  // Pointers go through const void * so that each pointee type, and nullptr itself, takes the same
  // cast to an integer.
  if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>) {
    return (UINTN)(const void *)Value;
  } else {
    // Going through INT64 sign-extends an int, so -42 fills the upper half of a 64-bit slot with
    // ones, while an unsigned 64-bit value keeps its bits.
    return (UINTN)(INT64)Value;
  }
}

// SPrintLength takes a VA_LIST only, so this variadic wrapper is what lets a case pass its
// arguments directly.
UINTN
LengthOfUnicodeFormat (
  const CHAR16  *Format,
  ...
  )
{
  VA_LIST  Marker;
  UINTN    Length;

  VA_START (Marker, Format);
  Length = SPrintLength (Format, Marker);
  VA_END (Marker);
  return Length;
}

UINTN
LengthOfAsciiFormat (
  const CHAR8  *Format,
  ...
  )
{
  VA_LIST  Marker;
  UINTN    Length;

  VA_START (Marker, Format);
  Length = SPrintLengthAsciiFormat (Format, Marker);
  VA_END (Marker);
  return Length;
}

//
// A case runs its format through every variant; each run returns the text
// produced (as 16-bit units) with the count the function returned.
//
struct RESULT {
  // Left empty by the length runners, which produce no text.
  std::u16string    Text;
  UINTN             Count;
};

using RUNNER = std::function<RESULT (const std::string &Format, UINTN BufferChars)>;

// Format and Expected are narrow text; the runners and the tests widen them where CHAR16 is
// needed.
struct PRINT_CASE {
  const char                    *Format;
  std::string                   Expected;
  // The name is more than a label: the tests recognise the length functions by its "SPrintLength"
  // prefix.
  std::vector<std::pair<const char *, RUNNER> >  Variants;
};

// The runners outlive this call, so they capture by value. For a pointer argument that copies only
// the pointer, and its target must live until the runners have finished. ARGS also keeps each
// argument's own type, so a format with 'l' must be given a 64-bit value.
template <typename... ARGS>
PRINT_CASE
Case (
  const char         *Format,
  const std::string  &Expected,
  ARGS...            Args
  )
{
  PRINT_CASE  C{ Format, Expected, {} };

  //
  // Buffers are allocated at the exact size so that the sanitizer sees any
  // write past BufferSize.
  //
  auto  Narrow = [] (std::vector<CHAR8> &Buffer, UINTN Count) {
                   // The string is read up to its terminator, so a variant that fails to store one
                   // makes this read run past the exact-size buffer.
                   return RESULT{ Widen (std::string (Buffer.data ())), Count };
                 };
  auto  Wide = [] (std::vector<CHAR16> &Buffer, UINTN Count) {
                 return RESULT{ std::u16string (Buffer.data ()), Count };
               };

  C.Variants = {
    { "AsciiSPrint",              [=] (const std::string &F, UINTN N) {
        std::vector<CHAR8> B (N);
        // The buffer is passed by reference and the print call is evaluated as an argument, so
        // printing is complete before Narrow reads the text.
        return Narrow (B, AsciiSPrint (B.data (), N, F.c_str (), Args...));
      } },
    { "UnicodeSPrint",            [=] (const std::string &F, UINTN N) {
        std::vector<CHAR16> B (N);
        // N counts characters while the function expects bytes, hence the factor 2. The widened
        // format is a temporary that lives to the end of the full expression, which covers the
        // print call.
        return Wide (B, UnicodeSPrint (B.data (), N * 2, Widen (F).c_str (), Args...));
      } },
    { "UnicodeSPrintAsciiFormat", [=] (const std::string &F, UINTN N) {
        std::vector<CHAR16> B (N);
        return Wide (B, UnicodeSPrintAsciiFormat (B.data (), N * 2, F.c_str (), Args...));
      } },
    { "AsciiSPrintUnicodeFormat", [=] (const std::string &F, UINTN N) {
        std::vector<CHAR8> B (N);
        return Narrow (B, AsciiSPrintUnicodeFormat (B.data (), N, Widen (F).c_str (), Args...));
      } },
    { "AsciiBSPrint",             [=] (const std::string &F, UINTN N) {
        std::vector<CHAR8> B (N);
        // The trailing 0 keeps the array from being empty when a case has no arguments.
        UINTN              Slots[] = { Slot (Args)..., 0 };
        return Narrow (B, AsciiBSPrint (B.data (), N, F.c_str (), (BASE_LIST)Slots));
      } },
    { "UnicodeBSPrint",           [=] (const std::string &F, UINTN N) {
        std::vector<CHAR16> B (N);
        UINTN               Slots[] = { Slot (Args)..., 0 };
        return Wide (B, UnicodeBSPrint (B.data (), N * 2, Widen (F).c_str (), (BASE_LIST)Slots));
      } },
    { "UnicodeBSPrintAsciiFormat", [=] (const std::string &F, UINTN N) {
        std::vector<CHAR16> B (N);
        UINTN               Slots[] = { Slot (Args)..., 0 };
        return Wide (B, UnicodeBSPrintAsciiFormat (B.data (), N * 2, F.c_str (), (BASE_LIST)Slots));
      } },
    { "AsciiBSPrintUnicodeFormat", [=] (const std::string &F, UINTN N) {
        std::vector<CHAR8> B (N);
        UINTN              Slots[] = { Slot (Args)..., 0 };
        return Narrow (B, AsciiBSPrintUnicodeFormat (B.data (), N, Widen (F).c_str (), (BASE_LIST)Slots));
      } },
    { "SPrintLengthAsciiFormat",  [=] (const std::string &F, UINTN) {
        // The buffer size is ignored, since these functions only count.
        return RESULT{ u"", LengthOfAsciiFormat (F.c_str (), Args...) };
      } },
    { "SPrintLength",             [=] (const std::string &F, UINTN) {
        return RESULT{ u"", LengthOfUnicodeFormat (Widen (F).c_str (), Args...) };
      } },
  };
  return C;
}

// These objects are at namespace scope because the cases hold just their addresses.
const GUID      mGuid     = { 0x8BE4DF61, 0x93CA, 0x11D2, { 0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C } };
// Each field has leading zeros, so a field printed without padding would show up: 0x000A has to
// appear as "000A".
const GUID      mLowGuid  = { 0x00000001, 0x000A, 0x00B0, { 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x0F } };
// The 59 seconds must not appear in the result: the expected text ends at the minutes, "09:05".
const EFI_TIME  mTime     = { 2023, 7, 4, 9, 5, 59, 0, 0, 0, 0, 0 };
// The null pointers are typed variables so that Case deduces a real pointer type, as it would for
// an ordinary argument.
const CHAR8     *mNullA   = nullptr;
const CHAR16    *mNullS   = nullptr;
const GUID      *mNullG   = nullptr;
const EFI_TIME  *mNullT   = nullptr;

std::vector<PRINT_CASE>
AllCases (
  VOID
  )
{
  // Each row gives the format, the complete expected text and then the arguments. Width counts the
  // sign, so "%06d" with -42 gives "-00042", and a width that is too small does not cut: "%2d"
  // with 12345 prints all five digits. For '*' the width or precision comes before the value and
  // is passed as a UINTN. Rows with several conversions, such as "%d|%a|%d", also prove that each
  // one consumes exactly its own argument.
  return {
    // Text and line ends: LF (and LF CR) in the format become CR LF; CR LF
    // stays; a lone CR stays; arguments are not translated.
    Case ("plain text", "plain text"),
    Case ("a\nb", "a\r\nb"),
    Case ("a\r\nb", "a\r\nb"),
    Case ("a\n\rb", "a\r\nb"),
    Case ("a\rb", "a\rb"),
    Case ("%a", "x\ny", "x\ny"),
    Case ("100%%", "100%"),

    // Signed and unsigned decimal; int without 'l', 64-bit with it.
    Case ("%d", "0", 0),
    Case ("%d", "-42", -42),
    Case ("%d", "-2147483648", (int)0x80000000),
    Case ("%u", "4294967295", -1),
    Case ("%ld", "-9223372036854775808", (INT64)MAX_BIT),
    Case ("%Ld", "9223372036854775807", MAX_INT64),
    Case ("%lu", "18446744073709551615", MAX_UINT64),
    Case ("[%dL]", "[1613L]", 1613),
    Case ("%d|%a|%d", "1|two|3", 1, "two", 3),

    // Hex: upper-case digits; %X pads with zeros to the width, %x with spaces.
    Case ("%x", "ABCDEF", 0xABCDEF),
    Case ("%x", "FFFFFFFF", -1),
    Case ("%lx", "123456789ABCDEF0", 0x123456789ABCDEF0ULL),
    Case ("%X", "FF", 255),
    Case ("%8X", "000000FF", 255),
    Case ("%8x", "      FF", 255),
    Case ("%08x", "000000FF", 255),
    Case ("%016lX", "00000000DEADBEEF", 0xDEADBEEFULL),

    // Width, justification, zero fill, signs, separators, precision.
    Case ("%6d|", "   -42|", -42),
    Case ("%-6d|", "-42   |", -42),
    Case ("%06d", "-00042", -42),
    Case ("%-06d|", "42    |", 42),
    Case ("%+d %+d", "+5 -5", 5, -5),
    Case ("% d", " 5", 5),
    Case ("%+u", "5", 5),
    Case ("%,d", "1,234,567", 1234567),
    Case ("%,ld", "-1,234,567,890,123", -1234567890123LL),
    Case ("%,d", "999", 999),
    Case ("%.3d", "007", 7),
    Case ("%*d", "   42", (UINTN)5, 42),
    Case ("%-*d|", "42   |", (UINTN)5, 42),
    Case ("%2d", "12345", 12345),

    // Strings: %a is CHAR8, %s and %S are CHAR16 in every variant.
    Case ("%a", "ascii", "ascii"),
    Case ("%s", "wide", u"wide"),
    Case ("%S", "wide", u"wide"),
    Case ("%5a|%-5s|", "   hi|hi   |", "hi", u"hi"),
    Case ("%.2a", "he", "hello"),
    Case ("%.*s", "hel", (UINTN)3, u"hello"),
    Case ("%6.2a|", "    he|", "hello"),
    Case ("%a", "<null string>", mNullA),
    Case ("%s", "<null string>", mNullS),
    Case ("%a", "", ""),

    // Characters: a UINTN argument (an int works too).
    Case ("%c%c", "AB", (UINTN)'A', 'B'),
    Case ("%3c|%-3c|", "  x|y  |", (UINTN)'x', (UINTN)'y'),

    // Pointers: hex, zero fill only with a width.
    Case ("%p", "1234ABCD", (void *)0x1234ABCD),
    Case ("%016p", "000000001234ABCD", (void *)0x1234ABCD),
    Case ("%p", "0", (void *)nullptr),

    // GUIDs, times, statuses.
    Case ("%g", "8BE4DF61-93CA-11D2-AA0D-00E098032B8C", &mGuid),
    Case ("%g", "00000001-000A-00B0-0001-02030405060F", &mLowGuid),
    Case ("%g", "<null guid>", mNullG),
    Case ("%t", "07/04/2023  09:05", &mTime),
    Case ("%t", "<null time>", mNullT),
    Case ("%r", "Success", (RETURN_STATUS)RETURN_SUCCESS),
    Case ("%r", "Load Error", RETURN_LOAD_ERROR),
    Case ("%r", "Invalid Parameter", RETURN_INVALID_PARAMETER),
    Case ("%r", "Not Found", RETURN_NOT_FOUND),
    Case ("%r", "Volume Corrupt", RETURN_VOLUME_CORRUPTED),
    Case ("%r", "Time out", RETURN_TIMEOUT),
    Case ("%r", "End of Media", RETURN_END_OF_MEDIA),
    Case ("%r", "End of File", RETURN_END_OF_FILE),
    Case ("%r", "HTTP Error", RETURN_HTTP_ERROR),
    Case ("%r", "Warning Unknown Glyph", RETURN_WARN_UNKNOWN_GLYPH),
    Case ("%r", "Warning Reset Required", RETURN_WARN_RESET_REQUIRED),
    Case ("%r", "800000000000001D", ENCODE_ERROR (29)),
    Case ("%r", "8000000000000024", ENCODE_ERROR (36)),
    Case ("%r", "00000064", ENCODE_WARNING (100)),
    Case ("%-20r|", "Unsupported         |", RETURN_UNSUPPORTED),
    Case ("Status:%r, size %d\n", "Status:Buffer Too Small, size 4\r\n", RETURN_BUFFER_TOO_SMALL, 4),

    // Malformed: an unknown type prints as written and takes no argument;
    // a format ending inside a conversion stops there.
    Case ("%q%d", "%q7", 7),
    Case ("abc%", "abc"),
    Case ("abc%-08", "abc"),
  };
}

TEST (PrintLibFormat, EveryConversionInEveryVariant)
{
  for (const PRINT_CASE &C : AllCases ()) {
    for (const auto &[Name, Run] : C.Variants) {
      // 256 characters exceed the longest expected text, so nothing is truncated here and the
      // count must equal the full length.
      RESULT  R = Run (C.Format, 256);

      SCOPED_TRACE (std::string (Name) + " \"" + C.Format + "\"");
      EXPECT_EQ (R.Count, C.Expected.size ());
      // Comparing 12 characters matches both length functions and no other variant, as the rest
      // begin with Ascii or Unicode. Their count has been checked above.
      if (std::strncmp (Name, "SPrintLength", 12) != 0) {
        EXPECT_EQ (R.Text, Widen (C.Expected));
      }
    }
  }
}

TEST (PrintLibFormat, TruncatesToTheBufferInEveryVariant)
{
  //
  // The output is cut to BufferSize - 1 characters plus the terminator, and
  // the count is what was stored.
  //
  struct {
    // BufferChars includes the terminator: "hello" survives whole at 6, while 3 leaves "he". The
    // "a\nb" row cuts between the CR and the LF of an expanded line end, and "%5d|" stops inside
    // the padding, before the first digit of 42.
    const char    *Format;
    UINTN         BufferChars;
    const char    *Expected;
  } const  Cuts[] = {
    { "hello",          3, "he"     },
    { "hello",          1, ""       },
    { "hello",          6, "hello"  },
    { "a\nb",           3, "a\r"    },
    { "%5d|",           4, "   "    },
    { "%g",            10, "8BE4DF61-" },
    { "%r",             5, "Succ"   },
  };

  for (const auto &Cut : Cuts) {
    // The argument has to suit the conversion, so the format selects it; formats without a
    // conversion ignore the 42. The empty Expected is unused because the comparison below takes
    // its text from Cuts.
    PRINT_CASE  C = (std::strcmp (Cut.Format, "%g") == 0) ? Case (Cut.Format, "", &mGuid)
                    : (std::strcmp (Cut.Format, "%r") == 0) ? Case (Cut.Format, "", RETURN_SUCCESS)
                    : Case (Cut.Format, "", 42);
    for (const auto &[Name, Run] : C.Variants) {
      // The length functions have no buffer to cut to, so they would report the full length.
      if (std::strncmp (Name, "SPrintLength", 12) == 0) {
        continue;
      }

      RESULT  R = Run (Cut.Format, Cut.BufferChars);
      SCOPED_TRACE (std::string (Name) + " \"" + Cut.Format + "\"");
      EXPECT_EQ (R.Text, Widen (Cut.Expected));
      // This differs from C's snprintf, which returns the length the untruncated text would have
      // had.
      EXPECT_EQ (R.Count, std::strlen (Cut.Expected));
    }
  }
}

TEST (PrintLibFormat, BufferSizeIsBytesAndIsHonouredExactly)
{
  // Both arrays are larger than the sizes passed for truncation, so the fill pattern behind the
  // stated size stays readable and reveals a stray write.
  CHAR16  Wide[4];
  CHAR8   Narrow[4];

  //
  // An odd byte count rounds down to whole CHAR16s; the spare byte stays.
  //
  std::memset (Wide, 0x55, sizeof (Wide));
  // Five bytes hold two whole CHAR16s, one for 'a' and one for the terminator, so the count is 1.
  EXPECT_EQ (UnicodeSPrint (Wide, 5, u"abcdef"), 1u);
  EXPECT_EQ (Wide[0], u'a');
  EXPECT_EQ (Wide[1], 0);
  // The spare fifth byte is part of this element, so the full pattern shows that neither half was
  // touched.
  EXPECT_EQ (Wide[2], 0x5555);

  //
  // Less than one character, or no buffer: nothing is written.
  //
  std::memset (Wide, 0x55, sizeof (Wide));
  // One byte cannot hold even a CHAR16 terminator, so the call must return 0 without storing one.
  EXPECT_EQ (UnicodeSPrint (Wide, 1, u"abc"), 0u);
  EXPECT_EQ (Wide[0], 0x5555);
  std::memset (Narrow, 0x55, sizeof (Narrow));
  EXPECT_EQ (AsciiSPrint (Narrow, 0, "abc"), 0u);
  EXPECT_EQ (Narrow[0], 0x55);
  EXPECT_EQ (AsciiSPrint (nullptr, 4, "abc"), 0u);

  //
  // A NULL format stores an empty string.
  //
  std::memset (Narrow, 0x55, sizeof (Narrow));
  // Unlike the calls above there is room here, so the first element must change from the pattern
  // to 0.
  EXPECT_EQ (AsciiSPrint (Narrow, sizeof (Narrow), nullptr), 0u);
  EXPECT_EQ (Narrow[0], 0);
  std::memset (Wide, 0x55, sizeof (Wide));
  EXPECT_EQ (UnicodeSPrintAsciiFormat (Wide, sizeof (Wide), nullptr), 0u);
  EXPECT_EQ (Wide[0], 0);
}

TEST (PrintLibFormat, StringPrecisionBoundsTheRead)
{
  //
  // With a precision the argument need not be terminated: only that many
  // characters are read (the sanitizer checks the heap bounds).
  //
  std::vector<CHAR8>   Ascii = { 'a', 'b', 'c' };
  // Both vectors hold exactly three elements and no terminator, so looking for a fourth character
  // would read outside the allocation.
  std::vector<CHAR16>  Wide  = { u'x', u'y', u'z' };
  CHAR8                Out[16];

  EXPECT_EQ (AsciiSPrint (Out, sizeof (Out), "%.3a%.3s", Ascii.data (), Wide.data ()), 6u);
  EXPECT_STREQ (Out, "abcxyz");
}

TEST (PrintLibFormat, CharacterWidthConversion)
{
  CHAR8   Narrow[8];
  CHAR16  Wide[8];

  //
  // CHAR16 into a CHAR8 buffer keeps the low byte; CHAR8 into a CHAR16
  // buffer is widened without sign.
  //
  AsciiSPrint (Narrow, sizeof (Narrow), "%s", u"\u20AC\u00E9");
  // U+20AC keeps 0xAC and U+00E9 keeps 0xE9. The cast to UINT8 is needed because a signed CHAR8
  // would compare as a negative number.
  EXPECT_EQ ((UINT8)Narrow[0], 0xAC);
  EXPECT_EQ ((UINT8)Narrow[1], 0xE9);
  UnicodeSPrint (Wide, sizeof (Wide), u"%a", "\xE9");
  // Sign extension would have produced 0xFFE9 here.
  EXPECT_EQ (Wide[0], 0x00E9);
  // With wide format and wide output nothing is narrowed, so both the literal character and the %c
  // argument must arrive with all 16 bits.
  UnicodeSPrint (Wide, sizeof (Wide), u"\u20AC%c", (UINTN)0x263A);
  EXPECT_EQ (std::u16string (Wide), u"\u20AC\u263A");
}

TEST (PrintLibValueToString, FlagsWidthAndErrors)
{
  // The rows with 5 and 6 characters mark the exact fit: "12345" needs six with its terminator.
  // Width 37 is the largest accepted; with zero fill it needs 38 characters and fails for lack of
  // room in 37, whereas Width 38 is refused as a parameter whatever the buffer.
  struct {
    UINTN            Flags;
    INT64            Value;
    UINTN            Width;
    UINTN            BufferChars;
    RETURN_STATUS    Status;
    // A null pointer marks a row that must fail and leave the buffer alone.
    const char       *Expected;
  } const  Cases[] = {
    { 0,                          0,               0,  40, RETURN_SUCCESS,           "0"                    },
    { 0,                          -1234,           0,  40, RETURN_SUCCESS,           "-1234"                },
    { 0,                          (INT64)MAX_BIT,  0,  40, RETURN_SUCCESS,           "-9223372036854775808" },
    { COMMA_TYPE,                 1234567,         0,  40, RETURN_SUCCESS,           "1,234,567"            },
    { COMMA_TYPE,                 -1234,           0,  40, RETURN_SUCCESS,           "-1,234"               },
    { PREFIX_ZERO,                42,              5,  40, RETURN_SUCCESS,           "00042"                },
    { PREFIX_ZERO,                -42,             5,  40, RETURN_SUCCESS,           "-0042"                },
    { PREFIX_ZERO | LEFT_JUSTIFY, 42,              5,  40, RETURN_SUCCESS,           "42"                   },
    { PREFIX_ZERO | COMMA_TYPE,   1234,            8,  40, RETURN_SUCCESS,           "1,234"                },
    { RADIX_HEX,                  255,             0,  40, RETURN_SUCCESS,           "FF"                   },
    { RADIX_HEX | PREFIX_ZERO,    255,             4,  40, RETURN_SUCCESS,           "00FF"                 },
    { RADIX_HEX,                  -1,              0,  40, RETURN_SUCCESS,           "FFFFFFFFFFFFFFFF"     },
    { 0,                          123456,          3,  40, RETURN_SUCCESS,           "123"                  },
    { 0,                          12345,           0,  6,  RETURN_SUCCESS,           "12345"                },
    { 0,                          12345,           0,  5,  RETURN_BUFFER_TOO_SMALL,  nullptr                },
    { PREFIX_ZERO,                1,               37, 37, RETURN_BUFFER_TOO_SMALL,  nullptr                },
    { RADIX_HEX | COMMA_TYPE,     1,               0,  40, RETURN_INVALID_PARAMETER, nullptr                },
    { 0x02,                       1,               0,  40, RETURN_INVALID_PARAMETER, nullptr                },
    { 0,                          1,               38, 40, RETURN_INVALID_PARAMETER, nullptr                },
  };

  for (const auto &C : Cases) {
    // The filler is not zero, so a missing terminator cannot go unnoticed, and a failing call can
    // be seen to have written nothing at the start.
    std::vector<CHAR8>   Narrow (C.BufferChars, 'Z');
    std::vector<CHAR16>  Wide (C.BufferChars, u'Z');

    SCOPED_TRACE (testing::Message () << "flags " << C.Flags << " value " << C.Value << " width " << C.Width);
    EXPECT_EQ (AsciiValueToStringS (Narrow.data (), C.BufferChars, C.Flags, C.Value, C.Width), C.Status);
    // The same row must give the same status in both widths, so the size is doubled to hold as
    // many CHAR16s as CHAR8s.
    EXPECT_EQ (UnicodeValueToStringS (Wide.data (), C.BufferChars * 2, C.Flags, C.Value, C.Width), C.Status);
    if (C.Expected != nullptr) {
      EXPECT_STREQ (Narrow.data (), C.Expected);
      EXPECT_EQ (std::u16string (Wide.data ()), Widen (C.Expected));
    } else {
      EXPECT_EQ (Narrow[0], 'Z');
      EXPECT_EQ (Wide[0], u'Z');
    }
  }

  // Size, flags and width are all acceptable here, which leaves the null buffer as the only cause
  // of the error.
  EXPECT_EQ (AsciiValueToStringS (nullptr, 8, 0, 1, 0), RETURN_INVALID_PARAMETER);
}

} // namespace
