/** @file
  ACPI resource descriptors as UEFI uses them to describe address ranges
  (PCI I/O GetBarAttributes, root bridge apertures): the QWORD address
  space descriptor and the end tag.
**/
#ifndef INDUSTRY_STANDARD_ACPI_RESOURCES_H_
#define INDUSTRY_STANDARD_ACPI_RESOURCES_H_

#include <Base.h>

#define ACPI_ADDRESS_SPACE_DESCRIPTOR  0x8A
#define ACPI_END_TAG_DESCRIPTOR        0x79

// Resource types of an address space descriptor.
#define ACPI_ADDRESS_SPACE_TYPE_MEM  0x00
#define ACPI_ADDRESS_SPACE_TYPE_IO   0x01
#define ACPI_ADDRESS_SPACE_TYPE_BUS  0x02

// Type-specific flags of a memory range.
#define EFI_ACPI_MEMORY_RESOURCE_SPECIFIC_FLAG_NON_CACHEABLE             0x00
#define EFI_ACPI_MEMORY_RESOURCE_SPECIFIC_FLAG_CACHEABLE                 0x02
#define EFI_ACPI_MEMORY_RESOURCE_SPECIFIC_FLAG_CACHEABLE_WRITE_COMBINING 0x04
#define EFI_ACPI_MEMORY_RESOURCE_SPECIFIC_FLAG_CACHEABLE_PREFETCHABLE    0x06

#pragma pack(push, 1)

typedef struct {
  UINT8   Desc;                   // ACPI_ADDRESS_SPACE_DESCRIPTOR
  UINT16  Len;                    // bytes after this field: 0x2B
  UINT8   ResType;
  UINT8   GenFlag;
  UINT8   SpecificFlag;
  UINT64  AddrSpaceGranularity;   // 32 or 64 (bits of the decoder)
  UINT64  AddrRangeMin;
  UINT64  AddrRangeMax;
  UINT64  AddrTranslationOffset;
  UINT64  AddrLen;
} EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR;

typedef struct {
  UINT8  Desc;                    // ACPI_END_TAG_DESCRIPTOR
  UINT8  Checksum;
} EFI_ACPI_END_TAG_DESCRIPTOR;

#pragma pack(pop)

static_assert (sizeof (EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR) == 46, "QWORD address space descriptor");
static_assert (OFFSET_OF (EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR, AddrRangeMin) == 14, "QWORD address space descriptor");
static_assert (sizeof (EFI_ACPI_END_TAG_DESCRIPTOR) == 2, "end tag");

#endif
