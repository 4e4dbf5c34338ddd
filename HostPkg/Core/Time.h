// The real-time clock behind GetTime and SetTime: a settable calendar time
// that runs with the virtual clock and survives resets, and can be made to
// fail as a dead RTC would.
#pragma once

#include <string>

#include <Board/Clock.h>
#include <Uefi.h>

namespace zv {

class RealTimeClock {
 public:
  RealTimeClock();

  EFI_STATUS GetTime(EFI_TIME *time, EFI_TIME_CAPABILITIES *capabilities, VirtualTime now) const;
  EFI_STATUS SetTime(const EFI_TIME *time, VirtualTime now);

  // Sets the time with no checks (board configuration, tests).
  void Preset(const EFI_TIME &time, VirtualTime now);
  void SetFailure(bool failGet, bool failSet) {
    failGet_ = failGet;
    failSet_ = failSet;
  }

  static bool Valid(const EFI_TIME &time);

 private:
  EFI_TIME base_{};
  VirtualTime baseAt_ = 0;
  bool failGet_ = false;
  bool failSet_ = false;
};

// Parses "2025-01-01T00:00:00"; fails the run on anything else.
EFI_TIME ParseTime(const std::string &text);

}  // namespace zv
