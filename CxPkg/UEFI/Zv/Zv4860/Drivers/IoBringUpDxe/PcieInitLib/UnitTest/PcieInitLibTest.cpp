// The PCIe port initialisation steps on chip 0's PCIe blocks of the board:
// the port-map walk, the link configurations, the writes of the root
// complex, MAC, transaction-layer and access-port set-up against tables
// typed from the register descriptions, a port that fails while the next
// comes up, and refused arguments.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <Board/Board.h>

#include <Library/BoardMiscLib.h>
#include <Library/HostServicesLib.h>
#include <Library/PcieInitLib.h>
#include <Library/PcieRegLib.h>

namespace {

constexpr uint64_t kApb = 0x148200000ULL;
constexpr uint64_t kRxAm = 0x148206000ULL;
constexpr uint64_t kRxOdr = 0x148206400ULL;
constexpr uint64_t kRxCom = 0x148204000ULL;
constexpr uint64_t CoreGlobal(unsigned core) { return 0x148280000ULL + core * 0x80000ULL; }
constexpr uint64_t Pcs(unsigned core) { return 0x1483C0000ULL + core * 0x10000ULL; }
constexpr uint64_t CorePort(unsigned port) { return CoreGlobal(port >> 3) + 0x4000 + (port & 7) * 0x8000ULL; }
constexpr uint64_t Config(unsigned port) { return CorePort(port) + 0x1000; }

class PcieInit : public ::testing::Test {
 protected:
  PcieInit() {
    gZvHost = board.HostServices();
    savedLevel = _gPcd_BinaryPatch_PcdDebugPrintErrorLevel;
    _gPcd_BinaryPatch_PcdDebugPrintErrorLevel = 0xFFFFFFFF;
    PcieBaseTableInit();
    record = {};
    record.SkipExtCapInit = 1;
    board.GetBus().ClearTrace();
    board.Serial().Clear();
  }
  ~PcieInit() override {
    _gPcd_BinaryPatch_PcdDebugPrintErrorLevel = savedLevel;
    gZvHost = nullptr;
  }
  uint32_t Word(uint64_t address) { return board.Soc().pcieBlocks.Word(address); }
  void SetWord(uint64_t address, uint32_t value) { board.Soc().pcieBlocks.SetWord(address, value); }
  void Fill(uint64_t from, uint64_t to, uint32_t value) {
    for (uint64_t a = from; a < to; a += 4) SetWord(a, value);
  }
  size_t Writes(uint64_t address) {
    size_t n = 0;
    for (const zv::BusAccess &a : board.GetBus().Trace()) n += a.isWrite && a.address == address;
    return n;
  }
  size_t Accesses() { return board.GetBus().Trace().size(); }
  bool Logged(const std::string &text) { return board.Serial().Text().find(text) != std::string::npos; }

  zv::Board board;
  PCIE_INIT_RECORD record;
  UINT32 savedLevel;
};

//
// The port-map walk.
//
struct Walk {
  const char *name;
  std::vector<UINT32> ports;
  std::vector<std::pair<UINT32, UINT32>> visited;  // port, configuration
};
void PrintTo(const Walk &w, std::ostream *os) { *os << w.name; }

class PortMapWalks : public ::testing::TestWithParam<Walk> {};

TEST_P(PortMapWalks, VisitsInOrder) {
  const Walk &w = GetParam();
  // Exactly the map's entries: reading past them is caught by the sanitiser.
  std::vector<UINT32> ports = w.ports;
  std::vector<UINT32> configs;
  for (size_t i = 0; i < ports.size(); i++) configs.push_back(100 + UINT32(i));
  std::vector<std::pair<UINT32, UINT32>> visited;
  BoardPciePortMapWalk(
      ports.data(), configs.data(), ports.size(),
      [](UINT32 port, UINT32 config, VOID *context) {
        static_cast<std::vector<std::pair<UINT32, UINT32>> *>(context)->push_back({port, config});
      },
      &visited);
  EXPECT_EQ(visited, w.visited);
}

INSTANTIATE_TEST_SUITE_P(
    Maps, PortMapWalks,
    ::testing::Values(
        Walk{"EmptySlotsFirst", {255, 255, 2, 3, 4, 6, 8, 18}, {{2, 102}, {3, 103}, {4, 104}, {6, 105}, {8, 106}, {18, 107}}},
        Walk{"EquipMode", {0, 1, 2, 3, 4, 6, 8, 18},
             {{0, 100}, {1, 101}, {2, 102}, {3, 103}, {4, 104}, {6, 105}, {8, 106}, {18, 107}}},
        Walk{"DescendingIdIsNeverReached", {4, 2}, {{4, 100}}},
        Walk{"EndsAtTwentyWhateverFollows", {19, 20, 21, 0}, {{19, 100}}},
        Walk{"UntouchedEntriesAreNotPorts", {4, 0xFFFFFFFF, 6}, {{4, 100}}},
        Walk{"OnlyEmptySlots", std::vector<UINT32>(80, 255), {}}),
    [](const auto &info) { return std::string(info.param.name); });

//
// Link configurations, as listed for the board's ports.
//
TEST_F(PcieInit, LinkConfigurationsById) {
  const UINT32 table[12][8] = {
      {16, 4, 4, 4, 0, 0, 4, 16}, {8, 4, 4, 3, 0, 0, 4, 8}, {4, 4, 4, 2, 0, 0, 4, 4},   {1, 2, 2, 1, 0, 0, 2, 2},
      {8, 1, 1, 3, 0, 0, 1, 8},   {2, 4, 4, 1, 0, 0, 4, 2}, {16, 3, 3, 4, 0, 0, 3, 16}, {8, 3, 3, 3, 0, 0, 3, 8},
      {4, 3, 3, 2, 0, 0, 3, 4},   {2, 3, 3, 1, 0, 0, 3, 2}, {1, 3, 3, 1, 0, 0, 3, 2},   {4, 2, 2, 2, 0, 0, 2, 4}};
  for (UINT32 id = 0; id < 12; id++) {
    LTSSM_DEF_CONFIG out = {};
    GetLtssmDefConfig(0, id, &out);
    EXPECT_EQ(0, memcmp(&out, table[id], sizeof(out))) << "id " << id;
  }
  EXPECT_EQ(mLtssmDefConfigIndex[12].Id, 0xFF);
  // An id past the index's end: nothing copied, every id passed over named.
  board.Serial().Clear();
  LTSSM_DEF_CONFIG out = {7, 7, 7, 7, 7, 7, 7, 7};
  GetLtssmDefConfig(0, 12, &out);
  EXPECT_EQ(out.MaxWidth, 7u);
  EXPECT_TRUE(Logged("[GetLtssmDefConfig][")) << board.Serial().Text();
  EXPECT_TRUE(Logged("]Table-Config= 11\r\n"));
  EXPECT_EQ(Accesses(), 0u);
}

TEST_F(PcieInit, RefusedArgumentsTouchNothing) {
  EXPECT_EQ(PciePortInit(40, 0, 0, &record), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PciePortInit(4, 12, 0, &record), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PciePortEstablishLink(40, 0, &record), PCIE_ERR_PARAMETER);
  EXPECT_EQ(PcieEstablishLink(nullptr, 4, 0, &record), PCIE_ERR_PARAMETER);
  EXPECT_EQ(PciePortGlobalConfig(4, nullptr), PCIE_ERR_PARAMETER);
  EXPECT_EQ(RcCfgDefConfig(40, &record), PCIE_ERR_PARAMETER);
  EXPECT_EQ(Pcie_Port_Linkdown_Clr_Port_En(4, nullptr), PCIE_ERR_PARAMETER);
  EXPECT_EQ(Pcie_Port_Linkdown_Rst_En(4, nullptr), PCIE_ERR_PARAMETER);
  EXPECT_EQ(Accesses(), 0u);
  // Chips 0 to 3 have a bus base; another chip leaves the value alone.
  const UINT32 busBases[] = {0, 0x80, 0xC0, 0xE0, 0xE0};
  UINT32 bus = 0x55;
  for (UINT8 chip = 0; chip < 5; chip++) {
    UINT8 id = chip;
    BoardGetChipBusBase(&id, &bus);
    EXPECT_EQ(bus, busBases[chip]) << int(chip);
  }
}

//
// Root-complex configuration space of port 0 and of another port.
//
TEST_F(PcieInit, RootComplexConfiguration) {
  for (UINT32 port : {0u, 5u}) {
    SCOPED_TRACE("port " + std::to_string(port));
    Fill(Config(port), Config(port) + 0x1000, 0xA5A5A5A5);
    mPciePortRecords[port] = {8, 3, 2, 3, 0, 0, 3, 8};
    record.SkipExtCapInit = 1;
    ASSERT_EQ(RcCfgDefConfig(port, &record), PCIE_SUCCESS);
    const uint32_t pattern = 0xA5A5A5A5;
    const std::map<uint32_t, uint32_t> expected = {
        {0x4C, (pattern & ~0xFFFu) | 3 | (8 << 4) | (2 << 10)},
        {0x50, (pattern | (1u << 3)) & 0xFFFF},  // Link Status reads 0 without a link
        {0x54, pattern},
        {0x58, (pattern & ~0x3C0u) | 0x3C0},
        {0x5C, pattern | (1u << 16)},
        {0x70, (pattern & ~0xFu) | 2},
        {0x100, (pattern & 0xFFFFF) | (0x310u << 20)},
        {0x310, port == 0 ? pattern : (pattern & 0xFFFFF) | (0x630u << 20)},
        {0x400, port == 0 ? (pattern & 0xFFFFF) | (0x630u << 20) : pattern},
        {0x4E4, 0}, {0x4E8, 0}, {0x630, pattern},
        {0x31C, 0x09090909}, {0x338, 0x09090909}, {0x8A0, 0x99999999}, {0x8AC, 0x99999999},
        {0x130, (pattern & 0x07FFFFFF) | (1u << 27)},
        {0x684, (pattern & ~0x1Fu) | 2},
        {0x704, pattern & 0x7FFFFFFF},
        {0x634, pattern | (1u << 16)},
        {0x8B0, pattern}};
    for (const auto &[offset, value] : expected) {
      EXPECT_EQ(Word(Config(port) + offset), value) << std::hex << "config 0x" << offset;
    }
  }
  record.SkipExtCapInit = 0;
  ASSERT_EQ(RcCfgDefConfig(4, &record), PCIE_SUCCESS);
  EXPECT_EQ(Word(Config(4) + 0x630), 0x7001000Du);
}

//
// MAC set-up: the lane check, the port's PCS lanes, every core's PCS lane
// words, and the MAC fields.
//
TEST_F(PcieInit, MacConfigurationChecksLanesAndWrites) {
  UINT32 x16 = PCIE_WIDTH_X16;
  EXPECT_EQ(PciePortMacConfig(7, &x16), PCIE_ERR_LANE_RANGE);   // End = 14 + 4
  EXPECT_EQ(Accesses(), 0u);
  EXPECT_TRUE(Logged("lane num is wrong\r\n"));

  Fill(Pcs(0) + 0x1000, Pcs(0) + 0x1800, 0xFFFFFFFF);
  SetWord(CorePort(2) + 0x32EC, 0xFFFFFFFF);
  SetWord(CorePort(2) + 0x336C, 0xFFFFFFFF);
  board.GetBus().ClearTrace();
  EXPECT_EQ(PciePortMacConfig(2, &x16), PCIE_SUCCESS);  // End = 4 + 4
  // Bit 20 of PCS lanes 4 to 7 of core 0 cleared before the lane words
  // are rewritten.
  std::vector<uint64_t> cleared;
  for (const zv::BusAccess &a : board.GetBus().Trace()) {
    if (a.isWrite && a.value == 0xFFEFFFFF) cleared.push_back(a.address);
  }
  EXPECT_EQ(cleared, (std::vector<uint64_t>{Pcs(0) + 0x100C + 4 * 0x80, Pcs(0) + 0x100C + 5 * 0x80,
                                            Pcs(0) + 0x100C + 6 * 0x80, Pcs(0) + 0x100C + 7 * 0x80}));
  for (unsigned n = 0; n < 16; n++) {
    EXPECT_EQ(Word(Pcs(0) + 0x100C + n * 0x80), 0x236200u);
    EXPECT_EQ(Word(Pcs(1) + 0x100C + n * 0x80), 0x236200u);
    EXPECT_EQ(Word(Pcs(2) + 0x100C + n * 0x80), n < 8 ? 0x236200u : 0u);
    EXPECT_EQ(Writes(Pcs(2) + 0x100C + n * 0x80), n < 8 ? 1u : 0u);
  }
  // 0x32EC: bits 0-6, 10, 11 cleared, 7 to 9 set; 0x336C bit 6 set, 7 clear.
  EXPECT_EQ(Word(CorePort(2) + 0x32EC), 0xFFFFF380u);
  EXPECT_EQ(Word(CorePort(2) + 0x336C), 0xFFFFFF7Fu);
  EXPECT_EQ(Word(CorePort(2) + 0x32C4), 400u);
  EXPECT_EQ(Word(CorePort(2) + 0x33A0), 0u);
}

//
// Transaction layer: the credits by the port's maximum lanes.
//
TEST_F(PcieInit, TransactionLayerCredits) {
  struct Credits {
    UINT32 port;
    uint32_t h1, d1, d2, h2, d3;
  };
  for (const Credits &c : {Credits{0, 127, 1024, 32, 127, 1024}, Credits{1, 24, 120, 2, 8, 32},
                           Credits{4, 104, 512, 16, 104, 512}, Credits{18, 40, 200, 4, 40, 200}}) {
    SCOPED_TRACE("port " + std::to_string(c.port));
    ASSERT_EQ(PcieRpTlInit(c.port), PCIE_SUCCESS);
    const uint64_t p = CorePort(c.port);
    EXPECT_EQ(Word(p + 0xB88), c.h1 | 3u << 12 | 3u << 14 | c.d1 << 16);
    EXPECT_EQ(Word(p + 0xB8C), c.h1 | 3u << 12 | 3u << 14 | c.d2 << 16);
    EXPECT_EQ(Word(p + 0xB90), c.h2 | 3u << 12 | 3u << 14 | c.d3 << 16);
    EXPECT_EQ(Word(p + 0xB1C), c.h1 | c.d1 << 16);
    EXPECT_EQ(Word(p + 0xB20), c.h1 | c.d2 << 16);
    EXPECT_EQ(Word(p + 0xB24), c.h2 | c.d3 << 16);
    EXPECT_EQ(Word(p + 0xB94), 1u);
    EXPECT_EQ(Word(p + 0xB28), 1u);
    EXPECT_EQ(Word(p + 0xFFC), 2u);
    EXPECT_EQ(Word(p + 0x96C), 7u);
    EXPECT_EQ(Word(p + 0x114), 1u << 8);
  }
  // The credit routine writes only with its flag 0.
  board.GetBus().ClearTrace();
  EXPECT_EQ(PcieRpTlSetRxCredits(4, 0xB1C, 1, 2, 1), EFI_SUCCESS);
  EXPECT_EQ(Accesses(), 0u);
}

//
// The access port: address match, ECAM once per chip, core 2's words and
// both receive set-ups.
//
TEST_F(PcieInit, AccessPortSetUp) {
  SetWord(kApb + 0x1264, 0xFFFFFF00);
  ASSERT_EQ(PcieApInit(16), PCIE_SUCCESS);
  EXPECT_EQ(Word(kApb + 0x200C), 0x70u);
  EXPECT_EQ(Word(kApb + 0x8F4), 0xFFFFFu);
  const uint64_t addresses[4] = {0xA8110040, 0x202110040, 0xAC110040, 0xAA000040};
  for (unsigned s = 0; s < 4; s++) {
    for (unsigned k = 0; k < 4; k++) {
      const uint64_t address = (uint64_t(s) << 45) + addresses[k];
      const uint64_t e = kApb + 0x5500 + 16 * (4 * s + k);
      EXPECT_EQ(Word(e), 1u);
      EXPECT_EQ(Word(e + 4), uint32_t(address >> 32));
      EXPECT_EQ(Word(e + 8), uint32_t(address));
    }
  }
  EXPECT_EQ(Word(kApb + 0x5600), 1u);
  EXPECT_EQ(Word(kApb + 0x1268), 0xD0000000u);
  EXPECT_EQ(Word(kApb + 0x126C), 0u);
  EXPECT_EQ(Word(kApb + 0x1264), 0xFFFFFF00u);  // chip 0's bus base 0
  EXPECT_EQ(Word(kApb + 0x5F08), 0x200u);
  EXPECT_EQ(Word(kApb + 0x5F00), 0u);
  EXPECT_EQ(Word(kApb + 0x5F04), 0u);
  EXPECT_EQ(Writes(kApb + 0x5F00), 2u);
  EXPECT_EQ(Word(kRxAm + (2 << 8)), 0x30u);
  EXPECT_EQ(Word(kApb + 0x6C5C), 0x4000u);
  EXPECT_EQ(Word(kApb + 0x6C60), 0x11000000u);
  // rx_odr 0x860 is APB 0x6C60: bit 24 set within core 2's 0x11.
  EXPECT_EQ(Word(kRxOdr + 0x860), 0x11000000u);
  EXPECT_EQ(Word(kRxCom + 0x1100), 1u << 21);

  // A second port of the chip: no ECAM write, core 0's words, and with the
  // I/O die's bit 31 set the other receive set-up.
  board.Soc().pcieBlocks.SetWord(0x148000E00ULL, 0x80000000);
  SetWord(kRxCom + 0x1100, 0);
  SetWord(kRxCom + 0x1110, 0xFFFFFFFF);
  board.GetBus().ClearTrace();
  board.Serial().Clear();
  ASSERT_EQ(PcieApInit(4), PCIE_SUCCESS);
  EXPECT_TRUE(Logged("Already init done...\r\n"));
  EXPECT_EQ(Writes(kApb + 0x1268), 0u);
  EXPECT_EQ(Writes(kApb + 0x1264), 0u);
  EXPECT_EQ(Word(kRxAm + 0), 0x30u);
  EXPECT_EQ(Writes(kApb + 0x6C5C), 0u);
  EXPECT_EQ(Word(kRxCom + 0x1100), 0x300u);
  EXPECT_EQ(Word(kRxCom + 0x1110), 0xFFFFF5FFu);
}

//
// A port that fails its MAC set-up (LaneCode 4 at index 7) still gets its
// steps after the link, and the next port comes fully up.
//
TEST_F(PcieInit, FailingPortAndTheNextOne) {
  EXPECT_TRUE(EFI_ERROR(PciePortInit(7, 0, 0, &record)));
  EXPECT_TRUE(Logged("lane num is wrong"));
  EXPECT_EQ(record.MaxWidth[7], 16);
  EXPECT_EQ(Word(CorePort(7) + 0x200C) & 0x1FFF, 5u);
  EXPECT_EQ(Word(CorePort(7) + 0x2010) & 0x1FFF, 5u);
  EXPECT_EQ(Word(CoreGlobal(0) + 0x04) & (1u << 14), 0u);
  EXPECT_EQ(Word(kApb + 0x20048) & (1u << 7), 0u);

  EXPECT_EQ(PciePortInit(6, 8, 0, &record), EFI_SUCCESS);
  EXPECT_EQ(record.MaxWidth[6], 4);
  EXPECT_EQ(record.HookZero[6], 0);
  const uint64_t cg = CoreGlobal(0);
  EXPECT_EQ(Word(cg + 0x04) & (1u << 12), 1u << 12);         // enabled
  EXPECT_EQ(Word(kApb + 0x20048), 1u << 6);                 // valid
  EXPECT_EQ(Word(cg + 0x80) & (1u << 12), 1u << 12);         // port mode
  EXPECT_EQ((Word(cg + 0xB8) >> 16) & 7, 2u);                // x4
  EXPECT_EQ(Word(cg + 0x0C), 63u);                           // link-down reset bits clear
  EXPECT_EQ(Word(cg + 0xC0), 31u);
  EXPECT_EQ(Word(cg + 0x00) & ((1u << 12) | (1u << 28)), 0u);
  EXPECT_EQ(Word(cg + 0x08) & ((1u << 12) | (1u << 28)), 0u);
  EXPECT_EQ(Word(Pcs(0) + 0x34), 7u << 3);
  EXPECT_EQ(Word(Pcs(0) + 0x394), 2u << 24 | 4u << 28);      // index 6: byte 3, low nibble; 7 the high one
  EXPECT_EQ(Word(Pcs(0) + 0x5C), 0xFFFFu);                   // lanes 0-15 of port 7's x16, whatever the index
  EXPECT_EQ(Word(Pcs(0) + 0x58), 0xFFFFu);
  EXPECT_EQ(Word(CorePort(6) + 0x30A0), 0x5D1D081Du);
  EXPECT_EQ(Word(CorePort(6) + 0x309C), 0x99u);
  EXPECT_EQ(Word(CorePort(6) + 0x20E8), 0u);
}

TEST_F(PcieInit, PcsLanesAndChipFirstPort) {
  SetWord(CoreGlobal(0) + 0xBC, 0x1FFFF);
  EXPECT_EQ(Pcie_Pcs_Lane_Dereset(7, 16), PCIE_SUCCESS);  // bits 14 .. 29: only 14 and 15 in the low half
  EXPECT_EQ(Word(CoreGlobal(0) + 0xBC), 0x13FFFu);
  EXPECT_EQ(Word(Pcs(0) + 0x5C), 0xFFFFu);

  board.GetBus().ClearTrace();
  PcieChipFirstPortSetup(1);
  EXPECT_EQ(Accesses(), 0u);
  SetWord(0x148287004ULL, 0x10);
  PcieChipFirstPortSetup(0);
  EXPECT_EQ(Word(0x148287004ULL), 0x18u);
  EXPECT_EQ(Writes(0x148285634ULL), 1u);
}

}  // namespace
