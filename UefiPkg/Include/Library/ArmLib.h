/** @file
  The Arm generic timer's counter as seen by the processor, and barriers.
**/
#ifndef ARM_LIB_H_
#define ARM_LIB_H_

#include <Base.h>

UINT64 EFIAPI ArmReadCntPct (VOID);
UINTN  EFIAPI ArmReadCntFrq (VOID);

// Waits until every earlier memory access, device writes included, has
// completed.
VOID EFIAPI ArmDataSynchronizationBarrier (VOID);

#endif
