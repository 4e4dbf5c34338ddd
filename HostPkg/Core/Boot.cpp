// The boot loop: dispatch, the boot stages the simulator signals, and the
// reboot after a reset.
#include <optional>
#include <set>

#include "Guid.h"
#include "Platform.h"

namespace zv {

namespace {

ResetKind KindOf(EFI_RESET_TYPE type) {
  switch (type) {
    case EfiResetWarm: return ResetKind::Warm;
    case EfiResetShutdown: return ResetKind::Shutdown;
    default: return ResetKind::Cold;
  }
}

}  // namespace

EFI_STATUS Platform::Dispatch(const std::string &name) {
  PowerOn();
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = Images().Load(name, nullptr, &handle);
  if (status == EFI_NOT_FOUND) {
    Fail("image " + name + " is not in " + imageDirectory_);
  }
  if (EFI_ERROR(status)) {
    return status;
  }
  return Images().Start(handle, nullptr, nullptr);
}

EFI_STATUS Platform::RunApplication(const std::string &name, const std::vector<std::string> &arguments) {
  PowerOn();
  if (applicationRunner_) {
    SetWatchdog(kBootOptionWatchdogSeconds);
    const EFI_STATUS status = applicationRunner_(*this, name, arguments);
    SetWatchdog(0);
    return status;
  }
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = Images().Load(name, nullptr, &handle);
  if (status == EFI_NOT_FOUND) {
    Fail("application " + name + " is not in " + imageDirectory_);
  }
  if (EFI_ERROR(status)) {
    return status;
  }
  // Without a shell, the command line reaches the image as its load options.
  std::u16string options = Utf8ToUcs2(name);
  for (const auto &a : arguments) {
    options += u" " + Utf8ToUcs2(a);
  }
  Images().SetLoadOptions(handle, options);
  SetWatchdog(kBootOptionWatchdogSeconds);
  status = Images().Start(handle, nullptr, nullptr);
  SetWatchdog(0);
  return status;
}

void Platform::ConnectAll() {
  PowerOn();
  // Handles a connect creates (a bus driver's children) are connected in
  // the next round; one that is there already is not asked again.
  std::set<EFI_HANDLE> asked;
  for (bool more = true; more;) {
    more = false;
    for (EFI_HANDLE handle : Handles().Handles()) {
      if (asked.insert(handle).second && Handles().IsHandle(handle)) {
        more = true;
        ConnectController(handle, nullptr, nullptr, true);
      }
    }
  }
}

void Platform::SignalReadyToBoot() {
  PowerOn();
  Events().SignalGroup(gEfiEventReadyToBootGuid);
}

void Platform::Reboot(const ResetRequest &request) {
  // Everything of the boot goes: images, handles, events, pool and pages,
  // volatile variables, the volatile state of every device.
  TearDown();
  variables_.DropVolatile();
  board_.Reset(KindOf(request.type));
  BringUp();
}

RunResult Platform::Run(const BootPlan &plan) {
  RunResult result;
  PowerOn();
  int resets = 0;
  for (;;) {
    std::optional<ResetRequest> reset;
    try {
      if (plan.onBoot) {
        plan.onBoot(*this);
      }
      for (const auto &driver : plan.drivers) {
        Dispatch(driver);
      }
      if (plan.stopAfter != Stage::Dispatch) {
        ConnectAll();
      }
      if (plan.stopAfter != Stage::Dispatch && plan.stopAfter != Stage::Connect) {
        if (plan.beforeReadyToBoot) {
          plan.beforeReadyToBoot(*this);
        }
        SignalReadyToBoot();
        if (plan.onReadyToBoot) {
          plan.onReadyToBoot(*this);
        }
        if (!plan.applicationsOnce || resets == 0) {
          for (const auto &app : plan.applications) {
            RunApplication(app.name, app.arguments);
          }
        }
        if (plan.stopAfter != Stage::ReadyToBoot) {
          ExitBootServices();
          if (plan.stopAfter != Stage::ExitBootServices) {
            SetVirtualAddressMap();
          }
        }
      }
      break;
    } catch (const ProcessorHalt &halt) {
      // The boot's state stays as the halt left it (the screen, handles).
      halt_ = HaltRecord{bootNumber_, OwnerOf(halt.caller), halt.time};
      result.halted = true;
      break;
    } catch (const ResetRequest &request) {
      reset = request;
    } catch (const PowerLoss &loss) {
      // The power comes back: the board starts as after a cold reset, which
      // no firmware asked for (none is recorded).
      reset = ResetRequest{EfiResetCold, EFI_SUCCESS, loss.where};
    }
    const ResetRequest &request = *reset;
    if (plan.onReset) {
      plan.onReset(*this, request);
    }
    if (request.type == EfiResetShutdown) {
      TearDown();
      variables_.DropVolatile();
      board_.Reset(ResetKind::Shutdown);
      result.shutdown = true;
      break;
    }
    if (++resets > plan.maxResets) {
      Fail("the firmware reset more than " + std::to_string(plan.maxResets) + " times (last: " +
           ResetTypeName(request.type) + " reset in boot " + std::to_string(bootNumber_) + ")");
    }
    Reboot(request);
  }
  result.boots = bootNumber_;
  return result;
}

}  // namespace zv
