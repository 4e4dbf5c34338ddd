// Node addressing, presence and the I2C controller bases, with the messages
// the serial log shows for bad ports and absent nodes.
#include <string>

#include "BoardFixture.h"

#include <Library/PlatformLib.h>

namespace {

constexpr UINT64 kAllOnes = PLATFORM_INVALID_BASE;

struct I2cCase {
  UINT32 socket;
  UINT8 port;
  UINT64 base;
  const char *message;  // expected in the serial log, or nullptr for none
};

class I2cBase : public PlatformLibBoard, public ::testing::WithParamInterface<I2cCase> {};

TEST_P(I2cBase, BaseAndMessage) {
  const I2cCase &c = GetParam();
  EXPECT_EQ(PlatformGetI2cBase(c.socket, c.port), c.base);
  if (c.message == nullptr) {
    EXPECT_EQ(board.Serial().Text(), "");
  } else {
    EXPECT_NE(board.Serial().Text().find(c.message), std::string::npos) << board.Serial().Text();
  }
}

INSTANTIATE_TEST_SUITE_P(Ports, I2cBase, ::testing::Values(
  I2cCase{0, 0, 0x94140000, nullptr},
  I2cCase{0, 1, 0x94150000, nullptr},
  I2cCase{0, 2, 0x9C140000, nullptr},
  I2cCase{0, 3, 0x9C150000, nullptr},
  I2cCase{0, 4, 0x201160000, nullptr},
  I2cCase{0, 5, 0x202020000, nullptr},
  I2cCase{0, 6, 0x201170000, nullptr},
  I2cCase{0, 7, 0x201000000, nullptr},
  I2cCase{0, 9, 0x201000000, nullptr},
  // Port 5 of socket 1 has its own fixed base and no presence test.
  I2cCase{1, 5, 0x200202020000, nullptr},
  I2cCase{0, 10, kAllOnes, "[PlatformGetI2cBase]:["},
  I2cCase{0, 255, kAllOnes, "L] Invalid port number 255"},
  I2cCase{1, 4, kAllOnes, "L] Node with ID 4 is not Present"},
  I2cCase{2, 5, kAllOnes, "L] Node with ID 8 is not Present"},
  I2cCase{3, 0, kAllOnes, "L] Node with ID 15 is not Present"}));

TEST(PlatformAddress, PerDieWindowsAddTheSocketOffset) {
  struct {
    UINT64 (*getter)(UINT32);
    UINT64 die0, die1, die3;
  } tables[] = {
    {PlatformGetIoDiePeriBase, 0x201000000, kAllOnes, kAllOnes},
    {PlatformGetIoDieMcuBase, 0x100000000, kAllOnes, kAllOnes},
    {PlatformGetCpuDiePeriBase, kAllOnes, 0x9C000000, 0x94000000},
    {PlatformGetIoDiePcieBase, 0x148000000, kAllOnes, kAllOnes},
    {PlatformGetIoDieAccelBase, 0x140000000, kAllOnes, kAllOnes},
    {PlatformGetDieBase, 0x200000000, 0x98000000, 0x90000000},
  };
  for (const auto &t : tables) {
    EXPECT_EQ(t.getter(NODE_ID_OF(0, 0)), t.die0);
    EXPECT_EQ(t.getter(NODE_ID_OF(0, 1)), t.die1);
    EXPECT_EQ(t.getter(NODE_ID_OF(0, 2)), kAllOnes);
    EXPECT_EQ(t.getter(NODE_ID_OF(0, 3)), t.die3);
    // Another socket: the socket-0 row plus socket << 45, present or not.
    EXPECT_EQ(t.getter(NODE_ID_OF(1, 0)), t.die0 + (1ULL << 45));
  }
  EXPECT_EQ(PlatformSocketOffset(3), 3ULL << 45);
}

TEST_F(PlatformLibBoard, PresenceAndDieMasks) {
  // Package type 1: dies 0, 1 and 3 present, 1 and 3 CPU dies, socket 0 only.
  EXPECT_EQ(PlatformGetPackageType(), 1u);
  const bool present[4] = {true, true, false, true};
  const bool cpu[4] = {false, true, false, true};
  for (UINT32 die = 0; die < 4; die++) {
    EXPECT_EQ(PlatformIsNodePresent(NODE_ID_OF(0, die)), present[die]) << die;
    EXPECT_EQ(PlatformIsCpuDie(static_cast<UINT8>(NODE_ID_OF(0, die))), cpu[die]) << die;
    EXPECT_FALSE(PlatformIsNodePresent(NODE_ID_OF(1, die))) << die;
  }
  EXPECT_TRUE(IsSocketPresent(0));
  EXPECT_FALSE(IsSocketPresent(1));

  const UINT32 masks[3] = {0xF, 0xF, 0xF};
  EXPECT_FALSE(PlatformIsDieInMask(4, masks));
  EXPECT_NE(board.Serial().Text().find("L] Invalid domain ID 4"), std::string::npos) << board.Serial().Text();
}

}  // namespace
