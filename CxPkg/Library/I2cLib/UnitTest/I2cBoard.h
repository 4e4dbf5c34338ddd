// A board (the default one, or changed by the test) with its host services
// table in place, so that the I2C library runs against the controller and
// target models; and what the tests read back from the bus.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include <Board/Board.h>

#include <Library/HostServicesLib.h>
#include <Library/I2cLib.h>

class I2cBoard : public ::testing::Test {
 protected:
  static constexpr uint64_t kPort4 = 0x201160000ULL;
  static constexpr uint64_t kPort5 = 0x202020000ULL;

  I2cBoard() { Make(); }
  ~I2cBoard() override { gZvHost = nullptr; }

  // A new board whose description the edit changes first.
  void Make(const std::function<void(nlohmann::json &)> &edit = nullptr) {
    gZvHost = nullptr;
    board.reset();
    // The default board with its EEPROM erased (no factory records): what
    // the tests write is all there is.
    zv::BoardConfig config = zv::BoardConfig::Default();
    config.Json()["devices"]["macEeprom"].erase("macAddresses");
    if (edit) {
      edit(config.Json());
    }
    board = std::make_unique<zv::Board>(std::move(config));
    gZvHost = board->HostServices();
  }

  uint32_t Reg(uint64_t base, uint64_t offset) { return static_cast<uint32_t>(board->GetBus().Read(base + offset, 4)); }
  zv::VirtualTime Now() { return board->GetClock().Now(); }
  zv::I2cDevices &I2c() { return board->Soc().i2c; }

  // The controller is off: its enable bit reads 0 at once, its enable status
  // once the part's short synchronising delay (10 us) has passed.
  bool SettledOff(uint64_t base) {
    const bool enableClear = (Reg(base, I2C_REG_ENABLE) & 1) == 0;
    board->GetClock().Advance(10 * zv::kMicrosecond);
    return enableClear && Reg(base, I2C_REG_ENABLE_STATUS) == 0;
  }

  // The words written to a controller's data/command register.
  std::vector<uint32_t> DataCommands(uint64_t base) {
    std::vector<uint32_t> words;
    for (const zv::BusAccess &a : board->GetBus().TraceOf(base + I2C_REG_DATA_CMD, 4)) {
      if (a.isWrite) {
        words.push_back(static_cast<uint32_t>(a.value));
      }
    }
    return words;
  }

  std::unique_ptr<zv::Board> board;
  I2C_DEVICE eeprom{0, 4, 1, 0x52};
  I2C_DEVICE rtc{0, 5, 0, 0x32};
};
