// The pointer as a person sees it in the simulator: zvsim boots the driver
// and the PointerClickCheck application with a pointer script; the serial
// log shows the clicks, the screen shows the arrow, the report carries the
// pointer section.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "Sim.h"

namespace {

namespace fs = std::filesystem;

TEST(SetupPointerSimulator, ClicksFromAPointerScript) {
  std::string pattern = (fs::temp_directory_path() / "pointer-zvsim-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path report = fs::path(pattern) / "report.json";
  const fs::path screens = fs::path(pattern) / "screens";

  // The application starts at once; a left click in the middle, then a
  // move of 100 pixels left and 40 down and a right click held 50 ms.
  FILE *out = fopen("/dev/null", "w");
  const int code = zv::sim::Main({"boot", "--report", report.string(), "--screens", screens.string(), "--pointer",
                                  "{wait:100ms}{down}{wait:20ms}{up}{wait:300ms}{move:-100,40}{wait:30ms}"
                                  "{rdown}{wait:50ms}{rup}",
                                  "SetupPointer", "PointerClickCheck"},
                                 out, out);
  fclose(out);
  ASSERT_EQ(code, 0);

  std::ifstream in(report);
  nlohmann::json json = nlohmann::json::parse(in);
  std::ostringstream serial;
  for (const auto &line : json["serial"]) serial << line["text"].get<std::string>();
  const std::string log = serial.str();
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
  EXPECT_TRUE(fs::exists(screens / "boot1-end.png"));
  fs::remove_all(pattern);
}

}  // namespace
