/** @file
  Chip-offset access to the 16 MiB firmware SPI flash, installed by the
  platform's SPI flash driver.

  Offsets are chip offsets (0 to 0xFFFFFF), lengths byte counts. Callers
  rely on this:
  - Erase leaves the range reading back as 0xFF bytes;
  - Write programs without erasing, on a range erased before; the bytes
    read back as written;
  - Read fills Buffer with the chip's current bytes when it returns
    EFI_SUCCESS;
  - EraseWrite erases the covered block and programs Buffer into it.
  Any error status is a failure; no caller looks at a particular code.
**/
#ifndef PROTOCOL_ZORV_SPI_FLASH_H_
#define PROTOCOL_ZORV_SPI_FLASH_H_

#include <Uefi.h>

// {339132DC-CED7-4F84-AAE7-2EC4F914382F}
inline EFI_GUID gZorvSpiFlashProtocolGuid = { 0x339132dc, 0xced7, 0x4f84, { 0xaa, 0xe7, 0x2e, 0xc4, 0xf9, 0x14, 0x38, 0x2f } };

typedef struct _ZORV_SPI_FLASH_PROTOCOL ZORV_SPI_FLASH_PROTOCOL;

typedef EFI_STATUS (EFIAPI *ZORV_SPI_FLASH_ERASE)(
  IN ZORV_SPI_FLASH_PROTOCOL  *This,
  IN UINT32                   Offset,
  IN UINT32                   Length
  );

typedef EFI_STATUS (EFIAPI *ZORV_SPI_FLASH_WRITE)(
  IN ZORV_SPI_FLASH_PROTOCOL  *This,
  IN UINT32                   Offset,
  IN UINT8                    *Buffer,
  IN UINT32                   Length
  );

typedef EFI_STATUS (EFIAPI *ZORV_SPI_FLASH_READ)(
  IN  ZORV_SPI_FLASH_PROTOCOL  *This,
  IN  UINT32                   Offset,
  OUT UINT8                    *Buffer,
  IN  UINT32                   Length
  );

typedef EFI_STATUS (EFIAPI *ZORV_SPI_FLASH_ERASE_WRITE)(
  IN ZORV_SPI_FLASH_PROTOCOL  *This,
  IN UINT32                   Offset,
  IN UINT8                    *Buffer,
  IN UINT32                   Length
  );

struct _ZORV_SPI_FLASH_PROTOCOL {
  ZORV_SPI_FLASH_ERASE        Erase;
  ZORV_SPI_FLASH_WRITE        Write;
  ZORV_SPI_FLASH_READ         Read;
  ZORV_SPI_FLASH_ERASE_WRITE  EraseWrite;
};

static_assert (OFFSET_OF (ZORV_SPI_FLASH_PROTOCOL, Erase) == 0x00, "ZorvSpiFlash slot 0");
static_assert (OFFSET_OF (ZORV_SPI_FLASH_PROTOCOL, Write) == 0x08, "ZorvSpiFlash slot 1");
static_assert (OFFSET_OF (ZORV_SPI_FLASH_PROTOCOL, Read) == 0x10, "ZorvSpiFlash slot 2");
static_assert (OFFSET_OF (ZORV_SPI_FLASH_PROTOCOL, EraseWrite) == 0x18, "ZorvSpiFlash slot 3");
static_assert (sizeof (ZORV_SPI_FLASH_PROTOCOL) == 0x20, "ZorvSpiFlash table");

#endif
