/** @file
  PCIe root port initialisation: the link configurations, the port map walk
  of PcieInitEntry, the per-port set-up up to port enable and port valid,
  the iATU windows and the result PCD.
**/
#include <Uefi.h>
#include <Guid/MdeModulePkgTokenSpace.h>
#include <Library/BoardMiscLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/PcdLib.h>
#include <Library/PcieInitLib.h>
#include <Library/PcieRegLib.h>
#include <Library/PlatformLib.h>
#include <Library/SafeMemLib.h>
#include <Library/SerdesLib.h>
#include <Library/TimerLib.h>

//
// The link configurations:
//   MaxWidth, MaxSpeed, TargetSpeed, LaneCode, LinkdownClrPortEn,
//   LinkdownRstEn, Speed, LaneCount.
//
CONST LTSSM_DEF_CONFIG  mLtssmDefConfigs[LTSSM_DEF_CONFIG_COUNT] = {
  { 16, 4, 4, PCIE_WIDTH_X16, 0, 0, 4, 16 },   // 0
  { 8,  4, 4, PCIE_WIDTH_X8,  0, 0, 4, 8  },   // 1
  { 4,  4, 4, PCIE_WIDTH_X4,  0, 0, 4, 4  },   // 2
  { 1,  2, 2, PCIE_WIDTH_X2,  0, 0, 2, 2  },   // 3
  { 8,  1, 1, PCIE_WIDTH_X8,  0, 0, 1, 8  },   // 4
  { 2,  4, 4, PCIE_WIDTH_X2,  0, 0, 4, 2  },   // 5
  { 16, 3, 3, PCIE_WIDTH_X16, 0, 0, 3, 16 },   // 6
  { 8,  3, 3, PCIE_WIDTH_X8,  0, 0, 3, 8  },   // 7
  { 4,  3, 3, PCIE_WIDTH_X4,  0, 0, 3, 4  },   // 8
  { 2,  3, 3, PCIE_WIDTH_X2,  0, 0, 3, 2  },   // 9
  { 1,  3, 3, PCIE_WIDTH_X2,  0, 0, 3, 2  },   // 10
  { 4,  2, 2, PCIE_WIDTH_X4,  0, 0, 2, 4  },   // 11
};

// Lookup list that GetLtssmDefConfig walks until it meets LTSSM_DEF_CONFIG_END. The extra element
// holds that end mark; without it a search for an unknown id would run past the array. A new
// configuration needs an entry both here and in mLtssmDefConfigs.
CONST LTSSM_DEF_CONFIG_INDEX  mLtssmDefConfigIndex[LTSSM_DEF_CONFIG_COUNT + 1] = {
  { 0,  &mLtssmDefConfigs[0]  }, { 1,  &mLtssmDefConfigs[1]  }, { 2,  &mLtssmDefConfigs[2]  },
  { 3,  &mLtssmDefConfigs[3]  }, { 4,  &mLtssmDefConfigs[4]  }, { 5,  &mLtssmDefConfigs[5]  },
  { 6,  &mLtssmDefConfigs[6]  }, { 7,  &mLtssmDefConfigs[7]  }, { 8,  &mLtssmDefConfigs[8]  },
  { 9,  &mLtssmDefConfigs[9]  }, { 10, &mLtssmDefConfigs[10] }, { 11, &mLtssmDefConfigs[11] },
  { LTSSM_DEF_CONFIG_END, NULL },
};

// Once-per-chip ECAM set-up done.
#define PCIE_ECAM_DONE  0xAA
// Static storage starts at 0, which differs from PCIE_ECAM_DONE, so the first port of a chip to
// reach PcieApInit does the set-up and later ports of that chip skip it.
STATIC UINT8  mPcieEcamInitDone[PCIE_CHIP_COUNT];

// APB registers of a chip.
#define APB_AP_CTRL         0x200C
#define APB_AP_CTRL_VALUE   0x70
#define APB_8F4             0x8F4
#define APB_ECAM_BUS_BASE   0x1264
#define APB_ECAM_BASE_LOW   0x1268
#define APB_ECAM_BASE_HIGH  0x126C
#define APB_PORT_VALID      0x20048
#define APB_CORE2_6C5C      0x6C5C
#define APB_CORE2_6C60      0x6C60
#define RX_ODR_860          0x860
#define RX_COM_1100         0x1100
#define RX_COM_1110         0x1110
#define IO_DIE_PCIE_WORD    0xE00

// Port's place within its chip, cut to 0 to 7. The register code doubles it to get a first lane or
// bit number, so index 3 starts at 6.
#define PORT_INDEX(Port)  (((Port) % PCIE_PORTS_PER_CHIP) & 7)
#define PORT_CHIP(Port)   ((Port) / PCIE_PORTS_PER_CHIP)

//
// The board's hooks.
//
BOOLEAN EFIAPI BoardPcieHotPlugCapable (VOID)  { return TRUE; }
BOOLEAN EFIAPI BoardPcieHotPlugSurprise (VOID) { return TRUE; }
VOID EFIAPI BoardPcieRcCfgHook (UINT32 Port)   { }
VOID EFIAPI BoardPcieInitDoneHook (VOID)       { }

// Called by PcieInitPort after each port, whether or not its set-up succeeded. This board has
// nothing to add, and the caller does not use the result.
UINT32
EFIAPI
BoardPciePortInitDoneHook (
  IN UINT32  Port,
  IN UINT8   Byte5,
  IN UINT8   MaxWidth,
  IN UINT8   Byte7
  )
{
  return 0;
}

// Leaves BusBase untouched for a chip outside the table, so the caller has to give it a value
// first; PcieApInit starts it at 0. Chip 1 gives 0x80.
VOID
EFIAPI
BoardGetChipBusBase (
  IN  UINT8   *Chip,
  OUT UINT32  *BusBase
  )
{
  STATIC CONST UINT32  BusBases[] = { 0x00, 0x80, 0xC0, 0xE0 };

  if (*Chip < ARRAY_SIZE (BusBases)) {
    *BusBase = BusBases[*Chip];
  }
}

//
// The link configuration of a port.
//
VOID
EFIAPI
GetLtssmDefConfig (
  IN  UINT32            Port,
  IN  UINT32            ConfigId,
  OUT LTSSM_DEF_CONFIG  *Out
  )
{
  CONST LTSSM_DEF_CONFIG_INDEX  *Entry;

  // Copies the whole matching configuration into Out. An id that is not listed leaves Out as it
  // was and is not reported, which is why PciePortInit checks the range of ConfigId before
  // calling.
  for (Entry = mLtssmDefConfigIndex; Entry->Id != LTSSM_DEF_CONFIG_END; Entry++) {
    if (Entry->Id == ConfigId) {
      *Out = *Entry->Config;
      return;
    }
    DEBUG ((DEBUG_INFO, "[%s][%d]Table-Config= %u\n", u"GetLtssmDefConfig", __LINE__, Entry->Id));
  }
}

//
// De-reset.
//
UINT32
EFIAPI
PcieSerdesLaneDereset (
  IN UINT32  Port
  )
{
  SERDES_LANE_GROUP  Groups[3];
  UINT32             Chip;
  UINT32             Group;
  UINT32             Lane;

  // The chip number is needed twice: to address the lane and to decide whether macro 4 is left
  // out.
  Chip = PORT_CHIP (Port);
  if (PcieGetSerdesLaneMap (Port, Groups) != PCIE_SUCCESS) {
    return PCIE_SUCCESS;
  }
  // The number of groups is read from the first element and applies to the whole array, so it must
  // not exceed the three elements of Groups.
  for (Group = 0; Group < Groups[0].Count; Group++) {
    for (Lane = Groups[Group].StartLane; Lane < Groups[Group].StartLane + Groups[Group].LaneCount; Lane++) {
      // Macros 5 and 6 are passed over on every chip, macro 4 on chip 0 alone; on another chip the
      // lanes of macro 4 are reinitialised like the rest.
      if ((Groups[Group].Macro == 5) || (Groups[Group].Macro == 6) || ((Groups[Group].Macro == 4) && (Chip == 0))) {
        continue;
      }
      // Its result is not examined: a lane that fails keeps its link down.
      z16_serdes_ds_lane_reinit (Chip, Groups[Group].Macro, Lane, Z16_LANE_MODE_PCIE);
    }
  }
  return PCIE_SUCCESS;
}

UINT32
EFIAPI
Pcie_Pcs_Apb_Dereset (
  IN UINT32  Port
  )
{
  return EFI_ERROR (PcieSetPcsApbReset (Port, 0)) ? PCIE_ERR_DERESET : PCIE_SUCCESS;
}

UINT32
EFIAPI
pcie_pcs_init (
  IN UINT32  Port,
  IN UINT32  LaneCode
  )
{
  // The lane code is written only when the first field was set, because the second operand is not
  // evaluated after a failure.
  if (EFI_ERROR (PcieSetPcs34Bits3To5 (Port, 7)) || EFI_ERROR (PcieSetPcsLaneCode (Port, LaneCode))) {
    DEBUG ((DEBUG_ERROR, "[%s][%d]: port %d pcs init fail\n", u"pcie_pcs_init", __LINE__, Port));
    return PCIE_ERR_DERESET;
  }
  return PCIE_SUCCESS;
}

UINT32
EFIAPI
Pcie_Pcs_Lane_Dereset (
  IN UINT32  Port,
  IN UINT32  Lanes
  )
{
  UINT32  Index;
  UINT32  Mask;
  UINT32  Lane;

  Index = PORT_INDEX (Port);
  Mask  = 0;
  // Two lane positions belong to each port index, so the port's lanes start at 2 * Index. Index 4
  // with 4 lanes gives bits 8 to 11, a mask of 0xF00. Only the low 16 bits are passed on below.
  for (Lane = 0; Lane < Lanes; Lane++) {
    Mask |= 1u << ((2 * Index + Lane) % 32);
  }
  if (EFI_ERROR (PcieBitsSet (Port, PcieBlockCoreGlobal, 0xBC, Mask & 0xFFFF, 0))) {
    return PCIE_ERR_DERESET;
  }
  // The lane bits are added to what the register holds and counted from bit 0, not from the port's
  // first lane: 4 lanes add 0xF. The test for 32 is needed because shifting a 32-bit value by 32
  // is undefined in C++.
  Pcie_Pcs_Reg_Write (Port, 0x5C, PciePcsRead (Port, 0x5C) | ((Lanes >= 32) ? 0xFFFFFFFFu : ((1u << Lanes) - 1)));
  Pcie_Pcs_Reg_Write (Port, 0x58, PciePcsRead (Port, 0x58) | 0xFFFF);
  return PCIE_SUCCESS;
}

UINT32
EFIAPI
Pcie_Port_Logic_Dereset (
  IN UINT32  Port
  )
{
  UINT32  Bits;

  // One bit in each half of the word, 16 apart: index 3 gives bits 6 and 22. They form the mask of
  // a write with value 0, so the bits of other ports keep their state.
  Bits = (1u << (2 * PORT_INDEX (Port))) | (1u << (16 + 2 * PORT_INDEX (Port)));
  return EFI_ERROR (PcieBitsSet (Port, PcieBlockCoreGlobal, 0x00, Bits, 0)) ? PCIE_ERR_DERESET : PCIE_SUCCESS;
}

UINT32
EFIAPI
Pcie_Port_Sticky_Dereset (
  IN UINT32  Port
  )
{
  return EFI_ERROR (PcieSetPortStickyReset (Port, 0)) ? PCIE_ERR_DERESET : PCIE_SUCCESS;
}

// Takes the port out of reset from the outside in: SerDes lanes, PCS register access, PCS set-up,
// PCS lanes, port logic and finally the sticky reset. The first step that reports a failure ends
// the sequence, with the earlier steps left in place. LaneCode goes to the PCS as it stands, while
// the lane release needs the lane number that PcieLaneEncode derives from it.
UINT32
EFIAPI
PciePortDereset (
  IN UINT32  Port,
  IN UINT32  LaneCode
  )
{
  DEBUG ((DEBUG_INFO, "Start port Dereset\n"));
  if (PcieSerdesLaneDereset (Port) != PCIE_SUCCESS) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL]: port %d serdes lane dereset fail\n", __func__, __LINE__, Port));
    return PCIE_ERR_DERESET;
  }
  DEBUG ((DEBUG_INFO, "Pcie_Pcs_Apb_Dereset\n"));
  if (Pcie_Pcs_Apb_Dereset (Port) != PCIE_SUCCESS) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL]: port %d pcs apb dereset fail\n", __func__, __LINE__, Port));
    return PCIE_ERR_DERESET;
  }
  DEBUG ((DEBUG_INFO, "pcie_pcs_init\n"));
  if (pcie_pcs_init (Port, LaneCode) != PCIE_SUCCESS) {
    return PCIE_ERR_DERESET;
  }
  DEBUG ((DEBUG_INFO, "Pcie_Pcs_Lane_Dereset\n"));
  if (Pcie_Pcs_Lane_Dereset (Port, PcieLaneEncode (LaneCode)) != PCIE_SUCCESS) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL]: port %d pcs lane dereset fail\n", __func__, __LINE__, Port));
    return PCIE_ERR_DERESET;
  }
  DEBUG ((DEBUG_INFO, "Pcie_Port_Logic_Dereset\n"));
  if (Pcie_Port_Logic_Dereset (Port) != PCIE_SUCCESS) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL]: port %d logic dereset fail\n", __func__, __LINE__, Port));
    return PCIE_ERR_DERESET;
  }
  if (Pcie_Port_Sticky_Dereset (Port) != PCIE_SUCCESS) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL]: port %d sticky dereset fail\n", __func__, __LINE__, Port));
    return PCIE_ERR_DERESET;
  }
  return PCIE_SUCCESS;
}

//
// Global configuration.
//
UINT32
EFIAPI
Pcie_Global_Set_Port_LaneNum (
  IN UINT32  Port,
  IN UINT32  LaneCode
  )
{
  DEBUG ((DEBUG_INFO, "[%a]:[%dL] set_port_num selection = %d \n", __func__, __LINE__, 2 * PORT_INDEX (Port)));
  DEBUG ((DEBUG_INFO, "[%a]:[%dL] Port_id = %d \n", __func__, __LINE__, Port));
  DEBUG ((DEBUG_INFO, "[%a]:[%dL] lane_num = %d \n", __func__, __LINE__, LaneCode));
  return EFI_ERROR (PcieSetPortLaneWidth (Port, LaneCode)) ? PCIE_ERR_DERESET : PCIE_SUCCESS;
}

UINT32
EFIAPI
PciePortGlobalConfig (
  IN UINT32  Port,
  IN UINT32  *LaneCode
  )
{
  // The pointer is read further down, so a null one is refused before the port mode changes.
  if (LaneCode == NULL) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL]: port %d param fail\n", __func__, __LINE__, Port));
    return PCIE_ERR_PARAMETER;
  }
  DEBUG ((DEBUG_INFO, "[%a]:[%dL] Set Port Enable\n", __func__, __LINE__));
  if (EFI_ERROR (PcieSetPortMode (Port, 1))) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL]: port %d set port mode fail\n", __func__, __LINE__, Port));
    return PCIE_ERR_DERESET;
  }
  if (Pcie_Global_Set_Port_LaneNum (Port, *LaneCode) != PCIE_SUCCESS) {
    DEBUG ((DEBUG_ERROR, "[%s][%d]: port %d set port number fail\n", u"PciePortGlobalConfig", __LINE__, Port));
    return PCIE_ERR_DERESET;
  }
  DEBUG ((DEBUG_INFO, "[%a]:[%dL] Set Linkdown reset Number\n", __func__, __LINE__));
  if (EFI_ERROR (PcieSetLinkdownResetNumber (Port, 63))) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL]: port %d set port number fail\n", __func__, __LINE__, Port));
    return PCIE_ERR_DERESET;
  }
  DEBUG ((DEBUG_INFO, "[%a]:[%dL] Set port reset delay Count\n", __func__, __LINE__));
  if (EFI_ERROR (PcieSetPortResetDelay (Port, 31))) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL]: port %d reset delay Count fail\n", __func__, __LINE__, Port));
    return PCIE_ERR_DERESET;
  }
  return PCIE_SUCCESS;
}

//
// Root-complex configuration space.
//
UINT32
EFIAPI
RcCfgDefConfig (
  IN UINT32            Port,
  IN PCIE_INIT_RECORD  *Record
  )
{
  STATIC CONST struct {
    PCIE_FIELD    Field;
    UINT32        Value;
  } Fields[] = {
    { PcieFieldLinkControlBit3,      1 },
    { PcieFieldAspmSupport,          2 },
  };
  STATIC CONST struct {
    PCIE_FIELD    Field;
    UINT32        Value;
  } LateFields[] = {
    { PcieFieldConfig130Bits27To31,  1 },
    { PcieFieldConfig684Bits0To4,    2 },
    { PcieFieldConfig704Bit31,       0 },
    { PcieFieldConfig634Bit16,       1 },
    { PcieFieldRootCapBit0,          1 },
  };
  LTSSM_DEF_CONFIG  *Cfg;
  EFI_STATUS        Status;
  UINT32            Offset;
  UINTN             Index;

  if (Port > PCIE_MAX_PORT) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL]: port %d get ltssm fail\n", __func__, __LINE__, Port));
    return PCIE_ERR_PARAMETER;
  }
  // The port's record was filled by PciePortInit, including any override it made; the limits
  // written below come from there and not from the table.
  Cfg = &mPciePortRecords[Port];
  DEBUG ((DEBUG_INFO, "[%a]:[%dL]: Expected1 Max Link Speed = 0x%x \n", __func__, __LINE__, Cfg->MaxSpeed));
  DEBUG ((DEBUG_INFO, "[%a]:[%dL]: Expected Max Width = 0x%x \n", __func__, __LINE__, Cfg->MaxWidth));
  DEBUG ((DEBUG_INFO, "[%a]:[%dL]: Expected Target Link Speed = 0x%x \n", __func__, __LINE__, Cfg->TargetSpeed));

  // Each setter runs only if the one before succeeded, and a failure returns before the rest of
  // the configuration space is touched. The return value keeps just the low 32 bits, and on a
  // 64-bit build EFI's error bit is the top one, so callers must compare with PCIE_SUCCESS and not
  // use EFI_ERROR.
  Status = PcieSetMaxLinkSpeed (Port, Cfg->MaxSpeed);
  if (!EFI_ERROR (Status)) {
    Status = PcieSetMaxLinkWidth (Port, Cfg->MaxWidth);
  }
  if (!EFI_ERROR (Status)) {
    Status = PcieSetTargetLinkSpeed (Port, Cfg->TargetSpeed);
  }
  if (EFI_ERROR (Status)) {
    return (UINT32)Status;
  }

  // The first port of a chip gets 0x630 through a different field from the other ports.
  if ((Port % PCIE_PORTS_PER_CHIP) == 0) {
    PcieSetNextCap400 (Port, 0x630);
  } else {
    PcieSetNextCap310 (Port, 0x630);
  }
  PciePortConfigWrite (Port, 0x4E4, 0);
  PciePortConfigWrite (Port, 0x4E8, 0);
  // PcieInitEntry sets SkipExtCapInit to 1, so on that path this write is left out. Record is read
  // without a check and must not be null.
  if (Record->SkipExtCapInit == 0) {
    PciePortConfigWrite (Port, 0x630, 0x7001000D);
  }
  PcieSetNextCap100 (Port, 0x310);
  for (Index = 0; Index < ARRAY_SIZE (Fields); Index++) {
    PcieFieldSet (Port, Fields[Index].Field, Fields[Index].Value);
  }
  // Both hot-plug hooks return TRUE on this board, so bits 6 and 5 of the slot capabilities stay
  // as they are. A hook that returned FALSE would have its bit cleared.
  if (!BoardPcieHotPlugCapable ()) {
    PcieSetSlotCapBit6 (Port, 0);
  }
  if (!BoardPcieHotPlugSurprise ()) {
    PcieSetSlotCapBit5 (Port, 0);
  }
  PcieSetSlotCtrlBits8To9 (Port, 3);
  PcieSetSlotCtrlBits6To7 (Port, 3);
  // Both bounds are included: this loop writes eight words, 0x31C to 0x338, and the next one four,
  // 0x8A0 to 0x8AC.
  for (Offset = 0x31C; Offset <= 0x338; Offset += 4) {
    PciePortConfigWrite (Port, Offset, 0x09090909);
  }
  for (Offset = 0x8A0; Offset <= 0x8AC; Offset += 4) {
    PciePortConfigWrite (Port, Offset, 0x99999999);
  }
  for (Index = 0; Index < ARRAY_SIZE (LateFields); Index++) {
    PcieFieldSet (Port, LateFields[Index].Field, LateFields[Index].Value);
  }
  BoardPcieRcCfgHook (Port);
  return PCIE_SUCCESS;
}

//
// Equalisation: the fields of 0x30A0 and then 0x309C, in this order.
//
UINT32
EFIAPI
PcieEqualConfig (
  IN UINT32  Port
  )
{
  STATIC CONST struct {
    PCIE_FIELD    Field;
    UINT32        Value;
  } Fields[] = {
    { PcieFieldPort30A0Bits0To5,   29 },
    { PcieFieldPort30A0Bit6,       0  },
    { PcieFieldPort30A0Bits7To10,  0  },
    { PcieFieldPort30A0Bit11,      1  },
    { PcieFieldPort30A0Bits12To15, 0  },
    { PcieFieldPort30A0Bit16,      1  },
    { PcieFieldPort30A0Bit17,      0  },
    { PcieFieldPort30A0Bit18,      1  },
    { PcieFieldPort30A0Bit19,      1  },
    { PcieFieldPort30A0Bit20,      1  },
    { PcieFieldPort30A0Bit21,      0  },
    { PcieFieldPort30A0Bit22,      0  },
    { PcieFieldPort30A0Bits24To29, 29 },
    { PcieFieldPort30A0Bit30,      1  },
    { PcieFieldPort309CBits0To3,   9  },
    { PcieFieldPort309CBits4To7,   9  },
  };
  UINTN  Index;

  // The table order is the write order, so a new row belongs where its write has to happen. The
  // results of the writes are not collected, and the function returns PCIE_SUCCESS in every case.
  for (Index = 0; Index < ARRAY_SIZE (Fields); Index++) {
    PcieFieldSet (Port, Fields[Index].Field, Fields[Index].Value);
  }
  DEBUG ((DEBUG_INFO, "start equal config\n"));
  return PCIE_SUCCESS;
}

//
// MAC and PCS lanes.
//
UINT32
EFIAPI
PciePortMacConfig (
  IN UINT32  Port,
  IN UINT32  *LaneCode
  )
{
  STATIC CONST struct {
    PCIE_FIELD    Field;
    UINT32        Value;
  } First[] = {
    { PcieFieldPort32ECBit9,     1 },
    { PcieFieldPort32ECBit8,     1 },
    { PcieFieldPort32ECBit10,    0 },
    { PcieFieldPort32ECBit6,     0 },
    { PcieFieldPort32ECBits3To5, 0 },
    { PcieFieldPort32ECBits0To2, 0 },
    { PcieFieldPort336CBit7,     0 },
    { PcieFieldPort32C4Bits0To10, 400 },
  };
  EFI_STATUS  Status;
  UINT32      Index;
  UINT32      End;
  UINT32      Lane;
  UINT32      Value;
  UINT32      N;

  Index = PORT_INDEX (Port);
  // End is one past the last lane register handled below and may not exceed 16. Index 7 starts at
  // 14, so a code of 2 reaches exactly 16 and passes, while 4 gives 18 and is refused before any
  // register is written.
  End   = 2 * Index + *LaneCode;
  if (End > 16) {
    DEBUG ((DEBUG_ERROR, "lane num is wrong\n"));
    return PCIE_ERR_LANE_RANGE;
  }

  // Unlike the tables in RcCfgDefConfig and PcieEqualConfig, a failed write here ends the
  // function, and the caller then leaves the port disabled.
  for (N = 0; N < ARRAY_SIZE (First); N++) {
    Status = PcieFieldSet (Port, First[N].Field, First[N].Value);
    if (EFI_ERROR (Status)) {
      return (UINT32)Status;
    }
  }
  PcieFieldGet (Port, PcieFieldPort32C4Bits0To10, &Value);

  DEBUG ((DEBUG_INFO, "[%a]:[%dL]: CS mac set data 8-bit mode\n", __func__, __LINE__));
  DEBUG ((DEBUG_INFO, "[%a]:[%dL]: PLL1 1Ghz Gen3 X16\n", __func__, __LINE__));
  PcieSetPort32ECBit11 (Port, 0);

  // Clears bit 20 in the port's own lane registers and keeps the other bits. The registers are
  // 0x80 apart, so lane 4 is at 0x120C.
  for (Lane = 2 * Index; Lane < End; Lane++) {
    Value = PciePcsRead (Port, 0x100C + Lane * 0x80);
    DEBUG ((DEBUG_INFO, "[%a]:[%dL]: PLL1 1Ghz Gen3 X16\n", __func__, __LINE__));
    Pcie_Pcs_Reg_Write (Port, 0x100C + Lane * 0x80, Value & ~(1u << 20));
  }

  // The PCS lanes of every core of socket 0, whatever the port.
  for (N = 0; N < 16; N++) {
    // The full word is written, without a read first. 0x236200 has bit 20 clear, which agrees with
    // the loop above. The third block takes only the even steps, so it gets eight writes, the last
    // at offset 0x380 from its first register.
    MmioWrite32 ((UINTN)(0x1483C100CULL + N * 0x80), 0x236200);
    MmioWrite32 ((UINTN)(0x1483D100CULL + N * 0x80), 0x236200);
    if ((N % 2) == 0) {
      MmioWrite32 ((UINTN)(0x1483E100CULL + (N / 2) * 0x80), 0x236200);
    }
  }

  PcieSetPort33A0Bit0 (Port, 0);
  PcieSetPort32ECBit7 (Port, 1);
  PcieSetPort32ECBit9 (Port, 1);
  PcieSetPort336CBits6And7 (Port, 1);
  return PCIE_SUCCESS;
}

//
// Transaction layer: receive-queue credits by the port's maximum lanes.
//
EFI_STATUS
EFIAPI
PcieRpTlSetRxCredits (
  IN UINT32  Port,
  IN UINT32  Offset,
  IN UINT32  Header,
  IN UINT32  Data,
  IN UINT32  Flag
  )
{
  EFI_STATUS  Status;

  // A nonzero Flag leaves the register alone and still counts as success. PcieRpTlInit passes 0,
  // so its credits are written.
  if (Flag != 0) {
    return EFI_SUCCESS;
  }
  // The header credits go into bits 0 to 11 and the data credits into bits 16 to 31; bits 12 to 15
  // are in neither mask. Header 0x20 with data 0x100 reads as 0x0100 above 0x020.
  Status = PcieBitsSet (Port, PcieBlockPort, Offset, 0xFFF, Header);
  if (!EFI_ERROR (Status)) {
    Status = PcieBitsSet (Port, PcieBlockPort, Offset, 0xFFFF0000u, Data << 16);
  }
  return Status;
}

UINT32
EFIAPI
PcieRpTlInit (
  IN UINT32  Port
  )
{
  STATIC CONST PCIE_FIELD  Queues[3][4] = {
    { PcieFieldPort0B88Bits14To15, PcieFieldPort0B88Bits12To13, PcieFieldPort0B88Header, PcieFieldPort0B88Data },
    { PcieFieldPort0B8CBits14To15, PcieFieldPort0B8CBits12To13, PcieFieldPort0B8CHeader, PcieFieldPort0B8CData },
    { PcieFieldPort0B90Bits14To15, PcieFieldPort0B90Bits12To13, PcieFieldPort0B90Header, PcieFieldPort0B90Data },
  };
  UINT32  H1, D1, D2, H2, D3;
  UINT32  Header[3];
  UINT32  Data[3];
  UINTN   Queue;

  // The five credit values serve three queues: the first two share the header value H1 and differ
  // in their data credits, the third has its own pair.
  PcieGetRxCredits (PcieGetPortMaxLanes (Port), &H1, &D1, &D2, &H2, &D3);
  Header[0] = H1;
  Data[0]   = D1;
  Header[1] = H1;
  Data[1]   = D2;
  Header[2] = H2;
  Data[2]   = D3;

  for (Queue = 0; Queue < 3; Queue++) {
    PcieFieldSet (Port, Queues[Queue][0], 3);
    PcieFieldSet (Port, Queues[Queue][1], 3);
    PcieFieldSet (Port, Queues[Queue][2], Header[Queue]);
    PcieFieldSet (Port, Queues[Queue][3], Data[Queue]);
  }
  PcieSetPort0B94Bit0 (Port, 1);
  PcieSetPort0B94Bit8 (Port, 0);
  for (Queue = 0; Queue < 3; Queue++) {
    // The same credits are written a second time to three consecutive words, 0xB1C, 0xB20 and
    // 0xB24, one per queue in the order of the table.
    PcieRpTlSetRxCredits (Port, 0xB1C + 4 * (UINT32)Queue, Header[Queue], Data[Queue], 0);
  }
  PcieSetPort0B28Bit0 (Port, 1);
  PcieSetPort0B94Bit8 (Port, 0);
  PcieSetPort0FFCBit1 (Port, 1);
  PcieSetPort0000Bit3 (Port, 0);
  PcieSetPort096CBits0To2 (Port, 7);
  PcieSetPort0114Bit8 (Port, 1);
  return PCIE_SUCCESS;
}

//
// The access port of the port's chip.
//
STATIC
EFI_STATUS
ApbBitsSet (
  IN UINT32  Chip,
  IN UINT32  Offset,
  IN UINT32  Mask,
  IN UINT32  Bits
  )
{
  EFI_STATUS  Status;
  UINT32      Value;

  // Bits outside Mask keep their value, and anything in Bits outside Mask is dropped. When the
  // read fails nothing is written, since Value would then not hold the register's content.
  Status = PcieApbRegRead (Chip, Offset, &Value);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  return PcieApbRegWrite (Chip, Offset, (Value & ~Mask) | (Bits & Mask));
}

typedef EFI_STATUS (EFIAPI *PCIE_CHIP_READ)(UINT32 Chip, UINT32 Offset, UINT32 *Value);
typedef EFI_STATUS (EFIAPI *PCIE_CHIP_WRITE)(UINT32 Chip, UINT32 Offset, UINT32 Value);

// The same masked update as ApbBitsSet for register blocks that have their own accessors. Read and
// Write must belong to the same block, or the value of one register would end up in another.
STATIC
EFI_STATUS
ChipBitsSet (
  IN PCIE_CHIP_READ   Read,
  IN PCIE_CHIP_WRITE  Write,
  IN UINT32           Chip,
  IN UINT32           Offset,
  IN UINT32           Mask,
  IN UINT32           Bits
  )
{
  EFI_STATUS  Status;
  UINT32      Value;

  Status = Read (Chip, Offset, &Value);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  return Write (Chip, Offset, (Value & ~Mask) | (Bits & Mask));
}

// Inbound address-match addresses of each socket (plus its offset).
STATIC CONST UINT64  mAddrMatch[4] = { 0xA8110040ULL, 0x202110040ULL, 0xAC110040ULL, 0xAA000040ULL };

UINT32
EFIAPI
PcieApInit (
  IN UINT32  Port
  )
{
  UINT32  Chip;
  UINT32  Core;
  UINT32  Socket;
  UINT32  Entry;
  UINT32  BusBase;
  UINT8   ChipId;
  UINT32  Value;

  Chip = PORT_CHIP (Port);
  Core = PcieGetCoreIndex (Port);

  PcieApbRegRead (Chip, APB_AP_CTRL, &Value);
  PcieApbRegWrite (Chip, APB_AP_CTRL, APB_AP_CTRL_VALUE);
  PcieApbRegWrite (Chip, APB_8F4, 0xFFFFF);

  // Fills 16 match entries, four for each of four sockets, so socket 2 with address 3 uses entry
  // 11. Each address is shifted by its socket's offset. An entry that is refused ends the function
  // before the ECAM set-up, so the chip is not marked done and its next port tries again.
  for (Socket = 0; Socket < 4; Socket++) {
    for (Entry = 0; Entry < 4; Entry++) {
      if (EFI_ERROR (PcieAddrMatchSet (Chip, 4 * Socket + Entry, PlatformSocketOffset (Socket) + mAddrMatch[Entry], TRUE, TRUE))) {
        return (UINT32)EFI_INVALID_PARAMETER;
      }
    }
  }

  if (mPcieEcamInitDone[Chip] == PCIE_ECAM_DONE) {
    DEBUG ((DEBUG_INFO, "Already init done...\n"));
  } else {
    // The 64-bit ECAM base is split over two registers, low half first.
    PcieApbRegWrite (Chip, APB_ECAM_BASE_LOW, (UINT32)PCIE_ECAM_BASE);
    PcieApbRegWrite (Chip, APB_ECAM_BASE_HIGH, (UINT32)(PCIE_ECAM_BASE >> 32));
    ChipId  = (UINT8)Chip;
    // Zero is what a chip without an entry in the board's table gets, because BoardGetChipBusBase
    // then stores nothing. Only the low eight bits of the register are replaced.
    BusBase = 0;
    BoardGetChipBusBase (&ChipId, &BusBase);
    ApbBitsSet (Chip, APB_ECAM_BUS_BASE, 0xFF, BusBase);
    mPcieEcamInitDone[Chip] = PCIE_ECAM_DONE;
  }

  // Bit 12 of 0x5F10 is cleared while 0x5F00 holds 1, and bit 12 of 0x5F0C while 0x5F04 holds 1;
  // each word goes back to 0 afterwards. The clearing has to stay between its pair of writes.
  PcieApbRegWrite (Chip, 0x5F08, 0x200);
  PcieApbRegWrite (Chip, 0x5F00, 1);
  ApbBitsSet (Chip, 0x5F10, 1u << 12, 0);
  PcieApbRegWrite (Chip, 0x5F00, 0);
  PcieApbRegWrite (Chip, 0x5F04, 1);
  ApbBitsSet (Chip, 0x5F0C, 1u << 12, 0);
  PcieApbRegWrite (Chip, 0x5F04, 0);

  // Each core has its registers 0x100 apart, so core 2 is reached at 0x200.
  ChipBitsSet (PcieRxAmRegRead, PcieRxAmRegWrite, Chip, Core << 8, 1u << 5, 1u << 5);
  ChipBitsSet (PcieRxAmRegRead, PcieRxAmRegWrite, Chip, Core << 8, 1u << 4, 1u << 4);

  if (Core == 2) {
    // The values are shifted into the field that the mask selects: 0x40 becomes 0x4000 in bits 8
    // to 15, and below 0x11 becomes 0x11000000 in bits 24 to 31.
    ApbBitsSet (Chip, APB_CORE2_6C5C, 0xFF00, 0x40 << 8);
    ApbBitsSet (Chip, APB_CORE2_6C60, 0xFF000000u, 0x11u << 24);
  }
  ChipBitsSet (PcieRxOdrRegRead, PcieRxOdrRegWrite, Chip, RX_ODR_860, 1u << 24, 1u << 24);

  // Bit 31 of the I/O die's word decides which receive settings the chip gets: clear sets bit 21
  // of 0x1100; set clears bits 9 and 11 of 0x1110 and then sets bits 8 and 9 of 0x1100.
  if ((MmioRead32 ((UINTN)(PlatformGetIoDiePcieBase (Chip << 2) + IO_DIE_PCIE_WORD)) & BIT31) == 0) {
    ChipBitsSet (PcieRxComRegRead, PcieRxComRegWrite, Chip, RX_COM_1100, BIT21, BIT21);
  } else {
    ChipBitsSet (PcieRxComRegRead, PcieRxComRegWrite, Chip, RX_COM_1110, BIT9 | BIT11, 0);
    ChipBitsSet (PcieRxComRegRead, PcieRxComRegWrite, Chip, RX_COM_1100, BIT8 | BIT9, BIT8 | BIT9);
  }
  return PCIE_SUCCESS;
}

//
// Link-down behaviour, port enable and the chip's first port.
//
UINT32
EFIAPI
Pcie_Port_Linkdown_Clr_Port_En (
  IN UINT32  Port,
  IN UINT32  *LaneCode
  )
{
  LTSSM_DEF_CONFIG  *Cfg;

  if (LaneCode == NULL) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL]: port %d param fail\n", __func__, __LINE__, Port));
    return PCIE_ERR_PARAMETER;
  }
  // Steps back from the member to the configuration around it, so LaneCode must point at that
  // member inside a real LTSSM_DEF_CONFIG. The address of a separate UINT32 would make the next
  // line read unrelated memory.
  Cfg = BASE_CR (LaneCode, LTSSM_DEF_CONFIG, LaneCode);
  return EFI_ERROR (PcieSetLinkdownClrPortEn (Port, Cfg->LinkdownClrPortEn != 0)) ? PCIE_ERR_DERESET : PCIE_SUCCESS;
}

UINT32
EFIAPI
Pcie_Port_Linkdown_Rst_En (
  IN UINT32  Port,
  IN UINT32  *LaneCode
  )
{
  LTSSM_DEF_CONFIG  *Cfg;

  if (LaneCode == NULL) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL]: port %d param fail\n", __func__, __LINE__, Port));
    return PCIE_ERR_PARAMETER;
  }
  // The same rule for the pointer holds as in Pcie_Port_Linkdown_Clr_Port_En. Every row of
  // mLtssmDefConfigs has 0 for both link-down settings, so both are written as off for the
  // configurations in that table.
  Cfg = BASE_CR (LaneCode, LTSSM_DEF_CONFIG, LaneCode);
  return EFI_ERROR (PcieSetLinkdownRstEn (Port, Cfg->LinkdownRstEn != 0)) ? PCIE_ERR_DERESET : PCIE_SUCCESS;
}

UINT32
EFIAPI
Pcie_Set_Port_En_Enable (
  IN UINT32   Port,
  IN BOOLEAN  Enable
  )
{
  if (EFI_ERROR (PcieSetPortEnable (Port, Enable ? 1 : 0))) {
    return PCIE_ERR_DERESET;
  }
  if (Enable) {
    DEBUG ((DEBUG_INFO, "[%a]:[%dL]: port %d is enabled\n", __func__, __LINE__, Port));
  }
  return PCIE_SUCCESS;
}

VOID
EFIAPI
PcieChipFirstPortSetup (
  IN UINT32  Port
  )
{
  UINT64  Socket;

  // The registers below are addressed per socket and not per port, so only the first port of each
  // chip writes them.
  if ((Port % PCIE_PORTS_PER_CHIP) != 0) {
    return;
  }
  Socket = PlatformSocketOffset (Port / PCIE_PORTS_PER_CHIP);
  MmioWrite32 ((UINTN)(Socket + 0x148287004ULL), MmioRead32 ((UINTN)(Socket + 0x148287004ULL)) | 8);
  MmioWrite32 ((UINTN)(Socket + 0x148285634ULL), 0);
}

//
// One port's link.
//
UINT32
EFIAPI
PcieEstablishLink (
  IN LTSSM_DEF_CONFIG  *Cfg,
  IN UINT32            Port,
  IN UINT32            Flag,
  IN PCIE_INIT_RECORD  *Record
  )
{
  UINT32  Result;

  if (Cfg == NULL) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL]: port %d param fail\n", __func__, __LINE__, Port));
    return PCIE_ERR_PARAMETER;
  }
  DEBUG ((DEBUG_INFO, "Start port Dereset\n"));
  // A failure in either of the first two stages is returned as PCIE_ERR_GLOBAL_CONFIG, whatever
  // code the stage gave; the later stages pass their own code on. The log is what tells the first
  // two apart.
  if (PciePortDereset (Port, Cfg->LaneCode) != PCIE_SUCCESS) {
    return PCIE_ERR_GLOBAL_CONFIG;
  }
  if (PciePortGlobalConfig (Port, &Cfg->LaneCode) != PCIE_SUCCESS) {
    return PCIE_ERR_GLOBAL_CONFIG;
  }
  DEBUG ((DEBUG_INFO, "\rRcCfgDefConfig...\n"));
  Result = RcCfgDefConfig (Port, Record);
  if (Result != PCIE_SUCCESS) {
    return Result;
  }
  PcieEqualConfig (Port);
  DEBUG ((DEBUG_INFO, "PciePortMacConfig...\n"));
  Result = PciePortMacConfig (Port, &Cfg->LaneCode);
  if (Result != PCIE_SUCCESS) {
    return Result;
  }
  DEBUG ((DEBUG_INFO, "Start PciePortMacConfig\n"));
  PcieSetPort20E8Bit4 (Port, 0);
  DEBUG ((DEBUG_INFO, "RP TL init...\n"));
  PcieRpTlInit (Port);
  Result = PcieApInit (Port);
  if (Result != PCIE_SUCCESS) {
    return Result;
  }
  DEBUG ((DEBUG_INFO, "Start Pcie_Port_Linkdown_Clr_Port_En\n"));
  Result = Pcie_Port_Linkdown_Clr_Port_En (Port, &Cfg->LaneCode);
  if (Result != PCIE_SUCCESS) {
    return Result;
  }
  DEBUG ((DEBUG_INFO, "Start Pcie_Port_Linkdown_Rst_En\n"));
  Result = Pcie_Port_Linkdown_Rst_En (Port, &Cfg->LaneCode);
  if (Result != PCIE_SUCCESS) {
    return Result;
  }
  MicroSecondDelay (1);
  // PcieInitPort passes a Flag of 0, so this step is not part of the PcieInitEntry path.
  if (Flag != 0) {
    PcieChipFirstPortSetup (Port);
  }
  DEBUG ((DEBUG_INFO, "Start pcie_set_port_en\n"));
  // Port enable and port valid come last, once the configuration is written. A stage that returned
  // early above has therefore left the port without either of them.
  Pcie_Set_Port_En_Enable (Port, TRUE);
  DEBUG ((DEBUG_INFO, "Start port valid\n"));
  // Mask and value are the same single bit, so the valid bits of the chip's other ports are kept:
  // the sixth port of a chip sets 0x20.
  ApbBitsSet (PORT_CHIP (Port), APB_PORT_VALID, 1u << (Port % PCIE_PORTS_PER_CHIP), 1u << (Port % PCIE_PORTS_PER_CHIP));
  return PCIE_SUCCESS;
}

UINT32
EFIAPI
PciePortEstablishLink (
  IN UINT32            Port,
  IN UINT32            Flag,
  IN PCIE_INIT_RECORD  *Record
  )
{
  DEBUG ((DEBUG_INFO, "\r\nPort %d establish link\n", Port));
  if (Port > PCIE_MAX_PORT) {
    return PCIE_ERR_PARAMETER;
  }
  return PcieEstablishLink (&mPciePortRecords[Port], Port, Flag, Record);
}

EFI_STATUS
EFIAPI
PciePortInit (
  IN UINT32            Port,
  IN UINT32            ConfigId,
  IN UINT32            Flag,
  IN PCIE_INIT_RECORD  *Record
  )
{
  EFI_STATUS        Status;
  EFI_STATUS        Result;
  LTSSM_DEF_CONFIG  *Cfg;

  // Guards the index into mPciePortRecords and the table lookup. A map entry still at 0xFFFFFFFF,
  // the fill of PcieInitEntry, is turned away here.
  if ((Port > PCIE_MAX_PORT) || (ConfigId >= LTSSM_DEF_CONFIG_COUNT)) {
    return EFI_INVALID_PARAMETER;
  }
  Cfg = &mPciePortRecords[Port];
  GetLtssmDefConfig (Port, ConfigId, Cfg);
  // Lowers configuration 3 from speed 2 to speed 1 and raises its width from 1 to 2. This must
  // come before the link is set up, because RcCfgDefConfig reads these members from the port's
  // record. The lane code and lane count stay as copied.
  if ((ConfigId == 3) && (Flag != 0)) {
    Cfg->MaxWidth    = 2;
    Cfg->MaxSpeed    = 1;
    Cfg->TargetSpeed = 1;
    Cfg->Speed       = 1;
  }

  Result = (PciePortEstablishLink (Port, Flag, Record) != PCIE_SUCCESS) ? EFI_DEVICE_ERROR : EFI_SUCCESS;

  // The record and the two register writes below are also done for a port whose link set-up
  // failed. An error from those writes takes precedence over the link's result in the return
  // value.
  Record->MaxWidth[Port] = (UINT8)Cfg->MaxWidth;
  Record->HookZero[Port] = 0;
  Status = PcieSetPort200CBits0To12 (Port, 5);
  if (!EFI_ERROR (Status)) {
    Status = PcieSetPort2010Bits0To12 (Port, 5);
  }
  return EFI_ERROR (Status) ? Status : Result;
}

//
// The whole initialisation.
//
STATIC
VOID
EFIAPI
PcieInitPort (
  IN UINT32  Port,
  IN UINT32  ConfigId,
  IN VOID    *Context
  )
{
  PCIE_INIT_RECORD  *Record;

  Record = (PCIE_INIT_RECORD *)Context;
  // A failed port is logged and does not end the walk over the map. Port also indexes the record's
  // arrays in the hook call below, so the walk has to pass ports that lie within them.
  if (EFI_ERROR (PciePortInit (Port, ConfigId, 0, Record))) {
    DEBUG ((DEBUG_ERROR, "Pcie Port %u Init Failed! \n", Port));
  }
  BoardPciePortInitDoneHook (Port, Record->HookByte[Port], Record->MaxWidth[Port], Record->HookZero[Port]);
}

// Initialises the ports in the board's map and then the iATU windows. The board fills in ports and
// configurations, the map walk calls PcieInitPort for them with the shared Record as context, and
// that leads through PciePortInit to PcieEstablishLink. Failures of ports and windows are logged
// and do not stop the flow, and the caller gets no status back.
VOID
EFIAPI
PcieInitEntry (
  VOID
  )
{
  PCIE_INIT_RECORD  Record;
  UINT32            Ports[PCIE_INIT_PORT_ENTRIES];
  UINT32            Configs[PCIE_INIT_PORT_ENTRIES];
  EFI_STATUS        Status;
  UINT32            Window;

  // Either switch is enough to run the initialisation. The mailbox byte is read only when the
  // fixed PCD is 0.
  if ((FixedPcdGet32 (PcdPcieInitEnable) == 0) && (MmioRead8 ((UINTN)SRAM_MBX_PCIE_INIT_EN) == 0)) {
    return;
  }
  DEBUG ((DEBUG_LOAD, "\r\nPCIe Init Start:\n"));
  DEBUG ((DEBUG_INFO, "\r Run PCIE Init code...\n"));
  Record.InitResult = 0;

  // Filling every byte with 0xFF makes each entry 0xFFFFFFFF, so places the board's map does not
  // fill cannot be taken for port 0 or configuration 0.
  Status = MemSetS (Ports, sizeof (Ports), 0xFF, sizeof (Ports));
  if (!EFI_ERROR (Status)) {
    Status = MemSetS (Configs, sizeof (Configs), 0xFF, sizeof (Configs));
  }
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[PcieInitEntry]:[%dL]:MemSetS() FAIL! Status : %r\n", __LINE__, Status));
  }

  PcieBaseTableInit ();
  BoardGetPciePortMap (Ports, Configs, sizeof (Ports));
  // The whole record starts cleared: the arrays no step writes are handed
  // to the board's hook as zeros rather than as stale stack contents.
  MemSetS (&Record, sizeof (Record), 0, sizeof (Record));
  Record.InitResult     = 0;
  // Has to follow the clearing of the record, which would otherwise set it back to 0 and let
  // RcCfgDefConfig write 0x630.
  Record.SkipExtCapInit = 1;

  BoardPciePortMapWalk (Ports, Configs, PCIE_INIT_PORT_ENTRIES, PcieInitPort, &Record);

  DEBUG ((DEBUG_INFO, "Pcie iATU Init Start! \n"));
  // Every window is tried, even after one has failed, and only once the walk over the ports is
  // finished.
  for (Window = 0; Window < PCIE_IATU_WINDOWS_PER_CHIP; Window++) {
    if (EFI_ERROR (PcieIatuInit (Window))) {
      DEBUG ((DEBUG_ERROR, "Pcie Port %d Atu Init Failed! \n", Window));
    }
  }

  DEBUG ((DEBUG_LOAD, "\r\nPCIe Init Done...\n"));
  PcdSetExBoolS (&gEfiMdeModulePkgTokenSpaceGuid, PcdPcieInitResultFlag, (BOOLEAN)(Record.InitResult != 0));
  BoardPcieInitDoneHook ();
}
