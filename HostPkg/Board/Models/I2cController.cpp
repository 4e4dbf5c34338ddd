/*
 * A bus simulation without a timer of its own: register accesses and the line faults call Catch,
 * which replays everything due up to the clock's now. A write to the data register queues a
 * command in the transmit FIFO; Catch turns the oldest one into a single byte in flight with
 * computed end times, and Complete exchanges that byte with the target. Bytes read land in the
 * receive FIFO, while SendStop closes the transaction and logs it. Abort and TakeDisable are the
 * two ways a queue is thrown away. The free-bus time cursor_ ties these steps together, so events
 * carry the time they fell due, not the time of the access that noticed them.
 */
#include "I2cController.h"

#include <algorithm>

#include <Board/Failure.h>

namespace zv {

namespace {

constexpr uint32_t kControlRestart = 1u << 5;
constexpr uint32_t kEnableBit = 1u << 0;
// The smallest SCL counts the block works with.
constexpr uint32_t kMinHighCount = 6;
constexpr uint32_t kMinLowCount = 8;
// Bit times of the bus events.
constexpr unsigned kAddressBits = 10;  // start, seven address bits, direction, acknowledge
constexpr unsigned kByteBits = 9;      // eight data bits and the acknowledge
constexpr unsigned kStopBits = 1;

}  // namespace

I2cController::I2cController(Clock &clock, std::string name, uint64_t clockHz, VirtualTime enableDelay)
    : clock_(clock), name_(std::move(name)), clockHz_(clockHz), enableDelay_(enableDelay) {
  if (clockHz_ == 0) {
    Fail("I2C controller " + name_ + ": the controller clock must not be 0");
  }
  DefaultRegisters();
}

// Serves both construction and reset. Line faults, a stuck enable, targets, counters and the log
// are left alone. The cursor moves to now so that nothing later is dated before the reset.
void I2cController::DefaultRegisters() {
  control_ = 0x65;  // master, fast, restart enable, slave disabled
  target_ = 0x55;
  ssHigh_ = 0x190;
  ssLow_ = 0x1D6;
  fsHigh_ = 0x3C;
  fsLow_ = 0x82;
  intrMask_ = 0x8FF;
  rxThreshold_ = 0;
  txThreshold_ = 0;
  sdaHold_ = 1;
  enable_ = 0;
  raw_ = 0;
  abortSource_ = 0;
  enabledStatus_ = false;
  enableAt_.reset();
  statusOffAt_.reset();
  disablePending_ = false;
  aborted_ = false;
  tx_.clear();
  rx_.clear();
  inFlight_.reset();
  bus_ = Bus::Idle;
  addressed_ = false;
  cursor_ = clock_.Now();
}

void I2cController::Reset(ResetKind) { DefaultRegisters(); }

void I2cController::Attach(uint32_t address, std::shared_ptr<I2cTarget> target) {
  if (address > 0x7F) {
    Fail("I2C controller " + name_ + ": target address " + Hex(address) + " is not a 7-bit address");
  }
  // A second target at the same address replaces the first.
  targets_[address] = std::move(target);
}

void I2cController::Detach(uint32_t address) { targets_.erase(address); }

void I2cController::SetSclHeldLow(bool held) {
  // Runs the bus up to now under the old line state, before the new one counts.
  Catch();
  sclLow_ = held;
  // Only when both lines are free does the bus resume; queued commands then start no earlier than
  // the release. A byte already in flight keeps its end times, so it may complete at the next
  // Catch.
  if (!Stalled()) {
    cursor_ = std::max(cursor_, clock_.Now());
  }
}

void I2cController::SetSdaHeldLow(bool held) {
  Catch();
  sdaLow_ = held;
  if (!Stalled()) {
    cursor_ = std::max(cursor_, clock_.Now());
  }
}

void I2cController::ClearStats() {
  counters_ = Counters();
  log_.clear();
}

// Speed 1 takes the standard counts, any other value the fast ones. With the default fast counts,
// 60 + 130 = 190 cycles: at 100 MHz that is 19 units, at 133 MHz 14.3, rounded up to 15.
VirtualTime I2cController::BitTime() const {
  const bool standard = ((control_ >> 1) & 3) == 1;
  const uint64_t high = std::max<uint32_t>(standard ? ssHigh_ : fsHigh_, kMinHighCount);
  const uint64_t low = std::max<uint32_t>(standard ? ssLow_ : fsLow_, kMinLowCount);
  // Cycles of the controller clock to 100 ns units, rounded up.
  return ((high + low) * kSecond + clockHz_ - 1) / clockHz_;
}

// Looks up the address the transaction was opened with, not the target register. After a Detach in
// mid-transaction this is null: reads then yield 0xFF and writes count as not acknowledged.
I2cTarget *I2cController::Target() const {
  auto it = targets_.find(busTarget_);
  return it == targets_.end() ? nullptr : it->second.get();
}

bool I2cController::Enabled() const { return enabledStatus_; }

bool I2cController::Active() const {
  // A bus held between bytes counts as active even with both FIFOs empty. Queued commands alone
  // count only once the enable has taken, or while a line is held low.
  return inFlight_.has_value() || bus_ != Bus::Idle || (!tx_.empty() && (enabledStatus_ || Stalled()));
}

void I2cController::SendStop(VirtualTime at) {
  // A target that refused its address is not told of the stop.
  if (addressed_) {
    if (I2cTarget *target = Target()) {
      target->Stop(at);
    }
  }
  addressed_ = false;
  raw_ |= kStopDetected;
  bus_ = Bus::Idle;
  cursor_ = std::max(cursor_, at);
  current_.end = at;
  counters_.transactions++;
  counters_.busy += at - current_.start;
  log_.push_back(current_);
  if (log_.size() > kLogLimit) {
    log_.pop_front();
  }
}

// The order matters: dropped commands are counted before the FIFO is cleared, and the nack mark is
// set before SendStop copies the transaction into the log.
void I2cController::Abort(uint32_t source, VirtualTime at) {
  counters_.nacks++;
  counters_.droppedCommands += tx_.size();
  current_.nack = true;
  abortSource_ |= source;
  raw_ |= kTxAbort;
  tx_.clear();
  // Blocks further commands until a disable, a reset, or a read of the clear-all or transmit abort
  // clear register.
  aborted_ = true;
  SendStop(at + kStopBits * BitTime());
}

// Switches off at once inside the model, while the enable status register goes on reading 1 for
// enableDelay_. The abort source is kept.
void I2cController::TakeDisable() {
  if (enabledStatus_) {
    statusOffAt_ = clock_.Now() + enableDelay_;
  }
  enabledStatus_ = false;
  enableAt_.reset();
  disablePending_ = false;
  aborted_ = false;
  tx_.clear();
  rx_.clear();
  raw_ = 0;
}

void I2cController::Complete(const InFlight &f) {
  cursor_ = std::max(cursor_, f.end);
  I2cTarget *target = Target();
  const bool stop = (f.command & kCmdStop) != 0;
  // The end time of a last byte includes the stop bit, but the target sees its byte one bit time
  // earlier.
  const VirtualTime byteEnd = stop ? f.end - kStopBits * BitTime() : f.end;
  if (f.command & kCmdRead) {
    const uint8_t byte = target ? target->ReadByte(byteEnd) : 0xFF;
    current_.read++;
    counters_.bytesRead++;
    // The target has already given up the byte, so with a full FIFO it is lost and only the
    // overflow bit tells.
    if (rx_.size() < kFifoDepth) {
      rx_.push_back(byte);
    } else {
      raw_ |= kRxOver;
    }
  } else {
    const bool ack = target != nullptr && target->WriteByte(static_cast<uint8_t>(f.command), byteEnd);
    current_.written++;
    counters_.bytesWritten++;
    if (!ack) {
      Abort(kAbortDataNack, byteEnd);
      // Abort has already sent the stop; going on could send a second one.
      return;
    }
  }
  if (stop) {
    SendStop(f.end);
  }
}

// Each pass finishes the byte in flight or starts the next command, until something lies in the
// future, a line is held low or there is no work. One late call can therefore replay many bytes.
void I2cController::Catch() {
  const VirtualTime now = clock_.Now();
  if (enableAt_ && now >= *enableAt_) {
    enabledStatus_ = true;
    // Commands queued during the enable delay must not start before it ended.
    cursor_ = std::max(cursor_, *enableAt_);
    enableAt_.reset();
  }

  for (;;) {
    if (inFlight_) {
      if (Stalled()) {
        break;
      }
      InFlight &f = *inFlight_;
      // The address phase is settled on its own, so a refusal shows at its end without waiting for
      // the data byte.
      if (!f.addressDone) {
        if (f.addressEnd > now) {
          break;
        }
        f.addressDone = true;
        raw_ |= kStartDetected;
        I2cTarget *target = Target();
        addressed_ = target != nullptr && target->Start((f.command & kCmdRead) != 0, f.addressEnd);
        if (!addressed_) {
          // Copied out first, because f refers into inFlight_ and ends with the reset.
          const VirtualTime at = f.addressEnd;
          inFlight_.reset();
          Abort(kAbortAddressNack, at);
          continue;
        }
      }
      if (f.end > now) {
        break;
      }
      const InFlight done = f;
      inFlight_.reset();
      Complete(done);
      continue;
    }

    if (!enabledStatus_) {
      break;
    }
    // Tested only with no byte in flight, and ahead of the stall test, so a held line does not
    // keep a disable waiting between bytes.
    if (disablePending_) {
      // The byte on the wire is done: the rest is dropped, a held bus gets
      // its stop, and the controller goes off.
      tx_.clear();
      if (bus_ != Bus::Idle) {
        SendStop(cursor_ + kStopBits * BitTime());
      }
      TakeDisable();
      break;
    }
    if (tx_.empty() || Stalled()) {
      break;
    }

    const Command command = tx_.front();
    // A command starts when the bus is free and it has been written, whichever is later.
    VirtualTime start = std::max(cursor_, command.at);
    if (start > now) {
      break;
    }
    tx_.pop_front();

    const Bus direction = (command.value & kCmdRead) ? Bus::Reading : Bus::Writing;
    // True from idle and on a change of direction; further bytes the same way need no address.
    bool withAddress = bus_ != direction;
    if (withAddress && bus_ != Bus::Idle && (control_ & kControlRestart) == 0) {
      // Without repeated starts a change of direction is a stop and a start.
      SendStop(start + kStopBits * BitTime());
      start = cursor_;
    }
    if (bus_ == Bus::Idle) {
      // Fixed for the whole transaction, repeated starts included.
      busTarget_ = target_ & 0x7F;
      current_ = Transaction{start, 0, busTarget_, 0, 0, false};
    }
    const VirtualTime bit = BitTime();
    const VirtualTime addressEnd = start + (withAddress ? kAddressBits * bit : 0);
    // With a bit time of 19 and a start at 0, the address ends at 190 and a byte with stop at 190
    // + 171 + 19 = 380.
    const VirtualTime end = addressEnd + kByteBits * bit + ((command.value & kCmdStop) ? kStopBits * bit : 0);
    bus_ = direction;
    // Without an address phase addressDone starts out true, so the target gets no second Start.
    inFlight_ = InFlight{command.value, withAddress, !withAddress, addressEnd, end};
  }
}

// Transmit empty, receive full and activity are worked out from the present state, so reading a
// clear register does not remove them while their cause lasts. With threshold 0, one received byte
// raises receive full.
uint32_t I2cController::RawInterrupts() const {
  uint32_t raw = raw_;
  if (enabledStatus_ && tx_.size() <= (txThreshold_ & 0xFF)) {
    raw |= kTxEmpty;
  }
  if (rx_.size() > (rxThreshold_ & 0xFF)) {
    raw |= kRxFull;
  }
  if (Active()) {
    raw |= kActivityIntr;
  }
  return raw;
}

uint64_t I2cController::Read(uint64_t offset, unsigned width) {
  if (width != 4) {
    Fail("I2C controller " + name_ + ": access of " + std::to_string(width) + " bytes at offset " + Hex(offset) +
         "; the registers are 32-bit");
  }
  Catch();
  switch (offset) {
    case kControl: return control_;
    case kTarget: return target_;
    case kDataCmd: {
      if (rx_.empty()) {
        raw_ |= kRxUnder;
        return 0;
      }
      const uint8_t byte = rx_.front();
      rx_.pop_front();
      return byte;
    }
    case kSsSclHigh: return ssHigh_;
    case kSsSclLow: return ssLow_;
    case kFsSclHigh: return fsHigh_;
    case kFsSclLow: return fsLow_;
    case kIntrStat: return RawInterrupts() & intrMask_;
    case kIntrMask: return intrMask_;
    case kRawIntrStat: return RawInterrupts();
    case kRxThreshold: return rxThreshold_;
    case kTxThreshold: return txThreshold_;
    case kClearAll: {
      // Only latched bits count for the result.
      const uint32_t was = raw_;
      raw_ = 0;
      abortSource_ = 0;
      aborted_ = false;
      return was != 0;
    }
    case kEnable: return enable_;
    case kStatus: {
      uint32_t status = 0;
      if (Active()) {
        status |= (1u << 0) | (1u << 5);
      }
      if (tx_.size() < kFifoDepth) {
        status |= 1u << 1;
      }
      if (tx_.empty()) {
        status |= 1u << 2;
      }
      if (!rx_.empty()) {
        status |= 1u << 3;
      }
      if (rx_.size() == kFifoDepth) {
        status |= 1u << 4;
      }
      return status;
    }
    case kTxLevel: return static_cast<uint32_t>(tx_.size());
    case kRxLevel: return static_cast<uint32_t>(rx_.size());
    case kSdaHold: return sdaHold_;
    case kAbortSource: return abortSource_;
    case kEnableStatus: return (enabledStatus_ || (statusOffAt_ && clock_.Now() < *statusOffAt_)) ? 1 : 0;
    case kParameters:
      // FIFO depths less one, 32-bit registers, fast mode.
      return ((kFifoDepth - 1) << 16) | ((kFifoDepth - 1) << 8) | (2u << 2) | 2u;
    case kVersion: return 0x3230312A;
    case kType: return 0x44570140;
    default:
      break;
  }
  if (offset >= kClearFirst && offset <= kClearLast && offset % 4 == 0) {
    // One clear register per latched interrupt, in bit order from rx
    // underflow; reading it clears that bit.
    static constexpr uint32_t kBits[] = {kRxUnder, kRxOver, kTxOver, 1u << 5, kTxAbort, 1u << 7,
                                         kActivityIntr, kStopDetected, kStartDetected, 1u << 11};
    // For example, offset 0x54 gives index 4, the transmit abort.
    const uint32_t bit = kBits[(offset - kClearFirst) / 4];
    const bool was = (raw_ & bit) != 0;
    raw_ &= ~bit;
    // Clearing the abort also lets new commands into the FIFO again.
    if (bit == kTxAbort) {
      abortSource_ = 0;
      aborted_ = false;
    }
    return was ? 1 : 0;
  }
  return 0;
}

void I2cController::Write(uint64_t offset, unsigned width, uint64_t value) {
  if (width != 4) {
    Fail("I2C controller " + name_ + ": access of " + std::to_string(width) + " bytes at offset " + Hex(offset) +
         "; the registers are 32-bit");
  }
  // Bus events up to now must run with the old register values.
  Catch();
  const uint32_t v = static_cast<uint32_t>(value);
  // The set-up registers take writes only while the controller is off.
  const bool off = !enabledStatus_ && !enableAt_;
  switch (offset) {
    case kControl:
      if (off) control_ = v & 0x7FF;
      break;
    case kTarget:
      if (off || !Active()) target_ = v & 0x3FF;
      break;
    case kDataCmd:
      // Tests the written enable bit, not the status, so commands are accepted during the enable
      // delay and wait in the FIFO.
      if ((enable_ & kEnableBit) == 0 || aborted_) {
        counters_.droppedCommands++;
      } else if (tx_.size() >= kFifoDepth) {
        raw_ |= kTxOver;
        counters_.droppedCommands++;
      } else {
        tx_.push_back(Command{v & 0x7FF, clock_.Now()});
        // Puts the new command on the wire at once if the bus is free.
        Catch();
      }
      break;
    case kSsSclHigh:
      if (off) ssHigh_ = v & 0xFFFF;
      break;
    case kSsSclLow:
      if (off) ssLow_ = v & 0xFFFF;
      break;
    case kFsSclHigh:
      if (off) fsHigh_ = v & 0xFFFF;
      break;
    case kFsSclLow:
      if (off) fsLow_ = v & 0xFFFF;
      break;
    case kIntrMask: intrMask_ = v & 0xFFF; break;
    // Capped at 7, so that a full FIFO of 8 still exceeds the threshold.
    case kRxThreshold: rxThreshold_ = std::min<uint32_t>(v & 0xFF, kFifoDepth - 1); break;
    case kTxThreshold: txThreshold_ = std::min<uint32_t>(v & 0xFF, kFifoDepth - 1); break;
    case kSdaHold: sdaHold_ = v; break;
    case kEnable:
      enable_ = v & kEnableBit;
      if (enable_) {
        // Enabling again before the byte on the wire is done cancels the disable, and the FIFOs
        // keep their contents.
        disablePending_ = false;
        statusOffAt_.reset();
        if (!enabledStatus_ && !enableAt_ && !enableStuck_) {
          enableAt_ = clock_.Now() + enableDelay_;
        }
      } else {
        enableAt_.reset();
        if (enabledStatus_ && Active()) {
          // With a byte still in flight the disable stays pending and a later Catch completes it;
          // a bus merely held is stopped in this call.
          disablePending_ = true;
          Catch();
        } else {
          TakeDisable();
        }
      }
      break;
    default:
      break;  // read-only and unused registers ignore writes
  }
}

}  // namespace zv
