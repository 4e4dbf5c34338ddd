/*
 * Runs UEFI events, timers and task priority levels (TPLs) on the board's virtual clock. A signal
 * or an expired timer marks an event and queues its notify function by TPL, and Dispatch runs the
 * queues from the highest level down to just above the level it is given. Each clock advance
 * enters through OnClock, so services that let time pass can run notify functions before they
 * return. Events are shared pointers because a notify function may close any event, including its
 * own. Wait and Check consume the signaled state, moving the clock so that polling firmware makes
 * progress.
 */
#include "Events.h"

#include <algorithm>

#include <Board/Failure.h>
#include "Guid.h"
#include "Platform.h"

namespace zv {

// Both callbacks capture this, so the destructor has to remove them, and the board's clock must
// outlive the manager. One reports time passing; the other tells the clock when the next timer is
// due.
EventManager::EventManager(Platform &platform) : platform_(platform) {
  Clock &clock = platform_.GetBoard().GetClock();
  clockListener_ = clock.OnAdvance([this](VirtualTime) { OnClock(); });
  deadlineSource_ = clock.AddDeadlineSource([this] { return NextTimerDeadline(); });
}

EventManager::~EventManager() {
  Clock &clock = platform_.GetBoard().GetClock();
  clock.Remove(clockListener_);
  clock.Remove(deadlineSource_);
}

// Raising runs nothing. It returns the old level, which the caller hands back to RestoreTpl.
// Asking for the current level again is allowed.
EFI_TPL EventManager::RaiseTpl(EFI_TPL newTpl) {
  if (newTpl < tpl_ || newTpl > TPL_HIGH_LEVEL) {
    Fail("RaiseTPL(" + std::to_string(newTpl) + ") at TPL " + std::to_string(tpl_) +
         ": a raise may not lower the level or go above TPL_HIGH_LEVEL");
  }
  EFI_TPL old = tpl_;
  tpl_ = newTpl;
  return old;
}

void EventManager::RestoreTpl(EFI_TPL oldTpl) {
  if (oldTpl > tpl_) {
    Fail("RestoreTPL(" + std::to_string(oldTpl) + ") at TPL " + std::to_string(tpl_) +
         ": a restore may not raise the level");
  }
  // The level drops inside Dispatch, after the pending work. Going from TPL 16 to 4 first runs
  // what is queued at levels 31 down to 5, then sets 4.
  Dispatch(oldTpl);
}

// The handle is used as a map key and not dereferenced, so a stale or made-up one gives null. The
// shared pointer keeps the event alive for the caller even if it is closed meanwhile.
std::shared_ptr<Event> EventManager::Lookup(EFI_EVENT event) const {
  auto it = events_.find(event);
  return (it == events_.end()) ? nullptr : it->second;
}

// The raw pointer is valid while the event stays in the map. Code that may run notify functions
// needs Lookup instead.
Event *EventManager::Find(EFI_EVENT event) const { return Lookup(event).get(); }

// Sorted by serial, that is by creation. The map's keys are addresses, whose order could differ
// between runs.
std::vector<EFI_EVENT> EventManager::Events() const {
  std::vector<std::pair<uint64_t, EFI_EVENT>> order;
  for (const auto &[handle, e] : events_) {
    order.emplace_back(e->serial, handle);
  }
  std::sort(order.begin(), order.end());
  std::vector<EFI_EVENT> out;
  for (auto &[serial, handle] : order) {
    out.push_back(handle);
  }
  return out;
}

std::vector<EFI_EVENT> EventManager::EventsOfGroup(const EFI_GUID &group) const {
  // Only notify-signal events take part in a group's signal.
  std::vector<EFI_EVENT> out;
  for (EFI_EVENT handle : Events()) {
    const Event *e = Find(handle);
    if (e->inGroup && e->group == group && (e->type & EVT_NOTIFY_SIGNAL) != 0) {
      out.push_back(handle);
    }
  }
  return out;
}

EFI_STATUS EventManager::Create(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify, const VOID *context,
                                const EFI_GUID *group, EFI_EVENT *event, const std::string &owner) {
  if (event == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The two legacy signal types stand for their event groups.
  if (type == EVT_SIGNAL_EXIT_BOOT_SERVICES || type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
    if (group != nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // From here on a legacy type is an ordinary group member. It skips the table below, which
    // would refuse it because of its extra type bits.
    group = (type == EVT_SIGNAL_EXIT_BOOT_SERVICES) ? &gEfiEventExitBootServicesGuid
                                                    : &gEfiEventVirtualAddressChangeGuid;
  } else {
    // EVT_RUNTIME may accompany any listed type, so it is masked out first. Wait and signal
    // notification together are not in the list and are refused.
    const UINT32 base = type & ~static_cast<UINT32>(EVT_RUNTIME);
    static const UINT32 kValid[] = {0, EVT_TIMER, EVT_NOTIFY_WAIT, EVT_NOTIFY_SIGNAL, EVT_TIMER | EVT_NOTIFY_WAIT,
                                    EVT_TIMER | EVT_NOTIFY_SIGNAL};
    if (std::find(std::begin(kValid), std::end(kValid), base) == std::end(kValid)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  if ((type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) != 0) {
    // Notify levels lie strictly between TPL_APPLICATION (4) and TPL_HIGH_LEVEL (31). Dispatch
    // relies on this check: a queued event has a function to call and a level above 0.
    if (notify == nullptr || notifyTpl <= TPL_APPLICATION || notifyTpl >= TPL_HIGH_LEVEL) {
      return EFI_INVALID_PARAMETER;
    }
  }

  auto e = std::make_shared<Event>();
  e->type = type;
  e->notifyTpl = notifyTpl;
  e->notify = notify;
  e->context = const_cast<VOID *>(context);
  if (group != nullptr) {
    e->inGroup = true;
    e->group = *group;
  }
  e->owner = owner;
  e->serial = nextSerial_++;
  // The handle is the event's own address, read before the move into the map empties e.
  EFI_EVENT handle = e.get();
  events_[handle] = std::move(e);
  *event = handle;
  return EFI_SUCCESS;
}

EFI_STATUS EventManager::SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 triggerTime) {
  auto e = Lookup(event);
  // The unsigned cast makes a negative delay type large, so one comparison refuses values on both
  // sides of the enum.
  if (!e || (e->type & EVT_TIMER) == 0 || static_cast<unsigned>(type) > TimerRelative) {
    return EFI_INVALID_PARAMETER;
  }
  const VirtualTime now = platform_.GetBoard().GetClock().Now();
  switch (type) {
    case TimerCancel:
      // Stops future expiry. A notification that is already queued still runs.
      e->armed = false;
      break;
    case TimerPeriodic:
      e->armed = true;
      // A period of 0 means once per timer tick. Stored as 0, it would be taken for a one-shot
      // timer, since CheckTimers tells the two apart by the period.
      e->period = (triggerTime == 0) ? kTimerTick : triggerTime;
      e->deadline = now + e->period;
      break;
    case TimerRelative:
      e->armed = true;
      e->period = 0;
      // A trigger time of 0 is due at once but does not fire here: the next clock advance finds
      // it.
      e->deadline = now + triggerTime;
      break;
  }
  return EFI_SUCCESS;
}

// An event sits in a queue at most once, and events of the same level run in the order they were
// queued.
void EventManager::Queue(const std::shared_ptr<Event> &event) {
  if (!event->queued) {
    event->queued = true;
    queues_[event->notifyTpl].push_back(event);
  }
}

void EventManager::Dispatch(EFI_TPL level) {
  for (;;) {
    // Makes up for a timer check put off at TPL_HIGH_LEVEL. It is tested on each pass, because a
    // notify function may itself raise the level and let time pass.
    if (timerCheckPending_ && level < TPL_HIGH_LEVEL && !timersStopped_) {
      timerCheckPending_ = false;
      CheckTimers();
    }
    // 0 stands for nothing to run, which no queued event's level can be. The search starts at the
    // top on every pass, so a higher event queued by the last notify function goes first.
    EFI_TPL top = 0;
    for (EFI_TPL t = TPL_HIGH_LEVEL; t > level; t--) {
      if (!queues_[t].empty()) {
        top = t;
        break;
      }
    }
    if (top == 0) {
      break;
    }
    std::shared_ptr<Event> e = queues_[top].front();
    queues_[top].pop_front();
    // Cleared before the call, so the notify function can cause its own event to be queued again.
    e->queued = false;
    if (e->closed) {
      continue;
    }
    // A signal event is reset before its function runs, so a signal arriving during the call
    // counts as a new one. A wait event keeps its state for CheckInternal to consume.
    if ((e->type & EVT_NOTIFY_SIGNAL) != 0) {
      e->signaled = false;
    }
    // The function runs at its own level. A Signal from inside it dispatches just the events above
    // that level; the others wait for this loop.
    tpl_ = top;
    e->notify(e.get(), e->context);
    if (tpl_ != top) {
      Fail("the notify function of an event created by " + e->owner + " returned at TPL " + std::to_string(tpl_) +
           "; it was called at TPL " + std::to_string(top));
    }
  }
  tpl_ = level;
}

// Marks and queues what is due but calls no notify function, so the caller must dispatch
// afterwards.
void EventManager::CheckTimers() {
  const VirtualTime now = platform_.GetBoard().GetClock().Now();
  std::vector<std::shared_ptr<Event>> due;
  for (const auto &[handle, e] : events_) {
    if (e->armed && e->deadline <= now) {
      due.push_back(e);
    }
  }
  // Earlier deadlines are served first, and equal ones in creation order, so the outcome does not
  // depend on map order.
  std::sort(due.begin(), due.end(), [](const auto &a, const auto &b) {
    return a->deadline != b->deadline ? a->deadline < b->deadline : a->serial < b->serial;
  });
  for (auto &e : due) {
    if (e->closed || !e->armed || e->deadline > now) {
      continue;
    }
    if (e->period != 0) {
      // Counting from the old deadline keeps a periodic timer from drifting. Missed periods merge
      // into one signal: with period 10 and deadline 100, time 105 gives 110, but at time 137 the
      // step to 110 is already past, so the next is 147.
      e->deadline += e->period;
      if (e->deadline <= now) {
        e->deadline = now + e->period;
      }
    } else {
      e->armed = false;
    }
    // A timer on a group event signals the whole group, as Signal does.
    if (e->inGroup && (e->type & EVT_NOTIFY_SIGNAL) != 0) {
      for (EFI_EVENT member : EventsOfGroup(e->group)) {
        auto m = Lookup(member);
        if (!m->signaled) {
          m->signaled = true;
          Queue(m);
        }
      }
    } else if (!e->signaled) {
      e->signaled = true;
      if ((e->type & EVT_NOTIFY_SIGNAL) != 0) {
        Queue(e);
      }
    }
  }
}

void EventManager::OnClock() {
  // A timer interrupt: masked at TPL_HIGH_LEVEL, served when it drops, and
  // gone with the boot services.
  if (timersStopped_) {
    return;
  }
  if (tpl_ >= TPL_HIGH_LEVEL) {
    timerCheckPending_ = true;
    return;
  }
  CheckTimers();
  // Runs just the events above the current level. Lower ones stay queued until RestoreTpl drops
  // far enough.
  Dispatch(tpl_);
}

// Empty when no timer is armed or timers are stopped. The value can already be past, for example
// while checks are put off at TPL_HIGH_LEVEL.
std::optional<VirtualTime> EventManager::NextTimerDeadline() const {
  std::optional<VirtualTime> next;
  if (timersStopped_) {
    return next;
  }
  for (const auto &[handle, e] : events_) {
    if (e->armed && (!next || e->deadline < *next)) {
      next = e->deadline;
    }
  }
  return next;
}

EFI_STATUS EventManager::Signal(EFI_EVENT event) {
  auto e = Lookup(event);
  if (!e) {
    return EFI_INVALID_PARAMETER;
  }
  // Signaling one member signals all of them, and SignalGroup does the dispatch.
  if (e->inGroup && (e->type & EVT_NOTIFY_SIGNAL) != 0) {
    SignalGroup(e->group);
    return EFI_SUCCESS;
  }
  e->signals++;
  e->lastSignal = platform_.GetBoard().GetClock().Now();
  // Signaling an event that is already signaled updates the count and time above but queues
  // nothing more.
  if (!e->signaled) {
    e->signaled = true;
    if ((e->type & EVT_NOTIFY_SIGNAL) != 0) {
      Queue(e);
    }
  }
  Dispatch(tpl_);
  return EFI_SUCCESS;
}

// All members are queued before any runs, so TPL decides the order first and creation second: a
// member at TPL 16 runs before an older one at TPL 8.
void EventManager::SignalGroup(const EFI_GUID &group) {
  for (EFI_EVENT member : EventsOfGroup(group)) {
    auto m = Lookup(member);
    if (!m->signaled) {
      m->signaled = true;
      Queue(m);
    }
  }
  Dispatch(tpl_);
}

EFI_STATUS EventManager::CheckInternal(const std::shared_ptr<Event> &e) {
  if ((e->type & EVT_NOTIFY_SIGNAL) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  // A wait event's notify function is how it finds out (it polls).
  if (!e->signaled && (e->type & EVT_NOTIFY_WAIT) != 0) {
    // The function runs right here if its level is above the current one. Otherwise it stays
    // queued and this check reports not ready.
    Queue(e);
    Dispatch(tpl_);
  }
  if (e->signaled) {
    // A successful check uses the signal up, so the next one needs a new signal.
    e->signaled = false;
    return EFI_SUCCESS;
  }
  return EFI_NOT_READY;
}

EFI_STATUS EventManager::Check(EFI_EVENT event) {
  auto e = Lookup(event);
  if (!e) {
    return EFI_INVALID_PARAMETER;
  }
  // Each check costs a little virtual time, so a loop polling CheckEvent reaches its timer's
  // deadline. The advance may run a notify function that closes this event, hence the second test.
  platform_.GetBoard().GetClock().Advance(kCheckEventStep);
  if (e->closed) {
    return EFI_INVALID_PARAMETER;
  }
  return CheckInternal(e);
}

EFI_STATUS EventManager::Wait(UINTN count, EFI_EVENT *events, UINTN *index) {
  if (count == 0 || events == nullptr || index == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (tpl_ != TPL_APPLICATION) {
    return EFI_UNSUPPORTED;
  }
  Clock &clock = platform_.GetBoard().GetClock();
  VirtualTime idle = 0;
  for (;;) {
    bool polling = false;
    std::string owners;
    // Handles are looked up afresh each round, since notify functions may close events in between.
    // If several are signaled, the lowest index is returned and the others keep their signal.
    for (UINTN i = 0; i < count; i++) {
      auto e = Lookup(events[i]);
      if (!e || (e->type & EVT_NOTIFY_SIGNAL) != 0) {
        *index = i;
        return EFI_INVALID_PARAMETER;
      }
      EFI_STATUS status = CheckInternal(e);
      if (status != EFI_NOT_READY) {
        *index = i;
        return status;
      }
      polling |= (e->type & EVT_NOTIFY_WAIT) != 0;
      owners += (owners.empty() ? "" : ", ") + e->owner;
    }

    // Nothing yet: let time pass to whatever can happen next.
    if (auto next = clock.NextDeadline()) {
      // Jumps straight to the next deadline but moves by at least 1: with both the deadline and
      // now at 50, the clock goes to 51 and the wait cannot stall.
      clock.AdvanceTo(std::max(*next, clock.Now() + 1));
      idle = 0;
    } else if (polling && idle < kIdleWaitLimit) {
      // With no deadline ahead, a wait event can still become ready by polling, so time goes on in
      // small steps. The limit covers one unbroken stretch, as any deadline resets idle.
      clock.Advance(kIdleStep);
      idle += kIdleStep;
    } else {
      // Without a deadline or a function to poll, the wait could not end, so it fails and names
      // the events' owners.
      Fail("WaitForEvent on " + std::to_string(count) + " event(s) of " + owners +
           (polling ? " polled for " + FormatTime(kIdleWaitLimit) + " with no timer set"
                    : ": no timer is set and nothing else can signal them") +
           " (" + FormatTime(clock.Now()) + ")");
    }
  }
}

EFI_STATUS EventManager::Close(EFI_EVENT event) {
  auto e = Lookup(event);
  if (!e) {
    return EFI_INVALID_PARAMETER;
  }
  // Erasing drops the map's reference, but a queue may still hold the event. The closed flag makes
  // Dispatch discard it there.
  e->closed = true;
  e->armed = false;
  events_.erase(event);
  platform_.Handles().ForgetEvent(event);
  return EFI_SUCCESS;
}

//
// The boot services of this area.
//
namespace {

EFI_TPL EFIAPI CoreRaiseTpl(EFI_TPL NewTpl) { return Platform::ForBootService("RaiseTPL").Events().RaiseTpl(NewTpl); }

VOID EFIAPI CoreRestoreTpl(EFI_TPL OldTpl) { Platform::ForBootService("RestoreTPL").Events().RestoreTpl(OldTpl); }

// A plain event is one without a group. The owner, shown when a notify function or a wait goes
// wrong, is taken from this function's return address.
EFI_STATUS EFIAPI CoreCreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                  VOID *NotifyContext, EFI_EVENT *Event) {
  Platform &p = Platform::ForBootService("CreateEvent");
  return p.Events().Create(Type, NotifyTpl, NotifyFunction, NotifyContext, nullptr, Event,
                           p.OwnerOf(__builtin_return_address(0)));
}

EFI_STATUS EFIAPI CoreCreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                    CONST VOID *NotifyContext, CONST EFI_GUID *EventGroup, EFI_EVENT *Event) {
  Platform &p = Platform::ForBootService("CreateEventEx");
  if (EventGroup != nullptr &&
      (Type == EVT_SIGNAL_EXIT_BOOT_SERVICES || Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE)) {
    return EFI_INVALID_PARAMETER;
  }
  return p.Events().Create(Type, NotifyTpl, NotifyFunction, NotifyContext, EventGroup, Event,
                           p.OwnerOf(__builtin_return_address(0)));
}

EFI_STATUS EFIAPI CoreSetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  return Platform::ForBootService("SetTimer").Events().SetTimer(Event, Type, TriggerTime);
}

EFI_STATUS EFIAPI CoreWaitForEvent(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index) {
  return Platform::ForBootService("WaitForEvent").Events().Wait(NumberOfEvents, Event, Index);
}

EFI_STATUS EFIAPI CoreSignalEvent(EFI_EVENT Event) {
  return Platform::ForBootService("SignalEvent").Events().Signal(Event);
}

EFI_STATUS EFIAPI CoreCloseEvent(EFI_EVENT Event) {
  return Platform::ForBootService("CloseEvent").Events().Close(Event);
}

EFI_STATUS EFIAPI CoreCheckEvent(EFI_EVENT Event) {
  return Platform::ForBootService("CheckEvent").Events().Check(Event);
}

}  // namespace

// Fills the event, timer and TPL entries. CheckEvent and WaitForEvent may let virtual time pass,
// so other notify functions can run inside them.
void FillEventServices(EFI_BOOT_SERVICES &bs) {
  bs.RaiseTPL = CoreRaiseTpl;
  bs.RestoreTPL = CoreRestoreTpl;
  bs.CreateEvent = CoreCreateEvent;
  bs.CreateEventEx = CoreCreateEventEx;
  bs.SetTimer = CoreSetTimer;
  bs.WaitForEvent = CoreWaitForEvent;
  bs.SignalEvent = CoreSignalEvent;
  bs.CloseEvent = CoreCloseEvent;
  bs.CheckEvent = CoreCheckEvent;
}

}  // namespace zv
