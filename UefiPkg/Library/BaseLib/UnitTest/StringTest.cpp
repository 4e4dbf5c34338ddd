/** @file
  BaseLib strings: the safe copy/concatenate contract (one table run over
  the CHAR8 and CHAR16 forms), conversions, number parsing, comparison.
**/
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <Base.h>
#include <Library/BaseLib.h>

namespace {

std::u16string
Widen (
  const std::string  &Text
  )
{
  return std::u16string (Text.begin (), Text.end ());
}

// The N forms pass Length on; Cpy and Cat ignore it.
enum OPERATION { Cpy, NCpy, Cat, NCat };

//
// Source: a separate string, NULL, or (for the overlap cases) a position
// inside the destination buffer.
//
constexpr int  mSeparate = -1;
// Negative like mSeparate, so neither can be taken for an index into the destination.
constexpr int  mNullSource = -2;

// One call and its expected outcome. Sizes and positions are in characters, not bytes, which lets
// the same row serve both character widths.
struct SAFE_CASE {
  const char       *Name;
  OPERATION        Op;
  // Eight characters are read from here, so a literal must hold seven plus its terminator. An
  // embedded \0 ends the string early and leaves z characters behind it to reveal stray writes.
  const char       *Initial;       // destination contents (NULL: NULL destination)
  // May be smaller than the real buffer of 8. Values above 8 belong only in rows that are rejected
  // before any access.
  UINTN            DestMax;
  // Used only with mSeparate.
  const char       *Source;
  int              SourceAt;       // mSeparate, mNullSource or an index into the destination
  UINTN            Length;         // N forms
  RETURN_STATUS    Status;
  const char       *Result;        // destination afterwards; NULL: unchanged
};

// The rows come in pairs around each limit. "abc" needs 4 characters, so DestMax 4 succeeds and 3
// fails. For the N forms a Length below the room is enough even if the source is longer: "abcdef"
// with DestMax 3 succeeds for Length 2 and fails for Length 3. For concatenation "ab" + "cd" +
// terminator needs 5. "abcd" with DestMax 4 has no terminator within bounds, which is a status of
// its own.
const SAFE_CASE  mSafeCases[] = {
  { "copy",                      Cpy,  "zzzzzzz",  8,             "abc",    mSeparate,   0,                 RETURN_SUCCESS,           "abc"  },
  { "copy exact fit",            Cpy,  "zzzzzzz",  4,             "abc",    mSeparate,   0,                 RETURN_SUCCESS,           "abc"  },
  { "copy one short",            Cpy,  "zzzzzzz",  3,             "abc",    mSeparate,   0,                 RETURN_BUFFER_TOO_SMALL,  NULL   },
  { "copy empty",                Cpy,  "zzzzzzz",  1,             "",       mSeparate,   0,                 RETURN_SUCCESS,           ""     },
  { "copy NULL destination",     Cpy,  NULL,       8,             "abc",    mSeparate,   0,                 RETURN_INVALID_PARAMETER, NULL   },
  { "copy NULL source",          Cpy,  "zzzzzzz",  8,             NULL,     mNullSource, 0,                 RETURN_INVALID_PARAMETER, NULL   },
  { "copy DestMax 0",            Cpy,  "zzzzzzz",  0,             "abc",    mSeparate,   0,                 RETURN_INVALID_PARAMETER, NULL   },
  { "copy DestMax over limit",   Cpy,  "zzzzzzz",  RSIZE_MAX + 1, "abc",    mSeparate,   0,                 RETURN_INVALID_PARAMETER, NULL   },
  { "copy overlapping",          Cpy,  "abc\0zzz", 8,             NULL,     1,           0,                 RETURN_ACCESS_DENIED,     NULL   },
  { "ncopy part",                NCpy, "zzzzzzz",  8,             "abcdef", mSeparate,   2,                 RETURN_SUCCESS,           "ab"   },
  { "ncopy short source",        NCpy, "zzzzzzz",  4,             "abc",    mSeparate,   10,                RETURN_SUCCESS,           "abc"  },
  { "ncopy Length fits",         NCpy, "zzzzzzz",  3,             "abcdef", mSeparate,   2,                 RETURN_SUCCESS,           "ab"   },
  { "ncopy Length = DestMax",    NCpy, "zzzzzzz",  3,             "abcdef", mSeparate,   3,                 RETURN_BUFFER_TOO_SMALL,  NULL   },
  { "ncopy Length over limit",   NCpy, "zzzzzzz",  8,             "abc",    mSeparate,   RSIZE_MAX + 1,     RETURN_INVALID_PARAMETER, NULL   },
  { "ncopy overlapping",         NCpy, "abcdefg",  8,             NULL,     2,           2,                 RETURN_ACCESS_DENIED,     NULL   },
  { "cat",                       Cat,  "ab\0zzzz", 5,             "cd",     mSeparate,   0,                 RETURN_SUCCESS,           "abcd" },
  { "cat one short",             Cat,  "ab\0zzzz", 4,             "cd",     mSeparate,   0,                 RETURN_BUFFER_TOO_SMALL,  NULL   },
  { "cat unterminated dest",     Cat,  "abcdzzz",  4,             "x",      mSeparate,   0,                 RETURN_BAD_BUFFER_SIZE,   NULL   },
  { "cat NULL source",           Cat,  "ab\0zzzz", 8,             NULL,     mNullSource, 0,                 RETURN_INVALID_PARAMETER, NULL   },
  { "cat DestMax 0",             Cat,  "ab\0zzzz", 0,             "cd",     mSeparate,   0,                 RETURN_INVALID_PARAMETER, NULL   },
  { "cat itself",                Cat,  "ab\0zzzz", 8,             NULL,     0,           0,                 RETURN_ACCESS_DENIED,     NULL   },
  { "ncat part",                 NCat, "ab\0zzzz", 5,             "cdef",   mSeparate,   2,                 RETURN_SUCCESS,           "abcd" },
  { "ncat Length too long",      NCat, "ab\0zzzz", 5,             "cdef",   mSeparate,   3,                 RETURN_BUFFER_TOO_SMALL,  NULL   },
  { "ncat short source",         NCat, "ab\0zzzz", 5,             "cd",     mSeparate,   10,                RETURN_SUCCESS,           "abcd" },
  { "ncat unterminated dest",    NCat, "abcdzzz",  4,             "x",      mSeparate,   1,                 RETURN_BAD_BUFFER_SIZE,   NULL   },
  { "ncat Length over limit",    NCat, "ab\0zzzz", 8,             "c",      mSeparate,   RSIZE_MAX + 1,     RETURN_INVALID_PARAMETER, NULL   },
};

// Calls the library function that matches Op and the character width, so that the table need not
// know about either name set.
template <typename CHAR>
RETURN_STATUS
Run (
  OPERATION   Op,
  CHAR        *Destination,
  UINTN       DestMax,
  const CHAR  *Source,
  UINTN       Length
  )
{
  // Must be decided at compile time: in a plain if, both branches would be compiled, and a CHAR8
  // pointer does not convert to the CHAR16 one the other functions take.
  if constexpr (sizeof (CHAR) == 1) {
    switch (Op) {
      case Cpy:  return AsciiStrCpyS (Destination, DestMax, Source);
      case NCpy: return AsciiStrnCpyS (Destination, DestMax, Source, Length);
      case Cat:  return AsciiStrCatS (Destination, DestMax, Source);
      // Takes NCat. As the default it also gives every path a return value.
      default:   return AsciiStrnCatS (Destination, DestMax, Source, Length);
    }
  } else {
    switch (Op) {
      case Cpy:  return StrCpyS (Destination, DestMax, Source);
      case NCpy: return StrnCpyS (Destination, DestMax, Source, Length);
      case Cat:  return StrCatS (Destination, DestMax, Source);
      default:   return StrnCatS (Destination, DestMax, Source, Length);
    }
  }
}

// Runs each row on a fresh buffer and checks three things: the status, the resulting string, and
// that the characters which should not change did not.
template <typename CHAR>
VOID
RunSafeCases (
  VOID
  )
{
  for (const SAFE_CASE &C : mSafeCases) {
    //
    // Destination: 8 characters on the heap, so a write past DestMax (when
    // DestMax is within the buffer) is seen by the sanitizer or the check
    // of the bytes after it.
    //
    std::vector<CHAR>  Buffer (8);
    std::vector<CHAR>  Before;
    // Declared outside the branches below because SourcePointer points into it until the call is
    // over.
    std::basic_string<CHAR>  Source;
    const CHAR         *SourcePointer;
    CHAR               *Destination;

    SCOPED_TRACE (C.Name);
    if (C.Initial != NULL) {
      for (UINTN Index = 0; Index < 8; Index++) {
        // Converted through UINT8 so that a character above 0x7F would widen without its sign.
        Buffer[Index] = (CHAR)(UINT8)C.Initial[Index];
      }
    }

    // Snapshot for both checks after the call; it must be taken once the buffer is filled and
    // before Run.
    Before      = Buffer;
    // With a NULL destination the buffer keeps its zeros and is still compared afterwards.
    Destination = (C.Initial != NULL) ? Buffer.data () : NULL;
    if (C.SourceAt == mSeparate) {
      // Built from a range, which converts each char to CHAR. The length stops at the first
      // terminator, and c_str() supplies one.
      Source        = std::basic_string<CHAR>(C.Source, C.Source + std::char_traits<char>::length (C.Source));
      SourcePointer = Source.c_str ();
    } else if (C.SourceAt == mNullSource) {
      SourcePointer = NULL;
    } else {
      // Aliases the destination, so the call has to notice the overlap.
      SourcePointer = Buffer.data () + C.SourceAt;
    }

    EXPECT_EQ (Run<CHAR>(C.Op, Destination, C.DestMax, SourcePointer, C.Length), C.Status);
    if (C.Result == NULL) {
      // All 8 characters are compared, including those beyond DestMax.
      EXPECT_EQ (Buffer, Before) << "a failing call must not write";
    } else {
      std::basic_string<CHAR>  Expected (C.Result, C.Result + std::char_traits<char>::length (C.Result));
      // Constructed from a pointer, so it reads to the terminator the call wrote and therefore
      // checks that one is there.
      EXPECT_EQ (std::basic_string<CHAR>(Buffer.data ()), Expected);
      //
      // Nothing is written past the terminator.
      //
      for (UINTN Index = Expected.size () + 1; Index < 8; Index++) {
        EXPECT_EQ (Buffer[Index], Before[Index]);
      }
    }
  }
}

TEST (BaseLibSafeString, AsciiForms)
{
  RunSafeCases<CHAR8>();
}

TEST (BaseLibSafeString, UnicodeForms)
{
  RunSafeCases<CHAR16>();
}

TEST (BaseLibSafeString, BoundedLengthAndSize)
{
  const CHAR8   Ascii[] = { 'a', 'b', 'c' };   // no terminator
  const CHAR16  Wide[]  = { u'a', u'b', u'c' };

  // With no terminator in the array the count stops at MaxSize.
  EXPECT_EQ (AsciiStrnLenS (Ascii, 3), 3u);
  EXPECT_EQ (AsciiStrnLenS ("ab", 3), 2u);
  EXPECT_EQ (AsciiStrnLenS (NULL, 3), 0u);
  EXPECT_EQ (AsciiStrnLenS ("ab", 0), 0u);
  // 3 + 1: the size includes a terminator even though the array has none.
  EXPECT_EQ (AsciiStrnSizeS (Ascii, 3), 4u);
  EXPECT_EQ (AsciiStrnSizeS ("ab", 3), 3u);
  EXPECT_EQ (AsciiStrnSizeS ("ab", 0), 0u);
  EXPECT_EQ (StrnLenS (Wide, 3), 3u);
  // Sizes are in bytes: (3 + 1) * 2.
  EXPECT_EQ (StrnSizeS (Wide, 3), 8u);
  EXPECT_EQ (StrnSizeS (u"ab", 10), 6u);
  EXPECT_EQ (StrSize (u"ab"), 6u);
  EXPECT_EQ (AsciiStrSize ("ab"), 3u);
  EXPECT_EQ (StrLen (NULL), 0u);
}

// Covers the conversions in both directions, whole and with a Length, using buffers of four
// characters so that three fit with the terminator.
TEST (BaseLibSafeString, WidthConversions)
{
  CHAR8   Narrow[4] = { 'z', 'z', 'z', 'z' };
  CHAR16  Wide[4]   = { u'z', u'z', u'z', u'z' };
  UINTN   Length;

  //
  // CHAR16 above 0xFF keeps its low byte; CHAR8 widens without sign.
  //
  EXPECT_EQ (UnicodeStrToAsciiStrS (u"a\u0142\u00E9", Narrow, 4), RETURN_SUCCESS);
  // U+0142 loses its high byte and becomes 0x42; U+00E9 fits in one byte and is kept.
  EXPECT_EQ ((UINT8)Narrow[1], 0x42);
  EXPECT_EQ ((UINT8)Narrow[2], 0xE9);
  EXPECT_EQ (UnicodeStrToAsciiStrS (u"abcd", Narrow, 4), RETURN_BUFFER_TOO_SMALL);
  EXPECT_EQ (UnicodeStrToAsciiStrS (u"abc", Narrow, 0), RETURN_INVALID_PARAMETER);
  EXPECT_EQ (AsciiStrToUnicodeStrS ("x\xE9", Wide, 4), RETURN_SUCCESS);
  // Widening with the sign would have given 0xFFE9 here.
  EXPECT_EQ (std::u16string (Wide), u"x\u00E9");
  EXPECT_EQ (AsciiStrToUnicodeStrS ("abcd", Wide, 4), RETURN_BUFFER_TOO_SMALL);

  // Length 2 is below DestMax 4, so the longer source is cut without an error. Length 4 further
  // down no longer leaves room for the terminator and fails.
  EXPECT_EQ (UnicodeStrnToAsciiStrS (u"abcdef", 2, Narrow, 4, &Length), RETURN_SUCCESS);
  EXPECT_STREQ (Narrow, "ab");
  EXPECT_EQ (Length, 2u);
  EXPECT_EQ (UnicodeStrnToAsciiStrS (u"abcdef", 4, Narrow, 4, &Length), RETURN_BUFFER_TOO_SMALL);
  // DestinationLength is required in the N conversions, even though the text would fit.
  EXPECT_EQ (UnicodeStrnToAsciiStrS (u"ab", 2, Narrow, 4, NULL), RETURN_INVALID_PARAMETER);
  EXPECT_EQ (AsciiStrnToUnicodeStrS ("abcdef", 3, Wide, 4, &Length), RETURN_SUCCESS);
  EXPECT_EQ (std::u16string (Wide), u"abc");
  EXPECT_EQ (Length, 3u);

  //
  // A conversion in place overlaps its own source.
  //
  CHAR8  Both[8] = "abc";
  // Four CHAR16 fill all 8 bytes of Both, source included. The call must fail before writing, as
  // the next line confirms.
  EXPECT_EQ (AsciiStrToUnicodeStrS (Both, (CHAR16 *)(VOID *)Both, 4), RETURN_ACCESS_DENIED);
  EXPECT_STREQ (Both, "abc");
}

// Each text is parsed as CHAR8 and CHAR16, by a form with a status and by one returning the bare
// value. UintnS and Uint64S forms are mixed between the widths instead of trying every
// combination.
TEST (BaseLibString, NumberParsing)
{
  // In the overflow rows End is the offset of the digit that did not fit: 19 in a text of 20
  // digits. Decimal "0x1F" stops at the 'x' after reading 0. For hex " x12" End is 0, not 1, since
  // a bare 'x' means no number and the blank is not consumed either, while "  abc" in decimal ends
  // at 2, after the blanks.
  struct {
    const char       *Text;
    BOOLEAN          Hex;
    RETURN_STATUS    Status;
    UINT64           Value;
    UINTN            End;       // offset where parsing stopped
  } const  Cases[] = {
    { "123",                    FALSE, RETURN_SUCCESS,     123,        3  },
    { " \t0042abc",             FALSE, RETURN_SUCCESS,     42,         6  },
    { "",                       FALSE, RETURN_SUCCESS,     0,          0  },
    { "  abc",                  FALSE, RETURN_SUCCESS,     0,          2  },
    { "18446744073709551615",   FALSE, RETURN_SUCCESS,     MAX_UINT64, 20 },
    { "18446744073709551616",   FALSE, RETURN_UNSUPPORTED, MAX_UINT64, 19 },
    { "0x1F",                   FALSE, RETURN_SUCCESS,     0,          1  },
    { "0x1F",                   TRUE,  RETURN_SUCCESS,     0x1F,       4  },
    { "1fG",                    TRUE,  RETURN_SUCCESS,     0x1F,       2  },
    { "  00XfF",                TRUE,  RETURN_SUCCESS,     0xFF,       7  },
    { "x12",                    TRUE,  RETURN_SUCCESS,     0,          0  },
    { " x12",                   TRUE,  RETURN_SUCCESS,     0,          0  },
    { "0x",                     TRUE,  RETURN_SUCCESS,     0,          2  },
    { "FFFFFFFFFFFFFFFF",       TRUE,  RETURN_SUCCESS,     MAX_UINT64, 16 },
    { "10000000000000000",      TRUE,  RETURN_UNSUPPORTED, MAX_UINT64, 16 },
  };

  for (const auto &C : Cases) {
    SCOPED_TRACE (C.Text);

    //
    // The text sits at the very start of a heap block: a parser looking at
    // the character before it would be caught by the sanitizer.
    //
    UINTN                Size = std::char_traits<char>::length (C.Text) + 1;
    std::vector<CHAR8>   Ascii (C.Text, C.Text + Size);
    std::vector<CHAR16>  Wide (C.Text, C.Text + Size);
    CHAR8                *AsciiEnd;
    CHAR16               *WideEnd;
    // Starts at a value no row expects, so that the rows with result 0 prove that Data was
    // written.
    UINT64               AsciiValue = 7;
    UINT64               WideValue  = 7;
    RETURN_STATUS        AsciiStatus;
    RETURN_STATUS        WideStatus;

    if (C.Hex) {
      AsciiStatus = AsciiStrHexToUint64S (Ascii.data (), &AsciiEnd, &AsciiValue);
      WideStatus  = StrHexToUintnS (Wide.data (), &WideEnd, &WideValue);
      // The bare forms must agree with Value in the overflow rows as well, where they return
      // MAX_UINT64.
      EXPECT_EQ (AsciiStrHexToUintn (Ascii.data ()), C.Value);
      EXPECT_EQ (StrHexToUint64 (Wide.data ()), C.Value);
    } else {
      AsciiStatus = AsciiStrDecimalToUintnS (Ascii.data (), &AsciiEnd, &AsciiValue);
      WideStatus  = StrDecimalToUint64S (Wide.data (), &WideEnd, &WideValue);
      EXPECT_EQ (AsciiStrDecimalToUint64 (Ascii.data ()), C.Value);
      EXPECT_EQ (StrDecimalToUintn (Wide.data ()), C.Value);
    }

    EXPECT_EQ (AsciiStatus, C.Status);
    EXPECT_EQ (WideStatus, C.Status);
    EXPECT_EQ (AsciiValue, C.Value);
    EXPECT_EQ (WideValue, C.Value);
    // Pointer differences count characters, so one End serves both widths.
    EXPECT_EQ ((UINTN)(AsciiEnd - Ascii.data ()), C.End);
    EXPECT_EQ ((UINTN)(WideEnd - Wide.data ()), C.End);
  }

  UINTN  Value;
  // EndPointer may be NULL; String and Data may not. The bare form has no status and turns a NULL
  // String into 0.
  EXPECT_EQ (StrDecimalToUintnS (NULL, NULL, &Value), RETURN_INVALID_PARAMETER);
  EXPECT_EQ (AsciiStrHexToUintnS ("1", NULL, NULL), RETURN_INVALID_PARAMETER);
  EXPECT_EQ (StrHexToUintn (NULL), 0u);
}

TEST (BaseLibString, CompareSearchAndCase)
{
  EXPECT_EQ (StrCmp (u"abc", u"abc"), 0);
  EXPECT_LT (StrCmp (u"ab", u"abc"), 0);
  // U+00E9 is 233 and 'e' is 101: order follows the code unit, not the alphabet.
  EXPECT_GT (StrCmp (u"\u00E9", u"e"), 0);
  EXPECT_EQ (StrnCmp (u"abcX", u"abcY", 3), 0);
  EXPECT_NE (StrnCmp (u"abcX", u"abcY", 4), 0);
  EXPECT_EQ (StrnCmp (u"a", u"b", 0), 0);
  // The result is the difference of the units, 98 - 97, and not merely a sign.
  EXPECT_EQ (AsciiStrCmp ("b", "a"), 1);
  EXPECT_GT (AsciiStrCmp ("\xE9", "e"), 0);      // bytes compare unsigned
  EXPECT_EQ (AsciiStrnCmp ("abc", "abd", 2), 0);
  EXPECT_EQ (AsciiStriCmp ("HeLLo", "hello"), 0);
  // Equal up to 'C' against 'D' once the case is raised, so the first string is lower.
  EXPECT_LT (AsciiStriCmp ("abc", "ABD"), 0);
  // The longer string wins: 'D' is compared with the terminator.
  EXPECT_GT (AsciiStriCmp ("abcd", "ABC"), 0);

  const CHAR8  *Text = "one two two";
  // "two" occurs at 4 and at 8; the first one counts.
  EXPECT_EQ (AsciiStrStr (Text, "two"), Text + 4);
  EXPECT_EQ (AsciiStrStr (Text, ""), Text);
  EXPECT_EQ (AsciiStrStr (Text, "three"), nullptr);
  // The text ends while the search string still has a character left, which is no match.
  EXPECT_EQ (AsciiStrStr ("ab", "abc"), nullptr);
  const CHAR16  *Wide = u"aab";
  // The attempt at 0 matches one 'a' and then fails; the search must resume at 1, not after the
  // characters already compared.
  EXPECT_EQ (StrStr (Wide, u"ab"), Wide + 1);

  EXPECT_EQ (CharToUpper (u'q'), u'Q');
  EXPECT_EQ (CharToUpper (u'\u00E9'), u'\u00E9');
  EXPECT_EQ (AsciiCharToUpper ('z'), 'Z');
  // '{' directly follows 'z' in ASCII, so this checks the upper bound of the range.
  EXPECT_EQ (AsciiCharToUpper ('{'), '{');
}

} // namespace
