/** @file
  HII helpers of the setup drivers: string packages in and out of the HII
  database and strings in the current UI language.

  This instance differs from the usual one in three places: HiiGetString
  prefers the UI language of the shared UI_LANGUAGE_BUFFER record,
  PlatformLanguageBuffer gives access to that record, and IsRtcDateValid
  tells whether the real-time clock holds a set date (while it does not,
  the record takes the platform's default language).
**/
#ifndef HII_LIB_H_
#define HII_LIB_H_

#include <Uefi.h>
#include <Uefi/UefiInternalFormRepresentation.h>

/**
  Registers a package list built from the given packages under PackageListGuid.
  Each variable argument is a package array as the string generator writes it
  (a UINT32 length, itself included, then the packages); the list ends with
  NULL. Returns the new HII handle, or NULL.
**/
EFI_HII_HANDLE
EFIAPI
HiiAddPackages (
  IN CONST EFI_GUID  *PackageListGuid,
  IN EFI_HANDLE      DeviceHandle  OPTIONAL,
  ...
  );

VOID
EFIAPI
HiiRemovePackages (
  IN EFI_HII_HANDLE  HiiHandle
  );

/**
  Sets string StringId of the package list in the languages of
  SupportedLanguages (';'-separated; NULL: every language of the package
  list). StringId 0 adds a new string in all of them. Returns the string id,
  or 0 on failure.
**/
EFI_STRING_ID
EFIAPI
HiiSetString (
  IN EFI_HII_HANDLE    HiiHandle,
  IN EFI_STRING_ID     StringId   OPTIONAL,
  IN CONST EFI_STRING  String,
  IN CONST CHAR8       *SupportedLanguages  OPTIONAL
  );

/**
  String StringId of the package list, in Language when given, else in the
  UI language of the shared record, else in the package list's first
  language. A new pool string the caller frees, or NULL.
**/
EFI_STRING
EFIAPI
HiiGetString (
  IN EFI_HII_HANDLE  HiiHandle,
  IN EFI_STRING_ID   StringId,
  IN CONST CHAR8     *Language  OPTIONAL
  );

/** The ';'-separated languages of the package list, a pool string, or NULL. **/
CHAR8 *
EFIAPI
HiiGetSupportedLanguages (
  IN EFI_HII_HANDLE  HiiHandle
  );

/**
  FALSE while the real-time clock holds no set date: GetTime fails, the
  year is below 2000, or the date is exactly 2000-01-01.
**/
BOOLEAN
EFIAPI
IsRtcDateValid (
  VOID
  );

/**
  The shared UI language record (created on first use in a boot).
  Get TRUE: *Language receives the record's address (its tag is at its
  start), or NULL when there is no record.
  Get FALSE: *Language is a new tag; a different tag of at most 31
  characters replaces the record's and sets its Changed flag.
**/
VOID
EFIAPI
PlatformLanguageBuffer (
  IN     BOOLEAN  Get,
  IN OUT CHAR8    **Language
  );

/**
  For a driver whose entry fails (its image is unloaded): when this image
  made the shared record in this boot, the record is uninstalled and freed
  (while the entry ran no other driver looked for it); otherwise nothing.
**/
VOID
EFIAPI
PlatformLanguageBufferRelease (
  VOID
  );

//
// Configuration headers, browser data and form updates.
//

/**
  A <ConfigHdr> "GUID=...&NAME=...&PATH=..." for the store Name of Guid whose
  driver is DriverHandle (its device path): the GUID's bytes and the device
  path's bytes as two lower-case hex digits each, each character of the
  name as four. NULL Name leaves NAME empty. A new pool string, or NULL.
**/
EFI_STRING
EFIAPI
HiiConstructConfigHdr (
  IN CONST EFI_GUID  *Guid  OPTIONAL,
  IN CONST CHAR16    *Name  OPTIONAL,
  IN EFI_HANDLE      DriverHandle
  );

/**
  TRUE when ConfigHdr (a <ConfigHdr>, or a request or response that starts
  with one) names the store Name of Guid; GUID and NAME are compared,
  without regard to the case of their hex digits.
**/
BOOLEAN
EFIAPI
HiiIsConfigHdrMatch (
  IN CONST EFI_STRING  ConfigHdr,
  IN CONST EFI_GUID    *Guid  OPTIONAL,
  IN CONST CHAR16      *Name  OPTIONAL
  );

/**
  Reads BlockSize bytes of the form browser's pending values of the store
  (VariableGuid, VariableName; both NULL: the form set's default store)
  into Block. FALSE when no form is shown, the store is unknown, or it is
  not that large.
**/
BOOLEAN
EFIAPI
HiiGetBrowserData (
  IN CONST EFI_GUID  *VariableGuid  OPTIONAL,
  IN CONST CHAR16    *VariableName  OPTIONAL,
  IN UINTN           BufferSize,
  OUT UINT8          *Buffer
  );

/**
  Hands BufferSize bytes of Buffer to the form browser as the pending values
  of the store; RequestElement ("&OFFSET=..&WIDTH=..") limits them to a part
  of the buffer. FALSE when the browser does not take them.
**/
BOOLEAN
EFIAPI
HiiSetBrowserData (
  IN CONST EFI_GUID  *VariableGuid  OPTIONAL,
  IN CONST CHAR16    *VariableName  OPTIONAL,
  IN UINTN           BufferSize,
  IN CONST UINT8     *Buffer,
  IN CONST CHAR16    *RequestElement  OPTIONAL
  );

/** A growing buffer of IFR op-codes; NULL when out of memory. **/
VOID *
EFIAPI
HiiAllocateOpCodeHandle (
  VOID
  );

VOID
EFIAPI
HiiFreeOpCodeHandle (
  VOID  *OpCodeHandle
  );

/**
  Appends an EFI_IFR_GUID op-code of OpCodeSize bytes (at least the GUID
  op-code itself) with Guid; GuidOpCode, when given, supplies the bytes
  after the GUID. Returns the op-code in the buffer (valid until the next
  append), or NULL.
**/
UINT8 *
EFIAPI
HiiCreateGuidOpCode (
  IN VOID            *OpCodeHandle,
  IN CONST EFI_GUID  *Guid,
  IN CONST VOID      *GuidOpCode  OPTIONAL,
  IN UINTN           OpCodeSize
  );

/** Appends an EFI_IFR_REF (goto FormId of the same form set); NULL on failure. **/
UINT8 *
EFIAPI
HiiCreateGotoOpCode (
  IN VOID             *OpCodeHandle,
  IN EFI_FORM_ID      FormId,
  IN EFI_STRING_ID    Prompt,
  IN EFI_STRING_ID    Help,
  IN UINT8            QuestionFlags,
  IN EFI_QUESTION_ID  QuestionId
  );

/**
  Replaces, in form FormId of form set FormSetGuid (NULL: the first form set)
  of the package list, the op-codes after the label that starts
  StartOpCodeHandle (an EFI_IFR_GUID_LABEL) with the rest of that handle:
  up to the label that starts EndOpCodeHandle when given, else only what
  follows the start label is inserted. EFI_NOT_FOUND when the form or a
  label is missing.
**/
EFI_STATUS
EFIAPI
HiiUpdateForm (
  IN EFI_HII_HANDLE  HiiHandle,
  IN EFI_GUID        *FormSetGuid  OPTIONAL,
  IN EFI_FORM_ID     FormId,
  IN VOID            *StartOpCodeHandle,
  IN VOID            *EndOpCodeHandle  OPTIONAL
  );

#endif
