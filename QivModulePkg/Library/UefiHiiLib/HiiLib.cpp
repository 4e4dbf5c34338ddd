/** @file
  Package lists in and out of the HII database, the languages of a package
  list, and strings set by id.
**/
#include "UefiHiiLibInternal.h"

// Wraps the HII database and string protocols for callers that hold package arrays, handles and
// string ids. HiiAddPackages joins the arrays into one list and returns the handle that the other
// functions take; HiiRemovePackages ends the life of that handle. HiiSetString uses
// HiiGetSupportedLanguages when the caller names no languages, so a string reaches each language
// of the list. Failures come back as NULL or 0, and a missing required argument also trips an
// ASSERT.
EFI_HII_HANDLE
EFIAPI
HiiAddPackages (
  IN CONST EFI_GUID  *PackageListGuid,
  IN EFI_HANDLE      DeviceHandle  OPTIONAL,
  ...
  )
{
  VA_LIST                      Args;
  UINT8                        *Package;
  UINT32                       PackageLength;
  UINTN                        ListLength;
  EFI_HII_PACKAGE_LIST_HEADER  *List;
  UINT8                        *Cursor;
  EFI_HII_PACKAGE_HEADER       End;
  EFI_HII_HANDLE               HiiHandle;
  EFI_STATUS                   Status;

  ASSERT (PackageListGuid != NULL);
  if (PackageListGuid == NULL) {
    return NULL;
  }

  //
  // Each argument is a package array: a UINT32 length that counts itself,
  // then the packages. The list gets a header and an end package.
  //
  ListLength = sizeof (EFI_HII_PACKAGE_LIST_HEADER) + sizeof (EFI_HII_PACKAGE_HEADER);
  VA_START (Args, DeviceHandle);
  // The arguments are walked twice, first to add up the sizes and then to copy. The caller must
  // close them with NULL, which is the only end mark.
  for (Package = VA_ARG (Args, UINT8 *); Package != NULL; Package = VA_ARG (Args, UINT8 *)) {
    // Copied rather than read through a UINT32 pointer, because a byte array need not be aligned.
    CopyMem (&PackageLength, Package, sizeof (PackageLength));
    // A length below 4 could not count itself, and the subtraction that follows would wrap around.
    if (PackageLength < sizeof (UINT32)) {
      VA_END (Args);
      return NULL;
    }

    // Only the packages count: an array of length 104 adds 100 bytes to the 24 of list header and
    // end package, 124 in all.
    ListLength += PackageLength - sizeof (UINT32);
  }

  VA_END (Args);
  // The header stores the length in 32 bits, so a longer list could not be described.
  if (ListLength > MAX_UINT32) {
    return NULL;
  }

  List = (EFI_HII_PACKAGE_LIST_HEADER *)AllocateZeroPool (ListLength);
  if (List == NULL) {
    return NULL;
  }

  CopyGuid (&List->PackageListGuid, PackageListGuid);
  List->PackageLength = (UINT32)ListLength;
  Cursor              = (UINT8 *)(List + 1);

  VA_START (Args, DeviceHandle);
  for (Package = VA_ARG (Args, UINT8 *); Package != NULL; Package = VA_ARG (Args, UINT8 *)) {
    CopyMem (&PackageLength, Package, sizeof (PackageLength));
    CopyMem (Cursor, Package + sizeof (UINT32), PackageLength - sizeof (UINT32));
    Cursor += PackageLength - sizeof (UINT32);
  }

  VA_END (Args);

  End.Length = sizeof (EFI_HII_PACKAGE_HEADER);
  End.Type   = EFI_HII_PACKAGE_END;
  CopyMem (Cursor, &End, sizeof (End));

  HiiHandle = NULL;
  Status    = gHiiDatabase->NewPackageList (gHiiDatabase, List, DeviceHandle, &HiiHandle);
  FreePool (List);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] NewPackageList %g: %r\n", __FUNCTION__, __LINE__, PackageListGuid, Status));
    return NULL;
  }

  return HiiHandle;
}

VOID
EFIAPI
HiiRemovePackages (
  IN EFI_HII_HANDLE  HiiHandle
  )
{
  ASSERT (HiiHandle != NULL);
  if (HiiHandle != NULL) {
    gHiiDatabase->RemovePackageList (gHiiDatabase, HiiHandle);
  }
}

// Returns the languages as one string separated by ';', such as "en-US;zh-Hans", which the caller
// frees with FreePool.
CHAR8 *
EFIAPI
HiiGetSupportedLanguages (
  IN EFI_HII_HANDLE  HiiHandle
  )
{
  EFI_STATUS  Status;
  CHAR8       Probe;
  UINTN       Size;
  CHAR8       *Languages;

  ASSERT (HiiHandle != NULL);
  if (HiiHandle == NULL) {
    return NULL;
  }

  // A size of 0 makes the first call report the space needed; any other outcome, such as an
  // unknown handle, ends in NULL.
  Size   = 0;
  Status = gHiiString->GetLanguages (gHiiString, HiiHandle, &Probe, &Size);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return NULL;
  }

  Languages = (CHAR8 *)AllocateZeroPool (Size);
  if (Languages == NULL) {
    return NULL;
  }

  Status = gHiiString->GetLanguages (gHiiString, HiiHandle, Languages, &Size);
  if (EFI_ERROR (Status)) {
    FreePool (Languages);
    return NULL;
  }

  return Languages;
}

// A StringId of 0 asks for a new string, any other value replaces that string. The id is returned,
// or 0 after a failure; languages already written before the failure keep their text.
EFI_STRING_ID
EFIAPI
HiiSetString (
  IN EFI_HII_HANDLE    HiiHandle,
  IN EFI_STRING_ID     StringId   OPTIONAL,
  IN CONST EFI_STRING  String,
  IN CONST CHAR8       *SupportedLanguages  OPTIONAL
  )
{
  EFI_STATUS   Status;
  CHAR8        *AllLanguages;
  CONST CHAR8  *Languages;
  CONST CHAR8  *Start;
  UINTN        Length;
  CHAR8        *Language;

  ASSERT (HiiHandle != NULL && String != NULL);
  if ((HiiHandle == NULL) || (String == NULL)) {
    return 0;
  }

  AllLanguages = NULL;
  Languages    = SupportedLanguages;
  if (Languages == NULL) {
    AllLanguages = HiiGetSupportedLanguages (HiiHandle);
    if (AllLanguages == NULL) {
      return 0;
    }

    Languages = AllLanguages;
  }

  //
  // A new string is made in the first language (which reserves its id in
  // every language of the list) and set in the others.
  //
  Status = EFI_SUCCESS;
  for (Start = Languages; *Start != '\0' && !EFI_ERROR (Status); ) {
    for (Length = 0; Start[Length] != '\0' && Start[Length] != ';'; Length++) {
    }

    // Empty entries, as from a leading ';', are skipped.
    if (Length > 0) {
      // The protocols want a terminated name, so each entry is cut out into its own zero-filled
      // buffer.
      Language = (CHAR8 *)AllocateZeroPool (Length + 1);
      if (Language == NULL) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }

      CopyMem (Language, Start, Length);
      if (StringId == 0) {
        // NewString stores the new id in StringId, so the next pass takes the other branch: for
        // "en-US;zh-Hans" the first language creates the string and the second sets it.
        Status = gHiiString->NewString (gHiiString, HiiHandle, &StringId, Language, NULL, String, NULL);
      } else {
        Status = gHiiString->SetString (gHiiString, HiiHandle, StringId, Language, String, NULL);
      }

      FreePool (Language);
    }

    Start += Length;
    while (*Start == ';') {
      Start++;
    }
  }

  if (AllLanguages != NULL) {
    FreePool (AllLanguages);
  }

  return EFI_ERROR (Status) ? (EFI_STRING_ID)0 : StringId;
}
