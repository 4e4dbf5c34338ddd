/** @file
  Board-level routines of the Marlendor Q17: the buzzer and its beep
  patterns; board status (GPIO expander, M.2 slot, equipment mode) and the
  PCIe root ports to bring up; the SATA optical-drive wait; the CPU-die PLL
  change.
**/
#ifndef BOARD_MISC_LIB_H_
#define BOARD_MISC_LIB_H_

#include <Uefi.h>

#define BEEP_PATTERN_COUNT    4
#define BEEP_PATTERN_ENTRIES  10
#define BEEP_FOREVER          255

// The buzzer: I/O-die GPIO line 12, high for sound.
#define BUZZER_GPIO_BIT  12

typedef struct {
  UINT64  OnUs;    // sound; 0 ends the pattern
  UINT64  OffUs;   // silence after it
} BEEP_ENTRY;

extern CONST BEEP_ENTRY  gBeepPatternTable[BEEP_PATTERN_COUNT][BEEP_PATTERN_ENTRIES];

VOID EFIAPI Beep (UINT8 Type, UINT8 Count);
VOID EFIAPI BeepInit (VOID);
VOID EFIAPI BeepTimes (UINTN Count, UINT64 OnUs, UINT64 OffUs);
VOID EFIAPI BuzzerOn (VOID);
VOID EFIAPI BuzzerOff (VOID);
VOID EFIAPI BuzzerSetGpio (UINT32 Bit);
VOID EFIAPI BuzzerClearGpio (UINT32 Bit);
VOID EFIAPI BuzzerClearCpuGpio (UINT32 Bit);

//
// Board status. The GPIO expander's inputs, as the earlier boot stage
// mirrors them into SRAM_MBX_PCA9555_INPUT: bit (port * 8 + pin).
//
#define PCA9555_EQUIP_MODE_PORT  0     // P0.0: equipment (factory) mode
#define PCA9555_EQUIP_MODE_BIT   0

EFI_STATUS EFIAPI LibGetPCA9555Status (UINT32 Port, UINT8 Bit, UINT8 *Value);
EFI_STATUS EFIAPI LibGetM2Status (UINT8 *IsPcie);
UINT8 EFIAPI LibIsM2Pcie (VOID);
UINTN EFIAPI LibGetEquipMode (VOID);

// The root ports to bring up and their link configuration ids, from index 0;
// nothing is written when Enable is 0. A port id of 255 marks an empty slot.
#define BOARD_PCIE_PORT_NONE  255
VOID EFIAPI BoardGetPciePortMap (UINT32 *Ports, UINT32 *Configs, UINT32 Enable);

// Walks a port map against the port ids 0 to 19 in ascending order: an entry
// equal to the current id is visited with its configuration id and the walk
// moves to the next entry; an entry of 255 is an empty slot, passed over
// without consuming the current id; any other entry waits until the id
// reaches it. The walk ends at id 20 whatever the map still holds, and never
// reads past Entries.
#define BOARD_PCIE_PORT_IDS   20
typedef VOID (EFIAPI *BOARD_PCIE_PORT_VISIT)(UINT32 Port, UINT32 ConfigId, VOID *Context);
VOID EFIAPI BoardPciePortMapWalk (CONST UINT32 *Ports, CONST UINT32 *Configs, UINTN Entries,
                                  BOARD_PCIE_PORT_VISIT Visit, VOID *Context);

//
// The SATA (AHCI) controller of socket 0 and the optical-drive wait.
//
#define SATA_AHCI_BASE         0xA2010000ULL
#define SATA_PORT_BASE(Port)   (SATA_AHCI_BASE + 0x100 + (UINT64)(Port) * 0x80)
#define SATA_PXCMD             0x18
#define SATA_PXSIG             0x24
#define SATA_PXSSTS            0x28
#define SATA_PXSCTL            0x2C
#define SATA_PXVENDOR          0x74
#define SATA_ATAPI_SIGNATURE   0xEB140101u
// The SATA function's command/status word in the ECAM window (bus 0x74,
// device 3, function 0): memory decode (bit 1) and a capabilities list
// (bit 20) both set mean the ports serve an optical drive.
#define SATA_STRAP_WORD        0xD7418004ULL
#define SATA_STRAP_OPTICAL     ((1u << 1) | (1u << 20))
// The drive wait's bounds, in 100 ns units.
#define DRIVE_CD_LINK_WAIT       900000ULL      // 90 ms
#define DRIVE_CD_SIGNATURE_WAIT  200000000ULL   // 20 s

EFI_STATUS EFIAPI DriveCdIdentifyStart (VOID);
EFI_STATUS EFIAPI DriveCdIdentify (VOID);
EFI_STATUS EFIAPI DriverCdIdStepSig (UINT32 Port);
EFI_STATUS EFIAPI DriveCdPortOff (UINT32 Port);

//
// The CPU-die PLL change (socket 0).
//
#define PLL_SYNC_REQ_CPU       0x90A84400ULL
#define PLL_SYNC_REQ_IO        0x200924400ULL
#define PLL_SYNC_STATUS_CPU    0x90A85500ULL
#define PLL_SYNC_STATUS_IO     0x200925500ULL
#define DDR_MODE_WORD          0x90AC0960ULL
#define CLK_SWITCH_REQ         0x940100B4ULL
#define CLK_SWITCH_STATUS      0x940150B4ULL
#define CPU_DIE_PLL0_CTRL      0x90340000ULL
#define CPU_DIE_PLL0_LOCK      0x90345000ULL
#define CPU_DIE_PLL0_UPDATE    (1u << 25)
#define PLL_WORD_IO_INIT       0x7E280802u
#define PLL_WORD_POWER_TRIM    0x7C240D02u

VOID EFIAPI setBrennaFreq (UINT32 PllWord);

#endif
