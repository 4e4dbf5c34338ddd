/*
 * Builds a socket's SerDes macros from the board description, maps their windows on the bus and
 * measures how the processor brings them up. Attach creates the local socket and, if described, a
 * remote one reached through an I2C bridge as well. From then on each window access calls
 * NoteAccess, which decides whether it belongs to the current bring-up and extends the shared span
 * and the macro's own window. Report, Summary and BringUp later combine these measurements with
 * the state held by the macros. Attach must have created the local socket before BringUp is
 * called.
 */
#include "SerdesSocket.h"

#include <Board/Board.h>
#include <Board/BoardConfig.h>
#include <Board/I2cDevices.h>

#include "SerdesBridge.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace zv {

// The two macro types sit in separate address runs, each with its own count from 0: the first 16G
// macro is at 0x148400000 and the next at 0x148480000. The socket number is widened before the
// shift, since bit 45 does not fit 32 bits; macro 0 of socket 1 is at 0x200100200000.
uint64_t SerdesSocket::CsrBase(unsigned socket, unsigned macro) {
  const uint64_t offset = static_cast<uint64_t>(socket) << 45;
  return macro < kFirstZ16 ? offset + 0x100200000ULL + macro * SerdesMacro::kCsrWindow
                           : offset + 0x148400000ULL + (macro - kFirstZ16) * SerdesMacro::kCsrWindow;
}

// Unlike the CSR windows, the control windows form one run over both types, 0x10000 apart: macro 5
// of socket 0 is at 0x200250000.
uint64_t SerdesSocket::CtrlBase(unsigned socket, unsigned macro) {
  return (static_cast<uint64_t>(socket) << 45) + 0x200200000ULL + macro * SerdesMacro::kCtrlWindow;
}

// The macro number is not checked here and must be below kMacros.
unsigned SerdesSocket::LaneCount(unsigned macro) {
  static constexpr unsigned kLanes[kMacros] = {8, 8, 8, 4, 4, 8, 8, 4, 8, 4, 4};
  return kLanes[macro];
}

// Settings are layered: built-in defaults, then those for the macro type, then the macro's own
// entry under "macros". Each macro works on its own copy, so an override does not reach its
// neighbours.
SerdesSocket::SerdesSocket(Clock &clock, unsigned socket, const nlohmann::json &description,
                           const std::string &context)
    : socket_(socket) {
  auto crc = [&](const char *key) {
    return static_cast<uint32_t>(ConfigNumber(description.value(key, nlohmann::json("0")), context + "." + key));
  };
  const uint32_t z16Crc = crc("mcuImageCrc32");
  const uint32_t calibCrc = crc("z30CalibImageCrc32");
  const uint32_t adaptCrc = crc("z30AdaptImageCrc32");
  SerdesMacroBehaviour z16;
  if (description.contains("times")) {
    z16.Apply(description["times"], context + ".times");
  }
  SerdesZ30Behaviour z30;
  if (description.contains("z30")) {
    z30.Apply(description["z30"], context + ".z30");
  }
  const nlohmann::json &each = description.value("macros", nlohmann::json::object());
  // Checked up front, because the building loop looks up only existing macro numbers and would
  // pass over an entry for a macro that does not exist.
  for (const auto &[key, value] : each.items()) {
    const unsigned long macro = std::stoul(key);
    if (macro >= kMacros) {
      Fail(context + ".macros." + key + ": no such macro");
    }
  }
  for (unsigned macro = 0; macro < kMacros; macro++) {
    const std::string key = std::to_string(macro);
    const std::string name = "socket " + std::to_string(socket) + " macro " + key;
    nlohmann::json own = each.value(key, nlohmann::json::object());
    const std::string where = context + ".macros." + key;
    if (macro < kFirstZ16) {
      SerdesZ30Behaviour behaviour = z30;
      behaviour.Apply(own, where);
      macros_[macro] = std::make_shared<SerdesZ30Macro>(clock, name, LaneCount(macro), calibCrc, adaptCrc, behaviour);
      continue;
    }
    SerdesMacroBehaviour behaviour = z16;
    // A 16G entry may put settings under "times" or directly in the entry. The nested ones are
    // applied first, so a direct one wins; "times" is then removed because the reader would reject
    // it as an unknown setting.
    if (own.contains("times")) {
      behaviour.Apply(own["times"], where + ".times");
      own.erase("times");
    }
    behaviour.Apply(own, where);
    macros_[macro] = std::make_shared<SerdesMacro>(clock, name, LaneCount(macro), z16Crc, behaviour);
  }
}

// The constructor picks the type by the same kFirstZ16 limit, which is what makes the unchecked
// cast valid.
SerdesMacro &SerdesSocket::Z16(unsigned macro) {
  if (macro < kFirstZ16 || macro >= kMacros) {
    Fail("SerDes macro " + std::to_string(macro) + " is not of the 16G type");
  }
  return static_cast<SerdesMacro &>(*macros_[macro]);
}

SerdesZ30Macro &SerdesSocket::Z30(unsigned macro) {
  if (macro >= kFirstZ16) {
    Fail("SerDes macro " + std::to_string(macro) + " is not of the 30G type");
  }
  return static_cast<SerdesZ30Macro &>(*macros_[macro]);
}

void SerdesSocket::MapOn(Board &board) {
  for (unsigned macro = 0; macro < kMacros; macro++) {
    const std::string name = "SerDes socket " + std::to_string(socket_) + " macro " + std::to_string(macro);
    board.AddModel(CsrBase(socket_, macro), SerdesMacro::kCsrWindow, macros_[macro]->Csr(), name + " CSR");
    board.AddModel(CtrlBase(socket_, macro), SerdesMacro::kCtrlWindow, macros_[macro]->Ctrl(), name + " control");
    Bus &bus = board.GetBus();
    Clock &clock = board.GetClock();
    // The observer keeps this socket, the bus and the clock by reference, so they must outlive any
    // access to the mapped windows.
    macros_[macro]->Observe([this, macro, &bus, &clock] { NoteAccess(macro, clock.Now(), bus.Accesses()); });
  }
}

// Sorts accesses into one bring-up that may cover several macros, started one after another. With
// macro 4 reset at 100 and macro 5 at 200, accesses to 5 extend the span; one to 4 at 300 goes
// back to an older start and closes it. Further accesses are ignored until some macro is reset at
// a later time, which opens a new span. This runs inside an access, hence Seen() and not
// Progress(), which would run timed events.
void SerdesSocket::NoteAccess(unsigned macro, VirtualTime now, uint64_t busAccesses) {
  const SerdesMacroBase::Activity &seen = macros_[macro]->Seen();
  const std::optional<VirtualTime> &start = seen.bringUpStart;
  // A changed count means this very access used a macro that was already up, which closes the
  // bring-up. The count is stored before returning, so the same use is not noticed twice.
  const bool laterUse = seen.laterUses != laterUses_[macro];
  laterUses_[macro] = seen.laterUses;
  if (laterUse) {
    over_ = true;
    return;
  }
  // A start later than the known ones either adds a macro to the open bring-up or, after a closed
  // one, discards the old measurements and begins again.
  if (start && (!newestStart_ || *start > *newestStart_)) {
    if (over_) {  // a new bring-up
      over_ = false;
      span_.reset();
      for (Window &window : windows_) {
        window = Window{};
      }
    }
    // Once set, this is never cleared here; the branch below relies on it when it compares a start
    // that is not newer.
    newestStart_ = *start;
  } else if (over_ || (start && *start < *newestStart_)) {
    over_ = true;
    return;
  }
  // An access to a macro without a reset start can still open or extend the span, but it is not
  // counted in a macro window.
  if (!span_) {
    span_ = Span{now, now, busAccesses, busAccesses};
  }
  span_->end = now;
  span_->lastAccess = busAccesses;
  if (start) {
    windows_[macro].end = now;
    windows_[macro].accesses++;
  }
}

nlohmann::json SerdesSocket::Report() {
  nlohmann::json macros = nlohmann::json::array();
  for (unsigned macro = 0; macro < kMacros; macro++) {
    if (macros_[macro]->Touched()) {
      nlohmann::json one = macros_[macro]->Report();
      one["macro"] = macro;
      macros.push_back(one);
    }
  }
  return {{"socket", socket_}, {"macros", macros}};
}

std::string SerdesSocket::Summary() {
  std::string text;
  for (unsigned macro = 0; macro < kMacros; macro++) {
    const SerdesMacroBase::Activity &a = macros_[macro]->Progress();
    if (!a.bringUpStart) {
      continue;
    }
    text += "macro " + std::to_string(macro) + ": reset " + (a.inReset ? "held" : "released") + ", ";
    if (macro < kFirstZ16) {
      const SerdesZ30Macro::State &s = Z30(macro).Status();
      text += std::string("image ") + (s.image.empty() ? "none" : s.image) + ", service slice " +
              (s.serviceSliceCalibrated ? "calibrated" : "not calibrated") + ", clock slice " +
              (s.clockSliceCalibrated ? "calibrated" : "not calibrated") + ", lanes calibrated " +
              Hex(s.lanesCalibrated);
    } else {
      const SerdesMacro::State &s = Z16(macro).Status();
      text += std::string("PLLs ") + (s.pllLocked[0] ? "0 locked" : "0 unlocked") +
              (s.pllLocked[1] ? " 1 locked" : " 1 unlocked") + ", image " +
              (s.imageAccepted ? "accepted" : "not accepted") + ", clock slice " +
              (s.clockSliceCalibrated ? "calibrated" : "not calibrated") + ", lanes calibrated " +
              Hex(s.lanesCalibrated);
    }
    const Window &window = windows_[macro];
    // A macro from an earlier bring-up keeps its start while its window has been cleared; with no
    // counted access there is no end to subtract from, and the time is given as 0.
    text += ", bring-up " + std::to_string(window.accesses) + " MMIO in " +
            FormatTime(window.accesses == 0 ? 0 : window.end - *a.bringUpStart);
    if (a.downloadStart && a.downloadEnd) {
      text += ", download " + FormatTime(*a.downloadEnd - *a.downloadStart);
    }
    text += "\n";
  }
  return text.empty() ? std::string("no macro brought up\n") : text;
}

// Without a "serdes" device nothing is created and no report is added. The report callbacks keep
// this object and the board by reference, so both must still exist when the report is produced.
void SerdesDevices::Attach(Board &board, I2cDevices &i2c) {
  if (!board.Config().HasDevice("serdes")) {
    return;
  }
  const nlohmann::json &description = board.Config().Device("serdes");
  local = std::make_unique<SerdesSocket>(board.GetClock(), 0, description, "devices.serdes");
  local->MapOn(board);
  accelWord = std::make_shared<RamModel>(4);
  board.AddModel(kAccelWord, 4, accelWord, "I/O-die accelerator SerDes word");
  if (description.contains("remote")) {
    const nlohmann::json &side = description["remote"];
    // The remote socket is built from the same description as the local one, with the same image
    // CRCs, times and per-macro settings; "remote" itself supplies only the bridge's faults and
    // address.
    remote = std::make_unique<SerdesSocket>(board.GetClock(), 1, description, "devices.serdes");
    remote->MapOn(board);
    bridge = std::make_shared<SerdesBridge>(*remote);
    bridge->ApplyFaults(side.value("faults", nlohmann::json::array()), "devices.serdes.remote.faults");
    I2cController *port4 = i2c.Controller(4);
    if (port4 == nullptr) {
      Fail("devices.serdes.remote: the side channel needs I2C port 4");
    }
    port4->Attach(static_cast<uint32_t>(ConfigNumber(side.at("address"), "devices.serdes.remote.address")), bridge);
  }
  board.Report().Add(
      "serdes",
      [this, &board] {
        nlohmann::json report = {{"local", local->Report()}, {"bringUp", BringUp(board)}};
        if (remote) {
          report["remote"] = remote->Report();
          report["bridge"] = bridge->Report();
        }
        return report;
      },
      [this, &board] {
        const nlohmann::json run = BringUp(board);
        // BringUp returns an empty object when no span was recorded, and "order", "time" and
        // "mmio" are then absent.
        if (run.empty()) {
          return local->Summary();
        }
        std::string order;
        for (const nlohmann::json &macro : run["order"]) {
          order += (order.empty() ? "" : ", ") + macro.dump();
        }
        return "bring-up: macros " + order + " in " + FormatTime(run["time"].get<VirtualTime>()) + ", " +
               run["mmio"].dump() + " MMIO\n" + local->Summary();
      });
}

}  // namespace zv

namespace zv {

namespace {

constexpr uint64_t kPcieCoreGlobal = 0x148280000ULL;
constexpr uint64_t kPcieCoreStride = 0x80000ULL;
constexpr uint64_t kPcieRxOdr = 0x148206400ULL;
constexpr unsigned kPcieCores = 3;

// A 16G macro's mode and bring-up words.
constexpr uint32_t kModeWords[] = {0x2000, 0x2008, 0x200C, 0x2A08, 0x2A0C, 0x2A10};

}  // namespace

// Macros are listed by reset start, not by number. The list covers each macro that still has a
// start, including one outside the latest span, which then shows zero time and accesses.
nlohmann::json SerdesDevices::BringUp(Board &board) {
  const std::optional<SerdesSocket::Span> &span = local->BringUpSpan();
  if (!span) {
    return nlohmann::json::object();
  }
  std::vector<std::pair<VirtualTime, unsigned>> started;
  for (unsigned macro = 0; macro < SerdesSocket::kMacros; macro++) {
    if (const auto &start = local->Macro(macro).Progress().bringUpStart) {
      started.emplace_back(*start, macro);
    }
  }
  // Pairs compare by time first, then by macro number, which settles equal starts.
  std::sort(started.begin(), started.end());
  nlohmann::json order = nlohmann::json::array();
  nlohmann::json macros = nlohmann::json::array();
  for (const auto &[start, macro] : started) {
    SerdesMacroBase &m = local->Macro(macro);
    const SerdesSocket::Window &window = local->BringUpWindow(macro);
    nlohmann::json one = {{"macro", macro}, {"start", start}, {"time", window.accesses == 0 ? 0 : window.end - start},
                          {"mmio", window.accesses}};
    // One bit per lane: 4 lanes give 0xF and 8 give 0xFF. A macro counts as up only if all of
    // these bits are set in lanesCalibrated.
    const uint32_t lanes = (1u << m.LaneCount()) - 1;
    bool up;
    if (macro < SerdesSocket::kFirstZ16) {
      const SerdesZ30Macro::State &s = local->Z30(macro).Status();
      // This type must also hold the adaptation image at the end; calibrated slices and lanes
      // alone do not count as up.
      up = s.clockSliceCalibrated && (s.lanesCalibrated & lanes) == lanes && s.image == "adaptation";
      one["image"] = s.image;
    } else {
      const SerdesMacro::State &s = local->Z16(macro).Status();
      up = s.clockSliceCalibrated && (s.lanesCalibrated & lanes) == lanes;
      nlohmann::json words = nlohmann::json::object();
      for (uint32_t offset : kModeWords) {
        words[Hex(offset)] = m.CtrlValue(offset);
      }
      one["modeWords"] = words;
    }
    one["outcome"] = up ? "up" : "failed";
    order.push_back(macro);
    macros.push_back(one);
  }
  nlohmann::json cores = nlohmann::json::array();
  const PcieBlocks &pcie = board.Soc().pcieBlocks;
  for (unsigned core = 0; core < kPcieCores; core++) {
    const uint64_t global = kPcieCoreGlobal + core * kPcieCoreStride;
    nlohmann::json widths = nlohmann::json::array();
    for (unsigned port = 0; port < (core == 2 ? 4u : 8u); port++) {
      // A word packs four ports, one byte each: port 5 is in the word at 0xB8, bits 15:8. Core 2
      // has four ports and needs only the word at 0xB4.
      widths.push_back((pcie.Word(global + (port < 4 ? 0xB4 : 0xB8)) >> (8 * (port % 4))) & 0xFF);
    }
    cores.push_back({{"core", core},
                     {"widths", widths},
                     {"rxAm", pcie.Word(kPcieRxOdr + core * 0x400) & 3},
                     {"rxOdr", pcie.Word(kPcieRxOdr + core * 0x400 + 4) & 0xFFFF}});
  }
  // The span's "mmio" comes from the bus counter, not from the macros' own counts, and includes
  // both ends: counter values 10 and 14 give 5. It can therefore differ from the sum of the
  // per-macro numbers.
  return {{"order", order},
          {"macros", macros},
          {"laneMaskWord", pcie.Word(kLaneMaskWord)},
          {"accelWord", accelWord->Read(0, 4)},
          {"macro5SasLanes", local->Macro(5).CtrlValue(0x510)},
          {"pcieCores", cores},
          {"start", span->start},
          {"time", span->end - span->start},
          {"mmio", span->lastAccess - span->firstAccess + 1}};
}

}  // namespace zv
