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
#define MAC_GENERATE_TRIES 4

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

/**
  Reads a port's 12 record bytes (in two transfers when the record crosses
  a page); the controller must have been brought up.
**/
STATIC
EFI_STATUS
MacReadRecord (
  IN  UINT32             Port,
  OUT MAC_E2PROM_RECORD  *Record
  )
{
  EFI_STATUS  Status;
  EFI_STATUS  SecondStatus;
  I2C_DEVICE  Device = MacE2promDevice ();
  UINT8       *Bytes = (UINT8 *)Record;
  UINT32      First;

  SetMem (Record, sizeof (*Record), 0);
  First  = MacRecordFirstPart (Port);
  Status = I2cRead (&Device, (UINT16)MAC_E2PROM_OFFSET (Port), First, Bytes);
  if (First < sizeof (*Record)) {
    SecondStatus = I2cRead (&Device, (UINT16)(MAC_E2PROM_OFFSET (Port) + First), sizeof (*Record) - First, Bytes + First);
    if (!EFI_ERROR (Status)) {
      Status = SecondStatus;
    }
  }

  return Status;
}

/**
  EFI_SUCCESS for a record that holds an address: not all zero, and a CRC
  that matches and is not 0. EFI_INVALID_PARAMETER for a zero address,
  EFI_NOT_FOUND for a CRC that fails.
**/
STATIC
EFI_STATUS
MacCheckRecord (
  IN CONST MAC_E2PROM_RECORD  *Record
  )
{
  UINT16  Crc;

  if (IsZeroBuffer (Record->Mac, MAC_ADDRESS_SIZE)) {
    return EFI_INVALID_PARAMETER;
  }

  Crc = CalcCrc16 ((CONST UINT8 *)Record + MAC_E2PROM_CRC_START, sizeof (*Record) - MAC_E2PROM_CRC_START);
  if ((Crc != Record->Crc16) || (Crc == 0)) {
    return EFI_NOT_FOUND;
  }

  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
GetMacE2prom (
  IN  UINT32  Port,
  OUT UINT8   *Mac
  )
{
  EFI_STATUS         Status;
  MAC_E2PROM_RECORD  Record;

  if ((Mac == NULL) || !MacPortHasRecord (Port)) {
    return EFI_INVALID_PARAMETER;
  }

  Status = I2CInit (MAC_E2PROM_I2C_SOCKET, MAC_E2PROM_I2C_PORT, I2C_SPEED_STANDARD);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Call I2CInit failed! p1=0x%x.\n", __func__, __LINE__, (UINT32)Status));
    return Status;
  }

  Status = MacReadRecord (Port, &Record);
  MacTrace (__func__, __LINE__, Port, Record.Mac);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Call I2cRead failed! p1=0x%x.\n", __func__, __LINE__, (UINT32)Status));
    return Status;
  }

  Status = MacCheckRecord (&Record);
  if (Status == EFI_INVALID_PARAMETER) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Mac Addr is NULL! p1=0x%x.\n", __func__, __LINE__, Port));
    return Status;
  }

  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] CRC not found !\n", __func__, __LINE__));
    return Status;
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

//
// The addresses this image made for each port in this boot, whether or not
// their records could be stored.
//
STATIC UINT8    mGeneratedMac[MAC_E2PROM_MAX_PORT + 1][MAC_ADDRESS_SIZE];
STATIC BOOLEAN  mGenerated[MAC_E2PROM_MAX_PORT + 1];

//
// The addresses another port holds: its valid record, or the one made for
// it earlier in this boot.
//
typedef struct {
  UINT8  Mac[2 * (MAC_E2PROM_MAX_PORT + 1)][MAC_ADDRESS_SIZE];
  UINTN  Count;
} MAC_IN_USE;

STATIC
VOID
MacAddInUse (
  IN OUT MAC_IN_USE   *InUse,
  IN     CONST UINT8  *Mac
  )
{
  if (InUse->Count < ARRAY_SIZE (InUse->Mac)) {
    CopyMem (InUse->Mac[InUse->Count++], Mac, MAC_ADDRESS_SIZE);
  }
}

STATIC
BOOLEAN
MacIsInUse (
  IN CONST MAC_IN_USE  *InUse,
  IN CONST UINT8       *Mac
  )
{
  for (UINTN Index = 0; Index < InUse->Count; Index++) {
    if (CompareMem (InUse->Mac[Index], Mac, MAC_ADDRESS_SIZE) == 0) {
      return TRUE;
    }
  }

  return FALSE;
}

/**
  Collects the addresses of every port but Port: with ReadRecords, the
  valid records in the EEPROM (as far as it answers), and the addresses
  made earlier in this boot.
**/
STATIC
VOID
MacCollectInUse (
  IN  UINTN       Port,
  IN  BOOLEAN     ReadRecords,
  OUT MAC_IN_USE  *InUse
  )
{
  MAC_E2PROM_RECORD  Record;

  InUse->Count = 0;
  if (ReadRecords && !EFI_ERROR (I2CInit (MAC_E2PROM_I2C_SOCKET, MAC_E2PROM_I2C_PORT, I2C_SPEED_STANDARD))) {
    for (UINT32 Other = 0; Other <= MAC_E2PROM_MAX_PORT; Other++) {
      if (Other == Port) {
        continue;
      }

      if (EFI_ERROR (MacReadRecord (Other, &Record))) {
        break;
      }

      if (!EFI_ERROR (MacCheckRecord (&Record))) {
        MacAddInUse (InUse, Record.Mac);
      }
    }
  }

  for (UINTN Other = 0; Other <= MAC_E2PROM_MAX_PORT; Other++) {
    if ((Other != Port) && mGenerated[Other]) {
      MacAddInUse (InUse, mGeneratedMac[Other]);
    }
  }
}

/**
  Keeps a generated address from being another port's: while it is, a new
  one is made from a fresh clock and counter reading, a few times; then its
  last byte is moved by the port's index (and on by one until it is free).
**/
STATIC
VOID
MacMakeUnique (
  IN OUT UINT8    *Mac,
  IN     UINTN    Port,
  IN     BOOLEAN  ReadRecords
  )
{
  MAC_IN_USE  InUse;
  UINTN       Step;

  MacCollectInUse (Port, ReadRecords, &InUse);
  for (UINTN Try = 0; (Try < MAC_GENERATE_TRIES) && MacIsInUse (&InUse, Mac); Try++) {
    DEBUG ((DEBUG_WARN, "[%a]:[%dL] Port %d: generated address in use, made again.\n", __func__, __LINE__,
            (UINT32)Port));
    if (!GenerateMac (Mac)) {
      break;
    }
  }

  if (MacIsInUse (&InUse, Mac)) {
    Mac[MAC_ADDRESS_SIZE - 1] = (UINT8)(Mac[MAC_ADDRESS_SIZE - 1] + Port + 1);
    for (Step = 0; (Step < 0xFF) && MacIsInUse (&InUse, Mac); Step++) {
      Mac[MAC_ADDRESS_SIZE - 1]++;
    }
  }

  CopyMem (mGeneratedMac[Port], Mac, MAC_ADDRESS_SIZE);
  mGenerated[Port] = TRUE;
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

  if (GenerateMac (Mac)) {
    //
    // The other records are read only when this one could be: an EEPROM
    // that does not answer would only time out on each.
    //
    MacMakeUnique (Mac, Port, RecordInvalid);
  } else {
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
