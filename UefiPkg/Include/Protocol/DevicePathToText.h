/** @file
  Device Path to Text protocol (UEFI specification, "Device Path to Text
  Protocol"): a device node or a whole device path as its text form. The
  text is a pool string the caller frees; NULL when it cannot be made.
**/
#ifndef PROTOCOL_DEVICE_PATH_TO_TEXT_H_
#define PROTOCOL_DEVICE_PATH_TO_TEXT_H_

#include <Uefi.h>
#include <Protocol/DevicePath.h>

inline EFI_GUID gEfiDevicePathToTextProtocolGuid = { 0x8b843e20, 0x8132, 0x4852, { 0x90, 0xcc, 0x55, 0x1a, 0x4e, 0x4a, 0x7f, 0x1c } };

typedef CHAR16 *(EFIAPI *EFI_DEVICE_PATH_TO_TEXT_NODE)(
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DeviceNode,
  IN BOOLEAN                         DisplayOnly,
  IN BOOLEAN                         AllowShortcuts
  );

typedef CHAR16 *(EFIAPI *EFI_DEVICE_PATH_TO_TEXT_PATH)(
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath,
  IN BOOLEAN                         DisplayOnly,
  IN BOOLEAN                         AllowShortcuts
  );

typedef struct {
  EFI_DEVICE_PATH_TO_TEXT_NODE  ConvertDeviceNodeToText;
  EFI_DEVICE_PATH_TO_TEXT_PATH  ConvertDevicePathToText;
} EFI_DEVICE_PATH_TO_TEXT_PROTOCOL;

#endif
