// A serial I2C EEPROM (24-series kind) with two-byte word addresses, as the
// part behaves on the bus:
// - a write transfer sends the address high byte first, then data; the
//   data goes to a page latch, and a write past the end of a page wraps to
//   the page's start; the stop starts the write cycle (only if data came),
//   which stores the latched bytes;
// - during the write cycle the part does not acknowledge its address;
// - a read transfer (after a write of the address and a repeated start, or
//   alone from the current address) returns bytes from the address on,
//   wrapping at the end of the array;
// - the array is non-volatile: resets keep it.
// Faults: busy for ever (never acknowledges), and the contents can be
// changed behind the bus's back (a damaged record).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "I2cController.h"

namespace zv {

class I2cEeprom : public I2cTarget {
 public:
  struct Counters {
    uint64_t writeCycles = 0;
    uint64_t bytesStored = 0;
    uint64_t busyNacks = 0;  // address phases refused during a write cycle
  };

  I2cEeprom(uint32_t size, uint32_t pageSize, VirtualTime writeCycle);

  bool Start(bool read, VirtualTime at) override;
  bool WriteByte(uint8_t byte, VirtualTime at) override;
  uint8_t ReadByte(VirtualTime at) override;
  void Stop(VirtualTime at) override;

  // The array (erased: 0xFF).
  const std::vector<uint8_t> &Contents() const { return array_; }
  std::vector<uint8_t> &MutableContents() { return array_; }
  // At most Size() bytes; the rest erased.
  void Load(const std::vector<uint8_t> &contents);
  uint32_t Size() const { return static_cast<uint32_t>(array_.size()); }
  VirtualTime WriteCycle() const { return writeCycle_; }
  void SetWriteCycle(VirtualTime time) { writeCycle_ = time; }
  // When the write cycle in progress ends (0: none so far).
  VirtualTime BusyUntil() const { return busyUntil_; }

  void SetBusyForever(bool busy) { busyForever_ = busy; }
  const Counters &Stats() const { return counters_; }

 private:
  uint32_t pageSize_;
  VirtualTime writeCycle_;
  std::vector<uint8_t> array_;
  uint32_t pointer_ = 0;
  bool writing_ = false;
  unsigned addressBytes_ = 0;
  std::map<uint32_t, uint8_t> latch_;  // address -> byte waiting for the write cycle
  VirtualTime busyUntil_ = 0;
  bool busyForever_ = false;
  Counters counters_;
};

// A real-time clock with one-byte register addresses: registers 0 to 6
// hold seconds, minutes, hours, weekday (0 = Sunday), day, month and year
// (two digits) in BCD, running from a start time on the virtual clock.
// Writes after the register address are acknowledged; setting the time is
// not modelled.
class I2cRtc : public I2cTarget {
 public:
  // start: seconds since 1970-01-01 at virtual time 0.
  I2cRtc(Clock &clock, int64_t start);

  bool Start(bool read, VirtualTime at) override;
  bool WriteByte(uint8_t byte, VirtualTime at) override;
  uint8_t ReadByte(VirtualTime at) override;
  void Stop(VirtualTime) override {}

  // The register's value at a virtual time.
  uint8_t Register(unsigned index, VirtualTime at) const;
  uint64_t Reads() const { return reads_; }

 private:
  int64_t start_;
  uint8_t pointer_ = 0;
  bool pointerNext_ = false;
  uint64_t reads_ = 0;
};

}  // namespace zv
