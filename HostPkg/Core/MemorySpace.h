// The global coherency domain's memory space (the GCD of the PI
// specification): every address of the processor is in exactly one range,
// of one type (non-existent, system memory, memory-mapped I/O, reserved,
// persistent), with its capabilities and current attributes, and allocated
// to an image or free. A boot starts from the board's memory ranges (its
// JSON's `memory` section) and its devices on the bus (memory-mapped I/O);
// drivers change it through the DXE services.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include <Board/Board.h>
#include <Pi/PiDxeCis.h>

namespace zv {

class MemorySpace {
 public:
  // What the processor can address (48 bits).
  static constexpr uint64_t kTop = 1ULL << 48;
  static constexpr uint64_t kSystemMemoryCapabilities =
      EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB | EFI_MEMORY_RUNTIME;
  static constexpr uint64_t kDeviceCapabilities = EFI_MEMORY_UC | EFI_MEMORY_RUNTIME;

  MemorySpace();

  // The board's ranges: `memory` entries {name, base, size, type: system |
  // reserved | mmio | persistent, capabilities?} and, as memory-mapped I/O,
  // every bus mapping not yet known (models mapped later join on the next
  // call).
  void LoadBoard(Board &board);
  void AddDevices(const Bus &bus);

  EFI_STATUS Add(EFI_GCD_MEMORY_TYPE type, uint64_t base, uint64_t length, uint64_t capabilities);
  EFI_STATUS Remove(uint64_t base, uint64_t length);
  EFI_STATUS SetAttributes(uint64_t base, uint64_t length, uint64_t attributes);
  EFI_STATUS SetCapabilities(uint64_t base, uint64_t length, uint64_t capabilities);
  EFI_STATUS Allocate(EFI_GCD_ALLOCATE_TYPE how, EFI_GCD_MEMORY_TYPE type, UINTN alignment, uint64_t length,
                      EFI_PHYSICAL_ADDRESS *base, EFI_HANDLE image, EFI_HANDLE device);
  EFI_STATUS Free(uint64_t base, uint64_t length);
  EFI_STATUS Descriptor(uint64_t address, EFI_GCD_MEMORY_SPACE_DESCRIPTOR *descriptor) const;
  std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> Map() const;

  // Whether every byte of the range is of the type and not allocated in
  // the GCD.
  bool IsFree(uint64_t base, uint64_t length, EFI_GCD_MEMORY_TYPE type) const;

  // Bumped at every change (the memory map's key follows it).
  uint64_t Generation() const { return generation_; }

 private:
  using Range = EFI_GCD_MEMORY_SPACE_DESCRIPTOR;
  using Ranges = std::map<uint64_t, Range>;
  // A change of [base, base + length): page-aligned and not empty (else
  // EFI_INVALID_PARAMETER), inside the space (else `outside`); `check`
  // looks at each range it covers first (a status other than EFI_SUCCESS
  // ends it), then `apply` changes each, cut to fit, and alike neighbours
  // merge.
  template <typename Check, typename Apply>
  EFI_STATUS Change(uint64_t base, uint64_t length, EFI_STATUS outside, Check check, Apply apply);
  // Splits so that a range starts at `address`; returns it.
  Ranges::iterator SplitAt(uint64_t address);
  // The ranges that make up [base, base + length), split at both ends.
  std::pair<Ranges::iterator, Ranges::iterator> Cut(uint64_t base, uint64_t length);
  void Coalesce();
  Ranges::const_iterator Containing(uint64_t address) const;

  Ranges ranges_;
  std::set<uint64_t> devicesSeen_;
  uint64_t generation_ = 0;
};

}  // namespace zv
