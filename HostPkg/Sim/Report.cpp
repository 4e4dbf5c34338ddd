// The JSON report of a run and the summary zvsim prints after the serial
// log. Times in the report are virtual time in 100 ns units.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include <FlashMap.h>

#include "GuidNames.h"
#include "RunLog.h"
#include "Timing.h"

namespace zv::sim {

namespace {

// Turns the finished run into two forms: a JSON report for programs and a text summary for people.
// MakeReport and MakeSummary read the same RunLog, Board and Platform, and the small helpers above
// them give both the same outcome words, image times and flash region names. Records kept for the
// whole run, such as images, are sorted into boots by their boot number. MakeSummary also builds a
// report of its own, because the timing figures are computed from the JSON. Nothing is written to
// disk here; the callers receive values.
std::string HexBytes(const std::vector<uint8_t> &data, size_t limit = SIZE_MAX) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < data.size() && i < limit; i++) {
    // The high half comes first, so the byte 0xA5 becomes "a5". The limit counts bytes, not
    // digits: a limit of 16 gives at most 32 characters.
    hex.push_back(kDigits[data[i] >> 4]);
    hex.push_back(kDigits[data[i] & 15]);
  }
  return hex;
}

// The name is looked up by the GUID's exact text. For a GUID the table does not know, the "name"
// key is left out instead of being null, so readers must test for it.
nlohmann::json GuidJson(const EFI_GUID &guid) {
  nlohmann::json out = {{"guid", GuidToString(guid)}};
  auto it = GuidNames().find(GuidToString(guid));
  if (it != GuidNames().end()) {
    out["name"] = it->second;
  }
  return out;
}

// How long an image ran: to its return, or to the end of a boot that ended
// while it ran (a reset it called, a failure).
std::optional<VirtualTime> ImageTime(const ImageRecord &record, const BootLog *boot) {
  if (!record.started) {
    return std::nullopt;
  }
  // A returned image is timed by its own end. The end of the boot serves only for one that never
  // returned: started at 300 in a boot that ended at 1000, it counts 700.
  if (record.finished) {
    return record.end - record.start;
  }
  // A boot end that lies before the image's start gives no time at all, since the difference would
  // be meaningless.
  if (boot != nullptr && boot->end >= record.start) {
    return boot->end - record.start;
  }
  return std::nullopt;
}

// The order of the tests is the precedence: a failure text outranks a halt, and a halt outranks a
// shutdown. MakeSummary compares these exact words, so a change here has to be made there too.
std::string Outcome(const RunLog &log) {
  if (!log.failure.empty()) {
    return "failed";
  }
  if (log.result.halted) {
    return "halted";
  }
  return log.result.shutdown ? "shutdown" : "completed";
}

// Only the protocol lists in MakeSummary are wrapped at this width; other lines run as long as
// their contents.
constexpr size_t kSummaryWidth = 100;

// The region of the flash map a call starts in, when it starts one.
std::string FlashRegionName(uint32_t offset) {
  static const std::pair<uint32_t, const char *> kRegions[] = {
      {FLASH_FIRMWARE_RANGE_OFFSET, "firmware range"},
      {FLASH_VARIABLE_STORE_OFFSET, "variable store"},
      {FLASH_FTW_WORKING_OFFSET, "FTW working block"},
      {FLASH_FTW_SPARE_OFFSET, "FTW spare block"},
      {FLASH_DESCRIPTOR_BLOCK_OFFSET, "descriptor block"},
      {FLASH_DMI_REGION_OFFSET, "DMI region"},
  };
  for (auto [start, name] : kRegions) {
    // The match is exact. A call a few bytes into a region does not get that region's name, even
    // though it touches it.
    if (offset == start) {
      return name;
    }
  }
  // Empty means that no region starts at this offset. The report stores the empty text, while the
  // summary leaves such calls out of its region list but still counts them in the total.
  return "";
}

// Each element is a tally, not a single call: count says how often the call was made and failed
// how many of those went wrong. The offset is written as hex text, the length as a number.
nlohmann::json FlashCallsJson(const BootLog &boot) {
  nlohmann::json calls = nlohmann::json::array();
  for (const FlashCallCount &c : boot.flashCalls) {
    calls.push_back({{"call", FlashCallName(c.kind)},
                     {"offset", Hex(c.offset)},
                     {"length", c.length},
                     {"region", FlashRegionName(c.offset)},
                     {"count", c.count},
                     {"failed", c.failed}});
  }
  return calls;
}

nlohmann::json VariableWritesJson(const BootLog &boot) {
  nlohmann::json writes = nlohmann::json::array();
  for (const VariableWrites &w : boot.variableWrites) {
    writes.push_back({{"name", Ucs2ToUtf8(w.name)}, {"guid", GuidToString(w.guid)}, {"writes", w.count}});
  }
  return writes;
}

// Text longer than the width is kept whole, and one space is added in either case so that columns
// never touch: Pad("abc", 5) gives "abc" and three spaces.
std::string Pad(std::string text, size_t width) {
  if (text.size() < width) {
    text.append(width - text.size(), ' ');
  }
  return text + " ";
}

}  // namespace

// Lists the known flags in table order, joined by '|'. Attributes of 7 give "NV|BS|RT", and 0
// gives "0" so that the summary's column is never blank.
std::string AttributeFlags(UINT32 attributes) {
  static const std::pair<UINT32, const char *> kFlags[] = {
      {EFI_VARIABLE_NON_VOLATILE, "NV"},
      {EFI_VARIABLE_BOOTSERVICE_ACCESS, "BS"},
      {EFI_VARIABLE_RUNTIME_ACCESS, "RT"},
      {EFI_VARIABLE_HARDWARE_ERROR_RECORD, "HR"},
      {EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, "AW"},
      {EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, "AT"},
      {EFI_VARIABLE_APPEND_WRITE, "AP"},
      {EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS, "EA"},
  };
  std::string text;
  UINT32 rest = attributes;
  for (auto [bit, name] : kFlags) {
    if ((attributes & bit) != 0) {
      text += (text.empty() ? "" : "|") + std::string(name);
      // Each named bit is removed from rest, so what remains after the loop is the bits the table
      // has no name for. They are appended together as one hex number and are not lost from the
      // output.
      rest &= ~bit;
    }
  }
  if (rest != 0) {
    text += (text.empty() ? "" : "|") + Hex(rest);
  }
  return text.empty() ? "0" : text;
}

// Falls back to the GUID's own text, so a label can be printed without a further test.
std::string GuidLabel(const EFI_GUID &guid) {
  auto it = GuidNames().find(GuidToString(guid));
  return it != GuidNames().end() ? it->second : GuidToString(guid);
}

// Reads the state as it is at the moment of the call, so it belongs after the run. Values that do
// not exist, such as the status of an image that never returned, are written as null, while "halt"
// and "bootManager" are missing altogether when there was none. It also runs the json callback of
// each registered section.
nlohmann::json MakeReport(const Options &options, Board &board, Platform &platform, const RunLog &log) {
  nlohmann::json report;
  report["format"] = "zvsim-report/1";
  report["timeUnit"] = "100ns";
  report["board"] = {{"name", board.Config().Name()}, {"file", board.Config().Origin()}};
  report["images"] = log.images;
  report["until"] = UntilName(options.until);
  // What the run was given, to replay it.
  report["inputs"] = {{"imageFolder", log.imageDirectory},
                      {"flash", options.flashImage},
                      {"variables", options.variables},
                      {"folders", options.folders},
                      {"keys", options.keys},
                      {"pointer", options.pointer},
                      {"maxResets", options.maxResets},
                      {"budget", options.budget},
                      {"randomSeed", board.RandomSeed()},
                      {"debugLevel", options.debugLevel ? nlohmann::json(*options.debugLevel) : nlohmann::json()}};
  report["outcome"] = Outcome(log);
  report["failure"] = log.failure.empty() ? nlohmann::json() : nlohmann::json(log.failure);
  report["time"] = board.GetClock().Now();

  nlohmann::json boots = nlohmann::json::array();
  for (const BootLog &boot : log.boots) {
    nlohmann::json images = nlohmann::json::array();
    for (const ImageRecord &record : platform.ImageRecords()) {
      // Image records cover every boot of the run, so each pass picks out those of its own boot.
      if (record.boot != boot.boot) {
        continue;
      }
      nlohmann::json protocols = nlohmann::json::array();
      for (const ProtocolEntry &entry : boot.protocols) {
        // Protocols are tied to an image by the installer's name alone. The same entries appear
        // again in the boot's own "protocols" list, there with their handles.
        if (entry.installer == record.name) {
          protocols.push_back(GuidJson(entry.guid));
        }
      }
      // The boot is passed along so that an image that was cut off by a reset still gets a time.
      auto time = ImageTime(record, &boot);
      images.push_back({{"name", record.name},
                        {"application", record.application},
                        {"started", record.started},
                        {"finished", record.finished},
                        {"status", record.finished ? nlohmann::json(StatusName(record.status)) : nlohmann::json()},
                        {"unloaded", record.unloaded},
                        {"lastMessage", record.lastMessage},
                        {"start", record.start},
                        {"end", record.finished ? nlohmann::json(record.end) : nlohmann::json()},
                        {"time", time ? nlohmann::json(*time) : nlohmann::json()},
                        {"protocols", protocols}});
    }
    nlohmann::json handles = nlohmann::json::array();
    for (const ProtocolEntry &entry : boot.protocols) {
      nlohmann::json item = GuidJson(entry.guid);
      item["handle"] = entry.handle;
      item["installer"] = entry.installer;
      handles.push_back(item);
    }
    boots.push_back({{"boot", boot.boot},
                     {"start", boot.start},
                     {"end", boot.end},
                     {"ended", boot.ending},
                     {"images", images},
                     {"protocols", handles},
                     {"flashCalls", FlashCallsJson(boot)},
                     {"variableWrites", VariableWritesJson(boot)}});
  }
  report["boots"] = boots;

  nlohmann::json resets = nlohmann::json::array();
  for (const ResetRecord &reset : platform.Resets()) {
    resets.push_back({{"boot", reset.boot},
                      {"type", ResetTypeName(reset.type)},
                      {"status", StatusName(reset.status)},
                      {"data", reset.data},
                      {"caller", reset.caller},
                      {"time", reset.time}});
  }
  report["resets"] = resets;
  if (platform.Halt()) {
    report["halt"] = {{"boot", platform.Halt()->boot},
                      {"caller", platform.Halt()->caller},
                      {"time", platform.Halt()->time}};
  }

  nlohmann::json variables = nlohmann::json::array();
  for (const Variable &v : platform.Variables().All()) {
    nlohmann::json item = {{"name", Ucs2ToUtf8(v.name)},
                           {"guid", GuidToString(v.guid)},
                           {"attributes", v.attributes},
                           {"flags", AttributeFlags(v.attributes)},
                           {"size", v.data.size()},
                           {"data", HexBytes(v.data)}};
    auto name = GuidNames().find(GuidToString(v.guid));
    if (name != GuidNames().end()) {
      item["guidName"] = name->second;
    }
    variables.push_back(item);
  }
  report["variables"] = variables;

  nlohmann::json pcd = nlohmann::json::array();
  for (const PcdSetRecord &set : Pcd(platform).SetLog()) {
    pcd.push_back({{"boot", set.boot},
                   {"time", set.time},
                   {"token", set.token},
                   {"name", set.name},
                   {"before", set.before},
                   {"after", set.after},
                   {"caller", set.caller}});
  }
  report["pcdWrites"] = pcd;

  nlohmann::json screens = nlohmann::json::array();
  for (const ScreenShot &screen : log.screens) {
    screens.push_back({{"boot", screen.boot}, {"when", screen.when}, {"file", screen.file}});
  }
  report["screens"] = screens;

  nlohmann::json serial = nlohmann::json::array();
  for (const SerialLine &line : board.Serial().Lines()) {
    serial.push_back({{"time", line.time}, {"text", line.text}});
  }
  report["serial"] = serial;

  nlohmann::json sections = nlohmann::json::object();
  for (const ReportSection &section : board.Report().All()) {
    // A callback that throws costs only its own section: the error text takes its place and the
    // rest of the report is still made. A section without a json callback stays listed, as null.
    try {
      sections[section.name] = section.json ? section.json() : nlohmann::json();
    } catch (const std::exception &e) {
      sections[section.name] = {{"error", e.what()}};
    }
  }
  report["sections"] = sections;
  if (log.diskWait) {
    report["bootManager"] = {{"diskWait",
                              {{"boot", log.diskWait->boot},
                               {"start", log.diskWait->start},
                               {"end", log.diskWait->end},
                               {"signalled", log.diskWait->signalled}}}};
  }
  // The timing is worked out from the JSON built so far, so this has to follow the boots, resets
  // and sections. The problems are added afterwards and are not part of what TimingJson sees here.
  report["timing"] = TimingJson(report);
  report["problems"] = log.problems;
  return report;
}

std::string ReportText(const nlohmann::json &report) {
  // Indents by one space and leaves UTF-8 characters unescaped. The replace handler puts a
  // replacement character where bytes are not valid UTF-8; with the library's default handler dump
  // would throw and the whole report would be lost.
  return report.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Writes the outcome first, then one block per boot, then what belongs to the whole run:
// variables, PCD writes, resets, sections, timing and files. Most blocks are dropped when they
// have nothing to show.
std::string MakeSummary(const Options &options, Board &board, Platform &platform, const RunLog &log) {
  std::ostringstream out;
  out << "\n==== zvsim: " << board.Config().Name() << " ====\n";
  std::string outcome = Outcome(log);
  if (outcome == "completed") {
    out << "outcome    booted to " << UntilName(options.until);
  } else if (outcome == "shutdown") {
    out << "outcome    the firmware shut the board down";
  } else if (outcome == "halted") {
    // The outcome comes from the log and the caller from the platform, so a missing halt record
    // prints "?" instead of being dereferenced.
    out << "outcome    the firmware halted the processor ("
        << (platform.Halt() ? platform.Halt()->caller : std::string("?")) << ")";
  } else {
    out << "outcome    FAILED";
  }
  out << " after " << log.result.boots << (log.result.boots == 1 ? " boot, " : " boots, ")
      << FormatTime(board.GetClock().Now()) << " of virtual time\n";
  if (!log.failure.empty()) {
    out << "failure    " << log.failure << "\n";
  }
  // Without --debug-level the error level applies, and asking for that level explicitly prints the
  // same sentence.
  const uint32_t level = options.debugLevel.value_or(kDebugErrorLevel);
  out << "serial log "
      << (level == kDebugErrorLevel ? std::string("DEBUG_ERROR messages only (--debug-level all shows every level)")
                                    : "DEBUG messages of the levels " + Hex(level))
      << "\n";

  for (const BootLog &boot : log.boots) {
    out << "\nboot " << boot.boot << "  " << FormatTime(boot.start) << " .. " << FormatTime(boot.end) << "  "
        << boot.ending << "\n";
    // The table's heading is printed with the first image that belongs to this boot, so a boot
    // without images shows no empty table.
    bool any = false;
    for (const ImageRecord &record : platform.ImageRecords()) {
      if (record.boot != boot.boot) {
        continue;
      }
      if (!any) {
        out << "  " << Pad("image", 28) << Pad("entry", 24) << "time\n";
        any = true;
      }
      // Three cases: a returned image shows its status, one that started but was cut off shows
      // "(did not return)", and one that never ran shows "(not started)". The last has no time
      // either and gets "-" in that column.
      std::string status = record.finished ? StatusName(record.status)
                           : record.started  ? "(did not return)"
                                             : "(not started)";
      if (record.unloaded) {
        status += ", unloaded";
      }
      auto time = ImageTime(record, &boot);
      out << "  " << Pad(record.name, 28) << Pad(status, 24) << (time ? FormatTime(*time) : "-") << "\n";
      // Applications are left out of this explanation, and so is an image that was unloaded
      // without having returned, since it has no status to quote.
      if (record.unloaded && record.finished && !record.application) {
        // Why it went: what its entry returned and the last thing it said.
        out << "    unloaded: its entry returned " << StatusName(record.status) << "; "
            << (record.lastMessage.empty() ? "it printed nothing" : "last message: " + record.lastMessage) << "\n";
      }
    }
    if (!boot.flashCalls.empty()) {
      // By kind, with the named regions among them.
      std::string line = "  flash calls:";
      // A fixed list of kinds gives every boot the same order, whatever order the calls were made
      // in.
      for (FlashCall::Kind kind : {FlashCall::Read, FlashCall::Erase, FlashCall::Write, FlashCall::EraseWrite}) {
        uint64_t total = 0, failed = 0;
        std::map<std::string, uint64_t> regions;
        for (const FlashCallCount &c : boot.flashCalls) {
          if (c.kind == kind) {
            total += c.count;
            failed += c.failed;
            // Named regions are summed separately from the total, so their counts may add up to
            // less than it: with 10 reads, 4 of them at the start of the variable store, the line
            // shows x10 and then x4 for that region.
            const std::string region = FlashRegionName(c.offset);
            if (!region.empty()) {
              regions[region] += c.count;
            }
          }
        }
        if (total == 0) {
          continue;
        }
        // The heading ends in ':' and no finished item does, so the last character tells whether a
        // comma is needed. Kinds with no calls were skipped above and leave no gap.
        line += std::string(line.back() == ':' ? " " : ", ") + FlashCallName(kind) + " x" + std::to_string(total);
        // The separator starts as the opening bracket and becomes a comma after the first region,
        // as in " (descriptor block x1, variable store x4)". With no regions neither bracket is
        // written.
        std::string sep = " (";
        for (const auto &[region, count] : regions) {
          line += sep + region + " x" + std::to_string(count);
          sep = ", ";
        }
        line += regions.empty() ? "" : ")";
        line += failed != 0 ? " " + std::to_string(failed) + " failed" : "";
      }
      out << line << "\n";
    }
    // The run keeps a single disk wait, so it is shown only under the boot it took place in.
    if (log.diskWait && log.diskWait->boot == boot.boot) {
      out << "  boot manager: waited " << FormatTime(log.diskWait->end - log.diskWait->start) << " for the disks ("
          << (log.diskWait->signalled ? "WaitDiskEvent signalled" : "its own bound ran out first") << ")\n";
    }
    if (!boot.variableWrites.empty()) {
      std::string line = "  variable writes:";
      for (const VariableWrites &w : boot.variableWrites) {
        line += std::string(line.back() == ':' ? " " : ", ") + Ucs2ToUtf8(w.name) + " x" + std::to_string(w.count);
      }
      out << line << "\n";
    }
  }

  if (!log.boots.empty()) {
    // The last boot's protocols, by who installed them.
    const BootLog &last = log.boots.back();
    // The map sorts its keys, so this separate list preserves the order in which installers first
    // appear among the last boot's protocols.
    std::vector<std::string> installers;
    std::map<std::string, std::map<std::string, int>> byInstaller;
    for (const ProtocolEntry &entry : last.protocols) {
      if (byInstaller.count(entry.installer) == 0) {
        installers.push_back(entry.installer);
      }
      // Counts by label, so one installer putting the same protocol on three handles yields one
      // item with " x3".
      byInstaller[entry.installer][GuidLabel(entry.guid)]++;
    }
    out << "\nprotocols (boot " << last.boot << ", " << last.protocols.size() << ")\n";
    for (const auto &installer : installers) {
      std::string line = "  " + Pad(installer, 20);
      // Continuation lines are indented to where the first item starts: 2 + 20 + 1 = 23 columns
      // for an installer name of up to 20 characters, more for a longer one.
      const size_t indent = line.size();
      bool first = true;
      for (const auto &[name, count] : byInstaller[installer]) {
        std::string item = name + (count > 1 ? " x" + std::to_string(count) : "");
        // The 2 stands for the ", " before the item. On a line of 80 characters an item of 18
        // still fits (100), while one of 19 makes 101 and moves to the next line. The first item
        // is exempt, otherwise a long one would leave its installer's name alone on a line.
        if (!first && line.size() + item.size() + 2 > kSummaryWidth) {
          out << line << ",\n";
          line = std::string(indent, ' ');
        } else if (!first) {
          line += ", ";
        }
        line += item;
        first = false;
      }
      out << line << "\n";
    }
  }

  const auto &variables = platform.Variables().All();
  out << "\nvariables (" << variables.size() << ")\n";
  for (const Variable &v : variables) {
    // Shows at most 16 bytes. Data of exactly 16 bytes is complete and gets no dots; from 17 on
    // the dots mark the cut, and the full contents are in the report only.
    std::string data = HexBytes(v.data, 16) + (v.data.size() > 16 ? "..." : "");
    out << "  " << Pad(AttributeFlags(v.attributes), 9) << Pad(Ucs2ToUtf8(v.name), 24) << Pad(GuidLabel(v.guid), 36)
        << Pad(std::to_string(v.data.size()) + " bytes", 11) << data << "\n";
  }
  // A board variable for a boot the run never reached was never there.
  const auto toCome = platform.BoardVariablesToCome();
  if (!toCome.empty()) {
    std::string line = "  the board's, never put (the run ended in boot " + std::to_string(log.result.boots) + "):";
    for (const auto &[boot, v] : toCome) {
      line += std::string(line.back() == ':' ? " " : ", ") + Ucs2ToUtf8(v.name) + " for boot " + std::to_string(boot);
    }
    out << line << "\n";
  }

  const auto &sets = Pcd(platform).SetLog();
  if (!sets.empty()) {
    out << "\nPCD writes (" << sets.size() << ")\n";
    for (const PcdSetRecord &set : sets) {
      out << "  boot " << set.boot << "  " << FormatTime(set.time) << "  " << set.name << " " << Hex(set.before)
          << " -> " << Hex(set.after) << " by " << set.caller << "\n";
    }
  }

  const auto &resets = platform.Resets();
  if (!resets.empty()) {
    out << "\nresets (" << resets.size() << ")\n";
    for (const ResetRecord &reset : resets) {
      out << "  boot " << reset.boot << "  " << FormatTime(reset.time) << "  " << ResetTypeName(reset.type) << " by "
          << reset.caller << " (" << StatusName(reset.status) << (reset.data.empty() ? "" : ", " + reset.data)
          << ")\n";
    }
  }

  for (const ReportSection &section : board.Report().All()) {
    // A section may offer JSON only; it is then absent here but still present in the report.
    if (!section.summary) {
      continue;
    }
    std::string text;
    // As in the report, a failing section shows its error, here in brackets, and the sections
    // after it are still printed.
    try {
      text = section.summary();
    } catch (const std::exception &e) {
      text = std::string("(") + e.what() + ")";
    }
    out << "\n" << section.name << "\n";
    // The text is split again so that every line gets the same indent. getline drops a final
    // newline, so a text that ends in one does not produce an extra empty line.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      out << "  " << line << "\n";
    }
  }

  // A complete report is built just to feed TimingJson, which means the sections' json callbacks
  // run here as well as for the report itself. They should give the same answer each time they are
  // called. A null result means there is no timing to show.
  const nlohmann::json timing = TimingJson(MakeReport(options, board, platform, log));
  if (!timing.is_null()) {
    out << "\ntiming\n";
    std::istringstream lines(TimingSummary(timing));
    for (std::string line; std::getline(lines, line);) {
      out << "  " << line << "\n";
    }
  }

  if (!log.screens.empty()) {
    out << "\nscreens   ";
    for (const ScreenShot &screen : log.screens) {
      out << " " << screen.file;
    }
    out << "\n";
  }
  // Only names the path from the options; the line does not prove that the file has been written.
  if (!options.report.empty()) {
    out << "report     " << options.report << "\n";
  }
  return out.str();
}

}  // namespace zv::sim
