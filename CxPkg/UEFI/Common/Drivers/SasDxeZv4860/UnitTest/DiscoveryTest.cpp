// Discovery of one port and the walk of the expander there, against the
// expander model speaking SMP. SAL's three callbacks are the test's own:
// an SMP request reaches the model as the controller and the low level
// deliver it (a registered target only; a failed function result or no
// answer fails the send; the response copied as far as its RESPONSE
// LENGTH and the buffer go), and additions and removals are recorded.
#include "SasTestPlatform.h"

#include <Board/Models/SasExpander.h>

#include <set>

namespace sastest {
namespace {

constexpr uint64_t kLocal = 0x5000C50012345670ULL;
constexpr uint64_t kExpAddr = 0x500605B000000100ULL;
constexpr uint8_t kRate12G = 11, kRate6G = 10;

std::array<uint8_t, 28> IdentifyOf(uint8_t type, uint8_t ini, uint8_t tgt, uint64_t address) {
  std::array<uint8_t, 28> f{};
  f[0] = uint8_t(type << 4);
  f[2] = ini;
  f[3] = tgt;
  for (unsigned i = 0; i < 8; i++) f[12 + i] = uint8_t(address >> (56 - 8 * i));
  return f;
}

std::shared_ptr<zv::ScriptedTarget> Disk(uint64_t address, uint8_t tgt = 0x08, uint8_t type = 1) {
  auto t = std::make_shared<zv::ScriptedTarget>();
  t->identify = IdentifyOf(type, 0, tgt, address);
  return t;
}

class Discovery : public SasCard {
 protected:
  void SetUp() override {
    SasCard::SetUp();
    current = this;
    SAINI_ReleaseDiscRsc(1);
    ASSERT_EQ(SAINI_InitDiscRsc(1, &kFuncs), SAINI_OK);
    // Port 2 of the SAL card is up on phys 2 and 3.
    sal = card->Port[2];
    sal->PortState = SAL_PORT_UP;
    sal->FwPortId = 2;
    sal->LogicPortId = 2;
    card->PortPhyMask[2] = 0x0C;
  }

  void TearDown() override {
    SAINI_ReleaseDiscRsc(1);
    current = nullptr;
    SasCard::TearDown();
  }

  // An expander with `phys` phys whose phy 0 leads back to the controller.
  zv::SasExpander &Expander(unsigned phys, bool longResponse = true) {
    expander = std::make_shared<zv::SasExpander>(kExpAddr, phys);
    expander->Connect(board.GetClock());
    expander->longResponse = longResponse;
    expander->bufferEnabled = false;
    if (phys > 0) {
      expander->AttachController(0);
      expander->ReceivedIdentify(0, IdentifyOf(1, 0x0E, 0, kLocal));
    }
    return *expander;
  }

  // One pass on port 2 for what its identify frame names.
  void Pass(const std::array<uint8_t, 28> &identify, uint32_t type = SAINI_DISC_TYPE_FULL, uint8_t rate = kRate12G) {
    SAINI_PortUpNotify(1, 2);
    SAINI_DiscRequest request{};
    request.CardId = 1;
    request.FwPortId = 2;
    request.LinkRate = rate;
    request.DiscType = type;
    request.LocalSasAddr = kLocal;
    std::copy(identify.begin(), identify.end(), request.IdentifyFrame);
    requests.clear();
    ASSERT_EQ(SAINI_DiscThread(&request), SAINI_OK);
  }
  void ExpanderPass(uint32_t type = SAINI_DISC_TYPE_FULL, uint8_t rate = kRate12G) {
    Pass(expander->Identify(), type, rate);
  }

  SAINI_DiscPort &Port() { return gSainiDiscCard[1].Port[2]; }

  std::vector<uint64_t> Found() {
    std::vector<uint64_t> list;
    for (SAS_LIST_HEAD *n = Port().DevList.Next; n != &Port().DevList; n = n->Next)
      list.push_back(SAS_LIST_ELEMENT(n, SAINI_Device)->SasAddr);
    return list;
  }
  SAINI_Device *FoundDev(uint64_t address) { return SAINI_FindDevbySasAddr(&Port(), address); }
  size_t Requests(uint8_t function) const { return std::count(requests.begin(), requests.end(), function); }
  bool Logged(const std::string &text) { return board.Serial().Contains(text); }

  struct Added {
    uint64_t address;
    uint8_t type;
    uint8_t phy;
  };

  static UINT32 Send(SAINI_Device *dev, VOID *request, UINT32 requestLen, VOID *response, UINT32 responseLen) {
    auto *self = current;
    const auto *req = static_cast<const uint8_t *>(request);
    self->requests.push_back(req[1]);
    if (!self->expander || dev->SasAddr != self->expander->Address() || dev->State != SAINI_DEV_ST_REGISTERED) {
      return SAL_FAIL;
    }
    // The controller sends whole dwords.
    std::vector<uint8_t> frame(req, req + requestLen);
    frame.resize((requestLen + 3) / 4 * 4, 0);
    std::vector<uint8_t> rsp = self->expander->Smp(frame);
    self->board.GetClock().Advance(60 * zv::kMicrosecond);
    if (rsp.size() < 4 || rsp[2] != 0) return SAL_FAIL;
    size_t length = rsp[3] == 0 ? rsp.size() : std::min(rsp.size(), size_t(4) + 4 * rsp[3]);
    std::memcpy(response, rsp.data(), std::min<size_t>(length, responseLen));
    return SAL_OK;
  }
  static UINT32 Add(SAINI_Device *dev) {
    current->added.push_back({dev->SasAddr, dev->DevType, dev->Phy});
    if (current->refuse.count(dev->SasAddr)) return SAL_FAIL;
    dev->State = SAINI_DEV_ST_REGISTERED;
    return SAL_OK;
  }
  static VOID Del(SAINI_Device *dev) { current->deleted.push_back(dev->SasAddr); }
  static constexpr SAINI_EventFuncs kFuncs = {Send, Add, Del};
  static inline Discovery *current = nullptr;

  SAL_PORT *sal = nullptr;
  std::shared_ptr<zv::SasExpander> expander;
  std::vector<uint8_t> requests;
  std::vector<Added> added;
  std::vector<uint64_t> deleted;
  std::set<uint64_t> refuse;
};

// ------------------------------------------------------- the port itself

TEST_F(Discovery, AnEndDeviceOnThePortIsOneRecordRegisteredAtTheEndWithoutSmp) {
  Pass(IdentifyOf(1, 0, 0x08, 0x5000CCA000000001ULL));
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].address, 0x5000CCA000000001ULL);
  EXPECT_EQ(added[0].phy, 2) << "the port's first phy";
  SAINI_Device *dev = FoundDev(0x5000CCA000000001ULL);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->ParentSasAddr, kLocal);
  EXPECT_EQ(dev->State, SAINI_DEV_ST_REGISTERED);
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ(Port().DiscState, uint32_t(SAINI_DISC_IDLE));
}

TEST_F(Discovery, TheSlotIsTheLowestPhyOfThePortsLogicMask) {
  // A lone disk on phy 3: its port's logic id is 3.
  sal->LogicPortId = 3;
  card->PortPhyMask[3] = 1u << 3;
  Pass(IdentifyOf(1, 0, 0x08, 0x5000CCA000000003ULL));
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].phy, 3);
}

TEST_F(Discovery, AFullPassFindsEverythingAnewAndAStepPassKeepsRecords) {
  Expander(8);
  expander->AttachDevice(4, Disk(0x5000CCA000000004ULL));
  ExpanderPass();
  ASSERT_EQ(added.size(), 2u);
  const size_t freeAfterFirst = SasListCount(&gSainiDiscCard[1].FreeDevList);

  // Step: nothing new, nothing added again.
  added.clear();
  ExpanderPass(SAINI_DISC_TYPE_STEP);
  EXPECT_TRUE(added.empty());
  EXPECT_EQ(SasListCount(&gSainiDiscCard[1].FreeDevList), freeAfterFirst);

  // Full: the records go back first (SAL is not told) and all are added again.
  ExpanderPass(SAINI_DISC_TYPE_FULL);
  EXPECT_TRUE(deleted.empty());
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0].address, kExpAddr) << "the port's expander before any SMP";
  EXPECT_EQ(added[1].address, 0x5000CCA000000004ULL);
  EXPECT_EQ(SasListCount(&gSainiDiscCard[1].FreeDevList), freeAfterFirst);
}

TEST_F(Discovery, RateChangesOnAStepPass) {
  Pass(IdentifyOf(1, 0, 0x08, 0x5000CCA000000001ULL), SAINI_DISC_TYPE_FULL, kRate12G);
  added.clear();
  // An end device from 12 to 6 Gbit/s: deleted, then registered again at the end.
  Pass(IdentifyOf(1, 0, 0x08, 0x5000CCA000000001ULL), SAINI_DISC_TYPE_STEP, kRate6G);
  EXPECT_EQ(deleted, std::vector<uint64_t>{0x5000CCA000000001ULL});
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(FoundDev(0x5000CCA000000001ULL)->LinkRate, kRate6G);

  // An expander whose rate rises keeps its registration and its old rate.
  Expander(4);
  deleted.clear();
  ExpanderPass(SAINI_DISC_TYPE_FULL, kRate6G);
  added.clear();
  ExpanderPass(SAINI_DISC_TYPE_STEP, kRate12G);
  EXPECT_TRUE(deleted.empty());
  EXPECT_TRUE(added.empty());
  EXPECT_EQ(FoundDev(kExpAddr)->LinkRate, kRate6G);
}

TEST_F(Discovery, PortDownOnAnIdleAndOnARunningPort) {
  Pass(IdentifyOf(1, 0, 0x08, 0x5000CCA000000001ULL));
  SAINI_PortDownNotify(1, 2);
  EXPECT_TRUE(Found().empty()) << "idle: cleared at once";

  // Running: only the status changes; the walk sees it at its next check.
  added.clear();
  Expander(12, false);
  for (unsigned phy = 1; phy < 12; phy++) expander->AttachDevice(phy, Disk(0x5000CCA000000010ULL + phy));
  expander->onSmp = [&](const std::vector<uint8_t> &request) {
    if (request[1] == SMP_FUNC_DISCOVER && request[9] == 5) {
      SAINI_PortDownNotify(1, 2);
      EXPECT_FALSE(Found().empty()) << "the running pass keeps its records";
    }
  };
  ExpanderPass();
  EXPECT_TRUE(Found().empty());
  EXPECT_EQ(added.size(), 1u) << "only the expander: nothing more is registered";
  EXPECT_EQ(Port().DiscState, uint32_t(SAINI_DISC_IDLE));
}

// ---------------------------------------------------------- the walk

TEST_F(Discovery, RequestsByRangeAndTheFourRequestCap) {
  struct Case {
    unsigned phys;
    bool longResponse;
    size_t discoverLists, discovers;
    size_t disks;
  };
  const Case cases[] = {
      {25, true, 3, 0, 24},   // 0-9, 10-19, 20-24
      {45, true, 4, 0, 39},   // phys from 40 on are never asked
      {0, true, 1, 0, 0},     // one DISCOVER LIST still sent
      {0, false, 0, 0, 0},    // no DISCOVER at all
      {12, false, 0, 12, 11}, // DISCOVER per phy, the earlier standard's length
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.phys << " phys, long response " << c.longResponse);
    Expander(c.phys, c.longResponse);
    for (unsigned phy = 1; phy < c.phys; phy++) expander->AttachDevice(phy, Disk(0x5000CCA000001000ULL + phy));
    added.clear();
    ExpanderPass();
    EXPECT_EQ(Requests(SMP_FUNC_REPORT_GENERAL), 1u);
    EXPECT_EQ(Requests(SMP_FUNC_DISCOVER_LIST), c.discoverLists);
    EXPECT_EQ(Requests(SMP_FUNC_DISCOVER), c.discovers);
    EXPECT_EQ(added.size(), 1 + c.disks) << "the expander and the disks of the phys asked";
  }
}

TEST_F(Discovery, ConfiguringRetries) {
  for (uint32_t configuring : {20u, 21u}) {
    SCOPED_TRACE(configuring);
    Expander(4);
    expander->AttachDevice(2, Disk(0x5000CCA000000002ULL));
    expander->faults.configuring = configuring;
    added.clear();
    ExpanderPass();
    EXPECT_EQ(Requests(SMP_FUNC_REPORT_GENERAL), 21u);
    EXPECT_EQ(Requests(SMP_FUNC_DISCOVER_LIST), configuring == 20 ? 1u : 0u);
    EXPECT_EQ(added.size(), configuring == 20 ? 2u : 1u) << "a failed pass registers no disk";
    EXPECT_EQ(gSainiDiscCard[1].Port[2].DiscState, uint32_t(SAINI_DISC_IDLE));
  }
}

TEST_F(Discovery, BufferSwitch) {
  struct Case {
    bool enabled, neverOff;
    size_t sets, queries;
    zv::VirtualTime waited;
  };
  const Case cases[] = {
      {false, false, 0, 1, 0},                       // already off: no set, no wait
      {true, false, 1, 2, 10 * zv::kSecond},         // off after the first round
      {true, true, 11, 12, 110 * zv::kSecond},       // never off: 11 rounds, then walked anyway
  };
  for (const Case &c : cases) {
    Expander(3);
    expander->AttachDevice(1, Disk(0x5000CCA000000001ULL));
    expander->bufferEnabled = c.enabled;
    expander->faults.bufferNeverOff = c.neverOff;
    std::vector<uint8_t> ops;
    expander->onSmp = [&](const std::vector<uint8_t> &r) {
      if (r[1] == SMP_EXP_BUF_SWITCH) ops.push_back(r[2]);
    };
    added.clear();
    const zv::VirtualTime start = board.GetClock().Now();
    ExpanderPass();
    EXPECT_EQ(std::count(ops.begin(), ops.end(), SMP_BUF_OP_SET), ptrdiff_t(c.sets));
    EXPECT_EQ(std::count(ops.begin(), ops.end(), SMP_BUF_OP_QUERY), ptrdiff_t(c.queries));
    EXPECT_GE(board.GetClock().Now() - start, c.waited);
    EXPECT_LT(board.GetClock().Now() - start, c.waited + zv::kSecond);
    EXPECT_EQ(added.size(), 2u) << "walked in every case";
  }
}

TEST_F(Discovery, TheScreens) {
  Expander(12);
  auto expanderBehind = [](uint64_t address) { return Disk(address, 0x02, 2); };
  expander->AttachDevice(1, Disk(0));                                       // address 0
  expander->AttachDevice(2, Disk(0x5000CCA000000002ULL, 0x00));             // no protocol bits
  expander->AttachDevice(3, Disk(0x5000CCA000000003ULL, 0x08, 0));          // type 0
  expander->AttachDevice(4, expanderBehind(0x500605B000000200ULL), 2);      // expander on phy 4: registered
  expander->AttachDevice(5, Disk(0x5000CCA000000005ULL));                   // one address on two phys:
  expander->AttachDevice(6, Disk(0x5000CCA000000005ULL));                   //   the first stays
  expander->AttachDevice(7, expanderBehind(0x500605B000000300ULL), 0);      // expander on a direct phy
  expander->AttachDevice(8, Disk(0x5000CCA000000008ULL));                   // descriptor mismatch
  expander->faults.mismatchPhy = 8;
  expander->AttachVirtual(9, Disk(0x500605B00000013EULL, 0x08));            // virtual phy
  expander->AttachDevice(10, Disk(kLocal));                                 // the parent's address
  expander->AttachDevice(11, Disk(0x5000CCA00000000BULL));                  // in the next range

  ExpanderPass();
  std::vector<uint64_t> order;
  for (const Added &a : added) order.push_back(a.address);
  const std::vector<uint64_t> expected = {kExpAddr, 0x500605B000000200ULL, 0x5000CCA000000005ULL, 0x5000CCA00000000BULL};
  EXPECT_EQ(order, expected) << "the port's expander, the one found behind it, then the disks at the end";
  EXPECT_EQ(FoundDev(0x5000CCA000000005ULL)->Phy, 5);
  SAINI_Device *virt = FoundDev(0x500605B00000013EULL);
  EXPECT_EQ(virt, nullptr) << "phy 9 lies behind the mismatch";
  EXPECT_TRUE(Logged("has sameaddr:0x5000CCA000000005"));
  EXPECT_TRUE(Logged("direct routing can not attach expander"));
  EXPECT_TRUE(Logged("Logic Phy:8 and Phy Identifier:9 is not matched."));
  EXPECT_TRUE(Logged("attached unknown device"));
  EXPECT_TRUE(Logged("attached no device"));
  EXPECT_EQ(Requests(SMP_FUNC_REPORT_GENERAL), 1u) << "expanders behind are registered, not walked";
}

TEST_F(Discovery, PriPriExpanderVirtualPhyAndParentAddressOnTheDiscoverWalk) {
  Expander(8, false);
  expander->AttachDevice(2, Disk(0x500605B000000200ULL, 0x02, 2), 2);  // expander on phy 2: PRI-PRI
  expander->AttachVirtual(5, Disk(0x500605B00000013EULL, 0x08));
  expander->AttachDevice(6, Disk(kLocal));
  ExpanderPass();
  EXPECT_TRUE(Logged("error topo is PRI-PRI attached"));
  EXPECT_EQ(FoundDev(0x500605B000000200ULL), nullptr);
  ASSERT_NE(FoundDev(0x500605B00000013EULL), nullptr);
  EXPECT_EQ(FoundDev(0x500605B00000013EULL)->DevType, SAINI_DEV_VIRTUAL);
  EXPECT_EQ(FoundDev(kLocal), nullptr) << "the parent's address is the link back";
  EXPECT_TRUE(Logged("attached father addr:0x5000C50012345670"));
}

TEST_F(Discovery, BadAnswers) {
  struct Case {
    const char *what;
    uint8_t function;
    zv::SasExpander::FrameFault fault;
    size_t discoverLists;   // requests
    size_t disks;           // registered
    bool walkFails = false; // REPORT GENERAL ends the pass as failed
    bool longResponse = true;
  };
  const Case cases[] = {
      {"REPORT GENERAL failed", SMP_FUNC_REPORT_GENERAL, {0, 0, 2, false}, 0, 0, true},
      {"REPORT GENERAL silent", SMP_FUNC_REPORT_GENERAL, {0, 0, 0, true}, 0, 0, true},
      {"REPORT GENERAL short", SMP_FUNC_REPORT_GENERAL, {-60, 0, 0}, 0, 0},
      // RESPONSE LENGTH 1: 8 bytes, ending before NUMBER OF PHYS (byte 9).
      {"REPORT GENERAL length ending inside its fields", SMP_FUNC_REPORT_GENERAL, {0, -15, 0, false}, 0, 0, true},
      {"DISCOVER LIST failed", SMP_FUNC_DISCOVER_LIST, {0, 0, 2, false}, 4, 0},
      {"DISCOVER LIST silent", SMP_FUNC_DISCOVER_LIST, {0, 0, 0, true}, 4, 0},
      {"DISCOVER LIST short", SMP_FUNC_DISCOVER_LIST, {-60, 0, 0}, 2, 8},
      {"DISCOVER LIST overlong", SMP_FUNC_DISCOVER_LIST, {200, 40, 0, false}, 2, 14},
      {"DISCOVER LIST length disagreeing", SMP_FUNC_DISCOVER_LIST, {0, -24, 0, false}, 2, 6},
      // RESPONSE LENGTH 33 (136 bytes) of 10 descriptors: the fourth (phy 3)
      // cut in its SAS address; the 5 of the second request: none whole.
      {"DISCOVER LIST length cutting a descriptor", SMP_FUNC_DISCOVER_LIST, {0, -38, 0, false}, 2, 2},
      // 28 bytes declaring RESPONSE LENGTH 6: the attached address cut in half.
      {"DISCOVER length ending inside the address", SMP_FUNC_DISCOVER, {-24, 6, 0, false}, 0, 0, false, false},
      // 44 bytes declaring RESPONSE LENGTH 10: ending just before the routing
      // attribute (byte 44), so no phy is taken; 48 bytes declaring 11 reach
      // past it and every disk is.
      {"DISCOVER length ending before the routing attribute", SMP_FUNC_DISCOVER, {-8, 10, 0, false}, 0, 0, false, false},
      {"DISCOVER length ending after the routing attribute", SMP_FUNC_DISCOVER, {-4, 11, 0, false}, 0, 14, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Expander(15, c.longResponse);
    for (unsigned phy = 1; phy < 15; phy++) expander->AttachDevice(phy, Disk(0x5000CCA000002000ULL + phy));
    expander->faults.smp[c.function] = c.fault;
    added.clear();
    board.Serial().Clear();
    ExpanderPass();
    EXPECT_EQ(Requests(SMP_FUNC_DISCOVER_LIST), c.discoverLists);
    EXPECT_EQ(Requests(SMP_FUNC_DISCOVER), c.longResponse ? 0u : 15u);
    EXPECT_EQ(added.size(), 1 + c.disks);
    for (const Added &a : added) EXPECT_NE(a.address & 0xFFFFFFFFu, 0u) << std::hex << "cut address 0x" << a.address;
    EXPECT_EQ(Logged("report general to dev:0x500605B000000100 failed"), c.walkFails);
  }
}

TEST_F(Discovery, MissingCallbacksFailTheirStep) {
  SAINI_ReleaseDiscRsc(1);
  const SAINI_EventFuncs partial = {Send, nullptr, Del};
  ASSERT_EQ(SAINI_InitDiscRsc(1, &partial), SAINI_OK) << "init still succeeds";
  EXPECT_EQ(gSainiDiscCard[1].RscFlag & SAINI_RSC_FUNCS, 0u);
  Expander(4);
  ExpanderPass();
  EXPECT_TRUE(added.empty());
  EXPECT_TRUE(requests.empty()) << "nothing sent without SAL's callbacks";
  EXPECT_TRUE(Logged("add device function is null"));
}

TEST_F(Discovery, ResourcesAndLengths) {
  // A second initialisation is refused; release frees both pools.
  EXPECT_EQ(SAINI_InitDiscRsc(1, &kFuncs), SAINI_FAIL);
  EXPECT_EQ(SAINI_InitDiscRsc(16, &kFuncs), SAINI_FAIL);
  EXPECT_EQ(SasListCount(&gSainiDiscCard[1].FreeDevList), 1024u);
  EXPECT_EQ(SasListCount(&gSainiDiscCard[1].FreeExpList), 128u);
  const size_t pools = PoolsHeld();
  SAINI_ReleaseDiscRsc(1);
  EXPECT_EQ(PoolsHeld(), pools - 2);
  SAINI_PortDownNotify(1, 2);  // a released card is left alone
  SAINI_DiscRequest request{};
  request.CardId = 1;
  EXPECT_EQ(SAINI_DiscThread(&request), SAINI_FAIL);
  ASSERT_EQ(SAINI_InitDiscRsc(1, &kFuncs), SAINI_OK);

  // Pool exhaustion while allocating: released again, nothing held.
  SAINI_ReleaseDiscRsc(1);
  platform.Memory().InjectAllocationFailure("", 1, 1);
  EXPECT_EQ(SAINI_InitDiscRsc(1, &kFuncs), SAINI_FAIL);
  EXPECT_EQ(PoolsHeld(), pools - 2);
  ASSERT_EQ(SAINI_InitDiscRsc(1, &kFuncs), SAINI_OK);

  struct Len {
    uint8_t function;
    uint32_t request, response;
  };
  for (const Len &l : {Len{0x00, 4, 30}, Len{0x10, 12, 52}, Len{0x12, 12, 68}, Len{0x20, 28, 0}, Len{0x90, 40, 4},
                       Len{0x91, 40, 4}, Len{0xFE, 18, 8}, Len{0x01, 0, 0}}) {
    EXPECT_EQ(SAINI_SmpReqLen(l.function), l.request) << int(l.function);
    EXPECT_EQ(SAINI_SmpRspLen(l.function), l.response) << int(l.function);
  }
}

TEST_F(Discovery, CostOfAWalkFromTheReport) {
  Expander(25);
  for (unsigned phy = 1; phy < 25; phy++) expander->AttachDevice(phy, Disk(0x5000CCA000003000ULL + phy));
  expander->bufferEnabled = true;
  ExpanderPass();
  const auto &n = expander->GetCounters();
  EXPECT_EQ(n.smpByFunction.at("DISCOVER LIST"), 3u) << "one per 10 phys";
  EXPECT_EQ(n.smpByFunction.at("REPORT GENERAL"), 1u);
  EXPECT_EQ(n.smpByFunction.at("BUFFER SWITCH"), 3u) << "query, set, query";
  EXPECT_GE(n.lastSmp - n.firstSmp, 10 * zv::kSecond) << "one round of the buffer switch";
}

}  // namespace
}  // namespace sastest
