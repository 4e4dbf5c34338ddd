// The SATA controller's ports as AHCI and SATA describe them, the board
// status mirror, the SATA function's header in the ECAM window, the clock
// change's registers, the PCIe blocks' one address space, and board
// variants over the default board.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <Board/Board.h>

namespace zv {
namespace {

using nlohmann::json;

constexpr uint64_t kSata = 0xA2010000;
constexpr uint64_t kSataCommand = 0xD7418004;  // 74:03.0's command register in the ECAM window
constexpr uint64_t Port(unsigned p, unsigned offset) { return kSata + 0x100 + p * 0x80 + offset; }

// The default board with port 0's device.
Board SataBoard(json port0) {
  BoardConfig config = BoardConfig::Default();
  config.Json()["devices"]["sata"]["ports"] = json::array({port0, {{"device", "none"}}});
  return Board(std::move(config));
}

// The registers answer once the SATA function decodes memory.
Bus &DecodingBus(Board &board) {
  board.GetBus().Write(kSataCommand, 2, 0x2);
  return board.GetBus();
}

// What the processor sees at each step, times from the spin-up in microseconds.
struct Step {
  VirtualTime atUs;
  uint32_t ssts, sig;
};
struct LinkCase {
  const char *name;
  json port;
  std::vector<Step> steps;
};
void PrintTo(const LinkCase &c, std::ostream *os) { *os << c.name; }

class Links : public ::testing::TestWithParam<LinkCase> {};

TEST_P(Links, StatusAndSignatureAfterSpinUp) {
  const LinkCase &c = GetParam();
  Board board = SataBoard(c.port);
  Bus &bus = DecodingBus(board);
  EXPECT_EQ(bus.Read(Port(0, 0x24), 4), 0xFFFFFFFFu);
  EXPECT_EQ(bus.Read(Port(0, 0x28), 4), 0u);
  bus.Write(Port(0, 0x18), 4, 0x2);
  const VirtualTime start = board.GetClock().Now();
  for (const Step &s : c.steps) {
    board.GetClock().AdvanceTo(start + s.atUs * kMicrosecond);
    EXPECT_EQ(bus.Read(Port(0, 0x28), 4), s.ssts) << s.atUs << " us";
    EXPECT_EQ(bus.Read(Port(0, 0x24), 4), s.sig) << s.atUs << " us";
  }
}

INSTANTIATE_TEST_SUITE_P(Devices, Links, ::testing::Values(
  LinkCase{"Optical", {{"device", "optical"}, {"detectUs", 100}, {"linkUpUs", 1000}, {"signatureUs", 5000}},
           {{50, 0, 0xFFFFFFFF}, {100, 1, 0xFFFFFFFF}, {1000, 0x113, 0xFFFFFFFF}, {6000, 0x113, 0xEB140101}}},
  LinkCase{"Disk", {{"device", "disk"}, {"detectUs", 500}, {"linkUpUs", 1000}, {"signatureUs", 2000}},
           {{999, 1, 0xFFFFFFFF}, {3000, 0x113, 0x101}}},
  LinkCase{"NoLink", {{"device", "disk"}, {"faults", {"no-link"}}}, {{100000, 0, 0xFFFFFFFF}}},
  LinkCase{"NoSignature", {{"device", "optical"}, {"linkUpUs", 1000}, {"faults", {"no-signature"}}},
           {{1000, 0x113, 0xFFFFFFFF}, {30000000, 0x113, 0xFFFFFFFF}}},
  LinkCase{"Empty", {{"device", "none"}}, {{100000, 0, 0xFFFFFFFF}}}),
  [](const auto &info) { return std::string(info.param.name); });

// PxSCTL.DET 4 takes the PHY offline; clearing PxCMD spins the port down,
// which the report keeps; the vendor words hold what is written.
TEST(SataPorts, OfflineAndSpinDown) {
  Board board = SataBoard({{"device", "optical"}, {"linkUpUs", 1000}, {"signatureUs", 1000}});
  Bus &bus = DecodingBus(board);
  bus.Write(Port(0, 0x74), 4, 0x2A00000);
  bus.Write(Port(0, 0x18), 4, 0x2);
  board.GetClock().Advance(3 * kMillisecond);
  EXPECT_EQ(bus.Read(Port(0, 0x28), 4), 0x113u);
  bus.Write(Port(0, 0x2C), 4, 4);
  EXPECT_EQ(bus.Read(Port(0, 0x28), 4), 4u);
  bus.Write(Port(0, 0x2C), 4, 0);
  bus.Write(Port(0, 0x18), 4, 0);
  EXPECT_EQ(bus.Read(Port(0, 0x28), 4), 0u);
  EXPECT_EQ(bus.Read(Port(0, 0x74), 4), 0x2A00000u);
  EXPECT_EQ(bus.Read(Port(0, 0x24), 4), 0xEB140101u);  // the last FIS's signature stays
  const json report = board.Soc().sata->ReportJson();
  EXPECT_EQ(report["ports"][0]["switchedOff"], true);
  EXPECT_EQ(report["ports"][1]["switchedOff"], false);
  EXPECT_EQ(bus.Read(kSata + 0x0C, 4), 3u);  // ports 0 and 1 implemented
  EXPECT_THROW(bus.Read(Port(0, 0x28), 2), PlatformFailure);
}

TEST(BoardStatusMirror, FromTheDescriptionAndNotTwice) {
  struct Row {
    const char *m2;
    int equip;
    uint32_t word;
  };
  for (const Row &r : {Row{"empty", 0, 0x80E0}, Row{"pcie", 1, 0x61}, Row{"sata", 1, 0x1}, Row{"sata", 0, 0}}) {
    BoardConfig config = BoardConfig::Default();
    config.Json()["devices"]["boardStatus"] = {{"m2", r.m2}, {"equipMode", r.equip}};
    Board board(std::move(config));
    EXPECT_EQ(board.GetBus().Read(0x200A0F80474, 4), r.word) << r.m2 << " " << r.equip;
    board.Reset(ResetKind::Warm);
    EXPECT_EQ(board.GetBus().Read(0x200A0F80474, 4), r.word) << "after a reset";
  }
  BoardConfig both = BoardConfig::Default();
  both.Json()["variantWords"]["SRAM_MBX_PCA9555_INPUT"] = {{"address", "0x200A0F80474"}, {"width", 4}, {"value", 0}};
  EXPECT_THROW(Board{std::move(both)}, PlatformFailure);
}

// The strap word is the SATA function's command/status word: the
// capabilities bit from its header, memory decoding from whoever enables it.
TEST(SataFunction, StrapWordFollowsTheCommandRegister) {
  Board board;
  Bus &bus = board.GetBus();
  EXPECT_EQ(bus.Read(0xD7418004, 4), 0x00100000u);
  EXPECT_EQ(bus.Read(0xD7418034, 1), 0x40u);
  EXPECT_EQ(bus.Read(0xD7418040, 2), 0x5001u);  // power management, then MSI at 0x50
  EXPECT_EQ(bus.Read(0xD7418050, 2), 0x6005u);
  EXPECT_EQ(bus.Read(0xD7418060, 2), 0x0012u);  // SATA, the last
  bus.Write(0xD7418004, 2, 0x2);
  EXPECT_EQ(bus.Read(0xD7418004, 4), 0x00100002u);
  EXPECT_EQ(board.Soc().pcie->Named("SATA")->Command(), 0x2);
}

// The AHCI registers answer behind the SATA function's BAR 5, which the
// earlier stage left at 0xA2010000: only while memory decoding is on; off,
// reads give all-ones and writes are lost. A reset puts the BAR back.
TEST(SataFunction, RegistersAnswerOnlyWhileTheBarDecodes) {
  Board board;
  Bus &bus = board.GetBus();
  PciFunction &sata = *board.Soc().pcie->Named("SATA");
  EXPECT_EQ(bus.Read(0xD7418024, 4), kSata);
  EXPECT_EQ(board.Soc().sata->Base(), kSata);
  EXPECT_EQ(bus.Read(kSata, 4), 0xFFFFFFFFu) << "decoding off";
  bus.Write(kSata + 0xA0, 4, 0x09411425);
  bus.Write(Port(0, 0x18), 4, 0x2);
  EXPECT_EQ(board.Soc().sata->Word(0xA0), 0u);
  EXPECT_FALSE(board.Soc().sata->History(0).spunUp);

  bus.Write(kSataCommand, 2, 0x2);
  EXPECT_EQ(bus.Read(kSata + 0x0C, 4), 3u);
  bus.Write(kSata + 0xA0, 4, 0x09411425);
  EXPECT_EQ(bus.Read(kSata + 0xA0, 4), 0x09411425u);
  sata.ConfigWrite(4, 2, 0);
  EXPECT_EQ(bus.Read(kSata + 0xA0, 4), 0xFFFFFFFFu);
  EXPECT_EQ(board.Soc().sata->Word(0xA0), 0x09411425u) << "the registers keep their contents";

  // Moved by someone, the block follows the BAR; a reset puts the BAR back
  // where the earlier stage leaves it and clears the registers.
  bus.Write(0xD7418024, 4, 0xE0200000);
  bus.Write(kSataCommand, 2, 0x2);
  EXPECT_EQ(board.Soc().sata->Base(), 0xE0200000u);
  EXPECT_EQ(bus.Read(0xE0200000 + 0xA0, 4), 0x09411425u);
  EXPECT_THROW(bus.Read(kSata + 0xA0, 4), PlatformFailure);
  board.Reset(ResetKind::Warm);
  EXPECT_EQ(board.Soc().sata->Base(), kSata);
  EXPECT_EQ(sata.Command(), 0);
  bus.Write(kSataCommand, 2, 0x2);
  EXPECT_EQ(bus.Read(kSata + 0xA0, 4), 0u);
}

TEST(PcieBlocks, OneFlatSpaceForChipZeroOnly) {
  Board board;
  Bus &bus = board.GetBus();
  bus.Write(0x148220048, 4, 0x20);
  EXPECT_EQ(bus.Read(0x148200000 + 0x20048, 4), 0x20u);
  bus.Write(0x1483D100C, 4, 0x236200);
  EXPECT_EQ(board.Soc().pcieBlocks.Word(0x1483D100C), 0x236200u);
  bus.Write(0x148070110, 4, 0xF0F);
  EXPECT_EQ(bus.Read(0x148070110, 4), 0xF0Fu);
  EXPECT_THROW(bus.Read((1ULL << 45) + 0x148200000, 4), PlatformFailure);
}

TEST(CpuClock, HandshakesAnswerAfterTheirTimes) {
  Board board;
  Bus &bus = board.GetBus();
  Clock &clock = board.GetClock();
  bus.Write(0x90A84400, 4, 1);
  EXPECT_EQ(bus.Read(0x90A85500, 4), 0u);
  bus.Write(0x200924400, 4, 1);
  clock.Advance(20 * kMicrosecond);
  EXPECT_EQ(bus.Read(0x90A85500, 4) & bus.Read(0x200925500, 4), 1u);
  bus.Write(0x940100B4, 4, 2);
  EXPECT_EQ(bus.Read(0x940150B4, 4), 4u);
  clock.Advance(5 * kMicrosecond);
  EXPECT_EQ(bus.Read(0x940150B4, 4), 2u);
  bus.Write(0x90340000, 4, 0x7C280802);  // update bit cleared: lock drops
  EXPECT_EQ(bus.Read(0x90345000, 4), 0u);
  bus.Write(0x90340000, 4, 0x7E280802);
  clock.Advance(49 * kMicrosecond);
  EXPECT_EQ(bus.Read(0x90345000, 4), 0u);
  clock.Advance(kMicrosecond);
  EXPECT_EQ(bus.Read(0x90345000, 4), 1u);
  EXPECT_TRUE(board.Soc().cpuClock->Flagged().empty());
  EXPECT_EQ(board.Soc().cpuClock->ClockAfterHz(), 800000000u);
  EXPECT_THROW(bus.Read(0x90340004, 4), PlatformFailure);  // nothing beside the word
}

// A variant names its base board and changes what it lists.
TEST(BoardVariants, MergedOverTheirBase) {
  // A folder of this run's own: runs side by side must not remove each other's.
  std::string pattern = (std::filesystem::temp_directory_path() / "zv-variant-test-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  {
    std::ofstream(dir / "v.json") << json{{"base", BoardConfig::DefaultPath()},
                                          {"devices", {{"cpuClock", {{"faults", {"lock"}}}}}}}
                                         .dump();
  }
  BoardConfig config = BoardConfig::Load((dir / "v.json").string());
  std::filesystem::remove_all(dir);
  EXPECT_EQ(config.Json()["devices"]["cpuClock"]["faults"], json::array({"lock"}));
  EXPECT_EQ(config.Json()["devices"]["cpuClock"]["pllWord"], "0x7E4C0802");
  EXPECT_EQ(config.Json()["name"], "Marlendor Q17");
  EXPECT_FALSE(config.Json().contains("base"));
  for (const char *variant : {"Q17-M2Pcie-Equip.json", "Q17-M2Empty-SataFaults.json", "Q17-PllLockFault.json"}) {
    EXPECT_NO_THROW(Board(BoardConfig::Load(std::string(ZV_SOURCE_DIR) + "/HostPkg/Board/Variants/" + variant)))
        << variant;
  }
}

}  // namespace
}  // namespace zv
