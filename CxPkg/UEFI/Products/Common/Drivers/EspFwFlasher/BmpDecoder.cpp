/** @file
  Windows BMP (40-byte information header) to Blt pixels: 1, 4 and 8 bits
  through the colour table, 24 and 32 bits direct, RLE8 and RLE4.

  Every read is checked against the file size and every write against the
  pixel buffer: a truncated file is refused, and runs or deltas that leave
  the bitmap are clipped to it. A picture larger than any screen, or one
  whose data does not describe it whole, is refused before its pixel buffer
  is allocated.
**/
#include <Uefi.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/SafeMemLib.h>
#include "UpdateScreen.h"

#define BMP_COMPRESSION_NONE  0
#define BMP_COMPRESSION_RLE8  1
#define BMP_COMPRESSION_RLE4  2

#define BMP_INFO_HEADER_SIZE  40

#pragma pack(push, 1)

typedef struct {
  CHAR8   CharB;
  CHAR8   CharM;
  UINT32  Size;
  UINT16  Reserved[2];
  UINT32  ImageOffset;       // pixel data, from the start of the file
  UINT32  HeaderSize;        // information header, 40
  UINT32  PixelWidth;
  UINT32  PixelHeight;
  UINT16  Planes;
  UINT16  BitPerPixel;
  UINT32  CompressionType;
  UINT32  ImageSize;
  UINT32  XPixelsPerMeter;
  UINT32  YPixelsPerMeter;
  UINT32  NumberOfColors;
  UINT32  ImportantColors;
} BMP_IMAGE_HEADER;

typedef struct {
  UINT8  Blue;
  UINT8  Green;
  UINT8  Red;
  UINT8  Reserved;
} BMP_COLOR_MAP;

#pragma pack(pop)

static_assert (sizeof (BMP_IMAGE_HEADER) == 54, "BMP file and information headers");
static_assert (OFFSET_OF (BMP_IMAGE_HEADER, ImageOffset) == 10, "BMP header layout");
static_assert (OFFSET_OF (BMP_IMAGE_HEADER, HeaderSize) == 14, "BMP header layout");
static_assert (OFFSET_OF (BMP_IMAGE_HEADER, BitPerPixel) == 28, "BMP header layout");
static_assert (OFFSET_OF (BMP_IMAGE_HEADER, CompressionType) == 30, "BMP header layout");
static_assert (OFFSET_OF (BMP_IMAGE_HEADER, NumberOfColors) == 46, "BMP header layout");
static_assert (sizeof (BMP_COLOR_MAP) == 4, "BMP colour table entry");

//
// The most pixels a picture may have: no screen shows more (7680 x 4320).
// A picture is the screen's size at most, and its pixel buffer is never
// more than this many pixels, whatever a header says.
//
#define BMP_MAX_PIXELS  (7680u * 4320u)

//
// What the pixel writers need: the bitmap, its colour table and its size.
// Without pixels (NULL) the writers only check what they are given.
//
typedef struct {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL  *Pixels;
  UINTN                          Width;
  UINTN                          Height;
  CONST BMP_COLOR_MAP            *ColorMap;
  UINTN                          ColorCount;
} BMP_DECODE_STATE;

STATIC
UINTN
BmpDefaultColorCount (
  IN UINT16  BitPerPixel
  )
{
  switch (BitPerPixel) {
    case 1:
      return 2;
    case 4:
      return 16;
    case 8:
      return 256;
    default:
      return 0;
  }
}

/**
  Writes colour Index at column X of bitmap row Y (row 0 is the bottom one
  in the file, the last one in the output). Pixels outside the bitmap are
  dropped; an index beyond the colour table is an error wherever it stands.
  Without a pixel buffer only the index is checked.
**/
STATIC
EFI_STATUS
BmpPutIndex (
  IN OUT BMP_DECODE_STATE  *State,
  IN     UINTN             X,
  IN     UINTN             Y,
  IN     UINTN             Index
  )
{
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL  *Pixel;

  if (Index >= State->ColorCount) {
    return EFI_INVALID_PARAMETER;
  }

  if ((State->Pixels == NULL) || (X >= State->Width) || (Y >= State->Height)) {
    return EFI_SUCCESS;
  }

  Pixel           = &State->Pixels[(State->Height - 1 - Y) * State->Width + X];
  Pixel->Blue     = State->ColorMap[Index].Blue;
  Pixel->Green    = State->ColorMap[Index].Green;
  Pixel->Red      = State->ColorMap[Index].Red;
  Pixel->Reserved = 0;
  return EFI_SUCCESS;
}

STATIC
EFI_STATUS
BmpDecodeRows (
  IN OUT BMP_DECODE_STATE  *State,
  IN     CONST UINT8       *Data,
  IN     UINTN             RowSize,
  IN     UINT16            BitPerPixel
  )
{
  EFI_STATUS                     Status;
  UINTN                          Y;
  UINTN                          X;
  CONST UINT8                    *Row;
  UINTN                          Index;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL  *Pixel;

  for (Y = 0; Y < State->Height; Y++) {
    Row = Data + Y * RowSize;
    for (X = 0; X < State->Width; X++) {
      switch (BitPerPixel) {
        case 1:
        case 4:
        case 8:
          if (BitPerPixel == 1) {
            Index = (Row[X / 8] >> (7 - (X % 8))) & 0x1;
          } else if (BitPerPixel == 4) {
            Index = (Row[X / 2] >> (((X % 2) == 0) ? 4 : 0)) & 0xF;
          } else {
            Index = Row[X];
          }

          Status = BmpPutIndex (State, X, Y, Index);
          if (EFI_ERROR (Status)) {
            return Status;
          }

          break;

        case 24:
        case 32:
          Pixel           = &State->Pixels[(State->Height - 1 - Y) * State->Width + X];
          Pixel->Blue     = Row[X * (BitPerPixel / 8)];
          Pixel->Green    = Row[X * (BitPerPixel / 8) + 1];
          Pixel->Red      = Row[X * (BitPerPixel / 8) + 2];
          Pixel->Reserved = 0;
          break;

        default:
          return EFI_UNSUPPORTED;
      }
    }
  }

  return EFI_SUCCESS;
}

/**
  RLE8 and RLE4: pairs of (count, value) repeat one colour (RLE4: the two
  nibbles of value alternately, high one first); a count of 0 escapes to end
  of line (0), end of bitmap (1), a delta (2, then right and up offsets) or
  an absolute run of value indices padded to 16 bits. Data that ends before
  the bitmap does is refused; anything past the last row is not read.
**/
STATIC
EFI_STATUS
BmpDecodeRle (
  IN OUT BMP_DECODE_STATE  *State,
  IN     CONST UINT8       *Data,
  IN     CONST UINT8       *End,
  IN     BOOLEAN           IsRle4
  )
{
  EFI_STATUS  Status;
  UINTN       X;
  UINTN       Y;
  UINT8       Count;
  UINT8       Value;
  UINTN       Index;
  UINTN       Bytes;
  UINTN       Padded;

  X = 0;
  Y = 0;
  while (Y < State->Height) {
    if ((UINTN)(End - Data) < 2) {
      return EFI_INVALID_PARAMETER;
    }

    Count = Data[0];
    Value = Data[1];
    Data += 2;

    if (Count > 0) {
      for (Index = 0; Index < Count; Index++, X++) {
        Status = BmpPutIndex (
                   State,
                   X,
                   Y,
                   IsRle4 ? (((Index % 2) == 0) ? (Value >> 4) : (Value & 0xF)) : Value
                   );
        if (EFI_ERROR (Status)) {
          return Status;
        }
      }

      continue;
    }

    switch (Value) {
      case 0:
        X = 0;
        Y++;
        break;

      case 1:
        return EFI_SUCCESS;

      case 2:
        if ((UINTN)(End - Data) < 2) {
          return EFI_INVALID_PARAMETER;
        }

        X    += Data[0];
        Y    += Data[1];
        Data += 2;
        break;

      default:
        Bytes  = IsRle4 ? ((Value + 1) / 2) : Value;
        Padded = (Bytes + 1) & ~(UINTN)1;
        if ((UINTN)(End - Data) < Bytes) {
          return EFI_INVALID_PARAMETER;
        }

        for (Index = 0; Index < Value; Index++, X++) {
          Status = BmpPutIndex (
                     State,
                     X,
                     Y,
                     IsRle4 ? (((Index % 2) == 0) ? (Data[Index / 2] >> 4) : (Data[Index / 2] & 0xF)) : Data[Index]
                     );
          if (EFI_ERROR (Status)) {
            return Status;
          }
        }

        // The pad byte of the last run may be missing at the end of the file.
        Data += MIN (Padded, (UINTN)(End - Data));
        break;
    }
  }

  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
BmpDecoderDecodeImage (
  IN     VOID                           *Image,
  IN     UINTN                          ImageSize,
  IN OUT EFI_GRAPHICS_OUTPUT_BLT_PIXEL  **Pixels,
  IN OUT UINTN                          *PixelsSize,
  OUT    UINTN                          *Height,
  OUT    UINTN                          *Width
  )
{
  EFI_STATUS        Status;
  BMP_IMAGE_HEADER  Header;
  CONST UINT8       *File;
  UINT64            RowSize;
  UINT64            ColorCount;
  UINT64            OutputSize;
  BMP_DECODE_STATE  State;
  BOOLEAN           Allocated;
  BOOLEAN           IsRle4;

  if ((Image == NULL) || (Pixels == NULL) || (PixelsSize == NULL) || (Height == NULL) || (Width == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  if (ImageSize < sizeof (BMP_IMAGE_HEADER)) {
    return EFI_INVALID_PARAMETER;
  }

  File = (CONST UINT8 *)Image;
  CopyMem (&Header, File, sizeof (Header));

  if ((Header.CharB != 'B') || (Header.CharM != 'M')) {
    return EFI_UNSUPPORTED;
  }

  if (Header.CompressionType > BMP_COMPRESSION_RLE4) {
    return EFI_UNSUPPORTED;
  }

  if (Header.HeaderSize != BMP_INFO_HEADER_SIZE) {
    return EFI_UNSUPPORTED;
  }

  switch (Header.BitPerPixel) {
    case 1:
    case 4:
    case 8:
    case 24:
    case 32:
      break;
    default:
      return EFI_UNSUPPORTED;
  }

  if (((Header.CompressionType == BMP_COMPRESSION_RLE8) && (Header.BitPerPixel != 8)) ||
      ((Header.CompressionType == BMP_COMPRESSION_RLE4) && (Header.BitPerPixel != 4)))
  {
    return EFI_UNSUPPORTED;
  }

  //
  // Sizes. Width and height are unsigned here: a top-down bitmap (negative
  // height) is not one of ours and does not pass the size checks.
  //
  if ((Header.PixelWidth == 0) || (Header.PixelHeight == 0) ||
      (Header.PixelWidth > MAX_INT32) || (Header.PixelHeight > MAX_INT32))
  {
    return EFI_UNSUPPORTED;
  }

  RowSize = (((UINT64)Header.BitPerPixel * Header.PixelWidth + 31) / 32) * 4;
  if (RowSize * Header.PixelHeight > MAX_UINT32) {
    return EFI_UNSUPPORTED;
  }

  OutputSize = (UINT64)Header.PixelWidth * Header.PixelHeight * sizeof (EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  if (OutputSize > MAX_UINT32) {
    return EFI_UNSUPPORTED;
  }

  if ((UINT64)Header.PixelWidth * Header.PixelHeight > BMP_MAX_PIXELS) {
    return EFI_UNSUPPORTED;
  }

  if (Header.ImageOffset < sizeof (BMP_IMAGE_HEADER)) {
    return EFI_INVALID_PARAMETER;
  }

  ColorCount = (Header.NumberOfColors != 0) ? Header.NumberOfColors : BmpDefaultColorCount (Header.BitPerPixel);
  if (sizeof (BMP_IMAGE_HEADER) + ColorCount * sizeof (BMP_COLOR_MAP) > Header.ImageOffset) {
    return EFI_INVALID_PARAMETER;
  }

  if (Header.ImageOffset > ImageSize) {
    return EFI_INVALID_PARAMETER;
  }

  if ((Header.CompressionType == BMP_COMPRESSION_NONE) &&
      (RowSize * Header.PixelHeight > ImageSize - Header.ImageOffset))
  {
    return EFI_INVALID_PARAMETER;
  }

  State.Pixels     = NULL;
  State.Width      = Header.PixelWidth;
  State.Height     = Header.PixelHeight;
  State.ColorMap   = (CONST BMP_COLOR_MAP *)(File + sizeof (BMP_IMAGE_HEADER));
  State.ColorCount = (UINTN)ColorCount;

  //
  // Run-length data that does not describe the whole picture (it ends
  // before the bitmap does, or names a colour the table lacks) is refused
  // before any pixel memory is taken: a pass over the data that writes
  // nothing.
  //
  IsRle4 = (BOOLEAN)(Header.CompressionType == BMP_COMPRESSION_RLE4);
  if (Header.CompressionType != BMP_COMPRESSION_NONE) {
    Status = BmpDecodeRle (&State, File + Header.ImageOffset, File + ImageSize, IsRle4);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }

  //
  // The pixel buffer: the caller's, or one of ours.
  //
  Allocated = FALSE;
  if (*Pixels == NULL) {
    *Pixels = (EFI_GRAPHICS_OUTPUT_BLT_PIXEL *)AllocatePool ((UINTN)OutputSize);
    if (*Pixels == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }

    *PixelsSize = (UINTN)OutputSize;
    Allocated   = TRUE;
  } else if (*PixelsSize < OutputSize) {
    *PixelsSize = (UINTN)OutputSize;
    return EFI_BUFFER_TOO_SMALL;
  }

  State.Pixels = *Pixels;

  if (Header.CompressionType == BMP_COMPRESSION_NONE) {
    Status = BmpDecodeRows (&State, File + Header.ImageOffset, (UINTN)RowSize, Header.BitPerPixel);
  } else {
    Status = MemSetS (*Pixels, (UINTN)OutputSize, 0, (UINTN)OutputSize);
    if (EFI_ERROR (Status)) {
      DEBUG ((DEBUG_ERROR, "[%a]:[%dL]MemSetS Failed. status = %r\n", __func__, __LINE__, Status));
    } else {
      Status = BmpDecodeRle (&State, File + Header.ImageOffset, File + ImageSize, IsRle4);
    }
  }

  if (EFI_ERROR (Status)) {
    if (Allocated) {
      FreePool (*Pixels);
      *Pixels = NULL;
    }

    return Status;
  }

  *Width  = Header.PixelWidth;
  *Height = Header.PixelHeight;
  return EFI_SUCCESS;
}
