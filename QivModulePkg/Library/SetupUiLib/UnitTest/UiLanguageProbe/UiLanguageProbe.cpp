/** @file
  A test driver that links the setup dialog library as the setup drivers
  do and reports, on the serial log, the UI language record it sees. Two
  images are built from it, so that a boot can load two drivers that link
  the library.
**/
#include <Uefi.h>
#include <Library/HiiLib.h>
#include <Library/DebugLib.h>

EFI_STATUS
EFIAPI
UiLanguageProbeEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  CHAR8  *Record;

  Record = NULL;
  PlatformLanguageBuffer (TRUE, &Record);
  DEBUG ((DEBUG_ERROR, "UiLanguageProbe: record %p \"%a\"\n", Record, (Record != NULL) ? Record : ""));
  return EFI_SUCCESS;
}
