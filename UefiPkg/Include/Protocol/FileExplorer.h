/** @file
  The platform's file explorer: lets the user browse the file systems and
  pick a file. Installed by the platform's boot manager, outside this
  firmware's own drivers.

  ChooseFile shows the file systems (or RootDirectory's folder) and the
  files whose names end in FileType (NULL: every file). ChooseHandler, when
  given, is called with the chosen file's device path. When File is given,
  it receives a pool copy of the chosen file's device path (the volume's
  path followed by a file-path node), which the caller frees. Anything but
  EFI_SUCCESS means no file was chosen.
**/
#ifndef PROTOCOL_FILE_EXPLORER_H_
#define PROTOCOL_FILE_EXPLORER_H_

#include <Uefi.h>
#include <Protocol/DevicePath.h>

// {2C03C536-4594-4515-9E7A-D3D204FE1363}
inline EFI_GUID gEfiFileExplorerProtocolGuid = { 0x2c03c536, 0x4594, 0x4515, { 0x9e, 0x7a, 0xd3, 0xd2, 0x04, 0xfe, 0x13, 0x63 } };

typedef BOOLEAN (EFIAPI *EFI_FILE_EXPLORER_CHOOSE_HANDLER)(
  IN EFI_DEVICE_PATH_PROTOCOL  *FilePath
  );

typedef EFI_STATUS (EFIAPI *EFI_FILE_EXPLORER_CHOOSE_FILE)(
  IN  EFI_DEVICE_PATH_PROTOCOL          *RootDirectory  OPTIONAL,
  IN  CHAR16                            *FileType       OPTIONAL,
  IN  EFI_FILE_EXPLORER_CHOOSE_HANDLER  ChooseHandler   OPTIONAL,
  OUT EFI_DEVICE_PATH_PROTOCOL          **File          OPTIONAL
  );

typedef struct {
  EFI_FILE_EXPLORER_CHOOSE_FILE  ChooseFile;
} EFI_FILE_EXPLORER_PROTOCOL;

#endif
