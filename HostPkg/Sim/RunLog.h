// What zvsim keeps of a run besides the platform's own records: each boot's
// span and how it ended, the protocols on its handles when it ended, the
// screens written. The report and the summary are made from it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <Core/Platform.h>
#include <StandIns/Flash/Flash.h>
#include <StandIns/Pcd/PcdStandIn.h>
#include <nlohmann/json.hpp>

#include "Sim.h"

namespace zv::sim {

struct ProtocolEntry {
  size_t handle;          // 1, 2, ... in the order the handles were made
  EFI_GUID guid;
  std::string installer;  // image name or "platform"
};

// Calls of the flash protocol of one kind at one place, and how many.
struct FlashCallCount {
  FlashCall::Kind kind;
  uint32_t offset;
  uint32_t length;
  uint64_t count;
  uint64_t failed;
};

struct BootLog {
  int boot = 0;
  VirtualTime start = 0;
  VirtualTime end = 0;
  std::string ending;     // "cold reset", "warm reset", "shutdown", ..., "completed", "failed"
  std::vector<ProtocolEntry> protocols;
  std::vector<FlashCallCount> flashCalls;     // in the order first made
  std::vector<VariableWrites> variableWrites;  // this boot's SetVariable changes
};

struct ScreenShot {
  int boot;
  std::string when;  // "reset" or "end"
  std::string file;
};

// The boot manager's wait for the storage driver's WaitDiskEvent.
struct DiskWaitLog {
  int boot;
  VirtualTime start;
  VirtualTime end;
  bool signalled;  // else the boot manager's own bound ran out
};

struct RunLog {
  std::string imageDirectory;
  std::vector<std::string> images;  // dispatched each boot, in order
  std::vector<BootLog> boots;
  std::vector<ScreenShot> screens;
  std::vector<std::string> problems;  // screens or files that could not be written
  std::optional<DiskWaitLog> diskWait;  // the last boot that waited
  RunResult result;
  std::string failure;                // empty: the run did not fail
};

// "NV|BS|RT|AT..." of variable attributes.
std::string AttributeFlags(UINT32 attributes);
// The name of a GUID the headers define, or its text.
std::string GuidLabel(const EFI_GUID &guid);

nlohmann::json MakeReport(const Options &options, Board &board, Platform &platform, const RunLog &log);
// The report as written: bytes of the serial log that are not UTF-8 become
// U+FFFD.
std::string ReportText(const nlohmann::json &report);
std::string MakeSummary(const Options &options, Board &board, Platform &platform, const RunLog &log);

}  // namespace zv::sim
