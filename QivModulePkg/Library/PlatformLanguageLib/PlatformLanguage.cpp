/** @file
  LangCodes, PlatformLangCodes, Lang and PlatformLang from the platform's
  fixed values.
**/
#include <Uefi.h>
#include <Library/PlatformLanguageLib.h>
#include <Library/UefiLib.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

// Keeps the firmware's language variables consistent with the code lists built into the image.
// PlatformLanguageInit reads lists and defaults from fixed PCDs, publishes the lists when asked,
// then passes each language variable to SetLanguageVariableDefault. That reads the stored value
// and tests it with PlatformIsLangInSupportedLangCodes, so a supported choice survives and
// anything else is replaced. The test uses the PCD lists directly and does not depend on the list
// variables having been written.
#define LANG_CODE_LENGTH  3   // ISO 639-2 codes: "eng"

BOOLEAN
EFIAPI
PlatformIsLangInSupportedLangCodes (
  IN CONST CHAR8  *SupportedLang,
  IN CONST CHAR8  *Language,
  IN BOOLEAN      Iso639Language
  )
{
  UINTN        Length;
  UINTN        EntryLength;
  CONST CHAR8  *Entry;

  if ((SupportedLang == NULL) || (Language == NULL)) {
    return FALSE;
  }

  if (Iso639Language) {
    Length = AsciiStrLen (SupportedLang);
    // Steps by whole codes so that a match cannot straddle two of them: "engfra" is tried at
    // offsets 0 and 3, and "ngf" is not found.
    for (UINTN Index = 0; Index < Length; Index += LANG_CODE_LENGTH) {
      if (AsciiStrnCmp (SupportedLang + Index, Language, LANG_CODE_LENGTH) == 0) {
        return TRUE;
      }
    }

    return FALSE;
  }

  Length = AsciiStrLen (Language);
  for (Entry = SupportedLang; *Entry != '\0'; ) {
    while (*Entry == ';') {
      Entry++;
    }

    for (EntryLength = 0; Entry[EntryLength] != '\0' && Entry[EntryLength] != ';'; EntryLength++) {
    }

    // Equal lengths are required first, so "zh" does not match "zh-Hans". For "zh-Hans;en" and
    // "en", the 7-character entry is passed over and the next, of 2, matches. A trailing ';'
    // yields an empty entry, which never matches, even for an empty Language.
    if ((EntryLength != 0) && (EntryLength == Length) && (AsciiStrnCmp (Entry, Language, Length) == 0)) {
      return TRUE;
    }

    Entry += EntryLength;
  }

  return FALSE;
}

VOID
EFIAPI
SetLanguageVariableDefault (
  IN CONST CHAR16  *LangName,
  IN CONST CHAR8   *SupportedLang,
  IN CONST CHAR8   *DefaultLang,
  IN BOOLEAN       Iso639Language
  )
{
  EFI_STATUS  Status;
  CHAR8       *Value;
  UINTN       Size;
  BOOLEAN     Supported;

  // A default outside the list would fail the check below after being stored, and so be written
  // again on each call.
  ASSERT (PlatformIsLangInSupportedLangCodes (SupportedLang, DefaultLang, Iso639Language));

  Value     = NULL;
  Size      = 0;
  Supported = FALSE;
  Status    = GetEfiGlobalVariable2 (LangName, (VOID **)&Value, &Size);
  //
  // The stored value is read only within its size: one without a
  // terminator there is not a language of the list.
  //
  if (!EFI_ERROR (Status) && (Value != NULL) && (AsciiStrnLenS (Value, Size) < Size)) {
    Supported = PlatformIsLangInSupportedLangCodes (SupportedLang, Value, Iso639Language);
  }

  if (!Supported) {
    // AsciiStrSize counts the terminator, so "eng" is stored as 4 bytes and passes the terminator
    // check when next read.
    gRT->SetVariable (
           (CHAR16 *)LangName,
           &gEfiGlobalVariableGuid,
           EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
           AsciiStrSize (DefaultLang),
           (VOID *)DefaultLang
           );
  }

  if (Value != NULL) {
    FreePool (Value);
  }
}

VOID
EFIAPI
PlatformLanguageInit (
  IN BOOLEAN  LangCodesSettingRequired
  )
{
  CONST CHAR8  *LangCodes         = (CONST CHAR8 *)FixedPcdGetPtr (PcdUefiVariableDefaultLangCodes);
  CONST CHAR8  *PlatformLangCodes = (CONST CHAR8 *)FixedPcdGetPtr (PcdUefiVariableDefaultPlatformLangCodes);
  BOOLEAN      Deprecate          = FixedPcdGetBool (PcdUefiVariableDefaultLangDeprecate);

  //
  // The results of SetVariable are not checked: a language variable that
  // cannot be written leaves the firmware on its defaults.
  //
  if (LangCodesSettingRequired) {
    if (!Deprecate) {
      // Without the non-volatile attribute the lists last until reset, so they have to be set
      // again on each boot.
      gRT->SetVariable (
             (CHAR16 *)u"LangCodes",
             &gEfiGlobalVariableGuid,
             EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
             AsciiStrSize (LangCodes),
             (VOID *)LangCodes
             );
    }

    gRT->SetVariable (
           (CHAR16 *)u"PlatformLangCodes",
           &gEfiGlobalVariableGuid,
           EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
           AsciiStrSize (PlatformLangCodes),
           (VOID *)PlatformLangCodes
           );
  }

  // Deprecation drops the ISO 639-2 pair, LangCodes and Lang, together; the RFC 4646 pair is
  // handled either way.
  if (!Deprecate) {
    SetLanguageVariableDefault (u"Lang", LangCodes, (CONST CHAR8 *)FixedPcdGetPtr (PcdUefiVariableDefaultLang), TRUE);
  }

  SetLanguageVariableDefault (
    u"PlatformLang",
    PlatformLangCodes,
    (CONST CHAR8 *)FixedPcdGetPtr (PcdUefiVariableDefaultPlatformLang),
    FALSE
    );
}
