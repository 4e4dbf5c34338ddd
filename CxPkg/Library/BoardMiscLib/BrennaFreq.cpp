/** @file
  The CPU-die PLL change: synchronise the PLLs of both dies, move the CPUs
  to the bypass clock, reprogram and relock the PLL, move them back.

  Every wait on a handshake ends after PcdBrennaFreqWaitUs with a message
  naming it; the change then stops where it is and makes no later step.
**/
#include <Uefi.h>
#include <Library/BoardMiscLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/PcdLib.h>
#include <Library/TimerLib.h>

#define BRENNA_POLL_US        10
#define DDR_MODE_ON           (1u << 1)
#define DDR_MODE_RESTORE      3u
#define CLK_SWITCH_AWAY       2u
#define CLK_SWITCH_BACK       4u

typedef enum {
  BrennaWaitSync,
  BrennaWaitSwitchAway,
  BrennaWaitLock,
  BrennaWaitSwitchBack
} BRENNA_WAIT;

STATIC CONST CHAR8  *CONST  mBrennaWaitName[] = {
  "PLL sync",
  "clock switch-away",
  "PLL lock",
  "clock switch-back",
};

STATIC
BOOLEAN
BrennaWaitDone (
  IN BRENNA_WAIT  Wait
  )
{
  switch (Wait) {
    case BrennaWaitSync:
      return (BOOLEAN)((MmioRead32 ((UINTN)PLL_SYNC_STATUS_CPU) & MmioRead32 ((UINTN)PLL_SYNC_STATUS_IO)) != 0);
    case BrennaWaitSwitchAway:
      return (BOOLEAN)((MmioRead32 ((UINTN)CLK_SWITCH_STATUS) & 0xF) == CLK_SWITCH_AWAY);
    case BrennaWaitLock:
      return (BOOLEAN)((MmioRead32 ((UINTN)CPU_DIE_PLL0_LOCK) & 1) != 0);
    case BrennaWaitSwitchBack:
      return (BOOLEAN)((MmioRead32 ((UINTN)CLK_SWITCH_STATUS) & 0xF) == CLK_SWITCH_BACK);
  }
  return FALSE;
}

/**
  Polls until the handshake answers; FALSE, with the message, when it has
  not answered within the bound.
**/
STATIC
BOOLEAN
BrennaWait (
  IN BRENNA_WAIT  Wait
  )
{
  UINT32  Waited;

  for (Waited = 0; ; Waited += BRENNA_POLL_US) {
    if (BrennaWaitDone (Wait)) {
      return TRUE;
    }
    if (Waited >= FixedPcdGet32 (PcdBrennaFreqWaitUs)) {
      break;
    }
    MicroSecondDelay (BRENNA_POLL_US);
  }
  DEBUG ((
    DEBUG_ERROR,
    "setBrennaFreq: no %a within %u us, the PLL change stops\n",
    mBrennaWaitName[Wait],
    (UINT32)FixedPcdGet32 (PcdBrennaFreqWaitUs)
    ));
  return FALSE;
}

VOID
EFIAPI
setBrennaFreq (
  IN UINT32  PllWord
  )
{
  BOOLEAN  DdrMode;

  DEBUG ((DEBUG_ERROR, "Enter setBrennaFreq\n"));

  if ((MmioRead32 ((UINTN)PLL_SYNC_STATUS_CPU) & MmioRead32 ((UINTN)PLL_SYNC_STATUS_IO)) == 0) {
    MmioWrite32 ((UINTN)PLL_SYNC_REQ_CPU, 1);
    MmioWrite32 ((UINTN)PLL_SYNC_REQ_IO, 1);
  }
  if (!BrennaWait (BrennaWaitSync)) {
    return;
  }

  DdrMode = (BOOLEAN)((MmioRead32 ((UINTN)DDR_MODE_WORD) & DDR_MODE_ON) != 0);
  if (DdrMode) {
    DEBUG ((DEBUG_ERROR, "DdrMode.\n"));
    MmioWrite32 ((UINTN)DDR_MODE_WORD, 0);
  }

  MmioWrite32 ((UINTN)CLK_SWITCH_REQ, CLK_SWITCH_AWAY);
  if (!BrennaWait (BrennaWaitSwitchAway)) {
    return;
  }

  MmioAnd32 ((UINTN)CPU_DIE_PLL0_CTRL, ~CPU_DIE_PLL0_UPDATE);
  MmioWrite32 ((UINTN)CPU_DIE_PLL0_CTRL, PllWord);
  MmioWrite32 ((UINTN)CPU_DIE_PLL0_CTRL, PllWord | CPU_DIE_PLL0_UPDATE);
  if (!BrennaWait (BrennaWaitLock)) {
    return;
  }

  MmioWrite32 ((UINTN)CLK_SWITCH_REQ, CLK_SWITCH_BACK);
  if (!BrennaWait (BrennaWaitSwitchBack)) {
    return;
  }

  if (DdrMode) {
    MmioWrite32 ((UINTN)DDR_MODE_WORD, DDR_MODE_RESTORE);
  }
  DEBUG ((DEBUG_INFO, "After IoInit set Brenna to 1Ghz end.\n"));
}
