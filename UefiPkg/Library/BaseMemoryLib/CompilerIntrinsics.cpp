/** @file
  The C memory functions that the compiler calls on its own (structure
  copies, array initialisers, large assignments). Built into the images
  only: the host build uses the C library's.

  The bodies must not be turned back into calls to themselves, so the
  compiler's recognition of copy and fill loops is switched off here.
**/
#include <Base.h>

#if defined (__clang__)
#define NO_LIBCALL_LOWERING  __attribute__ ((no_builtin))
#else
#define NO_LIBCALL_LOWERING  __attribute__ ((optimize ("no-tree-loop-distribute-patterns")))
#endif

namespace {

constexpr UINTN  WORD = sizeof (UINT64);

inline BOOLEAN
WordAligned (
  IN CONST VOID  *Pointer
  )
{
  return (BOOLEAN)(((UINTN)Pointer & (WORD - 1)) == 0);
}

} // namespace

extern "C" {

NO_LIBCALL_LOWERING void *
memcpy (
  void        *Destination,
  const void  *Source,
  size_t      Count
  )
{
  UINT8        *To;
  CONST UINT8  *From;

  To   = (UINT8 *)Destination;
  From = (CONST UINT8 *)Source;
  if (WordAligned (To) && WordAligned (From)) {
    for ( ; Count >= WORD; Count -= WORD, To += WORD, From += WORD) {
      *(UINT64 *)To = *(CONST UINT64 *)From;
    }
  }

  for ( ; Count > 0; Count--) {
    *To++ = *From++;
  }

  return Destination;
}

NO_LIBCALL_LOWERING void *
memmove (
  void        *Destination,
  const void  *Source,
  size_t      Count
  )
{
  UINT8        *To;
  CONST UINT8  *From;

  To   = (UINT8 *)Destination;
  From = (CONST UINT8 *)Source;
  if ((To <= From) || (To >= From + Count)) {
    return memcpy (Destination, Source, Count);
  }

  //
  // Destination starts inside Source: copy from the end backwards.
  //
  To   += Count;
  From += Count;
  if (WordAligned (To) && WordAligned (From)) {
    for ( ; Count >= WORD; Count -= WORD) {
      To   -= WORD;
      From -= WORD;
      *(UINT64 *)To = *(CONST UINT64 *)From;
    }
  }

  for ( ; Count > 0; Count--) {
    *--To = *--From;
  }

  return Destination;
}

NO_LIBCALL_LOWERING void *
memset (
  void    *Buffer,
  int     Value,
  size_t  Count
  )
{
  UINT8   *To;
  UINT64  Pattern;

  To      = (UINT8 *)Buffer;
  Pattern = (UINT8)Value * 0x0101010101010101ULL;
  for ( ; (Count > 0) && !WordAligned (To); Count--) {
    *To++ = (UINT8)Value;
  }

  for ( ; Count >= WORD; Count -= WORD, To += WORD) {
    *(UINT64 *)To = Pattern;
  }

  for ( ; Count > 0; Count--) {
    *To++ = (UINT8)Value;
  }

  return Buffer;
}

NO_LIBCALL_LOWERING int
memcmp (
  const void  *Buffer1,
  const void  *Buffer2,
  size_t      Count
  )
{
  CONST UINT8  *Left;
  CONST UINT8  *Right;

  Left  = (CONST UINT8 *)Buffer1;
  Right = (CONST UINT8 *)Buffer2;
  for ( ; Count > 0; Count--, Left++, Right++) {
    if (*Left != *Right) {
      return (int)*Left - (int)*Right;
    }
  }

  return 0;
}

} // extern "C"
