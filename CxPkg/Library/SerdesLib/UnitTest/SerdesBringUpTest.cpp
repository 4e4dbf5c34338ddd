// SerDes bring-ups run by drivers, as the platform runs them: one 16G macro
// through the harness with the earlier stage's variant byte 0 to 3, and
// socket 0's whole bring-up; zvsim's report of each with its costs.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <Core/Scenario.h>
#include <nlohmann/json.hpp>

#include "Sim.h"

namespace {

namespace fs = std::filesystem;

constexpr unsigned kMacro = 6;
const char kProbeLine[] = "Z16BringUpProbe: macro 6 power-down 0 clock slice 0 data slices 0";

zv::BoardConfig WithVariant(unsigned variant) {
  zv::BoardConfig config = zv::BoardConfig::Default();
  config.Json()["variantWords"]["SRAM_MBX_SERDES_VARIANT"]["value"] = variant;
  return config;
}

TEST(Z16BringUp, MacroComesUpWithEveryVariant) {
  // CSR 0x1EE bits 14 and 11 are set after calibration; the board hook then
  // leaves socket 0 alone with variant bit 0, and with bit 1 alone sets them
  // again on macro 6: two or four writes, the bits set in the end.
  const size_t writes1EE[] = {2, 2, 4, 2};
  for (unsigned variant = 0; variant < 4; variant++) {
    SCOPED_TRACE("variant " + std::to_string(variant));
    zv::test::Scenario s(WithVariant(variant));
    s.Drivers({"Z16BringUpProbe"}).StopAfter(zv::Stage::Dispatch);
    ASSERT_TRUE(s.Boot()) << s.Failure();
    EXPECT_TRUE(s.Serial().Contains(kProbeLine)) << s.Serial().Text();
    EXPECT_TRUE(s.Serial().Contains("Macro 6 Download Firmware Success!!"));
    EXPECT_TRUE(s.Serial().Contains("z16 serdes cs init ok!"));
    EXPECT_TRUE(s.Serial().Contains("[z16_serdes_ds_init] z16_serdes_ds_init ok!"));
    zv::SerdesMacro &macro = s.GetBoard().Soc().serdes.Z16(kMacro);
    const zv::SerdesMacro::State &state = macro.Status();
    EXPECT_FALSE(macro.Progress().inReset);
    EXPECT_TRUE(state.pllLocked[0] && state.pllLocked[1]);
    EXPECT_TRUE(state.imageAccepted);
    EXPECT_TRUE(state.clockSliceCalibrated);
    EXPECT_EQ(state.lanesCalibrated, 0xFFu);
    EXPECT_EQ(state.slicesPowered, 0xFFu);
    EXPECT_EQ(macro.CsrValue(0x1EE) & 0x4800, 0x4800);
    size_t writes = 0;
    for (const zv::BusAccess &a : s.Trace()) {
      writes += a.isWrite && a.address == 0x148500000ULL + 2 * 0x1EE;
    }
    EXPECT_EQ(writes, writes1EE[variant]);
    EXPECT_EQ(macro.CsrValue(0x3FFF0) & 1, 1) << "the firmware runs after the post settings";
  }
}

// zvsim boot with one driver: its report and serial log.
struct SimRun {
  nlohmann::json report;
  std::string log;
};

SimRun Zvsim(const char *driver) {
  std::string pattern = (fs::temp_directory_path() / "serdes-zvsim-XXXXXX").string();
  EXPECT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path report = fs::path(pattern) / "report.json";
  const fs::path log = fs::path(pattern) / "log.txt";

  FILE *out = fopen(log.c_str(), "w");
  const int code = zv::sim::Main({"boot", "--until", "ready-to-boot", "--report", report.string(), driver}, out, out);
  fclose(out);
  EXPECT_EQ(code, 0);
  SimRun run;
  std::ifstream in(report);
  run.report = nlohmann::json::parse(in);
  std::ifstream text(log);
  run.log.assign(std::istreambuf_iterator<char>(text), std::istreambuf_iterator<char>());
  fs::remove_all(pattern);
  return run;
}

TEST(Z16BringUp, ReportCarriesTheBringUpAndItsCosts) {
  const nlohmann::json json = Zvsim("Z16BringUpProbe").report;

  const nlohmann::json &macros = json["sections"]["serdes"]["local"]["macros"];
  const nlohmann::json *six = nullptr;
  for (const nlohmann::json &m : macros) {
    if (m["macro"] == kMacro) {
      six = &m;
    }
  }
  ASSERT_NE(six, nullptr) << macros.dump(1);
  const nlohmann::json &m = *six;
  EXPECT_EQ(m["reset"], "released");
  EXPECT_EQ(m["imageAccepted"], true);
  EXPECT_EQ(m["clockSliceCalibrated"], true);
  EXPECT_EQ(m["lanesCalibrated"], 0xFF);
  EXPECT_EQ(m["plls"][1]["locked"], true);
  // The download: 16384 words 1 us apart and their read-back, about 16 ms
  // of delays plus the register accesses.
  const double download = m["download"]["time"].get<double>() / 10.0;  // us
  EXPECT_GT(download, 16384);
  EXPECT_LT(download, 22000);
  // The bring-up's register accesses: the download's 2 x 16384 and the
  // few thousand of the slices' set-up.
  const uint64_t mmio = m["lastBringUp"]["mmio"].get<uint64_t>();
  EXPECT_GT(mmio, 2u * 16384);
  EXPECT_LT(mmio, 2u * 16384 + 8000);
  RecordProperty("downloadMicroseconds", std::to_string(download));
  RecordProperty("bringUpMmio", std::to_string(mmio));
}

TEST(SerdesInit, ZvsimShowsSocket0BroughtUp) {
  const SimRun run = Zvsim("SerdesInitProbe");
  for (const char *line : {"SerdesInitProbe: Success", "Macro 3 Download Firmware Success!!",
                           "service slice calibration success!", "z30 serdes cs init ok!", "z30_serdes_ds_init ok!",
                           "Macro 8 Download Firmware Success!!"}) {
    EXPECT_NE(run.log.find(line), std::string::npos) << line;
  }
  const nlohmann::json &bringUp = run.report["sections"]["serdes"]["bringUp"];
  EXPECT_EQ(bringUp["order"], nlohmann::json({3, 4, 9, 5, 6, 7, 10, 8})) << bringUp.dump(1);
  for (const nlohmann::json &m : bringUp["macros"]) {
    EXPECT_EQ(m["outcome"], "up") << m.dump();
  }
  EXPECT_EQ(bringUp["laneMaskWord"], 0xF0F);
  // Against the waits' own costs: nine downloads of 16384 words at 1 us
  // (two 30G, seven 16G) and the modelled calibrations; the accesses of the
  // downloads (the 16G ones read back) and of the set-up around them.
  const double us = bringUp["time"].get<double>() / 10.0;
  EXPECT_GT(us, 9 * 16384);
  EXPECT_LT(us, 9 * 16384 + 200000);
  const uint64_t mmio = bringUp["mmio"].get<uint64_t>();
  EXPECT_GT(mmio, (2u + 2u * 7u) * 16384u);
  RecordProperty("bringUpMicroseconds", std::to_string(us));
  RecordProperty("bringUpMmio", std::to_string(mmio));
}

}  // namespace
