// Disks behind a SAS controller's phys, answering the frames the controller
// routes to them (SasTarget.h) from a backing image:
// - SasDisk: an SSP target (SPC/SBC): TEST UNIT READY, INQUIRY, REQUEST
//   SENSE, REPORT LUNS, READ CAPACITY (10) and (16), READ and WRITE (10) and
//   (16); CHECK CONDITION with fixed-format sense in the RESPONSE IU for any
//   other opcode and for errors; ABORT TASK SET answered with response data.
// - SataDisk: an ATA device over STP (ATA/ACS, SATA): IDENTIFY DEVICE,
//   READ/WRITE DMA (EXT), READ/WRITE SECTOR(S) (EXT), CHECK POWER MODE, the
//   software reset and its release with a signature D2H FIS; ABRT for what
//   it refuses, IDNF for addresses past its capacity; a count of 0 is 256
//   sectors in the 28-bit forms and 65536 in the 48-bit forms. Directly on a
//   phy its Kind is SataDirect; an expander model reaches it through
//   ServeStp (storage behind an expander serves the same FISes).
//
// The image is a file (kept across resets and runs, as a disk keeps its
// data; read past its end as zeros) or, without a file, sparse memory that
// lives as long as the model. Each answer takes the configured command
// latency plus the transfer time of its data at the link rate (8b/10b).
//
// Faults per disk: never answers a command (a SAS disk's task manager still
// answers); answers late; NOT READY for n commands;
// a medium error at an LBA; a transport error once (n times) or always, or
// on every transfer touching an LBA; D2H
// ERR on every command; READ CAPACITY values; IDENTIFY words; ABORT TASK
// SET answered without response data.
//
// In the board JSON: devices.sas.controllers[].disks, one entry per phy:
//   { "phy": 0, "type": "sas" | "sata", "address": "0x5000...", "image":
//     "path" (see DiskImagePath), "snapshot": true (the image file stays as
//     it was), "blockSize": 512 | 4096, "blocks": n, "latencyUs": n,
//     "rateCode": 8..11,
//     SATA only: "lba48": true, "lba48Enabled": true, "udmaSupported":
//     "0x7F", "udmaSelected": 6 | -1, "mdmaSupported": 0..7, "ncqDepth": n
//     (0: no NCQ), "standby": false,
//     "faults": { "neverAnswers", "lateUs", "notReady", "mediumErrorLba",
//     "transportErrors" (n or "always"), "transportErrorLba", "d2hError", "readCapacityLastLba",
//     "readCapacityBlockSize", "readCapacity16LastLba", "identifyWords":
//     { "83": "0x4000" }, "abortTaskSetWithoutResponse" } }
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "SasTarget.h"

namespace zv {

// A disk's data: a file, or sparse memory. A snapshot of a file reads it
// and keeps what is written in memory, leaving the file as it was.
class DiskStore {
 public:
  explicit DiskStore(const std::string &path = "", bool snapshot = false);
  ~DiskStore();
  DiskStore(const DiskStore &) = delete;
  DiskStore &operator=(const DiskStore &) = delete;

  void Read(uint64_t offset, uint8_t *out, size_t length) const;
  void Write(uint64_t offset, const uint8_t *in, size_t length);

 private:
  void ReadFile(uint64_t offset, uint8_t *out, size_t length) const;

  static constexpr uint64_t kChunk = 64 * 1024;
  int fd_ = -1;
  std::string path_;
  bool snapshot_ = false;
  std::map<uint64_t, std::vector<uint8_t>> chunks_;
};

class Disk : public SasTarget {
 public:
  struct Faults {
    bool neverAnswers = false;
    VirtualTime late = 0;                 // added to every answer
    uint32_t notReady = 0;                // the next n commands
    std::optional<uint64_t> mediumErrorLba;
    std::optional<uint64_t> transportErrorLba;  // a read or write touching it: a transport error
    uint32_t transportErrors = 0;         // the next n commands; kAlways: every one
    bool d2hError = false;
    std::optional<uint64_t> readCapacityLastLba;
    std::optional<uint32_t> readCapacityBlockSize;
    std::optional<uint64_t> readCapacity16LastLba;
    std::map<unsigned, uint16_t> identifyWords;
    bool abortTaskSetWithoutResponse = false;
  };
  static constexpr uint32_t kAlways = ~0u;

  struct Config {
    uint64_t address = 0;
    uint32_t blockSize = 512;
    uint64_t blocks = 0;
    std::string image;                    // empty: sparse memory
    bool snapshot = false;                // the image is read; writes stay in memory
    VirtualTime latency = 50 * kMicrosecond;
    uint32_t rateCode = 11;
    // SATA
    bool lba48 = true;
    bool lba48Enabled = true;
    uint8_t udmaSupported = 0x7F;
    int udmaSelected = 6;                 // -1: none selected
    uint8_t mdmaSupported = 0;
    unsigned ncqDepth = 32;               // 0: no NCQ
    bool standby = false;
    Faults faults;
  };

  struct Counters {
    std::map<std::string, uint64_t> commands;  // by opcode ("0x28", "reset", "ABORT TASK SET")
    uint64_t bytesRead = 0;
    uint64_t bytesWritten = 0;
    uint64_t errorsInjected = 0;
    uint64_t dataOutMismatches = 0;      // data out not the size of the blocks written
    VirtualTime busy = 0;
  };

  explicit Disk(Config config);

  uint32_t RateCode() const override { return config_.rateCode; }
  const Config &GetConfig() const { return config_; }
  Faults &GetFaults() { return config_.faults; }
  const Counters &GetCounters() const { return counters_; }
  uint64_t Address() const { return config_.address; }
  uint32_t BlockSize() const { return config_.blockSize; }
  uint64_t Blocks() const { return config_.blocks; }
  const char *TypeName() const { return GetKind() == Kind::Sas ? "sas" : "sata"; }

  // Straight access to the image, for tests and tools.
  std::vector<uint8_t> ReadImage(uint64_t lba, uint64_t blocks) const;
  void WriteImage(uint64_t lba, const std::vector<uint8_t> &data);

  // Time to move the bytes at the link rate.
  VirtualTime TransferTime(uint64_t bytes) const;

 protected:
  // Counts the command and applies the faults every answer shares; FALSE
  // when a transport error replaces the answer.
  bool Begin(const std::string &command, Answer &answer);
  Answer Finish(Answer answer, uint64_t bytes);
  bool InRange(uint64_t lba, uint64_t count) const { return lba < config_.blocks && count <= config_.blocks - lba; }
  static bool Touches(const std::optional<uint64_t> &bad, uint64_t lba, uint64_t count);
  // A transport error in place of the answer of a transfer touching the
  // fault's LBA.
  bool TransportErrorAt(uint64_t lba, uint64_t count, Answer &answer);
  bool TakeNotReady();
  void ReadData(uint64_t lba, uint64_t count, uint32_t unit, std::vector<uint8_t> &out);
  void WriteData(uint64_t lba, uint64_t count, uint32_t unit, const std::vector<uint8_t> &in);

  Config config_;
  Counters counters_;
  DiskStore store_;
};

class SasDisk : public Disk {
 public:
  explicit SasDisk(Config config) : Disk(std::move(config)) {}
  Kind GetKind() const override { return Kind::Sas; }
  std::array<uint8_t, 28> Identify() const override;
  Answer Serve(const Exchange &exchange) override;

 private:
  Answer ServeCommand(const Exchange &exchange);
  Answer ServeTask(const Exchange &exchange);
  Answer ServeTaskFunction(const Exchange &exchange);
  Answer Check(uint8_t key, uint8_t asc, uint8_t ascq);
  std::array<uint8_t, 18> sense_{};     // of the last CHECK CONDITION
};

class SataDisk : public Disk {
 public:
  explicit SataDisk(Config config) : Disk(std::move(config)) {}
  Kind GetKind() const override { return Kind::SataDirect; }
  Answer Serve(const Exchange &exchange) override { return ServeStp(exchange); }
  Answer ServeStp(const Exchange &exchange);

  // The IDENTIFY DEVICE data it answers with (faults applied).
  std::array<uint16_t, 256> IdentifyData() const;
  // What reached it, in order: ATA commands, 0x100 reset, 0x101 release.
  static constexpr uint16_t kReset = 0x100, kRelease = 0x101;
  const std::vector<uint16_t> &History() const { return history_; }

 private:
  Answer Status(uint8_t status, uint8_t error, uint16_t count = 0);
  std::vector<uint16_t> history_;
  bool inReset_ = false;
};

// A disk image named in the board configuration: "$build/..." lies in the
// build folder ($ZV_BUILD, else the one this library was built in), where
// the build makes the default board's images; other paths stay as given.
std::string DiskImagePath(const std::string &image);
// Puts an image file behind the disk at a slot of a board description:
// "C:P" is the disk on phy P of SAS controller C, "C:P:E" the one on phy E
// of the expander linked to controller C's phy P. The disk then reads and
// writes the file (no snapshot) and has as many blocks as the file holds
// whole. Returns what is wrong with the slot or the file ("" when done).
std::string PlaceDiskImage(nlohmann::json &board, const std::string &slot, const std::string &file);
// A disk from its entry in the board configuration.
std::shared_ptr<Disk> MakeDisk(const nlohmann::json &entry, const std::string &where);
// The disk's entry in the "sas" report section.
nlohmann::json DiskReport(const Disk &disk);

}  // namespace zv
