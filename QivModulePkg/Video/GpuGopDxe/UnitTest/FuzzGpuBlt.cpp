// Blt's arguments, any of them, against the VQ7300 model: the operation
// (also beyond the last), the coordinates, sizes and Delta. Each input is
// one call: a mode byte, then eight 64-bit values (missing bytes are 0);
// the mode byte's bits make a value small (below 1100, so that calls land
// on and around the screen) or leave it as it came. The caller's buffer is
// a pool block of exactly the bytes the call may touch; a call whose buffer
// would be larger than 8 MiB is not made unless its screen rectangle is
// off the screen or its buffer's extent does not fit in an address (then
// it must be refused). The model fails the run on any
// access outside VRAM or to memory the firmware does not own; here every
// DMA transfer must also lie inside the caller's block, and a refused call
// must have touched nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <Fuzz/FuzzPlatform.h>

#include <Uefi.h>
#include <Library/UefiBootServicesTableLib.h>
#include <StandIns/Pci/PciBus.h>
#include "GpuGopDxe.h"
#include "LibraryConstructors.h"

namespace {

constexpr UINTN kWidth = 1024;
constexpr UINTN kHeight = 768;
constexpr UINTN kLargestBuffer = 8 << 20;

EFI_GRAPHICS_OUTPUT_PROTOCOL *gGop = nullptr;

bool OnScreen(UINTN x, UINTN y, UINTN w, UINTN h) {
  return w != 0 && h != 0 && w <= kWidth && x <= kWidth - w && h <= kHeight && y <= kHeight - h;
}

// The bytes a call reaches in its buffer: (by + h - 1) * delta + (bx + w) * 4,
// or false when that does not fit in 64 bits.
bool BufferBytes(UINTN bx, UINTN by, UINTN w, UINTN h, UINTN delta, UINTN &bytes) {
  UINTN rows, column, end;
  return !__builtin_mul_overflow(by + h - 1 < by ? ~UINTN{0} : by + h - 1, delta, &rows) &&
         !__builtin_add_overflow(bx, w, &column) && !__builtin_mul_overflow(column, UINTN{4}, &column) &&
         !__builtin_add_overflow(rows, column, &end) && (bytes = end, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zv::fuzz::FuzzPlatform &fp = zv::fuzz::FuzzPlatform::Get();
  zv::Platform &platform = fp.GetPlatform();
  zv::Vq7300 &gpu = *fp.GetBoard().Soc().gpu;
  fp.Once([&] {
    EFI_HANDLE image = fp.Image();
    EFI_SYSTEM_TABLE *st = fp.SystemTable();
    fp.Construct({HostServicesLibConstructor, BaseDebugLibSerialPortConstructor, UefiBootServicesTableLibConstructor});
    if (EFI_ERROR(VQ7300DriverEntry(image, st))) {
      std::abort();
    }
    zv::PciBusStandIn &bus = zv::PciBus(platform);
    bus.Enumerate();
    for (zv::PciIoDevice *device : bus.Devices()) {
      if (device->function->DeviceId() == zv::Vq7300::kDeviceId &&
          EFI_ERROR(gVQ7300VideoDriverBinding.Start(&gVQ7300VideoDriverBinding, device->handle, nullptr))) {
        std::abort();
      }
    }
    VOID *gop = nullptr;
    if (EFI_ERROR(gBS->LocateProtocol(&gEfiGraphicsOutputProtocolGuid, nullptr, &gop))) {
      std::abort();
    }
    // The console's own GOP comes first; take the GPU's.
    UINTN count = 0;
    EFI_HANDLE *handles = nullptr;
    gBS->LocateHandleBuffer(ByProtocol, &gEfiGraphicsOutputProtocolGuid, nullptr, &count, &handles);
    for (UINTN i = 0; i < count; i++) {
      gBS->HandleProtocol(handles[i], &gEfiGraphicsOutputProtocolGuid, &gop);
      if (static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL *>(gop)->Blt == VQ7300VideoGraphicsOutputBlt) {
        gGop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL *>(gop);
      }
    }
    gBS->FreePool(handles);
    if (gGop == nullptr) {
      std::abort();
    }
  });
  if (size < 1) {
    return 0;
  }
  UINT64 v[8] = {};
  std::memcpy(v, data + 1, std::min(size - 1, sizeof v));
  for (int i = 0; i < 8; i++) {
    if (data[0] & (1u << i)) {
      v[i] %= 1100;
    }
  }
  const UINTN operation = v[0] % 5;
  UINTN sx = v[1], sy = v[2], dx = v[3], dy = v[4], w = v[5], h = v[6], delta = v[7];

  // Where the call reaches the buffer, and whether the screen side is valid.
  bool screenOk = true;
  UINTN bytes = 4;
  bool computable = true;
  UINTN rowBytes = delta != 0 ? delta : w * 4;
  switch (operation) {
    case EfiBltVideoFill:
      screenOk = OnScreen(dx, dy, w, h);
      break;
    case EfiBltVideoToBltBuffer:
      screenOk = OnScreen(sx, sy, w, h);
      computable = w <= kWidth && BufferBytes(dx, dy, w, h, rowBytes, bytes);
      break;
    case EfiBltBufferToVideo:
      screenOk = OnScreen(dx, dy, w, h);
      computable = w <= kWidth && BufferBytes(sx, sy, w, h, rowBytes, bytes);
      break;
    case EfiBltVideoToVideo:
      screenOk = OnScreen(sx, sy, w, h) && OnScreen(dx, dy, w, h);
      break;
    default:
      screenOk = false;
      break;
  }
  const bool backed = computable && bytes <= kLargestBuffer;
  if (screenOk && computable && !backed) {
    return 0;  // a call a caller could not make with any buffer it owns
  }
  const UINTN blockBytes = backed ? std::max<UINTN>(bytes, 4) : 64;

  zv::fuzz::FuzzPlatform::Guard([&] {
    zv::fuzz::NoLeaks noLeaks;
    VOID *block = nullptr;
    if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, blockBytes, &block))) {
      std::abort();
    }
    std::memset(block, 0x3C, blockBytes);
    gpu.ClearLogs();
    const bool useNull = (data[0] & 0x80) != 0 && size > 60 && data[60] == 0;
    EFI_STATUS status = gGop->Blt(gGop, useNull ? nullptr : static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(block),
                                  static_cast<EFI_GRAPHICS_OUTPUT_BLT_OPERATION>(operation), sx, sy, dx, dy, w, h,
                                  delta);
    const uint64_t base = reinterpret_cast<uint64_t>(block);
    for (const auto &t : gpu.Transfers()) {
      if (t.memory < base || t.memory - base > blockBytes || t.bytes > blockBytes - (t.memory - base)) {
        std::fprintf(stderr, "DMA of %u bytes at %#llx outside the caller's %zu-byte buffer at %#llx\n", t.bytes,
                     static_cast<unsigned long long>(t.memory), static_cast<size_t>(blockBytes),
                     static_cast<unsigned long long>(base));
        std::abort();
      }
    }
    if (EFI_ERROR(status) && (!gpu.Transfers().empty() || !gpu.Commands().empty() || gpu.CommandWords() != 0)) {
      std::fprintf(stderr, "a refused Blt (%#llx) reached the GPU\n", static_cast<unsigned long long>(status));
      std::abort();
    }
    if ((!screenOk || !computable) && status != EFI_INVALID_PARAMETER) {
      std::fprintf(stderr, "an off-screen Blt returned %#llx\n", static_cast<unsigned long long>(status));
      std::abort();
    }
    gBS->FreePool(block);
  });
  return 0;
}
