#include "Buzzer.h"

namespace zv {

Buzzer::Buzzer(Clock &clock, GpioController &gpio, unsigned line, PinMux &mux, uint64_t muxOffset,
               uint32_t gpioFunction)
    : clock_(clock), gpio_(gpio), line_(line), mux_(mux), muxOffset_(muxOffset), gpioFunction_(gpioFunction) {
  gpio.OnLevelChange([this](uint32_t, uint32_t) { Update(); });
  mux.OnChange([this] { Update(); });
}

// The line is high only while the controller drives it (an input line has
// nothing on it but the buzzer), and reaches the buzzer only through the
// GPIO function of its pin.
void Buzzer::Update() {
  const bool high = mux_.Function(muxOffset_) == gpioFunction_ && gpio_.IsOutput(line_) && gpio_.Level(line_);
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
