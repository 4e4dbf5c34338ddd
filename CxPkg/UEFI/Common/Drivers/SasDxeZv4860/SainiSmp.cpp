/** @file
  The walk of the expander on a port over SMP: its buffering switched off,
  REPORT GENERAL (repeated while it is configuring), then DISCOVER per phy
  or DISCOVER LIST per group of phys, each answer screened and handed to
  discovery as a candidate device.

  Every SMP exchange goes through SAL's send callback, into a response
  buffer zeroed before the call; nothing is read past the response length
  asked for, nor past the length the answer's RESPONSE LENGTH gives it.
**/
#include "Sal.h"
#include "Saini.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/TimerLib.h>

namespace {

// Lengths are in bytes. Callers size both buffers of an exchange from them, and the same lengths
// go to the send callback.
struct SmpLengths {
  UINT8   Function;
  UINT32  Request;
  UINT32  Response;
};

// Request and response lengths by function, without the CRC. DISCOVER
// LIST's response is sized by the caller from its descriptor count.
constexpr SmpLengths  kSmpLengths[] = {
  { SMP_FUNC_REPORT_GENERAL,    sizeof (SMP_REPORT_GENERAL_REQ), sizeof (SMP_REPORT_GENERAL_RSP) },
  { SMP_FUNC_DISCOVER,          sizeof (SMP_DISCOVER_REQ),       sizeof (SMP_DISCOVER_RSP)       },
  { SMP_FUNC_REPORT_PHY_SATA,   12,                              68                              },
  { SMP_FUNC_DISCOVER_LIST,     sizeof (SMP_DISCOVER_LIST_REQ),  0                               },
  { SMP_FUNC_CONFIG_ROUTE_INFO, 40,                              4                               },
  { SMP_FUNC_PHY_CONTROL,       sizeof (SMP_PHY_CONTROL_REQ),    4                               },
  { SMP_EXP_BUF_SWITCH,         sizeof (SMP_BUF_SWITCH_REQ),     sizeof (SMP_BUF_SWITCH_RSP)     },
};

// Linear search that returns a pointer into the constant table, so nobody frees it. An unknown
// function gives NULL, which the two public length functions turn into 0.
CONST SmpLengths *
LengthsOf (UINT8 Function)
{
  for (CONST SmpLengths &Entry : kSmpLengths) {
    if (Entry.Function == Function) {
      return &Entry;
    }
  }

  return NULL;
}

// A request and its response buffer, both freed when it goes.
class SmpExchange {
 public:
  // The constructor cannot report a failed allocation, so callers must test RequestOk and
  // ResponseOk before Start, which writes through both pointers unchecked.
  SmpExchange (UINT32 RequestLen, UINT32 ResponseLen)
    : mRequestLen (RequestLen), mResponseLen (ResponseLen)
  {
    mRequest  = (UINT8 *)AllocatePool (RequestLen);
    // The response is not tried once the request has failed, so ResponseOk is false then too. A
    // response length of 0 still allocates one byte, so NULL here marks a failure and not an empty
    // response.
    mResponse = (mRequest == NULL) ? NULL : (UINT8 *)AllocatePool ((ResponseLen == 0) ? 1 : ResponseLen);
  }

  ~SmpExchange ()
  {
    if (mRequest != NULL) {
      FreePool (mRequest);
    }

    if (mResponse != NULL) {
      FreePool (mResponse);
    }
  }

  // Copying is barred because the destructor frees both buffers, and two copies would free the
  // same memory twice.
  SmpExchange (CONST SmpExchange &)            = delete;
  SmpExchange &operator= (CONST SmpExchange &) = delete;

  // Zeroes both buffers and starts the request: frame type and function.
  UINT8 *
  Start (UINT8 Function)
  {
    // Clearing both buffers lets one exchange be used again: no argument of the last request and
    // no byte of the last answer survives, and a short answer reads as zeros past its end. Callers
    // fill the remaining request bytes by index afterwards.
    ZeroMem (mRequest, mRequestLen);
    ZeroMem (mResponse, (mResponseLen == 0) ? 1 : mResponseLen);
    mRequest[0] = SMP_FRAME_TYPE_REQUEST;
    mRequest[1] = Function;
    return mRequest;
  }

  UINT32
  Send (SAINI_Device *Dev)
  {
    SAINI_DiscCard  *Card = &gSainiDiscCard[Dev->CardId];

    if (Card->Funcs.pfnSendSmp == NULL) {
      SAL_TRACE (2, "[%a,%d]Card:%d send SMP function is null\n", Dev->CardId);
      return SAINI_FAIL;
    }

    // The callback's result is passed on unchanged and tells only whether the exchange worked. The
    // expander's own verdict is in the FUNCTION RESULT byte, which callers test separately.
    return Card->Funcs.pfnSendSmp (Dev, mRequest, mRequestLen, mResponse, mResponseLen);
  }

  CONST UINT8 *Response () CONST { return mResponse; }
  UINT32 ResponseLen () CONST { return mResponseLen; }
  BOOLEAN RequestOk () CONST { return mRequest != NULL; }
  BOOLEAN ResponseOk () CONST { return mResponse != NULL; }

 private:
  UINT32  mRequestLen;
  UINT32  mResponseLen;
  UINT8   *mRequest;
  UINT8   *mResponse;
};

// How many bytes of an answer its RESPONSE LENGTH (byte 3) vouches for: 4 +
// 4 x RESPONSE LENGTH, at most the buffer. RESPONSE LENGTH 0 gives no length
// (the earlier standard's answers, and SAS-2's to a request that allocates
// 0 dwords): the whole buffer counts, what did not come staying zero.
UINT32
DeclaredLength (CONST UINT8 *Response, UINT32 BufferLen)
{
  // For a 52-byte buffer, RESPONSE LENGTH 10 vouches for 4 + 40 = 44 bytes, while 20 would give 84
  // and is cut to 52. The largest byte value gives 1024, so the sum cannot overflow.
  UINT32  Dwords   = ((CONST SMP_RESPONSE_HEADER *)Response)->ResponseLength;
  UINT32  Declared = 4 + 4 * Dwords;

  return ((Dwords == 0) || (Declared > BufferLen)) ? BufferLen : Declared;
}

// The bytes of each answer the walk reads: REPORT GENERAL up to its flags
// (CONFIGURING), DISCOVER up to the routing attribute.
constexpr UINT32  kReportGeneralRead = OFFSET_OF (SMP_REPORT_GENERAL_RSP, Flags) + 1;
// This comes to 45 bytes, and the REPORT GENERAL limit to 11. A DISCOVER answer with RESPONSE
// LENGTH 10 (44 bytes) is therefore refused and 11 (48 bytes) passes; for REPORT GENERAL, 1 (8
// bytes) is refused and 2 (12 bytes) passes.
constexpr UINT32  kDiscoverRead      = OFFSET_OF (SMP_DISCOVER_RSP, RoutingAttribute) + 1;

// The port is gone during the walk: its pass ends, the port cleared.
VOID
DropPort (SAINI_DiscPort *Port)
{
  Port->DiscState = SAINI_DISC_IDLE;
  SAINI_ClearPortRsc (Port->Card->CardId, Port->PortIndex);
}

// Only asks for the state and leaves the answer in the exchange's response buffer, where the
// caller reads BufferState.
UINT32
SAINI_ExpanderBufferStatusCheck (SAINI_Device *Dev, SmpExchange &Smp)
{
  UINT8  *Request = Smp.Start (SMP_EXP_BUF_SWITCH);

  Request[2] = SMP_BUF_OP_QUERY;
  Request[3] = 0x04;
  Request[4] = SMP_BUF_ARG_QUERY;
  return Smp.Send (Dev);
}

// Returns nothing on purpose of its use: a failed send is only traced, and the query that the
// caller makes afterwards decides whether the switch took effect.
VOID
SAINI_ExpanderBufferSwitchOpt (SAINI_Device *Dev, SmpExchange &Smp, UINT32 Off)
{
  UINT8  *Request = Smp.Start (SMP_EXP_BUF_SWITCH);

  Request[2] = SMP_BUF_OP_SET;
  Request[3] = 0x04;
  Request[4] = (Off != 0) ? SMP_BUF_ARG_OFF : SMP_BUF_ARG_ON;
  if (Smp.Send (Dev) != SAINI_OK) {
    SAL_TRACE (2, "[%a,%d]send SMP_EXP_BUF_SWITCH to expander:0x%llx failed\n", Dev->SasAddr);
    SAL_TRACE (2, "[%a,%d]do not need care the exp buffer reponse status\n");
  }
}

// Queries the state first and sends the switch only if buffering is reported enabled. It then
// repeats switch, wait and query until the expander reports disabled or the rounds run out.
UINT32
SAINI_ExpanderBufferSwitch (SAINI_Device *Dev, UINT32 Off)
{
  SmpExchange  Smp (SAINI_SmpReqLen (SMP_EXP_BUF_SWITCH), SAINI_SmpRspLen (SMP_EXP_BUF_SWITCH));

  if (!Smp.RequestOk ()) {
    SAL_TRACE (2, "[%a,%d]Alloc SMP request memory failed\n");
    return SAINI_FAIL;
  }

  if (!Smp.ResponseOk ()) {
    SAL_TRACE (2, "[%a,%d]Alloc SMP response memory failed\n");
    return SAINI_FAIL;
  }

  UINT32  Ret = SAINI_ExpanderBufferStatusCheck (Dev, Smp);

  if (Ret != SAINI_OK) {
    SAL_TRACE (2, "[%a,%d]send REQUEST to expander ret:%x\n", Ret);
    return SAINI_FAIL;
  }

  // Rsp points into the exchange's own buffer, which each later status query refills, so the test
  // inside the loop sees the newest answer without fetching the pointer again.
  CONST SMP_BUF_SWITCH_RSP  *Rsp = (CONST SMP_BUF_SWITCH_RSP *)Smp.Response ();

  SAL_TRACE (4, "[%a,%d]Ret=%x,EXPANDER Buffer function is %d !\n", Ret, Rsp->BufferState);
  // Any state other than enabled ends here without a wait. That includes 0, which is what the
  // zeroed buffer holds if the answer did not bring this byte.
  if (Rsp->BufferState != SMP_BUF_ENABLED) {
    return SAINI_OK;
  }

  SAL_TRACE (2, "[%a,%d]EXPANDER Buffer function enabled, So disable it now!!!\n");
  for (UINT32 Round = 0; Round < SAINI_BUF_SWITCH_ROUNDS; Round++) {
    SAINI_ExpanderBufferSwitchOpt (Dev, Smp, Off);
    // Each round waits 10 seconds before it asks again, so 11 rounds can hold up the walk for
    // about 110 seconds.
    MicroSecondDelay (SAINI_BUF_SWITCH_WAIT_US);
    if (SAINI_ExpanderBufferStatusCheck (Dev, Smp) != SAINI_OK) {
      SAL_TRACE (2, "[%a,%d]send REQUEST to expander:0x%llx failed\n", Dev->SasAddr);
      return SAINI_FAIL;
    }

    if (Rsp->BufferState == SMP_BUF_DISABLED) {
      SAL_TRACE (2, "[%a,%d]disable exp buffer reponse success!!!\n");
      return SAINI_OK;
    }
  }

  return SAINI_OK;
}

// Number of phys and LONG RESPONSE into the record; TRUE while the
// expander is configuring.
BOOLEAN
SAINI_ParseReportGeneralResp (SAINI_Expander *Exp, CONST SMP_REPORT_GENERAL_RSP *Rsp)
{
  // Written from each answer that passed the checks, also while the expander is configuring. The
  // answer that ends the retries overwrites the earlier values, and the walk uses those.
  Exp->PhyNum       = Rsp->NumberOfPhys;
  Exp->LongResponse = (Rsp->LongResponse >> 7) & 1;
  return (Rsp->Flags & 0x02) != 0;
}

// Asks until the expander is no longer configuring, filling the phy count and the LONG RESPONSE
// flag that choose and bound the phy walk. It needs Dev->Expander set, which
// SAINI_UpStreamDiscover does for a new record before it starts the walk.
UINT32
SAINI_ExecuteReportGeneral (SAINI_Device *Dev)
{
  SAINI_DiscPort  *Port = SAINI_PortOf (Dev);
  SAINI_Expander  *Exp  = Dev->Expander;

  if ((Port == NULL) || (Exp == NULL)) {
    SAS_BUG_TRACE ("[%a,%d]ASSERT fail BUG!\n");
    return SAINI_FAIL;
  }

  for ( ; ; ) {
    // Declared inside the loop, so both buffers are freed at the end of each turn and on each
    // return.
    SmpExchange  Smp (SAINI_SmpReqLen (SMP_FUNC_REPORT_GENERAL), SAINI_SmpRspLen (SMP_FUNC_REPORT_GENERAL));

    if (!Smp.RequestOk () || !Smp.ResponseOk ()) {
      SAL_TRACE (2, "[%a,%d]Alloc SMP %a memory failed\n", Smp.RequestOk () ? "response" : "request");
      return SAINI_FAIL;
    }

    UINT8  *Request = Smp.Start (SMP_FUNC_REPORT_GENERAL);

    Request[2] = 0x12;
    Request[3] = 0;
    if (Smp.Send (Dev) != SAINI_OK) {
      SAL_TRACE (2, "[%a,%d]send REPORT GENERAL to expander:0x%llx failed\n", Dev->SasAddr);
      // A failed send clears the port only if the port itself is no longer valid. Otherwise the
      // records stay and just this request fails.
      if (SAINI_CheckPortValid (Port) != SAINI_OK) {
        DropPort (Port);
      }

      return SAINI_FAIL;
    }

    CONST SMP_REPORT_GENERAL_RSP  *Rsp = (CONST SMP_REPORT_GENERAL_RSP *)Smp.Response ();

    if (Rsp->Header.FunctionResult != 0) {
      SAL_TRACE (2, "[%a,%d]report general response failed with 0x%x\n", Rsp->Header.FunctionResult);
      SAINI_HexDump ("Report general resp:", Rsp, sizeof (*Rsp));
      return SAINI_FAIL;
    }

    if (DeclaredLength (Smp.Response (), Smp.ResponseLen ()) < kReportGeneralRead) {
      SAL_TRACE (2, "[%a,%d]report general response length %d is too short\n", Rsp->Header.ResponseLength);
      SAINI_HexDump ("Report general resp:", Rsp, sizeof (*Rsp));
      return SAINI_FAIL;
    }

    if (!SAINI_ParseReportGeneralResp (Exp, Rsp)) {
      SAL_TRACE (4, "[%a,%d]report general to dev:0x%llx response OK\n", Dev->SasAddr);
      return SAINI_OK;
    }

    Exp->RetryCount++;
    SAL_TRACE (2, "[%a,%d]expander:0x%llx is configuring now,retry times:%d\n", Dev->SasAddr, Exp->RetryCount);
    // Counting from 0, the first 20 CONFIGURING answers each lead to another request, and the 21st
    // makes the call fail.
    if (Exp->RetryCount > SAINI_RG_MAX_RETRY) {
      return SAINI_FAIL;
    }
  }
}

// A candidate device from what a phy of the expander reports.
SAINI_Device
Candidate (SAINI_Expander *Exp, UINT8 Phy, UINT8 DevType, BOOLEAN Virtual, UINT8 Rate, UINT8 Ini, UINT8 Tgt, CONST UINT8 *Address)
{
  // Starting from zero leaves the list link and the Expander pointer empty and State at
  // SAINI_DEV_ST_POOL. The candidate is returned by value and is on no list yet.
  SAINI_Device  Dev = {};

  Dev.CardId        = Exp->CardId;
  Dev.PortId        = Exp->PortId;
  Dev.Phy           = Phy;
  // A virtual phy overrides the reported type, so one that reports type 0 is not turned away later
  // as "no device". The address and protocol tests still apply to it.
  Dev.DevType       = Virtual ? (UINT8)SAINI_DEV_VIRTUAL : DevType;
  Dev.LinkRate      = Rate;
  Dev.IniProto      = Ini & 0x0F;
  Dev.TgtProto      = Tgt & 0x0F;
  Dev.SasAddr       = SAINI_ReadBe64 (Address);
  Dev.ParentSasAddr = Exp->SasAddr;
  return Dev;
}

// 0: take the candidate; 0xFFFFFFFF: skip it.
UINT32
SAINI_CheckAttaDev (SAINI_Device *ExpDev, CONST SAINI_Device *Dev)
{
  if (Dev->SasAddr == 0) {
    SAL_TRACE (5, "[%a,%d]attached SAS address is 0\n");
    return SAINI_FAIL;
  }

  if ((Dev->TgtProto == 0) && (Dev->IniProto == 0)) {
    SAL_TRACE (2, "[%a,%d]attached unknown device\n");
    return SAINI_FAIL;
  }

  if (Dev->DevType == SAINI_DEV_NONE) {
    if ((Dev->TgtProto & SAINI_PROTO_SATA) != 0) {
      SAL_TRACE (2, "[%a,%d]attached SATA device D2H error\n");
    } else {
      SAL_TRACE (2, "[%a,%d]attached no device\n");
    }

    return SAINI_FAIL;
  }

  // An address equal to the expander's parent means this phy leads back up the link the walk came
  // from. Such a candidate is skipped, or the parent would be reported again as a device below its
  // own child.
  if (Dev->SasAddr != ExpDev->ParentSasAddr) {
    return SAINI_OK;
  }

  SAL_TRACE (2, "[%a,%d]attached father addr:0x%llx\n", Dev->SasAddr);

  SAINI_DiscPort  *Port   = SAINI_PortOf (ExpDev);
  SAINI_Device    *Parent = SAINI_FindDevbySasAddr (Port, ExpDev->ParentSasAddr);
  SAINI_DiscCard  *Card = Port->Card;

  // This test decides only whether the extra trace is written. With or without it, a candidate
  // that is the parent is skipped.
  if ((Parent != NULL) && (Parent->DevType == SAINI_DEV_EXPANDER) &&
      (SAINI_InPhyGroup (Dev->Phy, Card->ExpPhy0) || SAINI_InPhyGroup (Dev->Phy, Card->ExpPhy1)))
  {
    SAL_TRACE (2, "[%a,%d]Card:%d EXP-EXP attched error\n", Card->CardId);
  }

  return SAINI_FAIL;
}

VOID
SAINI_CheckAttachIsNewDev (SAINI_Device *ExpDev, CONST SAINI_Device *Dev)
{
  // NULL is only traced, so a device that could not be taken does not keep the walk from the
  // remaining phys.
  if (SAINI_NotifyNewDev (ExpDev, Dev) == NULL) {
    SAL_TRACE (2, "[%a,%d]NotifyNewDev Error\n");
  }
}

VOID
SAINI_DownStreamDiscResp (SAINI_Expander *Exp, CONST SMP_DISCOVER_RSP *Rsp)
{
  SAINI_Device  *ExpDev  = Exp->Device;
  UINT8         DevType  = (Rsp->AttachedDevType >> 4) & 0x0F;
  UINT8         Routing  = Rsp->RoutingAttribute & 0x0F;

  SAL_TRACE (4, "[%a,%d]ucRoutAttri:%d\n", Routing);
  // A phy with routing attribute 0 routes directly and cannot have an expander behind it, so such
  // an answer is dropped before a candidate is built.
  if ((DevType == SAINI_DEV_EXPANDER) && (Routing == 0)) {
    SAL_TRACE (2, "[%a,%d]direct routing can not attach expander\n");
    return;
  }

  UINT8         Rate = Rsp->NegotiatedRate & 0x0F;
  // The rate is capped at that of the link to the expander, which the traffic has to cross as
  // well: with the expander at code 9 and the phy at code 10, the candidate gets 9.
  SAINI_Device  Dev  = Candidate (Exp, Rsp->PhyIdentifier, DevType, (Rsp->VirtualPhy & 0x80) != 0,
                                  (Rate < ExpDev->LinkRate) ? Rate : ExpDev->LinkRate, Rsp->AttachedIniProto,
                                  Rsp->AttachedTgtProto, Rsp->AttachedSasAddress);

  if (SAINI_CheckAttaDev (ExpDev, &Dev) != SAINI_OK) {
    return;
  }

  // The phy number comes from the answer and not from the request. It is a single byte, so it is
  // at most 255 and stays inside the 256-entry array.
  UINT32  Phy = Dev.Phy;

  // The change count serves the trace and the record only. The candidate is handed on whether or
  // not the count moved.
  if (Rsp->PhyChangeCount != Exp->PhyChangeCount[Phy]) {
    SAL_TRACE (4, "[%a,%d]Card %d port %d expander 0x%llx phy %d change %d times\n", Exp->CardId, Exp->PortId, Exp->SasAddr,
               Phy, (INT32)Rsp->PhyChangeCount - (INT32)Exp->PhyChangeCount[Phy]);
    Exp->PhyChangeCount[Phy] = Rsp->PhyChangeCount;
  }

  SAINI_CheckAttachIsNewDev (ExpDev, &Dev);
}

// 0: the descriptor's phy is taken; 0xFFFFFFFF: it is skipped.
UINT32
SAINI_CheckShortRespErr (CONST SMP_DISCOVER_SHORT_DESC *Desc)
{
  if (Desc->FunctionResult != 0) {
    SAL_TRACE (2, "[%a,%d]discover list failed with 0x%x\n", Desc->FunctionResult);
    return SAINI_FAIL;
  }

  if ((((Desc->AttachedDevType >> 4) & 0x07) == SAINI_DEV_EXPANDER) && ((Desc->VirtualRouting & 0x0F) == 0)) {
    SAL_TRACE (2, "[%a,%d]direct routing can not attach expander\n");
    return SAINI_FAIL;
  }

  return SAINI_OK;
}

VOID
SAINI_DownStreamDiscList (SAINI_Expander *Exp, CONST UINT8 *Response, UINT32 ResponseLen, UINT32 Asked)
{
  CONST SMP_DISCOVER_LIST_RSP_HEADER  *Header = (CONST SMP_DISCOVER_LIST_RSP_HEADER *)Response;
  UINT32                              Start   = Header->StartingPhyId;
  UINT32                              Count   = Header->NumberOfDescriptors;
  // A RESPONSE LENGTH of 29 declares 4 + 116 = 120 bytes. Less the 48-byte header that leaves 72,
  // which is room for 3 descriptors of 24 bytes.
  UINT32                              Length  = DeclaredLength (Response, ResponseLen);
  // Only descriptors wholly inside the answer.
  UINT32                              Room    = (Length < sizeof (*Header)) ? 0 :
                                                (Length - sizeof (*Header)) / sizeof (SMP_DISCOVER_SHORT_DESC);

  SAL_TRACE (4, "[%a,%d]discover list resp start phy:%d,end phy:%d,num of descr:%d\n", Start,
             (Count == 0) ? Start : Start + Count - 1, Count);
  // The reported count is cut to what was asked for and then to what the answer holds: 12
  // reported, 10 asked and room for 3 gives 3. Without this, the loop could read past the response
  // buffer.
  Count = (Count < Asked) ? Count : Asked;
  Count = (Count < Room) ? Count : Room;

  for (UINT32 Index = 0; Index < Count; Index++) {
    UINT32                         Phy  = Start + Index;
    CONST SMP_DISCOVER_SHORT_DESC  *Desc = (CONST SMP_DISCOVER_SHORT_DESC *)(Response + sizeof (*Header)) + Index;

    // Descriptors must run in unbroken phy order from the starting phy. A mismatch ends the whole
    // answer, since the later ones could not be assigned to phys either, whereas a bad descriptor
    // below is merely skipped. The range test also protects the array indexes and the cast to
    // UINT8: start 250 with index 6 would already be 256.
    if ((Phy >= SAINI_MAX_EXP_PHYS) || (Desc->PhyIdentifier != Phy)) {
      SAL_TRACE (2, "[%a,%d]Logic Phy:%d and Phy Identifier:%d is not matched.\n", Phy, Desc->PhyIdentifier);
      return;
    }

    if (SAINI_CheckShortRespErr (Desc) != SAINI_OK) {
      continue;
    }

    BOOLEAN       Virtual = (Desc->VirtualRouting & 0x80) != 0;
    SAINI_Device  Dev     = Candidate (Exp, (UINT8)Phy, (Desc->AttachedDevType >> 4) & 0x07, Virtual, Desc->NegotiatedRate & 0x0F,
                                       Desc->AttachedIniProto, Desc->AttachedTgtProto, Desc->AttachedSasAddress);

    if (Virtual) {
      SAL_TRACE (4, "[%a,%d]route attr:%d virtual:%a\n", Desc->VirtualRouting & 0x0F, "yes");
    }

    if (SAINI_CheckAttaDev (Exp->Device, &Dev) != SAINI_OK) {
      continue;
    }

    if ((Desc->PhyChangeCount != Exp->PhyChangeCount[Phy]) || (Dev.SasAddr != Exp->LastAttachedAddr[Phy])) {
      SAL_TRACE (4, "[%a,%d]change:%d to %d times,current addr:0x%llx(last addr:0x%llx),link rate:0x%x\n",
                 Exp->PhyChangeCount[Phy], Desc->PhyChangeCount, Dev.SasAddr, Exp->LastAttachedAddr[Phy], Dev.LinkRate);
      Exp->PhyChangeCount[Phy]   = Desc->PhyChangeCount;
      Exp->LastAttachedAddr[Phy] = Dev.SasAddr;
    }

    SAINI_CheckAttachIsNewDev (Exp->Device, &Dev);
  }
}

// Sends one DISCOVER for each phy from 0 to PhyNum - 1. A phy whose exchange fails is passed over,
// and only failed memory or an invalid port ends the loop early. With no phys, nothing is sent and
// the result is success.
UINT32
SAINI_ExecDiscover (SAINI_Expander *Exp)
{
  SAINI_Device    *Dev  = Exp->Device;
  SAINI_DiscPort  *Port = SAINI_PortOf (Dev);

  for (UINT32 Phy = 0; Phy < Exp->PhyNum; Phy++) {
    SmpExchange  Smp (SAINI_SmpReqLen (SMP_FUNC_DISCOVER), SAINI_SmpRspLen (SMP_FUNC_DISCOVER));

    if (!Smp.RequestOk ()) {
      SAL_TRACE (2, "[%a,%d]Err! Alloc SMP request memory failed\n");
      return SAINI_FAIL;
    }

    if (!Smp.ResponseOk ()) {
      SAL_TRACE (2, "[%a,%d]Err! Alloc SMP response memory failed\n");
      return SAINI_FAIL;
    }

    UINT8  *Request = Smp.Start (SMP_FUNC_DISCOVER);

    // Bytes 2 and 3 stay zero from Start, so the request allocates 0 dwords, and an answer with
    // RESPONSE LENGTH 0 is then accepted at full buffer length.
    Request[9] = (UINT8)Phy;
    SAL_TRACE (4, "[%a,%d]send discover request to phy:%d of expander:0x%llx\n", Phy, Exp->SasAddr);
    if (Smp.Send (Dev) != SAINI_OK) {
      SAL_TRACE (2, "[%a,%d]send DISCOVER to expander:0x%llx failed\n", Exp->SasAddr);
      if (SAINI_CheckPortValid (Port) != SAINI_OK) {
        DropPort (Port);
        return SAINI_FAIL;
      }

      continue;
    }

    // The state is tested after each exchange, so an answer counts only while the port is still in
    // its downstream pass.
    if (Port->DiscState != SAINI_DISC_DOWNSTREAM) {
      SAL_TRACE (2, "[%a,%d]Err! the disc process is disordered\n");
      continue;
    }

    if (DeclaredLength (Smp.Response (), Smp.ResponseLen ()) < kDiscoverRead) {
      SAL_TRACE (2, "[%a,%d]DISCOVER response of phy:%d from expander:0x%llx ends at RESPONSE LENGTH %d\n", Phy, Exp->SasAddr,
                 ((CONST SMP_RESPONSE_HEADER *)Smp.Response ())->ResponseLength);
      continue;
    }

    SAINI_DownStreamDiscResp (Exp, (CONST SMP_DISCOVER_RSP *)Smp.Response ());
  }

  return SAINI_OK;
}

// Asks for up to 10 phys at a time, in at most four requests. With 24 phys the requests start at
// 0, 10 and 20, the last asks for 4 descriptors (48 + 96 = 144 response bytes), and one request is
// left for a repeat.
UINT32
SAINI_ExecDiscoverList (SAINI_Expander *Exp)
{
  SAINI_Device    *Dev      = Exp->Device;
  SAINI_DiscPort  *Port     = SAINI_PortOf (Dev);
  UINT32          Start     = 0;
  UINT32          Requests  = 0;
  UINT32          Result    = SAINI_OK;

  do {
    // Repeats count too, so this bounds the loop even if the expander keeps failing or returns no
    // descriptors. Four full answers cover 40 phys.
    if (Requests == SAINI_DISC_LIST_MAX_REQ) {
      return SAINI_FAIL;
    }

    // Cannot wrap below zero: Start is 0 on the first turn, and the loop condition keeps it under
    // PhyNum on later ones.
    UINT32  Left        = Exp->PhyNum - Start;
    UINT32  Descriptors = (Left < SAINI_DISC_LIST_MAX_DESC) ? Left : SAINI_DISC_LIST_MAX_DESC;
    UINT32  RspLen      = sizeof (SMP_DISCOVER_LIST_RSP_HEADER) + Descriptors * sizeof (SMP_DISCOVER_SHORT_DESC);

    SmpExchange  Smp (SAINI_SmpReqLen (SMP_FUNC_DISCOVER_LIST), RspLen);

    if (!Smp.RequestOk ()) {
      SAL_TRACE (2, "[%a,%d]Alloc SMP request memory failed\n");
      return SAINI_FAIL;
    }

    if (!Smp.ResponseOk ()) {
      SAL_TRACE (2, "[%a,%d]Alloc SMP response memory failed\n");
      return SAINI_FAIL;
    }

    UINT8  *Request = Smp.Start (SMP_FUNC_DISCOVER_LIST);

    Request[2]  = 0xFF;
    // The request length in dwords after the first four bytes: 4 + 4 x 6 = 28, the size of
    // SMP_DISCOVER_LIST_REQ. It has to change along with that structure.
    Request[3]  = 0x06;
    Request[8]  = (UINT8)Start;
    Request[9]  = (UINT8)Descriptors;
    Request[10] = 0;
    // No phy filter, and descriptor type 1, the 24-byte short format. RspLen and the parser both
    // count on that size.
    Request[11] = 1;
    Requests++;
    Result = Smp.Send (Dev);
    if (Result != SAINI_OK) {
      SAL_TRACE (2, "[%a,%d]send DISCOVER LIST to expander:0x%llx failed\n", Exp->SasAddr);
      if (SAINI_CheckPortValid (Port) != SAINI_OK) {
        SAL_TRACE (2, "[%a,%d]Card:%d Port:%d is invalid,clr port rsc...\n", Exp->CardId, Exp->PortId);
        DropPort (Port);
        return SAINI_FAIL;
      }

      // In a do-while loop, continue goes to the condition at the bottom. Start has not moved, so
      // the next turn asks for the same phys again.
      continue;
    }

    CONST SMP_DISCOVER_LIST_RSP_HEADER  *Header = (CONST SMP_DISCOVER_LIST_RSP_HEADER *)Smp.Response ();

    if (Header->Header.FunctionResult != 0) {
      SAL_TRACE (2, "[%a,%d]DISCOVER LIST to expander:0x%llx rsp failed with 0x%x\n", Exp->SasAddr, Header->Header.FunctionResult);
      continue;
    }

    if (Port->DiscState == SAINI_DISC_DOWNSTREAM) {
      SAINI_DownStreamDiscList (Exp, Smp.Response (), Smp.ResponseLen (), Descriptors);
    } else {
      SAL_TRACE (2, "[%a,%d]Err! the disc process is disordered\n");
    }

    // Advances by the count the expander reported. A count of 0 leaves Start where it is, and the
    // same range is asked for again until the request limit is reached.
    Start += Header->NumberOfDescriptors;
  } while (Start < Exp->PhyNum);

  return Result;
}

// LongResponse comes from REPORT GENERAL, so that exchange has to succeed before this choice is
// made.
UINT32
SAINI_DiscExpander (SAINI_Expander *Exp)
{
  return (Exp->LongResponse != 0) ? SAINI_ExecDiscoverList (Exp) : SAINI_ExecDiscover (Exp);
}

// Takes one pending expander per turn and runs buffer switch, REPORT GENERAL and phy walk on it,
// in that order. It ends with result 0 when none is pending, with result 1 when REPORT GENERAL
// fails, or by clearing a port that is no longer valid.
VOID
SAINI_DownStreamDiscovering (SAINI_DiscPort *Port)
{
  for ( ; ; ) {
    if (SAINI_CheckPortValid (Port) != SAINI_OK) {
      DropPort (Port);
      return;
    }

    SAINI_Expander  *Exp = SAINI_GetExpByFlag (Port, SAINI_WALK_PENDING);

    if (Exp == NULL) {
      SAL_TRACE (4, "[%a,%d]Card:%d port:%d has no more expander to do down stream\n", Port->Card->CardId, Port->PortIndex);
      SAINI_NotifyDiscDone (Port, 0);
      return;
    }

    // Marked done before any exchange, so an expander whose walk fails is not picked again. If the
    // flag stayed pending, the loop would keep finding the same record.
    Exp->WalkFlag = SAINI_WALK_DONE;

    SAINI_Device  *Dev = Exp->Device;

    if (Dev == NULL) {
      SAS_BUG_TRACE ("[%a,%d]ASSERT fail BUG!\n");
      return;
    }

    // A failure here is only traced, and the walk goes on with whatever buffering state the
    // expander has.
    UINT32  Ret = SAINI_ExpanderBufferSwitch (Dev, 1);

    if (Ret != SAINI_OK) {
      SAL_TRACE (2, "[%a,%d](downstream)Card:%d port:%d ExpanderBufferSwitch to dev:0x%llx ret:%x\n", Dev->CardId, Dev->PortId,
                 Dev->SasAddr, Ret);
    }

    if (SAINI_ExecuteReportGeneral (Dev) != SAINI_OK) {
      SAL_TRACE (2, "[%a,%d](downstream)Card:%d port:%d report general to dev:0x%llx failed\n", Dev->CardId, Dev->PortId,
                 Dev->SasAddr);
      SAINI_NotifyDiscDone (Port, 1);
      return;
    }

    // The result is not used: trouble with one expander's phys does not stop the pass, and the
    // validity check at the top of the loop deals with a lost port.
    SAINI_DiscExpander (Exp);
  }
}

VOID
SAINI_DownStreamDiscover (SAINI_DiscPort *Port, SAINI_Expander *Exp)
{
  // Both must be set before the loop starts: answers are used only in the downstream state, and
  // the loop finds its expander by the pending flag. A record already walked in an earlier pass
  // becomes pending again here.
  Port->DiscState = SAINI_DISC_DOWNSTREAM;
  Exp->WalkFlag   = SAINI_WALK_PENDING;
  SAINI_DownStreamDiscovering (Port);
}

}  // namespace

UINT32
SAINI_SmpReqLen (UINT8 Function)
{
  CONST SmpLengths  *Entry = LengthsOf (Function);

  return (Entry == NULL) ? 0 : Entry->Request;
}

// 0 is returned for an unknown function and also for DISCOVER LIST, whose caller works out the
// length itself, so 0 alone does not mean that the function is unsupported.
UINT32
SAINI_SmpRspLen (UINT8 Function)
{
  CONST SmpLengths  *Entry = LengthsOf (Function);

  return (Entry == NULL) ? 0 : Entry->Response;
}

VOID
SAINI_UpStreamDiscover (SAINI_Device *Dev)
{
  SAINI_DiscPort  *Port = SAINI_PortOf (Dev);

  if (Port == NULL) {
    SAS_BUG_TRACE ("[%a,%d]ASSERT fail BUG!\n");
    return;
  }

  SAINI_Expander  *Exp = SAINI_FindExpBySasAddr (Port, Dev->SasAddr);

  // A known expander keeps its record, and with it the phy change counts and last attached
  // addresses that the new answers are compared with.
  if (Exp == NULL) {
    Exp = SAINI_GetFreeExpander (Port->Card);
    if (Exp == NULL) {
      SAL_TRACE (2, "[%a,%d]Card:%d get free expander node failed\n", Dev->CardId);
      return;
    }

    Exp->Device     = Dev;
    Exp->CardId     = Dev->CardId;
    Exp->PortId     = Dev->PortId;
    Exp->RetryCount = 0;
    Exp->SasAddr    = Dev->SasAddr;
    // Stays 0 until REPORT GENERAL supplies the real count.
    Exp->PhyNum     = 0;
    // The link back from the device is needed before the walk, because SAINI_ExecuteReportGeneral
    // reaches the record through it and fails if it is NULL.
    Dev->Expander   = Exp;
    SAINI_AddExpList (Port, Exp);
  }

  SAINI_DownStreamDiscover (Port, Exp);
}

VOID
SAINI_HexDump (CONST CHAR8 *Title, CONST VOID *Buffer, UINT32 Length)
{
  if (Buffer == NULL) {
    DEBUG ((DEBUG_INFO, "buffer is null\n"));
    return;
  }

  CONST UINT8  *Bytes = (CONST UINT8 *)Buffer;
  UINT32       Index  = 0;

  DEBUG ((DEBUG_INFO, "%a\n", Title));
  // Prints full rows of four bytes only. A 30-byte REPORT GENERAL answer gives seven rows, and the
  // last two bytes are left to the block below.
  for ( ; Index + 4 <= Length; Index += 4) {
    DEBUG ((DEBUG_INFO, "%04x 0x%02x, 0x%02x, 0x%02x, 0x%02x \n", Index, Bytes[Index], Bytes[Index + 1], Bytes[Index + 2],
            Bytes[Index + 3]));
  }

  // Prints the one to three bytes left over, on a row of their own. A length that divides by four
  // skips this.
  if (Index < Length) {
    DEBUG ((DEBUG_INFO, "%04x", Index));
    for ( ; Index < Length; Index++) {
      DEBUG ((DEBUG_INFO, " 0x%02x ", Bytes[Index]));
    }

    DEBUG ((DEBUG_INFO, "\n"));
  }
}
