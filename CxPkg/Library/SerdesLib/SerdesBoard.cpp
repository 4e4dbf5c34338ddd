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
