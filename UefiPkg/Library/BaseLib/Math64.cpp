/** @file
  64-bit multiply, divide and shift, bit scans, byte swaps and bit fields.
**/
#include <Base.h>
#include <Library/BaseLib.h>

// Supplies 64-bit arithmetic with a defined result where the plain C++ operator has none: division
// by zero, oversized shift counts and bit scans of zero. The narrower divide forms all end in
// DivU64x64Remainder, and the wider byte swaps are built from the narrower ones. The bit-field
// functions share one path: a range check, a mask, then FieldAndThenOr, which the write, OR and
// AND forms call with a neutral or clearing operand.
UINT64
EFIAPI
MultU64x32 (
  IN UINT64  Multiplicand,
  IN UINT32  Multiplier
  )
{
  return Multiplicand * Multiplier;
}

UINT64
EFIAPI
MultU64x64 (
  IN UINT64  Multiplicand,
  IN UINT64  Multiplier
  )
{
  return Multiplicand * Multiplier;
}

INT64
EFIAPI
MultS64x64 (
  IN INT64  Multiplicand,
  IN INT64  Multiplier
  )
{
  //
  // Two's complement product, wrapping like the hardware multiply.
  //
  return (INT64)((UINT64)Multiplicand * (UINT64)Multiplier);
}

UINT64
EFIAPI
DivU64x64Remainder (
  IN  UINT64  Dividend,
  IN  UINT64  Divisor,
  OUT UINT64  *Remainder OPTIONAL
  )
{
  UINT64  Quotient;

  // A zero Divisor gives quotient 0, so the remainder computed below equals the whole Dividend.
  // Otherwise 17 by 5 gives 3 and 17 - 3 * 5 = 2.
  Quotient = (Divisor == 0) ? 0 : Dividend / Divisor;
  if (Remainder != NULL) {
    *Remainder = Dividend - Quotient * Divisor;
  }

  return Quotient;
}

UINT64
EFIAPI
DivU64x32Remainder (
  IN  UINT64  Dividend,
  IN  UINT32  Divisor,
  OUT UINT32  *Remainder OPTIONAL
  )
{
  UINT64  Rest;
  UINT64  Quotient;

  // Rest is 64 bits wide although a remainder under a non-zero 32-bit Divisor fits in 32; with a
  // zero Divisor it is the Dividend, of which the caller receives the low 32 bits.
  Quotient = DivU64x64Remainder (Dividend, Divisor, &Rest);
  if (Remainder != NULL) {
    *Remainder = (UINT32)Rest;
  }

  return Quotient;
}

UINT64
EFIAPI
DivU64x32 (
  IN UINT64  Dividend,
  IN UINT32  Divisor
  )
{
  return DivU64x64Remainder (Dividend, Divisor, NULL);
}

UINT32
EFIAPI
ModU64x32 (
  IN UINT64  Dividend,
  IN UINT32  Divisor
  )
{
  UINT32  Remainder;

  DivU64x32Remainder (Dividend, Divisor, &Remainder);
  return Remainder;
}

INT64
EFIAPI
DivS64x64Remainder (
  IN  INT64  Dividend,
  IN  INT64  Divisor,
  OUT INT64  *Remainder OPTIONAL
  )
{
  INT64  Quotient;

  if (Divisor == 0) {
    Quotient = 0;
  } else if ((Divisor == -1) && (Dividend == (INT64)MAX_BIT)) {
    // The most negative value divided by -1 does not fit in INT64 and would overflow in C++. The
    // quotient wraps back to Dividend, and the unsigned arithmetic below then yields remainder 0.
    Quotient = Dividend;
  } else {
    // Division truncates toward zero, so the remainder takes the sign of Dividend: -7 by 2 gives
    // -3 and remainder -1.
    Quotient = Dividend / Divisor;
  }

  if (Remainder != NULL) {
    *Remainder = (INT64)((UINT64)Dividend - (UINT64)Quotient * (UINT64)Divisor);
  }

  return Quotient;
}

UINT64
EFIAPI
LShiftU64 (
  IN UINT64  Operand,
  IN UINTN   Count
  )
{
  // Shifting by the operand's width or more is undefined in C++, so such counts are answered with
  // 0 explicitly.
  return (Count >= 64) ? 0 : Operand << Count;
}

UINT64
EFIAPI
RShiftU64 (
  IN UINT64  Operand,
  IN UINTN   Count
  )
{
  return (Count >= 64) ? 0 : Operand >> Count;
}

UINT64
EFIAPI
ARShiftU64 (
  IN UINT64  Operand,
  IN UINTN   Count
  )
{
  // The signed cast makes the shift copy the sign bit downwards. Counts of 64 and more are clamped
  // to 63, which leaves all zeros or all ones according to the sign.
  return (UINT64)((INT64)Operand >> ((Count >= 64) ? 63 : Count));
}

INTN
EFIAPI
HighBitSet32 (
  IN UINT32  Operand
  )
{
  // The builtin is undefined for 0, hence the separate -1. For 0x50 there are 25 leading zeros,
  // giving bit 6.
  return (Operand == 0) ? -1 : 31 - __builtin_clz (Operand);
}

INTN
EFIAPI
HighBitSet64 (
  IN UINT64  Operand
  )
{
  return (Operand == 0) ? -1 : 63 - __builtin_clzll (Operand);
}

INTN
EFIAPI
LowBitSet32 (
  IN UINT32  Operand
  )
{
  // Counts trailing zeros, so 0x50 gives bit 4; zero is kept away from the builtin here as well.
  return (Operand == 0) ? -1 : __builtin_ctz (Operand);
}

INTN
EFIAPI
LowBitSet64 (
  IN UINT64  Operand
  )
{
  return (Operand == 0) ? -1 : __builtin_ctzll (Operand);
}

UINT32
EFIAPI
GetPowerOfTwo32 (
  IN UINT32  Operand
  )
{
  // Rounds down to a power of two: 0x50 has its highest bit at 6 and gives 0x40. The zero test
  // also prevents a shift by -1.
  return (Operand == 0) ? 0 : 1u << HighBitSet32 (Operand);
}

UINT64
EFIAPI
GetPowerOfTwo64 (
  IN UINT64  Operand
  )
{
  return (Operand == 0) ? 0 : 1ull << HighBitSet64 (Operand);
}

UINT16
EFIAPI
SwapBytes16 (
  IN UINT16  Value
  )
{
  // Value is promoted to int, so the left shift keeps bits above 15 until the cast drops them.
  return (UINT16)((Value << 8) | (Value >> 8));
}

UINT32
EFIAPI
SwapBytes32 (
  IN UINT32  Value
  )
{
  // Each half is swapped and the halves trade places: 0x12345678 becomes 0x78560000 | 0x3412.
  return ((UINT32)SwapBytes16 ((UINT16)Value) << 16) | SwapBytes16 ((UINT16)(Value >> 16));
}

UINT64
EFIAPI
SwapBytes64 (
  IN UINT64  Value
  )
{
  return ((UINT64)SwapBytes32 ((UINT32)Value) << 32) | SwapBytes32 ((UINT32)(Value >> 32));
}

//
// Bit fields.
//
namespace {

// Bit numbers are inclusive and checked against the width of T, so EndBit 8 is valid for a UINT16
// but not for a UINT8.
template <typename T>
constexpr BOOLEAN
FieldInRange (
  IN UINTN  StartBit,
  IN UINTN  EndBit
  )
{
  return (BOOLEAN)((StartBit <= EndBit) && (EndBit < sizeof (T) * 8));
}

//
// Mask of bits StartBit..EndBit, valid range only.
//
constexpr UINT64
FieldMask (
  IN UINTN  StartBit,
  IN UINTN  EndBit
  )
{
  UINTN  Width;

  Width = EndBit - StartBit + 1;
  // A full 64-bit field is singled out because 1ull << 64 is undefined; StartBit is then 0. Bits
  // 4..7 give width 4 and 0xF << 4 = 0xF0.
  return ((Width == 64) ? MAX_UINT64 : ((1ull << Width) - 1)) << StartBit;
}

template <typename T>
T
FieldRead (
  IN T      Operand,
  IN UINTN  StartBit,
  IN UINTN  EndBit
  )
{
  if (!FieldInRange<T>(StartBit, EndBit)) {
    // An invalid range reads as 0, which the caller can't tell from a field holding 0.
    return 0;
  }

  return (T)(((UINT64)Operand & FieldMask (StartBit, EndBit)) >> StartBit);
}

//
// (Operand AND (AndData in the field)) OR (OrData in the field); bits
// outside the field are kept.
//
template <typename T>
T
FieldAndThenOr (
  IN T      Operand,
  IN UINTN  StartBit,
  IN UINTN  EndBit,
  IN T      AndData,
  IN T      OrData
  )
{
  UINT64  Mask;
  UINT64  Result;

  if (!FieldInRange<T>(StartBit, EndBit)) {
    // An invalid range changes nothing, so the write, OR and AND forms return Operand as it came.
    return Operand;
  }

  Mask   = FieldMask (StartBit, EndBit);
  // ORing in ~Mask preserves the bits outside the field. With Operand 0xAB, bits 4..7, AndData 0x6
  // and OrData 0x1, the low byte is ANDed with 0x6F to give 0x2B, and the OR with 0x10 below gives
  // 0x3B.
  Result = (UINT64)Operand & ((((UINT64)AndData << StartBit) & Mask) | ~Mask);
  // Masking after the shift discards OrData bits too high for the field, so they can't spill into
  // its neighbours.
  Result = Result | (((UINT64)OrData << StartBit) & Mask);
  return (T)Result;
}

template <typename T>
T
FieldWrite (
  IN T      Operand,
  IN UINTN  StartBit,
  IN UINTN  EndBit,
  IN T      Value
  )
{
  // AndData 0 clears the field first, so Value replaces the old bits instead of merging with them.
  return FieldAndThenOr<T>(Operand, StartBit, EndBit, 0, Value);
}

template <typename T>
T
FieldOr (
  IN T      Operand,
  IN UINTN  StartBit,
  IN UINTN  EndBit,
  IN T      OrData
  )
{
  // All ones leaves the field intact before the OR. The outer cast is needed because ~ on a narrow
  // T yields an int.
  return FieldAndThenOr<T>(Operand, StartBit, EndBit, (T)~(T)0, OrData);
}

template <typename T>
T
FieldAnd (
  IN T      Operand,
  IN UINTN  StartBit,
  IN UINTN  EndBit,
  IN T      AndData
  )
{
  return FieldAndThenOr<T>(Operand, StartBit, EndBit, AndData, 0);
}

} // namespace

// T is deduced from the operand type, so the width in the function name also sets the range limit.
#define DEFINE_BIT_FIELD_FUNCTIONS(Bits)                                                                 \
  UINT##Bits EFIAPI BitFieldRead##Bits (UINT##Bits Operand, UINTN StartBit, UINTN EndBit)                \
  {                                                                                                      \
    return FieldRead (Operand, StartBit, EndBit);                                                        \
  }                                                                                                      \
  UINT##Bits EFIAPI BitFieldWrite##Bits (UINT##Bits Operand, UINTN StartBit, UINTN EndBit,               \
                                         UINT##Bits Value)                                               \
  {                                                                                                      \
    return FieldWrite (Operand, StartBit, EndBit, Value);                                                \
  }                                                                                                      \
  UINT##Bits EFIAPI BitFieldOr##Bits (UINT##Bits Operand, UINTN StartBit, UINTN EndBit,                  \
                                      UINT##Bits OrData)                                                 \
  {                                                                                                      \
    return FieldOr (Operand, StartBit, EndBit, OrData);                                                  \
  }                                                                                                      \
  UINT##Bits EFIAPI BitFieldAnd##Bits (UINT##Bits Operand, UINTN StartBit, UINTN EndBit,                 \
                                       UINT##Bits AndData)                                               \
  {                                                                                                      \
    return FieldAnd (Operand, StartBit, EndBit, AndData);                                                \
  }                                                                                                      \
  UINT##Bits EFIAPI BitFieldAndThenOr##Bits (UINT##Bits Operand, UINTN StartBit, UINTN EndBit,           \
                                             UINT##Bits AndData, UINT##Bits OrData)                      \
  {                                                                                                      \
    return FieldAndThenOr (Operand, StartBit, EndBit, AndData, OrData);                                  \
  }

DEFINE_BIT_FIELD_FUNCTIONS (8)
DEFINE_BIT_FIELD_FUNCTIONS (16)
DEFINE_BIT_FIELD_FUNCTIONS (32)
DEFINE_BIT_FIELD_FUNCTIONS (64)
