/** @file
  PasswordLockoutCheck: the retry limit of counting mode 0 across the warm
  reset it causes. First boot: a success between two mistypes resets the
  count, then three mistypes in a row bring the warning and the reset.
  The boot after it: the counter is 0 and the password still verifies.
  A non-volatile variable of its own tells the application which boot it
  is in; it is deleted at the end. The warning waits for Enter.
**/
#include "PasswordStoreCheck.h"
#include <Library/UefiRuntimeServicesTableLib.h>

STATIC EFI_GUID  mLockoutStageGuid = {
  0x2f5a8c31, 0x7b64, 0x4d0e, { 0x9a, 0x12, 0x5c, 0x83, 0x6e, 0x0b, 0x47, 0xd9 }
};

#define LOCKOUT_STAGE_NAME        u"PasswordLockoutStage"
#define LOCKOUT_STAGE_ATTRIBUTES  (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS)
#define LOCKOUT_PASSWORD          u"Lock-0ut"
#define LOCKOUT_WRONG             u"lock-0ut"

STATIC
BOOLEAN
AfterLockout (
  VOID
  )
{
  UINT8  Stage;
  UINTN  Size;

  Size = sizeof (Stage);
  return !EFI_ERROR (gRT->GetVariable ((CHAR16 *)LOCKOUT_STAGE_NAME, &mLockoutStageGuid, NULL, &Size, &Stage)) &&
         (Size == 1) && (Stage == 1);
}

STATIC
VOID
SetStage (
  IN BOOLEAN  Locked
  )
{
  UINT8  Stage;

  Stage = 1;
  gRT->SetVariable (
         (CHAR16 *)LOCKOUT_STAGE_NAME,
         &mLockoutStageGuid,
         LOCKOUT_STAGE_ATTRIBUTES,
         Locked ? sizeof (Stage) : 0,
         Locked ? &Stage : NULL
         );
}

EFI_STATUS
EFIAPI
PasswordLockoutCheckMain (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  PASSWORD_STORE_PROTOCOL  *Store;

  Store = LocatePasswordStore ();
  if (Store == NULL) {
    ChecksDone ();
    return EFI_NOT_FOUND;
  }

  if (AfterLockout ()) {
    SetStage (FALSE);
    Check ("ModeForgotten", Store->GetRetryCount (0) == PASSWORD_RETRY_COUNT_UNKNOWN, "the retry mode survived the reset");
    Store->SetRetryMode (PASSWORD_RETRY_SHARED);
    Check ("CounterClearedByReset", Store->GetRetryCount (0) == 0, "the counter is not 0 after the reset");
    Check ("NotVerifiedAfterReset", !Store->IsPasswordVerified (), "verified before any verification");
    Check ("PasswordKept", Store->VerifyPassword (0, (CHAR16 *)LOCKOUT_PASSWORD), "the password does not verify");
    ChecksDone ();
    return EFI_SUCCESS;
  }

  RunStoreChecks (Store);

  Check ("SetLockoutPassword", Store->SetPassword (0, (CHAR16 *)LOCKOUT_PASSWORD) == EFI_SUCCESS, "SetPassword failed");
  Check ("CountingMode", Store->SetRetryMode (PASSWORD_RETRY_SHARED) == EFI_SUCCESS, "SetRetryMode 0");
  Store->VerifyPassword (0, (CHAR16 *)LOCKOUT_WRONG);
  Store->VerifyPassword (0, (CHAR16 *)LOCKOUT_WRONG);
  Check ("TwoMistypesCounted", Store->GetRetryCount (0) == 2, "the counter is not 2 after two mistypes");
  Check (
    "SuccessResetsCount",
    Store->VerifyPassword (0, (CHAR16 *)LOCKOUT_PASSWORD) && (Store->GetRetryCount (0) == 0),
    "a success did not reset the counter"
    );

  //
  // The third mistype in a row does not return.
  //
  SetStage (TRUE);
  Store->VerifyPassword (0, (CHAR16 *)LOCKOUT_WRONG);
  Store->VerifyPassword (0, (CHAR16 *)LOCKOUT_WRONG);
  Check ("TwoMoreCounted", Store->GetRetryCount (0) == 2, "the counter is not 2");
  Store->VerifyPassword (0, (CHAR16 *)LOCKOUT_WRONG);
  SetStage (FALSE);
  Check ("ThirdMistypeResets", FALSE, "VerifyPassword returned after the third mistype");
  ChecksDone ();
  return EFI_ABORTED;
}
