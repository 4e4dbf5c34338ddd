/** @file
  The setup side of DiskLockDxe: the "Hard Disk Password" form set, the
  drive links of its first form, the callback with the password state
  machine of the drive page, the Config Access pair, and
  SetupFormHookProtocol for the freeze switch HPW_NV_CONF.
**/
#include "HddPassword.h"

#pragma pack(push, 1)
// Packing puts End directly behind Vendor. A reader of a device path reaches the next node by
// adding the current node's length, so a gap between the two would break the path.
typedef struct {
  VENDOR_DEVICE_PATH        Vendor;
  EFI_DEVICE_PATH_PROTOCOL  End;
} HDD_PASSWORD_DEVICE_PATH;
#pragma pack(pop)

static_assert (sizeof (VENDOR_DEVICE_PATH) == 20, "vendor device path node");

// Each node carries its length as low byte, then high byte: the vendor node is 20 bytes long,
// hence { 20, 0 }. The fixed 0 in the high byte holds only while a node stays below 256 bytes. The
// same address goes to the install and the uninstall call.
STATIC HDD_PASSWORD_DEVICE_PATH  mHddPasswordDevicePath = {
  {
    { HARDWARE_DEVICE_PATH, HW_VENDOR_DP, { sizeof (VENDOR_DEVICE_PATH), 0 } },
    { 0xd5fd1546, 0x22c5, 0x4c2e, { 0x96, 0x9f, 0x27, 0x3c, 0x00, 0x77, 0x10, 0x80 } }
  },
  { END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, { sizeof (EFI_DEVICE_PATH_PROTOCOL), 0 } }
};

UINT64                mHddBootTag;
HDD_PASSWORD_PRIVATE  *mHddPrivate;
// The switch as HddPasswordConfigFormInit found it, or 0 when the variable could not be read as
// one byte. HddPasswordHookDiscard goes back to this value.
UINT8                 mFreezeAtStart;
STATIC CONST UINT8    mFreezeDefault = 0;
// The step of the password dialogue, kept between callbacks because each entry arrives in a call
// of its own. 0 is the opening call; 1 is the new password of a drive without one, or the old
// password of a drive with one; 2 is the new password once the old one was accepted. A final step
// sets -1 so that the increment at the end of PasswordStateMachine lands on 0. There is one value
// for the driver, not one per drive.
INTN                  mPasswordState;

//
// The drive page says a drive is to be warned of and the machine reset at
// this many wrong passwords in a boot.
//
#define HDD_PASSWORD_FAILURE_LIMIT  5

//
// ------------------------------------------------------------- drive list
//

STATIC
UINT8 *
CreateLabel (
  IN VOID    *OpCodeHandle,
  IN UINT16  Number
  )
{
  EFI_IFR_GUID_LABEL  *Label;

  // The library fills in the op-code header and the GUID; the two fields set below turn it into a
  // label. The pointer leads into the handle's own buffer, which may move when another op-code is
  // added, so callers only test it for NULL.
  Label = (EFI_IFR_GUID_LABEL *)HiiCreateGuidOpCode (OpCodeHandle, &gEfiIfrTianoGuid, NULL, sizeof (EFI_IFR_GUID_LABEL));
  if (Label != NULL) {
    Label->ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
    Label->Number       = Number;
  }

  return (UINT8 *)Label;
}

EFI_STATUS
UpdateDriveListForm (
  IN HDD_PASSWORD_PRIVATE  *Private
  )
{
  VOID                *Start;
  VOID                *End;
  LIST_ENTRY          *Link;
  HDD_PASSWORD_DRIVE  *Drive;
  EFI_QUESTION_ID     QuestionId;
  EFI_STATUS          Status;

  // Each buffer must begin with a label, since HiiUpdateForm finds the range to replace by looking
  // for the same two labels in the form that EmitLabel wrote.
  Start = HiiAllocateOpCodeHandle ();
  End   = HiiAllocateOpCodeHandle ();
  if ((Start == NULL) || (End == NULL) ||
      (CreateLabel (Start, HDD_PASSWORD_LIST_LABEL) == NULL) || (CreateLabel (End, HDD_PASSWORD_LIST_END_LABEL) == NULL))
  {
    Status = EFI_OUT_OF_RESOURCES;
  } else {
    Status     = EFI_SUCCESS;
    // Question ids follow list order: the first drive gets the base, the third gets base + 2.
    // HddPasswordFormCallback subtracts the base and asks GetDriveByIndex for the result, so both
    // sides must keep to this order.
    QuestionId = HDD_DRIVE_QUESTION_ID_BASE;
    for (Link = GetFirstNode (&mHddDriveList); !IsNull (&mHddDriveList, Link); Link = GetNextNode (&mHddDriveList, Link)) {
      Drive = HDD_PASSWORD_DRIVE_FROM_LINK (Link);
      if (HiiCreateGotoOpCode (Start, HDD_PASSWORD_DRIVE_FORM_ID, Drive->NameId, Drive->HelpId, EFI_IFR_FLAG_CALLBACK, QuestionId) == NULL) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }

      QuestionId++;
    }

    // The form is touched only when the whole list was built, so running out of memory leaves the
    // links shown before. An empty drive list is no error: the range between the labels is then
    // simply emptied.
    if (!EFI_ERROR (Status)) {
      Status = HiiUpdateForm (Private->HiiHandle, &gDrivePasswordFormSetGuid, HDD_PASSWORD_MAIN_FORM_ID, Start, End);
    }
  }

  // Either allocation may have failed alone, so each handle is tested before it is freed.
  if (Start != NULL) {
    HiiFreeOpCodeHandle (Start);
  }

  if (End != NULL) {
    HiiFreeOpCodeHandle (End);
  }

  return Status;
}

//
// ------------------------------------------------------------- callback
//

//
// A wrong password for the drive: its counter goes up; at the limit the
// user is told and the machine restarts.
//
STATIC
VOID
CountFailure (
  IN HDD_PASSWORD_PRIVATE  *Private,
  IN HDD_PASSWORD_DRIVE    *Drive
  )
{
  EFI_STRING  Message;

  // The count is tested after the increment: wrong passwords one to four return here, and the
  // fifth shows the message and resets. Each drive has its own count, so errors on two drives do
  // not add up.
  Drive->FailureCount++;
  if (Drive->FailureCount < HDD_PASSWORD_FAILURE_LIMIT) {
    return;
  }

  Message = HiiGetString (Private->HiiHandle, STR_PASSWORD_MISTYPED, NULL);
  ShowUiDialog (UI_DIALOG_WARNING, NULL, NULL, UI_ALIGN_CENTER, (Message != NULL) ? Message : u"", NULL);
  if (Message != NULL) {
    FreePool (Message);
  }

  gRT->ResetSystem (EfiResetWarm, EFI_SUCCESS, 0, NULL);
}

//
// IDENTIFY DEVICE again: the state into the browser's buffer and the
// drive's entry (without the typed password).
//
STATIC
EFI_STATUS
RereadDrive (
  IN     EFI_ATA_PASS_THRU_PROTOCOL  *AtaPassThru,
  IN     HDD_PASSWORD_DRIVE          *Drive,
  IN OUT HDD_PASSWORD_CONFIG         *Config
  )
{
  UINT8       *Identify;
  EFI_STATUS  Status;

  Identify = (UINT8 *)AllocateZeroPool (ATA_IDENTIFY_SIZE);
  if (Identify == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Status = AtaIdentifyDevice (AtaPassThru, Drive->Port, Drive->PortMultiplierPort, Identify);
  // On failure neither the caller's buffer nor the drive's entry is changed, so both keep the last
  // state that was read. On success both receive the same state, which keeps a later visit to the
  // page in step with the drive.
  if (!EFI_ERROR (Status)) {
    GetSecurityStatus (Identify, Config);
    ZeroMem (Config->UserPassword, sizeof (Config->UserPassword));
    CopyMem (&Drive->Config, Config, sizeof (*Config));
  }

  FreePool (Identify);
  return Status;
}

//
// The old password the driver knows for the drive: its memory copy, else
// its HddPassword record. FALSE when it knows none.
//
STATIC
BOOLEAN
KnownPassword (
  IN  HDD_PASSWORD_DRIVE  *Drive,
  OUT CHAR16              *Password
  )
{
  // Clearing first means the caller holds zeros, not stack contents, if neither source fills the
  // buffer. The buffer must have room for HDD_PASSWORD_BYTES characters of CHAR16.
  ZeroMem (Password, HDD_PASSWORD_BYTES * sizeof (CHAR16));
  if (GetCachedPassword (Drive, Password)) {
    return TRUE;
  }

  return LookupStoredPassword (Drive, Password) == EFI_SUCCESS;
}

//
// The password question of the drive page. *WriteBack is set when the
// buffer goes to the browser whatever the result.
//
STATIC
EFI_STATUS
PasswordStateMachine (
  IN     HDD_PASSWORD_PRIVATE  *Private,
  IN     CONST CHAR16          *Typed,
  IN OUT HDD_PASSWORD_CONFIG   *Config,
  OUT    BOOLEAN               *WriteBack
  )
{
  HDD_PASSWORD_DRIVE          *Drive;
  EFI_ATA_PASS_THRU_PROTOCOL  *AtaPassThru;
  EFI_STATUS                  Status;
  CHAR16                      Old[HDD_PASSWORD_BYTES];
  BOOLEAN                     Empty;

  *WriteBack = FALSE;
  // The password question does not name a drive. It applies to the one whose link was followed
  // last, and before any link was followed there is none.
  Drive      = Private->Current;
  if (Drive == NULL) {
    return EFI_NOT_FOUND;
  }

  Status = gBS->HandleProtocol (Drive->Controller, &gEfiAtaPassThruProtocolGuid, (VOID **)&AtaPassThru);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Empty = (Typed[0] == u'\0');
  if (!Config->Enabled) {
    // The opening call succeeds whatever was typed, which tells the browser that there is no old
    // password to ask for. The next call then brings the new one.
    if (mPasswordState == 0) {
      Status = EFI_SUCCESS;
    } else if (mPasswordState == 1) {
      // This is the last step for such a drive. Setting -1 before the work lets the common
      // increment finish the dialogue at 0, also when an empty entry is refused.
      mPasswordState = -1;
      if (Empty) {
        Status = EFI_INVALID_PARAMETER;
      } else {
        Status = AtaSecuritySetPassword (AtaPassThru, Drive->Port, Drive->PortMultiplierPort, ATA_USER_PASSWORD, ATA_MASTER_CAPABILITY_HIGH, 0, Typed);
        if (EFI_ERROR (Status)) {
          return Status;
        }

        // The record follows only after the drive took the password, so a refused command leaves
        // the stored one as it was.
        UpdateDrivePasswordRecord (Drive, Typed);
        Status = RereadDrive (AtaPassThru, Drive, Config);
        if (EFI_ERROR (Status)) {
          return Status;
        }

        CachePassword (Drive, Typed);
      }
    } else {
      Status = EFI_SUCCESS;
    }
  } else if (Config->Locked) {
    if (mPasswordState == 0) {
      // Failing the empty opening entry makes the browser ask for the old password. The step still
      // moves on to 1, since the increment at the end runs for this result too.
      Status = Empty ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
    } else if (mPasswordState == 1) {
      if (Empty) {
        mPasswordState = 0;
        Status         = EFI_NOT_READY;
      } else {
        // The result of the command is only logged. Whether the password was right is decided by
        // the Locked state that the new IDENTIFY data shows.
        Status = AtaSecurityUnlock (AtaPassThru, Drive->Port, Drive->PortMultiplierPort, ATA_USER_PASSWORD, Typed);
        DEBUG ((DEBUG_INFO, "SecurityUnlockHdd:%r\n", Status));
        Status = RereadDrive (AtaPassThru, Drive, Config);
        if (EFI_ERROR (Status)) {
          return Status;
        }

        DEBUG ((DEBUG_INFO, "CountExpired:%d\n", Config->CountExpired));
        *WriteBack = TRUE;
        if (Config->Locked) {
          // The increment below turns this 0 into 1, so the next entry is again taken as an old
          // password. The buffer still goes to the browser despite the error, because the attempt
          // may have changed CountExpired, which hides the question.
          mPasswordState = 0;
          Status         = EFI_NOT_READY;
        } else {
          // The step now goes to 2 and the browser receives the unlocked state. The next call
          // therefore enters the branch for unlocked drives at its step 2, so one dialogue can
          // both unlock the drive and change its password.
          CachePassword (Drive, Typed);
          Status = EFI_SUCCESS;
        }
      }
    } else {
      Status = EFI_SUCCESS;
    }
  } else {
    // Example with the known password "abc": the entry "" at step 0 fails and leads to step 1;
    // "abc" matches and leads to step 2; "xyz" becomes the new password and the step returns to 0.
    // Had "abd" come second, the step would go from 1 to 0 and back to 1, with EFI_NOT_READY and
    // one more failure counted.
    if (mPasswordState == 0) {
      Status = Empty ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
    } else if (mPasswordState == 1) {
      //
      // The old password. With neither a memory copy nor a record the
      // driver knows none, and nothing typed can match it.
      //
      if (KnownPassword (Drive, Old) && (StrCmp (Old, Typed) == 0)) {
        Status = EFI_SUCCESS;
      } else {
        mPasswordState = 0;
        Status         = EFI_NOT_READY;
      }

      ZeroMem (Old, sizeof (Old));
    } else if (mPasswordState == 2) {
      // At this step an empty entry has a meaning of its own: it removes the password instead of
      // changing it.
      mPasswordState = -1;
      if (!Empty) {
        Status = AtaSecuritySetPassword (AtaPassThru, Drive->Port, Drive->PortMultiplierPort, ATA_USER_PASSWORD, ATA_MASTER_CAPABILITY_HIGH, 0, Typed);
        if (EFI_ERROR (Status)) {
          return Status;
        }

        UpdateDrivePasswordRecord (Drive, Typed);
        CachePassword (Drive, Typed);
        Status = RereadDrive (AtaPassThru, Drive, Config);
        if (EFI_ERROR (Status)) {
          return Status;
        }
      } else {
        // Step 1 compared the old password but wiped its copy, and the present entry is empty, so
        // the password that the disable command needs is fetched again.
        KnownPassword (Drive, Old);
        Status = AtaSecurityDisablePassword (AtaPassThru, Drive->Port, Drive->PortMultiplierPort, ATA_USER_PASSWORD, Old);
        ZeroMem (Old, sizeof (Old));
        if (EFI_ERROR (Status)) {
          return Status;
        }

        //
        // The drive's answer alone is not trusted: its record and the
        // driver's copy go only once IDENTIFY shows security disabled, so
        // a drive that kept its password keeps them too.
        //
        Status = RereadDrive (AtaPassThru, Drive, Config);
        if (EFI_ERROR (Status)) {
          return Status;
        }

        if (Config->Enabled) {
          return EFI_DEVICE_ERROR;
        }

        UpdateDrivePasswordRecord (Drive, NULL);
        ZeroMem (Drive->CachedPassword, sizeof (Drive->CachedPassword));
        Drive->HasCachedPassword = FALSE;
      }
    } else {
      Status = EFI_SUCCESS;
    }
  }

  // The early returns above skip this increment. EFI_NOT_READY stands for a wrong old password
  // alone, so an empty opening entry or a failed ATA command is not counted as an attempt.
  mPasswordState++;
  if (Status == EFI_NOT_READY) {
    CountFailure (Private, Drive);
  }

  return Status;
}

EFI_STATUS
EFIAPI
HddPasswordFormCallback (
  IN  CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  IN  EFI_BROWSER_ACTION                    Action,
  IN  EFI_QUESTION_ID                       QuestionId,
  IN  UINT8                                 Type,
  IN  EFI_IFR_TYPE_VALUE                    *Value,
  OUT EFI_BROWSER_ACTION_REQUEST            *ActionRequest
  )
{
  HDD_PASSWORD_PRIVATE  *Private;
  HDD_PASSWORD_CONFIG   *Config;
  HDD_PASSWORD_DRIVE    *Drive;
  EFI_STRING            Typed;
  EFI_STATUS            Status;
  BOOLEAN               WriteBack;
  BOOLEAN               Written;

  DEBUG ((DEBUG_INFO, "%a() A:%d Q:%d T:%d\n", __FUNCTION__, (INT32)Action, QuestionId, Type));
  if ((Action != EFI_BROWSER_ACTION_CHANGING) && (Action != EFI_BROWSER_ACTION_CHANGED)) {
    return EFI_SUCCESS;
  }

  if ((This == NULL) || (Value == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  Private = HDD_PASSWORD_PRIVATE_FROM_ACCESS (This);
  // String id 0 carries no text and restarts the dialogue, so a half-finished one cannot pass its
  // step on to the next entry. This comes before the allocation, so nothing has to be freed.
  if ((Type == EFI_IFR_TYPE_STRING) && (Value->string == 0)) {
    mPasswordState = 0;
    DEBUG ((DEBUG_INFO, "StateMathine -> 0\n"));
    return EFI_INVALID_PARAMETER;
  }

  Config = (HDD_PASSWORD_CONFIG *)AllocateZeroPool (sizeof (HDD_PASSWORD_CONFIG));
  if (Config == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  if (!HiiGetBrowserData (&gDrivePasswordFormSetGuid, HDD_PASSWORD_CONFIG_NAME, sizeof (HDD_PASSWORD_CONFIG), (UINT8 *)Config)) {
    FreePool (Config);
    return EFI_NOT_FOUND;
  }

  Typed     = NULL;
  WriteBack = FALSE;
  // The lower bound is tested before the index is used because a smaller id would give a negative
  // difference, which becomes a huge value as UINT32. With three drives, base + 2 is the last link
  // and base + 3 is not one.
  if ((QuestionId >= HDD_DRIVE_QUESTION_ID_BASE) && ((UINT32)(QuestionId - HDD_DRIVE_QUESTION_ID_BASE) < mNumberOfHddDevices)) {
    Drive  = GetDriveByIndex (QuestionId - HDD_DRIVE_QUESTION_ID_BASE);
    Status = EFI_NOT_FOUND;
    if (Drive != NULL) {
      HiiSetString (Private->HiiHandle, STR_HDD_PASSWORD_PAGE, Drive->Name, NULL);
      CopyMem (Config, &Drive->Config, sizeof (HDD_PASSWORD_CONFIG));
      // This choice is what ties later password entries and HddPasswordExtractConfig to the drive.
      Private->Current = Drive;
      Status           = EFI_SUCCESS;
    }
  } else if (QuestionId == HDD_PASSWORD_QUESTION_ID) {
    Typed = HiiGetString (Private->HiiHandle, Value->string, NULL);
    if (Typed == NULL) {
      Status = EFI_INVALID_PARAMETER;
    } else {
      Status = PasswordStateMachine (Private, Typed, Config, &WriteBack);
    }
  } else {
    Status = EFI_SUCCESS;
  }

  if (!EFI_ERROR (Status) || WriteBack) {
    //
    // The browser gets the drive's state; what was typed stays out of it.
    //
    ZeroMem (Config->UserPassword, sizeof (Config->UserPassword));
    Written = HiiSetBrowserData (&gDrivePasswordFormSetGuid, HDD_PASSWORD_CONFIG_NAME, sizeof (HDD_PASSWORD_CONFIG), (UINT8 *)Config, NULL);
    DEBUG ((DEBUG_INFO, "Status:%r, HiiSetBrowserData:%d\n", Status, Written));
  }

  if (Typed != NULL) {
    // HiiGetString returned an allocated copy of the typed password. It is overwritten before the
    // pool gets the memory back, and the same is done with Config below.
    ZeroMem (Typed, StrLen (Typed) * sizeof (CHAR16));
    FreePool (Typed);
  }

  ZeroMem (Config, sizeof (HDD_PASSWORD_CONFIG));
  FreePool (Config);
  return Status;
}

//
// ------------------------------------------------------------- config access
//

EFI_STATUS
EFIAPI
HddPasswordExtractConfig (
  IN  CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  IN  CONST EFI_STRING                      Request,
  OUT EFI_STRING                            *Progress,
  OUT EFI_STRING                            *Results
  )
{
  HDD_PASSWORD_PRIVATE  *Private;
  HDD_PASSWORD_CONFIG   Config;
  UINT8                 Freeze;
  UINT8                 *Buffer;
  UINTN                 BufferSize;
  CONST CHAR16          *StoreName;
  EFI_STRING            ConfigHdr;
  EFI_STRING            Built;
  UINTN                 BuiltSize;
  EFI_STRING            ToRoute;
  EFI_STATUS            Status;

  if ((This == NULL) || (Progress == NULL) || (Results == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  Private   = HDD_PASSWORD_PRIVATE_FROM_ACCESS (This);
  *Progress = Request;
  if ((Request == NULL) || HiiIsConfigHdrMatch (Request, &gDrivePasswordFormSetGuid, HDD_PASSWORD_CONFIG_NAME)) {
    ZeroMem (&Config, sizeof (Config));
    if (Private->Current != NULL) {
      // Only the first HDD_PASSWORD_CONFIG_STATE_SIZE bytes are copied; the rest of the block
      // stays zero. With no drive chosen yet the whole block is zero.
      CopyMem (&Config, &Private->Current->Config, HDD_PASSWORD_CONFIG_STATE_SIZE);
    }

    Buffer     = (UINT8 *)&Config;
    BufferSize = sizeof (Config);
    StoreName  = HDD_PASSWORD_CONFIG_NAME;
  } else if (HiiIsConfigHdrMatch (Request, &gDrivePasswordFormSetGuid, HPW_NV_CONF_NAME)) {
    Freeze     = Private->FreezeEdit;
    Buffer     = &Freeze;
    BufferSize = sizeof (Freeze);
    StoreName  = HPW_NV_CONF_NAME;
  } else {
    return EFI_NOT_FOUND;
  }

  Built   = NULL;
  ToRoute = Request;
  // A request without an offset names no range, so one covering the whole store is built. This
  // also serves a NULL request, which has no text to search.
  if ((Request == NULL) || (StrStr (Request, u"OFFSET") == NULL)) {
    ConfigHdr = HiiConstructConfigHdr (&gDrivePasswordFormSetGuid, StoreName, Private->DriverHandle);
    if (ConfigHdr == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }

    // The 32 is the exact length of what follows the header: "&OFFSET=0&WIDTH=" has 16 characters
    // and the width is printed as 16 hex digits. The 1 is for the terminator.
    BuiltSize = (StrLen (ConfigHdr) + 32 + 1) * sizeof (CHAR16);
    Built     = (EFI_STRING)AllocateZeroPool (BuiltSize);
    if (Built == NULL) {
      FreePool (ConfigHdr);
      return EFI_OUT_OF_RESOURCES;
    }

    UnicodeSPrint (Built, BuiltSize, u"%s&OFFSET=0&WIDTH=%016LX", ConfigHdr, (UINT64)BufferSize);
    FreePool (ConfigHdr);
    ToRoute = Built;
  }

  Status = gHiiConfigRouting->BlockToConfig (gHiiConfigRouting, ToRoute, Buffer, BufferSize, Results, Progress);
  // BlockToConfig left Progress pointing into the string it was given. If that was Built, the
  // pointer must be moved to the caller's own string before Built is freed.
  if (Request == NULL) {
    *Progress = NULL;
  } else if (Built != NULL) {
    *Progress = Request + StrLen (Request);
  }

  if (Built != NULL) {
    FreePool (Built);
  }

  return Status;
}

EFI_STATUS
EFIAPI
HddPasswordRouteConfig (
  IN  CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  IN  CONST EFI_STRING                      Configuration,
  OUT EFI_STRING                            *Progress
  )
{
  if ((Configuration == NULL) || (Progress == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  // A string for either store is accepted as a whole, with Progress at its end, but no value is
  // taken from it. The switch reaches its variable through HddPasswordHookSave.
  if (HiiIsConfigHdrMatch (Configuration, &gDrivePasswordFormSetGuid, HDD_PASSWORD_CONFIG_NAME) ||
      HiiIsConfigHdrMatch (Configuration, &gDrivePasswordFormSetGuid, HPW_NV_CONF_NAME))
  {
    *Progress = Configuration + StrLen (Configuration);
    return EFI_SUCCESS;
  }

  *Progress = Configuration;
  return EFI_NOT_FOUND;
}

//
// ------------------------------------------------------------- setup hook
//

STATIC
VOID
SetFreezeSwitch (
  IN HDD_PASSWORD_PRIVATE  *Private,
  IN UINT8                 Value
  )
{
  // The driver's copy and the browser's buffer are changed together, so the page shows the value
  // that a later save would write. No variable is written here.
  Private->FreezeEdit = Value;
  HiiSetBrowserData (&gDrivePasswordFormSetGuid, HPW_NV_CONF_NAME, sizeof (Value), &Value, NULL);
}

STATIC
EFI_STATUS
EFIAPI
HddPasswordHookSave (
  IN SETUP_FORM_HOOK_PROTOCOL  *This
  )
{
  HDD_PASSWORD_PRIVATE  *Private;

  Private = HDD_PASSWORD_PRIVATE_FROM_HOOK (This);
  return gRT->SetVariable (HPW_NV_CONF_NAME, &gDrivePasswordFormSetGuid, HDD_PASSWORD_VARIABLE_ATTRIBUTES, sizeof (UINT8), &Private->FreezeEdit);
}

STATIC
EFI_STATUS
EFIAPI
HddPasswordHookDiscard (
  IN SETUP_FORM_HOOK_PROTOCOL  *This
  )
{
  SetFreezeSwitch (HDD_PASSWORD_PRIVATE_FROM_HOOK (This), mFreezeAtStart);
  return EFI_SUCCESS;
}

STATIC
EFI_STATUS
EFIAPI
HddPasswordHookLoadDefault (
  IN SETUP_FORM_HOOK_PROTOCOL  *This
  )
{
  SetFreezeSwitch (HDD_PASSWORD_PRIVATE_FROM_HOOK (This), mFreezeDefault);
  return EFI_SUCCESS;
}

STATIC
EFI_STATUS
EFIAPI
HddPasswordHookSaveUserDefault (
  IN SETUP_FORM_HOOK_PROTOCOL  *This
  )
{
  HDD_PASSWORD_PRIVATE  *Private;

  Private = HDD_PASSWORD_PRIVATE_FROM_HOOK (This);
  return gRT->SetVariable (HPW_NV_CONF_UD_NAME, &gDrivePasswordFormSetGuid, HDD_PASSWORD_VARIABLE_ATTRIBUTES, sizeof (UINT8), &Private->FreezeEdit);
}

STATIC
EFI_STATUS
EFIAPI
HddPasswordHookLoadUserDefault (
  IN SETUP_FORM_HOOK_PROTOCOL  *This
  )
{
  EFI_STATUS  Status;
  UINT8       Value;
  UINTN       Size;

  Size   = sizeof (Value);
  Status = gRT->GetVariable (HPW_NV_CONF_UD_NAME, &gDrivePasswordFormSetGuid, NULL, &Size, &Value);
  // When no user default can be read, the switch keeps its present value and the caller gets the
  // error.
  if (!EFI_ERROR (Status)) {
    SetFreezeSwitch (HDD_PASSWORD_PRIVATE_FROM_HOOK (This), Value);
  }

  return Status;
}

STATIC
EFI_STATUS
EFIAPI
HddPasswordHookQueryModified (
  IN  SETUP_FORM_HOOK_PROTOCOL  *This,
  OUT BOOLEAN                   *Modified
  )
{
  if (Modified != NULL) {
    *Modified = FALSE;
  }

  return EFI_SUCCESS;
}

//
// ------------------------------------------------------------- start
//

VOID
HddPasswordConfigFormUnload (
  IN HDD_PASSWORD_PRIVATE  *Private
  )
{
  if (Private == NULL) {
    return;
  }

  // This field is set only after the hook was installed, so it tells a complete start from one
  // that failed earlier. The function can thus undo a start that stopped at any of its steps.
  if (Private->Hook.DriverHandle != NULL) {
    gBS->UninstallProtocolInterface (Private->DriverHandle, &gSetupFormHookProtocolGuid, &Private->Hook);
  }

  if (Private->HiiHandle != NULL) {
    HiiRemovePackages (Private->HiiHandle);
  }

  if (Private->DriverHandle != NULL) {
    gBS->UninstallMultipleProtocolInterfaces (
           Private->DriverHandle,
           &gEfiDevicePathProtocolGuid,
           &mHddPasswordDevicePath,
           &gEfiHiiConfigAccessProtocolGuid,
           &Private->ConfigAccess,
           NULL
           );
  }

  // The global must not outlive the structure, which is freed next.
  if (mHddPrivate == Private) {
    mHddPrivate = NULL;
  }

  FreePool (Private);
}

EFI_STATUS
HddPasswordConfigFormInit (
  OUT HDD_PASSWORD_PRIVATE  **Result
  )
{
  EFI_STATUS            Status;
  HDD_PASSWORD_PRIVATE  *Private;
  UINT8                 Value;
  UINTN                 Size;

  // The list head is made valid before the first step that can fail, so a walk over the list finds
  // it empty even if the start is given up.
  InitializeListHead (&mHddDriveList);
  Status = gBS->GetNextMonotonicCount (&mHddBootTag);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "GetNextMonotonicCount() in %a:%r\n", "HddPasswordConfigFormInit", Status));
    return Status;
  }

  Private = (HDD_PASSWORD_PRIVATE *)AllocateZeroPool (sizeof (HDD_PASSWORD_PRIVATE));
  if (Private == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Private->Signature                  = HDD_PASSWORD_PRIVATE_SIGNATURE;
  Private->ConfigAccess.ExtractConfig = HddPasswordExtractConfig;
  Private->ConfigAccess.RouteConfig   = HddPasswordRouteConfig;
  Private->ConfigAccess.Callback      = HddPasswordFormCallback;
  mHddPrivate                         = Private;

  Status = gBS->InstallMultipleProtocolInterfaces (
                  &Private->DriverHandle,
                  &gEfiDevicePathProtocolGuid,
                  &mHddPasswordDevicePath,
                  &gEfiHiiConfigAccessProtocolGuid,
                  &Private->ConfigAccess,
                  NULL
                  );
  if (EFI_ERROR (Status)) {
    // With the handle cleared, the unload function does not try to uninstall protocols that were
    // never installed; it only drops the global and frees the memory.
    Private->DriverHandle = NULL;
    HddPasswordConfigFormUnload (Private);
    return Status;
  }

  // The form package is composed at run time, so it must be complete before HiiAddPackages reads
  // it.
  BuildHddPasswordIfr ();
  Private->HiiHandle = HiiAddPackages (&gDrivePasswordFormSetGuid, Private->DriverHandle, DiskLockDxeStrings, HddPasswordIfrBin, NULL);
  if (Private->HiiHandle == NULL) {
    HddPasswordConfigFormUnload (Private);
    return EFI_OUT_OF_RESOURCES;
  }

  SetHddPasswdSts (0, 0);

  Private->Hook.Save            = HddPasswordHookSave;
  Private->Hook.Discard         = HddPasswordHookDiscard;
  Private->Hook.LoadDefault     = HddPasswordHookLoadDefault;
  Private->Hook.SaveUserDefault = HddPasswordHookSaveUserDefault;
  Private->Hook.LoadUserDefault = HddPasswordHookLoadUserDefault;
  Private->Hook.QueryModified   = HddPasswordHookQueryModified;
  Status                        = gBS->InstallProtocolInterface (&Private->DriverHandle, &gSetupFormHookProtocolGuid, EFI_NATIVE_INTERFACE, &Private->Hook);
  if (EFI_ERROR (Status)) {
    HddPasswordConfigFormUnload (Private);
    return Status;
  }

  Private->Hook.DriverHandle = Private->DriverHandle;

  Size   = sizeof (Value);
  Status = gRT->GetVariable (HPW_NV_CONF_NAME, &gDrivePasswordFormSetGuid, NULL, &Size, &Value);
  // A variable of another size is treated like a missing one and is written anew as 0.
  if (!EFI_ERROR (Status) && (Size == sizeof (Value))) {
    Private->FreezeEdit = Value;
    mFreezeAtStart      = Value;
  } else {
    Private->FreezeEdit = 0;
    mFreezeAtStart      = 0;
    Value               = 0;
    Status              = gRT->SetVariable (HPW_NV_CONF_NAME, &gDrivePasswordFormSetGuid, HDD_PASSWORD_VARIABLE_ATTRIBUTES, sizeof (Value), &Value);
    if (EFI_ERROR (Status)) {
      //
      // A store without room must not keep a locked drive from its
      // prompt: the driver goes on with the switch off.
      //
      DEBUG ((DEBUG_ERROR, "%s cannot be created: %r; the drives are not frozen at ReadyToBoot\n", HPW_NV_CONF_NAME, Status));
    }
  }

  *Result = Private;
  return EFI_SUCCESS;
}
