// Pool and page allocations of the firmware, from host memory (runtime
// memory from the board's system memory, mapped into the host at its own
// address), tracked with the image that asked for them and their memory
// type. A free of memory that
// is not allocated (never, or no longer) fails the run; tests read what is
// still allocated to find leaks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <Board/Clock.h>
#include <Uefi.h>

#include "MemorySpace.h"

namespace zv {

struct Allocation {
  uint64_t address;
  uint64_t size;   // bytes asked for (pool) or pages * 4 KiB
  uint64_t pages;  // 0 for pool
  EFI_MEMORY_TYPE type;
  std::string owner;  // image name, or "platform"
  VirtualTime time;
  bool mapped;  // pages placed with mmap (fixed or low address)
  // The host block the pages were cut from: FreePages of part of an
  // allocation leaves its other parts as allocations of their own.
  uint64_t block = 0;
};

class MemoryTracker {
 public:
  // Firmware sees at most this much memory at a time.
  static constexpr uint64_t kMemoryLimit = 1ULL << 30;

  MemoryTracker() = default;
  ~MemoryTracker() { ReleaseAll(); }
  MemoryTracker(const MemoryTracker &) = delete;
  MemoryTracker &operator=(const MemoryTracker &) = delete;

  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID **buffer, const std::string &owner, VirtualTime now);
  EFI_STATUS FreePool(VOID *buffer);
  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE how, EFI_MEMORY_TYPE type, UINTN pages, EFI_PHYSICAL_ADDRESS *memory,
                           const std::string &owner, VirtualTime now);
  EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages);
  EFI_STATUS GetMemoryMap(UINTN *mapSize, EFI_MEMORY_DESCRIPTOR *map, UINTN *mapKey, UINTN *descriptorSize,
                          UINT32 *descriptorVersion);
  // Changes with every allocation, free and change of the memory space.
  UINTN MapKey() const { return mapKey_ + space_.Generation(); }

  std::vector<Allocation> Outstanding() const;
  std::vector<Allocation> OutstandingOf(const std::string &owner) const;
  // Whether [address, address + length) lies inside one live allocation.
  bool Owns(uint64_t address, uint64_t length) const;

  // Whether any byte of [address, address + length) is allocated.
  bool Overlaps(uint64_t address, uint64_t length) const;

  // The memory space the boot's memory comes from: a fixed-address
  // allocation must lie in free system memory of it, and the memory map
  // shows its ranges (free system memory, reserved, runtime MMIO) beside
  // the allocations. Runtime pool and pages are placed in its free system
  // memory (MapBoardPages); other pool and pages come from host memory
  // and are shown with their types.
  MemorySpace &Space() { return space_; }
  // The UEFI memory map, in address order.
  std::vector<EFI_MEMORY_DESCRIPTOR> MapDescriptors() const;

  // Allocation failures on demand: after `skip` more allocations (pool or
  // pages) asked for by `owner` (an image name; empty: anyone), the next
  // `count` fail with EFI_OUT_OF_RESOURCES and allocate nothing.
  void InjectAllocationFailure(const std::string &owner, uint64_t skip, uint64_t count = 1);
  // The same counting AllocatePages calls only: the n-th page allocation of
  // an image fails.
  void InjectPageAllocationFailure(const std::string &owner, uint64_t skip, uint64_t count = 1);
  void ClearAllocationFailure() { fault_ = Fault{}; }
  // Allocations asked for by `owner` (empty: anyone) this boot, failed ones
  // included; a test counts them to fail each in turn.
  uint64_t AllocationsBy(const std::string &owner) const;

  // Frees everything (the end of a boot: a reset or the end of the run).
  void ReleaseAll();

  // ExitBootServices accepted its map key: from now on an allocation or a
  // free fails the run (its message names the call).
  void Freeze() { frozen_ = true; }
  bool Frozen() const { return frozen_; }
  // Runtime memory is placed in host mappings of its own, so that the
  // switch to virtual addresses can move it.
  static bool IsRuntimeType(EFI_MEMORY_TYPE type) {
    return type == EfiRuntimeServicesCode || type == EfiRuntimeServicesData;
  }
  // The whole pages a mapped allocation of this size takes.
  static uint64_t MappedBytes(uint64_t size) {
    return (std::max<uint64_t>(size, 1) + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE * EFI_PAGE_SIZE;
  }

 private:
  struct Fault {
    std::string owner;
    uint64_t skip = 0;
    uint64_t count = 0;
    bool pagesOnly = false;
  };
  bool ValidType(EFI_MEMORY_TYPE type) const;
  // Counts an allocation of `owner`; true when it is to fail.
  bool CountAndInject(const std::string &owner, bool pages);
  // Pages mapped into the host at an address of the board's own free
  // system memory, the highest below `limit` (kAnyAddress: none), where
  // the board's memory map shows them. Runtime memory (and memory asked
  // for below a limit that the host's allocator does not meet) lies where
  // it would on the board, at the same address in every run. A board
  // without room for them gives host memory anywhere (below the limit).
  static constexpr uint64_t kAnyAddress = ~0ULL;
  void *MapBoardPages(uint64_t limit, uint64_t bytes);
  void *MapPagesBelow(uint64_t limit, uint64_t bytes);
  void CheckNotFrozen(const char *operation) const;
  // Gives [address, address + bytes) of a page block back to the host.
  void ReleasePages(const Allocation &piece, uint64_t address, uint64_t bytes);

  std::map<uint64_t, Allocation> live_;
  // Host blocks of page allocations from the heap, by address: their size
  // and the bytes of them still allocated.
  struct Block {
    uint64_t size;
    uint64_t live;
  };
  std::map<uint64_t, Block> blocks_;
  std::map<std::string, uint64_t> allocations_;
  uint64_t allAllocations_ = 0;
  Fault fault_;
  uint64_t total_ = 0;
  UINTN mapKey_ = 1;
  bool frozen_ = false;
  MemorySpace space_;
};

// CRC-32 of IEEE 802.3 (the one of the UEFI table headers).
uint32_t Crc32(const void *data, size_t length, uint32_t crc = 0);

}  // namespace zv
