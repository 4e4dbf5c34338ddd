/*
 * Simulates a lane macro as a register store whose writes set off timed effects. A CSR write is
 * merged with the read-only status bits, the old and new values are compared, and a changed
 * request bit starts a PLL, slice or tap sequence that raises its done bit later in virtual time.
 * After the write McuCheck decides whether the loaded firmware would begin a calibration. Delayed
 * callbacks carry a generation number and do nothing when a newer request has raised the counter.
 * Software has to download and start the calibration image, and have its PLLs locked, before a
 * calibration request can succeed.
 */
#include "SerdesZ30Macro.h"

#include <Board/BoardConfig.h>
#include <Board/Failure.h>

namespace zv {

namespace {

constexpr uint32_t kRevision = 0x2000;
constexpr uint32_t kPll0Power = 0x10;
constexpr uint32_t kPll1Power = 0x22;
constexpr uint32_t kPowerDone = 0x188;       // bit 9
constexpr uint32_t kPowerDoneRev1 = 0x1DC;   // bit 0
constexpr uint32_t kDsBase = 0x4000;
constexpr uint32_t kDsStride = 0x200;
constexpr uint32_t kDsPower = 0x100;         // 15 request, 7 done
constexpr uint32_t kDsTapLoad = 0x1A;        // 7
constexpr uint32_t kDsTapDone = 0x36;        // 14
// Base for an injected RAM error's address: address 0x8004 means the word at offset 0x18004.
constexpr uint32_t kMcuRam = 0x10000;
constexpr uint32_t kMcuErrAddr = 0x3FFE6;
constexpr uint32_t kMcuRun = 0x3FFF0;
constexpr uint32_t kMcuFlags = 0x3FFF2;      // 10 RAM error, 11 ROM parity
constexpr uint32_t kMcuStartMask = 0x3FFF4;
constexpr uint32_t kMcuStart = 0x3FFFE;
constexpr uint32_t kCalRequest = 0x1FFE6;    // 15
constexpr uint32_t kCalSelect = 0x1FFEC;     // 13:0
constexpr uint32_t kCalDone = 0x1FFFE;       // 15
// The slots run downwards from here: slot 0 is 0x1FFC2, slot 1 is 0x1FF9E and slot 7 is 0x1FEC6.
constexpr uint32_t kLaneL = 0x1FFC2;         // 7 lane request
constexpr uint32_t kLaneStride = 0x24;
constexpr unsigned kLaneSlots = 8;
constexpr uint16_t kRamErrorBit = 1u << 10;
constexpr uint16_t kRomParityBit = 1u << 11;

// These two are offsets in the control window, not the CSR window, and are handled in CtrlWrite.
constexpr uint32_t kCsPdRequest = 0x2A18;
constexpr uint32_t kCsPdSteps = 0x2A1C;

}  // namespace

void SerdesZ30Behaviour::Apply(const nlohmann::json &json, const std::string &context) {
  SerdesBehaviourReader reader;
  reader.times = {{"pllLockUs", &pllLock},           {"slicePowerUs", &slicePower},
                  {"ssCalibrationUs", &ssCalibration}, {"csCalibrationUs", &csCalibration},
                  {"dsCalibrationUs", &dsCalibration}, {"tapLoadUs", &tapLoad}};
  // These two point at plain VirtualTime fields, which have no empty state to stand for "never",
  // unlike the optional ones above.
  reader.finiteTimes = {{"pllPowerDownUs", &pllPowerDown}, {"csPowerDownUs", &csPowerDown}};
  reader.settings = {
      {"revision",
       [this](const nlohmann::json &value, const std::string &where) {
         // Cut to the five bits the revision register shows, so a configured 0x21 becomes revision
         // 1.
         revision = static_cast<uint16_t>(ConfigNumber(value, where) & 0x1F);
       }},
      {"ramError", [this](const nlohmann::json &value, const std::string &where) {
         RamError error;
         error.address = static_cast<uint16_t>(ConfigNumber(value.at("address"), where + ".address"));
         error.stuck = value.value("stuck", false);
         // RAM words lie two bytes apart, so an odd address would match no word that CsrWrite
         // could repair.
         if (error.address & 1) {
           Fail(where + ".address: an even address");
         }
         ramError = error;
       }}};
  // Emptying an optional time means the matching done bit, once cleared, does not rise again.
  reader.faults = {{"revision-1", [this] { revision = 1; }},
                   {"pll-never-locks", [this] { pllLock.reset(); }},
                   {"power-never-done", [this] { slicePower.reset(); }},
                   {"calibration-never",
                    [this] {
                      ssCalibration.reset();
                      csCalibration.reset();
                      dsCalibration.reset();
                    }},
                   {"tap-load-never", [this] { tapLoad.reset(); }},
                   {"rom-parity", [this] { romParity = true; }}};
  reader.Apply(json, context);
}

SerdesZ30Macro::SerdesZ30Macro(Clock &clock, std::string name, unsigned laneCount, uint32_t calibCrc,
                               uint32_t adaptCrc, SerdesZ30Behaviour behaviour)
    : SerdesMacroBase(clock, std::move(name), laneCount),
      calibCrc_(calibCrc),
      adaptCrc_(adaptCrc),
      behaviour_(std::move(behaviour)) {
  // A virtual call from a constructor runs this class's own version. The members are already
  // initialised by now, so their defaults do not undo what it sets.
  PowerOn();
}

void SerdesZ30Macro::PowerOn() {
  ClearCommon();
  errorWordWritten_ = false;
  ramErrorRaised_ = false;
  state_ = State{};
  // At rest the done bits read 1, as after a finished sequence. Both revisions' bits are set here,
  // and CsrRead hides the one that does not apply.
  csrs_[kPowerDone] = 1u << 9;
  csrs_[kPowerDoneRev1] = 1;
  for (unsigned lane = 0; lane < laneCount_; lane++) {
    csrs_[kDsBase + lane * kDsStride + kDsPower] = 1u << 7;
  }
}

uint32_t SerdesZ30Macro::PowerDoneReg() const { return behaviour_.revision == 1 ? kPowerDoneRev1 : kPowerDone; }
uint16_t SerdesZ30Macro::PowerDoneBit() const { return behaviour_.revision == 1 ? 1u : 1u << 9; }

// The data slice whose register at offset reg is, if it is one.
std::optional<unsigned> SerdesZ30Macro::Slice(uint32_t reg, uint32_t offset) const {
  // With 4 lanes the slices span 0x4000 to 0x47FF. For offset 0x100, register 0x4300 gives 0x300 %
  // 0x200 = 0x100 and so lane 1, while 0x4900 is out of range and gives nothing.
  if (reg < kDsBase || reg >= kDsBase + laneCount_ * kDsStride || (reg - kDsBase) % kDsStride != offset) {
    return std::nullopt;
  }
  return (reg - kDsBase) / kDsStride;
}

// Gives the bits of a register that a CSR write must leave as they are; 0 means the register is
// plain storage.
uint16_t SerdesZ30Macro::StatusMask(uint32_t reg) const {
  if (reg == kRevision) {
    return 0x1F;
  }
  if (reg == kPowerDone) {
    return 1u << 9;
  }
  if (reg == kPowerDoneRev1) {
    return 1;
  }
  // Tests whether a slice was found, not its number, so lane 0 counts as well.
  if (Slice(reg, kDsPower)) {
    return 1u << 7;
  }
  if (Slice(reg, kDsTapDone)) {
    return 1u << 14;
  }
  if (reg == kMcuFlags) {
    return kRamErrorBit | kRomParityBit;
  }
  if (reg == kMcuErrAddr) {
    return 0xFFFF;
  }
  // Before the firmware is started this word is ordinary memory that software may fill; from then
  // on the done bit belongs to the firmware.
  if (reg == kCalDone && state_.started) {
    return 0x8000;
  }
  return 0;
}

uint64_t SerdesZ30Macro::CsrRead(uint32_t reg) {
  Catch();
  Access();
  if (reg == kRevision) {
    return (Raw(reg) & ~0x1Fu) | behaviour_.revision;
  }
  // The power sequence reports where the revision says only.
  if ((reg == kPowerDone || reg == kPowerDoneRev1) && reg != PowerDoneReg()) {
    return Raw(reg) & ~(reg == kPowerDone ? (1u << 9) : 1u);
  }
  return Raw(reg);
}

void SerdesZ30Macro::CsrWrite(uint32_t reg, uint16_t value) {
  Catch();
  Access();
  const uint16_t old = Raw(reg);
  const uint16_t status = StatusMask(reg);
  // Status bits keep their old value and the rest come from the write. Writing 0x8000 to a slice
  // power register that holds 0x0080 gives 0x8080, so only bit 15 counts as changed.
  const uint16_t now = (value & ~status) | (old & status);
  // Counts only once the error has been raised: a download before the first run is no repair.
  const bool errorWord = ramErrorRaised_ && behaviour_.ramError && reg == kMcuRam + behaviour_.ramError->address;
  // A stuck word drops the write and leaves errorWordWritten_ false, so a firmware restart cannot
  // clear the error.
  if (errorWord && behaviour_.ramError->stuck) {
    return;
  }
  RamWord(reg);
  csrs_[reg] = now;
  if (errorWord) {
    errorWordWritten_ = true;
  }
  const uint16_t changed = old ^ now;

  // Power effects follow a change of bit 15, so writing the same value again does not restart a
  // running sequence.
  if (reg == kPll0Power && (changed & 0x8000)) {
    PllPowerChanged(0, now & 0x8000);
  } else if (reg == kPll1Power && (changed & 0x8000)) {
    PllPowerChanged(1, now & 0x8000);
  } else if (auto lane = Slice(reg, kDsPower); lane && (changed & 0x8000)) {
    SlicePowerChanged(*lane, now & 0x8000);
  } else if (auto lane = Slice(reg, kDsTapLoad); lane && (changed & 0x80) && (now & 0x80)) {
    TapLoad(*lane);
  } else if (reg == kMcuStart && (now & 0x1F) == 0xF && (Raw(kMcuStartMask) & 0x0C00) == 0x0C00) {
    McuStarted();
  }
  // Comes after the effects above, so that a start or a PLL change made by this write is already
  // in the state it judges.
  McuCheck();
}

void SerdesZ30Macro::CtrlWrite(uint32_t offset, uint32_t value) {
  Catch();
  SerdesMacroBase::CtrlWrite(offset, value);
  // The step word must hold 3 before the request is written; writing it afterwards triggers
  // nothing.
  if (offset == kCsPdRequest && (value & 1) && CtrlValue(kCsPdSteps) == 3) {
    for (int pll = 0; pll < 2; pll++) {
      // SetBits goes round CsrWrite's change detection, so the PLL state is updated by hand here.
      // With bit 15 now 0, a later power-up write is seen as a change.
      SetBits(pll == 0 ? kPll0Power : kPll1Power, 0x8000, false);
      state_.pllPowered[pll] = false;
      state_.pllLocked[pll] = false;
      // Makes a lock still pending from an earlier power-up stale, or it would mark a PLL that is
      // off as locked.
      ++pllGeneration_[pll];
    }
    Sequence(2, behaviour_.csPowerDown, nullptr);
  }
  McuCheck();
}

const SerdesZ30Macro::State &SerdesZ30Macro::Status() {
  Catch();
  return state_;
}

// Drives the done bits of both revisions together, so callers need not know which one software can
// see.
void SerdesZ30Macro::Sequence(int source, std::optional<VirtualTime> delay, std::function<void()> atEnd) {
  PowerSequence(source, delay, std::move(atEnd), [this](bool done) {
    SetBits(kPowerDone, 1u << 9, done);
    SetBits(kPowerDoneRev1, 1, done);
  });
}

void SerdesZ30Macro::PllPowerChanged(int pll, bool on) {
  state_.pllPowered[pll] = on;
  state_.pllLocked[pll] = false;
  // If a PLL is switched on, off and on within its lock time, the first callback holds generation
  // 1 while the counter stands at 3, and it is ignored.
  const uint64_t generation = ++pllGeneration_[pll];
  if (on) {
    Sequence(pll, behaviour_.pllLock, [this, pll, generation] {
      if (generation == pllGeneration_[pll]) {
        state_.pllLocked[pll] = true;
      }
    });
  } else {
    Sequence(pll, behaviour_.pllPowerDown, nullptr);
  }
}

void SerdesZ30Macro::SlicePowerChanged(unsigned lane, bool on) {
  const uint32_t reg = kDsBase + lane * kDsStride + kDsPower;
  SetBits(reg, 1u << 7, false);
  // The slice stops counting as powered at once, for either direction, and counts again only when
  // a power-up has run its full time.
  state_.slicesPowered &= ~(1u << lane);
  const uint64_t generation = ++sliceGeneration_[lane];
  // NoteSlicePower runs now, as the callback is built, and what it returns is called at
  // completion, so both ends of the change are noted.
  At(behaviour_.slicePower, [this, reg, lane, on, generation, done = NoteSlicePower(lane, on)] {
    if (generation == sliceGeneration_[lane]) {
      SetBits(reg, 1u << 7, true);
      if (on) {
        state_.slicesPowered |= 1u << lane;
      }
      done();
    }
  });
}

void SerdesZ30Macro::TapLoad(unsigned lane) {
  const uint32_t reg = kDsBase + lane * kDsStride + kDsTapDone;
  SetBits(reg, 1u << 14, false);
  // A second load before the first has finished replaces it: the done bit rises once, for the
  // later one, and one load is counted.
  const uint64_t generation = ++tapGeneration_[lane];
  At(behaviour_.tapLoad, [this, reg, lane, generation] {
    if (generation == tapGeneration_[lane]) {
      SetBits(reg, 1u << 14, true);
      state_.tapLoads[lane]++;
    }
  });
}

void SerdesZ30Macro::McuStarted() {
  const std::vector<uint8_t> code = RamImage(kCodeWords);
  const uint32_t crc = SerdesCrc32(code.data(), code.size());
  // Set for an unknown image too; it is Refusal that later keeps such an image from calibrating.
  state_.started = true;
  state_.image = crc == calibCrc_ ? "calibration" : crc == adaptCrc_ ? "adaptation" : "unknown";
  activity_.downloadEnd = clock_.Now();
  SetBits(kCalDone, 0x8000, false);
  // ramErrorRaised_ stays true after the repair, which keeps McuCheck from raising the same error
  // again.
  if (ramErrorRaised_ && errorWordWritten_ && state_.ramError == "raised") {
    state_.ramError = "repaired";
    SetBits(kMcuFlags, kRamErrorBit, false);
  }
}

// Returns the first reason why a calibration cannot complete, or an empty string if it can. The
// image and PLL checks hold for each target, the reset and slice checks for lanes alone.
std::string SerdesZ30Macro::Refusal(const std::string &target) const {
  if (state_.image != "calibration") {
    return "no calibration image";
  }
  if (!state_.pllPowered[0] && !state_.pllPowered[1]) {
    return "no PLL powered";
  }
  // One PLL is enough, but each powered one must have locked: PLL0 locked and PLL1 still locking
  // is refused.
  for (int pll = 0; pll < 2; pll++) {
    if (state_.pllPowered[pll] && !state_.pllLocked[pll]) {
      return "PLL" + std::to_string(pll) + " not locked";
    }
  }
  if (behaviour_.romParity) {
    return "ROM parity error";
  }
  if (state_.ramError == "raised") {
    return "RAM error";
  }
  if (target == "lanes") {
    // For 4 lanes the mask is 0xF, so powered slices of 0x7 are refused.
    const uint32_t all = (1u << laneCount_) - 1;
    if (activity_.inReset) {
      return "macro held in reset";
    }
    if ((state_.slicesPowered & all) != all) {
      return "data slices not powered";
    }
  }
  return "";
}

// The firmware's main loop: a calibration runs while the microcontroller
// runs with a request standing; errors are found as it starts running.
void SerdesZ30Macro::McuCheck() {
  const bool run = Raw(kMcuRun) & 1;
  if (run && state_.started) {
    if (behaviour_.romParity) {
      SetBits(kMcuFlags, kRomParityBit, true);
    }
    if (behaviour_.ramError && !ramErrorRaised_) {
      ramErrorRaised_ = true;
      state_.ramError = "raised";
      SetBits(kMcuFlags, kRamErrorBit, true);
      csrs_[kMcuErrAddr] = behaviour_.ramError->address;
    }
  }
  std::string target;
  uint32_t slots = 0;
  // A slice request takes precedence: lane requests are not looked at while it stands.
  if (Raw(kCalRequest) & 0x8000) {
    const uint16_t select = Raw(kCalSelect) & 0x3FFF;
    // Bits 13:9 do not matter for the clock slice: 0x0007 and 0x0207 both select it.
    target = select == 0x3FF8 ? "service slice" : (select & 0x1FF) == 7 ? "clock slice" : "unknown slice";
  } else {
    for (unsigned slot = 0; slot < kLaneSlots; slot++) {
      if (Raw(kLaneL - kLaneStride * slot) & 0x80) {
        slots |= 1u << slot;
      }
    }
    if (slots != 0) {
      target = "lanes";
    }
  }
  // Called with false as well, when the run bit, the start or the request is missing. A result of
  // 0 means nothing new begins, which keeps unrelated register writes from logging a calibration
  // each time.
  const uint64_t generation = StartCalibration(run && state_.started && !target.empty());
  if (generation == 0) {
    return;
  }
  SetBits(kCalDone, 0x8000, false);
  Calibration calibration;
  calibration.start = clock_.Now();
  calibration.target = target;
  calibration.slots = slots;
  calibration.refused = target == "unknown slice" ? "calibration select " + Hex(Raw(kCalSelect)) : Refusal(target);
  state_.calibrations.push_back(calibration);
  if (state_.calibrations.size() > 64) {
    state_.calibrations.erase(state_.calibrations.begin());
  }
  // The done bit stays clear and nothing is scheduled, so software sees a timeout. A PLL that
  // locks later does not revive this entry.
  if (!calibration.refused.empty()) {
    return;
  }
  const std::optional<VirtualTime> time = target == "service slice" ? behaviour_.ssCalibration
                                          : target == "clock slice" ? behaviour_.csCalibration
                                                                    : behaviour_.dsCalibration;
  At(time, [this, generation, target] {
    if (!CalibrationCurrent(generation)) {
      return;
    }
    SetBits(kCalDone, 0x8000, true);
    // The newest entry is the one this callback belongs to, as an entry is added only when a new
    // generation starts; trimming the list takes from the front.
    Calibration &last = state_.calibrations.back();
    last.completed = true;
    last.end = clock_.Now();
    if (target == "service slice") {
      state_.serviceSliceCalibrated = true;
    } else if (target == "clock slice") {
      state_.clockSliceCalibrated = true;
    } else {
      // Marks each lane of the macro, whichever slots were requested; those are kept in the
      // calibration's entry.
      state_.lanesCalibrated |= (1u << laneCount_) - 1;
    }
  });
}

nlohmann::json SerdesZ30Macro::Report() {
  // Goes through Status() rather than state_, so that Catch() runs before the state is read.
  const State &s = Status();
  nlohmann::json plls = nlohmann::json::array();
  for (int pll = 0; pll < 2; pll++) {
    plls.push_back({{"powered", s.pllPowered[pll]}, {"locked", s.pllLocked[pll]}});
  }
  nlohmann::json calibrations = nlohmann::json::array();
  for (const Calibration &c : s.calibrations) {
    nlohmann::json one = {{"start", c.start}, {"target", c.target}, {"completed", c.completed}};
    if (c.target == "lanes") {
      one["slots"] = c.slots;
    }
    if (c.completed) {
      one["time"] = c.end - c.start;
    }
    if (!c.refused.empty()) {
      one["refused"] = c.refused;
    }
    calibrations.push_back(one);
  }
  nlohmann::json report = CommonReport();
  report.update({{"type", "30G"},
                 {"revision", behaviour_.revision},
                 {"plls", plls},
                 {"firmwareStarted", s.started},
                 {"image", s.image},
                 {"serviceSliceCalibrated", s.serviceSliceCalibrated},
                 {"clockSliceCalibrated", s.clockSliceCalibrated},
                 {"lanesCalibrated", s.lanesCalibrated},
                 {"slicesPowered", s.slicesPowered},
                 {"calibrations", calibrations}});
  if (!s.ramError.empty()) {
    report["ramError"] = s.ramError;
  }
  return report;
}

}  // namespace zv
