/** @file
  SerDes lane macros of the I/O die: the macro table, the parameter records
  of a bring-up, the library's printer, the control and CSR accessors (local,
  and remote through the I2C side channel), the macro resets, the lane
  multiplexers and the board's SerDes tables and hooks.

  Every macro has a 16-bit register space (the CSRs, each reached as the low
  half of a 32-bit word) and a 32-bit control region outside the macro.
  Macros 0 to 3 are the 30G type, 4 to 10 the 16G type. Inner steps return
  SERDES_OK or SERDES_FAIL and report their failures themselves.
**/
#ifndef SERDES_LIB_H_
#define SERDES_LIB_H_

#include <Uefi.h>

#define SERDES_MAX_SOCKET      4
#define SERDES_MACRO_COUNT     11
#define SERDES_MAX_LANE        8
#define SERDES_FIRST_Z16_MACRO 4

#define SERDES_OK    0u
#define SERDES_FAIL  2u

// Bridge identifier of a 30G macro on the remote CSR path.
#define SERDES_BRIDGE_ID(Macro)  (0x50u + (Macro))

typedef struct {
  UINT32 Socket;
  UINT32 Macro;
  UINT32 Mode;             // clocking type (30G: 0 or 3; 16G: 1 or 2)
  UINT32 LaneCount;        // 8 or 4 data slices
  UINT32 HasServiceSlice;
  UINT32 TypeFlag;         // 30G only
  UINT64 CsrBase;
  UINT64 CtrlBase;
} SERDES_MACRO_DESC;

static_assert (sizeof (SERDES_MACRO_DESC) == 40, "SERDES_MACRO_DESC layout");
static_assert (OFFSET_OF (SERDES_MACRO_DESC, CsrBase) == 24, "SERDES_MACRO_DESC layout");

extern SERDES_MACRO_DESC  gSerdesMacroDesc[SERDES_MAX_SOCKET][SERDES_MACRO_COUNT];

typedef struct {
  UINT32 LaneMode;
  UINT32 LaneFlag;
} SERDES_LANE_PARAM;

//
// One macro bring-up. A 4-lane macro's record is kept whole, with lanes 4 to
// 7 zero, so that nothing that walks Lane[] reads past the record.
//
typedef struct {
  UINT32            Pll0Rate;
  UINT32            Pll0Flag;
  UINT32            Pll1Rate;
  UINT32            Pll1Flag;
  SERDES_LANE_PARAM Lane[SERDES_MAX_LANE];
} SERDES_MACRO_PARAM;

static_assert (sizeof (SERDES_MACRO_PARAM) == 80, "SERDES_MACRO_PARAM layout");
static_assert (OFFSET_OF (SERDES_MACRO_PARAM, Lane) == 16, "SERDES_MACRO_PARAM layout");

//
// Control region words (offsets from CtrlBase).
//
#define SERDES_CTRL_RESET_RELEASE       0x500
#define SERDES_CTRL_RESET_ASSERT        0x504
#define SERDES_CTRL_RESET_RELEASE_MASK  0x508
#define SERDES_CTRL_RESET_ASSERT_MASK   0x50C
#define SERDES_CTRL_SAS_LANES           0x510
#define SERDES_CTRL_MODE0               0x2000
#define SERDES_CTRL_MODE1               0x2008
#define SERDES_CTRL_MODE2               0x200C
#define SERDES_CTRL_LANE_MUX0           0x2A00
#define SERDES_CTRL_LANE_MUX1           0x2A04
#define SERDES_CTRL_LANE_MUX2           0x2A08
#define SERDES_CTRL_2A0C                0x2A0C
#define SERDES_CTRL_2A10                0x2A10
#define SERDES_CTRL_CS_PD_REQ           0x2A14   // 16G clock-slice power-down handshake
#define SERDES_CTRL_CS_PD_ACK           0x2A18
#define SERDES_CTRL_Z30_CS_PD_ACK       0x2A1C
#define SERDES_CTRL_LANE_RESET          0x2A20   // one bit per lane (16G)
#define SERDES_CTRL_MACRO_MISC          0x2A28

// Address of CSR n: CsrBase + 2 * n.
#define SERDES_CSR_STRIDE  2
// Data slice n of a macro: CSR 0x4000 + n * 0x200.
#define SERDES_DS(n)       (0x4000u + (UINT32)(n) * 0x200u)
// Firmware RAM word i of the microcontroller.
#define SERDES_FW_RAM(i)   (0x18000u + 2u * (UINT32)(i))

//
// Printer: writes to the debug UART whatever the debug level; silenced by
// PRINT_MUTE_MAGIC in SRAM_MBX_PRINT_MUTE. "%s" takes an ASCII string.
//
VOID EFIAPI EfiSerialPortPrint (CONST CHAR8 *Format, ...);

VOID EFIAPI serdes_macro_table_init (VOID);

VOID   EFIAPI serdes_ctrl_write32 (UINT32 Socket, UINT32 Macro, UINT32 Offset, UINT32 Value);
UINT32 EFIAPI serdes_ctrl_read32 (UINT32 Socket, UINT32 Macro, UINT32 Offset);
UINT16 EFIAPI serdes_csr_read16 (UINT32 Socket, UINT32 Macro, UINT32 Reg);
VOID   EFIAPI serdes_csr_write16 (UINT32 Socket, UINT32 Macro, UINT32 Reg, UINT16 Value);
VOID   EFIAPI serdes_csr_field_write (UINT32 Socket, UINT32 Macro, UINT32 Reg, UINT32 Msb, UINT32 Lsb, UINT16 Value);
UINT32 EFIAPI serdes_csr_field_read (UINT32 Socket, UINT32 Macro, UINT32 Reg, UINT32 Msb, UINT32 Lsb);
VOID   EFIAPI serdes_udelay (UINT32 Microseconds);

UINT32 EFIAPI serdes_bridge_read (UINT32 Address);
VOID   EFIAPI serdes_bridge_write (UINT32 Address, UINT64 Value);
UINT32 EFIAPI serdes_remote_csr_write16 (UINT32 Reg, UINT32 Value, UINT32 BridgeId);
UINT32 EFIAPI serdes_remote_csr_read16 (UINT32 Reg, UINT16 BridgeId);

VOID   EFIAPI z16_serdes_macro_reset (UINT32 Socket, UINT32 Macro);
VOID   EFIAPI z30_serdes_macro_reset (UINT32 Socket, UINT32 Macro);
UINT32 EFIAPI z16_serdes_macro_reset_ctrl (UINT32 Socket, UINT32 Macro, UINT32 Release);
UINT32 EFIAPI z30_serdes_macro_reset_ctrl (UINT32 Socket, UINT32 Macro, UINT32 Release);
VOID   EFIAPI z16_serdes_lane_mux_set (UINT32 Socket, UINT32 Scene);
VOID   EFIAPI z30_serdes_lane_mux_set (UINT32 Socket);

//
// The 16G macro (macros 4 to 10): clock slice, PLLs, data-slice power and
// the microcontroller's firmware.
//

// The microcontroller's firmware image: 16384 16-bit words.
#define Z16_MCU_IMAGE_WORDS  16384
extern CONST UINT16  Z16McuImage[Z16_MCU_IMAGE_WORDS];

UINT32 EFIAPI z16_serdes_ds_power (UINT32 Socket, UINT32 Macro, UINT32 Ds, UINT32 On);
UINT32 EFIAPI z16_serdes_macro_ds_power_up (UINT32 Socket, UINT32 Macro);
UINT32 EFIAPI z16_serdes_cs_pll_power_up (UINT32 Socket, UINT32 Macro, UINT32 Both);
UINT32 EFIAPI z16_serdes_cs_pll_power_down (UINT32 Socket, UINT32 Macro, UINT32 Pll1Only);
UINT32 EFIAPI z16_serdes_cs_power_down (UINT32 Socket, UINT32 Macro);
UINT32 EFIAPI z16_serdes_ds_rxtx_power_up (UINT32 Socket, UINT32 Macro, UINT32 Ds, UINT32 On);
VOID   EFIAPI z16_serdes_fw_download (UINT32 Socket, UINT32 Macro);
VOID   EFIAPI z16_serdes_cs_cfg_before_calib_pll0 (UINT32 Socket, UINT32 Macro, UINT32 Rate, UINT32 PllOption,
                                                    UINT32 Bit14);
VOID   EFIAPI z16_serdes_cs_cfg_before_calib_pll1 (UINT32 Socket, UINT32 Macro, UINT32 Rate, UINT32 PllOption,
                                                    UINT32 Bit14);
UINT32 EFIAPI z16_serdes_cs_cfg_before_calib (UINT32 Socket, UINT32 Macro, UINT32 Pll0On, UINT32 Pll1On,
                                              UINT32 Rate0, UINT32 Rate1, UINT32 PllOption, UINT32 Bit14);
UINT32 EFIAPI z16_serdes_cs_calib_by_fw (UINT32 Socket, UINT32 Macro);
VOID   EFIAPI z16_serdes_cs_cfg_after_calib (UINT32 Socket, UINT32 Macro);
UINT32 EFIAPI z16_serdes_pll_select (UINT32 Socket, UINT32 Macro, UINT32 Mode, UINT32 *Pll0On, UINT32 *Pll1On,
                                     UINT32 *Rate0, UINT32 *Rate1, UINT32 Rate0In, UINT32 Rate1In);
UINT32 EFIAPI z16_serdes_cs_init (UINT32 Socket, UINT32 Macro, UINT32 Mode, UINT32 PllOption, UINT32 Rate0,
                                  UINT32 Rate1, UINT32 Bit14);

//
// 16G data slices: set-up around the microcontroller's calibration, the
// per-lane mailbox settings, and the re-initialisation of one lane (the
// PCIe port bring-up runs it with lane mode 1 when a port leaves reset).
//
#define Z16_LANE_MODE_PCIE  1   // "PCIE_2500"
#define Z16_LANE_MODE_SAS   5   // "SAS_1500"

UINT32 EFIAPI z16_serdes_ds_cfg_before_calib (UINT32 Socket, UINT32 Macro, UINT32 Ds, UINT32 LaneMode);
UINT32 EFIAPI z16_serdes_ds_calib_by_fw (UINT32 Socket, UINT32 Macro, UINT8 LaneMask);
UINT32 EFIAPI z16_serdes_ds_cfg_after_calib (UINT32 Socket, UINT32 Macro, UINT32 Ds, UINT32 LaneMode, UINT32 Opt1,
                                             UINT32 Opt2, UINT32 Opt3);
UINT32 EFIAPI z16_serdes_ds_init (UINT32 Socket, UINT32 Macro, UINT32 LaneMode);
UINT32 EFIAPI z16_serdes_ds_post_cfg (UINT32 Socket, UINT32 Macro, UINT8 LaneMask);
UINT32 EFIAPI z16_serdes_ds_lane_reinit (UINT32 Socket, UINT32 Macro, UINT32 Lane, UINT32 LaneMode);

//
// The 30G macro (macros 0 to 3): data-slice, PLL and clock-slice power, the
// microcontroller's two images, the PLL set-up by rate code and the
// clock-slice initialisation with its service- and clock-slice calibrations.
//

// The microcontroller's images: 16384 16-bit words each; a repaired RAM
// error reloads the first Z30_IMAGE_RELOAD_WORDS of the calibration image.
#define Z30_IMAGE_WORDS         16384
#define Z30_IMAGE_RELOAD_WORDS  16226
extern CONST UINT16  Z30CalibImage[Z30_IMAGE_WORDS];
extern CONST UINT16  Z30AdaptImage[Z30_IMAGE_WORDS];

// Rate records by rate code 0 to 18 (records 0 to 8 are zero).
#define Z30_RATE_COUNT        19
#define Z30_RATE_WORDS        21
extern CONST UINT32  Z30RateParamTable[Z30_RATE_COUNT][Z30_RATE_WORDS];

UINT32 EFIAPI z30_serdes_ds_power (UINT32 Socket, UINT32 Macro, UINT32 Ds, UINT32 On);
UINT32 EFIAPI z30_serdes_macro_ds_power (UINT32 Socket, UINT32 Macro);
UINT32 EFIAPI z30_serdes_cs_pll_power_up (UINT32 Socket, UINT32 Macro, UINT32 Both);
UINT32 EFIAPI z30_serdes_cs_pll_power_down (UINT32 Socket, UINT32 Macro, UINT32 Pll1Only);
UINT32 EFIAPI z30_serdes_cs_power_down (UINT32 Socket, UINT32 Macro);
VOID   EFIAPI z30_serdes_fw_download (UINT32 Socket, UINT32 Macro, UINT32 Short, UINT32 Adapt);
UINT32 EFIAPI z30_serdes_fw_ecc_check (UINT32 Socket, UINT32 Macro);
VOID   EFIAPI z30_serdes_cs_cfg_pll0 (UINT32 Socket, UINT32 Macro, UINT32 Rate);
VOID   EFIAPI z30_serdes_cs_cfg_pll1 (UINT32 Socket, UINT32 Macro, UINT32 Rate);
UINT32 EFIAPI z30_serdes_pll_select (UINT32 Socket, UINT32 Macro, UINT32 *Pll0On, UINT32 *Pll1On, UINT32 *Rate0,
                                     UINT32 *Rate1, UINT32 Rate0In, UINT32 Rate1In);
UINT32 EFIAPI z30_serdes_cs_cfg_before_calib (UINT32 Socket, UINT32 Macro, UINT32 Pll0On, UINT32 Pll1On,
                                              UINT32 Rate0, UINT32 Rate1);
VOID   EFIAPI z30_serdes_cs_calib_cfg (UINT32 Socket, UINT32 Macro);
VOID   EFIAPI z30_serdes_ss_calib_cfg (UINT32 Socket, UINT32 Macro);
UINT32 EFIAPI z30_serdes_ss_calib_by_fw (UINT32 Socket, UINT32 Macro);
UINT32 EFIAPI z30_serdes_cs_calib_by_fw (UINT32 Socket, UINT32 Macro);
UINT32 EFIAPI z30_serdes_cs_init (UINT32 Socket, UINT32 Macro, UINT32 Rate0, UINT32 Rate1);
VOID   EFIAPI serdes_cs_reg_dump (UINT32 Socket, UINT32 Macro);

//
// 30G data slices: receive settings, zero-squelch values and transmit taps
// by lane mode (the rate codes 9 to 18), around the data-slice calibration.
//
UINT32 EFIAPI z30_serdes_ds_init (UINT32 Socket, UINT32 Macro, CONST SERDES_MACRO_PARAM *Record);
UINT32 EFIAPI z30_serdes_ds_cfg_before_calib (UINT32 Socket, UINT32 Macro, UINT32 Ds, UINT32 LaneMode,
                                              UINT32 LaneFlag);
UINT32 EFIAPI z30_serdes_ds_calib_by_fw (UINT32 Socket, UINT32 Macro);
VOID   EFIAPI z30_serdes_ds_calib_cfg (UINT32 Socket, UINT32 Macro, UINT32 Lane);
VOID   EFIAPI z30_serdes_ds_cfg_after_calib (UINT32 Socket, UINT32 Macro, UINT32 Ds, UINT32 LaneMode);
UINT32 EFIAPI z30_serdes_get_zero_squelch (UINT32 LaneMode, UINT32 Selector, UINT32 *First, UINT32 *Second);
VOID   EFIAPI z30_serdes_ds_rx_param_set (UINT32 Socket, UINT32 Macro, UINT32 Ds, UINT32 LaneMode);
UINT32 EFIAPI z30_serdes_tx_ffe_set (UINT32 Socket, UINT32 Macro, UINT32 Ds, INT8 TapA, INT8 TapB, UINT8 Main,
                                     INT8 TapC);

//
// The bring-up of one socket's macros: the entry the I/O bring-up calls,
// the order, the per-macro mode words, and the PCIe cores' lane layout.
//
// Lane-layout records by index: the index, eight port width codes, then
// RxAm, RxOdr, RxAmCore2, RxOdrCore2.
#define PCIE_LANE_MODE_COUNT  16
#define PCIE_LANE_MODE_WORDS  13
extern CONST UINT32  PcieLaneModeTable[PCIE_LANE_MODE_COUNT][PCIE_LANE_MODE_WORDS];

// What serdes_pcie_core_lane_mode_set returns for an index past the table.
#define SERDES_PCIE_BAD_ARGUMENT  0x10000002u

// The SerDes lane-mask word of the PCIe sub-controller (plus the socket offset).
#define SERDES_LANE_MASK_WORD  0x148070110ULL
// The accelerator word a 16G macro's SAS/SATA mode sets (accelerator base +).
#define SERDES_ACCEL_WORD      0x2100

EFI_STATUS EFIAPI EfiSerdesInitWrap (UINT32 Arg);
UINT32 EFIAPI SerdesInit (UINT32 Socket, UINT32 Z30Mode);
UINT32 EFIAPI z16_serdes_macro4_init (UINT32 Socket, UINT32 Mode, UINT32 PllOption);
UINT32 EFIAPI z16_serdes_macro5_init (UINT32 Socket, UINT32 Mode, UINT32 PllOption);
UINT32 EFIAPI z16_serdes_macro6_init (UINT32 Socket, UINT32 Mode, UINT32 PllOption);
UINT32 EFIAPI z16_serdes_macro7_init (UINT32 Socket, UINT32 Mode, UINT32 PllOption);
UINT32 EFIAPI z16_serdes_macro8_init (UINT32 Socket, UINT32 Mode, UINT32 PllOption);
UINT32 EFIAPI z16_serdes_macro9_init (UINT32 Socket, UINT32 Mode, UINT32 PllOption);
UINT32 EFIAPI z16_serdes_macro10_init (UINT32 Socket, UINT32 Mode, UINT32 PllOption);
UINT32 EFIAPI z30_serdes_macro3_init (UINT32 Socket, UINT32 UseBoard, UINT32 Mode);
UINT32 EFIAPI z16_serdes_macro_init (UINT32 Socket, UINT32 Macro, UINT32 Mode, UINT32 PllOption);
UINT32 EFIAPI z30_zvlink_init (UINT32 Socket, UINT32 Macro, UINT32 UseBoard, UINT32 Mode);
UINT32 EFIAPI serdes_pcie_lane_mode_init (UINT32 Socket);
UINT32 EFIAPI serdes_pcie_core_lane_mode_set (UINT32 Socket, UINT32 Core, UINT32 Index);

//
// Board tables and hooks (the board file of the platform).
//
SERDES_MACRO_PARAM *EFIAPI GetBoardZ30Macro2Table (UINT32 Socket);
SERDES_MACRO_PARAM *EFIAPI GetBoardZ30Macro3Table (UINT32 Socket);
UINT32  EFIAPI GetBoardSerdesLaneMask (UINT32 Socket);
BOOLEAN EFIAPI BoardZ16DsCfgHook (UINT32 Socket, UINT32 Macro, UINT32 Ds);
VOID    EFIAPI BoardZ30DsCfgHook (UINT32 Socket, UINT32 Macro, UINT32 Ds, INT8 *TapA, INT8 *TapB, UINT8 *Main,
                                  INT8 *TapC, UINT32 Selector);
VOID    EFIAPI BoardZ16CsCfgHook (UINT8 *Freq, UINT8 *Camp);
VOID    EFIAPI BoardZ16CsCfgAfterCalibHook (UINT32 Socket, UINT32 Macro);
// Lane-layout index of a PCIe core (an index past the table leaves the core alone).
UINT32  EFIAPI GetBoardPcieLaneModeIndex (UINT32 Socket, UINT32 Core);
// PLL option flag of a 16G macro, by SRAM_MBX_SERDES_VARIANT.
UINT32  EFIAPI GetBoardSerdesMacroValue (UINT32 Socket, UINT32 Macro);
VOID    EFIAPI BoardSerdesInitDoneHook (VOID);

#endif
