/*
 * Registers of the GPIO controller and the pin multiplexer, both kept in memory as 32-bit words;
 * an access of any other width ends in Fail. Each GPIO change samples the line levels first and
 * hands them to Notify, so observers hear only of levels that really moved. The multiplexer
 * compares nothing and calls its observers after each write, reset or new reset function.
 */
#include "GpioController.h"

#include <Board/Failure.h>

namespace zv {

namespace {

void CheckWord(uint64_t offset, unsigned width, const char *block) {
  if (width != 4) {
    Fail(std::string(block) + ": access of " + std::to_string(width) + " bytes at offset " + Hex(offset) +
         "; the registers are 32-bit");
  }
}

}  // namespace

uint64_t GpioController::Read(uint64_t offset, unsigned width) {
  CheckWord(offset, width, "GPIO");
  switch (offset) {
    case kData:
      return data_;
    case kDirection:
      return direction_;
    case kInput:
      // Data bits of input lines stay hidden: data 0b11, direction 0b01 and external 0 read 0b01.
      return (data_ & direction_) | (external_ & ~direction_);
    default: {
      auto it = other_.find(offset);
      return it == other_.end() ? 0 : it->second;
    }
  }
}

void GpioController::Write(uint64_t offset, unsigned width, uint64_t value) {
  CheckWord(offset, width, "GPIO");
  // Sampled before the registers change; taken later, Notify would find no difference.
  const uint32_t before = Levels();
  switch (offset) {
    case kData:
      data_ = static_cast<uint32_t>(value);
      break;
    case kDirection:
      direction_ = static_cast<uint32_t>(value);
      break;
    case kInput:
      break;  // read-only
    default:
      other_[offset] = static_cast<uint32_t>(value);
      break;
  }
  Notify(before);
}

// The external levels survive, so with every line an input again, a line the board holds high
// still reads high.
void GpioController::Reset(ResetKind) {
  const uint32_t before = Levels();
  data_ = 0;
  direction_ = 0;
  other_.clear();
  Notify(before);
}

void GpioController::Notify(uint32_t before) {
  const uint32_t after = Levels();
  if (after != before) {
    for (auto &observer : observers_) {
      observer(before, after);
    }
  }
}

void GpioController::SetExternalLevel(unsigned line, bool high) {
  const uint32_t before = Levels();
  if (high) {
    // The line must be below 32, the width of the shifted word.
    external_ |= 1u << line;
  } else {
    external_ &= ~(1u << line);
  }
  Notify(before);
}

bool GpioController::Level(unsigned line) const { return (Levels() >> line) & 1; }

uint64_t PinMux::Read(uint64_t offset, unsigned width) {
  CheckWord(offset, width, "pin multiplexer");
  return Function(offset);
}

void PinMux::Write(uint64_t offset, unsigned width, uint64_t value) {
  CheckWord(offset, width, "pin multiplexer");
  words_[offset] = static_cast<uint32_t>(value);
  Notify();
}

void PinMux::Reset(ResetKind) {
  // Replaces the whole map: a pin written since but without a reset function reads 0 again.
  words_ = resetWords_;
  Notify();
}

void PinMux::SetResetFunction(uint64_t offset, uint32_t function) {
  resetWords_[offset] = function;
  words_[offset] = function;
  Notify();
}

void PinMux::Notify() {
  for (auto &observer : observers_) {
    observer();
  }
}

uint32_t PinMux::Function(uint64_t offset) const {
  auto it = words_.find(offset);
  return it == words_.end() ? 0 : it->second;
}

}  // namespace zv
