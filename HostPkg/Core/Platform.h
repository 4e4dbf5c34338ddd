// The host platform: an emulated DXE core over the board model.
//
// A Platform fills the real EFI_SYSTEM_TABLE, boot-services, runtime-services
// and DXE-services layouts with host functions of UEFI semantics, so image
// code runs unchanged. It lives for a whole run, across reboots: each boot
// has its own core state (handles, events, TPL, pool and pages, images,
// configuration table, the service tables themselves); the variables, the
// real-time clock and the board carry over. ResetSystem unwinds out of the
// running image with a ResetRequest; Run() catches it, tears the boot down,
// resets the board and boots again.
//
// Drivers meet the platform only through the UEFI tables and the bus; no
// code here knows any one driver.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include <Board/Board.h>

#include "Events.h"
#include "Guid.h"
#include "Handles.h"
#include "Images.h"
#include "Memory.h"
#include "Runtime.h"
#include "Time.h"
#include "Variables.h"

#include <Pi/PiDxeCis.h>

namespace zv {

// Thrown by ResetSystem out of the running image to the boot loop.
struct ResetRequest {
  EFI_RESET_TYPE type;
  EFI_STATUS status;
  std::string data;  // the reset data's leading string, if any
};

struct ResetRecord {
  int boot;
  EFI_RESET_TYPE type;
  EFI_STATUS status;
  std::string data;
  std::string caller;  // image that called ResetSystem
  VirtualTime time;
};

const char *ResetTypeName(EFI_RESET_TYPE type);

// How far a boot goes: the drivers dispatched; every controller connected
// (as a boot manager's connect-all does: bus drivers enumerate, drivers
// bind); ReadyToBoot signalled and the applications run; ExitBootServices;
// the switch to virtual addresses.
enum class Stage { Dispatch, Connect, ReadyToBoot, ExitBootServices, VirtualAddressChange };

struct Application {
  std::string name;
  std::vector<std::string> arguments;
};

struct BootPlan {
  std::vector<std::string> drivers;        // dispatched in this order
  std::vector<Application> applications;   // run after ReadyToBoot
  bool applicationsOnce = false;           // in the first boot only (a command typed at the shell)
  Stage stopAfter = Stage::ExitBootServices;
  int maxResets = 8;                       // one more fails the run
  // Each boot, once the core and the stand-ins are up, before the drivers.
  std::function<void(class Platform &)> onBoot;
  // Each boot that gets so far, after the connect stage and before
  // ReadyToBoot (as a boot manager waits there for the devices it boots).
  std::function<void(class Platform &)> beforeReadyToBoot;
  // Each boot that gets so far, right after ReadyToBoot is signalled and
  // before the applications (as a boot manager opens setup there).
  std::function<void(class Platform &)> onReadyToBoot;
  // Each reset (a shutdown too), once it is recorded and before the boot's
  // state goes: its handles, images and screen can still be looked at.
  std::function<void(class Platform &, const ResetRequest &)> onReset;
};

// The platform stand-ins (HostPkg/StandIns) are not part of the core: each
// registers itself here when it is linked in, and every boot, once the core
// is up, installs them in the order of their rank.
using StandInInstaller = void (*)(class Platform &);
struct StandInRegistration {
  StandInRegistration(int rank, const char *name, StandInInstaller install);
};

struct RunResult {
  int boots = 0;
  bool shutdown = false;  // the run ended with a shutdown reset
  bool halted = false;    // the run ended with the processor halted
};

// The processor halted for good (ArmHalt): the run ends there.
struct HaltRecord {
  int boot;
  std::string caller;  // image that halted
  VirtualTime time;
};

class Platform {
 public:
  explicit Platform(Board &board);
  ~Platform();
  Platform(const Platform &) = delete;
  Platform &operator=(const Platform &) = delete;

  // The platform the service tables reach (the last one made).
  static Platform &Current();
  // Current(), for a boot service: fails the run when no boot is up or boot
  // services have ended (or, after a first ExitBootServices whose map key
  // was stale, when it is not a memory service; inside the ExitBootServices
  // notifies, when it is one).
  // Both fail the run when the service is called above the highest TPL the
  // UEFI specification allows it (a runtime service: while boot services
  // run).
  static Platform &ForBootService(const char *service);
  // Current(), for a runtime service.
  static Platform &ForRuntimeService(const char *service);

  Board &GetBoard() { return board_; }
  EFI_SYSTEM_TABLE *SystemTable();
  EFI_BOOT_SERVICES *BootServices();
  EFI_RUNTIME_SERVICES *RuntimeServices();
  EFI_DXE_SERVICES *DxeServices();

  // --- Boots -------------------------------------------------------------
  // Brings the core up for the first boot (nothing if a boot is up).
  void PowerOn();
  bool Booted() const { return boot_ != nullptr; }
  int BootNumber() const { return bootNumber_; }
  // Loads and starts one image of the images folder; its entry status.
  EFI_STATUS Dispatch(const std::string &name);
  EFI_STATUS RunApplication(const std::string &name, const std::vector<std::string> &arguments);
  // ConnectController (recursive) on every handle, until a round connects
  // no new handle.
  void ConnectAll();
  void SignalReadyToBoot();
  // As an OS loader does: GetMemoryMap, then ExitBootServices with its key,
  // once more with a fresh key if the first was stale. Fails the run when
  // the second call fails too.
  void ExitBootServices();
  // The service itself (gBS->ExitBootServices without the image check):
  // the before-exit group, timers stopped, the map key checked (a stale key
  // returns EFI_INVALID_PARAMETER and leaves only the memory services), the
  // memory map frozen, the exit group, the system table's boot-time fields
  // cleared.
  EFI_STATUS ExitBootServices(UINTN mapKey);
  // As an OS does: a virtual address for every runtime range (each moved
  // by a different amount, none where it was), then the runtime service
  // SetVirtualAddressMap. Exits boot services first if they are up.
  void SetVirtualAddressMap();
  // The virtual map an OS would hand over now (every runtime range, at
  // fresh host addresses); SetVirtualAddressMap(map) applies one.
  std::vector<EFI_MEMORY_DESCRIPTOR> ProposeVirtualMap();
  EFI_STATUS SetVirtualAddressMap(std::vector<EFI_MEMORY_DESCRIPTOR> map);
  bool AtRuntime() const;
  bool VirtualMode() const;
  // Runtime memory and the switch to virtual addresses of this boot.
  RuntimeSpace &Runtime();
  // The watchdog: a timeout in seconds (0 disarms it). When it runs out on
  // the virtual clock while boot services run, the board is cold-reset
  // (status EFI_TIMEOUT, the caller "watchdog", the data given here).
  void SetWatchdog(UINT64 seconds, const std::string &data = "");
  // The firmware's own watchdog around each boot option (an application
  // the plan runs), as a boot manager sets it.
  static constexpr UINT64 kBootOptionWatchdogSeconds = 5 * 60;
  // Ends the boot after a reset request and starts the next one.
  void Reboot(const ResetRequest &request);
  // Whole runs: boots, follows the plan, reboots on resets.
  RunResult Run(const BootPlan &plan);
  // Who starts the applications of RunApplication: the shell stand-in, when
  // it is linked in (it takes the command line as a shell would); without
  // one, the image is loaded and started with its load options.
  using ApplicationRunner =
      std::function<EFI_STATUS(Platform &, const std::string &name, const std::vector<std::string> &arguments)>;
  void SetApplicationRunner(ApplicationRunner runner) { applicationRunner_ = std::move(runner); }
  // Called once when the current boot ends (stand-ins drop their state).
  void AtBootEnd(std::function<void()> action);

  // --- The areas of the current boot and of the run -----------------------
  HandleDatabase &Handles();
  EventManager &Events();
  MemoryTracker &Memory();
  // The boot's memory space (GCD), with the devices mapped on the bus since
  // the last call.
  MemorySpace &Gcd();
  ImageManager &Images();
  VariableStore &Variables() { return variables_; }
  // The board description's variables (`variables`: entries of the
  // variable store's JSON form, each with an optional `boot`, default 1)
  // join the store at the start of that boot, as something outside the
  // firmware left them: the first boot's when the platform is made, later
  // ones before their boot's first image. Entries a SetVariable could not
  // have made (VariableStore::WhyNotStorable), a name and GUID twice for
  // one boot, or more than a boot's store holds, fail the board. A store
  // an earlier run left (zvsim --vars) takes the board's place:
  // ReplaceVariables clears the store, loads the file and drops the
  // board's variables still to come.
  void ReplaceVariables(const std::string &path);
  // The board's variables of boots the run has not reached (yet), with
  // their boot, in the board's order: at the end of a run, those that
  // never joined the store.
  std::vector<std::pair<int, Variable>> BoardVariablesToCome() const;
  RealTimeClock &Rtc() { return rtc_; }

  // State of a platform stand-in that lives for the whole run (across
  // reboots): one object of each type, made with T(Platform &) on first use.
  template <typename T>
  T &RunState() {
    std::shared_ptr<void> &slot = runState_[std::type_index(typeid(T))];
    if (!slot) {
      slot = std::make_shared<T>(*this);
    }
    return *static_cast<T *>(slot.get());
  }

  EFI_STATUS ConnectController(EFI_HANDLE controller, EFI_HANDLE *driverImages, EFI_DEVICE_PATH_PROTOCOL *remaining,
                               bool recursive);
  EFI_STATUS DisconnectController(EFI_HANDLE controller, EFI_HANDLE driverImage, EFI_HANDLE child);

  EFI_STATUS InstallConfigurationTable(const EFI_GUID *guid, VOID *table);
  VOID *ConfigurationTable(const EFI_GUID &guid) const;

  // --- Records of the run -------------------------------------------------
  const std::vector<ResetRecord> &Resets() const { return resets_; }
  // The halt that ended the run, if one did.
  const std::optional<HaltRecord> &Halt() const { return halt_; }
  const std::vector<ImageRecord> &ImageRecords() const { return imageRecords_; }
  // The latest record of an image (of any boot).
  std::optional<ImageRecord> LastRecordOf(const std::string &name) const;
  size_t AddImageRecord(const ImageRecord &record);
  ImageRecord &ImageRecordAt(size_t index) { return imageRecords_.at(index); }
  void RecordReset(const ResetRecord &record) { resets_.push_back(record); }

  // The image whose code holds the address, or "platform".
  std::string OwnerOf(const void *codeAddress) const;
  EFI_STATUS AllocatePoolFor(const std::string &owner, EFI_MEMORY_TYPE type, UINTN size, VOID **buffer);

  // Patchable PCDs (PcdsPatchableInModule) set in every image loaded from
  // now on, before it runs: name to value.
  void PatchPcd(const std::string &name, uint64_t value) { pcdPatches_[name] = value; }
  const std::map<std::string, uint64_t> &PcdPatches() const { return pcdPatches_; }

  // Host images come from here: $ZV_BUILD/Images, else build/host/Images.
  const std::string &ImageDirectory() const { return imageDirectory_; }
  void SetImageDirectory(std::string directory) { imageDirectory_ = std::move(directory); }

  UINT64 NextMonotonicCount();
  UINT32 NextHighMonotonicCount() { return variables_.NextHighMonotonicCount(); }

 private:
  struct Boot;
  // Every runtime range of the boot: runtime memory, the tables, the
  // runtime images.
  std::vector<RuntimeRange> RuntimeRanges();
  void BringUp();
  void TearDown();
  // Puts the board's variables of this boot into the store.
  void PutBoardVariables(int boot);
  Boot &CurrentBoot() const;
  void CheckTpl(const char *service) const;
  static void EFIAPI WatchdogExpired(EFI_EVENT event, VOID *context);

  Board &board_;
  std::unique_ptr<Boot> boot_;
  int bootNumber_ = 0;
  VariableStore variables_;
  std::vector<std::pair<int, Variable>> boardVariables_;  // with their boot
  RealTimeClock rtc_;
  std::map<std::type_index, std::shared_ptr<void>> runState_;
  ApplicationRunner applicationRunner_;
  std::vector<ResetRecord> resets_;
  std::optional<HaltRecord> halt_;
  std::vector<ImageRecord> imageRecords_;
  std::string imageDirectory_;
  std::map<std::string, uint64_t> pcdPatches_;
  Platform *previous_ = nullptr;
};

}  // namespace zv
