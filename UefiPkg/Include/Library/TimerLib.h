/** @file
  Busy-wait delays and the performance counter.
**/
#ifndef TIMER_LIB_H_
#define TIMER_LIB_H_

#include <Base.h>

/* Delays take microseconds or nanoseconds; counter readings are 64-bit ticks, which
   GetTimeInNanoSecond turns into time. */
UINTN EFIAPI MicroSecondDelay (UINTN MicroSeconds);
UINTN EFIAPI NanoSecondDelay (UINTN NanoSeconds);
UINT64 EFIAPI GetPerformanceCounter (VOID);
UINT64 EFIAPI GetPerformanceCounterProperties (UINT64 *StartValue, UINT64 *EndValue);
UINT64 EFIAPI GetTimeInNanoSecond (UINT64 Ticks);

#endif
