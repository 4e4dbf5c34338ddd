#include "Memory.h"

#include <sys/mman.h>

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
  fault_ = Fault{owner, skip, count};
}

uint64_t MemoryTracker::AllocationsBy(const std::string &owner) const {
  if (owner.empty()) {
    return allAllocations_;
  }
  auto it = allocations_.find(owner);
  return it == allocations_.end() ? 0 : it->second;
}

bool MemoryTracker::CountAndInject(const std::string &owner) {
  allAllocations_++;
  allocations_[owner]++;
  if (fault_.count == 0 || (!fault_.owner.empty() && fault_.owner != owner)) {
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
  if (CountAndInject(owner) || size > kMemoryLimit || total_ + size > kMemoryLimit) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Runtime pool gets pages of its own (they move at the switch to virtual
  // addresses); what lies past the buffer is poisoned.
  const bool mapped = IsRuntimeType(type);
  const size_t rounded = (size == 0) ? 16 : (size + 15) & ~size_t{15};
  void *p = mapped ? MapPages(MappedBytes(size)) : std::aligned_alloc(16, rounded);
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
  if (CountAndInject(owner) || pages > kMemoryLimit / kPageSize || total_ + pages * kPageSize > kMemoryLimit) {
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
    if (reservedCheck_ != nullptr && reservedCheck_(base, bytes, reservedContext_)) {
      return EFI_NOT_FOUND;
    }
    p = mmap(reinterpret_cast<void *>(base), bytes, PROT_READ | PROT_WRITE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == MAP_FAILED) {
      return EFI_NOT_FOUND;
    }
    if (reinterpret_cast<uint64_t>(p) != base) {
      munmap(p, bytes);
      return EFI_NOT_FOUND;
    }
    mapped = true;
  } else if (IsRuntimeType(type)) {
    p = how == AllocateAnyPages ? MapPages(bytes) : MapPagesBelow(*memory, bytes);
    mapped = true;
    if (p == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  } else {
    p = std::aligned_alloc(kPageSize, bytes);
    if (p != nullptr && how == AllocateMaxAddress && reinterpret_cast<uint64_t>(p) + bytes - 1 > *memory) {
      std::free(p);
      p = MapPagesBelow(*memory, bytes);
      mapped = true;
    }
    if (p == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }

  std::memset(p, kFreshFill, bytes);
  uint64_t address = reinterpret_cast<uint64_t>(p);
  live_[address] = Allocation{address, bytes, pages, type, owner, now, mapped};
  total_ += bytes;
  mapKey_++;
  *memory = address;
  return EFI_SUCCESS;
}

EFI_STATUS MemoryTracker::FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  auto it = live_.find(memory);
  if (it == live_.end() || it->second.pages == 0) {
    Fail("FreePages(" + Hex(memory) + ", " + std::to_string(pages) +
         "): not an allocation of AllocatePages (freed already, or never allocated)");
  }
  if (it->second.pages != pages) {
    Fail("FreePages(" + Hex(memory) + ", " + std::to_string(pages) + "): the allocation has " +
         std::to_string(it->second.pages) + " pages");
  }
  CheckNotFrozen("FreePages");
  Allocation a = it->second;
  live_.erase(it);
  total_ -= a.size;
  mapKey_++;
  if (a.mapped) {
    UnmapPages(a.address, a.size);
  } else {
    std::free(reinterpret_cast<void *>(a.address));
  }
  return EFI_SUCCESS;
}

EFI_STATUS MemoryTracker::GetMemoryMap(UINTN *mapSize, EFI_MEMORY_DESCRIPTOR *map, UINTN *mapKey,
                                       UINTN *descriptorSize, UINT32 *descriptorVersion) {
  if (mapSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // One descriptor per allocation, in address order: what the firmware
  // owns. The host's own memory is none of its business.
  const UINTN needed = live_.size() * sizeof(EFI_MEMORY_DESCRIPTOR);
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
  UINTN i = 0;
  for (const auto &[address, a] : live_) {
    uint64_t start = address & ~(kPageSize - 1);
    uint64_t end = (address + a.size + kPageSize - 1) & ~(kPageSize - 1);
    map[i++] = EFI_MEMORY_DESCRIPTOR{static_cast<UINT32>(a.type), start, start, (end - start) / kPageSize,
                                     EFI_MEMORY_WB | ((a.type == EfiRuntimeServicesCode ||
                                                       a.type == EfiRuntimeServicesData)
                                                          ? EFI_MEMORY_RUNTIME
                                                          : 0)};
  }
  *mapSize = needed;
  if (mapKey != nullptr) {
    *mapKey = mapKey_;
  }
  return EFI_SUCCESS;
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
    } else {
      std::free(reinterpret_cast<void *>(address));
    }
  }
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
