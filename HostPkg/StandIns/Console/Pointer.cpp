/*
 * Plays a scripted mouse and further screens to programs running on the simulated boot services,
 * and measures how many pixels they touch after a move. A script is parsed into steps, which Run
 * applies to pending state up to the next wait; a timer event then resumes it. Clients take that
 * state through the simple and absolute pointer protocols, and a successful read clears what it
 * reported. Reads of the simple pointer also drive the measurement, since Observe compares pixel
 * totals between them. Install must run before steps are delivered, and it comes before the
 * configured displays are installed.
 */
#include "Pointer.h"

#include <Board/Failure.h>
#include <Board/ReportSections.h>
#include <Core/Platform.h>
#include <Protocol/AbsolutePointer.h>
#include <Protocol/DevicePath.h>

#include <algorithm>
#include <charconv>
#include <map>

#include "Console.h"
#include "KeyScript.h"

namespace zv {

namespace {

int64_t ParseNumber(std::string_view text, size_t offset) {
  int64_t value = 0;
  const char *end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character that does not fit, so ptr must have reached the end:
  // "12px" is refused, as are a leading space and a leading '+'. A leading '-' is accepted.
  if (ec != std::errc() || ptr != end) {
    throw KeyScriptError(offset, "a number is expected, not \"" + std::string(text) + "\"");
  }
  return value;
}

std::pair<int64_t, int64_t> ParsePair(std::string_view text, size_t offset) {
  // Splits at the first comma only. In "1,2,3" the second part is "2,3", which ParseNumber then
  // refuses.
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos) {
    throw KeyScriptError(offset, "two numbers X,Y are expected");
  }
  return {ParseNumber(text.substr(0, comma), offset), ParseNumber(text.substr(comma + 1), offset)};
}

}  // namespace

std::vector<PointerStep> ParsePointerScript(std::string_view script) {
  std::vector<PointerStep> steps;
  size_t i = 0;
  while (i < script.size()) {
    if (script[i] == ' ') {
      i++;
      continue;
    }
    if (script[i] != '{') {
      throw KeyScriptError(i, "a pointer step starts with '{'");
    }
    const size_t close = script.find('}', i);
    if (close == std::string_view::npos) {
      throw KeyScriptError(i, "'{' without '}'");
    }
    const std::string_view body = script.substr(i + 1, close - i - 1);
    const size_t colon = body.find(':');
    // Without a colon, colon is npos and substr yields the whole body, as {down} needs. Names are
    // compared exactly here, so {Down} is unknown, unlike in key scripts.
    const std::string_view name = body.substr(0, colon);
    const std::string_view argument = colon == std::string_view::npos ? "" : body.substr(colon + 1);
    PointerStep step;
    if (name == "move" || name == "counts") {
      auto [x, y] = ParsePair(argument, i);
      // {move} is given in pixels and {counts} in raw device counts; both are stored as counts, so
      // Run need not tell them apart.
      const int64_t scale = name == "move" ? kPointerCountsPerPixel : 1;
      // The limit is divided rather than the value multiplied, so the check itself cannot
      // overflow, and the scaled motion of one step fits an INT32.
      if (x > INT32_MAX / scale || x < INT32_MIN / scale || y > INT32_MAX / scale || y < INT32_MIN / scale) {
        throw KeyScriptError(i, "motion out of range");
      }
      step = {PointerStep::Kind::Move, x * scale, y * scale, 0};
    } else if (name == "at") {
      auto [x, y] = ParsePair(argument, i);
      if (x < 0 || y < 0) {
        throw KeyScriptError(i, "a position is not negative");
      }
      // The position is kept unscaled and reaches AbsoluteGetState as it was written.
      step = {PointerStep::Kind::At, x, y, 0};
    } else if (name == "down" || name == "up") {
      // A button step carries its state in X: 1 for pressed, 0 for released. Run reads it back
      // from there.
      step = {PointerStep::Kind::Left, name == "down" ? 1 : 0, 0, 0};
    } else if (name == "rdown" || name == "rup") {
      step = {PointerStep::Kind::Right, name == "rdown" ? 1 : 0, 0, 0};
    } else if (name == "wait") {
      step.Type = PointerStep::Kind::Wait;
      // The result is in 100 ns units, which is also what SetTimer takes, so Arm passes it on
      // without conversion.
      step.Wait = ParseScriptWait(argument, i);
    } else {
      throw KeyScriptError(i, "unknown pointer step {" + std::string(body) + "}");
    }
    if ((step.Type == PointerStep::Kind::Left || step.Type == PointerStep::Kind::Right) && colon != std::string_view::npos) {
      throw KeyScriptError(i, "{" + std::string(name) + "} takes no argument");
    }
    steps.push_back(step);
    i = close + 1;
  }
  return steps;
}

// The protocol instances first, so that This leads back to the device.
struct PointerDevice::Protocols {
  // Of casts the protocol pointer to this wrapper, which is valid only while protocol is its first
  // member. The two protocols need a wrapper of their own, as only one member can be first in the
  // outer struct.
  struct Simple {
    EFI_SIMPLE_POINTER_PROTOCOL protocol;
    PointerDevice *owner;
  } simple;
  struct Absolute {
    EFI_ABSOLUTE_POINTER_PROTOCOL protocol;
    PointerDevice *owner;
  } absolute;
  // The resolution is the factor by which {move} is scaled, so a client that divides the reported
  // motion by it gets the script's pixels back.
  EFI_SIMPLE_POINTER_MODE simpleMode = {kPointerCountsPerPixel, kPointerCountsPerPixel, 0, TRUE, TRUE};
  // Both axes run from 0 to 0xFFFF whatever the screen size, so {at:32768,32768} means about the
  // middle, not a pixel position.
  EFI_ABSOLUTE_POINTER_MODE absoluteMode = {0, 0, 0, 0xFFFF, 0xFFFF, 0, 0};
  EFI_HANDLE handle = nullptr;

  static PointerDevice *Of(EFI_SIMPLE_POINTER_PROTOCOL *self) {
    return self ? reinterpret_cast<Simple *>(self)->owner : nullptr;
  }
  static PointerDevice *Of(EFI_ABSOLUTE_POINTER_PROTOCOL *self) {
    return self ? reinterpret_cast<Absolute *>(self)->owner : nullptr;
  }

  static EFI_STATUS EFIAPI SimpleReset(EFI_SIMPLE_POINTER_PROTOCOL *self, BOOLEAN) {
    PointerDevice *d = Of(self);
    if (d == nullptr) return EFI_INVALID_PARAMETER;
    // Only undelivered motion is dropped. The button states, the queued steps and a running timer
    // stay, so a button still held shows again in the next report.
    d->dx_ = d->dy_ = 0;
    d->changed_ = false;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SimpleGetState(EFI_SIMPLE_POINTER_PROTOCOL *self, EFI_SIMPLE_POINTER_STATE *state) {
    PointerDevice *d = Of(self);
    if (d == nullptr || state == nullptr) return EFI_INVALID_PARAMETER;
    // Counts failed and not-ready reads as well; only calls with a null argument are left out.
    d->counters_.reads++;
    // A read that is about to fail must not count as a delivered move, so failCount_ is looked at
    // before Observe starts a measurement.
    const bool moved = d->changed_ && (d->dx_ != 0 || d->dy_ != 0) && d->failCount_ == 0;
    d->Observe(moved, d->dx_ / kPointerCountsPerPixel, d->dy_ / kPointerCountsPerPixel);
    if (d->failCount_ > 0) {
      // A forced failure returns before anything is cleared. The pending motion and buttons are
      // delivered by a later read that succeeds.
      d->failCount_--;
      return d->failStatus_;
    }
    if (!d->changed_) return EFI_NOT_READY;
    // One step fits an INT32, but steps add up in 64 bits until a read, so the sum may not fit and
    // is cut to the limits.
    auto clamp = [](int64_t v) { return static_cast<INT32>(std::min<int64_t>(std::max<int64_t>(v, INT32_MIN), INT32_MAX)); };
    *state = {};
    state->RelativeMovementX = clamp(d->dx_);
    state->RelativeMovementY = clamp(d->dy_);
    state->LeftButton = d->left_;
    state->RightButton = d->right_;
    if (d->dx_ != 0 || d->dy_ != 0) d->counters_.moves++;
    // Counts a press when a read first reports it. With {down}{up} and no wait between, both steps
    // run before the client can read, so presses rises by one and clicks does not.
    d->counters_.clicks += (d->left_ && !d->leftReported_) + (d->right_ && !d->rightReported_);
    d->leftReported_ = d->left_;
    d->rightReported_ = d->right_;
    d->dx_ = d->dy_ = 0;
    d->changed_ = false;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI AbsoluteReset(EFI_ABSOLUTE_POINTER_PROTOCOL *self, BOOLEAN) {
    PointerDevice *d = Of(self);
    if (d == nullptr) return EFI_INVALID_PARAMETER;
    // The last position is kept; only the news of it is withdrawn, so reads return EFI_NOT_READY
    // until the next {at} or left button step.
    d->absChanged_ = false;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI AbsoluteGetState(EFI_ABSOLUTE_POINTER_PROTOCOL *self, EFI_ABSOLUTE_POINTER_STATE *state) {
    PointerDevice *d = Of(self);
    if (d == nullptr || state == nullptr) return EFI_INVALID_PARAMETER;
    d->counters_.absoluteReads++;
    if (!d->absChanged_) return EFI_NOT_READY;
    *state = {d->absX_, d->absY_, 0, d->left_ ? EFI_ABSP_TouchActive : 0u};
    d->absChanged_ = false;
    return EFI_SUCCESS;
  }
  static VOID EFIAPI SimpleWait(EFI_EVENT event, VOID *context) {
    auto *d = static_cast<PointerDevice *>(context);
    // Boot services call a wait-type notify while someone checks or waits for the event.
    // Signalling without consuming anything leaves the state for GetState, which clears the flag.
    if (d->changed_) d->platform_.BootServices()->SignalEvent(event);
  }
  static VOID EFIAPI AbsoluteWait(EFI_EVENT event, VOID *context) {
    auto *d = static_cast<PointerDevice *>(context);
    if (d->absChanged_) d->platform_.BootServices()->SignalEvent(event);
  }
  static VOID EFIAPI Timer(EFI_EVENT, VOID *context) {
    auto *d = static_cast<PointerDevice *>(context);
    // Cleared before Run, because Run may arm the timer again. Clearing it afterwards would hide
    // that wait, and PushScript would then deliver steps too early.
    d->armed_ = false;
    d->Run();
  }  // A graphics output was installed: its Blt as its installer gave it.
  static VOID EFIAPI ScreenArrived(EFI_EVENT, VOID *context) {
    auto *d = static_cast<PointerDevice *>(context);
    EFI_BOOT_SERVICES *bs = d->platform_.BootServices();
    // One signal can stand for several installs. Lookup by registration returns one new handle at
    // a time, so the loop goes on until it reports an error.
    for (;;) {
      EFI_HANDLE handle = nullptr;
      UINTN size = sizeof handle;
      VOID *gop = nullptr;
      if (EFI_ERROR(bs->LocateHandle(ByRegisterNotify, nullptr, d->screenRegistration_, &size, &handle))) return;
      if (!EFI_ERROR(bs->HandleProtocol(handle, &gEfiGraphicsOutputProtocolGuid, &gop)) && gop != nullptr) {
        // Overwrites an older entry, so an interface installed again at the same address is
        // compared with its present Blt and not with the former one.
        d->ownBlt_[gop] = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL *>(gop)->Blt;
      }
    }
  }
};

PointerDevice::PointerDevice(Platform &platform) : platform_(platform) {}
// Defined here because destroying the Protocols object needs the complete type, which only this
// source has.
PointerDevice::~PointerDevice() = default;

void PointerDevice::PushScript(std::string_view script) {
  AddPointerReport(platform_);
  // The whole script is parsed before the first step is queued, so a syntax error leaves the queue
  // as it was.
  for (const PointerStep &step : ParsePointerScript(script)) {
    steps_.push_back(step);
  }
  // Before Install, or while a wait is running, the new steps just queue up; running them now
  // would overtake the wait.
  if (protocols_ != nullptr && !armed_) {
    Run();
  }
}

EFI_SIMPLE_POINTER_PROTOCOL *PointerDevice::SimplePointer() {
  return protocols_ ? &protocols_->simple.protocol : nullptr;
}

// Delivers the steps up to the next wait, then waits on a timer.
void PointerDevice::Run() {
  while (!steps_.empty()) {
    const PointerStep step = steps_.front();
    // Removed before it acts, since a wait leaves the loop early and must not be met again when
    // the timer calls Run.
    steps_.pop_front();
    switch (step.Type) {
      case PointerStep::Kind::Move:
        // Motion adds up until it is read: {move:1,0}{move:2,0} arrives as one report of 3 pixels'
        // worth of counts.
        dx_ += step.X;
        dy_ += step.Y;
        changed_ = true;
        break;
      case PointerStep::Kind::At:
        // A position replaces the former one instead of adding to it, so a client sees only the
        // latest of several {at} steps.
        absX_ = static_cast<uint64_t>(step.X);
        absY_ = static_cast<uint64_t>(step.Y);
        absChanged_ = true;
        break;
      case PointerStep::Kind::Left:
      case PointerStep::Kind::Right: {
        bool &button = step.Type == PointerStep::Kind::Left ? left_ : right_;
        // Only the change from up to down counts, so a second {down} without an {up} adds nothing.
        if (step.X != 0 && !button) counters_.presses++;
        button = step.X != 0;
        changed_ = true;
        // The left button also shows in the absolute state, so it is news for both protocols; the
        // right button is news for the simple one alone.
        absChanged_ = absChanged_ || step.Type == PointerStep::Kind::Left;
        break;
      }
      case PointerStep::Kind::Wait:
        // {wait:0ms} does not go through the timer; the next step follows in the same pass.
        if (step.Wait > 0) {
          Arm(step.Wait);
          return;
        }
        break;
    }
  }
}

void PointerDevice::Arm(uint64_t delay) {
  if (timer_ == nullptr) return;
  // While this is set, PushScript leaves the queue alone and Timer is what continues it.
  armed_ = true;
  platform_.BootServices()->SetTimer(timer_, TimerRelative, delay);
}

namespace {

// Pixels read and written so far on every screen of the boot.
std::pair<uint64_t, uint64_t> PixelTotals(Platform &platform) {
  std::pair<uint64_t, uint64_t> totals{0, 0};
  if (Console *console = ConsoleOf(platform)) {
    totals = {console->Screen().PixelsRead(), console->Screen().PixelsWritten()};
  }
  for (Display *display : DisplaysOf(platform)) {
    totals.first += display->PixelsRead();
    totals.second += display->PixelsWritten();
  }
  return totals;
}

}  // namespace

// Closes the measurement begun at the previous read and, if this read delivers motion, begins the
// next. If 1000 pixels were written when a move was delivered and 1400 are by the next read, the
// move cost 400. A later read that finds nothing new closes it too. dx and dy are whole pixels and
// serve only as a label.
void PointerDevice::Observe(bool moved, int64_t dx, int64_t dy) {
  const std::pair<uint64_t, uint64_t> now = PixelTotals(platform_);
  if (measuring_) {
    move_.pixelsRead = now.first - pixelsAtRead_.first;
    move_.pixelsWritten = now.second - pixelsAtRead_.second;
    counters_.movePixelsRead += move_.pixelsRead;
    counters_.movePixelsWritten += move_.pixelsWritten;
    // The largest move is judged by pixels written alone, and the earlier one stays on a tie.
    if (move_.pixelsWritten > counters_.largestMove.pixelsWritten) counters_.largestMove = move_;
    counters_.lastMoves.push_back(move_);
    // Keeps a bounded window by dropping the oldest entry, so a long script does not grow the
    // report without limit.
    if (counters_.lastMoves.size() > PointerCounters::kMovesKept) {
      counters_.lastMoves.erase(counters_.lastMoves.begin());
    }
  }
  measuring_ = moved;
  move_ = {dx, dy, 0, 0};
  pixelsAtRead_ = now;

  std::vector<const void *> hooked;
  HandleDatabase &handles = platform_.Handles();
  for (EFI_HANDLE handle : handles.HandlesWith(gEfiGraphicsOutputProtocolGuid)) {
    auto *gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL *>(handles.Interface(handle, gEfiGraphicsOutputProtocolGuid));
    const auto own = ownBlt_.find(gop);
    // A screen counts as hooked when its Blt differs from the one recorded for it. A screen
    // without a record is passed over, as there is nothing to compare.
    if (gop != nullptr && own != ownBlt_.end() && gop->Blt != own->second) hooked.push_back(gop);
  }
  for (const void *screen : hooked) {
    // Adds one only if the screen was not hooked at the previous read. A lasting hook thus counts
    // once, while one that is removed, seen as removed and set again counts twice.
    counters_.hooks += std::find(hooked_.begin(), hooked_.end(), screen) == hooked_.end();
  }
  hooked_ = std::move(hooked);
}

void PointerDevice::RecordScreens() {
  HandleDatabase &handles = platform_.Handles();
  for (EFI_HANDLE handle : handles.HandlesWith(gEfiGraphicsOutputProtocolGuid)) {
    auto *gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL *>(handles.Interface(handle, gEfiGraphicsOutputProtocolGuid));
    // emplace keeps an entry that already exists, so recording again would not take a replaced Blt
    // for the installer's own.
    if (gop != nullptr) ownBlt_.emplace(gop, gop->Blt);
  }
}

void PointerDevice::Install(bool simple, bool absolute) {
  // Starts with fresh device state and interfaces, but leaves steps_ and counters_ alone: a script
  // pushed beforehand is still to be played.
  protocols_ = std::make_unique<Protocols>();
  timer_ = nullptr;
  armed_ = false;
  dx_ = dy_ = 0;
  left_ = right_ = changed_ = absChanged_ = false;
  leftReported_ = rightReported_ = measuring_ = false;
  hooked_.clear();
  ownBlt_.clear();
  screenWatch_ = nullptr;
  Console *console = ConsoleOf(platform_);
  // Without a console input handle, or with both protocols switched off, nothing is published and
  // no timer is made. Queued steps stay in the queue.
  if (console == nullptr || console->InHandle() == nullptr || (!simple && !absolute)) {
    return;
  }
  EFI_BOOT_SERVICES *bs = platform_.BootServices();
  // The screens there are now, and each one installed later.
  RecordScreens();
  if (EFI_ERROR(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Protocols::ScreenArrived, this, &screenWatch_)) ||
      EFI_ERROR(bs->RegisterProtocolNotify(&gEfiGraphicsOutputProtocolGuid, screenWatch_, &screenRegistration_))) {
    Fail("pointer stand-in: cannot watch for graphics outputs");
  }
  Protocols &p = *protocols_;
  // A handle that is not null makes InstallProtocolInterface add to it, so the pointer protocols
  // land on the console's input handle and no new handle is created.
  p.handle = console->InHandle();
  // Assigns the whole wrapper, with WaitForInput null. It must therefore come before the
  // CreateEvent calls that fill in that field.
  p.simple = {{Protocols::SimpleReset, Protocols::SimpleGetState, nullptr, &p.simpleMode}, this};
  p.absolute = {{Protocols::AbsoluteReset, Protocols::AbsoluteGetState, nullptr, &p.absoluteMode}, this};
  EFI_STATUS status = bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Protocols::Timer, this, &timer_);
  if (!EFI_ERROR(status)) {
    status = bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, Protocols::SimpleWait, this, &p.simple.protocol.WaitForInput);
  }
  if (!EFI_ERROR(status)) {
    status =
        bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, Protocols::AbsoluteWait, this, &p.absolute.protocol.WaitForInput);
  }
  // Published only once the events exist, since a client notified of the install may use
  // WaitForInput at once. The status chain skips the remaining steps after the first error.
  if (!EFI_ERROR(status) && simple) {
    status = bs->InstallProtocolInterface(&p.handle, &gEfiSimplePointerProtocolGuid, EFI_NATIVE_INTERFACE,
                                          &p.simple.protocol);
  }
  if (!EFI_ERROR(status) && absolute) {
    status = bs->InstallProtocolInterface(&p.handle, &gEfiAbsolutePointerProtocolGuid, EFI_NATIVE_INTERFACE,
                                          &p.absolute.protocol);
  }
  if (EFI_ERROR(status)) {
    Fail("pointer stand-in: installing its events and protocols failed with " + Hex(status));
  }
  // Starts the steps queued earlier. It comes last because a script may open with a wait, and Arm
  // does nothing without the timer.
  Run();
}

PointerDevice &PointerOf(Platform &platform) {
  return platform.RunState<PointerDevice>();
}

// --- Further displays -------------------------------------------------------

namespace {

#pragma pack(push, 1)
// Packed because device path nodes are walked by their byte length: the end node must follow the
// vendor node without padding.
struct DisplayPath {
  VENDOR_DEVICE_PATH vendor;
  EFI_DEVICE_PATH_PROTOCOL end;
};
#pragma pack(pop)

constexpr EFI_GUID kDisplayPathGuid = {0x8e0c3a51, 0x44d2, 0x4b7f, {0xa1, 0x6e, 0x3d, 0x92, 0x05, 0xc8, 0x71, 0x2a}};

}  // namespace

// gop must stay the first member, since Of turns the protocol pointer straight into a pointer to
// this struct.
struct Display::Protocols {
  EFI_GRAPHICS_OUTPUT_PROTOCOL gop;
  Display *owner;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode = {};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info = {};
  DisplayPath path = {};

  static Display *Of(EFI_GRAPHICS_OUTPUT_PROTOCOL *self) {
    return self ? reinterpret_cast<Protocols *>(self)->owner : nullptr;
  }
  static EFI_STATUS EFIAPI QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *self, UINT32 number, UINTN *size,
                                     EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **info) {
    Display *d = Of(self);
    if (d == nullptr || size == nullptr || info == nullptr || number >= d->modes_.size()) return EFI_INVALID_PARAMETER;
    VOID *buffer = nullptr;
    // The caller owns this pool buffer and frees it. bs_ is set by Display::Install, so the mode
    // query depends on that having run.
    const EFI_STATUS status = d->bs_->AllocatePool(EfiBootServicesData, sizeof **info, &buffer);
    if (EFI_ERROR(status)) return status;
    auto *out = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(buffer);
    *out = d->protocols_->info;
    out->HorizontalResolution = out->PixelsPerScanLine = d->modes_[number].first;
    out->VerticalResolution = d->modes_[number].second;
    *info = out;
    *size = sizeof *out;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *self, UINT32 number) {
    Display *d = Of(self);
    return d == nullptr ? EFI_INVALID_PARAMETER : d->SetMode(number);
  }
  static EFI_STATUS EFIAPI Blt(EFI_GRAPHICS_OUTPUT_PROTOCOL *self, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *buffer,
                               EFI_GRAPHICS_OUTPUT_BLT_OPERATION operation, UINTN sx, UINTN sy, UINTN dx, UINTN dy,
                               UINTN width, UINTN height, UINTN delta) {
    Display *d = Of(self);
    if (d == nullptr) return EFI_INVALID_PARAMETER;
    // Goes through screen_ at the time of the call, because SetMode replaces that object.
    return d->screen_->Blt(buffer, operation, sx, sy, dx, dy, width, height, delta);
  }
};

Display::Display(std::vector<std::pair<uint32_t, uint32_t>> modes, bool devicePath)
    : modes_(std::move(modes)), devicePath_(devicePath), protocols_(std::make_unique<Protocols>()) {
  // With an empty list SetMode(0) below would return EFI_UNSUPPORTED and leave the display without
  // a screen.
  if (modes_.empty()) Fail("a display needs a mode");
  Protocols &p = *protocols_;
  // The interface points at mode and info inside the heap-allocated Protocols, so these addresses
  // hold for the life of the display.
  p.gop = {Protocols::QueryMode, Protocols::SetMode, Protocols::Blt, &p.mode};
  p.owner = this;
  p.mode.MaxMode = static_cast<UINT32>(modes_.size());
  p.mode.Info = &p.info;
  p.mode.SizeOfInfo = sizeof p.info;
  p.info.PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
  // The length is stored as low byte, then high byte. The vendor node is a 4-byte header and a
  // 16-byte GUID, so it is {20, 0}.
  p.path.vendor.Header = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof p.path.vendor, 0}};
  p.path.vendor.Guid = kDisplayPathGuid;
  p.path.end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}};
  SetMode(0);
}

Display::~Display() = default;

EFI_STATUS Display::SetMode(uint32_t number) {
  // An unknown number returns before anything is touched, so the current screen and mode data stay
  // in force.
  if (number >= modes_.size()) return EFI_UNSUPPORTED;
  if (screen_ != nullptr) {
    // The old screen's counts are saved before it is destroyed below. Observe subtracts unsigned
    // totals, so a total that fell on a mode change would wrap to a huge cost.
    read_ += screen_->PixelsRead();
    written_ += screen_->PixelsWritten();
  }
  Protocols &p = *protocols_;
  screen_ = std::make_unique<FrameBuffer>(modes_[number].first, modes_[number].second);
  p.mode.Mode = number;
  // Scan line and width are equal, so rows follow each other without padding.
  p.info.HorizontalResolution = p.info.PixelsPerScanLine = modes_[number].first;
  p.info.VerticalResolution = modes_[number].second;
  // The new buffer has its own address, so base and size must be published again. A base address
  // taken before the mode change no longer points to a live buffer.
  p.mode.FrameBufferBase = reinterpret_cast<uintptr_t>(screen_->Pixels());
  p.mode.FrameBufferSize = screen_->SizeInBytes();
  return EFI_SUCCESS;
}

EFI_GRAPHICS_OUTPUT_PROTOCOL *Display::Gop() {
  return &protocols_->gop;
}

EFI_STATUS Display::Install(EFI_BOOT_SERVICES *bootServices) {
  bs_ = bootServices;
  // A null handle makes the first install create a new one; the device path is then added to that
  // same handle.
  handle_ = nullptr;
  EFI_STATUS status = bs_->InstallProtocolInterface(&handle_, &gEfiGraphicsOutputProtocolGuid, EFI_NATIVE_INTERFACE,
                                                    &protocols_->gop);
  if (!EFI_ERROR(status) && devicePath_) {
    status = bs_->InstallProtocolInterface(&handle_, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                           &protocols_->path);
  }
  return status;
}

EFI_STATUS Display::Uninstall() {
  // Covers a display that was never installed as well as a second Uninstall, since handle_ is
  // cleared below.
  if (bs_ == nullptr || handle_ == nullptr) return EFI_NOT_STARTED;
  if (devicePath_) {
    bs_->UninstallProtocolInterface(handle_, &gEfiDevicePathProtocolGuid, &protocols_->path);
  }
  // The graphics output goes last, and its status is the one returned.
  const EFI_STATUS status = bs_->UninstallProtocolInterface(handle_, &gEfiGraphicsOutputProtocolGuid, &protocols_->gop);
  handle_ = nullptr;
  return status;
}

// --- The stand-in ------------------------------------------------------------

void AddPointerReport(Platform &platform) {
    // Both callbacks look up the counters when the report is made, so the registration may come
    // before any input. They hold the platform by reference, which must outlive the report.
    platform.GetBoard().Report().Add("pointer", [&platform] {
      const PointerCounters &c = PointerOf(platform).Counters();
      auto cost = [](const PointerMoveCost &m) {
        return nlohmann::json{{"dx", m.dx}, {"dy", m.dy}, {"pixelsRead", m.pixelsRead},
                              {"pixelsWritten", m.pixelsWritten}};
      };
      nlohmann::json section = {{"moves", c.moves},
                                {"presses", c.presses},
                                {"clicks", c.clicks},
                                {"reads", c.reads},
                                {"absoluteReads", c.absoluteReads},
                                {"hooks", c.hooks},
                                {"movePixelsRead", c.movePixelsRead},
                                {"movePixelsWritten", c.movePixelsWritten},
                                {"largestMove", cost(c.largestMove)}};
      section["lastMoves"] = nlohmann::json::array();
      for (const PointerMoveCost &m : c.lastMoves) section["lastMoves"].push_back(cost(m));
      nlohmann::json screens = nlohmann::json::array();
      if (Console *console = ConsoleOf(platform)) {
        screens.push_back({{"display", "console"}, {"pixelsRead", console->Screen().PixelsRead()},
                           {"pixelsWritten", console->Screen().PixelsWritten()}});
      }
      for (Display *display : DisplaysOf(platform)) {
        // A further display is named by its present size, such as "1024x768", so two of the same
        // size share a name.
        screens.push_back({{"display", std::to_string(display->Screen().Width()) + "x" +
                                           std::to_string(display->Screen().Height())},
                           {"pixelsRead", display->PixelsRead()},
                           {"pixelsWritten", display->PixelsWritten()}});
      }
      section["screens"] = screens;
      return section;
    }, [&platform] {
      const PointerCounters &c = PointerOf(platform).Counters();
      std::string text = std::to_string(c.moves) + " moves, " + std::to_string(c.clicks) + " presses delivered, " +
                         std::to_string(c.hooks) + " screens hooked";
      // Guards the division. The averages are integers, so 7 pixels over 2 moves print as 3.
      if (c.moves != 0) {
        text += "; per move " + std::to_string(c.movePixelsRead / c.moves) + " pixels read, " +
                std::to_string(c.movePixelsWritten / c.moves) + " written (largest " +
                std::to_string(c.largestMove.pixelsWritten) + ")";
      }
      return text;
    });
}


namespace {

struct DisplaySet {
  explicit DisplaySet(Platform &) {}
  // Held by pointer so that a Display keeps its address as the vector grows; its protocol's owner
  // field and the result of DisplaysOf rely on that.
  std::vector<std::unique_ptr<Display>> displays;
};

void InstallPointerStandIns(Platform &platform) {
  const nlohmann::json &json = platform.GetBoard().Config().Json();
  bool simple = true, absolute = true;
  if (json.contains("pointer")) {
    simple = json["pointer"].value("simple", true);
    absolute = json["pointer"].value("absolute", true);
  }
  PointerDevice &pointer = PointerOf(platform);
  // Runs before the displays below are installed, so with a console input handle present their own
  // Blt functions are recorded through ScreenArrived, not by RecordScreens.
  pointer.Install(simple, absolute);

  DisplaySet &set = platform.RunState<DisplaySet>();
  // Displays of an earlier run are destroyed here, which ends the validity of pointers obtained
  // from DisplaysOf.
  set.displays.clear();
  if (json.contains("displays")) {
    for (const nlohmann::json &entry : json["displays"]) {
      std::vector<std::pair<uint32_t, uint32_t>> modes;
      // A "modes" list takes precedence over "width" and "height". Without the list there is one
      // mode, 1024 by 768 unless the entry says otherwise.
      if (entry.contains("modes")) {
        for (const nlohmann::json &mode : entry["modes"]) {
          modes.emplace_back(mode.at(0).get<uint32_t>(), mode.at(1).get<uint32_t>());
        }
      } else {
        modes.emplace_back(entry.value("width", 1024u), entry.value("height", 768u));
      }
      auto display = std::make_unique<Display>(std::move(modes), entry.value("devicePath", true));
      const EFI_STATUS status = display->Install(platform.BootServices());
      if (EFI_ERROR(status)) {
        Fail("display stand-in: installing a display failed with " + Hex(status));
      }
      set.displays.push_back(std::move(display));
    }
  }

  // Further displays bring the report section in even when no pointer script is pushed.
  if (!set.displays.empty()) {
    AddPointerReport(platform);
  }
}

// Constructing this object at program start hands over the install function; nothing here calls
// that function directly.
StandInRegistration gRegistration(11, "pointer", InstallPointerStandIns);

}  // namespace

// The pointers are not owning and hold until the set is cleared by the next
// InstallPointerStandIns.
std::vector<Display *> DisplaysOf(Platform &platform) {
  std::vector<Display *> out;
  for (auto &display : platform.RunState<DisplaySet>().displays) {
    out.push_back(display.get());
  }
  return out;
}

}  // namespace zv
