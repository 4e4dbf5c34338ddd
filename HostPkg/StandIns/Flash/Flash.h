// The firmware flash as the platform's own SPI flash driver offers it, and
// the firmware volume the platform's DXE core dispatches from:
//
// - the board's 16 MiB SPI NOR chip (Board/Models/SpiNorFlash), mapped at
//   its read window the first time anything asks for it and kept by the
//   board across resets; its first contents are a firmware image made here
//   (or the board description's "spiFlash": { "image": "<file>" });
// - ZorvSpiFlashProtocol over that chip (chip offsets: Erase, Write, Read,
//   EraseWrite), installed at every boot, with a record of its calls;
// - SpiFlashProtocol over the same chip (addresses in the read window; also
//   UpdateImage, which programs the blocks that differ, and CheckImage,
//   which takes a 16 MiB image whose descriptor names the platform the
//   chip's own descriptor names), its calls in the same record;
// - the read window as plain memory too, for the firmware's direct loads: a
//   fixed host mapping at the window's address, refreshed from the chip at
//   each boot and after each operation through the protocols;
// - (the CPU-die GPIO controller 1 and pin multiplexer that the flashers
//   drive the power-interrupt line through are the board's own devices,
//   Board::Soc());
// - a Firmware Volume 2 protocol whose ReadSection serves the raw files of
//   the flash description (gen/FvFiles.txt beside the images folder) and
//   whose ReadFile gives a whole file (its sections behind their headers),
//   or only its size, type and attributes when asked without a buffer.
//
// Images and their descriptor: FlashImage makes firmware images as the
// chip holds them, for the chip's first contents, for tests and zvsim.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <Board/Board.h>
#include <Board/Models/SpiNorFlash.h>

#include <Uefi.h>
#include <Pi/PiFirmwareFile.h>

namespace zv {

class Platform;

// ---------------------------------------------------------------- the chip

// The board's flash chip: the model at the read window, made (with its
// first contents) and mapped if there is none yet.
SpiNorFlash &FlashChipOf(Board &board);
// The read window's base: the board description's "spiFlash": { "window" }
// or SpiNorFlash::kDefaultWindow.
uint64_t FlashWindowOf(const Board &board);

// ------------------------------------------------------- ZorvSpiFlash calls

struct FlashCall {
  enum Kind { Erase, Write, Read, EraseWrite, UpdateImage, CheckImage } kind;
  uint32_t offset;    // chip offset (for SpiFlashProtocol: address - window)
  uint32_t length;
  EFI_STATUS status;
  VirtualTime time;   // when the call returned
  bool byAddress = false;  // through SpiFlashProtocol
};

const char *FlashCallName(FlashCall::Kind kind);

// The calls of one platform's run, across its boots, and a watcher called
// after each (tests take screenshots mid-update from it).
const std::vector<FlashCall> &FlashCallsOf(Platform &platform);
void WatchFlashCalls(Platform &platform, std::function<void(const FlashCall &)> watcher);
// The next `times` calls of a kind (either protocol; times < 0: all) fail
// with EFI_DEVICE_ERROR before they touch the chip.
void FailFlashCalls(Platform &platform, FlashCall::Kind kind, int times = 1);

// --------------------------------------------------------- firmware volume

struct FirmwareVolumeSection {
  EFI_SECTION_TYPE type;
  std::vector<uint8_t> data;
};

// Files the firmware-volume stand-in serves to a platform's boots besides
// those of the flash description (a test's own, or one that replaces a
// described file of the same name).
void AddFirmwareVolumeFile(Platform &platform, const EFI_GUID &name, std::vector<FirmwareVolumeSection> sections);
// Hides a file of the flash description from the platform's boots.
void RemoveFirmwareVolumeFile(Platform &platform, const EFI_GUID &name);

// ------------------------------------------------------------------ images

// A firmware image as the chip holds it: contents, descriptor at 0xBF0058
// with its reserve records, and the CRC-32 of the firmware range.
struct FlashImageRecipe {
  std::string version = "V1.00";
  std::string platformId1 = "ZV4860";
  std::string platformId2 = "MARLENDOR-Q17";
  uint8_t skipPlatformCheck = 0;
  uint8_t versionCheckMode = 0;
  uint8_t postUpdateAction = 0;
  // The contents of the firmware range and the rest are a pattern seeded
  // by this, so images of different seeds differ in every block.
  uint32_t seed = 1;
  struct Record {
    uint32_t offset;
    uint32_t size;
    uint8_t flag;
  };
  // R0 to R15. By default: R10 to R14 (variable store, working and spare
  // blocks, descriptor block, DMI region) kept, the others not.
  std::vector<Record> records = DefaultRecords();
  // The variable store and the working block start with their headers, as
  // on a chip that has booted before; false: both erased, as an update
  // that does not keep them leaves them.
  bool formattedStore = true;
  // The DMI region's text (the rest of its 4 KiB is 0).
  std::string dmiText = "Type1_Manufacturer=Marlendor\r\nType1_ProductName=Q17\r\n";

  static std::vector<Record> DefaultRecords();
};

class FlashImage {
 public:
  static constexpr uint32_t kDescriptorOffset = 0xBF0058;
  static constexpr uint32_t kFirmwareRangeOffset = 0x800000;
  static constexpr uint32_t kFirmwareRangeSize = 0x3A0000;
  static constexpr uint32_t kVariableStoreOffset = 0xBD0000;
  static constexpr uint32_t kWorkingBlockOffset = 0xBDE000;

  static std::vector<uint8_t> Make(const FlashImageRecipe &recipe = {});
  // Writes the variable store's headers (firmware volume and variable
  // store, 100 bytes) and the working block's (32 bytes), as valid ones.
  static void FormatStore(std::vector<uint8_t> &image);
  // Writes the CRC-32 of the firmware range into the descriptor.
  static void Seal(std::vector<uint8_t> &image);
  static uint32_t FirmwareCrc(const std::vector<uint8_t> &image);
  static std::string Version(const std::vector<uint8_t> &image);
  static uint8_t PostUpdateAction(const std::vector<uint8_t> &image);
};

// The number of 64 KiB blocks in which two chip images differ.
size_t DifferingBlocks(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b);

}  // namespace zv
