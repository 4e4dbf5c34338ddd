#include "SerdesMacro.h"

#include <algorithm>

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

constexpr uint32_t kCsPdRequest = 0x2A14;
constexpr uint32_t kCsPdAck = 0x2A18;
constexpr uint32_t kLaneResets = 0x2A20;

// The lane of a per-lane mailbox word at Base - 0x24 * lane, if reg is one.
std::optional<unsigned> MailboxLane(uint32_t reg, uint32_t base, unsigned lanes) {
  if (reg > base || (base - reg) % kLaneStride != 0 || (base - reg) / kLaneStride >= lanes) {
    return std::nullopt;
  }
  return (base - reg) / kLaneStride;
}

}  // namespace

void SerdesMacroBehaviour::Apply(const nlohmann::json &json, const std::string &context) {
  SerdesBehaviourReader reader;
  reader.times = {{"pllLockUs", &pllLock},         {"slicePowerUs", &slicePower},
                  {"csCalibrationUs", &csCalibration}, {"dsCalibrationUs", &dsCalibration},
                  {"laneResetUs", &laneReset},     {"laneCalibrationUs", &laneCalibration}};
  reader.finiteTimes = {{"pllPowerDownUs", &pllPowerDown}, {"csPowerDownUs", &csPowerDown}};
  reader.settings = {{"badRamWord", [this](const nlohmann::json &value, const std::string &where) {
                        badRamWord = static_cast<uint32_t>(ConfigNumber(value, where));
                      }}};
  reader.faults = {{"pll-never-locks", [this] { pllLock.reset(); }},
                   {"power-never-done", [this] { slicePower.reset(); }},
                   {"power-done-stuck", [this] { allPowerDoneStuck = true; }},
                   {"calibration-never",
                    [this] {
                      csCalibration.reset();
                      dsCalibration.reset();
                    }},
                   {"lane-status-never",
                    [this] {
                      laneReset.reset();
                      laneCalibration.reset();
                    }},
                   {"wrong-image", [this] { wrongImage = true; }}};
  reader.Apply(json, context);
}

SerdesMacro::SerdesMacro(Clock &clock, std::string name, unsigned laneCount, uint32_t imageCrc,
                         SerdesMacroBehaviour behaviour)
    : SerdesMacroBase(clock, std::move(name), laneCount), imageCrc_(imageCrc), behaviour_(std::move(behaviour)) {
  PowerOn();
}

void SerdesMacro::PowerOn() {
  ClearCommon();
  state_ = State{};
  csrs_[kCsDone] = kCsDoneBit;
  for (unsigned lane = 0; lane < laneCount_; lane++) {
    csrs_[kDsBase + lane * kDsStride + kDsPowerStatus] = (1u << 8) | (1u << 6);
  }
  ctrls_[kLaneResets] = 0xFF;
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
  if (auto index = RamWord(reg); index && behaviour_.badRamWord && *behaviour_.badRamWord == *index) {
    now ^= 1;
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

void SerdesMacro::CtrlWrite(uint32_t offset, uint32_t value) {
  Catch();
  const uint32_t old = CtrlValue(offset);
  SerdesMacroBase::CtrlWrite(offset, value);
  if (offset == kCsPdRequest && (value & 1) && CtrlValue(kCsPdAck) == 3) {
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
        if (state_.lanesCalibrated & (1u << lane)) {
          NoteLaterUse();
        }
        state_.laneResetPulses[lane]++;
        state_.lanesCalibrated &= ~(1u << lane);
        SetBits(kLaneS - kLaneStride * lane, 1u << 6, false);
      }
    }
  }
  McuCheck();
}

const SerdesMacro::State &SerdesMacro::Status() {
  Catch();
  return state_;
}

void SerdesMacro::CsSequence(int source, std::optional<VirtualTime> delay, std::function<void()> atEnd) {
  PowerSequence(source, delay, std::move(atEnd), [this](bool done) { SetBits(kCsDone, kCsDoneBit, done); });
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
  std::function<void()> done = [] {};
  if (!rxtx) {
    done = NoteSlicePower(lane, on);
  }
  At(behaviour_.slicePower, [this, ds, lane, rxtx, on, generation, done] {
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
      done();
    }
    SetBits(ds + kDsPowerStatus, 1u << 6, true);
  });
}

void SerdesMacro::McuStartWritten() {
  if ((Raw(kMcuStartFlags) & 0x0C00) != 0 || (Raw(kMcuStartMask) & 0x0C00) != 0x0C00) {
    return;
  }
  const std::vector<uint8_t> image = RamImage(kImageWords);
  // The firmware sets its status words up as it starts.
  state_.started = true;
  SetBits(kCalDone, 0x8000, false);
  for (unsigned lane = 0; lane < laneCount_; lane++) {
    SetBits(kLaneS - kLaneStride * lane, 1u << 6, false);
    SetBits(kLaneS - kLaneStride * lane, 1u << 3, Raw(kLaneC - kLaneStride * lane) & 0x2);
  }
  state_.imageAccepted = !behaviour_.wrongImage && SerdesCrc32(image.data(), image.size()) == imageCrc_;
  activity_.downloadEnd = clock_.Now();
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
    if (activity_.inReset) {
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
  const uint64_t generation = StartCalibration(run && state_.started && (clockSlice || lanes != 0));
  if (generation == 0) {
    return;
  }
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
    if (!CalibrationCurrent(generation)) {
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
  nlohmann::json report = CommonReport();
  report.update({{"plls", plls},
                 {"firmwareStarted", s.started},
                 {"imageAccepted", s.imageAccepted},
                 {"clockSliceCalibrated", s.clockSliceCalibrated},
                 {"lanesCalibrated", s.lanesCalibrated},
                 {"slicesPowered", s.slicesPowered},
                 {"calibrations", calibrations}});
  return report;
}

}  // namespace zv
