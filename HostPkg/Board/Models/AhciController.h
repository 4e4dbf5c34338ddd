// The SoC's on-chip SATA controller (AHCI) of socket 0 and what hangs on
// its ports, as the AHCI and SATA standards describe them.
//
// Generic host control: CAP (two ports, staggered spin-up), PI (ports 0
// and 1) and VS read-only; every other word of the block, the vendor words
// among them, holds what is written. Port p's registers sit at
// 0x100 + p * 0x80:
// - PxCMD (+0x18): setting Spin-Up Device (bit 1) while PxSCTL.DET is 0
//   starts the link with the attached device: PxSSTS.DET reads 1 (device
//   seen) after `detect`, 3 (link up, Gen1, active) after `linkUp`; the
//   device's first register FIS arrives `signature` after the link is up
//   and latches PxSIG (0xEB140101 for an ATAPI device, 0x00000101 for an
//   ATA disk), which reads all-ones before. Clearing bit 1 spins the port
//   down: the link drops.
// - PxSCTL (+0x2C): DET 4 takes the PHY offline (PxSSTS.DET 4, the link
//   drops); DET back to 0 with the port spun up starts the link again.
// - PxSSTS (+0x28), PxSIG (+0x24): read-only.
// Everything is volatile. Faults per port: "no-link" (the device never
// answers the link), "no-signature" (the link comes up, the FIS never).
//
// Where the block answers: "pci" names the SATA function of the board's pci
// section; the block then sits behind that function's BAR 5 (a 4 KiB mem32
// BAR), wherever the BAR is placed and only while its memory decoding is
// on. Without it the block is mapped at "base" (0xA2010000) for good.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "../Bus.h"
#include "../Clock.h"

namespace zv {

class PciFunction;

class AhciController : public Model {
 public:
  static constexpr uint64_t kDefaultBase = 0xA2010000ULL;
  static constexpr uint64_t kSize = 0x1000;
  static constexpr unsigned kRegisterBar = 5;
  static constexpr unsigned kPorts = 2;
  static constexpr uint32_t kAtapiSignature = 0xEB140101u;
  static constexpr uint32_t kAtaSignature = 0x00000101u;

  enum class Device { None, Optical, Disk };

  struct PortConfig {
    Device device = Device::None;
    VirtualTime detect = kMillisecond;         // spin-up to DET 1
    VirtualTime linkUp = 10 * kMillisecond;    // spin-up to DET 3
    VirtualTime signature = 500 * kMillisecond;  // link up to the first FIS
    bool noLink = false;
    bool noSignature = false;
  };

  // What the run saw on a port (times on the virtual clock).
  struct PortHistory {
    std::optional<VirtualTime> spunUp;        // the first spin-up (PxCMD bit 1 set)
    std::optional<VirtualTime> linkUp;        // DET 3 reached
    std::optional<VirtualTime> signatureAt;   // first FIS latched PxSIG
    std::optional<VirtualTime> phyOffline;    // PxSCTL.DET 4 written
    std::optional<VirtualTime> switchedOff;   // spun down after a spin-up
  };

  // From the board's devices.sata (absent: no devices on either port).
  AhciController(Clock &clock, const nlohmann::json &description, const std::string &context);

  uint64_t Read(uint64_t offset, unsigned width) override;
  void Write(uint64_t offset, unsigned width, uint64_t value) override;
  void Reset(ResetKind kind) override;

  // Where the block answers now (its BAR's address when it has a function).
  uint64_t Base() const;
  // The function named by "pci" ("" when there is none), and the board's
  // link to it.
  const std::string &PciName() const { return pciName_; }
  void SetFunction(PciFunction *function) { function_ = function; }
  PciFunction *Function() const { return function_; }
  const PortConfig &Config(unsigned port) const { return config_.at(port); }
  PortConfig &Config(unsigned port) { return config_.at(port); }
  const PortHistory &History(unsigned port);
  uint32_t Word(uint64_t offset);  // a register as the processor reads it

  static const char *DeviceName(Device device);
  std::optional<VirtualTime> ActiveSpan();
  nlohmann::json ReportJson();
  std::string ReportSummary();

 private:
  struct Port {
    uint32_t cmd = 0;
    uint32_t sctl = 0;
    uint32_t sig = 0xFFFFFFFFu;
    std::optional<VirtualTime> linkStart;  // when the current link attempt began
    PortHistory history;
  };
  static constexpr uint64_t kPortBase = 0x100;
  static constexpr uint64_t kPortStride = 0x80;

  void Settle(Port &port, const PortConfig &config);
  uint32_t Status(const Port &port, const PortConfig &config) const;
  void StartLink(Port &port);
  void DropLink(Port &port);

  Clock &clock_;
  uint64_t base_ = kDefaultBase;
  std::string pciName_;
  PciFunction *function_ = nullptr;
  std::array<PortConfig, kPorts> config_{};
  std::array<Port, kPorts> ports_{};
  std::array<uint32_t, kSize / 4> words_{};
};

}  // namespace zv
