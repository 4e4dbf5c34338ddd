// The I2C bus clear as the board sees it: the clock line's waveform on the
// GPIO controller, the pins handed to GPIO and back to I2C, and the
// controller reset, for each port with a recovery wiring.
#include <algorithm>
#include <string>
#include <vector>

#include "BoardFixture.h"

#include <Library/PlatformLib.h>

namespace {

using zv::kMicrosecond;
using zv::kMillisecond;
using zv::VirtualTime;

struct Edge {
  VirtualTime time;
  uint32_t levels;  // driven levels after the change
};

struct RecoveryCase {
  const char *name;
  UINTN port;
  bool ioDie;
  unsigned scl;
  unsigned sda;
  uint64_t muxA;          // pin function words, set to GPIO then back to I2C
  uint64_t muxB;
  uint64_t resetAssert;   // absolute addresses of the reset pair
  uint64_t resetDeassert;
  uint32_t resetValue;
  VirtualTime firstLow;   // how long SCL stays low before the pulses
  VirtualTime duration;   // about the whole clear
  // The direction register's steps in order: a line made an output (true)
  // or an input (false).
  std::vector<std::pair<unsigned, bool>> directionSteps;
};

class BusClear : public PlatformLibBoard, public ::testing::WithParamInterface<RecoveryCase> {
 protected:
  zv::GpioController &Gpio(bool ioDie) { return ioDie ? *board.Soc().ioGpio : *board.Soc().cpuGpio1; }
  zv::PinMux &Mux(bool ioDie) { return ioDie ? *board.Soc().ioIomux : *board.Soc().cpuIomux; }
};

TEST_P(BusClear, ClocksNinePulsesAndResetsTheController) {
  const RecoveryCase &c = GetParam();
  // Other lines of the controller are outputs already (and SDA too, so that
  // making it an input shows); the clear must keep them.
  const uint32_t otherOutputs = 0x0000000F;
  const uint32_t directionBefore = otherOutputs | (1u << c.sda);
  Gpio(c.ioDie).Write(zv::GpioController::kDirection, 4, directionBefore);
  std::vector<Edge> edges;
  Gpio(c.ioDie).OnLevelChange([&](uint32_t, uint32_t after) { edges.push_back({board.GetClock().Now(), after}); });

  const VirtualTime start = board.GetClock().Now();
  ASSERT_EQ(I2cDealException(0, c.port), EFI_SUCCESS);
  const VirtualTime end = board.GetClock().Now();
  EXPECT_NEAR(static_cast<double>(end - start), static_cast<double>(c.duration), 2.0 * kMillisecond);

  // SCL as the bus sees it: falling and rising edges in order.
  std::vector<std::pair<VirtualTime, bool>> scl;
  bool level = true;  // pulled up while nobody drives it
  for (const Edge &e : edges) {
    bool now = (e.levels >> c.scl) & 1;
    if (now != level) {
      scl.push_back({e.time, now});
      level = now;
    }
  }
  // The clear ends with nine clock pulses: 5 us high after each, 5 us low
  // before each but the first. Port 0 first holds the clock low for 50 ms.
  ASSERT_GE(scl.size(), 18u);
  const size_t first = scl.size() - 18;
  if (c.firstLow != 0) {
    ASSERT_GE(first, 2u);
    EXPECT_FALSE(scl[first - 2].second);
    EXPECT_TRUE(scl[first - 1].second);
    EXPECT_GE(scl[first - 1].first - scl[first - 2].first, c.firstLow);
  }
  // Each half period is the 5 us delay and the few register accesses that
  // make the edge, each of which takes its own modelled time.
  auto halfPeriod = [](zv::VirtualTime t) {
    return t >= 5 * kMicrosecond && t <= 5 * kMicrosecond + 4 * zv::Board::kMmioAccessStep;
  };
  for (size_t i = 0; i < 9; i++) {
    const auto &fall = scl[first + 2 * i];
    const auto &rise = scl[first + 2 * i + 1];
    ASSERT_FALSE(fall.second);
    ASSERT_TRUE(rise.second);
    if (i == 0) {
      EXPECT_GE(rise.first - fall.first, 5 * kMicrosecond);
    } else {
      EXPECT_TRUE(halfPeriod(rise.first - fall.first)) << "pulse " << i << ": " << rise.first - fall.first;
      EXPECT_TRUE(halfPeriod(fall.first - scl[first + 2 * i - 1].first))
          << "pulse " << i << ": " << fall.first - scl[first + 2 * i - 1].first;
    }
  }
  EXPECT_TRUE(scl.back().second);

  // The pins: the second pin of the pair first, to GPIO (1) and back to I2C
  // (0), 10 us after each write; SCL is clocked only while both are GPIOs.
  const uint64_t muxBase = c.ioDie ? 0x201100000ULL : 0x94190000ULL;
  const uint64_t gpioBase = c.ioDie ? 0x201120000ULL : 0x94110000ULL;
  std::vector<std::pair<uint64_t, uint64_t>> muxWrites;
  std::vector<VirtualTime> muxTimes;
  std::vector<uint64_t> directionWrites;
  const zv::BusAccess *assertWrite = nullptr;
  const zv::BusAccess *deassertWrite = nullptr;
  for (const zv::BusAccess &a : board.GetBus().Trace()) {
    if (a.isWrite && (a.address == muxBase + c.muxA || a.address == muxBase + c.muxB)) {
      muxWrites.push_back({a.address - muxBase, a.value});
      muxTimes.push_back(a.time);
    }
    if (a.isWrite && a.address == gpioBase + zv::GpioController::kDirection) {
      directionWrites.push_back(a.value);
    }
    if (a.isWrite && a.address == c.resetAssert) {
      assertWrite = &a;
    }
    if (a.isWrite && a.address == c.resetDeassert) {
      deassertWrite = &a;
    }
  }
  const std::vector<std::pair<uint64_t, uint64_t>> muxOrder = {{c.muxB, 1}, {c.muxA, 1}, {c.muxB, 0}, {c.muxA, 0}};
  EXPECT_EQ(muxWrites, muxOrder);
  if (muxTimes.size() == 4) {
    // The 10 us and the first write's own access time.
    EXPECT_EQ(muxTimes[1] - muxTimes[0], 10 * kMicrosecond + zv::Board::kMmioAccessStep);
    EXPECT_EQ(muxTimes[3] - muxTimes[2], 10 * kMicrosecond + zv::Board::kMmioAccessStep);
    EXPECT_LT(muxTimes[1], scl[first].first) << "both pins are GPIOs before the pulses";
    EXPECT_GT(muxTimes[2], scl.back().first) << "and stay so until the last one";
  }

  // Each direction write changes its one line and keeps every other one.
  ASSERT_EQ(directionWrites.size(), c.directionSteps.size());
  uint32_t direction = directionBefore;
  for (size_t i = 0; i < c.directionSteps.size(); i++) {
    const auto [line, output] = c.directionSteps[i];
    direction = output ? (direction | (1u << line)) : (direction & ~(1u << line));
    EXPECT_EQ(directionWrites[i], direction) << "direction step " << i;
  }
  EXPECT_EQ(Gpio(c.ioDie).Direction() & otherOutputs, otherOutputs);

  // The controller is held in reset for 10 ms after the last pulse.
  ASSERT_NE(assertWrite, nullptr);
  ASSERT_NE(deassertWrite, nullptr);
  EXPECT_EQ(assertWrite->value, c.resetValue);
  EXPECT_EQ(deassertWrite->value, c.resetValue);
  EXPECT_GE(assertWrite->time, scl.back().first);
  // The 10 ms hold and the assert write's own access time.
  EXPECT_EQ(deassertWrite->time - assertWrite->time, 10 * kMillisecond + zv::Board::kMmioAccessStep);
}

INSTANTIATE_TEST_SUITE_P(Ports, BusClear, ::testing::Values(
  RecoveryCase{"CpuDiePort0", 0, false, 17, 16, 0x84, 0x88, 0x94000C30, 0x94000C34, 1, 50 * kMillisecond, 60 * kMillisecond,
               {{17, true}, {16, false}}},
  RecoveryCase{"CpuDiePort1", 1, false, 19, 18, 0x8C, 0x90, 0x94000C30, 0x94000C34, 2, 0, 10 * kMillisecond,
               {{19, true}, {18, true}, {18, false}}},
  RecoveryCase{"IoDiePort4", 4, true, 24, 23, 0x28, 0x2C, 0x201070A98, 0x201070A9C, 1, 0, 10 * kMillisecond,
               {{24, true}, {23, false}}}),
  [](const auto &info) { return std::string(info.param.name); });

TEST_F(PlatformLibBoard, Port1FramesThePulsesWithStartAndStop) {
  std::vector<Edge> edges;
  board.Soc().cpuGpio1->OnLevelChange([&](uint32_t, uint32_t after) { edges.push_back({board.GetClock().Now(), after}); });
  ASSERT_EQ(I2cDealException(0, 1), EFI_SUCCESS);

  // A start is SDA falling while SCL is high; a stop is SDA rising while SCL
  // is high. There is a start before the clock pulses and a stop at the end.
  const uint32_t scl = 1u << 19, sda = 1u << 18;
  std::vector<bool> sdaEdgesWithSclHigh;
  for (size_t i = 1; i < edges.size(); i++) {
    uint32_t before = edges[i - 1].levels, after = edges[i].levels;
    if (((before ^ after) & sda) && (before & scl) && (after & scl)) {
      sdaEdgesWithSclHigh.push_back((after & sda) != 0);
    }
  }
  ASSERT_GE(sdaEdgesWithSclHigh.size(), 2u);
  EXPECT_NE(std::find(sdaEdgesWithSclHigh.begin(), sdaEdgesWithSclHigh.end(), false), sdaEdgesWithSclHigh.end());
  EXPECT_TRUE(sdaEdgesWithSclHigh.back());
  // SDA goes back to being an input.
  EXPECT_FALSE(board.Soc().cpuGpio1->IsOutput(18));
}

TEST_F(PlatformLibBoard, PortsWithoutRecoveryWiringAndAbsentNodes) {
  // CPU die 1 holds ports 2 and 3, which have no recovery wiring; the I/O
  // die's other ports neither.
  for (UINTN port : {2, 3, 5, 6, 9}) {
    EXPECT_EQ(I2cDealException(0, port), EFI_SUCCESS) << port;
  }
  EXPECT_TRUE(board.GetBus().Trace().empty());

  EXPECT_EQ(I2cDealException(1, 0), EFI_INVALID_PARAMETER);
  EXPECT_NE(board.Serial().Text().find("[I2cDealException]:["), std::string::npos);
  EXPECT_NE(board.Serial().Text().find("L] Node with ID 7 is not Present"), std::string::npos) << board.Serial().Text();
  // A port outside the map is refused instead of read past the table.
  EXPECT_EQ(I2cDealException(0, 10), EFI_INVALID_PARAMETER);
  // The hook hides the failure from the I2C driver.
  EXPECT_EQ(I2cBusRecoveryHook(1, 0), EFI_SUCCESS);
  EXPECT_TRUE(board.GetBus().Trace().empty());
}

}  // namespace
