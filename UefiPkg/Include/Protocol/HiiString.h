/** @file
  HII String protocol: the strings of the string packages in the HII
  database, by package list, string id and language.
**/
#ifndef PROTOCOL_HII_STRING_H_
#define PROTOCOL_HII_STRING_H_

#include <Uefi.h>
#include <Uefi/UefiInternalFormRepresentation.h>
#include <Protocol/HiiFont.h>

// Declares the string interface: a GUID and a table of five functions that share the package list
// handle as their key. NewString adds a string and returns its id through StringId; GetString and
// SetString then use that id with a language tag to read or replace the text. The two language
// calls list which tags can be asked for.
inline EFI_GUID gEfiHiiStringProtocolGuid = { 0x0fd96974, 0x23aa, 0x4cdc, { 0xb9, 0xcb, 0x98, 0xd1, 0x77, 0x50, 0x32, 0x2a } };

typedef struct _EFI_HII_STRING_PROTOCOL EFI_HII_STRING_PROTOCOL;

// StringId is an output here, whereas SetString takes it by value. StringFontInfo comes from
// HiiFont.h and may be left out.
typedef EFI_STATUS (EFIAPI *EFI_HII_NEW_STRING)(CONST EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, EFI_STRING_ID *StringId, CONST CHAR8 *Language, CONST CHAR16 *LanguageName OPTIONAL, CONST EFI_STRING String, CONST EFI_FONT_INFO *StringFontInfo OPTIONAL);
// StringSize is in bytes, the terminating NUL included.
typedef EFI_STATUS (EFIAPI *EFI_HII_GET_STRING)(CONST EFI_HII_STRING_PROTOCOL *This, CONST CHAR8 *Language, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, EFI_STRING String, UINTN *StringSize, EFI_FONT_INFO **StringFontInfo OPTIONAL);
typedef EFI_STATUS (EFIAPI *EFI_HII_SET_STRING)(CONST EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, CONST CHAR8 *Language, CONST EFI_STRING String, CONST EFI_FONT_INFO *StringFontInfo OPTIONAL);
// Languages: the package list's language tags, ';'-separated, NUL-terminated.
typedef EFI_STATUS (EFIAPI *EFI_HII_GET_LANGUAGES)(CONST EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, CHAR8 *Languages, UINTN *LanguagesSize);
// SecondaryLanguagesSize is in and out: the buffer size in bytes on entry, and the needed size
// when the call returns EFI_BUFFER_TOO_SMALL.
typedef EFI_STATUS (EFIAPI *EFI_HII_GET_2ND_LANGUAGES)(CONST EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, CONST CHAR8 *PrimaryLanguage, CHAR8 *SecondaryLanguages, UINTN *SecondaryLanguagesSize);

struct _EFI_HII_STRING_PROTOCOL {
  EFI_HII_NEW_STRING         NewString;
  EFI_HII_GET_STRING         GetString;
  EFI_HII_SET_STRING         SetString;
  EFI_HII_GET_LANGUAGES      GetLanguages;
  EFI_HII_GET_2ND_LANGUAGES  GetSecondaryLanguages;
};

static_assert (sizeof (EFI_HII_STRING_PROTOCOL) == 40, "HII string protocol");
// GetString is the second 8-byte slot; moving it would make callers built against this table call
// another function.
static_assert (OFFSET_OF (EFI_HII_STRING_PROTOCOL, GetString) == 8, "HII string protocol");

#endif
