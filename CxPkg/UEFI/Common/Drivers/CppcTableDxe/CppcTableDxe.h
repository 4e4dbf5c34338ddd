/** @file
  CPPC for the operating system: the 64 KiB PCC shared-memory region at a
  fixed address with its header and per-core blocks, and the ACPI tables of
  the CPPC table file (the PCCT pointed at the region, the SSDT made for
  the machine's core count).
**/
#ifndef CPPC_TABLE_DXE_H_
#define CPPC_TABLE_DXE_H_

#include <Uefi.h>
#include <IndustryStandard/Acpi.h>
#include <Protocol/FirmwareVolume2.h>

#define CPPC_REGION_BASE   0x44000000ULL
#define CPPC_REGION_SIZE   0x10000ULL
#define CPPC_REGION_PAGES  16

// The PCC shared-memory header: signature ("PCC" and subspace 0), then the
// command (UINT16) and the status (UINT16, bit 0 command complete).
#define CPPC_PCC_SIGNATURE       0x50434300u
#define CPPC_PCC_COMMAND_STATUS  0x00010000u

// One block of 25 words per core after the 8-byte header; what each word
// means is fixed by the _CPC packages of the SSDTs in the table file.
#define CPPC_CORE_BLOCKS         128
#define CPPC_CORE_BLOCK_OFFSET   8
#define CPPC_CORE_BLOCK_SIZE     100
#define CPPC_LOWEST_PERF         100000u
#define CPPC_LOWEST_NONLINEAR    200000u

// The GCD capabilities the region is added with: runtime, uncached.
#define CPPC_REGION_CAPABILITIES  (EFI_MEMORY_RUNTIME | EFI_MEMORY_UC)

// The first subspace of the PCCT: its base address and length.
#define CPPC_PCCT_BASE_OFFSET    0x38
#define CPPC_PCCT_LENGTH_OFFSET  0x40
#define CPPC_PCCT_MIN_LENGTH     0x48

#define CPPC_SSDT_CORES_ALL      32
#define CPPC_SSDT_CORES_DEFAULT  24

// The CPU die 3 of socket 0, whose PLL 0 drives the cores.
#define CPPC_CPU_NODE  3

extern EFI_GUID  gCppcTableFileGuid;

VOID EFIAPI CppcRegionInit (UINT64 RegionAddress);
EFI_STATUS EFIAPI InstallAcpiTableForCppc (VOID);
EFI_STATUS EFIAPI LocateFvInstanceWithGuid (EFI_FIRMWARE_VOLUME2_PROTOCOL **Instance, CONST EFI_GUID *FileGuid);

// A raw section of the table file is an ACPI table only when it holds a
// whole header, its length lies between the header's and the section's,
// and a PCCT reaches past its first subspace's address and length.
EFI_STATUS EFIAPI CppcCheckTableSize (CONST VOID *Section, UINTN SectionSize);
EFI_STATUS EFIAPI CppcTablePatch (EFI_ACPI_DESCRIPTION_HEADER *Table);
EFI_STATUS EFIAPI SelectCppcCoreCount (EFI_ACPI_DESCRIPTION_HEADER *Table);
VOID EFIAPI AcpiTableChecksum (UINT8 *Table, UINTN Length);

// PLL frequencies in Hz, by node (socket << 2 | die) and PLL index.
UINT64 EFIAPI PlatformGetPllFreq (UINT32 Node, UINT32 Index);
UINT64 EFIAPI PlatformGetCpuDiePllFreq (UINT32 Node, UINT32 Index);
UINT64 EFIAPI PlatformGetIoDiePllFreq (UINT32 Node, UINT32 Index);
UINT64 EFIAPI PlatformGetCpuDiePllReg (UINT32 Node, UINT32 Index);
UINT64 EFIAPI PlatformGetIoDiePllReg (UINT32 Node, UINT32 Index);
UINT64 EFIAPI PllWordToHz (UINT32 PllWord, UINT64 ReferenceHz);

#endif
