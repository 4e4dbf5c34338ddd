#include "SocDevices.h"

#include "Board.h"

namespace zv {

MailboxSram::MailboxSram(const Board &board) : RamModel(kSize), board_(board) { LoadVariantWords(); }

void MailboxSram::Reset(ResetKind kind) {
  RamModel::Reset(kind);
  LoadVariantWords();
}

void MailboxSram::LoadVariantWords() {
  for (const auto &word : board_.Config().VariantWords()) {
    if (word.address < kBase || word.address + word.width > kBase + kSize) {
      Fail("board configuration " + board_.Config().Origin() + ": variant word " + word.name + " at " +
           Hex(word.address) + " lies outside the SRAM mailbox");
    }
    Write(word.address - kBase, word.width, word.value);
  }
}

void ControlWords::Write(uint64_t offset, unsigned width, uint64_t value) {
  RamModel::Write(offset, width, value);
  for (const Listener &listener : listeners_) {
    listener(offset, value);
  }
}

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
  pcie = std::make_shared<PcieRootComplex>(board);
  board.AddModel(PcieRootComplex::kEcamBase, PcieRootComplex::kEcamSize, pcie, "PCIe configuration (ECAM)");
  ioIomux->SetResetFunction(kBuzzerPin, kBuzzerPinReset);
  buzzer = std::make_unique<Buzzer>(board.GetClock(), *ioGpio, kBuzzerLine, *ioIomux, kBuzzerPin, kBuzzerPinGpio);
  board.Report().Add(
      "buzzer",
      [this] {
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
  sas.Attach(board);
  ata.Attach(board);

  // The board-ID straps: I/O-die GPIO line 10 (ID bit 1) and CPU-die GPIO1
  // line 10 (ID bit 0), pulled low unless the board says otherwise.
  const nlohmann::json &devices = board.Config().Json().value("devices", nlohmann::json::object());
  const nlohmann::json &straps = devices.value("boardIdStraps", nlohmann::json::object());
  ioGpio->SetExternalLevel(kBoardIdLine, straps.value("ioDieGpioLine10", 0) != 0);
  cpuGpio1->SetExternalLevel(kBoardIdLine, straps.value("cpuDieGpio1Line10", 0) != 0);
}

}  // namespace zv
