// The controller and EEPROM models where the firmware relies on how the
// parts behave: the raw interrupt status another bus user polls, the abort
// that drops commands until a disable, the EEPROM's page wrap and write
// cycle, and SDA held low until the bus clear's nine clocks.
#include "I2cBoard.h"

#include <Library/IoLib.h>

#include "I2cLibInternal.h"

namespace {

using zv::I2cController;
using zv::kMicrosecond;
using zv::kMillisecond;

class I2cBusModel : public I2cBoard {
 protected:
  void Command(uint32_t word) { MmioWrite32(kPort4 + I2C_REG_DATA_CMD, word); }
  void Enable(uint32_t on) { MmioWrite32(kPort4 + I2C_REG_ENABLE, on); }
  uint32_t Raw() { return Reg(kPort4, I2C_REG_RAW_INTR_STAT); }
  void Wait(zv::VirtualTime t) { board->GetClock().Advance(t); }
};

TEST_F(I2cBusModel, EnableStatusFollowsAfterAShortDelay) {
  Enable(1);
  EXPECT_EQ(Reg(kPort4, I2C_REG_ENABLE_STATUS), 0u);
  Wait(10 * kMicrosecond);
  EXPECT_EQ(Reg(kPort4, I2C_REG_ENABLE_STATUS), 1u);
  // A new target is taken while enabled and idle.
  MmioWrite32(kPort4 + I2C_REG_TARGET, 0x52);
  EXPECT_EQ(Reg(kPort4, I2C_REG_TARGET), 0x52u);
}

TEST_F(I2cBusModel, StopDetectedAndItsClearByDisable) {
  ASSERT_EQ(I2CInit(0, 4, I2C_SPEED_STANDARD), EFI_SUCCESS);
  MmioWrite32(kPort4 + I2C_REG_TARGET, 0x52);
  Command(0x0C);
  Command(0x00 | I2C_CMD_STOP);  // an address-only write
  EXPECT_EQ(Raw() & I2cController::kStopDetected, 0u);
  // Start and address, two bytes and the stop: 10 + 18 + 1 bit times.
  Wait(29 * I2c().Controller(4)->BitTime());
  EXPECT_NE(Raw() & I2cController::kStopDetected, 0u);
  EXPECT_NE(Raw() & I2cController::kStartDetected, 0u);
  EXPECT_EQ(Reg(kPort4, I2C_REG_STATUS) & 1, 0u);
  Enable(0);
  EXPECT_EQ(Raw() & I2cController::kStopDetected, 0u);
  // The enable status follows the disable after the same short delay.
  EXPECT_EQ(Reg(kPort4, I2C_REG_ENABLE_STATUS), 1u);
  Wait(10 * kMicrosecond);
  EXPECT_EQ(Reg(kPort4, I2C_REG_ENABLE_STATUS), 0u);
}

TEST_F(I2cBusModel, AddressNackAbortsAndDropsCommandsUntilDisabled) {
  ASSERT_EQ(I2CInit(0, 4, I2C_SPEED_STANDARD), EFI_SUCCESS);
  MmioWrite32(kPort4 + I2C_REG_TARGET, 0x51);  // nobody there
  Command(0x0C);
  Command(0x00);
  Command(0x00 | I2C_CMD_STOP);
  Wait(1 * kMillisecond);
  EXPECT_NE(Raw() & I2cController::kTxAbort, 0u);
  EXPECT_NE(Raw() & I2cController::kStopDetected, 0u);
  EXPECT_EQ(Reg(kPort4, 0x80), I2cController::kAbortAddressNack);
  EXPECT_EQ(Reg(kPort4, I2C_REG_TXFLR), 0u);
  Command(I2C_CMD_READ | I2C_CMD_STOP);
  EXPECT_EQ(Reg(kPort4, I2C_REG_TXFLR), 0u);  // dropped
  Wait(1 * kMillisecond);
  EXPECT_EQ(Reg(kPort4, I2C_REG_RXFLR), 0u);

  Enable(0);
  Enable(1);
  Wait(10 * kMicrosecond);
  EXPECT_EQ(Raw() & I2cController::kTxAbort, 0u);
  MmioWrite32(kPort4 + I2C_REG_TARGET, 0x52);
  Command(0x0C);
  Command(0x00);
  Command(I2C_CMD_READ | I2C_CMD_STOP);
  Wait(1 * kMillisecond);
  EXPECT_EQ(Reg(kPort4, I2C_REG_RXFLR), 1u);
  EXPECT_EQ(Reg(kPort4, I2C_REG_DATA_CMD), 0xFFu);  // erased
}

TEST_F(I2cBusModel, EepromWrapsAtThePageEndAndIgnoresItsAddressWhileBusy) {
  ASSERT_EQ(I2CInit(0, 4, I2C_SPEED_STANDARD), EFI_SUCCESS);
  UINT8 bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(I2cWrite(&eeprom, 0xC3C, 8, bytes), EFI_SUCCESS);
  const auto &contents = I2c().Eeprom()->Contents();
  EXPECT_EQ(std::vector<uint8_t>(contents.begin() + 0xC3C, contents.begin() + 0xC40), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(std::vector<uint8_t>(contents.begin() + 0xC00, contents.begin() + 0xC04), (std::vector<uint8_t>{5, 6, 7, 8}));
  EXPECT_EQ(contents[0xC40], 0xFF);

  // Straight after the stop the part is in its write cycle: the next
  // transfer is not acknowledged, the controller aborts it and the driver
  // reports the data as not written.
  UINT8 more[4] = {9, 9, 9, 9};
  EXPECT_EQ(I2cWrite(&eeprom, 0xC40, 4, more), EFI_DEVICE_ERROR);
  EXPECT_EQ(contents[0xC40], 0xFF);
  EXPECT_EQ(I2c().Eeprom()->Stats().busyNacks, 1u);
  Wait(5 * kMillisecond);
  EXPECT_EQ(I2cWrite(&eeprom, 0xC40, 4, more), EFI_SUCCESS);
  EXPECT_EQ(contents[0xC40], 9);
  EXPECT_EQ(I2c().Eeprom()->Stats().writeCycles, 2u);
}

TEST_F(I2cBusModel, SdaHeldLowUntilTheBusClear) {
  Make([](nlohmann::json &j) { j["devices"]["macEeprom"]["faults"] = {"sda-low"}; });
  EXPECT_FALSE(board->Soc().ioGpio->Level(23));
  // Without the bus clear nothing moves on the bus.
  Enable(1);
  Wait(10 * kMicrosecond);
  UINT8 byte = 0x5A;
  EXPECT_EQ(I2cWrite(&eeprom, 0xC00, 1, &byte), EFI_TIMEOUT);
  EXPECT_EQ(I2c().Controller(4)->Stats().transactions, 0u);

  // The bring-up's nine clocks free SDA; its reset clears the stuck
  // transfer.
  ASSERT_EQ(I2CInit(0, 4, I2C_SPEED_STANDARD), EFI_SUCCESS);
  EXPECT_FALSE(I2c().SdaHeld());
  EXPECT_TRUE(board->Soc().ioGpio->Level(23));
  EXPECT_EQ(I2cWrite(&eeprom, 0xC00, 1, &byte), EFI_SUCCESS);
  EXPECT_EQ(I2c().Eeprom()->Contents()[0xC00], 0x5A);
}

}  // namespace
