/** @file
  CRC-16/XMODEM (polynomial 0x1021, initial value 0, most significant bit
  first, no final XOR), one table lookup per byte.
**/
#include <Uefi.h>
#include <Library/MacAddrLib.h>

#define CRC16_POLYNOMIAL  0x1021

struct CRC16_TABLE {
  UINT16  Entry[256];
};

STATIC constexpr CRC16_TABLE
MakeCrc16Table (
  VOID
  )
{
  CRC16_TABLE  Table = {};

  for (UINT32 Byte = 0; Byte < 256; Byte++) {
    UINT16  Crc = (UINT16)(Byte << 8);
    for (UINTN Bit = 0; Bit < 8; Bit++) {
      Crc = (UINT16)(((Crc & 0x8000) != 0) ? ((Crc << 1) ^ CRC16_POLYNOMIAL) : (Crc << 1));
    }

    Table.Entry[Byte] = Crc;
  }

  return Table;
}

STATIC constexpr CRC16_TABLE  mCrc16Table = MakeCrc16Table ();

UINT16
EFIAPI
CalcCrc16 (
  IN CONST UINT8  *Data,
  IN UINT32       Length
  )
{
  UINT16  Crc = 0;

  for (UINT32 Index = 0; Index < Length; Index++) {
    Crc = (UINT16)((Crc << 8) ^ mCrc16Table.Entry[((Crc >> 8) ^ Data[Index]) & 0xFF]);
  }

  return Crc;
}
