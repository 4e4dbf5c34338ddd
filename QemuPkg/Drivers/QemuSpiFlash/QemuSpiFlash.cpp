/** @file
  ZorvSpiFlashProtocol and SpiFlashProtocol over a RAM copy of a chip image
  (see QemuSpiFlash.inf). It behaves as NOR flash: Erase sets whole 64 KiB
  blocks to 0xFF, Write can only clear bits. Before a reset it prints a
  CRC-32 of every 64 KiB block and how many operations it did.
**/
#include <Uefi.h>
#include <FlashMap.h>
#include <Guid/FileInfo.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/ResetNotification.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/SpiFlash.h>
#include <Protocol/ZorvSpiFlash.h>

#define CHIP_IMAGE_FILE  u"FlashImage.bin"

//
// The descriptor's two platform strings, 16 bytes each: an image fits this
// machine when they are the chip's.
//
#define PLATFORM_ID1_OFFSET  (FLASH_IMAGE_DESCRIPTOR_OFFSET + 0x30)
#define PLATFORM_ID2_OFFSET  (FLASH_IMAGE_DESCRIPTOR_OFFSET + 0x50)
#define PLATFORM_ID_SIZE     16

//
// Erase and Write count the chip's erase and program operations (those of
// an erase-write too); the others count calls.
//
typedef struct {
  UINT32  Erase;
  UINT32  Write;
  UINT32  Read;
  UINT32  EraseWrite;
  UINT32  UpdateImage;
  UINT32  CheckImage;
  UINT32  BlocksErased;
} FLASH_COUNTS;

//
// The chip lies at the flash window: pages claimed at its address, so that
// the running flash can also be read there as memory.
//
STATIC UINT8         *mChip = NULL;
STATIC FLASH_COUNTS  mCounts;

STATIC
BOOLEAN
InChip (
  IN UINT32  Offset,
  IN UINT32  Length
  )
{
  return (BOOLEAN)((Offset <= FLASH_CHIP_SIZE) && (Length <= FLASH_CHIP_SIZE - Offset));
}

STATIC
EFI_STATUS
EFIAPI
FlashErase (
  IN ZORV_SPI_FLASH_PROTOCOL  *This,
  IN UINT32                   Offset,
  IN UINT32                   Length
  )
{
  UINT32  First;
  UINT32  End;

  if (!InChip (Offset, Length)) {
    return EFI_INVALID_PARAMETER;
  }

  First = Offset & ~(FLASH_BLOCK_SIZE - 1);
  End   = (UINT32)ALIGN_VALUE ((UINT64)Offset + Length, FLASH_BLOCK_SIZE);
  SetMem (mChip + First, End - First, 0xFF);
  mCounts.Erase++;
  mCounts.BlocksErased += (End - First) / FLASH_BLOCK_SIZE;
  return EFI_SUCCESS;
}

STATIC
EFI_STATUS
EFIAPI
FlashWrite (
  IN ZORV_SPI_FLASH_PROTOCOL  *This,
  IN UINT32                   Offset,
  IN UINT8                    *Buffer,
  IN UINT32                   Length
  )
{
  UINT32  Index;

  if ((Buffer == NULL) || !InChip (Offset, Length)) {
    return EFI_INVALID_PARAMETER;
  }

  for (Index = 0; Index < Length; Index++) {
    mChip[Offset + Index] &= Buffer[Index];
  }

  mCounts.Write++;
  return EFI_SUCCESS;
}

STATIC
EFI_STATUS
EFIAPI
FlashRead (
  IN  ZORV_SPI_FLASH_PROTOCOL  *This,
  IN  UINT32                   Offset,
  OUT UINT8                    *Buffer,
  IN  UINT32                   Length
  )
{
  if ((Buffer == NULL) || !InChip (Offset, Length)) {
    return EFI_INVALID_PARAMETER;
  }

  CopyMem (Buffer, mChip + Offset, Length);
  mCounts.Read++;
  return EFI_SUCCESS;
}

STATIC
EFI_STATUS
EFIAPI
FlashEraseWrite (
  IN ZORV_SPI_FLASH_PROTOCOL  *This,
  IN UINT32                   Offset,
  IN UINT8                    *Buffer,
  IN UINT32                   Length
  )
{
  EFI_STATUS  Status;

  if (Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  Status = FlashErase (This, Offset, Length);
  if (!EFI_ERROR (Status)) {
    Status = FlashWrite (This, Offset, Buffer, Length);
  }

  mCounts.EraseWrite++;
  return Status;
}

STATIC ZORV_SPI_FLASH_PROTOCOL  mFlash = { FlashErase, FlashWrite, FlashRead, FlashEraseWrite };

//
// SpiFlashProtocol: the same chip by its addresses in the flash window.
//

/**
  The chip offset of an address range that lies inside the window.
**/
STATIC
BOOLEAN
InWindow (
  IN  UINTN   Address,
  IN  UINTN   Length,
  OUT UINT32  *Offset
  )
{
  UINTN  Base;

  Base = (UINTN)mChip;
  if ((Address < Base) || (Address - Base > FLASH_CHIP_SIZE) || (Length > FLASH_CHIP_SIZE - (Address - Base))) {
    return FALSE;
  }

  *Offset = (UINT32)(Address - Base);
  return TRUE;
}

STATIC
EFI_STATUS
EFIAPI
AddressErase (
  IN SPI_FLASH_PROTOCOL  *This,
  IN UINTN               Address,
  IN UINTN               Length
  )
{
  UINT32  Offset;

  return InWindow (Address, Length, &Offset) ? FlashErase (&mFlash, Offset, (UINT32)Length) : EFI_INVALID_PARAMETER;
}

STATIC
EFI_STATUS
EFIAPI
AddressWrite (
  IN SPI_FLASH_PROTOCOL  *This,
  IN UINTN               Address,
  IN VOID                *Buffer,
  IN UINTN               Length
  )
{
  UINT32  Offset;

  return InWindow (Address, Length, &Offset) ? FlashWrite (&mFlash, Offset, (UINT8 *)Buffer, (UINT32)Length)
                                             : EFI_INVALID_PARAMETER;
}

STATIC
EFI_STATUS
EFIAPI
AddressRead (
  IN  SPI_FLASH_PROTOCOL  *This,
  IN  UINTN               Address,
  OUT VOID                *Buffer,
  IN  UINTN               Length
  )
{
  UINT32  Offset;

  return InWindow (Address, Length, &Offset) ? FlashRead (&mFlash, Offset, (UINT8 *)Buffer, (UINT32)Length)
                                             : EFI_INVALID_PARAMETER;
}

STATIC
EFI_STATUS
EFIAPI
AddressEraseWrite (
  IN SPI_FLASH_PROTOCOL  *This,
  IN UINTN               Address,
  IN VOID                *Buffer,
  IN UINTN               Length
  )
{
  UINT32  Offset;

  return InWindow (Address, Length, &Offset) ? FlashEraseWrite (&mFlash, Offset, (UINT8 *)Buffer, (UINT32)Length)
                                             : EFI_INVALID_PARAMETER;
}

/**
  What this machine takes: a whole chip image whose descriptor names the
  platform the chip's own descriptor names.
**/
STATIC
EFI_STATUS
ImageFits (
  IN CONST UINT8  *Image,
  IN UINTN        ImageSize
  )
{
  if ((Image == NULL) || (ImageSize == 0)) {
    return EFI_INVALID_PARAMETER;
  }

  if (ImageSize != FLASH_CHIP_SIZE) {
    return EFI_BAD_BUFFER_SIZE;
  }

  if ((CompareMem (Image + PLATFORM_ID1_OFFSET, mChip + PLATFORM_ID1_OFFSET, PLATFORM_ID_SIZE) != 0) ||
      (CompareMem (Image + PLATFORM_ID2_OFFSET, mChip + PLATFORM_ID2_OFFSET, PLATFORM_ID_SIZE) != 0))
  {
    return EFI_UNSUPPORTED;
  }

  return EFI_SUCCESS;
}

STATIC
EFI_STATUS
EFIAPI
AddressCheckImage (
  IN SPI_FLASH_PROTOCOL  *This,
  IN VOID                *Image,
  IN UINTN               ImageSize
  )
{
  mCounts.CheckImage++;
  return ImageFits ((CONST UINT8 *)Image, ImageSize);
}

/**
  Programs every block of the image that differs from the chip.
**/
STATIC
EFI_STATUS
EFIAPI
AddressUpdateImage (
  IN SPI_FLASH_PROTOCOL  *This,
  IN VOID                *Image,
  IN UINTN               ImageSize
  )
{
  EFI_STATUS  Status;
  UINT32      Block;
  UINT8       *Source;

  mCounts.UpdateImage++;
  Source = (UINT8 *)Image;
  Status = ImageFits (Source, ImageSize);
  for (Block = 0; !EFI_ERROR (Status) && Block < FLASH_CHIP_SIZE; Block += FLASH_BLOCK_SIZE) {
    if (CompareMem (Source + Block, mChip + Block, FLASH_BLOCK_SIZE) != 0) {
      Status = FlashEraseWrite (&mFlash, Block, Source + Block, FLASH_BLOCK_SIZE);
    }
  }

  return Status;
}

STATIC SPI_FLASH_PROTOCOL  mAddressFlash = {
  AddressErase, AddressWrite, AddressRead, AddressEraseWrite, AddressUpdateImage, NULL, AddressCheckImage
};

/**
  Before the machine resets: the chip's contents as a CRC-32 per 64 KiB
  block, and the operations done on it, for the runner to compare.
**/
STATIC
VOID
EFIAPI
ReportBeforeReset (
  IN EFI_RESET_TYPE  ResetType,
  IN EFI_STATUS      ResetStatus,
  IN UINTN           DataSize,
  IN VOID            *ResetData OPTIONAL
  )
{
  UINT32  Block;
  UINT32  Crc;

  for (Block = 0; Block < FLASH_BLOCK_COUNT; Block++) {
    Crc = 0;
    gBS->CalculateCrc32 (mChip + Block * FLASH_BLOCK_SIZE, FLASH_BLOCK_SIZE, &Crc);
    Print (u"QemuSpiFlash: block 0x%02X crc 0x%08X\n", Block, Crc);
  }

  Print (
    u"QemuSpiFlash: erases %u programs %u reads %u erase-writes %u updates %u checks %u blocks-erased %u\n",
    mCounts.Erase,
    mCounts.Write,
    mCounts.Read,
    mCounts.EraseWrite,
    mCounts.UpdateImage,
    mCounts.CheckImage,
    mCounts.BlocksErased
    );
}

/**
  Reads the chip image from the volume the driver came from into the chip.
**/
STATIC
EFI_STATUS
LoadChipImage (
  IN EFI_HANDLE  ImageHandle
  )
{
  EFI_STATUS                       Status;
  EFI_LOADED_IMAGE_PROTOCOL        *Loaded;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL  *Volume;
  EFI_FILE_PROTOCOL                *Root;
  EFI_FILE_PROTOCOL                *File;
  UINTN                            Size;

  Status = gBS->HandleProtocol (ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded);
  if (!EFI_ERROR (Status)) {
    Status = gBS->HandleProtocol (Loaded->DeviceHandle, &gEfiSimpleFileSystemProtocolGuid, (VOID **)&Volume);
  }

  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = Volume->OpenVolume (Volume, &Root);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = Root->Open (Root, &File, (CHAR16 *)CHIP_IMAGE_FILE, EFI_FILE_MODE_READ, 0);
  if (!EFI_ERROR (Status)) {
    // A shorter image leaves the rest erased; a longer one is cut at 16 MiB.
    Size   = FLASH_CHIP_SIZE;
    Status = File->Read (File, &Size, mChip);
    File->Close (File);
  }

  Root->Close (Root);
  return Status;
}

EFI_STATUS
EFIAPI
QemuSpiFlashEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS                       Status;
  EFI_HANDLE                       Handle;
  EFI_PHYSICAL_ADDRESS             Window;
  EFI_RESET_NOTIFICATION_PROTOCOL  *ResetNotify;

  Window = FixedPcdGet64 (PcdFlashWindowBase);
  Status = gBS->AllocatePages (AllocateAddress, EfiBootServicesData, EFI_SIZE_TO_PAGES (FLASH_CHIP_SIZE), &Window);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "QemuSpiFlash: the flash window at 0x%lx is taken: %r\n", Window, Status));
    return Status;
  }

  mChip = (UINT8 *)(UINTN)Window;
  SetMem (mChip, FLASH_CHIP_SIZE, 0xFF);
  Status = LoadChipImage (ImageHandle);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "QemuSpiFlash: no chip image %s: %r\n", CHIP_IMAGE_FILE, Status));
    gBS->FreePages (Window, EFI_SIZE_TO_PAGES (FLASH_CHIP_SIZE));
    return Status;
  }

  Handle = NULL;
  Status = gBS->InstallMultipleProtocolInterfaces (
                  &Handle,
                  &gZorvSpiFlashProtocolGuid,
                  &mFlash,
                  &gSpiFlashProtocolGuid,
                  &mAddressFlash,
                  NULL
                  );
  if (EFI_ERROR (Status)) {
    gBS->FreePages (Window, EFI_SIZE_TO_PAGES (FLASH_CHIP_SIZE));
    return Status;
  }

  //
  // Without the platform's reset notification the flash still works; only
  // the report before a reset is missing.
  //
  if (EFI_ERROR (gBS->LocateProtocol (&gEfiResetNotificationProtocolGuid, NULL, (VOID **)&ResetNotify)) ||
      EFI_ERROR (ResetNotify->RegisterResetNotify (ResetNotify, ReportBeforeReset)))
  {
    DEBUG ((DEBUG_ERROR, "QemuSpiFlash: no reset notification, no report before a reset\n"));
  }

  return EFI_SUCCESS;
}
