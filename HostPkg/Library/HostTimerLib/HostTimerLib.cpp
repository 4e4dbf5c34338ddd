/** @file
  Delays and the performance counter on the board model's virtual clock.
**/
#include <Base.h>
#include <Library/TimerLib.h>
#include <Library/HostServicesLib.h>

// Turns delays and clock queries into calls on gZvHost. The model's delay takes nanoseconds, so 5
// microseconds are passed on as 5000.
UINTN EFIAPI MicroSecondDelay (UINTN MicroSeconds)
{
  gZvHost->Delay ((UINT64)MicroSeconds * 1000);
  return MicroSeconds;
}

UINTN EFIAPI NanoSecondDelay (UINTN NanoSeconds)
{
  gZvHost->Delay (NanoSeconds);
  return NanoSeconds;
}

UINT64 EFIAPI GetPerformanceCounter (VOID)
{
  return gZvHost->CounterRead ();
}

UINT64 EFIAPI GetPerformanceCounterProperties (UINT64 *StartValue, UINT64 *EndValue)
{
  if (StartValue != NULL) {
    *StartValue = 0;
  }

  if (EndValue != NULL) {
    *EndValue = MAX_UINT64;
  }

  return gZvHost->CounterFrequency ();
}

UINT64 EFIAPI GetTimeInNanoSecond (UINT64 Ticks)
{
  UINT64  Frequency = gZvHost->CounterFrequency ();

  // Whole seconds are split off so that the product stays within 64 bits. At 100 MHz, 250000000
  // ticks give 2 s plus 50000000 * 1000000000 / 100000000 = 500000000 ns.
  return (Ticks / Frequency) * 1000000000ULL + ((Ticks % Frequency) * 1000000000ULL) / Frequency;
}
