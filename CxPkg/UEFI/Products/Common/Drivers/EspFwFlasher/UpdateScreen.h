/** @file
  The update screen: the picture with the update message, the progress bar
  below it, and the image decoders and scaler they use.
**/
#ifndef UPDATE_SCREEN_H_
#define UPDATE_SCREEN_H_

#include <Uefi.h>
#include <Protocol/GraphicsOutput.h>

// {03122C8A-9D9A-4D79-B5F1-D476201E61DF}: the firmware file whose first
// raw section is the update picture.
inline EFI_GUID gUpdateFwMsgFileGuid = { 0x03122c8a, 0x9d9a, 0x4d79, { 0xb5, 0xf1, 0xd4, 0x76, 0x20, 0x1e, 0x61, 0xdf } };

#define PROGRESS_BAR_FRAME  1   // drawn once, at full width
#define PROGRESS_BAR_FILL   2   // drawn with the width of the completed part

#define PROGRESS_BAR_NONE_DRAWN   101   // above any real percentage
#define PROGRESS_BAR_MIN_HEIGHT   30

// Scaling keeps this many pixels at each end of each axis in place.
#define SCALE_BORDER  15

// Built-in TGA images of the bar (24 bits, run-length encoded).
extern CONST UINT8  mProgressBarFrameTga[];
extern CONST UINTN  mProgressBarFrameTgaSize;
extern CONST UINT8  mProgressBarFillTga[];
extern CONST UINTN  mProgressBarFillTgaSize;

//
// Progress state.
//
extern EFI_GRAPHICS_OUTPUT_PROTOCOL  *mProgressGop;
extern UINTN                         mProgressLastPercent;
extern UINTN                         mProgressBarHeight;

typedef enum {
  TgaPixel1555,   // 16 bits: 1 alpha, 5 red, 5 green, 5 blue
  TgaPixelBgr,    // 24 bits
  TgaPixelBgra    // 32 bits
} TGA_PIXEL_KIND;

EFI_STATUS
EFIAPI
BmpDecoderDecodeImage (
  IN     VOID                           *Image,
  IN     UINTN                          ImageSize,
  IN OUT EFI_GRAPHICS_OUTPUT_BLT_PIXEL  **Pixels,
  IN OUT UINTN                          *PixelsSize,
  OUT    UINTN                          *Height,
  OUT    UINTN                          *Width
  );

EFI_STATUS
EFIAPI
TgaDecoderDecodeImage (
  IN     VOID                           *Image,
  IN     UINTN                          ImageSize,
  IN OUT EFI_GRAPHICS_OUTPUT_BLT_PIXEL  **Pixels,
  IN OUT UINTN                          *PixelsSize,
  OUT    UINTN                          *Height,
  OUT    UINTN                          *Width,
  OUT    TGA_PIXEL_KIND                 *PixelKind,
  OUT    BOOLEAN                        *HasAlpha
  );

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
  );

EFI_STATUS
BltToScreen (
  IN EFI_GRAPHICS_OUTPUT_PROTOCOL   *Gop,
  IN EFI_GRAPHICS_OUTPUT_BLT_PIXEL  *Pixels,
  IN UINTN                          Width,
  IN UINTN                          Height,
  IN UINTN                          X,
  IN UINTN                          Y
  );

EFI_STATUS
OemShowPicture (
  IN VOID   *Image,
  IN UINTN  ImageSize
  );

EFI_STATUS
ShowUpdateFwPicture (
  VOID
  );

EFI_STATUS
PaintProgressBar (
  IN UINTN  Type,
  IN UINTN  X,
  IN UINTN  Y,
  IN UINTN  Width,
  IN UINTN  Height
  );

EFI_STATUS
PaintProgressBarPercentage (
  IN UINTN  Type,
  IN UINTN  Completion
  );

EFI_STATUS
InitCapsuleProgressBar (
  VOID
  );

EFI_STATUS
UpdateProgressBar (
  IN UINTN  Percent
  );

#endif
