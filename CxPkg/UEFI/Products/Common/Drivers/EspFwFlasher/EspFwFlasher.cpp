/** @file
  Firmware update from a FAT volume.

  At every ReadyToBoot the driver looks for the flag file
  "Corvex\updateflag.txt". When it asks for an update, the driver reads
  "Corvex\Firmware.bin", checks it against the chip, keeps the regions the
  new image asks to keep, writes the chip block by block with a progress
  bar, deletes both files and resets or shuts the machine down as the new
  image says. Once the image is being read, every outcome ends in the
  deletion of both files and a reset: a bad image is never tried twice.
**/
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PlatformLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include "EspFwFlasher.h"
#include "UpdateScreen.h"

EFI_RESET_SYSTEM  mSavedResetSystem = NULL;
EFI_EVENT         mReadyToBootEvent = NULL;

UINTN
EFIAPI
UnicodeSPrintS (
  OUT CHAR16        *Buffer,
  IN  UINTN         BufferSize,
  IN  CONST CHAR16  *Format,
  ...
  )
{
  VA_LIST  Marker;
  UINTN    Count;

  if ((Buffer == NULL) || (BufferSize == 0)) {
    return 0;
  }

  if ((BufferSize >= UNICODE_PRINT_MAX_SIZE) || (Format == NULL)) {
    // Not even an empty string fits in less than one character.
    if (BufferSize >= sizeof (CHAR16)) {
      Buffer[0] = 0;
    }

    return 0;
  }

  VA_START (Marker, Format);
  Count = UnicodeVSPrint (Buffer, BufferSize, Format, Marker);
  VA_END (Marker);
  return Count;
}

/**
  Stands in for the runtime services' ResetSystem while the flash is being
  written: a reset asked for by anyone else is dropped.
**/
STATIC
VOID
EFIAPI
ResetSystemStub (
  IN EFI_RESET_TYPE  ResetType,
  IN EFI_STATUS      ResetStatus,
  IN UINTN           DataSize,
  IN VOID            *ResetData OPTIONAL
  )
{
}

EFI_STATUS
DisablePowerInterrupt (
  VOID
  )
{
  MmioAndThenOr32 (CPU_DIE_IOMUX + POWER_INTERRUPT_IOMUX_REG, ~(UINT32)0x7, POWER_INTERRUPT_PIN_FUNCTION);
  MmioOr32 (CPU_DIE_GPIO1 + GPIO_DIRECTION, POWER_INTERRUPT_GPIO_BIT);
  MmioOr32 (CPU_DIE_GPIO1 + GPIO_DATA, POWER_INTERRUPT_GPIO_BIT);
  return EFI_SUCCESS;
}

VOID
RestorePowerInterrupt (
  VOID
  )
{
  MmioAndThenOr32 (CPU_DIE_IOMUX + POWER_INTERRUPT_IOMUX_REG, ~(UINT32)0x7, POWER_INTERRUPT_PIN_FUNCTION);
  MmioOr32 (CPU_DIE_GPIO1 + GPIO_DIRECTION, POWER_INTERRUPT_GPIO_BIT);
  MmioAnd32 (CPU_DIE_GPIO1 + GPIO_DATA, ~POWER_INTERRUPT_GPIO_BIT);
}

/**
  A new ResetSystem in the runtime services table, and the table's header
  CRC-32 computed again over the header size with the field itself 0 (the
  rule for every UEFI table that changes).
**/
STATIC
VOID
SetResetSystem (
  IN EFI_RESET_SYSTEM  ResetSystem
  )
{
  gRT->ResetSystem = ResetSystem;
  gRT->Hdr.CRC32   = 0;
  gRT->Hdr.CRC32   = CalculateCrc32 (gRT, gRT->Hdr.HeaderSize);
}

VOID
ReplaceResetSystem (
  VOID
  )
{
  mSavedResetSystem = gRT->ResetSystem;
  SetResetSystem (ResetSystemStub);
}

VOID
RestoreResetSystem (
  VOID
  )
{
  if (mSavedResetSystem != NULL) {
    SetResetSystem (mSavedResetSystem);
    mSavedResetSystem = NULL;
  }
}

STATIC
VOID
DeleteUpdateFiles (
  IN CHAR16  *ImagePath,
  IN CHAR16  *FlagPath
  )
{
  EFI_STATUS  Status;

  Status = DeleteImageFromEsp (ImagePath);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Delete %s Fail! Status = %r\n", __func__, __LINE__, ImagePath, Status));
  }

  Status = DeleteImageFromEsp (FlagPath);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Delete %s Fail! Status = %r\n", __func__, __LINE__, FlagPath, Status));
  }
}

VOID
EspFwFlasherProgress (
  VOID
  )
{
  EFI_STATUS               Status;
  ZORV_SPI_FLASH_PROTOCOL  *ZorvSpiFlash;
  CHAR16                   ImagePath[ESP_FW_PATH_CHARS];
  CHAR16                   FlagPath[ESP_FW_PATH_CHARS];
  UINT64                   FileSize;
  UINT8                    *Image;
  UINT8                    *OldChip;
  FlashImageDescriptor     NewDescriptor;
  BOOLEAN                  RegionsKept;

  Image   = NULL;
  OldChip = NULL;

  DisablePowerInterrupt ();

  Status = gBS->LocateProtocol (&gZorvSpiFlashProtocolGuid, NULL, (VOID **)&ZorvSpiFlash);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Locate SpiFlashProtocol fail\n", __func__, __LINE__));
    RestorePowerInterrupt ();
    return;
  }

  DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Get BIOS Image\n", __func__, __LINE__));
  if (UnicodeSPrintS (ImagePath, ESP_FW_PATH_PRINT_SIZE, ESP_FW_IMAGE_PATH_FORMAT) == 0) {
    DEBUG ((DEBUG_ERROR, "[%a][%d]Unicode Print Fail.\n", __func__, __LINE__));
  }

  if (UnicodeSPrintS (FlagPath, ESP_FW_PATH_PRINT_SIZE, ESP_FW_FLAG_PATH_FORMAT) == 0) {
    DEBUG ((DEBUG_ERROR, "[%a][%d]Unicode Print Fail.\n", __func__, __LINE__));
  }

  ShowUpdateFwPicture ();

  //
  // Until the image is being read, a failure leaves both files for the
  // next boot and the power-interrupt line as it was.
  //
  Status = GetImageInfo (ImagePath, sizeof (ImagePath), &FileSize);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] GetImageInfo Fail! Status = %r\n", __func__, __LINE__, Status));
    RestorePowerInterrupt ();
    return;
  }

  if ((FileSize < FLASH_CHIP_SIZE) || (FileSize > MAX_UINTN)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Image size 0x%lx is below 16 MiB!\n", __func__, __LINE__, FileSize));
    RestorePowerInterrupt ();
    return;
  }

  DEBUG ((DEBUG_ERROR, "[%a]:[%dL] GetImageInfo, FlashFileSize=0x%lx\n", __func__, __LINE__, FileSize));

  Image = (UINT8 *)AllocatePool ((UINTN)FileSize);
  if (Image == NULL) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Locate memory for FlashFile Fail!\n", __func__, __LINE__));
    RestorePowerInterrupt ();
    return;
  }

  //
  // From here on no reset by anyone takes effect until ours.
  //
  ReplaceResetSystem ();

  Status = GetImageFromEsp (ImagePath, sizeof (ImagePath), Image, (UINTN)FileSize);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] GetImageFromEsp Fail! Status = %r\n", __func__, __LINE__, Status));
    goto FailureExit;
  }

  //
  // The descriptor read from here on is the one the new image came with:
  // keeping the old descriptor block (R13) must not change the records
  // still to be handled or the action after the write.
  //
  CopyMem (&NewDescriptor, Image + FLASH_IMAGE_DESCRIPTOR_OFFSET, sizeof (NewDescriptor));

  Status = CheckImageCrc (Image, &NewDescriptor);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Check BIOS CRC Fail Status = %r\n", __func__, __LINE__, Status));
    goto FailureExit;
  }

  OldChip = (UINT8 *)AllocatePool (FLASH_CHIP_SIZE);
  if (OldChip == NULL) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Locate memory for Current Firmware Fail!\n", __func__, __LINE__));
    goto FailureExit;
  }

  Status = ReadCurrentFirmware (ZorvSpiFlash, OldChip);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Can not get Current Firmware! Status = %r\n", __func__, __LINE__, Status));
    goto FailureExit;
  }

  if (CheckUpdateCapability (&NewDescriptor, OldChip, Image, &RegionsKept) != 0) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Bios Image is invalid!\n", __func__, __LINE__));
    goto FailureExit;
  }

  //
  // The check may have put the kept regions in already, to compare the
  // image as it will be written with the chip.
  //
  if (!RegionsKept) {
    DecompressImage (Image, &NewDescriptor, OldChip);
  }

  Status = SpiFlashCompareWrite (ZorvSpiFlash, 0, FLASH_CHIP_SIZE, Image, (UINT32)FileSize);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Flash Firmware Fail! Status = %r\n", __func__, __LINE__, Status));
    goto FailureExit;
  }

  DeleteUpdateFiles (ImagePath, FlagPath);
  RestoreResetSystem ();
  RestorePowerInterrupt ();
  FreePool (OldChip);
  FreePool (Image);
  OldChip = NULL;
  Image   = NULL;

  switch (NewDescriptor.PostUpdateAction) {
    case FLASH_POST_UPDATE_SHUTDOWN:
      gRT->ResetSystem (EfiResetShutdown, EFI_SUCCESS, 0, NULL);
      return;

    case FLASH_POST_UPDATE_COLD_RESET:
      gRT->ResetSystem (EfiResetCold, EFI_SUCCESS, 0, NULL);
      return;

    default:
      break;
  }

FailureExit:
  RestoreResetSystem ();
  RestorePowerInterrupt ();
  DeleteUpdateFiles (ImagePath, FlagPath);
  if (OldChip != NULL) {
    FreePool (OldChip);
  }

  if (Image != NULL) {
    FreePool (Image);
  }

  gRT->ResetSystem (EfiResetCold, EFI_SUCCESS, 0, NULL);
}

VOID
EFIAPI
EspFwFlasherReadyToBoot (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  if (!GetUpdateFlag ()) {
    return;
  }

  EspFwFlasherProgress ();

  // Reached only when the update returned before reading the image.
  gBS->CloseEvent (Event);
}

EFI_STATUS
EFIAPI
EspFwFlasherEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;

  Status = EfiCreateEventReadyToBootEx (TPL_CALLBACK, EspFwFlasherReadyToBoot, NULL, &mReadyToBootEvent);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] EfiCreateEventReadyToBootEx Fail!\n", __func__, __LINE__));
    return Status;
  }

  return EFI_SUCCESS;
}
