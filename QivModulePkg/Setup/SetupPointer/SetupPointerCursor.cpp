/** @file
  SetupPointer: the arrow cursor composed over every graphics output device
  that has a device path.

  While the pointer is started each such GOP draws through
  SetupPointerBltHook. Its users draw into the hook's back buffer (the screen
  without the cursor); the changed area is composed with the cursor on top
  into the compose buffer and sent to the device with the GOP's own Blt.
  Reads are answered from the back buffer, so nobody reads the arrow back.
**/
#include "SetupPointer.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DevicePath.h>

namespace {

//
// The 16 x 16 arrow, tip at the top-left corner: B black, W white, . clear.
//
constexpr const char  *kArrowRows[POINTER_CURSOR_SIZE] = {
  "B...............",
  "BB..............",
  "BWB.............",
  "BWWB............",
  "BWWWB...........",
  "BWWWWB..........",
  "BWWWWWB.........",
  "BWWWWWWB........",
  "BWWWWBBBB.......",
  "BWBBWB..........",
  "BB.BWB..........",
  "B...BWB.........",
  "....BWB.........",
  ".....BWB........",
  ".....BWB........",
  "......BB........",
};

struct ArrowPixels {
  UINT32  Pixel[POINTER_CURSOR_SIZE * POINTER_CURSOR_SIZE];
};

constexpr ArrowPixels
MakeArrow (
  )
{
  ArrowPixels  Arrow = {};

  for (UINTN Row = 0; Row < POINTER_CURSOR_SIZE; Row++) {
    for (UINTN Column = 0; Column < POINTER_CURSOR_SIZE; Column++) {
      const char  Mark = kArrowRows[Row][Column];
      Arrow.Pixel[Row * POINTER_CURSOR_SIZE + Column] = (Mark == 'B') ? 0xFF000000u : (Mark == 'W') ? 0xFFFFFFFFu : 0u;
    }
  }

  return Arrow;
}

constexpr ArrowPixels  kArrow = MakeArrow ();

constexpr UINTN
CountArrow (
  UINT32  Value
  )
{
  UINTN  Count = 0;

  for (UINT32 Pixel : kArrow.Pixel) {
    Count += (Pixel == Value) ? 1 : 0;
  }

  return Count;
}

static_assert (CountArrow (0xFF000000u) == 39 && CountArrow (0xFFFFFFFFu) == 32 && CountArrow (0) == 185, "the arrow");

//
// The largest coordinate a cursor corner may take: its rectangle's far
// edges still fit in an INT32.
//
constexpr UINTN  kMaxCursorCorner = 0x7FFFFFFF - POINTER_CURSOR_SIZE;

//
// Raised TPL for the length of a scope.
//
class TplGuard {
public:
  TplGuard (
    )
    : mOldTpl (gBS->RaiseTPL (TPL_NOTIFY))
  {
  }

  ~TplGuard (
    )
  {
    gBS->RestoreTPL (mOldTpl);
  }

  TplGuard (
    const TplGuard &
    ) = delete;
  TplGuard &
  operator= (
    const TplGuard &
    ) = delete;

private:
  EFI_TPL  mOldTpl;
};

UINT32 *
PixelsOf (
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL  *Buffer
  )
{
  return reinterpret_cast<UINT32 *>(Buffer);
}

VOID
FreeHookBuffers (
  GOP_BLT_HOOK  *Hook
  )
{
  if (Hook->Back.Image != NULL) {
    FreePool (Hook->Back.Image);
    Hook->Back.Image = NULL;
  }

  if (Hook->Compose != NULL) {
    FreePool (Hook->Compose);
    Hook->Compose = NULL;
  }

  if (Hook->FillLine != NULL) {
    FreePool (Hook->FillLine);
    Hook->FillLine = NULL;
  }
}

//
// TRUE while the GOP still sits on the handle it was found on.
//
BOOLEAN
GopPresent (
  GOP_BLT_HOOK  *Hook
  )
{
  VOID  *Interface = NULL;

  return !EFI_ERROR (gBS->HandleProtocol (Hook->Handle, &gEfiGraphicsOutputProtocolGuid, &Interface)) &&
         (Interface == Hook->Gop);
}

//
// Brings the hook's state up to date before it is used: a GOP gone from its
// handle drops the hook (its buffers freed, the GOP never called again); a
// GOP whose mode changed turns the hook into a pass-through, since its
// buffers have the size of the old mode. TRUE when the hook composes.
//
BOOLEAN
HookComposes (
  GOP_BLT_HOOK  *Hook
  )
{
  if (Hook->State == GOP_HOOK_GONE) {
    return FALSE;
  }

  if (!GopPresent (Hook)) {
    DEBUG ((DEBUG_INFO, "SetupPointer: a graphics output device went away; its hook is dropped\n"));
    Hook->State = GOP_HOOK_GONE;
    FreeHookBuffers (Hook);
    return FALSE;
  }

  if (Hook->State == GOP_HOOK_ACTIVE) {
    EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE  *Mode = Hook->Gop->Mode;

    if ((Mode == NULL) || (Mode->Info == NULL) || (Mode->Mode != Hook->ModeNumber) ||
        (Mode->Info->HorizontalResolution != Hook->Width) || (Mode->Info->VerticalResolution != Hook->Height))
    {
      DEBUG ((DEBUG_INFO, "SetupPointer: a graphics output mode changed; no cursor there until the next start\n"));
      Hook->State = GOP_HOOK_PASSTHRU;
    }
  }

  return Hook->State == GOP_HOOK_ACTIVE;
}

GOP_BLT_HOOK *
FindHook (
  EFI_GRAPHICS_OUTPUT_PROTOCOL  *Gop
  )
{
  SETUP_POINTER_PRIVATE  *Private = mSetupPointerPrivate;

  if ((Private == NULL) || (Gop == NULL)) {
    return NULL;
  }

  for (UINTN Index = 0; Index < Private->HookCount; Index++) {
    if ((Private->Hooks[Index].Gop == Gop) && (Private->Hooks[Index].State != GOP_HOOK_GONE)) {
      return &Private->Hooks[Index];
    }
  }

  return NULL;
}

//
// TRUE when Length items starting at Start fit in Limit, without wrapping.
//
BOOLEAN
SpanFits (
  UINTN  Start,
  UINTN  Length,
  UINTN  Limit
  )
{
  return (Length <= Limit) && (Start <= Limit - Length);
}

//
// Copies the clip rectangle of a layer over the compose buffer of a screen
// Width pixels wide; transparent skips pixels that are all zero. Clip lies
// inside both the layer and the screen.
//
VOID
OverlayLayer (
  UINT32               *Compose,
  UINTN                Width,
  CONST POINTER_LAYER  *Layer,
  CONST POINTER_RECT   *Clip,
  BOOLEAN              Transparent
  )
{
  CONST UINTN   LayerWidth = (UINTN)(Layer->Rect.X1 - Layer->Rect.X0);
  CONST UINTN   ClipWidth  = (UINTN)(Clip->X1 - Clip->X0);
  CONST UINT32  *Source    = reinterpret_cast<CONST UINT32 *>(Layer->Image);

  for (INT32 Y = Clip->Y0; Y < Clip->Y1; Y++) {
    UINT32        *Destination = Compose + (UINTN)Y * Width + (UINTN)Clip->X0;
    CONST UINT32  *Row         = Source + (UINTN)(Y - Layer->Rect.Y0) * LayerWidth + (UINTN)(Clip->X0 - Layer->Rect.X0);

    if (!Transparent) {
      CopyMem (Destination, Row, ClipWidth * sizeof (UINT32));
      continue;
    }

    for (UINTN X = 0; X < ClipWidth; X++) {
      if (Row[X] != 0) {
        Destination[X] = Row[X];
      }
    }
  }
}

VOID
MarkCursorDirty (
  VOID
  )
{
  SETUP_POINTER_PRIVATE  *Private = mSetupPointerPrivate;

  if (!Private->Cursor.Visible) {
    return;
  }

  for (UINTN Index = 0; Index < Private->HookCount; Index++) {
    GOP_BLT_HOOK  *Hook = &Private->Hooks[Index];

    UnionRect (&Hook->Dirty, &Hook->Dirty, &Private->Cursor.Rect);
  }
}

VOID
OffsetCursor (
  UINTN  X,
  UINTN  Y
  )
{
  SETUP_POINTER_PRIVATE  *Private = mSetupPointerPrivate;
  POINTER_RECT           *Rect    = &Private->Cursor.Rect;

  MarkCursorDirty ();
  OffsetRect (Rect, (INT32)X - Rect->X0, (INT32)Y - Rect->Y0);
  MarkCursorDirty ();
}

}  // namespace

CONST UINT32  mArrowImage[POINTER_CURSOR_SIZE * POINTER_CURSOR_SIZE] = {
#define ARROW_ROW(r)                                                                                          \
  kArrow.Pixel[r * 16 + 0], kArrow.Pixel[r * 16 + 1], kArrow.Pixel[r * 16 + 2], kArrow.Pixel[r * 16 + 3],     \
  kArrow.Pixel[r * 16 + 4], kArrow.Pixel[r * 16 + 5], kArrow.Pixel[r * 16 + 6], kArrow.Pixel[r * 16 + 7],     \
  kArrow.Pixel[r * 16 + 8], kArrow.Pixel[r * 16 + 9], kArrow.Pixel[r * 16 + 10], kArrow.Pixel[r * 16 + 11],   \
  kArrow.Pixel[r * 16 + 12], kArrow.Pixel[r * 16 + 13], kArrow.Pixel[r * 16 + 14], kArrow.Pixel[r * 16 + 15]
  ARROW_ROW (0), ARROW_ROW (1), ARROW_ROW (2),  ARROW_ROW (3),  ARROW_ROW (4),  ARROW_ROW (5),  ARROW_ROW (6),  ARROW_ROW (7),
  ARROW_ROW (8), ARROW_ROW (9), ARROW_ROW (10), ARROW_ROW (11), ARROW_ROW (12), ARROW_ROW (13), ARROW_ROW (14), ARROW_ROW (15),
#undef ARROW_ROW
};

//
// Rectangle helpers.
//
BOOLEAN
IsRectEmpty (
  CONST POINTER_RECT  *Rect
  )
{
  return (Rect->X1 <= Rect->X0) || (Rect->Y1 <= Rect->Y0);
}

VOID
ClearRect (
  POINTER_RECT  *Rect
  )
{
  SetRect (Rect, 0, 0, 0, 0);
}

VOID
SetRect (
  POINTER_RECT  *Rect,
  INT32         X0,
  INT32         Y0,
  INT32         X1,
  INT32         Y1
  )
{
  Rect->X0 = X0;
  Rect->Y0 = Y0;
  Rect->X1 = X1;
  Rect->Y1 = Y1;
}

VOID
OffsetRect (
  POINTER_RECT  *Rect,
  INT32         Dx,
  INT32         Dy
  )
{
  Rect->X0 += Dx;
  Rect->X1 += Dx;
  Rect->Y0 += Dy;
  Rect->Y1 += Dy;
}

BOOLEAN
IntersectRect (
  POINTER_RECT        *Result,
  CONST POINTER_RECT  *A,
  CONST POINTER_RECT  *B
  )
{
  if (IsRectEmpty (A) || IsRectEmpty (B) || !((A->X0 < B->X1) && (B->X0 < A->X1) && (A->Y0 < B->Y1) && (B->Y0 < A->Y1))) {
    ClearRect (Result);
    return FALSE;
  }

  SetRect (Result, MAX (A->X0, B->X0), MAX (A->Y0, B->Y0), MIN (A->X1, B->X1), MIN (A->Y1, B->Y1));
  return TRUE;
}

BOOLEAN
UnionRect (
  POINTER_RECT        *Result,
  CONST POINTER_RECT  *A,
  CONST POINTER_RECT  *B
  )
{
  if (IsRectEmpty (A) && IsRectEmpty (B)) {
    ClearRect (Result);
    return FALSE;
  }

  if (IsRectEmpty (A)) {
    *Result = *B;
  } else if (IsRectEmpty (B)) {
    *Result = *A;
  } else {
    SetRect (Result, MIN (A->X0, B->X0), MIN (A->Y0, B->Y0), MAX (A->X1, B->X1), MAX (A->Y1, B->Y1));
  }

  return TRUE;
}

//
// Hooking: every GOP whose handle also carries a device path. Each hook is
// whole (buffers allocated, screen captured) before its GOP's Blt is
// swapped, and the swap is made at TPL_NOTIFY. A GOP whose screen cannot be
// captured is left unhooked, as one without a device path is; when no GOP
// could be hooked, the capture's error is returned (EFI_NOT_FOUND when there
// was none to hook). On any other failure every hook made so far is undone
// and the error returned.
//
EFI_STATUS
HookAllGops (
  SETUP_POINTER_PRIVATE  *Private
  )
{
  EFI_STATUS  Status;
  EFI_STATUS  CaptureStatus = EFI_SUCCESS;
  EFI_HANDLE  *Handles      = NULL;
  UINTN       HandleCount   = 0;
  UINTN       LargestScreen = 0;

  Status = gBS->LocateHandleBuffer (ByProtocol, &gEfiGraphicsOutputProtocolGuid, NULL, &HandleCount, &Handles);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Private->HookCount = 0;
  Private->Hooks     = static_cast<GOP_BLT_HOOK *>(AllocateZeroPool (HandleCount * sizeof (GOP_BLT_HOOK)));
  if (Private->Hooks == NULL) {
    FreePool (Handles);
    return EFI_OUT_OF_RESOURCES;
  }

  for (UINTN Index = 0; Index < HandleCount && !EFI_ERROR (Status); Index++) {
    EFI_GRAPHICS_OUTPUT_PROTOCOL  *Gop        = NULL;
    VOID                          *DevicePath = NULL;

    if (EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiGraphicsOutputProtocolGuid, (VOID **)&Gop)) ||
        EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiDevicePathProtocolGuid, &DevicePath)) ||
        (Gop == NULL) || (Gop->Mode == NULL) || (Gop->Mode->Info == NULL))
    {
      continue;
    }

    CONST UINT32  Width  = Gop->Mode->Info->HorizontalResolution;
    CONST UINT32  Height = Gop->Mode->Info->VerticalResolution;

    if ((Width == 0) || (Height == 0) || (Width > 0x7FFF) || (Height > 0x7FFF)) {
      continue;  // nothing a cursor can be drawn on
    }

    GOP_BLT_HOOK  *Hook  = &Private->Hooks[Private->HookCount];
    CONST UINTN   Pixels = (UINTN)Width * Height;

    Hook->Gop        = Gop;
    Hook->Handle     = Handles[Index];
    Hook->Width      = Width;
    Hook->Height     = Height;
    Hook->ModeNumber = Gop->Mode->Mode;
    SetRect (&Hook->Back.Rect, 0, 0, (INT32)Width, (INT32)Height);
    Hook->Dirty         = Hook->Back.Rect;
    Hook->Back.Image    = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(AllocateZeroPool (Pixels * sizeof (UINT32)));
    Hook->Compose       = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(AllocateZeroPool (Pixels * sizeof (UINT32)));
    Hook->FillLine      = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(AllocatePool ((UINTN)Width * sizeof (UINT32)));
    if ((Hook->Back.Image == NULL) || (Hook->Compose == NULL) || (Hook->FillLine == NULL)) {
      FreeHookBuffers (Hook);
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }

    {
      TplGuard  Tpl;

      Status = Gop->Blt (Gop, Hook->Back.Image, EfiBltVideoToBltBuffer, 0, 0, 0, 0, Width, Height, 0);
      if (!EFI_ERROR (Status)) {
        Hook->SavedBlt = Gop->Blt;
        Gop->Blt       = SetupPointerBltHook;
      }
    }

    if (EFI_ERROR (Status)) {
      DEBUG ((DEBUG_WARN, "SetupPointer: a graphics output device could not be read (%r); no cursor there\n", Status));
      FreeHookBuffers (Hook);
      ZeroMem (Hook, sizeof (*Hook));
      CaptureStatus = Status;
      Status        = EFI_SUCCESS;
      continue;
    }

    Private->HookCount++;
    LargestScreen = MAX (LargestScreen, Pixels);
  }

  FreePool (Handles);

  if (!EFI_ERROR (Status) && (Private->HookCount == 0)) {
    Status = EFI_ERROR (CaptureStatus) ? CaptureStatus : EFI_NOT_FOUND;
  }

  if (!EFI_ERROR (Status)) {
    Private->Scratch = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(AllocatePool (LargestScreen * sizeof (UINT32)));
    if (Private->Scratch == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
    }
  }

  if (EFI_ERROR (Status)) {
    UnhookAllGops (Private);
  }

  return Status;
}

//
// Gives every GOP still on its handle its own Blt back and frees the hooks'
// buffers, the hook array and the scratch buffer.
//
VOID
UnhookAllGops (
  SETUP_POINTER_PRIVATE  *Private
  )
{
  for (UINTN Index = 0; Index < Private->HookCount; Index++) {
    GOP_BLT_HOOK  *Hook = &Private->Hooks[Index];

    if ((Hook->State != GOP_HOOK_GONE) && GopPresent (Hook)) {
      TplGuard  Tpl;

      Hook->Gop->Blt = Hook->SavedBlt;
    }

    FreeHookBuffers (Hook);
  }

  if (Private->Hooks != NULL) {
    FreePool (Private->Hooks);
  }

  if (Private->Scratch != NULL) {
    FreePool (Private->Scratch);
  }

  Private->Hooks     = NULL;
  Private->HookCount = 0;
  Private->Scratch   = NULL;
}

BOOLEAN
FirstHookSize (
  UINT32  *Width,
  UINT32  *Height
  )
{
  SETUP_POINTER_PRIVATE  *Private = mSetupPointerPrivate;

  if (Private->HookCount == 0) {
    return FALSE;
  }

  *Width  = Private->Hooks[0].Width;
  *Height = Private->Hooks[0].Height;
  return TRUE;
}

EFI_STATUS
RecomposeGop (
  GOP_BLT_HOOK  *Hook,
  BOOLEAN       ReadBack
  )
{
  SETUP_POINTER_PRIVATE  *Private = mSetupPointerPrivate;
  POINTER_RECT           Area;
  POINTER_RECT           CursorArea;
  EFI_STATUS             Status;

  if ((Hook->State != GOP_HOOK_ACTIVE) || !IntersectRect (&Area, &Hook->Dirty, &Hook->Back.Rect)) {
    return EFI_SUCCESS;
  }

  CONST UINTN  Width       = Hook->Width;
  CONST UINTN  AreaWidth   = (UINTN)(Area.X1 - Area.X0);
  CONST UINTN  AreaHeight  = (UINTN)(Area.Y1 - Area.Y0);
  UINT32       *Compose    = PixelsOf (Hook->Compose);
  UINT32       *Back       = PixelsOf (Hook->Back.Image);

  if (ReadBack) {
    //
    // What reached the screen past the hook is kept: a pixel that differs
    // from what was last sent (in its colour bytes) is taken into the back
    // buffer.
    //
    UINT32  *Screen = PixelsOf (Private->Scratch);

    Status = Hook->SavedBlt (
                     Hook->Gop,
                     Private->Scratch,
                     EfiBltVideoToBltBuffer,
                     (UINTN)Area.X0,
                     (UINTN)Area.Y0,
                     (UINTN)Area.X0,
                     (UINTN)Area.Y0,
                     AreaWidth,
                     AreaHeight,
                     Width * sizeof (UINT32)
                     );
    if (!EFI_ERROR (Status)) {
      for (INT32 Y = Area.Y0; Y < Area.Y1; Y++) {
        for (INT32 X = Area.X0; X < Area.X1; X++) {
          CONST UINTN  At = (UINTN)Y * Width + (UINTN)X;
          if (((Screen[At] ^ Compose[At]) & 0x00FFFFFF) != 0) {
            Back[At] = Screen[At];
          }
        }
      }
    }
  }

  OverlayLayer (Compose, Width, &Hook->Back, &Area, FALSE);
  if (Private->Cursor.Visible && IntersectRect (&CursorArea, &Private->Cursor.Rect, &Area)) {
    OverlayLayer (Compose, Width, &Private->Cursor, &CursorArea, TRUE);
  }

  Status = Hook->SavedBlt (
                   Hook->Gop,
                   Hook->Compose,
                   EfiBltBufferToVideo,
                   (UINTN)Area.X0,
                   (UINTN)Area.Y0,
                   (UINTN)Area.X0,
                   (UINTN)Area.Y0,
                   AreaWidth,
                   AreaHeight,
                   Width * sizeof (UINT32)
                   );
  ClearRect (&Hook->Dirty);
  return Status;
}

VOID
RecomposeAllGops (
  VOID
  )
{
  SETUP_POINTER_PRIVATE  *Private = mSetupPointerPrivate;
  TplGuard               Tpl;

  for (UINTN Index = 0; Index < Private->HookCount; Index++) {
    GOP_BLT_HOOK  *Hook = &Private->Hooks[Index];

    if (HookComposes (Hook)) {
      RecomposeGop (Hook, TRUE);
    }
  }
}

EFI_STATUS EFIAPI
SetupPointerBltHook (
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
  )
{
  if (((UINTN)BltOperation >= (UINTN)EfiGraphicsOutputBltOperationMax) || (Width == 0) || (Height == 0)) {
    return EFI_INVALID_PARAMETER;
  }

  TplGuard      Tpl;
  GOP_BLT_HOOK  *Hook = FindHook (This);

  if (Hook == NULL) {
    return EFI_UNSUPPORTED;
  }

  if (!HookComposes (Hook)) {
    if (Hook->State == GOP_HOOK_PASSTHRU) {
      return Hook->SavedBlt (This, BltBuffer, BltOperation, SourceX, SourceY, DestinationX, DestinationY, Width, Height, Delta);
    }

    return EFI_UNSUPPORTED;
  }

  CONST UINTN  W = Hook->Width;
  CONST UINTN  H = Hook->Height;

  if (Delta == 0) {
    Delta = Width * sizeof (UINT32);
  }

  UINT32  *Back = PixelsOf (Hook->Back.Image);

  if (BltOperation == EfiBltVideoToBltBuffer) {
    if (!SpanFits (SourceY, Height, H) || !SpanFits (SourceX, Width, W) || (BltBuffer == NULL)) {
      return EFI_INVALID_PARAMETER;
    }

    for (UINTN Row = 0; Row < Height; Row++) {
      CopyMem (
        reinterpret_cast<UINT8 *>(BltBuffer) + (DestinationY + Row) * Delta + DestinationX * sizeof (UINT32),
        Back + (SourceY + Row) * W + SourceX,
        Width * sizeof (UINT32)
        );
    }

    return EFI_SUCCESS;
  }

  if (!SpanFits (DestinationY, Height, H) || !SpanFits (DestinationX, Width, W)) {
    return EFI_INVALID_PARAMETER;
  }

  if ((BltOperation == EfiBltVideoToVideo) && (!SpanFits (SourceY, Height, H) || !SpanFits (SourceX, Width, W))) {
    return EFI_INVALID_PARAMETER;
  }

  if ((BltOperation != EfiBltVideoToVideo) && (BltBuffer == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  if (BltOperation == EfiBltVideoFill) {
    UINT32  Colour;

    CopyMem (&Colour, BltBuffer, sizeof (Colour));
    SetMem32 (Hook->FillLine, Width * sizeof (UINT32), Colour);
  }

  CONST BOOLEAN  Upward = (DestinationY > SourceY);

  for (UINTN Step = 0; Step < Height; Step++) {
    CONST UINTN   Row         = Upward ? (Height - 1 - Step) : Step;
    UINT32        *Destination = Back + (DestinationY + Row) * W + DestinationX;
    CONST VOID    *Source;

    switch (BltOperation) {
      case EfiBltVideoFill:
        Source = Hook->FillLine;
        break;
      case EfiBltBufferToVideo:
        Source = reinterpret_cast<CONST UINT8 *>(BltBuffer) + (SourceY + Row) * Delta + SourceX * sizeof (UINT32);
        break;
      default:
        Source = Back + (SourceY + Row) * W + SourceX;
        break;
    }

    CopyMem (Destination, Source, Width * sizeof (UINT32));
  }

  POINTER_RECT  Drawn;

  SetRect (&Drawn, (INT32)DestinationX, (INT32)DestinationY, (INT32)(DestinationX + Width), (INT32)(DestinationY + Height));
  UnionRect (&Hook->Dirty, &Hook->Dirty, &Drawn);
  return RecomposeGop (Hook, FALSE);
}

//
// Cursor operations. They only mark areas dirty; a recompose draws them.
//
EFI_STATUS
CreateCursor (
  VOID
  )
{
  SETUP_POINTER_PRIVATE  *Private = mSetupPointerPrivate;

  Private->Cursor.Visible = 0;
  Private->Cursor.Image   = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(AllocateCopyPool (sizeof (mArrowImage), mArrowImage));
  if (Private->Cursor.Image == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  SetRect (
    &Private->Cursor.Rect,
    (INT32)Private->TextLeft,
    (INT32)Private->TextTop,
    (INT32)Private->TextLeft + POINTER_CURSOR_SIZE,
    (INT32)Private->TextTop + POINTER_CURSOR_SIZE
    );
  return EFI_SUCCESS;
}

VOID
ShowCursor (
  VOID
  )
{
  if (!mSetupPointerPrivate->Cursor.Visible) {
    mSetupPointerPrivate->Cursor.Visible = 1;
    MarkCursorDirty ();
  }
}

VOID
HideCursor (
  VOID
  )
{
  if (mSetupPointerPrivate->Cursor.Visible) {
    MarkCursorDirty ();
    mSetupPointerPrivate->Cursor.Visible = 0;
  }
}

VOID
MoveCursorTo (
  UINTN  X,
  UINTN  Y
  )
{
  SETUP_POINTER_PRIVATE  *Private = mSetupPointerPrivate;

  if ((X < Private->TextLeft) || (X > Private->TextRight) || (Y < Private->TextTop) || (Y > Private->TextBottom)) {
    return;
  }

  if ((X == (UINTN)Private->Cursor.Rect.X0) && (Y == (UINTN)Private->Cursor.Rect.Y0)) {
    return;
  }

  OffsetCursor (X, Y);
}

//
// Puts the cursor's corner anywhere (SetState); a corner beyond what a
// rectangle can hold is kept at the largest one, still off every screen.
//
VOID
SetCursorCorner (
  UINTN  X,
  UINTN  Y
  )
{
  OffsetCursor (MIN (X, kMaxCursorCorner), MIN (Y, kMaxCursorCorner));
}

VOID
FreeLayerImage (
  POINTER_LAYER  *Layer
  )
{
  if (Layer->Image != NULL) {
    FreePool (Layer->Image);
    Layer->Image = NULL;
  }
}
