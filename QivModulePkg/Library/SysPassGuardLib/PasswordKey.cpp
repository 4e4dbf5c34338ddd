/** @file
  The characters a password may hold.
**/
#include <Uefi.h>
#include <Library/SysPassGuardLib.h>

BOOLEAN
EFIAPI
IsValidPasswordKey (
  IN CONST EFI_INPUT_KEY  *Key
  )
{
  if ((Key == NULL) || (Key->ScanCode != SCAN_NULL)) {
    return FALSE;
  }

  //
  // Letters, digits, the space and the 32 punctuation characters: every
  // printable ASCII character.
  //
  return (Key->UnicodeChar >= 0x20) && (Key->UnicodeChar <= 0x7E);
}
