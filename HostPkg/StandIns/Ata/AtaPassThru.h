// The ATA pass-thru stand-in: what the platform's SATA controller driver
// offers, EFI_ATA_PASS_THRU_PROTOCOL, for each controller of the board's
// devices.ata section (Board/Models/AtaDevice.h), answered from its drives.
//
// A controller on a PCI function gets the protocol on that function's PCI
// I/O handle once PCI enumeration is complete (the connect stage); one
// without PCI I/O ("pci": null) on a handle of its own at the same time;
// one that appears at ready-to-boot is installed by a ReadyToBoot notify at
// TPL_NOTIFY (before the drivers' TPL_CALLBACK ones).
//
// PassThru (blocking; an event is ignored, as without non-blocking I/O):
//   - EFI_INVALID_PARAMETER: no packet, command or status block; no drive at
//     the port and port multiplier port; a buffer not aligned to IoAlign (2);
//     a command whose protocol does not fit it (IDENTIFY DEVICE is PIO
//     data-in, the security data commands PIO data-out, FREEZE LOCK
//     non-data) or a data command without its buffer;
//   - EFI_BAD_BUFFER_SIZE: a transfer length under the 512 bytes of the
//     command (the length it needs is handed back);
//   - EFI_UNSUPPORTED: the reset and diagnostic protocols;
//   - EFI_DEVICE_ERROR: the drive aborted (status DRDY|ERR, error ABRT in
//     the status block);
//   - EFI_TIMEOUT: the drive takes longer than the packet's timeout (or never
//     answers): the virtual clock moves on by the timeout; a drive that
//     never answers a packet without timeout fails the run.
// The command takes the drive's time on the virtual clock.
//
// GetNextPort / GetNextDevice walk the ports in order and a port's drives
// (0xFFFF for a drive on the port itself, 0, 1, ... behind a port
// multiplier); 0xFFFF starts a walk. As 0xFFFF is also the port multiplier
// port of a drive on the port, the protocol remembers what it handed out
// last, as the UEFI specification's walk needs; GetNextPort forgets it, so a
// walk left half-way does not cut short the next one.
#pragma once

#include <memory>
#include <vector>

namespace zv {

class Platform;
class AtaDevice;

class AtaPassThruStandIn {
 public:
  explicit AtaPassThruStandIn(Platform &platform);
  ~AtaPassThruStandIn();
  void BeginBoot(Platform &platform);
  // "dispatch", "connect", "ready-to-boot": the stage the commands are counted in.
  const char *Phase() const;

  struct Instance;

 private:
  friend struct AtaPassThruProtocol;
  void InstallControllers(bool readyToBoot);
  Platform &platform_;
  std::vector<std::unique_ptr<Instance>> instances_;
  int phase_ = 0;
};

AtaPassThruStandIn &AtaPassThru(Platform &platform);

}  // namespace zv
