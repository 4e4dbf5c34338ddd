/** @file
  SMBIOS 3.x: the structure header, the entry points, and the records the
  firmware reads or writes (types 0, 1, 2, 3, 11, 13 and 127). Records are packed
  byte layouts followed by their string set; a string field holds the
  1-based number of its string in that set, 0 for none.
**/
#ifndef INDUSTRY_STANDARD_SMBIOS_H_
#define INDUSTRY_STANDARD_SMBIOS_H_

#include <Base.h>

// One byte wide, as the type is stored in the structure header; the handle is two bytes and the
// string number one, so a record can refer to at most 255 strings.
typedef UINT8        SMBIOS_TYPE;
typedef SMBIOS_TYPE  EFI_SMBIOS_TYPE;
typedef UINT16       SMBIOS_HANDLE;
typedef UINT8        SMBIOS_TABLE_STRING;

// 0xFFFF: no handle (and "not a handle" in handle fields).
#define SMBIOS_HANDLE_RESERVED  0xFFFF

// Counts characters; a buffer for such a string needs one more for the terminating NUL.
#define SMBIOS_STRING_MAX_LENGTH  64

#define SMBIOS_TYPE_BIOS_INFORMATION               0
#define SMBIOS_TYPE_SYSTEM_INFORMATION             1
#define SMBIOS_TYPE_BASEBOARD_INFORMATION          2
#define SMBIOS_TYPE_SYSTEM_ENCLOSURE               3
// A number listed here does not imply a record layout below. Types such as 4, 7, 16 and 17 have
// only their number, so their fields cannot be reached through SMBIOS_STRUCTURE_POINTER.
#define SMBIOS_TYPE_PROCESSOR_INFORMATION          4
#define SMBIOS_TYPE_CACHE_INFORMATION              7
#define SMBIOS_TYPE_PORT_CONNECTOR_INFORMATION     8
#define SMBIOS_TYPE_SYSTEM_SLOTS                   9
#define SMBIOS_TYPE_OEM_STRINGS                    11
#define SMBIOS_TYPE_SYSTEM_CONFIGURATION_OPTIONS   12
#define SMBIOS_TYPE_BIOS_LANGUAGE_INFORMATION      13
#define SMBIOS_TYPE_PHYSICAL_MEMORY_ARRAY          16
#define SMBIOS_TYPE_MEMORY_DEVICE                  17
#define SMBIOS_TYPE_MEMORY_ARRAY_MAPPED_ADDRESS    19
#define SMBIOS_TYPE_SYSTEM_BOOT_INFORMATION        32
#define SMBIOS_TYPE_IPMI_DEVICE_INFORMATION        38
#define SMBIOS_TYPE_SYSTEM_POWER_SUPPLY            39
#define SMBIOS_TYPE_ONBOARD_DEVICES_EXTENDED_INFORMATION  41
// Marks a record to be ignored. Its Length and string set remain valid, so a table walk steps over
// it as over any other record.
#define SMBIOS_TYPE_INACTIVE                       126
// Ends the walk. It matters most with the 3.0 entry point, which has no structure count.
#define SMBIOS_TYPE_END_OF_TABLE                   127

#pragma pack(push, 1)

//
// Entry points. The 3.0 one (anchor "_SM3_") gives a 64-bit table address
// and a maximum table size; the 2.1 one ("_SM_" with "_DMI_") a 32-bit
// address, the exact length and the structure count.
//
typedef struct {
  // Four characters without a terminating NUL, so compare exactly four bytes.
  UINT8   AnchorString[4];
  // Makes the bytes of the whole entry point add up to 0 modulo 256. That range includes the
  // intermediate part, so fill in IntermediateChecksum first and this byte last, with the byte
  // itself set to 0 while summing.
  UINT8   EntryPointStructureChecksum;
  UINT8   EntryPointLength;
  UINT8   MajorVersion;
  UINT8   MinorVersion;
  UINT16  MaxStructureSize;
  UINT8   EntryPointRevision;
  UINT8   FormattedArea[5];
  // Starts a second checksummed area at offset 0x10 that runs to the end of the structure, 0x0F
  // bytes, with its own checksum in the next byte.
  UINT8   IntermediateAnchorString[5];
  UINT8   IntermediateChecksum;
  // Being 16 bits wide, it limits the table to 65535 bytes, and the 32-bit TableAddress requires
  // the table to lie below 4 GiB. A table beyond either limit needs the 3.0 entry point.
  UINT16  TableLength;
  UINT32  TableAddress;
  UINT16  NumberOfSmbiosStructures;
  UINT8   SmbiosBcdRevision;
} SMBIOS_TABLE_ENTRY_POINT;

typedef struct {
  // Five characters here against four in the 2.1 entry point, which moves the checksum to offset
  // 5. Identify the anchor before reading any other field.
  UINT8   AnchorString[5];
  UINT8   EntryPointStructureChecksum;
  UINT8   EntryPointLength;
  UINT8   MajorVersion;
  UINT8   MinorVersion;
  UINT8   DocRev;
  UINT8   EntryPointRevision;
  UINT8   Reserved;
  // An upper bound, not the exact length. Walk until the end-of-table record and use this value to
  // stop a damaged table from running past its buffer.
  UINT32  TableMaximumSize;
  UINT64  TableAddress;
} SMBIOS_TABLE_3_0_ENTRY_POINT;

//
// Header of every structure. Length covers the formatted part only; the
// string set follows it and ends with two NUL bytes.
//
typedef struct {
  SMBIOS_TYPE    Type;
  // Step to the string set by this value, not by sizeof, because older or newer producers may
  // write shorter or longer records. Check that it covers a field before reading it. A record
  // without strings still has the two NUL bytes, so a type 127 record with Length 4 takes 6 bytes
  // in the table.
  UINT8          Length;
  SMBIOS_HANDLE  Handle;
} SMBIOS_STRUCTURE;

//
// Type 0: BIOS Information (the 3.1 and later layout, 26 bytes).
//
// BIOS characteristics (BiosCharacteristics bits).
#define MISC_BIOS_CHARACTERISTICS_NOT_SUPPORTED      (1ull << 3)
// The ull suffix keeps these masks 64 bits wide, matching BiosCharacteristics; inverting a 32-bit
// unsigned mask would clear the upper half of the field.
#define MISC_BIOS_CHARACTERISTICS_PCI_SUPPORTED      (1ull << 7)
#define MISC_BIOS_CHARACTERISTICS_UPGRADEABLE        (1ull << 11)
#define MISC_BIOS_CHARACTERISTICS_SELECTABLE_BOOT    (1ull << 16)
// Extension byte 2.
#define MISC_BIOS_CHARACTERISTICS_EXT2_UEFI_SUPPORTED  0x08

typedef struct {
  SMBIOS_STRUCTURE     Hdr;
  SMBIOS_TABLE_STRING  Vendor;
  SMBIOS_TABLE_STRING  BiosVersion;
  UINT16               BiosSegment;            // 0 on UEFI platforms
  SMBIOS_TABLE_STRING  BiosReleaseDate;
  // For example 0x7F gives 64 KiB * 128 = 8 MiB. The byte cannot express 16 MiB or more, hence the
  // escape value 0xFF.
  UINT8                BiosSize;               // 64 KiB * (n + 1); 0xFF: see ExtendedBiosSize
  UINT64               BiosCharacteristics;
  // Numbered from 1 in the macro names but from 0 here:
  // MISC_BIOS_CHARACTERISTICS_EXT2_UEFI_SUPPORTED is tested in element [1].
  UINT8                BIOSCharacteristicsExtensionBytes[2];
  UINT8                SystemBiosMajorRelease;
  UINT8                SystemBiosMinorRelease;
  UINT8                EmbeddedControllerFirmwareMajorRelease;
  UINT8                EmbeddedControllerFirmwareMinorRelease;
  // The unit is in the top two bits: 0x0020 is 32 MiB and 0x4001 is 1 GiB. Records from before
  // SMBIOS 3.1 end earlier, so check Hdr.Length first.
  UINT16               ExtendedBiosSize;       // bits 0-13 size, bits 14-15 unit (0 MiB, 1 GiB)
} SMBIOS_TABLE_TYPE0;

//
// Type 1: System Information.
//
typedef enum {
  // Values are stored in a record, so they are fixed by number. The record uses UINT8 for the
  // field, since an enum member would normally take four bytes and displace SKUNumber.
  SystemWakeupTypeReserved        = 0x00,
  SystemWakeupTypeOther           = 0x01,
  SystemWakeupTypeUnknown         = 0x02,
  SystemWakeupTypeApmTimer        = 0x03,
  SystemWakeupTypeModemRing       = 0x04,
  SystemWakeupTypeLanRemote       = 0x05,
  SystemWakeupTypePowerSwitch     = 0x06,
  SystemWakeupTypePciPme          = 0x07,
  SystemWakeupTypeAcPowerRestored = 0x08
} MISC_SYSTEM_WAKEUP_TYPE;

typedef struct {
  SMBIOS_STRUCTURE     Hdr;
  SMBIOS_TABLE_STRING  Manufacturer;
  SMBIOS_TABLE_STRING  ProductName;
  SMBIOS_TABLE_STRING  Version;
  SMBIOS_TABLE_STRING  SerialNumber;
  // Byte order matters when printing: 00112233-4455-6677-... is stored as 33 22 11 00 55 44 77 66,
  // and the last eight bytes stay in written order. It starts at offset 8, so it needs no padding
  // even in an unpacked layout.
  GUID                 Uuid;           // first three fields little-endian
  UINT8                WakeUpType;     // MISC_SYSTEM_WAKEUP_TYPE
  SMBIOS_TABLE_STRING  SKUNumber;
  SMBIOS_TABLE_STRING  Family;
} SMBIOS_TABLE_TYPE1;

//
// Type 2: Baseboard (or Module) Information.
//
#define BASE_BOARD_FEATURE_HOSTING_BOARD    0x01
// Feature flags combine by OR: a replaceable main board would carry 0x01 | 0x08 = 0x09.
#define BASE_BOARD_FEATURE_REQUIRES_DAUGHTER_CARD  0x02
#define BASE_BOARD_FEATURE_REMOVABLE        0x04
#define BASE_BOARD_FEATURE_REPLACEABLE      0x08
#define BASE_BOARD_FEATURE_HOT_SWAPPABLE    0x10

typedef enum {
  // Numbering starts at 1, so a zeroed record does not hold a defined board type.
  BaseBoardTypeUnknown                                 = 0x01,
  BaseBoardTypeOther                                   = 0x02,
  BaseBoardTypeServerBlade                             = 0x03,
  BaseBoardTypeConnectivitySwitch                      = 0x04,
  BaseBoardTypeSystemManagementModule                  = 0x05,
  BaseBoardTypeProcessorModule                         = 0x06,
  BaseBoardTypeIOModule                                = 0x07,
  BaseBoardTypeMemoryModule                            = 0x08,
  BaseBoardTypeDaughterBoard                           = 0x09,
  BaseBoardTypeMotherBoard                             = 0x0A,
  BaseBoardTypeProcessorMemoryModule                   = 0x0B,
  BaseBoardTypeProcessorIOModule                       = 0x0C,
  BaseBoardTypeInterconnectBoard                       = 0x0D
} BASE_BOARD_TYPE;

typedef struct {
  SMBIOS_STRUCTURE     Hdr;
  SMBIOS_TABLE_STRING  Manufacturer;
  SMBIOS_TABLE_STRING  ProductName;
  SMBIOS_TABLE_STRING  Version;
  SMBIOS_TABLE_STRING  SerialNumber;
  SMBIOS_TABLE_STRING  AssetTag;
  UINT8                FeatureFlag;            // BASE_BOARD_FEATURE_* bits
  SMBIOS_TABLE_STRING  LocationInChassis;
  // Handle of the type 3 record for the enclosure that holds this board. It must equal the
  // Hdr.Handle of that record, so it has to be filled in after the chassis handle is known.
  UINT16               ChassisHandle;
  UINT8                BoardType;              // BASE_BOARD_TYPE
  UINT8                NumberOfContainedObjectHandles;
  // Stands for a variable number of handles given by the preceding count. The formatted length is
  // 0x0F + 2 * n: 0x0F with none, 0x11 with one. Using sizeof for a board without contained
  // objects would count two bytes too many and place the string set wrongly.
  UINT16               ContainedObjectHandles[1];
} SMBIOS_TABLE_TYPE2;

//
// Type 3: System Enclosure or Chassis.
//
typedef struct {
  // One entry of the variable list in a type 3 record, three bytes long. When reading, step by
  // ContainedElementRecordLength instead of sizeof, since the record states its own entry size.
  UINT8  ContainedElementType;
  UINT8  ContainedElementMinimum;
  UINT8  ContainedElementMaximum;
} CONTAINED_ELEMENT;

typedef struct {
  SMBIOS_STRUCTURE     Hdr;
  SMBIOS_TABLE_STRING  Manufacturer;
  // Mask with 0x7F to get the chassis type: 0x83 is type 3 with a lock.
  UINT8                Type;                   // bit 7: chassis lock present
  SMBIOS_TABLE_STRING  Version;
  SMBIOS_TABLE_STRING  SerialNumber;
  SMBIOS_TABLE_STRING  AssetTag;
  UINT8                BootupState;
  UINT8                PowerSupplyState;
  UINT8                ThermalState;
  UINT8                SecurityStatus;
  UINT8                OemDefined[4];
  UINT8                Height;
  UINT8                NumberofPowerCords;
  UINT8                ContainedElementCount;
  UINT8                ContainedElementRecordLength;
  // The list may be empty, in which case SKUNumber occupies this very offset. Its position is 0x15
  // + ContainedElementCount * ContainedElementRecordLength: 0x15 for no elements, 0x1B for two of
  // three bytes. Hdr.Length must include that byte, so sizeof is not the record length in general.
  CONTAINED_ELEMENT    ContainedElements[1];
  // Then SMBIOS_TABLE_STRING SKUNumber, after all contained elements.
} SMBIOS_TABLE_TYPE3;

//
// Type 11: OEM Strings.
//
typedef struct {
  SMBIOS_STRUCTURE  Hdr;
  // The record has no field for each string; they are simply numbers 1 to StringCount of the
  // string set.
  UINT8             StringCount;
} SMBIOS_TABLE_TYPE11;

//
// Type 13: BIOS Language Information.
//
typedef struct {
  SMBIOS_STRUCTURE     Hdr;
  // Number of languages, whose names form the string set in order. CurrentLanguages selects one of
  // them by its 1-based number, so it should not exceed this count.
  UINT8                InstallableLanguages;
  UINT8                Flags;                  // bit 0: abbreviated language format
  UINT8                Reserved[15];
  SMBIOS_TABLE_STRING  CurrentLanguages;
} SMBIOS_TABLE_TYPE13;

//
// Type 127: End-of-Table, the last structure of every table.
//
typedef struct {
  // Header only, so Length is 4. Nothing after this record belongs to the table.
  SMBIOS_STRUCTURE  Hdr;
} SMBIOS_TABLE_TYPE127;

// A union of pointers, not of records: setting one member gives a typed view of the same address
// without a cast. Read Hdr->Type before using a TypeN member. Advance through Raw, which counts in
// bytes, while adding to another member would step by its record size.
typedef union {
  SMBIOS_STRUCTURE     *Hdr;
  SMBIOS_TABLE_TYPE0   *Type0;
  SMBIOS_TABLE_TYPE1   *Type1;
  SMBIOS_TABLE_TYPE2   *Type2;
  SMBIOS_TABLE_TYPE3   *Type3;
  SMBIOS_TABLE_TYPE11  *Type11;
  SMBIOS_TABLE_TYPE13  *Type13;
  UINT8                *Raw;
} SMBIOS_STRUCTURE_POINTER;

#pragma pack(pop)

// The packed sizes and offsets are part of the table format read by operating systems, so a
// failure here means the layout was altered, not that the number needs updating.
static_assert (sizeof (SMBIOS_TABLE_ENTRY_POINT) == 0x1F, "SMBIOS 2.1 entry point");
static_assert (OFFSET_OF (SMBIOS_TABLE_ENTRY_POINT, IntermediateAnchorString) == 0x10, "SMBIOS 2.1 entry point");
static_assert (OFFSET_OF (SMBIOS_TABLE_ENTRY_POINT, TableLength) == 0x16, "SMBIOS 2.1 entry point");
static_assert (OFFSET_OF (SMBIOS_TABLE_ENTRY_POINT, TableAddress) == 0x18, "SMBIOS 2.1 entry point");
static_assert (sizeof (SMBIOS_TABLE_3_0_ENTRY_POINT) == 0x18, "SMBIOS 3.0 entry point");
static_assert (OFFSET_OF (SMBIOS_TABLE_3_0_ENTRY_POINT, TableMaximumSize) == 0x0C, "SMBIOS 3.0 entry point");
static_assert (OFFSET_OF (SMBIOS_TABLE_3_0_ENTRY_POINT, TableAddress) == 0x10, "SMBIOS 3.0 entry point");
static_assert (sizeof (SMBIOS_STRUCTURE) == 4, "SMBIOS structure header");
static_assert (OFFSET_OF (SMBIOS_TABLE_TYPE0, BiosReleaseDate) == 0x08, "SMBIOS type 0");
static_assert (OFFSET_OF (SMBIOS_TABLE_TYPE0, BiosCharacteristics) == 0x0A, "SMBIOS type 0");
static_assert (OFFSET_OF (SMBIOS_TABLE_TYPE0, SystemBiosMajorRelease) == 0x14, "SMBIOS type 0");
static_assert (OFFSET_OF (SMBIOS_TABLE_TYPE0, ExtendedBiosSize) == 0x18, "SMBIOS type 0");
static_assert (sizeof (SMBIOS_TABLE_TYPE0) == 0x1A, "SMBIOS type 0");
static_assert (OFFSET_OF (SMBIOS_TABLE_TYPE1, Uuid) == 0x08, "SMBIOS type 1");
static_assert (OFFSET_OF (SMBIOS_TABLE_TYPE1, WakeUpType) == 0x18, "SMBIOS type 1");
static_assert (OFFSET_OF (SMBIOS_TABLE_TYPE1, SKUNumber) == 0x19, "SMBIOS type 1");
static_assert (sizeof (SMBIOS_TABLE_TYPE1) == 0x1B, "SMBIOS type 1");
static_assert (OFFSET_OF (SMBIOS_TABLE_TYPE2, FeatureFlag) == 0x09, "SMBIOS type 2");
static_assert (OFFSET_OF (SMBIOS_TABLE_TYPE2, ChassisHandle) == 0x0B, "SMBIOS type 2");
static_assert (OFFSET_OF (SMBIOS_TABLE_TYPE2, BoardType) == 0x0D, "SMBIOS type 2");
static_assert (OFFSET_OF (SMBIOS_TABLE_TYPE2, ContainedObjectHandles) == 0x0F, "SMBIOS type 2");
// Includes the one placeholder handle, two bytes more than the offset 0x0F checked above.
static_assert (sizeof (SMBIOS_TABLE_TYPE2) == 0x11, "SMBIOS type 2");
static_assert (sizeof (CONTAINED_ELEMENT) == 3, "SMBIOS contained element");
static_assert (OFFSET_OF (SMBIOS_TABLE_TYPE3, BootupState) == 0x09, "SMBIOS type 3");
static_assert (OFFSET_OF (SMBIOS_TABLE_TYPE3, OemDefined) == 0x0D, "SMBIOS type 3");
static_assert (OFFSET_OF (SMBIOS_TABLE_TYPE3, Height) == 0x11, "SMBIOS type 3");
static_assert (OFFSET_OF (SMBIOS_TABLE_TYPE3, ContainedElements) == 0x15, "SMBIOS type 3");
// 0x15 plus one three-byte element. The trailing SKUNumber is not counted, as its place depends on
// the element count.
static_assert (sizeof (SMBIOS_TABLE_TYPE3) == 0x18, "SMBIOS type 3");
static_assert (sizeof (SMBIOS_TABLE_TYPE11) == 5, "SMBIOS type 11");
static_assert (OFFSET_OF (SMBIOS_TABLE_TYPE13, Flags) == 0x05, "SMBIOS type 13");
static_assert (OFFSET_OF (SMBIOS_TABLE_TYPE13, CurrentLanguages) == 0x15, "SMBIOS type 13");
static_assert (sizeof (SMBIOS_TABLE_TYPE13) == 0x16, "SMBIOS type 13");
static_assert (sizeof (SMBIOS_TABLE_TYPE127) == 4, "SMBIOS type 127");

#endif
