// The PCIe register library on chip 0's PCIe blocks of the board: the base
// table, the core reset of each core, refused arguments with no access, the
// field setters, the iATU windows, the address match and the port lookups,
// against tables written from the register descriptions.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <Board/Board.h>

#include <Library/HostServicesLib.h>
#include <Library/PcieRegLib.h>

namespace {

// The addresses are spelled out here instead of being taken from PcieBaseTable, so that a wrong
// base in the library cannot hide itself. kRxOdr and kPortCtrl lie inside the APB space, at kApb +
// 0x6400 and kApb + 0x20000.
constexpr uint64_t kApb = 0x148200000ULL;
constexpr uint64_t kRxOdr = 0x148206400ULL;
constexpr uint64_t kPortCtrl = 0x148220000ULL;
constexpr uint64_t CoreGlobal(unsigned core) { return 0x148280000ULL + core * 0x80000ULL; }
constexpr uint64_t Pcs(unsigned core) { return 0x1483C0000ULL + core * 0x10000ULL; }
// Takes a port number within the chip: port 9 is index 1 of core 1, 0x148300000 + 0x4000 + 0x8000
// = 0x14830C000.
constexpr uint64_t CorePort(unsigned port) { return CoreGlobal(port >> 3) + 0x4000 + (port & 7) * 0x8000ULL; }
// What a chip-1 address has on top of its chip-0 counterpart.
constexpr uint64_t kSocket1 = 1ULL << 45;

// Puts the library on a fresh simulated board for each test, with its base table filled and with
// an empty trace and serial log. The library reaches the board through the global gZvHost, so the
// destructor has to undo what the constructor set.
class PcieRegs : public ::testing::Test {
 protected:
  PcieRegs() {
    // Set before the first library call, so that anything the library asks of its host reaches
    // this board.
    gZvHost = board.HostServices();
    savedLevel = _gPcd_BinaryPatch_PcdDebugPrintErrorLevel;
    // All level bits on, so that DEBUG lines reach the serial log some tests search.
    _gPcd_BinaryPatch_PcdDebugPrintErrorLevel = 0xFFFFFFFF;
    PcieBaseTableInit();
    // Cleared after the table is filled, so that access counts and log searches cover only the
    // test's own calls.
    board.GetBus().ClearTrace();
    board.Serial().Clear();
  }
  // Runs before the board member is destroyed, so gZvHost does not point at a dead board. The
  // print level is put back because it is a global shared with other tests.
  ~PcieRegs() override {
    _gPcd_BinaryPatch_PcdDebugPrintErrorLevel = savedLevel;
    gZvHost = nullptr;
  }
  // Word looks into the register model without going over the bus, so checking a result adds
  // nothing to Accesses().
  uint32_t Word(uint64_t address) { return board.Soc().pcieBlocks.Word(address); }
  void SetWord(uint64_t address, uint32_t value) { board.Soc().pcieBlocks.SetWord(address, value); }
  // The writes of the run so far, address to last value.
  std::map<uint64_t, uint32_t> Written() {
    // Writes to the same address collapse into the last one and their order is lost; a test that
    // needs the order walks the trace itself.
    std::map<uint64_t, uint32_t> written;
    for (const zv::BusAccess &a : board.GetBus().Trace()) {
      if (a.isWrite) written[a.address] = uint32_t(a.value);
    }
    return written;
  }
  // Counts reads as well as writes.
  size_t Accesses() { return board.GetBus().Trace().size(); }

  zv::Board board;
  UINT32 savedLevel;
};

TEST_F(PcieRegs, BaseTableOfBothChips) {
  // In the order of the library's table entries, as the loop below compares by position. The first
  // address appears twice because two entries share it.
  const std::vector<uint64_t> chip0 = {
      0x148200000, 0x148200000, 0x148204000, 0x148206000, 0x148206400, 0x148208000, 0x14820C000, 0x148210000,
      0x148220000, 0x148070000, 0x148280000, 0x148300000, 0x148380000, 0x1483C0000, 0x1483D0000, 0x1483E0000,
      0x148284000, 0x14828C000, 0x148294000, 0x14829C000, 0x1482A4000, 0x1482AC000, 0x1482B4000, 0x1482BC000,
      0x148304000, 0x14830C000, 0x148314000, 0x14831C000, 0x148324000, 0x14832C000, 0x148334000, 0x14833C000,
      0x148384000, 0x14838C000, 0x148394000, 0x14839C000};
  // A second run on top of the fixture's. The trace is empty at this point, so the count checked
  // below belongs to this call.
  PcieBaseTableInit();
  for (unsigned chip = 0; chip < 2; chip++) {
    for (unsigned e = 0; e < PcieBaseEntries; e++) {
      // Chip 1 has the same layout moved up by 2^45, so one list serves both chips.
      EXPECT_EQ(PcieBaseTable[chip][e], chip0[e] + chip * kSocket1) << "chip " << chip << " entry " << e;
    }
  }
  // Filling the table touches no register.
  EXPECT_EQ(Accesses(), 0u);

  board.Serial().Clear();
  // The probe only prints, so it is checked through the serial log.
  pcie_probe();
  const std::string log = board.Serial().Text();
  // The entries ending in a line break pin the whole address; the first ones check only that the
  // line is there.
  for (const char *line : {"core_global[2] = 0x", "pcs[0] = 0x", "core_port[9]  = 0x", "pcie_probe apb_base = 0x",
                           "pcie_probe apb_base = 0x148200000\r\n", "pcie_probe pcs_base = 0x1483E0000\r\n",
                           "pcie_probe subctrl_base = 0x148070000\r\n", "pcie_probe ap_dma = 0x14820C000\r\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_EQ(log.find("core_port[A]"), std::string::npos);  // ports 0 to 9 only
}

TEST_F(PcieRegs, ChipLevelAccessorsReachChipZeroOnly) {
  SetWord(kApb + 0x10, 0x12345678);
  // A marker value: it must still be there after a refused read, which shows that the output is
  // left alone.
  UINT32 value = 0xCAFE;
  EXPECT_EQ(PcieApbRegRead(0, 0x10, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0x12345678u);
  value = 0xCAFE;
  EXPECT_EQ(PcieApbRegRead(1, 0x10, &value), EFI_UNSUPPORTED);
  EXPECT_EQ(value, 0xCAFEu);
  // This accessor returns the value itself and has no status to give, so a refusal reads as all
  // ones.
  EXPECT_EQ(PcieApbRead(1, 0x10), 0xFFFFFFFFu);
  EXPECT_EQ(PcieRxOdrRegWrite(1, 0, 1), EFI_UNSUPPORTED);
  EXPECT_EQ(PcieRxComRegRead(1, 0, &value), EFI_UNSUPPORTED);
  EXPECT_EQ(PcieRxAmRegWrite(1, 0, 1), EFI_UNSUPPORTED);
  // PcieApbWrite returns nothing, so the only sign of a dropped write is that the access count
  // stays the same.
  const size_t before = Accesses();
  PcieApbWrite(1, 0x10, 1);
  EXPECT_EQ(Accesses(), before);
  EXPECT_EQ(PcieLaneEncode(7), 16);
  EXPECT_EQ(PcieLaneEncode(2), 4);
}

// The AP block and its port-control block are one space: APB + 0x20048 is
// port-control + 0x48; the receive-order block at APB + 0x6400.
TEST_F(PcieRegs, BlocksAliasAsOneAddressSpace) {
  // Writes through the port-control block and reads the same word through the APB accessor.
  EXPECT_EQ(PcieApPortBitSet(5, TRUE), EFI_SUCCESS);
  EXPECT_EQ(PcieApbRead(0, 0x20048), 1u << 5);
  // 0x6C5C is 0x6400 + 0x85C, so this APB write has to show up at offset 0x85C of the
  // receive-order block.
  PcieApbWrite(0, 0x6C5C, 0xAB00);
  UINT32 value = 0;
  EXPECT_EQ(PcieRxOdrRegRead(0, 0x85C, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0xAB00u);
}

// One core with its ports and the two values expected in its receive-order words.
struct CoreReset {
  const char *name;
  unsigned core;
  // Chip port numbers: core 2 starts at 16 and has four ports, where the others have eight.
  unsigned first, count;
  uint32_t rxAm, rxOdr;  // the pair the core uses
};
// GoogleTest finds this overload by argument type and prints the case's name on a failure instead
// of the bytes of the struct.
void PrintTo(const CoreReset &c, std::ostream *os) { *os << c.name; }

class CoreResets : public PcieRegs, public ::testing::WithParamInterface<CoreReset> {};

// Fills the registers with patterns, resets one core and checks three things: the words the reset
// writes, the bits around them and the other cores.
TEST_P(CoreResets, PortsOfTheCoreAndItsReceivePair) {
  const CoreReset &c = GetParam();
  // Every port enabled and its AP bit set; neighbours' words hold a pattern.
  for (unsigned core = 0; core < 3; core++) {
    // 0x5555 has the enable bit of all eight ports set, two bits apart.
    SetWord(CoreGlobal(core) + 0x04, 0x5555);
    // The width fields start at 7, a value the reset below does not write, so a field it misses
    // stands out.
    SetWord(CoreGlobal(core) + 0xB4, 0x07070707);
    SetWord(CoreGlobal(core) + 0xB8, 0x07070707);
  }
  // One bit for each of the chip's twenty ports.
  SetWord(kPortCtrl + 0x48, 0xFFFFF);
  // The bits around the expected values are set here and in the next word, so that a plain
  // overwrite would show.
  SetWord(kRxOdr + c.core * 0x400, 0xFFFFFFFC);
  SetWord(kRxOdr + c.core * 0x400 + 4, 0xABCD0000);
  // Keeps the access count below to the reset alone.
  board.GetBus().ClearTrace();

  // Both receive pairs are given, 1 with 0x1111 and 2 with 0x2222, so a core that picks the wrong
  // one is caught. The widths differ between neighbouring ports, so a shifted field is caught too.
  PCIE_CORE_LANE_MODE mode = {0, c.core, 1, 0x1111, 2, 0x2222, {0, 1, 2, 3, 4, 0, 1, 2}};
  EXPECT_EQ(pcie_core_global_reset(&mode), PCIE_SUCCESS);
  // The cost of one core reset: 11 accesses a port (five read-modify-writes
  // and the lane-reset read), 2 + 9 around them.
  EXPECT_EQ(Accesses(), 2 + 11 * c.count + 9);

  const uint64_t cg = CoreGlobal(c.core);
  // The expected words are built from the port list. For core 1, portBits is 0xFF00 and indexBits
  // 0x5555; for core 2 they are 0xF0000 and 0x55. Ports from index 4 on have their widths in the
  // second word.
  uint32_t portBits = 0, indexBits = 0, lowWidths = 0, highWidths = 0;
  for (unsigned k = 0; k < c.count; k++) {
    portBits |= 1u << (c.first + k);
    indexBits |= 1u << (2 * k);
    (k < 4 ? lowWidths : highWidths) |= mode.LaneWidth[k] << (8 * (k % 4));
  }
  // Only this core's ports lose their bit: after core 1 the word is 0xF00FF.
  EXPECT_EQ(Word(kPortCtrl + 0x48), 0xFFFFFu & ~portBits);
  EXPECT_EQ(Word(cg + 0x04), 0x5555u & ~indexBits);
  // Each port has one reset bit in the low half and one in the high half, so eight ports give
  // 0x55555555.
  EXPECT_EQ(Word(cg + 0x00), indexBits | indexBits << 16);
  EXPECT_EQ(Word(cg + 0x08), indexBits);
  EXPECT_EQ(Word(cg + 0xB4), lowWidths);
  // Core 2 has no port of index 4 or above, so its second width word must keep the pattern.
  EXPECT_EQ(Word(cg + 0xB8), c.count == 8 ? highWidths : 0x07070707u);
  EXPECT_EQ(Word(cg + 0xBC), 1u << 16);
  EXPECT_EQ(Word(cg + 0x0C), 63u);
  EXPECT_EQ(Word(cg + 0xC0), 31u);
  EXPECT_EQ(Word(kApb + 0x220C), 0xFFFFFu);
  EXPECT_EQ(Word(kRxOdr + c.core * 0x400), 0xFFFFFFFCu | c.rxAm);
  EXPECT_EQ(Word(kRxOdr + c.core * 0x400 + 4), 0xABCD0000u | c.rxOdr);
  // The other cores are untouched.
  for (unsigned core = 0; core < 3; core++) {
    if (core == c.core) continue;
    EXPECT_EQ(Word(CoreGlobal(core) + 0x04), 0x5555u);
    // This word was not seeded, so 0 means that no reset bit of another core was set.
    EXPECT_EQ(Word(CoreGlobal(core) + 0x00), 0u);
  }
  const std::string log = board.Serial().Text();
  // The number logged as the port is twice the index within the core: 14 for the last of eight
  // ports, 6 for the last of four.
  EXPECT_NE(log.find("chip 0 core " + std::to_string(c.core) + " port " + std::to_string(2 * (c.count - 1)) +
                     ":set glb lane width "),
            std::string::npos)
      << log;
}

INSTANTIATE_TEST_SUITE_P(Cores, CoreResets, ::testing::Values(
  CoreReset{"Core0", 0, 0, 8, 1, 0x1111},
  CoreReset{"Core1", 1, 8, 8, 1, 0x1111},
  CoreReset{"Core2", 2, 16, 4, 2, 0x2222}),
  [](const auto &info) { return std::string(info.param.name); });

// A null record, a chip number of 2 and a core number of 3 must each be turned down before the
// first register access, and so must an address match on chip 2.
TEST_F(PcieRegs, RefusedRecordsTouchNothing) {
  PCIE_CORE_LANE_MODE chip2 = {2, 0, 0, 0, 0, 0, {}};
  PCIE_CORE_LANE_MODE core3 = {0, 3, 0, 0, 0, 0, {}};
  EXPECT_EQ(pcie_core_global_reset(nullptr), PCIE_ERR_PARAMETER);
  EXPECT_EQ(pcie_core_global_reset(&chip2), PCIE_ERR_PARAMETER);
  EXPECT_EQ(pcie_core_global_reset(&core3), PCIE_ERR_PARAMETER);
  EXPECT_EQ(PcieAddrMatchSet(2, 0, 0x1234, TRUE, TRUE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Accesses(), 0u);
}

// Read-modify-writes keep the other ports' bits and the rest of the word;
// a value wider than its field changes only the field.
struct FieldCase {
  const char *name;
  UINT32 port;
  PCIE_FIELD field;
  uint64_t address;
  UINT32 value;
  // The whole register word, so that a change outside the field fails the case as well.
  uint32_t before, after;
};
void PrintTo(const FieldCase &c, std::ostream *os) { *os << c.name; }

class Fields : public PcieRegs, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(Fields, OnlyTheFieldChanges) {
  const FieldCase &c = GetParam();
  // Seeds the word behind the library's back; the two accesses counted below are then the
  // library's own.
  SetWord(c.address, c.before);
  board.GetBus().ClearTrace();
  EXPECT_EQ(PcieFieldSet(c.port, c.field, c.value), EFI_SUCCESS);
  EXPECT_EQ(Word(c.address), c.after);
  EXPECT_EQ(Accesses(), 2u);  // one read, one write
}

// Each expected word can be worked out by hand. Port 5 has its enable at bit 10, so 0x0155 becomes
// 0x0555. Port 13 has index 5 and its lane code at bit 20, so 4 turns the ones there into
// 0xFFCFFFFF. For the 6-bit width at bit 4, 0xFFF is cut to 0x3F before the shift, giving 0x3F0.
// Port 11 has index 3, hence mode bit 6.
INSTANTIATE_TEST_SUITE_P(Setters, Fields, ::testing::Values(
  FieldCase{"PortEnableIndex5", 5, PcieFieldPortEnable, CoreGlobal(0) + 0x04, 1, 0xFFFF0155, 0xFFFF0555},
  FieldCase{"PortEnableClearIndex0Core1", 8, PcieFieldPortEnable, CoreGlobal(1) + 0x04, 0, 0x5555, 0x5554},
  FieldCase{"LinkdownRstEnIndex3", 3, PcieFieldLinkdownRstEn, CoreGlobal(0) + 0x0C, 1, 0x003F, 0x0040003F},
  FieldCase{"LaneWidthIndex6Masked", 6, PcieFieldPortLaneWidth, CoreGlobal(0) + 0xB8, 0xFC, 0xFFFFFFFF, 0xFFFCFFFF},
  FieldCase{"LaneWidthCore2Index1", 17, PcieFieldPortLaneWidth, CoreGlobal(2) + 0xB4, 4, 0, 0x400},
  FieldCase{"MaxLinkWidthWide", 4, PcieFieldMaxLinkWidth, CorePort(4) + 0x1000 + 0x4C, 0xFFF, 0, 0x3F0},
  FieldCase{"CreditDataHighHalf", 2, PcieFieldPort0B88Data, CorePort(2) + 0xB88, 0x12345, 0xFFFF, 0x2345FFFF},
  FieldCase{"NextCapability", 1, PcieFieldNextCap310, CorePort(1) + 0x1000 + 0x310, 0x630, 0x000FFFFF, 0x630FFFFF},
  FieldCase{"PcsLaneCodeOddIndex", 13, PcieFieldPcsLaneCode, Pcs(1) + 0x394, 4, 0xFFFFFFFF, 0xFFCFFFFF},
  FieldCase{"PcsLaneCodeEvenIndex", 2, PcieFieldPcsLaneCode, Pcs(0) + 0x394, 3, 0, 0x300},
  FieldCase{"Port30A0Bits24To29", 0, PcieFieldPort30A0Bits24To29, CorePort(0) + 0x30A0, 29, 0xC0FFFFFF, 0xDDFFFFFF},
  // The port-mode bit is set by 1 only; any other value clears it.
  FieldCase{"PortModeIndex3Value0", 11, PcieFieldPortMode, CoreGlobal(1) + 0x80, 0, 0xFFFFFFFF, 0xFFFFFFBF},
  FieldCase{"PortModeIndex3Value1", 11, PcieFieldPortMode, CoreGlobal(1) + 0x80, 1, 0x00000000, 0x00000040},
  FieldCase{"PortModeIndex3Value2", 11, PcieFieldPortMode, CoreGlobal(1) + 0x80, 2, 0xFFFFFFFF, 0xFFFFFFBF},
  FieldCase{"PortModeIndex3Value3", 11, PcieFieldPortMode, CoreGlobal(1) + 0x80, 3, 0xFFFFFFFF, 0xFFFFFFBF}),
  [](const auto &info) { return std::string(info.param.name); });

// Every field the link bring-up sets, as the register map gives it: block,
// offset, first bit, width and how a port's index places it. Each is set
// to all ones over a clear word and to zero over an all-ones word, on ports
// of index 0, 7, 5 and 2 of cores 0, 0, 1 and 2: the one write must change
// exactly the field's bits at the port's place in the word read.
enum class In { CoreGlobal, Port, Config, Pcs };
// Kept apart from the library's own placement values, so that the test works out each position by
// itself.
enum class At { Fixed, Index2, LaneWidth, PcsLane };
// firstBit and offset are those of port index 0.
struct FieldRow {
  PCIE_FIELD field;
  In block;
  uint32_t offset;
  unsigned firstBit, width;
  At at;
};

// The order of the rows is free, as each names its field, but the list must be complete: the test
// below compares its size with PcieFieldCount, so a new library field needs a row here. Offsets
// are those of 32-bit words. A 16-bit register in the upper half of a word therefore starts at bit
// 16, as with PcieFieldRootCapBit0 at 0x5C.
const FieldRow kFieldMap[] = {
    {PcieFieldPortLogicReset, In::CoreGlobal, 0x00, 0, 1, At::Index2},
    {PcieFieldPortLogicResetHigh, In::CoreGlobal, 0x00, 16, 1, At::Index2},
    {PcieFieldPortEnable, In::CoreGlobal, 0x04, 0, 1, At::Index2},
    {PcieFieldPortStickyReset, In::CoreGlobal, 0x08, 0, 1, At::Index2},
    {PcieFieldLinkdownClrPortEn, In::CoreGlobal, 0x08, 16, 1, At::Index2},
    {PcieFieldLinkdownResetNumber, In::CoreGlobal, 0x0C, 0, 16, At::Fixed},
    {PcieFieldLinkdownRstEn, In::CoreGlobal, 0x0C, 16, 1, At::Index2},
    {PcieFieldPortMode, In::CoreGlobal, 0x80, 0, 1, At::Index2},
    {PcieFieldPortLaneWidth, In::CoreGlobal, 0xB4, 0, 3, At::LaneWidth},
    {PcieFieldPcsApbReset, In::CoreGlobal, 0xBC, 16, 1, At::Fixed},
    {PcieFieldPortResetDelay, In::CoreGlobal, 0xC0, 0, 16, At::Fixed},

    {PcieFieldPort0000Bit3, In::Port, 0x0000, 3, 1, At::Fixed},
    {PcieFieldPort0114Bit8, In::Port, 0x0114, 8, 1, At::Fixed},
    {PcieFieldPort096CBits0To2, In::Port, 0x096C, 0, 3, At::Fixed},
    {PcieFieldPort0B1CHeader, In::Port, 0x0B1C, 0, 12, At::Fixed},
    {PcieFieldPort0B1CData, In::Port, 0x0B1C, 16, 16, At::Fixed},
    {PcieFieldPort0B20Header, In::Port, 0x0B20, 0, 12, At::Fixed},
    {PcieFieldPort0B20Data, In::Port, 0x0B20, 16, 16, At::Fixed},
    {PcieFieldPort0B24Header, In::Port, 0x0B24, 0, 12, At::Fixed},
    {PcieFieldPort0B24Data, In::Port, 0x0B24, 16, 16, At::Fixed},
    {PcieFieldPort0B28Bit0, In::Port, 0x0B28, 0, 1, At::Fixed},
    {PcieFieldPort0B88Header, In::Port, 0x0B88, 0, 12, At::Fixed},
    {PcieFieldPort0B88Bits12To13, In::Port, 0x0B88, 12, 2, At::Fixed},
    {PcieFieldPort0B88Bits14To15, In::Port, 0x0B88, 14, 2, At::Fixed},
    {PcieFieldPort0B88Data, In::Port, 0x0B88, 16, 16, At::Fixed},
    {PcieFieldPort0B8CHeader, In::Port, 0x0B8C, 0, 12, At::Fixed},
    {PcieFieldPort0B8CBits12To13, In::Port, 0x0B8C, 12, 2, At::Fixed},
    {PcieFieldPort0B8CBits14To15, In::Port, 0x0B8C, 14, 2, At::Fixed},
    {PcieFieldPort0B8CData, In::Port, 0x0B8C, 16, 16, At::Fixed},
    {PcieFieldPort0B90Header, In::Port, 0x0B90, 0, 12, At::Fixed},
    {PcieFieldPort0B90Bits12To13, In::Port, 0x0B90, 12, 2, At::Fixed},
    {PcieFieldPort0B90Bits14To15, In::Port, 0x0B90, 14, 2, At::Fixed},
    {PcieFieldPort0B90Data, In::Port, 0x0B90, 16, 16, At::Fixed},
    {PcieFieldPort0B94Bit0, In::Port, 0x0B94, 0, 1, At::Fixed},
    {PcieFieldPort0B94Bit8, In::Port, 0x0B94, 8, 1, At::Fixed},
    {PcieFieldPort0FFCBit1, In::Port, 0x0FFC, 1, 1, At::Fixed},
    {PcieFieldPort200CBits0To12, In::Port, 0x200C, 0, 13, At::Fixed},
    {PcieFieldPort2010Bits0To12, In::Port, 0x2010, 0, 13, At::Fixed},
    {PcieFieldPort20E8Bit4, In::Port, 0x20E8, 4, 1, At::Fixed},
    {PcieFieldPort309CBits0To3, In::Port, 0x309C, 0, 4, At::Fixed},
    {PcieFieldPort309CBits4To7, In::Port, 0x309C, 4, 4, At::Fixed},
    {PcieFieldPort30A0Bits0To5, In::Port, 0x30A0, 0, 6, At::Fixed},
    {PcieFieldPort30A0Bit6, In::Port, 0x30A0, 6, 1, At::Fixed},
    {PcieFieldPort30A0Bits7To10, In::Port, 0x30A0, 7, 4, At::Fixed},
    {PcieFieldPort30A0Bit11, In::Port, 0x30A0, 11, 1, At::Fixed},
    {PcieFieldPort30A0Bits12To15, In::Port, 0x30A0, 12, 4, At::Fixed},
    {PcieFieldPort30A0Bit16, In::Port, 0x30A0, 16, 1, At::Fixed},
    {PcieFieldPort30A0Bit17, In::Port, 0x30A0, 17, 1, At::Fixed},
    {PcieFieldPort30A0Bit18, In::Port, 0x30A0, 18, 1, At::Fixed},
    {PcieFieldPort30A0Bit19, In::Port, 0x30A0, 19, 1, At::Fixed},
    {PcieFieldPort30A0Bit20, In::Port, 0x30A0, 20, 1, At::Fixed},
    {PcieFieldPort30A0Bit21, In::Port, 0x30A0, 21, 1, At::Fixed},
    {PcieFieldPort30A0Bit22, In::Port, 0x30A0, 22, 1, At::Fixed},
    {PcieFieldPort30A0Bits24To29, In::Port, 0x30A0, 24, 6, At::Fixed},
    {PcieFieldPort30A0Bit30, In::Port, 0x30A0, 30, 1, At::Fixed},
    {PcieFieldPort32C4Bits0To10, In::Port, 0x32C4, 0, 11, At::Fixed},
    {PcieFieldPort32ECBits0To2, In::Port, 0x32EC, 0, 3, At::Fixed},
    {PcieFieldPort32ECBits3To5, In::Port, 0x32EC, 3, 3, At::Fixed},
    {PcieFieldPort32ECBit6, In::Port, 0x32EC, 6, 1, At::Fixed},
    {PcieFieldPort32ECBit7, In::Port, 0x32EC, 7, 1, At::Fixed},
    {PcieFieldPort32ECBit8, In::Port, 0x32EC, 8, 1, At::Fixed},
    {PcieFieldPort32ECBit9, In::Port, 0x32EC, 9, 1, At::Fixed},
    {PcieFieldPort32ECBit10, In::Port, 0x32EC, 10, 1, At::Fixed},
    {PcieFieldPort32ECBit11, In::Port, 0x32EC, 11, 1, At::Fixed},
    {PcieFieldPort336CBit7, In::Port, 0x336C, 7, 1, At::Fixed},
    {PcieFieldPort33A0Bit0, In::Port, 0x33A0, 0, 1, At::Fixed},

    {PcieFieldMaxLinkSpeed, In::Config, 0x4C, 0, 4, At::Fixed},
    {PcieFieldMaxLinkWidth, In::Config, 0x4C, 4, 6, At::Fixed},
    {PcieFieldAspmSupport, In::Config, 0x4C, 10, 2, At::Fixed},
    {PcieFieldLinkControlBit3, In::Config, 0x50, 3, 1, At::Fixed},
    {PcieFieldSlotCapBit5, In::Config, 0x54, 5, 1, At::Fixed},
    {PcieFieldSlotCapBit6, In::Config, 0x54, 6, 1, At::Fixed},
    {PcieFieldSlotCtrlBits6To7, In::Config, 0x58, 6, 2, At::Fixed},
    {PcieFieldSlotCtrlBits8To9, In::Config, 0x58, 8, 2, At::Fixed},
    {PcieFieldRootCapBit0, In::Config, 0x5C, 16, 1, At::Fixed},
    {PcieFieldTargetLinkSpeed, In::Config, 0x70, 0, 4, At::Fixed},
    {PcieFieldNextCap100, In::Config, 0x100, 20, 12, At::Fixed},
    {PcieFieldNextCap310, In::Config, 0x310, 20, 12, At::Fixed},
    {PcieFieldNextCap400, In::Config, 0x400, 20, 12, At::Fixed},
    {PcieFieldConfig130Bits27To31, In::Config, 0x130, 27, 5, At::Fixed},
    {PcieFieldConfig634Bit16, In::Config, 0x634, 16, 1, At::Fixed},
    {PcieFieldConfig684Bits0To4, In::Config, 0x684, 0, 5, At::Fixed},
    {PcieFieldConfig704Bit31, In::Config, 0x704, 31, 1, At::Fixed},

    {PcieFieldPcs34Bits3To5, In::Pcs, 0x34, 3, 3, At::Fixed},
    {PcieFieldPcsLaneCode, In::Pcs, 0x394, 0, 3, At::PcsLane},
    {PcieFieldPcs58Bits0To15, In::Pcs, 0x58, 0, 16, At::Fixed},
};

TEST_F(PcieRegs, EveryFieldAtItsPlace) {
  // A set drops duplicates, so a field listed twice makes it smaller than the array. With that
  // ruled out, the equal count means that no field was left out.
  std::set<int> listed;
  for (const FieldRow &row : kFieldMap) listed.insert(row.field);
  ASSERT_EQ(listed.size(), std::size(kFieldMap));
  ASSERT_EQ(listed.size(), size_t(PcieFieldCount)) << "a field of the library is missing here";

  for (const FieldRow &row : kFieldMap) {
    for (const UINT32 port : {0u, 7u, 13u, 18u}) {
      const unsigned core = port >> 3, index = port & 7;
      // The configuration block of a port lies 0x1000 above its port registers; the PCS block is
      // shared by the ports of a core.
      uint64_t address = row.block == In::CoreGlobal ? CoreGlobal(core)
                         : row.block == In::Port     ? CorePort(port)
                         : row.block == In::Config   ? CorePort(port) + 0x1000
                                                     : Pcs(core);
      address += row.offset;
      // Index 5 (port 13) moves an Index2 field by 10 bits, a LaneWidth field to the next word at
      // bit 8 and a PcsLane field by 20 bits. Index 7 gives 14 bits, the next word at bit 24, and
      // 28 bits.
      unsigned bit = row.firstBit;
      if (row.at == At::Index2) bit += 2 * index;
      if (row.at == At::LaneWidth) {
        address += index / 4 * 4;
        bit += 8 * (index % 4);
      }
      if (row.at == At::PcsLane) bit += 8 * (index / 2) + 4 * (index % 2);
      // A shift by 32 is undefined, so a full-width field would need the separate value.
      const uint32_t ones = row.width == 32 ? 0xFFFFFFFFu : (1u << row.width) - 1;
      const uint32_t mask = ones << bit;

      // Setting over zeros shows a bit that is missing or one too many; clearing over ones shows
      // the same for the zeros, and that the neighbours are kept.
      for (const bool set : {true, false}) {
        SCOPED_TRACE("field " + std::to_string(row.field) + " port " + std::to_string(port) +
                     (set ? " set" : " cleared"));
        SetWord(address, set ? 0 : 0xFFFFFFFF);
        // Leaves exactly the read and the write of the call below in the trace.
        board.GetBus().ClearTrace();
        EXPECT_EQ(PcieFieldSet(port, row.field, set ? ones : 0), EFI_SUCCESS);
        const std::vector<zv::BusAccess> &trace = board.GetBus().Trace();
        // ASSERT, because the lines below index both entries.
        ASSERT_EQ(trace.size(), 2u);
        EXPECT_FALSE(trace[0].isWrite);
        EXPECT_EQ(trace[0].address, address);
        EXPECT_TRUE(trace[1].isWrite);
        EXPECT_EQ(trace[1].address, address);
        // Read-only bits (a status half) may read back clear.
        EXPECT_EQ(trace[1].value, (trace[0].value & ~mask) | (set ? mask : 0));
      }
    }
  }
}

TEST_F(PcieRegs, PairedAndHalfWordRegisters) {
  // Starts with bit 6 set and bit 7 clear, the state that value 1 asks for, so the first call must
  // leave the word as it is. The second call flips both bits, and 0x7F in the low byte becomes
  // 0xBF.
  SetWord(CorePort(3) + 0x336C, 0xFFFFFF7F);
  EXPECT_EQ(PcieSetPort336CBits6And7(3, 1), EFI_SUCCESS);
  EXPECT_EQ(Word(CorePort(3) + 0x336C), 0xFFFFFF7Fu);  // bit 6 set, bit 7 clear
  EXPECT_EQ(PcieSetPort336CBits6And7(3, 0), EFI_SUCCESS);
  EXPECT_EQ(Word(CorePort(3) + 0x336C), 0xFFFFFFBFu);

  // Port 9 belongs to core 1; any port of that core would reach the same word.
  SetWord(CoreGlobal(1) + 0xBC, 0x0001ABCD);
  UINT16 low = 0, high = 0;
  EXPECT_EQ(PcieCoreGlobalLowHalf(9, 0xBC, &low), EFI_SUCCESS);
  EXPECT_EQ(PcieCoreGlobalHighHalf(9, 0xBC, &high), EFI_SUCCESS);
  EXPECT_EQ(low, 0xABCD);
  EXPECT_EQ(high, 1);
  UINT32 width = 0;
  // Port 6 has its width in the second word at bit 16, so 0x00030000 must read back as 3.
  SetWord(CoreGlobal(0) + 0xB8, 0x00030000);
  EXPECT_EQ(PcieFieldGet(6, PcieFieldPortLaneWidth, &width), EFI_SUCCESS);
  EXPECT_EQ(width, 3u);
}

// One port with a recorded width and the groups expected for it.
struct LaneMapCase {
  const char *name;
  UINT32 port, maxWidth;
  // Its length is also the expected Count of the first group.
  std::vector<std::vector<UINT32>> groups;  // macro, start, lanes
};
void PrintTo(const LaneMapCase &c, std::ostream *os) { *os << c.name; }

class LaneMaps : public PcieRegs, public ::testing::WithParamInterface<LaneMapCase> {};

TEST_P(LaneMaps, GroupsOfThePort) {
  const LaneMapCase &c = GetParam();
  // The lookup takes the width from this library global and not from an argument.
  mPciePortRecords[c.port].MaxWidth = c.maxWidth;
  SERDES_LANE_GROUP groups[3] = {};
  EXPECT_EQ(PcieGetSerdesLaneMap(c.port, groups), PCIE_SUCCESS);
  // ASSERT, because a larger expected count would send the loop below past the three groups.
  ASSERT_EQ(groups[0].Count, c.groups.size());
  for (size_t g = 0; g < c.groups.size(); g++) {
    EXPECT_EQ((std::vector<UINT32>{groups[g].Macro, groups[g].StartLane, groups[g].LaneCount}), c.groups[g]) << g;
  }
  // The table outlives the test, so the record is cleared for the cases that follow.
  mPciePortRecords[c.port] = {};
  // The map is computed from the record alone, without reading a register.
  EXPECT_EQ(Accesses(), 0u);
}

// Wide and narrow ports of each range. An x16 port 8 needs three groups, the most there are, while
// at x8 it fits in one. Ports 3, 13 and 15 show the start lane taken from the index. Port 38 is
// port 18 of chip 1 and must give the same macro as port 18 of chip 0.
INSTANTIATE_TEST_SUITE_P(Rows, LaneMaps, ::testing::Values(
  LaneMapCase{"Port0x16", 0, 16, {{5, 0, 8}, {6, 0, 8}}},
  LaneMapCase{"Port2x4", 2, 4, {{5, 4, 4}}},
  LaneMapCase{"Port3x2", 3, 2, {{5, 6, 2}}},
  LaneMapCase{"Port4x8", 4, 8, {{6, 0, 8}}},
  LaneMapCase{"Port6x4", 6, 4, {{6, 4, 4}}},
  LaneMapCase{"Port8x16", 8, 16, {{8, 0, 8}, {7, 0, 4}, {10, 0, 4}}},
  LaneMapCase{"Port8x8", 8, 8, {{8, 0, 8}}},
  LaneMapCase{"Port12x8", 12, 8, {{7, 0, 4}, {10, 0, 4}}},
  LaneMapCase{"Port13x2", 13, 2, {{7, 2, 2}}},
  LaneMapCase{"Port15x2", 15, 2, {{10, 2, 2}}},
  LaneMapCase{"Port16x8", 16, 8, {{4, 0, 4}, {9, 0, 4}}},
  LaneMapCase{"Port18x1", 18, 1, {{9, 0, 1}}},
  LaneMapCase{"Port38OfChip1x1", 38, 1, {{9, 0, 1}}}),
  [](const auto &info) { return std::string(info.param.name); });

// 39 is the last of two chips with twenty ports each, so 40 is the first number refused.
TEST_F(PcieRegs, LaneMapRefusesAPortBeyond39) {
  SERDES_LANE_GROUP groups[3] = {};
  EXPECT_EQ(PcieGetSerdesLaneMap(40, groups), PCIE_ERR_LANE_RANGE);
}

TEST_F(PcieRegs, MaxLanesAndCoreOfEachPort) {
  // One chip's ports in order; both chips share the list through port % 20. Port 16, the first of
  // core 2, has 8 lanes where ports 0 and 8 have 16.
  const std::vector<UINT32> lanes = {16, 2, 4, 2, 8, 2, 4, 2, 16, 2, 4, 2, 8, 2, 4, 2, 8, 2, 4, 2};
  for (UINT32 port = 0; port < 40; port++) {
    EXPECT_EQ(PcieGetPortMaxLanes(port), lanes[port % 20]) << port;
    EXPECT_EQ(PcieGetCoreIndex(port), (port % 20) / 8) << port;
  }
}

// The four widths with values of their own, then the fallback: 3 and 12 lie inside the table, 0, 1
// and 17 outside it, and all five must give the x8 row.
TEST_F(PcieRegs, CreditsByLaneCount) {
  struct Row {
    UINT32 lanes, h1, d1, d2, h2, d3;
  };
  const Row rows[] = {{2, 24, 120, 2, 8, 32},     {4, 40, 200, 4, 40, 200},     {8, 104, 512, 16, 104, 512},
                      {16, 127, 1024, 32, 127, 1024}, {1, 104, 512, 16, 104, 512}, {3, 104, 512, 16, 104, 512},
                      {12, 104, 512, 16, 104, 512}, {17, 104, 512, 16, 104, 512}, {0, 104, 512, 16, 104, 512}};
  for (const Row &r : rows) {
    UINT32 h1, d1, d2, h2, d3;
    PcieGetRxCredits(r.lanes, &h1, &d1, &d2, &h2, &d3);
    // Compared as one vector, so a failure prints all five values next to the expected ones.
    EXPECT_EQ((std::vector<UINT32>{h1, d1, d2, h2, d3}), (std::vector<UINT32>{r.h1, r.d1, r.d2, r.h2, r.d3}))
        << r.lanes << " lanes";
  }
}

// The windows of chip 0 that the port initialisation programs, the ones it
// skips, and a chip-1 window, which the chip-level accessors refuse.
TEST_F(PcieRegs, IatuWindows) {
  struct Row {
    UINT32 window;
    EFI_STATUS status;
    // Kept as a list and not a map, because the order matters and window 3 writes its control word
    // twice.
    std::vector<std::pair<uint64_t, uint32_t>> writes;  // APB offset, value, in order; empty: no access
  };
  // Size high and low, base high and low, target high and low, then the
  // control word (the I/O bit before the enable).
  const std::vector<Row> rows = {
      {0, EFI_SUCCESS, {{0x08, 0x30}, {0x0C, 0}, {0x14, 0x800}, {0x10, 0}, {0x1C, 0x800}, {0x18, 0}, {0x00, 1}}},
      {1, EFI_SUCCESS, {}},
      {2, EFI_SUCCESS,
       {{0x48, 0}, {0x4C, 0xFFF0000}, {0x54, 0}, {0x50, 0xE0000000}, {0x5C, 0}, {0x58, 0xE0000000}, {0x40, 1}}},
      {3, EFI_SUCCESS,
       {{0x68, 0}, {0x6C, 0x10000}, {0x74, 0}, {0x70, 0xEFFF0000}, {0x7C, 0}, {0x78, 0}, {0x60, 4}, {0x60, 5}}},
      {4, EFI_SUCCESS, {}},
      {5, EFI_SUCCESS, {}},
      {7, EFI_SUCCESS, {}},
      {9, EFI_UNSUPPORTED, {}},
      {23, EFI_SUCCESS, {}}};
  for (const Row &r : rows) {
    board.GetBus().ClearTrace();
    board.Serial().Clear();
    EXPECT_EQ(PcieIatuInit(r.window), r.status) << r.window;
    std::vector<std::pair<uint64_t, uint32_t>> writes;
    // Reads are left out here; the count further down covers them for the windows that must touch
    // nothing.
    for (const zv::BusAccess &a : board.GetBus().Trace()) {
      if (a.isWrite) writes.emplace_back(a.address - kApb, uint32_t(a.value));
    }
    EXPECT_EQ(writes, r.writes) << "window " << r.window;
    if (r.writes.empty()) EXPECT_EQ(Accesses(), 0u) << r.window;
    // Window 9 is an I/O window too, but it fails before the message is printed.
    EXPECT_EQ(board.Serial().Text().find("Tx atu config for IO\r\n") != std::string::npos, r.window == 3);
  }
  UINT64 size, base, target;
  // PcieIatuInit refuses chip-1 windows, so their values are checked through the lookup alone.
  BoardGetIatuWindow(6, &size, &base, &target);
  EXPECT_EQ(base, kSocket1 + 0x80000000000ULL);
  EXPECT_EQ(target, base);
  // Unlike window 6, the I/O window of chip 1 comes back without the socket offset.
  BoardGetIatuWindow(9, &size, &base, &target);
  EXPECT_EQ((std::vector<UINT64>{size, base, target}), (std::vector<UINT64>{0x10000, 0xFFFF0000, 0}));
  // Not in the board's table, so the three values that window 9 left behind must be overwritten
  // with zeros.
  BoardGetIatuWindow(12, &size, &base, &target);
  EXPECT_EQ((std::vector<UINT64>{size, base, target}), (std::vector<UINT64>{0, 0, 0}));
}

TEST_F(PcieRegs, AddressMatchEntries) {
  EXPECT_EQ(PcieAddrMatchSet(0, 3, 0x2A8110040ULL, TRUE, TRUE), EFI_SUCCESS);
  // Entry 3 starts at 0x5500 + 3 * 16 = 0x5530, and 0x2A8110040 splits into 2 and 0xA8110040.
  // Comparing the whole map also shows that no other register was written.
  const std::map<uint64_t, uint32_t> expected = {
      {kApb + 0x5534, 0x2}, {kApb + 0x5538, 0xA8110040}, {kApb + 0x5530, 1}, {kApb + 0x5600, 1}};
  EXPECT_EQ(Written(), expected);
  // Chip 1 is accepted, and its APB writes have no effect here.
  board.GetBus().ClearTrace();
  EXPECT_EQ(PcieAddrMatchSet(1, 0, 0x1234, TRUE, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Accesses(), 0u);
}

}  // namespace
