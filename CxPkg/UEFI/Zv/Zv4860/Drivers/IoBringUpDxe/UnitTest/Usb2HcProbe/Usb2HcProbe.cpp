/** @file
  Installs the USB 2 host controller protocol on a new handle at dispatch
  and on another at ReadyToBoot. The interface is never called: a zeroed
  table stands for the controller.
**/
#include <Uefi.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Usb2HostController.h>

// Stand-ins for the controllers' function tables.
STATIC UINT64  mControllers[2][8];

STATIC
VOID
InstallController (
  IN UINTN  Index
  )
{
  EFI_HANDLE  Handle;
  EFI_STATUS  Status;

  Handle = NULL;
  Status = gBS->InstallProtocolInterface (&Handle, &gEfiUsb2HcProtocolGuid, EFI_NATIVE_INTERFACE, &mControllers[Index]);
  DEBUG ((DEBUG_ERROR, "Usb2HcProbe: controller %d %r\n", (UINT32)Index, Status));
}

STATIC
VOID
EFIAPI
OnReadyToBoot (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  gBS->CloseEvent (Event);
  InstallController (1);
}

EFI_STATUS
EFIAPI
Usb2HcProbeEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_EVENT  Event;

  InstallController (0);
  return gBS->CreateEventEx (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnReadyToBoot, NULL, &gEfiEventReadyToBootGuid, &Event);
}
