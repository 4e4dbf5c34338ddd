// Sections that models and platform stand-ins add to the simulator's report
// of a run (the buzzer's sounds, the SMBIOS records, the disks, ...): under
// its name, a JSON value in the report ("sections": { name: value }) and, if
// given, a few lines of text for the summary zvsim prints after the serial
// log (it puts them under the name, indented). Both are asked once, when the
// run is over (after a shutdown or a failure too), so they must give what
// they kept of the whole run and stay valid while the board lives. Adding a
// name again replaces that section.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zv {

struct ReportSection {
  std::string name;
  std::function<nlohmann::json()> json;
  std::function<std::string()> summary;  // may be empty
};

class ReportSections {
 public:
  void Add(std::string name, std::function<nlohmann::json()> json, std::function<std::string()> summary = nullptr) {
    for (ReportSection &section : sections_) {
      if (section.name == name) {
        section.json = std::move(json);
        section.summary = std::move(summary);
        return;
      }
    }
    sections_.push_back({std::move(name), std::move(json), std::move(summary)});
  }
  // In the order they were first added.
  const std::vector<ReportSection> &All() const { return sections_; }

 private:
  std::vector<ReportSection> sections_;
};

}  // namespace zv
