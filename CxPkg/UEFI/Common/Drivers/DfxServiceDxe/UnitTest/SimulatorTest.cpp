// The beeper as a person sees it in the simulator: zvsim's report of a boot
// of the default board carries the buzzer's sounds and the driver's time.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "Sim.h"

namespace {

namespace fs = std::filesystem;

TEST(DfxServiceDxeSimulator, ReportCarriesTheSoundsAndTheEntryTime) {
  std::string pattern = (fs::temp_directory_path() / "dfx-zvsim-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path report = fs::path(pattern) / "report.json";

  FILE *out = fopen("/dev/null", "w");
  const int code = zv::sim::Main({"boot", "--report", report.string(), "DfxServiceDxe"}, out, out);
  fclose(out);
  ASSERT_EQ(code, 0);

  std::ifstream in(report);
  nlohmann::json json = nlohmann::json::parse(in);
  fs::remove_all(pattern);

  const nlohmann::json &sounds = json["sections"]["buzzer"];
  ASSERT_EQ(sounds.size(), 9u);
  // In 100 ns units, with the register accesses' own time (100 ns each).
  EXPECT_NEAR(sounds[0]["length"].get<double>(), 10 * 1000 * 1000, 4);  // 1 s
  EXPECT_NEAR(sounds[8]["length"].get<double>(), 2500 * 1000, 4);

  const nlohmann::json &image = json["boots"][0]["images"][0];
  EXPECT_EQ(image["name"], "DfxServiceDxe");
  EXPECT_NEAR(image["time"].get<double>(), 4350 * 10 * 1000, 100);
}

}  // namespace
