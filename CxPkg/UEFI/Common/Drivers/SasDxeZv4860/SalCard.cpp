/** @file
  SAL cards, the message pool, the device pool and the device state
  machine. Everything is allocated once per card when it is added and then
  recycled through the card's lists; nothing is allocated per I/O.
**/
#include "Sal.h"
#include "Saini.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

// The one set of state shared by the cards: the card table, the per-card dump counters, the print
// level and the two once-only marks that SAL_InitGlobalVar and SAL_ModuleInit test.
SAL_GLOBAL  gSalGlobal = { SAL_PRINT_LEVEL_DEFAULT, {}, 0, {}, 0 };

namespace {

// Indexed by the state number. The extra last entry is the name that SAL_DevStateName gives for a
// number outside the table, so a new state must go in before it.
constexpr CONST CHAR8  *kDevStateNames[SAL_DEV_STATE_COUNT + 1] = {
  "Free", "Init", "In Reg", "Reg OK", "Active", "remove", "In Dereg", "Flash", "Invalid"
};

constexpr CONST CHAR8  *kDevEventNames[SAL_DEV_EVENT_COUNT] = {
  "Dev Find", "Miss", "Reg Dev", "Dereg Dev", "Reg OK", "Reg Failed", "Dereg OK", "Dereg Failed", "Unused", "Free Dev"
};

// Wraps the array in a struct so that a constexpr function can return it by value, which a plain C
// array does not allow.
struct DevFsm {
  SAL_DEV_TRANSITION  Cell[SAL_DEV_STATE_COUNT][SAL_DEV_EVENT_COUNT];
};

// Builds the table at compile time. A device's usual round is FREE, INIT, IN_REG, ACTIVE, REMOVE,
// IN_DEREG, FLASH and back to FREE, and a pair not listed below is refused.
constexpr DevFsm
MakeDevFsm ()
{
  DevFsm  Fsm{};

  // Marks each pair as refused first. A cell left zeroed would name state 0, "Free", and
  // SAL_DevStateChg would take that as a legal move.
  for (auto &Row : Fsm.Cell) {
    for (auto &Cell : Row) {
      Cell = { SAL_DEV_ST_INVALID, nullptr };
    }
  }

  Fsm.Cell[SAL_DEV_ST_FREE][SAL_DEV_EVENT_FOUND]              = { SAL_DEV_ST_INIT, nullptr };
  Fsm.Cell[SAL_DEV_ST_INIT][SAL_DEV_EVENT_REG]                = { SAL_DEV_ST_IN_REG, nullptr };
  // Success leads straight to ACTIVE, the state that the hand-over to registration and the active
  // look-up ask for.
  Fsm.Cell[SAL_DEV_ST_IN_REG][SAL_DEV_EVENT_REG_OK]           = { SAL_DEV_ST_ACTIVE, nullptr };
  // A failed registration shares FLASH with a finished deregistration, so from there the device
  // can be found again or freed.
  Fsm.Cell[SAL_DEV_ST_IN_REG][SAL_DEV_EVENT_REG_FAILED]       = { SAL_DEV_ST_FLASH, nullptr };
  Fsm.Cell[SAL_DEV_ST_ACTIVE][SAL_DEV_EVENT_MISS]             = { SAL_DEV_ST_REMOVE, nullptr };
  Fsm.Cell[SAL_DEV_ST_REMOVE][SAL_DEV_EVENT_DEREG]            = { SAL_DEV_ST_IN_DEREG, nullptr };
  Fsm.Cell[SAL_DEV_ST_IN_DEREG][SAL_DEV_EVENT_DEREG_OK]       = { SAL_DEV_ST_FLASH, nullptr };
  Fsm.Cell[SAL_DEV_ST_IN_DEREG][SAL_DEV_EVENT_DEREG_FAILED]   = { SAL_DEV_ST_FLASH, nullptr };
  // FLASH has two ways out: a device that turns up again restarts at INIT with its record kept,
  // while the free event ends its use.
  Fsm.Cell[SAL_DEV_ST_FLASH][SAL_DEV_EVENT_FOUND]             = { SAL_DEV_ST_INIT, nullptr };
  Fsm.Cell[SAL_DEV_ST_FLASH][SAL_DEV_EVENT_FREE]              = { SAL_DEV_ST_FREE, nullptr };
  return Fsm;
}

// The device transition table.
constexpr DevFsm  kDevFsm = MakeDevFsm ();

static_assert (kDevFsm.Cell[SAL_DEV_ST_REG_OK][SAL_DEV_EVENT_REG_OK].NextState == SAL_DEV_ST_INVALID,
               "state 3 is named but never entered");

// SAL's callbacks for discovery.
constexpr SAINI_EventFuncs  kDiscFuncs = { SAL_SendDiscSmp, SAL_DiscAddDisk, SAL_DiscDelDisk };

VOID
SAL_InitGlobalVar (VOID)
{
  // SAL_AllocCard calls this for each card. Without the mark, adding a second card would wipe the
  // first one's table entry.
  if (gSalGlobal.Inited != 0) {
    return;
  }

  for (UINT32 Index = 0; Index < SAL_MAX_CARDS; Index++) {
    gSalGlobal.CardTable[Index] = NULL;
    gSalGlobal.DumpCount[Index] = 0;
  }

  gSalGlobal.Inited = 1;
}

// The device must be off its list before this runs, because zeroing the record also destroys its
// link. The Card pointer is lost too, and SAL_GetFreeDev sets it again.
VOID
SAL_ResetDev (SAL_DEV *Dev)
{
  ZeroMem (Dev, sizeof (*Dev));
  SasListInit (&Dev->Link);
  Dev->ST = SAL_DEV_ST_FREE;
  SAL_SataDevInit (Dev);
}

}  // namespace

CONST CHAR8 *
SAL_DevStateName (UINT32 State)
{
  // The result can be printed in every case: a refused transition's next state, which lies past
  // the table, comes out as "Invalid".
  return kDevStateNames[(State < SAL_DEV_STATE_COUNT) ? State : SAL_DEV_STATE_COUNT];
}

CONST CHAR8 *
SAL_DevEventName (UINT32 Event)
{
  return (Event < SAL_DEV_EVENT_COUNT) ? kDevEventNames[Event] : "Unknown";
}

// ------------------------------------------------------------------ cards

SAL_CARD *
SAL_GetCard (UINT32 CardId)
{
  // The table holds three kinds of entry: NULL for a free slot, the reserved mark for a card being
  // built, and a real pointer. Callers get a pointer only for the last kind.
  if (CardId >= SAL_MAX_CARDS) {
    return NULL;
  }

  SAL_CARD  *Card = gSalGlobal.CardTable[CardId];

  return (Card == SAL_CARD_RESERVED) ? NULL : Card;
}

// Makes the card, its phys, its ports and the low-level layer's private area in one allocation, so
// a single FreePool in SAL_PutCard releases them together. It returns NULL on bad chip data, a
// slot in use or lack of memory.
SAL_CARD *
SAL_AllocCard (CONST SAL_CHIP_INFO *ChipInfo, UINT32 PrivateSize)
{
  if (ChipInfo == NULL) {
    SAS_BUG_TRACE ("[%a,%d]v_pstChipInfo fail BUG!\n");
    return NULL;
  }

  if (ChipInfo->CardId >= SAL_MAX_CARDS) {
    SAS_BUG_TRACE ("[%a,%d]uiCardId fail BUG!\n");
    return NULL;
  }

  // The records have room for this platform's eight phys.
  if ((ChipInfo->PhyNum == 0) || (ChipInfo->PhyNum > SAL_MAX_PHYS)) {
    SAS_BUG_TRACE ("[%a,%d]uiPhyNumOfChip fail BUG!\n");
    return NULL;
  }

  SAL_InitGlobalVar ();

  UINT32  CardId = ChipInfo->CardId;

  // A slot in use, or merely reserved, is left as it is, so adding the same card id twice does not
  // disturb the first card.
  if (gSalGlobal.CardTable[CardId] != NULL) {
    SAL_TRACE (2, "[%a,%d]Card:%d visual addr:%p\n", CardId, gSalGlobal.CardTable[CardId]);
    return NULL;
  }

  // Claims the slot before the allocation. Until the real pointer is stored, SAL_GetCard answers
  // NULL for this id and another SAL_AllocCard for it fails.
  gSalGlobal.CardTable[CardId] = SAL_CARD_RESERVED;

  UINT32  PhyNum = ChipInfo->PhyNum;
  // The layout is card, phys, ports, private area. With 8 phys, the private area starts after 8
  // phy and 8 port records, and the pointers below are worked out in that same order.
  UINTN   Size   = sizeof (SAL_CARD) + PhyNum * (sizeof (SAL_PHY) + sizeof (SAL_PORT)) + PrivateSize;
  UINT8   *Memory = (UINT8 *)AllocateZeroPool (Size);

  if (Memory == NULL) {
    SAL_TRACE (1, "[%a,%d]Card:%d alloc memory(size:%d) failed\n", CardId, (UINT32)Size);
    // Gives the claim back, as otherwise the id would stay blocked for later attempts.
    gSalGlobal.CardTable[CardId] = NULL;
    return NULL;
  }

  SAL_CARD  *Card  = (SAL_CARD *)Memory;
  SAL_PHY   *Phys  = (SAL_PHY *)(Memory + sizeof (SAL_CARD));
  SAL_PORT  *Ports = (SAL_PORT *)(Phys + PhyNum);

  Card->pvDrvData = Ports + PhyNum;
  Card->CardId    = (UINT8)CardId;
  Card->PhyNum    = PhyNum;

  // There is one port record per phy, enough for each phy to form a port of its own. Ports and
  // phys start with invalid ids, so that none looks connected before an event fills it in.
  for (UINT32 Index = 0; Index < PhyNum; Index++) {
    SAL_PHY  *Phy = &Phys[Index];

    Card->Phy[Index]    = Phy;
    Phy->PhyId          = (UINT8)Index;
    Phy->PortId         = SAL_INVALID_PORT_ID;
    Phy->LinkRate       = 0;
    Phy->ResetRequested = 0;
    Phy->CableType      = SAL_CABLE_NONE;

    SAL_PORT  *Port = &Ports[Index];

    Card->Port[Index] = Port;
    Port->Card        = Card;
    Port->PortIndex   = Index;
    Port->FwPortId    = SAL_INVALID_PORT_ID;
    Port->LogicPortId = SAL_INVALID_LOGIC_ID;
    Port->DevNum      = 0;
    Port->AbortNum    = 0;
    Port->NewPort     = 1;
    Port->PortState   = SAL_PORT_FREE;
  }

  Card->RetryCount = 2;
  Card->Resetting  = 0;
  // Published only after the phys and ports are set up, so a look-up cannot return a half-built
  // card.
  gSalGlobal.CardTable[CardId] = Card;
  return Card;
}

// Sets up devices, messages and discovery for a card from SAL_AllocCard. MaxTargets and
// MaxActiveIo must already be filled in, since they size the two pools. On failure the card itself
// stays allocated and in the table, and the caller still has to put it.
UINT32
SAL_AddCard (SAL_CARD *Card)
{
  if (SAL_DevInit (Card) != SAL_OK) {
    SAL_TRACE (1, "[%a,%d]card:%d init dev rsc fail\n", Card->CardId);
    goto Fail;
  }

  if (SAL_MsgRscInit (Card) != SAL_OK) {
    SAL_TRACE (1, "[%a,%d]card:%d init msg rsc fail\n", Card->CardId);
    goto Fail;
  }

  if (SAINI_InitDiscRsc (Card->CardId, &kDiscFuncs) != SAL_OK) {
    goto Fail;
  }

  return SAL_OK;

Fail:
  // May run before the message pool was ever made: the card memory started zeroed, and both pool
  // releases test their pointer before freeing.
  SAL_DevRscRelease (Card);
  SAL_MsgRscRelease (Card);
  SAINI_ReleaseDiscRsc (Card->CardId);
  return SAL_FAIL;
}

// The last step in a card's life. It frees the card memory but not the pools, so SAL_RemoveCard
// has to run first.
VOID
SAL_PutCard (SAL_CARD *Card)
{
  if (Card == NULL) {
    return;
  }

  // The id and the phy count are read now because the card is zeroed before it is freed.
  UINT32  CardId = Card->CardId;
  UINTN   Size   = sizeof (SAL_CARD) + Card->PhyNum * (sizeof (SAL_PHY) + sizeof (SAL_PORT));

  // Clears the slot only if it still holds this very card, so another card's entry under the same
  // id survives.
  if ((CardId < SAL_MAX_CARDS) && (gSalGlobal.CardTable[CardId] == Card)) {
    gSalGlobal.CardTable[CardId] = NULL;
  }

  // The private area behind the ports is the low-level layer's and was
  // cleared by its release; the SAL part is zeroed here.
  ZeroMem (Card, Size);
  FreePool (Card);
}

// With these pointers NULL, later calls to SAL_AbortAllDevIOs, SAL_DoSwitchPhy or
// SAL_CommDumpFwInfo return failure instead of calling into the low-level layer.
VOID
SAL_ClearCardOps (SAL_CARD *Card)
{
  Card->Ops.pfnChipOpt     = NULL;
  Card->Ops.pfnPhyOpt      = NULL;
  Card->Ops.pfnPortOpt     = NULL;
  Card->Ops.pfnDevOpt      = NULL;
  Card->Ops.pfnAbortDevMsg = NULL;
  Card->Ops.pfnSendMsg     = NULL;
}

// Takes down what SAL_AddCard built, apart from discovery, which SAL_RemoveThreadS stops. The card
// stays in the table until SAL_PutCard.
VOID
SAL_RemoveCard (SAL_CARD *Card)
{
  if (Card == NULL) {
    return;
  }

  if (Card->WorkMode != SAL_WORK_MODE_TARGET) {
    // Has to come before the message pool is released, because it walks messages that live in that
    // pool and frees the inner memory they hold.
    SAL_FreeLeftIO (Card);
  }

  SAL_DevRscRelease (Card);
  SAL_MsgRscRelease (Card);
  SAL_ClearCardOps (Card);
}

UINT32
SAL_StopCardDisc (UINT32 CardId)
{
  if (CardId >= SAINI_MAX_CARDS) {
    return SAL_FAIL;
  }

  // Reports each possible port as down without asking which ones are in use.
  for (UINT32 Port = 0; Port < SAINI_MAX_PORTS; Port++) {
    SAINI_PortDownNotify ((UINT8)CardId, Port);
  }

  return SAL_OK;
}

VOID
SAL_RemoveThreadS (SAL_CARD *Card)
{
  if (Card == NULL) {
    return;
  }

  // Discovery is told that its ports are down before its resources go, so the notices still find
  // them in place.
  SAL_StopCardDisc (Card->CardId);
  SAINI_ReleaseDiscRsc (Card->CardId);
}

// Empties the active device list. Disks in the ACTIVE state have their I/O aborted first, while
// expanders and devices in other states go straight back to the free list.
UINT32
SAL_AbortAllDevIOs (SAL_CARD *Card)
{
  if (Card->Ops.pfnAbortDevMsg == NULL) {
    SAL_TRACE (1, "[%a,%d]Card %d abort disk IO function is null\n", Card->CardId);
    return SAL_FAIL;
  }

  SAS_LIST_HEAD  *Node = Card->ActiveDevList.Next;

  while (Node != &Card->ActiveDevList) {
    SAL_DEV  *Dev = SAS_LIST_ELEMENT (Node, SAL_DEV);

    // Steps on before the device is put back, since SAL_DelDev moves its link to the free list and
    // the walk would otherwise continue there.
    Node = Node->Next;
    if ((Dev->ST == SAL_DEV_ST_ACTIVE) && (Dev->DevType != SAL_DEV_EXP)) {
      if (Card->Ops.pfnAbortDevMsg (1, Dev) != SAL_OK) {
        SAL_TRACE (2, "[%a,%d]Card:%d abort disk:0x%llx IO failed,continue\n", Card->CardId, Dev->SasAddr);
      }

      // Polls the completion queue for up to 3000 ms per disk, so that completions are served
      // while the device record is still in place. A timeout does not stop the loop.
      SAL_WaitAndIntrSer (Card, 3000, SAL_INQUIRY_MODE_CQ);
    }

    SAL_PutDevInDevlistLock (Dev);
  }

  return SAL_OK;
}

UINT32
SAL_ModuleInit (VOID)
{
  // A second call fails and leaves the event and command set-up of the first untouched.
  if (gSalGlobal.ModuleState == 1) {
    return SAL_FAIL;
  }

  SAL_EventInit ();
  // The device transition table is constant data.
  SAT_InitCmdTable ();
  gSalGlobal.ModuleState = 1;
  return SAL_OK;
}

UINT32
SAL_GetModuleState (VOID)
{
  return gSalGlobal.ModuleState;
}

// --------------------------------------------------------------- messages

VOID
SAL_ResetMsg (SAL_MSG *Msg, SAL_CARD *Card)
{
  Msg->ST = SAL_MSG_FREE;
  ZeroMem (&Msg->Cmd, sizeof (Msg->Cmd));
  ZeroMem (&Msg->Proto, sizeof (Msg->Proto));
  ZeroMem (&Msg->stStatus, sizeof (Msg->stStatus));
  Msg->Htag                = SAL_HTAG_NONE;
  Msg->TransferDir         = SAL_XFER_UNSET;
  Msg->MsgType             = SAL_MSG_UNSET;
  // Has to follow the zeroing of stStatus. A message starts out as failed, so one that nobody
  // completes does not read as a success.
  Msg->stStatus.enDrvResp  = SAL_DRV_RESP_FAILED;
  Msg->stStatus.HostResult = SAL_HOST_ERROR;
  Msg->Card                = Card;
  Msg->Dev                 = NULL;
  Msg->Reserved            = 0;
  Msg->TmfFunc             = SAL_TMF_NONE;
  Msg->pfnDone             = NULL;
  Msg->stStatus.ScsiStatus = 0;
  Msg->IOType              = SAL_IO_NONE;
}

UINT32
SAL_MsgRscInit (SAL_CARD *Card)
{
  // The smaller of the card's limit and the driver's limit wins, so the pool never holds more than
  // SAL_MAX_MSGS messages.
  UINT32  Count = (Card->MaxActiveIo < SAL_MAX_MSGS) ? Card->MaxActiveIo : SAL_MAX_MSGS;
  UINTN   Size  = (UINTN)Count * sizeof (SAL_MSG);

  SasListInit (&Card->FreeMsgList);
  SasListInit (&Card->ActiveMsgList);
  Card->MsgPool = (SAL_MSG *)AllocateZeroPool (Size);
  if (Card->MsgPool == NULL) {
    SAL_TRACE (1, "[%a,%d]card:%d alloc msg mem fail %d byte\n", Card->CardId, (UINT32)Size);
    return SAL_FAIL;
  }

  for (UINT32 Index = 0; Index < Count; Index++) {
    SAL_MSG  *Msg = &Card->MsgPool[Index];

    SasListInit (&Msg->Link);
    SAL_ResetMsg (Msg, Card);
    // Index is the message's place in the pool and stays the same through each later take and
    // free.
    Msg->Index = Index;
    SasListAddTail (&Msg->Link, &Card->FreeMsgList);
  }

  return SAL_OK;
}

VOID
SAL_MsgRscRelease (SAL_CARD *Card)
{
  // Setting the pointer to NULL makes a second release harmless and makes SAL_FreeLeftIO return at
  // once.
  if (Card->MsgPool != NULL) {
    FreePool (Card->MsgPool);
    Card->MsgPool = NULL;
  }

  SasListInit (&Card->FreeMsgList);
  SasListInit (&Card->ActiveMsgList);
}

// Takes the head of the free list while frees go to the tail, so the message that has been free
// longest is used next. NULL means that each message is in use.
SAL_MSG *
SAL_GetMsg (SAL_CARD *Card)
{
  if (SasListEmpty (&Card->FreeMsgList)) {
    SAL_TRACE (2, "[%a,%d]Card:%d get msg failed from free list:%d\n", Card->CardId, 0);
    return NULL;
  }

  SAL_MSG  *Msg = SAS_LIST_ELEMENT (Card->FreeMsgList.Next, SAL_MSG);

  SasListDel (&Msg->Link);
  SasListAddTail (&Msg->Link, &Card->ActiveMsgList);
  Msg->IOType = SAL_IO_ONE_BUFFER;
  Msg->ST     = SAL_MSG_TAKEN;
  return Msg;
}

UINT32
SAL_FreeMsg (SAL_MSG *Msg)
{
  if (Msg == NULL) {
    return SAL_FAIL;
  }

  // The state tells a double free apart. Without this test, a message that is already free would
  // be unlinked and queued again.
  if (Msg->ST == SAL_MSG_FREE) {
    SAL_TRACE (2, "[%a,%d]Msg already be freed\n");
    return SAL_FAIL;
  }

  SAL_CARD  *Card = Msg->Card;

  SasListDel (&Msg->Link);
  SasListAddTail (&Msg->Link, &Card->FreeMsgList);
  SAL_ResetMsg (Msg, Card);
  return SAL_OK;
}

VOID
SAL_FreeLeftIO (SAL_CARD *Card)
{
  if (Card->MsgPool == NULL) {
    return;
  }

  // Each pass moves the head to the free list, which is what ends the loop.
  while (!SasListEmpty (&Card->ActiveMsgList)) {
    SAL_MSG  *Msg = SAS_LIST_ELEMENT (Card->ActiveMsgList.Next, SAL_MSG);

    SAL_TRACE (3, "[%a,%d]Card:%d destroy msg:%p(ui id:0x%llx ST:%d)\n", Card->CardId, Msg, Msg->Cmd.UniqueId, Msg->ST);
    if (Msg->MsgType == SAL_MSG_STP) {
      SAT_FreeInnerMem (Msg);
    }

    SasListDel (&Msg->Link);
    SasListAddTail (&Msg->Link, &Card->FreeMsgList);
  }
}

// ---------------------------------------------------------------- devices

VOID
SAL_SataDevInit (SAL_DEV *Dev)
{
  // The back pointer has to be set after every reset, because zeroing the device clears it.
  Dev->Sata.SalDev    = Dev;
  Dev->Sata.SataState = 0;
}

UINT32
SAL_DevInit (SAL_CARD *Card)
{
  // Works like the message pool: MaxTargets, capped at SAL_MAX_DEVS, fixes how many devices a card
  // can track at once.
  UINT32  Count = (Card->MaxTargets < SAL_MAX_DEVS) ? Card->MaxTargets : SAL_MAX_DEVS;
  UINTN   Size  = (UINTN)Count * sizeof (SAL_DEV);

  SasListInit (&Card->FreeDevList);
  SasListInit (&Card->ActiveDevList);
  Card->ActiveDevNum = 0;
  Card->DevPool      = (SAL_DEV *)AllocateZeroPool (Size);
  if (Card->DevPool == NULL) {
    SAL_TRACE (1, "[%a,%d]card %d alloc dev mem fail %d byte\n", Card->CardId, (UINT32)Size);
    return SAL_FAIL;
  }

  for (UINT32 Index = 0; Index < Count; Index++) {
    SAL_DEV  *Dev = &Card->DevPool[Index];

    SAL_ResetDev (Dev);
    SasListAddTail (&Dev->Link, &Card->FreeDevList);
  }

  return SAL_OK;
}

VOID
SAL_DevRscRelease (SAL_CARD *Card)
{
  if (Card->DevPool != NULL) {
    FreePool (Card->DevPool);
    Card->DevPool = NULL;
  }

  SasListInit (&Card->FreeDevList);
  SasListInit (&Card->ActiveDevList);
  Card->ActiveDevNum = 0;
}

// The device comes back zeroed, still in the FREE state but already on the active list. The caller
// fills it in and moves its state on with SAL_DevStateChg.
SAL_DEV *
SAL_GetFreeDev (SAL_CARD *Card)
{
  if (SasListEmpty (&Card->FreeDevList)) {
    return NULL;
  }

  SAL_DEV  *Dev = SAS_LIST_ELEMENT (Card->FreeDevList.Next, SAL_DEV);

  SasListDel (&Dev->Link);
  SAL_ResetDev (Dev);
  Dev->Card = Card;
  Card->ActiveDevNum++;
  SasListAddTail (&Dev->Link, &Card->ActiveDevList);
  return Dev;
}

// Must be called once per active device, as it lowers the count without testing it. The card is a
// parameter of its own because the reset clears Dev->Card.
VOID
SAL_DelDev (SAL_CARD *Card, SAL_DEV *Dev, UINT32 LockFlag)
{
  // The flag tells whether the caller holds the device-list lock; there
  // are no locks.
  (VOID)LockFlag;
  Card->ActiveDevNum--;
  SasListDel (&Dev->Link);
  SAL_ResetDev (Dev);
  SasListAddTail (&Dev->Link, &Card->FreeDevList);
}

VOID
SAL_PutDev (SAL_DEV *Dev)
{
  SAL_CARD  *Card = Dev->Card;

  // The table allows this event only from FLASH. The outcome is not tested, and SAL_DelDev resets
  // the state to FREE in either case.
  SAL_DevStateChg (Dev, SAL_DEV_EVENT_FREE);
  SAL_DelDev (Card, Dev, 0);
}

VOID
SAL_PutDevInDevlistLock (SAL_DEV *Dev)
{
  // Skips the state machine, so it suits devices in any state, as in SAL_AbortAllDevIOs.
  SAL_DelDev (Dev->Card, Dev, 1);
}

VOID
SAL_ReleaseDev (SAL_DEV *Dev, UINT32 LockFlag)
{
  if (LockFlag == 0) {
    SAL_PutDev (Dev);
  } else {
    SAL_PutDevInDevlistLock (Dev);
  }
}

// The one path that moves a device by event. A refused pair changes nothing: the found event on an
// ACTIVE device gives INVALID, so the call fails and the device stays ACTIVE.
UINT32
SAL_DevStateChg (SAL_DEV *Dev, UINT32 Event)
{
  if (Event >= SAL_DEV_EVENT_COUNT) {
    SAL_TRACE (2, "[%a,%d]Dev event:%d is invalid\n", Event);
    return SAL_FAIL;
  }

  UINT32  Old = Dev->ST;

  // The state is a table index below, so a value out of range has to be stopped here.
  if (Old >= SAL_DEV_STATE_COUNT) {
    SAL_TRACE (2, "[%a,%d]Dev addr:0x%llx(%p) Event:%d(%a) Old State:%d(%a) is invalid\n",
               Dev->SasAddr, Dev, Event, SAL_DevEventName (Event), Old, SAL_DevStateName (Old));
    return SAL_FAIL;
  }

  UINT32  New = kDevFsm.Cell[Old][Event].NextState;

  SAL_TRACE (3, "[%a,%d]NOW Dev addr:0x%llx(%p) Old State:%d(%a) Event:%d(%a),New status:%d(%a)\n",
             Dev->SasAddr, Dev, Old, SAL_DevStateName (Old), Event, SAL_DevEventName (Event), New, SAL_DevStateName (New));
  // This is how a refusal is recognised, and so SAL_DEV_ST_INVALID must not be smaller than
  // SAL_DEV_STATE_COUNT.
  if (New >= SAL_DEV_STATE_COUNT) {
    SAL_TRACE (2, "[%a,%d]Dev addr:0x%llx(%p) Old State:%d(%a) Event:%d(%a),New status:%d(%a) is invalid\n",
               Dev->SasAddr, Dev, Old, SAL_DevStateName (Old), Event, SAL_DevEventName (Event), New, SAL_DevStateName (New));
    return SAL_FAIL;
  }

  Dev->ST = New;
  return SAL_OK;
}

UINT32
SAL_GetDevSate (CONST SAL_DEV *Dev)
{
  return (Dev == NULL) ? (UINT32)SAL_DEV_ST_INVALID : Dev->ST;
}

// ---------------------------------------------------------------- look-ups

namespace {

// The first device of the port's card with the address on this port.
SAL_DEV *
FindDev (SAL_PORT *Port, UINT64 SasAddr, BOOLEAN ActiveOnly)
{
  if ((Port == NULL) || (Port->Card == NULL)) {
    return NULL;
  }

  SAL_CARD  *Card = Port->Card;

  for (SAS_LIST_HEAD *Node = Card->ActiveDevList.Next; Node != &Card->ActiveDevList; Node = Node->Next) {
    SAL_DEV  *Dev = SAS_LIST_ELEMENT (Node, SAL_DEV);

    // The address alone is not enough, because one card can see the same address through different
    // ports. Dev->Port is tested before its firmware id is read.
    if ((Dev->SasAddr == SasAddr) && (Dev->LogicPortId == Port->LogicPortId) && (Dev->Port != NULL) &&
        (Dev->Port->FwPortId == Port->FwPortId) && (!ActiveOnly || (Dev->ST == SAL_DEV_ST_ACTIVE)))
    {
      return Dev;
    }
  }

  return NULL;
}

}  // namespace

SAL_DEV *
SAL_GetDevBySasAddr (SAL_PORT *Port, UINT64 SasAddr)
{
  SAL_DEV  *Dev = FindDev (Port, SasAddr, FALSE);

  if (Dev == NULL) {
    SAL_TRACE (3, "[%a,%d]get dev failed by dev addr:0x%llx\n", SasAddr);
  }

  return Dev;
}

// A device that is still registering or being removed counts as not found here, though
// SAL_GetDevBySasAddr would return it.
SAL_DEV *
SAL_GetActiveDevBySasAddr (SAL_PORT *Port, UINT64 SasAddr)
{
  SAL_DEV  *Dev = FindDev (Port, SasAddr, TRUE);

  if (Dev == NULL) {
    SAL_TRACE (3, "[%a,%d]get active dev failed by dev addr:0x%llx\n", SasAddr);
  }

  return Dev;
}

SAL_DEV *
SAL_GetDevBySasAddrNoTrace (SAL_PORT *Port, UINT64 SasAddr)
{
  return FindDev (Port, SasAddr, FALSE);
}
