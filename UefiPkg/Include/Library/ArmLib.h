/** @file
  The Arm generic timer's counter as seen by the processor, barriers, and
  the processor stopped for good.
**/
#ifndef ARM_LIB_H_
#define ARM_LIB_H_

#include <Base.h>

UINT64 EFIAPI ArmReadCntPct (VOID);
UINTN  EFIAPI ArmReadCntFrq (VOID);

// Waits until every earlier memory access, device writes included, has
// completed.
VOID EFIAPI ArmDataSynchronizationBarrier (VOID);

// Stops this processor for good: it waits for interrupts in a loop and
// never returns. Only a power cycle (or a debugger) brings the machine back.
VOID EFIAPI ArmHalt (VOID);

#endif
