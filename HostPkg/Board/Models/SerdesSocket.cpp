#include "SerdesSocket.h"

#include <Board/Board.h>
#include <Board/BoardConfig.h>
#include <Board/I2cDevices.h>

#include "SerdesBridge.h"

namespace zv {

uint64_t SerdesSocket::CsrBase(unsigned socket, unsigned macro) {
  const uint64_t offset = static_cast<uint64_t>(socket) << 45;
  return macro < kFirstZ16 ? offset + 0x100200000ULL + macro * SerdesMacro::kCsrWindow
                           : offset + 0x148400000ULL + (macro - kFirstZ16) * SerdesMacro::kCsrWindow;
}

uint64_t SerdesSocket::CtrlBase(unsigned socket, unsigned macro) {
  return (static_cast<uint64_t>(socket) << 45) + 0x200200000ULL + macro * SerdesMacro::kCtrlWindow;
}

unsigned SerdesSocket::LaneCount(unsigned macro) {
  static constexpr unsigned kLanes[kMacros] = {8, 8, 8, 4, 4, 8, 8, 4, 8, 4, 4};
  return kLanes[macro];
}

SerdesSocket::SerdesSocket(Clock &clock, unsigned socket, const nlohmann::json &description,
                           const std::string &context)
    : socket_(socket) {
  const uint32_t crc = static_cast<uint32_t>(
      ConfigNumber(description.value("mcuImageCrc32", nlohmann::json("0")), context + ".mcuImageCrc32"));
  SerdesMacroBehaviour common;
  if (description.contains("times")) {
    common.Apply(description["times"], context + ".times");
  }
  const nlohmann::json &each = description.value("macros", nlohmann::json::object());
  for (const auto &[key, value] : each.items()) {
    const unsigned long macro = std::stoul(key);
    if (macro >= kMacros) {
      Fail(context + ".macros." + key + ": no such macro");
    }
  }
  for (unsigned macro = 0; macro < kMacros; macro++) {
    SerdesMacroBehaviour behaviour = common;
    const std::string key = std::to_string(macro);
    if (each.contains(key)) {
      nlohmann::json own = each[key];
      if (own.contains("times")) {
        behaviour.Apply(own["times"], context + ".macros." + key + ".times");
        own.erase("times");
      }
      behaviour.Apply(own, context + ".macros." + key);
    }
    macros_[macro] = std::make_shared<SerdesMacro>(
        clock, "socket " + std::to_string(socket) + " macro " + key, LaneCount(macro), crc, behaviour);
  }
}

void SerdesSocket::MapOn(Board &board) {
  for (unsigned macro = 0; macro < kMacros; macro++) {
    const std::string name = "SerDes socket " + std::to_string(socket_) + " macro " + std::to_string(macro);
    board.AddModel(CsrBase(socket_, macro), SerdesMacro::kCsrWindow, macros_[macro]->Csr(), name + " CSR");
    board.AddModel(CtrlBase(socket_, macro), SerdesMacro::kCtrlWindow, macros_[macro]->Ctrl(), name + " control");
  }
}

nlohmann::json SerdesSocket::Report() {
  nlohmann::json macros = nlohmann::json::array();
  for (unsigned macro = 0; macro < kMacros; macro++) {
    if (macros_[macro]->Status().lastAccess != 0 || macros_[macro]->Status().bringUpStart) {
      nlohmann::json one = macros_[macro]->Report();
      one["macro"] = macro;
      macros.push_back(one);
    }
  }
  return {{"socket", socket_}, {"macros", macros}};
}

std::string SerdesSocket::Summary() {
  std::string text;
  for (unsigned macro = kFirstZ16; macro < kMacros; macro++) {
    const SerdesMacro::State &s = macros_[macro]->Status();
    if (!s.bringUpStart) {
      continue;
    }
    text += "macro " + std::to_string(macro) + ": reset " + (s.inReset ? "held" : "released") + ", PLLs " +
            (s.pllLocked[0] ? "0 locked" : "0 unlocked") + (s.pllLocked[1] ? " 1 locked" : " 1 unlocked") +
            ", image " + (s.imageAccepted ? "accepted" : "not accepted") + ", clock slice " +
            (s.clockSliceCalibrated ? "calibrated" : "not calibrated") + ", lanes calibrated " +
            Hex(s.lanesCalibrated) + ", bring-up " + std::to_string(s.accessesSinceReset) + " MMIO in " +
            FormatTime(s.lastAccess - *s.bringUpStart);
    if (s.downloadStart && s.downloadEnd) {
      text += ", download " + FormatTime(*s.downloadEnd - *s.downloadStart);
    }
    text += "\n";
  }
  return text.empty() ? std::string("no macro brought up\n") : text;
}

void SerdesDevices::Attach(Board &board, I2cDevices &i2c) {
  if (!board.Config().HasDevice("serdes")) {
    return;
  }
  const nlohmann::json &description = board.Config().Device("serdes");
  local = std::make_unique<SerdesSocket>(board.GetClock(), 0, description, "devices.serdes");
  local->MapOn(board);
  if (description.contains("remote")) {
    const nlohmann::json &side = description["remote"];
    remote = std::make_unique<SerdesSocket>(board.GetClock(), 1, description, "devices.serdes");
    remote->MapOn(board);
    bridge = std::make_shared<SerdesBridge>(board.GetClock(), *remote);
    bridge->ApplyFaults(side.value("faults", nlohmann::json::array()), "devices.serdes.remote.faults");
    I2cController *port4 = i2c.Controller(4);
    if (port4 == nullptr) {
      Fail("devices.serdes.remote: the side channel needs I2C port 4");
    }
    port4->Attach(static_cast<uint32_t>(ConfigNumber(side.at("address"), "devices.serdes.remote.address")), bridge);
  }
  board.Report().Add(
      "serdes",
      [this] {
        nlohmann::json report = {{"local", local->Report()}};
        if (remote) {
          report["remote"] = remote->Report();
          report["bridge"] = bridge->Report();
        }
        return report;
      },
      [this] { return local->Summary(); });
}

}  // namespace zv
