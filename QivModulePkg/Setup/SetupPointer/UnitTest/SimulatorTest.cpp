// The pointer as a person sees it in the simulator: zvsim boots the driver
// and the PointerClickCheck application with a pointer script; the serial
// log shows the clicks, the screens show the arrow, the report carries the
// pointer section. Over the GPU the application runs from the shell, after
// the GPU's driver has connected, as the setup screens do.
#include <gtest/gtest.h>
#include <png.h>

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "ArrowRows.h"
#include "Sim.h"

namespace {

namespace fs = std::filesystem;

// A script for the application: a left click in the middle, then a move of
// 100 pixels left and 40 down and a right click held 50 ms.
constexpr const char *kClicks =
    "{wait:100ms}{down}{wait:20ms}{up}{wait:300ms}{move:-100,40}{wait:30ms}{rdown}{wait:50ms}{rup}";
// Where that leaves the arrow's tip: the middle of the 80 x 25 text area
// on 1024 x 768, then the move.
constexpr uint32_t kEndX = (192 + 831) / 2 - 100, kEndY = (146 + 620) / 2 + 40;

struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0x00RRGGBB
};

Picture ReadPng(const fs::path &file) {
  Picture picture;
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return picture;
  image.format = PNG_FORMAT_BGRA;
  picture.pixels.resize(size_t{image.width} * image.height);
  if (!png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr)) return {};
  picture.width = image.width;
  picture.height = image.height;
  for (uint32_t &pixel : picture.pixels) pixel &= 0xFFFFFF;
  return picture;
}

// Opaque arrow pixels, tip at (x, y), that the picture does not show.
size_t ArrowMisses(const Picture &picture, uint32_t x, uint32_t y) {
  return setuppointer::ArrowMisses(
      [&](uint32_t px, uint32_t py) { return picture.pixels.at(size_t{py} * picture.width + px); }, x, y);
}

std::string SerialOf(const nlohmann::json &report) {
  std::ostringstream serial;
  for (const auto &line : report["serial"]) serial << line["text"].get<std::string>();
  return serial.str();
}

TEST(SetupPointerSimulator, ClicksFromAPointerScript) {
  std::string pattern = (fs::temp_directory_path() / "pointer-zvsim-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path report = fs::path(pattern) / "report.json";
  const fs::path screens = fs::path(pattern) / "screens";

  // The application starts at once, in the dispatch.
  FILE *out = fopen("/dev/null", "w");
  const int code = zv::sim::Main({"boot", "--report", report.string(), "--screens", screens.string(), "--pointer",
                                  kClicks, "SetupPointer", "PointerClickCheck"},
                                 out, out);
  fclose(out);
  ASSERT_EQ(code, 0);

  std::ifstream in(report);
  nlohmann::json json = nlohmann::json::parse(in);
  const std::string log = SerialOf(json);
  EXPECT_NE(log.find("PointerClickCheck: start Success"), std::string::npos) << log;
  EXPECT_NE(log.find("click 1: left at column 39 row 12"), std::string::npos) << log;
  EXPECT_NE(log.find("click 2: right at column 27 row 14"), std::string::npos) << log;
  EXPECT_NE(log.find("PointerClickCheck: stop Success"), std::string::npos) << log;

  const nlohmann::json &section = json["sections"]["pointer"];
  EXPECT_EQ(section["presses"], 2);
  EXPECT_EQ(section["clicks"], 2) << "both presses reached the driver";
  EXPECT_EQ(section["moves"], 1);
  EXPECT_EQ(section["hooks"], 1) << "the console's screen";
  // The one move redraws the union of the arrow's old and new squares.
  EXPECT_EQ(section["largestMove"]["dx"], -100);
  EXPECT_EQ(section["largestMove"]["pixelsRead"], (100 + 16) * (40 + 16));
  EXPECT_EQ(section["largestMove"]["pixelsWritten"], (100 + 16) * (40 + 16));
  ASSERT_FALSE(section["screens"].empty());
  EXPECT_GT(section["screens"][0]["pixelsWritten"], 1024 * 768);
  // Stopped at the end: no arrow on the screen.
  const Picture screen = ReadPng(screens / "boot1-end.png");
  ASSERT_EQ(screen.width, 1024u);
  EXPECT_GT(ArrowMisses(screen, kEndX, kEndY), 0u);
  fs::remove_all(pattern);
}

// The default board shows the console on the GPU. Once GpuGopDxe has
// connected, the pointer hooks its graphics output beside the console's
// own screen, and the GPU's display shows the arrow where the console's
// screen does.
TEST(SetupPointerSimulator, TheArrowOnTheGpuDisplay) {
  std::string pattern = (fs::temp_directory_path() / "pointer-gpu-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path folder = pattern;
  std::ofstream(folder / "dispatch.txt") << "GpuGopDxe\nSetupPointer\n";

  FILE *out = fopen("/dev/null", "w");
  const int code = zv::sim::Main({"shell", "--dispatch", (folder / "dispatch.txt").string(), "--report",
                                  (folder / "report.json").string(), "--screens", (folder / "screens").string(),
                                  "--pointer", kClicks, "PointerClickCheck", "keep"},
                                 out, out);
  fclose(out);
  ASSERT_EQ(code, 0);

  std::ifstream in(folder / "report.json");
  nlohmann::json json = nlohmann::json::parse(in);
  const std::string log = SerialOf(json);
  EXPECT_NE(log.find("click 1: left at column 39 row 12"), std::string::npos) << log;
  EXPECT_NE(log.find("click 2: right at column 27 row 14"), std::string::npos) << log;
  EXPECT_NE(log.find("PointerClickCheck: pointer left started"), std::string::npos) << log;

  const nlohmann::json &section = json["sections"]["pointer"];
  EXPECT_EQ(section["hooks"], 2) << "the console's screen and the GPU's graphics output";
  EXPECT_GT(json["sections"]["gpu"]["dma"]["toScreen"].get<int>(), 0);

  // Both screens show the arrow where the moves left it, and nothing else
  // differs between them.
  const Picture console = ReadPng(folder / "screens" / "boot1-end.png");
  const Picture display = ReadPng(folder / "screens" / "boot1-end-gpu.png");
  ASSERT_EQ(console.width, 1024u);
  ASSERT_EQ(display.width, 1024u);
  EXPECT_EQ(ArrowMisses(console, kEndX, kEndY), 0u);
  EXPECT_EQ(ArrowMisses(display, kEndX, kEndY), 0u);
  EXPECT_TRUE(console.pixels == display.pixels);
  fs::remove_all(folder);
}

}  // namespace
