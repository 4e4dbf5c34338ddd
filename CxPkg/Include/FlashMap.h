/** @file
  Map of the 16 MiB firmware SPI flash and the image descriptor that every
  image carries in its descriptor block.

  An image file holds the same layout as the chip from its byte 0, so every
  offset here is both a chip offset and an offset into an image file.
**/
#ifndef FLASH_MAP_H_
#define FLASH_MAP_H_

#include <Uefi.h>

#define FLASH_CHIP_SIZE      0x1000000u   // 16 MiB
#define FLASH_BLOCK_SIZE     0x10000u     // erase and write unit, 64 KiB
#define FLASH_BLOCK_COUNT    (FLASH_CHIP_SIZE / FLASH_BLOCK_SIZE)

//
// Regions (chip offset, size).
//
#define FLASH_FIRMWARE_RANGE_OFFSET   0x800000u   // covered by ImageCrc32
#define FLASH_FIRMWARE_RANGE_SIZE     0x3A0000u
#define FLASH_VARIABLE_STORE_OFFSET   0xBD0000u
#define FLASH_VARIABLE_STORE_SIZE     0xE000u
#define FLASH_FTW_WORKING_OFFSET      0xBDE000u
#define FLASH_FTW_WORKING_SIZE        0x2000u
#define FLASH_FTW_SPARE_OFFSET        0xBE0000u
#define FLASH_FTW_SPARE_SIZE          0x10000u
#define FLASH_DESCRIPTOR_BLOCK_OFFSET 0xBF0000u
#define FLASH_DESCRIPTOR_BLOCK_SIZE   0xF000u
#define FLASH_DMI_REGION_OFFSET       0xBFF000u
#define FLASH_DMI_REGION_SIZE         0x1000u

// Fixed sources of reserve records R5 to R7 inside the firmware range.
#define FLASH_R5_SOURCE_OFFSET  0x800000u
#define FLASH_R5_SOURCE_SIZE    0xA0000u
#define FLASH_R6_SOURCE_OFFSET  0x8A0000u
#define FLASH_R6_SOURCE_SIZE    0x2E0000u
#define FLASH_R7_SOURCE_OFFSET  0xB80000u
#define FLASH_R7_SOURCE_SIZE    0x10000u

#define FLASH_IMAGE_DESCRIPTOR_OFFSET  0xBF0058u

//
// Image descriptor. Little-endian, no padding; bytes between the named
// fields are not read by this firmware.
//
#define FLASH_RESERVE_REGION_COUNT  16
#define FLASH_RESERVE_REGION_KEEP   0xAA   // Flag: keep the old contents

#define FLASH_SKIP_PLATFORM_CHECK   0x55

#define FLASH_VERSION_CHECK_NONE         0
#define FLASH_VERSION_CHECK_GREATER      1
#define FLASH_VERSION_CHECK_BY_SETUP     2

#define FLASH_POST_UPDATE_COLD_RESET  0
#define FLASH_POST_UPDATE_SHUTDOWN    1

#define FLASH_IMAGE_VERSION_LENGTH  16
#define FLASH_PLATFORM_ID_LENGTH    16

#pragma pack(push, 1)

typedef struct {
  UINT32  Offset;   // chip offset
  UINT32  Size;     // bytes
  UINT8   Flag;     // FLASH_RESERVE_REGION_KEEP = keep the old contents
} ReserveRegionRecord;

typedef struct {
  CHAR8                ImageVersion[FLASH_IMAGE_VERSION_LENGTH];  // 0x00
  UINT8                Unused10[0x20];                            // 0x10
  CHAR8                PlatformId1[FLASH_PLATFORM_ID_LENGTH];     // 0x30
  UINT8                Unused40[0x10];                            // 0x40
  CHAR8                PlatformId2[FLASH_PLATFORM_ID_LENGTH];     // 0x50
  UINT8                Unused60[0x04];                            // 0x60
  UINT32               ImageCrc32;                                // 0x64
  UINT8                Unused68[0x05];                            // 0x68
  UINT8                SkipPlatformCheck;                         // 0x6D
  UINT8                VersionCheckMode;                          // 0x6E
  UINT8                Unused6F;                                  // 0x6F
  UINT8                PostUpdateAction;                          // 0x70
  UINT8                Unused71[0x02];                            // 0x71
  ReserveRegionRecord  ReserveRegion[FLASH_RESERVE_REGION_COUNT]; // 0x73
} FlashImageDescriptor;

#pragma pack(pop)

static_assert (sizeof (ReserveRegionRecord) == 9, "ReserveRegionRecord is 9 packed bytes");
static_assert (OFFSET_OF (ReserveRegionRecord, Size) == 4, "ReserveRegionRecord layout");
static_assert (OFFSET_OF (ReserveRegionRecord, Flag) == 8, "ReserveRegionRecord layout");

static_assert (OFFSET_OF (FlashImageDescriptor, ImageVersion) == 0x00, "FlashImageDescriptor layout");
static_assert (OFFSET_OF (FlashImageDescriptor, PlatformId1) == 0x30, "FlashImageDescriptor layout");
static_assert (OFFSET_OF (FlashImageDescriptor, PlatformId2) == 0x50, "FlashImageDescriptor layout");
static_assert (OFFSET_OF (FlashImageDescriptor, ImageCrc32) == 0x64, "FlashImageDescriptor layout");
static_assert (OFFSET_OF (FlashImageDescriptor, SkipPlatformCheck) == 0x6D, "FlashImageDescriptor layout");
static_assert (OFFSET_OF (FlashImageDescriptor, VersionCheckMode) == 0x6E, "FlashImageDescriptor layout");
static_assert (OFFSET_OF (FlashImageDescriptor, PostUpdateAction) == 0x70, "FlashImageDescriptor layout");
static_assert (OFFSET_OF (FlashImageDescriptor, ReserveRegion) == 0x73, "FlashImageDescriptor layout");
static_assert (OFFSET_OF (FlashImageDescriptor, ReserveRegion[15]) == 0x73 + 15 * 9, "FlashImageDescriptor layout");
static_assert (sizeof (FlashImageDescriptor) == 0x103, "FlashImageDescriptor ends at 0x103");
static_assert (FLASH_IMAGE_DESCRIPTOR_OFFSET + sizeof (FlashImageDescriptor) <= FLASH_DESCRIPTOR_BLOCK_OFFSET + FLASH_DESCRIPTOR_BLOCK_SIZE,
  "the descriptor lies inside the descriptor block");

#endif
