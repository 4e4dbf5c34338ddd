/** @file
  Firmware Volume 2 protocol of the PI specification: files and sections
  of a firmware volume, by file name GUID.
**/
#ifndef PROTOCOL_FIRMWARE_VOLUME2_H_
#define PROTOCOL_FIRMWARE_VOLUME2_H_

#include <Uefi.h>
#include <Pi/PiFirmwareFile.h>
#include <Pi/PiFirmwareVolume.h>

inline EFI_GUID gEfiFirmwareVolume2ProtocolGuid = { 0x220e73b6, 0x6bdb, 0x4413, { 0x84, 0x05, 0xb9, 0x74, 0xb1, 0x08, 0x61, 0x9a } };

typedef struct _EFI_FIRMWARE_VOLUME2_PROTOCOL EFI_FIRMWARE_VOLUME2_PROTOCOL;

typedef UINT32 EFI_FV_FILE_ATTRIBUTES;

#define EFI_FV_FILE_ATTRIB_ALIGNMENT      0x0000001F
#define EFI_FV_FILE_ATTRIB_FIXED          0x00000100
#define EFI_FV_FILE_ATTRIB_MEMORY_MAPPED  0x00000200

typedef UINT32 EFI_FV_WRITE_POLICY;

#define EFI_FV_UNRELIABLE_WRITE  0x00000000
#define EFI_FV_RELIABLE_WRITE    0x00000001

typedef struct {
  EFI_GUID                *NameGuid;
  EFI_FV_FILETYPE         Type;
  EFI_FV_FILE_ATTRIBUTES  FileAttributes;
  VOID                    *Buffer;
  UINT32                  BufferSize;
} EFI_FV_WRITE_FILE_DATA;

typedef EFI_STATUS (EFIAPI *EFI_FV_GET_ATTRIBUTES)(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, EFI_FV_ATTRIBUTES *FvAttributes);
typedef EFI_STATUS (EFIAPI *EFI_FV_SET_ATTRIBUTES)(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, EFI_FV_ATTRIBUTES *FvAttributes);
// *Buffer NULL: the volume allocates the buffer from pool and the caller
// frees it. Buffer NULL: only the size, type and attributes are returned.
typedef EFI_STATUS (EFIAPI *EFI_FV_READ_FILE)(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, CONST EFI_GUID *NameGuid, VOID **Buffer, UINTN *BufferSize, EFI_FV_FILETYPE *FoundType, EFI_FV_FILE_ATTRIBUTES *FileAttributes, UINT32 *AuthenticationStatus);
// Returns the body of the SectionInstance-th (from 0) section of
// SectionType, without its header; *Buffer NULL as for ReadFile.
typedef EFI_STATUS (EFIAPI *EFI_FV_READ_SECTION)(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, CONST EFI_GUID *NameGuid, EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer, UINTN *BufferSize, UINT32 *AuthenticationStatus);
typedef EFI_STATUS (EFIAPI *EFI_FV_WRITE_FILE)(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, UINT32 NumberOfFiles, EFI_FV_WRITE_POLICY WritePolicy, EFI_FV_WRITE_FILE_DATA *FileData);
// Key: KeySize bytes, zeroed by the caller before the first call.
typedef EFI_STATUS (EFIAPI *EFI_FV_GET_NEXT_FILE)(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, VOID *Key, EFI_FV_FILETYPE *FileType, EFI_GUID *NameGuid, EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size);
typedef EFI_STATUS (EFIAPI *EFI_FV_GET_INFO)(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, CONST EFI_GUID *InformationType, UINTN *BufferSize, VOID *Buffer);
typedef EFI_STATUS (EFIAPI *EFI_FV_SET_INFO)(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, CONST EFI_GUID *InformationType, UINTN BufferSize, CONST VOID *Buffer);

struct _EFI_FIRMWARE_VOLUME2_PROTOCOL {
  EFI_FV_GET_ATTRIBUTES  GetVolumeAttributes;
  EFI_FV_SET_ATTRIBUTES  SetVolumeAttributes;
  EFI_FV_READ_FILE       ReadFile;
  EFI_FV_READ_SECTION    ReadSection;
  EFI_FV_WRITE_FILE      WriteFile;
  EFI_FV_GET_NEXT_FILE   GetNextFile;
  UINT32                 KeySize;
  EFI_HANDLE             ParentHandle;
  EFI_FV_GET_INFO        GetInfo;
  EFI_FV_SET_INFO        SetInfo;
};

static_assert (OFFSET_OF (EFI_FV_WRITE_FILE_DATA, FileAttributes) == 12, "FV write file data");
static_assert (OFFSET_OF (EFI_FV_WRITE_FILE_DATA, BufferSize) == 24, "FV write file data");
static_assert (sizeof (EFI_FV_WRITE_FILE_DATA) == 32, "FV write file data");
static_assert (OFFSET_OF (EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadSection) == 24, "firmware volume 2 protocol");
static_assert (OFFSET_OF (EFI_FIRMWARE_VOLUME2_PROTOCOL, KeySize) == 48, "firmware volume 2 protocol");
static_assert (OFFSET_OF (EFI_FIRMWARE_VOLUME2_PROTOCOL, ParentHandle) == 56, "firmware volume 2 protocol");
static_assert (sizeof (EFI_FIRMWARE_VOLUME2_PROTOCOL) == 80, "firmware volume 2 protocol");

#endif
