/** @file
  The update screen: the picture with the update message (a BMP kept as a
  raw section of a firmware file) and, below it, a progress bar drawn from
  two small built-in TGA images, a frame and a fill, scaled to the screen.

  Nothing here stops the update: every failure is returned to the caller,
  which logs it and goes on.
**/
#include <Uefi.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DxeServicesLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Pi/PiFirmwareFile.h>
#include "UpdateScreen.h"

EFI_GRAPHICS_OUTPUT_PROTOCOL  *mProgressGop        = NULL;
UINTN                         mProgressLastPercent = PROGRESS_BAR_NONE_DRAWN;
UINTN                         mProgressBarHeight   = 0;

/**
  Source index of destination index Index on one axis, from a source of
  SourceSize pixels to a destination of DestinationSize pixels: the first
  and last SCALE_BORDER pixels keep their place, the middle is stretched.
  The result may lie outside the source.
**/
STATIC
INT64
ScaleSourceIndex (
  IN UINTN  Index,
  IN UINTN  DestinationSize,
  IN UINTN  SourceSize
  )
{
  INT64  D;
  INT64  S;
  INT64  d;
  INT64  Factor;

  D = (INT64)DestinationSize;
  S = (INT64)SourceSize;
  d = (INT64)Index;

  if (d < SCALE_BORDER) {
    return d;
  }

  if (D <= 2 * SCALE_BORDER) {
    return S - 2 * SCALE_BORDER + d;
  }

  if (d >= D - SCALE_BORDER) {
    return S - D + d;
  }

  //
  // A source without a middle part (30 pixels or fewer) has no scale
  // factor; it counts as 1 like a zero one, and the middle then lies
  // outside the source.
  //
  Factor = 0;
  if (S > 2 * SCALE_BORDER) {
    Factor = ((D - 2 * SCALE_BORDER) * 100) / (S - 2 * SCALE_BORDER);
  }

  if (Factor == 0) {
    Factor = 1;
  }

  return (d * 100 - SCALE_BORDER * 100) / Factor + SCALE_BORDER;
}

EFI_STATUS
ScaleImage (
  IN  CONST EFI_GRAPHICS_OUTPUT_BLT_PIXEL  *Source,
  IN  UINTN                                SourceSize,
  IN  UINTN                                SourceWidth,
  IN  UINTN                                SourceHeight,
  OUT EFI_GRAPHICS_OUTPUT_BLT_PIXEL        *Destination,
  IN  UINTN                                DestinationSize,
  IN  UINTN                                DestinationWidth,
  IN  UINTN                                DestinationHeight
  )
{
  UINTN                                Needed;
  UINTN                                X;
  UINTN                                Y;
  INT64                                SourceX;
  INT64                                SourceY;
  CONST EFI_GRAPHICS_OUTPUT_BLT_PIXEL  *From;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL        *To;

  if ((Source == NULL) || (Destination == NULL) || (SourceWidth == 0) || (SourceHeight == 0)) {
    return EFI_INVALID_PARAMETER;
  }

  if (__builtin_mul_overflow (DestinationWidth, DestinationHeight, &Needed) ||
      __builtin_mul_overflow (Needed, sizeof (EFI_GRAPHICS_OUTPUT_BLT_PIXEL), &Needed) ||
      (DestinationSize < Needed))
  {
    return EFI_BUFFER_TOO_SMALL;
  }

  if (__builtin_mul_overflow (SourceWidth, SourceHeight, &Needed) ||
      __builtin_mul_overflow (Needed, sizeof (EFI_GRAPHICS_OUTPUT_BLT_PIXEL), &Needed) ||
      (SourceSize < Needed))
  {
    return EFI_BUFFER_TOO_SMALL;
  }

  for (Y = 0; Y < DestinationHeight; Y++) {
    SourceY = ScaleSourceIndex (Y, DestinationHeight, SourceHeight);
    for (X = 0; X < DestinationWidth; X++) {
      SourceX = ScaleSourceIndex (X, DestinationWidth, SourceWidth);
      To      = &Destination[Y * DestinationWidth + X];

      if ((SourceX < 0) || (SourceX >= (INT64)SourceWidth) ||
          (SourceY < 0) || (SourceY >= (INT64)SourceHeight))
      {
        if (X > 0) {
          // Outside the source: repeat the pixel to the left.
          From = To - 1;
        } else {
          // The first column has no pixel to its left: the nearest source
          // pixel stands in.
          SourceX = MAX (0, MIN (SourceX, (INT64)SourceWidth - 1));
          SourceY = MAX (0, MIN (SourceY, (INT64)SourceHeight - 1));
          From    = &Source[(UINTN)SourceY * SourceWidth + (UINTN)SourceX];
        }
      } else {
        From = &Source[(UINTN)SourceY * SourceWidth + (UINTN)SourceX];
      }

      To->Blue  = From->Blue;
      To->Green = From->Green;
      To->Red   = From->Red;
    }
  }

  return EFI_SUCCESS;
}

/**
  Puts Width x Height pixels at (X, Y), cut to the screen: a picture wider
  or taller than what is left of the screen shows its top-left part.
**/
EFI_STATUS
BltToScreen (
  IN EFI_GRAPHICS_OUTPUT_PROTOCOL   *Gop,
  IN EFI_GRAPHICS_OUTPUT_BLT_PIXEL  *Pixels,
  IN UINTN                          Width,
  IN UINTN                          Height,
  IN UINTN                          X,
  IN UINTN                          Y
  )
{
  UINTN  ScreenWidth;
  UINTN  ScreenHeight;

  if ((Gop == NULL) || (Pixels == NULL) || (Gop->Mode == NULL) || (Gop->Mode->Info == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  ScreenWidth  = Gop->Mode->Info->HorizontalResolution;
  ScreenHeight = Gop->Mode->Info->VerticalResolution;
  if ((Width == 0) || (Height == 0) || (X >= ScreenWidth) || (Y >= ScreenHeight)) {
    return EFI_INVALID_PARAMETER;
  }

  return Gop->Blt (
                Gop,
                Pixels,
                EfiBltBufferToVideo,
                0,
                0,
                X,
                Y,
                MIN (Width, ScreenWidth - X),
                MIN (Height, ScreenHeight - Y),
                Width * sizeof (EFI_GRAPHICS_OUTPUT_BLT_PIXEL)
                );
}

EFI_STATUS
OemShowPicture (
  IN VOID   *Image,
  IN UINTN  ImageSize
  )
{
  EFI_STATUS                     Status;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL  *Pixels;
  UINTN                          PixelsSize;
  UINTN                          Height;
  UINTN                          Width;
  EFI_GRAPHICS_OUTPUT_PROTOCOL   *Gop;
  UINTN                          ScreenWidth;
  UINTN                          Bottom;
  UINTN                          X;
  UINTN                          Y;

  if (Image == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  Pixels     = NULL;
  PixelsSize = 0;
  Status     = BmpDecoderDecodeImage (Image, ImageSize, &Pixels, &PixelsSize, &Height, &Width);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] BmpDecoderDecodeImage fail! Status = %r\n", __func__, __LINE__, Status));
    return Status;
  }

  Status = gBS->HandleProtocol (gST->ConsoleOutHandle, &gEfiGraphicsOutputProtocolGuid, (VOID **)&Gop);
  if (!EFI_ERROR (Status) && ((Gop->Mode == NULL) || (Gop->Mode->Info == NULL))) {
    Status = EFI_DEVICE_ERROR;
  }

  if (!EFI_ERROR (Status)) {
    //
    // Centred, its bottom 10 pixels above the progress bar; a picture that
    // does not fit starts at the screen's edge.
    //
    ScreenWidth = Gop->Mode->Info->HorizontalResolution;
    Bottom      = Gop->Mode->Info->VerticalResolution / 6 * 5;
    X           = (Width <= ScreenWidth) ? (ScreenWidth - Width) / 2 : 0;
    Y           = (Height + 10 <= Bottom) ? Bottom - Height - 10 : 0;
    Status      = BltToScreen (Gop, Pixels, Width, Height, X, Y);
  }

  FreePool (Pixels);
  return Status;
}

EFI_STATUS
ShowUpdateFwPicture (
  VOID
  )
{
  EFI_STATUS  Status;
  VOID        *Image;
  UINTN       ImageSize;

  Image     = NULL;
  ImageSize = 0;
  Status    = GetSectionFromAnyFv (&gUpdateFwMsgFileGuid, EFI_SECTION_RAW, 0, &Image, &ImageSize);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Get UpdateFwMsg picture fail! Status = %r\n", __func__, __LINE__, Status));
    return Status;
  }

  Status = OemShowPicture (Image, ImageSize);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] ShowUpdateFwPicture Fv fail! Status = %r\n", __func__, __LINE__, Status));
  }

  FreePool (Image);
  return Status;
}

EFI_STATUS
PaintProgressBar (
  IN UINTN  Type,
  IN UINTN  X,
  IN UINTN  Y,
  IN UINTN  Width,
  IN UINTN  Height
  )
{
  EFI_STATUS                     Status;
  VOID                           *Tga;
  UINTN                          TgaSize;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL  *Image;
  UINTN                          ImageSize;
  UINTN                          ImageHeight;
  UINTN                          ImageWidth;
  TGA_PIXEL_KIND                 PixelKind;
  BOOLEAN                        HasAlpha;
  UINTN                          Ratio;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL  *Scaled;
  UINTN                          ScaledSize;

  if (Type == PROGRESS_BAR_FRAME) {
    Tga     = (VOID *)mProgressBarFrameTga;
    TgaSize = mProgressBarFrameTgaSize;
  } else {
    Tga     = (VOID *)mProgressBarFillTga;
    TgaSize = mProgressBarFillTgaSize;
  }

  Image     = NULL;
  ImageSize = 0;
  Status    = TgaDecoderDecodeImage (Tga, TgaSize, &Image, &ImageSize, &ImageHeight, &ImageWidth, &PixelKind, &HasAlpha);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]: Decode Image Fail!\n", __func__));
    return Status;
  }

  if (Type == PROGRESS_BAR_FRAME) {
    if (Height == 0) {
      // The image's proportions, in integer percent.
      Ratio = ImageWidth * 100 / ImageHeight;
      if (Ratio == 0) {
        DEBUG ((DEBUG_ERROR, "%a(%d):error!\n", __func__, __LINE__));
        FreePool (Image);
        return EFI_INVALID_PARAMETER;
      }

      Height = Width * 100 / Ratio;
    }

    mProgressBarHeight = MAX (Height, (UINTN)PROGRESS_BAR_MIN_HEIGHT);
  }

  //
  // An empty fill (0 %), or a fill before any frame, has nothing to draw.
  //
  if ((Width == 0) || (mProgressBarHeight == 0)) {
    FreePool (Image);
    return EFI_SUCCESS;
  }

  ScaledSize = Width * mProgressBarHeight * sizeof (EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  Scaled     = (EFI_GRAPHICS_OUTPUT_BLT_PIXEL *)AllocateZeroPool (ScaledSize);
  if (Scaled == NULL) {
    FreePool (Image);
    return EFI_OUT_OF_RESOURCES;
  }

  Status = ScaleImage (Image, ImageSize, ImageWidth, ImageHeight, Scaled, ScaledSize, Width, mProgressBarHeight);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]: Scaling Image Fail!\n", __func__));
  } else {
    Status = BltToScreen (mProgressGop, Scaled, Width, mProgressBarHeight, X, Y);
  }

  FreePool (Scaled);
  FreePool (Image);
  return Status;
}

EFI_STATUS
PaintProgressBarPercentage (
  IN UINTN  Type,
  IN UINTN  Completion
  )
{
  UINTN  ScreenWidth;
  UINTN  ScreenHeight;

  if ((mProgressGop == NULL) || (mProgressGop->Mode == NULL) || (mProgressGop->Mode->Info == NULL)) {
    return EFI_DEVICE_ERROR;
  }

  ScreenWidth  = mProgressGop->Mode->Info->HorizontalResolution;
  ScreenHeight = mProgressGop->Mode->Info->VerticalResolution;

  DEBUG ((DEBUG_INFO, "[%a]: ProgressBarType %d, Completion %d\n", __func__, Type, Completion));
  return PaintProgressBar (
           Type,
           ScreenWidth / 3,
           ScreenHeight / 6 * 5,
           Completion * (ScreenWidth / 3) / 100,
           0
           );
}

EFI_STATUS
InitCapsuleProgressBar (
  VOID
  )
{
  EFI_STATUS  Status;

  if (mProgressGop == NULL) {
    Status = gBS->HandleProtocol (gST->ConsoleOutHandle, &gEfiGraphicsOutputProtocolGuid, (VOID **)&mProgressGop);
    if (EFI_ERROR (Status)) {
      mProgressGop = NULL;
      return Status;
    }
  }

  return PaintProgressBarPercentage (PROGRESS_BAR_FRAME, 100);
}

EFI_STATUS
UpdateProgressBar (
  IN UINTN  Percent
  )
{
  EFI_STATUS  Status;

  if (Percent < mProgressLastPercent) {
    Status = InitCapsuleProgressBar ();
    if (EFI_ERROR (Status)) {
      DEBUG ((DEBUG_ERROR, "[%a]:  Graphics INIT Failed, Status :%u\n", __func__, (UINT32)Status));
      return Status;
    }
  }

  if (mProgressGop == NULL) {
    DEBUG ((DEBUG_ERROR, "[%a]:  Graphics have not INIT yet!\n", __func__));
    return EFI_DEVICE_ERROR;
  }

  if (Percent == mProgressLastPercent) {
    return EFI_SUCCESS;
  }

  mProgressLastPercent = Percent;
  return PaintProgressBarPercentage (PROGRESS_BAR_FILL, Percent);
}
