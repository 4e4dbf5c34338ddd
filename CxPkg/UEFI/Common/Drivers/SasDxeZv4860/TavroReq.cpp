/** @file
  Tavro requests: the request pool and its state machine, the protocol
  operation table, the delivery queue through which requests reach the
  controller, the completion queue walk, the send operation SAL calls and
  the polled interrupt inquiry and services.
**/
#include "Tavro.h"

#include <Library/ArmLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/TimerLib.h>

// Moves SAS requests from SAL to the controller and back. Tavro_SalSendMsg takes a request from
// the card's pool, gives it the command table of its Iptt and a delivery queue slot, then runs the
// Prepare and Send of the protocol's row here. Tavro_CQIntrSer later walks the completion queue,
// finds the request in ActiveReq by Iptt and runs its Response. Request states change in
// Tavro_ReqStateChg, which also returns requests to the pool. Tavro_InitProtocolOps must run
// before the first send: a row with neither Prepare nor Send makes dispatch release the request
// and return 1.
TAVRO_PROTOCOL_OPS  gTavroProtocolOps[TAVRO_PROTOCOL_ROWS];

// ------------------------------------------------------------- the pool

TAVRO_REQ *
Tavro_GetTavroReq (TAVRO_CARD *Card, UINT32 Type)
{
  // Both the count and the list are tested, so a mismatch between them cannot hand out the list
  // head as a request.
  if ((Card->FreeReqNum == 0) || SasListEmpty (&Card->FreeReqList)) {
    TAVRO_TRACE (2, "[%a,%d]Get Tavro Req Pool is Empty, ReqCount %d\n", Card->FreeReqNum);
    return NULL;
  }

  TAVRO_REQ  *Req = SAS_LIST_ELEMENT (Card->FreeReqList.Next, TAVRO_REQ);

  SasListDel (&Req->Link);
  Card->FreeReqNum--;
  Req->Type          = Type;
  Req->ManageTag     = TAVRO_TAG_NONE;
  // Card has to be set before the state change below: Tavro_PutReq cleared it, and
  // Tavro_ReqStateChg refuses a request without a card.
  Req->Card          = Card;
  Req->pfnCompletion = NULL;
  Req->SalMsg        = NULL;
  Req->Ops           = NULL;
  Req->Dev           = NULL;
  Req->DqEntry       = NULL;
  Req->MarkedDevAddr = 0;
  Req->CmdTable      = NULL;
  Req->CmdTableAddr  = 0;
  Req->AbortDevId    = 0;
  // From here a completion carrying this Iptt finds the request. The Iptt belongs to the request
  // for good; neither take nor release writes it.
  Card->ActiveReq[Req->Iptt] = Req;
  Tavro_ReqStateChg (Req, TAVRO_REQ_EVENT_TAKE);
  return Req;
}

// Returns a request to the tail of the free list, so the Iptt just released is the last in line
// for reuse. State and the ActiveReq slot are not touched here; Tavro_ReqStateChg and ReleaseReq
// deal with those first.
VOID
Tavro_PutReq (TAVRO_CARD *Card, TAVRO_REQ *Req)
{
  SasListAddTail (&Req->Link, &Card->FreeReqList);
  Card->FreeReqNum++;
  Req->pfnCompletion = NULL;
  Req->SalMsg        = NULL;
  Req->Ops           = NULL;
  Req->Dev           = NULL;
  Req->Card          = NULL;
  Req->DqEntry       = NULL;
  Req->CmdTable      = NULL;
  Req->CmdTableAddr  = 0;
  Req->Type          = 0;
  Req->AbortDevId    = 0;
  Req->MarkedDevAddr = 0;
  Req->ManageTag     = TAVRO_TAG_NONE;
}

namespace {

// What a transition does besides changing the state. ActRelease and ActSuspect both free the
// request; ActSuspect goes through Tavro_ReqSuspectProc, which also traces why.
enum TavroReqAction : UINT8 {
  ActNone,
  ActRelease,
  ActSuspect
};

// One legal move: in State, on Event, take NewState and run Action.
struct TavroReqTransition {
  UINT32          State;
  UINT32          Event;
  TavroReqAction  Action;
  UINT32          NewState;
};

// Each state and event pair appears once. A pair that is not listed is refused with the state
// unchanged: a plain RELEASE of a suspect request fails, so its Iptt stays out of the pool until
// SUSPECT_REL, TM_OK or ABORTCHIP_OK arrives.
constexpr TavroReqTransition  kReqTransitions[] = {
  { TAVRO_REQ_FREE,    TAVRO_REQ_EVENT_TAKE,         ActNone,    TAVRO_REQ_ACTIVE  },
  { TAVRO_REQ_ACTIVE,  TAVRO_REQ_EVENT_RELEASE,      ActRelease, TAVRO_REQ_FREE    },
  { TAVRO_REQ_ACTIVE,  TAVRO_REQ_EVENT_RECYCLE,      ActNone,    TAVRO_REQ_SUSPECT },
  { TAVRO_REQ_ACTIVE,  TAVRO_REQ_EVENT_ABORT_MARK,   ActNone,    TAVRO_REQ_SUSPECT },
  { TAVRO_REQ_SUSPECT, TAVRO_REQ_EVENT_SUSPECT_REL,  ActSuspect, TAVRO_REQ_FREE    },
  { TAVRO_REQ_SUSPECT, TAVRO_REQ_EVENT_TM_OK,        ActSuspect, TAVRO_REQ_FREE    },
  { TAVRO_REQ_SUSPECT, TAVRO_REQ_EVENT_ABORTCHIP_OK, ActSuspect, TAVRO_REQ_FREE    },
};

// Frees a request that leaves the active table.
VOID
ReleaseReq (TAVRO_REQ *Req)
{
  // Card is read first because Tavro_PutReq sets Req->Card to NULL.
  TAVRO_CARD  *Card = Req->Card;

  Card->ActiveReq[Req->Iptt] = NULL;
  Tavro_PutReq (Card, Req);
}

}  // namespace

// Frees a suspect request and reports success through Result. The event only selects the trace;
// SUSPECT_REL frees silently.
VOID
Tavro_ReqSuspectProc (TAVRO_REQ *Req, UINT32 Event, UINT32 *Result)
{
  // Taken before the release, after which Req->Card is NULL and the card number can no longer be
  // reached through the request.
  UINT32  CardId = Req->Card->CardId;
  UINT32  Iptt   = Req->Iptt;

  ReleaseReq (Req);
  if (Event == TAVRO_REQ_EVENT_TM_OK) {
    TAVRO_TRACE (4, "[%a,%d]card %d, tm cmd release mange iptt %d, success!!!\n", CardId, Iptt);
  } else if (Event == TAVRO_REQ_EVENT_ABORTCHIP_OK) {
    TAVRO_TRACE (4, "[%a,%d]card %d, abort cmd release mange iptt %d, success!!!\n", CardId, Iptt);
  }

  *Result = SAL_OK;
}

// Looks up the request's state and the event in kReqTransitions and applies the single matching
// row. SAL_FAIL means that nothing changed. After an event that frees, the caller must drop its
// pointer, as the request may be handed out again.
UINT32
Tavro_ReqStateChg (TAVRO_REQ *Req, UINT32 Event)
{
  // A request in the pool has no card, so releasing the same request twice ends here instead of
  // linking it into the free list a second time.
  if ((Req == NULL) || (Req->Card == NULL)) {
    SAS_BUG_TRACE ("[%a,%d]Error, Tavro_ReqStateChg()'s input para is invalid!\n\n");
    return SAL_FAIL;
  }

  if ((Req->State > TAVRO_REQ_ACTIVE) || (Event == TAVRO_REQ_EVENT_ABORT_MARK)) {
    TAVRO_TRACE (4, "[%a,%d]Tavro Req %d cur state %d, event %d\n", Req->Iptt, Req->State, Event);
  }

  for (const TavroReqTransition &Cell : kReqTransitions) {
    if ((Cell.State != Req->State) || (Cell.Event != Event)) {
      continue;
    }

    UINT32  Result = SAL_OK;

    // The new state is stored before the action, so a request is already FREE when it joins the
    // free list and the next TAKE finds its row.
    Req->State = Cell.NewState;
    if (Cell.Action == ActRelease) {
      ReleaseReq (Req);
    } else if (Cell.Action == ActSuspect) {
      Tavro_ReqSuspectProc (Req, Event, &Result);
    }

    return Result;
  }

  TAVRO_TRACE (2, "[%a,%d]Tavro Req %d cur state %d , event %d, no st change.\n", Req->Iptt, Req->State, Event);
  return SAL_FAIL;
}

// ------------------------------------------------ operation table, queues

VOID
Tavro_InitProtocolOps (TAVRO_CARD *Card)
{
  (VOID)Card;
  // Rows are picked by SAL message type, so their order must follow the SAL_MSG values. Task
  // management has its own Prepare but shares the SSP Send and response handling.
  static constexpr TAVRO_PROTOCOL_OPS  kRows[TAVRO_PROTOCOL_ROWS] = {
    { NULL, Tavro_PrepareSSP,   Tavro_SendSSP,   Tavro_ProcessSSPRsp,   NULL },
    { NULL, Tavro_PrepareSTP,   Tavro_SendSTP,   Tavro_ProcessSTPRsp,   NULL },
    { NULL, Tavro_PrepareSMP,   Tavro_SendSMP,   Tavro_ProcessSMPRsp,   NULL },
    { NULL, Tavro_PrepareTmMsg, Tavro_SendSSP,   Tavro_ProcessSSPRsp,   NULL },
    { NULL, Tavro_PrepareAbort, Tavro_SendAbort, Tavro_ProcessRspAbort, NULL },
  };

  CopyMem (gTavroProtocolOps, kRows, sizeof (kRows));
}

// Returns the command table belonging to an Iptt and stores its address in Address. An Iptt out of
// range or a table with address 0 gives NULL and leaves Address unwritten. The same number serves
// as CPU pointer and as the address given to the controller.
VOID *
Tavro_GetCmdTable (TAVRO_CARD *Card, UINT32 Iptt, UINT64 *Address)
{
  UINT64  Table = (Iptt < TAVRO_MAX_IPTT) ? Card->CmdTbl[Iptt].Addr : 0;

  if (Table == 0) {
    return NULL;
  }

  // Clears the first TAVRO_STATUS_AREA_SIZE bytes, so status left by the previous command on this
  // Iptt is not taken for the new one's. Anything beyond that area keeps its old contents.
  ZeroMem ((VOID *)(UINTN)Table, TAVRO_STATUS_AREA_SIZE);
  *Address = Table;
  return (VOID *)(UINTN)Table;
}

// Returns the cleared entry at the write pointer, or NULL when the queue is full. The slot is not
// reserved: the pointer moves in Tavro_SendCommandHW, so two calls without a send between them
// return the same entry.
UINT32 *
Tavro_DQIsFull (TAVRO_CARD *Card, UINT32 Queue)
{
  TAVRO_QUEUE  *Dq   = &Card->Dq[Queue];
  // One entry stays unused so that full and empty differ. With Depth 4, Pointer 3 and the
  // controller's read pointer 0, Next is 0 and the queue counts as full with three entries
  // waiting. Depth 0 is kept away from the modulo.
  UINT32       Next  = (Dq->Depth == 0) ? Dq->Pointer + 1 : (Dq->Pointer + 1) % Dq->Depth;
  UINT32       Read  = Tavro_ReadReg (Card, TAVRO_REG_DQ_RPTR (Queue));

  if (Next == Read) {
    TAVRO_TRACE (2, "[%a,%d]Card[%d]DQ[%d]is Full pi %d\n", Card->CardId, Queue, Dq->Pointer);
    TAVRO_TRACE (2, "[%a,%d]Card[%d]DQ[%d]is Full!\n", Card->CardId, Queue);
    return NULL;
  }

  TAVRO_TRACE (4, "[%a,%d]Card[%d],DQ[%d] not full, WP %d, RP %d\n", Card->CardId, Queue, Dq->Pointer, Read);

  UINT32  *Entry = (UINT32 *)(UINTN)(Dq->Base + (UINT64)Dq->Pointer * TAVRO_DQ_ENTRY_SIZE);

  ZeroMem (Entry, TAVRO_DQ_ENTRY_SIZE);
  return Entry;
}

// Completes the entry obtained from Tavro_DQIsFull with the two table addresses, advances the
// write pointer and tells the controller. The rest of the entry must be filled in before this
// call.
VOID
Tavro_SendCommandHW (TAVRO_CARD *Card, TAVRO_REQ *Req)
{
  if (Req->DqEntry == NULL) {
    SAS_BUG_TRACE ("[%a,%d]pstDQInfo fail BUG!\n");
    return;
  }

  // Tested before the number is used to index Card->Dq.
  if (Req->QueueId >= TAVRO_MAX_QUEUES) {
    SAS_BUG_TRACE ("[%a,%d]Error:pstTavroReq->uiQueueId >= TAVRO_MAX_DQ_NUM!\n");
    return;
  }

  UINT32       *Entry = Req->DqEntry;
  UINT64       Frame  = Req->CmdTableAddr + OFFSET_OF (TAVRO_CMD_TABLE, Frame);
  UINT64       Status = Req->CmdTableAddr + OFFSET_OF (TAVRO_CMD_TABLE, ErrorRecord);
  TAVRO_QUEUE  *Dq    = &Card->Dq[Req->QueueId];

  // Each 64-bit address goes in as low word, then high word: a frame at 0x123456780 gives
  // 0x23456780 in Entry[8] and 1 in Entry[9].
  Entry[8]  = (UINT32)Frame;
  Entry[9]  = (UINT32)(Frame >> 32);
  Entry[10] = (UINT32)Status;
  Entry[11] = (UINT32)(Status >> 32);

  // The pointer wraps at Depth: with Depth 4 it goes from 3 to 0, matching the modulo in
  // Tavro_DQIsFull.
  Dq->Pointer++;
  if (Dq->Pointer >= Dq->Depth) {
    Dq->Pointer = 0;
  }

  if (gTavroPrintLevel >= 4) {
    Tavro_PrintBuffer ("ssp dq req", Entry, TAVRO_DQ_ENTRY_SIZE, 4);
    Tavro_PrintBuffer ("ssp cmd table", (CONST VOID *)(UINTN)Frame, 64, 1);
  }

  // The entry and the command table must be in memory before the write pointer register changes;
  // without the barrier the controller could fetch an entry that is still partly old.
  ArmDataSynchronizationBarrier ();

  TAVRO_TRACE (4, "[%a,%d]Write Before:DQ %d,WP %d,Wp-Reg %d,Rd-Reg:%d\n", Req->QueueId, Dq->Pointer,
               Tavro_ReadReg (Card, TAVRO_REG_DQ_WPTR (Req->QueueId)), Tavro_ReadReg (Card, TAVRO_REG_DQ_RPTR (Req->QueueId)));
  if (Req->QueueId < Card->DqNum) {
    Tavro_WriteReg (Card, TAVRO_REG_DQ_WPTR (Req->QueueId), Dq->Pointer);
    TAVRO_TRACE (4, "[%a,%d]Write After:DQ %d,WP %d,Wp-Reg %d,Rd-Reg:%d\n", Req->QueueId, Dq->Pointer,
                 Tavro_ReadReg (Card, TAVRO_REG_DQ_WPTR (Req->QueueId)), Tavro_ReadReg (Card, TAVRO_REG_DQ_RPTR (Req->QueueId)));
  } else {
    SAS_BUG_TRACE ("[%a,%d]ERROR, pstTavroReq->uiQueueId >= pstTavroCard->uiTavroCanDQ!\n");
  }
}

// --------------------------------------------------------------- sending

UINT32
Tavro_ReqTypeOfProtocol (UINT32 Protocol)
{
  // Relies on the message types up to SAL_MSG_SMP being the I/O protocols.
  if (Protocol <= SAL_MSG_SMP) {
    return TAVRO_REQ_TYPE_IO;
  }

  return (Protocol == SAL_MSG_TM) ? TAVRO_REQ_TYPE_TM : 3;
}

// Runs Prepare, then Send; either may be absent, but not both. On a non-zero result the request
// has gone back to the pool and the caller must not use it. On 0 it stays in ActiveReq for its
// completion.
UINT32
Tavro_DispatchTavroReq (TAVRO_CARD *Card, CONST TAVRO_PROTOCOL_OPS *Ops, TAVRO_REQ *Req)
{
  UINT32  Result = 1;

  if ((Ops->Prepare == NULL) && (Ops->Send == NULL)) {
    Tavro_ReqStateChg (Req, TAVRO_REQ_EVENT_RELEASE);
    return Result;
  }

  if (Ops->Prepare != NULL) {
    Result = Ops->Prepare (Req);
    if (Result != 0) {
      TAVRO_TRACE (2, "[%a,%d]Card[%d]Prepare failed!\n", Card->CardId);
      Tavro_ReqStateChg (Req, TAVRO_REQ_EVENT_RELEASE);
      return Result;
    }
  }

  if (Ops->Send != NULL) {
    Result = Ops->Send (Req);
    if (Result != 0) {
      TAVRO_TRACE (2, "[%a,%d]Card[%d]Send failed!\n", Card->CardId);
      Tavro_ReqStateChg (Req, TAVRO_REQ_EVENT_RELEASE);
      return Result;
    }
  }

  return 0;
}

// Returns 1 for a message it cannot accept and 2 when a request, command table or queue slot is
// lacking; otherwise the result of the dispatch. Once a request is taken, each failure path has to
// release it, or the pool shrinks by one.
UINT32
Tavro_SalSendMsg (SAL_MSG *Msg)
{
  if (Msg == NULL) {
    SAS_BUG_TRACE ("[%a,%d]pstMsg fail BUG!\n");
    return 1;
  }

  TAVRO_CARD  *Card = Tavro_CardOf (Msg->Card);

  if (Card == NULL) {
    SAS_BUG_TRACE ("[%a,%d]pstTavroCard is NULL!\n");
    return 1;
  }

  TAVRO_DEV  *Dev = (Msg->Dev == NULL) ? NULL : (TAVRO_DEV *)Msg->Dev->LLDev;

  if (Dev == NULL) {
    SAS_BUG_TRACE ("[%a,%d]pstTavroDev is NULL!\n");
    return 1;
  }

  // Keeps the type within gTavroProtocolOps, which it indexes below.
  if (Msg->MsgType >= SAL_MSG_UNSET) {
    TAVRO_TRACE (2, "[%a,%d]Card[%d]SAL msg Protocol[%d] Error!\n", Card->CardId, Msg->MsgType);
    return 1;
  }

  TAVRO_REQ  *Req = Tavro_GetTavroReq (Card, Tavro_ReqTypeOfProtocol (Msg->MsgType));

  if (Req == NULL) {
    TAVRO_TRACE (2, "[%a,%d]Card[%d]Get Tavro Req Failed!\n", Card->CardId);
    return 2;
  }

  Req->CmdTable = Tavro_GetCmdTable (Card, Req->Iptt, &Req->CmdTableAddr);
  if (Req->CmdTable == NULL) {
    TAVRO_TRACE (2, "[%a,%d]IPTT[0x%x] CommandTable Get Error!\n", Req->Iptt);
    Tavro_ReqStateChg (Req, TAVRO_REQ_EVENT_RELEASE);
    return 2;
  }

  Req->QueueId       = gTavroIoQueueId;
  Req->Card          = Card;
  Req->Dev           = Dev;
  Req->Ops           = &gTavroProtocolOps[Msg->MsgType];
  Req->SalMsg        = Msg;
  // Tavro_OQIntProcess runs completions for this routine alone and skips a request that carries
  // another one.
  Req->pfnCompletion = Tavro_ReqCallBack;

  Req->DqEntry = Tavro_DQIsFull (Card, Req->QueueId);
  if (Req->DqEntry == NULL) {
    TAVRO_TRACE (4, "[%a,%d]ITPP[0x%x] Get DQ fail!\n", Req->Iptt);
    // Releasing the request is enough to undo everything: the command table goes with the Iptt,
    // and the queue pointer has not moved.
    Tavro_ReqStateChg (Req, TAVRO_REQ_EVENT_RELEASE);
    return 2;
  }

  Req->TmFunc = (UINT8)Msg->TmfFunc;
  // The tag is stored in the message before dispatch, since a failed dispatch has already put the
  // request back in the pool.
  Msg->Htag   = Req->Iptt;
  TAVRO_TRACE (4, "[%a,%d]DQ:IPTT:%d,QueueId:%d\n", Req->Iptt, Req->QueueId);

  return Tavro_DispatchTavroReq (Card, Req->Ops, Req);
}

// ------------------------------------------------------------ completions

UINT32
Tavro_ReqCallBack (TAVRO_REQ *Req, CONST UINT32 *CqEntry)
{
  // The entry is copied because Response receives only the request, and the queue slot may be
  // overwritten once the read pointer is handed back.
  CopyMem (Req->CqEntry, CqEntry, sizeof (Req->CqEntry));
  if (Req->Dev == NULL) {
    TAVRO_TRACE (2, "[%a,%d]TavroReqIPTT[0x%x]Dev is NULL!\n", Req->Iptt);
    return SAL_FAIL;
  }

  if ((Req->Ops == NULL) || (Req->Ops->Response == NULL)) {
    return 0;
  }

  return Req->Ops->Response (Req);
}

// Handles the entries between the driver's read pointer and the controller's write pointer as read
// on entry; later arrivals wait for the next call. An empty queue is reported as SAL_FAIL.
UINT32
Tavro_OQIntProcess (TAVRO_CARD *Card, UINT32 Cq)
{
  if (Card == NULL) {
    SAS_BUG_TRACE ("[%a,%d]pstTavroCard fail BUG!\n");
    return SAL_FAIL;
  }

  TAVRO_QUEUE  *Queue = &Card->Cq[Cq];
  UINT32       Write  = Tavro_ReadReg (Card, TAVRO_REG_CQ_WPTR (Cq));
  UINT32       Read   = Queue->Pointer;

  if (Write == Read) {
    SAS_BUG_TRACE ("[%a,%d]Error:uiCqWptr == uiCqRptr!\n");
    return SAL_FAIL;
  }

  UINT32  Depth   = Queue->Depth;
  // Brings the write pointer into the queue's range, otherwise the loop below could not reach it:
  // with Depth 4, a value of 6 becomes 2.
  UINT32  WriteIn = (Depth == 0) ? 0 : Write % Depth;

  if (WriteIn != Write) {
    TAVRO_TRACE (2, "[%a,%d]Strange CQ PI %d, QueueDepth %d\n", Write, Depth);
  }

  // Skipped entries leave Result as it was, so a walk that completes nothing returns SAL_FAIL,
  // while one completion followed by a skipped entry returns 0.
  UINT32  Result = SAL_FAIL;

  while (Read != WriteIn) {
    CONST UINT32  *Entry = (CONST UINT32 *)(UINTN)(Queue->Base + (UINT64)Read * TAVRO_CQ_ENTRY_SIZE);

    // Advanced before the entry is checked, so an entry that is skipped or ends the walk is
    // consumed and not met again.
    Read++;
    if (Read >= Depth) {
      Read = 0;
    }

    TAVRO_TRACE (4, "[%a,%d]CQ entry 0x%08x 0x%08x 0x%08x 0x%08x\n", Entry[0], Entry[1], Entry[2], Entry[3]);

    UINT32  Iptt = Tavro_GetField (Entry, kCqIptt);

    // The Iptt comes from the controller's entry and is checked before it indexes ActiveReq.
    if (Iptt >= Card->IoNum) {
      TAVRO_TRACE (2, "[%a,%d]cq %d, uiCqWptr %d , CmplEntry 0x%08x ,IPTT in cq dw is %d\n", Cq, Write, Entry[0], Iptt);
      Result = SAL_FAIL;
      break;
    }

    TAVRO_REQ  *Req = Card->ActiveReq[Iptt];

    if (Req == NULL) {
      TAVRO_TRACE (2, "[%a,%d]Req in[0x%x]is NULL, iptt %d CQ: %d uiCqWptr:%d, RPreg:%d, uiCqRptr %d\n", Iptt, Iptt, Cq,
                   Write, Tavro_ReadReg (Card, TAVRO_REG_CQ_RPTR (Cq)), Read);
      continue;
    }

    if (Req->Iptt != Iptt) {
      TAVRO_TRACE (2, "[%a,%d]The pstReq IPTT[0x%x]is not equal to cmpl[0x%x]\n", Req->Iptt, Iptt);
      continue;
    }

    if ((Req->pfnCompletion != NULL) && (Req->pfnCompletion != Tavro_ReqCallBack)) {
      TAVRO_TRACE (4, "[%a,%d]IPTT[0x%x] foreign completion routine\n", Iptt);
      continue;
    }

    if (Req->pfnCompletion == NULL) {
      TAVRO_TRACE (2, "[%a,%d]iptt pfnCompletion is null!\n");
      Result = SAL_FAIL;
      break;
    }

    UINT32  Done = Tavro_ReqCallBack (Req, Entry);

    // A failed completion ends the walk; the entries after it stay queued for the next call.
    if (Done != 0) {
      Result = Done;
      break;
    }

    // Marks the request as completed: if it is still in ActiveReq, a second entry for it ends in
    // the NULL branch above.
    Req->pfnCompletion = NULL;
    Result             = 0;
  }

  // Reached on breaks too, so the saved pointer and the register agree on what has been consumed.
  Queue->Pointer = Read;
  Tavro_WriteReg (Card, TAVRO_REG_CQ_RPTR (Cq), Read);
  TAVRO_TRACE (4, "[%a,%d]After:CQ: %d WptrReg:%d,RdPreg:%d,uiCqRptr %d\n", Cq, Tavro_ReadReg (Card, TAVRO_REG_CQ_WPTR (Cq)),
               Tavro_ReadReg (Card, TAVRO_REG_CQ_RPTR (Cq)), Read);
  return Result;
}

UINT32
Tavro_CQCoreInt (UINT32 Cq, TAVRO_CARD *Card)
{
  UINT32  Status = Tavro_ReadReg (Card, TAVRO_REG_INT_STATUS);

  TAVRO_TRACE (4, "[%a,%d]CQ irq status 0x%x\n", Status);
  // Written before the walk, so that an entry arriving while the queue is processed can raise the
  // status again. The bit is the queue number modulo 32: queue 35 uses bit 3.
  Tavro_WriteReg (Card, TAVRO_REG_INT_STATUS, 1u << (Cq % 32));
  if (Tavro_OQIntProcess (Card, Cq) != 0) {
    TAVRO_TRACE (4, "[%a,%d]OQIntProcess Fail\n");
    return SAL_FAIL;
  }

  return SAL_OK;
}

UINT32
Tavro_CQIntrSer (SAL_CARD *Card)
{
  TAVRO_CARD  *LLCard = Tavro_CardOf (Card);

  // Serves just the queue on which Tavro_SalSendMsg places its requests.
  if ((LLCard == NULL) || (Tavro_CQCoreInt (gTavroIoQueueId, LLCard) != SAL_OK)) {
    TAVRO_TRACE (3, "[%a,%d]CQ Intr fail\n");
    return SAL_FAIL;
  }

  return SAL_OK;
}

// ------------------------------------------------------ polled inquiry

UINT32
Tavro_IntrInquiryOperation (SAL_CARD *Card, UINT32 Mode, UINT32 PhyId)
{
  if (Card == NULL) {
    SAS_BUG_TRACE ("[%a,%d]pstSalCard fail BUG!\n");
    return SAL_INQ_NOTHING;
  }

  TAVRO_CARD  *LLCard = Tavro_CardOf (Card);

  if (LLCard == NULL) {
    SAS_BUG_TRACE ("[%a,%d]pstTavroCard fail BUG!\n");
    return SAL_INQ_NOTHING;
  }

  if (Mode == SAL_INQUIRY_MODE_CQ) {
    // Waits 10 us before each read, at most 5000 times, so about 50 ms in all. The status is left
    // set; Tavro_CQCoreInt writes it when the queue is served.
    for (UINT32 Poll = 0; Poll < 5000; Poll++) {
      MicroSecondDelay (10);

      UINT32  Irq = Tavro_ReadReg (LLCard, TAVRO_REG_INT_STATUS);

      TAVRO_TRACE (4, "[%a,%d]OQ:uiIrqVal:0x%x\n", Irq);
      if (Irq != 0) {
        return SAL_INQ_CQ_EVENT;
      }
    }

    return SAL_INQ_NOTHING;
  }

  if ((Mode != SAL_INQUIRY_MODE_PHY) || (PhyId >= SAL_MAX_PHYS)) {
    return SAL_INQ_NOTHING;
  }

  UINT32  Summary = Tavro_ReadReg (LLCard, TAVRO_REG_PHY_INT_SUMMARY) >> (4 * (PhyId % 8));
  UINT32  Irq     = Tavro_ReadReg (LLCard, TAVRO_PHY_REG (PhyId, TAVRO_PHY_INT_STATUS0));
  UINT32  Result  = ((Summary != 0) && ((Irq & TAVRO_PHY_INT_DOWN) != 0)) ? SAL_INQ_PHY_EVENT : SAL_INQ_NOTHING;

  // With both link up and link down pending, the down is cleared and the up decides the result
  // below.
  if ((Irq & (TAVRO_PHY_INT_UP | TAVRO_PHY_INT_DOWN)) == (TAVRO_PHY_INT_UP | TAVRO_PHY_INT_DOWN)) {
    Tavro_WriteReg (LLCard, TAVRO_PHY_REG (PhyId, TAVRO_PHY_INT_STATUS0), TAVRO_PHY_INT_DOWN);
  }

  if ((Irq & TAVRO_PHY_INT_UP) == 0) {
    return Result;
  }

  UINT32  Identify = Tavro_ReadReg (LLCard, TAVRO_PHY_REG (PhyId, TAVRO_PHY_RX_IDENTIFY0));
  UINT32  Direct   = Tavro_ReadReg (LLCard, TAVRO_REG_DIRECT_SATA);

  // The top four bits of the received identify give the device type: 0x2 there means an expander.
  // The direct SATA bit, tested next, overrides either answer.
  Result = ((Identify >> 28) == 2) ? SAL_INQ_EXPANDER : SAL_INQ_PHY_EVENT;
  if ((Direct & (1u << PhyId)) != 0) {
    Result = SAL_INQ_DIRECT_SATA;
  }

  TAVRO_TRACE (2, "[%a,%d]SAS[%x] DevType=%x IntSts[G148]=%x Int0[P1B4]=%x G-20=%x P-C4=%x\n\n", LLCard->CardId, Result,
               Summary, Irq, Direct, Identify);
  return Result;
}

UINT32
Tavro_PhyIntrSer (SAL_CARD *Card, UINT32 InquiryResult, UINT32 PhyId)
{
  TAVRO_CARD  *LLCard = Tavro_CardOf (Card);
  UINT32      Result;

  // Takes the result of Tavro_IntrInquiryOperation in phy mode. A direct SATA disk is set up
  // through its D2H FIS, other link changes go through the up/down handling, and results that name
  // no phy event fail.
  switch (InquiryResult) {
    case SAL_INQ_DIRECT_SATA:
      Result = Tavro_PhyInitD2HFIS (PhyId, LLCard);
      break;
    case SAL_INQ_PHY_EVENT:
    case SAL_INQ_EXPANDER:
      Result = Tavro_PhyCtrlUpDown (PhyId, LLCard);
      break;
    default:
      return SAL_FAIL;
  }

  return (Result == 0) ? SAL_OK : SAL_FAIL;
}

UINT32
Tavro_ChipOperation (SAL_CARD *Card, UINT32 Opcode, VOID *Argument)
{
  (VOID)Argument;
  // Only the dump does any work. Opcodes 5, 7 and 9 and those from 11 up are traced before
  // failing; the rest fail silently. Card may be NULL, as it serves just the traces.
  switch (Opcode) {
    case SAL_CHIP_OPT_DUMP:
      return Tavro_DumpInfo ();
    case 5:
    case 7:
    case 9:
      TAVRO_TRACE (2, "[%a,%d]Card:%d Unsupported Chip opcode:%d\n", (Card == NULL) ? 0 : Card->CardId, Opcode);
      return SAL_FAIL;
    default:
      if (Opcode >= 11) {
        TAVRO_TRACE (2, "[%a,%d]Card:%d Invalid Chip opcode:%d\n", (Card == NULL) ? 0 : Card->CardId, Opcode);
      }

      return SAL_FAIL;
  }
}
