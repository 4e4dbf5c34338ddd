/** @file
  Volume label returned and taken by the File protocol's GetInfo and
  SetInfo for gEfiFileSystemVolumeLabelInfoIdGuid.
**/
#ifndef GUID_FILE_SYSTEM_VOLUME_LABEL_INFO_H_
#define GUID_FILE_SYSTEM_VOLUME_LABEL_INFO_H_

#include <Uefi.h>

inline EFI_GUID gEfiFileSystemVolumeLabelInfoIdGuid = { 0xdb47d7d3, 0xfe81, 0x11d3, { 0x9a, 0x35, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d } };

typedef struct {
  CHAR16  VolumeLabel[1];     // NUL-terminated
} EFI_FILE_SYSTEM_VOLUME_LABEL;

#define SIZE_OF_EFI_FILE_SYSTEM_VOLUME_LABEL  OFFSET_OF (EFI_FILE_SYSTEM_VOLUME_LABEL, VolumeLabel)

#endif
