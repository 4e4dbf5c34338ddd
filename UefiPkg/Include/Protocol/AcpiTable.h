/** @file
  ACPI Table protocol: install and uninstall ACPI tables; the platform
  links them into the RSDT/XSDT and fixes their checksums.
**/
#ifndef PROTOCOL_ACPI_TABLE_H_
#define PROTOCOL_ACPI_TABLE_H_

#include <Uefi.h>

inline EFI_GUID gEfiAcpiTableProtocolGuid = { 0xffe06bdd, 0x6107, 0x46a6, { 0x7b, 0xb2, 0x5a, 0x9c, 0x7e, 0xc5, 0x27, 0x5c } };

typedef struct _EFI_ACPI_TABLE_PROTOCOL EFI_ACPI_TABLE_PROTOCOL;

// The buffer is copied; TableKey identifies the installed copy.
typedef EFI_STATUS (EFIAPI *EFI_ACPI_TABLE_INSTALL_ACPI_TABLE)(EFI_ACPI_TABLE_PROTOCOL *This, VOID *AcpiTableBuffer, UINTN AcpiTableBufferSize, UINTN *TableKey);
typedef EFI_STATUS (EFIAPI *EFI_ACPI_TABLE_UNINSTALL_ACPI_TABLE)(EFI_ACPI_TABLE_PROTOCOL *This, UINTN TableKey);

struct _EFI_ACPI_TABLE_PROTOCOL {
  EFI_ACPI_TABLE_INSTALL_ACPI_TABLE    InstallAcpiTable;
  EFI_ACPI_TABLE_UNINSTALL_ACPI_TABLE  UninstallAcpiTable;
};

static_assert (sizeof (EFI_ACPI_TABLE_PROTOCOL) == 16, "ACPI table protocol");

#endif
