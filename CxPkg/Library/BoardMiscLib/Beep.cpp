/** @file
  The board buzzer and its beep patterns.
**/
#include <Uefi.h>
#include <Library/BoardMiscLib.h>
#include <Library/PlatformLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/TimerLib.h>

// Offset from IO_DIE_IOMUX of the register that BeepInit writes with 0 to make the pin a GPIO.
#define IO_DIE_IOMUX_BUZZER  0xA4    // pin function of the buzzer line

// Milliseconds to the microseconds MicroSecondDelay takes, in 64 bits: MS (750) is 750000.
#define MS(Value)  ((Value) * 1000ULL)

// Entries left out of a row are zero, and an OnUs of 0 ends the pattern. The last OffUs is the
// pause before a repetition: one round of pattern 1 lasts 250 + 50 + 250 + 750 = 1300 ms.
CONST BEEP_ENTRY  gBeepPatternTable[BEEP_PATTERN_COUNT][BEEP_PATTERN_ENTRIES] = {
  // 0: one beep
  { { MS (750), MS (750) } },
  // 1: two short beeps
  { { MS (250), MS (50) }, { MS (250), MS (750) } },
  // 2: one long, three short
  { { MS (1000), MS (250) }, { MS (250), MS (50) }, { MS (250), MS (50) }, { MS (250), MS (750) } },
  // 3: one long, eight short
  {
    { MS (1000), MS (250) },
    { MS (250), MS (50) }, { MS (250), MS (50) }, { MS (250), MS (50) }, { MS (250), MS (50) },
    { MS (250), MS (50) }, { MS (250), MS (50) }, { MS (250), MS (50) },
    { MS (250), MS (750) },
  },
};

// Read-modify-write, so the other lines of the register keep their levels. Bit must be below 32.
VOID
EFIAPI
BuzzerSetGpio (
  IN UINT32  Bit
  )
{
  MmioOr32 ((UINTN)(IO_DIE_GPIO + GPIO_DATA), 1u << Bit);
}

VOID
EFIAPI
BuzzerClearGpio (
  IN UINT32  Bit
  )
{
  MmioAnd32 ((UINTN)(IO_DIE_GPIO + GPIO_DATA), ~(1u << Bit));
}

VOID
EFIAPI
BuzzerClearCpuGpio (
  IN UINT32  Bit
  )
{
  MmioAnd32 ((UINTN)(CPU_DIE_GPIO0 + GPIO_DATA), ~(1u << Bit));
}

VOID EFIAPI BuzzerOn (VOID)  { BuzzerSetGpio (BUZZER_GPIO_BIT); }
VOID EFIAPI BuzzerOff (VOID) { BuzzerClearGpio (BUZZER_GPIO_BIT); }

VOID
EFIAPI
BeepInit (
  VOID
  )
{
  MmioWrite32 ((UINTN)(IO_DIE_IOMUX + IO_DIE_IOMUX_BUZZER), 0);
  MmioOr32 ((UINTN)(IO_DIE_GPIO + GPIO_DIRECTION), 1u << BUZZER_GPIO_BIT);
  BuzzerClearCpuGpio (BUZZER_GPIO_BIT);
  DEBUG ((DEBUG_INFO, "BeepInit .\n"));
}

// Blocks for Count * (OnUs + OffUs) and leaves the buzzer off; a Count of 0 makes no sound.
VOID
EFIAPI
BeepTimes (
  IN UINTN   Count,
  IN UINT64  OnUs,
  IN UINT64  OffUs
  )
{
  for (UINTN Index = 0; Index < Count; Index++) {
    BuzzerOn ();
    MicroSecondDelay ((UINTN)OnUs);
    BuzzerOff ();
    MicroSecondDelay ((UINTN)OffUs);
  }
}

STATIC
VOID
PlayPattern (
  IN CONST BEEP_ENTRY  *Pattern
  )
{
  // The bound is tested before the entry is read, so a row that fills all its entries needs no
  // terminator.
  for (UINTN Index = 0; (Index < BEEP_PATTERN_ENTRIES) && (Pattern[Index].OnUs != 0); Index++) {
    BeepTimes (1, Pattern[Index].OnUs, Pattern[Index].OffUs);
  }
}

VOID
EFIAPI
Beep (
  IN UINT8  Type,
  IN UINT8  Count
  )
{
  BeepInit ();
  DEBUG ((DEBUG_INFO, "BeepTypeval %d .\n", Type));

  // Tested after BeepInit, so an unknown type still sets up the pin but stays silent.
  if (Type >= BEEP_PATTERN_COUNT) {
    return;
  }

  // Never returns. The counted loop below would end after 255 rounds.
  if (Count == BEEP_FOREVER) {
    for ( ; ; ) {
      PlayPattern (gBeepPatternTable[Type]);
    }
  }

  for (UINT8 Index = 0; Index < Count; Index++) {
    PlayPattern (gBeepPatternTable[Type]);
  }
}
