/** @file
  Disk Info protocol: the raw identification data of a disk (INQUIRY,
  IDENTIFY, sense data), tagged with the kind of interface it came from.
**/
#ifndef PROTOCOL_DISK_INFO_H_
#define PROTOCOL_DISK_INFO_H_

#include <Uefi.h>

// Declares the interface that hands out a disk's identification data as the device returned it. A
// caller first compares Interface with the GUIDs below, because that value tells how the returned
// bytes are to be read, and then calls the method that suits it. Buffer sizes travel both ways
// through the size pointers.
inline EFI_GUID gEfiDiskInfoProtocolGuid = { 0xd432a67f, 0x14dc, 0x484b, { 0xb3, 0xbb, 0x3f, 0x02, 0x91, 0x84, 0x93, 0x27 } };

// Values of the Interface member.
inline EFI_GUID gEfiDiskInfoIdeInterfaceGuid = { 0x5e948fe3, 0x26d3, 0x42b5, { 0xaf, 0x17, 0x61, 0x02, 0x87, 0x18, 0x8d, 0xec } };
inline EFI_GUID gEfiDiskInfoScsiInterfaceGuid = { 0x08f74baa, 0xea36, 0x41d9, { 0x95, 0x21, 0x21, 0xa7, 0x0f, 0x87, 0x80, 0xbc } };
inline EFI_GUID gEfiDiskInfoUsbInterfaceGuid = { 0xcb871572, 0xc11a, 0x47b5, { 0xb4, 0x92, 0x67, 0x5e, 0xaf, 0xa7, 0x77, 0x27 } };
inline EFI_GUID gEfiDiskInfoAhciInterfaceGuid = { 0x9e498932, 0x4abc, 0x45af, { 0xa3, 0x4d, 0x02, 0x47, 0x78, 0x7b, 0xe7, 0xc6 } };
inline EFI_GUID gEfiDiskInfoNvmeInterfaceGuid = { 0x3ab14680, 0x5d3f, 0x4a4d, { 0xbc, 0xdc, 0xcc, 0x38, 0x00, 0x18, 0xc7, 0xf7 } };
inline EFI_GUID gEfiDiskInfoUfsInterfaceGuid = { 0x4b3029cc, 0x6b98, 0x47fb, { 0xbc, 0x96, 0x76, 0xdc, 0xb8, 0x04, 0x41, 0xf0 } };
inline EFI_GUID gEfiDiskInfoSdMmcInterfaceGuid = { 0x8deec992, 0xd39c, 0x4a5c, { 0xab, 0x6b, 0x98, 0x6e, 0x14, 0x24, 0x2b, 0x9d } };

typedef struct _EFI_DISK_INFO_PROTOCOL EFI_DISK_INFO_PROTOCOL;

// Sizes are in bytes: in, the caller's buffer; out, the data returned.
typedef EFI_STATUS (EFIAPI *EFI_DISK_INFO_INQUIRY)(EFI_DISK_INFO_PROTOCOL *This, VOID *InquiryData, UINT32 *InquiryDataSize);
typedef EFI_STATUS (EFIAPI *EFI_DISK_INFO_IDENTIFY)(EFI_DISK_INFO_PROTOCOL *This, VOID *IdentifyData, UINT32 *IdentifyDataSize);
// SenseDataNumber is an output as well, reporting how many sense records the buffer received.
typedef EFI_STATUS (EFIAPI *EFI_DISK_INFO_SENSE_DATA)(EFI_DISK_INFO_PROTOCOL *This, VOID *SenseData, UINT32 *SenseDataSize, UINT8 *SenseDataNumber);
// Gives the position of the disk through two outputs, channel and device, and does not transfer
// disk data.
typedef EFI_STATUS (EFIAPI *EFI_DISK_INFO_WHICH_IDE)(EFI_DISK_INFO_PROTOCOL *This, UINT32 *IdeChannel, UINT32 *IdeDevice);

struct _EFI_DISK_INFO_PROTOCOL {
  // The GUID is stored by value, so compare its contents with one of the interface GUIDs;
  // comparing addresses would never match.
  EFI_GUID                  Interface;
  EFI_DISK_INFO_INQUIRY     Inquiry;
  EFI_DISK_INFO_IDENTIFY    Identify;
  EFI_DISK_INFO_SENSE_DATA  SenseData;
  EFI_DISK_INFO_WHICH_IDE   WhichIde;
};

// The 16-byte GUID ends on an 8-byte boundary, so the first function pointer follows without
// padding.
static_assert (OFFSET_OF (EFI_DISK_INFO_PROTOCOL, Inquiry) == 16, "disk info protocol");
static_assert (OFFSET_OF (EFI_DISK_INFO_PROTOCOL, WhichIde) == 40, "disk info protocol");
static_assert (sizeof (EFI_DISK_INFO_PROTOCOL) == 48, "disk info protocol");

#endif
