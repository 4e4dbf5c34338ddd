/*
 * Simulates chip 0's root-port registers and derives each port's link state from the words
 * software wrote, the readiness of the SerDes lanes and the board's description of the partner at
 * the far end. Registers are stored as plain words; each access to the AP range runs Update, and
 * reads then overlay the LTSSM and Link Status fields with computed values. No event is scheduled:
 * a link counts as up once the board's clock is a fixed training time past the moment Update found
 * nothing blocking the port. Attach has to run before the other PcieBlocks methods, because they
 * work through the models it creates.
 */
#include "PcieBlocks.h"

#include <algorithm>

#include "../Board.h"

namespace zv {

namespace {

// Offsets within the AP range.
constexpr uint64_t kPortValid = 0x20048;
constexpr uint64_t CoreGlobal(unsigned core) { return 0x80000 + core * 0x80000ULL; }
// Ports 0 to 7 belong to core 0, 8 to 15 to core 1 and 16 to 19 to core 2. Port 10 is index 2 of
// core 1, so its registers start at 0x100000 + 0x4000 + 0x10000 = 0x114000.
constexpr uint64_t PortRegs(unsigned port) { return CoreGlobal(port >> 3) + 0x4000 + (port & 7) * 0x8000ULL; }
// The three link offsets below count from kPortConfig, while kLtssmWord counts from PortRegs
// itself. 0x4C, 0x50 and 0x70 are the standard link registers of a PCI Express capability placed
// at 0x40.
constexpr uint64_t kPortConfig = 0x1000;
constexpr uint64_t kLtssmWord = 0x3060;
constexpr uint64_t kLinkCapabilities = 0x4C;
constexpr uint64_t kLinkControlStatus = 0x50;
constexpr uint64_t kLinkControl2 = 0x70;

constexpr unsigned kLtssmDetectQuiet = 0x00;
constexpr unsigned kLtssmDetectActive = 0x01;
constexpr unsigned kLtssmPolling = 0x02;
constexpr unsigned kLtssmConfiguration = 0x06;

constexpr unsigned kPortsOfCore[3] = {8, 8, 4};

// The SerDes lanes a port's lanes run on, in order: runs of {macro, first
// lane, lanes}.
struct LaneRun {
  unsigned macro, first, count;
};
// Each port starts two lanes after its predecessor in the core and may run on to the end of its
// group, so neighbours overlap and the programmed width decides how much is used. Port 1 has i2 =
// 2 and gets {5, 2, 6} then {6, 0, 8}: 14 lanes, the first six on macro 5. The port ranges keep
// the unsigned subtractions from going below zero.
std::vector<LaneRun> LaneRuns(unsigned port) {
  const unsigned i2 = (port & 7) * 2;
  if (port <= 3) return {{5, i2, 8 - i2}, {6, 0, 8}};
  if (port <= 7) return {{6, i2 - 8, 16 - i2}};
  if (port <= 11) return {{8, i2, 8 - i2}, {7, 0, 4}, {10, 0, 4}};
  if (port <= 13) return {{7, i2 - 8, 12 - i2}, {10, 0, 4}};
  if (port <= 15) return {{10, i2 - 12, 16 - i2}};
  if (port <= 17) return {{4, i2, 4 - i2}, {9, 0, 4}};
  return {{9, i2 - 4, 8 - i2}};
}

// The link configurations the firmware can give a port, by the link
// capabilities they program: Max Link Width, Max Link Speed, Target Link
// Speed and lane-width code.
struct KnownConfig {
  unsigned id, maxWidth, maxSpeed, targetSpeed, laneCode;
};
// All four values are needed to tell entries apart: 9 and 10 differ only in Max Link Width, 2
// against 1. No two entries are equal, so at most one matches.
constexpr KnownConfig kKnownConfigs[] = {
    {0, 16, 4, 4, 4}, {1, 8, 4, 4, 3}, {2, 4, 4, 4, 2}, {3, 1, 2, 2, 1},  {4, 8, 1, 1, 3},  {5, 2, 4, 4, 1},
    {6, 16, 3, 3, 4}, {7, 8, 3, 3, 3}, {8, 4, 3, 3, 2}, {9, 2, 3, 3, 1}, {10, 1, 3, 3, 1}, {11, 4, 2, 2, 2},
};

const char *SpeedName(unsigned speed) {
  static const char *const kNames[] = {"-", "2.5 GT/s", "5 GT/s", "8 GT/s", "16 GT/s", "32 GT/s"};
  return speed < 6 ? kNames[speed] : "?";
}

}  // namespace

// The AP, core and PCS range: plain words with the ports' link state in
// their LTSSM and Link Status words, brought up to date at every access.
class PcieApBlock : public RamModel {
 public:
  PcieApBlock(Board &board, const nlohmann::json &pcie, const std::string &context)
      : RamModel(PcieBlocks::kApSize), board_(board) {
    // value() returns a copy, and binding it to a const reference keeps that copy alive for the
    // loop below.
    const nlohmann::json &partners = pcie.value("partners", nlohmann::json::object());
    for (const auto &[key, value] : partners.items()) {
      const std::string where = context + ".partners." + key;
      const uint64_t port = ConfigNumber(key, where);
      if (port >= PcieBlocks::kPorts || !value.is_object()) {
        Fail(where + ": a root port 0 to 19 with an object");
      }
      PciePartner p;
      p.name = value.value("name", std::string("partner"));
      p.lanes = static_cast<unsigned>(ConfigNumber(value.value("lanes", nlohmann::json(1)), where + ".lanes"));
      p.maxSpeed = static_cast<unsigned>(ConfigNumber(value.value("maxSpeed", nlohmann::json(1)), where + ".maxSpeed"));
      if (p.lanes == 0 || p.lanes > 32 || p.maxSpeed == 0 || p.maxSpeed > 5) {
        Fail(where + ": lanes 1 to 32 and maxSpeed 1 to 5");
      }
      // This check has to come before the lookups below, since operator[] on a const JSON object
      // requires the key to exist.
      if (!value.contains("trainUs")) {
        Fail(where + ".trainUs: microseconds, or \"never\" (null) for a partner that never trains");
      }
      // For null or "never" trainTime stays empty, which UpAt takes as a link that never comes up.
      // A value of 0 is different: that link is up as soon as the port is set up.
      if (!value["trainUs"].is_null() && value["trainUs"] != "never") {
        p.trainTime = ConfigNumber(value["trainUs"], where + ".trainUs") * kMicrosecond;
      }
      partners_[port] = p;
    }
  }

  uint64_t Read(uint64_t offset, unsigned width) override {
    // The live overlay works on 32-bit words, so a 64-bit read is made of two, low word first.
    if (width == 8) {
      return Read(offset, 4) | (Read(offset + 4, 4) << 32);
    }
    Update();
    // Narrow reads fetch the whole aligned word, overlay it and then cut out their bytes. A
    // one-byte read at 0x87063 takes the top byte of port 0's LTSSM word, with the state in its
    // low six bits.
    const uint64_t word = offset & ~3ULL;
    const uint32_t value = LiveWord(word, static_cast<uint32_t>(RamModel::Read(word, 4)));
    const unsigned shift = (offset & 3) * 8;
    return (value >> shift) & ((width >= 4) ? 0xFFFFFFFFULL : ((1ULL << (8 * width)) - 1));
  }

  void Write(uint64_t offset, unsigned width, uint64_t value) override {
    // The value is stored first so that Update judges the port by it. Running Update after each
    // write also means that a reset asserted by one write and released by the next is still seen
    // as a loss of set-up.
    RamModel::Write(offset, width, value);
    Update();
  }

  void Reset(ResetKind kind) override {
    RamModel::Reset(kind);
    // Clears the drop counts and everEnabled as well, so ports count as never enabled again. The
    // partners stay, as they come from the board configuration.
    for (Tracked &t : tracked_) {
      t = Tracked{};
    }
  }

  const std::optional<PciePartner> &Partner(unsigned port) const { return partners_.at(port); }

  // Width and speed are those negotiated at the last set-up, and are filled in even while the link
  // is still training or after it was lost; callers check up before relying on them. The port is
  // not range-checked here but in PcieBlocks::Link.
  PcieLinkState Link(unsigned port) {
    Update();
    const Tracked &t = tracked_[port];
    PcieLinkState s;
    s.setUp = t.setUp;
    s.blocker = t.blocker;
    s.setUpAt = t.setUpAt;
    s.width = t.width;
    s.speed = t.speed;
    s.drops = t.drops;
    s.upAt = UpAt(port);
    s.up = s.upAt && *s.upAt <= board_.GetClock().Now();
    s.ltssm = Ltssm(port);
    return s;
  }

  // The programmed link capabilities of a port and the configuration they
  // match (-1: none).
  nlohmann::json Capabilities(unsigned port) {
    const unsigned caps = Raw(PortRegs(port) + kPortConfig + kLinkCapabilities);
    const unsigned maxSpeed = caps & 0xF;
    const unsigned maxWidth = (caps >> 4) & 0x3F;
    const unsigned target = Raw(PortRegs(port) + kPortConfig + kLinkControl2) & 0xF;
    const unsigned code = LaneCode(port);
    int config = -1;
    for (const KnownConfig &k : kKnownConfigs) {
      if (k.maxWidth == maxWidth && k.maxSpeed == maxSpeed && k.targetSpeed == target && k.laneCode == code) {
        config = static_cast<int>(k.id);
      }
    }
    return {{"config", config}, {"maxWidth", maxWidth}, {"maxSpeed", maxSpeed}, {"targetSpeed", target},
            {"laneCode", code}};
  }

  bool EverEnabled(unsigned port) const { return tracked_[port].everEnabled; }

 private:
  // What Update remembers of a port between accesses. After set-up is lost, setUpAt, width and
  // speed keep their old values until the next set-up, so they mean something current only while
  // setUp is true.
  struct Tracked {
    bool setUp = false;
    // Set by the enable bit alone, whatever the valid bit says, and cleared only by Reset.
    bool everEnabled = false;
    std::string blocker = "not enabled";
    std::optional<VirtualTime> setUpAt;
    unsigned width = 0;
    unsigned speed = 0;
    // Counts losses of set-up after training had finished. With a training time of 100 us, a port
    // reset 60 us after set-up adds nothing; one reset after 150 us adds 1.
    unsigned drops = 0;
  };

  // Names the base class so as to get the stored word, without the overlay and without running
  // Update again.
  uint32_t Raw(uint64_t offset) { return static_cast<uint32_t>(RamModel::Read(offset, 4)); }

  // One byte per port, four ports to a word: port 13 is index 5 of core 1, so its code is in bits
  // 8 to 10 of the word at 0xB8. Codes 0 to 4 mean 1, 2, 4, 8 and 16 lanes, and callers treat
  // higher codes as 16.
  unsigned LaneCode(unsigned port) {
    const unsigned index = port & 7;
    return (Raw(CoreGlobal(port >> 3) + 0xB4 + (index / 4) * 4) >> (8 * (index % 4))) & 7;
  }

  // Why the port is not set up now; empty when it is.
  std::string Blocker(unsigned port) {
    const unsigned core = port >> 3;
    const unsigned index = port & 7;
    const uint64_t cg = CoreGlobal(core);
    // The core's registers give each port two bit positions, hence 2 * index, whereas the valid
    // word has one bit per port number.
    const uint32_t bit = 1u << (2 * index);
    if (!(Raw(cg + 0x04) & bit) || !(Raw(kPortValid) & (1u << port))) {
      return (Raw(cg + 0x04) & bit) ? "not valid" : "not enabled";
    }
    if ((Raw(cg + 0x00) & (bit | bit << 16)) || (Raw(cg + 0x08) & bit)) {
      return "port in reset";
    }
    const unsigned code = LaneCode(port);
    const unsigned lanes = code > 4 ? 16 : (1u << code);
    // The port's lanes within the core's 16, cut off at lane 15. Index 2 with 4 lanes gives 0xF0;
    // index 1 with 16 lanes gives 0xFFFC.
    const uint32_t pcsLanes = static_cast<uint32_t>(((1ULL << lanes) - 1) << (2 * index)) & 0xFFFF;
    if ((Raw(cg + 0xBC) & (1u << 16)) || (Raw(cg + 0xBC) & pcsLanes)) {
      return "PCS in reset";
    }
    SerdesDevices &serdes = board_.Soc().serdes;
    if (!serdes.Present()) {
      return "no SerDes";
    }
    // The link runs on as many of the port's lanes as its Max Link Width
    // allows: only those need their SerDes lanes.
    const unsigned maxWidth = (Raw(PortRegs(port) + kPortConfig + kLinkCapabilities) >> 4) & 0x3F;
    // A Max Link Width of 0 sets no limit here, so all lanes of the lane code must be ready;
    // Negotiate, in contrast, then yields width 0 and the link never comes up.
    unsigned left = (maxWidth != 0) ? std::min(lanes, maxWidth) : lanes;
    for (const LaneRun &run : LaneRuns(port)) {
      const unsigned count = std::min(left, run.count);
      SerdesMacro &macro = serdes.Z16(run.macro);
      const SerdesMacro::State &m = macro.Status();
      // Port 1 at 8 lanes needs mask 0xFC on macro 5 (six lanes from lane 2), then 0x3 on macro 6
      // for the remaining two.
      const uint32_t mask = ((1u << count) - 1) << run.first;
      if (macro.Progress().inReset || (m.slicesPowered & mask) != mask || (m.lanesCalibrated & mask) != mask) {
        return "SerDes macro " + std::to_string(run.macro) + " lanes not ready";
      }
      left -= count;
      if (left == 0) {
        break;
      }
    }
    return "";
  }

  // Runs only at the moment of set-up, so later changes to the capability words take effect at the
  // next set-up. Speed is the lowest of the partner's, the Max Link Speed and the Target Link
  // Speed; a 0 in any of these keeps the link down.
  void Negotiate(unsigned port, Tracked &t) {
    t.width = 0;
    t.speed = 0;
    const std::optional<PciePartner> &partner = partners_[port];
    if (!partner) {
      return;
    }
    const unsigned caps = Raw(PortRegs(port) + kPortConfig + kLinkCapabilities);
    const unsigned code = LaneCode(port);
    const unsigned cap = std::min({partner->lanes, (caps >> 4) & 0x3F, code > 4 ? 16u : (1u << code)});
    // Takes the largest standard width that fits: a 12-lane partner on a 16-lane port gets x8.
    for (unsigned w : {16u, 8u, 4u, 2u, 1u}) {
      if (w <= cap) {
        t.width = w;
        break;
      }
    }
    t.speed = std::min({partner->maxSpeed, caps & 0xF, Raw(PortRegs(port) + kPortConfig + kLinkControl2) & 0xF});
  }

  void Update() {
    // A nested call returns at once, so a port's transition is not handled twice.
    if (updating_) {
      return;
    }
    updating_ = true;
    const VirtualTime now = board_.GetClock().Now();
    for (unsigned port = 0; port < PcieBlocks::kPorts; port++) {
      if ((port & 7) >= kPortsOfCore[port >> 3]) {
        continue;
      }
      Tracked &t = tracked_[port];
      t.blocker = Blocker(port);
      t.everEnabled = t.everEnabled || (Raw(CoreGlobal(port >> 3) + 0x04) & (1u << (2 * (port & 7))));
      if (t.blocker.empty() && !t.setUp) {
        t.setUp = true;
        t.setUpAt = now;
        Negotiate(port, t);
      } else if (!t.blocker.empty() && t.setUp) {
        // UpAt has to be asked while setUp is still true, as it returns nothing afterwards and the
        // drop would go uncounted.
        const std::optional<VirtualTime> up = UpAt(port);
        t.drops += (up && *up <= now) ? 1 : 0;
        t.setUp = false;
      }
    }
    updating_ = false;
  }

  std::optional<VirtualTime> UpAt(unsigned port) const {
    const Tracked &t = tracked_[port];
    const std::optional<PciePartner> &partner = partners_[port];
    if (!t.setUp || !partner || !partner->trainTime || t.width == 0 || t.speed == 0) {
      return std::nullopt;
    }
    return *t.setUpAt + *partner->trainTime;
  }

  // Follows from the clock alone. With a training time of 100 us the port reads Polling before 50
  // us, Configuration from 50 us and L0 from 100 us. A partner that never trains stays in Polling,
  // and a port without a partner in Detect.Active.
  unsigned Ltssm(unsigned port) const {
    const Tracked &t = tracked_[port];
    if (!t.setUp) {
      return kLtssmDetectQuiet;
    }
    if (!partners_[port]) {
      return kLtssmDetectActive;
    }
    const std::optional<VirtualTime> up = UpAt(port);
    const VirtualTime now = board_.GetClock().Now();
    if (!up) {
      return kLtssmPolling;
    }
    if (now >= *up) {
      return PcieBlocks::kLtssmL0;
    }
    return (now - *t.setUpAt) * 2 < (*up - *t.setUpAt) ? kLtssmPolling : kLtssmConfiguration;
  }

  // Reverses PortRegs to find which port a word belongs to. Word 0x10D050 is 0x8D050 past the
  // first core: core 1, index 1, offset 0x1050, so the Link Control and Status word of port 9. The
  // core is checked before it indexes kPortsOfCore.
  uint32_t LiveWord(uint64_t word, uint32_t stored) {
    if (word < CoreGlobal(0)) {
      return stored;
    }
    const uint64_t rel = word - CoreGlobal(0);
    const unsigned core = static_cast<unsigned>(rel / 0x80000);
    const uint64_t inCore = rel % 0x80000;
    if (core > 2 || inCore < 0x4000) {
      return stored;
    }
    const unsigned index = static_cast<unsigned>((inCore - 0x4000) / 0x8000);
    const uint64_t offset = (inCore - 0x4000) % 0x8000;
    if (index >= kPortsOfCore[core]) {
      return stored;
    }
    const unsigned port = core * 8 + index;
    if (offset == kLtssmWord) {
      return (stored & ~0x3F000000u) | (Ltssm(port) << 24);
    }
    if (offset == kPortConfig + kLinkControlStatus) {
      const Tracked &t = tracked_[port];
      uint32_t status = 0;
      if (Ltssm(port) == PcieBlocks::kLtssmL0) {
        // Speed in bits 0 to 3, width from bit 4, and bit 13 for Data Link Layer Link Active: x8
        // at speed 3 gives 0x2083. Link Control in the low half stays as stored.
        status = t.speed | (t.width << 4) | (1u << 13);
      }
      return (stored & 0xFFFF) | (status << 16);
    }
    return stored;
  }

  Board &board_;
  std::array<std::optional<PciePartner>, PcieBlocks::kPorts> partners_;
  std::array<Tracked, PcieBlocks::kPorts> tracked_;
  bool updating_ = false;
};

namespace {

// The I/O die's PCIe words: one word the board gives, the rest plain.
class IoDiePcieWords : public RamModel {
 public:
  explicit IoDiePcieWords(uint32_t wordE00) : RamModel(PcieBlocks::kIoDieWordsSize), wordE00_(wordE00) {
    Reset(ResetKind::PowerOn);
  }
  void Reset(ResetKind kind) override {
    RamModel::Reset(kind);
    // Written after the base reset, so the board's word is there after every reset whatever that
    // did to the contents.
    RamModel::Write(0xE00, 4, wordE00_);
  }

 private:
  uint32_t wordE00_;
};

}  // namespace

void PcieBlocks::Attach(Board &board) {
  const nlohmann::json &devices = board.Config().Json().value("devices", nlohmann::json::object());
  const nlohmann::json &pcie = devices.value("pcie", nlohmann::json::object());
  const std::string context = "board configuration " + board.Config().Origin() + ": devices.pcie";
  ap = std::make_shared<PcieApBlock>(board, pcie, context);
  subCtrl = std::make_shared<RamModel>(kSubCtrlSize);
  ioDieWords = std::make_shared<IoDiePcieWords>(
      static_cast<uint32_t>(ConfigNumber(pcie.value("ioDieWordE00", nlohmann::json(0)), context + ".ioDieWordE00")));
  board.AddModel(kApBase, kApSize, ap, "PCIe AP, cores and PCS (chip 0)");
  board.AddModel(kSubCtrlBase, kSubCtrlSize, subCtrl, "PCIe sub-controller (chip 0)");
  board.AddModel(kIoDieWordsBase, kIoDieWordsSize, ioDieWords, "I/O-die PCIe words (chip 0)");
  // Both callbacks hold this object's address, so it must not move or go away while the board can
  // still produce its report.
  board.Report().Add(
      "pcieLinks", [this] { return Report(); }, [this] { return Summary(); });
}

// Goes straight to the models rather than over the bus, yet AP words still carry the live link
// state. All four bytes must lie in one range; Fail must not return, as no value follows it.
uint32_t PcieBlocks::Word(uint64_t address) const {
  if (address >= kApBase && address + 4 <= kApBase + kApSize) {
    return static_cast<uint32_t>(ap->Read(address - kApBase, 4));
  }
  if (address >= kSubCtrlBase && address + 4 <= kSubCtrlBase + kSubCtrlSize) {
    return static_cast<uint32_t>(subCtrl->Read(address - kSubCtrlBase, 4));
  }
  if (address >= kIoDieWordsBase && address + 4 <= kIoDieWordsBase + kIoDieWordsSize) {
    return static_cast<uint32_t>(ioDieWords->Read(address - kIoDieWordsBase, 4));
  }
  Fail("no PCIe block word at " + Hex(address));
}

void PcieBlocks::SetWord(uint64_t address, uint32_t value) {
  if (address >= kApBase && address + 4 <= kApBase + kApSize) {
    ap->Write(address - kApBase, 4, value);
  } else if (address >= kSubCtrlBase && address + 4 <= kSubCtrlBase + kSubCtrlSize) {
    subCtrl->Write(address - kSubCtrlBase, 4, value);
  } else if (address >= kIoDieWordsBase && address + 4 <= kIoDieWordsBase + kIoDieWordsSize) {
    ioDieWords->Write(address - kIoDieWordsBase, 4, value);
  } else {
    Fail("no PCIe block word at " + Hex(address));
  }
}

const std::optional<PciePartner> &PcieBlocks::Partner(unsigned port) const { return ap->Partner(port); }

PcieLinkState PcieBlocks::Link(unsigned port) const {
  if (port >= kPorts) {
    Fail("no root port " + std::to_string(port) + " on chip 0");
  }
  return ap->Link(port);
}

// A port not enabled since the last reset forwards everything. Once it has been enabled, it
// forwards only while its link is up, even if it is disabled again later.
bool PcieBlocks::Forwards(unsigned port) const {
  return !ap->EverEnabled(port) || Link(port).up;
}

nlohmann::json PcieBlocks::Report() const {
  nlohmann::json ports = nlohmann::json::array();
  for (unsigned port = 0; port < kPorts; port++) {
    const std::optional<PciePartner> &partner = Partner(port);
    if (!partner && !ap->EverEnabled(port)) {
      continue;
    }
    const PcieLinkState s = Link(port);
    nlohmann::json one = ap->Capabilities(port);
    one["port"] = port;
    one["partner"] = partner ? nlohmann::json{{"name", partner->name},
                                              {"lanes", partner->lanes},
                                              {"maxSpeed", partner->maxSpeed},
                                              {"trainTime", partner->trainTime ? nlohmann::json(*partner->trainTime)
                                                                               : nlohmann::json(nullptr)}}
                             : nlohmann::json(nullptr);
    // The order matters: a port that is not set up shows its blocker even if it also lacks a
    // partner. "training" includes a partner that never finishes.
    one["state"] = s.up ? "up" : !s.setUp ? s.blocker : !partner ? "no partner" : "training";
    one["ltssm"] = s.ltssm;
    one["width"] = s.up ? s.width : 0;
    one["speed"] = s.up ? s.speed : 0;
    // Unlike upAt, this is kept after set-up is lost and then tells when the port was last set up.
    one["setUpAt"] = s.setUpAt ? nlohmann::json(*s.setUpAt) : nlohmann::json(nullptr);
    one["upAt"] = s.up ? nlohmann::json(*s.upAt) : nlohmann::json(nullptr);
    one["trainTime"] = s.up ? nlohmann::json(*s.upAt - *s.setUpAt) : nlohmann::json(nullptr);
    one["drops"] = s.drops;
    ports.push_back(one);
  }
  return {{"ports", ports}};
}

std::string PcieBlocks::Summary() const {
  std::string text;
  const nlohmann::json report = Report();
  for (const nlohmann::json &one : report["ports"]) {
    const unsigned port = one["port"];
    text += "port " + std::to_string(port) + " (config " + std::to_string(one["config"].get<int>()) + "): ";
    const std::optional<PciePartner> &partner = Partner(port);
    text += partner ? partner->name + " x" + std::to_string(partner->lanes) : std::string("no partner");
    text += ", " + one["state"].get<std::string>();
    // Only an up link has times to format; upAt and trainTime are null otherwise. A line reads
    // like "port 4 (config 7): partner x8, up x8 8 GT/s at ...".
    if (one["state"] == "up") {
      text += " x" + std::to_string(one["width"].get<unsigned>()) + " " + SpeedName(one["speed"]) + " at " +
              FormatTime(one["upAt"]) + ", " + FormatTime(one["trainTime"]) + " after set-up";
    }
    text += "\n";
  }
  return text.empty() ? std::string("no root port enabled or partnered\n") : text;
}

}  // namespace zv
