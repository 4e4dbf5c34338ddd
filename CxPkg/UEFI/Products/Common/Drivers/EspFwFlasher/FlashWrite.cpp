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

//
// OemConfig as the update reads it: the whole 1023-byte record, or an
// error when it cannot be read.
//
STATIC
EFI_STATUS
GetOemConfig (
  OUT OEM_CONFIG  *Config
  )
{
  UINTN  Size;

  ZeroMem (Config, sizeof (*Config));
  Size = sizeof (*Config);
  return gRT->GetVariable ((CHAR16 *)OEM_CONFIG_VARIABLE_NAME, &gOemConfigGuid, NULL, &Size, Config);
}

BOOLEAN
IsVersionCheckEnabled (
  VOID
  )
{
  OEM_CONFIG  Config;

  if (EFI_ERROR (GetOemConfig (&Config))) {
    return FALSE;
  }

  return (BOOLEAN)(Config.Bytes[OEM_CONFIG_VERSION_CHECK_ENABLE] == 1);
}

//
// The 64 KiB erase block that holds the descriptor block and the DMI
// region. A power loss between its erase and its write leaves it all 0xFF,
// the chip's descriptor and reserve records with it; a power loss while it
// is programmed leaves it the image's bytes up to some page and 0xFF after.
//
#define DESCRIPTOR_ERASE_BLOCK_OFFSET  FLASH_DESCRIPTOR_BLOCK_OFFSET
#define DESCRIPTOR_ERASE_BLOCK_END     (FLASH_DMI_REGION_OFFSET + FLASH_DMI_REGION_SIZE)

//
// The chip programs a block page by page, in ascending order; a program
// cut short leaves the page it was at partly programmed.
//
#define FLASH_PROGRAM_PAGE_SIZE  0x100u

static_assert (DESCRIPTOR_ERASE_BLOCK_OFFSET % FLASH_BLOCK_SIZE == 0, "the descriptor block starts an erase block");
static_assert (DESCRIPTOR_ERASE_BLOCK_END - DESCRIPTOR_ERASE_BLOCK_OFFSET == FLASH_BLOCK_SIZE,
  "the descriptor block and the DMI region fill one erase block");
static_assert (FLASH_FTW_SPARE_OFFSET + FLASH_FTW_SPARE_SIZE == DESCRIPTOR_ERASE_BLOCK_OFFSET,
  "the variable store and the fault-tolerant-write blocks lie right below the descriptor block");
static_assert (FLASH_BLOCK_SIZE % FLASH_PROGRAM_PAGE_SIZE == 0, "a block is whole program pages");

STATIC
BOOLEAN
IsErased (
  IN CONST UINT8  *Bytes,
  IN UINTN        Length
  )
{
  UINTN  Index;

  for (Index = 0; Index < Length; Index++) {
    if (Bytes[Index] != 0xFF) {
      return FALSE;
    }
  }

  return TRUE;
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
  TRUE when the update keeps record Index of NewDescriptor from the chip:
  its Flag asks for it, R5 to R15 only when OemConfig can be read, and its
  destination is a range of the chip (other records are skipped). Its
  destination is then *Start to *End.
**/
STATIC
BOOLEAN
IsKeptRecord (
  IN  CONST FlashImageDescriptor  *NewDescriptor,
  IN  UINTN                       Index,
  IN  BOOLEAN                     OemConfigReadable,
  OUT UINT32                      *Start,
  OUT UINT32                      *End
  )
{
  CONST ReserveRegionRecord  *Record;

  Record = &NewDescriptor->ReserveRegion[Index];
  if ((Record->Flag != FLASH_RESERVE_REGION_KEEP) || ((Index > 4) && !OemConfigReadable) ||
      (Record->Size == 0) || !IsInsideChip (Record->Offset, Record->Size))
  {
    return FALSE;
  }

  *Start = Record->Offset;
  *End   = Record->Offset + Record->Size;
  return TRUE;
}

/**
  The first byte of the descriptor erase block that the image as written
  takes from the chip: the lowest destination inside the block of a record
  the update keeps, or the block's end when it keeps nothing there.
**/
STATIC
UINT32
FirstKeptByteOfDescriptorBlock (
  IN CONST FlashImageDescriptor  *NewDescriptor,
  IN BOOLEAN                     OemConfigReadable
  )
{
  UINT32  First;
  UINT32  Start;
  UINT32  End;
  UINTN   Index;

  First = DESCRIPTOR_ERASE_BLOCK_END;
  for (Index = 0; Index < FLASH_RESERVE_REGION_COUNT; Index++) {
    if (IsKeptRecord (NewDescriptor, Index, OemConfigReadable, &Start, &End) &&
        (End > DESCRIPTOR_ERASE_BLOCK_OFFSET) && (Start < First))
    {
      First = MAX (Start, DESCRIPTOR_ERASE_BLOCK_OFFSET);
    }
  }

  return First;
}

/**
  TRUE when the chip below the variable store equals the image outside the
  destinations of the records the update keeps: all an update of this image
  had written before it reached the descriptor erase block. Another image on
  the chip differs there.
**/
STATIC
BOOLEAN
IsImageOutsideKeptRegions (
  IN CONST UINT8                 *OldChip,
  IN CONST UINT8                 *NewImage,
  IN CONST FlashImageDescriptor  *NewDescriptor,
  IN BOOLEAN                     OemConfigReadable
  )
{
  UINT32  Offset;
  UINT32  Skip;
  UINT32  Next;
  UINT32  Start;
  UINT32  End;
  UINTN   Index;

  Offset = 0;
  while (Offset < FLASH_VARIABLE_STORE_OFFSET) {
    Skip = Offset;
    Next = FLASH_VARIABLE_STORE_OFFSET;
    for (Index = 0; Index < FLASH_RESERVE_REGION_COUNT; Index++) {
      if (!IsKeptRecord (NewDescriptor, Index, OemConfigReadable, &Start, &End)) {
        continue;
      }

      if ((Start <= Offset) && (End > Skip)) {
        Skip = End;
      } else if ((Start > Offset) && (Start < Next)) {
        Next = Start;
      }
    }

    if (Skip > Offset) {
      Offset = Skip;
      continue;
    }

    if (CompareMem (OldChip + Offset, NewImage + Offset, Next - Offset) != 0) {
      return FALSE;
    }

    Offset = Next;
  }

  return TRUE;
}

BOOLEAN
IsDescriptorBlockLost (
  IN CONST UINT8                 *OldChip,
  IN CONST UINT8                 *NewImage,
  IN CONST FlashImageDescriptor  *NewDescriptor
  )
{
  OEM_CONFIG   Config;
  BOOLEAN      OemConfigReadable;
  CONST UINT8  *Chip;
  CONST UINT8  *Image;
  UINTN        Kept;
  UINTN        Page;
  UINTN        PageEnd;
  UINTN        Index;

  Chip  = OldChip + DESCRIPTOR_ERASE_BLOCK_OFFSET;
  Image = NewImage + DESCRIPTOR_ERASE_BLOCK_OFFSET;
  if (IsErased (Chip, FLASH_BLOCK_SIZE)) {
    return TRUE;
  }

  //
  // From the first kept byte on, the image as written holds the chip's own
  // bytes, so a chip that differs from the image there may be whole: only
  // a difference before it tells of a cut. The pages the program finished
  // hold the image's bytes...
  //
  OemConfigReadable = (BOOLEAN)!EFI_ERROR (GetOemConfig (&Config));
  Kept              = FirstKeptByteOfDescriptorBlock (NewDescriptor, OemConfigReadable) - DESCRIPTOR_ERASE_BLOCK_OFFSET;
  for (Index = 0; (Index < Kept) && (Chip[Index] == Image[Index]); Index++) {
  }

  if (Index == Kept) {
    return FALSE;
  }

  //
  // ... the page it was at holds part of its program, which only clears
  // bits: where the image has a 1, so has the chip (the kept bytes in that
  // page were the chip's own, unknown now)...
  //
  Page    = Index - Index % FLASH_PROGRAM_PAGE_SIZE;
  PageEnd = Page + FLASH_PROGRAM_PAGE_SIZE;
  for (Index = Page; Index < MIN (PageEnd, Kept); Index++) {
    if ((Chip[Index] & Image[Index]) != Image[Index]) {
      return FALSE;
    }
  }

  //
  // ... nothing after it was programmed, and the blocks below it are this
  // image's.
  //
  return (BOOLEAN)(IsErased (Chip + PageEnd, FLASH_BLOCK_SIZE - PageEnd) &&
                   IsImageOutsideKeptRegions (OldChip, NewImage, NewDescriptor, OemConfigReadable));
}

/**
  TRUE when the chip holds this very image as an update of it left it when
  the power was lost, so that the update goes on although the checks refuse
  it. The update writes the blocks in ascending order, so below the cut the
  chip equals the image as written: the image with the kept regions taken
  from the chip. NewImage becomes that image here (the kept regions are in
  it from now on, whatever the answer).

  Compared are the bytes below the variable store and, with the chip's
  descriptor the image's own, the descriptor block; the store and the
  fault-tolerant-write blocks are left out, since the boots after the cut
  rewrite them. With the descriptor intact, the chip must also still differ
  from the image somewhere from 0xC00000 on: else there is nothing of this
  update left to write. With the descriptor's erase block lost (the cut
  fell between its erase and its write, or while it was programmed) the
  bytes below the store are all the evidence there is.
**/
STATIC
BOOLEAN
IsSameUpdateResumed (
  IN OUT UINT8                       *NewImage,
  IN     CONST FlashImageDescriptor  *NewDescriptor,
  IN     CONST UINT8                 *OldChip,
  IN     BOOLEAN                     DescriptorBlockLost,
  OUT    BOOLEAN                     *RegionsKept
  )
{
  if (!DescriptorBlockLost &&
      (CompareMem (OldChip + FLASH_IMAGE_DESCRIPTOR_OFFSET, NewDescriptor, sizeof (*NewDescriptor)) != 0))
  {
    return FALSE;
  }

  DecompressImage (NewImage, NewDescriptor, OldChip);
  *RegionsKept = TRUE;

  if (CompareMem (OldChip, NewImage, FLASH_VARIABLE_STORE_OFFSET) != 0) {
    return FALSE;
  }

  if (DescriptorBlockLost) {
    return TRUE;
  }

  if (CompareMem (
        OldChip + FLASH_DESCRIPTOR_BLOCK_OFFSET,
        NewImage + FLASH_DESCRIPTOR_BLOCK_OFFSET,
        FLASH_DESCRIPTOR_BLOCK_SIZE
        ) != 0)
  {
    return FALSE;
  }

  return (BOOLEAN)(CompareMem (
                     OldChip + DESCRIPTOR_ERASE_BLOCK_END,
                     NewImage + DESCRIPTOR_ERASE_BLOCK_END,
                     FLASH_CHIP_SIZE - DESCRIPTOR_ERASE_BLOCK_END
                     ) != 0);
}

STATIC
BOOLEAN
IsKnownVersionCheckMode (
  IN UINT8  Mode
  )
{
  return (BOOLEAN)((Mode == FLASH_VERSION_CHECK_NONE) || (Mode == FLASH_VERSION_CHECK_GREATER) ||
                   (Mode == FLASH_VERSION_CHECK_BY_SETUP));
}

UINTN
CheckUpdateCapability (
  IN     CONST FlashImageDescriptor  *NewDescriptor,
  IN     CONST UINT8                 *OldChip,
  IN OUT UINT8                       *NewImage,
  OUT    BOOLEAN                     *RegionsKept
  )
{
  CONST FlashImageDescriptor  *OldDescriptor;
  BOOLEAN                     DescriptorBlockLost;
  BOOLEAN                     VersionPasses;
  INTN                        Order;

  *RegionsKept        = FALSE;
  OldDescriptor       = (CONST FlashImageDescriptor *)(OldChip + FLASH_IMAGE_DESCRIPTOR_OFFSET);
  DescriptorBlockLost = IsDescriptorBlockLost (OldChip, NewImage, NewDescriptor);

  if (NewDescriptor->SkipPlatformCheck != FLASH_SKIP_PLATFORM_CHECK) {
    if ((AsciiStrnCmp (OldDescriptor->PlatformId1, NewDescriptor->PlatformId1, FLASH_PLATFORM_ID_LENGTH) != 0) ||
        (AsciiStrnCmp (OldDescriptor->PlatformId2, NewDescriptor->PlatformId2, FLASH_PLATFORM_ID_LENGTH) != 0))
    {
      //
      // A descriptor lost with its erase block names no platform and no
      // version, or only part of the image's. It passes both checks only
      // as this same update taken up again.
      //
      if (DescriptorBlockLost && IsKnownVersionCheckMode (NewDescriptor->VersionCheckMode) &&
          IsSameUpdateResumed (NewImage, NewDescriptor, OldChip, TRUE, RegionsKept))
      {
        DEBUG ((DEBUG_ERROR, "EspFwFlasher: the chip holds part of this image, the update goes on\n"));
        return 0;
      }

      DEBUG ((DEBUG_ERROR, "EspFwFlasher: PlatformCheck Fail!\n"));
      return 1;
    }
  }

  Order = 0;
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
      Order         = AsciiStrnCmp (OldDescriptor->ImageVersion, NewDescriptor->ImageVersion, FLASH_IMAGE_VERSION_LENGTH);
      VersionPasses = (BOOLEAN)(Order < 0);
      break;

    default:
      VersionPasses = FALSE;
      break;
  }

  if (!VersionPasses) {
    //
    // A version refused passes only as this same update taken up again:
    // once a cut update wrote the descriptor block, the chip names the
    // image's own version; a cut between that block's erase and the end of
    // its program leaves no version, or part of the image's.
    //
    if (IsKnownVersionCheckMode (NewDescriptor->VersionCheckMode) && (DescriptorBlockLost || (Order == 0)) &&
        IsSameUpdateResumed (NewImage, NewDescriptor, OldChip, DescriptorBlockLost, RegionsKept))
    {
      DEBUG ((DEBUG_ERROR, "EspFwFlasher: the chip holds part of this image, the update goes on\n"));
      return 0;
    }

    DEBUG ((DEBUG_ERROR, "EspFwFlasher: VersionCheck Fail!\n"));
    return 2;
  }

  return 0;
}

/**
  Copies Count bytes of the chip from SourceOffset to Destination. When the
  chip's descriptor erase block is lost, the chip's bytes in it are gone:
  the part of the copy whose source lies there keeps the image's own bytes,
  and only the pieces before and after the block are copied.
**/
STATIC
EFI_STATUS
CopyFromChip (
  OUT UINT8        *Destination,
  IN  UINTN        DestinationSize,
  IN  CONST UINT8  *OldChip,
  IN  UINT32       SourceOffset,
  IN  UINT32       Count,
  IN  BOOLEAN      DescriptorBlockLost
  )
{
  EFI_STATUS  Status;
  UINT32      SourceEnd;
  UINT32      Head;
  UINT32      TailStart;

  SourceEnd = SourceOffset + Count;
  if (!DescriptorBlockLost || (SourceEnd <= DESCRIPTOR_ERASE_BLOCK_OFFSET) ||
      (SourceOffset >= DESCRIPTOR_ERASE_BLOCK_END))
  {
    return MemCpyS (Destination, DestinationSize, OldChip + SourceOffset, Count);
  }

  Head   = (SourceOffset < DESCRIPTOR_ERASE_BLOCK_OFFSET) ? DESCRIPTOR_ERASE_BLOCK_OFFSET - SourceOffset : 0;
  Status = MemCpyS (Destination, DestinationSize, OldChip + SourceOffset, Head);
  if (EFI_ERROR (Status) || (SourceEnd <= DESCRIPTOR_ERASE_BLOCK_END)) {
    return Status;
  }

  TailStart = MAX (SourceOffset, DESCRIPTOR_ERASE_BLOCK_END);
  return MemCpyS (
           Destination + (TailStart - SourceOffset),
           DestinationSize - (TailStart - SourceOffset),
           OldChip + TailStart,
           SourceEnd - TailStart
           );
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
  IN     UINT32                     SourceSize,
  IN     BOOLEAN                    DescriptorBlockLost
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

  Status = CopyFromChip (NewImage + Offset, Size, OldChip, SourceOffset, MIN (Size, SourceSize), DescriptorBlockLost);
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

/**
  The source of a record that is kept from "the old chip's own record":
  that record, or, when the chip's descriptor block is lost, the new image's
  record of the same number. The update that was cut then had already put
  the kept bytes there.
**/
STATIC
CONST ReserveRegionRecord *
OwnRecordSource (
  IN CONST FlashImageDescriptor  *NewDescriptor,
  IN CONST UINT8                 *OldChip,
  IN BOOLEAN                     DescriptorBlockLost,
  IN UINTN                       Record
  )
{
  CONST FlashImageDescriptor  *OldDescriptor;

  if (DescriptorBlockLost) {
    return &NewDescriptor->ReserveRegion[Record];
  }

  OldDescriptor = (CONST FlashImageDescriptor *)(OldChip + FLASH_IMAGE_DESCRIPTOR_OFFSET);
  return &OldDescriptor->ReserveRegion[Record];
}

VOID
DecompressImageOutOfBios (
  IN OUT UINT8                       *NewImage,
  IN     CONST FlashImageDescriptor  *NewDescriptor,
  IN     CONST UINT8                 *OldChip,
  IN     BOOLEAN                     DescriptorBlockLost
  )
{
  CONST ReserveRegionRecord  *Source;
  UINTN                      Index;

  for (Index = 0; Index <= 4; Index++) {
    Source = OwnRecordSource (NewDescriptor, OldChip, DescriptorBlockLost, Index);
    KeepReserveRegion (
      NewImage,
      &NewDescriptor->ReserveRegion[Index],
      OldChip,
      Source->Offset,
      Source->Size,
      DescriptorBlockLost
      );
  }
}

VOID
DecompressBIOS (
  IN OUT UINT8                       *NewImage,
  IN     CONST FlashImageDescriptor  *NewDescriptor,
  IN     CONST UINT8                 *OldChip,
  IN     BOOLEAN                     DescriptorBlockLost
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

  OEM_CONFIG                 Config;
  CONST ReserveRegionRecord  *Source;
  UINTN                      Index;
  UINTN                      Record;

  if (EFI_ERROR (GetOemConfig (&Config))) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Get OEM_CONFIG Fail\n", __func__, __LINE__));
    return;
  }

  for (Index = 0; Index < ARRAY_SIZE (Sources); Index++) {
    Record = Index + 5;
    if (Sources[Index].Size == 0) {
      Source = OwnRecordSource (NewDescriptor, OldChip, DescriptorBlockLost, Record);
      KeepReserveRegion (
        NewImage,
        &NewDescriptor->ReserveRegion[Record],
        OldChip,
        Source->Offset,
        Source->Size,
        DescriptorBlockLost
        );
    } else {
      KeepReserveRegion (
        NewImage,
        &NewDescriptor->ReserveRegion[Record],
        OldChip,
        Sources[Index].Offset,
        Sources[Index].Size,
        DescriptorBlockLost
        );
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
  BOOLEAN  DescriptorBlockLost;

  //
  // Told from the image's own bytes, before any region is kept in it.
  //
  DescriptorBlockLost = IsDescriptorBlockLost (OldChip, NewImage, NewDescriptor);
  DecompressImageOutOfBios (NewImage, NewDescriptor, OldChip, DescriptorBlockLost);
  DecompressBIOS (NewImage, NewDescriptor, OldChip, DescriptorBlockLost);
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
