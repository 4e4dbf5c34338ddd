// A GPIO controller of the Zv4860 (CPU-die and I/O-die alike): output data
// at +0x00, direction at +0x04 (bit set = output) and the input level at
// +0x50, one bit per line. An output line reads back the level it drives;
// an input line reads what the board puts on it. Other registers of the
// block hold what is written. All of it is volatile.
//
// The pin multiplexer beside it is a register file of one 32-bit word per
// pin, the pin's function; PinMux keeps it volatile too. A pin comes out of
// reset with function 0 unless the board says otherwise, and what is wired
// to a pin can watch its function change.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include <Board/Bus.h>

namespace zv {

class GpioController : public Model {
 public:
  static constexpr uint64_t kSize = 0x10000;
  static constexpr uint64_t kData = 0x00;
  static constexpr uint64_t kDirection = 0x04;
  static constexpr uint64_t kInput = 0x50;

  uint64_t Read(uint64_t offset, unsigned width) override;
  void Write(uint64_t offset, unsigned width, uint64_t value) override;
  void Reset(ResetKind kind) override;

  // What the board drives on input lines (kept across resets: it is wiring).
  void SetExternalLevel(unsigned line, bool high);

  uint32_t Data() const { return data_; }
  uint32_t Direction() const { return direction_; }
  bool IsOutput(unsigned line) const { return (direction_ >> line) & 1; }
  // The level of a line as the board sees it.
  bool Level(unsigned line) const;

  // The levels of all lines as the board sees them.
  uint32_t Levels() const { return (data_ & direction_) | (external_ & ~direction_); }

  // Called with the line levels before and after every change of them;
  // what is wired to a line listens here. Observers are wiring: they stay
  // across resets.
  using LevelObserver = std::function<void(uint32_t before, uint32_t after)>;
  void OnLevelChange(LevelObserver observer) { observers_.push_back(std::move(observer)); }

 private:
  void Notify(uint32_t before);

  std::vector<LevelObserver> observers_;
  uint32_t data_ = 0;
  uint32_t direction_ = 0;
  uint32_t external_ = 0;
  std::map<uint64_t, uint32_t> other_;
};

class PinMux : public Model {
 public:
  static constexpr uint64_t kSize = 0x10000;

  uint64_t Read(uint64_t offset, unsigned width) override;
  void Write(uint64_t offset, unsigned width, uint64_t value) override;
  void Reset(ResetKind kind) override;

  uint32_t Function(uint64_t offset) const;

  // The function a pin takes at every reset (wiring: kept across resets);
  // it takes it at once, as at power-on.
  void SetResetFunction(uint64_t offset, uint32_t function);
  // Called after every write and every reset; observers are wiring too.
  void OnChange(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

 private:
  void Notify();

  std::map<uint64_t, uint32_t> words_;
  std::map<uint64_t, uint32_t> resetWords_;
  std::vector<std::function<void()>> observers_;
};

}  // namespace zv
