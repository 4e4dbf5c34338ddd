// Board status from the GPIO-expander mirror in SRAM: the M.2 truth table
// and the equipment mode with their messages, the board description's slot
// states, and the PCIe port lists.
#include <string>
#include <vector>

#include "BoardStatusFixture.h"

#include <Board/SocDevices.h>

#include <Library/BoardMiscLib.h>

namespace {

// Masks in the mirror word, named by port and bit: Pxy is bit x * 8 + y, so P17 is bit 15.
constexpr uint32_t P00 = 1u << 0, P05 = 1u << 5, P06 = 1u << 6, P07 = 1u << 7, P17 = 1u << 15;

// Boots the default board, then lets a test overwrite the mirror word directly, which reaches
// input combinations the board description has no name for.
class BoardStatus : public BoardStatusPlatform {
 protected:
  void SetUp() override { Boot(); }
  void SetInputs(uint32_t inputs) {
    // Write takes an offset into the SRAM, so the base is taken off the mirror's address.
    board->Soc().sram->Write(zv::BoardStatus::kMirror - zv::MailboxSram::kBase, 4, inputs);
  }
};

struct M2Case {
  const char *name;
  uint32_t inputs;
  UINT8 isPcie;
  const char *message;
};
// Lets GoogleTest show the case name in a failure instead of the raw bytes of the struct.
void PrintTo(const M2Case &c, std::ostream *os) { *os << c.name; }

class M2Table : public BoardStatus, public ::testing::WithParamInterface<M2Case> {};

TEST_P(M2Table, SlotStateAndMessage) {
  const M2Case &c = GetParam();
  SetInputs(c.inputs);
  // Neither 0 nor 1, so the check below passes only if the call really wrote the output.
  UINT8 isPcie = 0xAA;
  ASSERT_EQ(LibGetM2Status(&isPcie), EFI_SUCCESS);
  EXPECT_EQ(isPcie, c.isPcie);
  EXPECT_NE(Log().find(Printed(c.message)), std::string::npos) << Log();
  // The summary message shows each line separately, which catches two swapped lines that happen to
  // give the same slot state. Each value is 0 or 1, so decimal and hexadecimal digits agree.
  EXPECT_NE(Log().find(Printed("\r LibGetPCA9555Status: 0x0, Port1_Bit7(0x" + std::to_string((c.inputs >> 15) & 1) +
                       ") Port0_Bit6(0x" + std::to_string((c.inputs >> 6) & 1) + ") Port0_Bit7(0x" +
                       std::to_string((c.inputs >> 7) & 1) + ") Port0_Bit5(0x" +
                       std::to_string((c.inputs >> 5) & 1) + ") \n")),
            std::string::npos)
      << Log();

  // Limits the next log search to the output of LibIsM2Pcie.
  board->Serial().Clear();
  EXPECT_EQ(LibIsM2Pcie(), c.isPcie);
  EXPECT_TRUE(Logged("\r m.2 status: 0x" + std::to_string(c.isPcie) + ". \n"));
}

// The three PCIe rows are the combinations of one high line per pair other than P17 with P07.
// AllPresenceLinesHigh shows that P17 with P07 decides even when P06 and P05 are high; the two
// pair rows show that one pair alone is not enough.
INSTANTIATE_TEST_SUITE_P(Inputs, M2Table, ::testing::Values(
  M2Case{"BothOffline", P17 | P07, 0, "\r both m.2 offline \n"},
  M2Case{"AllPresenceLinesHigh", P17 | P06 | P07 | P05, 0, "\r both m.2 offline \n"},
  M2Case{"PcieByP06AndP05", P06 | P05, 1, "\r pcie online \n"},
  M2Case{"PcieByP17AndP05", P17 | P05, 1, "\r pcie online \n"},
  M2Case{"PcieByP06AndP07", P06 | P07, 1, "\r pcie online \n"},
  M2Case{"AllLow", 0, 0, "\r sata ssd online \n"},
  M2Case{"OnlyTheFirstPair", P17 | P06, 0, "\r sata ssd online \n"},
  M2Case{"OnlyTheSecondPair", P07 | P05, 0, "\r sata ssd online \n"},
  M2Case{"EquipModeBitIsNoPresenceLine", P00, 0, "\r sata ssd online \n"}),
  [](const auto &info) { return std::string(info.param.name); });

TEST_F(BoardStatus, M2StatusRefusesANullOutput) { EXPECT_EQ(LibGetM2Status(nullptr), EFI_INVALID_PARAMETER); }

TEST_F(BoardStatus, ExpanderBitsWrapAtTheWord) {
  SetInputs(1u << 3);
  UINT8 value = 0;
  ASSERT_EQ(LibGetPCA9555Status(4, 3, &value), EFI_SUCCESS);  // bit (35 & 31)
  EXPECT_EQ(value, 1);
  EXPECT_TRUE(Logged("\r LibGetPCA9555Status() Rd Input Levels Ret(0) Port(4) Bit(3) Value(0x1)...\n"));
  EXPECT_TRUE(Logged("\r PCA9555 In Port PCA9555 Status(0x8)...(0xA0F80474)\n")) << Log();
}

// P17 is set along with P00, and ~P00 sets every bit but bit 0, so the result can only come from
// bit 0.
TEST_F(BoardStatus, EquipModeFollowsP00) {
  SetInputs(P00 | P17);
  EXPECT_EQ(LibGetEquipMode(), 1u);
  EXPECT_TRUE(Logged(" Y210_HQ_P0_B0_CPU_GPIO1 value is 1\n"));
  EXPECT_TRUE(Logged("EquipMode is open \n"));
  board->Serial().Clear();
  SetInputs(~P00);
  EXPECT_EQ(LibGetEquipMode(), 0u);
  EXPECT_TRUE(Logged("EquipMode is disable \n"));
}

// What the board description says the earlier stage mirrors.
struct SlotCase {
  // The ports and configs of a case list only the leading entries the routine is to write; the
  // test pads the rest.
  const char *name;
  const char *m2;
  int equipMode;
  UINT8 isPcie;
  UINTN equip;
  std::vector<UINT32> ports, configs;
};
void PrintTo(const SlotCase &c, std::ostream *os) { *os << c.name; }

// Derived from BoardStatusPlatform directly, because BoardStatus would already boot the default
// board in SetUp, before the case's description is known.
class Slots : public BoardStatusPlatform, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(Slots, BoardDescriptionGivesTheMirrorAndThePortList) {
  const SlotCase &c = GetParam();
  // Merged over the default devices, so only the slot and the equipment mode differ from the
  // default board.
  Boot({{"boardStatus", {{"m2", c.m2}, {"equipMode", c.equipMode}}}});
  EXPECT_EQ(LibIsM2Pcie(), c.isPcie);
  EXPECT_EQ(LibGetEquipMode(), c.equip);

  std::vector<UINT32> ports(80, 0xFFFFFFFFu), configs(80, 0xFFFFFFFFu);
  // Enable is only compared with 0, so 320 acts like 1 and sets no length.
  BoardGetPciePortMap(ports.data(), configs.data(), 320);
  std::vector<UINT32> expectPorts = c.ports, expectConfigs = c.configs;
  // Padding with the same fill value makes the comparison cover all 80 entries, so a write past
  // the end of the list fails the test too.
  expectPorts.resize(80, 0xFFFFFFFFu);
  expectConfigs.resize(80, 0xFFFFFFFFu);
  EXPECT_EQ(ports, expectPorts);
  EXPECT_EQ(configs, expectConfigs);

  // Enable 0 leaves both arrays as the caller filled them.
  std::vector<UINT32> untouched(80, 0x5A5A5A5Au), untouched2(80, 0x5A5A5A5Au);
  BoardGetPciePortMap(untouched.data(), untouched2.data(), 0);
  EXPECT_EQ(untouched, std::vector<UINT32>(80, 0x5A5A5A5Au));
  EXPECT_EQ(untouched2, std::vector<UINT32>(80, 0x5A5A5A5Au));
}

// In the Pcie row the first two ports are 255, the empty-slot value, while their configurations
// stay 10. EmptyEquipMode gives the same list as Sata: without a PCIe device the equipment mode
// has no effect on the ports.
INSTANTIATE_TEST_SUITE_P(Boards, Slots, ::testing::Values(
  SlotCase{"PcieEquipMode", "pcie", 1, 1, 1, {0, 1, 2, 3, 4, 6, 8, 18}, {10, 10, 9, 9, 10, 8, 6, 10}},
  SlotCase{"Pcie", "pcie", 0, 1, 0, {255, 255, 2, 3, 4, 6, 8, 18}, {10, 10, 9, 9, 10, 8, 6, 10}},
  SlotCase{"Sata", "sata", 0, 0, 0, {4, 6, 8, 18}, {10, 8, 6, 10}},
  SlotCase{"EmptyEquipMode", "empty", 1, 0, 1, {4, 6, 8, 18}, {10, 8, 6, 10}}),
  [](const auto &info) { return std::string(info.param.name); });

}  // namespace
