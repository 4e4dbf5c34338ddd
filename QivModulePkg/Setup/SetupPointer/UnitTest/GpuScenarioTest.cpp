// The pointer over the GPU with the real images: the default board shows the
// console on the VQ7300, GpuGopDxe has connected, and the setup pointer is
// started from a ReadyToBoot hook as a setup screen would start it. The
// GPU's display is checked pixel by pixel against the console's screen; the
// GPU's driver is then stopped while the pointer runs, and started again.
#include <gtest/gtest.h>

#include <Board/Models/Vq7300.h>
#include <Core/Scenario.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/SetupPointer.h>
#include <StandIns/Console/Console.h>
#include <StandIns/Console/Pointer.h>

#include <cstdint>
#include <utility>

#include "ArrowRows.h"

namespace {

using zv::Console;
using zv::Platform;
using zv::Vq7300;

constexpr uint32_t kWidth = 1024, kHeight = 768;
// Where the first Start puts the arrow: the middle of the 80 x 25 text
// area on 1024 x 768.
constexpr uint32_t kMiddleX = (192 + 831) / 2, kMiddleY = (146 + 620) / 2;

// Pixels (colour bytes) where the GPU's display and the console's screen
// differ: the console draws on the GPU too, so they agree while both are
// hooked.
size_t GpuDiffers(Vq7300 &gpu, Console &console) {
  const Vq7300::ScanOut scan = gpu.Scan();
  if (scan.width != kWidth || scan.height != kHeight) return SIZE_MAX;
  size_t count = 0;
  for (uint32_t y = 0; y < kHeight; y++) {
    for (uint32_t x = 0; x < kWidth; x++) {
      count += ((scan.pixels[size_t{y} * kWidth + x] ^ console.Screen().Pixel(x, y)) & 0xFFFFFF) != 0;
    }
  }
  return count;
}

// Opaque arrow pixels, tip at (x, y), that the console's screen lacks.
size_t ArrowMisses(Console &console, uint32_t x, uint32_t y) {
  return setuppointer::ArrowMisses([&](uint32_t px, uint32_t py) { return console.Screen().Pixel(px, py); }, x, y);
}

// Bytes the GPU's DMA moved each way since `from` (an index into its log).
std::pair<uint64_t, uint64_t> DmaBytes(Vq7300 &gpu, size_t from) {
  std::pair<uint64_t, uint64_t> bytes{0, 0};  // to the screen, from the screen
  for (size_t i = from; i < gpu.Transfers().size(); i++) {
    (gpu.Transfers()[i].toScreen ? bytes.first : bytes.second) += gpu.Transfers()[i].bytes;
  }
  return bytes;
}

// The handle of the GPU's graphics output (the console's own is not it).
EFI_HANDLE GpuGopHandle(Platform &platform, Console &console) {
  for (EFI_HANDLE handle : platform.Handles().HandlesWith(gEfiGraphicsOutputProtocolGuid)) {
    if (handle != console.OutHandle()) return handle;
  }
  return nullptr;
}

EFI_GRAPHICS_OUTPUT_PROTOCOL *GopOn(Platform &platform, EFI_HANDLE handle) {
  return static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL *>(
      platform.Handles().Interface(handle, gEfiGraphicsOutputProtocolGuid));
}

TEST(SetupPointerOnTheGpu, TheArrowOnTheGpuAndItsDriverStoppedUnderIt) {
  zv::test::Scenario scenario;
  scenario.Drivers({"GpuGopDxe", "SetupPointer"}).StopAfter(zv::Stage::ReadyToBoot);
  bool ran = false;
  scenario.OnReadyToBoot([&](Platform &platform) {
    EFI_BOOT_SERVICES *bs = platform.BootServices();
    Vq7300 &gpu = *scenario.GetBoard().Soc().gpu;
    Console *console = zv::ConsoleOf(platform);
    ASSERT_NE(console, nullptr);
    SETUP_POINTER_PROTOCOL *pointer = nullptr;
    ASSERT_EQ(bs->LocateProtocol(&gSetupPointerProtocolGuid, nullptr, reinterpret_cast<VOID **>(&pointer)),
              EFI_SUCCESS);
    const EFI_HANDLE gpuHandle = GpuGopHandle(platform, *console);
    ASSERT_NE(gpuHandle, nullptr) << "GpuGopDxe connected before ReadyToBoot";
    EFI_GRAPHICS_OUTPUT_PROTOCOL *gpuGop = GopOn(platform, gpuHandle);
    const EFI_GRAPHICS_OUTPUT_PROTOCOL_BLT gpuBlt = gpuGop->Blt;
    const EFI_GRAPHICS_OUTPUT_PROTOCOL_BLT consoleBlt = console->Gop()->Blt;
    auto run = [&](const char *script, uint64_t milliseconds) {
      zv::PointerOf(platform).PushScript(script);
      bs->Stall(milliseconds * 1000);
    };

    // Start: both screens hooked, the arrow on both.
    ASSERT_EQ(pointer->Start(), EFI_SUCCESS);
    EXPECT_NE(gpuGop->Blt, gpuBlt);
    EXPECT_NE(console->Gop()->Blt, consoleBlt);
    EXPECT_EQ(ArrowMisses(*console, kMiddleX, kMiddleY), 0u);
    EXPECT_EQ(GpuDiffers(gpu, *console), 0u);

    // A move costs the GPU the union of the arrow's old and new squares.
    size_t mark = gpu.Transfers().size();
    run("{move:-100,40}", 30);
    const uint32_t x = kMiddleX - 100, y = kMiddleY + 40;
    EXPECT_EQ(ArrowMisses(*console, x, y), 0u);
    EXPECT_EQ(GpuDiffers(gpu, *console), 0u);
    EXPECT_EQ(DmaBytes(gpu, mark).first, uint64_t{100 + 16} * (40 + 16) * 4);
    EXPECT_LE(DmaBytes(gpu, mark).second, uint64_t{100 + 16} * (40 + 16) * 4);

    // A pixel drawn straight into the console's frame buffer where the
    // arrow goes next is kept, on both screens.
    console->Screen().Pixels()[size_t{y + 20} * kWidth + x + 20] = 0x00C0FFEE;
    run("{move:10,10}", 30);
    EXPECT_EQ(console->Screen().Pixel(x + 20, y + 20) & 0xFFFFFF, 0xC0FFEEu);
    EXPECT_EQ(ArrowMisses(*console, x + 10, y + 10), 0u);
    EXPECT_EQ(GpuDiffers(gpu, *console), 0u);

    // GpuGopDxe stopped under the pointer: its graphics output is gone and
    // never called again; the console's screen goes on with the arrow.
    ASSERT_EQ(bs->DisconnectController(gpuHandle, nullptr, nullptr), EFI_SUCCESS);
    ASSERT_EQ(GopOn(platform, gpuHandle), nullptr);
    const auto scanBefore = gpu.Scan().pixels;
    mark = gpu.Transfers().size();
    const size_t commands = gpu.Commands().size();
    run("{move:-30,-20}{wait:20ms}{down}{wait:20ms}{up}", 300);
    EXPECT_EQ(ArrowMisses(*console, x - 20, y - 10), 0u);
    EXPECT_EQ(gpu.Transfers().size(), mark);
    EXPECT_EQ(gpu.Commands().size(), commands);
    EXPECT_TRUE(gpu.Scan().pixels == scanBefore);
    SETUP_POINTER_CLICK click = {};
    UINTN index = 0;
    ASSERT_EQ(bs->WaitForEvent(1, &pointer->WaitForClick, &index), EFI_SUCCESS);
    ASSERT_EQ(pointer->GetClick(&click), EFI_SUCCESS);
    EXPECT_EQ(click.Type, static_cast<UINT32>(POINTER_CLICK_LEFT));
    EXPECT_EQ(click.Column, (x - 20 - 192) / 8);
    ASSERT_EQ(pointer->Stop(), EFI_SUCCESS);
    EXPECT_EQ(console->Gop()->Blt, consoleBlt);
    EXPECT_GT(ArrowMisses(*console, x - 20, y - 10), 0u) << "no arrow after Stop";

    // The driver back: a new graphics output, hooked from the next Start.
    ASSERT_EQ(bs->ConnectController(gpuHandle, nullptr, nullptr, TRUE), EFI_SUCCESS);
    gpuGop = GopOn(platform, gpuHandle);
    ASSERT_NE(gpuGop, nullptr);
    const EFI_GRAPHICS_OUTPUT_PROTOCOL_BLT newBlt = gpuGop->Blt;
    ASSERT_EQ(pointer->Start(), EFI_SUCCESS);
    EXPECT_NE(gpuGop->Blt, newBlt);
    EXPECT_EQ(ArrowMisses(*console, x - 20, y - 10), 0u) << "the arrow where Stop left it";
    EXPECT_EQ(GpuDiffers(gpu, *console), 0u);
    bs->Stall(20 * 1000);  // a poll: the pointer report sees both hooked
    ASSERT_EQ(pointer->Stop(), EFI_SUCCESS);
    EXPECT_EQ(gpuGop->Blt, newBlt);
    EXPECT_EQ(GpuDiffers(gpu, *console), 0u);

    // A GPU whose DMA never completes cannot be read at Start: after the
    // driver's wait it is left without the arrow and the console gets it.
    // (The console no longer draws on a GPU that takes nothing.)
    console->SetMirror(nullptr, nullptr);
    gpu.SetFault("dma-never-done", true);
    ASSERT_EQ(pointer->Start(), EFI_SUCCESS);
    EXPECT_EQ(gpuGop->Blt, newBlt);
    EXPECT_NE(console->Gop()->Blt, consoleBlt);
    EXPECT_EQ(ArrowMisses(*console, x - 20, y - 10), 0u);
    bs->Stall(20 * 1000);  // a poll: the pointer report sees the console alone hooked
    ASSERT_EQ(pointer->Stop(), EFI_SUCCESS);
    EXPECT_EQ(console->Gop()->Blt, consoleBlt);
    EXPECT_EQ(platform.Memory().OutstandingOf("SetupPointer").size(), 1u) << "its private block only";
    ran = true;
  });
  ASSERT_TRUE(scenario.Boot()) << scenario.Failure();
  EXPECT_TRUE(ran);
  EXPECT_EQ(zv::PointerOf(scenario.GetPlatform()).Counters().hooks, 5u)
      << "two screens at each of two Starts, the console alone at the third";
}

}  // namespace
