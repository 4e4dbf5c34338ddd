/** @file
  The storage controller driver's entry: brings up every enabled controller
  of the controller table one after the other (PCIe programming through
  ECAM, reset, probe, phys opened), runs the first discovery pass, publishes
  SasNotifyProtocol and lets a 1 s timer finish discovery. A PCI I/O notify
  follows BAR5 once PCI enumeration has placed it; at ExitBootServices the
  SATA affiliations are cleared and every controller is left in reset.
**/
#include "SasDxeDriver.h"
#include "Sal.h"
#include "Tavro.h"

#include <IndustryStandard/Pci.h>
#include <Library/ArmLib.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/TimerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/PciEnumerationComplete.h>
#include <Protocol/PciIo.h>
#include <Protocol/SasNotify.h>
#include <Protocol/SasPlatformConfig.h>

namespace {

// Starts the controllers when the driver loads and leaves the rest to event callbacks.
// SasDriverInitialize sets up the exit and PCI I/O notifications, then SasDriverStart chooses the
// controller table and takes each enabled entry through PCI setup, reset, sas_init and
// SasScanDisk. The callbacks read the same table through mCtrlTable, and the timer shares its tick
// count and wait event with the start code. A controller that fails to initialize or scan ends the
// start before the wait event and timer exist.
constexpr UINT64  kEcamBase          = 0xD0000000ULL;
constexpr UINT32  kBar5Offset        = 0x24;
constexpr UINT32  kCommandOffset     = 0x04;
constexpr UINT32  kCommandEnable     = BIT1 | BIT2;   // memory space, bus master
constexpr UINT32  kMemoryBarAddress  = 0xFFFFFFF0u;   // a memory BAR's address bits
constexpr UINT32  kResetLines        = 0x7FFFFFF;
constexpr UINTN   kResetWaitUs       = 1000;
constexpr UINT64  kCounterPerUs      = 100;           // the architectural counter at 100 MHz
constexpr UINT64  kWaitDiskPeriod    = 10000000;      // 1 s in 100 ns units
// Ticks of the 1 s timer: discovery may end after about 3 s when the quick-finish flag is set,
// otherwise after about 5 s.
constexpr UINT32  kQuickFinishTick   = 3;
constexpr UINT32  kFinishTick        = 5;

// Used unless the platform supplies a table. Loops run over SAS_CTRL_TABLE_ENTRIES rows, so a
// platform table must have that many as well.
CONST SasCtrlTableEntry  mDefaultCtrlTable[SAS_CTRL_TABLE_ENTRIES] = {
  { 0, 0, { 0 }, 0xA2000000, 0, 0x140070A18ULL,    0, 0x74, 2, 0 },
  { 1, 1, { 0 }, 0xA2008000, 0, 0x140070A40ULL,    0, 0x74, 4, 0 },
  { 2, 0, { 0 }, 0xA3000000, 0, 0x200140070A18ULL, 0, 0xB4, 2, 0 },
  { 3, 0, { 0 }, 0xA3008000, 0, 0x200140070A40ULL, 0, 0xB4, 4, 0 },
  { 4, 0, { 0 }, 0,          0, 0,                 0, 0,    0, 0 },
  { 5, 0, { 0 }, 0,          0, 0,                 0, 0,    0, 0 },
};

// The configuration handed to sas_init: one SAS address for all phys (the
// built-in NAA-5 name unless the platform gives one), the rate of each phy
// left to the controller, port i owning phy i.
constexpr UINT32  kDefaultAddrHigh = (UINT32)(FixedPcdGet64 (PcdSasDefaultSasAddress) >> 32);
// The cast keeps the lower half: 0x5000000012345678 splits into 0x50000000 and 0x12345678.
constexpr UINT32  kDefaultAddrLow  = (UINT32)FixedPcdGet64 (PcdSasDefaultSasAddress);

// SasDriverStart works on a pool copy and sets the id, bus address and reset base anew for each
// controller. The port masks are one bit each, 1 shifted left by the port number.
CONST SasCtrlConfig  mSasCtrlConfigTemplate = {
  0,
  0,
  0,
  0,
  64,
  { 0, 0, 0, 0, 0, 0, 0, 0 },
  { kDefaultAddrHigh, kDefaultAddrHigh, kDefaultAddrHigh, kDefaultAddrHigh,
    kDefaultAddrHigh, kDefaultAddrHigh, kDefaultAddrHigh, kDefaultAddrHigh },
  { kDefaultAddrLow, kDefaultAddrLow, kDefaultAddrLow, kDefaultAddrLow,
    kDefaultAddrLow, kDefaultAddrLow, kDefaultAddrLow, kDefaultAddrLow },
  { 0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80 },
  { 0 },
};

// The top four bits tell the name format; any value but 5 there stops the build.
static_assert (((FixedPcdGet64 (PcdSasDefaultSasAddress) >> 60) & 0xF) == 5, "the default SAS address is an NAA-5 name");

// Only the pointer is kept, never a copy, so a platform table must stay valid up to
// ExitBootServices, when it is read for the last time.
CONST SasCtrlTableEntry  *mCtrlTable = mDefaultCtrlTable;
EFI_EVENT                mExitBootServicesEvent;
VOID                     *mPciIoRegistration;
EFI_EVENT                mWaitDiskEvent;
EFI_EVENT                mTimerEvent;
UINT32                   mTickCount;

// The configuration space address of a function's register (bus masked to
// the eight bits ECAM decodes).
UINTN
SasEcamAddress (UINT64 Bus, UINT64 Device, UINT64 Function, UINT32 Register)
{
  // Bus, device and function go to bits 20, 15 and 12. Bus 0x74, device 2, function 0, register
  // 0x24 gives 0xD0000000 + 0x7400000 + 0x10000 + 0x24 = 0xD7410024.
  return (UINTN)(kEcamBase + ((Bus & 0xFF) << 20) + ((Device & 31) << 15) + ((Function & 7) << 12) + Register);
}

VOID
SasEnableCommand (CONST SasCtrlTableEntry *Entry)
{
  UINTN  Command = SasEcamAddress (Entry->Bus, Entry->Device, Entry->Function, kCommandOffset);

  // The OR keeps command bits that are already set.
  MmioWrite32 (Command, MmioRead32 (Command) | kCommandEnable);
}

// Being enabled is not enough: a callback can run when sas_init has not set up the controller, and
// there is then no card to act on.
BOOLEAN
SasEntryHasCard (CONST SasCtrlTableEntry *Entry)
{
  return (Entry->Enabled != 0) && (SAL_GetCard (Entry->CtrlId) != NULL);
}

}  // namespace

VOID
SasGetPlatformCtrlTable (VOID)
{
  SAS_PLATFORM_CONFIG_PROTOCOL  *Platform = NULL;

  // A platform without this protocol is a normal case and keeps the table already chosen.
  if (EFI_ERROR (gBS->LocateProtocol (&gSasPlatformConfigProtocolGuid, NULL, (VOID **)&Platform)) || (Platform == NULL)) {
    return;
  }

  CONST SasCtrlTableEntry  *Table = Platform->GetCtrlTable ();

  if (Table != NULL) {
    mCtrlTable = Table;
  }
}

VOID
SasGetPlatformSasAddress (SasCtrlConfig *Config, UINT8 CtrlId)
{
  SAS_PLATFORM_CONFIG_PROTOCOL  *Platform = NULL;
  UINT64                        SasAddress;

  if (EFI_ERROR (gBS->LocateProtocol (&gSasPlatformConfigProtocolGuid, NULL, (VOID **)&Platform)) || (Platform == NULL)) {
    return;
  }

  if (EFI_ERROR (Platform->GetSasAddress (CtrlId, &SasAddress))) {
    return;
  }

  // Reverses the byte order before the split: 0x7766554433220150 becomes 0x5001223344556677,
  // giving 0x50012233 as the high half and 0x44556677 as the low half for every phy.
  SasAddress = SwapBytes64 (SasAddress);
  for (UINT32 Phy = 0; Phy < SAS_MAX_PHYS; Phy++) {
    Config->SasAddrHigh[Phy] = (UINT32)(SasAddress >> 32);
    Config->SasAddrLow[Phy]  = (UINT32)SasAddress;
  }
}

VOID
SasProgramPciConfig (CONST SasCtrlTableEntry *Entry)
{
  // The address is written before memory decoding is switched on, so the function does not answer
  // at an old address in between.
  MmioWrite32 (SasEcamAddress (Entry->Bus, Entry->Device, Entry->Function, kBar5Offset), Entry->Bar);
  SasEnableCommand (Entry);
}

// Writes the same line mask to the base register and then to the one 4 bytes on, waiting 1 ms
// after each. SasHoldControllerReset does only the first write, which is why it leaves the
// controller in reset.
VOID
SasResetController (UINT64 ResetBase)
{
  MmioWrite32 ((UINTN)ResetBase, kResetLines);
  MicroSecondDelay (kResetWaitUs);
  MmioWrite32 ((UINTN)ResetBase + 4, kResetLines);
  MicroSecondDelay (kResetWaitUs);
}

VOID
SasHoldControllerReset (UINT64 ResetBase)
{
  MmioWrite32 ((UINTN)ResetBase, kResetLines);

  UINT64  Start = ArmReadCntPct ();

  // Waits 1000 * 100 = 100000 counter ticks, 1 ms. Unsigned subtraction keeps the elapsed count
  // right even if the counter wraps.
  while (ArmReadCntPct () - Start < kResetWaitUs * kCounterPerUs) {
  }
}

BOOLEAN
SasIsPciEnumerationComplete (VOID)
{
  VOID  *Interface;

  // The protocol's presence is the whole answer; the interface pointer is not used.
  return !EFI_ERROR (gBS->LocateProtocol (&gEfiPciEnumerationCompleteProtocolGuid, NULL, &Interface));
}

VOID
SasInstallNotifyProtocol (VOID)
{
  EFI_STATUS  Status = gBS->CreateEvent (0, TPL_CALLBACK, NULL, NULL, &mWaitDiskEvent);

  if (EFI_ERROR (Status)) {
    // The timer callback tests for NULL and then skips the signal.
    mWaitDiskEvent = NULL;
    DEBUG ((DEBUG_ERROR, "Create WaitDiskEvent: %r\n", Status));
    return;
  }

  EFI_HANDLE  Handle = NULL;

  // The interface is the address of the event variable, so a consumer reads the event through it.
  // The variable is static and outlives this function.
  Status = gBS->InstallMultipleProtocolInterfaces (&Handle, &gSasNotifyProtocolGuid, &mWaitDiskEvent, NULL);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Install SasNotifyProtocol: %r\n", Status));
  }
}

VOID
EFIAPI
SasWaitDiskTimerNotify (IN EFI_EVENT Event, IN VOID *Context)
{
  mTickCount++;

  UINT32  Limit = (gSasQuickFinish != 0) ? kQuickFinishTick : kFinishTick;

  // With the quick flag set, tick 3, 4 or 5 finishes once PCI enumeration is complete; without it
  // only tick 5 can. Tick 6 finishes in either case, so a missing enumeration signal cannot hold
  // discovery up for good.
  if (!(((mTickCount >= Limit) && SasIsPciEnumerationComplete ()) || (mTickCount > kFinishTick))) {
    return;
  }

  DEBUG ((DEBUG_INFO, "\n"));
  // This last pass comes before the signal below, so whoever waits on the event finds its disks
  // already handed to registration.
  SasInquiryPhyInter ((SAS_DRIVER_CONTEXT *)Context);
  // The timer is periodic; closing its event stops further ticks.
  gBS->CloseEvent (Event);
  mTimerEvent = NULL;
  if (mWaitDiskEvent != NULL) {
    gBS->SignalEvent (mWaitDiskEvent);
  }

  for (UINT32 Index = 0; Index < SAS_CTRL_TABLE_ENTRIES; Index++) {
    CONST SasCtrlTableEntry  *Entry = &mCtrlTable[Index];

    if (Entry->Enabled == 0) {
      continue;
    }

    DEBUG ((DEBUG_INFO, "SAS[%x] (%x:%x:%x) DiskCount:%d readyCount:%d\n", Entry->CtrlId, (UINT32)Entry->Bus,
            (UINT32)Entry->Device, (UINT32)Entry->Function, SasCountDisks (Entry->CtrlId), SasCountReadyDisks (Entry->CtrlId)));
  }
}

VOID
SasStartWaitDiskTimer (SAS_DRIVER_CONTEXT *Context)
{
  // Cleared before the timer is armed, so that the limits count from this start.
  mTickCount = 0;

  // Context reaches the callback as its argument and must stay allocated until the timer finishes.
  EFI_STATUS  Status = gBS->CreateEvent (EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SasWaitDiskTimerNotify, Context,
                                         &mTimerEvent);

  if (EFI_ERROR (Status)) {
    mTimerEvent = NULL;
    DEBUG ((DEBUG_ERROR, "SasDriverStart CreateEvent fail\n "));
    return;
  }

  Status = gBS->SetTimer (mTimerEvent, TimerPeriodic, kWaitDiskPeriod);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "SasDriverStart:gBS->SetTimer Failed!\n"));
  }
}

VOID
SasUpdateControllerBar (CONST SasCtrlTableEntry *Entry, UINTN Bus, UINTN Device, UINTN Function)
{
  // Switches memory decoding and bus mastering on again, as enumeration may have left them off.
  SasEnableCommand (Entry);

  // The low four bits of a memory BAR are flags: 0xA200000C gives the base 0xA2000000. The lower
  // layer has to learn the new base, or its register accesses would go to the old place.
  UINT32  Bar5 = MmioRead32 (SasEcamAddress (Bus, Device, Function, kBar5Offset)) & kMemoryBarAddress;

  UpdateBaseByCtrlId (Entry->CtrlId, Bar5);
  DEBUG ((DEBUG_INFO, "SAS[%x] BDF(%x-%x-%x) %x->%x\n", Entry->CtrlId, (UINT32)Bus, (UINT32)Device, (UINT32)Function,
          Entry->Bar, Bar5));
}

VOID
EFIAPI
SasPciIoNotify (IN EFI_EVENT Event, IN VOID *Context)
{
  EFI_HANDLE  Handle;
  UINTN       Size = sizeof (Handle);

  // Asks for the handle that caused this notification. The call also fails when the event fires
  // with no new PCI I/O handle, and there is then nothing to do.
  if (EFI_ERROR (gBS->LocateHandle (ByRegisterNotify, NULL, mPciIoRegistration, &Size, &Handle))) {
    return;
  }

  EFI_PCI_IO_PROTOCOL  *PciIo  = NULL;
  EFI_STATUS           Status  = gBS->HandleProtocol (Handle, &gEfiPciIoProtocolGuid, (VOID **)&PciIo);

  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Locate PciIo:%r\n", Status));
    return;
  }

  UINTN  Segment;
  UINTN  Bus;
  UINTN  Device;
  UINTN  Function;

  Status = PciIo->GetLocation (PciIo, &Segment, &Bus, &Device, &Function);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Pci GetLocation:%r\n", Status));
    return;
  }

  for (UINT32 Index = 0; Index < SAS_CTRL_TABLE_ENTRIES; Index++) {
    CONST SasCtrlTableEntry  *Entry = &mCtrlTable[Index];

    // Enumeration reports every PCI function, so only those matching a controller that is already
    // running are followed.
    if (SasEntryHasCard (Entry) && (Entry->Bus == Bus) && (Entry->Device == Device) && (Entry->Function == Function)) {
      SasUpdateControllerBar (Entry, Bus, Device, Function);
    }
  }
}

VOID
EFIAPI
SasExitBootServicesNotify (IN EFI_EVENT Event, IN VOID *Context)
{
  for (UINT32 Index = 0; Index < SAS_CTRL_TABLE_ENTRIES; Index++) {
    CONST SasCtrlTableEntry  *Entry = &mCtrlTable[Index];

    if (!SasEntryHasCard (Entry)) {
      continue;
    }

    // Comes before the reset, since the controller must still be working to clear the
    // affiliations.
    SAL_ClearAffiliationSTP (Entry->CtrlId);
    DEBUG ((DEBUG_INFO, "Reset Sas controller[%d], ResetBase=%lx\n", Entry->CtrlId, Entry->ResetBase));
    SasHoldControllerReset (Entry->ResetBase);
  }
}

VOID
SasDriverStart (VOID)
{
  // Zeroed memory leaves ParentDevicePath NULL, so the path of a registered disk starts at its own
  // node.
  SAS_DRIVER_CONTEXT  *Context = (SAS_DRIVER_CONTEXT *)AllocateZeroPool (sizeof (SAS_DRIVER_CONTEXT));

  if (Context == NULL) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Status: %r!!!\n", __func__, __LINE__, EFI_OUT_OF_RESOURCES));
    return;
  }

  // One configuration serves all controllers in turn, which works because sas_init copies it.
  SasCtrlConfig  *Config = (SasCtrlConfig *)AllocateCopyPool (sizeof (SasCtrlConfig), &mSasCtrlConfigTemplate);

  if (Config == NULL) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL]Staus: %r!!!\n", __func__, __LINE__, EFI_OUT_OF_RESOURCES));
    FreePool (Context);
    return;
  }

  // Set back to the built-in table first, so that the platform's table applies only if it is
  // offered on this start.
  mCtrlTable = mDefaultCtrlTable;
  SasGetPlatformCtrlTable ();

  UINT32  ScanResult = SAL_OK;

  for (UINT32 Index = 0; Index < SAS_CTRL_TABLE_ENTRIES; Index++) {
    CONST SasCtrlTableEntry  *Entry = &mCtrlTable[Index];

    if (Entry->Enabled == 0) {
      continue;
    }

    Config->ctrl_id   = Entry->CtrlId;
    Config->bus_addr  = Entry->Bar;
    Config->ResetBase = Entry->ResetBase;
    SasGetPlatformSasAddress (Config, (UINT8)Entry->CtrlId);
    DEBUG ((DEBUG_INFO, "CtrlId[%d]: BDF(%x:%x:%x) Bar=%x ResetBase=%lx Addr=%lx\n", Entry->CtrlId, (UINT32)Entry->Bus,
            (UINT32)Entry->Device, (UINT32)Entry->Function, Entry->Bar, Entry->ResetBase,
            LShiftU64 (Config->SasAddrHigh[0], 32) | Config->SasAddrLow[0]));

    // The order matters: the controller's registers answer only once BAR5 and decoding are set,
    // and sas_init expects a controller fresh from reset.
    SasProgramPciConfig (Entry);
    SasResetController (Entry->ResetBase);

    UINT32  InitResult = sas_init (Config);

    if (InitResult != SAL_OK) {
      DEBUG ((DEBUG_ERROR, "Initialize Sas[%d], status:%r\n", Entry->CtrlId, (EFI_STATUS)InitResult));
      // No timer has been started yet, so nothing else holds Context. Controllers brought up
      // earlier keep running until the exit callback resets them.
      FreePool (Context);
      FreePool (Config);
      return;
    }

    ScanResult = SasScanDisk (Config->ctrl_id);
    // Only values negative as a signed number count as failure; any other result lets the loop go
    // on.
    if ((INT32)ScanResult < 0) {
      DEBUG ((DEBUG_ERROR, "SasScanDisk:%r\n", (EFI_STATUS)ScanResult));
      FreePool (Context);
      FreePool (Config);
      return;
    }
  }

  SasInquiryPhyInter (Context);
  // The wait event is created before the timer starts, so the callback finds it ready to signal.
  SasInstallNotifyProtocol ();
  SasStartWaitDiskTimer (Context);
  DEBUG ((DEBUG_INFO, "SasDriverStart: %r\n", (EFI_STATUS)ScanResult));
}

EFI_STATUS
EFIAPI
SasDriverInitialize (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable)
{
  // Created before any controller is touched. If it fails, the driver gives up, so no controller
  // runs without a callback to reset it at exit.
  EFI_STATUS  Status = gBS->CreateEvent (EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, SasExitBootServicesNotify, NULL,
                                         &mExitBootServicesEvent);

  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] CreateEvent fail! %r\n ", __func__, __LINE__, Status));
    return Status;
  }

  // The registration key stored here is what SasPciIoNotify uses to look up new handles.
  EfiCreateProtocolNotifyEvent (&gEfiPciIoProtocolGuid, TPL_CALLBACK, SasPciIoNotify, NULL, &mPciIoRegistration);
  SasDriverStart ();
  // Status is still that of the exit event. A failed start is only logged, and the driver stays
  // loaded so that its callbacks remain valid.
  return Status;
}
