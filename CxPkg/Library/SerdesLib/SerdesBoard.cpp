/** @file
  The Marlendor Q17's SerDes tables and hooks: the parameter records of the
  30G macros 2 and 3, the lane mask, and the board's adjustments of the 16G
  and 30G set-up.
**/
#include <Library/IoLib.h>
#include <Library/PlatformLib.h>

#include "SerdesLibInternal.h"

#define LANES_4(Mode, Flag)  { Mode, Flag }, { Mode, Flag }, { Mode, Flag }, { Mode, Flag }

static SERDES_MACRO_PARAM  mBoardZ30Macro2[SERDES_MAX_SOCKET] = {
  { 16, 0, 18, 0, { LANES_4 (18, 1), LANES_4 (16, 0) } },
  { 16, 0, 18, 0, { LANES_4 (18, 1), LANES_4 (16, 0) } },
  { 16, 0, 18, 0, { LANES_4 (18, 1), LANES_4 (16, 0) } },
  { 16, 0, 18, 0, { LANES_4 (18, 1), LANES_4 (16, 0) } },
};

// A 4-lane macro: lanes 4 to 7 stay zero.
static SERDES_MACRO_PARAM  mBoardZ30Macro3[SERDES_MAX_SOCKET] = {
  { 17, 0, 18, 0, { LANES_4 (17, 0) } },
  { 17, 0, 18, 0, { LANES_4 (17, 0) } },
  { 17, 0, 18, 0, { LANES_4 (17, 0) } },
  { 17, 0, 18, 0, { LANES_4 (17, 0) } },
};

#define BOARD_SERDES_LANE_MASK  0xF0F

// Bits 3 and 4 of each macro's 0x2A28 word, cleared for the variant's tables.
#define MACRO_MISC_CLEAR  (BIT3 | BIT4)

SERDES_MACRO_PARAM *EFIAPI
GetBoardZ30Macro2Table (UINT32 Socket)
{
  return &mBoardZ30Macro2[Socket];
}

SERDES_MACRO_PARAM *EFIAPI
GetBoardZ30Macro3Table (UINT32 Socket)
{
  return &mBoardZ30Macro3[Socket];
}

UINT32 EFIAPI
GetBoardSerdesLaneMask (UINT32 Socket)
{
  return BOARD_SERDES_LANE_MASK;
}

BOOLEAN EFIAPI
BoardZ16DsCfgHook (UINT32 Socket, UINT32 Macro, UINT32 Ds)
{
  return FALSE;
}

VOID EFIAPI
BoardZ30DsCfgHook (UINT32 Socket, UINT32 Macro, UINT32 Ds, INT8 *TapA, INT8 *TapB, UINT8 *Main, INT8 *TapC,
                   UINT32 Selector)
{
}

VOID EFIAPI
BoardZ16CsCfgHook (UINT8 *Freq, UINT8 *Camp)
{
}

static VOID
SetCsr1EE (UINT32 Socket, UINT32 Macro, UINT16 Value)
{
  serdes_csr_field_write (Socket, Macro, 0x1EE, 14, 14, Value);
  serdes_csr_field_write (Socket, Macro, 0x1EE, 11, 11, Value);
}

VOID EFIAPI
BoardZ16CsCfgAfterCalibHook (UINT32 Socket, UINT32 Macro)
{
  UINT8 Variant = MmioRead8 (SRAM_MBX_SERDES_VARIANT);

  if ((Variant & BIT0) != 0) {
    if ((Macro == 4) || (Socket == 0)) {
      return;
    }

    SetCsr1EE (Socket, Macro, 1);
    for (UINT32 Other = 0; Other < SERDES_MACRO_COUNT; Other++) {
      UINTN Word = (UINTN)(PlatformSocketOffset (Socket) + 0x200202A28ULL + Other * 0x10000ULL);
      MmioWrite32 (Word, MmioRead32 (Word) & ~(UINT32)MACRO_MISC_CLEAR);
    }
  } else if ((Variant & BIT1) != 0) {
    if (Macro == 6) {
      SetCsr1EE (Socket, Macro, 1);
    }
  } else if (Variant != 0) {
    SetCsr1EE (Socket, Macro, 0);
  }
}

//
// The PCIe cores' lane layouts (indices of PcieLaneModeTable) and the 16G
// macros' PLL option flags, held for sockets 0 and 1.
//
#define BOARD_SOCKETS      2
#define BOARD_PCIE_CORES   3

static constexpr UINT32  mBoardPcieLaneModeIndex[BOARD_SOCKETS][BOARD_PCIE_CORES] = {
  { 15, 0, 13 },
  { 0,  1, 1  },
};

//                                                   macro 0  1  2  3  4  5  6  7  8  9  10
static constexpr UINT32  mBoardPllOptionA[BOARD_SOCKETS][SERDES_MACRO_COUNT] = {
  { 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1 },
  { 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1 },
};
static constexpr UINT32  mBoardPllOptionB[BOARD_SOCKETS][SERDES_MACRO_COUNT] = {
  { 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0 },
  { 0 },
};

UINT32 EFIAPI
GetBoardPcieLaneModeIndex (UINT32 Socket, UINT32 Core)
{
  // A socket or core without a layout: an index past the table, which
  // leaves the core alone.
  if ((Socket >= BOARD_SOCKETS) || (Core >= BOARD_PCIE_CORES)) {
    return PCIE_LANE_MODE_COUNT;
  }

  return mBoardPcieLaneModeIndex[Socket][Core];
}

#define Z16_MACRO_4  4

UINT32 EFIAPI
GetBoardSerdesMacroValue (UINT32 Socket, UINT32 Macro)
{
  if ((Macro < SERDES_FIRST_Z16_MACRO) || (Macro >= SERDES_MACRO_COUNT)) {
    return 0;
  }

  UINT8 Variant = MmioRead8 (SRAM_MBX_SERDES_VARIANT);
  if ((Variant & (BIT0 | BIT1)) == (BIT0 | BIT1)) {
    return ((Socket == 0) && (Macro == Z16_MACRO_4)) ? 0 : 1;
  }

  // A socket without tables gets option 0.
  if (Socket >= BOARD_SOCKETS) {
    return 0;
  }

  if ((Variant & BIT0) != 0) {
    return mBoardPllOptionA[Socket][Macro];
  }

  if ((Variant & BIT1) != 0) {
    return mBoardPllOptionB[Socket][Macro];
  }

  return 0;
}

VOID EFIAPI
BoardSerdesInitDoneHook (VOID)
{
}
