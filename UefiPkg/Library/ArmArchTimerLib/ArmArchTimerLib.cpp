/** @file
  Delays and the performance counter on the Arm generic timer.
**/
#include <Base.h>
#include <Library/TimerLib.h>
#include <Library/ArmLib.h>
#include <Library/BaseLib.h>

// Turns the physical counter into busy-wait delays and timestamps, scaling by the frequency
// register. Both delays end here; the unsigned difference stays right even when the counter wraps.
STATIC
VOID
WaitTicks (
  IN UINT64  Ticks
  )
{
  UINT64  Start = ArmReadCntPct ();

  while (ArmReadCntPct () - Start < Ticks) {
  }
}

UINTN
EFIAPI
MicroSecondDelay (
  IN UINTN  MicroSeconds
  )
{
  WaitTicks (DivU64x32 (MultU64x64 (MicroSeconds, ArmReadCntFrq ()), 1000000u));
  return MicroSeconds;
}

UINTN
EFIAPI
NanoSecondDelay (
  IN UINTN  NanoSeconds
  )
{
  // The extra tick makes up for the division rounding down: 10 ns at 24 MHz gives 0, which would
  // not wait.
  WaitTicks (DivU64x32 (MultU64x64 (NanoSeconds, ArmReadCntFrq ()), 1000000000u) + 1);
  return NanoSeconds;
}

UINT64
EFIAPI
GetPerformanceCounter (
  VOID
  )
{
  return ArmReadCntPct ();
}

UINT64
EFIAPI
GetPerformanceCounterProperties (
  OUT UINT64  *StartValue,
  OUT UINT64  *EndValue
  )
{
  if (StartValue != NULL) {
    *StartValue = 0;
  }

  if (EndValue != NULL) {
    *EndValue = MAX_UINT64;
  }

  return ArmReadCntFrq ();
}

UINT64
EFIAPI
GetTimeInNanoSecond (
  IN UINT64  Ticks
  )
{
  UINT64  Frequency = ArmReadCntFrq ();
  UINT64  Remainder;
  UINT64  Seconds   = DivU64x64Remainder (Ticks, Frequency, &Remainder);

  // Whole seconds are split off to keep the product small: 36000000 ticks at 24 MHz give 1 s plus
  // 500000000 ns.
  return MultU64x32 (Seconds, 1000000000u) + DivU64x64Remainder (MultU64x32 (Remainder, 1000000000u), Frequency, NULL);
}
