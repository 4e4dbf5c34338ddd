/** @file
  Volume information returned and taken by the File protocol's GetInfo and
  SetInfo for gEfiFileSystemInfoGuid.
**/
#ifndef GUID_FILE_SYSTEM_INFO_H_
#define GUID_FILE_SYSTEM_INFO_H_

#include <Uefi.h>

inline EFI_GUID gEfiFileSystemInfoGuid = { 0x09576e93, 0x6d3f, 0x11d2, { 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b } };

typedef struct {
  UINT64   Size;               // this record, the NUL-terminated VolumeLabel included
  BOOLEAN  ReadOnly;
  UINT64   VolumeSize;         // bytes
  UINT64   FreeSpace;          // bytes
  UINT32   BlockSize;
  CHAR16   VolumeLabel[1];
} EFI_FILE_SYSTEM_INFO;

// Size of the record without the volume label.
#define SIZE_OF_EFI_FILE_SYSTEM_INFO  OFFSET_OF (EFI_FILE_SYSTEM_INFO, VolumeLabel)

static_assert (OFFSET_OF (EFI_FILE_SYSTEM_INFO, ReadOnly) == 8, "file system info layout");
static_assert (OFFSET_OF (EFI_FILE_SYSTEM_INFO, VolumeSize) == 16, "file system info layout");
static_assert (OFFSET_OF (EFI_FILE_SYSTEM_INFO, BlockSize) == 32, "file system info layout");
static_assert (SIZE_OF_EFI_FILE_SYSTEM_INFO == 36, "file system info layout");

#endif
