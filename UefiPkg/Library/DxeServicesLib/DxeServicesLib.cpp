/** @file
  Sections of firmware-volume files, from whichever firmware volume holds
  them.
**/
#include <PiDxe.h>
#include <Library/DxeServicesLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadedImage.h>

/**
  The section from the volume on Handle; *Buffer is NULL on entry, so the
  volume allocates it.
**/
STATIC
EFI_STATUS
ReadSectionFromVolume (
  IN  EFI_HANDLE        Handle,
  IN  CONST EFI_GUID    *NameGuid,
  IN  EFI_SECTION_TYPE  SectionType,
  IN  UINTN             SectionInstance,
  OUT VOID              **Buffer,
  OUT UINTN             *Size
  )
{
  EFI_STATUS                     Status;
  EFI_FIRMWARE_VOLUME2_PROTOCOL  *Fv;
  UINT32                         AuthenticationStatus;

  Status = gBS->HandleProtocol (Handle, &gEfiFirmwareVolume2ProtocolGuid, (VOID **)&Fv);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  *Buffer = NULL;
  *Size   = 0;
  Status  = Fv->ReadSection (Fv, NameGuid, SectionType, SectionInstance, Buffer, Size, &AuthenticationStatus);
  // A volume may report an error after it has allocated the buffer. Freed and cleared here, it
  // neither leaks when the next volume is tried nor reaches the caller as a stale pointer.
  if (EFI_ERROR (Status) && (*Buffer != NULL)) {
    FreePool (*Buffer);
    *Buffer = NULL;
  }

  return Status;
}

// Stops at the first volume that delivers the section; the buffer then belongs to the caller, who
// frees it. Past the parameter check, every failure is reported as EFI_NOT_FOUND.
EFI_STATUS
EFIAPI
GetSectionFromAnyFv (
  IN  CONST EFI_GUID    *NameGuid,
  IN  EFI_SECTION_TYPE  SectionType,
  IN  UINTN             SectionInstance,
  OUT VOID              **Buffer,
  OUT UINTN             *Size
  )
{
  EFI_STATUS                 Status;
  EFI_LOADED_IMAGE_PROTOCOL  *LoadedImage;
  EFI_HANDLE                 ImageVolume;
  EFI_HANDLE                 *Handles;
  UINTN                      HandleCount;
  UINTN                      Index;

  if ((NameGuid == NULL) || (Buffer == NULL) || (Size == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  *Buffer = NULL;
  *Size   = 0;

  //
  // The volume this image came from first: its own files are most likely
  // there.
  //
  ImageVolume = NULL;
  Status      = gBS->HandleProtocol (gImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&LoadedImage);
  if (!EFI_ERROR (Status) && (LoadedImage->DeviceHandle != NULL)) {
    ImageVolume = LoadedImage->DeviceHandle;
    Status      = ReadSectionFromVolume (ImageVolume, NameGuid, SectionType, SectionInstance, Buffer, Size);
    if (!EFI_ERROR (Status)) {
      return Status;
    }
  }

  // The handle array is allocated for this call, so every path after a success has to reach the
  // FreePool below; the loop therefore leaves with break, not return.
  Status = gBS->LocateHandleBuffer (ByProtocol, &gEfiFirmwareVolume2ProtocolGuid, NULL, &HandleCount, &Handles);
  if (EFI_ERROR (Status)) {
    return EFI_NOT_FOUND;
  }

  // Remains the result when the only volume found is ImageVolume, which the loop skips.
  Status = EFI_NOT_FOUND;
  for (Index = 0; Index < HandleCount; Index++) {
    // This one has already failed above. When ImageVolume is still NULL no handle equals it, and
    // all of them are tried.
    if (Handles[Index] == ImageVolume) {
      continue;
    }

    Status = ReadSectionFromVolume (Handles[Index], NameGuid, SectionType, SectionInstance, Buffer, Size);
    if (!EFI_ERROR (Status)) {
      break;
    }
  }

  FreePool (Handles);
  // Status holds only the error of the last volume tried, which says little about the search as a
  // whole.
  return EFI_ERROR (Status) ? EFI_NOT_FOUND : Status;
}
