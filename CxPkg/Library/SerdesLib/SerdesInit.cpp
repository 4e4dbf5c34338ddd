/** @file
  The bring-up of one socket's SerDes macros: the entry the I/O bring-up
  calls, the order of the macros, the mode words that put a 16G macro into
  PCIe or SAS/SATA mode, a 16G and a 30G macro's whole bring-up, and the
  hand-over of the PCIe cores' lane layout.
**/
#include <Library/BoardMiscLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/PcieRegLib.h>
#include <Library/PlatformLib.h>

#include "SerdesLibInternal.h"

// A socket comes up in a fixed order: the macro bases, the 30G multiplexers and macro 3, the PCIe
// cores' lane layouts, then the 16G multiplexers and macros. Each 16G macro first gets its mode
// words from a table and then passes through one common sequence of reset, clock slice, firmware
// and data slices; the 30G path is similar but draws its rates and lane modes from a parameter
// record. Board functions supply those records, the PLL options and the lane layouts. The
// outermost entry handles socket 0 only and translates the result into an EFI status.
#define Z16_MODE_PCIE  1
#define Z16_MODE_SAS   2

#define Z30_BOARD_MACRO_2  2
#define Z30_BOARD_MACRO_3  3
#define Z30_MODE_FIRST     9
#define Z30_MODE_LAST      15

#define Z16_LANE_MUX_BRING_UP_SCENE  1
#define PCIE_CORES                   3

// Column 0 repeats the row number, so the eight widths start at column 1 and RxAm follows at
// column 9. The LANE_MODE column defines below must move with any change to this layout.
CONST UINT32  PcieLaneModeTable[PCIE_LANE_MODE_COUNT][PCIE_LANE_MODE_WORDS] = {
  //   LaneWidth[0..7]           RxAm RxOdr   RxAmCore2 RxOdrCore2
  { 0,  4, 0, 0, 0, 0, 0, 0, 0, 0, 0,      0, 0    },
  { 1,  3, 0, 0, 0, 3, 0, 0, 0, 1, 0x5500, 0, 0    },
  { 2,  3, 0, 0, 0, 2, 0, 2, 0, 2, 0xA500, 0, 0    },
  { 3,  3, 0, 0, 0, 2, 0, 1, 1, 2, 0xA500, 0, 0    },
  { 4,  3, 0, 0, 0, 1, 1, 2, 0, 2, 0xA500, 0, 0    },
  { 5,  3, 0, 0, 0, 1, 1, 1, 1, 2, 0xA500, 0, 0    },
  { 6,  2, 0, 2, 0, 3, 0, 0, 0, 2, 0xA5,   1, 0x10 },
  { 7,  2, 0, 1, 1, 3, 0, 0, 0, 2, 0xA5,   2, 0x90 },
  { 8,  1, 1, 2, 0, 3, 0, 0, 0, 2, 0xA5,   2, 0x9  },
  { 9,  1, 1, 1, 1, 3, 0, 0, 0, 2, 0xA5,   3, 0xE4 },
  { 10, 2, 0, 2, 0, 2, 0, 2, 0, 3, 0xFA50, 1, 0x10 },
  { 11, 2, 0, 1, 1, 2, 0, 1, 1, 3, 0xFA50, 2, 0x90 },
  { 12, 1, 1, 2, 0, 1, 1, 2, 0, 3, 0xFA50, 2, 0x9  },
  { 13, 1, 1, 1, 1, 1, 1, 1, 1, 3, 0xFA50, 3, 0xE4 },
  { 14, 2, 0, 2, 0, 1, 1, 1, 1, 3, 0xFA50, 1, 0x10 },
  { 15, 2, 0, 1, 1, 1, 1, 1, 1, 3, 0xFA50, 2, 0x90 },
};

// Columns of a lane-layout record.
#define LANE_MODE_WIDTHS        1
#define LANE_MODE_RX_AM         9
#define LANE_MODE_RX_ODR        10
#define LANE_MODE_RX_AM_CORE2   11
#define LANE_MODE_RX_ODR_CORE2  12

//
// A 16G macro's mode words: 0x2000, 0x2008 and 0x200C in PCIe mode and in
// SAS/SATA mode; in SAS/SATA mode some macros also set the accelerator word
// first and macro 5's SAS lane word after 0x2A08.
//
#define NO_WORD  0xFFFFFFFFu

typedef struct {
  UINT32  Macro;
  // FALSE means the three mode registers are left alone; the zeros in such a row are placeholders
  // and are not written.
  BOOLEAN HasModeWords;
  UINT32  Pcie[3];
  UINT32  Sas[3];
  UINT32  SasAccel;      // NO_WORD: not written
  BOOLEAN SasLanesOfMacro5;
} Z16_MODE_WORDS;

// Looked up by macro number minus 4, so the rows must stay complete and in macro order.
static constexpr Z16_MODE_WORDS  mZ16ModeWords[] = {
  { 4,  TRUE,  { 1, 0, 1 }, { 0, 4, 0 }, NO_WORD, FALSE },
  { 5,  TRUE,  { 0, 5, 1 }, { 1, 0, 0 }, 0,       TRUE  },
  { 6,  TRUE,  { 0, 5, 1 }, { 1, 0, 0 }, NO_WORD, FALSE },
  { 7,  FALSE, { 0 },       { 0 },       NO_WORD, FALSE },
  { 8,  FALSE, { 0 },       { 0 },       NO_WORD, FALSE },
  { 9,  TRUE,  { 0, 5, 1 }, { 1, 0, 2 }, 1,       TRUE  },
  { 10, FALSE, { 0 },       { 0 },       NO_WORD, FALSE },
};

#define Z16_MACRO_5      5
#define SAS_LANES_ALL    0xFF

static UINT32
Z16MacroWithModeWords (UINT32 Socket, UINT32 Macro, UINT32 Mode, UINT32 PllOption)
{
  CONST Z16_MODE_WORDS *Words = &mZ16ModeWords[Macro - SERDES_FIRST_Z16_MACRO];
  // Every mode other than PCIe is treated as SAS/SATA here.
  BOOLEAN              Sas    = (Mode != Z16_MODE_PCIE);

  if (Sas && (Words->SasAccel != NO_WORD)) {
    MmioWrite32 ((UINTN)(PlatformGetIoDieAccelBase (Socket * 4) + SERDES_ACCEL_WORD), Words->SasAccel);
  }

  if (Words->HasModeWords) {
    CONST UINT32 *Mode3 = Sas ? Words->Sas : Words->Pcie;
    serdes_ctrl_write32 (Socket, Macro, SERDES_CTRL_MODE0, Mode3[0]);
    serdes_ctrl_write32 (Socket, Macro, SERDES_CTRL_MODE1, Mode3[1]);
    serdes_ctrl_write32 (Socket, Macro, SERDES_CTRL_MODE2, Mode3[2]);
  }

  serdes_ctrl_write32 (Socket, Macro, SERDES_CTRL_LANE_MUX2, 0);
  if (Sas && Words->SasLanesOfMacro5) {
    // The write targets macro 5's window even when macro 9 is being set up, since both rows carry
    // the flag.
    serdes_ctrl_write32 (Socket, Z16_MACRO_5, SERDES_CTRL_SAS_LANES, SAS_LANES_ALL);
  }

  serdes_ctrl_write32 (Socket, Macro, SERDES_CTRL_2A0C, 1);
  serdes_ctrl_write32 (Socket, Macro, SERDES_CTRL_2A10, 0);
  return z16_serdes_macro_init (Socket, Macro, Mode, PllOption);
}

// The seven entries from here on fix only the macro number; the table row decides how they differ.
UINT32 EFIAPI
z16_serdes_macro4_init (UINT32 Socket, UINT32 Mode, UINT32 PllOption)
{
  return Z16MacroWithModeWords (Socket, 4, Mode, PllOption);
}

UINT32 EFIAPI
z16_serdes_macro5_init (UINT32 Socket, UINT32 Mode, UINT32 PllOption)
{
  return Z16MacroWithModeWords (Socket, 5, Mode, PllOption);
}

UINT32 EFIAPI
z16_serdes_macro6_init (UINT32 Socket, UINT32 Mode, UINT32 PllOption)
{
  return Z16MacroWithModeWords (Socket, 6, Mode, PllOption);
}

UINT32 EFIAPI
z16_serdes_macro7_init (UINT32 Socket, UINT32 Mode, UINT32 PllOption)
{
  return Z16MacroWithModeWords (Socket, 7, Mode, PllOption);
}

UINT32 EFIAPI
z16_serdes_macro8_init (UINT32 Socket, UINT32 Mode, UINT32 PllOption)
{
  return Z16MacroWithModeWords (Socket, 8, Mode, PllOption);
}

UINT32 EFIAPI
z16_serdes_macro9_init (UINT32 Socket, UINT32 Mode, UINT32 PllOption)
{
  return Z16MacroWithModeWords (Socket, 9, Mode, PllOption);
}

UINT32 EFIAPI
z16_serdes_macro10_init (UINT32 Socket, UINT32 Mode, UINT32 PllOption)
{
  return Z16MacroWithModeWords (Socket, 10, Mode, PllOption);
}

//
// The built-in records: 16G PCIe and SAS/SATA, and 30G modes 9 to 15 (the
// mode on every rate and lane).
//
static VOID
SerdesUniformRecord (SERDES_MACRO_PARAM *Record, UINT32 Pll0Rate, UINT32 Pll1Rate, UINT32 LaneMode)
{
  *Record          = SERDES_MACRO_PARAM {};
  // The record was cleared just before, so the fields not assigned here are zero rather than stack
  // contents.
  Record->Pll0Rate = Pll0Rate;
  Record->Pll1Rate = Pll1Rate;
  // All lane entries are filled, whatever the number of lanes the macro has.
  for (SERDES_LANE_PARAM &Lane : Record->Lane) {
    Lane.LaneMode = LaneMode;
  }
}

#define Z16_PCIE_PLL0_RATE     1
#define Z16_PCIE_PLL1_RATE     3
#define Z16_SAS_PLL0_RATE      5
#define Z16_SAS_PLL1_RATE      8
// Macro 4 in SAS/SATA mode alternates PCIe and SAS lanes.
#define Z16_MIXED_PLL0_RATE    1
#define Z16_MIXED_PLL1_RATE    5

// Modes other than PCIe get the SAS record. The macro is held in reset while its clock slice is
// powered down, firmware is loaded and the PLLs are configured; the data slices follow only after
// the release.
UINT32 EFIAPI
z16_serdes_macro_init (UINT32 Socket, UINT32 Macro, UINT32 Mode, UINT32 PllOption)
{
  SERDES_MACRO_PARAM P;

  if (Mode == Z16_MODE_PCIE) {
    SerdesUniformRecord (&P, Z16_PCIE_PLL0_RATE, Z16_PCIE_PLL1_RATE, Z16_LANE_MODE_PCIE);
  } else {
    SerdesUniformRecord (&P, Z16_SAS_PLL0_RATE, Z16_SAS_PLL1_RATE, Z16_LANE_MODE_SAS);
  }

  z16_serdes_macro_reset (Socket, Macro);
  z16_serdes_cs_power_down (Socket, Macro);
  z16_serdes_fw_download (Socket, Macro);
  if ((Macro == 4) && (Mode == Z16_MODE_SAS)) {
    // Only the PLL rates change for the mixed case, to 1 and 5 instead of 5 and 8. The data slices
    // below still receive the SAS lane mode from the record.
    z16_serdes_cs_init (Socket, Macro, Mode, PllOption, Z16_MIXED_PLL0_RATE, Z16_MIXED_PLL1_RATE, 0);
  } else {
    z16_serdes_cs_init (Socket, Macro, Mode, PllOption, P.Pll0Rate, P.Pll1Rate, 0);
  }

  z16_serdes_macro_reset_ctrl (Socket, Macro, 1);
  z16_serdes_ds_init (Socket, Macro, P.Lane[0].LaneMode);
  // The cast keeps the low byte, so 0xFF is passed.
  z16_serdes_ds_post_cfg (Socket, Macro, (UINT8)0xFFFFFFFF);
  return SERDES_OK;
}

UINT32 EFIAPI
z30_zvlink_init (UINT32 Socket, UINT32 Macro, UINT32 UseBoard, UINT32 Mode)
{
  // Declared at function level because R may point to it until the last step.
  SERDES_MACRO_PARAM       BuiltIn;
  CONST SERDES_MACRO_PARAM *R;

  // Any nonzero UseBoard selects the board's record and makes Mode irrelevant. Only macros 2 and 3
  // have one; another macro fails here, before any register is touched.
  if (UseBoard != 0) {
    if (Macro == Z30_BOARD_MACRO_2) {
      R = GetBoardZ30Macro2Table (Socket);
    } else if (Macro == Z30_BOARD_MACRO_3) {
      R = GetBoardZ30Macro3Table (Socket);
    } else {
      return SERDES_FAIL;
    }
  } else if ((Mode >= Z30_MODE_FIRST) && (Mode <= Z30_MODE_LAST)) {
    // A built-in mode number doubles as the rate of both PLLs and the mode of every lane, so mode
    // 9 gives 9 throughout.
    SerdesUniformRecord (&BuiltIn, Mode, Mode, Mode);
    R = &BuiltIn;
  } else {
    EfiSerialPortPrint ("%s not supported %d\n", __func__, Mode);
    return SERDES_FAIL;
  }

  MmioWrite32 ((UINTN)(PlatformSocketOffset (Socket) + SERDES_LANE_MASK_WORD), GetBoardSerdesLaneMask (Socket));

  z30_serdes_macro_reset (Socket, Macro);
  z30_serdes_cs_power_down (Socket, Macro);
  // Firmware is downloaded twice with a different last argument: 0 before the clock slice is set
  // up, and 1 after the data slices are done.
  z30_serdes_fw_download (Socket, Macro, 0, 0);
  z30_serdes_cs_init (Socket, Macro, R->Pll0Rate, R->Pll1Rate);
  z30_serdes_macro_reset_ctrl (Socket, Macro, 1);
  z30_serdes_ds_init (Socket, Macro, R);
  z30_serdes_fw_download (Socket, Macro, 0, 1);
  return SERDES_OK;
}

UINT32 EFIAPI
z30_serdes_macro3_init (UINT32 Socket, UINT32 UseBoard, UINT32 Mode)
{
  // These two control words are written before the common sequence puts the macro into reset.
  serdes_ctrl_write32 (Socket, Z30_BOARD_MACRO_3, SERDES_CTRL_LANE_MUX2, 1);
  serdes_ctrl_write32 (Socket, Z30_BOARD_MACRO_3, SERDES_CTRL_2A0C, 0);
  return z30_zvlink_init (Socket, Z30_BOARD_MACRO_3, UseBoard, Mode);
}

UINT32 EFIAPI
serdes_pcie_core_lane_mode_set (UINT32 Socket, UINT32 Core, UINT32 Index)
{
  // A board without a layout for this core passes an index past the table, which ends here without
  // resetting the core.
  if (Index >= PCIE_LANE_MODE_COUNT) {
    return SERDES_PCIE_BAD_ARGUMENT;
  }

  CONST UINT32        *Record = PcieLaneModeTable[Index];
  PCIE_CORE_LANE_MODE Mode;
  Mode.Chip       = Socket;
  Mode.Core       = Core;
  Mode.RxAm       = Record[LANE_MODE_RX_AM];
  Mode.RxOdr      = Record[LANE_MODE_RX_ODR];
  Mode.RxAmCore2  = Record[LANE_MODE_RX_AM_CORE2];
  Mode.RxOdrCore2 = Record[LANE_MODE_RX_ODR_CORE2];
  for (UINT32 Port = 0; Port < ARRAY_SIZE (Mode.LaneWidth); Port++) {
    // Index 15 yields widths 2, 0, 1, 1, 1, 1, 1, 1, with RxAm 3 and RxOdr 0xFA50 from the columns
    // behind them.
    Mode.LaneWidth[Port] = Record[LANE_MODE_WIDTHS + Port];
  }

  return pcie_core_global_reset (&Mode);
}

UINT32 EFIAPI
serdes_pcie_lane_mode_init (UINT32 Socket)
{
  UINT32 Result = SERDES_OK;

  pcie_probe ();
  for (UINT32 Core = 0; Core < PCIE_CORES; Core++) {
    // A core without a layout does not end the loop, so the remaining cores are still configured.
    Result = serdes_pcie_core_lane_mode_set (Socket, Core, GetBoardPcieLaneModeIndex (Socket, Core));
  }

  return Result;
}

UINT32 EFIAPI
SerdesInit (UINT32 Socket, UINT32 Z30Mode)
{
  // Comes first because local register accesses below take their addresses from this table.
  serdes_macro_table_init ();
  z30_serdes_lane_mux_set (Socket);
  // The 3 is just a nonzero UseBoard: macro 3 takes the board's record and Z30Mode has no
  // influence on it.
  z30_serdes_macro3_init (Socket, 3, Z30Mode);
  serdes_pcie_lane_mode_init (Socket);
  // The 16G multiplexers are switched before the first 16G macro is brought up.
  z16_serdes_lane_mux_set (Socket, Z16_LANE_MUX_BRING_UP_SCENE);

  // Macro 4 runs SAS/SATA on socket 0 and PCIe elsewhere. Its PLL option is fixed at 0, while the
  // other macros ask the board.
  z16_serdes_macro4_init (Socket, (Socket == 0) ? Z16_MODE_SAS : Z16_MODE_PCIE, 0);
  z16_serdes_macro9_init (Socket, Z16_MODE_PCIE, GetBoardSerdesMacroValue (Socket, 9));
  // Macro 5 follows the M.2 slot: PCIe when the board library reports a PCIe device, otherwise
  // SAS/SATA.
  z16_serdes_macro5_init (Socket, (LibIsM2Pcie () != 0) ? Z16_MODE_PCIE : Z16_MODE_SAS, GetBoardSerdesMacroValue (Socket, 5));
  z16_serdes_macro6_init (Socket, Z16_MODE_PCIE, GetBoardSerdesMacroValue (Socket, 6));
  z16_serdes_macro7_init (Socket, Z16_MODE_PCIE, GetBoardSerdesMacroValue (Socket, 7));
  z16_serdes_macro10_init (Socket, Z16_MODE_PCIE, GetBoardSerdesMacroValue (Socket, 10));
  z16_serdes_macro8_init (Socket, Z16_MODE_PCIE, GetBoardSerdesMacroValue (Socket, 8));

  return SERDES_OK;
}

EFI_STATUS EFIAPI
EfiSerdesInitWrap (UINT32 Arg)
{
  EFI_STATUS Status = EFI_SUCCESS;

  // Clearing the mailbox word turns remote access off, so later accesses use MMIO unless the word
  // is set again.
  MmioWrite32 (SRAM_MBX_SERDES_REMOTE, 0);
  if (SerdesInit (0, Arg) != SERDES_OK) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] SERDES init failed\n", __func__, __LINE__));
    Status = EFI_DEVICE_ERROR;
  }

  // The board hook runs after a failure as well as after a success.
  BoardSerdesInitDoneHook ();
  return Status;
}
