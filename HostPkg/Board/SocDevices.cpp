/*
 * Creates the on-chip device models, maps them on the board's bus and adds the report sections of
 * several of them. Attach runs the whole sequence, and its order matters, since later devices are
 * built from earlier ones: the buzzer from the GPIO and pin models, a SATA controller on PCIe from
 * the root complex. The report callbacks capture this object and run after the simulation, so it
 * must neither move nor go away before then. The SRAM mailbox and the system-control words are RAM
 * models with added behaviour at reset and on writes.
 */
#include "SocDevices.h"

#include "Board.h"

namespace zv {

MailboxSram::MailboxSram(const Board &board) : RamModel(kSize), board_(board) { LoadVariantWords(); }

// The words go in after the base class has cleared the RAM; loaded earlier, they would be wiped.
void MailboxSram::Reset(ResetKind kind) {
  RamModel::Reset(kind);
  LoadVariantWords();
}

void MailboxSram::LoadVariantWords() {
  for (const auto &word : board_.Config().VariantWords()) {
    // The end may touch the end of the SRAM: a 4-byte word at 0x200A0FEFFFC ends at 0x200A0FF0000
    // and is accepted. The check comes before the subtraction of kBase, which would wrap for a
    // lower address.
    if (word.address < kBase || word.address + word.width > kBase + kSize) {
      Fail("board configuration " + board_.Config().Origin() + ": variant word " + word.name + " at " +
           Hex(word.address) + " lies outside the SRAM mailbox");
    }
    Write(word.address - kBase, word.width, word.value);
  }
  const nlohmann::json &devices = board_.Config().Json().value("devices", nlohmann::json::object());
  // The key is tested first because operator[] on a const json object must not be given a missing
  // key. Without boardStatus the mirror keeps what the variant words gave it, or zero.
  if (devices.contains("boardStatus")) {
    const std::string context = "board configuration " + board_.Config().Origin() + ": devices.boardStatus";
    for (const auto &word : board_.Config().VariantWords()) {
      if (word.address == BoardStatus::kMirror) {
        Fail(context + " and the variant word " + word.name + " both give the GPIO-expander mirror");
      }
    }
    Write(BoardStatus::kMirror - kBase, 4, BoardStatus::ExpanderInputs(devices["boardStatus"], context));
  }
}

// Builds the mirror word from the slot state and the strap: empty gives 0x80E0, pcie 0x60 and sata
// 0, and equipMode 1 adds bit 0, so an empty slot in equipment mode reads 0x80E1. A missing m2
// counts as empty and a missing equipMode as 0; other values end in Fail, which must not return,
// as inputs would be unset.
uint32_t BoardStatus::ExpanderInputs(const nlohmann::json &status, const std::string &context) {
  constexpr uint32_t kP00 = 1u << 0, kP05 = 1u << 5, kP06 = 1u << 6, kP07 = 1u << 7, kP17 = 1u << 15;
  const std::string m2 = status.value("m2", "empty");
  uint32_t inputs;
  if (m2 == "empty") {
    inputs = kP17 | kP07 | kP06 | kP05;
  } else if (m2 == "pcie") {
    inputs = kP06 | kP05;
  } else if (m2 == "sata") {
    inputs = 0;
  } else {
    Fail(context + ".m2 is pcie, sata or empty");
  }
  const uint64_t equip = status.contains("equipMode") ? ConfigNumber(status["equipMode"], context + ".equipMode") : 0;
  if (equip > 1) {
    Fail(context + ".equipMode is 0 or 1");
  }
  return inputs | (equip != 0 ? kP00 : 0);
}

void ControlWords::Write(uint64_t offset, unsigned width, uint64_t value) {
  // The word is stored before the listeners run, so one that reads the block back sees the new
  // value. Each listener hears of every write, whatever the offset, and has to pick out its own
  // words.
  RamModel::Write(offset, width, value);
  for (const Listener &listener : listeners_) {
    listener(offset, value);
  }
}

// The CPU-die clock change, the SATA controller with its ports' devices
// when the board lists it, and their report sections.
void SocDevices::AttachClockAndSata(Board &board) {
  const nlohmann::json &devices = board.Config().Json().value("devices", nlohmann::json::object());
  const std::string origin = "board configuration " + board.Config().Origin() + ": devices.";
  cpuClock = std::make_unique<CpuDiePll>(board.GetClock(), devices.value("cpuClock", nlohmann::json::object()),
                                         origin + "cpuClock");
  cpuClock->Attach(board);
  board.Report().Add(
      "cpuClock", [this] { return cpuClock->ReportJson(); }, [this] { return cpuClock->ReportSummary(); });
  // Without the entry sata stays null and no "sata" section is added, so the callbacks below never
  // meet a null pointer.
  if (!devices.contains("sata")) {
    return;
  }
  sata = std::make_shared<AhciController>(board.GetClock(), devices["sata"], origin + "sata");
  // With no PCI name the registers sit at a fixed bus address; otherwise they are reached through
  // a BAR of the named function, which requires pcie to exist already.
  if (sata->PciName().empty()) {
    board.AddModel(sata->Base(), AhciController::kSize, sata, "SATA controller");
  } else {
    PciFunction *function = pcie->Named(sata->PciName());
    // The order guards the later tests: the function must exist before its BARs are counted, and
    // the count must exceed the register BAR's index before that BAR is looked at.
    if (function == nullptr || function->BarCount() <= AhciController::kRegisterBar ||
        function->Bar(AhciController::kRegisterBar).kind != PciBarKind::Memory32 ||
        function->Bar(AhciController::kRegisterBar).size != AhciController::kSize) {
      Fail(origin + "sata.pci: the pci section has no function \"" + sata->PciName() +
           "\" with a 4 KiB mem32 BAR 5 for the AHCI registers");
    }
    function->SetBarModel(AhciController::kRegisterBar, sata);
    sata->SetFunction(function);
  }
  board.Report().Add(
      "sata", [this] { return sata->ReportJson(); }, [this] { return sata->ReportSummary(); });
}

namespace {
// Returns a reference, so the fallback is static: a local empty object would be gone by the time
// the caller used it.
const nlohmann::json &DevicesOf(Board &board) {
  static const nlohmann::json kNone = nlohmann::json::object();
  const nlohmann::json &json = board.Config().Json();
  return json.contains("devices") ? json["devices"] : kNone;
}
}  // namespace

void SocDevices::Attach(Board &board) {
  cpuGpio0 = std::make_shared<GpioController>();
  cpuGpio1 = std::make_shared<GpioController>();
  ioGpio = std::make_shared<GpioController>();
  cpuIomux = std::make_shared<PinMux>();
  ioIomux = std::make_shared<PinMux>();
  cpuSysCtrl = std::make_shared<ControlWords>(kSysCtrlSize);
  ioSysCtrl = std::make_shared<ControlWords>(kSysCtrlSize);
  sram = std::make_shared<MailboxSram>(board);

  board.AddModel(kCpuDieSysCtrl, kSysCtrlSize, cpuSysCtrl, "CPU-die system control");
  board.AddModel(kCpuDieGpio0, GpioController::kSize, cpuGpio0, "CPU-die GPIO0");
  board.AddModel(kCpuDieGpio1, GpioController::kSize, cpuGpio1, "CPU-die GPIO1");
  board.AddModel(kCpuDieIomux, PinMux::kSize, cpuIomux, "CPU-die pin multiplexer");
  board.AddModel(kIoDieSysCtrl, kSysCtrlSize, ioSysCtrl, "I/O-die system control");
  board.AddModel(kIoDieIomux, PinMux::kSize, ioIomux, "I/O-die pin multiplexer");
  board.AddModel(kIoDieGpio, GpioController::kSize, ioGpio, "I/O-die GPIO");
  board.AddModel(MailboxSram::kBase, MailboxSram::kSize, sram, "SRAM mailbox");
  power = std::make_unique<PowerControl>(board.GetClock());
  power->Attach(board);  // before the root complex: its accelerator functions' model
  pcie = std::make_shared<PcieRootComplex>(board);
  board.AddModel(PcieRootComplex::kEcamBase, PcieRootComplex::kEcamSize, pcie, "PCIe configuration (ECAM)");
  gpu = Vq7300::Attach(board, *pcie);
  pcieBlocks.Attach(board);
  pcie->SetLinkRule([this](unsigned port) { return pcieBlocks.Forwards(port); });
  // Set before the buzzer is made, so that the pin does not start out as a GPIO.
  ioIomux->SetResetFunction(kBuzzerPin, kBuzzerPinReset);
  buzzer = std::make_unique<Buzzer>(board.GetClock(), *ioGpio, kBuzzerLine, *ioIomux, kBuzzerPin, kBuzzerPinGpio);
  board.Report().Add(
      "buzzer",
      [this] {
        // A run without sounds gives an empty array here, while the summary says "silent".
        nlohmann::json sounds = nlohmann::json::array();
        for (const Buzzer::Sound &sound : buzzer->Sounds()) {
          sounds.push_back({{"start", sound.start}, {"length", sound.length}});
        }
        return sounds;
      },
      [this] {
        std::string text;
        for (const Buzzer::Sound &sound : buzzer->Sounds()) {
          text += "sound at " + FormatTime(sound.start) + " for " + FormatTime(sound.length) + "\n";
        }
        return text.empty() ? std::string("silent\n") : text;
      });

  // The I2C lines that the bus recovery drives as GPIOs have pull-ups: SCL
  // and SDA of CPU-die ports 0 and 1, and of I/O-die port 4.
  for (unsigned line : {16u, 17u, 18u, 19u}) {
    cpuGpio1->SetExternalLevel(line, true);
  }
  for (unsigned line : {23u, 24u}) {
    ioGpio->SetExternalLevel(line, true);
  }

  i2c.Attach(board);
  AttachClockAndSata(board);
  mcu = std::make_unique<ManagementController>(board, DevicesOf(board).value("managementController", nlohmann::json::object()),
                                               "board configuration " + board.Config().Origin() +
                                                   ": devices.managementController");
  mcu->Attach(board);
  board.Report().Add(
      "ioBringUp", [this] { return mcu->ReportJson(); }, [this] { return mcu->ReportSummary(); });
  sas.Attach(board);
  // Takes the I2C devices, so it follows their own Attach.
  serdes.Attach(board, i2c);
  ata.Attach(board);

  // The board-ID straps: I/O-die GPIO line 10 (ID bit 1) and CPU-die GPIO1
  // line 10 (ID bit 0), pulled low unless the board says otherwise.
  const nlohmann::json &devices = board.Config().Json().value("devices", nlohmann::json::object());
  const nlohmann::json &straps = devices.value("boardIdStraps", nlohmann::json::object());
  // Any nonzero value pulls a strap high. With only this one set the ID bits read 2, with only the
  // CPU-die strap 1, and with both 3.
  ioGpio->SetExternalLevel(kBoardIdLine, straps.value("ioDieGpioLine10", 0) != 0);
  cpuGpio1->SetExternalLevel(kBoardIdLine, straps.value("cpuDieGpio1Line10", 0) != 0);
}

}  // namespace zv
