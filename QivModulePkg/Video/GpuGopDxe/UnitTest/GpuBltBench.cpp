// Host time of Blt through GpuGopDxe on the VQ7300 model, per operation over
// the whole screen (a fill, a screen copy, buffer to screen and screen to
// buffer, the last two one waited DMA transfer a line), beside memset and
// memcpy of the same 3 MiB in the same run. Each reports the modelled time
// of one call on the virtual clock ("virtual_us") and its pixels, so host
// time per megapixel reads off items/s. Run by hand (GpuBltBench); ctest
// runs it once, briefly.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "GpuRig.h"

namespace zv::test {
namespace {

constexpr UINTN kWidth = 1024;
constexpr UINTN kHeight = 768;
constexpr size_t kScreenBytes = kWidth * kHeight * 4;

struct Bench {
  Bench() {
    setenv("ZV_BUILD", ZV_BUILD_DIR, 0);
    rig = std::make_unique<GpuRig>();
    if (EFI_ERROR(rig->Start())) {
      std::abort();
    }
    gop = rig->Gop();
    VOID *pool = nullptr;
    rig->Bs()->AllocatePool(EfiBootServicesData, kScreenBytes, &pool);
    buffer = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(pool);
    std::memset(buffer, 0x5A, kScreenBytes);
  }
  std::unique_ptr<GpuRig> rig;
  EFI_GRAPHICS_OUTPUT_PROTOCOL *gop = nullptr;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL *buffer = nullptr;
};

Bench &TheBench() {
  static Bench *bench = new Bench();
  return *bench;
}

void RunBlt(benchmark::State &state, EFI_GRAPHICS_OUTPUT_BLT_OPERATION operation, UINTN sourceY, UINTN height) {
  Bench &b = TheBench();
  Clock &clock = b.rig->GetBoard().GetClock();
  VirtualTime start = clock.Now();
  for (auto _ : state) {
    if (EFI_ERROR(b.gop->Blt(b.gop, b.buffer, operation, 0, sourceY, 0, 0, kWidth, height, 0))) {
      state.SkipWithError("Blt failed");
      break;
    }
  }
  const double calls = static_cast<double>(state.iterations());
  state.counters["virtual_us"] = static_cast<double>(clock.Now() - start) / kMicrosecond / (calls > 0 ? calls : 1);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kWidth * height));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kWidth * height * 4));
}

void BltFillScreen(benchmark::State &state) { RunBlt(state, EfiBltVideoFill, 0, kHeight); }
void BltScreenCopy(benchmark::State &state) { RunBlt(state, EfiBltVideoToVideo, 1, kHeight - 1); }
void BltBufferToScreen(benchmark::State &state) { RunBlt(state, EfiBltBufferToVideo, 0, kHeight); }
void BltScreenToBuffer(benchmark::State &state) { RunBlt(state, EfiBltVideoToBltBuffer, 0, kHeight); }
BENCHMARK(BltFillScreen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BltScreenCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BltBufferToScreen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BltScreenToBuffer)->Unit(benchmark::kMicrosecond);

// Anchors: the same bytes with the processor.
void AnchorMemsetScreen(benchmark::State &state) {
  std::vector<uint8_t> to(kScreenBytes);
  for (auto _ : state) {
    std::memset(to.data(), state.iterations() & 0xFF, to.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kWidth * kHeight));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kScreenBytes));
}
void AnchorMemcpyScreen(benchmark::State &state) {
  std::vector<uint8_t> from(kScreenBytes, 0x5A), to(kScreenBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kWidth * kHeight));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kScreenBytes));
}
BENCHMARK(AnchorMemsetScreen)->Unit(benchmark::kMicrosecond);
BENCHMARK(AnchorMemcpyScreen)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zv::test

BENCHMARK_MAIN();
