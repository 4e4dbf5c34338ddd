/** @file
  CRC-32 (IEEE 802.3) and the 8/16/32-bit sums and checksums.
**/
#include <Base.h>
#include <Library/BaseLib.h>

namespace {

//
// Reflected CRC-32, polynomial 0x04C11DB7 (0xEDB88320 bit-reversed).
//
// Long buffers are taken as CRC32_BRAIDS interleaved streams ("braids") of
// 8-byte words: word i belongs to braid i mod CRC32_BRAIDS, and each braid
// keeps its own remainder, so the look-ups of the braids do not wait on one
// another. A braid's word is folded with tables that carry each of its
// bytes past the rest of the word and the other braids' words, to where the
// braid's next word starts; the last row of words then joins the braids
// one after the other with the byte table. Plain loads and table look-ups
// only, so it runs on any processor. The tables are built by the compiler.
//
#define CRC32_BRAIDS      4
#define CRC32_WORD_BYTES  8
#define CRC32_ROW_BYTES   (CRC32_BRAIDS * CRC32_WORD_BYTES)

struct CRC32_TABLES {
  UINT32    Byte[256];                     // the remainder of a byte
  UINT32    Braid[CRC32_WORD_BYTES][256];  // byte k of a word, carried to the braid's next word
};

//
// The remainder after one more zero byte.
//
constexpr UINT32
Crc32ZeroByte (
  IN CONST UINT32  *ByteTable,
  IN UINT32        Remainder
  )
{
  return ByteTable[Remainder & 0xFF] ^ (Remainder >> 8);
}

constexpr CRC32_TABLES
MakeCrc32Tables (
  VOID
  )
{
  CRC32_TABLES  Tables = {};
  UINT32        Value;
  UINT32        Byte;
  UINT32        Bit;
  UINT32        Zeros;
  INT32         Index;

  for (Byte = 0; Byte < 256; Byte++) {
    Value = Byte;
    for (Bit = 0; Bit < 8; Bit++) {
      Value = (Value & 1) ? ((Value >> 1) ^ 0xEDB88320u) : (Value >> 1);
    }

    Tables.Byte[Byte] = Value;
  }

  //
  // Byte k of a word is followed by CRC32_ROW_BYTES - 1 - k bytes up to the
  // braid's next word: the last byte by the other braids' words, each
  // earlier byte by one zero byte more.
  //
  for (Byte = 0; Byte < 256; Byte++) {
    Value = Tables.Byte[Byte];
    for (Zeros = 0; Zeros < CRC32_ROW_BYTES - CRC32_WORD_BYTES; Zeros++) {
      Value = Crc32ZeroByte (Tables.Byte, Value);
    }

    Tables.Braid[CRC32_WORD_BYTES - 1][Byte] = Value;
    for (Index = CRC32_WORD_BYTES - 2; Index >= 0; Index--) {
      Tables.Braid[Index][Byte] = Crc32ZeroByte (Tables.Byte, Tables.Braid[Index + 1][Byte]);
    }
  }

  return Tables;
}

constexpr CRC32_TABLES  mCrc32Tables = MakeCrc32Tables ();

static_assert (mCrc32Tables.Byte[1] == 0x77073096u, "CRC-32 table");
static_assert (mCrc32Tables.Byte[255] == 0x2D02EF8Du, "CRC-32 table");

//
// Eight bytes as a little-endian word, whatever the alignment (compilers
// make this one load where the processor allows).
//
inline UINT64
Crc32Word (
  IN CONST UINT8  *Bytes
  )
{
  return (UINT64)Bytes[0] | ((UINT64)Bytes[1] << 8) | ((UINT64)Bytes[2] << 16) | ((UINT64)Bytes[3] << 24) |
         ((UINT64)Bytes[4] << 32) | ((UINT64)Bytes[5] << 40) | ((UINT64)Bytes[6] << 48) | ((UINT64)Bytes[7] << 56);
}

//
// A braid's word (its remainder folded in) carried to the braid's next word.
//
inline UINT32
Crc32BraidWord (
  IN UINT64  Word
  )
{
  CONST auto  &T = mCrc32Tables.Braid;

  return T[0][Word & 0xFF] ^ T[1][(Word >> 8) & 0xFF] ^ T[2][(Word >> 16) & 0xFF] ^ T[3][(Word >> 24) & 0xFF] ^
         T[4][(Word >> 32) & 0xFF] ^ T[5][(Word >> 40) & 0xFF] ^ T[6][(Word >> 48) & 0xFF] ^ T[7][Word >> 56];
}

//
// The remainder after Length bytes, one at a time.
//
inline UINT32
Crc32Bytes (
  IN UINT32       Crc,
  IN CONST UINT8  *Byte,
  IN UINTN        Length
  )
{
  for ( ; Length > 0; Length--, Byte++) {
    Crc = mCrc32Tables.Byte[(Crc ^ *Byte) & 0xFF] ^ (Crc >> 8);
  }

  return Crc;
}

template <typename T>
T
Sum (
  IN CONST T  *Buffer,
  IN UINTN    Length
  )
{
  T      Total;
  UINTN  Index;

  Total = 0;
  if (Buffer == NULL) {
    return 0;
  }

  for (Index = 0; Index < Length / sizeof (T); Index++) {
    Total = (T)(Total + Buffer[Index]);
  }

  return Total;
}

} // namespace

UINT32
EFIAPI
CalculateCrc32 (
  IN VOID   *Buffer,
  IN UINTN  Length
  )
{
  CONST UINT8  *Byte;
  UINT32       Crc;
  UINTN        Rows;
  UINT32       Braid0;
  UINT32       Braid1;
  UINT32       Braid2;
  UINT32       Braid3;

  if (Buffer == NULL) {
    return 0;
  }

  Crc  = 0xFFFFFFFFu;
  Byte = (CONST UINT8 *)Buffer;
  Rows = Length / CRC32_ROW_BYTES;
  if (Rows > 1) {
    //
    // Every row but the last through the braids; the first braid starts
    // with the initial remainder, the others with none.
    //
    Braid0 = Crc;
    Braid1 = 0;
    Braid2 = 0;
    Braid3 = 0;
    for ( ; Rows > 1; Rows--, Byte += CRC32_ROW_BYTES, Length -= CRC32_ROW_BYTES) {
      Braid0 = Crc32BraidWord (Crc32Word (Byte) ^ Braid0);
      Braid1 = Crc32BraidWord (Crc32Word (Byte + 8) ^ Braid1);
      Braid2 = Crc32BraidWord (Crc32Word (Byte + 16) ^ Braid2);
      Braid3 = Crc32BraidWord (Crc32Word (Byte + 24) ^ Braid3);
    }

    //
    // The last row joins them: each braid's remainder stands at its word.
    //
    static_assert (CRC32_BRAIDS == 4, "one remainder per braid");
    Crc = Crc32Bytes (Braid0, Byte, CRC32_WORD_BYTES);
    Crc = Crc32Bytes (Crc ^ Braid1, Byte + 8, CRC32_WORD_BYTES);
    Crc = Crc32Bytes (Crc ^ Braid2, Byte + 16, CRC32_WORD_BYTES);
    Crc = Crc32Bytes (Crc ^ Braid3, Byte + 24, CRC32_WORD_BYTES);
    Byte   += CRC32_ROW_BYTES;
    Length -= CRC32_ROW_BYTES;
  }

  Crc = Crc32Bytes (Crc, Byte, Length);
  return Crc ^ 0xFFFFFFFFu;
}

UINT8
EFIAPI
CalculateSum8 (
  IN CONST UINT8  *Buffer,
  IN UINTN        Length
  )
{
  return Sum (Buffer, Length);
}

UINT8
EFIAPI
CalculateCheckSum8 (
  IN CONST UINT8  *Buffer,
  IN UINTN        Length
  )
{
  return (UINT8)(0x100 - CalculateSum8 (Buffer, Length));
}

UINT16
EFIAPI
CalculateSum16 (
  IN CONST UINT16  *Buffer,
  IN UINTN         Length
  )
{
  return Sum (Buffer, Length);
}

UINT16
EFIAPI
CalculateCheckSum16 (
  IN CONST UINT16  *Buffer,
  IN UINTN         Length
  )
{
  return (UINT16)(0x10000 - CalculateSum16 (Buffer, Length));
}

UINT32
EFIAPI
CalculateSum32 (
  IN CONST UINT32  *Buffer,
  IN UINTN         Length
  )
{
  return Sum (Buffer, Length);
}

UINT32
EFIAPI
CalculateCheckSum32 (
  IN CONST UINT32  *Buffer,
  IN UINTN         Length
  )
{
  return (UINT32)(0u - CalculateSum32 (Buffer, Length));
}
