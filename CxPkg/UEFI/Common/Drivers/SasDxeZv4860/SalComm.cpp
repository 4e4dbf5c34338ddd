/** @file
  The SAL comm adapter: port and phy look-ups, phy switching, the polled
  phy and completion-queue waits that stand in for interrupts, DMA page
  buffers, and the hand-over of discovered disks to their registration.
**/
#include "Sal.h"
#include "Sat.h"
#include "Tavro.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/TimerLib.h>

// Starts at 1 and is cleared by SasInquiryPhyInter once a phy poll ends with anything other than
// an expander.
UINT32  gSasQuickFinish = 1;

namespace {

// Matches the 4 KB pages in which UEFI's AllocatePages counts.
constexpr UINT32  kPageSize = 4096;

// SAL_CommShowDev reuses one record for every disk it hands over.
SasDevInfo  mShowDevInfo;

VOID
WaitMilliSeconds (UINT32 MilliSeconds)
{
  MicroSecondDelay ((UINTN)MilliSeconds * 1000);
}

// An enclosure is no disk whatever its device type says. The hand-over and the disk counts share
// this test, so they agree on what counts.
BOOLEAN
IsDisk (CONST SAL_DEV *Dev)
{
  return (Dev->DevType != SAL_DEV_EXP) && (Dev->Enclosure == 0);
}

}  // namespace

CONST CHAR8 *
SAL_DevTypeName (CONST SAL_DEV *Dev)
{
  // Tested before the type, so an enclosure shows as "SES" even if it is typed as SAS or SATA.
  if (Dev->Enclosure != 0) {
    return "SES";
  }

  switch (Dev->DevType) {
    case SAL_DEV_SAS:
      return "SAS";
    case SAL_DEV_SATA:
      return "SATA";
    case SAL_DEV_EXP:
      return "EXP";
    default:
      return "Unknown";
  }
}

// --------------------------------------------------------------- look-ups

SAL_PORT *
SAL_FindPortById (SAL_CARD *Card, UINT32 FwPortId)
{
  for (UINT32 Index = 0; Index < Card->PhyNum; Index++) {
    SAL_PORT  *Port = Card->Port[Index];

    // The state is tested as well as the id, because a port that is not up may hold the invalid id
    // or an old one.
    if ((Port->PortState == SAL_PORT_UP) && (Port->FwPortId == FwPortId)) {
      return Port;
    }
  }

  return NULL;
}

// Returns the first phy of the port that is up and runs at the port's highest rate, or 0xFF if
// there is none.
UINT32
SAL_FindLinkPhyInPortByRate (SAL_PORT *Port)
{
  if ((Port == NULL) || (Port->Card == NULL)) {
    SAL_TRACE (2, "[%a]:[%dL] Input phyId is invalid!\n");
    return 0xFF;
  }

  SAL_CARD  *Card = Port->Card;

  for (UINT32 Index = 0; Index < Card->PhyNum; Index++) {
    if ((Port->PhyUp[Index] == 1) && (Card->Phy[Index]->LinkRate == Port->MaxLinkRate)) {
      return Index;
    }
  }

  return 0xFF;
}

UINT32
SAL_CommGetLogicId (UINT32 CardId, UINT32 PhyId)
{
  SAL_CARD  *Card = SAL_GetCard (CardId);

  if (Card == NULL) {
    SAL_TRACE (2, "[%a,%d]Get card:%d failed.\n", CardId);
    return SAL_INVALID_LOGIC_ID;
  }

  if (PhyId >= Card->PhyNum) {
    SAL_TRACE (2, "[%a,%d]Card:%d phy:%d exceed max support phy num:%d\n", CardId, PhyId, Card->PhyNum);
    return SAL_INVALID_LOGIC_ID;
  }

  for (UINT32 Index = 0; Index < SAL_MAX_PORTS; Index++) {
    // Each mask holds one bit per phy. With masks 0x3 and 0xC for ports 0 and 1, phy 2 tests bit
    // 0x4 and gets the logic id of port 1.
    if ((Card->PortPhyMask[Index] & (1u << PhyId)) != 0) {
      return Card->LogicPortId[Index];
    }
  }

  return SAL_INVALID_LOGIC_ID;
}

// ------------------------------------------------------------------- phys

UINT32
SAL_CommSwitchPhy (SAL_CARD *Card, UINT32 PhyId, UINT32 Operation, UINT32 Param)
{
  // The flags word carries more than the state, so it is masked before the comparison.
  if ((Card->Flags & SAL_CARD_STATE_MASK) != SAL_CARD_ACTIVE) {
    SAL_TRACE (2, "[%a,%d]Card:%d is not active\n", Card->CardId);
    return SAL_FAIL;
  }

  // Checked against the array size as well as the card's phy count, since the id indexes Card->Phy
  // next.
  if ((PhyId >= Card->PhyNum) || (PhyId >= SAL_MAX_PHYS)) {
    SAL_TRACE (2, "[%a,%d]Phy Id(%d) is greadter than Max phy num(%d)\n", PhyId, Card->PhyNum);
    return SAL_FAIL;
  }

  UINT32  PhyState = Card->Phy[PhyId]->PhyState;

  // Opening a phy that is not stopped is an error, whereas closing a stopped one below counts as
  // done. A reset passes both tests in any phy state.
  if ((Operation == SAL_PHY_OPEN) && (PhyState != SAL_PHY_STOPPED)) {
    SAL_TRACE (2, "[%a,%d]Card:%d Phyid:%2d is already open,status:0x%x\n", Card->CardId, PhyId, PhyState);
    return SAL_FAIL;
  }

  if ((Operation == SAL_PHY_CLOSE) && (PhyState == SAL_PHY_STOPPED)) {
    SAL_TRACE (3, "[%a,%d]Card:%d Phyid:%2d is already closed,status:0x%x\n", Card->CardId, PhyId, PhyState);
    return SAL_OK;
  }

  return SAL_DoSwitchPhy (Card, PhyId, Operation, Param);
}

// Does the switching without looking at the card or phy state, which SAL_CommSwitchPhy checks
// beforehand.
UINT32
SAL_DoSwitchPhy (SAL_CARD *Card, UINT32 PhyId, UINT32 Operation, UINT32 Param)
{
  if (PhyId >= Card->PhyNum) {
    SAL_TRACE (2, "[%a,%d]phy:%d exceed max support phy num:%d\n", PhyId, Card->PhyNum);
    return SAL_FAIL;
  }

  if (Card->Ops.pfnPhyOpt == NULL) {
    SAL_TRACE (2, "[%a,%d]Phy:%d operate Func is NULL\n", PhyId);
    return SAL_FAIL;
  }

  SAL_PHY_OPT_REQ  Request = { Card->CardId, PhyId, Param };
  UINT32           Result;

  if (Operation != SAL_PHY_RESET) {
    Result = Card->Ops.pfnPhyOpt (Card, Operation, &Request);
    // Gives the phy time to settle before the caller goes on, whether or not the operation
    // succeeded.
    WaitMilliSeconds (SAL_PHY_OPER_WAIT_MS);
    return Result;
  }

  // A reset is a close, a pause and an open with the same request. If the close fails, the open is
  // not tried and the close's result is returned.
  Result = Card->Ops.pfnPhyOpt (Card, SAL_PHY_CLOSE, &Request);
  if (Result != SAL_OK) {
    return Result;
  }

  WaitMilliSeconds (SAL_PHY_OPER_WAIT_MS);
  return Card->Ops.pfnPhyOpt (Card, SAL_PHY_OPEN, &Request);
}

// Takes over the request: it is freed on both ways out, so it must come from the pool and the
// caller must not touch it afterwards.
UINT32
SAL_OperPhyIntf (SAL_PHY_INTF_REQ *Request)
{
  SAL_CARD  *Card = SAL_GetCard (Request->CardId);

  if (Card == NULL) {
    SAL_TRACE (2, "[%a,%d]Get card failed by cardid:%d\n", Request->CardId);
    FreePool (Request);
    return SAL_FAIL;
  }

  UINT32  Param = Request->Param;

  // The configured rate replaces the caller's parameter only for an id inside the rate array. A
  // larger id keeps the parameter and is then rejected by SAL_CommSwitchPhy.
  if ((Request->UseCfgRate != 0) && (Request->PhyId < SAL_MAX_PHYS)) {
    Param = Card->PhyMaxRate[Request->PhyId];
  }

  UINT32  Result = SAL_CommSwitchPhy (Card, Request->PhyId, Request->Operation, Param);

  FreePool (Request);
  return Result;
}

UINT32
SasScanDisk (UINT32 CardId)
{
  if (CardId >= SAL_MAX_CARDS) {
    SAL_TRACE (1, "[%a]:[%dL] Input parameters Error!\n");
    return SAL_FAIL;
  }

  SAL_CARD  *Card = SAL_GetCard (CardId);

  if (Card == NULL) {
    SAL_TRACE (2, "[%a,%d]Get card failed by cardid:%d\n", CardId);
    return SAL_FAIL;
  }

  UINT32  Result = SAL_FAIL;

  for (UINT32 PhyId = 0; PhyId < SAL_MAX_PHYS; PhyId++) {
    // Makes SasInquiryPhyInter poll this phy again. It is cleared before the phy is opened, so the
    // event that the opening brings is not skipped.
    Card->PhyInquiryDone[PhyId] = 0;
    Result = SAL_CommSwitchPhy (Card, PhyId, SAL_PHY_OPEN, Card->PhyMaxRate[PhyId]);
    if (Result != SAL_OK) {
      SAL_TRACE (2, "[%a,%d]%a Card:%d Phy:%d failed!\n\n", "Open", CardId, PhyId);
    }
  }

  return Result;
}

// --------------------------------------------------------------- services

UINT32
SAL_CommDumpFwInfo (UINT32 CardId, UINT32 Argument)
{
  SAL_CARD  *Card = SAL_GetCard (CardId);

  if (Card == NULL) {
    SAL_TRACE (2, "[%a,%d]get card failed by card id:%d\n", CardId);
    return SAL_FAIL;
  }

  if (Card->Ops.pfnChipOpt == NULL) {
    SAL_TRACE (2, "[%a,%d]v_pstCard->stFunc.pfnChipOpt is NULL\n");
    return SAL_FAIL;
  }

  UINT32  Result = Card->Ops.pfnChipOpt (Card, SAL_CHIP_OPT_DUMP, &Argument);

  if (Result != SAL_OK) {
    return Result;
  }

  // Counts 0, 1, 2 and then 0 again, and moves on only after a dump that succeeded. The id is a
  // valid index here because SAL_GetCard found a card for it.
  gSalGlobal.DumpCount[CardId] = (gSalGlobal.DumpCount[CardId] + 1) % 3;
  return SAL_OK;
}

// Returns the buffer's address as a number, or 0 on failure, in which case Pages is left
// unwritten. The contents are not cleared, and the page count must be kept for SAL_FreeDmaMem.
UINT64
SAL_AllocDmaMem (UINT32 Size, UINT32 *Pages)
{
  // Rounds up to whole pages, with at least one: 0 and 4096 bytes take 1 page, 4097 take 2. The
  // sum is done in 64 bits so that a size near 4 GB does not wrap.
  UINT32  Count  = (Size < kPageSize) ? 1 : (UINT32)(((UINT64)Size + kPageSize - 1) / kPageSize);
  VOID    *Buffer = AllocatePages (Count);

  if (Buffer == NULL) {
    SAL_TRACE (1, "[%a,%d]Dma Alloc fail!\n");
    return 0;
  }

  SAL_TRACE (4, "[%a,%d]BaseAddr:0x%llx,Pages:%d\n", (UINT64)(UINTN)Buffer, Count);
  *Pages = Count;
  return (UINT64)(UINTN)Buffer;
}

// Pages must be the count that SAL_AllocDmaMem gave for this address. Address 0, its failure
// value, is traced and ignored.
VOID
SAL_FreeDmaMem (UINT64 Address, UINT32 Pages)
{
  if (Address == 0) {
    SAL_TRACE (1, "[%a]:[%dL] Input parameters Error!\n");
    return;
  }

  FreePages ((VOID *)(UINTN)Address, Pages);
}

UINT32
Sal_CommCleanUpPortRsc (SAL_CARD *Card, SAL_PORT *Port)
{
  if (Card->Ops.pfnPortOpt == NULL) {
    SAL_TRACE (2, "[%a,%d]Card:%d Func port opt is NULL\n", Card->CardId);
    return SAL_FAIL;
  }

  // The I/O of the port's devices is aborted before the controller is asked to clean the port up,
  // so the clean-up follows the abort requests.
  SAL_AbortPortDevIO (Card, Port);

  SAL_PORT_OPT_REQ  Request = { Port->FwPortId, SAL_PORT_CLEANUP_REASON, 0 };

  return Card->Ops.pfnPortOpt (Card, SAL_PORT_OPT_CLEANUP, &Request);
}

VOID
SAL_CalSTPBlockLBA (CONST SAL_DEV *Dev, UINT32 *BlockSize, UINT64 *LastBlock)
{
  // Neither output is written in this case, so the caller's values stay as they were.
  if ((Dev == NULL) || (BlockSize == NULL) || (LastBlock == NULL)) {
    SAL_TRACE (1, "[%a]:[%dL] Input parameters Error!\n");
    return;
  }

  CONST UINT16  *Id    = Dev->Sata.SataIdentify;
  // The LBA48 capability decides how the block count is read from the IDENTIFY words.
  UINT64        Blocks = SAT_AddressableBlocks (Id, (Dev->Sata.Capability & SAL_SATA_CAP_LBA48) != 0);

  // A disk without capacity has nothing to offer: block size 0 keeps it from
  // being handed over. A logical sector size below 256 words (ATA's
  // smallest) or past 32 bits is no size: such a disk counts 512 bytes.
  if (Blocks == 0) {
    *BlockSize = 0;
    *LastBlock = 0;
    return;
  }

  *LastBlock = Blocks - 1;
  *BlockSize = 512;
  // In ATA IDENTIFY data, bit 12 of word 106 says that words 117 and 118 hold the logical sector
  // size, counted in 16-bit words. A value of 2048 there gives 4096 bytes.
  if ((Id[106] & (1u << 12)) != 0) {
    UINT64  Bytes = 2 * ((UINT64)Id[117] | ((UINT64)Id[118] << 16));

    if ((Bytes >= 512) && (Bytes <= 0xFFFFFFFFull)) {
      *BlockSize = (UINT32)Bytes;
    }
  }
}

// Hands each usable disk over once. It can be called again and again: a disk that is not ready is
// passed over and tried on the next call, and one already registered is skipped.
UINT32
SAL_CommShowDev (SAS_DRIVER_CONTEXT *Context, UINT32 CardId)
{
  SAL_CARD  *Card = SAL_GetCard (CardId);

  if (Card == NULL) {
    SAL_TRACE (2, "[%a,%d]Get card failed by cardid:%d\n", CardId);
    return SAL_FAIL;
  }

  SasDevInfo  *Info = &mShowDevInfo;

  for (SAS_LIST_HEAD *Node = Card->ActiveDevList.Next; Node != &Card->ActiveDevList; Node = Node->Next) {
    SAL_DEV  *Dev = SAS_LIST_ELEMENT (Node, SAL_DEV);

    SAL_TRACE (4, "[%a,%d]logic port:0x%x(port id:%d) disk addr:0x%16llx slot:%2d ST:%d exp:0x%16llx Type:%d(%a) Rate:0x%x\n\n",
               Dev->LogicPortId, (Dev->Port != NULL) ? Dev->Port->FwPortId : SAL_INVALID_PORT_ID, Dev->SasAddr,
               Dev->Slot, Dev->ST, Dev->ParentSasAddr, Dev->DevType, SAL_DevTypeName (Dev), Dev->LinkRate);
    if (!IsDisk (Dev) || (Dev->Registered != 0)) {
      continue;
    }

    // Only a device registered in the controller is handed over; others
    // wait for a later pass.
    if (Dev->ST != SAL_DEV_ST_ACTIVE) {
      continue;
    }

    // Each disk starts from a clean record: nothing of the previous one
    // (its IDENTIFY data above all) carries over.
    ZeroMem (Info, sizeof (*Info));
    Info->Slot    = Dev->Slot;
    Info->PortId  = (Dev->Port != NULL) ? Dev->Port->FwPortId : SAL_INVALID_PORT_ID;
    Info->SasAddr = Dev->SasAddr;
    Info->DevType = Dev->DevType;
    Info->CardId  = CardId;

    if (Dev->DevType == SAL_DEV_SATA) {
      // A SATA disk waits until its IDENTIFY data is stored.
      if (Dev->Sata.IdentifyValid == 0) {
        continue;
      }

      SAL_CalSTPBlockLBA (Dev, &Info->BlockSize, &Info->LastBlock);
      // This stores a pointer to the device's own IDENTIFY words and copies nothing, so they are
      // valid only as long as the device record keeps them.
      Info->SataIdentify = Dev->Sata.SataIdentify;
    } else {
      // A SAS disk has to answer the unit test before its capacity is asked for. A failure in
      // either step leaves Registered at 0, so the disk is tried again later.
      if (SAL_SasTestUnit (Card, Dev) != SAL_OK) {
        continue;
      }

      if (SAL_SaSReadCapacity10 (Card, Dev, Info) != SAL_OK) {
        continue;
      }

      // If the 16-byte command fails, the disk is still handed over, with 512-byte blocks and a
      // last block near the 64-bit maximum in place of the earlier values.
      if ((Card->Cdb16Flag == 1) && (SAL_SaSReadCapacity16 (Card, Dev, Info) != SAL_OK)) {
        Info->BlockSize = 512;
        Info->LastBlock = 0xFFFFFFFFFFFFFFFEULL;
      }
    }

    // A disk whose block size came out 0 is not usable: it waits for a
    // later pass, like one whose capacity could not be read.
    if (Info->BlockSize == 0) {
      continue;
    }

    // Set before the hand-over, so later passes skip this disk. The record passed on is
    // overwritten for the next disk, so a pointer to it does not last.
    Dev->Registered = 1;
    SAL_TRACE (2, "[%a,%d]disk addr:0x%16llx,BlockSize:%d,LastBlock:%lld\n", Info->SasAddr, Info->BlockSize, Info->LastBlock);
    RegisterSasDevice (Context, Info);
  }

  return SAL_OK;
}

namespace {

// Disks (not expanders, not enclosures) of the card's active list; with
// ReadyOnly those already handed over.
UINT32
CountDisks (UINT32 CardId, BOOLEAN ReadyOnly)
{
  SAL_CARD  *Card  = SAL_GetCard (CardId);
  UINT32    Count = 0;

  if (Card == NULL) {
    return 0;
  }

  for (SAS_LIST_HEAD *Node = Card->ActiveDevList.Next; Node != &Card->ActiveDevList; Node = Node->Next) {
    SAL_DEV  *Dev = SAS_LIST_ELEMENT (Node, SAL_DEV);

    if (IsDisk (Dev) && (!ReadyOnly || (Dev->Registered != 0))) {
      Count++;
    }
  }

  return Count;
}

}  // namespace

// Counts every disk found, ready or not. The difference from SasCountReadyDisks is the number
// still waiting to be handed over.
UINT32
SasCountDisks (UINT32 CardId)
{
  return CountDisks (CardId, FALSE);
}

UINT32
SasCountReadyDisks (UINT32 CardId)
{
  return CountDisks (CardId, TRUE);
}

VOID
UpdateBaseByCtrlId (UINT32 CardId, UINT64 RegBase)
{
  TAVRO_CARD  *LLCard = Tavro_CardOf (SAL_GetCard (CardId));

  if (LLCard == NULL) {
    SAL_TRACE (2, "[%a,%d]Get card failed by cardid:%d\n", CardId);
    return;
  }

  // The base address belongs to the low-level card behind the SAL card, so it is stored there.
  LLCard->RegBase = RegBase;
}

// ------------------------------------------------------------------ waits

UINT64
SAL_CounterDelta (UINT64 Last, UINT64 Now, UINT64 StartValue, UINT64 EndValue)
{
  BOOLEAN  CountsDown = StartValue > EndValue;
  UINT64   Range      = CountsDown ? StartValue - EndValue : EndValue - StartValue;
  // Before the correction this may wrap below zero. For a counter running 0 to 99, Last 95 and Now
  // 5 give -90, and adding 100 yields the true 10 ticks. Only one wrap can be seen, so readings
  // must be closer together than a full round of the counter.
  UINT64   Delta      = CountsDown ? Last - Now : Now - Last;
  BOOLEAN  Wrapped    = CountsDown ? (Now > Last) : (Now < Last);

  // Unsigned arithmetic: a counter over the whole 64-bit range wraps by
  // itself (Range + 1 is then 0).
  if (Wrapped) {
    Delta += Range + 1;
  }

  return Delta;
}

// Gives the budget in counter ticks and the first reading. The caller sets its elapsed sum to 0
// and passes all three to SAL_TimeoutExpired. A budget of 0 means no limit.
UINT64
SAL_TimeoutStart (UINT64 MicroSeconds, UINT64 *StartCount)
{
  UINT64  Frequency = GetPerformanceCounterProperties (NULL, NULL);

  *StartCount = GetPerformanceCounter ();
  if (MicroSeconds == 0) {
    return 0;
  }

  // Whole seconds and the rest are converted apart, which keeps the products small. At 100 MHz,
  // 1500000 microseconds become 100000000 + 50000000 ticks.
  return (MicroSeconds / 1000000) * Frequency + ((MicroSeconds % 1000000) * Frequency) / 1000000;
}

BOOLEAN
SAL_TimeoutExpired (UINT64 *LastCount, UINT64 *Elapsed, UINT64 Budget)
{
  UINT64  StartValue;
  UINT64  EndValue;

  GetPerformanceCounterProperties (&StartValue, &EndValue);

  UINT64  Now = GetPerformanceCounter ();

  *Elapsed  += SAL_CounterDelta (*LastCount, Now, StartValue, EndValue);
  *LastCount = Now;
  return (Budget != 0) && (*Elapsed > Budget);
}

UINT32
SAL_WaitAndInquiry (SAL_CARD *Card, UINT32 MilliSeconds, UINT32 Mode, UINT32 PhyId)
{
  if (Card->Ops.pfnIntrInquiryOpt == NULL) {
    SAL_TRACE (1, "[%a,%d]Err! pfnIntrInquiryOpt is NULL!\n");
    return SAL_INQ_NOTHING;
  }

  UINT64  Last;
  UINT64  Elapsed = 0;
  // Widened before the multiplication so that long waits do not overflow. With 0 milliseconds the
  // loop below has no time limit and ends only on an event.
  UINT64  Budget  = SAL_TimeoutStart ((UINT64)MilliSeconds * 1000, &Last);

  for ( ; ; ) {
    // The time is checked before each inquiry, and the loop does not sleep between inquiries.
    if (SAL_TimeoutExpired (&Last, &Elapsed, Budget)) {
      return SAL_INQ_NOTHING;
    }

    UINT32  Result = Card->Ops.pfnIntrInquiryOpt (Card, Mode, PhyId);

    SAL_TRACE (4, "[%a,%d]NOW iret was %d\n", Result);
    if (Result != SAL_INQ_NOTHING) {
      return Result;
    }
  }
}

// Waits for one completion-queue event and serves it. The result tells apart served, failed
// service and no such event.
UINT32
SAL_WaitAndIntrSer (SAL_CARD *Card, UINT32 MilliSeconds, UINT32 Mode)
{
  UINT32  Result = SAL_WaitAndInquiry (Card, MilliSeconds, Mode, 0);

  // Any other answer counts as a timeout, including the one given at once when the inquiry
  // function is missing.
  if (Result != SAL_INQ_CQ_EVENT) {
    SAL_TRACE (3, "[%a,%d]back result is :%d\n", Result);
    return SAL_WAIT_TIMEOUT;
  }

  // The pointer is tested first, and a missing service function is reported just like one that
  // failed.
  if ((Card->Ops.pfnCQIntrSer == NULL) || (Card->Ops.pfnCQIntrSer (Card) != SAL_OK)) {
    SAL_TRACE (2, "[%a,%d]cq back result is :%d\n", SAL_WAIT_CQ_FAILED);
    return SAL_WAIT_CQ_FAILED;
  }

  return SAL_WAIT_SERVED;
}

// Ends phy polling for the card until SasScanDisk clears the marks again.
VOID
SAL_MarkAllPhysDone (SAL_CARD *Card)
{
  for (UINT32 PhyId = 0; PhyId < SAL_MAX_PHYS; PhyId++) {
    Card->PhyInquiryDone[PhyId] = 1;
  }
}

// Polls each phy that is not yet done, has its event served and then hands over the disks found.
// The failure code it starts with stands if there was no phy to poll.
UINT32
SasInquiryPhyInter (SAS_DRIVER_CONTEXT *Context)
{
  UINT32  Last = SAL_FAIL;

  for (UINT32 CardId = 0; CardId < SAL_MAX_CARDS; CardId++) {
    SAL_CARD  *Card = SAL_GetCard (CardId);

    if (Card == NULL) {
      SAL_TRACE (4, "[%a,%d]Get card failed by cardid:%d\n", CardId);
      continue;
    }

    for (UINT32 PhyId = 0; PhyId < SAL_MAX_PHYS; PhyId++) {
      if (Card->PhyInquiryDone[PhyId] != 0) {
        continue;
      }

      UINT32  Result  = SAL_WaitAndInquiry (Card, SAL_PHY_POLL_MS, SAL_INQUIRY_MODE_PHY, PhyId);
      UINT32  SerCode = SAL_FAIL;

      // Relies on the numeric order of the inquiry codes. A result above SAL_INQ_EXPANDER leaves
      // the phy unmarked, so the next call polls it again.
      if (Result <= SAL_INQ_EXPANDER) {
        // Marked as done before the service runs, so the phy is not polled again even if the
        // service is missing or fails.
        Card->PhyInquiryDone[PhyId] = 1;
        if (Card->Ops.pfnPhyIntrSer == NULL) {
          SAL_TRACE (2, "[%a,%d]Card:%d phy interrupt service is NULL\n", CardId);
        } else {
          SerCode = Card->Ops.pfnPhyIntrSer (Card, Result, PhyId);
        }
      }

      SAL_TRACE (3, "[%a,%d]Sas[%d] Phy:%d ret=%x SerCode=%x!\n\n", CardId, PhyId, Result, SerCode);
      Last = SerCode;
      // After an expander event the card's other phys are not waited for, which saves up to
      // SAL_PHY_POLL_MS for each of them.
      if (Result == SAL_INQ_EXPANDER) {
        SAL_MarkAllPhysDone (Card);
        break;
      }

      gSasQuickFinish = 0;
    }

    // Runs even when all the phys were already done, so disks that were passed over before get
    // another try on each call.
    SAL_CommShowDev (Context, CardId);
  }

  return Last;
}
