// The SAS controller model: its register kinds, the reset pair, accesses
// while held in reset, the board description and the report section.
#include <gtest/gtest.h>

#include <Board/Board.h>
#include <Board/Models/Pcie.h>

namespace zv {
namespace {

// The faults argument lands unchanged in controller 1's "faults" object, and the default empty
// object sets none. The registers answer at registerBase from the start here, whereas on the
// default board they must first be placed through a BAR.
nlohmann::json OneController(nlohmann::json faults = nlohmann::json::object()) {
  return nlohmann::json{
      {"name", "test board"},
      {"devices",
       {{"sas",
         {{"controllers",
           {{{"id", 1}, {"registerBase", "0xA2008000"}, {"resetBase", "0x140070A40"},
             {"pci", {{"bus", "0x74"}, {"device", 4}, {"function", 0}}}, {"faults", faults}}}}}}}}};
}

// Both addresses repeat the strings in OneController() and have to change together with them.
constexpr uint64_t kBase = 0xA2008000;
constexpr uint64_t kReset = 0x140070A40;

TEST(SasControllerTest, RegisterKinds) {
  Board board{BoardConfig(OneController())};
  // Refers into the board, so the board has to outlive it.
  SasController &c = *board.Soc().sas.Find(1);
  Bus &bus = board.GetBus();
  EXPECT_EQ(c.Pci().bus, 0x74u);
  EXPECT_EQ(c.Pci().device, 4u);

  // Plain read/write.
  for (uint64_t offset : {0x0ull, 0x260ull, 0x4E8ull, 0x2000ull, 0x21C4ull, 0x3ED0ull}) {
    bus.Write(kBase + offset, 4, 0xA5A50F0F);
    EXPECT_EQ(bus.Read(kBase + offset, 4), 0xA5A50F0Fu) << std::hex << offset;
  }
  // Write-1-to-clear: the controller sets, a write of ones clears, a write
  // never sets.
  for (uint64_t offset : {0x1B0ull, 0x1C0ull, 0x21B4ull, 0x25B8ull, 0x3DBCull}) {
    // None of these bits has been raised, so reading zero after writing all ones shows that a
    // write cannot set them.
    bus.Write(kBase + offset, 4, 0xFFFFFFFF);
    EXPECT_EQ(bus.Read(kBase + offset, 4), 0u) << std::hex << offset;
  }
  // Phy register blocks lie 0x400 apart: 0x21B4 belongs to phy 0, so phy 1's copy of the same
  // register is at 0x25B4.
  c.RaisePhyInterrupt(1, 0, 0x14);
  c.RaiseCqInterrupt(3);
  EXPECT_EQ(bus.Read(kBase + 0x25B4, 4), 0x14u);
  EXPECT_EQ(bus.Read(kBase + 0x148, 4), 0x10u) << "summary: phy 1's status 0";
  // 0x14 holds bits 2 and 4. Writing 0x4 clears bit 2 alone and leaves 0x10.
  bus.Write(kBase + 0x25B4, 4, 0x4);
  EXPECT_EQ(bus.Read(kBase + 0x25B4, 4), 0x10u);
  // Completion queue 3 is bit 3, and clearing the phy status did not touch it.
  EXPECT_EQ(bus.Read(kBase + 0x1B0, 4), 0x8u);

  // Status only the controller sets: writes are ignored.
  c.SetDirectSata(2, true);
  // Ports and rates take four bits per phy. For phy 2 that is bits 11:8, so port 5 turns
  // 0xFFFFFFFF into 0xFFFFF5FF and rate 11 reads as 0xB00.
  c.SetChipPortId(2, 5);
  c.SetLinkRate(2, 11);
  c.SetReceivedIdentify(2, {0x10000008, 1, 2, 3, 4, 5});
  for (uint64_t offset : {0x20ull, 0x28ull, 0x30ull, 0x28C4ull, 0x104ull, 0x5150ull, 0x2200ull}) {
    // Compared with the value read before the write, because these registers idle at different
    // values.
    const uint64_t before = bus.Read(kBase + offset, 4);
    bus.Write(kBase + offset, 4, 0x12345678);
    EXPECT_EQ(bus.Read(kBase + offset, 4), before) << std::hex << offset;
  }
  EXPECT_EQ(bus.Read(kBase + 0x20, 4), 0x4u);
  EXPECT_EQ(bus.Read(kBase + 0x28, 4), 0xFFFFF5FFu) << "0xF: no chip port id";
  EXPECT_EQ(bus.Read(kBase + 0x30, 4), 0xB00u);
  EXPECT_EQ(bus.Read(kBase + 0x28C4, 4), 0x10000008u);

  // The idle status, and its faults.
  EXPECT_EQ(bus.Read(kBase + 0x2200, 4), 1u << 22);
  EXPECT_EQ(bus.Read(kBase + 0x2E24, 4), 3u << 26);
  EXPECT_EQ(bus.Read(kBase + 0x104, 4), 0u);
  EXPECT_EQ(bus.Read(kBase + 0x5100, 4), 0u);
  EXPECT_EQ(bus.Read(kBase + 0x5150, 4), 3u);
  // Bit 3 makes phy 3 busy: its status at 0x2E00 (0x2000 + 3 * 0x400 + 0x200) loses the idle bit
  // 22, while phy 2's at 0x2A00 keeps it.
  c.GetFaults().dmaBusyPhys = 1u << 3;
  c.GetFaults().axiBusy = true;
  c.GetFaults().iombBusy = true;
  c.GetFaults().register0Stuck = true;
  EXPECT_EQ(bus.Read(kBase + 0x2E00, 4), 0u);
  EXPECT_EQ(bus.Read(kBase + 0x2A00, 4), 1u << 22);
  // Idle read zero here; with the faults set, bit 19 appears. The mask leaves the top byte
  // unchecked.
  EXPECT_EQ(bus.Read(kBase + 0x104, 4) & 0xFFFFFF, 0x80000u);
  EXPECT_NE(bus.Read(kBase + 0x5150, 4), 3u);
  // A stuck register 0 accepts the write without failing but goes on reading 0xFFFF.
  bus.Write(kBase, 4, 0);
  EXPECT_EQ(bus.Read(kBase, 4), 0xFFFFu);

  // 32-bit words only; the block's end is the end of the mapping.
  EXPECT_THROW(bus.Read(kBase + 0x8, 8), PlatformFailure);
  EXPECT_THROW(bus.Write(kBase + 0x10, 2, 1), PlatformFailure);
  EXPECT_THROW(bus.Read(kBase + SasController::kSize, 4), PlatformFailure);
}

TEST(SasControllerTest, ResetPairHoldsAndReleases) {
  Board board{BoardConfig(OneController())};
  SasController &c = *board.Soc().sas.Find(1);
  Bus &bus = board.GetBus();
  // A nonzero value, so that the zero read after the reset proves the register was cleared and not
  // merely left alone.
  bus.Write(kBase + 0x10, 4, 0x1000);
  bus.Write(kBase + 0xC80, 4, 1);
  bus.Write(kBase + 0x1B0, 4, 1);
  c.RaiseCqInterrupt(0);

  // Ones written at kReset assert lines, ones written at kReset + 4 release them. The full mask is
  // 27 lines.
  bus.Write(kReset, 4, 0x7FFFFFF);
  EXPECT_TRUE(c.HeldInReset());
  // The reset is counted when the lines are asserted, before any release.
  EXPECT_EQ(c.Resets(), 1u);
  EXPECT_THROW(bus.Read(kBase + 0x10, 4), PlatformFailure) << "no access while held";
  EXPECT_THROW(bus.Write(kBase + 0x10, 4, 0), PlatformFailure);
  // Releases the low 15 of the 27 lines. Bits 26:15 stay asserted, which is enough to hold the
  // controller.
  bus.Write(kReset + 4, 4, 0x7FFF);
  EXPECT_TRUE(c.HeldInReset()) << "held while any line is asserted";
  bus.Write(kReset + 4, 4, 0x7FFFFFF);
  EXPECT_FALSE(c.HeldInReset());
  EXPECT_EQ(bus.Read(kBase + 0x10, 4), 0u) << "back at its reset value";
  EXPECT_EQ(bus.Read(kBase + 0x1B0, 4), 0u);
  // Every phy's four bits are back at 0xF, no port.
  EXPECT_EQ(bus.Read(kBase + 0x28, 4), 0xFFFFFFFFu);

  // The test relies on the SAS section being the last one in the report.
  const nlohmann::json report = board.Report().All().back().json();
  EXPECT_EQ(board.Report().All().back().name, "sas");
  EXPECT_EQ(report["controllers"][0]["id"], 1);
  EXPECT_EQ(report["controllers"][0]["resets"], 1);
  EXPECT_EQ(report["controllers"][0]["registerSetUps"], 1);
  EXPECT_EQ(report["controllers"][0]["completionsPosted"], 0);
  EXPECT_EQ(board.Report().All().back().summary(),
            "controller 1: 1 resets, 1 register set-ups, 0 requests, 0 completions, 0 aborts, 0 errors injected, 0 ITCT "
            "entries valid\n");

  // A board reset releases the controller and clears its registers.
  bus.Write(kReset, 4, 0x7FFFFFF);
  // The controller is still held at this point, so the board reset alone has to let it go.
  board.Reset(ResetKind::Warm);
  EXPECT_FALSE(c.HeldInReset());
}

// With resetIgnored the write to the reset register is accepted, but the controller is not held,
// the reset is not counted and register 0x10 keeps its value. The hex string "0x5" arrives as the
// phy mask 5.
TEST(SasControllerTest, AResetThatDoesNotTakeFromTheBoardDescription) {
  Board board{BoardConfig(OneController({{"resetIgnored", true}, {"dmaBusyPhys", "0x5"}}))};
  SasController &c = *board.Soc().sas.Find(1);
  EXPECT_EQ(c.GetFaults().dmaBusyPhys, 5u);
  board.GetBus().Write(kBase + 0x10, 4, 0x1000);
  board.GetBus().Write(kReset, 4, 0x7FFFFFF);
  EXPECT_FALSE(c.HeldInReset());
  EXPECT_EQ(c.Resets(), 0u);
  EXPECT_EQ(board.GetBus().Read(kBase + 0x10, 4), 0x1000u);
}

TEST(SasControllerTest, TheDefaultBoardHasControllers0And1) {
  Board board;
  ASSERT_NE(board.Soc().sas.Find(0), nullptr);
  ASSERT_NE(board.Soc().sas.Find(1), nullptr);
  EXPECT_EQ(board.Soc().sas.Find(2), nullptr);
  EXPECT_EQ(board.Soc().sas.Find(0)->ResetBase(), 0x140070A18u);

  // Controller 1's registers answer behind BAR 5 of its function 74:04.0,
  // once it is placed and decodes, and follow it when it moves.
  SasController &c = *board.Soc().sas.Find(1);
  Bus &bus = board.GetBus();
  const PciLocation sas1{0x74, 4, 0};
  ASSERT_NE(c.Function(), nullptr);
  EXPECT_EQ(c.Function()->Name(), "SAS1");
  EXPECT_EQ(bus.Read(PcieRootComplex::EcamAddress(sas1, 0x24), 4), 0u) << "nothing placed at power-on";
  EXPECT_EQ(bus.Find(0xA2008000), nullptr);
  // Config offset 0x24 is BAR 5 (0x10 + 5 * 4). Placing it is not enough: the address stays
  // unmapped until the command register turns memory decoding on.
  bus.Write(PcieRootComplex::EcamAddress(sas1, 0x24), 4, 0xA2008000);
  EXPECT_EQ(bus.Find(0xA2008000), nullptr) << "decoding is off";
  // Bit 1 turns on memory decoding and bit 2 bus mastering.
  bus.Write(PcieRootComplex::EcamAddress(sas1, 0x04), 2, 0x6);
  EXPECT_EQ(c.RegisterBase(), 0xA2008000u);
  bus.Write(0xA2008000 + 0x10, 4, 0x1234);
  // Peek reads the register from the model without going over the bus, so it confirms that the bus
  // write reached this controller.
  EXPECT_EQ(c.Peek(0x10), 0x1234u);
  // Right behind controller 1's block lies the SATA controller.
  ASSERT_NE(bus.Find(0xA2010000), nullptr);
  EXPECT_EQ(bus.Find(0xA2010000)->name, "PCI 74:03.0 (SATA) BAR 5");
  // 0xA200FFFC is the last word before the SATA controller's BAR, so the two ranges meet without a
  // gap.
  EXPECT_EQ(bus.Find(0xA200FFFC)->name, bus.Find(0xA2008000)->name);

  // Moved with decoding still on: the old range must vanish and the new one answer at once, with
  // the register contents carried along.
  bus.Write(PcieRootComplex::EcamAddress(sas1, 0x24), 4, 0xE0108000);
  EXPECT_EQ(c.RegisterBase(), 0xE0108000u);
  EXPECT_EQ(bus.Find(0xA2008000), nullptr);
  EXPECT_EQ(bus.Read(0xE0108000 + 0x10, 4), 0x1234u) << "the same registers at the new place";
  EXPECT_THROW(bus.Read(0xA2008000 + 0x10, 4), PlatformFailure);
}

}  // namespace
}  // namespace zv

namespace zv {
namespace {

// The queue engine on its own: queues and tables in host memory the test
// lets the controller reach.
TEST(SasControllerTest, QueueEngineConsumesPostsAndHoldsWhenTheCqIsFull) {
  Board board{BoardConfig(OneController())};
  // The queues are ordinary vectors of this process and their host pointers serve as DMA
  // addresses, so the validator has to accept them.
  board.GetDma().SetValidator([](uint64_t, uint64_t) { return true; });
  SasController &c = *board.Soc().sas.Find(1);
  Bus &bus = board.GetBus();
  // Four 64-byte delivery entries, four 16-byte completion entries, one 128-byte ITCT entry and
  // 0x880 bytes for command table and status buffer. Their addresses go into registers, so the
  // vectors must not be resized afterwards.
  std::vector<uint32_t> dq(4 * 16), cq(4 * 4), itct(32), table(0x880 / 4);
  auto base = [&](uint64_t low, const void *p) {
    bus.Write(kBase + low, 4, uint32_t(reinterpret_cast<uint64_t>(p)));
    bus.Write(kBase + low + 4, 4, uint32_t(reinterpret_cast<uint64_t>(p) >> 32));
  };
  base(0x260, dq.data());
  bus.Write(kBase + 0x268, 4, 4);
  base(0x4E0, cq.data());
  bus.Write(kBase + 0x4E8, 4, 4);
  base(0x10, itct.data());
  itct[0] = 1 | 4 | (0u << 28);  // SAS, valid, port 0
  itct[2] = 0x11223344;
  auto target = std::make_shared<ScriptedTarget>();
  // In an IDENTIFY frame the device type is in bits 6:4 of byte 0; 1 is an end device.
  target->identify[0] = 0x10;
  target->answer = [](const SasTarget::Exchange &) {
    SasTarget::Answer a;
    a.response.assign(24, 0);
    // Byte 11 is the SCSI status. CHECK CONDITION is nonzero, so it can be told apart from the
    // zeroed buffer it is written to.
    a.response[11] = 0x02;
    return a;
  };
  c.AttachTarget(0, target);
  bus.Write(kBase + 0x2000, 4, 1);
  // The link comes up only as the model's clock advances, so the phy checks have to follow this
  // call.
  board.GetClock().Advance(SasController::kLinkUpTime);
  EXPECT_EQ(bus.Read(kBase + 0x21B4, 4), 4u) << "phy up";
  EXPECT_EQ(bus.Read(kBase + 0x28, 4) & 0xF, 0u) << "chip port id";
  EXPECT_EQ(bus.Read(kBase + 0x30, 4) & 0xF, 11u);
  EXPECT_EQ(target->received.size(), 1u);

  // Four SSP commands; the doorbell is taken modulo the depth.
  for (uint32_t i = 0; i < 4; i++) {
    uint32_t *e = &dq[16 * i];
    e[0] = 1u << 29;
    e[1] = 1u << 11;
    // The tag. It comes back in word 1 of the completion, which is how 10 and 11 are matched to
    // their commands below.
    e[3] = 10 + i;
    // All four commands share one command table at 0x450 and one status buffer at 0x20 within the
    // same allocation.
    e[8] = uint32_t(reinterpret_cast<uint64_t>(table.data()) + 0x450);
    e[9] = uint32_t((reinterpret_cast<uint64_t>(table.data()) + 0x450) >> 32);
    e[10] = uint32_t(reinterpret_cast<uint64_t>(table.data()) + 0x20);
    e[11] = uint32_t((reinterpret_cast<uint64_t>(table.data()) + 0x20) >> 32);
  }
  // The write pointer 3 hands over entries 0 to 2. They are fetched at once, but complete only
  // when the clock has advanced.
  bus.Write(kBase + 0x26C, 4, 3);
  EXPECT_EQ(bus.Read(kBase + 0x270, 4), 3u);
  EXPECT_EQ(c.Consumed().size(), 3u);
  EXPECT_EQ(target->exchanges[0].address, 0x11223344u);
  EXPECT_EQ(bus.Read(kBase + 0x1B0, 4), 0u) << "not before the target's time";
  board.GetClock().Advance(100 * kMicrosecond);
  EXPECT_EQ(bus.Read(kBase + 0x1B0, 4), 1u);
  EXPECT_EQ(bus.Read(kBase + 0x4EC, 4), 3u);
  EXPECT_EQ(cq[1], 10u);
  EXPECT_EQ(cq[4 + 1], 11u);
  // The IU starts 0x10 bytes into the status buffer, at table offset 0x30. Its byte 11 is the top
  // byte of the third little-endian word.
  EXPECT_EQ(table[0x30 / 4 + 2] >> 24, 0x02u) << "the RESPONSE IU in the status buffer";

  // The fourth completion waits for room in the completion queue.
  bus.Write(kBase + 0x26C, 4, 4 + 4);
  board.GetClock().Advance(100 * kMicrosecond);
  // Three of four slots count as full: posting a fourth would bring the write pointer round to the
  // read pointer 0, which means empty.
  EXPECT_EQ(bus.Read(kBase + 0x4EC, 4), 3u) << "full";
  // Moving the read pointer frees room, and the waiting completion is posted by this write, with
  // no clock advance. It fills slot 3 and the write pointer wraps to 0.
  bus.Write(kBase + 0x4F0, 4, 3);
  EXPECT_EQ(bus.Read(kBase + 0x4EC, 4), 0u);
  EXPECT_EQ(cq[3 * 4 + 1], 13u);
  EXPECT_EQ(c.GetCounters().completions, 4u);

  // An ITCT clear.
  bus.Write(kBase + 0x44, 4, 0x10000);
  board.GetClock().Advance(SasController::kItctClearTime);
  EXPECT_EQ(bus.Read(kBase + 0x1C0, 4), 0x8000u);
  // The controller writes back to host memory: the valid bit set up at the start is gone from the
  // entry itself.
  EXPECT_EQ(itct[0] & 4, 0u);
}

}  // namespace
}  // namespace zv
