/*
 * Models a SATA controller's registers and, for each port, a link and device signature that come
 * up over virtual time. No timer is involved: Write notes when a link starts, and Settle works out
 * from the clock what has happened since. It runs before port registers are read or written and
 * before History hands out a port's record. The reports are built from those histories, which
 * outlive a dropped link but not a Reset. Registers without behaviour of their own are plain
 * storage in words_.
 */
#include "AhciController.h"

#include <algorithm>

#include "../BoardConfig.h"
#include "../Failure.h"
#include "Pcie.h"

namespace zv {

namespace {

constexpr uint64_t kCap = 0x00;
constexpr uint64_t kPi = 0x0C;
constexpr uint64_t kVs = 0x10;
// 64-bit addressing, staggered spin-up, Gen3 interface speed, 32 command
// slots, two ports.
constexpr uint32_t kCapValue = (1u << 31) | (1u << 27) | (3u << 20) | (31u << 8) | 1u;
constexpr uint32_t kVsValue = 0x00010301u;  // AHCI 1.3.1

constexpr uint64_t kPxCmd = 0x18;
constexpr uint64_t kPxSig = 0x24;
constexpr uint64_t kPxSsts = 0x28;
constexpr uint64_t kPxSctl = 0x2C;
constexpr uint32_t kCmdSpinUp = 1u << 1;
// The same value serves as the request in PxSCTL and as the state reported in PxSSTS.
constexpr uint32_t kDetOffline = 4;

// The fallback is already in clock units, so only a configured number is scaled: 5 becomes 50.
VirtualTime Micros(const nlohmann::json &port, const char *key, VirtualTime fallback, const std::string &context) {
  return port.contains(key) ? ConfigNumber(port[key], context + "." + key) * kMicrosecond : fallback;
}

}  // namespace

const char *AhciController::DeviceName(Device device) {
  switch (device) {
    case Device::Optical:
      return "optical";
    case Device::Disk:
      return "disk";
    case Device::None:
      break;
  }
  return "none";
}

AhciController::AhciController(Clock &clock, const nlohmann::json &d, const std::string &context) : clock_(clock) {
  if (d.contains("base")) {
    base_ = ConfigNumber(d["base"], context + ".base");
  }
  pciName_ = d.value("pci", "");
  const nlohmann::json ports = d.value("ports", nlohmann::json::array());
  // The size has to be checked before the loop, which uses p to index config_. Ports left out of
  // the list keep their default configuration.
  if (!ports.is_array() || ports.size() > kPorts) {
    Fail(context + ".ports lists at most " + std::to_string(kPorts) + " ports");
  }
  for (size_t p = 0; p < ports.size(); p++) {
    const nlohmann::json &port = ports[p];
    const std::string where = context + ".ports[" + std::to_string(p) + "]";
    PortConfig &c = config_[p];
    const std::string device = port.value("device", "none");
    if (device == "optical") {
      c.device = Device::Optical;
    } else if (device == "disk") {
      c.device = Device::Disk;
    } else if (device != "none") {
      Fail(where + ".device is none, optical or disk");
    }
    c.detect = Micros(port, "detectUs", c.detect, where);
    c.linkUp = Micros(port, "linkUpUs", c.linkUp, where);
    c.signature = Micros(port, "signatureUs", c.signature, where);
    // Status tests for link-up first, so a later detection would never be seen. The merged values
    // are compared, so a detectUs beyond the default link time fails even when linkUpUs is not
    // given.
    if (c.detect > c.linkUp) {
      Fail(where + ": detectUs comes after linkUpUs");
    }
    for (const auto &fault : port.value("faults", nlohmann::json::array())) {
      const std::string f = fault.get<std::string>();
      if (f == "no-link") {
        c.noLink = true;
      } else if (f == "no-signature") {
        c.noSignature = true;
      } else {
        Fail(where + ".faults: unknown fault \"" + f + "\" (no-link, no-signature)");
      }
    }
  }
  Reset(ResetKind::PowerOn);
}

// Once a PCI function is attached, the address in its BAR replaces the configured base.
uint64_t AhciController::Base() const { return function_ != nullptr ? function_->BarAddress(kRegisterBar) : base_; }

// Every kind of reset does the same: registers, link starts and histories go, while config_ stays.
// The reports therefore cover only the time since the last reset.
void AhciController::Reset(ResetKind) {
  words_.fill(0);
  for (Port &port : ports_) {
    port = Port{};
  }
}

// Only the moment is stored; detection, link-up and signature are all measured from it, so a new
// start begins the whole sequence again.
void AhciController::StartLink(Port &port) { port.linkStart = clock_.Now(); }

// The history and the last signature value stay.
void AhciController::DropLink(Port &port) { port.linkStart.reset(); }

// Brings a port's link and FIS reception up to now.
void AhciController::Settle(Port &port, const PortConfig &config) {
  if (!port.linkStart || config.device == Device::None || config.noLink) {
    return;
  }
  const VirtualTime now = clock_.Now();
  // Events are stored with the time they fell due, not the time they were noticed. With a start at
  // 1000, linkUp 500 and signature 200, a first look at 5000 still records 1500 and 1700. Only the
  // first of each is kept.
  const VirtualTime up = *port.linkStart + config.linkUp;
  if (now >= up && !port.history.linkUp) {
    port.history.linkUp = up;
  }
  if (!config.noSignature && now >= up + config.signature && !port.history.signatureAt) {
    port.sig = config.device == Device::Optical ? kAtapiSignature : kAtaSignature;
    port.history.signatureAt = up + config.signature;
  }
}

// Offline in PxSCTL outranks everything else. With detect 100 and linkUp 500, a port reads 0 at 50
// after the start, 1 (device seen, no link yet) from 100, and 0x113 from 500.
uint32_t AhciController::Status(const Port &port, const PortConfig &config) const {
  if ((port.sctl & 0xF) == kDetOffline) {
    return kDetOffline;
  }
  if (!port.linkStart || config.device == Device::None || config.noLink) {
    return 0;
  }
  const VirtualTime since = clock_.Now() - *port.linkStart;
  if (since >= config.linkUp) {
    return 3 | (1u << 4) | (1u << 8);  // link up, Gen1, active
  }
  return since >= config.detect ? 1 : 0;
}

uint32_t AhciController::Word(uint64_t offset) {
  if (offset == kCap) {
    return kCapValue;
  }
  if (offset == kPi) {
    // One bit for each implemented port: two ports give 3.
    return (1u << kPorts) - 1;
  }
  if (offset == kVs) {
    return kVsValue;
  }
  if (offset >= kPortBase && offset < kPortBase + kPorts * kPortStride) {
    const unsigned p = static_cast<unsigned>((offset - kPortBase) / kPortStride);
    Port &port = ports_[p];
    Settle(port, config_[p]);
    switch ((offset - kPortBase) % kPortStride) {
      case kPxCmd:
        return port.cmd;
      case kPxSig:
        return port.sig;
      case kPxSsts:
        return Status(port, config_[p]);
      case kPxSctl:
        return port.sctl;
      default:
        break;
    }
  }
  // Port registers without a case above end up here too and return what was last written.
  return words_[offset / 4];
}

uint64_t AhciController::Read(uint64_t offset, unsigned width) {
  if (width != 4 || offset % 4 != 0) {
    Fail("SATA controller: " + std::to_string(width) + "-byte read at offset " + Hex(offset) +
         " (the registers take aligned 32-bit accesses)");
  }
  return Word(offset);
}

void AhciController::Write(uint64_t offset, unsigned width, uint64_t value64) {
  if (width != 4 || offset % 4 != 0) {
    Fail("SATA controller: " + std::to_string(width) + "-byte write at offset " + Hex(offset) +
         " (the registers take aligned 32-bit accesses)");
  }
  const uint32_t value = static_cast<uint32_t>(value64);
  if (offset == kCap || offset == kPi || offset == kVs) {
    return;  // read-only
  }
  if (offset >= kPortBase && offset < kPortBase + kPorts * kPortStride) {
    const unsigned p = static_cast<unsigned>((offset - kPortBase) / kPortStride);
    Port &port = ports_[p];
    // This must come before the write takes effect. Dropping the link clears linkStart, and a link
    // that came up since the last access would then leave no trace in the history.
    Settle(port, config_[p]);
    // Taken before PxSCTL is overwritten, because its case compares the old state with the new
    // value.
    const bool offline = (port.sctl & 0xF) == kDetOffline;
    switch ((offset - kPortBase) % kPortStride) {
      case kPxCmd: {
        // Only a change of the spin-up bit acts on the link. Firmware that rewrites the register
        // to alter another bit, with spin-up still set, does not restart the timing.
        const bool wasUp = (port.cmd & kCmdSpinUp) != 0;
        port.cmd = value;
        const bool up = (value & kCmdSpinUp) != 0;
        if (up && !wasUp && !port.history.spunUp) {
          port.history.spunUp = clock_.Now();
        }
        // Spin-up while the port is offline is recorded in the history, but the link waits until
        // PxSCTL leaves the offline state.
        if (up && !wasUp && !offline) {
          StartLink(port);
        } else if (!up && wasUp) {
          DropLink(port);
          if (port.history.spunUp) {
            port.history.switchedOff = clock_.Now();
          }
        }
        return;
      }
      case kPxSctl:
        port.sctl = value;
        if ((value & 0xF) == kDetOffline) {
          DropLink(port);
          // Going from offline to 0 with spin-up still set starts the link afresh, timed from this
          // write.
          port.history.phyOffline = clock_.Now();
        } else if (offline && (value & 0xF) == 0 && (port.cmd & kCmdSpinUp) != 0) {
          StartLink(port);
        }
        return;
      case kPxSig:
      case kPxSsts:
        return;  // read-only
      default:
        break;
    }
  }
  words_[offset / 4] = value;
}

// Settles the port first, so the caller sees events that no register access has noticed yet. A
// port out of range throws from at(). The reference is to live data, which later accesses and
// Reset change.
const AhciController::PortHistory &AhciController::History(unsigned port) {
  Settle(ports_.at(port), config_.at(port));
  return ports_[port].history;
}

nlohmann::json AhciController::ReportJson() {
  nlohmann::json ports = nlohmann::json::array();
  for (unsigned p = 0; p < kPorts; p++) {
    // History has to run before ports_[p].sig is read below, since settling may be what sets the
    // signature. Times are raw 100 ns counts, and null marks an event that has not happened.
    const PortHistory &h = History(p);
    auto time = [](const std::optional<VirtualTime> &t) { return t ? nlohmann::json(*t) : nlohmann::json(nullptr); };
    ports.push_back({{"port", p},
                     {"device", DeviceName(config_[p].device)},
                     {"spunUp", time(h.spunUp)},
                     {"linkUp", time(h.linkUp)},
                     {"signature", time(h.signatureAt)},
                     {"signatureValue", h.signatureAt ? nlohmann::json(Hex(ports_[p].sig)) : nlohmann::json(nullptr)},
                     {"phyOffline", time(h.phyOffline)},
                     {"switchedOff", h.switchedOff.has_value()},
                     {"switchedOffAt", time(h.switchedOff)}});
  }
  nlohmann::json json = {{"base", Hex(Base())}, {"ports", ports}};
  if (auto span = ActiveSpan()) {
    json["activeTime"] = *span;
  }
  return json;
}

// From the first spin-up to the last thing that settled a port (its
// signature or its switch-off): how long the ports kept firmware waiting.
std::optional<VirtualTime> AhciController::ActiveSpan() {
  // Spin-ups at 100 and 300, a signature at 900 and a switch-off at 1500 give 1400. Ports that
  // never spun up are skipped, and without both ends there is no span. A port settles no earlier
  // than it spins up, so the unsigned difference cannot wrap.
  std::optional<VirtualTime> first, last;
  for (unsigned p = 0; p < kPorts; p++) {
    const PortHistory &h = History(p);
    if (!h.spunUp) {
      continue;
    }
    first = first ? std::min(*first, *h.spunUp) : *h.spunUp;
    for (const auto &t : {h.signatureAt, h.switchedOff}) {
      if (t) {
        last = last ? std::max(*last, *t) : *t;
      }
    }
  }
  if (!first || !last) {
    return std::nullopt;
  }
  return *last - *first;
}

std::string AhciController::ReportSummary() {
  std::string text;
  for (unsigned p = 0; p < kPorts; p++) {
    const PortHistory &h = History(p);
    text += "port " + std::to_string(p) + ": " + DeviceName(config_[p].device);
    // Without a spin-up there is no link, signature or switch-off to tell of, so the line ends
    // here.
    if (!h.spunUp) {
      text += ", never spun up\n";
      continue;
    }
    text += h.linkUp ? ", link up at " + FormatTime(*h.linkUp) : std::string(", no link");
    if (h.signatureAt) {
      text += ", signature " + Hex(ports_[p].sig) + " at " + FormatTime(*h.signatureAt);
    }
    text += h.switchedOff ? ", switched off at " + FormatTime(*h.switchedOff) : std::string(", left on");
    text += "\n";
  }
  if (auto span = ActiveSpan()) {
    text += "ports settled " + FormatTime(*span) + " after the first spin-up\n";
  }
  return text;
}

}  // namespace zv
