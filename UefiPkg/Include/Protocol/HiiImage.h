/** @file
  HII Image protocol: images kept in package lists and drawn to bitmaps or
  to the screen.
**/
#ifndef PROTOCOL_HII_IMAGE_H_
#define PROTOCOL_HII_IMAGE_H_

#include <Uefi.h>
#include <Uefi/UefiInternalFormRepresentation.h>
#include <Protocol/GraphicsOutput.h>

/* Declares the image interface: a GUID, the input and output image types, the drawing flags and a
   table of five functions. NewImage stores an EFI_IMAGE_INPUT in a package list and hands back an
   id, which GetImage, SetImage and DrawImageId then take; DrawImage draws from a caller's image
   without any id. */
inline EFI_GUID gEfiHiiImageProtocolGuid = { 0x31a6406a, 0x6bdf, 0x4e46, { 0xb2, 0xa2, 0xeb, 0xaa, 0x89, 0xc4, 0x09, 0x20 } };

typedef struct _EFI_HII_IMAGE_PROTOCOL EFI_HII_IMAGE_PROTOCOL;

#define EFI_IMAGE_TRANSPARENT  0x00000001

/* Bitmap holds Width * Height pixels of 4 bytes, so a 16 by 16 image takes 1024 bytes. */
typedef struct {
  UINT32                         Flags;
  UINT16                         Width;
  UINT16                         Height;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL  *Bitmap;
} EFI_IMAGE_INPUT;

/* Nothing in the struct tells which union member is valid; EFI_HII_DIRECT_TO_SCREEN in the drawing
   flags selects Screen, otherwise Bitmap is used. */
typedef struct {
  UINT16  Width;
  UINT16  Height;
  union {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL  *Bitmap;
    EFI_GRAPHICS_OUTPUT_PROTOCOL   *Screen;
  } Image;
} EFI_IMAGE_OUTPUT;

typedef UINT32 EFI_HII_DRAW_FLAGS;

#define EFI_HII_DRAW_FLAG_CLIP          0x00000001
/* This is the mask of a two-bit field, not a flag of its own. Compare Flags & 0x30 with DEFAULT,
   FORCE_TRANS or FORCE_OPAQUE; a plain nonzero test would also accept FORCE_OPAQUE. */
#define EFI_HII_DRAW_FLAG_TRANSPARENT   0x00000030
/* Zero leaves the choice to EFI_IMAGE_TRANSPARENT in the image's own Flags. */
#define EFI_HII_DRAW_FLAG_DEFAULT       0x00000000
#define EFI_HII_DRAW_FLAG_FORCE_TRANS   0x00000010
#define EFI_HII_DRAW_FLAG_FORCE_OPAQUE  0x00000020
#ifndef EFI_HII_DIRECT_TO_SCREEN
#define EFI_HII_DIRECT_TO_SCREEN        0x00000080
#endif

typedef EFI_STATUS (EFIAPI *EFI_HII_NEW_IMAGE)(CONST EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_HANDLE PackageList, EFI_IMAGE_ID *ImageId, CONST EFI_IMAGE_INPUT *Image);
typedef EFI_STATUS (EFIAPI *EFI_HII_GET_IMAGE)(CONST EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_HANDLE PackageList, EFI_IMAGE_ID ImageId, EFI_IMAGE_INPUT *Image);
typedef EFI_STATUS (EFIAPI *EFI_HII_SET_IMAGE)(CONST EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_HANDLE PackageList, EFI_IMAGE_ID ImageId, CONST EFI_IMAGE_INPUT *Image);
typedef EFI_STATUS (EFIAPI *EFI_HII_DRAW_IMAGE)(CONST EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_DRAW_FLAGS Flags, CONST EFI_IMAGE_INPUT *Image, EFI_IMAGE_OUTPUT **Blt, UINTN BltX, UINTN BltY);
typedef EFI_STATUS (EFIAPI *EFI_HII_DRAW_IMAGE_ID)(CONST EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_DRAW_FLAGS Flags, EFI_HII_HANDLE PackageList, EFI_IMAGE_ID ImageId, EFI_IMAGE_OUTPUT **Blt, UINTN BltX, UINTN BltY);

struct _EFI_HII_IMAGE_PROTOCOL {
  EFI_HII_NEW_IMAGE      NewImage;
  EFI_HII_GET_IMAGE      GetImage;
  EFI_HII_SET_IMAGE      SetImage;
  EFI_HII_DRAW_IMAGE     DrawImage;
  EFI_HII_DRAW_IMAGE_ID  DrawImageId;
};

static_assert (sizeof (EFI_IMAGE_INPUT) == 16, "image input");
static_assert (OFFSET_OF (EFI_IMAGE_INPUT, Bitmap) == 8, "image input");
static_assert (sizeof (EFI_IMAGE_OUTPUT) == 16, "image output");
/* Width and Height fill 4 bytes; 4 bytes of padding follow to align the pointer union at 8. */
static_assert (OFFSET_OF (EFI_IMAGE_OUTPUT, Image) == 8, "image output");
static_assert (sizeof (EFI_HII_IMAGE_PROTOCOL) == 40, "HII image protocol");

#endif
