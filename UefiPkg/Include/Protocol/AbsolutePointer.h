/** @file
  Absolute Pointer protocol: the position of a touch screen or tablet and
  its buttons.
**/
#ifndef PROTOCOL_ABSOLUTE_POINTER_H_
#define PROTOCOL_ABSOLUTE_POINTER_H_

#include <Uefi.h>

inline EFI_GUID gEfiAbsolutePointerProtocolGuid = { 0x8d59d32b, 0xc655, 0x4ae9, { 0x9b, 0x15, 0xf2, 0x59, 0x04, 0x99, 0x2a, 0x43 } };

typedef struct _EFI_ABSOLUTE_POINTER_PROTOCOL EFI_ABSOLUTE_POINTER_PROTOCOL;

#define EFI_ABSP_SupportsAltActive    0x00000001
#define EFI_ABSP_SupportsPressureAsZ  0x00000002
#define EFI_ABSP_TouchActive          0x00000001
#define EFI_ABS_AltActive             0x00000002

typedef struct {
  UINT64  AbsoluteMinX;
  UINT64  AbsoluteMinY;
  UINT64  AbsoluteMinZ;
  UINT64  AbsoluteMaxX;   // 0: the axis is not supported
  UINT64  AbsoluteMaxY;
  UINT64  AbsoluteMaxZ;
  UINT32  Attributes;     // EFI_ABSP_*
} EFI_ABSOLUTE_POINTER_MODE;

typedef struct {
  UINT64  CurrentX;
  UINT64  CurrentY;
  UINT64  CurrentZ;
  UINT32  ActiveButtons;  // EFI_ABSP_TouchActive, EFI_ABS_AltActive
} EFI_ABSOLUTE_POINTER_STATE;

typedef EFI_STATUS (EFIAPI *EFI_ABSOLUTE_POINTER_RESET)(EFI_ABSOLUTE_POINTER_PROTOCOL *This, BOOLEAN ExtendedVerification);
// EFI_NOT_READY when the state has not changed since the last call.
typedef EFI_STATUS (EFIAPI *EFI_ABSOLUTE_POINTER_GET_STATE)(EFI_ABSOLUTE_POINTER_PROTOCOL *This, EFI_ABSOLUTE_POINTER_STATE *State);

struct _EFI_ABSOLUTE_POINTER_PROTOCOL {
  EFI_ABSOLUTE_POINTER_RESET      Reset;
  EFI_ABSOLUTE_POINTER_GET_STATE  GetState;
  EFI_EVENT                       WaitForInput;
  EFI_ABSOLUTE_POINTER_MODE       *Mode;
};

static_assert (sizeof (EFI_ABSOLUTE_POINTER_MODE) == 56, "absolute pointer mode");
static_assert (sizeof (EFI_ABSOLUTE_POINTER_STATE) == 32, "absolute pointer state");
static_assert (sizeof (EFI_ABSOLUTE_POINTER_PROTOCOL) == 32, "absolute pointer protocol");

#endif
