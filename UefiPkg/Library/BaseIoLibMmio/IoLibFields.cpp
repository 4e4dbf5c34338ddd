/** @file
  Read-modify-write and bit-field forms of the MMIO accesses, built on the
  plain reads and writes of the instance.
**/
#include <Base.h>
#include <Library/IoLib.h>
#include <Library/BaseLib.h>

// Builds the register update and bit-field helpers for four access widths, plus two routines that
// copy 32-bit words between memory and a register range. Each generated update does one MMIO read,
// computes the new value in the processor and does one MMIO write, returning the value written;
// nothing makes the pair atomic, so callers sharing a register must serialize. The bit-field forms
// leave the masking to BaseLib, whose functions hand back the operand unchanged for an invalid bit
// range, so the register is still written with what was read.
#define MMIO_FIELDS(Bits, Type)                                                                  \
  Type EFIAPI MmioOr##Bits (UINTN Address, Type OrData)                                          \
  {                                                                                              \
    return MmioWrite##Bits (Address, (Type)(MmioRead##Bits (Address) | OrData));                 \
  }                                                                                              \
  Type EFIAPI MmioAnd##Bits (UINTN Address, Type AndData)                                        \
  {                                                                                              \
    return MmioWrite##Bits (Address, (Type)(MmioRead##Bits (Address) & AndData));                \
  }                                                                                              \
  Type EFIAPI MmioAndThenOr##Bits (UINTN Address, Type AndData, Type OrData)                     \
  {                                                                                              \
    return MmioWrite##Bits (Address, (Type)((MmioRead##Bits (Address) & AndData) | OrData));     \
  }                                                                                              \
  Type EFIAPI MmioBitFieldRead##Bits (UINTN Address, UINTN StartBit, UINTN EndBit)               \
  {                                                                                              \
    return BitFieldRead##Bits (MmioRead##Bits (Address), StartBit, EndBit);                      \
  }                                                                                              \
  Type EFIAPI MmioBitFieldWrite##Bits (UINTN Address, UINTN StartBit, UINTN EndBit, Type Value)  \
  {                                                                                              \
    return MmioWrite##Bits (Address, BitFieldWrite##Bits (MmioRead##Bits (Address), StartBit, EndBit, Value)); \
  }                                                                                              \
  Type EFIAPI MmioBitFieldOr##Bits (UINTN Address, UINTN StartBit, UINTN EndBit, Type OrData)    \
  {                                                                                              \
    return MmioWrite##Bits (Address, BitFieldOr##Bits (MmioRead##Bits (Address), StartBit, EndBit, OrData)); \
  }                                                                                              \
  Type EFIAPI MmioBitFieldAnd##Bits (UINTN Address, UINTN StartBit, UINTN EndBit, Type AndData)  \
  {                                                                                              \
    return MmioWrite##Bits (Address, BitFieldAnd##Bits (MmioRead##Bits (Address), StartBit, EndBit, AndData)); \
  }                                                                                              \
  Type EFIAPI MmioBitFieldAndThenOr##Bits (UINTN Address, UINTN StartBit, UINTN EndBit, Type AndData, Type OrData) \
  {                                                                                              \
    return MmioWrite##Bits (Address, BitFieldAndThenOr##Bits (MmioRead##Bits (Address), StartBit, EndBit, AndData, OrData)); \
  }

// The cast to Type in the macro matters for the 8-bit and 16-bit forms, where the operators work
// on int and the result must be narrowed again.
MMIO_FIELDS (8, UINT8)
MMIO_FIELDS (16, UINT16)
MMIO_FIELDS (32, UINT32)
MMIO_FIELDS (64, UINT64)

UINT32 *
EFIAPI
MmioReadBuffer32 (
  IN  UINTN   StartAddress,
  IN  UINTN   Length,
  OUT UINT32  *Buffer
  )
{
  // Buffer moves during the loop, so its start is kept for the return value.
  UINT32  *ReturnBuffer = Buffer;

  // Length counts bytes, and a tail shorter than a word is not read: a Length of 10 reads two
  // words and leaves the last 2 bytes of Buffer untouched. The address advances with each word, so
  // this suits a register range, not a single FIFO register.
  for ( ; Length >= sizeof (UINT32); Length -= sizeof (UINT32), StartAddress += sizeof (UINT32)) {
    *Buffer++ = MmioRead32 (StartAddress);
  }

  return ReturnBuffer;
}

// Mirror of MmioReadBuffer32: words go out in ascending address order, and a tail of 1 to 3 bytes
// is not written.
UINT32 *
EFIAPI
MmioWriteBuffer32 (
  IN UINTN         StartAddress,
  IN UINTN         Length,
  IN CONST UINT32  *Buffer
  )
{
  // The cast drops CONST only to fit the return type; the loop just reads through Buffer.
  UINT32  *ReturnBuffer = (UINT32 *)Buffer;

  for ( ; Length >= sizeof (UINT32); Length -= sizeof (UINT32), StartAddress += sizeof (UINT32)) {
    MmioWrite32 (StartAddress, *Buffer++);
  }

  return ReturnBuffer;
}
