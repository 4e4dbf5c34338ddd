#include "MemorySpace.h"

#include <Board/BoardConfig.h>
#include <Board/Failure.h>

namespace zv {

namespace {

bool Aligned(uint64_t value) { return (value & EFI_PAGE_MASK) == 0; }

bool SameRange(const EFI_GCD_MEMORY_SPACE_DESCRIPTOR &a, const EFI_GCD_MEMORY_SPACE_DESCRIPTOR &b) {
  return a.GcdMemoryType == b.GcdMemoryType && a.Capabilities == b.Capabilities && a.Attributes == b.Attributes &&
         a.ImageHandle == b.ImageHandle && a.DeviceHandle == b.DeviceHandle;
}

EFI_GCD_MEMORY_TYPE TypeNamed(const std::string &name, const std::string &context) {
  if (name == "system") return EfiGcdMemoryTypeSystemMemory;
  if (name == "reserved") return EfiGcdMemoryTypeReserved;
  if (name == "mmio") return EfiGcdMemoryTypeMemoryMappedIo;
  if (name == "persistent") return EfiGcdMemoryTypePersistent;
  Fail(context + ": memory type \"" + name + "\" is not system, reserved, mmio or persistent");
}

// The attributes a range of the type starts with.
uint64_t FirstAttributes(EFI_GCD_MEMORY_TYPE type, uint64_t capabilities) {
  const uint64_t cache = (type == EfiGcdMemoryTypeMemoryMappedIo) ? EFI_MEMORY_UC : EFI_MEMORY_WB;
  return capabilities & cache;
}

}  // namespace

MemorySpace::MemorySpace() {
  ranges_[0] = EFI_GCD_MEMORY_SPACE_DESCRIPTOR{0, kTop, 0, 0, EfiGcdMemoryTypeNonExistent, nullptr, nullptr};
}

void MemorySpace::LoadBoard(Board &board) {
  const nlohmann::json &json = board.Config().Json();
  if (json.contains("memory")) {
    for (const auto &range : json["memory"]) {
      const std::string context =
          "board configuration " + board.Config().Origin() + ": memory range " + range.value("name", "?");
      const EFI_GCD_MEMORY_TYPE type = TypeNamed(range.value("type", "system"), context);
      const uint64_t base = ConfigNumber(range.at("base"), context + " base");
      const uint64_t size = ConfigNumber(range.at("size"), context + " size");
      const uint64_t capabilities =
          range.contains("capabilities")
              ? ConfigNumber(range["capabilities"], context + " capabilities")
              : (type == EfiGcdMemoryTypeMemoryMappedIo ? kDeviceCapabilities : kSystemMemoryCapabilities);
      if (EFI_STATUS status = Add(type, base, size, capabilities); EFI_ERROR(status)) {
        Fail(context + " (" + Hex(base) + ", " + Hex(size) + ") cannot be added: it overlaps another or is not " +
             "page-aligned");
      }
    }
  }
  AddDevices(board.GetBus());
}

void MemorySpace::AddDevices(const Bus &bus) {
  for (const Bus::Mapping &m : bus.Mappings()) {
    if (!devicesSeen_.insert(m.base).second) {
      continue;
    }
    // A device's registers are memory-mapped I/O wherever the board's ranges
    // left the space empty (a page at least).
    const uint64_t base = m.base & ~static_cast<uint64_t>(EFI_PAGE_MASK);
    const uint64_t end = (m.base + m.size + EFI_PAGE_MASK) & ~static_cast<uint64_t>(EFI_PAGE_MASK);
    if (IsFree(base, end - base, EfiGcdMemoryTypeNonExistent)) {
      Add(EfiGcdMemoryTypeMemoryMappedIo, base, end - base, kDeviceCapabilities);
    }
  }
}

MemorySpace::Ranges::iterator MemorySpace::SplitAt(uint64_t address) {
  auto it = ranges_.upper_bound(address);
  --it;
  if (it->first == address) {
    return it;
  }
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR upper = it->second;
  upper.BaseAddress = address;
  upper.Length = it->first + it->second.Length - address;
  it->second.Length = address - it->first;
  return ranges_.emplace_hint(std::next(it), address, upper);
}

std::pair<MemorySpace::Ranges::iterator, MemorySpace::Ranges::iterator> MemorySpace::Cut(uint64_t base,
                                                                                         uint64_t length) {
  auto first = SplitAt(base);
  auto end = (base + length == kTop) ? ranges_.end() : SplitAt(base + length);
  first = ranges_.find(base);
  return {first, end};
}

void MemorySpace::Coalesce() {
  for (auto it = ranges_.begin(); it != ranges_.end();) {
    auto next = std::next(it);
    if (next != ranges_.end() && SameRange(it->second, next->second)) {
      it->second.Length += next->second.Length;
      ranges_.erase(next);
    } else {
      it = next;
    }
  }
  generation_++;
}

MemorySpace::Ranges::const_iterator MemorySpace::Containing(uint64_t address) const {
  return std::prev(ranges_.upper_bound(address));
}

bool MemorySpace::IsFree(uint64_t base, uint64_t length, EFI_GCD_MEMORY_TYPE type) const {
  if (length == 0 || base >= kTop || length > kTop - base) {
    return false;
  }
  for (auto it = Containing(base); it != ranges_.end() && it->first < base + length; ++it) {
    if (it->second.GcdMemoryType != type || it->second.ImageHandle != nullptr) {
      return false;
    }
  }
  return true;
}

template <typename Check, typename Apply>
EFI_STATUS MemorySpace::Change(uint64_t base, uint64_t length, EFI_STATUS outside, Check check, Apply apply) {
  if (length == 0 || !Aligned(base) || !Aligned(length)) {
    return EFI_INVALID_PARAMETER;
  }
  if (base >= kTop || length > kTop - base) {
    return outside;
  }
  for (auto it = Containing(base); it != ranges_.end() && it->first < base + length; ++it) {
    if (EFI_STATUS status = check(it->second); status != EFI_SUCCESS) {
      return status;
    }
  }
  auto [first, end] = Cut(base, length);
  for (auto it = first; it != end; ++it) {
    apply(it->second);
  }
  Coalesce();
  return EFI_SUCCESS;
}

EFI_STATUS MemorySpace::Add(EFI_GCD_MEMORY_TYPE type, uint64_t base, uint64_t length, uint64_t capabilities) {
  if (type <= EfiGcdMemoryTypeNonExistent || type >= EfiGcdMemoryTypeMaximum) {
    return EFI_INVALID_PARAMETER;
  }
  return Change(
      base, length, EFI_UNSUPPORTED,
      [](const Range &r) {
        // Some of it is in the space already.
        return r.GcdMemoryType == EfiGcdMemoryTypeNonExistent ? EFI_SUCCESS : EFI_ACCESS_DENIED;
      },
      [&](Range &r) {
        r.GcdMemoryType = type;
        r.Capabilities = capabilities;
        r.Attributes = FirstAttributes(type, capabilities);
      });
}

EFI_STATUS MemorySpace::Remove(uint64_t base, uint64_t length) {
  return Change(
      base, length, EFI_NOT_FOUND,
      [](const Range &r) {
        return r.GcdMemoryType == EfiGcdMemoryTypeNonExistent ? EFI_NOT_FOUND
               : r.ImageHandle != nullptr                     ? EFI_ACCESS_DENIED
                                                              : EFI_SUCCESS;
      },
      [](Range &r) { r = Range{r.BaseAddress, r.Length, 0, 0, EfiGcdMemoryTypeNonExistent, nullptr, nullptr}; });
}

EFI_STATUS MemorySpace::SetAttributes(uint64_t base, uint64_t length, uint64_t attributes) {
  return Change(
      base, length, EFI_UNSUPPORTED,
      [&](const Range &r) {
        return r.GcdMemoryType == EfiGcdMemoryTypeNonExistent || (r.Capabilities & attributes) != attributes
                   ? EFI_UNSUPPORTED
                   : EFI_SUCCESS;
      },
      [&](Range &r) { r.Attributes = attributes; });
}

EFI_STATUS MemorySpace::SetCapabilities(uint64_t base, uint64_t length, uint64_t capabilities) {
  return Change(
      base, length, EFI_UNSUPPORTED,
      [&](const Range &r) {
        // The current attributes must stay possible.
        return r.GcdMemoryType == EfiGcdMemoryTypeNonExistent || (capabilities & r.Attributes) != r.Attributes
                   ? EFI_UNSUPPORTED
                   : EFI_SUCCESS;
      },
      [&](Range &r) { r.Capabilities = capabilities; });
}

EFI_STATUS MemorySpace::Allocate(EFI_GCD_ALLOCATE_TYPE how, EFI_GCD_MEMORY_TYPE type, UINTN alignment,
                                 uint64_t length, EFI_PHYSICAL_ADDRESS *base, EFI_HANDLE image, EFI_HANDLE device) {
  if (base == nullptr || image == nullptr || length == 0 || how >= EfiGcdMaxAllocateType ||
      type <= EfiGcdMemoryTypeNonExistent || type >= EfiGcdMemoryTypeMaximum || alignment >= 64) {
    return EFI_INVALID_PARAMETER;
  }
  const uint64_t align = std::max<uint64_t>(1ULL << alignment, EFI_PAGE_SIZE);
  length = (length + EFI_PAGE_MASK) & ~static_cast<uint64_t>(EFI_PAGE_MASK);
  std::optional<uint64_t> found;
  if (how == EfiGcdAllocateAddress) {
    if ((*base & (align - 1)) != 0) {
      return EFI_INVALID_PARAMETER;
    }
    if (IsFree(*base, length, type)) {
      found = *base;
    }
  } else {
    const bool topDown = how == EfiGcdAllocateAnySearchTopDown || how == EfiGcdAllocateMaxAddressSearchTopDown;
    const bool bounded = how == EfiGcdAllocateMaxAddressSearchBottomUp || how == EfiGcdAllocateMaxAddressSearchTopDown;
    const uint64_t limit = bounded ? std::min<uint64_t>(*base, kTop - 1) : kTop - 1;
    for (const auto &[start, r] : ranges_) {
      if (r.GcdMemoryType != type || r.ImageHandle != nullptr || start > limit) {
        continue;
      }
      const uint64_t end = std::min<uint64_t>(start + r.Length - 1, limit);  // last byte
      if (topDown) {
        if (end + 1 >= length) {
          uint64_t candidate = (end + 1 - length) & ~(align - 1);
          if (candidate >= start) {
            found = candidate;  // the highest so far: ranges come in address order
          }
        }
      } else {
        uint64_t candidate = (start + align - 1) & ~(align - 1);
        if (candidate >= start && candidate <= end && end - candidate + 1 >= length) {
          found = candidate;
          break;
        }
      }
    }
  }
  if (!found) {
    return EFI_NOT_FOUND;
  }
  *base = *found;
  return Change(
      *found, length, EFI_NOT_FOUND, [](const Range &) { return EFI_SUCCESS; },
      [&](Range &r) {
        r.ImageHandle = image;
        r.DeviceHandle = device;
      });
}

EFI_STATUS MemorySpace::Free(uint64_t base, uint64_t length) {
  return Change(
      base, length, EFI_NOT_FOUND,
      [](const Range &r) { return r.ImageHandle == nullptr ? EFI_NOT_FOUND : EFI_SUCCESS; },
      [](Range &r) {
        r.ImageHandle = nullptr;
        r.DeviceHandle = nullptr;
      });
}

EFI_STATUS MemorySpace::Descriptor(uint64_t address, EFI_GCD_MEMORY_SPACE_DESCRIPTOR *descriptor) const {
  if (descriptor == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (address >= kTop) {
    return EFI_NOT_FOUND;
  }
  *descriptor = Containing(address)->second;
  return EFI_SUCCESS;
}

std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> MemorySpace::Map() const {
  std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> out;
  for (const auto &[start, r] : ranges_) {
    out.push_back(r);
  }
  return out;
}

}  // namespace zv
