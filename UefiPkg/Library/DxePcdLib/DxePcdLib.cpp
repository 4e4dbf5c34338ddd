/** @file
  Dynamic platform settings through the platform's PCD protocol, by token
  number in the default token space, or by token space GUID and number for
  dynamic-ex values. The constructor finds the protocol;
  the platform installs it before any driver runs.
**/
#include <Uefi.h>
#include <Library/PcdLib.h>
#include <Protocol/Pcd.h>

STATIC PCD_PROTOCOL  *mPcd = NULL;

EFI_STATUS
EFIAPI
DxePcdLibConstructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  return SystemTable->BootServices->LocateProtocol (&gPcdProtocolGuid, NULL, (VOID **)&mPcd);
}

UINT8 EFIAPI LibPcdGet8 (UINTN TokenNumber)     { return mPcd->Get8 (TokenNumber); }
UINT16 EFIAPI LibPcdGet16 (UINTN TokenNumber)   { return mPcd->Get16 (TokenNumber); }
UINT32 EFIAPI LibPcdGet32 (UINTN TokenNumber)   { return mPcd->Get32 (TokenNumber); }
UINT64 EFIAPI LibPcdGet64 (UINTN TokenNumber)   { return mPcd->Get64 (TokenNumber); }
BOOLEAN EFIAPI LibPcdGetBool (UINTN TokenNumber) { return mPcd->GetBool (TokenNumber); }

RETURN_STATUS EFIAPI LibPcdSet8S (UINTN TokenNumber, UINT8 Value)     { return mPcd->Set8 (TokenNumber, Value); }
RETURN_STATUS EFIAPI LibPcdSet16S (UINTN TokenNumber, UINT16 Value)   { return mPcd->Set16 (TokenNumber, Value); }
RETURN_STATUS EFIAPI LibPcdSet32S (UINTN TokenNumber, UINT32 Value)   { return mPcd->Set32 (TokenNumber, Value); }
RETURN_STATUS EFIAPI LibPcdSet64S (UINTN TokenNumber, UINT64 Value)   { return mPcd->Set64 (TokenNumber, Value); }
RETURN_STATUS EFIAPI LibPcdSetBoolS (UINTN TokenNumber, BOOLEAN Value) { return mPcd->SetBool (TokenNumber, Value); }

BOOLEAN EFIAPI LibPcdGetExBool (CONST GUID *Guid, UINTN TokenNumber)                 { return mPcd->GetBoolEx (Guid, TokenNumber); }
RETURN_STATUS EFIAPI LibPcdSetExBoolS (CONST GUID *Guid, UINTN TokenNumber, BOOLEAN Value) { return mPcd->SetBoolEx (Guid, TokenNumber, Value); }
