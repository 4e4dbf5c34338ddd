// Boards and helpers of DiskLockDxe's tests: the default board with the
// SATA controllers and drives a test lists, one boot of DiskLockDxe on the
// scenario harness, the form set shown by the browser stand-in at
// ReadyToBoot, and the drive password records read back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <Board/Board.h>
#include <Core/Scenario.h>
#include <StandIns/Console/Console.h>
#include <StandIns/Hii/FormBrowser.h>

#include <Guid/DrivePassword.h>
#include <Library/PcdLib.h>

namespace disklock {

namespace fs = std::filesystem;
using nlohmann::json;

inline fs::path BuildDir() {
  const char *build = std::getenv("ZV_BUILD");
  return build != nullptr ? fs::path(build) : fs::current_path();
}

inline json Drive(const std::string &model, const std::string &user = "", json extra = json::object()) {
  json d = {{"model", model}, {"serial", "ZV" + std::to_string(std::hash<std::string>{}(model) % 1000000)}};
  d["security"] = {{"supported", true}};
  if (!user.empty()) d["security"]["user"] = user;
  for (auto &[k, v] : extra.items()) {
    if (k == "security") {
      for (auto &[sk, sv] : v.items()) d["security"][sk] = sv;
    } else {
      d[k] = v;
    }
  }
  return d;
}

// The default board with these SATA controllers (devices.ata.controllers);
// each controller whose "pci" names a function gets one on the root bus.
inline zv::BoardConfig BoardWith(const json &controllers) {
  json board = zv::BoardConfig::Default().Json();
  board["devices"]["ata"]["controllers"] = controllers;
  json &functions = board["pci"]["functions"];
  for (auto it = functions.begin(); it != functions.end();) {
    it = (*it)["classCode"] == "0x010601" ? functions.erase(it) : it + 1;
  }
  // The SoC's SATA function goes with them: its AHCI registers stay at
  // their fixed address.
  board["devices"]["sata"].erase("pci");
  unsigned device = 1;
  for (const json &c : controllers) {
    if (c.contains("pci") && c["pci"].is_string()) {
      functions.push_back({{"name", c["pci"]}, {"bus", 0}, {"device", device++}, {"function", 0},
                           {"vendorId", "0x5A56"}, {"deviceId", "0x0C06"}, {"classCode", "0x010601"}});
    }
  }
  return zv::BoardConfig(board, "disk-lock test board");
}

inline json OneDrive(const json &drive) {
  return json::array({{{"name", "SATA 0"}, {"pci", "SATA 0"}, {"ports", json::array({{{"port", 0}, {"drive", drive}}})}}});
}

// The masked bytes of an HddPassword record, unmasked with the platform's mask.
inline std::string RecordPassword(const std::vector<uint8_t> &records, size_t index) {
  static const uint8_t mask[32] = FixedPcdGetPtr(PcdHddPasswordMask);
  std::string password;
  for (size_t i = 0; i < 32; i++) {
    const uint8_t b = records[index * 64 + 32 + i] ^ mask[i];
    if (b == 0) break;
    password.push_back(char(b));
  }
  return password;
}

inline uint16_t RecordPort(const std::vector<uint8_t> &records, size_t index) {
  return uint16_t(records[index * 64 + 14] | (records[index * 64 + 15] << 8));
}

// An HddPassword record as other firmware (or an earlier boot) leaves it:
// the drive on port `port` of the first controller of BoardWith (PCI 0:1.0,
// sub-class 6), a boot tag and the masked password.
inline std::vector<uint8_t> FirstControllerRecord(uint16_t port, uint64_t tag, const std::string &password) {
  static const uint8_t mask[32] = FixedPcdGetPtr(PcdHddPasswordMask);
  std::vector<uint8_t> r(64, 0);
  r[4] = 1;      // device 1 (bus 0, function 0)
  r[12] = 0x06;  // sub-class: SATA
  r[14] = uint8_t(port);
  r[15] = uint8_t(port >> 8);
  r[16] = 0xFF;  // no port multiplier
  r[17] = 0xFF;
  for (int i = 0; i < 8; i++) r[24 + i] = uint8_t(tag >> (8 * i));
  for (size_t i = 0; i < 32; i++) r[32 + i] = uint8_t((i < password.size() ? password[i] : 0) ^ mask[i]);
  return r;
}

// Whether a live pool allocation of the image holds these bytes: a
// password kept in the clear.
inline bool ImageMemoryHolds(zv::Platform &platform, const std::string &image, const std::string &bytes) {
  for (const zv::Allocation &a : platform.Memory().OutstandingOf(image)) {
    const char *p = reinterpret_cast<const char *>(a.address);
    if (std::search(p, p + a.size, bytes.begin(), bytes.end()) != p + a.size) return true;
  }
  return false;
}

// A form set shown at ReadyToBoot with keys, and the screens it drew.
struct SetupSession {
  std::string keys;
  std::vector<std::string> screens;  // console text after each draw
  std::vector<std::string> log;      // the browser's log
  std::string png;                   // where the last screen goes, if set
  std::string firstPng;              // where the first one goes, if set
  EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
  int shownInBoot = 1;

  void Show(zv::Platform &platform) {
    if (platform.BootNumber() != shownInBoot) return;
    zv::FormBrowser *browser = zv::FormBrowserOf(platform);
    ASSERT_NE(browser, nullptr);
    EFI_HII_HANDLE hii = browser->FindFormSet(gDrivePasswordFormSetGuid);
    ASSERT_NE(hii, nullptr) << "no Hard Disk Password form set";
    zv::PushKeys(platform, keys);
    browser->OnDraw([&](EFI_FORM_ID) {
      zv::Console *console = zv::ConsoleOf(platform);
      screens.push_back(console->Text());
      if (!firstPng.empty() && screens.size() == 1) {
        std::string error;
        EXPECT_TRUE(console->WritePng(firstPng, &error)) << error;
      }
      if (!png.empty()) {
        std::string error;
        EXPECT_TRUE(console->WritePng(png, &error)) << error;
      }
    });
    EFI_GUID guid = gDrivePasswordFormSetGuid;
    EFI_FORM_BROWSER2_PROTOCOL *protocol = browser->Protocol();
    EXPECT_EQ(protocol->SendForm(protocol, &hii, 1, &guid, 0, nullptr, &request), EFI_SUCCESS);
    browser->OnDraw(nullptr);
    log = browser->Log();
  }
  bool Shown(const std::string &text) const {
    for (const auto &s : screens)
      if (s.find(text) != std::string::npos) return true;
    return false;
  }
  std::string Last() const { return screens.empty() ? "" : screens.back(); }
};

// One run of DiskLockDxe to ReadyToBoot on a board, with keys typed from the start.
struct DiskLockRun {
  zv::test::Scenario scenario;
  explicit DiskLockRun(zv::BoardConfig board, const std::string &keys = "", int maxResets = 0)
      : scenario(std::move(board)) {
    if (!keys.empty()) zv::PushKeys(scenario.GetPlatform(), keys);
    scenario.Drivers({"DiskLockDxe"}).StopAfter(zv::Stage::ReadyToBoot).MaxResets(maxResets);
  }
  zv::AtaDevice *Drive(const std::string &controller, uint16_t port, uint16_t pmp = 0xFFFF) {
    return scenario.GetBoard().Soc().ata.Drive(controller, port, pmp);
  }
  std::vector<uint8_t> Variable(std::u16string_view name, const EFI_GUID &guid = gDrivePasswordVariableGuid) {
    return scenario.VariableData(name, guid).value_or(std::vector<uint8_t>{});
  }
  // The commands of a drive by name ("SECURITY UNLOCK") in a phase ("" any).
  static int Count(zv::AtaDevice *drive, uint8_t command, const std::string &phase = "") {
    int n = 0;
    for (const auto &c : drive->Commands()) n += c.command == command && (phase.empty() || c.phase == phase);
    return n;
  }
};

}  // namespace disklock
