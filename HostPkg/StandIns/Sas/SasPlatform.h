// What the platform offers and sees around the storage controller driver.
//
// SasPlatformConfigProtocol: installed at the start of every boot when the
// board's devices.sas.platformConfig gives a controller table ("table": up
// to six entries, each { ctrlId, enabled, bar, resetBase, bus, device,
// function }, the rest zero) or SAS addresses ("addresses": controller id ->
// address). Slot 0 answers a listed controller's address in the byte order
// the platform keeps it (the address's eight bytes, most significant first,
// read as a little-endian number) and EFI_NOT_FOUND for others; slot 1
// returns the table, or NULL without one. The table stays at one address for
// the whole run.
//
// What the driver published, for the "published" member of the report's
// "sas" section and its summary: the disks (Block I/O handles the image
// SasCtrlDxe installed, with their device path and media), when
// SasNotifyProtocol appeared, when and how often its event was signalled and
// at which tick of the driver's 1 s timer (armed with the protocol's
// installation), the disks published per controller, and the discovery's virtual time (the driver's entry to
// the signal) against the driver's own timer ticks and reset waits.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <Board/Clock.h>
#include <Protocol/SasPlatformConfig.h>

namespace zv {

class Platform;

struct SasPublishedDisk {
  std::string devicePath;
  std::string type;                     // "sas" or "sata" (from the path's node)
  std::optional<unsigned> controller;   // SATA: the node's PM port; SAS: the board's device with that address
  unsigned slot = 0;
  uint64_t sasAddress = 0;              // SATA: the low 16 bits only (the node's LUN)
  uint32_t blockSize = 0;
  uint64_t lastBlock = 0;
};

struct SasDiscoveryRecord {
  std::optional<VirtualTime> notifyInstalled;  // SasNotifyProtocol installed (the timer armed)
  uint64_t signals = 0;                         // of WaitDiskEvent
  std::optional<VirtualTime> signalled;         // the last signal
  std::optional<unsigned> tick;                 // the timer tick that signalled
  std::optional<VirtualTime> entryStart, entryEnd;
  unsigned controllersBroughtUp = 0;            // reset pairs written at bring-up
  std::vector<SasPublishedDisk> disks;
};

class SasPlatformStandIn {
 public:
  explicit SasPlatformStandIn(Platform &platform);
  void BeginBoot(Platform &platform);

  // What the current boot's firmware published so far.
  SasDiscoveryRecord Discovery();
  // The record taken when boot services last ended (or the boot went).
  const SasDiscoveryRecord &Last() const { return *last_; }
  // The current boot's record while a boot is up, else the last one.
  SasDiscoveryRecord Current();

  static nlohmann::json ToJson(const SasDiscoveryRecord &record);
  static std::string Summary(const SasDiscoveryRecord &record);

  SAS_PLATFORM_CONFIG_PROTOCOL &Protocol() { return protocol_; }
  bool HasTable() const { return hasTable_; }
  SasCtrlTableEntry *Table() { return table_; }
  // Slot 0's answer for a controller, if the board gives one.
  std::optional<uint64_t> AddressOf(unsigned controller) const;

 private:
  Platform &platform_;
  SAS_PLATFORM_CONFIG_PROTOCOL protocol_{};
  SasCtrlTable table_{};
  bool hasTable_ = false;
  nlohmann::json addresses_ = nlohmann::json::object();
  std::optional<VirtualTime> notifyInstalled_;
  std::shared_ptr<SasDiscoveryRecord> last_ = std::make_shared<SasDiscoveryRecord>();
  // Lives as long as this stand-in (the platform's run state): the report
  // asks the boot that is still up, else takes the last record.
  std::shared_ptr<SasPlatformStandIn *> self_ = std::make_shared<SasPlatformStandIn *>(this);
};

SasPlatformStandIn &SasPlatform(Platform &platform);

}  // namespace zv
