/** @file
  DrivePasswordPromptProtocol: no interface. The drive-lock driver installs
  it on a new handle just before each boot-time drive password prompt, so
  that listeners can get the console ready.
**/
#ifndef PROTOCOL_DRIVE_PASSWORD_PROMPT_H_
#define PROTOCOL_DRIVE_PASSWORD_PROMPT_H_

#include <Uefi.h>

inline EFI_GUID  gDrivePasswordPromptProtocolGuid = { 0x2fa8d4ec, 0x6761, 0x4fd7, { 0xad, 0x8e, 0xc3, 0x8d, 0xef, 0x3a, 0x8f, 0x23 } };

#endif
