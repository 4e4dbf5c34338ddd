// The SAS platform configuration protocol and what the storage controller
// driver published (SasPlatform.h).
#include "SasPlatform.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <Board/Board.h>
#include <Board/BoardConfig.h>
#include <Board/Failure.h>
#include <Board/Models/SasController.h>
#include <Board/Models/SasExpander.h>
#include <Core/Guid.h>
#include <Core/Platform.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DevicePath.h>
#include <Protocol/SasNotify.h>
#include <StandIns/DevicePath/DevicePathText.h>

namespace zv {

namespace {

// Discovery looks up the driver's image record and filters the Block I/O handles by this one name,
// so a driver loaded under another name gives a record without entry times and without disks.
constexpr const char *kDriverImage = "SasCtrlDxe";
constexpr VirtualTime kTimerPeriod = kSecond;       // the driver's wait-disk timer
constexpr VirtualTime kResetWait = kMillisecond;    // each half of the reset pair


// Copies byte by byte because fields in a packed device path node need not be aligned for T. The
// value comes out in host byte order, and the caller checks the node's length before it asks for
// anything past the header.
template <typename T>
T Field(const uint8_t *node, size_t offset) {
  T value;
  std::memcpy(&value, node + offset, sizeof value);
  return value;
}

// The address is bytes 12 to 19 of the identify frame, most significant first, so bytes 50 00 00
// 00 00 00 00 01 give 0x5000000000000001. ControllerReaching compares numbers in this form.
uint64_t IdentifyAddress(const SasTarget &target) {
  const std::array<uint8_t, 28> frame = target.Identify();
  uint64_t address = 0;
  for (unsigned i = 0; i < 8; i++) address = (address << 8) | frame[12 + i];
  return address;
}

// The controller whose phys (directly or through an expander) reach a SAS
// address.
std::optional<unsigned> ControllerReaching(Board &board, uint64_t address) {
  // The first match ends the search. A target is compared by its own address first, and an
  // expander also by what is attached to its phys; expanders behind an expander are not followed
  // further.
  for (const auto &[id, controller] : board.Soc().sas.All()) {
    for (unsigned phy = 0; phy < SasController::kPhys; phy++) {
      SasTarget *target = controller->TargetOf(phy);
      if (target == nullptr) {
        continue;
      }
      if (IdentifyAddress(*target) == address) {
        return id;
      }
      // The cast gives null for a target that is not an expander, which then has no attached
      // addresses to compare.
      if (auto *expander = dynamic_cast<SasExpander *>(target)) {
        for (unsigned e = 0; e < expander->PhyCount(); e++) {
          if (expander->AttachedAddress(e) == address) {
            return id;
          }
        }
      }
    }
  }
  return std::nullopt;
}

// The lookup comes before the pointer check, so an unlisted controller answers EFI_NOT_FOUND even
// when SasAddress is null. The swap turns a configured 0x5000000000000001 into 0x0100000000000050,
// which a little-endian host stores as the bytes 50 00 00 00 00 00 00 01.
EFI_STATUS EFIAPI GetSasAddress(UINT8 CtrlId, UINT64 *SasAddress) {
  std::optional<uint64_t> address = SasPlatform(Platform::Current()).AddressOf(CtrlId);
  if (!address) {
    return EFI_NOT_FOUND;
  }
  if (SasAddress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *SasAddress = __builtin_bswap64(*address);
  return EFI_SUCCESS;
}

SasCtrlTableEntry *EFIAPI GetCtrlTable() {
  SasPlatformStandIn &standIn = SasPlatform(Platform::Current());
  return standIn.HasTable() ? standIn.Table() : nullptr;
}

}  // namespace

// Reads the configuration once for the run; BeginBoot then offers the result in every boot. The
// two protocol functions carry no context argument, which is why they find this object through
// Platform::Current().
SasPlatformStandIn::SasPlatformStandIn(Platform &platform) : platform_(platform) {
  protocol_.GetSasAddress = GetSasAddress;
  protocol_.GetCtrlTable = GetCtrlTable;
  const BoardConfig &config = platform.GetBoard().Config();
  const std::string where = "board configuration " + config.Origin() + ": devices.sas.platformConfig";
  nlohmann::json given;
  if (config.HasDevice("sas")) {
    given = config.Device("sas").value("platformConfig", nlohmann::json());
  }
  // Without a "sas" device, or with a platformConfig that is missing or not an object, both table
  // and addresses stay empty and BeginBoot installs no protocol.
  if (given.is_object()) {
    if (given.contains("table")) {
      const nlohmann::json &entries = given["table"];
      // Must come before the loop, which writes into the fixed-size table_ by index.
      if (!entries.is_array() || entries.size() > SAS_CTRL_TABLE_ENTRIES) {
        Fail(where + ".table is not a list of at most six controllers");
      }
      // An empty list counts as a table too: GetCtrlTable then returns entries that are all zero
      // instead of NULL.
      hasTable_ = true;
      for (size_t i = 0; i < entries.size(); i++) {
        const nlohmann::json &e = entries[i];
        // A key left out of an entry counts as 0, and the key is added to the path so that an
        // error message can point at it.
        const auto number = [&](const char *key) {
          return ConfigNumber(e.value(key, nlohmann::json(0)), where + ".table." + key);
        };
        SasCtrlTableEntry &entry = table_[i];
        entry.CtrlId = static_cast<UINT32>(number("ctrlId"));
        entry.Enabled = e.value("enabled", false) ? 1 : 0;
        entry.Bar = static_cast<UINT32>(number("bar"));
        entry.ResetBase = number("resetBase");
        entry.Bus = number("bus");
        entry.Device = number("device");
        entry.Function = number("function");
      }
    }
    if (given.contains("addresses")) {
      // Only the outer shape is checked here; each address is converted when AddressOf is asked
      // for it.
      addresses_ = given["addresses"];
      if (!addresses_.is_object()) {
        Fail(where + ".addresses is not a map of controller ids to addresses");
      }
    }
  }

  // The report's view of what the driver published (the board may outlive
  // the platform: the section keeps the last record).
  std::shared_ptr<SasDiscoveryRecord> last = last_;
  std::weak_ptr<SasPlatformStandIn *> self = self_;
  auto current = [last, self] {
    std::shared_ptr<SasPlatformStandIn *> standIn = self.lock();
    return standIn ? (*standIn)->Current() : *last;
  };
  platform.GetBoard().Soc().sas.SetPublished([current] { return ToJson(current()); },
                                             [current] { return Summary(current()); });
}

SasPlatformStandIn &SasPlatform(Platform &platform) { return platform.RunState<SasPlatformStandIn>(); }

namespace {

// Keeps the first installation time only. Discovery counts the driver's timer ticks from it, so a
// later installation in the same boot must not move it.
VOID EFIAPI NotifyInstalled(EFI_EVENT, VOID *context) {
  auto *when = static_cast<std::optional<VirtualTime> *>(context);
  if (!*when) {
    *when = Platform::Current().GetBoard().GetClock().Now();
  }
}

StandInRegistration gRegistration(53, "SAS platform configuration",
                                  [](Platform &platform) { SasPlatform(platform).BeginBoot(platform); });

}  // namespace

// Keys are plain decimal ids, so controller 1 is found under "1" but not under "01".
std::optional<uint64_t> SasPlatformStandIn::AddressOf(unsigned controller) const {
  const std::string key = std::to_string(controller);
  if (!addresses_.contains(key)) {
    return std::nullopt;
  }
  return ConfigNumber(addresses_[key], "board configuration: devices.sas.platformConfig.addresses." + key);
}

void SasPlatformStandIn::BeginBoot(Platform &platform) {
  // Both resets must precede the registrations below. The record is cleared in place, not replaced
  // by a new object, because the board's callbacks share this very object and would go on reading
  // the old one.
  notifyInstalled_.reset();
  *last_ = SasDiscoveryRecord{};
  // One of the two is enough. With addresses alone slot 1 returns NULL, and with a table alone
  // slot 0 answers EFI_NOT_FOUND.
  if (hasTable_ || !addresses_.empty()) {
    EFI_HANDLE handle = nullptr;
    if (EFI_ERROR(platform.BootServices()->InstallProtocolInterface(&handle, &gSasPlatformConfigProtocolGuid,
                                                                    EFI_NATIVE_INTERFACE, &protocol_))) {
      Fail("SAS platform configuration protocol could not be installed");
    }
  }
  // Events and registrations belong to one boot, so they are made anew each time. The context is a
  // member of this object, which outlives the boot.
  EFI_EVENT event = nullptr;
  VOID *registration = nullptr;
  EFI_STATUS status =
      platform.Events().Create(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NotifyInstalled, &notifyInstalled_, nullptr, &event,
                               "platform");
  if (!EFI_ERROR(status)) {
    status = platform.Handles().RegisterNotify(&gSasNotifyProtocolGuid, event, &registration);
  }
  if (EFI_ERROR(status)) {
    Fail("SAS platform stand-in: its notify cannot be made: " + StatusName(status));
  }
  // The record is taken before boot services end (the handles are still
  // there) and again when the boot goes.
  EFI_EVENT beforeExit = nullptr;
  status = platform.Events().Create(
      EVT_NOTIFY_SIGNAL, TPL_CALLBACK,
      [](EFI_EVENT, VOID *context) {
        auto *standIn = static_cast<SasPlatformStandIn *>(context);
        *standIn->last_ = standIn->Discovery();
      },
      this, &gEfiEventBeforeExitBootServicesGuid, &beforeExit, "platform");
  if (EFI_ERROR(status)) {
    Fail("SAS platform stand-in: its exit event cannot be made: " + StatusName(status));
  }
  platform.AtBootEnd([this] {
    if (!platform_.Booted()) {
      return;
    }
    SasDiscoveryRecord now = Discovery();
    // After ExitBootServices the record taken before it stands.
    if (now.notifyInstalled || !last_->notifyInstalled) {
      *last_ = now;
    }
  });
}

SasDiscoveryRecord SasPlatformStandIn::Current() {
  // Until boot services end the boot's handles tell; after that, the record
  // taken as they ended.
  if (platform_.Booted() && !platform_.AtRuntime()) {
    return Discovery();
  }
  return *last_;
}

SasDiscoveryRecord SasPlatformStandIn::Discovery() {
  SasDiscoveryRecord record;
  record.notifyInstalled = notifyInstalled_;
  Board &board = platform_.GetBoard();

  // The last record may stem from an earlier boot, whose entry times would not fit this boot's
  // notify and signal times.
  if (std::optional<ImageRecord> image = platform_.LastRecordOf(kDriverImage);
      image && image->boot == platform_.BootNumber()) {
    record.entryStart = image->start;
    // While the entry point still runs, its end and the count of controllers stay unset, and
    // ToJson then leaves out "discovery".
    if (image->finished) {
      record.entryEnd = image->end;
      for (const auto &[id, controller] : board.Soc().sas.All()) {
        for (const BusAccess &a : board.GetBus().TraceOf(controller->ResetBase() + 4, 4)) {
          // One write inside the entry's time span, bounds included, is enough; the break keeps a
          // controller with several such writes from counting twice.
          if (a.isWrite && a.time >= image->start && a.time <= image->end) {
            record.controllersBroughtUp++;
            break;
          }
        }
      }
    }
  }

  // The protocol interface is read as starting with the event itself, hence the pointer to
  // EFI_EVENT.
  if (auto *eventSlot = static_cast<EFI_EVENT *>(platform_.Handles().FirstInterface(gSasNotifyProtocolGuid))) {
    if (const Event *event = platform_.Events().Find(*eventSlot)) {
      record.signals = event->signals;
      if (event->signals != 0) {
        record.signalled = event->lastSignal;
        // A tick needs a start to count from. With the notify at 2.000 s and the last signal at
        // 32.004 s, the 30.004 s between them divide down to tick 30.
        if (notifyInstalled_ && event->lastSignal >= *notifyInstalled_) {
          // The notify runs at the tick's own time; the final pass before the
          // signal is far shorter than a period.
          record.tick = unsigned((event->lastSignal - *notifyInstalled_) / kTimerPeriod);
        }
      }
    }
  }

  for (EFI_HANDLE handle : platform_.Handles().HandlesWith(gEfiBlockIoProtocolGuid)) {
    const ProtocolInterface *blockIo = platform_.Handles().FindInterface(handle, gEfiBlockIoProtocolGuid);
    // Block I/O that another image installed, such as a partition driver's on top of a disk, is
    // not counted.
    if (blockIo == nullptr || blockIo->installer != kDriverImage) {
      continue;
    }
    SasPublishedDisk disk;
    const auto *io = static_cast<const EFI_BLOCK_IO_PROTOCOL *>(blockIo->interface);
    if (io->Media != nullptr) {
      disk.blockSize = io->Media->BlockSize;
      disk.lastBlock = io->Media->LastBlock;
    }
    const auto *path =
        static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(platform_.Handles().Interface(handle, gEfiDevicePathProtocolGuid));
    // A disk without a device path is still recorded, with an empty type and no controller, and so
    // counts under "?".
    if (path != nullptr) {
      disk.devicePath = DevicePathText(path);
      const auto *node = reinterpret_cast<const uint8_t *>(path);
      // Bytes 2 and 3 of a node hold its length. Only the first node decides the type, while the
      // text above shows the path from its start.
      const uint16_t length = Field<uint16_t>(node, 2);
      // 44 covers the last field read here, the two-byte slot at offset 42. The SATA case needs 10
      // for the same reason, its last field being two bytes at offset 8.
      if (node[0] == MESSAGING_DEVICE_PATH && node[1] == kMessagingVendorSubType && length >= 44 &&
          std::memcmp(node + 4, &kSasDeviceGuid, sizeof kSasDeviceGuid) == 0) {
        disk.type = "sas";
        // Read as a host-order number, the same form IdentifyAddress builds, so ControllerReaching
        // can compare the two directly.
        disk.sasAddress = Field<uint64_t>(node, 24);
        disk.slot = Field<uint16_t>(node, 42);
        disk.controller = ControllerReaching(board, disk.sasAddress);
      } else if (node[0] == MESSAGING_DEVICE_PATH && node[1] == kMessagingSataSubType && length >= 10) {
        disk.type = "sata";
        disk.slot = Field<uint16_t>(node, 4);
        disk.controller = Field<uint16_t>(node, 6);
        disk.sasAddress = Field<uint16_t>(node, 8);
      }
    }
    record.disks.push_back(disk);
  }
  return record;
}

namespace {

// The disks published per controller ("?" for one the board cannot place).
nlohmann::json DisksPerController(const SasDiscoveryRecord &r) {
  // Starts as an object so that no disks give {} and not null. Three disks on controller 0 and one
  // unplaced give {"0": 3, "?": 1}.
  nlohmann::json counts = nlohmann::json::object();
  for (const SasPublishedDisk &d : r.disks) {
    const std::string key = d.controller ? std::to_string(*d.controller) : "?";
    counts[key] = counts.value(key, 0) + 1;
  }
  return counts;
}

}  // namespace

// A value that is not known becomes JSON null, so its key is present in every report; only
// "discovery" is left out as a whole.
nlohmann::json SasPlatformStandIn::ToJson(const SasDiscoveryRecord &r) {
  nlohmann::json disks = nlohmann::json::array();
  for (const SasPublishedDisk &d : r.disks) {
    disks.push_back({{"controller", d.controller ? nlohmann::json(*d.controller) : nlohmann::json()},
                     {"slot", d.slot},
                     {"type", d.type},
                     {"sasAddress", Hex(d.sasAddress)},
                     {"blockSize", d.blockSize},
                     {"lastBlock", d.lastBlock},
                     {"devicePath", d.devicePath}});
  }
  nlohmann::json json{{"disks", disks},
                      {"disksPerController", DisksPerController(r)},
                      {"notifyInstalled", r.notifyInstalled ? nlohmann::json(*r.notifyInstalled) : nlohmann::json()},
                      {"waitDiskEventSignals", r.signals},
                      {"waitDiskEventSignalled", r.signalled ? nlohmann::json(*r.signalled) : nlohmann::json()},
                      {"waitDiskEventTick", r.tick ? nlohmann::json(*r.tick) : nlohmann::json()}};
  // Discovery sets the tick only when the notify time is known, so notifyInstalled can be
  // dereferenced below.
  if (r.signalled && r.entryStart && r.entryEnd && r.tick) {
    // The driver's own time: its timer ticks and the reset pair's waits; the
    // rest is the bring-up and the two discovery passes.
    const VirtualTime discovery = *r.signalled - *r.entryStart;
    // Tick 30 with two controllers brought up gives 30 s + 2 * 1 ms * 2 = 30.004 s.
    const VirtualTime own = *r.tick * kTimerPeriod + 2 * kResetWait * r.controllersBroughtUp;
    const VirtualTime entry = *r.entryEnd - *r.entryStart;
    // The time from the deciding tick to the signal: with the notify at 2.000 s, tick 30 falls at
    // 32.000 s, and a signal at 32.004 s leaves 4 ms.
    const VirtualTime finalPass = *r.signalled - (*r.notifyInstalled + *r.tick * kTimerPeriod);
    // The driver's own time is zero when the signal came within the first period and no controller
    // was brought up; the ratio is then given as 0 to avoid the division.
    json["discovery"] = {{"time", discovery},
                         {"ownTime", own},
                         {"ratio", own == 0 ? 0.0 : double(discovery) / double(own)},
                         {"timerPeriod", kTimerPeriod},
                         {"resetWaits", 2 * kResetWait * r.controllersBroughtUp},
                         {"excess",
                          {{"bringUpAndFirstPass", entry - 2 * kResetWait * r.controllersBroughtUp},
                           {"finalPass", finalPass}}}};
  }
  return json;
}

std::string SasPlatformStandIn::Summary(const SasDiscoveryRecord &r) {
  std::string text;
  for (const SasPublishedDisk &d : r.disks) {
    text += "published: controller " + (d.controller ? std::to_string(*d.controller) : std::string("?")) + " slot " +
            std::to_string(d.slot) + " " + d.type + " " + Hex(d.sasAddress) + ", " + std::to_string(d.blockSize) +
            "-byte blocks, last block " + std::to_string(d.lastBlock) + ", " + d.devicePath + "\n";
  }
  // Held in a named variable because items() only refers to the object and the loop needs it
  // alive.
  const nlohmann::json perController = DisksPerController(r);
  for (const auto &[controller, count] : perController.items()) {
    text += "controller " + controller + ": " + std::to_string(count.get<unsigned>()) + " disk(s) published\n";
  }
  if (!r.notifyInstalled) {
    return text + "no SasNotifyProtocol\n";
  }
  // Past this check the tick is set, and Discovery sets it only together with the signal time, so
  // both can be dereferenced.
  if (r.signals == 0 || !r.tick) {
    return text + "WaitDiskEvent not signalled (the timer did not run out before boot services ended)\n";
  }
  text += "WaitDiskEvent signalled at tick " + std::to_string(*r.tick) + " (" + FormatTime(*r.signalled) + ")";
  if (r.signals != 1) {
    text += ", " + std::to_string(r.signals) + " times";
  }
  text += "\n";
  // The figures are taken from ToJson so that text and report cannot differ. The discovery line is
  // missing when the entry's times are not both known.
  const nlohmann::json json = ToJson(r);
  if (json.contains("discovery")) {
    const nlohmann::json &d = json["discovery"];
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.3f", d["ratio"].get<double>());
    text += "discovery " + FormatTime(d["time"].get<VirtualTime>()) + " against its own ticks and waits " +
            FormatTime(d["ownTime"].get<VirtualTime>()) + ": ratio " + ratio + "; excess: bring-up and first pass " +
            FormatTime(d["excess"]["bringUpAndFirstPass"].get<VirtualTime>()) + ", final pass " +
            FormatTime(d["excess"]["finalPass"].get<VirtualTime>()) + "\n";
  }
  return text;
}

}  // namespace zv
