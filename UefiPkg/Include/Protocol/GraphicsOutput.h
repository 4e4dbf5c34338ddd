/** @file
  Graphics Output protocol: video modes, the linear frame buffer and the
  block transfer (Blt) of pixel rectangles.
**/
#ifndef PROTOCOL_GRAPHICS_OUTPUT_H_
#define PROTOCOL_GRAPHICS_OUTPUT_H_

#include <Uefi.h>

inline EFI_GUID gEfiGraphicsOutputProtocolGuid = { 0x9042a9de, 0x23dc, 0x4a38, { 0x96, 0xfb, 0x7a, 0xde, 0xd0, 0x80, 0x51, 0x6a } };

typedef struct _EFI_GRAPHICS_OUTPUT_PROTOCOL EFI_GRAPHICS_OUTPUT_PROTOCOL;

typedef struct {
  UINT32  RedMask;
  UINT32  GreenMask;
  UINT32  BlueMask;
  UINT32  ReservedMask;
} EFI_PIXEL_BITMASK;

typedef enum {
  PixelRedGreenBlueReserved8BitPerColor,   // byte 0 red, 1 green, 2 blue, 3 reserved
  PixelBlueGreenRedReserved8BitPerColor,   // byte 0 blue, 1 green, 2 red, 3 reserved
  PixelBitMask,                            // layout given by PixelInformation
  PixelBltOnly,                            // no frame buffer; Blt only
  PixelFormatMax
} EFI_GRAPHICS_PIXEL_FORMAT;

typedef struct {
  UINT32                     Version;
  UINT32                     HorizontalResolution;
  UINT32                     VerticalResolution;
  EFI_GRAPHICS_PIXEL_FORMAT  PixelFormat;
  EFI_PIXEL_BITMASK          PixelInformation;
  UINT32                     PixelsPerScanLine;
} EFI_GRAPHICS_OUTPUT_MODE_INFORMATION;

// A Blt pixel: blue, green, red, reserved, one byte each.
typedef struct {
  UINT8  Blue;
  UINT8  Green;
  UINT8  Red;
  UINT8  Reserved;
} EFI_GRAPHICS_OUTPUT_BLT_PIXEL;

typedef union {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL  Pixel;
  UINT32                         Raw;
} EFI_GRAPHICS_OUTPUT_BLT_PIXEL_UNION;

typedef enum {
  EfiBltVideoFill,         // BltBuffer[0] fills the destination rectangle
  EfiBltVideoToBltBuffer,  // screen rectangle -> buffer
  EfiBltBufferToVideo,     // buffer rectangle -> screen
  EfiBltVideoToVideo,      // screen rectangle -> screen
  EfiGraphicsOutputBltOperationMax
} EFI_GRAPHICS_OUTPUT_BLT_OPERATION;

typedef EFI_STATUS (EFIAPI *EFI_GRAPHICS_OUTPUT_PROTOCOL_QUERY_MODE)(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber, UINTN *SizeOfInfo, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info);
typedef EFI_STATUS (EFIAPI *EFI_GRAPHICS_OUTPUT_PROTOCOL_SET_MODE)(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber);
// Delta is the byte length of one BltBuffer row; 0 means Width pixels.
typedef EFI_STATUS (EFIAPI *EFI_GRAPHICS_OUTPUT_PROTOCOL_BLT)(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer OPTIONAL, EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX, UINTN SourceY, UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta OPTIONAL);

typedef struct {
  UINT32                                MaxMode;
  UINT32                                Mode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION  *Info;
  UINTN                                 SizeOfInfo;
  EFI_PHYSICAL_ADDRESS                  FrameBufferBase;
  UINTN                                 FrameBufferSize;
} EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE;

struct _EFI_GRAPHICS_OUTPUT_PROTOCOL {
  EFI_GRAPHICS_OUTPUT_PROTOCOL_QUERY_MODE  QueryMode;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_SET_MODE    SetMode;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_BLT         Blt;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE        *Mode;
};

static_assert (sizeof (EFI_GRAPHICS_OUTPUT_MODE_INFORMATION) == 36, "GOP mode information");
static_assert (OFFSET_OF (EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelFormat) == 12, "GOP mode information");
static_assert (OFFSET_OF (EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelsPerScanLine) == 32, "GOP mode information");
static_assert (sizeof (EFI_GRAPHICS_OUTPUT_BLT_PIXEL) == 4, "Blt pixel");
static_assert (sizeof (EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE) == 40, "GOP mode");
static_assert (OFFSET_OF (EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, Info) == 8, "GOP mode");
static_assert (OFFSET_OF (EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, FrameBufferBase) == 24, "GOP mode");
static_assert (sizeof (EFI_GRAPHICS_OUTPUT_PROTOCOL) == 32, "GOP");
static_assert (OFFSET_OF (EFI_GRAPHICS_OUTPUT_PROTOCOL, Blt) == 16, "GOP");

#endif
