// Phys, ports and device registration against the controller model: phy
// start and stop, the identify exchange, phy events and the port records,
// the ITCT entry and its clear, port teardown and the internal abort.
#include "SasTestPlatform.h"

namespace sastest {
namespace {

// Extracts a field of width bits starting at shift: Bits(0x1D, 2, 3) is 7. The width must stay
// below 32, because shifting 1u by 32 is undefined.
uint32_t Bits(uint32_t word, unsigned shift, unsigned width) { return (word >> shift) & ((1u << width) - 1); }

class Phys : public TavroCard {
 protected:
  uint32_t PhyConfig(unsigned phy) { return Controller().Peek(zv::SasController::PhyRegister(phy, 0)); }
  // The phy's event status. The tests expect it to read 0 once an event has been dealt with,
  // whether or not the handler accepted it.
  uint32_t PhyStatus(unsigned phy) { return Controller().Peek(zv::SasController::PhyRegister(phy, 0x1B4)); }
  void SetUp() override {
    TavroCard::SetUp();
    gSalGlobal.PrintLevel = 3;  // SAL traces each phy event it gets
  }
  // The events SAL got for a phy, in order, from its traces.
  std::vector<uint32_t> EventsOf(unsigned phy) {
    std::vector<uint32_t> events;
    const std::string &log = board.Serial().Text();
    // The phy number is closed off by " event", so phy 1 can't match a longer number. Only one
    // character after 0x is read, which works for event codes 0 to 9. The log gathers events until
    // a test clears it, so the list covers everything since the last Clear.
    const std::string key = "/phy:" + std::to_string(phy) + " event:0x";
    for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1))
      events.push_back(uint32_t(log[at + key.size()] - '0'));
    return events;
  }
};

TEST_F(Phys, StartAndStopByCableType) {
  struct Case {
    uint32_t cable;
    uint32_t result;
    bool electrical;
  };
  // A port with no cable recorded is started with the electrical setting, while an unknown cable
  // type is refused.
  const Case cases[] = {{SAL_CABLE_ELECTRICAL, SAL_OK, true},
                        {SAL_CABLE_OPTICAL, SAL_OK, false},
                        {SAL_CABLE_NONE, SAL_OK, true},
                        {7, SAL_FAIL, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cable);
    // Presets the configuration register of phy 3 so that bit 2 is wrong for the coming case. A
    // start that left the bit untouched would then fail the check below.
    board.GetBus().Write(kCtrl1Base + 0x2000 + 0x400 * 3, 4, c.electrical ? 0 : 4);  // the opposite of what comes
    card->Phy[3]->CableType = c.cable;
    SAL_PHY_OPT_REQ req = {1, 3, 4};
    EXPECT_EQ(card->Ops.pfnPhyOpt(card, SAL_PHY_OPEN, &req), c.result);
    if (c.result == SAL_OK) {
      EXPECT_EQ(PhyConfig(3) & 1, 1u);
      EXPECT_EQ((PhyConfig(3) >> 2) & 1, c.electrical ? 1u : 0u);
      EXPECT_EQ(card->Phy[3]->PhyState, SAL_PHY_LINK_DOWN);
      EXPECT_EQ(card->Ops.pfnPhyOpt(card, SAL_PHY_CLOSE, &req), SAL_OK);
      EXPECT_EQ(PhyConfig(3) & 1, 0u);
      // The log isn't cleared between cases, so only the newest event is examined.
      EXPECT_EQ(EventsOf(3).back(), uint32_t(SAL_PHY_EVENT_STOPPED));
      EXPECT_EQ(card->Phy[3]->PhyState, SAL_PHY_STOPPED);
    }
  }
  // Phy number 8 lies just past the last valid one.
  SAL_PHY_OPT_REQ bad = {1, 8, 4};
  EXPECT_EQ(card->Ops.pfnPhyOpt(card, SAL_PHY_OPEN, &bad), SAL_FAIL);
  EXPECT_EQ(card->Ops.pfnPhyOpt(card, 3, &bad), SAL_FAIL);
  EXPECT_EQ(card->Ops.pfnPhyOpt(card, SAL_PHY_OPEN, nullptr), SAL_FAIL);
}

TEST_F(Phys, TheIdentifyFrameAsTheFarEndSeesIt) {
  // Wire attaches a target to phy 5 and brings the link up. The target keeps the frames it
  // received, so the checks below see what went over the link and not what the driver meant to
  // send.
  auto target = Wire({5});
  ASSERT_EQ(target->received.size(), 1u);
  const auto &frame = target->received[0].second;
  const uint64_t address = card->Phy[5]->SasAddr;
  EXPECT_EQ(frame[0], 0x10) << "end device";
  EXPECT_EQ(frame[1], 0x01);
  EXPECT_EQ(frame[2], 0x0E) << "SSP, STP and SMP initiator";
  EXPECT_EQ(frame[3], 0x00);
  for (int i = 0; i < 8; i++) {
    // The address travels with its highest byte first: i = 0 shifts by 56 and i = 7 by 0. The same
    // address is used as device name and as SAS address.
    EXPECT_EQ(frame[4 + i], uint8_t(address >> (56 - 8 * i))) << "device name";
    EXPECT_EQ(frame[12 + i], uint8_t(address >> (56 - 8 * i))) << "SAS address";
  }
  EXPECT_EQ(frame[20], 5) << "phy identifier";

  // In target mode the frame advertises no initiator protocol.
  ll->Cfg[TAVRO_CFG_WORK_MODE] = SAL_WORK_MODE_TARGET;
  // Rebuilds the frame for the new mode without restarting the phy, so the result is read from the
  // register rather than from the target.
  ASSERT_EQ(Tavro_ConfigIdentifyFrame(ll, 5, address), SAL_OK);
  // The first word of the frame with byte 0 on top: 0x10, 0x01, 0x00, 0x00. Byte 2, the initiator
  // protocols, was 0x0E above and is now 0.
  EXPECT_EQ(Controller().Peek(zv::SasController::PhyRegister(5, 0x9C)), 0x10010000u);

  // What came back: the received frame, the rate, the SAL port.
  const SAL_PHY *phy = card->Phy[5];
  EXPECT_EQ(phy->IdentifyFrame[0], 0x10);
  // Bit 3 of this byte says that the far end is an SSP target.
  EXPECT_EQ(phy->IdentifyFrame[3], 0x08);
  EXPECT_EQ(phy->LinkRate, 4) << "12G";
  EXPECT_EQ(EventsOf(5), std::vector<uint32_t>{SAL_PHY_EVENT_UP});
  EXPECT_EQ(phy->PhyState, SAL_PHY_LINK_UP);
  ASSERT_NE(PortOf(5), nullptr);
  EXPECT_EQ(PortOf(5)->PortState, uint32_t(SAL_PORT_UP));
  EXPECT_EQ(PortOf(5)->PhyUp[5], 1u);
}

TEST_F(Phys, InquiryCodes) {
  // Nothing yet: 4.
  EXPECT_EQ(Tavro_IntrInquiryOperation(card, SAL_INQUIRY_MODE_PHY, 0), uint32_t(SAL_INQ_NOTHING));
  EXPECT_EQ(Tavro_IntrInquiryOperation(card, SAL_INQUIRY_MODE_CQ, 0), uint32_t(SAL_INQ_NOTHING)) << "after 50 ms";
  EXPECT_EQ(Tavro_IntrInquiryOperation(card, 2, 0), uint32_t(SAL_INQ_NOTHING));
  struct Case {
    unsigned phy;
    zv::SasTarget::Kind kind;
    uint8_t deviceType;
    uint32_t code;
  };
  // The code depends on what is attached: a SATA signal on the phy, or the device type in the
  // identify frame, where 1 is an end device and 2 an expander.
  const Case cases[] = {{0, zv::SasTarget::Kind::Sas, 1, SAL_INQ_PHY_EVENT},
                        {1, zv::SasTarget::Kind::SataDirect, 1, SAL_INQ_DIRECT_SATA},
                        {2, zv::SasTarget::Kind::Sas, 2, SAL_INQ_EXPANDER}};
  for (const Case &c : cases) {
    auto target = std::make_shared<zv::ScriptedTarget>(c.kind);
    // The device type sits in the upper half of byte 0, so an expander (2) becomes 0x20. It is set
    // before the phy starts, as the frame is exchanged while the link comes up.
    target->identify[0] = uint8_t(c.deviceType << 4);
    Controller().AttachTarget(c.phy, target);
    card->Phy[c.phy]->CableType = SAL_CABLE_ELECTRICAL;
    ASSERT_EQ(Tavro_StartPhy(ll, c.phy, card->Phy[c.phy]->SasAddr, 4), SAL_OK);
  }
  // The three phys were started without moving the clock, so a single link-up interval brings them
  // all up.
  board.GetClock().Advance(zv::SasController::kLinkUpTime);
  for (const Case &c : cases) {
    EXPECT_EQ(Tavro_IntrInquiryOperation(card, SAL_INQUIRY_MODE_PHY, c.phy), c.code) << c.phy;
    // The inquiry only classifies the event; this call, given the code the inquiry returned, is
    // what handles it and tells SAL.
    EXPECT_EQ(Tavro_PhyIntrSer(card, c.code, c.phy), SAL_OK);
  }
  // A phy going down: 0.
  Controller().LinkDown(0);
  // Down is reported with the same code as an ordinary up. Only the handler tells them apart, as
  // the event list below shows.
  EXPECT_EQ(Tavro_IntrInquiryOperation(card, SAL_INQUIRY_MODE_PHY, 0), uint32_t(SAL_INQ_PHY_EVENT));
  EXPECT_EQ(Tavro_PhyIntrSer(card, SAL_INQ_PHY_EVENT, 0), SAL_OK);
  EXPECT_EQ(EventsOf(0), (std::vector<uint32_t>{SAL_PHY_EVENT_UP, SAL_PHY_EVENT_DOWN}));
  EXPECT_EQ(PhyStatus(0), 0u);
  // A completion queue code is not accepted by the phy handler.
  EXPECT_EQ(Tavro_PhyIntrSer(card, SAL_INQ_CQ_EVENT, 0), SAL_FAIL);
  // The direct SATA disk's identify frame is made up.
  EXPECT_EQ(card->Phy[1]->IdentifyFrame[0], 0x10);
  // A SATA link carries no identify exchange, so there is nothing received to store. Bit 0 of this
  // byte marks a SATA device, and byte 20 holds the number of the local phy.
  EXPECT_EQ(card->Phy[1]->IdentifyFrame[3], 0x01);
  EXPECT_EQ(card->Phy[1]->IdentifyFrame[20], 1);
}

TEST_F(Phys, AWidePortGoesDownWithItsLastPhy) {
  Wire({2, 3});
  TAVRO_PORT *port = Tavro_FindPortByChipId(ll, card->Phy[2]->PortId);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(card->Phy[3]->PortId, card->Phy[2]->PortId) << "one chip port id";
  // One bit for each member phy: 1 << 2 plus 1 << 3 is 0x0C.
  EXPECT_EQ(port->PhyBitMap, 0x0Cu);
  EXPECT_EQ(port->State, uint32_t(TAVRO_PORT_IN_USE));

  // Phy 2 goes first. Its loss leaves phy 3 in the bitmap, so the port has to stay in use until
  // the second pass.
  for (unsigned phy : {2u, 3u}) {
    Controller().LinkDown(phy);
    EXPECT_EQ(Tavro_PhyIntrSer(card, Tavro_IntrInquiryOperation(card, SAL_INQUIRY_MODE_PHY, phy), phy), SAL_OK);
    // The last phy down: SAL deletes its port and releases the low-level one.
    EXPECT_EQ(port->State, phy == 2 ? uint32_t(TAVRO_PORT_IN_USE) : uint32_t(TAVRO_PORT_FREE));
  }
  EXPECT_EQ(port->ChipPortId, uint32_t(TAVRO_CHIP_PORT_NONE));
  EXPECT_EQ(Tavro_FindPortByChipId(ll, 2), nullptr);
  EXPECT_EQ(port->SalPort->FwPortId, uint32_t(SAL_INVALID_PORT_ID));
  EXPECT_EQ(port->SalPort->PortState, uint32_t(SAL_PORT_FREE));

  uint32_t index = port->Index;
  // Releasing a port that is already free succeeds and leaves it free, so a repeated release is
  // not an error.
  EXPECT_EQ(card->Ops.pfnPortOpt(card, SAL_PORT_OPT_RELEASE, &index), SAL_OK);
  EXPECT_EQ(port->State, uint32_t(TAVRO_PORT_FREE));
  uint32_t badIndex = 8;
  EXPECT_EQ(card->Ops.pfnPortOpt(card, SAL_PORT_OPT_RELEASE, &badIndex), SAL_FAIL);
  // Operation 4 is accepted and 6 is refused, and a missing request is refused as well.
  EXPECT_EQ(card->Ops.pfnPortOpt(card, 4, &index), SAL_OK);
  EXPECT_EQ(card->Ops.pfnPortOpt(card, 2, nullptr), SAL_FAIL);
  EXPECT_EQ(card->Ops.pfnPortOpt(card, 6, &index), SAL_FAIL);
}

TEST_F(Phys, EventsThatCannotBeHandled) {
  struct Case {
    const char *name;
    std::function<void()> fault;
    uint32_t rate;
    bool passed;
  };
  // Without a chip port id the up event can't be tied to a port, so it fails and SAL hears
  // nothing. An unknown rate code is no reason to drop the link: the phy comes up and SAL is given
  // rate 5.
  const Case cases[] = {
      {"no chip port id", [&] { Controller().GetFaults().noChipPortPhys = 1u << 4; }, 0, false},
      {"a rate outside 8 to 11", [&] { Controller().GetFaults().rateCode[4] = 7; }, 5, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    board.Serial().Clear();
    // The faults are reset before the case sets its own. Otherwise the missing port id of the
    // first case would still apply to the second.
    Controller().GetFaults() = {};
    c.fault();
    auto target = std::make_shared<zv::ScriptedTarget>();
    target->identify[0] = 0x10;
    Controller().AttachTarget(4, target);
    card->Phy[4]->CableType = SAL_CABLE_ELECTRICAL;
    ASSERT_EQ(Tavro_StartPhy(ll, 4, card->Phy[4]->SasAddr, 4), SAL_OK);
    board.GetClock().Advance(zv::SasController::kLinkUpTime);
    EXPECT_EQ(Tavro_PhyIntrSer(card, Tavro_IntrInquiryOperation(card, SAL_INQUIRY_MODE_PHY, 4), 4),
              c.passed ? SAL_OK : SAL_FAIL);
    EXPECT_EQ(EventsOf(4).size(), c.passed ? 1u : 0u);
    if (c.passed) EXPECT_EQ(card->Phy[4]->LinkRate, c.rate);
    EXPECT_EQ(PhyStatus(4), 0u) << "the event is not seen again";
    // Stops the phy so that the next case starts it afresh with its own target and fault.
    ASSERT_EQ(Tavro_StopPhy(ll, 4), SAL_OK);
  }
}

TEST_F(Phys, ALinkFlapBeforeTheFirstPoll) {
  Wire({6});
  board.Serial().Clear();
  // Down and up pending together. The polled path clears "down" as it
  // looks, so only the up is handled there.
  Controller().LinkDown(6);
  Controller().LinkUp(6);
  // Both event bits, 0x04 and 0x10, are pending at once, which is the state the two halves of this
  // test start from.
  EXPECT_EQ(PhyStatus(6) & 0x14, 0x14u);
  uint32_t code = Tavro_IntrInquiryOperation(card, SAL_INQUIRY_MODE_PHY, 6);
  EXPECT_EQ(code, uint32_t(SAL_INQ_PHY_EVENT));
  EXPECT_EQ(Tavro_PhyIntrSer(card, code, 6), SAL_OK);
  EXPECT_EQ(EventsOf(6), (std::vector<uint32_t>{SAL_PHY_EVENT_UP}));

  // A direct call sees both: down first, then up.
  board.Serial().Clear();
  Controller().LinkDown(6);
  Controller().LinkUp(6);
  // Called without an inquiry before it, so nothing has cleared the down bit yet. Down has to be
  // reported before up, or SAL would end with the phy marked down while the link is up.
  EXPECT_EQ(Tavro_PhyCtrlUpDown(6, ll), SAL_OK);
  EXPECT_EQ(EventsOf(6), (std::vector<uint32_t>{SAL_PHY_EVENT_DOWN, SAL_PHY_EVENT_UP}));
  EXPECT_EQ(PhyStatus(6), 0u);
  // Bit 31 must be clear again afterwards.
  EXPECT_EQ(Controller().Peek(0x1C8), 0x7FFFFFFFu) << "phy control busy released";

  // A down on a disabled phy is ignored, its status cleared all the same.
  ASSERT_EQ(Tavro_StopPhy(ll, 6), SAL_OK);
  Controller().LinkDown(6);
  // The failure only says that the event was not passed on. The status is cleared even so, and a
  // caller must not take the result to mean that the event is still pending.
  EXPECT_EQ(Tavro_PhyDown(6, ll), SAL_FAIL);
  EXPECT_EQ(PhyStatus(6), 0u);
}

// ----------------------------------------------------------- registration

class Devices : public TavroCard {
 protected:
  // Sets up three ports with different neighbours: a SAS disk on phy 0, an expander (device type
  // 2) on phy 1 and a directly attached SATA disk on phy 2. The tests pick a port through PortOf
  // with the phy number.
  void SetUp() override {
    TavroCard::SetUp();
    disk = Wire({0});
    expander = Wire({1}, zv::SasTarget::Kind::Sas, 2);
    sataTarget = Wire({2}, zv::SasTarget::Kind::SataDirect);
  }
  // Copies the device's entry out of controller memory. Entries are 128 bytes, or 32 words, apart
  // and indexed by the low-level device id, so the device must be registered: LLDev is used
  // without a check.
  std::vector<uint32_t> Itct(const SAL_DEV *dev) {
    const auto *entry = reinterpret_cast<const uint32_t *>(ll->Itct.Addr + 128ull * static_cast<TAVRO_DEV *>(dev->LLDev)->DevId);
    return std::vector<uint32_t>(entry, entry + 32);
  }
  std::shared_ptr<zv::ScriptedTarget> disk, expander, sataTarget;
};

TEST_F(Devices, TheItctEntryAsTheControllerRoutesIt) {
  struct Case {
    const char *name;
    uint32_t salType;
    unsigned phy;
    uint32_t type;
  };
  // The entry type depends on the device and on its port. A SATA disk gets type 0 when it is
  // reached through the expander and type 2 when it sits on the phy itself; SAS disks and
  // expanders are both type 1.
  const Case cases[] = {{"SAS disk", SAL_DEV_SAS, 0, 1},
                        {"expander", SAL_DEV_EXP, 1, 1},
                        {"SATA disk behind the expander", SAL_DEV_SATA, 1, 0},
                        {"SATA disk on the phy", SAL_DEV_SATA, 2, 2}};
  uint64_t address = 0x5000CCA000001000ULL;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Every device gets its own address, from 0x5000CCA000001001 for the SAS disk to ...1004 for
    // the SATA disk on the phy. The checks after the loop rely on this order.
    SAL_DEV *dev = Register(c.salType, ++address, PortOf(c.phy), 3);
    const std::vector<uint32_t> e = Itct(dev);
    EXPECT_EQ(Bits(e[0], 0, 2), c.type);
    EXPECT_EQ(Bits(e[0], 2, 1), 1u) << "valid";
    EXPECT_EQ(Bits(e[0], 3, 2), 0u);
    EXPECT_EQ(Bits(e[0], 5, 4), 3u) << "link rate as SAL passes it";
    EXPECT_EQ(Bits(e[0], 9, 4), 1u);
    EXPECT_EQ(Bits(e[0], 16, 8), 250u);
    EXPECT_EQ(Bits(e[0], 25, 1), 1u);
    EXPECT_EQ(Bits(e[0], 28, 4), uint32_t(card->Phy[c.phy]->PortId));
    EXPECT_EQ(e[1], 0u);
    // The SAS address is stored with its low word first, in words 2 and 3.
    EXPECT_EQ(e[2] | (uint64_t(e[3]) << 32), address);
    // Words 4 and 5 are filled in for type 1 only and stay 0 for the SATA types.
    EXPECT_EQ(e[4], c.type == 1 ? 5000u : 0u);
    EXPECT_EQ(e[5], c.type == 1 ? 0x10000u : 0u);
    for (int i = 6; i < 32; i++) EXPECT_EQ(e[i], 0u);
    // The controller takes the route from it.
    SAL_MSG *msg = c.type == 1 ? (c.salType == SAL_DEV_EXP ? Smp(dev, {0x40, 0, 0, 0}, 8) : Ssp(dev, {0}))
                               : Ata(dev, 0xE5);
    // Checks the entry in use as well as its bits. The command suits the device: SMP for the
    // expander, SSP for the SAS disk and ATA for the SATA disks.
    ASSERT_EQ(Send(msg), 0u);
    EXPECT_TRUE(Controller().Consumed().back().routed);
  }
  EXPECT_EQ(Controller().ItctValid(), 4u);
  EXPECT_EQ(disk->exchanges.back().address, 0x5000CCA000001001ULL);
  // The last command through phy 1 went to the SATA disk behind the expander, so the address seen
  // there is that of the third device and not of the expander.
  EXPECT_EQ(expander->exchanges.back().address, 0x5000CCA000001003ULL);
  // The expander and the SATA disk behind it both count against the port.
  EXPECT_EQ(PortOf(1)->DevNum, 2u) << "one per device";

  SAL_DEV *odd = AddDevice(SAL_DEV_UNKNOWN, 0x77);
  EXPECT_EQ(Tavro_GetRegDevType(odd), uint32_t(TAVRO_DEV_INVALID));
  EXPECT_EQ(Tavro_DevOperation(odd, 2), SAL_FAIL);
}

TEST_F(Devices, ThePoolRunsOut) {
  // SAL's pool is as large as the controller's: one record goes elsewhere.
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i + 1 < ll->DevNum; i++) {
    SAL_DEV *dev = Register(SAL_DEV_SAS, 0x5000000000100000ULL + i, PortOf(0));
    ids.push_back(static_cast<TAVRO_DEV *>(dev->LLDev)->DevId);
  }
  EXPECT_EQ(ids.front(), ll->DevNum - 1) << "the first registered gets the highest id";
  // Takes the one low-level record that is left. The controller's pool is now empty while SAL
  // still has a record to give.
  ASSERT_NE(Tavro_GetFreeDev(ll), nullptr);
  SAL_DEV *more = AddDevice(SAL_DEV_SAS, 0x5000000000200000ULL);
  // The device gets a valid port, so the missing low-level record is the only thing that can make
  // the registration fail.
  more->Port = PortOf(0);
  EXPECT_EQ(Tavro_DevOperation(more, 0), SAL_FAIL);
  EXPECT_TRUE(board.Serial().Contains("get free LL dev failed"));
}

TEST_F(Devices, TheClearHandshake) {
  struct Case {
    const char *name;
    zv::VirtualTime clearTime;
    bool recycled;
  };
  // The clear finishes after 5 microseconds, after 2 milliseconds, or never, in which case the
  // driver has to give up waiting.
  const Case cases[] = {{"done at once", 5 * zv::kMicrosecond, true},
                        {"done on a late poll", 2 * zv::kMillisecond, true},
                        {"never done", zv::SasController::kNever, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Controller().GetFaults().itctClearTime = c.clearTime;
    SAL_DEV *dev = Register(SAL_DEV_SAS, 0x5000CCA000002000ULL, PortOf(0));
    TAVRO_DEV *lldev = static_cast<TAVRO_DEV *>(dev->LLDev);
    // Counted after the registration took its record, so a successful clear shows as exactly one
    // more.
    const size_t freeBefore = SasListCount(&ll->FreeDevList);
    EXPECT_EQ(Tavro_DevOperation(dev, 1), SAL_OK) << "reported done either way";
    EXPECT_EQ(PortOf(0)->DevNum, 0u);
    // If the controller never confirms the clear, the record stays in use and out of the free
    // list. Its entry is still valid there, and giving the same id to another device would let the
    // two share it.
    EXPECT_EQ(lldev->InUse, c.recycled ? 0u : 1u);
    EXPECT_EQ(SasListCount(&ll->FreeDevList), freeBefore + (c.recycled ? 1 : 0));
    EXPECT_EQ(Bits(ll->Itct.Addr ? reinterpret_cast<uint32_t *>(ll->Itct.Addr + 128ull * lldev->DevId)[0] : 0, 2, 1),
              c.recycled ? 0u : 1u);
    // Bit 16 stays set while the clear is unconfirmed. Bit 15 of 0x1C0, by contrast, has to be 0
    // in both outcomes.
    EXPECT_EQ(Controller().Peek(0x44) & 0x10000, c.recycled ? 0u : 0x10000u);
    EXPECT_EQ(Controller().Peek(0x1C0) & 0x8000, 0u);
    EXPECT_EQ(board.Serial().Contains("CLR ICT FAILS"), !c.recycled);
    // Resets the register so that the bit left by an unfinished clear doesn't outlast its case.
    board.GetBus().Write(kCtrl1Base + 0x44, 4, 0);
  }
  // Added to SAL but never registered, so there is no low-level record to give up.
  SAL_DEV *never = AddDevice(SAL_DEV_SAS, 0x99);
  EXPECT_EQ(Tavro_DeRegDev(never), SAL_FAIL) << "not registered";
}

TEST_F(Devices, PortTeardown) {
  // A port without devices: at once.
  const zv::VirtualTime start = board.GetClock().Now();
  SAL_PORT_OPT_REQ req = {PortOf(2)->FwPortId, SAL_PORT_CLEANUP_REASON, 0};
  EXPECT_EQ(card->Ops.pfnPortOpt(card, SAL_PORT_OPT_CLEANUP, &req), SAL_OK);
  EXPECT_LT(board.GetClock().Now() - start, zv::kMillisecond);

  // Two devices, one whose deregistration fails: the count still reaches 0
  // without waiting out the 3 s.
  SAL_DEV *a = Register(SAL_DEV_SAS, 0x5000CCA000003001ULL, PortOf(0));
  SAL_DEV *b = Register(SAL_DEV_SAS, 0x5000CCA000003002ULL, PortOf(0));
  a->ST = SAL_DEV_ST_ACTIVE;
  b->ST = SAL_DEV_ST_ACTIVE;
  EXPECT_EQ(PortOf(0)->DevNum, 2u);
  // Without its low-level record this device can't be deregistered, while it still counts in the
  // port's DevNum.
  b->LLDev = nullptr;
  const zv::VirtualTime before = board.GetClock().Now();
  const uint64_t clearsBefore = Controller().GetCounters().itctClears;
  req = {PortOf(0)->FwPortId, SAL_PORT_CLEANUP_REASON, 0};
  EXPECT_EQ(card->Ops.pfnPortOpt(card, SAL_PORT_OPT_CLEANUP, &req), SAL_OK);
  EXPECT_LT(board.GetClock().Now() - before, 10 * zv::kMillisecond);
  EXPECT_EQ(PortOf(0)->DevNum, 0u);
  // Only the first device reaches the controller. The count goes down for the second as well,
  // because a count stuck at 1 would hold the cleanup until its time-out.
  EXPECT_EQ(Controller().GetCounters().itctClears - clearsBefore, 1u) << "the device that could be deregistered";

  // Unknown port id or reason.
  req = {9, SAL_PORT_CLEANUP_REASON, 0};
  EXPECT_EQ(card->Ops.pfnPortOpt(card, SAL_PORT_OPT_CLEANUP, &req), SAL_FAIL);
  req = {PortOf(0)->FwPortId, 3, 0};
  EXPECT_EQ(card->Ops.pfnPortOpt(card, SAL_PORT_OPT_CLEANUP, &req), SAL_FAIL);
}

TEST_F(Devices, InternalAbort) {
  struct Case {
    const char *name;
    uint32_t outstanding;
    uint32_t status;
    bool freed;
  };
  // The abort's completion status decides what happens to the suspended requests: 2 and 3 release
  // them, 1 keeps them. With nothing outstanding the abort still has to finish and report.
  const Case cases[] = {{"status 2", 3, 2, true},
                        {"status 3", 2, 3, true},
                        {"status 1 leaves them", 2, 1, false},
                        {"nothing outstanding", 0, 2, true}};
  SAL_DEV *dev = Register(SAL_DEV_SAS, kTargetAddress, PortOf(0));
  disk->answer = [](const zv::SasTarget::Exchange &) {
    zv::SasTarget::Answer a;
    a.latency = zv::kSecond;  // still in the controller when the abort comes
    return a;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Controller().GetFaults().abortStatus = c.status;
    // Markers for the outcome. A finished abort has to bring both to 0, and 9 makes sure that an
    // LLOptStatus of 0 was really written.
    dev->Port->AbortNum = 1;
    dev->LLOptStatus = 9;
    std::vector<SAL_MSG *> msgs;
    for (uint32_t i = 0; i < c.outstanding; i++) {
      msgs.push_back(Ssp(dev, {0}));
      ASSERT_EQ(Send(msgs.back()), 0u);
    }
    // Taken with the commands out but before the abort takes a request of its own. With 3
    // outstanding the pool of 64 is at 61, and a successful abort brings it back to 61 + 3. With
    // status 1 and 2 outstanding it goes from 62 to 61, as the abort keeps its request too.
    const uint32_t freeBefore = FreeRequests();
    const uint64_t abortedBefore = Controller().GetCounters().abortedRequests;
    ASSERT_EQ(card->Ops.pfnAbortDevMsg(1, dev), 0u);
    // The commands are marked as suspect as soon as the abort is sent, before its result is known,
    // and they keep their tags until then.
    for (SAL_MSG *m : msgs) EXPECT_EQ(ll->ActiveReq[m->Htag]->State, uint32_t(TAVRO_REQ_SUSPECT));
    EXPECT_EQ(Serve(), c.freed ? SAL_OK : SAL_FAIL);
    // The model drops the commands even for status 1. What differs between the cases is whether
    // the driver releases its own records.
    EXPECT_EQ(Controller().GetCounters().abortedRequests - abortedBefore, c.outstanding) << "dropped in the controller";
    EXPECT_EQ(Done().size(), 0u) << "no completions of their own";
    if (c.freed) {
      EXPECT_EQ(FreeRequests(), freeBefore + c.outstanding);
      EXPECT_EQ(dev->Port->AbortNum, 0u) << "SAL told the abort is done";
      EXPECT_EQ(dev->LLOptStatus, 0u);
      for (SAL_MSG *m : msgs) EXPECT_EQ(ll->ActiveReq[m->Htag], nullptr);
    } else {
      EXPECT_EQ(FreeRequests(), freeBefore - 1) << "the abort and its requests stay";
      EXPECT_EQ(dev->Port->AbortNum, 1u);
      EXPECT_TRUE(board.Serial().Contains("is abnormal"));
      // Gives back by hand what the failed abort kept, or the next case would start short of
      // requests. The aborted commands leave the suspect state with one event and the abort
      // request itself is released with another.
      for (TAVRO_REQ *r : ll->ActiveReq)
        if (r != nullptr) Tavro_ReqStateChg(r, r->State == TAVRO_REQ_SUSPECT ? TAVRO_REQ_EVENT_SUSPECT_REL : TAVRO_REQ_EVENT_RELEASE);
    }
  }
  // No request was lost over the four cases.
  EXPECT_EQ(FreeRequests(), 64u);
  // A missing device and an unregistered one both return 3, while an unsupported abort kind
  // returns 1.
  EXPECT_EQ(Tavro_EhAbortOperation(1, nullptr), 3u);
  EXPECT_EQ(Tavro_EhAbortOperation(2, dev), 1u);
  SAL_DEV *unregistered = AddDevice(SAL_DEV_SAS, 0x1234);
  EXPECT_EQ(Tavro_EhAbortOperation(1, unregistered), 3u);
}

TEST_F(Devices, ChipOperationsAndDumps) {
  struct Case {
    uint32_t opcode, result;
  };
  // Only operation 4, the dump, succeeds. The failures leave different traces: 5 is reported as
  // unsupported and 11 as invalid.
  for (const Case &c : {Case{4, SAL_OK}, Case{5, SAL_FAIL}, Case{0, SAL_FAIL}, Case{10, SAL_FAIL}, Case{11, SAL_FAIL}}) {
    EXPECT_EQ(card->Ops.pfnChipOpt(card, c.opcode, nullptr), c.result) << c.opcode;
  }
  EXPECT_TRUE(board.Serial().Contains("Dump-all"));
  EXPECT_TRUE(board.Serial().Contains("Unsupported Chip opcode:5"));
  EXPECT_TRUE(board.Serial().Contains("Invalid Chip opcode:11"));

  board.Serial().Clear();
  // Six bytes in rows of four give one full row and one partial row, which are printed
  // differently.
  const uint8_t bytes[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  Tavro_PrintBuffer("buf", bytes, 6, 4);
  Tavro_PrintBytes("b:", bytes, 6, 4);
  const std::string &text = board.Serial().Text();
  // A full group of four is shown as one little-endian word, so 01 02 03 04 reads 0x04030201. The
  // two bytes left over don't make a word and are printed singly.
  EXPECT_NE(text.find("0000(dw 0) 0x04030201"), std::string::npos) << text;
  EXPECT_NE(text.find("0004(dw 1) 0x05  0x06"), std::string::npos) << text;
  // Tavro_PrintBytes keeps memory order and starts a new line after four bytes.
  EXPECT_NE(text.find("b:01 02 03 04\r\n05 06 \r\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace sastest
