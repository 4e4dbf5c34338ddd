/** @file
  The MAC address record of each NIC port in the board EEPROM (I2C port 4,
  target 0x52, two-byte addresses), and the address a port gets when its
  record is missing or damaged: one made from the real-time clock (I2C
  port 5, target 0x32), else the maker's default.
**/
#include <Uefi.h>
#include <Library/MacAddrLib.h>
#include <Library/I2cLib.h>
#include <Library/ArmLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/TimerLib.h>

#define MAC_DEFAULT_BYTE3  0x2F
#define MAC_DEFAULT_BYTE4  0x02
#define MAC_COUNTER_MASK   0x3FF

STATIC
I2C_DEVICE
MacE2promDevice (
  VOID
  )
{
  return I2C_DEVICE { MAC_E2PROM_I2C_SOCKET, MAC_E2PROM_I2C_PORT, 1, MAC_E2PROM_I2C_ADDRESS };
}

/**
  Ports whose record lies wholly inside the EEPROM. A larger port number
  would wrap the EEPROM's 12-bit address onto its other data.
**/
STATIC
BOOLEAN
MacPortHasRecord (
  IN UINTN  Port
  )
{
  if (Port > MAC_E2PROM_MAX_PORT) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Port %lu has no record in the EEPROM.\n", __func__, __LINE__, (UINT64)Port));
    return FALSE;
  }

  return TRUE;
}

/**
  The bytes of a port's record before its first page boundary: all 12
  unless the record crosses one.
**/
STATIC
UINT32
MacRecordFirstPart (
  IN UINT32  Port
  )
{
  UINT32  Room = MAC_E2PROM_PAGE_SIZE - (UINT32)(MAC_E2PROM_OFFSET (Port) % MAC_E2PROM_PAGE_SIZE);

  return (Room < sizeof (MAC_E2PROM_RECORD)) ? Room : (UINT32)sizeof (MAC_E2PROM_RECORD);
}

STATIC
VOID
MacTrace (
  IN CONST CHAR8  *Function,
  IN UINTN        Line,
  IN UINTN        Port,
  IN CONST UINT8  *Mac
  )
{
  DEBUG ((DEBUG_INFO, "[%a]:[%dL]  Port:%d - %x.%x.%x.%x.%x.%x.\n", Function, Line, (UINT32)Port,
          Mac[0], Mac[1], Mac[2], Mac[3], Mac[4], Mac[5]));
}

EFI_STATUS
EFIAPI
GetMacE2prom (
  IN  UINT32  Port,
  OUT UINT8   *Mac
  )
{
  EFI_STATUS         Status;
  EFI_STATUS         SecondStatus;
  I2C_DEVICE         Device = MacE2promDevice ();
  MAC_E2PROM_RECORD  Record;
  UINT8              *Bytes = (UINT8 *)&Record;
  UINT32             First;
  UINT16             Crc;

  if ((Mac == NULL) || !MacPortHasRecord (Port)) {
    return EFI_INVALID_PARAMETER;
  }

  Status = I2CInit (MAC_E2PROM_I2C_SOCKET, MAC_E2PROM_I2C_PORT, I2C_SPEED_STANDARD);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Call I2CInit failed! p1=0x%x.\n", __func__, __LINE__, (UINT32)Status));
    return Status;
  }

  SetMem (&Record, sizeof (Record), 0);
  First  = MacRecordFirstPart (Port);
  Status = I2cRead (&Device, (UINT16)MAC_E2PROM_OFFSET (Port), First, Bytes);
  if (First < sizeof (Record)) {
    SecondStatus = I2cRead (&Device, (UINT16)(MAC_E2PROM_OFFSET (Port) + First), sizeof (Record) - First, Bytes + First);
    if (!EFI_ERROR (Status)) {
      Status = SecondStatus;
    }
  }

  MacTrace (__func__, __LINE__, Port, Record.Mac);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Call I2cRead failed! p1=0x%x.\n", __func__, __LINE__, (UINT32)Status));
    return Status;
  }

  if (IsZeroBuffer (Record.Mac, MAC_ADDRESS_SIZE)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Mac Addr is NULL! p1=0x%x.\n", __func__, __LINE__, Port));
    return EFI_INVALID_PARAMETER;
  }

  Crc = CalcCrc16 (Bytes + MAC_E2PROM_CRC_START, sizeof (Record) - MAC_E2PROM_CRC_START);
  if ((Crc != Record.Crc16) || (Crc == 0)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] CRC not found !\n", __func__, __LINE__));
    return EFI_NOT_FOUND;
  }

  CopyMem (Mac, Record.Mac, MAC_ADDRESS_SIZE);
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
SetMacE2prom (
  IN UINT32       Port,
  IN CONST UINT8  *Mac
  )
{
  EFI_STATUS         Status;
  I2C_DEVICE         Device = MacE2promDevice ();
  MAC_E2PROM_RECORD  Record;
  UINT8              *Bytes = (UINT8 *)&Record;
  UINT32             First;

  if ((Mac == NULL) || !MacPortHasRecord (Port)) {
    return EFI_INVALID_PARAMETER;
  }

  Record.Length   = MAC_E2PROM_RECORD_LENGTH;
  CopyMem (Record.Mac, Mac, MAC_ADDRESS_SIZE);
  Record.Reserved = 0;
  Record.Crc16    = CalcCrc16 (Bytes + MAC_E2PROM_CRC_START, sizeof (Record) - MAC_E2PROM_CRC_START);

  Status = I2CInit (MAC_E2PROM_I2C_SOCKET, MAC_E2PROM_I2C_PORT, I2C_SPEED_STANDARD);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Call I2CInit failed! p1=0x%x.\n", __func__, __LINE__, (UINT32)Status));
    return Status;
  }

  //
  // A write wraps at the end of an EEPROM page, so a record that crosses
  // one goes in two transfers; the EEPROM ignores its address until the
  // first one's write cycle is over.
  //
  First  = MacRecordFirstPart (Port);
  Status = I2cWrite (&Device, (UINT16)MAC_E2PROM_OFFSET (Port), First, Bytes);
  if (!EFI_ERROR (Status) && (First < sizeof (Record))) {
    MicroSecondDelay (FixedPcdGet32 (PcdMacE2promWriteCycleUs));
    Status = I2cWrite (&Device, (UINT16)(MAC_E2PROM_OFFSET (Port) + First), sizeof (Record) - First, Bytes + First);
  }

  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Call I2cWrite failed! p1=0x%x.\n", __func__, __LINE__, (UINT32)Status));
    return Status;
  }

  return EFI_SUCCESS;
}

/**
  An address made from the real-time clock and the counter: 0x00, then the
  five bytes of the 40-bit value the clock fields give when ORed together
  at their shifts. FALSE when the clock cannot be read.
**/
STATIC
BOOLEAN
GenerateMac (
  OUT UINT8  *Mac
  )
{
  EFI_STATUS  Status;
  I2C_DEVICE  Clock = { TIME_DEVICE_I2C_SOCKET, TIME_DEVICE_I2C_PORT, 0, TIME_DEVICE_I2C_ADDRESS };
  UINT8       Time[TIME_DEVICE_BYTES];
  UINT64      Value;

  if (EFI_ERROR (I2CInit (TIME_DEVICE_I2C_SOCKET, TIME_DEVICE_I2C_PORT, I2C_SPEED_STANDARD))) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] I2CInit Fail!\n", __func__, __LINE__));
    return FALSE;
  }

  Status = I2cRead (&Clock, 0, TIME_DEVICE_BYTES, Time);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Pollenquay I2CRead Fail! Status: %r\n", __func__, __LINE__, Status));
    return FALSE;
  }

  Value = ((UINT64)Time[0] << 10) | ((UINT64)Time[1] << 16) | ((UINT64)Time[2] << 22) |
          ((UINT64)Time[4] << 27) | ((UINT64)Time[5] << 32) | (ArmReadCntPct () & MAC_COUNTER_MASK);

  Mac[0] = 0x00;
  Mac[1] = (UINT8)(Value >> 32);
  Mac[2] = (UINT8)(Value >> 24);
  Mac[3] = (UINT8)(Value >> 16);
  Mac[4] = (UINT8)(Value >> 8);
  Mac[5] = (UINT8)Value;
  return TRUE;
}

STATIC
VOID
DefaultMac (
  OUT UINT8  *Mac,
  IN  UINTN  Port
  )
{
  UINT32  Oui = FixedPcdGet32 (PcdNicMacDefaultOui);

  Mac[0] = (UINT8)(Oui >> 16);
  Mac[1] = (UINT8)(Oui >> 8);
  Mac[2] = (UINT8)Oui;
  Mac[3] = MAC_DEFAULT_BYTE3;
  Mac[4] = MAC_DEFAULT_BYTE4;
  Mac[5] = (UINT8)Port;
}

EFI_STATUS
EFIAPI
GetMacAddr (
  OUT UINT8  *Mac,
  IN  UINTN  Port
  )
{
  EFI_STATUS  Status;
  BOOLEAN     RecordInvalid;

  if (Mac == NULL) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Mac buffer is null!\n", __func__, __LINE__));
    return EFI_INVALID_PARAMETER;
  }

  //
  // A caller that ignores the status gets no address rather than stale
  // bytes.
  //
  if (!MacPortHasRecord (Port)) {
    SetMem (Mac, MAC_ADDRESS_SIZE, 0);
    return EFI_INVALID_PARAMETER;
  }

  Status = GetMacE2prom ((UINT32)Port, Mac);
  if (!EFI_ERROR (Status)) {
    return EFI_SUCCESS;
  }

  //
  // The record was read and is not valid (a zero address or a bad CRC):
  // only then is a new one stored. A record that could not be read may be
  // good, so it is left alone and this boot uses the address made here.
  //
  RecordInvalid = (Status == EFI_INVALID_PARAMETER) || (Status == EFI_NOT_FOUND);

  if (!GenerateMac (Mac)) {
    DefaultMac (Mac, Port);
  }

  MacTrace (__func__, __LINE__, Port, Mac);
  if (!RecordInvalid) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Record of port %d unreadable (%r); not replaced.\n", __func__, __LINE__,
            (UINT32)Port, Status));
    return Status;
  }

  Status = SetMacE2prom ((UINT32)Port, Mac);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Set mac failed!\n", __func__, __LINE__));
    return Status;
  }

  return EFI_SUCCESS;
}
