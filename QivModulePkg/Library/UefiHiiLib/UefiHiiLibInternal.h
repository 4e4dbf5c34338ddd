/** @file
  Shared declarations of the HII library's sources.
**/
#ifndef UEFI_HII_LIB_INTERNAL_H_
#define UEFI_HII_LIB_INTERNAL_H_

#include <Uefi.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiString.h>
#include <Protocol/UiLanguageBuffer.h>
#include <Library/HiiLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

//
// The UI language tag used while nothing better is known.
//
#define UI_DEFAULT_LANGUAGE  "zh-Hans"

//
// This image's pointer to the one UI language record of the boot; NULL
// until the first use finds or makes it.
//
extern UI_LANGUAGE_BUFFER  *mPlatLang;

#endif
