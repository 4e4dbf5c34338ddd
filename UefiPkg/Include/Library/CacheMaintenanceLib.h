/** @file
  Data and instruction cache maintenance by address range.
**/
#ifndef CACHE_MAINTENANCE_LIB_H_
#define CACHE_MAINTENANCE_LIB_H_

#include <Base.h>

VOID * EFIAPI InvalidateInstructionCacheRange (VOID *Address, UINTN Length);
VOID * EFIAPI WriteBackInvalidateDataCacheRange (VOID *Address, UINTN Length);
VOID * EFIAPI WriteBackDataCacheRange (VOID *Address, UINTN Length);
VOID * EFIAPI InvalidateDataCacheRange (VOID *Address, UINTN Length);

#endif
