/** @file
  The ATA security commands through ATA pass-thru, a drive's security state
  and model name from its IDENTIFY data, HddPasswdSts, and the drive
  passwords the driver keeps: a scrambled copy in the drive entry and the
  scrambled records of HddPassword.
**/
#include "HddPassword.h"

//
// The platform's scrambling mask, the same in every reader of HddPassword.
//
STATIC CONST UINT8  mPasswordMask[HDD_PASSWORD_MAX_LENGTH] = FixedPcdGetPtr (PcdHddPasswordMask);

// Bytes must have room for HDD_PASSWORD_BYTES. Clearing it first gives the NUL padding and the
// terminator, so a password of full length still ends in a zero byte. The drive, the cache and the
// stored records all take their bytes from here, which keeps a password identical in the three
// places.
VOID
PasswordToBytes (
  IN  CONST CHAR16  *Password,
  OUT UINT8         *Bytes
  )
{
  UINTN  Index;

  ZeroMem (Bytes, HDD_PASSWORD_BYTES);
  for (Index = 0; Index < HDD_PASSWORD_MAX_LENGTH && Password[Index] != u'\0'; Index++) {
    // Only the low byte is kept, so u'A' (0x0041) becomes 0x41.
    Bytes[Index] = (UINT8)Password[Index];
  }
}

// The reverse of PasswordToBytes, widening each byte. Password needs HDD_PASSWORD_MAX_LENGTH + 1
// characters, and those after the terminator are left unwritten. The bytes must already be
// unscrambled, because the first zero byte ends the password.
STATIC
VOID
BytesToPassword (
  IN  CONST UINT8  *Bytes,
  OUT CHAR16       *Password
  )
{
  UINTN  Index;

  for (Index = 0; Index < HDD_PASSWORD_MAX_LENGTH && Bytes[Index] != 0; Index++) {
    Password[Index] = Bytes[Index];
  }

  Password[Index] = u'\0';
}

// XOR with the fixed mask is its own inverse: 0x41 under a mask byte of 0x0F gives 0x4E, and 0x4E
// under the same byte gives 0x41 again. The padding is scrambled too, so a scrambled buffer has no
// visible end and has to be handled at its full length. The terminator byte behind the password is
// never changed.
VOID
ScramblePassword (
  IN OUT UINT8  *Buffer,
  IN     UINTN  Size
  )
{
  UINTN  Index;

  for (Index = 0; Index < Size && Index < HDD_PASSWORD_MAX_LENGTH; Index++) {
    Buffer[Index] ^= mPasswordMask[Index];
  }
}

// This is the same XOR over the full length, so calling it on plain bytes would scramble them.
VOID
UnscramblePassword (
  IN OUT UINT8  *Buffer
  )
{
  ScramblePassword (Buffer, HDD_PASSWORD_MAX_LENGTH);
}

//
// One command through the drive's pass-thru: a blocking PIO or non-data
// command with a 3 s timeout; Data is the 512-byte block of a data command.
//
STATIC
EFI_STATUS
AtaSecurityCommand (
  IN     EFI_ATA_PASS_THRU_PROTOCOL  *AtaPassThru,
  IN     UINT16                      Port,
  IN     UINT16                      PortMultiplierPort,
  IN     UINT8                       Command,
  IN     UINT8                       Protocol,
  IN OUT UINT8                       *Data
  )
{
  EFI_ATA_COMMAND_BLOCK             Acb;
  EFI_ATA_STATUS_BLOCK              Asb;
  EFI_ATA_PASS_THRU_COMMAND_PACKET  Packet;

  ZeroMem (&Acb, sizeof (Acb));
  ZeroMem (&Asb, sizeof (Asb));
  ZeroMem (&Packet, sizeof (Packet));
  Acb.AtaCommand    = Command;
  // Port multiplier value 0 gives 0xE0 and 1 gives 0xF0, bit 4 being the device select bit.
  Acb.AtaDeviceHead = (UINT8)(0xE0 | (PortMultiplierPort << 4));
  Packet.Acb        = &Acb;
  Packet.Asb        = &Asb;
  Packet.Timeout    = ATA_COMMAND_TIMEOUT;
  Packet.Protocol   = Protocol;
  // The length is declared in bytes, which is why the transfer lengths below are 512 and not a
  // count of sectors.
  Packet.Length     = EFI_ATA_PASS_THRU_LENGTH_BYTES | EFI_ATA_PASS_THRU_LENGTH_SECTOR_COUNT;
  // A non-data command matches neither branch and keeps the null buffers and zero lengths from the
  // clearing above.
  if (Protocol == EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_IN) {
    Packet.InDataBuffer     = Data;
    Packet.InTransferLength = ATA_IDENTIFY_SIZE;
  } else if (Protocol == EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_OUT) {
    Packet.OutDataBuffer     = Data;
    Packet.OutTransferLength = ATA_SECURITY_BLOCK_SIZE;
  }

  // The NULL event makes the call block. That is needed here because the packet points to command
  // and status blocks on this function's stack.
  return AtaPassThru->PassThru (AtaPassThru, Port, PortMultiplierPort, &Packet, NULL);
}

// Buffer must hold ATA_IDENTIFY_SIZE bytes. The result is what GetSecurityStatus and GetModelName
// decode.
EFI_STATUS
AtaIdentifyDevice (
  IN  EFI_ATA_PASS_THRU_PROTOCOL  *AtaPassThru,
  IN  UINT16                      Port,
  IN  UINT16                      PortMultiplierPort,
  OUT UINT8                       *Buffer
  )
{
  if ((AtaPassThru == NULL) || (Buffer == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  return AtaSecurityCommand (AtaPassThru, Port, PortMultiplierPort, ATA_CMD_IDENTIFY_DEVICE, EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_IN, Buffer);
}

//
// SET PASSWORD, UNLOCK and DISABLE PASSWORD: the security data block is
// built, sent and wiped.
//
STATIC
EFI_STATUS
AtaSecurityDataCommand (
  IN EFI_ATA_PASS_THRU_PROTOCOL  *AtaPassThru,
  IN UINT16                      Port,
  IN UINT16                      PortMultiplierPort,
  IN UINT8                       Command,
  IN UINT16                      Control,
  IN UINT16                      MasterIdentifier,
  IN CONST CHAR16                *Password
  )
{
  UINT8       *Block;
  UINT8       Bytes[HDD_PASSWORD_BYTES];
  EFI_STATUS  Status;

  if ((AtaPassThru == NULL) || (Password == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  Block = (UINT8 *)AllocateZeroPool (ATA_SECURITY_BLOCK_SIZE);
  if (Block == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  // Control goes in as word 0, low byte first, and the password follows from byte 2. A Control of
  // 0x0101 gives 1 in both of the first bytes.
  PasswordToBytes (Password, Bytes);
  Block[0] = (UINT8)Control;
  Block[1] = (UINT8)(Control >> 8);
  CopyMem (Block + 2, Bytes, HDD_PASSWORD_MAX_LENGTH);
  // Bytes 34 and 35, right behind the password, carry the master identifier. They stay zero for a
  // user password and for the other commands.
  if ((Command == ATA_CMD_SECURITY_SET_PASSWORD) && ((Control & 1) == ATA_MASTER_PASSWORD)) {
    Block[34] = (UINT8)MasterIdentifier;
    Block[35] = (UINT8)(MasterIdentifier >> 8);
  }

  Status = AtaSecurityCommand (AtaPassThru, Port, PortMultiplierPort, Command, EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_OUT, Block);
  // Both plain copies of the password are wiped before the status is looked at, so a failed
  // command leaves none behind either. The caller's own Password is not touched.
  ZeroMem (Bytes, sizeof (Bytes));
  ZeroMem (Block, ATA_SECURITY_BLOCK_SIZE);
  FreePool (Block);
  // Setting or removing a password puts 1 in the second byte of HddPasswdSts and keeps the first,
  // 0xFF meaning "leave as it is". An unlock does not come here. A failure to write the variable
  // is ignored, so the caller sees the result of the drive command alone.
  if (!EFI_ERROR (Status) &&
      ((Command == ATA_CMD_SECURITY_SET_PASSWORD) || (Command == ATA_CMD_SECURITY_DISABLE_PASSWORD)))
  {
    SetHddPasswdSts (0xFF, 1);
  }

  return Status;
}

// Bit 0 of the control word chooses user or master and bit 8 the master capability. A master
// password with maximum capability gives 0x0101, a user password with high capability 0x0000.
// MasterIdentifier matters only when Identifier selects the master password.
EFI_STATUS
AtaSecuritySetPassword (
  IN EFI_ATA_PASS_THRU_PROTOCOL  *AtaPassThru,
  IN UINT16                      Port,
  IN UINT16                      PortMultiplierPort,
  IN UINT8                       Identifier,
  IN UINT8                       MasterCapability,
  IN UINT16                      MasterIdentifier,
  IN CONST CHAR16                *Password
  )
{
  return AtaSecurityDataCommand (
           AtaPassThru,
           Port,
           PortMultiplierPort,
           ATA_CMD_SECURITY_SET_PASSWORD,
           (UINT16)((Identifier & 1) | ((MasterCapability & 1) << 8)),
           MasterIdentifier,
           Password
           );
}

EFI_STATUS
AtaSecurityUnlock (
  IN EFI_ATA_PASS_THRU_PROTOCOL  *AtaPassThru,
  IN UINT16                      Port,
  IN UINT16                      PortMultiplierPort,
  IN UINT8                       Identifier,
  IN CONST CHAR16                *Password
  )
{
  return AtaSecurityDataCommand (AtaPassThru, Port, PortMultiplierPort, ATA_CMD_SECURITY_UNLOCK, Identifier & 1, 0, Password);
}

EFI_STATUS
AtaSecurityDisablePassword (
  IN EFI_ATA_PASS_THRU_PROTOCOL  *AtaPassThru,
  IN UINT16                      Port,
  IN UINT16                      PortMultiplierPort,
  IN UINT8                       Identifier,
  IN CONST CHAR16                *Password
  )
{
  return AtaSecurityDataCommand (AtaPassThru, Port, PortMultiplierPort, ATA_CMD_SECURITY_DISABLE_PASSWORD, Identifier & 1, 0, Password);
}

// The command carries no data block, so it bypasses AtaSecurityDataCommand and leaves HddPasswdSts
// alone.
EFI_STATUS
AtaSecurityFreezeLock (
  IN EFI_ATA_PASS_THRU_PROTOCOL  *AtaPassThru,
  IN UINT16                      Port,
  IN UINT16                      PortMultiplierPort
  )
{
  if (AtaPassThru == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  return AtaSecurityCommand (AtaPassThru, Port, PortMultiplierPort, ATA_CMD_SECURITY_FREEZE_LOCK, EFI_ATA_PASS_THRU_PROTOCOL_ATA_NON_DATA, NULL);
}

// IDENTIFY words are stored low byte first: word 128 is made of bytes 256 and 257, and the bytes
// 0x06 0x00 there give 0x0006. IdentifyData has to reach past the highest word asked for.
STATIC
UINT16
IdentifyWord (
  IN CONST UINT8  *IdentifyData,
  IN UINTN        Word
  )
{
  return (UINT16)(IdentifyData[Word * 2] | (IdentifyData[Word * 2 + 1] << 8));
}

// Only the state fields are written, each as 0 or 1; UserPassword keeps its contents. A word 128
// of 0x0006 gives Enabled and Locked 1, Frozen and CountExpired 0. The state is a snapshot, so a
// caller needs a new IDENTIFY after a command that changes it.
VOID
GetSecurityStatus (
  IN  CONST UINT8          *IdentifyData,
  OUT HDD_PASSWORD_CONFIG  *Config
  )
{
  UINT16  Word82;
  UINT16  Word92;
  UINT16  Word128;

  Word82                = IdentifyWord (IdentifyData, 82);
  Word92                = IdentifyWord (IdentifyData, 92);
  Word128               = IdentifyWord (IdentifyData, 128);
  Config->Supported     = (Word82 & BIT1) != 0;
  Config->Enabled       = (Word128 & BIT1) != 0;
  Config->Locked        = (Word128 & BIT2) != 0;
  Config->Frozen        = (Word128 & BIT3) != 0;
  Config->CountExpired  = (Word128 & BIT4) != 0;
  // This is the same bit as Enabled, so the two fields always agree after this call.
  Config->UserStatus    = (Word128 & BIT1) != 0;
  // The three values excluded here count as no master password status; another value such as
  // 0x1234 gives 1.
  Config->MasterStatus  = (Word92 != 0x0000) && (Word92 != 0xFFFE) && (Word92 != 0xFFFF);
}

// ModelName needs 41 characters, 40 for the model and one for the terminator. Each pair of bytes
// is swapped, so "BADC" in the IDENTIFY data reads "ABCD".
VOID
GetModelName (
  IN  CONST UINT8  *IdentifyData,
  OUT CHAR16       *ModelName
  )
{
  UINTN  Index;

  //
  // Words 27 to 46: two characters a word, the one at the odd offset first.
  //
  for (Index = 0; Index < 40; Index += 2) {
    ModelName[Index]     = IdentifyData[54 + Index + 1];
    ModelName[Index + 1] = IdentifyData[54 + Index];
  }

  // Trailing spaces are dropped, but the scan stops at one character, so an all-blank model yields
  // a single space and not an empty name.
  for (Index = 40; Index > 1 && ModelName[Index - 1] == u' '; Index--) {
  }

  ModelName[Index] = u'\0';
}

// Each argument is a new value for its byte, or 0xFF to keep the stored one. With 1, 0 stored, a
// call with 0xFF and 1 writes 1, 1. This lets the unlock path and the set and remove path each
// change their own byte.
EFI_STATUS
SetHddPasswdSts (
  IN UINT8  Byte0,
  IN UINT8  Byte1
  )
{
  EFI_STATUS  Status;
  UINT8       Stored[2];
  UINT8       New[2];
  UINTN       Size;

  Size   = sizeof (Stored);
  Status = gRT->GetVariable (HDD_PASSWD_STS_VARIABLE_NAME, &gDrivePasswordVariableGuid, NULL, &Size, Stored);
  // With no variable yet there is nothing to keep, so 0xFF turns into 0 and the variable is
  // created, even if both bytes are zero.
  if (Status == EFI_NOT_FOUND) {
    Stored[0] = 0;
    Stored[1] = 0;
    New[0]    = (Byte0 == 0xFF) ? 0 : Byte0;
    New[1]    = (Byte1 == 0xFF) ? 0 : Byte1;
  } else if (EFI_ERROR (Status) || (Size != sizeof (Stored))) {
    return EFI_ERROR (Status) ? Status : EFI_DEVICE_ERROR;
  } else {
    New[0] = (Byte0 == 0xFF) ? Stored[0] : Byte0;
    New[1] = (Byte1 == 0xFF) ? Stored[1] : Byte1;
    // Unchanged bytes need no write to the non-volatile store.
    if ((New[0] == Stored[0]) && (New[1] == Stored[1])) {
      return EFI_SUCCESS;
    }
  }

  return gRT->SetVariable (HDD_PASSWD_STS_VARIABLE_NAME, &gDrivePasswordVariableGuid, HDD_PASSWD_STS_ATTRIBUTES, sizeof (New), New);
}

// The drive entry keeps the password in scrambled form only. A later call overwrites the earlier
// password completely, padding included.
VOID
CachePassword (
  IN OUT HDD_PASSWORD_DRIVE  *Drive,
  IN     CONST CHAR16        *Password
  )
{
  PasswordToBytes (Password, Drive->CachedPassword);
  ScramblePassword (Drive->CachedPassword, HDD_PASSWORD_MAX_LENGTH);
  Drive->HasCachedPassword = TRUE;
}

// FALSE means nothing was cached, and Password is then left unwritten. Otherwise it needs room for
// HDD_PASSWORD_MAX_LENGTH + 1 characters and holds the plain password, which the caller has to
// wipe.
BOOLEAN
GetCachedPassword (
  IN  HDD_PASSWORD_DRIVE  *Drive,
  OUT CHAR16              *Password
  )
{
  UINT8  Copy[HDD_PASSWORD_BYTES];

  if (!Drive->HasCachedPassword) {
    return FALSE;
  }

  // The work is done on a copy so that the entry itself stays scrambled and can be read again.
  CopyMem (Copy, Drive->CachedPassword, sizeof (Copy));
  UnscramblePassword (Copy);
  Copy[HDD_PASSWORD_MAX_LENGTH] = 0;
  BytesToPassword (Copy, Password);
  ZeroMem (Copy, sizeof (Copy));
  return TRUE;
}

//
// HddPassword as it is: a pool copy and its size. EFI_NOT_FOUND when it is
// not there; another error when it cannot be read.
//
STATIC
EFI_STATUS
ReadPasswordRecords (
  OUT UINT8  **Records,
  OUT UINTN  *Size
  )
{
  EFI_STATUS  Status;
  UINT8       Probe;

  *Records = NULL;
  *Size    = 0;
  // The probe offers no room, so a variable with contents answers EFI_BUFFER_TOO_SMALL and puts
  // its length in Size.
  Status   = gRT->GetVariable (HDD_PASSWORD_VARIABLE_NAME, &gDrivePasswordVariableGuid, NULL, Size, &Probe);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    if (!EFI_ERROR (Status)) {
      *Size = 0;  // an empty variable holds no record
      return EFI_SUCCESS;
    }

    return Status;
  }

  *Records = (UINT8 *)AllocateZeroPool (*Size);
  if (*Records == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  // On success the caller owns Records and gives it back with FreePasswordRecords. EFI_SUCCESS can
  // also come with Records NULL, from the empty case above, so callers have to cope with both.
  Status = gRT->GetVariable (HDD_PASSWORD_VARIABLE_NAME, &gDrivePasswordVariableGuid, NULL, Size, *Records);
  if (EFI_ERROR (Status)) {
    FreePool (*Records);
    *Records = NULL;
  }

  return Status;
}

// Size has to be the full length of the buffer, since that is how much gets wiped before the
// memory returns to the pool. NULL is accepted, which lets the error paths call this without a
// test.
STATIC
VOID
FreePasswordRecords (
  IN UINT8  *Records,
  IN UINTN  Size
  )
{
  if (Records != NULL) {
    ZeroMem (Records, Size);
    FreePool (Records);
  }
}

// A record is tied to the place where a drive is attached, not to its model or serial number. The
// boot tag is not compared, so records of earlier boots match as well.
STATIC
BOOLEAN
RecordIsDrive (
  IN CONST HDD_PASSWORD_RECORD  *Record,
  IN UINTN                      Bus,
  IN UINTN                      Device,
  IN UINTN                      Function,
  IN UINT8                      SubClass,
  IN UINT16                     Port,
  IN UINT16                     PortMultiplierPort
  )
{
  return Record->Bus == Bus && Record->Device == Device && Record->Function == Function &&
         Record->SubClass == SubClass && Record->Port == Port && Record->PortMultiplierPort == PortMultiplierPort;
}

// Password is written only on EFI_SUCCESS, and then in plain form for the caller to wipe. Failing
// to read the variable counts as EFI_NOT_FOUND, while a failure to get the controller's PCI
// location is returned as it is.
EFI_STATUS
LookupStoredPassword (
  IN  HDD_PASSWORD_DRIVE  *Drive,
  OUT CHAR16              *Password
  )
{
  EFI_STATUS           Status;
  UINT8                *Records;
  UINTN                Size;
  UINTN                Offset;
  EFI_PCI_IO_PROTOCOL  *PciIo;
  UINTN                Segment;
  UINTN                Bus;
  UINTN                Device;
  UINTN                Function;
  HDD_PASSWORD_RECORD  Record;

  Status = ReadPasswordRecords (&Records, &Size);
  if (EFI_ERROR (Status) || (Records == NULL)) {
    return EFI_NOT_FOUND;
  }

  Status = gBS->HandleProtocol (Drive->Controller, &gEfiPciIoProtocolGuid, (VOID **)&PciIo);
  if (!EFI_ERROR (Status)) {
    Status = PciIo->GetLocation (PciIo, &Segment, &Bus, &Device, &Function);
  }

  if (EFI_ERROR (Status)) {
    FreePasswordRecords (Records, Size);
    return Status;
  }

  //
  // No record for the drive: EFI_NOT_FOUND and the caller's buffer left
  // alone, so no caller takes an unwritten buffer for a password.
  //
  Status = EFI_NOT_FOUND;
  // The condition leaves out a partial record at the end, and the first match wins.
  for (Offset = 0; Offset + sizeof (Record) <= Size; Offset += sizeof (Record)) {
    CopyMem (&Record, Records + Offset, sizeof (Record));
    if (RecordIsDrive (&Record, Bus, Device, Function, Drive->SubClass, Drive->Port, Drive->PortMultiplierPort)) {
      UINT8  Bytes[HDD_PASSWORD_BYTES];

      // The record has no terminator of its own, so the bytes are moved to a buffer with one more
      // byte. They must be unscrambled before BytesToPassword looks for the end.
      CopyMem (Bytes, Record.Password, HDD_PASSWORD_MAX_LENGTH);
      Bytes[HDD_PASSWORD_MAX_LENGTH] = 0;
      UnscramblePassword (Bytes);
      BytesToPassword (Bytes, Password);
      ZeroMem (Bytes, sizeof (Bytes));
      Status = EFI_SUCCESS;
      break;
    }
  }

  // The local copy still holds the scrambled password of the last record examined, so it is wiped
  // along with the pool buffer.
  ZeroMem (&Record, sizeof (Record));
  FreePasswordRecords (Records, Size);
  return Status;
}

//
// What a write of HddPassword does with the drive's record.
//
typedef enum {
  HddRecordAddOrReplace,    // the record of a drive unlocked at the boot prompt
  HddRecordReplaceOnly,     // a new password set in setup: only a record there is rewritten
  HddRecordRemove           // the password removed in setup
} HDD_RECORD_CHANGE;

//
// One change of the drive's record in HddPassword. Scrambled holds the 32
// scrambled password bytes (unused for a removal). The save at the boot
// prompt writes the variable with this boot's records alone, in their
// order; a change from setup touches the drive's own record and keeps the
// others as they are. A change that finds no record to replace or remove
// writes nothing.
//
STATIC
EFI_STATUS
ChangeDrivePasswordRecord (
  IN EFI_HANDLE         Controller,
  IN UINT8              SubClass,
  IN UINT16             Port,
  IN UINT16             PortMultiplierPort,
  IN CONST UINT8        *Scrambled,
  IN HDD_RECORD_CHANGE  Change
  )
{
  EFI_STATUS           Status;
  EFI_PCI_IO_PROTOCOL  *PciIo;
  UINTN                Segment;
  UINTN                Bus;
  UINTN                Device;
  UINTN                Function;
  UINT8                *Records;
  UINTN                BufferSize;
  UINTN                Size;
  UINT8                *Bigger;
  HDD_PASSWORD_RECORD  *Record;
  HDD_PASSWORD_RECORD  *Removed;
  UINTN                Offset;
  UINTN                Kept;

  Status = gBS->HandleProtocol (Controller, &gEfiPciIoProtocolGuid, (VOID **)&PciIo);
  if (!EFI_ERROR (Status)) {
    Status = PciIo->GetLocation (PciIo, &Segment, &Bus, &Device, &Function);
  }

  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = ReadPasswordRecords (&Records, &BufferSize);
  // A missing variable is treated as an empty list, with Records NULL and size 0. Other read
  // failures stop here, because writing after them would replace records that were never read.
  if (Status == EFI_NOT_FOUND) {
    BufferSize = 0;
    Status     = EFI_SUCCESS;
  } else if (EFI_ERROR (Status)) {
    return (Status == EFI_OUT_OF_RESOURCES) ? Status : EFI_DEVICE_ERROR;
  }

  //
  // Bytes short of a whole record at the end are no record; they are wiped
  // with the buffer all the same.
  //
  Size   = BufferSize - BufferSize % sizeof (HDD_PASSWORD_RECORD);
  Record = NULL;
  for (Offset = 0; Offset < Size; Offset += sizeof (HDD_PASSWORD_RECORD)) {
    if (RecordIsDrive ((HDD_PASSWORD_RECORD *)(Records + Offset), Bus, Device, Function, SubClass, Port, PortMultiplierPort)) {
      Record = (HDD_PASSWORD_RECORD *)(Records + Offset);
      break;
    }
  }

  // Setup never adds a record. Finding none is a success, and the variable is not written.
  if ((Record == NULL) && (Change != HddRecordAddOrReplace)) {
    FreePasswordRecords (Records, BufferSize);
    return EFI_SUCCESS;
  }

  Removed = NULL;
  if (Change == HddRecordRemove) {
    Removed = Record;
    DEBUG ((DEBUG_INFO, "HddPass: remove P:%d MP:%d\n", Port, PortMultiplierPort));
  } else {
    if (Record != NULL) {
      DEBUG ((DEBUG_INFO, "HddPass: update new P:%d MP:%d\n", Port, PortMultiplierPort));
    } else {
      // The new buffer is one record larger than the whole records read, so a partial record at
      // the end is not carried over. The old buffer is wiped as it is freed.
      Bigger = (UINT8 *)AllocateZeroPool (Size + sizeof (HDD_PASSWORD_RECORD));
      if (Bigger == NULL) {
        FreePasswordRecords (Records, BufferSize);
        return EFI_OUT_OF_RESOURCES;
      }

      if (Records != NULL) {
        CopyMem (Bigger, Records, Size);
        FreePasswordRecords (Records, BufferSize);
      }

      Records                    = Bigger;
      Record                     = (HDD_PASSWORD_RECORD *)(Records + Size);
      Size                      += sizeof (HDD_PASSWORD_RECORD);
      // From here BufferSize describes the new buffer, so the wipe at the end covers the added
      // record too.
      BufferSize                 = Size;
      Record->Bus                = (UINT32)Bus;
      Record->Device             = (UINT32)Device;
      Record->Function           = (UINT32)Function;
      Record->SubClass           = SubClass;
      Record->Port               = Port;
      Record->PortMultiplierPort = PortMultiplierPort;
      DEBUG ((DEBUG_INFO, "HddPass: add new P:%d MP:%d\n", Port, PortMultiplierPort));
    }

    // The tag marks the record as this boot's, also when an old one is rewritten. Without it the
    // filter below would drop the record just saved at the boot prompt.
    Record->BootTag = mHddBootTag;
    CopyMem (Record->Password, Scrambled, HDD_PASSWORD_MAX_LENGTH);
  }

  //
  // The records that stay, in their order: at the boot prompt only this
  // boot's; from setup all but a removed one.
  //
  Kept = 0;
  for (Offset = 0; Offset < Size; Offset += sizeof (HDD_PASSWORD_RECORD)) {
    Record = (HDD_PASSWORD_RECORD *)(Records + Offset);
    // Suppose drives A and B both have records from an earlier boot. Saving A at the prompt tags A
    // and drops B, and saving B afterwards adds it again behind A. A change from setup skips the
    // tag test, so both would stay.
    if ((Record != Removed) && ((Change != HddRecordAddOrReplace) || (Record->BootTag == mHddBootTag))) {
      // The list is packed in place. Kept never passes Offset and both move by whole records, so
      // source and target do not overlap and no unread record is overwritten. With the first of
      // three records removed, the second moves to slot 0 and the third to slot 1.
      if (Kept != Offset) {
        CopyMem (Records + Kept, Record, sizeof (HDD_PASSWORD_RECORD));
      }

      Kept += sizeof (HDD_PASSWORD_RECORD);
    }
  }

  //
  // No record left: the variable goes.
  //
  Status = gRT->SetVariable (HDD_PASSWORD_VARIABLE_NAME, &gDrivePasswordVariableGuid, HDD_PASSWORD_VARIABLE_ATTRIBUTES, Kept, Records);
  // The wipe covers the whole buffer, not just Kept, as packing leaves old records behind the kept
  // ones.
  FreePasswordRecords (Records, BufferSize);
  return Status;
}

//
// The change with Password (NULL for a removal) scrambled as the record
// holds it; the scrambled copy is wiped before the return.
//
STATIC
EFI_STATUS
ChangeDrivePassword (
  IN EFI_HANDLE         Controller,
  IN UINT8              SubClass,
  IN UINT16             Port,
  IN UINT16             PortMultiplierPort,
  IN CONST CHAR16       *Password,
  IN HDD_RECORD_CHANGE  Change
  )
{
  EFI_STATUS  Status;
  UINT8       Bytes[HDD_PASSWORD_BYTES];

  // For a removal the bytes stay zero; ChangeDrivePasswordRecord does not read them in that case.
  ZeroMem (Bytes, sizeof (Bytes));
  if (Password != NULL) {
    PasswordToBytes (Password, Bytes);
    ScramblePassword (Bytes, HDD_PASSWORD_MAX_LENGTH);
  }

  Status = ChangeDrivePasswordRecord (Controller, SubClass, Port, PortMultiplierPort, Bytes, Change);
  ZeroMem (Bytes, sizeof (Bytes));
  return Status;
}

// PasswordSize is the size of the caller's buffer in bytes, not characters. The buffer is wiped
// whether or not the save worked, so a caller that still needs the password has to use it, for
// example with CachePassword, before this call.
EFI_STATUS
SaveDrivePasswordRecord (
  IN     EFI_HANDLE  Controller,
  IN     UINT8       SubClass,
  IN     UINT16      Port,
  IN     UINT16      PortMultiplierPort,
  IN OUT CHAR16      *Password,
  IN     UINTN       PasswordSize
  )
{
  EFI_STATUS  Status;

  Status = ChangeDrivePassword (Controller, SubClass, Port, PortMultiplierPort, Password, HddRecordAddOrReplace);
  ZeroMem (Password, PasswordSize);

  //
  // The drive is unlocked whatever became of its record.
  //
  SetHddPasswdSts (1, 0xFF);
  // The status tells about the record alone; a failure to update HddPasswdSts is not reported.
  return Status;
}

// A null Password selects the removal. Unlike SaveDrivePasswordRecord this leaves the caller's
// password in place and does not touch HddPasswdSts, which the drive command has already updated.
EFI_STATUS
UpdateDrivePasswordRecord (
  IN HDD_PASSWORD_DRIVE  *Drive,
  IN CONST CHAR16        *Password
  )
{
  EFI_STATUS  Status;

  Status = ChangeDrivePassword (
             Drive->Controller,
             Drive->SubClass,
             Drive->Port,
             Drive->PortMultiplierPort,
             Password,
             (Password != NULL) ? HddRecordReplaceOnly : HddRecordRemove
             );
  // By now the drive may have its new password while the record could not be changed, so the
  // mismatch is logged and the error passed on.
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "HddPass: the record of P:%d MP:%d keeps its old password: %r\n", Drive->Port, Drive->PortMultiplierPort, Status));
  }

  return Status;
}
