/** @file
  ZorvSpiFlashProtocol over a RAM copy of a chip image (see QemuSpiFlash.inf).
  It behaves as NOR flash: Erase sets whole 64 KiB blocks to 0xFF, Write
  can only clear bits.
**/
#include <Uefi.h>
#include <FlashMap.h>
#include <Guid/FileInfo.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/ZorvSpiFlash.h>

#define CHIP_IMAGE_FILE  u"FlashImage.bin"

STATIC UINT8  *mChip = NULL;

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

  Status = FlashErase (This, Offset, Length);
  if (!EFI_ERROR (Status)) {
    Status = FlashWrite (This, Offset, Buffer, Length);
  }

  return Status;
}

STATIC ZORV_SPI_FLASH_PROTOCOL  mFlash = { FlashErase, FlashWrite, FlashRead, FlashEraseWrite };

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
  EFI_STATUS  Status;
  EFI_HANDLE  Handle;

  mChip = (UINT8 *)AllocatePool (FLASH_CHIP_SIZE);
  if (mChip == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  SetMem (mChip, FLASH_CHIP_SIZE, 0xFF);
  Status = LoadChipImage (ImageHandle);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "QemuSpiFlash: no chip image %s: %r\n", CHIP_IMAGE_FILE, Status));
    FreePool (mChip);
    return Status;
  }

  Handle = NULL;
  Status = gBS->InstallMultipleProtocolInterfaces (&Handle, &gZorvSpiFlashProtocolGuid, &mFlash, NULL);
  if (EFI_ERROR (Status)) {
    FreePool (mChip);
  }

  return Status;
}
