/*
 * Models two I2C bus targets: an EEPROM whose writes gather in a page latch and reach the array
 * only at the stop, and a clock computed from virtual time. A transfer runs Start, then bytes,
 * then Stop; the EEPROM's address pointer outlives the transfer, so a read after a repeated start
 * begins at the address just written.
 */
#include "I2cEeprom.h"

#include <ctime>

#include <Board/Failure.h>

namespace zv {

I2cEeprom::I2cEeprom(uint32_t size, uint32_t pageSize, VirtualTime writeCycle)
    : pageSize_(pageSize), writeCycle_(writeCycle), array_(size, 0xFF) {
  // size & (size - 1) is 0 for zero too, hence the separate test; pageSize is tested for 0 before
  // it divides. Two address bytes reach 0x10000 bytes at most.
  if (size == 0 || (size & (size - 1)) != 0 || size > 0x10000 || pageSize == 0 || size % pageSize != 0 ||
      (pageSize & (pageSize - 1)) != 0) {
    Fail("EEPROM: size " + std::to_string(size) + " and page size " + std::to_string(pageSize) +
         " must be powers of two, the size at most 64 KiB and a whole number of pages");
  }
}

void I2cEeprom::Load(const std::vector<uint8_t> &contents) {
  if (contents.size() > array_.size()) {
    Fail("EEPROM: " + std::to_string(contents.size()) + " bytes do not fit a part of " +
         std::to_string(array_.size()));
  }
  std::fill(array_.begin(), array_.end(), 0xFF);
  std::copy(contents.begin(), contents.end(), array_.begin());
}

bool I2cEeprom::Start(bool read, VirtualTime at) {
  if (busyForever_ || at < busyUntil_) {
    counters_.busyNacks++;
    return false;
  }
  // A repeated start ends a write that sent no data (the address set-up of
  // a random read); the latch is dropped.
  latch_.clear();
  writing_ = !read;
  addressBytes_ = 0;
  return true;
}

bool I2cEeprom::WriteByte(uint8_t byte, VirtualTime at) {
  if (!writing_) {
    return false;
  }
  if (addressBytes_ < 2) {
    pointer_ = addressBytes_ == 0 ? uint32_t(byte) << 8 : (pointer_ | byte);
    // The power-of-two size makes this a wrap: on a 4 KiB part, 0x12 then 0x34 gives 0x200, then
    // 0x234.
    pointer_ &= Size() - 1;
    addressBytes_++;
    return true;
  }
  latch_[pointer_] = byte;
  const uint32_t page = pointer_ & ~(pageSize_ - 1);
  // Only the offset within the page counts up: with 32-byte pages, 0x3F is followed by 0x20.
  pointer_ = page | ((pointer_ + 1) & (pageSize_ - 1));
  return true;
}

uint8_t I2cEeprom::ReadByte(VirtualTime at) {
  const uint8_t byte = array_[pointer_];
  pointer_ = (pointer_ + 1) & (Size() - 1);
  return byte;
}

void I2cEeprom::Stop(VirtualTime at) {
  if (writing_ && !latch_.empty()) {
    for (const auto &[address, byte] : latch_) {
      array_[address] = byte;
    }
    counters_.writeCycles++;
    // Counts distinct addresses: of two bytes sent to one address in a transfer, the later is
    // stored.
    counters_.bytesStored += latch_.size();
    busyUntil_ = at + writeCycle_;
  }
  latch_.clear();
  writing_ = false;
  addressBytes_ = 0;
}

I2cRtc::I2cRtc(Clock &, int64_t start) : start_(start) {}

bool I2cRtc::Start(bool read, VirtualTime) {
  pointerNext_ = !read;
  return true;
}

bool I2cRtc::WriteByte(uint8_t byte, VirtualTime) {
  if (pointerNext_) {
    pointer_ = byte;
    pointerNext_ = false;
  }
  return true;
}

uint8_t I2cRtc::ReadByte(VirtualTime at) {
  reads_++;
  const uint8_t value = Register(pointer_, at);
  pointer_ = static_cast<uint8_t>(pointer_ + 1);
  return value;
}

uint8_t I2cRtc::Register(unsigned index, VirtualTime at) const {
  const std::time_t seconds = static_cast<std::time_t>(start_ + static_cast<int64_t>(at / kSecond));
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  // Tens go in the high nibble: 59 gives 0x59, and the year 2024 (tm_year 124) gives 0x24.
  auto bcd = [](int value) { return static_cast<uint8_t>(((value / 10) << 4) | (value % 10)); };
  switch (index) {
    case 0: return bcd(tm.tm_sec);
    case 1: return bcd(tm.tm_min);
    case 2: return bcd(tm.tm_hour);
    case 3: return static_cast<uint8_t>(tm.tm_wday);
    case 4: return bcd(tm.tm_mday);
    case 5: return bcd(tm.tm_mon + 1);
    case 6: return bcd(tm.tm_year % 100);
    default: return 0;
  }
}

}  // namespace zv
