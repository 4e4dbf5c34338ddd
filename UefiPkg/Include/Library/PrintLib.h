/** @file
  PrintLib: formatted output into CHAR16 and CHAR8 buffers.

  Buffers: BufferSize is in BYTES (a CHAR16 buffer of N characters has size
  2N; an odd size leaves its last byte unused). When at least one character
  fits, the output is cut to fit and always NUL-terminated. The functions
  return the number of characters stored, without the terminator. A NULL
  buffer or a size below one character stores nothing and returns 0; a NULL
  format stores an empty string and returns 0.

  Format: %[flags][width][.precision]type
    flags      '-' left-justify   '0' zero-pad numbers   '+' sign on
               positive %d   ' ' blank before positive %d   ',' thousands
               separators on %d/%u   'l' or 'L' 64-bit number argument
    width      decimal digits or '*' (taken from a UINTN argument)
    precision  '.' then digits or '*': maximum characters of a string,
               minimum digits of a number
    types
      a        CHAR8 string
      s, S     CHAR16 string (in every variant, whatever the format's width)
      c        CHAR16 character, passed as UINTN (an int promoted is fine)
      d        signed decimal      u  unsigned decimal
      x        hex, digits 0-9A-F  X  hex, zero-padded to the width
               (without 'l': a 32-bit int argument; with it: 64-bit)
      p        VOID *, hex like %X of a UINTN (zero padding only with a width)
      g        GUID *, 8-4-4-4-12 upper-case hex
      t        EFI_TIME *, "mm/dd/yyyy  hh:mm"
      r        RETURN_STATUS: its name ("Success", "Not Found", ...); a value
               without a name prints as hex, at least 8 digits (%08lX)
      %        a percent sign
    A NULL string, GUID or time prints "<null string>", "<null guid>",
    "<null time>". An unknown type prints as written ('%' and the
    character) and takes no argument.
  A LF in the format is output as CR LF; CR LF and LF CR in the format are
  output as CR LF. Characters from arguments are not translated.
  A CHAR16 character above 0xFF stored into a CHAR8 buffer keeps its low
  byte.
**/
#ifndef PRINT_LIB_H_
#define PRINT_LIB_H_

#include <Base.h>

//
// Flags of UnicodeValueToStringS / AsciiValueToStringS.
//
#define LEFT_JUSTIFY  0x01
#define COMMA_TYPE    0x08
#define PREFIX_ZERO   0x20
#define RADIX_HEX     0x80

//
// Largest number of characters (sign, digits and separators) a value
// conversion produces, plus one.
//
#define MAXIMUM_VALUE_CHARACTERS  38

//
// CHAR16 output, CHAR16 format.
//
UINTN EFIAPI UnicodeVSPrint (OUT CHAR16 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR16 *FormatString, IN VA_LIST Marker);
UINTN EFIAPI UnicodeBSPrint (OUT CHAR16 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR16 *FormatString, IN BASE_LIST Marker);
UINTN EFIAPI UnicodeSPrint (OUT CHAR16 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR16 *FormatString, ...);

//
// CHAR16 output, CHAR8 format.
//
UINTN EFIAPI UnicodeVSPrintAsciiFormat (OUT CHAR16 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR8 *FormatString, IN VA_LIST Marker);
UINTN EFIAPI UnicodeBSPrintAsciiFormat (OUT CHAR16 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR8 *FormatString, IN BASE_LIST Marker);
UINTN EFIAPI UnicodeSPrintAsciiFormat (OUT CHAR16 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR8 *FormatString, ...);

//
// CHAR8 output, CHAR8 format.
//
UINTN EFIAPI AsciiVSPrint (OUT CHAR8 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR8 *FormatString, IN VA_LIST Marker);
UINTN EFIAPI AsciiBSPrint (OUT CHAR8 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR8 *FormatString, IN BASE_LIST Marker);
UINTN EFIAPI AsciiSPrint (OUT CHAR8 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR8 *FormatString, ...);

//
// CHAR8 output, CHAR16 format.
//
UINTN EFIAPI AsciiVSPrintUnicodeFormat (OUT CHAR8 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR16 *FormatString, IN VA_LIST Marker);
UINTN EFIAPI AsciiBSPrintUnicodeFormat (OUT CHAR8 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR16 *FormatString, IN BASE_LIST Marker);
UINTN EFIAPI AsciiSPrintUnicodeFormat (OUT CHAR8 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR16 *FormatString, ...);

/**
  Writes Value as text into Buffer (BufferSize in bytes).

  Decimal is signed; RADIX_HEX prints the 64-bit pattern in upper-case hex.
  COMMA_TYPE separates thousands (decimal only). PREFIX_ZERO pads with '0'
  to Width characters; it is ignored with LEFT_JUSTIFY, COMMA_TYPE or a
  Width of 0. A result longer than a non-zero Width is cut to its first
  Width characters. No space padding is ever done.

  @retval RETURN_SUCCESS            Buffer holds the text.
  @retval RETURN_BUFFER_TOO_SMALL   The text and its terminator do not fit;
                                    Buffer is untouched.
  @retval RETURN_INVALID_PARAMETER  Buffer is NULL; BufferSize is above the
                                    safe-string limit; Flags has other bits,
                                    or both RADIX_HEX and COMMA_TYPE; Width
                                    is MAXIMUM_VALUE_CHARACTERS or more.
**/
RETURN_STATUS EFIAPI UnicodeValueToStringS (
  IN OUT CHAR16 *Buffer, IN UINTN BufferSize, IN UINTN Flags, IN INT64 Value, IN UINTN Width);
RETURN_STATUS EFIAPI AsciiValueToStringS (
  IN OUT CHAR8 *Buffer, IN UINTN BufferSize, IN UINTN Flags, IN INT64 Value, IN UINTN Width);

/** Number of characters (without the terminator) the format would produce;
    0 for a NULL format. */
UINTN EFIAPI SPrintLength (IN CONST CHAR16 *FormatString, IN VA_LIST Marker);
UINTN EFIAPI SPrintLengthAsciiFormat (IN CONST CHAR8 *FormatString, IN VA_LIST Marker);

#endif
