/** @file
  SetupPointer: SetupPointerProtocol and the pointer state.

  The driver does nothing until someone calls Start. While started it reads
  the console input's simple pointer every 10 ms, moves the arrow cursor
  (SetupPointerCursor.cpp) and turns presses into clicks in text cells.
**/
#include "SetupPointer.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Implements the protocol's calls and the 10 ms poll around one private block, which the calls
// reach through this pointer. The entry point allocates the block and installs the protocol; Start
// hooks the graphics devices, derives the text area, creates the cursor and arms the timer, and
// Stop undoes that. The poll turns device movement into a cursor position and button flags. The
// wait notification of WaitForClick converts those flags into a pending click in text cells, which
// GetClick hands out. GetState, SetState and GetClick share the NewData flag, so one poll result
// satisfies just one of them.
SETUP_POINTER_PRIVATE  *mSetupPointerPrivate = NULL;

// Polls counted since the last press began or since the count last ran out.
UINTN                mTickCount    = 0;
// TRUE from a press until it has become a single or a double click; X and Y stay at the press
// position meanwhile.
BOOLEAN              mPressPending = FALSE;
UINTN                mLastDrawnX   = 0;
UINTN                mLastDrawnY   = 0;
SETUP_POINTER_CLICK  mPendingClick = { 0, 0, POINTER_CLICK_NONE };

namespace {

//
// The text area on a screen of Width x Height pixels for a text mode of
// Columns x Rows cells, centred. A mode larger than the screen gives the
// whole screen in that direction.
//
VOID
SetTextArea (
  SETUP_POINTER_PRIVATE  *Private,
  UINT32                 Width,
  UINT32                 Height,
  UINTN                  Columns,
  UINTN                  Rows
  )
{
  // The cap at one cell more than the screen holds keeps a huge mode from overflowing the product,
  // yet still covers the screen. With 1366 pixels and 200 columns it gives 171 cells, 1368 pixels,
  // which the next step trims to 1366.
  UINTN  TextWidth  = MIN (Columns, (UINTN)Width / POINTER_CELL_WIDTH + 1) * POINTER_CELL_WIDTH;
  UINTN  TextHeight = MIN (Rows, (UINTN)Height / POINTER_CELL_HEIGHT + 1) * POINTER_CELL_HEIGHT;

  TextWidth  = MAX (MIN (TextWidth, (UINTN)Width), (UINTN)1);
  TextHeight = MAX (MIN (TextHeight, (UINTN)Height), (UINTN)1);

  // The right and bottom edges are inclusive. A 1024 x 768 screen with 80 x 25 cells has 640 x 475
  // pixels of text, from 192 to 831 across and from 146 to 620 down.
  Private->TextLeft   = (Width - TextWidth) / 2;
  Private->TextRight  = Private->TextLeft + TextWidth - 1;
  Private->TextTop    = (Height - TextHeight) / 2;
  Private->TextBottom = Private->TextTop + TextHeight - 1;
}

// The value is signed so that a move past the left or top edge goes negative and is raised to Low
// instead of wrapping to a huge coordinate.
INT64
Clamp (
  INT64  Value,
  UINTN  Low,
  UINTN  High
  )
{
  return MIN (MAX (Value, (INT64)Low), (INT64)High);
}

//
// Takes away what Start set up after the hooks: the cursor drawn off every
// screen and freed, every GOP with its own Blt, the buffers freed. The
// cursor's corner is kept as the position of the next Start.
//
VOID
TakeDown (
  SETUP_POINTER_PRIVATE  *Private
  )
{
  Private->X = (UINTN)Private->Cursor.Rect.X0;
  Private->Y = (UINTN)Private->Cursor.Rect.Y0;
  // Hiding only marks the arrow's area dirty; the recompose that erases it still needs the hooks,
  // so unhooking comes last.
  HideCursor ();
  RecomposeAllGops ();
  FreeLayerImage (&Private->Cursor);
  UnhookAllGops (Private);
}

}  // namespace

EFI_STATUS EFIAPI
SetupPointerStart (
  VOID
  )
{
  SETUP_POINTER_PRIVATE        *Private = mSetupPointerPrivate;
  EFI_SIMPLE_POINTER_PROTOCOL  *SimplePointer = NULL;
  EFI_SIMPLE_POINTER_STATE     DeviceState;
  EFI_STATUS                   Status;
  EFI_TPL                      OldTpl;
  UINTN                        Columns;
  UINTN                        Rows;
  UINT32                       Width;
  UINT32                       Height;

  OldTpl = gBS->RaiseTPL (TPL_NOTIFY);
  if (Private->Started) {
    gBS->RestoreTPL (OldTpl);
    return EFI_SUCCESS;
  }

  gBS->RestoreTPL (OldTpl);

  Status = gBS->HandleProtocol (gST->ConsoleInHandle, &gEfiSimplePointerProtocolGuid, (VOID **)&SimplePointer);
  if (EFI_ERROR (Status) || (SimplePointer == NULL)) {
    return EFI_NOT_FOUND;
  }

  //
  // Motion gathered before the start is dropped.
  //
  SimplePointer->Reset (SimplePointer, TRUE);
  SimplePointer->GetState (SimplePointer, &DeviceState);
  Private->SimplePointer = SimplePointer;

  // Cleans up after itself on failure, hence the plain return; each later failure has to unhook.
  Status = HookAllGops (Private);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = gST->ConOut->QueryMode (gST->ConOut, (UINTN)gST->ConOut->Mode->Mode, &Columns, &Rows);
  if (EFI_ERROR (Status)) {
    UnhookAllGops (Private);
    return Status;
  }

  // The result needs no check: hooking succeeds only with at least one hook.
  FirstHookSize (&Width, &Height);
  SetTextArea (Private, Width, Height, Columns, Rows);

  // Places the cursor at the text area's corner, so the area must be set before this.
  Status = CreateCursor ();
  if (EFI_ERROR (Status)) {
    UnhookAllGops (Private);
    return Status;
  }

  // Saved before centring, because TakeDown overwrites X and Y when the timer fails.
  CONST UINTN  KeptX = Private->X;
  CONST UINTN  KeptY = Private->Y;

  Private->Started = 1;
  // Zero in both means no position is kept yet. In the 1024 x 768 example the centre is 511, 383.
  if ((Private->X == 0) && (Private->Y == 0)) {
    Private->X = (Private->TextLeft + Private->TextRight) / 2;
    Private->Y = (Private->TextTop + Private->TextBottom) / 2;
  }

  // A kept position outside the present text area is ignored, leaving the cursor at the area's
  // top-left corner.
  MoveCursorTo (Private->X, Private->Y);
  ShowCursor ();
  RecomposeAllGops ();

  // Runs at the level the compositing code raises to, so a poll cannot interrupt a recompose.
  Status = gBS->CreateEvent (EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, SetupPointerPoll, Private, &Private->TimerEvent);
  if (!EFI_ERROR (Status)) {
    Status = gBS->SetTimer (Private->TimerEvent, TimerPeriodic, POINTER_POLL_PERIOD);
    if (EFI_ERROR (Status)) {
      gBS->CloseEvent (Private->TimerEvent);
    }
  }

  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "SetupPointer: the poll timer could not start: %r\n", Status));
    Private->TimerEvent = NULL;
    Private->Started    = 0;
    TakeDown (Private);
    Private->X = KeptX;
    Private->Y = KeptY;
    return Status;
  }

  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
SetupPointerStop (
  VOID
  )
{
  SETUP_POINTER_PRIVATE  *Private = mSetupPointerPrivate;
  EFI_TPL                OldTpl;

  // At this level no poll can run between clearing Started and closing the timer event.
  OldTpl = gBS->RaiseTPL (TPL_NOTIFY);
  if (!Private->Started) {
    gBS->RestoreTPL (OldTpl);
    return EFI_SUCCESS;
  }

  Private->Started = 0;
  gBS->CloseEvent (Private->TimerEvent);
  Private->TimerEvent = NULL;
  gBS->RestoreTPL (OldTpl);

  TakeDown (Private);
  Private->LeftButton  = 0;
  Private->DoubleClick = 0;
  Private->RightButton = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
SetupPointerGetState (
  SETUP_POINTER_STATE  *State
  )
{
  SETUP_POINTER_PRIVATE  *Private = mSetupPointerPrivate;

  if (State == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  State->X           = 0;
  State->Y           = 0;
  State->LeftButton  = 0;
  State->RightButton = 0;
  if (!Private->Started || !Private->NewData) {
    return EFI_NOT_READY;
  }

  // The button flags are left as they are; only the position report is used up.
  Private->NewData   = 0;
  State->X           = Private->X;
  State->Y           = Private->Y;
  State->LeftButton  = Private->LeftButton;
  State->DoubleClick = Private->DoubleClick;
  State->RightButton = Private->RightButton;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
SetupPointerSetState (
  SETUP_POINTER_STATE  *State
  )
{
  SETUP_POINTER_PRIVATE  *Private = mSetupPointerPrivate;

  if (State == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  if (!Private->Started || !Private->NewData) {
    return EFI_NOT_READY;
  }

  Private->NewData = 0;
  // Makes a poll that fires during these steps return at once, so it never sees a half-updated
  // state.
  Private->Busy    = 1;
  HideCursor ();
  RecomposeAllGops ();
  // The cursor stays hidden here; a poll shows it again once its position differs from the last
  // one drawn.
  SetCursorCorner (State->X, State->Y);
  Private->X           = State->X;
  Private->Y           = State->Y;
  Private->LeftButton  = State->LeftButton;
  Private->DoubleClick = State->DoubleClick;
  Private->RightButton = State->RightButton;
  Private->Busy        = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
SetupPointerGetClick (
  SETUP_POINTER_CLICK  *Click
  )
{
  SETUP_POINTER_PRIVATE  *Private = mSetupPointerPrivate;

  if (Click == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  Click->Type = POINTER_CLICK_NONE;
  if (!Private->Started || !Private->NewData) {
    return EFI_NOT_READY;
  }

  // Success does not promise a click: the type is POINTER_CLICK_NONE when a poll ran but no click
  // was recorded.
  Private->NewData     = 0;
  *Click               = mPendingClick;
  mPendingClick.Column = 0;
  mPendingClick.Row    = 0;
  mPendingClick.Type   = POINTER_CLICK_NONE;
  return EFI_SUCCESS;
}

VOID EFIAPI
SetupPointerPoll (
  EFI_EVENT  Event,
  VOID       *Context
  )
{
  SETUP_POINTER_PRIVATE     *Private = mSetupPointerPrivate;
  EFI_SIMPLE_POINTER_STATE  DeviceState;

  if (!Private->Started || Private->Busy) {
    return;
  }

  mTickCount++;
  // A press sets the count to 0, so it becomes a left click on the 14th poll after it, about 140
  // ms later. This runs before the device is read, so a press matures even when the device reports
  // nothing new.
  if (mTickCount > POINTER_CLICK_TICKS) {
    if (mPressPending) {
      Private->LeftButton = 1;
    }

    mPressPending = FALSE;
    mTickCount    = 0;
  }

  ZeroMem (&DeviceState, sizeof (DeviceState));
  if (EFI_ERROR (Private->SimplePointer->GetState (Private->SimplePointer, &DeviceState))) {
    return;
  }

  // Starts from the cursor's corner because X and Y may be frozen by a pending press. The division
  // drops fractions: 25600 counts move 2 pixels, 5000 move none.
  CONST UINTN  NewX = (UINTN)Clamp ((INT64)Private->Cursor.Rect.X0 + DeviceState.RelativeMovementX / POINTER_MOVEMENT_DIVISOR, Private->TextLeft, Private->TextRight);
  CONST UINTN  NewY = (UINTN)Clamp ((INT64)Private->Cursor.Rect.Y0 + DeviceState.RelativeMovementY / POINTER_MOVEMENT_DIVISOR, Private->TextTop, Private->TextBottom);

  Private->RightButton = DeviceState.RightButton ? 1 : 0;
  if (DeviceState.LeftButton) {
    if (!mPressPending) {
      Private->X    = NewX;
      Private->Y    = NewY;
      mPressPending = TRUE;
      mTickCount    = 0;
    } else if ((mTickCount > POINTER_DOUBLE_TICKS) && (NewX == Private->X) && (NewY == Private->Y)) {
      // Reached at counts 7 to 13, about 70 to 130 ms after the press, with the pointer on the
      // same pixel. Ending the pending press keeps it from also maturing into a left click.
      Private->DoubleClick = 1;
      Private->LeftButton  = 0;
      mPressPending        = FALSE;
    }
  } else if (!mPressPending) {
    Private->X = NewX;
    Private->Y = NewY;
  }

  Private->NewData = 1;

  if ((NewX == mLastDrawnX) && (NewY == mLastDrawnY)) {
    return;
  }

  // Needed because SetState leaves the cursor hidden.
  ShowCursor ();
  MoveCursorTo (NewX, NewY);
  RecomposeAllGops ();
  mLastDrawnX = NewX;
  mLastDrawnY = NewY;
}

// Called when the event is checked or waited on; it signals the event only if a button flag is
// set. Double goes before left and left before right, and the reported flag is consumed.
VOID EFIAPI
SetupPointerClickWaitNotify (
  EFI_EVENT  Event,
  VOID       *Context
  )
{
  SETUP_POINTER_PRIVATE  *Private = mSetupPointerPrivate;
  // With the text area starting at 192, 146, pixel 511, 383 is column 319 / 8 = 39 and row 237 /
  // 19 = 12, both counted from zero.
  CONST UINTN            Column   = (Private->X - Private->TextLeft) / POINTER_CELL_WIDTH;
  CONST UINTN            Row      = (Private->Y - Private->TextTop) / POINTER_CELL_HEIGHT;
  UINT32                 Type;

  if (Private->DoubleClick) {
    Type                 = POINTER_CLICK_DOUBLE;
    Private->DoubleClick = 0;
    Private->LeftButton  = 0;
  } else if (Private->LeftButton) {
    Type                = POINTER_CLICK_LEFT;
    Private->LeftButton = 0;
  } else if (Private->RightButton) {
    Type                 = POINTER_CLICK_RIGHT;
    Private->RightButton = 0;
  } else {
    return;
  }

  // Replaces an earlier click that GetClick has not fetched.
  mPendingClick.Column = Column;
  mPendingClick.Row    = Row;
  mPendingClick.Type   = Type;
  gBS->SignalEvent (Event);
}

EFI_STATUS EFIAPI
SetupPointerEntryPoint (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  SETUP_POINTER_PRIVATE  *Private;
  EFI_HANDLE             Handle = NULL;
  EFI_STATUS             Status;

  // Zeroed memory leaves X and Y at 0, which makes the first Start centre the cursor.
  Private = static_cast<SETUP_POINTER_PRIVATE *>(AllocateZeroPool (sizeof (SETUP_POINTER_PRIVATE)));
  if (Private == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Private->Protocol.Start    = SetupPointerStart;
  Private->Protocol.Stop     = SetupPointerStop;
  Private->Protocol.GetState = SetupPointerGetState;
  Private->Protocol.SetState = SetupPointerSetState;
  Private->Protocol.GetClick = SetupPointerGetClick;
  Private->Started           = 0;

  Status = gBS->CreateEvent (EVT_NOTIFY_WAIT, TPL_NOTIFY, SetupPointerClickWaitNotify, Private, &Private->Protocol.WaitForClick);
  if (EFI_ERROR (Status)) {
    FreePool (Private);
    return EFI_NOT_READY;
  }

  // Set before the install, since the protocol's functions read it as soon as others can call
  // them.
  mSetupPointerPrivate = Private;
  Status               = gBS->InstallProtocolInterface (&Handle, &gSetupPointerProtocolGuid, EFI_NATIVE_INTERFACE, &Private->Protocol);
  if (EFI_ERROR (Status)) {
    //
    // The image is unloaded: nothing of it may stay behind.
    //
    gBS->CloseEvent (Private->Protocol.WaitForClick);
    FreePool (Private);
    mSetupPointerPrivate = NULL;
  }

  return Status;
}
