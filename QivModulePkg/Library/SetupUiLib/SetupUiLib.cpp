/** @file
  Constructor and destructor of the setup dialog library, its string
  package and the strings it loads.
**/
#include "SetupUiLibInternal.h"

EFI_GUID  gSetupUiStringPackageGuid = {
  0xeecdab61, 0x5444, 0x429d, { 0xa7, 0x89, 0x06, 0xf3, 0x40, 0x5a, 0xc5, 0xe4 }
};

EFI_HII_HANDLE  mSetupUiStringHandle = NULL;
CONST CHAR16    *mSetupUiDefaultString = NULL;
CHAR16          *mSpaceBuf = NULL;
CHAR16          *mSetupUiStrings[SETUP_UI_LOADED_STRING_COUNT];

// Replacement texts for the next box that uses them; ShowUiDialog frees them once shown, so they
// must be pool memory.
CHAR16   *gYesButtonTitle      = NULL;
CHAR16   *gNoButtonTitle       = NULL;
BOOLEAN  gYesNoButtonTitleSet  = FALSE;
CHAR16   *gEnterButton         = NULL;
BOOLEAN  gEnterButtonSet       = FALSE;
CHAR16   *gContinueButton      = NULL;
BOOLEAN  gContinueButtonSet    = FALSE;

VOID
EFIAPI
FreePoolAndNull (
  IN OUT VOID  **Buffer
  )
{
  if ((Buffer != NULL) && (*Buffer != NULL)) {
    FreePool (*Buffer);
    *Buffer = NULL;
  }
}

// Returns a pool copy the caller frees, the default text included, so callers need not tell the
// two apart. NULL means that even the default could not be copied.
CHAR16 *
EFIAPI
GetStringOrDefault (
  IN EFI_STRING_ID   StringId,
  IN EFI_HII_HANDLE  HiiHandle
  )
{
  CHAR16        *String;
  CONST CHAR16  *Default;

  String = NULL;
  if ((HiiHandle != NULL) && (StringId != 0)) {
    String = HiiGetString (HiiHandle, StringId, NULL);
  }

  if (String == NULL) {
    Default = (mSetupUiDefaultString != NULL) ? mSetupUiDefaultString : u"!";
    String  = (CHAR16 *)AllocateCopyPool (StrSize (Default), Default);
  }

  return String;
}

// Has to follow HiiAddPackages: with a NULL handle each loaded string would be the default text.
VOID
InitSetupUiStrings (
  VOID
  )
{
  mSetupUiDefaultString = u"!";

  mSpaceBuf = (CHAR16 *)AllocatePool ((SETUP_UI_SPACE_COUNT + 1) * sizeof (CHAR16));
  ASSERT (mSpaceBuf != NULL);
  // ASSERT may be compiled out, so the pointer is tested again.
  if (mSpaceBuf != NULL) {
    SetUnicodeMem (mSpaceBuf, SETUP_UI_SPACE_COUNT, u' ');
    mSpaceBuf[SETUP_UI_SPACE_COUNT] = u'\0';
  }

  for (UINTN Index = 0; Index < SETUP_UI_LOADED_STRING_COUNT; Index++) {
    mSetupUiStrings[Index] = GetStringOrDefault ((EFI_STRING_ID)(SETUP_UI_FIRST_LOADED_STRING + Index), mSetupUiStringHandle);
  }
}

// The default text is a literal, so it is not freed with the pool buffers.
VOID
FreeSetupUiStrings (
  VOID
  )
{
  FreePoolAndNull ((VOID **)&mSpaceBuf);
  for (UINTN Index = 0; Index < SETUP_UI_LOADED_STRING_COUNT; Index++) {
    FreePoolAndNull ((VOID **)&mSetupUiStrings[Index]);
  }
}

EFI_STATUS
EFIAPI
SetupUiLibConstructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  PlatformLanguageInit (TRUE);

  // Where ASSERT is compiled out, a failed registration does not stop the image: the handle stays
  // NULL and GetStringOrDefault falls back to "!".
  mSetupUiStringHandle = HiiAddPackages (&gSetupUiStringPackageGuid, ImageHandle, SetupUiLibStrings, NULL);
  ASSERT (mSetupUiStringHandle != NULL);

  InitSetupUiStrings ();
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
SetupUiLibDestructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  if (mSetupUiStringHandle != NULL) {
    HiiRemovePackages (mSetupUiStringHandle);
    mSetupUiStringHandle = NULL;
  }

  FreeSetupUiStrings ();
  // A box left on screen may still hold its screen copy.
  FreePoolAndNull ((VOID **)&mSavedScreen);
  ClearDialogRect ();

  // Replacements that were set but not yet shown in a box are still held at this point.
  FreePoolAndNull ((VOID **)&gYesButtonTitle);
  FreePoolAndNull ((VOID **)&gNoButtonTitle);
  FreePoolAndNull ((VOID **)&gEnterButton);
  FreePoolAndNull ((VOID **)&gContinueButton);
  return EFI_SUCCESS;
}
