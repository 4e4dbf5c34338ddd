/*
 * Simulates the registers through which firmware changes the CPU-die clock, and measures each
 * change. Attach puts one Word per register on the bus; all of them forward to the same CpuDiePll,
 * whose Read and Write hold the behaviour. No timers run: a request stores the time its answer
 * falls due, and later reads compare that with the clock. Write also logs writes, handshakes and
 * PLL changes made at the wrong moment, from which Changes and the two report methods rebuild what
 * happened.
 */
#include "CpuDiePll.h"

#include <algorithm>
#include <cstdio>

#include "../Board.h"

namespace zv {

namespace {

// The name serves as the model's name on the bus, in access errors and in the write log, where
// Changes also uses it to recognise DDR mode writes.
struct Register {
  uint64_t address;
  const char *name;
};
constexpr Register kRegisters[] = {
    {CpuDiePll::kSyncReqCpu, "PLL sync request (CPU die)"},
    {CpuDiePll::kSyncStatusCpu, "PLL sync status (CPU die)"},
    {CpuDiePll::kSyncReqIo, "PLL sync request (I/O die)"},
    {CpuDiePll::kSyncStatusIo, "PLL sync status (I/O die)"},
    {CpuDiePll::kDdrMode, "DDR mode"},
    {CpuDiePll::kSwitchReq, "clock switch request"},
    {CpuDiePll::kSwitchStatus, "clock switch status"},
    {CpuDiePll::kPllWord, "CPU-die PLL"},
    {CpuDiePll::kPllLock, "CPU-die PLL lock"},
};

const char *NameOf(uint64_t address) {
  for (const Register &r : kRegisters) {
    if (r.address == address) {
      return r.name;
    }
  }
  return "?";
}

VirtualTime Micros(const nlohmann::json &d, const char *key, VirtualTime fallback, const std::string &context) {
  // Only the configured number is in microseconds; the fallback is already a VirtualTime and must
  // not be scaled.
  return d.contains(key) ? ConfigNumber(d[key], context + "." + key) * kMicrosecond : fallback;
}

std::string Mhz(uint64_t hz) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f MHz", static_cast<double>(hz) / 1e6);
  return text;
}

}  // namespace

// One word of the clock change on the bus: aligned 32-bit accesses only.
class CpuDiePll::Word : public Model {
 public:
  Word(CpuDiePll &pll, uint64_t address) : pll_(pll), address_(address) {}
  uint64_t Read(uint64_t offset, unsigned width) override {
    Check(offset, width, "read");
    return pll_.Read(address_);
  }
  void Write(uint64_t offset, unsigned width, uint64_t value) override {
    Check(offset, width, "write");
    pll_.Write(address_, static_cast<uint32_t>(value));
  }
  // A reset of any one word resets the whole block. Repeating it for the other words changes
  // nothing, since Reset only assigns fixed starting values.
  void Reset(ResetKind) override { pll_.Reset(); }

 private:
  void Check(uint64_t offset, unsigned width, const char *what) const {
    if (offset != 0 || width != 4) {
      Fail(std::string(NameOf(address_)) + " word at " + Hex(address_) + ": " + std::to_string(width) + "-byte " +
           what + " (the word takes 32-bit accesses)");
    }
  }
  CpuDiePll &pll_;
  uint64_t address_;
};

CpuDiePll::CpuDiePll(Clock &clock, const nlohmann::json &d, const std::string &context) : clock_(clock) {
  if (d.contains("pllWord")) {
    config_.pllWord = static_cast<uint32_t>(ConfigNumber(d["pllWord"], context + ".pllWord"));
  }
  config_.ddrMode = d.value("ddrMode", false);
  config_.sync = Micros(d, "syncUs", config_.sync, context);
  config_.switchTime = Micros(d, "switchUs", config_.switchTime, context);
  config_.lock = Micros(d, "lockUs", config_.lock, context);
  for (const auto &fault : d.value("faults", nlohmann::json::array())) {
    const std::string f = fault.get<std::string>();
    if (f == "sync") {
      config_.noSync = true;
    } else if (f == "switch-away") {
      config_.noSwitchAway = true;
    } else if (f == "lock") {
      config_.noLock = true;
    } else if (f == "switch-back") {
      config_.noSwitchBack = true;
    } else {
      Fail(context + ".faults: unknown fault \"" + f + "\" (sync, switch-away, lock, switch-back)");
    }
  }
  // Comes last because Reset copies the DDR mode and the PLL word out of config_.
  Reset();
}

void CpuDiePll::Attach(Board &board) {
  for (const Register &r : kRegisters) {
    // Each Word keeps a reference to this object, so it has to outlive the models on the board.
    board.AddModel(r.address, 4, std::make_shared<Word>(*this, r.address), r.name);
  }
}

// Every reset brings the clocks back to what the earlier stage sets up.
void CpuDiePll::Reset() {
  syncReqCpu_.reset();
  syncReqIo_.reset();
  ddr_ = config_.ddrMode ? 3 : 0;
  // Request and status start equal and nothing is pending, so the CPUs count as running on the PLL
  // until a switch away is answered. The logs and lastAccess_ are left alone and span resets.
  switchStatus_ = switchReq_ = kSwitchedBack;
  switchAt_.reset();
  pll_ = config_.pllWord;
  // Time 0 has always passed, so the PLL reads locked after a reset, even with the "lock" fault.
  lockAt_ = 0;
}

// Fields from bit 0 up: reference divider (6 bits), feedback (12), two post dividers (3 each).
// 0x281401 holds 1, 80, 2 and 1, which gives 40 times the reference. Multiplying first keeps the
// precision that the integer divisions would lose; a zero divider yields 0 instead of a division
// by zero.
uint64_t CpuDiePll::ClockHz(uint32_t word) {
  const uint64_t ref = word & 0x3F;
  const uint64_t feedback = (word >> 6) & 0xFFF;
  const uint64_t post1 = (word >> 18) & 7;
  const uint64_t post2 = (word >> 21) & 7;
  if (ref == 0 || post1 == 0 || post2 == 0) {
    return 0;
  }
  return kReferenceHz * feedback / ref / post1 / post2;
}

bool CpuDiePll::Locked() { return lockAt_ && clock_.Now() >= *lockAt_; }

// Takes over a due switch when somebody looks: the low four bits come from the request, the others
// stay. Code that needs the current state has to call this rather than read switchStatus_.
uint32_t CpuDiePll::SwitchStatus() {
  if (switchAt_ && clock_.Now() >= *switchAt_) {
    switchStatus_ = (switchStatus_ & ~0xFu) | (switchReq_ & 0xF);
    switchAt_.reset();
  }
  return switchStatus_;
}

uint32_t CpuDiePll::Read(uint64_t address) {
  const VirtualTime now = clock_.Now();
  // Polling counts as access too; Changes uses this time to end a change whose switch back was
  // never answered.
  lastAccess_ = now;
  switch (address) {
    case kSyncStatusCpu:
    case kSyncStatusIo:
      if (syncReqCpu_ && syncReqIo_ && !config_.noSync) {
        // The wait runs from the later of the two requests: asked at 10 and 14 us with a sync time
        // of 5 us, both status words read 1 from 19 us on.
        return now >= std::max(*syncReqCpu_, *syncReqIo_) + config_.sync ? 1 : 0;
      }
      return 0;
    case kSyncReqCpu:
      return syncReqCpu_ ? 1 : 0;
    case kSyncReqIo:
      return syncReqIo_ ? 1 : 0;
    case kDdrMode:
      return ddr_;
    case kSwitchReq:
      return switchReq_;
    case kSwitchStatus:
      return SwitchStatus();
    case kPllWord:
      return pll_;
    case kPllLock:
      return Locked() ? 1 : 0;
  }
  return 0;
}

void CpuDiePll::Write(uint64_t address, uint32_t value) {
  const VirtualTime now = clock_.Now();
  lastAccess_ = now;
  // Logged before decoding, so writes without effect, such as those to status words, are in the
  // list as well.
  writes_.push_back({now, NameOf(address), value});
  switch (address) {
    case kSyncReqCpu:
    case kSyncReqIo: {
      // Writing bit 0 as zero does not withdraw a request; only Reset does.
      if ((value & 1) == 0) {
        return;
      }
      (address == kSyncReqCpu ? syncReqCpu_ : syncReqIo_) = now;
      // The handshake is entered once both dies have asked, so its request time is that of the
      // second one.
      if (syncReqCpu_ && syncReqIo_) {
        handshakes_.push_back({"sync", now, config_.noSync ? std::nullopt : std::optional(now + config_.sync)});
      }
      return;
    }
    case kDdrMode:
      ddr_ = value;
      return;
    case kSwitchReq: {
      // Settles a switch that fell due since the last poll while switchReq_ still holds its value.
      // Otherwise the status would never show that switch, and the PLL word check below would
      // judge by a stale state.
      SwitchStatus();
      switchReq_ = value;
      // Any low nibble other than kSwitchedAway is treated as a switch back.
      const bool away = (value & 0xF) == kSwitchedAway;
      const bool never = away ? config_.noSwitchAway : config_.noSwitchBack;
      if (never) {
        // With no due time the status keeps its old low bits for good, which is what polling
        // firmware sees of the fault.
        switchAt_.reset();
      } else {
        switchAt_ = now + config_.switchTime;
      }
      handshakes_.push_back({away ? "switch away" : "switch back", now,
                             never ? std::nullopt : std::optional(now + config_.switchTime)});
      return;
    }
    case kPllWord: {
      // Rewriting the same value is harmless; a different one is flagged unless the switch away
      // has been answered, not merely requested.
      if (value != pll_ && (SwitchStatus() & 0xF) != kSwitchedAway) {
        flagged_.push_back({now, NameOf(address), value});
      }
      const bool wasSet = (pll_ & kUpdateBit) != 0;
      const bool set = (value & kUpdateBit) != 0;
      pll_ = value;
      // Lock timing follows the update bit: clearing it drops the lock, and a change from 0 to 1
      // starts the lock time. A write with the bit already set takes the new value but leaves the
      // lock as it was.
      if (!set) {
        lockAt_.reset();
      } else if (!wasSet) {
        lockAt_ = config_.noLock ? std::nullopt : std::optional(now + config_.lock);
        handshakes_.push_back({"lock", now, lockAt_});
      }
      return;
    }
    default:
      return;  // status and lock words are read-only
  }
}

// An answer appears only once its due time has passed, so the same request can read unanswered now
// and answered in a later call.
std::vector<CpuDiePll::Handshake> CpuDiePll::Handshakes() {
  std::vector<Handshake> out;
  for (const Pending &p : handshakes_) {
    out.push_back({p.name, p.requested,
                   p.due && clock_.Now() >= *p.due ? std::optional<VirtualTime>(*p.due) : std::nullopt});
  }
  return out;
}

nlohmann::json CpuDiePll::ReportJson() {
  nlohmann::json writes = nlohmann::json::array();
  for (const WordWrite &w : writes_) {
    writes.push_back({{"time", w.time}, {"register", w.name}, {"value", Hex(w.value)}});
  }
  nlohmann::json handshakes = nlohmann::json::array();
  for (const Handshake &h : Handshakes()) {
    handshakes.push_back({{"name", h.name},
                          {"requested", h.requested},
                          {"answered", h.answered ? nlohmann::json(*h.answered) : nlohmann::json(nullptr)}});
  }
  nlohmann::json flagged = nlohmann::json::array();
  for (const WordWrite &w : flagged_) {
    flagged.push_back({{"time", w.time}, {"value", Hex(w.value)}});
  }
  nlohmann::json json = {{"writes", writes},
          {"handshakes", handshakes},
          {"pllWordBefore", Hex(config_.pllWord)},
          {"pllWordAfter", Hex(pll_)},
          {"clockBeforeHz", ClockBeforeHz()},
          {"clockAfterHz", ClockAfterHz()},
          {"locked", Locked()},
          {"changedWhileOnPll", flagged}};
  // Covers the first change only; the "changes" list below has them all.
  if (auto span = ChangeSpan()) {
    json["changeTime"] = *span;
  }
  nlohmann::json changes = nlohmann::json::array();
  for (const Change &c : Changes()) {
    changes.push_back({{"start", c.start}, {"end", c.end}, {"time", c.end - c.start}});
  }
  json["changes"] = changes;
  return json;
}

// A change ends when its switch back is answered (or at the DDR mode
// restored just after); a write after that starts the next one. The last change with no answered switch back runs to the
// last access or answer: a handshake that never answers counts until the
// firmware stopped polling it.
std::vector<CpuDiePll::Change> CpuDiePll::Changes() {
  std::vector<Change> changes;
  const std::vector<Handshake> handshakes = Handshakes();
  std::optional<VirtualTime> open;
  const auto switchedBack = [&](VirtualTime from) -> std::optional<VirtualTime> {
    // Handshakes are in order of request, so this finds the earliest answered switch back of the
    // change that began at `from`.
    for (const Handshake &h : handshakes) {
      if (h.name == "switch back" && h.requested >= from && h.answered) return h.answered;
    }
    return std::nullopt;
  };
  for (const WordWrite &w : writes_) {
    if (open) {
      std::optional<VirtualTime> back = switchedBack(*open);
      if (back && *back <= w.time) {
        // With writes at 0 and 50 us, the latter a switch back answered at 55, a DDR mode write at
        // 60 first closes the change as 0 to 55 and is then used below to stretch it to 60. A
        // different write at 90 opens the next change.
        changes.push_back({*open, *back});
        open.reset();
      }
    }
    if (!open && !changes.empty() && w.name == NameOf(kDdrMode)) {
      changes.back().end = w.time;  // the DDR mode restored after the switch back
      continue;
    }
    if (!open) open = w.time;
  }
  if (open) {
    std::optional<VirtualTime> back = switchedBack(*open);
    // Used when no switch back was answered: if the last poll was at 40 us and a lock was answered
    // at 45, the change ends at 45.
    VirtualTime last = std::max(lastAccess_, *open);
    if (back) {
      last = *back;
    } else {
      for (const Handshake &h : handshakes) {
        if (h.answered && h.requested >= *open) last = std::max(last, *h.answered);
      }
    }
    changes.push_back({*open, last});
  }
  return changes;
}

// Gives nothing when no register was ever written.
std::optional<VirtualTime> CpuDiePll::ChangeSpan() {
  const std::vector<Change> changes = Changes();
  if (changes.empty()) {
    return std::nullopt;
  }
  return changes.front().end - changes.front().start;
}

std::string CpuDiePll::ReportSummary() {
  std::string text = "CPU-die clock " + Mhz(ClockBeforeHz()) + " -> " + Mhz(ClockAfterHz()) + " (PLL word " +
                     Hex(config_.pllWord) + " -> " + Hex(pll_) + (Locked() ? ", locked" : ", not locked") + ")\n";
  for (const Change &c : Changes()) {
    text += "change at " + FormatTime(c.start) + " took " + FormatTime(c.end - c.start) + "\n";
  }
  for (const Handshake &h : Handshakes()) {
    text += h.name + ": asked at " + FormatTime(h.requested) +
            (h.answered ? ", answered at " + FormatTime(*h.answered) : std::string(", never answered")) + "\n";
  }
  for (const WordWrite &w : flagged_) {
    text += "PLL word " + Hex(w.value) + " written at " + FormatTime(w.time) + " while the CPUs ran on the PLL\n";
  }
  return text;
}

}  // namespace zv
