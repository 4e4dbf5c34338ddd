#include "SasController.h"

#include <Board/Board.h>
#include <Board/Failure.h>

namespace zv {

namespace {

unsigned PhyOf(uint64_t offset) { return unsigned((offset - SasController::kPhyBlock) / SasController::kPhyStride); }
uint64_t InPhy(uint64_t offset) { return (offset - SasController::kPhyBlock) % SasController::kPhyStride; }
bool InPhyBlocks(uint64_t offset) {
  return offset >= SasController::kPhyBlock &&
         offset < SasController::kPhyBlock + SasController::kPhys * SasController::kPhyStride;
}

}  // namespace

SasController::SasController(unsigned id, uint64_t registerBase, uint64_t resetBase, PciLocation pci)
    : id_(id), registerBase_(registerBase), resetBase_(resetBase), pci_(pci) {
  ClearRegisters();
}

void SasController::ClearRegisters() {
  regs_.fill(0);
  Word(kChipPortIds) = 0xFFFFFFFF;
}

void SasController::Reset(ResetKind) {
  assertedLines_ = 0;
  ClearRegisters();
}

void SasController::Check(uint64_t offset, unsigned width, const char *what) const {
  if (width != 4 || offset % 4 != 0) {
    Fail("SAS controller " + std::to_string(id_) + ": " + std::to_string(width) + "-byte " + what + " at " +
         Hex(registerBase_ + offset) + " (its registers are 32-bit words)");
  }
  if (HeldInReset()) {
    Fail("SAS controller " + std::to_string(id_) + ": " + what + " at " + Hex(registerBase_ + offset) +
         " while the controller is held in reset");
  }
}

bool SasController::IsWriteOneToClear(uint64_t offset) const {
  if (offset == kCqIntStatus || offset == kIntStatus2) {
    return true;
  }
  if (!InPhyBlocks(offset)) {
    return false;
  }
  uint64_t r = InPhy(offset);
  return r == kPhyIntStatus0 || r == kPhyIntStatus1 || r == kPhyIntStatus2;
}

bool SasController::IsStatusOnly(uint64_t offset) const {
  switch (offset) {
    case kDirectSata:
    case kChipPortIds:
    case kLinkRates:
    case kIombProc1Status:
    case kPhyIntSummary:
    case kAxiMasterStatus:
    case kAxiBusStatus:
      return true;
    default:
      break;
  }
  if (!InPhyBlocks(offset)) {
    return false;
  }
  uint64_t r = InPhy(offset);
  return (r >= kPhyRxIdentify && r < kPhyRxIdentify + 24) || r == kPhyDmaTxStatus || r == kPhyDmaRxStatus;
}

// The status words the controller computes from its state and faults.
uint32_t SasController::StatusValue(uint64_t offset) const {
  switch (offset) {
    case kIombProc1Status:
      return faults_.iombBusy ? kIombBusy : 0;
    case kAxiMasterStatus:
      return faults_.axiBusy ? 1 : 0;
    case kAxiBusStatus:
      return faults_.axiBusy ? 0 : kAxiBusIdle;
    case kPhyIntSummary: {
      uint32_t summary = 0;
      for (unsigned p = 0; p < kPhys; p++) {
        uint32_t nibble = (Word(PhyRegister(p, kPhyIntStatus0)) != 0 ? 1u : 0u) |
                          (Word(PhyRegister(p, kPhyIntStatus1)) != 0 ? 2u : 0u) |
                          (Word(PhyRegister(p, kPhyIntStatus2)) != 0 ? 4u : 0u);
        summary |= nibble << (4 * p);
      }
      return summary;
    }
    default:
      break;
  }
  if (InPhyBlocks(offset)) {
    const unsigned phy = PhyOf(offset);
    const bool busy = (faults_.dmaBusyPhys >> phy) & 1;
    if (InPhy(offset) == kPhyDmaTxStatus) {
      return busy ? 0 : kDmaTxIdle;
    }
    if (InPhy(offset) == kPhyDmaRxStatus) {
      return busy ? 0 : kDmaRxIdle;
    }
  }
  return Word(offset);
}

uint32_t SasController::Peek(uint64_t offset) const {
  if (offset == kGlobalConfig && faults_.register0Stuck) {
    return 0xFFFF;
  }
  return IsStatusOnly(offset) ? StatusValue(offset) : Word(offset);
}

uint64_t SasController::Read(uint64_t offset, unsigned width) {
  Check(offset, width, "read");
  return Peek(offset);
}

void SasController::Write(uint64_t offset, unsigned width, uint64_t value) {
  Check(offset, width, "write");
  const uint32_t v = uint32_t(value);
  if (IsStatusOnly(offset)) {
    return;
  }
  if (IsWriteOneToClear(offset)) {
    Word(offset) &= ~v;
    return;
  }
  Word(offset) = v;
  if (offset == kSetUpDone && (v & 1)) {
    setUps_++;
  }
}

void SasController::AssertReset(uint32_t lines) {
  lines &= kResetLines;
  if (lines == 0 || faults_.resetIgnored) {
    return;
  }
  if (!HeldInReset()) {
    resets_++;
  }
  assertedLines_ |= lines;
  ClearRegisters();
  if (onAssert_) {
    onAssert_();
  }
}

void SasController::ReleaseReset(uint32_t lines) { assertedLines_ &= ~(lines & kResetLines); }

uint64_t SasController::Base64(uint64_t lowOffset) const {
  return uint64_t(Word(lowOffset)) | (uint64_t(Word(lowOffset + 4)) << 32);
}

SasController::Queue SasController::DeliveryQueue(unsigned q) const {
  return {Base64(DqBase(q)), Word(DqDepth(q)), Word(DqWritePointer(q))};
}

SasController::Queue SasController::CompletionQueue(unsigned q) const {
  return {Base64(CqBase(q)), Word(CqDepth(q)), Word(CqReadPointer(q))};
}

void SasController::SetDirectSata(unsigned phy, bool attached) {
  uint32_t &w = Word(kDirectSata);
  w = attached ? (w | (1u << phy)) : (w & ~(1u << phy));
}

void SasController::SetChipPortId(unsigned phy, uint32_t id) {
  uint32_t &w = Word(kChipPortIds);
  w = (w & ~(0xFu << (4 * phy))) | ((id & 0xF) << (4 * phy));
}

void SasController::SetLinkRate(unsigned phy, uint32_t code) {
  uint32_t &w = Word(kLinkRates);
  w = (w & ~(0xFu << (4 * phy))) | ((code & 0xF) << (4 * phy));
}

void SasController::RaisePhyInterrupt(unsigned phy, unsigned index, uint32_t bits) {
  static constexpr uint64_t kStatus[3] = {kPhyIntStatus0, kPhyIntStatus1, kPhyIntStatus2};
  Word(PhyRegister(phy, kStatus[index % 3])) |= bits;
}

void SasController::RaiseCqInterrupt(unsigned queue) { Word(kCqIntStatus) |= 1u << queue; }

void SasController::SetReceivedIdentify(unsigned phy, const std::array<uint32_t, 6> &words) {
  for (unsigned i = 0; i < words.size(); i++) {
    Word(PhyRegister(phy, kPhyRxIdentify + 4 * i)) = words[i];
  }
}

// ------------------------------------------------------------- reset pair

uint64_t SasResetPair::Read(uint64_t offset, unsigned width) {
  if (width != 4) {
    Fail("SAS reset pair: " + std::to_string(width) + "-byte read");
  }
  return 0;
}

void SasResetPair::Write(uint64_t offset, unsigned width, uint64_t value) {
  if (width != 4) {
    Fail("SAS reset pair: " + std::to_string(width) + "-byte write");
  }
  if (offset == 0) {
    controller_.AssertReset(uint32_t(value));
  } else {
    controller_.ReleaseReset(uint32_t(value));
  }
}

// ------------------------------------------------------------- the board

void SasControllers::Attach(Board &board) {
  if (!board.Config().HasDevice("sas")) {
    return;
  }
  const nlohmann::json &sas = board.Config().Device("sas");
  const std::string where = "board configuration " + board.Config().Origin() + ": devices.sas";
  if (!sas.contains("controllers") || !sas["controllers"].is_array()) {
    Fail(where + " has no list of controllers");
  }
  for (const nlohmann::json &c : sas["controllers"]) {
    const auto number = [&](const char *key) -> uint64_t {
      if (!c.contains(key)) {
        Fail(where + ": a controller without " + key);
      }
      return ConfigNumber(c[key], where + "." + key);
    };
    const unsigned id = unsigned(number("id"));
    if (id > 5 || controllers_.count(id)) {
      Fail(where + ": controller id " + std::to_string(id) + " is out of range or listed twice");
    }
    SasController::PciLocation pci;
    if (c.contains("pci")) {
      const nlohmann::json &p = c["pci"];
      pci.bus = unsigned(ConfigNumber(p.value("bus", nlohmann::json(0)), where + ".pci.bus"));
      pci.device = unsigned(ConfigNumber(p.value("device", nlohmann::json(0)), where + ".pci.device"));
      pci.function = unsigned(ConfigNumber(p.value("function", nlohmann::json(0)), where + ".pci.function"));
    }
    auto controller = std::make_shared<SasController>(id, number("registerBase"), number("resetBase"), pci);
    if (c.contains("faults")) {
      const nlohmann::json &f = c["faults"];
      SasController::Faults &faults = controller->GetFaults();
      faults.register0Stuck = f.value("register0Stuck", false);
      faults.dmaBusyPhys = uint32_t(ConfigNumber(f.value("dmaBusyPhys", nlohmann::json(0)), where + ".faults.dmaBusyPhys"));
      faults.iombBusy = f.value("iombBusy", false);
      faults.axiBusy = f.value("axiBusy", false);
      faults.resetIgnored = f.value("resetIgnored", false);
    }
    const std::string name = "SAS controller " + std::to_string(id);
    board.AddModel(controller->RegisterBase(), SasController::kSize, controller, name);
    board.AddModel(controller->ResetBase(), SasResetPair::kSize, std::make_shared<SasResetPair>(*controller),
                   name + " reset pair");
    controllers_[id] = controller;
  }

  board.Report().Add(
      "sas",
      [this] {
        nlohmann::json list = nlohmann::json::array();
        for (const auto &[id, c] : controllers_) {
          list.push_back({{"id", id},
                          {"registerBase", Hex(c->RegisterBase())},
                          {"resets", c->Resets()},
                          {"registerSetUps", c->SetUps()}});
        }
        return nlohmann::json{{"controllers", list}};
      },
      [this] {
        std::string text;
        for (const auto &[id, c] : controllers_) {
          text += "controller " + std::to_string(id) + ": " + std::to_string(c->Resets()) + " resets, " +
                  std::to_string(c->SetUps()) + " register set-ups\n";
        }
        return text;
      });
}

SasController *SasControllers::Find(unsigned id) const {
  auto it = controllers_.find(id);
  return it == controllers_.end() ? nullptr : it->second.get();
}

}  // namespace zv
