/** @file
  Component Name protocol: driver and controller names for the user, by
  ISO 639-2 language code ("eng").
**/
#ifndef PROTOCOL_COMPONENT_NAME_H_
#define PROTOCOL_COMPONENT_NAME_H_

#include <Uefi.h>

// Declares the interface that supplies readable names for a driver and for the controllers and
// children it manages. A caller picks a code from SupportedLanguages and passes it to either
// method, which returns the name through its last parameter.
inline EFI_GUID gEfiComponentNameProtocolGuid = { 0x107a772c, 0xd5e1, 0x11d4, { 0x9a, 0x46, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d } };

typedef struct _EFI_COMPONENT_NAME_PROTOCOL EFI_COMPONENT_NAME_PROTOCOL;

typedef EFI_STATUS (EFIAPI *EFI_COMPONENT_NAME_GET_DRIVER_NAME)(EFI_COMPONENT_NAME_PROTOCOL *This, CHAR8 *Language, CHAR16 **DriverName);
typedef EFI_STATUS (EFIAPI *EFI_COMPONENT_NAME_GET_CONTROLLER_NAME)(EFI_COMPONENT_NAME_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle OPTIONAL, CHAR8 *Language, CHAR16 **ControllerName);

struct _EFI_COMPONENT_NAME_PROTOCOL {
  EFI_COMPONENT_NAME_GET_DRIVER_NAME      GetDriverName;
  EFI_COMPONENT_NAME_GET_CONTROLLER_NAME  GetControllerName;
  // No separator stands between codes, so "engfra" is read in steps of three characters: "eng",
  // then "fra".
  CHAR8                                   *SupportedLanguages;   // 3-character codes, concatenated
};

static_assert (sizeof (EFI_COMPONENT_NAME_PROTOCOL) == 24, "component name protocol");

#endif
