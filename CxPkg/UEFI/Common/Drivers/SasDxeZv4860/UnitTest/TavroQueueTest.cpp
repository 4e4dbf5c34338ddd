// The low-level request engine against the controller model: what the
// controller decodes of each protocol's request, the delivery queue's room,
// the completion queue walk, the request state machine and the cost of a
// send.
#include "SasTestPlatform.h"

namespace sastest {
namespace {

// Keeps width bits of the word, starting at bit shift. Bits(w, 8, 9) moves bit 8 down to bit 0 and
// masks with 0x1FF, so it yields bits 16 to 8. The width must stay below 32, because shifting 1u
// by 32 is undefined.
uint32_t Bits(uint32_t word, unsigned shift, unsigned width) { return (word >> shift) & ((1u << width) - 1); }

// Three ports: an SSP end device on phy 0, an expander on phy 1 with a SATA
// disk behind it, a SATA disk directly on phy 2.
class Requests : public TavroCard {
 protected:
  // The base class comes first, since Wire and Register work on the card it sets up. Both exp and
  // stp take the port of phy 1, which is why requests for the disk behind the expander show up in
  // the expander target's exchanges and not in a target of their own.
  void SetUp() override {
    TavroCard::SetUp();
    sasTarget = Wire({0});
    expander = Wire({1}, zv::SasTarget::Kind::Sas, 2);
    sataTarget = Wire({2}, zv::SasTarget::Kind::SataDirect);
    ssp = Register(SAL_DEV_SAS, kTargetAddress, PortOf(0));
    exp = Register(SAL_DEV_EXP, kTargetAddress + 1, PortOf(1));
    stp = Register(SAL_DEV_SATA, 0x5000CCA0000000B1ULL, PortOf(1));
    sata = Register(SAL_DEV_SATA, 0x5000CCA0000000C2ULL, PortOf(2));
  }

  // Refers to the newest decoded request, so a test reads it before its next send. At least one
  // request must have been consumed, as back() on an empty container is undefined.
  const zv::SasController::Decoded &Last() { return Controller().Consumed().back(); }

  std::shared_ptr<zv::ScriptedTarget> sasTarget, expander, sataTarget;
  SAL_DEV *ssp = nullptr, *exp = nullptr, *stp = nullptr, *sata = nullptr;
};

// Each row sends one request and compares it with what the controller decoded at the doorbell. The
// checks after the loop then look at the same traffic from the targets' side, so the order of the
// rows is part of the test.
TEST_F(Requests, WhatTheControllerDecodesOfEachProtocol) {
  struct Expect {
    // The rows fill these members by position. The first eight are fields the controller model
    // decodes by name; b5, b7to6 and b16to8 are raw bits of dword 0, dw1b10 is bit 10 of dword 1
    // and dw2b23to15 is bits 23 to 15 of dword 2.
    uint32_t cmd, frameType, dir, prio, frameLen, dataLen, sges, reset;
    uint32_t b5, b7to6, b16to8, dw1b10, dw2b23to15;
  };
  struct Case {
    const char *name;
    // The message is built and sent only when the loop calls this, so the count of consumed
    // requests can be taken just before it.
    std::function<uint32_t()> send;
    SAL_DEV *dev;
    Expect e;
  };
  const uint32_t abortFlag = 1;
  const Case cases[] = {
      {"SSP READ(10) of 4 KiB", [&] { return Send(Ssp(ssp, {0x28, 0, 0, 0, 0, 0, 0, 0, 8, 0}, SAL_XFER_FROM_DEVICE, 4096)); },
       ssp, {1, 1, 1, 0, 13, 4096, 1, 0, 1, 2, 1, 0, 256}},
      {"SSP WRITE(10)", [&] { return Send(Ssp(ssp, {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, SAL_XFER_TO_DEVICE, 512)); }, ssp,
       {1, 1, 2, 0, 13, 512, 1, 0, 1, 2, 1, 0, 256}},
      {"SSP TEST UNIT READY", [&] { return Send(Ssp(ssp, {0x00, 0, 0, 0, 0, 0})); }, ssp,
       {1, 1, 0, 0, 13, 0, 0, 0, 1, 2, 1, 0, 256}},
      {"task management", [&] {
         // The only SSP row with frame type 2 and priority 1. It carries no data, so its data
         // length and SGE count are 0.
         SAL_MSG *m = Message(ssp, SAL_MSG_TM);
         m->TmfFunc = SAL_TMF_ABORT_TASK_SET;
         return Send(m);
       }, ssp, {1, 2, 0, 1, 13, 0, 0, 0, 1, 2, 1, 0, 256}},
      {"SMP REPORT GENERAL", [&] { return Send(Smp(exp, {0x40, 0x00, 0, 0, 0, 0, 0, 0}, 32)); }, exp,
       {2, 1, 0, 1, 2, 0, 0, 0, 1, 0, 1, 1, 256}},
      {"STP READ DMA EXT behind the expander", [&] { return Send(Ata(stp, 0x25, SAL_XFER_FROM_DEVICE, 1024)); }, stp,
       {3, 4, 1, 0, 12, 1024, 1, 0, 0, 0, 0, 1, 7}},
      {"SATA IDENTIFY DEVICE", [&] { return Send(Ata(sata, 0xEC, SAL_XFER_FROM_DEVICE, 512)); }, sata,
       {4, 2, 1, 0, 12, 512, 1, 0, 0, 0, 0, 1, 7}},
      {"SATA SET FEATURES", [&] { return Send(Ata(sata, 0xEF)); }, sata, {4, 1, 0, 0, 12, 0, 0, 0, 0, 0, 0, 1, 7}},
      {"SATA unlisted command without data", [&] { return Send(Ata(sata, 0x40)); }, sata,
       {4, 1, 0, 0, 12, 0, 0, 0, 0, 0, 0, 1, 7}},
      {"SATA unlisted command with data", [&] { return Send(Ata(sata, 0x42, SAL_XFER_FROM_DEVICE, 512)); }, sata,
       {4, 2, 1, 0, 12, 512, 1, 0, 0, 0, 0, 1, 7}},
      {"SATA software reset", [&] {
         SAL_MSG *m = Ata(sata, 0x00);
         // This row and the next send the same command and differ only in ResetFlag; the expected
         // rows differ only in the reset column, 1 here and 0 there.
         m->ResetFlag = 1;
         return Send(m);
       }, sata, {4, 1, 0, 0, 12, 0, 0, 1, 0, 0, 0, 1, 7}},
      {"SATA reset release", [&] {
         SAL_MSG *m = Ata(sata, 0x00);
         m->ResetFlag = 0;
         return Send(m);
       }, sata, {4, 1, 0, 0, 12, 0, 0, 0, 0, 0, 0, 1, 7}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the send because the controller consumes the entry while the send is still
    // running, when the doorbell is written.
    const size_t before = Controller().Consumed().size();
    ASSERT_EQ(c.send(), 0u);
    // Has to stop the test on a mismatch: without a new entry, Last() would describe the request
    // of the row before, or nothing at all.
    ASSERT_EQ(Controller().Consumed().size(), before + 1) << "consumed at the doorbell";
    const auto &d = Last();
    const TAVRO_DEV *lldev = static_cast<TAVRO_DEV *>(c.dev->LLDev);
    EXPECT_TRUE(d.routed) << "the ITCT entry routed it to the target";
    EXPECT_EQ(d.commandType, c.e.cmd);
    EXPECT_EQ(d.frameType, c.e.frameType);
    EXPECT_EQ(d.direction, c.e.dir);
    EXPECT_EQ(d.priority, c.e.prio);
    EXPECT_EQ(d.frameLength, c.e.frameLen);
    EXPECT_EQ(d.dataLength, c.e.dataLen);
    EXPECT_EQ(d.sgeCount, c.e.sges);
    EXPECT_EQ(d.resetRequest, c.e.reset);
    EXPECT_EQ(d.deviceId, lldev->DevId);
    EXPECT_EQ(d.port, c.dev->Port->FwPortId);
    EXPECT_EQ(d.sgeMode, 2u);
    // The dword 0 checks pick out single fields, so a wrong shift shows up by position. For the
    // SSP rows bit 5 is 1, bits 7 to 6 are 2 and bits 16 to 8 are 1; for SATA and STP all three
    // are 0.
    EXPECT_EQ(Bits(d.dwords[0], 5, 1), c.e.b5);
    EXPECT_EQ(Bits(d.dwords[0], 6, 2), c.e.b7to6);
    EXPECT_EQ(Bits(d.dwords[0], 8, 9), c.e.b16to8);
    EXPECT_EQ(Bits(d.dwords[0], 28, 1), 1u);
    EXPECT_EQ(Bits(d.dwords[1], 10, 1), c.e.dw1b10);
    EXPECT_EQ(Bits(d.dwords[2], 15, 9), c.e.dw2b23to15);
    EXPECT_EQ(d.dwords[5], 0u);
    EXPECT_EQ(d.dwords[7], 0u);
    // Only STP (3) and SATA (4) requests carry this tag. There are 64 requests but 5 bits of tag,
    // so IPTT 37 gives 37 & 31 = 5, the same as IPTT 5.
    if (c.e.cmd == 3 || c.e.cmd == 4) {
      EXPECT_EQ(d.ncqTag, d.iptt & 31) << "the NCQ tag is the low bits of the tag";
    }
    if (c.e.sges != 0) {
      // The tag's SGE page in dwords 12-13, the page + 16 in dwords 14-15.
      const uint64_t page = ll->Sge[d.iptt].Addr;
      EXPECT_EQ(d.dwords[12], uint32_t(page));
      EXPECT_EQ(d.dwords[13], uint32_t(page >> 32));
      EXPECT_EQ(d.dwords[14], uint32_t(page + 16));
      // The upper half is compared with that of the page itself, which holds as long as adding 16
      // does not carry out of the low 32 bits.
      EXPECT_EQ(d.dwords[15], uint32_t(page >> 32));
    }
  }

  // The frames the targets got.
  const auto &sspFrames = sasTarget->exchanges;
  // The four SSP rows in table order: READ(10), WRITE(10), TEST UNIT READY and the task management
  // request. Adding or moving an SSP row shifts the indexes used below.
  ASSERT_EQ(sspFrames.size(), 4u);
  EXPECT_EQ(sspFrames[0].frame[12], 0x28) << "CDB at byte 12 of the COMMAND IU";
  EXPECT_EQ(sspFrames[0].address, kTargetAddress);
  EXPECT_EQ(sspFrames[1].dataOut.size(), 512u);
  EXPECT_EQ(sspFrames[3].protocol, zv::SasTarget::Protocol::Task);
  EXPECT_EQ(sspFrames[3].frame[10], SAL_TMF_ABORT_TASK_SET);
  EXPECT_EQ(sspFrames[3].frame[12], 0xFF);
  EXPECT_EQ(sspFrames[3].frame[13], 0xFF) << "no task to manage";
  // The SMP row and the STP row, in that order, as both go out through the port of phy 1.
  ASSERT_EQ(expander->exchanges.size(), 2u);
  EXPECT_EQ(expander->exchanges[0].protocol, zv::SasTarget::Protocol::Smp);
  EXPECT_EQ(expander->exchanges[0].frame, (std::vector<uint8_t>{0x40, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(expander->exchanges[1].address, 0x5000CCA0000000B1ULL) << "STP to the disk behind the expander";
  EXPECT_EQ(expander->exchanges[1].frame[2], 0x25);
  // The last SATA row is the reset release, so the newest exchange must no longer ask for a reset.
  EXPECT_EQ(sataTarget->exchanges.back().resetRequest, false);

  // The internal abort row.
  ASSERT_EQ(card->Ops.pfnAbortDevMsg(1, sata), 0u);
  // The abort went through the delivery queue like any other request, so it is now the newest
  // consumed entry.
  const auto &a = Last();
  EXPECT_EQ(a.commandType, 5u);
  EXPECT_EQ(a.abortFlag, abortFlag);
  EXPECT_EQ(a.abortNotSas, 1u) << "a SATA device";
  EXPECT_EQ(a.deviceId, static_cast<TAVRO_DEV *>(sata->LLDev)->DevId);
  EXPECT_EQ(a.port, PortOf(2)->FwPortId);
  EXPECT_EQ(Bits(a.dwords[0], 27, 2), 3u);
  // Six rows address the directly attached disk: IDENTIFY, SET FEATURES, two unlisted commands,
  // reset and release. The STP row is not among them, since its command type is 3 and not 4.
  EXPECT_EQ(Controller().GetCounters().consumed.at("sata"), 6u);
  EXPECT_EQ(Controller().GetCounters().consumed.at("abort"), 1u);
}

// A send refused with 1 must leave no trace: all 64 requests are free afterwards and the
// controller has consumed nothing.
TEST_F(Requests, RefusedSends) {
  struct Case {
    const char *name;
    std::function<SAL_MSG *()> make;
    uint32_t result;
  };
  // Added but not registered, so the low-level driver has no device of its own for it.
  SAL_DEV *unregistered = AddDevice(SAL_DEV_SAS, 0x5000000000000999ULL);
  const Case cases[] = {
      {"no message", [] { return nullptr; }, 1},
      {"no low-level device", [&] { return Ssp(unregistered, {0}); }, 1},
      {"message type not set", [&] { return Message(ssp, SAL_MSG_UNSET); }, 1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Send(c.make()), c.result) << c.name;
  }
  EXPECT_EQ(FreeRequests(), 64u);
  EXPECT_EQ(Controller().Consumed().size(), 0u);
}

// A ring that used every slot could not tell full from empty, as both pointers would be equal.
// With a depth of 64 it therefore takes 63 entries.
TEST_F(Requests, DeliveryQueueHoldsDepthMinusOne) {
  // With the controller paused nothing leaves the queue, so each send uses up one slot for good.
  Controller().GetFaults().dqPaused = true;
  const uint32_t depth = ll->Dq[0].Depth;
  ASSERT_EQ(depth, 64u);
  for (uint32_t i = 0; i + 1 < depth; i++) {
    ASSERT_EQ(Send(Ssp(ssp, {0})), 0u) << i;
  }
  // One of the 64 requests is still free at this point (64 - 63 = 1), so the refusal comes from
  // the full queue and not from an empty pool.
  SAL_MSG *extra = Ssp(ssp, {0});
  EXPECT_EQ(Send(extra), 2u) << "full: no resource";
  EXPECT_EQ(FreeRequests(), 64u - (depth - 1)) << "the refused request went back";
  EXPECT_EQ(extra->Htag, SAL_HTAG_NONE) << "nothing of it reached the queue";

  // Once the controller runs again, all complete in one walk.
  Controller().GetFaults().dqPaused = false;
  board.GetBus().Read(kCtrl1Base + 0x1B0, 4);  // the next look at the controller finds it running
  EXPECT_EQ(Serve(), SAL_OK);
  EXPECT_EQ(Done().size(), depth - 1);
  EXPECT_EQ(FreeRequests(), 64u);
}

// The opposite shortage to a full queue: the queue has room but no request is free. The send
// answers 2 here as well, and the queue pointer must not move.
TEST_F(Requests, AllRequestsBusy) {
  std::vector<TAVRO_REQ *> taken;
  while (TAVRO_REQ *req = Tavro_GetTavroReq(ll, TAVRO_REQ_TYPE_IO)) taken.push_back(req);
  ASSERT_EQ(taken.size(), 64u);
  const uint32_t dqPointer = ll->Dq[0].Pointer;
  EXPECT_EQ(Send(Ssp(ssp, {0})), 2u);
  EXPECT_EQ(ll->Dq[0].Pointer, dqPointer);
  // Released in the order they were taken, which puts taken[0] at the head of the free list again
  // for the check at the end.
  for (TAVRO_REQ *req : taken) {
    EXPECT_EQ(req->State, uint32_t(TAVRO_REQ_ACTIVE));
    EXPECT_EQ(Tavro_ReqStateChg(req, TAVRO_REQ_EVENT_RELEASE), SAL_OK);
  }
  // Taken from the head, returned to the tail: first in, first out.
  EXPECT_EQ(Tavro_GetTavroReq(ll, TAVRO_REQ_TYPE_IO), taken[0]);
}

// Runs the walk on entries the test posts itself, one situation after another. Each part starts
// where the pointer of the part before stopped, so the steps cannot be reordered.
TEST_F(Requests, CompletionQueueWalk) {
  Controller().GetFaults().dqPaused = true;  // the test posts the completions
  std::vector<SAL_MSG *> msgs;
  for (int i = 0; i < 5; i++) {
    msgs.push_back(Ssp(ssp, {0}));
    ASSERT_EQ(Send(msgs.back()), 0u);
  }
  const uint32_t depth = ll->Cq[0].Depth;
  const uint64_t rptr = kCtrl1Base + 0x4F0;
  // Dword 1 carries the IPTT. The other dwords stay 0, so no entry reports an error by itself.
  auto entry = [](uint32_t iptt) { return std::array<uint32_t, 4>{0, iptt, 0, 0}; };
  auto rptrWrites = [&] {
    size_t n = 0;
    for (const zv::BusAccess &a : Accesses(rptr, 4)) n += a.isWrite ? 1 : 0;
    return n;
  };

  // Over the wrap: four entries at depth - 2 .. 1.
  ll->Cq[0].Pointer = depth - 2;
  board.GetBus().Write(rptr, 4, depth - 2);
  // The driver's pointer, the read pointer register and the controller's write pointer are moved
  // together; if one stayed behind, the walk would start on old entries or see the wrong number of
  // new ones.
  Controller().SetCqWritePointer(0, depth - 2);
  for (int i = 0; i < 4; i++) Controller().PostCompletion(0, entry(msgs[i]->Htag));
  // Drops the register write made by the setup above, which would otherwise be counted as one of
  // the walk's.
  board.GetBus().ClearTrace();
  EXPECT_EQ(Tavro_CQIntrSer(card), SAL_OK);
  EXPECT_EQ(Done().size(), 4u);
  // The four entries lie at depth - 2, depth - 1, 0 and 1, so the next one to read is 2.
  EXPECT_EQ(ll->Cq[0].Pointer, 2u);
  EXPECT_EQ(rptrWrites(), 1u) << "the read pointer register is written once per walk";
  EXPECT_EQ(board.GetBus().Read(rptr, 4), 2u);

  // An entry of a request already freed: skipped, and the walk fails.
  Controller().PostCompletion(0, entry(msgs[0]->Htag));
  EXPECT_EQ(Tavro_CQIntrSer(card), SAL_FAIL);
  EXPECT_EQ(ll->Cq[0].Pointer, 3u);

  // An IPTT out of range stops the walk past it; the next entry waits.
  Controller().PostCompletion(0, entry(64));
  Controller().PostCompletion(0, entry(msgs[4]->Htag));
  // Valid IPTTs are 0 to 63, so 64 ends this walk after the pointer has moved from 3 to 4. The
  // fifth message is still not done and needs the second call below.
  EXPECT_EQ(Tavro_CQIntrSer(card), SAL_FAIL);
  EXPECT_EQ(ll->Cq[0].Pointer, 4u);
  EXPECT_EQ(Done().size(), 4u);
  EXPECT_EQ(Tavro_CQIntrSer(card), SAL_OK);
  EXPECT_EQ(Done().size(), 5u);

  // A write pointer at or past the depth is taken modulo the depth.
  Controller().SetCqWritePointer(0, depth + 5);
  EXPECT_EQ(Tavro_CQIntrSer(card), SAL_FAIL) << "entries of free requests only";
  // The same place the walk before reached: the pointer went from 2 to 3, 4 and 5, one step for
  // each entry posted since the wrap. Modulo the depth, depth + 5 is 5 as well.
  EXPECT_EQ(ll->Cq[0].Pointer, 5u);
  EXPECT_TRUE(board.Serial().Contains("Strange CQ PI"));

  // Nothing new: the walk reports it.
  Controller().SetCqWritePointer(0, 5);
  EXPECT_EQ(Tavro_CQIntrSer(card), SAL_FAIL);
  EXPECT_TRUE(board.Serial().Contains("uiCqWptr == uiCqRptr"));
}

// Drives one request per row through one event. A refused event must return SAL_FAIL and leave the
// state as it was, which is why next equals state in those rows.
TEST_F(Requests, StateMachine) {
  struct Row {
    uint32_t state, event, result, next;
  };
  const Row rows[] = {
      {TAVRO_REQ_ACTIVE, TAVRO_REQ_EVENT_RELEASE, SAL_OK, TAVRO_REQ_FREE},
      {TAVRO_REQ_ACTIVE, TAVRO_REQ_EVENT_RECYCLE, SAL_OK, TAVRO_REQ_SUSPECT},
      {TAVRO_REQ_ACTIVE, TAVRO_REQ_EVENT_ABORT_MARK, SAL_OK, TAVRO_REQ_SUSPECT},
      {TAVRO_REQ_ACTIVE, TAVRO_REQ_EVENT_TAKE, SAL_FAIL, TAVRO_REQ_ACTIVE},
      {TAVRO_REQ_ACTIVE, TAVRO_REQ_EVENT_SUSPECT_REL, SAL_FAIL, TAVRO_REQ_ACTIVE},
      {TAVRO_REQ_ACTIVE, TAVRO_REQ_EVENT_TM_OK, SAL_FAIL, TAVRO_REQ_ACTIVE},
      {TAVRO_REQ_ACTIVE, TAVRO_REQ_EVENT_ABORTCHIP_OK, SAL_FAIL, TAVRO_REQ_ACTIVE},
      {TAVRO_REQ_SUSPECT, TAVRO_REQ_EVENT_SUSPECT_REL, SAL_OK, TAVRO_REQ_FREE},
      {TAVRO_REQ_SUSPECT, TAVRO_REQ_EVENT_TM_OK, SAL_OK, TAVRO_REQ_FREE},
      {TAVRO_REQ_SUSPECT, TAVRO_REQ_EVENT_ABORTCHIP_OK, SAL_OK, TAVRO_REQ_FREE},
      {TAVRO_REQ_SUSPECT, TAVRO_REQ_EVENT_RELEASE, SAL_FAIL, TAVRO_REQ_SUSPECT},
      {TAVRO_REQ_SUSPECT, TAVRO_REQ_EVENT_RECYCLE, SAL_FAIL, TAVRO_REQ_SUSPECT},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(testing::Message() << "state " << row.state << " event " << row.event);
    TAVRO_REQ *req = Tavro_GetTavroReq(ll, TAVRO_REQ_TYPE_IO);
    ASSERT_NE(req, nullptr);
    // A request fresh from the pool is ACTIVE, so a SUSPECT row first needs a RECYCLE to get
    // there.
    if (row.state == TAVRO_REQ_SUSPECT) ASSERT_EQ(Tavro_ReqStateChg(req, TAVRO_REQ_EVENT_RECYCLE), SAL_OK);
    EXPECT_EQ(Tavro_ReqStateChg(req, row.event), row.result);
    EXPECT_EQ(req->State, row.next);
    // A suspect request keeps its slot in ActiveReq; the slot is emptied only when the request
    // becomes free.
    EXPECT_EQ(ll->ActiveReq[req->Iptt] != nullptr, row.next != TAVRO_REQ_FREE);
    // Each row hands its request back by the event its expected state accepts. Otherwise the count
    // after the loop would fall short of 64.
    if (row.next == TAVRO_REQ_SUSPECT) Tavro_ReqStateChg(req, TAVRO_REQ_EVENT_SUSPECT_REL);
    if (row.next == TAVRO_REQ_ACTIVE) Tavro_ReqStateChg(req, TAVRO_REQ_EVENT_RELEASE);
  }
  EXPECT_EQ(FreeRequests(), 64u);

  // A double release changes nothing the second time.
  TAVRO_REQ *req = Tavro_GetTavroReq(ll, TAVRO_REQ_TYPE_IO);
  EXPECT_EQ(Tavro_ReqStateChg(req, TAVRO_REQ_EVENT_RELEASE), SAL_OK);
  EXPECT_EQ(Tavro_ReqStateChg(req, TAVRO_REQ_EVENT_RELEASE), SAL_FAIL);
  EXPECT_EQ(FreeRequests(), 64u);
  EXPECT_EQ(SasListCount(&ll->FreeReqList), 64u);
}

TEST_F(Requests, ASendAllocatesNothing) {
  const size_t held = platform.Memory().Outstanding().size();
  const uint64_t asked = platform.Memory().AllocationsBy("");
  // 400 sends over 64 requests and 64 queue slots, so every tag is reused and the queue wraps
  // several times within the loop.
  for (int i = 0; i < 200; i++) {
    ASSERT_EQ(Send(Ssp(ssp, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, SAL_XFER_FROM_DEVICE, 512)), 0u);
    ASSERT_EQ(Send(Ata(sata, 0x25, SAL_XFER_FROM_DEVICE, 512)), 0u);
    ASSERT_EQ(Serve(), SAL_OK);
    ASSERT_EQ(Done().size(), size_t(2 * (i + 1)));
    // Done() keeps growing, and its older entries point to messages already freed. Only the two of
    // this round, at 2 * i and 2 * i + 1, may be touched.
    for (SAL_MSG *m : {Done()[2 * i], Done()[2 * i + 1]}) SAL_FreeMsg(m);
    for (uint8_t *b : buffers) FreePool(b);
    // Cleared after the frees so that the next round does not free the same buffers again.
    buffers.clear();
  }
  EXPECT_EQ(platform.Memory().AllocationsBy(""), asked + 2 * 200) << "only the test's own data buffers";
  EXPECT_EQ(platform.Memory().Outstanding().size(), held);
  EXPECT_EQ(Controller().GetCounters().completions, 400u);
}

}  // namespace
}  // namespace sastest
