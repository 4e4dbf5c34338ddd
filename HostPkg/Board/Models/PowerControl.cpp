/*
 * Holds the state behind the power registers and turns it into the run's report. Writes come in by
 * three paths: listeners on the system-control blocks, small bus models for the words outside
 * them, and a window model behind an accelerator BAR. They end in one object, which keeps the
 * present register values apart from time-stamped logs; a reset clears the values and leaves the
 * logs. Attach has to run first, since it wires up these paths and sets the SerDes pointer,
 * without which no slices are reported.
 */
#include "PowerControl.h"

#include <algorithm>
#include <map>

#include "../Board.h"
#include "../Failure.h"
#include "Pcie.h"
#include "SerdesSocket.h"

namespace zv {

// The address is the key for naming a gate, for filtering the block listeners and for mapping, so
// a new row is picked up by Attach without further code. Addresses must be unique, as the name
// lookup stops at the first match.
const std::vector<PowerControl::Gate> &PowerControl::Gates() {
  static const std::vector<Gate> kGates = {
      {0x94010624ULL, "system controller memory built-in self-test"},
      {0xC006240CULL, "POE sub-controller"},
      {0x9400030CULL, "peripheral sub-controller fte"},
      {0x94000314ULL, "peripheral sub-controller dbg"},
      {0x9400032CULL, "peripheral sub-controller local bus"},
      {0x9400053CULL, "peripheral sub-controller eSPI"},
      {0x14007030CULL, "accelerator (hac icl) sub-controller fte"},
      {0x20107030CULL, "I/O management sub-controller fte"},
      {0x201070444ULL, "I/O management sub-controller nand"},
      {0x20107044CULL, "I/O management sub-controller lpc"},
      {0x20107049CULL, "I/O management sub-controller bmu"},
      {0x2010704A4ULL, "I/O management sub-controller trng"},
      {0x140070394ULL, "SEC accelerator sub-controller"},
      {0x201070414ULL, "PKAE accelerator sub-controller"},
      {0x140070314ULL, "ZIP accelerator sub-controller"},
      {0x20107041CULL, "I/O management sub-controller (last)"},
  };
  return kGates;
}

namespace {

// Returns nullptr for an address that is not a gate, which the block listeners use as their
// membership test. Other callers build a std::string from the result, so they must pass an address
// from the table.
const char *GateName(uint64_t address) {
  for (const PowerControl::Gate &gate : PowerControl::Gates()) {
    if (gate.address == address) {
      return gate.block;
    }
  }
  return nullptr;
}

// Each of these models is mapped over just 4 bytes, so an offset other than 0 means an access into
// the middle of the word.
void CheckWord(uint64_t offset, unsigned width, const std::string &what) {
  if (offset != 0 || width != 4) {
    Fail(what + ": only aligned 32-bit accesses (offset " + Hex(offset) + ", width " + std::to_string(width) + ")");
  }
}

}  // namespace

// A gating register outside the system-control blocks.
class PowerControl::GateWord : public Model {
 public:
  GateWord(PowerControl &power, uint64_t address) : power_(power), address_(address) {}
  uint64_t Read(uint64_t offset, unsigned width) override {
    CheckWord(offset, width, Name());
    // A gate not written since the last reset has no stored value and reads 0.
    return power_.GateValue(address_).value_or(0);
  }
  void Write(uint64_t offset, unsigned width, uint64_t value) override {
    CheckWord(offset, width, Name());
    power_.GateWritten(address_, static_cast<uint32_t>(value));
  }
  // Clears the shared state of all gates and clusters, not only this word. Several word models may
  // pass on the same reset, and repeating it changes nothing.
  void Reset(ResetKind) override { power_.Reset(); }

 private:
  std::string Name() const { return std::string("clock gate ") + GateName(address_) + " at " + Hex(address_); }
  PowerControl &power_;
  uint64_t address_;
};

// Keeps only its indices; the value lives in clusterRequests_, where ClustersDown can compare both
// requests of a cluster.
class PowerControl::ClusterWord : public Model {
 public:
  ClusterWord(PowerControl &power, unsigned cluster, unsigned request)
      : power_(power), cluster_(cluster), request_(request) {}
  uint64_t Read(uint64_t offset, unsigned width) override {
    CheckWord(offset, width, Name());
    return power_.clusterRequests_[cluster_][request_];
  }
  void Write(uint64_t offset, unsigned width, uint64_t value) override {
    CheckWord(offset, width, Name());
    power_.clusterRequests_[cluster_][request_] = static_cast<uint32_t>(value);
    power_.clusterWrites_.push_back({power_.clock_.Now(), Address(), static_cast<uint32_t>(value), Name()});
  }
  void Reset(ResetKind) override { power_.Reset(); }

 private:
  // Rebuilds the bus address for the log with the same sum Attach maps with. Cluster 2, request 1:
  // 0x90000000 + 0x20000 + 0x209008 = 0x90229008.
  uint64_t Address() const {
    return kClusterBase + cluster_ * kClusterWindow + (request_ == 0 ? kClusterRequest0 : kClusterRequest1);
  }
  std::string Name() const {
    return "cluster " + std::to_string(cluster_) + " power-down request " + std::to_string(request_);
  }
  PowerControl &power_;
  unsigned cluster_;
  unsigned request_;
};

// An accelerator function's register window (behind its BAR).
class PowerControl::AcceleratorWindow : public RamModel {
 public:
  AcceleratorWindow(PowerControl &power, PciFunction &function, uint64_t size)
      : RamModel(size), power_(power), function_(function) {}
  // The write is stored first, so each word reads back as plain memory whether or not it takes
  // part in hiding. Hiding needs the two words in order: the second has no effect until the first
  // has armed the window, and writes in between do not disarm it.
  void Write(uint64_t offset, unsigned width, uint64_t value) override {
    RamModel::Write(offset, width, value);
    if (width != 4 || static_cast<uint32_t>(value) != kHideValue) {
      return;
    }
    if (offset == kHideWord0) {
      armed_ = true;
    } else if (offset == kHideWord1 && armed_) {
      function_.SetHidden(true);
      power_.hidden_.push_back({power_.clock_.Now(), function_.Name()});
    }
  }
  // Disarms the sequence, so half of it before a reset cannot combine with the other half after
  // it. The log of hidden functions stays.
  void Reset(ResetKind kind) override {
    RamModel::Reset(kind);
    armed_ = false;
  }

 private:
  PowerControl &power_;
  PciFunction &function_;
  bool armed_ = false;
};

void PowerControl::Attach(Board &board) {
  // The factory takes the power object from the board it is handed rather than capturing this one,
  // so a window reports to the board that creates it.
  PcieRootComplex::RegisterBarModel("accelerator", [](Board &b, PciFunction &f, unsigned bar) {
    return std::make_shared<AcceleratorWindow>(*b.Soc().power, f, f.Bar(bar).size);
  });
  struct Block {
    uint64_t base;
    std::shared_ptr<ControlWords> words;
  };
  const Block blocks[] = {{SocDevices::kCpuDieSysCtrl, board.Soc().cpuSysCtrl},
                          {SocDevices::kIoDieSysCtrl, board.Soc().ioSysCtrl}};
  for (const Block &block : blocks) {
    // The base is captured by value because the listener outlives the local array. It sees writes
    // to the whole block and passes on only those that hit a gate.
    block.words->OnWrite([this, base = block.base](uint64_t offset, uint64_t value) {
      if (GateName(base + offset) != nullptr) {
        GateWritten(base + offset, static_cast<uint32_t>(value));
      }
    });
  }
  // Gates inside a system-control block already have a word there and are heard through the
  // listener; only the rest get a model of their own, which avoids mapping an address twice.
  for (const Gate &gate : Gates()) {
    bool inBlock = false;
    for (const Block &block : blocks) {
      inBlock = inBlock || (gate.address >= block.base && gate.address < block.base + SocDevices::kSysCtrlSize);
    }
    if (!inBlock) {
      board.AddModel(gate.address, 4, std::make_shared<GateWord>(*this, gate.address),
                     std::string("clock gate (") + gate.block + ")");
    }
  }
  for (unsigned c = 0; c < kClusters; c++) {
    for (unsigned r = 0; r < 2; r++) {
      board.AddModel(kClusterBase + c * kClusterWindow + (r == 0 ? kClusterRequest0 : kClusterRequest1), 4,
                     std::make_shared<ClusterWord>(*this, c, r),
                     "cluster " + std::to_string(c) + " power-down request");
    }
  }
  serdes_ = &board.Soc().serdes;
  // Passed as callbacks, so the section shows the state at the time they run, not at attach time.
  board.Report().Add(
      "power", [this] { return ReportJson(); }, [this] { return ReportSummary(); });
}

// Only present values go; the write logs, hidden functions and noted CPPC region cover the whole
// run.
void PowerControl::Reset() {
  gateValues_.clear();
  for (auto &requests : clusterRequests_) {
    requests[0] = requests[1] = 0;
  }
}

// Keeps one current value per address but logs each write, even one that repeats the value. The
// address must be a gate, because its name becomes the log text.
void PowerControl::GateWritten(uint64_t address, uint32_t value) {
  auto it = std::find_if(gateValues_.begin(), gateValues_.end(), [&](const auto &v) { return v.first == address; });
  if (it == gateValues_.end()) {
    gateValues_.push_back({address, value});
  } else {
    it->second = value;
  }
  gateWrites_.push_back({clock_.Now(), address, value, GateName(address)});
}

// An empty result means not written since the last reset, which differs from a written 0.
std::optional<uint32_t> PowerControl::GateValue(uint64_t address) const {
  for (const auto &[a, v] : gateValues_) {
    if (a == address) {
      return v;
    }
  }
  return std::nullopt;
}

// Both words must hold exactly 1: the pairs 1 and 0, or 1 and 3, do not count. The result is in
// ascending cluster order.
std::vector<unsigned> PowerControl::ClustersDown() const {
  std::vector<unsigned> down;
  for (unsigned c = 0; c < kClusters; c++) {
    if (clusterRequests_[c][0] == 1 && clusterRequests_[c][1] == 1) {
      down.push_back(c);
    }
  }
  return down;
}

std::vector<PowerControl::SliceDown> PowerControl::SlicesPoweredDown() const {
  std::vector<SliceDown> down;
  if (serdes_ == nullptr || !serdes_->Present()) {
    return down;
  }
  for (unsigned macro = 0; macro < SerdesSocket::kMacros; macro++) {
    for (const SerdesMacroBase::SlicePowerDown &d : serdes_->Macro(macro).SlicePowerDowns()) {
      down.push_back({macro, d.slice, d.asked, d.done});
    }
  }
  // The list was gathered macro by macro, so it is reordered by request time: macro 1 asked at 20
  // comes before macro 0 asked at 50. The stable sort keeps macro order for equal times.
  std::stable_sort(down.begin(), down.end(), [](const SliceDown &a, const SliceDown &b) { return a.asked < b.asked; });
  return down;
}

nlohmann::json PowerControl::ReportJson() const {
  auto writes = [](const std::vector<Write> &list) {
    // Made an array explicitly, so that an empty log is reported as [] and not as null.
    nlohmann::json out = nlohmann::json::array();
    for (const Write &w : list) {
      out.push_back({{"time", w.time}, {"address", Hex(w.address)}, {"value", Hex(w.value)}, {"what", w.what}});
    }
    return out;
  };
  nlohmann::json hidden = nlohmann::json::array();
  for (const Hidden &h : hidden_) {
    hidden.push_back({{"time", h.time}, {"function", h.function}});
  }
  // Stays null in the report when no region was noted.
  nlohmann::json region = nullptr;
  if (cppcRegion_) {
    region = {{"address", Hex(cppcRegion_->address)},
              {"length", Hex(cppcRegion_->length)},
              {"memoryType", cppcRegion_->memoryType},
              {"attributes", Hex(cppcRegion_->attributes)},
              {"sramWord", Hex(cppcRegion_->sramWord)}};
  }
  nlohmann::json slices = nlohmann::json::array();
  for (const SliceDown &d : SlicesPoweredDown()) {
    // A slice asked to power down but not finished gets a null "done" time.
    slices.push_back({{"macro", d.macro},
                      {"slice", d.slice},
                      {"asked", d.asked},
                      {"done", d.done ? nlohmann::json(*d.done) : nlohmann::json(nullptr)}});
  }
  return {{"slicesPoweredDown", slices},
          {"gatedBlocks", writes(gateWrites_)},
          {"clustersDown", ClustersDown()},
          {"clusterWrites", writes(clusterWrites_)},
          {"hiddenFunctions", hidden},
          {"cppcRegion", region}};
}

// Gives one line for slices and one for gates, clusters and functions, plus a CPPC line only if a
// region was noted. An unfinished slice 3 of macro 0 reads "0/3 (not done)".
std::string PowerControl::ReportSummary() const {
  std::string text = "SerDes data slices powered down (macro/slice):";
  const std::vector<SliceDown> slices = SlicesPoweredDown();
  if (slices.empty()) {
    text += " none";
  }
  for (const SliceDown &d : slices) {
    text += " " + std::to_string(d.macro) + "/" + std::to_string(d.slice) + (d.done ? "" : " (not done)");
  }
  // Counts writes over the run, not distinct gates, while the clusters after it are those down
  // now.
  text += "\n" + std::to_string(gateWrites_.size()) + " clock-gating writes";
  text += ", clusters down:";
  std::vector<unsigned> down = ClustersDown();
  if (down.empty()) {
    text += " none";
  }
  for (unsigned c : down) {
    text += " " + std::to_string(c);
  }
  text += ", functions hidden:";
  if (hidden_.empty()) {
    text += " none";
  }
  for (const Hidden &h : hidden_) {
    text += " " + h.function;
  }
  text += "\n";
  if (cppcRegion_) {
    text += "CPPC region " + Hex(cppcRegion_->address) + " (" + Hex(cppcRegion_->length) + " bytes, " +
            cppcRegion_->memoryType + "), SRAM word " + Hex(cppcRegion_->sramWord) + "\n";
  }
  return text;
}

}  // namespace zv
