/** @file
  Tables and helpers shared by the sources of the platform library.
**/
#ifndef PLATFORM_LIB_INTERNAL_H_
#define PLATFORM_LIB_INTERNAL_H_

#include <Uefi.h>

typedef struct {
  UINT8   Die;
  UINT32  Offset;
} I2C_PORT_ENTRY;

extern CONST I2C_PORT_ENTRY  mI2cPortMap[];

BOOLEAN
PlatformIsSocketPresent (
  IN UINTN  Socket
  );

#endif
