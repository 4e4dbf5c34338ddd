/** @file
  BaseLib: CRC-32 against zlib, checksums, linked lists, 64-bit arithmetic,
  bit fields and unaligned access.
**/
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include <Base.h>
#include <Library/BaseLib.h>

namespace {

// The generator has a fixed seed, so a failing round can be repeated with the same data.
TEST (BaseLibCrc32, MatchesZlibOverRandomBuffers)
{
  std::mt19937        Random (0x5EED);
  std::vector<UINT8>  Data (70000);

  for (UINT8 &Byte : Data) {
    Byte = (UINT8)Random ();
  }

  //
  // Random lengths and start offsets (so every alignment is covered).
  //
  for (int Round = 0; Round < 500; Round++) {
    UINTN  Offset = Random () % 64;
    // The first 70 rounds use lengths 0 to 69 in order, so every short length is tried once; later
    // ones are random. The remainder keeps Offset + Length inside Data.
    UINTN  Length = (Round < 70) ? (UINTN)Round : Random () % (Data.size () - Offset);

    SCOPED_TRACE (testing::Message () << "offset " << Offset << " length " << Length);
    EXPECT_EQ (CalculateCrc32 (Data.data () + Offset, Length),
               (UINT32)crc32 (0, Data.data () + Offset, (uInt)Length));
  }

  CHAR8  Check[] = "123456789";
  // The standard check value of CRC-32, independent of zlib. A length of 9 leaves out the
  // terminator.
  EXPECT_EQ (CalculateCrc32 (Check, 9), 0xCBF43926u);
  EXPECT_EQ (CalculateCrc32 (Check, 0), 0u);
}

TEST (BaseLibCheckSum, ChecksumMakesTheSumZero)
{
  std::mt19937  Random (7);
  // One byte more than the longest length tried, 256, to hold the appended checksum.
  alignas (8) UINT8  Data[257];

  for (UINTN Length : { (UINTN)0, (UINTN)1, (UINTN)3, (UINTN)64, (UINTN)256 }) {
    for (UINT8 &Byte : Data) {
      Byte = (UINT8)Random ();
    }

    //
    // Appending the checksum to the data gives a sum of zero.
    //
    Data[Length] = CalculateCheckSum8 (Data, Length);
    EXPECT_EQ (CalculateSum8 (Data, Length + 1), 0);
  }

  UINT16  Words[4]  = { 0xFFFF, 0x0002, 0x1000, 0 };
  UINT32  Dwords[3] = { 0xFFFFFFFF, 0x00000002, 0 };
  // Lengths are in bytes, so 6 covers three words. 0xFFFF + 0x0002 wraps to 0x0001, and 0x1000
  // more gives 0x1001.
  EXPECT_EQ (CalculateSum16 (Words, 6), 0x1001);
  // Stored in the spare fourth word, which the 8-byte sum below then includes.
  Words[3] = CalculateCheckSum16 (Words, 6);
  EXPECT_EQ (CalculateSum16 (Words, 8), 0);
  EXPECT_EQ (CalculateSum16 (Words, 7), CalculateSum16 (Words, 6));   // a trailing half element is ignored
  // 0xFFFFFFFF + 2 wraps to 1 in 32 bits.
  EXPECT_EQ (CalculateSum32 (Dwords, 8), 1u);
  Dwords[2] = CalculateCheckSum32 (Dwords, 8);
  EXPECT_EQ (CalculateSum32 (Dwords, 12), 0u);
}

//
// Linked lists: nodes carry an id; Ids() walks the list forwards and checks
// that the backward links agree.
//
struct NODE {
  LIST_ENTRY    Link;
  int           Id;
};

// Fixture with a list of five nodes whose ids equal their positions. Head and the nodes are
// members, so the links stay valid for the whole test.
class BaseLibList : public testing::Test {
protected:
  LIST_ENTRY  Head;
  NODE        Nodes[5];

  // Also called directly by the swap test to restore the order. Head is initialised first, which
  // drops the old chain before the nodes are linked again.
  void
  SetUp (
    ) override
  {
    InitializeListHead (&Head);
    for (int Index = 0; Index < 5; Index++) {
      Nodes[Index].Id = Index;
      InsertTailList (&Head, &Nodes[Index].Link);
    }
  }

  std::vector<int>
  Ids (
    )
  {
    std::vector<int>  Forward;
    std::vector<int>  Backward;

    for (LIST_ENTRY *Link = GetFirstNode (&Head); !IsNull (&Head, Link); Link = GetNextNode (&Head, Link)) {
      // Link is embedded in NODE, so BASE_CR steps back from the member to the node that contains
      // it.
      Forward.push_back (BASE_CR (Link, NODE, Link)->Id);
    }

    for (LIST_ENTRY *Link = Head.BackLink; !IsNull (&Head, Link); Link = GetPreviousNode (&Head, Link)) {
      // Inserted at the front, so that a walk from the tail yields the same order as the forward
      // one.
      Backward.insert (Backward.begin (), BASE_CR (Link, NODE, Link)->Id);
    }

    EXPECT_EQ (Forward, Backward) << "forward and backward links disagree";
    return Forward;
  }

  LIST_ENTRY *
  Link (
    int  Id
    )
  {
    return &Nodes[Id].Link;
  }
};

TEST_F (BaseLibList, InsertRemoveAndQueries)
{
  LIST_ENTRY  Empty;
  NODE        Extra = { {}, 9 };

  EXPECT_EQ (Ids (), (std::vector<int>{ 0, 1, 2, 3, 4 }));
  EXPECT_EQ (InsertHeadList (&Head, &Extra.Link), &Head);
  EXPECT_EQ (Ids (), (std::vector<int>{ 9, 0, 1, 2, 3, 4 }));
  // Removal returns the entry that followed. For the last node, as on the next line, that is the
  // list head.
  EXPECT_EQ (RemoveEntryList (Link (2)), Link (3));
  EXPECT_EQ (RemoveEntryList (Link (4)), &Head);
  EXPECT_EQ (Ids (), (std::vector<int>{ 9, 0, 1, 3 }));
  EXPECT_TRUE (IsNodeAtEnd (&Head, Link (3)));
  EXPECT_FALSE (IsNodeAtEnd (&Head, Link (1)));
  // The head itself never counts as the node at the end, not even in the empty list below, where
  // it is its own neighbour.
  EXPECT_FALSE (IsNodeAtEnd (&Head, &Head));
  EXPECT_FALSE (IsListEmpty (&Head));

  InitializeListHead (&Empty);
  EXPECT_TRUE (IsListEmpty (&Empty));
  EXPECT_TRUE (IsNull (&Empty, GetFirstNode (&Empty)));
  EXPECT_FALSE (IsNodeAtEnd (&Empty, &Empty));
}

// Neighbours get their own rows in both orders because their links point at each other, which a
// plain exchange of links would turn into links to themselves.
TEST_F (BaseLibList, SwapAdjacentAndApart)
{
  struct {
    int                 First;
    int                 Second;
    std::vector<int>    After;
  } const  Cases[] = {
    { 1, 3, { 0, 3, 2, 1, 4 } },     // apart
    { 1, 2, { 0, 2, 1, 3, 4 } },     // First just before Second
    { 2, 1, { 0, 2, 1, 3, 4 } },     // First just after Second
    { 0, 4, { 4, 1, 2, 3, 0 } },     // the ends
    { 4, 0, { 4, 1, 2, 3, 0 } },
    { 2, 2, { 0, 1, 2, 3, 4 } },     // itself
  };

  for (const auto &C : Cases) {
    // Each row starts from 0 1 2 3 4 again, whatever the previous swap left.
    SetUp ();
    SCOPED_TRACE (testing::Message () << "swap " << C.First << " " << C.Second);
    EXPECT_EQ (SwapListEntries (Link (C.First), Link (C.Second)), Link (C.Second));
    EXPECT_EQ (Ids (), C.After);
  }
}

TEST (BaseLibMath, DivisionShiftsAndEdges)
{
  UINT64  Remainder64;
  UINT32  Remainder32;
  INT64   SignedRemainder;

  EXPECT_EQ (DivU64x32Remainder (1000000000007ULL, 10, &Remainder32), 100000000000ULL);
  EXPECT_EQ (Remainder32, 7u);
  // MAX_UINT64 is 0xFFFFFFFF * 0x100000001, so nothing remains.
  EXPECT_EQ (ModU64x32 (MAX_UINT64, 0xFFFFFFFF), 0u);
  // Dividing by 2^32 splits the operand: the upper half is the quotient, the lower half the
  // remainder.
  EXPECT_EQ (DivU64x64Remainder (MAX_UINT64, 1ULL << 32, &Remainder64), 0xFFFFFFFFULL);
  EXPECT_EQ (Remainder64, 0xFFFFFFFFULL);
  EXPECT_EQ (DivU64x64Remainder (5, 0, &Remainder64), 0u);        // by zero: 0, remainder = dividend
  EXPECT_EQ (Remainder64, 5u);
  EXPECT_EQ (DivS64x64Remainder (-7, 2, &SignedRemainder), -3);   // truncates toward zero
  EXPECT_EQ (SignedRemainder, -1);
  // The true quotient 2^63 does not fit in INT64; the expected result wraps back to the minimum
  // with remainder 0.
  EXPECT_EQ (DivS64x64Remainder ((INT64)MAX_BIT, -1, &SignedRemainder), (INT64)MAX_BIT);
  EXPECT_EQ (SignedRemainder, 0);
  EXPECT_EQ (MultS64x64 (-3, 4), -12);
  EXPECT_EQ (MultU64x32 (0x100000000ULL, 3), 0x300000000ULL);

  EXPECT_EQ (LShiftU64 (1, 63), MAX_BIT);
  // A plain C++ shift by the full width is undefined, so the function has to define the result
  // itself: 0 here, and the sign bit repeated for ARShiftU64 by 80 below.
  EXPECT_EQ (LShiftU64 (1, 64), 0u);
  EXPECT_EQ (RShiftU64 (MAX_BIT, 63), 1u);
  EXPECT_EQ (ARShiftU64 (MAX_BIT, 4), 0xF800000000000000ULL);
  EXPECT_EQ (ARShiftU64 (MAX_BIT, 80), MAX_UINT64);
  EXPECT_EQ (ARShiftU64 (0x7000000000000000ULL, 60), 7u);

  // No bit set gives -1, because 0 is a valid bit number.
  EXPECT_EQ (HighBitSet32 (0), -1);
  EXPECT_EQ (HighBitSet32 (0x80000001), 31);
  EXPECT_EQ (HighBitSet64 (1), 0);
  EXPECT_EQ (LowBitSet64 (MAX_BIT), 63);
  EXPECT_EQ (LowBitSet32 (0x00F0), 4);
  // The highest set bit alone, that is the largest power of two not above the operand; 0 stays 0.
  EXPECT_EQ (GetPowerOfTwo32 (0x12345), 0x10000u);
  EXPECT_EQ (GetPowerOfTwo64 (0), 0u);
  EXPECT_EQ (GetPowerOfTwo64 (MAX_UINT64), MAX_BIT);

  EXPECT_EQ (SwapBytes16 (0x1234), 0x3412);
  EXPECT_EQ (SwapBytes32 (0x12345678), 0x78563412u);
  EXPECT_EQ (SwapBytes64 (0x0102030405060708ULL), 0x0807060504030201ULL);
}

TEST (BaseLibMath, BitFields)
{
  // Both bit numbers are inclusive: bits 8 to 15 are the second byte, 0x12.
  EXPECT_EQ (BitFieldRead32 (0xABCD1234, 8, 15), 0x12u);
  EXPECT_EQ (BitFieldRead64 (MAX_UINT64, 0, 63), MAX_UINT64);
  EXPECT_EQ (BitFieldWrite32 (0xFFFFFFFF, 4, 7, 0x0), 0xFFFFFF0Fu);
  EXPECT_EQ (BitFieldWrite32 (0, 4, 7, 0x1F), 0xF0u);             // cut to the field
  EXPECT_EQ (BitFieldOr16 (0x0001, 8, 11, 0x5), 0x0501);
  // The operand value is relative to the field: bits 2 to 5 hold 0xF, and 0xF & 0x5 = 0x5 goes
  // back as 0x14. With the untouched 0xC3 that is 0xD7.
  EXPECT_EQ (BitFieldAnd8 (0xFF, 2, 5, 0x5), 0xD7);
  // Bits 12 to 19 hold 0xF0. The AND with 0x0F clears them, the OR sets 0x30, and shifted back by
  // 12 this is 0x30000 beside the kept 0xFFF00000.
  EXPECT_EQ (BitFieldAndThenOr32 (0xFFFF0000, 12, 19, 0x0F, 0x30), 0xFFF30000u);
  EXPECT_EQ (BitFieldWrite64 (0, 60, 63, 0xA), 0xA000000000000000ULL);
  EXPECT_EQ (BitFieldWrite8 (0x12, 3, 9, 1), 0x12);               // outside the operand: unchanged
  // A start above the end is no field and reads as 0.
  EXPECT_EQ (BitFieldRead16 (0xFFFF, 5, 4), 0);
}

TEST (BaseLibUnaligned, LittleEndianAtAnyAddressAndExactWidth)
{
  UINT8  Bytes[12] = { 0 };

  // Offset 1 is misaligned for a UINT32; bytes 1 to 4 become 44 33 22 11.
  WriteUnaligned32 ((UINT32 *)(Bytes + 1), 0x11223344);
  EXPECT_EQ (Bytes[1], 0x44);
  EXPECT_EQ (Bytes[4], 0x11);
  EXPECT_EQ (ReadUnaligned32 ((UINT32 *)(Bytes + 1)), 0x11223344u);
  // Bytes 2 and 3 are 33 22, hence 0x2233.
  EXPECT_EQ (ReadUnaligned16 ((UINT16 *)(Bytes + 2)), 0x2233);

  //
  // The 24-bit forms touch three bytes only.
  //
  Bytes[8] = 0xEE;
  EXPECT_EQ (WriteUnaligned24 ((UINT32 *)(Bytes + 5), 0xAA556677), 0xAA556677u);
  EXPECT_EQ (Bytes[8], 0xEE);
  EXPECT_EQ (ReadUnaligned24 ((UINT32 *)(Bytes + 5)), 0x556677u);

  WriteUnaligned64 ((UINT64 *)(Bytes + 3), 0x0102030405060708ULL);
  EXPECT_EQ (ReadUnaligned64 ((UINT64 *)(Bytes + 3)), 0x0102030405060708ULL);
  EXPECT_EQ (Bytes[3], 0x08);
  EXPECT_EQ (WriteUnaligned16 ((UINT16 *)(Bytes + 10), 0xBEEF), 0xBEEF);
  EXPECT_EQ (Bytes[10], 0xEF);
  EXPECT_EQ (Bytes[11], 0xBE);
}

} // namespace
