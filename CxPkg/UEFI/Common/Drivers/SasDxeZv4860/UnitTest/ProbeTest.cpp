// The controller probe on the default board's controller 1: the register
// set-up as the bus sees it, the DMA areas and pools, range errors, the
// unwinding of every allocation failure, and the soft reset of a probe that
// fails after its SAL card was added.
#include "SasTestPlatform.h"

namespace sastest {
namespace {

using Write = std::pair<uint64_t, uint32_t>;  // register offset, value

// The register set-up of a controller as its datasheet orders it, written
// out independently of the driver's tables.
std::vector<Write> ExpectedSetUp(const TAVRO_CARD &card, const SasCtrlConfig &config) {
  std::vector<Write> w;
  const Write global[] = {{0x0, 0xFFFF},       {0x68, 0x0FFF0400},  {0x88, 0x108},       {0xBC, 1},
                          {0x19C, 1},          {0x1A0, 1},          {0x1A4, 1},          {0x1B0, 0xFFFF},
                          {0x1B8, 0xFFFFFFFF}, {0x1BC, 0xFFFFFFFF}, {0x1C0, 0xFFFFFFFF}, {0x1C4, 0xFEFEFEFE},
                          {0x1C8, 0xFEFEFEFE}, {0x1CC, 0xFFFE20FF}, {0x1D0, 0},          {0x1D4, 0},
                          {0x1D8, 0},          {0x1EC, 0},          {0xC84, 0xF0F0},     {0xC88, 0xF0F0},
                          {0xC80, 1}};
  const Write phy[] = {{0x2008, 0x855},      {0x22A4, 0x13E80},    {0x21B4, 0xFFFFFFFF}, {0x21B8, 0xFFFFFFFF},
                       {0x21BC, 0xFFFFFFFF}, {0x20FC, 0x1000},     {0x21C4, 0xFF87FFFF}, {0x21C8, 0x0FFFFBFE},
                       {0x22B0, 0},          {0x22B4, 0},          {0x22B8, 0},          {0x22BC, 0},
                       {0x22C0, 0},          {0x22C4, 1},          {0x2120, 0x07F7A120}, {0x2130, 0x002A0A01},
                       {0x21CC, 0x030F4240}, {0x2134, 0x32}};
  const Write tuning[] = {{0x22D0, 0x0199B4FA}, {0x22D0, 0x09411425}, {0x22D4, 0x1F22D48B},
                          {0x22D8, 0x60C815BA}, {0x22DC, 0x00025A1B}};
  for (const Write &g : global) w.push_back(g);
  for (uint64_t p = 0; p < 8; p++) {
    for (const Write &r : phy) w.push_back({r.first + p * 0x400, r.second});
    for (const Write &r : tuning) w.push_back({r.first + p * 0x400, r.second});
  }
  const auto base = [&](uint64_t low, uint64_t address) {
    w.push_back({low, uint32_t(address)});
    w.push_back({low + 4, uint32_t(address >> 32)});
  };
  for (uint64_t q = 0; q < 16; q++) {
    base(0x260 + 0x14 * q, card.Dq[q].Base);
    w.push_back({0x268 + 0x14 * q, 64});
    w.push_back({0x26C + 0x14 * q, 0});
    w.push_back({0xC90 + 4 * q, 0});
  }
  for (uint64_t q = 0; q < 16; q++) {
    base(0x4E0 + 0x14 * q, card.Cq[q].Base);
    w.push_back({0x4E8 + 0x14 * q, 64});
    w.push_back({0x4F0 + 0x14 * q, 0});
  }
  base(0x10, card.Itct.Addr);
  base(0x8, card.Iost.Addr);
  base(0x18, card.IoBreakPoint.Addr);
  base(0x58, card.StpBreakPoint.Addr);
  base(0x60, card.InitialFis.Addr);
  // The identify frame of each phy: end device, SSP/STP/SMP initiator, the
  // address as device name and SAS address, the phy identifier.
  for (uint64_t p = 0; p < 8; p++) {
    w.push_back({0x209C + p * 0x400, 0x10010E00});
    w.push_back({0x20A0 + p * 0x400, config.SasAddrHigh[p]});
    w.push_back({0x20A4 + p * 0x400, config.SasAddrLow[p]});
    w.push_back({0x20A8 + p * 0x400, config.SasAddrHigh[p]});
    w.push_back({0x20AC + p * 0x400, config.SasAddrLow[p]});
    w.push_back({0x20B0 + p * 0x400, uint32_t(p) << 24});
  }
  return w;
}

class Probe : public SasPlatform {
 protected:
  TAVRO_CARD *LLCard(uint32_t id = 1) { return Tavro_CardOf(SAL_GetCard(id)); }
};

TEST_F(Probe, RegisterSetUpWriteForWrite) {
  SasCtrlConfig config = Config();
  board.GetBus().ClearTrace();
  ASSERT_EQ(sas_init(&config), SAL_OK);
  TAVRO_CARD *card = LLCard();
  ASSERT_NE(card, nullptr);

  std::vector<zv::BusAccess> trace = Accesses(kCtrl1Base, zv::SasController::kSize);
  // The register access test comes first: read 0, write 0, read back.
  ASSERT_GE(trace.size(), 3u);
  EXPECT_FALSE(trace[0].isWrite);
  EXPECT_EQ(trace[0].address, kCtrl1Base);
  EXPECT_TRUE(trace[1].isWrite);
  EXPECT_EQ(trace[1].value, 0u);
  EXPECT_FALSE(trace[2].isWrite);
  EXPECT_EQ(trace[2].value, 0u) << "register 0 reads 0 until the set-up";

  std::vector<Write> writes;
  for (size_t i = 3; i < trace.size(); i++) {
    if (trace[i].isWrite) writes.push_back({trace[i].address - kCtrl1Base, uint32_t(trace[i].value)});
  }
  const std::vector<Write> expected = ExpectedSetUp(*card, config);
  ASSERT_EQ(writes.size(), expected.size());
  for (size_t i = 0; i < writes.size(); i++) {
    EXPECT_EQ(writes[i], expected[i]) << "write " << i << " at 0x" << std::hex << writes[i].first;
  }

  zv::SasController &c = Controller();
  EXPECT_EQ(c.SetUps(), 1u);
  EXPECT_EQ(c.Resets(), 0u);
  EXPECT_EQ(c.Peek(0x0), 0xFFFFu);
  EXPECT_EQ(c.Peek(0x1B0), 0u) << "write-1-to-clear: the set-up's ones leave no stray bit";
  EXPECT_EQ(c.DeliveryQueue(3).base, card->Dq[3].Base);
  EXPECT_EQ(c.DeliveryQueue(3).depth, 64u);
  EXPECT_EQ(c.CompletionQueue(15).base, card->Cq[15].Base);
  EXPECT_EQ(c.Base64(zv::SasController::kItctBase), card->Itct.Addr);
}

TEST_F(Probe, DmaAreasPoolsAndCardRecord) {
  SasCtrlConfig config = Config();
  config.uiMaxTargets = 4096;
  ASSERT_EQ(sas_init(&config), SAL_OK);
  TAVRO_CARD *card = LLCard();
  SAL_CARD *sal = SAL_GetCard(1);

  EXPECT_EQ(card->DevNum, 2047u) << "2047, not 2048";
  EXPECT_EQ(card->IoNum, 64u);
  EXPECT_EQ(card->RegBase, kCtrl1Base);
  EXPECT_EQ(card->ResetBase, kCtrl1Reset);

  // Each area: whole pages of the size its entries need, zeroed, its base
  // in the controller.
  struct Area {
    const char *name;
    const TAVRO_DMA_AREA &area;
    uint32_t bytes;
    uint64_t baseRegister;
  } areas[] = {
      {"DQ", card->DqMem, 16 * 64 * 64, 0x260},
      {"CQ", card->CqMem, 16 * 64 * 16, 0x4E0},
      {"IOST", card->Iost, 64 * 32, 0x8},
      {"ITCT", card->Itct, 2047 * 128, 0x10},
      {"I/O breakpoint", card->IoBreakPoint, 64 * 128, 0x18},
      {"STP breakpoint", card->StpBreakPoint, 2047 * 4096, 0x58},
      {"initial FIS", card->InitialFis, 0x180, 0x60},
  };
  for (const Area &a : areas) {
    EXPECT_NE(a.area.Addr, 0u) << a.name;
    EXPECT_EQ(a.area.Pages, (a.bytes + 4095) / 4096) << a.name;
    EXPECT_EQ(a.area.Addr % 4096, 0u) << a.name;
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(a.area.Addr);
    EXPECT_TRUE(std::all_of(bytes, bytes + a.area.Pages * 4096, [](uint8_t b) { return b == 0; })) << a.name;
    EXPECT_EQ(Controller().Base64(a.baseRegister), a.area.Addr) << a.name;
  }
  for (uint32_t q = 0; q < 16; q++) {
    EXPECT_EQ(card->Dq[q].Base, card->DqMem.Addr + q * 64 * 64);
    EXPECT_EQ(card->Cq[q].Base, card->CqMem.Addr + q * 64 * 16);
  }
  for (uint32_t iptt = 0; iptt < card->IoNum; iptt++) {
    EXPECT_EQ(card->CmdTbl[iptt].Pages, 1u);
    EXPECT_EQ(card->Sge[iptt].Pages, 1u);
  }
  EXPECT_EQ(card->CmdTbl[card->IoNum].Addr, 0u);
  EXPECT_EQ(card->CmdTblSize, 2176u);

  // Requests run from the highest IPTT down to 0; devices likewise.
  ASSERT_EQ(card->FreeReqNum, 64u);
  EXPECT_EQ(SAS_LIST_ELEMENT(card->FreeReqList.Next, TAVRO_REQ)->Iptt, 63u);
  EXPECT_EQ(SAS_LIST_ELEMENT(card->FreeReqList.Prev, TAVRO_REQ)->Iptt, 0u);
  EXPECT_EQ(SasListCount(&card->FreeDevList), 2047u);
  EXPECT_EQ(SAS_LIST_ELEMENT(card->FreeDevList.Next, TAVRO_DEV)->DevId, 2046u);

  // The SAL card: active, its slots filled, its pools sized from the
  // configuration, its phys stopped with the configured address.
  EXPECT_EQ(sal->Flags, uint32_t(SAL_CARD_ACTIVE));
  EXPECT_EQ(sal->WorkMode, 2u);
  EXPECT_EQ(sal->InQueueNum, 16u);
  EXPECT_EQ(sal->InQueueEntrySize, 64u);
  EXPECT_EQ(sal->OutQueueEntrySize, 16u);
  EXPECT_EQ(sal->MaxTargets, 4096u);
  EXPECT_EQ(SasListCount(&sal->FreeDevList), 4096u);
  EXPECT_EQ(SasListCount(&sal->FreeMsgList), 64u);
  EXPECT_EQ(sal->Ops.pfnPhyOpt, Tavro_PhyOperation);
  EXPECT_EQ(sal->Ops.pfnPrtLevelOpt, Tavro_ChangePrtLevelOperation);
  EXPECT_EQ(sal->Ops.Reserved7, nullptr);
  for (unsigned i = 0; i < 8; i++) {
    EXPECT_EQ(sal->Phy[i]->PhyState, SAL_PHY_STOPPED);
    EXPECT_EQ(sal->Phy[i]->SasAddr, 0x5000C50012345670ULL);
    EXPECT_EQ(sal->PhyMaxRate[i], 4u);
    EXPECT_EQ(sal->LogicPortId[i], i);
    EXPECT_EQ(sal->Port[i]->LLPort, &card->Port[i]);
    EXPECT_EQ(card->Port[i].ChipPortId, 255u);
  }
  EXPECT_EQ(gSainiDiscCard[1].Inited, 1u);
  EXPECT_EQ(gSainiDiscCard[1].RscFlag, SAINI_RSC_DEV_POOL | SAINI_RSC_EXP_POOL | SAINI_RSC_FUNCS) << "pools and SAL's callbacks";
  EXPECT_EQ(gTavroProtocolOps[SAL_MSG_SSP].Prepare, Tavro_PrepareSSP);
  EXPECT_EQ(gTavroProtocolOps[SAL_MSG_TM].Send, Tavro_SendSSP);
  EXPECT_EQ(gTavroProtocolOps[TAVRO_ROW_ABORT].Response, Tavro_ProcessRspAbort);
  EXPECT_EQ(SAL_GetModuleState(), 1u);
  EXPECT_EQ(card->DmaMemSize, 16u * 64 * 64 + 16 * 64 * 16 + 64 * 32 + 2047 * 128 + 64 * 128 + 2047 * 4096 + 0x180 +
                                   64 * 2176 + 64 * 3072);
}

TEST_F(Probe, RangeErrorsComeBeforeAnyAllocationOrAccess) {
  struct Case {
    const char *name;
    void (*change)(SasCtrlConfig &);
  } cases[] = {
      {"uiMaxTargets 0", [](SasCtrlConfig &c) { c.uiMaxTargets = 0; }},
      {"uiMaxTargets 4097", [](SasCtrlConfig &c) { c.uiMaxTargets = 4097; }},
      {"queue_id 16", [](SasCtrlConfig &c) { c.queue_id = 16; }},
      {"ctrl_id 6", [](SasCtrlConfig &c) { c.ctrl_id = 6; }},
      {"bus_addr 0", [](SasCtrlConfig &c) { c.bus_addr = 0; }},
  };
  for (const Case &c : cases) {
    SasCtrlConfig config = Config();
    c.change(config);
    board.GetBus().ClearTrace();
    EXPECT_EQ(sas_init(&config), SAL_FAIL) << c.name;
    EXPECT_TRUE(platform.Memory().Outstanding().empty()) << c.name;
    EXPECT_TRUE(board.GetBus().Trace().empty()) << c.name;
    EXPECT_EQ(SAL_GetCard(1), nullptr) << c.name;
  }
  EXPECT_EQ(sas_init(nullptr), SAL_FAIL);

  // A configuration item out of range fails the probe after its card was
  // allocated but before any DMA memory.
  gTavroCfgItems[TAVRO_CFG_MAX_ACTIVE_IO].Default = 4097;
  SasCtrlConfig config = Config();
  EXPECT_EQ(sas_init(&config), SAL_FAIL);
  EXPECT_TRUE(platform.Memory().Outstanding().empty());
  EXPECT_EQ(SAL_GetCard(1), nullptr);

  // The limits themselves pass.
  gTavroCfgItems[TAVRO_CFG_MAX_ACTIVE_IO].Default = 64;
  config.queue_id = 15;
  EXPECT_EQ(sas_init(&config), SAL_OK);
  EXPECT_EQ(gTavroIoQueueId, 15u);
}

TEST_F(Probe, EmptyQueuesAllocateNoQueueMemory) {
  gTavroCfgItems[TAVRO_CFG_DQ_NUM].Min = 0;
  gTavroCfgItems[TAVRO_CFG_DQ_NUM].Default = 0;
  gTavroCfgItems[TAVRO_CFG_CQ_DEPTH].Min = 0;
  gTavroCfgItems[TAVRO_CFG_CQ_DEPTH].Default = 0;
  SasCtrlConfig config = Config();
  ASSERT_EQ(sas_init(&config), SAL_OK);
  EXPECT_EQ(LLCard()->DqMem.Addr, 0u);
  EXPECT_EQ(LLCard()->CqMem.Addr, 0u);
  EXPECT_EQ(Controller().DeliveryQueue(0).base, 0u);
}

// An allocation failure at each step of the probe: everything taken is
// given back, and the card slot is free for another try.
TEST_F(Probe, AllocationFailureAtEachStepUnwindsEverything) {
  // Allocations in order: SAL card (1), DQ, CQ, IOST, ITCT, I/O breakpoint,
  // STP breakpoint, initial FIS (7), 64 command tables, 64 SGE pages,
  // request pool, low-level device pool, SAL device pool, message pool.
  struct Case {
    const char *step;
    uint64_t skip;
    bool reset;  // after the SAL card was added: the soft reset runs
  } cases[] = {
      {"SAL card", 0, false},          {"DQ", 1, false},
      {"CQ", 2, false},                {"IOST", 3, false},
      {"ITCT", 4, false},              {"I/O breakpoint", 5, false},
      {"STP breakpoint", 6, false},    {"initial FIS", 7, false},
      {"first command table", 8, false}, {"last command table", 8 + 63, false},
      {"first SGE page", 72, false},   {"last SGE page", 72 + 63, false},
      {"request pool", 136, false},    {"low-level device pool", 137, false},
      {"SAL device pool", 138, true},  {"message pool", 139, true},
      {"discovery device pool", 140, true}, {"discovery expander pool", 141, true},
  };
  for (const Case &c : cases) {
    const uint64_t resets = Controller().Resets();
    platform.Memory().InjectAllocationFailure("", c.skip);
    SasCtrlConfig config = Config();
    EXPECT_EQ(sas_init(&config), SAL_FAIL) << c.step;
    platform.Memory().ClearAllocationFailure();
    EXPECT_TRUE(platform.Memory().Outstanding().empty()) << c.step;
    EXPECT_EQ(gSalGlobal.CardTable[1], nullptr) << c.step;
    EXPECT_EQ(Controller().Resets() - resets, c.reset ? 1u : 0u) << c.step;
  }
  // With no failure the same probe goes through (the count of allocations
  // above is the one the probe makes).
  SasCtrlConfig config = Config();
  const uint64_t before = platform.Memory().AllocationsBy("");
  ASSERT_EQ(sas_init(&config), SAL_OK);
  EXPECT_EQ(platform.Memory().AllocationsBy("") - before, 142u);
}

TEST_F(Probe, SecondControllerWhileModuleInitRefuses) {
  SasCtrlConfig config = Config(1);
  ASSERT_EQ(sas_init(&config), SAL_OK);
  ASSERT_EQ(SAL_GetModuleState(), 1u);
  config = Config(0);
  EXPECT_EQ(sas_init(&config), SAL_OK) << "the module initialisation's refusal is not a failure";
  EXPECT_NE(SAL_GetCard(0), nullptr);
  EXPECT_EQ(Controller(0).SetUps(), 1u);
  // The same controller twice: its slot is taken.
  EXPECT_EQ(sas_init(&config), SAL_FAIL);
}

// ---------------------------------------------------------- soft reset

class SoftReset : public Probe {
 protected:
  // Probes controller 1 with the discovery resources refused, so that the
  // probe fails after its SAL card was added; records what the board holds
  // when the reset is asserted.
  void ProbeWithAddCardFailing() {
    // Discovery of card 1 already set up: a second set-up is refused.
    static constexpr SAINI_EventFuncs kFuncs = {SAL_SendDiscSmp, SAL_DiscAddDisk, SAL_DiscDelDisk};
    ASSERT_EQ(SAINI_InitDiscRsc(1, &kFuncs), SAINI_OK);
    Controller().OnResetAsserted([this] {
      pagesAtReset = PagesHeld();
      accessesBeforeReset = Accesses(kCtrl1Base, zv::SasController::kSize).size();
    });
    SasCtrlConfig config = Config();
    board.GetBus().ClearTrace();
    EXPECT_EQ(sas_init(&config), SAL_FAIL);
  }
  uint64_t pagesAtReset = 0;
  size_t accessesBeforeReset = 0;
};

TEST_F(SoftReset, AfterAddCardFailureBeforeAnyMemoryIsFreed) {
  ProbeWithAddCardFailing();
  zv::SasController &c = Controller();
  EXPECT_EQ(c.Resets(), 1u);
  EXPECT_FALSE(c.HeldInReset()) << "released again";
  EXPECT_EQ(pagesAtReset, 16u + 4 + 1 + 2 + 2 + 64 + 1 + 64 + 64) << "every DMA page still held";
  EXPECT_TRUE(platform.Memory().Outstanding().empty());
  EXPECT_EQ(c.Peek(0x0), 0u) << "the controller's registers are back at their reset values";
  EXPECT_EQ(c.Base64(zv::SasController::kItctBase), 0u);

  // The reset pair: assert, then release, 2 ms apart, and 2 ms after it.
  std::vector<zv::BusAccess> pair = Accesses(kCtrl1Reset, 8);
  ASSERT_EQ(pair.size(), 2u);
  EXPECT_EQ(pair[0].address, kCtrl1Reset);
  EXPECT_EQ(pair[0].value, 0x7FFFFFFu);
  EXPECT_EQ(pair[1].address, kCtrl1Reset + 4);
  EXPECT_EQ(pair[1].value, 0x7FFFFFFu);
  // The wait, after the assert's own register access step.
  EXPECT_EQ(pair[1].time - pair[0].time, 2 * zv::kMillisecond + zv::Board::kMmioAccessStep);

  // The preparation reads only the idle status, the last accesses before
  // the reset, at least 50 us after the set-up's last write.
  std::vector<zv::BusAccess> ctrl = Accesses(kCtrl1Base, zv::SasController::kSize);
  const std::vector<uint64_t> idle = {0x2200, 0x2224, 0x2600, 0x2624, 0x2A00, 0x2A24, 0x2E00, 0x2E24, 0x104, 0x5100, 0x5150};
  ASSERT_GT(accessesBeforeReset, idle.size());
  std::vector<uint64_t> reads;
  for (size_t i = accessesBeforeReset - idle.size(); i < accessesBeforeReset; i++) {
    EXPECT_FALSE(ctrl[i].isWrite);
    reads.push_back(ctrl[i].address - kCtrl1Base);
  }
  EXPECT_EQ(reads, idle);
  const zv::BusAccess &lastSetUp = ctrl[accessesBeforeReset - idle.size() - 1];
  EXPECT_GE(ctrl[accessesBeforeReset - idle.size()].time - lastSetUp.time, 50 * zv::kMicrosecond);
  EXPECT_EQ(ctrl.size(), accessesBeforeReset) << "nothing touches the controller after its reset";
}

TEST_F(SoftReset, GoesOnWhenTheControllerIsBusy) {
  struct Case {
    const char *name;
    void (*fault)(zv::SasController::Faults &);
  } cases[] = {
      {"DMA of phy 2", [](zv::SasController::Faults &f) { f.dmaBusyPhys = 1u << 2; }},
      {"IOMB processor", [](zv::SasController::Faults &f) { f.iombBusy = true; }},
      {"AXI bus", [](zv::SasController::Faults &f) { f.axiBusy = true; }},
  };
  for (const Case &c : cases) {
    Controller().GetFaults() = {};
    c.fault(Controller().GetFaults());
    const uint64_t resets = Controller().Resets();
    ProbeWithAddCardFailing();
    EXPECT_EQ(Controller().Resets(), resets + 1) << c.name;
    EXPECT_TRUE(platform.Memory().Outstanding().empty()) << c.name;
  }
}

TEST_F(SoftReset, AResetThatDoesNotTakeLeavesTheReleaseGoingOn) {
  Controller().GetFaults().resetIgnored = true;
  ProbeWithAddCardFailing();
  EXPECT_EQ(Controller().Resets(), 0u);
  EXPECT_EQ(Controller().Peek(0x0), 0xFFFFu) << "the registers kept the set-up";
  EXPECT_EQ(Accesses(kCtrl1Reset, 8).size(), 2u);
  EXPECT_TRUE(platform.Memory().Outstanding().empty());
  EXPECT_EQ(gSalGlobal.CardTable[1], nullptr);
}

TEST_F(SoftReset, CardIdsWithoutAResetPair) {
  TAVRO_CARD card = {};
  card.RegBase = kCtrl1Base;
  card.ResetBase = kCtrl1Reset;
  card.CardId = 6;
  board.GetBus().ClearTrace();
  EXPECT_EQ(Tavro_ExecuteResetHW(&card), SAL_FAIL);
  card.CardId = 4;
  card.ResetBase = 0;
  EXPECT_EQ(Tavro_ExecuteResetHW(&card), SAL_OK);
  EXPECT_TRUE(board.GetBus().Trace().empty()) << "neither touches a reset register";
}

TEST_F(Probe, FailedRegisterTestAndTheProbeGoesOn) {
  Controller().GetFaults().register0Stuck = true;
  SasCtrlConfig config = Config();
  board.GetBus().ClearTrace();
  ASSERT_EQ(sas_init(&config), SAL_OK);
  std::vector<zv::BusAccess> trace = Accesses(kCtrl1Base, 4);
  ASSERT_GE(trace.size(), 3u);
  EXPECT_EQ(trace[2].value & 0xFFFF, 0xFFFFu) << "the read-back the test judges";
  EXPECT_EQ(Controller().SetUps(), 1u);
}

TEST_F(Probe, AccessWhileHeldInResetFailsTheRun) {
  Controller().AssertReset(zv::SasController::kResetLines);
  SasCtrlConfig config = Config();
  EXPECT_THROW(sas_init(&config), zv::PlatformFailure);
}

}  // namespace
}  // namespace sastest

namespace sastest {
namespace {

// ------------------------------------------------------------- release

class Release : public SasCard {};

TEST_F(Release, EveryStepInItsFlagOrder) {
  TAVRO_CARD *ll = Tavro_CardOf(card);
  SAL_DEV *disk = AddDevice(SAL_DEV_SAS, 0x5000000000000010ULL);
  AddDevice(SAL_DEV_SATA, 0x5000000000000011ULL, SAL_DEV_ST_INIT);
  TAVRO_REQ *pending = Tavro_GetTavroReq(ll, TAVRO_REQ_TYPE_IO);
  ASSERT_NE(pending, nullptr);
  Calls().inquiry = [](SAL_CARD *, uint32_t, uint32_t) { return uint32_t(SAL_INQ_CQ_EVENT); };
  size_t accessesAtReset = 0;
  uint32_t pendingAtReset = 0;
  Controller().OnResetAsserted([&] {
    accessesAtReset = Accesses(kCtrl1Base, zv::SasController::kSize).size();
    pendingAtReset = pending->State;
  });
  board.GetBus().ClearTrace();

  Tavro_ReleaseCard(ll, 0x7B);

  // Discovery stopped on all 16 ports and its resources released; the
  // active disk's I/O aborted; every device and message given back.
  EXPECT_EQ(gSainiDiscCard[1].Inited, 0u);
  EXPECT_EQ(gSainiDiscCard[1].DevPool, nullptr);
  for (const SAINI_DiscPort &port : gSainiDiscCard[1].Port) EXPECT_EQ(port.PortStatus, uint32_t(SAINI_PORT_DOWN));
  ASSERT_EQ(Calls().aborts.size(), 1u);
  EXPECT_EQ(Calls().aborts[0].second, disk);
  EXPECT_EQ(pendingAtReset, uint32_t(TAVRO_REQ_SUSPECT)) << "outstanding requests recycled as suspect";

  // Interrupts closed before the reset: the last writes before it mask the
  // controller's interrupts.
  std::vector<zv::BusAccess> trace = Accesses(kCtrl1Base, zv::SasController::kSize);
  ASSERT_GT(accessesAtReset, 11u + 2);
  std::vector<zv::BusAccess> writes;
  for (size_t i = 0; i < accessesAtReset; i++) {
    if (trace[i].isWrite) writes.push_back(trace[i]);
  }
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back().address, kCtrl1Base + 0x1C8);
  EXPECT_EQ(writes.back().value, 0xFFFFFFFFu);
  EXPECT_EQ(Controller().Resets(), 1u);
  EXPECT_TRUE(platform.Memory().Outstanding().empty());
  EXPECT_EQ(gSalGlobal.CardTable[1], nullptr);
}

TEST_F(Release, CloseAllIntrMasksEverything) {
  Tavro_CloseAllIntr(Tavro_CardOf(card));
  zv::SasController &c = Controller();
  for (unsigned phy = 0; phy < 8; phy++) {
    EXPECT_EQ(c.Peek(0x21C0 + phy * 0x400) & 0x3FFFFF, 0x3FFFFFu);
    EXPECT_EQ(c.Peek(0x21C4 + phy * 0x400), 0xFF87FFFFu | 0x1FFFF);
    EXPECT_EQ(c.Peek(0x21C8 + phy * 0x400), 0x0FFFFBFEu | 0x3FF);
  }
  for (unsigned q = 0; q < 16; q++) EXPECT_EQ(c.Peek(0xC90 + 4 * q), 1u);
  EXPECT_EQ(c.Peek(0x1C4), 0xFEFEFEFEu | 0x0FFFFFFF);
  EXPECT_EQ(c.Peek(0x1C8), 0xFFFFFFFFu);
}

TEST_F(Release, AReleasedCardIsNotReleasedAgain) {
  TAVRO_CARD *ll = Tavro_CardOf(card);
  Tavro_ReleaseCard(ll, TAVRO_REL_CLOSE_INTR);
  EXPECT_EQ(card->Flags, uint32_t(SAL_CARD_RELEASED));
  const size_t pages = PagesHeld();
  Tavro_ReleaseCard(ll, 0x7B);
  EXPECT_EQ(Controller().Resets(), 0u);
  EXPECT_EQ(PagesHeld(), pages);
  EXPECT_EQ(SAL_GetCard(1), card);
  EXPECT_EQ(SAL_CommSwitchPhy(card, 0, SAL_PHY_OPEN, 4), SAL_FAIL) << "a released card is not active";
}

}  // namespace
}  // namespace sastest
