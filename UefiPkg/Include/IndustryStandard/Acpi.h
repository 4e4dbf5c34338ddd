/** @file
  ACPI 6.x: the description header every definition block starts with, the
  Generic Address Structure, the root pointer and tables the platform keeps
  (RSDP, XSDT, FADT, FACS) and the Platform Communications Channel Table.
**/
#ifndef INDUSTRY_STANDARD_ACPI_H_
#define INDUSTRY_STANDARD_ACPI_H_

#include <Base.h>

#pragma pack(push, 1)

// The 8 bytes shared by the description header and the FACS, enough to identify a table and learn
// its size before reading the rest. The RSDP does not start this way: its signature alone takes 8
// bytes.
typedef struct {
  UINT32  Signature;
  UINT32  Length;
} EFI_ACPI_COMMON_HEADER;

// Checksum: all Length bytes of the table sum to 0 (mod 256).
typedef struct {
  UINT32  Signature;
  // Bytes in the whole table, this header included. It bounds both the checksum and any walk over
  // the table's contents.
  UINT32  Length;
  UINT8   Revision;
  // Must be recomputed after any change to the table: set it to 0, sum all bytes, and store the
  // negated sum. If the other bytes sum to 0x3C, the checksum is 0xC4.
  UINT8   Checksum;
  // Fixed width with no room for a terminator, so compare or print exactly six characters.
  UINT8   OemId[6];
  UINT64  OemTableId;
  UINT32  OemRevision;
  UINT32  CreatorId;
  UINT32  CreatorRevision;
} EFI_ACPI_DESCRIPTION_HEADER;

// Describes a register together with the space it lives in, so Address means nothing until
// AddressSpaceId has been examined. Packing keeps Address at offset 4; natural alignment would put
// it at 8 and grow the structure from 12 to 16 bytes.
typedef struct {
  UINT8   AddressSpaceId;
  UINT8   RegisterBitWidth;
  UINT8   RegisterBitOffset;
  // A code, not a byte count. For codes 1 to 4 the width in bytes is 1 << (AccessSize - 1), so 3
  // means 4 bytes; 0 leaves the width undefined and must not go through that formula.
  UINT8   AccessSize;
  UINT64  Address;
} EFI_ACPI_GENERIC_ADDRESS_STRUCTURE;

#pragma pack(pop)

// Generic Address Structure: address space ids.
#define EFI_ACPI_SYSTEM_MEMORY               0x00
#define EFI_ACPI_SYSTEM_IO                   0x01
#define EFI_ACPI_PCI_CONFIGURATION_SPACE     0x02
#define EFI_ACPI_EMBEDDED_CONTROLLER         0x03
#define EFI_ACPI_SMBUS                       0x04
#define EFI_ACPI_SYSTEM_CMOS                 0x05
#define EFI_ACPI_PCI_BAR_TARGET              0x06
#define EFI_ACPI_IPMI                        0x07
#define EFI_ACPI_GENERAL_PURPOSE_IO          0x08
#define EFI_ACPI_GENERIC_SERIAL_BUS          0x09
#define EFI_ACPI_PLATFORM_COMMUNICATION_CHANNEL  0x0A
#define EFI_ACPI_FUNCTIONAL_FIXED_HARDWARE   0x7F

// Generic Address Structure: access sizes.
#define EFI_ACPI_UNDEFINED  0
#define EFI_ACPI_BYTE       1
#define EFI_ACPI_WORD       2
#define EFI_ACPI_DWORD      3
#define EFI_ACPI_QWORD      4

// These layouts are fixed by the ACPI specification and shared with the operating system. A failed
// assertion means a field or the packing was changed, not that the expected number needs updating.
static_assert (sizeof (EFI_ACPI_COMMON_HEADER) == 8, "ACPI common header");
static_assert (sizeof (EFI_ACPI_DESCRIPTION_HEADER) == 36, "ACPI description header");
static_assert (OFFSET_OF (EFI_ACPI_DESCRIPTION_HEADER, Checksum) == 9, "ACPI description header");
static_assert (OFFSET_OF (EFI_ACPI_DESCRIPTION_HEADER, OemId) == 10, "ACPI description header");
static_assert (OFFSET_OF (EFI_ACPI_DESCRIPTION_HEADER, OemTableId) == 16, "ACPI description header");
static_assert (OFFSET_OF (EFI_ACPI_DESCRIPTION_HEADER, OemRevision) == 24, "ACPI description header");
static_assert (OFFSET_OF (EFI_ACPI_DESCRIPTION_HEADER, CreatorId) == 28, "ACPI description header");
static_assert (sizeof (EFI_ACPI_GENERIC_ADDRESS_STRUCTURE) == 12, "ACPI generic address");
static_assert (OFFSET_OF (EFI_ACPI_GENERIC_ADDRESS_STRUCTURE, Address) == 4, "ACPI generic address");

//
// Table signatures (the first four bytes of a table, as a UINT32).
//
#define EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER_SIGNATURE      SIGNATURE_64 ('R', 'S', 'D', ' ', 'P', 'T', 'R', ' ')
// The characters go in lowest byte first, so 'R', 'S', 'D', 'T' is 0x54445352 and matches a UINT32
// read directly from the table on a little-endian machine.
#define EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_TABLE_SIGNATURE        SIGNATURE_32 ('R', 'S', 'D', 'T')
#define EFI_ACPI_EXTENDED_SYSTEM_DESCRIPTION_TABLE_SIGNATURE    SIGNATURE_32 ('X', 'S', 'D', 'T')
// The FADT's signature is "FACP", not its abbreviation; a search for "FADT" finds nothing.
#define EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE_SIGNATURE         SIGNATURE_32 ('F', 'A', 'C', 'P')
#define EFI_ACPI_DIFFERENTIATED_SYSTEM_DESCRIPTION_TABLE_SIGNATURE  SIGNATURE_32 ('D', 'S', 'D', 'T')
#define EFI_ACPI_SECONDARY_SYSTEM_DESCRIPTION_TABLE_SIGNATURE   SIGNATURE_32 ('S', 'S', 'D', 'T')
#define EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE_SIGNATURE      SIGNATURE_32 ('F', 'A', 'C', 'S')
#define EFI_ACPI_PLATFORM_COMMUNICATIONS_CHANNEL_TABLE_SIGNATURE  SIGNATURE_32 ('P', 'C', 'C', 'T')
// Likewise the MADT is identified by "APIC".
#define EFI_ACPI_MULTIPLE_APIC_DESCRIPTION_TABLE_SIGNATURE      SIGNATURE_32 ('A', 'P', 'I', 'C')
#define EFI_ACPI_GENERIC_TIMER_DESCRIPTION_TABLE_SIGNATURE      SIGNATURE_32 ('G', 'T', 'D', 'T')

// Revisions of the structures below as ACPI 6.x gives them.
#define EFI_ACPI_RSDP_REVISION  2
#define EFI_ACPI_XSDT_REVISION  1
#define EFI_ACPI_FADT_REVISION  6
#define EFI_ACPI_FACS_VERSION   2
#define EFI_ACPI_PCCT_REVISION  2

#pragma pack(push, 1)

//
// Root System Description Pointer, revision 2 (ACPI 2.0 and later). Checksum
// covers the first 20 bytes, ExtendedChecksum all Length (36) bytes.
//
typedef struct {
  // Eight characters including the trailing space, hence the 64-bit signature constant.
  UINT64  Signature;
  // The 20 bytes it covers end just before Length: 8 + 1 + 6 + 1 + 4. A change to XsdtAddress
  // therefore affects only ExtendedChecksum.
  UINT8   Checksum;
  UINT8   OemId[6];
  UINT8   Revision;
  // Can hold only an address below 4 GB; XsdtAddress has the full 64 bits.
  UINT32  RsdtAddress;
  UINT32  Length;
  UINT64  XsdtAddress;
  // Its range includes Checksum, so when rebuilding the structure compute Checksum first and this
  // one last.
  UINT8   ExtendedChecksum;
  UINT8   Reserved[3];
} EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER;

// Extended System Description Table: the header, then 64-bit addresses of
// the other description tables (unaligned).
typedef struct {
  // The entry count follows from the length: (Header.Length - 36) / 8, so 76 bytes hold 5 entries.
  // They start at offset 36, which is not a multiple of 8, so read each one with an unaligned
  // access. Adding an entry means raising Header.Length by 8 and recomputing the checksum.
  EFI_ACPI_DESCRIPTION_HEADER  Header;
  // UINT64 Entry[];
} EFI_ACPI_EXTENDED_SYSTEM_DESCRIPTION_TABLE;

//
// Fixed ACPI Description Table, revision 6. The 64-bit X_ fields win over
// the 32-bit ones; FirmwareCtrl and XFirmwareCtrl point at the FACS, Dsdt
// and XDsdt at the DSDT (neither is listed in the XSDT).
//
typedef struct {
  // Earlier revisions of this table are shorter. Check Header.Length before reading the later
  // fields, because this structure's size says nothing about how much of the table is present.
  EFI_ACPI_DESCRIPTION_HEADER         Header;
  // A 32-bit address, so a FACS above 4 GB can be given only in XFirmwareCtrl. The same holds for
  // Dsdt and XDsdt. Code that moves either table has to keep both forms consistent.
  UINT32                              FirmwareCtrl;
  UINT32                              Dsdt;
  UINT8                               Reserved0;
  UINT8                               PreferredPmProfile;
  UINT16                              SciInt;
  UINT32                              SmiCmd;
  UINT8                               AcpiEnable;
  UINT8                               AcpiDisable;
  UINT8                               S4BiosReq;
  UINT8                               PstateCnt;
  // The register blocks from here to Gpe1Blk are 32-bit system I/O port addresses. Their lengths
  // come later, starting at Pm1EvtLen.
  UINT32                              Pm1aEvtBlk;
  UINT32                              Pm1bEvtBlk;
  UINT32                              Pm1aCntBlk;
  UINT32                              Pm1bCntBlk;
  UINT32                              Pm2CntBlk;
  UINT32                              PmTmrBlk;
  UINT32                              Gpe0Blk;
  UINT32                              Gpe1Blk;
  // Length in bytes of one PM1 event block; a single value serves both the a and b blocks, as
  // Pm1CntLen does for the control blocks.
  UINT8                               Pm1EvtLen;
  UINT8                               Pm1CntLen;
  UINT8                               Pm2CntLen;
  UINT8                               PmTmrLen;
  UINT8                               Gpe0BlkLen;
  UINT8                               Gpe1BlkLen;
  UINT8                               Gpe1Base;
  UINT8                               CstCnt;
  UINT16                              PLvl2Lat;
  UINT16                              PLvl3Lat;
  UINT16                              FlushSize;
  UINT16                              FlushStride;
  UINT8                               DutyOffset;
  UINT8                               DutyWidth;
  UINT8                               DayAlrm;
  UINT8                               MonAlrm;
  UINT8                               Century;
  // At the odd offset 109, because five single bytes precede it from offset 104. It is reachable
  // only because the structure is packed.
  UINT16                              IaPcBootArch;
  UINT8                               Reserved1;
  UINT32                              Flags;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE  ResetReg;
  // The value to write to ResetReg to reset the system.
  UINT8                               ResetValue;
  // ResetReg ends at 128 and ResetValue takes one byte, which leaves this 16-bit field at the odd
  // offset 129.
  UINT16                              ArmBootArch;
  // Completes the version whose major number is Header.Revision.
  UINT8                               MinorVersion;
  UINT64                              XFirmwareCtrl;
  UINT64                              XDsdt;
  // The extended blocks are generic addresses, so unlike the 32-bit fields they can name
  // memory-mapped registers as well as I/O ports.
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE  XPm1aEvtBlk;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE  XPm1bEvtBlk;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE  XPm1aCntBlk;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE  XPm1bCntBlk;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE  XPm2CntBlk;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE  XPmTmrBlk;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE  XGpe0Blk;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE  XGpe1Blk;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE  SleepControlReg;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE  SleepStatusReg;
  UINT64                              HypervisorVendorIdentity;
} EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE;

// FADT flags and Arm boot architecture flags used on this platform.
#define EFI_ACPI_FADT_HW_REDUCED_ACPI     (1u << 20)
#define EFI_ACPI_FADT_LOW_POWER_S0_IDLE   (1u << 21)
#define EFI_ACPI_ARM_PSCI_COMPLIANT       0x1
// Qualifies the compliance bit: 0x1 alone means PSCI calls use SMC, while 0x3 means they use HVC.
#define EFI_ACPI_ARM_PSCI_USE_HVC         0x2

//
// Firmware ACPI Control Structure: no description header and no checksum;
// 64-byte aligned.
//
typedef struct {
  // Signature and Length match EFI_ACPI_COMMON_HEADER, but what follows is not a description
  // header. Code that checks or updates checksums must skip this table, or it would overwrite
  // HardwareSignature at offset 9.
  UINT32  Signature;
  UINT32  Length;
  UINT32  HardwareSignature;
  UINT32  FirmwareWakingVector;
  UINT32  GlobalLock;
  UINT32  Flags;
  // The 64-bit form of the waking vector; FirmwareWakingVector can hold only an address below 4
  // GB.
  UINT64  XFirmwareWakingVector;
  UINT8   Version;
  UINT8   Reserved0[3];
  UINT32  OspmFlags;
  // Fills the structure from offset 40 to its fixed size of 64 bytes.
  UINT8   Reserved1[24];
} EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE;

//
// Platform Communications Channel Table: the header, then subspace
// structures, each starting with its type and length.
//
typedef struct {
  // The header, Flags and Reserved take 36 + 4 + 8 = 48 bytes, so the first subspace starts at
  // offset 48. Header.Length covers all subspaces as well, and so does the checksum.
  EFI_ACPI_DESCRIPTION_HEADER  Header;
  UINT32                       Flags;          // bit 0: platform interrupt (SCI doorbell)
  UINT64                       Reserved;
} EFI_ACPI_PLATFORM_COMMUNICATION_CHANNEL_TABLE_HEADER;

#define EFI_ACPI_PCCT_FLAGS_PLATFORM_INTERRUPT  0x1

#define EFI_ACPI_PCCT_SUBSPACE_TYPE_GENERIC                      0x00
#define EFI_ACPI_PCCT_SUBSPACE_TYPE_1_HW_REDUCED_COMMUNICATIONS  0x01
#define EFI_ACPI_PCCT_SUBSPACE_TYPE_2_HW_REDUCED_COMMUNICATIONS  0x02

// Read these two bytes first, choose the structure by Type, then add Length to reach the next
// subspace. A type 2 entry at offset 48 with length 90 is followed by one at 138. A walk must stop
// at the table's Length and reject a subspace length below 2, since 0 would never advance.
typedef struct {
  UINT8  Type;
  UINT8  Length;
} EFI_ACPI_PCCT_SUBSPACE_HEADER;

// Type 0: generic communications subspace.
typedef struct {
  UINT8                               Type;
  UINT8                               Length;
  // Takes the space that PlatformInterrupt, its flags and a reserved byte use in types 1 and 2 (4
  // + 1 + 1), so from BaseAddress on the three types share their offsets.
  UINT8                               Reserved[6];
  // Start of the memory shared with the platform; AddressLength gives its size in bytes.
  UINT64                              BaseAddress;
  UINT64                              AddressLength;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE  DoorbellRegister;
  // Mask of the doorbell bits to keep. Ringing is a read-modify-write: (old & DoorbellPreserve) |
  // DoorbellWrite. With an old value of 0xF0, preserve 0xFE and write 0x01, the register gets
  // 0xF1.
  UINT64                              DoorbellPreserve;
  UINT64                              DoorbellWrite;
  // In microseconds, as is MinimumRequestTurnaroundTime; MaximumPeriodicAccessRate is in requests
  // per minute, with 0 meaning no limit.
  UINT32                              NominalLatency;
  UINT32                              MaximumPeriodicAccessRate;
  UINT16                              MinimumRequestTurnaroundTime;
} EFI_ACPI_PCCT_SUBSPACE_GENERIC;

// Types 1 and 2: HW-reduced communications subspaces; type 2 adds the
// platform interrupt acknowledge register.
typedef struct {
  UINT8                               Type;
  UINT8                               Length;
  // At offset 2 and so not 4-byte aligned; access it through the packed structure.
  UINT32                              PlatformInterrupt;
  UINT8                               PlatformInterruptFlags;
  UINT8                               Reserved;
  UINT64                              BaseAddress;
  UINT64                              AddressLength;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE  DoorbellRegister;
  UINT64                              DoorbellPreserve;
  UINT64                              DoorbellWrite;
  UINT32                              NominalLatency;
  UINT32                              MaximumPeriodicAccessRate;
  UINT16                              MinimumRequestTurnaroundTime;
} EFI_ACPI_PCCT_SUBSPACE_1_HW_REDUCED_COMMUNICATIONS;

// The first 62 bytes match type 1 field for field, so code for the common part can serve both
// types. The acknowledge fields may be read only after Type has been found to be 2.
typedef struct {
  UINT8                               Type;
  UINT8                               Length;
  UINT32                              PlatformInterrupt;
  UINT8                               PlatformInterruptFlags;
  UINT8                               Reserved;
  UINT64                              BaseAddress;
  UINT64                              AddressLength;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE  DoorbellRegister;
  UINT64                              DoorbellPreserve;
  UINT64                              DoorbellWrite;
  UINT32                              NominalLatency;
  UINT32                              MaximumPeriodicAccessRate;
  UINT16                              MinimumRequestTurnaroundTime;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE  PlatformInterruptAckRegister;
  // Used like the doorbell pair: the acknowledge register is written with (old &
  // PlatformInterruptAckPreserve) | PlatformInterruptAckWrite.
  UINT64                              PlatformInterruptAckPreserve;
  UINT64                              PlatformInterruptAckWrite;
} EFI_ACPI_PCCT_SUBSPACE_2_HW_REDUCED_COMMUNICATIONS;

// The start of a generic subspace's shared memory region.
typedef struct {
  // Subspace 3 has the signature 0x50434303. The number is the subspace's position in the PCCT, so
  // reordering the table's entries changes the expected value.
  UINT32  Signature;   // 0x50434300 | subspace number
  UINT16  Command;
  // Ends the 8-byte header; the command's data follows directly at offset 8 of the region.
  UINT16  Status;
} EFI_ACPI_PCCT_GENERIC_SHARED_MEMORY_REGION_HEADER;

#pragma pack(pop)

// The checks from here on pin the packed layouts, with offsets chosen mostly where a wrong field
// width or missing packing would show.
static_assert (sizeof (EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER) == 36, "ACPI RSDP");
static_assert (OFFSET_OF (EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, Revision) == 15, "ACPI RSDP");
static_assert (OFFSET_OF (EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, Length) == 20, "ACPI RSDP");
static_assert (OFFSET_OF (EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, XsdtAddress) == 24, "ACPI RSDP");
static_assert (OFFSET_OF (EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, ExtendedChecksum) == 32, "ACPI RSDP");
static_assert (sizeof (EFI_ACPI_EXTENDED_SYSTEM_DESCRIPTION_TABLE) == 36, "ACPI XSDT");
static_assert (OFFSET_OF (EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, FirmwareCtrl) == 36, "ACPI FADT");
static_assert (OFFSET_OF (EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, Dsdt) == 40, "ACPI FADT");
static_assert (OFFSET_OF (EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, Pm1EvtLen) == 88, "ACPI FADT");
static_assert (OFFSET_OF (EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, IaPcBootArch) == 109, "ACPI FADT");
static_assert (OFFSET_OF (EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, Flags) == 112, "ACPI FADT");
static_assert (OFFSET_OF (EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, ResetReg) == 116, "ACPI FADT");
static_assert (OFFSET_OF (EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, ArmBootArch) == 129, "ACPI FADT");
static_assert (OFFSET_OF (EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, MinorVersion) == 131, "ACPI FADT");
static_assert (OFFSET_OF (EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, XFirmwareCtrl) == 132, "ACPI FADT");
static_assert (OFFSET_OF (EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, XDsdt) == 140, "ACPI FADT");
static_assert (OFFSET_OF (EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, XPm1aEvtBlk) == 148, "ACPI FADT");
static_assert (OFFSET_OF (EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, SleepControlReg) == 244, "ACPI FADT");
// The two 12-byte sleep registers from offset 244 lead to 268, and the final 8 bytes bring the
// table to 276.
static_assert (OFFSET_OF (EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, HypervisorVendorIdentity) == 268, "ACPI FADT");
static_assert (sizeof (EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE) == 276, "ACPI FADT");
static_assert (sizeof (EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE) == 64, "ACPI FACS");
static_assert (OFFSET_OF (EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE, XFirmwareWakingVector) == 24, "ACPI FACS");
static_assert (OFFSET_OF (EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE, Version) == 32, "ACPI FACS");
static_assert (OFFSET_OF (EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE, OspmFlags) == 36, "ACPI FACS");
static_assert (sizeof (EFI_ACPI_PLATFORM_COMMUNICATION_CHANNEL_TABLE_HEADER) == 48, "ACPI PCCT");
// 62 is not a multiple of 4 or 8, so the subspace after a type 0 or type 1 entry can start
// unaligned.
static_assert (sizeof (EFI_ACPI_PCCT_SUBSPACE_GENERIC) == 62, "ACPI PCCT subspace type 0");
static_assert (OFFSET_OF (EFI_ACPI_PCCT_SUBSPACE_GENERIC, BaseAddress) == 8, "ACPI PCCT subspace type 0");
static_assert (OFFSET_OF (EFI_ACPI_PCCT_SUBSPACE_GENERIC, DoorbellRegister) == 24, "ACPI PCCT subspace type 0");
static_assert (OFFSET_OF (EFI_ACPI_PCCT_SUBSPACE_GENERIC, NominalLatency) == 52, "ACPI PCCT subspace type 0");
static_assert (sizeof (EFI_ACPI_PCCT_SUBSPACE_1_HW_REDUCED_COMMUNICATIONS) == 62, "ACPI PCCT subspace type 1");
static_assert (OFFSET_OF (EFI_ACPI_PCCT_SUBSPACE_1_HW_REDUCED_COMMUNICATIONS, BaseAddress) == 8, "ACPI PCCT subspace type 1");
// The 62 common bytes plus a 12-byte register and two 8-byte masks give 90.
static_assert (sizeof (EFI_ACPI_PCCT_SUBSPACE_2_HW_REDUCED_COMMUNICATIONS) == 90, "ACPI PCCT subspace type 2");
static_assert (OFFSET_OF (EFI_ACPI_PCCT_SUBSPACE_2_HW_REDUCED_COMMUNICATIONS, PlatformInterruptAckRegister) == 62, "ACPI PCCT subspace type 2");
static_assert (sizeof (EFI_ACPI_PCCT_GENERIC_SHARED_MEMORY_REGION_HEADER) == 8, "ACPI PCC shared memory");

#endif
