/** @file
  SysPassGuard: the two system passwords in SysPd and PasswordStoreProtocol.

  The driver never asks for a password itself. Callers read it with the
  entry field, verify or store it here, and choose how failures are
  counted; in a counting mode the third failure in a row shows a warning
  and warm-resets the machine. Every operation reads the whole SysPd record
  and, when it changes something, writes the whole record back.
**/
#include "SysPassGuard.h"

EFI_GUID        gSysPassGuardStringPackageGuid = SYS_PASS_GUARD_STRING_PACKAGE_GUID;
EFI_HII_HANDLE  gStringSysPasswordHandle       = NULL;
UINT32          mRetryMode                     = PASSWORD_RETRY_UNSET;
BOOLEAN         mPasswordVerified              = FALSE;

//
// ------------------------------------------------------------ the record
//

EFI_STATUS
ReadSysPd (
  OUT SYS_PD  *SysPd
  )
{
  EFI_STATUS  Status;
  UINTN       Size;

  Size   = sizeof (*SysPd);
  Status = gRT->GetVariable ((CHAR16 *)SYS_PD_VARIABLE_NAME, &gSysPdVariableGuid, NULL, &Size, SysPd);
  if (!EFI_ERROR (Status) && (Size != sizeof (*SysPd))) {
    //
    // A short record is not the format; writing it back would keep it
    // short, and reading past its end would take stale bytes.
    //
    return EFI_BAD_BUFFER_SIZE;
  }

  return Status;
}

EFI_STATUS
WriteSysPd (
  IN SYS_PD  *SysPd
  )
{
  return gRT->SetVariable (
                (CHAR16 *)SYS_PD_VARIABLE_NAME,
                &gSysPdVariableGuid,
                SYS_PD_VARIABLE_ATTRIBUTES,
                sizeof (*SysPd),
                SysPd
                );
}

UINT8 *
StoredDigest (
  IN SYS_PD  *SysPd,
  IN UINT32  Which
  )
{
  return (Which == 0) ? SysPd->Digest0 : SysPd->Digest1;
}

/**
  Equal digests, compared in a time that does not depend on where they
  differ.
**/
STATIC
BOOLEAN
DigestsEqual (
  IN CONST UINT8  *Left,
  IN CONST UINT8  *Right
  )
{
  UINT8  Difference;

  Difference = 0;
  for (UINTN Index = 0; Index < SYS_PD_DIGEST_SIZE; Index++) {
    Difference |= (UINT8)(Left[Index] ^ Right[Index]);
  }

  return Difference == 0;
}

/**
  The counter of the current retry mode in the record, or NULL: modes 0
  and 1 share one, mode 2 has one per password; mode 3 and a bad Which in
  mode 2 have none.
**/
STATIC
UINT8 *
RetryCounter (
  IN SYS_PD  *SysPd,
  IN UINT32  Which
  )
{
  switch (mRetryMode) {
    case PASSWORD_RETRY_SHARED:
    case PASSWORD_RETRY_SHARED_ALT:
      return &SysPd->RetryCount;
    case PASSWORD_RETRY_PER_PASSWORD:
      if (Which == 0) {
        return &SysPd->RetryCount0;
      }

      if (Which == 1) {
        return &SysPd->RetryCount1;
      }

      return NULL;
    default:
      return NULL;
  }
}

//
// -------------------------------------------------- PasswordStoreProtocol
//

EFI_STATUS
EFIAPI
GetPasswordDigest (
  IN  UINT32  Which,
  OUT UINT8   **Digest
  )
{
  SYS_PD  SysPd;

  if ((Which > 1) || (Digest == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  if (EFI_ERROR (ReadSysPd (&SysPd))) {
    return EFI_NOT_FOUND;
  }

  *Digest = (UINT8 *)AllocateCopyPool (SYS_PD_DIGEST_SIZE, StoredDigest (&SysPd, Which));
  return (*Digest == NULL) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
SetPassword (
  IN UINT32  Which,
  IN CHAR16  *Password
  )
{
  EFI_STATUS   Status;
  EFI_TIME     Now;
  SYS_PD_DATE  Today;
  SYS_PD       SysPd;
  CHAR8        *Ascii;
  UINTN        Length;
  UINT8        *Digest;

  //
  // A clock that cannot be read gives no date: the set date is stored as
  // 0000-00-00, which the expiry check never counts from.
  //
  ZeroMem (&Today, sizeof (Today));
  if (!EFI_ERROR (gRT->GetTime (&Now, NULL))) {
    Today.Year  = Now.Year;
    Today.Month = Now.Month;
    Today.Day   = Now.Day;
  }

  if ((Which > 1) || (Password == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  if (EFI_ERROR (ReadSysPd (&SysPd))) {
    return EFI_NOT_FOUND;
  }

  //
  // Only a password that really is empty removes the password: one that
  // cannot be converted or encoded for want of memory leaves the record as
  // it was.
  //
  Length = PasswordToAscii (Password, &Ascii);
  if ((Length == 0) && (Password[0] != CHAR_NULL)) {
    return EFI_OUT_OF_RESOURCES;
  }

  if (Length != 0) {
    if (EncodePassword (Ascii, Length, &Digest) != SYS_PD_DIGEST_SIZE) {
      FreePasswordBuffer (Ascii, Length + 1);
      return EFI_OUT_OF_RESOURCES;
    }

    CopyMem (StoredDigest (&SysPd, Which), Digest, SYS_PD_DIGEST_SIZE);
    FreePasswordBuffer (Digest, SYS_PD_DIGEST_SIZE + 1);
    FreePasswordBuffer (Ascii, Length + 1);
    if (Which == 0) {
      SysPd.Password0Set = 1;
      SysPd.SetDate0     = Today;
    } else {
      SysPd.Password1Set = 1;
      SysPd.SetDate1     = Today;
    }
  } else {
    //
    // An empty password removes the password; its date stays.
    //
    ZeroMem (StoredDigest (&SysPd, Which), SYS_PD_DIGEST_SIZE);
    if (Which == 0) {
      SysPd.Password0Set = 0;
    } else {
      SysPd.Password1Set = 0;
    }
  }

  SysPd.RetryCount = 0;
  Status           = WriteSysPd (&SysPd);
  return Status;
}

BOOLEAN
EFIAPI
IsPasswordSet (
  IN UINT32  Which
  )
{
  SYS_PD  SysPd;

  if ((Which > 1) || EFI_ERROR (ReadSysPd (&SysPd))) {
    return FALSE;
  }

  return !IsZeroBuffer (StoredDigest (&SysPd, Which), SYS_PD_DIGEST_SIZE);
}

BOOLEAN
EFIAPI
VerifyPassword (
  IN UINT32  Which,
  IN CHAR16  *Password
  )
{
  SYS_PD   SysPd;
  CHAR8    *Ascii;
  UINTN    Length;
  UINT8    *Digest;
  BOOLEAN  Match;

  //
  // Without a stored digest to compare with there is no answer but "no",
  // and no failure to count.
  //
  if ((Which > 1) || (Password == NULL) || EFI_ERROR (ReadSysPd (&SysPd))) {
    return FALSE;
  }

  Length = PasswordToAscii (Password, &Ascii);
  if ((Length == 0) && (Password[0] != CHAR_NULL)) {
    //
    // No memory to compare a typed password: no match, and no mistype.
    //
    return FALSE;
  }

  if (Length == 0) {
    //
    // An empty password matches only when no password is set.
    //
    if (!IsZeroBuffer (StoredDigest (&SysPd, Which), SYS_PD_DIGEST_SIZE)) {
      return FALSE;
    }
  } else {
    if (EncodePassword (Ascii, Length, &Digest) != SYS_PD_DIGEST_SIZE) {
      FreePasswordBuffer (Ascii, Length + 1);
      return FALSE;
    }

    Match = DigestsEqual (Digest, StoredDigest (&SysPd, Which));
    FreePasswordBuffer (Digest, SYS_PD_DIGEST_SIZE + 1);
    FreePasswordBuffer (Ascii, Length + 1);
    if (!Match) {
      UpdateRetryCount (Which, PASSWORD_RETRY_COUNT_FAILURE);
      CheckRetryLimit (Which);
      return FALSE;
    }
  }

  UpdateRetryCount (Which, PASSWORD_RETRY_RESET);
  mPasswordVerified = TRUE;
  CheckPasswordExpiry (Which);
  return TRUE;
}

EFI_STATUS
EFIAPI
ClearPassword (
  IN UINT32  Which
  )
{
  SYS_PD  SysPd;

  mPasswordVerified = FALSE;
  if (Which > PASSWORD_BOTH) {
    return EFI_INVALID_PARAMETER;
  }

  if (EFI_ERROR (ReadSysPd (&SysPd))) {
    return EFI_NOT_FOUND;
  }

  if ((Which == 1) || (Which == PASSWORD_BOTH)) {
    SysPd.Password1Set = 0;
    ZeroMem (SysPd.Digest1, SYS_PD_DIGEST_SIZE);
  }

  if ((Which == 0) || (Which == PASSWORD_BOTH)) {
    SysPd.Password0Set = 0;
    ZeroMem (SysPd.Digest0, SYS_PD_DIGEST_SIZE);
    SysPd.Password0Cleared = 1;
  }

  SysPd.RetryCount = 0;
  return WriteSysPd (&SysPd);
}

EFI_STATUS
EFIAPI
SetRetryMode (
  IN UINT32  Mode
  )
{
  if (Mode >= PASSWORD_RETRY_UNSET) {
    mRetryMode = PASSWORD_RETRY_UNSET;
    return EFI_INVALID_PARAMETER;
  }

  mRetryMode = Mode;
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
UpdateRetryCount (
  IN UINT32  Which,
  IN UINT32  Action
  )
{
  SYS_PD  SysPd;
  UINT8   *Counter;

  if (mRetryMode == PASSWORD_RETRY_UNSET) {
    return EFI_NOT_READY;
  }

  if (EFI_ERROR (ReadSysPd (&SysPd))) {
    return EFI_NOT_FOUND;
  }

  if (Action > PASSWORD_RETRY_RESET) {
    return EFI_INVALID_PARAMETER;
  }

  Counter = RetryCounter (&SysPd, Which);
  if (Counter != NULL) {
    switch (Action) {
      case PASSWORD_RETRY_COUNT_FAILURE:
        //
        // A counter already at the limit starts over.
        //
        *Counter = (*Counter >= PASSWORD_RETRY_LIMIT) ? 0 : (UINT8)(*Counter + 1);
        break;
      case PASSWORD_RETRY_TAKE_BACK:
        if (*Counter > 0) {
          (*Counter)--;
        }

        break;
      default:
        *Counter = 0;
        break;
    }
  }

  return WriteSysPd (&SysPd);
}

UINT8
EFIAPI
GetRetryCount (
  IN UINT32  Which
  )
{
  SYS_PD  SysPd;
  UINT8   *Counter;

  if ((mRetryMode == PASSWORD_RETRY_UNSET) || EFI_ERROR (ReadSysPd (&SysPd))) {
    return PASSWORD_RETRY_COUNT_UNKNOWN;
  }

  if (mRetryMode == PASSWORD_RETRY_NONE) {
    return 0;
  }

  Counter = RetryCounter (&SysPd, Which);
  return (Counter == NULL) ? PASSWORD_RETRY_COUNT_UNKNOWN : *Counter;
}

BOOLEAN
EFIAPI
IsPasswordVerified (
  VOID
  )
{
  return mPasswordVerified;
}

UINT8
EFIAPI
GetPasswordStatusFlag (
  VOID
  )
{
  SYS_PD  SysPd;

  if (EFI_ERROR (ReadSysPd (&SysPd))) {
    return PASSWORD_STATUS_UNKNOWN;
  }

  return SysPd.StatusFlag;
}

/**
  The warning that the password was mistyped three times, then a warm
  reset.
**/
STATIC
VOID
ShowMistypedAndReset (
  VOID
  )
{
  CHAR16  *Message;

  Message = GetStringOrDefault (STR_PASSWORD_MISTYPED, gStringSysPasswordHandle);
  if (Message != NULL) {
    ShowUiDialog (UI_DIALOG_WARNING, NULL, NULL, UI_ALIGN_CENTER, Message, NULL);
    FreePool (Message);
  }

  gRT->ResetSystem (EfiResetWarm, EFI_SUCCESS, 0, NULL);
}

EFI_STATUS
CheckRetryLimit (
  IN UINT32  Which
  )
{
  EFI_STATUS  Status;
  SYS_PD      SysPd;
  UINT8       *Counter;

  if (EFI_ERROR (ReadSysPd (&SysPd))) {
    return EFI_NOT_FOUND;
  }

  Counter = RetryCounter (&SysPd, Which);
  if ((Counter == NULL) || (*Counter < PASSWORD_RETRY_LIMIT)) {
    return EFI_NOT_READY;
  }

  //
  // The machine restarts with the count cleared.
  //
  *Counter = 0;
  Status   = WriteSysPd (&SysPd);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] SetVariable SysPd: %r\n", __FUNCTION__, __LINE__, Status));
  }

  ShowMistypedAndReset ();
  return EFI_SUCCESS;
}

//
// ----------------------------------------------------------- the entry
//

/**
  A new record: random salt material for both passwords, no passwords.
**/
STATIC
VOID
CreateSysPd (
  VOID
  )
{
  SYS_PD      SysPd;
  EFI_STATUS  Status;

  ZeroMem (&SysPd, sizeof (SysPd));
  SysPd.StatusFlag       = 0;
  SysPd.Created          = 1;
  SysPd.Password0Cleared = 1;

  RandomSeed (NULL, 0);
  for (UINTN Index = 0; Index < SYS_PD_SALT_MATERIAL_SIZE; Index += 2) {
    RandomBytes (&SysPd.SaltMaterialA[Index], 2);
  }

  RandomSeed (NULL, 0);
  for (UINTN Index = 0; Index < SYS_PD_SALT_MATERIAL_SIZE; Index += 2) {
    RandomBytes (&SysPd.SaltMaterialB[Index], 2);
  }

  Status = WriteSysPd (&SysPd);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] SetVariable SysPd: %r\n", __FUNCTION__, __LINE__, Status));
  }
}

/**
  A record read at start: the set flags follow the digests, and every
  start of the driver clears the failure counters.
**/
STATIC
VOID
RepairSysPd (
  IN SYS_PD  *SysPd
  )
{
  UINT8  Set0;
  UINT8  Set1;

  Set0 = IsZeroBuffer (SysPd->Digest0, SYS_PD_DIGEST_SIZE) ? 0 : 1;
  Set1 = IsZeroBuffer (SysPd->Digest1, SYS_PD_DIGEST_SIZE) ? 0 : 1;
  if ((SysPd->Password0Set == Set0) && (SysPd->Password1Set == Set1) && (SysPd->RetryCount == 0) &&
      (SysPd->RetryCount0 == 0) && (SysPd->RetryCount1 == 0))
  {
    return;
  }

  SysPd->Password0Set = Set0;
  SysPd->Password1Set = Set1;
  SysPd->StatusFlag   = 0;
  SysPd->RetryCount   = 0;
  SysPd->RetryCount0  = 0;
  SysPd->RetryCount1  = 0;
  WriteSysPd (SysPd);
}

EFI_STATUS
EFIAPI
SysPassGuardInit (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS               Status;
  SYS_PD                   SysPd;
  UINTN                    Size;
  PASSWORD_STORE_PROTOCOL  *PasswordStore;
  EFI_HANDLE               Handle;

  Size   = sizeof (SysPd);
  Status = gRT->GetVariable ((CHAR16 *)SYS_PD_VARIABLE_NAME, &gSysPdVariableGuid, NULL, &Size, &SysPd);
  DEBUG ((DEBUG_INFO, "SysPassGuardInit(), GetVariable(%s):%r-%d\n", SYS_PD_VARIABLE_NAME, Status, Size));
  if (!EFI_ERROR (Status) && (Size != sizeof (SysPd))) {
    Status = EFI_BAD_BUFFER_SIZE;
  }

  if (!EFI_ERROR (Status)) {
    RepairSysPd (&SysPd);
  } else if (Status == EFI_NOT_FOUND) {
    CreateSysPd ();
  }

  //
  // Any other error: a record that exists but cannot be read is left alone.
  //

  gStringSysPasswordHandle = HiiAddPackages (&gSysPassGuardStringPackageGuid, ImageHandle, SysPassGuardStrings, NULL);
  ASSERT (gStringSysPasswordHandle != NULL);

  PasswordStore = (PASSWORD_STORE_PROTOCOL *)AllocatePool (sizeof (*PasswordStore));
  if (PasswordStore == NULL) {
    Status = EFI_OUT_OF_RESOURCES;
  } else {
    PasswordStore->GetPasswordDigest     = GetPasswordDigest;
    PasswordStore->SetPassword           = SetPassword;
    PasswordStore->IsPasswordSet         = IsPasswordSet;
    PasswordStore->VerifyPassword        = VerifyPassword;
    PasswordStore->ClearPassword         = ClearPassword;
    PasswordStore->ReadPassword          = ReadPassword;
    PasswordStore->SetRetryMode          = SetRetryMode;
    PasswordStore->UpdateRetryCount      = UpdateRetryCount;
    PasswordStore->GetRetryCount         = GetRetryCount;
    PasswordStore->IsPasswordVerified    = IsPasswordVerified;
    PasswordStore->GetPasswordStatusFlag = GetPasswordStatusFlag;

    Handle = NULL;
    Status = gBS->InstallProtocolInterface (&Handle, &gPasswordStoreProtocolGuid, EFI_NATIVE_INTERFACE, PasswordStore);
  }

  if (EFI_ERROR (Status)) {
    //
    // The image is unloaded: nothing of it may stay behind.
    //
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] PasswordStoreProtocol: %r\n", __FUNCTION__, __LINE__, Status));
    if (PasswordStore != NULL) {
      FreePool (PasswordStore);
    }

    if (gStringSysPasswordHandle != NULL) {
      HiiRemovePackages (gStringSysPasswordHandle);
      gStringSysPasswordHandle = NULL;
    }
  }

  return Status;
}
