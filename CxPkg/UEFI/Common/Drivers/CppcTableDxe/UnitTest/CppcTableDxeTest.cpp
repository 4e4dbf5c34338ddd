// CppcTableDxe on the host platform with the real image: the region as
// the management firmware and the operating system find it (header, core
// blocks, the CPU clock from the PLL word, the memory map), the tables of
// the flash description's table file (PCCT patched, the SSDT of the core
// count), and the paths that end early (no table file, a refused
// allocation, a refused install, tables of the wrong size).
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <Board/Board.h>
#include <Core/Platform.h>
#include <Core/Scenario.h>
#include <StandIns/Acpi/AcpiTables.h>
#include <StandIns/Flash/Flash.h>

namespace {

using zv::test::Scenario;

constexpr uint64_t kRegion = 0x44000000;
constexpr uint64_t kSramRegionWord = 0x200A0F80330ULL;
const EFI_GUID kTableFile = {0xbdd079a1, 0xd3e7, 0x4427, {0xa2, 0x1a, 0xca, 0xae, 0x62, 0x83, 0x89, 0x19}};

struct CppcRun {
  explicit CppcRun(uint8_t coreConfig = 1, std::optional<uint32_t> pllWord = std::nullopt)
      : scenario(Board(coreConfig, pllWord)) {
    scenario.Drivers({"CppcTableDxe"}).StopAfter(zv::Stage::ReadyToBoot);
    scenario.OnReadyToBoot([this](zv::Platform &p) { Capture(p); });
  }

  static zv::BoardConfig Board(uint8_t coreConfig, std::optional<uint32_t> pllWord) {
    zv::BoardConfig config = zv::BoardConfig::Default();
    config.Json()["variantWords"]["SRAM_MBX_CORE_CONFIG"]["value"] = coreConfig;
    if (pllWord) {
      config.Json()["devices"]["cpuClock"]["pllWord"] = *pllWord;
    }
    return config;
  }

  // While the boot lives: the region, the memory map's word on it, the
  // tables and the SRAM word.
  void Capture(zv::Platform &p) {
    words.resize(0x10000 / 4);
    std::memcpy(words.data(), reinterpret_cast<const void *>(kRegion), 0x10000);
    UINTN size = 0, key = 0, descriptorSize = 0;
    UINT32 version = 0;
    p.Memory().GetMemoryMap(&size, nullptr, &key, &descriptorSize, &version);
    std::vector<uint8_t> map(size + 16 * descriptorSize);
    size = map.size();
    ASSERT_EQ(p.Memory().GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(map.data()), &key,
                                      &descriptorSize, &version),
              EFI_SUCCESS);
    for (UINTN at = 0; at < size; at += descriptorSize) {
      EFI_MEMORY_DESCRIPTOR d;
      std::memcpy(&d, map.data() + at, sizeof(d));
      if (d.PhysicalStart <= kRegion && kRegion < d.PhysicalStart + d.NumberOfPages * 4096) {
        regionDescriptor = d;
      }
    }
    for (const zv::AcpiTable *t : zv::AcpiTables(p).Tables()) {
      tables.push_back(std::vector<uint8_t>(t->bytes.Data(), t->bytes.Data() + t->bytes.Size()));
    }
    sramWord = scenario.GetBoard().GetBus().Read(kSramRegionWord, 8);
    outstandingPool = 0;
    for (const auto &block : p.Memory().OutstandingOf("CppcTableDxe")) {
      outstandingPool += block.pages == 0 ? 1 : 0;
    }
  }

  uint32_t BlockWord(unsigned core, unsigned word) const { return words[(8 + core * 100) / 4 + word]; }
  std::string Signature(size_t i) const { return std::string(tables[i].begin(), tables[i].begin() + 4); }
  uint32_t U32(size_t table, size_t offset) const {
    uint32_t v;
    std::memcpy(&v, tables[table].data() + offset, 4);
    return v;
  }
  uint64_t U64(size_t table, size_t offset) const {
    uint64_t v;
    std::memcpy(&v, tables[table].data() + offset, 8);
    return v;
  }

  Scenario scenario;
  std::vector<uint32_t> words;
  std::optional<EFI_MEMORY_DESCRIPTOR> regionDescriptor;
  std::vector<std::vector<uint8_t>> tables;
  uint64_t sramWord = 0;
  size_t outstandingPool = 0;
};

uint8_t Sum(const std::vector<uint8_t> &bytes) {
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  return sum;
}

// The default board: the header, every core block, nothing else; the
// mailbox word; the memory map; the PCCT and the 32-core SSDT.
TEST(CppcTableDxe, RegionTablesAndMemoryMapOnTheDefaultBoard) {
  CppcRun run;
  ASSERT_TRUE(run.scenario.Boot()) << run.scenario.Failure();
  EXPECT_EQ(run.scenario.Image("CppcTableDxe")->status, EFI_SUCCESS);
  EXPECT_FALSE(run.scenario.Image("CppcTableDxe")->unloaded);

  // The earlier stage's PLL word 0x7E4C0802: 100 MHz / 2 * 32 / 3 / 2.
  const uint32_t clockKhz = 266666;
  std::vector<uint32_t> expected(0x10000 / 4, 0);
  expected[0] = 0x50434300;
  expected[1] = 0x00010000;
  for (unsigned core = 0; core < 128; core++) {
    const unsigned base = (8 + core * 100) / 4;
    expected[base + 0] = clockKhz;
    expected[base + 1] = clockKhz;
    expected[base + 2] = 100000;
    expected[base + 3] = 200000;
    expected[base + 11] = 1;
    expected[base + 12] = 1;
  }
  EXPECT_EQ(run.words, expected);
  EXPECT_EQ(run.sramWord, kRegion);

  ASSERT_TRUE(run.regionDescriptor.has_value());
  EXPECT_EQ(run.regionDescriptor->Type, EfiReservedMemoryType);
  EXPECT_EQ(run.regionDescriptor->PhysicalStart, kRegion);
  EXPECT_EQ(run.regionDescriptor->NumberOfPages, 16u);

  ASSERT_EQ(run.tables.size(), 2u);
  EXPECT_EQ(run.Signature(0), "PCCT");
  EXPECT_EQ(run.U64(0, 0x38), kRegion);
  EXPECT_EQ(run.U64(0, 0x40), 0x10000u);
  EXPECT_EQ(run.Signature(1), "SSDT");
  EXPECT_EQ(run.U32(1, 0x18), 0u) << "OEM revision cleared";
  for (const auto &t : run.tables) {
    EXPECT_EQ(Sum(t), 0);
  }
  // The 32-core table: its last processor device is C01F.
  const std::string ssdt(run.tables[1].begin(), run.tables[1].end());
  EXPECT_NE(ssdt.find("C01F"), std::string::npos);
  EXPECT_EQ(run.outstandingPool, 0u) << "every section buffer freed";
  EXPECT_TRUE(run.scenario.Serial().Text().empty()) << run.scenario.Serial().Text();

  // The power section: the PCCT's shared memory as the memory map gives it.
  const auto &region = run.scenario.GetBoard().Soc().power->NotedCppcRegion();
  ASSERT_TRUE(region.has_value());
  EXPECT_EQ(region->address, kRegion);
  EXPECT_EQ(region->memoryType, "EfiReservedMemoryType");
  EXPECT_EQ(region->sramWord, kRegion);
}

// The core configuration byte chooses the SSDT: 1 the 32-core one, any
// other value the 24-core one.
TEST(CppcTableDxe, CoreConfigurationChoosesTheSsdt) {
  for (uint8_t config : {0, 1, 2, 3}) {
    SCOPED_TRACE(int(config));
    CppcRun run(config);
    ASSERT_TRUE(run.scenario.Boot()) << run.scenario.Failure();
    ASSERT_EQ(run.tables.size(), 2u);
    const std::string ssdt(run.tables[1].begin(), run.tables[1].end());
    EXPECT_EQ(ssdt.find("C01F") != std::string::npos, config == 1);
    EXPECT_NE(ssdt.find("C017"), std::string::npos);
    EXPECT_EQ(run.U32(1, 0x18), 0u);
    EXPECT_EQ(Sum(run.tables[1]), 0);
  }
}

// The clock words of every block from the PLL word, in kHz.
TEST(CppcTableDxe, ClockWordsFollowThePllWord) {
  struct Case {
    const char *name;
    uint32_t word;
    uint32_t khz;
  };
  const Case cases[] = {
      {"power-trim word", 0x7C240D02, 2600000},
      {"I/O-init word", 0x7E280802, 800000},
      {"zero reference divider", 0x7E280800, 0},
      {"zero post divider", 0x7E080802, 0},
      // 100 MHz * 4095: a product beyond 32 bits.
      {"reference divider 1, feedback 4095", 1u | (4095u << 6) | (1u << 18) | (1u << 21), 409500000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CppcRun run(1, c.word);
    ASSERT_TRUE(run.scenario.Boot()) << run.scenario.Failure();
    for (unsigned core : {0u, 63u, 127u}) {
      EXPECT_EQ(run.BlockWord(core, 0), c.khz);
      EXPECT_EQ(run.BlockWord(core, 1), c.khz);
    }
  }
}

TEST(CppcTableDxe, WithoutTheTableFileTheRegionIsSetUpAlone) {
  CppcRun run;
  run.scenario.OnBoot([](zv::Platform &p) { zv::RemoveFirmwareVolumeFile(p, kTableFile); });
  ASSERT_TRUE(run.scenario.Boot()) << run.scenario.Failure();
  EXPECT_EQ(run.scenario.Image("CppcTableDxe")->status, EFI_SUCCESS);
  EXPECT_TRUE(run.tables.empty());
  EXPECT_EQ(run.words[0], 0x50434300u);
  EXPECT_EQ(run.sramWord, kRegion);
}

// The only error of the entry: the region's pages refused. The image is
// unloaded with nothing of its own left behind (the platform checks).
TEST(CppcTableDxe, ARefusedAllocationFailsTheEntry) {
  Scenario scenario;
  scenario.Drivers({"CppcTableDxe"}).StopAfter(zv::Stage::ReadyToBoot);
  scenario.OnBoot([](zv::Platform &p) { p.Memory().InjectAllocationFailure("CppcTableDxe", 0, 1); });
  ASSERT_TRUE(scenario.Boot()) << scenario.Failure();
  EXPECT_EQ(scenario.Image("CppcTableDxe")->status, EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(scenario.Image("CppcTableDxe")->unloaded);
  EXPECT_TRUE(scenario.Serial().Contains("allocation CPPC region: Out of Resources ")) << scenario.Serial().Text();
  EXPECT_EQ(scenario.GetBoard().GetBus().Read(kSramRegionWord, 8), 0u);
}

// Table files of a test's own: a refused install stops the later tables;
// a section of the wrong size stops them with "Size Error" before any
// patch, its buffer freed.
std::vector<uint8_t> Table(const char *signature, uint32_t length, uint32_t oemRevision = 1, size_t size = 0) {
  std::vector<uint8_t> t(size != 0 ? size : length, 0);
  std::memcpy(t.data(), signature, std::min<size_t>(4, t.size()));
  if (t.size() >= 8) std::memcpy(t.data() + 4, &length, 4);
  if (t.size() >= 0x1C) std::memcpy(t.data() + 0x18, &oemRevision, 4);
  return t;
}

TEST(CppcTableDxe, ATableFileThatStopsEarly) {
  struct Case {
    const char *name;
    std::vector<std::vector<uint8_t>> sections;
    std::vector<std::string> installed;
    const char *message;  // "" none
  };
  const Case cases[] = {
      {"others installed unchanged", {Table("PCCT", 0x6E), Table("APIC", 0x40), Table("SSDT", 0x40, 32)},
       {"PCCT", "APIC", "SSDT"}, ""},
      {"a refused install stops the rest", {Table("XSDT", 0x40), Table("PCCT", 0x6E)}, {},
       "Istall Cppc acpi table:Aborted"},
      {"section shorter than a header", {Table("PCCT", 0x6E), Table("SSDT", 0x24, 32, 0x20), Table("APIC", 0x40)},
       {"PCCT"}, "Size Error"},
      {"header length below 36", {Table("APIC", 0x20, 1, 0x40), Table("PCCT", 0x6E)}, {}, "Size Error"},
      {"header length beyond the section", {Table("APIC", 0x41, 1, 0x40), Table("PCCT", 0x6E)}, {},
       "Size Error"},
      {"PCCT without its first subspace", {Table("PCCT", 0x47), Table("APIC", 0x40)}, {}, "Size Error"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CppcRun run;
    std::vector<zv::FirmwareVolumeSection> sections;
    for (const auto &s : c.sections) sections.push_back({EFI_SECTION_RAW, s});
    run.scenario.OnBoot([&](zv::Platform &p) { zv::AddFirmwareVolumeFile(p, kTableFile, sections); });
    ASSERT_TRUE(run.scenario.Boot()) << run.scenario.Failure();
    EXPECT_EQ(run.scenario.Image("CppcTableDxe")->status, EFI_SUCCESS);
    std::vector<std::string> installed;
    for (size_t i = 0; i < run.tables.size(); i++) installed.push_back(run.Signature(i));
    EXPECT_EQ(installed, c.installed);
    if (*c.message) {
      EXPECT_TRUE(run.scenario.Serial().Text().find(c.message) != std::string::npos) << run.scenario.Serial().Text();
    } else {
      EXPECT_TRUE(run.scenario.Serial().Text().empty()) << run.scenario.Serial().Text();
    }
    EXPECT_EQ(run.outstandingPool, 0u);
  }
}

}  // namespace
