// The boot loop: dispatch, the boot stages the simulator signals, and the
// reboot after a reset.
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
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = Images().Load(name, nullptr, &handle);
  if (status == EFI_NOT_FOUND) {
    Fail("application " + name + " is not in " + imageDirectory_);
  }
  if (EFI_ERROR(status)) {
    return status;
  }
  std::vector<std::u16string> args;
  for (const auto &a : arguments) {
    args.push_back(Utf8ToUcs2(a));
  }
  Images().SetArguments(handle, args);
  return Images().Start(handle, nullptr, nullptr);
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
    try {
      if (plan.onBoot) {
        plan.onBoot(*this);
      }
      for (const auto &driver : plan.drivers) {
        Dispatch(driver);
      }
      if (plan.stopAfter != Stage::Dispatch) {
        SignalReadyToBoot();
        if (plan.onReadyToBoot) {
          plan.onReadyToBoot(*this);
        }
        for (const auto &app : plan.applications) {
          RunApplication(app.name, app.arguments);
        }
        if (plan.stopAfter != Stage::ReadyToBoot) {
          ExitBootServices();
          if (plan.stopAfter != Stage::ExitBootServices) {
            SetVirtualAddressMap();
          }
        }
      }
      break;
    } catch (const ResetRequest &request) {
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
  }
  result.boots = bootNumber_;
  return result;
}

}  // namespace zv
