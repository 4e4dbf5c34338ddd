/*
 * Steps virtual time from deadline to deadline and calls the registered listeners after each step.
 * AdvanceTo asks the sources for the nearest deadline short of the target; Step sets now_, checks
 * the budget and runs the listeners. Listeners and sources take their ids from one counter, so an
 * id names one or the other and Remove can try both maps.
 */
#include "Clock.h"

#include <cstdio>
#include <vector>

#include "Failure.h"

namespace zv {

std::string FormatTime(VirtualTime time) {
  char text[40];
  std::snprintf(text, sizeof text, "%llu.%07llu s", static_cast<unsigned long long>(time / kSecond),
                static_cast<unsigned long long>(time % kSecond));
  return text;
}

void Clock::Advance(VirtualTime delta) { AdvanceTo(now_ + delta); }

void Clock::AdvanceTo(VirtualTime time) {
  if (time < now_) {
    time = now_;
  }

  // Deadlines already due are served by the listeners of the current step;
  // only those ahead split the move.
  do {
    // The sources are asked afresh on each pass, as a listener may have changed a deadline. From 0
    // to 100 with deadlines 30 and 70, the steps are 30, 70 and 100.
    VirtualTime step = time;
    for (const auto &[id, source] : sources_) {
      if (auto deadline = source(); deadline && *deadline > now_ && *deadline < step) {
        step = *deadline;
      }
    }
    Step(step);
  } while (now_ < time);
}

std::optional<VirtualTime> Clock::NextDeadline() const {
  std::optional<VirtualTime> earliest;
  for (const auto &[id, source] : sources_) {
    if (auto deadline = source(); deadline && (!earliest || *deadline < *earliest)) {
      earliest = deadline;
    }
  }
  if (earliest && *earliest <= now_) {
    return now_;
  }
  return earliest;
}

void Clock::Step(VirtualTime to) {
  // A listener may itself move the clock (a timer notify that stalls); time
  // never goes back.
  if (to > now_) {
    now_ = to;
  }
  if (budget_ != 0 && now_ > budget_) {
    std::string context = budgetContext_ ? budgetContext_() : std::string();
    Fail("virtual-time budget of " + FormatTime(budget_) + " exceeded at " + FormatTime(now_) +
         (context.empty() ? std::string() : "; " + context));
  }

  // The copy lets a listener add or remove listeners without upsetting the loop; one removed
  // meanwhile is still called in this step.
  std::vector<Listener> listeners;
  for (const auto &[id, listener] : listeners_) {
    listeners.push_back(listener);
  }
  for (auto &listener : listeners) {
    listener(now_);
  }
}

int Clock::OnAdvance(Listener listener) {
  listeners_[nextId_] = std::move(listener);
  return nextId_++;
}

int Clock::AddDeadlineSource(DeadlineSource source) {
  sources_[nextId_] = std::move(source);
  return nextId_++;
}

void Clock::Remove(int id) {
  listeners_.erase(id);
  sources_.erase(id);
}

}  // namespace zv
