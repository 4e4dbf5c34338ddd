/** @file
  PCIe root port initialisation and link establishment: the link
  configurations a port can be given, the per-port bring-up steps, the
  board's hooks around them, and PcieInitEntry, which brings up every port
  of the board's port list once during the I/O bring-up.

  The steps return the PCIe codes of PcieRegLib.h (PCIE_SUCCESS,
  PCIE_ERR_...), not EFI_STATUS values. Nothing here waits for a link: the
  ports train in hardware once enabled and marked valid.
**/
#ifndef PCIE_INIT_LIB_H_
#define PCIE_INIT_LIB_H_

#include <Uefi.h>
#include <Library/PcieRegLib.h>

// Entries of each per-port array of the init record and of the port map.
#define PCIE_INIT_PORT_ENTRIES  80

// The link configurations, by id.
#define LTSSM_DEF_CONFIG_COUNT  12
#define LTSSM_DEF_CONFIG_END    0xFF

typedef struct {
  UINT8                     Id;       // LTSSM_DEF_CONFIG_END ends the index
  CONST LTSSM_DEF_CONFIG    *Config;
} LTSSM_DEF_CONFIG_INDEX;

extern CONST LTSSM_DEF_CONFIG        mLtssmDefConfigs[LTSSM_DEF_CONFIG_COUNT];
extern CONST LTSSM_DEF_CONFIG_INDEX  mLtssmDefConfigIndex[LTSSM_DEF_CONFIG_COUNT + 1];

// The record of one initialisation run (on the stack of PcieInitEntry).
typedef struct {
  UINT8    InitResult;       // reported through PcdPcieInitResultFlag
  UINT8    SkipExtCapInit;   // non-zero: capability 0x630 is left alone
  UINT8    Cleared[4][PCIE_INIT_PORT_ENTRIES];  // cleared at start, read by no step
  UINT8    HookByte[PCIE_INIT_PORT_ENTRIES];    // handed to the per-port hook, never written
  UINT8    MaxWidth[PCIE_INIT_PORT_ENTRIES];    // low byte of each handled port's MaxWidth
  UINT8    HookZero[PCIE_INIT_PORT_ENTRIES];    // 0 for each handled port
} PCIE_INIT_RECORD;

// The ECAM window every chip's root complex is told of.
#define PCIE_ECAM_BASE  0xD0000000ULL

//
// The whole initialisation, and one port.
//
VOID EFIAPI PcieInitEntry (VOID);
EFI_STATUS EFIAPI PciePortInit (UINT32 Port, UINT32 ConfigId, UINT32 Flag, PCIE_INIT_RECORD *Record);
VOID EFIAPI GetLtssmDefConfig (UINT32 Port, UINT32 ConfigId, LTSSM_DEF_CONFIG *Out);
UINT32 EFIAPI PciePortEstablishLink (UINT32 Port, UINT32 Flag, PCIE_INIT_RECORD *Record);
UINT32 EFIAPI PcieEstablishLink (LTSSM_DEF_CONFIG *Cfg, UINT32 Port, UINT32 Flag, PCIE_INIT_RECORD *Record);

//
// The steps of PcieEstablishLink.
//
UINT32 EFIAPI PciePortDereset (UINT32 Port, UINT32 LaneCode);
UINT32 EFIAPI PcieSerdesLaneDereset (UINT32 Port);
UINT32 EFIAPI Pcie_Pcs_Apb_Dereset (UINT32 Port);
UINT32 EFIAPI pcie_pcs_init (UINT32 Port, UINT32 LaneCode);
UINT32 EFIAPI Pcie_Pcs_Lane_Dereset (UINT32 Port, UINT32 Lanes);
UINT32 EFIAPI Pcie_Port_Logic_Dereset (UINT32 Port);
UINT32 EFIAPI Pcie_Port_Sticky_Dereset (UINT32 Port);
UINT32 EFIAPI PciePortGlobalConfig (UINT32 Port, UINT32 *LaneCode);
UINT32 EFIAPI Pcie_Global_Set_Port_LaneNum (UINT32 Port, UINT32 LaneCode);
UINT32 EFIAPI RcCfgDefConfig (UINT32 Port, PCIE_INIT_RECORD *Record);
UINT32 EFIAPI PcieEqualConfig (UINT32 Port);
UINT32 EFIAPI PciePortMacConfig (UINT32 Port, UINT32 *LaneCode);
UINT32 EFIAPI PcieRpTlInit (UINT32 Port);
UINT32 EFIAPI PcieApInit (UINT32 Port);
UINT32 EFIAPI Pcie_Port_Linkdown_Clr_Port_En (UINT32 Port, UINT32 *LaneCode);
UINT32 EFIAPI Pcie_Port_Linkdown_Rst_En (UINT32 Port, UINT32 *LaneCode);
UINT32 EFIAPI Pcie_Set_Port_En_Enable (UINT32 Port, BOOLEAN Enable);
VOID EFIAPI PcieChipFirstPortSetup (UINT32 Port);

// Port registers 0xB1C to 0xB24: header credits in bits 0-11, data credits
// in bits 16-31; written only when Flag is 0.
EFI_STATUS EFIAPI PcieRpTlSetRxCredits (UINT32 Port, UINT32 Offset, UINT32 Header, UINT32 Data, UINT32 Flag);

//
// The board's hooks.
//
BOOLEAN EFIAPI BoardPcieHotPlugCapable (VOID);
BOOLEAN EFIAPI BoardPcieHotPlugSurprise (VOID);
VOID EFIAPI BoardGetChipBusBase (UINT8 *Chip, UINT32 *BusBase);
VOID EFIAPI BoardPcieRcCfgHook (UINT32 Port);
UINT32 EFIAPI BoardPciePortInitDoneHook (UINT32 Port, UINT8 Byte5, UINT8 MaxWidth, UINT8 Byte7);
VOID EFIAPI BoardPcieInitDoneHook (VOID);

#endif
