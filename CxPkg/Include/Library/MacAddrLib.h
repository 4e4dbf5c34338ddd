/** @file
  NIC MAC address records in the board EEPROM: one checked 12-byte record
  per NIC port, and an address for a port that has none (generated from
  the real-time clock, else the platform maker's default).
**/
#ifndef MAC_ADDR_LIB_H_
#define MAC_ADDR_LIB_H_

#include <Uefi.h>

#define MAC_ADDRESS_SIZE  6

//
// The record of one port, multi-byte fields little-endian.
//
typedef struct {
  UINT16  Crc16;                     // CRC-16/XMODEM of bytes 2 to 11
  UINT16  Length;                    // MAC_E2PROM_RECORD_LENGTH
  UINT8   Mac[MAC_ADDRESS_SIZE];     // first byte first
  UINT16  Reserved;                  // 0
} MAC_E2PROM_RECORD;

#ifdef __cplusplus
static_assert (sizeof (MAC_E2PROM_RECORD) == 12, "MAC_E2PROM_RECORD is 12 bytes");
static_assert (__builtin_offsetof (MAC_E2PROM_RECORD, Crc16) == 0, "MAC_E2PROM_RECORD.Crc16");
static_assert (__builtin_offsetof (MAC_E2PROM_RECORD, Length) == 2, "MAC_E2PROM_RECORD.Length");
static_assert (__builtin_offsetof (MAC_E2PROM_RECORD, Mac) == 4, "MAC_E2PROM_RECORD.Mac");
static_assert (__builtin_offsetof (MAC_E2PROM_RECORD, Reserved) == 10, "MAC_E2PROM_RECORD.Reserved");
#endif

#define MAC_E2PROM_RECORD_LENGTH  MAC_ADDRESS_SIZE
#define MAC_E2PROM_CRC_START      2          // the CRC covers Length, Mac and Reserved

//
// Where the records live: from MAC_E2PROM_BASE to the end of the 4 KiB
// EEPROM, one record after the other in 64-byte pages.
//
#define MAC_E2PROM_BASE       0xC00
#define MAC_E2PROM_SIZE       0x1000
#define MAC_E2PROM_PAGE_SIZE  64
#define MAC_E2PROM_OFFSET(Port)  (MAC_E2PROM_BASE + sizeof (MAC_E2PROM_RECORD) * (Port))
#define MAC_E2PROM_MAX_PORT   ((MAC_E2PROM_SIZE - MAC_E2PROM_BASE) / sizeof (MAC_E2PROM_RECORD) - 1)

//
// The EEPROM and the real-time clock on the I2C buses.
//
#define MAC_E2PROM_I2C_SOCKET   0
#define MAC_E2PROM_I2C_PORT     4
#define MAC_E2PROM_I2C_ADDRESS  0x52
#define TIME_DEVICE_I2C_SOCKET  0
#define TIME_DEVICE_I2C_PORT    5
#define TIME_DEVICE_I2C_ADDRESS 0x32
#define TIME_DEVICE_BYTES       7

UINT16
EFIAPI
CalcCrc16 (
  IN CONST UINT8  *Data,
  IN UINT32       Length
  );

EFI_STATUS
EFIAPI
GetMacE2prom (
  IN  UINT32  Port,
  OUT UINT8   *Mac
  );

EFI_STATUS
EFIAPI
SetMacE2prom (
  IN UINT32       Port,
  IN CONST UINT8  *Mac
  );

EFI_STATUS
EFIAPI
GetMacAddr (
  OUT UINT8  *Mac,
  IN  UINTN  Port
  );

#endif
