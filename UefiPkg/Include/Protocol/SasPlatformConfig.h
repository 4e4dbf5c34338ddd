/** @file
  SAS platform configuration protocol: what the platform tells the storage
  controller driver about its on-chip SAS/SATA controllers. Optional. The
  interface is a table of two functions without a This argument.
**/
#ifndef PROTOCOL_SAS_PLATFORM_CONFIG_H_
#define PROTOCOL_SAS_PLATFORM_CONFIG_H_

#include <Uefi.h>

inline EFI_GUID gSasPlatformConfigProtocolGuid = { 0x3a236669, 0x6666, 0x4d04, { 0xb2, 0x83, 0x07, 0x9f, 0x3c, 0xc4, 0x71, 0x66 } };

#define SAS_CTRL_TABLE_ENTRIES  6

// One controller of the controller table (56 bytes; the table is six of
// them, one per controller index).
typedef struct {
  UINT32  CtrlId;         // controller index 0 to 5
  UINT8   Enabled;        // non-zero: bring the controller up
  UINT8   Reserved0[3];
  UINT32  Bar;            // register base, written into BAR5
  UINT32  Reserved1;
  UINT64  ResetBase;      // reset-assert word; the deassert word follows at + 4
  UINT64  Reserved2;
  UINT64  Bus;            // PCI location of the controller's function
  UINT64  Device;
  UINT64  Function;
} SasCtrlTableEntry;

typedef SasCtrlTableEntry SasCtrlTable[SAS_CTRL_TABLE_ENTRIES];

static_assert (sizeof (SasCtrlTableEntry) == 56, "a controller table entry is 56 bytes");
static_assert (OFFSET_OF (SasCtrlTableEntry, Bar) == 8, "controller table entry layout");
static_assert (OFFSET_OF (SasCtrlTableEntry, ResetBase) == 16, "controller table entry layout");
static_assert (OFFSET_OF (SasCtrlTableEntry, Bus) == 32, "controller table entry layout");
static_assert (OFFSET_OF (SasCtrlTableEntry, Function) == 48, "controller table entry layout");
static_assert (sizeof (SasCtrlTable) == 336, "the controller table has six entries");

// Slot 0: the SAS address of a controller's phys.
typedef EFI_STATUS (EFIAPI *SAS_PLATFORM_GET_SAS_ADDRESS)(IN UINT8 CtrlId, OUT UINT64 *SasAddress);

// Slot 1: the platform's controller table (six entries), or NULL.
typedef SasCtrlTableEntry *(EFIAPI *SAS_PLATFORM_GET_CTRL_TABLE)(VOID);

typedef struct {
  SAS_PLATFORM_GET_SAS_ADDRESS  GetSasAddress;
  SAS_PLATFORM_GET_CTRL_TABLE   GetCtrlTable;
} SAS_PLATFORM_CONFIG_PROTOCOL;

#endif
