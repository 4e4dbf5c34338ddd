/** @file
  SAT, the SCSI-to-ATA translation: the translation record each STP
  message carries in its protocol area (the Register FISes of SATA in it).
**/
#ifndef SAT_H_
#define SAT_H_

#include <IndustryStandard/Sata.h>

#include "Sal.h"

#define SATA_STATUS_ERR    0x01

struct SAT_STP_REQ;

// The translation record in an STP message's protocol area.
typedef struct SAT_STP_REQ {
  SAS_LIST_HEAD     Link;
  SATA_FIS_REG_H2D  H2dFis;
  SATA_FIS_REG_D2H  D2hFis;
  UINT32            D2hValid;
  SAL_SCSI_CMD      ScsiCmd;        // the message's SCSI command, copied
  SAL_SATA_DEV      *SataDev;
  SAS_LIST_HEAD     Link2;
  UINT32            (*pfnCompletion)(struct SAT_STP_REQ *Req, UINT32 Status);
  SAL_MSG           *pvUpperMsg;
  VOID              *ReqBuf;
  UINT32            ReqBufPages;
  UINT32            ReqBufBytes;
  UINT32            BufferCount;
} SAT_STP_REQ;

static_assert (sizeof (SAT_STP_REQ) <= SAL_PROTO_AREA_SIZE, "the SAT request fits the protocol area");

static_assert (sizeof (SAL_SCSI_CMD) <= 64, "the SCSI command copy holds at most 64 bytes");

#define SATA_STATUS_DF     0x20

// The SATA state in which the translation accepts commands.
#define SAT_DEV_STATE_NORMAL  1

// Results of SAT_ProcessCommand.
#define SAT_SENT         0
#define SAT_BAD_ARGUMENT 1
#define SAT_NOT_READY    2
#define SAT_INVALID_CMD  3

// Vendor opcodes: software reset of the disk and its release.
#define SAT_OPCODE_RESET    0xFE
#define SAT_OPCODE_DERESET  0xFB

// Transfer modes.
#define SAT_MODE_PIO28  1
#define SAT_MODE_DMA28  2
#define SAT_MODE_PIO48  3
#define SAT_MODE_DMA48  4

// The highest LBA + transfer length a 28-bit command may reach, and the
// size of the 48-bit address space.
#define SAT_LBA28_LIMIT  0x0FFFFFFFull
#define SAT_LBA48_LIMIT  0x1000000000000ull

typedef UINT32 (*SAT_CMD_HANDLER)(SAT_STP_REQ *Req, SAL_SCSI_CMD *Cmd, SAL_SATA_DEV *Dev);

// Handlers by SCSI opcode; built once by SAT_InitCmdTable.
extern SAT_CMD_HANDLER  SAT_CmdTable[256];

UINT32 SAT_ProcessCommand (SAT_STP_REQ *Req, SAL_SCSI_CMD *Cmd, SAL_SATA_DEV *Dev);
VOID   SAT_InitCommand (SAT_STP_REQ *Req, CONST SAL_SCSI_CMD *Cmd, SAL_SATA_DEV *Dev);
UINT32 SAT_SendReqToDev (SAT_STP_REQ *Req);
UINT32 SAL_DispatchCommand (SAT_STP_REQ *Req);
UINT32 SAT_DiskExecComplete (SAT_STP_REQ *Req, UINT32 Status);
UINT32 SAT_IOCompleted (SAT_STP_REQ *Req, UINT32 Status);
VOID   *SAT_GetReqBuf (SAT_STP_REQ *Req);
VOID   SAT_SetDevInfo (SAL_SATA_DEV *Dev, CONST UINT16 *IdData);
// The blocks of a disk its commands can reach: the capacity IDENTIFY gives
// (words 100..103 with 48-bit addressing, 60..61 without), cut to what the
// command set addresses (2^48 blocks; 0x0FFFFFFF, as a 28-bit command ends
// at LBA 0x0FFFFFFE).
UINT64 SAT_AddressableBlocks (CONST UINT16 *Id, BOOLEAN Lba48);
UINT32 SAT_FillReadWriteFis (SAT_STP_REQ *Req, CONST UINT8 *Cdb, CONST SAL_SATA_DEV *Dev);
VOID   SAT_FillPIOFis (SATA_FIS_REG_H2D *Fis, CONST UINT8 *Cdb);
VOID   SAT_FillPIOExtFis (SATA_FIS_REG_H2D *Fis, CONST UINT8 *Cdb);

// The handlers and their completion callbacks.
UINT32 SAT_TestUnitReady (SAT_STP_REQ *Req, SAL_SCSI_CMD *Cmd, SAL_SATA_DEV *Dev);
UINT32 SAT_TestUnitReadyCB (SAT_STP_REQ *Req, UINT32 Status);
UINT32 SAT_Inquiry (SAT_STP_REQ *Req, SAL_SCSI_CMD *Cmd, SAL_SATA_DEV *Dev);
UINT32 SAT_InquiryCB (SAT_STP_REQ *Req, UINT32 Status);
UINT32 SAT_ReadWrite (SAT_STP_REQ *Req, SAL_SCSI_CMD *Cmd, SAL_SATA_DEV *Dev);
UINT32 SAT_CommonCB (SAT_STP_REQ *Req, UINT32 Status);
UINT32 SAT_MmlResetDev (SAT_STP_REQ *Req, SAL_SCSI_CMD *Cmd, SAL_SATA_DEV *Dev);
UINT32 SAT_MmlDeResetDev (SAT_STP_REQ *Req, SAL_SCSI_CMD *Cmd, SAL_SATA_DEV *Dev);
UINT32 SAT_ResetDev (SAT_STP_REQ *Req, SAL_SATA_DEV *Dev);
UINT32 SAT_DeResetDev (SAT_STP_REQ *Req, SAL_SATA_DEV *Dev);

// What a CDB of one of the four READ/WRITE shapes asks: its LBA and
// transfer length (the 6-byte form's 0 read as 256). FALSE for any other
// opcode.
BOOLEAN SAT_DecodeReadWrite (CONST UINT8 *Cdb, UINT64 *Lba, UINT32 *Length);

static inline SAT_STP_REQ *
SAT_ReqOf (SAL_MSG *Msg)
{
  return (SAT_STP_REQ *)(VOID *)Msg->Proto.Raw;
}

#endif
