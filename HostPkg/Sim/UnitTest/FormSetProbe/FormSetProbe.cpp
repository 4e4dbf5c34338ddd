/** @file
  A test driver of the host platform: a small form set for the form
  browser, written op-code by op-code with the IFR records of UefiPkg.

  Form set FormSetProbe (GUID below), EFI variable store 1 "ProbeNv"
  (non-volatile, 2 bytes), form 1:
    checkbox 0x0001 "Probe Switch"   ProbeNv byte 0
    numeric  0x0002 "Probe Level"    ProbeNv byte 1, 0 to 9
    action   0x0100 "Save And Leave" callback: on CHANGED the driver asks
                                     the browser to save and leave (SUBMIT)
  The form set's handle carries a vendor device path and HII config access;
  the store is an EFI variable, which the browser reads and writes itself,
  so ExtractConfig and RouteConfig answer EFI_NOT_FOUND.
**/
#include <Uefi.h>
#include <Uefi/UefiInternalFormRepresentation.h>
#include <Protocol/DevicePath.h>
#include <Protocol/HiiConfigAccess.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "FormSetProbeStrDefs.h"

// Builds an IFR form package in memory and publishes it through HII on a handle of its own. The
// entry point installs the device path and config access first, then has BuildForms fill mForms,
// then passes that buffer, the string package and the handle to HiiAddPackages. EmitOpCode is the
// sole writer of op-codes and advances mFormsSize, so the order of its calls is the order of the
// form set. After the entry returns, the driver acts only when the browser calls through
// mConfigAccess.
STATIC EFI_GUID  mFormSetProbeGuid = { 0x3f6e2a91, 0x58c4, 0x4d1b, { 0x8e, 0x07, 0x2a, 0xd9, 0x61, 0x4c, 0xb3, 0x5e } };

#pragma pack(push, 1)
typedef struct {
  VENDOR_DEVICE_PATH        Vendor;
  EFI_DEVICE_PATH_PROTOCOL  End;
} PROBE_DEVICE_PATH;
#pragma pack(pop)

// The node lengths are two bytes, low byte first, hence the size followed by 0. The vendor node
// holds its own copy of the GUID value in mFormSetProbeGuid, so a change to one does not reach the
// other.
STATIC PROBE_DEVICE_PATH  mDevicePath = {
  { { HARDWARE_DEVICE_PATH, HW_VENDOR_DP, { sizeof (VENDOR_DEVICE_PATH), 0 } }, { 0x3f6e2a91, 0x58c4, 0x4d1b, { 0x8e, 0x07, 0x2a, 0xd9, 0x61, 0x4c, 0xb3, 0x5e } } },
  { END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, { sizeof (EFI_DEVICE_PATH_PROTOCOL), 0 } }
};

// Starts as NULL, which makes the protocol installation create a new handle and store it here.
STATIC EFI_HANDLE  mDriverHandle;

//
// The form package as HiiAddPackages takes it: a UINT32 length that counts
// itself, then the package header and the op-codes.
//
STATIC UINT8  mForms[256];
// Bytes of mForms in use, headers included; also the offset at which the next op-code goes.
STATIC UINTN  mFormsSize;

// Fills in the header at the start of the caller's record, then appends Length bytes of it. The
// header's length field has 7 bits, so a record can be at most 127 bytes. Scope TRUE opens a scope
// that a later END op-code must close.
STATIC
VOID
EmitOpCode (
  IN VOID     *OpCode,
  IN UINT8    Code,
  IN UINTN    Length,
  IN BOOLEAN  Scope
  )
{
  EFI_IFR_OP_HEADER  *Header;

  Header         = (EFI_IFR_OP_HEADER *)OpCode;
  Header->OpCode = Code;
  Header->Length = (UINT8)Length;
  Header->Scope  = Scope ? 1 : 0;
  // Checked before the copy, since mFormsSize is both the write offset and the running total.
  ASSERT (mFormsSize + Length <= sizeof (mForms));
  CopyMem (mForms + mFormsSize, OpCode, Length);
  mFormsSize += Length;
}

// Lays out the package front to back, leaving the two headers for last because they hold the total
// size. Each record is zeroed first, so fields not set here, such as flags, go out as 0.
STATIC
VOID
BuildForms (
  VOID
  )
{
  EFI_IFR_FORM_SET        FormSet;
  UINT8                   StoreBuffer[sizeof (EFI_IFR_VARSTORE_EFI) + sizeof ("ProbeNv")];
  EFI_IFR_VARSTORE_EFI    *Store;
  EFI_IFR_FORM            Form;
  EFI_IFR_CHECKBOX        CheckBox;
  EFI_IFR_NUMERIC         Numeric;
  EFI_IFR_ACTION          Action;
  EFI_IFR_END             End;
  EFI_HII_PACKAGE_HEADER  Package;
  UINT32                  ArrayLength;

  // Skips the room for the headers, 4 + 4 = 8 bytes, and restarts the count, so a repeated call
  // would rebuild the package rather than append to it.
  mFormsSize = sizeof (UINT32) + sizeof (EFI_HII_PACKAGE_HEADER);

  ZeroMem (&FormSet, sizeof (FormSet));
  FormSet.Guid         = mFormSetProbeGuid;
  FormSet.FormSetTitle = STR_PROBE_TITLE;
  FormSet.Help         = STR_PROBE_HELP;
  EmitOpCode (&FormSet, EFI_IFR_FORM_SET_OP, sizeof (FormSet), TRUE);

  ZeroMem (StoreBuffer, sizeof (StoreBuffer));
  Store             = (EFI_IFR_VARSTORE_EFI *)StoreBuffer;
  Store->VarStoreId = 1;
  Store->Guid       = mFormSetProbeGuid;
  Store->Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
  Store->Size       = 2;
  CopyMem (StoreBuffer + OFFSET_OF (EFI_IFR_VARSTORE_EFI, Name), "ProbeNv", sizeof ("ProbeNv"));
  // The name is ASCII and of variable length, so the record runs from the header through the
  // name's terminator: 26 + 8 = 34 bytes. StoreBuffer is one byte longer, as the structure already
  // counts one character of Name.
  EmitOpCode (StoreBuffer, EFI_IFR_VARSTORE_EFI_OP, OFFSET_OF (EFI_IFR_VARSTORE_EFI, Name) + sizeof ("ProbeNv"), FALSE);

  ZeroMem (&Form, sizeof (Form));
  Form.FormId    = 1;
  Form.FormTitle = STR_PROBE_TITLE;
  EmitOpCode (&Form, EFI_IFR_FORM_OP, sizeof (Form), TRUE);

  ZeroMem (&CheckBox, sizeof (CheckBox));
  CheckBox.Question.Header.Prompt          = STR_PROBE_SWITCH;
  CheckBox.Question.Header.Help            = STR_PROBE_SWITCH_HELP;
  CheckBox.Question.QuestionId             = 0x0001;
  CheckBox.Question.VarStoreId             = 1;
  CheckBox.Question.VarStoreInfo.VarOffset = 0;
  EmitOpCode (&CheckBox, EFI_IFR_CHECKBOX_OP, sizeof (CheckBox), FALSE);

  ZeroMem (&Numeric, sizeof (Numeric));
  Numeric.Question.Header.Prompt          = STR_PROBE_LEVEL;
  Numeric.Question.Header.Help            = STR_PROBE_LEVEL_HELP;
  Numeric.Question.QuestionId             = 0x0002;
  Numeric.Question.VarStoreId             = 1;
  // Offsets are in bytes within the store and must stay below Store->Size. With the switch on and
  // level 7 the variable holds 01 07.
  Numeric.Question.VarStoreInfo.VarOffset = 1;
  Numeric.Flags                           = EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC;
  Numeric.data.u8.MinValue                = 0;
  Numeric.data.u8.MaxValue                = 9;
  Numeric.data.u8.Step                    = 1;
  // The data union is sized for 64-bit limits, but the SIZE_1 flag means three one-byte values
  // follow, so the length stops after them: 14 + 3 = 17 bytes.
  EmitOpCode (&Numeric, EFI_IFR_NUMERIC_OP, OFFSET_OF (EFI_IFR_NUMERIC, data) + 3 * sizeof (UINT8), FALSE);

  ZeroMem (&Action, sizeof (Action));
  Action.Question.Header.Prompt = STR_PROBE_SAVE;
  Action.Question.Header.Help   = STR_PROBE_SAVE_HELP;
  Action.Question.QuestionId    = 0x0100;
  // No VarStoreId is set, so the action has no storage; this flag is what makes the browser call
  // ProbeCallback for it.
  Action.Question.Flags         = EFI_IFR_FLAG_CALLBACK;
  EmitOpCode (&Action, EFI_IFR_ACTION_OP, sizeof (Action), FALSE);

  // Two ENDs match the two records emitted with Scope TRUE, innermost first. The questions open no
  // scope and need none.
  ZeroMem (&End, sizeof (End));
  EmitOpCode (&End, EFI_IFR_END_OP, sizeof (End), FALSE);  // the form
  EmitOpCode (&End, EFI_IFR_END_OP, sizeof (End), FALSE);  // the form set

  // The package's own length leaves out the leading UINT32, while ArrayLength below includes it:
  // with these records 117 and 121.
  Package.Length = (UINT32)(mFormsSize - sizeof (UINT32));
  Package.Type   = EFI_HII_PACKAGE_FORMS;
  CopyMem (mForms + sizeof (UINT32), &Package, sizeof (Package));
  ArrayLength = (UINT32)mFormsSize;
  CopyMem (mForms, &ArrayLength, sizeof (ArrayLength));
}

// A NULL Request is accepted and handed back through Progress; Results is left unwritten.
STATIC
EFI_STATUS
EFIAPI
ProbeExtractConfig (
  IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  IN CONST EFI_STRING                      Request,
  OUT EFI_STRING                           *Progress,
  OUT EFI_STRING                           *Results
  )
{
  if ((Progress == NULL) || (Results == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  *Progress = Request;
  return EFI_NOT_FOUND;
}

STATIC
EFI_STATUS
EFIAPI
ProbeRouteConfig (
  IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  IN CONST EFI_STRING                      Configuration,
  OUT EFI_STRING                           *Progress
  )
{
  if ((Configuration == NULL) || (Progress == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  *Progress = Configuration;
  return EFI_NOT_FOUND;
}

// CHANGING is accepted without a request, so the new value may stand; the submit request waits for
// CHANGED, which follows it. Changes to other questions succeed with ActionRequest untouched.
STATIC
EFI_STATUS
EFIAPI
ProbeCallback (
  IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  IN EFI_BROWSER_ACTION                    Action,
  IN EFI_QUESTION_ID                       QuestionId,
  IN UINT8                                 Type,
  IN EFI_IFR_TYPE_VALUE                    *Value,
  OUT EFI_BROWSER_ACTION_REQUEST           *ActionRequest
  )
{
  DEBUG ((DEBUG_INFO, "FormSetProbe: action %d question 0x%x\n", (INT32)Action, QuestionId));
  if ((Action != EFI_BROWSER_ACTION_CHANGING) && (Action != EFI_BROWSER_ACTION_CHANGED)) {
    return EFI_UNSUPPORTED;
  }

  if ((Action == EFI_BROWSER_ACTION_CHANGED) && (QuestionId == 0x0100) && (ActionRequest != NULL)) {
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_SUBMIT;
  }

  return EFI_SUCCESS;
}

STATIC EFI_HII_CONFIG_ACCESS_PROTOCOL  mConfigAccess = { ProbeExtractConfig, ProbeRouteConfig, ProbeCallback };

EFI_STATUS
EFIAPI
FormSetProbeEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS      Status;
  EFI_HII_HANDLE  HiiHandle;

  Status = gBS->InstallMultipleProtocolInterfaces (
                  &mDriverHandle,
                  &gEfiDevicePathProtocolGuid,
                  &mDevicePath,
                  &gEfiHiiConfigAccessProtocolGuid,
                  &mConfigAccess,
                  NULL
                  );
  if (EFI_ERROR (Status)) {
    return Status;
  }

  BuildForms ();
  // The handle ties the packages to mConfigAccess, through which the browser reaches the callback.
  // NULL ends the list of packages.
  HiiHandle = HiiAddPackages (&mFormSetProbeGuid, mDriverHandle, FormSetProbeStrings, mForms, NULL);
  // HiiAddPackages reports failure only as NULL, so the status is chosen here. Both protocols come
  // off again, because a failed entry gets the image unloaded and their interfaces lie in its
  // memory.
  if (HiiHandle == NULL) {
    gBS->UninstallMultipleProtocolInterfaces (
           mDriverHandle,
           &gEfiDevicePathProtocolGuid,
           &mDevicePath,
           &gEfiHiiConfigAccessProtocolGuid,
           &mConfigAccess,
           NULL
           );
    return EFI_OUT_OF_RESOURCES;
  }

  return EFI_SUCCESS;
}
