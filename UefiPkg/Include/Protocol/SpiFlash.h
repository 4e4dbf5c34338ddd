/** @file
  Address-based access to the firmware SPI flash and whole-image update,
  installed by the platform's SPI flash driver.

  Addresses are the flash's memory-mapped addresses (its read window),
  lengths byte counts. Callers rely on this:
  - Erase leaves the range reading back as 0xFF bytes;
  - Write programs without erasing;
  - Read fills Buffer with the flash's current bytes on EFI_SUCCESS;
  - EraseWrite erases the covered blocks and programs Buffer into them;
  - UpdateImage programs a whole firmware image;
  - CheckImage fails when the image does not fit this machine.
  Slot 5 is the driver's own; no caller here uses it.
**/
#ifndef PROTOCOL_SPI_FLASH_H_
#define PROTOCOL_SPI_FLASH_H_

#include <Uefi.h>

// {1156EFC6-EA32-4396-B5D5-26932E83C313}
inline EFI_GUID gSpiFlashProtocolGuid = { 0x1156efc6, 0xea32, 0x4396, { 0xb5, 0xd5, 0x26, 0x93, 0x2e, 0x83, 0xc3, 0x13 } };

typedef struct _SPI_FLASH_PROTOCOL SPI_FLASH_PROTOCOL;

typedef EFI_STATUS (EFIAPI *SPI_FLASH_ERASE)(
  IN SPI_FLASH_PROTOCOL  *This,
  IN UINTN               Address,
  IN UINTN               Length
  );

typedef EFI_STATUS (EFIAPI *SPI_FLASH_WRITE)(
  IN SPI_FLASH_PROTOCOL  *This,
  IN UINTN               Address,
  IN VOID                *Buffer,
  IN UINTN               Length
  );

typedef EFI_STATUS (EFIAPI *SPI_FLASH_READ)(
  IN  SPI_FLASH_PROTOCOL  *This,
  IN  UINTN               Address,
  OUT VOID                *Buffer,
  IN  UINTN               Length
  );

typedef EFI_STATUS (EFIAPI *SPI_FLASH_ERASE_WRITE)(
  IN SPI_FLASH_PROTOCOL  *This,
  IN UINTN               Address,
  IN VOID                *Buffer,
  IN UINTN               Length
  );

typedef EFI_STATUS (EFIAPI *SPI_FLASH_UPDATE_IMAGE)(
  IN SPI_FLASH_PROTOCOL  *This,
  IN VOID                *Image,
  IN UINTN               ImageSize
  );

typedef EFI_STATUS (EFIAPI *SPI_FLASH_CHECK_IMAGE)(
  IN SPI_FLASH_PROTOCOL  *This,
  IN VOID                *Image,
  IN UINTN               ImageSize
  );

struct _SPI_FLASH_PROTOCOL {
  SPI_FLASH_ERASE         Erase;
  SPI_FLASH_WRITE         Write;
  SPI_FLASH_READ          Read;
  SPI_FLASH_ERASE_WRITE   EraseWrite;
  SPI_FLASH_UPDATE_IMAGE  UpdateImage;
  VOID                    *Reserved5;
  SPI_FLASH_CHECK_IMAGE   CheckImage;
};

static_assert (OFFSET_OF (SPI_FLASH_PROTOCOL, Erase) == 0x00, "SpiFlash slot 0");
static_assert (OFFSET_OF (SPI_FLASH_PROTOCOL, Write) == 0x08, "SpiFlash slot 1");
static_assert (OFFSET_OF (SPI_FLASH_PROTOCOL, Read) == 0x10, "SpiFlash slot 2");
static_assert (OFFSET_OF (SPI_FLASH_PROTOCOL, EraseWrite) == 0x18, "SpiFlash slot 3");
static_assert (OFFSET_OF (SPI_FLASH_PROTOCOL, UpdateImage) == 0x20, "SpiFlash slot 4");
static_assert (OFFSET_OF (SPI_FLASH_PROTOCOL, CheckImage) == 0x30, "SpiFlash slot 6");
static_assert (sizeof (SPI_FLASH_PROTOCOL) == 0x38, "SpiFlash table");

#endif
