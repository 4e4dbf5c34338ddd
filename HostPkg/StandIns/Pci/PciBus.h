// The PCI bus stand-in: what a PCI bus driver does for the board's PCIe
// root complex (Board/Models/Pcie.h).
//
// Every boot it puts one handle per root bridge (a PciRoot device path and
// the private root-bridge protocol below) and a driver binding that accepts
// those handles. The boot manager's connect-all connects them: the first
// Start enumerates every root bridge through the ECAM window (bus numbers
// for bridges, BAR sizing by writing all-ones, BARs and bridge windows from
// the board's memory and I/O windows; a BAR the earlier stage assigned, one
// the board gives an address, is kept where it is), publishes one child handle per
// function with EFI_PCI_IO_PROTOCOL and a device path under the PciRoot,
// then installs the PCI enumeration complete protocol (the board can delay
// or withhold it: pci.enumerationComplete); the connect goes on
// to the children, so drivers bind to the functions.
//
// PCI I/O holds drivers to the UEFI specification and fails the run where a
// real platform would misbehave: an access outside a BAR, or through a BAR
// whose decoding is off; a DMA by a function to memory its driver did not
// map for that direction (unless the board says the function's driver
// hands processor addresses without mapping); a Map of memory the firmware
// does not own, or a common-buffer Map of memory that AllocateBuffer did not
// give.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <Board/Models/Pcie.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/PciIo.h>

// The root bridges' handles carry this (host-side) protocol; its interface
// is the stand-in's record of the root bridge.
inline EFI_GUID gZvPciRootBridgeGuid = { 0xca00a34c, 0x905f, 0x418b, { 0x90, 0x44, 0x49, 0x97, 0x5d, 0x47, 0x21, 0x14 } };

namespace zv {

class Platform;
class PciBusStandIn;

// One enumerated function: its PCI I/O protocol (first, so This leads back
// here) and what the protocol keeps for it.
struct PciIoDevice {
  EFI_PCI_IO_PROTOCOL protocol{};
  uint64_t signature = 0;
  PciBusStandIn *bus = nullptr;
  PciFunction *function = nullptr;
  PciLocation location;
  unsigned segment = 0;
  unsigned rootUid = 0;
  EFI_HANDLE handle = nullptr;
  EFI_HANDLE rootHandle = nullptr;
  std::vector<uint8_t> devicePath;
  std::vector<PciIoDevice *> path;  // the bridges above it, root side first
  std::array<PciBar, 6> bars{};     // as sizing found them (no model named)
  uint64_t supports = 0;
  uint64_t attributes = 0;
  struct Mapping {
    EFI_PCI_IO_PROTOCOL_OPERATION operation;
    uint64_t address;
    uint64_t length;
  };
  std::vector<std::unique_ptr<Mapping>> mappings;
  std::map<uint64_t, UINTN> buffers;  // AllocateBuffer: address -> pages

  EFI_DEVICE_PATH_PROTOCOL *DevicePath() { return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(devicePath.data()); }
  std::string Text() const;  // "00:01.0 (name)"
};

class PciBusStandIn {
 public:
  explicit PciBusStandIn(Platform &platform);

  // A new boot: root bridge handles and the driver binding.
  void BeginBoot(Platform &platform);
  // Enumerates every root bridge and publishes the functions (the binding's
  // first Start); once a boot.
  void Enumerate();
  bool Enumerated() const { return enumerated_; }

  // This boot's functions, in the order they were found.
  std::vector<PciIoDevice *> Devices();
  PciIoDevice *Find(const PciLocation &location);

  Platform &GetPlatform() { return platform_; }
  PcieRootComplex &Root();

  // The platform's DMA rule (PcieRootComplex::SetDmaRule).
  void CheckDma(PciFunction &function, uint64_t address, uint64_t length, bool deviceWrites);

 private:
  struct RootBridge {
    PcieRootComplex::RootBridge bridge;
    EFI_HANDLE handle = nullptr;
    std::vector<uint8_t> devicePath;
  };
  void ScanBus(RootBridge &root, unsigned bus, std::vector<PciIoDevice *> path, unsigned &lastBus);
  void SizeBars(PciIoDevice &device);
  void AssignResources(RootBridge &root);
  void Publish(PciIoDevice &device);
  void AnnounceEnumerationComplete();
  void InstallEnumerationComplete();
  static VOID EFIAPI EnumerationCompleteDue(EFI_EVENT event, VOID *context);
  void Snapshot();

  Platform &platform_;
  EFI_DRIVER_BINDING_PROTOCOL binding_{};
  std::vector<std::unique_ptr<RootBridge>> roots_;
  std::vector<std::unique_ptr<PciIoDevice>> devices_;
  bool enumerated_ = false;
  uint64_t memoryCursor_ = 0;  // where the next root bridge's resources go
  uint64_t ioCursor_ = 0;
  // The last enumeration, for the run's report.
  std::shared_ptr<nlohmann::json> report_ = std::make_shared<nlohmann::json>(nlohmann::json::array());
};

PciBusStandIn &PciBus(Platform &platform);

// Fills a PCI I/O protocol with the stand-in's members (PciIo.cpp).
void FillPciIoProtocol(EFI_PCI_IO_PROTOCOL &protocol);
// The attributes a function's PCI I/O supports.
uint64_t PciIoSupportedAttributes(const PciFunction &function);

}  // namespace zv
