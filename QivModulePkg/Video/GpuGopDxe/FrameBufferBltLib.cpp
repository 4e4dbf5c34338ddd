/** @file
  Blt of the VQ7300 graphics output. The processor never touches the frame
  buffer: fills and screen-to-screen copies are commands to the GPU's 2D
  engine, transfers between the caller's buffer and the screen are DMA
  transfers of one line each, in which the GPU reads or writes the caller's
  memory at its processor address.
**/
#include "GpuGopDxe.h"

#include <Library/DebugLib.h>
#include <Library/TimerLib.h>
#include <Library/UefiBootServicesTableLib.h>

//
// 2D engine (in the register BAR).
//
#define GPU_2D_FIFO_PORT    0x205000
#define GPU_2D_STATUS       0x206048

//
// DMA channels (in the DMA BAR).
//
#define GPU_DMA_READ_SETUP0     0x97C
#define GPU_DMA_READ_SETUP1     0x9C4
#define GPU_DMA_WRITE_SETUP0    0x99C
#define GPU_DMA_WRITE_SETUP1    0xA18
#define GPU_DMA_DIRECTION       0xA6C
#define GPU_DMA_CONTROL         0xA70
#define GPU_DMA_BYTE_COUNT      0xA78
#define GPU_DMA_SOURCE_LOW      0xA7C
#define GPU_DMA_SOURCE_HIGH     0xA80
#define GPU_DMA_DEST_LOW        0xA84
#define GPU_DMA_DEST_HIGH       0xA88
#define GPU_DMA_READ_START      0x980
#define GPU_DMA_WRITE_START     0x9A0
#define GPU_DMA_READ_STATUS     0x9BC
#define GPU_DMA_WRITE_STATUS    0xA10
#define GPU_DMA_READ_ACK        0x9C8
#define GPU_DMA_WRITE_ACK       0xA1C

#define GPU_DMA_TO_MEMORY       0x00000000
#define GPU_DMA_TO_SCREEN       0x80000000
#define GPU_DMA_CONTROL_VALUE   0x04000008
#define GPU_DMA_DONE            BIT0

//
// The frame buffer's place in the GPU's own address space.
//
#define GPU_FRAME_BUFFER_ADDRESS  0x40000000ULL

//
// A poll of the engine or a DMA channel gives up after this long.
//
#define GPU_POLL_TIMEOUT_NS       1000000000ULL
#define GPU_POLL_LONGEST_PAUSE_US  64

//
// Driver-wide Blt state: the device being served (set by every Blt) and the
// geometry of the mode SetMode configured.
//
STATIC GPU_VIDEO_PRIVATE_DATA     *mCurrentDevice;
STATIC UINTN                      mScreenWidth;
STATIC UINTN                      mScreenHeight;
STATIC UINTN                      mBytesPerPixel;
STATIC EFI_GRAPHICS_PIXEL_FORMAT  mPixelFormat;
STATIC EFI_PHYSICAL_ADDRESS       mFrameBufferBase;

STATIC CONST EFI_PIXEL_BITMASK  mRgbPixelMasks = { 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000 };
STATIC CONST EFI_PIXEL_BITMASK  mBgrPixelMasks = { 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000 };

EFI_STATUS
FrameBufferBltConfigure (
  IN EFI_PHYSICAL_ADDRESS                        FrameBufferBase,
  IN CONST EFI_GRAPHICS_OUTPUT_MODE_INFORMATION  *ModeInfo
  )
{
  CONST EFI_PIXEL_BITMASK  *Masks;
  UINT32                   AllMasks;
  UINTN                    HighestBit;

  switch (ModeInfo->PixelFormat) {
    case PixelRedGreenBlueReserved8BitPerColor:
      Masks = &mRgbPixelMasks;
      break;
    case PixelBlueGreenRedReserved8BitPerColor:
      Masks = &mBgrPixelMasks;
      break;
    case PixelBitMask:
      Masks = &ModeInfo->PixelInformation;
      break;
    default:
      return EFI_UNSUPPORTED;
  }

  AllMasks = Masks->RedMask | Masks->GreenMask | Masks->BlueMask | Masks->ReservedMask;
  if (AllMasks == 0) {
    return EFI_UNSUPPORTED;
  }

  //
  // Bytes a pixel takes: the index of the highest mask bit, plus one bit,
  // rounded up to bytes.
  //
  HighestBit = 31 - (UINTN)__builtin_clz (AllMasks);
  mBytesPerPixel   = (HighestBit + 8) / 8;
  mPixelFormat     = ModeInfo->PixelFormat;
  mFrameBufferBase = FrameBufferBase;
  mScreenWidth     = ModeInfo->HorizontalResolution;
  mScreenHeight    = ModeInfo->VerticalResolution;
  return EFI_SUCCESS;
}

//
// Whether [Start, Start + Length) lies within [0, Limit), for any values:
// the test never wraps.
//
STATIC
BOOLEAN
WithinScreen (
  IN UINTN  Start,
  IN UINTN  Length,
  IN UINTN  Limit
  )
{
  return (BOOLEAN)((Length != 0) && (Length <= Limit) && (Start <= Limit - Length));
}

STATIC
BOOLEAN
RectangleOnScreen (
  IN UINTN  X,
  IN UINTN  Y,
  IN UINTN  Width,
  IN UINTN  Height
  )
{
  return (BOOLEAN)(WithinScreen (X, Width, mScreenWidth) && WithinScreen (Y, Height, mScreenHeight));
}

//
// Polls a status register in the given BAR until (value & Mask) == Value,
// for about a second.
//
STATIC
EFI_STATUS
WaitForStatus (
  IN UINT8       Bar,
  IN UINT64      Offset,
  IN UINT32      Mask,
  IN UINT32      Value,
  IN CONST CHAR8 *What
  )
{
  EFI_PCI_IO_PROTOCOL  *PciIo;
  UINT64               Start;
  UINTN                Delay;

  //
  // The pause between reads starts at 1 us (a line's DMA takes a few) and
  // doubles up to 64 us, so a device that never finishes costs few reads.
  //
  PciIo = mCurrentDevice->PciIo;
  Start = GetPerformanceCounter ();
  Delay = 1;
  while ((GpuRegisterRead (PciIo, Bar, Offset) & Mask) != Value) {
    if (GetTimeInNanoSecond (GetPerformanceCounter () - Start) >= GPU_POLL_TIMEOUT_NS) {
      DEBUG ((DEBUG_ERROR, "VQ7300: %a timed out\n", What));
      return EFI_DEVICE_ERROR;
    }

    MicroSecondDelay (Delay);
    if (Delay < GPU_POLL_LONGEST_PAUSE_US) {
      Delay *= 2;
    }
  }

  return EFI_SUCCESS;
}

//
// Writes the command words to the engine's FIFO one by one and waits until
// the engine is idle.
//
STATIC
EFI_STATUS
Submit2DCommand (
  IN CONST UINT32  *Words,
  IN UINTN         Count
  )
{
  UINTN  Index;
  UINT8  Bar;

  Bar = VQ7300_REGISTER_BAR (gKpxCardVersion);
  for (Index = 0; Index < Count; Index++) {
    GpuRegisterWrite (mCurrentDevice->PciIo, Bar, GPU_2D_FIFO_PORT, Words[Index]);
  }

  return WaitForStatus (Bar, GPU_2D_STATUS, 0xFFFFFFFF, 0, "2D engine");
}

//
// The pitch word of the engine: bytes per line in 16-byte units, high half.
//
STATIC
UINT32
PitchWord (
  VOID
  )
{
  return (UINT32)(((mScreenWidth * 4) / 16) << 16);
}

STATIC
UINT32
PointWord (
  IN UINTN  X,
  IN UINTN  Y
  )
{
  return (UINT32)((Y << 16) | (X & 0xFFFF));
}

EFI_STATUS
VideoFill (
  IN UINT32  Colour,
  IN UINTN   DestinationX,
  IN UINTN   DestinationY,
  IN UINTN   Width,
  IN UINTN   Height
  )
{
  UINT32  Words[12];

  if (!RectangleOnScreen (DestinationX, DestinationY, Width, Height)) {
    return EFI_INVALID_PARAMETER;
  }

  Words[0]  = 0x4001600C;
  Words[1]  = 0;
  Words[2]  = 0x40016020;
  Words[3]  = Colour;
  Words[4]  = 0x82000054;
  Words[5]  = 0;
  Words[6]  = PitchWord ();
  Words[7]  = PointWord (DestinationX, DestinationY);
  Words[8]  = PointWord (Width, Height);
  Words[9]  = 0x83000000;
  Words[10] = 0x81000000;
  Words[11] = 0x83000000;
  return Submit2DCommand (Words, ARRAY_SIZE (Words));
}

STATIC
EFI_STATUS
VideoToVideo (
  IN UINTN  SourceX,
  IN UINTN  SourceY,
  IN UINTN  DestinationX,
  IN UINTN  DestinationY,
  IN UINTN  Width,
  IN UINTN  Height
  )
{
  UINT32  Words[14];

  if (!RectangleOnScreen (SourceX, SourceY, Width, Height) ||
      !RectangleOnScreen (DestinationX, DestinationY, Width, Height))
  {
    return EFI_INVALID_PARAMETER;
  }

  Words[0]  = 0x4001600C;
  Words[1]  = 0;
  Words[2]  = 0x40016010;
  Words[3]  = PitchWord ();
  Words[4]  = 0x40016018;
  Words[5]  = PointWord (SourceX, SourceY);
  Words[6]  = 0x82000054;
  Words[7]  = 0x00000200;
  Words[8]  = PitchWord ();
  Words[9]  = PointWord (DestinationX, DestinationY);
  Words[10] = PointWord (Width, Height);
  Words[11] = 0x83000000;
  Words[12] = 0x81000000;
  Words[13] = 0x83000000;
  return Submit2DCommand (Words, ARRAY_SIZE (Words));
}

//
// The address of pixel (X, Y) in a caller's buffer of Delta-byte rows;
// FALSE when the rectangle's last byte would lie beyond the end of the
// address space.
//
STATIC
BOOLEAN
BufferRectangle (
  IN EFI_GRAPHICS_OUTPUT_BLT_PIXEL  *BltBuffer,
  IN UINTN                          X,
  IN UINTN                          Y,
  IN UINTN                          Width,
  IN UINTN                          Height,
  IN UINTN                          Delta,
  OUT UINTN                         *FirstLine
  )
{
  UINTN  Offset;
  UINTN  Column;
  UINTN  Last;
  UINTN  End;

  if (__builtin_mul_overflow (Y, Delta, &Offset) || __builtin_mul_overflow (X, (UINTN)4, &Column) ||
      __builtin_add_overflow (Offset, Column, &Offset) || __builtin_mul_overflow (Height - 1, Delta, &Last) ||
      __builtin_add_overflow (Offset, Last, &End) || __builtin_add_overflow (End, Width * 4, &End) ||
      __builtin_add_overflow ((UINTN)BltBuffer, End, &End))
  {
    return FALSE;
  }

  *FirstLine = (UINTN)BltBuffer + Offset;
  return TRUE;
}

//
// One DMA transfer per line between the caller's buffer and the screen,
// each waited for and acknowledged before the next.
//
STATIC
EFI_STATUS
DmaLines (
  IN BOOLEAN                        ToScreen,
  IN EFI_GRAPHICS_OUTPUT_BLT_PIXEL  *BltBuffer,
  IN UINTN                          BufferX,
  IN UINTN                          BufferY,
  IN UINTN                          ScreenX,
  IN UINTN                          ScreenY,
  IN UINTN                          Width,
  IN UINTN                          Height,
  IN UINTN                          Delta
  )
{
  EFI_PCI_IO_PROTOCOL  *PciIo;
  UINT8                Bar;
  UINTN                FirstLine;
  UINTN                Line;
  UINT64               Memory;
  UINT64               Screen;
  EFI_STATUS           Status;

  if (!RectangleOnScreen (ScreenX, ScreenY, Width, Height)) {
    return EFI_INVALID_PARAMETER;
  }

  if (Delta == 0) {
    Delta = Width * 4;
  }

  if (!BufferRectangle (BltBuffer, BufferX, BufferY, Width, Height, Delta, &FirstLine)) {
    return EFI_INVALID_PARAMETER;
  }

  PciIo = mCurrentDevice->PciIo;
  Bar   = VQ7300_DMA_BAR (gKpxCardVersion);
  for (Line = 0; Line < Height; Line++) {
    Memory = (UINT64)(FirstLine + Line * Delta);
    Screen = GPU_FRAME_BUFFER_ADDRESS + ((ScreenY + Line) * mScreenWidth + ScreenX) * mBytesPerPixel;
    if (ToScreen) {
      GpuRegisterWrite (PciIo, Bar, GPU_DMA_WRITE_SETUP0, 1);
      GpuRegisterWrite (PciIo, Bar, GPU_DMA_WRITE_SETUP1, 0);
      GpuRegisterWrite (PciIo, Bar, GPU_DMA_DIRECTION, GPU_DMA_TO_SCREEN);
      GpuRegisterWrite (PciIo, Bar, GPU_DMA_CONTROL, GPU_DMA_CONTROL_VALUE);
      GpuRegisterWrite (PciIo, Bar, GPU_DMA_BYTE_COUNT, (UINT32)(Width * 4));
      GpuRegisterWrite (PciIo, Bar, GPU_DMA_SOURCE_LOW, (UINT32)Memory);
      GpuRegisterWrite (PciIo, Bar, GPU_DMA_SOURCE_HIGH, (UINT32)(Memory >> 32));
      GpuRegisterWrite (PciIo, Bar, GPU_DMA_DEST_LOW, (UINT32)Screen);
      GpuRegisterWrite (PciIo, Bar, GPU_DMA_DEST_HIGH, 0);
      GpuRegisterWrite (PciIo, Bar, GPU_DMA_WRITE_START, 0);
      Status = WaitForStatus (Bar, GPU_DMA_WRITE_STATUS, GPU_DMA_DONE, GPU_DMA_DONE, "DMA to the screen");
      if (EFI_ERROR (Status)) {
        return Status;
      }

      GpuRegisterWrite (PciIo, Bar, GPU_DMA_WRITE_ACK, 1);
    } else {
      GpuRegisterWrite (PciIo, Bar, GPU_DMA_READ_SETUP0, 1);
      GpuRegisterWrite (PciIo, Bar, GPU_DMA_READ_SETUP1, 0);
      GpuRegisterWrite (PciIo, Bar, GPU_DMA_DIRECTION, GPU_DMA_TO_MEMORY);
      GpuRegisterWrite (PciIo, Bar, GPU_DMA_CONTROL, GPU_DMA_CONTROL_VALUE);
      GpuRegisterWrite (PciIo, Bar, GPU_DMA_BYTE_COUNT, (UINT32)(Width * 4));
      GpuRegisterWrite (PciIo, Bar, GPU_DMA_SOURCE_LOW, (UINT32)Screen);
      GpuRegisterWrite (PciIo, Bar, GPU_DMA_SOURCE_HIGH, 0);
      GpuRegisterWrite (PciIo, Bar, GPU_DMA_DEST_LOW, (UINT32)Memory);
      GpuRegisterWrite (PciIo, Bar, GPU_DMA_DEST_HIGH, (UINT32)(Memory >> 32));
      GpuRegisterWrite (PciIo, Bar, GPU_DMA_READ_START, 0);
      Status = WaitForStatus (Bar, GPU_DMA_READ_STATUS, GPU_DMA_DONE, GPU_DMA_DONE, "DMA from the screen");
      if (EFI_ERROR (Status)) {
        return Status;
      }

      GpuRegisterWrite (PciIo, Bar, GPU_DMA_READ_ACK, 1);
    }
  }

  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
VQ7300VideoGraphicsOutputBlt (
  IN EFI_GRAPHICS_OUTPUT_PROTOCOL       *This,
  IN EFI_GRAPHICS_OUTPUT_BLT_PIXEL      *BltBuffer OPTIONAL,
  IN EFI_GRAPHICS_OUTPUT_BLT_OPERATION  BltOperation,
  IN UINTN                              SourceX,
  IN UINTN                              SourceY,
  IN UINTN                              DestinationX,
  IN UINTN                              DestinationY,
  IN UINTN                              Width,
  IN UINTN                              Height,
  IN UINTN                              Delta OPTIONAL
  )
{
  GPU_VIDEO_PRIVATE_DATA  *Private;
  EFI_TPL                 OldTpl;
  EFI_STATUS              Status;

  Private = GpuVideoPrivateFromGraphicsOutput (This);
  if (Private == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  OldTpl         = gBS->RaiseTPL (TPL_NOTIFY);
  mCurrentDevice = Private;

  if ((UINTN)BltOperation > (UINTN)EfiBltVideoToVideo) {
    Status = EFI_INVALID_PARAMETER;
  } else if ((BltOperation != EfiBltVideoToVideo) && (BltBuffer == NULL)) {
    Status = EFI_INVALID_PARAMETER;
  } else {
    switch (BltOperation) {
      case EfiBltVideoFill:
        Status = VideoFill (*(UINT32 *)BltBuffer, DestinationX, DestinationY, Width, Height);
        break;
      case EfiBltVideoToBltBuffer:
        Status = DmaLines (FALSE, BltBuffer, DestinationX, DestinationY, SourceX, SourceY, Width, Height, Delta);
        break;
      case EfiBltBufferToVideo:
        Status = DmaLines (TRUE, BltBuffer, SourceX, SourceY, DestinationX, DestinationY, Width, Height, Delta);
        break;
      default:
        Status = VideoToVideo (SourceX, SourceY, DestinationX, DestinationY, Width, Height);
        break;
    }
  }

  gBS->RestoreTPL (OldTpl);
  return Status;
}
