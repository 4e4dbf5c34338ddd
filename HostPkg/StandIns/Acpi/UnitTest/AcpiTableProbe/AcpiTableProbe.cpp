/** @file
  A test driver of the host platform: installs, through the ACPI table
  protocol, an SSDT whose definition block holds a name and a method, and a
  PCCT with one HW-reduced (type 2) subspace, both with their checksum left
  0 for the protocol to fix; then installs a second SSDT and uninstalls it
  by its key. Logs the keys and every status.
**/
#include <Uefi.h>
#include <IndustryStandard/Acpi.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/AcpiTable.h>

#pragma pack(push, 1)
typedef struct {
  EFI_ACPI_DESCRIPTION_HEADER  Header;
  UINT8                        Aml[24];
} PROBE_SSDT;

typedef struct {
  EFI_ACPI_PLATFORM_COMMUNICATION_CHANNEL_TABLE_HEADER  Header;
  EFI_ACPI_PCCT_SUBSPACE_2_HW_REDUCED_COMMUNICATIONS    Subspace;
} PROBE_PCCT;
#pragma pack(pop)

#define PROBE_HEADER(Signature, Length, Revision, TableId) \
  { Signature, Length, Revision, 0, { 'Z', 'V', 'P', 'R', 'B', ' ' }, TableId, 1, SIGNATURE_32 ('Z', 'V', 'P', 'B'), 1 }

//
// Name (PVER, "probe 1")
// Method (PRB0, 0) { Return (0x2A) }
//
STATIC PROBE_SSDT  mSsdt = {
  PROBE_HEADER (EFI_ACPI_SECONDARY_SYSTEM_DESCRIPTION_TABLE_SIGNATURE, sizeof (PROBE_SSDT), 2,
                SIGNATURE_64 ('A', 'C', 'P', 'I', 'P', 'R', 'B', ' ')),
  {
    0x08, 'P', 'V', 'E', 'R', 0x0D, 'p', 'r', 'o', 'b', 'e', ' ', '1', 0x00,
    0x14, 0x09, 'P', 'R', 'B', '0', 0x00, 0xA4, 0x0A, 0x2A
  }
};

STATIC PROBE_PCCT  mPcct = {
  {
    PROBE_HEADER (EFI_ACPI_PLATFORM_COMMUNICATIONS_CHANNEL_TABLE_SIGNATURE, sizeof (PROBE_PCCT),
                  EFI_ACPI_PCCT_REVISION, SIGNATURE_64 ('P', 'C', 'C', 'P', 'R', 'B', ' ', ' ')),
    0,
    0
  },
  {
    EFI_ACPI_PCCT_SUBSPACE_TYPE_2_HW_REDUCED_COMMUNICATIONS,
    sizeof (EFI_ACPI_PCCT_SUBSPACE_2_HW_REDUCED_COMMUNICATIONS),
    0x20,                                                      // platform interrupt (GSIV)
    0,
    0,
    0x44000000,                                                // shared memory
    0x10000,
    { EFI_ACPI_SYSTEM_MEMORY, 32, 0, EFI_ACPI_DWORD, 0x94000000 },  // doorbell
    0,
    1,
    1000,                                                      // nominal latency (us)
    0,
    0,
    { EFI_ACPI_SYSTEM_MEMORY, 32, 0, EFI_ACPI_DWORD, 0x94000004 },  // interrupt acknowledge
    0,
    1
  }
};

EFI_STATUS
EFIAPI
AcpiTableProbeEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_ACPI_TABLE_PROTOCOL  *AcpiTable;
  EFI_STATUS               Status;
  UINTN                    SsdtKey;
  UINTN                    PcctKey;
  UINTN                    SpareKey;

  Status = gBS->LocateProtocol (&gEfiAcpiTableProtocolGuid, NULL, (VOID **)&AcpiTable);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "AcpiTableProbe: no ACPI table protocol (%r)\n", Status));
    return Status;
  }

  SsdtKey = 0;
  PcctKey = 0;
  SpareKey = 0;
  Status = AcpiTable->InstallAcpiTable (AcpiTable, &mSsdt, sizeof (mSsdt), &SsdtKey);
  DEBUG ((DEBUG_ERROR, "AcpiTableProbe: SSDT %r, key %u\n", Status, (UINT32)SsdtKey));
  Status = AcpiTable->InstallAcpiTable (AcpiTable, &mPcct, sizeof (mPcct), &PcctKey);
  DEBUG ((DEBUG_ERROR, "AcpiTableProbe: PCCT %r, key %u\n", Status, (UINT32)PcctKey));

  // The same SSDT again: a new key, and gone again once uninstalled.
  Status = AcpiTable->InstallAcpiTable (AcpiTable, &mSsdt, sizeof (mSsdt), &SpareKey);
  DEBUG ((DEBUG_ERROR, "AcpiTableProbe: second SSDT %r, key %u\n", Status, (UINT32)SpareKey));
  Status = AcpiTable->UninstallAcpiTable (AcpiTable, SpareKey);
  DEBUG ((DEBUG_ERROR, "AcpiTableProbe: uninstall key %u %r\n", (UINT32)SpareKey, Status));
  return EFI_SUCCESS;
}
