#include "Buzzer.h"

namespace zv {

Buzzer::Buzzer(Clock &clock, GpioController &gpio, unsigned line) : clock_(clock), line_(line) {
  gpio.OnLevelChange([this](uint32_t before, uint32_t after) {
    const uint32_t bit = 1u << line_;
    if ((before ^ after) & bit) {
      Change((after & bit) != 0);
    }
  });
}

void Buzzer::Change(bool high) {
  if (high && !sounding_) {
    sounding_ = true;
    start_ = clock_.Now();
  } else if (!high && sounding_) {
    sounding_ = false;
    sounds_.push_back({start_, clock_.Now() - start_});
  }
}

std::vector<Buzzer::Sound> Buzzer::Sounds() const {
  std::vector<Sound> sounds = sounds_;
  if (sounding_) {
    sounds.push_back({start_, clock_.Now() - start_});
  }
  return sounds;
}

void Buzzer::Clear() {
  sounds_.clear();
  if (sounding_) {
    start_ = clock_.Now();
  }
}

}  // namespace zv
