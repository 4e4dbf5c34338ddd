// The DXE core's semantics, driven through the real service tables as an
// image would call them: TPL and notify order, timers, protocol notify,
// WaitForEvent, the handle database and driver model, memory, variables,
// time, PCD and the reset path.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include <Core/Platform.h>
#include <Core/Guid.h>
#include <StandIns/Pcd/PcdStandIn.h>
#include <Protocol/DriverBinding.h>

#include <functional>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace zv {
namespace {

// Written as text this is 00000001-0002-0003-0102-030405060708. The board variable tests below
// spell that string out, so the two must stay equal.
EFI_GUID kGuidA = {0x1, 0x2, 0x3, {1, 2, 3, 4, 5, 6, 7, 8}};
EFI_GUID kGuidB = {0x9, 0x2, 0x3, {1, 2, 3, 4, 5, 6, 7, 8}};
EFI_GUID kGroup = {0xA, 0xB, 0xC, {8, 7, 6, 5, 4, 3, 2, 1}};

// Powers on a platform over a board that has nothing but a name. bs_ and rt_ are read once, right
// after PowerOn, so they keep the old addresses when a test moves the runtime services table.
class CoreTest : public ::testing::Test {
 protected:
  CoreTest() : board_(BoardConfig(nlohmann::json{{"name", "test"}})), platform_(board_) {
    platform_.PowerOn();
    bs_ = platform_.BootServices();
    rt_ = platform_.RuntimeServices();
  }

  // Runs f and returns the text of the PlatformFailure it throws, or an empty string when it
  // returns normally. Other exceptions pass through to googletest. Tests compare the result with
  // an empty string or search it for a phrase.
  template <typename F>
  std::string FailureOf(F &&f) {
    try {
      f();
    } catch (const PlatformFailure &failure) {
      return failure.what();
    }
    return "";
  }

  // Declared before platform_, which is built on a reference to it, so the board also outlives the
  // platform.
  Board board_;
  Platform platform_;
  EFI_BOOT_SERVICES *bs_;
  EFI_RUNTIME_SERVICES *rt_;
};

// Notify functions append their tag to the log given as context.
struct Tagged {
  // Not owned. The vector must be alive whenever the event that carries this struct can be
  // notified.
  std::vector<std::string> *log;
  std::string tag;
  EFI_TPL *tplSeen = nullptr;
};
void EFIAPI Record(EFI_EVENT, VOID *context) {
  auto *t = static_cast<Tagged *>(context);
  t->log->push_back(t->tag);
}

TEST_F(CoreTest, NotifiesWaitForTheTplToDropAndRunHighestFirst) {
  std::vector<std::string> log;
  Tagged callback{&log, "callback"}, notify{&log, "notify"}, callback2{&log, "callback2"};
  EFI_EVENT a, b, c;
  ASSERT_EQ(bs_->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, &callback, &a), EFI_SUCCESS);
  ASSERT_EQ(bs_->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Record, &notify, &b), EFI_SUCCESS);
  ASSERT_EQ(bs_->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, &callback2, &c), EFI_SUCCESS);

  // At TPL_HIGH_LEVEL none of the three notifies can run, so the signals below queue up.
  EFI_TPL old = bs_->RaiseTPL(TPL_HIGH_LEVEL);
  bs_->SignalEvent(a);
  bs_->SignalEvent(b);
  bs_->SignalEvent(c);
  bs_->SignalEvent(a);  // already pending: one notify
  EXPECT_TRUE(log.empty());
  bs_->RestoreTPL(TPL_NOTIFY);  // only levels above NOTIFY may run: none
  EXPECT_TRUE(log.empty());
  // Back at the original level the queue runs: b first for its higher TPL, then a before c,
  // because a was signalled first. The second signal of a adds no entry.
  bs_->RestoreTPL(old);
  EXPECT_EQ(log, (std::vector<std::string>{"notify", "callback", "callback2"}));

  // Signalled below its level, a notify runs before SignalEvent returns.
  log.clear();
  bs_->SignalEvent(a);
  EXPECT_EQ(log, std::vector<std::string>{"callback"});

  // Lowering with RaiseTPL or raising with RestoreTPL is a firmware bug.
  EXPECT_NE(FailureOf([&] { bs_->RaiseTPL(TPL_APPLICATION - 1); }), "");
}

TEST_F(CoreTest, PeriodicTimersFireOnTheVirtualClockAndCancel) {
  std::vector<std::string> log;
  Tagged tick{&log, "tick"};
  EFI_EVENT timer;
  ASSERT_EQ(bs_->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, &tick, &timer), EFI_SUCCESS);
  // SetTimer counts in units of 100 ns while Stall counts in microseconds, hence the two ways of
  // writing a duration in this test.
  ASSERT_EQ(bs_->SetTimer(timer, TimerPeriodic, 10 * kMillisecond), EFI_SUCCESS);
  const VirtualTime start = board_.GetClock().Now();

  // The ticks fall at 10, 20 and so on up to 90 ms; the one at 100 ms is not reached yet.
  bs_->Stall(95 * 1000);  // 95 ms: nine ticks, each at its own time
  EXPECT_EQ(log.size(), 9u);

  // Ticks while the TPL is up are one pending notify, run when it drops.
  log.clear();
  EFI_TPL old = bs_->RaiseTPL(TPL_NOTIFY);
  // This moves the clock from 95 to 145 ms, past the ticks at 100, 110, 120, 130 and 140 ms. Five
  // timer signals leave a single entry in the log.
  bs_->Stall(50 * 1000);
  EXPECT_TRUE(log.empty());
  bs_->RestoreTPL(old);
  EXPECT_EQ(log.size(), 1u);

  log.clear();
  bs_->SetTimer(timer, TimerCancel, 0);
  bs_->Stall(100 * 1000);
  EXPECT_TRUE(log.empty());
  // 95 + 50 + 100 ms of stalls make 245 ms: the service calls in between take no virtual time.
  EXPECT_EQ(board_.GetClock().Now() - start, 245 * kMillisecond);

  // A relative timer fires once.
  bs_->SetTimer(timer, TimerRelative, 3 * kMillisecond);
  // The stall is long enough for six periods of 3 ms, so a timer that repeated would show in the
  // log.
  bs_->Stall(20 * 1000);
  EXPECT_EQ(log.size(), 1u);
  // 7 is none of TimerCancel, TimerPeriodic and TimerRelative.
  EXPECT_EQ(bs_->SetTimer(timer, static_cast<EFI_TIMER_DELAY>(7), 1), EFI_INVALID_PARAMETER);
}

struct NotifySeen {
  EFI_BOOT_SERVICES *bs;
  // Written by RegisterProtocolNotify after the event has been created with this struct as
  // context. The notify function reads it from here, so the registration must come before the
  // first signal.
  VOID *registration;
  std::vector<VOID *> interfaces;
};
// Drains the registration: a LocateProtocol with a registration key hands out the next interface
// not yet reported under that key, and the loop stops when there is none left. Without the loop,
// several installs behind one pending notify would yield one interface.
void EFIAPI CollectNew(EFI_EVENT, VOID *context) {
  auto *seen = static_cast<NotifySeen *>(context);
  VOID *interface;
  while (seen->bs->LocateProtocol(&kGuidA, seen->registration, &interface) == EFI_SUCCESS) {
    seen->interfaces.push_back(interface);
  }
}

TEST_F(CoreTest, ProtocolNotifyRegistrationsSeeOnlyNewInterfaces) {
  int first = 1, second = 2, third = 3;
  EFI_HANDLE h1 = nullptr, h2 = nullptr, h3 = nullptr;
  // Installed before the registration, so the first signal of the event must not report it.
  ASSERT_EQ(bs_->InstallProtocolInterface(&h1, &kGuidA, EFI_NATIVE_INTERFACE, &first), EFI_SUCCESS);

  NotifySeen seen{bs_, nullptr, {}};
  EFI_EVENT event;
  ASSERT_EQ(bs_->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CollectNew, &seen, &event), EFI_SUCCESS);
  ASSERT_EQ(bs_->RegisterProtocolNotify(&kGuidA, event, &seen.registration), EFI_SUCCESS);
  bs_->SignalEvent(event);  // as EfiCreateProtocolNotifyEvent does
  EXPECT_TRUE(seen.interfaces.empty());

  ASSERT_EQ(bs_->InstallProtocolInterface(&h2, &kGuidA, EFI_NATIVE_INTERFACE, &second), EFI_SUCCESS);
  EXPECT_EQ(seen.interfaces, std::vector<VOID *>{&second});
  ASSERT_EQ(bs_->InstallProtocolInterface(&h3, &kGuidB, EFI_NATIVE_INTERFACE, &third), EFI_SUCCESS);
  // A reinstall counts as new even on h1, which is older than the registration. The third entry in
  // the list comes from here; the install of the same pointer under kGuidB just above adds
  // nothing, since the registration is for kGuidA.
  ASSERT_EQ(bs_->ReinstallProtocolInterface(h1, &kGuidA, &first, &third), EFI_SUCCESS);
  EXPECT_EQ(seen.interfaces, (std::vector<VOID *>{&second, &third}));

  // By handle: one handle per call, the ones not yet handed out.
  EFI_EVENT other;
  VOID *key;
  // An event of type 0 has no notify function, so nothing uses up this registration between the
  // explicit LocateHandle calls below.
  bs_->CreateEvent(0, 0, nullptr, nullptr, &other);
  bs_->RegisterProtocolNotify(&kGuidA, other, &key);
  EFI_HANDLE found[4];
  UINTN size = sizeof found;
  // h1 and h2 already carry kGuidA, but both were there before this key was registered.
  EXPECT_EQ(bs_->LocateHandle(ByRegisterNotify, nullptr, key, &size, found), EFI_NOT_FOUND);
  EFI_HANDLE h4 = nullptr;
  bs_->InstallProtocolInterface(&h4, &kGuidA, EFI_NATIVE_INTERFACE, &first);
  // The size is both input and output. The call before may have changed it, so it is set to the
  // full buffer again before each search.
  size = sizeof found;
  ASSERT_EQ(bs_->LocateHandle(ByRegisterNotify, nullptr, key, &size, found), EFI_SUCCESS);
  // The buffer has room for four handles, and the size comes back cut to the one that was found.
  EXPECT_EQ(size, sizeof(EFI_HANDLE));
  EXPECT_EQ(found[0], h4);
  size = sizeof found;
  EXPECT_EQ(bs_->LocateHandle(ByRegisterNotify, nullptr, key, &size, found), EFI_NOT_FOUND);
}

TEST_F(CoreTest, ProtocolInstallNotifiesRunByTplHighestFirst) {
  // Registered callback first: still the TPL_NOTIFY one runs first, as
  // under the protocol database's lock.
  std::vector<std::string> log;
  Tagged callback{&log, "callback"}, notify{&log, "notify"};
  EFI_EVENT low, high;
  VOID *lowKey, *highKey;
  ASSERT_EQ(bs_->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, &callback, &low), EFI_SUCCESS);
  ASSERT_EQ(bs_->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Record, &notify, &high), EFI_SUCCESS);
  ASSERT_EQ(bs_->RegisterProtocolNotify(&kGuidA, low, &lowKey), EFI_SUCCESS);
  ASSERT_EQ(bs_->RegisterProtocolNotify(&kGuidA, high, &highKey), EFI_SUCCESS);
  int a = 1, b = 2;
  EFI_HANDLE h = nullptr;
  // The install signals both events. The test runs at application level, so both notifies have
  // finished by the time the call returns and the log can be compared at once.
  ASSERT_EQ(bs_->InstallProtocolInterface(&h, &kGuidA, EFI_NATIVE_INTERFACE, &a), EFI_SUCCESS);
  EXPECT_EQ(log, (std::vector<std::string>{"notify", "callback"}));
  log.clear();
  // Swapping the interface signals the registrations as a first install does, in the same TPL
  // order.
  ASSERT_EQ(bs_->ReinstallProtocolInterface(h, &kGuidA, &a, &b), EFI_SUCCESS);
  EXPECT_EQ(log, (std::vector<std::string>{"notify", "callback"}));
}

// Each service called one level above the highest TPL the UEFI
// specification allows it fails the run, naming the call; at that level it
// works.
TEST_F(CoreTest, TheTplRestrictionTableIsEnforced) {
  struct Case {
    const char *service;
    // The level at which the call must still work; the loop tries this one and the next number up.
    EFI_TPL highest;
    // Captures the test's locals by reference. What counts is whether the run fails, not the
    // status the service returns: LocateProtocol, for one, finds no kGuidA interface here and
    // still passes.
    std::function<void()> call;
  };
  VOID *buffer = nullptr;
  UINT8 data = 1;
  EFI_EVENT event = nullptr;
  EFI_HANDLE handle = nullptr;
  int interface = 0;
  const Case cases[] = {
      {"AllocatePool", TPL_NOTIFY,
       [&] {
         // A successful allocation is undone at once, so the case leaves nothing behind. One level
         // higher the service throws before there is anything to free.
         if (bs_->AllocatePool(EfiBootServicesData, 8, &buffer) == EFI_SUCCESS) {
           bs_->FreePool(buffer);
         }
       }},
      {"CreateEvent", TPL_NOTIFY,
       [&] {
         if (bs_->CreateEvent(0, 0, nullptr, nullptr, &event) == EFI_SUCCESS) {
           bs_->CloseEvent(event);
         }
       }},
      {"InstallProtocolInterface", TPL_NOTIFY,
       [&] {
         handle = nullptr;
         if (bs_->InstallProtocolInterface(&handle, &kGuidB, EFI_NATIVE_INTERFACE, &interface) == EFI_SUCCESS) {
           bs_->UninstallProtocolInterface(handle, &kGuidB, &interface);
         }
       }},
      {"SetVariable", TPL_CALLBACK,
       [&] { rt_->SetVariable((CHAR16 *)u"T", &kGuidA, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &data); }},
      {"GetTime", TPL_CALLBACK,
       [&] {
         EFI_TIME t;
         rt_->GetTime(&t, nullptr);
       }},
      {"ConnectController", TPL_CALLBACK, [&] { bs_->ConnectController(handle, nullptr, nullptr, FALSE); }},
      {"LocateProtocol", TPL_NOTIFY, [&] { bs_->LocateProtocol(&kGuidA, nullptr, &buffer); }},
  };
  for (const Case &c : cases) {
    // Levels are plain numbers. For AllocatePool the first round runs at TPL_NOTIFY, which is 16,
    // and the second at 17, where the failure must contain "AllocatePool called at TPL 17".
    EFI_TPL old = bs_->RaiseTPL(c.highest);
    EXPECT_EQ(FailureOf(c.call), "") << c.service << " at its highest TPL";
    bs_->RestoreTPL(old);
    old = bs_->RaiseTPL(c.highest + 1);
    const std::string failure = FailureOf(c.call);
    EXPECT_NE(failure.find(std::string(c.service) + " called at TPL " + std::to_string(c.highest + 1)),
              std::string::npos)
        << c.service << ": " << failure;
    // FailureOf has caught the exception, but the level raised for this round still stands. It
    // must come down before the next case raises it again.
    bs_->RestoreTPL(old);
  }
  // Services the table does not restrict work at TPL_HIGH_LEVEL.
  EFI_TPL old = bs_->RaiseTPL(TPL_HIGH_LEVEL);
  EXPECT_EQ(FailureOf([&] { bs_->Stall(1); }), "");
  bs_->RestoreTPL(old);
}

TEST_F(CoreTest, WaitForEventRules) {
  EFI_EVENT timer, signal, plain;
  // Preset to a value outside both event arrays, so the first check of the index shows that
  // WaitForEvent wrote it.
  UINTN index = 99;
  ASSERT_EQ(bs_->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer), EFI_SUCCESS);
  // The log is null, so Record would crash on it. That is fine as long as this test does not
  // signal the event; it serves for the refusals alone.
  Tagged nothing{nullptr, ""};
  ASSERT_EQ(bs_->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, &nothing, &signal), EFI_SUCCESS);
  ASSERT_EQ(bs_->CreateEvent(0, 0, nullptr, nullptr, &plain), EFI_SUCCESS);

  // Waiting moves the clock to the timer.
  bs_->SetTimer(timer, TimerRelative, 50 * kMillisecond);
  const VirtualTime start = board_.GetClock().Now();
  // plain sits at place 0 and is not signalled, so the wait has to look past it and report place
  // 1.
  EFI_EVENT both[] = {plain, timer};
  // No event is signalled yet, so the wait advances the virtual clock to the next timer instead of
  // spinning. The clock ends up exactly 50 ms on.
  ASSERT_EQ(bs_->WaitForEvent(2, both, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(board_.GetClock().Now() - start, 50 * kMillisecond);
  EXPECT_EQ(bs_->CheckEvent(timer), EFI_NOT_READY);  // the wait consumed the signal

  // Only at TPL_APPLICATION, and never on a notify-signal event.
  EFI_TPL old = bs_->RaiseTPL(TPL_CALLBACK);
  EXPECT_EQ(bs_->WaitForEvent(1, &timer, &index), EFI_UNSUPPORTED);
  bs_->RestoreTPL(old);
  EFI_EVENT mixed[] = {plain, signal};
  // One event of the wrong kind spoils the whole call. The index names the event at fault, which
  // is signal at place 1.
  EXPECT_EQ(bs_->WaitForEvent(2, mixed, &index), EFI_INVALID_PARAMETER);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(bs_->CheckEvent(signal), EFI_INVALID_PARAMETER);

  // A signalled event returns at once; one nothing can signal fails the run.
  bs_->SignalEvent(plain);
  // plain has no timer; the explicit signal is what lets this wait end, and the wait uses that
  // signal up.
  EXPECT_EQ(bs_->WaitForEvent(1, &plain, &index), EFI_SUCCESS);
  // Now plain is unsignalled again, no timer is armed and no notify is due. The wait could not
  // end, so the platform fails the run instead of hanging.
  std::string failure = FailureOf([&] { bs_->WaitForEvent(1, &plain, &index); });
  EXPECT_NE(failure.find("nothing else can signal"), std::string::npos) << failure;
}

TEST_F(CoreTest, EventGroupsSignalTogether) {
  std::vector<std::string> log;
  Tagged one{&log, "one"}, two{&log, "two"}, boot{&log, "ready"};
  EFI_EVENT e1, e2, e3;
  bs_->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, &one, &kGroup, &e1);
  bs_->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Record, &two, &kGroup, &e2);
  bs_->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, &boot, &gEfiEventReadyToBootGuid, &e3);
  // Signalling one member signals all of kGroup. e2 was not signalled directly, yet its tag comes
  // first because of its higher TPL.
  bs_->SignalEvent(e1);
  EXPECT_EQ(log, (std::vector<std::string>{"two", "one"}));
  // Closing takes e2 out of its group and makes the handle invalid, which the second CloseEvent at
  // the end of the test relies on.
  bs_->CloseEvent(e2);
  log.clear();
  // The platform's own ready-to-boot signal goes through the group GUID, so it reaches e3 and
  // leaves e1, a member of another group, alone.
  platform_.SignalReadyToBoot();
  EXPECT_EQ(log, std::vector<std::string>{"ready"});
  EFI_EVENT bad;
  // This event type already stands for a group of its own, so CreateEventEx refuses it together
  // with a group GUID.
  EXPECT_EQ(bs_->CreateEventEx(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, Record, &one, &kGroup, &bad),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs_->CloseEvent(e2), EFI_INVALID_PARAMETER);
}

// An ExitBootServices notify that does what its context says.
struct ExitWork {
  std::vector<std::string> *log;
  std::string tag;
  EFI_BOOT_SERVICES *bs;
  // An allocation changes the memory map and with it the map key, which is what the exit tests
  // need to provoke.
  bool allocate = false;
};
void EFIAPI DoExitWork(EFI_EVENT, VOID *context) {
  auto *w = static_cast<ExitWork *>(context);
  // Logged before the allocation, so the tag is there even when the allocation ends the run.
  w->log->push_back(w->tag);
  if (w->allocate) {
    VOID *buffer = nullptr;
    w->bs->AllocatePool(EfiBootServicesData, 16, &buffer);
  }
}

TEST_F(CoreTest, ExitBootServicesSignalsItsGroupsInOrderAndEndsBootServices) {
  std::vector<std::string> log;
  // The before-exit notify may still use boot services; it allocates, so
  // the loader's first map key goes stale.
  ExitWork before{&log, "before", bs_, true}, exitCallback{&log, "exit callback", bs_},
      exitNotify{&log, "exit notify", bs_};
  Tagged tick{&log, "tick"};
  EFI_EVENT e1, e2, e3, timer;
  ASSERT_EQ(bs_->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, DoExitWork, &before,
                               &gEfiEventBeforeExitBootServicesGuid, &e1),
            EFI_SUCCESS);
  // Joins the exit group by event type, while e3 below joins the same group by GUID. Both must be
  // signalled together, ordered by TPL and not by creation.
  ASSERT_EQ(bs_->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, DoExitWork, &exitCallback, &e2),
            EFI_SUCCESS);
  ASSERT_EQ(bs_->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, DoExitWork, &exitNotify,
                               &gEfiEventExitBootServicesGuid, &e3),
            EFI_SUCCESS);
  ASSERT_EQ(bs_->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, &tick, &timer), EFI_SUCCESS);
  ASSERT_EQ(bs_->SetTimer(timer, TimerPeriodic, 10 * kMillisecond), EFI_SUCCESS);

  // Taken before the before-exit notify allocates, so it is out of date by the time
  // ExitBootServices compares it.
  UINTN key = platform_.Memory().MapKey();
  // The call signals the before-exit group first, whose notify allocates 16 bytes, and then finds
  // that the key no longer matches. The exit group has not been signalled at this point, so the
  // log holds one entry.
  EXPECT_EQ(platform_.ExitBootServices(key), EFI_INVALID_PARAMETER);
  EXPECT_EQ(log, std::vector<std::string>{"before"});

  // Half-way: the timer is off, and only the memory services are left.
  board_.GetClock().Advance(100 * kMillisecond);
  EXPECT_EQ(log, std::vector<std::string>{"before"});
  // After the refused attempt a call such as SignalEvent fails the run; GetMemoryMap has to go on
  // working, because the loader needs it for a fresh key.
  std::string failure = FailureOf([&] { bs_->SignalEvent(e2); });
  EXPECT_NE(failure.find("SignalEvent called after a failed ExitBootServices"), std::string::npos) << failure;

  std::vector<EFI_MEMORY_DESCRIPTOR> map(64);
  // Given in bytes and returned as the size used. 64 descriptors are room enough for the map of
  // this small board.
  UINTN mapSize = map.size() * sizeof(EFI_MEMORY_DESCRIPTOR), descriptorSize = 0;
  UINT32 version = 0;
  ASSERT_EQ(bs_->GetMemoryMap(&mapSize, map.data(), &key, &descriptorSize, &version), EFI_SUCCESS);
  // The key from GetMemoryMap just above matches, since nothing was allocated in between. The
  // before-exit notify does not run again, or it would make this key stale as well.
  ASSERT_EQ(platform_.ExitBootServices(key), EFI_SUCCESS);
  // The exit group by TPL; the before-exit group only once.
  EXPECT_EQ(log, (std::vector<std::string>{"before", "exit notify", "exit callback"}));

  // The system table loses its boot-time fields and keeps a valid CRC.
  EFI_SYSTEM_TABLE *st = platform_.SystemTable();
  EXPECT_EQ(st->BootServices, nullptr);
  EXPECT_EQ(st->ConOut, nullptr);
  EXPECT_EQ(st->ConsoleInHandle, nullptr);
  // The CRC is defined over the header and table with the CRC field itself at zero, so it is
  // checked on a copy.
  EFI_SYSTEM_TABLE copy = *st;
  copy.Hdr.CRC32 = 0;
  EXPECT_EQ(Crc32(&copy, sizeof copy), st->Hdr.CRC32);

  // GetMemoryMap is in this list too: it was still allowed after the refused attempt, and ends
  // with the accepted one.
  for (auto call : std::vector<std::function<void()>>{
           [&] { bs_->Stall(1); },
           [&] { bs_->CloseEvent(e1); },
           [&] { bs_->GetMemoryMap(&mapSize, map.data(), &key, &descriptorSize, &version); },
       }) {
    failure = FailureOf(call);
    EXPECT_NE(failure.find("called after ExitBootServices"), std::string::npos) << failure;
  }
  EXPECT_NE(FailureOf([&] { platform_.ExitBootServices(key); }).find("after boot services ended"),
            std::string::npos);
}

TEST_F(CoreTest, AnExitBootServicesNotifyThatAllocatesFailsTheRun) {
  std::vector<std::string> log;
  // With the fourth field set to true the notify allocates, this time from the exit group rather
  // than from the before-exit group.
  ExitWork exit{&log, "exit", bs_, true};
  EFI_EVENT e;
  ASSERT_EQ(bs_->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, DoExitWork, &exit, &e), EFI_SUCCESS);
  // Exit notifies run once the map key has been accepted. An allocation there would change the map
  // behind the loader's back, so it fails the run instead of returning a status.
  std::string failure = FailureOf([&] { platform_.ExitBootServices(); });
  EXPECT_NE(failure.find("AllocatePool called from an ExitBootServices notify function"), std::string::npos)
      << failure;
  // Platform code cannot change the map either.
  VOID *buffer = nullptr;
  // Goes to the memory tracker directly, past the service table. The key stays accepted after the
  // failure above, so this allocation is refused too, with a message of its own.
  failure = FailureOf([&] { platform_.Memory().AllocatePool(EfiBootServicesData, 8, &buffer, "platform", 0); });
  EXPECT_NE(failure.find("AllocatePool after ExitBootServices accepted its map key"), std::string::npos) << failure;
}

TEST_F(CoreTest, AfterExitBootServicesVolatileVariablesAreReadOnly) {
  // The three sets build on one another: 0x2, then 0x6 with runtime access, then 0x7 with
  // non-volatile added. Runtime access is valid only together with boot-service access.
  const UINT32 bs = EFI_VARIABLE_BOOTSERVICE_ACCESS;
  const UINT32 bsrt = bs | EFI_VARIABLE_RUNTIME_ACCESS;
  const UINT32 nvbsrt = bsrt | EFI_VARIABLE_NON_VOLATILE;
  UINT8 data[4] = {1, 2, 3, 4};
  ASSERT_EQ(rt_->SetVariable((CHAR16 *)u"BootOnly", &kGuidA, bs, 4, data), EFI_SUCCESS);
  ASSERT_EQ(rt_->SetVariable((CHAR16 *)u"Volatile", &kGuidA, bsrt, 4, data), EFI_SUCCESS);
  ASSERT_EQ(rt_->SetVariable((CHAR16 *)u"Kept", &kGuidA, nvbsrt, 4, data), EFI_SUCCESS);
  platform_.ExitBootServices();

  // The cases run in order on one store and depend on each other: Kept shrinks from 4 to 2 bytes,
  // which the last check reads back, and NewKept is created and then deleted.
  struct Case {
    const char16_t *name;
    UINT32 attributes;
    UINTN size;
    EFI_STATUS expected;
  } cases[] = {
      {u"Volatile", bsrt, 4, EFI_WRITE_PROTECTED},                            // update
      {u"Volatile", bsrt | EFI_VARIABLE_APPEND_WRITE, 4, EFI_WRITE_PROTECTED},  // append
      {u"Volatile", bsrt, 0, EFI_WRITE_PROTECTED},                            // delete
      {u"Volatile", 0, 0, EFI_WRITE_PROTECTED},                               // delete
      {u"NewVolatile", bsrt, 4, EFI_INVALID_PARAMETER},                       // create
      {u"BootOnly", bs, 4, EFI_INVALID_PARAMETER},                            // not seen any more
      {u"Kept", nvbsrt, 2, EFI_SUCCESS},
      {u"NewKept", nvbsrt, 4, EFI_SUCCESS},
      {u"NewKept", 0, 0, EFI_SUCCESS},
  };
  for (const auto &c : cases) {
    // The same four bytes serve every case; the size decides how many of them are written.
    EXPECT_EQ(rt_->SetVariable((CHAR16 *)c.name, &kGuidA, c.attributes, c.size, data), c.expected)
        << Ucs2ToUtf8(c.name) << " attributes " << c.attributes << " size " << c.size;
  }
  UINT8 out[8];
  UINTN size = sizeof out;
  EXPECT_EQ(rt_->GetVariable((CHAR16 *)u"Volatile", &kGuidA, nullptr, &size, out), EFI_SUCCESS);
  EXPECT_EQ(size, 4u);
  size = sizeof out;
  // Without runtime access the variable is hidden once boot services have ended, so a read gives
  // the same answer as for a name that was not set.
  EXPECT_EQ(rt_->GetVariable((CHAR16 *)u"BootOnly", &kGuidA, nullptr, &size, out), EFI_NOT_FOUND);
  size = sizeof out;
  EXPECT_EQ(rt_->GetVariable((CHAR16 *)u"Kept", &kGuidA, nullptr, &size, out), EFI_SUCCESS);
  EXPECT_EQ(size, 2u);
}

// What a virtual-address-change notify converts, and how each went.
struct Conversion {
  VOID *runtimePool;
  VOID *runtimePages;
  VOID *runtimeServices;
  // Boot-services memory is no part of the runtime mappings, so its conversion must give
  // EFI_NOT_FOUND.
  VOID *bootPool;
  // Stays null. ConvertPointer accepts a null pointer when it is told EFI_OPTIONAL_PTR, and
  // refuses the same null in required.
  VOID *optional = nullptr;
  VOID *required = nullptr;
  // One entry per ConvertPointer call in call order, six for one run of the notify. An empty list
  // shows that the notify did not run.
  std::vector<EFI_STATUS> statuses;
  // Kept apart from runtimeServices, though both start out as the same pointer: the notify
  // rewrites runtimeServices in place and still has calls to make through this one.
  EFI_RUNTIME_SERVICES *rt;
};
void EFIAPI ConvertAll(EFI_EVENT, VOID *context) {
  auto *c = static_cast<Conversion *>(context);
  // The addresses of the fields are passed, so after a successful call the field itself holds the
  // new address.
  for (VOID **p : {&c->runtimePool, &c->runtimePages, &c->runtimeServices, &c->bootPool}) {
    c->statuses.push_back(c->rt->ConvertPointer(0, p));
  }
  c->statuses.push_back(c->rt->ConvertPointer(EFI_OPTIONAL_PTR, &c->optional));
  c->statuses.push_back(c->rt->ConvertPointer(0, &c->required));
}

// Sets up a runtime pool buffer and two runtime pages with known contents, plus an address-change
// notify that converts pointers to them. Each test then applies a different map and looks at what
// moved.
class VirtualSwitchTest : public CoreTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(bs_->AllocatePool(EfiRuntimeServicesData, 24, &pool_), EFI_SUCCESS);
    static_cast<UINT64 *>(pool_)[0] = 0x1122334455667788ULL;
    EFI_PHYSICAL_ADDRESS pages = 0;
    ASSERT_EQ(bs_->AllocatePages(AllocateAnyPages, EfiRuntimeServicesCode, 2, &pages), EFI_SUCCESS);
    pages_ = reinterpret_cast<VOID *>(pages);
    // The second byte of the second page, so a move that copied just the first page would be
    // noticed.
    static_cast<UINT8 *>(pages_)[EFI_PAGE_SIZE + 1] = 0x5A;
    VOID *boot = nullptr;
    ASSERT_EQ(bs_->AllocatePool(EfiBootServicesData, 8, &boot), EFI_SUCCESS);
    // The notify changes the copies in this struct. pool_ and pages_ keep the old addresses, which
    // lets the tests compare before and after.
    conversion_ = Conversion{pool_, pages_, rt_, boot, nullptr, nullptr, {}, rt_};
    ASSERT_EQ(bs_->CreateEvent(EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE, TPL_NOTIFY, ConvertAll, &conversion_, &event_),
              EFI_SUCCESS);
  }

  VOID *pool_ = nullptr;
  VOID *pages_ = nullptr;
  Conversion conversion_{};
  EFI_EVENT event_ = nullptr;
};

TEST_F(VirtualSwitchTest, RuntimeMemoryMovesAndConvertedPointersFollowIt) {
  // A copy, so that a conversion that went through by mistake would not change pool_.
  VOID *early = pool_;
  std::string failure = FailureOf([&] { rt_->ConvertPointer(0, &early); });
  EXPECT_NE(failure.find("ConvertPointer called outside SetVirtualAddressMap"), std::string::npos) << failure;

  platform_.SetVirtualAddressMap();
  // In the order of ConvertAll: pool, pages and services table are mapped, the boot pool is not, a
  // null optional pointer is accepted, a null required one is refused.
  EXPECT_EQ(conversion_.statuses, (std::vector<EFI_STATUS>{EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, EFI_NOT_FOUND,
                                                             EFI_SUCCESS, EFI_INVALID_PARAMETER}));
  // Each range moved, by its own amount; the data went with it.
  EXPECT_NE(conversion_.runtimePool, pool_);
  EXPECT_NE(conversion_.runtimePages, pages_);
  // The distances differ, so one offset does not fit all runtime pointers: each has to go through
  // ConvertPointer itself.
  EXPECT_NE(static_cast<UINT8 *>(conversion_.runtimePool) - static_cast<UINT8 *>(pool_),
            static_cast<UINT8 *>(conversion_.runtimePages) - static_cast<UINT8 *>(pages_));
  EXPECT_EQ(static_cast<UINT64 *>(conversion_.runtimePool)[0], 0x1122334455667788ULL);
  EXPECT_EQ(static_cast<UINT8 *>(conversion_.runtimePages)[EFI_PAGE_SIZE + 1], 0x5A);

  // The runtime services, at their new address, work; the system table
  // points there and its CRC holds.
  auto *rt = static_cast<EFI_RUNTIME_SERVICES *>(conversion_.runtimeServices);
  // Calls after the switch must go through this pointer, because rt_ still holds the address from
  // before.
  EXPECT_NE(rt, rt_);
  EXPECT_EQ(platform_.RuntimeServices(), rt);
  EFI_SYSTEM_TABLE *st = platform_.SystemTable();
  EXPECT_EQ(st->RuntimeServices, rt);
  EFI_SYSTEM_TABLE copy = *st;
  copy.Hdr.CRC32 = 0;
  EXPECT_EQ(Crc32(&copy, sizeof copy), st->Hdr.CRC32);
  UINT8 data = 7;
  // Carries the non-volatile attribute, because once boot services have ended a new volatile
  // variable would be refused.
  EXPECT_EQ(rt->SetVariable((CHAR16 *)u"AfterSwitch", &kGuidA,
                            EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                            1, &data),
            EFI_SUCCESS);
  EFI_TIME time{};
  EXPECT_EQ(rt->GetTime(&time, nullptr), EFI_SUCCESS);
  EFI_MEMORY_DESCRIPTOR none{};
  // The switch can be made once per boot. A second request is turned away as unsupported, whatever
  // its map holds.
  EXPECT_EQ(rt->SetVirtualAddressMap(sizeof none, sizeof none, EFI_MEMORY_DESCRIPTOR_VERSION, &none),
            EFI_UNSUPPORTED);
}

TEST_F(VirtualSwitchTest, AMapThatCannotBeAppliedIsRefusedBeforeAnythingMoves) {
  platform_.ExitBootServices();
  const std::vector<EFI_MEMORY_DESCRIPTOR> map = platform_.ProposeVirtualMap();
  ASSERT_GE(map.size(), 3u);  // the tables, the pool, the pages
  // Takes the map by value, since the service wants a pointer to non-const descriptors and the
  // later attempts need the proposed map unchanged.
  auto apply = [&](std::vector<EFI_MEMORY_DESCRIPTOR> m) {
    return rt_->SetVirtualAddressMap(m.size() * sizeof m[0], sizeof m[0], EFI_MEMORY_DESCRIPTOR_VERSION, m.data());
  };
  // Drops the first runtime range. Memory that needs a new address then has none, which is
  // EFI_NO_MAPPING rather than a bad parameter.
  std::vector<EFI_MEMORY_DESCRIPTOR> missing(map.begin() + 1, map.end());
  std::vector<EFI_MEMORY_DESCRIPTOR> shared = map;
  // Puts two ranges at one virtual address, so they would overlap after the switch.
  shared[2].VirtualStart = shared[1].VirtualStart;
  std::vector<EFI_MEMORY_DESCRIPTOR> unaligned = map;
  // Eight bytes off a page boundary; a range can be moved by whole pages only.
  unaligned[1].VirtualStart += 8;
  EXPECT_EQ(apply(missing), EFI_NO_MAPPING);
  EXPECT_EQ(apply(shared), EFI_INVALID_PARAMETER);
  EXPECT_EQ(apply(unaligned), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt_->SetVirtualAddressMap(sizeof map[0], sizeof map[0], 0, const_cast<EFI_MEMORY_DESCRIPTOR *>(map.data())),
            EFI_INVALID_PARAMETER);  // descriptor version
  // The four refused calls ran no notify and left the pool data at its old address, so the good
  // map below still finds everything in place.
  EXPECT_TRUE(conversion_.statuses.empty());
  EXPECT_EQ(static_cast<UINT64 *>(pool_)[0], 0x1122334455667788ULL);
  ASSERT_EQ(apply(map), EFI_SUCCESS);
  EXPECT_EQ(conversion_.statuses.size(), 6u);
}

TEST_F(VirtualSwitchTest, AOneToOneMapMovesNothing) {
  platform_.ExitBootServices();
  std::vector<EFI_MEMORY_DESCRIPTOR> map = platform_.ProposeVirtualMap();
  for (EFI_MEMORY_DESCRIPTOR &d : map) {
    // With each virtual address equal to the physical one, the distance to move is zero.
    d.VirtualStart = d.PhysicalStart;
  }
  ASSERT_EQ(rt_->SetVirtualAddressMap(map.size() * sizeof map[0], sizeof map[0], EFI_MEMORY_DESCRIPTOR_VERSION,
                                      map.data()),
            EFI_SUCCESS);
  // Pointers from before the switch stay good here, rt_ among them, so code that forgot to convert
  // would pass under such a map. The test after this one uses a map that does move memory.
  EXPECT_EQ(conversion_.runtimePool, pool_);
  EXPECT_EQ(platform_.RuntimeServices(), rt_);
  EXPECT_EQ(static_cast<UINT64 *>(pool_)[0], 0x1122334455667788ULL);
}

using VirtualSwitchDeathTest = VirtualSwitchTest;

TEST_F(VirtualSwitchDeathTest, AnUnconvertedPointerFaultsOnFirstUse) {
  platform_.SetVirtualAddressMap();
  // volatile keeps the compiler from dropping a read whose value is not used; without the read
  // there would be no fault to observe.
  volatile UINT64 *stale = static_cast<UINT64 *>(pool_);
  // The statement runs in a child process, so its death leaves this process and its platform as
  // they were for the second check. The pattern asks for both the old address and the new home of
  // the memory.
  EXPECT_DEATH(
      { (void)*stale; },
      "unconverted pointer used after SetVirtualAddressMap: 0x[0-9a-f]+ lies in RuntimeServicesData pool of "
      "platform .*which now lives at 0x[0-9a-f]+");
  // The runtime services table moved too: the pointer from before is stale.
  EFI_RUNTIME_SERVICES *staleRt = rt_;
  // Fetching the GetTime entry already reads the old table, so the fault comes before any service
  // code runs.
  EXPECT_DEATH(
      {
        EFI_TIME time;
        staleRt->GetTime(&time, nullptr);
      },
      "lies in the system and runtime services tables");
}

TEST_F(CoreTest, HandleDatabaseRefusesDuplicatesAndTracksOpens) {
  int a = 1, b = 2;
  EFI_HANDLE h = nullptr, agent = nullptr, other = nullptr;
  ASSERT_EQ(bs_->InstallProtocolInterface(&h, &kGuidA, EFI_NATIVE_INTERFACE, &a), EFI_SUCCESS);
  // A handle holds a given protocol once; a different interface pointer does not make it a second
  // one.
  EXPECT_EQ(bs_->InstallProtocolInterface(&h, &kGuidA, EFI_NATIVE_INTERFACE, &b), EFI_INVALID_PARAMETER);
  // agent and other carry a protocol just so that they are valid handles to name as the opening
  // drivers.
  bs_->InstallProtocolInterface(&agent, &kGuidB, EFI_NATIVE_INTERFACE, &b);
  bs_->InstallProtocolInterface(&other, &kGuidB, EFI_NATIVE_INTERFACE, &a);

  VOID *interface = nullptr;
  EXPECT_EQ(bs_->HandleProtocol(h, &kGuidA, &interface), EFI_SUCCESS);
  EXPECT_EQ(interface, &a);
  // On failure the interface pointer is set to null, so the address from the call before does not
  // linger.
  EXPECT_EQ(bs_->HandleProtocol(h, &kGuidB, &interface), EFI_UNSUPPORTED);
  EXPECT_EQ(interface, nullptr);

  // An open BY_DRIVER is exclusive among drivers. The same agent asking again hears that it has
  // already started, another agent is denied, and a plain GET_PROTOCOL open by that other agent
  // still goes through.
  EXPECT_EQ(bs_->OpenProtocol(h, &kGuidA, &interface, agent, h, EFI_OPEN_PROTOCOL_BY_DRIVER), EFI_SUCCESS);
  EXPECT_EQ(bs_->OpenProtocol(h, &kGuidA, &interface, agent, h, EFI_OPEN_PROTOCOL_BY_DRIVER), EFI_ALREADY_STARTED);
  EXPECT_EQ(bs_->OpenProtocol(h, &kGuidA, &interface, other, h, EFI_OPEN_PROTOCOL_BY_DRIVER), EFI_ACCESS_DENIED);
  EXPECT_EQ(bs_->OpenProtocol(h, &kGuidA, &interface, other, h, EFI_OPEN_PROTOCOL_GET_PROTOCOL), EFI_SUCCESS);
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *entries;
  UINTN count;
  ASSERT_EQ(bs_->OpenProtocolInformation(h, &kGuidA, &entries, &count), EFI_SUCCESS);
  // The two refused opens leave no entry behind.
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(entries[0].Attributes, (UINT32)EFI_OPEN_PROTOCOL_BY_DRIVER);
  // The entry array is pool memory that the caller has to free.
  bs_->FreePool(entries);

  // The driver holding it has no binding to stop it: the uninstall is refused.
  EXPECT_EQ(bs_->UninstallProtocolInterface(h, &kGuidA, &a), EFI_ACCESS_DENIED);
  EXPECT_EQ(bs_->CloseProtocol(h, &kGuidA, agent, h), EFI_SUCCESS);
  // The open was closed by the call before, so there is no longer a matching entry to close.
  EXPECT_EQ(bs_->CloseProtocol(h, &kGuidA, agent, h), EFI_NOT_FOUND);
  // With the driver's open gone the uninstall goes through. kGuidA was the last protocol on h, so
  // the handle itself disappears as well.
  EXPECT_EQ(bs_->UninstallProtocolInterface(h, &kGuidA, &a), EFI_SUCCESS);
  EXPECT_EQ(bs_->HandleProtocol(h, &kGuidA, &interface), EFI_INVALID_PARAMETER);  // the handle is gone

  // Multiple install is all or nothing.
  EFI_HANDLE m = nullptr;
  // The second kGuidA is a duplicate on the new handle and fails. The first install is then taken
  // back: m is null again and no handle in the database carries kGuidA.
  EXPECT_EQ(bs_->InstallMultipleProtocolInterfaces(&m, &kGuidA, &a, &kGuidA, &b, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(m, nullptr);
  UINTN handles = 0;
  EFI_HANDLE *buffer = nullptr;
  EXPECT_EQ(bs_->LocateHandleBuffer(ByProtocol, &kGuidA, nullptr, &handles, &buffer), EFI_NOT_FOUND);
}

// A driver of the driver model, written as a host function table.
struct TestDriver {
  // Must stay the first member: TestStart and TestStop receive a pointer to the binding and cast
  // it back to TestDriver.
  EFI_DRIVER_BINDING_PROTOCOL binding;
  std::vector<std::string> *log;
};
EFI_STATUS EFIAPI TestSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  // The usual test: open BY_DRIVER (refused while someone manages it), close.
  EFI_BOOT_SERVICES *bs = Platform::Current().BootServices();
  VOID *i;
  EFI_STATUS status = bs->OpenProtocol(Controller, &kGuidA, &i, This->DriverBindingHandle, Controller,
                                       EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) {
    return status;
  }
  // The open was a probe. Left in place, it would make the BY_DRIVER open in TestStart fail.
  bs->CloseProtocol(Controller, &kGuidA, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}
// Keeps its BY_DRIVER open after returning. That open marks the controller as managed: it makes
// TestSupported fail on a second connect, and it leads an uninstall to this driver's Stop.
EFI_STATUS EFIAPI TestStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  VOID *i;
  reinterpret_cast<TestDriver *>(This)->log->push_back("start");
  return Platform::Current().BootServices()->OpenProtocol(Controller, &kGuidA, &i, This->DriverBindingHandle,
                                                          Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
}
// Closing the open that TestStart made releases the interface, so that the uninstall waiting for
// it can go on.
EFI_STATUS EFIAPI TestStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN, EFI_HANDLE *) {
  reinterpret_cast<TestDriver *>(This)->log->push_back("stop");
  return Platform::Current().BootServices()->CloseProtocol(Controller, &kGuidA, This->DriverBindingHandle,
                                                           Controller);
}

TEST_F(CoreTest, ConnectControllerStartsTheDriverThatSupportsIt) {
  std::vector<std::string> log;
  // The last two members of the binding are handles and are null for now; the driver's own handle
  // does not exist before the install below.
  TestDriver driver{{TestSupported, TestStart, TestStop, 0x10, nullptr, nullptr}, &log};
  EFI_HANDLE driverHandle = nullptr;
  bs_->InstallProtocolInterface(&driverHandle, &gEfiDriverBindingProtocolGuid, EFI_NATIVE_INTERFACE, &driver);
  // The driver functions pass this handle as the opening agent, so it has to be set before the
  // first ConnectController.
  driver.binding.DriverBindingHandle = driverHandle;
  int device = 0;
  EFI_HANDLE controller = nullptr, unrelated = nullptr;
  bs_->InstallProtocolInterface(&controller, &kGuidA, EFI_NATIVE_INTERFACE, &device);
  bs_->InstallProtocolInterface(&unrelated, &kGuidB, EFI_NATIVE_INTERFACE, &device);

  // This controller has kGuidB alone. TestSupported cannot open kGuidA on it, so no driver starts.
  EXPECT_EQ(bs_->ConnectController(unrelated, nullptr, nullptr, FALSE), EFI_NOT_FOUND);
  EXPECT_EQ(bs_->ConnectController(controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  // TestSupported now meets the driver's own open and returns an error, so TestStart is not called
  // again; the log at the end has a single start.
  EXPECT_EQ(bs_->ConnectController(controller, nullptr, nullptr, FALSE), EFI_NOT_FOUND);  // already managed
  // Uninstalling the controller's interface stops the driver first.
  EXPECT_EQ(bs_->UninstallProtocolInterface(controller, &kGuidA, &device), EFI_SUCCESS);
  EXPECT_EQ(log, (std::vector<std::string>{"start", "stop"}));
}

TEST_F(CoreTest, PoolIsTrackedAndBadFreesFailTheRun) {
  VOID *buffer = nullptr;
  ASSERT_EQ(bs_->AllocatePool(EfiBootServicesData, 100, &buffer), EFI_SUCCESS);
  EFI_PHYSICAL_ADDRESS pages = 0;
  ASSERT_EQ(bs_->AllocatePages(AllocateAnyPages, EfiRuntimeServicesData, 3, &pages), EFI_SUCCESS);
  EXPECT_EQ(pages % EFI_PAGE_SIZE, 0u);
  auto outstanding = platform_.Memory().Outstanding();
  ASSERT_EQ(outstanding.size(), 2u);
  // Calls that the test itself makes are booked under the name platform, not under an image.
  EXPECT_EQ(platform_.Memory().OutstandingOf("platform").size(), 2u);
  EXPECT_EQ(bs_->AllocatePool(EfiConventionalMemory, 8, &buffer), EFI_INVALID_PARAMETER);

  // Of the two records, the pool buffer is the one with zero pages. Its address comes from the
  // record because the refused call above was handed the buffer variable as well.
  EXPECT_EQ(bs_->FreePool(outstanding[0].pages ? reinterpret_cast<VOID *>(outstanding[1].address)
                                               : reinterpret_cast<VOID *>(outstanding[0].address)),
            EFI_SUCCESS);
  EXPECT_EQ(bs_->FreePages(pages, 3), EFI_SUCCESS);
  EXPECT_TRUE(platform_.Memory().Outstanding().empty());

  int local = 0;
  // An address on the stack did not come from AllocatePool. Such a free ends the run rather than
  // returning a status that firmware might ignore.
  EXPECT_NE(FailureOf([&] { bs_->FreePool(&local); }).find("not an allocated pool buffer"), std::string::npos);
  // The same three pages were given back just above, so this is a second free.
  EXPECT_NE(FailureOf([&] { bs_->FreePages(pages, 3); }).find("FreePages"), std::string::npos);

  // Devices reach only memory the firmware owns.
  ASSERT_EQ(bs_->AllocatePool(EfiBootServicesData, 16, &buffer), EFI_SUCCESS);
  uint8_t bytes[16] = {1, 2, 3};
  // The buffer's host address is used as the bus address, so a device model writes straight into
  // the firmware's memory.
  board_.GetDma().Write(reinterpret_cast<uint64_t>(buffer), bytes, sizeof bytes);
  EXPECT_EQ(static_cast<uint8_t *>(buffer)[2], 3);
  // Nothing is allocated at 0x1000, so the transfer fails the run, and the message gives its
  // direction, size and address.
  EXPECT_NE(FailureOf([&] { board_.GetDma().Read(0x1000, bytes, 4); }).find("DMA read of 4 bytes at 0x1000"),
            std::string::npos);
  bs_->FreePool(buffer);
}

TEST_F(CoreTest, FreePagesOfPartOfAnAllocationKeepsTheRest) {
  // As an aligned allocation does: over-allocate, give back head and tail.
  EFI_PHYSICAL_ADDRESS base = 0;
  ASSERT_EQ(bs_->AllocatePages(AllocateAnyPages, EfiBootServicesData, 6, &base), EFI_SUCCESS);
  // Gives back page 0 of the six, and the next call pages 4 and 5. Pages 1 to 3 stay, as one
  // allocation of three pages that starts one page further on.
  ASSERT_EQ(bs_->FreePages(base, 1), EFI_SUCCESS);
  ASSERT_EQ(bs_->FreePages(base + 4 * EFI_PAGE_SIZE, 2), EFI_SUCCESS);
  auto left = platform_.Memory().Outstanding();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].address, base + EFI_PAGE_SIZE);
  EXPECT_EQ(left[0].pages, 3u);
  static_cast<uint8_t *>(reinterpret_cast<void *>(left[0].address))[3 * EFI_PAGE_SIZE - 1] = 1;  // still there

  // A middle page splits it in two; each part is freed on its own.
  ASSERT_EQ(bs_->FreePages(base + 2 * EFI_PAGE_SIZE, 1), EFI_SUCCESS);
  // Left are page 1 and page 3, each with a record of its own.
  EXPECT_EQ(platform_.Memory().Outstanding().size(), 2u);
  // Two pages from page 1 would take in page 2, which is free already.
  EXPECT_NE(FailureOf([&] { bs_->FreePages(base + EFI_PAGE_SIZE, 2); }).find("runs past the end"),
            std::string::npos);
  // Page 0 was the head given back at the start, so no allocation covers it any more.
  EXPECT_NE(FailureOf([&] { bs_->FreePages(base, 1); }).find("not an allocation of AllocatePages"),
            std::string::npos);
  // An address off the page boundary is an ordinary bad parameter with a status, whereas the wrong
  // frees above end the run.
  EXPECT_EQ(bs_->FreePages(base + 1, 1), EFI_INVALID_PARAMETER);
  ASSERT_EQ(bs_->FreePages(base + EFI_PAGE_SIZE, 1), EFI_SUCCESS);
  ASSERT_EQ(bs_->FreePages(base + 3 * EFI_PAGE_SIZE, 1), EFI_SUCCESS);
  EXPECT_TRUE(platform_.Memory().Outstanding().empty());
}

#if defined(__SANITIZE_ADDRESS__)
TEST_F(CoreTest, PoolHasItsExactSizeSoOverrunsOfOneByteAreSeen) {
  // None of the sizes is a multiple of 8, so a buffer rounded up to the next 8 bytes would have an
  // unpoisoned byte right after its end.
  for (UINTN size : {1u, 17u, 100u, 4095u}) {
    VOID *buffer = nullptr;
    ASSERT_EQ(bs_->AllocatePool(EfiBootServicesData, size, &buffer), EFI_SUCCESS);
    EXPECT_FALSE(__asan_address_is_poisoned(static_cast<uint8_t *>(buffer) + size - 1)) << size;
    EXPECT_TRUE(__asan_address_is_poisoned(static_cast<uint8_t *>(buffer) + size)) << size;
    // Exact sizes must not cost the alignment of 8 that UEFI promises for pool buffers.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % 8, 0u);
    bs_->FreePool(buffer);
  }
}
#endif

TEST_F(CoreTest, InjectedAllocationFailuresHitTheChosenCallsOnly) {
  MemoryTracker &memory = platform_.Memory();
  // The platform may have allocated on its own during PowerOn, so the count below is taken as a
  // difference.
  const uint64_t before = memory.AllocationsBy("platform");
  // Let one allocation through, then fail two. Of the four calls below the first succeeds, the
  // second and third fail, and the fourth succeeds again.
  memory.InjectAllocationFailure("platform", 1, 2);
  VOID *first = nullptr, *second = nullptr, *third = nullptr;
  EFI_PHYSICAL_ADDRESS pages = 0;
  EXPECT_EQ(bs_->AllocatePool(EfiBootServicesData, 8, &first), EFI_SUCCESS);
  EXPECT_EQ(bs_->AllocatePool(EfiBootServicesData, 8, &second), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(second, nullptr);
  // Page allocations count in the same sequence as pool allocations, so this is the second
  // failure.
  EXPECT_EQ(bs_->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &pages), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(bs_->AllocatePool(EfiBootServicesData, 8, &third), EFI_SUCCESS);
  // Refused calls are counted too: four calls, of which two left memory behind.
  EXPECT_EQ(memory.AllocationsBy("platform") - before, 4u);
  EXPECT_EQ(memory.Outstanding().size(), 2u);

  // A failure armed for another image leaves these calls alone.
  memory.InjectAllocationFailure("SomeDriver", 0);
  VOID *fourth = nullptr;
  EXPECT_EQ(bs_->AllocatePool(EfiBootServicesData, 8, &fourth), EFI_SUCCESS);
  // The failure armed for SomeDriver has not been used up, so it is cleared here.
  memory.ClearAllocationFailure();
  for (VOID *buffer : {first, third, fourth}) {
    bs_->FreePool(buffer);
  }
}

TEST_F(CoreTest, SetVariableAttributeRules) {
  const UINT32 nvbs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
  const UINT32 bsrt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  UINT8 data[4] = {1, 2, 3, 4};
  // The cases run in order on one store, and later ones lean on earlier ones. V is made with 4
  // bytes and grows to 6, X, Z and Y are made and deleted again, and W does not come into being. V
  // alone is left for the reads below.
  struct Case {
    const char16_t *name;
    UINT32 attributes;
    UINTN size;
    EFI_STATUS expected;
  } cases[] = {
      {u"V", nvbs, 4, EFI_SUCCESS},
      {u"V", nvbs | EFI_VARIABLE_RUNTIME_ACCESS, 4, EFI_INVALID_PARAMETER},  // other attributes
      {u"V", nvbs | EFI_VARIABLE_APPEND_WRITE, 2, EFI_SUCCESS},              // now 6 bytes
      {u"W", EFI_VARIABLE_RUNTIME_ACCESS, 4, EFI_INVALID_PARAMETER},         // RT needs BS
      {u"W", EFI_VARIABLE_NON_VOLATILE, 4, EFI_NOT_FOUND},                   // no access: a delete
      {u"W", EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_APPEND_WRITE, 4, EFI_INVALID_PARAMETER},  // NV needs BS
      {u"W", bsrt | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, 4, EFI_UNSUPPORTED},
      {u"W", bsrt, 0, EFI_NOT_FOUND},                                        // delete of nothing
      {u"", bsrt, 4, EFI_INVALID_PARAMETER},
      {u"X", bsrt, 4, EFI_SUCCESS},
      {u"X", 0, 0, EFI_SUCCESS},                                             // attributes 0 delete
      {u"Z", nvbs, 4, EFI_SUCCESS},
      {u"Z", EFI_VARIABLE_NON_VOLATILE, 4, EFI_SUCCESS},                     // NV alone deletes
      {u"Z", nvbs, 0, EFI_NOT_FOUND},
      {u"Y", bsrt, 4, EFI_SUCCESS},
      {u"Y", bsrt, 0, EFI_SUCCESS},                                          // size 0 deletes
  };
  for (const auto &c : cases) {
    EXPECT_EQ(rt_->SetVariable((CHAR16 *)c.name, &kGuidA, c.attributes, c.size, data), c.expected)
        << Ucs2ToUtf8(c.name) << " attributes " << c.attributes;
  }

  // The size probe, then the read.
  UINTN size = 0;
  UINT32 attributes = 0;
  EXPECT_EQ(rt_->GetVariable((CHAR16 *)u"V", &kGuidA, &attributes, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 6u);
  UINT8 out[6];
  // The probe has set the size to 6, so the second call passes exactly what is needed.
  ASSERT_EQ(rt_->GetVariable((CHAR16 *)u"V", &kGuidA, &attributes, &size, out), EFI_SUCCESS);
  EXPECT_EQ(attributes, nvbs);
  // The append added bytes 1 and 2 behind 1, 2, 3, 4, so the byte at place 5 is a 2.
  EXPECT_EQ(out[5], 2);
  EXPECT_EQ(rt_->GetVariable((CHAR16 *)u"X", &kGuidA, nullptr, &size, out), EFI_NOT_FOUND);

  // Enumeration: every variable once, then EFI_NOT_FOUND.
  rt_->SetVariable((CHAR16 *)u"Other", &kGuidB, bsrt, 1, data);
  // An empty name starts the enumeration from the beginning.
  CHAR16 name[64] = {0};
  EFI_GUID guid{};
  std::vector<std::string> names;
  for (;;) {
    // The size is overwritten by each call and must be set again. Name and GUID must be left alone
    // between the calls, because they tell the store where to go on.
    UINTN nameSize = sizeof name;
    EFI_STATUS status = rt_->GetNextVariableName(&nameSize, name, &guid);
    if (status == EFI_NOT_FOUND) {
      break;
    }
    ASSERT_EQ(status, EFI_SUCCESS);
    names.push_back(Ucs2ToUtf8(name));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"V", "Other"}));
  // Two bytes hold the terminator and nothing else. The enumeration starts over with the empty
  // name and meets V first, which needs 4 bytes with its terminator.
  UINTN tiny = 2;
  name[0] = 0;
  EXPECT_EQ(rt_->GetNextVariableName(&tiny, name, &guid), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(tiny, 4u);
}

TEST_F(CoreTest, TimeRunsWithTheClockAndCanFail) {
  EFI_TIME t{};
  t.Year = 2024;
  t.Month = 2;
  t.Day = 29;
  t.Hour = 23;
  t.Minute = 59;
  t.Second = 59;
  t.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  ASSERT_EQ(rt_->SetTime(&t), EFI_SUCCESS);
  // Two seconds on from 2024-02-29T23:59:59 is 2024-03-01T00:00:01, so the carry runs through
  // minute, hour, day and month, with the leap day in between.
  bs_->Stall(2 * 1000 * 1000);
  EFI_TIME now{};
  ASSERT_EQ(rt_->GetTime(&now, nullptr), EFI_SUCCESS);
  EXPECT_EQ(now.Month, 3);
  EXPECT_EQ(now.Day, 1);
  EXPECT_EQ(now.Second, 1);
  // 30 February does not exist even in a leap year, so the time is refused and the clock keeps the
  // one it has.
  t.Day = 30;
  EXPECT_EQ(rt_->SetTime(&t), EFI_INVALID_PARAMETER);
  // Makes reads fail and leaves writes working; the two are switched separately.
  platform_.Rtc().SetFailure(true, false);
  EXPECT_EQ(rt_->GetTime(&now, nullptr), EFI_DEVICE_ERROR);
}

TEST_F(CoreTest, PcdValuesComeFromTheBoardAndSetsAreLogged) {
  // Builds its own board, since the fixture's board has no pcd section.
  Board board(BoardConfig(nlohmann::json{{"name", "pcd board"}, {"pcd", {{"PcdBeepOff", "TRUE"}}}}));
  Platform platform(board);
  // Name, token number, type and default value. Firmware asks by token, the board configuration by
  // name.
  Pcd(platform).Declare({"PcdBeepOff", 14, "BOOLEAN", 0});
  Pcd(platform).Declare({"PcdLevel", 15, "UINT32", 7});
  // Comes after the declarations, whose types it needs to turn the text TRUE into a value. It
  // replaces the default 0 of PcdBeepOff; PcdLevel is not in the configuration and keeps its 7.
  Pcd(platform).ApplyBoard(board.Config());
  platform.PowerOn();

  PCD_PROTOCOL *pcd = nullptr;
  ASSERT_EQ(platform.BootServices()->LocateProtocol(&gPcdProtocolGuid, nullptr, (VOID **)&pcd), EFI_SUCCESS);
  EXPECT_EQ(pcd->GetBool(14), TRUE);
  EXPECT_EQ(pcd->Get32(15), 7u);
  EXPECT_EQ(pcd->Set32(15, 9), EFI_SUCCESS);
  // The setting is declared as UINT32, so a write of another width is refused. It neither changes
  // the value nor adds to the log.
  EXPECT_EQ(pcd->Set8(15, 9), EFI_INVALID_PARAMETER);
  EXPECT_EQ(pcd->Get32(15), 9u);
  ASSERT_EQ(Pcd(platform).SetLog().size(), 1u);
  EXPECT_EQ(Pcd(platform).SetLog()[0].name, "PcdLevel");
  // The log keeps the value that was replaced, here the declared default.
  EXPECT_EQ(Pcd(platform).SetLog()[0].before, 7u);
  EXPECT_NE(FailureOf([&] { pcd->Get32(99); }).find("not declared"), std::string::npos);
}

// Dynamic-ex settings are reached through their token space only.
TEST_F(CoreTest, PcdExServicesCheckTheTokenSpace) {
  Board board(BoardConfig(nlohmann::json{{"name", "pcd ex board"}}));
  Platform platform(board);
  const std::string space = "A1AFF049-FDEB-442A-B320-13AB4CB72BBC";
  EFI_GUID declared = ParseGuid(space);
  // Differs from the declared token space in the last digit alone.
  EFI_GUID other = ParseGuid("A1AFF049-FDEB-442A-B320-13AB4CB72BBD");
  Pcd(platform).Declare({"PcdBeepOff", 14, "BOOLEAN", 0});
  // The fifth field ties this setting to a token space; PcdBeepOff above has none.
  Pcd(platform).Declare({"PcdInitResult", 0x10000044, "BOOLEAN", 1, space});
  platform.PowerOn();

  PCD_PROTOCOL *pcd = nullptr;
  ASSERT_EQ(platform.BootServices()->LocateProtocol(&gPcdProtocolGuid, nullptr, (VOID **)&pcd), EFI_SUCCESS);
  // The declared default 1 reads as TRUE.
  EXPECT_EQ(pcd->GetBoolEx(&declared, 0x10000044), TRUE);
  EXPECT_EQ(pcd->SetBoolEx(&declared, 0x10000044, FALSE), EFI_SUCCESS);
  EXPECT_EQ(pcd->GetBoolEx(&declared, 0x10000044), FALSE);
  ASSERT_EQ(Pcd(platform).SetLog().size(), 1u);
  EXPECT_EQ(Pcd(platform).SetLog()[0].name, "PcdInitResult");
  // Right token, wrong space: the number alone must not be enough to reach the setting.
  EXPECT_NE(FailureOf([&] { pcd->SetBoolEx(&other, 0x10000044, TRUE); }).find("is not declared by the platform"),
            std::string::npos);
  // The other way round: token 14 exists, but was declared without a token space, so it cannot be
  // reached through this one.
  EXPECT_NE(FailureOf([&] { pcd->SetBoolEx(&declared, 14, TRUE); }).find("not declared in token space"),
            std::string::npos);
  EXPECT_NE(FailureOf([&] { pcd->GetBoolEx(nullptr, 0x10000044); }).find("without a token space"),
            std::string::npos);
  // The refused calls left no trace in the log; its one entry is the accepted write.
  EXPECT_EQ(Pcd(platform).SetLog().size(), 1u);
}

// A reset from firmware code unwinds to the boot loop, which boots again
// with the non-volatile variables only.
TEST_F(CoreTest, ResetRebootsKeepingNonVolatileVariables) {
  Board board(BoardConfig(nlohmann::json{{"name", "reset board"}}));
  Platform platform(board);
  std::vector<std::string> seen;
  BootPlan plan;
  plan.stopAfter = Stage::ReadyToBoot;
  // Runs in each boot. It first notes which variables are there, and in the first boot then
  // creates one of each kind, leaves a pool buffer allocated and resets.
  plan.onBoot = [&](Platform &p) {
    EFI_RUNTIME_SERVICES *rt = p.RuntimeServices();
    UINT8 value = 1;
    UINTN size = 1;
    bool nv = rt->GetVariable((CHAR16 *)u"Kept", &kGuidA, nullptr, &size, &value) == EFI_SUCCESS;
    // GetVariable writes the size back, so it is set again before the next read.
    size = 1;
    bool vol = rt->GetVariable((CHAR16 *)u"Lost", &kGuidA, nullptr, &size, &value) == EFI_SUCCESS;
    seen.push_back("boot " + std::to_string(p.BootNumber()) + (nv ? " kept" : "") + (vol ? " lost" : ""));
    if (p.BootNumber() == 1) {
      VOID *pool;
      p.BootServices()->AllocatePool(EfiBootServicesData, 32, &pool);  // goes with the boot
      rt->SetVariable((CHAR16 *)u"Kept", &kGuidA, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, 1,
                      &value);
      rt->SetVariable((CHAR16 *)u"Lost", &kGuidA, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &value);
      rt->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
      // ResetSystem does not return to its caller, so reaching this line means that the unwinding
      // is broken.
      ADD_FAILURE() << "ResetSystem returned";
    }
  };
  RunResult result = platform.Run(plan);
  EXPECT_EQ(result.boots, 2);
  // In the first boot neither variable exists yet. In the second only Kept is found, as Lost was
  // volatile.
  EXPECT_EQ(seen, (std::vector<std::string>{"boot 1", "boot 2 kept"}));
  ASSERT_EQ(platform.Resets().size(), 1u);
  EXPECT_EQ(platform.Resets()[0].type, EfiResetWarm);
  // The buffer from the first boot was not freed by anyone, so the reset must have dropped it.
  EXPECT_TRUE(platform.Memory().Outstanding().empty());

  // A firmware that resets on every boot is stopped.
  plan.maxResets = 2;
  plan.onBoot = [](Platform &p) { p.RuntimeServices()->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr); };
  std::string failure = FailureOf([&] { platform.Run(plan); });
  EXPECT_NE(failure.find("more than 2 times"), std::string::npos) << failure;
}

// The board description's variables join the store at the start of their
// boot (the first's when the platform is made), in the store's JSON form;
// a store an earlier run left takes their place, later ones included.
TEST_F(CoreTest, BoardVariablesJoinTheStoreAtTheStartOfTheirBoot) {
  // Early names no boot and joins the first one; attributes 7 make it non-volatile. Later joins in
  // boot 3 with attributes 6, which is volatile. Their data is 01 02 and ff.
  const nlohmann::json variables = {
      {{"name", "Early"}, {"guid", "00000001-0002-0003-0102-030405060708"}, {"attributes", 7}, {"data", "0102"}},
      {{"name", "Later"}, {"guid", "00000001-0002-0003-0102-030405060708"}, {"attributes", 6}, {"data", "ff"},
       {"boot", 3}}};
  const BoardConfig config(nlohmann::json{{"name", "board with variables"}, {"variables", variables}});
  // Boots a fresh board four times and returns one line per boot. The callback runs after the
  // platform is made, when Early is already in the store, and before the first boot.
  auto run = [&](const std::function<void(Platform &)> &before) {
    Board board(config);
    Platform platform(board);
    before(platform);
    std::vector<std::string> seen;
    BootPlan plan;
    plan.stopAfter = Stage::Dispatch;
    plan.onBoot = [&](Platform &p) {
      std::string line = "boot " + std::to_string(p.BootNumber()) + ":";
      for (const char16_t *name : {u"Early", u"Later"}) {
        UINT8 data[4] = {};
        UINTN size = sizeof(data);
        UINT32 attributes = 0;
        if (p.RuntimeServices()->GetVariable((CHAR16 *)name, &kGuidA, &attributes, &size, data) == EFI_SUCCESS) {
          // Name, attributes, size and first data byte: Early/7/2/1 is a variable with attributes
          // 7 and two bytes, the first of them 01.
          line += " " + Ucs2ToUtf8(name) + "/" + std::to_string(attributes) + "/" + std::to_string(size) + "/" +
                  std::to_string(data[0]);
        }
      }
      seen.push_back(line);
      // Boots 1 to 3 end in a reset and boot 4 runs through, so four lines are collected.
      if (p.BootNumber() < 4) {
        p.RuntimeServices()->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
      }
    };
    platform.Run(plan);
    return seen;
  };
  EXPECT_EQ(run([](Platform &) {}), (std::vector<std::string>{"boot 1: Early/7/2/1", "boot 2: Early/7/2/1",
                                                               "boot 3: Early/7/2/1 Later/6/1/255",
                                                               "boot 4: Early/7/2/1"}))
      << "a volatile one goes at the next reset";
  // The process id in the name keeps test processes that run side by side from sharing the file.
  const std::string store = testing::TempDir() + "board-variables-store-" + std::to_string(::getpid()) + ".json";
  {
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before the run reads it.
    std::ofstream(store) << R"({"monotonicCountHigh": 0, "variables": []})";
  }
  // Early was in the store and is replaced along with it. Later must not show up in boot 3 either,
  // although its boot comes after the replacement.
  EXPECT_EQ(run([&](Platform &p) { p.ReplaceVariables(store); }),
            (std::vector<std::string>{"boot 1:", "boot 2:", "boot 3:", "boot 4:"}));
  std::remove(store.c_str());

  // In turn: an odd number of hex digits, a boot number below 1, a text that is no GUID, and an
  // entry that lacks GUID and attributes. The entry's name X has to appear in each message.
  for (const nlohmann::json &bad :
       {nlohmann::json{{"name", "X"}, {"guid", "00000001-0002-0003-0102-030405060708"}, {"attributes", 7}, {"data", "1"}},
        nlohmann::json{{"name", "X"}, {"guid", "00000001-0002-0003-0102-030405060708"}, {"attributes", 7}, {"data", ""},
                       {"boot", 0}},
        nlohmann::json{{"name", "X"}, {"guid", "nonsense"}, {"attributes", 7}, {"data", ""}},
        nlohmann::json{{"name", "X"}, {"data", ""}}}) {
    Board board(BoardConfig(nlohmann::json{{"name", "bad"}, {"variables", {bad}}}, "bad.json"));
    // Making the platform is enough to fail; no boot is needed to find a bad entry.
    const std::string failure = FailureOf([&] { Platform platform(board); });
    EXPECT_NE(failure.find("board configuration bad.json: "), std::string::npos) << bad.dump() << ": " << failure;
    EXPECT_NE(failure.find("X"), std::string::npos) << failure;
  }
}

// A board's variables are what a SetVariable could have left in the store:
// the board refuses, naming the entry, what SetVariable would refuse or
// take for a delete, a name and GUID twice for one boot, and more than a
// boot's store holds; what it takes is in the store as given. Where the
// entries are one boot's, a SetVariable of each on an empty store must
// agree with the board, the same limits and rules.
TEST_F(CoreTest, BoardVariablesNoSetVariableCouldLeaveAreRefused) {
  const std::string g = "00000001-0002-0003-0102-030405060708";  // kGuidA
  const std::string other = "00000009-0002-0003-0102-030405060708";  // kGuidB
  // A boot of 0 leaves the key out of the entry, so the default applies; an empty GUID means
  // kGuidA.
  auto entry = [&](const std::string &name, UINT32 attributes, const std::string &hex, int boot = 0,
                   const std::string &guid = "") {
    nlohmann::json e = {{"name", name}, {"guid", guid.empty() ? g : guid}, {"attributes", attributes}, {"data", hex}};
    if (boot != 0) {
      e["boot"] = boot;
    }
    return e;
  };
  // Hex of n bytes; a name of four characters takes 10 bytes of the store.
  auto bytes = [](size_t n) { return std::string(2 * n, 'a'); };
  // The largest variable (a volatile one: the board's non-volatile store
  // is smaller), and the non-volatile store filled to the byte.
  const size_t kLargest = VariableStore::kMaxVariableSize - 10;
  const size_t kNonVolatile = VariableStore::kNonVolatileSpace - 10;
  // Attributes 3 are non-volatile with boot-service access, and the name has four characters
  // again, so this entry fills the store to the last byte.
  auto fullStore = [&](int boot) { return nlohmann::json::array({entry("Nv10", 3, bytes(kNonVolatile), boot)}); };
  // Over adds 10 bytes for its name and 1 of data to a full store, hence the 11.
  const std::string overTheStore = "with Over the non-volatile variables of boot 1 take " +
                                   std::to_string(VariableStore::kNonVolatileSpace + 11) + " bytes; the store holds " +
                                   std::to_string(VariableStore::kNonVolatileSpace);
  const std::string overTheBoardsStore = "with Name the non-volatile variables of boot 1 take 60010 bytes; the store holds " +
                                         std::to_string(VariableStore::kNonVolatileSpace);
  // Takes the list by value, so the full store it is given can be used for several cases.
  auto with = [](nlohmann::json list, const nlohmann::json &more) {
    list.push_back(more);
    return list;
  };
  const UINT32 nvbsrt = 7;
  struct Case {
    const char *what;
    nlohmann::json variables;
    const char *refusal;  // a part of the failure; nullptr: taken
    bool oneBoot;         // the entries are one boot's, each once: SetVariable agrees
  };
  // Some refusals point into the two strings built above, which must live as long as this table.
  // The sums count name and data: Name with 200000 bytes takes 200010. The four largest volatile
  // variables take 4 * 65536 = 262144 bytes, exactly the store, and Vol5 with 10 + 1 bytes brings
  // it to 262155. The name with a NUL inside is built with an explicit length, since the literal
  // would otherwise end at that NUL.
  const Case cases[] = {
      {"a variable", {entry("Name", nvbsrt, "0102")}, nullptr, true},
      {"boot-service access alone", {entry("Name", 2, "01")}, nullptr, true},
      {"one name under two GUIDs", {entry("Name", nvbsrt, "01"), entry("Name", nvbsrt, "02", 0, other)}, nullptr,
       true},
      {"one name and GUID at two boots", {entry("Name", nvbsrt, "01"), entry("Name", nvbsrt, "02", 2)}, nullptr, false},
      {"the largest variable", {entry("Name", 2, bytes(kLargest))}, nullptr, true},
      {"60000 bytes, volatile", {entry("Name", 6, bytes(60000))}, nullptr, true},
      {"the non-volatile store full", fullStore(1), nullptr, true},
      {"the store full at two boots", with(fullStore(1), fullStore(2)[0]), nullptr, false},
      {"a boot the run may not reach", {entry("Name", nvbsrt, "01", 99)}, nullptr, false},

      {"one name and GUID twice", {entry("Name", nvbsrt, "01"), entry("Name", 3, "02")},
       "Name 00000001-0002-0003-0102-030405060708 is listed twice for boot 1", false},
      {"twice for boot 1, once by default", {entry("Name", nvbsrt, "01"), entry("Name", nvbsrt, "01", 1)},
       "is listed twice for boot 1", false},
      {"twice for a later boot", {entry("Name", nvbsrt, "01", 3), entry("Name", nvbsrt, "02", 3)},
       "Name 00000001-0002-0003-0102-030405060708 is listed twice for boot 3", false},
      {"a byte over the largest", {entry("Name", 2, bytes(kLargest + 1))},
       "Name takes 65537 bytes (its name and data); a variable takes at most 65536", true},
      {"200000 bytes", {entry("Name", nvbsrt, bytes(200000))}, "Name takes 200010 bytes", true},
      {"a byte over the non-volatile store", with(fullStore(1), entry("Over", 3, "01")), overTheStore.c_str(), true},
      {"60000 bytes, more than the board's store", {entry("Name", nvbsrt, bytes(60000))},
       overTheBoardsStore.c_str(), true},
      {"the volatile store, one boot", {entry("Vol1", 2, bytes(kLargest)), entry("Vol2", 2, bytes(kLargest)),
                                        entry("Vol3", 2, bytes(kLargest)), entry("Vol4", 2, bytes(kLargest)),
                                        entry("Vol5", 2, "01")},
       "with Vol5 the volatile variables of boot 1 take 262155 bytes; the store holds 262144", true},
      {"attributes 0", {entry("Name", 0, "01")},
       "Name has attributes 0x0 without BOOTSERVICE_ACCESS (0x2): SetVariable takes that for a delete", true},
      {"non-volatile alone", {entry("Name", 1, "01")}, "Name has attributes 0x1 without BOOTSERVICE_ACCESS", true},
      {"runtime without boot-service access", {entry("Name", 5, "01")},
       "Name has attributes 0x5 without BOOTSERVICE_ACCESS", true},
      {"append-write kept", {entry("Name", nvbsrt | EFI_VARIABLE_APPEND_WRITE, "01")},
       "Name has attributes 0x47: a stored variable has only NON_VOLATILE", true},
      {"authenticated write access", {entry("Name", nvbsrt | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, "01")},
       "Name has attributes 0x17", true},
      {"no data", {entry("Name", nvbsrt, "")}, "Name has no data: SetVariable takes a write without data for a delete",
       true},
      {"an empty name", {entry("First", nvbsrt, "01"), entry("", nvbsrt, "01")}, "variables: entry 2 has an empty name",
       true},
      {"a NUL inside the name", {entry(std::string("Na\0me", 5), nvbsrt, "01")},
       "Na\\u0000me has a NUL inside its name", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The second argument is the name under which failures refer to the configuration.
    Board board(BoardConfig(nlohmann::json{{"name", "variables"}, {"variables", c.variables}}, "variables.json"));
    std::string failure;
    // Entries found in the store for boot 1, and entries still waiting for a later boot.
    size_t present = 0, toCome = 0;
    try {
      Platform platform(board);
      for (const nlohmann::json &e : c.variables) {
        const Variable given = VariableStore::VariableFromJson(e);
        const Variable *v = platform.Variables().Find(given.name, given.guid);
        // Counts an entry due in boot 1, which is the default, if the store has it with the same
        // attributes and data. Entries of later boots add nothing here and are counted through
        // BoardVariablesToCome.
        present +=
            e.value("boot", 1) == 1 && v != nullptr && v->attributes == given.attributes && v->data == given.data;
      }
      toCome = platform.BoardVariablesToCome().size();
    } catch (const PlatformFailure &f) {
      failure = f.what();
    }
    if (c.refusal == nullptr) {
      EXPECT_EQ(failure, "");
      // With one name at boots 1 and 2, for instance, one entry is present and one is to come,
      // which adds up to the two in the list.
      EXPECT_EQ(present + toCome, c.variables.size()) << "each in the store from its boot, as given";
    } else {
      // A search backwards that may start only at place 0 tests for a prefix: the message has to
      // begin with this text, while the refusal may stand anywhere in it.
      EXPECT_EQ(failure.rfind("board configuration variables.json: variables: ", 0), 0u) << failure;
      EXPECT_NE(failure.find(c.refusal), std::string::npos) << failure;
    }
    if (c.oneBoot) {
      // A store without a board, so what is measured is SetVariable's own answer.
      VariableStore store;
      bool made = true;
      for (const nlohmann::json &e : c.variables) {
        const Variable v = VariableStore::VariableFromJson(e);
        const std::u16string name = v.name + u'\0';
        // SetVariable reads the name up to its first NUL. For the name with a NUL inside it sees
        // just Na, so the search for the full name below finds nothing and the entry counts as not
        // made, as the board has it.
        made = made && store.Set(reinterpret_cast<const CHAR16 *>(name.c_str()), &v.guid, v.attributes,
                                 v.data.size(), v.data.data()) == EFI_SUCCESS;
        const Variable *kept = store.Find(v.name, v.guid);
        // Success alone is not enough: a write that is stored with other attributes or data than
        // given, or not at all, counts as refused too.
        made = made && kept != nullptr && kept->attributes == v.attributes && kept->data == v.data;
      }
      EXPECT_EQ(made, c.refusal == nullptr) << "SetVariable on an empty store disagrees";
    }
  }
}

// The watchdog resets the board when it runs out on the virtual clock; set
// to 0 it never fires.
TEST_F(CoreTest, TheWatchdogResetsTheBoardOnTheVirtualClock) {
  Board board(BoardConfig(nlohmann::json{{"name", "watchdog board"}}));
  Platform platform(board);
  // The virtual time at the start of each boot's timer, against which the moment of the reset is
  // measured.
  std::vector<VirtualTime> armedAt;
  BootPlan plan;
  plan.stopAfter = Stage::Dispatch;
  plan.onBoot = [&](Platform &p) {
    EFI_BOOT_SERVICES *bs = p.BootServices();
    armedAt.push_back(board.GetClock().Now());
    // The timeout is in seconds. It is armed anew in each boot.
    EXPECT_EQ(bs->SetWatchdogTimer(2, 0x10000, 0, nullptr), EFI_SUCCESS);
    if (p.BootNumber() == 2) {
      // Leaves a tenth of a second before the 2 seconds run out; the next call then disarms the
      // timer.
      bs->Stall(1900 * 1000);
      EXPECT_EQ(bs->SetWatchdogTimer(0, 0x10000, 0, nullptr), EFI_SUCCESS);  // disarmed in time
    }
    // In boot 1 the timer runs out inside this stall, and the reset unwinds from here. In boot 2
    // nothing is armed, so the full 3 seconds pass and the boot goes on.
    bs->Stall(3 * 1000 * 1000);
  };
  RunResult result = platform.Run(plan);
  EXPECT_EQ(result.boots, 2);
  ASSERT_EQ(platform.Resets().size(), 1u);
  const ResetRecord &reset = platform.Resets()[0];
  EXPECT_EQ(reset.type, EfiResetCold);
  EXPECT_EQ(reset.status, EFI_TIMEOUT);
  EXPECT_EQ(reset.caller, "watchdog");
  // The reset carries the time at which the watchdog was due, 2 seconds after arming, not the end
  // of the 3 second stall.
  EXPECT_EQ(reset.time - armedAt[0], 2 * kSecond);
  // Watchdog codes up to 0xFFFF are reserved for the firmware, so 0x100 is refused where 0x10000
  // was accepted.
  EXPECT_EQ(platform.BootServices()->SetWatchdogTimer(5, 0x100, 0, nullptr), EFI_INVALID_PARAMETER);
}

// The memory space starts from the board's memory ranges and devices; a
// fixed-address allocation takes only free system memory; the memory map
// shows allocations, free, reserved and runtime ranges with their types.
TEST(MemorySpaceTest, GcdRangesFixedAllocationsAndTheMemoryMap) {
  // 16 MiB of system memory up to 0x40FFFFFF, directly followed by 1 MiB of reserved memory.
  Board board(BoardConfig(nlohmann::json{
      {"name", "memory board"},
      {"memory",
       {{{"name", "DRAM"}, {"base", "0x40000000"}, {"size", "0x1000000"}, {"type", "system"}},
        {{"name", "secure"}, {"base", "0x41000000"}, {"size", "0x100000"}, {"type", "reserved"}}}}}));
  // Added before the platform is made, because the memory space is set up from the devices the
  // board has.
  board.AddModel(0x50000000, 0x1000, std::make_shared<RamModel>(0x1000), "device");
  Platform platform(board);
  platform.PowerOn();
  EFI_BOOT_SERVICES *bs = platform.BootServices();
  EFI_DXE_SERVICES *ds = platform.DxeServices();

  EFI_GCD_MEMORY_SPACE_DESCRIPTOR d{};
  // An address in the middle of a range returns the descriptor of the whole range, not one that
  // starts at the address.
  ASSERT_EQ(ds->GetMemorySpaceDescriptor(0x40800000, &d), EFI_SUCCESS);
  EXPECT_EQ(d.GcdMemoryType, EfiGcdMemoryTypeSystemMemory);
  EXPECT_EQ(d.BaseAddress, 0x40000000u);
  EXPECT_EQ(d.Length, 0x1000000u);
  EXPECT_EQ(d.Attributes, EFI_MEMORY_WB);
  ASSERT_EQ(ds->GetMemorySpaceDescriptor(0x50000004, &d), EFI_SUCCESS);
  EXPECT_EQ(d.GcdMemoryType, EfiGcdMemoryTypeMemoryMappedIo);
  EXPECT_EQ(d.Attributes, EFI_MEMORY_UC);
  ASSERT_EQ(ds->GetMemorySpaceDescriptor(0x30000000, &d), EFI_SUCCESS);
  EXPECT_EQ(d.GcdMemoryType, EfiGcdMemoryTypeNonExistent);

  // A region taken out of system memory and added back with other
  // capabilities, then allocated at its address.
  const EFI_PHYSICAL_ADDRESS region = 0x40400000;
  // The region is still part of the DRAM range, and memory has to be removed before it can be
  // added again.
  EXPECT_EQ(ds->AddMemorySpace(EfiGcdMemoryTypeSystemMemory, region, 0x10000, EFI_MEMORY_UC), EFI_ACCESS_DENIED);
  ASSERT_EQ(ds->RemoveMemorySpace(region, 0x10000), EFI_SUCCESS);
  EFI_PHYSICAL_ADDRESS at = region;
  // The hole left by the removal is not free memory, so 16 pages at its start cannot be had.
  EXPECT_EQ(bs->AllocatePages(AllocateAddress, EfiLoaderData, 16, &at), EFI_NOT_FOUND);
  EXPECT_EQ(ds->RemoveMemorySpace(region, 0x10000), EFI_NOT_FOUND);
  ASSERT_EQ(ds->AddMemorySpace(EfiGcdMemoryTypeSystemMemory, region, 0x10000, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME),
            EFI_SUCCESS);
  ASSERT_EQ(ds->GetMemorySpaceDescriptor(region, &d), EFI_SUCCESS);
  // The region that was added back keeps a descriptor of its own and does not melt into the DRAM
  // around it, whose capabilities differ.
  EXPECT_EQ(d.Length, 0x10000u);
  EXPECT_EQ(d.Capabilities, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME);
  // Capabilities say what may be set; the attributes start out empty until they are set.
  EXPECT_EQ(d.Attributes, 0u);
  // Write-back was possible for the DRAM range, but the region came back with UC and RUNTIME
  // alone.
  EXPECT_EQ(ds->SetMemorySpaceAttributes(region, 0x10000, EFI_MEMORY_WB), EFI_UNSUPPORTED);
  EXPECT_EQ(ds->SetMemorySpaceAttributes(region, 0x10000, EFI_MEMORY_UC), EFI_SUCCESS);
  // One byte off a page boundary, which is refused before the capabilities matter.
  EXPECT_EQ(ds->SetMemorySpaceAttributes(region + 1, 0x1000, EFI_MEMORY_UC), EFI_INVALID_PARAMETER);
  // 16 pages are 0x10000 bytes, exactly the region.
  ASSERT_EQ(bs->AllocatePages(AllocateAddress, EfiLoaderData, 16, &at), EFI_SUCCESS);
  EXPECT_EQ(at, region);
  *reinterpret_cast<volatile UINT64 *>(at) = 1;  // really there
  EFI_PHYSICAL_ADDRESS again = region + 0x8000;
  EXPECT_EQ(bs->AllocatePages(AllocateAddress, EfiLoaderData, 1, &again), EFI_NOT_FOUND);  // taken
  // Memory that is allocated cannot be taken out of the memory space.
  EXPECT_EQ(ds->RemoveMemorySpace(region, 0x10000), EFI_ACCESS_DENIED);
  for (EFI_PHYSICAL_ADDRESS bad : {0x50000000ULL, 0x41000000ULL, 0x30000000ULL, 0x40FFF000ULL}) {
    EFI_PHYSICAL_ADDRESS fixed = bad;  // MMIO, reserved, nothing, past the end of DRAM
    // Two pages are asked for each time. At 0x40FFF000 the first would still be DRAM, but the
    // second would lie at 0x41000000 in the reserved range.
    EXPECT_EQ(bs->AllocatePages(AllocateAddress, EfiBootServicesData, 2, &fixed), EFI_NOT_FOUND) << Hex(bad);
  }
  // The device set up for runtime access joins the memory map.
  EXPECT_EQ(ds->SetMemorySpaceAttributes(0x50000000, 0x1000, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME), EFI_SUCCESS);
  // Runtime pages come from the top of the board's free system memory.
  EFI_PHYSICAL_ADDRESS runtime = 0;
  ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiRuntimeServicesData, 2, &runtime), EFI_SUCCESS);
  // The DRAM ends at 0x41000000, and two pages of 0x1000 below that is 0x40FFE000.
  EXPECT_EQ(runtime, 0x40FFE000u);
  *reinterpret_cast<volatile UINT64 *>(runtime) = 1;  // really there

  UINTN size = 0, key = 0, descriptorSize = 0;
  UINT32 version = 0;
  ASSERT_EQ(bs->GetMemoryMap(&size, nullptr, &key, &descriptorSize, &version), EFI_BUFFER_TOO_SMALL);
  // The vector lives on the host's heap and not in firmware pool, so making it changes neither the
  // map nor its key.
  std::vector<EFI_MEMORY_DESCRIPTOR> map(size / sizeof(EFI_MEMORY_DESCRIPTOR));
  ASSERT_EQ(bs->GetMemoryMap(&size, map.data(), &key, &descriptorSize, &version), EFI_SUCCESS);
  EXPECT_EQ(descriptorSize, sizeof(EFI_MEMORY_DESCRIPTOR));
  auto find = [&](EFI_PHYSICAL_ADDRESS start) -> const EFI_MEMORY_DESCRIPTOR * {
    for (const auto &m : map) {
      if (m.PhysicalStart == start) {
        return &m;
      }
    }
    return nullptr;
  };
  // The page counts follow from the addresses. From 0x40000000 to the region are 0x400000 bytes,
  // or 0x400 pages; from 0x40410000 to the runtime pages at 0x40FFE000 are 0xBEE000 bytes, or
  // 0xBEE pages. The loader's region shows UC without RUNTIME, although it is capable of both.
  struct Expected {
    EFI_PHYSICAL_ADDRESS start;
    UINT32 type;
    UINT64 pages;
    UINT64 attribute;
  } expected[] = {
      {0x40000000, EfiConventionalMemory, 0x400, EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB},
      {region, EfiLoaderData, 16, EFI_MEMORY_UC},
      {region + 0x10000, EfiConventionalMemory, 0xBEE, EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB},
      {0x41000000, EfiReservedMemoryType, 0x100, EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB},
      {0x50000000, EfiMemoryMappedIO, 1, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME},
      {runtime, EfiRuntimeServicesData, 2,
       EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB | EFI_MEMORY_RUNTIME},
  };
  for (const Expected &e : expected) {
    const EFI_MEMORY_DESCRIPTOR *m = find(e.start);
    // Has to stop the test here, because the checks below read through the pointer.
    ASSERT_NE(m, nullptr) << Hex(e.start);
    EXPECT_EQ(m->Type, e.type) << Hex(e.start);
    EXPECT_EQ(m->NumberOfPages, e.pages) << Hex(e.start);
    EXPECT_EQ(m->Attribute, e.attribute) << Hex(e.start);
  }
  for (size_t i = 1; i < map.size(); i++) {
    // The descriptors must be in ascending order and must not overlap. Gaps are allowed, as
    // between the reserved range and the device.
    EXPECT_LE(map[i - 1].PhysicalStart + map[i - 1].NumberOfPages * EFI_PAGE_SIZE, map[i].PhysicalStart);
  }
  // Any change moves the key.
  ASSERT_EQ(bs->FreePages(region, 16), EFI_SUCCESS);
  UINTN newKey = 0;
  // The size is input as well as output, so it is set back to the capacity of the buffer.
  size = map.size() * sizeof(EFI_MEMORY_DESCRIPTOR);
  bs->GetMemoryMap(&size, map.data(), &newKey, &descriptorSize, &version);
  EXPECT_NE(newKey, key);
  bs->FreePages(runtime, 2);
}

// Runtime memory (pool and pages) and pages wanted below a limit that the
// host's allocator does not meet lie in the board's free system memory,
// taken from the top down around what is held, mapped into the host at the
// same address: the addresses the firmware sees (and hands to devices) are
// the board's, the same in every run. Without board memory for them they
// come from the host.
TEST(MemorySpaceTest, RuntimeMemoryComesFromTheTopOfTheBoardsFreeSystemMemory) {
  const BoardConfig config(nlohmann::json{
      {"name", "memory board"},
      {"memory",
       {{{"name", "DRAM"}, {"base", "0x40000000"}, {"size", "0x1000000"}, {"type", "system"}},
        {{"name", "secure"}, {"base", "0x41000000"}, {"size", "0x100000"}, {"type", "reserved"}}}}});
  struct Placed {
    // Where each allocation ended up, in the order in which they are made, so that two runs can be
    // compared.
    EFI_PHYSICAL_ADDRESS pages, pool, below, low, again;
  };
  // Makes the same allocations on a fresh platform each time. It leaves the checks of exact
  // addresses to the caller, because a board without memory gives other ones.
  auto place = [&](const BoardConfig &boardConfig) {
    Board board(boardConfig);
    Platform platform(board);
    platform.PowerOn();
    EFI_BOOT_SERVICES *bs = platform.BootServices();
    Placed p{};
    // Held at the top: a fixed allocation the others go around.
    EFI_PHYSICAL_ADDRESS fixed = 0x40FFC000;
    // Fails on a board without memory, as there is no system memory at that address. The check at
    // the end ties this result to the configuration.
    const bool hasMemory = bs->AllocatePages(AllocateAddress, EfiLoaderData, 2, &fixed) == EFI_SUCCESS;
    EXPECT_EQ(bs->AllocatePages(AllocateAnyPages, EfiRuntimeServicesData, 2, &p.pages), EFI_SUCCESS);
    VOID *pool = nullptr;
    EXPECT_EQ(bs->AllocatePool(EfiRuntimeServicesCode, 100, &pool), EFI_SUCCESS);
    p.pool = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(pool);
    // With AllocateMaxAddress the variable carries the highest allowed address in and the address
    // found out.
    p.below = 0x407FFFFF;
    EXPECT_EQ(bs->AllocatePages(AllocateMaxAddress, EfiRuntimeServicesData, 4, &p.below), EFI_SUCCESS);
    p.low = 0x40FFFFFF;
    EXPECT_EQ(bs->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &p.low), EFI_SUCCESS);
    for (EFI_PHYSICAL_ADDRESS a : {p.pages, p.pool, p.below, p.low}) {
      *reinterpret_cast<volatile UINT64 *>(a) = a;  // really there
    }
    EXPECT_EQ(bs->FreePool(pool), EFI_SUCCESS);
    VOID *again = nullptr;
    // Asks for another size and another runtime type than the pool buffer just freed, and still
    // gets its place.
    EXPECT_EQ(bs->AllocatePool(EfiRuntimeServicesData, 8, &again), EFI_SUCCESS);
    p.again = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(again);
    EXPECT_EQ(hasMemory, boardConfig.Json().contains("memory"));
    return p;
  };
  const Placed first = place(config);
  // From the top down: two pages at 0x40FFE000 end at the end of DRAM. The fixed allocation holds
  // 0x40FFC000 to 0x40FFDFFF, so the pool buffer takes the page at 0x40FFB000 and the single page
  // wanted below 0x40FFFFFF the one under it. Four pages under the limit 0x407FFFFF start at
  // 0x40800000 - 0x4000 = 0x407FC000.
  EXPECT_EQ(first.pages, 0x40FFE000u);
  EXPECT_EQ(first.pool, 0x40FFB000u) << "below the fixed allocation";
  EXPECT_EQ(first.below, 0x407FC000u);
  EXPECT_EQ(first.low, 0x40FFA000u);
  EXPECT_EQ(first.again, first.pool) << "freed memory is taken again";
  // A new board and platform in the same process, so the host's allocator is in another state than
  // before; the addresses must not depend on it.
  const Placed second = place(config);
  EXPECT_EQ(std::tie(second.pages, second.pool, second.below, second.low),
            std::tie(first.pages, first.pool, first.below, first.low));

  const Placed host = place(BoardConfig(nlohmann::json{{"name", "no memory"}}));
  // Host addresses differ from run to run, so the checks are for success and for the limits. The
  // last byte of the four pages has to stay within the limit, not just their start.
  EXPECT_NE(host.pages, 0u);
  EXPECT_LE(host.below + 4 * EFI_PAGE_SIZE - 1, 0x407FFFFFu);
  EXPECT_LE(host.low, 0x40FFFFFFu);
}

}  // namespace
}  // namespace zv
