/** @file
  PowerTrimConfig's entry: the dispatch work once the I/O bring-up has
  finished, and the ExitBootServices event.
**/
#include <Uefi.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/IoInitFinish.h>

#include "PowerTrimConfig.h"

STATIC VOID  *mIoInitFinishRegistration;

STATIC
BOOLEAN
IoInitFinished (
  VOID
  )
{
  VOID  *Interface;

  return !EFI_ERROR (gBS->LocateProtocol (&gIoInitFinishProtocolGuid, NULL, &Interface));
}

//
// The I/O bring-up installed its finish protocol: the SerDes lanes and the
// PCIe ports are set up now. Runs the dispatch work once.
//
STATIC
VOID
EFIAPI
IoInitFinishNotify (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  if (!IoInitFinished ()) {
    return;
  }

  gBS->CloseEvent (Event);
  PowerTrimDispatchWork ();
}

EFI_STATUS
EFIAPI
PowerTrimConfigEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;
  EFI_EVENT   NotifyEvent;
  EFI_EVENT   ExitEvent;

  //
  // Lanes are powered down only after the I/O bring-up: before it, its
  // SerDes bring-up would power them up again, and no link is up yet.
  //
  if (IoInitFinished ()) {
    PowerTrimDispatchWork ();
  } else {
    Status = gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IoInitFinishNotify, NULL, &NotifyEvent);
    if (!EFI_ERROR (Status)) {
      Status = gBS->RegisterProtocolNotify (&gIoInitFinishProtocolGuid, NotifyEvent, &mIoInitFinishRegistration);
      if (EFI_ERROR (Status)) {
        gBS->CloseEvent (NotifyEvent);
      }
    }
  }

  gBS->CreateEvent (EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, PowerTrimExitBootServices, NULL, &ExitEvent);
  return EFI_SUCCESS;
}
