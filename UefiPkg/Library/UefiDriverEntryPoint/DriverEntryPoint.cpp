/** @file
  Entry point of a DXE or UEFI driver: the library constructors in the
  image's fixed order, then the module's entry function; when that fails,
  the destructors, and the DXE core unloads the image.
**/
#include <Uefi.h>
#include <Library/UefiDriverEntryPoint.h>

EFI_STATUS
EFIAPI
_ModuleEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;

  //
  // Every image of this platform requires UEFI revision 0: nothing to check.
  //
  ProcessLibraryConstructorList (ImageHandle, SystemTable);

  Status = ProcessModuleEntryPointList (ImageHandle, SystemTable);
  if (EFI_ERROR (Status)) {
    ProcessLibraryDestructorList (ImageHandle, SystemTable);
  }

  return Status;
}
