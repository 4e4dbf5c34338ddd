/** @file
  The VQ7300 graphics output: the mode list, QueryMode, SetMode and the
  fixed register programming of the one mode.
**/
#include "GpuGopDxe.h"

#include <IndustryStandard/AcpiResources.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Builds the mode list, fills in the GOP embedded in the private record and programs the display
// registers. VQ7300VideoBuildModeList has to run before the constructor, which takes MaxMode from
// ModeCount and at once sets mode 0 from ModeData. SetMode finds the record from the protocol
// pointer, takes the frame buffer address from BAR 0, publishes the geometry in Mode and the
// record, then has vbeSetMode write the registers and clear VRAM before the Blt library is
// configured. HardwareNeedsStarting stays 1 until that path has succeeded once, and QueryMode
// refuses calls until then.
typedef struct {
  UINT32    HorizontalResolution;
  UINT32    VerticalResolution;
  UINT32    ColorDepth;
  UINT32    RefreshRate;
} VQ7300_VIDEO_MODE;

// The index here is the GOP mode number. A new entry also needs a register table in vbeSetMode,
// which has timing values for width 1024 alone, and must fit in VQ7300_CLEAR_SIZE, the only size
// SetMode checks against BAR 0.
STATIC CONST VQ7300_VIDEO_MODE  mVideoModes[] = {
  { 1024, 768, 32, 60 }
};

// Offset counts bytes inside the register BAR. WriteRegisters sends the entries in array order, so
// a table's order is the programming order.
typedef struct {
  UINT32    Offset;
  UINT32    Value;
} VQ7300_REGISTER_WRITE;

//
// Version 17, the 1024-wide mode: the clock block (0x400Cxx), then the
// display-timing block (0x4094xx) with the VESA 1024x768 60 Hz timing
// (1344 x 806 total, 320 and 38 blanking). The timing enable at 0x409420 is
// written again after them for every mode.
//
STATIC CONST VQ7300_REGISTER_WRITE  mMode1024Registers[] = {
  { 0x400C44, 0x00000001 },
  { 0x400C00, 0x00000004 },
  { 0x400C04, 0x00000034 },
  { 0x400C0C, 0x00000005 },
  { 0x400C10, 0x00000004 },
  { 0x400C1C, 0x00000001 },
  { 0x400C48, 0x00000000 },
  { 0x400C40, 0x00000001 },
  { 0x409464, 0x00000000 },
  { 0x409420, 0x00000001 },
  { 0x40942C, 0x00000000 },
  { 0x409430, 0x00000000 },
  { 0x409434, 0x00000100 },   // line pitch: 4096 bytes in 16-byte units
  { 0x40943C, 0x02FF03FF },   // last line 767, last column 1023
  { 0x409400, 0x001800A0 },
  { 0x409404, 0x01400000 },   // horizontal blanking 320
  { 0x409408, 0x01AF0540 },   // horizontal total 1344
  { 0x40940C, 0x00260000 },   // vertical blanking 38
  { 0x409458, 0x00260000 },
  { 0x409418, 0x00030009 },
  { 0x409414, 0x00070326 },   // vertical total 806
};

#define VQ7300_TIMING_ENABLE  0x409420

// The whole mode set of a version 16 card. It holds no resolution-dependent timing, so vbeSetMode
// does not look at the mode for it.
STATIC CONST VQ7300_REGISTER_WRITE  mVersion16Registers[] = {
  { 0x400034, 0x00000001 },
  { 0x409420, 0x00000001 },
  { 0x409438, 0x00000000 },
};

VOID
GpuRegisterWrite (
  IN EFI_PCI_IO_PROTOCOL  *PciIo,
  IN UINT8                Bar,
  IN UINT64               Offset,
  IN UINT32               Value
  )
{
  // A fill width keeps the buffer pointer fixed while the address advances; with a count of 1 that
  // is one plain 32-bit write.
  PciIo->Mem.Write (PciIo, EfiPciIoWidthFillUint32, Bar, Offset, 1, &Value);
}

UINT32
GpuRegisterRead (
  IN EFI_PCI_IO_PROTOCOL  *PciIo,
  IN UINT8                Bar,
  IN UINT64               Offset
  )
{
  UINT32  Value;

  // Gives the caller a defined 0 if the access fails without storing anything.
  Value = 0;
  PciIo->Mem.Read (PciIo, EfiPciIoWidthFillUint32, Bar, Offset, 1, &Value);
  return Value;
}

STATIC
VOID
WriteRegisters (
  IN EFI_PCI_IO_PROTOCOL          *PciIo,
  IN CONST VQ7300_REGISTER_WRITE  *Writes,
  IN UINTN                        Count
  )
{
  UINTN  Index;

  for (Index = 0; Index < Count; Index++) {
    // The macro gives BAR 3 for version 16 and BAR 1 for any other, so gKpxCardVersion must be set
    // before the first register write.
    GpuRegisterWrite (PciIo, VQ7300_REGISTER_BAR (gKpxCardVersion), Writes[Index].Offset, Writes[Index].Value);
  }
}

// Copies the static table into pool memory owned by the record. ModeCount is set only on success,
// and VQ7300VideoGraphicsOutputFree does not release this list.
EFI_STATUS
VQ7300VideoBuildModeList (
  IN OUT GPU_VIDEO_PRIVATE_DATA  *Private
  )
{
  UINTN  Index;

  Private->ModeData = (VIDEO_MODE_DATA *)AllocatePool (sizeof (VIDEO_MODE_DATA) * ARRAY_SIZE (mVideoModes));
  if (Private->ModeData == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  for (Index = 0; Index < ARRAY_SIZE (mVideoModes); Index++) {
    Private->ModeData[Index].ModeNumber           = (UINT32)Index;
    Private->ModeData[Index].HorizontalResolution = mVideoModes[Index].HorizontalResolution;
    Private->ModeData[Index].VerticalResolution   = mVideoModes[Index].VerticalResolution;
    Private->ModeData[Index].ColorDepth           = mVideoModes[Index].ColorDepth;
    Private->ModeData[Index].RefreshRate          = mVideoModes[Index].RefreshRate;
  }

  Private->ModeCount = ARRAY_SIZE (mVideoModes);
  return EFI_SUCCESS;
}

//
// The mode information of a mode record (32 bits per pixel: blue, green,
// red, reserved).
//
STATIC
VOID
FillModeInformation (
  IN CONST VIDEO_MODE_DATA                *ModeData,
  OUT EFI_GRAPHICS_OUTPUT_MODE_INFORMATION  *Info
  )
{
  // Also zeroes the pixel masks, which have meaning only for the bit-mask pixel format.
  ZeroMem (Info, sizeof (*Info));
  Info->Version              = 0;
  Info->HorizontalResolution = ModeData->HorizontalResolution;
  Info->VerticalResolution   = ModeData->VerticalResolution;
  Info->PixelFormat          = PixelBlueGreenRedReserved8BitPerColor;
  // No padding at the end of a line: 1024 pixels of 4 bytes are the 4096-byte pitch in
  // mMode1024Registers.
  Info->PixelsPerScanLine    = ModeData->HorizontalResolution;
}

// On failure, whatever was allocated stays attached to the record, and
// VQ7300VideoGraphicsOutputFree releases it, even a Mode without Info.
EFI_STATUS
VQ7300VideoGraphicsOutputConstructor (
  IN OUT GPU_VIDEO_PRIVATE_DATA  *Private
  )
{
  EFI_GRAPHICS_OUTPUT_PROTOCOL  *GraphicsOutput;

  GraphicsOutput            = &Private->GraphicsOutput;
  GraphicsOutput->QueryMode = VQ7300VideoGraphicsOutputQueryMode;
  GraphicsOutput->SetMode   = VQ7300VideoGraphicsOutputSetMode;
  GraphicsOutput->Blt       = VQ7300VideoGraphicsOutputBlt;

  GraphicsOutput->Mode = (EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *)AllocateZeroPool (sizeof (EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE));
  if (GraphicsOutput->Mode == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  GraphicsOutput->Mode->Info = (EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *)AllocateZeroPool (sizeof (EFI_GRAPHICS_OUTPUT_MODE_INFORMATION));
  if (GraphicsOutput->Mode->Info == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  GraphicsOutput->Mode->MaxMode  = (UINT32)Private->ModeCount;
  // A number outside the list, meaning no mode yet; SetMode replaces it.
  GraphicsOutput->Mode->Mode     = 0xFFFF;
  // Must precede the SetMode call below, which clears the flag when it succeeds.
  Private->HardwareNeedsStarting = 1;

  //
  // A mode that cannot be set fails the constructor, and so Start.
  //
  return GraphicsOutput->SetMode (GraphicsOutput, 0);
}

VOID
VQ7300VideoGraphicsOutputFree (
  IN OUT GPU_VIDEO_PRIVATE_DATA  *Private
  )
{
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE  *Mode;

  Mode = Private->GraphicsOutput.Mode;
  // NULL before construction and after an earlier free, so calling this twice does no harm.
  if (Mode == NULL) {
    return;
  }

  if (Mode->Info != NULL) {
    FreePool (Mode->Info);
  }

  FreePool (Mode);
  Private->GraphicsOutput.Mode = NULL;
}

// Describes a mode from ModeData, whether or not it is the current one, in a new pool buffer that
// the caller must free.
EFI_STATUS
EFIAPI
VQ7300VideoGraphicsOutputQueryMode (
  IN EFI_GRAPHICS_OUTPUT_PROTOCOL           *This,
  IN UINT32                                 ModeNumber,
  OUT UINTN                                 *SizeOfInfo,
  OUT EFI_GRAPHICS_OUTPUT_MODE_INFORMATION  **Info
  )
{
  GPU_VIDEO_PRIVATE_DATA  *Private;

  Private = GpuVideoPrivateFromGraphicsOutput (This);
  if (Private == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  // Tested before the arguments, so an unstarted GOP answers EFI_NOT_STARTED even to a bad mode
  // number.
  if (Private->HardwareNeedsStarting != 0) {
    return EFI_NOT_STARTED;
  }

  if ((Info == NULL) || (SizeOfInfo == NULL) || (ModeNumber >= This->Mode->MaxMode)) {
    return EFI_INVALID_PARAMETER;
  }

  *Info = (EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *)AllocatePool (sizeof (EFI_GRAPHICS_OUTPUT_MODE_INFORMATION));
  if (*Info == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  *SizeOfInfo = sizeof (EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  FillModeInformation (&Private->ModeData[ModeNumber], *Info);
  return EFI_SUCCESS;
}

//
// BAR 0's base and length from its resource descriptor; the descriptor
// buffer is the caller's to free.
//
STATIC
EFI_STATUS
FrameBufferResource (
  IN EFI_PCI_IO_PROTOCOL    *PciIo,
  OUT EFI_PHYSICAL_ADDRESS  *Base,
  OUT UINT64                *Length
  )
{
  EFI_STATUS                         Status;
  VOID                               *Resources;
  EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR  *Descriptor;

  Resources = NULL;
  Status    = PciIo->GetBarAttributes (PciIo, VQ7300_FRAME_BUFFER_BAR, NULL, &Resources);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Descriptor = (EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *)Resources;
  // Only the first descriptor is examined, and it must describe a memory range; an I/O range gives
  // EFI_UNSUPPORTED.
  if ((Descriptor == NULL) || (Descriptor->Desc != ACPI_ADDRESS_SPACE_DESCRIPTOR) ||
      (Descriptor->ResType != ACPI_ADDRESS_SPACE_TYPE_MEM))
  {
    Status = EFI_UNSUPPORTED;
  } else {
    *Base   = Descriptor->AddrRangeMin;
    *Length = Descriptor->AddrLen;
  }

  if (Resources != NULL) {
    FreePool (Resources);
  }

  return Status;
}

// Every check comes before the first change, so a bad mode number, a failed BAR query or too small
// a BAR leaves Mode and the hardware as they were.
EFI_STATUS
EFIAPI
VQ7300VideoGraphicsOutputSetMode (
  IN EFI_GRAPHICS_OUTPUT_PROTOCOL  *This,
  IN UINT32                        ModeNumber
  )
{
  EFI_STATUS              Status;
  GPU_VIDEO_PRIVATE_DATA  *Private;
  VIDEO_MODE_DATA         *ModeData;
  EFI_PHYSICAL_ADDRESS    FrameBufferBase;
  UINT64                  FrameBufferLength;

  Private = GpuVideoPrivateFromGraphicsOutput (This);
  if (Private == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  if (ModeNumber >= This->Mode->MaxMode) {
    return EFI_UNSUPPORTED;
  }

  ModeData = &Private->ModeData[ModeNumber];

  //
  // VRAM must hold the area the mode's clear covers, or the clear (and
  // later transfers) would run past BAR 0.
  //
  Status = FrameBufferResource (Private->PciIo, &FrameBufferBase, &FrameBufferLength);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // The limit is the 4 MiB clear, not the 3 MiB frame buffer: a 2 MiB BAR is refused here.
  if (FrameBufferLength < VQ7300_CLEAR_SIZE) {
    return EFI_UNSUPPORTED;
  }

  This->Mode->Mode = ModeNumber;
  FillModeInformation (ModeData, This->Mode->Info);
  This->Mode->SizeOfInfo      = sizeof (EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  This->Mode->FrameBufferBase = FrameBufferBase;
  // Bits round up to whole bytes, (32 + 7) / 8 = 4, so the size is 768 * 1024 * 4 = 0x300000.
  This->Mode->FrameBufferSize = (UINTN)ModeData->VerticalResolution * ModeData->HorizontalResolution *
                                ((ModeData->ColorDepth + 7) / 8);
  Private->FrameBufferBase = This->Mode->FrameBufferBase;
  Private->FrameBufferSize = This->Mode->FrameBufferSize;

  vbeSetMode (Private, ModeData);

  // Blt draws with the geometry given here, so it has to be handed over again on each mode set.
  Status = FrameBufferBltConfigure (This->Mode->FrameBufferBase, This->Mode->Info);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Private->HardwareNeedsStarting = 0;
  return EFI_SUCCESS;
}

// Programs the registers first and clears VRAM last. ModeData serves only to pick the register
// table by width.
VOID
vbeSetMode (
  IN GPU_VIDEO_PRIVATE_DATA  *Private,
  IN CONST VIDEO_MODE_DATA   *ModeData
  )
{
  EFI_PCI_IO_PROTOCOL  *PciIo;
  UINT32               Zero;

  PciIo = Private->PciIo;
  if (gKpxCardVersion == VQ7300_VERSION_64BIT_BAR0) {
    WriteRegisters (PciIo, mVersion16Registers, ARRAY_SIZE (mVersion16Registers));
  } else {
    if (ModeData->HorizontalResolution == 1024) {
      WriteRegisters (PciIo, mMode1024Registers, ARRAY_SIZE (mMode1024Registers));
    }

    GpuRegisterWrite (PciIo, VQ7300_REGISTER_BAR (gKpxCardVersion), VQ7300_TIMING_ENABLE, 1);
  }

  Zero = 0;
  // The count is in 32-bit units, 0x400000 / 4 = 0x100000. The fill width repeats the single Zero,
  // so no 4 MiB source buffer is needed.
  PciIo->Mem.Write (PciIo, EfiPciIoWidthFillUint32, VQ7300_FRAME_BUFFER_BAR, 0, VQ7300_CLEAR_SIZE / sizeof (UINT32), &Zero);
}
