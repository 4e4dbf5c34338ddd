// The board's MMIO bus: address ranges mapped to device models, and a trace
// of every access. Firmware reaches device registers only through IoLib and
// so only through this bus; an access no model claims fails the run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Clock.h"

namespace zv {

enum class ResetKind { PowerOn, Cold, Warm, Shutdown };

const char *ResetKindName(ResetKind kind);

// The board's power fails in the middle of a model's work (a fault a test
// injects): thrown out of that work, through the firmware that asked for
// it. The platform then boots again as after a cold reset, with the
// non-volatile contents as the cut left them.
struct PowerLoss {
  std::string where;
};

// A device as the processor sees it: registers read and written at offsets
// of its range. Reset clears volatile state; non-volatile contents (flash,
// EEPROM, disks) stay.
class Model {
 public:
  virtual ~Model() = default;
  virtual uint64_t Read(uint64_t offset, unsigned width) = 0;
  virtual void Write(uint64_t offset, unsigned width, uint64_t value) = 0;
  // `count` writes of one value to consecutive units (a burst); models of
  // plain memory do it in one go.
  virtual void Fill(uint64_t offset, unsigned width, uint64_t count, uint64_t value) {
    for (uint64_t i = 0; i < count; i++) {
      Write(offset + i * width, width, value);
    }
  }
  virtual void Reset(ResetKind) {}
};

// Plain memory behind the bus (on-chip SRAM words, a register block that has
// no side effects yet). Little-endian, any aligned width.
class RamModel : public Model {
 public:
  explicit RamModel(uint64_t size, bool nonVolatile = false);
  uint64_t Read(uint64_t offset, unsigned width) override;
  void Write(uint64_t offset, unsigned width, uint64_t value) override;
  void Fill(uint64_t offset, unsigned width, uint64_t count, uint64_t value) override;
  void Reset(ResetKind kind) override;

  std::vector<uint8_t> &Bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  bool nonVolatile_;
};

struct BusAccess {
  uint64_t address;
  uint64_t value;
  VirtualTime time;
  uint8_t width;
  bool isWrite;
};

class Bus {
 public:
  explicit Bus(Clock &clock) : clock_(clock) {}

  // Maps [base, base + size) to the model; ranges may not overlap.
  void Map(uint64_t base, uint64_t size, std::shared_ptr<Model> model, std::string name);
  void Unmap(uint64_t base);

  struct Mapping {
    uint64_t base;
    uint64_t size;
    std::shared_ptr<Model> model;
    std::string name;
  };
  const Mapping *Find(uint64_t address) const;
  const std::vector<Mapping> &Mappings() const { return mappings_; }

  // One access of 1, 2, 4 or 8 bytes, naturally aligned (device memory on
  // the board faults on anything else).
  uint64_t Read(uint64_t address, unsigned width);
  void Write(uint64_t address, unsigned width, uint64_t value);
  // `count` writes of one value to consecutive units from `address`, all
  // inside one mapping: one burst, one entry in the trace.
  void Fill(uint64_t address, unsigned width, uint64_t count, uint64_t value);

  // Every access in order. The trace stops growing at its limit (an
  // endless poll is caught by the time budget); Overflowed() tells.
  const std::vector<BusAccess> &Trace() const { return trace_; }
  std::vector<BusAccess> TraceOf(uint64_t base, uint64_t size) const;
  void ClearTrace();
  void SetTraceLimit(size_t entries) { traceLimit_ = entries; }
  bool TraceOverflowed() const { return dropped_ != 0; }

  std::optional<uint64_t> LastRead() const { return lastRead_; }
  // Every access since the board was made, traced or not.
  uint64_t Accesses() const { return accesses_; }

  void ResetModels(ResetKind kind);

 private:
  const Mapping &Claim(uint64_t address, unsigned width, bool isWrite);
  void Record(uint64_t address, unsigned width, uint64_t value, bool isWrite);

  Clock &clock_;
  std::vector<Mapping> mappings_;
  std::vector<BusAccess> trace_;
  size_t traceLimit_ = 2 * 1000 * 1000;
  size_t dropped_ = 0;
  uint64_t accesses_ = 0;
  std::optional<uint64_t> lastRead_;
};

}  // namespace zv
