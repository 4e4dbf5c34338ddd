/** @file
  The generic timer's counter, from the board model's virtual clock; the
  halt ends the host platform's run (outcome "halted").
**/
#include <Base.h>
#include <Library/ArmLib.h>
#include <Library/HostServicesLib.h>

UINT64 EFIAPI ArmReadCntPct (VOID) { return gZvHost->CounterRead (); }
UINTN  EFIAPI ArmReadCntFrq (VOID) { return gZvHost->CounterFrequency (); }

// The model bus completes every access before it returns.
VOID EFIAPI ArmDataSynchronizationBarrier (VOID) { }

// The board records the halt and the run ends there; nothing returns here.
VOID EFIAPI ArmHalt (VOID) { gZvHost->Halt (); }
