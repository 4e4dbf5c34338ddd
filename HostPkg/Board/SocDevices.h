// The Zv4860's on-chip devices of socket 0 that every board has, mapped on
// the bus when the board is made: the GPIO controllers and pin multiplexers
// of the CPU die and the I/O die, the system-control words that hold the
// I2C controllers' resets, the SRAM mailbox an earlier boot stage fills,
// the buzzer on I/O-die GPIO line 12, the I2C controllers with their
// targets that the board description lists (I2cDevices.h), the SAS/SATA
// controllers it lists, the PCIe root complex, the SATA controller, the
// CPU-die clock change and the PCIe register blocks of chip 0.
#pragma once

#include <cstdint>
#include <memory>

#include <functional>
#include <vector>

#include "Bus.h"
#include "I2cDevices.h"
#include "Models/AhciController.h"
#include "Models/AtaDevice.h"
#include "Models/Buzzer.h"
#include "Models/CpuDiePll.h"
#include "Models/GpioController.h"
#include "Models/ManagementController.h"
#include "Models/SasController.h"
#include "Models/Pcie.h"
#include "Models/Vq7300.h"
#include "Models/PcieBlocks.h"
#include "Models/PowerControl.h"
#include "Models/SerdesSocket.h"

namespace zv {

class Board;

// The on-chip SRAM around the mailbox words. It is cleared at every reset
// and the earlier boot stage's words (the board's variant words, and the
// GPIO-expander mirror of its devices.boardStatus) are put back, as that
// stage writes them again on every boot.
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

// What the earlier boot stage reads from the board's GPIO expander and
// mirrors into SRAM_MBX_PCA9555_INPUT (bit port * 8 + pin): P0.0 is the
// equipment-mode strap; P1.7, P0.7, P0.6 and P0.5 the M.2 slot's presence
// lines (all high: empty; P1.7 and P0.7 low: a PCIe device; all low: a
// SATA device). devices.boardStatus: { "m2": "pcie" | "sata" | "empty",
// "equipMode": 0 | 1 }.
struct BoardStatus {
  static constexpr uint64_t kMirror = 0x200A0F80474ULL;
  static uint32_t ExpanderInputs(const nlohmann::json &status, const std::string &context);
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
  // The VQ7300 GPU of devices.gpu on the PCIe bus (null: none).
  std::shared_ptr<Vq7300> gpu;
  // The SATA (AHCI) controller of devices.sata and what its ports hold
  // (null when the board does not list it).
  std::shared_ptr<AhciController> sata;
  // The CPU-die clock change registers (devices.cpuClock).
  std::unique_ptr<CpuDiePll> cpuClock;
  // Chip 0's PCIe AP, core, PCS and sub-controller blocks.
  PcieBlocks pcieBlocks;
  // The SerDes macros of socket 0 (and a remote socket behind the side
  // channel), when the board's devices list "serdes".
  SerdesDevices serdes;
  // Clock gating, cluster power-down, the accelerator functions' windows
  // and the power report section.
  std::unique_ptr<PowerControl> power;
  // The management controller's images, block and the words around the
  // I/O bring-up (devices.managementController).
  std::unique_ptr<ManagementController> mcu;

  // Maps every device above on the board's bus.
  void Attach(Board &board);

 private:
  void AttachClockAndSata(Board &board);
};

}  // namespace zv
