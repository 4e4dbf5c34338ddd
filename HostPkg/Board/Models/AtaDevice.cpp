/*
 * Simulates the drives' answers to ATA commands and the controllers that hold them.
 * AtaControllers::Attach builds both from the board's JSON and registers a report section; Drive
 * then finds one drive by controller and port. Execute tests a command against the injected faults
 * and the drive's security state (passwords, locked, frozen, erase prepared, attempts left),
 * changes that state and returns status, error and duration. IdentifyData and Report read the same
 * state, so a change shows in both. Execute logs nothing: the command list and its counts come
 * from separate calls to Record.
 */
#include "AtaDevice.h"

#include <algorithm>
#include <cstring>

#include <Board/Board.h>
#include <Board/BoardConfig.h>
#include <Board/Failure.h>

namespace zv {

namespace {

const std::vector<std::string> kFaults = {"no-completion", "identify-fails", "aborts", "disable-ignored"};

// An ATA string field: two characters a word, the first in the high byte,
// padded with spaces.
void PutAtaString(std::array<uint8_t, 512> &data, unsigned word, unsigned words, const std::string &text) {
  for (unsigned i = 0; i < words * 2; i++) {
    const uint8_t c = i < text.size() ? uint8_t(text[i]) : uint8_t(' ');
    // The XOR puts the first character of each pair in the high byte, which PutWord's layout
    // stores second. For word 10 and "AB", 'A' (i = 0) lands in byte 21 and 'B' (i = 1) in byte
    // 20.
    data[word * 2 + (i ^ 1)] = c;
  }
}

void PutWord(std::array<uint8_t, 512> &data, unsigned word, uint16_t value) {
  data[word * 2] = uint8_t(value);
  data[word * 2 + 1] = uint8_t(value >> 8);
}

}  // namespace

// The result has exactly 32 bytes, cut or padded, because Matches compares 32 bytes without
// looking at the stored length.
std::string AtaPasswordBytes(const std::string &password) {
  std::string bytes = password.substr(0, 32);
  bytes.resize(32, '\0');
  return bytes;
}

AtaDevice::AtaDevice(const nlohmann::json &config, const std::string &where) {
  model_ = config.value("model", "Q17 SATA DISK");
  serial_ = config.value("serial", "ZV0000000001");
  firmware_ = config.value("firmware", "1.0");
  atapi_ = config.value("atapi", false);
  // These are the sizes of the IDENTIFY fields (20, 10 and 4 words); PutAtaString would silently
  // drop what goes beyond them.
  if (model_.size() > 40 || serial_.size() > 20 || firmware_.size() > 8) {
    Fail(where + ": model, serial or firmware too long for IDENTIFY data");
  }
  if (config.contains("security")) {
    const nlohmann::json &s = config["security"];
    security_.supported = s.value("supported", true);
    if (s.contains("user")) security_.user = AtaPasswordBytes(s["user"].get<std::string>());
    if (s.contains("master")) security_.master = AtaPasswordBytes(s["master"].get<std::string>());
    if (s.contains("masterIdentifier")) {
      security_.masterIdentifier = uint16_t(ConfigNumber(s["masterIdentifier"], where + ".masterIdentifier"));
    }
    security_.maximum = s.value("level", "high") == "maximum";
  }
  if (config.contains("commandTimeUs")) {
    const nlohmann::json &t = config["commandTimeUs"];
    // The default is converted to microseconds and back, so a missing key keeps the member's
    // initial time.
    identifyTime_ = t.value("identify", identifyTime_ / kMicrosecond) * kMicrosecond;
    securityTime_ = t.value("security", securityTime_ / kMicrosecond) * kMicrosecond;
    freezeTime_ = t.value("freeze", freezeTime_ / kMicrosecond) * kMicrosecond;
  }
  for (const auto &f : config.value("faults", nlohmann::json::array())) {
    SetFault(f.get<std::string>(), true);
  }
  // Has to follow the security section, since Reset locks the drive when a user password is set,
  // and has to precede the two start options, which it would overwrite.
  Reset(ResetKind::PowerOn);
  // A drive an earlier boot stage unlocked already.
  if (config.contains("security") && config["security"].value("startUnlocked", false)) {
    locked_ = false;
  }
  // One an earlier stage froze.
  if (config.contains("security") && config["security"].value("startFrozen", false)) {
    frozen_ = true;
  }
}

void AtaDevice::SetFault(const std::string &fault, bool on) {
  if (std::find(kFaults.begin(), kFaults.end(), fault) == kFaults.end()) {
    Fail("ATA drive: unknown fault " + fault);
  }
  // Removing first keeps each name in the list at most once, so a fault switched on twice goes
  // away with one switch-off.
  std::erase(faults_, fault);
  if (on) faults_.push_back(fault);
}

bool AtaDevice::HasFault(const std::string &fault) const {
  return std::find(faults_.begin(), faults_.end(), fault) != faults_.end();
}

// The kind makes no difference. Passwords, level, faults and the command log survive; a drive that
// was given a user password while unlocked becomes locked here.
void AtaDevice::Reset(ResetKind kind) {
  locked_ = Enabled();
  frozen_ = false;
  erasePrepared_ = false;
  attemptsLeft_ = kAttempts;
}

std::array<uint8_t, 512> AtaDevice::IdentifyData() const {
  std::array<uint8_t, 512> data{};
  PutWord(data, 0, 0x0040);  // ATA device, fixed
  PutAtaString(data, 10, 10, serial_);
  PutAtaString(data, 23, 4, firmware_);
  PutAtaString(data, 27, 20, model_);
  PutWord(data, 49, 0x0300);  // LBA and DMA
  // Words 60 and 61 are the sector count, low word first: 0x0FFFFFFF, the largest 28-bit value.
  PutWord(data, 60, 0xFFFF);
  PutWord(data, 61, 0x0FFF);
  PutWord(data, 80, 0x03F0);  // ATA8-ACS and earlier
  // Bit 1 means Security in both words: word 82 says it is supported, word 85 that it is enabled.
  PutWord(data, 82, security_.supported ? 0x0002 : 0x0000);
  PutWord(data, 83, 0x4000);
  PutWord(data, 84, 0x4000);
  PutWord(data, 85, uint16_t(Enabled() ? 0x0002 : 0x0000));
  PutWord(data, 86, 0x0000);
  PutWord(data, 87, 0x4000);
  PutWord(data, 89, 0x0001);  // erase time: 2 minutes
  PutWord(data, 92, security_.masterIdentifier);
  if (security_.supported) {
    // A drive with a user password at level high reads 0x0007 after a reset and 0x0003 once
    // unlocked; five wrong passwords while locked make it 0x0017.
    uint16_t w = 0x0001;
    if (Enabled()) w |= 0x0002;
    if (locked_) w |= 0x0004;
    if (frozen_) w |= 0x0008;
    if (Expired()) w |= 0x0010;
    if (security_.maximum) w |= 0x0100;
    PutWord(data, 128, w);
  }
  // Integrity word: signature A5h, and a checksum that makes the 512 bytes sum to 0.
  data[510] = 0xA5;
  // Has to come last: the sum covers bytes 0 to 510, signature included, so a word set later would
  // spoil it. A sum of 0x3C gives the checksum 0xC4.
  uint8_t sum = 0;
  for (unsigned i = 0; i < 511; i++) sum = uint8_t(sum + data[i]);
  data[511] = uint8_t(-sum);
  return data;
}

AtaDevice::Result AtaDevice::Abort(VirtualTime time) {
  Result r;
  r.status = kStatusDrdy | kStatusErr;
  r.error = kErrorAbrt;
  r.time = time;
  return r;
}

// The password starts at byte 2 of the data block, after the control word. A password that was
// never set matches nothing, not even a block of zeros.
bool AtaDevice::Matches(const std::string &password, const uint8_t *block) const {
  return !password.empty() && std::memcmp(password.data(), block + 2, 32) == 0;
}

AtaDevice::Result AtaDevice::Execute(uint8_t command, const uint8_t *out, uint8_t *in) {
  Result ok;
  // Leaves the state untouched. The status still reads DRDY here, so a caller has to look at
  // `completes` first.
  if (HasFault("no-completion")) {
    ok.completes = false;
    return ok;
  }
  const bool security = command >= kSetPassword && command <= kDisablePassword;
  // Commands other than IDENTIFY DEVICE and FREEZE LOCK take the security time, including unknown
  // ones that end in an abort.
  const VirtualTime time = command == kIdentifyDevice ? identifyTime_ : command == kFreezeLock ? freezeTime_ : securityTime_;
  ok.time = time;
  if (HasFault("aborts")) {
    return Abort(time);
  }
  if (command == kIdentifyDevice) {
    // A packet device aborts IDENTIFY DEVICE (it answers IDENTIFY PACKET DEVICE).
    if (atapi_ || HasFault("identify-fails") || in == nullptr) {
      return Abort(time);
    }
    const auto data = IdentifyData();
    std::memcpy(in, data.data(), data.size());
    return ok;
  }
  if (!security || atapi_ || !security_.supported) {
    return Abort(time);
  }
  // ERASE UNIT needs ERASE PREPARE as the security command just before it: F3, F1, F4 aborts at
  // F4. An IDENTIFY DEVICE in between does no harm, as it has returned above.
  if (command != kEraseUnit) {
    erasePrepared_ = command == kErasePrepare;
  }
  // Bit 0 of the control word selects the master password. A null block counts as user here; the
  // commands that read the block abort on null before they touch it.
  const bool master = out != nullptr && (out[0] & 1) != 0;
  switch (command) {
    case kSetPassword: {
      if (locked_ || frozen_ || out == nullptr) return Abort(time);
      // The explicit length keeps NUL bytes, so even an all-zero block stores 32 bytes and, as the
      // user password, enables security. The drive stays unlocked until the next Reset.
      const std::string password(reinterpret_cast<const char *>(out + 2), 32);
      if (master) {
        security_.master = password;
        // The identifier is word 17, low byte first; 0x0000 and 0xFFFF keep the current one. A
        // master password alone does not enable security, because Enabled looks at the user
        // password.
        const uint16_t id = uint16_t(out[34] | (out[35] << 8));
        if (id != 0x0000 && id != 0xFFFF) security_.masterIdentifier = id;
      } else {
        security_.user = password;
        security_.maximum = (out[1] & 1) != 0;
      }
      return ok;
    }
    case kUnlock: {
      if (frozen_ || out == nullptr || Expired()) return Abort(time);
      // At level maximum even the right master password counts as a mismatch.
      const bool match = master ? (!security_.maximum && Matches(security_.master, out)) : Matches(security_.user, out);
      if (!match) {
        // Only failures on a locked drive count. The fifth brings the counter from 5 to 0, and
        // from then on the Expired test refuses the right password too.
        if (locked_ && attemptsLeft_ > 0) attemptsLeft_--;
        return Abort(time);
      }
      locked_ = false;
      return ok;
    }
    case kErasePrepare:
      return frozen_ ? Abort(time) : ok;
    case kEraseUnit: {
      // The preparation is used up before the checks, so a refused ERASE UNIT needs a new ERASE
      // PREPARE.
      const bool prepared = erasePrepared_;
      erasePrepared_ = false;
      if (frozen_ || !prepared || out == nullptr || Expired()) return Abort(time);
      // The master password works at either level and the drive may be locked, so erasing is the
      // way out when the user password of a drive at level maximum is lost.
      const bool match = master ? Matches(security_.master, out) : Matches(security_.user, out);
      if (!match) {
        if (attemptsLeft_ > 0) attemptsLeft_--;
        return Abort(time);
      }
      // Without a user password security is disabled; the master password and its identifier stay.
      security_.user.clear();
      locked_ = false;
      // 120 s / 1000 is 120 ms, so with the default security time of 2 ms the command takes 122
      // ms.
      ok.time = time + 2 * 60 * kSecond / 1000;  // the erase itself (shortened)
      return ok;
    }
    case kFreezeLock:
      // Freezing a frozen drive again succeeds; only Reset thaws it.
      if (locked_) return Abort(time);
      frozen_ = true;
      return ok;
    case kDisablePassword: {
      if (locked_ || frozen_ || out == nullptr || !Enabled()) return Abort(time);
      const bool match = master ? (!security_.maximum && Matches(security_.master, out)) : Matches(security_.user, out);
      // Unlike in UNLOCK and ERASE UNIT, a wrong password costs no attempt.
      if (!match) return Abort(time);
      // A drive whose firmware reports the command done but drops it: the
      // password stays, and IDENTIFY goes on showing security enabled.
      if (!HasFault("disable-ignored")) security_.user.clear();
      return ok;
    }
  }
  return Abort(time);
}

void AtaDevice::Record(int boot, const std::string &phase, uint8_t command, bool aborted, VirtualTime time) {
  commands_.push_back({boot, phase, command, aborted, time});
}

nlohmann::json AtaDevice::Report() const {
  // Locked is tested before frozen, so a drive that starts out both reads SEC4; the "frozen" entry
  // still tells.
  std::string state;
  if (!Enabled()) {
    state = frozen_ ? "SEC2" : "SEC1";
  } else if (locked_) {
    state = "SEC4";
  } else {
    state = frozen_ ? "SEC6" : "SEC5";
  }
  static const std::map<uint8_t, const char *> names = {
      {kIdentifyDevice, "IDENTIFY DEVICE"}, {kSetPassword, "SECURITY SET PASSWORD"}, {kUnlock, "SECURITY UNLOCK"},
      {kErasePrepare, "SECURITY ERASE PREPARE"}, {kEraseUnit, "SECURITY ERASE UNIT"},
      {kFreezeLock, "SECURITY FREEZE LOCK"}, {kDisablePassword, "SECURITY DISABLE PASSWORD"}};
  nlohmann::json commands = nlohmann::json::array();
  std::map<std::string, std::map<std::string, int>> counts;  // phase -> command -> count
  for (const Command &c : commands_) {
    auto n = names.find(c.command);
    const std::string name = n != names.end() ? n->second : Hex(c.command);
    commands.push_back({{"boot", c.boot}, {"phase", c.phase}, {"command", name}, {"aborted", c.aborted}, {"time", c.time}});
    // The key joins boot and phase, as in "boot 1 connect", so the same phase of two boots is
    // counted apart.
    counts["boot " + std::to_string(c.boot) + " " + c.phase][name]++;
  }
  return {{"model", model_},
          {"atapi", atapi_},
          {"state", atapi_ || !security_.supported ? "unsupported" : state},
          {"enabled", Enabled()},
          {"locked", locked_},
          {"frozen", frozen_},
          {"countExpired", Expired()},
          {"masterIdentifier", security_.masterIdentifier},
          {"level", security_.maximum ? "maximum" : "high"},
          {"counts", counts},
          {"commands", commands}};
}

void AtaControllers::Attach(Board &board) {
  if (!board.Config().HasDevice("ata")) {
    return;
  }
  const nlohmann::json &ata = board.Config().Device("ata");
  const std::string where = "board configuration " + board.Config().Origin() + ": devices.ata";
  for (const nlohmann::json &c : ata.value("controllers", nlohmann::json::array())) {
    AtaController controller;
    // The number is the count of controllers already built: a nameless first one becomes "SATA 0".
    controller.name = c.value("name", "SATA " + std::to_string(controllers_.size()));
    if (c.contains("pci") && !c["pci"].is_null()) {
      controller.pciFunction = c["pci"].get<std::string>();
    }
    controller.appear = c.value("appear", "connect");
    if (controller.appear != "connect" && controller.appear != "ready-to-boot") {
      Fail(where + ": controller " + controller.name + " appears at connect or ready-to-boot");
    }
    for (const nlohmann::json &p : c.value("ports", nlohmann::json::array())) {
      const uint16_t port = uint16_t(ConfigNumber(p.value("port", nlohmann::json(0)), where + ".port"));
      const std::string at = where + " " + controller.name + " port " + std::to_string(port);
      if (p.contains("drive")) {
        controller.drives[{port, 0xFFFF}] = std::make_shared<AtaDevice>(p["drive"], at);
      }
      uint16_t pmp = 0;
      for (const nlohmann::json &d : p.value("multiplier", nlohmann::json::array())) {
        // Multiplier ports are numbered by position in the list, from 0. A port listed twice keeps
        // the later drive for the same key.
        controller.drives[{port, pmp}] = std::make_shared<AtaDevice>(d, at + "." + std::to_string(pmp));
        pmp++;
      }
    }
    controllers_.push_back(std::move(controller));
  }
  // Both callbacks hold `this` and read the drives when they are called, so this object has to
  // stay alive and in place as long as the report can run.
  board.Report().Add(
      "ataSecurity",
      [this] {
        nlohmann::json drives = nlohmann::json::array();
        for (const AtaController &c : controllers_) {
          for (const auto &[at, drive] : c.drives) {
            nlohmann::json d = drive->Report();
            d["controller"] = c.name;
            d["port"] = at.first;
            d["multiplierPort"] = at.second;
            drives.push_back(d);
          }
        }
        return drives;
      },
      [this] {
        std::string text;
        for (const AtaController &c : controllers_) {
          for (const auto &[at, drive] : c.drives) {
            const nlohmann::json d = drive->Report();
            // A drive behind a multiplier reads "SATA port 2.1", one on the port itself "SATA port
            // 0".
            text += c.name + " port " + std::to_string(at.first) +
                    (at.second == 0xFFFF ? "" : "." + std::to_string(at.second)) + " " + drive->Model() + ": " +
                    d["state"].get<std::string>() + (drive->Expired() ? " (attempts expired)" : "") + ", " +
                    std::to_string(drive->Commands().size()) + " commands\n";
          }
        }
        return text;
      });
}

void AtaControllers::Reset(ResetKind kind) {
  for (AtaController &c : controllers_) {
    for (auto &[at, drive] : c.drives) drive->Reset(kind);
  }
}

// Duplicate names are not rejected; the first one wins. The pointer goes into the vector and dies
// when a controller is added.
AtaController *AtaControllers::Find(const std::string &name) {
  for (AtaController &c : controllers_) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// The controller's map keeps ownership of the drive; an unknown controller or port gives nullptr.
AtaDevice *AtaControllers::Drive(const std::string &controller, uint16_t port, uint16_t multiplierPort) {
  AtaController *c = Find(controller);
  if (c == nullptr) return nullptr;
  auto it = c->drives.find({port, multiplierPort});
  return it == c->drives.end() ? nullptr : it->second.get();
}

}  // namespace zv
