/** @file
  SetupPointer: the private block, the poll state and the compositing layer
  shared by the protocol code (SetupPointer.cpp) and the cursor code
  (SetupPointerCursor.cpp).
**/
#ifndef SETUP_POINTER_H_
#define SETUP_POINTER_H_

#include <Uefi.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/SetupPointer.h>
#include <Protocol/SimplePointer.h>

//
// A rectangle of screen pixels; X1 and Y1 are exclusive.
//
typedef struct {
  INT32  X0;
  INT32  Y0;
  INT32  X1;
  INT32  Y1;
} POINTER_RECT;

//
// An image lying on the screen; Image holds rows of the rectangle's width.
//
typedef struct {
  UINT8                          Visible;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL  *Image;
  POINTER_RECT                   Rect;
} POINTER_LAYER;

//
// One hooked graphics output device.
//
typedef struct {
  EFI_GRAPHICS_OUTPUT_PROTOCOL      *Gop;
  UINTN                             Reserved;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_BLT  SavedBlt;   // the device's own Blt
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL     *Compose;   // what was last sent to the device
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL     *FillLine;  // one row of a fill
  POINTER_LAYER                     Back;       // the screen as its users drew it
  POINTER_RECT                      Dirty;      // still to be composed and sent
  //
  // What keeps a hook from reaching past its buffers or into a device that
  // went away: the handle the GOP was found on, the size and mode the
  // buffers were made for, and the hook's state.
  //
  EFI_HANDLE                        Handle;
  UINT32                            Width;
  UINT32                            Height;
  UINT32                            ModeNumber;
  UINT8                             State;      // GOP_HOOK_*
} GOP_BLT_HOOK;

#define GOP_HOOK_ACTIVE      0  // composing
#define GOP_HOOK_PASSTHRU    1  // the mode changed: every call goes to SavedBlt
#define GOP_HOOK_GONE        2  // the GOP left its handle: never touched again

typedef struct {
  EFI_EVENT                    TimerEvent;
  SETUP_POINTER_PROTOCOL       Protocol;
  EFI_SIMPLE_POINTER_PROTOCOL  *SimplePointer;
  GOP_BLT_HOOK                 *Hooks;
  UINTN                        HookCount;
  UINT8                        Started;
  UINT8                        NewData;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL  *Scratch;
  UINTN                        TextLeft;
  UINTN                        TextTop;
  UINTN                        TextRight;
  UINTN                        TextBottom;
  POINTER_LAYER                Cursor;
  UINT8                        LeftButton;
  UINT8                        DoubleClick;
  UINT8                        RightButton;
  UINTN                        X;
  UINTN                        Y;
  UINT8                        Busy;
} SETUP_POINTER_PRIVATE;

static_assert (sizeof (SETUP_POINTER_STATE) == 3 * sizeof (UINTN), "SETUP_POINTER_STATE");
static_assert (OFFSET_OF (SETUP_POINTER_STATE, RightButton) == 2 * sizeof (UINTN) + 2, "SETUP_POINTER_STATE");
static_assert (sizeof (SETUP_POINTER_CLICK) == 3 * sizeof (UINTN), "SETUP_POINTER_CLICK");
static_assert (OFFSET_OF (SETUP_POINTER_CLICK, Type) == 2 * sizeof (UINTN), "SETUP_POINTER_CLICK");

#define POINTER_CELL_WIDTH       8
#define POINTER_CELL_HEIGHT      19
#define POINTER_CURSOR_SIZE      16
#define POINTER_POLL_PERIOD      100000  // 100 ns units: 10 ms
#define POINTER_MOVEMENT_DIVISOR 10240   // device counts per pixel
#define POINTER_CLICK_TICKS      13      // a press becomes a click when the count exceeds this
#define POINTER_DOUBLE_TICKS     6       // a second press counts as double after this

extern SETUP_POINTER_PRIVATE  *mSetupPointerPrivate;

//
// Poll state; it keeps its values across Stop and Start.
//
extern UINTN                mTickCount;
extern BOOLEAN              mPressPending;
extern UINTN                mLastDrawnX;
extern UINTN                mLastDrawnY;
extern SETUP_POINTER_CLICK  mPendingClick;

extern CONST UINT32  mArrowImage[POINTER_CURSOR_SIZE * POINTER_CURSOR_SIZE];

EFI_STATUS EFIAPI SetupPointerEntryPoint (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI SetupPointerStart (VOID);
EFI_STATUS EFIAPI SetupPointerStop (VOID);
EFI_STATUS EFIAPI SetupPointerGetState (SETUP_POINTER_STATE *State);
EFI_STATUS EFIAPI SetupPointerSetState (SETUP_POINTER_STATE *State);
EFI_STATUS EFIAPI SetupPointerGetClick (SETUP_POINTER_CLICK *Click);
VOID EFIAPI SetupPointerPoll (EFI_EVENT Event, VOID *Context);
VOID EFIAPI SetupPointerClickWaitNotify (EFI_EVENT Event, VOID *Context);

//
// Compositing (SetupPointerCursor.cpp).
//
EFI_STATUS HookAllGops (SETUP_POINTER_PRIVATE *Private);
VOID UnhookAllGops (SETUP_POINTER_PRIVATE *Private);
EFI_STATUS EFIAPI SetupPointerBltHook (
  EFI_GRAPHICS_OUTPUT_PROTOCOL       *This,
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL      *BltBuffer,
  EFI_GRAPHICS_OUTPUT_BLT_OPERATION  BltOperation,
  UINTN                              SourceX,
  UINTN                              SourceY,
  UINTN                              DestinationX,
  UINTN                              DestinationY,
  UINTN                              Width,
  UINTN                              Height,
  UINTN                              Delta
  );
EFI_STATUS RecomposeGop (GOP_BLT_HOOK *Hook, BOOLEAN ReadBack);
VOID RecomposeAllGops (VOID);
EFI_STATUS CreateCursor (VOID);
VOID MoveCursorTo (UINTN X, UINTN Y);
VOID ShowCursor (VOID);
VOID HideCursor (VOID);
VOID SetCursorCorner (UINTN X, UINTN Y);
VOID FreeLayerImage (POINTER_LAYER *Layer);
// The first usable hook's resolution (the text area's screen); FALSE when none.
BOOLEAN FirstHookSize (UINT32 *Width, UINT32 *Height);

BOOLEAN IsRectEmpty (CONST POINTER_RECT *Rect);
VOID ClearRect (POINTER_RECT *Rect);
VOID SetRect (POINTER_RECT *Rect, INT32 X0, INT32 Y0, INT32 X1, INT32 Y1);
VOID OffsetRect (POINTER_RECT *Rect, INT32 Dx, INT32 Dy);
BOOLEAN IntersectRect (POINTER_RECT *Result, CONST POINTER_RECT *A, CONST POINTER_RECT *B);
BOOLEAN UnionRect (POINTER_RECT *Result, CONST POINTER_RECT *A, CONST POINTER_RECT *B);

#endif
