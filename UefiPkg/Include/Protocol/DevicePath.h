/** @file
  Device path protocol and the node types the firmware builds or parses.
**/
#ifndef PROTOCOL_DEVICE_PATH_H_
#define PROTOCOL_DEVICE_PATH_H_

#include <Uefi/UefiBaseType.h>

// Defines the binary form of device paths: packed nodes laid end to end, each opening with the
// same four-byte header. A reader checks Type and SubType, casts the node to the matching
// structure and moves on by Length until it meets the end node. Packing is part of the format,
// since a node can start at any byte address and its fields may be unaligned.
inline EFI_GUID gEfiDevicePathProtocolGuid = { 0x09576e91, 0x6d3f, 0x11d2, { 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b } };

#pragma pack(push, 1)

typedef struct {
  UINT8  Type;
  // Has meaning only together with Type: 0x01 is a PCI node under the hardware type, an ACPI node
  // under the ACPI type and a hard drive under the media type.
  UINT8  SubType;
  // Little-endian size of the whole node, header included; a 12-byte ACPI node stores 0x0C, 0x00.
  // Kept as two bytes so that it can be read at an odd address.
  UINT8  Length[2];
} EFI_DEVICE_PATH_PROTOCOL;

typedef EFI_DEVICE_PATH_PROTOCOL EFI_DEVICE_PATH;

#define HARDWARE_DEVICE_PATH   0x01
#define ACPI_DEVICE_PATH       0x02
#define MESSAGING_DEVICE_PATH  0x03
#define MEDIA_DEVICE_PATH      0x04
#define BBS_DEVICE_PATH        0x05
#define END_DEVICE_PATH_TYPE   0x7f

#define END_ENTIRE_DEVICE_PATH_SUBTYPE    0xFF
// Ends one instance of a multi-instance path, with another following; only the 0xFF subtype ends
// the whole path.
#define END_INSTANCE_DEVICE_PATH_SUBTYPE  0x01
#define END_DEVICE_PATH_LENGTH            (sizeof (EFI_DEVICE_PATH_PROTOCOL))

#define HW_PCI_DP        0x01
#define HW_MEMMAP_DP     0x03
#define HW_VENDOR_DP     0x04
#define HW_CONTROLLER_DP 0x05

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  // Function comes before Device in the node, the reverse of the usual device, function order.
  UINT8                     Function;
  UINT8                     Device;
} PCI_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT32                    MemoryType;
  EFI_PHYSICAL_ADDRESS      StartingAddress;
  EFI_PHYSICAL_ADDRESS      EndingAddress;
} MEMMAP_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  EFI_GUID                  Guid;
} VENDOR_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT32                    ControllerNumber;
} CONTROLLER_DEVICE_PATH;

#define ACPI_DP           0x01
#define ACPI_EXTENDED_DP  0x02
#define ACPI_ADR_DP       0x03

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT32                    HID;
  UINT32                    UID;
} ACPI_HID_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT32                    ADR;
} ACPI_ADR_DEVICE_PATH;

#define PNP_EISA_ID_CONST       0x41d0
#define EISA_ID(_Name, _Num)    ((UINT32)((_Name) | (_Num) << 16))
// Puts the PNP number in the high half and the packed vendor code in the low half: 0x0A03 becomes
// 0x0A0341D0.
#define EISA_PNP_ID(_PNPId)     (EISA_ID(PNP_EISA_ID_CONST, (_PNPId)))
// Packs the fields of a display _ADR value, masking each to its width so that a large argument
// cannot spill into its neighbour. Scheme 1, BIOS-detect 1 and type 1 with the rest 0 give
// 0x80000000 | 0x10000 | 0x100 = 0x80010100.
#define ACPI_DISPLAY_ADR(_DeviceIdScheme, _HeadId, _NonVgaOutput, _BiosCanDetect, _VendorInfo, _Type, _Port, _Index) \
  ((UINT32)((((_DeviceIdScheme) & 0x1) << 31) | (((_HeadId) & 0x7) << 18) | (((_NonVgaOutput) & 0x1) << 17) | \
            (((_BiosCanDetect) & 0x1) << 16) | (((_VendorInfo) & 0xf) << 12) | (((_Type) & 0xf) << 8) | \
            (((_Port) & 0xf) << 4) | ((_Index) & 0xf)))
#define ACPI_ADR_DISPLAY_TYPE_OTHER          0
#define ACPI_ADR_DISPLAY_TYPE_VGA            1
#define ACPI_ADR_DISPLAY_TYPE_EXTERNAL_DIGITAL  3

#define MSG_SCSI_DP      0x02
#define MSG_USB_DP       0x05
#define MSG_MAC_ADDR_DP  0x0b
#define MSG_VENDOR_DP    0x0a
#define MSG_SATA_DP      0x12
#define MSG_SASEX_DP     0x16

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT16                    Pun;
  UINT16                    Lun;
} SCSI_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT16                    HBAPortNumber;
  UINT16                    PortMultiplierPortNumber;
  UINT16                    Lun;
} SATA_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  // Held as bytes, unlike the UINT64 address in SAS_DEVICE_PATH, so the two fields are not
  // interchangeable by plain assignment.
  UINT8                     SasAddress[8];
  UINT8                     Lun[8];
  UINT16                    DeviceTopology;
  UINT16                    RelativeTargetPort;
} SASEX_DEVICE_PATH;

// The messaging vendor node of a SAS device (the UEFI specification's SAS
// vendor GUID): 44 bytes.
inline EFI_GUID gEfiSasDevicePathGuid = { 0xd487ddb4, 0x008b, 0x11d9, { 0xaf, 0xdc, 0x00, 0x10, 0x83, 0xff, 0xca, 0x4d } };

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  EFI_GUID                  Guid;
  // Takes up bytes 20 to 23 and so places SasAddress at offset 24, as asserted below.
  UINT32                    Reserved;
  UINT64                    SasAddress;
  UINT64                    Lun;
  UINT16                    DeviceTopology;
  UINT16                    RelativeTargetPort;
} SAS_DEVICE_PATH;

#define MEDIA_HARDDRIVE_DP       0x01
#define MEDIA_VENDOR_DP          0x03
#define MEDIA_FILEPATH_DP        0x04
#define MEDIA_PIWG_FW_FILE_DP    0x06
#define MEDIA_PIWG_FW_VOL_DP     0x07

// PathName stands for a null-terminated string of any length, so sizeof does not give the size of
// a real node.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  CHAR16                    PathName[1];
} FILEPATH_DEVICE_PATH;

// Size without the name, 4 bytes. A two-character name with its terminator adds 6, giving a node
// Length of 10.
#define SIZE_OF_FILEPATH_DEVICE_PATH  OFFSET_OF (FILEPATH_DEVICE_PATH, PathName)

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  EFI_GUID                  FvFileName;
} MEDIA_FW_VOL_FILEPATH_DEVICE_PATH;

#pragma pack(pop)

// These sizes and offsets are the stored format; a failure here means that packing was lost or a
// field changed.
static_assert (sizeof (EFI_DEVICE_PATH_PROTOCOL) == 4, "device path node header");
static_assert (sizeof (PCI_DEVICE_PATH) == 6, "PCI node");
static_assert (sizeof (ACPI_HID_DEVICE_PATH) == 12, "ACPI node");
static_assert (sizeof (SATA_DEVICE_PATH) == 10, "SATA node");
static_assert (sizeof (SASEX_DEVICE_PATH) == 24, "SAS Ex node");
static_assert (sizeof (SAS_DEVICE_PATH) == 44, "SAS vendor node");
static_assert (OFFSET_OF (SAS_DEVICE_PATH, SasAddress) == 24, "SAS vendor node");
static_assert (OFFSET_OF (SAS_DEVICE_PATH, RelativeTargetPort) == 42, "SAS vendor node");
static_assert (sizeof (VENDOR_DEVICE_PATH) == 20, "vendor node");
static_assert (sizeof (CONTROLLER_DEVICE_PATH) == 8, "controller node");

#endif
