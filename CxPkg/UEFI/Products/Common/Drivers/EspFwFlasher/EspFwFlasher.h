/** @file
  Firmware update from a FAT volume at ReadyToBoot: the routines of the
  driver, shared by its source files.
**/
#ifndef ESP_FW_FLASHER_H_
#define ESP_FW_FLASHER_H_

#include <Uefi.h>
#include <Protocol/ZorvSpiFlash.h>
#include <FlashMap.h>

//
// The request: a flag file beside the new image on any FAT volume.
//
#define ESP_FW_IMAGE_PATH_FORMAT  u"Corvex\\Firmware.bin"
#define ESP_FW_FLAG_PATH_FORMAT   u"Corvex\\updateflag.txt"
#define ESP_FW_UPDATE_FLAG        0x26465526u   // "&UF&"

// Path buffers: 128 characters, printed with a size limit of 127 bytes.
#define ESP_FW_PATH_CHARS        128
#define ESP_FW_PATH_PRINT_SIZE   127

#define SPI_FLASH_READ_TRIES     5
#define SPI_FLASH_WRITE_ROUNDS   5
#define SPI_FLASH_STEP_DELAY_US  50

// The power-interrupt line: CPU-die GPIO controller 1, line 1, whose pin
// function is set in the pin multiplexer register +0x48.
#define POWER_INTERRUPT_IOMUX_REG       0x48
#define POWER_INTERRUPT_PIN_FUNCTION    1
#define POWER_INTERRUPT_GPIO_BIT        BIT1

// Stalls before reading a file (the volume settles after the open).
#define ESP_FW_INFO_STALL_US  2000
#define ESP_FW_READ_STALL_US  2000000

#define UNICODE_PRINT_MAX_SIZE  0x7FFFFFFF

//
// Driver state.
//
extern EFI_RESET_SYSTEM  mSavedResetSystem;
extern EFI_EVENT         mReadyToBootEvent;

UINTN
EFIAPI
UnicodeSPrintS (
  OUT CHAR16        *Buffer,
  IN  UINTN         BufferSize,
  IN  CONST CHAR16  *Format,
  ...
  );

//
// Files on the FAT volumes.
//
EFI_STATUS
GetImageInfo (
  IN  CHAR16  *Path,
  IN  UINTN   PathSize,
  OUT UINT64  *FileSize
  );

EFI_STATUS
GetImageFromEsp (
  IN  CHAR16  *Path,
  IN  UINTN   PathSize,
  OUT VOID    *Buffer,
  IN  UINTN   BufferSize
  );

EFI_STATUS
DeleteImageFromEsp (
  IN CHAR16  *Path
  );

BOOLEAN
GetUpdateFlag (
  VOID
  );

//
// The image and the chip.
//
UINT32
CalculateImageCrc32 (
  IN CONST UINT8  *Data,
  IN UINTN        Length
  );

EFI_STATUS
CheckImageCrc (
  IN CONST UINT8                 *Image,
  IN CONST FlashImageDescriptor  *NewDescriptor
  );

EFI_STATUS
ReadCurrentFirmware (
  IN  ZORV_SPI_FLASH_PROTOCOL  *ZorvSpiFlash,
  OUT UINT8                    *Buffer
  );

//
// 0 when the image may be written over the chip, else non-zero (refused).
// NewImage is the whole image NewDescriptor came with, before any region is
// kept. Where the platform or version check refuses it, the image still
// passes as the same update taken up again after a power loss: the chip
// names the image's own version (or its descriptor erase block was lost)
// and equals the image as written below the cut. To see that, the check
// puts the kept regions into NewImage itself and says so in *RegionsKept;
// the caller then does not keep them again.
//
UINTN
CheckUpdateCapability (
  IN     CONST FlashImageDescriptor  *NewDescriptor,
  IN     CONST UINT8                 *OldChip,
  IN OUT UINT8                       *NewImage,
  OUT    BOOLEAN                     *RegionsKept
  );

BOOLEAN
IsVersionCheckEnabled (
  VOID
  );

//
// TRUE when the chip's 64 KiB block at the descriptor block (with the DMI
// region) lost its contents to a power loss during an update of NewImage:
// it reads all 0xFF (the cut fell between its erase and its write), or it
// differs from NewImage before the first byte of the block that the image
// as written takes from the chip (the lowest destination there of a record
// NewDescriptor keeps), and there it holds NewImage's own bytes up to some
// page, that page part of their program (where the image has a 1, so has
// the chip: a program only clears bits) and 0xFF after it, the chip below
// the variable store NewImage's outside the regions it keeps (the cut fell
// while it was programmed). From the first kept byte on, a chip that
// differs from the image holds the kept bytes, and keeps them. NewImage is
// the image before any region is kept in it. When the block is lost, the
// records kept from the old chip's own record come from the new image's
// record, and a kept region keeps the image's own bytes where its source
// lies in that block.
//
BOOLEAN
IsDescriptorBlockLost (
  IN CONST UINT8                 *OldChip,
  IN CONST UINT8                 *NewImage,
  IN CONST FlashImageDescriptor  *NewDescriptor
  );

//
// The kept regions R0 to R4, and R5 to R15, with the state of the chip's
// descriptor block that DecompressImage tells.
//
VOID
DecompressImageOutOfBios (
  IN OUT UINT8                       *NewImage,
  IN     CONST FlashImageDescriptor  *NewDescriptor,
  IN     CONST UINT8                 *OldChip,
  IN     BOOLEAN                     DescriptorBlockLost
  );

VOID
DecompressBIOS (
  IN OUT UINT8                       *NewImage,
  IN     CONST FlashImageDescriptor  *NewDescriptor,
  IN     CONST UINT8                 *OldChip,
  IN     BOOLEAN                     DescriptorBlockLost
  );

EFI_STATUS
DecompressImage (
  IN OUT UINT8                   *NewImage,
  IN     CONST FlashImageDescriptor  *NewDescriptor,
  IN     CONST UINT8             *OldChip
  );

EFI_STATUS
SpiFlashWriteBlock (
  IN  ZORV_SPI_FLASH_PROTOCOL  *ZorvSpiFlash,
  IN  UINT32                   Offset,
  IN  UINT8                    *Data,
  OUT UINT8                    *Scratch
  );

EFI_STATUS
SpiFlashCompareWrite (
  IN ZORV_SPI_FLASH_PROTOCOL  *ZorvSpiFlash,
  IN UINT32                   Offset,
  IN UINT32                   Length,
  IN UINT8                    *Buffer,
  IN UINT32                   AvailableSize
  );

//
// The power-interrupt line and the update itself.
//
EFI_STATUS
DisablePowerInterrupt (
  VOID
  );

VOID
RestorePowerInterrupt (
  VOID
  );

//
// The runtime services' ResetSystem while the flash is written: replaced
// by one that drops every reset, and put back. Each change computes the
// table's header CRC-32 again.
//
VOID
ReplaceResetSystem (
  VOID
  );

VOID
RestoreResetSystem (
  VOID
  );

VOID
EspFwFlasherProgress (
  VOID
  );

VOID
EFIAPI
EspFwFlasherReadyToBoot (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  );

#endif
