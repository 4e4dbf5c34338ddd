/** @file
  Simple Pointer protocol: relative motion and button state of a mouse or
  similar device.
**/
#ifndef PROTOCOL_SIMPLE_POINTER_H_
#define PROTOCOL_SIMPLE_POINTER_H_

#include <Uefi.h>

inline EFI_GUID gEfiSimplePointerProtocolGuid = { 0x31878c87, 0x0b75, 0x11d5, { 0x9a, 0x4f, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d } };

typedef struct _EFI_SIMPLE_POINTER_PROTOCOL EFI_SIMPLE_POINTER_PROTOCOL;

// Movement since the last GetState, in counts; Resolution gives counts
// per millimetre (0: the axis is not supported).
typedef struct {
  INT32    RelativeMovementX;
  INT32    RelativeMovementY;
  INT32    RelativeMovementZ;
  BOOLEAN  LeftButton;
  BOOLEAN  RightButton;
} EFI_SIMPLE_POINTER_STATE;

typedef struct {
  UINT64   ResolutionX;
  UINT64   ResolutionY;
  UINT64   ResolutionZ;
  BOOLEAN  LeftButton;      // the device has the button
  BOOLEAN  RightButton;
} EFI_SIMPLE_POINTER_MODE;

typedef EFI_STATUS (EFIAPI *EFI_SIMPLE_POINTER_RESET)(EFI_SIMPLE_POINTER_PROTOCOL *This, BOOLEAN ExtendedVerification);
// EFI_NOT_READY when the state has not changed since the last call.
typedef EFI_STATUS (EFIAPI *EFI_SIMPLE_POINTER_GET_STATE)(EFI_SIMPLE_POINTER_PROTOCOL *This, EFI_SIMPLE_POINTER_STATE *State);

struct _EFI_SIMPLE_POINTER_PROTOCOL {
  EFI_SIMPLE_POINTER_RESET      Reset;
  EFI_SIMPLE_POINTER_GET_STATE  GetState;
  EFI_EVENT                     WaitForInput;
  EFI_SIMPLE_POINTER_MODE       *Mode;
};

static_assert (OFFSET_OF (EFI_SIMPLE_POINTER_STATE, LeftButton) == 12, "simple pointer state");
static_assert (sizeof (EFI_SIMPLE_POINTER_STATE) == 16, "simple pointer state");
static_assert (OFFSET_OF (EFI_SIMPLE_POINTER_MODE, LeftButton) == 24, "simple pointer mode");
static_assert (sizeof (EFI_SIMPLE_POINTER_MODE) == 32, "simple pointer mode");
static_assert (sizeof (EFI_SIMPLE_POINTER_PROTOCOL) == 32, "simple pointer protocol");

#endif
