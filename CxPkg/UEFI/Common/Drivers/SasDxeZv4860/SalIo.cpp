/** @file
  SAL's I/O path: block requests turned into READ and WRITE commands, sent
  through the card's send operation (SSP) or the translation (SATA) and
  waited for by polling, retried with aborts in between; the internal
  commands of discovery and registration (TEST UNIT READY, READ CAPACITY,
  the SATA reset pair and IDENTIFY, ABORT TASK SET, SMP); the completion
  routines; the error-handling aborts and the STP affiliation clear.

  A message in flight is one handed to the low level and not answered yet:
  its enDrvResp is SAL_DRV_RESP_PENDING until the low level answers it.
  No message or buffer of a command still in flight is released: its
  device's requests are aborted in the controller first, and when that
  abort fails too, both stay out of use.
**/
#include "Sal.h"
#include "Saini.h"
#include "Sat.h"

#include <Library/BaseMemoryLib.h>
#include <Library/TimerLib.h>

namespace {

// Builds commands in SAL_MSG records, sends them and polls until each is answered. The outcome
// comes back through the message: its completion raises DoneCount and sets DoneResult, and the
// sender compares the count with the value it read before sending. That comparison still works
// after a completion has freed the message. Block requests go from SAS_StartIO through
// SendWithRetries to SAL_StartIO, while internal commands call SAL_StartIO or the card's send
// operation themselves. After a failure the order is QuiesceMsg, then ReleaseMsg, then any buffer.
constexpr UINT32  kSmpPhyControlReqLen = 40;
constexpr UINT32  kSmpPhyControlRspLen = 4;
constexpr UINT8   kSmpPhyControl       = 0x91;
constexpr UINT8   kPhyOpHardReset      = 2;
// Tells a port that is down apart from a failed reset in the result of SAL_EHClearAffiliation.
constexpr UINT32  kLinkDown            = 0x1000;
constexpr UINT32  kCapacityBufferSize  = 512;
// Also written into a single CDB byte by ReadCapacity, so it must stay below 256 and within
// kCapacityBufferSize.
constexpr UINT32  kCapacityDataLen     = 32;
constexpr UINT32  kIdentifySize        = 512;

VOID
WaitMilliSeconds (UINT32 MilliSeconds)
{
  MicroSecondDelay ((UINTN)MilliSeconds * 1000);
}

UINT32
BigEndian32 (CONST UINT8 *Bytes)
{
  // Each byte is widened before the shift, since a byte of 0x80 or more shifted by 24 would not
  // fit a signed int. The bytes 00 00 02 00 give 512.
  return ((UINT32)Bytes[0] << 24) | ((UINT32)Bytes[1] << 16) | ((UINT32)Bytes[2] << 8) | Bytes[3];
}

VOID
PutBigEndian (UINT8 *Bytes, UINT64 Value, UINT32 Length)
{
  for (UINT32 Index = 0; Index < Length; Index++) {
    // The highest byte goes first: 0x1234 in 4 bytes becomes 00 00 12 34. Bits beyond Length are
    // dropped silently, so callers check the range beforehand.
    Bytes[Index] = (UINT8)(Value >> (8 * (Length - 1 - Index)));
  }
}

BOOLEAN
InFlight (CONST SAL_MSG *Msg)
{
  // Both parts are needed: a freed message may still carry an old response value, and a taken one
  // counts only from the moment a sender sets it to pending.
  return (Msg->ST == SAL_MSG_TAKEN) && (Msg->stStatus.enDrvResp == SAL_DRV_RESP_PENDING);
}

VOID
MarkDone (SAL_MSG *Msg, UINT32 HostResult)
{
  // A counter and not a flag, so that nobody has to clear it between sends of the same message.
  // Completions call this before they free the message.
  Msg->DoneCount++;
  Msg->DoneResult = HostResult;
}

// Releases a message unless its completion already did.
VOID
ReleaseMsg (SAL_MSG *Msg)
{
  // Completions differ: SAL_SSPDone and SAL_AbortTaskSetCB free the message, SAL_SMPDone leaves it
  // to the sender. The test lets one clean-up path serve both without a double free.
  if (Msg->ST != SAL_MSG_FREE) {
    SAL_FreeMsg (Msg);
  }
}

// TRUE when no answer can still arrive for the message: it is not in
// flight, or its device's requests were aborted in the controller. FALSE
// leaves the message (and whatever buffer its command names) out of use.
BOOLEAN
QuiesceMsg (SAL_CARD *Card, SAL_DEV *Dev, SAL_MSG *Msg)
{
  // The abort is sent only for a message in flight, and it hits all requests of the device, not
  // just this one.
  if (!InFlight (Msg) || (SAL_AbortDevIO (Card, Dev) == SAL_OK)) {
    return TRUE;
  }

  SAL_TRACE (2, "[%a,%d]Card:%d dev:0x%llx msg:%p still in the controller, kept out of use\n", Card->CardId, Dev->SasAddr, Msg);
  if (Msg->MsgType == SAL_MSG_SMP) {
    // The low level copies an SMP response into the sender's buffer: a
    // late one must find none.
    Msg->Proto.Smp.Response    = NULL;
    Msg->Proto.Smp.ResponseLen = 0;
  }

  return FALSE;
}

// What a wait for one message ends with.
enum {
  kMsgCompleted,     // its completion routine ran (DoneResult holds the outcome)
  kMsgAnswered,      // the low level answered it without completing it (a failure)
  kMsgNoAnswer       // nothing for it before the time ran out (or the service failed)
};

// Asked before each wait and once more after a failed one, so it should only look at state and not
// change it.
typedef BOOLEAN (*SAL_POLL_DONE)(VOID *Context);

// Serves the completion queue until Done says so or the time runs out;
// completions of other messages do not end the wait. Returns the last
// result of SAL_WaitAndIntrSer (34 when Done was reached).
UINT32
PollUntil (SAL_CARD *Card, UINT32 TimeoutMs, SAL_POLL_DONE Done, VOID *Context)
{
  UINT64  Frequency = GetPerformanceCounterProperties (NULL, NULL);
  UINT64  Last;
  UINT64  Elapsed = 0;
  // The budget is in ticks of the performance counter, as is Elapsed, which is why the remainder
  // is converted below.
  UINT64  Budget  = SAL_TimeoutStart ((UINT64)TimeoutMs * 1000, &Last);

  for ( ; ; ) {
    // Asked before the clock is read, so an answer that arrived with the last of the time still
    // counts.
    if (Done (Context)) {
      return SAL_WAIT_SERVED;
    }

    SAL_TimeoutExpired (&Last, &Elapsed, Budget);
    // A frequency of 0 would divide by zero below, so it ends the wait as a timeout.
    if ((Elapsed >= Budget) || (Frequency == 0)) {
      return SAL_WAIT_TIMEOUT;
    }

    UINT64  LeftUs = ((Budget - Elapsed) * 1000000) / Frequency;
    // Rounded up to whole milliseconds. At 100 MHz, 150050 ticks left are 1500 microseconds and
    // give a wait of 2 ms; less than one microsecond gives 0, which the next line raises to 1.
    UINT32  LeftMs = (UINT32)((LeftUs + 999) / 1000);
    UINT32  Result = SAL_WaitAndIntrSer (Card, (LeftMs == 0) ? 1 : LeftMs, SAL_INQUIRY_MODE_CQ);

    if (Result != SAL_WAIT_SERVED) {
      // The service may have delivered the awaited answer before it failed or ran out of time, so
      // Done has the last word.
      return Done (Context) ? SAL_WAIT_SERVED : Result;
    }
  }
}

struct MSG_WAIT {
  SAL_MSG  *Msg;
  // DoneCount as it was before the send; a value read after it could already include the answer
  // and the wait would miss it.
  UINT32   Seen;
};

BOOLEAN
MsgAnswered (VOID *Context)
{
  MSG_WAIT  *Wait = (MSG_WAIT *)Context;

  // Ends the wait for a completion and also for a message marked failed without one, as
  // SAL_AbortDevIO does.
  return (Wait->Msg->DoneCount != Wait->Seen) || !InFlight (Wait->Msg);
}

UINT32
WaitForMsg (SAL_CARD *Card, SAL_MSG *Msg, UINT32 Seen, UINT32 TimeoutMs, UINT32 *WaitResult)
{
  MSG_WAIT  Wait   = { Msg, Seen };
  UINT32    Result = PollUntil (Card, TimeoutMs, MsgAnswered, &Wait);

  if (WaitResult != NULL) {
    *WaitResult = Result;
  }

  // Tested first, because a completion usually frees the message as well, and InFlight alone could
  // not tell that from an answer without completion.
  if (Msg->DoneCount != Seen) {
    return kMsgCompleted;
  }

  return InFlight (Msg) ? kMsgNoAnswer : kMsgAnswered;
}

// Hands a message to the card's send operation; it is in flight from now.
UINT32
SendThroughCard (SAL_CARD *Card, SAL_MSG *Msg)
{
  // Set before the call, since the answer may already arrive inside it and must not be
  // overwritten.
  Msg->stStatus.enDrvResp = SAL_DRV_RESP_PENDING;

  UINT32  Result = Card->Ops.pfnSendMsg (Msg);

  // A refused message is no longer in flight, so QuiesceMsg will not abort anything for it. If it
  // was freed during the call it is left alone.
  if ((Result != 0) && (Msg->ST == SAL_MSG_TAKEN)) {
    Msg->stStatus.enDrvResp = SAL_DRV_RESP_FAILED;
  }

  return Result;
}

// A message for a command without data to a device.
VOID
InitCmdMsg (SAL_MSG *Msg, SAL_DEV *Dev, UINT8 Opcode, UINT32 PortId)
{
  // Sets up a command without data; ReadCapacity overrides direction, length and IOType
  // afterwards, so the order of the two matters.
  Msg->Dev                = Dev;
  Msg->Cmd.Cdb[0]         = Opcode;
  Msg->Cmd.DataDirection  = SAL_XFER_NONE;
  Msg->Cmd.DataLen        = 0;
  Msg->Cmd.PortId         = PortId;
  Msg->Cmd.ScsiDone       = SAL_CommonCB;
  Msg->TransferDir        = SAL_XFER_NONE;
  Msg->IOType             = SAL_IO_NONE;
}

UINT32
FwPortIdOf (CONST SAL_DEV *Dev)
{
  return (Dev->Port == NULL) ? SAL_INVALID_PORT_ID : Dev->Port->FwPortId;
}

// The SATA state the reset and IDENTIFY run in, and back.
struct SATA_HOLD {
  SAL_DEV  *Dev;
  UINT32   SavedState;
};

SATA_HOLD
HoldSata (SAL_DEV *Dev)
{
  // The state is read before it is overwritten below. Whoever takes a hold must call ReleaseSata
  // on each way out, or the disk stays in the borrowed state.
  SATA_HOLD  Hold = { Dev, Dev->Sata.SataState };

  Dev->Sata.IdentifyWord = 1;
  Dev->Sata.SataState    = SAT_DEV_STATE_NORMAL;
  return Hold;
}

VOID
ReleaseSata (CONST SATA_HOLD &Hold)
{
  // Only SataState goes back to its saved value; IdentifyWord becomes 2 whatever it was before.
  Hold.Dev->Sata.IdentifyWord = 2;
  Hold.Dev->Sata.SataState    = Hold.SavedState;
}

BOOLEAN
IsLba48Sata (CONST SAL_DEV *Dev)
{
  return (Dev->DevType == SAL_DEV_SATA) && ((Dev->Sata.Capability & SAL_SATA_CAP_LBA48) != 0);
}

BOOLEAN
Uses16ByteCdb (CONST SAL_CARD *Card, CONST SAL_DEV *Dev, UINT64 Lba)
{
  // An LBA48 SATA disk gets the 16-byte form for any address. Other devices get it only with the
  // card's flag set and an address above 32 bits: 0xFFFFFFFF still goes out in the 10-byte form,
  // 0x100000000 does not.
  return IsLba48Sata (Dev) || ((Card->Cdb16Flag == 1) && (Lba > 0xFFFFFFFFull));
}

// The most blocks one command of the form chosen for the LBA carries.
UINT64
MaxBlocksPerCmd (CONST SAL_CARD *Card, CONST SAL_DEV *Dev, UINT64 Lba, UINT32 BlockSize)
{
  if (Dev->DevType == SAL_DEV_SATA) {
    return IsLba48Sata (Dev) ? SAL_ATA48_MAX_BLOCKS : SAL_ATA28_MAX_BLOCKS;
  }

  if (Uses16ByteCdb (Card, Dev, Lba)) {
    // Keeps the byte count of one command within 32 bits: with 512-byte blocks that is 8388607
    // blocks. SAS_JudgeParamValid has already refused a block size of 0.
    return 0xFFFFFFFFull / BlockSize;
  }

  return SAL_CDB10_MAX_BLOCKS;
}

// One command of a block request: steps of SAS_StartIO from taking the
// message to releasing it, sent at most 1 + retry count times with an abort
// after each failure.
UINT32
SendWithRetries (SAL_CARD *Card, SAL_DEV *Dev, CONST SasIoRequest *Request)
{
  SAL_MSG  *Msg = SAL_GetMsg (Card);

  if (Msg == NULL) {
    return SAL_FAIL;
  }

  if (SAL_CreateScsiCmd (Request, Msg, Dev) != SAL_OK) {
    SAL_FreeMsg (Msg);
    return SAL_FAIL;
  }

  // A RetryCount of 3 allows four sends. The counter is raised in the body, after the abort,
  // because the delay there uses the new value.
  for (UINT32 Attempt = 0; Attempt <= Card->RetryCount; ) {
    if (SAL_StartIO (Dev, Msg, SAL_IO_TIMEOUT_MS) == SAL_OK) {
      // Nothing is released on success; the completion has dealt with the message.
      return SAL_OK;
    }

    // A completion that reported a failure has released the message: the
    // retry takes it again.
    if (Msg->ST == SAL_MSG_FREE) {
      Msg = SAL_GetMsg (Card);
      if (Msg == NULL) {
        return SAL_FAIL;
      }

      // The fresh message has to be filled before the abort below, which finds the device through
      // it.
      if (SAL_CreateScsiCmd (Request, Msg, Dev) != SAL_OK) {
        SAL_FreeMsg (Msg);
        return SAL_FAIL;
      }
    }

    if (SAL_EhAbortFwIO (Msg) != SAL_OK) {
      SAL_TRACE (2, "[%a,%d]Card:%d dev:0x%llx abort fw io fail\n", Card->CardId, Dev->SasAddr);
      // If the abort fails, the old command may still be running, so it is not sent again.
      SAL_CommDumpFwInfo (Card->CardId, 0);
      break;
    }

    Attempt++;
    // The pause grows with each failure: 100 ms, 200 ms, 300 ms.
    WaitMilliSeconds (Attempt * 100);
  }

  if (QuiesceMsg (Card, Dev, Msg)) {
    ReleaseMsg (Msg);
  }

  return SAL_FAIL;
}

}  // namespace

// ---------------------------------------------------------- block I/O

UINT32
SAS_JudgeParamValid (CONST SasIoRequest *Request)
{
  // Request and DevInfo are used without a check; SAS_StartIO has tested both.
  CONST SasDevInfo  *Info = Request->DevInfo;

  if (Info->CardId >= SAL_MAX_CARDS) {
    SAL_TRACE (2, "[%a,%d]Invalid card id:%d\n", Info->CardId);
    return SAL_FAIL;
  }

  if (Info->PortId >= SAL_MAX_PORTS) {
    SAL_TRACE (2, "[%a,%d]Invalid port id:%d\n", Info->PortId);
    return SAL_FAIL;
  }

  if ((Request->Direction != SAL_IO_WRITE) && (Request->Direction != SAL_IO_READ)) {
    SAL_TRACE (2, "[%a,%d]Invalid IODirect:%d\n", Request->Direction);
    return SAL_FAIL;
  }

  // Refusing 0 also keeps Blocks at 1 or more, so that Blocks - 1 below cannot wrap.
  if (Request->ByteCount == 0) {
    SAL_TRACE (2, "[%a,%d]Invalid BufferSize:%d\n", Request->ByteCount);
    return SAL_FAIL;
  }

  // A block size of 0 divides nothing: such a disk takes no request.
  if ((Info->BlockSize == 0) || ((Request->ByteCount % Info->BlockSize) != 0)) {
    SAL_TRACE (2, "[%a,%d]Error Bad BufferSize:%d\n", Request->ByteCount);
    return SAL_FAIL;
  }

  // LBA + blocks <= last block + 1, without wrapping at either end.
  UINT64  Blocks = Request->ByteCount / Info->BlockSize;

  // With last block 99, a request at block 98 may have two blocks (1 > 1 is false) but not three
  // (2 > 1).
  if ((Request->Lba > Info->LastBlock) || (Blocks - 1 > Info->LastBlock - Request->Lba)) {
    SAL_TRACE (2, "[%a,%d]Error Bad LBA:0x%llx(%d) LastBlock: 0x%llx BlockSize: 0x%llx BufferSize: 0x%llx\n",
               Request->Lba, (UINT32)Request->Lba, Info->LastBlock, (UINT64)Info->BlockSize, (UINT64)Request->ByteCount);
    return SAL_FAIL;
  }

  if (Request->Buffer == NULL) {
    SAL_TRACE (2, "[%a,%d]Data buffer is null\n");
    return SAL_FAIL;
  }

  return SAL_OK;
}

UINT32
SAL_CreateScsiCmd (CONST SasIoRequest *Request, SAL_MSG *Msg, SAL_DEV *Dev)
{
  if (Dev == NULL) {
    return SAL_FAIL;
  }

  Msg->Dev = Dev;

  CONST SasDevInfo  *Info   = Request->DevInfo;
  UINT32            Size    = Info->BlockSize;
  // Rounds up, 1000 bytes at 512 per block giving 2. Requests checked by SAS_JudgeParamValid are
  // whole multiples and are not changed by it.
  UINT64            Blocks  = (Request->ByteCount < Size) ? 1 : ((UINT64)Request->ByteCount + Size - 1) / Size;
  UINT8             *Cdb    = Msg->Cmd.Cdb;
  BOOLEAN           Write   = Request->Direction == SAL_IO_WRITE;

  // Bytes not written below, such as the flags and the control byte, must be 0 and not left over
  // from an earlier command.
  ZeroMem (Cdb, sizeof (Msg->Cmd.Cdb));
  if (Uses16ByteCdb (Msg->Card, Dev, Request->Lba)) {
    // The 16-byte form has four bytes for the block count.
    if (Blocks > 0xFFFFFFFFull) {
      return SAL_FAIL;
    }

    Cdb[0] = Write ? 0x8A : 0x88;
    // The address takes bytes 2 to 9 and the count bytes 10 to 13.
    PutBigEndian (&Cdb[2], Request->Lba, 8);
    PutBigEndian (&Cdb[10], Blocks, 4);
  } else {
    // What the 10-byte form cannot carry is refused, never cut.
    if ((Blocks > SAL_CDB10_MAX_BLOCKS) || (Request->Lba > 0xFFFFFFFFull)) {
      SAL_TRACE (2, "[%a,%d]dev:0x%llx LBA:0x%llx blocks:%lld beyond the 10-byte CDB\n", Dev->SasAddr, Request->Lba, Blocks);
      return SAL_FAIL;
    }

    Cdb[0] = Write ? 0x2A : 0x28;
    // The address takes bytes 2 to 5 and the count bytes 7 and 8: LBA 0x12345678 with 8 blocks
    // gives 12 34 56 78 and 00 08.
    PutBigEndian (&Cdb[2], Request->Lba, 4);
    PutBigEndian (&Cdb[7], Blocks, 2);
  }

  Msg->Cmd.ScsiDone      = SAL_CommonCB;
  Msg->Cmd.DataDirection = (UINT16)Request->Direction;
  Msg->TransferDir       = Request->Direction;
  Msg->Cmd.PortId        = Info->PortId;
  Msg->Cmd.DataLen       = Request->ByteCount;
  Msg->IOType            = SAL_IO_ONE_BUFFER;
  // SATA commands carry their buffer in the translation's request, SSP commands in the message
  // itself.
  if (Dev->DevType == SAL_DEV_SATA) {
    SAT_STP_REQ  *Sat = SAT_ReqOf (Msg);

    Sat->ReqBuf      = Request->Buffer;
    Sat->ReqBufBytes = Request->ByteCount;
    Sat->ReqBufPages = 0;
    Sat->BufferCount = 1;
  } else {
    Msg->Proto.Ssp.DataBuffer  = (UINT64)(UINTN)Request->Buffer;
    Msg->Proto.Ssp.DataLen     = Request->ByteCount;
    Msg->Proto.Ssp.BufferCount = 1;
  }

  return SAL_OK;
}

// Finds the card, port and device of the request and sends it in parts. Each check before Busy is
// set returns without side effects; from there on the only way out is the end of the routine,
// where Busy is cleared.
UINT32
SAS_StartIO (SasIoRequest *Request)
{
  if ((Request == NULL) || (Request->DevInfo == NULL)) {
    return SAL_FAIL;
  }

  if (SAS_JudgeParamValid (Request) != SAL_OK) {
    SAL_TRACE (2, "[%a,%d]Param invalid\n");
    return SAL_FAIL;
  }

  CONST SasDevInfo  *Info = Request->DevInfo;
  SAL_CARD          *Card = SAL_GetCard (Info->CardId);

  if (Card == NULL) {
    return SAL_FAIL;
  }

  // Until the module is in state 1 no request is taken, even for a card that exists.
  if (SAL_GetModuleState () != 1) {
    SAL_TRACE (2, "[%a,%d]Card id:%d is not inited\n", Info->CardId);
    return SAL_FAIL;
  }

  SAL_PORT  *Port = SAL_FindPortById (Card, Info->PortId);

  if (Port == NULL) {
    return SAL_FAIL;
  }

  SAL_DEV  *Dev = SAL_GetDevBySasAddr (Port, Info->SasAddr);

  if (Dev == NULL) {
    SAL_TRACE (2, "[%a,%d]Can't find dev by addr:0x%llx\n", Info->SasAddr);
    return SAL_FAIL;
  }

  if (Dev->ST != SAL_DEV_ST_ACTIVE) {
    SAL_TRACE (2, "[%a,%d]Card:%d dev:0x%llx(DevSatus:%p) is offline\n", Card->CardId, Dev->SasAddr, (VOID *)(UINTN)Dev->ST);
    return SAL_FAIL;
  }

  // One block request at a time per device. A second one is refused and not queued, since the
  // first is waited for by polling and could not make progress under it.
  if (Dev->Busy != 0) {
    SAL_TRACE (2, "[%a,%d]Card:%d dev:0x%llx is on IO running\n", Card->CardId, Dev->SasAddr);
    return SAL_FAIL;
  }

  // A request longer than one command of its form carries goes as several
  // commands, each within the form's limit and with its own retries.
  Dev->Busy = 1;

  UINT32        Result    = SAL_OK;
  // The parts are cut from a copy, so the caller's request is not changed.
  SasIoRequest  Part      = *Request;
  UINT32        Remaining = Request->ByteCount;

  while (Remaining != 0) {
    // Worked out anew for each part, because the command form depends on the part's start address
    // and may change on the way.
    UINT64  Blocks = MaxBlocksPerCmd (Card, Dev, Part.Lba, Info->BlockSize);
    UINT64  Bytes  = Blocks * Info->BlockSize;

    // If one command could take 256 blocks, a request of 300 would go out as 256 and 44.
    Part.ByteCount = (Bytes < Remaining) ? (UINT32)Bytes : Remaining;
    // The first failed part ends the request. Parts sent before it stay done, so a failed write
    // may have changed some of its blocks.
    if (SendWithRetries (Card, Dev, &Part) != SAL_OK) {
      Result = SAL_FAIL;
      break;
    }

    Remaining  -= Part.ByteCount;
    Part.Lba   += Part.ByteCount / Info->BlockSize;
    Part.Buffer = (UINT8 *)Part.Buffer + Part.ByteCount;
  }

  Dev->Busy = 0;
  return Result;
}

// ------------------------------------------------------- send and wait

VOID
SAL_FillSSPIU (SAL_MSG *Msg)
{
  UINT8  *Iu = Msg->Proto.Ssp.CommandIu;

  // In the SSP command frame bytes 0 to 7 are the logical unit, so this addresses unit 0; the CDB
  // starts at byte 12.
  ZeroMem (Iu, 8);
  Iu[9]  = 0;
  Iu[11] = 0;
  CopyMem (&Iu[12], Msg->Cmd.Cdb, 16);
}

UINT32
SAL_SSPSend (SAL_MSG *Msg)
{
  SAL_CARD  *Card = Msg->Card;

  // Type and completion are set before the send, as the completion may run inside it. They
  // overwrite what the caller chose, which is why SAL_AbortTaskSet does not send through here.
  Msg->MsgType = SAL_MSG_SSP;
  Msg->pfnDone = SAL_SSPDone;
  if (Card->Ops.pfnSendMsg == NULL) {
    SAL_TRACE (2, "[%a,%d]Card:%d pfnSendMsg null\n", Card->CardId);
    return SAL_FAIL;
  }

  return SendThroughCard (Card, Msg);
}

UINT32
SAL_SATSend (SAL_MSG *Msg)
{
  SAT_STP_REQ  *Req = SAT_ReqOf (Msg);

  // The translation works on its own request and needs this link to get back to the message.
  Req->pvUpperMsg = Msg;
  Msg->MsgType    = SAL_MSG_STP;
  Msg->pfnDone    = SAL_STPDone;
  // Same rule as in SendThroughCard: pending before the hand-over, failed if it was refused and
  // the message is still taken.
  Msg->stStatus.enDrvResp = SAL_DRV_RESP_PENDING;

  UINT32  Result = SAT_ProcessCommand (Req, &Msg->Cmd, &Msg->Dev->Sata);

  if (Result == 0) {
    return SAL_OK;
  }

  if (Msg->ST == SAL_MSG_TAKEN) {
    Msg->stStatus.enDrvResp = SAL_DRV_RESP_FAILED;
  }

  return SAL_FAIL;
}

// Sends by device type and waits. On failure the message may be free, answered or still in flight,
// and this routine releases nothing: the caller has to quiesce it before using it again.
UINT32
SAL_StartIO (SAL_DEV *Dev, SAL_MSG *Msg, UINT32 TimeoutMs)
{
  if ((Msg == NULL) || (Msg->Card == NULL) || (Dev == NULL)) {
    SAL_TRACE (1, "[%a,%d]Input Param Error!\n");
    return SAL_FAIL;
  }

  SAL_CARD  *Card   = Msg->Card;
  // Read before the send, because the answer can arrive before the wait starts.
  UINT32    Seen    = Msg->DoneCount;
  UINT32    Result;

  switch (Dev->DevType) {
    case SAL_DEV_SAS:
      SAL_FillSSPIU (Msg);
      Result = SAL_SSPSend (Msg);
      break;
    case SAL_DEV_SATA:
      Result = SAL_SATSend (Msg);
      break;
    // Expanders end here too; they are reached through SAL_SendSmp. Nothing was sent, so the
    // message is not in flight.
    default:
      SAL_TRACE (2, "[%a,%d]card:%d dev:0x%llx type:%d not support\n", Card->CardId, Dev->SasAddr, Dev->DevType);
      return SAL_FAIL;
  }

  if (Result != 0) {
    SAL_TRACE (2, "[%a,%d]card:%d dev:0x%llx send IO failed / host busy,ret:0x%x\n", Card->CardId, Dev->SasAddr, Result);
    return SAL_FAIL;
  }

  // Only the message's own completion, with host result 0, is success.
  if ((WaitForMsg (Card, Msg, Seen, TimeoutMs, NULL) == kMsgCompleted) && (Msg->DoneResult == SAL_HOST_OK)) {
    return SAL_OK;
  }

  SAL_TRACE (2, "[%a,%d]startIO error \n");
  return SAL_FAIL;
}

// For a message whose first send has already failed, so each round starts with the abort. The same
// message is sent again without being rebuilt; the caller still owns it on failure.
UINT32
SAS_AbortAndRetry (SAL_DEV *Dev, SAL_MSG *Msg)
{
  SAL_CARD  *Card = Msg->Card;

  if (Card == NULL) {
    return SAL_FAIL;
  }

  for (UINT32 Attempt = 0; Attempt <= Card->RetryCount; ) {
    if (SAL_EhAbortFwIO (Msg) != SAL_OK) {
      SAL_TRACE (2, "[%a,%d]Card:%d dev:0x%llx abort fw io fail\n", Card->CardId, Dev->SasAddr);
      SAL_CommDumpFwInfo (Card->CardId, 0);
      return SAL_FAIL;
    }

    Attempt++;
    WaitMilliSeconds (Attempt * 100);
    if (SAL_StartIO (Dev, Msg, SAL_IO_TIMEOUT_MS) == SAL_OK) {
      return SAL_OK;
    }
  }

  return SAL_FAIL;
}

// --------------------------------------------------------- completions

VOID
SAL_SetMsgResult (SAL_MSG *Msg)
{
  SAL_MSG_STATUS  *Status = &Msg->stStatus;

  switch (Status->enDrvResp) {
    case SAL_DRV_RESP_SUCCESS:
      // The transport worked, so the SCSI status decides. CHECK CONDITION, status 2, is not 0 and
      // SAL_StartIO reports a failure.
      Status->HostResult = Status->ScsiStatus;
      break;
    case SAL_DRV_RESP_NO_CONN:
      Status->HostResult = SAL_HOST_NO_CONN;
      break;
    case SAL_DRV_RESP_LEN_ERR: {
      // The mask drops bits 1 and 5, so reads and writes fall together: 0x28 and 0x2A become 0x08,
      // 0x88 and 0x8A become 0x88. For them a wrong length is an error; INQUIRY, 0x12, becomes
      // 0x10 and passes, as it may return less than was asked for.
      UINT8  Masked = Msg->Cmd.Cdb[0] & 0xDD;

      Status->HostResult = ((Masked == 0x08) || (Masked == 0x88)) ? SAL_HOST_ERROR : SAL_HOST_OK;
      break;
    }
    case SAL_DRV_RESP_RETRY:
      Status->HostResult = SAL_HOST_REQUEUE;
      break;
    // Also covers a message that is marked failed or still pending.
    default:
      Status->HostResult = SAL_HOST_ERROR;
      break;
  }
}

VOID
SAL_SSPDone (SAL_MSG *Msg)
{
  if (Msg == NULL) {
    return;
  }

  // The order matters: the result is worked out from the message, recorded for the waiting sender,
  // and only then is the message freed.
  SAL_SetMsgResult (Msg);
  MarkDone (Msg, Msg->stStatus.HostResult);
  SAL_FreeMsg (Msg);
}

VOID
SAL_STPDone (SAL_MSG *Msg)
{
  if (Msg == NULL) {
    return;
  }

  // Anything but a success counts as failed; an unexpected response is traced as well. Recording
  // and freeing are not done here but left to the translation's completion.
  UINT32  Status = 1;

  if (Msg->stStatus.enDrvResp == SAL_DRV_RESP_SUCCESS) {
    Status = 0;
  } else if (Msg->stStatus.enDrvResp != SAL_DRV_RESP_FAILED) {
    SAL_TRACE (2, "[%a,%d]invalid io status:0x%x\n", Msg->stStatus.enDrvResp);
  }

  SAT_DiskExecComplete (SAT_ReqOf (Msg), Status);
}

VOID
SAL_SMPDone (SAL_MSG *Msg)
{
  if (Msg == NULL) {
    return;
  }

  // Does not free the message: SAL_SendSmp still looks at it and releases it.
  MarkDone (Msg, (Msg->stStatus.enDrvResp == SAL_DRV_RESP_SUCCESS) ? SAL_HOST_OK : SAL_HOST_ERROR);
}

VOID
SAL_AbortTaskSetCB (SAL_MSG *Msg)
{
  if (Msg == NULL) {
    return;
  }

  MarkDone (Msg, (SAL_CommonCB (Msg) == SAL_OK) ? SAL_HOST_OK : SAL_HOST_ERROR);
  SAL_FreeMsg (Msg);
}

// Only judges and traces the response. It neither records the outcome nor frees the message, so a
// completion that uses it, such as SAL_AbortTaskSetCB, does both itself.
UINT32
SAL_CommonCB (SAL_MSG *Msg)
{
  if ((Msg == NULL) || (Msg->Dev == NULL)) {
    SAL_TRACE (2, "[%a,%d]msg or its device is NULL\n");
    return SAL_FAIL;
  }

  if (Msg->stStatus.enDrvResp == SAL_DRV_RESP_SUCCESS) {
    SAL_TRACE (4, "[%a,%d]dev:0x%llx cmd:0x%x done\n", Msg->Dev->SasAddr, Msg->Cmd.Cdb[0]);
    return SAL_OK;
  }

  SAL_TRACE (2, "[%a,%d]dev:0x%llx cmd:0x%x failed,resp:0x%x\n", Msg->Dev->SasAddr, Msg->Cmd.Cdb[0], Msg->stStatus.enDrvResp);
  return SAL_FAIL;
}

// --------------------------------------------------- internal commands

UINT32
SAL_SasTestUnit (SAL_CARD *Card, SAL_DEV *Dev)
{
  SAL_MSG  *Msg = SAL_GetMsg (Card);

  if (Msg == NULL) {
    return SAL_FAIL;
  }

  InitCmdMsg (Msg, Dev, 0x00, FwPortIdOf (Dev));

  UINT32  Result = SAL_StartIO (Dev, Msg, SAL_PROBE_TIMEOUT_MS);

  if (Result != SAL_OK) {
    SAL_TRACE (2, "[%a,%d]Card:%d dev:0x%llx is not ready\n", Card->CardId, Dev->SasAddr);
  }

  // Serves all outcomes: after a success the message is usually free already, then no abort is
  // sent and ReleaseMsg does nothing.
  if (QuiesceMsg (Card, Dev, Msg)) {
    ReleaseMsg (Msg);
  }

  return Result;
}

namespace {

// Shared by the 10-byte and the 16-byte command. Info is written only after a success, so a failed
// call leaves the caller's values as they were.
UINT32
ReadCapacity (SAL_CARD *Card, SAL_DEV *Dev, SasDevInfo *Info, BOOLEAN Long)
{
  SAL_MSG  *Msg = SAL_GetMsg (Card);

  if (Msg == NULL) {
    return SAL_FAIL;
  }

  UINT32  Pages  = 0;
  UINT64  Buffer = SAL_AllocDmaMem (kCapacityBufferSize, &Pages);

  if (Buffer == 0) {
    SAL_TRACE (2, "[%a,%d]Allocate BufferRead fail\n");
    SAL_FreeMsg (Msg);
    return SAL_FAIL;
  }

  InitCmdMsg (Msg, Dev, Long ? 0x9E : 0x25, FwPortIdOf (Dev));
  if (Long) {
    // Opcode 0x9E is shared by several commands; service action 0x10 selects READ CAPACITY (16),
    // and byte 13 is the low byte of its allocation length.
    Msg->Cmd.Cdb[1]  = 0x10;
    Msg->Cmd.Cdb[13] = (UINT8)kCapacityDataLen;
  }

  Msg->Cmd.DataDirection     = SAL_XFER_FROM_DEVICE;
  Msg->Cmd.DataLen           = kCapacityDataLen;
  Msg->TransferDir           = SAL_XFER_FROM_DEVICE;
  Msg->IOType                = SAL_IO_ONE_BUFFER;
  Msg->Proto.Ssp.DataBuffer  = Buffer;
  Msg->Proto.Ssp.DataLen     = kCapacityDataLen;
  Msg->Proto.Ssp.BufferCount = 1;

  UINT32  Result = SAL_StartIO (Dev, Msg, SAL_PROBE_TIMEOUT_MS);

  if (Result == SAL_OK) {
    CONST UINT8  *Data = (CONST UINT8 *)(UINTN)Buffer;

    if (Long) {
      // The long answer has an 8-byte last block followed by the block size: 00 00 00 01 00 00 00
      // 00 gives last block 0x100000000.
      Info->LastBlock = ((UINT64)BigEndian32 (Data) << 32) | BigEndian32 (Data + 4);
      Info->BlockSize = BigEndian32 (Data + 8);
    } else {
      Info->LastBlock = BigEndian32 (Data);
      Info->BlockSize = BigEndian32 (Data + 4);
      // The short command answers 0xFFFFFFFF when the disk is too large for 32 bits. The flag
      // belongs to the card, so from then on Uses16ByteCdb allows the long form for its other
      // disks as well.
      if (Info->LastBlock == 0xFFFFFFFFull) {
        Card->Cdb16Flag = 1;
      }
    }

    SAL_TRACE (2, "[%a,%d]BlockSize:%llx,LastBlock:%llx\n", (UINT64)Info->BlockSize, Info->LastBlock);
  }

  // The buffer shares the fate of the message: while the controller might still write into it,
  // freeing it would let that write land in someone else's memory.
  if (QuiesceMsg (Card, Dev, Msg)) {
    ReleaseMsg (Msg);
    SAL_FreeDmaMem (Buffer, Pages);
  }

  return Result;
}

}  // namespace

// A LastBlock of 0xFFFFFFFF is not a real size; SAL_SaSReadCapacity16 has to be asked then.
UINT32
SAL_SaSReadCapacity10 (SAL_CARD *Card, SAL_DEV *Dev, SasDevInfo *Info)
{
  return ReadCapacity (Card, Dev, Info, FALSE);
}

UINT32
SAL_SaSReadCapacity16 (SAL_CARD *Card, SAL_DEV *Dev, SasDevInfo *Info)
{
  return ReadCapacity (Card, Dev, Info, TRUE);
}

// Sends the reset and then its release as two separate commands. The disk's SATA state is borrowed
// for both and given back on each way out.
UINT32
SAL_AbortSataDevIo (SAL_CARD *Card, SAL_DEV *Dev)
{
  SAL_MSG  *Msg = SAL_GetMsg (Card);

  if (Msg == NULL) {
    return SAL_FAIL;
  }

  // Taken after the message, so the return above has nothing to restore.
  SATA_HOLD  Hold   = HoldSata (Dev);
  UINT32     Result = SAL_FAIL;

  InitCmdMsg (Msg, Dev, SAT_OPCODE_RESET, 0);
  for (UINT32 Send = 1; Send <= SAL_SATA_RESET_SENDS; Send++) {
    Result = SAL_StartIO (Dev, Msg, SAL_IO_TIMEOUT_MS);
    if (Result == SAL_OK) {
      break;
    }

    // The next send reuses the message: nothing of this one may still come.
    if (!QuiesceMsg (Card, Dev, Msg)) {
      // Ends the loop after this round, since a message that may still be answered must not be
      // sent again. The pause below then has its full length.
      Send = SAL_SATA_RESET_SENDS;
    }

    SAL_TRACE (2, "[%a,%d]IO retry:%d times\n", Send);
    WaitMilliSeconds (Send * 100);
  }

  if (Result != SAL_OK) {
    SAL_TRACE (2, "[%a,%d]Send Reset dev cmd to Card:%d device 0x%llx fail\n", Card->CardId, Dev->SasAddr);
    // Tries the abort once more if the message is still in flight; only when nothing can arrive
    // for it is it released.
    if (QuiesceMsg (Card, Dev, Msg)) {
      ReleaseMsg (Msg);
    }

    SAL_CommDumpFwInfo (Card->CardId, 0);
    ReleaseSata (Hold);
    return SAL_FAIL;
  }

  // The first message belongs to its completion after a success, so the second command takes its
  // own.
  Msg = SAL_GetMsg (Card);
  if (Msg == NULL) {
    ReleaseSata (Hold);
    return SAL_FAIL;
  }

  InitCmdMsg (Msg, Dev, SAT_OPCODE_DERESET, 0);
  Result = SAL_StartIO (Dev, Msg, SAL_IO_TIMEOUT_MS);
  if (Result != SAL_OK) {
    SAL_TRACE (2, "[%a,%d]Send DeReset dev cmd to Card:%d device 0x%llx fail\n", Card->CardId, Dev->SasAddr);
    if (QuiesceMsg (Card, Dev, Msg)) {
      ReleaseMsg (Msg);
    }
  }

  ReleaseSata (Hold);
  return Result;
}

UINT32
SAL_SataInquiry (SAL_CARD *Card, SAL_DEV *Dev)
{
  SAL_MSG  *Msg = SAL_GetMsg (Card);

  if (Msg == NULL) {
    return SAL_FAIL;
  }

  SATA_HOLD  Hold = HoldSata (Dev);

  InitCmdMsg (Msg, Dev, 0x12, 0);
  // If the data memory is not available nothing was sent yet, so the message can be freed
  // directly.
  if (SAT_AllocInnerMem (Msg, kIdentifySize) != 0) {
    SAL_FreeMsg (Msg);
    SAL_TRACE (2, "[%a,%d]Alloc size:%d resource failed\n", kIdentifySize);
    ReleaseSata (Hold);
    return 1;
  }

  Msg->IOType = SAL_IO_ONE_BUFFER;

  UINT32  Result = SAL_StartIO (Dev, Msg, SAL_IO_TIMEOUT_MS);

  // The retry needs a message that is still taken. If the completion has already freed it, the
  // failure is returned as it is.
  if ((Result != SAL_OK) && (Msg->ST == SAL_MSG_TAKEN)) {
    Result = SAS_AbortAndRetry (Dev, Msg);
    if (Result != SAL_OK) {
      SAL_TRACE (2, "[%a,%d]Send inquery cmd to Card:%d device 0x%llx fail\n", Card->CardId, Dev->SasAddr);
      if (QuiesceMsg (Card, Dev, Msg)) {
        // The data memory goes only together with the message, after the controller is known to be
        // finished with both.
        SAT_FreeInnerMem (Msg);
        ReleaseMsg (Msg);
      }
    }
  }

  ReleaseSata (Hold);
  return Result;
}

UINT32
SAL_AbortTaskSet (SAL_CARD *Card, SAL_DEV *Dev)
{
  if (Dev->DevType != SAL_DEV_SAS) {
    SAL_TRACE (2, "[%a,%d]Card:%d dev:0x%llx type:%d,not need to send abort-task-set cmd\n", Card->CardId, Dev->SasAddr,
               Dev->DevType);
    return SAL_FAIL;
  }

  // In other work modes this returns a failure without sending anything; SAL_HandleDiskAdd
  // tolerates that.
  if (Card->WorkMode != SAL_WORK_MODE_INITIATOR) {
    return SAL_FAIL;
  }

  if (Card->Ops.pfnSendMsg == NULL) {
    SAL_TRACE (2, "[%a,%d]Card:%d TMReq func is NULL\n", Card->CardId);
    return SAL_FAIL;
  }

  SAL_MSG  *Msg = SAL_GetMsg (Card);

  if (Msg == NULL) {
    return SAL_FAIL;
  }

  InitCmdMsg (Msg, Dev, 0x00, FwPortIdOf (Dev));
  // Opcode 0 has no meaning for this message: the type and TmfFunc make it a task management
  // request.
  Msg->MsgType = SAL_MSG_TM;
  Msg->pfnDone = SAL_AbortTaskSetCB;
  Msg->TmfFunc = SAL_TMF_ABORT_TASK_SET;

  UINT32  Seen = Msg->DoneCount;

  if (SendThroughCard (Card, Msg) != 0) {
    SAL_TRACE (2, "[%a,%d]Card:%d send Abort Task Set failed,pstMsg:%p\n", Card->CardId, Msg);
    // A refused message is not in flight, so it is freed without an abort.
    SAL_FreeMsg (Msg);
    return SAL_FAIL;
  }

  if ((WaitForMsg (Card, Msg, Seen, SAL_IO_TIMEOUT_MS, NULL) == kMsgCompleted) && (Msg->DoneResult == SAL_HOST_OK)) {
    // SAL_AbortTaskSetCB has already freed the message.
    return SAL_OK;
  }

  if (QuiesceMsg (Card, Dev, Msg)) {
    ReleaseMsg (Msg);
  }

  return SAL_FAIL;
}

// ------------------------------------------------------------------ SMP

UINT32
SAL_SendSmp (SAL_DEV *Expander, CONST VOID *Request, UINT32 RequestLen, VOID *Response, UINT32 ResponseLen)
{
  if ((Expander == NULL) || (Expander->Card == NULL) || (Request == NULL)) {
    return SAL_FAIL;
  }

  SAL_CARD  *Card = Expander->Card;
  SAL_MSG   *Msg  = SAL_GetMsg (Card);

  if (Msg == NULL) {
    SAL_TRACE (2, "[%a,%d]Card:%d get msg failed\n", Card->CardId);
    return SAL_FAIL;
  }

  Msg->Dev     = Expander;
  Msg->MsgType = SAL_MSG_SMP;
  // The request is copied into the message, so its length is checked before the copy. The caller's
  // request buffer is not needed after that.
  if (RequestLen > SAL_SMP_REQ_MAX) {
    SAL_TRACE (2, "[%a,%d]Card:%d indirect mode not support\n", Card->CardId);
    SAL_FreeMsg (Msg);
    return SAL_FAIL;
  }

  CopyMem (Msg->Proto.Smp.Request, Request, RequestLen);
  Msg->Proto.Smp.RequestLen  = RequestLen;
  // The answer is written straight into the caller's buffer, which must stay valid until this
  // routine returns; QuiesceMsg takes the pointer away if the message cannot be stopped.
  Msg->Proto.Smp.Response    = Response;
  Msg->Proto.Smp.ResponseLen = ResponseLen;
  Msg->pfnDone               = SAL_SMPDone;
  Msg->TransferDir           = SAL_XFER_NONE;
  Msg->IOType                = SAL_IO_NONE;

  UINT32  Seen = Msg->DoneCount;

  if ((Card->Ops.pfnSendMsg == NULL) || (SendThroughCard (Card, Msg) != 0)) {
    SAL_TRACE (2, "[%a,%d]Card:%d send smp request:%p to dev:0x%llx failed\n", Card->CardId, Request, Expander->SasAddr);
    SAL_FreeMsg (Msg);
    return SAL_FAIL;
  }

  UINT32  WaitResult = SAL_WAIT_TIMEOUT;
  UINT32  Outcome    = WaitForMsg (Card, Msg, Seen, SAL_IO_TIMEOUT_MS, &WaitResult);
  UINT32  Result     = SAL_FAIL;

  if ((Outcome == kMsgCompleted) && (Msg->DoneResult == SAL_HOST_OK)) {
    Result = SAL_OK;
  } else if (Outcome != kMsgNoAnswer) {
    // Completed with an error or ended by an abort; the branches below are for a message that
    // nobody answered, with the wait's result telling a timeout from a failed service.
    SAL_TRACE (2, "[%a,%d]smp request:%p to dev:0x%llx rsp failed.\n", Request, Expander->SasAddr);
  } else if (WaitResult == SAL_WAIT_TIMEOUT) {
    SAL_TRACE (2, "[%a,%d]Card:%d send smp:%p to dev:0x%llx %a,but need to abort it\n", Card->CardId, Request,
               Expander->SasAddr, "timeout");
  } else {
    SAL_TRACE (2, "[%a,%d]Card:%d send smp:%p to dev:0x%llx ret %d. wait fail.\n", Card->CardId, Request, Expander->SasAddr,
               WaitResult);
  }

  if (QuiesceMsg (Card, Expander, Msg)) {
    ReleaseMsg (Msg);
  }

  return Result;
}

UINT32
SAL_SendDiscSmp (SAINI_Device *Dev, VOID *Request, UINT32 RequestLen, VOID *Response, UINT32 ResponseLen)
{
  if ((Dev == NULL) || (Request == NULL) || (Response == NULL) || (Dev->CardId >= SAL_MAX_CARDS)) {
    SAL_TRACE (1, "[%a]:[%dL] Input parameters Error!\n");
    return SAL_FAIL;
  }

  SAL_CARD  *Card = SAL_GetCard (Dev->CardId);

  if (Card == NULL) {
    SAL_TRACE (2, "[%a,%d]Card:%d is null\n", Dev->CardId);
    return SAL_FAIL;
  }

  SAL_PORT  *Port = SAL_FindPortById (Card, Dev->PortId);

  if (Port == NULL) {
    SAL_TRACE (2, "[%a,%d]Can't find port by port id:%d\n", Dev->PortId);
    return SAL_FAIL;
  }

  // Discovery knows the expander by address only. SAL must have registered it through
  // SAL_DiscAddDisk before, or no SMP request can reach it.
  SAL_DEV  *Expander = SAL_GetActiveDevBySasAddr (Port, Dev->SasAddr);

  if (Expander == NULL) {
    SAL_TRACE (2, "[%a,%d]Card:%d Port:%d(logic id:0x%x) get dev failed by dev addr:0x%llx\n", Dev->CardId, Dev->PortId,
               Port->LogicPortId, Dev->SasAddr);
    return SAL_FAIL;
  }

  if (SAL_SendSmp (Expander, Request, RequestLen, Response, ResponseLen) != SAL_OK) {
    SAL_TRACE (2, "[%a,%d]SMP request to dev:0x%llx failed\n", Dev->SasAddr);
    return SAL_FAIL;
  }

  return SAL_OK;
}

// ------------------------------------------------------ error handling

namespace {

BOOLEAN
AbortAnswered (VOID *Context)
{
  // SAL_AbortDevIOCB replaces the pending mark with its result, good or bad, and this ends the
  // wait.
  return ((SAL_DEV *)Context)->LLOptStatus != SAL_ABORT_PENDING;
}

}  // namespace

// Aborts all requests of a device in the controller and waits for the answer. QuiesceMsg, the
// retries and the deregistration build on its promise that after SAL_OK nothing more arrives for
// the device's messages.
UINT32
SAL_AbortDevIO (SAL_CARD *Card, SAL_DEV *Dev)
{
  if (Card->Ops.pfnAbortDevMsg == NULL) {
    SAL_TRACE (2, "[%a,%d]card:%d pfnAbortDevMsg is NULL\n", Card->CardId);
    return SAL_FAIL;
  }

  // The abort's own answer sets the status; until then it is pending.
  Dev->LLOptStatus = SAL_ABORT_PENDING;
  if (Card->Ops.pfnAbortDevMsg (1, Dev) != 0) {
    SAL_TRACE (2, "[%a,%d]Card:%d abort disk:0x%llx io failed\n", Card->CardId, Dev->SasAddr);
    return SAL_FAIL;
  }

  if (PollUntil (Card, SAL_IO_TIMEOUT_MS, AbortAnswered, Dev) != SAL_WAIT_SERVED) {
    SAL_TRACE (2, "[%a,%d]Card:%d WaitAndIntrSer disk:0x%llx failed\n", Card->CardId, Dev->SasAddr);
    return SAL_FAIL;
  }

  if (Dev->LLOptStatus != 0) {
    SAL_TRACE (2, "[%a,%d]Card:%d abort disk:0x%llx io failed,status:0x%x\n", Card->CardId, Dev->SasAddr, Dev->LLOptStatus);
    return SAL_FAIL;
  }

  // Nothing of the device is left in the controller: its messages are no
  // longer in flight.
  for (SAS_LIST_HEAD *Node = Card->ActiveMsgList.Next; Node != &Card->ActiveMsgList; Node = Node->Next) {
    SAL_MSG  *Msg = SAS_LIST_ELEMENT (Node, SAL_MSG);

    // Marked as failed without a completion: DoneCount does not move, so WaitForMsg reports such a
    // message as answered and not as completed.
    if ((Msg->Dev == Dev) && InFlight (Msg)) {
      Msg->stStatus.enDrvResp = SAL_DRV_RESP_FAILED;
    }
  }

  return SAL_OK;
}

UINT32
SAL_EHAbortLocalFwIO (SAL_MSG *Msg)
{
  return SAL_AbortDevIO (Msg->Card, Msg->Dev);
}

// The device's side of an abort: a SAS device is sent ABORT TASK SET, a SATA disk the reset pair.
// Both take a message of their own, so Msg serves only to name card and device.
UINT32
SAL_EhAbortRemoteFwIO (SAL_MSG *Msg)
{
  SAL_DEV  *Dev = Msg->Dev;

  switch (Dev->DevType) {
    case SAL_DEV_SAS:
      return SAL_AbortTaskSet (Msg->Card, Dev);
    case SAL_DEV_SATA:
      return SAL_AbortSataDevIo (Msg->Card, Dev);
    default:
      SAL_TRACE (2, "[%a,%d]Device:0x%llx type:%d is incorrect\n", Dev->SasAddr, Dev->DevType);
      return SAL_FAIL;
  }
}

UINT32
SAL_EhAbortFwIO (SAL_MSG *Msg)
{
  if ((Msg == NULL) || (Msg->Dev == NULL) || (Msg->Card == NULL)) {
    return SAL_FAIL;
  }

  // The controller comes first. Once it has dropped the requests, the device can be told to forget
  // them without an answer to an old command coming in between.
  if (SAL_EHAbortLocalFwIO (Msg) != SAL_OK) {
    return SAL_FAIL;
  }

  return SAL_EhAbortRemoteFwIO (Msg);
}

// --------------------------------------------------- affiliation clear

UINT32
SAL_ClearAffiliationSMP (SAL_DEV *Dev, UINT8 *Request, UINT32 RequestLen, UINT8 *Response, UINT32 ResponseLen)
{
  // Fills an SMP PHY CONTROL request: the device's slot is the expander phy to act on and byte 10
  // asks for a hard reset. The other bytes must be zero already, and the buffer needs at least 11.
  Request[0]  = 0x40;
  Request[1]  = kSmpPhyControl;
  Request[2]  = 0;
  Request[3]  = 0;
  Request[9]  = (UINT8)Dev->Slot;
  Request[10] = kPhyOpHardReset;

  SAL_DEV  *Expander = SAL_GetActiveDevBySasAddr (Dev->Port, Dev->ParentSasAddr);

  if (Expander == NULL) {
    SAL_TRACE (2, "[%a,%d]Port:%d can't find exp dev:0x%llx\n", FwPortIdOf (Dev), Dev->ParentSasAddr);
    return SAL_FAIL;
  }

  // The parent may be found by address and still be something other than an expander, which could
  // not answer SMP.
  if (Expander->DevType != SAL_DEV_EXP) {
    SAL_TRACE (2, "[%a,%d]Dev:0x%llx is not smp dev(type:%d)\n", Expander->SasAddr, Expander->DevType);
    return SAL_FAIL;
  }

  if (Expander->ST != SAL_DEV_ST_ACTIVE) {
    SAL_TRACE (2, "[%a,%d]Exp Dev:0x%llx is not Active(ST:%d)\n", Expander->SasAddr, Expander->ST);
    return SAL_FAIL;
  }

  SAL_TRACE (2, "[%a,%d]it is going to hard reset dev:0x%llx Father:%llx\n", Dev->SasAddr, Dev->ParentSasAddr);
  return SAL_SendSmp (Expander, Request, RequestLen, Response, ResponseLen);
}

UINT32
SAL_EHClearAffiliation (SAL_DEV *Dev)
{
  SAL_PORT  *Port = Dev->Port;

  if (Port == NULL) {
    return SAL_FAIL;
  }

  // With the link down no request could get through, and the caller learns this from a result of
  // its own.
  if (Port->PortState != SAL_PORT_UP) {
    SAL_TRACE (2, "[%a,%d]Card:%d Port:%d physical link is down(status:%d)\n", Dev->Card->CardId, Port->FwPortId,
               Port->PortState);
    return kLinkDown;
  }

  // A disk whose parent is the port itself has no expander in between that could reset its phy.
  if (Dev->ParentSasAddr == Port->SasAddr) {
    SAL_TRACE (2, "[%a,%d]unsupport direct dev, father sas addr:0x%llx\n", Dev->ParentSasAddr);
    return SAL_FAIL;
  }

  // Runs from ExitBootServices: nothing is allocated.
  UINT8  Request[kSmpPhyControlReqLen];
  UINT8  Response[kSmpPhyControlRspLen];

  // Provides the zeroed request that SAL_ClearAffiliationSMP counts on.
  ZeroMem (Request, sizeof (Request));
  ZeroMem (Response, sizeof (Response));

  UINT32  Result = SAL_ClearAffiliationSMP (Dev, Request, sizeof (Request), Response, sizeof (Response));

  if (Result != SAL_OK) {
    SAL_TRACE (2, "[%a,%d]Card:%d Send hard reset SMP to dev:0x%llx(father dev addr:0x%llx) failed\n", Dev->Card->CardId,
               Dev->SasAddr, Dev->ParentSasAddr);
  }

  return Result;
}

UINT32
SAL_ClearAffiliationSTP (UINT32 CardId)
{
  SAL_CARD  *Card = SAL_GetCard (CardId);

  if (Card == NULL) {
    return SAL_FAIL;
  }

  for (SAS_LIST_HEAD *Node = Card->ActiveDevList.Next; Node != &Card->ActiveDevList; Node = Node->Next) {
    SAL_DEV  *Dev = SAS_LIST_ELEMENT (Node, SAL_DEV);

    // Only SATA disks hold an affiliation that needs clearing; enclosure devices are passed over.
    if ((Dev->DevType != SAL_DEV_SATA) || (Dev->Enclosure != 0)) {
      continue;
    }

    // The walk stops at the first device that does not return SAL_OK, a port that is down
    // included; devices after it on the list are not visited.
    if (SAL_EHClearAffiliation (Dev) != SAL_OK) {
      SAL_TRACE (2, "[%a,%d]Reset Device Failed.\n");
      return SAL_FAIL;
    }
  }

  return SAL_OK;
}
