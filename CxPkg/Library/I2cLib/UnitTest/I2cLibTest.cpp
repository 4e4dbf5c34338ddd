// The I2C master driver against the board's controller, EEPROM and clock
// models: the controller set-up at both speeds, the command words of
// record-sized transfers, arguments refused before any register access,
// and each error path with its status and its time.
#include <numeric>
#include <string>

#include "I2cBoard.h"

#include <Library/IoLib.h>

#include "I2cLibInternal.h"

namespace {

using zv::kMicrosecond;
using zv::kMillisecond;
using zv::kSecond;

struct SpeedCase {
  UINT32 speed;
  uint32_t control;  // from the reset value 0x65
  uint64_t highCount;
  uint64_t lowCount;
};

class I2cInitSpeed : public I2cBoard, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(I2cInitSpeed, ProgramsTheControllerAfterTheBusClear) {
  const SpeedCase &c = GetParam();
  ASSERT_EQ(I2CInit(0, 4, c.speed), EFI_SUCCESS);

  EXPECT_EQ(Reg(kPort4, I2C_REG_CONTROL), c.control);
  EXPECT_EQ(Reg(kPort4, c.highCount), 0x493u);
  EXPECT_EQ(Reg(kPort4, c.lowCount), 0x4FEu);
  EXPECT_EQ(Reg(kPort4, I2C_REG_RX_TL), 7u);
  EXPECT_EQ(Reg(kPort4, I2C_REG_TX_TL), 7u);
  EXPECT_EQ(Reg(kPort4, I2C_REG_INTR_MASK), 0u);
  EXPECT_EQ(Reg(kPort4, I2C_REG_SDA_HOLD), 0x500050u);
  EXPECT_EQ(Reg(kPort4, I2C_REG_ENABLE_STATUS), 1u);

  // The bus clear ran first: the controller's reset was pulsed before the
  // first register write, about 10 ms into the call.
  const auto trace = board->GetBus().Trace();
  auto reset = std::find_if(trace.begin(), trace.end(),
                            [](const zv::BusAccess &a) { return a.isWrite && a.address == 0x201070A98ULL; });
  auto firstRegister = std::find_if(trace.begin(), trace.end(), [](const zv::BusAccess &a) {
    return a.address >= kPort4 && a.address < kPort4 + 0x1000;
  });
  ASSERT_NE(reset, trace.end());
  EXPECT_LT(reset - trace.begin(), firstRegister - trace.begin());
  EXPECT_GE(firstRegister->time, 10 * kMillisecond);

  // Both speeds get counts of about 100 kHz with the board's clock.
  const zv::VirtualTime bit = I2c().Controller(4)->BitTime();
  EXPECT_GE(bit, 95u);
  EXPECT_LE(bit, 105u);
}

INSTANTIATE_TEST_SUITE_P(Speeds, I2cInitSpeed,
                         ::testing::Values(SpeedCase{I2C_SPEED_STANDARD, 0x63, I2C_REG_SS_SCL_HCNT, I2C_REG_SS_SCL_LCNT},
                                           SpeedCase{I2C_SPEED_FAST, 0x65, I2C_REG_FS_SCL_HCNT, I2C_REG_FS_SCL_LCNT}),
                         [](const auto &info) { return info.param.speed ? std::string("Fast") : std::string("Standard"); });

TEST_F(I2cBoard, RefusesBadArgumentsBeforeAnyRegisterAccess) {
  UINT8 buffer[4] = {};
  I2C_DEVICE badPort{0, 10, 1, 0x52};
  I2C_DEVICE socket1{1, 4, 1, 0x52};
  I2C_DEVICE socket1Port5{1, 5, 0, 0x32};  // a base exists, in another socket's window
  I2C_DEVICE socket2{2, 4, 1, 0x52};

  struct Case {
    const char *name;
    std::function<EFI_STATUS()> call;
  } cases[] = {
      {"init socket 2", [] { return I2CInit(2, 4, 0); }},
      {"init speed 2", [] { return I2CInit(0, 4, 2); }},
      {"init port 10", [] { return I2CInit(0, 10, 0); }},
      {"init socket 1", [] { return I2CInit(1, 4, 0); }},
      {"init socket 1 port 5", [] { return I2CInit(1, 5, 0); }},
      {"write port 10", [&] { return I2cWrite(&badPort, 0, 1, buffer); }},
      {"write socket 1", [&] { return I2cWrite(&socket1, 0, 1, buffer); }},
      {"write socket 1 port 5", [&] { return I2cWrite(&socket1Port5, 0, 1, buffer); }},
      {"write socket 2", [&] { return I2cWrite(&socket2, 0, 1, buffer); }},
      {"write no device", [&] { return I2cWrite(nullptr, 0, 1, buffer); }},
      {"write no buffer", [&] { return I2cWrite(&eeprom, 0, 1, nullptr); }},
      {"read port 10", [&] { return I2cRead(&badPort, 0, 1, buffer); }},
      {"read socket 1", [&] { return I2cRead(&socket1, 0, 1, buffer); }},
      {"read socket 1 port 5", [&] { return I2cRead(&socket1Port5, 0, 1, buffer); }},
      {"read no device", [&] { return I2cRead(nullptr, 0, 1, buffer); }},
      {"read no buffer", [&] { return I2cRead(&eeprom, 0, 4, nullptr); }},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.call(), EFI_INVALID_PARAMETER) << c.name;
    EXPECT_TRUE(board->GetBus().Trace().empty()) << c.name;
  }
}

TEST_F(I2cBoard, RecordSizedWriteAndReadCommandWords) {
  UINT8 record[12] = {0x3A, 0x51, 0x06, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};
  ASSERT_EQ(I2CInit(0, 4, I2C_SPEED_STANDARD), EFI_SUCCESS);
  board->GetBus().ClearTrace();

  ASSERT_EQ(I2cWrite(&eeprom, 0xC0C, 12, record), EFI_SUCCESS);
  std::vector<uint32_t> expected = {0x0C, 0x0C};  // address, high byte first
  for (int i = 0; i < 12; i++) {
    expected.push_back(record[i] | (i == 11 ? I2C_CMD_STOP : 0));
  }
  EXPECT_EQ(DataCommands(kPort4), expected);
  EXPECT_TRUE(SettledOff(kPort4));
  const auto &contents = I2c().Eeprom()->Contents();
  EXPECT_TRUE(std::equal(record, record + 12, contents.begin() + 0xC0C));
  EXPECT_EQ(I2c().Eeprom()->Stats().writeCycles, 1u);

  board->GetClock().Advance(5 * kMillisecond);  // the write cycle
  board->GetBus().ClearTrace();
  UINT8 back[12] = {};
  ASSERT_EQ(I2cRead(&eeprom, 0xC0C, 12, back), EFI_SUCCESS);
  expected = {0x0C, 0x0C};
  expected.insert(expected.end(), 11, I2C_CMD_READ);
  expected.push_back(I2C_CMD_READ | I2C_CMD_STOP);
  EXPECT_EQ(DataCommands(kPort4), expected);
  EXPECT_TRUE(std::equal(record, record + 12, back));
  EXPECT_TRUE(SettledOff(kPort4));
  // Two transactions: the address write (ended by a repeated start) and
  // the read belong to one; the record write was the other.
  EXPECT_EQ(I2c().Controller(4)->Stats().transactions, 2u);
}

TEST_F(I2cBoard, OneByteReadIsOneReadCommandWithStop) {
  ASSERT_EQ(I2CInit(0, 5, I2C_SPEED_STANDARD), EFI_SUCCESS);
  // Port 5 has no bus clear: a second bring-up finds the controller on and
  // idle, and its disable is seen in the enable bit at once (the enable
  // status follows later).
  ASSERT_EQ(I2CInit(0, 5, I2C_SPEED_STANDARD), EFI_SUCCESS);
  board->GetBus().ClearTrace();
  UINT8 month = 0;
  ASSERT_EQ(I2cRead(&rtc, 5, 1, &month), EFI_SUCCESS);
  EXPECT_EQ(DataCommands(kPort5), (std::vector<uint32_t>{0x05, I2C_CMD_READ | I2C_CMD_STOP}));
  EXPECT_EQ(month, 0x01);  // the board's clock starts on 1 January
}

TEST_F(I2cBoard, CountZeroWriteSendsTheAddressOnlyAndHoldsTheBus) {
  ASSERT_EQ(I2CInit(0, 4, I2C_SPEED_STANDARD), EFI_SUCCESS);
  board->GetBus().ClearTrace();
  const zv::VirtualTime start = Now();
  EXPECT_EQ(I2cWrite(&eeprom, 0x123, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(DataCommands(kPort4), (std::vector<uint32_t>{0x01, 0x23}));
  // Without a stop the controller holds the bus, so its disable is refused
  // for the whole second of polls; the call still reports success.
  EXPECT_GE(Now() - start, 1 * kSecond);
  EXPECT_EQ(Reg(kPort4, I2C_REG_STATUS) & 1, 1u);
  EXPECT_EQ(I2c().Eeprom()->Stats().writeCycles, 0u);
  // The next bring-up's bus clear resets the controller.
  ASSERT_EQ(I2CInit(0, 4, I2C_SPEED_STANDARD), EFI_SUCCESS);
  UINT8 byte;
  EXPECT_EQ(I2cRead(&eeprom, 0x123, 1, &byte), EFI_SUCCESS);
}

TEST_F(I2cBoard, WriteToATargetThatDoesNotAnswerFails) {
  ASSERT_EQ(I2CInit(0, 4, I2C_SPEED_STANDARD), EFI_SUCCESS);
  I2c().SetEepromPresent(false);
  UINT8 record[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(I2cWrite(&eeprom, 0xC00, 12, record), EFI_DEVICE_ERROR);
  EXPECT_EQ(I2c().Controller(4)->Stats().nacks, 1u);
  EXPECT_TRUE(SettledOff(kPort4));

  // The abort does not carry over to the next write.
  I2c().SetEepromPresent(true);
  EXPECT_EQ(I2cWrite(&eeprom, 0xC00, 12, record), EFI_SUCCESS);
  EXPECT_EQ(I2c().Eeprom()->Contents()[0xC0B], 12);
}

TEST_F(I2cBoard, EnableThatNeverTakes) {
  Make([](nlohmann::json &j) { j["devices"]["i2c"]["controllers"]["4"]["faults"] = {"enable-stuck"}; });
  const zv::VirtualTime start = Now();
  EXPECT_EQ(I2CInit(0, 4, I2C_SPEED_STANDARD), EFI_DEVICE_ERROR);
  // The bus clear, then 10000 polls of 100 us.
  EXPECT_NEAR(static_cast<double>(Now() - start), static_cast<double>(1 * kSecond + 10 * kMillisecond),
              static_cast<double>(5 * kMillisecond));
}

struct TimeoutCase {
  const char *name;
  unsigned port;
  zv::VirtualTime wait;  // the receive wait's budget
};

class ReceiveTimeout : public I2cBoard, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(ReceiveTimeout, LeavesTheControllerDisabled) {
  const TimeoutCase &c = GetParam();
  if (c.port == 4) {
    I2c().SetEepromPresent(false);
  } else {
    I2c().SetRtcPresent(false);
  }
  I2C_DEVICE &device = c.port == 4 ? eeprom : rtc;
  const uint64_t base = c.port == 4 ? kPort4 : kPort5;
  ASSERT_EQ(I2CInit(0, c.port, I2C_SPEED_STANDARD), EFI_SUCCESS);
  const zv::VirtualTime start = Now();
  UINT8 buffer[7];
  EXPECT_EQ(I2cRead(&device, 0, 7, buffer), EFI_TIMEOUT);
  const zv::VirtualTime took = Now() - start;
  EXPECT_GE(took, c.wait);
  EXPECT_LT(took, c.wait + 2 * kMillisecond);
  EXPECT_TRUE(SettledOff(base));
  // The target did not acknowledge its address: an abort, one NACK.
  EXPECT_EQ(I2c().Controller(c.port)->Stats().nacks, 1u);
}

INSTANTIATE_TEST_SUITE_P(Ports, ReceiveTimeout,
                         ::testing::Values(TimeoutCase{"EepromPort4", 4, 501 * 2 * kMicrosecond},
                                           TimeoutCase{"ClockPort5", 5, 501 * kMillisecond}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(I2cBoard, AddressThatCannotBeSentAbortsTheRead) {
  Make([](nlohmann::json &j) { j["devices"]["i2c"]["controllers"]["4"]["faults"] = {"scl-low"}; });
  ASSERT_EQ(I2CInit(0, 4, I2C_SPEED_STANDARD), EFI_SUCCESS);
  UINT8 byte;
  EXPECT_EQ(I2cRead(&eeprom, 0xC00, 1, &byte), EFI_ABORTED);
  EXPECT_EQ(I2cWrite(&eeprom, 0xC00, 1, &byte), EFI_TIMEOUT);
  EXPECT_EQ(I2c().Controller(4)->Stats().transactions, 0u);
}

TEST_F(I2cBoard, FifoWaitsStepByPort) {
  // Port 4 gives up on its transmit FIFO after 501 waits of 2 us.
  Make([](nlohmann::json &j) { j["devices"]["i2c"]["controllers"]["4"]["faults"] = {"scl-low"}; });
  ASSERT_EQ(I2CInit(0, 4, I2C_SPEED_STANDARD), EFI_SUCCESS);
  MmioWrite32(kPort4 + I2C_REG_DATA_CMD, 0x0C);
  zv::VirtualTime start = Now();
  EXPECT_EQ(I2cWaitTxFifoEmpty(0, 4), EFI_TIMEOUT);
  // The wait, then the disable's second of polls on the busy controller
  // (with their register accesses, each a step of the clock).
  EXPECT_GE(Now() - start, 1002 * kMicrosecond + 1 * kSecond);
  EXPECT_LT(Now() - start, 1010 * kMicrosecond + 1 * kSecond + 2 * kMillisecond);
}

}  // namespace
