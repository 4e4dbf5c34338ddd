/** @file
  SAT, the SCSI-to-ATA translation of SATA disks: SCSI commands of SAL
  messages become Register H2D FISes sent over STP; the answers complete the
  messages. A device error (D2H ERR or device fault) or a failed transfer is
  not completed here: SAL's wait runs out and its error handling aborts and
  retries.
**/
#include "Sat.h"

#include <Library/BaseMemoryLib.h>
#include <Library/SafeMemLib.h>

// SAT_InitCmdTable has to fill this before the first SAT_ProcessCommand: until then every slot is
// NULL, and a command that gets as far as the lookup is refused as SAT_INVALID_CMD.
SAT_CMD_HANDLER  SAT_CmdTable[256];

namespace {

// CDB length by group code (opcode bits 7..5).
constexpr UINT8  kCdbLength[8] = { 6, 10, 10, 10, 16, 12, 10, 10 };

constexpr UINT8  kCmdCheckPowerMode = 0xE5;
constexpr UINT8  kCmdIdentify       = 0xEC;
// The eight read and write commands come from two choices, 28-bit or 48-bit (Ext) and PIO or DMA.
// SAT_FillReadWriteFis picks by the disk's TransferMode: it fills the FIS with the PIO command,
// and the DMA modes then overwrite the command byte alone.
constexpr UINT8  kCmdReadSectors    = 0x20;
constexpr UINT8  kCmdWriteSectors   = 0x30;
constexpr UINT8  kCmdReadSectorsExt = 0x24;
constexpr UINT8  kCmdWriteSectorsExt = 0x34;
constexpr UINT8  kCmdReadDma        = 0xC8;
constexpr UINT8  kCmdWriteDma       = 0xCA;
constexpr UINT8  kCmdReadDmaExt     = 0x25;
constexpr UINT8  kCmdWriteDmaExt    = 0x35;

constexpr UINT8  kFisCommand      = 0x80;   // C bit
constexpr UINT8  kFisControl      = 0x0F;   // C clear, port-multiplier port 15
// Selects LBA addressing in the device register. The low four bits stay clear for LBA bits 24 to
// 27, which SAT_FillPIOFis ORs in.
constexpr UINT8  kDeviceLba       = 0x40;
constexpr UINT8  kDeviceControl   = 0xA0;
constexpr UINT8  kControlReset    = 0x0C;   // SRST and bit 3
constexpr UINT8  kControlRelease  = 0x08;

// Lets a trace name the disk of a request that may have none: a NULL device gives address 0.
UINT64
SasAddrOf (CONST SAL_SATA_DEV *Dev)
{
  return (Dev == NULL) ? 0 : Dev->SasAddr;
}

// Works byte by byte, so a CDB field needs no alignment. The casts come before the shifts because
// a byte of 0x80 or more, shifted by 24 as a signed int, would overflow. Example: 00 01 02 03
// gives 0x00010203.
UINT32
BigEndian32 (CONST UINT8 *Bytes)
{
  return ((UINT32)Bytes[0] << 24) | ((UINT32)Bytes[1] << 16) | ((UINT32)Bytes[2] << 8) | Bytes[3];
}

UINT64
BigEndian64 (CONST UINT8 *Bytes)
{
  return ((UINT64)BigEndian32 (Bytes) << 32) | BigEndian32 (Bytes + 4);
}

// Masks out bits 7 and 5, in which the CDB sizes differ: 0x08, 0x28, 0x88 and 0xA8 become 0x08,
// while the writes 0x0A, 0x2A, 0x8A and 0xAA become 0x0A. Whether the opcode is one of these eight
// is left to SAT_DecodeReadWrite.
BOOLEAN
IsRead (UINT8 Opcode)
{
  return (Opcode & 0x5F) == 0x08;
}

// Clears the whole FIS first, so a field the caller does not set goes out as 0. Device, LBA and
// count must therefore be filled in after this call.
VOID
StartFis (SATA_FIS_REG_H2D *Fis, UINT8 Command)
{
  ZeroMem (Fis, sizeof (*Fis));
  Fis->FisType = SATA_FIS_TYPE_H2D;
  Fis->PmPortC = kFisCommand;
  Fis->Command = Command;
}

BOOLEAN
Bit (UINT16 Word, UINT32 Index)
{
  return (Word & (1u << Index)) != 0;
}

}  // namespace

// ------------------------------------------------------------ the table

VOID
SAT_InitCmdTable (VOID)
{
  // Opcodes not listed below stay NULL, which SAT_ProcessCommand takes as unsupported. The reads
  // and writes listed must match the cases of SAT_DecodeReadWrite; an opcode added to only one of
  // the two is refused.
  ZeroMem (SAT_CmdTable, sizeof (SAT_CmdTable));
  SAT_CmdTable[0x00] = SAT_TestUnitReady;
  SAT_CmdTable[0x12] = SAT_Inquiry;
  SAT_CmdTable[0x08] = SAT_ReadWrite;
  SAT_CmdTable[0x0A] = SAT_ReadWrite;
  SAT_CmdTable[0x28] = SAT_ReadWrite;
  SAT_CmdTable[0x2A] = SAT_ReadWrite;
  SAT_CmdTable[0xA8] = SAT_ReadWrite;
  SAT_CmdTable[0xAA] = SAT_ReadWrite;
  SAT_CmdTable[0x88] = SAT_ReadWrite;
  SAT_CmdTable[0x8A] = SAT_ReadWrite;
  SAT_CmdTable[SAT_OPCODE_RESET]   = SAT_MmlResetDev;
  SAT_CmdTable[SAT_OPCODE_DERESET] = SAT_MmlDeResetDev;
}

// ---------------------------------------------------------- processing

VOID
SAT_InitCommand (SAT_STP_REQ *Req, CONST SAL_SCSI_CMD *Cmd, SAL_SATA_DEV *Dev)
{
  if (MemCpyS (&Req->ScsiCmd, sizeof (Req->ScsiCmd), Cmd, sizeof (*Cmd)) != EFI_SUCCESS) {
    SAL_TRACE (1, "[%a,%d]MemCpyS fail BUG!\n");
  }

  Req->SataDev = Dev;
  // A node that points to itself can be unlinked without effect, so SAT_DiskExecComplete may call
  // SasListDel on Link even if the request was never put on a list.
  SasListInit (&Req->Link);
  SasListInit (&Req->Link2);
}

// The checks run from the arguments over the disk's state and the CDB to the handler lookup, and
// the first that fails decides the result. These refusals only return a code and do not call the
// message's done routine, so the caller still has to deal with the message.
UINT32
SAT_ProcessCommand (SAT_STP_REQ *Req, SAL_SCSI_CMD *Cmd, SAL_SATA_DEV *Dev)
{
  if (Req == NULL) {
    SAS_BUG_TRACE ("[%a,%d]v_pstStpCmd is NULL!\n");
    return SAT_BAD_ARGUMENT;
  }

  if (Cmd == NULL) {
    SAS_BUG_TRACE ("[%a,%d]v_pstScsiCmnd is NULL!\n");
    return SAT_BAD_ARGUMENT;
  }

  if (Dev == NULL) {
    SAS_BUG_TRACE ("[%a,%d]v_pstSataDev is NULL!\n");
    return SAT_BAD_ARGUMENT;
  }

  SAT_InitCommand (Req, Cmd, Dev);
  if (Dev->SataState != SAT_DEV_STATE_NORMAL) {
    SAL_TRACE (2, "[%a,%d]disk:0x%llx state:%d isn't normal\n", Dev->SasAddr, Dev->SataState);
    return SAT_NOT_READY;
  }

  CONST UINT8  *Cdb    = Req->ScsiCmd.Cdb;
  UINT8        Opcode  = Cdb[0];
  // The control byte is the last of the CDB, so its place follows from the length. Example: 0x88
  // >> 5 is group 4, 16 bytes, so it is Cdb[15]; for 0x28 it is Cdb[9]. The vendor opcodes 0xFB
  // and 0xFE fall in group 7 and are checked at Cdb[9] too.
  UINT8        Control = Cdb[kCdbLength[Opcode >> 5] - 1];

  if ((Control & 0x05) != 0) {
    SAL_TRACE (4, "[%a,%d]Device 0x%llx,get commnad 0x%x with NACA or LINK bit set\n", Dev->SasAddr, Opcode);
    return SAT_INVALID_CMD;
  }

  SAT_CMD_HANDLER  Handler = (Opcode == 0xFF) ? NULL : SAT_CmdTable[Opcode];

  if (Handler == NULL) {
    SAL_TRACE (2, "[%a,%d]Device:0x%llx unsupported commnad:0x%x\n", Dev->SasAddr, Opcode);
    return SAT_INVALID_CMD;
  }

  return Handler (Req, &Req->ScsiCmd, Dev);
}

UINT32
SAL_DispatchCommand (SAT_STP_REQ *Req)
{
  SAL_MSG  *Msg = Req->pvUpperMsg;

  if (Msg == NULL) {
    SAS_BUG_TRACE ("[%a,%d]v_pstSTPReq->pvUpperMsg  is NULL!\n");
    return SAT_INVALID_CMD;
  }

  // Set before the send, as the message may complete as soon as the card has it.
  Msg->pfnDone = SAL_STPDone;
  if ((Msg->Card == NULL) || (Msg->Card->Ops.pfnSendMsg == NULL)) {
    return SAT_BAD_ARGUMENT;
  }

  return Msg->Card->Ops.pfnSendMsg (Msg);
}

UINT32
SAT_SendReqToDev (SAT_STP_REQ *Req)
{
  UINT32  Result = SAL_DispatchCommand (Req);

  if (Result == 0) {
    return SAT_SENT;
  }

  SAL_TRACE (2, "[%a,%d]Device:0x%llx dispatch command failed,ret:%d\n", SasAddrOf (Req->SataDev), Result);
  // Only SAT_NOT_READY keeps its meaning. Any other failure, the SAT_INVALID_CMD of a request
  // without a message included, becomes SAT_BAD_ARGUMENT.
  return (Result == SAT_NOT_READY) ? SAT_NOT_READY : SAT_BAD_ARGUMENT;
}

// --------------------------------------------------------- completions

UINT32
SAT_DiskExecComplete (SAT_STP_REQ *Req, UINT32 Status)
{
  if (Req == NULL) {
    SAS_BUG_TRACE ("[%a,%d]v_pstStpReq is NULL!\n");
    return SAL_FAIL;
  }

  if (Req->pvUpperMsg == NULL) {
    SAS_BUG_TRACE ("[%a,%d]pstSalMsg is NULL!\n");
    return SAL_FAIL;
  }

  if (Req->SataDev == NULL) {
    SAS_BUG_TRACE ("[%a,%d]pstSataDev is NULL!\n");
    return SAL_FAIL;
  }

  // Unlinked before the status is looked at, so the request leaves its list on failure as well as
  // on success.
  SasListDel (&Req->Link);
  if (Status != 0) {
    return SAL_FAIL;
  }

  if ((Req->D2hValid != 0) && ((Req->D2hFis.Status & (SATA_STATUS_ERR | SATA_STATUS_DF)) != 0)) {
    return SAL_FAIL;
  }

  if (Req->pfnCompletion == NULL) {
    SAL_TRACE (3, "[%a,%d]The CompleteCB of sending CMD:%d Req to Dev:%d is null.\n", Req->ScsiCmd.Cdb[0], 0);
    return SAL_FAIL;
  }

  return Req->pfnCompletion (Req, 0);
}

// Turns the status into a driver response, calls the done routine and then gives the message to
// SAL_FreeMsg. The request lies inside the message, so neither may be used once this returns. The
// result is that of the done routine, or SAL_FAIL if there was none.
UINT32
SAT_IOCompleted (SAT_STP_REQ *Req, UINT32 Status)
{
  if (Req == NULL) {
    SAS_BUG_TRACE ("[%a,%d]v_pstSTPReq is NULL!\n");
    return SAL_FAIL;
  }

  SAL_MSG  *Msg = Req->pvUpperMsg;

  if (Msg == NULL) {
    SAS_BUG_TRACE ("[%a,%d]pstSalMsg is NULL!\n");
    return SAL_FAIL;
  }

  switch (Status) {
    case 0:
      Msg->stStatus.enDrvResp = SAL_DRV_RESP_SUCCESS;
      break;
    case 1:
    case 2:
    case 4:
      Msg->stStatus.enDrvResp = SAL_DRV_RESP_FAILED;
      break;
    // Status 3 keeps the driver response the message already carries.
    case 3:
      break;
    default:
      SAL_TRACE (2, "[%a,%d]disk:0x%llx io complete status:%d\n", SasAddrOf (Req->SataDev), Status);
      Msg->stStatus.enDrvResp = SAL_DRV_RESP_FAILED;
      break;
  }

  SAL_SetMsgResult (Msg);

  UINT32  Result = SAL_FAIL;

  if (Msg->Cmd.ScsiDone != NULL) {
    UINT32  (*Done)(SAL_MSG *) = Msg->Cmd.ScsiDone;

    // Cleared before the call, so the done routine runs only once for this message even if it
    // leads back here.
    Msg->Cmd.ScsiDone = NULL;
    Result            = Done (Msg);
  }

  // The message is still written after the done routine, which therefore must not free it;
  // SAL_FreeMsg has to stay last.
  Msg->DoneCount++;
  Msg->DoneResult = Msg->stStatus.HostResult;
  SAL_FreeMsg (Msg);
  return Result;
}

UINT32
SAT_CommonCB (SAT_STP_REQ *Req, UINT32 Status)
{
  return SAT_IOCompleted (Req, Status);
}

VOID *
SAT_GetReqBuf (SAT_STP_REQ *Req)
{
  return (Req == NULL) ? NULL : Req->ReqBuf;
}

// ------------------------------------------------ TEST UNIT READY, INQUIRY

UINT32
SAT_TestUnitReadyCB (SAT_STP_REQ *Req, UINT32 Status)
{
  (VOID)Status;
  if (Req->D2hValid == 0) {
    SAL_TRACE (3, "[%a,%d]Disk 0x%llx D2H fis invalid\n", SasAddrOf (Req->SataDev));
    return SAT_IOCompleted (Req, 1);
  }

  // Any power mode, standby (count 0) included, is ready.
  if (Req->D2hFis.SectorCount != 0) {
    SAL_TRACE (5, "[%a,%d]Disk 0x%llx state normal\n", SasAddrOf (Req->SataDev));
  }

  return SAT_IOCompleted (Req, 0);
}

// Asks the disk with CHECK POWER MODE, which moves no data. Any valid D2H FIS that gets to the
// callback means ready; the power mode in its sector count only decides about a trace.
UINT32
SAT_TestUnitReady (SAT_STP_REQ *Req, SAL_SCSI_CMD *Cmd, SAL_SATA_DEV *Dev)
{
  (VOID)Cmd;
  (VOID)Dev;
  StartFis (&Req->H2dFis, kCmdCheckPowerMode);
  Req->pfnCompletion = SAT_TestUnitReadyCB;
  return SAT_SendReqToDev (Req);
}

UINT32
SAT_InquiryCB (SAT_STP_REQ *Req, UINT32 Status)
{
  (VOID)Status;
  // The order matters: the IDENTIFY data is copied out before its buffer is freed, and the buffer
  // is freed before SAT_IOCompleted gives up the message whose protocol area holds the buffer's
  // address.
  SAT_SetDevInfo (Req->SataDev, (CONST UINT16 *)SAT_GetReqBuf (Req));
  SAT_FreeInnerMem (Req->pvUpperMsg);
  return SAT_IOCompleted (Req, 0);
}

// INQUIRY is served by an ATA IDENTIFY. ReqBuf must be set before this runs, for example by
// SAT_AllocInnerMem, and be at least as large as SataIdentify, because the callback copies that
// many bytes from it.
UINT32
SAT_Inquiry (SAT_STP_REQ *Req, SAL_SCSI_CMD *Cmd, SAL_SATA_DEV *Dev)
{
  (VOID)Cmd;
  SasListInit (&Req->Link);
  SasListInit (&Req->Link2);
  Req->SataDev       = Dev;
  Req->pfnCompletion = SAT_InquiryCB;
  StartFis (&Req->H2dFis, kCmdIdentify);
  return SAT_SendReqToDev (Req);
}

UINT64
SAT_AddressableBlocks (CONST UINT16 *Id, BOOLEAN Lba48)
{
  UINT64  Capacity;

  if (Lba48) {
    // The lowest word comes first: words 100 to 103 of 0x2000, 0x0010, 0 and 0 give 0x102000
    // blocks.
    Capacity = (UINT64)Id[100] | ((UINT64)Id[101] << 16) | ((UINT64)Id[102] << 32) | ((UINT64)Id[103] << 48);
    return (Capacity > SAT_LBA48_LIMIT) ? SAT_LBA48_LIMIT : Capacity;
  }

  Capacity = (UINT64)Id[60] | ((UINT64)Id[61] << 16);
  return (Capacity > SAT_LBA28_LIMIT) ? SAT_LBA28_LIMIT : Capacity;
}

VOID
SAT_SetDevInfo (SAL_SATA_DEV *Dev, CONST UINT16 *IdData)
{
  if ((Dev == NULL) || (IdData == NULL)) {
    SAS_BUG_TRACE ("[%a,%d]v_pstSATAIdData is NULL!\n");
    return;
  }

  CopyMem (Dev->SataIdentify, IdData, sizeof (Dev->SataIdentify));

  // Every IDENTIFY describes the disk anew: nothing of an earlier one stays.
  CONST UINT16  *W   = Dev->SataIdentify;
  UINT32        Cap  = 0;
  // The low byte lists the modes the disk supports, the high byte the one selected; DMA counts
  // only if a selected mode is also supported. Example: W[88] = 0x203F gives 0x3F & 0x20 = 0x20,
  // so TRUE; 0x003F, with none selected, gives FALSE.
  BOOLEAN       Udma = ((W[88] & 0x7F) & (W[88] >> 8)) != 0;
  BOOLEAN       Mdma = ((W[63] & 0x07) & (W[63] >> 8)) != 0;

  Cap |= Bit (W[76], 8) ? 0x1 : 0;
  // 48-bit addressing needs both the support bit of word 83 and the enable bit of word 86.
  Cap |= (Bit (W[83], 10) && Bit (W[86], 10)) ? 0x2 : 0;
  Cap |= (Udma || Mdma) ? 0x4 : 0;
  Cap |= Bit (W[85], 0) ? 0x10 : 0;
  Cap |= Bit (W[84], 1) ? 0x20 : 0;
  Cap |= Bit (W[82], 0) ? 0x40 : 0;
  Cap |= Bit (W[82], 2) ? 0x80 : 0;
  Cap |= Bit (W[85], 2) ? 0x100 : 0;
  Cap |= Bit (W[49], 8) ? 0x200 : 0;
  Cap |= Bit (W[85], 5) ? 0x400 : 0;
  Cap |= Bit (W[85], 6) ? 0x800 : 0;
  Cap |= Bit (W[87], 8) ? 0x1000 : 0;
  Dev->Capability    = Cap;
  Dev->IdentifyValid = 1;
  Dev->QueueDepth    = W[75];
  SAL_TRACE (4, "[%a,%d]disk:0x%llx capability:0x%x,Dev Queue Depth:%d\n", Dev->SasAddr, Cap, Dev->QueueDepth);

  UINT64  Blocks = SAT_AddressableBlocks (W, (Cap & SAL_SATA_CAP_LBA48) != 0);

  // A count of 0 stays 0 instead of wrapping to 2^64 - 1. LastLbaBe holds the same number with the
  // highest byte first: 0x102000 blocks give 0x101FFF, stored as 00 00 00 00 00 10 1F FF.
  Dev->LastLba = (Blocks == 0) ? 0 : Blocks - 1;
  for (UINT32 Index = 0; Index < 8; Index++) {
    Dev->LastLbaBe[Index] = (UINT8)(Dev->LastLba >> (56 - 8 * Index));
  }

  BOOLEAN  Lba48 = (Cap & SAL_SATA_CAP_LBA48) != 0;
  BOOLEAN  Dma   = (Cap & 0x4) != 0;

  // Comes from the same capability bits that SAT_FillReadWriteFis tests for its limits, so range
  // check and FIS form agree. Whoever changes Capability has to set this anew.
  Dev->TransferMode = Lba48 ? (Dma ? SAT_MODE_DMA48 : SAT_MODE_PIO48) : (Dma ? SAT_MODE_DMA28 : SAT_MODE_PIO28);
}

// --------------------------------------------------------- READ, WRITE

BOOLEAN
SAT_DecodeReadWrite (CONST UINT8 *Cdb, UINT64 *Lba, UINT32 *Length)
{
  switch (Cdb[0]) {
    // The 6-byte form has 21 LBA bits, the top five in byte 1. Example: 08 01 02 03 00 reads 256
    // blocks at LBA 0x010203.
    case 0x08:
    case 0x0A:
      *Lba    = ((UINT64)(Cdb[1] & 0x1F) << 16) | ((UINT64)Cdb[2] << 8) | Cdb[3];
      *Length = (Cdb[4] == 0) ? 256 : Cdb[4];
      return TRUE;
    // From the 10-byte form on, a length of 0 stays 0 and asks for no blocks; SAT_ReadWrite relies
    // on that.
    case 0x28:
    case 0x2A:
      *Lba    = BigEndian32 (&Cdb[2]);
      *Length = ((UINT32)Cdb[7] << 8) | Cdb[8];
      return TRUE;
    case 0xA8:
    case 0xAA:
      *Lba    = BigEndian32 (&Cdb[2]);
      *Length = BigEndian32 (&Cdb[6]);
      return TRUE;
    // The only form whose LBA can lie beyond the 48-bit address space.
    case 0x88:
    case 0x8A:
      *Lba    = BigEndian64 (&Cdb[2]);
      *Length = BigEndian32 (&Cdb[10]);
      return TRUE;
    default:
      return FALSE;
  }
}

namespace {

// Starts the read or write FIS of a CDB with its command and fills LBA
// bits 0 to 23; FALSE (traced) for a CDB that reads or writes nothing.
BOOLEAN
StartReadWriteFis (SATA_FIS_REG_H2D *Fis, CONST UINT8 *Cdb, UINT8 ReadCommand, UINT8 WriteCommand, UINT64 *Lba, UINT32 *Length)
{
  StartFis (Fis, IsRead (Cdb[0]) ? ReadCommand : WriteCommand);
  Fis->Device = kDeviceLba;
  if (!SAT_DecodeReadWrite (Cdb, Lba, Length)) {
    SAL_TRACE (3, "[%a,%d]Invalid operation code 0x%x\n", Cdb[0]);
    return FALSE;
  }

  Fis->LbaLow  = (UINT8)*Lba;
  Fis->LbaMid  = (UINT8)(*Lba >> 8);
  Fis->LbaHigh = (UINT8)(*Lba >> 16);
  return TRUE;
}

}  // namespace

// The 28-bit forms carry LBA bits 24 to 27 in the device register and the
// low byte of the count (0: 256 blocks); the 48-bit forms LBA bits 24 to 47
// and a 16-bit count (0: 65536). The CDB's own LBA and length give both,
// whichever of its forms it is.
VOID
SAT_FillPIOFis (SATA_FIS_REG_H2D *Fis, CONST UINT8 *Cdb)
{
  UINT64  Lba;
  UINT32  Length;

  if (StartReadWriteFis (Fis, Cdb, kCmdReadSectors, kCmdWriteSectors, &Lba, &Length)) {
    // Example: LBA 0x0ABCDEF1 with 256 blocks gives device 0x4A, LBA bytes BC, DE, F1 from high to
    // low, and count 0. The range must have been checked before, as higher LBA bits are dropped
    // here.
    Fis->Device     |= (UINT8)((Lba >> 24) & 0x0F);
    Fis->SectorCount = (UINT8)Length;
  }
}

VOID
SAT_FillPIOExtFis (SATA_FIS_REG_H2D *Fis, CONST UINT8 *Cdb)
{
  UINT64  Lba;
  UINT32  Length;

  if (StartReadWriteFis (Fis, Cdb, kCmdReadSectorsExt, kCmdWriteSectorsExt, &Lba, &Length)) {
    // Example: LBA 0x123456789A with 0x180 blocks gives low, mid, high 9A, 78, 56, the Exp bytes
    // 34, 12, 00, count 0x80 and SectorCountExp 0x01.
    Fis->LbaLowExp      = (UINT8)(Lba >> 24);
    Fis->LbaMidExp      = (UINT8)(Lba >> 32);
    Fis->LbaHighExp     = (UINT8)(Lba >> 40);
    Fis->SectorCount    = (UINT8)Length;
    Fis->SectorCountExp = (UINT8)(Length >> 8);
  }
}

UINT32
SAT_FillReadWriteFis (SAT_STP_REQ *Req, CONST UINT8 *Cdb, CONST SAL_SATA_DEV *Dev)
{
  UINT64   Lba    = 0;
  UINT32   Length = 0;
  BOOLEAN  Lba48  = (Dev->Capability & SAL_SATA_CAP_LBA48) != 0;

  if (!SAT_DecodeReadWrite (Cdb, &Lba, &Length)) {
    SAL_TRACE (3, "[%a,%d]Invalid operation code 0x%x\n", Cdb[0]);
    return SAL_FAIL;
  }

  // A command form carries only so many blocks and so many LBA bits: what
  // does not fit is refused, never cut.
  if (!Lba48) {
    // The length is compared with what is left below the limit, so no sum can overflow, and the
    // test before it keeps the subtraction from going below 0. Example: at LBA 0x0FFFFFFE one
    // block fits, as 0x0FFFFFFF - 0x0FFFFFFE = 1; two are refused.
    if ((Lba > SAT_LBA28_LIMIT) || (Length > SAT_LBA28_LIMIT - Lba) || (Length > SAL_ATA28_MAX_BLOCKS)) {
      SAL_TRACE (3, "[%a,%d]Disk 0x%llx check 28bit LBA failed\n", Dev->SasAddr);
      return SAL_FAIL;
    }
  } else if ((Lba >= SAT_LBA48_LIMIT) || (Length > SAT_LBA48_LIMIT - Lba) || (Length > SAL_ATA48_MAX_BLOCKS)) {
    SAL_TRACE (3, "[%a,%d]Disk 0x%llx check 48bit LBA failed\n", Dev->SasAddr);
    return SAL_FAIL;
  }

  BOOLEAN  Read = IsRead (Cdb[0]);

  switch (Dev->TransferMode) {
    case SAT_MODE_PIO28:
      SAT_FillPIOFis (&Req->H2dFis, Cdb);
      return SAL_OK;
    case SAT_MODE_DMA28:
      SAT_FillPIOFis (&Req->H2dFis, Cdb);
      Req->H2dFis.Command = Read ? kCmdReadDma : kCmdWriteDma;
      return SAL_OK;
    case SAT_MODE_PIO48:
      SAT_FillPIOExtFis (&Req->H2dFis, Cdb);
      return SAL_OK;
    case SAT_MODE_DMA48:
      SAT_FillPIOExtFis (&Req->H2dFis, Cdb);
      Req->H2dFis.Command = Read ? kCmdReadDmaExt : kCmdWriteDmaExt;
      return SAL_OK;
    default:
      return SAL_FAIL;
  }
}

UINT32
SAT_ReadWrite (SAT_STP_REQ *Req, SAL_SCSI_CMD *Cmd, SAL_SATA_DEV *Dev)
{
  CONST UINT8  *Cdb = Cmd->Cdb;

  // Byte 1 of the longer forms holds flags, of which bit 1 is refused. The 6-byte forms are left
  // out because there the same bit is LBA bit 17.
  if ((Cdb[0] != 0x08) && (Cdb[0] != 0x0A) && ((Cdb[1] & 0x02) != 0)) {
    SAL_TRACE (3, "[%a,%d]Disk:0x%llx check CDB failed\n", Dev->SasAddr);
    return SAT_INVALID_CMD;
  }

  UINT64  Lba    = 0;
  UINT32  Length = 0;

  Req->pfnCompletion = SAT_CommonCB;

  // A transfer length of 0 moves nothing: ATA would read a count of 0 as 256
  // or 65536 sectors, so the command completes here without reaching the
  // disk.
  if (SAT_DecodeReadWrite (Cdb, &Lba, &Length) && (Length == 0)) {
    Req->D2hValid = 0;
    // This ends the message, so the request must not be touched afterwards; SAT_SENT tells the
    // caller that the completion has been dealt with.
    SAT_CommonCB (Req, 0);
    return SAT_SENT;
  }

  if (SAT_FillReadWriteFis (Req, Cdb, Dev) != SAL_OK) {
    SAL_TRACE (3, "[%a,%d]Device:0x%llx fill fis failed\n", Dev->SasAddr);
    return SAT_BAD_ARGUMENT;
  }

  return SAT_SendReqToDev (Req);
}

// ------------------------------------------------ reset and its release

namespace {

// Does not use StartFis, which would set the C bit: this FIS writes the device control register
// and carries no command. Reset and release are two separate sends, and the disk stays in software
// reset until the second one clears SRST.
UINT32
SendControlFis (SAT_STP_REQ *Req, SAL_SATA_DEV *Dev, BOOLEAN Reset)
{
  SATA_FIS_REG_H2D  *Fis = &Req->H2dFis;

  ZeroMem (Fis, sizeof (*Fis));
  Fis->FisType = SATA_FIS_TYPE_H2D;
  Fis->PmPortC = kFisControl;
  Fis->Device  = kDeviceControl;
  Fis->Control = Reset ? kControlReset : kControlRelease;
  if (Req->pvUpperMsg != NULL) {
    Req->pvUpperMsg->ResetFlag = Reset ? 1 : 0;
  }

  Req->pfnCompletion = SAT_CommonCB;
  if (Reset) {
    SAL_TRACE (4, "[%a,%d]Now we use SAT_CommonCB\n");
  }

  if (SAT_SendReqToDev (Req) != SAT_SENT) {
    if (Reset) {
      SAL_TRACE (2, "[%a,%d]Send reset command to disk:0x%llx failed\n", SasAddrOf (Dev));
    } else {
      SAL_TRACE (2, "[%a,%d]Send dereset command to disk:0x%llx failed\n", SasAddrOf (Dev));
    }

    return SAL_FAIL;
  }

  return SAL_OK;
}

}  // namespace

UINT32
SAT_ResetDev (SAT_STP_REQ *Req, SAL_SATA_DEV *Dev)
{
  SAL_TRACE (4, "[%a,%d]%a begin...\n", "SAT_ResetDev");
  return SendControlFis (Req, Dev, TRUE);
}

UINT32
SAT_DeResetDev (SAT_STP_REQ *Req, SAL_SATA_DEV *Dev)
{
  SAL_TRACE (4, "[%a,%d]%a begin...\n", "SAT_DeResetDev");
  return SendControlFis (Req, Dev, FALSE);
}

UINT32
SAT_MmlResetDev (SAT_STP_REQ *Req, SAL_SCSI_CMD *Cmd, SAL_SATA_DEV *Dev)
{
  (VOID)Cmd;
  return SAT_ResetDev (Req, Dev);
}

UINT32
SAT_MmlDeResetDev (SAT_STP_REQ *Req, SAL_SCSI_CMD *Cmd, SAL_SATA_DEV *Dev)
{
  (VOID)Cmd;
  return SAT_DeResetDev (Req, Dev);
}

// ------------------------------------------------------ inner buffer

UINT32
SAT_AllocInnerMem (SAL_MSG *Msg, UINT32 Size)
{
  // The request filled in below lies in the message's own protocol area, and the message is set up
  // as a read of Size bytes. If no memory is to be had, 1 is returned and neither is changed.
  UINT32  Pages  = 0;
  UINT64  Buffer = SAL_AllocDmaMem (Size, &Pages);

  if (Buffer == 0) {
    return 1;
  }

  SAT_STP_REQ  *Req = SAT_ReqOf (Msg);

  Req->ReqBuf       = (VOID *)(UINTN)Buffer;
  Req->ReqBufPages  = Pages;
  Req->ReqBufBytes  = Size;
  Req->BufferCount  = 1;
  Msg->TransferDir  = SAL_XFER_FROM_DEVICE;
  Msg->Cmd.DataLen  = Size;
  return 0;
}

VOID
SAT_FreeInnerMem (SAL_MSG *Msg)
{
  if (Msg == NULL) {
    return;
  }

  SAT_STP_REQ  *Req = SAT_ReqOf (Msg);

  // A buffer without pages of its own (a Block I/O buffer) is the caller's.
  if ((Req->ReqBuf != NULL) && (Req->ReqBufPages != 0)) {
    SAL_FreeDmaMem ((UINT64)(UINTN)Req->ReqBuf, Req->ReqBufPages);
  }

  // Cleared so that a second call finds no buffer and frees nothing.
  Req->ReqBuf      = NULL;
  Req->ReqBufPages = 0;
  Req->ReqBufBytes = 0;
}
