// One 30G SerDes lane macro of the Zv4860's I/O die (macros 0 to 3), as the
// processor sees it through two windows (SerdesMacroBase.h):
//
//   CSR window:
//     revision      0x2000[4:0] (read-only, from the board)
//     clock slice   0x10[15] PLL0 power, 0x22[15] PLL1 power; the power
//                   sequence done (read-only) in 0x1DC[0] on revision 1,
//                   0x188[9] on every other: it drops when a PLL power bit
//                   changes or the power-down handshake runs, and rises
//                   when the sequence ends (a PLL powering up: when it has
//                   locked)
//     data slice n  DS = 0x4000 + 0x200 * n; DS+0x100[15] power request,
//                   [7] done (read-only): a change of [15] clears [7], which
//                   rises again after the slice power time; DS+0x1A[7] from
//                   0 to 1 loads the transmit taps, DS+0x36[14] (read-only)
//                   dropping then and rising after the tap load time
//     microcontroller  firmware RAM word i at 0x18000 + 2 * i; 0x3FFF0[0]
//                   run; start sequence 0x3FFF4 |= 0xC00, 0x3FFFE[3:0] := 1,
//                   then 0x3FFFE[4] := 0: the firmware checks its code (RAM
//                   words 0 to 16225) by CRC-32 against the board's
//                   calibration and adaptation images; 0x3FFF2[10] RAM
//                   2-bit error and [11] ROM parity error (read-only),
//                   0x3FFE6 the error's address (read-only); mailbox
//                   0x1FFE6[15] slice calibration request, the slice chosen
//                   by 0x1FFEC[13:0] (0x3FF8 service slice; [2:0] = 7 with
//                   [8:3] = 0 clock slice), L(i)[7] = 0x1FFC2 - 0x24 * i
//                   [7] lane calibration request of slot i (i < 8),
//                   0x1FFFE[15] calibration done (read-only).
//   Running the calibration image with a request, the firmware clears
//   0x1FFFE[15] and sets it after the calibration's time, only if the PLLs
//   it uses have locked, no RAM or ROM error stands and, for lanes, the
//   macro reset is released and the slices are powered; holding the
//   microcontroller (0x3FFF0[0] = 0) stops it. An injected RAM error is
//   raised the first time the firmware runs: it sets 0x3FFF2[10] and
//   0x3FFE6 and stands until the word at 0x10000 + address has been written
//   (a stuck word keeps its value) and the firmware is started again.
//
//   control window: the reset pair; 0x2A18 := 1 while 0x2A1C is 3 powers
//   the clock slice down (both PLLs off). Other words hold what is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "SerdesMacroBase.h"

namespace zv {

// Times and faults of one 30G macro. A time of nullopt is "never".
struct SerdesZ30Behaviour {
  uint16_t revision = 2;
  std::optional<VirtualTime> pllLock = 20 * kMicrosecond;
  VirtualTime pllPowerDown = 5 * kMicrosecond;
  VirtualTime csPowerDown = 200 * kMicrosecond;
  std::optional<VirtualTime> slicePower = 5 * kMicrosecond;
  std::optional<VirtualTime> ssCalibration = 2 * kMillisecond;
  std::optional<VirtualTime> csCalibration = 3 * kMillisecond;
  std::optional<VirtualTime> dsCalibration = 10 * kMillisecond;
  std::optional<VirtualTime> tapLoad = 2 * kMicrosecond;
  struct RamError {
    uint16_t address = 0;  // from the RAM's base 0x10000
    bool stuck = false;    // the word keeps its value
  };
  std::optional<RamError> ramError;
  bool romParity = false;

  // From a JSON object: times in microseconds (a number, or null = never):
  // pllLockUs, pllPowerDownUs, csPowerDownUs, slicePowerUs,
  // ssCalibrationUs, csCalibrationUs, dsCalibrationUs, tapLoadUs;
  // "revision": n; "ramError": { "address": n, "stuck": bool }; "faults":
  // [ "revision-1", "pll-never-locks", "power-never-done",
  // "calibration-never", "tap-load-never", "rom-parity" ].
  void Apply(const nlohmann::json &json, const std::string &context);
};

class SerdesZ30Macro : public SerdesMacroBase {
 public:
  static constexpr uint32_t kCodeWords = 16226;

  // calibCrc, adaptCrc: the CRC-32 of the first kCodeWords words of each image.
  SerdesZ30Macro(Clock &clock, std::string name, unsigned laneCount, uint32_t calibCrc, uint32_t adaptCrc,
                 SerdesZ30Behaviour behaviour = {});

  SerdesZ30Behaviour &Behaviour() { return behaviour_; }

  struct Calibration {
    VirtualTime start = 0;
    VirtualTime end = 0;
    std::string target;          // "service slice", "clock slice", "lanes"
    uint32_t slots = 0;          // lane slots requested
    bool completed = false;
    std::string refused;         // why it does not complete
  };
  struct State {
    bool pllPowered[2] = {false, false};
    bool pllLocked[2] = {false, false};
    bool started = false;
    std::string image;           // "calibration", "adaptation" or "unknown"
    uint32_t slicesPowered = 0;
    bool serviceSliceCalibrated = false;
    bool clockSliceCalibrated = false;
    uint32_t lanesCalibrated = 0;
    uint32_t tapLoads[8] = {};
    std::string ramError;        // "", "raised", "repaired"
    std::vector<Calibration> calibrations;
  };
  const State &Status();

  nlohmann::json Report() override;

 protected:
  uint64_t CsrRead(uint32_t reg) override;
  void CsrWrite(uint32_t reg, uint16_t value) override;
  void CtrlWrite(uint32_t offset, uint32_t value) override;
  void PowerOn() override;

 private:
  uint32_t PowerDoneReg() const;
  uint16_t PowerDoneBit() const;
  uint16_t StatusMask(uint32_t reg) const;
  std::optional<unsigned> Slice(uint32_t reg, uint32_t offset) const;
  void Sequence(int source, std::optional<VirtualTime> delay, std::function<void()> atEnd);
  void PllPowerChanged(int pll, bool on);
  void SlicePowerChanged(unsigned lane, bool on);
  void TapLoad(unsigned lane);
  void McuStarted();
  void McuCheck();
  std::string Refusal(const std::string &target) const;

  uint32_t calibCrc_;
  uint32_t adaptCrc_;
  SerdesZ30Behaviour behaviour_;
  uint64_t pllGeneration_[2] = {};
  uint64_t sliceGeneration_[8] = {};
  uint64_t tapGeneration_[8] = {};
  bool errorWordWritten_ = false;
  bool ramErrorRaised_ = false;
  State state_;
};

}  // namespace zv
