// The bridge of a second socket, as socket 0 reaches it over the side
// channel: an I2C target on socket 0's port 4 bus that takes frames and
// reaches that socket's registers, which it sees at the socket-0 addresses
// (only the low 32 bits of an address travel).
//
// Frames (one I2C transaction each, ended by a stop):
//   0x30, address (4 bytes, least significant first), 0x02, 0, 0, 0, 0
//                                  read request: the address to read
//   0x80, 0xAA                     read trigger: the aligned 8 bytes at the
//                                  address are read into the data buffer
//   0x70, then one read            status: 0x01 when the last read worked
//   0x71, then eight reads         the data buffer, D0 first
//   0x00, address, 8 data bytes, byte enables, 0x02, 0, 0, 0
//                                  write: held until the trigger
//   0x80, 0x55                     write trigger: the 32-bit half the
//                                  enables name (0x0F low, 0xF0 high) is written
// Registers behind it: the SerDes control regions (0x00200000 + macro *
// 0x10000) and the bridge words 0x002CD810 address, 0x002CD814 write data,
// 0x002CD818 command (bridge id << 16 | 0xFFFF read, | 0x2000FFFF write;
// ids 0x50 to 0x53 are the 30G macros 0 to 3), 0x002CD81C go (write 1; reads
// 0 once taken), 0x002CE828 status (bit 8 done), 0x002CE800 read data (the
// CSR's 16 bits); the block's other words read 0. Any other address
// fails the run.
//
// Faults: "never-taken" (go stays 1), "never-done" (status bit 8 never).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "I2cController.h"
#include "SerdesSocket.h"

namespace zv {

class SerdesBridge : public I2cTarget {
 public:
  static constexpr VirtualTime kGoTime = 20 * kMicrosecond;
  static constexpr VirtualTime kDoneTime = 50 * kMicrosecond;

  explicit SerdesBridge(SerdesSocket &remote) : remote_(remote) {}

  bool Start(bool read, VirtualTime at) override;
  bool WriteByte(uint8_t byte, VirtualTime at) override;
  uint8_t ReadByte(VirtualTime at) override;
  void Stop(VirtualTime at) override;

  void SetNeverTaken(bool on) { neverTaken_ = on; }
  void SetNeverDone(bool on) { neverDone_ = on; }
  void ApplyFaults(const nlohmann::json &faults, const std::string &context);

  struct Counters {
    uint64_t frames = 0, reads = 0, writes = 0, csrReads = 0, csrWrites = 0;
  };
  const Counters &Stats() const { return counters_; }
  nlohmann::json Report() const;

 private:
  uint32_t RegisterRead(uint32_t address, VirtualTime at);
  void RegisterWrite(uint32_t address, uint32_t value, VirtualTime at);
  void Frame(VirtualTime at);

  SerdesSocket &remote_;
  bool neverTaken_ = false;
  bool neverDone_ = false;

  std::vector<uint8_t> frame_;
  uint8_t readCommand_ = 0;
  unsigned readIndex_ = 0;
  uint32_t readAddress_ = 0;
  uint8_t data_[8] = {};
  uint8_t status_ = 0;
  bool writePending_ = false;
  uint32_t writeAddress_ = 0;
  uint8_t writeData_[8] = {};
  uint8_t writeEnables_ = 0;

  // The bridge words.
  uint32_t address_ = 0, writeWord_ = 0, command_ = 0, readWord_ = 0;
  VirtualTime takenAt_ = 0, doneAt_ = 0;
  bool goPending_ = false, statusDone_ = false;

  Counters counters_;
};

}  // namespace zv
