// The power controls of socket 0 that the power drivers reach, and the
// board's `power` report section:
// - the clock-gating registers of the blocks the operating system does not
//   use (kGates): 32-bit words that hold what is written; every write is
//   recorded with its time. Those inside the CPU-die and I/O-die
//   system-control blocks are words of those blocks, seen through their
//   write listeners; the others are words of their own on the bus.
// - the cluster power-down requests of CPU die 3: for cluster c (0 to 7) the
//   words 0x90208008 + c * 0x10000 and 0x90209008 + c * 0x10000; a cluster
//   is down once both requests have been written with 1 (it stays down
//   until the next reset).
// - the accelerator functions' register window, the "accelerator" BAR model
//   of the board's pci section: plain words; 0xFFFF written to +0x1000D8
//   and then to +0x1000C4 hides the function (its ID then reads all-ones
//   until the next reset). The window answers only while the function's
//   memory decoding is on (the BAR's "whenOff": "ones").
// - the SerDes data slices of socket 0 asked to power down (from the SerDes
//   models: macro, slice, when asked and when done), in order.
// - the CPPC shared memory that the boot's PCCT hands the operating system,
//   as the ACPI stand-in notes it at the end of a boot (address, length and
//   how the memory map describes it), beside the address the SRAM mailbox
//   word SRAM_MBX_CPPC_REGION gives the management firmware.
// Only aligned 32-bit accesses reach the words of their own; another width
// fails the run.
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
class PciFunction;
struct SerdesDevices;

class PowerControl {
 public:
  struct Gate {
    uint64_t address;
    const char *block;
  };
  static const std::vector<Gate> &Gates();
  static constexpr unsigned kClusters = 8;
  static constexpr uint64_t kClusterBase = 0x90000000ULL;  // CPU die 3 of socket 0
  static constexpr uint64_t kClusterWindow = 0x10000;
  static constexpr uint64_t kClusterRequest0 = 0x208008;
  static constexpr uint64_t kClusterRequest1 = 0x209008;
  static constexpr uint64_t kHideWord0 = 0x1000D8;
  static constexpr uint64_t kHideWord1 = 0x1000C4;
  static constexpr uint32_t kHideValue = 0xFFFF;
  static constexpr uint64_t kCppcRegionWord = 0x200A0F80330ULL;  // SRAM_MBX_CPPC_REGION

  struct Write {
    VirtualTime time;
    uint64_t address;
    uint32_t value;
    std::string what;  // the gated block, the cluster request
  };
  struct Hidden {
    VirtualTime time;
    std::string function;
  };
  struct CppcRegion {
    uint64_t address = 0;
    uint64_t length = 0;
    std::string memoryType;  // "EfiReservedMemoryType", ..., "none" when no descriptor covers it
    uint64_t attributes = 0;
    uint64_t sramWord = 0;   // what SRAM_MBX_CPPC_REGION held then
  };

  explicit PowerControl(Clock &clock) : clock_(clock) {}
  // Maps the words, listens to the system-control blocks and registers the
  // accelerator BAR model and the report section.
  void Attach(Board &board);

  // Over the run, in order.
  const std::vector<Write> &GateWrites() const { return gateWrites_; }
  const std::vector<Write> &ClusterWrites() const { return clusterWrites_; }
  const std::vector<Hidden> &HiddenFunctions() const { return hidden_; }
  // Now (since the last reset).
  std::vector<unsigned> ClustersDown() const;
  std::optional<uint32_t> GateValue(uint64_t address) const;

  struct SliceDown {
    unsigned macro;
    unsigned slice;
    VirtualTime asked;
    std::optional<VirtualTime> done;
  };
  // Over the run, in the order they were asked for.
  std::vector<SliceDown> SlicesPoweredDown() const;

  void NoteCppcRegion(const CppcRegion &region) { cppcRegion_ = region; }
  const std::optional<CppcRegion> &NotedCppcRegion() const { return cppcRegion_; }

  nlohmann::json ReportJson() const;
  std::string ReportSummary() const;

 private:
  class GateWord;
  class ClusterWord;
  class AcceleratorWindow;
  void GateWritten(uint64_t address, uint32_t value);
  void Reset();

  Clock &clock_;
  SerdesDevices *serdes_ = nullptr;
  std::vector<std::pair<uint64_t, uint32_t>> gateValues_;
  uint32_t clusterRequests_[kClusters][2] = {};
  std::vector<Write> gateWrites_;
  std::vector<Write> clusterWrites_;
  std::vector<Hidden> hidden_;
  std::optional<CppcRegion> cppcRegion_;
};

}  // namespace zv
