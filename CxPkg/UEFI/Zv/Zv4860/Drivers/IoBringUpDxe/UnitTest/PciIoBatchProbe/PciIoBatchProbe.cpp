/** @file
  Installs PCI I/O on five new handles at TPL_NOTIFY, so that protocol
  notifies at lower TPLs run once for the whole batch when the TPL drops,
  then prints for each location whether it was asked for its location and
  which attributes were enabled on it. Only GetLocation and Attributes
  answer; every other member is NULL.
**/
#include <Uefi.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/PciIo.h>

typedef struct {
  EFI_PCI_IO_PROTOCOL  PciIo;     // first: the interface is the record
  UINTN                Bus;
  UINTN                Device;
  UINTN                Function;
  UINTN                Located;
  UINT64               Enabled;
} PROBE_FUNCTION;

STATIC PROBE_FUNCTION  mFunctions[] = {
  { {}, 0x74, 3, 0, 0, 0 },
  { {}, 0x74, 2, 0, 0, 0 },
  { {}, 0x00, 3, 0, 0, 0 },
  { {}, 0xB4, 3, 1, 0, 0 },
  { {}, 0x10, 3, 0, 0, 0 },
};

STATIC
EFI_STATUS
EFIAPI
ProbeGetLocation (
  IN  EFI_PCI_IO_PROTOCOL  *This,
  OUT UINTN                *Segment,
  OUT UINTN                *Bus,
  OUT UINTN                *Device,
  OUT UINTN                *Function
  )
{
  PROBE_FUNCTION  *Probe;

  Probe = (PROBE_FUNCTION *)This;
  Probe->Located++;
  *Segment  = 0;
  *Bus      = Probe->Bus;
  *Device   = Probe->Device;
  *Function = Probe->Function;
  return EFI_SUCCESS;
}

STATIC
EFI_STATUS
EFIAPI
ProbeAttributes (
  IN  EFI_PCI_IO_PROTOCOL                      *This,
  IN  EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION  Operation,
  IN  UINT64                                   Attributes,
  OUT UINT64                                   *Result OPTIONAL
  )
{
  if (Operation == EfiPciIoAttributeOperationEnable) {
    ((PROBE_FUNCTION *)This)->Enabled |= Attributes;
  }

  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
PciIoBatchProbeEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_TPL     OldTpl;
  EFI_HANDLE  Handle;
  UINTN       Index;

  OldTpl = gBS->RaiseTPL (TPL_NOTIFY);
  for (Index = 0; Index < ARRAY_SIZE (mFunctions); Index++) {
    mFunctions[Index].PciIo.GetLocation = ProbeGetLocation;
    mFunctions[Index].PciIo.Attributes  = ProbeAttributes;
    Handle                              = NULL;
    gBS->InstallProtocolInterface (&Handle, &gEfiPciIoProtocolGuid, EFI_NATIVE_INTERFACE, &mFunctions[Index].PciIo);
  }

  gBS->RestoreTPL (OldTpl);

  for (Index = 0; Index < ARRAY_SIZE (mFunctions); Index++) {
    DEBUG ((
      DEBUG_ERROR,
      "PciIoBatchProbe: %02x:%02x.%x located %d enabled %lx\n",
      (UINT32)mFunctions[Index].Bus,
      (UINT32)mFunctions[Index].Device,
      (UINT32)mFunctions[Index].Function,
      (UINT32)mFunctions[Index].Located,
      mFunctions[Index].Enabled
      ));
  }

  return EFI_SUCCESS;
}
