/** @file
  ShowDevicePath and ReadFileToBuffer.
**/
#include <Uefi.h>
#include <Guid/FileInfo.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/QivCommLib.h>
#include <Protocol/DevicePathToText.h>

// Works through the boot services table the caller passes in, for memory and protocol lookup
// alike. ShowDevicePath handles a bare end node itself and otherwise prints and frees the
// converted text. ReadFileToBuffer opens the file, learns its size from the file information, then
// reads it in one call; once the file is open, its exits share one cleanup path.
VOID
EFIAPI
ShowDevicePath (
  IN EFI_BOOT_SERVICES         *BootServices,
  IN EFI_DEVICE_PATH_PROTOCOL  *DevicePath
  )
{
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL  *ToText;
  CHAR16                            *Text;

  if ((BootServices == NULL) || (DevicePath == NULL)) {
    return;
  }

  if (EFI_ERROR (BootServices->LocateProtocol (&gEfiDevicePathToTextProtocolGuid, NULL, (VOID **)&ToText))) {
    return;
  }

  if ((DevicePath->Type == END_DEVICE_PATH_TYPE) && (DevicePath->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE)) {
    DEBUG ((DEBUG_INFO, "DP:%s\n", u"(End)"));
    return;
  }

  Text = ToText->ConvertDevicePathToText (DevicePath, FALSE, TRUE);
  if (Text != NULL) {
    DEBUG ((DEBUG_INFO, "DP:%s\n", Text));
    BootServices->FreePool (Text);
  }
}

EFI_STATUS
EFIAPI
ReadFileToBuffer (
  IN  EFI_BOOT_SERVICES  *BootServices,
  IN  EFI_FILE_PROTOCOL  *Root,
  IN  CONST CHAR16       *Name,
  OUT VOID               **Buffer,
  OUT UINTN              *Size
  )
{
  EFI_STATUS         Status;
  EFI_FILE_PROTOCOL  *File;
  EFI_FILE_INFO      *Info;
  UINTN              InfoSize;
  VOID               *Data;
  UINTN              DataSize;

  if ((BootServices == NULL) || (Root == NULL) || (Name == NULL) || (Buffer == NULL) || (Size == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  *Buffer = NULL;
  *Size   = 0;
  Status  = Root->Open (Root, &File, (CHAR16 *)Name, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "(L%d) open %s:%r\n", __LINE__, Name, Status));
    return Status;
  }

  Info     = NULL;
  Data     = NULL;
  InfoSize = 0;
  // A zero-sized probe must fail with EFI_BUFFER_TOO_SMALL, which leaves the needed size in
  // InfoSize. Another result, even success, gives no usable size.
  Status   = File->GetInfo (File, &gEfiFileInfoGuid, &InfoSize, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    Status = EFI_ABORTED;
    goto Done;
  }

  Status = BootServices->AllocatePool (EfiBootServicesData, InfoSize, (VOID **)&Info);
  if (EFI_ERROR (Status)) {
    Info = NULL;
    goto Done;
  }

  Status = File->GetInfo (File, &gEfiFileInfoGuid, &InfoSize, Info);
  if (EFI_ERROR (Status)) {
    goto Done;
  }

  if ((Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
    Status = EFI_INVALID_PARAMETER;
    goto Done;
  }

  // Status is still EFI_SUCCESS from GetInfo, so an empty file succeeds with the NULL and 0 set at
  // the start.
  if (Info->FileSize == 0) {
    goto Done;
  }

  DataSize = (UINTN)Info->FileSize;
  Status   = BootServices->AllocatePool (EfiBootServicesData, DataSize, &Data);
  if (EFI_ERROR (Status)) {
    Data = NULL;
    goto Done;
  }

  // Read updates DataSize to the bytes delivered, and that count is what the caller gets.
  Status = File->Read (File, &DataSize, Data);
  if (!EFI_ERROR (Status)) {
    *Buffer = Data;
    *Size   = DataSize;
    // Ownership has passed to the caller; clearing Data keeps the cleanup below from freeing the
    // buffer.
    Data    = NULL;
  }

Done:
  if (Data != NULL) {
    BootServices->FreePool (Data);
  }

  if (Info != NULL) {
    BootServices->FreePool (Info);
  }

  File->Close (File);
  return Status;
}
