// SAL's phy, port and disk events. First with the recording slots in place
// of the low level (wide ports, additions and removals of single devices),
// then the whole stack on the controller model: phys linked to an expander
// model with disks behind it, discovery over SMP through the card's send
// operation, registration in the controller's device context table, and
// the port's teardown when its last phy goes down.
#include "SasTestPlatform.h"

#include <Board/Models/SasExpander.h>

namespace sastest {
namespace {

constexpr uint64_t kDisk = 0x5000CCA000000001ULL;
constexpr uint64_t kExpAddr = 0x500605B000000100ULL;

std::array<uint8_t, 28> IdentifyOf(uint8_t type, uint8_t ini, uint8_t tgt, uint64_t address) {
  std::array<uint8_t, 28> f{};
  f[0] = uint8_t(type << 4);
  f[2] = ini;
  f[3] = tgt;
  for (unsigned i = 0; i < 8; i++) f[12 + i] = uint8_t(address >> (56 - 8 * i));
  return f;
}

std::shared_ptr<zv::ScriptedTarget> Disk(uint64_t address, uint8_t tgt = 0x08) {
  auto t = std::make_shared<zv::ScriptedTarget>();
  t->identify = IdentifyOf(1, 0, tgt, address);
  return t;
}

size_t ActiveDevs(SAL_CARD *card) { return SasListCount(&card->ActiveDevList); }

// -------------------------------------------------- with recording slots

class Events : public SasCard {
 protected:
  void SetUp() override {
    SasCard::SetUp();
    card->Flags = SAL_CARD_ACTIVE;
  }

  // A phy event as the low level reports it; the phy's identify frame is
  // what its far end sent.
  uint32_t Up(unsigned phy, uint32_t rate, uint32_t fwPort, const std::array<uint8_t, 28> &identify) {
    std::copy(identify.begin(), identify.end(), card->Phy[phy]->IdentifyFrame);
    SAL_PHY_EVENT e = {1, phy, fwPort, SAL_PHY_EVENT_UP, rate};
    return SAL_PhyEvent(card->Port[fwPort], card->Phy[phy], &e);
  }
  uint32_t Down(unsigned phy, uint32_t fwPort) {
    SAL_PHY_EVENT e = {1, phy, fwPort, SAL_PHY_EVENT_DOWN, 0};
    return SAL_PhyEvent(card->Port[fwPort], card->Phy[phy], &e);
  }
  // SATA commands answered at once with success, but those with the given
  // opcode (the reset 0xFE, IDENTIFY 0x12; 0xFF: all) refused.
  void AnswerSata(int refused = -1) {
    Calls().sendMsg = [refused](SAL_MSG *m) -> uint32_t {
      if (m->MsgType != SAL_MSG_STP || refused == 0xFF || m->Cmd.Cdb[0] == refused) return SAL_FAIL;
      m->stStatus.enDrvResp = SAL_DRV_RESP_SUCCESS;
      m->pfnDone(m);
      return SAL_OK;
    };
  }
  size_t Registrations(uint32_t opcode) {
    return size_t(std::count_if(Calls().devOps.begin(), Calls().devOps.end(), [&](auto &o) { return o.second == opcode; }));
  }
  size_t PhyResets(unsigned phy) {
    return size_t(std::count_if(Calls().phyOps.begin(), Calls().phyOps.end(),
                                [&](const PhyOpCall &o) { return o.phy == phy && o.opcode == SAL_PHY_CLOSE; }));
  }
  // A discovered device record as discovery hands it over.
  SAINI_Device Discovered(uint64_t address, uint8_t ini, uint8_t tgt, uint8_t phy = 4, uint8_t type = SAINI_DEV_END) {
    SAINI_Device d{};
    d.CardId = 1;
    d.PortId = 0;
    d.Phy = phy;
    d.DevType = type;
    d.LinkRate = 11;
    d.IniProto = ini;
    d.TgtProto = tgt;
    d.SasAddr = address;
    d.ParentSasAddr = kExpAddr;
    return d;
  }
  // Every device back to the pool and the recordings cleared, for the next case.
  void Reset() {
    while (!SasListEmpty(&card->ActiveDevList)) SAL_PutDevInDevlistLock(SAS_LIST_ELEMENT(card->ActiveDevList.Next, SAL_DEV));
    card->Port[0]->DevNum = 0;
    ResetStandIns();
  }
  void PortZeroUp() {
    SAL_PORT *port = card->Port[0];
    port->PortState = SAL_PORT_UP;
    port->FwPortId = 0;
    port->LogicPortId = 0;
  }
};

TEST_F(Events, AWidePortUnderACustomPhyMask) {
  card->PortPhyMask[0] = 0x0F;  // phys 0 to 3 make port 0
  card->Phy[2]->PhyState = card->Phy[3]->PhyState = SAL_PHY_LINK_DOWN;
  // Phy 1 is up at 12G already; phy 0 comes up at 6G.
  card->Phy[1]->PhyState = SAL_PHY_LINK_UP;
  card->Phy[1]->LinkRate = 4;
  std::copy_n(IdentifyOf(1, 0, 0x08, kDisk).begin(), 28, card->Phy[1]->IdentifyFrame);
  card->Port[0]->PhyUp[1] = 1;
  card->Port[0]->MaxLinkRate = 4;
  ASSERT_EQ(Up(0, 3, 0, IdentifyOf(1, 0, 0x08, kDisk)), SAL_OK);

  EXPECT_EQ(card->Port[0]->MaxLinkRate, 4);
  EXPECT_EQ(gSainiDiscCard[1].Port[0].LinkRate, 11) << "one discovery, from the phy at the maximum rate";
  EXPECT_EQ(Registrations(0), 1u);
  EXPECT_EQ(PhyResets(2), 1u) << "the down phys of the mask are reset";
  EXPECT_EQ(PhyResets(3), 1u);
  EXPECT_EQ(PhyResets(0) + PhyResets(1), 0u);
  SAL_DEV *disk = SAL_GetDevBySasAddr(card->Port[0], kDisk);
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->Slot, 0u) << "the lowest phy of the port's mask";
  EXPECT_EQ(disk->ST, uint32_t(SAL_DEV_ST_ACTIVE));
  EXPECT_EQ(card->Port[0]->DevNum, 1u);

  // Another up event: a step pass; the down phys are not reset again.
  ASSERT_EQ(Up(0, 4, 0, IdentifyOf(1, 0, 0x08, kDisk)), SAL_OK);
  EXPECT_EQ(PhyResets(2), 1u);
  EXPECT_EQ(Registrations(0), 1u) << "a known device at the same rate";

  // The last phy down removes every device and frees the port.
  ASSERT_EQ(Down(0, 0), SAL_OK);
  EXPECT_EQ(card->Port[0]->PortState, uint32_t(SAL_PORT_UP)) << "phy 1 is still up";
  Calls().portOps.clear();
  ASSERT_EQ(Down(1, 0), SAL_OK);
  EXPECT_EQ(card->Port[0]->PortState, uint32_t(SAL_PORT_FREE));
  EXPECT_EQ(card->Port[0]->FwPortId, uint32_t(SAL_INVALID_PORT_ID));
  EXPECT_EQ(card->Port[0]->LogicPortId, SAL_INVALID_LOGIC_ID);
  EXPECT_EQ(card->Port[0]->NewPort, 1u);
  EXPECT_EQ(card->Port[0]->MaxLinkRate, 0);
  EXPECT_EQ(Calls().portOps.size(), 2u) << "clean up, then release";
  EXPECT_EQ(gSainiDiscCard[1].Port[0].PortStatus, uint32_t(SAINI_PORT_DOWN));
  EXPECT_TRUE(SasListEmpty(&gSainiDiscCard[1].Port[0].DevList));
}

TEST_F(Events, PhyEventsThatFail) {
  SAL_PHY_EVENT e = {1, 9, 0, SAL_PHY_EVENT_DOWN, 0};
  EXPECT_EQ(SAL_PhyEvent(card->Port[0], card->Phy[0], &e), SAL_FAIL) << "phy 9";
  e = {1, 0, 0, 7, 0};
  EXPECT_EQ(SAL_PhyEvent(card->Port[0], card->Phy[0], &e), SAL_FAIL) << "unknown event";
  e = {1, 0, 0, SAL_PHY_EVENT_DOWN, 0};
  EXPECT_EQ(SAL_PhyEvent(nullptr, card->Phy[0], &e), SAL_FAIL) << "link down without a port";
  EXPECT_EQ(SAL_PhyEvent(card->Port[0], nullptr, &e), SAL_FAIL);
  e = {1, 0, 0, SAL_PHY_EVENT_STOPPED, 0};
  EXPECT_EQ(SAL_PhyEvent(nullptr, card->Phy[0], &e), SAL_OK) << "a stop without a port";
  EXPECT_EQ(card->Phy[0]->PhyState, SAL_PHY_STOPPED);
  // No logic port id for the phy: the up event fails.
  card->PortPhyMask[5] = 0;
  EXPECT_EQ(Up(5, 4, 5, IdentifyOf(1, 0, 0x08, kDisk)), SAL_FAIL);
}

TEST_F(Events, DiskAdditions) {
  struct Case {
    const char *name;
    uint32_t workMode;
    uint8_t ini, tgt;
    uint32_t result;
    size_t registrations, active;
  };
  const Case cases[] = {
      {"SAS disk", SAL_WORK_MODE_INITIATOR, 0, 0x08, SAL_OK, 1, 1},
      {"SATA disk", SAL_WORK_MODE_INITIATOR, 0, 0x01, SAL_OK, 1, 1},
      {"SSP initiator on an initiator card", SAL_WORK_MODE_INITIATOR, 0x08, 0x00, SAL_FAIL, 0, 0},
      {"SSP target on a target card", SAL_WORK_MODE_TARGET, 0, 0x08, SAL_FAIL, 0, 0},
      {"SSP initiator on a target card", SAL_WORK_MODE_TARGET, 0x08, 0x08, SAL_OK, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    PortZeroUp();
    card->WorkMode = c.workMode;
    AnswerSata();
    SAINI_Device d = Discovered(kDisk, c.ini, c.tgt);
    EXPECT_EQ(SAL_DiscAddDisk(&d), c.result);
    EXPECT_EQ(d.State, SAINI_DEV_ST_REGISTERED) << "processed either way";
    EXPECT_EQ(Registrations(0), c.registrations);
    EXPECT_EQ(ActiveDevs(card), c.active);
  }
}

TEST_F(Events, AFlashDeviceIsReusedAndAnActiveOneRefused) {
  PortZeroUp();
  SAINI_Device d = Discovered(kDisk, 0, 0x08);
  ASSERT_EQ(SAL_DiscAddDisk(&d), SAL_OK);
  SAL_DEV *first = SAL_GetDevBySasAddr(card->Port[0], kDisk);
  ASSERT_NE(first, nullptr);

  // Already active on the same port, parent and slot: no second device.
  EXPECT_EQ(SAL_DiscAddDisk(&d), SAL_FAIL);
  EXPECT_TRUE(board.Serial().Contains("is not correct,pls check!"));
  EXPECT_EQ(ActiveDevs(card), 1u);

  // In Flash (deregistered): found again, the same record comes back.
  first->ST = SAL_DEV_ST_FLASH;
  EXPECT_EQ(SAL_DiscAddDisk(&d), SAL_OK);
  EXPECT_EQ(SAL_GetDevBySasAddr(card->Port[0], kDisk), first);
  EXPECT_EQ(first->ST, uint32_t(SAL_DEV_ST_ACTIVE));
  EXPECT_EQ(ActiveDevs(card), 1u);
}

TEST_F(Events, Removals) {
  struct Case {
    const char *name;
    std::function<void()> script;
    bool released;
    size_t deregistrations;
  };
  const Case cases[] = {
      {"deregistered", [] {}, true, 1},
      {"retry twice, released all the same",
       [] {
         Calls().devOp = [](SAL_DEV *dev, uint32_t opcode) {
           if (opcode == 0) SAL_AddDevCB(dev, 0);
           else SAL_DelDevCB(dev, 1);
           return uint32_t(SAL_OK);
         };
       },
       true, 2},
      {"deregistration failed: kept",
       [] {
         Calls().devOp = [](SAL_DEV *dev, uint32_t opcode) {
           if (opcode == 0) SAL_AddDevCB(dev, 0);
           else SAL_DelDevCB(dev, 3);
           return uint32_t(SAL_OK);
         };
       },
       false, 1},
      {"abort failed: kept", [] { Calls().abortResult = SAL_FAIL; }, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    PortZeroUp();
    SAINI_Device d = Discovered(kDisk, 0, 0x08);
    ASSERT_EQ(SAL_DiscAddDisk(&d), SAL_OK);
    c.script();
    SAL_DiscDelDisk(&d);
    EXPECT_EQ(ActiveDevs(card), c.released ? 0u : 1u);
    EXPECT_EQ(Registrations(1), c.deregistrations);
    EXPECT_EQ(Calls().chipOps.size(), c.released ? 0u : 1u) << "a firmware dump is asked for";
  }
}

// The low level's answer to an abort of a device's I/O, as SAL keeps it
// for the waiting abort: 0 done; 1 kept as 2, any other failure as 1. Each
// answer ends one of the port's aborts.
TEST_F(Events, AbortAnswersAsKeptForTheWaitingAbort) {
  PortZeroUp();
  SAINI_Device d = Discovered(kDisk, 0, 0x08);
  ASSERT_EQ(SAL_DiscAddDisk(&d), SAL_OK);
  SAL_DEV *dev = SAL_GetDevBySasAddr(card->Port[0], kDisk);
  ASSERT_NE(dev, nullptr);
  for (auto [status, kept] : {std::pair<uint32_t, uint32_t>{0, 0}, {1, 2}, {2, 1}, {0x10, 1}}) {
    SCOPED_TRACE(status);
    dev->LLOptStatus = SAL_ABORT_PENDING;
    card->Port[0]->AbortNum = 1;
    SAL_AbortDevIOCB(dev, status);
    EXPECT_EQ(dev->LLOptStatus, kept);
    EXPECT_EQ(card->Port[0]->AbortNum, 0u);
  }
}

TEST_F(Events, AFailedSataPreparationUndoesTheAddition) {
  PortZeroUp();
  for (bool resetFails : {true, false}) {
    SCOPED_TRACE(resetFails ? "reset" : "IDENTIFY");
    AnswerSata(resetFails ? 0xFF : 0x12);
    Calls().devOps.clear();
    SAINI_Device d = Discovered(kDisk, 0, 0x01);
    EXPECT_EQ(SAL_DiscAddDisk(&d), SAL_FAIL);
    EXPECT_EQ(Registrations(0), 1u);
    EXPECT_EQ(Registrations(1), 1u) << "deregistered again";
    EXPECT_EQ(ActiveDevs(card), 0u);
  }
  // A failed registration in the controller: released at once.
  Calls().devOp = [](SAL_DEV *, uint32_t) { return uint32_t(SAL_FAIL); };
  SAINI_Device d = Discovered(kDisk, 0, 0x08);
  EXPECT_EQ(SAL_DiscAddDisk(&d), SAL_FAIL);
  EXPECT_EQ(ActiveDevs(card), 0u);
  // An expander whose registration fails: its caller learns it.
  SAINI_Device exp = Discovered(kExpAddr + 1, 0, 0x02, 4, SAINI_DEV_EXPANDER);
  EXPECT_EQ(SAL_DiscAddDisk(&exp), SAL_FAIL);
  EXPECT_TRUE(board.Serial().Contains("add-dev event to event-Q for process,but failed"));
}

// ------------------------------------------------------ the whole stack

class Stack : public TavroCard {
 protected:
  void SetUp() override {
    TavroCard::SetUp();
    static constexpr SAINI_EventFuncs kFuncs = {SAL_SendDiscSmp, SAL_DiscAddDisk, SAL_DiscDelDisk};
    ASSERT_EQ(SAINI_InitDiscRsc(card->CardId, &kFuncs), SAINI_OK);
    card->Flags = SAL_CARD_ACTIVE;
  }

  // Links the phys to a target and serves their link-up.
  void Link(const std::vector<unsigned> &phys, std::shared_ptr<zv::SasTarget> target) {
    for (unsigned phy : phys) {
      Controller().AttachTarget(phy, target);
      card->Phy[phy]->CableType = SAL_CABLE_ELECTRICAL;
      ASSERT_EQ(Tavro_StartPhy(ll, phy, card->Phy[phy]->SasAddr, 4), SAL_OK);
    }
    board.GetClock().Advance(zv::SasController::kLinkUpTime);
    for (unsigned phy : phys) {
      uint32_t code = Tavro_IntrInquiryOperation(card, SAL_INQUIRY_MODE_PHY, phy);
      Tavro_PhyIntrSer(card, code, phy);
    }
  }

  std::shared_ptr<zv::SasExpander> Expander(unsigned phys) {
    auto e = std::make_shared<zv::SasExpander>(kExpAddr, phys);
    e->Connect(board.GetClock());
    for (unsigned i = 0; i < 4; i++) e->AttachController(i);
    return e;
  }

  // Devices registered in the controller's device context table.
  size_t ValidItct() {
    size_t n = 0;
    for (uint32_t i = 0; i < ll->DevNum; i++) n += (reinterpret_cast<const uint32_t *>(ll->Itct.Addr + 128ull * i)[0] >> 2) & 1;
    return n;
  }

  SAL_DEV *Dev(uint64_t address) {
    for (unsigned i = 0; i < card->PhyNum; i++) {
      SAL_DEV *dev = SAL_GetDevBySasAddrNoTrace(card->Port[i], address);
      if (dev != nullptr) return dev;
    }
    return nullptr;
  }
};

TEST_F(Stack, AnExpanderOnAWideLinkWithDisksBehindIt) {
  auto expander = Expander(12);
  auto sas = Disk(0x5000CCA000000004ULL);
  auto sata = std::make_shared<zv::ScriptedTarget>(zv::SasTarget::Kind::SataDirect);
  expander->AttachDevice(4, sas);
  expander->AttachDevice(6, sata);
  expander->AttachVirtual(11, Disk(kExpAddr + 0x3E));
  const zv::VirtualTime start = board.GetClock().Now();
  Link({0, 1, 2, 3}, expander);

  EXPECT_EQ(card->Phy[3]->PortId, card->Phy[0]->PortId) << "a wide link shares one chip port id";
  SAL_DEV *exp = Dev(kExpAddr);
  SAL_DEV *disk = Dev(0x5000CCA000000004ULL);
  SAL_DEV *sataDisk = Dev(expander->AttachedAddress(6));
  SAL_DEV *ses = Dev(kExpAddr + 0x3E);
  ASSERT_NE(exp, nullptr);
  ASSERT_NE(disk, nullptr);
  ASSERT_NE(sataDisk, nullptr);
  ASSERT_NE(ses, nullptr);
  EXPECT_EQ(exp->DevType, uint32_t(SAL_DEV_EXP));
  EXPECT_EQ(disk->DevType, uint32_t(SAL_DEV_SAS));
  EXPECT_EQ(disk->Slot, 4u) << "the expander phy";
  EXPECT_EQ(disk->ParentSasAddr, kExpAddr);
  EXPECT_EQ(sataDisk->DevType, uint32_t(SAL_DEV_SATA));
  EXPECT_EQ(ses->Enclosure, 1u);
  for (SAL_DEV *d : {exp, disk, sataDisk, ses}) EXPECT_EQ(d->ST, uint32_t(SAL_DEV_ST_ACTIVE));
  EXPECT_EQ(ValidItct(), 4u);
  // What the additions sent the disks: the SAS disk's task set aborted, the
  // SATA disk reset and identified.
  const size_t sasPrepared = sas->exchanges.size();
  const size_t prepared = sata->exchanges.size();
  EXPECT_GE(sasPrepared, 1u);
  EXPECT_GE(prepared, 2u);

  // The cost of the walk, from the report's counters.
  const auto &n = expander->GetCounters();
  // Each phy of the wide link coming up starts a pass: the first walks the
  // expander after its buffer switch, the others find it switched off.
  EXPECT_EQ(n.smpByFunction.at("REPORT GENERAL"), 4u);
  EXPECT_EQ(n.smpByFunction.at("DISCOVER LIST"), 8u) << "one per 10 phys and pass";
  EXPECT_EQ(n.smpByFunction.at("BUFFER SWITCH"), 3u + 3u);
  EXPECT_GE(n.lastSmp - n.firstSmp, 10 * zv::kSecond) << "one round of the buffer switch";
  EXPECT_LT(board.GetClock().Now() - start, 11 * zv::kSecond);

  // SSP and STP connections reach the disks through the expander.
  ASSERT_EQ(Send(Ssp(disk, {0})), 0u);
  ASSERT_EQ(Send(Ata(sataDisk, 0xE5)), 0u);
  EXPECT_EQ(sas->exchanges.size(), sasPrepared + 1);
  EXPECT_EQ(sata->exchanges.size(), prepared + 1);
  EXPECT_TRUE(expander->PhyAt(6).affiliated);
  EXPECT_EQ(Serve(), SAL_OK);

  // A disk attached after the pass is found by the next one.
  auto late = Disk(0x5000CCA000000005ULL);
  expander->AttachDevice(5, late);
  SAL_PORT *port = PortOf(0);
  SAL_StartDisc(port, card->Phy[0]);
  ASSERT_NE(Dev(0x5000CCA000000005ULL), nullptr);
  EXPECT_EQ(ValidItct(), 5u);
  const size_t latePrepared = late->exchanges.size();

  // The disk's phy drops mid-I/O: the request in flight and a later one end
  // with the transport error the controller reports; the other disk goes on.
  sas->answer = [](const zv::SasTarget::Exchange &) {
    zv::SasTarget::Answer a;
    a.latency = 50 * zv::kMillisecond;
    return a;
  };
  SAL_MSG *inFlight = Ssp(disk, {0});
  ASSERT_EQ(Send(inFlight), 0u);
  expander->Detach(4);
  SAL_MSG *lost = Ssp(disk, {0});
  SAL_MSG *other = Ssp(Dev(0x5000CCA000000005ULL), {0});
  ASSERT_EQ(Send(lost), 0u);
  ASSERT_EQ(Send(other), 0u);
  Serve(60 * zv::kMillisecond);
  Serve();
  EXPECT_EQ(expander->GetCounters().rejected, 1u);
  EXPECT_EQ(inFlight->stStatus.enDrvResp, uint32_t(SAL_DRV_RESP_FAILED));
  EXPECT_EQ(lost->stStatus.enDrvResp, uint32_t(SAL_DRV_RESP_FAILED));
  EXPECT_EQ(board.Serial().Count("eIOErrorType 1001"), 2u) << "the transport error the controller reports";
  EXPECT_EQ(late->exchanges.size(), latePrepared + 1) << "the other disk goes on";
  EXPECT_EQ(sas->exchanges.size(), sasPrepared + 2);

  // The last controller phy down: every device goes, the port is freed.
  for (unsigned phy : {0u, 1u, 2u, 3u}) {
    Controller().LinkDown(phy);
    Tavro_PhyIntrSer(card, Tavro_IntrInquiryOperation(card, SAL_INQUIRY_MODE_PHY, phy), phy);
  }
  EXPECT_EQ(ActiveDevs(card), 0u);
  EXPECT_EQ(port->PortState, uint32_t(SAL_PORT_FREE));
  EXPECT_EQ(port->FwPortId, uint32_t(SAL_INVALID_PORT_ID));
  EXPECT_EQ(ValidItct(), 0u);
}

}  // namespace
}  // namespace sastest
