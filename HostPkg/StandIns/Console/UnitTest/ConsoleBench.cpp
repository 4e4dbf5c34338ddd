// Hot paths of the console: full-screen Blt operations and text output.
// Run by hand (ConsoleBench); ctest only runs it once for a few iterations
// to see that it works.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Console.h"

namespace zv {
namespace {

constexpr uint32_t kWidth = 1024;
constexpr uint32_t kHeight = 768;

void BltFill(benchmark::State &state) {
  FrameBuffer fb(kWidth, kHeight);
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL colour = {0x10, 0x20, 0x30, 0};
  for (auto _ : state) {
    colour.Blue++;
    benchmark::DoNotOptimize(fb.Blt(&colour, EfiBltVideoFill, 0, 0, 0, 0, kWidth, kHeight, 0));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BltFill);

void BltBufferToVideo(benchmark::State &state) {
  FrameBuffer fb(kWidth, kHeight);
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> picture(size_t{kWidth} * kHeight, {1, 2, 3, 0});
  for (auto _ : state) {
    benchmark::DoNotOptimize(fb.Blt(picture.data(), EfiBltBufferToVideo, 0, 0, 0, 0, kWidth, kHeight, 0));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BltBufferToVideo);

void BltVideoToBuffer(benchmark::State &state) {
  FrameBuffer fb(kWidth, kHeight);
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> picture(size_t{kWidth} * kHeight);
  for (auto _ : state) {
    benchmark::DoNotOptimize(fb.Blt(picture.data(), EfiBltVideoToBltBuffer, 0, 0, 0, 0, kWidth, kHeight, 0));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BltVideoToBuffer);

// A text scroll: everything below the first text row moves up by one row,
// overlapping.
void BltVideoToVideoScroll(benchmark::State &state) {
  FrameBuffer fb(kWidth, kHeight);
  for (auto _ : state) {
    benchmark::DoNotOptimize(fb.Blt(nullptr, EfiBltVideoToVideo, 0, 19, 0, 0, kWidth, kHeight - 19, 0));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * (kHeight - 19) * 4);
}
BENCHMARK(BltVideoToVideoScroll);

// Full lines of text in the 128x40 mode: drawing each cell, and a scroll
// per line once the screen is full.
void TextOutputLine(benchmark::State &state) {
  Console console(kWidth, kHeight);
  auto *out = console.TextOut();
  out->SetMode(out, 2);
  std::u16string line;
  for (uint32_t i = 0; i < console.Columns(); i++) {
    line += static_cast<char16_t>(u'!' + i % 90);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(out->OutputString(out, line.data()));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * console.Columns());
}
BENCHMARK(TextOutputLine);

}  // namespace
}  // namespace zv

BENCHMARK_MAIN();
