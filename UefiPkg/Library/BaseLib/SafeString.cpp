/** @file
  Bounded copy, concatenation and conversion of CHAR16 and CHAR8 strings.
  Every check runs before the first write, so a failing call leaves the
  destination untouched.
**/
#include <Base.h>
#include <Library/BaseLib.h>
#include "BaseLibInternals.h"

using namespace BaseLibInternal;

namespace {

//
// One code unit of the source as a code unit of the destination: CHAR8 is
// widened without sign, CHAR16 narrowed keeps its low byte.
//
template <typename TO, typename FROM>
inline TO
ConvertUnit (
  IN FROM  Char
  )
{
  if constexpr (sizeof (TO) == sizeof (FROM)) {
    return Char;
  } else if constexpr (sizeof (TO) == 1) {
    return (TO)(UINT8)(Char & 0xFF);
  } else {
    return (TO)(UINT8)Char;
  }
}

//
// Copies Source (at most Length characters when Bounded) with its
// terminator into Destination of DestMax characters, converting the
// character width if needed. The copy, the N copy and the four conversions
// are this one routine.
//
template <typename FROM, typename TO>
RETURN_STATUS
CopyString (
  IN  CONST FROM  *Source,
  IN  UINTN       Length,
  IN  BOOLEAN     Bounded,
  OUT TO          *Destination,
  IN  UINTN       DestMax,
  OUT UINTN       *DestinationLength
  )
{
  UINTN  SourceLen;
  UINTN  Index;

  if ((Destination == NULL) || (Source == NULL)) {
    return RETURN_INVALID_PARAMETER;
  }

  if ((DestMax > MaxChars<FROM>()) || (DestMax > MaxChars<TO>())) {
    return RETURN_INVALID_PARAMETER;
  }

  if (Bounded && (Length > MaxChars<FROM>())) {
    return RETURN_INVALID_PARAMETER;
  }

  if (DestMax == 0) {
    return RETURN_INVALID_PARAMETER;
  }

  //
  // The result must fit with its terminator. When Length is below DestMax,
  // at most Length characters are copied and they always fit.
  //
  if (!Bounded || (Length >= DestMax)) {
    SourceLen = BoundedLength (Source, DestMax);
    if (SourceLen >= DestMax) {
      return RETURN_BUFFER_TOO_SMALL;
    }
  } else {
    SourceLen = BoundedLength (Source, Length);
  }

  if (RangesOverlap (Destination, DestMax * sizeof (TO), Source, (SourceLen + 1) * sizeof (FROM))) {
    return RETURN_ACCESS_DENIED;
  }

  for (Index = 0; Index < SourceLen; Index++) {
    Destination[Index] = ConvertUnit<TO>(Source[Index]);
  }

  Destination[SourceLen] = 0;
  if (DestinationLength != NULL) {
    *DestinationLength = SourceLen;
  }

  return RETURN_SUCCESS;
}

//
// Appends Source (at most Length characters when Bounded) to the string in
// Destination of DestMax characters.
//
template <typename CHAR>
RETURN_STATUS
CatString (
  IN OUT CHAR        *Destination,
  IN     UINTN       DestMax,
  IN     CONST CHAR  *Source,
  IN     UINTN       Length,
  IN     BOOLEAN     Bounded
  )
{
  UINTN  DestLen;
  UINTN  CopyLen;
  UINTN  SourceLen;
  UINTN  Index;

  if ((Destination == NULL) || (Source == NULL)) {
    return RETURN_INVALID_PARAMETER;
  }

  if ((DestMax > MaxChars<CHAR>()) || (Bounded && (Length > MaxChars<CHAR>()))) {
    return RETURN_INVALID_PARAMETER;
  }

  if (DestMax == 0) {
    return RETURN_INVALID_PARAMETER;
  }

  //
  // CopyLen: room left after the existing string, terminator included.
  // None at all means Destination was not terminated within DestMax.
  //
  DestLen = BoundedLength (Destination, DestMax);
  CopyLen = DestMax - DestLen;
  if (CopyLen == 0) {
    return RETURN_BAD_BUFFER_SIZE;
  }

  if (!Bounded || (Length >= CopyLen)) {
    SourceLen = BoundedLength (Source, CopyLen);
    if (SourceLen >= CopyLen) {
      return RETURN_BUFFER_TOO_SMALL;
    }
  } else {
    SourceLen = BoundedLength (Source, Length);
  }

  if (RangesOverlap (Destination, DestMax * sizeof (CHAR), Source, (SourceLen + 1) * sizeof (CHAR))) {
    return RETURN_ACCESS_DENIED;
  }

  for (Index = 0; Index < SourceLen; Index++) {
    Destination[DestLen + Index] = Source[Index];
  }

  Destination[DestLen + SourceLen] = 0;
  return RETURN_SUCCESS;
}

} // namespace

RETURN_STATUS
EFIAPI
StrCpyS (
  OUT CHAR16        *Destination,
  IN  UINTN         DestMax,
  IN  CONST CHAR16  *Source
  )
{
  return CopyString (Source, 0, FALSE, Destination, DestMax, NULL);
}

RETURN_STATUS
EFIAPI
StrnCpyS (
  OUT CHAR16        *Destination,
  IN  UINTN         DestMax,
  IN  CONST CHAR16  *Source,
  IN  UINTN         Length
  )
{
  return CopyString (Source, Length, TRUE, Destination, DestMax, NULL);
}

RETURN_STATUS
EFIAPI
StrCatS (
  IN OUT CHAR16        *Destination,
  IN     UINTN         DestMax,
  IN     CONST CHAR16  *Source
  )
{
  return CatString (Destination, DestMax, Source, 0, FALSE);
}

RETURN_STATUS
EFIAPI
StrnCatS (
  IN OUT CHAR16        *Destination,
  IN     UINTN         DestMax,
  IN     CONST CHAR16  *Source,
  IN     UINTN         Length
  )
{
  return CatString (Destination, DestMax, Source, Length, TRUE);
}

RETURN_STATUS
EFIAPI
AsciiStrCpyS (
  OUT CHAR8        *Destination,
  IN  UINTN        DestMax,
  IN  CONST CHAR8  *Source
  )
{
  return CopyString (Source, 0, FALSE, Destination, DestMax, NULL);
}

RETURN_STATUS
EFIAPI
AsciiStrnCpyS (
  OUT CHAR8        *Destination,
  IN  UINTN        DestMax,
  IN  CONST CHAR8  *Source,
  IN  UINTN        Length
  )
{
  return CopyString (Source, Length, TRUE, Destination, DestMax, NULL);
}

RETURN_STATUS
EFIAPI
AsciiStrCatS (
  IN OUT CHAR8        *Destination,
  IN     UINTN        DestMax,
  IN     CONST CHAR8  *Source
  )
{
  return CatString (Destination, DestMax, Source, 0, FALSE);
}

RETURN_STATUS
EFIAPI
AsciiStrnCatS (
  IN OUT CHAR8        *Destination,
  IN     UINTN        DestMax,
  IN     CONST CHAR8  *Source,
  IN     UINTN        Length
  )
{
  return CatString (Destination, DestMax, Source, Length, TRUE);
}

RETURN_STATUS
EFIAPI
UnicodeStrToAsciiStrS (
  IN  CONST CHAR16  *Source,
  OUT CHAR8         *Destination,
  IN  UINTN         DestMax
  )
{
  return CopyString (Source, 0, FALSE, Destination, DestMax, NULL);
}

RETURN_STATUS
EFIAPI
UnicodeStrnToAsciiStrS (
  IN  CONST CHAR16  *Source,
  IN  UINTN         Length,
  OUT CHAR8         *Destination,
  IN  UINTN         DestMax,
  OUT UINTN         *DestinationLength
  )
{
  if (DestinationLength == NULL) {
    return RETURN_INVALID_PARAMETER;
  }

  return CopyString (Source, Length, TRUE, Destination, DestMax, DestinationLength);
}

RETURN_STATUS
EFIAPI
AsciiStrToUnicodeStrS (
  IN  CONST CHAR8  *Source,
  OUT CHAR16       *Destination,
  IN  UINTN        DestMax
  )
{
  return CopyString (Source, 0, FALSE, Destination, DestMax, NULL);
}

RETURN_STATUS
EFIAPI
AsciiStrnToUnicodeStrS (
  IN  CONST CHAR8  *Source,
  IN  UINTN        Length,
  OUT CHAR16       *Destination,
  IN  UINTN        DestMax,
  OUT UINTN        *DestinationLength
  )
{
  if (DestinationLength == NULL) {
    return RETURN_INVALID_PARAMETER;
  }

  return CopyString (Source, Length, TRUE, Destination, DestMax, DestinationLength);
}
