/** @file
  The VQ7300 graphics output driver: the private record of a started
  controller, the mode records, and the routines the driver's three sources
  share.
**/
#ifndef GPU_GOP_DXE_H_
#define GPU_GOP_DXE_H_

#include <Uefi.h>
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/PciIo.h>

#define VQ7300_DEVICE_ID  0x7200

//
// The GPU's BARs: VRAM is BAR 0; the registers (mode, 2D engine) and the
// DMA channels sit in BARs that depend on the card's version.
//
#define VQ7300_FRAME_BUFFER_BAR           0
#define VQ7300_VERSION_64BIT_BAR0         16
#define VQ7300_VERSION_32BIT_BAR0         17
#define VQ7300_REGISTER_BAR(Version)      (((Version) == VQ7300_VERSION_64BIT_BAR0) ? 3 : 1)
#define VQ7300_DMA_BAR(Version)           (((Version) == VQ7300_VERSION_64BIT_BAR0) ? 2 : 3)

//
// Mode programming clears this much of VRAM (more than the frame buffer).
//
#define VQ7300_CLEAR_SIZE  0x400000

//
// "QVID" in the low four bytes.
//
#define GPU_VIDEO_PRIVATE_DATA_SIGNATURE  ((UINT64)SIGNATURE_32 ('Q', 'V', 'I', 'D'))

typedef struct {
  UINT32    ModeNumber;
  UINT32    HorizontalResolution;
  UINT32    VerticalResolution;
  UINT32    ColorDepth;
  UINT32    RefreshRate;
} VIDEO_MODE_DATA;

typedef struct {
  UINT64                          Signature;
  EFI_HANDLE                      Handle;
  EFI_PCI_IO_PROTOCOL             *PciIo;
  UINT64                          SavedPciAttributes;
  EFI_GRAPHICS_OUTPUT_PROTOCOL    GraphicsOutput;
  EFI_DEVICE_PATH_PROTOCOL        *GopDevicePath;
  UINTN                           ModeCount;
  VIDEO_MODE_DATA                 *ModeData;
  EFI_PHYSICAL_ADDRESS            FrameBufferBase;
  UINTN                           FrameBufferSize;
  UINT8                           HardwareNeedsStarting;
} GPU_VIDEO_PRIVATE_DATA;

//
// The record of a GOP this driver published, or NULL for any other.
//
GPU_VIDEO_PRIVATE_DATA *
GpuVideoPrivateFromGraphicsOutput (
  IN EFI_GRAPHICS_OUTPUT_PROTOCOL  *This
  );

extern UINTN                         gKpxCardVersion;
extern EFI_DRIVER_BINDING_PROTOCOL   gVQ7300VideoDriverBinding;
extern EFI_COMPONENT_NAME_PROTOCOL   gVQ7300VideoComponentName;
extern EFI_COMPONENT_NAME2_PROTOCOL  gVQ7300VideoComponentName2;

//
// Driver
//
EFI_STATUS EFIAPI VQ7300DriverEntry (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI VQ7300VideoControllerDriverSupported (IN EFI_DRIVER_BINDING_PROTOCOL *This, IN EFI_HANDLE Controller, IN EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI VQ7300VideoControllerDriverStart (IN EFI_DRIVER_BINDING_PROTOCOL *This, IN EFI_HANDLE Controller, IN EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI VQ7300VideoControllerDriverStop (IN EFI_DRIVER_BINDING_PROTOCOL *This, IN EFI_HANDLE Controller, IN UINTN NumberOfChildren, IN EFI_HANDLE *ChildHandleBuffer);

//
// Gop
//
EFI_STATUS VQ7300VideoBuildModeList (IN OUT GPU_VIDEO_PRIVATE_DATA *Private);
EFI_STATUS VQ7300VideoGraphicsOutputConstructor (IN OUT GPU_VIDEO_PRIVATE_DATA *Private);
VOID       VQ7300VideoGraphicsOutputFree (IN OUT GPU_VIDEO_PRIVATE_DATA *Private);
EFI_STATUS EFIAPI VQ7300VideoGraphicsOutputQueryMode (IN EFI_GRAPHICS_OUTPUT_PROTOCOL *This, IN UINT32 ModeNumber, OUT UINTN *SizeOfInfo, OUT EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info);
EFI_STATUS EFIAPI VQ7300VideoGraphicsOutputSetMode (IN EFI_GRAPHICS_OUTPUT_PROTOCOL *This, IN UINT32 ModeNumber);
VOID       vbeSetMode (IN GPU_VIDEO_PRIVATE_DATA *Private, IN CONST VIDEO_MODE_DATA *ModeData);

//
// FrameBufferBltLib
//
EFI_STATUS FrameBufferBltConfigure (IN EFI_PHYSICAL_ADDRESS FrameBufferBase, IN CONST EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *ModeInfo);
EFI_STATUS EFIAPI VQ7300VideoGraphicsOutputBlt (IN EFI_GRAPHICS_OUTPUT_PROTOCOL *This, IN EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer OPTIONAL, IN EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, IN UINTN SourceX, IN UINTN SourceY, IN UINTN DestinationX, IN UINTN DestinationY, IN UINTN Width, IN UINTN Height, IN UINTN Delta OPTIONAL);
EFI_STATUS VideoFill (IN UINT32 Colour, IN UINTN DestinationX, IN UINTN DestinationY, IN UINTN Width, IN UINTN Height);

//
// One 32-bit register write or read in a BAR.
//
VOID   GpuRegisterWrite (IN EFI_PCI_IO_PROTOCOL *PciIo, IN UINT8 Bar, IN UINT64 Offset, IN UINT32 Value);
UINT32 GpuRegisterRead (IN EFI_PCI_IO_PROTOCOL *PciIo, IN UINT8 Bar, IN UINT64 Offset);

#endif
