/** @file
  Fixed physical ranges, identity-mapped: the address is the pointer.
**/
#include <Uefi.h>
#include <Library/PhysicalRangeLib.h>

CONST VOID *
EFIAPI
PhysicalRangeToPointer (
  IN EFI_PHYSICAL_ADDRESS  Address,
  IN UINTN                 Length
  )
{
  if ((Address == 0) || (Address + Length < Address)) {
    return NULL;
  }

  return (CONST VOID *)(UINTN)Address;
}
