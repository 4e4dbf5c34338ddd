/** @file
  DrivePasswordFormCheck: the "Hard Disk Password" form set in the
  firmware's own form browser.

    DrivePasswordFormCheck.efi OLD NEW

  Finds the form set's HII handle, puts a recorder in front of the
  callback of the form set's Config Access protocol and shows the form set
  with SendForm (the person at the keyboard works the dialogs). Once the
  browser returns, it prints each callback the browser made for a string
  (password) question and checks:
  - the browser's first call is its probe: a CHANGING call with an empty
    string, before any typed password (the run counts the probes, one a
    dialog);
  - string 0 (the browser's "reset" of the question) came only when the
    person gave up a dialog, as the last password call;
  - the drive keeps NEW: SECURITY UNLOCK with NEW succeeds, with OLD it is
    aborted.
  The typed strings are not printed, only their lengths.
**/
#include <Uefi.h>
#include <Guid/DrivePassword.h>
#include <IndustryStandard/Atapi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Protocol/AtaPassThru.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiString.h>
#include <Protocol/ShellParameters.h>

STATIC UINTN  mChecks;

STATIC
VOID
Check (
  IN CONST CHAR8  *Name,
  IN BOOLEAN      Passed,
  IN CONST CHAR8  *Detail
  )
{
  AsciiPrint ("CHECK %a %a %a\r\n", Name, Passed ? "PASS" : "FAIL", Detail);
  mChecks++;
}

//
// What the browser passed to the callback for a string question.
//
#define STRING_ZERO    (-1)
#define MAX_CALLS      64

typedef struct {
  EFI_BROWSER_ACTION  Action;
  EFI_QUESTION_ID     QuestionId;
  INTN                Length;     // characters, or STRING_ZERO
  EFI_STATUS          Status;     // the driver's answer
} RECORDED_CALL;

STATIC EFI_HII_HANDLE                  mHiiHandle;
STATIC EFI_HII_CONFIG_ACCESS_PROTOCOL  *mConfigAccess;
STATIC EFI_HII_ACCESS_FORM_CALLBACK    mDriverCallback;
STATIC RECORDED_CALL                   mCalls[MAX_CALLS];
STATIC UINTN                           mCallCount;

STATIC
INTN
StringLength (
  IN EFI_STRING_ID  StringId
  )
{
  CHAR16      Text[64];
  UINTN       Size;
  EFI_STATUS  Status;

  if (StringId == 0) {
    return STRING_ZERO;
  }

  Size   = sizeof (Text);
  Status = gHiiString->GetString (gHiiString, "en-US", mHiiHandle, StringId, Text, &Size, NULL);
  if (EFI_ERROR (Status)) {
    return -2;
  }

  Size = StrLen (Text);
  ZeroMem (Text, sizeof (Text));
  return (INTN)Size;
}

STATIC
EFI_STATUS
EFIAPI
RecordingCallback (
  IN     CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  IN     EFI_BROWSER_ACTION                    Action,
  IN     EFI_QUESTION_ID                       QuestionId,
  IN     UINT8                                 Type,
  IN OUT EFI_IFR_TYPE_VALUE                    *Value,
  OUT    EFI_BROWSER_ACTION_REQUEST            *ActionRequest
  )
{
  INTN        Length;
  EFI_STATUS  Status;

  Length = 0;
  if ((Type == EFI_IFR_TYPE_STRING) && (Value != NULL)) {
    Length = StringLength (Value->string);
  }

  Status = mDriverCallback (This, Action, QuestionId, Type, Value, ActionRequest);
  if ((Type == EFI_IFR_TYPE_STRING) && (Value != NULL) && (mCallCount < MAX_CALLS)) {
    mCalls[mCallCount].Action     = Action;
    mCalls[mCallCount].QuestionId = QuestionId;
    mCalls[mCallCount].Length     = Length;
    mCalls[mCallCount].Status     = Status;
    mCallCount++;
  }

  return Status;
}

// The package list that holds the form set, and the driver handle with its
// Config Access protocol.
STATIC
EFI_STATUS
FindFormSet (
  VOID
  )
{
  EFI_HII_HANDLE               *Handles;
  UINTN                        Size;
  EFI_HII_PACKAGE_LIST_HEADER  *List;
  UINTN                        ListSize;
  EFI_HANDLE                   DriverHandle;
  EFI_STATUS                   Status;
  UINT8                        *Bytes;

  Size   = 0;
  Status = gHiiDatabase->ListPackageLists (gHiiDatabase, EFI_HII_PACKAGE_FORMS, NULL, &Size, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_NOT_FOUND;
  }

  Handles = (EFI_HII_HANDLE *)AllocateZeroPool (Size);
  if (Handles == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Status = gHiiDatabase->ListPackageLists (gHiiDatabase, EFI_HII_PACKAGE_FORMS, NULL, &Size, Handles);
  for (UINTN Index = 0; !EFI_ERROR (Status) && (Index < Size / sizeof (EFI_HII_HANDLE)) && (mHiiHandle == NULL); Index++) {
    ListSize = 0;
    if (gHiiDatabase->ExportPackageLists (gHiiDatabase, Handles[Index], &ListSize, NULL) != EFI_BUFFER_TOO_SMALL) {
      continue;
    }

    List = (EFI_HII_PACKAGE_LIST_HEADER *)AllocateZeroPool (ListSize);
    if (List == NULL) {
      break;
    }

    if (!EFI_ERROR (gHiiDatabase->ExportPackageLists (gHiiDatabase, Handles[Index], &ListSize, List))) {
      Bytes = (UINT8 *)List;
      for (UINTN At = 0; At + 2 + sizeof (EFI_GUID) <= ListSize; At++) {
        if ((Bytes[At] == EFI_IFR_FORM_SET_OP) && CompareGuid ((EFI_GUID *)(Bytes + At + 2), &gDrivePasswordFormSetGuid)) {
          mHiiHandle = Handles[Index];
          break;
        }
      }
    }

    FreePool (List);
  }

  FreePool (Handles);
  if (mHiiHandle == NULL) {
    return EFI_NOT_FOUND;
  }

  Status = gHiiDatabase->GetPackageListHandle (gHiiDatabase, mHiiHandle, &DriverHandle);
  if (!EFI_ERROR (Status)) {
    Status = gBS->HandleProtocol (DriverHandle, &gEfiHiiConfigAccessProtocolGuid, (VOID **)&mConfigAccess);
  }

  return Status;
}

STATIC
CONST CHAR8 *
ActionName (
  IN EFI_BROWSER_ACTION  Action
  )
{
  switch (Action) {
    case EFI_BROWSER_ACTION_CHANGING:   return "CHANGING";
    case EFI_BROWSER_ACTION_CHANGED:    return "CHANGED";
    case EFI_BROWSER_ACTION_RETRIEVE:   return "RETRIEVE";
    case EFI_BROWSER_ACTION_FORM_OPEN:  return "FORM_OPEN";
    case EFI_BROWSER_ACTION_FORM_CLOSE: return "FORM_CLOSE";
    case EFI_BROWSER_ACTION_SUBMITTED:  return "SUBMITTED";
    default:                            return "OTHER";
  }
}

// SECURITY UNLOCK with a password on the first drive the ATA pass-thru
// offers; the pass-thru's status.
STATIC
EFI_STATUS
UnlockWith (
  IN CONST CHAR16  *Password
  )
{
  EFI_ATA_PASS_THRU_PROTOCOL        *PassThru;
  EFI_ATA_PASS_THRU_COMMAND_PACKET  Packet;
  EFI_ATA_COMMAND_BLOCK             Acb;
  EFI_ATA_STATUS_BLOCK              Asb;
  UINT8                             Block[512];
  UINT16                            Port;
  UINT16                            Multiplier;
  EFI_STATUS                        Status;

  Status = gBS->LocateProtocol (&gEfiAtaPassThruProtocolGuid, NULL, (VOID **)&PassThru);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Port       = 0xFFFF;
  Multiplier = 0xFFFF;
  Status     = PassThru->GetNextPort (PassThru, &Port);
  if (!EFI_ERROR (Status)) {
    Status = PassThru->GetNextDevice (PassThru, Port, &Multiplier);
  }

  if (EFI_ERROR (Status)) {
    return Status;
  }

  ZeroMem (Block, sizeof (Block));
  for (UINTN Index = 0; Index < ATA_SECURITY_PASSWORD_LENGTH && Password[Index] != 0; Index++) {
    Block[2 + Index] = (UINT8)Password[Index];
  }

  ZeroMem (&Packet, sizeof (Packet));
  ZeroMem (&Acb, sizeof (Acb));
  Acb.AtaCommand           = ATA_CMD_SECURITY_UNLOCK;
  Acb.AtaDeviceHead        = 0xE0;
  Packet.Acb               = &Acb;
  Packet.Asb               = &Asb;
  Packet.Timeout           = 30000000;
  Packet.OutDataBuffer     = Block;
  Packet.OutTransferLength = sizeof (Block);
  Packet.Protocol          = EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_OUT;
  Packet.Length            = EFI_ATA_PASS_THRU_LENGTH_BYTES | EFI_ATA_PASS_THRU_LENGTH_SECTOR_COUNT;
  Status                   = PassThru->PassThru (PassThru, Port, Multiplier, &Packet, NULL);
  ZeroMem (Block, sizeof (Block));
  return Status;
}

EFI_STATUS
EFIAPI
DrivePasswordFormCheckMain (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_SHELL_PARAMETERS_PROTOCOL  *Parameters;
  EFI_FORM_BROWSER2_PROTOCOL     *Browser;
  EFI_BROWSER_ACTION_REQUEST     Request;
  EFI_GUID                       FormSet;
  EFI_STATUS                     Status;
  BOOLEAN                        FirstIsProbe;
  UINTN                          Changing;
  UINTN                          Probes;
  UINTN                          Zeros;
  UINTN                          LastPasswordCall;
  CHAR8                          Detail[96];

  Status = gBS->HandleProtocol (ImageHandle, &gEfiShellParametersProtocolGuid, (VOID **)&Parameters);
  if (EFI_ERROR (Status) || (Parameters->Argc != 3)) {
    AsciiPrint ("usage: DrivePasswordFormCheck.efi OLD NEW\r\n");
    return EFI_INVALID_PARAMETER;
  }

  Status = FindFormSet ();
  AsciiSPrint (Detail, sizeof (Detail), "%r", Status);
  Check ("FormSetFound", !EFI_ERROR (Status), Detail);
  if (EFI_ERROR (Status)) {
    AsciiPrint ("CHECKS DONE %u\r\n", mChecks);
    return Status;
  }

  Status = gBS->LocateProtocol (&gEfiFormBrowser2ProtocolGuid, NULL, (VOID **)&Browser);
  if (EFI_ERROR (Status)) {
    Check ("FormBrowser", FALSE, "no form browser");
    AsciiPrint ("CHECKS DONE %u\r\n", mChecks);
    return Status;
  }

  mDriverCallback         = mConfigAccess->Callback;
  mConfigAccess->Callback = RecordingCallback;
  AsciiPrint ("DrivePasswordFormCheck: SendForm\r\n");
  FormSet = gDrivePasswordFormSetGuid;
  Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  Status  = Browser->SendForm (Browser, &mHiiHandle, 1, &FormSet, 0, NULL, &Request);
  mConfigAccess->Callback = mDriverCallback;
  AsciiPrint ("DrivePasswordFormCheck: SendForm %r, action request %u\r\n", Status, (UINT32)Request);

  //
  // The browser opens each password dialog with a probe: a CHANGING call
  // with an empty string, which tells it whether to ask for the old
  // password. String 0 resets the question when the person gives up.
  //
  FirstIsProbe     = FALSE;
  Probes           = 0;
  Zeros            = 0;
  Changing         = 0;
  LastPasswordCall = 0;
  for (UINTN Index = 0; Index < mCallCount; Index++) {
    RECORDED_CALL  *Call = &mCalls[Index];

    if (Call->Length == STRING_ZERO) {
      AsciiPrint ("DrivePasswordFormCheck: %a question 0x%x string 0 -> %r\r\n", ActionName (Call->Action), Call->QuestionId, Call->Status);
    } else {
      AsciiPrint ("DrivePasswordFormCheck: %a question 0x%x %d characters -> %r\r\n", ActionName (Call->Action), Call->QuestionId, (INT32)Call->Length, Call->Status);
    }

    if (Call->Action != EFI_BROWSER_ACTION_CHANGING) {
      continue;
    }

    if (Changing++ == 0) {
      FirstIsProbe = (Call->Length == 0);
    }

    LastPasswordCall = Index;
    Probes          += (Call->Length == 0) ? 1 : 0;
    Zeros           += (Call->Length == STRING_ZERO) ? 1 : 0;
  }

  AsciiSPrint (Detail, sizeof (Detail), "%u empty probes, the first call one of them", Probes);
  Check ("EmptyProbeFirst", FirstIsProbe, Detail);
  AsciiSPrint (Detail, sizeof (Detail), "%u calls with string 0", Zeros);
  Check ("StringZeroOnlyAtGiveUp", (Zeros == 1) && (mCalls[LastPasswordCall].Length == STRING_ZERO), Detail);

  Status = UnlockWith (Parameters->Argv[2]);
  AsciiSPrint (Detail, sizeof (Detail), "UNLOCK with the new password: %r", Status);
  Check ("NewPasswordOnDrive", !EFI_ERROR (Status), Detail);
  Status = UnlockWith (Parameters->Argv[1]);
  AsciiSPrint (Detail, sizeof (Detail), "UNLOCK with the old password: %r", Status);
  Check ("OldPasswordGone", Status == EFI_DEVICE_ERROR, Detail);
  AsciiPrint ("CHECKS DONE %u\r\n", mChecks);
  return EFI_SUCCESS;
}
