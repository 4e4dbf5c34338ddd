// The Zv4860's on-chip devices of socket 0 that every board has, mapped on
// the bus when the board is made: the GPIO controllers and pin multiplexers
// of the CPU die and the I/O die, the system-control words that hold the
// I2C controllers' resets, the SRAM mailbox an earlier boot stage fills,
// the buzzer on I/O-die GPIO line 12, the I2C controllers with their
// targets that the board description lists (I2cDevices.h), the SAS/SATA
// controllers it lists, and the PCIe root complex.
#pragma once

#include <cstdint>
#include <memory>

#include <functional>
#include <vector>

#include "Bus.h"
#include "I2cDevices.h"
#include "Models/AtaDevice.h"
#include "Models/Buzzer.h"
#include "Models/GpioController.h"
#include "Models/SasController.h"
#include "Models/Pcie.h"

namespace zv {

class Board;

// The on-chip SRAM around the mailbox words. It is cleared at every reset
// and the earlier boot stage's words (the board's variant words) are put
// back, as that stage writes them again on every boot.
class MailboxSram : public RamModel {
 public:
  static constexpr uint64_t kBase = 0x200A0F80000ULL;
  static constexpr uint64_t kSize = 0x70000;

  explicit MailboxSram(const Board &board);
  void Reset(ResetKind kind) override;

 private:
  void LoadVariantWords();
  const Board &board_;
};

// A block of system-control words: plain words, with listeners for the
// words that act when written (the I2C controller resets).
class ControlWords : public RamModel {
 public:
  using Listener = std::function<void(uint64_t offset, uint64_t value)>;
  explicit ControlWords(uint64_t size) : RamModel(size) {}
  void Write(uint64_t offset, unsigned width, uint64_t value) override;
  void OnWrite(Listener listener) { listeners_.push_back(std::move(listener)); }

 private:
  std::vector<Listener> listeners_;
};

struct SocDevices {
  static constexpr unsigned kBoardIdLine = 10;
  static constexpr uint64_t kCpuDieGpio0 = 0x94100000ULL;
  static constexpr uint64_t kCpuDieGpio1 = 0x94110000ULL;
  static constexpr uint64_t kCpuDieIomux = 0x94190000ULL;
  static constexpr uint64_t kCpuDieSysCtrl = 0x94000000ULL;
  static constexpr uint64_t kIoDieIomux = 0x201100000ULL;
  static constexpr uint64_t kIoDieGpio = 0x201120000ULL;
  static constexpr uint64_t kIoDieSysCtrl = 0x201070000ULL;
  static constexpr uint64_t kSysCtrlSize = 0x1000;
  static constexpr unsigned kBuzzerLine = 12;
  // The buzzer's pin: a GPIO with function 0; it comes out of reset with
  // function 1, so nothing sounds until firmware muxes it.
  static constexpr uint64_t kBuzzerPin = 0xA4;
  static constexpr uint32_t kBuzzerPinGpio = 0;
  static constexpr uint32_t kBuzzerPinReset = 1;

  std::shared_ptr<GpioController> cpuGpio0;
  std::shared_ptr<GpioController> cpuGpio1;
  std::shared_ptr<GpioController> ioGpio;
  std::shared_ptr<PinMux> cpuIomux;
  std::shared_ptr<PinMux> ioIomux;
  // Plain words; the I2C reset pairs sit at +0xC30/+0xC34 (CPU die) and
  // +0xA98/+0xA9C (I/O die), and the assert word resets the controllers.
  std::shared_ptr<ControlWords> cpuSysCtrl;
  std::shared_ptr<ControlWords> ioSysCtrl;
  std::shared_ptr<MailboxSram> sram;
  std::unique_ptr<Buzzer> buzzer;
  I2cDevices i2c;
  // The SAS/SATA controllers the board's devices.sas lists.
  SasControllers sas;
  // The SATA controllers and drives the board's devices.ata lists (the
  // ATA pass-thru stand-in answers from them).
  AtaControllers ata;
  // The PCIe root complex: configuration space behind the ECAM window and
  // the functions of the board's "pci" section.
  std::shared_ptr<PcieRootComplex> pcie;

  // Maps every device above on the board's bus.
  void Attach(Board &board);
};

}  // namespace zv
