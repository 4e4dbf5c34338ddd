/** @file
  AhciAtaPassThru: the ATA pass-thru protocol over an AHCI host bus
  adapter, as AHCI 1.3.1 describes it: one command slot per port, a
  register host-to-device FIS, one physical region through a bounce
  buffer, polled completion.
**/
#ifndef AHCI_ATA_PASS_THRU_H_
#define AHCI_ATA_PASS_THRU_H_

#include <Uefi.h>
#include <IndustryStandard/Atapi.h>
#include <IndustryStandard/Pci.h>
#include <IndustryStandard/Sata.h>
#include <Protocol/AtaPassThru.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/PciIo.h>

//
// HBA memory registers (ABAR, BAR 5).
//
#define AHCI_BAR_INDEX    5
#define AHCI_CAP          0x00
#define AHCI_GHC          0x04
#define   AHCI_GHC_AE       BIT31
#define AHCI_IS           0x08
#define AHCI_PI           0x0C
#define AHCI_PORT_BASE    0x100
#define AHCI_PORT_STRIDE  0x80
#define AHCI_MAX_PORTS    32

#define AHCI_PX_CLB     0x00
#define AHCI_PX_CLBU    0x04
#define AHCI_PX_FB      0x08
#define AHCI_PX_FBU     0x0C
#define AHCI_PX_IS      0x10
#define   AHCI_PX_IS_TFES  BIT30
#define   AHCI_PX_IS_FATAL (BIT30 | BIT29 | BIT28 | BIT27)
#define AHCI_PX_IE      0x14
#define AHCI_PX_CMD     0x18
#define   AHCI_PX_CMD_ST   BIT0
#define   AHCI_PX_CMD_SUD  BIT1
#define   AHCI_PX_CMD_POD  BIT2
#define   AHCI_PX_CMD_FRE  BIT4
#define   AHCI_PX_CMD_FR   BIT14
#define   AHCI_PX_CMD_CR   BIT15
#define AHCI_PX_TFD     0x20
#define   AHCI_PX_TFD_BSY  BIT7
#define   AHCI_PX_TFD_DRQ  BIT3
#define   AHCI_PX_TFD_ERR  BIT0
#define AHCI_PX_SIG     0x24
#define AHCI_PX_SSTS    0x28
#define   AHCI_PX_SSTS_DET_MASK  0x0F
#define   AHCI_PX_SSTS_DET_PRESENT 0x03
#define AHCI_PX_SCTL    0x2C
#define AHCI_PX_SERR    0x30
#define AHCI_PX_CI      0x38

#define AHCI_SIGNATURE_ATA    0x00000101
#define AHCI_SIGNATURE_ATAPI  0xEB140101

//
// Command list entry (32 bytes), command table and the received-FIS area.
//
typedef struct {
  UINT32  Flags;      // CFL 4:0, A 5, W 6, P 7, R 8, B 9, C 10, PMP 15:12, PRDTL 31:16
  UINT32  Prdbc;      // bytes transferred
  UINT32  Ctba;
  UINT32  Ctbau;
  UINT32  Reserved[4];
} AHCI_COMMAND_HEADER;

typedef struct {
  UINT32  Dba;
  UINT32  Dbau;
  UINT32  Reserved;
  UINT32  Dbc;        // byte count - 1 in 21:0, I 31
} AHCI_PRD;

typedef struct {
  UINT8     Cfis[64];
  UINT8     Acmd[16];
  UINT8     Reserved[48];
  AHCI_PRD  Prd[1];
} AHCI_COMMAND_TABLE;

// The received-FIS area keeps the last device-to-host register FIS at 0x40.
#define AHCI_RFIS_D2H_OFFSET  0x40

static_assert (sizeof (AHCI_COMMAND_HEADER) == 32, "AHCI command header");
static_assert (sizeof (AHCI_PRD) == 16, "AHCI physical region descriptor");
static_assert (OFFSET_OF (AHCI_COMMAND_TABLE, Prd) == 0x80, "AHCI command table");

//
// One port's DMA area: command list (1 KiB aligned), received FIS (256
// aligned), command table (128 aligned), then the bounce buffer.
//
#define AHCI_AREA_CLB          0x000
#define AHCI_AREA_RFIS         0x400
#define AHCI_AREA_TABLE        0x500
#define AHCI_AREA_DATA         0x1000
#define AHCI_BOUNCE_SIZE       0x4000
#define AHCI_AREA_PAGES        EFI_SIZE_TO_PAGES (AHCI_AREA_DATA + AHCI_BOUNCE_SIZE)

// Polls while a command runs (microseconds between PxCI reads) and the
// bound for a packet whose Timeout is 0 ("wait forever").
#define AHCI_POLL_US            10
#define AHCI_FOREVER_US         (30ULL * 1000 * 1000)
#define AHCI_LINK_WAIT_US       (200ULL * 1000)

//
// The security feature set kept in RAM for a drive without one.
//
#define RAM_SECURITY_PASSWORD_BYTES  32

typedef struct {
  BOOLEAN  Active;         // the drive has no security feature set of its own
  BOOLEAN  Enabled;
  BOOLEAN  Locked;
  BOOLEAN  Frozen;
  BOOLEAN  MaximumLevel;
  BOOLEAN  ErasePrepared;
  UINT8    Attempts;       // left before the counter expires
  UINT16   MasterIdentifier;
  UINT8    User[RAM_SECURITY_PASSWORD_BYTES];
  UINT8    Master[RAM_SECURITY_PASSWORD_BYTES];
} RAM_SECURITY;

typedef struct {
  BOOLEAN               Present;      // an ATA device answered on the link
  BOOLEAN               Atapi;
  VOID                  *Area;        // host address of the DMA area
  EFI_PHYSICAL_ADDRESS  AreaDevice;   // the device's address of it
  VOID                  *Mapping;
  RAM_SECURITY          Security;
} AHCI_PORT;

#define AHCI_CONTROLLER_SIGNATURE  SIGNATURE_32 ('A', 'h', 'c', 'P')

typedef struct {
  UINT32                      Signature;
  EFI_HANDLE                  Controller;
  EFI_PCI_IO_PROTOCOL         *PciIo;
  UINT64                      OriginalAttributes;
  UINT32                      PortsImplemented;
  AHCI_PORT                   Ports[AHCI_MAX_PORTS];
  // GetNextDevice handed out the device on this port (port multiplier
  // port 0xFFFF, as the call that starts a walk also passes).
  BOOLEAN                     HandedOut;
  UINT16                      HandedOutPort;
  EFI_ATA_PASS_THRU_MODE      Mode;
  EFI_ATA_PASS_THRU_PROTOCOL  PassThru;
} AHCI_CONTROLLER;

#define AHCI_FROM_PASS_THRU(p)  BASE_CR (p, AHCI_CONTROLLER, PassThru)

//
// RamSecurity.cpp
//
VOID
RamSecurityInit (
  OUT RAM_SECURITY  *Security
  );

BOOLEAN
RamSecurityIsCommand (
  IN UINT8  Command
  );

// Answers one security command from the RAM state; EFI_DEVICE_ERROR with
// ABRT in the status block when the state refuses it.
EFI_STATUS
RamSecurityExecute (
  IN OUT RAM_SECURITY                      *Security,
  IN OUT EFI_ATA_PASS_THRU_COMMAND_PACKET  *Packet
  );

// Puts the RAM state into IDENTIFY DEVICE data (words 82, 85, 89, 92,
// 128) and mends the integrity word when the data carries one.
VOID
RamSecurityPatchIdentify (
  IN     CONST RAM_SECURITY  *Security,
  IN OUT UINT16              *Identify
  );

#endif
