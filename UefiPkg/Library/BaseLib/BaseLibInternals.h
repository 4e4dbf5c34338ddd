/** @file
  Shared templates of BaseLib: one body for the CHAR16 and CHAR8 forms of
  each string function.
**/
#ifndef BASE_LIB_INTERNALS_H_
#define BASE_LIB_INTERNALS_H_

#include <Base.h>
#include <Library/BaseLib.h>

namespace BaseLibInternal {

//
// The limit that the safe-string functions apply to a string of CHAR.
//
template <typename CHAR>
constexpr UINTN
MaxChars (
  VOID
  )
{
  return (sizeof (CHAR) == 1) ? (UINTN)ASCII_RSIZE_MAX : (UINTN)RSIZE_MAX;
}

//
// Length of String, looking at no more than MaxSize characters.
//
template <typename CHAR>
UINTN
BoundedLength (
  IN CONST CHAR  *String,
  IN UINTN       MaxSize
  )
{
  UINTN  Length;

  if ((String == NULL) || (MaxSize == 0)) {
    return 0;
  }

  for (Length = 0; Length < MaxSize && String[Length] != 0; Length++) {
  }

  return Length;
}

//
// TRUE when the byte ranges [Base1, Base1 + Size1) and [Base2, Base2 + Size2)
// share a byte.
//
inline BOOLEAN
RangesOverlap (
  IN CONST VOID  *Base1,
  IN UINTN       Size1,
  IN CONST VOID  *Base2,
  IN UINTN       Size2
  )
{
  UINTN  Start1;
  UINTN  Start2;

  Start1 = (UINTN)Base1;
  Start2 = (UINTN)Base2;
  return (BOOLEAN)((Start1 < Start2 + Size2) && (Start2 < Start1 + Size1));
}

} // namespace BaseLibInternal

#endif
