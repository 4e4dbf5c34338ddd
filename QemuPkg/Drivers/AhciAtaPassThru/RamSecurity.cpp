/** @file
  The ATA security feature set (ACS) kept in RAM for a drive without one
  of its own: states SEC1 (disabled) to SEC6 (enabled, unlocked, frozen),
  the user and master passwords, the master password identifier and
  capability, and the attempt counter (five wrong UNLOCK or ERASE UNIT
  passwords expire it until the next power-on). A command the state does
  not allow is aborted (status DRDY|ERR, error ABRT), as ACS's table of
  security command actions says.

  The drive comes up as it would after a power cycle with a user password
  set: enabled and locked. The password is the QEMU run's own test value
  (its input types it at the boot prompt); it lives only in this driver's
  RAM and goes when the machine stops.
**/
#include "AhciAtaPassThru.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiLib.h>

#define RAM_SECURITY_ATTEMPTS  5

#define ATA_STATUS_DRDY  BIT6
#define ATA_ERROR_ABRT   BIT2

STATIC CONST CHAR8  mRunUserPassword[]   = "qemudisk";
STATIC CONST CHAR8  mRunMasterPassword[] = "qemumaster";

VOID
RamSecurityInit (
  OUT RAM_SECURITY  *Security
  )
{
  ZeroMem (Security, sizeof (*Security));
  Security->Active           = TRUE;
  Security->Enabled          = TRUE;
  Security->Locked           = TRUE;
  Security->Attempts         = RAM_SECURITY_ATTEMPTS;
  Security->MasterIdentifier = 0xFFFE;
  CopyMem (Security->User, mRunUserPassword, sizeof (mRunUserPassword) - 1);
  CopyMem (Security->Master, mRunMasterPassword, sizeof (mRunMasterPassword) - 1);
}

BOOLEAN
RamSecurityIsCommand (
  IN UINT8  Command
  )
{
  return (Command >= ATA_CMD_SECURITY_SET_PASSWORD) && (Command <= ATA_CMD_SECURITY_DISABLE_PASSWORD);
}

STATIC
CONST CHAR8 *
CommandName (
  IN UINT8  Command
  )
{
  switch (Command) {
    case ATA_CMD_SECURITY_SET_PASSWORD:     return "SET PASSWORD";
    case ATA_CMD_SECURITY_UNLOCK:           return "UNLOCK";
    case ATA_CMD_SECURITY_ERASE_PREPARE:    return "ERASE PREPARE";
    case ATA_CMD_SECURITY_ERASE_UNIT:       return "ERASE UNIT";
    case ATA_CMD_SECURITY_FREEZE_LOCK:      return "FREEZE LOCK";
    default:                                return "DISABLE PASSWORD";
  }
}

// The password named by the data block's word 0 bit 0 matches?
STATIC
BOOLEAN
PasswordMatches (
  IN CONST RAM_SECURITY  *Security,
  IN CONST UINT8         *Block
  )
{
  BOOLEAN  Master;

  Master = (Block[0] & BIT0) != 0;
  if (Master && Security->MaximumLevel) {
    return FALSE;   // maximum capability: the master password only erases
  }

  return CompareMem (Block + 2, Master ? Security->Master : Security->User, RAM_SECURITY_PASSWORD_BYTES) == 0;
}

STATIC
VOID
CountAttempt (
  IN OUT RAM_SECURITY  *Security
  )
{
  if (Security->Attempts > 0) {
    Security->Attempts--;
  }
}

STATIC
EFI_STATUS
Finish (
  IN OUT EFI_ATA_PASS_THRU_COMMAND_PACKET  *Packet,
  IN     BOOLEAN                           Aborted
  )
{
  ZeroMem (Packet->Asb, sizeof (*Packet->Asb));
  Packet->Asb->AtaStatus = (UINT8)(ATA_STATUS_DRDY | (Aborted ? ATA_STSREG_ERR : 0));
  Packet->Asb->AtaError  = Aborted ? ATA_ERROR_ABRT : 0;
  return Aborted ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_STATUS
RamSecurityExecute (
  IN OUT RAM_SECURITY                      *Security,
  IN OUT EFI_ATA_PASS_THRU_COMMAND_PACKET  *Packet
  )
{
  UINT8    Command;
  UINT8    *Block;
  BOOLEAN  Expired;
  BOOLEAN  Aborted;

  Command = Packet->Acb->AtaCommand;
  Block   = NULL;
  if ((Command != ATA_CMD_SECURITY_ERASE_PREPARE) && (Command != ATA_CMD_SECURITY_FREEZE_LOCK)) {
    if ((Packet->Protocol != EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_OUT) || (Packet->OutDataBuffer == NULL) ||
        (Packet->OutTransferLength < 512))
    {
      return Finish (Packet, TRUE);
    }

    Block = (UINT8 *)Packet->OutDataBuffer;
  }

  Expired = Security->Attempts == 0;
  Aborted = FALSE;
  switch (Command) {
    case ATA_CMD_SECURITY_SET_PASSWORD:
      if (Security->Locked || Security->Frozen) {
        Aborted = TRUE;
      } else if ((Block[0] & BIT0) != 0) {
        CopyMem (Security->Master, Block + 2, RAM_SECURITY_PASSWORD_BYTES);
        Security->MasterIdentifier = (UINT16)(Block[34] | (Block[35] << 8));
      } else {
        CopyMem (Security->User, Block + 2, RAM_SECURITY_PASSWORD_BYTES);
        Security->MaximumLevel = (Block[1] & BIT0) != 0;
        Security->Enabled      = TRUE;
      }

      break;

    case ATA_CMD_SECURITY_UNLOCK:
      if (Security->Frozen || Expired || !Security->Enabled) {
        Aborted = TRUE;
      } else if (!PasswordMatches (Security, Block)) {
        CountAttempt (Security);
        Aborted = TRUE;
      } else {
        Security->Locked = FALSE;
      }

      break;

    case ATA_CMD_SECURITY_ERASE_PREPARE:
      Aborted                 = Security->Frozen;
      Security->ErasePrepared = !Aborted;
      break;

    case ATA_CMD_SECURITY_ERASE_UNIT:
      if (!Security->ErasePrepared || Security->Frozen || Expired) {
        Aborted = TRUE;
      } else if (CompareMem (Block + 2, ((Block[0] & BIT0) != 0) ? Security->Master : Security->User, RAM_SECURITY_PASSWORD_BYTES) != 0) {
        CountAttempt (Security);
        Aborted = TRUE;
      } else {
        ZeroMem (Security->User, sizeof (Security->User));
        Security->Enabled      = FALSE;
        Security->Locked       = FALSE;
        Security->MaximumLevel = FALSE;
      }

      Security->ErasePrepared = FALSE;
      break;

    case ATA_CMD_SECURITY_FREEZE_LOCK:
      if (Security->Locked) {
        Aborted = TRUE;
      } else {
        Security->Frozen = TRUE;
      }

      break;

    default:  // DISABLE PASSWORD
      if (Security->Locked || Security->Frozen || !Security->Enabled || !PasswordMatches (Security, Block)) {
        Aborted = TRUE;
      } else {
        ZeroMem (Security->User, sizeof (Security->User));
        Security->Enabled      = FALSE;
        Security->MaximumLevel = FALSE;
      }

      break;
  }

  if (Command != ATA_CMD_SECURITY_ERASE_PREPARE) {
    Security->ErasePrepared = FALSE;
  }

  AsciiPrint ("AhciAtaPassThru: SECURITY %a%a %a; now %a%a%a, %u attempts left\r\n",
    CommandName (Command),
    (Block != NULL) ? (((Block[0] & BIT0) != 0) ? " (master)" : " (user)") : "",
    Aborted ? "aborted" : "done",
    Security->Enabled ? "enabled" : "disabled",
    Security->Locked ? ", locked" : "",
    Security->Frozen ? ", frozen" : "",
    Security->Attempts
    );
  return Finish (Packet, Aborted);
}

VOID
RamSecurityPatchIdentify (
  IN     CONST RAM_SECURITY  *Security,
  IN OUT UINT16              *Identify
  )
{
  UINT8  *Bytes;
  UINT8  Sum;

  Identify[82] |= ATA_CMDSET82_SECURITY_SUPPORTED;
  Identify[85]  = (UINT16)((Identify[85] & ~(UINT16)BIT1) | (Security->Enabled ? BIT1 : 0));
  Identify[89]  = 1;   // SECURITY ERASE UNIT: about 2 minutes
  Identify[92]  = Security->MasterIdentifier;
  Identify[128] = (UINT16)(ATA_SECURITY_SUPPORTED |
                           (Security->Enabled ? ATA_SECURITY_ENABLED : 0) |
                           (Security->Locked ? ATA_SECURITY_LOCKED : 0) |
                           (Security->Frozen ? ATA_SECURITY_FROZEN : 0) |
                           ((Security->Attempts == 0) ? ATA_SECURITY_COUNT_EXPIRED : 0) |
                           (Security->MaximumLevel ? ATA_SECURITY_MASTER_CAPABILITY_MAX : 0));

  // Word 255: signature 0xA5 in its low byte, then a checksum byte that
  // makes the 512 bytes sum to zero.
  Bytes = (UINT8 *)Identify;
  if (Bytes[510] == 0xA5) {
    Sum = 0;
    for (UINTN Index = 0; Index < 511; Index++) {
      Sum = (UINT8)(Sum + Bytes[Index]);
    }

    Bytes[511] = (UINT8)(0x100 - Sum);
  }
}
