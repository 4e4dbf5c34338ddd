/** @file
  Configuration-table GUIDs of the ACPI root pointer.
**/
#ifndef GUID_ACPI_H_
#define GUID_ACPI_H_

#include <Uefi.h>

// Points at a revision 2 RSDP (ACPI 2.0 and later, with the XSDT).
inline EFI_GUID gEfiAcpi20TableGuid = { 0x8868e871, 0xe4f1, 0x11d3, { 0xbc, 0x22, 0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81 } };
// Points at a revision 0 RSDP (ACPI 1.0, RSDT only).
inline EFI_GUID gEfiAcpi10TableGuid = { 0xeb9d2d30, 0x2d88, 0x11d3, { 0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d } };

#endif
