/*
 * Builds the UEFI service tables of one emulated boot, guards the calls made through them, and
 * takes the boot from power-on through ExitBootServices and the virtual address switch to its
 * teardown. What a reboot must forget sits in one Boot object, which BringUp makes and TearDown
 * destroys; variables, records and the clock sit in the Platform and outlast it. Service functions
 * find their platform through a global pointer, by way of ForBootService or ForRuntimeService,
 * which check the boot's exit state and the TPL. The exit state moves from None to Started,
 * Notifying and Done, and it decides which services still answer. A change to a service table has
 * to be followed by a new checksum, so edits end in SealTable.
 */
#include "Platform.h"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>
#include <unordered_map>

#include <Guid/HostServices.h>
#include <Pi/PiHob.h>

#include "Guid.h"

namespace zv {

// BringUp runs these on zeroed tables and seals each table afterwards, because the checksum covers
// the function pointers they put in.
void FillEventServices(EFI_BOOT_SERVICES &bs);
void FillHandleServices(EFI_BOOT_SERVICES &bs);
void FillDriverModelServices(EFI_BOOT_SERVICES &bs);
void FillImageServices(EFI_BOOT_SERVICES &bs);
void FillMemoryServices(EFI_BOOT_SERVICES &bs);
void FillMiscServices(EFI_BOOT_SERVICES &bs);
void FillRuntimeServices(EFI_RUNTIME_SERVICES &rt);
void FillDxeServices(EFI_DXE_SERVICES &ds);

namespace {

// UEFI service functions get no context argument, so they can reach their platform only through a
// global. The constructor sets it and the destructor puts the former one back.
Platform *gCurrentPlatform = nullptr;

struct StandIn {
  int rank;
  const char *name;
  StandInInstaller install;
};

// A static inside a function is built on first use, so a StandInRegistration constructed during
// the static initialization of another source file finds the list ready.
std::vector<StandIn> &StandIns() {
  static std::vector<StandIn> standIns;
  return standIns;
}

const CHAR16 kFirmwareVendor[] = u"Zv host platform";

template <typename Table>
void SealTable(Table &table, UINT64 signature, UINT32 revision) {
  // The checksum is taken over the whole table with its own field at zero, as the UEFI
  // specification defines it, so CRC32 is cleared first and written last. A field changed after
  // this call makes the checksum wrong until the table is sealed again.
  table.Hdr.Signature = signature;
  table.Hdr.Revision = revision;
  table.Hdr.HeaderSize = sizeof(Table);
  table.Hdr.CRC32 = 0;
  table.Hdr.Reserved = 0;
  table.Hdr.CRC32 = Crc32(&table, sizeof(Table));
}

// True only if the whole range lies within the stack of the calling thread; a buffer on another
// thread's stack does not count. If the thread's attributes cannot be read, the answer is no.
bool OnThisStack(uint64_t address, uint64_t length) {
  pthread_attr_t attr;
  void *base = nullptr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) {
    return false;
  }
  pthread_attr_getstack(&attr, &base, &size);
  // pthread_getattr_np may allocate memory inside attr, which has to be released on every
  // successful call.
  pthread_attr_destroy(&attr);
  uint64_t low = reinterpret_cast<uint64_t>(base);
  return address >= low && address + length <= low + size;
}

// The TPL restriction table of the UEFI specification: the highest TPL
// each service may be called at. Services it does not name may be called
// up to TPL_HIGH_LEVEL. (WaitForEvent, allowed at TPL_APPLICATION only,
// answers EFI_UNSUPPORTED above it, as its own description says.)
EFI_TPL HighestTplOf(std::string_view service) {
  // Built once, on the first call. Lookup is by the exact service name, so a misspelt name is not
  // reported: it falls through to TPL_HIGH_LEVEL and goes unrestricted.
  static const std::unordered_map<std::string_view, EFI_TPL> kTable = [] {
    std::unordered_map<std::string_view, EFI_TPL> table;
    for (const char *name :
         {"AllocatePages", "FreePages", "GetMemoryMap", "AllocatePool", "FreePool", "CreateEvent", "CreateEventEx",
          "CloseEvent", "InstallProtocolInterface", "ReinstallProtocolInterface", "UninstallProtocolInterface",
          "HandleProtocol", "RegisterProtocolNotify", "LocateHandle", "LocateDevicePath", "InstallConfigurationTable",
          "OpenProtocol", "CloseProtocol", "OpenProtocolInformation", "ProtocolsPerHandle", "LocateHandleBuffer",
          "LocateProtocol", "InstallMultipleProtocolInterfaces", "UninstallMultipleProtocolInterfaces"}) {
      table[name] = TPL_NOTIFY;
    }
    // These two must be called below TPL_HIGH_LEVEL (31), so the highest level allowed is 30.
    for (const char *name : {"SetTimer", "CheckEvent"}) {
      table[name] = TPL_HIGH_LEVEL - 1;
    }
    for (const char *name :
         {"LoadImage", "StartImage", "UnloadImage", "Exit", "SetWatchdogTimer", "ConnectController",
          "DisconnectController", "GetVariable", "GetNextVariableName", "SetVariable", "QueryVariableInfo",
          "GetTime", "SetTime", "GetWakeupTime", "SetWakeupTime"}) {
      table[name] = TPL_CALLBACK;
    }
    return table;
  }();
  auto it = kTable.find(service);
  return it == kTable.end() ? TPL_HIGH_LEVEL : it->second;
}

}  // namespace

StandInRegistration::StandInRegistration(int rank, const char *name, StandInInstaller install) {
  std::vector<StandIn> &standIns = StandIns();
  // Finds the first entry of a higher rank and inserts before it, which keeps the list sorted and
  // leaves equal ranks in the order they registered. With ranks 10, 20, 20 and 30 in the list, a
  // new 20 goes just before the 30.
  auto at = std::find_if(standIns.begin(), standIns.end(), [rank](const StandIn &s) { return s.rank > rank; });
  standIns.insert(at, StandIn{rank, name, install});
}

// The volatile state of one boot.
struct Platform::Boot {
  // Members are initialized in the order of their declaration, so `runtime` has to stay declared
  // before `st` and `rt`, which point into its table memory. Platform::boot_ is assigned only
  // after this constructor returns, so handles, events and images cannot reach this boot through
  // `p` while they are being built.
  explicit Boot(Platform &p)
      : st(static_cast<EFI_SYSTEM_TABLE *>(runtime.Tables())),
        rt(reinterpret_cast<EFI_RUNTIME_SERVICES *>(static_cast<uint8_t *>(runtime.Tables()) +
                                                    kRuntimeTableOffset)),
        handles(p),
        events(p),
        images(p) {
    *st = EFI_SYSTEM_TABLE{};
    *rt = EFI_RUNTIME_SERVICES{};
  }

  // How far ExitBootServices has gone.
  enum class Exit {
    None,       // boot services up
    Started,    // called once with a stale map key: only memory services left
    Notifying,  // the key was accepted: the exit group's notifies run
    Done,       // boot services are gone
  };
  // The size of the system table rounded up to a multiple of 64, where the runtime table starts.
  // With a 120-byte system table, (120 + 63) & ~63 = 128.
  static constexpr size_t kRuntimeTableOffset = (sizeof(EFI_SYSTEM_TABLE) + 63) & ~size_t{63};
  static_assert(kRuntimeTableOffset + sizeof(EFI_RUNTIME_SERVICES) <= EFI_PAGE_SIZE);

  // The system and runtime services tables are runtime memory: they move
  // with SetVirtualAddressMap. The runtime space goes last, after the
  // images and the memory it moved back.
  RuntimeSpace runtime;
  EFI_SYSTEM_TABLE *st;
  EFI_RUNTIME_SERVICES *rt;
  // The boot and DXE tables are plain members and not runtime memory: the switch to virtual
  // addresses does not move them.
  EFI_BOOT_SERVICES bs{};
  EFI_DXE_SERVICES ds{};
  // The system table points straight into this vector's storage, so each insertion or removal must
  // be followed by a refresh of that pointer and the count, as InstallConfigurationTable does.
  std::vector<EFI_CONFIGURATION_TABLE> config;
  // A HOB list with nothing in it: the end marker alone, so a walk over it stops at once.
  EFI_HOB_GENERIC_HEADER hobList{EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  // Destroyed in reverse: the images go first, then events, handles and
  // the memory the boot handed out.
  MemoryTracker memory;
  HandleDatabase handles;
  EventManager events;
  ImageManager images;
  std::vector<std::function<void()>> atEnd;
  Exit exit = Exit::None;
  // Null until the first SetWatchdog of the boot, which creates the event; later calls reuse it.
  EFI_EVENT watchdog = nullptr;
  std::string watchdogData;
  bool virtualMode = false;
  UINT32 lowMonotonic = 0;
};

Platform::Platform(Board &board) : board_(board), previous_(gCurrentPlatform) {
  // Checked before anything refers to this platform: a board file whose
  // variables cannot be used makes no platform.
  if (auto it = board_.Config().Json().find("variables"); it != board_.Config().Json().end()) {
    const std::string where = "board configuration " + board_.Config().Origin() + ": ";
    if (!it->is_array()) {
      Fail(where + "variables is a list of {name, guid, attributes, data, boot}");
    }
    size_t index = 0;
    for (const nlohmann::json &entry : *it) {
      index++;
      try {
        Variable v = VariableStore::VariableFromJson(entry);
        // The entry as a message can show it: by its place when it has no
        // name, a NUL in the name written out.
        std::string label = v.name.empty() ? "entry " + std::to_string(index) : Ucs2ToUtf8(v.name);
        // The search resumes at the replaced position and moves on, since the text put in holds no
        // NUL itself.
        for (size_t at = label.find('\0'); at != std::string::npos; at = label.find('\0', at)) {
          label.replace(at, 1, "\\u0000");
        }
        const nlohmann::json boot = entry.value("boot", nlohmann::json(1));
        // The range is checked on the 64-bit value, so the cast to int below cannot change it. A
        // fraction such as 1.5 or a string is refused by the integer test.
        if (!boot.is_number_integer() || boot.get<int64_t>() < 1 || boot.get<int64_t>() > 1000000) {
          Fail("variables: the boot of " + label + " is not a boot number (1, 2, ...)");
        }
        const int when = static_cast<int>(boot.get<int64_t>());
        // Only what a SetVariable could have left there: the firmware
        // never meets a variable its own store could not hold.
        if (const std::string why = VariableStore::WhyNotStorable(v); !why.empty()) {
          Fail("variables: " + label + " " + why);
        }
        // One name and GUID once a boot (the last would silently win); at
        // two boots it is two values, each left before its boot.
        for (const auto &[otherBoot, other] : boardVariables_) {
          if (otherBoot == when && other.name == v.name && other.guid == v.guid) {
            Fail("variables: " + label + " " + GuidToString(v.guid) + " is listed twice for boot " +
                 std::to_string(when));
          }
        }
        boardVariables_.emplace_back(when, std::move(v));
      } catch (const std::exception &e) {
        // The messages raised inside the loop name only the entry; the origin of the board file is
        // put in front here, for parse errors too.
        Fail(where + e.what());
      }
    }
    // The variables of one boot are in the store together: each kind
    // (non-volatile, volatile) within the store's space for it.
    std::map<std::pair<int, bool>, UINT64> used;  // by boot and non-volatile or not
    for (const auto &[when, v] : boardVariables_) {
      const bool nonVolatile = (v.attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
      const UINT64 space = VariableStore::SpaceFor(v.attributes);
      // A running total in the order of the board's list, so the variable named in the message is
      // the first one that no longer fits.
      UINT64 &total = used[{when, nonVolatile}];
      total += VariableStore::StoredSize(v);
      if (total > space) {
        Fail(where + "variables: with " + Ucs2ToUtf8(v.name) + " the " +
             (nonVolatile ? "non-volatile" : "volatile") + " variables of boot " +
             std::to_string(when) + " take " + std::to_string(total) + " bytes; the store holds " +
             std::to_string(space));
      }
    }
    // Boot 1's variables go in here and not in BringUp, which does this only from boot 2 on.
    // ReplaceVariables can therefore drop them before the first boot without their coming back.
    PutBoardVariables(1);
  }
  gCurrentPlatform = this;
  if (const char *build = std::getenv("ZV_BUILD"); build != nullptr && *build != '\0') {
    imageDirectory_ = std::string(build) + "/Images";
  } else {
    imageDirectory_ = "build/host/Images";
  }
  if (board_.Config().Json().contains("rtc")) {
    rtc_.Preset(ParseTime(board_.Config().Json()["rtc"].value("start", "2025-01-01T00:00:00")), 0);
  }
  // Answers whether a DMA address range is memory the running boot knows: an allocation, the
  // calling thread's stack or a loaded image. The range must fit wholly in one of them; with no
  // boot up, no range is accepted.
  board_.GetDma().SetValidator([this](uint64_t address, uint64_t length) {
    if (!boot_) {
      return false;
    }
    if (boot_->memory.Owns(address, length) || OnThisStack(address, length)) {
      return true;
    }
    for (const LoadedImage *image : boot_->images.Loaded()) {
      if (image->Contains(address, length)) {
        return true;
      }
    }
    return false;
  });
}

Platform::~Platform() {
  // Comes before the global pointer changes, so end-of-boot actions that call UEFI services still
  // reach this platform if it is the current one.
  TearDown();
  // The validator holds `this`, and the board outlives the platform, so it has to be taken out
  // here.
  board_.GetDma().SetValidator(nullptr);
  if (gCurrentPlatform == this) {
    gCurrentPlatform = previous_;
  }
}

Platform &Platform::Current() {
  if (gCurrentPlatform == nullptr) {
    Fail("a UEFI service was called with no host platform");
  }
  return *gCurrentPlatform;
}

namespace {

// What an OS loader may still call once ExitBootServices has been called.
bool IsMemoryService(const char *service) {
  // ExitBootServices is in the list although it manages no memory: a loader whose map key was
  // stale must be able to call it again. The same list is what ForBootService refuses during the
  // exit notifies, so a notify cannot call ExitBootServices either.
  static const char *const kServices[] = {"AllocatePages", "FreePages", "GetMemoryMap", "AllocatePool",
                                          "FreePool", "ExitBootServices"};
  return std::any_of(std::begin(kServices), std::end(kServices),
                     [service](const char *s) { return std::strcmp(s, service) == 0; });
}

}  // namespace

Platform &Platform::ForBootService(const char *service) {
  Platform &p = Current();
  // The exit state is checked before the TPL, because CheckTpl uses boot_ without testing it.
  if (!p.boot_) {
    Fail(std::string("boot service ") + service + " called with no boot running");
  }
  switch (p.boot_->exit) {
    case Boot::Exit::None:
      break;
    case Boot::Exit::Started:
      if (!IsMemoryService(service)) {
        Fail(std::string("boot service ") + service +
             " called after a failed ExitBootServices: only the memory services remain until it succeeds");
      }
      break;
    case Boot::Exit::Notifying:
      if (IsMemoryService(service)) {
        Fail(std::string("boot service ") + service +
             " called from an ExitBootServices notify function: the memory map is final once the map key "
             "is accepted");
      }
      break;
    case Boot::Exit::Done:
      Fail(std::string("boot service ") + service + " called after ExitBootServices");
  }
  p.CheckTpl(service);
  return p;
}

Platform &Platform::ForRuntimeService(const char *service) {
  Platform &p = Current();
  // Unlike a boot service, a runtime service needs no boot to get through. The TPL is checked only
  // until the exit is done, which includes the time its notifies run.
  if (p.boot_ && p.boot_->exit != Boot::Exit::Done) {
    p.CheckTpl(service);
  }
  return p;
}

void Platform::CheckTpl(const char *service) const {
  const EFI_TPL tpl = boot_->events.CurrentTpl();
  const EFI_TPL highest = HighestTplOf(service);
  // The limit itself is allowed. At TPL_NOTIFY (16) AllocatePool passes, its limit being 16, while
  // LoadImage fails, its limit being TPL_CALLBACK (8).
  if (tpl > highest) {
    Fail(std::string(service) + " called at TPL " + std::to_string(tpl) + "; it may be called at TPL " +
         std::to_string(highest) + " or below");
  }
}

// The accessors below go through here, so using one with no boot up fails with a message. The
// references and pointers they return last no longer than the boot.
Platform::Boot &Platform::CurrentBoot() const {
  if (!boot_) {
    Fail("no boot is running");
  }
  return *boot_;
}

// SetVirtualAddressMap replaces both this pointer and the one from RuntimeServices, so fetch them
// again after the switch.
EFI_SYSTEM_TABLE *Platform::SystemTable() { return CurrentBoot().st; }
EFI_BOOT_SERVICES *Platform::BootServices() { return &CurrentBoot().bs; }
EFI_RUNTIME_SERVICES *Platform::RuntimeServices() { return CurrentBoot().rt; }
EFI_DXE_SERVICES *Platform::DxeServices() { return &CurrentBoot().ds; }
HandleDatabase &Platform::Handles() { return CurrentBoot().handles; }
EventManager &Platform::Events() { return CurrentBoot().events; }
MemoryTracker &Platform::Memory() { return CurrentBoot().memory; }
MemorySpace &Platform::Gcd() {
  MemorySpace &space = CurrentBoot().memory.Space();
  // Devices can be mapped on the bus during a boot, so each call adds those not yet known. Code
  // that takes the space from Memory().Space() gets it without this update.
  space.AddDevices(board_.GetBus());
  return space;
}
ImageManager &Platform::Images() { return CurrentBoot().images; }
RuntimeSpace &Platform::Runtime() { return CurrentBoot().runtime; }
// Still false while the exit notifies run, since the state is Notifying until they have returned.
bool Platform::AtRuntime() const { return boot_ && boot_->exit == Boot::Exit::Done; }
bool Platform::VirtualMode() const { return boot_ && boot_->virtualMode; }

void Platform::PutBoardVariables(int boot) {
  for (const auto &[when, v] : boardVariables_) {
    if (when == boot) {
      variables_.Put(v.name, v.guid, v.attributes, v.data);
    }
  }
}

std::vector<std::pair<int, Variable>> Platform::BoardVariablesToCome() const {
  // The first boot's are in the store from the platform's start.
  std::vector<std::pair<int, Variable>> toCome;
  for (const auto &entry : boardVariables_) {
    // Before power-on bootNumber_ is 0, yet boot 1's entries are already stored, hence the max:
    // with 0 or 1, entries from boot 2 on are returned; with 2, those from boot 3 on.
    if (entry.first > std::max(bootNumber_, 1)) {
      toCome.push_back(entry);
    }
  }
  return toCome;
}

void Platform::ReplaceVariables(const std::string &path) {
  variables_.Clear();
  boardVariables_.clear();
  variables_.Load(path);
}

void Platform::BringUp() {
  bootNumber_++;
  if (bootNumber_ > 1) {
    PutBoardVariables(bootNumber_);
  }
  variables_.NextHighMonotonicCount();  // the high half of the monotonic count moves at every boot
  boot_ = std::make_unique<Boot>(*this);
  Boot &b = *boot_;

  FillEventServices(b.bs);
  FillHandleServices(b.bs);
  FillDriverModelServices(b.bs);
  FillImageServices(b.bs);
  FillMemoryServices(b.bs);
  FillMiscServices(b.bs);
  SealTable(b.bs, EFI_BOOT_SERVICES_SIGNATURE, EFI_SPECIFICATION_VERSION);
  FillRuntimeServices(*b.rt);
  SealTable(*b.rt, EFI_RUNTIME_SERVICES_SIGNATURE, EFI_SPECIFICATION_VERSION);
  FillDxeServices(b.ds);
  SealTable(b.ds, DXE_SERVICES_SIGNATURE, EFI_SPECIFICATION_VERSION);

  b.st->FirmwareVendor = const_cast<CHAR16 *>(kFirmwareVendor);
  b.st->FirmwareRevision = 0x00010000;
  b.st->BootServices = &b.bs;
  b.st->RuntimeServices = b.rt;
  // Sealed once its own fields are set; each InstallConfigurationTable below changes the table and
  // seals it again.
  SealTable(*b.st, EFI_SYSTEM_TABLE_SIGNATURE, EFI_SYSTEM_TABLE_REVISION);

  b.memory.Space().LoadBoard(board_);

  InstallConfigurationTable(&gZvHostServicesGuid, board_.HostServices());
  InstallConfigurationTable(&gEfiDxeServicesTableGuid, &b.ds);
  InstallConfigurationTable(&gEfiHobListGuid, &b.hobList);

  for (const StandIn &standIn : StandIns()) {
    standIn.install(*this);
  }
}

void Platform::TearDown() {
  if (!boot_) {
    return;
  }
  // The list is moved out before it runs, so an action that calls AtBootEnd does not disturb the
  // loop; what it adds is not run. The boot is still whole here, so actions can use its handles
  // and events.
  auto actions = std::move(boot_->atEnd);
  for (auto &action : actions) {
    action();
  }
  // Runtime memory goes back where it was allocated before it is released.
  boot_->runtime.Restore();
  // unique_ptr clears boot_ before it deletes the object, so a destructor that ran CurrentBoot()
  // would fail.
  boot_.reset();
  // The store outlives the boot, so the runtime mode that ExitBootServices set must be undone for
  // the next one.
  variables_.SetAtRuntime(false);
}

void EFIAPI Platform::WatchdogExpired(EFI_EVENT, VOID *context) {
  Platform &p = *static_cast<Platform *>(context);
  // A copy, because the record and the thrown request outlive the boot that holds watchdogData.
  const std::string data = p.CurrentBoot().watchdogData;
  p.RecordReset(
      ResetRecord{p.BootNumber(), EfiResetCold, EFI_TIMEOUT, data, "watchdog", p.GetBoard().GetClock().Now()});
  throw ResetRequest{EfiResetCold, EFI_TIMEOUT, data};
}

void Platform::SetWatchdog(UINT64 seconds, const std::string &data) {
  Boot &b = CurrentBoot();
  if (b.watchdog == nullptr) {
    // A timer of the core at TPL_NOTIFY, as firmware runs its watchdog: a
    // driver that holds the TPL up at its expiry delays the reset.
    b.events.Create(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, WatchdogExpired, this, nullptr, &b.watchdog,
                    "platform");
  }
  b.watchdogData = data;
  // TimerRelative fires once, counted from now, so a new call on an armed watchdog restarts the
  // wait. Zero seconds cancels it.
  b.events.SetTimer(b.watchdog, seconds == 0 ? TimerCancel : TimerRelative, seconds * kSecond);
}

void Platform::AtBootEnd(std::function<void()> action) { CurrentBoot().atEnd.push_back(std::move(action)); }

void Platform::PowerOn() {
  if (!boot_) {
    BringUp();
  }
}

EFI_STATUS Platform::InstallConfigurationTable(const EFI_GUID *guid, VOID *table) {
  if (guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Boot &b = CurrentBoot();
  auto it = std::find_if(b.config.begin(), b.config.end(),
                         [&](const EFI_CONFIGURATION_TABLE &t) { return t.VendorGuid == *guid; });
  // A null table asks for removal. Otherwise an entry with the same GUID gets the new pointer and
  // keeps its place, and an unknown GUID is appended.
  if (table == nullptr) {
    if (it == b.config.end()) {
      return EFI_NOT_FOUND;
    }
    b.config.erase(it);
  } else if (it != b.config.end()) {
    it->VendorTable = table;
  } else {
    b.config.push_back(EFI_CONFIGURATION_TABLE{*guid, table});
  }
  // Adding an entry can move the vector's storage, so the pointer is written again each time along
  // with the count, and both before the seal that covers them. The group is signalled last so that
  // its notifies find the new state.
  b.st->NumberOfTableEntries = b.config.size();
  b.st->ConfigurationTable = b.config.data();
  SealTable(*b.st, EFI_SYSTEM_TABLE_SIGNATURE, EFI_SYSTEM_TABLE_REVISION);
  // Whoever waits for this table hears of it.
  b.events.SignalGroup(*guid);
  return EFI_SUCCESS;
}

VOID *Platform::ConfigurationTable(const EFI_GUID &guid) const {
  for (const auto &t : CurrentBoot().config) {
    if (t.VendorGuid == guid) {
      return t.VendorTable;
    }
  }
  // Null can only mean that the GUID is not listed, since installing a null table removes the
  // entry.
  return nullptr;
}

std::string Platform::OwnerOf(const void *codeAddress) const {
  if (boot_) {
    if (const LoadedImage *image = boot_->images.At(codeAddress)) {
      return image->name;
    }
  }
  return "platform";
}

EFI_STATUS Platform::AllocatePoolFor(const std::string &owner, EFI_MEMORY_TYPE type, UINTN size, VOID **buffer) {
  return Memory().AllocatePool(type, size, buffer, owner, board_.GetClock().Now());
}

size_t Platform::AddImageRecord(const ImageRecord &record) {
  // The caller gets an index and not a reference, because a later push_back may move the records.
  imageRecords_.push_back(record);
  return imageRecords_.size() - 1;
}

std::optional<ImageRecord> Platform::LastRecordOf(const std::string &name) const {
  for (auto it = imageRecords_.rbegin(); it != imageRecords_.rend(); ++it) {
    if (it->name == name) {
      return *it;
    }
  }
  return std::nullopt;
}

UINT64 Platform::NextMonotonicCount() {
  Boot &b = CurrentBoot();
  // The low half starts at 0 each boot, so the first count has 1 there: with a high half of 5 it
  // is 0x500000001. When the low half wraps from 0xFFFFFFFF to 0, the high half is moved on so
  // that counts do not repeat.
  if (++b.lowMonotonic == 0) {
    variables_.NextHighMonotonicCount();
  }
  return (static_cast<UINT64>(variables_.HighMonotonicCount()) << 32) | b.lowMonotonic;
}

void Platform::ExitBootServices() {
  PowerOn();
  if (AtRuntime()) {
    return;
  }
  if (ExitBootServices(Memory().MapKey()) == EFI_SUCCESS) {
    return;
  }
  // The before-exit notifies changed the map: fetch it again and retry.
  EFI_STATUS status = ExitBootServices(Memory().MapKey());
  if (status != EFI_SUCCESS) {
    Fail("ExitBootServices failed twice with a fresh map key: " + StatusName(status));
  }
}

EFI_STATUS Platform::ExitBootServices(UINTN mapKey) {
  Boot &b = CurrentBoot();
  if (b.exit == Boot::Exit::Done) {
    Fail("ExitBootServices called after boot services ended");
  }
  // Runs on the first call only. A retry goes straight to the key check.
  if (b.exit == Boot::Exit::None) {
    // The last moment boot services may be used; then the timer stops and
    // stays stopped, whatever the map key turns out to be.
    b.events.SignalGroup(gEfiEventBeforeExitBootServicesGuid);
    SetWatchdog(0);
    b.events.StopTimers();
    b.exit = Boot::Exit::Started;
  }
  // Compared after the before-exit notifies have run, so a key taken before one of them allocated
  // memory is refused. The state then stays Started and the caller may retry.
  if (mapKey != b.memory.MapKey()) {
    return EFI_INVALID_PARAMETER;
  }
  b.memory.Freeze();
  // Set before the signal, so that a notify calling a memory service is caught by ForBootService.
  b.exit = Boot::Exit::Notifying;
  b.events.SignalGroup(gEfiEventExitBootServicesGuid);
  b.exit = Boot::Exit::Done;
  variables_.SetAtRuntime(true);

  // The boot-time fields of the system table go.
  b.st->ConsoleInHandle = nullptr;
  b.st->ConIn = nullptr;
  b.st->ConsoleOutHandle = nullptr;
  b.st->ConOut = nullptr;
  b.st->StandardErrorHandle = nullptr;
  b.st->StdErr = nullptr;
  b.st->BootServices = nullptr;
  SealTable(*b.st, EFI_SYSTEM_TABLE_SIGNATURE, EFI_SYSTEM_TABLE_REVISION);
  return EFI_SUCCESS;
}

std::vector<RuntimeRange> Platform::RuntimeRanges() {
  Boot &b = CurrentBoot();
  std::vector<RuntimeRange> ranges{b.runtime.TablesRange()};
  for (const Allocation &a : b.memory.Outstanding()) {
    // Only runtime code and data are listed; other memory still allocated plays no part in the
    // switch to virtual addresses.
    if (MemoryTracker::IsRuntimeType(a.type)) {
      RuntimeRange r;
      r.physical = a.address;
      // `size` is the space the allocation takes when mapped and `used` the bytes asked for. Only
      // allocations marked as mapped can move.
      r.size = MemoryTracker::MappedBytes(a.size);
      r.used = a.size;
      r.type = a.type;
      r.what = std::string(a.type == EfiRuntimeServicesCode ? "RuntimeServicesCode" : "RuntimeServicesData") +
               (a.pages != 0 ? " pages of " : " pool of ") + a.owner;
      r.movable = a.mapped;
      ranges.push_back(r);
    }
  }
  for (const LoadedImage *image : b.images.Loaded()) {
    if (image->loaded.ImageCodeType == EfiRuntimeServicesCode) {
      // The start is rounded down to a page and the size counted from there, so that the image's
      // last bytes stay covered. An image at 0x12345678 of 0x2000 bytes gives base 0x12345000, end
      // 0x12347678 and a length of 0x2678 for MappedBytes.
      const uint64_t base = reinterpret_cast<uint64_t>(image->loaded.ImageBase) & ~uint64_t{EFI_PAGE_SIZE - 1};
      const uint64_t end = reinterpret_cast<uint64_t>(image->loaded.ImageBase) + image->loaded.ImageSize;
      RuntimeRange r;
      r.physical = base;
      r.size = MemoryTracker::MappedBytes(end - base);
      r.used = r.size;
      r.type = EfiRuntimeServicesCode;
      r.what = "runtime image " + image->name;
      r.image = true;
      ranges.push_back(r);
    }
  }
  return ranges;
}

std::vector<EFI_MEMORY_DESCRIPTOR> Platform::ProposeVirtualMap() {
  return Runtime().Propose(RuntimeRanges());
}

void Platform::SetVirtualAddressMap() {
  if (!AtRuntime()) {
    // This also powers on if needed, so boot_ is set when it is read below.
    ExitBootServices();
  }
  if (boot_->virtualMode) {
    return;
  }
  EFI_STATUS status = SetVirtualAddressMap(ProposeVirtualMap());
  if (status != EFI_SUCCESS) {
    Fail("SetVirtualAddressMap failed: " + StatusName(status));
  }
}

EFI_STATUS Platform::SetVirtualAddressMap(std::vector<EFI_MEMORY_DESCRIPTOR> map) {
  // Refused before boot services have ended, after a switch already made, and while one is under
  // way, as when a notify calls back in. AtRuntime() comes first because it also makes sure boot_
  // is set.
  if (!AtRuntime() || boot_->virtualMode || boot_->runtime.Converting()) {
    return EFI_UNSUPPORTED;
  }
  Boot &b = *boot_;
  EFI_STATUS status = b.runtime.Begin(map, RuntimeRanges());
  if (status != EFI_SUCCESS) {
    return status;
  }
  // The notifies run at the old addresses and convert their pointers; then
  // everything moves, and the tables with it.
  b.events.SignalGroup(gEfiEventVirtualAddressChangeGuid);
  // Convert rewrites a VOID pointer in place, so copies are converted while b.st and b.rt keep the
  // old addresses. They take the new ones only after Move.
  VOID *st = b.st;
  VOID *rt = b.rt;
  b.runtime.Convert(0, &st);
  b.runtime.Convert(0, &rt);
  b.runtime.Move();
  b.st = static_cast<EFI_SYSTEM_TABLE *>(st);
  b.rt = static_cast<EFI_RUNTIME_SERVICES *>(rt);
  // The moved system table still holds the runtime table's old address, so the field is set again
  // before sealing.
  b.st->RuntimeServices = b.rt;
  SealTable(*b.st, EFI_SYSTEM_TABLE_SIGNATURE, EFI_SYSTEM_TABLE_REVISION);
  b.virtualMode = true;
  return EFI_SUCCESS;
}

const char *ResetTypeName(EFI_RESET_TYPE type) {
  switch (type) {
    case EfiResetCold: return "cold";
    case EfiResetWarm: return "warm";
    case EfiResetShutdown: return "shutdown";
    case EfiResetPlatformSpecific: return "platform-specific";
  }
  // Reached only by a value outside the four enumerators, which a caller could pass as a plain
  // number.
  return "unknown";
}

}  // namespace zv
