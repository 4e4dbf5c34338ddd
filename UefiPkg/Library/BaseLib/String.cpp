/** @file
  String length, comparison, search, case and number parsing for CHAR16 and
  CHAR8 strings.
**/
#include <Base.h>
#include <Library/BaseLib.h>
#include "BaseLibInternals.h"

using namespace BaseLibInternal;

namespace {

//
// Characters compared as unsigned code units, so that CHAR8 above 0x7F
// orders after ASCII as it does for CHAR16.
//
inline INTN
Unit (
  IN CHAR8  Char
  )
{
  return (UINT8)Char;
}

inline INTN
Unit (
  IN CHAR16  Char
  )
{
  return Char;
}

// Counts code units up to the terminator with no upper limit, so String must be terminated. NULL
// counts as an empty string.
template <typename CHAR>
UINTN
Length (
  IN CONST CHAR  *String
  )
{
  UINTN  Count;

  if (String == NULL) {
    return 0;
  }

  for (Count = 0; String[Count] != 0; Count++) {
  }

  return Count;
}

// Walks both strings while the units agree and returns the difference of the pair it stops on. The
// loop ends with Length at 1 or more, so the pair being subtracted is still within the limit:
// "abcX" against "abcY" with Length 3 steps twice, compares 'c' with 'c' and gives 0. Both
// pointers must be valid when Length is not 0.
template <typename CHAR>
INTN
Compare (
  IN CONST CHAR  *First,
  IN CONST CHAR  *Second,
  IN UINTN       Length
  )
{
  // The subtraction at the end reads one pair whatever Length is, so a Length of 0 has to leave
  // here.
  if (Length == 0) {
    return 0;
  }

  // Testing First alone for the terminator is enough: if Second ends earlier, the units differ and
  // the loop stops there too.
  while ((*First != 0) && (*First == *Second) && (Length > 1)) {
    First++;
    Second++;
    Length--;
  }

  // Both units are widened to INTN before the subtraction, so the sign survives: CHAR8 'e' against
  // 0xE9 gives 101 - 233 = -132.
  return Unit (*First) - Unit (*Second);
}

// Tries SearchString at each position of String in turn and returns the first match, or NULL. An
// empty SearchString matches at the start, even in an empty String.
template <typename CHAR>
CHAR *
Find (
  IN CONST CHAR  *String,
  IN CONST CHAR  *SearchString
  )
{
  UINTN  Index;

  if ((String == NULL) || (SearchString == NULL)) {
    return NULL;
  }

  for ( ; ; String++) {
    // Cannot run past the end of String: its terminator differs from any search unit that is not
    // 0, which stops the loop.
    for (Index = 0; SearchString[Index] != 0 && String[Index] == SearchString[Index]; Index++) {
    }

    if (SearchString[Index] == 0) {
      return const_cast<CHAR *>(String);
    }

    // Tested only after the match attempt, so that an empty SearchString is still found at the
    // terminator.
    if (*String == 0) {
      return NULL;
    }
  }
}

// Value of one digit, or MAX_UINT32 for a character that is not a digit in the chosen base.
// Callers must test for MAX_UINT32 before calculating with the result.
template <typename CHAR>
UINT32
DigitValue (
  IN CHAR     Char,
  IN BOOLEAN  Hex
  )
{
  if ((Char >= '0') && (Char <= '9')) {
    return (UINT32)(Char - '0');
  }

  if (Hex && (Char >= 'a') && (Char <= 'f')) {
    return (UINT32)(Char - 'a' + 10);
  }

  if (Hex && (Char >= 'A') && (Char <= 'F')) {
    return (UINT32)(Char - 'A' + 10);
  }

  return MAX_UINT32;
}

// Skips blanks, then zeros, then an optional hex prefix, and accumulates digits until the first
// character that is not one. Text without a number is not an error: it gives RETURN_SUCCESS with 0
// in Data. On overflow Data is MAX_UINT64 and the status RETURN_UNSUPPORTED. When String or Data
// is rejected, neither output is written.
template <typename CHAR>
RETURN_STATUS
ParseNumber (
  IN  CONST CHAR  *String,
  OUT CHAR        **EndPointer,
  OUT UINT64      *Data,
  IN  BOOLEAN     Hex
  )
{
  BOOLEAN  SkippedZero;
  UINT64   Base;
  UINT32   Digit;

  if ((String == NULL) || (Data == NULL)) {
    return RETURN_INVALID_PARAMETER;
  }

  // The limit is one above the maximum, so that a string of exactly the maximum length passes and
  // a longer one is told apart from it.
  if (BoundedLength (String, MaxChars<CHAR>() + 1) > MaxChars<CHAR>()) {
    return RETURN_INVALID_PARAMETER;
  }

  // Set before anything is skipped, because the early return for a bare 'x' reports the start of
  // the string, blanks included.
  if (EndPointer != NULL) {
    *EndPointer = const_cast<CHAR *>(String);
  }

  while ((*String == ' ') || (*String == '\t')) {
    String++;
  }

  SkippedZero = FALSE;
  // Leading zeros add nothing to the value; they are consumed here to learn whether an 'x' may
  // follow. Any number of them will do, so "00XfF" is read as 0xFF.
  while (*String == '0') {
    SkippedZero = TRUE;
    String++;
  }

  *Data = 0;
  if (Hex && ((*String == 'x') || (*String == 'X'))) {
    //
    // An 'x' counts as a prefix only after a '0'; otherwise there is no number.
    //
    if (!SkippedZero) {
      return RETURN_SUCCESS;
    }

    // The prefix stays consumed even if no digit follows: "0x" gives 0 with the end after the 'x'.
    String++;
  }

  Base = Hex ? 16 : 10;
  for ( ; ; String++) {
    Digit = DigitValue (*String, Hex);
    if (Digit == MAX_UINT32) {
      break;
    }

    // Checks before multiplying, since the product could wrap. In decimal with 1844674407370955161
    // so far, a digit 5 gives a bound of 1844674407370955161 and fits, while a digit 6 lowers the
    // bound to 1844674407370955160 and overflows.
    if (*Data > (MAX_UINT64 - Digit) / Base) {
      *Data = MAX_UINT64;
      // On overflow the end is the digit that did not fit, not the end of the digits.
      if (EndPointer != NULL) {
        *EndPointer = const_cast<CHAR *>(String);
      }

      return RETURN_UNSUPPORTED;
    }

    *Data = *Data * Base + Digit;
  }

  if (EndPointer != NULL) {
    *EndPointer = const_cast<CHAR *>(String);
  }

  return RETURN_SUCCESS;
}

// Serves the forms that return a bare value. The status is dropped, so their callers cannot tell a
// parsed 0 from a missing number, or a parsed MAX_UINT64 from an overflow.
template <typename CHAR>
UINT64
ParseNumberOrZero (
  IN CONST CHAR  *String,
  IN BOOLEAN     Hex
  )
{
  UINT64  Value;

  //
  // Invalid arguments leave Value at 0; an overflow sets it to MAX_UINT64.
  //
  Value = 0;
  ParseNumber<CHAR>(String, NULL, &Value, Hex);
  return Value;
}

} // namespace

//
// CHAR16
//

UINTN
EFIAPI
StrLen (
  IN CONST CHAR16  *String
  )
{
  return Length (String);
}

// Size in bytes with the terminator: u"ab" gives (2 + 1) * 2 = 6. NULL gives 0, an empty string 2.
UINTN
EFIAPI
StrSize (
  IN CONST CHAR16  *String
  )
{
  return (String == NULL) ? 0 : (Length (String) + 1) * sizeof (CHAR16);
}

INTN
EFIAPI
StrCmp (
  IN CONST CHAR16  *FirstString,
  IN CONST CHAR16  *SecondString
  )
{
  // MAX_UINTN serves as no limit; the comparison ends at a difference or a terminator.
  return Compare (FirstString, SecondString, MAX_UINTN);
}

INTN
EFIAPI
StrnCmp (
  IN CONST CHAR16  *FirstString,
  IN CONST CHAR16  *SecondString,
  IN UINTN         Length
  )
{
  return Compare (FirstString, SecondString, Length);
}

UINTN
EFIAPI
StrnLenS (
  IN CONST CHAR16  *String,
  IN UINTN         MaxSize
  )
{
  return BoundedLength (String, MaxSize);
}

UINTN
EFIAPI
StrnSizeS (
  IN CONST CHAR16  *String,
  IN UINTN         MaxSize
  )
{
  if ((String == NULL) || (MaxSize == 0)) {
    return 0;
  }

  // The terminator is counted even if none was found within MaxSize, so the result can exceed
  // MaxSize characters: three unterminated characters with MaxSize 3 give 8 bytes.
  return (BoundedLength (String, MaxSize) + 1) * sizeof (CHAR16);
}

CHAR16 *
EFIAPI
StrStr (
  IN CONST CHAR16  *String,
  IN CONST CHAR16  *SearchString
  )
{
  return Find (String, SearchString);
}

// Changes only a to z; accented and other letters come back as they are.
CHAR16
EFIAPI
CharToUpper (
  IN CHAR16  Char
  )
{
  return ((Char >= u'a') && (Char <= u'z')) ? (CHAR16)(Char - (u'a' - u'A')) : Char;
}

RETURN_STATUS
EFIAPI
StrDecimalToUintnS (
  IN  CONST CHAR16  *String,
  OUT CHAR16        **EndPointer OPTIONAL,
  OUT UINTN         *Data
  )
{
  // Data is handed on as a UINT64 pointer without a cast, so this compiles only where UINTN and
  // UINT64 are the same type. The other UintnS forms depend on this too.
  return ParseNumber (String, EndPointer, Data, FALSE);
}

RETURN_STATUS
EFIAPI
StrDecimalToUint64S (
  IN  CONST CHAR16  *String,
  OUT CHAR16        **EndPointer OPTIONAL,
  OUT UINT64        *Data
  )
{
  return ParseNumber (String, EndPointer, Data, FALSE);
}

RETURN_STATUS
EFIAPI
StrHexToUintnS (
  IN  CONST CHAR16  *String,
  OUT CHAR16        **EndPointer OPTIONAL,
  OUT UINTN         *Data
  )
{
  return ParseNumber (String, EndPointer, Data, TRUE);
}

RETURN_STATUS
EFIAPI
StrHexToUint64S (
  IN  CONST CHAR16  *String,
  OUT CHAR16        **EndPointer OPTIONAL,
  OUT UINT64        *Data
  )
{
  return ParseNumber (String, EndPointer, Data, TRUE);
}

UINTN
EFIAPI
StrDecimalToUintn (
  IN CONST CHAR16  *String
  )
{
  return ParseNumberOrZero (String, FALSE);
}

UINT64
EFIAPI
StrDecimalToUint64 (
  IN CONST CHAR16  *String
  )
{
  return ParseNumberOrZero (String, FALSE);
}

UINTN
EFIAPI
StrHexToUintn (
  IN CONST CHAR16  *String
  )
{
  return ParseNumberOrZero (String, TRUE);
}

UINT64
EFIAPI
StrHexToUint64 (
  IN CONST CHAR16  *String
  )
{
  return ParseNumberOrZero (String, TRUE);
}

//
// CHAR8
//

UINTN
EFIAPI
AsciiStrLen (
  IN CONST CHAR8  *String
  )
{
  return Length (String);
}

UINTN
EFIAPI
AsciiStrSize (
  IN CONST CHAR8  *String
  )
{
  return (String == NULL) ? 0 : Length (String) + 1;
}

INTN
EFIAPI
AsciiStrCmp (
  IN CONST CHAR8  *FirstString,
  IN CONST CHAR8  *SecondString
  )
{
  return Compare (FirstString, SecondString, MAX_UINTN);
}

INTN
EFIAPI
AsciiStrnCmp (
  IN CONST CHAR8  *FirstString,
  IN CONST CHAR8  *SecondString,
  IN UINTN        Length
  )
{
  return Compare (FirstString, SecondString, Length);
}

// Compares after raising both sides to upper case, so the result is the difference of the
// upper-case units: "abcd" against "ABC" ends on 'D' - 0 = 68. Both strings must be valid and
// terminated.
INTN
EFIAPI
AsciiStriCmp (
  IN CONST CHAR8  *FirstString,
  IN CONST CHAR8  *SecondString
  )
{
  CHAR8  First;
  CHAR8  Second;

  for ( ; ; FirstString++, SecondString++) {
    First  = AsciiCharToUpper (*FirstString);
    Second = AsciiCharToUpper (*SecondString);
    if ((First == 0) || (First != Second)) {
      return Unit (First) - Unit (Second);
    }
  }
}

UINTN
EFIAPI
AsciiStrnLenS (
  IN CONST CHAR8  *String,
  IN UINTN        MaxSize
  )
{
  return BoundedLength (String, MaxSize);
}

UINTN
EFIAPI
AsciiStrnSizeS (
  IN CONST CHAR8  *String,
  IN UINTN        MaxSize
  )
{
  if ((String == NULL) || (MaxSize == 0)) {
    return 0;
  }

  return BoundedLength (String, MaxSize) + 1;
}

CHAR8 *
EFIAPI
AsciiStrStr (
  IN CONST CHAR8  *String,
  IN CONST CHAR8  *SearchString
  )
{
  return Find (String, SearchString);
}

CHAR8
EFIAPI
AsciiCharToUpper (
  IN CHAR8  Chr
  )
{
  return ((Chr >= 'a') && (Chr <= 'z')) ? (CHAR8)(Chr - ('a' - 'A')) : Chr;
}

RETURN_STATUS
EFIAPI
AsciiStrDecimalToUintnS (
  IN  CONST CHAR8  *String,
  OUT CHAR8        **EndPointer OPTIONAL,
  OUT UINTN        *Data
  )
{
  return ParseNumber (String, EndPointer, Data, FALSE);
}

RETURN_STATUS
EFIAPI
AsciiStrDecimalToUint64S (
  IN  CONST CHAR8  *String,
  OUT CHAR8        **EndPointer OPTIONAL,
  OUT UINT64       *Data
  )
{
  return ParseNumber (String, EndPointer, Data, FALSE);
}

RETURN_STATUS
EFIAPI
AsciiStrHexToUintnS (
  IN  CONST CHAR8  *String,
  OUT CHAR8        **EndPointer OPTIONAL,
  OUT UINTN        *Data
  )
{
  return ParseNumber (String, EndPointer, Data, TRUE);
}

RETURN_STATUS
EFIAPI
AsciiStrHexToUint64S (
  IN  CONST CHAR8  *String,
  OUT CHAR8        **EndPointer OPTIONAL,
  OUT UINT64       *Data
  )
{
  return ParseNumber (String, EndPointer, Data, TRUE);
}

UINTN
EFIAPI
AsciiStrDecimalToUintn (
  IN CONST CHAR8  *String
  )
{
  return ParseNumberOrZero (String, FALSE);
}

UINT64
EFIAPI
AsciiStrDecimalToUint64 (
  IN CONST CHAR8  *String
  )
{
  return ParseNumberOrZero (String, FALSE);
}

UINTN
EFIAPI
AsciiStrHexToUintn (
  IN CONST CHAR8  *String
  )
{
  return ParseNumberOrZero (String, TRUE);
}

UINT64
EFIAPI
AsciiStrHexToUint64 (
  IN CONST CHAR8  *String
  )
{
  return ParseNumberOrZero (String, TRUE);
}
