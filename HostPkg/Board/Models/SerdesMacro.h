// One SerDes lane macro of the Zv4860's I/O die (the 16G type, macros 4 to
// 10), as the processor sees it through two windows (SerdesMacroBase.h):
//
//   CSR window:
//     clock slice   0x10[15] PLL0 power, 0x22[15] PLL1 power;
//                   0x188[9] power sequence done (read-only): drops when a
//                   PLL power bit changes or the clock-slice power-down
//                   handshake runs, and rises when the sequence ends (a PLL
//                   powering up: when it has locked)
//     data slice n  DS = 0x4000 + 0x200 * n; DS+0x13C[15] power request,
//                   [14] RX/TX power request, [12] power-up done and [11]
//                   RX/TX done (read-only); DS+0x13E[8] power-down done and
//                   [6] all power sequences done (read-only). A change of
//                   [15] clears [6], then after the slice power time raises
//                   [12] (up) or 0x13E[8] (down) and [6] again; a change of
//                   [14] likewise raises [11].
//     microcontroller  firmware RAM word i at 0x18000 + 2 * i (i < 16384);
//                   0x3FFF0[0] run; start sequence 0x3FFF2[11:10] := 0,
//                   0x3FFF4 |= 0xC00, 0x3FFFE[3:0] := 1, then 0x3FFFE[4] :=
//                   0 (the firmware checks the RAM against the image it
//                   must hold, by CRC-32); mailbox 0x1FFE6[15] clock-slice
//                   calibration request, 0x1FFFE[15] calibration done
//                   (read-only), per lane i L = 0x1FFC2 - 0x24 * i ([15]
//                   request), C = 0x1FFCC - 0x24 * i, S = 0x1FFDA - 0x24 * i
//                   (status, read-only: [3] follows C[1] after the lane
//                   reset time, [6] rises a lane calibration time after a
//                   lane request made with C[1] at 0).
//   Running with a request, the firmware clears 0x1FFFE[15] and sets it
//   after the calibration time, recording the result, only if it holds the
//   board's image, the PLLs it uses have locked and, for lanes, the macro
//   reset is released and the lanes' slices are powered.
//
//   control window: the reset pair (SerdesMacroBase.h);
//   0x2A14 := 1 while 0x2A18 is 3 powers the clock slice down (both PLLs
//   off); 0x2A20 one bit per lane, 0 holds the lane's firmware in reset
//   (all ones at power-on; the lane loses its calibration). Other words (lane multiplexers, mode words)
//   hold what is written.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "SerdesMacroBase.h"

namespace zv {

// Times and faults of one macro. A time of nullopt is "never".
struct SerdesMacroBehaviour {
  std::optional<VirtualTime> pllLock = 20 * kMicrosecond;       // PLL powering up until locked
  VirtualTime pllPowerDown = 5 * kMicrosecond;                   // PLL powering down
  VirtualTime csPowerDown = 200 * kMicrosecond;                  // the 0x2A14 handshake
  std::optional<VirtualTime> slicePower = 5 * kMicrosecond;     // data-slice power change
  bool allPowerDoneStuck = false;                                // DS+0x13E[6] stuck at 0
  std::optional<VirtualTime> csCalibration = 3 * kMillisecond;
  std::optional<VirtualTime> dsCalibration = 10 * kMillisecond;
  std::optional<VirtualTime> laneReset = 300 * kMicrosecond;    // S(i)[3] after C(i)[1]
  std::optional<VirtualTime> laneCalibration = 5 * kMillisecond;  // S(i)[6]
  std::optional<uint32_t> badRamWord;                            // this RAM word stores bit 0 inverted
  bool wrongImage = false;                                       // the firmware never accepts the image

  // From a JSON object: times in microseconds (a number, or null = never),
  // "faults": [ "pll-never-locks", "power-never-done", "power-done-stuck",
  // "calibration-never", "lane-status-never", "wrong-image" ],
  // "badRamWord": n. Unknown names fail the run.
  void Apply(const nlohmann::json &json, const std::string &context);
};

class SerdesMacro : public SerdesMacroBase {
 public:
  // imageCrc: the CRC-32 of the 32768-byte image the firmware must hold.
  SerdesMacro(Clock &clock, std::string name, unsigned laneCount, uint32_t imageCrc,
              SerdesMacroBehaviour behaviour = {});

  SerdesMacroBehaviour &Behaviour() { return behaviour_; }

  // What the firmware and the macro did.
  struct Calibration {
    VirtualTime start = 0;
    VirtualTime end = 0;
    bool clockSlice = false;     // else lanes
    uint32_t lanes = 0;          // requested lanes
    bool completed = false;
    std::string refused;         // why it never completes
  };
  struct State {
    bool pllPowered[2] = {false, false};
    bool pllLocked[2] = {false, false};
    bool started = false;        // the start sequence ran
    bool imageAccepted = false;
    uint32_t slicesPowered = 0;  // bit per lane
    uint32_t lanesCalibrated = 0;
    bool clockSliceCalibrated = false;
    std::vector<Calibration> calibrations;
    uint32_t laneResetPulses[8] = {};
  };
  const State &Status();

  nlohmann::json Report() override;

 protected:
  uint64_t CsrRead(uint32_t reg) override;
  void CsrWrite(uint32_t reg, uint16_t value) override;
  void CtrlWrite(uint32_t offset, uint32_t value) override;
  void PowerOn() override;

 private:
  uint16_t StatusMask(uint32_t reg) const;
  void PllPowerChanged(int pll, bool on);
  void CsSequence(int source, std::optional<VirtualTime> delay, std::function<void()> atEnd);
  void SlicePowerChanged(unsigned lane, bool rxtx, bool on);
  void McuStartWritten();
  void McuCheck();
  void LaneControlChanged(unsigned lane, bool c1);
  void LaneRequest(unsigned lane);
  std::string LaneRefusal(uint32_t lanes) const;

  uint32_t imageCrc_;
  SerdesMacroBehaviour behaviour_;
  uint64_t pllGeneration_[2] = {};
  uint64_t sliceGeneration_[8] = {};
  uint64_t laneResetGeneration_[8] = {};
  uint64_t laneCalGeneration_[8] = {};
  State state_;
};

}  // namespace zv
