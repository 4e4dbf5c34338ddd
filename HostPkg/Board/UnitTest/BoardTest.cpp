// The board: bus mapping and trace, unmapped and misaligned accesses, the
// virtual clock's deadlines and budget, the counter.
#include <gtest/gtest.h>

#include <functional>

#include <Board/Board.h>

namespace zv {
namespace {

// Gives a name and no devices, so the tests map the RAM they need themselves.
BoardConfig EmptyBoard() { return BoardConfig(nlohmann::json{{"name", "test board"}}); }

TEST(BusTest, TracesEveryAccessWithItsTime) {
  Board board(EmptyBoard());
  auto ram = std::make_shared<RamModel>(0x100);
  board.AddModel(0x40000000, 0x100, ram, "scratch");

  board.GetBus().Write(0x40000010, 4, 0x11223344);
  board.GetClock().Advance(5 * kMicrosecond);
  // The RAM is little-endian: 0x11223344 lies as 44 33 22 11, so the two bytes at offset 0x12 read
  // as 0x1122 and the byte at 0x10 as 0x44.
  EXPECT_EQ(board.GetBus().Read(0x40000012, 2), 0x1122u);
  EXPECT_EQ(board.GetBus().Read(0x40000010, 1), 0x44u);

  const auto &trace = board.GetBus().Trace();
  ASSERT_EQ(trace.size(), 3u);
  EXPECT_TRUE(trace[0].isWrite);
  EXPECT_EQ(trace[0].value, 0x11223344u);
  EXPECT_EQ(trace[0].time, 0u);
  EXPECT_FALSE(trace[1].isWrite);
  EXPECT_EQ(trace[1].address, 0x40000012u);
  EXPECT_EQ(trace[1].width, 2);
  EXPECT_EQ(trace[1].time, 5 * kMicrosecond);
  // Only the 2-byte read counts. The 4-byte write at 0x40000010 covers these bytes too but starts
  // below them, so the lookup goes by where an access begins.
  EXPECT_EQ(board.GetBus().TraceOf(0x40000012, 2).size(), 1u);
}

TEST(BusTest, AccessesNoModelClaimsFailTheRunWithTheAddress) {
  Board board(EmptyBoard());
  board.AddModel(0x40000000, 0x100, std::make_shared<RamModel>(0x100), "scratch");
  // The first two addresses miss the window, the second by just one word below its start. The last
  // two fall inside it but break the alignment and width rules, so each rule is seen to fail by
  // itself.
  struct Case {
    uint64_t address;
    unsigned width;
    const char *expected;
  } cases[] = {
      {0x50000000, 4, "unmapped address 0x50000000"},
      {0x3FFFFFFC, 4, "unmapped address 0x3FFFFFFC"},
      {0x40000002, 4, "unaligned"},
      {0x40000000, 3, "width 3"},
  };
  for (const auto &c : cases) {
    try {
      board.GetBus().Read(c.address, c.width);
      // Reached only if the read returned. It does not leave the loop, so the remaining cases
      // still run.
      ADD_FAILURE() << "no failure for " << Hex(c.address);
    } catch (const PlatformFailure &f) {
      EXPECT_NE(std::string(f.what()).find(c.expected), std::string::npos) << f.what();
    }
  }
  EXPECT_THROW(board.GetBus().Write(0x94080000, 4, 1), PlatformFailure);
  // The new range starts 0x10 bytes before the scratch RAM ends at 0x40000100, so a partial
  // overlap is enough to be refused.
  EXPECT_THROW(board.AddModel(0x400000F0, 0x100, std::make_shared<RamModel>(0x100), "overlap"), PlatformFailure);
}

TEST(BusTest, ResetKeepsNonVolatileContentsOnly) {
  Board board(EmptyBoard());
  auto sram = std::make_shared<RamModel>(0x10);
  // The second argument marks the contents as non-volatile; the other RAM leaves it at its default
  // and is cleared by the reset.
  auto eeprom = std::make_shared<RamModel>(0x10, true);
  board.AddModel(0x1000, 0x10, sram, "sram");
  board.AddModel(0x2000, 0x10, eeprom, "eeprom");
  board.GetBus().Write(0x1000, 4, 0xAA);
  board.GetBus().Write(0x2000, 4, 0xBB);
  board.Reset(ResetKind::Cold);
  EXPECT_EQ(board.GetBus().Read(0x1000, 4), 0u);
  EXPECT_EQ(board.GetBus().Read(0x2000, 4), 0xBBu);
}

// The buzzer hears the line only as the hardware drives it: the pin muxed
// to GPIO (it is not, out of reset), the line an output, and driven high.
TEST(BoardTest, BuzzerSoundsOnlyOnAMuxedOutputDrivenHigh) {
  Board board;
  GpioController &gpio = *board.Soc().ioGpio;
  PinMux &mux = *board.Soc().ioIomux;
  const Buzzer &buzzer = *board.Soc().buzzer;
  const uint32_t line = 1u << SocDevices::kBuzzerLine;
  const uint64_t pin = SocDevices::kBuzzerPin;
  EXPECT_NE(mux.Function(pin), SocDevices::kBuzzerPinGpio) << "out of reset the pin is not a GPIO";

  // The steps build on one another: each changes one condition and relies on the state the earlier
  // ones left, so they cannot be reordered or run alone. The last one shows that GPIO writes alone
  // are not enough after a reset, because the pin has gone back to its reset function.
  struct Step {
    const char *what;
    std::function<void()> change;
    bool sounding;
  } steps[] = {
      {"driven high, not muxed", [&] { gpio.Write(GpioController::kDirection, 4, line); gpio.Write(GpioController::kData, 4, line); }, false},
      {"muxed to GPIO", [&] { mux.Write(pin, 4, SocDevices::kBuzzerPinGpio); }, true},
      {"line made an input", [&] { gpio.Write(GpioController::kDirection, 4, 0); }, false},
      {"an output again", [&] { gpio.Write(GpioController::kDirection, 4, line); }, true},
      {"pin given another function", [&] { mux.Write(pin, 4, SocDevices::kBuzzerPinReset); }, false},
      {"back to GPIO", [&] { mux.Write(pin, 4, SocDevices::kBuzzerPinGpio); }, true},
      {"driven low", [&] { gpio.Write(GpioController::kData, 4, 0); }, false},
      {"high again", [&] { gpio.Write(GpioController::kData, 4, line); }, true},
      {"a reset", [&] { board.Reset(ResetKind::Warm); }, false},
      {"data and direction set after the reset", [&] { gpio.Write(GpioController::kDirection, 4, line); gpio.Write(GpioController::kData, 4, line); }, false},
  };
  size_t sounds = 0;
  for (const Step &step : steps) {
    const bool before = buzzer.Sounding();
    step.change();
    // Lets 1 us pass after each change, so that every sound has a length.
    board.Delay(1000);
    EXPECT_EQ(buzzer.Sounding(), step.sounding) << step.what;
    // Counts only changes from silent to sounding, which is why the state is read before the
    // change. The table has four of them: the first muxing, the output restored, the pin back to
    // GPIO and the line high again.
    sounds += step.sounding && !before;
  }
  EXPECT_EQ(buzzer.Sounds().size(), sounds);
  EXPECT_EQ(mux.Function(pin), SocDevices::kBuzzerPinReset) << "a reset gives the pin its reset function";
}

TEST(ClockTest, AMoveStopsAtEveryDeadlineOnTheWay) {
  Clock clock;
  std::vector<VirtualTime> deadlines = {30, 70};
  clock.AddDeadlineSource([&]() -> std::optional<VirtualTime> {
    for (VirtualTime d : deadlines) {
      // Strictly later than now: with >= the source would keep offering the deadline the clock has
      // just reached.
      if (d > clock.Now()) {
        return d;
      }
    }
    return std::nullopt;
  });
  std::vector<VirtualTime> seen;
  clock.OnAdvance([&](VirtualTime now) { seen.push_back(now); });
  clock.Advance(100);
  // The two deadlines split the move of 100 into three steps, and the observer is told of each,
  // the end included.
  EXPECT_EQ(seen, (std::vector<VirtualTime>{30, 70, 100}));
  clock.Advance(0);
  EXPECT_EQ(seen.back(), 100u);
  // A move of zero still notifies once, with the time unchanged, which makes the fourth entry.
  EXPECT_EQ(seen.size(), 4u);
}

TEST(ClockTest, BudgetFailureNamesTheLastAddressRead) {
  Board board(EmptyBoard());
  board.AddModel(0x60000000, 0x1000, std::make_shared<RamModel>(0x1000), "status block");
  // This is what ends the loop below: fresh RAM reads as 0 and nothing writes to it. At 10 us a
  // round, one second is used up after at most 100,000 rounds.
  board.GetClock().SetBudget(kSecond);
  try {
    // A poll that never sees its bit: one read and 10 us per round.
    while (board.GetBus().Read(0x60000040, 4) == 0) {
      board.Delay(10 * 1000);
    }
    FAIL() << "the poll ended";
  } catch (const PlatformFailure &f) {
    std::string text = f.what();
    EXPECT_NE(text.find("budget"), std::string::npos) << text;
    EXPECT_NE(text.find("0x60000040 (status block)"), std::string::npos) << text;
  }
}

TEST(BoardTest, CounterRunsAt100MHzAndEachReadTakesAMicrosecond) {
  Board board(EmptyBoard());
  uint64_t first = board.CounterRead();
  uint64_t second = board.CounterRead();
  // At 100 MHz a microsecond is 100 ticks, the cost of the second read itself.
  EXPECT_EQ(second - first, 100u);
  board.Delay(1000000);  // 1 ms
  // 1 ms is 100,000 ticks, and the read that measures it adds its own 100.
  EXPECT_EQ(board.CounterRead() - second, 100000u + 100u);
  EXPECT_EQ(board.HostServices()->CounterFrequency(), 100000000u);
}

TEST(BoardTest, SerialLogKeepsTheTimeOfEachLine) {
  Board board(EmptyBoard());
  auto *hs = board.HostServices();
  const char first[] = "first line\r\nsecond ";
  // The size is reduced by one to leave out the terminating NUL, which would otherwise land in the
  // log as text. The write ends in the middle of a line, so the next one continues "second ".
  hs->SerialWrite(reinterpret_cast<const UINT8 *>(first), sizeof first - 1);
  board.GetClock().Advance(kMillisecond);
  const char rest[] = "part\n";
  hs->SerialWrite(reinterpret_cast<const UINT8 *>(rest), sizeof rest - 1);
  auto lines = board.Serial().Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "first line");
  EXPECT_EQ(lines[1].text, "second part");
  EXPECT_EQ(lines[1].time, 0u);  // the line began before the delay
}

TEST(BoardConfigTest, TheDefaultBoardDescribesTheMarlendorQ17) {
  BoardConfig config = BoardConfig::Default();
  EXPECT_EQ(config.Name(), "Marlendor Q17");
  EXPECT_TRUE(config.HasDevice("debugUart"));
  bool found = false;
  for (const auto &w : config.VariantWords()) {
    if (w.name == "SRAM_MBX_CORE_CONFIG") {
      found = true;
      // The word is a single byte at an odd address, 0x68085 into the mailbox SRAM and so within
      // its 0x70000 bytes.
      EXPECT_EQ(w.address, 0x200A0FE8085ULL);
      EXPECT_EQ(w.width, 1u);
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace zv
