/** @file
  BaseMemoryLib: overlapping copies, fills of wide elements at odd
  addresses, comparison results, scans and GUID helpers.
**/
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include <Base.h>
#include <Library/BaseMemoryLib.h>

namespace {

// Each case runs on 32 bytes holding 1 to 32, with std::memmove on a second copy as the reference.
// The offsets cover moves down and up, a move that ends exactly at the last byte (1 + 31), equal
// pointers and a zero length.
TEST (BaseMemoryLib, CopyMemHandlesOverlapBothWays)
{
  struct {
    UINTN    To;
    UINTN    From;
    UINTN    Length;
  } const  Cases[] = {
    { 0, 3, 20 }, { 3, 0, 20 }, { 1, 0, 31 }, { 0, 1, 31 }, { 8, 0, 16 }, { 5, 5, 10 }, { 0, 0, 0 },
  };

  for (const auto &C : Cases) {
    std::vector<UINT8>  Buffer (32);
    std::vector<UINT8>  Expected;

    std::iota (Buffer.begin (), Buffer.end (), 1);
    Expected = Buffer;
    std::memmove (Expected.data () + C.To, Expected.data () + C.From, C.Length);
    EXPECT_EQ (CopyMem (Buffer.data () + C.To, Buffer.data () + C.From, C.Length), Buffer.data () + C.To);
    EXPECT_EQ (Buffer, Expected) << "to " << C.To << " from " << C.From << " length " << C.Length;
  }
}

// The 0xEE background shows which bytes a fill left alone. The expected bytes assume little-endian
// storage, so 0x1234 puts 0x34 first.
TEST (BaseMemoryLib, FillsWriteWholeElementsAtAnyAlignment)
{
  UINT8  Bytes[20];

  std::memset (Bytes, 0xEE, sizeof (Bytes));
  SetMem16 (Bytes + 1, 7, 0x1234);                  // three elements; the odd byte stays
  EXPECT_EQ (Bytes[1], 0x34);
  EXPECT_EQ (Bytes[6], 0x12);
  EXPECT_EQ (Bytes[7], 0xEE);

  std::memset (Bytes, 0xEE, sizeof (Bytes));
  // Two elements cover bytes 3 to 18, so byte 18 is the high byte of the second and byte 19 is the
  // first one past the fill.
  SetMem64 (Bytes + 3, 16, 0x0102030405060708ULL);
  EXPECT_EQ (Bytes[3], 0x08);
  EXPECT_EQ (Bytes[18], 0x01);
  EXPECT_EQ (Bytes[19], 0xEE);

  std::memset (Bytes, 0xEE, sizeof (Bytes));
  SetMem32 (Bytes, 8, 0xA1B2C3D4);
  SetMem (Bytes + 8, 4, 0x5A);
  ZeroMem (Bytes + 12, 4);
  EXPECT_EQ (Bytes[4], 0xD4);
  EXPECT_EQ (Bytes[11], 0x5A);
  EXPECT_TRUE (IsZeroBuffer (Bytes + 12, 4));
  EXPECT_FALSE (IsZeroBuffer (Bytes + 11, 5));
  EXPECT_EQ (Bytes[16], 0xEE);
}

// The first 16 bytes match as two words; the difference at index 19 lies inside the third, so both
// loops of CompareMem run.
TEST (BaseMemoryLib, CompareMemReturnsTheFirstDifference)
{
  UINT8  Left[24]  = { 0 };
  UINT8  Right[24] = { 0 };

  EXPECT_EQ (CompareMem (Left, Right, sizeof (Left)), 0);
  Left[19]  = 0x80;                                 // bytes compare unsigned
  Right[19] = 0x01;
  // A second, later difference must not influence the result.
  Left[21]  = 0x01;
  EXPECT_EQ (CompareMem (Left, Right, sizeof (Left)), 0x7F);
  EXPECT_EQ (CompareMem (Right, Left, sizeof (Left)), -0x7F);
  // A length of 19 ends at index 18, just before the difference.
  EXPECT_EQ (CompareMem (Left, Right, 19), 0);
  EXPECT_EQ (CompareMem (Left, Right, 0), 0);
}

TEST (BaseMemoryLib, ScansAndGuids)
{
  UINT16  Words[4] = { 1, 0x0203, 3, 0x0203 };
  UINT8   *Bytes   = (UINT8 *)Words;

  EXPECT_EQ (ScanMem16 (Words, sizeof (Words), 0x0203), &Words[1]);
  EXPECT_EQ (ScanMem16 (Words, 3, 0x0203), nullptr);    // only whole elements
  EXPECT_EQ (ScanMem8 (Words, sizeof (Words), 0x03), Bytes + 2);
  // This value does occur at byte offset 2, but a 32-bit scan looks only at offsets 0 and 4.
  EXPECT_EQ (ScanMem32 (Words, sizeof (Words), 0x00030203), nullptr);
  EXPECT_EQ (ScanMem32 (Words, sizeof (Words), 0x02030003), &Words[2]);

  const GUID  Guid = { 0x8BE4DF61, 0x93CA, 0x11D2, { 0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C } };
  GUID        Copy = {};
  GUID        Table[3] = {};

  EXPECT_TRUE (IsZeroGuid (&Copy));
  EXPECT_EQ (CopyGuid (&Copy, &Guid), &Copy);
  EXPECT_TRUE (CompareGuid (&Copy, &Guid));
  EXPECT_FALSE (IsZeroGuid (&Copy));
  Copy.Data4[7] ^= 1;
  EXPECT_FALSE (CompareGuid (&Copy, &Guid));
  Table[2] = Guid;
  EXPECT_EQ (ScanGuid (Table, sizeof (Table), &Guid), &Table[2]);
  // One byte less leaves two whole entries (47 / 16), so the match in the third is out of reach.
  EXPECT_EQ (ScanGuid (Table, sizeof (Table) - 1, &Guid), nullptr);
}

} // namespace
