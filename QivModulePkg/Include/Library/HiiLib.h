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

#endif
