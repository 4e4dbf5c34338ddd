/** @file
  The shared UI language record (UiLanguageBufferProtocol) and the rule
  that an RTC without a set date forces the default UI language.
**/
#include "UefiHiiLibInternal.h"

UI_LANGUAGE_BUFFER  *mPlatLang = NULL;

//
// Whether this image made the record (and on which handle), so that it can
// take it back when the image unloads after a failed entry.
//
STATIC BOOLEAN     mPlatLangOwned;
STATIC EFI_HANDLE  mPlatLangHandle;

BOOLEAN
EFIAPI
IsRtcDateValid (
  VOID
  )
{
  EFI_STATUS  Status;
  EFI_TIME    Time;

  Status = gRT->GetTime (&Time, NULL);
  if (EFI_ERROR (Status)) {
    //
    // No time was read: nothing says the clock holds a set date.
    //
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] GetTime: %r\n", __FUNCTION__, __LINE__, Status));
    return FALSE;
  }

  if (Time.Year < 2000) {
    return FALSE;
  }

  if ((Time.Year == 2000) && (Time.Month == 1) && (Time.Day == 1)) {
    return FALSE;
  }

  return TRUE;
}

/**
  Copies Tag (a buffer of Size bytes) into a record's language field when it
  fits: a terminator within Size bytes and at most 31 characters. FALSE
  leaves Field alone.
**/
STATIC
BOOLEAN
CopyLanguageTag (
  OUT CHAR8        *Field,
  IN  CONST CHAR8  *Tag,
  IN  UINTN        Size
  )
{
  UINTN  Limit;
  UINTN  Length;

  if (Tag == NULL) {
    return FALSE;
  }

  Limit  = MIN (Size, (UINTN)UI_LANGUAGE_TAG_SIZE);
  Length = AsciiStrnLenS (Tag, Limit);
  if (Length >= Limit) {
    return FALSE;
  }

  CopyMem (Field, Tag, Length);
  ZeroMem (Field + Length, UI_LANGUAGE_TAG_SIZE - Length);
  return TRUE;
}

/**
  Creates the record of this boot from PlatformLang and the RTC rule and
  installs it on a new handle. Leaves mPlatLang NULL when that fails.
**/
STATIC
VOID
CreateLanguageRecord (
  VOID
  )
{
  EFI_STATUS          Status;
  UI_LANGUAGE_BUFFER  *Record;
  CHAR8               *PlatformLang;
  UINTN               Size;
  EFI_HANDLE          Handle;

  Record = (UI_LANGUAGE_BUFFER *)AllocateZeroPool (sizeof (UI_LANGUAGE_BUFFER));
  if (Record == NULL) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] no memory for the UI language record\n", __FUNCTION__, __LINE__));
    return;
  }

  PlatformLang = NULL;
  Size         = 0;
  Status       = GetEfiGlobalVariable2 (u"PlatformLang", (VOID **)&PlatformLang, &Size);
  if (EFI_ERROR (Status) || !CopyLanguageTag (Record->Language, PlatformLang, Size)) {
    CopyLanguageTag (Record->Language, UI_DEFAULT_LANGUAGE, sizeof (UI_DEFAULT_LANGUAGE));
  }

  if (PlatformLang != NULL) {
    FreePool (PlatformLang);
  }

  if (!IsRtcDateValid ()) {
    CopyLanguageTag (Record->Language, UI_DEFAULT_LANGUAGE, sizeof (UI_DEFAULT_LANGUAGE));
  }

  Handle = NULL;
  Status = gBS->InstallProtocolInterface (&Handle, &gUiLanguageBufferProtocolGuid, EFI_NATIVE_INTERFACE, Record);
  mPlatLangHandle = Handle;
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] install UiLanguageBufferProtocol: %r\n", __FUNCTION__, __LINE__, Status));
    FreePool (Record);
    return;
  }

  mPlatLang      = Record;
  mPlatLangOwned = TRUE;
}

VOID
EFIAPI
PlatformLanguageBufferRelease (
  VOID
  )
{
  if (!mPlatLangOwned || (mPlatLang == NULL)) {
    return;
  }

  if (!EFI_ERROR (gBS->UninstallProtocolInterface (mPlatLangHandle, &gUiLanguageBufferProtocolGuid, mPlatLang))) {
    FreePool (mPlatLang);
  }

  mPlatLang      = NULL;
  mPlatLangOwned = FALSE;
}

VOID
EFIAPI
PlatformLanguageBuffer (
  IN     BOOLEAN  Get,
  IN OUT CHAR8    **Language
  )
{
  EFI_STATUS  Status;
  UINTN       Length;

  if (Language == NULL) {
    return;
  }

  if (mPlatLang == NULL) {
    Status = gBS->LocateProtocol (&gUiLanguageBufferProtocolGuid, NULL, (VOID **)&mPlatLang);
    if (EFI_ERROR (Status)) {
      mPlatLang = NULL;
      CreateLanguageRecord ();
    }
  }

  if (Get) {
    *Language = (CHAR8 *)mPlatLang;
    return;
  }

  if ((mPlatLang == NULL) || (*Language == NULL)) {
    return;
  }

  Length = AsciiStrnLenS (*Language, UI_LANGUAGE_TAG_SIZE);
  if (Length >= UI_LANGUAGE_TAG_SIZE) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] language tag longer than %d characters\n", __FUNCTION__, __LINE__, UI_LANGUAGE_TAG_SIZE - 1));
    return;
  }

  if (AsciiStrCmp (mPlatLang->Language, *Language) != 0) {
    CopyLanguageTag (mPlatLang->Language, *Language, Length + 1);
    mPlatLang->Changed = 1;
  }
}
