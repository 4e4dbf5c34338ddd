#include "Memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <sanitizer/asan_interface.h>

#include <Board/Failure.h>

namespace zv {

namespace {

// New pool and pages are not zeroed on a real machine; a fill pattern makes
// code that relies on zeroed memory show itself.
constexpr uint8_t kFreshFill = 0xAF;
constexpr uint64_t kPageSize = EFI_PAGE_SIZE;


void *MapPages(uint64_t bytes) {
  void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// Mapped memory may carry poisoned bytes (the tail of runtime pool).
void UnmapPages(uint64_t address, uint64_t bytes) {
  ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<void *>(address), bytes);
  munmap(reinterpret_cast<void *>(address), bytes);
}

}  // namespace

void MemoryTracker::CheckNotFrozen(const char *operation) const {
  if (frozen_) {
    Fail(std::string(operation) +
         " after ExitBootServices accepted its map key: the memory map is final from then on");
  }
}

bool MemoryTracker::ValidType(EFI_MEMORY_TYPE type) const {
  uint32_t t = static_cast<uint32_t>(type);
  if (t >= 0x70000000u) {
    return true;  // OEM and OS loader ranges
  }
  return t < EfiMaxMemoryType && type != EfiConventionalMemory && type != EfiPersistentMemory &&
         type != EfiUnacceptedMemoryType;
}

void MemoryTracker::InjectAllocationFailure(const std::string &owner, uint64_t skip, uint64_t count) {
  fault_ = Fault{owner, skip, count, false};
}

void MemoryTracker::InjectPageAllocationFailure(const std::string &owner, uint64_t skip, uint64_t count) {
  fault_ = Fault{owner, skip, count, true};
}

uint64_t MemoryTracker::AllocationsBy(const std::string &owner) const {
  if (owner.empty()) {
    return allAllocations_;
  }
  auto it = allocations_.find(owner);
  return it == allocations_.end() ? 0 : it->second;
}

bool MemoryTracker::CountAndInject(const std::string &owner, bool pages) {
  allAllocations_++;
  allocations_[owner]++;
  if (fault_.count == 0 || (!fault_.owner.empty() && fault_.owner != owner) || (fault_.pagesOnly && !pages)) {
    return false;
  }
  if (fault_.skip > 0) {
    fault_.skip--;
    return false;
  }
  fault_.count--;
  return true;
}

EFI_STATUS MemoryTracker::AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID **buffer, const std::string &owner,
                                       VirtualTime now) {
  if (buffer == nullptr || !ValidType(type)) {
    return EFI_INVALID_PARAMETER;
  }
  CheckNotFrozen("AllocatePool");
  *buffer = nullptr;
  if (CountAndInject(owner, false) || size > kMemoryLimit || total_ + size > kMemoryLimit) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Runtime pool gets pages of its own (they move at the switch to virtual
  // addresses); what lies past the buffer is poisoned. Other pool has the
  // exact size (the host's allocator aligns to 16 bytes, above the 8 that
  // pool promises), so AddressSanitizer sees an overrun of one byte.
  const bool mapped = IsRuntimeType(type);
  void *p = mapped ? MapBoardPages(kAnyAddress, MappedBytes(size)) : std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (mapped) {
    ASAN_POISON_MEMORY_REGION(static_cast<uint8_t *>(p) + size, MappedBytes(size) - size);
  }
  std::memset(p, kFreshFill, size);
  uint64_t address = reinterpret_cast<uint64_t>(p);
  live_[address] = Allocation{address, size, 0, type, owner, now, mapped};
  total_ += size;
  mapKey_++;
  *buffer = p;
  return EFI_SUCCESS;
}

EFI_STATUS MemoryTracker::FreePool(VOID *buffer) {
  if (buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  uint64_t address = reinterpret_cast<uint64_t>(buffer);
  auto it = live_.find(address);
  if (it == live_.end()) {
    Fail("FreePool(" + Hex(address) + "): not an allocated pool buffer (freed already, or never allocated)");
  }
  if (it->second.pages != 0) {
    Fail("FreePool(" + Hex(address) + "): the buffer was allocated with AllocatePages");
  }
  CheckNotFrozen("FreePool");
  const Allocation a = it->second;
  total_ -= a.size;
  live_.erase(it);
  mapKey_++;
  if (a.mapped) {
    UnmapPages(address, MappedBytes(a.size));
  } else {
    std::free(buffer);
  }
  return EFI_SUCCESS;
}

void *MemoryTracker::MapBoardPages(uint64_t limit, uint64_t bytes) {
  // The highest free system memory of the board below the limit that no
  // allocation holds, as a DXE core takes pages from the top of memory.
  const std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> ranges = space_.Map();
  for (auto r = ranges.rbegin(); r != ranges.rend(); ++r) {
    if (r->GcdMemoryType != EfiGcdMemoryTypeSystemMemory || r->ImageHandle != nullptr || r->Length < bytes) {
      continue;
    }
    const uint64_t end = r->BaseAddress + r->Length;
    uint64_t top = (limit >= end - 1 ? end : limit + 1) & ~(kPageSize - 1);
    while (top >= r->BaseAddress + bytes) {
      const uint64_t base = top - bytes;
      // An allocation in the way: look below it. (Allocations do not
      // overlap, so the one starting highest below the top is the only one
      // that can reach into the range.)
      auto held = live_.lower_bound(top);
      if (held != live_.begin()) {
        const Allocation &a = std::prev(held)->second;
        if (a.address + (a.mapped ? MappedBytes(a.size) : a.size) > base) {
          top = a.address & ~(kPageSize - 1);
          continue;
        }
      }
      void *p = mmap(reinterpret_cast<void *>(base), bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
      if (p != MAP_FAILED && reinterpret_cast<uint64_t>(p) == base) {
        return p;
      }
      if (p != MAP_FAILED) {
        munmap(p, bytes);
      }
      top -= 0x10000;  // the host holds something there
    }
  }
  // No board memory for them (a board without system memory, or none
  // left): host memory, below the limit when there is one.
  return limit == kAnyAddress ? MapPages(bytes) : MapPagesBelow(limit, bytes);
}

void *MemoryTracker::MapPagesBelow(uint64_t limit, uint64_t bytes) {
  // Host memory below 2 GiB is free of the sanitizer's shadow; search down
  // from the limit for a free range.
  uint64_t top = std::min<uint64_t>(limit + 1, 0x7FFF0000ULL);
  for (uint64_t base = (top - bytes) & ~(kPageSize - 1); base >= 0x10000000ULL && base + bytes <= top;
       base -= 0x100000) {
    void *p = mmap(reinterpret_cast<void *>(base), bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p != MAP_FAILED) {
      if (reinterpret_cast<uint64_t>(p) == base) {
        return p;
      }
      munmap(p, bytes);
    }
  }
  return nullptr;
}

EFI_STATUS MemoryTracker::AllocatePages(EFI_ALLOCATE_TYPE how, EFI_MEMORY_TYPE type, UINTN pages,
                                        EFI_PHYSICAL_ADDRESS *memory, const std::string &owner, VirtualTime now) {
  if (memory == nullptr || !ValidType(type) || how >= MaxAllocateType) {
    return EFI_INVALID_PARAMETER;
  }
  if (pages == 0) {
    return EFI_INVALID_PARAMETER;
  }
  CheckNotFrozen("AllocatePages");
  if (CountAndInject(owner, true) || pages > kMemoryLimit / kPageSize || total_ + pages * kPageSize > kMemoryLimit) {
    return EFI_OUT_OF_RESOURCES;
  }
  const uint64_t bytes = pages * kPageSize;
  void *p = nullptr;
  bool mapped = false;

  if (how == AllocateAddress) {
    uint64_t base = *memory;
    if ((base & (kPageSize - 1)) != 0 || base + bytes < base) {
      return EFI_NOT_FOUND;
    }
    // Only free system memory of the memory space.
    if (!space_.IsFree(base, bytes, EfiGcdMemoryTypeSystemMemory) || Overlaps(base, bytes)) {
      return EFI_NOT_FOUND;
    }
    p = mmap(reinterpret_cast<void *>(base), bytes, PROT_READ | PROT_WRITE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == MAP_FAILED || reinterpret_cast<uint64_t>(p) != base) {
      if (p != MAP_FAILED) {
        munmap(p, bytes);
      }
      Fail("AllocatePages(AllocateAddress, " + Hex(base) + ", " + std::to_string(pages) +
           " pages): the host has something of its own there; the board's system memory must lie where the " +
           "host process leaves room");
    }
    mapped = true;
  } else if (IsRuntimeType(type)) {
    p = MapBoardPages(how == AllocateAnyPages ? kAnyAddress : *memory, bytes);
    mapped = true;
    if (p == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  } else {
    p = std::aligned_alloc(kPageSize, bytes);
    if (p != nullptr && how == AllocateMaxAddress && reinterpret_cast<uint64_t>(p) + bytes - 1 > *memory) {
      std::free(p);
      p = MapBoardPages(*memory, bytes);
      mapped = true;
    }
    if (p == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }

  std::memset(p, kFreshFill, bytes);
  uint64_t address = reinterpret_cast<uint64_t>(p);
  live_[address] = Allocation{address, bytes, pages, type, owner, now, mapped, address};
  if (!mapped) {
    blocks_[address] = Block{bytes, bytes};
  }
  total_ += bytes;
  mapKey_++;
  *memory = address;
  return EFI_SUCCESS;
}

EFI_STATUS MemoryTracker::FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  const std::string call = "FreePages(" + Hex(memory) + ", " + std::to_string(pages) + ")";
  if ((memory & (kPageSize - 1)) != 0 || pages == 0 || pages > kMemoryLimit / kPageSize) {
    return EFI_INVALID_PARAMETER;
  }
  const uint64_t bytes = pages * kPageSize;
  // The pages may be any part of one allocation (the head and tail of an
  // aligned over-allocation are given back so).
  auto it = live_.upper_bound(memory);
  if (it == live_.begin() || std::prev(it)->second.pages == 0 ||
      memory >= std::prev(it)->second.address + std::prev(it)->second.size) {
    Fail(call + ": not an allocation of AllocatePages (freed already, or never allocated)");
  }
  --it;
  const Allocation a = it->second;
  if (memory + bytes > a.address + a.size) {
    Fail(call + ": the range runs past the end of the allocation of " + std::to_string(a.pages) + " pages at " +
         Hex(a.address));
  }
  CheckNotFrozen("FreePages");
  live_.erase(it);
  if (memory > a.address) {
    Allocation head = a;
    head.size = memory - a.address;
    head.pages = head.size / kPageSize;
    live_[head.address] = head;
  }
  if (memory + bytes < a.address + a.size) {
    Allocation tail = a;
    tail.address = memory + bytes;
    tail.size = a.address + a.size - tail.address;
    tail.pages = tail.size / kPageSize;
    live_[tail.address] = tail;
  }
  total_ -= bytes;
  mapKey_++;
  ReleasePages(a, memory, bytes);
  return EFI_SUCCESS;
}

void MemoryTracker::ReleasePages(const Allocation &piece, uint64_t address, uint64_t bytes) {
  if (piece.mapped) {
    UnmapPages(address, bytes);
    return;
  }
  // A heap block goes back whole once nothing of it is allocated; until
  // then its freed pages are poisoned, so a use after free is caught.
  Block &block = blocks_.at(piece.block);
  block.live -= bytes;
  if (block.live == 0) {
    ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<void *>(piece.block), block.size);
    std::free(reinterpret_cast<void *>(piece.block));
    blocks_.erase(piece.block);
  } else {
    std::memset(reinterpret_cast<void *>(address), kFreshFill, bytes);
    ASAN_POISON_MEMORY_REGION(reinterpret_cast<void *>(address), bytes);
  }
}

EFI_STATUS MemoryTracker::GetMemoryMap(UINTN *mapSize, EFI_MEMORY_DESCRIPTOR *map, UINTN *mapKey,
                                       UINTN *descriptorSize, UINT32 *descriptorVersion) {
  if (mapSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const std::vector<EFI_MEMORY_DESCRIPTOR> descriptors = MapDescriptors();
  const UINTN needed = descriptors.size() * sizeof(EFI_MEMORY_DESCRIPTOR);
  if (descriptorSize != nullptr) {
    *descriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR);
  }
  if (descriptorVersion != nullptr) {
    *descriptorVersion = EFI_MEMORY_DESCRIPTOR_VERSION;
  }
  if (*mapSize < needed) {
    *mapSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (map == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::copy(descriptors.begin(), descriptors.end(), map);
  *mapSize = needed;
  if (mapKey != nullptr) {
    *mapKey = MapKey();
  }
  return EFI_SUCCESS;
}

std::vector<EFI_MEMORY_DESCRIPTOR> MemoryTracker::MapDescriptors() const {
  // What the firmware holds: each allocation's pages (pool shares pages of
  // its type), in the attributes of the memory it lies in.
  auto attributesOf = [](uint64_t capabilities, uint32_t type) {
    const bool runtime = type == EfiRuntimeServicesCode || type == EfiRuntimeServicesData;
    return (capabilities & ~EFI_MEMORY_RUNTIME) | (runtime ? EFI_MEMORY_RUNTIME : 0);
  };
  std::vector<EFI_MEMORY_DESCRIPTOR> held;
  for (const auto &[address, a] : live_) {
    const uint64_t start = address & ~(kPageSize - 1);
    const uint64_t end = (address + std::max<uint64_t>(a.size, 1) + kPageSize - 1) & ~(kPageSize - 1);
    EFI_GCD_MEMORY_SPACE_DESCRIPTOR range{};
    const uint64_t capabilities =
        (space_.Descriptor(start, &range) == EFI_SUCCESS && range.GcdMemoryType == EfiGcdMemoryTypeSystemMemory)
            ? range.Capabilities
            : MemorySpace::kSystemMemoryCapabilities;
    const uint32_t type = static_cast<uint32_t>(a.type);
    if (!held.empty() && start < held.back().PhysicalStart + held.back().NumberOfPages * kPageSize) {
      EFI_MEMORY_DESCRIPTOR &last = held.back();
      const uint64_t lastEnd = last.PhysicalStart + last.NumberOfPages * kPageSize;
      if (end <= lastEnd) {
        continue;  // pool in a page already shown
      }
      if (last.Type == type) {
        last.NumberOfPages = (end - last.PhysicalStart) / kPageSize;
        continue;
      }
      held.push_back(EFI_MEMORY_DESCRIPTOR{type, lastEnd, 0, (end - lastEnd) / kPageSize,
                                           attributesOf(capabilities, type)});
      continue;
    }
    held.push_back(EFI_MEMORY_DESCRIPTOR{type, start, 0, (end - start) / kPageSize, attributesOf(capabilities, type)});
  }

  // The memory space around them: free system memory, reserved and
  // persistent ranges, and the device ranges set up for runtime access.
  std::vector<EFI_MEMORY_DESCRIPTOR> out = held;
  for (const EFI_GCD_MEMORY_SPACE_DESCRIPTOR &r : space_.Map()) {
    const uint64_t rangeEnd = r.BaseAddress + r.Length;
    const uint64_t attributes = (r.Capabilities & ~EFI_MEMORY_RUNTIME) | (r.Attributes & EFI_MEMORY_RUNTIME);
    switch (r.GcdMemoryType) {
      case EfiGcdMemoryTypeSystemMemory: {
        uint64_t at = r.BaseAddress;
        auto emitFree = [&](uint64_t to) {
          if (to > at) {
            out.push_back(EFI_MEMORY_DESCRIPTOR{EfiConventionalMemory, at, 0, (to - at) / kPageSize, attributes});
          }
        };
        for (const EFI_MEMORY_DESCRIPTOR &h : held) {
          const uint64_t hEnd = h.PhysicalStart + h.NumberOfPages * kPageSize;
          if (hEnd <= at || h.PhysicalStart >= rangeEnd) {
            continue;
          }
          emitFree(h.PhysicalStart);
          at = std::max(at, hEnd);
        }
        emitFree(rangeEnd);
        break;
      }
      case EfiGcdMemoryTypeReserved:
        out.push_back(EFI_MEMORY_DESCRIPTOR{EfiReservedMemoryType, r.BaseAddress, 0, r.Length / kPageSize, attributes});
        break;
      case EfiGcdMemoryTypePersistent:
        out.push_back(EFI_MEMORY_DESCRIPTOR{EfiPersistentMemory, r.BaseAddress, 0, r.Length / kPageSize, attributes});
        break;
      case EfiGcdMemoryTypeMemoryMappedIo:
        if ((r.Attributes & EFI_MEMORY_RUNTIME) != 0) {
          out.push_back(EFI_MEMORY_DESCRIPTOR{EfiMemoryMappedIO, r.BaseAddress, 0, r.Length / kPageSize, attributes});
        }
        break;
      default:
        break;
    }
  }
  std::sort(out.begin(), out.end(), [](const EFI_MEMORY_DESCRIPTOR &a, const EFI_MEMORY_DESCRIPTOR &b) {
    return a.PhysicalStart < b.PhysicalStart;
  });
  return out;
}

bool MemoryTracker::Overlaps(uint64_t address, uint64_t length) const {
  // Allocations do not overlap: the last one that starts below the end is
  // the only one that can reach into the range.
  auto it = live_.lower_bound(address + length);
  if (it == live_.begin()) {
    return false;
  }
  --it;
  return it->second.address + std::max<uint64_t>(it->second.size, 1) > address;
}

std::vector<Allocation> MemoryTracker::Outstanding() const {
  std::vector<Allocation> out;
  for (const auto &[address, a] : live_) {
    out.push_back(a);
  }
  return out;
}

std::vector<Allocation> MemoryTracker::OutstandingOf(const std::string &owner) const {
  std::vector<Allocation> out;
  for (const auto &[address, a] : live_) {
    if (a.owner == owner) {
      out.push_back(a);
    }
  }
  return out;
}

bool MemoryTracker::Owns(uint64_t address, uint64_t length) const {
  auto it = live_.upper_bound(address);
  if (it == live_.begin()) {
    return false;
  }
  --it;
  const Allocation &a = it->second;
  return address >= a.address && address + length <= a.address + a.size;
}

void MemoryTracker::ReleaseAll() {
  for (auto &[address, a] : live_) {
    if (a.mapped) {
      UnmapPages(address, MappedBytes(a.size));
    } else if (a.pages == 0) {
      std::free(reinterpret_cast<void *>(address));
    }
  }
  for (auto &[address, block] : blocks_) {
    ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<void *>(address), block.size);
    std::free(reinterpret_cast<void *>(address));
  }
  blocks_.clear();
  live_.clear();
  total_ = 0;
  mapKey_++;
}

uint32_t Crc32(const void *data, size_t length, uint32_t crc) {
  static uint32_t table[256];
  static bool ready = false;
  if (!ready) {
    for (uint32_t n = 0; n < 256; n++) {
      uint32_t c = n;
      for (int k = 0; k < 8; k++) {
        c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      }
      table[n] = c;
    }
    ready = true;
  }
  const uint8_t *p = static_cast<const uint8_t *>(data);
  crc = ~crc;
  for (size_t i = 0; i < length; i++) {
    crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  }
  return ~crc;
}

}  // namespace zv
