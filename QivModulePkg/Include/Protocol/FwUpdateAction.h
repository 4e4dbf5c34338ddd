/** @file
  FwUpdateActionProtocol: the setup screens' "update the firmware from a
  file" action. The interface pointer is the action itself, a function
  without arguments; the setup front page calls it.
**/
#ifndef PROTOCOL_FW_UPDATE_ACTION_H_
#define PROTOCOL_FW_UPDATE_ACTION_H_

#include <Uefi.h>

// {10293F23-41EC-4B3A-B324-A92B977C5B28}
inline EFI_GUID gFwUpdateActionProtocolGuid = { 0x10293f23, 0x41ec, 0x4b3a, { 0xb3, 0x24, 0xa9, 0x2b, 0x97, 0x7c, 0x5b, 0x28 } };

typedef VOID (EFIAPI *FW_UPDATE_ACTION)(
  VOID
  );

#endif
