// An I2C bus master controller of the Zv4860 (a DesignWare-style block) and
// the bus behind it, as the processor sees it through its registers:
//
//   0x00 control      bit 0 master, bits 1-2 speed (1 standard, 2 fast),
//                     bit 5 restart enable, bit 6 slave disable
//   0x04 target       bits 0-9; accepted while disabled, or enabled and idle
//   0x10 data/command bits 0-7 data, bit 8 read, bit 9 stop after this byte;
//                     a read returns the oldest receive FIFO byte
//   0x14/0x18 0x1C/0x20  standard / fast SCL high and low counts
//   0x2C interrupt status (raw AND mask), 0x30 interrupt mask,
//   0x34 raw interrupt status: 0 rx underflow, 1 rx overflow, 2 rx full,
//        3 tx overflow, 4 tx empty, 6 transmit abort, 8 activity,
//        9 stop detected, 10 start detected
//   0x38/0x3C receive / transmit FIFO thresholds
//   0x40 read: clear every interrupt; 0x44..0x68 read: clear one each
//        (rx under, rx over, tx over, rd req, tx abort, rx done, activity,
//        stop det, start det, gen call)
//   0x6C enable (bit 0), reads back what was written
//   0x70 status: 0 activity, 1 tx not full, 2 tx empty, 3 rx not empty,
//        4 rx full, 5 master activity
//   0x74/0x78 transmit / receive FIFO level, 0x7C SDA hold,
//   0x80 transmit abort source: 0 address not acknowledged, 3 data not
//        acknowledged
//   0x9C enable status (bit 0), 0xF4 parameters, 0xF8 version, 0xFC type
//
// The bus runs on the virtual clock: the enable status follows the enable
// bit after a short delay, both ways (a disable clears the FIFOs at once, but
// the status reads 1 for that delay more, as the part synchronises it); FIFOs hold 8 entries; each byte takes nine bit
// times (data and acknowledge), a start or repeated start with the target
// address byte ten, a stop one; the bit time is (high count + low count)
// cycles of the controller clock. The first command after idle sends a
// start and the target address, a change of direction without a stop a
// repeated start; the stop bit ends the transaction. A transaction whose
// transmit FIFO runs empty after a byte without stop holds the bus (the
// controller stays active). A target that does not acknowledge its address
// or a written byte aborts the transfer: the transmit FIFO is flushed, a
// stop is sent, and further commands are dropped until the controller is
// disabled. A disable takes effect once the bus is idle (a held bus gets
// its stop first); it flushes both FIFOs and clears the interrupt status.
//
// Faults: SCL held low (nothing on the bus moves, the controller stays
// active), SDA held low by a target (the same until released), an enable
// that never takes.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <Board/Bus.h>
#include <Board/Clock.h>

namespace zv {

// A device on an I2C bus. Calls carry the virtual time at which the bus
// event completes.
class I2cTarget {
 public:
  virtual ~I2cTarget() = default;
  // A start or repeated start addressed to this target; false = the
  // address is not acknowledged.
  virtual bool Start(bool read, VirtualTime at) = 0;
  // A byte from the controller; false = not acknowledged.
  virtual bool WriteByte(uint8_t byte, VirtualTime at) = 0;
  // A byte for the controller.
  virtual uint8_t ReadByte(VirtualTime at) = 0;
  virtual void Stop(VirtualTime at) = 0;
};

class I2cController : public Model {
 public:
  static constexpr uint64_t kSize = 0x1000;
  static constexpr unsigned kFifoDepth = 8;

  enum Register : uint64_t {
    kControl = 0x00, kTarget = 0x04, kDataCmd = 0x10,
    kSsSclHigh = 0x14, kSsSclLow = 0x18, kFsSclHigh = 0x1C, kFsSclLow = 0x20,
    kIntrStat = 0x2C, kIntrMask = 0x30, kRawIntrStat = 0x34, kRxThreshold = 0x38, kTxThreshold = 0x3C,
    kClearAll = 0x40, kClearFirst = 0x44, kClearLast = 0x68,
    kEnable = 0x6C, kStatus = 0x70, kTxLevel = 0x74, kRxLevel = 0x78, kSdaHold = 0x7C,
    kAbortSource = 0x80, kEnableStatus = 0x9C, kParameters = 0xF4, kVersion = 0xF8, kType = 0xFC,
  };
  enum Interrupt : uint32_t {
    kRxUnder = 1u << 0, kRxOver = 1u << 1, kRxFull = 1u << 2, kTxOver = 1u << 3, kTxEmpty = 1u << 4,
    kTxAbort = 1u << 6, kActivityIntr = 1u << 8, kStopDetected = 1u << 9, kStartDetected = 1u << 10,
  };
  static constexpr uint32_t kCmdRead = 1u << 8;
  static constexpr uint32_t kCmdStop = 1u << 9;
  static constexpr uint32_t kAbortAddressNack = 1u << 0;
  static constexpr uint32_t kAbortDataNack = 1u << 3;

  struct Transaction {
    VirtualTime start = 0;
    VirtualTime end = 0;
    uint32_t address = 0;
    uint32_t written = 0;
    uint32_t read = 0;
    bool nack = false;
  };
  struct Counters {
    uint64_t transactions = 0;
    uint64_t bytesWritten = 0;
    uint64_t bytesRead = 0;
    uint64_t nacks = 0;
    uint64_t droppedCommands = 0;  // written while disabled, aborted or full
    VirtualTime busy = 0;          // time the bus was driven
  };

  // clockHz: the controller clock the SCL counts are in.
  I2cController(Clock &clock, std::string name, uint64_t clockHz, VirtualTime enableDelay);

  uint64_t Read(uint64_t offset, unsigned width) override;
  void Write(uint64_t offset, unsigned width, uint64_t value) override;
  // Every reset (the board's, or the controller's reset line) returns the
  // registers to their defaults; the targets and counters stay.
  void Reset(ResetKind kind) override;

  void Attach(uint32_t address, std::shared_ptr<I2cTarget> target);
  void Detach(uint32_t address);

  void SetSclHeldLow(bool held);
  void SetSdaHeldLow(bool held);
  bool SdaHeldLow() const { return sdaLow_; }
  void SetEnableStuck(bool stuck) { enableStuck_ = stuck; }

  const std::string &Name() const { return name_; }
  const Counters &Stats() const { return counters_; }
  // The latest transactions (at most kLogLimit), oldest first.
  static constexpr size_t kLogLimit = 256;
  const std::deque<Transaction> &Log() const { return log_; }
  void ClearStats();

  // Time of one bit with the counts now programmed.
  VirtualTime BitTime() const;

 private:
  struct Command {
    uint32_t value;
    VirtualTime at;  // when it was written
  };
  struct InFlight {
    uint32_t command;
    bool withAddress;
    bool addressDone;
    VirtualTime addressEnd;
    VirtualTime end;
  };
  enum class Bus { Idle, Writing, Reading };

  void Catch();  // runs the bus up to the clock's now
  bool Stalled() const { return sclLow_ || sdaLow_; }
  bool Enabled() const;
  bool Active() const;
  void Complete(const InFlight &f);
  void Abort(uint32_t source, VirtualTime at);
  void SendStop(VirtualTime at);
  void TakeDisable();
  void DefaultRegisters();
  uint32_t RawInterrupts() const;
  I2cTarget *Target() const;

  Clock &clock_;
  std::string name_;
  uint64_t clockHz_;
  VirtualTime enableDelay_;

  std::map<uint32_t, std::shared_ptr<I2cTarget>> targets_;
  bool sclLow_ = false;
  bool sdaLow_ = false;
  bool enableStuck_ = false;

  // Registers.
  uint32_t control_ = 0, target_ = 0, ssHigh_ = 0, ssLow_ = 0, fsHigh_ = 0, fsLow_ = 0;
  uint32_t intrMask_ = 0, rxThreshold_ = 0, txThreshold_ = 0, sdaHold_ = 0;
  uint32_t enable_ = 0;
  uint32_t raw_ = 0;  // latched interrupt bits
  uint32_t abortSource_ = 0;

  // Enable status: follows enable_ from enableAt_; after a disable the
  // register still reads 1 until statusOffAt_.
  bool enabledStatus_ = false;
  std::optional<VirtualTime> enableAt_;
  std::optional<VirtualTime> statusOffAt_;
  bool disablePending_ = false;
  bool aborted_ = false;

  std::deque<Command> tx_;
  std::deque<uint8_t> rx_;
  std::optional<InFlight> inFlight_;
  Bus bus_ = Bus::Idle;
  uint32_t busTarget_ = 0;     // the address of the open transaction
  bool addressed_ = false;     // the target acknowledged its address
  VirtualTime cursor_ = 0;     // the bus is free from here on
  Transaction current_;

  Counters counters_;
  std::deque<Transaction> log_;
};

}  // namespace zv
