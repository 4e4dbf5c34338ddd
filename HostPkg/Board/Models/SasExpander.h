// A SAS expander on controller phys: it answers the Serial Management
// Protocol as SAS-2 lays it out and routes SSP and STP connections by SAS
// address to the devices on its phys.
//
// SMP functions (frames without the CRC, which the controller handles):
// - REPORT GENERAL (00h): NUMBER OF PHYS, LONG RESPONSE, CONFIGURING set
//   for the first `configuring` requests.
// - DISCOVER (10h) and DISCOVER LIST (20h, short descriptors of 24 bytes
//   or long ones as DISCOVER's data, phy filter 0 = all phys).
// - PHY CONTROL (91h): LINK RESET and HARD RESET reset the phy's link (its
//   change count rises); a hard reset also clears the STP affiliation of a
//   SATA device there. DISABLE takes the phy down.
// - FEh, the vendor's buffer switch: byte 2 = 1 asks the buffering state
//   (answer byte 4: 1 enabled, 2 disabled), byte 2 = 0 sets it (byte 4 = 2
//   off, 1 on); switching off takes `bufferSwitchTime` of virtual time.
// Lengths follow SAS-2: ALLOCATED RESPONSE LENGTH 0 gives the earlier
// standard's response length with RESPONSE LENGTH 00h (REPORT GENERAL 28
// bytes, DISCOVER 52); otherwise the full response, cut to the allocated
// dwords, with RESPONSE LENGTH the full length in dwords. A frame shorter
// than its function needs is answered INVALID REQUEST FRAME LENGTH (03h),
// an unknown function UNKNOWN SMP FUNCTION (01h), a phy beyond the last
// PHY DOES NOT EXIST (10h).
//
// Each phy holds what is attached (a disk, another expander, the virtual
// device of the expander's own enclosure, or a link back to the
// controller, which reports the controller's address from the identify
// frame it received), its routing attribute (0 direct, 1 subtractive, 2
// table), negotiated rate and change count. A SATA device is given an
// address by the expander (as its STP/SATA bridge does) and reported as
// an end device with the SATA device bit.
//
// The board's JSON lists expanders under devices.sas.expanders:
//   { "controller": 1, "controllerPhys": [0, 1, 2, 3], "address": "0x500...",
//     "phys": 25, "rate": 11, "longResponse": true, "bufferEnabled": true,
//     "bufferSwitchMs": 2000,
//     "attached": [ { "phy": 8, "kind": "sas" | "sata" | "expander" | "virtual",
//                     "address": "0x...", "rate": 11, "routing": 0 } ],
//     "faults": { "configuring": 21 | "forever", "bufferNeverOff": true,
//                 "mismatchPhy": 5, "dropPhy": { "phy": 8, "afterConnections": 4 },
//                 "smp": { "0x10": { "lengthDelta": -8, "responseLengthDelta": 1,
//                                    "result": 2, "silent": true } } } }
// An attached "sas" or "sata" device is a disk model (SasDisk.h) made from
// the same entry as a controller's disk ("blocks", "blockSize", "image",
// "faults" ...; a SATA disk's address is the one the expander gives it);
// "expander" and "virtual" devices answer nothing but their identity.
// dropPhy: the phy's link goes down while it carries the n-th connection
// routed to it (preparation at discovery counts), so that request and the
// ones after it end with a transport error.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SasTarget.h"

namespace zv {

class Board;

class SasExpander : public SasTarget {
 public:
  static constexpr unsigned kMaxPhys = 255;
  static constexpr uint32_t kForever = ~0u;

  // SMP function results.
  static constexpr uint8_t kAccepted = 0x00;
  static constexpr uint8_t kUnknownFunction = 0x01;
  static constexpr uint8_t kFunctionFailed = 0x02;
  static constexpr uint8_t kInvalidFrameLength = 0x03;
  static constexpr uint8_t kPhyDoesNotExist = 0x10;
  static constexpr uint8_t kUnknownPhyOperation = 0x13;
  static constexpr uint8_t kPhyVacant = 0x16;

  enum class Attached { None, Device, Controller, Virtual };

  struct Phy {
    Attached attached = Attached::None;
    std::shared_ptr<SasTarget> device;  // Device and Virtual
    uint64_t sataAddress = 0;           // the address given to a SATA device
    uint8_t routing = 0;                // 0 direct, 1 subtractive, 2 table
    uint32_t rate = 11;
    uint8_t changeCount = 0;
    bool enabled = true;
    bool affiliated = false;            // STP affiliation of a SATA device
    bool linkUp = true;                 // false: the link dropped, nothing is seen there
    uint32_t connections = 0;           // SSP and STP connections routed to it
  };

  // A fault on the answers of one SMP function.
  struct FrameFault {
    int lengthDelta = 0;          // < 0 short, > 0 overlong by that many bytes
    int responseLengthDelta = 0;  // RESPONSE LENGTH disagreeing with what is sent
    uint8_t result = 0;           // non-zero: this function result
    bool silent = false;          // never answered
  };

  struct Faults {
    uint32_t configuring = 0;        // REPORT GENERAL requests answered CONFIGURING
    bool bufferNeverOff = false;     // a set to off never takes
    int mismatchPhy = -1;            // this phy's descriptor carries another phy identifier
    int dropPhy = -1;                // this phy's link drops ...
    uint32_t dropAfterConnections = 1;  // ... while carrying this connection to it
    std::map<uint8_t, FrameFault> smp;
  };

  SasExpander(uint64_t address, unsigned phys);

  // What is attached to each phy.
  void AttachDevice(unsigned phy, std::shared_ptr<SasTarget> device, uint8_t routing = 0);
  void AttachVirtual(unsigned phy, std::shared_ptr<SasTarget> device);
  void AttachController(unsigned phy);
  void Detach(unsigned phy);
  // The link of a phy goes down; its device stays but is no longer seen.
  void DropLink(unsigned phy);
  Phy &PhyAt(unsigned phy) { return phys_.at(phy); }
  const SasTarget *DeviceAt(unsigned phy) const { return phys_.at(phy).device.get(); }
  unsigned PhyCount() const { return unsigned(phys_.size()); }
  uint64_t Address() const { return address_; }
  uint64_t AttachedAddress(unsigned phy) const;
  // The address the expander gives the SATA device on a phy (0: none there).
  uint64_t SataAddress(unsigned phy) const { return phys_.at(phy).sataAddress; }

  // The clock buffer switching and the request times run on.
  void Connect(Clock &clock) { clock_ = &clock; }

  bool longResponse = true;
  bool bufferEnabled = true;
  VirtualTime bufferSwitchTime = 2 * kSecond;
  uint32_t rate = 11;
  Faults faults;
  // Called with each SMP request before it is answered (a test may drop a
  // link there).
  std::function<void(const std::vector<uint8_t> &)> onSmp;

  // SasTarget.
  Kind GetKind() const override { return Kind::Sas; }
  std::array<uint8_t, 28> Identify() const override;
  void ReceivedIdentify(unsigned phy, const std::array<uint8_t, 28> &frame) override;
  uint32_t RateCode() const override { return rate; }
  Answer Serve(const Exchange &exchange) override;
  bool Reachable(uint64_t address) const override;

  // One SMP request frame in, the response frame out (empty: no answer).
  std::vector<uint8_t> Smp(const std::vector<uint8_t> &request);

  struct Counters {
    std::map<std::string, uint64_t> smpByFunction;
    uint64_t routed = 0;
    uint64_t rejected = 0;  // connections to an address not reachable
    uint64_t hardResets = 0;
    uint64_t smpRequests = 0;
    VirtualTime firstSmp = 0, lastSmp = 0;  // virtual time of the first and last SMP request
  };
  const Counters &GetCounters() const { return counters_; }

 private:
  std::vector<uint8_t> ReportGeneral(const std::vector<uint8_t> &request);
  std::vector<uint8_t> Discover(const std::vector<uint8_t> &request);
  std::vector<uint8_t> DiscoverList(const std::vector<uint8_t> &request);
  std::vector<uint8_t> PhyControl(const std::vector<uint8_t> &request);
  std::vector<uint8_t> BufferSwitch(const std::vector<uint8_t> &request);
  std::array<uint8_t, 48> PhyData(unsigned phy) const;
  bool BufferOn() const;
  void LinkChange(unsigned phy);
  int PhyOfDevice(uint64_t address) const;  // the phy a device is attached to, or -1
  bool Seen(const Phy &p) const { return p.enabled && p.linkUp && p.attached != Attached::None; }
  VirtualTime Now() const;

  uint64_t address_;
  uint64_t controllerAddress_ = 0;
  std::vector<Phy> phys_;
  Clock *clock_ = nullptr;
  uint32_t reportGenerals_ = 0;
  VirtualTime bufferOffAt_ = ~VirtualTime(0);
  Counters counters_;
};

// The expanders of devices.sas.expanders, wired to their controllers' phys.
void AttachSasExpanders(Board &board, const std::string &where);

}  // namespace zv
