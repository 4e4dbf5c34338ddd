/*
 * Measures how much of a boot's virtual time was spent in waits the firmware had to make, and
 * divides the rest among the images. TimingJson turns the report's last boot into two span lists,
 * phases and mandated waits, which ComputeTiming clips to the boot and compares. TimingSummary
 * then renders the JSON that TimingJson returned. The functions share no state, and a null JSON
 * value carries "no boot" from one to the next.
 */
#include "Timing.h"

#include <algorithm>
#include <cstdio>

namespace zv::sim {

namespace {

using Intervals = std::vector<std::pair<VirtualTime, VirtualTime>>;

// The mandated waits inside [start, end], sorted and merged.
Intervals Merge(const std::vector<TimedSpan> &spans, VirtualTime start, VirtualTime end) {
  Intervals list;
  for (const TimedSpan &span : spans) {
    // Clipping to the window comes first, so a span wholly outside it ends up with from >= to and
    // is dropped.
    const VirtualTime from = std::max(span.start, start), to = std::min(span.end, end);
    if (from < to) {
      list.emplace_back(from, to);
    }
  }
  // The loop below compares only with the last merged interval, so the list must be ordered by
  // start.
  std::sort(list.begin(), list.end());
  Intervals merged;
  for (const auto &interval : list) {
    // Touching intervals join too. The max keeps a nested one from shortening its container: [10,
    // 50] then [20, 30] stays [10, 50].
    if (!merged.empty() && interval.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, interval.second);
    } else {
      merged.push_back(interval);
    }
  }
  return merged;
}

// Adds up the overlaps with [start, end]. The intervals must be disjoint, as Merge leaves them, or
// shared time would count twice.
VirtualTime Covered(const Intervals &merged, VirtualTime start, VirtualTime end) {
  VirtualTime covered = 0;
  for (const auto &[from, to] : merged) {
    const VirtualTime a = std::max(from, start), b = std::min(to, end);
    covered += a < b ? b - a : 0;
  }
  return covered;
}

// A null or other non-number value reads as 0, which turns a missing duration into an empty span.
VirtualTime Time(const nlohmann::json &value) { return value.is_number() ? value.get<VirtualTime>() : 0; }

}  // namespace

// Example: boot [0, 100], phase [10, 40], waits [20, 30] and [25, 50]. The waits merge to [20,
// 50], so mandated is 30 and the ratio 100/30. The phase has 30 - 20 = 10 excess and the stages 70
// - 10 = 60, together total minus mandated.
BootTiming ComputeTiming(VirtualTime start, VirtualTime end, const std::vector<TimedSpan> &phases,
                         const std::vector<TimedSpan> &mandated) {
  BootTiming timing;
  timing.total = end > start ? end - start : 0;
  const Intervals merged = Merge(mandated, start, end);
  timing.mandated = Covered(merged, start, end);
  timing.ratio = timing.mandated == 0 ? 0 : double(timing.total) / double(timing.mandated);
  VirtualTime inPhases = 0, coveredInPhases = 0;
  for (const TimedSpan &phase : phases) {
    const VirtualTime from = std::max(phase.start, start), to = std::min(phase.end, end);
    if (from >= to) {
      continue;
    }
    const VirtualTime covered = Covered(merged, from, to);
    inPhases += to - from;
    coveredInPhases += covered;
    if (to - from > covered) {
      timing.excess.emplace_back(phase.name, to - from - covered);
    }
  }
  // Both remainders rely on phases that do not overlap; shared time would be subtracted twice.
  const VirtualTime outside = timing.total - inPhases;
  const VirtualTime coveredOutside = timing.mandated - coveredInPhases;
  if (outside > coveredOutside) {
    timing.excess.emplace_back(kStages, outside - coveredOutside);
  }
  return timing;
}

nlohmann::json TimingJson(const nlohmann::json &report) {
  if (!report.contains("boots") || report["boots"].empty()) {
    return nlohmann::json();
  }
  const nlohmann::json &boot = report["boots"].back();
  const VirtualTime start = Time(boot["start"]), end = Time(boot["end"]);
  std::vector<TimedSpan> phases, mandated;
  // value() returns a copy, which this reference keeps alive until the function returns.
  const nlohmann::json &sections = report.value("sections", nlohmann::json::object());

  for (const nlohmann::json &image : boot["images"]) {
    if (!image.value("started", false)) {
      continue;
    }
    const std::string name = image["name"];
    const VirtualTime from = Time(image["start"]);
    // The report gives an entry's duration, not its end.
    const VirtualTime to = from + Time(image["time"]);
    phases.push_back({name, from, to});
    if (name == "DfxServiceDxe" && sections.contains("buzzer")) {
      // The beeper's pattern: from its first sound to the entry's return,
      // after the last pause.
      for (const nlohmann::json &sound : sections["buzzer"]) {
        const VirtualTime at = Time(sound["start"]);
        if (at >= from && at < to) {
          mandated.push_back({name, at, to});
          break;
        }
      }
    }
  }

  if (report.contains("bootManager") && report["bootManager"].contains("diskWait")) {
    const nlohmann::json &wait = report["bootManager"]["diskWait"];
    // The longer name keeps this phase from matching the "SasCtrlDxe" comparison below, so the
    // reset waits go only to the driver's entry.
    phases.push_back({"SasCtrlDxe (the boot manager's wait for its disks)", Time(wait["start"]), Time(wait["end"])});
  }
  if (sections.contains("sas") && sections["sas"].contains("published")) {
    // The storage driver's ticks, from its timer's start to the tick that
    // ended discovery, and its controllers' reset waits in its entry.
    const nlohmann::json &published = sections["sas"]["published"];
    if (published.contains("discovery") && published["notifyInstalled"].is_number()) {
      const nlohmann::json &discovery = published["discovery"];
      const VirtualTime armed = Time(published["notifyInstalled"]);
      // Armed at 100 with period 20 and tick 5, the span is [100, 200].
      mandated.push_back({"SasCtrlDxe", armed,
                          armed + Time(published["waitDiskEventTick"]) * Time(discovery["timerPeriod"])});
      for (const TimedSpan &phase : phases) {
        if (phase.name == "SasCtrlDxe") {
          // Only the waits' total length is used, so they are laid as one span from the entry's
          // start.
          mandated.push_back({"SasCtrlDxe", phase.start, phase.start + Time(discovery["resetWaits"])});
        }
      }
    }
  }

  const BootTiming timing = ComputeTiming(start, end, phases, mandated);
  nlohmann::json excess = nlohmann::json::array();
  for (const auto &[name, time] : timing.excess) {
    excess.push_back({{"name", name}, {"time", time}});
  }
  nlohmann::json waits = nlohmann::json::array();
  // These are the spans before clipping and merging, so their times can add up to more than
  // "mandated".
  for (const TimedSpan &wait : mandated) {
    waits.push_back({{"image", wait.name}, {"start", wait.start}, {"time", wait.end - wait.start}});
  }
  return {{"boot", boot["boot"]}, {"time", timing.total}, {"mandated", timing.mandated},
          {"ratio", timing.ratio}, {"mandatedWaits", waits}, {"excess", excess}};
}

std::string TimingSummary(const nlohmann::json &timing) {
  if (timing.is_null()) {
    return "";
  }
  char ratio[32];
  std::snprintf(ratio, sizeof ratio, "%.3f", timing["ratio"].get<double>());
  std::string text = FormatTime(timing["time"].get<VirtualTime>()) + " against the waits the firmware must make " +
                     FormatTime(timing["mandated"].get<VirtualTime>()) + ": ratio " + ratio + "\n";
  // The larger pieces by size; those under a millisecond together.
  std::vector<std::pair<VirtualTime, std::string>> pieces;
  for (const nlohmann::json &piece : timing["excess"]) {
    pieces.emplace_back(piece["time"].get<VirtualTime>(), piece["name"].get<std::string>());
  }
  // Stable, so pieces of equal time keep the order of the phases.
  std::stable_sort(pieces.begin(), pieces.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
  VirtualTime small = 0;
  size_t smallCount = 0;
  std::string line;
  for (const auto &[time, name] : pieces) {
    if (time < 1000 * kMicrosecond) {
      small += time;
      smallCount++;
    } else {
      line += (line.empty() ? "excess: " : ", ") + name + " " + FormatTime(time);
    }
  }
  if (smallCount != 0) {
    line += (line.empty() ? "excess: " : ", ") + std::to_string(smallCount) + " more under 1 ms " + FormatTime(small);
  }
  return line.empty() ? text : text + line + "\n";
}

}  // namespace zv::sim
