/** @file
  SAL, the SAS adaptation layer: the controller-independent half of the
  storage stack. Its records (global state, cards with their phys and ports,
  messages, devices), the card's operation slots through which it calls the
  low-level layer, its pools and device state machine, and the comm adapter
  with the polled waits.

  Inner results are SAL_OK (0) and SAL_FAIL (0xFFFFFFFF) unless a routine
  says otherwise. Every trace carries a level 1 to 4 and is formatted only
  when the SAL print level is at least that level.
**/
#ifndef SAL_H_
#define SAL_H_

#include <Uefi.h>
#include <Library/DebugLib.h>

#include "SasDxeDriver.h"
#include "SasList.h"

#define SAL_OK    0u
#define SAL_FAIL  0xFFFFFFFFu

// --------------------------------------------------------------- traces

#define SAL_PRINT_LEVEL_DEFAULT  2

// A trace of the storage stack: "[function,line]" then the message. The
// format carries the "[%a,%d]" (or "[%a]:[%dL]") prefix itself.
#define SAL_TRACE(Level, Format, ...)                                            \
  do {                                                                           \
    if ((UINT32)(Level) <= gSalGlobal.PrintLevel) {                              \
      DEBUG ((DEBUG_ERROR, Format, __func__, __LINE__ __VA_OPT__(,) __VA_ARGS__)); \
    }                                                                            \
  } while (FALSE)

// A parameter fault ("... fail BUG!"): printed whatever the levels.
#define SAS_BUG_TRACE(Format, ...)  \
  DEBUG ((DEBUG_ERROR, Format, __func__, __LINE__ __VA_OPT__(,) __VA_ARGS__))

// ------------------------------------------------------------ constants

#define SAL_MAX_CARDS        SAS_MAX_CARDS
#define SAL_MAX_PHYS         SAS_MAX_PHYS
#define SAL_MAX_PORTS        SAS_MAX_PORTS
#define SAL_MAX_MSGS         8192
#define SAL_MAX_DEVS         4096
#define SAL_CARD_RESERVED    ((SAL_CARD *)(UINTN)0xDEADDEADu)
#define SAL_INVALID_PORT_ID  255
#define SAL_INVALID_LOGIC_ID 0xFFFFFFFFu

// Card flags.
#define SAL_CARD_PROBING     0x01u
#define SAL_CARD_ACTIVE      0x02u
#define SAL_CARD_RELEASED    0x04u
#define SAL_CARD_STATE_MASK  0x11Eu

// Work modes.
#define SAL_WORK_MODE_TARGET     1
#define SAL_WORK_MODE_INITIATOR  2

// Phy states.
#define SAL_PHY_LINK_DOWN  0
#define SAL_PHY_LINK_UP    1
#define SAL_PHY_STOPPED    2

// Cable types.
#define SAL_CABLE_ELECTRICAL  0
#define SAL_CABLE_OPTICAL     1
#define SAL_CABLE_NONE        2

// Port states.
#define SAL_PORT_FREE  0
#define SAL_PORT_UP    1
#define SAL_PORT_DOWN  2

// Device types.
#define SAL_DEV_SAS      1
#define SAL_DEV_SATA     2
#define SAL_DEV_EXP      3
#define SAL_DEV_UNKNOWN  4

// Phy operations of SAL_CommSwitchPhy.
#define SAL_PHY_CLOSE   0
#define SAL_PHY_OPEN    1
#define SAL_PHY_RESET   2

// Results of the inquiry slot: mode 0 (one phy) and mode 1 (completion queue).
#define SAL_INQUIRY_MODE_PHY  0
#define SAL_INQUIRY_MODE_CQ   1
#define SAL_INQ_PHY_EVENT     0
#define SAL_INQ_DIRECT_SATA   1
#define SAL_INQ_EXPANDER      2
#define SAL_INQ_CQ_EVENT      3
#define SAL_INQ_NOTHING       4

// Results of SAL_WaitAndIntrSer.
#define SAL_WAIT_TIMEOUT    32
#define SAL_WAIT_SERVED     34
#define SAL_WAIT_CQ_FAILED  35

// Phy polling of one pass, and the wait after each phy operation.
#define SAL_PHY_POLL_MS       10
#define SAL_PHY_OPER_WAIT_MS  100

// Chip operation: firmware dump.
#define SAL_CHIP_OPT_DUMP  4

// Port operation 0's reason: clean up a port's resources.
#define SAL_PORT_OPT_CLEANUP         0
#define SAL_PORT_OPT_RELEASE         1
#define SAL_PORT_CLEANUP_REASON      21

// Message states, types, directions and results.
#define SAL_MSG_FREE   0
#define SAL_MSG_TAKEN  1

#define SAL_MSG_SSP    0
#define SAL_MSG_STP    1
#define SAL_MSG_SMP    2
#define SAL_MSG_TM     3
#define SAL_MSG_UNSET  4

#define SAL_XFER_TO_DEVICE    1
#define SAL_XFER_FROM_DEVICE  2
#define SAL_XFER_NONE         3
#define SAL_XFER_UNSET        4

// enDrvResp of a message handed to the low level and not answered yet: the
// low level sets one of the codes below on every answer it processes.
#define SAL_DRV_RESP_PENDING   0
#define SAL_DRV_RESP_SUCCESS   0x800
#define SAL_DRV_RESP_NO_CONN   0x801
#define SAL_DRV_RESP_LEN_ERR   0x802
#define SAL_DRV_RESP_FAILED    0x803
#define SAL_DRV_RESP_RETRY     0x804

#define SAL_HOST_OK        0x00000
#define SAL_HOST_NO_CONN   0x10000
#define SAL_HOST_ERROR     0x70000
#define SAL_HOST_REQUEUE   0xD0000

#define SAL_TMF_ABORT_TASK_SET  2
#define SAL_TMF_NONE            255

#define SAL_IO_ONE_BUFFER  2
#define SAL_IO_NONE        3

#define SAL_HTAG_NONE  0xFFFFFFFFu

// Device states and events of the device state machine.
enum {
  SAL_DEV_ST_FREE     = 0,
  SAL_DEV_ST_INIT     = 1,
  SAL_DEV_ST_IN_REG   = 2,
  SAL_DEV_ST_REG_OK   = 3,
  SAL_DEV_ST_ACTIVE   = 4,
  SAL_DEV_ST_REMOVE   = 5,
  SAL_DEV_ST_IN_DEREG = 6,
  SAL_DEV_ST_FLASH    = 7,
  SAL_DEV_ST_INVALID  = 8
};

enum {
  SAL_DEV_EVENT_FOUND        = 0,
  SAL_DEV_EVENT_MISS         = 1,
  SAL_DEV_EVENT_REG          = 2,
  SAL_DEV_EVENT_DEREG        = 3,
  SAL_DEV_EVENT_REG_OK       = 4,
  SAL_DEV_EVENT_REG_FAILED   = 5,
  SAL_DEV_EVENT_DEREG_OK     = 6,
  SAL_DEV_EVENT_DEREG_FAILED = 7,
  SAL_DEV_EVENT_UNUSED       = 8,
  SAL_DEV_EVENT_FREE         = 9,
  SAL_DEV_EVENT_COUNT        = 10
};

#define SAL_DEV_STATE_COUNT  8

// -------------------------------------------------------------- records

struct SAL_CARD;
struct SAL_MSG;
struct SAL_DEV;

// A phy of the card.
typedef struct {
  UINT8   PhyId;
  UINT8   PortId;
  UINT8   PhyState;
  UINT8   LinkRate;
  UINT64  SasAddr;
  UINT8   IdentifyFrame[28];
  UINT32  ResetRequested;
  UINT32  CableType;
} SAL_PHY;

// A port of the card.
typedef struct {
  struct SAL_CARD  *Card;
  UINT32           PortState;
  UINT32           DevType;
  UINT64           SasAddr;
  UINT32           PortIndex;
  UINT32           FwPortId;
  UINT32           LogicPortId;
  UINT32           DevNum;
  UINT32           AbortNum;
  UINT8            PhyUp[SAL_MAX_PHYS];
  UINT8            MaxLinkRate;
  UINT8            NeedDisc;
  UINT32           WidePortCheck;
  UINT32           NewPort;
  VOID             *LLPort;        // the low-level port record
} SAL_PORT;

// Request of the phy operation slot.
typedef struct {
  UINT32  CardId;
  UINT32  PhyId;
  UINT32  Param;
} SAL_PHY_OPT_REQ;

// Request of the port operation slot.
typedef struct {
  UINT32  PortId;
  UINT32  Reason;
  UINT32  Reserved;
} SAL_PORT_OPT_REQ;

// A phy request that SAL_OperPhyIntf executes and frees (pool memory).
typedef struct {
  UINT32  CardId;
  UINT32  PhyId;
  UINT32  UseCfgRate;
  UINT32  Param;
  UINT32  Operation;
} SAL_PHY_INTF_REQ;

// The card's operation slots, in slot order 1 to 12.
typedef struct {
  UINT32  (*pfnChipOpt)(struct SAL_CARD *Card, UINT32 Opcode, VOID *Argument);
  UINT32  (*pfnPhyOpt)(struct SAL_CARD *Card, UINT32 Opcode, SAL_PHY_OPT_REQ *Request);
  UINT32  (*pfnPortOpt)(struct SAL_CARD *Card, UINT32 Opcode, VOID *Request);
  UINT32  (*pfnDevOpt)(struct SAL_DEV *Dev, UINT32 Opcode);
  UINT32  (*pfnAbortDevMsg)(UINT32 Opcode, VOID *DevOrMsg);
  UINT32  (*pfnSendMsg)(struct SAL_MSG *Msg);
  VOID    *Reserved7;
  VOID    *Reserved8;
  UINT32  (*pfnIntrInquiryOpt)(struct SAL_CARD *Card, UINT32 Mode, UINT32 PhyId);
  UINT32  (*pfnPhyIntrSer)(struct SAL_CARD *Card, UINT32 InquiryResult, UINT32 PhyId);
  UINT32  (*pfnCQIntrSer)(struct SAL_CARD *Card);
  UINT32  (*pfnPrtLevelOpt)(VOID *Request);
} SAL_CARD_OPS;

// One controller. The phys, the ports and the low-level layer's private
// area follow the card in the same allocation.
typedef struct SAL_CARD {
  UINT8          CardId;
  UINT32         Flags;
  UINT32         PhyNum;
  SAL_PHY        *Phy[SAL_MAX_PHYS];
  SAL_PORT       *Port[SAL_MAX_PORTS];
  SAS_LIST_HEAD  FreeDevList;
  SAS_LIST_HEAD  ActiveDevList;
  struct SAL_DEV *DevPool;
  UINT32         ActiveDevNum;
  SAS_LIST_HEAD  FreeMsgList;
  SAS_LIST_HEAD  ActiveMsgList;
  struct SAL_MSG *MsgPool;
  UINT8          Resetting;
  UINT8          RetryCount;
  UINT8          ChipCardId;
  UINT32         WorkMode;
  UINT32         InQueueNum;
  UINT32         OutQueueNum;
  UINT32         InQueueDepth;
  UINT32         InQueueEntrySize;
  UINT32         OutQueueDepth;
  UINT32         OutQueueEntrySize;
  UINT32         MaxTargets;
  UINT32         MaxActiveIo;
  UINT32         PhyMaxRate[SAL_MAX_PHYS];
  UINT32         SasAddrHigh[SAL_MAX_PHYS];
  UINT32         SasAddrLow[SAL_MAX_PHYS];
  UINT32         PortPhyMask[SAL_MAX_PORTS];
  UINT32         LogicPortId[SAL_MAX_PORTS];
  SAL_CARD_OPS   Ops;
  VOID           *pvDrvData;
  UINT8          Cdb16Flag;
  UINT8          PhyInquiryDone[SAL_MAX_PHYS];
} SAL_CARD;

// The SCSI command a message carries.
typedef struct {
  UINT8   Lun[8];
  UINT8   Cdb[16];
  UINT16  DataDirection;          // 1 write, 2 read, 3 none
  UINT32  DataLen;
  UINT32  PortId;
  UINT64  UniqueId;
  UINT32  (*ScsiDone)(struct SAL_MSG *Msg);
} SAL_SCSI_CMD;

// The protocol area of a message, by message type.
#define SAL_PROTO_AREA_SIZE  216
#define SAL_SMP_REQ_MAX      48

typedef struct {
  UINT8   CommandIu[28];          // LUN, task attribute, CDB at 12..27
  UINT64  DataBuffer;
  UINT32  DataLen;
  UINT32  BufferCount;
} SAL_SSP_PROTO;

typedef struct {
  UINT8   Request[SAL_SMP_REQ_MAX];
  UINT32  RequestLen;
  VOID    *Response;
  UINT32  ResponseLen;
} SAL_SMP_PROTO;

typedef union {
  UINT8          Raw[SAL_PROTO_AREA_SIZE];
  SAL_SSP_PROTO  Ssp;
  SAL_SMP_PROTO  Smp;
  // STP: the SAT request of the translation layer, in Raw.
} SAL_PROTO_AREA;

static_assert (sizeof (SAL_PROTO_AREA) == SAL_PROTO_AREA_SIZE, "protocol area is 216 bytes");

#define SAL_SENSE_MAX  96

typedef struct {
  UINT32  SenseLen;
  UINT8   Sense[SAL_SENSE_MAX];
  UINT8   Reserved[4];
} SAL_RESP_AREA;

static_assert (sizeof (SAL_RESP_AREA) == 104, "response area is 104 bytes");

typedef struct {
  UINT32         enDrvResp;
  UINT32         ScsiStatus;
  UINT32         HostResult;
  SAL_RESP_AREA  Resp;
} SAL_MSG_STATUS;

// One request (SCSI, ATA, SMP or task management) of the card's pool.
typedef struct SAL_MSG {
  SAS_LIST_HEAD   Link;
  UINT32          Index;
  UINT32          ST;
  SAL_CARD        *Card;
  struct SAL_DEV  *Dev;
  UINT32          Htag;
  SAL_SCSI_CMD    Cmd;
  UINT32          TransferDir;
  UINT64          Reserved;
  UINT32          TmfFunc;
  VOID            (*pfnDone)(struct SAL_MSG *Msg);
  UINT32          MsgType;
  SAL_PROTO_AREA  Proto;
  SAL_MSG_STATUS  stStatus;
  UINT32          IOType;
  UINT32          ResetFlag;      // STP control FIS: 1 reset, 0 release
  // How often the message was completed through its completion routine, and
  // the host result of the last completion. Both survive the release of the
  // message, so that a sender waiting on it can tell its own completion
  // from another message's (see SAL_StartIO).
  UINT32          DoneCount;
  UINT32          DoneResult;
} SAL_MSG;

#define SAL_IDENTIFY_WORDS  255

// The SATA part of a device (the translation layer's view).
typedef struct {
  UINT8           LastLbaBe[8];
  UINT64          LastLba;
  UINT32          Capability;     // bit 1: 48-bit LBA
  UINT32          TransferMode;
  UINT32          IdentifyWord;   // SAL: 1 while its reset or IDENTIFY runs, 2 after
  UINT32          IdentifyValid;  // 1 once IDENTIFY data is stored in SataIdentify
  UINT16          QueueDepth;
  UINT32          SataState;
  UINT16          SataIdentify[SAL_IDENTIFY_WORDS];
  struct SAL_DEV  *SalDev;
  UINT64          SasAddr;
} SAL_SATA_DEV;

#define SAL_SATA_CAP_LBA48  0x2u

// A discovered device (SAS or SATA disk, expander) of the card's pool.
typedef struct SAL_DEV {
  SAS_LIST_HEAD  Link;
  UINT32         ST;
  SAL_SATA_DEV   Sata;
  SAL_CARD       *Card;
  SAL_PORT       *Port;
  VOID           *LLDev;
  UINT64         SasAddr;
  UINT64         ParentSasAddr;
  UINT32         LogicPortId;
  UINT32         LLOptStatus;
  UINT32         Slot;
  UINT32         LinkRate;
  UINT32         Enclosure;
  UINT8          Busy;
  UINT32         DevType;
  UINT32         Registered;
} SAL_DEV;

// The one instance of SAL's global state.
typedef struct {
  UINT32    PrintLevel;
  SAL_CARD  *CardTable[SAL_MAX_CARDS];
  UINT32    ModuleState;
  UINT32    DumpCount[SAL_MAX_CARDS];
  UINT32    Inited;
} SAL_GLOBAL;

extern SAL_GLOBAL  gSalGlobal;

// A cell of the device state machine.
typedef struct {
  UINT32  NextState;
  VOID    (*Handler)(SAL_DEV *Dev);
} SAL_DEV_TRANSITION;

// ------------------------------------------------------- cards and pools

typedef struct {
  UINT32  CardId;
  UINT32  PortNum;
  UINT32  PhyNum;
  UINT32  Reserved;
} SAL_CHIP_INFO;

SAL_CARD *SAL_GetCard (UINT32 CardId);
SAL_CARD *SAL_AllocCard (CONST SAL_CHIP_INFO *ChipInfo, UINT32 PrivateSize);
UINT32   SAL_AddCard (SAL_CARD *Card);
VOID     SAL_PutCard (SAL_CARD *Card);
VOID     SAL_RemoveCard (SAL_CARD *Card);
VOID     SAL_RemoveThreadS (SAL_CARD *Card);
UINT32   SAL_StopCardDisc (UINT32 CardId);
UINT32   SAL_AbortAllDevIOs (SAL_CARD *Card);
UINT32   SAL_ModuleInit (VOID);
UINT32   SAL_GetModuleState (VOID);
VOID     SAL_ClearCardOps (SAL_CARD *Card);

UINT32   SAL_MsgRscInit (SAL_CARD *Card);
VOID     SAL_MsgRscRelease (SAL_CARD *Card);
VOID     SAL_ResetMsg (SAL_MSG *Msg, SAL_CARD *Card);
SAL_MSG  *SAL_GetMsg (SAL_CARD *Card);
UINT32   SAL_FreeMsg (SAL_MSG *Msg);
VOID     SAL_FreeLeftIO (SAL_CARD *Card);

UINT32   SAL_DevInit (SAL_CARD *Card);
VOID     SAL_DevRscRelease (SAL_CARD *Card);
SAL_DEV  *SAL_GetFreeDev (SAL_CARD *Card);
VOID     SAL_DelDev (SAL_CARD *Card, SAL_DEV *Dev, UINT32 LockFlag);
UINT32   SAL_DevStateChg (SAL_DEV *Dev, UINT32 Event);
UINT32   SAL_GetDevSate (CONST SAL_DEV *Dev);
VOID     SAL_PutDev (SAL_DEV *Dev);
VOID     SAL_PutDevInDevlistLock (SAL_DEV *Dev);
VOID     SAL_ReleaseDev (SAL_DEV *Dev, UINT32 LockFlag);
VOID     SAL_SataDevInit (SAL_DEV *Dev);

SAL_DEV  *SAL_GetDevBySasAddr (SAL_PORT *Port, UINT64 SasAddr);
SAL_DEV  *SAL_GetActiveDevBySasAddr (SAL_PORT *Port, UINT64 SasAddr);
SAL_DEV  *SAL_GetDevBySasAddrNoTrace (SAL_PORT *Port, UINT64 SasAddr);

CONST CHAR8 *SAL_DevStateName (UINT32 State);
CONST CHAR8 *SAL_DevEventName (UINT32 Event);

// ------------------------------------------------- comm adapter and waits

SAL_PORT *SAL_FindPortById (SAL_CARD *Card, UINT32 FwPortId);
UINT32   SAL_FindLinkPhyInPortByRate (SAL_PORT *Port);
UINT32   SAL_CommGetLogicId (UINT32 CardId, UINT32 PhyId);

UINT32   SAL_CommSwitchPhy (SAL_CARD *Card, UINT32 PhyId, UINT32 Operation, UINT32 Param);
UINT32   SAL_DoSwitchPhy (SAL_CARD *Card, UINT32 PhyId, UINT32 Operation, UINT32 Param);
UINT32   SAL_OperPhyIntf (SAL_PHY_INTF_REQ *Request);
UINT32   SasScanDisk (UINT32 CardId);

UINT32   SAL_CommDumpFwInfo (UINT32 CardId, UINT32 Argument);
UINT64   SAL_AllocDmaMem (UINT32 Size, UINT32 *Pages);
VOID     SAL_FreeDmaMem (UINT64 Address, UINT32 Pages);
UINT32   Sal_CommCleanUpPortRsc (SAL_CARD *Card, SAL_PORT *Port);
VOID     SAL_CalSTPBlockLBA (CONST SAL_DEV *Dev, UINT32 *BlockSize, UINT64 *LastBlock);
UINT32   SAL_CommShowDev (SAS_DRIVER_CONTEXT *Context, UINT32 CardId);
UINT32   SasCountDisks (UINT32 CardId);
UINT32   SasCountReadyDisks (UINT32 CardId);
VOID     UpdateBaseByCtrlId (UINT32 CardId, UINT64 RegBase);

UINT64   SAL_TimeoutStart (UINT64 MicroSeconds, UINT64 *StartCount);
BOOLEAN  SAL_TimeoutExpired (UINT64 *LastCount, UINT64 *Elapsed, UINT64 Budget);
UINT64   SAL_CounterDelta (UINT64 Last, UINT64 Now, UINT64 StartValue, UINT64 EndValue);
UINT32   SAL_WaitAndInquiry (SAL_CARD *Card, UINT32 MilliSeconds, UINT32 Mode, UINT32 PhyId);
UINT32   SAL_WaitAndIntrSer (SAL_CARD *Card, UINT32 MilliSeconds, UINT32 Mode);
VOID     SAL_MarkAllPhysDone (SAL_CARD *Card);
UINT32   SasInquiryPhyInter (SAS_DRIVER_CONTEXT *Context);

CONST CHAR8 *SAL_DevTypeName (CONST SAL_DEV *Dev);

// ------------------------------------------------------------ I/O path
//
// Entry points of the I/O path (SalIo.cpp) for Block I/O, discovery and the
// event layer. Every routine answers SAL_OK / SAL_FAIL unless it says
// otherwise. A command is sent through the card's pfnSendMsg (SSP, SMP, task
// management) or through the translation (SATA, Sat.h) and waited for by
// polling the completion queue; a wait succeeds only when the message's own
// completion arrived with host result 0. A command whose wait ends without
// its completion has its device's requests aborted in the controller before
// its message or buffer is released; when that abort fails they are kept out
// of use (left taken), so that no late answer lands in memory reused since.

#define SAL_IO_TIMEOUT_MS     3000    // block I/O, SATA reset and IDENTIFY, SMP, aborts
#define SAL_PROBE_TIMEOUT_MS  100     // TEST UNIT READY, READ CAPACITY
#define SAL_SATA_RESET_SENDS  4

#define SAL_IO_WRITE  1
#define SAL_IO_READ   2

// Transfer limits of one command, in blocks, by CDB form and ATA command set.
#define SAL_CDB10_MAX_BLOCKS   0xFFFFu
#define SAL_ATA28_MAX_BLOCKS   256u
#define SAL_ATA48_MAX_BLOCKS   65536u

UINT32 SAS_StartIO (SasIoRequest *Request);
UINT32 SAS_JudgeParamValid (CONST SasIoRequest *Request);
UINT32 SAL_CreateScsiCmd (CONST SasIoRequest *Request, SAL_MSG *Msg, SAL_DEV *Dev);
UINT32 SAL_StartIO (SAL_DEV *Dev, SAL_MSG *Msg, UINT32 TimeoutMs);
UINT32 SAS_AbortAndRetry (SAL_DEV *Dev, SAL_MSG *Msg);
VOID   SAL_FillSSPIU (SAL_MSG *Msg);
UINT32 SAL_SSPSend (SAL_MSG *Msg);
UINT32 SAL_SATSend (SAL_MSG *Msg);

// Completion routines (pfnDone) and the SCSI-level done routine.
VOID   SAL_SSPDone (SAL_MSG *Msg);
VOID   SAL_STPDone (SAL_MSG *Msg);
VOID   SAL_SMPDone (SAL_MSG *Msg);
VOID   SAL_AbortTaskSetCB (SAL_MSG *Msg);
UINT32 SAL_CommonCB (SAL_MSG *Msg);
VOID   SAL_SetMsgResult (SAL_MSG *Msg);

// Internal commands.
UINT32 SAL_SasTestUnit (SAL_CARD *Card, SAL_DEV *Dev);
UINT32 SAL_SaSReadCapacity10 (SAL_CARD *Card, SAL_DEV *Dev, SasDevInfo *Info);
UINT32 SAL_SaSReadCapacity16 (SAL_CARD *Card, SAL_DEV *Dev, SasDevInfo *Info);
UINT32 SAL_AbortSataDevIo (SAL_CARD *Card, SAL_DEV *Dev);
UINT32 SAL_SataInquiry (SAL_CARD *Card, SAL_DEV *Dev);
UINT32 SAL_AbortTaskSet (SAL_CARD *Card, SAL_DEV *Dev);

// SMP: requests of at most SAL_SMP_REQ_MAX bytes; the response is copied
// into the caller's buffer by the low level.
UINT32 SAL_SendSmp (SAL_DEV *Expander, CONST VOID *Request, UINT32 RequestLen, VOID *Response, UINT32 ResponseLen);

// Error handling and the STP affiliation clear (run at ExitBootServices:
// allocates and frees nothing).
UINT32 SAL_EhAbortFwIO (SAL_MSG *Msg);
UINT32 SAL_EHAbortLocalFwIO (SAL_MSG *Msg);
UINT32 SAL_EhAbortRemoteFwIO (SAL_MSG *Msg);
UINT32 SAL_AbortDevIO (SAL_CARD *Card, SAL_DEV *Dev);
UINT32 SAL_EHClearAffiliation (SAL_DEV *Dev);
UINT32 SAL_ClearAffiliationSMP (SAL_DEV *Dev, UINT8 *Request, UINT32 RequestLen, UINT8 *Response, UINT32 ResponseLen);
UINT32 SAL_ClearAffiliationSTP (UINT32 CardId);

#define SAL_ABORT_PENDING  0xFFFFFFFFu   // LLOptStatus while a device abort is outstanding

// --------------------------------- discovery, events and translation

struct SAINI_Device;

UINT32 SAL_SendDiscSmp (struct SAINI_Device *Dev, VOID *Request, UINT32 RequestLen, VOID *Response, UINT32 ResponseLen);
UINT32 SAL_DiscAddDisk (struct SAINI_Device *Dev);
VOID   SAL_DiscDelDisk (struct SAINI_Device *Dev);
VOID   SAL_EventInit (VOID);
UINT32 SAL_AbortPortDevIO (SAL_CARD *Card, SAL_PORT *Port);
VOID   SAT_InitCmdTable (VOID);
UINT32 SAT_AllocInnerMem (SAL_MSG *Msg, UINT32 Size);
VOID   SAT_FreeInnerMem (SAL_MSG *Msg);

// A phy event the low-level layer reports.
typedef struct {
  UINT32  CardId;
  UINT32  PhyId;
  UINT32  PortId;
  UINT32  Event;
  UINT32  LinkRate;
} SAL_PHY_EVENT;

#define SAL_PHY_EVENT_DOWN     1
#define SAL_PHY_EVENT_UP       2
#define SAL_PHY_EVENT_STOPPED  3

// What the low-level layer calls back: phy events, and the end of a device
// registration, deregistration and internal abort.
UINT32 SAL_PhyEvent (SAL_PORT *Port, SAL_PHY *Phy, SAL_PHY_EVENT *Event);
VOID   SAL_AddDevCB (SAL_DEV *Dev, UINT32 Status);
UINT32 SAL_DelDevCB (SAL_DEV *Dev, UINT32 Status);
VOID   SAL_AbortDevIOCB (SAL_DEV *Dev, UINT32 Status);

#endif
