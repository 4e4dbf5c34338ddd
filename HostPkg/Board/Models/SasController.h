// The Zv4860's SAS/SATA host controllers: each one's 32 KiB register block
// and the reset pair that holds it in reset. The board's JSON lists them
// under devices.sas.controllers (id, registerBase, resetBase, the PCI
// location of the function, optional faults).
//
// Registers are 32-bit, in these kinds:
// - plain read/write: the global configuration (0x0), base, depth, pointer
//   and mask registers, the phy configuration and its tuning words, and any
//   other word of the block;
// - write-1-to-clear status: 0x1B0, 0x1C0 and each phy's interrupt status
//   0 to 2 (phy block + 0x1B4, 0x1B8, 0x1BC); cleared at reset, set only by
//   the controller;
// - status only the controller sets (writes are ignored): 0x20 direct-SATA
//   bits, 0x28 chip port ids (4 bits per phy, 0xF none), 0x30 negotiated
//   rates (4 bits per phy), 0x148 phy interrupt summary (4 bits per phy:
//   status 0, 1, 2 not clear), each phy's received identify frame (phy
//   block + 0xC4 .. 0xD8) and the idle status the soft reset reads: 0x104
//   (IOMB processor 1), 0x5100 (AXI master, 0 idle), 0x5150 (AXI bus, 3
//   idle), each phy's DMA transmit (+0x200, bit 22 idle) and receive
//   (+0x224, bits 26 and 27 idle) status.
// Phy p's block starts at 0x2000 + p x 0x400.
//
// While the controller is held in reset its registers are at their reset
// values and any access to them fails the run. The reset pair is two words:
// writing lines to the assert word (reset base) asserts them, to the
// release word (reset base + 4) releases them; the controller is held while
// any of its lines is asserted.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <Board/Bus.h>

namespace zv {

class Board;

class SasController : public Model {
 public:
  static constexpr uint64_t kSize = 0x8000;
  static constexpr unsigned kPhys = 8;
  static constexpr unsigned kQueues = 16;
  static constexpr uint32_t kResetLines = 0x7FFFFFF;

  // Global registers.
  static constexpr uint64_t kGlobalConfig = 0x0;
  static constexpr uint64_t kIostBase = 0x8;
  static constexpr uint64_t kItctBase = 0x10;
  static constexpr uint64_t kIoBreakpointBase = 0x18;
  static constexpr uint64_t kDirectSata = 0x20;
  static constexpr uint64_t kChipPortIds = 0x28;
  static constexpr uint64_t kLinkRates = 0x30;
  static constexpr uint64_t kStpBreakpointBase = 0x58;
  static constexpr uint64_t kInitialFisBase = 0x60;
  static constexpr uint64_t kIombProc1Status = 0x104;
  static constexpr uint64_t kPhyIntSummary = 0x148;
  static constexpr uint64_t kCqIntStatus = 0x1B0;
  static constexpr uint64_t kIntStatus2 = 0x1C0;
  static constexpr uint64_t kSetUpDone = 0xC80;  // bit 0: the last word of a register set-up
  static constexpr uint64_t kAxiMasterStatus = 0x5100;
  static constexpr uint64_t kAxiBusStatus = 0x5150;
  static constexpr uint64_t DqBase(unsigned q) { return 0x260 + 0x14 * q; }
  static constexpr uint64_t DqDepth(unsigned q) { return 0x268 + 0x14 * q; }
  static constexpr uint64_t DqWritePointer(unsigned q) { return 0x26C + 0x14 * q; }
  static constexpr uint64_t CqBase(unsigned q) { return 0x4E0 + 0x14 * q; }
  static constexpr uint64_t CqDepth(unsigned q) { return 0x4E8 + 0x14 * q; }
  static constexpr uint64_t CqReadPointer(unsigned q) { return 0x4F0 + 0x14 * q; }

  // Phy registers, relative to the phy's block.
  static constexpr uint64_t kPhyBlock = 0x2000;
  static constexpr uint64_t kPhyStride = 0x400;
  static constexpr uint64_t kPhyConfig = 0x0;
  static constexpr uint64_t kPhyIntStatus0 = 0x1B4;
  static constexpr uint64_t kPhyIntStatus1 = 0x1B8;
  static constexpr uint64_t kPhyIntStatus2 = 0x1BC;
  static constexpr uint64_t kPhyRxIdentify = 0xC4;  // 6 words
  static constexpr uint64_t kPhyDmaTxStatus = 0x200;
  static constexpr uint64_t kPhyDmaRxStatus = 0x224;
  static constexpr uint64_t PhyRegister(unsigned phy, uint64_t offset) { return kPhyBlock + kPhyStride * phy + offset; }

  static constexpr uint32_t kDmaTxIdle = 1u << 22;
  static constexpr uint32_t kDmaRxIdle = (1u << 26) | (1u << 27);
  static constexpr uint32_t kIombBusy = 0x80000;
  static constexpr uint32_t kAxiBusIdle = 3;

  struct PciLocation {
    unsigned bus = 0;
    unsigned device = 0;
    unsigned function = 0;
  };

  SasController(unsigned id, uint64_t registerBase, uint64_t resetBase, PciLocation pci);

  uint64_t Read(uint64_t offset, unsigned width) override;
  void Write(uint64_t offset, unsigned width, uint64_t value) override;
  void Reset(ResetKind kind) override;

  unsigned Id() const { return id_; }
  uint64_t RegisterBase() const { return registerBase_; }
  uint64_t ResetBase() const { return resetBase_; }
  const PciLocation &Pci() const { return pci_; }

  // The reset pair.
  void AssertReset(uint32_t lines);
  void ReleaseReset(uint32_t lines);
  bool HeldInReset() const { return assertedLines_ != 0; }
  // Called when an assert takes (tests look at the rest of the board then).
  void OnResetAsserted(std::function<void()> action) { onAssert_ = std::move(action); }

  // A register's value as the hardware holds it, without side effects (and
  // allowed while held in reset).
  uint32_t Peek(uint64_t offset) const;

  // What the queue engine works from: the queues and tables as the driver
  // programmed them.
  struct Queue {
    uint64_t base;
    uint32_t depth;
    uint32_t pointer;  // DQ write pointer / CQ read pointer
  };
  Queue DeliveryQueue(unsigned q) const;
  Queue CompletionQueue(unsigned q) const;
  uint64_t Base64(uint64_t lowOffset) const;

  // Status only the controller sets.
  void SetDirectSata(unsigned phy, bool attached);
  void SetChipPortId(unsigned phy, uint32_t id);
  void SetLinkRate(unsigned phy, uint32_t code);
  void RaisePhyInterrupt(unsigned phy, unsigned index, uint32_t bits);
  void RaiseCqInterrupt(unsigned queue);
  void SetReceivedIdentify(unsigned phy, const std::array<uint32_t, 6> &words);

  // Faults.
  struct Faults {
    bool register0Stuck = false;  // register 0 reads 0xFFFF whatever was written
    uint32_t dmaBusyPhys = 0;     // bit p: phy p's DMA never idle
    bool iombBusy = false;        // 0x104 reads the busy code
    bool axiBusy = false;         // the AXI master and bus never idle
    bool resetIgnored = false;    // an assert of the reset pair does not take
  };
  Faults &GetFaults() { return faults_; }

  // Counters over the whole run.
  uint64_t Resets() const { return resets_; }
  uint64_t SetUps() const { return setUps_; }

 private:
  uint32_t &Word(uint64_t offset) { return regs_[offset / 4]; }
  uint32_t Word(uint64_t offset) const { return regs_[offset / 4]; }
  void Check(uint64_t offset, unsigned width, const char *what) const;
  void ClearRegisters();
  bool IsWriteOneToClear(uint64_t offset) const;
  bool IsStatusOnly(uint64_t offset) const;
  uint32_t StatusValue(uint64_t offset) const;

  unsigned id_;
  uint64_t registerBase_;
  uint64_t resetBase_;
  PciLocation pci_;
  std::array<uint32_t, kSize / 4> regs_{};
  uint32_t assertedLines_ = 0;
  Faults faults_;
  uint64_t resets_ = 0;
  std::function<void()> onAssert_;
  uint64_t setUps_ = 0;
};

// The reset pair of one controller: the assert word and the release word.
class SasResetPair : public Model {
 public:
  static constexpr uint64_t kSize = 8;
  explicit SasResetPair(SasController &controller) : controller_(controller) {}
  uint64_t Read(uint64_t offset, unsigned width) override;
  void Write(uint64_t offset, unsigned width, uint64_t value) override;

 private:
  SasController &controller_;
};

// The board's controllers by id, from devices.sas; maps each register
// block and reset pair on the bus and adds the "sas" report section.
class SasControllers {
 public:
  void Attach(Board &board);
  SasController *Find(unsigned id) const;
  const std::map<unsigned, std::shared_ptr<SasController>> &All() const { return controllers_; }

 private:
  std::map<unsigned, std::shared_ptr<SasController>> controllers_;
};

}  // namespace zv
