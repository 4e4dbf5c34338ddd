// ATA devices at command level, as a host controller hands them a register
// host-to-device FIS and gets the device-to-host one back: IDENTIFY DEVICE
// and the Security feature set of ACS (SET PASSWORD, UNLOCK, ERASE PREPARE,
// ERASE UNIT, FREEZE LOCK, DISABLE PASSWORD) with the states SEC1 to SEC6.
//
// The board's JSON lists the SATA controllers and their drives under
// devices.ata.controllers:
//
//   { "name": "SATA", "pci": "SATA",              the PCI function (pci section) the
//                                                  controller is, or "pci": null for
//                                                  a controller without PCI I/O
//     "appear": "connect",                         connect (default) or ready-to-boot:
//                                                  when its ATA pass-thru is installed
//     "ports": [ { "port": 0, "drive": { ... } },
//                { "port": 2, "multiplier": [ { ... }, { ... } ] } ] }
//
// and a drive:
//
//   { "model": "...", "serial": "...", "firmware": "...", "atapi": false,
//     "security": { "supported": true, "user": "password", "master": "...",
//                   "masterIdentifier": 1, "level": "high" | "maximum",
//                   "startUnlocked": false,     (true: unlocked at power-on, as
//                   "startFrozen": false },      an earlier boot stage leaves it;
//                                                  frozen likewise)
//     "commandTimeUs": { "identify": 500, "security": 2000, "freeze": 100 },
//     "faults": ["no-completion", "identify-fails", "aborts", "disable-ignored"] }
//
// disable-ignored: DISABLE PASSWORD with the right password completes
// without an error, but the drive keeps its password.
//
// The passwords are the drive's non-volatile state (as the drive keeps them
// on its media): set, changed and removed by the commands, kept across
// resets. A reset of the board (cold or warm: the controller gives the drive
// a hardware reset either way) brings a drive with security enabled back
// locked, clears frozen and gives the attempt counter back its five tries.
//
// Each command is answered with the ATA status and error registers and the
// time the drive takes for it. A command the state refuses is aborted
// (status DRDY|ERR, error ABRT), as ACS's table of security command actions
// says: in Locked mode SET PASSWORD, DISABLE PASSWORD and FREEZE LOCK abort;
// in Frozen mode everything of the set but FREEZE LOCK aborts; a wrong
// password aborts UNLOCK and DISABLE PASSWORD and (UNLOCK and ERASE UNIT)
// counts an attempt; after five the counter is expired (IDENTIFY word 128
// bit 4) and UNLOCK and ERASE UNIT abort until the next reset.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <Board/Bus.h>
#include <Board/Clock.h>

namespace zv {

class Board;

class AtaDevice {
 public:
  static constexpr uint8_t kIdentifyDevice = 0xEC;
  static constexpr uint8_t kSetPassword = 0xF1;
  static constexpr uint8_t kUnlock = 0xF2;
  static constexpr uint8_t kErasePrepare = 0xF3;
  static constexpr uint8_t kEraseUnit = 0xF4;
  static constexpr uint8_t kFreezeLock = 0xF5;
  static constexpr uint8_t kDisablePassword = 0xF6;
  static constexpr uint8_t kStatusDrdy = 0x40;
  static constexpr uint8_t kStatusErr = 0x01;
  static constexpr uint8_t kErrorAbrt = 0x04;
  static constexpr unsigned kAttempts = 5;

  struct Security {
    bool supported = true;
    std::string user;                // empty: no user password (security disabled)
    std::string master;              // the master password (32 bytes, NUL padded)
    uint16_t masterIdentifier = 0xFFFE;
    bool maximum = false;            // security level maximum (else high)
  };

  struct Result {
    uint8_t status = kStatusDrdy;
    uint8_t error = 0;
    VirtualTime time = 0;
    bool completes = true;           // false: the drive never answers
    bool Aborted() const { return (status & kStatusErr) != 0; }
  };

  struct Command {
    int boot;
    std::string phase;               // "dispatch", "connect", "ready-to-boot", ...
    uint8_t command;
    bool aborted;
    VirtualTime time;
  };

  AtaDevice(const nlohmann::json &config, const std::string &where);

  // Runs one command. out: the 512-byte data block of a PIO data-out command;
  // in: filled with the 512 bytes of a PIO data-in command.
  Result Execute(uint8_t command, const uint8_t *out, uint8_t *in);
  void Reset(ResetKind kind);

  // What the firmware can see of the security state.
  bool Enabled() const { return !security_.user.empty(); }
  bool Locked() const { return locked_; }
  bool Frozen() const { return frozen_; }
  bool Expired() const { return attemptsLeft_ == 0; }
  bool Atapi() const { return atapi_; }
  const std::string &Model() const { return model_; }
  const std::string &UserPassword() const { return security_.user; }
  const Security &SecurityState() const { return security_; }
  // The 512 bytes IDENTIFY DEVICE returns now.
  std::array<uint8_t, 512> IdentifyData() const;

  void SetFault(const std::string &fault, bool on);
  bool HasFault(const std::string &fault) const;
  const std::vector<Command> &Commands() const { return commands_; }
  void Record(int boot, const std::string &phase, uint8_t command, bool aborted, VirtualTime time);
  // The state as the report shows it: "SEC1" .. "SEC6" with the flags.
  nlohmann::json Report() const;

 private:
  Result Abort(VirtualTime time);
  bool Matches(const std::string &password, const uint8_t *block) const;

  std::string model_;
  std::string serial_;
  std::string firmware_;
  bool atapi_ = false;
  Security security_;
  bool locked_ = false;
  bool frozen_ = false;
  bool erasePrepared_ = false;
  unsigned attemptsLeft_ = kAttempts;
  VirtualTime identifyTime_ = 500 * kMicrosecond;
  VirtualTime securityTime_ = 2 * kMillisecond;
  VirtualTime freezeTime_ = 100 * kMicrosecond;
  std::vector<std::string> faults_;
  std::vector<Command> commands_;
};

// A SATA controller of the board's devices.ata section and its drives by
// (port, port multiplier port); 0xFFFF: a drive attached to the port itself.
struct AtaController {
  std::string name;
  std::optional<std::string> pciFunction;  // nullopt: no PCI I/O
  std::string appear = "connect";
  std::map<std::pair<uint16_t, uint16_t>, std::shared_ptr<AtaDevice>> drives;
};

class AtaControllers {
 public:
  void Attach(Board &board);
  void Reset(ResetKind kind);
  std::vector<AtaController> &All() { return controllers_; }
  AtaController *Find(const std::string &name);
  // The drive behind a controller, or nullptr.
  AtaDevice *Drive(const std::string &controller, uint16_t port, uint16_t multiplierPort = 0xFFFF);

 private:
  std::vector<AtaController> controllers_;
};

// The password bytes of a security data block (words 1 to 16).
std::string AtaPasswordBytes(const std::string &password);

}  // namespace zv
