/** @file
  Tracks ExitBootServices and the switch to virtual addresses for a runtime
  driver, and converts its pointers.
**/
#include <Uefi.h>
#include <Library/UefiRuntimeLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

STATIC EFI_EVENT  mEfiVirtualNotifyEvent;
STATIC EFI_EVENT  mEfiExitBootServicesEvent;
STATIC BOOLEAN    mEfiGoneVirtual = FALSE;
STATIC BOOLEAN    mEfiAtRuntime   = FALSE;
//
// The runtime services table as it was handed over. It is used only for
// ConvertPointer, which is called only while SetVirtualAddressMap runs, in
// physical mode: so it is never converted (a converted copy would not be
// mapped yet when the notifies of other drivers, which may run after this
// library's, convert their pointers).
//
STATIC EFI_RUNTIME_SERVICES  *mInternalRT;

STATIC
VOID
EFIAPI
RuntimeLibExitBootServicesEvent (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  mEfiAtRuntime = TRUE;
}

STATIC
VOID
EFIAPI
RuntimeLibVirtualNotifyEvent (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  mEfiGoneVirtual = TRUE;
}

EFI_STATUS
EFIAPI
RuntimeDriverLibConstruct (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;

  mInternalRT = SystemTable->RuntimeServices;
  Status      = SystemTable->BootServices->CreateEventEx (
                                             EVT_NOTIFY_SIGNAL,
                                             TPL_NOTIFY,
                                             RuntimeLibExitBootServicesEvent,
                                             NULL,
                                             &gEfiEventExitBootServicesGuid,
                                             &mEfiExitBootServicesEvent
                                             );
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = SystemTable->BootServices->CreateEventEx (
                                        EVT_NOTIFY_SIGNAL,
                                        TPL_NOTIFY,
                                        RuntimeLibVirtualNotifyEvent,
                                        NULL,
                                        &gEfiEventVirtualAddressChangeGuid,
                                        &mEfiVirtualNotifyEvent
                                        );
  if (EFI_ERROR (Status)) {
    //
    // Nothing of this library may stay behind in an image that fails.
    //
    SystemTable->BootServices->CloseEvent (mEfiExitBootServicesEvent);
    mEfiExitBootServicesEvent = NULL;
  }

  return Status;
}

EFI_STATUS
EFIAPI
RuntimeDriverLibDeconstruct (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  if (mEfiExitBootServicesEvent != NULL) {
    SystemTable->BootServices->CloseEvent (mEfiExitBootServicesEvent);
    mEfiExitBootServicesEvent = NULL;
  }

  if (mEfiVirtualNotifyEvent != NULL) {
    SystemTable->BootServices->CloseEvent (mEfiVirtualNotifyEvent);
    mEfiVirtualNotifyEvent = NULL;
  }

  return EFI_SUCCESS;
}

BOOLEAN EFIAPI EfiAtRuntime (VOID)   { return mEfiAtRuntime; }
BOOLEAN EFIAPI EfiGoneVirtual (VOID) { return mEfiGoneVirtual; }

EFI_STATUS
EFIAPI
EfiConvertPointer (
  IN UINTN      DebugDisposition,
  IN OUT VOID   **Address
  )
{
  return mInternalRT->ConvertPointer (DebugDisposition, Address);
}

EFI_STATUS
EFIAPI
EfiConvertFunctionPointer (
  IN UINTN      DebugDisposition,
  IN OUT VOID   **Address
  )
{
  return EfiConvertPointer (DebugDisposition, Address);
}
