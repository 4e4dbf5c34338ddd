// The virtual time of a boot against the waits the firmware must make in
// it (the beeper's pattern, the storage driver's discovery ticks and its
// reset waits): their ratio, and where the rest of the time went, by image.
//
// The rest is what the board's models take to answer (SerDes calibrations,
// link training, disk latencies, the GPU's engines) and what the drivers
// spend around their waits; each piece is named by the image whose entry it
// fell in, by the storage driver for the boot manager's wait after its last
// tick, or as the boot stages (connect, ReadyToBoot, ExitBootServices, the
// switch to virtual addresses) when it lies outside both.
#pragma once

#include <string>
#include <vector>

#include <Board/Clock.h>
#include <nlohmann/json.hpp>

namespace zv::sim {

struct TimedSpan {
  std::string name;
  VirtualTime start = 0;
  VirtualTime end = 0;
};

struct BootTiming {
  VirtualTime total = 0;     // the boot, start to end
  VirtualTime mandated = 0;  // the waits the firmware must make
  double ratio = 0;          // total / mandated (0 when nothing is mandated)
  // Time not covered by a mandated wait, in the order of the phases; only
  // pieces longer than zero.
  std::vector<std::pair<std::string, VirtualTime>> excess;
};

// The boot [start, end], its phases (image entries, the boot manager's
// wait; they do not overlap) and the mandated waits (their name is the
// image that makes them). Time outside every phase counts as kStages.
BootTiming ComputeTiming(VirtualTime start, VirtualTime end, const std::vector<TimedSpan> &phases,
                         const std::vector<TimedSpan> &mandated);
inline constexpr const char *kStages = "boot stages";

// The same from a zvsim report: its last boot, the images' entries, the
// buzzer's sounds (DfxServiceDxe), the storage driver's discovery and the
// boot manager's wait. Empty when the report has no boot.
nlohmann::json TimingJson(const nlohmann::json &report);
// One line for the summary, from TimingJson.
std::string TimingSummary(const nlohmann::json &timing);

}  // namespace zv::sim
