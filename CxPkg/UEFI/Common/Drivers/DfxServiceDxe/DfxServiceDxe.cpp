/** @file
  The boot beeper: one long and eight short beeps at dispatch, unless the
  platform setting PcdSkipDfxBeep says to stay quiet.
**/
#include <Uefi.h>
#include <Library/BoardMiscLib.h>
#include <Library/PcdLib.h>

#define DFX_BOOT_PATTERN  3

EFI_STATUS
EFIAPI
DfxServiceDxeEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  if (!PcdGetBool (PcdSkipDfxBeep)) {
    Beep (DFX_BOOT_PATTERN, 1);
  }

  return EFI_SUCCESS;
}
