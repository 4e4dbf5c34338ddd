/*
 * Models a PCIe GPU that firmware drives through three BARs: plain VRAM, a register block with a
 * 2D command FIFO, and DMA channels. Attach builds the device from the board configuration and
 * hangs one small Model on each BAR, which passes accesses on to the shared Vq7300 object. FIFO
 * words go through a decoder whose state spans writes, and an execute word draws into VRAM; a DMA
 * start checks its registers and moves data between VRAM and board memory. Effects on memory
 * happen at once, while busy and done are worked out from the virtual clock when asked. Misuse by
 * the driver ends in Fail.
 */
#include "Vq7300.h"

#include <algorithm>
#include <cstring>

#include "../Board.h"
#include "../Failure.h"

namespace zv {

namespace {

// Both blocks are kept as arrays of 32-bit words, so a byte offset becomes an index by subtracting
// the block's base and dividing by 4: 0x409434 is word 13 of the timing block.
constexpr uint64_t kClockBlock = 0x400000;
constexpr uint64_t kClockBlockSize = 0x1000;
constexpr uint64_t kTimingBlock = 0x409400;
constexpr uint64_t kTimingBlockSize = 0x100;

// DMA registers (offsets in the DMA BAR).
constexpr uint64_t kDmaBase = 0x900;
// The stored range 0x900-0xAFF is 128 words and must cover the highest register, 0xA88 (word 98),
// because the register arrays are indexed without a further bounds check.
constexpr uint64_t kDmaSize = 0x200;
constexpr uint64_t kReadSetup = 0x97C, kReadSetup2 = 0x9C4, kWriteSetup = 0x99C, kWriteSetup2 = 0xA18;
constexpr uint64_t kDirection = 0xA6C, kControl = 0xA70, kByteCount = 0xA78;
constexpr uint64_t kSourceLow = 0xA7C, kSourceHigh = 0xA80, kDestinationLow = 0xA84, kDestinationHigh = 0xA88;
constexpr uint64_t kReadStart = 0x980, kWriteStart = 0x9A0;
constexpr uint64_t kReadStatus = 0x9BC, kWriteStatus = 0xA10;
constexpr uint64_t kReadAck = 0x9C8, kWriteAck = 0xA1C;
constexpr uint32_t kToScreen = 0x80000000u;
constexpr uint32_t kControlValue = 0x04000008u;

// The range also spans 0xA74, which is no register; DmaRegisterWrite has already refused that
// offset through IsDmaRegister before it asks here.
bool IsTransferRegister(uint64_t offset) { return offset >= kDirection && offset <= kDestinationHigh; }
// Matches exact offsets, so gaps and unaligned offsets are refused too. Callers rely on this
// before they turn an offset into an array index.
bool IsDmaRegister(uint64_t offset) {
  static const std::set<uint64_t> kRegisters = {kReadSetup, kReadSetup2, kWriteSetup, kWriteSetup2, kDirection,
                                                kControl, kByteCount, kSourceLow, kSourceHigh, kDestinationLow,
                                                kDestinationHigh, kReadStart, kWriteStart, kReadStatus,
                                                kWriteStatus, kReadAck, kWriteAck};
  return kRegisters.count(offset) != 0;
}

// Each BAR of the GPU is a view of the one device.
class VramModel : public Model {
 public:
  // Like the other two BAR models, this holds a plain reference and does not own the GPU, so
  // whoever receives the pointer from Attach has to keep it for as long as the BARs can be
  // accessed.
  explicit VramModel(Vq7300 &gpu) : gpu_(gpu) {}
  uint64_t Read(uint64_t offset, unsigned width) override {
    uint64_t value = 0;
    // at() checks the last byte of the access, then the pointer steps back to the first. An access
    // that straddles the end of VRAM therefore throws instead of reading past the vector. Bytes
    // above width stay 0.
    std::memcpy(&value, &gpu_.Vram().at(offset + width - 1) - (width - 1), width);
    return value;
  }
  void Write(uint64_t offset, unsigned width, uint64_t value) override {
    std::memcpy(&gpu_.Vram().at(offset + width - 1) - (width - 1), &value, width);
  }
  void Fill(uint64_t offset, unsigned width, uint64_t count, uint64_t value) override {
    std::vector<uint8_t> &vram = gpu_.Vram();
    // Dividing the remaining room by width avoids the overflow that offset + count * width could
    // have. With 0x1000000 bytes of VRAM, offset 0xFFFFF8 and width 4, two elements fit and a
    // count of 3 fails.
    if (offset > vram.size() || count > (vram.size() - offset) / width) {
      Fail("VQ7300: a fill runs past VRAM");
    }
    for (uint64_t i = 0; i < count; i++) {
      std::memcpy(&vram[offset + i * width], &value, width);
    }
  }
  // Of the three BAR models only this one forwards the reset, so a board reset clears the shared
  // device once rather than three times.
  void Reset(ResetKind) override { gpu_.Reset(); }

 private:
  Vq7300 &gpu_;
};

class RegisterBlockModel : public Model {
 public:
  explicit RegisterBlockModel(Vq7300 &gpu) : gpu_(gpu) {}
  uint64_t Read(uint64_t offset, unsigned width) override { return gpu_.RegisterRead(offset, width); }
  void Write(uint64_t offset, unsigned width, uint64_t value) override { gpu_.RegisterWrite32(offset, width, value); }

 private:
  Vq7300 &gpu_;
};

class DmaBlockModel : public Model {
 public:
  explicit DmaBlockModel(Vq7300 &gpu) : gpu_(gpu) {}
  uint64_t Read(uint64_t offset, unsigned width) override { return gpu_.DmaRegisterRead(offset, width); }
  void Write(uint64_t offset, unsigned width, uint64_t value) override { gpu_.DmaRegisterWrite(offset, width, value); }

 private:
  Vq7300 &gpu_;
};

VirtualTime Duration(VirtualTime setup, uint64_t bytes, uint64_t bytesPerMicrosecond) {
  return setup + (bytes * kMicrosecond + bytesPerMicrosecond - 1) / bytesPerMicrosecond;
}

}  // namespace

std::shared_ptr<Vq7300> Vq7300::Attach(Board &board, PcieRootComplex &pcie) {
  // value() returns a copy, which the const reference keeps alive to the end of the function; d
  // below refers into that copy. A missing gpu entry, or one with present set to false, gives a
  // null result.
  const nlohmann::json &devices = board.Config().Json().value("devices", nlohmann::json::object());
  if (!devices.contains("gpu") || !devices["gpu"].value("present", true)) {
    return nullptr;
  }
  auto gpu = std::make_shared<Vq7300>(board, devices["gpu"]);
  const nlohmann::json &d = devices["gpu"];
  std::string hexVram = Hex(gpu->vram_.size());
  nlohmann::json bars = nlohmann::json::array();
  // The indices here must agree with RegisterBar() and DmaBar(), which choose where the models are
  // attached below. A 64-bit BAR takes two slots, so with version 16 index 1 is used up by the
  // upper half of BAR 0.
  if (gpu->version_ == 16) {
    bars.push_back({{"index", 0}, {"type", "mem64"}, {"size", hexVram}, {"prefetchable", true}});
    bars.push_back({{"index", 2}, {"type", "mem32"}, {"size", Hex(kDmaBarSize)}});
    bars.push_back({{"index", 3}, {"type", "mem32"}, {"size", Hex(kRegisterBarSize)}});
  } else {
    bars.push_back({{"index", 0}, {"type", "mem32"}, {"size", hexVram}, {"prefetchable", true}});
    bars.push_back({{"index", 1}, {"type", "mem32"}, {"size", Hex(kRegisterBarSize)}});
    bars.push_back({{"index", 3}, {"type", "mem32"}, {"size", Hex(kDmaBarSize)}});
  }
  nlohmann::json pciFaults = nlohmann::json::array();
  // Only these two faults belong to the PCI function and are handed over when it is created;
  // SetFault passes on later changes. The other two are acted out in this class.
  for (const char *fault : {"attributes-refused", "bar-attributes-fail"}) {
    if (gpu->HasFault(fault)) {
      pciFaults.push_back(fault);
    }
  }
  nlohmann::json function = {{"name", d.value("name", "VQ7300")},
                             {"device", d.value("device", nlohmann::json(0))},
                             {"function", d.value("function", nlohmann::json(0))},
                             {"vendorId", Hex(kVendorId)},
                             {"deviceId", Hex(kDeviceId)},
                             {"classCode", Hex(kClassCode)},
                             {"interruptPin", 1},
                             {"dmaWithoutMapping", true},
                             {"bars", bars},
                             {"faults", pciFaults}};
  // If the description has both keys, "bus" wins and "behind" is ignored.
  if (d.contains("bus")) {
    function["bus"] = d["bus"];
  } else {
    function["behind"] = d.value("behind", "root port 0");
  }
  // function_ is null until this point, and Where(), Report() and Summary() dereference it, so
  // they can be used only after the function has been added.
  gpu->function_ = &pcie.Add(function);
  gpu->function_->SetBarModel(0, std::make_shared<VramModel>(*gpu));
  gpu->function_->SetBarModel(gpu->RegisterBar(), std::make_shared<RegisterBlockModel>(*gpu));
  gpu->function_->SetBarModel(gpu->DmaBar(), std::make_shared<DmaBlockModel>(*gpu));
  // The report callbacks capture a raw pointer and so do not keep the GPU alive; the returned
  // shared_ptr has to outlive the last report.
  Vq7300 *self = gpu.get();
  board.Report().Add("gpu", [self] { return self->Report(); }, [self] { return self->Summary(); });
  return gpu;
}

Vq7300::Vq7300(Board &board, const nlohmann::json &d) : board_(board) {
  version_ = static_cast<unsigned>(ConfigNumber(d.value("version", nlohmann::json(17)), "devices.gpu.version"));
  if (version_ != 16 && version_ != 17) {
    Fail("board configuration: devices.gpu.version is " + std::to_string(version_) + " (16 or 17)");
  }
  uint64_t vram = ConfigNumber(d.value("vram", nlohmann::json("0x1000000")), "devices.gpu.vram");
  // A power of two shares no bit with itself minus one: 0x1800000 & 0x17FFFFF leaves 0x1000000 and
  // is refused. PCI BARs can only have power-of-two sizes, and BAR 0 takes its size from this.
  if (vram < 0x100000 || vram > 0x40000000 || (vram & (vram - 1)) != 0) {
    Fail("board configuration: devices.gpu.vram must be a power of two from 1 MiB to 1 GiB");
  }
  vram_.assign(vram, 0);
  console_ = d.value("console", false);
  for (const auto &fault : d.value("faults", nlohmann::json::array())) {
    std::string name = fault.get<std::string>();
    // An unknown name stops the run here, so that a misspelt fault does not pass as a fault that
    // had no effect.
    if (name != "engine-stuck" && name != "dma-never-done" && name != "attributes-refused" &&
        name != "bar-attributes-fail") {
      Fail("board configuration: devices.gpu.faults names \"" + name + "\" (engine-stuck, dma-never-done, " +
           "attributes-refused, bar-attributes-fail)");
    }
    faults_.insert(name);
  }
  // The arrays must have their size before Reset(), which fills the existing elements and writes
  // two timing words by index.
  clockBlock_.assign(kClockBlockSize / 4, 0);
  timingBlock_.assign(kTimingBlockSize / 4, 0);
  dmaRegisters_.assign(kDmaSize / 4, 0);
  dmaWritten_.assign(kDmaSize / 4, false);
  Reset();
}

void Vq7300::SetFault(const std::string &fault, bool on) {
  if (on) {
    faults_.insert(fault);
  } else {
    faults_.erase(fault);
  }
  // Before Attach has created the function the fault is only remembered in faults_, from where
  // Attach picks it up.
  if (function_ != nullptr && (fault == "attributes-refused" || fault == "bar-attributes-fail")) {
    function_->SetFault(fault, on);
  }
}

// Returns the hardware to power-on: VRAM, registers, half-decoded commands and running work are
// dropped. Injected faults, the logs and the busy totals stay, so a report can cover several
// resets; ClearLogs empties the logs and totals.
void Vq7300::Reset() {
  std::memset(vram_.data(), 0, vram_.size() * sizeof(vram_[0]));
  std::fill(clockBlock_.begin(), clockBlock_.end(), 0);
  std::fill(timingBlock_.begin(), timingBlock_.end(), 0);
  timingBlock_[(kTimingPitch - kTimingBlock) / 4] = 0x100;
  timingBlock_[(kTimingVisible - kTimingBlock) / 4] = 0x02FF03FF;
  std::fill(dmaRegisters_.begin(), dmaRegisters_.end(), 0);
  std::fill(dmaWritten_.begin(), dmaWritten_.end(), false);
  surfaceBase_ = sourcePitch_ = sourceOrigin_ = colour_ = 0;
  loadLeft_ = 0;
  rectangleHave_ = 0;
  rectangleOpen_ = false;
  engineBusyUntil_ = 0;
  read_ = write_ = Channel{};
}

void Vq7300::ClearLogs() {
  modeWrites_.clear();
  commands_.clear();
  transfers_.clear();
  engineBusy_ = dmaBusy_ = 0;
  commandWords_ = 0;
}

uint32_t Vq7300::VramWord(uint64_t offset) const {
  uint32_t value = 0;
  // As in VramModel, checking the fourth byte covers the whole word; the offset need not be
  // aligned.
  std::memcpy(&value, &vram_.at(offset + 3) - 3, 4);
  return value;
}

std::string Vq7300::Where(uint64_t offset) const {
  return "VQ7300 (" + function_->Location().Text() + ") at offset " + Hex(offset);
}

// Looks up a word without side effects and gives 0 for offsets outside the two blocks, where
// RegisterRead fails the run. Scan and the reports use it to look at the timing registers.
uint32_t Vq7300::Register(uint64_t offset) const {
  if (offset >= kClockBlock && offset < kClockBlock + kClockBlockSize) {
    return clockBlock_[(offset - kClockBlock) / 4];
  }
  if (offset >= kTimingBlock && offset < kTimingBlock + kTimingBlockSize) {
    return timingBlock_[(offset - kTimingBlock) / 4];
  }
  return 0;
}

// ---- register block -------------------------------------------------------

uint64_t Vq7300::RegisterRead(uint64_t offset, unsigned width) {
  if (width != 4) {
    Fail(Where(offset) + " of the register BAR: " + std::to_string(width) + "-byte read (registers take 32 bits)");
  }
  if (offset == kEngineStatus) {
    // A rectangle with all four words but no execute yet does not count as cut short, so the
    // status may be read between the two.
    if (loadLeft_ != 0 || (rectangleOpen_ && rectangleHave_ < 4)) {
      Fail(Where(offset) + ": 2D status read while a command still waits for its words (a command cut short)");
    }
    // The engine is idle from the very moment engineBusyUntil_ is reached. The engine-stuck fault
    // changes only this answer; commands still draw.
    bool busy = HasFault("engine-stuck") || board_.GetClock().Now() < engineBusyUntil_;
    return busy ? 1 : 0;
  }
  if ((offset >= kClockBlock && offset < kClockBlock + kClockBlockSize) ||
      (offset >= kTimingBlock && offset < kTimingBlock + kTimingBlockSize)) {
    return Register(offset);
  }
  Fail(Where(offset) + " of the register BAR: no readable register there");
}

void Vq7300::RegisterWrite32(uint64_t offset, unsigned width, uint64_t value) {
  if (width != 4) {
    Fail(Where(offset) + " of the register BAR: " + std::to_string(width) + "-byte write (registers take 32 bits)");
  }
  uint32_t v = static_cast<uint32_t>(value);
  // FIFO words go to the decoder and are not entered in modeWrites_, which holds writes to the
  // clock and timing blocks alone.
  if (offset == kFifoPort) {
    Word(v);
    return;
  }
  if (offset >= kClockBlock && offset < kClockBlock + kClockBlockSize) {
    clockBlock_[(offset - kClockBlock) / 4] = v;
  } else if (offset >= kTimingBlock && offset < kTimingBlock + kTimingBlockSize) {
    timingBlock_[(offset - kTimingBlock) / 4] = v;
  } else {
    Fail(Where(offset) + " of the register BAR: no writable register there (value " + Hex(v) + ")");
  }
  modeWrites_.push_back({offset, v, board_.GetClock().Now()});
}

bool Vq7300::ScanOutEnabled() const { return (Register(kTimingEnable) & 1) != 0; }

Vq7300::ScanOut Vq7300::Scan() const {
  ScanOut out;
  if (!ScanOutEnabled()) {
    return out;
  }
  uint32_t visible = Register(kTimingVisible);
  // The register holds the last visible column and line, counted from 0, hence the + 1: 0x02FF03FF
  // gives 1024 by 768.
  out.width = (visible & 0xFFFF) + 1;
  out.height = (visible >> 16) + 1;
  out.pitch = (Register(kTimingPitch) & 0xFFFF) * 16;
  out.pixels.assign(size_t{out.width} * out.height, 0);
  for (uint32_t y = 0; y < out.height; y++) {
    for (uint32_t x = 0; x < out.width; x++) {
      uint64_t offset = uint64_t{y} * out.pitch + uint64_t{x} * 4;
      // Scan-out starts at VRAM offset 0, whatever surface base the 2D engine uses. Pixels that
      // the programmed size and pitch place beyond VRAM stay 0, as VramWord would throw for them.
      if (offset + 4 <= vram_.size()) {
        out.pixels[size_t{y} * out.width + x] = VramWord(offset);
      }
    }
  }
  return out;
}

// ---- 2D engine -------------------------------------------------------------

void Vq7300::Word(uint32_t word) {
  commandWords_++;
  // Awaited argument words must be taken before the word is looked at as a command, because data
  // may have any value: a fill colour of 0x81000000 would otherwise execute a rectangle.
  if (loadLeft_ != 0) {
    switch (loadRegister_) {
      case 0x600C: surfaceBase_ = word; break;
      case 0x6010: sourcePitch_ = word; break;
      case 0x6018: sourceOrigin_ = word; break;
      case 0x6020: colour_ = word; break;
      default:
        Fail(Where(kFifoPort) + ": 2D load of unknown engine register " + Hex(loadRegister_));
    }
    // Consecutive words go to consecutive registers. 0x4002600C followed by two words sets 0x600C
    // and then 0x6010; a count of 3 would reach 0x6014 and fail.
    loadRegister_ += 4;
    loadLeft_--;
    return;
  }
  if (rectangleOpen_ && rectangleHave_ < 4) {
    rectangleWords_[rectangleHave_++] = word;
    return;
  }
  if ((word >> 24) == 0x40) {
    loadLeft_ = (word >> 16) & 0xFF;
    loadRegister_ = word & 0xFFFF;
    // With a count of 0 no argument would follow, and the next word would be decoded as a command.
    if (loadLeft_ == 0) {
      Fail(Where(kFifoPort) + ": 2D load of no registers (" + Hex(word) + ")");
    }
    return;
  }
  switch (word) {
    case 0x82000054:
      // A new rectangle word after a complete but unexecuted rectangle discards the earlier one.
      rectangleOpen_ = true;
      rectangleHave_ = 0;
      return;
    case 0x81000000:
      // An open rectangle has its four words by now, since the check above consumes words until
      // then. Closing it afterwards means each execute needs a fresh rectangle, whereas the loaded
      // base, pitch, origin and colour carry over to later commands.
      if (!rectangleOpen_) {
        Fail(Where(kFifoPort) + ": 2D execute without a rectangle");
      }
      ExecuteRectangle();
      rectangleOpen_ = false;
      return;
    // Rectangles are drawn as soon as their execute word is decoded, so nothing can be outstanding
    // at a fence.
    case 0x83000000:
      return;
    default:
      Fail(Where(kFifoPort) + ": unknown 2D command word " + Hex(word));
  }
}

uint64_t Vq7300::RectangleOffset(uint32_t base, uint32_t pitch, uint32_t x, uint32_t y, uint32_t row,
                                 uint32_t width, const char *what) const {
  // Computed in 64 bits, since the 32-bit fields could wrap and pass the check below. With base 0,
  // pitch 4096, x 16, y 2 and row 1 the line starts at 3 * 4096 + 64 = 12352. The whole line must
  // fit, not just its start.
  uint64_t offset = uint64_t{base} + (uint64_t{y} + row) * pitch + uint64_t{x} * 4;
  if (offset + uint64_t{width} * 4 > vram_.size()) {
    Fail(Where(kFifoPort) + ": 2D " + what + " rectangle leaves VRAM (line at " + Hex(offset) + ", " +
         std::to_string(width * 4) + " bytes; VRAM has " + Hex(vram_.size()) + ")");
  }
  return offset;
}

void Vq7300::ExecuteRectangle() {
  uint32_t operation = rectangleWords_[0];
  uint32_t pitch = (rectangleWords_[1] >> 16) * 16;
  uint32_t x = rectangleWords_[2] & 0xFFFF, y = rectangleWords_[2] >> 16;
  uint32_t width = rectangleWords_[3] & 0xFFFF, height = rectangleWords_[3] >> 16;
  if (operation != 0 && operation != 0x200) {
    Fail(Where(kFifoPort) + ": unknown 2D rectangle operation " + Hex(operation));
  }
  bool copy = operation == 0x200;
  uint32_t sx = sourceOrigin_ & 0xFFFF, sy = sourceOrigin_ >> 16;
  uint32_t sourcePitch = (sourcePitch_ >> 16) * 16;
  uint64_t bytes = uint64_t{width} * height * 4;
  if (copy) {
    // All source lines are checked and read before the first write, which keeps overlapping copies
    // right and leaves VRAM untouched when the source is out of range.
    std::vector<uint8_t> temporary(bytes);
    for (uint32_t row = 0; row < height; row++) {
      uint64_t from = RectangleOffset(surfaceBase_, sourcePitch, sx, sy, row, width, "copy source");
      std::memcpy(&temporary[uint64_t{row} * width * 4], &vram_[from], uint64_t{width} * 4);
    }
    for (uint32_t row = 0; row < height; row++) {
      uint64_t to = RectangleOffset(surfaceBase_, pitch, x, y, row, width, "copy destination");
      std::memcpy(&vram_[to], &temporary[uint64_t{row} * width * 4], uint64_t{width} * 4);
    }
    // A copy both reads and writes each byte, so it takes twice the engine time of a fill of the
    // same size.
    bytes *= 2;
  } else {
    for (uint32_t row = 0; row < height; row++) {
      uint64_t to = RectangleOffset(surfaceBase_, pitch, x, y, row, width, "fill");
      for (uint32_t i = 0; i < width; i++) {
        std::memcpy(&vram_[to + uint64_t{i} * 4], &colour_, 4);
      }
    }
  }
  VirtualTime now = board_.GetClock().Now();
  VirtualTime busy = Duration(kEngineSetup, bytes, kEngineBytesPerMicrosecond);
  // Commands queue behind each other: one of 3 microseconds that arrives at 10 while the engine is
  // busy until 12 ends at 15. The logged start is the arrival time, 10, not the moment the engine
  // would get to it.
  engineBusyUntil_ = std::max(now, engineBusyUntil_) + busy;
  engineBusy_ += busy;
  commands_.push_back({copy, x, y, width, height, sx, sy, copy ? 0 : colour_, now, busy});
}

// ---- DMA -------------------------------------------------------------------

void Vq7300::UpdateChannel(Channel &channel) {
  // No timer ends a transfer; its state moves from running to done when someone looks after
  // doneAt. Under dma-never-done it stays running, and so keeps the transfer registers locked as
  // well.
  if (channel.running && !HasFault("dma-never-done") && board_.GetClock().Now() >= channel.doneAt) {
    channel.running = false;
    channel.done = true;
  }
}

uint64_t Vq7300::DmaRegisterRead(uint64_t offset, unsigned width) {
  if (width != 4 || !IsDmaRegister(offset)) {
    Fail(Where(offset) + " of the DMA BAR: no register for a " + std::to_string(width) + "-byte read");
  }
  if (offset == kReadStatus || offset == kWriteStatus) {
    Channel &channel = offset == kReadStatus ? read_ : write_;
    UpdateChannel(channel);
    return channel.done ? 1 : 0;
  }
  // Start and acknowledge registers are never stored on a write, so they read as 0; the others
  // give back the last value written.
  return dmaRegisters_[(offset - kDmaBase) / 4];
}

void Vq7300::DmaRegisterWrite(uint64_t offset, unsigned width, uint64_t value) {
  if (width != 4 || !IsDmaRegister(offset)) {
    Fail(Where(offset) + " of the DMA BAR: no register for a " + std::to_string(width) + "-byte write");
  }
  // Both channels are brought up to date first, so that a transfer whose time has passed no longer
  // counts as running in the checks below.
  UpdateChannel(read_);
  UpdateChannel(write_);
  uint32_t v = static_cast<uint32_t>(value);
  // The channels share one set of transfer registers, so either one running locks them. The set-up
  // registers lie outside that range and stay writable.
  if (IsTransferRegister(offset) && (read_.running || write_.running)) {
    Fail(Where(offset) + ": DMA transfer register written while a transfer runs (the start must be its last write)");
  }
  if (offset == kReadAck || offset == kWriteAck) {
    // Acknowledging clears done but does not stop a transfer that is still running.
    if (v & 1) {
      (offset == kReadAck ? read_ : write_).done = false;
    }
    return;
  }
  if (offset == kReadStart || offset == kWriteStart) {
    // The value written to a start register does not matter; the write itself is the trigger.
    StartTransfer(offset == kWriteStart);
    return;
  }
  if (offset == kReadStatus || offset == kWriteStatus) {
    Fail(Where(offset) + ": write to a DMA status register");
  }
  dmaRegisters_[(offset - kDmaBase) / 4] = v;
  dmaWritten_[(offset - kDmaBase) / 4] = true;
}

void Vq7300::StartTransfer(bool toScreen) {
  auto reg = [this](uint64_t offset) { return dmaRegisters_[(offset - kDmaBase) / 4]; };
  Channel &channel = toScreen ? write_ : read_;
  const char *name = toScreen ? "write channel" : "read channel";
  uint64_t at = toScreen ? kWriteStart : kReadStart;
  if (channel.running) {
    Fail(Where(at) + ": DMA " + name + " started while its transfer runs");
  }
  // A leftover done would make the status read as finished at once for the new transfer.
  if (channel.done) {
    Fail(Where(at) + ": DMA " + name + " started before its last transfer's done was acknowledged");
  }
  // Both set-up registers must have been written, the second too although
  // its value is also the power-on one.
  const uint64_t setup = toScreen ? kWriteSetup : kReadSetup, setup2 = toScreen ? kWriteSetup2 : kReadSetup2;
  auto written = [&](uint64_t offset, uint32_t value) {
    return dmaWritten_[(offset - kDmaBase) / 4] && reg(offset) == value;
  };
  // The written flags last until Reset(), so one set-up serves any number of transfers on the
  // channel.
  if (!written(setup, 1) || !written(setup2, 0)) {
    Fail(Where(at) + ": DMA " + name + " started without its set-up (" + Hex(setup) + " := 1, " + Hex(setup2) +
         " := 0)");
  }
  // This also keeps the two channels from running together: each needs a different direction, and
  // the direction register cannot be changed while a transfer runs.
  if (reg(kDirection) != (toScreen ? kToScreen : 0u)) {
    Fail(Where(at) + ": DMA " + name + " started with direction " + Hex(reg(kDirection)));
  }
  if (reg(kControl) != kControlValue) {
    Fail(Where(at) + ": DMA started with transfer control " + Hex(reg(kControl)));
  }
  uint32_t bytes = reg(kByteCount);
  uint64_t source = reg(kSourceLow) | uint64_t{reg(kSourceHigh)} << 32;
  uint64_t destination = reg(kDestinationLow) | uint64_t{reg(kDestinationHigh)} << 32;
  uint64_t gpuAddress = toScreen ? destination : source;
  uint64_t memory = toScreen ? source : destination;
  // The first test keeps the subtractions from wrapping, and comparing with the room left avoids
  // an overflowing sum. With 16 MiB of VRAM, address 0x40FFF000 leaves 0x1000 bytes. A byte count
  // of 0 passes and takes only the set-up time.
  if (gpuAddress < kVramGpuAddress || gpuAddress - kVramGpuAddress > vram_.size() ||
      bytes > vram_.size() - (gpuAddress - kVramGpuAddress)) {
    Fail(Where(at) + ": DMA of " + std::to_string(bytes) + " bytes at GPU address " + Hex(gpuAddress) +
         ", outside VRAM");
  }
  uint8_t *vram = vram_.data() + (gpuAddress - kVramGpuAddress);
  // The names are from the GPU's side: to fill the screen it reads board memory. The data is moved
  // here at the start, and only the done status waits for the clock.
  if (toScreen) {
    function_->DmaRead(memory, vram, bytes);
  } else {
    function_->DmaWrite(memory, vram, bytes);
  }
  VirtualTime now = board_.GetClock().Now();
  VirtualTime busy = Duration(kDmaSetup, bytes, kDmaBytesPerMicrosecond);
  channel.running = true;
  channel.doneAt = now + busy;
  dmaBusy_ += busy;
  transfers_.push_back({toScreen, gpuAddress, memory, bytes, now, busy});
}

// ---- report ----------------------------------------------------------------

nlohmann::json Vq7300::Report() const {
  nlohmann::json registers = nlohmann::json::array();
  for (const RegisterWrite &w : modeWrites_) {
    registers.push_back({{"offset", Hex(w.offset)}, {"value", Hex(w.value)}, {"time", w.time}});
  }
  uint64_t fills = 0, copies = 0, toScreen = 0, toMemory = 0, bytesIn = 0, bytesOut = 0;
  for (const Command &c : commands_) {
    (c.copy ? copies : fills)++;
  }
  for (const Transfer &t : transfers_) {
    (t.toScreen ? toScreen : toMemory)++;
    (t.toScreen ? bytesIn : bytesOut) += t.bytes;
  }
  nlohmann::json latest = nlohmann::json::array();
  // Lists the last 16 commands, oldest first: with 20 logged it begins at index 4. The comparison
  // comes first because the unsigned subtraction would wrap for shorter logs.
  for (size_t i = commands_.size() > 16 ? commands_.size() - 16 : 0; i < commands_.size(); i++) {
    const Command &c = commands_[i];
    nlohmann::json entry = {{"operation", c.copy ? "copy" : "fill"}, {"x", c.x}, {"y", c.y}, {"width", c.width},
                            {"height", c.height}, {"start", c.start}, {"busy", c.busy}};
    if (c.copy) {
      entry["sourceX"] = c.sourceX;
      entry["sourceY"] = c.sourceY;
    } else {
      entry["colour"] = Hex(c.colour);
    }
    latest.push_back(entry);
  }
  ScanOut scan;
  // The size is taken from the timing registers directly, as Scan() would read every visible pixel
  // just to report two numbers. It is 0 while scan-out is off, but the pitch is reported either
  // way.
  scan.width = ScanOutEnabled() ? (Register(kTimingVisible) & 0xFFFF) + 1 : 0;
  scan.height = ScanOutEnabled() ? (Register(kTimingVisible) >> 16) + 1 : 0;
  return {{"location", function_->Location().Text()},
          {"version", version_},
          {"vram", vram_.size()},
          {"faults", faults_},
          {"modeRegisters", registers},
          {"scanOut", {{"enabled", ScanOutEnabled()}, {"width", scan.width}, {"height", scan.height},
                       {"pitch", (Register(kTimingPitch) & 0xFFFF) * 16}}},
          {"commands", {{"fills", fills}, {"copies", copies}, {"words", commandWords_}, {"latest", latest}}},
          {"dma", {{"toScreen", toScreen}, {"toMemory", toMemory}, {"bytesToScreen", bytesIn},
                   {"bytesToMemory", bytesOut}}},
          {"engineBusy", engineBusy_},
          {"dmaBusy", dmaBusy_}};
}

std::string Vq7300::Summary() const {
  uint64_t copies = 0;
  for (const Command &c : commands_) {
    copies += c.copy ? 1 : 0;
  }
  std::string text = "version " + std::to_string(version_) + " at " + function_->Location().Text() + ", " +
                     std::to_string(modeWrites_.size()) + " mode register writes, scan-out " +
                     (ScanOutEnabled() ? "on" : "off") + "\n";
  text += std::to_string(commands_.size() - copies) + " fills and " + std::to_string(copies) +
          " copies (engine busy " + FormatTime(engineBusy_) + "), " + std::to_string(transfers_.size()) +
          " DMA transfers (busy " + FormatTime(dmaBusy_) + ")\n";
  return text;
}

}  // namespace zv
