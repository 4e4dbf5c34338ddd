/** @file
  The SoC's I/O bring-up, all of it in the entry function and in a fixed
  order: the management controller (M7) gets its firmware and its NCL
  configuration with the NIC MAC addresses and the RoCE congestion-control
  base, the SerDes lanes come up, two protocol notifies finish the USB and
  SATA controllers as the platform's drivers publish them, the PCIe root
  ports are initialised, the I/O-init finish word is written and
  IoInitFinishProtocol installed, and the CPU-die PLL is moved to its
  I/O-init setting.

  No step stops the entry: a failure is a message and the flow goes on. The
  management controller's buffers are runtime-services data and stay
  allocated for the controller and the secure monitor after boot.
**/
#include <Uefi.h>
#include <Library/ArmSmcLib.h>
#include <Library/BoardMiscLib.h>
#include <Library/CacheMaintenanceLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/MacAddrLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/PcieInitLib.h>
#include <Library/PhysicalRangeLib.h>
#include <Library/PlatformLib.h>
#include <Library/SafeMemLib.h>
#include <Library/SerdesLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <OemConfig.h>
#include <Protocol/IoInitFinish.h>
#include <Protocol/PciIo.h>
#include <Protocol/Usb2HostController.h>

#include "IoBringUpDxe.h"

VOID  *mUsb2HcRegistration = NULL;
VOID  *mPciIoRegistration  = NULL;

/**
  Byte M7SecureConfigEnable of OemConfig: 1 (the buffers go to the secure
  monitor) unless the setup record says otherwise. A variable that cannot
  be read, or is too short to hold the byte, counts as 1.
**/
UINT32
EFIAPI
GetM7SecureConfigEnable (
  VOID
  )
{
  EFI_STATUS  Status;
  OEM_CONFIG  Config;
  UINTN       Size;

  Size   = sizeof (Config);
  Status = gRT->GetVariable (
                  (CHAR16 *)OEM_CONFIG_VARIABLE_NAME,
                  &gOemConfigGuid,
                  NULL,
                  &Size,
                  &Config
                  );
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "GetVariable Status : %r. \n", Status));
    return 1;
  }

  if (Size <= OEM_CONFIG_M7_SECURE_CONFIG_ENABLE) {
    DEBUG ((DEBUG_ERROR, "OemConfig holds %d bytes, no M7SecureConfigEnable. \n", (UINT32)Size));
    return 1;
  }

  return Config.Bytes[OEM_CONFIG_M7_SECURE_CONFIG_ENABLE];
}

/**
  Tells the RoCE engine where its congestion-control area lies: 0x60000
  into the M7 buffer. The word holds 32 bits, so a buffer above 4 GiB
  leaves it unwritten.
**/
VOID
EFIAPI
ConfigRoceeDcqcn (
  IN UINT32  Socket,
  IN VOID    *M7Buffer,
  IN VOID    *NclBuffer
  )
{
  UINT64  RoceBaseAddr;

  DEBUG ((DEBUG_INFO, "Config RoCEE DCQCN Start.........\n"));
  RoceBaseAddr = (UINT64)(UINTN)M7Buffer + ROCE_BASE_BUFFER_OFFSET;
  DEBUG ((DEBUG_INFO, "RoceBaseAddr = (0x%llx)\n", RoceBaseAddr));
  if (RoceBaseAddr > ROCE_BASE_LIMIT) {
    DEBUG ((DEBUG_ERROR, "RoceBaseAddr above 4 GiB, RoCE base word not written\n"));
    return;
  }

  MmioWrite32 ((UINTN)(PlatformSocketOffset (Socket) + ROCE_BASE_WORD_OFFSET), (UINT32)RoceBaseAddr);
  DEBUG ((DEBUG_INFO, "Config RoCEE DCQCN Done...\n"));
}

/**
  Hands both buffers to the secure monitor, which passes them on to the
  management controller.
**/
VOID
EFIAPI
ConfigM7Secure (
  IN VOID  *M7Buffer,
  IN VOID  *NclBuffer
  )
{
  EFI_STATUS    Status;
  ARM_SMC_ARGS  Args;

  Status = MemSetS (&Args, sizeof (Args), 0, sizeof (Args));
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "ConfigM7Secure() MemSetS() Failed!,Status = %r\n", Status));
  }

  DEBUG ((DEBUG_INFO, "S%d M7 firmware address = %p NCL config address = %p\n", 0, M7Buffer, NclBuffer));
  Args.Arg0 = M7_SECURE_SMC_FUNCTION;
  Args.Arg1 = 0;
  Args.Arg2 = (UINTN)M7Buffer;
  Args.Arg3 = (UINTN)NclBuffer;
  ArmCallSmc (&Args);
}

/**
  The management controller's firmware and NCL configuration: copied from
  where the earlier stage left them into runtime pages, the NIC MAC
  addresses put in, the RoCE base set and, unless the setup says otherwise,
  both handed to the secure monitor.
**/
VOID
EFIAPI
M7Config (
  VOID
  )
{
  EFI_STATUS  Status;
  UINT32      Socket;
  UINT64      McuBase;
  VOID        *M7Buffer;
  VOID        *NclPtr;
  UINT64      NclSource;
  UINT8       Mac[NCL_MAC_SIZE];
  UINT32      Port;

  for (Socket = 0; Socket < 2; Socket++) {
    if (IsSocketPresent (Socket)) {
      McuBase = PlatformGetIoDieMcuBase (NODE_ID_OF (Socket, 0));
      MmioWrite32 ((UINTN)(McuBase + M7_CONTROL_WORD0_OFFSET), M7_CONTROL_VALUE);
      MmioWrite32 ((UINTN)(McuBase + M7_CONTROL_WORD1_OFFSET), M7_CONTROL_VALUE);
    }
  }

  EfiSerdesInitWrap (0);

  //
  // Below 4 GiB, so that the 32-bit RoCE word can hold the buffer's address;
  // anywhere when no such memory is free.
  //
  M7Buffer = AllocateAlignedRuntimePagesBelow (M7_BUFFER_PAGES, M7_BUFFER_ALIGNMENT, ROCE_BASE_LIMIT);
  if (M7Buffer == NULL) {
    M7Buffer = AllocateAlignedRuntimePages (M7_BUFFER_PAGES, M7_BUFFER_ALIGNMENT);
  }

  if (M7Buffer == NULL) {
    DEBUG ((DEBUG_ERROR, "AllocateRuntimePages M7Buffer failed\n"));
    return;
  }

  DEBUG ((DEBUG_INFO, "M7Buffer location is (0x%llx)\n", (UINT64)(UINTN)M7Buffer));

  Status = MemCpyS (
             M7Buffer,
             M7_FIRMWARE_SIZE,
             PhysicalRangeToPointer (M7_FIRMWARE_SOURCE, M7_FIRMWARE_SIZE),
             M7_FIRMWARE_SIZE
             );
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "%a(%d):MemCpyS() error! Status = %r\n", __func__, __LINE__, Status));
  }

  WriteBackInvalidateDataCacheRange (M7Buffer, M7_FIRMWARE_SIZE);

  if (!IsSocketPresent (0) || !BoardIsNclConfigEnabled (0)) {
    return;
  }

  NclPtr = AllocateAlignedRuntimePages (NCL_BUFFER_PAGES, M7_BUFFER_ALIGNMENT);
  if (NclPtr == NULL) {
    DEBUG ((DEBUG_ERROR, "AllocateRuntimePages NclPtr failed\n"));
    return;
  }

  NclSource = NCL_CONFIG_SOURCE + BoardSelectNclSource (0);
  Status    = MemCpyS (NclPtr, NCL_CONFIG_SIZE, PhysicalRangeToPointer (NclSource, NCL_CONFIG_SIZE), NCL_CONFIG_SIZE);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL]MemCpyS Failed. status = %r\n", __func__, __LINE__, Status));
  }

  MemSetS (Mac, sizeof (Mac), 0, sizeof (Mac));
  for (Port = 0; Port < BoardGetMacPortCount (0); Port++) {
    GetMacAddr (Mac, Port);
    Status = MemCpyS ((UINT8 *)NclPtr + NCL_MAC_OFFSET (Port), NCL_MAC_SIZE, Mac, NCL_MAC_SIZE);
    if (EFI_ERROR (Status)) {
      DEBUG ((DEBUG_ERROR, "[%a]:[%dL]MemCpyS Failed. status = %r\n", __func__, __LINE__, Status));
    }
  }

  WriteBackInvalidateDataCacheRange (NclPtr, NCL_CONFIG_SIZE);

  ConfigRoceeDcqcn (0, M7Buffer, NclPtr);

  if (GetM7SecureConfigEnable () != 1) {
    return;
  }

  ConfigM7Secure (M7Buffer, NclPtr);
}

/**
  The USB controller's bits 9 and 10, at registration and again whenever a
  USB 2 host controller appears.
**/
VOID
EFIAPI
UsbControllerNotify (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  MmioOr32 ((UINTN)USB_CONTROLLER_WORD, USB_CONTROLLER_BITS);
}

STATIC
VOID
SataPortFixUp (
  IN UINT64  AhciBase
  )
{
  MmioAnd32 ((UINTN)(AhciBase + SATA_PORT_VENDOR0), SATA_PORT_VENDOR_KEEP);
  MmioAnd32 ((UINTN)(AhciBase + SATA_PORT_VENDOR1), SATA_PORT_VENDOR_KEEP);
  MmioWrite32 ((UINTN)(AhciBase + 0xA0), 0x09411425);
  MmioWrite32 ((UINTN)(AhciBase + 0xA4), 0x1F22D48B);
  MmioWrite32 ((UINTN)(AhciBase + 0xAC), 0xA2355A1B);
}

STATIC
BOOLEAN
IsSataBus (
  IN UINTN  Bus
  )
{
  UINT32  Index;

  for (Index = 0; Index < SATA_BUS_HOOK_ENTRIES; Index++) {
    if (Bus == BoardGetSataBusNumber (Index)) {
      return TRUE;
    }
  }

  return FALSE;
}

/**
  Finishes one PCI function if it is a SATA controller: memory decoding on,
  the port fix-ups, and the wait for an optical drive.
**/
STATIC
VOID
SataControllerSetup (
  IN EFI_HANDLE  Handle
  )
{
  EFI_STATUS           Status;
  EFI_PCI_IO_PROTOCOL  *PciIo;
  UINTN                Segment;
  UINTN                Bus;
  UINTN                Device;
  UINTN                Function;

  Status = gBS->HandleProtocol (Handle, &gEfiPciIoProtocolGuid, (VOID **)&PciIo);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Locate PciIo:%r\n", Status));
    return;
  }

  Status = PciIo->GetLocation (PciIo, &Segment, &Bus, &Device, &Function);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Pci GetLocation:%r\n", Status));
    return;
  }

  if (!IsSataBus (Bus) || (Device != SATA_DEVICE_NUMBER)) {
    return;
  }

  Status = PciIo->Attributes (PciIo, EfiPciIoAttributeOperationEnable, EFI_PCI_IO_ATTRIBUTE_MEMORY, NULL);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Pci set Attributes:%r\n", Status));
  }

  if (IsSocketPresent (0)) {
    SataPortFixUp (SATA_AHCI_SOCKET0);
  }

  MmioWrite32 ((UINTN)(SATA_AHCI_SOCKET0 + 0x1F0), 0x20405000);
  MmioWrite32 ((UINTN)(SATA_AHCI_SOCKET0 + 0x1F8), 0x0010CC43);
  MmioWrite32 ((UINTN)(SATA_AHCI_SOCKET0 + 0x170), 0x20405000);
  MmioWrite32 ((UINTN)(SATA_AHCI_SOCKET0 + 0x178), 0x0010CC43);

  DriveCdIdentifyStart ();

  if (IsSocketPresent (1)) {
    SataPortFixUp (SATA_AHCI_SOCKET1);
  }
}

/**
  Every PCI I/O handle installed since the last run of this notify, each
  looked at once (several may have been installed while it was pending).
**/
VOID
EFIAPI
SataControllerPciIoNotify (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  EFI_HANDLE  Handle;
  UINTN       Size;

  for ( ; ;) {
    Size = sizeof (Handle);
    if (EFI_ERROR (gBS->LocateHandle (ByRegisterNotify, NULL, mPciIoRegistration, &Size, &Handle))) {
      return;
    }

    SataControllerSetup (Handle);
  }
}

VOID
EFIAPI
WriteIoInitFinishWord (
  VOID
  )
{
  MmioWrite32 ((UINTN)IO_INIT_FINISH_WORD, IO_INIT_FINISH_VALUE);
  DEBUG ((DEBUG_INFO, "0x9401FF00 = %x\n", MmioRead32 ((UINTN)IO_INIT_FINISH_WORD)));
}

VOID
EFIAPI
InstallIoInitFinishProtocol (
  IN EFI_HANDLE  ImageHandle
  )
{
  EFI_STATUS  Status;
  EFI_HANDLE  Handle;

  Handle = ImageHandle;
  Status = gBS->InstallProtocolInterface (&Handle, &gIoInitFinishProtocolGuid, EFI_NATIVE_INTERFACE, NULL);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Install IoInitFinishProtocol: %r\n", Status));
  }
}

EFI_STATUS
EFIAPI
IoBringUpDxeEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  UINTN  UnusedDeviceWord;

  DEBUG ((DEBUG_LOAD, "M7 CONFIG Start.\n"));
  M7Config ();

  DEBUG ((DEBUG_INFO, "SetUsbControllerReg Start.\n"));
  EfiCreateProtocolNotifyEvent (&gEfiUsb2HcProtocolGuid, TPL_CALLBACK, UsbControllerNotify, NULL, &mUsb2HcRegistration);
  EfiCreateProtocolNotifyEvent (&gEfiPciIoProtocolGuid, TPL_CALLBACK, SataControllerPciIoNotify, NULL, &mPciIoRegistration);

  if (BoardIsDisableUnusedDeviceEnabled ()) {
    DEBUG ((DEBUG_INFO, "DisableUnusedDevice Start.\n"));
    if (FixedPcdGet8 (PcdDisableUnusedDeviceRegs) != 0) {
      UnusedDeviceWord = (UINTN)(PlatformSocketOffset (1) + UNUSED_DEVICE_WORD_OFFSET);
      MmioAnd32 (UnusedDeviceWord, UNUSED_DEVICE_KEEP);
    }
  }

  PcieInitEntry ();

  WriteIoInitFinishWord ();
  InstallIoInitFinishProtocol (ImageHandle);

  setBrennaFreq (PLL_WORD_IO_INIT);

  return EFI_SUCCESS;
}
