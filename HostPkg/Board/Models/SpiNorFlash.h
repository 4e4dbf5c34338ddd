// The board's 16 MiB SPI NOR flash chip, as such a chip behaves: an array
// that erases in 64 KiB blocks to 0xFF and that programming can only clear
// bits in (1 -> 0), in pages of 256 bytes. Erase and program take the
// typical times of a 128 Mbit serial NOR datasheet on the virtual clock, and
// reads take the time of the bytes on a 50 MHz single-bit bus. The SoC maps
// the array read-only into the address space (the read window); the flash
// controller's operations are the member functions. Contents survive every
// reset. Faults can be injected: an erase or program that reports failure,
// a weak cell that does not program, a read the controller reports failed,
// and a power loss in the middle of the chip's work.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <Board/Bus.h>
#include <Board/Clock.h>

namespace zv {

class SpiNorFlash : public Model {
 public:
  static constexpr uint32_t kSize = 16u << 20;
  static constexpr uint32_t kBlockSize = 64u << 10;
  static constexpr uint32_t kBlockCount = kSize / kBlockSize;
  static constexpr uint32_t kPageSize = 256;

  // Where the SoC maps the array when the board description does not say.
  static constexpr uint64_t kDefaultWindow = 0x08000000;

  struct Timing {
    VirtualTime blockErase = 150 * kMillisecond;   // 64 KiB block erase, typical
    VirtualTime pageProgram = 7 * kMillisecond / 10;     // 0.7 ms per 256-byte page, typical
    uint64_t readNanosecondsPerByte = 160;         // 8 clocks at 50 MHz
    VirtualTime command = 1 * kMicrosecond;        // command, address and status poll
  };

  struct Counters {
    uint64_t reads = 0;            // read commands
    uint64_t bytesRead = 0;
    uint64_t erases = 0;           // block erases done
    uint64_t pagePrograms = 0;     // page program commands done
    uint64_t bytesProgrammed = 0;
    uint64_t failedErases = 0;
    uint64_t failedPrograms = 0;
    uint64_t failedReads = 0;
    VirtualTime busy = 0;          // time the chip took for all of it
    std::map<uint32_t, uint64_t> erasesPerBlock;
  };

  // A chip fresh from the factory (all 0xFF), or with the given contents
  // (at most kSize bytes; the rest erased), taken over without a copy.
  explicit SpiNorFlash(Clock &clock, std::vector<uint8_t> contents = {});

  // The read window: loads of 1 to 8 bytes. Stores fault as on the board.
  uint64_t Read(uint64_t offset, unsigned width) override;
  void Write(uint64_t offset, unsigned width, uint64_t value) override;
  void Reset(ResetKind) override {}

  // The controller's operations. Each returns false when the chip (or the
  // controller, for reads) reports a failure; offsets and lengths outside
  // the chip fail the run, as they would be a driver bug.
  bool ReadArray(uint32_t offset, uint8_t *buffer, uint32_t length);
  // Erases the 64 KiB block at offset (which must be block-aligned).
  bool EraseBlock(uint32_t offset);
  // Programs length bytes page by page: each byte becomes old AND new.
  bool Program(uint32_t offset, const uint8_t *data, uint32_t length);

  const std::vector<uint8_t> &Contents() const { return array_; }
  std::vector<uint8_t> &MutableContents() { return array_; }
  void Load(const std::vector<uint8_t> &contents);

  const Counters &Stats() const { return counters_; }
  void ClearStats() { counters_ = Counters(); }
  Timing &Times() { return timing_; }

  // Fault injection. times < 0: for ever.
  // The next erases of the block holding offset report failure and erase nothing.
  void InjectEraseFailure(uint32_t offset, int times = 1);
  // The next programs touching the block holding offset report failure and
  // program nothing.
  void InjectProgramFailure(uint32_t offset, int times = 1);
  // A weak cell: while it lasts, bit 0 of the byte at offset does not
  // program (it reads back 1 after a program that clears it).
  void InjectWeakCell(uint32_t offset, int times = -1);
  // The next reads report failure (the controller timed out).
  void InjectReadFailure(int times = 1);
  // The board's power fails (PowerLoss is thrown out of the operation), once:
  // right after the next erase of the block at `offset` is done, or
  // (`inProgram`) while the next program reaching the byte at `offset`
  // works: every byte of it before that one took its value, that byte and
  // the rest of its page only part of it (the low half of the bits each
  // clears), no byte after that page.
  struct PowerCut {
    uint32_t offset;
    bool inProgram = false;
  };
  void InjectPowerLoss(PowerCut cut);
  // When the power failed (0: not yet).
  VirtualTime PowerLostAt() const { return powerLostAt_; }
  void ClearFaults();

 private:
  static bool Take(std::map<uint32_t, int> &faults, uint32_t key);
  void Busy(VirtualTime time);
  void Check(uint32_t offset, uint64_t length, const char *what) const;
  [[noreturn]] void LosePower(const std::string &where);

  Clock &clock_;
  std::vector<uint8_t> array_;
  Timing timing_;
  Counters counters_;
  std::map<uint32_t, int> eraseFaults_;    // by block offset
  std::map<uint32_t, int> programFaults_;  // by block offset
  std::map<uint32_t, int> weakCells_;      // by byte offset
  int readFaults_ = 0;
  std::optional<PowerCut> powerCut_;
  VirtualTime powerLostAt_ = 0;
};

}  // namespace zv
