/** @file
  Internal interface of BasePrintLib: the argument source and the
  formatter entry points.
**/
#ifndef PRINT_LIB_INTERNAL_H_
#define PRINT_LIB_INTERNAL_H_

#include <Base.h>

//
// The arguments of one print call: a VA_LIST, or a BASE_LIST whose every
// argument sits in its own UINTN-sized slot (larger types in as many slots
// as they need).
//
class PRINT_ARGUMENTS {
public:
  explicit PRINT_ARGUMENTS (
    va_list  *VaList
    ) : mVaList (VaList), mBaseList (NULL)
  {
  }

  explicit PRINT_ARGUMENTS (
    BASE_LIST  BaseList
    ) : mVaList (NULL), mBaseList ((CONST UINT8 *)BaseList)
  {
  }

  template <typename T>
  T
  Next (
    VOID
    )
  {
    T  Value;

    if (mBaseList == NULL) {
      return va_arg (*mVaList, T);
    }

    __builtin_memcpy (&Value, mBaseList, sizeof (T));
    mBaseList += (sizeof (T) + sizeof (UINTN) - 1) / sizeof (UINTN) * sizeof (UINTN);
    return Value;
  }

private:
  va_list      *mVaList;
  CONST UINT8  *mBaseList;
};

//
// Writes Value in Radix (10 or 16, upper-case digits) to Digits, with a ','
// between groups of three when Comma; returns the characters written
// (NUL-terminated) and, in DigitCount, the digits among them. Digits needs
// room for MAXIMUM_VALUE_CHARACTERS.
//
UINTN
PrintLibConvertDigits (
  OUT CHAR8    *Digits,
  IN  UINT64   Value,
  IN  UINT32   Radix,
  IN  BOOLEAN  Comma,
  OUT UINTN    *DigitCount OPTIONAL
  );

//
// Formats into Buffer (BufferSize in bytes); returns the characters stored.
//
UINTN PrintLibFormat (OUT CHAR16 *Buffer, IN UINTN BufferSize, IN CONST CHAR16 *Format, IN OUT PRINT_ARGUMENTS &Args);
UINTN PrintLibFormat (OUT CHAR16 *Buffer, IN UINTN BufferSize, IN CONST CHAR8 *Format, IN OUT PRINT_ARGUMENTS &Args);
UINTN PrintLibFormat (OUT CHAR8 *Buffer, IN UINTN BufferSize, IN CONST CHAR8 *Format, IN OUT PRINT_ARGUMENTS &Args);
UINTN PrintLibFormat (OUT CHAR8 *Buffer, IN UINTN BufferSize, IN CONST CHAR16 *Format, IN OUT PRINT_ARGUMENTS &Args);

//
// Characters the format produces, without a buffer.
//
UINTN PrintLibLength (IN CONST CHAR16 *Format, IN OUT PRINT_ARGUMENTS &Args);
UINTN PrintLibLength (IN CONST CHAR8 *Format, IN OUT PRINT_ARGUMENTS &Args);

#endif
