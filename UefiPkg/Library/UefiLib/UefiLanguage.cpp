/** @file
  Choice of the best language among the ones a caller supports.
**/
#include <Uefi.h>
#include <Library/UefiLib.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

//
// Length of the first language code of a list: up to ';' for RFC 4646
// tags, three characters for ISO 639-2 codes.
//
STATIC
UINTN
FirstCodeLength (
  IN CONST CHAR8  *List,
  IN BOOLEAN      Iso639
  )
{
  UINTN  Length = 0;

  if (Iso639) {
    while ((Length < 3) && (List[Length] != '\0')) {
      Length++;
    }

    return Length;
  }

  while ((List[Length] != '\0') && (List[Length] != ';')) {
    Length++;
  }

  return Length;
}

CHAR8 *
EFIAPI
GetBestLanguage (
  IN CONST CHAR8  *SupportedLanguages,
  IN UINTN        Iso639Language,
  ...
  )
{
  VA_LIST      Args;
  CONST CHAR8  *Language;
  CONST CHAR8  *Supported;
  UINTN        LanguageLength;
  UINTN        CompareLength;
  CHAR8        *BestLanguage;
  BOOLEAN      Iso639 = (BOOLEAN)(Iso639Language != 0);

  if (SupportedLanguages == NULL) {
    return NULL;
  }

  VA_START (Args, Iso639Language);
  for (Language = VA_ARG (Args, CONST CHAR8 *); Language != NULL; Language = VA_ARG (Args, CONST CHAR8 *)) {
    //
    // Only the first code of each argument counts. A supported code matches
    // when it equals the code: an RFC 4646 tag that is not supported as a
    // whole is cut back at its last '-' and tried again against the whole
    // list ("zh-Hans-CN", then "zh-Hans", then "zh"), never widened ("e"
    // is not "en-US"); an ISO 639-2 code is its three characters.
    //
    LanguageLength = FirstCodeLength (Language, Iso639);
    while (LanguageLength > 0) {
      for (Supported = SupportedLanguages; *Supported != '\0'; Supported += CompareLength) {
        if (!Iso639) {
          while (*Supported == ';') {
            Supported++;
          }

          if (*Supported == '\0') {
            break;
          }
        }

        CompareLength = FirstCodeLength (Supported, Iso639);
        if (CompareLength == 0) {
          break;
        }

        if (LanguageLength != CompareLength) {
          continue;
        }

        if (AsciiStrnCmp (Supported, Language, LanguageLength) == 0) {
          VA_END (Args);
          BestLanguage = (CHAR8 *)AllocateZeroPool (CompareLength + 1);
          if (BestLanguage == NULL) {
            return NULL;
          }

          CopyMem (BestLanguage, Supported, CompareLength);
          return BestLanguage;
        }
      }

      if (Iso639) {
        LanguageLength = 0;
      } else {
        for (LanguageLength--; (LanguageLength > 0) && (Language[LanguageLength] != '-'); LanguageLength--) {
        }
      }
    }
  }

  VA_END (Args);
  return NULL;
}
