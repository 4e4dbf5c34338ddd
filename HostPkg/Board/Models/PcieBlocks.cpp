#include "PcieBlocks.h"

#include "../Board.h"

namespace zv {

void PcieBlocks::Attach(Board &board) {
  ap = std::make_shared<RamModel>(kApSize);
  subCtrl = std::make_shared<RamModel>(kSubCtrlSize);
  board.AddModel(kApBase, kApSize, ap, "PCIe AP, cores and PCS (chip 0)");
  board.AddModel(kSubCtrlBase, kSubCtrlSize, subCtrl, "PCIe sub-controller (chip 0)");
}

uint32_t PcieBlocks::Word(uint64_t address) const {
  if (address >= kApBase && address + 4 <= kApBase + kApSize) {
    return static_cast<uint32_t>(ap->Read(address - kApBase, 4));
  }
  if (address >= kSubCtrlBase && address + 4 <= kSubCtrlBase + kSubCtrlSize) {
    return static_cast<uint32_t>(subCtrl->Read(address - kSubCtrlBase, 4));
  }
  Fail("no PCIe block word at " + Hex(address));
}

void PcieBlocks::SetWord(uint64_t address, uint32_t value) {
  if (address >= kApBase && address + 4 <= kApBase + kApSize) {
    ap->Write(address - kApBase, 4, value);
  } else if (address >= kSubCtrlBase && address + 4 <= kSubCtrlBase + kSubCtrlSize) {
    subCtrl->Write(address - kSubCtrlBase, 4, value);
  } else {
    Fail("no PCIe block word at " + Hex(address));
  }
}

}  // namespace zv
