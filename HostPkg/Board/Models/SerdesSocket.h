// The SerDes macros of one socket of the I/O die, made from the board
// description's "serdes" device:
//
//   "serdes": { "mcuImageCrc32": "0x...",      the image the 16G firmware must hold
//               "z30CalibImageCrc32": "0x...", the 30G images, by the CRC-32 of
//               "z30AdaptImageCrc32": "0x...", their first 16226 words
//               "times": { ... },               every 16G macro's times (SerdesMacroBehaviour)
//               "z30": { ... },                 every 30G macro's times and faults (SerdesZ30Behaviour)
//               "macros": { "<n>": { ... } },   one macro's own, by its type
//               "remote": { "address": "0x..", "faults": [...] } }
//
// "remote" adds a second socket (socket 1, mapped at its own addresses, with
// the same settings) and its bridge on socket 0's I2C port 4 at that target
// address (SerdesBridge.h); without it nothing answers the side channel.
//
// Macro m's CSR window lies at 0x100200000 + m * 0x80000 (macros 0 to 3,
// the 30G type, SerdesZ30Macro.h) or 0x148400000 + (m - 4) * 0x80000 (4 to
// 10, the 16G type, SerdesMacro.h), its control window at 0x200200000 + m *
// 0x10000, each plus the socket's offset (socket << 45). Lane counts: 8, 8,
// 8, 4 (30G), 4, 8, 8, 4, 8, 4, 4 (16G).
//
// The board's report gets the section "serdes": each macro touched since
// power-on with its PLLs, firmware, calibrations, slices, reset and the
// MMIO count and virtual time of its last bring-up; and the bring-up of
// socket 0 as a whole: the macros in the order they were brought up with
// their mode words and outcome, the lane-mask and accelerator words, each
// PCIe core's lane layout, and the virtual time and bus accesses of the
// bring-up. The bring-up brings the macros up one after the other, each from
// its reset; it is over at the first access to a macro whose bring-up an
// earlier one's followed (a lane re-initialised for a PCIe port, a slice
// powered down), so those later uses count in neither the socket's figure
// nor a macro's; so is a calibrated lane's firmware reset or a slice powered
// down on any macro. A macro reset after that starts a new bring-up (a
// reboot).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "SerdesMacro.h"
#include "SerdesZ30Macro.h"

namespace zv {

class Board;
class I2cDevices;
class SerdesBridge;

class SerdesSocket {
 public:
  static constexpr unsigned kMacros = 11;
  static constexpr unsigned kFirstZ16 = 4;

  static uint64_t CsrBase(unsigned socket, unsigned macro);
  static uint64_t CtrlBase(unsigned socket, unsigned macro);
  static unsigned LaneCount(unsigned macro);

  // The macros of socket, each with the behaviour the description gives.
  SerdesSocket(Clock &clock, unsigned socket, const nlohmann::json &description, const std::string &context);

  // Maps every macro's windows on the board's bus.
  void MapOn(Board &board);

  SerdesMacroBase &Macro(unsigned macro) { return *macros_[macro]; }
  SerdesMacro &Z16(unsigned macro);
  SerdesZ30Macro &Z30(unsigned macro);
  unsigned Socket() const { return socket_; }

  nlohmann::json Report();
  std::string Summary();

  // The last bring-up of the socket: its span, and each macro's part of it
  // (from its reset to its last access before the bring-up was over).
  struct Span {
    VirtualTime start = 0, end = 0;
    uint64_t firstAccess = 0, lastAccess = 0;  // the bus's count
  };
  struct Window {
    VirtualTime end = 0;
    uint64_t accesses = 0;
  };
  const std::optional<Span> &BringUpSpan() const { return span_; }
  const Window &BringUpWindow(unsigned macro) const { return windows_[macro]; }

 private:
  void NoteAccess(unsigned macro, VirtualTime now, uint64_t busAccesses);

  unsigned socket_;
  std::optional<Span> span_;
  Window windows_[kMacros];
  std::optional<VirtualTime> newestStart_;  // of the macro brought up last
  uint64_t laterUses_[kMacros] = {};        // each macro's count when last seen
  bool over_ = false;
  std::shared_ptr<SerdesMacroBase> macros_[kMacros];
};

// What the board has of SerDes: socket 0's macros, and a second socket
// behind the side channel when the description asks for it.
struct SerdesDevices {
  static constexpr uint64_t kLaneMaskWord = 0x148070110ULL;
  static constexpr uint64_t kAccelWord = 0x140002100ULL;

  std::unique_ptr<SerdesSocket> local;
  std::unique_ptr<SerdesSocket> remote;
  std::shared_ptr<SerdesBridge> bridge;
  std::shared_ptr<RamModel> accelWord;

  // Makes and maps what the board's devices.serdes describes (nothing when
  // it is absent) and adds the report section.
  void Attach(Board &board, I2cDevices &i2c);
  bool Present() const { return local != nullptr; }
  SerdesMacroBase &Macro(unsigned macro) { return local->Macro(macro); }
  SerdesMacro &Z16(unsigned macro) { return local->Z16(macro); }
  SerdesZ30Macro &Z30(unsigned macro) { return local->Z30(macro); }

  // Socket 0's bring-up as a whole.
  nlohmann::json BringUp(Board &board);
};

}  // namespace zv
