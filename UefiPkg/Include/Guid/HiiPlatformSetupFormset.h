/** @file
  Form set class GUIDs: a form set carrying the platform setup class is
  shown by the platform's setup front page.
**/
#ifndef GUID_HII_PLATFORM_SETUP_FORMSET_H_
#define GUID_HII_PLATFORM_SETUP_FORMSET_H_

#include <Uefi.h>

inline EFI_GUID gEfiHiiPlatformSetupFormsetGuid = { 0x93039971, 0x8545, 0x4b04, { 0xb4, 0x5e, 0x32, 0xeb, 0x83, 0x26, 0x04, 0x0e } };

#endif
