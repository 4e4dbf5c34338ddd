/*
 * Models PCI functions with their configuration space and BARs, and the root complex that routes
 * ECAM accesses to them. A configuration access is decoded to bus, device and function, matched by
 * At() and handled byte by byte in the function; after a write, UpdateDecoding() maps or unmaps
 * BAR windows on the board's bus. Bus numbers live in the bridges' registers, so a write to a
 * bridge also updates what is behind it. Accesses to a mapped BAR pass through BarWindow to the
 * model behind it, and DMA goes the other way once the bus master bit and an optional rule admit
 * it.
 */
#include "Pcie.h"

#include <cstdio>

#include "../Board.h"

namespace zv {

namespace {

// The first two bits gate BAR decoding in Decodes(), the third gates Dma().
constexpr uint16_t kCommandIo = 1u << 0;
constexpr uint16_t kCommandMemory = 1u << 1;
constexpr uint16_t kCommandBusMaster = 1u << 2;
// Command bits a function implements: I/O, memory, bus master, parity
// error response, SERR# enable, interrupt disable.
constexpr uint16_t kCommandWritable = 0x0547;

// Plain memory behind a BAR (a frame buffer), taken from the host on first
// use: a board carries large BARs that most runs never touch.
class BarMemory : public Model {
 public:
  explicit BarMemory(uint64_t size) : size_(size) {}
  uint64_t Read(uint64_t offset, unsigned width) override { return Memory().Read(offset, width); }
  void Write(uint64_t offset, unsigned width, uint64_t value) override { Memory().Write(offset, width, value); }
  void Fill(uint64_t offset, unsigned width, uint64_t count, uint64_t value) override {
    Memory().Fill(offset, width, count, value);
  }
  // Drops the memory instead of clearing it; the next access, even a read, makes a new one.
  void Reset(ResetKind) override { memory_.reset(); }

 private:
  RamModel &Memory() {
    if (!memory_) {
      memory_ = std::make_unique<RamModel>(size_);
    }
    return *memory_;
  }
  uint64_t size_;
  std::unique_ptr<RamModel> memory_;
};

std::map<std::string, PcieRootComplex::BarModelFactory> &BarModelFactories() {
  // Built on the first call, so "ram" is present before any lookup or registration. Its factory
  // reads the BAR's size from the function, which must therefore hold the BAR already.
  static std::map<std::string, PcieRootComplex::BarModelFactory> factories{
      {"ram", [](Board &, PciFunction &f, unsigned bar) { return std::make_shared<BarMemory>(f.Bar(bar).size); }}};
  return factories;
}

// What the bus maps at a decoding BAR: the access goes to the model the
// board put behind it, at the offset within the BAR.
class BarWindow : public Model {
 public:
  BarWindow(PciFunction &function, unsigned index) : function_(function), index_(index) {}
  uint64_t Read(uint64_t offset, unsigned width) override {
    // Tested at every access, because a window with onesWhenOff stays mapped while decoding is
    // off; a 2-byte read then gives 0xFFFF and writes are dropped.
    if (!function_.Decodes(index_)) {
      return width == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * width)) - 1;  // an "ones when off" window
    }
    return Target("read", offset).Read(offset, width);
  }
  void Write(uint64_t offset, unsigned width, uint64_t value) override {
    if (function_.Decodes(index_)) {
      Target("write", offset).Write(offset, width, value);
    }
  }
  void Fill(uint64_t offset, unsigned width, uint64_t count, uint64_t value) override {
    if (function_.Decodes(index_)) {
      Target("write", offset).Fill(offset, width, count, value);
    }
  }

 private:
  // Looks the model up on each access, so SetBarModel() takes effect without a new mapping. A BAR
  // with no model is still mapped, and the failure comes only when something touches it.
  Model &Target(const char *what, uint64_t offset) {
    std::shared_ptr<Model> model = function_.BarModel(index_);
    if (!model) {
      Fail(std::string("PCI ") + what + " at offset " + Hex(offset) + " of BAR " + std::to_string(index_) + " of " +
           function_.Location().Text() + " (" + function_.Name() + "): the board models nothing behind it");
    }
    return *model;
  }
  PciFunction &function_;
  unsigned index_;
};

unsigned Number(const nlohmann::json &json, const char *key, unsigned fallback, const std::string &context) {
  return json.contains(key) ? static_cast<unsigned>(ConfigNumber(json[key], context + "." + key)) : fallback;
}

PcieRootComplex::Window WindowOf(const nlohmann::json &pci, const char *key, PcieRootComplex::Window fallback,
                                 const std::string &context) {
  if (!pci.contains(key)) {
    return fallback;
  }
  const nlohmann::json &w = pci[key];
  // at() throws if base or size is missing, so a window is given whole or left at its default.
  return {ConfigNumber(w.at("base"), context + "." + key + ".base"),
          ConfigNumber(w.at("size"), context + "." + key + ".size")};
}

bool PowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

std::string PciLocation::Text() const {
  char text[16];
  std::snprintf(text, sizeof text, "%02x:%02x.%x", bus & 0xFF, device & 0x1F, function & 7);
  return text;
}

//
// One function.
//
PciFunction::PciFunction(PcieRootComplex &root, const nlohmann::json &d, const std::string &context)
    : root_(root) {
  // Only the bridge's name is kept here; PcieRootComplex::Add() turns it into parent_.
  name_ = d.value("name", "");
  parentName_ = d.value("behind", "");
  if (d.contains("pciePort")) {
    pciePort_ = static_cast<unsigned>(Number(d, "pciePort", 0, context));
  }
  // The configured bus holds only for a function without a bridge; behind one, Location() uses the
  // bridge's secondary bus number instead.
  fixed_.bus = Number(d, "bus", 0, context);
  fixed_.device = Number(d, "device", 0, context);
  fixed_.function = Number(d, "function", 0, context);
  if (fixed_.bus > 255 || fixed_.device > 31 || fixed_.function > 7) {
    Fail("board configuration: " + context + " has no valid bus, device and function");
  }
  if (name_.empty()) {
    name_ = fixed_.Text();
  }
  vendorId_ = static_cast<uint16_t>(Number(d, "vendorId", 0xFFFF, context));
  deviceId_ = static_cast<uint16_t>(Number(d, "deviceId", 0xFFFF, context));
  // 0xFFFF is the default for a missing key and also what an empty location reads as, so no
  // function may carry it.
  if (vendorId_ == 0xFFFF) {
    Fail("board configuration: " + context + " needs a vendorId");
  }
  classCode_ = Number(d, "classCode", 0, context) & 0xFFFFFF;
  revision_ = static_cast<uint8_t>(Number(d, "revision", 0, context));
  std::string header = d.value("header", "device");
  if (header != "device" && header != "bridge") {
    Fail("board configuration: " + context + ".header is \"device\" or \"bridge\"");
  }
  headerType_ = header == "bridge" ? 1 : 0;
  subsystemVendorId_ = static_cast<uint16_t>(Number(d, "subsystemVendorId", 0, context));
  subsystemId_ = static_cast<uint16_t>(Number(d, "subsystemId", 0, context));
  interruptPin_ = static_cast<uint8_t>(Number(d, "interruptPin", 0, context));
  dmaWithoutMapping_ = d.value("dmaWithoutMapping", false);
  for (const auto &fault : d.value("faults", nlohmann::json::array())) {
    faults_.insert(fault.get<std::string>());
  }
  for (const auto &id : d.value("capabilities", nlohmann::json::array())) {
    if (capabilities_.size() == kMaxCapabilities) {
      Fail("board configuration: " + context + ".capabilities lists more than " + std::to_string(kMaxCapabilities));
    }
    capabilities_.push_back(static_cast<uint8_t>(ConfigNumber(id, context + ".capabilities")));
  }

  for (const auto &b : d.value("bars", nlohmann::json::array())) {
    std::string barContext = context + ".bars";
    // A missing index becomes 99, which the slot check below refuses, as it does an unknown type,
    // turned into None.
    unsigned index = Number(b, "index", 99, barContext);
    std::string type = b.value("type", "mem32");
    PciBar bar;
    bar.kind = type == "mem32" ? PciBarKind::Memory32
               : type == "mem64" ? PciBarKind::Memory64
               : type == "io"    ? PciBarKind::Io
                                 : PciBarKind::None;
    bar.size = ConfigNumber(b.at("size"), barContext + ".size");
    bar.prefetchable = b.value("prefetchable", false);
    bar.model = b.value("model", "");
    bar.address = b.contains("address") ? ConfigNumber(b["address"], barContext + ".address") : 0;
    bar.onesWhenOff = b.value("whenOff", "") == "ones";
    if (b.contains("whenOff") && !bar.onesWhenOff) {
      Fail("board configuration: " + barContext + " of " + name_ + ": whenOff is \"ones\" or absent");
    }
    // A 64-bit BAR needs the next slot for its upper address half, so with six BARs it cannot
    // start at index 5, and a later entry cannot take the slot after it.
    unsigned slots = bar.kind == PciBarKind::Memory64 ? 2 : 1;
    if (bar.kind == PciBarKind::None || index + slots > BarCount() || bars_[index].kind != PciBarKind::None ||
        (index > 0 && bars_[index - 1].kind == PciBarKind::Memory64)) {
      Fail("board configuration: " + barContext + " of " + name_ + ": BAR " + std::to_string(index) +
           " is not a free slot of type mem32, mem64 or io");
    }
    // BarRegister() masks addresses with size - 1, which needs a power of two. I/O BARs take 4 to
    // 256 bytes, memory BARs at least 16, and 32-bit ones at most 2 GiB.
    if (!PowerOfTwo(bar.size) || bar.size < (bar.kind == PciBarKind::Io ? 4u : 16u) ||
        (bar.kind != PciBarKind::Memory64 && bar.size > 0x80000000ULL) ||
        (bar.kind == PciBarKind::Io && bar.size > 0x100)) {
      Fail("board configuration: BAR " + std::to_string(index) + " of " + name_ + " has a size that is no power " +
           "of two within the BAR type's range");
    }
    // Stored before the factory runs, as the factory may ask the function for the BAR's size.
    bars_[index] = bar;
    // An empty name and "none" both leave the BAR without a model until SetBarModel() supplies
    // one.
    if (!bar.model.empty() && bar.model != "none") {
      auto factory = BarModelFactories().find(bar.model);
      if (factory == BarModelFactories().end()) {
        Fail("board configuration: BAR " + std::to_string(index) + " of " + name_ + " names the model \"" +
             bar.model + "\", which no one provides");
      }
      barModels_[index] = factory->second(root.GetBoard(), *this, index);
    }
  }
  // Comes last, since the registers are built from the fields read above. Mapping waits for Add(),
  // which knows the parent.
  Reset();
}

PciLocation PciFunction::Location() const {
  PciLocation location = fixed_;
  if (parent_ != nullptr) {
    // Offset 0x19 is the bridge's secondary bus number, so the location changes when software
    // renumbers the bridge.
    location.bus = parent_->ReadByte(0x19);
  }
  return location;
}

// Walks up the bridges to the root: each must have its link up where a link rule applies, must not
// be hidden and must have a non-zero secondary bus number. The function's own hidden_ plays no
// part.
bool PciFunction::Reachable() const {
  if (parent_ == nullptr) {
    return true;
  }
  if (parent_->pciePort_ && root_.linkRule_ && !root_.linkRule_(*parent_->pciePort_)) {
    return false;  // behind a link that is down: the request goes nowhere
  }
  return parent_->Reachable() && !parent_->hidden_ && parent_->ReadByte(0x19) != 0;
}

uint16_t PciFunction::Command() const { return static_cast<uint16_t>(config_[4] | config_[5] << 8); }

uint64_t PciFunction::BarAddress(unsigned index) const {
  const PciBar &bar = bars_.at(index);
  // Strips the type bits, two for I/O and four for memory. A 64-bit BAR at 0x8000000000 has 0 in
  // its low register and 0x80 in the next.
  uint64_t address = BarRegister(index) & (bar.kind == PciBarKind::Io ? 0xFFFFFFFCu : 0xFFFFFFF0u);
  if (bar.kind == PciBarKind::Memory64) {
    address |= static_cast<uint64_t>(BarRegister(index + 1)) << 32;
  }
  return address;
}

// Says whether the function itself would answer; whether a request gets through the bridges above
// is left to Reachable().
bool PciFunction::Decodes(unsigned index) const {
  const PciBar &bar = bars_.at(index);
  if (bar.kind == PciBarKind::None || hidden_) {
    return false;
  }
  return (Command() & (bar.kind == PciBarKind::Io ? kCommandIo : kCommandMemory)) != 0;
}

// The BAR register as read: the address bits above the size, the type bits.
uint32_t PciFunction::BarRegister(unsigned index) const {
  // Masking on read makes the usual sizing work: after software writes 0xFFFFFFFF, a prefetchable
  // 32-bit BAR of 1 MiB reads 0xFFF00008, and the lowest address bit still set, bit 20, gives the
  // size.
  const PciBar &bar = bars_[index];
  uint32_t raw = barRegisters_[index];
  switch (bar.kind) {
    case PciBarKind::Memory32:
      return (raw & ~static_cast<uint32_t>(bar.size - 1) & 0xFFFFFFF0u) | (bar.prefetchable ? 8u : 0u);
    case PciBarKind::Memory64:
      // From 4 GiB on, the size mask here is 0 and the size shows only in the upper half.
      return (raw & ~static_cast<uint32_t>(bar.size - 1) & 0xFFFFFFF0u) | 4u | (bar.prefetchable ? 8u : 0u);
    case PciBarKind::Io:
      return (raw & ~static_cast<uint32_t>(bar.size - 1) & 0xFFFFFFFCu) | 1u;
    case PciBarKind::None:
      if (index > 0 && bars_[index - 1].kind == PciBarKind::Memory64) {
        // This slot is the upper half of the 64-bit BAR before it: 8 GiB gives the mask
        // 0xFFFFFFFE, sizes up to 4 GiB give 0xFFFFFFFF.
        return raw & static_cast<uint32_t>(~(bars_[index - 1].size - 1) >> 32);
      }
      return 0;
  }
  return 0;
}

uint8_t PciFunction::ReadByte(unsigned offset) const {
  // BAR registers are kept outside config_, so their offsets are handled first; byte 0x12 is bits
  // 16 to 23 of BAR 0.
  if (offset >= 0x10 && offset < 0x10 + 4 * BarCount()) {
    unsigned index = (offset - 0x10) / 4;
    return static_cast<uint8_t>(BarRegister(index) >> (8 * (offset % 4)));
  }
  if (offset == 0x0E) {
    // Function 0 of a device with more functions says so.
    uint8_t type = headerType_;
    if (fixed_.function == 0) {
      // Worked out on each read, so hiding or adding a sibling shows at once. Behind a bridge the
      // configured bus is ignored, as siblings share the bridge's.
      for (PciFunction *other : root_.Functions()) {
        if (other != this && other->parent_ == parent_ && other->fixed_.device == fixed_.device &&
            (parent_ != nullptr || other->fixed_.bus == fixed_.bus) && !other->hidden_) {
          type |= 0x80;
        }
      }
    }
    return type;
  }
  return config_[offset];
}

void PciFunction::WriteByte(unsigned offset, uint8_t value) {
  if (offset >= 0x10 && offset < 0x10 + 4 * BarCount()) {
    unsigned index = (offset - 0x10) / 4;
    unsigned shift = 8 * (offset % 4);
    // Keeps the raw bits as written; BarRegister() drops those the BAR does not implement.
    barRegisters_[index] = (barRegisters_[index] & ~(0xFFu << shift)) | (static_cast<uint32_t>(value) << shift);
    return;
  }
  // Bits outside the writable_ mask keep their value, so a write to a read-only field has no
  // effect.
  config_[offset] = static_cast<uint8_t>((config_[offset] & ~writable_[offset]) | (value & writable_[offset]));
}

uint32_t PciFunction::ConfigRead(unsigned offset, unsigned width) const {
  uint32_t value = 0;
  for (unsigned i = 0; i < width; i++) {
    value |= static_cast<uint32_t>(ReadByte(offset + i)) << (8 * i);
  }
  return value;
}

void PciFunction::ConfigWrite(unsigned offset, unsigned width, uint32_t value) {
  for (unsigned i = 0; i < width; i++) {
    WriteByte(offset + i, static_cast<uint8_t>(value >> (8 * i)));
  }
  // Runs once all bytes are in, so a 32-bit write to a BAR never maps a half-written address.
  UpdateDecoding();
}

// Maps each BAR that decodes at its address and unmaps the others.
void PciFunction::UpdateDecoding() {
  Bus &bus = root_.GetBoard().GetBus();
  for (unsigned i = 0; i < BarCount(); i++) {
    const PciBar &bar = bars_[i];
    uint64_t at = BarAddress(i);
    // A window that answers while decoding is off stays mapped once it has
    // an address.
    bool decode = (Decodes(i) || (bar.onesWhenOff && bar.kind != PciBarKind::None && at != 0)) && Reachable();
    if (decode && bar.kind == PciBarKind::Io) {
      // Port numbers reach the processor through the root complex's I/O
      // window; a port outside it is not decoded for the processor.
      const PcieRootComplex::Window &io = root_.IoWindow();
      // Tested on the port number, before the base is added: with a window of 0x10000 ports, a BAR
      // of 0x100 at 0xFF00 still fits, one at 0x10000 does not.
      decode = at + bar.size <= io.size;
      at += io.base;
    }
    // Unmaps at the remembered address, as the registers may already hold a new one. A BAR that
    // moved is mapped again below; an unchanged one is left alone.
    if (mapped_[i] && (!decode || mappedAt_[i] != at)) {
      bus.Unmap(mappedAt_[i]);
      mapped_[i] = false;
    }
    if (decode && !mapped_[i]) {
      bus.Map(at, bar.size, std::make_shared<BarWindow>(*this, i),
              "PCI " + Location().Text() + " (" + name_ + ") BAR " + std::to_string(i));
      mapped_[i] = true;
      mappedAt_[i] = at;
    }
  }
}

void PciFunction::SetBarModel(unsigned index, std::shared_ptr<Model> model) { barModels_.at(index) = std::move(model); }

// What is behind this function must be updated too, since Reachable() refuses a hidden bridge.
void PciFunction::SetHidden(bool hidden) {
  hidden_ = hidden;
  UpdateDecoding();
  root_.UpdateBehind(*this);
}

// Both transfer directions pass here first; deviceWrites is true when the device stores into
// memory. Without a dmaRule_ the bus master bit is the sole test.
void PciFunction::Dma(uint64_t address, size_t length, bool deviceWrites) {
  if ((Command() & kCommandBusMaster) == 0) {
    Fail("DMA by PCI " + Location().Text() + " (" + name_ + ") at " + Hex(address) +
         " while its bus mastering is off (command register bit 2)");
  }
  if (root_.dmaRule_) {
    root_.dmaRule_(*this, address, length, deviceWrites);
  }
}

void PciFunction::DmaRead(uint64_t address, void *buffer, size_t length) {
  Dma(address, length, false);
  root_.GetBoard().GetDma().Read(address, buffer, length, "PCI " + Location().Text() + " (" + name_ + ")");
}

void PciFunction::DmaWrite(uint64_t address, const void *buffer, size_t length) {
  Dma(address, length, true);
  root_.GetBoard().GetDma().Write(address, buffer, length, "PCI " + Location().Text() + " (" + name_ + ")");
}

// The header as it comes out of reset: identification and class read-only,
// the registers software programs writable, everything else zero.
void PciFunction::Reset() {
  // Resets registers and models but not the bus mappings, so the caller has to run
  // UpdateDecoding() afterwards.
  barRegisters_.fill(0);
  for (unsigned i = 0; i < BarCount(); i++) {
    if (bars_[i].address != 0) {
      // A configured address comes back at each reset. The command register is 0 by the end, so
      // just a BAR with onesWhenOff can be mapped there before software turns decoding on.
      barRegisters_[i] = static_cast<uint32_t>(bars_[i].address);
      if (bars_[i].kind == PciBarKind::Memory64) {
        barRegisters_[i + 1] = static_cast<uint32_t>(bars_[i].address >> 32);
      }
    }
  }
  config_.fill(0);
  writable_.fill(0);
  auto put16 = [this](unsigned offset, uint16_t v) {
    // Sets config_ past the writable_ mask, so software can read these values but not change them.
    config_[offset] = static_cast<uint8_t>(v);
    config_[offset + 1] = static_cast<uint8_t>(v >> 8);
  };
  put16(0x00, vendorId_);
  put16(0x02, deviceId_);
  writable_[0x04] = kCommandWritable & 0xFF;
  writable_[0x05] = kCommandWritable >> 8;
  config_[0x08] = revision_;
  // Low byte first: class code 0x010601 puts 0x01 at 0x09, 0x06 at 0x0A and 0x01 at 0x0B.
  config_[0x09] = static_cast<uint8_t>(classCode_);
  config_[0x0A] = static_cast<uint8_t>(classCode_ >> 8);
  config_[0x0B] = static_cast<uint8_t>(classCode_ >> 16);
  writable_[0x0C] = 0xFF;  // cache line size
  writable_[0x3C] = 0xFF;  // interrupt line
  config_[0x3D] = interruptPin_;
  // A capabilities list: status bit 4, the pointer at 0x34, each capability
  // (its ID, the next pointer, a read-only body) in a slot of its own.
  if (!capabilities_.empty()) {
    config_[0x06] |= 1u << 4;
    config_[0x34] = kCapabilityBase;
    for (size_t i = 0; i < capabilities_.size(); i++) {
      const unsigned at = kCapabilityBase + static_cast<unsigned>(i) * kCapabilitySlot;
      config_[at] = capabilities_[i];
      // A next pointer of 0 ends the list.
      config_[at + 1] = i + 1 < capabilities_.size() ? static_cast<uint8_t>(at + kCapabilitySlot) : 0;
    }
  }
  if (IsBridge()) {
    for (unsigned o = 0x18; o <= 0x1B; o++) {
      writable_[o] = 0xFF;  // primary, secondary, subordinate bus; latency
    }
    writable_[0x1C] = writable_[0x1D] = 0xF0;  // I/O base and limit (16-bit)
    writable_[0x20] = writable_[0x22] = 0xF0;  // memory base and limit
    writable_[0x21] = writable_[0x23] = 0xFF;
    writable_[0x24] = writable_[0x26] = 0xF0;  // prefetchable base and limit, 64-bit
    writable_[0x25] = writable_[0x27] = 0xFF;
    // The low nibble 1 marks the prefetchable window as 64-bit; the 0xF0 masks keep software from
    // changing it.
    config_[0x24] = config_[0x26] = 0x01;
    for (unsigned o = 0x28; o <= 0x2F; o++) {
      writable_[o] = 0xFF;
    }
    writable_[0x3E] = 0xFF;  // bridge control
    writable_[0x3F] = 0x0F;
  } else {
    writable_[0x0D] = 0xFF;  // latency timer
    put16(0x2C, subsystemVendorId_);
    put16(0x2E, subsystemId_);
  }
  // A reset brings a hidden function back.
  hidden_ = false;
  for (auto &model : barModels_) {
    if (model) {
      model->Reset(ResetKind::Cold);
    }
  }
}

//
// The root complex.
//
PcieRootComplex::PcieRootComplex(Board &board) : board_(board) {
  const nlohmann::json &json = board.Config().Json();
  nlohmann::json pci = json.contains("pci") ? json["pci"] : nlohmann::json::object();
  std::string context = "board configuration " + board.Config().Origin() + ": pci";
  memory32_ = WindowOf(pci, "memory32", memory32_, context);
  memory64_ = WindowOf(pci, "memory64", memory64_, context);
  io_ = WindowOf(pci, "io", io_, context);
  if (pci.contains("rootBridges")) {
    for (const auto &r : pci["rootBridges"]) {
      rootBridges_.push_back({Number(r, "uid", 0, context + ".rootBridges"),
                              Number(r, "busBase", 0, context + ".rootBridges"),
                              Number(r, "busLimit", 0xFF, context + ".rootBridges")});
    }
  } else {
    rootBridges_.push_back({0, 0, 0xFF});
  }
  // Add() looks for a parent among the functions already there, so a bridge must be listed before
  // what is behind it.
  for (const auto &f : pci.value("functions", nlohmann::json::array())) {
    Add(f);
  }
}

PciFunction &PcieRootComplex::Add(const nlohmann::json &description) {
  auto function = std::make_unique<PciFunction>(*this, description, "pci.functions[" + std::to_string(functions_.size()) + "]");
  if (Named(function->Name()) != nullptr) {
    Fail("board configuration: two PCI functions are named " + function->Name());
  }
  if (!function->parentName_.empty()) {
    function->parent_ = Named(function->parentName_);
    if (function->parent_ == nullptr || !function->parent_->IsBridge()) {
      Fail("board configuration: PCI function " + function->Name() + " is behind " + function->parentName_ +
           ", which is no bridge described before it");
    }
  }
  // Behind one bridge, device and function alone decide; without a bridge the configured bus
  // counts as well.
  for (const auto &other : functions_) {
    if (other->parent_ == function->parent_ && other->fixed_.device == function->fixed_.device &&
        other->fixed_.function == function->fixed_.function &&
        (function->parent_ != nullptr || other->fixed_.bus == function->fixed_.bus)) {
      Fail("board configuration: PCI functions " + other->Name() + " and " + function->Name() +
           " have one location");
    }
  }
  // The vector holds unique_ptrs, so functions keep their address as it grows; parent_ and the BAR
  // windows depend on that.
  functions_.push_back(std::move(function));
  functions_.back()->UpdateDecoding();  // a window the earlier stage left decoding
  return *functions_.back();
}

// Compares with the current bus numbers, so a function behind a bridge answers at a new location
// after renumbering. The first match in listed order wins.
PciFunction *PcieRootComplex::At(const PciLocation &location) {
  for (const auto &f : functions_) {
    if (!f->hidden_ && f->Reachable() && f->Location() == location) {
      return f.get();
    }
  }
  return nullptr;
}

PciFunction *PcieRootComplex::Named(const std::string &name) {
  for (const auto &f : functions_) {
    if (f->Name() == name) {
      return f.get();
    }
  }
  return nullptr;
}

std::vector<PciFunction *> PcieRootComplex::Functions() {
  std::vector<PciFunction *> all;
  for (const auto &f : functions_) {
    all.push_back(f.get());
  }
  return all;
}

// The function an ECAM access reaches, or null (nothing answers).
PciFunction *PcieRootComplex::Target(uint64_t offset, unsigned width) {
  if (width == 8) {
    Fail("64-bit access to PCI configuration space at " + Hex(kEcamBase + offset) + " (ECAM takes 1, 2 or 4 bytes)");
  }
  // Bits 20 and up are the bus, 15 to 19 the device, 12 to 14 the function: offset 0x10A004 is
  // register 4 of 01:01.2.
  return At(PciLocation{static_cast<unsigned>(offset >> 20), static_cast<unsigned>(offset >> 15) & 31,
                        static_cast<unsigned>(offset >> 12) & 7});
}

uint64_t PcieRootComplex::Read(uint64_t offset, unsigned width) {
  PciFunction *function = Target(offset, width);
  if (function == nullptr) {
    // All-ones tells software that nothing is there; width 4 stands apart because shifting a
    // 32-bit value by 32 is undefined.
    return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  }
  return function->ConfigRead(offset & 0xFFF, width);
}

void PcieRootComplex::Write(uint64_t offset, unsigned width, uint64_t value) {
  if (PciFunction *function = Target(offset, width)) {
    function->ConfigWrite(offset & 0xFFF, width, static_cast<uint32_t>(value));
    if (function->IsBridge()) {
      UpdateBehind(*function);  // a new bus number moves what is behind it
    }
  }
}

// Descends through all levels, because a change at one bridge can decide whether everything below
// it is reachable. A parent is always added before its children, so the recursion ends.
void PcieRootComplex::UpdateBehind(PciFunction &bridge) {
  for (const auto &child : functions_) {
    if (child->parent_ == &bridge) {
      child->UpdateDecoding();
      UpdateBehind(*child);
    }
  }
}

void PcieRootComplex::Reset(ResetKind kind) {
  for (const auto &f : functions_) {
    f->Reset();
    for (const auto &model : f->barModels_) {
      if (model) {
        model->Reset(kind);
      }
    }
  }
  // A second pass, with every function's registers already reset. Bridges then have secondary bus
  // 0, so nothing behind one is mapped until software numbers the buses again.
  for (const auto &f : functions_) {
    f->UpdateDecoding();
  }
}

// A later registration under the same name replaces the earlier, "ram" included. It must come
// before a function naming the model is built, or that constructor fails.
void PcieRootComplex::RegisterBarModel(const std::string &name, BarModelFactory factory) {
  BarModelFactories()[name] = std::move(factory);
}

}  // namespace zv
