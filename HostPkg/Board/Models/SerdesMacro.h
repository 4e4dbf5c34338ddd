// One SerDes lane macro of the Zv4860's I/O die, as far as its register
// file goes: the CSR window (16-bit registers, each the low half of an
// aligned 32-bit word; 2 * n is register n) and the 32-bit control region
// outside the macro (resets, lane multiplexer and mode words). Registers hold
// what is written; only aligned 32-bit accesses are taken, anything else is
// a failure the test sees. Everything is volatile.
//
// The macro's behaviour (slice power, PLL lock, the microcontroller and its
// firmware RAM) builds on this register file.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <Board/Bus.h>

namespace zv {

class SerdesMacro {
 public:
  static constexpr uint64_t kCsrWindow = 0x80000;
  static constexpr uint64_t kCtrlWindow = 0x10000;

  explicit SerdesMacro(std::string name);

  // The two windows, to map at the macro's CSR and control bases.
  std::shared_ptr<Model> Csr() { return csr_; }
  std::shared_ptr<Model> Ctrl() { return ctrl_; }

  uint16_t CsrValue(uint32_t reg) const;
  void SetCsr(uint32_t reg, uint16_t value);
  uint32_t CtrlValue(uint32_t offset) const;
  void SetCtrl(uint32_t offset, uint32_t value);

 private:
  class Window : public Model {
   public:
    Window(std::string name, uint64_t size, bool halfWords) : name_(std::move(name)), size_(size), halfWords_(halfWords) {}
    uint64_t Read(uint64_t offset, unsigned width) override;
    void Write(uint64_t offset, unsigned width, uint64_t value) override;
    void Reset(ResetKind) override { words_.clear(); }

    std::map<uint64_t, uint32_t> words_;

   private:
    void Check(uint64_t offset, unsigned width) const;
    std::string name_;
    uint64_t size_;
    bool halfWords_;
  };

  std::shared_ptr<Window> csr_;
  std::shared_ptr<Window> ctrl_;
};

}  // namespace zv
