// The virtual clock of a run. Time is counted in 100 ns units (the unit of
// UEFI timer events) and moves only when something that takes time on real
// hardware happens: a delay, a wait for an event, a counter read or an event
// check inside a busy loop. Nothing on the host's wall clock matters.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace zv {

using VirtualTime = uint64_t;

constexpr VirtualTime kMicrosecond = 10;
constexpr VirtualTime kMillisecond = 10 * 1000;
constexpr VirtualTime kSecond = 10 * 1000 * 1000;

// "1.234567 s" style text, for messages and reports.
std::string FormatTime(VirtualTime time);

class Clock {
 public:
  using Listener = std::function<void(VirtualTime now)>;
  using DeadlineSource = std::function<std::optional<VirtualTime>()>;

  VirtualTime Now() const { return now_; }

  // Moves the clock forward. The move stops at every deadline that a source
  // reports on the way, so that a timer due in the middle of a long delay
  // fires at its own time; listeners run after each step (the core fires its
  // timers from one). A move of zero still runs the listeners once.
  void Advance(VirtualTime delta);
  void AdvanceTo(VirtualTime time);

  int OnAdvance(Listener listener);
  int AddDeadlineSource(DeadlineSource source);
  void Remove(int id);

  // The earliest deadline any source reports, if one lies ahead.
  std::optional<VirtualTime> NextDeadline() const;

  // Time beyond the budget fails the run; the context function tells what
  // was going on (the board names the last MMIO address read). 0 = none.
  void SetBudget(VirtualTime limit) { budget_ = limit; }
  VirtualTime Budget() const { return budget_; }
  void SetBudgetContext(std::function<std::string()> context) { budgetContext_ = std::move(context); }

 private:
  void Step(VirtualTime to);

  VirtualTime now_ = 0;
  VirtualTime budget_ = 0;
  int nextId_ = 1;
  std::map<int, Listener> listeners_;
  std::map<int, DeadlineSource> sources_;
  std::function<std::string()> budgetContext_;
};

}  // namespace zv
