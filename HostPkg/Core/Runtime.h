// Runtime memory and the switch to virtual addresses.
//
// Every runtime range the firmware hands out (runtime-services pool and
// pages, and the page that holds the platform's system and runtime services
// tables) is a host mapping of its own. SetVirtualAddressMap moves each one
// to the virtual address the map gives it: the same pages, at the new
// address (mremap), with the old range kept reserved and inaccessible. A
// pointer that no one converted with ConvertPointer therefore faults on its
// first use, and a fault handler names the range it fell in and where that
// range went. At the end of the boot the ranges move back, so the boot's
// memory is released where it was allocated.
//
// Runtime images move as a whole, code and data, the way firmware relocates
// them for the new addresses: every slot of the image's relocations that
// points into the image is adjusted, and the image's unwind tables are
// registered at the new place. Pointers the image stored at run time are
// not relocation slots: they too must be converted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <Uefi.h>

namespace zv {

struct RuntimeRange {
  uint64_t physical = 0;
  uint64_t size = 0;      // whole pages
  uint64_t used = 0;      // bytes in use from the start (pool); the rest is poisoned
  EFI_MEMORY_TYPE type = EfiRuntimeServicesData;
  std::string what;       // "RuntimeServicesData pool of <owner>", ...
  bool movable = true;    // false: mapped one to one
  bool image = false;     // a loaded runtime image (ELF shared object)
};

class RuntimeSpace {
 public:
  RuntimeSpace();
  ~RuntimeSpace();
  RuntimeSpace(const RuntimeSpace &) = delete;
  RuntimeSpace &operator=(const RuntimeSpace &) = delete;

  // The page of the platform's own runtime tables (at its physical address
  // until the switch, then at its virtual one).
  void *Tables() const { return reinterpret_cast<void *>(tables_.physical + shift_); }
  const RuntimeRange &TablesRange() const { return tables_; }

  // Virtual addresses an OS would choose for these ranges: fresh host
  // addresses (reserved here), a guard page apart, so every movable range
  // moves, each by its own amount.
  std::vector<EFI_MEMORY_DESCRIPTOR> Propose(const std::vector<RuntimeRange> &ranges);

  // The first step of SetVirtualAddressMap: checks the map against the
  // ranges (every range inside one runtime descriptor, else
  // EFI_NO_MAPPING; page-aligned starts and no two ranges at one virtual
  // address, else EFI_INVALID_PARAMETER; one to one moves nothing) and
  // claims the virtual ranges. ConvertPointer works from here on, until
  // Move.
  EFI_STATUS Begin(const std::vector<EFI_MEMORY_DESCRIPTOR> &map, const std::vector<RuntimeRange> &ranges);
  bool Converting() const { return converting_; }
  // ConvertPointer by the map: EFI_NOT_FOUND outside its runtime ranges.
  EFI_STATUS Convert(UINTN disposition, VOID **address) const;
  // The last step: every movable range goes to its virtual address; the
  // old ranges fault from now on.
  void Move();
  bool Moved() const { return moved_; }
  // Where a physical address of a range is now (itself before Move).
  uint64_t Current(uint64_t physical) const;
  // The end of the boot: the ranges go back where they were allocated.
  void Restore();

 private:
  struct Mapping {
    uint64_t start;
    uint64_t end;
    int protection;
  };
  struct Placed {
    RuntimeRange range;
    uint64_t virt;
    std::vector<Mapping> mappings;  // an image's host mappings, where it was loaded
    void *unwindTables = nullptr;   // registered while it is moved
  };
  void MoveImage(Placed &p, bool back);
  bool Claim(uint64_t base, uint64_t size);

  RuntimeRange tables_;
  uint64_t shift_ = 0;  // of the tables page, once moved
  std::vector<EFI_MEMORY_DESCRIPTOR> map_;
  std::vector<Placed> placed_;
  std::vector<std::pair<uint64_t, uint64_t>> claims_;  // host ranges reserved for virtual addresses
  bool converting_ = false;
  bool moved_ = false;
};

}  // namespace zv
