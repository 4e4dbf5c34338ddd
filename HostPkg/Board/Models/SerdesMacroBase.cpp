/*
 * Keeps what the SerDes macro models have in common: register storage, timed events, reset
 * tracking and the reading of times and faults. The bus reaches a macro through two Window
 * objects, which check an access and pass it to the macro's CSR or control handlers. Changes that
 * take time are queued by At and run by Catch at the next access or query, once the virtual clock
 * has passed them. An overtaken completion may stay queued, and a generation number tells that it
 * is stale. Handlers call Catch before using registers, and Access once the effects are in place.
 */
#include "SerdesMacroBase.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include <Board/BoardConfig.h>
#include <Board/Failure.h>

namespace zv {

namespace {

constexpr uint32_t kResetRelease = 0x500;
constexpr uint32_t kResetAssert = 0x504;
constexpr uint32_t kResetReleaseMask = 0x508;
constexpr uint32_t kResetAssertMask = 0x50C;

}  // namespace

// Reflected form, low bit first: 0u - (crc & 1) is all ones when the bit shifted out is 1 and zero
// otherwise, which applies the polynomial without a branch. The nine ASCII bytes 123456789 give
// 0xCBF43926; a length of 0 gives 0.
uint32_t SerdesCrc32(const uint8_t *data, size_t length) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < length; i++) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; bit++) {
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
  }
  return ~crc;
}

std::optional<VirtualTime> SerdesTimeOf(const nlohmann::json &value, const std::string &context) {
  if (value.is_null()) {
    return std::nullopt;
  }
  if (!value.is_number() || value.get<double>() < 0) {
    Fail(context + ": a time in microseconds (or null for never)");
  }
  return static_cast<VirtualTime>(std::llround(value.get<double>() * kMicrosecond));
}

// A key absent from json leaves its target untouched, so a caller can apply general settings first
// and more specific ones on top.
void SerdesBehaviourReader::Apply(const nlohmann::json &json, const std::string &context) const {
  if (!json.is_object()) {
    Fail(context + ": an object");
  }
  for (const auto &[key, value] : json.items()) {
    const std::string where = context + "." + key;
    if (auto time = times.find(key); time != times.end()) {
      *time->second = SerdesTimeOf(value, where);
    } else if (auto finite = finiteTimes.find(key); finite != finiteTimes.end()) {
      *finite->second = SerdesTimeOf(value, where).value_or(0);
    } else if (auto setting = settings.find(key); setting != settings.end()) {
      setting->second(value, where);
    } else if (key == "faults") {
      for (const auto &fault : value) {
        auto it = faults.find(fault.is_string() ? fault.get<std::string>() : "");
        if (it == faults.end()) {
          Fail(where + ": unknown fault " + fault.dump());
        }
        it->second();
      }
    } else if (key != "about") {
      Fail(where + ": unknown setting");
    }
  }
}

class SerdesMacroBase::Window : public Model {
 public:
  Window(SerdesMacroBase &macro, bool csr) : macro_(macro), csr_(csr) {}

  uint64_t Read(uint64_t offset, unsigned width) override {
    Check(offset, width);
    // A register number covers two bytes of the window: offset 0x30000 is register 0x18000,
    // firmware RAM word 0.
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
  // The two windows are separate models of one macro; acting on the CSR one alone keeps a reset of
  // both from running PowerOn twice.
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
  // A plain reference: holding the window's shared pointer does not keep the macro alive, so the
  // macro must outlive any use of its windows.
  SerdesMacroBase &macro_;
  bool csr_;
};

SerdesMacroBase::SerdesMacroBase(Clock &clock, std::string name, unsigned laneCount)
    : clock_(clock),
      name_(std::move(name)),
      laneCount_(laneCount),
      csr_(std::make_shared<Window>(*this, true)),
      ctrl_(std::make_shared<Window>(*this, false)) {}

// The slice power-down list, the event order and the generation counters survive. Restarting a
// counter could make a number from before the reset current again.
void SerdesMacroBase::ClearCommon() {
  csrs_.clear();
  ctrls_.clear();
  events_.clear();
  activity_ = Activity{};
  for (VirtualTime &pending : pending_) {
    pending = 0;
  }
  calibrating_ = false;
}

// calibrating_ stays set after a run completes, until the request is withdrawn or the macro is
// reset; a repeated request returns 0 until then. From power-up: request gives 1, repeating it 0,
// withdrawing it moves the counter to 2, and the next request gives 3, so run 1 is no longer
// current.
uint64_t SerdesMacroBase::StartCalibration(bool requested) {
  if (!requested) {
    if (calibrating_) {
      calibrating_ = false;
      ++calGeneration_;
    }
    return 0;
  }
  if (calibrating_) {
    return 0;
  }
  calibrating_ = true;
  return ++calGeneration_;
}

uint16_t SerdesMacroBase::Raw(uint32_t reg) const {
  auto it = csrs_.find(reg);
  return it == csrs_.end() ? 0 : it->second;
}

void SerdesMacroBase::SetBits(uint32_t reg, uint16_t mask, bool on) {
  csrs_[reg] = on ? (Raw(reg) | mask) : (Raw(reg) & ~mask);
}

// The delay counts from the time of this call, also when an event's action makes it. The order
// number keeps events due at the same time in the order they were queued.
void SerdesMacroBase::At(std::optional<VirtualTime> delay, std::function<void()> action) {
  if (delay) {
    events_.push_back({clock_.Now() + *delay, eventOrder_++, std::move(action)});
  }
}

void SerdesMacroBase::Catch() {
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
    // The event leaves the list before its action runs, because the action may queue more events
    // and invalidate the iterator. The scan then starts afresh, which also picks up a follow-up
    // that is already due.
    std::function<void()> action = std::move(due->action);
    events_.erase(due);
    action();
  }
}

void SerdesMacroBase::Access() {
  activity_.lastAccess = clock_.Now();
  activity_.accessesSinceReset++;
  // Runs after the counters are updated, so the observer finds this access included in Seen().
  if (observer_) {
    observer_();
  }
}

// Mailbox registers such as 0x1FFFE (word 16383) also lie in this range, so the caller must tell
// them apart from image words.
std::optional<uint32_t> SerdesMacroBase::RamWord(uint32_t reg) {
  if (reg < kRamBase || reg >= kRamBase + 2 * kImageWords || (reg & 1) != 0) {
    return std::nullopt;
  }
  const uint32_t index = (reg - kRamBase) / 2;
  if (index == 0) {
    activity_.downloadStart = clock_.Now();
    activity_.downloadEnd.reset();
  }
  return index;
}

// Words never written come out as zero bytes.
std::vector<uint8_t> SerdesMacroBase::RamImage(uint32_t words) const {
  std::vector<uint8_t> image(2 * words);
  for (uint32_t i = 0; i < words; i++) {
    const uint16_t word = Raw(kRamBase + 2 * i);
    image[2 * i] = static_cast<uint8_t>(word);
    image[2 * i + 1] = static_cast<uint8_t>(word >> 8);
  }
  return image;
}

uint32_t SerdesMacroBase::CtrlRead(uint32_t offset) {
  Catch();
  Access();
  return CtrlValue(offset);
}

void SerdesMacroBase::CtrlWrite(uint32_t offset, uint32_t value) {
  Catch();
  ctrls_[offset] = value;
  // Only the write to the mask word acts, and it looks at the bit stored earlier in 0x504 or
  // 0x500; the bit word must therefore be written first.
  if (offset == kResetAssertMask && value != 0 && (CtrlValue(kResetAssert) & 1)) {
    activity_.inReset = true;
    activity_.bringUpStart = clock_.Now();
    activity_.accessesSinceReset = 0;
  } else if (offset == kResetReleaseMask && value != 0 && (CtrlValue(kResetRelease) & 1)) {
    activity_.inReset = false;
  }
  // Counted last, so the write that asserts the reset is access 1 of the new bring-up and the
  // observer already sees its start.
  Access();
}

uint16_t SerdesMacroBase::CsrValue(uint32_t reg) {
  Catch();
  return Raw(reg);
}

void SerdesMacroBase::SetCsr(uint32_t reg, uint16_t value) { csrs_[reg] = value; }

uint32_t SerdesMacroBase::CtrlValue(uint32_t offset) {
  auto it = ctrls_.find(offset);
  return it == ctrls_.end() ? 0 : it->second;
}

void SerdesMacroBase::SetCtrl(uint32_t offset, uint32_t value) { ctrls_[offset] = value; }

const SerdesMacroBase::Activity &SerdesMacroBase::Progress() {
  Catch();
  return activity_;
}

std::function<void()> SerdesMacroBase::NoteSlicePower(unsigned slice, bool on) {
  if (on) {
    return [] {};
  }
  NoteLaterUse();
  // An index, not a pointer: the list may grow and move before the slice is down.
  const size_t index = slicePowerDowns_.size();
  slicePowerDowns_.push_back({slice, clock_.Now(), std::nullopt});
  return [this, index] { slicePowerDowns_[index].done = clock_.Now(); };
}

nlohmann::json SerdesMacroBase::CommonReport() {
  const Activity &a = Progress();
  nlohmann::json report = {{"name", name_}, {"lanes", laneCount_}, {"reset", a.inReset ? "held" : "released"}};
  if (a.bringUpStart) {
    report["lastBringUp"] = {{"start", *a.bringUpStart},
                             {"time", a.lastAccess - *a.bringUpStart},
                             {"mmio", a.accessesSinceReset}};
  }
  if (a.downloadStart && a.downloadEnd) {
    report["download"] = {{"start", *a.downloadStart}, {"time", *a.downloadEnd - *a.downloadStart}};
  }
  return report;
}

// A new sequence makes the earlier completion stale, and the end is recomputed over the three
// sources. If PLL 0 ends at 20 and PLL 1, started later, at 25, the event at 20 is ignored and
// done(true) comes at 25. A source that never ends blocks completion until it starts a finite
// sequence. An overtaken atEnd still runs, unlike an overtaken completion.
void SerdesMacroBase::PowerSequence(int source, std::optional<VirtualTime> delay, std::function<void()> atEnd,
                                    std::function<void(bool)> done) {
  done(false);
  // Queued ahead of the completion, so at the same end time atEnd takes effect before done(true).
  if (atEnd) {
    At(delay, atEnd);
  }
  pending_[source] = delay ? clock_.Now() + *delay : kNever;
  VirtualTime end = clock_.Now();
  for (VirtualTime pending : pending_) {
    if (pending > clock_.Now()) {
      end = std::max(end, pending);
    }
  }
  const uint64_t generation = ++sequenceGeneration_;
  if (end != kNever) {
    At(end - clock_.Now(), [this, generation, done] {
      if (generation == sequenceGeneration_) {
        done(true);
      }
    });
  }
}

}  // namespace zv
