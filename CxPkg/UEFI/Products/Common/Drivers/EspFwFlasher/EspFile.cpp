/** @file
  The flag file and the image file on the FAT volumes: size, contents and
  deletion. Every volume is a handle with the Simple File System protocol;
  a file is taken from the first volume, in handle order, that holds it.
**/
#include <Uefi.h>
#include <Guid/FileInfo.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SimpleFileSystem.h>
#include "EspFwFlasher.h"

/**
  Opens the root directory of the volume on Handle.
**/
STATIC
EFI_STATUS
OpenVolumeRoot (
  IN  EFI_HANDLE         Handle,
  OUT EFI_FILE_PROTOCOL  **Root
  )
{
  EFI_STATUS                       Status;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL  *FileSystem;

  Status = gBS->HandleProtocol (Handle, &gEfiSimpleFileSystemProtocolGuid, (VOID **)&FileSystem);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // On success the caller owns the open root and must close it. On failure there is nothing to
  // close, so the loops below simply move on to the next volume.
  return FileSystem->OpenVolume (FileSystem, Root);
}

/**
  The file information of File in a pool buffer the caller frees. A size
  query that does not ask for a buffer, or a record too short to hold the
  fixed fields, is an error.
**/
STATIC
EFI_STATUS
GetFileInfo (
  IN  EFI_FILE_PROTOCOL  *File,
  OUT EFI_FILE_INFO      **Info,
  OUT UINTN              *InfoSize
  )
{
  EFI_STATUS  Status;

  *Info     = NULL;
  *InfoSize = 0;
  // Zero size and no buffer make this a pure size query: the expected answer is
  // EFI_BUFFER_TOO_SMALL, with the needed byte count left in *InfoSize.
  Status    = File->GetInfo (File, &gEfiFileInfoGuid, InfoSize, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    // EFI_ERROR is false for success and for warnings. Passing such a status on would tell the
    // caller that *Info is usable while it is still NULL, so it becomes EFI_DEVICE_ERROR.
    return EFI_ERROR (Status) ? Status : EFI_DEVICE_ERROR;
  }

  // The record ends in a file name of variable length. This lower bound guarantees that FileSize
  // and Attribute, which the callers read, lie inside the buffer.
  if (*InfoSize < SIZE_OF_EFI_FILE_INFO) {
    return EFI_DEVICE_ERROR;
  }

  *Info = (EFI_FILE_INFO *)AllocateZeroPool (*InfoSize);
  if (*Info == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Status = File->GetInfo (File, &gEfiFileInfoGuid, InfoSize, *Info);
  if (EFI_ERROR (Status)) {
    // The buffer is released here, so callers free Info only after a success.
    FreePool (*Info);
    *Info = NULL;
  }

  return Status;
}

// Opens the file by Path on one volume after another and takes FileSize from its information
// record. The first volume where the open succeeds decides the result: if its record cannot be
// read, that error is returned without trying later volumes. *FileSize is written only on success.
EFI_STATUS
GetImageInfo (
  IN  CHAR16  *Path,
  IN  UINTN   PathSize,
  OUT UINT64  *FileSize
  )
{
  EFI_STATUS         Status;
  EFI_STATUS         OpenStatus;
  EFI_HANDLE         *Handles;
  UINTN              HandleCount;
  UINTN              Index;
  EFI_FILE_PROTOCOL  *Root;
  EFI_FILE_PROTOCOL  *File;
  EFI_FILE_INFO      *Info;
  UINTN              InfoSize;

  Status = gBS->LocateHandleBuffer (ByProtocol, &gEfiSimpleFileSystemProtocolGuid, NULL, &HandleCount, &Handles);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_INFO, "[%a]:[%dL] LocateHandleBuffer Fail!\n", __func__, __LINE__));
    return Status;
  }

  // This is the result when no volume root can be opened. Otherwise the error of the last
  // attempted file open is returned, since a volume whose root fails to open leaves OpenStatus
  // alone.
  OpenStatus = EFI_NOT_FOUND;
  for (Index = 0; Index < HandleCount; Index++) {
    if (EFI_ERROR (OpenVolumeRoot (Handles[Index], &Root))) {
      continue;
    }

    OpenStatus = Root->Open (Root, &File, Path, EFI_FILE_MODE_READ, 0);
    DEBUG ((DEBUG_INFO, "GetImageInfo: Open '%S' %r\n", Path, OpenStatus));
    if (EFI_ERROR (OpenStatus)) {
      Root->Close (Root);
      continue;
    }

    // Stall counts microseconds, so this waits 2 ms, and only once the file has been found.
    gBS->Stall (ESP_FW_INFO_STALL_US);
    Status = GetFileInfo (File, &Info, &InfoSize);
    if (!EFI_ERROR (Status)) {
      *FileSize = Info->FileSize;
      FreePool (Info);
    }

    File->Close (File);
    Root->Close (Root);
    FreePool (Handles);
    return Status;
  }

  FreePool (Handles);
  return OpenStatus;
}

// Fills Buffer with the whole file, whose size must equal BufferSize exactly, so callers get the
// size from GetImageInfo first. The file is opened for reading, cleared of its read-only attribute
// if needed, then reopened for reading and writing before the data is read. Once a volume has
// opened the file, any failure is final and later volumes are not tried. After a failed read the
// contents of Buffer must not be used.
EFI_STATUS
GetImageFromEsp (
  IN  CHAR16  *Path,
  IN  UINTN   PathSize,
  OUT VOID    *Buffer,
  IN  UINTN   BufferSize
  )
{
  EFI_STATUS         Status;
  EFI_HANDLE         *Handles;
  UINTN              HandleCount;
  UINTN              Index;
  EFI_FILE_PROTOCOL  *Root;
  EFI_FILE_PROTOCOL  *File;
  EFI_FILE_INFO      *Info;
  UINTN              InfoSize;
  UINT64             FileSize;
  UINTN              ReadSize;

  Status = gBS->LocateHandleBuffer (ByProtocol, &gEfiSimpleFileSystemProtocolGuid, NULL, &HandleCount, &Handles);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] LocateHandleBuffer Fail!\n", __func__, __LINE__));
    return Status;
  }

  for (Index = 0; Index < HandleCount; Index++) {
    if (EFI_ERROR (OpenVolumeRoot (Handles[Index], &Root))) {
      continue;
    }

    if (EFI_ERROR (Root->Open (Root, &File, Path, EFI_FILE_MODE_READ, 0))) {
      Root->Close (Root);
      continue;
    }

    // Every path from here on returns, so the handle list is no longer needed and is freed once
    // for all of them.
    FreePool (Handles);
    // This wait is 2 seconds for each file read, so a boot that finds a large enough flag file
    // pays it even when no update follows.
    gBS->Stall (ESP_FW_READ_STALL_US);

    Status = GetFileInfo (File, &Info, &InfoSize);
    if (EFI_ERROR (Status)) {
      DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Get file info Fail! Status = %r\n", __func__, __LINE__, Status));
      File->Close (File);
      Root->Close (Root);
      return Status;
    }

    // A read-only file would refuse the reopen with write access below, and also the open in
    // DeleteImageFromEsp. The change is made on the volume and stays there after this call.
    if ((Info->Attribute & EFI_FILE_READ_ONLY) != 0) {
      Info->Attribute &= ~EFI_FILE_READ_ONLY;
      Status           = File->SetInfo (File, &gEfiFileInfoGuid, InfoSize, Info);
      if (EFI_ERROR (Status)) {
        DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Set file attribute Fail! Status = %r\n", __func__, __LINE__, Status));
        FreePool (Info);
        File->Close (File);
        Root->Close (Root);
        return Status;
      }
    }

    // The size is copied out because Info is freed before the comparison with BufferSize.
    FileSize = Info->FileSize;
    FreePool (Info);

    Status = File->Close (File);
    if (EFI_ERROR (Status)) {
      DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Close the file with READ mode Fail! Status = %r\n", __func__, __LINE__, Status));
      Root->Close (Root);
      return Status;
    }

    Status = Root->Open (Root, &File, Path, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
    // The root is needed until the reopen, since Path is resolved from it. The file handle stays
    // valid after the root is closed.
    Root->Close (Root);
    if (EFI_ERROR (Status)) {
      DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Re-Open file with R/W mode Fail! Status = %r\n", __func__, __LINE__, Status));
      return Status;
    }

    //
    // The buffer was sized by an earlier query: a file that has changed
    // size since is refused rather than read past the buffer's end.
    //
    if (FileSize != BufferSize) {
      DEBUG ((DEBUG_ERROR, "[%a]:[%dL] File size 0x%lx does not match the buffer 0x%lx!\n", __func__, __LINE__, FileSize, (UINT64)BufferSize));
      File->Close (File);
      return EFI_BAD_BUFFER_SIZE;
    }

    ReadSize = BufferSize;
    Status   = File->Read (File, &ReadSize, Buffer);
    // Read reports success even when it delivers fewer bytes than asked, and puts the real count
    // in ReadSize. If 4096 bytes were asked for and 4000 arrived, the call ends as EFI_END_OF_FILE
    // instead of handing over a partly filled buffer.
    if (!EFI_ERROR (Status) && (ReadSize != BufferSize)) {
      Status = EFI_END_OF_FILE;
    }

    if (EFI_ERROR (Status)) {
      DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Read file Fail! Status = %r\n", __func__, __LINE__, Status));
      File->Close (File);
      return Status;
    }

    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Read FlashImage success!\n", __func__, __LINE__));
    File->Close (File);
    return EFI_SUCCESS;
  }

  FreePool (Handles);
  DEBUG ((DEBUG_ERROR, "[%a]:[%dL] ERROR! Can not find the Image!\n", __func__, __LINE__));
  return EFI_NOT_FOUND;
}

// Unlike the two readers, this does not stop at the first volume holding the file: it goes through
// all of them, so a copy on a later volume is not picked up at the next boot.
EFI_STATUS
DeleteImageFromEsp (
  IN CHAR16  *Path
  )
{
  EFI_STATUS         Status;
  EFI_HANDLE         *Handles;
  UINTN              HandleCount;
  UINTN              Index;
  EFI_FILE_PROTOCOL  *Root;
  EFI_FILE_PROTOCOL  *File;

  Status = gBS->LocateHandleBuffer (ByProtocol, &gEfiSimpleFileSystemProtocolGuid, NULL, &HandleCount, &Handles);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] LocateHandleBuffer Fail!\n", __func__, __LINE__));
    return Status;
  }

  Status = EFI_NOT_FOUND;
  for (Index = 0; Index < HandleCount; Index++) {
    Status = OpenVolumeRoot (Handles[Index], &Root);
    if (EFI_ERROR (Status)) {
      continue;
    }

    Status = Root->Open (Root, &File, Path, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
    if (!EFI_ERROR (Status)) {
      // Delete closes the handle, whatever it returns.
      Status = File->Delete (File);
      // The comparison is with EFI_SUCCESS because a failed Delete is reported as
      // EFI_WARN_DELETE_FAILURE, a warning that EFI_ERROR would let through unlogged.
      if (Status != EFI_SUCCESS) {
        DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Delete %s Fail! Status = %r\n", __func__, __LINE__, Path, Status));
      }
    }

    // Only the root is left to close here: File was either not opened or already closed by Delete.
    Root->Close (Root);
  }

  FreePool (Handles);
  return Status;
}

// Asks for the flag file's size, reads the file and compares its first four bytes with
// ESP_FW_UPDATE_FLAG. A missing file, a failed allocation or a read error all give FALSE, so doubt
// means no update.
BOOLEAN
GetUpdateFlag (
  VOID
  )
{
  EFI_STATUS  Status;
  CHAR16      FlagPath[ESP_FW_PATH_CHARS];
  UINT64      FlagFileSize;
  UINT8       *FlagFile;
  UINT32      UpdateFlag;

  // The limit is 127 bytes, not characters: it leaves room for 62 characters and the terminator.
  // The flag path has 21 characters.
  if (UnicodeSPrintS (FlagPath, ESP_FW_PATH_PRINT_SIZE, ESP_FW_FLAG_PATH_FORMAT) == 0) {
    DEBUG ((DEBUG_ERROR, "[%a][%d]Unicode Print Fail.\n", __func__, __LINE__));
  }

  Status = GetImageInfo (FlagPath, sizeof (FlagPath), &FlagFileSize);
  if (EFI_ERROR (Status)) {
    return FALSE;
  }

  DEBUG ((DEBUG_ERROR, "[%a]:[%dL] GetImageInfo, FlagFileSize=0x%lx\n", __func__, __LINE__, FlagFileSize));

  //
  // The flag is the file's first word: a shorter file cannot carry it.
  //
  if ((FlagFileSize < sizeof (UINT32)) || (FlagFileSize > MAX_UINTN)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Update firmware flag is not set\n", __func__, __LINE__));
    return FALSE;
  }

  // The buffer holds the whole file although four bytes are used, because GetImageFromEsp refuses
  // any size but the file's own. The cast loses nothing, as sizes above MAX_UINTN were turned away
  // above.
  FlagFile = (UINT8 *)AllocatePool ((UINTN)FlagFileSize);
  if (FlagFile == NULL) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Locate memory for FlagFile Fail!\n", __func__, __LINE__));
    return FALSE;
  }

  Status = GetImageFromEsp (FlagPath, sizeof (FlagPath), FlagFile, (UINTN)FlagFileSize);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] GetImageFromEsp Fail!\n", __func__, __LINE__));
    FreePool (FlagFile);
    return FALSE;
  }

  // The word is read in little-endian order, so the bytes 26 55 46 26, the text "&UF&", give
  // 0x26465526. Bytes after the fourth are ignored: a file that ends in a line break still
  // matches.
  UpdateFlag = ReadUnaligned32 ((CONST UINT32 *)FlagFile);
  FreePool (FlagFile);
  DEBUG ((DEBUG_ERROR, "[%a]:[%dL] UpdateFlag = 0x%x\n", __func__, __LINE__, UpdateFlag));

  if (UpdateFlag == ESP_FW_UPDATE_FLAG) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Update firmware flag is set\n", __func__, __LINE__));
    return TRUE;
  }

  DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Update firmware flag is not set\n", __func__, __LINE__));
  return FALSE;
}
