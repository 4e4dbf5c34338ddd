/** @file
  Random bytes of the board build, from the platform's random number
  generator protocol (its default algorithm). The protocol's generator
  seeds itself, so RandomSeed only finds the protocol; a seed the caller
  gives has nowhere to go and is not used.
**/
#include <Uefi.h>
#include <Protocol/Rng.h>
#include <Library/BaseCryptLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/DebugLib.h>

STATIC EFI_RNG_PROTOCOL  *mRng = NULL;

STATIC
BOOLEAN
LocateRng (
  VOID
  )
{
  EFI_STATUS  Status;

  if (mRng != NULL) {
    return TRUE;
  }

  Status = gBS->LocateProtocol (&gEfiRngProtocolGuid, NULL, (VOID **)&mRng);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] no random number generator: %r\n", __FUNCTION__, __LINE__, Status));
    mRng = NULL;
    return FALSE;
  }

  return TRUE;
}

BOOLEAN
EFIAPI
RandomSeed (
  IN CONST UINT8  *Seed  OPTIONAL,
  IN UINTN        SeedSize
  )
{
  return LocateRng ();
}

BOOLEAN
EFIAPI
RandomBytes (
  OUT UINT8  *Output,
  IN  UINTN  Size
  )
{
  EFI_STATUS  Status;

  if ((Output == NULL) || !LocateRng ()) {
    return FALSE;
  }

  Status = mRng->GetRNG (mRng, NULL, Size, Output);
  return !EFI_ERROR (Status);
}
