// The CPPC tables as an operating system gets them: zvsim boots the
// default board with CppcTableDxe and writes the ACPI tables out, and
// iasl, the real peer, disassembles them without a complaint.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "SimRun.h"

namespace {

namespace fs = std::filesystem;
namespace sim = zv::sim;

std::string ReadText(const fs::path &path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(CppcTablesThroughZvsim, IaslDisassemblesThePcctAndTheSsdt) {
  const std::string iasl = sim::FindTool("iasl");
  if (iasl.empty()) {
    GTEST_SKIP() << "iasl is not installed (Debian package acpica-tools; scripts/setup.sh installs it)";
  }
  const fs::path dir = sim::TemporaryFolder("cppc-test");
  const fs::path tables = dir / "tables";
  fs::create_directories(tables);

  sim::Outcome run = sim::RunZvsim({"boot", "CppcTableDxe", "--until", "ready-to-boot", "--acpi", tables.string(),
                                    "--report", (dir / "report.json").string()});
  ASSERT_EQ(run.code, 0) << run.err << run.out;

  for (const char *name : {"PCCT1", "SSDT1"}) {
    sim::Outcome iaslRun = sim::RunCommand("cd '" + tables.string() + "' && '" + iasl + "' -d " + name + ".dat");
    EXPECT_EQ(iaslRun.code, 0) << name << ":\n" << iaslRun.out;
    EXPECT_EQ(iaslRun.out.find("Warning"), std::string::npos) << iaslRun.out;
    EXPECT_EQ(iaslRun.out.find("Error   "), std::string::npos) << iaslRun.out;
  }
  const std::string pcct = ReadText(tables / "PCCT1.dsl");
  EXPECT_NE(pcct.find("Subtable Type : 00 [Generic Communications Subspace]"), std::string::npos) << pcct;
  EXPECT_NE(pcct.find("Base Address : 0000000044000000"), std::string::npos) << pcct;
  EXPECT_NE(pcct.find("Address Length : 0000000000010000"), std::string::npos) << pcct;
  EXPECT_EQ(pcct.find("Invalid"), std::string::npos) << pcct;

  const std::string ssdt = ReadText(tables / "SSDT1.dsl");
  EXPECT_NE(ssdt.find("OEM Revision     0x00000000"), std::string::npos) << ssdt.substr(0, 1200);
  EXPECT_EQ(ssdt.find("Invalid"), std::string::npos) << ssdt.substr(0, 1200);
  // The 32-core table of the default board, each core's _CPC over its block
  // of PCC subspace 0: core 31's highest performance at 31 * 100.
  EXPECT_NE(ssdt.find("Device (C01F)"), std::string::npos);
  size_t packages = 0;
  for (size_t at = ssdt.find("Name (_CPC, Package"); at != std::string::npos;
       at = ssdt.find("Name (_CPC, Package", at + 1)) {
    packages++;
  }
  EXPECT_EQ(packages, 32u);
  EXPECT_NE(ssdt.find("Register (PCC, "), std::string::npos) << ssdt.substr(0, 3000);
  EXPECT_NE(ssdt.find("0x0000000000000C1C"), std::string::npos) << "core 31, word 0";

  std::ifstream in(dir / "report.json");
  nlohmann::json report = nlohmann::json::parse(in, nullptr, false);
  const nlohmann::json &region = report["sections"]["power"]["cppcRegion"];
  EXPECT_EQ(region["address"], "0x44000000");
  EXPECT_EQ(region["memoryType"], "EfiReservedMemoryType");
  EXPECT_EQ(region["sramWord"], "0x44000000");
  // The entry's cost: 128 blocks of stores, the tables, in virtual time.
  const nlohmann::json &image = report["boots"][0]["images"][0];
  EXPECT_EQ(image["name"], "CppcTableDxe");
  ::testing::Test::RecordProperty("entryTime100ns", std::to_string(image["time"].get<uint64_t>()));
  fs::remove_all(dir);
}

}  // namespace
