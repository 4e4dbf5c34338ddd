/** @file
  PowerTrimConfig's entry: the ExitBootServices event.
**/
#include <Uefi.h>
#include <Library/UefiBootServicesTableLib.h>

#include "PowerTrimConfig.h"

EFI_STATUS
EFIAPI
PowerTrimConfigEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_EVENT  ExitEvent;

  gBS->CreateEvent (EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, PowerTrimExitBootServices, NULL, &ExitEvent);
  return EFI_SUCCESS;
}
