/** @file
  Tavro devices: the low-level device pool, registration in the controller's
  device context table (ITCT) and the clear handshake that removes an entry,
  the removal of every device of a port, the internal abort of a device's
  outstanding requests, and the dump helpers.
**/
#include "Tavro.h"

#include <Library/BaseMemoryLib.h>
#include <Library/TimerLib.h>

namespace {

// The entry address is the table base plus the device id times the entry size. The id is widened
// to 64 bits before the multiply, so the product cannot wrap at 32 bits. There is no range check
// here; Tavro_RegDev makes one before it calls.
TAVRO_ITCT_ENTRY *
ItctEntry (TAVRO_CARD *Card, UINT32 DevId)
{
  return (TAVRO_ITCT_ENTRY *)(UINTN)(Card->Itct.Addr + (UINT64)DevId * TAVRO_ITCT_ENTRY_SIZE);
}

// The chip port id of the port a SAL device hangs on.
UINT32
ChipPortOf (CONST SAL_DEV *Dev)
{
  // A device without a port, or whose port has no low-level port yet, yields TAVRO_CHIP_PORT_NONE,
  // and that value goes into the ITCT entry or abort command being built.
  if ((Dev->Port == NULL) || (Dev->Port->LLPort == NULL)) {
    return TAVRO_CHIP_PORT_NONE;
  }

  return ((CONST TAVRO_PORT *)Dev->Port->LLPort)->ChipPortId;
}

// The count is lowered only while above zero. Wrapping below zero would leave a huge count, and
// the wait in Tavro_DeregPortDev would then run to its time out.
VOID
PortDevNumDown (SAL_PORT *Port)
{
  if ((Port != NULL) && (Port->DevNum > 0)) {
    Port->DevNum--;
  }
}

}  // namespace

// ------------------------------------------------------------------ pool

TAVRO_DEV *
Tavro_GetFreeDev (TAVRO_CARD *Card)
{
  // An empty pool is an ordinary result, so callers must be ready for NULL.
  if (SasListEmpty (&Card->FreeDevList)) {
    return NULL;
  }

  // Devices leave at the head while Tavro_RecycleDev puts them back at the tail, so a freed device
  // id is reused as late as possible.
  TAVRO_DEV  *Dev = SAS_LIST_ELEMENT (Card->FreeDevList.Next, TAVRO_DEV);

  SasListDel (&Dev->Link);
  Dev->InUse = 1;
  return Dev;
}

// DevId is left alone because it ties the device to its ITCT slot for good. Only the valid field
// of that slot is cleared; the rest stays until Tavro_SetItctInfo zeroes the entry for the next
// holder. The device must be off the free list when this is called, since the same Link puts it
// back.
VOID
Tavro_RecycleDev (TAVRO_CARD *Card, TAVRO_DEV *Dev)
{
  Dev->InUse   = 0;
  Dev->SalDev  = NULL;
  Dev->DevType = 0;
  Tavro_SetField (ItctEntry (Card, Dev->DevId)->Dw, kItctValid, 0);
  SasListAddTail (&Dev->Link, &Card->FreeDevList);
}

UINT32
Tavro_GetRegDevType (SAL_DEV *Dev)
{
  if (Dev == NULL) {
    SAS_BUG_TRACE ("[%a]:[%dL] Input parameters Error!\n");
    return TAVRO_DEV_INVALID;
  }

  switch (Dev->DevType) {
    case SAL_DEV_SATA:
      // A SATA device counts as directly attached only if its port's DevType is 1. With a DevType
      // of 2, for example, or with no port at all, it is registered as STP.
      return ((Dev->Port != NULL) && (Dev->Port->DevType == 1)) ? TAVRO_DEV_SATA : TAVRO_DEV_STP;
    case SAL_DEV_SAS:
    // Expanders are registered with the same type as SAS end devices.
    case SAL_DEV_EXP:
      return TAVRO_DEV_SAS;
    default:
      TAVRO_TRACE (3, "[%a,%d]Disk:0x%llx unknown device type:%d\n", Dev->SasAddr, Dev->DevType);
      return TAVRO_DEV_INVALID;
  }
}

// Builds a whole entry from the low-level device and the SAL device linked to it. Both SalDev and
// DevType must be set first: without SalDev nothing is written, and DevType is copied in as it
// stands.
VOID
Tavro_SetItctInfo (TAVRO_ITCT_ENTRY *Entry, TAVRO_DEV *Dev)
{
  if ((Entry == NULL) || (Dev == NULL) || (Dev->SalDev == NULL)) {
    SAS_BUG_TRACE ("[%a]:[%dL] Input parameters Error!\n");
    return;
  }

  SAL_DEV  *SalDev = Dev->SalDev;
  UINT32   *Dw     = Entry->Dw;
  BOOLEAN  Sas     = (Dev->DevType == TAVRO_DEV_SAS);

  // The slot may still hold the fields of an earlier device, so it is wiped before the new ones go
  // in.
  ZeroMem (Entry, sizeof (*Entry));
  Tavro_SetField (Dw, kItctDevType, Dev->DevType);
  Tavro_SetField (Dw, kItctValid, 1);
  Tavro_SetField (Dw, kItctLinkRate, SalDev->LinkRate);
  Tavro_SetField (Dw, kItctBits12to9, 1);
  Tavro_SetField (Dw, kItctSmpTimeout, TAVRO_ITCT_SMP_TIMEOUT);
  Tavro_SetField (Dw, kItctBit25, 1);
  Tavro_SetField (Dw, kItctPort, ChipPortOf (SalDev));
  // The 64-bit SAS address is split with its low half first: 0x5000000012345678 gives 0x12345678
  // in Dw[2] and 0x50000000 in Dw[3].
  Dw[2] = (UINT32)SalDev->SasAddr;
  Dw[3] = (UINT32)(SalDev->SasAddr >> 32);
  Tavro_SetField (Dw, kItctDw4, Sas ? 5000 : 0);
  Tavro_SetField (Dw, kItctDw5, Sas ? 1 : 0);
}

// ------------------------------------------------ register and deregister

UINT32
Tavro_DevOperation (SAL_DEV *Dev, UINT32 Opcode)
{
  // Opcode 0 registers and 1 deregisters; 1 is also what Tavro_DeregPortDev passes through
  // pfnDevOpt.
  switch (Opcode) {
    case 0:
      return Tavro_RegDev (Dev);
    case 1:
      return Tavro_DeRegDev (Dev);
    default:
      TAVRO_TRACE (2, "[%a,%d]invalid dev opcode:%d\n", Opcode);
      return SAL_FAIL;
  }
}

// Takes a device from the pool, links it with the SAL device in both directions, writes its ITCT
// entry and only then reports to SAL, so the entry is filled in by the time the callback runs.
UINT32
Tavro_RegDev (SAL_DEV *Dev)
{
  if ((Dev == NULL) || (Dev->Card == NULL)) {
    SAS_BUG_TRACE ("[%a]:[%dL] Input parameters Error!\n");
    return SAL_FAIL;
  }

  TAVRO_CARD  *Card  = Tavro_CardOf (Dev->Card);
  TAVRO_DEV   *LLDev = Tavro_GetFreeDev (Card);

  if (LLDev == NULL) {
    TAVRO_TRACE (2, "[%a,%d]Card:%d get free LL dev failed\n", Card->CardId);
    return SAL_FAIL;
  }

  // The id is used as an index into the ITCT, so it has to be checked before the entry address is
  // formed.
  if (LLDev->DevId >= TAVRO_MAX_DEVS) {
    SAS_BUG_TRACE ("[%a]:[%dL] pstLLDev->uiDevId Invalid!\n");
    return SAL_FAIL;
  }

  // The link and the type come before Tavro_SetItctInfo because that function reads both from
  // LLDev.
  LLDev->SalDev  = Dev;
  Dev->LLDev     = LLDev;
  LLDev->DevType = Tavro_GetRegDevType (Dev);

  TAVRO_ITCT_ENTRY  *Entry = ItctEntry (Card, LLDev->DevId);

  Tavro_SetItctInfo (Entry, LLDev);
  TAVRO_TRACE (4, "[%a,%d]ITCT DeviceType %d, PortID %d ,SmpTimeout %d\n", Tavro_GetField (Entry->Dw, kItctDevType),
               Tavro_GetField (Entry->Dw, kItctPort), Tavro_GetField (Entry->Dw, kItctSmpTimeout));
  TAVRO_TRACE (4, "[%a,%d]Reg dev addr:0x%llx,dev id:0x%x,%d reg (OK)\n", Dev->SasAddr, LLDev->DevId, LLDev->DevId);

  // The port's count moves in SAL's callback, once per device.
  SAL_AddDevCB (Dev, 0);
  return SAL_OK;
}

// Asks the chip to clear the device's ITCT entry and polls for the done bit. The low-level device
// goes back to the pool only once that bit is seen, so its id is not handed out again while the
// clear is unconfirmed.
UINT32
Tavro_DeRegDev (SAL_DEV *Dev)
{
  if ((Dev == NULL) || (Dev->Card == NULL)) {
    SAS_BUG_TRACE ("[%a]:[%dL] Input parameters Error!\n");
    return SAL_FAIL;
  }

  TAVRO_CARD  *Card  = Tavro_CardOf (Dev->Card);
  TAVRO_DEV   *LLDev = (TAVRO_DEV *)Dev->LLDev;

  if (LLDev == NULL) {
    TAVRO_TRACE (3, "[%a,%d]Card:%d disk:0x%llx is not exit\n", Card->CardId, Dev->SasAddr);
    return SAL_FAIL;
  }

  TAVRO_TRACE (4, "[%a,%d]Card:%d Port(FW):%d will deregister dev:%llx(sal dev:%p,LL dev:%p)\n", Card->CardId,
               (Dev->Port == NULL) ? SAL_INVALID_PORT_ID : Dev->Port->FwPortId, Dev->SasAddr, Dev, LLDev);

  // A done bit left from an earlier clear would make the first poll below succeed at once, so it
  // is acknowledged by writing it back before the new request.
  if ((Tavro_ReadReg (Card, TAVRO_REG_INT_STATUS2) & TAVRO_ITCT_CLR_DONE) != 0) {
    Tavro_WriteReg (Card, TAVRO_REG_INT_STATUS2, TAVRO_ITCT_CLR_DONE);
  }

  TAVRO_TRACE (4, "[%a,%d]ITCT_CLR_REG = 0x%x\n", Tavro_ReadReg (Card, TAVRO_REG_ITCT_CLR));
  // One write carries both the device id and the request flag.
  Tavro_WriteReg (Card, TAVRO_REG_ITCT_CLR, LLDev->DevId | TAVRO_ITCT_CLR_REQUEST);

  BOOLEAN  Cleared = FALSE;

  // The wait is bounded at about TAVRO_ITCT_CLR_POLLS times 10 microseconds, and the delay comes
  // before each status read.
  for (UINT32 Poll = 0; Poll < TAVRO_ITCT_CLR_POLLS; Poll++) {
    MicroSecondDelay (10);

    UINT32  Status = Tavro_ReadReg (Card, TAVRO_REG_INT_STATUS2);

    TAVRO_TRACE (4, "[%a,%d]ITCT clear status 0x%x\n", Status);
    if ((Status & TAVRO_ITCT_CLR_DONE) != 0) {
      Tavro_RecycleDev (Card, LLDev);
      Tavro_WriteReg (Card, TAVRO_REG_INT_STATUS2, TAVRO_ITCT_CLR_DONE);

      UINT32  Clear = Tavro_ReadReg (Card, TAVRO_REG_ITCT_CLR);

      TAVRO_TRACE (4, "[%a,%d]ITCT_CLR_REG = 0x%x\n", Clear);
      // The request flag is dropped by read and write back, which keeps the other bits of the
      // register as read.
      Tavro_WriteReg (Card, TAVRO_REG_ITCT_CLR, Clear & ~TAVRO_ITCT_CLR_REQUEST);
      Cleared = TRUE;
      break;
    }
  }

  if (!Cleared) {
    TAVRO_TRACE (2, "[%a,%d]Card:%d dev:0x%llx CLR ICT FAILS \n", Card->CardId, Dev->SasAddr);
  }

  // Reported as done either way; the count moves in SAL's callback.
  SAL_DelDevCB (Dev, 0);
  TAVRO_TRACE (4, "[%a,%d]Card:%d deregister dev:0x%llx response\n", Card->CardId, Dev->SasAddr);
  return SAL_OK;
}

// Empty port slots are skipped and the first match wins. Card is not checked here, so the caller
// must do that.
SAL_PORT *
Tavro_FindPortByFwId (SAL_CARD *Card, UINT32 FwPortId)
{
  for (UINT32 Index = 0; Index < SAL_MAX_PORTS; Index++) {
    if ((Card->Port[Index] != NULL) && (Card->Port[Index]->FwPortId == FwPortId)) {
      return Card->Port[Index];
    }
  }

  return NULL;
}

// SAL_OK means that the port was found and its device count reached zero in time.
UINT32
Tavro_DeregPort (SAL_CARD *Card, UINT32 FwPortId)
{
  if (Card == NULL) {
    SAS_BUG_TRACE ("[%a]:[%dL] Input parameters Error!\n");
    return SAL_FAIL;
  }

  SAL_PORT  *Port = Tavro_FindPortByFwId (Card, FwPortId);

  if (Port == NULL) {
    TAVRO_TRACE (2, "[%a,%d]Card:%d PortId:%d not exist\n", Card->CardId, FwPortId);
    return SAL_FAIL;
  }

  UINT32  Result = Tavro_DeregPortDev (Card, Port);

  if (Result != SAL_OK) {
    TAVRO_TRACE (2, "[%a,%d]Card:%d PortId:%d not exist\n", Card->CardId, FwPortId);
  }

  return Result;
}

// Sends a deregister for each matching device of the port, then waits for DevNum to fall to zero.
// The count falls in SAL's callback for devices that went through and in PortDevNumDown for those
// that failed. With three devices and one failure, the failure takes one off and the two callbacks
// take off the rest.
UINT32
Tavro_DeregPortDev (SAL_CARD *Card, SAL_PORT *Port)
{
  if (Card->Ops.pfnDevOpt == NULL) {
    TAVRO_TRACE (2, "[%a,%d]pfnDelDev func is NULL\n");
    return SAL_FAIL;
  }

  TAVRO_TRACE (4, "[%a,%d]Card:%d will del disk num:%d,Port:0x%x(FW PortId:%d)\n", Card->CardId, Port->DevNum, Port->PortIndex,
               Port->FwPortId);

  UINT32  Sent = 0;

  // Next is fetched before the body runs, because deregistering a device may take its node off
  // this list.
  for (SAS_LIST_HEAD *Node = Card->ActiveDevList.Next, *Next = Node->Next; Node != &Card->ActiveDevList;
       Node = Next, Next = Node->Next)
  {
    SAL_DEV  *Dev = SAS_LIST_ELEMENT (Node, SAL_DEV);

    if ((Dev->Port != Port) || (Dev->ST == SAL_DEV_ST_FLASH)) {
      continue;
    }

    SAL_DevStateChg (Dev, SAL_DEV_EVENT_DEREG);
    Sent++;
    // A failed call cannot be counted on to bring the callback that lowers the count, so it is
    // lowered here; otherwise the wait below would run out.
    if (Card->Ops.pfnDevOpt (Dev, 1) != SAL_OK) {
      PortDevNumDown (Port);
      TAVRO_TRACE (2, "[%a,%d]Card:%d del disk:0x%llx dev failed\n", Card->CardId, Dev->SasAddr);
    }
  }

  TAVRO_TRACE (4, "[%a,%d]Card:%d send request times:%d\n", Card->CardId, Sent);
  // The count is tested before each 1 ms delay, so a port that is already empty returns without
  // waiting.
  for (UINT32 Poll = 0; Poll < TAVRO_PORT_DEREG_POLLS; Poll++) {
    if (Port->DevNum == 0) {
      TAVRO_TRACE (4, "[%a,%d]Card:%d Port:0x%x(FW PortId:%d) del all OK\n", Card->CardId, Port->PortIndex, Port->FwPortId);
      return SAL_OK;
    }

    MicroSecondDelay (1000);
  }

  TAVRO_TRACE (4, "[%a,%d]Card:%d Port:0x%x(FW PortId:%d) delete all dev               time out,remaining dev num:%d\n",
               Card->CardId, Port->PortIndex, Port->FwPortId, Port->DevNum);
  return SAL_FAIL;
}

// ------------------------------------------------------- internal abort

UINT32
Tavro_EhAbortOperation (UINT32 Opcode, VOID *DevOrMsg)
{
  // The pointer is taken as a SAL device whatever the opcode, and its Card is read before the
  // opcode is looked at. Bad arguments return 3, an unknown opcode 1.
  SAL_DEV  *Dev = (SAL_DEV *)DevOrMsg;

  if ((Dev == NULL) || (Dev->Card == NULL)) {
    SAS_BUG_TRACE ("[%a,%d]ASSERT fail BUG!\n");
    return 3;
  }

  if (Opcode == 1) {
    return Tavro_InternalAbort (Tavro_CardOf (Dev->Card), Dev);
  }

  TAVRO_TRACE (2, "[%a,%d]Unknown Ehoption[0x%x]\n", Opcode);
  return 1;
}

// Sends one abort command that covers the whole device. A return of 0 means only that the command
// was handed over; the outcome is dealt with in Tavro_ProcessRspAbort. Once the abort request has
// been obtained, each failure path must release it.
UINT32
Tavro_InternalAbort (TAVRO_CARD *Card, SAL_DEV *Dev)
{
  if ((Card == NULL) || (Dev == NULL) || (Dev->LLDev == NULL)) {
    SAS_BUG_TRACE ("[%a,%d]ASSERT fail BUG!\n");
    return 3;
  }

  TAVRO_DEV  *LLDev = (TAVRO_DEV *)Dev->LLDev;
  TAVRO_REQ  *Req   = Tavro_GetTavroReq (Card, TAVRO_REQ_TYPE_ABORT);

  if (Req == NULL) {
    SAS_BUG_TRACE ("[%a,%d]Card[%d]Get Tavro Req Failed!\n", Card->CardId);
    return 1;
  }

  UINT64  TableAddr = 0;
  VOID    *Table    = Tavro_GetCmdTable (Card, Req->Iptt, &TableAddr);

  if (Table == NULL) {
    SAS_BUG_TRACE ("[%a,%d]IPTT[0x%x] CommandTable Get Error!\n", Req->Iptt);
    Tavro_ReqStateChg (Req, TAVRO_REQ_EVENT_RELEASE);
    return 1;
  }

  // Tavro_AbortDevReqChg: the device's outstanding requests become suspect.
  for (UINT32 Iptt = 0; Iptt < TAVRO_MAX_IPTT; Iptt++) {
    TAVRO_REQ  *Other = Card->ActiveReq[Iptt];

    if ((Other != NULL) && (Other->Type == TAVRO_REQ_TYPE_IO) && (Other->Dev == LLDev)) {
      Other->MarkedDevAddr = Dev->SasAddr;
      TAVRO_TRACE (4, "[%a,%d]card %d, devid = %d, orq iptt %d change to suspect!\n", Card->CardId, LLDev->DevId, Iptt);
      Tavro_ReqStateChg (Other, TAVRO_REQ_EVENT_ABORT_MARK);
    }
  }

  // AbortFlag 1 selects the whole device and is tested again when the response arrives. These
  // fields must be in place before Tavro_PrepareAbort, which copies them into the queue entry.
  Req->AbortDevId    = (UINT16)LLDev->DevId;
  Req->AbortFlag     = 1;
  Req->Card          = Card;
  Req->QueueId       = gTavroIoQueueId;
  Req->Ops           = &gTavroProtocolOps[TAVRO_ROW_ABORT];
  Req->Dev           = LLDev;
  Req->pfnCompletion = Tavro_ReqCallBack;
  TAVRO_TRACE (4, "[%a,%d]IPTT[0x%x] abort type %d (single:0, dev:1)\n", Req->Iptt, Req->AbortFlag);

  // Despite its name, the call yields the queue entry to fill, or NULL if there is none. It needs
  // QueueId, set just above.
  Req->DqEntry = Tavro_DQIsFull (Card, Req->QueueId);
  if (Req->DqEntry == NULL) {
    SAS_BUG_TRACE ("[%a,%d]ITPP[0x%x] DQ Get Error!\n", Req->Iptt);
    Tavro_ReqStateChg (Req, TAVRO_REQ_EVENT_RELEASE);
    return 1;
  }

  Req->CmdTable     = Table;
  Req->CmdTableAddr = TableAddr;

  UINT32  Result = Tavro_PrepareAbort (Req);

  if (Result != 0) {
    SAS_BUG_TRACE ("[%a,%d]Card[%d]Prepare failed!\n", Card->CardId);
    Tavro_ReqStateChg (Req, TAVRO_REQ_EVENT_RELEASE);
    return Result;
  }

  TAVRO_TRACE (4, "[%a,%d]Begin Send Abort info,Dev[%d]\n", LLDev->DevId);
  Result = Tavro_SendAbort (Req);
  TAVRO_TRACE (4, "[%a,%d]Complete Send Abort info,Dev[%d]\n", LLDev->DevId);
  if (Result != 0) {
    SAS_BUG_TRACE ("[%a,%d]Card[%d]Dev[%d]Send failed!\n", Card->CardId, LLDev->DevId);
    Tavro_ReqStateChg (Req, TAVRO_REQ_EVENT_RELEASE);
    return Result;
  }

  return 0;
}

// Writes the abort command straight into the delivery queue entry, so DqEntry must already be
// assigned. Nothing is sent until Tavro_SendAbort.
UINT32
Tavro_PrepareAbort (TAVRO_REQ *Req)
{
  if ((Req == NULL) || (Req->DqEntry == NULL) || (Req->Dev == NULL) || (Req->Dev->SalDev == NULL)) {
    SAS_BUG_TRACE ("[%a,%d]pstTavroReq fail BUG!\n");
    return 1;
  }

  UINT32  *Dw = Req->DqEntry;

  Tavro_SetField (Dw, kDqAbortFlag, Req->AbortFlag);
  // SATA and STP devices both get 1 here.
  Tavro_SetField (Dw, kDqAbortNotSas, (Req->Dev->DevType == TAVRO_DEV_SAS) ? 0 : 1);
  Tavro_SetField (Dw, kDqPort, ChipPortOf (Req->Dev->SalDev));
  Tavro_SetField (Dw, kDqPriority, 1);
  Tavro_SetField (Dw, kDqDw0Bit28, 1);
  Tavro_SetField (Dw, kDqCmdType, TAVRO_CMD_ABORT);
  Tavro_SetField (Dw, kDqDevId, Req->AbortDevId);
  Tavro_SetField (Dw, kDqIptt, Req->Iptt);
  TAVRO_TRACE (4, "[%a,%d]Manage iptt %d, Abort Flag:%d, DevId:%d, AbortIPTT:%d\n", Req->ManageTag, Req->AbortFlag,
               Req->AbortDevId, Req->Iptt);
  return 0;
}

UINT32
Tavro_SendAbort (TAVRO_REQ *Req)
{
  Tavro_SendCommandHW (Req->Card, Req);
  return 0;
}

// Handles the chip's answer to the device abort. Only statuses 2 and 3 go on to finish the
// device's I/O requests, notify SAL and release the abort request.
UINT32
Tavro_ProcessRspAbort (TAVRO_REQ *Req)
{
  UINT32  Status = Tavro_GetField (Req->CqEntry, kCqAbortStatus);

  TAVRO_TRACE (4, "[%a,%d]Abort Rsp Tag:%d,status:0x%X\n", Req->Iptt, Status);
  if ((Status != 2) && (Status != 3)) {
    TAVRO_TRACE (2, "[%a,%d]Abort Rsp Tag:%d,status:0x%X is abnormal(AbortDev should not exist)\n", Req->Iptt, Status);
    return SAL_FAIL;
  }

  TAVRO_CARD  *Card = Req->Card;

  if (Req->AbortFlag == 1) {
    // Tavro_AbortDevNotFound
    for (UINT32 Iptt = 0; Iptt < TAVRO_MAX_IPTT; Iptt++) {
      TAVRO_REQ  *Other = Card->ActiveReq[Iptt];

      // The abort request has the same Dev, so the type test is what keeps it out of this loop; it
      // is released separately at the end.
      if ((Other != NULL) && (Other->Type == TAVRO_REQ_TYPE_IO) && (Other->Dev == Req->Dev)) {
        // The SAL message is detached before the event, so the state change finds no message on
        // the request.
        Other->SalMsg = NULL;
        TAVRO_TRACE (4, "[%a,%d]card %d, dev %d, iptt %d dev abort sccess! send event = TAVRO_REQ_EVENT_ABORTCHIP_OK\n",
                     Card->CardId, Req->Dev->DevId, Iptt);
        Tavro_ReqStateChg (Other, TAVRO_REQ_EVENT_ABORTCHIP_OK);
      }
    }

    // SAL is told after the loop, when each matching request has had its event.
    SAL_AbortDevIOCB (Req->Dev->SalDev, 0);
  } else {
    TAVRO_TRACE (2, "[%a,%d]Abort Rsp Tag:%d,AbortFlag:0x%X is abnormal\n", Req->Iptt, Req->AbortFlag);
  }

  Req->SalMsg = NULL;
  Tavro_ReqStateChg (Req, TAVRO_REQ_EVENT_RELEASE);
  return 0;
}

// ---------------------------------------------------------------- dumps

UINT32
Tavro_DumpInfo (VOID)
{
  TAVRO_TRACE (2, "[%a,%d]Dump-all\n\n");
  return 0;
}

// Prints four bytes per line. Format 4 shows them as one little-endian value, any other format as
// single bytes: 78 56 34 12 prints as 0x12345678 in Format 4. Joining the value byte by byte means
// Address need not be aligned.
VOID
Tavro_PrintBuffer (CONST CHAR8 *Title, CONST VOID *Address, UINT32 Length, UINT32 Format)
{
  if (Address == NULL) {
    TAVRO_TRACE (2, "[%a,%d]print buffer: address is NULL\n");
    return;
  }

  CONST UINT8  *Bytes = (CONST UINT8 *)Address;
  UINT32       Whole  = Length / 4;

  TAVRO_PRINT (2, "%a , addr %p\n", Title, Address);
  for (UINT32 Index = 0; Index < Whole; Index++) {
    CONST UINT8  *B = &Bytes[4 * Index];

    if (Format == 4) {
      UINT32  Dword = (UINT32)B[0] | ((UINT32)B[1] << 8) | ((UINT32)B[2] << 16) | ((UINT32)B[3] << 24);

      TAVRO_PRINT (2, "%04X(dw%2d) 0x%08X \n", 4 * Index, Index, Dword);
    } else {
      TAVRO_PRINT (2, "%04x(dw%2d) 0x%02X, 0x%02X, 0x%02X, 0x%02X \n", 4 * Index, Index, B[0], B[1], B[2], B[3]);
    }
  }

  // Leftover bytes are printed singly in either format. For a Length of 10, Whole is 2 and bytes 8
  // and 9 appear under offset 0008.
  if ((Length % 4) != 0) {
    TAVRO_PRINT (2, "%04x(dw%2d)", 4 * Whole, Whole);
    for (UINT32 Index = 4 * Whole; Index < Length; Index++) {
      TAVRO_PRINT (2, " 0x%02x ", Bytes[Index]);
    }
  }

  TAVRO_PRINT (2, "\n");
}

VOID
Tavro_PrintBytes (CONST CHAR8 *Title, CONST VOID *Address, UINT32 Length, UINT32 PerLine)
{
  CONST UINT8  *Bytes = (CONST UINT8 *)Address;

  // PerLine is a divisor below, so zero is turned away together with a NULL address.
  if ((Bytes == NULL) || (PerLine == 0)) {
    return;
  }

  TAVRO_PRINT (2, "%a", Title);
  for (UINT32 Index = 0; Index < Length; Index++) {
    UINT32  Position = Index + 1;

    // The line end is tested first, so it wins over the dash. Groups of four count from the start
    // of the buffer, not of the line: with PerLine 6, dashes follow bytes 4 and 8 and a line break
    // follows byte 6.
    if ((Position % PerLine) == 0) {
      TAVRO_PRINT (2, "%02x\n", Bytes[Index]);
    } else if ((Position % 4) == 0) {
      TAVRO_PRINT (2, "%02x-", Bytes[Index]);
    } else {
      TAVRO_PRINT (2, "%02x ", Bytes[Index]);
    }
  }

  // A full last line has already ended itself, so only a partial one needs the break. With a
  // Length of 0 just the title is printed.
  if ((Length % PerLine) != 0) {
    TAVRO_PRINT (2, "\n");
  }
}
