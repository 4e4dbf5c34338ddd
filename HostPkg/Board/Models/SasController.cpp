/*
 * Simulates a SAS host controller in virtual time: a driver programs 32-bit registers, puts
 * 64-byte commands in delivery rings in memory and finds 16-byte entries in completion rings.
 * Register accesses and link changes first call CatchUp, which does the work that has fallen due
 * by the clock. A command is decoded by Execute, served by the target at once, then held in
 * pending_ by Complete until its latency has passed and Post writes the results. Connect has to
 * come before any of this, since the engine does nothing without a clock and DMA. The last part
 * builds the controllers from the board configuration and reports their counters.
 */
#include "SasController.h"
#include "SasDisk.h"

#include <algorithm>
#include <cstring>

#include <Board/Board.h>
#include <Board/Dma.h>
#include <Board/Failure.h>

#include "Pcie.h"
#include "SasExpander.h"

namespace zv {

namespace {

// Meant for offsets that InPhyBlocks accepts; a lower one would wrap around in the unsigned
// subtraction.
unsigned PhyOf(uint64_t offset) { return unsigned((offset - SasController::kPhyBlock) / SasController::kPhyStride); }
uint64_t InPhy(uint64_t offset) { return (offset - SasController::kPhyBlock) % SasController::kPhyStride; }
bool InPhyBlocks(uint64_t offset) {
  return offset >= SasController::kPhyBlock &&
         offset < SasController::kPhyBlock + SasController::kPhys * SasController::kPhyStride;
}

// The queue whose register `first(q)` is at offset, or -1.
int QueueOf(uint64_t offset, uint64_t first) {
  // Each queue's registers repeat every 0x14 bytes. With first for queue 0, first + 0x28 gives 2,
  // while first + 4 gives -1 because it is a different register of queue 0.
  if (offset < first || offset >= first + 0x14 * SasController::kQueues || (offset - first) % 0x14 != 0) {
    return -1;
  }
  return int((offset - first) / 0x14);
}

// Width 32 has its own case because shifting a 32-bit value by 32 is undefined in C++.
// Bits(0xA0000000, 29, 3) gives 5.
uint32_t Bits(uint32_t word, unsigned shift, unsigned width) {
  return (word >> shift) & (width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1));
}

// Puts the first byte in the top bits: 10 00 00 01 becomes 0x10000001, whatever the byte order of
// the host.
uint32_t BigEndianWord(const uint8_t *bytes) {
  return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
}

constexpr size_t kResponseArea = 0x418;   // status buffer: 16-byte error record, then the response
// Upper bound for an SMP frame. The 9-bit length field could ask for 511 * 4 = 2044 bytes, which
// Execute cuts to 1072.
constexpr size_t kFrameArea = 1072;
// The count field has 16 bits, so this bounds the reads for one command. Elements past it are left
// out, and their bytes then count as missing in Execute's length comparison.
constexpr uint32_t kMaxSges = 128;

}  // namespace

SasController::SasController(unsigned id, uint64_t registerBase, uint64_t resetBase, PciLocation pci)
    : id_(id), registerBase_(registerBase), resetBase_(resetBase), pci_(pci) {
  ClearRegisters();
}

// The BAR address is asked for anew on each call, so messages and the report follow the BAR if the
// driver moves it.
uint64_t SasController::RegisterBase() const {
  return function_ != nullptr ? function_->BarAddress(kRegisterBar) : registerBase_;
}

void SasController::ClearRegisters() {
  regs_.fill(0);
  // Gives each phy's nibble the value 0xF, which stands for no port. Zero would put all phys on
  // port 0 before any link is up.
  Word(kChipPortIds) = 0xFFFFFFFF;
}

// Counters, faults, the log of consumed commands and the attached targets stay; registers and work
// in flight go.
void SasController::Reset(ResetKind) {
  assertedLines_ = 0;
  ClearRegisters();
  ClearEngine();
}

// Only pointers are kept, so the clock and the DMA have to outlive the controller.
void SasController::Connect(Clock &clock, Dma &dma) {
  clock_ = &clock;
  dma_ = &dma;
}

// The device id and due time of an ITCT clear may stay stale, since CatchUp looks at them only
// while itctClearing_ is set.
void SasController::ClearEngine() {
  pending_.clear();
  phyEvents_.clear();
  itctClearing_ = false;
  itctValid_.clear();
}

// Read and Write call this before anything else, so a bad access is reported before it can move
// the engine on.
void SasController::Check(uint64_t offset, unsigned width, const char *what) const {
  if (width != 4 || offset % 4 != 0) {
    Fail("SAS controller " + std::to_string(id_) + ": " + std::to_string(width) + "-byte " + what + " at " +
         Hex(RegisterBase() + offset) + " (its registers are 32-bit words)");
  }
  // Status words are no exception: a driver has to release the reset before it polls anything.
  if (HeldInReset()) {
    Fail("SAS controller " + std::to_string(id_) + ": " + what + " at " + Hex(RegisterBase() + offset) +
         " while the controller is held in reset");
  }
}

// For these words Write clears the bits that are 1 in the value: 0b101 written with 0b001 leaves
// 0b100. Bits raised since the driver's last read survive if it writes back only what it saw.
bool SasController::IsWriteOneToClear(uint64_t offset) const {
  if (offset == kCqIntStatus || offset == kIntStatus2) {
    return true;
  }
  if (!InPhyBlocks(offset)) {
    return false;
  }
  uint64_t r = InPhy(offset);
  return r == kPhyIntStatus0 || r == kPhyIntStatus1 || r == kPhyIntStatus2;
}

// Decides both directions: Write ignores these offsets, and Peek takes their value from
// StatusValue instead of straight from the register array.
bool SasController::IsStatusOnly(uint64_t offset) const {
  switch (offset) {
    case kDirectSata:
    case kChipPortIds:
    case kLinkRates:
    case kIombProc1Status:
    case kPhyIntSummary:
    case kAxiMasterStatus:
    case kAxiBusStatus:
      return true;
    default:
      break;
  }
  // These are the engine's ends of the rings. The driver moves the other two pointers, the
  // delivery write pointer and the completion read pointer.
  if (QueueOf(offset, DqReadPointer(0)) >= 0 || QueueOf(offset, CqWritePointer(0)) >= 0) {
    return true;
  }
  if (!InPhyBlocks(offset)) {
    return false;
  }
  uint64_t r = InPhy(offset);
  return (r >= kPhyRxIdentify && r < kPhyRxIdentify + 24) || r == kPhyDmaTxStatus || r == kPhyDmaRxStatus;
}

// The status words the controller computes from its state and faults.
uint32_t SasController::StatusValue(uint64_t offset) const {
  switch (offset) {
    case kIombProc1Status:
      return faults_.iombBusy ? kIombBusy : 0;
    case kAxiMasterStatus:
      return faults_.axiBusy ? 1 : 0;
    case kAxiBusStatus:
      return faults_.axiBusy ? 0 : kAxiBusIdle;
    // Packs four bits per phy, one for each status register that is not zero. If only the second
    // status of phy 2 is set, the result is 2 << 8 = 0x200.
    case kPhyIntSummary: {
      uint32_t summary = 0;
      for (unsigned p = 0; p < kPhys; p++) {
        uint32_t nibble = (Word(PhyRegister(p, kPhyIntStatus0)) != 0 ? 1u : 0u) |
                          (Word(PhyRegister(p, kPhyIntStatus1)) != 0 ? 2u : 0u) |
                          (Word(PhyRegister(p, kPhyIntStatus2)) != 0 ? 4u : 0u);
        summary |= nibble << (4 * p);
      }
      return summary;
    }
    default:
      break;
  }
  if (int q = QueueOf(offset, DqReadPointer(0)); q >= 0 && faults_.dqFull) {
    // The engine is one entry behind the driver's write pointer: no room.
    const uint32_t depth = Word(DqDepth(unsigned(q)));
    // With depth 16 and write pointer 15 this gives 0. Only the value shown to the driver changes;
    // ConsumeQueue goes on using the stored read pointer.
    return depth == 0 ? 0 : (Word(DqWritePointer(unsigned(q))) + 1) % depth;
  }
  if (InPhyBlocks(offset)) {
    const unsigned phy = PhyOf(offset);
    // A busy phy shows both DMA directions as not idle; the other phys keep reading idle.
    const bool busy = (faults_.dmaBusyPhys >> phy) & 1;
    if (InPhy(offset) == kPhyDmaTxStatus) {
      return busy ? 0 : kDmaTxIdle;
    }
    if (InPhy(offset) == kPhyDmaRxStatus) {
      return busy ? 0 : kDmaRxIdle;
    }
  }
  // Reached by the status words that the controller stores when something happens, such as port
  // ids, link rates and received identify words.
  return Word(offset);
}

// Looks at a register without the access check and without moving the engine, so it can be used at
// any time with no side effects.
uint32_t SasController::Peek(uint64_t offset) const {
  if (offset == kGlobalConfig && faults_.register0Stuck) {
    return 0xFFFF;
  }
  return IsStatusOnly(offset) ? StatusValue(offset) : Word(offset);
}

uint64_t SasController::Read(uint64_t offset, unsigned width) {
  Check(offset, width, "read");
  // Completions and link changes already due have to land first, or a polling driver would read
  // the state of its previous access.
  CatchUp();
  return Peek(offset);
}

void SasController::Write(uint64_t offset, unsigned width, uint64_t value) {
  Check(offset, width, "write");
  // Runs before the store so that work due earlier still sees the old register values.
  CatchUp();
  const uint32_t v = uint32_t(value);
  if (IsStatusOnly(offset)) {
    return;
  }
  if (IsWriteOneToClear(offset)) {
    Word(offset) &= ~v;
    return;
  }
  // The previous value is kept to detect edges: the ITCT clear and the phy enable act on a change
  // of their bit, not on its level.
  const uint32_t old = Word(offset);
  Word(offset) = v;
  // Not an edge test: each write with bit 0 set counts as one more set-up.
  if (offset == kSetUpDone && (v & 1)) {
    setUps_++;
  }
  if (int q = QueueOf(offset, DqWritePointer(0)); q >= 0) {
    // The write pointer is the doorbell. The new commands are executed before this write returns;
    // only their completions come later.
    ConsumeQueue(unsigned(q));
  } else if (offset == kItctClear && (v & 0x10000) && !(old & 0x10000)) {
    // Bit 16 going from 0 to 1 starts a clear of the device in the low half: 0x10005 clears entry
    // 5. Writing the same value again starts nothing until the bit has been 0.
    itctClearing_ = true;
    itctClearId_ = v & 0xFFFF;
    // kNever is passed on as it is, not added to the clock, so the clear does not fall due by
    // arithmetic.
    itctClearDue_ = faults_.itctClearTime == kNever || !clock_ ? kNever : clock_->Now() + faults_.itctClearTime;
  } else if (InPhyBlocks(offset) && InPhy(offset) == kPhyConfig) {
    const unsigned phy = PhyOf(offset);
    // Enabling a phy brings its link up only after kLinkUpTime, at a later CatchUp, and only if a
    // target is attached now. Disabling drops the link at once, and rewriting the same state does
    // neither.
    if (!(old & 1) && (v & 1) && targets_[phy] && clock_) {
      phyEvents_.push_back({clock_->Now() + kLinkUpTime, phy});
    } else if ((old & 1) && !(v & 1)) {
      DropLink(phy);
    }
  }
}

// ------------------------------------------------------------ the engine

void SasController::CatchUp() {
  // catchingUp_ stops a nested call, which would otherwise erase from pending_ and phyEvents_
  // while the loops below hold iterators into them.
  if (!clock_ || !dma_ || catchingUp_ || HeldInReset()) {
    return;
  }
  catchingUp_ = true;
  const VirtualTime now = clock_->Now();
  // Picks up commands that were left when their doorbell was written, for instance while the queue
  // was paused or its depth was still 0.
  for (unsigned q = 0; q < kQueues; q++) {
    if (Word(DqWritePointer(q)) != Word(DqReadPointer(q))) {
      ConsumeQueue(q);
    }
  }
  // A stable sort keeps requests with equal due times in the order they were queued.
  std::stable_sort(pending_.begin(), pending_.end(), [](const Pending &a, const Pending &b) { return a.due < b.due; });
  for (auto it = pending_.begin(); it != pending_.end() && it->due <= now;) {
    // A request that Post refuses stays for the next round and the loop goes on, so one full
    // completion queue does not hold up the others.
    it = Post(*it) ? pending_.erase(it) : it + 1;
  }
  for (auto it = phyEvents_.begin(); it != phyEvents_.end();) {
    if (it->due <= now) {
      // The phy number is copied out first, because erase destroys the event it comes from.
      const unsigned phy = it->phy;
      it = phyEvents_.erase(it);
      BringUp(phy);
    } else {
      ++it;
    }
  }
  if (itctClearing_ && itctClearDue_ <= now) {
    itctClearing_ = false;
    // Entries are 128 bytes apart, so device 5 lies at base + 640. Bit 2 of the first word is the
    // valid bit that Execute tests; the rest of the entry is left as it is.
    const uint64_t entry = Base64(kItctBase) + uint64_t(itctClearId_) * 128;
    uint32_t dw0 = 0;
    dma_->Read(entry, &dw0, 4, "SAS controller " + std::to_string(id_) + " ITCT");
    dw0 &= ~4u;
    dma_->Write(entry, &dw0, 4, "SAS controller " + std::to_string(id_) + " ITCT");
    itctValid_.erase(itctClearId_);
    // Set after the entry in memory has changed, so a driver that sees the bit also finds the
    // entry invalid.
    Word(kIntStatus2) |= kItctClearDone;
    counters_.itctClears++;
  }
  catchingUp_ = false;
}

// Runs the ring from the read pointer to the write pointer; equal pointers mean empty. With depth
// 8, read 6 and write 1 it executes slots 6, 7 and 0. On an early return the pointers stay put and
// CatchUp tries again.
void SasController::ConsumeQueue(unsigned q) {
  const uint32_t depth = Word(DqDepth(q));
  if (faults_.dqPaused || depth == 0 || !dma_ || !clock_) {
    return;
  }
  const uint32_t write = Word(DqWritePointer(q)) % depth;
  uint32_t read = Word(DqReadPointer(q)) % depth;
  const uint64_t base = Base64(DqBase(q));
  while (read != write) {
    Execute(q, base + uint64_t(read) * 64);
    read = (read + 1) % depth;
    // Moves on after each command, not once at the end, so the register counts only the slots
    // already executed.
    Word(DqReadPointer(q)) = read;
  }
}

// Each element takes 24 bytes, with the buffer address at byte 0 and its length at byte 16; the
// other bytes are ignored. The copies take the host to be little-endian, like the data in memory.
std::vector<std::pair<uint64_t, uint32_t>> SasController::ReadSges(uint64_t address, uint32_t count) {
  std::vector<std::pair<uint64_t, uint32_t>> sges;
  for (uint32_t i = 0; i < std::min(count, kMaxSges); i++) {
    uint8_t raw[24];
    dma_->Read(address + 24 * i, raw, sizeof(raw), "SAS controller " + std::to_string(id_) + " SGE list");
    uint64_t buffer;
    uint32_t length;
    std::memcpy(&buffer, raw, 8);
    std::memcpy(&length, raw + 16, 4);
    sges.push_back({buffer, length});
  }
  return sges;
}

// Handles one command from decoding to a queued completion. There are three ways out: an internal
// abort, a request that finds no device, and one that a target serves.
void SasController::Execute(unsigned q, uint64_t entryAddress) {
  const std::string who = "SAS controller " + std::to_string(id_);
  Decoded d;
  d.queue = q;
  dma_->Read(entryAddress, d.dwords.data(), 64, who + " delivery queue");
  const auto &dw = d.dwords;
  // The top three bits of the first word choose the kind of command: 0x20000000 gives 1, the SSP
  // case below.
  d.commandType = Bits(dw[0], 29, 3);
  d.abortFlag = Bits(dw[0], 0, 2);
  d.abortNotSas = Bits(dw[0], 2, 1);
  d.port = Bits(dw[0], 18, 4);
  d.priority = Bits(dw[0], 27, 1);
  d.direction = Bits(dw[1], 5, 2);
  d.resetRequest = Bits(dw[1], 7, 1);
  d.frameType = Bits(dw[1], 11, 5);
  d.deviceId = Bits(dw[1], 16, 16);
  d.frameLength = Bits(dw[2], 0, 9);
  d.ncqTag = Bits(dw[2], 10, 5);
  d.sgeMode = Bits(dw[2], 24, 2);
  d.iptt = Bits(dw[3], 0, 16);
  d.dataLength = dw[4];
  d.sgeCount = Bits(dw[6], 16, 16);
  const uint64_t frameAddress = uint64_t(dw[8]) | (uint64_t(dw[9]) << 32);
  const uint64_t statusAddress = uint64_t(dw[10]) | (uint64_t(dw[11]) << 32);
  const uint64_t sgeAddress = uint64_t(dw[12]) | (uint64_t(dw[13]) << 32);

  Pending p{};
  p.queue = q;
  p.deviceId = d.deviceId;
  // The command's iptt goes into the second word, by which the driver can match the completion to
  // its request.
  p.entry = {0, d.iptt, 0, 0};
  p.status = statusAddress;

  if (d.commandType == 5) {
    // Internal abort: the device's requests still in the controller go
    // without completions of their own.
    counters_.consumed["abort"]++;
    counters_.aborts++;
    const size_t before = pending_.size();
    // Both the device and the delivery queue have to match, so the device's requests from other
    // queues carry on.
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                  [&](const Pending &o) { return o.deviceId == d.deviceId && o.queue == q; }),
                   pending_.end());
    counters_.abortedRequests += before - pending_.size();
    // Device ids have 16 bits, so no later abort can match this value and remove the abort's own
    // completion.
    p.deviceId = ~0u;
    // The abort status sits in bits 13 to 15: a value of 2 gives 0x4000.
    p.entry[0] = (faults_.abortStatus & 7) << 13;
    consumed_.push_back(std::move(d));
    p.due = clock_->Now() + kAbortTime;
    p.drop = false;
    // Queued directly and not through Complete, so an abort does not use up an injected completion
    // fault.
    pending_.push_back(std::move(p));
    return;
  }

  SasTarget::Protocol protocol = SasTarget::Protocol::Ssp;
  const char *name = "unknown";
  // The ITCT type has two bits and cannot equal this, so an unknown command type ends in the
  // no-connection branch. It reads no frame because frameSize stays 0.
  uint32_t wantType = ~0u;
  size_t frameOffset = 0, frameSize = 0;
  switch (d.commandType) {
    case 1:
      protocol = d.frameType == 2 ? SasTarget::Protocol::Task : SasTarget::Protocol::Ssp;
      name = d.frameType == 2 ? "task" : "ssp";
      // The first 24 bytes at the frame address are skipped for this kind; the other kinds are
      // read from the start.
      wantType = 1, frameOffset = 24, frameSize = 28;
      break;
    case 2:
      protocol = SasTarget::Protocol::Smp, name = "smp", wantType = 1;
      frameSize = std::min<size_t>(size_t(d.frameLength) * 4, kFrameArea);
      break;
    case 3:
      protocol = SasTarget::Protocol::Stp, name = "stp", wantType = 0, frameSize = 20;
      break;
    case 4:
      protocol = SasTarget::Protocol::Stp, name = "sata", wantType = 2, frameSize = 20;
      break;
    default:
      break;
  }
  counters_.consumed[name]++;
  if (frameSize != 0) {
    d.frame.resize(frameSize);
    dma_->Read(frameAddress + frameOffset, d.frame.data(), frameSize, who + " command frame");
  }

  // The device context routes the request.
  uint32_t itct[4] = {};
  // Read from memory for each request, with no cached copy, so a driver's change to the entry
  // counts from the next command on.
  dma_->Read(Base64(kItctBase) + uint64_t(d.deviceId) * 128, itct, sizeof(itct), who + " ITCT");
  const bool valid = (itct[0] >> 2) & 1;
  const uint32_t type = itct[0] & 3;
  const uint32_t port = itct[0] >> 28;
  if (valid) {
    itctValid_.insert(d.deviceId);
  }
  SasTarget *target = nullptr;
  // Takes the lowest enabled phy whose port nibble equals the port in the entry. If phys 4 to 7
  // share port 4, the target is found through phy 4 and stays reachable through phy 5 if phy 4 is
  // disabled.
  for (unsigned phy = 0; phy < kPhys && valid; phy++) {
    if (targets_[phy] && (Word(PhyRegister(phy, kPhyConfig)) & 1) && Bits(Word(kChipPortIds), 4 * phy, 4) == port) {
      target = targets_[phy].get();
      break;
    }
  }
  if (!target || type != wantType) {
    // No connection to the device: failed without an error record.
    p.entry[0] = 2;
    consumed_.push_back(std::move(d));
    Complete(std::move(p), 10 * kMicrosecond);
    return;
  }

  SasTarget::Exchange ex;
  ex.protocol = protocol;
  ex.address = uint64_t(itct[2]) | (uint64_t(itct[3]) << 32);
  ex.frame = d.frame;
  // Values other than 1 and 2 mean no data, but the scatter-gather list is still read and added
  // up.
  ex.direction = d.direction == 1   ? SasTarget::Direction::FromDevice
                 : d.direction == 2 ? SasTarget::Direction::ToDevice
                                    : SasTarget::Direction::None;
  ex.length = d.dataLength;
  ex.resetRequest = d.resetRequest != 0;
  uint64_t sgeTotal = 0;
  if (d.sgeCount != 0) {
    p.sges = ReadSges(sgeAddress, d.sgeCount);
    for (const auto &[buffer, length] : p.sges) {
      sgeTotal += length;
      if (ex.direction == SasTarget::Direction::ToDevice) {
        // Joins the pieces into one buffer for the target. The offset is taken before resize, and
        // data() is called after it because resize may move the storage.
        const size_t at = ex.dataOut.size();
        ex.dataOut.resize(at + length);
        dma_->Read(buffer, ex.dataOut.data() + at, length, who + " data");
      }
    }
  }
  // Only counted; the request goes ahead. Without a list the sum is 0, so a command that still
  // gives a data length counts as well.
  if (sgeTotal != d.dataLength) {
    counters_.sglMismatches++;
  }
  d.routed = true;
  // Moves d away, so nothing below may read it; what is still needed is in ex and p.
  consumed_.push_back(std::move(d));

  p.target = target;
  p.address = ex.address;
  // The device acts now, in the order of the commands. Only its answer waits, so a later command
  // may complete first if its latency is shorter.
  SasTarget::Answer answer = target->Serve(ex);
  if (ex.direction == SasTarget::Direction::FromDevice) {
    if (answer.dataIn.size() > ex.length) {
      counters_.dataInLonger++;
    } else if (answer.dataIn.size() < ex.length) {
      counters_.dataInShorter++;
    }
    // Kept in full even when too long; Post copies no more than the scatter-gather list has room
    // for.
    p.dataIn = std::move(answer.dataIn);
  }
  p.response = std::move(answer.response);
  p.errors = answer.errors;
  p.drop = answer.silent;
  Complete(std::move(p), answer.latency);
}

// Sets the due time and queues the request, after applying at most one injected fault. Faults are
// used up first in, first out, one for each request that comes through here.
void SasController::Complete(Pending p, VirtualTime latency) {
  VirtualTime delay = 0;
  if (!completionFaults_.empty()) {
    const CompletionFault f = completionFaults_.front();
    completionFaults_.pop_front();
    counters_.errorsInjected++;
    // The injected status replaces the low two bits, while the error record below is merged with
    // what the target reported.
    p.entry[0] = (p.entry[0] & ~3u) | (f.cqStatus & 3);
    if (f.failedBit) {
      p.entry[3] |= 1u << 17;
    }
    for (unsigned i = 0; i < 4; i++) {
      p.errors[i] |= f.errorRecord[i];
    }
    delay = f.delay;
    p.drop = p.drop || f.drop;
  }
  // Bit 12 tells the driver that an error record exists, and it also makes Post write that record.
  if (p.errors != std::array<uint32_t, 4>{}) {
    p.entry[0] |= 1u << 12;
  }
  p.due = clock_->Now() + latency + delay;
  pending_.push_back(std::move(p));
}

// Returns true when the request is finished with, whether posted or dropped, and false when it has
// to be tried again.
bool SasController::Post(Pending &p) {
  if (p.drop) {
    return true;
  }
  const std::string who = "SAS controller " + std::to_string(id_);
  const unsigned q = p.queue;
  const uint32_t depth = Word(CqDepth(q));
  if (depth == 0) {
    return true;  // nowhere to post: lost
  }
  const uint32_t write = Word(CqWritePointer(q)) % depth;
  // One slot always stays free, so that equal pointers can only mean empty. With depth 4, read 0
  // and write 3 the queue is full with three entries.
  if ((write + 1) % depth == Word(CqReadPointer(q)) % depth) {
    return false;  // full: waits for the driver
  }
  // Checked when the completion is due, not when the command was served. Aborts and requests
  // without a route have no target and skip this.
  if (p.target != nullptr && !p.target->Reachable(p.address)) {
    // The link went while the request was in flight: a transport error.
    p.response.clear();
    p.dataIn.clear();
    p.errors = {1, 0, 0, 0};
    p.entry[0] |= 1u << 12;
  }
  size_t at = 0;
  for (const auto &[buffer, length] : p.sges) {
    // Spreads the answer over the buffers: 600 bytes into two of 512 give 512 and 88, and buffers
    // after that get 0. The inner min keeps the subtraction from going below zero.
    const size_t n = std::min<size_t>(length, p.dataIn.size() - std::min(at, p.dataIn.size()));
    dma_->Write(buffer, p.dataIn.data() + at, n, who + " data");
    at += n;
  }
  if (p.entry[0] & (1u << 12)) {
    dma_->Write(p.status, p.errors.data(), 16, who + " status buffer");
  }
  if (!p.response.empty()) {
    // The response follows the 16 bytes of the error record, whose place stays reserved even when
    // no record is written.
    dma_->Write(p.status + 16, p.response.data(), std::min(p.response.size(), kResponseArea), who + " status buffer");
  }
  // The order matters to a driver: data and status first, then the entry, then the write pointer
  // that reveals it, and the interrupt bit last.
  dma_->Write(Base64(CqBase(q)) + uint64_t(write) * 16, p.entry.data(), 16, who + " completion queue");
  Word(CqWritePointer(q)) = (write + 1) % depth;
  Word(kCqIntStatus) |= 1u << q;
  counters_.completions++;
  return true;
}

// ----------------------------------------------------------------- phys

void SasController::AttachTarget(unsigned phy, std::shared_ptr<SasTarget> target) {
  // A phy out of range is ignored. Attaching does not bring the link up; that takes LinkUp or the
  // enable bit going from 0 to 1.
  if (phy < kPhys) {
    targets_[phy] = std::move(target);
  }
}

// Phys that lead to the same target form one wide port, named after the lowest of them: if phys 4
// to 7 share an expander, each gets port 4.
uint32_t SasController::ChipPortOf(unsigned phy) const {
  for (unsigned p = 0; p < kPhys; p++) {
    if (targets_[p] == targets_[phy]) {
      return p;
    }
  }
  return 0xF;
}

void SasController::BringUp(unsigned phy) {
  SasTarget *target = targets_[phy].get();
  // Checked again here because LinkUp comes without the test that Write makes before it schedules
  // a link-up.
  if (!target || !(Word(PhyRegister(phy, kPhyConfig)) & 1)) {
    return;
  }
  // Six words fill 24 of the 28 bytes, highest byte first; the last four stay 0.
  std::array<uint8_t, 28> sent{};
  for (unsigned i = 0; i < 6; i++) {
    const uint32_t w = Word(PhyRegister(phy, kPhyTxIdentify + 4 * i));
    for (unsigned b = 0; b < 4; b++) {
      sent[4 * i + b] = uint8_t(w >> (24 - 8 * b));
    }
  }
  // A directly attached SATA disk exchanges no identify frames, so only its bit in the direct-SATA
  // word is set.
  if (target->GetKind() == SasTarget::Kind::SataDirect) {
    SetDirectSata(phy, true);
  } else {
    target->ReceivedIdentify(phy, sent);
    const std::array<uint8_t, 28> frame = target->Identify();
    std::array<uint32_t, 6> words{};
    for (unsigned i = 0; i < 6; i++) {
      words[i] = BigEndianWord(&frame[4 * i]);
    }
    SetReceivedIdentify(phy, words);
  }
  // With this fault the port stays 0xF although the link is up, so requests for the phy's usual
  // port do not find it.
  SetChipPortId(phy, (faults_.noChipPortPhys >> phy) & 1 ? 0xF : ChipPortOf(phy));
  // A rate code of 0 in the faults means no override, and the target's own rate is used.
  SetLinkRate(phy, faults_.rateCode[phy] != 0 ? faults_.rateCode[phy] : target->RateCode());
  // Raised last, so a driver that reacts to it finds port, rate and identify words in place. Bit 2
  // reports link up, and LinkDown uses bit 4.
  RaisePhyInterrupt(phy, 0, 1u << 2);
}

// Also cancels a link-up still waiting for this phy, which would otherwise undo the drop. Requests
// in flight stay in pending_, where Post checks whether their target is still reachable.
void SasController::DropLink(unsigned phy) {
  SetChipPortId(phy, 0xF);
  SetDirectSata(phy, false);
  phyEvents_.erase(std::remove_if(phyEvents_.begin(), phyEvents_.end(), [&](const PhyEvent &e) { return e.phy == phy; }),
                   phyEvents_.end());
}

// Posts a ready-made entry at once, past pending_ and the injected faults. If the queue is full or
// has no depth, the entry is gone, since nothing keeps it for another try.
void SasController::PostCompletion(unsigned queue, const std::array<uint32_t, 4> &entry) {
  Pending p{};
  p.queue = queue;
  p.entry = entry;
  Post(p);
}

void SasController::LinkDown(unsigned phy) {
  // Lets completions already due go out first, so they do not turn into transport errors through
  // the drop below.
  CatchUp();
  DropLink(phy);
  RaisePhyInterrupt(phy, 0, 1u << 4);
}

// Skips the kLinkUpTime delay, but still has no effect on a phy the driver has not enabled.
void SasController::LinkUp(unsigned phy) {
  CatchUp();
  BringUp(phy);
}

void SasController::AssertReset(uint32_t lines) {
  lines &= kResetLines;
  if (lines == 0 || faults_.resetIgnored) {
    return;
  }
  // Counts a reset once per hold: asserting further lines while the controller is already held
  // adds nothing.
  if (!HeldInReset()) {
    resets_++;
  }
  assertedLines_ |= lines;
  ClearRegisters();
  ClearEngine();
  // Called after the registers and the engine are cleared, so the callback sees the state after
  // reset.
  if (onAssert_) {
    onAssert_();
  }
}

// Nothing is cleared here, as AssertReset has done that; lines not named in the argument stay
// asserted.
void SasController::ReleaseReset(uint32_t lines) { assertedLines_ &= ~(lines & kResetLines); }

// The low half is at the given offset and the high half four bytes after it.
uint64_t SasController::Base64(uint64_t lowOffset) const {
  return uint64_t(Word(lowOffset)) | (uint64_t(Word(lowOffset + 4)) << 32);
}

// The third value is the pointer the driver moves: the write pointer here, the read pointer in
// CompletionQueue.
SasController::Queue SasController::DeliveryQueue(unsigned q) const {
  return {Base64(DqBase(q)), Word(DqDepth(q)), Word(DqWritePointer(q))};
}

SasController::Queue SasController::CompletionQueue(unsigned q) const {
  return {Base64(CqBase(q)), Word(CqDepth(q)), Word(CqReadPointer(q))};
}

void SasController::SetDirectSata(unsigned phy, bool attached) {
  uint32_t &w = Word(kDirectSata);
  w = attached ? (w | (1u << phy)) : (w & ~(1u << phy));
}

void SasController::SetChipPortId(unsigned phy, uint32_t id) {
  uint32_t &w = Word(kChipPortIds);
  // Replaces the phy's four bits and leaves the rest: phy 2 owns bits 8 to 11. The id is masked so
  // it cannot spill into the next phy.
  w = (w & ~(0xFu << (4 * phy))) | ((id & 0xF) << (4 * phy));
}

void SasController::SetLinkRate(unsigned phy, uint32_t code) {
  uint32_t &w = Word(kLinkRates);
  w = (w & ~(0xFu << (4 * phy))) | ((code & 0xF) << (4 * phy));
}

void SasController::RaisePhyInterrupt(unsigned phy, unsigned index, uint32_t bits) {
  static constexpr uint64_t kStatus[3] = {kPhyIntStatus0, kPhyIntStatus1, kPhyIntStatus2};
  // Bits add up until the driver writes them back as ones. The summary word needs no update, since
  // StatusValue works it out on each read.
  Word(PhyRegister(phy, kStatus[index % 3])) |= bits;
}

void SasController::RaiseCqInterrupt(unsigned queue) { Word(kCqIntStatus) |= 1u << queue; }

void SasController::SetReceivedIdentify(unsigned phy, const std::array<uint32_t, 6> &words) {
  // Fills the 24 bytes that IsStatusOnly shields from driver writes.
  for (unsigned i = 0; i < words.size(); i++) {
    Word(PhyRegister(phy, kPhyRxIdentify + 4 * i)) = words[i];
  }
}

// ------------------------------------------------------------- reset pair

uint64_t SasResetPair::Read(uint64_t offset, unsigned width) {
  if (width != 4) {
    Fail("SAS reset pair: " + std::to_string(width) + "-byte read");
  }
  // The pair holds no state to read back, so a read of either register gives 0.
  return 0;
}

void SasResetPair::Write(uint64_t offset, unsigned width, uint64_t value) {
  if (width != 4) {
    Fail("SAS reset pair: " + std::to_string(width) + "-byte write");
  }
  // Offset 0 asserts the lines set in the value and the other register releases them, so a driver
  // never has to read, change and write back.
  if (offset == 0) {
    controller_.AssertReset(uint32_t(value));
  } else {
    controller_.ReleaseReset(uint32_t(value));
  }
}

// ------------------------------------------------------------- the board

namespace {

// The disks on the phys of a controller or an expander, for the report.
template <typename Phys>
nlohmann::json DisksOn(unsigned phys, Phys targetOf) {
  nlohmann::json list = nlohmann::json::array();
  for (unsigned phy = 0; phy < phys; phy++) {
    // The cast skips phys with nothing attached as well as targets that are not disks, such as an
    // expander.
    if (const auto *disk = dynamic_cast<const Disk *>(targetOf(phy))) {
      nlohmann::json entry = DiskReport(*disk);
      entry["phy"] = phy;
      list.push_back(entry);
    }
  }
  return list;
}

nlohmann::json DisksOf(const SasController &c) {
  return DisksOn(SasController::kPhys, [&](unsigned phy) { return c.TargetOf(phy); });
}

// A SATA disk behind the expander goes by the address the expander gives it.
nlohmann::json DisksOf(const SasExpander &e) {
  nlohmann::json list = DisksOn(e.PhyCount(), [&](unsigned phy) { return e.DeviceAt(phy); });
  for (nlohmann::json &entry : list) {
    const uint64_t given = e.SataAddress(entry["phy"].get<unsigned>());
    // An address of 0 means the expander has given none, and the disk's own stays.
    if (given != 0) entry["address"] = Hex(given);
  }
  return list;
}

// One line of the summary per disk.
std::string DiskLines(const nlohmann::json &disks) {
  std::string text;
  for (const nlohmann::json &d : disks) {
    uint64_t commands = 0;
    // The entries are const, and nlohmann::json has no defined result for a missing key there, so
    // DiskReport and DisksOn have to supply each key used in this function.
    for (const auto &[opcode, count] : d["commands"].items()) commands += count.get<uint64_t>();
    text += "  phy " + d["phy"].dump() + ": " + d["type"].get<std::string>() + " disk " +
            d["address"].get<std::string>() + ", " + std::to_string(commands) + " commands, " +
            d["bytesRead"].dump() + " bytes read, " + d["bytesWritten"].dump() + " bytes written, " +
            d["errorsInjected"].dump() + " errors injected, busy " + d["busyTime"].get<std::string>();
    if (d["dataOutMismatches"].get<uint64_t>() != 0) {
      text += ", " + d["dataOutMismatches"].dump() + " writes whose data did not match their blocks (a driver fault)";
    }
    text += "\n";
  }
  return text;
}

}  // namespace

void SasControllers::Attach(Board &board) {
  // A board without a sas section gets neither models nor a report section.
  if (!board.Config().HasDevice("sas")) {
    return;
  }
  const nlohmann::json &sas = board.Config().Device("sas");
  const std::string where = "board configuration " + board.Config().Origin() + ": devices.sas";
  if (!sas.contains("controllers") || !sas["controllers"].is_array()) {
    Fail(where + " has no list of controllers");
  }
  for (const nlohmann::json &c : sas["controllers"]) {
    // For keys that must be present; optional ones are read with value() and a default instead.
    const auto number = [&](const char *key) -> uint64_t {
      if (!c.contains(key)) {
        Fail(where + ": a controller without " + key);
      }
      return ConfigNumber(c[key], where + "." + key);
    };
    const unsigned id = unsigned(number("id"));
    // Ids run from 0 to 5 and are the keys of controllers_, so a duplicate would replace an
    // earlier controller.
    if (id > 5 || controllers_.count(id)) {
      Fail(where + ": controller id " + std::to_string(id) + " is out of range or listed twice");
    }
    SasController::PciLocation pci;
    if (c.contains("pci")) {
      const nlohmann::json &p = c["pci"];
      pci.bus = unsigned(ConfigNumber(p.value("bus", nlohmann::json(0)), where + ".pci.bus"));
      pci.device = unsigned(ConfigNumber(p.value("device", nlohmann::json(0)), where + ".pci.device"));
      pci.function = unsigned(ConfigNumber(p.value("function", nlohmann::json(0)), where + ".pci.function"));
    }
    auto controller = std::make_shared<SasController>(id, number("registerBase"), number("resetBase"), pci);
    if (c.contains("faults")) {
      const nlohmann::json &f = c["faults"];
      SasController::Faults &faults = controller->GetFaults();
      faults.register0Stuck = f.value("register0Stuck", false);
      faults.dmaBusyPhys = uint32_t(ConfigNumber(f.value("dmaBusyPhys", nlohmann::json(0)), where + ".faults.dmaBusyPhys"));
      faults.iombBusy = f.value("iombBusy", false);
      faults.axiBusy = f.value("axiBusy", false);
      faults.resetIgnored = f.value("resetIgnored", false);
      faults.dqPaused = f.value("dqPaused", false);
      faults.dqFull = f.value("dqFull", false);
      // Defaults to 2 when a faults section leaves it out, which Execute turns into 0x4000 in the
      // abort's completion.
      faults.abortStatus = uint32_t(ConfigNumber(f.value("abortStatus", nlohmann::json(2)), where + ".faults.abortStatus"));
      // The usual clear time is replaced only when this is true; otherwise the value already in
      // the faults stays.
      if (f.value("itctClearNever", false)) {
        faults.itctClearTime = SasController::kNever;
      }
      faults.noChipPortPhys =
          uint32_t(ConfigNumber(f.value("noChipPortPhys", nlohmann::json(0)), where + ".faults.noChipPortPhys"));
    }
    if (c.contains("disks")) {
      for (const nlohmann::json &d : c["disks"]) {
        const std::string at = where + ".disks";
        const unsigned phy = unsigned(ConfigNumber(d.value("phy", nlohmann::json(0)), at + ".phy"));
        if (phy >= SasController::kPhys || controller->TargetOf(phy) != nullptr) {
          Fail(at + ": phy " + std::to_string(phy) + " is out of range or has a disk already");
        }
        controller->AttachTarget(phy, MakeDisk(d, at));
      }
    }
    controller->Connect(board.GetClock(), board.GetDma());
    const std::string name = "SAS controller " + std::to_string(id);
    // The register block answers behind BAR 5 of the controller's function
    // when the board's pci section has it (wherever that BAR is placed),
    // else at its fixed base.
    PciFunction *function = board.Soc().pcie->At({pci.bus, pci.device, pci.function});
    if (function != nullptr && function->Bar(SasController::kRegisterBar).kind == PciBarKind::Memory32) {
      // The model answers for the whole BAR, so a BAR of another size would disagree with its
      // register range.
      if (function->Bar(SasController::kRegisterBar).size != SasController::kSize) {
        Fail(where + ": BAR 5 of " + function->Name() + " is not the controller's 32 KiB register block");
      }
      function->SetBarModel(SasController::kRegisterBar, controller);
      // From here on RegisterBase gives the BAR's address instead of the configured one.
      controller->SetFunction(function);
    } else {
      board.AddModel(controller->RegisterBase(), SasController::kSize, controller, name);
    }
    // The pair works on this very controller, which the entry in controllers_ keeps alive.
    board.AddModel(controller->ResetBase(), SasResetPair::kSize, std::make_shared<SasResetPair>(*controller),
                   name + " reset pair");
    controllers_[id] = controller;
  }
  // Comes after the loop, when all controllers are in controllers_.
  AttachSasExpanders(board, where);

  board.Report().Add(
      "sas",
      [this] {
        nlohmann::json list = nlohmann::json::array();
        for (const auto &[id, c] : controllers_) {
          const SasController::Counters &n = c->GetCounters();
          list.push_back({{"id", id},
                          {"registerBase", Hex(c->RegisterBase())},
                          {"resets", c->Resets()},
                          {"registerSetUps", c->SetUps()},
                          {"entriesConsumed", n.consumed},
                          {"completionsPosted", n.completions},
                          {"errorsInjected", n.errorsInjected},
                          {"aborts", n.aborts},
                          {"abortedRequests", n.abortedRequests},
                          {"dataLengths",
                           {{"sglDisagreeing", n.sglMismatches},
                            {"answersLonger", n.dataInLonger},
                            {"answersShorter", n.dataInShorter}}},
                          {"itctEntriesValid", c->ItctValid()},
                          {"disks", DisksOf(*c)}});
        }
        nlohmann::json expanders = nlohmann::json::array();
        for (const auto &e : expanders_) {
          const SasExpander::Counters &n = e->GetCounters();
          expanders.push_back({{"address", Hex(e->Address())},
                               {"smpRequests", n.smpByFunction},
                               {"walkTime", FormatTime(n.lastSmp - n.firstSmp)},
                               {"connectionsRouted", n.routed},
                               {"connectionsRejected", n.rejected},
                               {"hardResets", n.hardResets},
                               {"disks", DisksOf(*e)}});
        }
        nlohmann::json section{{"controllers", list}, {"expanders", expanders}};
        if (publishedJson_) {
          section["published"] = publishedJson_();
        }
        return section;
      },
      [this] {
        std::string text;
        for (const auto &[id, c] : controllers_) {
          const SasController::Counters &n = c->GetCounters();
          uint64_t consumed = 0;
          // Adds up all kinds of command, so aborts are part of the requests figure and are also
          // listed on their own.
          for (const auto &[protocol, count] : n.consumed) consumed += count;
          text += "controller " + std::to_string(id) + ": " + std::to_string(c->Resets()) + " resets, " +
                  std::to_string(c->SetUps()) + " register set-ups, " + std::to_string(consumed) + " requests, " +
                  std::to_string(n.completions) + " completions, " + std::to_string(n.aborts) + " aborts, " +
                  std::to_string(n.errorsInjected) + " errors injected, " + std::to_string(c->ItctValid()) +
                  " ITCT entries valid";
          // Only what is wrong: an answer shorter than the command allowed
          // is how SCSI answers (the report's dataLengths.answersShorter).
          if (n.sglMismatches != 0) {
            text += ", " + std::to_string(n.sglMismatches) +
                    " requests whose scatter-gather list does not add up to the command's data length (a driver fault)";
          }
          if (n.dataInLonger != 0) {
            text += ", " + std::to_string(n.dataInLonger) +
                    " answers longer than the command's data length (the excess dropped)";
          }
          text += "\n" + DiskLines(DisksOf(*c));
        }
        for (const auto &e : expanders_) {
          const SasExpander::Counters &n = e->GetCounters();
          text += "expander " + Hex(e->Address()) + ": SMP requests";
          for (const auto &[function, count] : n.smpByFunction) text += " " + function + " " + std::to_string(count) + ",";
          text += " walk " + FormatTime(n.lastSmp - n.firstSmp) + ", " + std::to_string(n.routed) + " connections routed, " +
                  std::to_string(n.rejected) + " rejected\n" + DiskLines(DisksOf(*e));
        }
        if (publishedSummary_) {
          text += publishedSummary_();
        }
        return text;
      });
}

// Returns null for an id that was not configured. The map keeps ownership, so the caller must not
// delete the result.
SasController *SasControllers::Find(unsigned id) const {
  auto it = controllers_.find(id);
  return it == controllers_.end() ? nullptr : it->second.get();
}

}  // namespace zv
