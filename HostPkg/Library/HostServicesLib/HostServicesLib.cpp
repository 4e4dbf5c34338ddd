/** @file
  Finds the host platform's services table in the system configuration
  table. Every host instance of a hardware-facing library goes through it.
**/
#include <Uefi.h>
#include <Library/HostServicesLib.h>
#include <Library/BaseMemoryLib.h>

ZV_HOST_SERVICES  *gZvHost = NULL;

EFI_STATUS
EFIAPI
HostServicesLibConstructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  for (UINTN Index = 0; Index < SystemTable->NumberOfTableEntries; Index++) {
    if (CompareGuid (&SystemTable->ConfigurationTable[Index].VendorGuid, &gZvHostServicesGuid)) {
      gZvHost = (ZV_HOST_SERVICES *)SystemTable->ConfigurationTable[Index].VendorTable;
      return EFI_SUCCESS;
    }
  }

  //
  // Without the table no access can reach the board; the first one will
  // fault, which names the image that was not loaded by the host platform.
  //
  return EFI_NOT_FOUND;
}
