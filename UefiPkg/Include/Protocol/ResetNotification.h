/** @file
  Reset Notification protocol (UEFI specification, "Reset Notification
  Protocol"): functions the platform calls, with the ResetSystem arguments,
  before it resets the machine.
**/
#ifndef PROTOCOL_RESET_NOTIFICATION_H_
#define PROTOCOL_RESET_NOTIFICATION_H_

#include <Uefi.h>

inline EFI_GUID gEfiResetNotificationProtocolGuid = { 0x9da34ae0, 0xeaf9, 0x4bbf, { 0x8e, 0xc3, 0xfd, 0x60, 0x22, 0x6c, 0x44, 0xbe } };

typedef struct _EFI_RESET_NOTIFICATION_PROTOCOL EFI_RESET_NOTIFICATION_PROTOCOL;

typedef EFI_STATUS (EFIAPI *EFI_REGISTER_RESET_NOTIFY)(
  IN EFI_RESET_NOTIFICATION_PROTOCOL  *This,
  IN EFI_RESET_SYSTEM                 ResetFunction
  );

typedef EFI_STATUS (EFIAPI *EFI_UNREGISTER_RESET_NOTIFY)(
  IN EFI_RESET_NOTIFICATION_PROTOCOL  *This,
  IN EFI_RESET_SYSTEM                 ResetFunction
  );

struct _EFI_RESET_NOTIFICATION_PROTOCOL {
  EFI_REGISTER_RESET_NOTIFY    RegisterResetNotify;
  EFI_UNREGISTER_RESET_NOTIFY  UnregisterResetNotify;
};

#endif
