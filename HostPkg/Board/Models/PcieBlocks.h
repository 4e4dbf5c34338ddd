// The register blocks of chip 0's PCIe sub-system, as one flat address
// space of words that read back what was written: the access-port front end
// from 0x148200000 (its receive blocks, its port-control block at +
// 0x20000), the three cores with their ports from 0x148280000 and, inside
// the third core's range, the PCS blocks from 0x1483C0000; and the
// sub-controller block at 0x148070000. Addresses that the AP block and its
// port-control block both reach are one word. Chip 1's blocks are not
// mapped: an access there fails the run. The I/O die's PCIe word at
// 0x148000E00 reads the board's devices.pcie.ioDieWordE00 (0 without it).
//
// The twenty root ports of chip 0 train links with the link partners of the
// board's devices.pcie.partners, as PCIe hardware does. A port is set up
// when, all at once:
//   - core-global 0x00 bits 2i and 16 + 2i (logic reset) and 0x08 bit 2i
//     (sticky reset) are clear (i: the port's index in its core);
//   - core-global 0xBC bit 16 (PCS APB reset) is clear, and so are the
//     port's PCS lane resets, bits 2i .. 2i + lanes - 1 of its low half;
//   - each SerDes lane the port's lanes run on (from the port's lane-width
//     code, core-global 0xB4/0xB8), up to its Max Link Width (configuration
//     0x4C) when that is set, is powered and calibrated in the SerDes
//     model, its macro out of reset;
//   - core-global 0x04 bit 2i (port enable) and AP 0x20048 bit p (port
//     valid) are set.
// lanes: 1 << the lane-width code (16 above 4). SerDes lanes of port p, in
// order, the first `lanes` of them: p 0-3 macro 5 from lane 2i, then macro
// 6; p 4-7 macro 6 from 2i - 8; p 8-11 macro 8 from 2i, then macros 7 and
// 10 (four lanes each); p 12-13 macro 7 from 2i - 8, then macro 10; p
// 14-15 macro 10 from 2i - 12; p 16-17 macro 4 from 2i, then macro 9; p
// 18-19 macro 9 from 2i - 4.
//
// From the moment a port is set up (its width and speed are negotiated
// then: the largest PCIe width within the partner's lanes, Max Link Width
// of configuration 0x4C and the lanes above; the lowest of the partner's
// speed, Max Link Speed and Target Link Speed of configuration 0x70), a
// partner that trains brings the link up its training time later. The
// port's LTSSM state, bits 29:24 of port register 0x3060, reads 0x00
// (Detect.Quiet) while the port is not set up, 0x01 (Detect.Active) when no
// partner answers, 0x02 (Polling.Active) while training runs (for ever with
// a partner that never trains), 0x06 (Configuration) in the second half of
// the training time, and 0x10 (L0) with the link up. Link Status
// (configuration 0x52) carries the negotiated speed and width and the data
// link layer active bit (13) while the link is up, 0 otherwise. A port that
// stops being set up (disabled, reset, a lane taken down) drops its link.
//
// devices.pcie.partners: { "<port 0-19>": { "name": text, "lanes": n,
//   "maxSpeed": 1-5, "trainUs": us, or "never" or null (present, never
//   trains) } }; a port not listed (or null) has no partner.
//
// The board's report gets the section "pcieLinks": each port that has a
// partner or was enabled, with the configuration its link capabilities
// match, its partner, state, width, speed and times.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "../Bus.h"

namespace zv {

class Board;

struct PciePartner {
  std::string name;
  unsigned lanes = 1;
  unsigned maxSpeed = 1;
  std::optional<VirtualTime> trainTime;  // none: present, never trains
};

// The link of one root port as it stands now.
struct PcieLinkState {
  bool setUp = false;
  std::string blocker;                  // what keeps a port from being set up
  std::optional<VirtualTime> setUpAt;   // when the port was last set up
  std::optional<VirtualTime> upAt;      // when its link came (or comes) up
  bool up = false;
  unsigned ltssm = 0;
  unsigned width = 0;                   // negotiated at set-up
  unsigned speed = 0;
  unsigned drops = 0;                   // links lost since power-on
};

class PcieApBlock;

struct PcieBlocks {
  static constexpr uint64_t kApBase = 0x148200000ULL;
  static constexpr uint64_t kApSize = 0x200000;  // AP, cores and PCS
  static constexpr uint64_t kSubCtrlBase = 0x148070000ULL;
  static constexpr uint64_t kSubCtrlSize = 0x10000;
  static constexpr uint64_t kIoDieWordsBase = 0x148000000ULL;
  static constexpr uint64_t kIoDieWordsSize = 0x1000;
  static constexpr unsigned kPorts = 20;
  static constexpr unsigned kLtssmL0 = 0x10;

  std::shared_ptr<PcieApBlock> ap;
  std::shared_ptr<RamModel> subCtrl;
  std::shared_ptr<RamModel> ioDieWords;

  void Attach(Board &board);
  // A word as the processor reads it (without an access on the bus).
  uint32_t Word(uint64_t address) const;
  void SetWord(uint64_t address, uint32_t value);

  // Root port p of chip 0: its partner (none: absent) and its link now.
  const std::optional<PciePartner> &Partner(unsigned port) const;
  PcieLinkState Link(unsigned port) const;
  bool LinkUp(unsigned port) const { return Link(port).up; }
  // Whether configuration requests reach the devices behind the port: while
  // its link is up, or while the firmware has never enabled the port since
  // power-on (the link an earlier stage left, for boots without the PCIe
  // initialisation). A port set up whose link never trained (or dropped)
  // forwards nothing: what is behind it reads all-ones.
  bool Forwards(unsigned port) const;

  nlohmann::json Report() const;
  std::string Summary() const;
};

}  // namespace zv
