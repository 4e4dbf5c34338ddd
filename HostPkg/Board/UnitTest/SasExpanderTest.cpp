// The SAS expander model: SMP as SAS-2 lays it out (lengths, results,
// the functions the firmware uses), routing by SAS address with STP
// affiliations, its faults, the board description and the report.
#include <gtest/gtest.h>

#include <Board/Board.h>
#include <Board/Failure.h>
#include <Board/Models/SasController.h>
#include <Board/Models/SasDisk.h>
#include <Board/Models/SasExpander.h>

namespace zv {
namespace {

// The board description test repeats this number as text, and SMP is served only when an exchange
// names it. The virtual devices in the tests sit a little above it, at kAddress + 0x3E.
constexpr uint64_t kAddress = 0x500605B000000100ULL;

// Builds a zeroed SMP request: 0x40 marks a request, which the expander answers with 0x41, and
// each pair sets one byte at an offset. Offsets are not checked, so they must stay below length.
// Byte 2 holds the room allocated for the response in dwords; byte 9 is the phy for DISCOVER and
// PHY CONTROL, but the largest number of descriptors for DISCOVER LIST.
std::vector<uint8_t> Request(uint8_t function, size_t length, std::initializer_list<std::pair<size_t, uint8_t>> bytes = {}) {
  std::vector<uint8_t> r(length, 0);
  r[0] = 0x40;
  r[1] = function;
  for (const auto &[at, value] : bytes) r[at] = value;
  return r;
}

// Makes a target whose identify frame says end device (0x10) and SSP target (0x08), with the
// address big-endian in bytes 12 to 19. For 0x5000CCA000000002 the first shift is 56 and puts 0x50
// in byte 12, the last is 0 and puts 0x02 in byte 19. The function hides the type of the same name
// in this namespace, so the casts below must spell out zv::Disk.
std::shared_ptr<ScriptedTarget> Disk(uint64_t address) {
  auto t = std::make_shared<ScriptedTarget>();
  t->identify[0] = 0x10;
  t->identify[3] = 0x08;
  for (unsigned i = 0; i < 8; i++) t->identify[12 + i] = uint8_t(address >> (56 - 8 * i));
  return t;
}

TEST(SasExpanderTest, ResponseLengthsAndResults) {
  SasExpander e(kAddress, 12);
  struct Case {
    const char *what;
    std::vector<uint8_t> request;
    uint8_t result;
    size_t length;
    // Counts the dwords after the four header bytes, without the CRC: 0x10 gives 4 + 16 * 4 = 68
    // bytes. A response cut to the allocated room still states its full length, so 2 dwords
    // allocated give 12 bytes but 0x10 here. With nothing allocated the field is 0 although data
    // follows.
    uint8_t responseLength;
  };
  // DISCOVER LIST answers with 48 bytes and then 24 for each short descriptor. Ten of them make 48
  // + 240 = 288 bytes, or (288 - 4) / 4 = 71 dwords. Started at phy 10 of 12, only phys 10 and 11
  // are left, so 48 + 48 bytes come back although ten descriptors were asked for. Refused requests
  // get the four header bytes alone.
  const Case cases[] = {
      {"REPORT GENERAL, 0 allocated: the earlier length", Request(0x00, 4), 0, 28, 0},
      {"REPORT GENERAL, 0x12 allocated", Request(0x00, 4, {{2, 0x12}}), 0, 68, 0x10},
      {"REPORT GENERAL, 2 allocated: cut", Request(0x00, 4, {{2, 2}}), 0, 12, 0x10},
      {"DISCOVER, 0 allocated: the earlier length", Request(0x10, 12, {{9, 3}}), 0, 52, 0},
      {"DISCOVER, 0x1A allocated", Request(0x10, 12, {{2, 0x1A}, {9, 3}}), 0, 108, 0x1A},
      {"DISCOVER of a phy beyond the last", Request(0x10, 12, {{9, 12}}), 0x10, 4, 0},
      {"DISCOVER, frame too short", Request(0x10, 8), 0x03, 4, 0},
      {"DISCOVER LIST of 10 short descriptors", Request(0x20, 28, {{2, 0xFF}, {9, 10}, {11, 1}}), 0, 48 + 240, 71},
      {"DISCOVER LIST from phy 10", Request(0x20, 28, {{2, 0xFF}, {8, 10}, {9, 10}, {11, 1}}), 0, 48 + 48, 23},
      {"PHY CONTROL, unknown operation", Request(0x91, 40, {{9, 1}, {10, 9}}), 0x13, 4, 0},
      {"unknown function", Request(0x42, 8), 0x01, 4, 0},
      {"buffer switch query", Request(0xFE, 20, {{2, 1}, {3, 4}, {4, 5}}), 0, 8, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> r = e.Smp(c.request);
    // Must stop the test on a mismatch, as the checks after it index the first four bytes and a
    // silent expander returns an empty vector.
    ASSERT_EQ(r.size(), c.length);
    EXPECT_EQ(r[0], 0x41);
    // The function code is echoed even when it is unknown, as for 0x42.
    EXPECT_EQ(r[1], c.request[1]);
    EXPECT_EQ(r[2], c.result);
    EXPECT_EQ(r[3], c.responseLength);
  }
}

TEST(SasExpanderTest, WhatThePhysReport) {
  SasExpander e(kAddress, 8);
  e.AttachController(0);
  // Only the first and last bytes of the address are set, enough to show that the eight bytes land
  // in the right place. The protocol bytes stay 0, so the 0x0E expected below cannot have been
  // copied from this frame.
  std::array<uint8_t, 28> initiator{};
  initiator[12] = 0x50;
  initiator[19] = 0x70;
  e.ReceivedIdentify(0, initiator);
  e.AttachDevice(2, Disk(0x5000CCA000000002ULL));
  // A directly attached SATA device is given no identify frame here; the expander has to supply
  // both its address and its device type bits.
  e.AttachDevice(3, std::make_shared<ScriptedTarget>(SasTarget::Kind::SataDirect));
  e.AttachVirtual(7, Disk(kAddress + 0x3E));

  const auto rg = e.Smp(Request(0x00, 4, {{2, 0x12}}));
  EXPECT_EQ(rg[8], 0x80) << "LONG RESPONSE";
  EXPECT_EQ(rg[9], 8);

  const auto list = e.Smp(Request(0x20, 28, {{2, 0xFF}, {9, 8}, {11, 1}}));
  // Guards the descriptor pointers below, which are computed into the response without a bounds
  // check.
  ASSERT_EQ(list[9], 8);
  // The index equals the phy number only because the request starts at phy 0; phy 2 begins at 48 +
  // 24 * 2 = 96. The loop further down checks that numbering.
  auto desc = [&](unsigned phy) { return &list[48 + 24 * phy]; };
  EXPECT_EQ(desc(0)[4], 0x0E) << "the controller: initiator";
  EXPECT_EQ(desc(0)[12], 0x50);
  EXPECT_EQ(desc(0)[19], 0x70) << "its address from the identify frame it sent";
  EXPECT_EQ(desc(0)[6] & 0x0F, 1) << "subtractive";
  EXPECT_EQ(desc(2)[2], 0x10);
  EXPECT_EQ(desc(2)[5], 0x08) << "SSP target";
  EXPECT_EQ(desc(3)[5], 0x01) << "SATA device";
  EXPECT_EQ(desc(3)[12] | desc(3)[13], 0x50 | 0x06) << "an address the expander gives";
  EXPECT_EQ(desc(7)[6] & 0x80, 0x80) << "virtual phy";
  EXPECT_EQ(desc(5)[3], 0) << "nothing attached";
  for (unsigned phy = 0; phy < 8; phy++) EXPECT_EQ(desc(phy)[0], phy);

  // The same data in DISCOVER, at its own offsets.
  const auto d = e.Smp(Request(0x10, 12, {{9, 2}}));
  EXPECT_EQ(d[9], 2);
  // Bytes 12 and 15 here carry what the short descriptor has in bytes 2 and 5. The attached
  // address fills bytes 24 to 31, so byte 31 is the final 0x02 of the disk's address.
  EXPECT_EQ(d[12], 0x10);
  EXPECT_EQ(d[15], 0x08);
  EXPECT_EQ(d[31], 0x02);
  EXPECT_EQ(d[42], e.PhyAt(2).changeCount);
}

TEST(SasExpanderTest, RoutingAffiliationAndHardReset) {
  SasExpander e(kAddress, 6);
  auto sas = Disk(0x5000CCA000000002ULL);
  auto sata = std::make_shared<ScriptedTarget>(SasTarget::Kind::SataDirect);
  e.AttachDevice(2, sas);
  e.AttachDevice(3, sata);

  SasTarget::Exchange ssp;
  ssp.protocol = SasTarget::Protocol::Ssp;
  ssp.address = 0x5000CCA000000002ULL;
  e.Serve(ssp);
  // The scripted target records what reaches it, so its list tells whether the expander forwarded
  // the exchange, whatever answer came back.
  EXPECT_EQ(sas->exchanges.size(), 1u);

  SasTarget::Exchange stp;
  stp.protocol = SasTarget::Protocol::Stp;
  // The SATA disk has no SAS address of its own, so the test has to ask the expander which one it
  // gave.
  stp.address = e.AttachedAddress(3);
  e.Serve(stp);
  EXPECT_EQ(sata->exchanges.size(), 1u);
  // Serving one STP connection is enough to leave the phy affiliated, which the hard reset below
  // needs as its starting state.
  EXPECT_TRUE(e.PhyAt(3).affiliated);

  // HARD RESET of the SATA disk's phy clears its affiliation; the phy's
  // change count rises.
  const uint8_t count = e.PhyAt(3).changeCount;
  // Byte 9 names the phy and byte 10 the operation, 2 being HARD RESET.
  const auto r = e.Smp(Request(0x91, 40, {{9, 3}, {10, 2}}));
  EXPECT_EQ(r[2], 0);
  EXPECT_FALSE(e.PhyAt(3).affiliated);
  // The count is one byte and wraps, so the expected value is cast back: after 255 comes 0.
  EXPECT_EQ(e.PhyAt(3).changeCount, uint8_t(count + 1));

  // No destination: rejected with a transport error.
  ssp.address = 0x5000CCA0000000FFULL;
  SasTarget::Answer a = e.Serve(ssp);
  EXPECT_NE(a.errors[0], 0u);
  // The two routed exchanges are the SSP and the STP one. PHY CONTROL went straight to Smp() and
  // is not among them.
  EXPECT_EQ(e.GetCounters().routed, 2u);
  EXPECT_EQ(e.GetCounters().rejected, 1u);

  // SMP to the expander's own address; to another address it is not served.
  SasTarget::Exchange smp;
  smp.protocol = SasTarget::Protocol::Smp;
  // Here the request travels as the frame of an exchange and gives the same 28 bytes as the direct
  // call with nothing allocated.
  smp.address = kAddress;
  smp.frame = Request(0x00, 4);
  EXPECT_EQ(e.Serve(smp).response.size(), 28u);
}

TEST(SasExpanderTest, FaultsAndTheBufferSwitch) {
  Clock clock;
  SasExpander e(kAddress, 4);
  // The delayed buffer switch at the end of this test is measured on this clock.
  e.Connect(clock);
  // Counts REPORT GENERAL answers, not time: two of them show the configuring bit (value 2 in byte
  // 10), and the third is clear.
  e.faults.configuring = 2;
  EXPECT_EQ(e.Smp(Request(0x00, 4))[10] & 2, 2);
  EXPECT_EQ(e.Smp(Request(0x00, 4))[10] & 2, 2);
  EXPECT_EQ(e.Smp(Request(0x00, 4))[10] & 2, 0) << "ready after two";

  // The fields are a change to the size in bytes, a change to the length byte, a forced result and
  // silence. The normal 108 bytes become 100 while the length byte goes from 0x1A to 0x1B, so the
  // two disagree. Each later assignment replaces the whole entry, so the faults do not add up.
  e.faults.smp[0x10] = {-8, 1, 0, false};
  const auto d = e.Smp(Request(0x10, 12, {{2, 0x1A}}));
  EXPECT_EQ(d.size(), 100u);
  EXPECT_EQ(d[3], 0x1B);
  e.faults.smp[0x10] = {0, 0, 0x02, false};
  EXPECT_EQ(e.Smp(Request(0x10, 12))[2], 0x02);
  e.faults.smp[0x10] = {0, 0, 0, true};
  EXPECT_TRUE(e.Smp(Request(0x10, 12)).empty()) << "silent";

  // Buffering: off a modelled time after the set.
  const auto query = Request(0xFE, 20, {{2, 1}, {3, 4}, {4, 5}});
  EXPECT_EQ(e.Smp(query)[4], 1);
  e.Smp(Request(0xFE, 20, {{2, 0}, {3, 4}, {4, 2}}));
  EXPECT_EQ(e.Smp(query)[4], 1) << "not yet";
  clock.Advance(e.bufferSwitchTime);
  EXPECT_EQ(e.Smp(query)[4], 2);
  // Buffering goes back on first; otherwise the last query could not tell a switch that never
  // happened from one left over.
  e.Smp(Request(0xFE, 20, {{2, 0}, {3, 4}, {4, 1}}));
  e.faults.bufferNeverOff = true;
  e.Smp(Request(0xFE, 20, {{2, 0}, {3, 4}, {4, 2}}));
  clock.Advance(100 * kSecond);
  EXPECT_EQ(e.Smp(query)[4], 1) << "never off";
  // Four queries and three sets; a set that never takes effect still counts.
  EXPECT_EQ(e.GetCounters().smpByFunction.at("BUFFER SWITCH"), 7u);
}

// A link that drops while it carries a connection: the answer on its way
// is lost (the device is no longer reachable), later connections are
// rejected, and the phy reports nothing attached.
TEST(SasExpanderTest, ALinkDroppingMidConnection) {
  SasExpander e(kAddress, 6);
  auto sas = Disk(0x5000CCA000000002ULL);
  e.AttachDevice(2, sas);
  e.faults.dropPhy = 2;
  // The first connection passes unharmed. The second is still delivered to the disk, and only then
  // does the phy go down.
  e.faults.dropAfterConnections = 2;
  SasTarget::Exchange ssp;
  ssp.protocol = SasTarget::Protocol::Ssp;
  ssp.address = 0x5000CCA000000002ULL;
  e.Serve(ssp);
  EXPECT_TRUE(e.Reachable(ssp.address));
  // Taken between the two connections, so the rise by one expected later comes from the drop
  // alone.
  const uint8_t count = e.PhyAt(2).changeCount;
  e.Serve(ssp);
  EXPECT_EQ(sas->exchanges.size(), 2u) << "the second reached the disk";
  EXPECT_FALSE(e.Reachable(ssp.address)) << "its answer finds the link down";
  EXPECT_NE(e.Serve(ssp).errors[0], 0u);
  // The rejected third exchange must not have reached the disk, so its record stays at two.
  EXPECT_EQ(sas->exchanges.size(), 2u);
  EXPECT_EQ(e.AttachedAddress(2), 0u);
  EXPECT_EQ(e.PhyAt(2).changeCount, uint8_t(count + 1));
  const auto d = e.Smp(Request(0x10, 12, {{9, 2}}));
  EXPECT_EQ(d[12] & 0x70, 0) << "no device type";
  // Attached again (hot plug), it is seen once more.
  e.AttachDevice(2, sas);
  EXPECT_TRUE(e.Reachable(ssp.address));
}

TEST(SasExpanderTest, TheBoardDescriptionAndTheReport) {
  // In these initialiser lists, pairs that start with a string become a JSON object and an extra
  // pair of braces makes an array. The disk on phy 9 is given no address, so the expander has to
  // choose one.
  nlohmann::json config = {
      {"name", "test board"},
      {"devices",
       {{"sas",
         {{"controllers", {{{"id", 1}, {"registerBase", "0xA2008000"}, {"resetBase", "0x140070A40"}}}},
          {"expanders",
           {{{"controller", 1},
             {"controllerPhys", {0, 1, 2, 3}},
             {"address", "0x500605B000000100"},
             {"phys", 25},
             {"attached",
              {{{"phy", 8}, {"kind", "sas"}, {"address", "0x5000CCA000000008"}, {"blocks", 64}},
               {{"phy", 9}, {"kind", "sata"}, {"blockSize", 4096}, {"faults", {{"notReady", 1}}}},
               {{"phy", 24}, {"kind", "virtual"}, {"address", "0x500605B00000013E"}}}},
             {"faults",
              {{"configuring", 3},
               {"dropPhy", {{"phy", 8}, {"afterConnections", 4}}},
               {"smp", {{"0x20", {{"result", 2}}}}}}}}}}}}}}};
  Board board{BoardConfig(config)};
  SasController &c = *board.Soc().sas.Find(1);
  ASSERT_EQ(board.Soc().sas.Expanders().size(), 1u);
  SasExpander &e = *board.Soc().sas.Expanders()[0];
  for (unsigned phy = 0; phy < 4; phy++) EXPECT_EQ(c.TargetOf(phy), &e) << "a wide link";
  EXPECT_EQ(e.PhyCount(), 25u);
  EXPECT_EQ(e.AttachedAddress(8), 0x5000CCA000000008ULL);
  EXPECT_NE(e.AttachedAddress(9), 0u);
  EXPECT_EQ(e.PhyAt(24).attached, SasExpander::Attached::Virtual);
  EXPECT_EQ(e.faults.configuring, 3u);
  // The description's key is the text "0x20", which the loader turns into the function number used
  // for the lookup.
  EXPECT_EQ(e.faults.smp.at(0x20).result, 2);
  EXPECT_EQ(e.faults.dropPhy, 8);
  EXPECT_EQ(e.faults.dropAfterConnections, 4u);

  // The disks are disk models: SSP and STP through the expander reach
  // their blocks; the virtual device answers only its identity.
  auto *sasDisk = dynamic_cast<const SasDisk *>(e.DeviceAt(8));
  auto *sata = dynamic_cast<const SataDisk *>(e.DeviceAt(9));
  ASSERT_NE(sasDisk, nullptr);
  ASSERT_NE(sata, nullptr);
  EXPECT_EQ(sata->BlockSize(), 4096u);
  EXPECT_EQ(sata->GetConfig().faults.notReady, 1u);
  // A virtual device answers as a target but is not a disk model, which also keeps it out of the
  // report's disks.
  EXPECT_EQ(dynamic_cast<const zv::Disk *>(e.DeviceAt(24)), nullptr);
  // Only block 5 is filled with this pattern, so the read below matches only if the right block is
  // reached.
  const_cast<SasDisk *>(sasDisk)->WriteImage(5, std::vector<uint8_t>(512, 0xA5));
  SasTarget::Exchange read;
  read.protocol = SasTarget::Protocol::Ssp;
  read.address = 0x5000CCA000000008ULL;
  // An SSP command frame of 28 bytes with its CDB from byte 12. The low byte of the LBA is CDB
  // byte 5, at 12 + 5 = 17, and that of the block count is CDB byte 8, at 12 + 8 = 20.
  read.frame.assign(28, 0);
  read.frame[12] = 0x28;  // READ (10) of LBA 5, one block
  read.frame[17] = 5;
  read.frame[20] = 1;
  read.direction = SasTarget::Direction::FromDevice;
  read.length = 512;
  EXPECT_EQ(e.Serve(read).dataIn, std::vector<uint8_t>(512, 0xA5));
  SasTarget::Exchange identify;
  identify.protocol = SasTarget::Protocol::Stp;
  identify.address = e.AttachedAddress(9);
  // A register FIS from host to device: type 0x27, the command bit 0x80 and IDENTIFY DEVICE,
  // filled up with zeros to its 20 bytes.
  identify.frame = {0x27, 0x80, 0xEC};
  identify.frame.resize(20);
  identify.direction = SasTarget::Direction::FromDevice;
  EXPECT_EQ(e.Serve(identify).dataIn.size(), 0u) << "not ready once";
  EXPECT_EQ(e.Serve(identify).dataIn.size(), 512u);
  // The attempt refused as not ready is in the history too, so the report below counts 0xEC twice.
  EXPECT_EQ(sata->History(), (std::vector<uint16_t>{0xEC, 0xEC}));

  // The first SMP requests of this test, so each function is reported once. DISCOVER LIST is
  // counted although its described fault changes the result.
  e.Smp(Request(0x00, 4));
  e.Smp(Request(0x20, 28, {{9, 10}, {11, 1}}));
  const auto sections = board.Report().All();
  auto sas = std::find_if(sections.begin(), sections.end(), [](const auto &s) { return s.name == "sas"; });
  ASSERT_NE(sas, sections.end());
  const nlohmann::json j = sas->json();
  ASSERT_EQ(j["expanders"].size(), 1u);
  EXPECT_EQ(j["expanders"][0]["smpRequests"]["REPORT GENERAL"], 1);
  EXPECT_EQ(j["expanders"][0]["smpRequests"]["DISCOVER LIST"], 1);
  EXPECT_NE(sas->summary().find("expander 0x500605B000000100: SMP requests"), std::string::npos);
  ASSERT_EQ(j["expanders"][0]["disks"].size(), 2u);
  EXPECT_EQ(j["expanders"][0]["disks"][1]["phy"], 9);
  EXPECT_EQ(j["expanders"][0]["disks"][1]["commands"]["0xEC"], 2);
  EXPECT_NE(sas->summary().find("  phy 8: sas disk 0x5000CCA000000008"), std::string::npos);

  // The board variant with an expander.
  Board variant{BoardConfig::Load(std::string(ZV_SOURCE_DIR) + "/HostPkg/Board/Variants/Q17-SasExpander.json")};
  ASSERT_EQ(variant.Soc().sas.Expanders().size(), 1u);
  EXPECT_EQ(variant.Soc().sas.Find(1)->TargetOf(3), variant.Soc().sas.Expanders()[0].get());

  config["devices"]["sas"]["expanders"][0]["attached"][1]["kind"] = "tape";
  EXPECT_THROW({ Board bad{BoardConfig(config)}; }, PlatformFailure);
  // The valid kind is put back first, so the next failure can only come from the phy: with 25 phys
  // the last is 24.
  config["devices"]["sas"]["expanders"][0]["attached"][1]["kind"] = "sata";
  config["devices"]["sas"]["expanders"][0]["attached"][0]["phy"] = 25;
  EXPECT_THROW({ Board bad{BoardConfig(config)}; }, PlatformFailure);
}

// The default board and its SAS variants: where the disks sit.
TEST(SasExpanderTest, TheDefaultBoardAndItsSasVariants) {
  struct Case {
    const char *file;  // nullptr: the default board
    std::vector<unsigned> disks0, disks1;  // controller phys with a disk
    std::vector<unsigned> expanderLink;    // controller 1 phys to the expander
    std::vector<unsigned> behind;          // expander phys with a disk
  } const cases[] = {
      {nullptr, {}, {0, 1}, {4}, {2, 3}},
      {"Q17-SasExpanderPhy0.json", {}, {}, {0}, {2, 3}},
      {"Q17-SasTwoControllers.json", {0, 3}, {0, 1}, {4}, {2, 3}},
      {"Q17-SasDiskFaults.json", {}, {0, 1}, {4}, {2, 3, 5}},
      {"Q17-SasExpanderFaults.json", {}, {0, 1}, {4}, {2, 3}},
      {"Q17-SasPhyDrop.json", {}, {0, 1}, {4}, {2, 3}},
  };
  // Lists the phys whose target is a disk model. The cast gives null both for an empty phy and for
  // another kind of target, so on the default board's controller 1 the expander at phy 4 is passed
  // over and the result is {0, 1}.
  const auto disksOn = [](unsigned phys, auto targetOf) {
    std::vector<unsigned> found;
    for (unsigned phy = 0; phy < phys; phy++) {
      if (dynamic_cast<const zv::Disk *>(targetOf(phy)) != nullptr) found.push_back(phy);
    }
    return found;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file ? c.file : "default board");
    Board board{c.file ? BoardConfig::Load(std::string(ZV_SOURCE_DIR) + "/HostPkg/Board/Variants/" + c.file)
                       : BoardConfig::Default()};
    const SasController &c0 = *board.Soc().sas.Find(0);
    const SasController &c1 = *board.Soc().sas.Find(1);
    EXPECT_EQ(disksOn(SasController::kPhys, [&](unsigned p) { return c0.TargetOf(p); }), c.disks0);
    EXPECT_EQ(disksOn(SasController::kPhys, [&](unsigned p) { return c1.TargetOf(p); }), c.disks1);
    ASSERT_EQ(board.Soc().sas.Expanders().size(), 1u);
    const SasExpander &e = *board.Soc().sas.Expanders()[0];
    // Only the phys listed are checked; the table does not say that others have no link to the
    // expander.
    for (unsigned phy : c.expanderLink) EXPECT_EQ(c1.TargetOf(phy), &e);
    EXPECT_EQ(disksOn(e.PhyCount(), [&](unsigned p) { return e.DeviceAt(p); }), c.behind);
  }
  // The build's images behind the default board: FAT volumes.
  Board board;
  const auto *disk = dynamic_cast<const zv::Disk *>(board.Soc().sas.Find(1)->TargetOf(0));
  ASSERT_NE(disk, nullptr);
  EXPECT_TRUE(disk->GetConfig().snapshot);
  const std::vector<uint8_t> boot = disk->ReadImage(0, 1);
  // Bytes 510 and 511 of the first block hold the boot signature 0x55 0xAA that a FAT volume
  // carries.
  EXPECT_EQ(boot[510], 0x55);
  EXPECT_EQ(boot[511], 0xAA);
}

}  // namespace
}  // namespace zv
