/** @file
  The 16G macro's second half: each data slice's set-up before and after the
  calibration its microcontroller runs, the per-lane mailbox settings, and
  the re-initialisation of one lane of a running macro.
**/
#include <Library/BaseLib.h>

#include "SerdesLibInternal.h"

#define Z16_MACRO_4  4
#define Z16_MACRO_6  6

#define Z16_LANE_MODE_FIRST  1
#define Z16_LANE_MODE_LAST   8

// The lane class the after-calibration step stores in DS(n) + 0x60[13:12].
#define DS_LANE_CLASS  0x60

// Gives 0 for modes 1 to 4, 1 for modes 5 to 8 and 2 for any other value. This is not the Class
// column of mZ16LaneModes: mode 3, for example, has 1 in that column but 0 here.
static UINT32
Z16LaneClass (UINT32 LaneMode)
{
  if ((LaneMode >= 1) && (LaneMode <= 4)) {
    return 0;
  }

  return ((LaneMode >= 5) && (LaneMode <= 8)) ? 1 : 2;
}

// Macro 6 of socket 0 takes the value 1 instead of 2 in two fields of the set-up before
// calibration, D + 0xBE[5:4] and D + 0x44[1:0].
static BOOLEAN
Z16Macro6OfSocket0 (UINT32 Socket, UINT32 Macro)
{
  return (Socket == 0) && (Macro == Z16_MACRO_6);
}

//
// Before calibration, by lane mode 1 to 8: the D + 0x100 bits 13 and 12
// (macro 4 in mode 5 sets both), D + 0x126[14:8], D + 0x94[11:10],
// D + 0x94[14:12], D + 0x98[15:8], and the class that picks D + 0x00.
//
typedef struct {
  UINT8 Bit13;
  UINT8 Bit12;
  UINT8 Reg126;
  UINT8 Reg94Low;
  UINT8 Reg94High;
  UINT8 Reg98;
  // Used only before calibration, where 0 puts 26 in D + 0x00[4:0], 1 puts 26 in D + 0x00[9:5],
  // and any other value clears both.
  UINT8 Class;
} Z16_LANE_MODE;

// A marker no one-bit field can hold. It is resolved when the field is written, to 1 on macro 4
// and to 0 on the other macros.
#define ON_MACRO_4  0xFF

// The row of a mode is at index LaneMode - 1, so the rows must stay in mode order. Mode 6 reads
// row 5, which gives 59 for D + 0x126, 1 and 3 for the two D + 0x94 fields and 0 for D + 0x98.
static constexpr Z16_LANE_MODE  mZ16LaneModes[Z16_LANE_MODE_LAST] = {
  /* 1 */ { 0,          0,          79, 1, 3, 0,  1 },
  /* 2 */ { 0,          0,          79, 0, 1, 32, 0 },
  /* 3 */ { 1,          0,          79, 1, 0, 0,  1 },
  /* 4 */ { 1,          0,          79, 0, 0, 32, 0 },
  /* 5 */ { ON_MACRO_4, ON_MACRO_4, 59, 2, 3, 0,  2 },
  /* 6 */ { 0,          0,          59, 1, 3, 0,  1 },
  /* 7 */ { 0,          0,          59, 0, 1, 32, 0 },
  /* 8 */ { 1,          0,          59, 0, 1, 32, 0 },
};

// Modes 3, 4, 7 and 8 take their equaliser settings field by field from mZ16EqualiserFields; the
// remaining modes, 1, 2, 5 and 6, get whole words instead.
static BOOLEAN
Z16EqualiserGroupB (UINT32 LaneMode)
{
  return (LaneMode == 3) || (LaneMode == 4) || (LaneMode == 7) || (LaneMode == 8);
}

// Equaliser fields of modes 3, 4, 7 and 8.
static constexpr SERDES_FIELD  mZ16EqualiserFields[] = {
  { 0x82, 15, 12, 0 }, { 0x82, 11, 10, 1 }, { 0x82, 9, 8, 3 }, { 0x82, 7, 5, 7 }, { 0x82, 4, 2, 1 },
  { 0x84, 15, 12, 0 }, { 0x84, 11, 10, 1 }, { 0x84, 9, 8, 2 }, { 0x84, 7, 5, 2 }, { 0x84, 4, 2, 2 },
  { 0x86, 15, 12, 0 }, { 0x86, 11, 10, 1 }, { 0x86, 9, 8, 2 }, { 0x86, 7, 5, 2 }, { 0x86, 4, 2, 1 },
  { 0xD2, 15, 12, 0 }, { 0xD2, 11, 8, 0 },  { 0xD2, 7, 4, 0 }, { 0xD2, 3, 0, 0 },
};

// D + 0x04 of modes 1 and 5 ([11:10] is 1 for mode 1, 2 for mode 5).
static constexpr SERDES_FIELD  mZ16Reg04Mode5[] = {
  { 0x04, 9, 9, 0 }, { 0x04, 8, 8, 0 }, { 0x04, 11, 10, 2 }, { 0x04, 14, 12, 3 }, { 0x04, 7, 6, 0 },
  { 0x04, 5, 4, 0 }, { 0x04, 3, 3, 1 }, { 0x04, 2, 0, 0 },
};
static constexpr SERDES_FIELD  mZ16Reg04Mode1[] = {
  { 0x04, 9, 9, 0 }, { 0x04, 8, 8, 0 }, { 0x04, 11, 10, 1 }, { 0x04, 14, 12, 3 }, { 0x04, 7, 6, 0 },
  { 0x04, 5, 4, 0 }, { 0x04, 3, 3, 1 }, { 0x04, 2, 0, 0 },
};

static VOID
Z16WriteWord (UINT32 Socket, UINT32 Macro, UINT32 Reg, UINT16 Value)
{
  serdes_csr_write16 (Socket, Macro, Reg, Value);
}

// Replaces bits 15 to 2 and carries bits 1 and 0 over from the register. Value must have its own
// two low bits clear, because the old ones are ORed in: 0x7AF8 over a register ending in binary 11
// is written as 0x7AFB.
static VOID
Z16WriteWordKeep10 (UINT32 Socket, UINT32 Macro, UINT32 Reg, UINT16 Value)
{
  serdes_csr_write16 (Socket, Macro, Reg, (UINT16)(Value | (serdes_csr_read16 (Socket, Macro, Reg) & 0x3)));
}

UINT32 EFIAPI
z16_serdes_ds_cfg_before_calib (UINT32 Socket, UINT32 Macro, UINT32 Ds, UINT32 LaneMode)
{
  // The mode indexes the table at LaneMode - 1, so it is checked before the row is taken and
  // before the first register write; a rejected mode leaves the slice untouched.
  if ((LaneMode < Z16_LANE_MODE_FIRST) || (LaneMode > Z16_LANE_MODE_LAST)) {
    EfiSerialPortPrint ("z16 ds cfg before calib param error!\n");
    return SERDES_FAIL;
  }

  UINT32              D    = SERDES_DS (Ds);
  CONST Z16_LANE_MODE *Row = &mZ16LaneModes[LaneMode - 1];
  UINT32              OnMacro4 = (Macro == Z16_MACRO_4) ? 1 : 0;

  Z16Set (Socket, Macro, D + 0x100, 13, 13, (Row->Bit13 == ON_MACRO_4) ? OnMacro4 : Row->Bit13);
  Z16Set (Socket, Macro, D + 0x100, 12, 12, (Row->Bit12 == ON_MACRO_4) ? OnMacro4 : Row->Bit12);
  Z16Set (Socket, Macro, D + 0x100, 9, 9, 0);
  Z16Set (Socket, Macro, D + 0x126, 14, 8, Row->Reg126);
  Z16Set (Socket, Macro, D + 0x94, 9, 9, 0);
  Z16Set (Socket, Macro, D + 0x94, 8, 8, 0);
  Z16Set (Socket, Macro, D + 0x94, 11, 10, Row->Reg94Low);
  Z16Set (Socket, Macro, D + 0x94, 14, 12, Row->Reg94High);
  Z16Set (Socket, Macro, D + 0x98, 15, 8, Row->Reg98);

  Z16Set (Socket, Macro, D + 0xBE, 5, 4, Z16Macro6OfSocket0 (Socket, Macro) ? 1 : 2);
  Z16Set (Socket, Macro, D + 0x80, 2, 0, 1);

  // Both branches leave bits 1 and 0 of D + 0x82 and D + 0x86 alone. D + 0x84 differs: the field
  // list covers only its bits 15 to 2, while the other branch writes the whole word.
  if (Z16EqualiserGroupB (LaneMode)) {
    SerdesFieldsWrite (Socket, Macro, D, mZ16EqualiserFields);
  } else {
    Z16WriteWordKeep10 (Socket, Macro, D + 0x82, 0x7AF8);
    Z16WriteWord (Socket, Macro, D + 0x84, 0x3A98);
    Z16WriteWordKeep10 (Socket, Macro, D + 0x86, 0x2A58);
    // Only modes 1, 2, 5 and 6 get here, so the test separates 1 and 2 from 5 and 6. For modes 1
    // and 2 the step after calibration replaces this word with 0x3777.
    Z16WriteWord (Socket, Macro, D + 0xD2, (LaneMode <= 2) ? 0x47 : 0x7777);
  }

  if (LaneMode == Z16_LANE_MODE_SAS) {
    SerdesFieldsWrite (Socket, Macro, D, mZ16Reg04Mode5);
  } else if (LaneMode == Z16_LANE_MODE_PCIE) {
    SerdesFieldsWrite (Socket, Macro, D, mZ16Reg04Mode1);
  }

  // This has to follow the earlier write that clears D + 0x94 bit 8 for every lane, or the setting
  // the board asks for would be lost.
  if (BoardZ16DsCfgHook (Socket, Macro, Ds)) {
    Z16Set (Socket, Macro, D + 0x94, 8, 8, 1);
  }

  Z16Set (Socket, Macro, D + 0x42, 10, 10, 0);
  Z16Set (Socket, Macro, D + 0x44, 1, 0, Z16Macro6OfSocket0 (Socket, Macro) ? 1 : 2);

  switch (Row->Class) {
    case 0:
      Z16Set (Socket, Macro, D + 0x00, 9, 5, 0);
      Z16Set (Socket, Macro, D + 0x00, 4, 0, 26);
      break;
    case 1:
      Z16Set (Socket, Macro, D + 0x00, 9, 5, 26);
      Z16Set (Socket, Macro, D + 0x00, 4, 0, 0);
      break;
    default:
      Z16Set (Socket, Macro, D + 0x00, 9, 5, 0);
      Z16Set (Socket, Macro, D + 0x00, 4, 0, 0);
      break;
  }

  Z16Set (Socket, Macro, D + 0x02, 15, 10, 53);
  Z16Set (Socket, Macro, D + 0x02, 9, 5, 0);
  Z16Set (Socket, Macro, D + 0x02, 4, 0, 0);

  // D + 0x02[4:0] has just been written as 0, so the result follows from D + 0x00[9:5], which is
  // 26 for table class 1 alone. Modes 1, 3 and 6 therefore get 255 and the others 246. The step
  // after calibration later writes 255 for every mode.
  BOOLEAN Wide = (Z16Get (Socket, Macro, D + 0x00, 9, 5) != 0) || (Z16Get (Socket, Macro, D + 0x02, 4, 0) != 0);
  Z16Set (Socket, Macro, D + 0x14, 7, 0, Wide ? 255 : 246);
  Z16Set (Socket, Macro, D + 0x1E, 10, 6, 5);
  return SERDES_OK;
}

// Lanes below LaneCount whose bit is set in LaneMask.
static BOOLEAN
Z16LaneSelected (UINT32 Socket, UINT32 Macro, UINT32 Lane, UINT32 LaneMask)
{
  // Mask bits at or above LaneCount are ignored, so a mask of 0xFF on a four-lane macro selects
  // lanes 0 to 3 only.
  return (Lane < gSerdesMacroDesc[Socket][Macro].LaneCount) && ((LaneMask & (1u << Lane)) != 0);
}

// Also returns 0 when the mask selects no lane, so the result suits a message but does not prove
// that lane 0 was selected.
static UINT32
Z16LowestLane (UINT32 Socket, UINT32 Macro, UINT32 LaneMask)
{
  for (UINT32 Lane = 0; Lane < SERDES_MAX_LANE; Lane++) {
    if (Z16LaneSelected (Socket, Macro, Lane, LaneMask)) {
      return Lane;
    }
  }

  return 0;
}

// Calibrates all selected lanes in a single run: the microcontroller is stopped, a request is
// placed in each lane's word L, and it is started and polled for one completion bit shared by the
// macro. The lanes must have been through z16_serdes_ds_cfg_before_calib first. The
// microcontroller is left stopped on success and on timeout alike.
UINT32 EFIAPI
z16_serdes_ds_calib_by_fw (UINT32 Socket, UINT32 Macro, UINT8 LaneMask)
{
  static constexpr UINT8  ClearedBits[] = { 11, 10, 9, 8, 7, 5, 2 };

  // Stopping the microcontroller first keeps it from acting on lane words that are only partly
  // rewritten.
  Z16Set (Socket, Macro, Z16_MCU_RUN, 0, 0, 0);
  for (UINT32 Lane = 0; Lane < SERDES_MAX_LANE; Lane++) {
    if (!Z16LaneSelected (Socket, Macro, Lane, LaneMask)) {
      continue;
    }

    Z16Set (Socket, Macro, Z16_LANE_L (Lane), 13, 12, 0);
    for (UINT8 Bit : ClearedBits) {
      Z16Set (Socket, Macro, Z16_LANE_L (Lane), Bit, Bit, 0);
    }

    // The request bit goes in last, after the option bits of the same word have been cleared.
    Z16Set (Socket, Macro, Z16_LANE_L (Lane), 15, 15, 1);
  }

  Z16Set (Socket, Macro, Z16_MCU_RUN, 0, 0, 1);
  // Up to 1000 reads, each after a 1000 us delay, which bounds the wait at about one second for
  // the whole mask.
  BOOLEAN Done = SerdesPollCsrBit (Socket, Macro, Z16_MCU_CAL_DONE, 15, 1, 1000, 1000, SerdesDelayBeforeRead);
  Z16Set (Socket, Macro, Z16_MCU_RUN, 0, 0, 0);

  // The requests are withdrawn before the result is looked at, so a timeout does not leave bit 15
  // set for the next start of the microcontroller.
  for (UINT32 Lane = 0; Lane < SERDES_MAX_LANE; Lane++) {
    if (Z16LaneSelected (Socket, Macro, Lane, LaneMask)) {
      Z16Set (Socket, Macro, Z16_LANE_L (Lane), 15, 15, 0);
    }
  }

  if (!Done) {
    // One wait covers every lane of the mask: the lowest is named.
    EfiSerialPortPrint ("macro%d lane%d data slice calibration timeout!\n", Macro, Z16LowestLane (Socket, Macro, LaneMask));
    return SERDES_FAIL;
  }

  // After a success the whole of L is zeroed, including bits 14, 6, 4, 3, 1 and 0, which the
  // preparation above did not touch.
  for (UINT32 Lane = 0; Lane < SERDES_MAX_LANE; Lane++) {
    if (Z16LaneSelected (Socket, Macro, Lane, LaneMask)) {
      Z16Set (Socket, Macro, Z16_LANE_L (Lane), 15, 0, 0);
    }
  }

  return SERDES_OK;
}

static constexpr SERDES_FIELD  mZ16AfterCalibCommon[] = {
  { 0xF6, 15, 9, 27 }, { 0xF8, 14, 11, 5 }, { 0xFA, 10, 0, 32 }, { 0xB6, 11, 8, 5 }, { 0xF8, 10, 0, 32 },
  { 0xF8, 15, 15, 1 }, { 0x14, 7, 0, 255 },
};
// Changes only the top four bits of words written before calibration. For modes 1 and 2, D + 0x84
// goes from 0x3A98 to 0x1A98.
static constexpr SERDES_FIELD  mZ16AfterCalibPcie[] = { { 0x82, 15, 12, 7 }, { 0x84, 15, 12, 1 }, { 0x86, 15, 12, 0 } };
static constexpr SERDES_FIELD  mZ16AfterCalibOpt2[] = {
  { 0xB4, 10, 10, 0 }, { 0xFA, 13, 13, 1 }, { 0x9E, 15, 15, 1 }, { 0xEC, 15, 13, 0 }, { 0xEC, 11, 8, 9 },
  { 0xEE, 15, 8, 10 }, { 0xEE, 7, 0, 0 },   { 0xF0, 15, 8, 10 }, { 0xF0, 7, 0, 20 },
};
static constexpr SERDES_FIELD  mZ16AfterCalibClass1[] = { { 0x80, 13, 13, 0 }, { 0xB6, 12, 12, 0 } };
static constexpr SERDES_FIELD  mZ16AfterCalibClass0Head[] = {
  { 0x80, 13, 13, 0 }, { 0x90, 15, 15, 0 }, { 0x14, 9, 9, 1 }, { 0x48, 0, 0, 1 },
};
static constexpr SERDES_FIELD  mZ16AfterCalibClass0Tail[] = { { 0xFE, 15, 14, 3 }, { 0xFE, 6, 0, 32 } };
static constexpr SERDES_FIELD  mZ16AfterCalibOpt1[] = {
  { 0xD8, 15, 14, 1 }, { 0xFE, 13, 10, 4 }, { 0xCA, 10, 0, 2 }, { 0x102, 2, 2, 1 }, { 0xE4, 15, 15, 1 },
  { 0x188, 9, 9, 1 },
};
static constexpr SERDES_FIELD  mZ16AfterCalibTail[] = { { 0x44, 4, 4, 0 }, { 0x60, 14, 14, 1 }, { 0x60, 3, 3, 1 } };

// Finishes one slice once its calibration has ended. The mode is not range-checked here: a value
// outside 1 to 8 is given class 2, which skips the closing fields. Opt1 has an effect only for
// class 1, whereas Opt2 and Opt3 apply to every class.
UINT32 EFIAPI
z16_serdes_ds_cfg_after_calib (UINT32 Socket, UINT32 Macro, UINT32 Ds, UINT32 LaneMode, UINT32 Opt1, UINT32 Opt2,
                               UINT32 Opt3)
{
  UINT32 D = SERDES_DS (Ds);

  Z16Set (Socket, Macro, D + 0xD4, 13, 13, ((LaneMode >= 5) && (LaneMode <= 8)) ? 1 : 0);
  SerdesFieldsWrite (Socket, Macro, D, mZ16AfterCalibCommon);

  if ((LaneMode == 1) || (LaneMode == 2)) {
    Z16WriteWord (Socket, Macro, D + 0xD2, 0x3777);
    SerdesFieldsWrite (Socket, Macro, D, mZ16AfterCalibPcie);
  }

  if (Opt2 != 0) {
    SerdesFieldsWrite (Socket, Macro, D, mZ16AfterCalibOpt2);
  }

  if (Opt3 != 0) {
    Z16Set (Socket, Macro, D + 0x94, 6, 6, 1);
  }

  Z16Set (Socket, Macro, D + DS_LANE_CLASS, 13, 12, Z16LaneClass (LaneMode));
  // The class is read back from the register, and the branches below go by that copy.
  // z16_serdes_ds_post_cfg reads the same field later, so this function has to run before it.
  UINT32 Class = Z16Get (Socket, Macro, D + DS_LANE_CLASS, 13, 12);

  if (Class != 0) {
    SerdesFieldsWrite (Socket, Macro, D, mZ16AfterCalibClass1);
  } else {
    static constexpr UINT16  Words[][2] = {
      { 0x0A, 0x3F }, { 0x0C, 0xF003 }, { 0x0E, 0xFF00 }, { 0x10, 0x3FF0 }, { 0x12, 0x3FF }
    };

    SerdesFieldsWrite (Socket, Macro, D, mZ16AfterCalibClass0Head);
    // Each row decays to a pointer, with the offset in Word[0] and the full 16-bit value in
    // Word[1]; the first pass writes 0x003F to D + 0x0A.
    for (CONST UINT16 *Word : Words) {
      Z16Set (Socket, Macro, D + Word[0], 15, 0, Word[1]);
    }

    SerdesFieldsWrite (Socket, Macro, D, mZ16AfterCalibClass0Tail);
  }

  if (Class != 2) {
    Z16Set (Socket, Macro, D + 0x00, 11, 11, 0);
  }

  if ((Class == 1) && (Opt1 != 0)) {
    SerdesFieldsWrite (Socket, Macro, D, mZ16AfterCalibOpt1);
  }

  // The tail sets bits 14 and 3 of D + 0x60 and so leaves the class in bits 13 and 12 intact.
  if (Class != 2) {
    SerdesFieldsWrite (Socket, Macro, D, mZ16AfterCalibTail);
  }

  return SERDES_OK;
}

// Brings up every lane of the macro in three passes. All lanes are configured before the
// calibration because one firmware run covers them together, and the settings after calibration
// start only when that run has succeeded. The mailbox settings of z16_serdes_ds_post_cfg are not
// part of this sequence.
UINT32 EFIAPI
z16_serdes_ds_init (UINT32 Socket, UINT32 Macro, UINT32 LaneMode)
{
  static CONST CHAR8  *CONST  Macro4SasFailures[] = {
    "[z16_serdes_ds_init] z16_serdes_ds_cfg_after_calib 0 PCIE_2500 fail!\n",
    "[z16_serdes_ds_init] z16_serdes_ds_cfg_after_calib 1 SAS_1500 fail!\n",
    "[z16_serdes_ds_init] z16_serdes_ds_cfg_after_calib 2 PCIE_2500 fail!\n",
    "[z16_serdes_ds_init] z16_serdes_ds_cfg_after_calib 3 SAS_1500 fail!\n",
  };

  BOOLEAN     Alternate = (Macro == Z16_MACRO_4) && (LaneMode == Z16_LANE_MODE_SAS);
  UINTN       Count;
  CONST UINT8 *Lanes = SerdesLaneOrder (Socket, Macro, SerdesLanesUpward, &Count);
  // Any count other than 8 gives the four-lane mask; Z16LaneSelected drops bits beyond the macro's
  // own count.
  UINT8       Mask   = (Count == 8) ? 0xFF : 0xF;

  // Macro 4 in SAS/SATA mode alternates its lanes: PCIe on 0 and 2, SAS on 1 and 3.
  auto ModeOf = [&](UINT32 Lane) -> UINT32 {
                  return Alternate ? (((Lane & 1) == 0) ? Z16_LANE_MODE_PCIE : Z16_LANE_MODE_SAS) : LaneMode;
                };

  for (UINTN Index = 0; Index < Count; Index++) {
    z16_serdes_ds_cfg_before_calib (Socket, Macro, Lanes[Index], ModeOf (Lanes[Index]));
  }

  if (z16_serdes_ds_calib_by_fw (Socket, Macro, Mask) != SERDES_OK) {
    EfiSerialPortPrint ("[z16_serdes_ds_init] z16_serdes_ds_calib_by_fw fail!\n");
    return SERDES_FAIL;
  }

  for (UINTN Index = 0; Index < Count; Index++) {
    UINT32 Lane = Lanes[Index];
    if (z16_serdes_ds_cfg_after_calib (Socket, Macro, Lane, ModeOf (Lane), 1, 1, 1) != SERDES_OK) {
      // The macro 4 messages are indexed by lane number, not by position in the lane order, and
      // exist for lanes 0 to 3.
      EfiSerialPortPrint (
        Alternate ? Macro4SasFailures[Lane] : "[z16_serdes_ds_init] z16_serdes_ds_cfg_after_calib fail!\n"
        );
      return SERDES_FAIL;
    }
  }

  EfiSerialPortPrint ("[z16_serdes_ds_init] z16_serdes_ds_init ok!\n");
  return SERDES_OK;
}

// Fills the mailbox words of the selected lanes from the class stored in each slice, then starts
// the microcontroller. It stays running on return, even if it was stopped on entry or no lane was
// selected.
UINT32 EFIAPI
z16_serdes_ds_post_cfg (UINT32 Socket, UINT32 Macro, UINT8 LaneMask)
{
  Z16Set (Socket, Macro, Z16_MCU_RUN, 0, 0, 0);

  for (UINT32 Lane = 0; Lane < SERDES_MAX_LANE; Lane++) {
    if (!Z16LaneSelected (Socket, Macro, Lane, LaneMask)) {
      continue;
    }

    UINT32 Class = Z16Get (Socket, Macro, SERDES_DS (Lane) + DS_LANE_CLASS, 13, 12);
    UINT32 A     = Z16_LANE_A (Lane);
    UINT32 B     = Z16_LANE_B (Lane);
    UINT32 C     = Z16_LANE_C (Lane);
    UINT32 E     = Z16_LANE_E (Lane);

    if (Class <= 1) {
      // Classes 0 and 1 share one list and differ only in bits 14, 11 and 0 of B, which take this
      // value.
      UINT32 Sas = (Class == 1) ? 1 : 0;
      CONST SERDES_FIELD Fields[] = {
        { A, 15, 15, 0 }, { A, 14, 14, 1 }, { A, 8, 8, 0 }, { A, 9, 9, 1 }, { A, 7, 6, 1 }, { A, 3, 3, 0 },
        { A, 0, 0, 1 },
        { B, 14, 14, (UINT16)Sas }, { B, 13, 13, 1 }, { B, 11, 11, (UINT16)Sas }, { B, 10, 10, 1 }, { B, 8, 8, 1 },
        { B, 3, 3, 0 }, { B, 0, 0, (UINT16)Sas },
        { C, 15, 15, 0 }, { E, 11, 10, 1 },
      };
      // The base offset is 0 because the entries already hold full register addresses for this
      // lane.
      SerdesFieldsWrite (Socket, Macro, 0, Fields);
    } else if (Class == 2) {
      CONST SERDES_FIELD Fields[] = {
        { A, 15, 15, 1 }, { E, 11, 9, 0 }, { A, 0, 0, 0 }, { C, 14, 14, 0 }, { B, 13, 13, 0 }, { B, 14, 14, 1 },
        { B, 8, 8, 0 },   { B, 0, 0, 1 },  { C, 15, 15, 0 }, { A, 7, 6, 1 }, { A, 13, 13, 0 }, { B, 11, 11, 1 },
        { A, 14, 14, 0 },
      };
      SerdesFieldsWrite (Socket, Macro, 0, Fields);
    }

    CONST SERDES_FIELD Common[] = {
      { A, 5, 5, 1 }, { A, 4, 4, 1 }, { Z16_LANE_P (Lane), 3, 3, 1 },
      { B, 15, 15, 1 }, { B, 12, 12, 1 }, { B, 9, 9, 1 }, { B, 2, 2, 1 }, { B, 1, 1, 1 },
      { C, 7, 7, 0 }, { C, 6, 6, 0 }, { C, 5, 5, 0 }, { C, 4, 4, 0 }, { C, 3, 3, 0 }, { C, 0, 0, 1 },
    };
    SerdesFieldsWrite (Socket, Macro, 0, Common);
  }

  Z16Set (Socket, Macro, Z16_MCU_RUN, 0, 0, 1);
  return SERDES_OK;
}

// Polled wait on a bit of lane Lane's status word S.
static BOOLEAN
Z16LaneStatus (UINT32 Socket, UINT32 Macro, UINT32 Lane, UINT32 Bit, UINT32 Reads, UINT32 DelayUs)
{
  // Callers wait on bit 3 for the firmware reset, up to 20000 reads 100 us apart or about two
  // seconds, and on bit 6 for the calibration, about one second.
  return SerdesPollCsrBit (Socket, Macro, Z16_LANE_S (Lane), Bit, 1, Reads, DelayUs, SerdesDelayBeforeRead);
}

// Repeats the set-up for one lane through a handshake with the firmware: setting bit 1 of C asks
// for a reset, answered in status bit 3, and clearing it lets the lane's calibration run, answered
// in status bit 6. A failure returns at once and leaves the lane at the step it had reached.
UINT32 EFIAPI
z16_serdes_ds_lane_reinit (UINT32 Socket, UINT32 Macro, UINT32 Lane, UINT32 LaneMode)
{
  static constexpr UINT8  ClearedBits[] = { 11, 10, 9, 8, 7, 5, 2 };

  UINT32 C = Z16_LANE_C (Lane);
  UINT32 L = Z16_LANE_L (Lane);

  if ((LaneMode != Z16_LANE_MODE_PCIE) && (LaneMode != Z16_LANE_MODE_SAS)) {
    EfiSerialPortPrint ("Not supported lane mode %d\n", LaneMode);
  }

  Z16Set (Socket, Macro, C, 1, 1, 1);
  serdes_udelay (5);

  if (z16_serdes_ds_rxtx_power_up (Socket, Macro, Lane, 0) == SERDES_FAIL) {
    return SERDES_FAIL;
  }

  // One read serves both writes, so the other lanes keep their reset bits. For lane 2 and a value
  // of 0xFF, the register goes to 0xFB and, after 10 us, back to 0xFF.
  UINT32 Resets = serdes_ctrl_read32 (Socket, Macro, SERDES_CTRL_LANE_RESET);
  serdes_ctrl_write32 (Socket, Macro, SERDES_CTRL_LANE_RESET, Resets & ~(1u << Lane));
  serdes_udelay (10);
  serdes_ctrl_write32 (Socket, Macro, SERDES_CTRL_LANE_RESET, Resets | (1u << Lane));

  if (z16_serdes_ds_rxtx_power_up (Socket, Macro, Lane, 1) == SERDES_FAIL) {
    return SERDES_FAIL;
  }

  if (!Z16LaneStatus (Socket, Macro, Lane, 3, 20000, 100)) {
    EfiSerialPortPrint ("ds firmware reset timeout!\n");
    return SERDES_FAIL;
  }

  Z16Set (Socket, Macro, Z16_LANE_A (Lane), 15, 15, 0);
  // Bit 0 of C stays clear during the sequence; the common fields of z16_serdes_ds_post_cfg set it
  // again at the end.
  Z16Set (Socket, Macro, C, 0, 0, 0);

  z16_serdes_ds_cfg_before_calib (Socket, Macro, Lane, LaneMode);

  for (UINT8 Bit : ClearedBits) {
    Z16Set (Socket, Macro, L, Bit, Bit, 0);
  }

  // The request must be in place before bit 1 of C is released on the next line, since the release
  // is what lets the firmware go on to calibrate.
  Z16Set (Socket, Macro, L, 15, 15, 1);
  Z16Set (Socket, Macro, C, 1, 1, 0);

  if (!Z16LaneStatus (Socket, Macro, Lane, 6, 1000, 1000)) {
    EfiSerialPortPrint ("ds calib timeout!\n");
    return SERDES_FAIL;
  }

  // The lane's firmware is put back in reset, and the reset confirmed, before the request is
  // dropped and the slice registers change.
  Z16Set (Socket, Macro, C, 1, 1, 1);
  if (!Z16LaneStatus (Socket, Macro, Lane, 3, 20000, 100)) {
    EfiSerialPortPrint ("ds firmware reset timeout!\n");
    return SERDES_FAIL;
  }

  Z16Set (Socket, Macro, L, 15, 15, 0);
  if (z16_serdes_ds_cfg_after_calib (Socket, Macro, Lane, LaneMode, 1, 1, 1) != SERDES_OK) {
    EfiSerialPortPrint ("ds cfg after calib failed!\n");
    return SERDES_FAIL;
  }

  Z16Set (Socket, Macro, C, 1, 1, 0);
  // The mask names this lane alone, so other lanes' mailbox words are not rewritten, though the
  // macro's microcontroller is stopped and restarted around the update.
  z16_serdes_ds_post_cfg (Socket, Macro, (UINT8)(1u << Lane));
  return SERDES_OK;
}
