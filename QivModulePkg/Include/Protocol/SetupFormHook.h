/** @file
  SetupFormHookProtocol: how the platform's setup saves, discards and
  defaults the settings of a form set that keeps them itself. DriverHandle
  is the form set's driver handle; every function takes the interface.
**/
#ifndef PROTOCOL_SETUP_FORM_HOOK_H_
#define PROTOCOL_SETUP_FORM_HOOK_H_

#include <Uefi.h>

inline EFI_GUID  gSetupFormHookProtocolGuid = { 0xf49499cc, 0x867f, 0x47a8, { 0x82, 0x11, 0x87, 0x0b, 0xfb, 0xbe, 0x2d, 0xcd } };

typedef struct _SETUP_FORM_HOOK_PROTOCOL SETUP_FORM_HOOK_PROTOCOL;

typedef EFI_STATUS (EFIAPI *SETUP_FORM_HOOK_ACTION)(IN SETUP_FORM_HOOK_PROTOCOL *This);
typedef EFI_STATUS (EFIAPI *SETUP_FORM_HOOK_QUERY_MODIFIED)(IN SETUP_FORM_HOOK_PROTOCOL *This, OUT BOOLEAN *Modified);

struct _SETUP_FORM_HOOK_PROTOCOL {
  EFI_HANDLE                      DriverHandle;
  SETUP_FORM_HOOK_ACTION          Save;
  SETUP_FORM_HOOK_ACTION          Discard;
  SETUP_FORM_HOOK_ACTION          LoadDefault;
  SETUP_FORM_HOOK_ACTION          SaveUserDefault;
  SETUP_FORM_HOOK_ACTION          LoadUserDefault;
  SETUP_FORM_HOOK_QUERY_MODIFIED  QueryModified;
};

static_assert (sizeof (SETUP_FORM_HOOK_PROTOCOL) == 7 * sizeof (VOID *), "setup form hook");

#endif
