/** @file
  Formatted output to the console.
**/
#include <Uefi.h>
#include <Library/UefiLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Both functions format into a stack buffer of this many CHAR16, terminator included, and send it
// to the console, so longer output is cut at 319 characters.
#define MAX_PRINT_CHARACTERS  320

UINTN
EFIAPI
Print (
  IN CONST CHAR16  *Format,
  ...
  )
{
  VA_LIST  Marker;
  CHAR16   Buffer[MAX_PRINT_CHARACTERS];
  UINTN    Length;

  VA_START (Marker, Format);
  // The size is passed in bytes, as PrintLib expects, not in characters.
  Length = UnicodeVSPrint (Buffer, sizeof (Buffer), Format, Marker);
  VA_END (Marker);

  if ((gST != NULL) && (gST->ConOut != NULL)) {
    gST->ConOut->OutputString (gST->ConOut, Buffer);
  }

  // The formatted length is returned even when there was no console to write to.
  return Length;
}

UINTN
EFIAPI
AsciiPrint (
  IN CONST CHAR8  *Format,
  ...
  )
{
  VA_LIST  Marker;
  CHAR16   Buffer[MAX_PRINT_CHARACTERS];
  UINTN    Length;

  VA_START (Marker, Format);
  // Only the format string is ASCII; the result is still CHAR16, which OutputString requires.
  Length = UnicodeVSPrintAsciiFormat (Buffer, sizeof (Buffer), Format, Marker);
  VA_END (Marker);

  if ((gST != NULL) && (gST->ConOut != NULL)) {
    gST->ConOut->OutputString (gST->ConOut, Buffer);
  }

  return Length;
}
