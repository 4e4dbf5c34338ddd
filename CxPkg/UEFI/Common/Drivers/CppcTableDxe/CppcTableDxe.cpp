/** @file
  CppcTableDxe: reserves the CPPC shared-memory region, tells the
  management firmware where it is, fills its PCC header and per-core start
  values, and installs the ACPI tables of the CPPC table file.
**/
#include <Uefi.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/IoLib.h>
#include <Library/PlatformLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/AcpiTable.h>

#include "CppcTableDxe.h"

// Sets up one fixed memory region shared by the operating system and the management firmware, then
// publishes the tables that describe it. The entry point claims and clears the region, writes its
// address to a mailbox, fills in the header and core blocks, and last walks the raw sections of
// the file named by this GUID. Each section is size-checked, patched, checksummed and installed in
// that order. Failing to allocate the region ends the driver with an error, while a table failure
// is only logged.
EFI_GUID  gCppcTableFileGuid = { 0xbdd079a1, 0xd3e7, 0x4427, { 0xa2, 0x1a, 0xca, 0xae, 0x62, 0x83, 0x89, 0x19 } };

// Volatile keeps each store a single 32-bit access that the compiler can't drop or merge, since
// another agent may read this memory.
STATIC
VOID
RegionWrite32 (
  IN UINT64  RegionAddress,
  IN UINTN   Offset,
  IN UINT32  Value
  )
{
  *(volatile UINT32 *)(UINTN)(RegionAddress + Offset) = Value;
}

// Expects a region that is already zeroed: only six words of each block are written here, and the
// rest keep their zeros.
VOID
EFIAPI
CppcRegionInit (
  IN UINT64  RegionAddress
  )
{
  UINT32  ClockKhz;
  UINTN   Block;

  RegionWrite32 (RegionAddress, 0x00, CPPC_PCC_SIGNATURE);
  RegionWrite32 (RegionAddress, 0x04, CPPC_PCC_COMMAND_STATUS);
  DEBUG ((DEBUG_INFO, "Interrupt bit 0x%lx.\n", (UINT64)CPPC_PCC_COMMAND_STATUS));

  // Hz to kHz, so 3,000,000,000 becomes 3,000,000 and fits 32 bits. One PLL supplies the value for
  // every block, and an unreadable PLL word leaves it 0.
  ClockKhz = (UINT32)(PlatformGetPllFreq (CPPC_CPU_NODE, 0) / 1000);
  for (Block = 0; Block < CPPC_CORE_BLOCKS; Block++) {
    // Block 1 starts at byte 108 and block 127 at 12708, ending at 12808, well inside the 64 KiB
    // region.
    UINTN  Base = CPPC_CORE_BLOCK_OFFSET + Block * CPPC_CORE_BLOCK_SIZE;

    RegionWrite32 (RegionAddress, Base + 0 * 4, ClockKhz);
    RegionWrite32 (RegionAddress, Base + 1 * 4, ClockKhz);
    RegionWrite32 (RegionAddress, Base + 2 * 4, CPPC_LOWEST_PERF);
    RegionWrite32 (RegionAddress, Base + 3 * 4, CPPC_LOWEST_NONLINEAR);
    RegionWrite32 (RegionAddress, Base + 11 * 4, 1);
    RegionWrite32 (RegionAddress, Base + 12 * 4, 1);
  }
}

// Finds the first firmware volume that holds the file. Instance is set only on success; otherwise
// the caller gets the last error, or EFI_NOT_FOUND if there were no handles to try.
EFI_STATUS
EFIAPI
LocateFvInstanceWithGuid (
  OUT EFI_FIRMWARE_VOLUME2_PROTOCOL  **Instance,
  IN  CONST EFI_GUID                 *FileGuid
  )
{
  EFI_STATUS                     Status;
  EFI_HANDLE                     *Handles;
  UINTN                          Count;
  UINTN                          Index;
  EFI_FIRMWARE_VOLUME2_PROTOCOL  *Fv;
  UINTN                          Size;
  EFI_FV_FILETYPE                Type;
  EFI_FV_FILE_ATTRIBUTES         Attributes;
  UINT32                         Authentication;

  Handles = NULL;
  Status  = gBS->LocateHandleBuffer (ByProtocol, &gEfiFirmwareVolume2ProtocolGuid, NULL, &Count, &Handles);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = EFI_NOT_FOUND;
  for (Index = 0; Index < Count; Index++) {
    Status = gBS->HandleProtocol (Handles[Index], &gEfiFirmwareVolume2ProtocolGuid, (VOID **)&Fv);
    if (EFI_ERROR (Status)) {
      DEBUG ((DEBUG_ERROR, "[%a]:[%dL] HandleProtocol Fail!\n", __func__, __LINE__));
      break;
    }

    // A NULL buffer asks only for the file's size and type, which is enough to prove it is there
    // without loading it.
    Status = Fv->ReadFile (Fv, FileGuid, NULL, &Size, &Type, &Attributes, &Authentication);
    if (!EFI_ERROR (Status)) {
      *Instance = Fv;
      break;
    }
  }

  gBS->FreePool (Handles);
  return Status;
}

// Having no table file counts as success, while a missing ACPI protocol, a malformed section or a
// failed install gives EFI_ABORTED. Tables installed before such a failure stay installed.
EFI_STATUS
EFIAPI
InstallAcpiTableForCppc (
  VOID
  )
{
  EFI_STATUS                     Status;
  EFI_ACPI_TABLE_PROTOCOL        *AcpiTable;
  EFI_FIRMWARE_VOLUME2_PROTOCOL  *Fv;
  UINTN                          Instance;
  VOID                           *Section;
  UINTN                          SectionSize;
  UINT32                         Authentication;
  EFI_ACPI_DESCRIPTION_HEADER    *Table;
  UINTN                          TableKey;

  Status = gBS->LocateProtocol (&gEfiAcpiTableProtocolGuid, NULL, (VOID **)&AcpiTable);
  if (EFI_ERROR (Status)) {
    return EFI_ABORTED;
  }

  Status = LocateFvInstanceWithGuid (&Fv, &gCppcTableFileGuid);
  if (EFI_ERROR (Status)) {
    return EFI_SUCCESS;
  }

  for (Instance = 0; ; Instance++) {
    // A NULL pointer makes ReadSection allocate the buffer itself, so both variables are reset on
    // each pass and the buffer is freed below.
    Section     = NULL;
    SectionSize = 0;
    if (EFI_ERROR (Fv->ReadSection (Fv, &gCppcTableFileGuid, EFI_SECTION_RAW, Instance, &Section, &SectionSize,
                                    &Authentication)))
    {
      // The section count isn't known beforehand; the first failed read marks the end of the file.
      return EFI_SUCCESS;
    }

    Table  = (EFI_ACPI_DESCRIPTION_HEADER *)Section;
    Status = CppcCheckTableSize (Section, SectionSize);
    if (EFI_ERROR (Status)) {
      DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Size Error\n", __func__, __LINE__));
      // A refused patch, unlike a bad size, leaves Status at success, so that table is skipped and
      // the loop goes on.
      Status = EFI_ABORTED;
    } else if (CppcTablePatch (Table) == EFI_SUCCESS) {
      // Patching changes bytes the checksum covers, so the sum comes after it.
      AcpiTableChecksum ((UINT8 *)Table, Table->Length);
      if (EFI_ERROR (AcpiTable->InstallAcpiTable (AcpiTable, Table, Table->Length, &TableKey))) {
        Status = EFI_ABORTED;
      }
    }

    gBS->FreePool (Section);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }
}

EFI_STATUS
EFIAPI
CppcTableDxeEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS            Status;
  EFI_PHYSICAL_ADDRESS  Region;

  Status = gDS->RemoveMemorySpace (CPPC_REGION_BASE, CPPC_REGION_SIZE);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Remove CppcMemorySpace: %r\n", Status));
  }

  // Adding the range as system memory makes its pages available to the AllocatePages call below,
  // which needs this exact address. A failure here or in the removal is only logged, because that
  // allocation decides whether the driver can go on.
  Status = gDS->AddMemorySpace (EfiGcdMemoryTypeSystemMemory, CPPC_REGION_BASE, CPPC_REGION_SIZE,
                                CPPC_REGION_CAPABILITIES);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Add CppcMemorySpace failed: %r\n", Status));
  }

  //
  // Reserved memory: the operating system must leave the region alone, as
  // the PCCT hands it over as the management firmware's shared memory.
  //
  Region = CPPC_REGION_BASE;
  Status = gBS->AllocatePages (AllocateAddress, EfiReservedMemoryType, CPPC_REGION_PAGES, &Region);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "allocation CPPC region: %r \n", Status));
    return Status;
  }

  // Clearing comes before the address is published and before CppcRegionInit, which relies on the
  // zeros.
  ZeroMem ((VOID *)(UINTN)Region, CPPC_REGION_SIZE);
  MmioWrite64 (SRAM_MBX_CPPC_REGION, Region);
  DEBUG ((DEBUG_INFO, "CPPC SRAM(%x) Value is: 0x%lx\n", (UINT32)SRAM_MBX_CPPC_REGION,
          MmioRead64 (SRAM_MBX_CPPC_REGION)));

  CppcRegionInit (Region);

  Status = InstallAcpiTableForCppc ();
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Istall Cppc acpi table:%r\n", Status));
  }

  return EFI_SUCCESS;
}
