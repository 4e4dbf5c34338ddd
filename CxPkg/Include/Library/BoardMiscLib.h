/** @file
  Board-level routines of the Marlendor Q17: the buzzer and its beep
  patterns.
**/
#ifndef BOARD_MISC_LIB_H_
#define BOARD_MISC_LIB_H_

#include <Uefi.h>

#define BEEP_PATTERN_COUNT    4
#define BEEP_PATTERN_ENTRIES  10
#define BEEP_FOREVER          255

// The buzzer: I/O-die GPIO line 12, high for sound.
#define BUZZER_GPIO_BIT  12

typedef struct {
  UINT64  OnUs;    // sound; 0 ends the pattern
  UINT64  OffUs;   // silence after it
} BEEP_ENTRY;

extern CONST BEEP_ENTRY  gBeepPatternTable[BEEP_PATTERN_COUNT][BEEP_PATTERN_ENTRIES];

VOID EFIAPI Beep (UINT8 Type, UINT8 Count);
VOID EFIAPI BeepInit (VOID);
VOID EFIAPI BeepTimes (UINTN Count, UINT64 OnUs, UINT64 OffUs);
VOID EFIAPI BuzzerOn (VOID);
VOID EFIAPI BuzzerOff (VOID);
VOID EFIAPI BuzzerSetGpio (UINT32 Bit);
VOID EFIAPI BuzzerClearGpio (UINT32 Bit);
VOID EFIAPI BuzzerClearCpuGpio (UINT32 Bit);

#endif
