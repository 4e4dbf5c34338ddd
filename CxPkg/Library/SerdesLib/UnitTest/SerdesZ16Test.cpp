// The 16G macro driver against the board's macro models: register sequences
// written from the macro's documentation, the polled waits at their edges,
// the firmware download and a macro's whole bring-up.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <Board/Board.h>
#include <Board/Models/SerdesMacro.h>

#include <Library/HostServicesLib.h>
#include <Library/PlatformLib.h>

#include "../SerdesLibInternal.h"
#include "SerdesFixture.h"

namespace {

using serdes_test::Concat;
using serdes_test::Expand;
using serdes_test::ExpectSequence;
using serdes_test::Format;
using serdes_test::Symbols;

// Fixture for the 16G tests. The string builders below state the expected register writes by rate,
// mode or class, Expand turns them into steps, and Expect runs a driver call against them. The
// helpers here bind the symbols those strings use and bring a macro to the state a later step
// needs, in the order reset, power down, download, clock slice, data slices.
class Z16 : public serdes_test::MacroBoard {
 protected:
  // Returns the model of one macro, through which tests preset registers, change its timing or
  // make it fail without going through the driver.
  zv::SerdesMacro &Macro(uint32_t m) { return board->Soc().serdes.Z16(m); }

  // Data slice n, as the sequences name it.
  static Symbols Slice(uint32_t n) { return {{"D", SERDES_DS(n)}}; }
  // The mailbox words of successive lanes lie 0x24 registers apart, going down: L is 0x1FFC2 for
  // lane 0 and 0x1FFC2 - 0x48 = 0x1FF7A for lane 2. D is bound as well, so one table serves
  // sequences that mix slice registers and mailbox words.
  static Symbols Lane(uint32_t i) {
    return {{"D", SERDES_DS(i)},        {"L", 0x1FFC2 - 0x24 * i}, {"A", 0x1FFC6 - 0x24 * i},
            {"P", 0x1FFC8 - 0x24 * i},  {"B", 0x1FFCA - 0x24 * i}, {"C", 0x1FFCC - 0x24 * i},
            {"E", 0x1FFCE - 0x24 * i},  {"S", 0x1FFDA - 0x24 * i}};
  }

  // Brings a macro to a running firmware with its clock slice calibrated.
  void ClockSliceUp(uint32_t m, uint32_t mode = 1) {
    // The firmware has to be in place before z16_serdes_cs_init, because that call ends in a
    // calibration the firmware carries out. Mode 1 runs with rates 1 and 3, another mode with
    // rates 5 and 8. A failed ASSERT here leaves this helper but not the test that called it.
    z16_serdes_macro_reset(0, m);
    ASSERT_EQ(z16_serdes_cs_power_down(0, m), 0u) << Serial();
    z16_serdes_fw_download(0, m);
    ASSERT_EQ(z16_serdes_cs_init(0, m, mode, 0, mode == 1 ? 1 : 5, mode == 1 ? 3 : 8, 0), 0u) << Serial();
  }
  // Lane mode 1 goes with clock mode 1, other lane modes with clock mode 2. The reset control call
  // comes between clock slice and data slices, and the 0xFF mask may also be given for a 4-lane
  // macro, since lanes it does not have are skipped.
  void MacroUp(uint32_t m, uint32_t laneMode = 1) {
    ClockSliceUp(m, laneMode == 1 ? 1 : 2);
    z16_serdes_macro_reset_ctrl(0, m, 1);
    ASSERT_EQ(z16_serdes_ds_init(0, m, laneMode), 0u) << Serial();
    z16_serdes_ds_post_cfg(0, m, 0xFF);
  }
};

//
// PLL set-up by rate code, both PLLs, both loop-setting sets.
//
std::string Pll0PartA(uint32_t rate, uint32_t bit14) {
  // Rates 1 and 2 share one column and rates 5 to 7 another. Rates 3 and 4 fall through to an
  // empty string, which expands to no steps, so the driver is then expected to write nothing for
  // this part.
  if (rate == 1 || rate == 2) {
    return Format("0x0[14] := %u; 0x2[6:5] := 1; 0x0[10:9] := 1; 0x0[12:11] := 1; 0x0[8:4] := 9; 0x0[3:0] := 8;"
                  "0x2[13:10] := 1; 0x2[9] := 0; 0x2[3:2] := 0; 0x2[1:0] := 0", bit14);
  }
  if (rate >= 5 && rate <= 7) {
    return Format("0x0[14] := %u; 0x2[6:5] := 1; 0x0[10:9] := 2; 0x0[12:11] := 0; 0x0[8:4] := 11; 0x0[3:0] := 10;"
                  "0x2[13:10] := 0; 0x2[9] := 0; 0x2[3:2] := 0; 0x2[1:0] := 0", bit14);
  }
  return "";
}

// With option 0 the rate only picks two values, 3 and 10 for rates 1 and 2 or 20 and 15 otherwise.
// With another option the rate picks the four loop settings placed between a fixed head and tail.
std::string Pll0PartB(uint32_t rate, uint32_t option) {
  const bool pcie = rate == 1 || rate == 2;
  if (option == 0) {
    return Format("0x1F4[9] := 1; 0x1F2[13] := 0; 0x16[15:11] := %d; 0x1F4[11] := 0; 0x1F4[12] := 0;"
                  "0x14[7:4] := %d; 0x14[13:11] := 1; 0x1F8[8] := 0", pcie ? 3 : 20, pcie ? 10 : 15);
  }
  std::string byRate;
  if (pcie) {
    byRate = "0x1F0[13:5] := 50; 0x1F8[14:12] := 1; 0x1F2[12:6] := 31; 0x1F0[15:14] := 0;";
  } else if (rate >= 5 && rate <= 7) {
    byRate = "0x1F0[13:5] := 47; 0x1F8[14:12] := 2; 0x1F2[12:6] := 31; 0x1F0[15:14] := 0;";
  }
  // For rates 3 and 4 byRate is still empty here, yet head and tail are expected: the driver
  // reports the rate and carries on with the common steps.
  return "0x1F8[8] := 1; 0x1F4[9] := 0; 0x16[15:11] := 21;" + byRate +
         "0x1F4[11] := 0; 0x14[13:11] := 0; 0x1F4[12] := 1; 0x14[7:4] := 0; 0x1F2[13] := 1";
}

// Same role as Pll0PartA for the other PLL, but the flag goes to bit 15 of register 0x6, whatever
// the parameter is called. Rates 6 and 7 have no column and give no steps.
std::string Pll1PartA(uint32_t rate, uint32_t bit14) {
  struct Column {
    // Each member is named after the bits it fills: r10_9 to r3_0 belong to register 0x6, r8_3_2
    // is bits 3:2 of register 0x8.
    uint32_t r10_9, r12_11, r8_4, r3_0, r8_3_2;
  } column;
  if (rate == 3 || rate == 4) {
    column = {0, 1, 15, 14, 2};
  } else if (rate == 5) {
    column = {2, 0, 11, 10, 0};
  } else if (rate == 8) {
    column = {0, 1, 11, 10, 0};
  } else {
    return "";
  }
  return Format("0x6[15] := %u; 0x6[14:13] := 1; 0x6[10:9] := %u; 0x6[12:11] := %u; 0x6[8:4] := %u; 0x6[3:0] := %u;"
                "0x8[13:10] := 0; 0x8[9] := 0; 0x8[3:2] := %u; 0x8[1:0] := 0",
                bit14, column.r10_9, column.r12_11, column.r8_4, column.r3_0, column.r8_3_2);
}

// The inputs matter in different branches: mode only under option 0, where it chooses 13 or 20,
// and rate only under the other option. A rate without loop settings still gets the common head
// and tail.
std::string Pll1PartB(uint32_t rate, uint32_t option, uint32_t mode) {
  if (option == 0) {
    return Format("0x1FC[9] := 1; 0x1FA[13] := 0; 0x28[15:11] := %d; 0x1FC[11] := 0; 0x1FC[12] := 0;"
                  "0x26[7:4] := 15; 0x26[13:11] := 1; 0x1FE[8] := 0", mode == 1 ? 13 : 20);
  }
  std::string byRate;
  // Builds the four loop steps in the order the driver must write them; only the three numbers
  // vary by rate, and 0x1F6[15:14] is cleared last.
  auto loop = [](int freq, int control, int camp) {
    return Format("0x1F6[13:5] := %d; 0x1FE[14:12] := %d; 0x1FA[12:6] := %d; 0x1F6[15:14] := 0;", freq, control, camp);
  };
  if (rate == 3 || rate == 4) {
    byRate = loop(16, 2, 101);
  } else if (rate == 5) {
    byRate = loop(42, 1, 38);
  } else if (rate == 8) {
    byRate = loop(53, 3, 29);
  }
  return "0x1FE[8] := 1; 0x1FC[9] := 0; 0x28[15:11] := 21;" + byRate +
         "0x1FC[11] := 0; 0x26[13:11] := 0; 0x1FC[12] := 1; 0x26[7:4] := 0; 0x1FA[13] := 1";
}

// Runs the rates one after another on the same macro without a reset. That works because a field
// step is judged over the value the driver last read, so leftovers from the previous rate do not
// disturb the comparison. The low bit of the rate serves as the flag, so both of its values get
// exercised.
TEST_F(Z16, PllSetUpWritesPartAForItsRatesThenPartBByOption) {
  for (uint32_t option : {0u, 1u}) {
    for (uint32_t rate = 1; rate <= 7; rate++) {
      SCOPED_TRACE(Format("PLL0 rate %u option %u", rate, option));
      board->Serial().Clear();
      // When part A is empty the text starts with a bare semicolon, which Expand skips as an empty
      // item.
      Expect(5, Expand(Pll0PartA(rate, rate & 1) + ";" + Pll0PartB(rate, option)),
             [&] { z16_serdes_cs_cfg_before_calib_pll0(0, 5, rate, option, rate & 1); });
      // Rates 3 and 4 are complained about only where the rate chooses loop settings; under option
      // 0 they pass silently with the non-PCIe values.
      const bool unsupported = option != 0 && (rate == 3 || rate == 4);
      EXPECT_EQ(Serial().find("z16_serdes_cs_cfg_before_calib_pll0 ") != std::string::npos, unsupported) << Serial();
      if (unsupported) {
        EXPECT_NE(Serial().find(Format(" %u not supported!\r\n", rate)), std::string::npos) << Serial();
      }
    }
    // PLL1 with PllOption 0 follows the macro's Mode: 1 for macro 5, 2 for
    // macro 6 of socket 0.
    for (uint32_t m : {5u, 6u}) {
      for (uint32_t rate = 3; rate <= 8; rate++) {
        SCOPED_TRACE(Format("PLL1 rate %u option %u macro %u", rate, option, m));
        board->Serial().Clear();
        Expect(m, Expand(Pll1PartA(rate, rate & 1) + ";" + Pll1PartB(rate, option, m == 6 ? 2 : 1)),
               [&] { z16_serdes_cs_cfg_before_calib_pll1(0, m, rate, option, rate & 1); });
        // Rates 6 and 7 lack both a part A column and loop settings. The first message therefore
        // appears under either option, the second only when the loop settings are looked up.
        const bool unknown = rate == 6 || rate == 7;
        EXPECT_EQ(Serial().find(Format("type not support,type is %X\r\n", rate)) != std::string::npos, unknown);
        EXPECT_EQ(Serial().find("z16_serdes_cs_cfg_before_calib_pll1 ") != std::string::npos, unknown && option != 0);
        // The message prints in hexadecimal: 0x35 is the 53 and 0x1D the 29 that Pll1PartB expects
        // for rate 8.
        EXPECT_EQ(Serial().find("lrh cfg freq 35  camp 1D\r\n") != std::string::npos, rate == 8 && option != 0);
      }
    }
  }

  // Whole registers after a set-up from zero, worked out by hand.
  Make(zv::BoardConfig::Default());
  // These whole words do not pass through the string builders, so they check the field positions
  // independently. Register 0x0 for rate 1 with the flag set is 0x4000 + 0x800 + 0x200 + (9 << 4)
  // + 8 = 0x4A98, and 0x1F0 is 50 << 5 = 0x640.
  z16_serdes_cs_cfg_before_calib_pll0(0, 7, 1, 1, 1);
  z16_serdes_cs_cfg_before_calib_pll1(0, 7, 8, 1, 0);
  struct Word {
    uint32_t reg;
    uint16_t value;
  } words[] = {
      {0x0, 0x4A98},  {0x2, 0x0420},   {0x1F0, 0x0640}, {0x1F8, 0x1100}, {0x16, 0xA800},  {0x1F2, 0x27C0},
      {0x1F4, 0x1000}, {0x14, 0x0000}, {0x6, 0x28BA},   {0x8, 0x0000},   {0x1F6, 0x06A0}, {0x1FE, 0x3100},
      {0x1FA, 0x2740}, {0x28, 0xA800}, {0x1FC, 0x1000}, {0x26, 0x0000},
  };
  for (const Word &w : words) {
    EXPECT_EQ(Macro(7).CsrValue(w.reg), w.value) << std::hex << "CSR 0x" << w.reg;
  }
}

TEST_F(Z16, ClockSliceSetUpPowersThePllsTheFlagsAsk) {
  // From power-on both PLLs are off: Pll0On and Pll1On power both up.
  const std::string head = "0x44[10] := 0; 0x44[9] := 0; 0x44[12] := 0; 0x44[11] := 0; 0x62[14:8] := 16;";
  // Three enable bits of each PLL are cleared and bit 15 of 0x10 or 0x22 is set, first for PLL0,
  // then for PLL1. Only after both have been through this are the enable bits set again.
  const std::string powerUpBoth =
      "0x1C[13] := 0; 0x1C[5] := 0; 0x1E[5] := 0; 0x10[15] := 1;"
      "0x2E[13] := 0; 0x2E[5] := 0; 0x30[5] := 0; 0x22[15] := 1;"
      "0x1C[13] := 1; 0x1C[5] := 1; 0x1E[5] := 1; 0x2E[13] := 1; 0x2E[5] := 1; 0x30[5] := 1;";
  // A power-up visits the slices from 0 to 3, while the power-down further on goes from 3 to 0.
  // The order is part of the check.
  std::string slices;
  for (int n : {0, 1, 2, 3}) {
    slices += Format("D%d+0x100[8] := 1; D%d+0x100[7] := 1;", n, n);
  }
  std::string tail = "0xC[3:2] := 0;";
  for (int n : {0, 1, 2, 3}) {
    tail += Format("D%d+0x126[14:8] := 16;", n);
  }
  const Symbols ds = {{"D0", SERDES_DS(0)}, {"D1", SERDES_DS(1)}, {"D2", SERDES_DS(2)}, {"D3", SERDES_DS(3)}};
  Expect(7, Expand(head + powerUpBoth + slices + Pll0PartA(1, 0) + ";" + Pll0PartB(1, 0) + ";" + Pll1PartA(3, 0) +
                       ";" + Pll1PartB(3, 0, 1) + ";" + tail, ds),
         [&] { EXPECT_EQ(z16_serdes_cs_cfg_before_calib(0, 7, 1, 1, 1, 3, 0, 0), 0u); });

  // PLL0 on and PLL1 off: power up PLL1 only, the slices' bit 7 set again.
  std::string pll1Only =
      "0x2E[13] := 0; 0x2E[5] := 0; 0x30[5] := 0; 0x22[15] := 1;"
      "0x1C[13] := 1; 0x1C[5] := 1; 0x1E[5] := 1; 0x2E[13] := 1; 0x2E[5] := 1; 0x30[5] := 1;";
  // Before PLL1's own registers change, every slice is moved to PLL0 by setting bit 8 and clearing
  // bit 7 of D+0x100. A slice still on PLL1 at that point would lose its clock.
  Expect(7, Expand("0xC[12] := 0;"
                   "D3+0x100[8] := 1; D3+0x100[7] := 0; D2+0x100[8] := 1; D2+0x100[7] := 0;"
                   "D1+0x100[8] := 1; D1+0x100[7] := 0; D0+0x100[8] := 1; D0+0x100[7] := 0;"
                   "0x2E[13] := 0; 0x2E[5] := 0; 0x30[5] := 0; 0x22[15] := 0;"
                   "0x2E[13] := 1; 0x2E[5] := 1; 0x30[5] := 1", ds),
         [&] { EXPECT_EQ(z16_serdes_cs_pll_power_down(0, 7, 1), 0u); });
  EXPECT_EQ(Macro(7).CsrValue(SERDES_DS(2) + 0x100) & 0x180, 0x100) << "clock kept, PLL0 selected";
  // With PLL0 already running, only PLL1 goes through the clearing steps, but the enable bits of
  // both PLLs are written at the end, as in the full power-up.
  Expect(7, Expand(pll1Only + slices, ds), [&] { EXPECT_EQ(z16_serdes_cs_pll_power_up(0, 7, 1), 0u); });

  // The other flag combinations and what each failure prints.
  struct Case {
    uint32_t pll0, pll1;
    const char *failure;
  } cases[] = {
      {1, 1, "[serdes_cs_cfg_before_calib]:pll0 and pll1 power up fail!\r\n"},
      {1, 0, "[serdes_cs_cfg_before_calib]:pll0 power up fail!\r\n"},
      {0, 1, "[serdes_cs_cfg_before_calib]:pll1 power up fail!\r\n"},
  };
  // Each case needs a fresh board, since the power-up steps depend on which PLLs are already on.
  // An empty pllLock means the lock never comes, and the caller's own line must directly follow
  // the time-out line.
  for (const Case &c : cases) {
    Make(zv::BoardConfig::Default());
    Macro(8).Behaviour().pllLock.reset();
    EXPECT_EQ(z16_serdes_cs_cfg_before_calib(0, 8, c.pll0, c.pll1, 1, 3, 0, 0), 2u);
    EXPECT_NE(Serial().find(std::string("cs pll power up timeout!\r\n") + c.failure), std::string::npos) << Serial();
  }
  // The flags start at 9 so that zeros afterwards prove the call wrote them even though it rejects
  // mode 3. Their OR is 0 only if all four are 0.
  uint32_t flags[4] = {9, 9, 9, 9};
  EXPECT_EQ(z16_serdes_pll_select(0, 8, 3, &flags[0], &flags[1], &flags[2], &flags[3], 1, 3), 2u);
  EXPECT_EQ(flags[0] | flags[1] | flags[2] | flags[3], 0u);
  // The same unsupported mode through z16_serdes_cs_init: comparing the whole serial text shows
  // that it stops at the selection and prints nothing else.
  board->Serial().Clear();
  EXPECT_EQ(z16_serdes_cs_init(0, 8, 3, 0, 1, 3, 0), 2u);
  EXPECT_EQ(Serial(), "pll select fail!\r\n");
}

//
// Data slices: before calibration by lane mode, after calibration by lane
// class, the post settings.
//
struct ModeRow {
  // b13 and b12 are bits of D+0x100, r126 fills D+0x126[14:8], r94lo and r94hi fill D+0x94[11:10]
  // and [14:12], and r98 fills D+0x98[15:8]. cls selects the D+0x00 and D+0x14 values before
  // calibration; it is not the lane class stored afterwards, as mode 1 has cls 1 here but lane
  // class 0 there. Row 0 is empty so that the mode can index the table directly.
  uint32_t b13, b12, r126, r94lo, r94hi, r98, cls;
};
// The mode table; modes 1 to 8 (mode 5 on macro 4 gets 1, 1 in the first two).
const ModeRow kModes[9] = {{}, {0, 0, 79, 1, 3, 0, 1}, {0, 0, 79, 0, 1, 32, 0}, {1, 0, 79, 1, 0, 0, 1},
                           {1, 0, 79, 0, 0, 32, 0},    {0, 0, 59, 2, 3, 0, 2},  {0, 0, 59, 1, 3, 0, 1},
                           {0, 0, 59, 0, 1, 32, 0},    {1, 0, 59, 0, 1, 32, 0}};

std::string BeforeCalibration(uint32_t mode, uint32_t macro, bool macro6Socket0) {
  // The mode must be 1 to 8, the extent of the table; the test passes an empty step list for mode
  // 9 instead of calling this.
  ModeRow row = kModes[mode];
  if (mode == 5 && macro == 4) {
    row.b13 = row.b12 = 1;
  }
  const uint32_t tuned = macro6Socket0 ? 1 : 2;
  std::string text = Format(
      "D+0x100[13] := %u; D+0x100[12] := %u; D+0x100[9] := 0; D+0x126[14:8] := %u; D+0x94[9] := 0; D+0x94[8] := 0;"
      "D+0x94[11:10] := %u; D+0x94[14:12] := %u; D+0x98[15:8] := %u; D+0xBE[5:4] := %u; D+0x80[2:0] := 1;",
      row.b13, row.b12, row.r126, row.r94lo, row.r94hi, row.r98, tuned);
  // These modes are written field by field, the others as whole words. The fields of D+0x82 add up
  // to 0x400 + 0x300 + 0xE0 + 0x4 = 0x7E4, with bits 1:0 left as read.
  if (mode == 3 || mode == 4 || mode == 7 || mode == 8) {
    text += "D+0x82[15:12] := 0; D+0x82[11:10] := 1; D+0x82[9:8] := 3; D+0x82[7:5] := 7; D+0x82[4:2] := 1;"
            "D+0x84[15:12] := 0; D+0x84[11:10] := 1; D+0x84[9:8] := 2; D+0x84[7:5] := 2; D+0x84[4:2] := 2;"
            "D+0x86[15:12] := 0; D+0x86[11:10] := 1; D+0x86[9:8] := 2; D+0x86[7:5] := 2; D+0x86[4:2] := 1;"
            "D+0xD2[15:12] := 0; D+0xD2[11:8] := 0; D+0xD2[7:4] := 0; D+0xD2[3:0] := 0;";
  } else {
    text += Format("D+0x82 := 0x7AF8 OR old[1:0]; D+0x84 := 0x3A98; D+0x86 := 0x2A58 OR old[1:0]; D+0xD2 := %s;",
                   mode <= 2 ? "0x47" : "0x7777");
  }
  // Only modes 1 and 5 touch D+0x04, and they differ just in bits 11:10.
  if (mode == 1 || mode == 5) {
    text += Format("D+0x04[9] := 0; D+0x04[8] := 0; D+0x04[11:10] := %u; D+0x04[14:12] := 3; D+0x04[7:6] := 0;"
                   "D+0x04[5:4] := 0; D+0x04[3] := 1; D+0x04[2:0] := 0;", mode == 1 ? 1u : 2u);
  }
  text += Format("D+0x42[10] := 0; D+0x44[1:0] := %u;", tuned);
  // Class 1 puts 26 in the upper field, class 0 puts it in the lower one, and class 2 leaves both
  // at 0.
  const uint32_t upper = row.cls == 1 ? 26 : 0, lower = row.cls == 0 ? 26 : 0;
  text += Format("D+0x00[9:5] := %u; D+0x00[4:0] := %u; D+0x02[15:10] := 53; D+0x02[9:5] := 0; D+0x02[4:0] := 0;"
                 "D+0x14[7:0] := %u; D+0x1E[10:6] := 5", upper, lower, row.cls == 1 ? 255u : 246u);
  return text;
}

TEST_F(Z16, BeforeCalibrationFollowsTheLaneModeTable) {
  for (uint32_t mode = 1; mode <= 9; mode++) {
    for (uint32_t macro : {4u, 5u, 6u}) {
      SCOPED_TRACE(Format("mode %u macro %u", mode, macro));
      board->Serial().Clear();
      // Mode 9 is outside the table, so the empty step list demands that the driver writes nothing
      // and prints only its parameter error. The values read after the loops therefore still come
      // from mode 8.
      Expect(macro, mode <= 8 ? Expand(BeforeCalibration(mode, macro, macro == 6), Slice(2)) : std::vector<serdes_test::Step>{},
             [&] { z16_serdes_ds_cfg_before_calib(0, macro, 2, mode); });
      EXPECT_EQ(Serial() == "z16 ds cfg before calib param error!\r\n", mode == 9);
    }
  }
  // Macro 6 of socket 0 gets 1 in both tuning fields, the others 2.
  EXPECT_EQ((Macro(6).CsrValue(SERDES_DS(2) + 0xBE) >> 4) & 3, 1);
  EXPECT_EQ(Macro(6).CsrValue(SERDES_DS(2) + 0x44) & 3, 1);
  EXPECT_EQ((Macro(5).CsrValue(SERDES_DS(2) + 0xBE) >> 4) & 3, 2);
}

// Expected steps with all three option arguments on. Modes 1 to 4 give lane class 0, modes 5 to 8
// class 1 and higher modes class 2; the class decides most of the steps after the common ones.
std::string AfterCalibration(uint32_t mode) {
  const uint32_t cls = (mode >= 1 && mode <= 4) ? 0 : (mode <= 8 ? 1 : 2);
  std::string text = Format(
      "D+0xD4[13] := %u; D+0xF6[15:9] := 27; D+0xF8[14:11] := 5; D+0xFA[10:0] := 32; D+0xB6[11:8] := 5;"
      "D+0xF8[10:0] := 32; D+0xF8[15] := 1; D+0x14[7:0] := 255;", (mode >= 5 && mode <= 8) ? 1u : 0u);
  // Changes the top fields of words that were written before calibration: for these modes D+0x84
  // goes from 0x3A98 to 0x1A98 and D+0x86 from 0x2A58 to 0x0A58, the rest of each word staying as
  // it was.
  if (mode == 1 || mode == 2) {
    text += "D+0xD2 := 0x3777; D+0x82[15:12] := 7; D+0x84[15:12] := 1; D+0x86[15:12] := 0;";
  }
  // This group up to D+0x94[6] depends on the option arguments; with the three of them at 0 the
  // driver is expected to leave it out.
  text += "D+0xB4[10] := 0; D+0xFA[13] := 1; D+0x9E[15] := 1; D+0xEC[15:13] := 0; D+0xEC[11:8] := 9;"
          "D+0xEE[15:8] := 10; D+0xEE[7:0] := 0; D+0xF0[15:8] := 10; D+0xF0[7:0] := 20; D+0x94[6] := 1;";
  // Stores the lane class in the slice itself. z16_serdes_ds_post_cfg takes no mode and finds the
  // class here, so this write has to come before the post settings.
  text += Format("D+0x60[13:12] := %u;", cls);
  if (cls != 0) {
    text += "D+0x80[13] := 0; D+0xB6[12] := 0;";
  } else {
    text += "D+0x80[13] := 0; D+0x90[15] := 0; D+0x14[9] := 1; D+0x48[0] := 1; D+0x0A[15:0] := 0x3F;"
            "D+0x0C[15:0] := 0xF003; D+0x0E[15:0] := 0xFF00; D+0x10[15:0] := 0x3FF0; D+0x12[15:0] := 0x3FF;"
            "D+0xFE[15:14] := 3; D+0xFE[6:0] := 32;";
  }
  if (cls != 2) {
    text += "D+0x00[11] := 0;";
  }
  if (cls == 1) {
    text += "D+0xD8[15:14] := 1; D+0xFE[13:10] := 4; D+0xCA[10:0] := 2; D+0x102[2] := 1; D+0xE4[15] := 1;"
            "D+0x188[9] := 1;";
  }
  if (cls != 2) {
    text += "D+0x44[4] := 0; D+0x60[14] := 1; D+0x60[3] := 1;";
  }
  return text;
}

// The settings are framed by clearing and setting bit 0 of 0x3FFF0, which holds the
// microcontroller while its mailbox words change and lets it run again afterwards.
std::string PostSettings(uint32_t cls) {
  std::string text = "0x3FFF0[0] := 0;";
  // Classes 0 and 1 share one sequence in which B[14], B[11] and B[0] simply take the class
  // number. Class 2 has its own fields in its own order.
  if (cls <= 1) {
    text += Format("A[15] := 0; A[14] := 1; A[8] := 0; A[9] := 1; A[7:6] := 1; A[3] := 0; A[0] := 1;"
                   "B[14] := %u; B[13] := 1; B[11] := %u; B[10] := 1; B[8] := 1; B[3] := 0; B[0] := %u;"
                   "C[15] := 0; E[11:10] := 1;", cls, cls, cls);
  } else {
    text += "A[15] := 1; E[11:9] := 0; A[0] := 0; C[14] := 0; B[13] := 0; B[14] := 1; B[8] := 0; B[0] := 1;"
            "C[15] := 0; A[7:6] := 1; A[13] := 0; B[11] := 1; A[14] := 0;";
  }
  return text + "A[5] := 1; A[4] := 1; P[3] := 1; B[15] := 1; B[12] := 1; B[9] := 1; B[2] := 1; B[1] := 1;"
                "C[7] := 0; C[6] := 0; C[5] := 0; C[4] := 0; C[3] := 0; C[0] := 1; 0x3FFF0[0] := 1";
}

TEST_F(Z16, AfterCalibrationStoresTheLaneClassThatPostSettingsFollow) {
  struct Case {
    uint32_t mode, cls;
  } cases[] = {{1, 0}, {2, 0}, {4, 0}, {5, 1}, {8, 1}, {9, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(Format("mode %u", c.mode));
    // Bit 11 is set beforehand so that clearing it in classes 0 and 1, and leaving it in class 2,
    // are both visible.
    Macro(9).SetCsr(SERDES_DS(1) + 0x00, 0x0800);
    Expect(9, Expand(AfterCalibration(c.mode), Slice(1)),
           [&] { EXPECT_EQ(z16_serdes_ds_cfg_after_calib(0, 9, 1, c.mode, 1, 1, 1), 0u); });
    EXPECT_EQ((Macro(9).CsrValue(SERDES_DS(1) + 0x60) >> 12) & 3, c.cls);
    EXPECT_EQ(Macro(9).CsrValue(SERDES_DS(1) + 0x00) & 0x0800, c.cls == 2 ? 0x0800 : 0) << "bit 11 left in class 2";
    // The mask 0x2 selects lane 1, the slice just configured, so the steps expected here follow
    // the class which the call above stored.
    Expect(9, Expand(PostSettings(c.cls), Lane(1)), [&] { EXPECT_EQ(z16_serdes_ds_post_cfg(0, 9, 0x2), 0u); });
  }
  // Options off skip their steps.
  Expect(9, Expand("D+0xD4[13] := 0; D+0xF6[15:9] := 27; D+0xF8[14:11] := 5; D+0xFA[10:0] := 32; D+0xB6[11:8] := 5;"
                   "D+0xF8[10:0] := 32; D+0xF8[15] := 1; D+0x14[7:0] := 255; D+0x60[13:12] := 2;"
                   "D+0x80[13] := 0; D+0xB6[12] := 0", Slice(0)),
         [&] { z16_serdes_ds_cfg_after_calib(0, 9, 0, 12, 0, 0, 0); });
  // Lanes beyond a 4-lane macro are not touched even when the mask has them.
  Expect(9, Expand("0x3FFF0[0] := 0; 0x3FFF0[0] := 1"), [&] { z16_serdes_ds_post_cfg(0, 9, 0xF0); });
}

TEST_F(Z16, DataSliceInitVisitsLanesInOrderAndAlternatesMacro4) {
  // Macro 4 in SAS/SATA mode: lanes 0 and 2 PCIe, 1 and 3 SAS; the failure of
  // lane 3's after-calibration step is named.
  MacroUp(4, 5);
  // Odd lanes must show lane class 1 and the value 59 of mode 5, even lanes class 0 and 79. The
  // clock slice set-up had put 16 in D+0x126[14:8], so neither value can be left over from it.
  for (uint32_t lane = 0; lane < 4; lane++) {
    EXPECT_EQ((Macro(4).CsrValue(SERDES_DS(lane) + 0x60) >> 12) & 3, lane & 1) << lane;
    EXPECT_EQ(Macro(4).CsrValue(SERDES_DS(lane) + 0x126) >> 8 & 0x7F, (lane & 1) ? 59 : 79) << lane;
  }
  EXPECT_NE(Serial().find("[z16_serdes_ds_init] z16_serdes_ds_init ok!\r\n"), std::string::npos);

  // An 8-lane macro: before-calibration steps in the order 4 to 7, 3 to 0.
  ClockSliceUp(8);
  z16_serdes_macro_reset_ctrl(0, 8, 1);
  // The clock slice set-up also writes D+0x126 of slices 0 to 3; without clearing the trace those
  // writes would appear in the lane order collected below.
  board->GetBus().ClearTrace();
  EXPECT_EQ(z16_serdes_ds_init(0, 8, 1), 0u);
  std::vector<uint32_t> order;
  for (const zv::BusAccess &a : board->GetBus().Trace()) {
    // Registers are two bytes apart on the bus and slices 0x200 registers apart from 0x4000.
    // Register 0x4926 has low bits 0x126 and gives (0x4926 - 0x4000) / 0x200 = slice 4. The
    // before-calibration step writes this register once per lane, so each lane adds one entry.
    const uint64_t base = gSerdesMacroDesc[0][8].CsrBase;
    const uint64_t reg = (a.address - base) / 2;
    if (a.isWrite && a.address >= base && a.address < base + 0x80000 && reg >= 0x4000 && reg < 0x5000 &&
        (reg & 0x1FF) == 0x126) {
      order.push_back(static_cast<uint32_t>((reg - 0x4000) / 0x200));
    }
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{4, 5, 6, 7, 3, 2, 1, 0}));
  EXPECT_EQ(Macro(8).Status().lanesCalibrated, 0xFFu);
}

//
// Polled waits: the status on read N - 1 succeeds, on read N or never is a
// time-out, and each time-out takes its bound.
//
struct WaitCase {
  const char *name;
  std::function<void(Z16 &)> setUp;                          // brings the macro to the step
  // Sets the model's delay for the awaited status; no value means that the status never comes.
  std::function<void(zv::SerdesMacroBehaviour &, std::optional<zv::VirtualTime>)> time;
  std::function<uint32_t()> run;
  // Chooses how the trigger address is formed: control window base plus a byte offset, or CSR base
  // plus twice the register number.
  bool triggerIsCtrl;
  uint32_t trigger;  // the write whose time the model's delay counts from
  uint32_t polled;   // the CSR the wait reads
  // Fewest reads that must follow the last trigger write when the wait times out.
  uint32_t reads;
  const char *message;
  // For fast polls the lower bound counts the gaps between reads: 50 reads a microsecond apart
  // last at least 49 microseconds.
  zv::VirtualTime minimum, maximum;  // a time-out's duration
};

// The case table's functions receive a plain Z16 reference, through which its protected helpers
// cannot be called. This class makes them public, and the functions cast to it, which is valid
// because the running test object derives from it.
class Z16Waits : public Z16 {
 public:
  // Called explicitly before each run of a case. The macro is brought up with the model's default
  // timing, so the caller must set the tested delay afterwards, or the bring-up itself could time
  // out. Trace and serial text are cleared last, leaving only what the tested call does.
  void Setup(const WaitCase &c) {
    Make(zv::BoardConfig::Default());
    c.setUp(*this);
    board->GetBus().ClearTrace();
    board->Serial().Clear();
  }
  using Z16::ClockSliceUp;
  using Z16::Macro;
  using Z16::MacroUp;
};

TEST_F(Z16Waits, StatusOnTheLastReadIsATimeOut) {
  // The functions in the table name macro 7 themselves, so this number must stay in step with
  // them.
  const uint32_t m = 7;
  const WaitCase cases[] = {
      {"data slice power up", [](Z16 &) {},
       [](auto &b, auto t) { b.slicePower = t; }, [] { return z16_serdes_ds_power(0, 7, 3, 1); }, false,
       SERDES_DS(3) + 0x13C, SERDES_DS(3) + 0x13C, 50, "data slice 3 power up failed!\r\n",
       49 * zv::kMicrosecond, 60 * zv::kMicrosecond},
      {"RX/TX power", [](Z16 &) {},
       [](auto &b, auto t) { b.slicePower = t; }, [] { return z16_serdes_ds_rxtx_power_up(0, 7, 1, 1); }, false,
       SERDES_DS(1) + 0x13C, SERDES_DS(1) + 0x13C, 50, "rx and tx channel of ds 1 power up timeout!\r\n",
       49 * zv::kMicrosecond, 60 * zv::kMicrosecond},
      {"PLL power up", [](Z16 &) {},
       [](auto &b, auto t) { b.pllLock = t; }, [] { return z16_serdes_cs_pll_power_up(0, 7, 1); }, false, 0x22,
       0x188, 50, "cs pll power up timeout!\r\n", 49 * zv::kMicrosecond, 60 * zv::kMicrosecond},
      {"clock slice power down", [](Z16 &) {},
       [](auto &b, auto t) { b.csPowerDown = t.value_or(1000 * zv::kSecond); },
       [] { return z16_serdes_cs_power_down(0, 7); }, true, 0x2A14, 0x188, 50,
       "clock slice power down timeout!\r\n", 49 * zv::kMillisecond, 50 * zv::kMillisecond},
      {"clock slice calibration",
       [](Z16 &t) {
         // Performs by hand the steps that precede calibration and stops short of it, so that the
         // calibration wait is the first thing the measured call meets.
         z16_serdes_cs_power_down(0, 7);
         z16_serdes_fw_download(0, 7);
         z16_serdes_cs_cfg_before_calib(0, 7, 1, 1, 1, 3, 0, 0);
       },
       [](auto &b, auto t) { b.csCalibration = t; }, [] { return z16_serdes_cs_calib_by_fw(0, 7); }, false,
       0x3FFF0, 0x1FFFE, 1000, "clock slice calibration timeout!\r\n", 1000 * zv::kMillisecond,
       1010 * zv::kMillisecond},
      {"data slice calibration",
       [](Z16 &t) {
         // Completes the clock slice first, since the firmware calibrates the data slices only in
         // a later step of the same bring-up.
         static_cast<Z16Waits &>(t).ClockSliceUp(7);
         z16_serdes_macro_reset_ctrl(0, 7, 1);
       },
       [](auto &b, auto t) { b.dsCalibration = t; }, [] { return z16_serdes_ds_calib_by_fw(0, 7, 0xF); }, false,
       0x3FFF0, 0x1FFFE, 1000, "macro7 lane0 data slice calibration timeout!\r\n", 1000 * zv::kMillisecond,
       1010 * zv::kMillisecond},
      {"lane firmware reset", [](Z16 &t) { static_cast<Z16Waits &>(t).MacroUp(7); },
       [](auto &b, auto t) { b.laneReset = t; }, [] { return z16_serdes_ds_lane_reinit(0, 7, 2, 1); }, false,
       0x1FFCC - 0x24 * 2, 0x1FFDA - 0x24 * 2, 20000, "ds firmware reset timeout!\r\n", 2000 * zv::kMillisecond,
       2100 * zv::kMillisecond},
  };
  for (const WaitCase &c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t csr = gSerdesMacroDesc[0][m].CsrBase, ctrl = gSerdesMacroDesc[0][m].CtrlBase;
    const uint64_t trigger = c.triggerIsCtrl ? ctrl + c.trigger : csr + 2ull * c.trigger;

    // Never: a time-out with its message after the bound; the times of the
    // reads give where reads N - 1 and N fall.
    Setup(c);
    // The first run measures the poll rather than assuming its pace: its read times supply the
    // exact delays for the two runs that follow.
    c.time(Macro(m).Behaviour(), std::nullopt);
    zv::VirtualTime start = Now();
    EXPECT_EQ(c.run(), 2u);
    const zv::VirtualTime took = Now() - start;
    EXPECT_GE(took, c.minimum);
    EXPECT_LE(took, c.maximum);
    EXPECT_NE(Serial().find(c.message), std::string::npos) << Serial();
    // The poll's reads: those after the last trigger write before them.
    zv::VirtualTime written = 0, pending = 0;
    // The trigger register may be written several times, so the list restarts when a polled read
    // follows a newer trigger write. A write after the poll, such as the one that holds the
    // microcontroller again after a calibration time-out, has no reads behind it and leaves the
    // list intact.
    std::vector<zv::VirtualTime> reads;
    for (const zv::BusAccess &a : board->GetBus().Trace()) {
      if (a.isWrite && a.address == trigger) {
        pending = a.time;
      } else if (!a.isWrite && a.address == csr + 2ull * c.polled && pending != 0) {
        if (pending != written) {
          written = pending;
          reads.clear();
        }
        reads.push_back(a.time);
      }
    }
    // At least that many, since other reads of the polled register can be in the list. The check
    // also guarantees the two last entries used below.
    ASSERT_GE(reads.size(), c.reads);
    // Delays are taken from the trigger write because that is where the model starts counting, not
    // from the start of the call.
    const zv::VirtualTime readN = reads[reads.size() - 1] - written;
    const zv::VirtualTime readNMinus1 = reads[reads.size() - 2] - written;

    // A status arriving exactly at the last read but one must still be accepted. This relies on
    // virtual time: the same call on a fresh board reads at the same offsets as in the measuring
    // run.
    Setup(c);
    c.time(Macro(m).Behaviour(), readNMinus1);
    EXPECT_EQ(c.run(), 0u) << Serial();
    EXPECT_EQ(Serial().find(c.message), std::string::npos);

    // Here the status is up by the time of the last read, yet the wait must still report a
    // time-out, so the final read does not count as success.
    Setup(c);
    c.time(Macro(m).Behaviour(), readN);
    EXPECT_EQ(c.run(), 2u);
    EXPECT_NE(Serial().find(c.message), std::string::npos) << Serial();
  }
}

TEST_F(Z16, FailuresLeaveWhatTheyCleared) {
  // A slice power change that never completes leaves the three bits at 0.
  for (uint32_t reg : {0x106u, 0xD0u, 0x46u}) {
    // Starts with all bits set so that the cleared ones stand out: bit 0 of 0x106, bit 15 of 0xD0
    // and bit 10 of 0x46.
    Macro(5).SetCsr(SERDES_DS(0) + reg, 0xFFFF);
  }
  Macro(5).Behaviour().slicePower.reset();
  EXPECT_EQ(z16_serdes_ds_power(0, 5, 0, 1), 2u);
  EXPECT_EQ(Macro(5).CsrValue(SERDES_DS(0) + 0x106) & 1, 0);
  EXPECT_EQ(Macro(5).CsrValue(SERDES_DS(0) + 0xD0) & 0x8000, 0);
  EXPECT_EQ(Macro(5).CsrValue(SERDES_DS(0) + 0x46) & 0x400, 0);

  // All power sequences never done: no message from the slice power, one
  // from the RX/TX power.
  Macro(6).Behaviour().allPowerDoneStuck = true;
  board->Serial().Clear();
  EXPECT_EQ(z16_serdes_ds_power(0, 6, 1, 1), 2u);
  EXPECT_EQ(Serial(), "");
  EXPECT_EQ(z16_serdes_ds_rxtx_power_up(0, 6, 1, 1), 2u);
  EXPECT_EQ(Serial(), "all_pwrseq_done err!\r\n");

  // A slice already in the state asked for: only the check.
  board->Serial().Clear();
  // Slice 3 is off from the start, so asking for off must succeed. The empty step list makes a
  // write to either window of the macro a failure.
  Expect(9, {}, [&] { EXPECT_EQ(z16_serdes_ds_power(0, 9, 3, 0), 0u); });
  EXPECT_EQ(Serial(), "<z16_serdes_ds_power> ok!\r\n");

  // A calibration time-out leaves the microcontroller held and the requests cleared.
  Macro(10).Behaviour().dsCalibration.reset();
  // The clock slice still comes up because its calibration has a separate delay in the model; only
  // the data slice wait inside z16_serdes_ds_init runs out.
  ClockSliceUp(10);
  z16_serdes_macro_reset_ctrl(0, 10, 1);
  EXPECT_EQ(z16_serdes_ds_init(0, 10, 1), 2u);
  EXPECT_NE(Serial().find("[z16_serdes_ds_init] z16_serdes_ds_calib_by_fw fail!\r\n"), std::string::npos);
  EXPECT_EQ(Macro(10).CsrValue(0x3FFF0) & 1, 0);
  for (uint32_t lane = 0; lane < 4; lane++) {
    // Bit 15 of a lane's L word is its calibration request, the bit a lane re-initialisation also
    // sets and clears.
    EXPECT_EQ(Macro(10).CsrValue(0x1FFC2 - 0x24 * lane) & 0x8000, 0) << lane;
  }
  Macro(9).Behaviour().csCalibration.reset();
  z16_serdes_fw_download(0, 9);
  z16_serdes_cs_cfg_before_calib(0, 9, 1, 1, 1, 3, 0, 0);
  EXPECT_EQ(z16_serdes_cs_calib_by_fw(0, 9), 2u);
  EXPECT_EQ(Macro(9).CsrValue(0x3FFF0) & 1, 0);
  // The clock slice calibration has its request bits elsewhere: one in 0x1FFE6 and one per lane in
  // 0x1FFC4 and the words 0x24 apart below it.
  EXPECT_EQ(Macro(9).CsrValue(0x1FFE6) & 0x8000, 0);
  for (uint32_t lane = 0; lane < 4; lane++) {
    EXPECT_EQ(Macro(9).CsrValue(0x1FFC4 - 0x24 * lane) & 0x8000, 0) << lane;
  }
}

//
// Firmware.
//
TEST_F(Z16, DownloadWritesEveryWordAMicrosecondApartThenVerifiesAndStarts) {
  std::string words;
  for (uint32_t i = 0; i < Z16_MCU_IMAGE_WORDS; i++) {
    // Image words take every second register number, so word 5 goes to register 0x1800A, which is
    // four bytes per word on the bus.
    words += Format("0x%X := 0x%X;", 0x18000 + 2 * i, Z16McuImage[i]);
  }
  Expect(5, Expand("0x3FFF0[0] := 0;" + words +
                   "0x3FFF2[10] := 0; 0x3FFF2[11] := 0; 0x3FFF4 := 0xC00 OR old[15:0];"
                   "0x3FFFE[3] := 1; 0x3FFFE[2] := 1; 0x3FFFE[1] := 1; 0x3FFFE[0] := 1; 0x3FFFE[4] := 0"),
         [&] { z16_serdes_fw_download(0, 5); });
  const auto trace = board->GetBus().TraceOf(gSerdesMacroDesc[0][5].CsrBase + 2 * 0x18000, 2 * 2 * 16384);
  // One write and one verifying read per word. The first 16384 accesses are the spaced writes and
  // the rest the reads, which the loop checks by index.
  ASSERT_EQ(trace.size(), 2u * 16384);
  for (size_t i = 1; i < 16384; i++) {
    ASSERT_GE(trace[i].time - trace[i - 1].time, zv::kMicrosecond) << i;
    EXPECT_FALSE(trace[16384 + i].isWrite);
  }
  EXPECT_EQ(Serial(), "Macro 5 Download Firmware Success!!\r\n");
  EXPECT_TRUE(Macro(5).Status().imageAccepted);
  // About 16 ms of delays; the report carries it.
  const zv::VirtualTime download = *Macro(5).Progress().downloadEnd - *Macro(5).Progress().downloadStart;
  EXPECT_GE(download, 16384 * zv::kMicrosecond);
  EXPECT_LT(download, 25 * zv::kMillisecond);
  EXPECT_EQ(Macro(5).Report()["download"]["time"], download);

  // A RAM word that reads back wrong: both lines, no success, started all
  // the same, and the firmware never calibrates.
  Macro(6).Behaviour().badRamWord = 5;
  board->Serial().Clear();
  z16_serdes_fw_download(0, 6);
  // The model returns the bad word with its lowest bit inverted. The address printed is the index
  // of the word in the image, not its register number.
  EXPECT_EQ(Serial(), Format("Macro 6 Download Firmware fail!!\r\n"
                             "Address 0x5 , Data in RAM 0x%X , Data in Firmware Database 0x%X\r\n",
                             Z16McuImage[5] ^ 1, Z16McuImage[5]));
  EXPECT_TRUE(Macro(6).Status().started);
  EXPECT_FALSE(Macro(6).Status().imageAccepted);
  // The verify stops at the bad word: words 0 to 5 read back, no further.
  size_t verifyReads = 0;
  // Counts the reads alone, as the window's trace also holds the download's writes.
  for (const zv::BusAccess &a :
       board->GetBus().TraceOf(gSerdesMacroDesc[0][6].CsrBase + 2 * 0x18000, 2 * 2 * 16384)) {
    verifyReads += !a.isWrite;
  }
  EXPECT_EQ(verifyReads, 6u);
  z16_serdes_cs_cfg_before_calib(0, 6, 1, 1, 1, 3, 0, 0);
  EXPECT_EQ(z16_serdes_cs_calib_by_fw(0, 6), 2u);
  EXPECT_NE(Serial().find("clock slice calibration timeout!\r\n"), std::string::npos);

  // The board's image is another: the download succeeds, calibration never does.
  Macro(8).Behaviour().wrongImage = true;
  // The driver only compares the RAM with its own image, so the download passes; the mismatch
  // shows up when the firmware is asked to calibrate and the model refuses.
  z16_serdes_cs_power_down(0, 8);
  z16_serdes_fw_download(0, 8);
  EXPECT_EQ(z16_serdes_cs_init(0, 8, 1, 0, 1, 3, 0), 2u);
  EXPECT_EQ(Macro(8).Report()["calibrations"][0]["refused"], "image not accepted");
}

//
// Lane re-initialisation, as the PCIe port bring-up runs it.
//
TEST_F(Z16, LaneReinitPulsesOnlyItsLaneAndEndsWithItsPostSettings) {
  MacroUp(7);
  board->Serial().Clear();
  const Symbols lane = Lane(2);
  // The RX/TX power is off already: only bit 13 before the reset pulse.
  const std::string rxtxOff = "D+0x13C[13] := 0;";
  // Switching on first repeats the switch-off of bit 13 and clears the two slice bits, then sets
  // D+0x13C[14] before setting those bits again.
  const std::string rxtxOn = "D+0x13C[13] := 0; D+0xD0[15] := 0; D+0x46[10] := 0; D+0x13C[14] := 1;"
                             "D+0xD0[15] := 1; D+0x46[10] := 1;";
  // The control word holds one active-low reset bit per lane: for lane 2 it is 0xFF with bit 2
  // cleared, 0xFB, then 0xFF to release it. C[1] is set at the start, pulsed around the
  // calibration request in L[15], and cleared before the post settings. Status polls in between
  // are reads and need no step.
  Expect(7, Concat({Expand("C[1] := 1;" + rxtxOff + "ctrl 0x2A20 := 0xFB; ctrl 0x2A20 := 0xFF;" + rxtxOn +
                               "A[15] := 0; C[0] := 0", lane),
                    Expand(BeforeCalibration(1, 7, false), lane),
                    Expand("L[11] := 0; L[10] := 0; L[9] := 0; L[8] := 0; L[7] := 0; L[5] := 0; L[2] := 0;"
                           "L[15] := 1; C[1] := 0; C[1] := 1; L[15] := 0",
                           lane),
                    Expand(AfterCalibration(1), lane), Expand("C[1] := 0;" + PostSettings(0), lane)}),
         [&] { EXPECT_EQ(z16_serdes_ds_lane_reinit(0, 7, 2, 1), 0u) << Serial(); });
  EXPECT_EQ(Serial(), "");
  EXPECT_EQ(Macro(7).Status().laneResetPulses[2], 1u);
  EXPECT_EQ(Macro(7).Status().laneResetPulses[1], 0u);

  // An unsupported lane mode is reported and used.
  EXPECT_EQ(z16_serdes_ds_lane_reinit(0, 7, 1, 2), 0u) << Serial();
  EXPECT_EQ(Serial(), "Not supported lane mode 2\r\n");
  // Mode 1 would leave 0 in this field, so 32 shows that the unsupported mode was really applied
  // after the message.
  EXPECT_EQ((Macro(7).CsrValue(SERDES_DS(1) + 0x98) >> 8) & 0xFF, 32) << "mode 2's D+0x98";

  // The lane's own calibration never completes.
  Macro(7).Behaviour().laneCalibration.reset();
  // The lane reset itself still completes; only the later calibration wait runs out, which is why
  // the calibration message is the whole serial text and at least 1000 ms pass.
  board->Serial().Clear();
  const zv::VirtualTime start = Now();
  EXPECT_EQ(z16_serdes_ds_lane_reinit(0, 7, 0, 1), 2u);
  EXPECT_EQ(Serial(), "ds calib timeout!\r\n");
  EXPECT_GE(Now() - start, 1000 * zv::kMillisecond);
}

}  // namespace
