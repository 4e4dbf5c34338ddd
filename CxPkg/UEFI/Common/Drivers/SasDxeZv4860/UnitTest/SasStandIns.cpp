#include "SasStandIns.h"

namespace sastest {

namespace {
StandIns gCalls;
}

StandIns &Calls() { return gCalls; }
void ResetStandIns() { gCalls = StandIns(); }

}  // namespace sastest

using sastest::Calls;

// ---------------------------------------------------------------- discovery

UINT32 SAINI_InitDiscRsc(UINT8 CardId, CONST SAINI_EventFuncs *Funcs) {
  Calls().initDiscCards.push_back(CardId);
  return (Funcs == nullptr || Funcs->pfnSendSmp == nullptr) ? SAL_FAIL : Calls().initDiscResult;
}

VOID SAINI_ReleaseDiscRsc(UINT8 CardId) { Calls().releaseDiscCards.push_back(CardId); }

VOID SAINI_PortDownNotify(UINT8 CardId, UINT32 FwPortId) { Calls().portDownNotifies.push_back({CardId, FwPortId}); }

UINT32 SAL_SendDiscSmp(struct SAINI_Device *, VOID *, UINT32, VOID *, UINT32) { return SAL_FAIL; }
UINT32 SAL_DiscAddDisk(struct SAINI_Device *) { return SAL_FAIL; }
VOID SAL_DiscDelDisk(struct SAINI_Device *) {}

// ------------------------------------------------- events and translation

VOID SAL_EventInit(VOID) { Calls().eventInits++; }
VOID SAT_InitCmdTable(VOID) { Calls().satTableInits++; }
VOID SAT_FreeInnerMem(SAL_MSG *Msg) { Calls().innerMemFreed.push_back(Msg); }

UINT32 SAL_AbortPortDevIO(SAL_CARD *, SAL_PORT *Port) {
  Calls().portAborts.push_back(Port->FwPortId);
  return SAL_OK;
}

namespace {
template <typename Map>
uint32_t ResultFor(const Map &map, uint64_t key) {
  auto it = map.find(key);
  return it == map.end() ? SAL_OK : it->second;
}
}  // namespace

UINT32 SAL_SasTestUnit(SAL_CARD *, SAL_DEV *Dev) {
  Calls().testUnitCalls.push_back(Dev->SasAddr);
  return ResultFor(Calls().testUnitResult, Dev->SasAddr);
}

UINT32 SAL_SaSReadCapacity10(SAL_CARD *, SAL_DEV *Dev, SasDevInfo *Info) {
  uint32_t result = ResultFor(Calls().readCap10Result, Dev->SasAddr);
  if (result == SAL_OK) {
    auto it = Calls().readCap10.find(Dev->SasAddr);
    Info->BlockSize = it == Calls().readCap10.end() ? 512 : it->second.first;
    Info->LastBlock = it == Calls().readCap10.end() ? 0x1FFFFF : it->second.second;
  }
  return result;
}

UINT32 SAL_SaSReadCapacity16(SAL_CARD *, SAL_DEV *Dev, SasDevInfo *Info) {
  Calls().readCap16Calls.push_back(Dev->SasAddr);
  uint32_t result = ResultFor(Calls().readCap16Result, Dev->SasAddr);
  if (result == SAL_OK) {
    auto it = Calls().readCap16.find(Dev->SasAddr);
    Info->BlockSize = it == Calls().readCap16.end() ? 4096 : it->second.first;
    Info->LastBlock = it == Calls().readCap16.end() ? 0x3FFFFFFFFULL : it->second.second;
  }
  return result;
}

EFI_STATUS RegisterSasDevice(SAS_DRIVER_CONTEXT *, SasDevInfo *Info) {
  Calls().registered.push_back(*Info);
  Calls().registeredIdentify.push_back(
      Info->SataIdentify ? std::vector<uint16_t>(Info->SataIdentify, Info->SataIdentify + SAL_IDENTIFY_WORDS)
                         : std::vector<uint16_t>());
  return EFI_SUCCESS;
}

// ---------------------------------------- SAL callbacks of the low level

// Keeps the phy and port records as SAL's event handling leaves them.
UINT32 SAL_PhyEvent(SAL_PORT *Port, SAL_PHY *Phy, SAL_PHY_EVENT *Event) {
  Calls().phyEvents.push_back({Port, Phy, *Event});
  if (Event->Event == SAL_PHY_EVENT_UP) {
    Phy->PortId = uint8_t(Event->PortId);
    Phy->PhyState = SAL_PHY_LINK_UP;
    Phy->LinkRate = uint8_t(Event->LinkRate);
    if (Port != nullptr) {
      Port->FwPortId = Event->PortId;
      Port->DevType = Phy->IdentifyFrame[0] >> 4;
      Port->PortState = SAL_PORT_UP;
    }
  } else {
    Phy->PhyState = Event->Event == SAL_PHY_EVENT_STOPPED ? SAL_PHY_STOPPED : SAL_PHY_LINK_DOWN;
  }
  return Calls().phyEventResult;
}

// As SAL's callbacks keep the port's count of registered devices.
VOID SAL_AddDevCB(SAL_DEV *Dev, UINT32 Status) {
  Calls().addDevCbs.push_back({Dev, Status});
  if (Dev->Port != nullptr) Dev->Port->DevNum++;
}

VOID SAL_DelDevCB(SAL_DEV *Dev, UINT32 Status) {
  Calls().delDevCbs.push_back({Dev, Status});
  if (Dev->Port != nullptr && Dev->Port->DevNum > 0) Dev->Port->DevNum--;
}

VOID SAL_AbortDevIOCB(SAL_DEV *Dev, UINT32 Status) { Calls().abortDevIoCbs.push_back({Dev, Status}); }

// ------------------------------------------- recording operation slots

namespace sastest {
namespace {

UINT32 RecChipOperation(SAL_CARD *, UINT32 Opcode, VOID *) {
  Calls().chipOps.push_back(Opcode);
  return Calls().chipOpResult;
}

UINT32 RecPhyOperation(SAL_CARD *Card, UINT32 Opcode, SAL_PHY_OPT_REQ *Request) {
  Calls().phyOps.push_back({Request->CardId, Opcode, Request->PhyId, Request->Param});
  if (Calls().phyOp) {
    return Calls().phyOp(Card, Opcode, Request);
  }
  // As the phy start and stop leave a phy: started (link down) or stopped.
  Card->Phy[Request->PhyId]->PhyState = (Opcode == SAL_PHY_OPEN) ? SAL_PHY_LINK_DOWN : SAL_PHY_STOPPED;
  return SAL_OK;
}

UINT32 RecPortOperation(SAL_CARD *, UINT32, VOID *Request) {
  Calls().portOps.push_back(Request);
  return SAL_OK;
}

UINT32 RecDevOperation(SAL_DEV *, UINT32) { return SAL_OK; }

UINT32 RecEhAbortOperation(UINT32 Opcode, VOID *DevOrMsg) {
  Calls().aborts.push_back({Opcode, DevOrMsg});
  return Calls().abortResult;
}

UINT32 RecSendMsg(SAL_MSG *) { return SAL_FAIL; }

UINT32 RecIntrInquiryOperation(SAL_CARD *Card, UINT32 Mode, UINT32 PhyId) {
  Calls().inquiries.push_back({Mode, PhyId});
  return Calls().inquiry ? Calls().inquiry(Card, Mode, PhyId) : SAL_INQ_NOTHING;
}

UINT32 RecPhyIntrSer(SAL_CARD *, UINT32 InquiryResult, UINT32 PhyId) {
  Calls().phyServices.push_back({InquiryResult, PhyId});
  return Calls().phyServiceResult;
}

UINT32 RecCQIntrSer(SAL_CARD *) {
  Calls().cqServices++;
  return Calls().cqServiceResult;
}

}  // namespace

void InstallRecordingSlots(SAL_CARD *card) {
  card->Ops.pfnChipOpt = RecChipOperation;
  card->Ops.pfnPhyOpt = RecPhyOperation;
  card->Ops.pfnPortOpt = RecPortOperation;
  card->Ops.pfnDevOpt = RecDevOperation;
  card->Ops.pfnAbortDevMsg = RecEhAbortOperation;
  card->Ops.pfnSendMsg = RecSendMsg;
  card->Ops.pfnIntrInquiryOpt = RecIntrInquiryOperation;
  card->Ops.pfnPhyIntrSer = RecPhyIntrSer;
  card->Ops.pfnCQIntrSer = RecCQIntrSer;
}

}  // namespace sastest
