/** @file
  Marks the handle of the console's output device (no interface).
**/
#ifndef GUID_CONSOLE_OUT_DEVICE_H_
#define GUID_CONSOLE_OUT_DEVICE_H_

#include <Uefi/UefiBaseType.h>

inline EFI_GUID gEfiConsoleOutDeviceGuid = { 0xd3b36f2c, 0xd551, 0x11d4, { 0x9a, 0x46, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d } };

#endif
