/** @file
  The 30G macro's first half: power of the data slices, the PLLs and the
  clock slice, the download of the microcontroller's two images and the
  check of its RAM after a calibration that timed out, the PLL set-up by
  rate code, and the clock-slice initialisation with the service-slice and
  clock-slice calibrations the firmware runs.
**/
#include <Library/BaseLib.h>

#include "SerdesLibInternal.h"

//
// Rate records, by rate code. Words read: 0, 2 and 4 to 11 the PLL fields,
// 3 and 12 receive settings (3 also picks the transmit preset), 13 a data
// slice field of rates 17 and 18. Words 1 and 14 to 20 are not read.
//
#define RATE_RECORD(w0, w2, w3, w4, w5, w6, w7, w8, w9, w10, w11, w12, w13) \
  { w0, 0, w2, w3, w4, w5, w6, w7, w8, w9, w10, w11, w12, w13, 0, 0, 0, 0, 0, 0, 0 }

// Rates 0 to 8 hold only zeros. RATE_RECORD takes no argument for word 1, so its second argument
// lands in word 2: rate 16 has 1 in word 0, 0 in word 2 and 3 in word 3.
CONST UINT32  Z30RateParamTable[Z30_RATE_COUNT][Z30_RATE_WORDS] = {
  { 0 }, { 0 }, { 0 }, { 0 }, { 0 }, { 0 }, { 0 }, { 0 }, { 0 },
  /*  9 */ RATE_RECORD (0, 0, 2, 1, 1, 1, 9,  8,  0, 1, 1, 2, 1),
  /* 10 */ RATE_RECORD (0, 0, 0, 1, 0, 1, 7,  6,  1, 0, 1, 0, 1),
  /* 11 */ RATE_RECORD (0, 0, 0, 1, 0, 1, 9,  8,  1, 0, 1, 0, 1),
  /* 12 */ RATE_RECORD (0, 0, 0, 1, 0, 2, 6,  5,  1, 0, 1, 0, 1),
  /* 13 */ RATE_RECORD (0, 0, 0, 0, 0, 1, 12, 11, 1, 0, 1, 0, 1),
  /* 14 */ RATE_RECORD (0, 0, 0, 0, 0, 1, 13, 12, 1, 0, 1, 0, 1),
  /* 15 */ RATE_RECORD (0, 0, 0, 0, 0, 1, 14, 13, 1, 0, 1, 0, 0),
  /* 16 */ RATE_RECORD (1, 0, 3, 1, 1, 1, 6,  2,  1, 0, 0, 2, 1),
  /* 17 */ RATE_RECORD (1, 0, 0, 1, 1, 1, 6,  3,  1, 0, 0, 0, 3),
  /* 18 */ RATE_RECORD (1, 2, 0, 0, 0, 2, 10, 9,  1, 0, 1, 0, 0),
};

// Has the full record length, so a caller of Z30RateRecord can index any word without checking the
// rate first.
static constexpr UINT32  mZ30NoRate[Z30_RATE_WORDS] = { 0 };

CONST UINT32 *
Z30RateRecord (UINT32 Rate)
{
  // A code past the table is read as the zero records below rate 9.
  return (Rate < Z30_RATE_COUNT) ? Z30RateParamTable[Rate] : mZ30NoRate;
}

//
// Power.
//
#define DS_POWER          0x100   // 15 request, 7 done (read-only), 3 clock enable, 2 PLL1 select
#define CS_REVISION       0x2000  // bits 4:0
#define CS_POWER_DONE     0x188   // bit 9, every revision but 1
#define CS_POWER_DONE_R1  0x1DC   // bit 0, revision 1
// The clock slice's power-down handshake: the request word, and the word
// stepped through 0, 2 and 3 before it.
#define Z30_CS_PD_REQUEST  SERDES_CTRL_CS_PD_ACK
#define Z30_CS_PD_STEPS    SERDES_CTRL_Z30_CS_PD_ACK

// The bits held at 0 while a data slice's power changes.
static constexpr SERDES_FIELD  mDsHold[]    = { { 0x102, 5, 5, 0 }, { 0xEA, 13, 13, 0 }, { 0xEA, 5, 5, 0 }, { 0x18, 6, 6, 0 } };
// Must name the same bits as mDsHold, or a bit held at 0 for the power change would never be set
// again.
static constexpr SERDES_FIELD  mDsRelease[] = { { 0x102, 5, 5, 1 }, { 0xEA, 13, 13, 1 }, { 0xEA, 5, 5, 1 }, { 0x18, 6, 6, 1 } };

// Changes the power of one slice by holding four bits at 0, writing the request, waiting for the
// done bit and then releasing the four bits. On must be 0 or 1, as it is both compared with and
// written to a one-bit field.
UINT32 EFIAPI
z30_serdes_ds_power (UINT32 Socket, UINT32 Macro, UINT32 Ds, UINT32 On)
{
  UINT32 D = SERDES_DS (Ds);

  // A request bit that already matches ends the call early, without a wait and without disturbing
  // the held bits of a working slice.
  if (Z16Get (Socket, Macro, D + DS_POWER, 15, 15) == On) {
    return SERDES_OK;
  }

  SerdesFieldsWrite (Socket, Macro, D, mDsHold);
  Z16Set (Socket, Macro, D + DS_POWER, 15, 15, On);
  // Bit 7 is expected to read 1 for power-down as well as for power-up. The wait is short, 50
  // reads with 1 us delays.
  if (!SerdesPollCsrBit (Socket, Macro, D + DS_POWER, 7, 1, 50, 1, SerdesDelayBeforeRead)) {
    EfiSerialPortPrint ("data slice %d power %s failed!\n", Ds, (On == 1) ? "up" : "down");
    return SERDES_FAIL;
  }

  SerdesFieldsWrite (Socket, Macro, D, mDsRelease);
  return SERDES_OK;
}

UINT32 EFIAPI
z30_serdes_macro_ds_power (UINT32 Socket, UINT32 Macro)
{
  UINTN       Count;
  CONST UINT8 *Lanes = SerdesLaneOrder (Socket, Macro, SerdesLanesUpward, &Count);

  // Stops at the first slice that fails; the slices before it in the lane order stay powered.
  for (UINTN Index = 0; Index < Count; Index++) {
    if (z30_serdes_ds_power (Socket, Macro, Lanes[Index], 1) != SERDES_OK) {
      EfiSerialPortPrint ("macro%d z30_serdes_ds_power fail i = %d\n", Macro, Lanes[Index]);
      return SERDES_FAIL;
    }
  }

  return SERDES_OK;
}

// The power sequence's end, where the macro's revision (read once) reports it.
static BOOLEAN
Z30CsPowerSequenceDone (UINT32 Socket, UINT32 Macro, UINT32 DelayUs, SERDES_DELAY_AT DelayAt)
{
  if (Z16Get (Socket, Macro, CS_REVISION, 4, 0) == 1) {
    // Revision 1 reports completion in another register and bit, so polling the usual one there
    // would watch the wrong place.
    return SerdesPollCsrBit (Socket, Macro, CS_POWER_DONE_R1, 0, 1, 50, DelayUs, DelayAt);
  }

  return SerdesPollCsrBit (Socket, Macro, CS_POWER_DONE, 9, 1, 50, DelayUs, DelayAt);
}

// Passes Z30CsPowerSequenceDone to the shared PLL power routines, so that they wait on the
// completion bit that fits the macro's revision.
static constexpr SERDES_CS_TYPE  mZ30ClockSlice = { 3, 2, Z30CsPowerSequenceDone };

UINT32 EFIAPI
z30_serdes_cs_pll_power_up (UINT32 Socket, UINT32 Macro, UINT32 Both)
{
  return SerdesCsPllPowerUp (Socket, Macro, Both, &mZ30ClockSlice);
}

UINT32 EFIAPI
z30_serdes_cs_pll_power_down (UINT32 Socket, UINT32 Macro, UINT32 Pll1Only)
{
  return SerdesCsPllPowerDown (Socket, Macro, Pll1Only, &mZ30ClockSlice);
}

UINT32 EFIAPI
z30_serdes_cs_power_down (UINT32 Socket, UINT32 Macro)
{
  // The request is dropped first, so that the write of 1 after the steps 0, 2 and 3 is a fresh
  // change from 0 to 1. Each step gets 5 us before the next write.
  serdes_ctrl_write32 (Socket, Macro, Z30_CS_PD_REQUEST, 0);
  serdes_ctrl_write32 (Socket, Macro, Z30_CS_PD_STEPS, 0);
  serdes_udelay (5);
  serdes_ctrl_write32 (Socket, Macro, Z30_CS_PD_STEPS, 2);
  serdes_udelay (5);
  serdes_ctrl_write32 (Socket, Macro, Z30_CS_PD_STEPS, 3);
  serdes_udelay (5);
  serdes_ctrl_write32 (Socket, Macro, Z30_CS_PD_REQUEST, 1);

  // Allows 50 reads with 1000 us delays, about 50 ms in all.
  if (!Z30CsPowerSequenceDone (Socket, Macro, 1000, SerdesDelayBeforeRead)) {
    EfiSerialPortPrint ("clock slice power down timeout!\n");
    return SERDES_FAIL;
  }

  SerdesPllEnables (Socket, Macro, 0, 1);
  SerdesPllEnables (Socket, Macro, 1, 1);

  return (z30_serdes_macro_ds_power (Socket, Macro) == SERDES_FAIL) ? SERDES_FAIL : SERDES_OK;
}

//
// Firmware.
//
VOID EFIAPI
z30_serdes_fw_download (UINT32 Socket, UINT32 Macro, UINT32 Short, UINT32 Adapt)
{
  // The microcontroller must not execute from its RAM while the image is being overwritten.
  Z16Set (Socket, Macro, Z16_MCU_RUN, 0, 0, 0);

  CONST UINT16 *Image = (Adapt != 0) ? Z30AdaptImage : Z30CalibImage;
  // A short download rewrites only the first Z30_IMAGE_RELOAD_WORDS words of the chosen image and
  // leaves the rest of the RAM as it is. z30_serdes_fw_ecc_check uses it to recover.
  UINT32       Count  = (Short != 0) ? Z30_IMAGE_RELOAD_WORDS : Z30_IMAGE_WORDS;
  for (UINT32 Index = 0; Index < Count; Index++) {
    serdes_csr_write16 (Socket, Macro, SERDES_FW_RAM (Index), Image[Index]);
    serdes_udelay (1);
  }

  SerdesMcuStart (Socket, Macro);
  EfiSerialPortPrint ("Macro %d Download Firmware Success!!\n", Macro);
}

// Error addresses above this lie in the firmware's mailbox area.
#define Z30_MAILBOX_ERR_ADDR  0xFEC5
#define Z30_RAM_TEST_WORD     0xA5A5
// The firmware's RAM as the error address counts it.
#define Z30_MCU_RAM           0x10000

// Called after a calibration timed out, to tell a memory error from other causes. A ROM parity
// error, an error address in the mailbox area or a RAM word that fails its test gives SERDES_FAIL.
// SERDES_OK means either that no RAM error was flagged or that the firmware was reloaded and
// started again.
UINT32 EFIAPI
z30_serdes_fw_ecc_check (UINT32 Socket, UINT32 Macro)
{
  if (Z16Get (Socket, Macro, Z16_MCU_START_FLAGS, 11, 11) == 1) {
    EfiSerialPortPrint ("FATAL: ROM parity error detect, please change device!\n");
    return SERDES_FAIL;
  }

  if (Z16Get (Socket, Macro, Z16_MCU_START_FLAGS, 10, 10) != 1) {
    return SERDES_OK;
  }

  Z16Set (Socket, Macro, Z16_MCU_RUN, 0, 0, 0);
  UINT32 ErrAddr = serdes_csr_read16 (Socket, Macro, Z30_MCU_ERR_ADDR);
  // The limit itself still counts as ordinary RAM: 0xFEC5 goes on to the test below, while 0xFEC6
  // is refused. Mailbox words are not overwritten with the test word.
  if (ErrAddr > Z30_MAILBOX_ERR_ADDR) {
    EfiSerialPortPrint ("ERROR: SRAM 2bit ECC error detect on API address, errAddr is 0x%x!\n", ErrAddr);
    return SERDES_FAIL;
  }

  // The reported address is an offset into the RAM window, so 0x1234 is tested at 0x11234. The
  // test destroys the word stored there, which is why a reload has to follow before the firmware
  // runs.
  serdes_csr_write16 (Socket, Macro, Z30_MCU_RAM + ErrAddr, Z30_RAM_TEST_WORD);
  if (serdes_csr_read16 (Socket, Macro, Z30_MCU_RAM + ErrAddr) != Z30_RAM_TEST_WORD) {
    EfiSerialPortPrint ("FATAL: SRAM 2bit ECC error detect and can't recover, errAddr is 0x%x!\n", ErrAddr);
    return SERDES_FAIL;
  }

  // The arguments ask for the short form of the calibration image, not the adaptation one.
  z30_serdes_fw_download (Socket, Macro, 1, 0);
  EfiSerialPortPrint ("SRAM 2bit ECC error detect and FW have been reload!\n");
  Z16Set (Socket, Macro, Z16_MCU_RUN, 0, 0, 1);
  return SERDES_OK;
}

//
// PLL set-up: the ten fields of a rate record, in the order of the record
// words 0, 2, 4, 6, 7, 8, 5, 9, 10, 11.
//
typedef struct {
  // Index into the rate record, not a register number.
  UINT8 Word;
  UINT8 Reg[2];     // PLL0, PLL1
  // Msb and Lsb are inclusive bit positions and, like Reg, are indexed by the PLL number.
  UINT8 Msb[2];
  UINT8 Lsb[2];
} Z30_PLL_FIELD;

// The same record word can sit at different places for the two PLLs. With rate 18, word 2 holds 2
// and goes to register 0x2[6:5] for PLL0 but to 0x6[14:13] for PLL1. The PLL1 entries together
// fill register 0x6 completely, giving 0xD0A9 for that rate.
static constexpr Z30_PLL_FIELD  mZ30PllFields[] = {
  { 0,  { 0x0, 0x6 }, { 14, 15 }, { 14, 15 } },
  { 2,  { 0x2, 0x6 }, { 6,  14 }, { 5,  13 } },
  { 4,  { 0x0, 0x6 }, { 10, 10 }, { 9,  9  } },
  { 6,  { 0x0, 0x6 }, { 12, 12 }, { 11, 11 } },
  { 7,  { 0x0, 0x6 }, { 8,  8  }, { 4,  4  } },
  { 8,  { 0x0, 0x6 }, { 3,  3  }, { 0,  0  } },
  { 5,  { 0x2, 0x8 }, { 13, 13 }, { 10, 10 } },
  { 9,  { 0x2, 0x8 }, { 9,  9  }, { 9,  9  } },
  { 10, { 0x2, 0x8 }, { 3,  3  }, { 2,  2  } },
  { 11, { 0x2, 0x8 }, { 1,  1  }, { 0,  0  } },
};

// Pll must be 0 or 1, since it indexes the pairs in each field. A rate without a record is not
// refused: all ten fields are then written as 0.
static VOID
Z30PllSetUp (UINT32 Socket, UINT32 Macro, UINT32 Pll, UINT32 Rate)
{
  CONST UINT32 *Record = Z30RateRecord (Rate);

  for (CONST Z30_PLL_FIELD &Field : mZ30PllFields) {
    Z16Set (Socket, Macro, Field.Reg[Pll], Field.Msb[Pll], Field.Lsb[Pll], Record[Field.Word]);
  }
}

VOID EFIAPI
z30_serdes_cs_cfg_pll0 (UINT32 Socket, UINT32 Macro, UINT32 Rate)
{
  Z30PllSetUp (Socket, Macro, 0, Rate);
}

VOID EFIAPI
z30_serdes_cs_cfg_pll1 (UINT32 Socket, UINT32 Macro, UINT32 Rate)
{
  Z30PllSetUp (Socket, Macro, 1, Rate);
}

#define Z30_MODE_PLL0_ONLY  0
#define Z30_MODE_BOTH_PLLS  3

// Turns the macro's mode into PLL switches and rates. All four outputs are zeroed first, so they
// are defined even when the mode is neither 0 nor 3 and the call fails. In mode 0 Rate1In is
// ignored and *Rate1 stays 0.
UINT32 EFIAPI
z30_serdes_pll_select (UINT32 Socket, UINT32 Macro, UINT32 *Pll0On, UINT32 *Pll1On, UINT32 *Rate0, UINT32 *Rate1,
                       UINT32 Rate0In, UINT32 Rate1In)
{
  *Pll0On = 0;
  *Pll1On = 0;
  *Rate0  = 0;
  *Rate1  = 0;

  switch (gSerdesMacroDesc[Socket][Macro].Mode) {
    case Z30_MODE_PLL0_ONLY:
      *Pll0On = 1;
      *Rate0  = Rate0In;
      return SERDES_OK;
    case Z30_MODE_BOTH_PLLS:
      *Pll0On = 1;
      *Pll1On = 1;
      *Rate0  = Rate0In;
      *Rate1  = Rate1In;
      return SERDES_OK;
    default:
      return SERDES_FAIL;
  }
}

UINT32 EFIAPI
z30_serdes_cs_cfg_before_calib (UINT32 Socket, UINT32 Macro, UINT32 Pll0On, UINT32 Pll1On, UINT32 Rate0,
                                UINT32 Rate1)
{
  Z16Set (Socket, Macro, 0x44, 10, 10, 0);
  Z16Set (Socket, Macro, 0x44, 9, 9, 0);
  // Bits 12 and 11 are copied from bits 10 and 9 as the register reads them back, so this must
  // follow the two writes above.
  Z16Set (Socket, Macro, 0x44, 12, 12, (Z16Get (Socket, Macro, 0x44, 10, 10) == 1) ? 1 : 0);
  Z16Set (Socket, Macro, 0x44, 11, 11, (Z16Get (Socket, Macro, 0x44, 9, 9) == 1) ? 1 : 0);

  // The lambdas capture the arguments by reference, so they may only be called before this
  // function returns. Both switches go to the helper, which is given a power-up, a power-down and
  // one set-up action for each PLL.
  return SerdesCsPllCases (
           Pll0On,
           Pll1On,
           [&](UINT32 Both) { return z30_serdes_cs_pll_power_up (Socket, Macro, Both); },
           [&](UINT32 Pll1Only) { return z30_serdes_cs_pll_power_down (Socket, Macro, Pll1Only); },
           [&] { z30_serdes_cs_cfg_pll0 (Socket, Macro, Rate0); },
           [&] { z30_serdes_cs_cfg_pll1 (Socket, Macro, Rate1); }
           );
}

//
// Calibrations the firmware runs.
//
static VOID
Z30CalibSelect (UINT32 Socket, UINT32 Macro, INT32 High, INT32 Low, UINT32 Value)
{
  // Both ends are included and each bit is written separately. The counter has to be signed: with
  // Low at 0 the loop ends when Bit reaches -1, which an unsigned counter could not represent.
  for (INT32 Bit = High; Bit >= Low; Bit--) {
    Z16Set (Socket, Macro, Z30_MCU_CAL_SELECT, Bit, Bit, Value);
  }
}

// Writes all of bits 13 to 0, so nothing remains from an earlier service-slice selection. In mode
// 0 they come to 0x3E07, in any other mode to 0x0007.
VOID EFIAPI
z30_serdes_cs_calib_cfg (UINT32 Socket, UINT32 Macro)
{
  Z30CalibSelect (Socket, Macro, 13, 9, (gSerdesMacroDesc[Socket][Macro].Mode != 0) ? 0 : 1);
  Z30CalibSelect (Socket, Macro, 8, 3, 0);
  Z30CalibSelect (Socket, Macro, 2, 0, 1);
}

// The reverse selection to the clock slice's low bits: bits 13 to 3 set and 2 to 0 clear, which is
// 0x3FF8 in every mode.
VOID EFIAPI
z30_serdes_ss_calib_cfg (UINT32 Socket, UINT32 Macro)
{
  Z30CalibSelect (Socket, Macro, 13, 3, 1);
  Z30CalibSelect (Socket, Macro, 2, 0, 0);
}

// Stops the microcontroller and writes the settings common to both slice calibrations. Bit 15 of
// the request word is left to the caller, which sets it once the selection is complete.
VOID
Z30CalibSetUp (UINT32 Socket, UINT32 Macro)
{
  Z16Set (Socket, Macro, Z16_MCU_RUN, 0, 0, 0);
  Z16Set (Socket, Macro, Z30_MCU_CAL_TIME_A, 15, 0, 10000);
  Z16Set (Socket, Macro, Z30_MCU_CAL_TIME_B, 15, 0, 15625);
  Z16Set (Socket, Macro, Z16_MCU_CAL_REQUEST, 11, 11, 1);
  Z16Set (Socket, Macro, Z16_MCU_CAL_REQUEST, 10, 10, 0);
  Z16Set (Socket, Macro, Z16_MCU_CAL_REQUEST, 9, 9, (gSerdesMacroDesc[Socket][Macro].Mode != 0) ? 1 : 0);
  Z16Set (Socket, Macro, Z30_MCU_CAL_OPTIONS, 1, 1, 0);
}

BOOLEAN
Z30CalibWait (UINT32 Socket, UINT32 Macro)
{
  // Gives up after 1000 reads with 1000 us delays, about one second.
  return SerdesPollCsrBit (Socket, Macro, Z16_MCU_CAL_DONE, 15, 1, 1000, 1000, SerdesDelayBeforeRead);
}

// The service-slice (ClockSlice FALSE) or clock-slice calibration.
static UINT32
Z30SliceCalibByFw (UINT32 Socket, UINT32 Macro, BOOLEAN ClockSlice)
{
  Z30CalibSetUp (Socket, Macro);
  if (ClockSlice) {
    z30_serdes_cs_calib_cfg (Socket, Macro);
  } else {
    z30_serdes_ss_calib_cfg (Socket, Macro);
  }

  // The request comes after the set-up and the selection, and the start after the request, so the
  // firmware finds a complete set of settings when it begins.
  Z16Set (Socket, Macro, Z16_MCU_CAL_REQUEST, 15, 15, 1);
  Z16Set (Socket, Macro, Z16_MCU_RUN, 0, 0, 1);
  if (ClockSlice) {
    serdes_udelay (1000);
  }

  BOOLEAN Done = Z30CalibWait (Socket, Macro);
  Z16Set (Socket, Macro, Z16_MCU_RUN, 0, 0, 0);
  if (Done) {
    // The request is cleared only on success. After a timeout it stays set, so firmware reloaded
    // by the check below still finds it when it starts.
    Z16Set (Socket, Macro, Z16_MCU_CAL_REQUEST, 15, 15, 0);
    EfiSerialPortPrint (ClockSlice ? "clock slice calibration success!\n" : "service slice calibration success!\n");
    return SERDES_OK;
  }

  // A failed check means no further wait is worthwhile; for the clock slice the registers are
  // dumped before the error is reported.
  if (z30_serdes_fw_ecc_check (Socket, Macro) != SERDES_OK) {
    if (ClockSlice) {
      serdes_cs_reg_dump (Socket, Macro);
      EfiSerialPortPrint ("Clockslice calibration timeout!\n");
    } else {
      EfiSerialPortPrint ("serviceslice calibration timeout!\n");
    }

    return SERDES_FAIL;
  }

  if (Z30CalibWait (Socket, Macro)) {
    EfiSerialPortPrint (ClockSlice ? "Clockslice calibration success!\n" : "serviceslice calibration success!\n");
    Z16Set (Socket, Macro, Z16_MCU_CAL_REQUEST, 15, 15, 0);
    return SERDES_OK;
  }

  if (ClockSlice) {
    EfiSerialPortPrint ("XXXXClockslice calibration timeout!\n");
    serdes_cs_reg_dump (Socket, Macro);
    EfiSerialPortPrint ("Clockslice calibration timeout!\n");
  } else {
    EfiSerialPortPrint ("serviceslice calibration timeout!\n");
  }

  return SERDES_FAIL;
}

UINT32 EFIAPI
z30_serdes_ss_calib_by_fw (UINT32 Socket, UINT32 Macro)
{
  return Z30SliceCalibByFw (Socket, Macro, FALSE);
}

UINT32 EFIAPI
z30_serdes_cs_calib_by_fw (UINT32 Socket, UINT32 Macro)
{
  return Z30SliceCalibByFw (Socket, Macro, TRUE);
}

// Runs the clock-slice bring-up in its required order: choose the PLLs from the macro's mode,
// power and configure them, then calibrate. The first failure ends the sequence, and what was
// already powered or configured is left as it is.
UINT32 EFIAPI
z30_serdes_cs_init (UINT32 Socket, UINT32 Macro, UINT32 Rate0, UINT32 Rate1)
{
  UINT32 Pll0On, Pll1On, Rate0Out, Rate1Out;

  if (z30_serdes_pll_select (Socket, Macro, &Pll0On, &Pll1On, &Rate0Out, &Rate1Out, Rate0, Rate1) != SERDES_OK) {
    EfiSerialPortPrint ("pll select fail!\n");
    return SERDES_FAIL;
  }

  if (z30_serdes_cs_cfg_before_calib (Socket, Macro, Pll0On, Pll1On, Rate0Out, Rate1Out) != SERDES_OK) {
    EfiSerialPortPrint ("z30_serdes_cs_cfg_before_calib fail!\n");
    return SERDES_FAIL;
  }

  // The service slice is calibrated before the clock slice, and only where the descriptor says
  // there is one; the short-circuit test skips the firmware run on other macros.
  if ((gSerdesMacroDesc[Socket][Macro].HasServiceSlice == 1) && (z30_serdes_ss_calib_by_fw (Socket, Macro) != SERDES_OK)) {
    EfiSerialPortPrint ("%s fail!\n", __func__);
    return SERDES_FAIL;
  }

  if (z30_serdes_cs_calib_by_fw (Socket, Macro) != SERDES_OK) {
    EfiSerialPortPrint ("z30_serdes_cs_calib_by_fw fail!\n");
    return SERDES_FAIL;
  }

  EfiSerialPortPrint ("z30 serdes cs init ok!\n");
  return SERDES_OK;
}

//
// The clock-slice register dump: four blocks of 16-bit registers at even
// indices, four values a line, each line numbered by its first value.
//
static VOID
Z30DumpBlock (UINT32 Socket, UINT32 Macro, CONST CHAR8 *Title, CONST CHAR8 *Line, UINT32 First, UINT32 Count)
{
  UINT16 Values[4];

  EfiSerialPortPrint (Title);
  for (UINT32 Index = 0; Index < Count; Index++) {
    // Index counts registers while addresses advance by 2. Index 5 reads First + 10 into
    // Values[1], and the line holding it is printed at index 7 under number 4. Count must be a
    // multiple of 4, or the last values would be read but not printed.
    Values[Index % 4] = serdes_csr_read16 (Socket, Macro, First + 2 * Index);
    if (Index % 4 == 3) {
      EfiSerialPortPrint (Line, Index - 3, Values[0], Values[1], Values[2], Values[3]);
    }
  }
}

VOID EFIAPI
serdes_cs_reg_dump (UINT32 Socket, UINT32 Macro)
{
  EfiSerialPortPrint ("macro%d :", Macro);
  // The count is in registers, not bytes: 64 of them from 0x0 end at 0x7E. The last block, 12 from
  // 0x1FFE6, ends at 0x1FFFC.
  Z30DumpBlock (Socket, Macro, "CS:", "\nCS%02d: 0x%04x 0x%04x 0x%04x 0x%04x", 0x0, 64);
  Z30DumpBlock (Socket, Macro, "CSDBG:", "\nCSDBG%02d: 0x%04x 0x%04x 0x%04x 0x%04x", 0x180, 64);
  Z30DumpBlock (Socket, Macro, "CP:", "\nCP%02d: 0x%04x 0x%04x 0x%04x 0x%04x", 0x3FFE0, 16);
  Z30DumpBlock (Socket, Macro, "CSAPI:", "\nCSAPI%02d: 0x%04x 0x%04x 0x%04x 0x%04x", 0x1FFE6, 12);
  EfiSerialPortPrint ("\n");
}
