/*
 * Offers the ATA controllers of the board through EFI_ATA_PASS_THRU_PROTOCOL, so drivers can send
 * commands to the modelled drives. BeginBoot arms two events; they call InstallControllers after
 * PCI enumeration and at ready-to-boot, and a controller's appear setting decides which call
 * installs it. An Instance ties the protocol a driver holds to its controller, whose sorted map of
 * drives serves both the port and device walks and PassThru. PassThru checks the packet, lets the
 * drive execute the command, moves the board's clock and records the command under the current
 * phase. Instances must outlive the drivers' use of them, so they are dropped only at the end of
 * the boot or the start of the next.
 */
#include "AtaPassThru.h"

#include <cstring>

#include <Board/Board.h>
#include <Board/Failure.h>
#include <Core/Guid.h>
#include <Core/Platform.h>
#include <Protocol/AtaPassThru.h>
#include <Protocol/PciEnumerationComplete.h>
#include <StandIns/Pci/PciBus.h>

namespace zv {

// Kept on the heap and never moved: drivers hold the address of protocol, and protocol points at
// mode.
struct AtaPassThruStandIn::Instance {
  EFI_ATA_PASS_THRU_PROTOCOL protocol{};  // first: This leads back here
  EFI_ATA_PASS_THRU_MODE mode{};
  AtaPassThruStandIn *standIn = nullptr;
  AtaController *controller = nullptr;
  EFI_HANDLE handle = nullptr;
  // The last device GetNextDevice handed out, to tell "start" from "after
  // the drive on the port itself" (both 0xFFFF).
  bool handedOut = false;
  // These two mean something only while handedOut is true.
  uint16_t lastPort = 0;
  uint16_t lastDevice = 0;
};

namespace {

constexpr uint32_t kIoAlign = 2;
constexpr uint32_t kBlock = 512;

// Null counts as aligned here; whether a buffer is needed at all depends on the command and is
// checked later.
bool Misaligned(const void *p) { return p != nullptr && reinterpret_cast<uintptr_t>(p) % kIoAlign != 0; }

}  // namespace

struct AtaPassThruProtocol {
  using Instance = AtaPassThruStandIn::Instance;
  // The cast holds only while protocol is the first member of Instance.
  static Instance *Of(EFI_ATA_PASS_THRU_PROTOCOL *self) { return reinterpret_cast<Instance *>(self); }

  static EFI_STATUS EFIAPI PassThru(EFI_ATA_PASS_THRU_PROTOCOL *self, UINT16 port, UINT16 pmp,
                                    EFI_ATA_PASS_THRU_COMMAND_PACKET *packet, EFI_EVENT) {
    if (self == nullptr || packet == nullptr || packet->Acb == nullptr || packet->Asb == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Instance &in = *Of(self);
    // Drives are keyed by port and port multiplier port, with 0xFFFF as the second part for a
    // drive on the port itself.
    auto it = in.controller->drives.find({port, pmp});
    if (it == in.controller->drives.end()) {
      return EFI_INVALID_PARAMETER;
    }
    AtaDevice &drive = *it->second;
    if (Misaligned(packet->InDataBuffer) || Misaligned(packet->OutDataBuffer) || Misaligned(packet->Asb)) {
      return EFI_INVALID_PARAMETER;
    }
    const uint8_t command = packet->Acb->AtaCommand;
    // A command not listed below still goes to the drive, as one that moves no data.
    uint8_t wanted = EFI_ATA_PASS_THRU_PROTOCOL_ATA_NON_DATA;
    uint32_t length = 0;
    switch (command) {
      case AtaDevice::kIdentifyDevice:
        wanted = EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_IN;
        length = kBlock;
        break;
      case AtaDevice::kSetPassword: case AtaDevice::kUnlock: case AtaDevice::kEraseUnit:
      case AtaDevice::kDisablePassword:
        wanted = EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_OUT;
        length = kBlock;
        break;
      default:
        break;
    }
    // These are refused whatever the command is. Without this step they would fail the comparison
    // below and return EFI_INVALID_PARAMETER instead.
    switch (packet->Protocol) {
      case EFI_ATA_PASS_THRU_PROTOCOL_ATA_HARDWARE_RESET: case EFI_ATA_PASS_THRU_PROTOCOL_ATA_SOFTWARE_RESET:
      case EFI_ATA_PASS_THRU_PROTOCOL_DEVICE_DIAGNOSTIC: case EFI_ATA_PASS_THRU_PROTOCOL_DEVICE_RESET:
      case EFI_ATA_PASS_THRU_PROTOCOL_RETURN_RESPONSE:
        return EFI_UNSUPPORTED;
      default:
        break;
    }
    if (packet->Protocol != wanted) {
      return EFI_INVALID_PARAMETER;
    }
    if (wanted == EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_IN) {
      if (packet->InDataBuffer == nullptr) return EFI_INVALID_PARAMETER;
      // The needed length goes back to the caller for a second try: 256 comes back as 512. The
      // drive has not seen the command yet.
      if (packet->InTransferLength < length) {
        packet->InTransferLength = length;
        return EFI_BAD_BUFFER_SIZE;
      }
    }
    if (wanted == EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_OUT) {
      if (packet->OutDataBuffer == nullptr) return EFI_INVALID_PARAMETER;
      if (packet->OutTransferLength < length) {
        packet->OutTransferLength = length;
        return EFI_BAD_BUFFER_SIZE;
      }
    }

    Platform &platform = in.standIn->platform_;
    Clock &clock = platform.GetBoard().GetClock();
    // The drive fills this local block, so the caller's buffer is written only when the command
    // succeeds.
    uint8_t data[kBlock] = {};
    const AtaDevice::Result r =
        drive.Execute(command, static_cast<const uint8_t *>(packet->OutDataBuffer), wanted == EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_IN ? data : nullptr);
    const int boot = platform.BootNumber();
    // A timeout of 0 means no limit. A command that takes exactly the timeout still completes,
    // since only a longer time counts as expired.
    if (!r.completes || (packet->Timeout != 0 && r.time > packet->Timeout)) {
      // With no limit, only a command that never completes gets here; waiting for it would never
      // end, so the run fails.
      if (packet->Timeout == 0) {
        Fail("ATA pass-thru: " + in.controller->name + " port " + std::to_string(port) + ": command " + Hex(command) +
             " without timeout to a drive that never completes it");
      }
      // The caller has waited the full timeout, so the clock moves by that and not by the drive's
      // time. The status block and the transfer lengths stay as they were.
      clock.Advance(packet->Timeout);
      drive.Record(boot, in.standIn->Phase(), command, true, clock.Now());
      return EFI_TIMEOUT;
    }
    // Advanced before the record is made, so that its time is that of completion.
    clock.Advance(r.time);
    drive.Record(boot, in.standIn->Phase(), command, r.Aborted(), clock.Now());
    // Filled before the abort check, so a caller that gets EFI_DEVICE_ERROR can read the drive's
    // status and error. The device head and sector count are echoed from the command.
    EFI_ATA_STATUS_BLOCK &asb = *packet->Asb;
    std::memset(&asb, 0, sizeof asb);
    asb.AtaStatus = r.status;
    asb.AtaError = r.error;
    asb.AtaDeviceHead = packet->Acb->AtaDeviceHead;
    asb.AtaSectorCount = packet->Acb->AtaSectorCount;
    if (r.Aborted()) {
      if (wanted == EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_IN) packet->InTransferLength = 0;
      if (wanted == EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_OUT) packet->OutTransferLength = 0;
      return EFI_DEVICE_ERROR;
    }
    if (wanted == EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_IN) {
      std::memcpy(packet->InDataBuffer, data, kBlock);
      // Reports what was moved, so a caller that offered 1024 gets 512 back.
      packet->InTransferLength = kBlock;
    }
    if (wanted == EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_OUT) {
      packet->OutTransferLength = kBlock;
    }
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI GetNextPort(EFI_ATA_PASS_THRU_PROTOCOL *self, UINT16 *port) {
    if (self == nullptr || port == nullptr) return EFI_INVALID_PARAMETER;
    Of(self)->handedOut = false;  // a device walk starts afresh on each port
    const auto &drives = Of(self)->controller->drives;
    if (*port == 0xFFFF) {
      if (drives.empty()) return EFI_NOT_FOUND;
      *port = drives.begin()->first.first;
      return EFI_SUCCESS;
    }
    // The map is sorted by port, then device, so this finds the port's first drive, or an entry of
    // a later port when the given one has none.
    auto it = drives.lower_bound({*port, 0});
    if (it == drives.end() || it->first.first != *port) return EFI_INVALID_PARAMETER;
    // With drives on ports 0 and 2, a caller at 0 searches from port 1 and lands on 2. After
    // 0xFFFE only 0xFFFF would follow, which is the start marker, so the walk ends there.
    auto next = drives.lower_bound({uint16_t(*port + 1), 0});
    if (*port == 0xFFFE || next == drives.end()) return EFI_NOT_FOUND;
    *port = next->first.first;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI GetNextDevice(EFI_ATA_PASS_THRU_PROTOCOL *self, UINT16 port, UINT16 *pmp) {
    if (self == nullptr || pmp == nullptr) return EFI_INVALID_PARAMETER;
    Instance &in = *Of(self);
    const auto &drives = in.controller->drives;
    auto first = drives.lower_bound({port, 0});
    if (first == drives.end() || first->first.first != port) return EFI_INVALID_PARAMETER;
    // For a single drive on the port itself, the first call gets 0xFFFF and returns 0xFFFF. The
    // second passes the same value, but handedOut now marks it as a continuation, so it ends with
    // EFI_NOT_FOUND.
    const bool continuing = *pmp != 0xFFFF || (in.handedOut && in.lastPort == port && in.lastDevice == 0xFFFF);
    auto it = first;
    if (continuing) {
      auto current = drives.find({port, *pmp});
      if (current == drives.end()) return EFI_INVALID_PARAMETER;
      it = std::next(current);
    }
    if (it == drives.end() || it->first.first != port) {
      // Cleared at the end, so that the next call with 0xFFFF starts the walk over.
      in.handedOut = false;
      return EFI_NOT_FOUND;
    }
    *pmp = it->first.second;
    in.handedOut = true;
    in.lastPort = port;
    in.lastDevice = *pmp;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Unsupported4(EFI_ATA_PASS_THRU_PROTOCOL *, UINT16, UINT16, EFI_DEVICE_PATH_PROTOCOL **) {
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI GetDevice(EFI_ATA_PASS_THRU_PROTOCOL *, EFI_DEVICE_PATH_PROTOCOL *, UINT16 *, UINT16 *) {
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI ResetPort(EFI_ATA_PASS_THRU_PROTOCOL *, UINT16) { return EFI_UNSUPPORTED; }
  static EFI_STATUS EFIAPI ResetDevice(EFI_ATA_PASS_THRU_PROTOCOL *, UINT16, UINT16) { return EFI_UNSUPPORTED; }

  static VOID EFIAPI EnumerationComplete(EFI_EVENT, VOID *context) {
    static_cast<AtaPassThruStandIn *>(context)->InstallControllers(false);
  }
  static VOID EFIAPI ReadyToBoot(EFI_EVENT, VOID *context) {
    static_cast<AtaPassThruStandIn *>(context)->InstallControllers(true);
  }
};

AtaPassThruStandIn::AtaPassThruStandIn(Platform &platform) : platform_(platform) {}
AtaPassThruStandIn::~AtaPassThruStandIn() = default;

const char *AtaPassThruStandIn::Phase() const {
  static const char *const names[] = {"dispatch", "connect", "ready-to-boot"};
  // The values of phase_ index this array: BeginBoot sets 0, InstallControllers 1 or 2.
  return names[phase_];
}

void AtaPassThruStandIn::BeginBoot(Platform &platform) {
  instances_.clear();
  phase_ = 0;
  // Without controllers no events are made, so the protocol does not appear in this boot.
  if (platform.GetBoard().Soc().ata.All().empty()) {
    return;
  }
  EFI_EVENT enumerated = nullptr;
  EFI_EVENT readyToBoot = nullptr;
  VOID *registration = nullptr;
  // Each step runs only if the one before succeeded, so the single check at the end reports the
  // first failure.
  EFI_STATUS status = platform.Events().Create(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, AtaPassThruProtocol::EnumerationComplete,
                                               this, nullptr, &enumerated, "platform");
  if (!EFI_ERROR(status)) {
    status = platform.Handles().RegisterNotify(&gEfiPciEnumerationCompleteProtocolGuid, enumerated, &registration);
  }
  if (!EFI_ERROR(status)) {
    // TPL_NOTIFY ranks above TPL_CALLBACK, so these controllers are in place before ready-to-boot
    // notifications at the lower level run.
    status = platform.Events().Create(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, AtaPassThruProtocol::ReadyToBoot, this,
                                      &gEfiEventReadyToBootGuid, &readyToBoot, "platform");
  }
  if (EFI_ERROR(status)) {
    Fail("ATA pass-thru stand-in: its events cannot be made: " + StatusName(status));
  }
  platform.AtBootEnd([this] { instances_.clear(); });
}

void AtaPassThruStandIn::InstallControllers(bool readyToBoot) {
  phase_ = readyToBoot ? 2 : 1;
  for (AtaController &c : platform_.GetBoard().Soc().ata.All()) {
    // Only the exact text "ready-to-boot" puts a controller off to the second call; any other
    // value installs it in the first.
    if ((c.appear == "ready-to-boot") != readyToBoot) {
      continue;
    }
    auto in = std::make_unique<Instance>();
    in->standIn = this;
    in->controller = &c;
    in->mode.Attributes = EFI_ATA_PASS_THRU_ATTRIBUTES_PHYSICAL | EFI_ATA_PASS_THRU_ATTRIBUTES_LOGICAL;
    in->mode.IoAlign = kIoAlign;
    // The initialisers go by position and must keep the order of the protocol's members.
    in->protocol = {&in->mode,
                    AtaPassThruProtocol::PassThru,
                    AtaPassThruProtocol::GetNextPort,
                    AtaPassThruProtocol::GetNextDevice,
                    AtaPassThruProtocol::Unsupported4,
                    AtaPassThruProtocol::GetDevice,
                    AtaPassThruProtocol::ResetPort,
                    AtaPassThruProtocol::ResetDevice};
    // A controller tied to a PCI function puts its protocol on that function's handle, so the
    // function must have been enumerated by now; a name that matches none fails the run.
    if (c.pciFunction) {
      PciIoDevice *device = nullptr;
      for (PciIoDevice *d : PciBus(platform_).Devices()) {
        if (d->function != nullptr && d->function->Name() == *c.pciFunction) device = d;
      }
      if (device == nullptr) {
        Fail("ATA pass-thru stand-in: controller " + c.name + ": no enumerated PCI function \"" + *c.pciFunction + "\"");
      }
      in->handle = device->handle;
    }
    const EFI_STATUS status = platform_.Handles().Install(&in->handle, &gEfiAtaPassThruProtocolGuid, &in->protocol);
    if (EFI_ERROR(status)) {
      Fail("ATA pass-thru stand-in: controller " + c.name + ": install failed: " + StatusName(status));
    }
    // Only the pointer moves into the vector, so the installed protocol keeps its address as the
    // vector grows.
    instances_.push_back(std::move(in));
  }
}

AtaPassThruStandIn &AtaPassThru(Platform &platform) { return platform.RunState<AtaPassThruStandIn>(); }

namespace {
StandInRegistration gRegistration(52, "ATA pass-thru", [](Platform &platform) { AtaPassThru(platform).BeginBoot(platform); });
}  // namespace

}  // namespace zv
