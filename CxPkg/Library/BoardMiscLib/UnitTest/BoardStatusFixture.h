// A boot of the host platform on a board whose description a test changes
// (the board status, the SATA ports' devices, the clock change's faults),
// with the board routines' library constructors run as in an image and
// every DEBUG level on the serial log.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <Board/Board.h>
#include <Core/Platform.h>

#include <Library/HostServicesLib.h>

#include "LibraryConstructors.h"

class BoardStatusPlatform : public ::testing::Test {
 protected:
  // Boots a board: the default one with `devices` merged over its devices.
  void Boot(const nlohmann::json &devices = nlohmann::json::object()) {
    zv::BoardConfig config = zv::BoardConfig::Default();
    config.Json()["devices"].merge_patch(devices);
    board = std::make_unique<zv::Board>(std::move(config));
    platform = std::make_unique<zv::Platform>(*board);
    platform->PowerOn();
    EFI_SYSTEM_TABLE *st = platform->SystemTable();
    ASSERT_EQ(HostServicesLibConstructor(image, st), EFI_SUCCESS);
    BaseDebugLibSerialPortConstructor(image, st);
    UefiBootServicesTableLibConstructor(image, st);
    savedLevel = _gPcd_BinaryPatch_PcdDebugPrintErrorLevel;
    _gPcd_BinaryPatch_PcdDebugPrintErrorLevel = 0xFFFFFFFF;
    board->Serial().Clear();
  }

  void TearDown() override {
    if (board) {
      _gPcd_BinaryPatch_PcdDebugPrintErrorLevel = savedLevel;
    }
    platform.reset();
    board.reset();
    gZvHost = nullptr;
  }

  std::string Log() const { return board->Serial().Text(); }
  // A message as the print library sends it: a lone LF becomes CR LF.
  static std::string Printed(const std::string &format) {
    std::string out;
    for (size_t i = 0; i < format.size(); i++) {
      if (format[i] == '\n' && (i == 0 || format[i - 1] != '\r')) out += '\r';
      out += format[i];
    }
    return out;
  }
  bool Logged(const std::string &format) const { return Log().find(Printed(format)) != std::string::npos; }
  zv::VirtualTime Now() const { return board->GetClock().Now(); }

  std::unique_ptr<zv::Board> board;
  std::unique_ptr<zv::Platform> platform;
  EFI_HANDLE image = reinterpret_cast<EFI_HANDLE>(0x1000);
  UINT32 savedLevel = 0;
};
