/** @file
  The VQ7300 video driver: image entry, driver binding, component names and
  the child handle of the display output.
**/
#include "GpuGopDxe.h"

#include <IndustryStandard/Pci.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/DriverSupportedEfiVersion.h>

//
// PCI I/O attributes Start enables: I/O, memory, bus master, VGA I/O and
// VGA memory decoding.
//
#define VQ7300_PCI_ATTRIBUTES  (EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER | \
                                EFI_PCI_IO_ATTRIBUTE_VGA_IO | EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY)

//
// I/O space, memory space and bus master, written to the command register.
//
#define VQ7300_PCI_COMMAND  0x0007

//
// _ADR of the display output: VGA-type output, detectable by the firmware.
//
#define VQ7300_DISPLAY_ADR  0x80010100

//
// The driver's private record hangs on the controller under this GUID, so
// Stop finds it whether or not a GOP was published.
//
STATIC EFI_GUID  mGpuVideoPrivateGuid = { 0x5e3d1c47, 0x8a02, 0x4b6f, { 0x9c, 0x1e, 0x27, 0xd4, 0x60, 0xb3, 0x95, 0x0a } };

// Start sets this from BAR0, and the Blt code passes it to the macros that choose the register BAR
// and the DMA BAR. There is one value for the whole driver, not one per controller, so it holds
// what the latest Start read.
UINTN  gKpxCardVersion;

// Both handles stay NULL until the entry function fills them in. The version, 0x34, matters when
// several drivers support the same controller: the firmware tries the higher version first.
EFI_DRIVER_BINDING_PROTOCOL  gVQ7300VideoDriverBinding = {
  VQ7300VideoControllerDriverSupported,
  VQ7300VideoControllerDriverStart,
  VQ7300VideoControllerDriverStop,
  0x34,
  NULL,
  NULL
};

STATIC EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL  mDriverSupportedEfiVersion = {
  sizeof (EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL),
  0
};

//
// Component names
//
STATIC EFI_UNICODE_STRING_TABLE  mDriverNameTable[] = {
  { (CHAR8 *)"eng;en", (CHAR16 *)u"VQ7300 Video Driver"      },
  { NULL,              NULL                                   }
};

STATIC EFI_UNICODE_STRING_TABLE  mControllerNameTable[] = {
  { (CHAR8 *)"eng;en", (CHAR16 *)u"VQ7300 Video PCI Adapter" },
  { NULL,              NULL                                   }
};

STATIC
EFI_STATUS
EFIAPI
VQ7300VideoComponentNameGetDriverName (
  IN EFI_COMPONENT_NAME_PROTOCOL  *This,
  IN CHAR8                        *Language,
  OUT CHAR16                      **DriverName
  )
{
  // Both component name protocols share this function. The last argument is TRUE for the older
  // protocol, whose languages are three-letter codes such as "eng", and FALSE for the newer one
  // with "en". The table's "eng;en" entry serves both.
  return LookupUnicodeString2 (Language, This->SupportedLanguages, mDriverNameTable, DriverName, (BOOLEAN)(This == &gVQ7300VideoComponentName));
}

STATIC
EFI_STATUS
EFIAPI
VQ7300VideoComponentNameGetControllerName (
  IN EFI_COMPONENT_NAME_PROTOCOL  *This,
  IN EFI_HANDLE                   ControllerHandle,
  IN EFI_HANDLE                   ChildHandle OPTIONAL,
  IN CHAR8                        *Language,
  OUT CHAR16                      **ControllerName
  )
{
  EFI_STATUS  Status;

  // Only the adapter itself has a name here, so a question about a child handle is turned down
  // before the controller is looked at.
  if (ChildHandle != NULL) {
    return EFI_UNSUPPORTED;
  }

  // Succeeds only while this driver holds PCI I/O open BY_DRIVER on the controller. Start makes
  // that open and the teardown closes it, so the name is available just for controllers being
  // driven.
  Status = EfiTestManagedDevice (ControllerHandle, gVQ7300VideoDriverBinding.DriverBindingHandle, &gEfiPciIoProtocolGuid);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  return LookupUnicodeString2 (Language, This->SupportedLanguages, mControllerNameTable, ControllerName, (BOOLEAN)(This == &gVQ7300VideoComponentName));
}

EFI_COMPONENT_NAME_PROTOCOL  gVQ7300VideoComponentName = {
  VQ7300VideoComponentNameGetDriverName,
  VQ7300VideoComponentNameGetControllerName,
  (CHAR8 *)"eng"
};

// The casts are needed because the two protocols declare This with different types. Their members
// lie in the same order, so the shared functions read the right SupportedLanguages through either
// one.
EFI_COMPONENT_NAME2_PROTOCOL  gVQ7300VideoComponentName2 = {
  (EFI_COMPONENT_NAME2_GET_DRIVER_NAME)VQ7300VideoComponentNameGetDriverName,
  (EFI_COMPONENT_NAME2_GET_CONTROLLER_NAME)VQ7300VideoComponentNameGetControllerName,
  (CHAR8 *)"en"
};

GPU_VIDEO_PRIVATE_DATA *
GpuVideoPrivateFromGraphicsOutput (
  IN EFI_GRAPHICS_OUTPUT_PROTOCOL  *This
  )
{
  GPU_VIDEO_PRIVATE_DATA  *Private;

  if (This == NULL) {
    return NULL;
  }

  // Steps back from the embedded protocol to the record around it, which works only for a
  // GraphicsOutput member of such a record. A signature mismatch gives NULL, which Blt reports as
  // EFI_INVALID_PARAMETER.
  Private = BASE_CR (This, GPU_VIDEO_PRIVATE_DATA, GraphicsOutput);
  return (Private->Signature == GPU_VIDEO_PRIVATE_DATA_SIGNATURE) ? Private : NULL;
}

EFI_STATUS
EFIAPI
VQ7300DriverEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;

  // The image handle doubles as the binding handle. As it is not NULL, the install below adds the
  // protocols to it instead of creating a new handle, and later opens name it as their agent.
  gVQ7300VideoDriverBinding.ImageHandle         = ImageHandle;
  gVQ7300VideoDriverBinding.DriverBindingHandle = ImageHandle;
  Status                                        = gBS->InstallMultipleProtocolInterfaces (
                                                         &gVQ7300VideoDriverBinding.DriverBindingHandle,
                                                         &gEfiDriverBindingProtocolGuid,
                                                         &gVQ7300VideoDriverBinding,
                                                         &gEfiComponentNameProtocolGuid,
                                                         &gVQ7300VideoComponentName,
                                                         &gEfiComponentName2ProtocolGuid,
                                                         &gVQ7300VideoComponentName2,
                                                         NULL
                                                         );
  if (EFI_ERROR (Status)) {
    return Status;
  }

  return gBS->InstallMultipleProtocolInterfaces (
                &ImageHandle,
                &gEfiDriverSupportedEfiVersionProtocolGuid,
                &mDriverSupportedEfiVersion,
                NULL
                );
}

//
// An ACPI _ADR node of the usual length.
//
STATIC
BOOLEAN
IsAdrNode (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Node
  )
{
  // The exact length admits a node with a single _ADR value: 4 bytes of header plus 4 of ADR make
  // 8. A node listing two values is 12 bytes long and is refused.
  return (BOOLEAN)((DevicePathType (Node) == ACPI_DEVICE_PATH) && (DevicePathSubType (Node) == ACPI_ADR_DP) &&
                   (DevicePathNodeLength (Node) == sizeof (ACPI_ADR_DEVICE_PATH)));
}

EFI_STATUS
EFIAPI
VQ7300VideoControllerDriverSupported (
  IN EFI_DRIVER_BINDING_PROTOCOL  *This,
  IN EFI_HANDLE                   Controller,
  IN EFI_DEVICE_PATH_PROTOCOL     *RemainingDevicePath
  )
{
  EFI_STATUS           Status;
  EFI_PCI_IO_PROTOCOL  *PciIo;
  PCI_TYPE00           Pci;

  // Opening BY_DRIVER is itself part of the test: it fails if this driver already manages the
  // controller or another driver holds PCI I/O exclusively by that means.
  Status = gBS->OpenProtocol (Controller, &gEfiPciIoProtocolGuid, (VOID **)&PciIo, This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // Reads the standard configuration header in 32-bit units: 64 bytes, so 16 reads. The IDs are
  // compared only if the read succeeded.
  Status = PciIo->Pci.Read (PciIo, EfiPciIoWidthUint32, 0, sizeof (Pci) / sizeof (UINT32), &Pci);
  if (!EFI_ERROR (Status)) {
    if ((Pci.Hdr.VendorId != FixedPcdGet16 (PcdVq7300VendorId)) || (Pci.Hdr.DeviceId != VQ7300_DEVICE_ID)) {
      Status = EFI_UNSUPPORTED;
    } else if ((RemainingDevicePath != NULL) && !IsDevicePathEnd (RemainingDevicePath) && !IsAdrNode (RemainingDevicePath)) {
      Status = EFI_UNSUPPORTED;
    }
  }

  // Reached on match and mismatch alike. Supported must leave no open behind, or the open in Start
  // would fail.
  gBS->CloseProtocol (Controller, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, Controller);
  return Status;
}

//
// Gives back what Start set up for the controller, in reverse: the GOP
// (when installed), the child handle and its path, the record's hook on the
// controller, the mode list and GOP mode, the PCI attributes, PCI I/O, the
// record. Returns the status of a GOP uninstall that failed (nothing else
// is undone then).
//
STATIC
EFI_STATUS
GpuVideoTearDown (
  IN EFI_HANDLE              Controller,
  IN GPU_VIDEO_PRIVATE_DATA  *Private,
  IN BOOLEAN                 GopInstalled,
  IN BOOLEAN                 RestoreAttributes
  )
{
  EFI_STATUS  Status;
  VOID        *Hook;

  // The GOP goes first because it lies inside the record. If its uninstall fails, someone may
  // still be using it, so the record and everything it points to must stay alive.
  if (GopInstalled) {
    Status = gBS->UninstallMultipleProtocolInterfaces (Controller, &gEfiGraphicsOutputProtocolGuid, &Private->GraphicsOutput, NULL);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }

  if (Private->Handle != NULL) {
    // The handle database refers to the path's memory, so the path has to be uninstalled before
    // the pool is freed below.
    gBS->UninstallMultipleProtocolInterfaces (Private->Handle, &gEfiDevicePathProtocolGuid, Private->GopDevicePath, NULL);
    Private->Handle = NULL;
  }

  if (Private->GopDevicePath != NULL) {
    FreePool (Private->GopDevicePath);
    Private->GopDevicePath = NULL;
  }

  // A failed Start can get here before its hook exists, or while an earlier Start's record hangs
  // on the controller. Comparing the pointer leaves that other record in place.
  if (!EFI_ERROR (gBS->HandleProtocol (Controller, &mGpuVideoPrivateGuid, &Hook)) && (Hook == Private)) {
    gBS->UninstallMultipleProtocolInterfaces (Controller, &mGpuVideoPrivateGuid, Private, NULL);
  }

  // Also reached when Start failed before the GOP constructor ran, so this call has to cope with a
  // record whose GOP fields are still zero.
  VQ7300VideoGraphicsOutputFree (Private);
  if (Private->ModeData != NULL) {
    FreePool (Private->ModeData);
    Private->ModeData = NULL;
  }

  // PciIo is NULL when the open in Start failed. Closing anyway could drop the open of an earlier
  // Start on the same controller, since agent and controller would be the same.
  if (Private->PciIo != NULL) {
    if (RestoreAttributes) {
      // Set replaces the whole attribute state with the saved one. It must come before the close,
      // while the driver still owns PCI I/O.
      Private->PciIo->Attributes (Private->PciIo, EfiPciIoAttributeOperationSet, Private->SavedPciAttributes, NULL);
    }

    gBS->CloseProtocol (Controller, &gEfiPciIoProtocolGuid, gVQ7300VideoDriverBinding.DriverBindingHandle, Controller);
  }

  FreePool (Private);
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
VQ7300VideoControllerDriverStart (
  IN EFI_DRIVER_BINDING_PROTOCOL  *This,
  IN EFI_HANDLE                   Controller,
  IN EFI_DEVICE_PATH_PROTOCOL     *RemainingDevicePath
  )
{
  EFI_STATUS                Status;
  EFI_STATUS                EnableStatus;
  GPU_VIDEO_PRIVATE_DATA    *Private;
  EFI_PCI_IO_PROTOCOL       *PciIo;
  UINT16                    Command;
  UINT32                    Bar0;
  EFI_DEVICE_PATH_PROTOCOL  *ParentDevicePath;
  ACPI_ADR_DEVICE_PATH      AdrNode;
  BOOLEAN                   RestoreAttributes;
  BOOLEAN                   GopInstalled;

  // The zero fill matters: the teardown decides what to release by testing the record's pointers
  // against NULL.
  Private = (GPU_VIDEO_PRIVATE_DATA *)AllocateZeroPool (sizeof (GPU_VIDEO_PRIVATE_DATA));
  if (Private == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Private->Signature = GPU_VIDEO_PRIVATE_DATA_SIGNATURE;
  Private->Handle    = NULL;
  RestoreAttributes  = FALSE;
  GopInstalled       = FALSE;

  Status = gBS->OpenProtocol (Controller, &gEfiPciIoProtocolGuid, (VOID **)&PciIo, This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR (Status)) {
    goto Error;
  }

  Private->PciIo = PciIo;
  // Saved before anything is enabled, so that the teardown can bring back the state found here.
  Status         = PciIo->Attributes (PciIo, EfiPciIoAttributeOperationGet, 0, &Private->SavedPciAttributes);
  if (EFI_ERROR (Status)) {
    goto Error;
  }

  // The result is kept aside and checked only after RestoreAttributes is set. A partly successful
  // enable and the command register write are therefore undone on the error path too.
  EnableStatus = PciIo->Attributes (PciIo, EfiPciIoAttributeOperationEnable, VQ7300_PCI_ATTRIBUTES, NULL);
  Command      = VQ7300_PCI_COMMAND;
  PciIo->Pci.Write (PciIo, EfiPciIoWidthUint16, PCI_COMMAND_OFFSET, 1, &Command);
  RestoreAttributes = TRUE;
  if (EFI_ERROR (EnableStatus)) {
    Status = EnableStatus;
    goto Error;
  }

  Bar0 = 0;
  PciIo->Pci.Read (PciIo, EfiPciIoWidthUint32, PCI_BASE_ADDRESSREG_OFFSET, 1, &Bar0);
  // Bit 2 of a memory BAR marks it as 64 bits wide: 0xF0000004 selects the 64-bit version,
  // 0xF0000000 the 32-bit one. If the read leaves Bar0 at zero, the 32-bit version is chosen.
  gKpxCardVersion = ((Bar0 & BIT2) != 0) ? VQ7300_VERSION_64BIT_BAR0 : VQ7300_VERSION_32BIT_BAR0;

  Status = gBS->HandleProtocol (Controller, &gEfiDevicePathProtocolGuid, (VOID **)&ParentDevicePath);
  if (EFI_ERROR (Status)) {
    goto Error;
  }

  //
  // The display output's path: the _ADR node of our own by default, the
  // caller's first node if it named one, none for the end node.
  //
  if (RemainingDevicePath == NULL) {
    // The node can live on the stack because AppendDevicePathNode returns a newly allocated path
    // holding copies of the parent's nodes and this one. The record owns that path, and the
    // teardown frees it.
    ZeroMem (&AdrNode, sizeof (AdrNode));
    AdrNode.Header.Type    = ACPI_DEVICE_PATH;
    AdrNode.Header.SubType = ACPI_ADR_DP;
    AdrNode.ADR            = VQ7300_DISPLAY_ADR;
    SetDevicePathNodeLength (&AdrNode.Header, sizeof (AdrNode));
    Private->GopDevicePath = AppendDevicePathNode (ParentDevicePath, &AdrNode.Header);
  } else if (!IsDevicePathEnd (RemainingDevicePath)) {
    Private->GopDevicePath = AppendDevicePathNode (ParentDevicePath, RemainingDevicePath);
  }

  // With an end node the path stays NULL on purpose, and neither child handle nor GOP is made. In
  // the other two cases NULL means that the allocation failed.
  if ((RemainingDevicePath == NULL) || !IsDevicePathEnd (RemainingDevicePath)) {
    if (Private->GopDevicePath == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
      goto Error;
    }

    gBS->InstallMultipleProtocolInterfaces (&Private->Handle, &gEfiDevicePathProtocolGuid, Private->GopDevicePath, NULL);
  }

  Status = VQ7300VideoBuildModeList (Private);
  if (EFI_ERROR (Status)) {
    goto Error;
  }

  // From here on the path also serves as the sign that an output was asked for. Without one, the
  // controller is still started and hooked, but publishes no GOP.
  if (Private->GopDevicePath != NULL) {
    Status = VQ7300VideoGraphicsOutputConstructor (Private);
    if (EFI_ERROR (Status)) {
      goto Error;
    }

    // The GOP goes on the controller's handle, while the child handle carries the device path;
    // Stop and the teardown look for it there. It is constructed first because others may call it
    // as soon as it is installed.
    Status = gBS->InstallMultipleProtocolInterfaces (&Controller, &gEfiGraphicsOutputProtocolGuid, &Private->GraphicsOutput, NULL);
    if (EFI_ERROR (Status)) {
      goto Error;
    }

    GopInstalled = TRUE;
  }

  // Comes last, so Stop finds a record only for a controller whose Start ran to its end. If this
  // fails, GopInstalled makes the teardown withdraw the GOP again.
  Status = gBS->InstallMultipleProtocolInterfaces (&Controller, &mGpuVideoPrivateGuid, Private, NULL);
  if (EFI_ERROR (Status)) {
    goto Error;
  }

  return EFI_SUCCESS;

Error:
  // The two flags and the record's pointers tell the teardown how far Start got. Status still
  // holds the original error for the caller.
  GpuVideoTearDown (Controller, Private, GopInstalled, RestoreAttributes);
  return Status;
}

EFI_STATUS
EFIAPI
VQ7300VideoControllerDriverStop (
  IN EFI_DRIVER_BINDING_PROTOCOL  *This,
  IN EFI_HANDLE                   Controller,
  IN UINTN                        NumberOfChildren,
  IN EFI_HANDLE                   *ChildHandleBuffer
  )
{
  EFI_STATUS                    Status;
  GPU_VIDEO_PRIVATE_DATA        *Private;
  EFI_GRAPHICS_OUTPUT_PROTOCOL  *GraphicsOutput;

  // GET_PROTOCOL only looks the record up and needs no matching close. An error means that no
  // finished Start left a record here.
  Status = gBS->OpenProtocol (Controller, &mGpuVideoPrivateGuid, (VOID **)&Private, This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  if ((Private == NULL) || (Private->Signature != GPU_VIDEO_PRIVATE_DATA_SIGNATURE)) {
    return EFI_INVALID_PARAMETER;
  }

  // A failure here is no error for Stop: a controller started with an end node has no GOP. The
  // pointer comparison keeps a GOP that is not this record's from being uninstalled.
  Status = gBS->OpenProtocol (Controller, &gEfiGraphicsOutputProtocolGuid, (VOID **)&GraphicsOutput, This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  return GpuVideoTearDown (Controller, Private, (BOOLEAN)(!EFI_ERROR (Status) && (GraphicsOutput == &Private->GraphicsOutput)), TRUE);
}
