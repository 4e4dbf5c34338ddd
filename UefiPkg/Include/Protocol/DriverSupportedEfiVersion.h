/** @file
  Driver Supported EFI Version protocol: the version of the UEFI
  specification a driver was written to, on the driver's image handle.
**/
#ifndef PROTOCOL_DRIVER_SUPPORTED_EFI_VERSION_H_
#define PROTOCOL_DRIVER_SUPPORTED_EFI_VERSION_H_

#include <Uefi.h>

inline EFI_GUID gEfiDriverSupportedEfiVersionProtocolGuid = { 0x5c198761, 0x16a8, 0x4e69, { 0x97, 0x2c, 0x89, 0xd6, 0x79, 0x54, 0xf8, 0x1d } };

typedef struct {
  UINT32  Length;            // the size of this record
  UINT32  FirmwareVersion;   // (major << 16) | minor
} EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL;

static_assert (sizeof (EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL) == 8, "driver supported EFI version protocol");

#endif
