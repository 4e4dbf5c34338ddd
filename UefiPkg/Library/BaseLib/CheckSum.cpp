/** @file
  CRC-32 (IEEE 802.3) and the 8/16/32-bit sums and checksums.
**/
#include <Base.h>
#include <Library/BaseLib.h>

namespace {

struct CRC32_TABLE {
  UINT32    Entry[256];
};

//
// Reflected CRC-32, polynomial 0x04C11DB7 (0xEDB88320 bit-reversed): the
// remainder of each byte value, built by the compiler.
//
constexpr CRC32_TABLE
MakeCrc32Table (
  VOID
  )
{
  CRC32_TABLE  Table = {};
  UINT32       Value;
  UINT32       Byte;
  UINT32       Bit;

  for (Byte = 0; Byte < 256; Byte++) {
    Value = Byte;
    for (Bit = 0; Bit < 8; Bit++) {
      Value = (Value & 1) ? ((Value >> 1) ^ 0xEDB88320u) : (Value >> 1);
    }

    Table.Entry[Byte] = Value;
  }

  return Table;
}

constexpr CRC32_TABLE  mCrc32Table = MakeCrc32Table ();

static_assert (mCrc32Table.Entry[1] == 0x77073096u, "CRC-32 table");
static_assert (mCrc32Table.Entry[255] == 0x2D02EF8Du, "CRC-32 table");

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

  if (Buffer == NULL) {
    return 0;
  }

  Crc = 0xFFFFFFFFu;
  for (Byte = (CONST UINT8 *)Buffer; Length > 0; Length--, Byte++) {
    Crc = mCrc32Table.Entry[(Crc ^ *Byte) & 0xFF] ^ (Crc >> 8);
  }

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
