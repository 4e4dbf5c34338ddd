// The VQ7300 discrete GPU on the board's PCIe bus: its PCI function, VRAM
// behind BAR 0, the register block (clock and display-timing blocks, the 2D
// engine) and the DMA channels, written from the card's register tables.
//
// The board describes it under devices.gpu (absent: no GPU):
//   "gpu": { "name": "VQ7300", "behind": "root port 0", "device": 0, "function": 0,
//            "version": 17, "vram": "0x1000000", "faults": [], "console": true }
// Version 17 has a 32-bit BAR 0 (VRAM), the registers in BAR 1 and the DMA
// channels in BAR 3; version 16 a 64-bit BAR 0, the DMA channels in BAR 2
// and the registers in BAR 3. "bus" may stand for "behind". Faults:
// "engine-stuck" (the 2D status never reads idle), "dma-never-done" (no
// transfer ever reports done), and the PCI function's own
// "attributes-refused" and "bar-attributes-fail" (Pcie.h). "console": the
// console stand-in draws on the GPU too (ConsoleStandIn.cpp).
//
// Register block (offsets in the register BAR, 32-bit accesses only):
//   0x400000-0x400FFF  clock and control block: plain words, every write logged
//   0x409400-0x4094FF  display-timing block: plain words, every write logged;
//                      0x409420 bit 0 enables the scan-out, 0x409434 holds the
//                      line pitch in 16-byte units (low half), 0x40943C the
//                      last visible line (high half) and column (low half).
//                      Power-on values: pitch 0x100 and last 767/1023 (the
//                      1024x768 timing), enable 0.
//   0x205000           2D engine command FIFO (write only)
//   0x206048           2D engine status: 1 while busy, 0 idle
// Any other offset fails the run.
//
// 2D command words (the FIFO decodes a stream):
//   0x40nnRRRR  load n registers from RRRR on, the n words that follow:
//               0x600C surface base (VRAM offset of both rectangles),
//               0x6010 source pitch (16-byte units, high half),
//               0x6018 source origin (Y high half, X low half),
//               0x6020 fill colour
//   0x82000054  rectangle, four words follow: operation (0 solid fill with
//               the colour, 0x200 copy from the source origin), destination
//               pitch (16-byte units, high half), destination origin (Y high,
//               X low), size (height high, width low)
//   0x81000000  execute the rectangle
//   0x83000000  wait for idle (a fence; nothing to do for the model)
// An unknown word, a rectangle executed before all its words came, a status
// read while a command still waits for words, or a rectangle that leaves
// VRAM fails the run. A copy reads its whole source before it writes, so
// overlapping rectangles copy as if through a temporary. The engine is busy
// for kEngineSetup plus the bytes it touches (read and written) at
// kEngineBytesPerMicrosecond.
//
// DMA channels (offsets in the DMA BAR, 32-bit accesses only):
//   0x97C / 0x9C4   read channel set-up (1 / 0); 0x99C / 0xA18 write channel's;
//                   a channel is set up once both were written with these
//                   values since reset (0 is also the power-on value of the
//                   second, but only its write sets the channel up)
//   0xA6C direction (0: VRAM to memory, 0x80000000: memory to VRAM),
//   0xA70 control (0x04000008), 0xA78 byte count, 0xA7C/0xA80 source
//   low/high, 0xA84/0xA88 destination low/high; 0x980 / 0x9A0 start the read
//   / write channel (the write of the start is the last of a transfer),
//   0x9BC / 0xA10 status (bit 0 done), 0x9C8 / 0xA1C acknowledge (write 1
//   clears done).
// GPU addresses: 0x40000000 is VRAM offset 0. A transfer is done kDmaSetup
// plus its bytes at kDmaBytesPerMicrosecond after its start. The run fails
// on a start whose channel is not set up or whose direction does not match,
// a start while the channel runs or its done is not acknowledged, a transfer
// register written while a channel runs, a GPU address range outside VRAM,
// and (through the PCI function) memory the firmware does not own or bus
// mastering off. Other offsets fail the run.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "../Clock.h"
#include "Pcie.h"

namespace zv {

class Board;

class Vq7300 {
 public:
  static constexpr uint16_t kVendorId = 0x5147;  // the maker's, as the firmware's build setting
  static constexpr uint16_t kDeviceId = 0x7200;
  static constexpr uint32_t kClassCode = 0x030000;
  static constexpr uint64_t kRegisterBarSize = 0x800000;
  static constexpr uint64_t kDmaBarSize = 0x10000;
  static constexpr uint64_t kVramGpuAddress = 0x40000000;
  static constexpr uint64_t kFifoPort = 0x205000;
  static constexpr uint64_t kEngineStatus = 0x206048;
  static constexpr uint64_t kTimingEnable = 0x409420;
  static constexpr uint64_t kTimingPitch = 0x409434;
  static constexpr uint64_t kTimingVisible = 0x40943C;
  static constexpr VirtualTime kEngineSetup = kMicrosecond;
  static constexpr uint64_t kEngineBytesPerMicrosecond = 2000;  // 2 GB/s
  static constexpr VirtualTime kDmaSetup = kMicrosecond;
  static constexpr uint64_t kDmaBytesPerMicrosecond = 1000;     // 1 GB/s

  // The GPU of devices.gpu, added to the root complex; null without one.
  static std::shared_ptr<Vq7300> Attach(Board &board, PcieRootComplex &pcie);

  Vq7300(Board &board, const nlohmann::json &description);

  PciFunction &Function() { return *function_; }
  unsigned Version() const { return version_; }
  bool ConsoleOnGpu() const { return console_; }
  std::vector<uint8_t> &Vram() { return vram_; }
  uint32_t VramWord(uint64_t offset) const;
  // The frame buffer BAR and the BARs of the registers and DMA channels.
  unsigned RegisterBar() const { return version_ == 16 ? 3 : 1; }
  unsigned DmaBar() const { return version_ == 16 ? 2 : 3; }

  void SetFault(const std::string &fault, bool on);
  bool HasFault(const std::string &fault) const { return faults_.count(fault) != 0; }

  // What the display shows: nothing until the timing block is enabled, then
  // the visible area read from VRAM with the timing block's pitch.
  struct ScanOut {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pitch = 0;  // bytes
    std::vector<uint32_t> pixels;
  };
  bool ScanOutEnabled() const;
  ScanOut Scan() const;

  // Writes to the clock and timing blocks, in order.
  struct RegisterWrite {
    uint64_t offset;
    uint32_t value;
    VirtualTime time;
  };
  const std::vector<RegisterWrite> &ModeWrites() const { return modeWrites_; }
  uint32_t Register(uint64_t offset) const;

  // Executed 2D commands and DMA transfers.
  struct Command {
    bool copy;
    uint32_t x, y, width, height;
    uint32_t sourceX, sourceY;
    uint32_t colour;
    VirtualTime start, busy;
  };
  const std::vector<Command> &Commands() const { return commands_; }
  struct Transfer {
    bool toScreen;
    uint64_t gpuAddress;
    uint64_t memory;
    uint32_t bytes;
    VirtualTime start, busy;
  };
  const std::vector<Transfer> &Transfers() const { return transfers_; }
  VirtualTime EngineBusyTime() const { return engineBusy_; }
  VirtualTime DmaBusyTime() const { return dmaBusy_; }
  uint64_t CommandWords() const { return commandWords_; }
  // Drops the logs (not the state): a test's own start.
  void ClearLogs();

  nlohmann::json Report() const;
  std::string Summary() const;

  // Register and DMA blocks, as the BAR models reach them.
  uint64_t RegisterRead(uint64_t offset, unsigned width);
  void RegisterWrite32(uint64_t offset, unsigned width, uint64_t value);
  uint64_t DmaRegisterRead(uint64_t offset, unsigned width);
  void DmaRegisterWrite(uint64_t offset, unsigned width, uint64_t value);
  void Reset();

 private:
  struct Channel {
    bool running = false;
    bool done = false;
    VirtualTime doneAt = 0;
  };
  void Word(uint32_t word);
  void ExecuteRectangle();
  uint64_t RectangleOffset(uint32_t base, uint32_t pitch, uint32_t x, uint32_t y, uint32_t row, uint32_t width,
                           const char *what) const;
  void StartTransfer(bool toScreen);
  void UpdateChannel(Channel &channel);
  std::string Where(uint64_t offset) const;

  Board &board_;
  PciFunction *function_ = nullptr;
  unsigned version_ = 17;
  bool console_ = false;
  std::set<std::string> faults_;
  std::vector<uint8_t> vram_;

  std::vector<uint32_t> clockBlock_;   // 0x400000-0x400FFF
  std::vector<uint32_t> timingBlock_;  // 0x409400-0x4094FF
  std::vector<RegisterWrite> modeWrites_;

  // 2D engine: the registers the FIFO loads and the command being decoded.
  uint32_t surfaceBase_ = 0, sourcePitch_ = 0, sourceOrigin_ = 0, colour_ = 0;
  uint32_t loadRegister_ = 0, loadLeft_ = 0;
  uint32_t rectangleWords_[4] = {};
  unsigned rectangleHave_ = 0;
  bool rectangleOpen_ = false;
  VirtualTime engineBusyUntil_ = 0;
  VirtualTime engineBusy_ = 0;
  uint64_t commandWords_ = 0;
  std::vector<Command> commands_;

  // DMA.
  std::vector<uint32_t> dmaRegisters_;
  std::vector<bool> dmaWritten_;  // since reset
  Channel read_, write_;
  VirtualTime dmaBusy_ = 0;
  std::vector<Transfer> transfers_;
};

}  // namespace zv
