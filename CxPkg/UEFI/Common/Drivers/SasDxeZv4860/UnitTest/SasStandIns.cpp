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

UINT32 SAL_DiscAddDisk(struct SAINI_Device *) { return SAL_FAIL; }
VOID SAL_DiscDelDisk(struct SAINI_Device *) {}

// ------------------------------------------------------------ events

VOID SAL_EventInit(VOID) { Calls().eventInits++; }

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

void PutBigEndian(uint8_t *bytes, uint64_t value, unsigned length) {
  for (unsigned i = 0; i < length; i++) bytes[i] = uint8_t(value >> (8 * (length - 1 - i)));
}

// The SSP commands the hand-over of disks sends, answered at once.
UINT32 AnswerSsp(SAL_MSG *Msg) {
  const uint64_t address = Msg->Dev->SasAddr;
  uint8_t *data = reinterpret_cast<uint8_t *>(Msg->Proto.Ssp.DataBuffer);
  switch (Msg->Cmd.Cdb[0]) {
    case 0x00:
      Calls().testUnitCalls.push_back(address);
      if (ResultFor(Calls().testUnitResult, address) != SAL_OK) return SAL_FAIL;
      break;
    case 0x25: {
      if (ResultFor(Calls().readCap10Result, address) != SAL_OK) return SAL_FAIL;
      auto it = Calls().readCap10.find(address);
      PutBigEndian(data, it == Calls().readCap10.end() ? 0x1FFFFF : it->second.second, 4);
      PutBigEndian(data + 4, it == Calls().readCap10.end() ? 512 : it->second.first, 4);
      break;
    }
    case 0x9E: {
      Calls().readCap16Calls.push_back(address);
      if (ResultFor(Calls().readCap16Result, address) != SAL_OK) return SAL_FAIL;
      auto it = Calls().readCap16.find(address);
      PutBigEndian(data, it == Calls().readCap16.end() ? 0x3FFFFFFFFULL : it->second.second, 8);
      PutBigEndian(data + 8, it == Calls().readCap16.end() ? 4096 : it->second.first, 4);
      break;
    }
    default:
      return SAL_FAIL;
  }
  Msg->stStatus.enDrvResp = SAL_DRV_RESP_SUCCESS;
  Msg->stStatus.ScsiStatus = 0;
  Msg->pfnDone(Msg);
  return SAL_OK;
}
}  // namespace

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

// As SAL's callback records the abort's outcome in the device.
VOID SAL_AbortDevIOCB(SAL_DEV *Dev, UINT32 Status) {
  Calls().abortDevIoCbs.push_back({Dev, Status});
  if (Dev != nullptr) Dev->LLOptStatus = Status == 0 ? 0 : (Status == 1 ? 2 : 1);
}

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

UINT32 RecSendMsg(SAL_MSG *Msg) {
  return (Msg->MsgType == SAL_MSG_SSP && Msg->Dev != nullptr) ? AnswerSsp(Msg) : SAL_FAIL;
}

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
