/*
 * Sets up the memory and register words that the I/O bring-up touches, logs writes to six of those
 * words and reports how the bring-up went. The constructor gathers the images, Attach() maps them
 * and the word models on the bus, and from then on the word models pass their writes to Record(),
 * which keeps the watched addresses. ReportJson() and ReportSummary() turn the logs into JSON and
 * text, the former also timing the steps from the bus trace. The models hold references to the
 * controller or its image vectors, so it must outlive them.
 */
#include "ManagementController.h"

#include <filesystem>
#include <fstream>

#include "../Board.h"
#include "../BoardConfig.h"
#include "../Failure.h"
#include "AhciController.h"
#include "CpuDiePll.h"

namespace zv {

// Plain words whose writes at the recorded addresses are logged.
class ManagementController::Words : public RamModel {
 public:
  Words(ManagementController &owner, uint64_t base, uint64_t size, uint32_t powerOn = 0)
      : RamModel(size), owner_(owner), base_(base), powerOn_(powerOn) {
    // Runs Words::Reset, which puts the power-on value in place before the first access.
    Reset(ResetKind::PowerOn);
  }
  void Write(uint64_t offset, unsigned width, uint64_t value) override {
    // Stores first, then records the whole aligned word read back, so a one-byte write is logged
    // as the full 32-bit value it leaves behind.
    RamModel::Write(offset, width, value);
    owner_.Record(base_ + offset, static_cast<uint32_t>(RamModel::Read(offset & ~3ULL, 4)));
  }
  void Reset(ResetKind kind) override {
    RamModel::Reset(kind);
    // The base-class write bypasses the recording, so a reset leaves no entry in the log.
    if (powerOn_ != 0) {
      RamModel::Write(0, 4, powerOn_);
    }
  }

 private:
  ManagementController &owner_;
  uint64_t base_;
  uint32_t powerOn_;
};

// A word of a socket the board does not have: reads all-ones, a write goes
// nowhere but into the record.
class ManagementController::AbsentSocketWord : public Model {
 public:
  AbsentSocketWord(ManagementController &owner, uint64_t base) : owner_(owner), base_(base) {}
  // A 4-byte read gives 0xFFFFFFFF; width 8 stands apart because shifting a 64-bit value by 64 is
  // undefined.
  uint64_t Read(uint64_t, unsigned width) override { return width == 8 ? ~0ULL : (1ULL << (8 * width)) - 1; }
  void Write(uint64_t offset, unsigned, uint64_t value) override {
    owner_.Record(base_ + offset, static_cast<uint32_t>(value));
  }

 private:
  ManagementController &owner_;
  uint64_t base_;
};

namespace {

// Memory an earlier boot stage fills at every boot.
class LoadedMemory : public RamModel {
 public:
  // Keeps a reference to the image. Load() has no bound of its own, so the image must not be
  // longer than size, which ImageOrTest() ensures.
  LoadedMemory(const std::vector<uint8_t> &image, uint64_t size) : RamModel(size), image_(image) { Load(); }
  // The image goes in after the base reset, so whatever the last boot wrote over it is gone again.
  void Reset(ResetKind kind) override {
    RamModel::Reset(kind);
    Load();
  }

 private:
  void Load() { std::copy(image_.begin(), image_.end(), Bytes().begin()); }
  const std::vector<uint8_t> &image_;
};

// Gives the bytes of the file named under key, or a generated image of exactly size bytes when the
// key is absent. A shorter file comes back at its own length without padding; a longer one fails.
std::vector<uint8_t> ImageOrTest(const nlohmann::json &description, const char *key, const std::string &name,
                                 uint64_t size, const std::string &origin, const std::string &context) {
  if (!description.contains(key)) {
    return ManagementController::TestImage(name, size);
  }
  std::filesystem::path path = description[key].get<std::string>();
  // A relative path counts from the board file's directory, but only if origin names something
  // that exists; otherwise the process's working directory decides.
  if (path.is_relative() && std::filesystem::exists(origin)) {
    path = std::filesystem::path(origin).parent_path() / path;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    Fail(context + "." + key + ": cannot read " + path.string());
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() > size) {
    Fail(context + "." + key + ": " + path.string() + " holds " + std::to_string(bytes.size()) +
         " bytes, more than the " + std::to_string(size) + " the earlier stage has room for");
  }
  return bytes;
}

}  // namespace

// The name seeds the sequence, so the same name and size give the same bytes on every run.
std::vector<uint8_t> ManagementController::TestImage(const std::string &name, uint64_t size) {
  std::vector<uint8_t> bytes(size);
  const std::string header = "ZV TEST IMAGE " + name;
  uint32_t x = 0x9E3779B9u;
  for (char c : name) {
    x = (x ^ static_cast<uint8_t>(c)) * 0x01000193u;
  }
  for (uint64_t i = 0; i < size; i++) {
    // The generator advances under the header too, so a byte past the header depends on the name
    // and its index, not on the size. A size below the header's length cuts the header short.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[i] = i < header.size() ? static_cast<uint8_t>(header[i]) : static_cast<uint8_t>(x);
  }
  return bytes;
}

ManagementController::ManagementController(Board &board, const nlohmann::json &description,
                                           const std::string &context)
    : board_(board) {
  const std::string origin = board.Config().Origin();
  firmwareImage_ = ImageOrTest(description, "firmwareImage", "M7 firmware", kFirmwareSize, origin, context);
  nclImages_ = ImageOrTest(description, "nclImage", "NCL configuration", kNclSize, origin, context);
  // ImageOrTest() made one 128 KiB image; its upper 64 KiB are replaced from offset 0x10000 on, so
  // both halves begin with a header. A configured file is taken as it stands.
  if (!description.contains("nclImage")) {
    // Two images, one per socket, each with its own header.
    std::vector<uint8_t> second = TestImage("NCL configuration 1", kNclImageSize);
    std::copy(second.begin(), second.end(), nclImages_.begin() + kNclImageSize);
  }
  if (description.contains("usbWord")) {
    usbPowerOn_ = static_cast<uint32_t>(ConfigNumber(description["usbWord"], context + ".usbWord"));
  }
}

void ManagementController::Attach(Board &board) {
  board.AddModel(kFirmwareBase, kFirmwareSize, std::make_shared<LoadedMemory>(firmwareImage_, kFirmwareSize),
                 "M7 firmware image (earlier stage)");
  board.AddModel(kNclBase, kNclSize, std::make_shared<LoadedMemory>(nclImages_, kNclSize),
                 "NCL configuration images (earlier stage)");
  // The block is one model, so writes anywhere in its 512 KiB reach Record(); the USB, finish and
  // absent-socket words are models of their own.
  block_ = std::make_shared<Words>(*this, kBlockBase, kBlockSize);
  usb_ = std::make_shared<Words>(*this, kUsbWord, 4, usbPowerOn_);
  finish_ = std::make_shared<Words>(*this, kFinishWord, 4);
  board.AddModel(kBlockBase, kBlockSize, block_, "management controller (M7) block");
  board.AddModel(kUsbWord, 4, usb_, "USB controller word");
  board.AddModel(kFinishWord, 4, finish_, "I/O-init finish word");
  board.AddModel(kUnusedDeviceWord, 4, std::make_shared<AbsentSocketWord>(*this, kUnusedDeviceWord),
                 "unused-device word of socket 1 (absent)");
}

// Aligns the address down to its word and drops what is not watched. Entries are only appended, so
// a reader of the log must pick out the boot it means.
void ManagementController::Record(uint64_t address, uint32_t value) {
  address &= ~3ULL;
  if (address == kControl0 || address == kControl1 || address == kRoceWord || address == kUsbWord ||
      address == kFinishWord || address == kUnusedDeviceWord) {
    writes_.push_back({address, value, board_.GetClock().Now(), board_.GetBus().Accesses()});
  }
}

void ManagementController::RecordFinishProtocol(VirtualTime time) {
  finishProtocol_.push_back({time, board_.GetBus().Accesses()});
}

// Compares whole addresses, so the caller must pass the aligned word address. The copies come
// oldest first, which lets ReportJson() take back() as the latest.
std::vector<ManagementController::WordWrite> ManagementController::WritesTo(uint64_t address) const {
  std::vector<WordWrite> out;
  for (const WordWrite &w : writes_) {
    if (w.address == address) {
      out.push_back(w);
    }
  }
  return out;
}

// Asks the mapped model directly instead of issuing a bus read, and fails when nothing is mapped
// there. The absent socket's word gives 0xFFFFFFFF.
uint32_t ManagementController::Word(uint64_t address) {
  const Bus::Mapping *m = board_.GetBus().Find(address);
  if (m == nullptr) {
    Fail("management controller: no word at " + Hex(address));
  }
  return static_cast<uint32_t>(m->model->Read(address - m->base, 4));
}

namespace {

// The default can stand for the finish word because Record() admits no address beyond the six.
std::string WordName(uint64_t address) {
  switch (address) {
    case ManagementController::kControl0: return "control 0x20440";
    case ManagementController::kControl1: return "control 0x20448";
    case ManagementController::kRoceWord: return "RoCE base";
    case ManagementController::kUsbWord: return "USB controller";
    case ManagementController::kUnusedDeviceWord: return "unused-device (socket 1)";
    default: return "I/O-init finish";
  }
}

std::string MacText(const std::array<uint8_t, 6> &mac) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : mac) {
    if (!text.empty()) {
      text += ':';
    }
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// One step of the bring-up as the bus saw it: the first and last access.
struct Span {
  std::optional<VirtualTime> first, last;
  uint64_t accesses = 0;
  // Expects accesses in time order, since last is overwritten each time. A single access gives a
  // time of 0; none gives null in Json().
  void Add(VirtualTime t) {
    if (!first) first = t;
    last = t;
    accesses++;
  }
  nlohmann::json Json() const {
    if (!first) return nullptr;
    return {{"start", *first}, {"end", *last}, {"time", *last - *first}, {"accesses", accesses}};
  }
};

// The ranges are half-open: 0x100400000 is already outside the first.
bool IsSerdes(uint64_t a) {
  return (a >= 0x100200000ULL && a < 0x100400000ULL) || (a >= 0x148400000ULL && a < 0x148780000ULL) ||
         (a >= 0x200200000ULL && a < 0x2002B0000ULL);
}
bool IsPcieBlock(uint64_t a) { return a >= 0x148000000ULL && a < 0x148400000ULL; }
// Matches exact register addresses, not ranges, so an access that starts inside a register is not
// counted.
bool IsPll(uint64_t a) {
  for (uint64_t r : {CpuDiePll::kSyncReqCpu, CpuDiePll::kSyncStatusCpu, CpuDiePll::kSyncReqIo, CpuDiePll::kSyncStatusIo,
                     CpuDiePll::kDdrMode, CpuDiePll::kSwitchReq, CpuDiePll::kSwitchStatus, CpuDiePll::kPllWord,
                     CpuDiePll::kPllLock}) {
    if (a == r) return true;
  }
  return false;
}

}  // namespace

// Writes, hand-overs and protocol arrivals cover the whole log; the steps cover just the stretch
// from the latest write to control 0, and stay an empty object if there was none.
nlohmann::json ManagementController::ReportJson() {
  nlohmann::json writes = nlohmann::json::array();
  for (const WordWrite &w : writes_) {
    writes.push_back({{"word", WordName(w.address)}, {"address", Hex(w.address)}, {"value", Hex(w.value)},
                      {"time", w.time}});
  }
  nlohmann::json handOvers = nlohmann::json::array();
  for (const HandOver &h : handOvers_) {
    nlohmann::json args = nlohmann::json::array();
    for (uint64_t a : h.args) args.push_back(Hex(a));
    handOvers.push_back({{"time", h.time},
                         {"args", args},
                         {"firmwareBuffer", Hex(h.args[2])},
                         {"nclBuffer", Hex(h.args[3])},
                         {"firmwareMatches", h.firmwareMatches},
                         {"nclMatches", h.nclMatches},
                         {"macs", {MacText(h.macs[0]), MacText(h.macs[1])}},
                         {"problems", h.problems}});
  }

  // The steps of the last bring-up, from its control words on.
  nlohmann::json steps = nlohmann::json::object();
  const std::vector<WordWrite> control = WritesTo(kControl0);
  if (!control.empty()) {
    // Starting at the last control 0 write leaves out earlier boots. Of the words that follow, the
    // first write to each marks its step.
    const VirtualTime start = control.back().time;
    std::optional<VirtualTime> roce, usb, finish;
    for (const WordWrite &w : writes_) {
      if (w.time < start) continue;
      if (w.address == kRoceWord && !roce) roce = w.time;
      if (w.address == kUsbWord && !usb) usb = w.time;
      if (w.address == kFinishWord && !finish) finish = w.time;
    }
    Span serdes, pcie, pll, sata;
    const uint64_t ahci = board_.Soc().sata ? board_.Soc().sata->Base() : AhciController::kDefaultBase;
    const auto isAhci = [ahci](uint64_t a) { return a >= ahci && a < ahci + AhciController::kSize; };
    // The SerDes step ends at the RoCE word, failing that at the USB word; with neither it runs to
    // the end of the trace.
    const VirtualTime serdesEnd = roce ? *roce : usb ? *usb : ~0ULL;
    // The bring-up's own clock change, not a later driver's.
    VirtualTime pllEnd = ~0ULL;
    if (finish && board_.Soc().cpuClock) {
      // Takes the first clock change that starts after the finish word. Without one, pllEnd stays
      // at the maximum and every PLL access after that word counts.
      for (const CpuDiePll::Change &c : board_.Soc().cpuClock->Changes()) {
        if (c.start > *finish) {
          pllEnd = c.end;
          break;
        }
      }
    }
    // Each step tests the access for itself, so one access can count twice: with no RoCE word, a
    // SerDes access at the very instant of the USB word falls into both serdes and pcie.
    for (const BusAccess &a : board_.GetBus().Trace()) {
      if (a.time < start) continue;
      if (a.time <= serdesEnd && IsSerdes(a.address)) serdes.Add(a.time);
      if (usb && a.time >= *usb && (!finish || a.time <= *finish) && (IsPcieBlock(a.address) || IsSerdes(a.address)))
        pcie.Add(a.time);
      if (finish && a.time > *finish && a.time <= pllEnd && IsPll(a.address)) pll.Add(a.time);
      if (finish && a.time > *finish && isAhci(a.address)) sata.Add(a.time);
    }
    // Steps that did not happen appear as null. The spans come solely from the trace, so its
    // overflow flag goes with them.
    steps = {{"controlWords", start}, {"serdes", serdes.Json()}, {"roceWord", roce ? nlohmann::json(*roce) : nullptr},
             {"usbWord", usb ? nlohmann::json(*usb) : nullptr}, {"pcie", pcie.Json()},
             {"finishWord", finish ? nlohmann::json(*finish) : nullptr}, {"pllChange", pll.Json()},
             {"sataNotify", sata.Json()}, {"traceOverflowed", board_.GetBus().TraceOverflowed()}};
  }
  nlohmann::json protocol = nlohmann::json::array();
  for (const Arrival &a : finishProtocol_) protocol.push_back(a.time);
  return {{"writes", writes}, {"handOvers", handOvers}, {"finishProtocol", protocol}, {"steps", steps}};
}

// Groups the lines by kind, not by time: words first, then hand-overs with their problems, then
// finish protocols.
std::string ManagementController::ReportSummary() {
  std::string text;
  for (const WordWrite &w : writes_) {
    text += WordName(w.address) + " := " + Hex(w.value) + " at " + FormatTime(w.time) + "\n";
  }
  for (const HandOver &h : handOvers_) {
    text += "SMC " + Hex(h.args[0]) + " at " + FormatTime(h.time) + ": firmware " + Hex(h.args[2]) +
            (h.firmwareMatches ? " (matches)" : " (differs)") + ", NCL " + Hex(h.args[3]) +
            (h.nclMatches ? " (matches)" : " (differs)") + ", MACs " + MacText(h.macs[0]) + " " +
            MacText(h.macs[1]) + "\n";
    for (const std::string &p : h.problems) text += "  problem: " + p + "\n";
  }
  for (const Arrival &a : finishProtocol_) {
    text += "I/O-init finish protocol at " + FormatTime(a.time) + "\n";
  }
  return text.empty() ? std::string("no I/O bring-up\n") : text;
}

}  // namespace zv
