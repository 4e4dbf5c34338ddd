/** @file
  Fixed physical ranges on the host: a view of the board's memory model
  there (the host process cannot map memory at those addresses).
**/
#include <Uefi.h>
#include <Library/PhysicalRangeLib.h>
#include <Library/HostServicesLib.h>

CONST VOID *
EFIAPI
PhysicalRangeToPointer (
  IN EFI_PHYSICAL_ADDRESS  Address,
  IN UINTN                 Length
  )
{
  return gZvHost->PhysicalRange (Address, Length);
}
