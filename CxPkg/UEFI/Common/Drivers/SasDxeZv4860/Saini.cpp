/** @file
  SAINI discovery: the per-card records and pools, a discovery pass over
  one port (the device on the port itself, then the walk of an expander
  there), the bookkeeping of devices found, known, changed and refused, and
  their hand-over to SAL through the callbacks SAL registers.

  A pass runs synchronously inside SAL's phy service; there are no locks.
**/
#include "Sal.h"
#include "Saini.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/SafeMemLib.h>

// Moves device and expander records between a card's free lists and the lists of its ports, and
// drives a port through a pass. SAINI_InitDiscRsc has to come first, then SAINI_PortUpNotify, then
// SAINI_DiscThread, which hands over to SAINI_DoDiscover. Expanders are registered with SAL as
// soon as they are found; other devices wait in state FOUND until SAINI_NotifyDiscDone ends a
// successful pass. PortStatus tells whether the link is up and DiscState whether a pass is using
// the lists, so a port going down mid-pass is marked and the pass itself cleans up.
SAINI_DiscCard  gSainiDiscCard[SAINI_MAX_CARDS];

namespace {

// Indexed directly by the port status, so the order of the names has to follow the status values;
// PortStatusName answers "Unknown" for 3 and above.
constexpr CONST CHAR8  *kPortStatusNames[] = { "Unknown", "disable", "enable" };

CONST CHAR8 *
PortStatusName (UINT32 Status)
{
  return (Status < ARRAY_SIZE (kPortStatusNames)) ? kPortStatusNames[Status] : "Unknown";
}

CONST CHAR8 *
DiscTypeName (UINT32 Type)
{
  return (Type == SAINI_DISC_TYPE_STEP) ? "step" : (Type == SAINI_DISC_TYPE_FULL) ? "full" : "unknown";
}

CONST CHAR8 *
DevTypeName (UINT8 Type)
{
  switch (Type) {
    case SAINI_DEV_END:
      return "end";
    case SAINI_DEV_EXPANDER:
      return "expander";
    case SAINI_DEV_VIRTUAL:
      return "virtual";
    default:
      return "none";
  }
}

// Checks the range of the id alone: a card that was never inited, or was released, still gives a
// pointer, so callers that touch its lists have to look at Inited themselves.
SAINI_DiscCard *
CardOf (UINT8 CardId)
{
  return (CardId < SAINI_MAX_CARDS) ? &gSainiDiscCard[CardId] : NULL;
}

// A device record goes back to the tail of the free list, reset.
VOID
FreeDevice (SAINI_DiscCard *Card, SAINI_Device *Dev)
{
  // The unlink comes first because the same Link joins the record to the port's list and to the
  // free list. SasAddr and the protocol bytes keep their old values; both places that take a
  // record from the pool overwrite them.
  SasListDel (&Dev->Link);
  Dev->Expander = NULL;
  Dev->DevType  = SAINI_DEV_NONE;
  Dev->LinkRate = 0;
  Dev->State    = SAINI_DEV_ST_FREE;
  SasListAddTail (&Dev->Link, &Card->FreeDevList);
}

// Returns an expander record to the tail of the card's free list. Exp->Device is only a reference:
// the device record belongs to the port's DevList and is freed on its own.
VOID
FreeExpander (SAINI_DiscCard *Card, SAINI_Expander *Exp)
{
  SasListDel (&Exp->Link);
  ZeroMem (Exp->PhyChangeCount, sizeof (Exp->PhyChangeCount));
  ZeroMem (Exp->LastAttachedAddr, sizeof (Exp->LastAttachedAddr));
  Exp->Device     = NULL;
  Exp->WalkFlag   = SAINI_WALK_DONE;
  Exp->PhyNum     = 0;
  Exp->RetryCount = 0;
  SasListAddTail (&Exp->Link, &Card->FreeExpList);
}

// Takes the callbacks as a set: if one of the three is NULL, none is kept, and CallAddDev and
// CallDelDev then find NULL pointers and refuse. RscFlag gets its bit only on success, which tells
// SAINI_ReleaseDiscRsc that there is a table to clear.
VOID
SAINI_RegEventFunc (SAINI_DiscCard *Card, CONST SAINI_EventFuncs *Funcs)
{
  ZeroMem (&Card->Funcs, sizeof (Card->Funcs));
  if ((Funcs->pfnSendSmp == NULL) || (Funcs->pfnAddDev == NULL) || (Funcs->pfnDelDev == NULL)) {
    SAL_TRACE (2, "[%a,%d]Err! Card %d register function is null,register failed\n", Card->CardId);
    return;
  }

  Card->Funcs = *Funcs;
  Card->RscFlag |= SAINI_RSC_FUNCS;
}

// Leaves the port down and idle with empty lists. It drops whatever the lists held without
// returning it to the pools, so it suits a port that owns no records yet.
VOID
SAINI_InitPort (SAINI_DiscPort *Port)
{
  SasListInit (&Port->DevList);
  SasListInit (&Port->ExpList);
  Port->LinkRate   = 0;
  Port->PortStatus = SAINI_PORT_DOWN;
  Port->DiscState  = SAINI_DISC_IDLE;
}

// Ends the pass early: the port is not up.
UINT32
SAINI_CheckPortInfo (SAINI_DiscPort *Port)
{
  if (Port->PortStatus == SAINI_PORT_UP) {
    return SAINI_OK;
  }

  UINT8  CardId = Port->Card->CardId;

  SAL_TRACE (2, "[%a,%d]Card:%d Port:%d is in status:%d(%a)\n", CardId, Port->PortIndex, Port->PortStatus,
             PortStatusName (Port->PortStatus));
  SAL_TRACE (2, "[%a,%d]Card:%d Port:%d is invalid\n", CardId, Port->PortIndex);
  // Whatever the status was, the port leaves here as down and idle with both lists empty, so a
  // later pass has to wait for SAINI_PortUpNotify.
  Port->PortStatus = SAINI_PORT_DOWN;
  Port->DiscState  = SAINI_DISC_IDLE;
  SAINI_ClearPortRsc (CardId, Port->PortIndex);
  SAL_TRACE (2, "[%a,%d]port:%d is invalid\n", Port->PortIndex);
  return SAINI_FAIL;
}

// Takes the record at the head of the free list, or gives NULL when the pool is used up. Freed
// records join at the tail, so the one freed longest ago is reused first. The caller owns the
// record until it links it to a port or frees it.
SAINI_Device *
SAINI_GetFreeDevice (SAINI_DiscCard *Card)
{
  if (SasListEmpty (&Card->FreeDevList)) {
    return NULL;
  }

  SAINI_Device  *Dev = SAS_LIST_ELEMENT (Card->FreeDevList.Next, SAINI_Device);

  SasListDel (&Dev->Link);
  return Dev;
}

// FOUND marks a device that SAL has still to be told about; SAINI_CombineRegDev picks its work by
// this state. Appending at the tail keeps the list in order of discovery.
VOID
SAINI_AddDeviceList (SAINI_DiscPort *Port, SAINI_Device *Dev)
{
  Dev->State = SAINI_DEV_ST_FOUND;
  SasListAddTail (&Dev->Link, &Port->DevList);
}

// When the port is no longer up after a failed registration, its pass
// ends here: idle, and the port cleared.
VOID
DropPortIfDown (SAINI_DiscPort *Port)
{
  // A port that is still up is left alone, so one refused device does not cost the others their
  // records.
  if (Port->PortStatus != SAINI_PORT_UP) {
    Port->DiscState = SAINI_DISC_IDLE;
    SAINI_ClearPortRsc (Port->Card->CardId, Port->PortIndex);
  }
}

// SAL's callbacks, each refused with a message when SAL did not register
// them (the card keeps none then).
UINT32
CallAddDev (SAINI_Device *Dev)
{
  // Dev->CardId indexes the array unchecked, so it has to be filled in before a record reaches
  // this call.
  SAINI_DiscCard  *Card = &gSainiDiscCard[Dev->CardId];

  if (Card->Funcs.pfnAddDev == NULL) {
    SAL_TRACE (2, "[%a,%d]Card:%d add device function is null\n", Dev->CardId);
    return SAINI_FAIL;
  }

  return Card->Funcs.pfnAddDev (Dev);
}

VOID
CallDelDev (SAINI_Device *Dev)
{
  SAINI_DiscCard  *Card = &gSainiDiscCard[Dev->CardId];

  if (Card->Funcs.pfnDelDev == NULL) {
    SAL_TRACE (2, "[%a,%d]Card:%d delete device function is null\n", Dev->CardId);
    return;
  }

  Card->Funcs.pfnDelDev (Dev);
}

// Builds the record of the device on the port itself from the identify frame, with the port's own
// address as its parent. An expander is registered here, since the walk through it follows at
// once; other types stay FOUND for SAINI_CombineRegDev.
UINT32
SAINI_AddPortDev (SAINI_DiscPort *Port)
{
  SAINI_DiscCard  *Card = Port->Card;
  SAINI_Device    *Dev  = SAINI_GetFreeDevice (Card);

  if (Dev == NULL) {
    SAL_TRACE (2, "[%a,%d]Card:%d port:%d can't get free device node\n", Card->CardId, Port->PortIndex);
    return SAINI_FAIL;
  }

  // The type sits in the upper four bits of byte 0: 0x20 gives 2. The shift keeps bit 7 too, so
  // 0xA0 would give 10 and match none of the known types unless that bit is clear.
  Dev->DevType       = Port->IdentifyFrame[0] >> 4;
  Dev->IniProto      = Port->IdentifyFrame[2];
  Dev->TgtProto      = Port->IdentifyFrame[3];
  Dev->Phy           = (UINT8)SAL_FindFirstPhyByFwPortId (Card->CardId, Port->PortIndex);
  Dev->CardId        = Card->CardId;
  Dev->PortId        = Port->PortIndex;
  Dev->ParentSasAddr = Port->LocalSasAddr;
  // The device's address is the eight bytes 12 to 19 of the frame, most significant first;
  // SAINI_DoDiscover reads the same bytes for its look-up, and the two have to agree.
  Dev->SasAddr       = SAINI_ReadBe64 (&Port->IdentifyFrame[12]);
  Dev->LinkRate      = Port->LinkRate;
  Dev->Expander      = NULL;
  SAINI_AddDeviceList (Port, Dev);
  SAL_TRACE (4, "[%a,%d]discover add device:0x%llx(%a)\n", Dev->SasAddr, DevTypeName (Dev->DevType));

  if (Dev->DevType != SAINI_DEV_EXPANDER) {
    return SAINI_OK;
  }

  UINT64  SasAddr = Dev->SasAddr;

  if (CallAddDev (Dev) != SAINI_OK) {
    SAL_TRACE (2, "[%a,%d]Card:%d port:%d add new device:0x%llx failed\n", Card->CardId, Port->PortIndex, SasAddr);
    // Removal goes by address rather than by pointer: SAINI_DelDevice searches the list again and
    // does nothing if the record has already left it.
    SAINI_DelDevice (Port, SasAddr);
    DropPortIfDown (Port);
    return SAINI_FAIL;
  }

  return SAINI_OK;
}

// Decides whether an address seen again is the same device or a clash. Types have to match. An
// expander may show up on several phys of one parent, so only the parent is compared; any other
// device has to be on the same phy of the same parent. For example, an end device known on phy 4
// and seen again on phy 5 is refused, while an expander is accepted. ExpDev serves the messages
// only, so Candidate->ParentSasAddr has to be filled in by the caller.
UINT32
SAINI_CheckAttachDevSasAddr (CONST SAINI_Device *Candidate, CONST SAINI_Device *ExpDev, CONST SAINI_Device *Old)
{
  if (Old->DevType != Candidate->DevType) {
    SAL_TRACE (2, "[%a,%d]Expander:0x%llx phy:%d devtype:%d has sameaddr:0x%llx with discovering expander:0x%llx phy:%d devtype:%d.\n",
               Old->ParentSasAddr, Old->Phy, Old->DevType, Old->SasAddr, ExpDev->SasAddr, Candidate->Phy, Candidate->DevType);
    return SAINI_FAIL;
  }

  if (Old->DevType == SAINI_DEV_EXPANDER) {
    if (Old->ParentSasAddr != Candidate->ParentSasAddr) {
      SAL_TRACE (2, "[%a,%d]Expander:0x%llx phy:%d has sameaddr:0x%llx with discovering expander:0x%llx phy:%d.\n",
                 Old->ParentSasAddr, Old->Phy, Old->SasAddr, ExpDev->SasAddr, Candidate->Phy);
      return SAINI_FAIL;
    }

    return SAINI_OK;
  }

  if ((Old->Phy != Candidate->Phy) || (Old->ParentSasAddr != Candidate->ParentSasAddr)) {
    SAL_TRACE (2, "[%a,%d]expander:0x%llx phy:%d has sameaddr:0x%llx with discovering expander:0x%llx phy:%d.\n",
               Old->ParentSasAddr, Old->Phy, Old->SasAddr, ExpDev->SasAddr, Candidate->Phy);
    return SAINI_FAIL;
  }

  return SAINI_OK;
}

// Registers the devices still in state FOUND, leaving out expanders, which were registered when
// found. A device SAL refuses is dropped from the port and the loop goes on with the next.
VOID
SAINI_CombineRegDev (SAINI_DiscPort *Port)
{
  SAINI_DiscCard  *Card = Port->Card;
  SAS_LIST_HEAD   *Node = Port->DevList.Next;

  while (Node != &Port->DevList) {
    SAINI_Device  *Dev = SAS_LIST_ELEMENT (Node, SAINI_Device);

    // Steps on before the callback, because FreeDevice moves Dev to the free list and its Next
    // would then lead there instead of along the port's list.
    Node = Node->Next;
    if ((Dev->DevType == SAINI_DEV_EXPANDER) || (Dev->State != SAINI_DEV_ST_FOUND)) {
      continue;
    }

    if (CallAddDev (Dev) != SAINI_OK) {
      SAL_TRACE (2, "[%a,%d]add device:0x%llx failed\n", Dev->SasAddr);
      SAL_TRACE (2, "[%a,%d]delete device:0x%llx from device list of Disc Port:%d\n", Dev->SasAddr, Port->PortIndex);
      FreeDevice (Card, Dev);
    }
  }
}

}  // namespace

// ------------------------------------------------------------ resources

UINT32
SAINI_InitDiscRsc (UINT8 CardId, CONST SAINI_EventFuncs *Funcs)
{
  if ((Funcs == NULL) || (CardId >= SAINI_MAX_CARDS)) {
    SAS_BUG_TRACE ("[%a,%d]ASSERT fail BUG!\n");
    return SAINI_FAIL;
  }

  SAINI_DiscCard  *Card = &gSainiDiscCard[CardId];

  // A second init without a release would zero the card and lose the pointers to both pools.
  if (Card->Inited != 0) {
    SAL_TRACE (2, "[%a,%d]Card:%d already inited\n", CardId);
    return SAINI_FAIL;
  }

  ZeroMem (Card, sizeof (*Card));
  // Set before the allocations, because SAINI_ReleaseDiscRsc turns away a card that is not inited
  // and could not clean up after a failed one. That release sets it back to 0, so the init can be
  // tried again.
  Card->Inited = 1;
  Card->CardId = CardId;
  SasListInit (&Card->FreeDevList);
  SasListInit (&Card->FreeExpList);

  Card->DevPool = (SAINI_Device *)AllocatePool (SAINI_DEV_POOL_SIZE);
  if (Card->DevPool == NULL) {
    SAL_TRACE (2, "[%a,%d]Card:%d vmalloc device memory failed\n", CardId);
    SAINI_ReleaseDiscRsc (CardId);
    return SAINI_FAIL;
  }

  Card->RscFlag |= SAINI_RSC_DEV_POOL;
  Card->ExpPool  = (SAINI_Expander *)AllocatePool (SAINI_EXP_POOL_SIZE);
  if (Card->ExpPool == NULL) {
    SAL_TRACE (2, "[%a,%d]Card:%d vmalloc expander memory failed\n", CardId);
    SAINI_ReleaseDiscRsc (CardId);
    return SAINI_FAIL;
  }

  Card->RscFlag |= SAINI_RSC_EXP_POOL;
  // AllocatePool does not clear its memory. The clearing has to come before the records are linked
  // below, as it would wipe their list links afterwards.
  if (MemSetS (Card->DevPool, SAINI_DEV_POOL_SIZE, 0, SAINI_DEV_POOL_SIZE) != EFI_SUCCESS) {
    SAL_TRACE (2, "[%a,%d]%a(%d):error!\n", __func__, __LINE__);
  }

  if (MemSetS (Card->ExpPool, SAINI_EXP_POOL_SIZE, 0, SAINI_EXP_POOL_SIZE) != EFI_SUCCESS) {
    SAL_TRACE (2, "[%a,%d]%a(%d):error!\n", __func__, __LINE__);
  }

  // The pool sizes have to cover SAINI_MAX_DEVICES and SAINI_MAX_EXPANDERS records, since these
  // loops link that many.
  for (UINT32 Index = 0; Index < SAINI_MAX_DEVICES; Index++) {
    SasListAddTail (&Card->DevPool[Index].Link, &Card->FreeDevList);
  }

  for (UINT32 Index = 0; Index < SAINI_MAX_EXPANDERS; Index++) {
    SasListAddTail (&Card->ExpPool[Index].Link, &Card->FreeExpList);
  }

  for (UINT32 Index = 0; Index < SAINI_MAX_PORTS; Index++) {
    SAINI_DiscPort  *Port = &Card->Port[Index];

    // PortIndex and the pointer back to the card let functions that receive only a port find the
    // card's pools, callbacks and id.
    Port->PortIndex = Index;
    Port->Card      = Card;
    SAINI_InitPort (Port);
  }

  SAINI_RegEventFunc (Card, Funcs);
  SAL_TRACE (2, "[%a,%d]Card:%d expphy0:%d expphy1:%d priphy0:%d priphy1:%d\n", CardId, Card->ExpPhy0, Card->ExpPhy1,
             Card->PriPhy0, Card->PriPhy1);
  return SAINI_OK;
}

VOID
SAINI_ReleaseDiscRsc (UINT8 CardId)
{
  SAINI_DiscCard  *Card = CardOf (CardId);

  if ((Card == NULL) || (Card->Inited == 0)) {
    SAL_TRACE (2, "[%a,%d]Card:%d was not inited\n", CardId);
    return;
  }

  SasListInit (&Card->FreeDevList);
  SasListInit (&Card->FreeExpList);
  // The ports' lists hold records of the pools freed below.
  for (UINT32 Index = 0; Index < SAINI_MAX_PORTS; Index++) {
    SasListInit (&Card->Port[Index].DevList);
    SasListInit (&Card->Port[Index].ExpList);
  }

  // The flag and the pointer are both tested, so a release after a half-finished init frees just
  // what was allocated. RscFlag keeps its bits afterwards; the cleared pointers, and the ZeroMem
  // of the next init, keep them from having an effect.
  if (((Card->RscFlag & SAINI_RSC_DEV_POOL) != 0) && (Card->DevPool != NULL)) {
    FreePool (Card->DevPool);
    Card->DevPool = NULL;
  }

  if (((Card->RscFlag & SAINI_RSC_EXP_POOL) != 0) && (Card->ExpPool != NULL)) {
    FreePool (Card->ExpPool);
    Card->ExpPool = NULL;
  }

  if ((Card->RscFlag & SAINI_RSC_FUNCS) != 0) {
    ZeroMem (&Card->Funcs, sizeof (Card->Funcs));
  }

  Card->Inited = 0;
}

// ------------------------------------------------------------ look-ups

SAINI_DiscPort *
SAINI_PortOf (CONST SAINI_Device *Dev)
{
  // Both ids come from the record and index arrays, so they are checked here; callers have to
  // expect NULL.
  if ((Dev == NULL) || (Dev->CardId >= SAINI_MAX_CARDS) || (Dev->PortId >= SAINI_MAX_PORTS)) {
    return NULL;
  }

  return &gSainiDiscCard[Dev->CardId].Port[Dev->PortId];
}

SAINI_Expander *
SAINI_GetFreeExpander (SAINI_DiscCard *Card)
{
  if (SasListEmpty (&Card->FreeExpList)) {
    return NULL;
  }

  SAINI_Expander  *Exp = SAS_LIST_ELEMENT (Card->FreeExpList.Next, SAINI_Expander);

  SasListDel (&Exp->Link);
  return Exp;
}

// Appends, so SAINI_GetExpByFlag meets expanders in the order they were added.
VOID
SAINI_AddExpList (SAINI_DiscPort *Port, SAINI_Expander *Exp)
{
  SasListAddTail (&Exp->Link, &Port->ExpList);
}

SAINI_Expander *
SAINI_FindExpBySasAddr (SAINI_DiscPort *Port, UINT64 SasAddr)
{
  for (SAS_LIST_HEAD *Node = Port->ExpList.Next; Node != &Port->ExpList; Node = Node->Next) {
    SAINI_Expander  *Exp = SAS_LIST_ELEMENT (Node, SAINI_Expander);

    if (Exp->SasAddr == SasAddr) {
      return Exp;
    }
  }

  return NULL;
}

// Gives the first expander, in order of adding, whose WalkFlag equals Flag, or NULL when none is
// left in that state.
SAINI_Expander *
SAINI_GetExpByFlag (SAINI_DiscPort *Port, UINT8 Flag)
{
  for (SAS_LIST_HEAD *Node = Port->ExpList.Next; Node != &Port->ExpList; Node = Node->Next) {
    SAINI_Expander  *Exp = SAS_LIST_ELEMENT (Node, SAINI_Expander);

    if (Exp->WalkFlag == Flag) {
      return Exp;
    }
  }

  return NULL;
}

UINT32
SAL_FindFirstPhyByFwPortId (UINT32 CardId, UINT32 FwPortId)
{
  SAL_CARD  *Card = SAL_GetCard (CardId);

  if (Card == NULL) {
    SAL_TRACE (2, "[%a,%d]get card failed by cardid:%d\n", CardId);
    return SAINI_FAIL;
  }

  SAL_PORT  *Port = SAL_FindPortById (Card, FwPortId);

  if (Port == NULL) {
    SAL_TRACE (2, "[%a,%d]get port failed by portid:%d\n", FwPortId);
    return SAINI_FAIL;
  }

  // The phys of the port are those of the phy mask of its logic port id.
  UINT32  Logic = Port->LogicPortId & 0x1F;
  // A logic port id beyond the table gives an empty mask, and so no phy, instead of a read past
  // PortPhyMask.
  UINT32  Mask  = (Logic < SAL_MAX_PORTS) ? Card->PortPhyMask[Logic] : 0;

  // The lowest set bit wins: with mask 0x0C and at least three phys the answer is 2. PhyNum has to
  // stay within 32, the width of the shifted value.
  for (UINT32 PhyId = 0; PhyId < Card->PhyNum; PhyId++) {
    if ((Mask & (1u << PhyId)) != 0) {
      return PhyId;
    }
  }

  return SAINI_FAIL;
}

// An address occurs at most once in a port's list, because both paths that add a device search
// here first. The search covers this port alone.
SAINI_Device *
SAINI_FindDevbySasAddr (SAINI_DiscPort *Port, UINT64 SasAddr)
{
  for (SAS_LIST_HEAD *Node = Port->DevList.Next; Node != &Port->DevList; Node = Node->Next) {
    SAINI_Device  *Dev = SAS_LIST_ELEMENT (Node, SAINI_Device);

    if (Dev->SasAddr == SasAddr) {
      return Dev;
    }
  }

  return NULL;
}

// ---------------------------------------------------------- port events

VOID
SAINI_PortUpNotify (UINT8 CardId, UINT32 FwPortId)
{
  if ((CardId >= SAINI_MAX_CARDS) || (FwPortId >= SAINI_MAX_PORTS)) {
    SAS_BUG_TRACE ("[%a,%d]ASSERT fail BUG!\n");
    return;
  }

  // Only marks the port; the pass is started separately through SAINI_DiscThread. A mark made
  // before SAINI_InitDiscRsc is lost, as the init sets each port to down.
  gSainiDiscCard[CardId].Port[FwPortId].PortStatus = SAINI_PORT_UP;
}

VOID
SAINI_PortDownNotify (UINT8 CardId, UINT32 FwPortId)
{
  if ((CardId >= SAINI_MAX_CARDS) || (FwPortId >= SAINI_MAX_PORTS)) {
    SAS_BUG_TRACE ("[%a,%d]ASSERT fail BUG!\n");
    return;
  }

  SAINI_DiscCard  *Card = &gSainiDiscCard[CardId];

  // The ports of a card without resources have no records to clear.
  if (Card->Inited == 0) {
    return;
  }

  SAINI_DiscPort  *Port = &Card->Port[FwPortId];

  SAL_TRACE (4, "[%a,%d]Card:%d port:%d is down,notify to stop disc progress\n", CardId, FwPortId);
  Port->PortStatus = SAINI_PORT_DOWN;
  // With a pass running, its callers further up the stack still hold records from these lists, so
  // clearing is left to the pass, which checks PortStatus when it ends or when a registration
  // fails.
  if (Port->DiscState == SAINI_DISC_IDLE) {
    SAINI_ClearPortRsc (CardId, FwPortId);
  }
}

// ---------------------------------------------------------------- a pass

UINT32
SAINI_DiscThread (SAINI_DiscRequest *Request)
{
  if ((Request == NULL) || (Request->CardId >= SAINI_MAX_CARDS) || (Request->FwPortId >= SAINI_MAX_PORTS)) {
    SAS_BUG_TRACE ("[%a,%d]ASSERT fail BUG!\n");
    return SAINI_FAIL;
  }

  SAINI_DiscCard  *Card = &gSainiDiscCard[Request->CardId];

  // A card whose resources are gone has no lists to work on.
  if (Card->Inited == 0) {
    SAL_TRACE (2, "[%a,%d]Card:%d was not inited\n", Request->CardId);
    return SAINI_FAIL;
  }

  SAINI_DiscPort  *Port = &Card->Port[Request->FwPortId];

  SAL_TRACE (4, "[%a,%d]disc thread start-up, hold on a moment...(index:%d)\n", Request->PortIndex);
  // The request is copied into the port because the later steps receive only the port. PortStatus
  // is not part of it: the port has to be marked up beforehand or SAINI_CheckPortInfo ends the
  // pass.
  Port->LinkRate     = Request->LinkRate;
  Port->LocalSasAddr = Request->LocalSasAddr;
  if (MemCpyS (Port->IdentifyFrame, sizeof (Port->IdentifyFrame), Request->IdentifyFrame, sizeof (Request->IdentifyFrame)) != EFI_SUCCESS) {
    SAS_BUG_TRACE ("[%a,%d]MemCpyS fail BUG!\n");
  }

  // Has to be set before discovery starts: it is what keeps SAINI_PortDownNotify from clearing the
  // lists under the running pass.
  Port->DiscState = SAINI_DISC_DISCOVERING;
  Port->DiscType  = Request->DiscType;
  SAL_TRACE (4, "[%a,%d]start discovering(disc type:%a)\n", DiscTypeName (Port->DiscType));
  SAINI_DoDiscover (Port);
  // Tells that the pass was run, not that it succeeded; SAINI_DoDiscover returns nothing, and the
  // outcome goes to SAINI_NotifyDiscDone.
  return SAINI_OK;
}

VOID
SAINI_DoDiscover (SAINI_DiscPort *Port)
{
  UINT8  CardId = Port->Card->CardId;

  if (SAINI_CheckPortInfo (Port) != SAINI_OK) {
    return;
  }

  // A full pass starts from empty lists, so the devices are all found anew. Other types keep the
  // known records and compare against them.
  if (Port->DiscType == SAINI_DISC_TYPE_FULL) {
    SAINI_ClearPortRsc (CardId, Port->PortIndex);
  }

  UINT64        SasAddr = SAINI_ReadBe64 (&Port->IdentifyFrame[12]);
  SAINI_Device  *Dev    = SAINI_FindDevbySasAddr (Port, SasAddr);

  if (Dev == NULL) {
    if (SAINI_AddPortDev (Port) != SAINI_OK) {
      SAL_TRACE (2, "[%a,%d]Card:%d add port:%d dev(addr:0x%llx) failed\n", CardId, Port->PortIndex, SasAddr);
      SAINI_NotifyDiscDone (Port, 1);
      return;
    }

    // SAINI_AddPortDev returns only a status, so the new record is fetched by its address.
    Dev = SAINI_FindDevbySasAddr (Port, SasAddr);
  } else if (SAINI_CheckDevRate (Dev, Port->LinkRate) != SAINI_OK) {
    SAL_TRACE (2, "[%a,%d]Card:%d Port:%d check dev rate failed\n", CardId, Port->PortIndex);
    SAINI_NotifyDiscDone (Port, 1);
    return;
  }

  if (Dev == NULL) {
    SAINI_NotifyDiscDone (Port, 1);
    return;
  }

  // A direct attached end device completes the pass, and the notify with 0 registers it. The
  // remaining types go on to the walk.
  if (Dev->DevType == SAINI_DEV_END) {
    SAL_TRACE (4, "[%a,%d]device:0x%llx is direct attached\n", SasAddr);
    SAINI_NotifyDiscDone (Port, 0);
    return;
  }

  SAINI_UpStreamDiscover (Dev);
}

// Just the test, without the clean-up that SAINI_CheckPortInfo does for a port that is not up.
UINT32
SAINI_CheckPortValid (SAINI_DiscPort *Port)
{
  return (Port->PortStatus == SAINI_PORT_UP) ? SAINI_OK : SAINI_FAIL;
}

// Brings a known device in line with its current rate. On SAINI_FAIL the record has gone back to
// the pool, so the caller must not use Dev again.
UINT32
SAINI_CheckDevRate (SAINI_Device *Dev, UINT8 Rate)
{
  if (Dev->LinkRate == Rate) {
    return SAINI_OK;
  }

  SAL_TRACE (2, "[%a,%d]speed has changed(before:0x%x; current:0x%x)\n", Dev->LinkRate, Rate);
  if (Dev->DevType != SAINI_DEV_EXPANDER) {
    // SAL is told to delete while the record still holds the old rate. Back in state FOUND, the
    // device is registered again at the new rate by SAINI_CombineRegDev when the pass succeeds.
    CallDelDev (Dev);
    Dev->LinkRate = Rate;
    Dev->State    = SAINI_DEV_ST_FOUND;
    return SAINI_OK;
  }

  // An expander keeps its registration while its rate holds or rises.
  if (Rate >= Dev->LinkRate) {
    return SAINI_OK;
  }

  CallDelDev (Dev);
  Dev->State    = SAINI_DEV_ST_FOUND;
  Dev->LinkRate = Rate;
  // An expander is registered again at once rather than at the end of the pass, since
  // SAINI_CombineRegDev skips expanders.
  if (CallAddDev (Dev) != SAINI_OK) {
    SAL_TRACE (2, "[%a,%d]add device:0x%llx failed\n", Dev->SasAddr);
    SAINI_DelDevice (SAINI_PortOf (Dev), Dev->SasAddr);
    return SAINI_FAIL;
  }

  return SAINI_OK;
}

// Turns a device seen behind ExpDev into a record on the port, or returns the one already known.
// NULL means refused, out of records or failed to register; the port may have been cleared by then
// and ExpDev freed with it, so check the port before using ExpDev again.
SAINI_Device *
SAINI_NotifyNewDev (SAINI_Device *ExpDev, CONST SAINI_Device *Candidate)
{
  SAINI_DiscPort  *Port = SAINI_PortOf (ExpDev);

  if (Port == NULL) {
    SAS_BUG_TRACE ("[%a,%d]ASSERT fail BUG!\n");
    return NULL;
  }

  SAINI_DiscCard  *Card = Port->Card;
  // A device cannot be reached faster than the expander in front of it, so the lower rate counts:
  // 10 for the expander and 11 for the device give 10.
  UINT8           Rate  = (ExpDev->LinkRate < Candidate->LinkRate) ? ExpDev->LinkRate : Candidate->LinkRate;
  SAINI_Device    *Old  = SAINI_FindDevbySasAddr (Port, Candidate->SasAddr);

  if (Old != NULL) {
    SAL_TRACE (5, "[%a,%d]Old device:0x%llx already exist\n", Old->SasAddr);
    if (SAINI_CheckAttachDevSasAddr (Candidate, ExpDev, Old) != SAINI_OK) {
      return NULL;
    }

    return (SAINI_CheckDevRate (Old, Rate) == SAINI_OK) ? Old : NULL;
  }

  SAINI_Device  *Dev = SAINI_GetFreeDevice (Card);

  if (Dev == NULL) {
    SAL_TRACE (2, "[%a,%d]get free device node failed\n");
    return NULL;
  }

  Dev->CardId        = Candidate->CardId;
  Dev->PortId        = Candidate->PortId;
  Dev->Phy           = Candidate->Phy;
  Dev->DevType       = Candidate->DevType;
  Dev->IniProto      = Candidate->IniProto;
  Dev->TgtProto      = Candidate->TgtProto;
  Dev->ParentSasAddr = ExpDev->SasAddr;
  Dev->LinkRate      = Rate;
  Dev->SasAddr       = Candidate->SasAddr;
  Dev->State         = SAINI_DEV_ST_FOUND;
  // A device that is not an expander points to the expander record it hangs behind; a new
  // expander's record starts without one.
  Dev->Expander      = (Dev->DevType != SAINI_DEV_EXPANDER) ? ExpDev->Expander : NULL;

  // Only expanders are refused on these phy groups; other devices there are accepted. The test
  // comes before listing and registration, so SAL has nothing to undo.
  if ((Dev->DevType == SAINI_DEV_EXPANDER) && (SAINI_InPhyGroup (Dev->Phy, Card->PriPhy0) || SAINI_InPhyGroup (Dev->Phy, Card->PriPhy1))) {
    SAL_TRACE (2, "[%a,%d]Card:%d error topo is PRI-PRI attached\n", Card->CardId);
    FreeDevice (Card, Dev);
    return NULL;
  }

  SAINI_AddDeviceList (Port, Dev);
  SAL_TRACE (4, "[%a,%d]discover add device:0x%llx(%a)\n", Dev->SasAddr, DevTypeName (Dev->DevType));
  if (Dev->DevType != SAINI_DEV_EXPANDER) {
    return Dev;
  }

  UINT64  SasAddr = Dev->SasAddr;

  if (CallAddDev (Dev) != SAINI_OK) {
    SAL_TRACE (2, "[%a,%d]add SMP device:0x%llx failed\n", SasAddr);
    // If the port went down during the callback, all its records go, this one included; otherwise
    // just the refused expander is removed.
    if (Port->PortStatus != SAINI_PORT_UP) {
      DropPortIfDown (Port);
    } else {
      SAINI_DelDevice (Port, SasAddr);
    }

    return NULL;
  }

  return Dev;
}

// Ends a pass; Result 0 means success. After a failure on a port that is up, devices in state
// FOUND stay listed but unregistered, and a later successful pass registers them if the port was
// not cleared in between.
VOID
SAINI_NotifyDiscDone (SAINI_DiscPort *Port, UINT32 Result)
{
  UINT8  CardId = Port->Card->CardId;

  if (Port->PortStatus != SAINI_PORT_UP) {
    SAL_TRACE (2, "[%a,%d]Card:%d port:%d is not up,port status:%d\n", CardId, Port->PortIndex, Port->PortStatus);
    Port->PortStatus = SAINI_PORT_DOWN;
    Port->DiscState  = SAINI_DISC_IDLE;
    SAINI_ClearPortRsc (CardId, Port->PortIndex);
  } else {
    SAL_TRACE (4, "[%a,%d]Card:%d port:%d discover done with result:0x%x(%a)\n", CardId, Port->PortIndex, Result,
               (Result == 0) ? "Successful" : "Failed");
    if (Result == 0) {
      SAINI_CombineRegDev (Port);
    }
  }

  // Gives each expander still listed a fresh retry count for the next pass; after a clear the list
  // is empty and the loop does nothing.
  for (SAS_LIST_HEAD *Node = Port->ExpList.Next; Node != &Port->ExpList; Node = Node->Next) {
    SAS_LIST_ELEMENT (Node, SAINI_Expander)->RetryCount = 0;
  }

  // Set last, so that a port-down notice arriving from a callback in SAINI_CombineRegDev does not
  // clear the list while it is being walked.
  Port->DiscState = SAINI_DISC_IDLE;
}

// Returns the port's records to the card's pools without calling SAL's delete callback, and leaves
// PortStatus and DiscState to the caller.
VOID
SAINI_ClearPortRsc (UINT8 CardId, UINT32 PortId)
{
  SAINI_DiscCard  *Card = CardOf (CardId);

  if ((Card == NULL) || (PortId >= SAINI_MAX_PORTS)) {
    SAS_BUG_TRACE ("[%a,%d]ASSERT fail BUG!\n");
    return;
  }

  SAINI_DiscPort  *Port = &Card->Port[PortId];

  SAL_TRACE (4, "[%a,%d]Card:%d port:%d clr port rsc,remove all device\n", CardId, PortId);
  // Takes the head each time, as FreeDevice moves the record to another list. Devices go first,
  // which clears their Expander pointers before the expander records are freed.
  while (!SasListEmpty (&Port->DevList)) {
    FreeDevice (Card, SAS_LIST_ELEMENT (Port->DevList.Next, SAINI_Device));
  }

  while (!SasListEmpty (&Port->ExpList)) {
    FreeExpander (Card, SAS_LIST_ELEMENT (Port->ExpList.Next, SAINI_Expander));
  }
}

VOID
SAINI_DelDevice (SAINI_DiscPort *Port, UINT64 SasAddr)
{
  // SAINI_CheckDevRate passes on the result of SAINI_PortOf untested, and that can be NULL.
  if (Port == NULL) {
    return;
  }

  SAINI_Device  *Dev = SAINI_FindDevbySasAddr (Port, SasAddr);

  if (Dev != NULL) {
    FreeDevice (Port->Card, Dev);
  }
}
