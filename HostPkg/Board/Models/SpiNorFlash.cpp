/*
 * Simulates a 16 MiB SPI NOR chip as a byte array with timed commands and injectable faults.
 * ReadArray, EraseBlock and Program check their range, charge virtual time, then apply a pending
 * fault or change the array, so a failed command costs time too. Erasing sets bytes to 0xFF and
 * programming can only clear bits, so a block needs an erase before new data can set bits again.
 * An armed power cut ends an erase or program with a PowerLoss exception and leaves the array as
 * far as the chip had got.
 */
#include "SpiNorFlash.h"

#include <algorithm>

#include <Board/Failure.h>

namespace zv {

SpiNorFlash::SpiNorFlash(Clock &clock, std::vector<uint8_t> contents) : clock_(clock), array_(std::move(contents)) {
  // The contents become the array itself: a whole chip image is not copied.
  if (array_.size() > kSize) {
    Fail("SPI flash: contents of " + std::to_string(array_.size()) + " bytes do not fit the 16 MiB chip");
  }
  // Space beyond the contents reads as erased flash.
  array_.resize(kSize, 0xFF);
}

void SpiNorFlash::Load(const std::vector<uint8_t> &contents) {
  if (contents.size() > kSize) {
    Fail("SPI flash: contents of " + std::to_string(contents.size()) + " bytes do not fit the 16 MiB chip");
  }
  // Old data past the end of a shorter image must not survive. Counters and injected faults are
  // left alone.
  std::fill(array_.begin(), array_.end(), 0xFF);
  std::copy(contents.begin(), contents.end(), array_.begin());
}

void SpiNorFlash::Check(uint32_t offset, uint64_t length, const char *what) const {
  // Added in 64 bits, because in 32 bits an offset such as 0xFFFFFFFF plus 2 would wrap to 1 and
  // pass.
  if (static_cast<uint64_t>(offset) + length > kSize) {
    Fail(std::string("SPI flash: ") + what + " of " + std::to_string(length) + " bytes at " + Hex(offset) +
         " passes the end of the chip");
  }
}

void SpiNorFlash::Busy(VirtualTime time) {
  counters_.busy += time;
  clock_.Advance(time);
}

// Uses up one failure for the key. A count of 2 fails two commands and lets the third pass; a
// negative count is not used up and fails until it is replaced or cleared.
bool SpiNorFlash::Take(std::map<uint32_t, int> &faults, uint32_t key) {
  auto it = faults.find(key);
  if (it == faults.end() || it->second == 0) {
    return false;
  }
  if (it->second > 0) {
    it->second--;
  }
  return true;
}

uint64_t SpiNorFlash::Read(uint64_t offset, unsigned width) {
  uint64_t value = 0;
  for (unsigned i = 0; i < width; i++) {
    // The lowest address gives the lowest byte: 0x12 followed by 0x34 reads as 0x3412. An offset
    // past the array makes at() throw.
    value |= static_cast<uint64_t>(array_.at(offset + i)) << (8 * i);
  }
  return value;
}

void SpiNorFlash::Write(uint64_t offset, unsigned width, uint64_t value) {
  Fail("SPI flash: store of " + std::to_string(width) + " bytes to the read-only window at offset " + Hex(offset));
}

bool SpiNorFlash::ReadArray(uint32_t offset, uint8_t *buffer, uint32_t length) {
  Check(offset, length, "read");
  // The per-byte part is divided by 100 and rounded up: a product of 250 counts as 3.
  Busy(timing_.command + (length * timing_.readNanosecondsPerByte + 99) / 100);
  if (readFaults_ != 0) {
    if (readFaults_ > 0) {
      readFaults_--;
    }
    counters_.failedReads++;
    return false;
  }
  std::copy_n(array_.begin() + offset, length, buffer);
  counters_.reads++;
  counters_.bytesRead += length;
  return true;
}

bool SpiNorFlash::EraseBlock(uint32_t offset) {
  if (offset % kBlockSize != 0) {
    Fail("SPI flash: block erase at " + Hex(offset) + ", not a 64 KiB boundary");
  }
  Check(offset, kBlockSize, "erase");
  Busy(timing_.command + timing_.blockErase);
  if (Take(eraseFaults_, offset)) {
    counters_.failedErases++;
    return false;
  }
  std::fill_n(array_.begin() + offset, kBlockSize, 0xFF);
  counters_.erases++;
  counters_.erasesPerBlock[offset]++;
  // The cut's offset is rounded down to its block, so 0x12345 matches the erase at 0x10000. The
  // block is already erased and counted by then, since LosePower throws.
  if (powerCut_ && !powerCut_->inProgram && powerCut_->offset / kBlockSize * kBlockSize == offset) {
    LosePower("after the erase of the block at " + Hex(offset));
  }
  return true;
}

bool SpiNorFlash::Program(uint32_t offset, const uint8_t *data, uint32_t length) {
  Check(offset, length, "program");
  // Must come before the page count below, where end - 1 relies on at least one byte.
  if (length == 0) {
    return true;
  }

  // A fault on any block the range touches fails the whole command.
  bool fail = false;
  for (uint32_t block = offset / kBlockSize * kBlockSize; block < offset + length; block += kBlockSize) {
    // Take stands first so that it runs for each block, even when an earlier one has already
    // failed the command.
    fail = Take(programFaults_, block) || fail;
  }

  // A power loss in the range stops the program in the page of its byte:
  // the chip got as far as `end`, the bytes from `partFrom` on part-way.
  const bool cut = !fail && powerCut_ && powerCut_->inProgram && powerCut_->offset >= offset &&
                   powerCut_->offset - offset < length;
  const uint32_t end = cut ? std::min(offset + length, (powerCut_->offset / kPageSize + 1) * kPageSize) : offset + length;
  const uint32_t partFrom = cut ? powerCut_->offset : end;
  // Counts pages touched, not bytes: with 256-byte pages, 0x20 bytes at 0x1F0 would touch 2.
  const uint32_t pages = (end - 1) / kPageSize - offset / kPageSize + 1;
  Busy(pages * (timing_.command + timing_.pageProgram));
  if (fail) {
    counters_.failedPrograms++;
    return false;
  }

  // Weak cells in the range keep bit 0 as it was where it should clear.
  std::vector<std::pair<uint32_t, uint8_t>> kept;
  for (auto cell = weakCells_.lower_bound(offset); cell != weakCells_.end() && cell->first < end; ++cell) {
    if (cell->second != 0 && (data[cell->first - offset] & 1) == 0) {
      if (cell->second > 0) {
        cell->second--;
      }
      // The old bit has to be saved before the loop below overwrites it.
      kept.emplace_back(cell->first, array_[cell->first] & 1);
    }
  }
  uint8_t *cells = array_.data() + offset;
  for (uint32_t i = 0; i < end - offset; i++) {
    // Of the bits a byte from a cut on clears, only the low half did.
    cells[i] &= offset + i >= partFrom ? data[i] | 0xF0 : data[i];
  }
  for (const auto &[at, bit] : kept) {
    array_[at] |= bit;
  }
  // Counted before LosePower, whose exception would skip it.
  counters_.pagePrograms += pages;
  counters_.bytesProgrammed += end - offset;
  if (cut) {
    LosePower("while programming the byte at " + Hex(partFrom));
  }
  return true;
}

// Stored under the block's first offset, the key EraseBlock looks up. A new count replaces the old
// one, and 0 switches the fault off.
void SpiNorFlash::InjectEraseFailure(uint32_t offset, int times) { eraseFaults_[offset / kBlockSize * kBlockSize] = times; }

void SpiNorFlash::InjectProgramFailure(uint32_t offset, int times) {
  programFaults_[offset / kBlockSize * kBlockSize] = times;
}

void SpiNorFlash::InjectWeakCell(uint32_t offset, int times) {
  Check(offset, 1, "weak cell");
  weakCells_[offset] = times;
}

void SpiNorFlash::InjectReadFailure(int times) { readFaults_ = times; }

void SpiNorFlash::InjectPowerLoss(PowerCut cut) {
  Check(cut.offset, 1, "power cut");
  powerCut_ = cut;
  powerLostAt_ = 0;
}

void SpiNorFlash::LosePower(const std::string &where) {
  // Disarmed before the throw, so that the same cut does not strike again when the flash is used
  // after the restart.
  powerCut_.reset();
  powerLostAt_ = clock_.Now();
  throw PowerLoss{"SPI flash: power lost " + where};
}

// Drops pending faults only; the array, the counters and the time of the last power loss stay.
void SpiNorFlash::ClearFaults() {
  eraseFaults_.clear();
  programFaults_.clear();
  weakCells_.clear();
  readFaults_ = 0;
  powerCut_.reset();
}

}  // namespace zv
