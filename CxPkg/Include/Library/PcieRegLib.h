/** @file
  The PCIe register blocks of the Zv4860's I/O die: their base table, the
  accessors every PCIe routine goes through, the port and core reset
  primitives, the field setters, the outbound address-translation (iATU)
  windows, the inbound address-match entries, and the port lookups (SerDes
  lanes, maximum lanes, receive-queue credits).

  Ports are numbered globally: port = chip * 20 + core * 8 + index; core 2
  has indices 0 to 3. Port and core routines return the subsystem's own
  codes below, not EFI_STATUS values.
**/
#ifndef PCIE_REG_LIB_H_
#define PCIE_REG_LIB_H_

#include <Uefi.h>

#define PCIE_CHIP_COUNT       2
#define PCIE_PORTS_PER_CHIP   20
#define PCIE_MAX_PORT         39
#define PCIE_CORES_PER_CHIP   3

//
// Result codes of the port and core routines.
//
#define PCIE_SUCCESS              0u
#define PCIE_ERR_LANE_RANGE       0x10000000u   // lane number out of range
#define PCIE_ERR_DERESET          0x10000001u   // a (de-)reset step failed
#define PCIE_ERR_PARAMETER        0x10000002u   // bad argument
#define PCIE_ERR_GLOBAL_CONFIG    0x10000003u   // de-reset or global configuration failed

//
// The base table: per chip, these entries.
//
typedef enum {
  PcieApbBase       = 0,
  PcieApIobTx       = 1,
  PcieApIobRxCom    = 2,
  PcieApIobRxAm     = 3,
  PcieApIobRxOdr    = 4,
  PcieApMg          = 5,
  PcieApDma         = 6,
  PcieApInt         = 7,
  PcieApPortCtrl    = 8,
  PcieSubCtrlBase   = 9,
  PcieCoreGlobal0   = 10,   // 10 to 12: core_global[c]
  PcieCorePcs0      = 13,   // 13 to 15: pcs[c]
  PcieCorePort0     = 16,   // 16 to 35: core_port[i]
  PcieBaseEntries   = 36
} PCIE_BASE_ENTRY;

extern UINT64  PcieBaseTable[PCIE_CHIP_COUNT][PcieBaseEntries];

// The lane layout of one core, argument of pcie_core_global_reset.
typedef struct {
  UINT32    Chip;
  UINT32    Core;
  UINT32    RxAm;          // cores 0 and 1
  UINT32    RxOdr;
  UINT32    RxAmCore2;     // core 2
  UINT32    RxOdrCore2;
  UINT32    LaneWidth[8];  // width code of port index 0 to 7 (core 2: 0 to 3)
} PCIE_CORE_LANE_MODE;

// Lane-width codes.
#define PCIE_WIDTH_X1   0
#define PCIE_WIDTH_X2   1
#define PCIE_WIDTH_X4   2
#define PCIE_WIDTH_X8   3
#define PCIE_WIDTH_X16  4

// A port's link configuration.
typedef struct {
  UINT32    MaxWidth;            // lanes: 1, 2, 4, 8, 16
  UINT32    MaxSpeed;            // 1 = 2.5 GT/s ... 4 = 16 GT/s
  UINT32    TargetSpeed;
  UINT32    LaneCode;            // a lane-width code
  UINT32    LinkdownClrPortEn;
  UINT32    LinkdownRstEn;
  UINT32    Speed;
  UINT32    LaneCount;
} LTSSM_DEF_CONFIG;

// One record per global port id, filled by the port initialisation.
extern LTSSM_DEF_CONFIG  mPciePortRecords[PCIE_MAX_PORT + 1];

// A run of SerDes lanes of one macro; the first group's Count holds the
// number of groups.
typedef struct {
  UINT32    Macro;
  UINT32    StartLane;
  UINT32    LaneCount;
  UINT32    Count;
} SERDES_LANE_GROUP;

#ifdef __cplusplus
static_assert (sizeof (PCIE_CORE_LANE_MODE) == 14 * sizeof (UINT32), "lane-mode record");
static_assert (sizeof (LTSSM_DEF_CONFIG) == 8 * sizeof (UINT32), "link configuration record");
static_assert (sizeof (SERDES_LANE_GROUP) == 4 * sizeof (UINT32), "lane group");
#endif

//
// Base table.
//
VOID EFIAPI PcieBaseTableInit (VOID);
VOID EFIAPI pcie_probe (VOID);

//
// Chip-level accessors: chip 0 only.
//
UINT32 EFIAPI PcieApbRead (UINT32 Chip, UINT32 Offset);
VOID EFIAPI PcieApbWrite (UINT32 Chip, UINT32 Offset, UINT32 Value);
EFI_STATUS EFIAPI PcieApbRegRead (UINT32 Chip, UINT32 Offset, UINT32 *Value);
EFI_STATUS EFIAPI PcieApbRegWrite (UINT32 Chip, UINT32 Offset, UINT32 Value);
EFI_STATUS EFIAPI PcieRxComRegRead (UINT32 Chip, UINT32 Offset, UINT32 *Value);
EFI_STATUS EFIAPI PcieRxComRegWrite (UINT32 Chip, UINT32 Offset, UINT32 Value);
EFI_STATUS EFIAPI PcieRxAmRegRead (UINT32 Chip, UINT32 Offset, UINT32 *Value);
EFI_STATUS EFIAPI PcieRxAmRegWrite (UINT32 Chip, UINT32 Offset, UINT32 Value);
EFI_STATUS EFIAPI PcieRxOdrRegRead (UINT32 Chip, UINT32 Offset, UINT32 *Value);
EFI_STATUS EFIAPI PcieRxOdrRegWrite (UINT32 Chip, UINT32 Offset, UINT32 Value);
EFI_STATUS EFIAPI PcieApPortCtrlRegRead (UINT32 Port, UINT32 Offset, UINT32 *Value);
EFI_STATUS EFIAPI PcieApPortCtrlRegWrite (UINT32 Port, UINT32 Offset, UINT32 Value);

//
// Per-port and per-core accessors (Port 0 to 39).
//
EFI_STATUS EFIAPI PciePortRegRead (UINT32 Port, UINT32 OffsetA, UINT32 OffsetB, UINT32 *Value);
EFI_STATUS EFIAPI PciePortRegWrite (UINT32 Port, UINT32 OffsetA, UINT32 OffsetB, UINT32 Value);
EFI_STATUS EFIAPI PciePortConfigRead (UINT32 Port, UINT32 Offset, UINT32 *Value);
EFI_STATUS EFIAPI PciePortConfigWrite (UINT32 Port, UINT32 Offset, UINT32 Value);
EFI_STATUS EFIAPI PcieCoreGlobalRegRead (UINT32 Port, UINT32 Offset, UINT32 *Value);
EFI_STATUS EFIAPI PcieCoreGlobalRegWrite (UINT32 Port, UINT32 Offset, UINT32 Value);
EFI_STATUS EFIAPI PciePcsRegRead (UINT32 Port, UINT32 Offset, UINT32 *Value);
EFI_STATUS EFIAPI PciePcsRegWrite (UINT32 Port, UINT32 Offset, UINT32 Value);
UINT32 EFIAPI PciePcsRead (UINT32 Port, UINT32 Offset);
VOID EFIAPI Pcie_Pcs_Reg_Write (UINT32 Port, UINT32 Offset, UINT32 Value);

//
// Port and core primitives.
//
EFI_STATUS EFIAPI pcie_set_port_en_enable (UINT32 Port, BOOLEAN Enable);
EFI_STATUS EFIAPI PcieApPortBitSet (UINT32 Port, BOOLEAN Set);
EFI_STATUS EFIAPI PciePortLogicReset (UINT32 Port);
EFI_STATUS EFIAPI PciePortStickyReset (UINT32 Port);
UINT32 EFIAPI pcie_port_controller_reset (UINT32 Port);
UINT32 EFIAPI pcie_global_set_port_num (UINT32 Port, UINT32 Width);
EFI_STATUS EFIAPI PcieCoreRxSet (UINT32 Chip, UINT32 Core, UINT32 RxAm, UINT32 RxOdr);
UINT8 EFIAPI PcieLaneEncode (UINT32 Code);
UINT32 EFIAPI pcie_core_global_reset (PCIE_CORE_LANE_MODE *Mode);

//
// Field setters. Each reads the 32-bit word, replaces only its field (the
// value masked to the field's width) and writes the word back; a failed
// read returns its status with nothing written. The table in PcieFields.h
// lists every field: its block, offset, first bit and width, and, for the
// fields held once per port index, how the index places it.
//
#include <Library/PcieFields.h>

typedef enum {
#define PCIE_FIELD_ENUM(Name, Block, Offset, FirstBit, Width, At)  PcieField##Name,
  PCIE_FIELDS (PCIE_FIELD_ENUM)
#undef PCIE_FIELD_ENUM
  PcieFieldCount
} PCIE_FIELD;

EFI_STATUS EFIAPI PcieFieldSet (UINT32 Port, PCIE_FIELD Field, UINT32 Value);
EFI_STATUS EFIAPI PcieFieldGet (UINT32 Port, PCIE_FIELD Field, UINT32 *Value);

// A read-modify-write of any bits of a block word of the port: the bits of
// Mask take those of Bits.
EFI_STATUS EFIAPI PcieBitsSet (UINT32 Port, PCIE_FIELD_BLOCK Block, UINT32 Offset, UINT32 Mask, UINT32 Bits);

#define PCIE_FIELD_SETTER(Name, Block, Offset, FirstBit, Width, At)  \
  EFI_STATUS EFIAPI PcieSet##Name (UINT32 Port, UINT32 Value);
PCIE_FIELDS (PCIE_FIELD_SETTER)
#undef PCIE_FIELD_SETTER

// Port register 0x336C: bit 6 := Value, bit 7 := not Value, in one write.
EFI_STATUS EFIAPI PcieSetPort336CBits6And7 (UINT32 Port, UINT32 Value);

// The 16-bit halves of core-global 0x00, 0x04, 0x08, 0x0C, 0x80 and 0xBC.
EFI_STATUS EFIAPI PcieCoreGlobalLowHalf (UINT32 Port, UINT32 Offset, UINT16 *Value);
EFI_STATUS EFIAPI PcieCoreGlobalHighHalf (UINT32 Port, UINT32 Offset, UINT16 *Value);

//
// Outbound address translation: six windows per chip (window w of chip
// w / 6), in the APB block.
//
#define PCIE_IATU_WINDOWS_PER_CHIP  6

EFI_STATUS EFIAPI PcieIatuSetSizeHigh (UINT32 Window, UINT32 Value);
EFI_STATUS EFIAPI PcieIatuSetSizeLow (UINT32 Window, UINT32 Value);
EFI_STATUS EFIAPI PcieIatuSetBaseLow (UINT32 Window, UINT32 Value);
EFI_STATUS EFIAPI PcieIatuSetBaseHigh (UINT32 Window, UINT32 Value);
EFI_STATUS EFIAPI PcieIatuSetTargetLow (UINT32 Window, UINT32 Value);
EFI_STATUS EFIAPI PcieIatuSetTargetHigh (UINT32 Window, UINT32 Value);
EFI_STATUS EFIAPI PcieIatuSetCtrl (UINT32 Window, BOOLEAN Enable);
EFI_STATUS EFIAPI PcieIatuInit (UINT32 Window);

// The board's windows (all 0 for a window it does not use).
VOID EFIAPI BoardGetIatuWindow (UINT32 Window, UINT64 *Size, UINT64 *Base, UINT64 *Target);

//
// Inbound address match, in the APB block.
//
EFI_STATUS EFIAPI PcieAddrMatchSet (UINT32 Chip, UINT32 Entry, UINT64 Address, BOOLEAN Enable, BOOLEAN MatchOn);

//
// Port lookups.
//
UINT32 EFIAPI PcieGetSerdesLaneMap (UINT32 Port, SERDES_LANE_GROUP Groups[3]);
UINT32 EFIAPI PcieGetPortMaxLanes (UINT32 Port);
UINT32 EFIAPI PcieGetCoreIndex (UINT32 Port);

// Receive-queue credits by a port's maximum lane count, indexed by
// lanes - 2; a count outside 2 to 16 takes the x8 values.
#define PCIE_CREDIT_ENTRIES  15
extern CONST UINT32  mPcieCreditH1[PCIE_CREDIT_ENTRIES];
extern CONST UINT32  mPcieCreditD1[PCIE_CREDIT_ENTRIES];
extern CONST UINT32  mPcieCreditD2[PCIE_CREDIT_ENTRIES];
extern CONST UINT32  mPcieCreditH2[PCIE_CREDIT_ENTRIES];
extern CONST UINT32  mPcieCreditD3[PCIE_CREDIT_ENTRIES];
VOID EFIAPI PcieGetRxCredits (UINT32 Lanes, UINT32 *H1, UINT32 *D1, UINT32 *D2, UINT32 *H2, UINT32 *D3);

#endif
