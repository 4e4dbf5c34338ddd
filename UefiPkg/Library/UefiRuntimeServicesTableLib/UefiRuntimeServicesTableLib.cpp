/** @file
  Caches the runtime services table.
**/
#include <Uefi.h>
#include <Library/UefiRuntimeServicesTableLib.h>

// Holds the runtime services pointer, which stays NULL until the constructor copies it from the
// system table.
EFI_RUNTIME_SERVICES  *gRT = NULL;

EFI_STATUS
EFIAPI
UefiRuntimeServicesTableLibConstructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  gRT = SystemTable->RuntimeServices;
  return EFI_SUCCESS;
}
