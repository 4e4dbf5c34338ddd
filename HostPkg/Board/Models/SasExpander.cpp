/*
 * Models a SAS expander that answers SMP requests itself and passes other exchanges on to the
 * device behind one of its phys. Serve is the entry: SMP for the expander's own address goes
 * through Smp to a handler chosen by function code, SSP and STP are routed by the address
 * PhyOfDevice finds, and the rest is rejected. Attaching, detaching and PHY CONTROL alter the
 * per-phy state that PhyData turns into DISCOVER bytes, and they raise the phy's change count so
 * an initiator can notice. AttachSasExpanders builds expanders from the board configuration; the
 * link rate must be set before controller phys are attached, since they copy it.
 */
#include "SasExpander.h"

#include <algorithm>

#include <Board/Board.h>
#include <Board/Failure.h>

#include "SasController.h"
#include "SasDisk.h"

namespace zv {

namespace {

constexpr uint8_t kResponseFrame = 0x41;
constexpr size_t kReportGeneralLength = 4 + 4 * 0x10;
// The "Earlier" lengths answer a request that allocates 0 dwords (see FitToAllocation): 28 of 68
// bytes for REPORT GENERAL, 52 of 108 for DISCOVER.
constexpr size_t kReportGeneralEarlier = 28;
constexpr size_t kDiscoverLength = 4 + 4 * 0x1A;
constexpr size_t kDiscoverEarlier = 52;
constexpr size_t kListHeader = 48;
constexpr size_t kShortDescriptor = 24;
// A long DISCOVER LIST descriptor is a DISCOVER response without its four header bytes: 108 - 4 =
// 104 bytes.
constexpr size_t kLongDescriptor = kDiscoverLength - 4;
constexpr VirtualTime kSmpLatency = 50 * kMicrosecond;
constexpr VirtualTime kRejectLatency = 10 * kMicrosecond;

// Big-endian, as SAS frames carry addresses: the top byte goes to bytes[0]. The caller provides
// eight writable bytes.
void PutAddress(uint8_t *bytes, uint64_t address) {
  for (unsigned i = 0; i < 8; i++) bytes[i] = uint8_t(address >> (56 - 8 * i));
}

uint64_t GetAddress(const uint8_t *bytes) {
  uint64_t address = 0;
  for (unsigned i = 0; i < 8; i++) address = (address << 8) | bytes[i];
  return address;
}

// The length must be at least 4, since all four header bytes are written whatever it is. Byte 3
// counts the dwords after the header: 108 bytes give (108 - 4) / 4 = 26, and a bare 4-byte error
// response gives 0.
std::vector<uint8_t> Header(uint8_t function, uint8_t result, size_t length) {
  std::vector<uint8_t> response(length, 0);
  response[0] = kResponseFrame;
  response[1] = function;
  response[2] = result;
  response[3] = length >= 4 ? uint8_t((length - 4) / 4) : 0;
  return response;
}

// SAS-2's length rules: 0 dwords allocated gives the earlier standard's
// length (0 if none) with RESPONSE LENGTH 00h; otherwise the response cut
// to what was allocated, RESPONSE LENGTH unchanged.
void FitToAllocation(std::vector<uint8_t> &response, uint8_t allocated, size_t earlier) {
  // With 0 allocated and no earlier length, as DISCOVER LIST passes, neither branch runs and the
  // response stays whole. With 6 allocated, a 108-byte DISCOVER response is cut to 4 + 24 = 28
  // bytes while byte 3 still says 26, so the requester can tell that more was available.
  if (allocated == 0 && earlier != 0) {
    response.resize(earlier);
    response[3] = 0;
  } else if (allocated != 0) {
    response.resize(std::min(response.size(), size_t(4) + 4 * size_t(allocated)));
  }
}

const char *FunctionName(uint8_t function) {
  switch (function) {
    case 0x00: return "REPORT GENERAL";
    case 0x10: return "DISCOVER";
    case 0x20: return "DISCOVER LIST";
    case 0x91: return "PHY CONTROL";
    case 0xFE: return "BUFFER SWITCH";
    default: return "other";
  }
}

}  // namespace

SasExpander::SasExpander(uint64_t address, unsigned phys) : address_(address), phys_(std::min(phys, kMaxPhys)) {}

void SasExpander::AttachDevice(unsigned phy, std::shared_ptr<SasTarget> device, uint8_t routing) {
  Phy &p = phys_.at(phy);
  p.attached = Attached::Device;
  p.device = std::move(device);
  p.routing = routing;
  // A SATA disk has no SAS address of its own, so the expander makes one by replacing its own low
  // 12 bits with 0x800 plus the phy: 0x500605B000000000 and phy 3 give 0x500605B000000803. Other
  // devices get 0 here and are known by the address in their IDENTIFY frame.
  p.sataAddress = p.device && p.device->GetKind() == Kind::SataDirect ? (address_ & ~0xFFFULL) | 0x800 | phy : 0;
  p.rate = p.device ? p.device->RateCode() : rate;
  p.affiliated = false;
  p.linkUp = true;
  p.connections = 0;
  LinkChange(phy);
}

void SasExpander::AttachVirtual(unsigned phy, std::shared_ptr<SasTarget> device) {
  AttachDevice(phy, std::move(device), 0);
  // Set after AttachDevice, which marks the phy as Device; the other order would lose the Virtual
  // mark.
  phys_.at(phy).attached = Attached::Virtual;
}

void SasExpander::AttachController(unsigned phy) {
  Phy &p = phys_.at(phy);
  p.attached = Attached::Controller;
  p.device.reset();
  p.routing = 1;
  p.rate = rate;
  LinkChange(phy);
}

void SasExpander::Detach(unsigned phy) {
  Phy &p = phys_.at(phy);
  p.attached = Attached::None;
  p.device.reset();
  p.affiliated = false;
  LinkChange(phy);
}

// Unlike Detach, this keeps the device and its attachment kind. PhyOfDevice skips the phy while
// its link is down, and AttachDevice brings the link up again.
void SasExpander::DropLink(unsigned phy) {
  Phy &p = phys_.at(phy);
  p.linkUp = false;
  p.affiliated = false;
  LinkChange(phy);
}

void SasExpander::LinkChange(unsigned phy) { phys_.at(phy).changeCount++; }

// Without a connected clock time stands at 0, so a pending buffer switch-off with a nonzero delay
// never comes due.
VirtualTime SasExpander::Now() const { return clock_ ? clock_->Now() : 0; }

// The address is worked out on each call: a SAS device's is read from bytes 12 to 19 of its
// current IDENTIFY frame, so a change there shows at once. A controller's is whatever
// ReceivedIdentify stored last.
uint64_t SasExpander::AttachedAddress(unsigned phy) const {
  const Phy &p = phys_.at(phy);
  if (!Seen(p)) return 0;
  switch (p.attached) {
    case Attached::Controller:
      return controllerAddress_;
    case Attached::Device:
    case Attached::Virtual:
      if (p.device->GetKind() == Kind::SataDirect) return p.sataAddress;
      return GetAddress(&p.device->Identify()[12]);
    default:
      return 0;
  }
}

std::array<uint8_t, 28> SasExpander::Identify() const {
  std::array<uint8_t, 28> frame{};
  frame[0] = 0x20;  // expander device, IDENTIFY
  frame[3] = 0x02;  // SMP target
  PutAddress(&frame[12], address_);
  return frame;
}

void SasExpander::ReceivedIdentify(unsigned, const std::array<uint8_t, 28> &frame) {
  controllerAddress_ = GetAddress(&frame[12]);
}

// There is no timer for the switch-off: the state is derived from the time whenever it is asked
// for. A bufferOffAt_ of all ones means no switch-off is pending.
bool SasExpander::BufferOn() const { return bufferEnabled && Now() < bufferOffAt_; }

// DISCOVER's response for one phy, full SAS-2 length.
std::array<uint8_t, 48> SasExpander::PhyData(unsigned phy) const {
  // Offsets are those of the whole DISCOVER response, header included, but bytes 0 to 3 stay zero;
  // callers copy from byte 4 on and supply their own header.
  std::array<uint8_t, 48> d{};
  const Phy &p = phys_.at(phy);
  d[9] = uint8_t(phy);
  // The wrong phy number reaches both DISCOVER and DISCOVER LIST, as both take it from here. A
  // mismatchPhy of -1 matches no phy.
  if (faults.mismatchPhy == int(phy)) d[9] = uint8_t(phy + 1);
  PutAddress(&d[16], address_);
  // Checked first, so a disabled phy reports no attached device or address even when something is
  // attached; its change count and routing are still filled in below.
  if (!p.enabled) {
    d[13] = 0x01;  // phy disabled
  } else if (p.attached == Attached::Controller) {
    d[12] = 0x10;
    d[13] = uint8_t(p.rate);
    d[14] = 0x0E;  // SSP, STP and SMP initiator
    PutAddress(&d[24], controllerAddress_);
  } else if (Seen(p) && p.device) {
    d[13] = uint8_t(p.rate);
    if (p.device->GetKind() == Kind::SataDirect) {
      d[12] = 0x10;
      d[15] = 0x01;  // SATA device
    } else {
      // Device type, initiator and target bits and the attached phy number come from the device's
      // own IDENTIFY frame, so a scripted target can pose as an expander or an end device.
      const std::array<uint8_t, 28> id = p.device->Identify();
      d[12] = id[0] & 0x70;
      d[14] = id[2] & 0x0F;
      d[15] = id[3] & 0x0F;
      d[32] = id[20];
    }
    PutAddress(&d[24], AttachedAddress(phy));
  }
  d[40] = 0x88;
  d[41] = 0xBB;
  d[42] = p.changeCount;
  d[43] = p.attached == Attached::Virtual ? 0x80 : 0;
  // SAS routing attributes: 0 direct, 1 subtractive (what AttachController sets), 2 table.
  d[44] = p.routing & 0x0F;
  return d;
}

std::vector<uint8_t> SasExpander::ReportGeneral(const std::vector<uint8_t> &request) {
  std::vector<uint8_t> r = Header(0x00, kAccepted, kReportGeneralLength);
  r[8] = longResponse ? 0x80 : 0;
  r[9] = uint8_t(phys_.size());
  reportGenerals_++;
  // The count was raised just above, so configuring = 2 marks the first two answers as still
  // configuring and the third as done.
  if (faults.configuring == kForever || reportGenerals_ <= faults.configuring) r[10] = 0x02;
  PutAddress(&r[12], address_);
  FitToAllocation(r, request[2], kReportGeneralEarlier);
  return r;
}

std::vector<uint8_t> SasExpander::Discover(const std::vector<uint8_t> &request) {
  if (request.size() < 12) return Header(0x10, kInvalidFrameLength, 4);
  const unsigned phy = request[9];
  if (phy >= phys_.size()) return Header(0x10, kPhyDoesNotExist, 4);
  std::vector<uint8_t> r = Header(0x10, kAccepted, kDiscoverLength);
  const std::array<uint8_t, 48> d = PhyData(phy);
  std::copy(d.begin() + 4, d.end(), r.begin() + 4);
  FitToAllocation(r, request[2], kDiscoverEarlier);
  return r;
}

std::vector<uint8_t> SasExpander::DiscoverList(const std::vector<uint8_t> &request) {
  if (request.size() < 28) return Header(0x20, kInvalidFrameLength, 4);
  const unsigned start = request[8];
  const unsigned max = request[9];
  const bool shortFormat = (request[11] & 0x0F) == 1;
  const size_t descriptorLength = shortFormat ? kShortDescriptor : kLongDescriptor;
  std::vector<uint8_t> descriptors;
  unsigned count = 0;
  // Stops at the last phy or at the requested maximum, whichever comes first: with 25 phys, start
  // 20 and max 10 give 5 descriptors. A start past the last phy gives an accepted, empty list.
  for (unsigned phy = start; phy < phys_.size() && count < max; phy++, count++) {
    const std::array<uint8_t, 48> d = PhyData(phy);
    std::vector<uint8_t> desc(descriptorLength, 0);
    if (shortFormat) {
      desc[0] = d[9];
      desc[2] = d[12];
      desc[3] = d[13];
      desc[4] = d[14];
      desc[5] = d[15];
      // The short form packs two DISCOVER bytes into one: the virtual phy bit on top and the
      // routing attribute in the low four bits.
      desc[6] = uint8_t((d[43] & 0x80) | (d[44] & 0x0F));
      desc[10] = d[32];
      desc[11] = d[42];
      std::copy(d.begin() + 24, d.begin() + 32, desc.begin() + 12);
    } else {
      // Shifted down by four, since a descriptor has no frame header: DISCOVER byte 9, the phy
      // number, lands at byte 5.
      std::copy(d.begin() + 4, d.end(), desc.begin());
    }
    descriptors.insert(descriptors.end(), desc.begin(), desc.end());
  }
  std::vector<uint8_t> r = Header(0x20, kAccepted, kListHeader + descriptors.size());
  r[8] = uint8_t(start);
  r[9] = uint8_t(count);
  r[10] = request[10] & 0x0F;
  r[11] = request[11] & 0x0F;
  r[12] = uint8_t(descriptorLength / 4);
  std::copy(descriptors.begin(), descriptors.end(), r.begin() + kListHeader);
  FitToAllocation(r, request[2], 0);
  return r;
}

// The length, phy and operation are checked before anything changes, so a refused request leaves
// the phy state and change count as they were.
std::vector<uint8_t> SasExpander::PhyControl(const std::vector<uint8_t> &request) {
  if (request.size() < 40) return Header(0x91, kInvalidFrameLength, 4);
  const unsigned phy = request[9];
  if (phy >= phys_.size()) return Header(0x91, kPhyDoesNotExist, 4);
  Phy &p = phys_[phy];
  switch (request[10]) {
    case 0x01:  // LINK RESET
      LinkChange(phy);
      break;
    case 0x02:  // HARD RESET
      p.affiliated = false;
      counters_.hardResets++;
      LinkChange(phy);
      break;
    case 0x03:  // DISABLE
      p.enabled = false;
      LinkChange(phy);
      break;
    default:
      return Header(0x91, kUnknownPhyOperation, 4);
  }
  return Header(0x91, kAccepted, 4);
}

// Byte 2 of 0 asks for a change, with byte 4 as 1 for on and 2 for off; other values of byte 2
// only query. The answer's byte 4 uses the same 1 and 2 for the state at this moment.
std::vector<uint8_t> SasExpander::BufferSwitch(const std::vector<uint8_t> &request) {
  if (request.size() < 18) return Header(0xFE, kInvalidFrameLength, 4);
  std::vector<uint8_t> r = Header(0xFE, kAccepted, 8);
  if (request[2] == 0x00) {
    // Only the first off request starts the delay; repeats while it runs don't extend it. With a
    // 2000 ms switch time, a request at 5 s reads back as on until 7 s and as off from then. An on
    // request cancels the pending switch-off.
    if (request[4] == 0x02 && BufferOn() && bufferOffAt_ == ~VirtualTime(0) && !faults.bufferNeverOff) {
      bufferOffAt_ = Now() + bufferSwitchTime;
    } else if (request[4] == 0x01) {
      bufferEnabled = true;
      bufferOffAt_ = ~VirtualTime(0);
    }
  }
  r[4] = BufferOn() ? 1 : 2;
  return r;
}

std::vector<uint8_t> SasExpander::Smp(const std::vector<uint8_t> &request) {
  // The hook runs before the request is handled, so faults or state it changes already shape this
  // answer.
  if (onSmp) onSmp(request);
  // A frame too short to hold a function code is counted and matched against faults as 0xFF.
  const uint8_t function = request.size() >= 2 ? request[1] : 0xFF;
  counters_.smpByFunction[FunctionName(function)]++;
  if (counters_.smpRequests++ == 0) counters_.firstSmp = Now();
  counters_.lastSmp = Now();

  std::vector<uint8_t> r;
  if (request.size() < 4 || request[0] != 0x40) {
    r = Header(function, kInvalidFrameLength, 4);
  } else {
    switch (function) {
      case 0x00: r = ReportGeneral(request); break;
      case 0x10: r = Discover(request); break;
      case 0x20: r = DiscoverList(request); break;
      case 0x91: r = PhyControl(request); break;
      case 0xFE: r = BufferSwitch(request); break;
      default: r = Header(function, kUnknownFunction, 4); break;
    }
  }

  // Faults alter only the answer, after the handler has run: a silenced PHY CONTROL still takes
  // effect.
  auto fault = faults.smp.find(function);
  if (fault != faults.smp.end()) {
    const FrameFault &f = fault->second;
    if (f.silent) return {};
    if (f.result != 0) r[2] = f.result;
    // Bytes 2 and 3 are changed before the resize, which may cut the response below four bytes.
    // For a full DISCOVER response, responseLengthDelta 1 and lengthDelta -4 give a byte 3 of 27
    // in a 104-byte frame. A frame cut to nothing counts as silent in Serve.
    r[3] = uint8_t(int(r[3]) + f.responseLengthDelta);
    const int length = std::max(0, int(r.size()) + f.lengthDelta);
    r.resize(size_t(length), 0);
  }
  return r;
}

SasTarget::Answer SasExpander::Serve(const Exchange &exchange) {
  Answer answer;
  if (exchange.protocol == Protocol::Smp && exchange.address == address_) {
    answer.response = Smp(exchange.frame);
    answer.silent = answer.response.empty();
    answer.latency = kSmpLatency;
    return answer;
  }
  // SMP is not forwarded: a request for any address but the expander's own is rejected, even if
  // that address belongs to an attached expander.
  const int phy = exchange.protocol == Protocol::Smp ? -1 : PhyOfDevice(exchange.address);
  if (phy >= 0) {
    Phy &p = phys_[unsigned(phy)];
    counters_.routed++;
    if (exchange.protocol == Protocol::Stp && p.device->GetKind() == Kind::SataDirect) {
      p.affiliated = true;
    }
    Answer routed = p.device->Serve(exchange);
    // The increment stands first so that connections are counted on every phy, not just the faulty
    // one. With dropAfterConnections = 3, the third exchange is still answered, and later ones are
    // rejected until the device is attached again.
    if (++p.connections == faults.dropAfterConnections && faults.dropPhy == phy) {
      DropLink(unsigned(phy));  // while the answer is on its way
    }
    return routed;
  }
  // No destination: the connection is rejected and the request ends with
  // a transport error.
  counters_.rejected++;
  answer.errors[0] = 1u;
  answer.latency = kRejectLatency;
  return answer;
}

// The lowest phy wins if two devices share an address. The device pointer is tested before
// AttachedAddress, which dereferences it.
int SasExpander::PhyOfDevice(uint64_t address) const {
  for (unsigned phy = 0; phy < phys_.size(); phy++) {
    const Phy &p = phys_[phy];
    if ((p.attached == Attached::Device || p.attached == Attached::Virtual) && p.device && p.linkUp &&
        AttachedAddress(phy) == address) {
      return int(phy);
    }
  }
  return -1;
}

bool SasExpander::Reachable(uint64_t address) const { return address == address_ || PhyOfDevice(address) >= 0; }

// ---------------------------------------------------------------- board

void AttachSasExpanders(Board &board, const std::string &where) {
  const nlohmann::json &sas = board.Config().Device("sas");
  if (!sas.contains("expanders")) return;
  for (const nlohmann::json &e : sas["expanders"]) {
    const auto number = [&](const nlohmann::json &j, const char *key, uint64_t fallback) -> uint64_t {
      return j.contains(key) ? ConfigNumber(j[key], where + ".expanders." + key) : fallback;
    };
    SasController *controller = board.Soc().sas.Find(unsigned(number(e, "controller", 0)));
    if (controller == nullptr) Fail(where + ".expanders: no such controller");
    auto expander = std::make_shared<SasExpander>(number(e, "address", 0x500605B000000000ULL), unsigned(number(e, "phys", 25)));
    expander->Connect(board.GetClock());
    // Must come before the AttachController calls below, which copy the rate into each phy.
    expander->rate = uint32_t(number(e, "rate", 11));
    expander->longResponse = e.value("longResponse", true);
    expander->bufferEnabled = e.value("bufferEnabled", true);
    expander->bufferSwitchTime = number(e, "bufferSwitchMs", 2000) * kMillisecond;
    std::vector<unsigned> controllerPhys = e.value("controllerPhys", std::vector<unsigned>{0});
    // Entry i links expander phy i to controller phy controllerPhys[i], so [4, 5] uses expander
    // phys 0 and 1. Several entries give one expander several links to the same controller.
    for (unsigned i = 0; i < controllerPhys.size() && i < expander->PhyCount(); i++) {
      expander->AttachController(i);
      controller->AttachTarget(controllerPhys[i], expander);
    }
    // Attached devices belong on phys past those taken by the controller links, since attaching to
    // a phy replaces what it held. An entry without "phy" means phy 0.
    for (const nlohmann::json &a : e.value("attached", nlohmann::json::array())) {
      const unsigned phy = unsigned(number(a, "phy", 0));
      if (phy >= expander->PhyCount()) Fail(where + ".expanders.attached: phy " + std::to_string(phy) + " out of range");
      const std::string kind = a.value("kind", "sas");
      if (kind == "sas" || kind == "sata") {
        nlohmann::json entry = a;
        entry["type"] = kind;
        // MakeDisk gets the rate under the disk's own key, rateCode; if both keys are given,
        // rateCode wins.
        if (a.contains("rate") && !a.contains("rateCode")) entry["rateCode"] = a["rate"];
        expander->AttachDevice(phy, MakeDisk(entry, where + ".expanders.attached"), uint8_t(number(a, "routing", 0)));
        continue;
      }
      if (kind != "expander" && kind != "virtual") {
        Fail(where + ".expanders.attached: kind \"" + kind + "\" is none of sas, sata, expander and virtual");
      }
      // Expanders and virtual devices are scripted targets known by their IDENTIFY bytes: 0x20
      // with 0x02 is an expander and SMP target, 0x10 with 0x08 an end device and SSP target.
      auto device = std::make_shared<ScriptedTarget>(SasTarget::Kind::Sas);
      const uint64_t address = number(a, "address", 0);
      device->identify[0] = kind == "expander" ? 0x20 : 0x10;
      device->identify[3] = kind == "expander" ? 0x02 : 0x08;
      PutAddress(&device->identify[12], address);
      // Set before attaching, because AttachDevice reads the device's rate code just once.
      device->rate = uint32_t(number(a, "rate", 11));
      if (kind == "virtual") {
        expander->AttachVirtual(phy, device);
      } else {
        expander->AttachDevice(phy, device, uint8_t(number(a, "routing", kind == "expander" ? 2 : 0)));
      }
    }
    if (e.contains("faults")) {
      const nlohmann::json &f = e["faults"];
      if (f.contains("configuring")) {
        expander->faults.configuring =
            f["configuring"] == "forever" ? SasExpander::kForever : uint32_t(number(f, "configuring", 0));
      }
      expander->faults.bufferNeverOff = f.value("bufferNeverOff", false);
      expander->faults.mismatchPhy = int(f.value("mismatchPhy", -1));
      if (f.contains("dropPhy")) {
        expander->faults.dropPhy = int(number(f["dropPhy"], "phy", 0));
        expander->faults.dropAfterConnections = uint32_t(number(f["dropPhy"], "afterConnections", 1));
      }
      const nlohmann::json smp = f.value("smp", nlohmann::json::object());
      // Keys are function codes as strings. Base 0 takes both "0x10" and "16" for DISCOVER, while
      // a leading zero alone means octal. A result of 0 leaves the handler's own result in place.
      for (const auto &[code, fault] : smp.items()) {
        SasExpander::FrameFault ff;
        ff.lengthDelta = fault.value("lengthDelta", 0);
        ff.responseLengthDelta = fault.value("responseLengthDelta", 0);
        ff.result = uint8_t(fault.value("result", 0));
        ff.silent = fault.value("silent", false);
        expander->faults.smp[uint8_t(std::stoul(code, nullptr, 0))] = ff;
      }
    }
    board.Soc().sas.AddExpander(expander);
  }
}

}  // namespace zv
