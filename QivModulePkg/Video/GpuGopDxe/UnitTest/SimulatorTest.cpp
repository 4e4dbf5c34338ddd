// The GPU as a person sees it in the simulator: zvsim boots with the flash's
// drivers and writes what the GPU's display shows beside the console's
// screen, and the report's gpu section; boards of each version and one
// without the GPU.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <Board/BoardConfig.h>
#include <nlohmann/json.hpp>

#include "Sim.h"

namespace {

namespace fs = std::filesystem;

struct SimRun {
  int code = -1;
  nlohmann::json report;
  fs::path folder;
};

// zvsim boot on the default board changed by `change`, with screens and a
// report in a fresh folder.
SimRun Boot(const std::function<void(nlohmann::json &)> &change, std::vector<std::string> more = {}) {
  SimRun run;
  std::string pattern = (fs::temp_directory_path() / "gpu-zvsim-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    return run;
  }
  run.folder = pattern;
  nlohmann::json board = zv::BoardConfig::Default().Json();
  change(board);
  std::ofstream(run.folder / "board.json") << board.dump(2);
  FILE *out = fopen("/dev/null", "w");
  std::vector<std::string> arguments = {"boot", "--board", (run.folder / "board.json").string(), "--screens",
                                       (run.folder / "screens").string(), "--report",
                                       (run.folder / "report.json").string()};
  arguments.insert(arguments.end(), more.begin(), more.end());
  run.code = zv::sim::Main(arguments, out, out);
  fclose(out);
  std::ifstream in(run.folder / "report.json");
  if (in) {
    run.report = nlohmann::json::parse(in);
  }
  return run;
}

std::string Contents(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(GpuGopDxeSimulator, TheDisplayShowsTheConsoleOnBoardsOfEachVersion) {
  for (unsigned version : {17u, 16u}) {
    SimRun run = Boot([version](nlohmann::json &board) { board["devices"]["gpu"]["version"] = version; });
    ASSERT_EQ(run.code, 0) << version;
    const nlohmann::json &gpu = run.report["sections"]["gpu"];
    EXPECT_EQ(gpu["version"], version);
    EXPECT_EQ(gpu["modeRegisters"].size(), version == 17 ? 22u : 3u);
    EXPECT_EQ(gpu["scanOut"]["enabled"], true);
    EXPECT_EQ(gpu["scanOut"]["width"], 1024);
    EXPECT_EQ(gpu["scanOut"]["height"], 768);
    EXPECT_GT(gpu["dma"]["toScreen"].get<int>(), 0) << version;  // the console's screen went over
    EXPECT_GT(gpu["dmaBusy"].get<int>(), 0);
    // The console's screen and the GPU's display show the same picture.
    const fs::path console = run.folder / "screens" / "boot1-end.png";
    const fs::path display = run.folder / "screens" / "boot1-end-gpu.png";
    ASSERT_TRUE(fs::exists(display)) << version;
    EXPECT_EQ(Contents(console), Contents(display)) << version;
    fs::remove_all(run.folder);
  }
}

// The firmware update from a FAT volume: its screen (a picture, text and a
// progress bar drawn through the console's GOP) reaches the GPU's display.
TEST(GpuGopDxeSimulator, TheUpdateScreenIsDrawnOnTheGpu) {
  std::string pattern = (fs::temp_directory_path() / "gpu-update-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path update = pattern;
  const std::string make = "python3 " ZV_SOURCE_DIR "/scripts/mkflashimage.py --update " + (update / "esp").string() +
                           " " + (update / "chip.bin").string() + " > /dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  SimRun run = Boot([](nlohmann::json &) {},
                    {"--fs", (update / "esp").string(), "--flash", (update / "chip.bin").string()});
  ASSERT_EQ(run.code, 0);
  const fs::path console = run.folder / "screens" / "boot1-reset.png";
  const fs::path display = run.folder / "screens" / "boot1-reset-gpu.png";
  ASSERT_TRUE(fs::exists(display));
  EXPECT_EQ(Contents(console), Contents(display));
  EXPECT_GT(run.report["sections"]["gpu"]["dma"]["toScreen"].get<int>(), 1000);
  fs::remove_all(run.folder);
  fs::remove_all(update);
}

TEST(GpuGopDxeSimulator, ABoardWithoutTheGpuBootsWithoutAScreenOfIt) {
  SimRun run = Boot([](nlohmann::json &board) { board["devices"].erase("gpu"); });
  ASSERT_EQ(run.code, 0);
  EXPECT_FALSE(run.report["sections"].contains("gpu"));
  EXPECT_TRUE(fs::exists(run.folder / "screens" / "boot1-end.png"));
  EXPECT_FALSE(fs::exists(run.folder / "screens" / "boot1-end-gpu.png"));
  bool loaded = false;
  for (const auto &image : run.report["boots"][0]["images"]) {
    loaded |= image["name"] == "GpuGopDxe" && image["status"] == "EFI_SUCCESS";
  }
  EXPECT_TRUE(loaded) << run.report["boots"][0]["images"].dump();
  fs::remove_all(run.folder);
}

}  // namespace
