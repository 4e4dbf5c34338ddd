// PCIe configuration space behind the SoC's ECAM window, and the functions
// the board carries.
//
// The window (kEcamBase, 256 buses) answers 32-bit and smaller accesses at
// kEcamBase + bus << 20 + device << 15 + function << 12 + register, as the
// PCI Express ECAM mechanism gives. A function is described in the board's
// "pci" section (location, IDs, class, BARs and the model behind each); an
// absent function reads all-ones and ignores writes. Each function has a
// standard type 0 (device) or type 1 (bridge) header: read-only IDs and
// class, BARs that answer a write of all-ones with their size mask, a
// command register whose I/O and memory bits switch the BARs' decoding on
// the bus (a BAR that decodes is mapped at its address, an I/O BAR inside
// the root complex's I/O window) and whose bus-master bit gates the
// function's DMA. A function with "capabilities" (IDs) has a capabilities
// list (status bit 4) at 0x40, one 16-byte slot each. A function behind a bridge sits on the bridge's secondary
// bus, so it answers only once the bridge has a bus number.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../Bus.h"

namespace zv {

class Board;
class PcieRootComplex;

struct PciLocation {
  unsigned bus = 0;
  unsigned device = 0;
  unsigned function = 0;
  std::string Text() const;  // "74:03.0"
  bool operator==(const PciLocation &) const = default;
};

enum class PciBarKind { None, Memory32, Memory64, Io };

struct PciBar {
  PciBarKind kind = PciBarKind::None;
  bool prefetchable = false;
  uint64_t size = 0;
  std::string model;  // what the board put behind it ("ram", a registered name, or none)
  // The address an earlier boot stage assigned the BAR (put back at every
  // reset; the PCI bus keeps it there); 0: none.
  uint64_t address = 0;
  // The window stays on the bus while decoding is off and answers as an
  // unclaimed request does there: reads all-ones, writes dropped.
  bool onesWhenOff = false;
};

class PciFunction {
 public:
  PciFunction(PcieRootComplex &root, const nlohmann::json &description, const std::string &context);

  const std::string &Name() const { return name_; }
  // Where the function answers now: a function behind a bridge is on the
  // bridge's secondary bus (unreachable while that is 0).
  PciLocation Location() const;
  bool Reachable() const;
  PciFunction *Parent() const { return parent_; }
  bool IsBridge() const { return headerType_ == 1; }
  uint16_t VendorId() const { return vendorId_; }
  uint16_t DeviceId() const { return deviceId_; }
  uint32_t ClassCode() const { return classCode_; }
  unsigned BarCount() const { return IsBridge() ? 2 : 6; }
  // BAR i as described (a 64-bit BAR takes i and i + 1; i + 1 is None).
  const PciBar &Bar(unsigned index) const { return bars_.at(index); }
  // The address the BAR holds now (both halves of a 64-bit BAR).
  uint64_t BarAddress(unsigned index) const;
  uint16_t Command() const;
  // Whether the BAR decodes now (its command bit on, the function present).
  bool Decodes(unsigned index) const;

  // Configuration space, as the ECAM window gives it (offset < 4096).
  uint32_t ConfigRead(unsigned offset, unsigned width) const;
  void ConfigWrite(unsigned offset, unsigned width, uint32_t value);

  // The model behind a BAR (offsets within the BAR); tests and device
  // models attach theirs here.
  void SetBarModel(unsigned index, std::shared_ptr<Model> model);
  std::shared_ptr<Model> BarModel(unsigned index) const { return barModels_.at(index); }

  // A hidden function reads all-ones (a device that turns itself off).
  void SetHidden(bool hidden);
  bool Hidden() const { return hidden_; }

  // The function reading or writing host memory: bus mastering must be on,
  // the platform's rule for the address (a DMA mapping) is asked, then the
  // board's (memory the firmware owns).
  void DmaRead(uint64_t address, void *buffer, size_t length);
  void DmaWrite(uint64_t address, const void *buffer, size_t length);
  // The board says the function's driver hands processor addresses to it
  // without mapping them.
  bool DmaWithoutMapping() const { return dmaWithoutMapping_; }

  // Faults of the function as its bus driver sees it (the description's
  // "faults"): "attributes-refused" (PCI I/O refuses to enable
  // attributes), "bar-attributes-fail" (GetBarAttributes fails).
  bool HasFault(const std::string &fault) const { return faults_.count(fault) != 0; }
  void SetFault(const std::string &fault, bool on) {
    if (on) {
      faults_.insert(fault);
    } else {
      faults_.erase(fault);
    }
  }

  void Reset();

 private:
  friend class PcieRootComplex;
  uint8_t ReadByte(unsigned offset) const;
  void WriteByte(unsigned offset, uint8_t value);
  uint32_t BarRegister(unsigned index) const;
  void UpdateDecoding();
  void Dma(uint64_t address, size_t length, bool deviceWrites);

  PcieRootComplex &root_;
  std::string name_;
  std::string parentName_;
  PciFunction *parent_ = nullptr;
  PciLocation fixed_;  // bus from the description (root bus functions)
  uint16_t vendorId_ = 0xFFFF;
  uint16_t deviceId_ = 0xFFFF;
  uint32_t classCode_ = 0;
  uint8_t revision_ = 0;
  uint8_t headerType_ = 0;
  uint16_t subsystemVendorId_ = 0;
  uint16_t subsystemId_ = 0;
  uint8_t interruptPin_ = 0;
  bool dmaWithoutMapping_ = false;
  std::set<std::string> faults_;
  static constexpr unsigned kCapabilityBase = 0x40;
  static constexpr unsigned kCapabilitySlot = 0x10;
  static constexpr size_t kMaxCapabilities = 8;
  std::vector<uint8_t> capabilities_;  // IDs, in list order
  std::array<PciBar, 6> bars_{};
  std::array<std::shared_ptr<Model>, 6> barModels_{};
  std::array<uint32_t, 6> barRegisters_{};
  std::array<uint64_t, 6> mappedAt_{};  // bus address the BAR is mapped at, 0: none
  std::array<bool, 6> mapped_{};
  std::array<uint8_t, 4096> config_{};
  std::array<uint8_t, 4096> writable_{};
  bool hidden_ = false;
  // A root port's bridge: the chip's root port whose link it stands for
  // ("pciePort"); what is behind it answers as that link forwards.
  std::optional<unsigned> pciePort_;
};

class PcieRootComplex : public Model {
 public:
  static constexpr uint64_t kEcamBase = 0xD0000000ULL;
  static constexpr uint64_t kEcamSize = 0x10000000ULL;
  // The processor address of a configuration register.
  static uint64_t EcamAddress(const PciLocation &l, unsigned offset) {
    return kEcamBase + (static_cast<uint64_t>(l.bus & 0xFF) << 20) + ((l.device & 31) << 15) +
           ((l.function & 7) << 12) + offset;
  }

  struct Window {
    uint64_t base = 0;  // processor address
    uint64_t size = 0;
  };
  struct RootBridge {
    unsigned uid = 0;
    unsigned busBase = 0;
    unsigned busLimit = 0;
  };

  // From the board's "pci" section (none: no functions, the default windows).
  explicit PcieRootComplex(Board &board);

  uint64_t Read(uint64_t offset, unsigned width) override;
  void Write(uint64_t offset, unsigned width, uint64_t value) override;
  void Reset(ResetKind kind) override;

  // The function answering at a location now, or null.
  PciFunction *At(const PciLocation &location);
  PciFunction *Named(const std::string &name);
  std::vector<PciFunction *> Functions();
  // Adds a function described as in the board's "pci" section.
  PciFunction &Add(const nlohmann::json &description);

  // Where BARs go: 32-bit memory, 64-bit memory, I/O (the I/O window's
  // processor address; port numbers start at 0).
  const Window &Memory32() const { return memory32_; }
  const Window &Memory64() const { return memory64_; }
  const Window &IoWindow() const { return io_; }
  const std::vector<RootBridge> &RootBridges() const { return rootBridges_; }

  // The platform's rule for DMA of a function (the PCI bus stand-in checks
  // the address lies in a mapping the driver made); it fails the run.
  using DmaRule = std::function<void(PciFunction &, uint64_t address, uint64_t length, bool deviceWrites)>;
  void SetDmaRule(DmaRule rule) { dmaRule_ = std::move(rule); }

  // Models that a BAR description names ("model": name); "ram" is built in.
  using BarModelFactory = std::function<std::shared_ptr<Model>(Board &, PciFunction &, unsigned bar)>;
  static void RegisterBarModel(const std::string &name, BarModelFactory factory);

  // Whether a root port's link forwards configuration requests to the
  // devices behind it (none set: every link does).
  using LinkRule = std::function<bool(unsigned pciePort)>;
  void SetLinkRule(LinkRule rule) { linkRule_ = std::move(rule); }

  Board &GetBoard() { return board_; }

 private:
  friend class PciFunction;
  void UpdateBehind(PciFunction &bridge);
  PciFunction *Target(uint64_t offset, unsigned width);
  Board &board_;
  LinkRule linkRule_;
  Window memory32_{0xE0000000ULL, 0xFFF0000ULL};
  Window memory64_{0x80000000000ULL, 0x3000000000ULL};
  Window io_{0xEFFF0000ULL, 0x10000ULL};
  std::vector<RootBridge> rootBridges_;
  std::vector<std::unique_ptr<PciFunction>> functions_;
  DmaRule dmaRule_;
};

}  // namespace zv
