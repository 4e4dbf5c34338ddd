// The register blocks of chip 0's PCIe sub-system, as one flat address
// space of plain words (each reads back what was written): the access-port
// front end from 0x148200000 (its receive blocks, its port-control block at
// + 0x20000), the three cores with their ports from 0x148280000 and, inside
// the third core's range, the PCS blocks from 0x1483C0000; and the
// sub-controller block at 0x148070000. Addresses that the AP block and its
// port-control block both reach are one word. Chip 1's blocks are not
// mapped: an access there fails the run.
#pragma once

#include <cstdint>
#include <memory>

#include "../Bus.h"

namespace zv {

class Board;

struct PcieBlocks {
  static constexpr uint64_t kApBase = 0x148200000ULL;
  static constexpr uint64_t kApSize = 0x200000;  // AP, cores and PCS
  static constexpr uint64_t kSubCtrlBase = 0x148070000ULL;
  static constexpr uint64_t kSubCtrlSize = 0x10000;

  std::shared_ptr<RamModel> ap;
  std::shared_ptr<RamModel> subCtrl;

  void Attach(Board &board);
  // A word as the processor reads it (without an access on the bus).
  uint32_t Word(uint64_t address) const;
  void SetWord(uint64_t address, uint32_t value);
};

}  // namespace zv
