/** @file
  Pool and page allocation.
**/
#ifndef MEMORY_ALLOCATION_LIB_H_
#define MEMORY_ALLOCATION_LIB_H_

#include <Uefi.h>

VOID * EFIAPI AllocatePages (UINTN Pages);
VOID * EFIAPI AllocateRuntimePages (UINTN Pages);
VOID * EFIAPI AllocateReservedPages (UINTN Pages);
VOID EFIAPI FreePages (VOID *Buffer, UINTN Pages);
VOID * EFIAPI AllocateAlignedPages (UINTN Pages, UINTN Alignment);
VOID * EFIAPI AllocateAlignedRuntimePages (UINTN Pages, UINTN Alignment);
// This tree's own: aligned runtime-services-data pages that end at or below
// MaxAddress (for a device that takes a narrower address); NULL when there
// is no such memory.
VOID * EFIAPI AllocateAlignedRuntimePagesBelow (UINTN Pages, UINTN Alignment, EFI_PHYSICAL_ADDRESS MaxAddress);
VOID EFIAPI FreeAlignedPages (VOID *Buffer, UINTN Pages);
VOID * EFIAPI AllocatePool (UINTN AllocationSize);
VOID * EFIAPI AllocateRuntimePool (UINTN AllocationSize);
VOID * EFIAPI AllocateReservedPool (UINTN AllocationSize);
VOID * EFIAPI AllocateZeroPool (UINTN AllocationSize);
VOID * EFIAPI AllocateRuntimeZeroPool (UINTN AllocationSize);
VOID * EFIAPI AllocateCopyPool (UINTN AllocationSize, CONST VOID *Buffer);
VOID * EFIAPI AllocateRuntimeCopyPool (UINTN AllocationSize, CONST VOID *Buffer);
VOID * EFIAPI ReallocatePool (UINTN OldSize, UINTN NewSize, VOID *OldBuffer);
VOID EFIAPI FreePool (VOID *Buffer);

#endif
