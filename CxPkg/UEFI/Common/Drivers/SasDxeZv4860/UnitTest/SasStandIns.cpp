/*
 * Fakes the low-level layer beneath SAL, so that tests can see what SAL asks of it and script the
 * replies. InstallRecordingSlots points a card's operation slots at the Rec functions, which log
 * to the one shared StandIns record and then answer from a scripted function, a scripted result or
 * a default. Default answers to device registration, device aborts and SSP commands run the
 * completion callback before the slot returns, so callers see it nested inside their own call.
 * Because the record is shared, it has to be reset between tests. PlaceControllerRegisters stands
 * apart and sets up a controller's PCI function before the probe.
 */
#include "SasStandIns.h"

#include <Board/Board.h>
#include <Board/Models/Pcie.h>
#include <Board/Models/SasController.h>

namespace sastest {

namespace {
StandIns gCalls;
}

StandIns &Calls() { return gCalls; }
// Assigning a fresh record drops the logs and also the scripted functions and results, so a test
// has to script its answers after this call.
void ResetStandIns() { gCalls = StandIns(); }

}  // namespace sastest

using sastest::Calls;

namespace {
// A key without an entry means success, so tests list only the addresses that should fail.
template <typename Map>
uint32_t ResultFor(const Map &map, uint64_t key) {
  auto it = map.find(key);
  return it == map.end() ? SAL_OK : it->second;
}

// Writes the most significant byte first: 0x1FFFFF with length 4 becomes 00 1F FF FF.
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
      // The call is logged before this check, so failed attempts count too. A refusal returns
      // without running pfnDone.
      if (ResultFor(Calls().testUnitResult, address) != SAL_OK) return SAL_FAIL;
      break;
    case 0x25: {
      if (ResultFor(Calls().readCap10Result, address) != SAL_OK) return SAL_FAIL;
      auto it = Calls().readCap10.find(address);
      // The reply carries the last block first and the block size second, the reverse of the pair
      // in the map. The default, 0x200000 blocks of 512 bytes, is 1 GiB.
      PutBigEndian(data, it == Calls().readCap10.end() ? 0x1FFFFF : it->second.second, 4);
      PutBigEndian(data + 4, it == Calls().readCap10.end() ? 512 : it->second.first, 4);
      break;
    }
    case 0x9E: {
      Calls().readCap16Calls.push_back(address);
      if (ResultFor(Calls().readCap16Result, address) != SAL_OK) return SAL_FAIL;
      auto it = Calls().readCap16.find(address);
      // The default last block needs more than 32 bits, so it could not be expressed in the 4-byte
      // field of the shorter reply above.
      PutBigEndian(data, it == Calls().readCap16.end() ? 0x3FFFFFFFFULL : it->second.second, 8);
      PutBigEndian(data + 8, it == Calls().readCap16.end() ? 4096 : it->second.first, 4);
      break;
    }
    default:
      return SAL_FAIL;
  }
  // The status has to be in place before pfnDone, which may read it.
  Msg->stStatus.enDrvResp = SAL_DRV_RESP_SUCCESS;
  Msg->stStatus.ScsiStatus = 0;
  Msg->pfnDone(Msg);
  return SAL_OK;
}
}  // namespace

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
    // A scripted answer replaces the default entirely, so it must set the phy state itself if the
    // test relies on it.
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

// As the low level answers a registration (0) or deregistration (1):
// through SAL's callbacks before it returns.
UINT32 RecDevOperation(SAL_DEV *Dev, UINT32 Opcode) {
  Calls().devOps.push_back({Dev->SasAddr, Opcode});
  if (Calls().devOp) return Calls().devOp(Dev, Opcode);
  if (Opcode == 0) {
    SAL_AddDevCB(Dev, 0);
  } else {
    SAL_DelDevCB(Dev, 0);
  }
  return SAL_OK;
}

// As the low level answers an accepted abort of a device's I/O (1):
// through SAL's callback before it returns.
UINT32 RecEhAbortOperation(UINT32 Opcode, VOID *DevOrMsg) {
  Calls().aborts.push_back({Opcode, DevOrMsg});
  // The cast holds for opcode 1, where the pointer is a device; other opcodes are just logged and
  // answered with the result.
  if (Calls().abortResult == SAL_OK && Opcode == 1) SAL_AbortDevIOCB(static_cast<SAL_DEV *>(DevOrMsg), 0);
  return Calls().abortResult;
}

UINT32 RecSendMsg(SAL_MSG *Msg) {
  if (Calls().sendMsg) return Calls().sendMsg(Msg);
  // AnswerSsp reads the address through Dev, hence the null check.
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

// Call this after the probe, on a card that already exists; operations made earlier went to the
// card's own slots and are not logged.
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

namespace sastest {

void PlaceControllerRegisters(zv::Board &board, unsigned id, uint64_t base) {
  const zv::SasController::PciLocation &pci = board.Soc().sas.Find(id)->Pci();
  const zv::PciLocation location{pci.bus, pci.device, pci.function};
  zv::Bus &bus = board.GetBus();
  // Offset 0x24 is BAR 5 (0x10 + 5 * 4). The write is 4 bytes wide, so the base has to lie below 4
  // GiB.
  bus.Write(zv::PcieRootComplex::EcamAddress(location, 0x24), 4, base);
  const uint64_t command = zv::PcieRootComplex::EcamAddress(location, 0x04);
  // Bits 1 and 2 (0x6) turn on memory space and bus mastering; reading first keeps the other
  // command bits. The base is already set when decoding starts.
  bus.Write(command, 2, bus.Read(command, 2) | 0x6);
}

}  // namespace sastest
