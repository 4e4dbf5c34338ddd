/** @file
  The PrintLib functions: each variant picks its output and format widths
  and its argument source, then runs the one formatter.
**/
#include <Base.h>
#include <Library/BaseLib.h>
#include <Library/PrintLib.h>
#include "PrintLibInternal.h"

namespace {

// Adapts the public print functions to one formatter and turns single integers into text. A
// variadic function starts a VA_LIST and hands it to its V variant, which calls PrintVaList; the B
// variants go to PrintBaseList. Both wrap the arguments in a PRINT_ARGUMENTS and let the pointer
// types of buffer and format select the PrintLibFormat overload. The length functions go through
// LengthVaList to PrintLibLength and need no buffer. ValueToString stands apart: it checks its
// parameters, builds the text locally and stores it only when it fits.
template <typename OUT_CHAR, typename FORMAT_CHAR>
UINTN
PrintVaList (
  OUT OUT_CHAR           *Buffer,
  IN  UINTN              BufferSize,
  IN  CONST FORMAT_CHAR  *Format,
  IN  VA_LIST            Marker
  )
{
  VA_LIST  Copy;
  UINTN    Count;

  //
  // Work on a copy: the caller's list stays where it was.
  //
  VA_COPY (Copy, Marker);
  // PRINT_ARGUMENTS keeps a pointer to the list, so Copy must stay alive until formatting ends.
  // The address of Marker would not do: where VA_LIST is an array type, a parameter decays to a
  // pointer and its address has another type.
  PRINT_ARGUMENTS  Args (&Copy);

  Count = PrintLibFormat (Buffer, BufferSize, Format, Args);
  // VA_END has to follow the last read of Copy, which happens inside the formatter, so the result
  // is saved first.
  VA_END (Copy);
  return Count;
}

template <typename OUT_CHAR, typename FORMAT_CHAR>
UINTN
PrintBaseList (
  OUT OUT_CHAR           *Buffer,
  IN  UINTN              BufferSize,
  IN  CONST FORMAT_CHAR  *Format,
  IN  BASE_LIST          Marker
  )
{
  // Args advances its own pointer through the slots, so the caller's Marker does not move and
  // there is nothing to copy or end.
  PRINT_ARGUMENTS  Args (Marker);

  return PrintLibFormat (Buffer, BufferSize, Format, Args);
}

template <typename FORMAT_CHAR>
UINTN
LengthVaList (
  IN CONST FORMAT_CHAR  *Format,
  IN VA_LIST            Marker
  )
{
  VA_LIST  Copy;
  UINTN    Count;

  VA_COPY (Copy, Marker);
  PRINT_ARGUMENTS  Args (&Copy);

  Count = PrintLibLength (Format, Args);
  VA_END (Copy);
  return Count;
}

// A Width other than 0 is an upper limit on the text, and a minimum only with PREFIX_ZERO. No
// spaces are added, so LEFT_JUSTIFY does no more than cancel the zero fill.
template <typename CHAR>
RETURN_STATUS
ValueToString (
  IN OUT CHAR   *Buffer,
  IN     UINTN  BufferSize,
  IN     UINTN  Flags,
  IN     INT64  Value,
  IN     UINTN  Width
  )
{
  constexpr UINTN  MaxChars = (sizeof (CHAR) == 1) ? (UINTN)ASCII_RSIZE_MAX : (UINTN)RSIZE_MAX;
  CHAR8            Digits[MAXIMUM_VALUE_CHARACTERS];
  // Zero fill stops at Width, which is below MAXIMUM_VALUE_CHARACTERS; without fill the text is at
  // most a sign and the digits. Either way it fits here before the cut to Width.
  CHAR8            Text[2 * MAXIMUM_VALUE_CHARACTERS];
  UINTN            DigitLength;
  UINTN            Length;
  UINTN            Index;
  BOOLEAN          Negative;
  UINT64           Magnitude;

  if (Buffer == NULL) {
    return RETURN_INVALID_PARAMETER;
  }

  // BufferSize is in bytes, so the limit of MaxChars characters plus a terminator is scaled by the
  // character size.
  if (BufferSize > (MaxChars + 1) * sizeof (CHAR)) {
    return RETURN_INVALID_PARAMETER;
  }

  if ((Flags & ~(UINTN)(LEFT_JUSTIFY | COMMA_TYPE | PREFIX_ZERO | RADIX_HEX)) != 0) {
    return RETURN_INVALID_PARAMETER;
  }

  if (((Flags & RADIX_HEX) != 0) && ((Flags & COMMA_TYPE) != 0)) {
    return RETURN_INVALID_PARAMETER;
  }

  if (Width >= MAXIMUM_VALUE_CHARACTERS) {
    return RETURN_INVALID_PARAMETER;
  }

  // Zeros in front of a comma-grouped number would break the grouping, so 1234 with COMMA_TYPE,
  // PREFIX_ZERO and Width 8 gives "1,234".
  if (((Flags & (LEFT_JUSTIFY | COMMA_TYPE)) != 0) || (Width == 0)) {
    Flags &= ~(UINTN)PREFIX_ZERO;
  }

  // Hex shows the raw 64-bit pattern without a sign: -1 becomes sixteen F digits.
  if ((Flags & RADIX_HEX) != 0) {
    Negative  = FALSE;
    Magnitude = (UINT64)Value;
  } else {
    Negative  = (BOOLEAN)(Value < 0);
    // The subtraction is done unsigned because the lowest INT64 has no positive counterpart; it
    // yields 2^63, where a signed negation would overflow.
    Magnitude = Negative ? 0 - (UINT64)Value : (UINT64)Value;
  }

  // The returned length includes the commas, so the width and size checks below count them too.
  DigitLength = PrintLibConvertDigits (
                  Digits,
                  Magnitude,
                  ((Flags & RADIX_HEX) != 0) ? 16 : 10,
                  (BOOLEAN)((Flags & COMMA_TYPE) != 0),
                  NULL
                  );

  Length = 0;
  if (Negative) {
    Text[Length++] = '-';
  }

  // The sign is already in Text, so the zeros land between it and the digits: -42 with Width 5 has
  // Length 1 and DigitLength 2, gets two zeros and ends as "-0042".
  if ((Flags & PREFIX_ZERO) != 0) {
    while (Length + DigitLength < Width) {
      Text[Length++] = '0';
    }
  }

  for (Index = 0; Index < DigitLength; Index++) {
    Text[Length++] = Digits[Index];
  }

  // The cut keeps the leading characters, sign included: 123456 with Width 3 gives "123" and still
  // returns success.
  if ((Width != 0) && (Length > Width)) {
    Length = Width;
  }

  // The check counts the terminator and comes before the first store, so a failing call leaves
  // Buffer untouched. 12345 needs 6 bytes as CHAR8 and 12 as CHAR16.
  if ((Length + 1) * sizeof (CHAR) > BufferSize) {
    return RETURN_BUFFER_TOO_SMALL;
  }

  for (Index = 0; Index < Length; Index++) {
    Buffer[Index] = (CHAR)Text[Index];
  }

  Buffer[Length] = 0;
  return RETURN_SUCCESS;
}

} // namespace

//
// CHAR16 output, CHAR16 format.
//

UINTN
EFIAPI
UnicodeVSPrint (
  OUT CHAR16        *StartOfBuffer,
  IN  UINTN         BufferSize,
  IN  CONST CHAR16  *FormatString,
  IN  VA_LIST       Marker
  )
{
  // BufferSize stays in bytes all the way down, although the output characters are two bytes wide.
  return PrintVaList (StartOfBuffer, BufferSize, FormatString, Marker);
}

UINTN
EFIAPI
UnicodeBSPrint (
  OUT CHAR16        *StartOfBuffer,
  IN  UINTN         BufferSize,
  IN  CONST CHAR16  *FormatString,
  IN  BASE_LIST     Marker
  )
{
  return PrintBaseList (StartOfBuffer, BufferSize, FormatString, Marker);
}

UINTN
EFIAPI
UnicodeSPrint (
  OUT CHAR16        *StartOfBuffer,
  IN  UINTN         BufferSize,
  IN  CONST CHAR16  *FormatString,
  ...
  )
{
  VA_LIST  Marker;
  UINTN    Count;

  // The list is started and ended in this function, as the VA macros require; the V variant reads
  // only its own copy.
  VA_START (Marker, FormatString);
  Count = UnicodeVSPrint (StartOfBuffer, BufferSize, FormatString, Marker);
  VA_END (Marker);
  return Count;
}

//
// CHAR16 output, CHAR8 format.
//

UINTN
EFIAPI
UnicodeVSPrintAsciiFormat (
  OUT CHAR16       *StartOfBuffer,
  IN  UINTN        BufferSize,
  IN  CONST CHAR8  *FormatString,
  IN  VA_LIST      Marker
  )
{
  return PrintVaList (StartOfBuffer, BufferSize, FormatString, Marker);
}

UINTN
EFIAPI
UnicodeBSPrintAsciiFormat (
  OUT CHAR16       *StartOfBuffer,
  IN  UINTN        BufferSize,
  IN  CONST CHAR8  *FormatString,
  IN  BASE_LIST    Marker
  )
{
  return PrintBaseList (StartOfBuffer, BufferSize, FormatString, Marker);
}

UINTN
EFIAPI
UnicodeSPrintAsciiFormat (
  OUT CHAR16       *StartOfBuffer,
  IN  UINTN        BufferSize,
  IN  CONST CHAR8  *FormatString,
  ...
  )
{
  VA_LIST  Marker;
  UINTN    Count;

  VA_START (Marker, FormatString);
  Count = UnicodeVSPrintAsciiFormat (StartOfBuffer, BufferSize, FormatString, Marker);
  VA_END (Marker);
  return Count;
}

//
// CHAR8 output, CHAR8 format.
//

UINTN
EFIAPI
AsciiVSPrint (
  OUT CHAR8        *StartOfBuffer,
  IN  UINTN        BufferSize,
  IN  CONST CHAR8  *FormatString,
  IN  VA_LIST      Marker
  )
{
  return PrintVaList (StartOfBuffer, BufferSize, FormatString, Marker);
}

UINTN
EFIAPI
AsciiBSPrint (
  OUT CHAR8        *StartOfBuffer,
  IN  UINTN        BufferSize,
  IN  CONST CHAR8  *FormatString,
  IN  BASE_LIST    Marker
  )
{
  return PrintBaseList (StartOfBuffer, BufferSize, FormatString, Marker);
}

UINTN
EFIAPI
AsciiSPrint (
  OUT CHAR8        *StartOfBuffer,
  IN  UINTN        BufferSize,
  IN  CONST CHAR8  *FormatString,
  ...
  )
{
  VA_LIST  Marker;
  UINTN    Count;

  VA_START (Marker, FormatString);
  Count = AsciiVSPrint (StartOfBuffer, BufferSize, FormatString, Marker);
  VA_END (Marker);
  return Count;
}

//
// CHAR8 output, CHAR16 format.
//

UINTN
EFIAPI
AsciiVSPrintUnicodeFormat (
  OUT CHAR8         *StartOfBuffer,
  IN  UINTN         BufferSize,
  IN  CONST CHAR16  *FormatString,
  IN  VA_LIST       Marker
  )
{
  return PrintVaList (StartOfBuffer, BufferSize, FormatString, Marker);
}

UINTN
EFIAPI
AsciiBSPrintUnicodeFormat (
  OUT CHAR8         *StartOfBuffer,
  IN  UINTN         BufferSize,
  IN  CONST CHAR16  *FormatString,
  IN  BASE_LIST     Marker
  )
{
  return PrintBaseList (StartOfBuffer, BufferSize, FormatString, Marker);
}

UINTN
EFIAPI
AsciiSPrintUnicodeFormat (
  OUT CHAR8         *StartOfBuffer,
  IN  UINTN         BufferSize,
  IN  CONST CHAR16  *FormatString,
  ...
  )
{
  VA_LIST  Marker;
  UINTN    Count;

  VA_START (Marker, FormatString);
  Count = AsciiVSPrintUnicodeFormat (StartOfBuffer, BufferSize, FormatString, Marker);
  VA_END (Marker);
  return Count;
}

//
// Values and lengths.
//

RETURN_STATUS
EFIAPI
UnicodeValueToStringS (
  IN OUT CHAR16  *Buffer,
  IN     UINTN   BufferSize,
  IN     UINTN   Flags,
  IN     INT64   Value,
  IN     UINTN   Width
  )
{
  return ValueToString (Buffer, BufferSize, Flags, Value, Width);
}

RETURN_STATUS
EFIAPI
AsciiValueToStringS (
  IN OUT CHAR8  *Buffer,
  IN     UINTN  BufferSize,
  IN     UINTN  Flags,
  IN     INT64  Value,
  IN     UINTN  Width
  )
{
  return ValueToString (Buffer, BufferSize, Flags, Value, Width);
}

UINTN
EFIAPI
SPrintLength (
  IN CONST CHAR16  *FormatString,
  IN VA_LIST       Marker
  )
{
  // The result leaves out the terminator, so a caller sizing a buffer from it must add one
  // character and scale by the character size.
  return LengthVaList (FormatString, Marker);
}

UINTN
EFIAPI
SPrintLengthAsciiFormat (
  IN CONST CHAR8  *FormatString,
  IN VA_LIST      Marker
  )
{
  return LengthVaList (FormatString, Marker);
}
