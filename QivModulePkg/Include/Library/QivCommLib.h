/** @file
  Small helpers shared by the setup drivers: a device path shown on the
  debug output, and a whole file read into pool memory.
**/
#ifndef QIV_COMM_LIB_H_
#define QIV_COMM_LIB_H_

#include <Uefi.h>
#include <Protocol/DevicePath.h>
#include <Protocol/SimpleFileSystem.h>

/**
  Debug output "DP:<text>" of DevicePath, as the Device Path to Text
  protocol writes it ("(End)" for an end node). Nothing when the protocol
  is missing or cannot convert the path.
**/
VOID
EFIAPI
ShowDevicePath (
  IN EFI_BOOT_SERVICES         *BootServices,
  IN EFI_DEVICE_PATH_PROTOCOL  *DevicePath
  );

/**
  Reads the file Name under Root whole into a pool buffer.

  @retval EFI_SUCCESS            *Buffer (pool, the caller frees it) holds
                                 *Size bytes; an empty file gives NULL and 0.
  @retval EFI_INVALID_PARAMETER  A NULL argument, or Name is a directory.
  @retval EFI_ABORTED            The file's information could not be sized.
  @retval other                  Open, GetInfo, pool or Read failed.
**/
EFI_STATUS
EFIAPI
ReadFileToBuffer (
  IN  EFI_BOOT_SERVICES  *BootServices,
  IN  EFI_FILE_PROTOCOL  *Root,
  IN  CONST CHAR16       *Name,
  OUT VOID               **Buffer,
  OUT UINTN              *Size
  );

#endif
