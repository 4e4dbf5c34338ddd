/** @file
  Plain memory at a fixed physical address that an earlier boot stage
  filled (an image left for this stage to copy): a pointer through which the
  processor reads it with ordinary loads.
**/
#ifndef PHYSICAL_RANGE_LIB_H_
#define PHYSICAL_RANGE_LIB_H_

#include <Uefi.h>

/**
  The processor's view of [Address, Address + Length).

  @return  A pointer to the first byte, or NULL when no memory backs the
           whole range.
**/
CONST VOID *
EFIAPI
PhysicalRangeToPointer (
  IN EFI_PHYSICAL_ADDRESS  Address,
  IN UINTN                 Length
  );

#endif
