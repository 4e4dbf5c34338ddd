/** @file
  What the driver edge hands to the lower layers and gets back from them:
  the per-controller configuration for the controller probe, the driver
  context, and the description of each disk to publish.
**/
#ifndef SAS_DXE_DRIVER_H_
#define SAS_DXE_DRIVER_H_

#include <Uefi.h>
#include <Protocol/DevicePath.h>
#include <Protocol/SasPlatformConfig.h>

#define SAS_MAX_CARDS  6
#define SAS_MAX_PHYS   8
#define SAS_MAX_PORTS  8

// One controller's configuration, refilled by the driver edge for each
// enabled controller and copied by sas_init.
typedef struct {
  UINT32  ctrl_id;
  UINT32  queue_id;
  UINT64  bus_addr;
  UINT64  ResetBase;
  UINT32  uiMaxTargets;
  UINT32  PhyMaxRate[SAS_MAX_PHYS];
  UINT32  SasAddrHigh[SAS_MAX_PHYS];
  UINT32  SasAddrLow[SAS_MAX_PHYS];
  UINT32  PortPhyMask[SAS_MAX_PORTS];
  UINT8   Reserved[8];
} SasCtrlConfig;

// The driver context handed to discovery and disk registration.
typedef struct {
  VOID                      *Reserved0;
  EFI_DEVICE_PATH_PROTOCOL  *ParentDevicePath;
  VOID                      *Reserved1;
} SAS_DRIVER_CONTEXT;

// One disk to publish, as SAL_CommShowDev describes it.
typedef struct {
  UINT32  Slot;
  UINT32  PortId;
  UINT64  SasAddr;
  UINT32  DevType;
  UINT32  CardId;
  UINT32  BlockSize;
  UINT64  LastBlock;
  UINT16  *SataIdentify;
} SasDevInfo;

static_assert (sizeof (SasDevInfo) == 48, "SasDevInfo is a 48-byte record");
static_assert (OFFSET_OF (SasDevInfo, LastBlock) == 32, "SasDevInfo layout");

// One Block I/O transfer handed to SAS_StartIO.
typedef struct {
  SasDevInfo  *DevInfo;
  UINT32      Direction;      // 1 write, 2 read
  UINT64      Lba;
  UINT32      ByteCount;
  VOID        *Buffer;        // DMA-able
} SasIoRequest;

// Disk registration (Block I/O, Disk Info, device path).
EFI_STATUS
RegisterSasDevice (
  IN SAS_DRIVER_CONTEXT  *Context,
  IN SasDevInfo          *Info
  );

// The driver edge (SasDxeDriver.cpp).
EFI_STATUS EFIAPI SasDriverInitialize (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
VOID    SasDriverStart (VOID);
VOID    SasGetPlatformCtrlTable (VOID);
VOID    SasGetPlatformSasAddress (SasCtrlConfig *Config, UINT8 CtrlId);
VOID    SasProgramPciConfig (CONST SasCtrlTableEntry *Entry);
VOID    SasResetController (UINT64 ResetBase);
VOID    SasHoldControllerReset (UINT64 ResetBase);
VOID    SasInstallNotifyProtocol (VOID);
VOID    SasStartWaitDiskTimer (SAS_DRIVER_CONTEXT *Context);
VOID    EFIAPI SasWaitDiskTimerNotify (IN EFI_EVENT Event, IN VOID *Context);
BOOLEAN SasIsPciEnumerationComplete (VOID);
VOID    EFIAPI SasPciIoNotify (IN EFI_EVENT Event, IN VOID *Context);
VOID    SasUpdateControllerBar (CONST SasCtrlTableEntry *Entry, UINTN Bus, UINTN Device, UINTN Function);
VOID    EFIAPI SasExitBootServicesNotify (IN EFI_EVENT Event, IN VOID *Context);

// The quick-finish flag of disk discovery: 1 until a phy poll ends with a
// result other than an attached expander.
extern UINT32  gSasQuickFinish;

#endif
