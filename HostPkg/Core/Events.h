// Events, task priority levels and timers of the emulated DXE core.
//
// Notify functions are queued per TPL and run when the level drops below
// theirs (at once if it already is). Timers run on the board's virtual
// clock: when the clock passes a deadline the timer's event is signalled, as
// a timer interrupt would, and notifies above the current TPL run.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <Board/Clock.h>
#include <Uefi.h>

namespace zv {

class Platform;

struct Event {
  UINT32 type = 0;
  EFI_TPL notifyTpl = 0;
  EFI_EVENT_NOTIFY notify = nullptr;
  VOID *context = nullptr;
  bool inGroup = false;
  EFI_GUID group{};
  std::string owner;  // image that created it, or "platform"
  uint64_t serial = 0;

  bool signaled = false;
  bool queued = false;
  // SignalEvent calls on this event (group signals not counted) and the
  // virtual time of the last.
  uint64_t signals = 0;
  VirtualTime lastSignal = 0;
  bool closed = false;

  bool armed = false;
  VirtualTime deadline = 0;
  VirtualTime period = 0;
};

class EventManager {
 public:
  // The period of a periodic timer set with a trigger time of 0.
  static constexpr VirtualTime kTimerTick = 10 * kMillisecond;
  // The time one CheckEvent call takes (firmware spins on it).
  static constexpr VirtualTime kCheckEventStep = kMicrosecond;
  // How long WaitForEvent idles on wait events that poll, with no timer
  // or other deadline set anywhere, before the wait counts as endless.
  static constexpr VirtualTime kIdleWaitLimit = 60 * kSecond;
  static constexpr VirtualTime kIdleStep = kMillisecond;

  explicit EventManager(Platform &platform);
  ~EventManager();

  EFI_TPL CurrentTpl() const { return tpl_; }
  EFI_TPL RaiseTpl(EFI_TPL newTpl);
  void RestoreTpl(EFI_TPL oldTpl);

  EFI_STATUS Create(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify, const VOID *context,
                    const EFI_GUID *group, EFI_EVENT *event, const std::string &owner);
  EFI_STATUS SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 triggerTime);
  EFI_STATUS Signal(EFI_EVENT event);
  EFI_STATUS Check(EFI_EVENT event);
  EFI_STATUS Wait(UINTN count, EFI_EVENT *events, UINTN *index);
  EFI_STATUS Close(EFI_EVENT event);

  // Signals every event of a group (ReadyToBoot, ExitBootServices, ...).
  void SignalGroup(const EFI_GUID &group);
  // ExitBootServices: the timer interrupt is off for the rest of the boot;
  // armed timers never fire.
  void StopTimers() { timersStopped_ = true; }

  Event *Find(EFI_EVENT event) const;
  std::vector<EFI_EVENT> Events() const;
  std::vector<EFI_EVENT> EventsOfGroup(const EFI_GUID &group) const;
  std::optional<VirtualTime> NextTimerDeadline() const;

 private:
  void OnClock();
  void CheckTimers();
  void Queue(const std::shared_ptr<Event> &event);
  void Dispatch(EFI_TPL level);
  EFI_STATUS CheckInternal(const std::shared_ptr<Event> &event);
  std::shared_ptr<Event> Lookup(EFI_EVENT event) const;

  Platform &platform_;
  EFI_TPL tpl_ = TPL_APPLICATION;
  bool timerCheckPending_ = false;
  bool timersStopped_ = false;
  uint64_t nextSerial_ = 1;
  std::map<EFI_EVENT, std::shared_ptr<Event>> events_;
  std::array<std::deque<std::shared_ptr<Event>>, TPL_HIGH_LEVEL + 1> queues_;
  int clockListener_ = 0;
  int deadlineSource_ = 0;
};

}  // namespace zv
