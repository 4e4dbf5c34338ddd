/** @file
  The UEFI face of each disk: its private record with Block I/O, the
  medium and Disk Info, its device path node, and the routines behind them.
**/
#ifndef SAS_BLOCK_IO_H_
#define SAS_BLOCK_IO_H_

#include <Uefi.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DiskInfo.h>

#include "SasDxeDriver.h"

#define SAS_DEVICE_SIGNATURE  SIGNATURE_32 ('S', 'A', 'S', '0')

// Bytes of ATA IDENTIFY data a SATA disk keeps (words 0 to 254).
#define SAS_IDENTIFY_DATA_SIZE  510

// One published disk. Block I/O and Disk Info lead back to it by their
// fixed place in the record.
typedef struct {
  UINT32                    Signature;
  EFI_HANDLE                Handle;
  EFI_BLOCK_IO_PROTOCOL     BlockIo;
  EFI_BLOCK_IO_MEDIA        Media;
  EFI_DISK_INFO_PROTOCOL    DiskInfo;
  EFI_DEVICE_PATH_PROTOCOL  *DevicePath;
  SAS_DRIVER_CONTEXT        *Context;
  SasDevInfo                *DevInfo;     // the record's own copy
} SAS_DEVICE_PRIVATE_DATA;

#define SAS_DEVICE_FROM_BLOCK_IO(a)   BASE_CR (a, SAS_DEVICE_PRIVATE_DATA, BlockIo)
#define SAS_DEVICE_FROM_DISK_INFO(a)  BASE_CR (a, SAS_DEVICE_PRIVATE_DATA, DiskInfo)

EFI_STATUS
SasDriverBuildDevicePath (
  IN  SasDevInfo                *Info,
  OUT EFI_DEVICE_PATH_PROTOCOL  **Node
  );

VOID
SasFreeDevice (
  IN SAS_DEVICE_PRIVATE_DATA  *Device   OPTIONAL,
  IN SasDevInfo               *DevInfo  OPTIONAL
  );

// The bytes of one request (one bounce buffer, one SasIoRequest) out of
// Remaining: whole blocks, no more than one request and one bounded copy
// carry.
UINT64
SasBlockIoRequestBytes (
  IN UINT32  BlockSize,
  IN UINT64  Remaining
  );

EFI_STATUS EFIAPI SasBlockIoReset (IN EFI_BLOCK_IO_PROTOCOL *This, IN BOOLEAN ExtendedVerification);
EFI_STATUS EFIAPI SasBlockIoReadBlocks (IN EFI_BLOCK_IO_PROTOCOL *This, IN UINT32 MediaId, IN EFI_LBA Lba, IN UINTN BufferSize, OUT VOID *Buffer);
EFI_STATUS EFIAPI SasBlockIoWriteBlocks (IN EFI_BLOCK_IO_PROTOCOL *This, IN UINT32 MediaId, IN EFI_LBA Lba, IN UINTN BufferSize, IN VOID *Buffer);
EFI_STATUS EFIAPI SasBlockIoFlushBlocks (IN EFI_BLOCK_IO_PROTOCOL *This);

EFI_STATUS EFIAPI SasDiskInfoInquiry (IN EFI_DISK_INFO_PROTOCOL *This, IN OUT VOID *InquiryData, IN OUT UINT32 *InquiryDataSize);
EFI_STATUS EFIAPI SasDiskInfoIdentify (IN EFI_DISK_INFO_PROTOCOL *This, IN OUT VOID *IdentifyData, IN OUT UINT32 *IdentifyDataSize);
EFI_STATUS EFIAPI SasDiskInfoSenseData (IN EFI_DISK_INFO_PROTOCOL *This, IN OUT VOID *SenseData, IN OUT UINT32 *SenseDataSize, OUT UINT8 *SenseDataNumber);
EFI_STATUS EFIAPI SasDiskInfoWhichIde (IN EFI_DISK_INFO_PROTOCOL *This, OUT UINT32 *IdeChannel, OUT UINT32 *IdeDevice);

#endif
