/** @file
  Tavro phys and ports, as the probe and the register set-up use them: the
  identify frame each phy sends, the logic port numbering, and the masking
  of every controller interrupt.
**/
#include "Tavro.h"

#include <Library/BaseMemoryLib.h>
#include <Library/SafeMemLib.h>

namespace {

UINT32
BigEndian32 (CONST UINT8 *Bytes)
{
  return ((UINT32)Bytes[0] << 24) | ((UINT32)Bytes[1] << 16) | ((UINT32)Bytes[2] << 8) | Bytes[3];
}

}  // namespace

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
    Address[Index] = (UINT8)(SasAddr >> (56 - 8 * Index));
  }

  Frame.DeviceType     = 0x10;
  Frame.Reserved1      = 1;
  Frame.InitiatorProto = (Card->Cfg[TAVRO_CFG_WORK_MODE] == SAL_WORK_MODE_INITIATOR) ? 0x0E : 0;
  Frame.TargetProto    = 0;
  if ((MemCpyS (Frame.DeviceName, sizeof (Frame.DeviceName), Address, sizeof (Address)) != EFI_SUCCESS) ||
      (MemCpyS (Frame.SasAddr, sizeof (Frame.SasAddr), Address, sizeof (Address)) != EFI_SUCCESS))
  {
    SAS_BUG_TRACE ("[%a,%d]MemCpyS fail BUG!\n");
  }

  Frame.PhyId = (UINT8)PhyId;

  CONST UINT8  *Bytes = (CONST UINT8 *)&Frame;

  Tavro_WriteReg (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_TX_IDENTIFY0), BigEndian32 (&Bytes[0]));
  Tavro_WriteReg (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_TX_NAME_HI), BigEndian32 (&Bytes[4]));
  Tavro_WriteReg (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_TX_NAME_LO), BigEndian32 (&Bytes[8]));
  Tavro_WriteReg (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_TX_ADDR_HI), BigEndian32 (&Bytes[12]));
  Tavro_WriteReg (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_TX_ADDR_LO), BigEndian32 (&Bytes[16]));
  Tavro_WriteReg (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_TX_IDENTIFY5), BigEndian32 (&Bytes[20]));
  return SAL_OK;
}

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
    if ((SalCard->PortPhyMask[Index] & 0xFFFF) != 0) {
      SalCard->LogicPortId[Index] = Index;
      TAVRO_TRACE (4, "[%a,%d]Card:%d set up logic port:0x%x succeed\n", Card->CardId, Index);
      *PortId = Index;
      SetUp   = TRUE;
    }
  }

  return SetUp ? SAL_OK : SAL_FAIL;
}

VOID
Tavro_CloseAllIntr (TAVRO_CARD *Card)
{
  for (UINT32 PhyId = 0; PhyId < SAL_MAX_PHYS; PhyId++) {
    TAVRO_TRACE (4, "[%a,%d]Card:%d enable phy %d interrupt\n", Card->CardId, PhyId);
    Tavro_WriteReg (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_INT_STATUS0), 0xFFFFFFFF);
    Tavro_WriteReg (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_INT_STATUS1), 0xFFFFFFFF);
    Tavro_WriteReg (Card, TAVRO_PHY_REG (PhyId, TAVRO_PHY_INT_STATUS2), 0xFFFFFFFF);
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
  Tavro_WriteReg (Card, TAVRO_REG_INT_MASK1, 0xFFFFFFFF);
}
