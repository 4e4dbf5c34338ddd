#include "SerdesMacro.h"

#include <algorithm>
#include <tuple>
#include <cmath>

#include <Board/BoardConfig.h>
#include <Board/Failure.h>

namespace zv {

namespace {

constexpr uint32_t kDsBase = 0x4000;
constexpr uint32_t kDsStride = 0x200;
constexpr uint32_t kDsPower = 0x13C;        // 15 request, 14 RX/TX request, 12 up done, 11 RX/TX done
constexpr uint32_t kDsPowerStatus = 0x13E;  // 8 down done, 6 all sequences done
constexpr uint32_t kPll0Power = 0x10;
constexpr uint32_t kPll1Power = 0x22;
constexpr uint32_t kCsDone = 0x188;
constexpr uint16_t kCsDoneBit = 1u << 9;
constexpr uint32_t kMcuRun = 0x3FFF0;
constexpr uint32_t kMcuStartFlags = 0x3FFF2;
constexpr uint32_t kMcuStartMask = 0x3FFF4;
constexpr uint32_t kMcuStart = 0x3FFFE;
constexpr uint32_t kCalRequest = 0x1FFE6;
constexpr uint32_t kCalDone = 0x1FFFE;
constexpr uint32_t kLaneL = 0x1FFC2;
constexpr uint32_t kLaneC = 0x1FFCC;
constexpr uint32_t kLaneS = 0x1FFDA;
constexpr uint32_t kLaneStride = 0x24;

constexpr uint32_t kResetRelease = 0x500;
constexpr uint32_t kResetAssert = 0x504;
constexpr uint32_t kResetReleaseMask = 0x508;
constexpr uint32_t kResetAssertMask = 0x50C;
constexpr uint32_t kCsPdRequest = 0x2A14;
constexpr uint32_t kCsPdAck = 0x2A18;
constexpr uint32_t kLaneResets = 0x2A20;

uint32_t Crc32(const uint8_t *data, size_t length) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < length; i++) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; bit++) {
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
  }
  return ~crc;
}

// The lane of a per-lane mailbox word at Base - 0x24 * lane, if reg is one.
std::optional<unsigned> MailboxLane(uint32_t reg, uint32_t base, unsigned lanes) {
  if (reg > base || (base - reg) % kLaneStride != 0 || (base - reg) / kLaneStride >= lanes) {
    return std::nullopt;
  }
  return (base - reg) / kLaneStride;
}

std::optional<VirtualTime> TimeOf(const nlohmann::json &value, const std::string &context) {
  if (value.is_null()) {
    return std::nullopt;
  }
  if (!value.is_number() || value.get<double>() < 0) {
    Fail(context + ": a time in microseconds (or null for never)");
  }
  return static_cast<VirtualTime>(std::llround(value.get<double>() * kMicrosecond));
}

}  // namespace

void SerdesMacroBehaviour::Apply(const nlohmann::json &json, const std::string &context) {
  if (!json.is_object()) {
    Fail(context + ": an object");
  }
  for (const auto &[key, value] : json.items()) {
    const std::string where = context + "." + key;
    if (key == "pllLockUs") {
      pllLock = TimeOf(value, where);
    } else if (key == "pllPowerDownUs") {
      pllPowerDown = TimeOf(value, where).value_or(0);
    } else if (key == "csPowerDownUs") {
      csPowerDown = TimeOf(value, where).value_or(0);
    } else if (key == "slicePowerUs") {
      slicePower = TimeOf(value, where);
    } else if (key == "csCalibrationUs") {
      csCalibration = TimeOf(value, where);
    } else if (key == "dsCalibrationUs") {
      dsCalibration = TimeOf(value, where);
    } else if (key == "laneResetUs") {
      laneReset = TimeOf(value, where);
    } else if (key == "laneCalibrationUs") {
      laneCalibration = TimeOf(value, where);
    } else if (key == "badRamWord") {
      badRamWord = static_cast<uint32_t>(ConfigNumber(value, where));
    } else if (key == "faults") {
      for (const auto &fault : value) {
        const std::string name = fault.is_string() ? fault.get<std::string>() : "";
        if (name == "pll-never-locks") {
          pllLock.reset();
        } else if (name == "power-never-done") {
          slicePower.reset();
        } else if (name == "power-done-stuck") {
          allPowerDoneStuck = true;
        } else if (name == "calibration-never") {
          csCalibration.reset();
          dsCalibration.reset();
        } else if (name == "lane-status-never") {
          laneReset.reset();
          laneCalibration.reset();
        } else if (name == "wrong-image") {
          wrongImage = true;
        } else {
          Fail(where + ": unknown fault " + fault.dump());
        }
      }
    } else if (key != "about") {
      Fail(where + ": unknown setting");
    }
  }
}

class SerdesMacro::Window : public Model {
 public:
  Window(SerdesMacro &macro, bool csr) : macro_(macro), csr_(csr) {}

  uint64_t Read(uint64_t offset, unsigned width) override {
    Check(offset, width);
    return csr_ ? macro_.CsrRead(static_cast<uint32_t>(offset / 2)) : macro_.CtrlRead(static_cast<uint32_t>(offset));
  }
  void Write(uint64_t offset, unsigned width, uint64_t value) override {
    Check(offset, width);
    if (csr_) {
      macro_.CsrWrite(static_cast<uint32_t>(offset / 2), static_cast<uint16_t>(value));
    } else {
      macro_.CtrlWrite(static_cast<uint32_t>(offset), static_cast<uint32_t>(value));
    }
  }
  void Reset(ResetKind) override {
    if (csr_) {
      macro_.PowerOn();
    }
  }

 private:
  void Check(uint64_t offset, unsigned width) const {
    const uint64_t size = csr_ ? kCsrWindow : kCtrlWindow;
    if (width != 4 || (offset & 3) != 0 || offset >= size) {
      Fail("SerDes " + macro_.name_ + (csr_ ? " CSR" : " control") + ": access of " + std::to_string(width) +
           " bytes at offset " + Hex(offset) + " (only aligned 32-bit words)");
    }
  }
  SerdesMacro &macro_;
  bool csr_;
};

SerdesMacro::SerdesMacro(Clock &clock, std::string name, unsigned laneCount, uint32_t imageCrc,
                         SerdesMacroBehaviour behaviour)
    : clock_(clock),
      name_(std::move(name)),
      laneCount_(laneCount),
      imageCrc_(imageCrc),
      behaviour_(std::move(behaviour)),
      csr_(std::make_shared<Window>(*this, true)),
      ctrl_(std::make_shared<Window>(*this, false)) {
  PowerOn();
}

void SerdesMacro::PowerOn() {
  csrs_.clear();
  ctrls_.clear();
  events_.clear();
  calibrating_ = false;
  state_ = State{};
  for (VirtualTime &pending : csPending_) {
    pending = 0;
  }
  csrs_[kCsDone] = kCsDoneBit;
  for (unsigned lane = 0; lane < laneCount_; lane++) {
    csrs_[kDsBase + lane * kDsStride + kDsPowerStatus] = (1u << 8) | (1u << 6);
  }
  ctrls_[kLaneResets] = 0xFF;
}

uint16_t SerdesMacro::Raw(uint32_t reg) const {
  auto it = csrs_.find(reg);
  return it == csrs_.end() ? 0 : it->second;
}

void SerdesMacro::SetBits(uint32_t reg, uint16_t mask, bool on) {
  csrs_[reg] = on ? (Raw(reg) | mask) : (Raw(reg) & ~mask);
}

uint16_t SerdesMacro::StatusMask(uint32_t reg) const {
  if (reg >= kDsBase && reg < kDsBase + laneCount_ * kDsStride) {
    const uint32_t offset = (reg - kDsBase) % kDsStride;
    if (offset == kDsPower) {
      return (1u << 12) | (1u << 11);
    }
    if (offset == kDsPowerStatus) {
      return (1u << 8) | (1u << 6);
    }
    return 0;
  }
  if (reg == kCsDone) {
    return kCsDoneBit;
  }
  // The mailbox lies in the firmware's RAM: plain until the firmware runs.
  if (!state_.started) {
    return 0;
  }
  if (reg == kCalDone) {
    return 0x8000;
  }
  if (MailboxLane(reg, kLaneS, laneCount_)) {
    return (1u << 6) | (1u << 3);
  }
  return 0;
}

void SerdesMacro::At(std::optional<VirtualTime> delay, std::function<void()> action) {
  if (delay) {
    events_.push_back({clock_.Now() + *delay, eventOrder_++, std::move(action)});
  }
}

void SerdesMacro::Catch() {
  for (;;) {
    auto due = events_.end();
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if (it->at <= clock_.Now() && (due == events_.end() || std::tie(it->at, it->order) < std::tie(due->at, due->order))) {
        due = it;
      }
    }
    if (due == events_.end()) {
      return;
    }
    std::function<void()> action = std::move(due->action);
    events_.erase(due);
    action();
  }
}

void SerdesMacro::Access() {
  state_.lastAccess = clock_.Now();
  state_.accessesSinceReset++;
}

uint64_t SerdesMacro::CsrRead(uint32_t reg) {
  Catch();
  Access();
  uint16_t value = Raw(reg);
  if (behaviour_.allPowerDoneStuck && reg >= kDsBase && reg < kDsBase + laneCount_ * kDsStride &&
      (reg - kDsBase) % kDsStride == kDsPowerStatus) {
    value &= ~(1u << 6);
  }
  return value;
}

void SerdesMacro::CsrWrite(uint32_t reg, uint16_t value) {
  Catch();
  Access();
  const uint16_t old = Raw(reg);
  const uint16_t status = StatusMask(reg);
  uint16_t now = (value & ~status) | (old & status);
  const uint32_t ramEnd = kRamBase + 2 * kImageWords;
  if (reg >= kRamBase && reg < ramEnd && (reg & 1) == 0) {
    const uint32_t index = (reg - kRamBase) / 2;
    if (behaviour_.badRamWord && *behaviour_.badRamWord == index) {
      now ^= 1;
    }
    if (index == 0) {
      state_.downloadStart = clock_.Now();
      state_.downloadEnd.reset();
    }
  }
  csrs_[reg] = now;
  const uint16_t changed = old ^ now;

  if (reg == kPll0Power && (changed & 0x8000)) {
    PllPowerChanged(0, now & 0x8000);
  } else if (reg == kPll1Power && (changed & 0x8000)) {
    PllPowerChanged(1, now & 0x8000);
  } else if (reg >= kDsBase && reg < kDsBase + laneCount_ * kDsStride && (reg - kDsBase) % kDsStride == kDsPower) {
    const unsigned lane = (reg - kDsBase) / kDsStride;
    if (changed & 0x8000) {
      SlicePowerChanged(lane, false, now & 0x8000);
    }
    if (changed & 0x4000) {
      SlicePowerChanged(lane, true, now & 0x4000);
    }
  } else if (reg == kMcuStart) {
    if ((now & 0x1F) == 0xF) {
      McuStartWritten();
    }
  } else if (auto lane = MailboxLane(reg, kLaneC, laneCount_); lane && (changed & 0x2)) {
    LaneControlChanged(*lane, now & 0x2);
    if (!(now & 0x2) && (Raw(kLaneL - kLaneStride * *lane) & 0x8000)) {
      LaneRequest(*lane);
    }
  } else if (auto lane = MailboxLane(reg, kLaneL, laneCount_); lane && (changed & 0x8000) && (now & 0x8000)) {
    if (!(Raw(kLaneC - kLaneStride * *lane) & 0x2)) {
      LaneRequest(*lane);
    }
  }
  McuCheck();
}

uint32_t SerdesMacro::CtrlRead(uint32_t offset) {
  Catch();
  Access();
  auto it = ctrls_.find(offset);
  return it == ctrls_.end() ? 0 : it->second;
}

void SerdesMacro::CtrlWrite(uint32_t offset, uint32_t value) {
  Catch();
  const uint32_t old = CtrlValue(offset);
  ctrls_[offset] = value;
  if (offset == kResetAssertMask && value != 0 && (CtrlValue(kResetAssert) & 1)) {
    state_.inReset = true;
    state_.bringUpStart = clock_.Now();
    state_.accessesSinceReset = 0;
  } else if (offset == kResetReleaseMask && value != 0 && (CtrlValue(kResetRelease) & 1)) {
    state_.inReset = false;
  } else if (offset == kCsPdRequest && (value & 1) && CtrlValue(kCsPdAck) == 3) {
    // The clock slice powers down: both PLLs off.
    for (int pll = 0; pll < 2; pll++) {
      SetBits(pll == 0 ? kPll0Power : kPll1Power, 0x8000, false);
      state_.pllPowered[pll] = false;
      state_.pllLocked[pll] = false;
    }
    CsSequence(2, behaviour_.csPowerDown, nullptr);
  } else if (offset == kLaneResets) {
    for (unsigned lane = 0; lane < laneCount_; lane++) {
      if ((old & (1u << lane)) && !(value & (1u << lane))) {
        // A lane whose firmware is reset loses its calibration.
        state_.laneResetPulses[lane]++;
        state_.lanesCalibrated &= ~(1u << lane);
        SetBits(kLaneS - kLaneStride * lane, 1u << 6, false);
      }
    }
  }
  Access();
  McuCheck();
}

uint16_t SerdesMacro::CsrValue(uint32_t reg) {
  Catch();
  return Raw(reg);
}

void SerdesMacro::SetCsr(uint32_t reg, uint16_t value) { csrs_[reg] = value; }

uint32_t SerdesMacro::CtrlValue(uint32_t offset) {
  auto it = ctrls_.find(offset);
  return it == ctrls_.end() ? 0 : it->second;
}

void SerdesMacro::SetCtrl(uint32_t offset, uint32_t value) { ctrls_[offset] = value; }

const SerdesMacro::State &SerdesMacro::Status() {
  Catch();
  return state_;
}

// The clock slice's power sequence: 0x188[9] drops now and rises when every
// sequence under way has ended (never, while one never ends). Source 0 and 1
// are the PLLs, 2 the power-down handshake.
void SerdesMacro::CsSequence(int source, std::optional<VirtualTime> delay, std::function<void()> atEnd) {
  SetBits(kCsDone, kCsDoneBit, false);
  if (atEnd) {
    At(delay, atEnd);
  }
  csPending_[source] = delay ? clock_.Now() + *delay : kNever;
  VirtualTime end = clock_.Now();
  for (VirtualTime pending : csPending_) {
    if (pending > clock_.Now()) {
      end = std::max(end, pending);
    }
  }
  const uint64_t generation = ++csGeneration_;
  if (end != kNever) {
    At(end - clock_.Now(), [this, generation] {
      if (generation == csGeneration_) {
        SetBits(kCsDone, kCsDoneBit, true);
      }
    });
  }
}

void SerdesMacro::PllPowerChanged(int pll, bool on) {
  state_.pllPowered[pll] = on;
  state_.pllLocked[pll] = false;
  const uint64_t generation = ++pllGeneration_[pll];
  if (on) {
    CsSequence(pll, behaviour_.pllLock, [this, pll, generation] {
      if (generation == pllGeneration_[pll]) {
        state_.pllLocked[pll] = true;
      }
    });
  } else {
    CsSequence(pll, behaviour_.pllPowerDown, nullptr);
  }
}

void SerdesMacro::SlicePowerChanged(unsigned lane, bool rxtx, bool on) {
  const uint32_t ds = kDsBase + lane * kDsStride;
  SetBits(ds + kDsPowerStatus, 1u << 6, false);
  const uint64_t generation = ++sliceGeneration_[lane];
  if (rxtx) {
    SetBits(ds + kDsPower, 1u << 11, false);
  } else {
    SetBits(ds + kDsPower, 1u << 12, false);
    SetBits(ds + kDsPowerStatus, 1u << 8, false);
    state_.slicesPowered &= ~(1u << lane);
  }
  At(behaviour_.slicePower, [this, ds, lane, rxtx, on, generation] {
    if (generation != sliceGeneration_[lane]) {
      return;
    }
    if (rxtx) {
      SetBits(ds + kDsPower, 1u << 11, true);
    } else if (on) {
      SetBits(ds + kDsPower, 1u << 12, true);
      state_.slicesPowered |= 1u << lane;
    } else {
      SetBits(ds + kDsPowerStatus, 1u << 8, true);
    }
    SetBits(ds + kDsPowerStatus, 1u << 6, true);
  });
}

void SerdesMacro::McuStartWritten() {
  if ((Raw(kMcuStartFlags) & 0x0C00) != 0 || (Raw(kMcuStartMask) & 0x0C00) != 0x0C00) {
    return;
  }
  std::vector<uint8_t> image(2 * kImageWords);
  for (uint32_t i = 0; i < kImageWords; i++) {
    const uint16_t word = Raw(kRamBase + 2 * i);
    image[2 * i] = static_cast<uint8_t>(word);
    image[2 * i + 1] = static_cast<uint8_t>(word >> 8);
  }
  // The firmware sets its status words up as it starts.
  state_.started = true;
  SetBits(kCalDone, 0x8000, false);
  for (unsigned lane = 0; lane < laneCount_; lane++) {
    SetBits(kLaneS - kLaneStride * lane, 1u << 6, false);
    SetBits(kLaneS - kLaneStride * lane, 1u << 3, Raw(kLaneC - kLaneStride * lane) & 0x2);
  }
  state_.imageAccepted = !behaviour_.wrongImage && Crc32(image.data(), image.size()) == imageCrc_;
  state_.downloadEnd = clock_.Now();
}

std::string SerdesMacro::LaneRefusal(uint32_t lanes) const {
  if (!state_.imageAccepted) {
    return "image not accepted";
  }
  if (!state_.pllPowered[0] && !state_.pllPowered[1]) {
    return "no PLL powered";
  }
  for (int pll = 0; pll < 2; pll++) {
    if (state_.pllPowered[pll] && !state_.pllLocked[pll]) {
      return "PLL" + std::to_string(pll) + " not locked";
    }
  }
  if (lanes != 0) {
    if (state_.inReset) {
      return "macro held in reset";
    }
    if ((state_.slicesPowered & lanes) != lanes) {
      return "data slices not powered";
    }
  }
  return "";
}

// The firmware's main loop: a calibration runs while the microcontroller
// runs with a request standing.
void SerdesMacro::McuCheck() {
  const bool run = Raw(kMcuRun) & 1;
  const bool clockSlice = Raw(kCalRequest) & 0x8000;
  uint32_t lanes = 0;
  for (unsigned lane = 0; lane < laneCount_; lane++) {
    if (Raw(kLaneL - kLaneStride * lane) & 0x8000) {
      lanes |= 1u << lane;
    }
  }
  if (!run || !state_.started || (!clockSlice && lanes == 0)) {
    if (calibrating_) {
      calibrating_ = false;
      ++calGeneration_;
    }
    return;
  }
  if (calibrating_) {
    return;
  }
  calibrating_ = true;
  const uint64_t generation = ++calGeneration_;
  SetBits(kCalDone, 0x8000, false);
  Calibration calibration;
  calibration.start = clock_.Now();
  calibration.clockSlice = clockSlice;
  calibration.lanes = clockSlice ? 0 : lanes;
  calibration.refused = LaneRefusal(calibration.lanes);
  state_.calibrations.push_back(calibration);
  if (state_.calibrations.size() > 64) {
    state_.calibrations.erase(state_.calibrations.begin());
  }
  if (!calibration.refused.empty()) {
    return;
  }
  At(clockSlice ? behaviour_.csCalibration : behaviour_.dsCalibration, [this, generation, clockSlice, lanes] {
    if (generation != calGeneration_) {
      return;
    }
    SetBits(kCalDone, 0x8000, true);
    Calibration &last = state_.calibrations.back();
    last.completed = true;
    last.end = clock_.Now();
    if (clockSlice) {
      state_.clockSliceCalibrated = true;
    } else {
      state_.lanesCalibrated |= lanes;
    }
  });
}

// S(i)[3] follows C(i)[1] after the lane reset time.
void SerdesMacro::LaneControlChanged(unsigned lane, bool c1) {
  const uint32_t status = kLaneS - kLaneStride * lane;
  const uint64_t generation = ++laneResetGeneration_[lane];
  if (c1) {
    SetBits(status, 1u << 6, false);
    ++laneCalGeneration_[lane];
  }
  At(behaviour_.laneReset, [this, status, lane, c1, generation] {
    if (generation == laneResetGeneration_[lane]) {
      SetBits(status, 1u << 3, c1);
    }
  });
}

// A lane request with C(i)[1] at 0: the lane's own calibration, S(i)[6].
void SerdesMacro::LaneRequest(unsigned lane) {
  const uint32_t status = kLaneS - kLaneStride * lane;
  SetBits(status, 1u << 6, false);
  if (!(Raw(kMcuRun) & 1) || !state_.started || !LaneRefusal(1u << lane).empty() ||
      !(CtrlValue(kLaneResets) & (1u << lane))) {
    return;
  }
  const uint64_t generation = ++laneCalGeneration_[lane];
  At(behaviour_.laneCalibration, [this, status, lane, generation] {
    if (generation == laneCalGeneration_[lane]) {
      SetBits(status, 1u << 6, true);
      state_.lanesCalibrated |= 1u << lane;
    }
  });
}

nlohmann::json SerdesMacro::Report() {
  const State &s = Status();
  nlohmann::json plls = nlohmann::json::array();
  for (int pll = 0; pll < 2; pll++) {
    plls.push_back({{"powered", s.pllPowered[pll]}, {"locked", s.pllLocked[pll]}});
  }
  nlohmann::json calibrations = nlohmann::json::array();
  for (const Calibration &c : s.calibrations) {
    nlohmann::json one = {{"start", c.start},
                          {"target", c.clockSlice ? "clock slice" : "lanes"},
                          {"lanes", c.lanes},
                          {"completed", c.completed}};
    if (c.completed) {
      one["time"] = c.end - c.start;
    }
    if (!c.refused.empty()) {
      one["refused"] = c.refused;
    }
    calibrations.push_back(one);
  }
  nlohmann::json report = {{"name", name_},
                           {"lanes", laneCount_},
                           {"reset", s.inReset ? "held" : "released"},
                           {"plls", plls},
                           {"firmwareStarted", s.started},
                           {"imageAccepted", s.imageAccepted},
                           {"clockSliceCalibrated", s.clockSliceCalibrated},
                           {"lanesCalibrated", s.lanesCalibrated},
                           {"slicesPowered", s.slicesPowered},
                           {"calibrations", calibrations}};
  if (s.bringUpStart) {
    report["lastBringUp"] = {{"start", *s.bringUpStart},
                             {"time", s.lastAccess - *s.bringUpStart},
                             {"mmio", s.accessesSinceReset}};
  }
  if (s.downloadStart && s.downloadEnd) {
    report["download"] = {{"start", *s.downloadStart}, {"time", *s.downloadEnd - *s.downloadStart}};
  }
  return report;
}

}  // namespace zv
