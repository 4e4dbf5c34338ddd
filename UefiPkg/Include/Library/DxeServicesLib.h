/** @file
  Sections of firmware-volume files, found through the Firmware Volume 2
  protocol.
**/
#ifndef DXE_SERVICES_LIB_H_
#define DXE_SERVICES_LIB_H_

#include <PiDxe.h>
#include <Pi/PiFirmwareFile.h>

/**
  Looks in every firmware volume for the SectionInstance-th (from 0) section
  of SectionType in the file NameGuid; the volume the calling image was
  loaded from is searched first. On success *Buffer is a pool copy of the
  section's contents (without its header), which the caller frees, and
  *Size its size.

  @retval EFI_SUCCESS            Found.
  @retval EFI_INVALID_PARAMETER  NameGuid, Buffer or Size is NULL.
  @retval EFI_NOT_FOUND          No volume holds such a section.
**/
EFI_STATUS
EFIAPI
GetSectionFromAnyFv (
  IN  CONST EFI_GUID    *NameGuid,
  IN  EFI_SECTION_TYPE  SectionType,
  IN  UINTN             SectionInstance,
  OUT VOID              **Buffer,
  OUT UINTN             *Size
  );

#endif
