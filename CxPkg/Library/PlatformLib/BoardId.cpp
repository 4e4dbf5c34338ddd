/** @file
  The board ID strapped on two GPIO inputs.
**/
#include <Uefi.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/PlatformLib.h>
#include <Library/TimerLib.h>

#define BOARD_ID_LINE             10
#define IO_DIE_BOARD_ID_PIN_MUX   (IO_DIE_IOMUX + 0x9C)   // function 0: GPIO 10
#define CPU_DIE_BOARD_ID_PIN_MUX  (CPU_DIE_IOMUX + 0x6C)  // function 1: GPIO 42

UINT32
EFIAPI
ReadBoardId (
  VOID
  )
{
  UINT32  IoDieBit;
  UINT32  CpuDieBit;
  UINT32  BoardId;

  MmioWrite32 (IO_DIE_BOARD_ID_PIN_MUX, 0);
  MmioWrite32 (CPU_DIE_BOARD_ID_PIN_MUX, 1);
  MmioAnd32 (IO_DIE_GPIO + GPIO_DIRECTION, ~(UINT32)BIT10);
  MmioAnd32 (CPU_DIE_GPIO1 + GPIO_DIRECTION, ~(UINT32)BIT10);
  // The inputs get 5 us to settle after the switch, before they are sampled.
  MicroSecondDelay (5);

  IoDieBit  = (MmioRead32 (IO_DIE_GPIO + GPIO_INPUT) >> BOARD_ID_LINE) & 1;
  CpuDieBit = (MmioRead32 (CPU_DIE_GPIO1 + GPIO_INPUT) >> BOARD_ID_LINE) & 1;
  DEBUG ((DEBUG_INFO, "regVal10= 0x%x \n", IoDieBit));
  DEBUG ((DEBUG_INFO, "regVal42= 0x%x \n", CpuDieBit));

  // The I/O-die strap is the high bit: 1 there and 0 on the CPU die gives 2.
  BoardId = IoDieBit * 2 + CpuDieBit;
  DEBUG ((DEBUG_INFO, "BoardId= 0x%x \n", BoardId));
  return BoardId;
}
