// The board's buzzer: a piezo on a GPIO line that sounds while the line is
// driven high, which it is only when its pin is muxed to the GPIO function
// and the controller drives the line as an output. It records every sound
// with its start and length on the virtual clock, as a microphone beside
// the board would.
#pragma once

#include <cstdint>
#include <vector>

#include <Board/Clock.h>

#include "GpioController.h"

namespace zv {

class Buzzer {
 public:
  struct Sound {
    VirtualTime start;
    VirtualTime length;
  };

  // The buzzer on `line` of `gpio`, whose pin is the word at `muxOffset` of
  // `mux` and is a GPIO while that word holds `gpioFunction`.
  Buzzer(Clock &clock, GpioController &gpio, unsigned line, PinMux &mux, uint64_t muxOffset, uint32_t gpioFunction);

  // Every sound so far; one still going is reported up to now.
  std::vector<Sound> Sounds() const;
  bool Sounding() const { return sounding_; }
  void Clear();

 private:
  void Update();

  Clock &clock_;
  GpioController &gpio_;
  unsigned line_;
  PinMux &mux_;
  uint64_t muxOffset_;
  uint32_t gpioFunction_;
  bool sounding_ = false;
  VirtualTime start_ = 0;
  std::vector<Sound> sounds_;
};

}  // namespace zv
