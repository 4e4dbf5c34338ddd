/*
 * Builds the I2C controllers, the EEPROM and the clock part from the board configuration and ties
 * them to the GPIO and system-control blocks. Attach makes the controllers first, because each
 * device is then put on a controller looked up by port. After that callbacks drive the work: SCL
 * edges count towards freeing a held SDA line, and writes to the reset words reset controllers.
 * Report and Summary read the models' counters and decode the MAC records from the EEPROM's bytes.
 */
#include "I2cDevices.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "Board.h"

namespace zv {

namespace {

// The I/O-die bus-clear wiring of port 4: SCL on GPIO line 24, SDA on 23;
// the SCL pin's function word in the I/O-die pin multiplexer.
constexpr unsigned kPort4Scl = 24;
constexpr unsigned kPort4Sda = 23;
constexpr uint64_t kPort4SclMux = 0x2C;
constexpr unsigned kRecoveryPulses = 9;

// Offsets of the reset words in the system-control blocks.
constexpr uint64_t kCpuDieResetAssert = 0xC30;
constexpr uint64_t kIoDieResetAssert = 0xA98;

// A missing "faults" key means no faults, but a name outside known fails the run, so a misspelt
// fault cannot pass as a healthy device. An entry that is not a string is turned into its JSON
// text and ends in the same message.
std::vector<std::string> Faults(const nlohmann::json &device, const std::string &context,
                                const std::vector<std::string> &known) {
  std::vector<std::string> faults;
  auto it = device.find("faults");
  if (it == device.end()) {
    return faults;
  }
  if (!it->is_array()) {
    Fail("board configuration: " + context + ".faults: not a list");
  }
  for (const auto &fault : *it) {
    const std::string name = fault.is_string() ? fault.get<std::string>() : fault.dump();
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      std::string list;
      for (const auto &k : known) {
        list += (list.empty() ? "" : ", ") + k;
      }
      Fail("board configuration: " + context + ": unknown fault " + name + " (known: " + list + ")");
    }
    faults.push_back(name);
  }
  return faults;
}

bool Has(const std::vector<std::string> &list, const std::string &name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Seconds since 1970 of the configured start, read as UTC; the default applies when "rtc" or its
// "start" is missing.
int64_t StartSeconds(const BoardConfig &config) {
  std::string text = "2025-01-01T00:00:00";
  if (auto it = config.Json().find("rtc"); it != config.Json().end()) {
    text = it->value("start", text);
  }
  std::tm tm{};
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                  &tm.tm_sec) != 6) {
    Fail("board configuration: rtc.start " + text + ": not a time like 2025-01-01T00:00:00");
  }
  // struct tm counts years from 1900 and months from 0, so 2025-01 becomes 125 and 0; midnight on
  // that first of January gives 1735689600.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return static_cast<int64_t>(timegm(&tm));
}

std::string MacText(const uint8_t *mac) {
  // Six pairs and five colons make 17 characters, plus the terminating zero.
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

}  // namespace

// Each byte enters at the top of the register and is shifted out bit by bit; a 1 leaving the top
// folds in the polynomial. The single byte 0x01 starts as 0x0100, reaches 0x8000 after seven
// shifts and ends as 0x1021. With a start of 0, data of zeros gives CRC 0.
uint16_t Crc16Xmodem(const uint8_t *data, size_t length) {
  uint16_t crc = 0;
  for (size_t i = 0; i < length; i++) {
    crc ^= static_cast<uint16_t>(data[i] << 8);
    for (int bit = 0; bit < 8; bit++) {
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

void I2cDevices::Attach(Board &board) {
  board_ = &board;
  const BoardConfig &config = board.Config();
  // Without "i2c" nothing below happens: no device is made, no callback is installed and the
  // report gets no section.
  if (!config.HasDevice("i2c")) {
    return;
  }
  const nlohmann::json &i2c = config.Device("i2c");
  const uint64_t clockHz = ConfigNumber(i2c.value("clock", nlohmann::json(250000000)), "i2c.clock");
  // The configuration counts microseconds and the clock 100 ns units, so the default of 10 becomes
  // 100.
  const VirtualTime enableDelay =
      ConfigNumber(i2c.value("enableDelayUs", nlohmann::json(10)), "i2c.enableDelayUs") * kMicrosecond;
  if (auto it = i2c.find("controllers"); it != i2c.end()) {
    for (const auto &[portText, description] : it->items()) {
      const std::string context = "i2c.controllers." + portText;
      const unsigned port = static_cast<unsigned>(ConfigNumber(portText, context));
      const uint64_t base = ConfigNumber(description.at("base"), context + ".base");
      // The board gets this object as the model at base, and controllers_ shares it for lookups by
      // port.
      auto controller =
          std::make_shared<I2cController>(board.GetClock(), "I2C port " + std::to_string(port), clockHz, enableDelay);
      const auto faults = Faults(description, context, {"scl-low", "enable-stuck"});
      controller->SetSclHeldLow(Has(faults, "scl-low"));
      controller->SetEnableStuck(Has(faults, "enable-stuck"));
      board.AddModel(base, I2cController::kSize, controller, controller->Name());
      controllers_[port] = controller;
    }
  }

  if (config.HasDevice("macEeprom")) {
    const nlohmann::json &e = config.Device("macEeprom");
    eepromPort_ = static_cast<unsigned>(ConfigNumber(e.value("port", nlohmann::json(4)), "macEeprom.port"));
    eepromAddress_ = static_cast<unsigned>(ConfigNumber(e.value("address", nlohmann::json(0x52)), "macEeprom.address"));
    eeprom_ = std::make_shared<I2cEeprom>(
        static_cast<uint32_t>(ConfigNumber(e.value("size", nlohmann::json(4096)), "macEeprom.size")),
        static_cast<uint32_t>(ConfigNumber(e.value("pageSize", nlohmann::json(64)), "macEeprom.pageSize")),
        ConfigNumber(e.value("writeCycleUs", nlohmann::json(5000)), "macEeprom.writeCycleUs") * kMicrosecond);
    const auto faults = Faults(e, "macEeprom", {"busy", "sda-low"});
    eeprom_->SetBusyForever(Has(faults, "busy"));
    // The records go straight into the contents, before the part is put on its bus, so they cost
    // no bus transactions.
    ProgramMacRecords(e.value("macAddresses", nlohmann::json::array()));
    SetEepromPresent(true);
    // HoldSda looks up the controller through eepromPort_, so it has to wait until both are set.
    if (Has(faults, "sda-low")) {
      HoldSda();
    }
  }
  if (config.HasDevice("rtcClock")) {
    const nlohmann::json &r = config.Device("rtcClock");
    rtcPort_ = static_cast<unsigned>(ConfigNumber(r.value("port", nlohmann::json(5)), "rtcClock.port"));
    rtcAddress_ = static_cast<unsigned>(ConfigNumber(r.value("address", nlohmann::json(0x32)), "rtcClock.address"));
    rtc_ = std::make_shared<I2cRtc>(board.GetClock(), StartSeconds(config));
    SetRtcPresent(true);
  }

  // The bus clear's clock pulses free a held SDA line.
  board.Soc().ioGpio->OnLevelChange([this](uint32_t before, uint32_t after) {
    const uint32_t scl = 1u << kPort4Scl;
    // Only a rising SCL counts, low before and high after, and only while SDA is held, the pin is
    // an output and its multiplexer word selects function 1. The ninth such edge takes sclPulses_
    // from 8 to 9 and frees the line; the level changes of other lines leave the count alone.
    if (!sdaHeld_ || (before & scl) || !(after & scl) || !board_->Soc().ioGpio->IsOutput(kPort4Scl) ||
        board_->Soc().ioIomux->Function(kPort4SclMux) != 1) {
      return;
    }
    if (++sclPulses_ >= kRecoveryPulses) {
      ReleaseSda();
    }
  });
  // The callbacks capture this, so the object must neither move nor die while the board can still
  // call them.
  board.Soc().ioSysCtrl->OnWrite([this](uint64_t offset, uint64_t value) {
    if (offset == kIoDieResetAssert) {
      ResetLine(true, static_cast<uint32_t>(value));
    }
  });
  board.Soc().cpuSysCtrl->OnWrite([this](uint64_t offset, uint64_t value) {
    if (offset == kCpuDieResetAssert) {
      ResetLine(false, static_cast<uint32_t>(value));
    }
  });

  board.Report().Add("i2c", [this] { return Report(); }, [this] { return Summary(); });
}

I2cController *I2cDevices::Controller(unsigned port) {
  auto it = controllers_.find(port);
  return it == controllers_.end() ? nullptr : it->second.get();
}

// Taking the part off does nothing when the part or its controller is missing. Putting it on fails
// if the part exists but its port has no controller, and does nothing if the part was not
// configured.
void I2cDevices::SetEepromPresent(bool present) {
  I2cController *controller = Controller(eepromPort_);
  if (!eeprom_ || !controller) {
    if (present && eeprom_) {
      Fail("board configuration: the EEPROM's port " + std::to_string(eepromPort_) + " has no I2C controller");
    }
    return;
  }
  if (present) {
    controller->Attach(eepromAddress_, eeprom_);
  } else {
    controller->Detach(eepromAddress_);
  }
}

// Follows the same rules as SetEepromPresent, for the clock part.
void I2cDevices::SetRtcPresent(bool present) {
  I2cController *controller = Controller(rtcPort_);
  if (!rtc_ || !controller) {
    if (present && rtc_) {
      Fail("board configuration: the clock's port " + std::to_string(rtcPort_) + " has no I2C controller");
    }
    return;
  }
  if (present) {
    controller->Attach(rtcAddress_, rtc_);
  } else {
    controller->Detach(rtcAddress_);
  }
}

// The port check comes before any state changes, so a refused call leaves the line as it was. A
// repeated call starts the pulse count again from 0.
void I2cDevices::HoldSda() {
  I2cController *controller = Controller(eepromPort_);
  if (eepromPort_ != 4 || controller == nullptr) {
    Fail("the EEPROM can hold SDA only on port 4, the bus with the bus-clear wiring");
  }
  sdaHeld_ = true;
  sclPulses_ = 0;
  controller->SetSdaHeldLow(true);
  board_->Soc().ioGpio->SetExternalLevel(kPort4Sda, false);
}

void I2cDevices::ReleaseSda() {
  sdaHeld_ = false;
  sclPulses_ = 0;
  if (I2cController *controller = Controller(eepromPort_)) {
    controller->SetSdaHeldLow(false);
  }
  board_->Soc().ioGpio->SetExternalLevel(kPort4Sda, true);
}

// For the I/O die only bit 0 matters. For the CPU die bit n stands for port n, so value 3 resets
// ports 0 and 1. A port without a controller is skipped.
void I2cDevices::ResetLine(bool ioDie, uint32_t value) {
  if (ioDie) {
    if ((value & 1) != 0) {
      if (I2cController *c = Controller(4)) {
        c->Reset(ResetKind::Warm);
      }
    }
    return;
  }
  for (unsigned port : {0u, 1u}) {
    if ((value >> port) & 1) {
      if (I2cController *c = Controller(port)) {
        c->Reset(ResetKind::Warm);
      }
    }
  }
}

// The records the board left the factory with: per port its address as
// "aa:bb:cc:dd:ee:ff", stored as the NIC records are (CRC-16 over the
// length, the address and two reserved bytes; length 6).
void I2cDevices::ProgramMacRecords(const nlohmann::json &addresses) {
  if (!addresses.is_array()) {
    Fail("board configuration: macEeprom.macAddresses is a list of addresses");
  }
  for (size_t port = 0; port < addresses.size(); port++) {
    const std::string context = "board configuration: macEeprom.macAddresses[" + std::to_string(port) + "]";
    const std::string text = addresses[port].is_string() ? addresses[port].get<std::string>() : "";
    // Bytes 0 and 1 are kept for the CRC, the length 6 is stored low byte first, the address fills
    // bytes 4 to 9, and the last two bytes stay 0.
    uint8_t record[kMacRecordSize] = {0, 0, 6, 0};
    unsigned parsed = 0;
    // Pair i starts at character 3 * i with its colon just before it: the last pair is at 15, its
    // colon at 14. Any mismatch, a wrong text length included, leaves parsed below 6, so the one
    // test after the loop reports them all.
    for (size_t i = 0; i < 6 && text.size() == 17; i++) {
      if (i > 0 && text[3 * i - 1] != ':') break;
      char *end = nullptr;
      const std::string pair = text.substr(3 * i, 2);
      const unsigned long byte = std::strtoul(pair.c_str(), &end, 16);
      // The conversion must use up both characters; for "4G" it stops after the first.
      if (end != pair.c_str() + 2) break;
      record[4 + i] = static_cast<uint8_t>(byte);
      parsed++;
    }
    const uint32_t offset = kMacRecordBase + kMacRecordSize * static_cast<uint32_t>(port);
    if (parsed != 6) {
      Fail(context + " is not an address aa:bb:cc:dd:ee:ff");
    }
    // In a part of 4096 bytes, port 84 ends at 0xFFC and still fits, while port 85 would end at
    // 0x1008 and fails.
    if (offset + kMacRecordSize > eeprom_->Size()) {
      Fail(context + " lies outside the EEPROM");
    }
    // The CRC can be taken only now that the address is in place. It covers the ten bytes after
    // itself and is stored low byte first, the order in which MacRecord reads it back.
    const uint16_t crc = Crc16Xmodem(record + 2, kMacRecordSize - 2);
    record[0] = static_cast<uint8_t>(crc);
    record[1] = static_cast<uint8_t>(crc >> 8);
    std::copy_n(record, kMacRecordSize, eeprom_->MutableContents().begin() + offset);
  }
}

// For a record outside the part, or with no EEPROM at all, the result holds only port, offset and
// state, so callers must look at state before they use "mac".
nlohmann::json I2cDevices::MacRecord(unsigned port) const {
  const uint32_t offset = kMacRecordBase + kMacRecordSize * port;
  nlohmann::json record = {{"port", port}, {"offset", Hex(offset)}};
  if (!eeprom_ || offset + kMacRecordSize > eeprom_->Size()) {
    record["state"] = "outside the EEPROM";
    return record;
  }
  const uint8_t *b = eeprom_->Contents().data() + offset;
  const uint16_t stored = static_cast<uint16_t>(b[0] | (b[1] << 8));
  const uint16_t computed = Crc16Xmodem(b + 2, kMacRecordSize - 2);
  record["mac"] = MacText(b + 4);
  record["crc"] = stored;
  record["computedCrc"] = computed;
  record["length"] = b[2] | (b[3] << 8);
  // The order decides the state. Erased and zero-address records are named as such before their
  // CRC is judged, and "CRC 0" is left for a record whose stored and computed values agree on 0.
  if (std::all_of(b, b + kMacRecordSize, [](uint8_t x) { return x == 0xFF; })) {
    record["state"] = "erased";
  } else if (std::all_of(b + 4, b + 10, [](uint8_t x) { return x == 0; })) {
    record["state"] = "zero address";
  } else if (computed != stored) {
    record["state"] = "CRC mismatch";
  } else if (computed == 0) {
    record["state"] = "CRC 0";
  } else {
    record["state"] = "valid";
  }
  return record;
}

nlohmann::json I2cDevices::Report() const {
  nlohmann::json controllers = nlohmann::json::array();
  for (const auto &[port, c] : controllers_) {
    const auto &s = c->Stats();
    nlohmann::json log = nlohmann::json::array();
    for (const auto &t : c->Log()) {
      log.push_back({{"start", t.start}, {"end", t.end}, {"target", Hex(t.address)}, {"written", t.written},
                     {"read", t.read}, {"nack", t.nack}});
    }
    controllers.push_back({{"port", port},
                           {"transactions", s.transactions},
                           {"bytesWritten", s.bytesWritten},
                           {"bytesRead", s.bytesRead},
                           {"nacks", s.nacks},
                           {"droppedCommands", s.droppedCommands},
                           {"busy", s.busy},
                           {"latest", log}});
  }
  nlohmann::json report = {{"controllers", controllers}};
  if (eeprom_) {
    nlohmann::json records = nlohmann::json::array();
    // The min keeps the unsigned subtraction from wrapping when the part ends below 0xC00: 2048
    // bytes give no ports, 4096 bytes give 1024 / 12 = 85.
    const unsigned ports = (eeprom_->Size() - std::min(eeprom_->Size(), kMacRecordBase)) / kMacRecordSize;
    for (unsigned port = 0; port < ports; port++) {
      nlohmann::json record = MacRecord(port);
      // Ports 0 and 1 are listed even when erased; higher ports appear only once something is
      // stored there, which keeps up to 85 records readable.
      if (port < 2 || record["state"] != "erased") {
        records.push_back(record);
      }
    }
    report["eeprom"] = {{"port", eepromPort_},
                        {"address", Hex(eepromAddress_)},
                        {"writeCycles", eeprom_->Stats().writeCycles},
                        {"bytesStored", eeprom_->Stats().bytesStored},
                        {"busyNacks", eeprom_->Stats().busyNacks},
                        {"macRecords", records}};
  }
  if (rtc_) {
    report["clock"] = {{"port", rtcPort_}, {"address", Hex(rtcAddress_)}, {"bytesRead", rtc_->Reads()}};
  }
  return report;
}

std::string I2cDevices::Summary() const {
  std::string text;
  for (const auto &[port, c] : controllers_) {
    const auto &s = c->Stats();
    text += "port " + std::to_string(port) + ": " + std::to_string(s.transactions) + " transactions, " +
            std::to_string(s.bytesWritten) + " bytes written, " + std::to_string(s.bytesRead) + " read, " +
            std::to_string(s.nacks) + " NACKs\n";
  }
  if (eeprom_) {
    text += "EEPROM: " + std::to_string(eeprom_->Stats().writeCycles) + " write cycles\n";
    // Taking the records from Report gives the text the same selection of ports. The "eeprom" key
    // is there because Report adds it under the same eeprom_ test; operator[] on a const json must
    // not meet a missing key.
    const nlohmann::json report = Report();
    for (const auto &record : report["eeprom"]["macRecords"]) {
      text += "MAC record of port " + std::to_string(record["port"].get<unsigned>()) + ": " +
              record["state"].get<std::string>() +
              (record["state"] == "valid" ? " " + record["mac"].get<std::string>() : std::string()) + "\n";
    }
  }
  return text;
}

}  // namespace zv
