/** @file
  The 16G macro's first half: power of the clock slice, its two PLLs and the
  data slices, the download of the microcontroller's firmware, the PLL
  set-up by rate code and the clock-slice initialisation around the
  calibration the firmware runs.
**/
#include <Library/BaseLib.h>

#include "SerdesLibInternal.h"

// Brings a 16G macro to the point where its PLLs are calibrated, in steps that the caller runs in
// order. z16_serdes_fw_download loads and starts the microcontroller, which z16_serdes_cs_init
// later relies on for the calibration. That function picks the PLLs, powers and programs them,
// lets the firmware calibrate and then writes the final clock-slice fields. State lives in the
// macro's CSRs, while gSerdesMacroDesc supplies lane count and mode. The PLL power routines take a
// SERDES_CS_TYPE, so the sequence is kept apart from the bit positions and the done test of one
// macro type.
#define Z16_BIT14  0xFFFF   // a part A value that is the caller's Bit14

// With eight lanes, upward goes outward from the middle (4 to 7, then 3 to 0) and downward comes
// back inward (7 to 4, then 0 to 3). The upper half goes first both ways, so one table is not
// simply the other reversed.
static constexpr UINT8  mLanesUp8[]   = { 4, 5, 6, 7, 3, 2, 1, 0 };
static constexpr UINT8  mLanesUp4[]   = { 0, 1, 2, 3 };
static constexpr UINT8  mLanesDown8[] = { 7, 6, 5, 4, 0, 1, 2, 3 };
static constexpr UINT8  mLanesDown4[] = { 3, 2, 1, 0 };

// Returns a pointer to a static table, so the caller frees nothing, and sets Count to the number
// of valid entries. A LaneCount other than 8 is treated as four lanes.
CONST UINT8 *
SerdesLaneOrder (UINT32 Socket, UINT32 Macro, SERDES_LANE_ORDER Order, UINTN *Count)
{
  if (gSerdesMacroDesc[Socket][Macro].LaneCount == 8) {
    *Count = 8;
    return (Order == SerdesLanesUpward) ? mLanesUp8 : mLanesDown8;
  }

  *Count = 4;
  return (Order == SerdesLanesUpward) ? mLanesUp4 : mLanesDown4;
}

// Writes the fields strictly in table order, so the order of entries in the tables below is the
// programming sequence. Base is added to each Reg: 0 addresses the clock slice, and a slice's base
// reuses the same offsets for that slice.
VOID
SerdesFieldsWrite (UINT32 Socket, UINT32 Macro, UINT32 Base, CONST SERDES_FIELD *Fields, UINTN Count)
{
  for (UINTN Index = 0; Index < Count; Index++) {
    Z16Set (Socket, Macro, Base + Fields[Index].Reg, Fields[Index].Msb, Fields[Index].Lsb, Fields[Index].Value);
  }
}

//
// Data-slice power words.
//
#define DS_POWER        0x13C   // 15 request, 14 RX/TX request, 13, 12 up done, 11 RX/TX done
#define DS_POWER_STATUS 0x13E   // 14, 8 down done, 6 all sequences done

// The three bits held at 0 while a data slice's power changes.
static VOID
Z16DsHoldBits (UINT32 Socket, UINT32 Macro, UINT32 D, UINT32 Value, BOOLEAN WithClock)
{
  if (WithClock) {
    Z16Set (Socket, Macro, D + 0x106, 0, 0, Value);
  }

  Z16Set (Socket, Macro, D + 0xD0, 15, 15, Value);
  Z16Set (Socket, Macro, D + 0x46, 10, 10, Value);
}

// All power sequences done, read again once after 10 us.
static BOOLEAN
Z16DsPowerSequencesDone (UINT32 Socket, UINT32 Macro, UINT32 D)
{
  if (Z16Get (Socket, Macro, D + DS_POWER_STATUS, 6, 6) == 1) {
    return TRUE;
  }

  serdes_udelay (10);
  return Z16Get (Socket, Macro, D + DS_POWER_STATUS, 6, 6) == 1;
}

// Changes the power of one data slice: hold the bits, check that no sequence is running, write the
// request, wait for its done bit, release the bits. On must be exactly 0 or 1, because it is
// compared with the one-bit request read back.
UINT32 EFIAPI
z16_serdes_ds_power (UINT32 Socket, UINT32 Macro, UINT32 Ds, UINT32 On)
{
  UINT32 D = SERDES_DS (Ds);

  // These two bits are cleared before the early return below, so a power-up request clears them
  // even when the slice is already on.
  if (On != 0) {
    Z16Set (Socket, Macro, D + DS_POWER, 13, 13, 0);
    Z16Set (Socket, Macro, D + DS_POWER_STATUS, 14, 14, 0);
  }

  if (Z16Get (Socket, Macro, D + DS_POWER, 15, 15) == On) {
    EfiSerialPortPrint ("<z16_serdes_ds_power> ok!\n");
    return SERDES_OK;
  }

  Z16DsHoldBits (Socket, Macro, D, 0, TRUE);
  if (!Z16DsPowerSequencesDone (Socket, Macro, D)) {
    return SERDES_FAIL;
  }

  Z16Set (Socket, Macro, D + DS_POWER, 15, 15, On);
  // The two directions report in different words: power up in DS_POWER bit 12, power down in
  // DS_POWER_STATUS bit 8.
  BOOLEAN Done = (On != 0)
                 ? SerdesPollCsrBit (Socket, Macro, D + DS_POWER, 12, 1, 50, 1, SerdesDelayBeforeRead)
                 : SerdesPollCsrBit (Socket, Macro, D + DS_POWER_STATUS, 8, 1, 50, 1, SerdesDelayBeforeRead);
  if (!Done) {
    EfiSerialPortPrint ("data slice %d power %s failed!\n", Ds, (On == 1) ? "up" : "down");
    return SERDES_FAIL;
  }

  // Released only once the done bit has been seen, so the slice is not let go in the middle of a
  // power change.
  Z16DsHoldBits (Socket, Macro, D, 1, TRUE);
  return SERDES_OK;
}

// Powers the slices one after another in upward order and stops at the first failure, leaving
// later slices untouched. Slices that are already on are passed over quickly, so a repeated call
// is harmless to them.
UINT32 EFIAPI
z16_serdes_macro_ds_power_up (UINT32 Socket, UINT32 Macro)
{
  UINTN       Count;
  CONST UINT8 *Lanes = SerdesLaneOrder (Socket, Macro, SerdesLanesUpward, &Count);

  for (UINTN Index = 0; Index < Count; Index++) {
    if (z16_serdes_ds_power (Socket, Macro, Lanes[Index], 1) != SERDES_OK) {
      return SERDES_FAIL;
    }
  }

  return SERDES_OK;
}

// Same pattern as z16_serdes_ds_power, but for the RX/TX request in bit 14 and without holding the
// 0x106 bit. Despite the name it serves both directions: On is 0 or 1, and bit 11 reports
// completion for either.
UINT32 EFIAPI
z16_serdes_ds_rxtx_power_up (UINT32 Socket, UINT32 Macro, UINT32 Ds, UINT32 On)
{
  UINT32 D = SERDES_DS (Ds);

  Z16Set (Socket, Macro, D + DS_POWER, 13, 13, 0);
  if (Z16Get (Socket, Macro, D + DS_POWER, 14, 14) == On) {
    return SERDES_OK;
  }

  Z16DsHoldBits (Socket, Macro, D, 0, FALSE);
  if (!Z16DsPowerSequencesDone (Socket, Macro, D)) {
    EfiSerialPortPrint ("all_pwrseq_done err!\n");
    return SERDES_FAIL;
  }

  Z16Set (Socket, Macro, D + DS_POWER, 14, 14, On);
  if (!SerdesPollCsrBit (Socket, Macro, D + DS_POWER, 11, 1, 50, 1, SerdesDelayBeforeRead)) {
    EfiSerialPortPrint ("rx and tx channel of ds %d power up timeout!\n", Ds);
    return SERDES_FAIL;
  }

  Z16DsHoldBits (Socket, Macro, D, 1, FALSE);
  return SERDES_OK;
}

//
// Clock slice: PLL0 power 0x10[15] with its enables 0x1C[13], 0x1C[5],
// 0x1E[5]; PLL1 power 0x22[15] with 0x2E[13], 0x2E[5], 0x30[5]; the 16G
// power sequence ends when 0x188[9] reads 1.
//
#define CS_PLL0_POWER   0x10
#define CS_PLL1_POWER   0x22
#define CS_POWER_DONE   0x188

// The Value column is not used here; SerdesPllEnables supplies the value, so that one table serves
// both for clearing and for setting.
static constexpr SERDES_FIELD  mPll0Enables[] = { { 0x1C, 13, 13, 0 }, { 0x1C, 5, 5, 0 }, { 0x1E, 5, 5, 0 } };
static constexpr SERDES_FIELD  mPll1Enables[] = { { 0x2E, 13, 13, 0 }, { 0x2E, 5, 5, 0 }, { 0x30, 5, 5, 0 } };

// Both tables must keep the same number of entries: the conditional then yields an array, and the
// range loop can take its size. With different sizes it would decay to a pointer and not compile.
VOID
SerdesPllEnables (UINT32 Socket, UINT32 Macro, UINT32 Pll, UINT32 Value)
{
  for (CONST SERDES_FIELD &Field : (Pll == 0) ? mPll0Enables : mPll1Enables) {
    Z16Set (Socket, Macro, Field.Reg, Field.Msb, Field.Lsb, Value);
  }
}

// A PLL's enables to 0, then its power bit.
static VOID
SerdesPllPower (UINT32 Socket, UINT32 Macro, UINT32 Pll, UINT32 On)
{
  SerdesPllEnables (Socket, Macro, Pll, 0);
  Z16Set (Socket, Macro, (Pll == 0) ? CS_PLL0_POWER : CS_PLL1_POWER, 15, 15, On);
}

// Every data slice's clock enable and PLL1 select in DS + 0x100.
static VOID
SerdesSliceClocks (UINT32 Socket, UINT32 Macro, CONST SERDES_CS_TYPE *Type, SERDES_LANE_ORDER Order, UINT32 Enable,
                   UINT32 Pll1)
{
  UINTN       Count;
  CONST UINT8 *Lanes = SerdesLaneOrder (Socket, Macro, Order, &Count);

  for (UINTN Index = 0; Index < Count; Index++) {
    Z16Set (Socket, Macro, SERDES_DS (Lanes[Index]) + 0x100, Type->ClockBit, Type->ClockBit, Enable);
    Z16Set (Socket, Macro, SERDES_DS (Lanes[Index]) + 0x100, Type->SelectBit, Type->SelectBit, Pll1);
  }
}

// Has the signature that SERDES_CS_TYPE wants for PowerDone, so the shared PLL routines can call
// it without knowing register 0x188.
static BOOLEAN
Z16CsPowerSequenceDone (UINT32 Socket, UINT32 Macro, UINT32 DelayUs, SERDES_DELAY_AT DelayAt)
{
  return SerdesPollCsrBit (Socket, Macro, CS_POWER_DONE, 9, 1, 50, DelayUs, DelayAt);
}

// Bits 8 and 7 are the clock enable and PLL1 select that SerdesSliceClocks writes in each slice's
// 0x100 word.
static constexpr SERDES_CS_TYPE  mZ16ClockSlice = { 8, 7, Z16CsPowerSequenceDone };

// Both is 0 for PLL0 alone and 1 for both. A PLL0 that is already on is not cycled: with PLL0 on,
// PLL1 off and Both 1, only PLL1 gets a new power request. If all that was asked for is on, it
// returns before touching the slice clocks.
UINT32
SerdesCsPllPowerUp (UINT32 Socket, UINT32 Macro, UINT32 Both, CONST SERDES_CS_TYPE *Type)
{
  if (Z16Get (Socket, Macro, CS_PLL0_POWER, 15, 15) == 1) {
    if ((Both == 0) || (Z16Get (Socket, Macro, CS_PLL1_POWER, 15, 15) == 1)) {
      return SERDES_OK;
    }
  } else {
    SerdesPllPower (Socket, Macro, 0, 1);
  }

  if (Both == 1) {
    SerdesPllPower (Socket, Macro, 1, 1);
  }

  if (!Type->PowerDone (Socket, Macro, 1, SerdesDelayBeforeRead)) {
    EfiSerialPortPrint ("cs pll power up timeout!\n");
    return SERDES_FAIL;
  }

  // The enables go up only after the power sequence has ended, and the slices get their clock
  // last, once the PLLs feeding them are enabled.
  SerdesPllEnables (Socket, Macro, 0, 1);
  if (Both == 1) {
    SerdesPllEnables (Socket, Macro, 1, 1);
  }

  SerdesSliceClocks (Socket, Macro, Type, SerdesLanesUpward, 1, Both);
  return SERDES_OK;
}

// Pll1Only 1 takes down PLL1 and keeps PLL0; 0 takes down both. It returns early when the PLLs
// concerned already read as off, so the slice clocks are then left alone.
UINT32
SerdesCsPllPowerDown (UINT32 Socket, UINT32 Macro, UINT32 Pll1Only, CONST SERDES_CS_TYPE *Type)
{
  if (Z16Get (Socket, Macro, CS_PLL1_POWER, 15, 15) == 0) {
    if ((Pll1Only == 1) || (Z16Get (Socket, Macro, CS_PLL0_POWER, 15, 15) == 0)) {
      return SERDES_OK;
    }
  }

  // Bit 12 of 0xC is dropped before the clocks change; z16_serdes_cs_cfg_after_calib sets it again
  // at the end of the initialisation.
  Z16Set (Socket, Macro, 0xC, 12, 12, 0);

  // The slices leave PLL1 before it loses power. Pll1Only doubles as the clock enable: with 1 the
  // slices keep a clock and select PLL0, with 0 their clock is switched off because no PLL will
  // remain.
  SerdesSliceClocks (Socket, Macro, Type, SerdesLanesDownward, Pll1Only, 0);
  SerdesPllPower (Socket, Macro, 1, 0);
  if (Pll1Only == 0) {
    SerdesPllPower (Socket, Macro, 0, 0);
  }

  if (!Type->PowerDone (Socket, Macro, 1, SerdesDelayBeforeRead)) {
    EfiSerialPortPrint ("cs pll power down timeout!\n");
    return SERDES_FAIL;
  }

  SerdesPllEnables (Socket, Macro, 1, 1);
  if (Pll1Only == 0) {
    SerdesPllEnables (Socket, Macro, 0, 1);
  }

  return SERDES_OK;
}

UINT32 EFIAPI
z16_serdes_cs_pll_power_up (UINT32 Socket, UINT32 Macro, UINT32 Both)
{
  return SerdesCsPllPowerUp (Socket, Macro, Both, &mZ16ClockSlice);
}

UINT32 EFIAPI
z16_serdes_cs_pll_power_down (UINT32 Socket, UINT32 Macro, UINT32 Pll1Only)
{
  return SerdesCsPllPowerDown (Socket, Macro, Pll1Only, &mZ16ClockSlice);
}

// Runs the clock slice's power request by hand through the control registers, with the 10 us
// pauses separating the steps. It does not end with everything off: both PLLs' enables are set and
// all data slices are powered up, and a slice that fails makes the whole call fail.
UINT32 EFIAPI
z16_serdes_cs_power_down (UINT32 Socket, UINT32 Macro)
{
  serdes_ctrl_write32 (Socket, Macro, SERDES_CTRL_CS_PD_REQ, 0);
  serdes_ctrl_write32 (Socket, Macro, SERDES_CTRL_CS_PD_ACK, 0);
  serdes_udelay (10);
  serdes_ctrl_write32 (Socket, Macro, SERDES_CTRL_CS_PD_ACK, 3);
  serdes_udelay (10);
  serdes_ctrl_write32 (Socket, Macro, SERDES_CTRL_CS_PD_REQ, 1);

  // Waits 1000 us per poll instead of the 1 us used for the PLLs, and reads before the first
  // delay.
  if (!Z16CsPowerSequenceDone (Socket, Macro, 1000, SerdesDelayAfterRead)) {
    EfiSerialPortPrint ("clock slice power down timeout!\n");
    return SERDES_FAIL;
  }

  SerdesPllEnables (Socket, Macro, 0, 1);
  SerdesPllEnables (Socket, Macro, 1, 1);

  return (z16_serdes_macro_ds_power_up (Socket, Macro) == SERDES_OK) ? SERDES_OK : SERDES_FAIL;
}

//
// Firmware.
//
VOID
SerdesMcuStart (UINT32 Socket, UINT32 Macro)
{
  Z16Set (Socket, Macro, Z16_MCU_START_FLAGS, 10, 10, 0);
  Z16Set (Socket, Macro, Z16_MCU_START_FLAGS, 11, 11, 0);
  serdes_csr_write16 (Socket, Macro, Z16_MCU_START_MASK, serdes_csr_read16 (Socket, Macro, Z16_MCU_START_MASK) | 0xC00);
  for (INT32 Bit = 3; Bit >= 0; Bit--) {
    Z16Set (Socket, Macro, Z16_MCU_START, Bit, Bit, 1);
  }

  Z16Set (Socket, Macro, Z16_MCU_START, 4, 4, 0);
}

// Returns nothing, so a failed download shows only in the serial log. The run bit is cleared first
// so that the RAM is not rewritten under a running microcontroller.
VOID EFIAPI
z16_serdes_fw_download (UINT32 Socket, UINT32 Macro)
{
  Z16Set (Socket, Macro, Z16_MCU_RUN, 0, 0, 0);

  for (UINT32 Index = 0; Index < Z16_MCU_IMAGE_WORDS; Index++) {
    serdes_csr_write16 (Socket, Macro, SERDES_FW_RAM (Index), Z16McuImage[Index]);
    serdes_udelay (1);
  }

  BOOLEAN Matched = TRUE;
  // Verified in a second pass after the full image is written, which also catches a word disturbed
  // by a later write. The first mismatch ends the pass, so at most one bad word is reported.
  for (UINT32 Index = 0; Index < Z16_MCU_IMAGE_WORDS; Index++) {
    UINT16 Word = serdes_csr_read16 (Socket, Macro, SERDES_FW_RAM (Index));
    if (Word != Z16McuImage[Index]) {
      EfiSerialPortPrint ("Macro %d Download Firmware fail!!\n", Macro);
      // The address printed is the word index within the image, not the CSR address of the RAM.
      EfiSerialPortPrint (
        "Address 0x%x , Data in RAM 0x%x , Data in Firmware Database 0x%x\n",
        Index,
        Word,
        Z16McuImage[Index]
        );
      serdes_udelay (1);
      Matched = FALSE;
      break;
    }
  }

  // The microcontroller is started whatever the verify found.
  SerdesMcuStart (Socket, Macro);

  if (Matched) {
    EfiSerialPortPrint ("Macro %d Download Firmware Success!!\n", Macro);
  }
}

//
// PLL set-up by rate code. Part A sets the loop dividers for the rates each
// column lists (Z16_BIT14 stands for the caller's Bit14); part B the loop
// settings chosen by PllOption.
//
typedef struct {
  UINT32 Reg;
  UINT8  Msb;
  UINT8  Lsb;
  UINT16 Value[3];     // by rate column
} Z16_PLL_DIVIDER;

// PLL0: column 0 rates 1 and 2, column 1 rates 5, 6 and 7.
static constexpr Z16_PLL_DIVIDER  mPll0PartA[] = {
  { 0x0, 14, 14, { Z16_BIT14, Z16_BIT14 } },
  { 0x2, 6,  5,  { 1,         1         } },
  { 0x0, 10, 9,  { 1,         2         } },
  { 0x0, 12, 11, { 1,         0         } },
  { 0x0, 8,  4,  { 9,         11        } },
  { 0x0, 3,  0,  { 8,         10        } },
  { 0x2, 13, 10, { 1,         0         } },
  { 0x2, 9,  9,  { 0,         0         } },
  { 0x2, 3,  2,  { 0,         0         } },
  { 0x2, 1,  0,  { 0,         0         } },
};

// PLL1: column 0 rates 3 and 4, column 1 rate 5, column 2 rate 8.
static constexpr Z16_PLL_DIVIDER  mPll1PartA[] = {
  { 0x6, 15, 15, { Z16_BIT14, Z16_BIT14, Z16_BIT14 } },
  { 0x6, 14, 13, { 1,         1,         1         } },
  { 0x6, 10, 9,  { 0,         2,         0         } },
  { 0x6, 12, 11, { 1,         0,         1         } },
  { 0x6, 8,  4,  { 15,        11,        11        } },
  { 0x6, 3,  0,  { 14,        10,        10        } },
  { 0x8, 13, 10, { 0,         0,         0         } },
  { 0x8, 9,  9,  { 0,         0,         0         } },
  { 0x8, 3,  2,  { 2,         0,         0         } },
  { 0x8, 1,  0,  { 0,         0,         0         } },
};

// Writes one rate column of a part A table. The marker 0xFFFF cannot clash with a real entry,
// since the largest divider value is 15. With Bit14 of 1, the first entry sets 0x0 bit 14 for
// PLL0, but 0x6 bit 15 for PLL1.
static VOID
Z16PllDividers (UINT32 Socket, UINT32 Macro, CONST Z16_PLL_DIVIDER *Table, UINTN Count, UINTN Column, UINT32 Bit14)
{
  for (UINTN Index = 0; Index < Count; Index++) {
    UINT16 Value = Table[Index].Value[Column];
    Z16Set (Socket, Macro, Table[Index].Reg, Table[Index].Msb, Table[Index].Lsb, (Value == Z16_BIT14) ? Bit14 : Value);
  }
}

// PLL0 part B with PllOption non-zero: before and after the rate's fields.
static constexpr SERDES_FIELD  mPll0LoopHead[] = { { 0x1F8, 8, 8, 1 }, { 0x1F4, 9, 9, 0 }, { 0x16, 15, 11, 21 } };
// Differs from the SAS table below only in 0x1F0[13:5], 50 against 47, and 0x1F8[14:12], 1 against
// 2.
static constexpr SERDES_FIELD  mPll0LoopPcie[] = {
  { 0x1F0, 13, 5, 50 }, { 0x1F8, 14, 12, 1 }, { 0x1F2, 12, 6, 31 }, { 0x1F0, 15, 14, 0 }
};
static constexpr SERDES_FIELD  mPll0LoopSas[] = {
  { 0x1F0, 13, 5, 47 }, { 0x1F8, 14, 12, 2 }, { 0x1F2, 12, 6, 31 }, { 0x1F0, 15, 14, 0 }
};
// Together with the head this gives the opposite of the PllOption 0 tables in 0x1F4 bits 9 and 12,
// 0x1F2 bit 13 and 0x1F8 bit 8. Both variants write all four, so a macro can be set up again with
// the other option.
static constexpr SERDES_FIELD  mPll0LoopTail[] = {
  { 0x1F4, 11, 11, 0 }, { 0x14, 13, 11, 0 }, { 0x1F4, 12, 12, 1 }, { 0x14, 7, 4, 0 }, { 0x1F2, 13, 13, 1 }
};
// PLL0 part B with PllOption 0: rates 1 and 2, other rates.
static constexpr SERDES_FIELD  mPll0FixedPcie[] = {
  { 0x1F4, 9, 9, 1 }, { 0x1F2, 13, 13, 0 }, { 0x16, 15, 11, 3 }, { 0x1F4, 11, 11, 0 }, { 0x1F4, 12, 12, 0 },
  { 0x14, 7, 4, 10 }, { 0x14, 13, 11, 1 }, { 0x1F8, 8, 8, 0 }
};
// Only 0x16[15:11], 20 against 3, and 0x14[7:4], 15 against 10, differ from the table for rates 1
// and 2. Both need the same entry count, because the caller chooses between them as arrays.
static constexpr SERDES_FIELD  mPll0FixedOther[] = {
  { 0x1F4, 9, 9, 1 }, { 0x1F2, 13, 13, 0 }, { 0x16, 15, 11, 20 }, { 0x1F4, 11, 11, 0 }, { 0x1F4, 12, 12, 0 },
  { 0x14, 7, 4, 15 }, { 0x14, 13, 11, 1 }, { 0x1F8, 8, 8, 0 }
};

// Has no status to return. A rate outside 1, 2 and 5 to 7 skips the dividers; with PllOption set
// it prints a message and still writes head and tail, and with PllOption 0 it silently takes the
// table for other rates.
VOID EFIAPI
z16_serdes_cs_cfg_before_calib_pll0 (UINT32 Socket, UINT32 Macro, UINT32 Rate, UINT32 PllOption, UINT32 Bit14)
{
  BOOLEAN Pcie = (Rate == 1) || (Rate == 2);
  BOOLEAN Sas  = (Rate >= 5) && (Rate <= 7);

  if (Pcie || Sas) {
    Z16PllDividers (Socket, Macro, mPll0PartA, ARRAY_SIZE (mPll0PartA), Pcie ? 0 : 1, Bit14);
  }

  if (PllOption != 0) {
    SerdesFieldsWrite (Socket, Macro, 0, mPll0LoopHead);
    if (Pcie) {
      SerdesFieldsWrite (Socket, Macro, 0, mPll0LoopPcie);
    } else if (Sas) {
      SerdesFieldsWrite (Socket, Macro, 0, mPll0LoopSas);
    } else {
      EfiSerialPortPrint ("%s %d %d not supported!\n", __func__, __LINE__, Rate);
    }

    SerdesFieldsWrite (Socket, Macro, 0, mPll0LoopTail);
  } else {
    SerdesFieldsWrite (Socket, Macro, 0, Pcie ? mPll0FixedPcie : mPll0FixedOther);
  }
}

// PLL1 part B with PllOption non-zero.
static constexpr SERDES_FIELD  mPll1LoopHead[] = { { 0x1FE, 8, 8, 1 }, { 0x1FC, 9, 9, 0 }, { 0x28, 15, 11, 21 } };
// Mirrors PLL0's tail, but the register distance is not constant: 0x14 becomes 0x26, 0x1F4 becomes
// 0x1FC and 0x1F8 becomes 0x1FE. The PLL1 addresses therefore cannot be computed from PLL0's.
static constexpr SERDES_FIELD  mPll1LoopTail[] = {
  { 0x1FC, 11, 11, 0 }, { 0x26, 13, 11, 0 }, { 0x1FC, 12, 12, 1 }, { 0x26, 7, 4, 0 }, { 0x1FA, 13, 13, 1 }
};

// Freq, control and Camp of each rate, for 0x1F6[13:5], 0x1FE[14:12], 0x1FA[12:6].
typedef struct {
  UINT8 Freq;
  UINT8 Control;
  UINT8 Camp;
} Z16_PLL1_LOOP;

static constexpr Z16_PLL1_LOOP  mPll1LoopPcie = { 16, 2, 101 };
static constexpr Z16_PLL1_LOOP  mPll1LoopSas5 = { 42, 1, 38 };
// Starting values only: for rate 8 the board hook gets pointers to a local copy and may replace
// Freq and Camp, but not Control.
static constexpr Z16_PLL1_LOOP  mPll1LoopSas8 = { 53, 3, 29 };

// Programs PLL1 in the same two parts as PLL0. An unsupported rate is logged and leaves the
// dividers alone, but the loop settings that do not depend on the rate are still written.
VOID EFIAPI
z16_serdes_cs_cfg_before_calib_pll1 (UINT32 Socket, UINT32 Macro, UINT32 Rate, UINT32 PllOption, UINT32 Bit14)
{
  switch (Rate) {
    case 3:
    case 4:
      Z16PllDividers (Socket, Macro, mPll1PartA, ARRAY_SIZE (mPll1PartA), 0, Bit14);
      break;
    case 5:
      Z16PllDividers (Socket, Macro, mPll1PartA, ARRAY_SIZE (mPll1PartA), 1, Bit14);
      break;
    case 8:
      Z16PllDividers (Socket, Macro, mPll1PartA, ARRAY_SIZE (mPll1PartA), 2, Bit14);
      break;
    default:
      EfiSerialPortPrint ("type not support,type is %x\n", Rate);
      break;
  }

  if (PllOption == 0) {
    Z16Set (Socket, Macro, 0x1FC, 9, 9, 1);
    Z16Set (Socket, Macro, 0x1FA, 13, 13, 0);
    // Here the macro's Mode in the descriptor decides, not the Rate argument: 13 for mode 1, 20
    // for any other.
    Z16Set (Socket, Macro, 0x28, 15, 11, (gSerdesMacroDesc[Socket][Macro].Mode == 1) ? 13 : 20);
    Z16Set (Socket, Macro, 0x1FC, 11, 11, 0);
    Z16Set (Socket, Macro, 0x1FC, 12, 12, 0);
    Z16Set (Socket, Macro, 0x26, 7, 4, 15);
    Z16Set (Socket, Macro, 0x26, 13, 11, 1);
    Z16Set (Socket, Macro, 0x1FE, 8, 8, 0);
    return;
  }

  SerdesFieldsWrite (Socket, Macro, 0, mPll1LoopHead);

  Z16_PLL1_LOOP Loop;
  // Loop has no initial value, so Known keeps it from being written to the registers when no rate
  // matched.
  BOOLEAN       Known = TRUE;
  if ((Rate == 3) || (Rate == 4)) {
    Loop = mPll1LoopPcie;
  } else if (Rate == 5) {
    Loop = mPll1LoopSas5;
  } else if (Rate == 8) {
    Loop = mPll1LoopSas8;
    BoardZ16CsCfgHook (&Loop.Freq, &Loop.Camp);
    EfiSerialPortPrint ("lrh cfg freq %x  camp %x\n", Loop.Freq, Loop.Camp);
  } else {
    Known = FALSE;
    EfiSerialPortPrint ("%s %d %d not supported!\n", __func__, __LINE__, Rate);
  }

  if (Known) {
    Z16Set (Socket, Macro, 0x1F6, 13, 5, Loop.Freq);
    Z16Set (Socket, Macro, 0x1FE, 14, 12, Loop.Control);
    Z16Set (Socket, Macro, 0x1FA, 12, 6, Loop.Camp);
    Z16Set (Socket, Macro, 0x1F6, 15, 14, 0);
  }

  SerdesFieldsWrite (Socket, Macro, 0, mPll1LoopTail);
}

// Powers the PLLs that are wanted and programs each with its own rate. SerdesCsPllCases gets the
// four actions as callbacks, so the choice of case is kept apart from the 16G registers. A failure
// there returns before the writes to 0xC and to the data slices.
UINT32 EFIAPI
z16_serdes_cs_cfg_before_calib (UINT32 Socket, UINT32 Macro, UINT32 Pll0On, UINT32 Pll1On, UINT32 Rate0,
                                UINT32 Rate1, UINT32 PllOption, UINT32 Bit14)
{
  static constexpr SERDES_FIELD  Head[] = {
    { 0x44, 10, 10, 0 }, { 0x44, 9, 9, 0 }, { 0x44, 12, 12, 0 }, { 0x44, 11, 11, 0 }, { 0x62, 14, 8, 16 }
  };

  SerdesFieldsWrite (Socket, Macro, 0, Head);

  UINT32 Result = SerdesCsPllCases (
                    Pll0On,
                    Pll1On,
                    [&](UINT32 Both) { return z16_serdes_cs_pll_power_up (Socket, Macro, Both); },
                    [&](UINT32 Pll1Only) { return z16_serdes_cs_pll_power_down (Socket, Macro, Pll1Only); },
                    [&] { z16_serdes_cs_cfg_before_calib_pll0 (Socket, Macro, Rate0, PllOption, Bit14); },
                    [&] { z16_serdes_cs_cfg_before_calib_pll1 (Socket, Macro, Rate1, PllOption, Bit14); }
                    );
  if (Result != SERDES_OK) {
    return Result;
  }

  Z16Set (Socket, Macro, 0xC, 3, 2, 0);
  // Gives each slice's 0x126[14:8] the same 16 that Head puts in the clock slice's 0x62[14:8].
  // Change the two together if they are meant to stay equal.
  for (UINT32 Ds = 0; Ds < gSerdesMacroDesc[Socket][Macro].LaneCount; Ds++) {
    Z16Set (Socket, Macro, SERDES_DS (Ds) + 0x126, 14, 8, 16);
  }

  return SERDES_OK;
}

// The outputs are zeroed before the mode check, so a rejected mode leaves both PLLs marked off and
// both rates 0. Modes 1 and 2 have the same result: both PLLs on, with the rates passed through.
UINT32 EFIAPI
z16_serdes_pll_select (UINT32 Socket, UINT32 Macro, UINT32 Mode, UINT32 *Pll0On, UINT32 *Pll1On, UINT32 *Rate0,
                       UINT32 *Rate1, UINT32 Rate0In, UINT32 Rate1In)
{
  *Pll0On = 0;
  *Pll1On = 0;
  *Rate0  = 0;
  *Rate1  = 0;

  if ((Mode != 1) && (Mode != 2)) {
    return SERDES_FAIL;
  }

  *Pll0On = 1;
  *Pll1On = 1;
  *Rate0  = Rate0In;
  *Rate1  = Rate1In;
  return SERDES_OK;
}

// The run bit stays 0 while the selection, the lane words and the request are prepared, and goes
// to 1 last, so the firmware finds a complete request when it starts.
UINT32 EFIAPI
z16_serdes_cs_calib_by_fw (UINT32 Socket, UINT32 Macro)
{
  CONST SERDES_MACRO_DESC *Desc = &gSerdesMacroDesc[Socket][Macro];

  Z16Set (Socket, Macro, Z16_MCU_RUN, 0, 0, 0);
  for (INT32 Bit = 13; Bit >= 3; Bit--) {
    Z16Set (Socket, Macro, Z16_MCU_CAL_SELECT, Bit, Bit, 0);
  }

  // Inverted flag: a macro without a service slice gets 1 in bits 1 and 0, one with it gets 0.
  UINT32 ServiceBits = (Desc->HasServiceSlice == 1) ? 0 : 1;
  Z16Set (Socket, Macro, Z16_MCU_CAL_SELECT, 1, 1, ServiceBits);
  Z16Set (Socket, Macro, Z16_MCU_CAL_SELECT, 0, 0, ServiceBits);

  for (UINT32 Lane = 0; Lane < Desc->LaneCount; Lane++) {
    UINT32 W = Z16_LANE_L (Lane);
    Z16Set (Socket, Macro, W, 13, 12, 0);
    Z16Set (Socket, Macro, W, 4, 4, 0);
    Z16Set (Socket, Macro, W, 3, 3, 0);
    Z16Set (Socket, Macro, W, 1, 0, 1);
    Z16Set (Socket, Macro, W + 2, 15, 15, 1);
  }

  Z16Set (Socket, Macro, Z16_MCU_CAL_REQUEST, 15, 15, 1);
  Z16Set (Socket, Macro, Z16_MCU_RUN, 0, 0, 1);

  // 1000 polls at 1000 us each allow about one second for the calibration.
  BOOLEAN Done = SerdesPollCsrBit (Socket, Macro, Z16_MCU_CAL_DONE, 15, 1, 1000, 1000, SerdesDelayBeforeRead);

  // The cleanup comes before Done is tested, so a timeout also stops the run and withdraws the
  // request and the lane bits.
  Z16Set (Socket, Macro, Z16_MCU_RUN, 0, 0, 0);
  Z16Set (Socket, Macro, Z16_MCU_CAL_REQUEST, 15, 15, 0);
  for (UINT32 Lane = 0; Lane < Desc->LaneCount; Lane++) {
    Z16Set (Socket, Macro, Z16_LANE_L (Lane) + 2, 15, 15, 0);
  }

  if (!Done) {
    EfiSerialPortPrint ("clock slice calibration timeout!\n");
    return SERDES_FAIL;
  }

  return SERDES_OK;
}

// Call only after a successful calibration. The fields are written in table order, with bit 12 of
// 0xC last among the writes to that word, and the board hook runs at the end so that it can adjust
// the result.
VOID EFIAPI
z16_serdes_cs_cfg_after_calib (UINT32 Socket, UINT32 Macro)
{
  static constexpr SERDES_FIELD  Fields[] = {
    { 0xC,   13, 13, 1 }, { 0xC, 15, 15, 0 }, { 0xC, 14, 14, 1 }, { 0xC, 1, 0, 1 }, { 0xC, 3, 2, 0 },
    { 0xC,   12, 12, 1 }, { 0x1EE, 14, 14, 1 }, { 0x1EE, 11, 11, 1 }
  };

  serdes_ctrl_write32 (Socket, Macro, SERDES_CTRL_2A0C, 0);
  SerdesFieldsWrite (Socket, Macro, 0, Fields);
  BoardZ16CsCfgAfterCalibHook (Socket, Macro);
}

// Needs the firmware to have been downloaded and started, since nothing here does that and the
// calibration would time out. Each step depends on the one before; the first failure is logged and
// ends the sequence, and the after-calibration fields are then not written.
UINT32 EFIAPI
z16_serdes_cs_init (UINT32 Socket, UINT32 Macro, UINT32 Mode, UINT32 PllOption, UINT32 Rate0, UINT32 Rate1,
                    UINT32 Bit14)
{
  UINT32 Pll0On, Pll1On, Rate0Out, Rate1Out;

  if (z16_serdes_pll_select (Socket, Macro, Mode, &Pll0On, &Pll1On, &Rate0Out, &Rate1Out, Rate0, Rate1) != SERDES_OK) {
    EfiSerialPortPrint ("pll select fail!\n");
    return SERDES_FAIL;
  }

  if (z16_serdes_cs_cfg_before_calib (Socket, Macro, Pll0On, Pll1On, Rate0Out, Rate1Out, PllOption, Bit14) != SERDES_OK) {
    EfiSerialPortPrint ("z16_serdes_cs_cfg_before_calib fail!\n");
    return SERDES_FAIL;
  }

  if (z16_serdes_cs_calib_by_fw (Socket, Macro) != SERDES_OK) {
    EfiSerialPortPrint ("z16_serdes_cs_calib_by_fw fail!\n");
    return SERDES_FAIL;
  }

  z16_serdes_cs_cfg_after_calib (Socket, Macro);
  EfiSerialPortPrint ("z16 serdes cs init ok!\n");
  return SERDES_OK;
}
