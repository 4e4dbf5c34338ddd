/** @file
  SetupPointerProtocol: the mouse of the text-mode setup screens. Six words;
  no function takes a This pointer.
**/
#ifndef PROTOCOL_SETUP_POINTER_H_
#define PROTOCOL_SETUP_POINTER_H_

#include <Uefi.h>

#define SETUP_POINTER_PROTOCOL_GUID \
  { 0xa53d7284, 0xc9be, 0x4f8a, { 0xb6, 0x9e, 0x9a, 0xb7, 0x2d, 0x5f, 0x64, 0x36 } }

inline EFI_GUID gSetupPointerProtocolGuid = SETUP_POINTER_PROTOCOL_GUID;

#define POINTER_CLICK_LEFT    1
#define POINTER_CLICK_DOUBLE  2
#define POINTER_CLICK_RIGHT   3
#define POINTER_CLICK_NONE    4

typedef struct {
  UINTN  X;            // pixels of the screen
  UINTN  Y;
  UINT8  LeftButton;   // each 0 or 1
  UINT8  DoubleClick;
  UINT8  RightButton;
} SETUP_POINTER_STATE;

typedef struct {
  UINTN   Column;      // text cell
  UINTN   Row;
  UINT32  Type;        // POINTER_CLICK_*
} SETUP_POINTER_CLICK;

typedef EFI_STATUS (EFIAPI *SETUP_POINTER_START)(VOID);
typedef EFI_STATUS (EFIAPI *SETUP_POINTER_STOP)(VOID);
typedef EFI_STATUS (EFIAPI *SETUP_POINTER_GET_STATE)(SETUP_POINTER_STATE *State);
typedef EFI_STATUS (EFIAPI *SETUP_POINTER_SET_STATE)(SETUP_POINTER_STATE *State);
typedef EFI_STATUS (EFIAPI *SETUP_POINTER_GET_CLICK)(SETUP_POINTER_CLICK *Click);

typedef struct {
  EFI_EVENT                  WaitForClick;   // signalled while a click is pending
  SETUP_POINTER_START        Start;
  SETUP_POINTER_STOP         Stop;
  SETUP_POINTER_GET_STATE    GetState;
  SETUP_POINTER_SET_STATE    SetState;
  SETUP_POINTER_GET_CLICK    GetClick;
} SETUP_POINTER_PROTOCOL;

static_assert (sizeof (SETUP_POINTER_PROTOCOL) == 6 * sizeof (VOID *), "six words");
static_assert (OFFSET_OF (SETUP_POINTER_PROTOCOL, GetClick) == 5 * sizeof (VOID *), "GetClick is the sixth word");
static_assert (sizeof (SETUP_POINTER_CLICK) == 24, "click record");

#endif
