// PCIe configuration space behind the ECAM window: absent functions, the
// read-only and writable fields of type 0 and type 1 headers, BAR sizing,
// the command register's decode gating, bridges' bus numbers, bus mastering.
#include <gtest/gtest.h>

#include <Board/Board.h>

namespace zv {
namespace {

using nlohmann::json;

BoardConfig PcieBoard() {
  json functions = json::array({
      {{"name", "port"}, {"bus", 0}, {"device", 1}, {"function", 0}, {"header", "bridge"}, {"vendorId", "0x5A56"},
       {"deviceId", "0x0C01"}, {"classCode", "0x060400"}},
      {{"name", "nic"}, {"behind", "port"}, {"device", 0}, {"function", 0}, {"vendorId", "0x5A56"},
       {"deviceId", "0x0E00"}, {"classCode", "0x020000"}, {"revision", 3},
       {"bars",
        json::array({{{"index", 0}, {"type", "mem32"}, {"size", "0x1000"}, {"model", "ram"}},
                     {{"index", 2}, {"type", "mem64"}, {"size", "0x200000"}, {"prefetchable", true}},
                     {{"index", 4}, {"type", "io"}, {"size", 0x20}, {"model", "ram"}}})}},
      {{"name", "sata"}, {"bus", "0x74"}, {"device", 3}, {"function", 0}, {"vendorId", "0x5A56"},
       {"deviceId", "0x0A01"}, {"classCode", "0x010601"}},
      {{"name", "sata fn1"}, {"bus", "0x74"}, {"device", 3}, {"function", 1}, {"vendorId", "0x5A56"},
       {"deviceId", "0x0A02"}, {"classCode", "0x010601"}},
  });
  return BoardConfig(json{{"name", "pcie board"}, {"pci", {{"functions", functions}}}});
}

// Written out here rather than taken from the model, to check it.
uint64_t Ecam(unsigned bus, unsigned device, unsigned function, unsigned offset) {
  return 0xD0000000 + (uint64_t{bus} << 20) + (device << 15) + (function << 12) + offset;
}

struct PcieTest : ::testing::Test {
  Board board{PcieBoard()};
  Bus &bus = board.GetBus();
  uint64_t Read(unsigned b, unsigned d, unsigned f, unsigned o, unsigned w = 4) { return bus.Read(Ecam(b, d, f, o), w); }
  void Write(unsigned b, unsigned d, unsigned f, unsigned o, uint64_t v, unsigned w = 4) {
    bus.Write(Ecam(b, d, f, o), w, v);
  }
  void NumberBridge() { Write(0, 1, 0, 0x18, 0x00020200); }  // primary 0, secondary 2, subordinate 2
};

TEST_F(PcieTest, AbsentFunctionsReadAllOnesAndIgnoreWrites) {
  EXPECT_EQ(Read(0, 0, 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(Read(0x74, 4, 0, 0, 2), 0xFFFFu);
  EXPECT_EQ(Read(0x74, 3, 2, 0x0B, 1), 0xFFu);
  Write(0, 0, 0, 4, 0x7);
  EXPECT_EQ(Read(0, 0, 0, 4), 0xFFFFFFFFu);
  // The function behind the bridge answers only once the bridge has a bus.
  EXPECT_EQ(Read(0, 0, 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(Read(2, 0, 0, 0), 0xFFFFFFFFu);
  NumberBridge();
  EXPECT_EQ(Read(2, 0, 0, 0), 0x0E005A56u);
  EXPECT_EQ(Read(0, 1, 0, 0x18), 0x00020200u);
}

// A root port's bridge stands for a chip root port ("pciePort"): what is
// behind it answers while that port's link carries requests, the bridge
// itself always. A port the firmware never enabled passes them on.
TEST(PcieLinkTest, BehindARootPortWhoseLinkIsDownNothingAnswers) {
  BoardConfig config = PcieBoard();
  config.Json()["pci"]["functions"][0]["pciePort"] = 8;
  Board board{config};
  Bus &bus = board.GetBus();
  bus.Write(Ecam(0, 1, 0, 0x18), 4, 0x00020200);
  EXPECT_EQ(bus.Read(Ecam(2, 0, 0, 0), 4), 0x0E005A56u) << "port 8 never enabled";
  bool up = false;
  board.Soc().pcie->SetLinkRule([&](unsigned port) {
    EXPECT_EQ(port, 8u);
    return up;
  });
  EXPECT_EQ(bus.Read(Ecam(2, 0, 0, 0), 4), 0xFFFFFFFFu);
  EXPECT_EQ(bus.Read(Ecam(0, 1, 0, 0), 4), 0x0C015A56u) << "the bridge itself answers";
  EXPECT_EQ(board.Soc().pcie->At({2, 0, 0}), nullptr);
  up = true;
  EXPECT_EQ(bus.Read(Ecam(2, 0, 0, 0), 4), 0x0E005A56u);
}

TEST_F(PcieTest, HeaderFieldsAreReadOnlyWhereTheStandardSays) {
  NumberBridge();
  struct Case {
    unsigned bus, device, function, offset, width;
    uint64_t write, expect;
  } cases[] = {
      {2, 0, 0, 0x00, 4, 0x12345678, 0x0E005A56},  // vendor and device ID
      {2, 0, 0, 0x08, 4, 0xFFFFFFFF, 0x02000003},  // revision and class
      {2, 0, 0, 0x04, 2, 0xFFFC, 0x0544},          // command: the implemented bits only
      {2, 0, 0, 0x06, 2, 0xFFFF, 0x0000},          // status
      {2, 0, 0, 0x0C, 1, 0x10, 0x10},              // cache line size
      {2, 0, 0, 0x0E, 1, 0x7F, 0x00},              // header type
      {2, 0, 0, 0x3C, 1, 0x2A, 0x2A},              // interrupt line
      {2, 0, 0, 0x14, 4, 0xFFFFFFFF, 0},           // no BAR 1
      {0, 1, 0, 0x0E, 1, 0xFF, 0x01},              // bridge header
      {0, 1, 0, 0x20, 4, 0xFFFFFFFF, 0xFFF0FFF0},  // memory base/limit
      {0, 1, 0, 0x24, 4, 0, 0x00010001},           // prefetchable window is 64-bit
      {0x74, 3, 0, 0x0E, 1, 0, 0x80},              // multi-function device
      {0x74, 3, 1, 0x0E, 1, 0, 0x00},
  };
  for (const Case &c : cases) {
    Write(c.bus, c.device, c.function, c.offset, c.write, c.width);
    EXPECT_EQ(Read(c.bus, c.device, c.function, c.offset, c.width), c.expect)
        << PciLocation{c.bus, c.device, c.function}.Text() << " offset " << Hex(c.offset);
  }
}

TEST_F(PcieTest, BarsAnswerAllOnesWithTheirSizeMask) {
  NumberBridge();
  struct Case {
    unsigned offset;
    uint32_t mask;
  } cases[] = {
      {0x10, 0xFFFFF000},  // 4 KiB, 32-bit, non-prefetchable
      {0x18, 0xFFE0000C},  // 2 MiB, 64-bit, prefetchable
      {0x1C, 0xFFFFFFFF},  // its upper half
      {0x20, 0xFFFFFFE1},  // 32 ports of I/O
      {0x24, 0x00000000},  // not implemented
  };
  for (const Case &c : cases) {
    Write(2, 0, 0, c.offset, 0xFFFFFFFF);
    EXPECT_EQ(Read(2, 0, 0, c.offset), c.mask) << "BAR at " << Hex(c.offset);
  }
}

TEST_F(PcieTest, TheCommandRegisterGatesDecoding) {
  NumberBridge();
  PciFunction &nic = *board.Soc().pcie->Named("nic");
  Write(2, 0, 0, 0x10, 0xE0001000);
  Write(2, 0, 0, 0x20, 0x2000);
  EXPECT_THROW(bus.Read(0xE0001000, 4), PlatformFailure);  // decoding off: nothing there
  Write(2, 0, 0, 0x04, 0x0003, 2);
  bus.Write(0xE0001008, 4, 0xCAFEF00D);
  EXPECT_EQ(nic.BarModel(0)->Read(8, 4), 0xCAFEF00Du);
  bus.Write(0xEFFF0000 + 0x2004, 2, 0xBEEF);  // I/O through the root complex's window
  EXPECT_EQ(nic.BarModel(4)->Read(4, 2), 0xBEEFu);
  // A BAR that moves leaves its old address; BAR 2 decodes but models nothing.
  Write(2, 0, 0, 0x10, 0xE0004000);
  EXPECT_THROW(bus.Read(0xE0001000, 4), PlatformFailure);
  EXPECT_EQ(bus.Read(0xE0004008, 4), 0xCAFEF00Du);
  EXPECT_THROW(bus.Read(0, 4), PlatformFailure);
  // Decoding off again, and after a reset nothing decodes.
  Write(2, 0, 0, 0x04, 0, 2);
  EXPECT_THROW(bus.Read(0xE0004008, 4), PlatformFailure);
  Write(2, 0, 0, 0x04, 0x0002, 2);
  board.Reset(ResetKind::Cold);
  EXPECT_EQ(Read(0, 1, 0, 0x18), 0u);
  EXPECT_EQ(Read(2, 0, 0, 0), 0xFFFFFFFFu);
  EXPECT_THROW(bus.Read(0xE0004008, 4), PlatformFailure);
}

TEST_F(PcieTest, DmaNeedsBusMasteringAndEcamTakesNoEightByteAccess) {
  NumberBridge();
  PciFunction &nic = *board.Soc().pcie->Named("nic");
  uint32_t word = 0;
  try {
    nic.DmaRead(reinterpret_cast<uint64_t>(&word), &word, sizeof word);
    FAIL() << "DMA with bus mastering off went through";
  } catch (const PlatformFailure &failure) {
    EXPECT_NE(std::string(failure.what()).find("bus mastering is off"), std::string::npos) << failure.what();
  }
  EXPECT_THROW(Read(2, 0, 0, 0, 8), PlatformFailure);
}

TEST(PcieConfigTest, BadDescriptionsFailWithTheirPlace) {
  auto board = [](json function) {
    return BoardConfig(json{{"pci", {{"functions", json::array({function})}}}});
  };
  json good = {{"name", "x"}, {"bus", 1}, {"vendorId", 1}};
  EXPECT_NO_THROW(Board{board(good)});
  json badSize = good;
  badSize["bars"] = json::array({{{"index", 0}, {"size", 0x1800}}});
  EXPECT_THROW(Board{board(badSize)}, PlatformFailure);
  json overlapping = good;
  overlapping["bars"] = json::array({{{"index", 0}, {"type", "mem64"}, {"size", 0x1000}},
                                     {{"index", 1}, {"size", 0x1000}}});
  EXPECT_THROW(Board{board(overlapping)}, PlatformFailure);
  json unknownModel = good;
  unknownModel["bars"] = json::array({{{"index", 0}, {"size", 0x1000}, {"model", "no such"}}});
  EXPECT_THROW(Board{board(unknownModel)}, PlatformFailure);
  json orphan = good;
  orphan["behind"] = "nobody";
  EXPECT_THROW(Board{board(orphan)}, PlatformFailure);
}

}  // namespace
}  // namespace zv

namespace zv {
namespace {

// The default board's accelerator functions: a BAR the earlier stage left
// (back after a reset), a window that reads all-ones and drops writes
// while decoding is off, and the two hiding writes that turn the function
// off until the next reset.
TEST(AcceleratorFunctionTest, WindowDecodesOnlyWithMemoryOnAndHidingWritesHideIt) {
  Board board{BoardConfig::Default()};
  Bus &bus = board.GetBus();
  const uint64_t config = Ecam(0x76, 0, 0, 0), window = 0x84000000000ULL;
  EXPECT_EQ(bus.Read(config, 4), 0x0C105A56u);
  EXPECT_EQ(bus.Read(config + 0x18, 4), 0x4u);  // 64-bit memory, address bits 31:20 clear
  EXPECT_EQ(bus.Read(config + 0x1C, 4), 0x840u);

  EXPECT_EQ(bus.Read(window + 0x10, 4), 0xFFFFFFFFu);
  bus.Write(window + 0x10, 4, 0x1234);
  bus.Write(config + 4, 2, 2);  // memory decoding on
  EXPECT_EQ(bus.Read(window + 0x10, 4), 0u) << "the write with decoding off was dropped";
  bus.Write(window + 0x10, 4, 0x1234);
  EXPECT_EQ(bus.Read(window + 0x10, 4), 0x1234u);

  // Only both words, in this order, hide the function.
  bus.Write(window + 0x1000C4, 4, 0xFFFF);
  bus.Write(window + 0x1000D8, 4, 0xFFFF);
  EXPECT_EQ(bus.Read(config, 4), 0x0C105A56u);
  bus.Write(window + 0x1000C4, 4, 0xFFFF);
  EXPECT_EQ(bus.Read(config, 4), 0xFFFFFFFFu);
  EXPECT_EQ(bus.Read(window + 0x10, 4), 0xFFFFFFFFu);
  ASSERT_EQ(board.Soc().power->HiddenFunctions().size(), 1u);
  EXPECT_EQ(board.Soc().power->HiddenFunctions()[0].function, "SEC");

  board.Reset(ResetKind::Cold);
  EXPECT_EQ(bus.Read(config, 4), 0x0C105A56u);
  EXPECT_EQ(bus.Read(config + 0x1C, 4), 0x840u);
  EXPECT_EQ(bus.Read(window + 0x10, 4), 0xFFFFFFFFu);
}

// Clock gates and cluster requests: words that hold what is written, each
// write recorded; a cluster is down once both of its requests hold 1, until
// the next reset.
TEST(PowerControlTest, GatesAndClusterRequests) {
  Board board{BoardConfig::Default()};
  Bus &bus = board.GetBus();
  PowerControl &power = *board.Soc().power;
  bus.Write(0xC006240C, 4, 3);    // a word of its own
  bus.Write(0x9400053C, 4, 1);    // inside the CPU-die system-control block
  bus.Write(0x94000540, 4, 7);    // a neighbour that gates nothing
  EXPECT_EQ(bus.Read(0xC006240C, 4), 3u);
  ASSERT_EQ(power.GateWrites().size(), 2u);
  EXPECT_EQ(power.GateWrites()[1].what, "peripheral sub-controller eSPI");

  bus.Write(0x90248008, 4, 1);
  EXPECT_TRUE(power.ClustersDown().empty());
  bus.Write(0x90249008, 4, 1);
  EXPECT_EQ(power.ClustersDown(), std::vector<unsigned>{4});
  board.Reset(ResetKind::Warm);
  EXPECT_TRUE(power.ClustersDown().empty());
  EXPECT_EQ(power.ClusterWrites().size(), 2u) << "the record spans the run";
}

}  // namespace
}  // namespace zv
