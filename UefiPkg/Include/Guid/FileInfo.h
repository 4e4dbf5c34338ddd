/** @file
  File information returned and taken by the File protocol's GetInfo and
  SetInfo for gEfiFileInfoGuid.
**/
#ifndef GUID_FILE_INFO_H_
#define GUID_FILE_INFO_H_

#include <Uefi.h>

inline EFI_GUID gEfiFileInfoGuid = { 0x09576e92, 0x6d3f, 0x11d2, { 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b } };

typedef struct {
  UINT64    Size;              // this record, the NUL-terminated FileName included
  UINT64    FileSize;
  UINT64    PhysicalSize;
  EFI_TIME  CreateTime;
  EFI_TIME  LastAccessTime;
  EFI_TIME  ModificationTime;
  UINT64    Attribute;         // EFI_FILE_* attribute bits
  CHAR16    FileName[1];
} EFI_FILE_INFO;

// Size of the record without the file name.
#define SIZE_OF_EFI_FILE_INFO  OFFSET_OF (EFI_FILE_INFO, FileName)

static_assert (OFFSET_OF (EFI_FILE_INFO, CreateTime) == 24, "file info layout");
static_assert (OFFSET_OF (EFI_FILE_INFO, ModificationTime) == 56, "file info layout");
static_assert (OFFSET_OF (EFI_FILE_INFO, Attribute) == 72, "file info layout");
static_assert (SIZE_OF_EFI_FILE_INFO == 80, "file info layout");

#endif
