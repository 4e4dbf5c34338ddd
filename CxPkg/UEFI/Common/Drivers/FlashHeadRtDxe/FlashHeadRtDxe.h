/** @file
  The two headers the repair writes at the start of the flash's variable
  store: the firmware-volume header with its variable-store header (100
  bytes at 0xBD0000) and the fault-tolerant-write working-block header (32
  bytes at 0xBDE000). Little-endian, no padding.
**/
#ifndef FLASH_HEAD_RT_DXE_H_
#define FLASH_HEAD_RT_DXE_H_

#include <Uefi.h>
#include <FlashMap.h>
#include <Protocol/ZorvSpiFlash.h>

// {FFF12B8D-7696-4C8B-A985-2747075B4F50}
inline EFI_GUID gEfiSystemNvDataFvGuid = { 0xfff12b8d, 0x7696, 0x4c8b, { 0xa9, 0x85, 0x27, 0x47, 0x07, 0x5b, 0x4f, 0x50 } };
// {DDCF3616-3275-4164-98B6-FE85707FFE7D}
inline EFI_GUID gEfiVariableGuid = { 0xddcf3616, 0x3275, 0x4164, { 0x98, 0xb6, 0xfe, 0x85, 0x70, 0x7f, 0xfe, 0x7d } };
// {9E58292B-7C68-497D-A0CE-6500FD9F1B95}
inline EFI_GUID gEdkiiWorkingBlockSignatureGuid = { 0x9e58292b, 0x7c68, 0x497d, { 0xa0, 0xce, 0x65, 0x00, 0xfd, 0x9f, 0x1b, 0x95 } };

// The value reads as "_FVH" only in memory: stored little-endian, its bytes are 5F 46 56 48.
#define FLASH_HEAD_FVH_SIGNATURE         0x4856465Fu   // "_FVH"
#define FLASH_HEAD_FV_LENGTH             0x20000u
#define FLASH_HEAD_FV_ATTRIBUTES         0x4FEFFu
// The checksummed header ends here: 0x38 bytes of fixed fields plus two 8-byte block-map entries
// make 0x48.
#define FLASH_HEAD_FV_HEADER_LENGTH      0x48u
#define FLASH_HEAD_FV_REVISION           2
// Two blocks over a volume of 0x20000 bytes give 0x10000 each, the size the tests see erased.
#define FLASH_HEAD_FV_BLOCKS             2
// The store's size counts from its own signature, so the volume header in front of it is taken
// off.
#define FLASH_HEAD_VARIABLE_STORE_SIZE   (FLASH_VARIABLE_STORE_SIZE - FLASH_HEAD_FV_HEADER_LENGTH)
#define FLASH_HEAD_VARIABLE_FORMATTED    0x5A
#define FLASH_HEAD_VARIABLE_HEALTHY      0xFE
// The queue is what remains of the working area behind its 32-byte header. The macro names a type
// defined further down, so it can only be expanded after that.
#define FLASH_HEAD_WORK_QUEUE_SIZE       (FLASH_FTW_WORKING_SIZE - sizeof (FLASH_HEAD_WORK_SPACE_HEADER))

#pragma pack(push, 1)

typedef struct {
  UINT32  NumBlocks;
  UINT32  Length;
} FLASH_HEAD_BLOCK_MAP_ENTRY;

// Both headers share one structure so that a single 100-byte transfer reads or programs them.
// Without packing, the alignment of FvLength would round the size up to 104.
typedef struct {
  UINT8                       ZeroVector[16];      // 0x00
  EFI_GUID                    FileSystemGuid;      // 0x10
  UINT64                      FvLength;            // 0x20
  UINT32                      Signature;           // 0x28
  UINT32                      Attributes;          // 0x2C
  UINT16                      HeaderLength;        // 0x30
  // By the firmware-volume format, the 16-bit words of the first HeaderLength bytes sum to zero
  // with this field included. Changing a field below 0x48 therefore needs a new checksum, while
  // the store fields behind it do not count.
  UINT16                      Checksum;            // 0x32
  UINT16                      ExtHeaderOffset;     // 0x34
  UINT8                       Reserved;            // 0x36
  UINT8                       Revision;            // 0x37
  FLASH_HEAD_BLOCK_MAP_ENTRY  BlockMap[2];         // 0x38, the second is the end
  //
  // Variable-store header.
  //
  EFI_GUID                    StoreSignature;      // 0x48
  UINT32                      StoreSize;           // 0x58
  UINT8                       StoreFormat;         // 0x5C
  UINT8                       StoreState;          // 0x5D
  UINT16                      StoreReserved;       // 0x5E
  UINT32                      StoreReserved1;      // 0x60
} FLASH_HEAD_FV_AND_VARIABLE_STORE_HEADER;

typedef struct {
  EFI_GUID  Signature;         // 0x00
  UINT32    Crc;               // 0x10
  // Programming flash only clears bits, so a flag is set by its bit going to 0: an erased 0xFF
  // with bit 0 programmed becomes 0xFE.
  UINT8     State;             // 0x14: bit 0 working block valid, bit 1 invalid
  UINT8     Reserved3[3];      // 0x15
  UINT64    WriteQueueSize;    // 0x18
} FLASH_HEAD_WORK_SPACE_HEADER;

#pragma pack(pop)

#define FLASH_HEAD_WORK_STATE_VALID    0x01
#define FLASH_HEAD_WORK_STATE_INVALID  0x02

static_assert (sizeof (FLASH_HEAD_FV_AND_VARIABLE_STORE_HEADER) == 100, "the store's headers are 100 bytes");
static_assert (OFFSET_OF (FLASH_HEAD_FV_AND_VARIABLE_STORE_HEADER, FileSystemGuid) == 0x10, "FV header layout");
static_assert (OFFSET_OF (FLASH_HEAD_FV_AND_VARIABLE_STORE_HEADER, FvLength) == 0x20, "FV header layout");
static_assert (OFFSET_OF (FLASH_HEAD_FV_AND_VARIABLE_STORE_HEADER, Signature) == 0x28, "FV header layout");
static_assert (OFFSET_OF (FLASH_HEAD_FV_AND_VARIABLE_STORE_HEADER, HeaderLength) == 0x30, "FV header layout");
static_assert (OFFSET_OF (FLASH_HEAD_FV_AND_VARIABLE_STORE_HEADER, Checksum) == 0x32, "FV header layout");
static_assert (OFFSET_OF (FLASH_HEAD_FV_AND_VARIABLE_STORE_HEADER, Revision) == 0x37, "FV header layout");
static_assert (OFFSET_OF (FLASH_HEAD_FV_AND_VARIABLE_STORE_HEADER, BlockMap) == 0x38, "FV header layout");
// Ties the header length to the structure: a further block-map entry would move the store header
// and must change both.
static_assert (OFFSET_OF (FLASH_HEAD_FV_AND_VARIABLE_STORE_HEADER, StoreSignature) == FLASH_HEAD_FV_HEADER_LENGTH, "store header layout");
static_assert (OFFSET_OF (FLASH_HEAD_FV_AND_VARIABLE_STORE_HEADER, StoreSize) == 0x58, "store header layout");
static_assert (OFFSET_OF (FLASH_HEAD_FV_AND_VARIABLE_STORE_HEADER, StoreFormat) == 0x5C, "store header layout");
static_assert (OFFSET_OF (FLASH_HEAD_FV_AND_VARIABLE_STORE_HEADER, StoreState) == 0x5D, "store header layout");
static_assert (sizeof (FLASH_HEAD_WORK_SPACE_HEADER) == 32, "the working-block header is 32 bytes");
static_assert (OFFSET_OF (FLASH_HEAD_WORK_SPACE_HEADER, Crc) == 0x10, "working-block header layout");
static_assert (OFFSET_OF (FLASH_HEAD_WORK_SPACE_HEADER, State) == 0x14, "working-block header layout");
static_assert (OFFSET_OF (FLASH_HEAD_WORK_SPACE_HEADER, WriteQueueSize) == 0x18, "working-block header layout");

// The store header comes first, and a failure there leaves the working block untouched. A reset
// follows only when a newly written working header reads back as intended, otherwise every boot
// would reset again.
VOID EFIAPI CxInitializeFlashHeadHandler (IN EFI_EVENT Event, IN VOID *Context);
// A valid header costs one read and keeps the variables. Otherwise the whole 0x10000 block is
// erased before the write, which also clears the working block at 0xBDE000.
EFI_STATUS CxInitializeFvAndVariableStoreHeaders (IN ZORV_SPI_FLASH_PROTOCOL *Flash);
// Programs without erasing, because the working block shares its erase block with the variables;
// old data there can keep the header from coming out.
EFI_STATUS CxInitializeLocalWorkSpaceHeader (IN ZORV_SPI_FLASH_PROTOCOL *Flash);

#endif
