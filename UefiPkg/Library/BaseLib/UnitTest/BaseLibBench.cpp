// Hot paths over the whole flash chip: the CRC-32 of a 16 MiB image (the
// update checks its firmware range), beside zlib's crc32 of the same bytes
// as the anchor, and the block-by-block compare that decides which 64 KiB
// blocks need writing. Built as the board builds firmware (optimised, no
// sanitizers); compare the rows of one run.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <vector>

#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>

namespace {

constexpr size_t kChip = 16u << 20;
constexpr size_t kBlock = 64u << 10;

std::vector<UINT8> Image(UINT8 seed) {
  std::vector<UINT8> image(kChip);
  UINT32 state = 0x12345678u ^ seed;
  for (UINT8 &byte : image) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<UINT8>(state >> 24);
  }
  return image;
}

void Crc32OfTheChip(benchmark::State &state) {
  const std::vector<UINT8> image = Image(1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(CalculateCrc32(const_cast<UINT8 *>(image.data()), image.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChip);
}
BENCHMARK(Crc32OfTheChip)->Unit(benchmark::kMillisecond);

void ZlibCrc32OfTheChip(benchmark::State &state) {
  const std::vector<UINT8> image = Image(1);
  if (crc32(0, image.data(), static_cast<uInt>(image.size())) != CalculateCrc32(const_cast<UINT8 *>(image.data()), image.size())) {
    state.SkipWithError("the two CRC-32 differ");
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(crc32(0, image.data(), static_cast<uInt>(image.size())));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChip);
}
BENCHMARK(ZlibCrc32OfTheChip)->Unit(benchmark::kMillisecond);

void CompareTheChipByBlocks(benchmark::State &state) {
  const std::vector<UINT8> current = Image(1);
  std::vector<UINT8> next = current;
  next[kChip - 1] ^= 1;  // only the last block differs: every block is read whole
  for (auto _ : state) {
    size_t differing = 0;
    for (size_t offset = 0; offset < kChip; offset += kBlock) {
      differing += CompareMem(current.data() + offset, next.data() + offset, kBlock) != 0;
    }
    benchmark::DoNotOptimize(differing);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChip);
}
BENCHMARK(CompareTheChipByBlocks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
