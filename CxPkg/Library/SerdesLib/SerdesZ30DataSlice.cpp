/** @file
  The 30G macro's second half: each data slice's receive settings,
  zero-squelch values and transmit taps by lane mode before the data-slice
  calibration the microcontroller runs, the calibration itself, and the
  setting after it.
**/
#include <Library/BaseLib.h>

#include "SerdesLibInternal.h"

// Sets up the data slices of a 30G macro, has the microcontroller calibrate them together and then
// makes one last per-slice setting. z30_serdes_ds_init goes over the lanes from SerdesLaneOrder
// twice, once before the calibration and once after it, and any failing step ends it with
// SERDES_FAIL. A slice's lane mode selects its rate record, which supplies receive fields and the
// transmit preset, and also its zero-squelch values. Slice settings go to registers at SERDES_DS
// (Ds) plus an offset, while the calibration is requested through mailbox words per lane and
// started by one run bit for the whole macro.
#define Z30_LANE_MODE_FIRST  9
#define Z30_LANE_MODE_LAST   18

// Rate-record words the data slices use.
#define RATE_RX_GAIN      3    // also picks the transmit preset
#define RATE_RX_BOOST     12
#define RATE_RX_EXTRA     13   // lane modes 17 and 18

// Per-lane mailbox words of lane i.
#define Z30_LANE_L(i)  Z16_LANE_L (i)
#define Z30_LANE_A(i)  Z16_LANE_A (i)
#define Z30_LANE_P(i)  Z16_LANE_P (i)
#define Z30_LANE_SLOTS 8

// LaneMode alone decides First and Selector alone decides Second. A lane mode outside 9 to 18
// returns SERDES_FAIL with neither output written, so a caller has to check the result before
// reading them.
UINT32 EFIAPI
z30_serdes_get_zero_squelch (UINT32 LaneMode, UINT32 Selector, UINT32 *First, UINT32 *Second)
{
  switch (LaneMode) {
    case 10: case 11:
      *First = 552;
      break;
    case 13: case 14: case 15:
      *First = 510;
      break;
    case 9: case 16: case 17:
      *First = 555;
      break;
    case 12: case 18:
      *First = 520;
      break;
    default:
      EfiSerialPortPrint ("z30_serdes_get_zero_squelch param fail!\n");
      return SERDES_FAIL;
  }

  *Second = (Selector != 0) ? 211 : 110;
  return SERDES_OK;
}

// The receive fields at Reg ([9], [8], [12:10], [14:13]).
static VOID
Z30RxFields (UINT32 Socket, UINT32 Macro, UINT32 Reg, CONST UINT32 *Record)
{
  // Bit 9 depends on the macro's table entry and not on the lane: it is 1 only where Mode is 0.
  Z16Set (Socket, Macro, Reg, 9, 9, (gSerdesMacroDesc[Socket][Macro].Mode == 0) ? 1 : 0);
  Z16Set (Socket, Macro, Reg, 8, 8, 0);
  // The record's gain word has three bits here and its boost word two, so they must stay within 0
  // to 7 and 0 to 3.
  Z16Set (Socket, Macro, Reg, 12, 10, Record[RATE_RX_GAIN]);
  Z16Set (Socket, Macro, Reg, 14, 13, Record[RATE_RX_BOOST]);
}

VOID EFIAPI
z30_serdes_ds_rx_param_set (UINT32 Socket, UINT32 Macro, UINT32 Ds, UINT32 LaneMode)
{
  Z30RxFields (Socket, Macro, SERDES_DS (Ds) + 0x04, Z30RateRecord (LaneMode));
}

// A tap in the 5-bit sign-and-magnitude form: bit 4 the sign.
static UINT32
Z30TapEncode (INT32 Value)
{
  // A negative value becomes 16 plus its magnitude: -10 gives 26, which is bit 4 and 10. This
  // holds from -15 to 15; -16 would give 32 and no longer fit five bits.
  return (Value >= 0) ? (UINT32)Value : (UINT32)(16 - Value);
}

UINT32 EFIAPI
z30_serdes_tx_ffe_set (UINT32 Socket, UINT32 Macro, UINT32 Ds, INT8 TapA, INT8 TapB, UINT8 Main, INT8 TapC)
{
  UINT32 D = SERDES_DS (Ds);

  Z16Set (Socket, Macro, D + 0x1E, 5, 4, 2);

  UINT32 A = Z30TapEncode (TapA);
  Z16Set (Socket, Macro, D + 0x00, 9, 5, A);
  // The upper four enable bits are set for every call; the low four mark the parts that are not
  // zero: bit 1 TapA, bit 0 TapB, bit 2 Upper, bit 3 Lower. The taps 0, -10 and 0 thus end as
  // 0xF1.
  UINT32 Enable = (A != 0) ? 0xF2 : 0xF0;

  UINT32 B = Z30TapEncode (TapB);
  Z16Set (Socket, Macro, D + 0x00, 4, 0, B);
  if (B != 0) {
    Enable |= BIT0;
  }

  //
  // TapC spreads over two fields when its magnitude passes 15: Upper
  // carries up to 15 of it, Lower the rest, both with TapC's sign.
  //
  UINT32 Upper, Lower;
  // For -20, Upper is 31 (sign and 15) and Lower is 21 (sign and 5). Below -30 Lower would outgrow
  // its five bits.
  if (TapC < -15) {
    Upper = 31;
    Lower = (UINT32)(1 - TapC);
  } else if (TapC < 0) {
    Upper = Z30TapEncode (TapC);
    Lower = 0;
  } else if (TapC <= 14) {
    Upper = (UINT32)TapC;
    Lower = 0;
  } else {
    // 20 splits into 15 and 5, and exactly 15 leaves Lower 0, so its enable bit stays clear. Above
    // 30 Lower would run into the sign bit.
    Upper = 15;
    Lower = (UINT32)(TapC - 15);
  }

  Z16Set (Socket, Macro, D + 0x02, 9, 5, Upper);
  Z16Set (Socket, Macro, D + 0x02, 4, 0, Lower);
  if (Upper != 0) {
    Enable |= BIT2;
  }

  if (Lower != 0) {
    Enable |= BIT3;
  }

  Z16Set (Socket, Macro, D + 0x16, 7, 0, Enable);
  Z16Set (Socket, Macro, D + 0x02, 15, 10, Main);
  // Writing 0 and then 1 gives bit 7 a rising edge whatever it held before. It comes after the
  // taps, Main and the enables so that they are all in place by then.
  Z16Set (Socket, Macro, D + 0x1A, 7, 7, 0);
  Z16Set (Socket, Macro, D + 0x1A, 7, 7, 1);

  if (!SerdesPollCsrBit (Socket, Macro, D + 0x36, 14, 1, 50, 1, SerdesDelayBeforeRead)) {
    EfiSerialPortPrint ("tx ffe set timeout!\n");
    return SERDES_FAIL;
  }

  return SERDES_OK;
}

//
// The zero-squelch registers D + 0x82, 0x84 and 0x86: fixed fields, and
// the hundreds, tens and units digits of the two values in [7:5] and [4:3].
//
typedef struct {
  UINT32 Reg;
  UINT8  Fixed15;
  UINT8  Fixed14To12;
  UINT8  Fixed11To10;
  UINT8  Fixed9To8;
  UINT8  Fixed2To0;
  UINT16 Digit;       // 100, 10 or 1
} Z30_SQUELCH_REG;

// With First 552 and Second 110, the three registers get the digit pairs 5 and 1, 5 and 1, 2 and
// 0. The fields limit each digit of First to 7 and each digit of Second to 3, which a new squelch
// value must respect.
static constexpr Z30_SQUELCH_REG  mZ30Squelch[] = {
  { 0x82, 0, 7, 2, 2, 3, 100 },
  { 0x84, 0, 1, 1, 1, 3, 10  },
  { 0x86, 0, 0, 1, 1, 4, 1   },
};

typedef struct {
  INT8  TapA;
  INT8  TapB;
  UINT8 Main;
  INT8  TapC;
} Z30_TX_PRESET;

// Transmit presets by rate-record word 3: 0, 1, and any other value.
static constexpr Z30_TX_PRESET  mZ30TxPresets[] = {
  { 0,   -10, 53, 0 },
  { -10, 0,   53, 0 },
  { 0,   0,   63, 0 },
};

// The last argument of BoardZ30DsCfgHook. Preset 1 has no value here because the hook is not
// called for it.
#define Z30_HOOK_PRESET_0      0
#define Z30_HOOK_PRESET_OTHER  0xFF

UINT32 EFIAPI
z30_serdes_ds_cfg_before_calib (UINT32 Socket, UINT32 Macro, UINT32 Ds, UINT32 LaneMode, UINT32 LaneFlag)
{
  UINT32       D      = SERDES_DS (Ds);
  CONST UINT32 *W     = Z30RateRecord (LaneMode);
  BOOLEAN      Mode17 = (LaneMode == 17) || (LaneMode == 18);

  Z16Set (Socket, Macro, D + 0x100, 14, 14, LaneFlag);
  Z30RxFields (Socket, Macro, D + 0x98, W);
  Z16Set (Socket, Macro, D + 0xC0, 12, 12, (gSerdesMacroDesc[Socket][Macro].TypeFlag != 0) ? 1 : 0);
  Z16Set (Socket, Macro, D + 0xEE, 14, 14, 1);
  Z16Set (Socket, Macro, D + 0x80, 14, 14, Mode17 ? 1 : 0);
  Z16Set (Socket, Macro, D + 0x80, 4, 3, Mode17 ? W[RATE_RX_EXTRA] : 0);
  Z16Set (Socket, Macro, D + 0x11A, 9, 9, 0);
  Z16Set (Socket, Macro, D + 0x11A, 15, 10, 11);

  UINT32 First, Second;
  // Selector 0 makes Second 110 for every slice. An unsupported lane mode stops here, after the
  // registers above have been written.
  if (z30_serdes_get_zero_squelch (LaneMode, 0, &First, &Second) != SERDES_OK) {
    return SERDES_FAIL;
  }

  for (CONST Z30_SQUELCH_REG &Reg : mZ30Squelch) {
    Z16Set (Socket, Macro, D + Reg.Reg, 15, 15, Reg.Fixed15);
    Z16Set (Socket, Macro, D + Reg.Reg, 14, 12, Reg.Fixed14To12);
    Z16Set (Socket, Macro, D + Reg.Reg, 11, 10, Reg.Fixed11To10);
    Z16Set (Socket, Macro, D + Reg.Reg, 9, 8, Reg.Fixed9To8);
    Z16Set (Socket, Macro, D + Reg.Reg, 7, 5, (First / Reg.Digit) % 10);
    Z16Set (Socket, Macro, D + Reg.Reg, 4, 3, (Second / Reg.Digit) % 10);
    Z16Set (Socket, Macro, D + Reg.Reg, 2, 0, Reg.Fixed2To0);
  }

  Z16Set (Socket, Macro, D + 0xC8, 7, 5, 6);
  // Puts the same four receive fields at 0x04 that went to 0x98 above. The later writes to 0x04
  // touch only bits 7:6, 3 and 2:0 and leave them intact.
  z30_serdes_ds_rx_param_set (Socket, Macro, Ds, LaneMode);

  // Exactly one of the two bits is set: Bit5 for modes 9 to 13, Bit3 for the others. The last
  // branch sees only 16 to 18, since the squelch lookup has already turned away other modes.
  UINT32 Bit3, Bit5;
  if ((LaneMode == 14) || (LaneMode == 15)) {
    Bit3 = 1;
    Bit5 = 0;
  } else if ((LaneMode >= 9) && (LaneMode <= 13)) {
    Bit3 = 0;
    Bit5 = 1;
  } else {
    Bit3 = 1;
    Bit5 = 0;
  }

  Z16Set (Socket, Macro, D + 0x04, 3, 3, Bit3);
  Z16Set (Socket, Macro, D + 0x06, 5, 5, Bit5);
  Z16Set (Socket, Macro, D + 0x04, 7, 6, 0);
  Z16Set (Socket, Macro, D + 0x04, 2, 0, 0);

  UINT32        Preset = (W[RATE_RX_GAIN] < 2) ? W[RATE_RX_GAIN] : 2;
  // A copy, so that the hook can change the taps for this slice without touching the shared table.
  Z30_TX_PRESET Taps   = mZ30TxPresets[Preset];
  if (Preset != 1) {
    BoardZ30DsCfgHook (
      Socket,
      Macro,
      Ds,
      &Taps.TapA,
      &Taps.TapB,
      &Taps.Main,
      &Taps.TapC,
      (Preset == 0) ? Z30_HOOK_PRESET_0 : Z30_HOOK_PRESET_OTHER
      );
  }

  return (z30_serdes_tx_ffe_set (Socket, Macro, Ds, Taps.TapA, Taps.TapB, Taps.Main, Taps.TapC) != 0)
         ? SERDES_FAIL : SERDES_OK;
}

// Leaves the lane's word at Z30_LANE_A as 0x0800 and bits 15:9 of the one at Z30_LANE_P as 0x3200,
// one bit per write; the low nine bits of the latter keep their value.
VOID EFIAPI
z30_serdes_ds_calib_cfg (UINT32 Socket, UINT32 Macro, UINT32 Lane)
{
  UINT32 A = Z30_LANE_A (Lane);
  UINT32 P = Z30_LANE_P (Lane);

  for (INT32 Bit = 15; Bit >= 12; Bit--) {
    Z16Set (Socket, Macro, A, Bit, Bit, 0);
  }

  Z16Set (Socket, Macro, A, 11, 11, 1);
  for (INT32 Bit = 10; Bit >= 2; Bit--) {
    Z16Set (Socket, Macro, A, Bit, Bit, 0);
  }

  Z16Set (Socket, Macro, A, 0, 0, 0);
  Z16Set (Socket, Macro, P, 15, 15, 0);
  Z16Set (Socket, Macro, P, 14, 14, 0);
  Z16Set (Socket, Macro, P, 13, 13, 1);
  Z16Set (Socket, Macro, P, 12, 12, 1);
  Z16Set (Socket, Macro, A, 1, 1, 0);
  Z16Set (Socket, Macro, P, 11, 11, 0);
  Z16Set (Socket, Macro, P, 10, 10, 0);
  Z16Set (Socket, Macro, P, 9, 9, 1);
}

// The request bit of all eight lane slots, whatever the macro's lane count.
static VOID
Z30LaneRequests (UINT32 Socket, UINT32 Macro, UINT32 Value)
{
  for (UINT32 Lane = 0; Lane < Z30_LANE_SLOTS; Lane++) {
    Z16Set (Socket, Macro, Z30_LANE_L (Lane), 7, 7, Value);
  }
}

UINT32 EFIAPI
z30_serdes_ds_calib_by_fw (UINT32 Socket, UINT32 Macro)
{
  Z30CalibSetUp (Socket, Macro);
  Z16Set (Socket, Macro, Z16_MCU_CAL_REQUEST, 7, 4, (gSerdesMacroDesc[Socket][Macro].HasServiceSlice == 1) ? 0 : 4);
  for (UINT32 Lane = 0; Lane < Z30_LANE_SLOTS; Lane++) {
    Z16Set (Socket, Macro, Z30_LANE_L (Lane), 1, 0, 3);
    z30_serdes_ds_calib_cfg (Socket, Macro, Lane);
    // The request bit goes up last, once the lane's other mailbox words are filled in.
    Z16Set (Socket, Macro, Z30_LANE_L (Lane), 7, 7, 1);
  }

  Z16Set (Socket, Macro, Z16_MCU_RUN, 0, 0, 1);
  BOOLEAN Done = Z30CalibWait (Socket, Macro);
  // The run bit is dropped whether or not the wait succeeded, before the outcome is looked at.
  Z16Set (Socket, Macro, Z16_MCU_RUN, 0, 0, 0);
  if (Done) {
    Z30LaneRequests (Socket, Macro, 0);
    return SERDES_OK;
  }

  // After a first time-out the ECC check decides: only if it returns SERDES_OK is there a second
  // wait, and its success is the one that gets printed.
  if ((z30_serdes_fw_ecc_check (Socket, Macro) != SERDES_OK) || !Z30CalibWait (Socket, Macro)) {
    EfiSerialPortPrint ("data slice calibration timeout!\n");
    return SERDES_FAIL;
  }

  EfiSerialPortPrint ("data slice calibration success!\n");
  Z30LaneRequests (Socket, Macro, 0);
  return SERDES_OK;
}

VOID EFIAPI
z30_serdes_ds_cfg_after_calib (UINT32 Socket, UINT32 Macro, UINT32 Ds, UINT32 LaneMode)
{
  // Modes 9 and 16 to 18 get 0. Bit 14 of the same register holds the lane flag written before the
  // calibration.
  Z16Set (Socket, Macro, SERDES_DS (Ds) + 0x100, 13, 13, ((LaneMode >= 10) && (LaneMode <= 15)) ? 1 : 0);
}

UINT32 EFIAPI
z30_serdes_ds_init (UINT32 Socket, UINT32 Macro, CONST SERDES_MACRO_PARAM *Record)
{
  UINTN       Count;
  CONST UINT8 *Lanes = SerdesLaneOrder (Socket, Macro, SerdesLanesUpward, &Count);

  for (UINTN Index = 0; Index < Count; Index++) {
    UINT32 Ds = Lanes[Index];
    // Record->Lane is indexed by the slice number taken from the lane order, not by the loop's
    // position.
    if (z30_serdes_ds_cfg_before_calib (Socket, Macro, Ds, Record->Lane[Ds].LaneMode, Record->Lane[Ds].LaneFlag) != SERDES_OK) {
      EfiSerialPortPrint ("%s ds[%d] cfg before calib fail!\n", __func__, Ds);
      return SERDES_FAIL;
    }
  }

  if (z30_serdes_ds_calib_by_fw (Socket, Macro) != SERDES_OK) {
    EfiSerialPortPrint ("[z30_serdes_ds_calib_by_fw] fail!\n");
    return SERDES_FAIL;
  }

  for (UINTN Index = 0; Index < Count; Index++) {
    z30_serdes_ds_cfg_after_calib (Socket, Macro, Lanes[Index], Record->Lane[Lanes[Index]].LaneMode);
  }

  EfiSerialPortPrint ("z30_serdes_ds_init ok!\n");
  return SERDES_OK;
}
