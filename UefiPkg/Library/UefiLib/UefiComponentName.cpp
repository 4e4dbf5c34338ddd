/** @file
  Helpers of the component-name protocols: the name of a table by language,
  and whether a driver manages a controller.
**/
#include <Uefi.h>
#include <Library/UefiLib.h>
#include <Library/BaseLib.h>
#include <Library/UefiBootServicesTableLib.h>

//
// Whether List carries Language: ISO 639-2 codes are taken three
// characters at a time, RFC 4646 tags one ';'-separated entry at a time and
// compared whole ("en" is not "en-US").
//
STATIC
BOOLEAN
LanguageInList (
  IN CONST CHAR8  *Language,
  IN CONST CHAR8  *List,
  IN BOOLEAN      Iso639
  )
{
  UINTN  Length;
  UINTN  Entry;

  if (Iso639) {
    for ( ; *List != '\0'; List += 3) {
      if (AsciiStrnLenS (List, 3) < 3) {
        return FALSE;
      }

      if (AsciiStrnCmp (Language, List, 3) == 0) {
        return TRUE;
      }
    }

    return FALSE;
  }

  Length = AsciiStrLen (Language);
  while (*List != '\0') {
    for (Entry = 0; List[Entry] != '\0' && List[Entry] != ';'; Entry++) {
    }

    if ((Entry == Length) && (AsciiStrnCmp (Language, List, Length) == 0)) {
      return TRUE;
    }

    List += Entry;
    if (*List == ';') {
      List++;
    }
  }

  return FALSE;
}

EFI_STATUS
EFIAPI
LookupUnicodeString2 (
  IN CONST CHAR8                     *Language,
  IN CONST CHAR8                     *SupportedLanguages,
  IN CONST EFI_UNICODE_STRING_TABLE  *UnicodeStringTable,
  OUT CHAR16                         **UnicodeString,
  IN BOOLEAN                         Iso639Language
  )
{
  if ((Language == NULL) || (UnicodeString == NULL) || (UnicodeStringTable == NULL) ||
      (SupportedLanguages == NULL))
  {
    return EFI_INVALID_PARAMETER;
  }

  if (Iso639Language && (AsciiStrnLenS (Language, 3) < 3)) {
    return EFI_UNSUPPORTED;
  }

  if (!LanguageInList (Language, SupportedLanguages, Iso639Language)) {
    return EFI_UNSUPPORTED;
  }

  for ( ; UnicodeStringTable->Language != NULL; UnicodeStringTable++) {
    if (LanguageInList (Language, UnicodeStringTable->Language, Iso639Language)) {
      *UnicodeString = UnicodeStringTable->UnicodeString;
      return EFI_SUCCESS;
    }
  }

  return EFI_UNSUPPORTED;
}

EFI_STATUS
EFIAPI
EfiTestManagedDevice (
  IN EFI_HANDLE  ControllerHandle,
  IN EFI_HANDLE  DriverBindingHandle,
  IN EFI_GUID    *ProtocolGuid
  )
{
  EFI_STATUS  Status;
  VOID        *Interface;

  if ((ControllerHandle == NULL) || (ProtocolGuid == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  //
  // An open BY_DRIVER of a protocol the driver already holds that way
  // answers EFI_ALREADY_STARTED; success means no one held it, so the test
  // open is undone.
  //
  Status = gBS->OpenProtocol (ControllerHandle, ProtocolGuid, &Interface, DriverBindingHandle, ControllerHandle, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (!EFI_ERROR (Status)) {
    gBS->CloseProtocol (ControllerHandle, ProtocolGuid, DriverBindingHandle, ControllerHandle);
    return EFI_UNSUPPORTED;
  }

  return (Status == EFI_ALREADY_STARTED) ? EFI_SUCCESS : EFI_UNSUPPORTED;
}
