/** @file
  Reads of the Arm generic timer's physical counter and its frequency, the
  barrier, and the halt.
**/
#include <Base.h>
#include <Library/ArmLib.h>

UINT64
EFIAPI
ArmReadCntPct (
  VOID
  )
{
  UINT64  Value;

  __asm__ volatile ("isb\n\tmrs %0, cntpct_el0" : "=r" (Value) : : "memory");
  return Value;
}

UINTN
EFIAPI
ArmReadCntFrq (
  VOID
  )
{
  UINT64  Value;

  __asm__ volatile ("mrs %0, cntfrq_el0" : "=r" (Value));
  return Value;
}

VOID
EFIAPI
ArmDataSynchronizationBarrier (
  VOID
  )
{
  __asm__ volatile ("dsb sy" : : : "memory");
}

VOID
EFIAPI
ArmHalt (
  VOID
  )
{
  for ( ; ; ) {
    __asm__ volatile ("wfi" : : : "memory");
  }
}
