// Host time of zvsim: a boot of the default board with every image of the
// flash description to the switch to virtual addresses, the boot manager
// waiting for the disks (as `make run` does), with and without a 16 MiB --flash
// image, beside two anchors measured in the same run (a 16 MiB memcpy and
// zlib over 1 MiB), so a figure can be read against the machine it came
// from. Run by hand (ZvsimBench); ctest runs it once, briefly.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <StandIns/Flash/Flash.h>

#include "Sim.h"

namespace zv::sim {
namespace {

namespace fs = std::filesystem;

int Boot(std::vector<std::string> arguments) {
  std::FILE *sink = std::fopen("/dev/null", "w");
  const int code = Main(arguments, sink, sink);
  std::fclose(sink);
  return code;
}

std::vector<std::string> DefaultBoot() {
  const std::string build = ZV_BUILD_DIR;
  return {"boot", "--images", build + "/Images", "--dispatch", build + "/gen/Flash.txt", "--until", "end"};
}

void ZvsimBootDefaultBoard(benchmark::State &state) {
  for (auto _ : state) {
    if (Boot(DefaultBoot()) != 0) {
      state.SkipWithError("the boot failed");
      break;
    }
  }
}
BENCHMARK(ZvsimBootDefaultBoard)->Unit(benchmark::kMillisecond);

void ZvsimBootWithFlashImage(benchmark::State &state) {
  const fs::path image = fs::temp_directory_path() / ("zvsim-bench-flash-" + std::to_string(getpid()) + ".bin");
  {
    const std::vector<uint8_t> bytes = FlashImage::Make();
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
  }
  std::vector<std::string> arguments = DefaultBoot();
  arguments.insert(arguments.end(), {"--flash", image.string()});
  for (auto _ : state) {
    if (Boot(arguments) != 0) {
      state.SkipWithError("the boot failed");
      break;
    }
  }
  fs::remove(image);
}
BENCHMARK(ZvsimBootWithFlashImage)->Unit(benchmark::kMillisecond);

// Anchors.
void AnchorMemcpy16MiB(benchmark::State &state) {
  std::vector<uint8_t> from(16 << 20, 0x5A), to(16 << 20);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(from.size()));
}
BENCHMARK(AnchorMemcpy16MiB)->Unit(benchmark::kMillisecond);

void AnchorZlibCompress1MiB(benchmark::State &state) {
  std::vector<uint8_t> input(1 << 20);
  for (size_t i = 0; i < input.size(); i++) {
    input[i] = static_cast<uint8_t>((i * 2654435761u) >> 13) & 0x3F;  // compressible, not trivially
  }
  std::vector<uint8_t> output(compressBound(input.size()));
  for (auto _ : state) {
    uLongf size = output.size();
    compress2(output.data(), &size, input.data(), input.size(), Z_DEFAULT_COMPRESSION);
    benchmark::DoNotOptimize(size);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
}
BENCHMARK(AnchorZlibCompress1MiB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zv::sim

BENCHMARK_MAIN();
