/** @file
  SasDiskCheck: what a consumer of the SAS disks sees. It waits until the
  driver signals that disk discovery is over, lists the disks, and copies a
  file to a disk and back through Block I/O.

    SasDiskCheck                  wait and list
    SasDiskCheck put FILE N       FILE onto disk N from LBA 0, read back and
                                  compared
    SasDiskCheck get N BYTES FILE the first BYTES of disk N into FILE
**/
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/TestPrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DiskInfo.h>
#include <Protocol/SasNotify.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>

// The disks: Block I/O handles that carry Disk Info too, in handle order.
STATIC
EFI_STATUS
FindDisks (
  OUT EFI_HANDLE  **Disks,
  OUT UINTN       *Count
  )
{
  EFI_HANDLE  *Handles;
  UINTN       HandleCount;
  UINTN       Index;
  VOID        *DiskInfo;
  EFI_STATUS  Status;

  *Count = 0;
  // The handle buffer comes from pool and passes to the caller, who frees it. When no handle
  // carries Block I/O the lookup fails, and the caller gets NULL and a count of 0.
  Status = gBS->LocateHandleBuffer (ByProtocol, &gEfiBlockIoProtocolGuid, NULL, &HandleCount, &Handles);
  if (EFI_ERROR (Status)) {
    *Disks = NULL;
    return Status;
  }

  for (Index = 0; Index < HandleCount; Index++) {
    // A probe for presence: the interface pointer it returns is not used. Partitions and other
    // Block I/O handles without Disk Info drop out here.
    if (!EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiDiskInfoProtocolGuid, &DiskInfo))) {
      // The list is compacted in place, which works because the write position never passes the
      // read position. With handles A B C D where B and D are disks, the buffer ends as B D C D
      // with a count of 2; entries from the count on are leftovers.
      Handles[(*Count)++] = Handles[Index];
    }
  }

  *Disks = Handles;
  return EFI_SUCCESS;
}

STATIC
VOID
ListDisk (
  IN UINTN       Number,
  IN EFI_HANDLE  Disk
  )
{
  EFI_BLOCK_IO_PROTOCOL     *BlockIo;
  EFI_DEVICE_PATH_PROTOCOL  *Path;
  SAS_DEVICE_PATH           Sas;
  SATA_DEVICE_PATH          Sata;

  // The handle comes from FindDisks, so it is known to carry Block I/O.
  gBS->HandleProtocol (Disk, &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo);
  Path = DevicePathFromHandle (Disk);
  // Only the first node of the path is looked at. The length has to match exactly so that the copy
  // below takes in the whole node and nothing after it.
  if ((Path != NULL) && (DevicePathSubType (Path) == MSG_VENDOR_DP) && (DevicePathNodeLength (Path) == sizeof (Sas))) {
    // Device path nodes are packed and may sit at any alignment, so the node is copied into a
    // local before its wider fields are read.
    CopyMem (&Sas, Path, sizeof (Sas));
    TestPrint ("SasDiskCheck: disk %d: SAS address 0x%lx port %d", Number, Sas.SasAddress, Sas.RelativeTargetPort);
  } else if ((Path != NULL) && (DevicePathSubType (Path) == MSG_SATA_DP)) {
    CopyMem (&Sata, Path, sizeof (Sata));
    TestPrint ("SasDiskCheck: disk %d: SATA port %d controller %d", Number, Sata.HBAPortNumber, Sata.PortMultiplierPortNumber);
  } else {
    TestPrint ("SasDiskCheck: disk %d: other", Number);
  }

  // Finishes the line that each branch above left open.
  TestPrint (", block size %d, last block 0x%lx\n", BlockIo->Media->BlockSize, BlockIo->Media->LastBlock);
}

// FILE onto the disk from LBA 0 (its last block padded with zeros), then
// the same blocks read back and compared.
STATIC
EFI_STATUS
PutFile (
  IN EFI_SHELL_PROTOCOL     *Shell,
  IN CONST CHAR16           *Name,
  IN EFI_BLOCK_IO_PROTOCOL  *BlockIo
  )
{
  SHELL_FILE_HANDLE  File;
  UINT64             Size;
  UINTN              Bytes;
  UINTN              ReadSize;
  UINT8              *Data;
  UINT8              *Back;
  EFI_STATUS         Status;

  Status = Shell->OpenFileByName (Name, &File, EFI_FILE_MODE_READ);
  if (EFI_ERROR (Status)) {
    TestPrint ("SasDiskCheck: open %s: %r\n", Name, Status);
    return Status;
  }

  Shell->GetFileSize (File, &Size);
  // Block I/O moves whole blocks, so the size is rounded up: 1000 bytes at 512 per block give 1511
  // / 512 = 2 blocks, 1024 bytes. An exact multiple stays as it is, and an empty file gives 0,
  // which is refused below.
  Bytes = (UINTN)((Size + BlockIo->Media->BlockSize - 1) / BlockIo->Media->BlockSize * BlockIo->Media->BlockSize);
  // The zeroed allocation is what pads the last block: the file read fills just the first Size
  // bytes.
  Data  = (UINT8 *)AllocateZeroPool (Bytes);
  Back  = (UINT8 *)AllocateZeroPool (Bytes);
  if ((Data == NULL) || (Back == NULL) || (Bytes == 0)) {
    Status = (Bytes == 0) ? EFI_INVALID_PARAMETER : EFI_OUT_OF_RESOURCES;
  } else {
    ReadSize = (UINTN)Size;
    Status   = Shell->ReadFile (File, &ReadSize, Data);
  }

  Shell->CloseFile (File);
  if (!EFI_ERROR (Status)) {
    // This overwrites whatever the disk holds from LBA 0, a partition table included. It is
    // reached only once the file has been read without an error.
    Status = BlockIo->WriteBlocks (BlockIo, BlockIo->Media->MediaId, 0, Bytes, Data);
    TestPrint ("SasDiskCheck: write %d bytes: %r\n", Bytes, Status);
  }

  if (!EFI_ERROR (Status)) {
    Status = BlockIo->ReadBlocks (BlockIo, BlockIo->Media->MediaId, 0, Bytes, Back);
    TestPrint ("SasDiskCheck: read back %d bytes: %r\n", Bytes, Status);
  }

  if (!EFI_ERROR (Status)) {
    // The comparison covers the rounded length, so the zero padding has to come back intact as
    // well.
    if (CompareMem (Data, Back, Bytes) != 0) {
      Status = EFI_VOLUME_CORRUPTED;
    }

    TestPrint ("SasDiskCheck: %s %a\n", Name, EFI_ERROR (Status) ? "differs on the disk" : "read back identical");
  }

  if (Data != NULL) {
    FreePool (Data);
  }

  if (Back != NULL) {
    FreePool (Back);
  }

  return Status;
}

// The first Size bytes of the disk into FILE.
STATIC
EFI_STATUS
GetFile (
  IN EFI_SHELL_PROTOCOL     *Shell,
  IN EFI_BLOCK_IO_PROTOCOL  *BlockIo,
  IN UINT64                 Size,
  IN CONST CHAR16           *Name
  )
{
  SHELL_FILE_HANDLE  File;
  UINTN              Bytes;
  UINTN              WriteSize;
  UINT8              *Data;
  EFI_STATUS         Status;

  // Rounded up to whole blocks as in PutFile.
  Bytes = (UINTN)((Size + BlockIo->Media->BlockSize - 1) / BlockIo->Media->BlockSize * BlockIo->Media->BlockSize);
  Data  = (UINT8 *)AllocateZeroPool (Bytes);
  if ((Data == NULL) || (Bytes == 0)) {
    return (Bytes == 0) ? EFI_INVALID_PARAMETER : EFI_OUT_OF_RESOURCES;
  }

  Status = BlockIo->ReadBlocks (BlockIo, BlockIo->Media->MediaId, 0, Bytes, Data);
  TestPrint ("SasDiskCheck: read %d bytes: %r\n", Bytes, Status);
  // The file is created only after the disk read succeeded, so a failed read leaves no new file
  // behind.
  if (!EFI_ERROR (Status)) {
    Status = Shell->CreateFile (Name, 0, &File);
    if (!EFI_ERROR (Status)) {
      // The file gets the requested size, not the rounded one: for 1000 bytes from a disk with
      // 512-byte blocks, 1024 are read and 1000 written.
      WriteSize = (UINTN)Size;
      Status    = Shell->WriteFile (File, &WriteSize, Data);
      Shell->CloseFile (File);
    }

    TestPrint ("SasDiskCheck: %s written: %r\n", Name, Status);
  }

  FreePool (Data);
  return Status;
}

EFI_STATUS
EFIAPI
SasDiskCheckMain (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_SHELL_PARAMETERS_PROTOCOL  *Parameters;
  EFI_SHELL_PROTOCOL             *Shell;
  EFI_EVENT                      *WaitDiskEvent;
  EFI_HANDLE                     *Disks;
  EFI_BLOCK_IO_PROTOCOL          *BlockIo;
  UINTN                          Count;
  UINTN                          Index;
  UINTN                          Number;
  EFI_STATUS                     Status;

  // The shell puts this protocol on the image it starts; without it there are no arguments to read
  // and the program ends here.
  Status = gBS->OpenProtocol (ImageHandle, &gEfiShellParametersProtocolGuid, (VOID **)&Parameters, ImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // The protocol's interface pointer is used directly as the address of the event, which is the
  // form WaitForEvent takes for a list of one.
  Status = gBS->LocateProtocol (&gSasNotifyProtocolGuid, NULL, (VOID **)&WaitDiskEvent);
  if (EFI_ERROR (Status)) {
    TestPrint ("SasDiskCheck: no disk notification: %r\n", Status);
    return Status;
  }

  // Blocks until the event is signalled. Listing before that could miss disks that are still being
  // discovered. Index is just a required output here and is reused as the loop counter below.
  Status = gBS->WaitForEvent (1, WaitDiskEvent, &Index);
  TestPrint ("SasDiskCheck: disk discovery over: %r\n", Status);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // A failed lookup leaves the count at 0 and Disks at NULL, so the loop does nothing and a put or
  // get ends in the usage message. A plain listing still returns success.
  Status = FindDisks (&Disks, &Count);
  TestPrint ("SasDiskCheck: %d disks\n", Count);
  for (Index = 0; Index < Count; Index++) {
    ListDisk (Index, Disks[Index]);
  }

  Status = EFI_SUCCESS;
  if (Parameters->Argc > 1) {
    // Argc counts the program name, so put has 4 arguments and get has 5. The count is tested
    // first, which keeps StrCmp off arguments that are not there.
    BOOLEAN  Put = (Parameters->Argc == 4) && (StrCmp (Parameters->Argv[1], u"put") == 0);
    BOOLEAN  Get = (Parameters->Argc == 5) && (StrCmp (Parameters->Argv[1], u"get") == 0);

    // An unrecognised command takes Count as its number, so the one range check below rejects both
    // bad syntax and a disk that is not listed. With 2 disks, numbers 0 and 1 pass and 2 does not.
    Number = (Put || Get) ? (UINTN)StrDecimalToUint64 (Parameters->Argv[Put ? 3 : 2]) : Count;
    if (Number >= Count) {
      TestPrint ("SasDiskCheck: usage: put FILE N | get N BYTES FILE (N below %d)\n", Count);
      Status = EFI_INVALID_PARAMETER;
    } else {
      gBS->HandleProtocol (Disks[Number], &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo);
      Status = gBS->LocateProtocol (&gEfiShellProtocolGuid, NULL, (VOID **)&Shell);
      if (!EFI_ERROR (Status)) {
        // A number below Count means that Put or Get held, so here not Put implies Get.
        Status = Put ? PutFile (Shell, Parameters->Argv[2], BlockIo)
                     : GetFile (Shell, BlockIo, StrDecimalToUint64 (Parameters->Argv[3]), Parameters->Argv[4]);
      }
    }
  }

  if (Disks != NULL) {
    FreePool (Disks);
  }

  return Status;
}
