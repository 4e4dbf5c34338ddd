/** @file
  Tavro phys and ports: the identify frame each phy sends, phy start and
  stop, phy up and down events turned into SAL phy events, the low-level
  port records that tie chip port ids to SAL ports, the logic port
  numbering, and the masking of every controller interrupt.
**/
#include "Tavro.h"

#include <Library/BaseMemoryLib.h>
#include <Library/SafeMemLib.h>
#include <Library/TimerLib.h>

// Builds the frame in memory and then writes its 24 bytes to six transmit registers of the phy. It
// needs the register base and the work mode to be set.
UINT32
Tavro_ConfigIdentifyFrame (TAVRO_CARD *Card, UINT32 PhyId, UINT64 SasAddr)
{
  if ((Card == NULL) || (PhyId >= SAL_MAX_PHYS)) {
    return SAL_FAIL;
  }

  TAVRO_IDENTIFY_FRAME  Frame;
  UINT8                 Address[8];

  ZeroMem (&Frame, sizeof (Frame));
  for (UINT32 Index = 0; Index < 8; Index++) {
    // Puts the most significant byte first, independent of the CPU's byte order: for
    // 0x0102030105060708, index 0 shifts by 56 and gives 0x01, index 7 shifts by 0 and gives 0x08.
    Address[Index] = (UINT8)(SasAddr >> (56 - 8 * Index));
  }

  // The upper four bits are 1, the same value Tavro_PhyUp looks for in the first byte of a
  // received frame.
  Frame.DeviceType     = 0x10;
  Frame.Reserved1      = 1;
  // Initiator protocols are announced in initiator work mode only; in other modes both protocol
  // fields are 0.
  Frame.InitiatorProto = (Card->Cfg[TAVRO_CFG_WORK_MODE] == SAL_WORK_MODE_INITIATOR) ? 0x0E : 0;
  Frame.TargetProto    = 0;
  if ((MemCpyS (Frame.DeviceName, sizeof (Frame.DeviceName), Address, sizeof (Address)) != EFI_SUCCESS) ||
      (MemCpyS (Frame.SasAddr, sizeof (Frame.SasAddr), Address, sizeof (Address)) != EFI_SUCCESS))
  {
    SAS_BUG_TRACE ("[%a,%d]MemCpyS fail BUG!\n");
  }

  Frame.PhyId = (UINT8)PhyId;

  CONST UINT8  *Bytes = (CONST UINT8 *)&Frame;

  // Six consecutive groups of four bytes, at offsets 0 to 20. A change in the layout of
  // TAVRO_IDENTIFY_FRAME moves data between these registers.
  Tavro_WriteReg (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_TX_IDENTIFY0), Tavro_BigEndian32 (&Bytes[0]));
  Tavro_WriteReg (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_TX_NAME_HI), Tavro_BigEndian32 (&Bytes[4]));
  Tavro_WriteReg (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_TX_NAME_LO), Tavro_BigEndian32 (&Bytes[8]));
  Tavro_WriteReg (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_TX_ADDR_HI), Tavro_BigEndian32 (&Bytes[12]));
  Tavro_WriteReg (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_TX_ADDR_LO), Tavro_BigEndian32 (&Bytes[16]));
  Tavro_WriteReg (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_TX_IDENTIFY5), Tavro_BigEndian32 (&Bytes[20]));
  return SAL_OK;
}

// Joins the configured high and low words in the same way as Tavro_InitPhysAndPorts. A phy that
// fails is only traced, and the loop goes on, so the result is SAL_OK regardless.
UINT32
Tavro_InitIdentifyFrame (TAVRO_CARD *Card)
{
  for (UINT32 PhyId = 0; PhyId < SAL_MAX_PHYS; PhyId++) {
    UINT64  SasAddr = ((UINT64)Card->Cfg[TAVRO_CFG_PHY_ADDR_HIGH + PhyId] << 32) | Card->Cfg[TAVRO_CFG_PHY_ADDR_LOW + PhyId];

    if (Tavro_ConfigIdentifyFrame (Card, PhyId, SasAddr) != SAL_OK) {
      TAVRO_TRACE (3, "[%a,%d]Card:%d config identify frame failed with phy:%d(addr:0x%016llx)\n", Card->CardId, PhyId, SasAddr);
    }
  }

  return SAL_OK;
}

// Publishes the configured addresses and port masks to the SAL card and numbers the logic ports.
// It reads Card->Cfg, so the configuration must be complete.
UINT32
Tavro_SetUpPortId (TAVRO_CARD *Card, UINT32 *PortId)
{
  if ((Card == NULL) || (Card->SalCard == NULL) || (PortId == NULL)) {
    return SAL_FAIL;
  }

  SAL_CARD  *SalCard = Card->SalCard;
  BOOLEAN   SetUp    = FALSE;

  for (UINT32 Index = 0; Index < SAL_MAX_PORTS; Index++) {
    SalCard->SasAddrHigh[Index] = Card->Cfg[TAVRO_CFG_PHY_ADDR_HIGH + Index];
    SalCard->SasAddrLow[Index]  = Card->Cfg[TAVRO_CFG_PHY_ADDR_LOW + Index];
    SalCard->PortPhyMask[Index] = Card->Cfg[TAVRO_CFG_PORT_BITMAP + Index];
  }

  for (UINT32 Index = 0; Index < SAL_MAX_PORTS; Index++) {
    // Only the low 16 bits count as phys. A port with an empty mask gets no logic number here, and
    // its LogicPortId entry is left alone. With masks set for ports 0 and 2, the caller's PortId
    // ends as 2, the last match.
    if ((SalCard->PortPhyMask[Index] & 0xFFFF) != 0) {
      SalCard->LogicPortId[Index] = Index;
      TAVRO_TRACE (4, "[%a,%d]Card:%d set up logic port:0x%x succeed\n", Card->CardId, Index);
      *PortId = Index;
      SetUp   = TRUE;
    }
  }

  // Fails only when no port has a phy in its mask.
  return SetUp ? SAL_OK : SAL_FAIL;
}

// Writes the status registers and sets the mask bits, first for each phy, then for the whole
// controller. Tavro_ReleaseCard calls it before the reset step that clears RegBase, because
// everything here is a register access.
VOID
Tavro_CloseAllIntr (TAVRO_CARD *Card)
{
  for (UINT32 PhyId = 0; PhyId < SAL_MAX_PHYS; PhyId++) {
    TAVRO_TRACE (4, "[%a,%d]Card:%d enable phy %d interrupt\n", Card->CardId, PhyId);
    Tavro_WriteReg (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_INT_STATUS0), 0xFFFFFFFF);
    Tavro_WriteReg (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_INT_STATUS1), 0xFFFFFFFF);
    Tavro_WriteReg (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_INT_STATUS2), 0xFFFFFFFF);
    // Tavro_SetRegBits adds mask bits and keeps the others, while the status registers above are
    // written as whole words.
    Tavro_SetRegBits (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_INT_MASK0), 0x3FFFFF);
    Tavro_SetRegBits (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_INT_MASK1), 0x1FFFF);
    Tavro_SetRegBits (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_INT_MASK2), 0x3FF);
    TAVRO_TRACE (4, "[%a,%d]Card:%d disable interrupt,ch0 intr reg vlue is (%x),ch1 intr reg value is (%x),ch2 intr reg value is(%x)\n",
                 Card->CardId, Tavro_ReadReg (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_INT_MASK0)),
                 Tavro_ReadReg (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_INT_MASK1)),
                 Tavro_ReadReg (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_INT_MASK2)));
  }

  Tavro_WriteReg (Card, TAVRO_REG_INT_STATUS, 0xFFFFFFFF);
  for (UINT32 Queue = 0; Queue < TAVRO_MAX_QUEUES; Queue++) {
    Tavro_WriteReg (Card, TAVRO_REG_QUEUE_WORD (Queue), 1);
  }

  Tavro_SetRegBits (Card, TAVRO_REG_INT_MASK0, 0x0FFFFFFF);
  // All 32 bits are set here. Tavro_PhyCtrlUpDown ends by writing the same register with bit 31
  // clear.
  Tavro_WriteReg (Card, TAVRO_REG_INT_MASK1, 0xFFFFFFFF);
}

// ------------------------------------------------------- start and stop

UINT32
Tavro_PhyOperation (SAL_CARD *Card, UINT32 Opcode, SAL_PHY_OPT_REQ *Request)
{
  if ((Card == NULL) || (Request == NULL)) {
    return SAL_FAIL;
  }

  TAVRO_CARD  *LLCard = Tavro_CardOf (Card);

  switch (Opcode) {
    case SAL_PHY_CLOSE:
      return Tavro_StopPhy (LLCard, Request->PhyId);
    case SAL_PHY_OPEN: {
      // The range check guards the array access; a bad phy id gets address 0 here and is then
      // refused by Tavro_StartPhy.
      UINT64  SasAddr = (Request->PhyId < SAL_MAX_PHYS) ? Card->Phy[Request->PhyId]->SasAddr : 0;

      return Tavro_StartPhy (LLCard, Request->PhyId, SasAddr, Request->Param);
    }
    default:
      // Opcodes up to 6 that are not handled above fail silently, larger ones are traced first.
      if (Opcode > 6) {
        TAVRO_TRACE (2, "[%a,%d]Card:%d unknown phy opcode:%d \n", Card->CardId, Opcode);
      }

      return SAL_FAIL;
  }
}

// The identify frame is written before the phy is enabled, so the link comes up with the right
// address. Rate is only traced; no register here receives it.
UINT32
Tavro_StartPhy (TAVRO_CARD *Card, UINT32 PhyId, UINT64 SasAddr, UINT32 Rate)
{
  if ((Card == NULL) || (PhyId >= SAL_MAX_PHYS)) {
    return SAL_FAIL;
  }

  TAVRO_TRACE (4, "[%a,%d]Card:%d is going to start phy:%d(rate:%d, sasaddr:0x%016llx)\n", Card->CardId, PhyId, Rate, SasAddr);
  if (Tavro_ConfigIdentifyFrame (Card, PhyId, SasAddr) != SAL_OK) {
    TAVRO_TRACE (2, "[%a,%d]Card:%d config identify frame failed with phy:%d(addr:0x%016llx)\n", Card->CardId, PhyId, SasAddr);
    return SAL_FAIL;
  }

  SAL_PHY  *Phy = Card->Phy[PhyId].SalPhy;
  UINT32   Cfg;

  Phy->PhyState = SAL_PHY_LINK_DOWN;
  // Read, change and write back, so the other configuration bits of the phy keep their values.
  Cfg           = Tavro_ReadReg (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_CFG));
  switch (Phy->CableType) {
    case SAL_CABLE_OPTICAL:
      Cfg &= ~TAVRO_PHY_CFG_ELECTRICAL;
      break;
    case SAL_CABLE_ELECTRICAL:
      Cfg |= TAVRO_PHY_CFG_ELECTRICAL;
      break;
    // An absent cable is treated like an electrical one, so the phy can still be enabled. An
    // unknown type returns before the register write and leaves the phy configuration unchanged.
    case SAL_CABLE_NONE:
      TAVRO_TRACE (3, "[%a,%d]Card:%d no cable on phy:%d, default as electric cable\n", Card->CardId, PhyId);
      Cfg |= TAVRO_PHY_CFG_ELECTRICAL;
      break;
    default:
      TAVRO_TRACE (2, "[%a,%d]Card:%d invalid cable type:0x%x on phy:%d\n", Card->CardId, Phy->CableType, PhyId);
      return SAL_FAIL;
  }

  Cfg |= TAVRO_PHY_CFG_ENABLE;
  TAVRO_TRACE (4, "[%a,%d]Card:%d is going to start phy:%d(rate:%d, sasaddr:0x%016llx),unRegPhyCfg%08x\n", Card->CardId, PhyId,
               Rate, SasAddr, Cfg);
  Tavro_WriteReg (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_CFG), Cfg);
  return SAL_OK;
}

// Detaches the phy from its port and tells SAL before switching the phy off. Tavro_PhyDown ignores
// phys whose enable bit is clear, so a later down interrupt would not do this work.
UINT32
Tavro_StopPhy (TAVRO_CARD *Card, UINT32 PhyId)
{
  if ((Card == NULL) || (PhyId >= SAL_MAX_PHYS)) {
    return SAL_FAIL;
  }

  TAVRO_TRACE (4, "[%a,%d]Card:%d is going to stop phy:%d\n", Card->CardId, PhyId);

  SAL_PHY     *Phy  = Card->Phy[PhyId].SalPhy;
  // The phy may have no port, for example when it never came up. The stopped event is then raised
  // with a NULL port.
  TAVRO_PORT  *Port = Tavro_FindPortByChipId (Card, Phy->PortId);

  if (Port != NULL) {
    Tavro_PortDelPhy (Card, Port, PhyId);
  }

  // The event takes the port id from the SAL phy, which Tavro_PortDelPhy does not touch, so the id
  // is still the one the phy was using.
  SAL_PHY_EVENT  Event = { Card->CardId, PhyId, Phy->PortId, SAL_PHY_EVENT_STOPPED, 0 };

  SAL_PhyEvent ((Port == NULL) ? NULL : Port->SalPort, Phy, &Event);

  UINT32  Cfg = Tavro_ReadReg (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_CFG));

  Tavro_WriteReg (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_CFG), Cfg & ~TAVRO_PHY_CFG_ENABLE);
  return SAL_OK;
}

// ----------------------------------------------------------- phy events

UINT32
Tavro_GetSALPhyRate (UINT32 Rate)
{
  // Chip rates 8 to 11 become SAL rates 1 to 4, so 10 becomes 3. Other values give
  // TAVRO_SAL_RATE_INVALID, and the callers still pass that on in the up event.
  if ((Rate >= 8) && (Rate <= 11)) {
    return Rate - 7;
  }

  TAVRO_TRACE (2, "[%a,%d]invalid phy link rate:%d\n", Rate);
  return TAVRO_SAL_RATE_INVALID;
}

namespace {

UINT32
PhyField (CONST TAVRO_CARD *Card, UINT64 Register, UINT32 PhyId)
{
  // These registers pack four bits per phy: phy 3 is read by shifting right by 12 and keeping the
  // low four bits.
  return (Tavro_ReadReg (Card, Register) >> (4 * PhyId)) & 0xF;
}

// The port of the chip port id a phy came up on, reserved when new, with
// the phy added; NULL when the id is none or no port is free.
TAVRO_PORT *
JoinPort (TAVRO_CARD *Card, UINT32 PhyId, UINT32 ChipPortId, UINT32 InvalidLevel)
{
  // All four bits set means that the chip has assigned no port. The caller picks the trace level
  // for this case.
  if (ChipPortId == 0xF) {
    TAVRO_TRACE (InvalidLevel, "[%a,%d]Card:%d Invalid chip PortId 0x%x on Phy %d up\n", Card->CardId, ChipPortId, PhyId);
    return NULL;
  }

  TAVRO_TRACE (3, "[%a,%d]Card:%d Chip PortId 0x%x on Phy %d up\n", Card->CardId, ChipPortId, PhyId);

  // Phys that come up with the same chip port id share one record, which is how a wide port forms.
  // Only the first of them takes a free record.
  TAVRO_PORT  *Port = Tavro_FindPortByChipId (Card, ChipPortId);

  if (Port == NULL) {
    TAVRO_TRACE (4, "[%a,%d]Card:%d Get free port, chip port id is %d\n", Card->CardId, ChipPortId);
    Port = Tavro_GetFreePort (Card);
    if (Port == NULL) {
      TAVRO_TRACE (2, "[%a,%d]Card:%d Get free port failed by portid:%d of chip\n", Card->CardId, ChipPortId);
      return NULL;
    }
  }

  Tavro_PortAddPhy (Card, Port, PhyId, ChipPortId);
  return Port;
}

UINT32
RaiseUp (TAVRO_CARD *Card, TAVRO_PORT *Port, UINT32 PhyId, UINT32 ChipPortId, UINT32 Rate)
{
  SAL_PHY_EVENT  Event = { Card->CardId, PhyId, ChipPortId, SAL_PHY_EVENT_UP, Rate };

  return SAL_PhyEvent (Port->SalPort, Card->Phy[PhyId].SalPhy, &Event);
}

}  // namespace

UINT32
Tavro_PhyCtrlUpDown (UINT32 PhyId, TAVRO_CARD *Card)
{
  if ((Card == NULL) || (PhyId >= SAL_MAX_PHYS)) {
    return SAL_FAIL;
  }

  TAVRO_TRACE (4, "[%a,%d]uiPhyId:0x%x\n", PhyId);
  // Sets the busy bits in the mask register for the time of the handling; the write at the end
  // replaces the whole register.
  Tavro_SetRegBits (Card, TAVRO_REG_INT_MASK1, TAVRO_PHY_CTRL_BUSY);

  // Both events are judged from this single read, so an event that arrives during the handling is
  // left for a later call.
  UINT32  Irq    = Tavro_ReadReg (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_INT_STATUS0));
  UINT32  Result = 0;

  TAVRO_TRACE (3, "[%a,%d]Tavro_PhyCtrlUpDown at uiPhyId = 0x%x\n", PhyId);
  TAVRO_TRACE (3, "[%a,%d]uiPhyId:0x%x, uiIrqVal:0x%x\n", PhyId, Irq);

  BOOLEAN  Up   = (Irq & TAVRO_PHY_INT_UP) != 0;
  BOOLEAN  Down = (Irq & TAVRO_PHY_INT_DOWN) != 0;

  // Down goes before up. When both bits are set, the phy leaves its old port before it joins the
  // new one, and a down that returns nonzero keeps the up from being handled.
  if (Down) {
    Result = Tavro_PhyDown (PhyId, Card);
  }

  if (Up && (Result == 0)) {
    Result = Tavro_PhyUp (PhyId, Card);
  }

  Tavro_WriteReg (Card, TAVRO_REG_INT_MASK1, 0x7FFFFFFF);
  return (Result == 0) ? 0 : SAL_FAIL;
}

// Handles a SAS link in full: port, received identify frame, rate and up event. The up status and
// the busy mark are cleared at the end on both branches, also when no port could be joined.
UINT32
Tavro_PhyUp (UINT32 PhyId, TAVRO_CARD *Card)
{
  if ((Card == NULL) || (PhyId >= SAL_MAX_PHYS)) {
    return SAL_FAIL;
  }

  UINT32  Result = SAL_FAIL;

  Tavro_WriteReg (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_UP_BUSY), 1);
  // One bit per phy marks a directly attached SATA device. No port is joined and no event raised
  // for it here; Tavro_PhyInitD2HFIS does both.
  if ((Tavro_ReadReg (Card, TAVRO_REG_DIRECT_SATA) & (1u << PhyId)) != 0) {
    TAVRO_TRACE (4, "[%a,%d]A SATA Device which connects directly to uiPhyId=%d found\n", PhyId);
    Result = 0;
  } else {
    TAVRO_TRACE (4, "[%a,%d]Card:%d PHY_PORT_NUM_MA_REG = 0x%x\n", Card->CardId, Tavro_ReadReg (Card, TAVRO_REG_CHIP_PORT_IDS));

    UINT32      ChipPortId = PhyField (Card, TAVRO_REG_CHIP_PORT_IDS, PhyId);
    TAVRO_PORT  *Port      = JoinPort (Card, PhyId, ChipPortId, 4);

    if (Port != NULL) {
      SAL_PHY  *Phy = Card->Phy[PhyId].SalPhy;
      UINT32   Words[6];

      for (UINT32 Index = 0; Index < 6; Index++) {
        UINT32  Word = Tavro_ReadReg (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_RX_IDENTIFY0 + 4 * Index));

        Words[Index] = Word;
        // Stores the most significant byte first: 0x10000E00 becomes 10 00 0E 00. The bytes thus
        // lie in frame order, with the SAS address at 12 to 19. The size test keeps the copy
        // inside IdentifyFrame.
        for (UINT32 Byte = 0; Byte < 4 && (4 * Index + Byte) < sizeof (Phy->IdentifyFrame); Byte++) {
          Phy->IdentifyFrame[4 * Index + Byte] = (UINT8)(Word >> (24 - 8 * Byte));
        }
      }

      CONST UINT8  *Frame = Phy->IdentifyFrame;

      TAVRO_TRACE (4, "[%a,%d]Card:%d auiIdentifyFrm = 0x%08x 0x%08x 0x%08x 0x%08x 0x%08x 0x%08x\n", Card->CardId, Words[0],
                   Words[1], Words[2], Words[3], Words[4], Words[5]);
      TAVRO_TRACE (4, "[%a,%d]SasAddrHi = 0x%x 0x%x 0x%x 0x%x, SasAddrLo = 0x%x 0x%x 0x%x 0x%x\n", Frame[12], Frame[13],
                   Frame[14], Frame[15], Frame[16], Frame[17], Frame[18], Frame[19]);
      // The upper half of the first byte is the device type; 1 is an end device.
      if ((Frame[0] >> 4) == 1) {
        TAVRO_TRACE (4, "[%a,%d]A SAS Device which connects directly to uiPhyId=%d found\n", PhyId);

        UINT32  Pulse = Tavro_ReadReg (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_SAS_END_DEV));

        // Raises bit 0 for 1000 microseconds and lowers it again. Both writes start from the same
        // read, so the other bits keep their values.
        Tavro_WriteReg (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_SAS_END_DEV), Pulse | 1);
        MicroSecondDelay (1000);
        Tavro_WriteReg (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_SAS_END_DEV), Pulse & ~1u);
      }

      UINT32  Rate = Tavro_GetSALPhyRate (PhyField (Card, TAVRO_REG_LINK_RATES, PhyId));

      TAVRO_TRACE (3, "[%a,%d]phyid:%d,Rate is %d\n", PhyId, Rate);
      // Raised after the identify frame is stored, because the frame in the SAL phy then belongs
      // to the new link.
      RaiseUp (Card, Port, PhyId, ChipPortId, Rate);
      Result = 0;
    }
  }

  Tavro_WriteReg (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_INT_STATUS0), TAVRO_PHY_INT_UP);
  Tavro_WriteReg (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_UP_BUSY), 0);
  return Result;
}

UINT32
Tavro_PhyDown (UINT32 PhyId, TAVRO_CARD *Card)
{
  if (Card == NULL) {
    SAS_BUG_TRACE ("[%a,%d]v_pstLLCard fail BUG!\n");
    return SAL_FAIL;
  }

  if (PhyId >= SAL_MAX_PHYS) {
    SAS_BUG_TRACE ("[%a,%d]v_uiPhyId fail BUG!\n");
    return SAL_FAIL;
  }

  UINT32  Result = SAL_FAIL;

  Tavro_WriteReg (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_DOWN_BUSY), 1);
  // Tavro_StopPhy clears the enable bit after it has detached the phy and raised the stopped
  // event, so nothing is left to do. The function still returns SAL_FAIL in this case.
  if ((Tavro_ReadReg (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_CFG)) & TAVRO_PHY_CFG_ENABLE) == 0) {
    TAVRO_TRACE (4, "[%a,%d]Card:%d ignore phy down event while phy disabled\n", Card->CardId);
  } else {
    SAL_PHY     *Phy  = Card->Phy[PhyId].SalPhy;
    TAVRO_PORT  *Port = Tavro_FindPortByChipId (Card, Phy->PortId);

    if (Port == NULL) {
      TAVRO_TRACE (2, "[%a,%d]Card:%d get port failed by chip port id:%d\n", Card->CardId, Phy->PortId);
    } else {
      // Built from the port id in the SAL phy. Port itself remains a valid record after
      // Tavro_PortDelPhy, even when its chip id is cleared, so its SalPort can be used for the
      // event.
      SAL_PHY_EVENT  Event = { Card->CardId, PhyId, Phy->PortId, SAL_PHY_EVENT_DOWN, 0 };

      Tavro_PortDelPhy (Card, Port, PhyId);
      SAL_PhyEvent (Port->SalPort, Phy, &Event);
      Result = 0;
    }
  }

  // Cleared on every path, so a down event that cannot be handled is not
  // seen again.
  Tavro_WriteReg (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_INT_STATUS0), TAVRO_PHY_INT_DOWN);
  Tavro_WriteReg (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_DOWN_BUSY), 0);
  return Result;
}

// The up path for SATA: joins the port and raises the up event that Tavro_PhyUp leaves out for
// directly attached SATA devices.
UINT32
Tavro_PhyInitD2HFIS (UINT32 PhyId, TAVRO_CARD *Card)
{
  if (Card == NULL) {
    SAS_BUG_TRACE ("[%a,%d]v_pstLLCard fail BUG!\n");
    return SAL_FAIL;
  }

  if (PhyId >= SAL_MAX_PHYS) {
    SAS_BUG_TRACE ("[%a,%d]uiPhyId fail BUG!\n");
    return SAL_FAIL;
  }

  UINT32      ChipPortId = PhyField (Card, TAVRO_REG_CHIP_PORT_IDS, PhyId);
  TAVRO_PORT  *Port      = JoinPort (Card, PhyId, ChipPortId, 2);
  UINT32      Result     = SAL_FAIL;

  if (Port != NULL) {
    UINT8  *Frame = Card->Phy[PhyId].SalPhy->IdentifyFrame;

    // A SATA device sends no SAS identify frame, so the needed bytes are made up here. The first
    // byte describes an end device, and byte 20 carries the local phy id. The other bytes keep
    // their contents.
    Frame[0]  = 0x10;
    Frame[2]  = 0;
    Frame[3]  = 1;
    Frame[20] = (UINT8)PhyId;

    UINT32  Rate = Tavro_GetSALPhyRate (PhyField (Card, TAVRO_REG_LINK_RATES, PhyId));

    TAVRO_TRACE (2, "[%a,%d]SAS[%x] phy:%d,Rate is %d\n", Card->CardId, PhyId, Rate);
    Result = RaiseUp (Card, Port, PhyId, ChipPortId, Rate);
  }

  Tavro_WriteReg (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_INT_STATUS0), TAVRO_PHY_INT_UP);
  return Result;
}

// ---------------------------------------------------------------- ports

TAVRO_PORT *
Tavro_FindPortByChipId (TAVRO_CARD *Card, UINT32 ChipPortId)
{
  for (UINT32 Index = 0; Index < SAL_MAX_PORTS; Index++) {
    TAVRO_PORT  *Port = &Card->Port[Index];

    // The state is tested along with the id, because free and down records hold
    // TAVRO_CHIP_PORT_NONE and must not match a phy that has no port either.
    if ((Port->State != TAVRO_PORT_FREE) && (Port->State != TAVRO_PORT_DOWN) && (Port->ChipPortId == ChipPortId)) {
      return Port;
    }
  }

  return NULL;
}

TAVRO_PORT *
Tavro_GetFreePort (TAVRO_CARD *Card)
{
  for (UINT32 Index = 0; Index < SAL_MAX_PORTS; Index++) {
    TAVRO_PORT  *Port = &Card->Port[Index];

    TAVRO_TRACE (5, "[%a,%d]Card:%d Port index:%d Status:%d\n", Card->CardId, Index, Port->State);
    if (Port->State == TAVRO_PORT_FREE) {
      TAVRO_TRACE (4, "[%a,%d]get free port index:%d\n", Index);
      // Reserved at once, so that another search cannot return the same record before
      // Tavro_PortAddPhy puts it in use.
      Port->State = TAVRO_PORT_RESERVED;
      return Port;
    }
  }

  return NULL;
}

VOID
Tavro_PortAddPhy (TAVRO_CARD *Card, TAVRO_PORT *Port, UINT32 PhyId, UINT32 ChipPortId)
{
  (VOID)Card;
  // Ids out of range leave the record unchanged, which also keeps the shift below within the
  // bitmap.
  if ((PhyId < SAL_MAX_PHYS) && (ChipPortId < SAL_MAX_PORTS)) {
    Port->ChipPortId = ChipPortId;
    Port->State      = TAVRO_PORT_IN_USE;
    Port->PhyBitMap |= 1u << PhyId;
  }
}

VOID
Tavro_PortDelPhy (TAVRO_CARD *Card, TAVRO_PORT *Port, UINT32 PhyId)
{
  (VOID)Card;
  if (PhyId >= SAL_MAX_PHYS) {
    return;
  }

  // Removing phy 1 from bitmap 0x03 leaves 0x01 and the port stays in use; removing phy 0 as well
  // empties it.
  Port->PhyBitMap &= ~(1u << PhyId);
  if (Port->PhyBitMap == 0) {
    Port->ChipPortId     = TAVRO_CHIP_PORT_NONE;
    Port->LastRemovedPhy = PhyId;
    // Down, not free: Tavro_GetFreePort skips the record until SAL releases it through
    // Tavro_PortOperation. A link that returns earlier takes another record.
    Port->State          = TAVRO_PORT_DOWN;
  }
}

// The last step in the life of a port record, after which Tavro_GetFreePort can hand it out again.
// SalPort and Index stay, as they tie the record to its SAL port for good.
VOID
Tavro_InitPortSrc (TAVRO_CARD *Card, TAVRO_PORT *Port)
{
  TAVRO_TRACE (4, "[%a,%d]Card:%d release LL port:%d(index:%d) rsc\n", Card->CardId, Port->ChipPortId, Port->Index);
  Port->State          = TAVRO_PORT_FREE;
  Port->ChipPortId     = TAVRO_CHIP_PORT_NONE;
  Port->LastRemovedPhy = 255;
}

UINT32
Tavro_PortOperation (SAL_CARD *Card, UINT32 Opcode, VOID *Request)
{
  // Opcode 2 alone may come without a request, since it fails below without reading one.
  if ((Card == NULL) || ((Request == NULL) && (Opcode != 2))) {
    return SAL_FAIL;
  }

  TAVRO_CARD  *LLCard = Tavro_CardOf (Card);

  if (LLCard == NULL) {
    TAVRO_TRACE (2, "[%a,%d]Card:%d LL card is NULL!\n", Card->CardId);
    return SAL_FAIL;
  }

  switch (Opcode) {
    case SAL_PORT_OPT_CLEANUP: {
      CONST SAL_PORT_OPT_REQ  *Req = (CONST SAL_PORT_OPT_REQ *)Request;

      // Cleanup is accepted for this one reason only; the port is then deregistered by its id, not
      // by its index.
      if (Req->Reason == SAL_PORT_CLEANUP_REASON) {
        return Tavro_DeregPort (Card, Req->PortId);
      }

      TAVRO_TRACE (2, "[%a,%d]Card:%d port id:%d unknown opcode:%d\n", Card->CardId, Req->PortId, Req->Reason);
      return SAL_FAIL;
    }
    case SAL_PORT_OPT_RELEASE: {
      UINT32  Index = *(CONST UINT32 *)Request;

      if (Index >= SAL_MAX_PORTS) {
        TAVRO_TRACE (2, "[%a,%d]Card:%d invalid port index:%d!\n", Card->CardId, Index);
        return SAL_FAIL;
      }

      // The request is the index of the SAL port. LLPort was set by Tavro_InitPhysAndPorts, so
      // this reaches the record of the same index.
      Tavro_InitPortSrc (LLCard, (TAVRO_PORT *)Card->Port[Index]->LLPort);
      return SAL_OK;
    }
    // Accepted with nothing to do, whereas opcodes 2, 3 and 5 are known but refused without a
    // trace.
    case 4:
      return SAL_OK;
    case 2:
    case 3:
    case 5:
      return SAL_FAIL;
    default:
      TAVRO_TRACE (3, "[%a,%d]Card:%d unknown opcode:%d \n", Card->CardId, Opcode);
      return SAL_FAIL;
  }
}
