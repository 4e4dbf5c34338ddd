// The SerDes macros of one socket of the I/O die, made from the board
// description's "serdes" device:
//
//   "serdes": { "mcuImageCrc32": "0x...",   the image the 16G firmware must hold
//               "times": { ... },            every macro's times (SerdesMacroBehaviour)
//               "macros": { "<n>": { "times"..., "faults": [...] } },
//               "remote": { "address": "0x..", "faults": [...] } }
//
// "remote" adds a second socket (socket 1, mapped at its own addresses, with
// the same settings) and its bridge on socket 0's I2C port 4 at that target
// address (SerdesBridge.h); without it nothing answers the side channel.
//
// Macro m's CSR window lies at 0x100200000 + m * 0x80000 (macros 0 to 3,
// the 30G type) or 0x148400000 + (m - 4) * 0x80000 (4 to 10, the 16G type),
// its control window at 0x200200000 + m * 0x10000, each plus the socket's
// offset (socket << 45). Lane counts: 8, 8, 8, 4 (30G), 4, 8, 8, 4, 8, 4, 4
// (16G). Only the 16G behaviour is modelled; the 30G macros are their
// register files with the reset pair so far.
//
// The board's report gets the section "serdes": each macro touched since
// power-on with its PLLs, firmware, calibrations, slices, reset and the
// MMIO count and virtual time of its last bring-up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "SerdesMacro.h"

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

  SerdesMacro &Macro(unsigned macro) { return *macros_[macro]; }
  unsigned Socket() const { return socket_; }

  nlohmann::json Report();
  std::string Summary();

 private:
  unsigned socket_;
  std::shared_ptr<SerdesMacro> macros_[kMacros];
};

// What the board has of SerDes: socket 0's macros, and a second socket
// behind the side channel when the description asks for it.
struct SerdesDevices {
  std::unique_ptr<SerdesSocket> local;
  std::unique_ptr<SerdesSocket> remote;
  std::shared_ptr<SerdesBridge> bridge;

  // Makes and maps what the board's devices.serdes describes (nothing when
  // it is absent) and adds the report section.
  void Attach(Board &board, I2cDevices &i2c);
  bool Present() const { return local != nullptr; }
  SerdesMacro &Macro(unsigned macro) { return local->Macro(macro); }
};

}  // namespace zv
