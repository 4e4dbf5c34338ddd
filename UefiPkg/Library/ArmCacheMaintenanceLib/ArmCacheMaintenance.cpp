/** @file
  Cache maintenance by virtual address to the point of coherency, line by
  line, with the line sizes read from CTR_EL0.
**/
#include <Base.h>
#include <Library/CacheMaintenanceLib.h>

// Applies one cache instruction to each line a range touches, then waits for completion. The three
// data operations come from one macro, and the instruction-cache routine uses the write-back one
// first.
STATIC
UINTN
DataCacheLineLength (
  VOID
  )
{
  UINT64  Ctr;

  __asm__ volatile ("mrs %0, ctr_el0" : "=r" (Ctr));
  // The field is the base-2 logarithm of the line size in 4-byte words: 4 gives 4 << 4 = 64 bytes.
  return 4u << ((Ctr >> 16) & 0xF);
}

STATIC
UINTN
InstructionCacheLineLength (
  VOID
  )
{
  UINT64  Ctr;

  __asm__ volatile ("mrs %0, ctr_el0" : "=r" (Ctr));
  return 4u << (Ctr & 0xF);
}

// Rounding down covers a partly used first line: with 64-byte lines, 0x1010 and length 0x40 touch
// 0x1000 and 0x1040.
#define DATA_CACHE_RANGE(Name, Instruction)                                   \
  VOID *EFIAPI Name (VOID *Address, UINTN Length)                             \
  {                                                                           \
    UINTN  Line  = DataCacheLineLength ();                                    \
    UINTN  Start = (UINTN)Address & ~(Line - 1);                              \
    UINTN  End   = (UINTN)Address + Length;                                   \
    for (UINTN Va = Start; Va < End; Va += Line) {                            \
      __asm__ volatile (Instruction ", %0" : : "r" (Va) : "memory");          \
    }                                                                         \
    __asm__ volatile ("dsb sy" : : : "memory");                               \
    return Address;                                                           \
  }

DATA_CACHE_RANGE (WriteBackDataCacheRange, "dc cvac")
DATA_CACHE_RANGE (InvalidateDataCacheRange, "dc ivac")
DATA_CACHE_RANGE (WriteBackInvalidateDataCacheRange, "dc civac")

VOID *
EFIAPI
InvalidateInstructionCacheRange (
  IN VOID   *Address,
  IN UINTN  Length
  )
{
  UINTN  Line  = InstructionCacheLineLength ();
  UINTN  Start = (UINTN)Address & ~(Line - 1);
  UINTN  End   = (UINTN)Address + Length;

  // New code must leave the data cache before the instruction lines go, or a refill could fetch
  // old bytes.
  WriteBackDataCacheRange (Address, Length);
  for (UINTN Va = Start; Va < End; Va += Line) {
    __asm__ volatile ("ic ivau, %0" : : "r" (Va) : "memory");
  }

  // The ISB discards instructions already fetched.
  __asm__ volatile ("dsb sy\n\tisb" : : : "memory");
  return Address;
}
