/** @file
  Driver Binding protocol: how a driver of the UEFI driver model tests,
  starts and stops its management of a controller.
**/
#ifndef PROTOCOL_DRIVER_BINDING_H_
#define PROTOCOL_DRIVER_BINDING_H_

#include <Uefi.h>

inline EFI_GUID gEfiDriverBindingProtocolGuid = { 0x18a031ab, 0xb443, 0x4d1a, { 0xa5, 0xc0, 0x0c, 0x09, 0x26, 0x1e, 0x9f, 0x71 } };

typedef struct _EFI_DRIVER_BINDING_PROTOCOL EFI_DRIVER_BINDING_PROTOCOL;

typedef EFI_STATUS (EFIAPI *EFI_DRIVER_BINDING_SUPPORTED)(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath OPTIONAL);
typedef EFI_STATUS (EFIAPI *EFI_DRIVER_BINDING_START)(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath OPTIONAL);
// NumberOfChildren 0 stops the controller itself; otherwise only the
// children listed.
typedef EFI_STATUS (EFIAPI *EFI_DRIVER_BINDING_STOP)(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle, UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer OPTIONAL);

struct _EFI_DRIVER_BINDING_PROTOCOL {
  EFI_DRIVER_BINDING_SUPPORTED  Supported;
  EFI_DRIVER_BINDING_START      Start;
  EFI_DRIVER_BINDING_STOP       Stop;
  UINT32                        Version;       // higher versions are tried first
  EFI_HANDLE                    ImageHandle;
  EFI_HANDLE                    DriverBindingHandle;
};

static_assert (OFFSET_OF (EFI_DRIVER_BINDING_PROTOCOL, Version) == 24, "driver binding protocol");
static_assert (OFFSET_OF (EFI_DRIVER_BINDING_PROTOCOL, ImageHandle) == 32, "driver binding protocol");
static_assert (sizeof (EFI_DRIVER_BINDING_PROTOCOL) == 48, "driver binding protocol");

#endif
