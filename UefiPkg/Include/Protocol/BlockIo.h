/** @file
  Block I/O protocol: block reads and writes on a mass-storage device or
  partition, and the description of its medium.
**/
#ifndef PROTOCOL_BLOCK_IO_H_
#define PROTOCOL_BLOCK_IO_H_

#include <Uefi.h>

// Declares the interface through which callers read and write whole blocks and learn the geometry
// of the medium. A caller takes MediaId, BlockSize and IoAlign from the Media record and shapes
// each ReadBlocks or WriteBlocks request by them. The protocol's Revision tells which of the later
// Media fields may be read.
inline EFI_GUID gEfiBlockIoProtocolGuid = { 0x964e5b21, 0x6459, 0x11d2, { 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b } };

typedef struct _EFI_BLOCK_IO_PROTOCOL EFI_BLOCK_IO_PROTOCOL;
typedef EFI_BLOCK_IO_PROTOCOL EFI_BLOCK_IO;

#define EFI_BLOCK_IO_PROTOCOL_REVISION   0x00010000
#define EFI_BLOCK_IO_PROTOCOL_REVISION2  0x00020001
// Evaluates to 0x0002001F, which is above REVISION2, so a greater-or-equal test on Revision works
// for the later fields.
#define EFI_BLOCK_IO_PROTOCOL_REVISION3  ((2 << 16) | (31))

#define EFI_BLOCK_IO_INTERFACE_REVISION  EFI_BLOCK_IO_PROTOCOL_REVISION

typedef struct {
  // Passed back in each read and write, so that a request prepared for a medium that has since
  // been exchanged is refused rather than carried out on the new one.
  UINT32   MediaId;
  BOOLEAN  RemovableMedia;
  BOOLEAN  MediaPresent;
  BOOLEAN  LogicalPartition;
  BOOLEAN  ReadOnly;
  BOOLEAN  WriteCaching;
  UINT32   BlockSize;
  // Alignment the transfer buffer must have: 0 or 1 allows any address, otherwise it is a power of
  // two that must divide the address.
  UINT32   IoAlign;
  // Address of the last block, not the number of blocks: 2047 with a BlockSize of 512 means 2048 *
  // 512 bytes, or 1 MiB.
  EFI_LBA  LastBlock;
  // Revision 2 and later.
  EFI_LBA  LowestAlignedLba;
  UINT32   LogicalBlocksPerPhysicalBlock;
  // Revision 3 and later.
  UINT32   OptimalTransferLengthGranularity;
} EFI_BLOCK_IO_MEDIA;

typedef EFI_STATUS (EFIAPI *EFI_BLOCK_RESET)(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN ExtendedVerification);
// BufferSize is a multiple of Media->BlockSize.
typedef EFI_STATUS (EFIAPI *EFI_BLOCK_READ)(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer);
typedef EFI_STATUS (EFIAPI *EFI_BLOCK_WRITE)(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer);
// With WriteCaching set, written data may still be in the device's cache, so flush before relying
// on it being on the medium.
typedef EFI_STATUS (EFIAPI *EFI_BLOCK_FLUSH)(EFI_BLOCK_IO_PROTOCOL *This);

struct _EFI_BLOCK_IO_PROTOCOL {
  UINT64              Revision;
  EFI_BLOCK_IO_MEDIA  *Media;
  EFI_BLOCK_RESET     Reset;
  EFI_BLOCK_READ      ReadBlocks;
  EFI_BLOCK_WRITE     WriteBlocks;
  EFI_BLOCK_FLUSH     FlushBlocks;
};

static_assert (OFFSET_OF (EFI_BLOCK_IO_MEDIA, RemovableMedia) == 4, "block I/O media");
// Five one-byte flags fill offsets 4 to 8; three bytes of padding then bring BlockSize to 12.
static_assert (OFFSET_OF (EFI_BLOCK_IO_MEDIA, WriteCaching) == 8, "block I/O media");
static_assert (OFFSET_OF (EFI_BLOCK_IO_MEDIA, BlockSize) == 12, "block I/O media");
static_assert (OFFSET_OF (EFI_BLOCK_IO_MEDIA, IoAlign) == 16, "block I/O media");
static_assert (OFFSET_OF (EFI_BLOCK_IO_MEDIA, LastBlock) == 24, "block I/O media");
static_assert (OFFSET_OF (EFI_BLOCK_IO_MEDIA, LowestAlignedLba) == 32, "block I/O media");
static_assert (OFFSET_OF (EFI_BLOCK_IO_MEDIA, LogicalBlocksPerPhysicalBlock) == 40, "block I/O media");
static_assert (OFFSET_OF (EFI_BLOCK_IO_MEDIA, OptimalTransferLengthGranularity) == 44, "block I/O media");
static_assert (sizeof (EFI_BLOCK_IO_MEDIA) == 48, "block I/O media");
static_assert (OFFSET_OF (EFI_BLOCK_IO_PROTOCOL, Media) == 8, "block I/O protocol");
static_assert (OFFSET_OF (EFI_BLOCK_IO_PROTOCOL, ReadBlocks) == 24, "block I/O protocol");
static_assert (sizeof (EFI_BLOCK_IO_PROTOCOL) == 48, "block I/O protocol");

#endif
