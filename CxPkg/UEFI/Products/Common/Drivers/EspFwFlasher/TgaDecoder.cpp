/** @file
  Truevision TGA to Blt pixels: uncompressed (type 2) and run-length
  (type 10) true-colour images of 16, 24 or 32 bits in any of the four
  orientations.

  Pixels are read in file order into a zeroed work buffer and then put
  top row first. Every read is checked against the file size: a file that
  ends before its last pixel is refused; a run that would pass the last
  pixel fills only what is left of the image.
**/
#include <Uefi.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/SafeMemLib.h>
#include "UpdateScreen.h"

// The two image types accepted; TgaDecoderDecodeImage turns down every other value before any
// pixel is read.
#define TGA_TYPE_TRUE_COLOR      2
#define TGA_TYPE_RLE_TRUE_COLOR  10

// A packet header byte holds the kind in its top bit and the pixel count less one in the low
// seven. 0x83 therefore means one stored pixel repeated 4 times, and 0x03 means 4 separate pixels
// follow.
#define TGA_RLE_REPEAT  0x80
#define TGA_RLE_COUNT   0x7F

// Exclusive limit of 2^30 pixels. At 4 bytes per output pixel the buffer size stays below 2^32, so
// it fits even a 32-bit UINTN.
#define TGA_MAX_PIXELS  0x40000000ULL

// Bits 5:4 of the image descriptor: where the first pixel of the file lies.
#define TGA_ORIGIN_BOTTOM_LEFT   0
// The low bit of the value means columns run right to left, the high bit means rows run top to
// bottom.
#define TGA_ORIGIN_BOTTOM_RIGHT  1
#define TGA_ORIGIN_TOP_LEFT      2
#define TGA_ORIGIN_TOP_RIGHT     3

#pragma pack(push, 1)

// Must match the file byte for byte. ColorMapFirstEntry lies at odd offset 3, so without the
// packing a padding byte would shift it and the fields after it.
typedef struct {
  UINT8   IdLength;
  UINT8   ColorMapType;
  UINT8   ImageType;
  UINT16  ColorMapFirstEntry;
  UINT16  ColorMapLength;
  UINT8   ColorMapEntrySize;    // bits
  UINT16  XOrigin;
  UINT16  YOrigin;
  UINT16  Width;
  UINT16  Height;
  UINT8   PixelDepth;           // bits
  UINT8   ImageDescriptor;
} TGA_HEADER;

#pragma pack(pop)

static_assert (sizeof (TGA_HEADER) == 18, "TGA header");
static_assert (OFFSET_OF (TGA_HEADER, ColorMapEntrySize) == 7, "TGA header layout");
static_assert (OFFSET_OF (TGA_HEADER, Width) == 12, "TGA header layout");
static_assert (OFFSET_OF (TGA_HEADER, PixelDepth) == 16, "TGA header layout");

// Does no bounds checking: the caller must have made sure that BytesPerPixel bytes are readable at
// Data. Any value other than 2 or 3 is handled as 4 bytes.
STATIC
VOID
TgaConvertPixel (
  IN  CONST UINT8                    *Data,
  IN  UINTN                          BytesPerPixel,
  OUT EFI_GRAPHICS_OUTPUT_BLT_PIXEL  *Pixel
  )
{
  UINT16  Word;

  switch (BytesPerPixel) {
    case 2:
      // Five bits per colour with blue lowest, shifted up to the high bits of each output byte, so
      // full intensity becomes 248, not 255. For example, bytes 00 FC give 0xFC00: red 248, green
      // and blue 0, Reserved 0x80.
      Word            = (UINT16)(Data[0] | (Data[1] << 8));
      Pixel->Blue     = (UINT8)((Word & 0x1F) << 3);
      Pixel->Green    = (UINT8)(((Word >> 5) & 0x1F) << 3);
      Pixel->Red      = (UINT8)(((Word >> 10) & 0x1F) << 3);
      Pixel->Reserved = ((Word & 0x8000) != 0) ? 0x80 : 0;
      break;

    case 3:
      Pixel->Blue     = Data[0];
      Pixel->Green    = Data[1];
      Pixel->Red      = Data[2];
      Pixel->Reserved = 0;
      break;

    default:
      Pixel->Blue     = Data[0];
      Pixel->Green    = Data[1];
      Pixel->Red      = Data[2];
      Pixel->Reserved = Data[3];
      break;
  }
}

/**
  Reads PixelCount pixels in file order from Data (DataSize bytes).
**/
STATIC
EFI_STATUS
TgaReadPixels (
  IN  CONST UINT8                    *Data,
  IN  UINTN                          DataSize,
  IN  UINT8                          ImageType,
  IN  UINTN                          BytesPerPixel,
  OUT EFI_GRAPHICS_OUTPUT_BLT_PIXEL  *Work,
  IN  UINTN                          PixelCount
  )
{
  UINTN  Done;
  UINTN  Offset;
  UINT8  Packet;
  UINTN  Run;
  UINTN  Index;

  if (ImageType == TGA_TYPE_TRUE_COLOR) {
    // Dividing the size avoids a product that could overflow, and rounds down to whole pixels: 10
    // bytes at 3 per pixel count as 3 pixels. Bytes beyond the last needed pixel are ignored.
    if (DataSize / BytesPerPixel < PixelCount) {
      return EFI_INVALID_PARAMETER;
    }

    for (Done = 0; Done < PixelCount; Done++) {
      TgaConvertPixel (Data + Done * BytesPerPixel, BytesPerPixel, &Work[Done]);
    }

    return EFI_SUCCESS;
  }

  Done   = 0;
  Offset = 0;
  // Each pass handles one packet and advances Done by at least 1, so the loop ends. Offset never
  // exceeds DataSize, which keeps the subtractions below from wrapping.
  while (Done < PixelCount) {
    if (Offset >= DataSize) {
      return EFI_INVALID_PARAMETER;
    }

    Packet = Data[Offset++];
    // Clamping to the pixels still missing keeps writes inside Work. With 5 pixels left, a packet
    // of 8 yields a Run of 5.
    Run    = MIN ((UINTN)(Packet & TGA_RLE_COUNT) + 1, PixelCount - Done);
    if ((Packet & TGA_RLE_REPEAT) != 0) {
      if (DataSize - Offset < BytesPerPixel) {
        return EFI_INVALID_PARAMETER;
      }

      // Offset stays put during the loop because all copies come from the same stored pixel; it
      // moves on once afterwards.
      for (Index = 0; Index < Run; Index++) {
        TgaConvertPixel (Data + Offset, BytesPerPixel, &Work[Done + Index]);
      }

      Offset += BytesPerPixel;
    } else {
      // Run is already clamped here, so a last packet that claims too many pixels needs data only
      // for those actually stored.
      if ((DataSize - Offset) / BytesPerPixel < Run) {
        return EFI_INVALID_PARAMETER;
      }

      for (Index = 0; Index < Run; Index++) {
        TgaConvertPixel (Data + Offset, BytesPerPixel, &Work[Done + Index]);
        Offset += BytesPerPixel;
      }
    }

    Done += Run;
  }

  return EFI_SUCCESS;
}

/**
  Puts the rows of Work (file order) into Result top row first.
**/
STATIC
EFI_STATUS
TgaOrientRows (
  IN  CONST EFI_GRAPHICS_OUTPUT_BLT_PIXEL  *Work,
  OUT EFI_GRAPHICS_OUTPUT_BLT_PIXEL        *Result,
  IN  UINTN                                Width,
  IN  UINTN                                Height,
  IN  UINTN                                Origin
  )
{
  EFI_STATUS                           Status;
  UINTN                                Row;
  UINTN                                Column;
  CONST EFI_GRAPHICS_OUTPUT_BLT_PIXEL  *From;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL        *To;
  UINTN                                RowBytes;

  // Work and Result must be separate buffers of Width * Height pixels; rows are moved without
  // regard to overlap.
  RowBytes = Width * sizeof (EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  for (Row = 0; Row < Height; Row++) {
    To = Result + Row * Width;
    if ((Origin == TGA_ORIGIN_TOP_LEFT) || (Origin == TGA_ORIGIN_TOP_RIGHT)) {
      From = Work + Row * Width;
    } else {
      // Bottom-up files store the last row first: with Height 3, output row 0 comes from file row
      // 2.
      From = Work + (Height - 1 - Row) * Width;
    }

    if ((Origin == TGA_ORIGIN_TOP_RIGHT) || (Origin == TGA_ORIGIN_BOTTOM_RIGHT)) {
      for (Column = 0; Column < Width; Column++) {
        // Mirrors the row: with Width 4, output column 0 takes file column 3.
        To[Column] = From[Width - 1 - Column];
      }
    } else {
      Status = MemCpyS (To, RowBytes, From, RowBytes);
      if (EFI_ERROR (Status)) {
        DEBUG ((DEBUG_ERROR, "%a(%d):error!\n", __func__, __LINE__));
        return Status;
      }
    }
  }

  return EFI_SUCCESS;
}

// If *Pixels is NULL, a pool buffer is allocated and handed to the caller, who must free it.
// Otherwise the caller's buffer is filled and *PixelsSize must give its size in bytes; on success
// that size is left as it was. Width and Height are written only on success, while PixelKind and
// HasAlpha may already be set when a later check fails.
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
  )
{
  EFI_STATUS                     Status;
  TGA_HEADER                     Header;
  CONST UINT8                    *File;
  UINTN                          BytesPerPixel;
  UINT64                         PixelCount;
  UINT64                         DataOffset;
  UINT64                         MinimumData;
  UINTN                          OutputSize;
  UINTN                          Origin;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL  *Work;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL  *Result;

  if ((Image == NULL) || (Pixels == NULL) || (PixelsSize == NULL) || (Height == NULL) ||
      (Width == NULL) || (PixelKind == NULL) || (HasAlpha == NULL))
  {
    return EFI_INVALID_PARAMETER;
  }

  if (ImageSize < sizeof (TGA_HEADER)) {
    return EFI_INVALID_PARAMETER;
  }

  File = (CONST UINT8 *)Image;
  CopyMem (&Header, File, sizeof (Header));

  if (((Header.ImageType != TGA_TYPE_TRUE_COLOR) && (Header.ImageType != TGA_TYPE_RLE_TRUE_COLOR)) ||
      (Header.ColorMapType > 1))
  {
    return EFI_UNSUPPORTED;
  }

  switch (Header.PixelDepth) {
    case 16:
      *PixelKind = TgaPixel1555;
      *HasAlpha  = TRUE;
      break;
    case 24:
      *PixelKind = TgaPixelBgr;
      *HasAlpha  = FALSE;
      break;
    case 32:
      *PixelKind = TgaPixelBgra;
      *HasAlpha  = TRUE;
      break;
    default:
      return EFI_UNSUPPORTED;
  }

  BytesPerPixel = Header.PixelDepth / 8;

  // An empty image has nothing to show.
  PixelCount = (UINT64)Header.Width * Header.Height;
  if ((PixelCount == 0) || (PixelCount >= TGA_MAX_PIXELS)) {
    return EFI_UNSUPPORTED;
  }

  // Pixel data follows the ID field and the colour map, which is skipped, not used. Entry bits are
  // rounded up to bytes: 256 entries of 15 bits take 512 bytes.
  DataOffset = sizeof (TGA_HEADER) + (UINT64)Header.IdLength;
  if (Header.ColorMapType == 1) {
    DataOffset += (UINT64)((Header.ColorMapEntrySize + 7) / 8) * Header.ColorMapLength;
  }

  // Must come before ImageSize - DataOffset is computed, since that unsigned difference would
  // otherwise wrap to a huge size.
  if (DataOffset > ImageSize) {
    return EFI_INVALID_PARAMETER;
  }

  //
  // Data too short for the picture is refused before any memory is taken
  // for it: raw pixels take their full size, and a packet covers at most
  // 128 pixels with at least one header byte and one pixel.
  //
  if (Header.ImageType == TGA_TYPE_TRUE_COLOR) {
    MinimumData = PixelCount * BytesPerPixel;
  } else {
    // Packets are rounded up: 300 pixels of 24 bits need at least 3 packets of 4 bytes, 12 in all.
    // This is only a lower bound, so TgaReadPixels still checks each packet.
    MinimumData = ((PixelCount + TGA_RLE_COUNT) / (TGA_RLE_COUNT + 1)) * (1 + BytesPerPixel);
  }

  if (MinimumData > ImageSize - DataOffset) {
    return EFI_INVALID_PARAMETER;
  }

  OutputSize = (UINTN)PixelCount * sizeof (EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  // Reports the needed size so that the caller can retry with a larger buffer.
  if ((*Pixels != NULL) && (*PixelsSize < OutputSize)) {
    *PixelsSize = OutputSize;
    return EFI_BUFFER_TOO_SMALL;
  }

  Work = (EFI_GRAPHICS_OUTPUT_BLT_PIXEL *)AllocateZeroPool (OutputSize);
  if (Work == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Status = TgaReadPixels (
             File + DataOffset,
             ImageSize - (UINTN)DataOffset,
             Header.ImageType,
             BytesPerPixel,
             Work,
             (UINTN)PixelCount
             );
  if (EFI_ERROR (Status)) {
    FreePool (Work);
    return Status;
  }

  // A descriptor of 0x28 gives 2, top left; the low four bits are dropped.
  Origin = (Header.ImageDescriptor >> 4) & 0x3;

  //
  // Top-left images are already in order: the work buffer is the result
  // unless the caller gave one.
  //
  if ((Origin == TGA_ORIGIN_TOP_LEFT) && (*Pixels == NULL)) {
    *Pixels     = Work;
    *PixelsSize = OutputSize;
    *Width      = Header.Width;
    *Height     = Header.Height;
    return EFI_SUCCESS;
  }

  Result = *Pixels;
  if (Result == NULL) {
    // Needs no zeroing because TgaOrientRows writes every pixel when it succeeds.
    Result = (EFI_GRAPHICS_OUTPUT_BLT_PIXEL *)AllocatePool (OutputSize);
    if (Result == NULL) {
      FreePool (Work);
      return EFI_OUT_OF_RESOURCES;
    }
  }

  Status = TgaOrientRows (Work, Result, Header.Width, Header.Height, Origin);
  // Work is finished with whether or not the copy succeeded, so it is freed before the status is
  // looked at.
  FreePool (Work);
  if (EFI_ERROR (Status)) {
    // *Pixels is still NULL only if Result was allocated here; a buffer supplied by the caller
    // must not be freed.
    if (*Pixels == NULL) {
      FreePool (Result);
    }

    return Status;
  }

  // Ownership passes to the caller only now, after the last step that can fail.
  if (*Pixels == NULL) {
    *Pixels     = Result;
    *PixelsSize = OutputSize;
  }

  *Width  = Header.Width;
  *Height = Header.Height;
  return EFI_SUCCESS;
}
