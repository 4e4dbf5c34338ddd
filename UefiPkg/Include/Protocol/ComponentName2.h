/** @file
  Component Name 2 protocol: driver and controller names for the user, by
  RFC 4646 language tag ("en-US").
**/
#ifndef PROTOCOL_COMPONENT_NAME2_H_
#define PROTOCOL_COMPONENT_NAME2_H_

#include <Uefi.h>

// Declares the name interface that works with language tags of varying length. Its members line up
// with those of the older Component Name protocol, so only the GUID tells a caller which language
// format to pass.
inline EFI_GUID gEfiComponentName2ProtocolGuid = { 0x6a7a5cff, 0xe8d9, 0x4f70, { 0xba, 0xda, 0x75, 0xab, 0x30, 0x25, 0xce, 0x14 } };

typedef struct _EFI_COMPONENT_NAME2_PROTOCOL EFI_COMPONENT_NAME2_PROTOCOL;

typedef EFI_STATUS (EFIAPI *EFI_COMPONENT_NAME2_GET_DRIVER_NAME)(EFI_COMPONENT_NAME2_PROTOCOL *This, CHAR8 *Language, CHAR16 **DriverName);
typedef EFI_STATUS (EFIAPI *EFI_COMPONENT_NAME2_GET_CONTROLLER_NAME)(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle OPTIONAL, CHAR8 *Language, CHAR16 **ControllerName);

struct _EFI_COMPONENT_NAME2_PROTOCOL {
  EFI_COMPONENT_NAME2_GET_DRIVER_NAME      GetDriverName;
  EFI_COMPONENT_NAME2_GET_CONTROLLER_NAME  GetControllerName;
  // Split at the semicolons, not at a fixed width: "en;fr-FR" holds a two-character and a
  // five-character tag.
  CHAR8                                    *SupportedLanguages;   // tags separated by ';'
};

static_assert (sizeof (EFI_COMPONENT_NAME2_PROTOCOL) == 24, "component name 2 protocol");

#endif
