/** @file
  Pool and page allocation through the boot services.
**/
#include <Uefi.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/UefiBootServicesTableLib.h>

//
// MaxAddress MAX_ADDRESS: anywhere; else the pages end at or below it.
//
STATIC
EFI_STATUS
InternalAllocatePagesBelow (
  IN  EFI_MEMORY_TYPE       MemoryType,
  IN  UINTN                 Pages,
  IN  EFI_PHYSICAL_ADDRESS  MaxAddress,
  OUT EFI_PHYSICAL_ADDRESS  *Memory
  )
{
  *Memory = MaxAddress;
  // Memory carries the limit in and the base address out. AllocateAnyPages ignores the incoming
  // value.
  return gBS->AllocatePages (MaxAddress == MAX_ADDRESS ? AllocateAnyPages : AllocateMaxAddress, MemoryType, Pages, Memory);
}

STATIC
VOID *
InternalAllocatePages (
  IN EFI_MEMORY_TYPE  MemoryType,
  IN UINTN            Pages
  )
{
  EFI_PHYSICAL_ADDRESS  Memory;

  // Zero pages is answered with NULL here, without asking the firmware.
  if (Pages == 0) {
    return NULL;
  }

  if (EFI_ERROR (InternalAllocatePagesBelow (MemoryType, Pages, MAX_ADDRESS, &Memory))) {
    return NULL;
  }

  return (VOID *)(UINTN)Memory;
}

VOID *EFIAPI AllocatePages (UINTN Pages)         { return InternalAllocatePages (EfiBootServicesData, Pages); }
// Runtime services data stays reserved after ExitBootServices, while boot services data goes to
// the operating system. Memory that a runtime driver still needs later must come from the runtime
// variants.
VOID *EFIAPI AllocateRuntimePages (UINTN Pages)  { return InternalAllocatePages (EfiRuntimeServicesData, Pages); }
VOID *EFIAPI AllocateReservedPages (UINTN Pages) { return InternalAllocatePages (EfiReservedMemoryType, Pages); }

// Pages must be the count that was allocated. The memory type is not needed, so this serves the
// boot, runtime and reserved variants alike.
VOID
EFIAPI
FreePages (
  IN VOID   *Buffer,
  IN UINTN  Pages
  )
{
  gBS->FreePages ((EFI_PHYSICAL_ADDRESS)(UINTN)Buffer, Pages);
}

// Returns Pages pages whose start is a multiple of Alignment, or NULL. Because the larger block is
// requested under MaxAddress, the aligned part cut from it respects the limit as well.
STATIC
VOID *
InternalAllocateAlignedPages (
  IN EFI_MEMORY_TYPE       MemoryType,
  IN UINTN                 Pages,
  IN UINTN                 Alignment,
  IN EFI_PHYSICAL_ADDRESS  MaxAddress
  )
{
  EFI_PHYSICAL_ADDRESS  Memory;
  UINTN                 AlignedMemory;
  UINTN                 AlignmentMask;
  UINTN                 UnalignedPages;
  UINTN                 RealPages;

  // A power of two shares no bits with the value one below it. Zero passes this test too and is
  // raised to the page size below.
  if ((Pages == 0) || ((Alignment & (Alignment - 1)) != 0)) {
    return NULL;
  }

  if (Alignment <= EFI_PAGE_SIZE) {
    Alignment = EFI_PAGE_SIZE;
  }

  //
  // Over-allocate by the alignment, then give back the pages before and
  // after the aligned block.
  //
  AlignmentMask = Alignment - 1;
  RealPages     = Pages + EFI_SIZE_TO_PAGES (Alignment);
  // A sum that wrapped around comes out no larger than Pages and is refused; otherwise a far too
  // small block would be allocated.
  if (RealPages <= Pages) {
    return NULL;
  }

  // Page allocations are page aligned already, so no spare pages are needed and both trims below
  // come to zero.
  if (Alignment == EFI_PAGE_SIZE) {
    RealPages = Pages;
  }

  if (EFI_ERROR (InternalAllocatePagesBelow (MemoryType, RealPages, MaxAddress, &Memory))) {
    return NULL;
  }

  // Rounds up to the next multiple. For example, 3 pages at 8 KB alignment request 3 + 2 = 5
  // pages; a block at 0x101000 gives 0x102000, and the one page before it is freed.
  AlignedMemory  = ((UINTN)Memory + AlignmentMask) & ~AlignmentMask;
  UnalignedPages = EFI_SIZE_TO_PAGES (AlignedMemory - (UINTN)Memory);
  if (UnalignedPages > 0) {
    gBS->FreePages (Memory, UnalignedPages);
  }

  // Memory now marks the end of the aligned block. In the same example that is 0x105000, with 5 -
  // 3 - 1 = 1 page left to free. The head count must be subtracted before UnalignedPages is
  // overwritten.
  Memory         = AlignedMemory + EFI_PAGES_TO_SIZE (Pages);
  UnalignedPages = RealPages - Pages - UnalignedPages;
  if (UnalignedPages > 0) {
    gBS->FreePages (Memory, UnalignedPages);
  }

  return (VOID *)AlignedMemory;
}

VOID *EFIAPI AllocateAlignedPages (UINTN Pages, UINTN Alignment)
{
  return InternalAllocateAlignedPages (EfiBootServicesData, Pages, Alignment, MAX_ADDRESS);
}

VOID *EFIAPI AllocateAlignedRuntimePages (UINTN Pages, UINTN Alignment)
{
  return InternalAllocateAlignedPages (EfiRuntimeServicesData, Pages, Alignment, MAX_ADDRESS);
}

VOID *EFIAPI AllocateAlignedRuntimePagesBelow (UINTN Pages, UINTN Alignment, EFI_PHYSICAL_ADDRESS MaxAddress)
{
  return InternalAllocateAlignedPages (EfiRuntimeServicesData, Pages, Alignment, MaxAddress);
}

// The spare pages were given back during allocation, so an ordinary free with the caller's own
// page count releases exactly what remains.
VOID EFIAPI FreeAlignedPages (VOID *Buffer, UINTN Pages)
{
  FreePages (Buffer, Pages);
}

STATIC
VOID *
InternalAllocatePool (
  IN EFI_MEMORY_TYPE  MemoryType,
  IN UINTN            AllocationSize
  )
{
  VOID  *Memory;

  if (EFI_ERROR (gBS->AllocatePool (MemoryType, AllocationSize, &Memory))) {
    return NULL;
  }

  return Memory;
}

// Clears the buffer only after a successful allocation; a failure passes through as NULL.
STATIC
VOID *
InternalAllocateZeroPool (
  IN EFI_MEMORY_TYPE  MemoryType,
  IN UINTN            AllocationSize
  )
{
  VOID  *Memory = InternalAllocatePool (MemoryType, AllocationSize);

  if (Memory != NULL) {
    ZeroMem (Memory, AllocationSize);
  }

  return Memory;
}

STATIC
VOID *
InternalAllocateCopyPool (
  IN EFI_MEMORY_TYPE  MemoryType,
  IN UINTN            AllocationSize,
  IN CONST VOID       *Buffer
  )
{
  VOID  *Memory;

  // Checked before allocating, so a missing source costs no pool memory. A valid source must have
  // at least AllocationSize readable bytes.
  if (Buffer == NULL) {
    return NULL;
  }

  Memory = InternalAllocatePool (MemoryType, AllocationSize);
  if (Memory != NULL) {
    CopyMem (Memory, Buffer, AllocationSize);
  }

  return Memory;
}

VOID *EFIAPI AllocatePool (UINTN AllocationSize)             { return InternalAllocatePool (EfiBootServicesData, AllocationSize); }
VOID *EFIAPI AllocateRuntimePool (UINTN AllocationSize)      { return InternalAllocatePool (EfiRuntimeServicesData, AllocationSize); }
VOID *EFIAPI AllocateReservedPool (UINTN AllocationSize)     { return InternalAllocatePool (EfiReservedMemoryType, AllocationSize); }
VOID *EFIAPI AllocateZeroPool (UINTN AllocationSize)         { return InternalAllocateZeroPool (EfiBootServicesData, AllocationSize); }
VOID *EFIAPI AllocateRuntimeZeroPool (UINTN AllocationSize)  { return InternalAllocateZeroPool (EfiRuntimeServicesData, AllocationSize); }

VOID *EFIAPI AllocateCopyPool (UINTN AllocationSize, CONST VOID *Buffer)
{
  return InternalAllocateCopyPool (EfiBootServicesData, AllocationSize, Buffer);
}

VOID *EFIAPI AllocateRuntimeCopyPool (UINTN AllocationSize, CONST VOID *Buffer)
{
  return InternalAllocateCopyPool (EfiRuntimeServicesData, AllocationSize, Buffer);
}

// Always moves to a new zeroed buffer, even when shrinking, so pointers into the old one become
// invalid. Growing from 16 to 24 bytes copies 16 and leaves the last 8 zero; shrinking to 8 copies
// 8. A NULL OldBuffer makes it a plain zeroed allocation.
VOID *
EFIAPI
ReallocatePool (
  IN UINTN  OldSize,
  IN UINTN  NewSize,
  IN VOID   *OldBuffer
  )
{
  VOID  *NewBuffer = AllocateZeroPool (NewSize);

  // When the allocation fails the old buffer is neither copied nor freed, so the caller still owns
  // it and must keep its pointer.
  if ((NewBuffer != NULL) && (OldBuffer != NULL)) {
    CopyMem (NewBuffer, OldBuffer, MIN (OldSize, NewSize));
    FreePool (OldBuffer);
  }

  return NewBuffer;
}

// Takes buffers from any of the pool functions above, since the firmware keeps track of their type
// and size.
VOID
EFIAPI
FreePool (
  IN VOID  *Buffer
  )
{
  gBS->FreePool (Buffer);
}
