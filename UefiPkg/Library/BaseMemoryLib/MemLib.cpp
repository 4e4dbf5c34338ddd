/** @file
  Copy, fill, compare and scan memory; GUID helpers.

  Copy and byte fill go through the compiler's memmove and memset: the
  host's C library in the host build, CompilerIntrinsics.cpp in the image.
**/
#include <Base.h>
#include <Library/BaseMemoryLib.h>

namespace {

// Stores Length / sizeof (T) copies of Value back to back and leaves a partial element at the end
// untouched. For a UINT16 and a Length of 7, three elements fill bytes 0 to 5 and byte 6 keeps its
// content.
template <typename T>
VOID *
FillElements (
  OUT VOID   *Buffer,
  IN  UINTN  Length,
  IN  T      Value
  )
{
  UINT8  *Element;
  UINTN  Count;

  if (Buffer == NULL) {
    return Buffer;
  }

  Element = (UINT8 *)Buffer;
  for (Count = Length / sizeof (T); Count > 0; Count--, Element += sizeof (T)) {
    // Buffer may start at an odd address, so the element is copied as bytes; a store through a T
    // pointer would need T's alignment.
    __builtin_memcpy (Element, &Value, sizeof (T));
  }

  return Buffer;
}

// Tests only offsets from Buffer that are multiples of sizeof (T) and returns the first match, or
// NULL. A value that straddles two elements is not found, and a partial element at the end is not
// read.
template <typename T>
VOID *
ScanElements (
  IN CONST VOID  *Buffer,
  IN UINTN       Length,
  IN T           Value
  )
{
  CONST UINT8  *Element;
  UINTN        Count;
  T            Current;

  if (Buffer == NULL) {
    return NULL;
  }

  Element = (CONST UINT8 *)Buffer;
  for (Count = Length / sizeof (T); Count > 0; Count--, Element += sizeof (T)) {
    __builtin_memcpy (&Current, Element, sizeof (T));
    if (Current == Value) {
      return const_cast<UINT8 *>(Element);
    }
  }

  return NULL;
}

} // namespace

// The ranges may overlap in either direction, because memmove does the work. A null pointer on
// either side turns the call into a no-op that still returns DestinationBuffer, so the result does
// not tell whether bytes were copied.
VOID *
EFIAPI
CopyMem (
  OUT VOID        *DestinationBuffer,
  IN  CONST VOID  *SourceBuffer,
  IN  UINTN       Length
  )
{
  if ((Length == 0) || (DestinationBuffer == SourceBuffer) ||
      (DestinationBuffer == NULL) || (SourceBuffer == NULL))
  {
    return DestinationBuffer;
  }

  return __builtin_memmove (DestinationBuffer, SourceBuffer, Length);
}

VOID *
EFIAPI
SetMem (
  OUT VOID   *Buffer,
  IN  UINTN  Length,
  IN  UINT8  Value
  )
{
  if ((Length == 0) || (Buffer == NULL)) {
    return Buffer;
  }

  return __builtin_memset (Buffer, Value, Length);
}

VOID *
EFIAPI
SetMem16 (
  OUT VOID    *Buffer,
  IN  UINTN   Length,
  IN  UINT16  Value
  )
{
  return FillElements (Buffer, Length, Value);
}

VOID *
EFIAPI
SetMem32 (
  OUT VOID    *Buffer,
  IN  UINTN   Length,
  IN  UINT32  Value
  )
{
  return FillElements (Buffer, Length, Value);
}

VOID *
EFIAPI
SetMem64 (
  OUT VOID    *Buffer,
  IN  UINTN   Length,
  IN  UINT64  Value
  )
{
  return FillElements (Buffer, Length, Value);
}

// The type of Value selects the template instance, so the element size follows UINTN: eight bytes
// on a 64-bit target.
VOID *
EFIAPI
SetMemN (
  OUT VOID   *Buffer,
  IN  UINTN  Length,
  IN  UINTN  Value
  )
{
  return FillElements (Buffer, Length, Value);
}

VOID *
EFIAPI
ZeroMem (
  OUT VOID   *Buffer,
  IN  UINTN  Length
  )
{
  return SetMem (Buffer, Length, 0);
}

// The result is the difference of the first unequal bytes, taken as unsigned: 0x80 against 0x01
// gives 127. A null pointer also yields 0, so a caller that must tell null from equal has to test
// for it first, as CompareGuid does.
INTN
EFIAPI
CompareMem (
  IN CONST VOID  *DestinationBuffer,
  IN CONST VOID  *SourceBuffer,
  IN UINTN       Length
  )
{
  CONST UINT8  *Left;
  CONST UINT8  *Right;
  UINT64       LeftWord;
  UINT64       RightWord;

  if ((Length == 0) || (DestinationBuffer == SourceBuffer) ||
      (DestinationBuffer == NULL) || (SourceBuffer == NULL))
  {
    return 0;
  }

  Left  = (CONST UINT8 *)DestinationBuffer;
  Right = (CONST UINT8 *)SourceBuffer;

  //
  // Eight bytes at a time while they match, then byte by byte to find the
  // first difference.
  //
  while (Length >= sizeof (UINT64)) {
    __builtin_memcpy (&LeftWord, Left, sizeof (UINT64));
    __builtin_memcpy (&RightWord, Right, sizeof (UINT64));
    // The pointers still stand on the unequal words when the loop ends, so the byte loop finds the
    // difference within these eight bytes. Comparing the words by size would let the last byte
    // decide on a little-endian machine.
    if (LeftWord != RightWord) {
      break;
    }

    Left   += sizeof (UINT64);
    Right  += sizeof (UINT64);
    Length -= sizeof (UINT64);
  }

  for ( ; Length > 0; Length--, Left++, Right++) {
    if (*Left != *Right) {
      return (INTN)*Left - (INTN)*Right;
    }
  }

  return 0;
}

VOID *
EFIAPI
ScanMem8 (
  IN CONST VOID  *Buffer,
  IN UINTN       Length,
  IN UINT8       Value
  )
{
  return ScanElements (Buffer, Length, Value);
}

VOID *
EFIAPI
ScanMem16 (
  IN CONST VOID  *Buffer,
  IN UINTN       Length,
  IN UINT16      Value
  )
{
  return ScanElements (Buffer, Length, Value);
}

VOID *
EFIAPI
ScanMem32 (
  IN CONST VOID  *Buffer,
  IN UINTN       Length,
  IN UINT32      Value
  )
{
  return ScanElements (Buffer, Length, Value);
}

VOID *
EFIAPI
ScanMem64 (
  IN CONST VOID  *Buffer,
  IN UINTN       Length,
  IN UINT64      Value
  )
{
  return ScanElements (Buffer, Length, Value);
}

VOID *
EFIAPI
ScanMemN (
  IN CONST VOID  *Buffer,
  IN UINTN       Length,
  IN UINTN       Value
  )
{
  return ScanElements (Buffer, Length, Value);
}

GUID *
EFIAPI
CopyGuid (
  OUT GUID        *DestinationGuid,
  IN  CONST GUID  *SourceGuid
  )
{
  return (GUID *)CopyMem (DestinationGuid, SourceGuid, sizeof (GUID));
}

BOOLEAN
EFIAPI
CompareGuid (
  IN CONST GUID  *Guid1,
  IN CONST GUID  *Guid2
  )
{
  // CompareMem reports 0 for a null pointer, so null is settled here: two null pointers are equal,
  // a single one is not.
  if ((Guid1 == NULL) || (Guid2 == NULL)) {
    return (BOOLEAN)(Guid1 == Guid2);
  }

  return (BOOLEAN)(CompareMem (Guid1, Guid2, sizeof (GUID)) == 0);
}

VOID *
EFIAPI
ScanGuid (
  IN CONST VOID  *Buffer,
  IN UINTN       Length,
  IN CONST GUID  *Guid
  )
{
  CONST UINT8  *Entry;
  UINTN        Count;

  // A null Guid passed on to CompareMem would compare as equal and make the first entry a match.
  if ((Buffer == NULL) || (Guid == NULL)) {
    return NULL;
  }

  Entry = (CONST UINT8 *)Buffer;
  for (Count = Length / sizeof (GUID); Count > 0; Count--, Entry += sizeof (GUID)) {
    if (CompareMem (Entry, Guid, sizeof (GUID)) == 0) {
      return const_cast<UINT8 *>(Entry);
    }
  }

  return NULL;
}

BOOLEAN
EFIAPI
IsZeroGuid (
  IN CONST GUID  *Guid
  )
{
  return IsZeroBuffer (Guid, sizeof (GUID));
}

BOOLEAN
EFIAPI
IsZeroBuffer (
  IN CONST VOID  *Buffer,
  IN UINTN       Length
  )
{
  CONST UINT8  *Byte;

  // A null buffer counts as zero only when it is also empty, which makes IsZeroGuid return FALSE
  // for a null GUID.
  if (Buffer == NULL) {
    return (BOOLEAN)(Length == 0);
  }

  for (Byte = (CONST UINT8 *)Buffer; Length > 0; Length--, Byte++) {
    if (*Byte != 0) {
      return FALSE;
    }
  }

  return TRUE;
}
