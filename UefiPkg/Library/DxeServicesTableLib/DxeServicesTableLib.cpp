/** @file
  Finds the DXE services table in the system configuration table.
**/
#include <PiDxe.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/BaseMemoryLib.h>

// Scans the configuration table at construction for the DXE services entry and publishes its
// pointer in gDS; without such an entry gDS stays NULL and the constructor returns EFI_NOT_FOUND.
EFI_DXE_SERVICES  *gDS = NULL;

EFI_STATUS
EFIAPI
DxeServicesTableLibConstructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  for (UINTN Index = 0; Index < SystemTable->NumberOfTableEntries; Index++) {
    if (CompareGuid (&SystemTable->ConfigurationTable[Index].VendorGuid, &gEfiDxeServicesTableGuid)) {
      gDS = (EFI_DXE_SERVICES *)SystemTable->ConfigurationTable[Index].VendorTable;
      return EFI_SUCCESS;
    }
  }

  return EFI_NOT_FOUND;
}
