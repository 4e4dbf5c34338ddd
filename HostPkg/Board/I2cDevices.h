// The board's I2C buses, made from the board description's devices:
//
//   "i2c":       { "clock": <controller clock, Hz>, "enableDelayUs": <n>,
//                  "controllers": { "<port>": { "base": "0x...",
//                                               "faults": [...] }, ... } }
//   "macEeprom": { "port": 4, "address": "0x52", "size": 4096,
//                  "pageSize": 64, "writeCycleUs": 5000, "faults": [...] }
//   "rtcClock":  { "port": 5, "address": "0x32" }   (time: the board's "rtc")
//
// A device not listed is absent. Controller faults: "scl-low" (SCL held
// low: transfers never end), "enable-stuck" (the enable never takes).
// EEPROM faults: "busy" (never acknowledges: busy for ever), "sda-low" (the
// part holds SDA low from power-on until nine SCL pulses of the port-4 bus
// clear free it). The same faults can be set by tests through the members.
//
// The controller reset lines of the system-control blocks reset the
// controllers: the I/O-die pair resets port 4, the CPU-die pair ports 0
// (value 1) and 1 (value 2).
//
// The board's report gets the section "i2c": per controller transactions,
// bytes and NACKs (and the latest transactions with their times), the
// EEPROM's write cycles and the MAC record of each port decoded.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Models/GpioController.h"
#include "Models/I2cController.h"
#include "Models/I2cEeprom.h"

namespace zv {

class Board;

class I2cDevices {
 public:
  // Where the NIC MAC records live in the EEPROM: 12 bytes a port from
  // 0xC00 to the end of the part.
  static constexpr uint32_t kMacRecordBase = 0xC00;
  static constexpr uint32_t kMacRecordSize = 12;

  void Attach(Board &board);

  // nullptr when the description does not list it.
  I2cController *Controller(unsigned port);
  I2cEeprom *Eeprom() { return eeprom_.get(); }
  I2cRtc *Rtc() { return rtc_.get(); }
  unsigned EepromPort() const { return eepromPort_; }

  // Faults. A device taken off its bus stays made (and keeps its contents).
  void SetEepromPresent(bool present);
  void SetRtcPresent(bool present);
  // The EEPROM holds SDA low until nine SCL pulses on its bus-clear GPIO.
  void HoldSda();
  bool SdaHeld() const { return sdaHeld_; }

  // The controller reset lines.
  void ResetLine(bool ioDie, uint32_t value);

  // The MAC record of a port as stored: {"port", "offset", "state", "mac",
  // "crc", "computedCrc", "length"}; state "valid", "erased", "zero
  // address", "CRC mismatch" or "CRC 0".
  nlohmann::json MacRecord(unsigned port) const;
  // Writes the factory records of macEeprom.macAddresses (power-on contents).
  void ProgramMacRecords(const nlohmann::json &addresses);

  nlohmann::json Report() const;
  std::string Summary() const;

 private:
  void ReleaseSda();

  Board *board_ = nullptr;
  std::map<unsigned, std::shared_ptr<I2cController>> controllers_;
  std::shared_ptr<I2cEeprom> eeprom_;
  std::shared_ptr<I2cRtc> rtc_;
  unsigned eepromPort_ = 4, eepromAddress_ = 0x52;
  unsigned rtcPort_ = 5, rtcAddress_ = 0x32;
  bool sdaHeld_ = false;
  unsigned sclPulses_ = 0;
};

// CRC-16/XMODEM (polynomial 0x1021, start 0, no reflection), bit by bit.
uint16_t Crc16Xmodem(const uint8_t *data, size_t length);

}  // namespace zv
