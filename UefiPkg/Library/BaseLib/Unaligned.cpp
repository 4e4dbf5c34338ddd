/** @file
  Little-endian loads and stores at any byte address.
**/
#include <Base.h>
#include <Library/BaseLib.h>

namespace {

// Goes from the highest address down, so the byte at the lowest address ends up lowest: 44 33 22
// 11 builds 0x11, 0x1122, 0x112233, 0x11223344. Count must not exceed 8, or the first bytes read
// are shifted out.
UINT64
ReadBytes (
  IN CONST VOID  *Buffer,
  IN UINTN       Count
  )
{
  CONST UINT8  *Byte;
  UINT64       Value;

  Byte  = (CONST UINT8 *)Buffer;
  Value = 0;
  while (Count > 0) {
    Count--;
    Value = (Value << 8) | Byte[Count];
  }

  return Value;
}

// Stores the low byte first and drops whatever lies above Count bytes. Single-byte access is what
// removes the alignment requirement.
VOID
WriteBytes (
  OUT VOID   *Buffer,
  IN  UINTN  Count,
  IN  UINT64 Value
  )
{
  UINT8  *Byte;
  UINTN  Index;

  Byte = (UINT8 *)Buffer;
  for (Index = 0; Index < Count; Index++, Value >>= 8) {
    Byte[Index] = (UINT8)Value;
  }
}

} // namespace

UINT16
EFIAPI
ReadUnaligned16 (
  IN CONST UINT16  *Buffer
  )
{
  return (UINT16)ReadBytes (Buffer, 2);
}

UINT16
EFIAPI
WriteUnaligned16 (
  OUT UINT16  *Buffer,
  IN  UINT16  Value
  )
{
  WriteBytes (Buffer, 2, Value);
  return Value;
}

UINT32
EFIAPI
ReadUnaligned24 (
  IN CONST UINT32  *Buffer
  )
{
  // Three bytes are read despite the UINT32 pointer; the top 8 bits of the result are 0.
  return (UINT32)ReadBytes (Buffer, 3);
}

UINT32
EFIAPI
WriteUnaligned24 (
  OUT UINT32  *Buffer,
  IN  UINT32  Value
  )
{
  WriteBytes (Buffer, 3, Value);
  // Returns Value whole, including the top byte that was not stored.
  return Value;
}

UINT32
EFIAPI
ReadUnaligned32 (
  IN CONST UINT32  *Buffer
  )
{
  return (UINT32)ReadBytes (Buffer, 4);
}

UINT32
EFIAPI
WriteUnaligned32 (
  OUT UINT32  *Buffer,
  IN  UINT32  Value
  )
{
  WriteBytes (Buffer, 4, Value);
  return Value;
}

UINT64
EFIAPI
ReadUnaligned64 (
  IN CONST UINT64  *Buffer
  )
{
  return ReadBytes (Buffer, 8);
}

UINT64
EFIAPI
WriteUnaligned64 (
  OUT UINT64  *Buffer,
  IN  UINT64  Value
  )
{
  WriteBytes (Buffer, 8, Value);
  return Value;
}
