/*
 * Simulates SAS and SATA disks as targets that turn one exchange into one Answer holding response,
 * data, error record and latency. At the bottom is a byte store backed by an image file, by
 * memory, or by a file with the changes kept in memory. Above it a shared layer keeps counters,
 * computes times and uses up injected faults, and one command interpreter per protocol sits on
 * top. A well-formed command passes Begin, which may fail it, then the fault and range checks,
 * then the data transfer, and ends in Finish, which sets the timing. The functions at the end
 * build disks from the board's JSON, place an image file in a slot and report the counters.
 */
#include "SasDisk.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <Board/BoardConfig.h>
#include <Board/Failure.h>

namespace zv {

namespace {

// The casts come before the shifts because a plain uint8_t promotes to int, where a top byte of
// 0x80 or more shifted by 24 would not fit.
uint32_t Be32(const uint8_t *b) { return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3]; }
uint64_t Be64(const uint8_t *b) { return (uint64_t(Be32(b)) << 32) | Be32(b + 4); }
// Stores the low length bytes of value, highest first: 0x1234 with length 4 becomes 00 00 12 34.
// Higher bytes are dropped silently, and length must not exceed 8 or the shift reaches the width
// of the type.
void PutBe(uint8_t *b, uint64_t value, unsigned length) {
  for (unsigned i = 0; i < length; i++) b[i] = uint8_t(value >> (8 * (length - 1 - i)));
}

std::string OpcodeName(uint8_t opcode) {
  static const char *digits = "0123456789ABCDEF";
  return std::string("0x") + digits[opcode >> 4] + digits[opcode & 15];
}

// ATA strings: two characters a word, the first in the high byte.
void AtaString(std::array<uint16_t, 256> &w, unsigned first, unsigned words, const std::string &text) {
  // Text longer than 2 x words is cut and shorter text is padded with spaces: "0001" in 4 words
  // gives "00", "01" and two words of blanks.
  for (unsigned i = 0; i < words; i++) {
    const char a = 2 * i < text.size() ? text[2 * i] : ' ';
    const char b = 2 * i + 1 < text.size() ? text[2 * i + 1] : ' ';
    w[first + i] = uint16_t((uint8_t(a) << 8) | uint8_t(b));
  }
}

// Status bits, which go in byte 2 of the answer FIS; the error bits below go in byte 3.
constexpr uint8_t kAtaDrdy = 0x40, kAtaDsc = 0x10, kAtaErr = 0x01, kAtaBsy = 0x80;
constexpr uint8_t kAtaAbrt = 0x04, kAtaIdnf = 0x10, kAtaUnc = 0x40;

}  // namespace

// ------------------------------------------------------------- the image

DiskStore::DiskStore(const std::string &path, bool snapshot) : path_(path), snapshot_(snapshot) {
  // With no path there is no file: writes live in the chunk map and unwritten ranges read as
  // zeros.
  if (path.empty()) {
    return;
  }
  // A snapshot opens the file read-only and needs it to exist. Otherwise a missing file is created
  // empty, which reads as a blank disk because ReadFile fills with zeros past the end.
  fd_ = snapshot ? ::open(path.c_str(), O_RDONLY) : ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
  if (fd_ < 0) {
    Fail("disk image " + path + " cannot be opened: " + std::strerror(errno));
  }
}

DiskStore::~DiskStore() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

void DiskStore::ReadFile(uint64_t offset, uint8_t *out, size_t length) const {
  size_t done = 0;
  // pread may return fewer bytes than asked, so the loop goes on from where it stopped. It takes
  // its own offset and leaves the descriptor's file position alone.
  while (done < length) {
    const ssize_t n = ::pread(fd_, out + done, length - done, off_t(offset + done));
    if (n < 0) {
      Fail("disk image " + path_ + " read failed: " + std::strerror(errno));
    }
    if (n == 0) {
      std::memset(out + done, 0, length - done);  // past the end: zeros
      return;
    }
    done += size_t(n);
  }
}

// Chunks written since the start hold the data; other reads go to the file
// (zeros without one).
void DiskStore::Read(uint64_t offset, uint8_t *out, size_t length) const {
  // Without snapshot, writes go straight to the file, so the file is current and the chunk map is
  // not consulted.
  if (fd_ >= 0 && !snapshot_) {
    ReadFile(offset, out, length);
    return;
  }
  while (length != 0) {
    // The range is split at chunk borders: a read that starts 16 bytes before the end of a chunk
    // copies those 16 bytes, then goes on at the next chunk's base.
    const uint64_t base = offset / kChunk * kChunk;
    const size_t at = size_t(offset - base);
    const size_t n = std::min<size_t>(length, kChunk - at);
    // A chunk in the map is complete, since Write fills it from the file when it creates it, so a
    // hit never has to be merged with file data.
    auto it = chunks_.find(base);
    if (it != chunks_.end()) {
      std::memcpy(out, it->second.data() + at, n);
    } else if (fd_ >= 0) {
      ReadFile(offset, out, n);
    } else {
      std::memset(out, 0, n);
    }
    out += n, offset += n, length -= n;
  }
}

void DiskStore::Write(uint64_t offset, const uint8_t *in, size_t length) {
  if (fd_ >= 0 && !snapshot_) {
    size_t done = 0;
    while (done < length) {
      const ssize_t n = ::pwrite(fd_, in + done, length - done, off_t(offset + done));
      // A result of 0 counts as a failure too; otherwise a write that makes no progress would loop
      // forever.
      if (n <= 0) {
        Fail("disk image " + path_ + " write failed: " + std::strerror(errno));
      }
      done += size_t(n);
    }
    return;
  }
  while (length != 0) {
    const uint64_t base = offset / kChunk * kChunk;
    const size_t at = size_t(offset - base);
    const size_t n = std::min<size_t>(length, kChunk - at);
    auto it = chunks_.find(base);
    if (it == chunks_.end()) {
      // The first write to a chunk creates it whole. In a snapshot the file's contents must be
      // loaded before the new bytes are copied in, or the rest of the chunk would read back as
      // zeros.
      it = chunks_.emplace(base, std::vector<uint8_t>(kChunk, 0)).first;
      if (fd_ >= 0) {
        ReadFile(base, it->second.data(), kChunk);
      }
    }
    std::memcpy(it->second.data() + at, in, n);
    in += n, offset += n, length -= n;
  }
}

// ------------------------------------------------------------ any disk

Disk::Disk(Config config) : config_(std::move(config)), store_(config_.image, config_.snapshot) {}

// Direct access to the stored blocks, outside the command path: no command or byte counters, no
// faults, no time.
std::vector<uint8_t> Disk::ReadImage(uint64_t lba, uint64_t blocks) const {
  std::vector<uint8_t> data(blocks * config_.blockSize);
  store_.Read(lba * config_.blockSize, data.data(), data.size());
  return data;
}

void Disk::WriteImage(uint64_t lba, const std::vector<uint8_t> &data) {
  // The length comes from the data, which need not be a whole number of blocks.
  store_.Write(lba * config_.blockSize, data.data(), data.size());
}

VirtualTime Disk::TransferTime(uint64_t bytes) const {
  static constexpr uint64_t kMbps[4] = {1500, 3000, 6000, 12000};
  // Codes 8 to 11 pick 1.5 to 12 Gbit/s, and others are clamped to the nearest. 4096 bytes at code
  // 11 take (409600 + 11999) / 12000 = 35 units, or 3.5 us, rounded up.
  const uint64_t mbps = kMbps[(std::clamp<uint32_t>(config_.rateCode, 8, 11)) - 8];
  // 10 bits a byte on the wire; VirtualTime counts 100 ns.
  return (bytes * 100 + mbps - 1) / mbps;
}

// Counts the command under its name, then decides whether it may run. On false the answer already
// holds the error record, and the caller must finish it at once without touching data.
bool Disk::Begin(const std::string &command, Answer &answer) {
  counters_.commands[command]++;
  Faults &f = config_.faults;
  if (f.transportErrors != 0) {
    // A finite count is used up one command at a time in the disk's own config; kAlways is left as
    // it is, so it never runs out.
    if (f.transportErrors != kAlways) {
      f.transportErrors--;
    }
    counters_.errorsInjected++;
    answer.errors[0] = 1;  // a transport-layer error seen on the link
    return false;
  }
  return true;
}

// Every answer gets its timing here. bytes serves only to compute the wire time; the data itself
// is already in the answer or the store. A silent answer still adds its latency to the busy time.
Disk::Answer Disk::Finish(Answer answer, uint64_t bytes) {
  answer.latency = config_.latency + TransferTime(bytes) + config_.faults.late;
  if (config_.faults.neverAnswers) {
    answer.silent = true;
  }
  counters_.busy += answer.latency;
  return answer;
}

bool Disk::Touches(const std::optional<uint64_t> &bad, uint64_t lba, uint64_t count) {
  // Subtracting after the >= test avoids the overflow lba + count could have. For lba 100 and
  // count 8, block 107 hits (7 < 8) and 108 does not; a count of 0 touches nothing.
  return bad && *bad >= lba && *bad - lba < count;
}

// Unlike the countdown in Begin, this fault is not used up: each access that covers the block
// fails again.
bool Disk::TransportErrorAt(uint64_t lba, uint64_t count, Answer &answer) {
  if (!Touches(config_.faults.transportErrorLba, lba, count)) {
    return false;
  }
  counters_.errorsInjected++;
  answer.errors[0] = 1;
  return true;
}

// Each call that returns true uses up one failure: with notReady 2, two commands fail and the
// third goes through. Call it only for commands that are meant to be refused.
bool Disk::TakeNotReady() {
  if (config_.faults.notReady == 0) {
    return false;
  }
  config_.faults.notReady--;
  counters_.errorsInjected++;
  return true;
}

void Disk::ReadData(uint64_t lba, uint64_t count, uint32_t unit, std::vector<uint8_t> &out) {
  // The buffer is sized from the command's count, so callers check the range first.
  out.resize(count * unit);
  store_.Read(lba * unit, out.data(), out.size());
  counters_.bytesRead += out.size();
}

void Disk::WriteData(uint64_t lba, uint64_t count, uint32_t unit, const std::vector<uint8_t> &in) {
  const uint64_t want = count * unit;
  if (in.size() != want) {
    counters_.dataOutMismatches++;
  }
  // Only the bytes both sides agree on are written. If 8 blocks of 512 are announced and 3072
  // bytes arrive, those 3072 are stored, the other 1024 on the disk keep their contents, and the
  // mismatch is counted.
  store_.Write(lba * unit, in.data(), std::min<uint64_t>(want, in.size()));
  counters_.bytesWritten += std::min<uint64_t>(want, in.size());
}

// ------------------------------------------------------------ SAS disk

std::array<uint8_t, 28> SasDisk::Identify() const {
  std::array<uint8_t, 28> frame{};
  frame[0] = 1 << 4;   // end device, IDENTIFY
  frame[3] = 0x08;     // SSP target
  // The address fills bytes 12 to 19, big-endian.
  PutBe(&frame[12], config_.address, 8);
  return frame;
}

// Builds a failed command's answer and also keeps the sense data in sense_ for a later REQUEST
// SENSE. Each call replaces the sense kept before.
SasDisk::Answer SasDisk::Check(uint8_t key, uint8_t asc, uint8_t ascq) {
  sense_ = {};
  sense_[0] = 0x70;  // current error, fixed format
  sense_[2] = key;
  // Counts the bytes after this one: 8 + 10 makes 18 bytes of sense.
  sense_[7] = 10;
  sense_[12] = asc;
  sense_[13] = ascq;
  Answer a;
  a.response.assign(24 + sense_.size(), 0);
  a.response[10] = 2;     // SENSE DATA
  a.response[11] = 0x02;  // CHECK CONDITION
  // The sense length goes in bytes 16 to 19 of the 24-byte header; the sense data follows the
  // header.
  PutBe(&a.response[16], sense_.size(), 4);
  std::copy(sense_.begin(), sense_.end(), a.response.begin() + 24);
  return a;
}

SasDisk::Answer SasDisk::Serve(const Exchange &ex) {
  return ex.protocol == Protocol::Task ? ServeTask(ex) : ServeCommand(ex);
}

// Task management answers even when commands go unanswered.
SasDisk::Answer SasDisk::ServeTask(const Exchange &ex) {
  Answer a = ServeTaskFunction(ex);
  // Finish may have set silent from neverAnswers, so it has to be cleared after that call. The
  // added lateness stays in the latency.
  a.silent = false;
  return a;
}

SasDisk::Answer SasDisk::ServeTaskFunction(const Exchange &ex) {
  Answer a;
  // A frame too short to hold the function byte counts as function 0 and is answered as not
  // supported.
  const uint8_t function = ex.frame.size() > 10 ? ex.frame[10] : 0;
  if (!Begin(function == 0x02 ? "ABORT TASK SET" : "TMF " + OpcodeName(function), a)) {
    return Finish(a, 0);
  }
  a.response.assign(24, 0);
  // The fault returns the bare 24-byte header, whose zero in byte 10 says that no response data
  // follows.
  if (function == 0x02 && config_.faults.abortTaskSetWithoutResponse) {
    counters_.errorsInjected++;
    return Finish(a, 0);
  }
  a.response.resize(28, 0);
  a.response[10] = 1;  // RESPONSE DATA
  // The length 4 in bytes 20 to 23 announces bytes 24 to 27; the response code is the last of
  // them.
  PutBe(&a.response[20], 4, 4);
  a.response[27] = function == 0x02 ? 0x00 : 0x04;  // complete / not supported
  return Finish(a, 0);
}

SasDisk::Answer SasDisk::ServeCommand(const Exchange &ex) {
  Answer a;
  // The 16-byte CDB lies in bytes 12 to 27 of the command frame. The length check here lets the
  // cases below index it freely; a shorter frame is refused before Begin and so is not counted.
  const uint8_t *cdb = ex.frame.size() >= 28 ? &ex.frame[12] : nullptr;
  if (cdb == nullptr) {
    return Finish(Check(0x05, 0x20, 0x00), 0);
  }
  const uint8_t op = cdb[0];
  if (!Begin(OpcodeName(op), a)) {
    return Finish(a, 0);
  }
  // TakeNotReady stands last so that INQUIRY, REQUEST SENSE and REPORT LUNS neither fail nor use
  // up one of the not-ready answers.
  if (op != 0x12 && op != 0x03 && op != 0xA0 && TakeNotReady()) {
    return Finish(Check(0x02, 0x04, 0x01), 0);  // becoming ready
  }
  // 24 zero bytes are a good status without sense or response data; the cases below only add data
  // in.
  a.response.assign(24, 0);
  const auto reply = [&](std::vector<uint8_t> data, uint32_t allocation) {
    // Cuts the data to the allocation length and never pads it: INQUIRY's 36 bytes with an
    // allocation of 5 send 5, with 255 send 36.
    data.resize(std::min<size_t>(data.size(), allocation));
    a.dataIn = std::move(data);
  };
  // An empty disk reports 0 here, because 0 - 1 would wrap to the largest LBA.
  const uint64_t lastLba = config_.blocks == 0 ? 0 : config_.blocks - 1;
  switch (op) {
    case 0x00:  // TEST UNIT READY
      break;
    case 0x03: {  // REQUEST SENSE
      // The sense is copied before it is cleared, so it is handed out once and a second REQUEST
      // SENSE gets NO SENSE. Commands that succeed leave sense_ alone.
      std::vector<uint8_t> sense(sense_.begin(), sense_.end());
      if (sense[0] == 0) {
        sense[0] = 0x70, sense[7] = 10;  // NO SENSE
      }
      sense_ = {};
      reply(sense, cdb[4]);
      break;
    }
    case 0x12: {  // INQUIRY, standard data
      // The bit asks for a vital product data page, and only standard data is offered.
      if (cdb[1] & 1) {
        return Finish(Check(0x05, 0x24, 0x00), 0);
      }
      std::vector<uint8_t> data(36, ' ');
      // Byte 4 counts the bytes after it: 5 + 31 gives the 36 bytes of the buffer.
      data[0] = 0x00, data[1] = 0, data[2] = 0x06, data[3] = 0x02, data[4] = 31, data[5] = data[6] = data[7] = 0;
      std::memcpy(&data[8], "ZVSIM   ", 8);
      std::memcpy(&data[16], "SAS DISK        ", 16);
      std::memcpy(&data[32], "0001", 4);
      reply(data, (uint32_t(cdb[3]) << 8) | cdb[4]);
      break;
    }
    case 0xA0: {  // REPORT LUNS: LUN 0
      std::vector<uint8_t> data(16, 0);
      // The list length is 8, one entry, and that entry's zeros are LUN 0.
      PutBe(&data[0], 8, 4);
      reply(data, Be32(&cdb[6]));
      break;
    }
    case 0x25: {  // READ CAPACITY (10)
      std::vector<uint8_t> data(8, 0);
      // The field has 32 bits, so a larger disk reports 0xFFFFFFFF, which sends the host to READ
      // CAPACITY (16). Without the cap PutBe would keep only the low half of the LBA.
      const uint64_t reported = config_.faults.readCapacityLastLba.value_or(std::min<uint64_t>(lastLba, 0xFFFFFFFF));
      PutBe(&data[0], reported, 4);
      PutBe(&data[4], config_.faults.readCapacityBlockSize.value_or(config_.blockSize), 4);
      reply(data, 8);
      break;
    }
    case 0x9E: {  // SERVICE ACTION IN: READ CAPACITY (16)
      // This opcode is shared by several services; the low 5 bits of byte 1 select one.
      if ((cdb[1] & 0x1F) != 0x10) {
        return Finish(Check(0x05, 0x24, 0x00), 0);
      }
      std::vector<uint8_t> data(32, 0);
      PutBe(&data[0], config_.faults.readCapacity16LastLba.value_or(lastLba), 8);
      PutBe(&data[8], config_.faults.readCapacityBlockSize.value_or(config_.blockSize), 4);
      reply(data, Be32(&cdb[10]));
      break;
    }
    case 0x28: case 0x2A: case 0x88: case 0x8A: {
      const bool longForm = op >= 0x88;
      const uint64_t lba = longForm ? Be64(&cdb[2]) : Be32(&cdb[2]);
      // The short form has a 16-bit count, the long form 32 bits. A count of 0 stays 0 here,
      // whereas the SATA commands turn it into their maximum.
      const uint64_t count = longForm ? Be32(&cdb[10]) : ((uint32_t(cdb[7]) << 8) | cdb[8]);
      const bool write = op == 0x2A || op == 0x8A;
      if (!InRange(lba, count)) {
        return Finish(Check(0x05, 0x21, 0x00), 0);  // LBA out of range
      }
      // Range, medium and transport checks all come before the transfer, so a write that fails one
      // of them changes nothing on the disk.
      if (Touches(config_.faults.mediumErrorLba, lba, count)) {
        counters_.errorsInjected++;
        return Finish(write ? Check(0x03, 0x0C, 0x00) : Check(0x03, 0x11, 0x00), 0);
      }
      // The error goes into a fresh answer, because a already holds a good status that must not
      // accompany it.
      if (Answer t; TransportErrorAt(lba, count, t)) {
        return Finish(t, 0);
      }
      if (write) {
        WriteData(lba, count, config_.blockSize, ex.dataOut);
      } else {
        ReadData(lba, count, config_.blockSize, a.dataIn);
      }
      return Finish(a, count * config_.blockSize);
    }
    default:
      return Finish(Check(0x05, 0x20, 0x00), 0);  // invalid command operation code
  }
  return Finish(a, a.dataIn.size());
}

// ----------------------------------------------------------- SATA disk

std::array<uint16_t, 256> SataDisk::IdentifyData() const {
  const Config &c = config_;
  std::array<uint16_t, 256> w{};
  w[0] = 0x0040;
  // The serial number is the low 24 bits of the address in decimal, so disks whose addresses
  // differ only above those bits share one.
  AtaString(w, 10, 10, "ZVSIM" + std::to_string(c.address & 0xFFFFFF));
  AtaString(w, 23, 4, "0001");
  AtaString(w, 27, 20, "ZVSIM SATA DISK");
  w[47] = 0x8010;
  // ServeStp makes the same test before it accepts a DMA command, so the two must change together.
  const bool dma = c.udmaSupported != 0 || c.mdmaSupported != 0;
  w[49] = uint16_t((1 << 9) | (dma ? 1 << 8 : 0));
  w[53] = 0x0006;
  // The 28-bit capacity stops at 0x0FFFFFFF; the full count is in words 100 to 103 when LBA48 is
  // supported.
  const uint64_t lba28 = std::min<uint64_t>(c.blocks, 0x0FFFFFFF);
  w[60] = uint16_t(lba28), w[61] = uint16_t(lba28 >> 16);
  w[63] = uint16_t(c.mdmaSupported & 7);
  // The field holds the depth less one: 32 is stored as 31.
  w[75] = uint16_t(c.ncqDepth == 0 ? 0 : c.ncqDepth - 1);
  w[76] = uint16_t(0x000E | (c.ncqDepth != 0 ? 1 << 8 : 0));
  w[80] = 0x01F0;
  w[82] = 0x4000;
  // Word 83 says LBA48 is supported, word 86 that it is enabled. ServeStp needs both for the
  // 48-bit commands.
  w[83] = uint16_t(0x4000 | (c.lba48 ? 1 << 10 : 0));
  w[84] = 0x4000;
  w[86] = uint16_t(c.lba48 && c.lba48Enabled ? 1 << 10 : 0);
  w[87] = 0x4000;
  // Supported modes are in the low byte, the selected one in the high byte: 0x7F with mode 6 gives
  // 0x407F. A negative udmaSelected selects none.
  w[88] = uint16_t((c.udmaSupported & 0x7F) | (c.udmaSelected >= 0 ? (1 << (8 + c.udmaSelected)) : 0));
  if (c.lba48) {
    for (unsigned i = 0; i < 4; i++) w[100 + i] = uint16_t(c.blocks >> (16 * i));
  }
  w[106] = 0x4000;
  // Sectors other than 512 bytes need the flag in word 106 and their size in 16-bit words: 4096
  // bytes give 2048 in words 117 and 118.
  if (c.blockSize != 512) {
    w[106] |= 1 << 12;
    const uint32_t words = c.blockSize / 2;
    w[117] = uint16_t(words), w[118] = uint16_t(words >> 16);
  }
  // The overrides come before the checksum, so altered data still carries a valid integrity word.
  // Word 255 itself cannot be overridden.
  for (const auto &[word, value] : c.faults.identifyWords) {
    if (word < 255) w[word] = value;
  }
  // Integrity word: signature A5h and the checksum of the 512 bytes.
  uint8_t sum = 0xA5;
  // The sum starts at A5h because the signature byte counts too. If it ends at 0x30, the high byte
  // becomes 0xD0 and all 512 bytes add up to 0 modulo 256.
  for (unsigned i = 0; i < 255; i++) sum = uint8_t(sum + (w[i] & 0xFF) + (w[i] >> 8));
  w[255] = uint16_t(0x00A5 | (uint8_t(-sum) << 8));
  return w;
}

// Builds the device-to-host register FIS. count lands in bytes 12 and 13, where some commands
// return a result, and the LBA bytes stay 0 unless the caller sets them.
SataDisk::Answer SataDisk::Status(uint8_t status, uint8_t error, uint16_t count) {
  Answer a;
  a.response.assign(20, 0);
  a.response[0] = 0x34;
  a.response[2] = status;
  a.response[3] = error;
  a.response[12] = uint8_t(count);
  a.response[13] = uint8_t(count >> 8);
  return a;
}

SataDisk::Answer SataDisk::ServeStp(const Exchange &ex) {
  Answer a;
  // Anything but a full host-to-device register FIS is aborted before Begin, so it appears in
  // neither the counters nor the history.
  if (ex.frame.size() < 20 || ex.frame[0] != 0x27) {
    return Finish(Status(kAtaDrdy | kAtaDsc | kAtaErr, kAtaAbrt), 0);
  }
  const uint8_t *fis = ex.frame.data();
  // Bit 7 of byte 1 marks a command; when it is clear the frame only updates the control register.
  if ((fis[1] & 0x80) == 0) {
    // Device Control: SRST asserted, then released.
    const bool srst = (fis[15] & 0x04) != 0;
    history_.push_back(srst ? kReset : kRelease);
    if (!Begin(srst ? "reset" : "release", a)) {
      return Finish(a, 0);
    }
    if (srst) {
      // A soft reset takes two frames: the first sets inReset_ and is answered busy, the second
      // clears it and returns the signature.
      inReset_ = true;
      return Finish(Status(kAtaBsy, 0), 0);
    }
    // Saved before the flag is cleared: only a release that follows a reset reports 0x01, the
    // passed diagnostic, in the error byte.
    const bool wasReset = inReset_;
    inReset_ = false;
    Answer s = Status(kAtaDrdy | kAtaDsc, wasReset ? 0x01 : 0x00, 1);
    s.response[4] = 1;  // signature: LBA 0x000001, count 1 (ATA device)
    return Finish(s, 0);
  }

  const uint8_t cmd = fis[2];
  // Recorded before Begin, so the history also holds commands that then fail with an injected
  // error.
  history_.push_back(cmd);
  if (!Begin(OpcodeName(cmd), a)) {
    return Finish(a, 0);
  }
  // Fails each command for as long as it is set, and comes first so that no not-ready count is
  // used up. Reset and release frames have returned already.
  if (config_.faults.d2hError) {
    counters_.errorsInjected++;
    return Finish(Status(kAtaDrdy | kAtaDsc | kAtaErr, kAtaAbrt), 0);
  }
  if (TakeNotReady()) {
    return Finish(Status(kAtaDrdy | kAtaDsc | kAtaErr, kAtaAbrt), 0);
  }
  // ext marks the 48-bit commands and dmaCmd the DMA ones. They overlap in 0x25 and 0x35, and rw
  // adds the 28-bit PIO pair 0x20 and 0x30.
  const bool ext = cmd == 0x24 || cmd == 0x25 || cmd == 0x34 || cmd == 0x35;
  const bool dmaCmd = cmd == 0x25 || cmd == 0x35 || cmd == 0xC8 || cmd == 0xCA;
  const bool rw = ext || dmaCmd || cmd == 0x20 || cmd == 0x30;
  switch (cmd) {
    case 0xEC: {
      const std::array<uint16_t, 256> w = IdentifyData();
      a = Status(kAtaDrdy | kAtaDsc, 0);
      a.dataIn.resize(512);
      // Words go out low byte first, so the strings arrive with each pair swapped: "ZV" is sent as
      // "VZ".
      for (unsigned i = 0; i < 256; i++) a.dataIn[2 * i] = uint8_t(w[i]), a.dataIn[2 * i + 1] = uint8_t(w[i] >> 8);
      return Finish(a, 512);
    }
    case 0xE5:
      // The power mode is returned in the count field.
      return Finish(Status(kAtaDrdy | kAtaDsc, 0, config_.standby ? 0x00 : 0xFF), 0);
    default:
      break;
  }
  if (!rw) {
    return Finish(Status(kAtaDrdy | kAtaDsc | kAtaErr, kAtaAbrt), 0);
  }
  const bool dma = config_.udmaSupported != 0 || config_.mdmaSupported != 0;
  // Commands are accepted only as far as IdentifyData announces them: 48-bit ones need LBA48
  // supported and enabled, DMA ones need some DMA mode.
  if ((ext && !(config_.lba48 && config_.lba48Enabled)) || (dmaCmd && !dma)) {
    return Finish(Status(kAtaDrdy | kAtaDsc | kAtaErr, kAtaAbrt), 0);
  }
  // LBA bits 0 to 23 are in bytes 4 to 6 in both forms. The 48-bit form continues in bytes 8 to
  // 10, the 28-bit form in the low half of byte 7.
  uint64_t lba = uint64_t(fis[4]) | (uint64_t(fis[5]) << 8) | (uint64_t(fis[6]) << 16);
  uint64_t count;
  if (ext) {
    lba |= (uint64_t(fis[8]) << 24) | (uint64_t(fis[9]) << 32) | (uint64_t(fis[10]) << 40);
    count = uint64_t(fis[12]) | (uint64_t(fis[13]) << 8);
    // A count of 0 means the largest transfer: 65536 sectors here, 256 in the 28-bit form.
    count = count == 0 ? 65536 : count;
  } else {
    lba |= uint64_t(fis[7] & 0x0F) << 24;
    count = fis[12] == 0 ? 256 : fis[12];
  }
  if (!InRange(lba, count)) {
    return Finish(Status(kAtaDrdy | kAtaDsc | kAtaErr, kAtaIdnf), 0);
  }
  if (Touches(config_.faults.mediumErrorLba, lba, count)) {
    counters_.errorsInjected++;
    return Finish(Status(kAtaDrdy | kAtaDsc | kAtaErr, kAtaUnc), 0);
  }
  if (Answer t; TransportErrorAt(lba, count, t)) {
    return Finish(t, 0);
  }
  const bool write = cmd == 0x30 || cmd == 0x34 || cmd == 0x35 || cmd == 0xCA;
  // The status must be set before ReadData runs, since it replaces the whole answer, dataIn
  // included.
  a = Status(kAtaDrdy | kAtaDsc, 0);
  if (write) {
    WriteData(lba, count, config_.blockSize, ex.dataOut);
  } else {
    ReadData(lba, count, config_.blockSize, a.dataIn);
  }
  return Finish(a, count * config_.blockSize);
}

// --------------------------------------------------- board configuration

std::string DiskImagePath(const std::string &image) {
  static const std::string kBuild = "$build/";
  // Only a leading "$build/" is replaced: with ZV_BUILD=/tmp/b, "$build/a.img" becomes
  // "/tmp/b/a.img". If the variable is unset or empty, the directory fixed at compile time is
  // used.
  if (image.compare(0, kBuild.size(), kBuild) != 0) {
    return image;
  }
  const char *build = std::getenv("ZV_BUILD");
  const std::string root = build != nullptr && *build != '\0' ? build : ZV_BOARD_BUILD_DIR;
  return root + "/" + image.substr(kBuild.size());
}

std::shared_ptr<Disk> MakeDisk(const nlohmann::json &e, const std::string &where) {
  // A missing key gives the fallback; a present one is parsed under its full path in the
  // configuration.
  const auto number = [&](const nlohmann::json &j, const char *key, uint64_t fallback) -> uint64_t {
    return j.contains(key) ? ConfigNumber(j[key], where + "." + key) : fallback;
  };
  Disk::Config c;
  const std::string type = e.value("type", std::string("sas"));
  if (type != "sas" && type != "sata") {
    Fail(where + ": disk type \"" + type + "\" is neither sas nor sata");
  }
  c.address = number(e, "address", 0);
  c.blockSize = uint32_t(number(e, "blockSize", 512));
  if (c.blockSize != 512 && c.blockSize != 4096) {
    Fail(where + ": block size " + std::to_string(c.blockSize) + " (512 or 4096)");
  }
  // The default is 0x100000 blocks, 512 MiB at 512 bytes each. The size is not taken from the
  // image file here; PlaceDiskImage does that.
  c.blocks = number(e, "blocks", 0x100000);
  c.image = DiskImagePath(e.value("image", std::string()));
  c.snapshot = e.value("snapshot", false);
  c.latency = number(e, "latencyUs", 50) * kMicrosecond;
  c.rateCode = uint32_t(number(e, "rateCode", 11));
  c.lba48 = e.value("lba48", true);
  c.lba48Enabled = e.value("lba48Enabled", true);
  c.udmaSupported = uint8_t(number(e, "udmaSupported", 0x7F));
  c.udmaSelected = e.contains("udmaSelected") ? e["udmaSelected"].get<int>() : 6;
  c.mdmaSupported = uint8_t(number(e, "mdmaSupported", 0));
  c.ncqDepth = unsigned(number(e, "ncqDepth", 32));
  c.standby = e.value("standby", false);
  if (e.contains("faults")) {
    const nlohmann::json &f = e["faults"];
    Disk::Faults &d = c.faults;
    d.neverAnswers = f.value("neverAnswers", false);
    d.late = number(f, "lateUs", 0) * kMicrosecond;
    d.notReady = uint32_t(number(f, "notReady", 0));
    // The optional faults are set only when their key is present, because 0 is a real block and a
    // default of 0 would make that block fail.
    if (f.contains("mediumErrorLba")) d.mediumErrorLba = number(f, "mediumErrorLba", 0);
    if (f.contains("transportErrorLba")) d.transportErrorLba = number(f, "transportErrorLba", 0);
    if (f.contains("transportErrors")) {
      d.transportErrors = f["transportErrors"] == "always" ? Disk::kAlways : uint32_t(number(f, "transportErrors", 0));
    }
    d.d2hError = f.value("d2hError", false);
    if (f.contains("readCapacityLastLba")) d.readCapacityLastLba = number(f, "readCapacityLastLba", 0);
    if (f.contains("readCapacityBlockSize")) d.readCapacityBlockSize = uint32_t(number(f, "readCapacityBlockSize", 0));
    if (f.contains("readCapacity16LastLba")) d.readCapacity16LastLba = number(f, "readCapacity16LastLba", 0);
    if (f.contains("identifyWords")) {
      for (const auto &[word, value] : f["identifyWords"].items()) {
        // JSON object keys are text, so the word number is parsed as decimal: "83": 0 clears word
        // 83.
        d.identifyWords[unsigned(std::stoul(word))] = uint16_t(ConfigNumber(value, where + ".identifyWords"));
      }
    }
    d.abortTaskSetWithoutResponse = f.value("abortTaskSetWithoutResponse", false);
  }
  if (type == "sas") {
    return std::make_shared<SasDisk>(std::move(c));
  }
  return std::make_shared<SataDisk>(std::move(c));
}

// Points the disk in a slot at an image file. Returns an empty string on success, else the reason,
// in which case no disk entry has been changed.
std::string PlaceDiskImage(nlohmann::json &board, const std::string &slot, const std::string &file) {
  std::vector<unsigned> place;
  size_t at = 0;
  // "0:3:12" gives 0, 3 and 12. The bound is <= so that "1:" still yields an empty last part and
  // is refused; stopping at 4 parts is enough to reject longer slots.
  while (at <= slot.size() && place.size() < 4) {
    const size_t end = std::min(slot.find(':', at), slot.size());
    const std::string part = slot.substr(at, end - at);
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos) {
      place.clear();
      break;
    }
    place.push_back(unsigned(std::stoul(part)));
    at = end + 1;
  }
  if (place.size() != 2 && place.size() != 3) {
    return "slot " + slot + ": not CONTROLLER:PHY or CONTROLLER:PHY:EXPANDER-PHY";
  }
  const auto number = [&](const nlohmann::json &j, const char *key, uint64_t fallback) -> uint64_t {
    return j.contains(key) ? ConfigNumber(j[key], "slot " + slot + ": " + key) : fallback;
  };
  nlohmann::json *disk = nullptr;
  nlohmann::json empty = nlohmann::json::object();
  // operator[] would insert a missing key into the board, so contains is asked first and an empty
  // object takes its place.
  nlohmann::json &sas = board.contains("devices") && board["devices"].contains("sas") ? board["devices"]["sas"] : empty;
  const auto list = [](nlohmann::json &j, const char *key) -> nlohmann::json & {
    static nlohmann::json none = nlohmann::json::array();
    // A reference has to be returned, so a missing list is a static array, emptied again on each
    // such call.
    return j.contains(key) && j[key].is_array() ? j[key] : none = nlohmann::json::array();
  };
  if (place.size() == 2) {
    for (nlohmann::json &c : list(sas, "controllers")) {
      // A controller without an id gets ~0, which no slot number of at most three digits can
      // equal.
      if (number(c, "id", ~0ULL) != place[0]) continue;
      for (nlohmann::json &d : list(c, "disks")) {
        if (number(d, "phy", 0) == place[1]) disk = &d;
      }
    }
  } else {
    for (nlohmann::json &e : list(sas, "expanders")) {
      const std::vector<unsigned> links = e.value("controllerPhys", std::vector<unsigned>{0});
      // An expander may be wired to several controller phys, and any of them names it in the slot.
      if (number(e, "controller", 0) != place[0] || std::find(links.begin(), links.end(), place[1]) == links.end()) {
        continue;
      }
      for (nlohmann::json &a : list(e, "attached")) {
        const std::string kind = a.value("kind", "sas");
        // Other kinds of device can be attached to an expander, and only disks can take an image.
        if (number(a, "phy", 0) == place[2] && (kind == "sas" || kind == "sata")) disk = &a;
      }
    }
  }
  if (disk == nullptr) {
    return "slot " + slot + ": no disk there on this board";
  }
  std::error_code error;
  const uint64_t bytes = std::filesystem::file_size(file, error);
  const uint64_t blockSize = number(*disk, "blockSize", 512);
  // This is the last check before the entry is changed. Blocks are rounded down, so 10000 bytes at
  // 512 make 19 blocks and the tail is left out; with snapshot off, the guest's writes reach the
  // file.
  if (error || bytes < blockSize) {
    return file + ": " + (error ? "cannot be read" : "smaller than one block of " + std::to_string(blockSize) + " bytes");
  }
  (*disk)["image"] = std::filesystem::absolute(file).string();
  (*disk)["snapshot"] = false;
  (*disk)["blocks"] = bytes / blockSize;
  return "";
}

nlohmann::json DiskReport(const Disk &disk) {
  // A disk without an image file reports null as its image, not an empty string.
  const Disk::Counters &n = disk.GetCounters();
  return {{"type", disk.TypeName()},
          {"address", Hex(disk.Address())},
          {"blockSize", disk.BlockSize()},
          {"blocks", disk.Blocks()},
          {"commands", n.commands},
          {"bytesRead", n.bytesRead},
          {"bytesWritten", n.bytesWritten},
          {"errorsInjected", n.errorsInjected},
          {"dataOutMismatches", n.dataOutMismatches},
          {"busyTime", FormatTime(n.busy)},
          {"image", disk.GetConfig().image.empty() ? nlohmann::json() : nlohmann::json(disk.GetConfig().image)},
          {"snapshot", disk.GetConfig().snapshot}};
}

}  // namespace zv
