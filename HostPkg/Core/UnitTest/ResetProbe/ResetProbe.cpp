/** @file
  A test driver of the host platform.

  Mode 0 (no ResetProbeMode variable): counts boots in the non-volatile
  variable ResetProbeBoots, notes whether the volatile variable
  ResetProbeVolatile survived and the boot's first monotonic count, and
  cold-resets on the first boot.
  Mode 1: allocates pool and fails without freeing it.
  Mode 2: reads the 32-bit register at ResetProbeAddress once.
  Mode 3: polls the register at ResetProbeAddress until it is non-zero,
  without a bound.
  Mode 4: the same poll without a delay between the reads.
  Mode 5: stays resident with an Unload function, which undoes what the
  entry did (a protocol whose interface is in pool).
  Mode 6: says one thing at DEBUG_INFO and another at DEBUG_ERROR, and
  fails cleanly with EFI_UNSUPPORTED.
**/
#include <Uefi.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/TimerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/LoadedImage.h>

STATIC EFI_GUID  mResetProbeGuid = { 0x9c4b6a2e, 0x1f3d, 0x4e8a, { 0xb1, 0x27, 0x5d, 0x60, 0x3a, 0x9e, 0x44, 0xc1 } };

// Counts entries of this image instance: 1 on every boot if each boot
// loads the image afresh.
STATIC UINT32  mEntries;

STATIC
UINT64
ReadProbeVariable (
  IN CHAR16  *Name,
  IN UINT64  Default
  )
{
  UINT64  Value = 0;
  UINTN   Size  = sizeof (Value);

  if (EFI_ERROR (gRT->GetVariable (Name, &mResetProbeGuid, NULL, &Size, &Value))) {
    return Default;
  }

  return Value;
}

STATIC EFI_HANDLE  mProbeHandle;
STATIC VOID        *mProbeInterface;

STATIC
EFI_STATUS
EFIAPI
ResetProbeUnload (
  IN EFI_HANDLE  ImageHandle
  )
{
  EFI_STATUS  Status;

  Status = gBS->UninstallProtocolInterface (mProbeHandle, &mResetProbeGuid, mProbeInterface);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  gBS->FreePool (mProbeInterface);
  DEBUG ((DEBUG_ERROR, "ResetProbe: unloaded\n"));
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
ResetProbeEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  UINT32      Boots;
  UINTN       Size;
  UINT8       Marker;
  BOOLEAN     VolatileSeen;
  UINT64      Monotonic;
  EFI_STATUS  Status;
  VOID        *Buffer;
  UINTN       Address;

  mEntries++;
  Address = (UINTN)ReadProbeVariable ((CHAR16 *)u"ResetProbeAddress", 0);

  switch (ReadProbeVariable ((CHAR16 *)u"ResetProbeMode", 0)) {
    case 1:
      Status = gBS->AllocatePool (EfiBootServicesData, 64, &Buffer);
      DEBUG ((DEBUG_ERROR, "ResetProbe: leaving 64 bytes behind (%r)\n", Status));
      return EFI_NOT_FOUND;

    case 2:
      DEBUG ((DEBUG_ERROR, "ResetProbe: register 0x%lx = 0x%x\n", (UINT64)Address, MmioRead32 (Address)));
      return EFI_SUCCESS;

    case 3:
      while (MmioRead32 (Address) == 0) {
        MicroSecondDelay (10);
      }
      return EFI_SUCCESS;

    case 4:
      while (MmioRead32 (Address) == 0) {
      }

      return EFI_SUCCESS;

    case 5: {
      EFI_LOADED_IMAGE_PROTOCOL  *LoadedImage;

      Status = gBS->HandleProtocol (ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&LoadedImage);
      if (EFI_ERROR (Status)) {
        return Status;
      }

      Status = gBS->AllocatePool (EfiBootServicesData, 16, &mProbeInterface);
      if (EFI_ERROR (Status)) {
        return Status;
      }

      Status = gBS->InstallProtocolInterface (&mProbeHandle, &mResetProbeGuid, EFI_NATIVE_INTERFACE, mProbeInterface);
      if (EFI_ERROR (Status)) {
        gBS->FreePool (mProbeInterface);
        return Status;
      }

      LoadedImage->Unload = ResetProbeUnload;
      return EFI_SUCCESS;
    }

    case 6:
      DEBUG ((DEBUG_INFO, "ResetProbe: a detail at DEBUG_INFO\n"));
      DEBUG ((DEBUG_ERROR, "ResetProbe: no device here, giving up\n"));
      return EFI_UNSUPPORTED;

    default:
      break;
  }

  Boots = 0;
  Size  = sizeof (Boots);
  gRT->GetVariable ((CHAR16 *)u"ResetProbeBoots", &mResetProbeGuid, NULL, &Size, &Boots);
  Boots++;
  Status = gRT->SetVariable (
                  (CHAR16 *)u"ResetProbeBoots",
                  &mResetProbeGuid,
                  EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                  sizeof (Boots),
                  &Boots
                  );
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Size         = sizeof (Marker);
  VolatileSeen = !EFI_ERROR (gRT->GetVariable ((CHAR16 *)u"ResetProbeVolatile", &mResetProbeGuid, NULL, &Size, &Marker));
  Monotonic    = 0;
  gBS->GetNextMonotonicCount (&Monotonic);
  DEBUG ((
    DEBUG_ERROR,
    "ResetProbe: boot %u, entry %u, volatile variable %a, monotonic count 0x%lx\n",
    Boots,
    mEntries,
    VolatileSeen ? "present" : "absent",
    Monotonic
    ));

  if (Boots == 1) {
    Marker = 1;
    gRT->SetVariable ((CHAR16 *)u"ResetProbeVolatile", &mResetProbeGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof (Marker), &Marker);
    gRT->ResetSystem (EfiResetCold, EFI_SUCCESS, 0, NULL);
    DEBUG ((DEBUG_ERROR, "ResetProbe: ResetSystem returned\n"));
    return EFI_DEVICE_ERROR;
  }

  return EFI_SUCCESS;
}
