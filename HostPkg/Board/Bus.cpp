/*
 * Routes each firmware access to the model mapped at its address and keeps the trace. Read, Write
 * and Fill first have Claim check width, alignment and mapping, then call the model with an offset
 * into its range and Record the access. Find relies on the mappings being sorted by base and free
 * of overlaps, which Map ensures. A model may change the map while it runs, so nothing may use a
 * mapping reference after calling into one.
 */
#include "Bus.h"

#include <algorithm>
#include <cstring>

#include "Failure.h"

namespace zv {

const char *ResetKindName(ResetKind kind) {
  switch (kind) {
    case ResetKind::PowerOn: return "power-on";
    case ResetKind::Cold: return "cold";
    case ResetKind::Warm: return "warm";
    case ResetKind::Shutdown: return "shutdown";
  }
  return "?";
}

RamModel::RamModel(uint64_t size, bool nonVolatile) : bytes_(size, 0), nonVolatile_(nonVolatile) {}

uint64_t RamModel::Read(uint64_t offset, unsigned width) {
  uint64_t value = 0;
  for (unsigned i = 0; i < width; i++) {
    // Little-endian: bytes 78 56 34 12 read with width 4 give 0x12345678. at() throws if the
    // access runs past the end.
    value |= static_cast<uint64_t>(bytes_.at(offset + i)) << (8 * i);
  }
  return value;
}

void RamModel::Write(uint64_t offset, unsigned width, uint64_t value) {
  for (unsigned i = 0; i < width; i++) {
    bytes_.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
  }
}

void RamModel::Fill(uint64_t offset, unsigned width, uint64_t count, uint64_t value) {
  if (count == 0) {
    return;
  }
  // Dividing the room left avoids an overflow in count * width. In 16 bytes of memory at offset 8,
  // width 4 allows 2 units.
  if (offset > bytes_.size() || count > (bytes_.size() - offset) / width) {
    Fail("fill of " + std::to_string(count) + " units at " + Hex(offset) + " runs past the memory's end");
  }
  uint8_t unit[8];
  for (unsigned i = 0; i < width; i++) {
    unit[i] = static_cast<uint8_t>(value >> (8 * i));
  }
  for (uint64_t n = 0; n < count; n++) {
    std::memcpy(&bytes_[offset + n * width], unit, width);
  }
}

void RamModel::Reset(ResetKind kind) {
  // Volatile memory is zeroed on every kind of reset, non-volatile memory only at power-on.
  if (!nonVolatile_ || kind == ResetKind::PowerOn) {
    std::fill(bytes_.begin(), bytes_.end(), 0);
  }
}

void Bus::Map(uint64_t base, uint64_t size, std::shared_ptr<Model> model, std::string name) {
  // The second test refuses a range that wraps past the top of the address space.
  if (size == 0 || base + size - 1 < base) {
    Fail("bus: bad range for " + name + " at " + Hex(base));
  }
  for (const auto &m : mappings_) {
    // Ranges are half-open, so one ending at 0x2000 and one starting there do not collide.
    if (base < m.base + m.size && m.base < base + size) {
      Fail("bus: " + name + " at " + Hex(base) + " overlaps " + m.name + " at " + Hex(m.base));
    }
  }
  mappings_.push_back({base, size, std::move(model), std::move(name)});
  std::sort(mappings_.begin(), mappings_.end(), [](const Mapping &a, const Mapping &b) { return a.base < b.base; });
}

void Bus::Unmap(uint64_t base) {
  std::erase_if(mappings_, [base](const Mapping &m) { return m.base == base; });
}

const Bus::Mapping *Bus::Find(uint64_t address) const {
  // Finds the first mapping that starts above the address; only the one before it can hold the
  // address. With 0x1000-byte ranges at 0x1000 and 0x3000, 0x2800 leads back to the first, where
  // offset 0x1800 is too large, so the result is null.
  auto it = std::upper_bound(mappings_.begin(), mappings_.end(), address,
                             [](uint64_t a, const Mapping &m) { return a < m.base; });
  if (it == mappings_.begin()) {
    return nullptr;
  }
  --it;
  return (address - it->base < it->size) ? &*it : nullptr;
}

const Bus::Mapping &Bus::Claim(uint64_t address, unsigned width, bool isWrite) {
  const char *what = isWrite ? "write" : "read";
  if (width != 1 && width != 2 && width != 4 && width != 8) {
    Fail(std::string("MMIO ") + what + " of width " + std::to_string(width) + " at " + Hex(address));
  }
  if (address % width != 0) {
    Fail(std::string("unaligned MMIO ") + what + " of " + std::to_string(width) + " bytes at " + Hex(address));
  }
  const Mapping *m = Find(address);
  // The whole access must fit: 4 bytes at offset 4 of a 6-byte range fail.
  if (m == nullptr || address + width - m->base > m->size) {
    Fail(std::string("MMIO ") + what + " of " + std::to_string(width) + " bytes at unmapped address " +
         Hex(address) + " (" + FormatTime(clock_.Now()) + ")");
  }
  return *m;
}

void Bus::Record(uint64_t address, unsigned width, uint64_t value, bool isWrite) {
  accesses_++;
  if (trace_.size() < traceLimit_) {
    trace_.push_back({address, value, clock_.Now(), static_cast<uint8_t>(width), isWrite});
  } else {
    dropped_++;
  }
}

uint64_t Bus::Read(uint64_t address, unsigned width) {
  const Mapping &m = Claim(address, width, false);
  // This copy also keeps the model alive if its own Read unmaps it.
  std::shared_ptr<Model> model = m.model;  // a model may change the map
  uint64_t offset = address - m.base;
  lastRead_ = address;
  uint64_t value = model->Read(offset, width);
  // Width 8 is left out because shifting a 64-bit value by 64 is undefined; width 2 gives the mask
  // 0xFFFF.
  if (width < 8) {
    value &= (1ULL << (8 * width)) - 1;
  }
  Record(address, width, value, false);
  return value;
}

void Bus::Write(uint64_t address, unsigned width, uint64_t value) {
  const Mapping &m = Claim(address, width, true);
  if (width < 8) {
    value &= (1ULL << (8 * width)) - 1;
  }
  std::shared_ptr<Model> model = m.model;
  uint64_t offset = address - m.base;
  // Recorded before the model runs, so a write cut short by an exception such as PowerLoss is
  // still in the trace.
  Record(address, width, value, true);
  model->Write(offset, width, value);
}

std::vector<BusAccess> Bus::TraceOf(uint64_t base, uint64_t size) const {
  std::vector<BusAccess> out;
  for (const auto &a : trace_) {
    // Unsigned subtraction does both bounds in one test: an address below base wraps to a huge
    // value and is left out.
    if (a.address - base < size) {
      out.push_back(a);
    }
  }
  return out;
}

void Bus::ClearTrace() {
  trace_.clear();
  dropped_ = 0;
}

void Bus::ResetModels(ResetKind kind) {
  // A model's reset may change the map (a PCI BAR stops decoding).
  std::vector<Mapping> mappings = mappings_;
  // The copied entries share ownership, so a model unmapped by an earlier reset in this loop is
  // still reset.
  for (auto &m : mappings) {
    m.model->Reset(kind);
  }
}

}  // namespace zv

namespace zv {

void Bus::Fill(uint64_t address, unsigned width, uint64_t count, uint64_t value) {
  if (count == 0) {
    return;
  }
  const Mapping &m = Claim(address, width, true);
  uint64_t span = count * width;
  // Dividing back detects overflow: width 4 with a count of 2^62 wraps span to 0, which the range
  // test alone would accept.
  if (span / width != count || address - m.base + span > m.size) {
    Fail("MMIO fill of " + std::to_string(count) + " units of " + std::to_string(width) + " bytes at " +
         Hex(address) + " runs past " + m.name);
  }
  if (width < 8) {
    value &= (1ULL << (8 * width)) - 1;
  }
  std::shared_ptr<Model> model = m.model;
  Record(address, width, value, true);
  model->Fill(address - m.base, width, count, value);
}

}  // namespace zv
