// The comm adapter on a probed card: phy switching, the polled waits on the
// virtual counter, DMA page buffers, the block size of a SATA disk, the
// phy polling pass and the hand-over of disks, and what a pass costs.
#include "SasTestPlatform.h"

namespace sastest {
namespace {

// Fixture for the whole file: SasCard supplies the probed card and the recording low-level layer
// behind Calls(), and this class adds a reader for the board's virtual clock. The tests compare
// clock differences for equality, so one more or one fewer counter read or wait in the driver
// fails them.
class Comm : public SasCard {
 protected:
  zv::VirtualTime Now() { return board.GetClock().Now(); }
};

// ------------------------------------------------------------------ phys

TEST_F(Comm, SwitchingPhys) {
  // Closing a stopped phy succeeds without the low-level layer.
  EXPECT_EQ(SAL_CommSwitchPhy(card, 2, SAL_PHY_CLOSE, 0), SAL_OK);
  EXPECT_TRUE(Calls().phyOps.empty());

  // Opening it calls the phy start with the card, the phy and the rate, then
  // waits 100 ms.
  zv::VirtualTime start = Now();
  EXPECT_EQ(SAL_CommSwitchPhy(card, 2, SAL_PHY_OPEN, 4), SAL_OK);
  // The equality is exact: no counter-read cost is added as in Waits::WaitCost, so this delay does
  // not poll the counter.
  EXPECT_EQ(Now() - start, 100 * zv::kMillisecond);
  ASSERT_EQ(Calls().phyOps.size(), 1u);
  EXPECT_EQ(Calls().phyOps[0].card, 1u);
  EXPECT_EQ(Calls().phyOps[0].opcode, 1u);
  EXPECT_EQ(Calls().phyOps[0].phy, 2u);
  EXPECT_EQ(Calls().phyOps[0].param, 4u);

  // A phy that is not stopped cannot be opened again.
  EXPECT_EQ(SAL_CommSwitchPhy(card, 2, SAL_PHY_OPEN, 4), SAL_FAIL);
  // The count still at 1 shows that the refusal comes before the low-level layer is called.
  EXPECT_EQ(Calls().phyOps.size(), 1u);

  // Reset: stop, wait, start; a failing stop ends it at once.
  start = Now();
  EXPECT_EQ(SAL_CommSwitchPhy(card, 2, SAL_PHY_RESET, 3), SAL_OK);
  // A reset waits once in all, between the stop and the start. A second 100 ms after the start, as
  // an open has it, would make this 200 ms.
  EXPECT_EQ(Now() - start, 100 * zv::kMillisecond);
  ASSERT_EQ(Calls().phyOps.size(), 3u);
  EXPECT_EQ(Calls().phyOps[1].opcode, 0u);
  EXPECT_EQ(Calls().phyOps[2].opcode, 1u);
  // The replaced handler fails every phy operation, but the call is still recorded. The count
  // therefore goes from 3 to 4: the stop was sent and the start was not.
  Calls().phyOp = [](SAL_CARD *, uint32_t, SAL_PHY_OPT_REQ *) { return uint32_t(SAL_FAIL); };
  EXPECT_EQ(SAL_CommSwitchPhy(card, 2, SAL_PHY_RESET, 3), SAL_FAIL);
  EXPECT_EQ(Calls().phyOps.size(), 4u);

  // Out of range, an inactive card, no phy slot.
  EXPECT_EQ(SAL_CommSwitchPhy(card, 8, SAL_PHY_OPEN, 4), SAL_FAIL);
  // Phy 3 has not been opened in this test, so the refusals that follow cannot come from a phy
  // that is already running.
  card->Flags |= SAL_CARD_RELEASED;
  EXPECT_EQ(SAL_CommSwitchPhy(card, 3, SAL_PHY_OPEN, 4), SAL_FAIL);
  // Assigned, not or-ed, so that the released bit goes away and the missing slot is the one
  // remaining reason to refuse.
  card->Flags = SAL_CARD_ACTIVE;
  card->Ops.pfnPhyOpt = nullptr;
  EXPECT_EQ(SAL_CommSwitchPhy(card, 3, SAL_PHY_OPEN, 4), SAL_FAIL);
  EXPECT_EQ(Calls().phyOps.size(), 4u);
}

// The request is a pool buffer whose ownership passes to SAL_OperPhyIntf. It is freed on success
// and on failure alike, so a caller must not touch or free it after the call.
TEST_F(Comm, PhyRequestTakesTheConfiguredRateAndIsFreed) {
  card->PhyMaxRate[5] = 3;
  auto *request = static_cast<SAL_PHY_INTF_REQ *>(AllocateZeroPool(sizeof(SAL_PHY_INTF_REQ)));
  *request = {1, 5, 1, 9, SAL_PHY_OPEN};
  EXPECT_EQ(SAL_OperPhyIntf(request), SAL_OK);
  ASSERT_EQ(Calls().phyOps.size(), 1u);
  // 3 is the value stored in PhyMaxRate[5]; the 9 carried in the request does not reach the
  // low-level layer.
  EXPECT_EQ(Calls().phyOps[0].param, 3u);

  request = static_cast<SAL_PHY_INTF_REQ *>(AllocateZeroPool(sizeof(SAL_PHY_INTF_REQ)));
  *request = {4, 5, 0, 9, SAL_PHY_OPEN};
  EXPECT_EQ(SAL_OperPhyIntf(request), SAL_FAIL) << "no card 4";
  // The leak check goes by size alone, so it holds only while nothing else alive has the size of a
  // request.
  for (const zv::Allocation &a : platform.Memory().Outstanding()) {
    EXPECT_NE(a.size, sizeof(SAL_PHY_INTF_REQ)) << "the requests were freed";
  }
}

TEST_F(Comm, ScanDiskOpensEveryPhyAt100MsEach) {
  // Set beforehand on one phy so that the loop below proves the scan clears the flag. A flag left
  // at 1 would keep the polling pass away from that phy.
  card->PhyInquiryDone[3] = 1;
  const zv::VirtualTime start = Now();
  EXPECT_EQ(SasScanDisk(1), SAL_OK);
  EXPECT_EQ(Now() - start, 8 * SAL_PHY_OPER_WAIT_MS * zv::kMillisecond);
  ASSERT_EQ(Calls().phyOps.size(), 8u);
  for (uint32_t phy = 0; phy < 8; phy++) {
    EXPECT_EQ(Calls().phyOps[phy].phy, phy);
    EXPECT_EQ(Calls().phyOps[phy].param, 4u) << "the card's maximum rate of the phy";
    EXPECT_EQ(card->PhyInquiryDone[phy], 0);
  }
  // The result is that of phy 7.
  Calls().phyOp = [](SAL_CARD *, uint32_t, SAL_PHY_OPT_REQ *r) { return r->PhyId == 7 ? SAL_FAIL : SAL_OK; };
  // The first scan left the phys running, and opening a running phy fails. Stopping them by hand
  // leaves the handler's answer for phy 7 as the one cause of failure.
  for (unsigned i = 0; i < 8; i++) card->Phy[i]->PhyState = SAL_PHY_STOPPED;
  EXPECT_EQ(SasScanDisk(1), SAL_FAIL);
  EXPECT_EQ(SasScanDisk(6), SAL_FAIL);
  EXPECT_EQ(SasScanDisk(2), SAL_FAIL);
}

// ----------------------------------------------------------------- waits

TEST(SalCounter, DeltaOfEveryCounterShape) {
  // The fields start and end give the counter's range in counting direction, so start is above end
  // for a counter that runs down.
  struct Case {
    const char *name;
    uint64_t last, now, start, end, delta;
  } cases[] = {
      {"up", 100, 350, 0, UINT64_MAX, 250},
      {"up, 64-bit wrap", UINT64_MAX - 9, 20, 0, UINT64_MAX, 30},
      {"up, 32-bit wrap", 0xFFFFFF00, 0x100, 0, 0xFFFFFFFF, 0x200},
      {"up from a base, wrap", 0x1F0, 0x110, 0x100, 0x1FF, 0x20},
      {"down", 500, 200, UINT64_MAX, 0, 300},
      {"down, 32-bit wrap", 0x100, 0xFFFFFF00, 0xFFFFFFFF, 0, 0x200},
      {"no time", 7, 7, 0, UINT64_MAX, 0},
  };
  for (const Case &c : cases) {
    // On a wrap the step from end to start counts as one tick. From 0x1F0 to 0x110 in the range
    // 0x100 to 0x1FF: 15 ticks to the end, 1 to the start, 16 more, together 0x20. Counting down
    // from 0x100 to 0xFFFFFF00 gives 0x100 + 1 + 0xFF = 0x200.
    EXPECT_EQ(SAL_CounterDelta(c.last, c.now, c.start, c.end), c.delta) << c.name;
  }
}

class Waits : public Comm {
 protected:
  // Virtual time a wait of the asked time takes on the counter: the start
  // read, then one read per inquiry until the elapsed ticks pass the budget.
  static zv::VirtualTime WaitCost(uint32_t ms) {
    // The two extra steps are the start read and the last read, the one that finds the budget
    // exceeded. Elapsed ticks equal to the budget do not yet end the wait.
    return ms * zv::kMillisecond + 2 * zv::Board::kCounterReadStep;
  }
};

TEST_F(Waits, TimeOutAfterTheAskedTime) {
  for (uint32_t ms : {1u, 10u, 100u}) {
    // The recording grows with each wait, so it is emptied to count the inquiries of this round
    // alone.
    Calls().inquiries.clear();
    const zv::VirtualTime start = Now();
    EXPECT_EQ(SAL_WaitAndIntrSer(card, ms, SAL_INQUIRY_MODE_CQ), uint32_t(SAL_WAIT_TIMEOUT)) << ms;
    EXPECT_EQ(Now() - start, WaitCost(ms)) << ms;
    // The read that ends the wait is followed by no inquiry. With a read costing 1 µs, a 1 ms wait
    // makes 1000 inquiries, and the 1001st read after the start ends it.
    EXPECT_EQ(Calls().inquiries.size(), ms * zv::kMillisecond / zv::Board::kCounterReadStep) << ms;
    EXPECT_EQ(Calls().inquiries.back(), std::make_pair(1u, 0u));
  }
  EXPECT_EQ(Calls().cqServices, 0);
}

TEST_F(Waits, OneCompletionServicePerSuccessfulWait) {
  int calls = 0;
  // The answer is "nothing" (4) twice and then a completion (3), so each wait needs three
  // inquiries. The counter runs on across both waits.
  Calls().inquiry = [&calls](SAL_CARD *, uint32_t, uint32_t) { return ++calls % 3 == 0 ? 3u : 4u; };
  EXPECT_EQ(SAL_WaitAndIntrSer(card, 3000, SAL_INQUIRY_MODE_CQ), uint32_t(SAL_WAIT_SERVED));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(Calls().cqServices, 1);
  // A failing service ends the wait with its own result. It is not tried again, although most of
  // the 3000 ms are left.
  Calls().cqServiceResult = 1;
  EXPECT_EQ(SAL_WaitAndIntrSer(card, 3000, SAL_INQUIRY_MODE_CQ), uint32_t(SAL_WAIT_CQ_FAILED));
  EXPECT_EQ(Calls().cqServices, 2);

  // A phy answer in completion mode is no completion.
  Calls().inquiry = [](SAL_CARD *, uint32_t, uint32_t) { return 0u; };
  EXPECT_EQ(SAL_WaitAndIntrSer(card, 10, SAL_INQUIRY_MODE_CQ), uint32_t(SAL_WAIT_TIMEOUT));
  EXPECT_EQ(Calls().cqServices, 2);

  // Without the inquiry slot nothing is polled.
  card->Ops.pfnIntrInquiryOpt = nullptr;
  const zv::VirtualTime start = Now();
  EXPECT_EQ(SAL_WaitAndInquiry(card, 3000, SAL_INQUIRY_MODE_PHY, 0), uint32_t(SAL_INQ_NOTHING));
  // The clock has not moved at all, so not even the start read of the counter was made.
  EXPECT_EQ(Now(), start);
}

TEST_F(Waits, CounterWrappingMidWait) {
  // The counter wraps 5 ms into a 10 ms wait.
  const uint64_t ticksPerUnit = zv::Board::kCounterFrequency / zv::kSecond;
  // The offset is the negated tick count of the moment 5 ms ahead, modulo 2^64. The counter thus
  // starts just below its top and passes through 0 halfway through the wait.
  board.SetCounterOffset(0 - (Now() + 5 * zv::kMillisecond) * ticksPerUnit);
  const zv::VirtualTime start = Now();
  EXPECT_EQ(SAL_WaitAndInquiry(card, 10, SAL_INQUIRY_MODE_PHY, 3), uint32_t(SAL_INQ_NOTHING));
  // The same cost as without a wrap: the ticks are summed from read to read by their difference,
  // never by comparing with an absolute end value.
  EXPECT_EQ(Now() - start, WaitCost(10));
}

TEST_F(Waits, TimeoutBudgetsInTicks) {
  UINT64 start = 0;
  EXPECT_EQ(SAL_TimeoutStart(0, &start), 0u);
  EXPECT_EQ(SAL_TimeoutStart(1, &start), 100u);
  // The argument is in microseconds and the counter makes 100 ticks in each: 3,000,000 µs give
  // 300,000,000 ticks.
  EXPECT_EQ(SAL_TimeoutStart(3000 * 1000, &start), 300000000u);
  // Budgets beyond 32 bits of microseconds x frequency stay exact.
  EXPECT_EQ(SAL_TimeoutStart(0x100000000ULL, &start), 0x100000000ULL * 100);
  UINT64 last = start;
  UINT64 elapsed = 0;
  // One call reads the counter once and adds the ticks since the last read to elapsed, even with a
  // budget of 0. Nothing else ran since the start read, so the 100 ticks are the cost of one read.
  EXPECT_FALSE(SAL_TimeoutExpired(&last, &elapsed, 0)) << "a budget of 0 never expires";
  EXPECT_EQ(elapsed, 100u);
}

// ------------------------------------------------------------- services

TEST_F(Comm, DmaBuffersAreWholePages) {
  // Sizes are rounded up to whole pages of 4096 bytes with a minimum of one, so a size of 0 still
  // yields a buffer that has to be freed.
  struct Case {
    uint32_t size;
    uint32_t pages;
  } cases[] = {{0, 1}, {1, 1}, {4095, 1}, {4096, 1}, {4097, 2}, {8192, 2}, {8193, 3}};
  for (const Case &c : cases) {
    UINT32 pages = 77;
    const uint64_t before = PagesHeld();
    UINT64 address = SAL_AllocDmaMem(c.size, &pages);
    ASSERT_NE(address, 0u) << c.size;
    EXPECT_EQ(pages, c.pages) << c.size;
    EXPECT_EQ(PagesHeld() - before, c.pages) << c.size;
    // The buffer does not carry its length: the caller must keep the page count from the
    // allocation and hand it back with the address.
    SAL_FreeDmaMem(address, pages);
    EXPECT_EQ(PagesHeld(), before) << c.size;
  }
  UINT32 pages = 77;
  platform.Memory().InjectAllocationFailure("", 0);
  EXPECT_EQ(SAL_AllocDmaMem(100, &pages), 0u);
  EXPECT_EQ(pages, 77u) << "untouched on failure";
  platform.Memory().ClearAllocationFailure();
  SAL_FreeDmaMem(0, 1);  // only traced
}

TEST_F(Comm, FirmwareDumpCountsModuloThree) {
  for (uint32_t expected : {1u, 2u, 0u, 1u}) {
    EXPECT_EQ(SAL_CommDumpFwInfo(1, 0x55), SAL_OK);
    EXPECT_EQ(gSalGlobal.DumpCount[1], expected);
  }
  // A failing chip operation has its result passed through unchanged, and the count stays where it
  // was.
  Calls().chipOpResult = 7;
  EXPECT_EQ(SAL_CommDumpFwInfo(1, 0), 7u);
  EXPECT_EQ(gSalGlobal.DumpCount[1], 1u);
  // Four dumps that succeeded and the one that failed: the low-level layer was asked each time.
  EXPECT_EQ(Calls().chipOps, std::vector<uint32_t>(5, 4u));
  EXPECT_EQ(SAL_CommDumpFwInfo(3, 0), SAL_FAIL);
}

TEST_F(Comm, LookUps) {
  // Port i owns phy i and is known by logic id i.
  EXPECT_EQ(SAL_CommGetLogicId(1, 5), 5u);
  EXPECT_EQ(SAL_CommGetLogicId(1, 8), SAL_INVALID_LOGIC_ID);
  EXPECT_EQ(SAL_CommGetLogicId(2, 0), SAL_INVALID_LOGIC_ID);
  // 0x30 holds phys 4 and 5, so ports 0 and 5 now both claim phy 5.
  card->PortPhyMask[0] = 0x30;
  EXPECT_EQ(SAL_CommGetLogicId(1, 5), 0u) << "the first port whose mask holds the phy";

  SAL_PORT *port = card->Port[2];
  port->PortState = SAL_PORT_UP;
  port->FwPortId = 9;
  EXPECT_EQ(SAL_FindPortById(card, 9), port);
  // The id still matches, but a port that is not up is not found by it.
  port->PortState = SAL_PORT_DOWN;
  EXPECT_EQ(SAL_FindPortById(card, 9), nullptr);

  port->PhyUp[1] = 1;
  port->PhyUp[4] = 1;
  port->MaxLinkRate = 3;
  card->Phy[1]->LinkRate = 2;
  card->Phy[4]->LinkRate = 3;
  EXPECT_EQ(SAL_FindLinkPhyInPortByRate(port), 4u);
  // Now no phy of the port runs at MaxLinkRate 3. Phy 1 with rate 2 is not taken as the next best;
  // the answer is 0xFF for none.
  card->Phy[4]->LinkRate = 1;
  EXPECT_EQ(SAL_FindLinkPhyInPortByRate(port), 0xFFu);
  EXPECT_EQ(SAL_FindLinkPhyInPortByRate(nullptr), 0xFFu);

  UpdateBaseByCtrlId(1, 0xB0000000);
  EXPECT_EQ(Tavro_CardOf(card)->RegBase, 0xB0000000u);
}

TEST_F(Comm, CleanUpPortAbortsItsIoThenReleasesIt) {
  card->Port[3]->FwPortId = 6;
  SAL_DEV *disk = AddDevice(SAL_DEV_SAS, 0x5000CCA000000001ULL);
  disk->Port = card->Port[3];
  AddDevice(SAL_DEV_SAS, 0x5000CCA000000002ULL);  // on another port
  EXPECT_EQ(Sal_CommCleanUpPortRsc(card, card->Port[3]), SAL_OK);
  ASSERT_EQ(Calls().aborts.size(), 1u) << "the port's device";
  EXPECT_EQ(Calls().aborts[0].second, disk);
  ASSERT_EQ(Calls().portOps.size(), 1u);
  // The missing slot is noticed before any abort is sent, which is why the abort count below stays
  // at 1.
  card->Ops.pfnPortOpt = nullptr;
  EXPECT_EQ(Sal_CommCleanUpPortRsc(card, card->Port[3]), SAL_FAIL);
  EXPECT_EQ(Calls().aborts.size(), 1u);
}

// ------------------------------------------------------- SATA block size

TEST_F(Comm, SataBlockSizeAndLastBlockFromIdentifyWords) {
  // Counts span several 16-bit words, low word first. Words 100 to 102 of 0, 0x10 and 2 make
  // 0x200100000 sectors, and the last block is one less. Words 117 and 118 count 16-bit words per
  // sector, so 2048 means 4096 bytes; they apply only if bit 12 of word 106 is set.
  struct Case {
    const char *name;
    bool lba48;
    std::vector<std::pair<int, uint16_t>> words;
    uint32_t blockSize;
    uint64_t lastBlock;
  } cases[] = {
      {"28-bit", false, {{60, 0xFFFF}, {61, 0x0FFF}}, 512, 0x0FFFFFFE},
      {"48-bit", true, {{100, 0x0000}, {101, 0x0010}, {102, 0x0002}, {103, 0}, {60, 0xFFFF}}, 512, 0x200100000ULL - 1},
      {"48-bit words ignored without the flag", false, {{100, 5}, {60, 9}}, 512, 8},
      {"4 KiB logical sectors", false, {{60, 0x1000}, {106, 0x5000}, {117, 2048}, {118, 0}}, 4096, 0xFFF},
      {"words 117-118 as one count", false, {{60, 2}, {106, 0x1000}, {117, 0}, {118, 1}}, 0x20000, 1},
      {"sector size bit with no count: 512", false, {{60, 2}, {106, 0x1000}}, 512, 1},
      {"word 106 without bit 12", false, {{60, 2}, {106, 0x4000}, {117, 2048}}, 512, 1},
  };
  for (const Case &c : cases) {
    SAL_DEV dev = {};
    dev.Sata.Capability = c.lba48 ? SAL_SATA_CAP_LBA48 : 0;
    for (const auto &[index, value] : c.words) dev.Sata.SataIdentify[index] = value;
    UINT32 blockSize = 1;
    UINT64 lastBlock = 1;
    SAL_CalSTPBlockLBA(&dev, &blockSize, &lastBlock);
    EXPECT_EQ(blockSize, c.blockSize) << c.name;
    EXPECT_EQ(lastBlock, c.lastBlock) << c.name;
  }
  UINT32 blockSize = 1;
  UINT64 lastBlock = 1;
  // Without a device both outputs keep what the caller put there, so a caller has to preset them.
  SAL_CalSTPBlockLBA(nullptr, &blockSize, &lastBlock);
  EXPECT_EQ(blockSize, 1u);
  EXPECT_EQ(lastBlock, 1u);
}

// ---------------------------------------------------------- phy polling

class PhyPolling : public Comm {
 protected:
  // The scan starts the phys and clears their done flags, so a pass begins with all eight to poll.
  // Its own phy operations are then dropped from the record.
  void SetUp() override {
    Comm::SetUp();
    ASSERT_EQ(SasScanDisk(1), SAL_OK);
    Calls().phyOps.clear();
  }
  SAS_DRIVER_CONTEXT context = {};
  // A silent phy gives thousands of inquiries in a row, which are folded into one entry. A phy
  // polled again after another one would appear twice, so the list shows both order and
  // repetition.
  std::vector<uint32_t> PolledPhys() {
    std::vector<uint32_t> phys;
    for (const auto &[mode, phy] : Calls().inquiries) {
      EXPECT_EQ(mode, 0u);
      if (phys.empty() || phys.back() != phy) phys.push_back(phy);
    }
    return phys;
  }
};

TEST_F(PhyPolling, ExpanderOnPhy0SettlesTheCard) {
  Calls().inquiry = [](SAL_CARD *, uint32_t, uint32_t phy) { return phy == 0 ? 2u : 4u; };
  Calls().phyServiceResult = 0x1234;
  EXPECT_EQ(SasInquiryPhyInter(&context), 0x1234u);
  EXPECT_EQ(PolledPhys(), std::vector<uint32_t>{0});
  EXPECT_EQ(Calls().phyServices, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 0}}));
  // Phys 1 to 7 are marked done without having been polled.
  for (unsigned phy = 0; phy < 8; phy++) EXPECT_EQ(card->PhyInquiryDone[phy], 1) << phy;
  EXPECT_EQ(gSasQuickFinish, 1u) << "an expander keeps the quick finish";

  // A later pass polls nothing.
  Calls().inquiries.clear();
  EXPECT_EQ(SasInquiryPhyInter(&context), SAL_FAIL) << "no service ran";
  EXPECT_TRUE(Calls().inquiries.empty());
}

TEST_F(PhyPolling, OtherResultsClearTheQuickFinishAndDonePhysAreNotPolledAgain) {
  // Phy 1 has a direct SATA device, phy 4 a link event; the rest are silent.
  Calls().inquiry = [](SAL_CARD *, uint32_t, uint32_t phy) { return phy == 1 ? 1u : phy == 4 ? 0u : 4u; };
  // The pass returns the result of the last phy, so the two services that ran for phys 1 and 4 do
  // not show in it.
  EXPECT_EQ(SasInquiryPhyInter(&context), SAL_FAIL) << "the last phy's poll failed";
  EXPECT_EQ(PolledPhys(), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(Calls().phyServices, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 1}, {0, 4}}));
  EXPECT_EQ(gSasQuickFinish, 0u);

  Calls().inquiries.clear();
  Calls().inquiry = [](SAL_CARD *, uint32_t, uint32_t phy) { return phy == 7 ? 2u : 4u; };
  gSasQuickFinish = 1;
  EXPECT_EQ(SasInquiryPhyInter(&context), SAL_OK);
  // Phys 1 and 4 were served in the first pass and are left out. The silent ones are asked again,
  // because a timeout does not mark a phy as done.
  EXPECT_EQ(PolledPhys(), (std::vector<uint32_t>{0, 2, 3, 5, 6, 7}));
  EXPECT_EQ(gSasQuickFinish, 0u) << "silent phys before the expander cleared it";

  // A phy whose service slot is missing is done, and counts as failed.
  for (unsigned phy = 0; phy < 8; phy++) card->PhyInquiryDone[phy] = 0;
  card->Ops.pfnPhyIntrSer = nullptr;
  Calls().inquiry = [](SAL_CARD *, uint32_t, uint32_t) { return 1u; };
  EXPECT_EQ(SasInquiryPhyInter(&context), SAL_FAIL);
  EXPECT_EQ(card->PhyInquiryDone[7], 1);
}

// What a pass costs in virtual time: 10 ms per silent phy (each wait reads
// the counter once to start and once per inquiry, a read costing
// kCounterReadStep), SasScanDisk 100 ms per phy operation.
TEST_F(PhyPolling, CostOfAPassOverEightSilentPhys) {
  const zv::VirtualTime start = Now();
  SasInquiryPhyInter(&context);
  const zv::VirtualTime pass = Now() - start;
  // With 10 ms per phy and 1 µs per read this is 8 * 10.002 ms = 80.016 ms.
  EXPECT_EQ(pass, 8 * (SAL_PHY_POLL_MS * zv::kMillisecond + 2 * zv::Board::kCounterReadStep));
  EXPECT_EQ(Calls().inquiries.size(), 8 * SAL_PHY_POLL_MS * zv::kMillisecond / zv::Board::kCounterReadStep);
  RecordProperty("passVirtualTime", std::to_string(pass));
}

// ------------------------------------------------------ disk hand-over

class ShowDev : public Comm {
 public:
  // Public because the case table below calls it through a ShowDev reference, which protected
  // access from a derived test class does not allow. The disk it builds is ready to be handed
  // over: stored IDENTIFY data and 0x1000 sectors, hence last block 0xFFF.
  SAL_DEV *Sata(uint64_t address, uint32_t state = SAL_DEV_ST_ACTIVE) {
    SAL_DEV *dev = AddDevice(SAL_DEV_SATA, address, state);
    dev->Sata.IdentifyValid = 1;
    dev->Sata.SataIdentify[60] = 0x1000;
    return dev;
  }

 protected:
  SAS_DRIVER_CONTEXT context = {};
};

TEST_F(ShowDev, HandsOverDisksOnceAndSkipsTheRest) {
  card->Port[0]->FwPortId = 2;
  SAL_DEV *sata = Sata(0x5000000000000001ULL);
  SAL_DEV *sas = AddDevice(SAL_DEV_SAS, 0x5000000000000002ULL);
  AddDevice(SAL_DEV_EXP, 0x5000000000000003ULL);
  SAL_DEV *ses = AddDevice(SAL_DEV_SAS, 0x5000000000000004ULL);
  // The device type stays SAS; this flag alone keeps it out of the hand-over and the counts.
  ses->Enclosure = 1;

  EXPECT_EQ(SAL_CommShowDev(&context, 1), SAL_OK);
  const auto registered = Registered();
  ASSERT_EQ(registered.size(), 2u);
  const SasDevInfo &a = registered[0].info;
  EXPECT_EQ(a.SasAddr, sata->SasAddr);
  EXPECT_EQ(a.DevType, 2u);
  EXPECT_EQ(a.Slot, 3u);
  EXPECT_EQ(a.PortId, 2u);
  EXPECT_EQ(a.CardId, 1u);
  EXPECT_EQ(a.BlockSize, 512u);
  EXPECT_EQ(a.LastBlock, 0xFFFu);
  EXPECT_EQ(registered[0].identify[60], 0x1000);
  const SasDevInfo &b = registered[1].info;
  EXPECT_EQ(b.SasAddr, sas->SasAddr);
  EXPECT_EQ(b.DevType, 1u);
  EXPECT_EQ(b.SataIdentify, nullptr) << "a SAS disk carries no IDENTIFY data of the disk before it";
  EXPECT_EQ(b.BlockSize, 512u);
  EXPECT_EQ(b.LastBlock, 0x1FFFFFu);
  // The SATA disk is missing here too: its size comes from the stored IDENTIFY data, without a
  // command to the disk.
  EXPECT_EQ(Calls().testUnitCalls, std::vector<uint64_t>{sas->SasAddr}) << "the enclosure is not asked";

  EXPECT_EQ(SasCountDisks(1), 2u) << "neither the expander nor the enclosure";
  EXPECT_EQ(SasCountReadyDisks(1), 2u);

  // A second pass hands nothing over again.
  EXPECT_EQ(SAL_CommShowDev(&context, 1), SAL_OK);
  EXPECT_EQ(Registered().size(), 2u);
  EXPECT_EQ(SAL_CommShowDev(&context, 4), SAL_FAIL);
  EXPECT_EQ(SasCountDisks(4), 0u);
}

// Disks not ready in one pass wait for a later one.
TEST_F(ShowDev, DisksThatAreNotReadyWaitForALaterPass) {
  // Each case builds a disk with one obstacle, and makeReady lifts just that one, so the second
  // pass shows that nothing else held the disk back.
  struct Case {
    const char *name;
    std::function<SAL_DEV *(ShowDev &)> make;
    std::function<void(SAL_DEV *)> makeReady;
  } cases[] = {
      {"device not registered in the controller yet",
       [](ShowDev &t) { return t.Sata(0x10, SAL_DEV_ST_IN_REG); },
       [](SAL_DEV *d) { d->ST = SAL_DEV_ST_ACTIVE; }},
      {"SATA disk whose IDENTIFY data is not stored",
       [](ShowDev &t) {
         SAL_DEV *d = t.Sata(0x11);
         d->Sata.IdentifyValid = 0;
         return d;
       },
       [](SAL_DEV *d) { d->Sata.IdentifyValid = 1; }},
      {"SATA disk without capacity (block size 0)",
       [](ShowDev &t) {
         SAL_DEV *d = t.Sata(0x12);
         d->Sata.SataIdentify[60] = 0;
         return d;
       },
       [](SAL_DEV *d) { d->Sata.SataIdentify[60] = 0x1000; }},
      {"SAS disk not ready",
       [](ShowDev &t) {
         Calls().testUnitResult[0x13] = SAL_FAIL;
         return t.AddDevice(SAL_DEV_SAS, 0x13);
       },
       [](SAL_DEV *) { Calls().testUnitResult[0x13] = SAL_OK; }},
      {"SAS disk whose capacity cannot be read",
       [](ShowDev &t) {
         Calls().readCap10Result[0x14] = SAL_FAIL;
         return t.AddDevice(SAL_DEV_SAS, 0x14);
       },
       [](SAL_DEV *) { Calls().readCap10Result[0x14] = SAL_OK; }},
      {"SAS disk reporting a block size of 0",
       [](ShowDev &t) {
         // Block size first, then last block. The later 520 shows that a size other than 512 is
         // accepted as long as it is not 0.
         Calls().readCap10[0x15] = {0, 1000};
         return t.AddDevice(SAL_DEV_SAS, 0x15);
       },
       [](SAL_DEV *) { Calls().readCap10[0x15] = {520, 1000}; }},
  };
  for (const auto &c : cases) {
    // Disks of earlier cases stay on the card, already handed over, so each case measures against
    // the count before it. The addresses differ because the scripted answers are looked up by
    // address.
    const size_t before = Registered().size();
    SAL_DEV *dev = c.make(*this);
    // The pass reports success although a disk was left waiting. A caller cannot tell from the
    // result that another pass is needed.
    EXPECT_EQ(SAL_CommShowDev(&context, 1), SAL_OK) << c.name;
    EXPECT_EQ(Registered().size(), before) << c.name;
    EXPECT_EQ(dev->Registered, 0u) << c.name;
    c.makeReady(dev);
    EXPECT_EQ(SAL_CommShowDev(&context, 1), SAL_OK) << c.name;
    const auto registered = Registered();
    ASSERT_EQ(registered.size(), before + 1) << c.name;
    EXPECT_EQ(registered.back().info.SasAddr, dev->SasAddr) << c.name;
    EXPECT_NE(registered.back().info.BlockSize, 0u) << c.name;
  }
}

TEST_F(ShowDev, ReadCapacity16OnCardsWithLargeDisks) {
  // This flag makes the pass ask with READ CAPACITY (16), which can report a last block beyond 32
  // bits, such as the 0x2FFFFFFFF below.
  card->Cdb16Flag = 1;
  AddDevice(SAL_DEV_SAS, 0x20);
  Calls().readCap16[0x20] = {4096, 0x2FFFFFFFFULL};
  AddDevice(SAL_DEV_SAS, 0x21);
  // Unlike a failed READ CAPACITY (10), which leaves the disk waiting, this failure still hands
  // the disk over, with 512-byte blocks and a last block of 2^64 - 2.
  Calls().readCap16Result[0x21] = SAL_FAIL;
  EXPECT_EQ(SAL_CommShowDev(&context, 1), SAL_OK);
  const auto registered = Registered();
  ASSERT_EQ(registered.size(), 2u);
  EXPECT_EQ(registered[0].info.BlockSize, 4096u);
  EXPECT_EQ(registered[0].info.LastBlock, 0x2FFFFFFFFULL);
  EXPECT_EQ(registered[1].info.BlockSize, 512u) << "READ CAPACITY (16) failed: the fallback";
  EXPECT_EQ(registered[1].info.LastBlock, 0xFFFFFFFFFFFFFFFEULL);
}

}  // namespace
}  // namespace sastest
