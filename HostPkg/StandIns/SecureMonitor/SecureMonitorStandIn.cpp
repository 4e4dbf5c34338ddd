// The secure monitor's SiP service that takes the management controller's
// firmware and NCL configuration (function 0x83000200, a fast call:
// x1 socket, x2 firmware buffer, x3 NCL buffer), and the record of when the
// I/O-init finish protocol appears.
//
// The monitor keeps using both buffers after boot, so it checks what it
// relies on and answers SMC_INVALID_PARAMETER (-2) when any of it does not
// hold: each buffer lies whole in one runtime-services-data allocation, is
// 64 KiB aligned, was written back from the data cache (a clean or
// clean-and-invalidate covering it before the call) and holds the image the
// earlier stage left (the NCL buffer but for the MAC slots of ports 0 and 1,
// which it reads as the MACs). The call and its findings go to the board's
// management-controller record (report section `ioBringUp`). Any other
// function answers SMC_UNKNOWN (-1).
#include <algorithm>
#include <cstring>
#include <map>

#include <Board/Board.h>
#include <Core/Platform.h>
#include <Protocol/IoInitFinish.h>

namespace zv {
namespace {

constexpr uint64_t kM7FirmwareHandOver = 0x83000200ULL;
constexpr uint64_t kSmcUnknown = ~0ULL;
constexpr uint64_t kSmcInvalidParameter = ~1ULL;
constexpr uint64_t kBufferAlignment = 0x10000;

const Allocation *Holding(const std::vector<Allocation> &live, uint64_t address, uint64_t length) {
  for (const Allocation &a : live) {
    if (address >= a.address && address - a.address <= a.size && length <= a.size - (address - a.address)) {
      return &a;
    }
  }
  return nullptr;
}

bool CleanedBefore(Board &board, uint64_t address, uint64_t length) {
  for (const Board::CacheOperation &op : board.CacheOperations()) {
    if ((op.operation == ZvCacheCleanData || op.operation == ZvCacheCleanInvalidateData) && op.address <= address &&
        op.address + op.length >= address + length) {
      return true;
    }
  }
  return false;
}

// Checks one buffer; the bytes are compared by the caller.
const uint8_t *CheckBuffer(Platform &platform, const char *what, uint64_t address, uint64_t length,
                           std::vector<std::string> &problems) {
  const std::vector<Allocation> live = platform.Memory().Outstanding();
  const Allocation *a = Holding(live, address, length);
  const std::string name = std::string(what) + " buffer " + Hex(address);
  if (a == nullptr) {
    problems.push_back(name + " is not " + std::to_string(length) + " bytes of allocated memory");
    return nullptr;
  }
  if (a->type != EfiRuntimeServicesData) {
    problems.push_back(name + " is memory of type " + std::to_string(a->type) + ", not runtime-services data");
  }
  if (address % kBufferAlignment != 0) {
    problems.push_back(name + " is not 64 KiB aligned");
  }
  if (!CleanedBefore(platform.GetBoard(), address, length)) {
    problems.push_back(name + " was not written back from the data cache");
  }
  return reinterpret_cast<const uint8_t *>(address);
}

void FirmwareHandOver(Platform &platform, uint64_t args[8]) {
  Board &board = platform.GetBoard();
  ManagementController &mcu = *board.Soc().mcu;
  ManagementController::HandOver h;
  h.time = board.GetClock().Now();
  std::copy(args, args + 8, h.args.begin());
  if (args[1] != 0) {
    h.problems.push_back("socket " + std::to_string(args[1]) + " is not present");
  }
  const uint8_t *firmware =
      CheckBuffer(platform, "firmware", args[2], ManagementController::kFirmwareSize, h.problems);
  const uint8_t *ncl = CheckBuffer(platform, "NCL", args[3], ManagementController::kNclImageSize, h.problems);
  if (firmware != nullptr) {
    const std::vector<uint8_t> &image = mcu.FirmwareImage();
    h.firmwareMatches = std::memcmp(firmware, image.data(), image.size()) == 0 &&
                        std::all_of(firmware + image.size(), firmware + ManagementController::kFirmwareSize,
                                    [](uint8_t b) { return b == 0; });
    if (!h.firmwareMatches) h.problems.push_back("the firmware buffer does not hold the firmware image");
  }
  if (ncl != nullptr) {
    std::vector<uint8_t> expected(ManagementController::kNclImageSize, 0);
    const std::vector<uint8_t> &images = mcu.NclImages();
    std::copy(images.begin(), images.begin() + std::min<size_t>(images.size(), expected.size()), expected.begin());
    for (unsigned port = 0; port < 2; port++) {
      const uint64_t slot = ManagementController::MacSlot(port);
      std::memcpy(h.macs[port].data(), ncl + slot, 6);
      std::memcpy(expected.data() + slot, ncl + slot, 6);
    }
    h.nclMatches = std::memcmp(ncl, expected.data(), expected.size()) == 0;
    if (!h.nclMatches) h.problems.push_back("the NCL buffer does not hold the NCL image");
  }
  args[0] = h.problems.empty() ? 0 : kSmcInvalidParameter;
  mcu.RecordHandOver(std::move(h));
}

struct FinishWatch {
  Platform *platform;
  VOID *registration;
};

VOID EFIAPI FinishProtocolArrived(EFI_EVENT, VOID *context) {
  auto *watch = static_cast<FinishWatch *>(context);
  EFI_HANDLE handle = nullptr;
  UINTN size = sizeof(handle);
  EFI_BOOT_SERVICES *bs = watch->platform->BootServices();
  while (!EFI_ERROR(bs->LocateHandle(ByRegisterNotify, nullptr, watch->registration, &size, &handle))) {
    Board &board = watch->platform->GetBoard();
    board.Soc().mcu->RecordFinishProtocol(board.GetClock().Now());
    size = sizeof(handle);
  }
}

void InstallSecureMonitor(Platform &platform) {
  Board &board = platform.GetBoard();
  board.SetSmcHandler([&platform](uint64_t args[8]) {
    if (args[0] == kM7FirmwareHandOver) {
      FirmwareHandOver(platform, args);
    } else {
      args[0] = kSmcUnknown;
    }
  });
  static std::map<const Platform *, FinishWatch> watches;
  FinishWatch &watch = watches[&platform];
  watch = FinishWatch{&platform, nullptr};
  EFI_EVENT event = nullptr;
  EFI_BOOT_SERVICES *bs = platform.BootServices();
  if (EFI_ERROR(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, FinishProtocolArrived, &watch, &event)) ||
      EFI_ERROR(bs->RegisterProtocolNotify(&gIoInitFinishProtocolGuid, event, &watch.registration))) {
    Fail("secure monitor stand-in: cannot watch for the I/O-init finish protocol");
  }
}

StandInRegistration gRegistration(6, "secure monitor", InstallSecureMonitor);

}  // namespace
}  // namespace zv
