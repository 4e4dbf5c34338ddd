// Fuzz target of what the controller hands back: completion-queue entries,
// the write pointer it publishes, and the status buffers of the requests
// (error record, RESPONSE IU, SMP response, D2H FIS), taken through the
// completion queue walk and the response functions of every protocol.
//
// Input: byte 0 the number of outstanding requests (1 to 8), byte 1 their
// protocols (2 bits each: SSP, STP, SMP, task management), byte 2 how far
// the published write pointer moves (may reach past the depth), byte 3 the
// SMP response buffer's length; then per request 80 bytes of status buffer
// (error record, then the response); the rest is completion entries. An
// entry's IPTT with bit 15 clear names an outstanding request (modulo
// their number), with bit 15 set it is taken as it stands.
#include <Board/Models/SasController.h>
#include <Fuzz/FuzzPlatform.h>

#include "../Sat.h"
#include "../Tavro.h"
#include "LibraryConstructors.h"
#include "SasTestConfig.h"
#include "SasStandIns.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

constexpr size_t kStatusBytes = 80;

struct State {
  SAL_CARD *card = nullptr;
  TAVRO_CARD *ll = nullptr;
  SAL_DEV *ssp = nullptr;
  SAL_DEV *stp = nullptr;
  SAL_DEV *exp = nullptr;
};

State &S() {
  static State state;
  return state;
}

SAL_DEV *NewDevice(uint32_t type, uint64_t address) {
  SAL_DEV *dev = SAL_GetFreeDev(S().card);
  dev->DevType = type;
  dev->SasAddr = address;
  dev->ST = SAL_DEV_ST_ACTIVE;
  dev->Port = S().card->Port[0];
  Tavro_RegDev(dev);
  return dev;
}

void SetUp() {
  zv::fuzz::FuzzPlatform &fp = zv::fuzz::FuzzPlatform::Get();
  fp.Construct({HostServicesLibConstructor, BaseDebugLibSerialPortConstructor, UefiBootServicesTableLibConstructor});
  gSalGlobal.PrintLevel = SAL_PRINT_LEVEL_DEFAULT;
  SasCtrlConfig config = sastest::TestCtrlConfig();
  sastest::PlaceControllerRegisters(fp.GetBoard(), 1, config.bus_addr);
  if (sas_init(&config) != SAL_OK) {
    zv::Fail("fuzz: the controller probe failed");
  }
  S().card = SAL_GetCard(1);
  S().ll = Tavro_CardOf(S().card);
  S().card->Port[0]->DevType = 2;
  S().ssp = NewDevice(SAL_DEV_SAS, 0x5000000000000001ULL);
  S().stp = NewDevice(SAL_DEV_SATA, 0x5000000000000002ULL);
  S().exp = NewDevice(SAL_DEV_EXP, 0x5000000000000003ULL);
}

void Done(SAL_MSG *) {}

// An outstanding request of the given protocol, as the send operation
// leaves it once the controller has the entry.
TAVRO_REQ *Outstanding(uint32_t protocol, uint32_t smpLength, std::vector<VOID *> &pools) {
  State &s = S();
  SAL_MSG *msg = SAL_GetMsg(s.card);
  if (msg == nullptr) return nullptr;
  SAL_DEV *dev = protocol == SAL_MSG_STP ? s.stp : protocol == SAL_MSG_SMP ? s.exp : s.ssp;
  msg->Dev = dev;
  msg->MsgType = protocol;
  msg->TransferDir = SAL_XFER_NONE;
  msg->pfnDone = Done;
  if (protocol == SAL_MSG_SMP) {
    msg->Proto.Smp.ResponseLen = smpLength;
    msg->Proto.Smp.Response = smpLength == 0 ? nullptr : AllocatePool(smpLength);
    if (msg->Proto.Smp.Response != nullptr) pools.push_back(msg->Proto.Smp.Response);
  }
  TAVRO_REQ *req = Tavro_GetTavroReq(s.ll, Tavro_ReqTypeOfProtocol(protocol));
  if (req == nullptr) {
    SAL_FreeMsg(msg);
    return nullptr;
  }
  req->CmdTable = Tavro_GetCmdTable(s.ll, req->Iptt, &req->CmdTableAddr);
  req->QueueId = gTavroIoQueueId;
  req->Dev = static_cast<TAVRO_DEV *>(dev->LLDev);
  req->Ops = &gTavroProtocolOps[protocol];
  req->SalMsg = msg;
  req->pfnCompletion = Tavro_ReqCallBack;
  req->TmFunc = SAL_TMF_ABORT_TASK_SET;
  msg->Htag = req->Iptt;
  return req;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zv::fuzz::FuzzPlatform &fp = zv::fuzz::FuzzPlatform::Get();
  fp.Once(SetUp);
  if (size < 4) return 0;
  auto input = zv::fuzz::ExactCopy(data, size);
  const uint8_t *in = input.get();

  zv::fuzz::FuzzPlatform::Guard([&] {
    zv::fuzz::NoLeaks guard;
    State &s = S();
    zv::SasController &controller = *fp.GetBoard().Soc().sas.Find(1);
    const unsigned count = 1 + in[0] % 8;
    std::vector<VOID *> pools;
    std::vector<TAVRO_REQ *> reqs;
    std::vector<SAL_MSG *> msgs;
    size_t at = 4;
    for (unsigned i = 0; i < count; i++) {
      TAVRO_REQ *req = Outstanding((in[1] >> (2 * (i % 4))) & 3, in[3], pools);
      if (req == nullptr) break;
      reqs.push_back(req);
      msgs.push_back(req->SalMsg);
      const size_t n = std::min(kStatusBytes, size - std::min(at, size));
      CopyMem(static_cast<uint8_t *>(req->CmdTable) + 0x20, in + at, n);
      at += n;
    }

    // The entries the controller posted, at the driver's read pointer on.
    TAVRO_QUEUE &cq = s.ll->Cq[gTavroIoQueueId];
    const uint32_t moved = in[2];
    for (uint32_t k = 0; k < moved && k + 1 < cq.Depth && at < size; k++) {
      uint32_t entry[4] = {};
      const size_t n = std::min<size_t>(16, size - at);
      CopyMem(entry, in + at, n);
      at += n;
      if (!reqs.empty() && !(entry[1] & 0x8000)) {
        entry[1] = (entry[1] & ~0xFFFFu) | reqs[(entry[1] & 0x7FFF) % reqs.size()]->Iptt;
      }
      CopyMem(reinterpret_cast<VOID *>(cq.Base + 16ull * ((cq.Pointer + k) % cq.Depth)), entry, 16);
    }
    controller.SetCqWritePointer(gTavroIoQueueId, cq.Pointer + moved);
    Tavro_CQIntrSer(s.card);
    controller.SetCqWritePointer(gTavroIoQueueId, cq.Pointer);

    // Whatever is left outstanding goes back, as an abort would take it.
    for (TAVRO_REQ *req : s.ll->ActiveReq) {
      if (req != nullptr) {
        Tavro_ReqStateChg(req, req->State == TAVRO_REQ_SUSPECT ? TAVRO_REQ_EVENT_SUSPECT_REL : TAVRO_REQ_EVENT_RELEASE);
      }
    }
    for (SAL_MSG *msg : msgs) SAL_FreeMsg(msg);
    for (VOID *pool : pools) FreePool(pool);
    if (s.ll->FreeReqNum != s.ll->IoNum) zv::Fail("fuzz: requests lost");
    fp.GetBoard().Serial().Clear();
  });
  return 0;
}
