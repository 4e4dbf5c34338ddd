/** @file
  The new image against the chip: CRC of the firmware range, platform and
  version checks, the regions kept from the chip, and the block writer
  that erases and programs only the 64 KiB blocks that differ.
**/
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/SafeMemLib.h>
#include <Library/TimerLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <OemConfig.h>
#include "EspFwFlasher.h"
#include "UpdateScreen.h"

#define CRC32_REFLECTED_POLYNOMIAL  0xEDB88320u

UINT32
CalculateImageCrc32 (
  IN CONST UINT8  *Data,
  IN UINTN        Length
  )
{
  UINT32  Table[256];
  UINT32  Value;
  UINT32  Crc;
  UINTN   Index;
  UINTN   Bit;

  for (Index = 0; Index < ARRAY_SIZE (Table); Index++) {
    Value = (UINT32)Index;
    for (Bit = 0; Bit < 8; Bit++) {
      Value = ((Value & 1) != 0) ? (CRC32_REFLECTED_POLYNOMIAL ^ (Value >> 1)) : (Value >> 1);
    }

    Table[Index] = Value;
  }

  Crc = 0xFFFFFFFFu;
  for (Index = 0; Index < Length; Index++) {
    Crc = Table[(Crc ^ Data[Index]) & 0xFF] ^ (Crc >> 8);
  }

  return ~Crc;
}

EFI_STATUS
CheckImageCrc (
  IN CONST UINT8                 *Image,
  IN CONST FlashImageDescriptor  *NewDescriptor
  )
{
  UINT32  Crc;

  Crc = CalculateImageCrc32 (Image + FLASH_FIRMWARE_RANGE_OFFSET, FLASH_FIRMWARE_RANGE_SIZE);
  return (Crc == NewDescriptor->ImageCrc32) ? EFI_SUCCESS : EFI_CRC_ERROR;
}

EFI_STATUS
ReadCurrentFirmware (
  IN  ZORV_SPI_FLASH_PROTOCOL  *ZorvSpiFlash,
  OUT UINT8                    *Buffer
  )
{
  EFI_STATUS  Status;
  UINTN       Try;

  Status = EFI_DEVICE_ERROR;
  for (Try = 0; Try < SPI_FLASH_READ_TRIES; Try++) {
    Status = ZorvSpiFlash->Read (ZorvSpiFlash, 0, Buffer, FLASH_CHIP_SIZE);
    if (Status == EFI_SUCCESS) {
      return EFI_SUCCESS;
    }
  }

  DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Can not get Current Firmware!\n", __func__, __LINE__));
  // A warning is no good read either.
  return EFI_ERROR (Status) ? Status : EFI_DEVICE_ERROR;
}

BOOLEAN
IsVersionCheckEnabled (
  VOID
  )
{
  EFI_STATUS  Status;
  OEM_CONFIG  Config;
  UINTN       Size;

  ZeroMem (&Config, sizeof (Config));
  Size   = sizeof (Config);
  Status = gRT->GetVariable ((CHAR16 *)OEM_CONFIG_VARIABLE_NAME, &gOemConfigGuid, NULL, &Size, &Config);
  if (EFI_ERROR (Status)) {
    return FALSE;
  }

  return (BOOLEAN)(Config.Bytes[OEM_CONFIG_VERSION_CHECK_ENABLE] == 1);
}

/**
  TRUE when the chip holds part of an update to this very image, cut short
  (by a power loss): the chip's descriptor and its CRC-checked firmware
  range are the image's already, while the chip, once the regions the image
  keeps are taken from it, still differs from the image elsewhere. Blocks
  are written in ascending order, so once an update has passed the
  descriptor block the chip names the image's own version.
**/
STATIC
BOOLEAN
IsSameUpdateResumed (
  IN CONST UINT8                 *NewImage,
  IN CONST FlashImageDescriptor  *NewDescriptor,
  IN CONST UINT8                 *OldChip
  )
{
  UINT8    *Kept;
  BOOLEAN  Differs;

  if ((CompareMem (OldChip + FLASH_IMAGE_DESCRIPTOR_OFFSET, NewDescriptor, sizeof (*NewDescriptor)) != 0) ||
      (CompareMem (OldChip + FLASH_FIRMWARE_RANGE_OFFSET, NewImage + FLASH_FIRMWARE_RANGE_OFFSET, FLASH_FIRMWARE_RANGE_SIZE) != 0))
  {
    return FALSE;
  }

  //
  // The image as it will be written: a copy with the kept regions in.
  //
  Kept = (UINT8 *)AllocatePool (FLASH_CHIP_SIZE);
  if (Kept == NULL) {
    return FALSE;
  }

  CopyMem (Kept, NewImage, FLASH_CHIP_SIZE);
  DecompressImage (Kept, NewDescriptor, OldChip);
  Differs = (BOOLEAN)(CompareMem (Kept, OldChip, FLASH_CHIP_SIZE) != 0);
  FreePool (Kept);
  return Differs;
}

UINTN
CheckUpdateCapability (
  IN CONST FlashImageDescriptor  *NewDescriptor,
  IN CONST UINT8                 *OldChip,
  IN CONST UINT8                 *NewImage
  )
{
  CONST FlashImageDescriptor  *OldDescriptor;
  BOOLEAN                     VersionPasses;
  INTN                        Order;

  OldDescriptor = (CONST FlashImageDescriptor *)(OldChip + FLASH_IMAGE_DESCRIPTOR_OFFSET);

  if (NewDescriptor->SkipPlatformCheck != FLASH_SKIP_PLATFORM_CHECK) {
    if ((AsciiStrnCmp (OldDescriptor->PlatformId1, NewDescriptor->PlatformId1, FLASH_PLATFORM_ID_LENGTH) != 0) ||
        (AsciiStrnCmp (OldDescriptor->PlatformId2, NewDescriptor->PlatformId2, FLASH_PLATFORM_ID_LENGTH) != 0))
    {
      DEBUG ((DEBUG_ERROR, "EspFwFlasher: PlatformCheck Fail!\n"));
      return 1;
    }
  }

  switch (NewDescriptor->VersionCheckMode) {
    case FLASH_VERSION_CHECK_NONE:
      VersionPasses = TRUE;
      break;

    case FLASH_VERSION_CHECK_BY_SETUP:
      if (!IsVersionCheckEnabled ()) {
        VersionPasses = TRUE;
        break;
      }

      [[fallthrough]];

    case FLASH_VERSION_CHECK_GREATER:
      //
      // An equal version passes only as the same update taken up again
      // after it was cut short; else the chip would stay half written.
      //
      Order         = AsciiStrnCmp (OldDescriptor->ImageVersion, NewDescriptor->ImageVersion, FLASH_IMAGE_VERSION_LENGTH);
      VersionPasses = (BOOLEAN)((Order < 0) || ((Order == 0) && IsSameUpdateResumed (NewImage, NewDescriptor, OldChip)));
      if ((Order == 0) && VersionPasses) {
        DEBUG ((DEBUG_ERROR, "EspFwFlasher: the chip holds part of this image, the update goes on\n"));
      }

      break;

    default:
      VersionPasses = FALSE;
      break;
  }

  if (!VersionPasses) {
    DEBUG ((DEBUG_ERROR, "EspFwFlasher: VersionCheck Fail!\n"));
    return 2;
  }

  return 0;
}

STATIC
BOOLEAN
IsInsideChip (
  IN UINT32  Offset,
  IN UINT32  Size
  )
{
  return (BOOLEAN)((UINT64)Offset + Size <= FLASH_CHIP_SIZE);
}

/**
  Copies the old contents of one region into the new image when the new
  image's record asks to keep it. The destination is the new record's
  range; SourceOffset and SourceSize give the old contents in the chip.
**/
STATIC
VOID
KeepReserveRegion (
  IN OUT UINT8                      *NewImage,
  IN     CONST ReserveRegionRecord  *NewRecord,
  IN     CONST UINT8                *OldChip,
  IN     UINT32                     SourceOffset,
  IN     UINT32                     SourceSize
  )
{
  EFI_STATUS  Status;
  UINT32      Offset;
  UINT32      Size;

  if (NewRecord->Flag != FLASH_RESERVE_REGION_KEEP) {
    return;
  }

  Offset = NewRecord->Offset;
  Size   = NewRecord->Size;

  if (!IsInsideChip (Offset, Size) || !IsInsideChip (SourceOffset, SourceSize)) {
    DEBUG ((
      DEBUG_ERROR,
      "Reserved 0x%x - 0x%x  to  0x%x - 0x%x lies outside the flash, skipped!\n",
      SourceOffset,
      SourceOffset + SourceSize,
      Offset,
      Offset + Size
      ));
    return;
  }

  Status = MemCpyS (NewImage + Offset, Size, OldChip + SourceOffset, MIN (Size, SourceSize));
  if (EFI_ERROR (Status)) {
    DEBUG ((
      DEBUG_ERROR,
      "Reserved 0x%x - 0x%x  to  0x%x - 0x%x Fail!  %r\n",
      SourceOffset,
      SourceOffset + SourceSize,
      Offset,
      Offset + Size,
      Status
      ));
    return;
  }

  DEBUG ((
    DEBUG_ERROR,
    "Reserved 0x%x - 0x%x  to  0x%x - 0x%x success!\n",
    SourceOffset,
    SourceOffset + SourceSize,
    Offset,
    Offset + Size
    ));
}

VOID
DecompressImageOutOfBios (
  IN OUT UINT8                       *NewImage,
  IN     CONST FlashImageDescriptor  *NewDescriptor,
  IN     CONST UINT8                 *OldChip
  )
{
  CONST FlashImageDescriptor  *OldDescriptor;
  UINTN                       Index;

  OldDescriptor = (CONST FlashImageDescriptor *)(OldChip + FLASH_IMAGE_DESCRIPTOR_OFFSET);
  for (Index = 0; Index <= 4; Index++) {
    KeepReserveRegion (
      NewImage,
      &NewDescriptor->ReserveRegion[Index],
      OldChip,
      OldDescriptor->ReserveRegion[Index].Offset,
      OldDescriptor->ReserveRegion[Index].Size
      );
  }
}

VOID
DecompressBIOS (
  IN OUT UINT8                       *NewImage,
  IN     CONST FlashImageDescriptor  *NewDescriptor,
  IN     CONST UINT8                 *OldChip
  )
{
  //
  // Sources of R5 to R15 in the old chip: a fixed range, or (Size 0 here)
  // the old chip's own record of the same number.
  //
  STATIC CONST struct {
    UINT32  Offset;
    UINT32  Size;
  } Sources[] = {
    { FLASH_R5_SOURCE_OFFSET,        FLASH_R5_SOURCE_SIZE        },  // R5
    { FLASH_R6_SOURCE_OFFSET,        FLASH_R6_SOURCE_SIZE        },  // R6
    { FLASH_R7_SOURCE_OFFSET,        FLASH_R7_SOURCE_SIZE        },  // R7
    { 0,                             0                           },  // R8: own record
    { 0,                             0                           },  // R9: own record
    { FLASH_VARIABLE_STORE_OFFSET,   FLASH_VARIABLE_STORE_SIZE   },  // R10
    { FLASH_FTW_WORKING_OFFSET,      FLASH_FTW_WORKING_SIZE      },  // R11
    { FLASH_FTW_SPARE_OFFSET,        FLASH_FTW_SPARE_SIZE        },  // R12
    { FLASH_DESCRIPTOR_BLOCK_OFFSET, FLASH_DESCRIPTOR_BLOCK_SIZE },  // R13
    { FLASH_DMI_REGION_OFFSET,       FLASH_DMI_REGION_SIZE       },  // R14
    { 0,                             0                           },  // R15: own record
  };
  static_assert (ARRAY_SIZE (Sources) == FLASH_RESERVE_REGION_COUNT - 5, "one source per record R5 to R15");

  EFI_STATUS                  Status;
  OEM_CONFIG                  Config;
  UINTN                       ConfigSize;
  CONST FlashImageDescriptor  *OldDescriptor;
  UINTN                       Index;
  UINTN                       Record;

  ConfigSize = sizeof (Config);
  Status     = gRT->GetVariable ((CHAR16 *)OEM_CONFIG_VARIABLE_NAME, &gOemConfigGuid, NULL, &ConfigSize, &Config);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Get OEM_CONFIG Fail\n", __func__, __LINE__));
    return;
  }

  OldDescriptor = (CONST FlashImageDescriptor *)(OldChip + FLASH_IMAGE_DESCRIPTOR_OFFSET);
  for (Index = 0; Index < ARRAY_SIZE (Sources); Index++) {
    Record = Index + 5;
    if (Sources[Index].Size == 0) {
      KeepReserveRegion (
        NewImage,
        &NewDescriptor->ReserveRegion[Record],
        OldChip,
        OldDescriptor->ReserveRegion[Record].Offset,
        OldDescriptor->ReserveRegion[Record].Size
        );
    } else {
      KeepReserveRegion (NewImage, &NewDescriptor->ReserveRegion[Record], OldChip, Sources[Index].Offset, Sources[Index].Size);
    }
  }
}

EFI_STATUS
DecompressImage (
  IN OUT UINT8                       *NewImage,
  IN     CONST FlashImageDescriptor  *NewDescriptor,
  IN     CONST UINT8                 *OldChip
  )
{
  DecompressImageOutOfBios (NewImage, NewDescriptor, OldChip);
  DecompressBIOS (NewImage, NewDescriptor, OldChip);
  return EFI_SUCCESS;
}

EFI_STATUS
SpiFlashWriteBlock (
  IN  ZORV_SPI_FLASH_PROTOCOL  *ZorvSpiFlash,
  IN  UINT32                   Offset,
  IN  UINT8                    *Data,
  OUT UINT8                    *Scratch
  )
{
  EFI_STATUS  Status;
  UINTN       Try;
  UINTN       Round;

  Status = EFI_DEVICE_ERROR;
  for (Try = 0; Try < SPI_FLASH_READ_TRIES; Try++) {
    Status = ZorvSpiFlash->Read (ZorvSpiFlash, Offset, Scratch, FLASH_BLOCK_SIZE);
    if (Status == EFI_SUCCESS) {
      break;
    }
  }

  if (Status != EFI_SUCCESS) {
    DEBUG ((DEBUG_ERROR, "%a: SpiFlash Read 0x%x Error, Status=%r\n", __func__, Offset, Status));
    return EFI_LOAD_ERROR;
  }

  if (CompareMem (Data, Scratch, FLASH_BLOCK_SIZE) == 0) {
    return EFI_SUCCESS;
  }

  for (Round = 0; Round < SPI_FLASH_WRITE_ROUNDS; Round++) {
    Status = ZorvSpiFlash->Erase (ZorvSpiFlash, Offset, FLASH_BLOCK_SIZE);
    if (EFI_ERROR (Status)) {
      DEBUG ((DEBUG_ERROR, "%a - SpiFlash Erase 0x%x Error, Status=%r\n", __func__, Offset, Status));
      continue;
    }

    MicroSecondDelay (SPI_FLASH_STEP_DELAY_US);
    Status = ZorvSpiFlash->Write (ZorvSpiFlash, Offset, Data, FLASH_BLOCK_SIZE);
    if (EFI_ERROR (Status)) {
      DEBUG ((DEBUG_ERROR, "%a - SpiFlash Write 0x%x Error, Status=%r\n", __func__, Offset, Status));
      continue;
    }

    MicroSecondDelay (SPI_FLASH_STEP_DELAY_US);
    //
    // As every read of the chip here, the read-back counts only when it
    // reports plain success: a warning is no good read.
    //
    Status = ZorvSpiFlash->Read (ZorvSpiFlash, Offset, Scratch, FLASH_BLOCK_SIZE);
    if ((Status == EFI_SUCCESS) && (CompareMem (Data, Scratch, FLASH_BLOCK_SIZE) == 0)) {
      return EFI_SUCCESS;
    }
  }

  return EFI_LOAD_ERROR;
}

EFI_STATUS
SpiFlashCompareWrite (
  IN ZORV_SPI_FLASH_PROTOCOL  *ZorvSpiFlash,
  IN UINT32                   Offset,
  IN UINT32                   Length,
  IN UINT8                    *Buffer,
  IN UINT32                   AvailableSize
  )
{
  EFI_STATUS  Status;
  UINT8       *Scratch;
  UINT32      Blocks;
  UINT32      Index;

  if ((Buffer == NULL) || (AvailableSize < Length) ||
      ((Offset % FLASH_BLOCK_SIZE) != 0) || ((Length % FLASH_BLOCK_SIZE) != 0))
  {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Status=EFI_INVALID_PARAMETER\n", __func__, __LINE__));
    return EFI_INVALID_PARAMETER;
  }

  Scratch = (UINT8 *)AllocateZeroPool (FLASH_BLOCK_SIZE);
  if (Scratch == NULL) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Locate memory Fail!\n", __func__, __LINE__));
    return EFI_LOAD_ERROR;
  }

  Status = EFI_SUCCESS;
  Blocks = Length / FLASH_BLOCK_SIZE;
  for (Index = 0; Index < Blocks; Index++) {
    UpdateProgressBar (Index * 100 / Blocks);
    Status = SpiFlashWriteBlock (ZorvSpiFlash, Offset + Index * FLASH_BLOCK_SIZE, Buffer + (UINTN)Index * FLASH_BLOCK_SIZE, Scratch);
    if (EFI_ERROR (Status)) {
      DEBUG ((DEBUG_ERROR, "[%a]: SpiFlash write Fail, Offset 0x%lx\n", __func__, (UINT64)Offset + (UINT64)Index * FLASH_BLOCK_SIZE));
      break;
    }
  }

  FreePool (Scratch);
  return Status;
}
