/** @file
  The four global language variables: LangCodes, PlatformLangCodes, Lang
  and PlatformLang, set from the platform's fixed values whenever a setup
  driver loads.
**/
#ifndef PLATFORM_LANGUAGE_LIB_H_
#define PLATFORM_LANGUAGE_LIB_H_

#include <Uefi.h>

/**
  TRUE when Language is one of SupportedLang: 3-letter codes packed without
  separators when Iso639Language is TRUE ("engfra"), else RFC 4646 tags
  separated by ';' ("zh-Hans;en").
**/
BOOLEAN
EFIAPI
PlatformIsLangInSupportedLangCodes (
  IN CONST CHAR8  *SupportedLang,
  IN CONST CHAR8  *Language,
  IN BOOLEAN      Iso639Language
  );

/**
  Writes DefaultLang (non-volatile, boot and runtime access) into the global
  variable LangName when that is missing or not in SupportedLang.
**/
VOID
EFIAPI
SetLanguageVariableDefault (
  IN CONST CHAR16  *LangName,
  IN CONST CHAR8   *SupportedLang,
  IN CONST CHAR8   *DefaultLang,
  IN BOOLEAN       Iso639Language
  );

/**
  LangCodesSettingRequired TRUE rewrites LangCodes and PlatformLangCodes;
  then Lang and PlatformLang get their defaults when they are missing or
  not supported.
**/
VOID
EFIAPI
PlatformLanguageInit (
  IN BOOLEAN  LangCodesSettingRequired
  );

#endif
