// The registers of a CPU-die clock change (socket 0), each a 32-bit word
// of its own on the bus:
// - the two PLL sync request/status pairs (CPU die 0x90A84400/0x90A85500,
//   I/O die 0x200924400/0x200925500): once both requests are written, both
//   status words read 1 `sync` later (their AND turns non-zero);
// - the DDR mode word 0x90AC0960 (bit 1 = DDR mode; from the board), which
//   holds what is written;
// - the clock-switch request 0x940100B4 and its status 0x940150B4, whose low
//   nibble echoes the request `switchTime` after it (2 = the CPUs run on
//   the bypass clock, away from the PLL; 4 = back on the PLL);
// - the PLL word 0x90340000 (reference divider bits 0-5, feedback divider
//   6-17, post dividers 18-20 and 21-23, update bit 25) and the lock word
//   0x90345000 (bit 0): lock drops when bit 25 is cleared and comes back
//   `lock` after it is set again.
// The CPU-die clock is the 100 MHz reference / reference divider * feedback
// divider / both post dividers. A PLL word changed while the CPUs are not
// switched away is flagged. Faults: "sync", "switch-away", "lock",
// "switch-back" (that handshake never answers).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../Clock.h"

namespace zv {

class Board;

class CpuDiePll {
 public:
  static constexpr uint64_t kSyncReqCpu = 0x90A84400ULL;
  static constexpr uint64_t kSyncStatusCpu = 0x90A85500ULL;
  static constexpr uint64_t kSyncReqIo = 0x200924400ULL;
  static constexpr uint64_t kSyncStatusIo = 0x200925500ULL;
  static constexpr uint64_t kDdrMode = 0x90AC0960ULL;
  static constexpr uint64_t kSwitchReq = 0x940100B4ULL;
  static constexpr uint64_t kSwitchStatus = 0x940150B4ULL;
  static constexpr uint64_t kPllWord = 0x90340000ULL;
  static constexpr uint64_t kPllLock = 0x90345000ULL;
  static constexpr uint64_t kReferenceHz = 100 * 1000 * 1000;
  static constexpr uint32_t kUpdateBit = 1u << 25;
  static constexpr uint32_t kSwitchedAway = 2;
  static constexpr uint32_t kSwitchedBack = 4;

  struct Config {
    uint32_t pllWord = 0x7E4C0802u;  // what the earlier stage left: 266 MHz, locked
    bool ddrMode = false;
    VirtualTime sync = 20 * kMicrosecond;
    VirtualTime switchTime = 5 * kMicrosecond;
    VirtualTime lock = 50 * kMicrosecond;
    bool noSync = false, noSwitchAway = false, noLock = false, noSwitchBack = false;
  };

  struct WordWrite {
    VirtualTime time;
    std::string name;
    uint32_t value;
  };
  struct Handshake {
    std::string name;  // sync, switch away, lock, switch back
    VirtualTime requested;
    std::optional<VirtualTime> answered;
  };

  // From the board's devices.cpuClock (absent: the defaults above).
  CpuDiePll(Clock &clock, const nlohmann::json &description, const std::string &context);

  // Maps every word on the board's bus.
  void Attach(Board &board);
  void Reset();

  static uint64_t ClockHz(uint32_t pllWord);
  uint32_t PllWord() const { return pll_; }
  uint32_t DdrModeWord() const { return ddr_; }
  bool Locked();
  uint32_t SwitchStatus();
  const Config &Settings() const { return config_; }
  Config &Settings() { return config_; }

  // Every write of the run, the handshakes, and PLL words written while the
  // CPUs ran on the PLL.
  const std::vector<WordWrite> &Writes() const { return writes_; }
  std::vector<Handshake> Handshakes();
  const std::vector<WordWrite> &Flagged() const { return flagged_; }
  uint64_t ClockBeforeHz() const { return ClockHz(config_.pllWord); }
  uint64_t ClockAfterHz() const { return ClockHz(pll_); }

  // One clock change: from its first write until the CPUs are back on the
  // PLL (its switch-back answered), else until the firmware stopped touching
  // the words. A boot makes several (the bring-up's, one at
  // ExitBootServices).
  struct Change {
    VirtualTime start;
    VirtualTime end;
  };
  std::vector<Change> Changes();
  // The first change's time.
  std::optional<VirtualTime> ChangeSpan();
  nlohmann::json ReportJson();
  std::string ReportSummary();

 private:
  uint32_t Read(uint64_t address);
  void Write(uint64_t address, uint32_t value);
  class Word;

  Clock &clock_;
  Config config_;
  // Volatile state.
  std::optional<VirtualTime> syncReqCpu_, syncReqIo_;
  uint32_t ddr_ = 0;
  uint32_t switchStatus_ = kSwitchedBack;
  uint32_t switchReq_ = kSwitchedBack;
  std::optional<VirtualTime> switchAt_;
  uint32_t pll_ = 0;
  std::optional<VirtualTime> lockAt_;  // lock comes (came) then; none: unlocked
  // Over the run.
  VirtualTime lastAccess_ = 0;
  std::vector<WordWrite> writes_;
  struct Pending {
    std::string name;
    VirtualTime requested;
    std::optional<VirtualTime> due;  // none: never answers
  };
  std::vector<Pending> handshakes_;
  std::vector<WordWrite> flagged_;
};

}  // namespace zv
