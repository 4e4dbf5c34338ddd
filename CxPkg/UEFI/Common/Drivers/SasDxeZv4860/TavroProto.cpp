/** @file
  Tavro protocol requests and answers: the DQ entry, command frame and SGE
  list of SSP commands, task management, SMP and STP/SATA, the error record
  lookup, and the response functions that turn a completion into a SAL
  result.
**/
#include "Tavro.h"
#include "Sat.h"

#include <Library/BaseMemoryLib.h>
#include <Library/SafeMemLib.h>

namespace {

// Error codes by error dword and bit; 5000: no code for the bit.
constexpr UINT32  kErrDw0Codes[32] = {
  1001, 1002, 1003, 1004, 1005, 1007, 1008, 1014, 1015, 1016, 1009, 1010, 1011, 1012, 1013, 1017,
  1018, 1019, 1020, 1021, 1022, 1023, 1024, 1025, 1026, 1027, 1028, 1029, 1030, 1031, 5000, 5000,
};
constexpr UINT32  kErrDw1Codes[32] = {
  2006, 2007, 2008, 2009, 2010, 2011, 2001, 2002, 2003, 2004, 2005, 2013, 2014, 2015, 2016, 2017,
  2018, 2019, 2020, 2022, 2025, 2026, 2027, 2032, 5000, 5000, 5000, 5000, 5000, 5000, 5000, 5000,
};
constexpr UINT32  kErrDw2Codes[32] = {
  3006, 3007, 3008, 3009, 3010, 3011, 3001, 3002, 3003, 3004, 3005, 5000, 5000, 5000, 5000, 5000,
  3017, 3018, 3019, 3020, 3021, 3022, 3023, 3024, 3025, 3026, 5000, 5000, 5000, 5000, 5000, 5000,
};
constexpr UINT32  kErrDw3Codes[32] = {
  4026, 4006, 4007, 4008, 4010, 4011, 4012, 4013, 4014, 4015, 4016, 4017, 4018, 4019, 4020, 4021,
  4022, 4023, 4024, 4025, 4001, 4002, 4003, 4004, 4005, 5000, 5000, 5000, 5000, 5000, 5000, 5000,
};

// The lowest set bit with a real code wins: for error dword 0, the value 0x6 has bits 1 and 2 set
// and gives 1002. Entries equal to TAVRO_IO_FAILED are passed over in favour of a higher bit. A
// zero dword also returns TAVRO_IO_FAILED, so callers read that value as "nothing found here".
UINT32
LookUpErrorCode (CONST UINT32 (&Table)[32], UINT32 ErrorDword)
{
  for (UINT32 Bit = 0; Bit < 32; Bit++) {
    if (((ErrorDword >> Bit) & 1) && (Table[Bit] != TAVRO_IO_FAILED)) {
      return Table[Bit];
    }
  }

  return TAVRO_IO_FAILED;
}


// A refused copy is traced and not reported to the caller, which carries on with whatever the
// destination holds.
VOID
CopyFrame (VOID *To, UINTN ToSize, CONST VOID *From, UINTN Length)
{
  if (MemCpyS (To, ToSize, From, Length) != EFI_SUCCESS) {
    SAS_BUG_TRACE ("[%a,%d]MemCpyS fail BUG!\n");
  }
}

// The firmware port id of the device a message goes to.
UINT32
FwPortOf (CONST SAL_MSG *Msg)
{
  // A missing device or port gives 0, which the caller cannot tell from a real port id of 0.
  return ((Msg->Dev == NULL) || (Msg->Dev->Port == NULL)) ? 0 : Msg->Dev->Port->FwPortId;
}

// The request's DQ entry and command table, or the "fail BUG!" message.
BOOLEAN
HasEntryAndTable (CONST TAVRO_REQ *Req)
{
  // The tests run in this order because the later ones dereference Req. The prepare functions rely
  // on it too: they read Req->SalMsg only after this function has returned TRUE.
  if (Req == NULL) {
    SAS_BUG_TRACE ("[%a,%d]pstTavroReq fail BUG!\n");
    return FALSE;
  }

  if (Req->DqEntry == NULL) {
    SAS_BUG_TRACE ("[%a,%d]pstDQInfo fail BUG!\n");
    return FALSE;
  }

  if (Req->CmdTable == NULL) {
    SAS_BUG_TRACE ("[%a,%d]pstCmdTable fail BUG!\n");
    return FALSE;
  }

  return TRUE;
}

// This is a plain cast, so a null CmdTable comes back as a null pointer; callers test CmdTable
// before they use the result.
TAVRO_CMD_TABLE *
TableOf (CONST TAVRO_REQ *Req)
{
  return (TAVRO_CMD_TABLE *)Req->CmdTable;
}

// The SGE list of a request that moves data.
UINT32
PrepareData (TAVRO_REQ *Req, SAL_MSG *Msg)
{
  // A message that moves no data leaves the DQ entry as the prepare function filled it.
  if ((Msg->TransferDir != SAL_XFER_TO_DEVICE) && (Msg->TransferDir != SAL_XFER_FROM_DEVICE)) {
    return 0;
  }

  // The DQ header must be filled by now, because Tavro_PreparePrdSge reads the SGE mode back from
  // the entry. The 2 returned on failure keeps an SGE problem apart from the 1 that stands for a
  // missing request part.
  if (Tavro_PreparePrdSge (Req->Card, Msg, &Req->Iptt, Req->DqEntry) == SAL_FAIL) {
    TAVRO_TRACE (2, "[%a,%d]PrdSgePrepare Error!!!\n");
    return 2;
  }

  return 0;
}

// The list address is used directly as a pointer, and one SGE is dumped. Req->Iptt selects the
// list, so this has to run before the request is released.
VOID
DumpSge (CONST TAVRO_REQ *Req)
{
  if (gTavroPrintLevel >= 4) {
    Tavro_PrintBuffer ("pstTavroSge 0", (CONST VOID *)(UINTN)Req->Card->Sge[Req->Iptt].Addr, sizeof (TAVRO_SGE), 4);
  }
}

// Marks a message failed and frees its request; pfnDone is not called.
UINT32
FailMessage (TAVRO_REQ *Req, SAL_MSG *Msg)
{
  // Status 2 is the SCSI CHECK CONDITION status. The SAL_FAIL returned at the end is meant to be
  // passed straight on as the response function's own result.
  Msg->stStatus.enDrvResp  = SAL_DRV_RESP_FAILED;
  Msg->stStatus.ScsiStatus = 2;
  TAVRO_TRACE (2, "[%a,%d]req with TavroReqIPTT %d failed, change to suspect!\n", Req->Iptt);
  Tavro_ReqStateChg (Req, TAVRO_REQ_EVENT_RELEASE);
  TAVRO_TRACE (4, "[%a,%d]Message:%p begin free,pstSalMsg->pfnDone:%p\n", Msg, (VOID *)Msg->pfnDone);
  return SAL_FAIL;
}

// Completes a message through its pfnDone and frees the request.
UINT32
CompleteMessage (TAVRO_REQ *Req, SAL_MSG *Msg, CONST CHAR8 *Format)
{
  UINT32  Result = 0;

  if (Msg->pfnDone == NULL) {
    TAVRO_TRACE (2, Format, Req->Iptt, Req->Iptt);
    Result = SAL_FAIL;
  } else {
    // The callback runs before the release, so the request and its command table are still held
    // while it works. This function does not touch Msg afterwards.
    Msg->pfnDone (Msg);
  }

  // The request is released even when there was no callback, so the IPTT is not held by a message
  // that nobody waits for.
  Tavro_ReqStateChg (Req, TAVRO_REQ_EVENT_RELEASE);
  return Result;
}

// Splits the CQ entry into the two word pairs that Tavro_GetErrorDetail expects. CmdTable must be
// set, because the error record is read from it.
UINT32
ErrorCodeOf (TAVRO_REQ *Req)
{
  return Tavro_GetErrorDetail (TableOf (Req), Req, &Req->CqEntry[0], &Req->CqEntry[2]);
}

}  // namespace

// ------------------------------------------------------------ requests

VOID
Tavro_FillDQHeader (SAL_MSG *Msg, TAVRO_REQ *Req)
{
  // Shared by SSP commands and task management. Priority, direction, frame type and frame length
  // differ between the two and are left to the caller. The port comes from the message's device
  // but the device id from Req->Dev, which must not be null.
  UINT32  *Dw = Req->DqEntry;

  Tavro_SetField (Dw, kDqDw0Bit5, 1);
  Tavro_SetField (Dw, kDqDw0Bits7to6, 2);
  Tavro_SetField (Dw, kDqDw0Bits16to8, 1);
  Tavro_SetField (Dw, kDqDw0Bit17, 0);
  Tavro_SetField (Dw, kDqPort, FwPortOf (Msg));
  Tavro_SetField (Dw, kDqDw0Bit28, 1);
  Tavro_SetField (Dw, kDqCmdType, TAVRO_CMD_SSP);
  Tavro_SetField (Dw, kDqDw1Bit4, 0);
  Tavro_SetField (Dw, kDqDw1Bit9, 0);
  Tavro_SetField (Dw, kDqDw1Bit10, 0);
  Tavro_SetField (Dw, kDqDevId, Req->Dev->DevId);
  Tavro_SetField (Dw, kDqDw2Bits23to15, 256);
  Tavro_SetField (Dw, kDqSgeMode, TAVRO_SGE_MODE);
  Tavro_SetField (Dw, kDqDw2Bit26, 0);
  Tavro_SetField (Dw, kDqIptt, Req->Iptt);
}

UINT32
Tavro_GetDataDirection (UINT32 TransferDir)
{
  // Any value other than the two transfer directions ends as TAVRO_DIR_NONE.
  UINT32  Direction = TAVRO_DIR_NONE;

  if (TransferDir == SAL_XFER_TO_DEVICE) {
    Direction = TAVRO_DIR_TO_DEVICE;
  } else if (TransferDir == SAL_XFER_FROM_DEVICE) {
    Direction = TAVRO_DIR_FROM_DEVICE;
  }

  TAVRO_TRACE (4, "[%a,%d]sal dir %d, Get Direct[%d]\n", TransferDir, Direction);
  return Direction;
}

UINT32
Tavro_PrepareSSP (TAVRO_REQ *Req)
{
  // Result 1 means a part of the request is missing and nothing was written; 2 comes from
  // PrepareData; 0 means the entry is ready to send.
  if (!HasEntryAndTable (Req) || (Req->SalMsg == NULL)) {
    return 1;
  }

  SAL_MSG  *Msg   = Req->SalMsg;
  UINT32   *Dw    = Req->DqEntry;
  UINT8    *Frame = TableOf (Req)->Frame;

  Tavro_FillDQHeader (Msg, Req);
  Tavro_SetField (Dw, kDqPriority, 0);
  Tavro_SetField (Dw, kDqDirection, Tavro_GetDataDirection (Msg->TransferDir));
  Tavro_SetField (Dw, kDqFrameType, 1);
  // This length stands for commands without data. When data moves, Tavro_PreparePrdSge replaces it
  // with the length of the SGE.
  Tavro_SetField (Dw, kDqDataLen, Msg->Cmd.DataLen);
  Tavro_SetField (Dw, kDqFrameLen, 13);

  // Clearing first keeps bytes of an earlier command out of the IU should the copy be refused. The
  // part of Frame before TAVRO_SSP_IU_OFFSET is not touched.
  ZeroMem (Frame + TAVRO_SSP_IU_OFFSET, TAVRO_SSP_IU_SIZE);
  CopyFrame (Frame + TAVRO_SSP_IU_OFFSET, TAVRO_SSP_IU_SIZE, Msg->Proto.Ssp.CommandIu, TAVRO_SSP_IU_SIZE);

  // In an SSP command IU the CDB starts at byte 12, after the 8-byte LUN and four control bytes.
  // It is picked out here for the trace alone.
  CONST UINT8  *Cdb = &Msg->Proto.Ssp.CommandIu[12];

  TAVRO_TRACE (4, "[%a,%d]CDB[%02x %02x %02x %02x %02x %02x %02x %02x %02x %02x]\n", Cdb[0], Cdb[1], Cdb[2], Cdb[3], Cdb[4],
               Cdb[5], Cdb[6], Cdb[7], Cdb[8], Cdb[9]);
  return PrepareData (Req, Msg);
}

UINT32
Tavro_PrepareTmMsg (TAVRO_REQ *Req)
{
  if (!HasEntryAndTable (Req) || (Req->SalMsg == NULL)) {
    return 1;
  }

  SAL_MSG  *Msg   = Req->SalMsg;
  UINT32   *Dw    = Req->DqEntry;
  UINT8    *Task  = TableOf (Req)->Frame + TAVRO_SSP_IU_OFFSET;

  Tavro_FillDQHeader (Msg, Req);
  // Task management goes out with priority 1, where Tavro_PrepareSSP uses 0. It carries no data,
  // so no SGE list is built.
  Tavro_SetField (Dw, kDqPriority, 1);
  Tavro_SetField (Dw, kDqDirection, TAVRO_DIR_NONE);
  Tavro_SetField (Dw, kDqFrameType, 2);
  Tavro_SetField (Dw, kDqFrameLen, 13);

  ZeroMem (Task, TAVRO_SSP_IU_SIZE);
  // Only the LUN is taken from the command IU; it fills bytes 0 to 7 in both IU layouts. The rest
  // stays zero apart from the fields set below.
  CopyFrame (Task, 8, Msg->Proto.Ssp.CommandIu, 8);
  Task[10] = Req->TmFunc;
  // The tag of the task to be managed is stored high byte first, as SAS frames require: a
  // ManageTag of 0x0123 becomes 0x01 in byte 12 and 0x23 in byte 13.
  Task[12] = (UINT8)(Req->ManageTag >> 8);
  Task[13] = (UINT8)Req->ManageTag;
  return 0;
}

UINT32
Tavro_PrepareSMP (TAVRO_REQ *Req)
{
  if (!HasEntryAndTable (Req) || (Req->SalMsg == NULL)) {
    return 1;
  }

  SAL_MSG  *Msg = Req->SalMsg;
  UINT32   *Dw  = Req->DqEntry;

  // SMP sets its own header instead of calling Tavro_FillDQHeader, because several fields differ,
  // among them the command type, the priority and kDqDw1Bit10. No SGE list is built: the answer
  // arrives in the command table's Response area, where Tavro_ProcessSMPRsp reads it.
  Tavro_SetField (Dw, kDqDw0Bit5, 1);
  Tavro_SetField (Dw, kDqDw0Bits7to6, 0);
  Tavro_SetField (Dw, kDqDw0Bits16to8, 1);
  Tavro_SetField (Dw, kDqPort, FwPortOf (Msg));
  Tavro_SetField (Dw, kDqPriority, 1);
  Tavro_SetField (Dw, kDqDw0Bit28, 1);
  Tavro_SetField (Dw, kDqCmdType, TAVRO_CMD_SMP);
  Tavro_SetField (Dw, kDqDw1Bit10, 1);
  Tavro_SetField (Dw, kDqFrameType, 1);
  Tavro_SetField (Dw, kDqDevId, Req->Dev->DevId);
  // The frame length counts dwords, rounded up: a 9-byte request gives (9 + 3) / 4 = 3 and an
  // 8-byte one gives 2.
  Tavro_SetField (Dw, kDqFrameLen, (Msg->Proto.Smp.RequestLen + 3) / 4);
  Tavro_SetField (Dw, kDqDw2Bits23to15, 256);
  Tavro_SetField (Dw, kDqSgeMode, TAVRO_SGE_MODE);
  Tavro_SetField (Dw, kDqIptt, Req->Iptt);
  TAVRO_TRACE (3, "[%a,%d]%a:IPTT:%d,ITCT:%d,Queue:%d\n", "SMP", Req->Iptt, Req->Dev->DevId, Req->QueueId);

  // A fixed number of bytes is copied whatever RequestLen says; kDqFrameLen alone tells the
  // hardware how much of it is the request.
  CopyFrame (TableOf (Req)->Frame, TAVRO_FRAME_SIZE, Msg->Proto.Raw, TAVRO_SMP_FRAME_COPY);
  return 0;
}

VOID
Tavro_PrepareBaseSTP (SAL_MSG *Msg, TAVRO_REQ *Req)
{
  UINT32  *Dw     = Req->DqEntry;
  // This type remains for a device that is neither STP nor SATA. Such a request is traced and
  // still prepared, since the function has no way to report failure.
  UINT32  CmdType = TAVRO_CMD_STP_OTHER;

  if (Req->Dev->DevType == TAVRO_DEV_STP) {
    CmdType = TAVRO_CMD_STP;
  } else if (Req->Dev->DevType == TAVRO_DEV_SATA) {
    CmdType = TAVRO_CMD_SATA;
  } else {
    TAVRO_TRACE (2, "[%a,%d]dev_type:%d is invalid from STP/SATA request\n", Req->Dev->DevType);
  }

  Tavro_SetField (Dw, kDqPort, FwPortOf (Msg));
  Tavro_SetField (Dw, kDqDw0Bit28, 1);
  Tavro_SetField (Dw, kDqCmdType, CmdType);
  Tavro_SetField (Dw, kDqDw1Bit10, 1);
  Tavro_SetField (Dw, kDqDevId, Req->Dev->DevId);
  Tavro_SetField (Dw, kDqDw2Bits23to15, 7);
  Tavro_SetField (Dw, kDqSgeMode, TAVRO_SGE_MODE);
  Tavro_SetField (Dw, kDqIptt, Req->Iptt);
}

UINT32
Tavro_AtaCmdClass (CONST UINT8 *Fis, UINT32 Direction)
{
  // Listed commands get a fixed class whatever the direction: 4 for DMA reads and writes, 2 for
  // PIO reads and writes, READ LOG EXT and IDENTIFY DEVICE, 1 for commands without data. Others go
  // by direction, so FLUSH CACHE (0xE7) without data gives 1 and SMART (0xB0) with data gives 2.
  switch (Fis[OFFSET_OF (SATA_FIS_REG_H2D, Command)]) {
    case 0x25: case 0x35: case 0xC8: case 0xCA:
      return 4;
    case 0x20: case 0x24: case 0x2F: case 0x30: case 0x34: case 0xEC:
      return 2;
    case 0x08: case 0xE5: case 0xEF:
      return 1;
    default:
      return (Direction == TAVRO_DIR_NONE) ? 1 : 2;
  }
}

UINT32
Tavro_PrepareSTP (TAVRO_REQ *Req)
{
  if (!HasEntryAndTable (Req) || (Req->SalMsg == NULL)) {
    return 1;
  }

  SAL_MSG      *Msg       = Req->SalMsg;
  UINT32       *Dw        = Req->DqEntry;
  SAT_STP_REQ  *Sat       = SAT_ReqOf (Msg);
  CONST UINT8  *Fis       = (CONST UINT8 *)&Sat->H2dFis;
  UINT32       Direction  = Tavro_GetDataDirection (Msg->TransferDir);
  UINT8        *Frame     = TableOf (Req)->Frame;

  // The base fields come first because they include the SGE mode and the command type; the fields
  // below depend on the FIS and the message.
  Tavro_PrepareBaseSTP (Msg, Req);
  Tavro_SetField (Dw, kDqPriority, 0);
  Tavro_SetField (Dw, kDqDirection, Direction);
  // A FIS with command 0 carries no ATA command, so this is where a reset can be asked for. For
  // other commands ResetFlag is ignored.
  if (Sat->H2dFis.Command == 0) {
    Tavro_SetField (Dw, kDqResetRequest, Msg->ResetFlag);
  }

  Tavro_SetField (Dw, kDqFrameType, Tavro_AtaCmdClass (Fis, Direction));
  Tavro_SetField (Dw, kDqNcqTag, Msg->Htag);
  Tavro_SetField (Dw, kDqDataLen, Msg->Cmd.DataLen);
  Tavro_SetField (Dw, kDqFrameLen, 12);

  // The clear covers the whole area that the copy may fill, so bytes after the FIS go out as
  // zeros.
  ZeroMem (Frame, TAVRO_STP_FRAME_CLEAR);
  CopyFrame (Frame, TAVRO_STP_FRAME_CLEAR, Fis, TAVRO_FIS_SIZE);
  TAVRO_TRACE (4, "[%a,%d]FisType:%02xh PmPort:%02xh Command:%02xh Features:%02xh NcqTag:%d\n", Fis[0], Fis[1], Fis[2],
               Fis[3], Tavro_GetField (Dw, kDqNcqTag));
  return PrepareData (Req, Msg);
}

UINT32
Tavro_PreparePrdSge (TAVRO_CARD *Card, SAL_MSG *Msg, CONST UINT32 *Iptt, UINT32 *DqEntry)
{
  // Count and address are cleared before the mode is checked, so the early return leaves an entry
  // that describes no SGE list.
  Tavro_SetField (DqEntry, kDqSgeCount, 0);
  Tavro_SetField (DqEntry, kDqDw1Bit8, 0);
  DqEntry[12] = 0;
  DqEntry[13] = 0;

  UINT32  Mode = Tavro_GetField (DqEntry, kDqSgeMode);

  // An unsupported mode returns 0 and not SAL_FAIL, so PrepareData treats it as success.
  if (Mode != TAVRO_SGE_MODE) {
    TAVRO_TRACE (2, "[%a,%d]Card[%d]Unsupport Mode[%d]!\n", Card->CardId, Mode);
    return 0;
  }

  // Each IPTT has its own list in Card->Sge. The same address serves as CPU pointer and as
  // hardware address, so the memory has to be mapped one to one.
  UINT64     Page  = Card->Sge[*Iptt].Addr;
  TAVRO_SGE  *Sge  = (TAVRO_SGE *)(UINTN)Page;
  UINT32     Count = 0;
  UINT32     Len   = 0;

  ZeroMem (Sge, sizeof (*Sge));
  // Messages of another IO type, or one-buffer messages that are neither STP nor SSP, keep the
  // zeroed SGE and get count 0 and length 0.
  if (Msg->IOType == SAL_IO_ONE_BUFFER) {
    if (Msg->MsgType == SAL_MSG_STP) {
      SAT_STP_REQ  *Sat = SAT_ReqOf (Msg);

      Sge->Addr   = (UINT64)(UINTN)Sat->ReqBuf;
      Sge->Length = Sat->ReqBufBytes;
      // The count is taken from the message, while one SGE is filled here.
      Count       = Sat->BufferCount;
    } else if (Msg->MsgType == SAL_MSG_SSP) {
      Sge->Addr   = Msg->Proto.Ssp.DataBuffer;
      Sge->Length = Msg->Proto.Ssp.DataLen;
      Count       = Msg->Proto.Ssp.BufferCount;
    }

    Len = Sge->Length;
  }

  Tavro_SetField (DqEntry, kDqSgeCount, Count);
  // Overwrites the length set from Msg->Cmd.DataLen: with DataLen 36 and a 512-byte buffer the
  // entry ends up with 512.
  Tavro_SetField (DqEntry, kDqDataLen, Len);
  DqEntry[12] = (UINT32)Page;
  DqEntry[13] = (UINT32)(Page >> 32);
  // The second address lies 16 bytes into the list and reuses the high half of the first: a list
  // at 0x123456000 gives 0x23456010 and 0x1. That holds while adding 16 does not carry out of the
  // low 32 bits, which a page-aligned list ensures.
  DqEntry[14] = (UINT32)(Page + 16);
  DqEntry[15] = (UINT32)(Page >> 32);
  TAVRO_TRACE (4, "[%a,%d]SGE count %d, inicmd len %d, sum sge len %d, IPTT %d Entry BaseAddr Virt:0x%llx, Dma:0x%llx\n",
               Count, Msg->Cmd.DataLen, Len, *Iptt, Page, Page);
  return 0;
}

// Zero means that the request was handed to the hardware, not that it finished; the outcome is
// worked out later in Tavro_ProcessSSPRsp. Req must not be null.
UINT32
Tavro_SendSSP (TAVRO_REQ *Req)
{
  Tavro_SendCommandHW (Req->Card, Req);
  return 0;
}

UINT32
Tavro_SendSTP (TAVRO_REQ *Req)
{
  Tavro_SendCommandHW (Req->Card, Req);
  return 0;
}

UINT32
Tavro_SendSMP (TAVRO_REQ *Req)
{
  if (Req == NULL) {
    return 1;
  }

  Tavro_SendCommandHW (Req->Card, Req);
  return 0;
}

// -------------------------------------------------------------- errors

UINT32
Tavro_ErrDw0Code (UINT32 ErrorDword)
{
  // A plain function for each dword gives the four lookups one signature, so that
  // Tavro_GetErrorDetail can call them through an array.
  return LookUpErrorCode (kErrDw0Codes, ErrorDword);
}

UINT32
Tavro_ErrDw1Code (UINT32 ErrorDword)
{
  return LookUpErrorCode (kErrDw1Codes, ErrorDword);
}

UINT32
Tavro_ErrDw2Code (UINT32 ErrorDword)
{
  return LookUpErrorCode (kErrDw2Codes, ErrorDword);
}

UINT32
Tavro_ErrDw3Code (UINT32 ErrorDword)
{
  return LookUpErrorCode (kErrDw3Codes, ErrorDword);
}

UINT32
Tavro_GetErrorDetail (CONST TAVRO_CMD_TABLE *Table, TAVRO_REQ *Req, CONST UINT32 *CqDw01, CONST UINT32 *CqDw23)
{
  (VOID)Req;
  // CqDw23[1] is word 3 of the CQ entry. Either condition settles the result as failed without
  // reading the error record.
  if ((Tavro_GetField (CqDw01, kCqStatus) == TAVRO_CQ_FAILED_NO_RECORD) || ((CqDw23[1] >> 17) & 1)) {
    return TAVRO_IO_FAILED;
  }

  if (Tavro_GetField (CqDw01, kCqErrRecord) == 0) {
    return TAVRO_IO_SUCCESS;
  }

  CONST UINT32  *Err = Table->ErrorRecord;

  // A completion that announces a record whose four dwords are zero counts as success; only the
  // trace shows that it happened.
  if ((Err[0] | Err[1] | Err[2] | Err[3]) == 0) {
    TAVRO_TRACE (2, "[%a,%d]statusBus result is 0\n");
    return TAVRO_IO_SUCCESS;
  }

  // The highest dword is asked first, and its code hides those of the lower ones. With Err[3] =
  // 0x2 and Err[0] = 0x1 the result is 4006, and 1001 is never looked at.
  UINT32  (*CONST Lookups[])(UINT32) = { Tavro_ErrDw3Code, Tavro_ErrDw2Code, Tavro_ErrDw1Code, Tavro_ErrDw0Code };

  for (UINT32 Index = 0; Index < 4; Index++) {
    UINT32  Code = Lookups[Index](Err[3 - Index]);

    if (Code != TAVRO_IO_FAILED) {
      return Code;
    }
  }

  // Reached when bits are set but none of them has a code of its own.
  return TAVRO_IO_FAILED;
}

VOID
Tavro_PrintErrorInfo (SAL_MSG *Msg, TAVRO_REQ *Req, UINT32 Code)
{
  if (Req->Dev == NULL) {
    TAVRO_TRACE (2, "[%a,%d]iptt %d tavro dev is null\n", Req->Iptt);
    return;
  }

  CONST UINT32  *Err = TableOf (Req)->ErrorRecord;

  TAVRO_TRACE (2, "[%a,%d]sal msg %p, ll devid %d iptt %d  eIOErrorType %d, %08x,%08x,%08x,%08x\n", Msg, Req->Dev->DevId,
               Req->Iptt, Code, Err[0], Err[1], Err[2], Err[3]);

  UINT8  Opcode = Msg->Cmd.Cdb[0];

  // For INQUIRY, MODE SENSE(6) and MAINTENANCE IN, an Err[0] with bit 27 alone (code 1029 in the
  // table) gets just the line above. This keeps the long dumps out of the log for these commands.
  if ((Err[0] == 0x08000000) && ((Opcode == 0x12) || (Opcode == 0x1A) || (Opcode == 0xA3))) {
    return;
  }

  Tavro_PrintBytes ("DQ: ", Req->DqEntry, TAVRO_DQ_ENTRY_SIZE, 16);
  Tavro_PrintBytes ("CQ :", Req->CqEntry, TAVRO_CQ_ENTRY_SIZE, 16);
  Tavro_PrintBytes ("ssp cmd table in print error", TableOf (Req)->Frame, 64, 1);
}

// ----------------------------------------------------------- responses

namespace {

UINT32
Tavro_TmResponse (TAVRO_REQ *Req, SAL_MSG *Msg)
{
  TAVRO_TRACE (4, "[%a,%d]IPTT: %d [0x%x] come back, TM func %d\n", Req->Iptt, Req->Iptt, Req->TmFunc);
  // This return, like the failure return further down, neither calls pfnDone nor releases the
  // request.
  if (Req->CmdTable == NULL) {
    return SAL_FAIL;
  }

  UINT32  Code = ErrorCodeOf (Req);

  // The silent code suppresses the error print and nothing else; the check further down still
  // treats it as a failure.
  if ((Code != TAVRO_IO_SUCCESS) && (Code != TAVRO_IO_SILENT_CODE)) {
    Tavro_PrintErrorInfo (Msg, Req, Code);
  }

  // Tavro_FillTaskRsp
  CONST UINT8  *Iu = TableOf (Req)->Response;

  // Without response data no status is written, so the check below works with the ScsiStatus that
  // the message already held.
  if ((Iu[OFFSET_OF (TAVRO_SSP_RESPONSE_IU, DataPres)] & 1) == 0) {
    TAVRO_TRACE (2, "[%a,%d]The DataPres[0x%x]Not RESPONSE_DATA\n", Iu[OFFSET_OF (TAVRO_SSP_RESPONSE_IU, DataPres)]);
  } else {
    UINT32  Length = Tavro_BigEndian32 (&Iu[OFFSET_OF (TAVRO_SSP_RESPONSE_IU, ResponseDataLength)]);

    if (Length == 4) {
      // The response code is the last of the four response data bytes. The driver response is
      // success even for a non-zero code, because the frame itself arrived; the code is judged
      // below.
      Msg->stStatus.ScsiStatus = Iu[OFFSET_OF (TAVRO_SSP_RESPONSE_IU, Data) + 3];
      Msg->stStatus.enDrvResp  = SAL_DRV_RESP_SUCCESS;
      TAVRO_TRACE (4, "[%a,%d]enDrvResp %d, uiIOResp %d, uiResponseLength %d\n", Msg->stStatus.enDrvResp,
                   Msg->stStatus.ScsiStatus, Length);
    } else {
      SAS_BUG_TRACE ("[%a,%d]ASSERT fail BUG!\n");
    }
  }

  if ((Msg->stStatus.ScsiStatus != 0) || (Code != TAVRO_IO_SUCCESS)) {
    TAVRO_TRACE (2, "[%a,%d]IPTT: %d [0x%x] come back, TM func %d, fail!\n", Req->Iptt, Req->Iptt, Req->TmFunc);
    return SAL_FAIL;
  }

  if (Req->TmFunc == SAL_TMF_ABORT_TASK_SET) {
    TAVRO_CARD  *Card    = Req->Card;
    UINT64      SasAddr  = (Req->Dev->SalDev == NULL) ? 0 : Req->Dev->SalDev->SasAddr;

    // Once the task set is aborted, active requests marked with this device's SAS address are told
    // so. This comes before CompleteMessage, so they have changed state by the time the callback
    // runs.
    for (UINT32 Iptt = 0; Iptt < TAVRO_MAX_IPTT; Iptt++) {
      TAVRO_REQ  *Other = Card->ActiveReq[Iptt];

      if ((Other != NULL) && (Other->MarkedDevAddr == SasAddr)) {
        TAVRO_TRACE (4, "[%a,%d]ABTS cmd with IPTT: %d success, manege iptt %d, event = TAVRO_REQ_EVENT_TM_OK\n",
                     Req->Iptt, Iptt);
        Tavro_ReqStateChg (Other, TAVRO_REQ_EVENT_TM_OK);
      }
    }
  }

  return CompleteMessage (Req, Msg, "[%a,%d]TavroReqIPTT %d [0x%x]No SAL Msg!\n");
}

UINT32
Tavro_SspResponse (TAVRO_REQ *Req, SAL_MSG *Msg)
{
  if (Req->CmdTable == NULL) {
    TAVRO_TRACE (2, "[%a,%d]Request[0x%02x] iptt %d [0x%x] cmd table is null\n", Msg->Cmd.Cdb[0], Req->Iptt, Req->Iptt);
    return SAL_FAIL;
  }

  TAVRO_TRACE (4, "[%a,%d]uiCqErrPhase 0x%x\n", Tavro_GetField (Req->CqEntry, kCqErrPhase));

  UINT32  Code = ErrorCodeOf (Req);

  if ((Code != TAVRO_IO_SUCCESS) && (Code != TAVRO_IO_SILENT_CODE)) {
    Tavro_PrintErrorInfo (Msg, Req, Code);
  }

  DumpSge (Req);
  // The silent code ends here as well: it is left out of the log but still fails the message.
  if (Code != TAVRO_IO_SUCCESS) {
    return FailMessage (Req, Msg);
  }

  // A non-zero result, such as sense data, frees the request without calling pfnDone. The details
  // are already in Msg->stStatus for whoever receives SAL_FAIL.
  if (Tavro_FillResultBySspRspIU (Msg, TableOf (Req)->Response) != 0) {
    TAVRO_TRACE (3, "[%a,%d]Tavro_FillResultBySspRspIU fail\n");
    Tavro_ReqStateChg (Req, TAVRO_REQ_EVENT_RELEASE);
    return SAL_FAIL;
  }

  return CompleteMessage (Req, Msg, "[%a,%d]TavroReqIPTT %d [0x%x]No SAL Msg!\n");
}

}  // namespace

UINT32
Tavro_ProcessSSPRsp (TAVRO_REQ *Req)
{
  SAL_MSG  *Msg = Req->SalMsg;

  // With no message there is nobody to inform, so this returns 0; Tavro_ProcessSMPRsp returns
  // SAL_FAIL in the same situation.
  if (Msg == NULL) {
    TAVRO_TRACE (2, "[%a,%d]SAL Msg is NULL, DEV[%d]IPTT[%d]\n", (Req->Dev == NULL) ? 0 : Req->Dev->DevId, Req->Iptt);
    return 0;
  }

  return (Req->Type == TAVRO_REQ_TYPE_TM) ? Tavro_TmResponse (Req, Msg) : Tavro_SspResponse (Req, Msg);
}

UINT32
Tavro_FillResultBySspRspIU (SAL_MSG *Msg, CONST UINT8 *Iu)
{
  UINT8  DataPres = Iu[OFFSET_OF (TAVRO_SSP_RESPONSE_IU, DataPres)];
  UINT8  Status   = Iu[OFFSET_OF (TAVRO_SSP_RESPONSE_IU, Status)];

  // Success here means that a response arrived. It stays set when sense data makes the function
  // return SAL_FAIL, so callers must look at ScsiStatus too.
  Msg->stStatus.enDrvResp = SAL_DRV_RESP_SUCCESS;
  // DataPres says what follows the IU header: 0 nothing, 1 response data, 2 sense data.
  switch (DataPres) {
    case 0:
      Msg->stStatus.ScsiStatus = Status;
      TAVRO_TRACE (4, "[%a,%d]sal msg %p %d and status %d\n", Msg, DataPres, Status);
      return 0;

    case 1:
      TAVRO_TRACE (4, "[%a,%d]SSP INI data pres rsp,msg:%p(uni id:0x%llx),Status:0x%x\n", Msg, Msg->Cmd.UniqueId, Status);
      // The mask 0xDD drops bits 1 and 5, so two compares cover READ and WRITE in their 6, 10, 12
      // and 16 byte forms: 0x2A becomes 0x08 and 0x8A becomes 0x88. For these, response data in
      // place of a plain status is a failure.
      if (((Msg->Cmd.Cdb[0] & 0xDD) == 0x08) || ((Msg->Cmd.Cdb[0] & 0xDD) == 0x88)) {
        Msg->stStatus.enDrvResp = SAL_DRV_RESP_FAILED;
        return SAL_FAIL;
      }

      Msg->stStatus.ScsiStatus = Status;
      return 0;

    case 2: {
      Msg->stStatus.ScsiStatus = Status;
      if (Status != 2) {
        TAVRO_TRACE (2, "[%a,%d]sal msg %p %d and status %d not match\n", Msg, DataPres, Status);
      }

      UINT32  Length = Tavro_BigEndian32 (&Iu[OFFSET_OF (TAVRO_SSP_RESPONSE_IU, SenseDataLength)]);

      // The length comes from the device, so it is capped to the size of the sense buffer before
      // it is stored and used for the copy.
      if (Length > SAL_SENSE_MAX) {
        Length = SAL_SENSE_MAX;
      }

      CONST UINT8  *Sense = &Iu[OFFSET_OF (TAVRO_SSP_RESPONSE_IU, Data)];
      UINT8        *S     = Msg->stStatus.Resp.Sense;

      Msg->stStatus.Resp.SenseLen = Length;
      CopyFrame (S, SAL_SENSE_MAX, Sense, Length);
      TAVRO_TRACE (3, "[%a,%d]salmsg %p sense len %d | %02X %02X %02X %02X %02X %02X %02X %02X | %02X %02X %02X %02X %02X %02X %02X %02X\n",
                   Msg, Length, S[0], S[1], S[2], S[3], S[4], S[5], S[6], S[7], S[8], S[9], S[10], S[11], S[12], S[13],
                   S[14], S[15]);
      // Makes Tavro_SspResponse skip pfnDone, although the status and the sense data are filled
      // in.
      return SAL_FAIL;
    }

    default:
      Msg->stStatus.ScsiStatus = 2;
      TAVRO_TRACE (2, "[%a,%d]sal msg %p %d and status %d not match\n", Msg, DataPres, Status);
      return SAL_FAIL;
  }
}

UINT32
Tavro_ProcessSMPRsp (TAVRO_REQ *Req)
{
  SAL_MSG  *Msg = Req->SalMsg;

  if (Msg == NULL) {
    TAVRO_TRACE (2, "[%a,%d]Request[0x%02x] iptt %d [0x%x], no sal msg.\n", 0, Req->Iptt, Req->Iptt);
    return SAL_FAIL;
  }

  if (Req->CmdTable == NULL) {
    TAVRO_TRACE (2, "[%a,%d]Request[0x%02x] iptt %d [0x%x] cmd table is null.\n", Msg->Proto.Raw[1], Req->Iptt, Req->Iptt);
    return SAL_FAIL;
  }

  // An SMP response holds the frame type in byte 0, the function in byte 1, the function result in
  // byte 2 and the response length in byte 3.
  CONST UINT8  *Frame = TableOf (Req)->Response;

  TAVRO_TRACE (4, "[%a,%d]sal smp msg %p iptt %d frame type %d, func %d, smp result %d\n", Msg, Req->Iptt, Frame[0], Frame[1],
               Frame[2]);

  UINT32  Code   = ErrorCodeOf (Req);
  UINT32  Result = 0;

  if (Code == TAVRO_IO_SUCCESS) {
    // This returns nothing, so pfnDone runs even when the expander rejected the function.
    Tavro_FillResultBySmpRspIU (Msg, Frame);
    if (Msg->pfnDone == NULL) {
      TAVRO_TRACE (2, "[%a,%d]smp TavroReqIPTT %d [0x%x]No SAL Msg!\n", Req->Iptt, Req->Iptt);
      Result = SAL_FAIL;
    } else {
      Msg->pfnDone (Msg);
    }
  } else {
    TAVRO_TRACE (3, "[%a,%d]SMP IO fail: sal msg %p ll devid %d iptt %d eIOErrorType %d\n", Msg, Req->Dev->DevId, Req->Iptt,
                 Code);
    Msg->stStatus.enDrvResp  = SAL_DRV_RESP_FAILED;
    Msg->stStatus.ScsiStatus = 2;
    Result                   = SAL_FAIL;
  }

  // Both branches meet here, so the request is released after success and failure alike, and after
  // the callback has run.
  Tavro_ReqStateChg (Req, TAVRO_REQ_EVENT_RELEASE);
  return Result;
}

VOID
Tavro_FillResultBySmpRspIU (SAL_MSG *Msg, CONST UINT8 *Frame)
{
  // A rejected function leaves stStatus and the response buffer as they were before the call.
  if (Frame[2] != 0) {
    TAVRO_TRACE (3, "[%a,%d]Smp Func 0x%x ErrorCode %d\n", Frame[1], Frame[2]);
    return;
  }

  Msg->stStatus.ScsiStatus = 0;
  Msg->stStatus.enDrvResp  = SAL_DRV_RESP_SUCCESS;

  SAL_SMP_PROTO  *Smp = &Msg->Proto.Smp;

  if (Smp->Response == NULL) {
    TAVRO_TRACE (3, "[%a,%d]Sal msg %p pvRspVirAddr is NULL!\n", Msg);
    return;
  }

  // RESPONSE LENGTH 0 is SAS-2's code for a response of the length the
  // earlier standard defined for the function: the caller's buffer says how
  // much it expects, the response area how much there can be.
  UINT32  Length = (Frame[3] == 0) ? TAVRO_RESPONSE_SIZE : 4 + 4 * (UINT32)Frame[3];

  if (Frame[3] == 0) {
    TAVRO_TRACE (3, "[%a,%d]smp frame Resp %d\n", Frame[3]);
  }

  // RESPONSE LENGTH counts dwords after the 4-byte header: 6 means 4 + 24 = 28 bytes. With a
  // 32-byte buffer 28 are copied, with a 16-byte one just 16.
  if (Length > Smp->ResponseLen) {
    Length = Smp->ResponseLen;
  }

  CopyFrame (Smp->Response, Smp->ResponseLen, Frame, Length);
  TAVRO_TRACE (4, "[%a,%d]Copy the %d byte data to buffer %p\n", Length, Smp->Response);
}

UINT32
Tavro_ProcessSTPRsp (TAVRO_REQ *Req)
{
  SAL_MSG  *Msg = Req->SalMsg;

  if (Msg == NULL) {
    TAVRO_TRACE (2, "[%a,%d]SAL Msg is NULL, DEV[%d]IPTT[%d]\n", (Req->Dev == NULL) ? 0 : Req->Dev->DevId, Req->Iptt);
    return 0;
  }

  UINT8  Command = SAT_ReqOf (Msg)->H2dFis.Command;

  // An incomplete status is only traced; the error lookup below decides the result.
  if (Tavro_GetField (Req->CqEntry, kCqStatus) == TAVRO_CQ_NOT_COMPLETE) {
    TAVRO_TRACE (2, "[%a,%d]Request[0x%02x] iptt %d Not Complete\n", Command, Req->Iptt);
  }

  if (Req->CmdTable == NULL) {
    TAVRO_TRACE (2, "[%a,%d]Request[0x%02x] iptt %d cmd table is null\n", Command, Req->Iptt);
    return SAL_FAIL;
  }

  TAVRO_TRACE (4, "[%a,%d]uiCqErrPhase 0x%x\n", Tavro_GetField (Req->CqEntry, kCqErrPhase));
  TAVRO_TRACE (4, "[%a,%d]CQ:DW0:0x%x(CMPL_Status:%d) DW1:0x%x\n", Req->CqEntry[0], Tavro_GetField (Req->CqEntry, kCqStatus),
               Req->CqEntry[1]);

  UINT32  Code = ErrorCodeOf (Req);

  // Unlike the SSP path, this one prints the silent code too.
  if (Code != TAVRO_IO_SUCCESS) {
    Tavro_PrintErrorInfo (Msg, Req, Code);
  }

  DumpSge (Req);
  if (Code != TAVRO_IO_SUCCESS) {
    return FailMessage (Req, Msg);
  }

  Tavro_FillResultByStpRspIU (Msg, TableOf (Req)->Response);
  return CompleteMessage (Req, Msg, "[%a,%d]TavroReqIPTT %d [0x%x]No SAL Msg!\n");
}

VOID
Tavro_FillResultByStpRspIU (SAL_MSG *Msg, CONST UINT8 *Fis)
{
  // Set before the null test, so a missing FIS still counts as success but leaves D2hValid alone.
  Msg->stStatus.enDrvResp = SAL_DRV_RESP_SUCCESS;
  if (Fis == NULL) {
    TAVRO_TRACE (2, "[%a,%d]RespIU is null!\n");
    return;
  }

  SAT_STP_REQ  *Sat = SAT_ReqOf (Msg);

  // Marks the D2H FIS as present for code that reads the SAT request later, such as from pfnDone,
  // which runs after this function.
  Sat->D2hValid = 1;
  TAVRO_TRACE (4, "[%a,%d]copy data to req D2H!\n");
  CopyFrame (&Sat->D2hFis, sizeof (Sat->D2hFis), Fis, TAVRO_FIS_SIZE);
}
