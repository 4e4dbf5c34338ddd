#include "SerdesMacro.h"

#include <Board/Failure.h>

namespace zv {

SerdesMacro::SerdesMacro(std::string name)
    : csr_(std::make_shared<Window>(name + " CSR", kCsrWindow, true)),
      ctrl_(std::make_shared<Window>(name + " control", kCtrlWindow, false)) {}

void SerdesMacro::Window::Check(uint64_t offset, unsigned width) const {
  if (width != 4 || (offset & 3) != 0 || offset >= size_) {
    Fail("SerDes " + name_ + ": access of " + std::to_string(width) + " bytes at offset " + Hex(offset) +
         " (only aligned 32-bit words)");
  }
}

uint64_t SerdesMacro::Window::Read(uint64_t offset, unsigned width) {
  Check(offset, width);
  auto it = words_.find(offset);
  return it == words_.end() ? 0 : it->second;
}

void SerdesMacro::Window::Write(uint64_t offset, unsigned width, uint64_t value) {
  Check(offset, width);
  // A CSR is the low half of its word; the high half reads 0.
  words_[offset] = halfWords_ ? static_cast<uint32_t>(value & 0xFFFF) : static_cast<uint32_t>(value);
}

uint16_t SerdesMacro::CsrValue(uint32_t reg) const {
  auto it = csr_->words_.find(2ull * reg);
  return it == csr_->words_.end() ? 0 : static_cast<uint16_t>(it->second);
}

void SerdesMacro::SetCsr(uint32_t reg, uint16_t value) { csr_->words_[2ull * reg] = value; }

uint32_t SerdesMacro::CtrlValue(uint32_t offset) const {
  auto it = ctrl_->words_.find(offset);
  return it == ctrl_->words_.end() ? 0 : it->second;
}

void SerdesMacro::SetCtrl(uint32_t offset, uint32_t value) { ctrl_->words_[offset] = value; }

}  // namespace zv
