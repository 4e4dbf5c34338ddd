// The board's buzzer: a piezo on a GPIO line that sounds while the line is
// driven high. It records every sound with its start and length on the
// virtual clock, as a microphone beside the board would.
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

  Buzzer(Clock &clock, GpioController &gpio, unsigned line);

  // Every sound so far; one still going is reported up to now.
  std::vector<Sound> Sounds() const;
  bool Sounding() const { return sounding_; }
  void Clear();

 private:
  void Change(bool high);

  Clock &clock_;
  unsigned line_;
  bool sounding_ = false;
  VirtualTime start_ = 0;
  std::vector<Sound> sounds_;
};

}  // namespace zv
