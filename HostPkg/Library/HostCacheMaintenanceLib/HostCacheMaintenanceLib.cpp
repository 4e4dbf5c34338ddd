/** @file
  Cache maintenance reported to the board model (the host is coherent; the
  model records what was asked for).
**/
#include <Base.h>
#include <Library/CacheMaintenanceLib.h>
#include <Library/HostServicesLib.h>

#define HOST_CACHE_RANGE(Name, Operation)                                      \
  VOID *EFIAPI Name (VOID *Address, UINTN Length)                              \
  {                                                                            \
    gZvHost->CacheMaintenance (Operation, (UINT64)(UINTN)Address, Length);     \
    return Address;                                                            \
  }

HOST_CACHE_RANGE (WriteBackDataCacheRange, ZvCacheCleanData)
HOST_CACHE_RANGE (InvalidateDataCacheRange, ZvCacheInvalidateData)
HOST_CACHE_RANGE (WriteBackInvalidateDataCacheRange, ZvCacheCleanInvalidateData)
HOST_CACHE_RANGE (InvalidateInstructionCacheRange, ZvCacheInvalidateInstruction)
