/** @file
  The screen under a dialog: a copy of the whole screen taken through the
  console's graphics output before the dialog is drawn, and the part under
  the dialog put back afterwards.
**/
#include "SetupUiLibInternal.h"

#include <Guid/ConsoleOutDevice.h>

// The dialog's place in text cells, Right exclusive and Bottom inclusive. A save zeroes it, so the
// code that draws the box has to fill it in before the restore; left at zero it fails the Right >
// 1 test and nothing is painted.
SETUP_UI_DIALOG_RECT           mDialogRect;
// Pool buffer of HRes x VRes pixels, NULL while there is no copy. One copy is held at a time: a
// restore that gets past the NULL check frees it, and so does the next save.
EFI_GRAPHICS_OUTPUT_BLT_PIXEL  *mSavedScreen = NULL;

VOID
ClearDialogRect (
  VOID
  )
{
  ZeroMem (&mDialogRect, sizeof (mDialogRect));
}

// Walks the handles that carry a graphics output and keeps those also marked as console output
// devices. With several matches the last one wins; NULL comes back when there is none.
EFI_GRAPHICS_OUTPUT_PROTOCOL *
EFIAPI
GetConsoleGraphicsOutput (
  IN EFI_BOOT_SERVICES  *pBS
  )
{
  EFI_STATUS                    Status;
  UINTN                         HandleCount;
  EFI_HANDLE                    *Handles;
  VOID                          *Marker;
  EFI_GRAPHICS_OUTPUT_PROTOCOL  *Gop;
  EFI_GRAPHICS_OUTPUT_PROTOCOL  *ptGO;

  Handles = NULL;
  Status  = pBS->LocateHandleBuffer (ByProtocol, &gEfiGraphicsOutputProtocolGuid, NULL, &HandleCount, &Handles);
  if (EFI_ERROR (Status)) {
    return NULL;
  }

  ptGO = NULL;
  for (UINTN Index = 0; Index < HandleCount; Index++) {
    Status = pBS->HandleProtocol (Handles[Index], &gEfiConsoleOutDeviceGuid, &Marker);
    if (EFI_ERROR (Status)) {
      continue;
    }

    Status = pBS->OpenProtocol (
                    Handles[Index],
                    &gEfiGraphicsOutputProtocolGuid,
                    (VOID **)&Gop,
                    gImageHandle,
                    NULL,
                    EFI_OPEN_PROTOCOL_GET_PROTOCOL
                    );
    if (!EFI_ERROR (Status)) {
      ptGO = Gop;
    }
  }

  pBS->FreePool (Handles);
  return ptGO;
}

// Call with Save TRUE before the box is drawn and with FALSE to take it away. EFI_NOT_FOUND means
// no console graphics output; neither the copy nor the rectangle is touched then.
EFI_STATUS
EFIAPI
SaveOrRestoreDialogScreen (
  IN EFI_BOOT_SERVICES  *pBS,
  IN BOOLEAN            Save
  )
{
  EFI_STATUS                     Status;
  EFI_GRAPHICS_OUTPUT_PROTOCOL   *Gop;
  UINTN                          Columns;
  UINTN                          Rows;
  UINTN                          HRes;
  UINTN                          VRes;
  UINTN                          OriginX;
  UINTN                          OriginY;
  UINTN                          X;
  UINTN                          Y;
  UINTN                          Width;
  UINTN                          Height;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL  *Part;
  BOOLEAN                        Restored;

  if ((pBS == NULL) || (pBS->Hdr.Signature != EFI_BOOT_SERVICES_SIGNATURE)) {
    return EFI_INVALID_PARAMETER;
  }

  Gop = GetConsoleGraphicsOutput (pBS);
  if (Gop == NULL) {
    return EFI_NOT_FOUND;
  }

  Columns = 0;
  Rows    = 0;
  gST->ConOut->QueryMode (gST->ConOut, (UINTN)gST->ConOut->Mode->Mode, &Columns, &Rows);
  HRes = Gop->Mode->Info->HorizontalResolution;
  VRes = Gop->Mode->Info->VerticalResolution;

  if (Save) {
    FreePoolAndNull ((VOID **)&mSavedScreen);
    mSavedScreen = (EFI_GRAPHICS_OUTPUT_BLT_PIXEL *)AllocatePool (HRes * VRes * sizeof (EFI_GRAPHICS_OUTPUT_BLT_PIXEL));
    if (mSavedScreen == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }

    ClearDialogRect ();
    Status = Gop->Blt (Gop, mSavedScreen, EfiBltVideoToBltBuffer, 0, 0, 0, 0, HRes, VRes, HRes * sizeof (EFI_GRAPHICS_OUTPUT_BLT_PIXEL));
    if (EFI_ERROR (Status)) {
      //
      // A copy that was not read must never be painted back.
      //
      FreePoolAndNull ((VOID **)&mSavedScreen);
    }

    return Status;
  }

  if (mSavedScreen == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  //
  // Only the cells of the dialog go back, taken from where the text area
  // lies on the screen (it is centred).
  //
  Status  = EFI_SUCCESS;
  // The comparison keeps the unsigned subtraction from wrapping when the text area is larger than
  // the screen. With cells 8 pixels wide, 80 columns on 1024 pixels would start at (1024 - 640) /
  // 2 = 192.
  OriginX = (HRes > Columns * SETUP_UI_CELL_WIDTH) ? (HRes - Columns * SETUP_UI_CELL_WIDTH) / 2 : 0;
  OriginY = (VRes > Rows * SETUP_UI_CELL_HEIGHT) ? (VRes - Rows * SETUP_UI_CELL_HEIGHT) / 2 : 0;
  X       = OriginX + SETUP_UI_CELL_WIDTH * mDialogRect.Left;
  Y       = OriginY + SETUP_UI_CELL_HEIGHT * mDialogRect.Top;
  // Columns 17 to 63 and rows 9 to 15 make 63 - 17 = 46 cells across and 15 - 9 + 1 = 7 down.
  Width   = (mDialogRect.Right - mDialogRect.Left) * SETUP_UI_CELL_WIDTH;
  Height  = (mDialogRect.Bottom - mDialogRect.Top + 1) * SETUP_UI_CELL_HEIGHT;
  // An empty or out-of-range rectangle paints nothing, yet the copy is still freed and EFI_SUCCESS
  // returned.
  if ((mDialogRect.Right > 1) && (mDialogRect.Left < mDialogRect.Right) && (mDialogRect.Right < HRes / SETUP_UI_CELL_WIDTH) &&
      (mDialogRect.Bottom > 1) && (mDialogRect.Top < mDialogRect.Bottom) && (mDialogRect.Bottom < VRes / SETUP_UI_CELL_HEIGHT) &&
      (X + Width <= HRes) && (Y + Height <= VRes))
  {
    Restored = FALSE;
    Part     = (EFI_GRAPHICS_OUTPUT_BLT_PIXEL *)AllocatePool (Width * Height * sizeof (EFI_GRAPHICS_OUTPUT_BLT_PIXEL));
    if (Part != NULL) {
      for (UINTN Line = 0; Line < Height; Line++) {
        // Rows are HRes pixels apart in the full copy but Width apart in Part, so each line is
        // moved by itself.
        CopyMem (&Part[Line * Width], &mSavedScreen[(Y + Line) * HRes + X], Width * sizeof (EFI_GRAPHICS_OUTPUT_BLT_PIXEL));
      }

      Status   = Gop->Blt (Gop, Part, EfiBltBufferToVideo, 0, 0, X, Y, Width, Height, 0);
      Restored = !EFI_ERROR (Status);
      FreePool (Part);
    }

    // Without memory for Part, or when its Blt fails, the whole screen goes back from the copy and
    // that Blt decides the status.
    if (!Restored) {
      Status = Gop->Blt (Gop, mSavedScreen, EfiBltBufferToVideo, 0, 0, 0, 0, HRes, VRes, HRes * sizeof (EFI_GRAPHICS_OUTPUT_BLT_PIXEL));
    }
  }

  FreePoolAndNull ((VOID **)&mSavedScreen);
  ClearDialogRect ();
  return Status;
}
