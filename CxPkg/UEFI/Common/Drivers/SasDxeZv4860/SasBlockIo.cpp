/** @file
  Disks as UEFI devices: the registration of each disk discovery hands over
  (device path, Block I/O, Disk Info on a new handle), block reads and
  writes through page-granular DMA bounce buffers at TPL_CALLBACK, and the
  Disk Info answers.
**/
#include "SasBlockIo.h"
#include "Sal.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/SafeMemLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// Publishes each disk as a new handle backed by one pool record, copied from the template below
// and then filled from the caller's SasDevInfo. Block I/O and Disk Info calls find that record
// again from the protocol pointer they are given. Reads and writes pass CheckTransfer and are then
// cut by Transfer into requests for SAS_StartIO. The record keeps its own copy of the disk
// description, which later requests and IDENTIFY answers read, so the caller's description need
// not outlive registration. SasFreeDevice undoes a registration that fails.
CONST SAS_DEVICE_PRIVATE_DATA  mSasDeviceTemplate = {
  SAS_DEVICE_SIGNATURE,
  NULL,
  {
    EFI_BLOCK_IO_PROTOCOL_REVISION,
    NULL,
    SasBlockIoReset,
    SasBlockIoReadBlocks,
    SasBlockIoWriteBlocks,
    SasBlockIoFlushBlocks,
  },
  {
    0,        // MediaId
    FALSE,    // RemovableMedia
    TRUE,     // MediaPresent
    FALSE,    // LogicalPartition
    FALSE,    // ReadOnly
    FALSE,    // WriteCaching
    512,      // BlockSize
    0,        // IoAlign
    0,        // LastBlock
    0,        // LowestAlignedLba
    1,        // LogicalBlocksPerPhysicalBlock
    0,        // OptimalTransferLengthGranularity
  },
  {
    { 0x5e948fe3, 0x26d3, 0x42b5, { 0xaf, 0x17, 0x61, 0x02, 0x87, 0x18, 0x8d, 0xec } },
    SasDiskInfoInquiry,
    SasDiskInfoIdentify,
    SasDiskInfoSenseData,
    SasDiskInfoWhichIde,
  },
  NULL,
  NULL,
  NULL,
};

// The node length is stored low byte first: the packed node is 44 bytes, so the pair is 44, 0.
// SasDriverBuildDevicePath sets the SAS address and target port in a pool copy; the other zero
// fields, the LUN among them, stay zero.
CONST SAS_DEVICE_PATH  mSasNodeTemplate = {
  { MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, { sizeof (SAS_DEVICE_PATH), 0 } },
  { 0xd487ddb4, 0x008b, 0x11d9, { 0xaf, 0xdc, 0x00, 0x10, 0x83, 0xff, 0xca, 0x4d } },
  0,
  0,
  0,
  0,
  0,
};

// Same layout rule as the SAS node. All three zero fields are replaced in the pool copy.
CONST SATA_DEVICE_PATH  mSataNodeTemplate = {
  { MESSAGING_DEVICE_PATH, MSG_SATA_DP, { sizeof (SATA_DEVICE_PATH), 0 } },
  0,
  0,
  0,
};

// The checks a read and a write share once the buffer size is known to be
// non-zero: whole blocks, inside the medium (an LBA near 2^64 does not
// wrap), aligned as the medium asks.
EFI_STATUS
CheckTransfer (
  IN CONST EFI_BLOCK_IO_MEDIA  *Media,
  IN EFI_LBA                   Lba,
  IN UINTN                     BufferSize,
  IN CONST VOID                *Buffer
  )
{
  // BlockSize must not be zero here. With 512-byte blocks, 1000 bytes leave a remainder of 488 and
  // are refused, which keeps the division below exact.
  if ((BufferSize % Media->BlockSize) != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }

  // At least 1, because callers have already turned away an empty buffer; otherwise Blocks - 1
  // below would wrap to a huge count.
  UINT64  Blocks = BufferSize / Media->BlockSize;

  // The first test must come first, since it keeps LastBlock - Lba from going below zero. With
  // LastBlock 99 and Lba 98, two blocks pass (1 > 1 is false) and three are refused (2 > 1).
  if ((Lba > Media->LastBlock) || (Blocks - 1 > Media->LastBlock - Lba)) {
    return EFI_INVALID_PARAMETER;
  }

  // An IoAlign of 0 or 1 asks for nothing. Registration leaves the template's 0 in place, and the
  // bounce buffers make the caller's alignment irrelevant to the DMA.
  if ((Media->IoAlign > 1) && (((UINTN)Buffer % Media->IoAlign) != 0)) {
    return EFI_INVALID_PARAMETER;
  }

  return EFI_SUCCESS;
}

// Moves BufferSize bytes between Buffer and the disk from Lba on, one
// request at a time, each through a bounce buffer of its own. A write
// fills the bounce buffer before raising the TPL; a read empties it
// after the transfer.
EFI_STATUS
Transfer (
  IN SAS_DEVICE_PRIVATE_DATA  *Device,
  IN UINT32                   Direction,
  IN EFI_LBA                  Lba,
  IN UINTN                    BufferSize,
  IN OUT UINT8                *Buffer
  )
{
  UINT32  BlockSize = Device->Media.BlockSize;
  UINT64  Done      = 0;

  // A failure partway returns at once: blocks moved by earlier requests stay moved, and the caller
  // is not told how many there were.
  while (Done < BufferSize) {
    UINT64  Bytes  = SasBlockIoRequestBytes (BlockSize, BufferSize - Done);
    UINT32  Pages  = 0;
    // The allocator reports the page count through Pages, and the matching free needs that same
    // count. An address of 0 means no memory.
    UINT64  Bounce = SAL_AllocDmaMem ((UINT32)Bytes, &Pages);

    if (Bounce == 0) {
      return EFI_OUT_OF_RESOURCES;
    }

    EFI_STATUS  Status = EFI_SUCCESS;

    if (Direction == SAL_IO_WRITE) {
      Status = MemCpyS ((VOID *)(UINTN)Bounce, (UINTN)Bytes, Buffer + Done, (UINTN)Bytes);
      if (EFI_ERROR (Status)) {
        // Nothing half-copied goes to the disk.
        DEBUG ((DEBUG_ERROR, "%a(%d):MemCpyS() run failed, Status = %r\n", __func__, __LINE__, Status));
        SAL_FreeDmaMem (Bounce, Pages);
        return Status;
      }
    }

    // The TPL is raised for one request at a time, so TPL_CALLBACK notifications can run between
    // requests but not during one. Callers must be at TPL_CALLBACK or below, as RaiseTPL cannot
    // lower the level.
    EFI_TPL       OldTpl  = gBS->RaiseTPL (TPL_CALLBACK);
    SasIoRequest  Request = { Device->DevInfo, Direction, Lba, (UINT32)Bytes, (VOID *)(UINTN)Bounce };

    // Any result but SAL_OK becomes EFI_DEVICE_ERROR. There is no return from here, because the
    // bounce buffer and the raised TPL still have to be undone.
    if (SAS_StartIO (&Request) != SAL_OK) {
      Status = EFI_DEVICE_ERROR;
      if (Direction == SAL_IO_WRITE) {
        DEBUG ((DEBUG_ERROR, "Sas write Io return error, status = %r\n", Status));
      } else {
        DEBUG ((DEBUG_ERROR, "Sas read Io return error, status = %r\n", Status));
      }
    } else if (Direction == SAL_IO_READ) {
      // Runs only after a successful request, so a failed read leaves this part of the caller's
      // buffer as it was.
      Status = MemCpyS (Buffer + Done, (UINTN)Bytes, (VOID *)(UINTN)Bounce, (UINTN)Bytes);
      if (EFI_ERROR (Status)) {
        DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Mem copy error. status = %r\n", __func__, __LINE__, Status));
      }
    }

    // Reached on success and failure alike. The read copy above has to be finished before the
    // bounce buffer goes.
    SAL_FreeDmaMem (Bounce, Pages);
    gBS->RestoreTPL (OldTpl);
    if (EFI_ERROR (Status)) {
      return Status;
    }

    // A request is whole blocks, so both counters stay in step: 4096 bytes at 512 per block move
    // Lba on by 8.
    Done += Bytes;
    Lba  += Bytes / BlockSize;
  }

  return EFI_SUCCESS;
}

}  // namespace

// ------------------------------------------------------------ registration

EFI_STATUS
SasDriverBuildDevicePath (
  IN  SasDevInfo                *Info,
  OUT EFI_DEVICE_PATH_PROTOCOL  **Node
  )
{
  if ((Info == NULL) || (Node == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  // Every type other than SAL_DEV_SAS gets a SATA node. Node is written only on success, and the
  // caller then owns the pool memory behind it.
  if (Info->DevType == SAL_DEV_SAS) {
    SAS_DEVICE_PATH  *Sas = (SAS_DEVICE_PATH *)AllocateCopyPool (sizeof (mSasNodeTemplate), &mSasNodeTemplate);

    if (Sas == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }

    // The address goes in as the full 64-bit value, while the slot keeps only its low 16 bits.
    Sas->SasAddress         = Info->SasAddr;
    Sas->RelativeTargetPort = (UINT16)Info->Slot;
    *Node                   = &Sas->Header;
  } else {
    SATA_DEVICE_PATH  *Sata = (SATA_DEVICE_PATH *)AllocateCopyPool (sizeof (mSataNodeTemplate), &mSataNodeTemplate);

    if (Sata == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }

    // Slot and card number both go into the node, so disks in the same slot of two controllers
    // still get different paths. Each value is cut to 16 bits.
    Sata->HBAPortNumber            = (UINT16)Info->Slot;
    Sata->PortMultiplierPortNumber = (UINT16)Info->CardId;
    Sata->Lun                      = (UINT16)Info->SasAddr;
    *Node                          = &Sata->Header;
  }

  return EFI_SUCCESS;
}

// Meant for a record whose protocols are not installed, since the handle would otherwise point at
// freed memory. Freeing Device does not free the description it refers to; that is passed
// separately, so it can also be released when no record was ever allocated.
VOID
SasFreeDevice (
  IN SAS_DEVICE_PRIVATE_DATA  *Device   OPTIONAL,
  IN SasDevInfo               *DevInfo  OPTIONAL
  )
{
  if (Device != NULL) {
    if (Device->DevicePath != NULL) {
      FreePool (Device->DevicePath);
    }

    FreePool (Device);
  }

  if (DevInfo != NULL) {
    // The copy's IDENTIFY pointer is the registration's own buffer.
    if (DevInfo->SataIdentify != NULL) {
      FreePool (DevInfo->SataIdentify);
    }

    FreePool (DevInfo);
  }
}

// Works as a chain of steps, each run only while Status is still good, ending in one cleanup block
// that knows what has been allocated so far.
EFI_STATUS
RegisterSasDevice (
  IN SAS_DRIVER_CONTEXT  *Context,
  IN SasDevInfo          *Info
  )
{
  if (Info == NULL) {
    DEBUG ((DEBUG_ERROR, "RegisterSasDevice SasDev == NULL!!\n"));
    return EFI_INVALID_PARAMETER;
  }

  SasDevInfo  *DevInfo = (SasDevInfo *)AllocatePool (sizeof (SasDevInfo));

  if (DevInfo == NULL) {
    DEBUG ((DEBUG_ERROR, "RegisterSasDevice SasDevInfo == NULL!!\n"));
    return EFI_OUT_OF_RESOURCES;
  }

  EFI_STATUS  Status = MemCpyS (DevInfo, sizeof (SasDevInfo), Info, sizeof (SasDevInfo));

  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "RegisterSasDevice MemCpyS fail status = %r !!\n", Status));
  }

  // From here on the copy owns what its IDENTIFY pointer designates, so that
  // a failure frees exactly what the registration took.
  DevInfo->SataIdentify = NULL;

  EFI_DEVICE_PATH_PROTOCOL  *Node   = NULL;
  EFI_DEVICE_PATH_PROTOCOL  *Path   = NULL;
  SAS_DEVICE_PRIVATE_DATA   *Device = NULL;

  Status = EFI_SUCCESS;
  if (Info->SataIdentify != NULL) {
    // Takes SAS_IDENTIFY_DATA_SIZE bytes, so a caller that gives a pointer must have at least 510
    // bytes behind it. A disk without IDENTIFY data keeps NULL.
    DevInfo->SataIdentify = (UINT16 *)AllocateCopyPool (SAS_IDENTIFY_DATA_SIZE, Info->SataIdentify);
    if (DevInfo->SataIdentify == NULL) {
      DEBUG ((DEBUG_ERROR, "RegisterSasDevice SataIdentify == NULL!!\n"));
      Status = EFI_OUT_OF_RESOURCES;
    }
  }

  if (!EFI_ERROR (Status)) {
    Status = SasDriverBuildDevicePath (DevInfo, &Node);
    if (EFI_ERROR (Status)) {
      DEBUG ((DEBUG_ERROR, "RegisterSasDevice SasDriverBuildDevicePath fail status = %r !!\n", Status));
    }
  }

  if (!EFI_ERROR (Status)) {
    // Builds a new path in pool memory: parent, node, end node. With a NULL parent the path is
    // just the node and its end.
    Path = AppendDevicePathNode ((Context != NULL) ? Context->ParentDevicePath : NULL, Node);
    if (Path == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
      DEBUG ((DEBUG_ERROR, "RegisterSasDevice AppendDevicePathNode fail status = %r !!\n", Status));
    }
  }

  if (!EFI_ERROR (Status)) {
    EFI_DEVICE_PATH_PROTOCOL  *Remaining = Path;
    EFI_HANDLE                Existing   = NULL;

    // LocateDevicePath moves Remaining past the part a handle matches. Only if it stops at the end
    // node does a handle already have this exact path; a match on the parent alone leaves the
    // disk's node over and is no duplicate.
    if (!EFI_ERROR (gBS->LocateDevicePath (&gEfiDevicePathProtocolGuid, &Remaining, &Existing)) &&
        (Existing != NULL) && IsDevicePathEnd (Remaining))
    {
      Status = EFI_ALREADY_STARTED;
      DEBUG ((DEBUG_ERROR, "RegisterSasDevice LocateDevicePath fail status = %r !!\n", Status));
    }
  }

  if (!EFI_ERROR (Status)) {
    // The copy brings the protocol functions and a NULL handle. What differs from disk to disk is
    // set below.
    Device = (SAS_DEVICE_PRIVATE_DATA *)AllocateCopyPool (sizeof (mSasDeviceTemplate), &mSasDeviceTemplate);
    if (Device == NULL) {
      DEBUG ((DEBUG_ERROR, "RegisterSasDevice SasDevice == NULL!!\n"));
      Status = EFI_OUT_OF_RESOURCES;
    }
  }

  if (!EFI_ERROR (Status)) {
    Device->Media.BlockSize = DevInfo->BlockSize;
    Device->Media.LastBlock = DevInfo->LastBlock;
    // Has to point into this record, so it can be set only once the record exists; the template
    // holds NULL.
    Device->BlockIo.Media   = &Device->Media;
    Device->DevicePath      = Path;
    Device->Context         = Context;
    Device->DevInfo         = DevInfo;
    // Without this, a failed installation would free the path twice: once through Path and once
    // through the record.
    Path                    = NULL;   // the record's now

    // The NULL handle makes this call create one. It installs all three protocols or none, so
    // after a failure nothing refers to the record and it can be freed.
    Status = gBS->InstallMultipleProtocolInterfaces (
                    &Device->Handle,
                    &gEfiDevicePathProtocolGuid,
                    Device->DevicePath,
                    &gEfiBlockIoProtocolGuid,
                    &Device->BlockIo,
                    &gEfiDiskInfoProtocolGuid,
                    &Device->DiskInfo,
                    NULL
                    );
    if (EFI_ERROR (Status)) {
      DEBUG ((DEBUG_ERROR, "RegisterSasDevice InstallMultipleProtocolInterfaces fail status = %r !!\n", Status));
    } else {
      DEBUG ((
        DEBUG_INFO,
        "SAS[%x] Reg %a [%x-%x] SA=0x%llx BS=%llx LastBlock=%llx\n",
        DevInfo->CardId,
        (DevInfo->DevType == SAL_DEV_SAS) ? "Sas" : "Sata",
        DevInfo->PortId,
        DevInfo->Slot,
        DevInfo->SasAddr,
        (UINT64)DevInfo->BlockSize,
        DevInfo->LastBlock
        ));
    }
  }

  // Freed on success too, because the appended path holds its own copy of the node.
  if (Node != NULL) {
    FreePool (Node);
  }

  if (EFI_ERROR (Status)) {
    // Still set only if the failure came before the record took the path over.
    if (Path != NULL) {
      FreePool (Path);
    }

    SasFreeDevice (Device, DevInfo);
    // Prints from the caller's Info, as the private copy has just been freed.
    DEBUG ((
      DEBUG_ERROR,
      "Failed to register SasDevice:Port %x SasAddr 0x%16llx, status = %r\n",
      Info->PortId,
      Info->SasAddr,
      Status
      ));
  }

  return Status;
}

// ---------------------------------------------------------------- Block I/O

UINT64
SasBlockIoRequestBytes (
  IN UINT32  BlockSize,
  IN UINT64  Remaining
  )
{
  // SAFE_MEM_MAX_SIZE is below the 32-bit byte count of a request, so one
  // bound serves both. A block past it still goes alone (and its copy is
  // refused), never as zero bytes.
  UINT64  Most = ((UINT64)SAFE_MEM_MAX_SIZE / BlockSize) * BlockSize;

  // The division rounds down to whole blocks: a limit of 10000 with 4096-byte blocks would give 2
  // * 4096 = 8192. A block larger than the limit gives 0, and returning that would keep Transfer
  // looping without progress.
  if (Most == 0) {
    Most = BlockSize;
  }

  return (Remaining < Most) ? Remaining : Most;
}

// Sends nothing to the disk and ignores both arguments.
EFI_STATUS
EFIAPI
SasBlockIoReset (
  IN EFI_BLOCK_IO_PROTOCOL  *This,
  IN BOOLEAN                ExtendedVerification
  )
{
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
SasBlockIoReadBlocks (
  IN  EFI_BLOCK_IO_PROTOCOL  *This,
  IN  UINT32                 MediaId,
  IN  EFI_LBA                Lba,
  IN  UINTN                  BufferSize,
  OUT VOID                   *Buffer
  )
{
  if ((This == NULL) || (Buffer == NULL)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Invalid Parametre! \n", __func__, __LINE__));
    return EFI_INVALID_PARAMETER;
  }

  // Steps back from the embedded BlockIo member to the record around it, so This must be the
  // interface registration installed, not a copy of it.
  SAS_DEVICE_PRIVATE_DATA  *Device = SAS_DEVICE_FROM_BLOCK_IO (This);

  ASSERT (Device->Signature == SAS_DEVICE_SIGNATURE);
  // Registration leaves the medium's id at the template's 0, so that is the id callers have to
  // pass.
  if (MediaId != This->Media->MediaId) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Warning, MediaId is Changed! \n", __func__, __LINE__));
    return EFI_MEDIA_CHANGED;
  }

  // Has to come before CheckTransfer, which relies on a non-empty buffer. It follows the id check,
  // so an empty read with an outdated id still reports the change.
  if (BufferSize == 0) {
    return EFI_SUCCESS;
  }

  EFI_STATUS  Status = CheckTransfer (This->Media, Lba, BufferSize, Buffer);

  if (EFI_ERROR (Status)) {
    return Status;
  }

  return Transfer (Device, SAL_IO_READ, Lba, BufferSize, (UINT8 *)Buffer);
}

// Checks in another order than the read: with a wrong media id and a NULL buffer, this returns
// EFI_MEDIA_CHANGED where the read returns EFI_INVALID_PARAMETER.
EFI_STATUS
EFIAPI
SasBlockIoWriteBlocks (
  IN EFI_BLOCK_IO_PROTOCOL  *This,
  IN UINT32                 MediaId,
  IN EFI_LBA                Lba,
  IN UINTN                  BufferSize,
  IN VOID                   *Buffer
  )
{
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  SAS_DEVICE_PRIVATE_DATA  *Device = SAS_DEVICE_FROM_BLOCK_IO (This);

  ASSERT (Device->Signature == SAS_DEVICE_SIGNATURE);
  if (MediaId != This->Media->MediaId) {
    return EFI_MEDIA_CHANGED;
  }

  if (Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  if (BufferSize == 0) {
    return EFI_SUCCESS;
  }

  EFI_STATUS  Status = CheckTransfer (This->Media, Lba, BufferSize, Buffer);

  if (EFI_ERROR (Status)) {
    return Status;
  }

  return Transfer (Device, SAL_IO_WRITE, Lba, BufferSize, (UINT8 *)Buffer);
}

// Nothing is held back at this level, since a write returns only after its last SAS_StartIO call,
// so there is nothing to send on.
EFI_STATUS
EFIAPI
SasBlockIoFlushBlocks (
  IN EFI_BLOCK_IO_PROTOCOL  *This
  )
{
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------- Disk Info

EFI_STATUS
EFIAPI
SasDiskInfoInquiry (
  IN     EFI_DISK_INFO_PROTOCOL  *This,
  IN OUT VOID                    *InquiryData,
  IN OUT UINT32                  *InquiryDataSize
  )
{
  // No inquiry data is kept in the record; the caller's buffer and size stay untouched.
  return EFI_NOT_FOUND;
}

EFI_STATUS
EFIAPI
SasDiskInfoIdentify (
  IN     EFI_DISK_INFO_PROTOCOL  *This,
  IN OUT VOID                    *IdentifyData,
  IN OUT UINT32                  *IdentifyDataSize
  )
{
  // Compared before the record is looked up. The template carries the IDE interface GUID, so a
  // registered disk passes.
  if (!CompareGuid (&This->Interface, &gEfiDiskInfoIdeInterfaceGuid)) {
    DEBUG ((DEBUG_ERROR, "%a(%d): Error!\n", __func__, __LINE__));
    return EFI_UNSUPPORTED;
  }

  SAS_DEVICE_PRIVATE_DATA  *Device = SAS_DEVICE_FROM_DISK_INFO (This);

  ASSERT (Device->Signature == SAS_DEVICE_SIGNATURE);
  if (Device->DevInfo->SataIdentify == NULL) {
    return EFI_BUFFER_TOO_SMALL;
  }

  // A buffer too small for the whole IDENTIFY data is told the size it
  // needs and left as it was.
  if (*IdentifyDataSize < SAS_IDENTIFY_DATA_SIZE) {
    *IdentifyDataSize = SAS_IDENTIFY_DATA_SIZE;
    return EFI_BUFFER_TOO_SMALL;
  }

  // Both sizes are the full 510 bytes, 255 words; the check above has made sure the caller's
  // buffer holds them.
  EFI_STATUS  Status = MemCpyS (IdentifyData, SAS_IDENTIFY_DATA_SIZE, Device->DevInfo->SataIdentify, SAS_IDENTIFY_DATA_SIZE);

  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "%a(%d): MemCpyS error!\n", __func__, __LINE__));
    return Status;
  }

  *IdentifyDataSize = SAS_IDENTIFY_DATA_SIZE;
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
SasDiskInfoSenseData (
  IN     EFI_DISK_INFO_PROTOCOL  *This,
  IN OUT VOID                    *SenseData,
  IN OUT UINT32                  *SenseDataSize,
  OUT    UINT8                   *SenseDataNumber
  )
{
  // Sense data is not kept either, and none of the outputs are written.
  return EFI_NOT_FOUND;
}

EFI_STATUS
EFIAPI
SasDiskInfoWhichIde (
  IN  EFI_DISK_INFO_PROTOCOL  *This,
  OUT UINT32                  *IdeChannel,
  OUT UINT32                  *IdeDevice
  )
{
  return EFI_SUCCESS;
}
