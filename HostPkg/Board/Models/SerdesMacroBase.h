// What the models of the two SerDes macro types share, as the processor
// sees a macro through two windows:
//
//   CSR window (kCsrWindow): 16-bit registers, register n the low half of
//   the aligned 32-bit word at 2 * n (the high half reads 0); firmware RAM
//   word i at 0x18000 + 2 * i (i < 16384).
//   control window (kCtrlWindow): 32-bit words. 0x504[0] then 0x50C
//   (non-zero) hold the macro in reset, 0x500[0] then 0x508 release it.
//
// Only aligned 32-bit accesses are taken; anything else, or an access
// outside a window, fails the run. Registers not named by a macro type hold
// what is written. Everything is volatile: a reset returns the macro to its
// power-on state. Changes that take time run on the virtual clock, caught up
// at every access.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <Board/Bus.h>
#include <Board/Clock.h>

namespace zv {

// The CRC-32 (IEEE 802.3) of bytes.
uint32_t SerdesCrc32(const uint8_t *data, size_t length);
// A time in microseconds from a board description (a number, or null for never).
std::optional<VirtualTime> SerdesTimeOf(const nlohmann::json &value, const std::string &context);

// Reads one macro type's times and faults from the board description:
// times in microseconds (a number; null = never, or 0 for a time that is
// always finite), its own settings, and "faults": [names]. An unknown key or
// fault fails the run; "about" is a comment.
struct SerdesBehaviourReader {
  using Setting = std::function<void(const nlohmann::json &value, const std::string &where)>;
  std::map<std::string, std::optional<VirtualTime> *> times;
  std::map<std::string, VirtualTime *> finiteTimes;
  std::map<std::string, Setting> settings;
  std::map<std::string, std::function<void()>> faults;

  void Apply(const nlohmann::json &json, const std::string &context) const;
};

class SerdesMacroBase {
 public:
  static constexpr uint64_t kCsrWindow = 0x80000;
  static constexpr uint64_t kCtrlWindow = 0x10000;
  static constexpr uint32_t kImageWords = 16384;
  static constexpr uint32_t kRamBase = 0x18000;

  SerdesMacroBase(Clock &clock, std::string name, unsigned laneCount);
  virtual ~SerdesMacroBase() = default;

  // The two windows, to map at the macro's CSR and control bases.
  std::shared_ptr<Model> Csr() { return csr_; }
  std::shared_ptr<Model> Ctrl() { return ctrl_; }
  const std::string &Name() const { return name_; }
  unsigned LaneCount() const { return laneCount_; }

  // Register values as they stand now (status bits brought up to date).
  uint16_t CsrValue(uint32_t reg);
  void SetCsr(uint32_t reg, uint16_t value);
  uint32_t CtrlValue(uint32_t offset);
  void SetCtrl(uint32_t offset, uint32_t value);

  // The reset, the last bring-up (from the reset asserted to the last
  // access since) and the last firmware download.
  struct Activity {
    bool inReset = true;
    std::optional<VirtualTime> bringUpStart;
    VirtualTime lastAccess = 0;
    uint64_t accessesSinceReset = 0;
    std::optional<VirtualTime> downloadStart;
    std::optional<VirtualTime> downloadEnd;
    // Uses of a macro that was brought up: a calibrated lane's firmware
    // reset (a lane re-initialised), a data slice powered down.
    uint64_t laterUses = 0;
  };
  const Activity &Progress();
  // As it stands, without bringing timed events up to date (for observers,
  // which run inside an access).
  const Activity &Seen() const { return activity_; }
  bool Touched() { return Progress().lastAccess != 0 || Progress().bringUpStart.has_value(); }

  // Data slices asked to power down over the run (a reset keeps the list),
  // in order: when asked and when done (never, while it does not finish).
  struct SlicePowerDown {
    unsigned slice = 0;
    VirtualTime asked = 0;
    std::optional<VirtualTime> done;
  };
  const std::vector<SlicePowerDown> &SlicePowerDowns() {
    Catch();
    return slicePowerDowns_;
  }

  virtual nlohmann::json Report() = 0;

  // Called at every access through the windows.
  void Observe(std::function<void()> observer) { observer_ = std::move(observer); }

 protected:
  virtual uint64_t CsrRead(uint32_t reg) = 0;
  virtual void CsrWrite(uint32_t reg, uint16_t value) = 0;
  virtual uint32_t CtrlRead(uint32_t offset);
  virtual void CtrlWrite(uint32_t offset, uint32_t value);
  virtual void PowerOn() = 0;

  // Power-on state of what this class keeps.
  void ClearCommon();
  void Access();
  void NoteLaterUse() { activity_.laterUses++; }
  void At(std::optional<VirtualTime> delay, std::function<void()> action);
  void Catch();
  uint16_t Raw(uint32_t reg) const;
  void SetBits(uint32_t reg, uint16_t mask, bool on);
  // The RAM word of reg (a download's first word starts its timing).
  std::optional<uint32_t> RamWord(uint32_t reg);
  // The firmware RAM as bytes, word i little-endian at 2 * i.
  std::vector<uint8_t> RamImage(uint32_t words) const;
  // A data slice's power request changed; a power-down is noted, and
  // finishes with the returned action (run it when the slice is down).
  std::function<void()> NoteSlicePower(unsigned slice, bool on);
  // The report's common part.
  nlohmann::json CommonReport();
  // The clock slice's power sequence: done(false) now, and done(true) when
  // every sequence under way has ended (never, while one never ends).
  // Sources 0 and 1 are the PLLs, 2 the power-down handshake; atEnd runs
  // when this source's sequence ends.
  void PowerSequence(int source, std::optional<VirtualTime> delay, std::function<void()> atEnd,
                     std::function<void(bool)> done);
  // The firmware calibration's request: one no longer made cancels the run
  // under way (its completion is dropped); a new one while none runs starts
  // a run. Returns the new run's generation, 0 when none starts.
  uint64_t StartCalibration(bool requested);
  // Whether the run of this generation is still the one under way.
  bool CalibrationCurrent(uint64_t generation) const { return generation == calGeneration_; }

  Clock &clock_;
  std::string name_;
  unsigned laneCount_;
  std::map<uint32_t, uint16_t> csrs_;
  std::map<uint32_t, uint32_t> ctrls_;
  Activity activity_;
  std::vector<SlicePowerDown> slicePowerDowns_;

 private:
  class Window;

  struct Event {
    VirtualTime at;
    uint64_t order;
    std::function<void()> action;
  };
  std::vector<Event> events_;
  uint64_t eventOrder_ = 0;
  static constexpr VirtualTime kNever = ~VirtualTime{0};
  VirtualTime pending_[3] = {};
  uint64_t sequenceGeneration_ = 0;
  uint64_t calGeneration_ = 0;
  bool calibrating_ = false;
  std::shared_ptr<Model> csr_;
  std::shared_ptr<Model> ctrl_;
  std::function<void()> observer_;
};

}  // namespace zv
