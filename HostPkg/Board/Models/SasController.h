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
// The queue engine. A write to a delivery queue's write pointer (0x26C +
// 0x14 q) is its doorbell: the controller consumes the 64-byte entries from
// its read pointer (0x270 + 0x14 q, published) up to the written value,
// modulo the depth. Each entry names a command type (dword 0 bits 31:29: 1
// SSP, 2 SMP, 3 STP, 4 SATA, 5 internal abort), a device id (dword 1 bits
// 31:16) into the device context table (ITCT, 128-byte entries at 0x10:
// type, valid, port, SAS address), its IPTT (dword 3), the data length
// (dword 4), the SGE count (dword 6 bits 31:16) and the addresses of the
// command frame, the status buffer and the SGE list (dwords 8 to 13). The
// ITCT entry routes the request to the target behind the phys of its port;
// data moves by DMA through the SGE list; the status buffer gets the error
// record (4 dwords) and the response (RESPONSE IU, SMP response or D2H FIS)
// behind it; after the target's time a 16-byte completion lands at the
// write pointer of the completion queue of the same number (0x4EC + 0x14 q,
// published) and the queue's bit of 0x1B0 is set. An internal abort drops
// the device's requests still in the controller without completions of
// their own and completes with its abort status (dword 0 bits 15:13).
// Writing a device id with bit 16 to 0x44 clears its ITCT entry's valid
// bit and sets 0x1C0 bit 15 when done.
//
// Phys: enabling one (bit 0 of its configuration) starts the link with the
// attached target: after the link-up time the far end has read the
// controller's identify frame registers (phy block + 0x9C to 0xB0) and the
// controller holds the received frame (SAS) or the direct-SATA bit, the
// chip port id (phys wired to one target share one) and the rate, and
// raises phy up (status 0 bit 2). Link down (bit 4) and up can be raised
// at any time.
//
// While the controller is held in reset its registers are at their reset
// values and any access to them fails the run. The reset pair is two words:
// writing lines to the assert word (reset base) asserts them, to the
// release word (reset base + 4) releases them; the controller is held while
// any of its lines is asserted.
#pragma once

#include <array>
#include <deque>
#include <set>
#include <vector>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include <Board/Bus.h>
#include <Board/Clock.h>

#include "SasTarget.h"

namespace zv {

class Board;
class Dma;
class SasExpander;

class SasController : public Model {
 public:
  static constexpr uint64_t kSize = 0x8000;
  static constexpr unsigned kRegisterBar = 5;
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
  static constexpr uint64_t kItctClear = 0x44;
  static constexpr uint64_t kIntStatus2 = 0x1C0;
  static constexpr uint32_t kItctClearDone = 1u << 15;
  static constexpr uint64_t kSetUpDone = 0xC80;  // bit 0: the last word of a register set-up
  static constexpr uint64_t kAxiMasterStatus = 0x5100;
  static constexpr uint64_t kAxiBusStatus = 0x5150;
  static constexpr uint64_t DqBase(unsigned q) { return 0x260 + 0x14 * q; }
  static constexpr uint64_t DqDepth(unsigned q) { return 0x268 + 0x14 * q; }
  static constexpr uint64_t DqWritePointer(unsigned q) { return 0x26C + 0x14 * q; }
  static constexpr uint64_t DqReadPointer(unsigned q) { return 0x270 + 0x14 * q; }
  static constexpr uint64_t CqWritePointer(unsigned q) { return 0x4EC + 0x14 * q; }
  static constexpr uint64_t CqBase(unsigned q) { return 0x4E0 + 0x14 * q; }
  static constexpr uint64_t CqDepth(unsigned q) { return 0x4E8 + 0x14 * q; }
  static constexpr uint64_t CqReadPointer(unsigned q) { return 0x4F0 + 0x14 * q; }

  // Phy registers, relative to the phy's block.
  static constexpr uint64_t kPhyBlock = 0x2000;
  static constexpr uint64_t kPhyStride = 0x400;
  static constexpr uint64_t kPhyConfig = 0x0;
  static constexpr uint64_t kPhyTxIdentify = 0x9C;  // 6 words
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
  // The clock and DMA of the board the engine works in.
  void Connect(Clock &clock, Dma &dma);

  uint64_t Read(uint64_t offset, unsigned width) override;
  void Write(uint64_t offset, unsigned width, uint64_t value) override;
  void Reset(ResetKind kind) override;

  unsigned Id() const { return id_; }
  // Where the register block answers now: behind BAR 5 of the controller's
  // PCI function when the board describes that function, else at the
  // board's fixed register base.
  uint64_t RegisterBase() const;
  // The block follows BAR 5 of this function (the board's pci section).
  void SetFunction(const class PciFunction *function) { function_ = function; }
  const class PciFunction *Function() const { return function_; }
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
  // A completion entry as the controller would post it, and the raw write
  // pointer it publishes (a value at or past the depth included).
  void PostCompletion(unsigned queue, const std::array<uint32_t, 4> &entry);
  void SetCqWritePointer(unsigned queue, uint32_t value) { Word(CqWritePointer(queue)) = value; }

  // The far end of each phy.
  void AttachTarget(unsigned phy, std::shared_ptr<SasTarget> target);
  SasTarget *TargetOf(unsigned phy) const { return phy < kPhys ? targets_[phy].get() : nullptr; }
  // Link events at any time: down raises phy down; up completes a link-up
  // now (identify exchange included) and raises phy up.
  void LinkDown(unsigned phy);
  void LinkUp(unsigned phy);
  static constexpr VirtualTime kLinkUpTime = 2 * kMillisecond;
  static constexpr VirtualTime kItctClearTime = 5 * kMicrosecond;
  static constexpr VirtualTime kAbortTime = 5 * kMicrosecond;

  // One DQ entry as the engine decoded it.
  struct Decoded {
    unsigned queue = 0;
    uint32_t commandType = 0, port = 0, priority = 0, deviceId = 0, direction = 0, frameType = 0;
    uint32_t frameLength = 0, ncqTag = 0, sgeMode = 0, iptt = 0, dataLength = 0, sgeCount = 0;
    uint32_t resetRequest = 0, abortFlag = 0, abortNotSas = 0;
    std::array<uint32_t, 16> dwords{};
    std::vector<uint8_t> frame;  // the IU, SMP request or FIS the target got
    bool routed = false;         // reached a target
  };
  const std::vector<Decoded> &Consumed() const { return consumed_; }
  void ClearConsumed() { consumed_.clear(); }

  // A fault for one coming completion, taken in order.
  struct CompletionFault {
    uint32_t cqStatus = 0;            // dword 0 bits 1:0 (2: failed without an error record)
    bool failedBit = false;           // dword 3 bit 17
    std::array<uint32_t, 4> errorRecord{};
    VirtualTime delay = 0;            // on top of the target's time
    bool drop = false;                // never posted
  };
  void InjectCompletionFault(const CompletionFault &fault) { completionFaults_.push_back(fault); }

  // Faults.
  static constexpr VirtualTime kNever = ~VirtualTime(0);
  struct Faults {
    bool register0Stuck = false;  // register 0 reads 0xFFFF whatever was written
    uint32_t dmaBusyPhys = 0;     // bit p: phy p's DMA never idle
    bool iombBusy = false;        // 0x104 reads the busy code
    bool axiBusy = false;         // the AXI master and bus never idle
    bool resetIgnored = false;    // an assert of the reset pair does not take
    bool dqPaused = false;        // delivery queues are not consumed (they fill up)
    bool dqFull = false;          // delivery queues read as full (read pointer = write pointer + 1)
    uint32_t abortStatus = 2;     // internal abort completion status
    VirtualTime itctClearTime = kItctClearTime;  // kNever: the clear never completes
    uint32_t noChipPortPhys = 0;  // bit p: phy p comes up with chip port id 0xF
    std::array<uint32_t, kPhys> rateCode{};  // non-zero: the rate phy p reports
  };
  Faults &GetFaults() { return faults_; }

  // Counters over the whole run.
  uint64_t Resets() const { return resets_; }
  uint64_t SetUps() const { return setUps_; }
  struct Counters {
    std::map<std::string, uint64_t> consumed;  // by protocol
    uint64_t completions = 0;
    uint64_t errorsInjected = 0;
    uint64_t aborts = 0;
    uint64_t abortedRequests = 0;
    // Data lengths. A scatter-gather list that does not add up to the
    // command's data length, and an answer longer than it (the excess is
    // dropped), are faults; an answer shorter than it is not (a READ
    // CAPACITY's 8 bytes into a larger buffer: the allocation length is a
    // limit, not a promise).
    uint64_t sglMismatches = 0;
    uint64_t dataInLonger = 0;
    uint64_t dataInShorter = 0;
    uint64_t itctClears = 0;
  };
  const Counters &GetCounters() const { return counters_; }
  // Device ids whose ITCT entry the engine last saw valid.
  size_t ItctValid() const { return itctValid_.size(); }

 private:
  uint32_t &Word(uint64_t offset) { return regs_[offset / 4]; }
  uint32_t Word(uint64_t offset) const { return regs_[offset / 4]; }
  void Check(uint64_t offset, unsigned width, const char *what) const;
  void ClearRegisters();
  bool IsWriteOneToClear(uint64_t offset) const;
  bool IsStatusOnly(uint64_t offset) const;
  uint32_t StatusValue(uint64_t offset) const;

  struct Pending {
    VirtualTime due;
    unsigned queue;
    uint32_t deviceId;
    std::array<uint32_t, 4> entry;
    uint64_t status;            // status buffer address
    std::vector<uint8_t> response;
    std::array<uint32_t, 4> errors;
    std::vector<std::pair<uint64_t, uint32_t>> sges;  // data in, scattered at completion
    std::vector<uint8_t> dataIn;
    bool drop;
    const SasTarget *target = nullptr;  // where the answer comes from, and its address
    uint64_t address = 0;
  };
  struct PhyEvent {
    VirtualTime due;
    unsigned phy;
  };
  void CatchUp();
  void ConsumeQueue(unsigned q);
  void Execute(unsigned q, uint64_t entryAddress);
  void Complete(Pending pending, VirtualTime latency);
  bool Post(Pending &pending);
  void BringUp(unsigned phy);
  void DropLink(unsigned phy);
  uint32_t ChipPortOf(unsigned phy) const;
  std::vector<std::pair<uint64_t, uint32_t>> ReadSges(uint64_t address, uint32_t count);
  void ClearEngine();

  Clock *clock_ = nullptr;
  Dma *dma_ = nullptr;
  std::array<std::shared_ptr<SasTarget>, kPhys> targets_{};
  std::vector<Decoded> consumed_;
  std::deque<CompletionFault> completionFaults_;
  std::vector<Pending> pending_;
  std::vector<PhyEvent> phyEvents_;
  VirtualTime itctClearDue_ = 0;
  uint32_t itctClearId_ = 0;
  bool itctClearing_ = false;
  std::set<uint32_t> itctValid_;
  Counters counters_;
  bool catchingUp_ = false;

  unsigned id_;
  uint64_t registerBase_;
  const class PciFunction *function_ = nullptr;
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
  // Expanders on the controllers' phys (devices.sas.expanders), in the report.
  void AddExpander(std::shared_ptr<SasExpander> expander) { expanders_.push_back(std::move(expander)); }
  const std::vector<std::shared_ptr<SasExpander>> &Expanders() const { return expanders_; }
  // What the host platform saw the firmware publish (its disks, the end of
  // discovery), added to the report's "sas" section as "published" and to
  // its summary.
  void SetPublished(std::function<nlohmann::json()> json, std::function<std::string()> summary) {
    publishedJson_ = std::move(json);
    publishedSummary_ = std::move(summary);
  }

 private:
  std::function<nlohmann::json()> publishedJson_;
  std::function<std::string()> publishedSummary_;
  std::map<unsigned, std::shared_ptr<SasController>> controllers_;
  std::vector<std::shared_ptr<SasExpander>> expanders_;
};

}  // namespace zv
