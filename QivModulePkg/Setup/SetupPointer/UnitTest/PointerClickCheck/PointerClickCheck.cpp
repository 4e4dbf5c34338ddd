/** @file
  PointerClickCheck: starts the setup pointer, waits for clicks on its
  WaitForClick event and prints each one, then stops the pointer.
  "PointerClickCheck keep" leaves the pointer started, as a screen that
  hands the pointer on would, so that the arrow stays on the screens.
**/
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/TestPrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SetupPointer.h>
#include <Protocol/ShellParameters.h>

STATIC CONST CHAR8 *
TypeName (
  IN UINT32  Type
  )
{
  switch (Type) {
    case POINTER_CLICK_LEFT:
      return "left";
    case POINTER_CLICK_DOUBLE:
      return "double";
    case POINTER_CLICK_RIGHT:
      return "right";
    default:
      return "none";
  }
}

//
// TRUE when the command line's first argument is "keep".
//
STATIC
BOOLEAN
KeepStarted (
  IN EFI_HANDLE  ImageHandle
  )
{
  EFI_SHELL_PARAMETERS_PROTOCOL  *Parameters;

  if (EFI_ERROR (gBS->HandleProtocol (ImageHandle, &gEfiShellParametersProtocolGuid, (VOID **)&Parameters))) {
    return FALSE;
  }

  return (BOOLEAN)((Parameters->Argc > 1) && (StrCmp (Parameters->Argv[1], u"keep") == 0));
}

//
// The clicks it waits for before it stops.
//
#define CLICKS_WANTED  2

EFI_STATUS
EFIAPI
PointerClickCheckMain (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  SETUP_POINTER_PROTOCOL  *Pointer;
  SETUP_POINTER_CLICK     Click;
  SETUP_POINTER_STATE     State;
  EFI_STATUS              Status;
  UINTN                   Index;

  Status = gBS->LocateProtocol (&gSetupPointerProtocolGuid, NULL, (VOID **)&Pointer);
  if (EFI_ERROR (Status)) {
    TestPrint ("PointerClickCheck: no setup pointer (%r)\n", Status);
    return Status;
  }

  Status = Pointer->Start ();
  TestPrint ("PointerClickCheck: start %r\n", Status);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  for (UINTN Taken = 0; Taken < CLICKS_WANTED;) {
    gBS->WaitForEvent (1, &Pointer->WaitForClick, &Index);
    if (!EFI_ERROR (Pointer->GetClick (&Click)) && (Click.Type != POINTER_CLICK_NONE)) {
      Taken++;
      TestPrint ("PointerClickCheck: click %u: %a at column %u row %u\n", (UINT32)Taken, TypeName (Click.Type), (UINT32)Click.Column, (UINT32)Click.Row);
    }
  }

  if (!EFI_ERROR (Pointer->GetState (&State))) {
    TestPrint ("PointerClickCheck: pointer at %u,%u\n", (UINT32)State.X, (UINT32)State.Y);
  }

  if (KeepStarted (ImageHandle)) {
    TestPrint ("PointerClickCheck: pointer left started\n");
    return EFI_SUCCESS;
  }

  Status = Pointer->Stop ();
  TestPrint ("PointerClickCheck: stop %r\n", Status);
  return EFI_SUCCESS;
}
