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

// ------------------------------------------------- low-level slots

UINT32 Tavro_ChipOperation(SAL_CARD *, UINT32 Opcode, VOID *) {
  Calls().chipOps.push_back(Opcode);
  return Calls().chipOpResult;
}

UINT32 Tavro_PhyOperation(SAL_CARD *Card, UINT32 Opcode, SAL_PHY_OPT_REQ *Request) {
  Calls().phyOps.push_back({Request->CardId, Opcode, Request->PhyId, Request->Param});
  if (Calls().phyOp) {
    return Calls().phyOp(Card, Opcode, Request);
  }
  // As the phy start and stop leave a phy: started (link down) or stopped.
  Card->Phy[Request->PhyId]->PhyState = (Opcode == SAL_PHY_OPEN) ? SAL_PHY_LINK_DOWN : SAL_PHY_STOPPED;
  return SAL_OK;
}

UINT32 Tavro_PortOperation(SAL_CARD *, UINT32, VOID *Request) {
  Calls().portOps.push_back(Request);
  return SAL_OK;
}

UINT32 Tavro_DevOperation(SAL_DEV *, UINT32) { return SAL_OK; }

UINT32 Tavro_EhAbortOperation(UINT32 Opcode, VOID *DevOrMsg) {
  Calls().aborts.push_back({Opcode, DevOrMsg});
  return Calls().abortResult;
}

UINT32 Tavro_SalSendMsg(SAL_MSG *) { return SAL_FAIL; }

UINT32 Tavro_IntrInquiryOperation(SAL_CARD *Card, UINT32 Mode, UINT32 PhyId) {
  Calls().inquiries.push_back({Mode, PhyId});
  return Calls().inquiry ? Calls().inquiry(Card, Mode, PhyId) : SAL_INQ_NOTHING;
}

UINT32 Tavro_PhyIntrSer(SAL_CARD *, UINT32 InquiryResult, UINT32 PhyId) {
  Calls().phyServices.push_back({InquiryResult, PhyId});
  return Calls().phyServiceResult;
}

UINT32 Tavro_CQIntrSer(SAL_CARD *) {
  Calls().cqServices++;
  return Calls().cqServiceResult;
}

VOID Tavro_InitProtocolOps(TAVRO_CARD *) { Calls().protocolOpsInits++; }

UINT32 Tavro_ReqStateChg(TAVRO_REQ *Req, UINT32 Event) {
  Calls().reqEvents.push_back({Req->Iptt, Event});
  return SAL_OK;
}
