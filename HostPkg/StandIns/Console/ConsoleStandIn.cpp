// The console as a stand-in of the host platform: one Console per boot,
// installed at the start of the boot and dropped at its end, and the key
// queue of the run, which outlives the boots.
//
// The screen is 1024x768 unless the board configuration says otherwise:
//   "display": { "width": 800, "height": 600 }
#include <Board/Failure.h>
#include <Core/Platform.h>
#include <Core/Platform.h>

#include <map>

#include "Console.h"

namespace zv {

namespace {

struct ConsoleSession {
  std::shared_ptr<KeyQueue> keys = std::make_shared<KeyQueue>();
  std::unique_ptr<Console> console;
  int installedBoot = 0;  // the platform's boot number at the last install
};

// Sessions by platform. A platform installs the console once per boot and
// its boot numbers only grow, so an entry whose numbers run ahead of the
// platform's was left by an earlier platform at the same address. (Nothing
// tells when a platform goes away, so entries stay for the process.)
std::map<const Platform *, ConsoleSession> &Sessions() {
  static std::map<const Platform *, ConsoleSession> sessions;
  return sessions;
}

ConsoleSession &SessionOf(Platform &platform) {
  ConsoleSession &session = Sessions()[&platform];
  if (platform.BootNumber() < session.installedBoot) {
    session = ConsoleSession{};
  }
  return session;
}

void ScreenSize(const BoardConfig &config, uint32_t &width, uint32_t &height) {
  width = 1024;
  height = 768;
  const nlohmann::json &json = config.Json();
  if (!json.contains("display")) {
    return;
  }
  const nlohmann::json &display = json["display"];
  width = static_cast<uint32_t>(ConfigNumber(display.value("width", nlohmann::json(1024)), "display.width"));
  height =
      static_cast<uint32_t>(ConfigNumber(display.value("height", nlohmann::json(768)), "display.height"));
  if (!((width == 1024 && height == 768) || (width == 800 && height == 600))) {
    Fail("board configuration " + config.Origin() + ": display " + std::to_string(width) + "x" +
         std::to_string(height) + " (the display modes are 1024x768 and 800x600)");
  }
}

// devices.gpu.console: the console draws on the GPU's graphics output too,
// from the moment a GOP other than the console's own appears.
bool ConsoleOnGpu(const BoardConfig &config) {
  const nlohmann::json &devices = config.Json().value("devices", nlohmann::json::object());
  return devices.contains("gpu") && devices["gpu"].value("present", true) && devices["gpu"].value("console", false);
}

struct GopWatch {
  Platform *platform = nullptr;
  VOID *registration = nullptr;
};

void EFIAPI GopArrived(EFI_EVENT, VOID *context) {
  auto *watch = static_cast<GopWatch *>(context);
  Console *console = ConsoleOf(*watch->platform);
  EFI_BOOT_SERVICES *bs = watch->platform->BootServices();
  for (;;) {
    EFI_HANDLE handle = nullptr;
    UINTN size = sizeof handle;
    if (EFI_ERROR(bs->LocateHandle(ByRegisterNotify, nullptr, watch->registration, &size, &handle))) {
      return;
    }
    VOID *gop = nullptr;
    if (console != nullptr && console->Mirror() == nullptr && handle != console->OutHandle() &&
        !EFI_ERROR(bs->HandleProtocol(handle, &gEfiGraphicsOutputProtocolGuid, &gop))) {
      console->SetMirror(handle, static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL *>(gop));
    }
  }
}

}  // namespace

void InstallConsoleStandIns(Platform &platform) {
  ConsoleSession &session = SessionOf(platform);
  if (session.installedBoot >= platform.BootNumber()) {
    session = ConsoleSession{};  // left by an earlier platform
  }
  session.installedBoot = platform.BootNumber();

  uint32_t width, height;
  ScreenSize(platform.GetBoard().Config(), width, height);
  session.console = std::make_unique<Console>(width, height, session.keys);
  Clock &clock = platform.GetBoard().GetClock();
  const EFI_STATUS status =
      session.console->Install(platform.BootServices(), [&clock] { return clock.Now(); });
  if (EFI_ERROR(status)) {
    Fail("console stand-in: installing its events and protocols failed with " + Hex(status));
  }
  session.console->Publish(platform.SystemTable());

  if (ConsoleOnGpu(platform.GetBoard().Config())) {
    static std::map<const Platform *, GopWatch> watches;
    GopWatch &watch = watches[&platform];
    watch = GopWatch{&platform, nullptr};
    EFI_EVENT event = nullptr;
    EFI_BOOT_SERVICES *bs = platform.BootServices();
    if (EFI_ERROR(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, GopArrived, &watch, &event)) ||
        EFI_ERROR(bs->RegisterProtocolNotify(&gEfiGraphicsOutputProtocolGuid, event, &watch.registration))) {
      Fail("console stand-in: cannot watch for the GPU's graphics output");
    }
  }

  // The boot's handles and events go with the boot. The console stays, with
  // its last screen, until the next boot brings a new one; the keys not
  // read stay with the session.
  platform.AtBootEnd([&platform] {
    auto it = Sessions().find(&platform);
    if (it != Sessions().end() && it->second.console != nullptr) {
      it->second.console->Detach();
    }
  });
}

Console *ConsoleOf(Platform &platform) {
  auto it = Sessions().find(&platform);
  if (it == Sessions().end() || platform.BootNumber() < it->second.installedBoot) {
    return nullptr;
  }
  return it->second.console.get();
}

KeyQueue &KeysOf(Platform &platform) {
  return *SessionOf(platform).keys;
}

void PushKeys(Platform &platform, std::string_view script) {
  Console *console = ConsoleOf(platform);
  if (console != nullptr && platform.Booted() && !platform.AtRuntime()) {
    console->PushKeys(script);  // typed now, as far as the script allows
  } else {
    KeysOf(platform).Append(script);  // typed when the next boot's console comes up
  }
}

namespace {
StandInRegistration gRegistration(10, "console", InstallConsoleStandIns);
}  // namespace

}  // namespace zv
