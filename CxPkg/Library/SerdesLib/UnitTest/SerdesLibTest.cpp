// The SerDes access layer against the board's macro register files and the
// port 4 I2C controller: the macro table, field writes, the printer, resets
// and lane multiplexers, the side channel's frames and its bounded waits,
// and the polled-wait rule every macro step uses.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <Board/Board.h>
#include <Board/Models/SerdesMacro.h>

#include <Library/HostServicesLib.h>
#include <Library/I2cLib.h>
#include <Library/PlatformLib.h>

#include "../SerdesLibInternal.h"

namespace {

using Write = std::pair<uint64_t, uint32_t>;  // address, value

// Register base of the I2C controller that carries the side channel; the tests add the I2C_REG
// offsets to it.
constexpr uint64_t kPort4 = 0x201160000ULL;
constexpr uint64_t kSocket1 = 1ULL << 45;

// One default board with the library attached. Socket 0's macros are the board's own; of socket 1
// only macro 5 has a model on the bus, so local accesses to other macros there have nothing behind
// them in these tests.
class SerdesBoard : public ::testing::Test {
 protected:
  SerdesBoard() {
    board = std::make_unique<zv::Board>(zv::BoardConfig::Default());
    // The library reaches the board through gZvHost, so it is set before the first library call.
    // The macro table must be filled next, because the addresses for socket 1's model are read
    // from it.
    gZvHost = board->HostServices();
    serdes_macro_table_init();
    for (uint32_t m = 0; m < SERDES_MACRO_COUNT; m++) {
      macros[0][m] = &board->Soc().serdes.Macro(m);
    }
    // Socket 1's macro 5, reached by local MMIO.
    remote5 = std::make_shared<zv::SerdesMacro>(board->GetClock(), "socket 1 macro 5", 8, 0);
    const SERDES_MACRO_DESC &d = gSerdesMacroDesc[1][5];
    board->AddModel(d.CsrBase, zv::SerdesMacro::kCsrWindow, remote5->Csr(), "serdes csr");
    board->AddModel(d.CtrlBase, zv::SerdesMacro::kCtrlWindow, remote5->Ctrl(), "serdes ctrl");
    macros[1][5] = remote5.get();
    // Drops the accesses made during set-up, so a test's trace starts empty.
    board->GetBus().ClearTrace();
  }
  // The body runs before the members are destroyed, so gZvHost never points at a board that is
  // already gone.
  ~SerdesBoard() override { gZvHost = nullptr; }

  // Returns the writes within the address window in bus order. Reads are left out, so a test that
  // cares about them has to look at the trace itself.
  std::vector<Write> Writes(uint64_t base, uint64_t size) {
    std::vector<Write> out;
    for (const zv::BusAccess &a : board->GetBus().TraceOf(base, size)) {
      if (a.isWrite) {
        out.emplace_back(a.address, static_cast<uint32_t>(a.value));
      }
    }
    return out;
  }
  std::vector<Write> MacroWrites() { return Writes(0x100200000ULL, 0x100600000ULL); }

  // The words written to port 4's data/command register.
  std::vector<uint32_t> Frames() {
    std::vector<uint32_t> words;
    for (const Write &w : Writes(kPort4 + I2C_REG_DATA_CMD, 4)) {
      words.push_back(w.second);
    }
    return words;
  }

  // Goes over the bus and is therefore traced; a test that counts accesses afterwards clears the
  // trace first.
  void SetWord(uint64_t address, uint32_t value) { board->GetBus().Write(address, 4, value); }
  std::string Serial() { return board->Serial().Text(); }
  zv::VirtualTime Now() { return board->GetClock().Now(); }

  std::unique_ptr<zv::Board> board;
  // Indexed by socket, then macro. In the socket 1 row only entry 5 is filled and the others stay
  // null.
  zv::SerdesMacroBase *macros[2][SERDES_MACRO_COUNT] = {};
  std::shared_ptr<zv::SerdesMacro> remote5;
};

TEST_F(SerdesBoard, MacroTableHoldsTheBoardsBasesAndTypes) {
  struct Row {
    uint32_t mode0, modeOther, lanes, service, type;
    uint64_t csr, ctrl;
  } rows[SERDES_MACRO_COUNT] = {
      {0, 0, 8, 0, 1, 0x100200000, 0x200200000}, {0, 0, 8, 0, 1, 0x100280000, 0x200210000},
      {3, 3, 8, 0, 0, 0x100300000, 0x200220000}, {3, 3, 4, 1, 0, 0x100380000, 0x200230000},
      {2, 1, 4, 1, 1, 0x148400000, 0x200240000}, {1, 1, 8, 0, 1, 0x148480000, 0x200250000},
      {2, 1, 8, 0, 1, 0x148500000, 0x200260000}, {1, 1, 4, 1, 1, 0x148580000, 0x200270000},
      {1, 1, 8, 0, 1, 0x148600000, 0x200280000}, {1, 1, 4, 0, 1, 0x148680000, 0x200290000},
      {1, 1, 4, 0, 1, 0x148700000, 0x2002A0000},
  };
  for (uint32_t s = 0; s < SERDES_MAX_SOCKET; s++) {
    for (uint32_t m = 0; m < SERDES_MACRO_COUNT; m++) {
      const SERDES_MACRO_DESC &d = gSerdesMacroDesc[s][m];
      const Row &r = rows[m];
      SCOPED_TRACE("socket " + std::to_string(s) + " macro " + std::to_string(m));
      EXPECT_EQ(d.Socket, s);
      EXPECT_EQ(d.Macro, m);
      // Only Mode depends on the socket, and only for macros 4 and 6, which have 2 on socket 0 and
      // 1 elsewhere.
      EXPECT_EQ(d.Mode, s == 0 ? r.mode0 : r.modeOther);
      EXPECT_EQ(d.LaneCount, r.lanes);
      EXPECT_EQ(d.HasServiceSlice, r.service);
      EXPECT_EQ(d.TypeFlag, r.type);
      // Each socket's registers lie 1 << 45 above the previous one's: macro 5 of socket 1 has its
      // CSRs at 0x200148480000.
      EXPECT_EQ(d.CsrBase, (uint64_t(s) << 45) + r.csr);
      EXPECT_EQ(d.CtrlBase, (uint64_t(s) << 45) + r.ctrl);
    }
  }
}

TEST_F(SerdesBoard, FieldWriteReadsThenWritesOnlyItsBits) {
  // Each row gives the field bounds, the register before, the value and the register after. For
  // 14:8 := 79, 79 is 0x4F, so 0x80FF keeps bit 15 and its low byte and becomes 0xCFFF.
  struct Case {
    uint32_t msb, lsb;
    uint16_t start, value, after;
    bool written;
  } cases[] = {
      {3, 5, 0xFFFF, 0, 0xFFC7, true},         // bounds given the wrong way round: bits 5:3
      {14, 8, 0x80FF, 79, 0xCFFF, true},
      {15, 15, 0x0001, 1, 0x8001, true},
      {15, 0, 0xAAAA, 0x1234, 0x1234, true},
      {0, 0, 0xFFFF, 0, 0xFFFE, true},
      {11, 8, 0x1234, 0x10, 0x1234, false},    // wider than the field
      {0, 0, 0x0000, 2, 0x0000, false},
  };
  // CSR numbers count 16-bit words, so the bus address is the base plus twice the number, here
  // 0x148480088.
  const uint64_t reg44 = 0x148480000ULL + 2 * 0x44;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.msb) + ":" + std::to_string(c.lsb) + " := " + std::to_string(c.value));
    macros[0][5]->SetCsr(0x44, c.start);
    board->GetBus().ClearTrace();
    const std::string before = Serial();
    serdes_csr_field_write(0, 5, 0x44, c.msb, c.lsb, c.value);
    EXPECT_EQ(macros[0][5]->CsrValue(0x44), c.after);
    const auto trace = board->GetBus().TraceOf(0x148480000ULL, zv::SerdesMacro::kCsrWindow);
    if (c.written) {
      // One read followed by one 4-byte write; the read is what preserves the bits outside the
      // field.
      ASSERT_EQ(trace.size(), 2u);
      EXPECT_FALSE(trace[0].isWrite);
      EXPECT_TRUE(trace[1].isWrite);
      EXPECT_EQ(trace[1].address, reg44);
      EXPECT_EQ(trace[1].width, 4u);
      EXPECT_EQ(Serial(), before);
    } else {
      // The width check comes before any bus access, so a value that does not fit causes not even
      // the read.
      EXPECT_TRUE(trace.empty());
      char line[32];
      snprintf(line, sizeof(line), "val:0x%x invalid\r\n", c.value);
      EXPECT_EQ(Serial().substr(before.size()), line);
    }
  }
  // 0x28 is binary 101000, so bits 5:3 hold 5, and the order of the two bounds makes no difference
  // to a read either.
  macros[0][5]->SetCsr(0x44, 0x0028);
  EXPECT_EQ(serdes_csr_field_read(0, 5, 0x44, 3, 5), 5u);
  EXPECT_EQ(serdes_csr_field_read(0, 5, 0x44, 5, 3), 5u);
  EXPECT_EQ(serdes_csr_field_read(0, 5, 0x44, 15, 0), 0x28u);
}

TEST_F(SerdesBoard, PrinterMuteLimitsAndStringConversions) {
  EfiSerialPortPrint("%s and %s, %d\n", "first", "second", 3);
  EXPECT_EQ(Serial(), "first and second, 3\r\n");

  const std::string longest(255, 'x');  // 256 bytes with the NUL: printed
  EfiSerialPortPrint(longest.c_str());
  EXPECT_EQ(Serial(), "first and second, 3\r\n" + longest);

  board->Serial().Clear();
  // 256 characters and the NUL make 257, one more than fits. The printer then reports the length
  // and prints none of the text.
  const std::string tooLong(256, 'y');
  EfiSerialPortPrint(tooLong.c_str());
  EXPECT_NE(Serial().find("[EfiSerialPortPrint]:["), std::string::npos) << Serial();
  EXPECT_NE(Serial().find("L] Too long format string 257 including \\0"), std::string::npos) << Serial();
  EXPECT_EQ(Serial().find("yy"), std::string::npos);

  board->Serial().Clear();
  // An empty format formats to nothing, which the print step reports.
  EfiSerialPortPrint("");
  EXPECT_NE(Serial().find("(EfiSerialPortPrint) PrintOp Failed, Code Line: "), std::string::npos) << Serial();
  board->Serial().Clear();
  EfiSerialPortPrint(nullptr);
  EXPECT_EQ(Serial(), "");

  SetWord(SRAM_MBX_PRINT_MUTE, PRINT_MUTE_MAGIC);
  board->GetBus().ClearTrace();
  EfiSerialPortPrint("%s\n", "muted");
  // 7 does not fit bits 1:0, so this would print its "invalid" line were the printer not muted.
  // Together with the print above it accounts for the two reads of the mute word expected below.
  serdes_csr_field_write(0, 5, 0x44, 1, 0, 7);
  EXPECT_EQ(Serial(), "");
  // The mute word is read on the bus, as the hardware word it is.
  EXPECT_EQ(board->GetBus().TraceOf(SRAM_MBX_PRINT_MUTE, 4).size(), 2u);
}

TEST_F(SerdesBoard, ResetsWriteTheirPairsInOrder) {
  EXPECT_EQ(z16_serdes_macro_reset_ctrl(0, 5, 0), 0u);
  EXPECT_EQ(z16_serdes_macro_reset_ctrl(0, 5, 1), 0u);
  // 7 gives the same writes as 1 does on a 16G macro, to 0x500 and 0x508, so the argument is not
  // limited to 0 and 1.
  EXPECT_EQ(z30_serdes_macro_reset_ctrl(0, 2, 7), 0u);
  z30_serdes_macro_reset(0, 2);
  z16_serdes_macro_reset(0, 10);
  // Argument 0 writes 0x504 and 0x50C, a nonzero one 0x500 and 0x508, and the two plain reset
  // calls at the end write the same pair as argument 0. The comparison is of the whole list, so an
  // extra or swapped write fails too.
  const std::vector<Write> expected = {
      {0x200250504, 1}, {0x20025050C, 0xFFFFFFFF}, {0x200250500, 1}, {0x200250508, 0xFFFFFFFF},
      {0x200220500, 1}, {0x200220508, 0xFFFFFFFF}, {0x200220504, 1}, {0x20022050C, 0xFFFFFFFF},
      {0x2002A0504, 1}, {0x2002A050C, 0xFFFFFFFF},
  };
  EXPECT_EQ(Writes(0x200200000, 0xB0000), expected);
}

TEST_F(SerdesBoard, LaneMultiplexersWriteTheirTablesInMacroOrder) {
  z16_serdes_lane_mux_set(0, 1);
  // The macros come in the order 4, 9, 5, 6, 10, 7, 8, each with its word at 0x2A00 before the one
  // at 0x2A04.
  std::vector<Write> scene1 = {
      {0x200242A00, 0xF}, {0x200242A04, 0x14}, {0x200292A00, 0}, {0x200292A04, 0x6},  {0x200252A00, 0},
      {0x200252A04, 0xE}, {0x200262A00, 0},    {0x200262A04, 0}, {0x2002A2A00, 0},    {0x2002A2A04, 0x10},
      {0x200272A00, 0x6}, {0x200272A04, 0x10}, {0x200282A00, 0}, {0x200282A04, 0x2},
  };
  EXPECT_EQ(Writes(0x200200000, 0xB0000), scene1);

  // Other scenes: the words of macros 4 and 7, which differ most.
  struct Scene {
    uint32_t scene, m4a, m4b, m7a, m7b;
  } scenes[] = {{0, 0x1000F, 0x14, 0x6, 0x10}, {2, 0x10C0F, 0x294, 0x10F00, 0x280}, {3, 0x10C03, 0x280, 0x10300, 0x2}};
  for (const Scene &s : scenes) {
    z16_serdes_lane_mux_set(0, s.scene);
    EXPECT_EQ(macros[0][4]->CtrlValue(0x2A00), s.m4a) << s.scene;
    EXPECT_EQ(macros[0][4]->CtrlValue(0x2A04), s.m4b) << s.scene;
    EXPECT_EQ(macros[0][7]->CtrlValue(0x2A00), s.m7a) << s.scene;
    EXPECT_EQ(macros[0][7]->CtrlValue(0x2A04), s.m7b) << s.scene;
  }

  // Clears the writes of the supported scenes, so that the empty list below speaks for scene 4
  // alone.
  board->GetBus().ClearTrace();
  z16_serdes_lane_mux_set(0, 4);
  EXPECT_TRUE(Writes(0x200200000, 0xB0000).empty());
  EXPECT_NE(Serial().find("Not supported 4 scene\r\n"), std::string::npos);

  board->GetBus().ClearTrace();
  z30_serdes_lane_mux_set(0);
  // The 30G macros go downwards from 3 to 0 and have a third word, at 0x2A08, which is 1 for each
  // of them.
  std::vector<Write> z30 = {
      {0x200232A00, 0x10C0C}, {0x200232A04, 0x286}, {0x200232A08, 1}, {0x200222A00, 0}, {0x200222A04, 0xC6},
      {0x200222A08, 1},       {0x200212A00, 0},     {0x200212A04, 0x280}, {0x200212A08, 1}, {0x200202A00, 0},
      {0x200202A04, 0xC0},    {0x200202A08, 1},
  };
  EXPECT_EQ(Writes(0x200200000, 0xB0000), z30);
}

TEST_F(SerdesBoard, AfterCalibrationHookFollowsTheVariantByte) {
  struct Case {
    uint8_t variant;
    uint32_t macro;
    uint16_t after;  // CSR 0x1EE, from 0x4800 set before
  } cases[] = {
      {0, 6, 0x4800}, {1, 6, 0x4800}, {2, 6, 0x4800 | 0x4800}, {2, 5, 0x4800}, {3, 6, 0x4800}, {4, 6, 0},
  };
  for (const Case &c : cases) {
    // Variant 2 on macro 6 starts from 0, so that setting the two bits shows. Every other case
    // starts with them set, so that either leaving or clearing them shows: variant 4 clears both,
    // and variant 2 on macro 5 changes nothing.
    macros[0][c.macro]->SetCsr(0x1EE, c.variant == 2 && c.macro == 6 ? 0 : 0x4800);
    board->GetBus().Write(SRAM_MBX_SERDES_VARIANT, 1, c.variant);
    BoardZ16CsCfgAfterCalibHook(0, c.macro);
    EXPECT_EQ(macros[0][c.macro]->CsrValue(0x1EE), c.after) << int(c.variant) << " macro " << c.macro;
  }
}

TEST_F(SerdesBoard, BoardRecordsKeepFourLaneMacrosWhole) {
  const SERDES_MACRO_PARAM *m2 = GetBoardZ30Macro2Table(0);
  const SERDES_MACRO_PARAM *m3 = GetBoardZ30Macro3Table(3);
  EXPECT_EQ(m2->Pll0Rate, 16u);
  EXPECT_EQ(m2->Pll1Rate, 18u);
  // All eight entries are checked, although macro 3 has four lanes: its upper four must read as
  // zero and not hold leftovers. Macro 2 uses all eight, with mode 18 and the flag on the lower
  // four and mode 16 without it on the upper four.
  for (int lane = 0; lane < 8; lane++) {
    EXPECT_EQ(m2->Lane[lane].LaneMode, lane < 4 ? 18u : 16u);
    EXPECT_EQ(m2->Lane[lane].LaneFlag, lane < 4 ? 1u : 0u);
    EXPECT_EQ(m3->Lane[lane].LaneMode, lane < 4 ? 17u : 0u);
    EXPECT_EQ(m3->Lane[lane].LaneFlag, 0u);
  }
  EXPECT_EQ(m3->Pll0Rate, 17u);
  EXPECT_EQ(m3->Pll1Rate, 18u);
  EXPECT_EQ(GetBoardSerdesLaneMask(0), 0xF0Fu);
  EXPECT_FALSE(BoardZ16DsCfgHook(0, 5, 0));
}

// The polled wait: at most N reads; a status first seen on read N is a
// time-out; the delay before or after each read.
TEST_F(SerdesBoard, PolledWaitSucceedsOnlyBeforeTheLastRead) {
  struct Case {
    uint32_t seenOn;  // 0 = never
    SERDES_DELAY_AT at;
    bool ok;
    uint32_t reads;
    zv::VirtualTime time;
  } cases[] = {
      {49, SerdesDelayBeforeRead, true, 49, 49 * zv::kMicrosecond},
      {50, SerdesDelayBeforeRead, false, 50, 50 * zv::kMicrosecond},
      {0, SerdesDelayBeforeRead, false, 50, 50 * zv::kMicrosecond},
      {1, SerdesDelayAfterRead, true, 1, 0},
      {49, SerdesDelayAfterRead, true, 49, 48 * zv::kMicrosecond},
      {50, SerdesDelayAfterRead, false, 50, 49 * zv::kMicrosecond},
  };
  for (const Case &c : cases) {
    uint32_t reads = 0;
    const zv::VirtualTime start = Now();
    // The condition counts its own calls and is true on just one of them. Counting starts at 1, so
    // a seenOn of 0 never matches and the poll runs to its end.
    BOOLEAN ok = SerdesPoll(50, 1, c.at, [&] { return (BOOLEAN)(++reads == c.seenOn); });
    EXPECT_EQ(ok != FALSE, c.ok) << c.seenOn;
    EXPECT_EQ(reads, c.reads) << c.seenOn;
    // With the delay before the read, 49 reads cost 49 us. With the delay after it, the read that
    // ends the poll is followed by none, so 49 reads cost 48 us and a hit on the first read costs
    // nothing.
    EXPECT_EQ(Now() - start, c.time) << c.seenOn;
  }

  // On a CSR bit, through the bus.
  macros[0][5]->SetCsr(SERDES_DS(2) + 0x13C, 1u << 12);
  board->GetBus().ClearTrace();
  // The bit is already set, so a single read ends the wait. Waiting for 0 further down runs out of
  // tries, since nothing clears it.
  EXPECT_TRUE(SerdesPollCsrBit(0, 5, SERDES_DS(2) + 0x13C, 12, 1, 50, 1, SerdesDelayBeforeRead));
  EXPECT_EQ(board->GetBus().Trace().size(), 1u);
  EXPECT_FALSE(SerdesPollCsrBit(0, 5, SERDES_DS(2) + 0x13C, 12, 0, 50, 1, SerdesDelayBeforeRead));
}

TEST_F(SerdesBoard, RemoteAccessGoesThroughTheSideChannelOnlyFor30GMacros) {
  // Frames go to whatever target the controller holds: here nobody answers.
  board->GetBus().Write(kPort4 + I2C_REG_TARGET, 4, 0x60);
  // This word turns the side channel on. The accesses that follow show that it applies to socket
  // 1's 30G macros, while macro 5 there and all of socket 0 stay on local MMIO.
  SetWord(SRAM_MBX_SERDES_REMOTE, SERDES_REMOTE_MAGIC);

  serdes_csr_write16(1, 5, 0x10, 0x1234);
  EXPECT_EQ(macros[1][5]->CsrValue(0x10), 0x1234);
  EXPECT_TRUE(Frames().empty());

  // Socket 0 stays local with the word set.
  serdes_ctrl_write32(0, 2, 0x2A04, 0xC6);
  EXPECT_EQ(macros[0][2]->CtrlValue(0x2A04), 0xC6u);
  EXPECT_TRUE(Frames().empty());

  // Socket 1's control word at the socket-0 address, in the high half.
  serdes_ctrl_write32(1, 2, 0x2A04, 0xC6);
  const uint32_t S = I2C_CMD_STOP, R = I2C_CMD_READ;
  // The address goes out low byte first, as 04 2A 22 00. Because it ends in 4, the value 0xC6 lies
  // in the upper four of the eight data bytes and 0xF0 follows them; the low-half frame further
  // down has 0x0F there.
  std::vector<uint32_t> write = {0x00, 0x04, 0x2A, 0x22, 0x00, 0, 0, 0, 0, 0xC6, 0, 0, 0, 0xF0, 0x02, 0, 0, 0 | S,
                                 0x80, 0x55 | S};
  EXPECT_EQ(Frames(), write);
  EXPECT_EQ(macros[0][2]->CtrlValue(0x2A04), 0xC6u);  // unchanged by the remote write

  // A low-half word.
  board->GetBus().ClearTrace();
  // The mask puts the address on an eight-byte boundary and so selects the low half; 0x12345678 is
  // already a multiple of 8 and passes unchanged.
  serdes_bridge_write(0x12345678 & ~7u, 0xA1B2C3D4);
  write = {0x00, 0x78, 0x56, 0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1, 0, 0, 0, 0, 0x0F, 0x02, 0, 0, 0 | S, 0x80, 0x55 | S};
  EXPECT_EQ(Frames(), write);
  // Only the low 32 bits of the value travel: the other half stays zero.
  board->GetBus().ClearTrace();
  serdes_bridge_write(0x12345678 & ~7u, 0x99887766A1B2C3D4ULL);
  EXPECT_EQ(Frames(), write);

  // A read: every handshake passes (the controller ends each frame with a
  // STOP after the NACK) until the data never arrives.
  board->GetBus().ClearTrace();
  board->Serial().Clear();
  const zv::VirtualTime start = Now();
  // All ones is what a failed read returns, so a caller cannot tell it from a register that really
  // holds 0xFFFFFFFF.
  EXPECT_EQ(serdes_ctrl_read32(1, 3, 0x504), 0xFFFFFFFFu);
  std::vector<uint32_t> read = {0x30, 0x04, 0x05, 0x23, 0x00, 0x02, 0, 0, 0, 0 | S, 0x80, 0xAA | S, 0x70, R | S,
                                0x71, R,    R,    R,    R,    R,    R, R, R | S};
  EXPECT_EQ(Frames(), read);
  EXPECT_EQ(Serial(), "serdes side channel: receive level timed out\r\n");
  // The controller must be left disabled even when the read gave up halfway.
  EXPECT_EQ(board->GetBus().Read(kPort4 + I2C_REG_ENABLE, 4), 0u);
  // Virtual time: nearly all of it is the wait for data that never comes, and the frames
  // themselves must fit in the remaining 10 ms.
  EXPECT_GE(Now() - start, 100 * zv::kMillisecond);
  EXPECT_LT(Now() - start, 110 * zv::kMillisecond);

  // A remote CSR read of a 30G macro: command, address and go are sent, the
  // go poll gets nothing back and the read reports failure.
  board->GetBus().ClearTrace();
  board->Serial().Clear();
  EXPECT_EQ(serdes_csr_read16(1, 3, 0x10), 0xFFFF);
  const auto frames = Frames();
  // Command, address and go are one bridge write each, and a bridge write is 20 words on the wire.
  // Checking the size first keeps the copy of the first 20 within the vector.
  ASSERT_GE(frames.size(), 3 * 20u);
  // The command word 0x53FFFF at 0x2002CD818 (low half).
  const std::vector<uint32_t> command(frames.begin(), frames.begin() + 20);
  EXPECT_EQ(command, (std::vector<uint32_t>{0x00, 0x18, 0xD8, 0x2C, 0x00, 0xFF, 0xFF, 0x53, 0x00, 0, 0, 0, 0, 0x0F, 0x02,
                                            0, 0, 0 | S, 0x80, 0x55 | S}));
}

// A second socket behind the side channel: its bridge on port 4 answers the
// frames and reaches the remote macros' control words and, through the
// bridge words, the 30G macros' CSRs.
class SerdesRemote : public ::testing::Test {
 protected:
  // Builds a new board whose bridge shows the given faults. There is no board until a test calls
  // this, and a test may call it again to start over with an empty serial log and fresh registers.
  void Make(const std::vector<std::string> &faults = {}) {
    zv::BoardConfig config = zv::BoardConfig::Default();
    config.Json()["devices"]["serdes"]["remote"] = {{"address", "0x3C"}, {"faults", faults}};
    // Cleared before the old board is destroyed, so the library holds no pointer to it while the
    // next one is built.
    gZvHost = nullptr;
    board.reset();
    board = std::make_unique<zv::Board>(std::move(config));
    gZvHost = board->HostServices();
    serdes_macro_table_init();
    // The library sends to whatever target the controller holds, so this has to match the bridge's
    // address in the configuration above.
    board->GetBus().Write(kPort4 + I2C_REG_TARGET, 4, 0x3C);
    board->GetBus().Write(SRAM_MBX_SERDES_REMOTE, 4, SERDES_REMOTE_MAGIC);
  }
  ~SerdesRemote() override { gZvHost = nullptr; }
  // Remote and Local look straight into the two sockets' register files without using the bus,
  // which shows on which side a write really landed.
  zv::SerdesMacroBase &Remote(uint32_t m) { return board->Soc().serdes.remote->Macro(m); }
  zv::SerdesMacroBase &Local(uint32_t m) { return board->Soc().serdes.Macro(m); }
  std::string Serial() { return board->Serial().Text(); }

  std::unique_ptr<zv::Board> board;
};

TEST_F(SerdesRemote, ControlWordsAnd30GCsrsOfSocket1) {
  Make();
  // 0x2A04 and 0x2A00 share one eight-byte word, so the two writes together also show that writing
  // one half leaves the other alone.
  serdes_ctrl_write32(1, 2, 0x2A04, 0xC6);   // a high-half word
  serdes_ctrl_write32(1, 2, 0x2A00, 0x10C0C); // a low-half word
  EXPECT_EQ(Remote(2).CtrlValue(0x2A04), 0xC6u);
  EXPECT_EQ(Remote(2).CtrlValue(0x2A00), 0x10C0Cu);
  EXPECT_EQ(Local(2).CtrlValue(0x2A04), 0u);
  EXPECT_EQ(serdes_ctrl_read32(1, 2, 0x2A04), 0xC6u);
  EXPECT_EQ(serdes_ctrl_read32(1, 2, 0x2A00), 0x10C0Cu);

  serdes_csr_write16(1, 3, 0x10, 0x1234);
  EXPECT_EQ(Remote(3).CsrValue(0x10), 0x1234);
  EXPECT_EQ(Local(3).CsrValue(0x10), 0);
  EXPECT_EQ(serdes_csr_read16(1, 3, 0x10), 0x1234);
  EXPECT_EQ(serdes_remote_csr_write16(0x12, 0x55AA, 0x50) & SERDES_BRIDGE_DONE, SERDES_BRIDGE_DONE);
  EXPECT_EQ(Remote(0).CsrValue(0x12), 0x55AA);

  // A 16G macro of socket 1 is reached by local MMIO, magic or not.
  board->Soc().i2c.Controller(4)->ClearStats();
  serdes_csr_write16(1, 5, 0x44, 0x77);
  EXPECT_EQ(Remote(5).CsrValue(0x44), 0x77);
  // The statistics were cleared just before the write, so zero transactions means that the side
  // channel took no part in it.
  EXPECT_EQ(board->Soc().i2c.Controller(4)->Stats().transactions, 0u);
  EXPECT_EQ(Serial(), "");
}

TEST_F(SerdesRemote, EveryHandshakeEndsAfterItsBound) {
  struct Case {
    const char *fault;
    const char *message;
  } cases[] = {
      {"never-taken", "serdes side channel: bridge go timed out\r\n"},
      {"never-done", "serdes side channel: bridge done timed out\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fault);
    // A new board for each fault, which is why the log can be compared with the single expected
    // message.
    Make({c.fault});
    zv::VirtualTime start = board->GetClock().Now();
    EXPECT_EQ(serdes_csr_read16(1, 3, 0x10), 0xFFFF);
    EXPECT_EQ(Serial(), c.message);
    // The bound of the failing handshake is 100 ms; the frames before it and the clean-up after it
    // have to fit within another 50 ms.
    EXPECT_GE(board->GetClock().Now() - start, 100 * zv::kMillisecond);
    EXPECT_LT(board->GetClock().Now() - start, 150 * zv::kMillisecond);
    EXPECT_EQ(board->GetBus().Read(kPort4 + I2C_REG_ENABLE, 4), 0u);
  }
  // A write reports the last status it read.
  Make({"never-done"});
  // The done bit never comes up, so the status handed back is 0, and a caller has to test
  // SERDES_BRIDGE_DONE to learn that the write did not finish.
  EXPECT_EQ(serdes_remote_csr_write16(0x12, 1, 0x51), 0u);

  // The stop never seen: the bus is stuck.
  Make();
  board->Soc().i2c.Controller(4)->SetSclHeldLow(true);
  EXPECT_EQ(serdes_ctrl_read32(1, 2, 0x2A00), 0xFFFFFFFFu);
  EXPECT_NE(Serial().find(" timed out\r\n"), std::string::npos) << Serial();
  // Without this the check after the write would be met by the message the read has already left
  // in the log.
  board->Serial().Clear();
  serdes_ctrl_write32(1, 2, 0x2A00, 1);
  EXPECT_NE(Serial().find(" timed out\r\n"), std::string::npos) << Serial();
}

}  // namespace
