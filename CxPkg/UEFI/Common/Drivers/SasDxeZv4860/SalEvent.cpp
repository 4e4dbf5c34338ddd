/** @file
  SAL's event layer. The low-level layer reports link up, link down and
  phy stopped; SAL keeps its phy and port records, groups phys into wide
  ports, resets a phy of a wide port that stays down once, and starts
  discovery on a port that came up. Discovery reports devices found and
  lost through SAL_DiscAddDisk and SAL_DiscDelDisk; SAL registers them in
  the controller, prepares disks for use and, when they go, aborts,
  deregisters and frees them. Everything runs synchronously inside the
  phy polling.
**/
#include "SalEvent.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

// Turns phy events and discovery callbacks into changes of the card's port, phy and device
// records. SAL_PhyEvent dispatches through the table that SAL_EventInit fills, so that call has to
// come first. A phy that comes up marks its port and SAL_WidePortOptFunc starts discovery on it;
// the last phy to go runs SAL_HandlePortDel, which ends by making the port record reusable.
// Devices travel as a SAL_DISK_EVENT into SAL_HandleDiskAdd or SAL_HandleDiskDel, which call the
// card's operations and then read the answer that SAL_AddDevCB, SAL_DelDevCB or SAL_AbortDevIOCB
// left in the device's LLOptStatus.
typedef UINT32 (*SAL_PHY_EVENT_HANDLER)(SAL_PORT *Port, SAL_PHY *Phy, SAL_PHY_EVENT *Event);

// Handlers by event code, filled by SAL_EventInit.
SAL_PHY_EVENT_HANDLER  mPhyEventHandler[SAL_PHY_EVENT_STOPPED + 1];

// Indexed by link rate code 0 to 4, with index 5 as the catch-all. A new rate goes in before
// "Unknown" and needs both numbers in RateName raised.
constexpr CONST CHAR8  *kRateNames[] = { "Free", "1.5G", "3.0G", "6.0G", "12.0G", "Unknown" };
// The order has to follow the SAL_PHY_EVENT_* codes, because EventName uses the code as the index.
// Slot 0 also serves codes beyond the last one.
constexpr CONST CHAR8  *kEventNames[] = { "unknown", "link down", "link up", "phy stop" };

CONST CHAR8 *
RateName (UINT32 Rate)
{
  // Rate 4 gives "12.0G"; 5 and anything above share entry 5, so a bad rate in an event cannot
  // read past the table.
  return kRateNames[(Rate < 5) ? Rate : 5];
}

CONST CHAR8 *
EventName (UINT32 Event)
{
  return kEventNames[(Event <= SAL_PHY_EVENT_STOPPED) ? Event : 0];
}

SAL_DISK_EVENT *
AllocEvent (UINT32 Type)
{
  // The zeroed record matters: fields a caller leaves alone, such as AddResult and EventTime, read
  // as NULL and 0, and AddFailed relies on that NULL. The caller owns the record and releases it
  // with FreePool.
  SAL_DISK_EVENT  *Event = (SAL_DISK_EVENT *)AllocateZeroPool (sizeof (SAL_DISK_EVENT));

  if (Event != NULL) {
    Event->EventType = Type;
  }

  return Event;
}

// A phy of the port goes down or stops: its records are cleared and a port
// left without an up phy is deleted.
UINT32
PhyGone (SAL_PORT *Port, SAL_PHY *Phy, CONST SAL_PHY_EVENT *Event, UINT32 State)
{
  // PhyId indexes Port->PhyUp further down, so it is checked before anything is changed.
  if ((Event->PhyId >= SAL_MAX_PHYS) || (Phy == NULL)) {
    SAS_BUG_TRACE ("[%a,%d]SAL_MAX_PHY_NUM fail BUG!\n");
    return SAL_FAIL;
  }

  // The phy's own record is cleared before the port is looked at, so a phy that belongs to no port
  // is still reset.
  Phy->PortId    = SAL_INVALID_PORT_ID;
  Phy->PhyState  = (UINT8)State;
  Phy->LinkRate  = 0;
  ZeroMem (Phy->IdentifyFrame, sizeof (Phy->IdentifyFrame));
  // Only the stopped event can get here without a port; SAL_PhyDown turns a NULL port away first.
  if (Port == NULL) {
    return SAL_OK;
  }

  SAL_CARD  *Card = Port->Card;

  // Has to be cleared before the scan below, which decides from PhyUp whether the port still has a
  // working phy.
  Port->PhyUp[Event->PhyId] = 0;
  if (State == SAL_PHY_LINK_DOWN) {
    SAL_TRACE (2, "[%a,%d]Card:%d/Logic PortId:0x%x/Port(fw):%d/Phy id:%d link down\n", Card->CardId, Port->LogicPortId,
               Port->FwPortId, Event->PhyId);
  }

  BOOLEAN  AnyUp = FALSE;

  // With phys 0 to 3 up and phy 2 going, phys 0, 1 and 3 still count and the port stays; when the
  // last of them goes, AnyUp remains FALSE and the port is torn down.
  for (UINT32 Index = 0; Index < SAL_MAX_PHYS; Index++) {
    AnyUp = AnyUp || (Port->PhyUp[Index] != 0);
  }

  if (!AnyUp) {
    // A passing state when the teardown runs through: SAL_ReInitPort then sets SAL_PORT_FREE.
    // While the devices are being removed, SAL_HandleDiskAdd refuses additions because the port is
    // not up.
    Port->PortState = SAL_PORT_DOWN;
    SAL_AllPhyDownHandle (Port);
  }

  // The maximum is computed afresh, since the phy that went may have been the fastest. With phys
  // at rates 4 and 3, losing the first leaves 3; with no phy left the result is 0.
  UINT8  MaxRate = 0;

  for (UINT32 Index = 0; Index < Card->PhyNum; Index++) {
    if ((Port->PhyUp[Index] != 0) && (Card->Phy[Index]->LinkRate > MaxRate)) {
      MaxRate = Card->Phy[Index]->LinkRate;
    }
  }

  Port->MaxLinkRate = MaxRate;
  return SAL_OK;
}

// A failed addition: an expander's caller learns it through its result.
UINT32
AddFailed (SAL_DISK_EVENT *Event)
{
  // AddResult points at a local variable of SAL_DiscAddDisk, so it is good only while that call is
  // running. For devices other than expanders it is NULL and the return value alone carries the
  // failure.
  if (Event->AddResult != NULL) {
    *Event->AddResult = 1;
  }

  return SAL_FAIL;
}

// The card and up port of a discovered device, with the checks both
// callbacks make.
SAL_PORT *
PortOfDiscovered (CONST SAINI_Device *Disc, SAL_CARD **Card)
{
  if (Disc == NULL) {
    SAS_BUG_TRACE ("[%a,%d]ASSERT fail BUG!\n");
    return NULL;
  }

  // Both ids come from discovery and are range-checked before they are used for a lookup.
  if (Disc->CardId >= SAL_MAX_CARDS) {
    SAS_BUG_TRACE ("[%a,%d]SAL_MAX_CARD_NUM fail BUG!\n");
    return NULL;
  }

  if (Disc->PortId >= SAL_MAX_PHYS) {
    SAS_BUG_TRACE ("[%a,%d]SAL_MAX_PHY_NUM fail BUG!\n");
    return NULL;
  }

  *Card = SAL_GetCard (Disc->CardId);
  if (*Card == NULL) {
    SAL_TRACE (2, "[%a,%d]Get card failed by Cardid:%d\n", Disc->CardId);
    return NULL;
  }

  // The card is already stored for the caller even if this lookup fails, but the callers use it
  // only after a port came back. This routine does not look at the port's state; SAL_HandleDiskAdd
  // does that itself.
  SAL_PORT  *Port = SAL_FindPortById (*Card, Disc->PortId);

  if (Port == NULL) {
    SAL_TRACE (2, "[%a,%d]find port failed by port id:%d\n", Disc->PortId);
  }

  return Port;
}

}  // namespace

// The order of the tests is the rule. SSP in either byte makes a SAS device, even if the target
// byte also has SMP; SMP counts only in the target byte and wins over SATA and STP. A device with
// SMP in its initiator byte alone and an empty target byte comes out as SAL_DEV_UNKNOWN.
UINT32
SAL_DevTypeOfProtocols (UINT8 IniProto, UINT8 TgtProto)
{
  if (((IniProto & SAINI_PROTO_SSP) != 0) || ((TgtProto & SAINI_PROTO_SSP) != 0)) {
    return SAL_DEV_SAS;
  }

  if ((TgtProto & SAINI_PROTO_SMP) != 0) {
    return SAL_DEV_EXP;
  }

  if ((TgtProto & (SAINI_PROTO_SATA | SAINI_PROTO_STP)) != 0) {
    return SAL_DEV_SATA;
  }

  return SAL_DEV_UNKNOWN;
}

// ------------------------------------------------------------ phy events

VOID
SAL_EventInit (VOID)
{
  // Code 0 has no handler, so SAL_PhyEvent reports it as failed. Before this routine has run the
  // whole table is zero and each event fails the same way.
  mPhyEventHandler[0]                     = NULL;
  mPhyEventHandler[SAL_PHY_EVENT_DOWN]    = SAL_PhyDown;
  mPhyEventHandler[SAL_PHY_EVENT_UP]      = SAL_PhyUp;
  mPhyEventHandler[SAL_PHY_EVENT_STOPPED] = SAL_PhyStopRsp;
}

// Port may be NULL here; the handlers decide what that means. Up and down events fail without a
// port, a stopped event still clears the phy.
UINT32
SAL_PhyEvent (SAL_PORT *Port, SAL_PHY *Phy, SAL_PHY_EVENT *Event)
{
  if ((Phy == NULL) || (Event == NULL)) {
    SAS_BUG_TRACE ("[%a,%d]v_pstPhy fail BUG!\n");
    return SAL_FAIL;
  }

  SAL_TRACE (3, "[%a,%d]Card:%d/port:%d/phy:%d event:0x%0x(%a) rate:%d(%a)\n", Event->CardId, Event->PortId, Event->PhyId,
             Event->Event, EventName (Event->Event), Event->LinkRate, RateName (Event->LinkRate));

  // The bound is tested before the table is indexed; an event code past the last one ends in the
  // same failure as a missing handler.
  SAL_PHY_EVENT_HANDLER  Handler = (Event->Event <= SAL_PHY_EVENT_STOPPED) ? mPhyEventHandler[Event->Event] : NULL;
  // The handler gets a copy, so the caller's record and the failure trace below keep the values as
  // they were reported.
  SAL_PHY_EVENT          Copy    = *Event;

  if ((Handler == NULL) || (Handler (Port, Phy, &Copy) != SAL_OK)) {
    SAL_TRACE (2, "[%a,%d]card:%d/port:%d/phy:%d event:0x%x process failed\n", Event->CardId, Event->PortId, Event->PhyId,
               Event->Event);
    return SAL_FAIL;
  }

  return SAL_OK;
}

// Records the phy and its port as up, gives the port a logic id if it has none, tells discovery,
// and leaves the start of discovery to SAL_WidePortOptFunc. Further phys of a wide port come
// through here too and add themselves to the same port.
UINT32
SAL_PhyUp (SAL_PORT *Port, SAL_PHY *Phy, SAL_PHY_EVENT *Event)
{
  if ((Port == NULL) || (Phy == NULL) || (Event->PhyId >= SAL_MAX_PHYS)) {
    SAL_TRACE (2, "[%a,%d]port or phy is NULL\n");
    return SAL_FAIL;
  }

  SAL_CARD  *Card = Port->Card;

  Phy->PhyId    = (UINT8)Event->PhyId;
  Phy->LinkRate = (UINT8)Event->LinkRate;
  Phy->PortId   = (UINT8)Event->PortId;
  Phy->PhyState = SAL_PHY_LINK_UP;

  Port->FwPortId            = Event->PortId;
  Port->PhyUp[Event->PhyId] = 1;
  // Here the maximum is only raised; PhyGone is what lowers it.
  if (Event->LinkRate > Port->MaxLinkRate) {
    Port->MaxLinkRate = (UINT8)Event->LinkRate;
  }

  // This address goes out as LocalSasAddr in the discovery request, and SAL_EHClearAffiliation
  // compares a device's parent with it to recognise a directly attached disk.
  Port->SasAddr       = Phy->SasAddr;
  Port->PortState     = SAL_PORT_UP;
  // A request to SAL_WidePortOptFunc, which clears the flag when it looks at the port. It must be
  // set before the call at the end of this routine.
  Port->WidePortCheck = 1;
  Port->DevType       = 2;

  // A port that already has a logic id keeps it, so a second phy joining a wide port does not
  // change the port's identity.
  if (Port->LogicPortId == SAL_INVALID_LOGIC_ID) {
    Port->LogicPortId = SAL_CommGetLogicId (Card->CardId, Event->PhyId);
    if (Port->LogicPortId == SAL_INVALID_LOGIC_ID) {
      SAL_TRACE (2, "[%a,%d]Card:%d phy:%d try to get logic port id failed\n", Card->CardId, Event->PhyId);
      return SAL_FAIL;
    }
  }

  SAL_TRACE (2, "[%a,%d]Card:%d/Logic PortId:0x%x/Port(fw):%d/Phy id:%2d link up(Rate:%d-%a)\n", Card->CardId,
             Port->LogicPortId, Port->FwPortId, Event->PhyId, Event->LinkRate, RateName (Event->LinkRate));
  // Discovery hears that the port is up before SAL_WidePortOptFunc can start a discovery on it.
  SAINI_PortUpNotify (Card->CardId, Port->FwPortId);

  // Bits 4 to 6 of the first identify byte decide: 0x10 gives 1 and changes DevType to 1, 0x20
  // gives 2 and leaves the value set above.
  if (((Phy->IdentifyFrame[0] >> 4) & 0x7) == 1) {
    Port->DevType = 1;
  }

  SAL_WidePortOptFunc (Card->CardId);
  return SAL_OK;
}

UINT32
SAL_PhyDown (SAL_PORT *Port, SAL_PHY *Phy, SAL_PHY_EVENT *Event)
{
  if (Port == NULL) {
    SAS_BUG_TRACE ("[%a,%d]v_pstPort fail BUG!\n");
    return SAL_FAIL;
  }

  return PhyGone (Port, Phy, Event, SAL_PHY_LINK_DOWN);
}

// Unlike a link down, a stop is accepted without a port. The state it records also differs on
// purpose: SAL_CheckWidePort resets phys that are link down, not those that are stopped.
UINT32
SAL_PhyStopRsp (SAL_PORT *Port, SAL_PHY *Phy, SAL_PHY_EVENT *Event)
{
  return PhyGone (Port, Phy, Event, SAL_PHY_STOPPED);
}

// Works in two passes over the card's ports: the first checks each marked port, the second starts
// discovery where an up phy was found. All marked ports are therefore checked, and their down phys
// reset, before the first discovery runs.
VOID
SAL_WidePortOptFunc (UINT32 CardId)
{
  if (CardId >= SAL_MAX_CARDS) {
    SAL_TRACE (2, "[%a,%d]Card id:%d invalid\n", CardId);
    return;
  }

  SAL_CARD  *Card = SAL_GetCard (CardId);

  if (Card == NULL) {
    SAL_TRACE (2, "[%a,%d]get card failed by cardid:%d\n", CardId);
    return;
  }

  // Remembers which ports this call has checked. A NeedDisc left on a port that was not marked
  // does not start anything.
  BOOLEAN  Discover[SAL_MAX_PORTS] = {};

  for (UINT32 Index = 0; Index < Card->PhyNum; Index++) {
    SAL_PORT  *Port = Card->Port[Index];

    if (Port->WidePortCheck == 1) {
      // Cleared before the check, so that one request leads to one check.
      Port->WidePortCheck = 0;
      SAL_CheckWidePort (Card, Port);
      Discover[Index] = (Port->NeedDisc == 1);
    }
  }

  for (UINT32 Index = 0; Index < Card->PhyNum; Index++) {
    if (!Discover[Index]) {
      continue;
    }

    SAL_PORT  *Port  = Card->Port[Index];
    UINT32    PhyId = SAL_FindLinkPhyInPortByRate (Port);

    // 0xFF says that no linked phy was found. NeedDisc stays set, but discovery starts only after
    // the port is marked for a check again.
    if (PhyId == 0xFF) {
      SAL_TRACE (2, "[%a,%d]Card:%d port:%d invalid phyid:%d\n", CardId, Index, PhyId);
      continue;
    }

    SAL_StartDisc (Port, Card->Phy[PhyId]);
    Port->NeedDisc = 0;
  }
}

VOID
SAL_CheckWidePort (SAL_CARD *Card, SAL_PORT *Port)
{
  // The low five bits of the logic id select the port's phy mask: id 0x23 gives 3. An index
  // outside the table gives an empty mask, so no phy is reset and NeedDisc is left as it is.
  UINT32  Logic = Port->LogicPortId & 0x1F;
  UINT32  Mask  = (Logic < SAL_MAX_PORTS) ? Card->PortPhyMask[Logic] : 0;
  UINT32  Up    = 0;

  for (UINT32 PhyId = 0; PhyId < Card->PhyNum; PhyId++) {
    // A mask of 0x0F selects phys 0 to 3.
    if ((Mask & (1u << PhyId)) == 0) {
      continue;
    }

    SAL_PHY  *Phy = Card->Phy[PhyId];

    // ResetRequested limits a phy to one reset. It is set before the request goes out and is not
    // cleared in this routine, so a phy that stays down is not reset again on the next check.
    if ((Phy->PhyState == SAL_PHY_LINK_DOWN) && (Phy->ResetRequested == 0)) {
      Phy->ResetRequested = 1;
      SAL_TRACE (2, "[%a,%d]Card:%d phy:%d link status is link down, need to reset it\n", Card->CardId, PhyId);
      SAL_SetPhyOptInfo (Card, PhyId, Card->PhyMaxRate[PhyId], SAL_PHY_RESET);
    } else if (Phy->PhyState == SAL_PHY_LINK_UP) {
      Up++;
    }
  }

  // One up phy is enough for a discovery. The flag is only ever set here; SAL_WidePortOptFunc
  // clears it.
  if (Up != 0) {
    Port->NeedDisc = 1;
  }
}

UINT32
SAL_SetPhyOptInfo (SAL_CARD *Card, UINT32 PhyId, UINT32 Param, UINT32 Operation)
{
  // Allocated with the common record size of 232 bytes and not the size of the request type, so
  // SAL_PHY_INTF_REQ must not outgrow that.
  SAL_PHY_INTF_REQ  *Request = (SAL_PHY_INTF_REQ *)AllocateZeroPool (SAL_EVENT_RECORD_SIZE);

  if (Request == NULL) {
    SAL_TRACE (2, "[%a,%d]Card:%d allocate %ld byte memory failed\n", Card->CardId, (UINT64)SAL_EVENT_RECORD_SIZE);
    return SAL_FAIL;
  }

  Request->CardId     = Card->CardId;
  Request->PhyId      = PhyId;
  Request->UseCfgRate = 0;
  Request->Param      = Param;
  Request->Operation  = Operation;
  // The request is handed over and not touched or freed here afterwards. SAL_OK says that it was
  // handed over, not that the phy operation worked.
  SAL_OperPhyIntf (Request);
  return SAL_OK;
}

// Returns nothing, so a discovery refused here shows only in the trace, or not at all for an
// unusable link rate.
VOID
SAL_StartDisc (SAL_PORT *Port, SAL_PHY *Phy)
{
  if ((Port == NULL) || (Phy == NULL)) {
    SAL_TRACE (2, "[%a,%d]port is NULL\n");
    return;
  }

  SAL_CARD  *Card = Port->Card;

  if (Port->FwPortId == SAL_INVALID_PORT_ID) {
    SAL_TRACE (2, "[%a,%d]Card:%d Port(fw):%d(Logic PortId:0x%x/Phy id:%d) invalid,don't disc\n", Card->CardId,
               Port->FwPortId, Port->LogicPortId, Phy->PhyId);
    return;
  }

  UINT32  DiscType = SAINI_DISC_TYPE_STEP;

  // SAL_ReInitPort sets NewPort, so the first discovery after a port was torn down is a full one
  // and later ones on the same port are step discoveries.
  if (Port->NewPort != 0) {
    DiscType      = SAINI_DISC_TYPE_FULL;
    Port->NewPort = 0;
  }

  // While the card is resetting or has been released no discovery may start, since it would send
  // commands and register devices.
  if ((Card->Resetting == 1) || ((Card->Flags & SAL_CARD_RELEASED) != 0)) {
    SAL_TRACE (2, "[%a,%d]Card:%d(Logic PortId:0x%x/Port(fw):%d/Phy id:%d) is resetting(sign:0x%x)/removing(flag:0x%x) now,don't disc\n",
               Card->CardId, Port->LogicPortId, Port->FwPortId, Phy->PhyId, Card->Resetting, Card->Flags);
    return;
  }

  // Only codes 1 to 4 can be translated below; "Free" and unknown rates end here.
  if ((Phy->LinkRate < 1) || (Phy->LinkRate > 4)) {
    return;
  }

  // The request lives on this stack frame, which works because discovery runs synchronously inside
  // the call.
  SAINI_DiscRequest  Request = {};

  Request.CardId       = Card->CardId;
  Request.FwPortId     = Port->FwPortId;
  Request.PortIndex    = (UINT8)Port->PortIndex;
  // Moves SAL's rate codes 1 to 4 to 8 to 11: 1.5G goes out as 8, 12.0G as 11.
  Request.LinkRate     = (UINT8)(Phy->LinkRate + 7);
  Request.DiscType     = DiscType;
  Request.LocalSasAddr = Port->SasAddr;
  CopyMem (Request.IdentifyFrame, Phy->IdentifyFrame, sizeof (Request.IdentifyFrame));
  SAINI_DiscThread (&Request);
}

// --------------------------------------------------------- port teardown

UINT32
SAL_AllPhyDownHandle (SAL_PORT *Port)
{
  if (Port == NULL) {
    SAL_TRACE (2, "[%a,%d]port is NULL\n");
    return SAL_FAIL;
  }

  SAL_CARD  *Card = Port->Card;

  Port->MaxLinkRate = 0;
  // Sent while FwPortId is still valid; SAL_ReInitPort wipes it at the end of the teardown.
  SAINI_PortDownNotify (Card->CardId, Port->FwPortId);

  SAL_DISK_EVENT  *Event = AllocEvent (SAL_DISK_EVENT_DEL_PORT);

  if (Event == NULL) {
    SAL_TRACE (2, "[%a,%d]Card:%d port:%d get free event node failed\n", Card->CardId, Port->FwPortId);
    return SAL_FAIL;
  }

  Event->Port = Port;
  Event->Card = Card;
  SAL_TRACE (2, "[%a,%d]Card:%d port:%d link down,notify to clr port rsc\n", Card->CardId, Port->FwPortId);
  // Runs to its end before it returns, so the event can be freed right after. What it reports
  // about leftover devices is not passed on.
  SAL_HandlePortDel (Card, Event);
  FreePool (Event);
  return SAL_OK;
}

// Marks the port's devices as missing, cleans up what the controller holds for them and then
// resets the port record. The last two steps run after a failed clean-up as well, so the port
// becomes reusable either way; Result only tells whether devices remained.
UINT32
SAL_HandlePortDel (SAL_CARD *Card, SAL_DISK_EVENT *Event)
{
  SAL_PORT  *Port   = Event->Port;
  UINT32    Result = SAL_FAIL;

  SAL_TRACE (2, "[%a,%d]Card:%d is going to delete port:%d device,time:%d ms\n", Card->CardId, Port->FwPortId, Event->EventTime);
  SAL_SetPortDevState (Card, Port, SAL_DEV_EVENT_MISS);
  if (Sal_CommCleanUpPortRsc (Card, Port) == SAL_OK) {
    // Has to run before SAL_ReInitPort, which sets the DevNum it looks at to 0.
    Result = Sal_CheckAllDevInPort (Port);
  } else {
    SAL_TRACE (2, "[%a,%d]Card:%d clean up port:%d rsc failed\n", Card->CardId, Port->FwPortId);
    SAL_TRACE (2, "[%a,%d]Card:%d is abnormal, it need to dump fw and reset for recovery\n", Card->CardId);
    SAL_CommDumpFwInfo (Card->CardId, 1);
  }

  SAL_DelPortReport (Card, Port);
  SAL_ReInitPort (Card, Port);
  return Result;
}

UINT32
SAL_SetPortDevState (SAL_CARD *Card, SAL_PORT *Port, UINT32 Event)
{
  UINT32  Count = 0;

  // The next node is read after the state change, so a state change must not take the device off
  // this list.
  for (SAS_LIST_HEAD *Node = Card->ActiveDevList.Next; Node != &Card->ActiveDevList; Node = Node->Next) {
    SAL_DEV  *Dev = SAS_LIST_ELEMENT (Node, SAL_DEV);

    if (Dev->Port != Port) {
      continue;
    }

    // A device already in the flash state has been through its removal; a second miss event must
    // not move it out of the state in which SAL_GetFreeDevNode can find it again.
    if ((Dev->ST == SAL_DEV_ST_FLASH) && (Event == SAL_DEV_EVENT_MISS)) {
      SAL_TRACE (3, "[%a,%d]Card:%d port:%d dev addr:0x%llx(current state:%d-%a) flash\n", Card->CardId, Port->FwPortId,
                 Dev->SasAddr, Dev->ST, SAL_DevStateName (Dev->ST));
      continue;
    }

    SAL_DevStateChg (Dev, Event);
    Count++;
  }

  SAL_TRACE (3, "[%a,%d]Card:%d Logic Port:0x%x(PortId:%d) fresh dev(num:%d) to new state by event:%d\n", Card->CardId,
             Port->LogicPortId, Port->FwPortId, Count, Event);
  return SAL_OK;
}

UINT32
SAL_AbortPortDevIO (SAL_CARD *Card, SAL_PORT *Port)
{
  if (Card->Ops.pfnAbortDevMsg == NULL) {
    SAL_TRACE (2, "[%a,%d]Card %d abort disk IO function is null\n", Card->CardId);
    return SAL_FAIL;
  }

  // Holds the outcome of the latest wait, so a port without a device to abort returns SAL_FAIL.
  UINT32  Result = SAL_FAIL;

  Port->AbortNum = 0;
  for (SAS_LIST_HEAD *Node = Card->ActiveDevList.Next; Node != &Card->ActiveDevList; Node = Node->Next) {
    SAL_DEV  *Dev = SAS_LIST_ELEMENT (Node, SAL_DEV);

    if ((Dev->Port != Port) || (Dev->ST == SAL_DEV_ST_FLASH)) {
      continue;
    }

    SAL_TRACE (3, "[%a,%d]Card:%d abort port:%d disk:0x%llx IO\n", Card->CardId, Port->FwPortId, Dev->SasAddr);
    // Counted before the abort is sent, because the answer lowers the count through
    // SAL_AbortDevIOCB and may arrive inside the call. A refused abort gets no answer, so the
    // count is taken back below.
    Port->AbortNum++;
    if (Card->Ops.pfnAbortDevMsg (1, Dev) != SAL_OK) {
      Port->AbortNum--;
      SAL_TRACE (2, "[%a,%d]Card:%d abort disk:0x%llx IO failed,continue\n", Card->CardId, Dev->SasAddr);
    }

    Result = (SAL_WaitAndIntrSer (Card, 3000, SAL_INQUIRY_MODE_CQ) == SAL_WAIT_SERVED) ? SAL_OK : SAL_FAIL;
  }

  SAL_TRACE (3, "[%a,%d]Card:%d Port:0x%x(FW PortId:%d) abort all dev io time out,pending abort cmd rsp:%d\n", Card->CardId,
             Port->LogicPortId, Port->FwPortId, Port->AbortNum);

  return Result;
}

UINT32
Sal_CheckAllDevInPort (SAL_PORT *Port)
{
  // DevNum counts registered devices: SAL_AddDevCB raises it and SAL_DelDevCB lowers it, so 0
  // means each registration was undone.
  if (Port->DevNum == 0) {
    return SAL_OK;
  }

  SAL_TRACE (2, "[%a,%d]Card:%d delete port:0x%x all dev failed,remaining dev num:%d\n", Port->Card->CardId, Port->FwPortId,
             Port->DevNum);
  return SAL_FAIL;
}

VOID
SAL_DelPortReport (SAL_CARD *Card, SAL_PORT *Port)
{
  SAS_LIST_HEAD  *Node = Card->ActiveDevList.Next;

  while (Node != &Card->ActiveDevList) {
    SAL_DEV  *Dev = SAS_LIST_ELEMENT (Node, SAL_DEV);

    // The next node is taken first, because putting the device away may unlink the current one.
    Node = Node->Next;
    if (Dev->Port != Port) {
      continue;
    }

    // Devices in the flash state are put away; one in another state is only reported and stays on
    // the active list.
    if (Dev->ST == SAL_DEV_ST_FLASH) {
      SAL_PutDevInDevlistLock (Dev);
    } else {
      SAL_TRACE (2, "[%a,%d]Card:%d disk:0x%llx abnormal status:%d\n", Card->CardId, Dev->SasAddr, Dev->ST);
    }
  }
}

VOID
SAL_ReInitPort (SAL_CARD *Card, SAL_PORT *Port)
{
  SAL_TRACE (2, "[%a,%d]Card:%d reinit port:%d rsc(index:%d) \n", Card->CardId, Port->FwPortId, Port->PortIndex);
  Port->LogicPortId = SAL_INVALID_LOGIC_ID;
  Port->FwPortId    = SAL_INVALID_PORT_ID;
  Port->PortState   = SAL_PORT_FREE;
  // Makes the next discovery on this port record a full one, see SAL_StartDisc.
  Port->NewPort     = 1;
  ZeroMem (Port->PhyUp, sizeof (Port->PhyUp));
  Port->DevNum   = 0;
  Port->AbortNum = 0;
  if (Card->Ops.pfnPortOpt != NULL) {
    // Built after the ids were reset, so the operation gets the invalid ids and can tell the port
    // only by PortIndex.
    UINT32  Request[3] = { Port->PortIndex, Port->FwPortId, Port->LogicPortId };

    Card->Ops.pfnPortOpt (Card, SAL_PORT_OPT_RELEASE, Request);
  }
}

VOID
SAL_AbortDevIOCB (SAL_DEV *Dev, UINT32 Status)
{
  if ((Dev == NULL) || (Dev->Port == NULL)) {
    SAL_TRACE (2, "[%a,%d]dev or its port is NULL\n");
    return;
  }

  // Either branch overwrites the pending mark that SAL_AbortDevIO set, and that ends its wait.
  if (Status == 0) {
    SAL_TRACE (3, "[%a,%d]card:%d abort dev:0x%llx IO Rsp OK,status:0x%x\n", Dev->Card->CardId, Dev->SasAddr, Status);
    Dev->LLOptStatus = 0;
  } else {
    SAL_TRACE (2, "[%a,%d]card:%d abort dev:0x%llx IO failed,status:0x%x\n", Dev->Card->CardId, Dev->SasAddr, Status);
    // Status 1 becomes 2 and any other failure, say 5, becomes 1. SAL_AbortDevIO takes only 0 as
    // success.
    Dev->LLOptStatus = (Status == 1) ? 2 : 1;
  }

  // A single device's abort is not counted in the port's.
  if (Dev->Port->AbortNum > 0) {
    // The test above keeps the count from going below 0: SAL_AbortDevIO sends aborts without
    // raising it.
    Dev->Port->AbortNum--;
  }
}

// ------------------------------------------------------- disks, added

UINT32
SAL_DiscAddDisk (SAINI_Device *Disc)
{
  SAL_CARD  *Card = NULL;
  SAL_PORT  *Port = PortOfDiscovered (Disc, &Card);

  if (Port == NULL) {
    return SAL_FAIL;
  }

  SAL_DISK_EVENT  *Event = AllocEvent (SAL_DISK_EVENT_ADD);

  if (Event == NULL) {
    SAL_TRACE (2, "[%a,%d]Card:%d get free event node failed\n", Card->CardId);
    return SAL_FAIL;
  }

  // Starts as a failure; only SAL_HandleDiskAdd getting past the registration writes 0.
  UINT32  ExpResult = 1;

  Event->Port          = Port;
  Event->Card          = Card;
  Event->SasAddr       = Disc->SasAddr;
  Event->ParentSasAddr = Disc->ParentSasAddr;
  Event->LinkRate      = Disc->LinkRate;
  Event->Slot          = Disc->Phy;
  Event->LogicPortId   = Port->LogicPortId;
  Event->Enclosure     = (Disc->DevType == SAINI_DEV_VIRTUAL) ? 1 : 0;
  Event->DevType       = SAL_DevTypeOfProtocols (Disc->IniProto, Disc->TgtProto);
  // The byte is kept only if it has SSP. An initiator byte with SMP alone becomes 0, so
  // SAL_IsDevShouldBeReg sees either an SSP initiator or nothing.
  Event->IniAttr       = ((Disc->IniProto & SAINI_PROTO_SSP) != 0) ? Disc->IniProto : 0;
  if (Event->DevType == SAL_DEV_EXP) {
    Event->AddResult = &ExpResult;
  }

  UINT32  Result  = SAL_HandleDiskAdd (Card, Event);
  // Copied out because the event is freed before the type is needed.
  UINT32  DevType = Event->DevType;

  SAL_TRACE (4, "[%a,%d]free diskadd event\n");
  FreePool (Event);
  Disc->State = SAINI_DEV_ST_REGISTERED;

  if (DevType != SAL_DEV_EXP) {
    SAL_TRACE (5, "[%a,%d]Card:%d port:%d disc-thread add disk:0x%llx(link rate:0x%x)\n", Card->CardId, Disc->PortId,
               Disc->SasAddr, Disc->LinkRate);
    return Result;
  }

  if (ExpResult == 0) {
    SAL_TRACE (3, "[%a,%d]Card:%d port:%d disc-thread add SMP dev:0x%llx succeed\n", Card->CardId, Disc->PortId, Disc->SasAddr);
    return Result;
  }

  SAL_TRACE (2, "[%a,%d]Card:%d port:%d add-dev event to event-Q for process,but failed\n", Card->CardId, Disc->PortId);
  return SAL_FAIL;
}

// Checks port and card, takes a device record, registers it in the controller and then prepares it
// by type. A failure before the registration took effect gives the record back with SAL_PutDev; a
// later one goes through SAL_DiskAddErrHandle, which runs the normal removal.
UINT32
SAL_HandleDiskAdd (SAL_CARD *Card, SAL_DISK_EVENT *Event)
{
  SAL_PORT  *Port = Event->Port;

  if ((Port->PortState != SAL_PORT_UP) || (Card->Resetting == 1)) {
    SAL_TRACE (2, "[%a,%d]Card:%d port:%d is down(status:%d)/card resetting(flag:%d)\n", Card->CardId, Port->FwPortId,
               Port->PortState, Card->Resetting);
    return AddFailed (Event);
  }

  if (SAL_IsDevShouldBeReg (Card, Event) == 0) {
    return AddFailed (Event);
  }

  SAL_DEV  *Dev = SAL_AddDiskProcess (Event);

  if (Dev == NULL) {
    SAL_TRACE (2, "[%a,%d]Card:%d create dev struct failed\n", Card->CardId);
    return AddFailed (Event);
  }

  // Tested after a device record was taken, so the record has to be given back here.
  if (Card->Ops.pfnDevOpt == NULL) {
    SAL_TRACE (2, "[%a,%d]Card:%d pfnAddDev func is NULL\n", Card->CardId);
    SAL_PutDev (Dev);
    return AddFailed (Event);
  }

  SAL_TRACE (3, "[%a,%d]Card:%d port:%d will add dev:0x%llx(ST:%d),event time:%d ms\n", Card->CardId, Port->FwPortId,
             Dev->SasAddr, Dev->ST, Event->EventTime);
  SAL_DevStateChg (Dev, SAL_DEV_EVENT_REG);
  // Two results have to be looked at: the return value says whether the request was accepted,
  // LLOptStatus, set by SAL_AddDevCB, how the registration ended.
  if (Card->Ops.pfnDevOpt (Dev, 0) != SAL_OK) {
    SAL_TRACE (2, "[%a,%d]Card:%d port:%d Reg dev:0x%llx to FW failed\n", Card->CardId, Port->FwPortId, Dev->SasAddr);
    SAL_DevStateChg (Dev, SAL_DEV_EVENT_REG_FAILED);
    SAL_PutDev (Dev);
    return AddFailed (Event);
  }

  SAL_DevStateChg (Dev, SAL_DEV_EVENT_REG_OK);
  if (Dev->LLOptStatus != 0) {
    SAL_TRACE (2, "[%a,%d]Card:%d Reg dev:0x%llx failed,status:0x%x\n", Card->CardId, Dev->SasAddr, Dev->LLOptStatus);
    SAL_DevStateChg (Dev, SAL_DEV_EVENT_REG_FAILED);
    SAL_DiskAddErrHandle (Card, Event, Dev);
    return AddFailed (Event);
  }

  SAL_TRACE (3, "[%a,%d]abort task set Begin Now\n");
  if (Dev->DevType == SAL_DEV_SAS) {
    // Two tries at most, and failing both does not stop the addition. SAL_AbortTaskSet also fails
    // by design when the card is not in initiator mode.
    for (UINT32 Attempt = 1; Attempt <= 2; Attempt++) {
      if (SAL_AbortTaskSet (Card, Dev) == SAL_OK) {
        break;
      }

      SAL_TRACE (2, "[%a,%d]abort task IO FAIL times=%x\n", Attempt);
    }
  }

  if (Event->AddResult != NULL) {
    *Event->AddResult = 0;
  }

  if (Dev->Enclosure != 0) {
    SAL_InitNewDev (Card, Dev);
  }

  if (Dev->DevType != SAL_DEV_SATA) {
    return SAL_OK;
  }

  // The translation layer gets only &Dev->Sata from SAL_SATSend, so its link back to the device
  // must be set before the first SATA command.
  Dev->Sata.SalDev    = Dev;
  Dev->Sata.SasAddr   = Dev->SasAddr;
  Dev->Sata.SataState = 1;
  SAL_TRACE (3, "[%a,%d]SAL_AbortSataDevIo Begin Now\n");
  // The reset pair comes before the identification, so the disk is asked only after its old
  // commands were dropped.
  if (SAL_AbortSataDevIo (Card, Dev) != SAL_OK) {
    SAL_TRACE (2, "[%a,%d]SAL_AbortSataDevIo FAIL\n");
    SAL_DiskAddErrHandle (Card, Event, Dev);
    return AddFailed (Event);
  }

  if (SAL_SataInquiry (Card, Dev) != SAL_OK) {
    SAL_TRACE (2, "[%a,%d]SAL_SataInquiry FAIL\n");
    SAL_DiskAddErrHandle (Card, Event, Dev);
    return AddFailed (Event);
  }

  return SAL_OK;
}

// Answers 1 for yes and 0 for no, not SAL_OK and SAL_FAIL.
UINT32
SAL_IsDevShouldBeReg (SAL_CARD *Card, SAL_DISK_EVENT *Event)
{
  if (Card->WorkMode == SAL_WORK_MODE_TARGET) {
    // In target mode a SAS device without an SSP initiator role is skipped: SSP in the target byte
    // alone gives IniAttr 0 and the answer 0.
    if ((Event->DevType == SAL_DEV_SAS) && (Event->IniAttr == 0)) {
      SAL_TRACE (2, "[%a,%d]Card:%d(TGT) should reg dev:0x%llx(Ini attr:0x%x),but it is SSP TGT,so don't reg\n", Card->CardId,
                 Event->SasAddr, Event->IniAttr);
      return 0;
    }

    return 1;
  }

  if (Card->WorkMode == SAL_WORK_MODE_INITIATOR) {
    // In initiator mode another SSP initiator is skipped, unless it is the virtual device that
    // SAL_DiscAddDisk marks as an enclosure.
    if ((Event->Enclosure == 0) && ((Event->IniAttr & SAINI_PROTO_SSP) != 0)) {
      SAL_TRACE (2, "[%a,%d]Card:%d(INI) should reg dev:0x%llx(Ini attr:0x%x),but it is SSP INI,so don't reg\n", Card->CardId,
                 Event->SasAddr, Event->IniAttr);
      return 0;
    }

    return 1;
  }

  return 1;
}

// Looks first for the record of the same device left in the flash state, so that a disk that comes
// back gets its old record, and only then takes one from the free list.
SAL_DEV *
SAL_GetFreeDevNode (SAL_CARD *Card, SAL_PORT *Port, SAL_DISK_EVENT *Event)
{
  if ((Card == NULL) || (Port == NULL) || (Event == NULL)) {
    SAL_TRACE (2, "[%a,%d]card, port or event is NULL\n");
    return NULL;
  }

  for (SAS_LIST_HEAD *Node = Card->ActiveDevList.Next; Node != &Card->ActiveDevList; Node = Node->Next) {
    SAL_DEV  *Dev = SAS_LIST_ELEMENT (Node, SAL_DEV);

    // The same device means the same address, parent, slot and port under both port ids. Dev->Port
    // is tested for NULL before its FwPortId is read, and expanders never match, so they get a
    // free record.
    if ((Dev->SasAddr != Event->SasAddr) || (Dev->LogicPortId != Port->LogicPortId) || (Dev->Port == NULL) ||
        (Dev->Port->FwPortId != Port->FwPortId) || (Dev->ParentSasAddr != Event->ParentSasAddr) ||
        (Dev->Slot != Event->Slot) || (Dev->DevType == SAL_DEV_EXP))
    {
      continue;
    }

    if (Dev->ST == SAL_DEV_ST_FLASH) {
      SAL_DevStateChg (Dev, SAL_DEV_EVENT_FOUND);
      return Dev;
    }

    // The device is already present in another state. The addition is refused, as a second record
    // for one address would make lookups ambiguous.
    SAL_TRACE (2, "[%a,%d]dev:0x%llx(ST:%d,slot:%d) is not correct,pls check!\n", Dev->SasAddr, Dev->ST, Dev->Slot);
    return NULL;
  }

  SAL_DEV  *Dev = SAL_GetFreeDev (Card);

  if (Dev == NULL) {
    SAL_TRACE (2, "[%a,%d]get free dev node failed from free dev list\n");
    return NULL;
  }

  SAL_DevStateChg (Dev, SAL_DEV_EVENT_FOUND);
  return Dev;
}

SAL_DEV *
SAL_AddDiskProcess (SAL_DISK_EVENT *Event)
{
  SAL_DEV  *Dev = SAL_GetFreeDevNode (Event->Card, Event->Port, Event);

  if (Dev == NULL) {
    SAL_TRACE (2, "[%a,%d]Card:%d get free dev node failed\n", (Event->Card == NULL) ? 0 : Event->Card->CardId);
    return NULL;
  }

  // All these fields are written for a reused record too, so nothing of its earlier life, such as
  // the link rate or Registered, survives.
  Dev->SasAddr       = Event->SasAddr;
  Dev->ParentSasAddr = Event->ParentSasAddr;
  Dev->LinkRate      = Event->LinkRate;
  Dev->Slot          = Event->Slot;
  Dev->Card          = Event->Card;
  Dev->LogicPortId   = Event->LogicPortId;
  Dev->Port          = Event->Port;
  Dev->Enclosure     = Event->Enclosure;
  Dev->DevType       = Event->DevType;
  Dev->Registered    = 0;
  return Dev;
}

VOID
SAL_InitNewDev (SAL_CARD *Card, SAL_DEV *Dev)
{
  (VOID)Card;
  // Sets the same three fields as SAL_HandleDiskAdd does for SATA; for other device types nothing
  // happens.
  if (Dev->DevType == SAL_DEV_SATA) {
    Dev->Sata.SalDev    = Dev;
    Dev->Sata.SasAddr   = Dev->SasAddr;
    Dev->Sata.SataState = 1;
  }
}

VOID
SAL_AddDevCB (SAL_DEV *Dev, UINT32 Status)
{
  if (Dev == NULL) {
    SAL_TRACE (2, "[%a,%d]dev is NULL\n");
    return;
  }

  // Only a successful registration is counted, matching the decrement in SAL_DelDevCB.
  if ((Status == 0) && (Dev->Port != NULL)) {
    Dev->Port->DevNum++;
  }

  Dev->LLOptStatus = (Status == 0) ? 0 : 1;
}

// ----------------------------------------------------- disks, removed

VOID
SAL_DiskAddErrHandle (SAL_CARD *Card, SAL_DISK_EVENT *Event, SAL_DEV *Dev)
{
  // The add event is turned into a delete event, as port, card and address are already in it. The
  // record still belongs to SAL_DiscAddDisk, which frees it.
  Event->EventType = SAL_DISK_EVENT_DEL;
  Event->EventTime = 0;

  UINT32  Status = SAL_HandleDiskDel (Card, Event);

  // Dev is read only on failure, because a successful removal has already given it back.
  if (Status != SAL_OK) {
    SAL_TRACE (2, "[%a,%d]Card:%d Reg dev:0x%llx SAL_HandleDiskDel failed,status:0x%x\n", Card->CardId, Dev->SasAddr, Status);
  }
}

VOID
SAL_DiscDelDisk (SAINI_Device *Disc)
{
  SAL_CARD  *Card = NULL;
  SAL_PORT  *Port = PortOfDiscovered (Disc, &Card);

  if (Port == NULL) {
    return;
  }

  SAL_DISK_EVENT  *Event = AllocEvent (SAL_DISK_EVENT_DEL);

  if (Event == NULL) {
    SAL_TRACE (2, "[%a,%d]Card:%d get free event node failed\n", Card->CardId);
    return;
  }

  // The removal finds the device by port and address, so the type, slot and rate can stay 0.
  Event->SasAddr       = Disc->SasAddr;
  Event->ParentSasAddr = Disc->ParentSasAddr;
  Event->Port          = Port;
  Event->Card          = Card;
  SAL_HandleDiskDel (Card, Event);
  FreePool (Event);
}

UINT32
SAL_HandleDiskDel (SAL_CARD *Card, SAL_DISK_EVENT *Event)
{
  if (Card->Resetting == 1) {
    SAL_TRACE (2, "[%a,%d]Card:%d port 0%x del dev 0x%llx in reset process\n", Card->CardId, Event->Port->FwPortId, Event->SasAddr);
    return SAL_FAIL;
  }

  SAL_DEV  *Dev = SAL_GetDevBySasAddr (Event->Port, Event->SasAddr);

  if (Dev == NULL) {
    SAL_TRACE (2, "[%a,%d]Card:%d disk:0x%llx not exist\n", Card->CardId, Event->SasAddr);
    return SAL_FAIL;
  }

  SAL_TRACE (3, "[%a,%d]Card:%d is going to del dev addr:0x%llx(sal dev:%p),event time:%dms\n", Card->CardId, Dev->SasAddr, Dev,
             Event->EventTime);
  // Only an active device is removed, so a second report of a disk already on its way out changes
  // nothing.
  if (Dev->ST != SAL_DEV_ST_ACTIVE) {
    SAL_TRACE (2, "[%a,%d]Dev:0x%llx(sal dev:%p) ST:%d is abnormal\n", Dev->SasAddr, Dev, Dev->ST);
    return SAL_FAIL;
  }

  SAL_TRACE (3, "[%a,%d]Set dev:0x%llx(sal dev:%p) to miss (org ST:%d)\n", Dev->SasAddr, Dev, Dev->ST);
  SAL_DevStateChg (Dev, SAL_DEV_EVENT_MISS);
  // A second try is made only after SAL_DEREG_RETRY. SAL_DEREG_FAIL returns at once and leaves the
  // device record where it is.
  for (UINT32 Attempt = 0; Attempt < 2; Attempt++) {
    UINT32  Result = SAL_ClearLLDev (Card, Dev);

    if (Result == SAL_DEREG_RETRY) {
      SAL_TRACE (2, "[%a,%d]Card:%d deregister dev:0x%llx(sal dev:%p) need to retry\n", Card->CardId, Dev->SasAddr, Dev);
      continue;
    }

    if (Result == SAL_DEREG_FAIL) {
      return SAL_FAIL;
    }

    break;
  }

  SAL_PutDev (Dev);
  return SAL_OK;
}

// Returns SAL_DEREG_* values. The abort comes first, so the controller has no request of the
// device left when it is told to forget it; if the abort fails, the deregistration is not tried.
UINT32
SAL_ClearLLDev (SAL_CARD *Card, SAL_DEV *Dev)
{
  if (SAL_AbortDevIO (Card, Dev) != SAL_OK) {
    SAL_TRACE (2, "[%a,%d]Card:%d abort dev:0x%llx IO abnormal, it need to dump fw\n", Card->CardId, Dev->SasAddr);
    SAL_CommDumpFwInfo (Card->CardId, 1);
    return SAL_DEREG_FAIL;
  }

  SAL_DevStateChg (Dev, SAL_DEV_EVENT_DEREG);

  UINT32  Result = SAL_NotifyLLToDelDev (Card, Dev);

  if (Result == SAL_DEREG_FAIL) {
    SAL_TRACE (2, "[%a,%d]Card:%d dereg dev:0x%llx abnormal, it need to dump fw\n", Card->CardId, Dev->SasAddr);
    SAL_CommDumpFwInfo (Card->CardId, 1);
  }

  return Result;
}

UINT32
SAL_NotifyLLToDelDev (SAL_CARD *Card, SAL_DEV *Dev)
{
  if (Card->Ops.pfnDevOpt == NULL) {
    SAL_TRACE (2, "[%a,%d]Card:%d Dev Opt Func is NULL\n", Card->CardId);
    return SAL_DEREG_FAIL;
  }

  // The second argument selects the operation: 1 deregisters, 0 in SAL_HandleDiskAdd registers.
  if (Card->Ops.pfnDevOpt (Dev, 1) != SAL_OK) {
    SAL_TRACE (2, "[%a,%d]Deregister dev to FW failed\n");
    return SAL_DEREG_FAIL;
  }

  // Set by SAL_DelDevCB, whose failure codes are the same SAL_DEREG_* values.
  if (Dev->LLOptStatus == SAL_DEREG_RETRY) {
    SAL_TRACE (2, "[%a,%d]Card:%d Deregister disk:0x%llx need to retry\n", Card->CardId, Dev->SasAddr);
    return SAL_DEREG_RETRY;
  }

  if (Dev->LLOptStatus == SAL_DEREG_FAIL) {
    SAL_TRACE (2, "[%a,%d]Card:%d Deregister disk:0x%llx failed\n", Card->CardId, Dev->SasAddr);
    return SAL_DEREG_FAIL;
  }

  return SAL_DEREG_OK;
}

UINT32
SAL_DelDevCB (SAL_DEV *Dev, UINT32 Status)
{
  if (Dev == NULL) {
    SAL_TRACE (2, "[%a,%d]dev is NULL\n");
    return SAL_FAIL;
  }

  if (Status == 0) {
    // The test keeps DevNum from going below 0.
    if ((Dev->Port != NULL) && (Dev->Port->DevNum > 0)) {
      Dev->Port->DevNum--;
    }

    Dev->LLOptStatus = 0;
    return SAL_DevStateChg (Dev, SAL_DEV_EVENT_DEREG_OK);
  }

  // No state change here, as SAL_HandleDiskDel will try once more. Status 1 is stored as 2, status
  // 0 as 0, and any other, such as 7, as 1.
  if (Status == 1) {
    Dev->LLOptStatus = SAL_DEREG_RETRY;
    return SAL_DEREG_RETRY;
  }

  Dev->LLOptStatus = SAL_DEREG_FAIL;
  return SAL_DevStateChg (Dev, SAL_DEV_EVENT_DEREG_FAILED);
}
