/** @file
  The ACPI tables of the CPPC table file: size checks, the PCCT's subspace
  pointed at the region, the SSDT chosen by core count, checksums.
**/
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/PlatformLib.h>

#include "CppcTableDxe.h"

// Prepares one table at a time for installation, working in place on the section buffer. The size
// check has to pass first, because patching and summing trust the header's length and the PCCT's
// fixed offsets. Patching then either accepts a table or refuses an SSDT built for another core
// count, and the checksum is taken last over the final bytes.
EFI_STATUS
EFIAPI
CppcCheckTableSize (
  IN CONST VOID  *Section,
  IN UINTN       SectionSize
  )
{
  CONST EFI_ACPI_DESCRIPTION_HEADER  *Header;

  if (SectionSize < sizeof (EFI_ACPI_DESCRIPTION_HEADER)) {
    return EFI_BAD_BUFFER_SIZE;
  }

  Header = (CONST EFI_ACPI_DESCRIPTION_HEADER *)Section;
  // Length comes from the file, so it is bounded on both sides before anything uses it as a byte
  // count.
  if ((Header->Length < sizeof (EFI_ACPI_DESCRIPTION_HEADER)) || (Header->Length > SectionSize)) {
    return EFI_BAD_BUFFER_SIZE;
  }

  if ((Header->Signature == EFI_ACPI_PLATFORM_COMMUNICATIONS_CHANNEL_TABLE_SIGNATURE) &&
      (Header->Length < CPPC_PCCT_MIN_LENGTH))
  {
    return EFI_BAD_BUFFER_SIZE;
  }

  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
SelectCppcCoreCount (
  IN OUT EFI_ACPI_DESCRIPTION_HEADER  *Table
  )
{
  UINT32  CoreCount;

  CoreCount = (MmioRead8 (SRAM_MBX_CORE_CONFIG) == 1) ? CPPC_SSDT_CORES_ALL : CPPC_SSDT_CORES_DEFAULT;
  // The file's SSDTs carry their core count in OemRevision: with configuration byte 1 only the one
  // marked 32 passes, with other values only the one marked 24. The marker is then cleared.
  if (Table->OemRevision != CoreCount) {
    return EFI_ABORTED;
  }

  Table->OemRevision = 0;
  DEBUG ((DEBUG_INFO, "Select %d cores SSDT\n", CoreCount));
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
CppcTablePatch (
  IN OUT EFI_ACPI_DESCRIPTION_HEADER  *Table
  )
{
  UINT8  *Bytes;

  switch (Table->Signature) {
    case EFI_ACPI_PLATFORM_COMMUNICATIONS_CHANNEL_TABLE_SIGNATURE:
      Bytes = (UINT8 *)Table;
      WriteUnaligned64 ((UINT64 *)(Bytes + CPPC_PCCT_BASE_OFFSET), CPPC_REGION_BASE);
      WriteUnaligned64 ((UINT64 *)(Bytes + CPPC_PCCT_LENGTH_OFFSET), CPPC_REGION_SIZE);
      return EFI_SUCCESS;

    case EFI_ACPI_SECONDARY_SYSTEM_DESCRIPTION_TABLE_SIGNATURE:
      return SelectCppcCoreCount (Table);

    default:
      return EFI_SUCCESS;
  }
}

VOID
EFIAPI
AcpiTableChecksum (
  IN OUT UINT8  *Table,
  IN     UINTN  Length
  )
{
  // The old checksum must not count towards the new one. If the other bytes sum to 0xF3 modulo
  // 256, the field becomes 0x0D and the total wraps to 0.
  Table[OFFSET_OF (EFI_ACPI_DESCRIPTION_HEADER, Checksum)] = 0;
  Table[OFFSET_OF (EFI_ACPI_DESCRIPTION_HEADER, Checksum)] = CalculateCheckSum8 (Table, Length);
}
