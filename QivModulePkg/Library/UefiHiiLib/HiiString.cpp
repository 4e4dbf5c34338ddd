/** @file
  HiiGetString: a string of a package list in the best language, where the
  UI language of the shared record comes right after the caller's choice.
**/
#include "UefiHiiLibInternal.h"

EFI_STRING
EFIAPI
HiiGetString (
  IN EFI_HII_HANDLE  HiiHandle,
  IN EFI_STRING_ID   StringId,
  IN CONST CHAR8     *Language  OPTIONAL
  )
{
  EFI_STATUS  Status;
  CHAR8       *SupportedLanguages;
  CHAR8       *Record;
  CHAR8       *BestLanguage;
  CHAR16      Probe;
  UINTN       StringSize;
  EFI_STRING  String;

  ASSERT (HiiHandle != NULL);
  ASSERT (StringId != 0);
  if ((HiiHandle == NULL) || (StringId == 0)) {
    return NULL;
  }

  SupportedLanguages = HiiGetSupportedLanguages (HiiHandle);
  if (SupportedLanguages == NULL) {
    return NULL;
  }

  Record = NULL;
  PlatformLanguageBuffer (TRUE, &Record);

  //
  // The caller's language, then the UI language, then the package list's
  // own first language.
  //
  String       = NULL;
  BestLanguage = GetBestLanguage (
                   SupportedLanguages,
                   FALSE,
                   (Language != NULL) ? Language : "",
                   (Record != NULL) ? Record : "",
                   SupportedLanguages,
                   NULL
                   );
  if (BestLanguage != NULL) {
    StringSize = 0;
    Status     = gHiiString->GetString (gHiiString, BestLanguage, HiiHandle, StringId, &Probe, &StringSize, NULL);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      String = (EFI_STRING)AllocateZeroPool (StringSize);
      if (String != NULL) {
        Status = gHiiString->GetString (gHiiString, BestLanguage, HiiHandle, StringId, String, &StringSize, NULL);
        if (EFI_ERROR (Status)) {
          FreePool (String);
          String = NULL;
        }
      }
    }

    FreePool (BestLanguage);
  }

  FreePool (SupportedLanguages);
  return String;
}
