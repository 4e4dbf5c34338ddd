/** @file
  A test driver of the PCI bus stand-in, on the road a PCI driver takes:
  its entry registers a PCI I/O notify and installs a driver binding; the
  connect stage binds it to the functions of vendor 0x5A56 whose device ID
  is one of its modes.

  0x0F00: enable the function through Attributes, write and read back BAR 0
          through Mem with the normal, FIFO and fill widths, then let the
          DMA engine behind BAR 1 copy a mapped buffer (AllocateBuffer, Map
          as a common buffer) into BAR 0 and back; unmap, free, report.
  0x0F01: a Mem.Write one dword past the end of BAR 0.
  0x0F02: a DMA from a pool buffer that was never mapped.

  The DMA engine (a test model): 0x00/0x04 host address low/high, 0x08
  offset in BAR 0, 0x0C length, 0x10 write 1: host to BAR 0, 2: BAR 0 to
  host.
**/
#include <Uefi.h>
#include <IndustryStandard/AcpiResources.h>
#include <IndustryStandard/Pci.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/PciEnumerationComplete.h>
#include <Protocol/PciIo.h>

#define PROBE_VENDOR  0x5A56

STATIC VOID  *mPciIoRegistration;

STATIC
VOID
EFIAPI
PciProbeNotify (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  EFI_HANDLE           Handle;
  UINTN                Size;
  EFI_PCI_IO_PROTOCOL  *PciIo;
  UINTN                Segment, Bus, Device, Function;

  for (;;) {
    Size = sizeof (Handle);
    if (EFI_ERROR (gBS->LocateHandle (ByRegisterNotify, NULL, mPciIoRegistration, &Size, &Handle))) {
      return;
    }

    if (!EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiPciIoProtocolGuid, (VOID **)&PciIo)) &&
        !EFI_ERROR (PciIo->GetLocation (PciIo, &Segment, &Bus, &Device, &Function)))
    {
      DEBUG ((DEBUG_ERROR, "PciProbe: notify %02x:%02x.%x\n", (UINT32)Bus, (UINT32)Device, (UINT32)Function));
    }
  }
}

STATIC
EFI_STATUS
EFIAPI
PciProbeSupported (
  IN EFI_DRIVER_BINDING_PROTOCOL  *This,
  IN EFI_HANDLE                   Controller,
  IN EFI_DEVICE_PATH_PROTOCOL     *RemainingDevicePath
  )
{
  EFI_PCI_IO_PROTOCOL  *PciIo;
  EFI_STATUS           Status;
  PCI_TYPE00           Header;

  Status = gBS->OpenProtocol (Controller, &gEfiPciIoProtocolGuid, (VOID **)&PciIo, This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = PciIo->Pci.Read (PciIo, EfiPciIoWidthUint32, 0, sizeof (Header) / sizeof (UINT32), &Header);
  if (!EFI_ERROR (Status) &&
      ((Header.Hdr.VendorId != PROBE_VENDOR) || (Header.Hdr.DeviceId < 0x0F00) || (Header.Hdr.DeviceId > 0x0F02)))
  {
    Status = EFI_UNSUPPORTED;
  }

  gBS->CloseProtocol (Controller, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, Controller);
  return Status;
}

STATIC
VOID
RunDma (
  IN EFI_PCI_IO_PROTOCOL  *PciIo,
  IN UINT64               Address,
  IN UINT32               Offset,
  IN UINT32               Length,
  IN UINT32               Direction
  )
{
  UINT32  Words[5];

  Words[0] = (UINT32)Address;
  Words[1] = (UINT32)(Address >> 32);
  Words[2] = Offset;
  Words[3] = Length;
  Words[4] = Direction;
  PciIo->Mem.Write (PciIo, EfiPciIoWidthUint32, 1, 0, 5, Words);
}

STATIC
EFI_STATUS
EFIAPI
PciProbeStart (
  IN EFI_DRIVER_BINDING_PROTOCOL  *This,
  IN EFI_HANDLE                   Controller,
  IN EFI_DEVICE_PATH_PROTOCOL     *RemainingDevicePath
  )
{
  EFI_PCI_IO_PROTOCOL   *PciIo;
  EFI_STATUS            Status;
  UINT16                DeviceId;
  UINTN                 Segment, Bus, Device, Function;
  UINT32                Words[4] = { 0x11111111, 0x22222222, 0x33333333, 0x44444444 };
  UINT32                Back[4];
  UINT32                Fill     = 0xA5A5A5A5;
  UINT8                 *Buffer;
  UINTN                 Bytes;
  EFI_PHYSICAL_ADDRESS  DeviceAddress;
  VOID                  *Mapping;
  VOID                  *Complete;
  UINTN                 Index;
  BOOLEAN               Same;

  Status = gBS->OpenProtocol (Controller, &gEfiPciIoProtocolGuid, (VOID **)&PciIo, This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  PciIo->Pci.Read (PciIo, EfiPciIoWidthUint16, PCI_DEVICE_ID_OFFSET, 1, &DeviceId);
  PciIo->GetLocation (PciIo, &Segment, &Bus, &Device, &Function);
  DEBUG ((
    DEBUG_ERROR,
    "PciProbe: start %02x:%02x.%x mode %x, enumeration complete: %a\n",
    (UINT32)Bus,
    (UINT32)Device,
    (UINT32)Function,
    DeviceId,
    EFI_ERROR (gBS->LocateProtocol (&gEfiPciEnumerationCompleteProtocolGuid, NULL, &Complete)) ? "no" : "yes"
    ));

  Status = PciIo->Attributes (PciIo, EfiPciIoAttributeOperationEnable, EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER, NULL);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "PciProbe: Attributes %r\n", Status));
    return Status;
  }

  if (DeviceId == 0x0F01) {
    UINT64  Supports;
    VOID    *Resources;
    UINT64  Size;

    PciIo->GetBarAttributes (PciIo, 0, &Supports, &Resources);
    Size = ((EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *)Resources)->AddrLen;
    gBS->FreePool (Resources);
    return PciIo->Mem.Write (PciIo, EfiPciIoWidthUint32, 0, Size, 1, Words);
  }

  if (DeviceId == 0x0F02) {
    Status = gBS->AllocatePool (EfiBootServicesData, 64, (VOID **)&Buffer);
    if (!EFI_ERROR (Status)) {
      RunDma (PciIo, (UINT64)(UINTN)Buffer, 0, 64, 1);
      gBS->FreePool (Buffer);
    }

    return Status;
  }

  // Normal width: four dwords; FIFO: four writes to one dword; fill: one
  // value to four dwords.
  PciIo->Mem.Write (PciIo, EfiPciIoWidthUint32, 0, 0x10, 4, Words);
  PciIo->Mem.Read (PciIo, EfiPciIoWidthUint32, 0, 0x10, 4, Back);
  Same = (Back[0] == Words[0]) && (Back[3] == Words[3]);
  PciIo->Mem.Write (PciIo, EfiPciIoWidthFifoUint32, 0, 0x20, 4, Words);
  PciIo->Mem.Read (PciIo, EfiPciIoWidthUint32, 0, 0x20, 2, Back);
  Same = Same && (Back[0] == Words[3]) && (Back[1] == 0);
  PciIo->Mem.Write (PciIo, EfiPciIoWidthFillUint32, 0, 0x30, 4, &Fill);
  PciIo->Mem.Read (PciIo, EfiPciIoWidthUint32, 0, 0x30, 4, Back);
  Same = Same && (Back[0] == Fill) && (Back[3] == Fill);

  // DMA through a mapped common buffer: out to BAR 0 and back in.
  Status = PciIo->AllocateBuffer (PciIo, AllocateAnyPages, EfiBootServicesData, 1, (VOID **)&Buffer, 0);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  for (Index = 0; Index < 256; Index++) {
    Buffer[Index] = (UINT8)Index;
  }

  Bytes  = 4096;
  Status = PciIo->Map (PciIo, EfiPciIoOperationBusMasterCommonBuffer, Buffer, &Bytes, &DeviceAddress, &Mapping);
  if (!EFI_ERROR (Status)) {
    RunDma (PciIo, DeviceAddress, 0x1000, 256, 1);
    for (Index = 0; Index < 256; Index++) {
      Buffer[Index] = 0;
    }

    RunDma (PciIo, DeviceAddress + 256, 0x1000, 256, 2);
    for (Index = 0; Index < 256; Index++) {
      Same = Same && (Buffer[256 + Index] == (UINT8)Index);
    }

    PciIo->Unmap (PciIo, Mapping);
  }

  PciIo->FreeBuffer (PciIo, 1, Buffer);
  DEBUG ((DEBUG_ERROR, "PciProbe: %02x:%02x.%x %a (%r)\n", (UINT32)Bus, (UINT32)Device, (UINT32)Function, Same ? "ok" : "MISMATCH", Status));
  return EFI_SUCCESS;
}

STATIC
EFI_STATUS
EFIAPI
PciProbeStop (
  IN EFI_DRIVER_BINDING_PROTOCOL  *This,
  IN EFI_HANDLE                   Controller,
  IN UINTN                        NumberOfChildren,
  IN EFI_HANDLE                   *ChildHandleBuffer
  )
{
  return gBS->CloseProtocol (Controller, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, Controller);
}

STATIC EFI_DRIVER_BINDING_PROTOCOL  mPciProbeBinding = {
  PciProbeSupported,
  PciProbeStart,
  PciProbeStop,
  0x10,
  NULL,
  NULL
};

EFI_STATUS
EFIAPI
PciProbeEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EfiCreateProtocolNotifyEvent (&gEfiPciIoProtocolGuid, TPL_CALLBACK, PciProbeNotify, NULL, &mPciIoRegistration);
  mPciProbeBinding.ImageHandle         = ImageHandle;
  mPciProbeBinding.DriverBindingHandle = ImageHandle;
  return gBS->InstallMultipleProtocolInterfaces (&ImageHandle, &gEfiDriverBindingProtocolGuid, &mPciProbeBinding, NULL);
}
