/** @file
  The ExitBootServices work of PowerTrimConfig: the CPU-die clock raised,
  unused blocks clock-gated, the three accelerator functions hidden. It
  runs at TPL_NOTIFY after boot services are gone and only touches
  registers.
**/
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BoardMiscLib.h>
#include <Library/IoLib.h>
#include <Library/PcdLib.h>

#include "PowerTrimConfig.h"

CONST CLOCK_GATE_WRITE  gUnusedModuleGates[UNUSED_MODULE_GATES] = {
  { 0x94010624ULL,  1 },    // system controller memory built-in self-test
  { 0xC006240CULL,  3 },    // POE sub-controller
  { 0x9400030CULL,  1 },    // peripheral sub-controller fte
  { 0x94000314ULL,  3 },    // peripheral sub-controller dbg
  { 0x9400032CULL,  1 },    // peripheral sub-controller local bus
  { 0x9400053CULL,  1 },    // peripheral sub-controller eSPI
  { 0x14007030CULL, 1 },    // accelerator (hac icl) sub-controller fte
  { 0x20107030CULL, 1 },    // I/O management sub-controller fte
  { 0x201070444ULL, 1 },    // I/O management sub-controller nand
  { 0x20107044CULL, 3 },    // I/O management sub-controller lpc
  { 0x20107049CULL, 3 },    // I/O management sub-controller bmu
  { 0x2010704A4ULL, 1 },    // I/O management sub-controller trng
};

typedef struct {
  UINT64   Config;       // the function's configuration space
  UINT32   ExpectedId;   // vendor and device ID
  BOOLEAN  ReadBack;     // read each hiding write back
  UINT64   GateRegister;
  UINT32   GateValue;
} ACCELERATOR;

VOID
EFIAPI
CloseUnusedModules (
  VOID
  )
{
  UINTN  Index;

  for (Index = 0; Index < UNUSED_MODULE_GATES; Index++) {
    MmioWrite32 ((UINTN)gUnusedModuleGates[Index].Register, gUnusedModuleGates[Index].Value);
  }
}

STATIC
VOID
HideAccelerator (
  IN CONST ACCELERATOR  *Accelerator
  )
{
  UINT16  Command;
  UINT64  Bar;

  if (MmioRead32 ((UINTN)(Accelerator->Config + ACCEL_CONFIG_ID)) == Accelerator->ExpectedId) {
    Bar = LShiftU64 (MmioRead32 ((UINTN)(Accelerator->Config + ACCEL_CONFIG_BAR_HIGH)), 32) |
          (MmioRead32 ((UINTN)(Accelerator->Config + ACCEL_CONFIG_BAR_LOW)) & ACCEL_BAR_MASK);
    //
    // A function without an address has no window to write: leave its
    // decoding alone.
    //
    if (Bar != 0) {
      Command = MmioRead16 ((UINTN)(Accelerator->Config + ACCEL_CONFIG_COMMAND));
      MmioWrite16 ((UINTN)(Accelerator->Config + ACCEL_CONFIG_COMMAND), (UINT16)(Command | ACCEL_COMMAND_DECODE));
      MmioWrite32 ((UINTN)(Bar + ACCEL_HIDE_REG0), ACCEL_HIDE_VALUE);
      if (Accelerator->ReadBack) {
        MmioRead32 ((UINTN)(Bar + ACCEL_HIDE_REG0));
      }

      MmioWrite32 ((UINTN)(Bar + ACCEL_HIDE_REG1), ACCEL_HIDE_VALUE);
      if (Accelerator->ReadBack) {
        MmioRead32 ((UINTN)(Bar + ACCEL_HIDE_REG1));
      }

      MmioWrite16 ((UINTN)(Accelerator->Config + ACCEL_CONFIG_COMMAND), Command);
    }
  }

  MmioWrite32 ((UINTN)Accelerator->GateRegister, Accelerator->GateValue);
}

VOID
EFIAPI
Sec_Module_Clock_Close (
  VOID
  )
{
  STATIC CONST ACCELERATOR  Sec = {
    ACCEL_SEC_CONFIG, FixedPcdGet32 (PcdSecAcceleratorId), TRUE, SEC_SUBCTRL_GATE, SEC_SUBCTRL_VALUE
  };

  HideAccelerator (&Sec);
}

VOID
EFIAPI
PKAE_Module_Clock_Close (
  VOID
  )
{
  STATIC CONST ACCELERATOR  Pkae = {
    ACCEL_PKAE_CONFIG, FixedPcdGet32 (PcdPkaeAcceleratorId), FALSE, PKAE_SUBCTRL_GATE, PKAE_SUBCTRL_VALUE
  };

  HideAccelerator (&Pkae);
}

VOID
EFIAPI
ZIP_Module_Clock_Close (
  VOID
  )
{
  STATIC CONST ACCELERATOR  Zip = {
    ACCEL_ZIP_CONFIG, FixedPcdGet32 (PcdZipAcceleratorId), FALSE, ZIP_SUBCTRL_GATE, ZIP_SUBCTRL_VALUE
  };

  HideAccelerator (&Zip);
}

VOID
EFIAPI
PowerTrimExitBootServices (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  setBrennaFreq (PLL_WORD_POWER_TRIM);
  CloseUnusedModules ();
  Sec_Module_Clock_Close ();
  PKAE_Module_Clock_Close ();
  ZIP_Module_Clock_Close ();
  MmioWrite32 ((UINTN)IOMGMT_LAST_GATE, IOMGMT_LAST_VALUE);
}
