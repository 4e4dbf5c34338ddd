/** @file
  Tavro register set-up and soft reset: the register access test, the
  global and per-phy register tables with the phys' tuning words, the queue
  and table base registers, and the soft reset a failed probe runs.

  The soft reset keeps its preparation (DMA and bus idle checks), its order
  and its waits, and asserts and releases the controller through the reset
  pair the driver edge uses for it: the assert register at the reset base,
  the release register at reset base + 4. It reads no clock or reset status
  register.
**/
#include "Tavro.h"

#include <Library/ArmLib.h>
#include <Library/TimerLib.h>

namespace {

// A row is written only when Enable is exactly 1. In the phy tables Offset is the register's place
// before TAVRO_PHY_REG applies the phy number.
struct RegInit {
  UINT64  Offset;
  UINT32  Value;
  UINT32  Enable;
};

// Rows are written from top to bottom. The order is not purely by offset: 0xC80 comes after 0xC84
// and 0xC88.
constexpr RegInit  kGlobalRegs[] = {
  { 0x0,   0xFFFF,     1 }, { 0x68,  0x0FFF0400, 1 }, { 0x88,  0x108,      1 }, { 0xBC,  1,          1 },
  { 0x19C, 1,          1 }, { 0x1A0, 1,          1 }, { 0x1A4, 1,          1 }, { 0x1B0, 0xFFFF,     1 },
  { 0x1B8, 0xFFFFFFFF, 1 }, { 0x1BC, 0xFFFFFFFF, 1 }, { 0x1C0, 0xFFFFFFFF, 1 }, { 0x1C4, 0xFEFEFEFE, 1 },
  { 0x1C8, 0xFEFEFEFE, 1 }, { 0x1CC, 0xFFFE20FF, 1 }, { 0x1D0, 0,          1 }, { 0x1D4, 0,          1 },
  { 0x1D8, 0,          1 }, { 0x1EC, 0,          1 }, { 0xC84, 0xF0F0,     1 }, { 0xC88, 0xF0F0,     1 },
  { 0xC80, 1,          1 },
};

// Adding or removing a row means changing this count as well, or the build stops.
static_assert (sizeof (kGlobalRegs) / sizeof (kGlobalRegs[0]) == 21, "21 global rows");

constexpr RegInit  kPhyRegs[] = {
  { 0x2008, 0x855,      1 }, { 0x22A4, 0x13E80,    1 }, { 0x21B4, 0xFFFFFFFF, 1 }, { 0x21B8, 0xFFFFFFFF, 1 },
  { 0x21BC, 0xFFFFFFFF, 1 }, { 0x20FC, 0x1000,     1 }, { 0x21C4, 0xFF87FFFF, 1 }, { 0x21C8, 0x0FFFFBFE, 1 },
  { 0x22B0, 0,          1 }, { 0x22B4, 0,          1 }, { 0x22B8, 0,          1 }, { 0x22BC, 0,          1 },
  { 0x22C0, 0,          1 }, { 0x22C4, 1,          1 }, { 0x2120, 0x07F7A120, 1 }, { 0x2130, 0x002A0A01, 1 },
  { 0x21CC, 0x030F4240, 1 }, { 0x2134, 0x32,       1 },
};

static_assert (sizeof (kPhyRegs) / sizeof (kPhyRegs[0]) == 18, "18 per-phy rows");

// The phys' tuning words, in write order (the first register twice).
constexpr RegInit  kPhyTuning[] = {
  { 0x22D0, 0x0199B4FA, 1 }, { 0x22D0, 0x09411425, 1 }, { 0x22D4, 0x1F22D48B, 1 },
  { 0x22D8, 0x60C815BA, 1 }, { 0x22DC, 0x00025A1B, 1 },
};

constexpr UINT64  kTimerFreqSkipping2014 = 50000000;

constexpr UINT32  kDmaTxIdle        = 1u << 22;
// Two bits, and both must be set for idle, hence the compare with the whole mask where the
// transmit side tests a single bit.
constexpr UINT32  kDmaRxIdle        = (1u << 26) | (1u << 27);
constexpr UINT32  kIombBusy         = 0x80000;
constexpr UINT32  kAxiBusIdle       = 3;
constexpr UINT32  kResetPrepareUs   = 50;
constexpr UINT32  kResetStepUs      = 1000;
constexpr UINT32  kIdleCheckedPhys  = 4;

UINT32
Lo32 (UINT64 Value)
{
  return (UINT32)Value;
}

UINT32
Hi32 (UINT64 Value)
{
  return (UINT32)(Value >> 32);
}

// The high half goes to the register 4 bytes above the low one: address 0x240001000 is written as
// 0x40001000, then 0x2.
VOID
WriteBase (CONST TAVRO_CARD *Card, UINT64 LowOffset, UINT64 Address)
{
  Tavro_WriteReg (Card, LowOffset, Lo32 (Address));
  Tavro_WriteReg (Card, LowOffset + 4, Hi32 (Address));
}

}  // namespace

VOID
Tavro_InitReg (TAVRO_CARD *Card)
{
  for (const RegInit &Row : kGlobalRegs) {
    if (Row.Enable != 1) {
      continue;
    }

    Tavro_WriteReg (Card, Row.Offset, Row.Value);

    // The value read back goes to the trace and is not compared with the table, so a register that
    // did not take its value does not stop the set-up.
    UINT32  ReadBack = Tavro_ReadReg (Card, Row.Offset);

    TAVRO_TRACE (4, "[%a,%d]GlobalOffset[0x%llx]WriteValue[0x%x]\n", Row.Offset, ReadBack);
  }

  // When the ARM generic timer runs at 50 MHz, a row for TAVRO_PHY_SKIP_50MHZ is left out and that
  // register keeps its present value.
  BOOLEAN  Skip2014 = (ArmReadCntFrq () == kTimerFreqSkipping2014);

  for (UINT32 PhyId = 0; PhyId < SAL_MAX_PHYS; PhyId++) {
    for (const RegInit &Row : kPhyRegs) {
      if ((Row.Enable != 1) || (Skip2014 && (Row.Offset == TAVRO_PHY_SKIP_50MHZ))) {
        continue;
      }

      Tavro_WriteReg (Card, TAVRO_PHY_REG (PhyId, Row.Offset), Row.Value);

      UINT32  ReadBack = Tavro_ReadReg (Card, TAVRO_PHY_REG (PhyId, Row.Offset));

      TAVRO_TRACE (4, "[%a,%d]PortId[%d]Offset[0x%llx]WriteValue[0x%x]\n", PhyId, Row.Offset, ReadBack);
    }

    // The tuning words follow the phy's other registers and are not read back. Both writes to
    // 0x22D0 are needed in this order, so the rows must not be merged or sorted.
    for (const RegInit &Row : kPhyTuning) {
      Tavro_WriteReg (Card, TAVRO_PHY_REG (PhyId, Row.Offset), Row.Value);
    }
  }
}

UINT32
Tavro_InitHW (TAVRO_CARD *Card)
{
  // Register defaults go in first, then the memory addresses. The queues and tables must already
  // be allocated, because their addresses are taken from Card as they stand.
  Tavro_InitReg (Card);

  // The second bound keeps the index inside the supported queues even if DqNum is larger.
  for (UINT32 Queue = 0; Queue < Card->DqNum && Queue < TAVRO_MAX_QUEUES; Queue++) {
    WriteBase (Card, TAVRO_REG_DQ_BASE_LO (Queue), Card->Dq[Queue].Base);
    Tavro_WriteReg (Card, TAVRO_REG_DQ_DEPTH (Queue), Card->Dq[Queue].Depth);
    // The queue starts out empty at entry 0, so the driver's own write position has to start there
    // too.
    Tavro_WriteReg (Card, TAVRO_REG_DQ_WPTR (Queue), 0);
    Tavro_WriteReg (Card, TAVRO_REG_QUEUE_WORD (Queue), 0);
  }

  for (UINT32 Queue = 0; Queue < Card->CqNum && Queue < TAVRO_MAX_QUEUES; Queue++) {
    WriteBase (Card, TAVRO_REG_CQ_BASE_LO (Queue), Card->Cq[Queue].Base);
    Tavro_WriteReg (Card, TAVRO_REG_CQ_DEPTH (Queue), Card->Cq[Queue].Depth);
    // The driver consumes completions, so it sets the read pointer here and leaves the write
    // pointer alone.
    Tavro_WriteReg (Card, TAVRO_REG_CQ_RPTR (Queue), 0);
  }

  WriteBase (Card, TAVRO_REG_ITCT_BASE_LO, Card->Itct.Addr);
  WriteBase (Card, TAVRO_REG_IOST_BASE_LO, Card->Iost.Addr);
  WriteBase (Card, TAVRO_REG_IO_BP_BASE_LO, Card->IoBreakPoint.Addr);
  WriteBase (Card, TAVRO_REG_STP_BP_BASE_LO, Card->StpBreakPoint.Addr);
  WriteBase (Card, TAVRO_REG_FIS_BASE_LO, Card->InitialFis.Addr);

  Tavro_InitIdentifyFrame (Card);
  return SAL_OK;
}

VOID
Tavro_TestRegAccess (TAVRO_CARD *Card)
{
  TAVRO_TRACE (4, "[%a,%d]****************START REG TEST****************\n");

  UINT32  Value = Tavro_ReadReg (Card, TAVRO_REG_GLOBAL_CFG);

  TAVRO_TRACE (4, "[%a,%d]reg 0x0 value 0x%x\n", Value);
  // The old value is not put back. Run the test before Tavro_InitReg, whose first row writes
  // 0xFFFF to offset 0.
  Tavro_WriteReg (Card, TAVRO_REG_GLOBAL_CFG, 0);
  TAVRO_TRACE (4, "[%a,%d]write reg 0x0 value 0x%x\n", 0);
  Value = Tavro_ReadReg (Card, TAVRO_REG_GLOBAL_CFG);
  // Only the low 16 bits must read back as zero. The outcome is traced and not returned, so a
  // failed test does not stop the caller.
  if ((Value & 0xFFFF) == 0) {
    TAVRO_TRACE (4, "[%a,%d]****************TEST PASS!****************\n");
  } else {
    TAVRO_TRACE (4, "[%a,%d]****************TEST FAIL!****************\n");
  }
}

UINT32
Tavro_WaitDmaTxRxIdle (TAVRO_CARD *Card)
{
  UINT32  Result = SAL_OK;

  // Each status is read once, without polling. A busy phy does not end the loop, so the trace
  // names each busy one among those checked.
  for (UINT32 PhyId = 0; PhyId < kIdleCheckedPhys; PhyId++) {
    UINT32  TxStatus = Tavro_ReadReg (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_DMA_TX_STS));
    UINT32  RxStatus = Tavro_ReadReg (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_DMA_RX_STS));

    if (((TxStatus & kDmaTxIdle) == 0) || ((RxStatus & kDmaRxIdle) != kDmaRxIdle)) {
      TAVRO_TRACE (2, "[%a,%d]Card:%d phy %d DMA not idle, DmaTxSts(0x%x), DmaRxSts(0x%x)\n", Card->CardId, PhyId, TxStatus, RxStatus);
      Result = SAL_FAIL;
    }
  }

  UINT32  Iomb = Tavro_ReadReg (Card, TAVRO_REG_IOMB_PROC1_STS);

  // The low 24 bits must equal the busy value exactly: 0x12080000 counts as busy, 0x00080001 does
  // not.
  if ((Iomb & 0xFFFFFF) == kIombBusy) {
    TAVRO_TRACE (2, "[%a,%d]Card:%d ulIombProc1Status =0x%x\n", Card->CardId, Iomb);
    Result = SAL_FAIL;
  }

  return Result;
}

UINT32
Tavro_WaitAxiBusIdle (TAVRO_CARD *Card)
{
  UINT32  Master = Tavro_ReadReg (Card, TAVRO_REG_AXI_MASTER_STS);
  UINT32  Bus    = Tavro_ReadReg (Card, TAVRO_REG_AXI_BUS_STS);

  // Idle needs both: a master status of 0 and a bus status of exactly 3. The trace shows the
  // master value if that is the one at fault, otherwise the bus value.
  if ((Master != 0) || (Bus != kAxiBusIdle)) {
    TAVRO_TRACE (2, "[%a,%d]Card:%d axi master bus not idle 0x%x \n", Card->CardId, (Master != 0) ? Master : Bus);
    TAVRO_TRACE (2, "[%a,%d]Card:%d wait axi bus idle failed!\n", Card->CardId);
    return SAL_FAIL;
  }

  return SAL_OK;
}

UINT32
Tavro_PrepareResetHW (TAVRO_CARD *Card)
{
  // The checks below read the hardware just once, so this pause is all the time that running
  // transfers get to finish. A DMA failure skips the bus check.
  MicroSecondDelay (kResetPrepareUs);
  if (Tavro_WaitDmaTxRxIdle (Card) != SAL_OK) {
    TAVRO_TRACE (2, "[%a,%d]Card:%d soft reset wait DMA idle failed\n", Card->CardId);
    return SAL_FAIL;
  }

  return Tavro_WaitAxiBusIdle (Card);
}

UINT32
Tavro_ExecuteResetHW (TAVRO_CARD *Card)
{
  if (Card->CardId >= SAL_MAX_CARDS) {
    return SAL_FAIL;
  }

  // A controller without a reset pair (no reset base) has nothing to
  // assert.
  if (Card->ResetBase == 0) {
    return SAL_OK;
  }

  // Assert, wait 2 ms, release, wait 2 ms. Release is the same line mask written to a second
  // register, not a zero written to the first. The last wait gives the controller time to come up
  // before the caller touches it again.
  MmioWrite32 ((UINTN)Card->ResetBase, TAVRO_RESET_LINES);
  MicroSecondDelay (kResetStepUs);
  MicroSecondDelay (kResetStepUs);
  MmioWrite32 ((UINTN)(Card->ResetBase + TAVRO_RESET_RELEASE_OFFSET), TAVRO_RESET_LINES);
  MicroSecondDelay (kResetStepUs);
  MicroSecondDelay (kResetStepUs);
  return SAL_OK;
}

UINT32
Tavro_ResetHW (TAVRO_CARD *Card)
{
  if (Card == NULL) {
    SAS_BUG_TRACE ("[%a,%d]pstTavroCard fail BUG!\n");
    return SAL_FAIL;
  }

  // A busy controller does not prevent the reset, since a failed probe may leave it unable to
  // become idle. Only a failure of Tavro_ExecuteResetHW is returned.
  if (Tavro_PrepareResetHW (Card) != SAL_OK) {
    TAVRO_TRACE (2, "[%a,%d]Card:%d prepare reset hw failed, but still reset hw!\n", Card->CardId);
  }

  if (Tavro_ExecuteResetHW (Card) != SAL_OK) {
    TAVRO_TRACE (2, "[%a,%d]Card:%d execute reset hw failed!\n", Card->CardId);
    return SAL_FAIL;
  }

  return SAL_OK;
}
