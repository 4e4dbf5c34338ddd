/** @file
  ACPI 6.x: the description header every definition block starts with, and
  the Generic Address Structure.
**/
#ifndef INDUSTRY_STANDARD_ACPI_H_
#define INDUSTRY_STANDARD_ACPI_H_

#include <Base.h>

#pragma pack(push, 1)

typedef struct {
  UINT32  Signature;
  UINT32  Length;
} EFI_ACPI_COMMON_HEADER;

// Checksum: all Length bytes of the table sum to 0 (mod 256).
typedef struct {
  UINT32  Signature;
  UINT32  Length;
  UINT8   Revision;
  UINT8   Checksum;
  UINT8   OemId[6];
  UINT64  OemTableId;
  UINT32  OemRevision;
  UINT32  CreatorId;
  UINT32  CreatorRevision;
} EFI_ACPI_DESCRIPTION_HEADER;

typedef struct {
  UINT8   AddressSpaceId;
  UINT8   RegisterBitWidth;
  UINT8   RegisterBitOffset;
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

static_assert (sizeof (EFI_ACPI_COMMON_HEADER) == 8, "ACPI common header");
static_assert (sizeof (EFI_ACPI_DESCRIPTION_HEADER) == 36, "ACPI description header");
static_assert (OFFSET_OF (EFI_ACPI_DESCRIPTION_HEADER, Checksum) == 9, "ACPI description header");
static_assert (OFFSET_OF (EFI_ACPI_DESCRIPTION_HEADER, OemId) == 10, "ACPI description header");
static_assert (OFFSET_OF (EFI_ACPI_DESCRIPTION_HEADER, OemTableId) == 16, "ACPI description header");
static_assert (OFFSET_OF (EFI_ACPI_DESCRIPTION_HEADER, OemRevision) == 24, "ACPI description header");
static_assert (OFFSET_OF (EFI_ACPI_DESCRIPTION_HEADER, CreatorId) == 28, "ACPI description header");
static_assert (sizeof (EFI_ACPI_GENERIC_ADDRESS_STRUCTURE) == 12, "ACPI generic address");
static_assert (OFFSET_OF (EFI_ACPI_GENERIC_ADDRESS_STRUCTURE, Address) == 4, "ACPI generic address");

#endif
