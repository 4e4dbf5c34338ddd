// The 30G macro driver and the bring-up order against the board's macro
// models: register sequences written from the macro's documentation, the
// calibrations with their RAM checks, the transmit taps, and socket 0's
// whole bring-up with its variants.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <Board/Board.h>
#include <Board/Models/SerdesZ30Macro.h>

#include <Library/HostServicesLib.h>
#include <Library/PcieRegLib.h>
#include <Library/PlatformLib.h>

#include "../SerdesLibInternal.h"
#include "SerdesFixture.h"

namespace {

using serdes_test::Expand;
using serdes_test::ExpectSequence;
using serdes_test::Format;
using serdes_test::Symbols;

// Adds to the common board fixture a typed handle on the 30G macro models, a filter over the bus
// trace and a ready-made starting state for the calibration tests. The helpers address socket 0,
// whose macro bases come from gSerdesMacroDesc[0].
class Z30 : public serdes_test::MacroBoard {
 protected:
  zv::SerdesZ30Macro &Macro(uint32_t m) { return board->Soc().serdes.Z30(m); }

  // The CSR writes to macro m since the trace was cleared, as (register, value).
  std::vector<std::pair<uint32_t, uint32_t>> CsrWrites(uint32_t m, uint32_t first, uint32_t last) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    const uint64_t base = gSerdesMacroDesc[0][m].CsrBase;
    // CSR register r sits at byte offset 2 * r, so both the start and the length of the window are
    // doubled. Register 0x1DC, for instance, is looked up at base + 0x3B8, and the division by 2
    // below turns the address back into 0x1DC. Reads in the window are skipped, so an empty result
    // does not mean the register was left untouched.
    for (const zv::BusAccess &a : board->GetBus().TraceOf(base + 2ull * first, 2ull * (last - first + 1))) {
      if (a.isWrite) {
        out.emplace_back(static_cast<uint32_t>((a.address - base) / 2), static_cast<uint32_t>(a.value));
      }
    }
    return out;
  }

  // Macro 3 up to a running calibration image with its PLLs locked.
  void ClockSliceReady(uint32_t m = 3) {
    // The order is reset, power-down, image download, then the clock slice set-up with PLL0 and
    // PLL1 switched on at rates 17 and 18. Calibration tests start from here. A failed ASSERT
    // leaves only this helper, not the test that called it, so the test body still goes on with
    // the failure recorded.
    z30_serdes_macro_reset(0, m);
    ASSERT_EQ(z30_serdes_cs_power_down(0, m), 0u) << Serial();
    z30_serdes_fw_download(0, m, 0, 0);
    ASSERT_EQ(z30_serdes_cs_cfg_before_calib(0, m, 1, 1, 17, 18), 0u) << Serial();
  }
};

//
// PLL set-up: the ten fields of each rate, PLL0 and PLL1.
//
struct RateRow {
  // The number in each field's name is its place in the rate record, not the order of the register
  // writes. PllFields shows which bits each one lands in.
  uint32_t w0, w2, w4, w5, w6, w7, w8, w9, w10, w11;
};
// Indexed directly by the rate code. The nine empty rows keep codes 9 to 18 at their own index and
// double as the all-zero records expected for codes 0 to 8.
const RateRow kRates[19] = {
    {}, {}, {}, {}, {}, {}, {}, {}, {},
    /*  9 */ {0, 0, 1, 1, 1, 9, 8, 0, 1, 1},   /* 10 */ {0, 0, 1, 0, 1, 7, 6, 1, 0, 1},
    /* 11 */ {0, 0, 1, 0, 1, 9, 8, 1, 0, 1},   /* 12 */ {0, 0, 1, 0, 2, 6, 5, 1, 0, 1},
    /* 13 */ {0, 0, 0, 0, 1, 12, 11, 1, 0, 1}, /* 14 */ {0, 0, 0, 0, 1, 13, 12, 1, 0, 1},
    /* 15 */ {0, 0, 0, 0, 1, 14, 13, 1, 0, 1}, /* 16 */ {1, 0, 1, 1, 1, 6, 2, 1, 0, 0},
    /* 17 */ {1, 0, 1, 1, 1, 6, 3, 1, 0, 0},   /* 18 */ {1, 2, 0, 0, 2, 10, 9, 1, 0, 1},
};

// Builds the expected writes for one PLL in the text form that Expand parses. The text ends
// without a semicolon, so a caller that appends more fields must add one first, as the clock slice
// test does between the two PLLs.
std::string PllFields(uint32_t pll, const RateRow &r) {
  if (pll == 0) {
    // The write order differs from the record's: w5 comes after w8, because it belongs to the
    // second register, 0x2. For rate 12, w7 = 6 gives 0x0[8:4] := 6 and w5 = 2 - 1 is not derived
    // but listed as its own value 2 in 0x2[13:10].
    return Format("0x0[14] := %u; 0x2[6:5] := %u; 0x0[10:9] := %u; 0x0[12:11] := %u; 0x0[8:4] := %u; 0x0[3:0] := %u;"
                  "0x2[13:10] := %u; 0x2[9] := %u; 0x2[3:2] := %u; 0x2[1:0] := %u",
                  r.w0, r.w2, r.w4, r.w6, r.w7, r.w8, r.w5, r.w9, r.w10, r.w11);
  }
  // PLL1 is not simply PLL0 moved up by six registers. Here w0 goes to bit 15 rather than 14, and
  // w2 goes to bits 14:13 of the first register rather than to bits 6:5 of the second; the other
  // eight fields keep their bit positions.
  return Format("0x6[15] := %u; 0x6[14:13] := %u; 0x6[10:9] := %u; 0x6[12:11] := %u; 0x6[8:4] := %u; 0x6[3:0] := %u;"
                "0x8[13:10] := %u; 0x8[9] := %u; 0x8[3:2] := %u; 0x8[1:0] := %u",
                r.w0, r.w2, r.w4, r.w6, r.w7, r.w8, r.w5, r.w9, r.w10, r.w11);
}

// Runs each rate from 9 to 18 on both PLLs of macro 3, then one code beyond the 19 records. Code
// 40 must give the same ten writes as a zero record, which pins down what the driver does with an
// index outside its table.
TEST_F(Z30, PllSetUpWritesTheRateRecordInItsOrder) {
  for (uint32_t rate = 9; rate <= 18; rate++) {
    SCOPED_TRACE(Format("rate %u", rate));
    Expect(3, Expand(PllFields(0, kRates[rate])), [&] { z30_serdes_cs_cfg_pll0(0, 3, rate); });
    Expect(3, Expand(PllFields(1, kRates[rate])), [&] { z30_serdes_cs_cfg_pll1(0, 3, rate); });
  }
  // Rates below 9 are zero records; a code past the table is read as one.
  Expect(3, Expand(PllFields(0, RateRow{})), [&] { z30_serdes_cs_cfg_pll0(0, 3, 40); });
}

TEST_F(Z30, ClockSliceSetUpByMacroMode) {
  // These four bits are cleared ahead of the PLL power-up in both macro modes, so the text is
  // shared by the two expectations below.
  const std::string head = "0x44[10] := 0; 0x44[9] := 0; 0x44[12] := 0; 0x44[11] := 0;";
  std::string clocksBoth, clocksPll0;
  // With both PLLs in use, each of the four data slices gets 0x100[3] and 0x100[2] set. In the
  // case with PLL0 alone, further down, bit 2 is written as 0 instead.
  for (int n : {0, 1, 2, 3}) {
    clocksBoth += Format("D%d+0x100[3] := 1; D%d+0x100[2] := 1;", n, n);
  }
  const Symbols ds = {{"D0", SERDES_DS(0)}, {"D1", SERDES_DS(1)}, {"D2", SERDES_DS(2)}, {"D3", SERDES_DS(3)}};
  // For each PLL three bits are cleared and then its bit 15 is set, in 0x10 for PLL0 and 0x22 for
  // PLL1. The three bits are set again only after both PLLs have been through that step, so the
  // last six writes cover the two PLLs together.
  const std::string powerUpBoth =
      "0x1C[13] := 0; 0x1C[5] := 0; 0x1E[5] := 0; 0x10[15] := 1;"
      "0x2E[13] := 0; 0x2E[5] := 0; 0x30[5] := 0; 0x22[15] := 1;"
      "0x1C[13] := 1; 0x1C[5] := 1; 0x1E[5] := 1; 0x2E[13] := 1; 0x2E[5] := 1; 0x30[5] := 1;";
  // Macro 3 (Mode 3): both PLLs, PLL0 at rate 17, PLL1 at rate 18.
  uint32_t on[4];
  // The four outputs are PLL0 on, PLL1 on, and the two rates to use. They are passed straight into
  // the set-up call, so the test covers the selection and the register sequence as one chain.
  ASSERT_EQ(z30_serdes_pll_select(0, 3, &on[0], &on[1], &on[2], &on[3], 17, 18), 0u);
  Expect(3, Expand(head + powerUpBoth + clocksBoth + PllFields(0, kRates[17]) + ";" + PllFields(1, kRates[18]), ds),
         [&] { EXPECT_EQ(z30_serdes_cs_cfg_before_calib(0, 3, on[0], on[1], on[2], on[3]), 0u) << Serial(); });

  // Macro 0 (Mode 0): PLL0 only, so PLL1 is powered down again (8 lanes).
  ASSERT_EQ(z30_serdes_pll_select(0, 0, &on[0], &on[1], &on[2], &on[3], 12, 18), 0u);
  // PLL1 is off in this mode although a rate of 18 was offered for it. The expectation below
  // therefore holds none of the 0x2E, 0x30 and 0x22 power-up writes and no PLL1 rate fields.
  EXPECT_EQ(on[1], 0u);
  std::string up, down;
  // The list gives the slice order the driver has to follow on an 8-lane macro: the upper four
  // ascending, then the lower four descending.
  for (int n : {4, 5, 6, 7, 3, 2, 1, 0}) {
    up += Format("D%d+0x100[3] := 1; D%d+0x100[2] := 0;", n, n);
  }
  Symbols ds8;
  for (int n = 0; n < 8; n++) {
    ds8["D" + std::to_string(n)] = SERDES_DS(n);
  }
  Expect(0, Expand(head + "0x1C[13] := 0; 0x1C[5] := 0; 0x1E[5] := 0; 0x10[15] := 1;"
                          "0x1C[13] := 1; 0x1C[5] := 1; 0x1E[5] := 1;" + up + PllFields(0, kRates[12]), ds8),
         [&] { EXPECT_EQ(z30_serdes_cs_cfg_before_calib(0, 0, on[0], on[1], on[2], on[3]), 0u) << Serial(); });
  // A revision-1 macro reports the power sequence in 0x1DC[0].
  Make(zv::BoardConfig::Default());
  // The revision decides which register the power-up wait polls. The checks below need all three
  // parts: no write to 0x1DC, some access to it, which must then be a read, and no access at all
  // to 0x188, the register polled on the default revision.
  Macro(2).Behaviour().revision = 1;
  board->GetBus().ClearTrace();
  EXPECT_EQ(z30_serdes_cs_pll_power_up(0, 2, 1), 0u);
  EXPECT_EQ(CsrWrites(2, 0x1DC, 0x1DC).size(), 0u);
  EXPECT_FALSE(board->GetBus().TraceOf(gSerdesMacroDesc[0][2].CsrBase + 2 * 0x1DC, 2).empty());
  EXPECT_TRUE(board->GetBus().TraceOf(gSerdesMacroDesc[0][2].CsrBase + 2 * 0x188, 2).empty());
  // A data slice already in the state asked for: only the check.
  board->Serial().Clear();
  // An empty expected sequence means that no CSR write may happen. Slice 5 is still powered down
  // on this new board, so asking for state 0 has to return success without a message.
  Expect(2, {}, [] { EXPECT_EQ(z30_serdes_ds_power(0, 2, 5, 0), 0u); });
  EXPECT_EQ(Serial(), "");
  // A PLL that never locks fails the case with its messages.
  Macro(1).Behaviour().pllLock.reset();
  board->Serial().Clear();
  EXPECT_EQ(z30_serdes_cs_init(0, 1, 12, 0), 2u);
  EXPECT_EQ(Serial(), "cs pll power up timeout!\r\n[serdes_cs_cfg_before_calib]:pll0 power up fail!\r\n"
                      "z30_serdes_cs_cfg_before_calib fail!\r\n");
}

TEST_F(Z30, CalibrationControlBySlice) {
  std::string csMode0, csMode3, ss;
  // Bits 13 to 9 are the part that depends on the macro mode: ones for macro 0, zeros for macro 3.
  // Together with the shared tail, the low 14 bits end as 0x3E07 on macro 0 and as 0x0007 on macro
  // 3.
  for (int bit = 13; bit >= 9; bit--) {
    csMode0 += Format("0x1FFEC[%d] := 1;", bit);
    csMode3 += Format("0x1FFEC[%d] := 0;", bit);
  }
  std::string tail;
  for (int bit = 8; bit >= 3; bit--) {
    tail += Format("0x1FFEC[%d] := 0;", bit);
  }
  tail += "0x1FFEC[2] := 1; 0x1FFEC[1] := 1; 0x1FFEC[0] := 1";
  // The service slice pattern is the reverse of macro 3's clock slice pattern in each of the 14
  // bits: 13 to 3 set and 2 to 0 clear, which gives 0x3FF8. As each bit is written, nothing from
  // an earlier calibration request carries over.
  for (int bit = 13; bit >= 3; bit--) {
    ss += Format("0x1FFEC[%d] := 1;", bit);
  }
  ss += "0x1FFEC[2] := 0; 0x1FFEC[1] := 0; 0x1FFEC[0] := 0";
  Expect(0, Expand(csMode0 + tail), [] { z30_serdes_cs_calib_cfg(0, 0); });
  Expect(3, Expand(csMode3 + tail), [] { z30_serdes_cs_calib_cfg(0, 3); });
  Expect(3, Expand(ss), [] { z30_serdes_ss_calib_cfg(0, 3); });
}

//
// Transmit taps: the sign-and-magnitude fields and the enables.
//
TEST_F(Z30, TransmitTapsEncodeEachRange) {
  // A tap is stored as a 5-bit sign and magnitude: 5 stays 5, while -10 becomes 16 + 10 = 26. One
  // field reaches 15, so c is split over two: 20 becomes 15 and 5, and -20 becomes 31 and 21. The
  // enable byte starts at 0xF0 and adds 1 for a non-zero b, 2 for a, 4 for the upper part of c and
  // 8 for the lower part.
  struct Case {
    int8_t a, b;
    uint8_t main;
    int8_t c;
    uint32_t encA, encB, upper, lower, enable;
  } cases[] = {
      {0, -10, 53, 0, 0, 26, 0, 0, 0xF1},      // preset 0
      {-10, 0, 53, 0, 26, 0, 0, 0, 0xF2},      // preset 1
      {0, 0, 63, 0, 0, 0, 0, 0, 0xF0},         // other preset
      {5, 7, 40, 14, 5, 7, 14, 0, 0xF7},       // TapC at the top of one field
      {0, 0, 40, 15, 0, 0, 15, 0, 0xF4},       // TapC 15: Upper 15, Lower 0
      {0, 0, 40, 20, 0, 0, 15, 5, 0xFC},       // Upper 15 and Lower 5 make +20
      {0, 0, 40, -1, 0, 0, 17, 0, 0xF4},
      {0, 0, 40, -15, 0, 0, 31, 0, 0xF4},
      {0, 0, 40, -20, 0, 0, 31, 21, 0xFC},     // -15 and -5
      {-15, 15, 0, 0, 31, 15, 0, 0, 0xF3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(Format("taps %d %d %u %d", c.a, c.b, c.main, c.c));
    // The main tap is written after the enables, and 0x1A[7] goes to 0 and then to 1 at the very
    // end. That last write starts the load whose completion the driver polls for, so the tap
    // values have to be in place before it.
    Expect(3, Expand(Format("D+0x1E[5:4] := 2; D+0x00[9:5] := %u; D+0x00[4:0] := %u; D+0x02[9:5] := %u;"
                            "D+0x02[4:0] := %u; D+0x16[7:0] := %u; D+0x02[15:10] := %u; D+0x1A[7] := 0; D+0x1A[7] := 1",
                            c.encA, c.encB, c.upper, c.lower, c.enable, c.main),
                     {{"D", SERDES_DS(1)}}),
           [&] { EXPECT_EQ(z30_serdes_tx_ffe_set(0, 3, 1, c.a, c.b, c.main, c.c), 0u); });
  }
  // The tap load never completes: 50 reads a microsecond apart.
  Macro(3).Behaviour().tapLoad.reset();
  board->Serial().Clear();
  // Time here is the model's virtual clock, so the window is exact and does not depend on the
  // speed of the host. Fifty polls one microsecond apart must take at least 50 us, and the margin
  // of 10 us leaves room for the register writes before them.
  const zv::VirtualTime start = Now();
  EXPECT_EQ(z30_serdes_tx_ffe_set(0, 3, 2, 0, 0, 63, 0), 2u);
  EXPECT_EQ(Serial(), "tx ffe set timeout!\r\n");
  EXPECT_GE(Now() - start, 50 * zv::kMicrosecond);
  EXPECT_LT(Now() - start, 60 * zv::kMicrosecond);
}

//
// Data slices by lane mode.
//
TEST_F(Z30, DataSliceSetUpFollowsTheLaneMode) {
  // One row per lane mode, holding the values that differ between modes. The field first is the
  // first value of the zero-squelch lookup, for example 520 for mode 12, and preset selects a row
  // of the tap presets below.
  struct Row {
    uint32_t mode, rx, boost, b80, extra, first, b04_3, b06_5, preset;
  } rows[] = {
      {9, 2, 2, 0, 0, 555, 0, 1, 2},  {10, 0, 0, 0, 0, 552, 0, 1, 0}, {11, 0, 0, 0, 0, 552, 0, 1, 0},
      {12, 0, 0, 0, 0, 520, 0, 1, 0}, {13, 0, 0, 0, 0, 510, 0, 1, 0}, {14, 0, 0, 0, 0, 510, 1, 0, 0},
      {15, 0, 0, 0, 0, 510, 1, 0, 0}, {16, 3, 2, 0, 0, 555, 1, 0, 2}, {17, 0, 0, 1, 3, 555, 1, 0, 0},
      {18, 0, 0, 1, 0, 520, 1, 0, 0},
  };
  // Each preset is a, b, main and c in the argument order of z30_serdes_tx_ffe_set. The rows above
  // use presets 0 and 2, where a and c are 0, so the expected text can write those fields as plain
  // zeros.
  const int presets[3][4] = {{0, -10, 53, 0}, {-10, 0, 53, 0}, {0, 0, 63, 0}};
  for (const Row &r : rows) {
    SCOPED_TRACE(Format("lane mode %u", r.mode));
    const int *p = presets[r.preset];
    // The same sign-and-magnitude rule as in the tap test: -10 becomes 26. A non-zero result also
    // switches the enable byte from 0xF0 to 0xF1 further down.
    const uint32_t encB = p[1] < 0 ? 16 - p[1] : p[1];
    std::string text = Format(
        "D+0x100[14] := 1; D+0x98[9] := 0; D+0x98[8] := 0; D+0x98[12:10] := %u; D+0x98[14:13] := %u;"
        "D+0xC0[12] := 0; D+0xEE[14] := 1; D+0x80[14] := %u; D+0x80[4:3] := %u; D+0x11A[9] := 0; D+0x11A[15:10] := 11;",
        r.rx, r.boost, r.b80, r.extra);
    // The value is split into decimal digits, one for each of 0x82, 0x84 and 0x86. For 520 the
    // digits are 5, 2 and 0: 520 / 100 = 5, 520 / 10 % 10 = 2 and 520 % 10 = 0. The second column
    // is the value for bits 4:3 of the same register.
    const uint32_t digits[3][2] = {{r.first / 100, 1}, {r.first / 10 % 10, 1}, {r.first % 10, 0}};
    // The columns go to bits 15, 14:12, 11:10, 9:8 and 2:0. With digit 5 the first register
    // becomes 0x7AAB: 7 in bits 14:12, 2 in each of the next two fields, 5 in bits 7:5, 1 in bits
    // 4:3 and 3 in bits 2:0.
    const uint32_t fixed[3][5] = {{0, 7, 2, 2, 3}, {0, 1, 1, 1, 3}, {0, 0, 1, 1, 4}};
    const char *regs[3] = {"0x82", "0x84", "0x86"};
    for (int i = 0; i < 3; i++) {
      text += Format("D+%s[15] := %u; D+%s[14:12] := %u; D+%s[11:10] := %u; D+%s[9:8] := %u; D+%s[7:5] := %u;"
                     "D+%s[4:3] := %u; D+%s[2:0] := %u;",
                     regs[i], fixed[i][0], regs[i], fixed[i][1], regs[i], fixed[i][2], regs[i], fixed[i][3], regs[i],
                     digits[i][0], regs[i], digits[i][1], regs[i], fixed[i][4]);
    }
    text += Format("D+0xC8[7:5] := 6; D+0x04[9] := 0; D+0x04[8] := 0; D+0x04[12:10] := %u; D+0x04[14:13] := %u;"
                   "D+0x04[3] := %u; D+0x06[5] := %u; D+0x04[7:6] := 0; D+0x04[2:0] := 0;",
                   r.rx, r.boost, r.b04_3, r.b06_5);
    // The set-up ends with a complete tap load, including the 0 to 1 step on 0x1A[7], so
    // configuring a slice also leaves its transmit taps loaded.
    text += Format("D+0x1E[5:4] := 2; D+0x00[9:5] := 0; D+0x00[4:0] := %u; D+0x02[9:5] := 0; D+0x02[4:0] := 0;"
                   "D+0x16[7:0] := %u; D+0x02[15:10] := %d; D+0x1A[7] := 0; D+0x1A[7] := 1",
                   encB, encB ? 0xF1u : 0xF0u, p[2]);
    Expect(3, Expand(text, {{"D", SERDES_DS(2)}}),
           [&] { EXPECT_EQ(z30_serdes_ds_cfg_before_calib(0, 3, 2, r.mode, 1), 0u) << Serial(); });
  }
  // A lane mode outside 9 to 18 stops at the zero-squelch lookup.
  board->Serial().Clear();
  // The message is compared in full, so the failed lookup must be the one thing reported, and its
  // status 2 must reach the caller.
  EXPECT_EQ(z30_serdes_ds_cfg_before_calib(0, 3, 0, 19, 0), 2u);
  EXPECT_EQ(Serial(), "z30_serdes_get_zero_squelch param fail!\r\n");
  UINT32 first = 0, second = 0;
  EXPECT_EQ(z30_serdes_get_zero_squelch(12, 1, &first, &second), 0u);
  EXPECT_EQ(first, 520u);
  EXPECT_EQ(second, 211u);
}

//
// Polled waits: the status on read N - 1 succeeds, on read N or never is a
// time-out after the wait's bound.
//
struct WaitCase {
  // Describes one wait completely enough for a single loop to test them all: how to get the macro
  // ready, how to set the model's delay, what to call, and which write and which register frame
  // the polling. An empty time passed to the time function stands for a status that never arrives.
  const char *name;
  std::function<void(Z30 &)> setUp;
  std::function<void(zv::SerdesZ30Behaviour &, std::optional<zv::VirtualTime>)> time;
  std::function<uint32_t()> run;
  bool triggerIsCtrl;
  uint32_t trigger;  // the write the model's delay counts from
  uint32_t polled;   // the CSR the wait reads
  const char *message;
  zv::VirtualTime minimum, maximum;  // a time-out's duration
  // A calibration done on the first wait's last read is still seen by the
  // second wait (the done bit stays while the firmware is held): its line.
  const char *secondWait = nullptr;
};

// Makes two protected helpers public. The table's lambdas receive a plain Z30 reference, through
// which a derived class may not reach protected members, so they cast to this type first. The cast
// is valid because the object handed in is the running test itself.
class Z30Waits : public Z30 {
 public:
  using Z30::ClockSliceReady;
  using Z30::Macro;
};

TEST_F(Z30Waits, StatusOnTheLastReadIsATimeOut) {
  using zv::kMicrosecond;
  using zv::kMillisecond;
  auto calibrationReady = [](Z30 &t) { static_cast<Z30Waits &>(t).ClockSliceReady(); };
  // The two power-down delays are plain durations without a "never" value, so 1000 virtual seconds
  // take its place, far beyond the longest wait in the table. For the power-up cases and the
  // others, the empty optional is passed on as it is.
  const WaitCase cases[] = {
      {"data slice power", [](Z30 &) {}, [](auto &b, auto t) { b.slicePower = t; },
       [] { return z30_serdes_ds_power(0, 3, 2, 1); }, false, SERDES_DS(2) + 0x100, SERDES_DS(2) + 0x100,
       "data slice 2 power up failed!\r\n", 49 * kMicrosecond, 60 * kMicrosecond},
      {"PLL power up", [](Z30 &) {}, [](auto &b, auto t) { b.pllLock = t; },
       [] { return z30_serdes_cs_pll_power_up(0, 3, 1); }, false, 0x22, 0x188, "cs pll power up timeout!\r\n",
       49 * kMicrosecond, 60 * kMicrosecond},
      {"PLL power down", [](Z30 &) { z30_serdes_cs_pll_power_up(0, 3, 1); },
       [](auto &b, auto t) { b.pllPowerDown = t.value_or(1000 * zv::kSecond); },
       [] { return z30_serdes_cs_pll_power_down(0, 3, 1); }, false, 0x22, 0x188, "cs pll power down timeout!\r\n",
       49 * kMicrosecond, 60 * kMicrosecond},
      {"clock slice power down", [](Z30 &) {},
       [](auto &b, auto t) { b.csPowerDown = t.value_or(1000 * zv::kSecond); },
       [] { return z30_serdes_cs_power_down(0, 3); }, true, 0x2A18, 0x188, "clock slice power down timeout!\r\n",
       49 * kMillisecond, 51 * kMillisecond},
      {"transmit taps", [](Z30 &) {}, [](auto &b, auto t) { b.tapLoad = t; },
       [] { return z30_serdes_tx_ffe_set(0, 3, 1, 0, -10, 53, 0); }, false, SERDES_DS(1) + 0x1A,
       SERDES_DS(1) + 0x36, "tx ffe set timeout!\r\n", 49 * kMicrosecond, 60 * kMicrosecond},
      {"service slice calibration", calibrationReady, [](auto &b, auto t) { b.ssCalibration = t; },
       [] { return z30_serdes_ss_calib_by_fw(0, 3); }, false, 0x3FFF0, 0x1FFFE,
       "serviceslice calibration timeout!\r\n", 1999 * kMillisecond, 2010 * kMillisecond,
       "serviceslice calibration success!\r\n"},
  };
  for (const WaitCase &c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t csr = gSerdesMacroDesc[0][3].CsrBase, ctrl = gSerdesMacroDesc[0][3].CtrlBase;
    const uint64_t trigger = c.triggerIsCtrl ? ctrl + c.trigger : csr + 2ull * c.trigger;
    // Each of the three runs starts from a new default board, so that the timings measured in the
    // first run hold for the next two. The case's own preparation comes before the delay is
    // changed, since powering up a PLL for the power-down case must still succeed. Clearing the
    // trace and serial text last leaves just the call under test in them.
    auto setUp = [&](std::optional<zv::VirtualTime> time) {
      Make(zv::BoardConfig::Default());
      c.setUp(*this);
      c.time(Macro(3).Behaviour(), time);
      board->GetBus().ClearTrace();
      board->Serial().Clear();
    };

    // The first run never completes. It checks the time-out itself and also supplies the poll
    // times from which the two boundary runs are built.
    setUp(std::nullopt);
    const zv::VirtualTime start = Now();
    EXPECT_EQ(c.run(), 2u);
    EXPECT_GE(Now() - start, c.minimum);
    EXPECT_LE(Now() - start, c.maximum);
    EXPECT_NE(Serial().find(c.message), std::string::npos) << Serial();
    // The reads of the first wait, timed from the last trigger write before them.
    const size_t n = c.polled == 0x1FFFE ? 1000 : 50;
    zv::VirtualTime written = 0;
    std::vector<zv::VirtualTime> reads;
    for (const zv::BusAccess &a : board->GetBus().Trace()) {
      // A later trigger write replaces an earlier one until polling begins: the tap load writes
      // 0x1A[7] as 0 and then 1, and the delay counts from the second. Reads before any trigger
      // write are ignored, which matters for the data slice case, where the trigger and the polled
      // register are the same one.
      if (a.isWrite && a.address == trigger && reads.empty()) {
        written = a.time;
      } else if (!a.isWrite && a.address == csr + 2ull * c.polled && written != 0 && reads.size() < n) {
        reads.push_back(a.time);
      }
    }
    // This has to stop the test on a mismatch, because the lines below index the vector with n - 2
    // and n - 1.
    ASSERT_EQ(reads.size(), n);

    // The delay is set so that the status appears exactly at the last but one poll, for example
    // reads[48] of 50. This is the latest completion that the driver accepts.
    setUp(reads[n - 2] - written);
    EXPECT_EQ(c.run(), 0u) << Serial();
    EXPECT_EQ(Serial().find(c.message), std::string::npos);

    // One poll later the status is there on the final read, yet the call must still report a
    // time-out. Calibration differs: its second wait finds the done bit, so the result is 0 and
    // the success line appears in place of the time-out.
    setUp(reads[n - 1] - written);
    EXPECT_EQ(c.run(), c.secondWait ? 0u : 2u);
    EXPECT_NE(Serial().find(c.secondWait ? c.secondWait : c.message), std::string::npos) << Serial();
  }
}

//
// Calibrations and the RAM check, one table: per fault the messages, the
// waits, the virtual time, the reload and the result.
//
TEST_F(Z30, CalibrationsAndRamErrors) {
  using zv::kMillisecond;
  // Each row injects one fault and fixes what the driver prints, how often it polls, how long it
  // takes, how many code words it writes again and what it returns.
  struct Case {
    const char *name;
    std::function<void(zv::SerdesZ30Behaviour &)> fault;
    std::function<uint32_t()> run;
    const char *messages;
    size_t waitReads;               // reads of 0x1FFFE
    zv::VirtualTime minTime, maxTime;
    size_t reloadWords;
    uint32_t result;
    zv::VirtualTime firstPoll;      // from starting the firmware to the first read of 0x1FFFE
  };
  const std::string ok = "service slice calibration success!\r\n";
  // Read counts show how many waits ran. Two waits of 1000 polls give 2000; a repaired RAM error
  // uses up the first 1000 and then finishes within a few polls of the second, about 1004; a fault
  // that cannot be repaired stops after the first 1000. Clock slice messages that end in "macro3
  // :" reach into the register dump printed after the failure.
  const Case cases[] = {
      {"service slice in time", [](auto &) {}, [] { return z30_serdes_ss_calib_by_fw(0, 3); },
       "service slice calibration success!\r\n", 3, 2 * kMillisecond, 4 * kMillisecond, 0, 0, kMillisecond},
      {"service slice late", [](auto &b) { b.ssCalibration = 1500 * kMillisecond; },
       [] { return z30_serdes_ss_calib_by_fw(0, 3); }, "serviceslice calibration timeout!\r\n", 2000,
       1990 * kMillisecond, 2010 * kMillisecond, 0, 2, kMillisecond},
      {"clock slice never", [](auto &b) { b.csCalibration.reset(); }, [] { return z30_serdes_cs_calib_by_fw(0, 3); },
       "XXXXClockslice calibration timeout!\r\nmacro3 :", 2000, 1990 * kMillisecond, 2010 * kMillisecond, 0, 2,
       2 * kMillisecond},
      {"data slices never", [](auto &b) { b.dsCalibration.reset(); }, [] { return z30_serdes_ds_calib_by_fw(0, 3); },
       "data slice calibration timeout!\r\n", 2000, 1990 * kMillisecond, 2010 * kMillisecond, 0, 2, kMillisecond},
      {"RAM error repaired", [](auto &b) { b.ramError = zv::SerdesZ30Behaviour::RamError{0x9000, false}; },
       [] { return z30_serdes_cs_calib_by_fw(0, 3); },
       "Macro 3 Download Firmware Success!!\r\nSRAM 2bit ECC error detect and FW have been reload!\r\n"
       "Clockslice calibration success!\r\n",
       1004, 1010 * kMillisecond, 1040 * kMillisecond, 1 + 16226, 0, 2 * kMillisecond},  // the test word (in code RAM), the reload
      // The last RAM word below the mailbox area (0xFEC6 on) is tested and reloaded.
      {"RAM error just below the mailbox", [](auto &b) { b.ramError = zv::SerdesZ30Behaviour::RamError{0xFEC4, false}; },
       [] { return z30_serdes_cs_calib_by_fw(0, 3); },
       "Macro 3 Download Firmware Success!!\r\nSRAM 2bit ECC error detect and FW have been reload!\r\n"
       "Clockslice calibration success!\r\n",
       1004, 1010 * kMillisecond, 1040 * kMillisecond, 16226, 0, 2 * kMillisecond},  // the test word lies past the reload
      {"RAM error stuck", [](auto &b) { b.ramError = zv::SerdesZ30Behaviour::RamError{0x1234, true}; },
       [] { return z30_serdes_ss_calib_by_fw(0, 3); },
       "FATAL: SRAM 2bit ECC error detect and can't recover, errAddr is 0x1234!\r\n"
       "serviceslice calibration timeout!\r\n",
       1000, 1000 * kMillisecond, 1010 * kMillisecond, 0, 2, kMillisecond},
      {"RAM error in the mailbox", [](auto &b) { b.ramError = zv::SerdesZ30Behaviour::RamError{0xFEC6, false}; },
       [] { return z30_serdes_ds_calib_by_fw(0, 3); },
       "ERROR: SRAM 2bit ECC error detect on API address, errAddr is 0xFEC6!\r\n"
       "data slice calibration timeout!\r\n",
       1000, 1000 * kMillisecond, 1010 * kMillisecond, 0, 2, kMillisecond},
      {"ROM parity", [](auto &b) { b.romParity = true; }, [] { return z30_serdes_cs_calib_by_fw(0, 3); },
       "FATAL: ROM parity error detect, please change device!\r\nmacro3 :", 1000, 1000 * kMillisecond,
       1010 * kMillisecond, 0, 2, 2 * kMillisecond},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Make(zv::BoardConfig::Default());
    // The fault is in place before the image is downloaded and the macro is set up, so the
    // firmware already runs under it when the timed calibration starts.
    c.fault(Macro(3).Behaviour());
    ClockSliceReady();
    z30_serdes_macro_reset_ctrl(0, 3, 1);
    // A precondition for the data slice rows: the four slices of macro 3 must be powered once the
    // reset control call has returned, otherwise a time-out could come from the set-up rather than
    // from the injected fault.
    for (uint32_t ds = 0; ds < 4; ds++) {
      ASSERT_EQ(Macro(3).Status().slicesPowered >> ds & 1, 1u);
    }
    board->GetBus().ClearTrace();
    board->Serial().Clear();
    const zv::VirtualTime start = Now();
    EXPECT_EQ(c.run(), c.result);
    const zv::VirtualTime took = Now() - start;
    EXPECT_GE(took, c.minTime);
    EXPECT_LE(took, c.maxTime);
    // Compares only the beginning of the serial text, as long as the expected messages, so a
    // register dump that follows a clock slice failure does not have to be spelled out.
    EXPECT_EQ(Serial().substr(0, std::string(c.messages).size()), c.messages) << Serial();
    const uint64_t base = gSerdesMacroDesc[0][3].CsrBase;
    size_t reads = 0, ram = 0;  // polls of the done bit; code words written
    zv::VirtualTime started = 0, firstRead = 0;
    for (const zv::BusAccess &a : board->GetBus().Trace()) {
      reads += !a.isWrite && a.address == base + 2 * 0x1FFFE;
      // Code words lie two registers apart, so 16226 words cover 0x18000 up to but not including
      // 0x1FEC4. That explains the two repaired rows: the test word for 0x9000 falls inside the
      // window and is counted as one extra write, while the one for 0xFEC4 lies just past the end
      // and is not.
      ram += a.isWrite && a.address >= base + 2 * 0x18000 && a.address < base + 2 * (0x18000 + 2 * 16226);
      // Remembers the last start of the firmware before polling begins; restarts after a reload
      // are ignored because reads is no longer 0. On the first poll the counter has just become 1,
      // so the branch below takes the time of that same access.
      if (a.isWrite && a.address == base + 2 * 0x3FFF0 && reads == 0) {
        started = a.time;
      } else if (reads == 1 && firstRead == 0) {
        firstRead = a.time;
      }
    }
    // The tolerance of five reads absorbs small shifts in when the model finishes. It is still far
    // too small to confuse one wait of 1000 polls with two.
    EXPECT_NEAR(double(reads), double(c.waitReads), 5.0);
    // Checks the pause between starting the firmware and the first poll: 2 ms for the clock slice
    // and 1 ms for the other two, with at most 100 us on top.
    EXPECT_GE(firstRead - started, c.firstPoll);
    EXPECT_LT(firstRead - started, c.firstPoll + 100 * zv::kMicrosecond);
    EXPECT_EQ(ram, c.reloadWords);
    if (c.reloadWords != 0) {
      // The reload restarts the firmware, which goes on running.
      EXPECT_EQ(Macro(3).CsrValue(0x3FFF0) & 1, 1);
      EXPECT_EQ(Macro(3).Status().ramError, "repaired");
    }
  }
}

TEST_F(Z30, DataSliceCalibrationRequestsEveryLaneSlot) {
  // The service slice and clock slice calibrations must succeed first, and the reset control call
  // comes before the data slices are calibrated. The trace is cleared after that, so it holds the
  // data slice requests alone.
  ClockSliceReady();
  ASSERT_EQ(z30_serdes_ss_calib_by_fw(0, 3), 0u);
  ASSERT_EQ(z30_serdes_cs_calib_by_fw(0, 3), 0u);
  z30_serdes_macro_reset_ctrl(0, 3, 1);
  board->GetBus().ClearTrace();
  EXPECT_EQ(z30_serdes_ds_calib_by_fw(0, 3), 0u);
  // L(i)[7] set, then cleared, in all eight slots of a 4-lane macro.
  for (uint32_t i = 0; i < 8; i++) {
    // The slots run downwards in steps of 0x24, from 0x1FFC2 for slot 0 to 0x1FFC2 - 0xFC =
    // 0x1FEC6 for slot 7. The last one matches the start of the mailbox area at 0xFEC6 in the RAM
    // error cases.
    const uint32_t l = 0x1FFC2 - 0x24 * i;
    std::vector<uint32_t> bit7;
    for (const auto &w : CsrWrites(3, l, l)) {
      bit7.push_back(w.second >> 7 & 1);
    }
    // Looks at bit 7 over the successive writes: it starts at 0, is 1 at some point and ends at 0.
    // A request that is never raised or never withdrawn fails one of the three checks.
    EXPECT_EQ(bit7.front(), 0u) << i;   // L[1:0] := 3 first
    EXPECT_EQ(bit7.back(), 0u) << i;
    EXPECT_NE(std::find(bit7.begin(), bit7.end(), 1u), bit7.end()) << i;
  }
  // Requests go to all eight slots, but a 4-lane macro has just four lanes to calibrate, hence
  // 0xFF against 0xF.
  EXPECT_EQ(Macro(3).Status().calibrations.back().slots, 0xFFu);
  EXPECT_EQ(Macro(3).Status().lanesCalibrated, 0xFu);
}

TEST_F(Z30, RegisterDumpLines) {
  // The dump steps through every second register, so 0x4 is the third value of the CS00 line. The
  // second mark works the same way: CSDBG60 with its fourth value is word 63, and 0x1FE - 2 * 63
  // puts the start of that block at 0x180.
  Macro(1).SetCsr(0x4, 0xBEEF);
  Macro(1).SetCsr(0x1FE, 0x1234);
  board->Serial().Clear();
  serdes_cs_reg_dump(0, 1);
  const std::string text = Serial();
  // rfind with position 0 can match only at the start, so this is a prefix test, and the first
  // line of the dump must be right to the last digit.
  EXPECT_EQ(text.rfind("macro1 :CS:\r\nCS00: 0x0000 0x0000 0xBEEF 0x0000\r\nCS04: ", 0), 0u) << text;
  for (const char *line : {"\r\nCS60: ", "CSDBG:\r\nCSDBG00: ", "\r\nCSDBG60: 0x0000 0x0000 0x0000 0x1234",
                           "CP:\r\nCP00: ", "\r\nCP12: ", "CSAPI:\r\nCSAPI00: ", "\r\nCSAPI08: "}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(text.find("CSAPI12"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

//
// The bring-up's board side: tables and the lane layouts.
//
TEST_F(Z30, BoardTablesAndLaneLayouts) {
  // One entry per macro, 0 to 10, for each of two sockets. Rows left empty are zero for every
  // macro.
  struct Variant {
    uint8_t v;
    uint32_t socket0[11], socket1[11];
  } variants[] = {
      {0, {}, {}},
      {1, {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1}},
      {2, {0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0}, {}},
      {3, {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1}},
  };
  for (const Variant &v : variants) {
    board->GetBus().Write(SRAM_MBX_SERDES_VARIANT, 1, v.v);
    for (uint32_t m = 0; m < 11; m++) {
      EXPECT_EQ(GetBoardSerdesMacroValue(0, m), v.socket0[m]) << int(v.v) << " " << m;
      EXPECT_EQ(GetBoardSerdesMacroValue(1, m), v.socket1[m]) << int(v.v) << " " << m;
      // Under variant 3 a socket number of 2 gives 1 for macros 4 to 10, the same as socket 1 does
      // there. Under the other variants it gives 0.
      EXPECT_EQ(GetBoardSerdesMacroValue(2, m), v.v == 3 && m >= 4 ? 1u : 0u) << "no tables for socket 2";
    }
  }
  EXPECT_EQ(GetBoardPcieLaneModeIndex(0, 0), 15u);
  EXPECT_EQ(GetBoardPcieLaneModeIndex(0, 2), 13u);
  EXPECT_EQ(GetBoardPcieLaneModeIndex(1, 1), 1u);
  EXPECT_EQ(GetBoardPcieLaneModeIndex(3, 0), 16u);

  // Index 16 touches nothing; core 2 with record 13.
  board->GetBus().ClearTrace();
  // Index 16 is also what the board lookup returned for the last query above. The setter must
  // refuse it with an error code and without a single bus access, reads included.
  EXPECT_EQ(serdes_pcie_core_lane_mode_set(0, 1, 16), 0x10000002u);
  EXPECT_TRUE(board->GetBus().Trace().empty());
  PcieBaseTableInit();
  EXPECT_EQ(serdes_pcie_core_lane_mode_set(0, 2, 13), 0u);
  const zv::PcieBlocks &pcie = board->Soc().pcieBlocks;
  EXPECT_EQ(pcie.Word(0x148380000ULL + 0xB4), 0x01010101u) << "four x2 ports";
  // Each core has its own block of 0x400 bytes, so core 2 is at offset 0x800. The value 0xE4 in
  // the following word is the one the whole bring-up later reports as rxOdr for core 2.
  EXPECT_EQ(pcie.Word(0x148206400ULL + 2 * 0x400) & 3, 3u);
  EXPECT_EQ(pcie.Word(0x148206400ULL + 2 * 0x400 + 4) & 0xFFFF, 0xE4u);

  // z30_zvlink_init: no board record for macro 1, a bad built-in mode.
  board->Serial().Clear();
  board->GetBus().ClearTrace();
  // The third argument selects the board's record when it is 1 and a built-in mode when it is 0.
  // Both calls fail with 2, but the serial text may hold only the message about mode 8, so the
  // missing board record is refused silently. Neither call may write anything.
  EXPECT_EQ(z30_zvlink_init(0, 1, 1, 0), 2u);
  EXPECT_EQ(z30_zvlink_init(0, 1, 0, 8), 2u);
  EXPECT_EQ(Serial(), "z30_zvlink_init not supported 8\r\n");
  for (const zv::BusAccess &a : board->GetBus().Trace()) {
    EXPECT_FALSE(a.isWrite) << std::hex << a.address;
  }
}

TEST_F(Z30, BuiltInRecordBringsUpAMacroOnItsMode) {
  // Macro 2 (Mode 3, 8 lanes) with the built-in record of mode 12.
  EXPECT_EQ(z30_zvlink_init(0, 2, 0, 12), 0u);
  const zv::SerdesZ30Macro::State &s = Macro(2).Status();
  EXPECT_TRUE(s.clockSliceCalibrated) << Serial();
  EXPECT_FALSE(s.serviceSliceCalibrated);
  EXPECT_EQ(s.lanesCalibrated, 0xFFu);
  EXPECT_EQ(s.image, "adaptation");
  for (uint32_t ds = 0; ds < 8; ds++) {
    EXPECT_EQ(Macro(2).CsrValue(SERDES_DS(ds) + 0x100) >> 13 & 1, 1) << "modes 10 to 15 after calibration";
    // Exactly one load per slice: the taps are set once on the way up and not loaded again after
    // calibration.
    EXPECT_EQ(s.tapLoads[ds], 1u);
  }
  EXPECT_EQ((Macro(2).CsrValue(0x0) >> 4) & 0x1F, 6) << "PLL0 rate 12: 0x0[8:4] = 6";
  EXPECT_EQ((Macro(2).CsrValue(0x6) >> 4) & 0x1F, 6) << "PLL1 rate 12";
  EXPECT_EQ(board->Soc().pcieBlocks.Word(0x148070110ULL), 0xF0Fu);
}

}  // namespace

namespace {

//
// Socket 0's whole bring-up on the default board, run once and shared.
//
class BringUp : public ::testing::Test {
 protected:
  // Keeps the board alive together with what was recorded, because the tests read the models'
  // final state long after the bring-up has returned. The trace and serial text are copies, so
  // later accesses to the board do not change them.
  struct Run {
    std::unique_ptr<zv::Board> board;
    EFI_STATUS status = EFI_SUCCESS;
    std::vector<zv::BusAccess> trace;
    std::string serial;
  };

  // Builds a board, makes it the host for the driver through gZvHost, runs the bring-up and takes
  // the records. The mailbox word and the caller's changes to the models come before the trace is
  // cleared, so they do not show up as bring-up steps. The host pointer is reset at the end, so
  // driver calls that need it belong inside this function.
  static Run Bring(zv::BoardConfig config, const std::function<void(zv::Board &)> &before = nullptr) {
    Run run;
    run.board = std::make_unique<zv::Board>(std::move(config));
    gZvHost = run.board->HostServices();
    run.board->GetBus().Write(SRAM_MBX_SERDES_REMOTE, 4, SERDES_REMOTE_MAGIC);
    if (before) {
      before(*run.board);
    }
    run.board->GetBus().ClearTrace();
    run.status = EfiSerdesInitWrap(5);
    run.trace = run.board->GetBus().Trace();
    run.serial = run.board->Serial().Text();
    gZvHost = nullptr;
    return run;
  }
  // The full bring-up runs once for the whole suite. Tests that use the shared run should only
  // read from it, since changes to its board would be visible to the next test.
  static void SetUpTestSuite() { shared = new Run(Bring(zv::BoardConfig::Default())); }
  static void TearDownTestSuite() {
    delete shared;
    shared = nullptr;
  }

  // Where a write goes, as a step of the bring-up: "mux30", "mux16", "pcie",
  // "lane-mask", "accel" or "macro N" for the rest of a macro's writes.
  static std::string Place(const zv::BusAccess &a) {
    for (uint32_t m = 0; m < SERDES_MACRO_COUNT; m++) {
      // The control windows are evenly spaced over all macros, while the CSR windows come in two
      // groups: macros 0 to 3 start at 0x100200000 and the rest at 0x148400000. Macro 3's CSRs
      // thus begin at 0x100200000 + 3 * 0x80000 = 0x100380000, the constant used in the tests
      // below.
      const uint64_t ctrl = 0x200200000ULL + m * 0x10000ULL;
      const uint64_t csr = m < 4 ? 0x100200000ULL + m * 0x80000ULL : 0x148400000ULL + (m - 4) * 0x80000ULL;
      if (a.address >= ctrl && a.address < ctrl + 0x10000) {
        const uint64_t offset = a.address - ctrl;
        // A 30G macro's 0x2A08 := 1 is its multiplexer's third word.
        if (offset == 0x2A00 || offset == 0x2A04 || (m < 4 && offset == 0x2A08)) {
          return m < 4 ? "mux30" : "mux16";
        }
        return "macro " + std::to_string(m);
      }
      if (a.address >= csr && a.address < csr + 0x80000) {
        return "macro " + std::to_string(m);
      }
    }
    if (a.address == 0x148070110ULL) {
      return "lane-mask";
    }
    if (a.address == 0x140002100ULL) {
      return "accel";
    }
    // The range ends exactly where macro 4's CSR window begins, and macro windows have been tested
    // before it, so a macro's write cannot be taken for a PCIe one.
    if (a.address >= 0x148200000ULL && a.address < 0x148400000ULL) {
      return "pcie";
    }
    return "other";
  }

  // A macro's writes reduced to phases.
  static std::vector<std::string> Phases(const std::vector<zv::BusAccess> &trace, uint32_t m) {
    const uint64_t ctrl = 0x200200000ULL + m * 0x10000ULL;
    const uint64_t csr = m < 4 ? 0x100200000ULL + m * 0x80000ULL : 0x148400000ULL + (m - 4) * 0x80000ULL;
    std::vector<std::string> phases;
    // The same register can belong to different phases, so the meaning of a write depends on
    // whether the reset and the release have been seen yet. The trace must therefore be complete
    // and in its original order.
    bool reset = false, released = false;
    for (const zv::BusAccess &a : trace) {
      if (!a.isWrite) {
        continue;
      }
      std::string phase;
      if (a.address >= ctrl && a.address < ctrl + 0x10000) {
        const uint64_t o = a.address - ctrl;
        if (o >= 0x2000 && o <= 0x200C) {
          phase = "mode";
        } else if (m < 4 && o == 0x2A08) {
          continue;  // the multiplexer's word
        } else if (o == 0x2A08 || o == 0x2A0C || o == 0x2A10) {
          // Before the first reset these words are general control set-up, after it they belong to
          // the clock slice. The final 0x2A0C write of a 16G macro thus joins the clock slice
          // phase instead of opening a second control phase.
          phase = reset ? "clock slice" : "control";  // 0x2A0C := 0 after a 16G calibration
        } else if (o == 0x504 || o == 0x50C) {
          phase = "reset";
          reset = true;
        } else if (o >= 0x2A14 && o <= 0x2A1C) {
          phase = "power-down";
        } else if (o == 0x500 || o == 0x508) {
          phase = "release";
          released = true;
        } else if (o == 0x510) {
          phase = "sas-lanes";
        } else {
          continue;
        }
      } else if (a.address >= csr && a.address < csr + 0x80000) {
        const uint64_t reg = (a.address - csr) / 2;
        // The first code word alone marks a download; the remaining words are skipped. A second
        // image therefore appears as a second "download", which is how macro 3's adaptation image
        // is recognised at the end of its list.
        if (reg == 0x18000) {
          phase = "download";
        } else if ((reg == 0x10 || reg == 0x22) && !released) {
          phase = "clock slice";
        } else if (reg >= 0x4000 && reg < 0x6000 && released) {
          phase = "data slices";
        } else {
          continue;
        }
      } else {
        continue;
      }
      // Consecutive writes of one phase collapse into one entry, while a phase that comes back
      // after another one is listed again. Macro 5 shows this with "control" on both sides of
      // "sas-lanes".
      if (phases.empty() || phases.back() != phase) {
        phases.push_back(phase);
      }
    }
    return phases;
  }

  static Run *shared;
};

BringUp::Run *BringUp::shared = nullptr;

TEST_F(BringUp, Socket0InThePlatformsOrder) {
  const Run &run = *shared;
  EXPECT_EQ(run.status, EFI_SUCCESS);
  std::vector<std::string> steps;
  for (const zv::BusAccess &a : run.trace) {
    const std::string place = Place(a);
    // Repeated places are merged in the same way as phases. Macro 3 appears twice because the lane
    // mask is written in the middle of its bring-up.
    if (a.isWrite && place != "other" && (steps.empty() || steps.back() != place)) {
      steps.push_back(place);
    }
  }
  const std::vector<std::string> expected = {"mux30", "macro 3", "lane-mask", "macro 3", "pcie", "mux16", "macro 4",
                                             "macro 9", "accel", "macro 5", "macro 6", "macro 7", "macro 10",
                                             "macro 8"};
  EXPECT_EQ(steps, expected);

  const std::vector<std::string> z16 = {"control", "reset", "power-down", "download", "clock slice", "release",
                                        "data slices"};
  // Puts a macro's own opening phases before the common 16G sequence. The common "control" entry
  // is dropped, so the given head has to end with its own.
  auto with = [&](std::vector<std::string> head) {
    head.insert(head.end(), z16.begin() + 1, z16.end());
    return head;
  };
  EXPECT_EQ(Phases(run.trace, 3), (std::vector<std::string>{"control", "reset", "power-down", "download",
                                                            "clock slice", "release", "data slices", "download"}));
  EXPECT_EQ(Phases(run.trace, 4), with({"mode", "control"}));
  EXPECT_EQ(Phases(run.trace, 9), with({"mode", "control"}));
  EXPECT_EQ(Phases(run.trace, 5), with({"mode", "control", "sas-lanes", "control"}));
  EXPECT_EQ(Phases(run.trace, 6), with({"mode", "control"}));
  for (uint32_t m : {7u, 8u, 10u}) {
    EXPECT_EQ(Phases(run.trace, m), z16) << m;
  }
  // Macro 3 has four lanes: data slices 4 to 7 are never written.
  for (const zv::BusAccess &a : run.trace) {
    // The subtraction wraps for addresses below macro 3's window. The comparison with 0x100380000
    // in the check keeps such values from counting as slice registers.
    const uint64_t reg = (a.address - 0x100380000ULL) / 2;
    EXPECT_FALSE(a.isWrite && a.address >= 0x100380000ULL && reg >= SERDES_DS(4) && reg < SERDES_DS(8))
        << std::hex << reg;
  }
  // Macros 0 to 2 get only their lane multiplexers.
  for (uint32_t m : {0u, 1u, 2u}) {
    EXPECT_EQ(Phases(run.trace, m), std::vector<std::string>{}) << m;
  }

  zv::Board &b = *run.board;
  // The magic value placed in the mailbox before the run must have been cleared by the time the
  // bring-up returns.
  EXPECT_EQ(b.GetBus().Read(SRAM_MBX_SERDES_REMOTE, 4), 0u);
  // Mode words: macro 4 SAS/SATA, 9 PCIe, 5 SATA (M.2 holds a SATA drive), 6 PCIe.
  const uint32_t words[][4] = {{4, 0, 4, 0}, {9, 0, 5, 1}, {5, 1, 0, 0}, {6, 0, 5, 1}};
  for (const auto &w : words) {
    zv::SerdesMacroBase &m = b.Soc().serdes.Macro(w[0]);
    EXPECT_EQ(m.CtrlValue(0x2000), w[1]) << w[0];
    EXPECT_EQ(m.CtrlValue(0x2008), w[2]) << w[0];
    EXPECT_EQ(m.CtrlValue(0x200C), w[3]) << w[0];
  }
  EXPECT_EQ(b.Soc().serdes.Macro(5).CtrlValue(0x510), 0xFFu);
  EXPECT_EQ(b.Soc().serdes.accelWord->Read(0, 4), 0u);
  EXPECT_EQ(b.Soc().pcieBlocks.Word(0x148070110ULL), 0xF0Fu);

  // Every macro comes up; macro 3 with its service slice and the adaptation image.
  const zv::SerdesZ30Macro::State &z30 = b.Soc().serdes.Z30(3).Status();
  EXPECT_TRUE(z30.serviceSliceCalibrated);
  EXPECT_TRUE(z30.clockSliceCalibrated);
  EXPECT_EQ(z30.lanesCalibrated, 0xFu);
  EXPECT_EQ(z30.image, "adaptation");
  for (uint32_t ds = 0; ds < 4; ds++) {
    const zv::SerdesZ30Macro &m = b.Soc().serdes.Z30(3);
    // The value 3 in 0x80[4:3] is the one the data slice table lists for lane mode 17 and for no
    // other mode, so it identifies the mode used. CsrValue is not a const member, hence the cast;
    // the model object itself is not const.
    EXPECT_EQ(const_cast<zv::SerdesZ30Macro &>(m).CsrValue(SERDES_DS(ds) + 0x80) >> 3 & 3, 3) << "lane mode 17";
  }
  const nlohmann::json report = b.Soc().serdes.BringUp(b);
  EXPECT_EQ(report["order"], nlohmann::json({3, 4, 9, 5, 6, 7, 10, 8}));
  for (const nlohmann::json &m : report["macros"]) {
    EXPECT_EQ(m["outcome"], "up") << m.dump();
  }
  const nlohmann::json widths0 = report["pcieCores"][0]["widths"];
  EXPECT_EQ(widths0, nlohmann::json({2, 0, 1, 1, 1, 1, 1, 1})) << "core 0: record 15";
  EXPECT_EQ(report["pcieCores"][1]["widths"], nlohmann::json({4, 0, 0, 0, 0, 0, 0, 0})) << "core 1: record 0";
  EXPECT_EQ(report["pcieCores"][2]["rxOdr"], 0xE4);
  // The cost: the downloads at 1 us a word (two 30G, seven 16G with their
  // read-backs) and the modelled calibrations, in virtual time and MMIO.
  const double seconds = report["time"].get<double>() / zv::kSecond;
  // Nine images are loaded: two for macro 3 and one for each of the seven 16G macros. At 1 us per
  // word that is at least 9 * 16384 us, about 0.147 s.
  EXPECT_GT(seconds, 9 * 16384e-6);
  EXPECT_LT(seconds, 0.5);
  // The 16G downloads count twice because each word is read back: (2 + 14) * 16384 = 262144
  // accesses. The upper limit allows 60000 more for the register set-up and the polling.
  EXPECT_GT(report["mmio"].get<uint64_t>(), (2u + 2u * 7u) * 16384u);
  EXPECT_LT(report["mmio"].get<uint64_t>(), (2u + 2u * 7u) * 16384u + 60000u);
  RecordProperty("bringUpMicroseconds", std::to_string(report["time"].get<double>() / zv::kMicrosecond));
  RecordProperty("bringUpMmio", std::to_string(report["mmio"].get<uint64_t>()));
}

TEST_F(BringUp, VariantsAndFailures) {
  // M.2 PCIe: macro 5 in PCIe mode, no accelerator or SAS lane word. With
  // variant 1, macros 6 to 10 of socket 0 take the PLL option (PLL0's loop
  // settings start with 0x1F8[8] := 1), macro 5 not.
  zv::BoardConfig pcie = zv::BoardConfig::Default();
  // The configuration is edited before the board is built from it, while the model faults further
  // down are injected through the callback, once the models exist.
  pcie.Json()["devices"]["boardStatus"]["m2"] = "pcie";
  pcie.Json()["variantWords"]["SRAM_MBX_SERDES_VARIANT"]["value"] = 1;
  // Macro 3 fails its clock slice and macro 4 its PLLs: the adaptation image
  // still goes to macro 3 and the next macros still come up.
  Run run = Bring(pcie, [](zv::Board &b) {
    b.Soc().serdes.Z30(3).Behaviour().csCalibration.reset();
    b.Soc().serdes.Z16(4).Behaviour().pllLock.reset();
  });
  // Success is returned although two macros fail on purpose. The status does not tell whether each
  // macro came up; the report's outcomes do.
  EXPECT_EQ(run.status, EFI_SUCCESS);
  zv::Board &b = *run.board;
  zv::SerdesMacroBase &five = b.Soc().serdes.Macro(5);
  EXPECT_EQ(five.CtrlValue(0x2000), 0u);
  EXPECT_EQ(five.CtrlValue(0x2008), 5u);
  EXPECT_EQ(five.CtrlValue(0x200C), 1u);
  // In the default run, with a SATA drive fitted, this word is 0xFF. It must stay 0 when the slot
  // holds a PCIe device.
  EXPECT_EQ(five.CtrlValue(0x510), 0u);
  for (const zv::BusAccess &a : run.trace) {
    EXPECT_FALSE(a.isWrite && a.address == 0x140002100ULL) << "no accelerator word in PCIe mode";
  }
  EXPECT_EQ(b.Soc().serdes.Z30(3).Status().image, "adaptation");
  EXPECT_NE(run.serial.find("Clockslice calibration timeout!"), std::string::npos);
  for (uint32_t m = 5; m <= 10; m++) {
    // Matches the variant 1 row of the board table test, where socket 0 has ones from macro 6 on.
    // Macro 5 serves as the counter-check that the option is not applied to each 16G macro.
    EXPECT_EQ(b.Soc().serdes.Macro(m).CsrValue(0x1F8) >> 8 & 1, m >= 6 ? 1 : 0) << m;
  }
  const nlohmann::json report = b.Soc().serdes.BringUp(b);
  // Collected into a map so that the comparison does not depend on the order of the report. Macros
  // 0 to 2 must be missing from it, since an extra entry would also make the maps differ.
  std::map<int, std::string> outcome;
  for (const nlohmann::json &m : report["macros"]) {
    outcome[m["macro"].get<int>()] = m["outcome"];
  }
  EXPECT_EQ(outcome, (std::map<int, std::string>{{3, "failed"}, {4, "failed"}, {5, "up"}, {6, "up"},
                                                 {7, "up"}, {8, "up"}, {9, "up"}, {10, "up"}}));

  // Revision 1 on macro 3: the power sequence read in 0x1DC, the macro up.
  Run rev1 = Bring(zv::BoardConfig::Default(), [](zv::Board &b) { b.Soc().serdes.Z30(3).Behaviour().revision = 1; });
  EXPECT_TRUE(rev1.board->Soc().serdes.Z30(3).Status().clockSliceCalibrated);
  size_t reads188 = 0;
  for (const zv::BusAccess &a : rev1.trace) {
    // Counts reads of macro 3's register 0x188. On revision 1 there must be none in the whole
    // bring-up, so each power wait on the way has to choose its register by the revision.
    reads188 += !a.isWrite && a.address == 0x100380000ULL + 2 * 0x188;
  }
  EXPECT_EQ(reads188, 0u);
}

}  // namespace
