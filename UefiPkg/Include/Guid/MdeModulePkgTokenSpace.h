/** @file
  The token space of the platform's MdeModulePkg dynamic-ex settings.
**/
#ifndef MDE_MODULE_PKG_TOKEN_SPACE_H_
#define MDE_MODULE_PKG_TOKEN_SPACE_H_

#include <Uefi.h>

inline EFI_GUID  gEfiMdeModulePkgTokenSpaceGuid = {
  0xA1AFF049, 0xFDEB, 0x442A, { 0xB3, 0x20, 0x13, 0xAB, 0x4C, 0xB7, 0x2B, 0xBC }
};

#endif
