/** @file
  USB 2 Host Controller protocol: only its GUID and type name; the firmware
  watches for its installation and does not call it.
**/
#ifndef PROTOCOL_USB2_HOST_CONTROLLER_H_
#define PROTOCOL_USB2_HOST_CONTROLLER_H_

#include <Uefi.h>

inline EFI_GUID gEfiUsb2HcProtocolGuid = { 0x3e745226, 0x9818, 0x45b6, { 0xa2, 0xac, 0xd7, 0xcd, 0x0e, 0x8b, 0xa2, 0xbc } };

typedef struct _EFI_USB2_HC_PROTOCOL EFI_USB2_HC_PROTOCOL;

#endif
