// A small stand-in for the services EspFwFlasher's routines call, for
// white-box tests of one routine at a time: pool memory (tracked, so a leak
// or a double free shows), the console's graphics output with a frame
// buffer, variables, a flash chip behind ZorvSpiFlash and the reset. The
// host services table of a real board carries the serial log, delays and
// the MMIO bus with the GPIO models. The whole update road runs in the
// scenario tests, on the host platform.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <Board/Board.h>
#include <Board/Models/GpioController.h>
#include <Board/Models/SpiNorFlash.h>

#include <Uefi.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/ZorvSpiFlash.h>

namespace fake {

struct BltCall {
  EFI_GRAPHICS_OUTPUT_BLT_OPERATION operation;
  UINTN sourceX, sourceY, destinationX, destinationY, width, height, delta;
};

struct Gop {
  EFI_GRAPHICS_OUTPUT_PROTOCOL protocol{};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode{};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info{};
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> screen;
  std::vector<BltCall> blts;

  Gop(UINT32 width, UINT32 height);
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL At(UINTN x, UINTN y) const { return screen[y * info.HorizontalResolution + x]; }
};

struct ResetCall {
  EFI_RESET_TYPE type;
  EFI_STATUS status;
};

class Firmware {
 public:
  Firmware();
  ~Firmware();

  static Firmware &Current();

  zv::Board board;
  std::shared_ptr<zv::GpioController> gpio1;
  std::shared_ptr<zv::PinMux> iomux;

  // Graphics output on the console-out handle; none until one is set.
  std::unique_ptr<Gop> gop;
  void SetScreen(UINT32 width, UINT32 height) { gop = std::make_unique<Gop>(width, height); }

  // Variables by name (any GUID).
  std::map<std::u16string, std::vector<UINT8>> variables;
  EFI_STATUS setVariableStatus = EFI_SUCCESS;

  // The chip behind ZorvSpiFlash, and the protocol's calls in order.
  std::unique_ptr<zv::SpiNorFlash> chip;
  ZORV_SPI_FLASH_PROTOCOL spiFlash{};
  std::vector<std::string> flashCalls;
  // Statuses the next Reads report (after reading the chip), in order.
  std::deque<EFI_STATUS> readStatuses;

  std::vector<ResetCall> resets;

  // Pool memory still allocated, by address.
  std::map<void *, size_t> pool;
  size_t allocations = 0;
  size_t badFrees = 0;  // frees of memory that is not allocated
  bool failAllocations = false;
  // The largest pool request so far; requests above the firmware's memory
  // (1 GiB) fail as they would on the board.
  static constexpr size_t kPoolLimit = size_t{1} << 30;
  size_t largestRequest = 0;

  std::string Serial() { return board.Serial().Text(); }
  zv::VirtualTime Now() { return board.GetClock().Now(); }

  EFI_BOOT_SERVICES bs{};
  EFI_RUNTIME_SERVICES rt{};
  EFI_SYSTEM_TABLE st{};
  EFI_HANDLE consoleOut = reinterpret_cast<EFI_HANDLE>(0x1000);
};

}  // namespace fake
