// The I/O die's management microcontroller ("M7") as the I/O bring-up meets
// it, and the single words around that bring-up:
// - the images an earlier boot stage leaves in memory for it: its firmware
//   (512 KiB at 0x204400000) and two NCL configuration images (64 KiB each
//   at 0x204480000, the second one for another socket), plain memory that
//   is filled again at every boot;
// - its register block of socket 0 (512 KiB at 0x100000000): the two
//   control words at +0x20440 and +0x20448 and the RoCE congestion-control
//   base word at +0x7FF04; every word holds what is written;
// - the USB controller word 0x20C00C12C and the I/O-init finish word
//   0x9401FF00, plain words;
// - socket 1's unused-device word (socket 1's space, 1 << 45, + 0x1400300DC).
//   This board has one socket: the word answers as an absent socket's
//   address does here, reads all-ones and writes dropped (the rest of
//   socket 1's space stays unmapped).
// Writes to the control, RoCE, USB, finish and unused-device words are
// recorded with their times. The secure monitor records the firmware hand-over here
// (RecordHandOver), and the platform when the I/O-init finish protocol
// appeared (RecordFinishProtocol); the report section `ioBringUp` shows it
// all, with the bring-up's steps timed from the bus trace.
//
// devices.managementController (absent: the defaults below):
//   "firmwareImage", "nclImage": files (relative to the board file) whose
//   bytes the earlier stage leaves there (the rest of the range reads 0);
//   absent: a generated test image (TestImage()), since the real images
//   are not part of this tree.
//   "usbWord": the USB controller word at power-on (default 0).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../Bus.h"
#include "../Clock.h"

namespace zv {

class Board;

class ManagementController {
 public:
  static constexpr uint64_t kFirmwareBase = 0x204400000ULL;
  static constexpr uint64_t kFirmwareSize = 0x80000;
  static constexpr uint64_t kNclBase = 0x204480000ULL;
  static constexpr uint64_t kNclImageSize = 0x10000;
  static constexpr uint64_t kNclSize = 2 * kNclImageSize;
  static constexpr uint64_t kBlockBase = 0x100000000ULL;
  static constexpr uint64_t kBlockSize = 0x80000;
  static constexpr uint64_t kControl0 = kBlockBase + 0x20440;
  static constexpr uint64_t kControl1 = kBlockBase + 0x20448;
  static constexpr uint64_t kRoceWord = kBlockBase + 0x7FF04;
  static constexpr uint64_t kUsbWord = 0x20C00C12CULL;
  static constexpr uint64_t kFinishWord = 0x9401FF00ULL;
  static constexpr uint64_t kUnusedDeviceWord = (1ULL << 45) + 0x1400300DCULL;
  // The NCL image's MAC slots: port p at 216 + 32 * p.
  static constexpr uint64_t MacSlot(unsigned port) { return 216 + 32 * port; }

  // `access` is the bus's access count once the write was made
  // (Bus::Accesses): it orders events of one instant.
  struct WordWrite {
    uint64_t address;
    uint32_t value;
    VirtualTime time;
    uint64_t access;
  };
  // The I/O-init finish protocol appearing, with the bus's access count then.
  struct Arrival {
    VirtualTime time;
    uint64_t access;
  };

  // What the secure monitor was handed with SiP function 0x83000200.
  struct HandOver {
    VirtualTime time = 0;
    std::array<uint64_t, 8> args{};
    bool firmwareMatches = false;   // the buffer holds the firmware image
    bool nclMatches = false;        // the buffer holds the NCL image but for the MAC slots
    std::array<std::array<uint8_t, 6>, 2> macs{};
    std::vector<std::string> problems;  // what a monitor could not rely on
  };

  ManagementController(Board &board, const nlohmann::json &description, const std::string &context);
  void Attach(Board &board);

  // The images the earlier stage leaves (what the firmware copies).
  const std::vector<uint8_t> &FirmwareImage() const { return firmwareImage_; }
  const std::vector<uint8_t> &NclImages() const { return nclImages_; }
  // The generated test image of `size` bytes for `name`: a text header,
  // then bytes of a fixed pseudo-random sequence.
  static std::vector<uint8_t> TestImage(const std::string &name, uint64_t size);

  // The recorded writes, in order (every boot).
  const std::vector<WordWrite> &Writes() const { return writes_; }
  std::vector<WordWrite> WritesTo(uint64_t address) const;
  uint32_t Word(uint64_t address);

  void RecordHandOver(HandOver handOver) { handOvers_.push_back(std::move(handOver)); }
  const std::vector<HandOver> &HandOvers() const { return handOvers_; }
  void RecordFinishProtocol(VirtualTime time);
  const std::vector<Arrival> &FinishProtocols() const { return finishProtocol_; }

  nlohmann::json ReportJson();
  std::string ReportSummary();

 private:
  class Words;
  class AbsentSocketWord;
  void Record(uint64_t address, uint32_t value);

  Board &board_;
  std::vector<uint8_t> firmwareImage_;
  std::vector<uint8_t> nclImages_;
  uint32_t usbPowerOn_ = 0;
  std::shared_ptr<Words> block_, usb_, finish_;
  std::vector<WordWrite> writes_;
  std::vector<HandOver> handOvers_;
  std::vector<Arrival> finishProtocol_;
};

}  // namespace zv
