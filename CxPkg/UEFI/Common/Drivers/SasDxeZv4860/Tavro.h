/** @file
  Tavro, the low-level driver of the on-chip SAS/SATA controller: the
  private card record behind each SAL card, the configuration items, the
  controller's DMA areas and pools, its register set-up and soft reset, and
  the phy and port records.

  Every trace carries a level 1 to 4 and is formatted only when both the
  low-level and the SAL print level are at least that level.
**/
#ifndef TAVRO_H_
#define TAVRO_H_

#include "Sal.h"

#include <Library/IoLib.h>

// Tested anew at each trace, so a change takes effect from the next one on.
extern UINT32  gTavroPrintLevel;

// Passes __func__ and __LINE__ ahead of the caller's arguments, so Format has to begin with
// conversions for a string and a number, such as "[%a,%d]". The arguments are evaluated only when
// the gate is open and must have no side effects the code depends on. The do/while makes the macro
// a single statement, usable in an if without braces.
#define TAVRO_TRACE(Level, Format, ...)                                          \
  do {                                                                           \
    if (((UINT32)(Level) <= gTavroPrintLevel) &&                                 \
        ((UINT32)(Level) <= gSalGlobal.PrintLevel)) {                            \
      DEBUG ((DEBUG_ERROR, Format, __func__, __LINE__ __VA_OPT__(,) __VA_ARGS__)); \
    }                                                                            \
  } while (FALSE)

// The same gate, for output without the "[function,line]" prefix (dumps).
#define TAVRO_PRINT(Level, ...)                                                  \
  do {                                                                           \
    if (((UINT32)(Level) <= gTavroPrintLevel) &&                                 \
        ((UINT32)(Level) <= gSalGlobal.PrintLevel)) {                            \
      DEBUG ((DEBUG_ERROR, __VA_ARGS__));                                        \
    }                                                                            \
  } while (FALSE)

// Reads a big-endian field at any alignment, such as the length fields of TAVRO_SSP_RESPONSE_IU:
// bytes 00 00 00 12 give 18. The casts keep the top byte from being shifted into the sign of an
// int.
static inline UINT32
Tavro_BigEndian32 (CONST UINT8 *Bytes)
{
  return ((UINT32)Bytes[0] << 24) | ((UINT32)Bytes[1] << 16) | ((UINT32)Bytes[2] << 8) | Bytes[3];
}

// ------------------------------------------------- configuration items

typedef struct {
  CONST CHAR8  *Name;
  UINT32       Min;
  UINT32       Default;
  UINT32       Max;
} TAVRO_CFG_ITEM;

// Index into both gTavroCfgItems and the Cfg array of a card, so the order here and the order of
// the table must change together. The last four names are each the first of a block of eight: the
// blocks start at 7, 15, 23 and 31, so the high address item of phy 3 is 15 + 3 = 18.
enum {
  TAVRO_CFG_WORK_MODE = 0,
  TAVRO_CFG_DQ_NUM,
  TAVRO_CFG_CQ_NUM,
  TAVRO_CFG_DQ_DEPTH,
  TAVRO_CFG_CQ_DEPTH,
  TAVRO_CFG_MAX_TARGETS,
  TAVRO_CFG_MAX_ACTIVE_IO,
  TAVRO_CFG_PHY_MAX_RATE,                           // 8 items
  TAVRO_CFG_PHY_ADDR_HIGH = TAVRO_CFG_PHY_MAX_RATE + 8,
  TAVRO_CFG_PHY_ADDR_LOW  = TAVRO_CFG_PHY_ADDR_HIGH + 8,
  TAVRO_CFG_PORT_BITMAP   = TAVRO_CFG_PHY_ADDR_LOW + 8,
  TAVRO_CFG_ITEM_COUNT    = TAVRO_CFG_PORT_BITMAP + 8
};

// Seven single items and four blocks of eight: 7 + 4 x 8 = 39. The assertion stops the build when
// an item is added, as a reminder to extend the table as well.
static_assert (TAVRO_CFG_ITEM_COUNT == 39, "39 configuration items");

// The items with their compile-time defaults; sas_init sets the default of
// max_targets from its caller.
extern TAVRO_CFG_ITEM  gTavroCfgItems[TAVRO_CFG_ITEM_COUNT];

// -------------------------------------------------------------- limits

#define TAVRO_MAX_QUEUES        16
#define TAVRO_MAX_DEVS          2047
// Sizes the CmdTbl, Sge and ActiveReq arrays of the card, so an IPTT used as an index there must
// be below 4096. The IPTT fields of the DQ and CQ entries are 16 bits wide and can hold larger
// numbers.
#define TAVRO_MAX_IPTT          4096
// The entry sizes of the DQ and the ITCT are checked further down against their structures; size
// and structure have to change together.
#define TAVRO_DQ_ENTRY_SIZE     64
#define TAVRO_CQ_ENTRY_SIZE     16
#define TAVRO_ITCT_ENTRY_SIZE   128
#define TAVRO_IOST_ENTRY_SIZE   32
#define TAVRO_BREAKPOINT_SIZE   128
#define TAVRO_STP_BP_SIZE       4096
#define TAVRO_INITIAL_FIS_SIZE  0x180
#define TAVRO_CMD_TABLE_SIZE    0x880
// 0xC00 is 3072 bytes, room for 128 entries of TAVRO_SGE at 24 bytes each.
#define TAVRO_SGE_PAGE_SIZE     0xC00

// Release flags of Tavro_ReleaseCard.
#define TAVRO_REL_PUT_CARD      0x01u
// The release flags are single bits and are ORed together; the three names at the end of the list
// are ready-made sets of them.
#define TAVRO_REL_FREE_MEM      0x02u
#define TAVRO_REL_RESET_HW      0x08u
#define TAVRO_REL_CLOSE_INTR    0x10u
#define TAVRO_REL_RECYCLE_REQ   0x20u
#define TAVRO_REL_REMOVE_SAL    0x40u
#define TAVRO_REL_PROBE_MEM     TAVRO_REL_PUT_CARD
// 0x2B is 0x20 + 0x08 + 0x02 + 0x01: recycle the requests, reset the hardware, free the memory and
// put the card.
#define TAVRO_REL_ADD_SAL       0x2Bu
// The set above plus TAVRO_REL_REMOVE_SAL: 0x2B + 0x40 = 0x6B. TAVRO_REL_CLOSE_INTR (0x10) is in
// neither set and has to be given separately.
#define TAVRO_INIT_FLAG_ALL     0x6Bu

// -------------------------------------------------------------- records

struct TAVRO_CARD;
// Declared ahead because requests, devices and cards refer to each other by pointer.
struct TAVRO_DEV;
struct TAVRO_REQ;

// A row of the protocol operation table, indexed by SAL MsgType.
typedef struct {
  VOID    *Reserved0;
  // The three steps of a request share one signature and find message, device, card and queue
  // through the request itself, so one path can serve every protocol by calling through its row.
  UINT32  (*Prepare)(struct TAVRO_REQ *Req);
  UINT32  (*Send)(struct TAVRO_REQ *Req);
  UINT32  (*Response)(struct TAVRO_REQ *Req);
  VOID    *Reserved1;
} TAVRO_PROTOCOL_OPS;

#define TAVRO_PROTOCOL_ROWS  5
// The last of the five rows, index 4, is for aborts. A new row needs TAVRO_PROTOCOL_ROWS raised as
// well, since that sizes gTavroProtocolOps.
#define TAVRO_ROW_ABORT      4

// Request states and events.
#define TAVRO_REQ_FREE     0
// A state is what TAVRO_REQ.State holds; the events that follow are what Tavro_ReqStateChg is
// given. Their numbers overlap (1 is both TAVRO_REQ_ACTIVE and TAVRO_REQ_EVENT_RELEASE), so the
// compiler will not notice if the two are mixed up.
#define TAVRO_REQ_ACTIVE   1
#define TAVRO_REQ_SUSPECT  2

enum {
  TAVRO_REQ_EVENT_TAKE        = 0,
  TAVRO_REQ_EVENT_RELEASE     = 1,
  TAVRO_REQ_EVENT_RECYCLE     = 2,
  TAVRO_REQ_EVENT_SUSPECT_REL = 3,
  TAVRO_REQ_EVENT_ABORT_MARK  = 4,
  TAVRO_REQ_EVENT_TM_OK       = 5,
  TAVRO_REQ_EVENT_ABORTCHIP_OK = 6
};

// Request types.
#define TAVRO_REQ_TYPE_IO     0
#define TAVRO_REQ_TYPE_ABORT  1
#define TAVRO_REQ_TYPE_TM     2

// Fills 16 bits and lies far above the 4096 possible IPTTs, so it cannot be taken for one of them.
#define TAVRO_TAG_NONE  0xFFFFu

// A request of the pool, one per IPTT.
typedef struct TAVRO_REQ {
  // Must stay the first field: SAS_LIST_ELEMENT turns a list node into its request by a plain
  // cast.
  SAS_LIST_HEAD               Link;
  UINT32                      (*pfnCompletion)(struct TAVRO_REQ *Req, CONST UINT32 *CqEntry);
  UINT32                      Iptt;
  // Four dwords, the size of one CQ entry (TAVRO_CQ_ENTRY_SIZE, 16 bytes).
  UINT32                      CqEntry[4];
  SAL_MSG                     *SalMsg;
  CONST TAVRO_PROTOCOL_OPS    *Ops;
  struct TAVRO_DEV            *Dev;
  struct TAVRO_CARD           *Card;
  UINT32                      QueueId;
  UINT32                      *DqEntry;
  UINT32                      State;
  // The command table's address as a number, beside the pointer the CPU uses. Tavro_GetCmdTable
  // yields both at once, the pointer as its result and this through its Address argument.
  UINT64                      CmdTableAddr;
  VOID                        *CmdTable;
  UINT32                      Type;
  UINT32                      AbortFlag;
  UINT16                      ManageTag;
  UINT16                      AbortDevId;
  UINT8                       TmFunc;
  UINT64                      MarkedDevAddr;
} TAVRO_REQ;

// Low-level device types (the ITCT's).
#define TAVRO_DEV_STP      0
#define TAVRO_DEV_SAS      1
#define TAVRO_DEV_SATA     2
// Does not fit the two-bit kItctDevType field: Tavro_SetField would cut 0xFF to 3. The three types
// above, 0 to 2, do fit.
#define TAVRO_DEV_INVALID  0xFF

// A device context of the pool, one per device id.
typedef struct TAVRO_DEV {
  // First for the same reason as in TAVRO_REQ, as SAS_LIST_ELEMENT casts the node.
  SAS_LIST_HEAD  Link;
  SAL_DEV        *SalDev;
  UINT32         DevType;
  UINT32         DevId;
  UINT32         InUse;
} TAVRO_DEV;

typedef struct {
  SAL_PHY  *SalPhy;
  UINT32   PhyId;
} TAVRO_PHY;

#define TAVRO_PORT_FREE      0
#define TAVRO_PORT_IN_USE    1
#define TAVRO_PORT_DOWN      2
#define TAVRO_PORT_RESERVED  3
// Cannot be a real chip port as far as the DQ entry and the ITCT go: both carry the port in four
// bits, 0 to 15.
#define TAVRO_CHIP_PORT_NONE 255

typedef struct {
  UINT32    Index;
  UINT32    State;
  UINT32    ChipPortId;
  UINT32    LastRemovedPhy;
  UINT32    PhyBitMap;
  SAL_PORT  *SalPort;
} TAVRO_PORT;

typedef struct {
  UINT64  Base;
  UINT64  Base2;       // the queue's offset inside its area, printed only
  UINT32  Depth;
  UINT32  Pointer;     // DQ write pointer / CQ read pointer
} TAVRO_QUEUE;

typedef struct {
  UINT64  Addr;
  // Kept with the address because SAL_FreeDmaMem wants the number of pages, not of bytes.
  UINT32  Pages;
  UINT32  Size;
} TAVRO_DMA_AREA;

typedef struct {
  UINT64  Addr;
  UINT32  Pages;
} TAVRO_PAGE;

// The low-level card, the private area behind a SAL card's ports.
typedef struct TAVRO_CARD {
  UINT32          CardId;
  UINT64          RegBase;
  UINT64          ResetBase;
  SAL_CARD        *SalCard;
  // Values of this card, indexed by the TAVRO_CFG_ enumeration.
  UINT32          Cfg[TAVRO_CFG_ITEM_COUNT];
  // The queue numbers must not exceed TAVRO_MAX_QUEUES, the fixed size of Dq and Cq below.
  UINT32          DqNum;
  UINT32          CqNum;
  UINT32          DevNum;
  UINT32          IoNum;
  SAS_LIST_HEAD   FreeDevList;
  TAVRO_DEV       *DevPool;
  TAVRO_QUEUE     Dq[TAVRO_MAX_QUEUES];
  TAVRO_QUEUE     Cq[TAVRO_MAX_QUEUES];
  UINT32          DqDepth;
  UINT32          CqDepth;
  TAVRO_DMA_AREA  DqMem;
  TAVRO_DMA_AREA  CqMem;
  TAVRO_DMA_AREA  Itct;
  TAVRO_DMA_AREA  Iost;
  TAVRO_DMA_AREA  IoBreakPoint;
  TAVRO_DMA_AREA  StpBreakPoint;
  TAVRO_DMA_AREA  InitialFis;
  // This array, Sge and ActiveReq have 4096 elements each. With 8-byte pointers they come to 64 +
  // 64 + 32 = 160 KB, so a card record belongs in allocated memory and not on the stack.
  TAVRO_PAGE      CmdTbl[TAVRO_MAX_IPTT];
  UINT32          CmdTblSize;
  TAVRO_PAGE      Sge[TAVRO_MAX_IPTT];
  SAS_LIST_HEAD   FreeReqList;
  TAVRO_REQ       *ReqPool;
  UINT32          FreeReqNum;
  TAVRO_PHY       Phy[SAL_MAX_PHYS];
  TAVRO_PORT      Port[SAL_MAX_PORTS];
  TAVRO_REQ       *ActiveReq[TAVRO_MAX_IPTT];
  UINT32          KernelMemSize;
  UINT32          DmaMemSize;
} TAVRO_CARD;

// The low-level card of a SAL card.
static inline TAVRO_CARD *
Tavro_CardOf (SAL_CARD *Card)
{
  // NULL is also the answer for a SAL card whose pvDrvData is not set, so callers that may run
  // that early have to test the result.
  return (Card == NULL) ? NULL : (TAVRO_CARD *)Card->pvDrvData;
}

// The I/O queue number set by sas_init.
extern UINT32  gTavroIoQueueId;

// ------------------------------------------------------ probe and memory

UINT32 sas_init (SasCtrlConfig *Config);
UINT32 Tavro_ProbeOneDevice (SasCtrlConfig *Config);
UINT32 Tavro_GetCardCfg (TAVRO_CARD *Card);
VOID   Tavro_SetQueueSizes (TAVRO_CARD *Card);
UINT32 Tavro_InitMem (TAVRO_CARD *Card);
UINT32 Tavro_AddSALCard (TAVRO_CARD *Card);
// Flags is an OR of the TAVRO_REL_ bits, so a set-up that stopped halfway can be undone by naming
// only the steps it needs.
VOID   Tavro_ReleaseCard (TAVRO_CARD *Card, UINT32 Flags);
VOID   Tavro_DumpRsc (TAVRO_CARD *Card);
VOID   Tavro_FreeDQMem (TAVRO_CARD *Card);
VOID   Tavro_FreeCQMem (TAVRO_CARD *Card);
VOID   Tavro_FreeHwStructMem (TAVRO_CARD *Card);
VOID   Tavro_FreeCmdTblPool (TAVRO_CARD *Card);
VOID   Tavro_FreeSgePool (TAVRO_CARD *Card);
VOID   Tavro_FreeHwMem (TAVRO_CARD *Card);
VOID   Tavro_FreeTavroReqMem (TAVRO_CARD *Card);
VOID   Tavro_FreeTavroDevMem (TAVRO_CARD *Card);
VOID   Tavro_RecycleActiveReqRsc (TAVRO_CARD *Card);
UINT32 Tavro_ChangePrtLevelOperation (VOID *Request);

// --------------------------------------------- register set-up and reset

UINT32 Tavro_InitHW (TAVRO_CARD *Card);
VOID   Tavro_InitReg (TAVRO_CARD *Card);
VOID   Tavro_TestRegAccess (TAVRO_CARD *Card);
UINT32 Tavro_ResetHW (TAVRO_CARD *Card);
UINT32 Tavro_PrepareResetHW (TAVRO_CARD *Card);
UINT32 Tavro_WaitDmaTxRxIdle (TAVRO_CARD *Card);
UINT32 Tavro_WaitAxiBusIdle (TAVRO_CARD *Card);
UINT32 Tavro_ExecuteResetHW (TAVRO_CARD *Card);

// The soft reset asserts and releases the controller through the reset
// pair at its reset base (assert register, release register at + 4).
#define TAVRO_RESET_RELEASE_OFFSET  4
// 27 lines, bits 0 to 26. The assert and the release register are separate, so lines are let go by
// a write to the second and not by clearing bits in the first.
#define TAVRO_RESET_LINES           0x7FFFFFFu

// Register offsets from the register base.
#define TAVRO_REG_GLOBAL_CFG       0x0
// The 64-bit base addresses of the DMA areas are written as two 32-bit halves, the low one at the
// lower offset.
#define TAVRO_REG_IOST_BASE_LO     0x8
#define TAVRO_REG_IOST_BASE_HI     0xC
#define TAVRO_REG_ITCT_BASE_LO     0x10
#define TAVRO_REG_ITCT_BASE_HI     0x14
#define TAVRO_REG_IO_BP_BASE_LO    0x18
#define TAVRO_REG_IO_BP_BASE_HI    0x1C
#define TAVRO_REG_STP_BP_BASE_LO   0x58
#define TAVRO_REG_STP_BP_BASE_HI   0x5C
#define TAVRO_REG_FIS_BASE_LO      0x60
#define TAVRO_REG_FIS_BASE_HI      0x64
#define TAVRO_REG_IOMB_PROC1_STS   0x104
#define TAVRO_REG_INT_STATUS       0x1B0
#define TAVRO_REG_INT_MASK0        0x1C4
#define TAVRO_REG_INT_MASK1        0x1C8
// Each queue has a block of 0x14 bytes: base low, base high, depth, write pointer, read pointer.
// Example: the write pointer of DQ 2 is at 0x26C + 0x28 = 0x294. Sixteen DQ blocks end at 0x3A0,
// short of the CQ blocks at 0x4E0.
#define TAVRO_REG_DQ_BASE_LO(i)    (0x260 + 0x14 * (i))
#define TAVRO_REG_DQ_BASE_HI(i)    (0x264 + 0x14 * (i))
#define TAVRO_REG_DQ_DEPTH(i)      (0x268 + 0x14 * (i))
#define TAVRO_REG_DQ_WPTR(i)       (0x26C + 0x14 * (i))
#define TAVRO_REG_CQ_BASE_LO(i)    (0x4E0 + 0x14 * (i))
#define TAVRO_REG_CQ_BASE_HI(i)    (0x4E4 + 0x14 * (i))
#define TAVRO_REG_CQ_DEPTH(i)      (0x4E8 + 0x14 * (i))
// The CQ blocks have the same layout as the DQ blocks. The read pointer is the one named here
// because the driver consumes a CQ, while it produces a DQ and so moves the write pointer there.
#define TAVRO_REG_CQ_RPTR(i)       (0x4F0 + 0x14 * (i))
#define TAVRO_REG_QUEUE_WORD(i)    (0xC90 + 4 * (i))
#define TAVRO_REG_AXI_MASTER_STS   0x5100
#define TAVRO_REG_AXI_BUS_STS      0x5150

// Phy registers: at register base + phy x 0x400.
#define TAVRO_PHY_STRIDE           0x400
// Gives an offset, not an address; Tavro_ReadReg and Tavro_WriteReg add the register base.
// Example: TAVRO_PHY_CFG of phy 3 is 3 x 0x400 + 0x2000 = 0x2C00.
#define TAVRO_PHY_REG(Phy, Offset) ((UINT64)(Phy) * TAVRO_PHY_STRIDE + (Offset))
#define TAVRO_PHY_CFG              0x2000
// These six registers line up with the first 24 bytes of TAVRO_IDENTIFY_FRAME: a field's register
// is 0x209C plus its byte offset. The SAS address at byte 12 is at 0x20A8, and the phy identifier
// at byte 20 falls in 0x20B0.
#define TAVRO_PHY_TX_IDENTIFY0     0x209C
#define TAVRO_PHY_TX_NAME_HI       0x20A0
#define TAVRO_PHY_TX_NAME_LO       0x20A4
#define TAVRO_PHY_TX_ADDR_HI       0x20A8
#define TAVRO_PHY_TX_ADDR_LO       0x20AC
#define TAVRO_PHY_TX_IDENTIFY5     0x20B0
#define TAVRO_PHY_INT_STATUS0      0x21B4
#define TAVRO_PHY_INT_STATUS1      0x21B8
#define TAVRO_PHY_INT_STATUS2      0x21BC
// Each mask register lies 0xC above the status register of the same number.
#define TAVRO_PHY_INT_MASK0        0x21C0
#define TAVRO_PHY_INT_MASK1        0x21C4
#define TAVRO_PHY_INT_MASK2        0x21C8
#define TAVRO_PHY_DMA_TX_STS       0x2200
#define TAVRO_PHY_DMA_RX_STS       0x2224
#define TAVRO_PHY_SKIP_50MHZ       0x2014

// Controller register access, relative to the card's register base.
static inline UINT32
Tavro_ReadReg (CONST TAVRO_CARD *Card, UINT64 Offset)
{
  // Offset is used as given, without a range check. For a phy register it has to be built with
  // TAVRO_PHY_REG.
  return MmioRead32 ((UINTN)(Card->RegBase + Offset));
}

static inline VOID
Tavro_WriteReg (CONST TAVRO_CARD *Card, UINT64 Offset, UINT32 Value)
{
  MmioWrite32 ((UINTN)(Card->RegBase + Offset), Value);
}

// Reads, ORs and writes back, so the other bits keep the value just read. The two accesses are not
// one atomic step: a change made to the register between them is lost. Bits cannot be cleared this
// way.
static inline VOID
Tavro_SetRegBits (CONST TAVRO_CARD *Card, UINT64 Offset, UINT32 Bits)
{
  Tavro_WriteReg (Card, Offset, Tavro_ReadReg (Card, Offset) | Bits);
}

// ------------------------------------------------------- phys and ports

// The SAS IDENTIFY address frame a phy sends.
typedef struct {
  UINT8  DeviceType;        // 0x10: end device
  UINT8  Reserved1;
  UINT8  InitiatorProto;    // 0x0E: SSP, STP and SMP initiator
  UINT8  TargetProto;
  UINT8  DeviceName[8];
  UINT8  SasAddr[8];
  UINT8  PhyId;
  UINT8  Reserved2[7];
} TAVRO_IDENTIFY_FRAME;

// All fields are bytes, so the compiler adds no padding: 4 + 8 + 8 + 1 + 7 = 28.
static_assert (sizeof (TAVRO_IDENTIFY_FRAME) == 28, "the IDENTIFY address frame is 28 bytes");
static_assert (OFFSET_OF (TAVRO_IDENTIFY_FRAME, PhyId) == 20, "phy identifier at byte 20");

UINT32 Tavro_ConfigIdentifyFrame (TAVRO_CARD *Card, UINT32 PhyId, UINT64 SasAddr);
UINT32 Tavro_InitIdentifyFrame (TAVRO_CARD *Card);
UINT32 Tavro_SetUpPortId (TAVRO_CARD *Card, UINT32 *PortId);
VOID   Tavro_CloseAllIntr (TAVRO_CARD *Card);

// ------------------- operation slots and the request and device engines

UINT32 Tavro_ChipOperation (SAL_CARD *Card, UINT32 Opcode, VOID *Argument);
UINT32 Tavro_PhyOperation (SAL_CARD *Card, UINT32 Opcode, SAL_PHY_OPT_REQ *Request);
UINT32 Tavro_PortOperation (SAL_CARD *Card, UINT32 Opcode, VOID *Request);
UINT32 Tavro_DevOperation (SAL_DEV *Dev, UINT32 Opcode);
UINT32 Tavro_EhAbortOperation (UINT32 Opcode, VOID *DevOrMsg);
// Has the signature SAL_DispatchCommand calls through Ops.pfnSendMsg, where a result of 0 means
// sent and SAT_NOT_READY is the one failure passed on unchanged.
UINT32 Tavro_SalSendMsg (SAL_MSG *Msg);
UINT32 Tavro_IntrInquiryOperation (SAL_CARD *Card, UINT32 Mode, UINT32 PhyId);
UINT32 Tavro_PhyIntrSer (SAL_CARD *Card, UINT32 InquiryResult, UINT32 PhyId);
UINT32 Tavro_CQIntrSer (SAL_CARD *Card);
VOID   Tavro_InitProtocolOps (TAVRO_CARD *Card);
UINT32 Tavro_ReqStateChg (TAVRO_REQ *Req, UINT32 Event);

// ------------------------------------------------ queues and wire records

// A bit field of a little-endian dword record (DQ and CQ entries, the ITCT).
typedef struct {
  // Index of the dword in the record. Shift and Width place the field within that one dword, so a
  // field cannot cross into the next and Shift + Width must not exceed 32.
  UINT8  Dw;
  UINT8  Shift;
  UINT8  Width;
} TAVRO_FIELD;

static inline UINT32
Tavro_FieldMask (TAVRO_FIELD Field)
{
  // A full-width field such as kDqDataLen is handled apart, because shifting a 32-bit 1 by 32 is
  // undefined. Example: width 9 gives 0x1FF.
  return (Field.Width >= 32) ? 0xFFFFFFFFu : ((1u << Field.Width) - 1);
}

// Example: with kDqPort (dword 0, shift 18, width 4) a dword of 0x00140000 gives 5.
static inline UINT32
Tavro_GetField (CONST UINT32 *Dwords, TAVRO_FIELD Field)
{
  return (Dwords[Field.Dw] >> Field.Shift) & Tavro_FieldMask (Field);
}

static inline VOID
Tavro_SetField (UINT32 *Dwords, TAVRO_FIELD Field, UINT32 Value)
{
  // The mask keeps an oversized value from spilling into neighbouring fields: for kDqPort it is
  // 0x3C0000, so both 5 and 0x15 are stored as 0x140000. The other bits of the dword are kept, so
  // a reused entry still holds its old fields unless it is cleared or each field is set.
  UINT32  Mask = Tavro_FieldMask (Field) << Field.Shift;

  Dwords[Field.Dw] = (Dwords[Field.Dw] & ~Mask) | ((Value << Field.Shift) & Mask);
}

// DQ entry: 16 dwords.
typedef struct {
  UINT32  Dw[16];
} TAVRO_DQ_ENTRY;

static_assert (sizeof (TAVRO_DQ_ENTRY) == TAVRO_DQ_ENTRY_SIZE, "a DQ entry is 64 bytes");

// The fields of one dword must not overlap, as Tavro_SetField would then overwrite one with
// another. Being inline, these constants can stand in a header that several source files include.
inline constexpr TAVRO_FIELD  kDqAbortFlag     = { 0, 0, 2 };
inline constexpr TAVRO_FIELD  kDqAbortNotSas   = { 0, 2, 1 };
inline constexpr TAVRO_FIELD  kDqDw0Bit5       = { 0, 5, 1 };
inline constexpr TAVRO_FIELD  kDqDw0Bits7to6   = { 0, 6, 2 };
inline constexpr TAVRO_FIELD  kDqDw0Bits16to8  = { 0, 8, 9 };
inline constexpr TAVRO_FIELD  kDqDw0Bit17      = { 0, 17, 1 };
inline constexpr TAVRO_FIELD  kDqPort          = { 0, 18, 4 };
inline constexpr TAVRO_FIELD  kDqPriority      = { 0, 27, 1 };
inline constexpr TAVRO_FIELD  kDqDw0Bit28      = { 0, 28, 1 };
inline constexpr TAVRO_FIELD  kDqCmdType       = { 0, 29, 3 };
inline constexpr TAVRO_FIELD  kDqDw1Bit4       = { 1, 4, 1 };
inline constexpr TAVRO_FIELD  kDqDirection     = { 1, 5, 2 };
inline constexpr TAVRO_FIELD  kDqResetRequest  = { 1, 7, 1 };
inline constexpr TAVRO_FIELD  kDqDw1Bit8       = { 1, 8, 1 };
inline constexpr TAVRO_FIELD  kDqDw1Bit9       = { 1, 9, 1 };
inline constexpr TAVRO_FIELD  kDqDw1Bit10      = { 1, 10, 1 };
inline constexpr TAVRO_FIELD  kDqFrameType     = { 1, 11, 5 };
inline constexpr TAVRO_FIELD  kDqDevId         = { 1, 16, 16 };
inline constexpr TAVRO_FIELD  kDqFrameLen      = { 2, 0, 9 };
inline constexpr TAVRO_FIELD  kDqNcqTag        = { 2, 10, 5 };
inline constexpr TAVRO_FIELD  kDqDw2Bits23to15 = { 2, 15, 9 };
inline constexpr TAVRO_FIELD  kDqSgeMode       = { 2, 24, 2 };
inline constexpr TAVRO_FIELD  kDqDw2Bit26      = { 2, 26, 1 };
// As wide as kCqIptt, so the number sent in a DQ entry comes back whole in the CQ entry.
inline constexpr TAVRO_FIELD  kDqIptt          = { 3, 0, 16 };
inline constexpr TAVRO_FIELD  kDqDataLen       = { 4, 0, 32 };
inline constexpr TAVRO_FIELD  kDqSgeCount      = { 6, 16, 16 };

// DQ command types and the SGE mode every request uses.
#define TAVRO_CMD_SSP         1
// The command types go into the three bits of kDqCmdType, which leaves only 0 and 7 unused.
#define TAVRO_CMD_SMP         2
#define TAVRO_CMD_STP         3
#define TAVRO_CMD_SATA        4
#define TAVRO_CMD_ABORT       5
#define TAVRO_CMD_STP_OTHER   6
#define TAVRO_SGE_MODE        2

// Data directions of a DQ entry.
#define TAVRO_DIR_NONE         0
#define TAVRO_DIR_FROM_DEVICE  1
#define TAVRO_DIR_TO_DEVICE    2

// CQ entry: 4 dwords.
inline constexpr TAVRO_FIELD  kCqStatus       = { 0, 0, 2 };
inline constexpr TAVRO_FIELD  kCqErrPhase     = { 0, 2, 8 };
inline constexpr TAVRO_FIELD  kCqErrRecord    = { 0, 12, 1 };
inline constexpr TAVRO_FIELD  kCqAbortStatus  = { 0, 13, 3 };
// The upper half of dword 0, above the status, phase and abort bits.
inline constexpr TAVRO_FIELD  kCqIoCfgErr     = { 0, 16, 16 };
inline constexpr TAVRO_FIELD  kCqIptt         = { 1, 0, 16 };
inline constexpr TAVRO_FIELD  kCqCfgErr       = { 3, 0, 16 };
inline constexpr TAVRO_FIELD  kCqFailed       = { 3, 17, 1 };

#define TAVRO_CQ_FAILED_NO_RECORD  2
#define TAVRO_CQ_NOT_COMPLETE      3

// Command table: status area, then the command frame.
#define TAVRO_STATUS_AREA_SIZE  0x450
// 0x20 reserved bytes, 0x10 of error record, these 0x418 and 8 more reserved bytes make up the
// 0x450 of the status area. With the frame of 1072 (0x430) bytes that is 0x880, the table's size.
#define TAVRO_RESPONSE_SIZE     0x418
#define TAVRO_FRAME_SIZE        1072

typedef struct {
  UINT8   Reserved0[32];
  UINT32  ErrorRecord[4];
  UINT8   Response[TAVRO_RESPONSE_SIZE];
  UINT8   Reserved1[8];
  UINT8   Frame[TAVRO_FRAME_SIZE];
} TAVRO_CMD_TABLE;

// These assertions hold the structure to the offsets above; a field that is resized has to be made
// up for in the reserved bytes next to it.
static_assert (sizeof (TAVRO_CMD_TABLE) == TAVRO_CMD_TABLE_SIZE, "a command table is 2176 bytes");
static_assert (OFFSET_OF (TAVRO_CMD_TABLE, ErrorRecord) == 0x20, "status buffer at 0x20");
static_assert (OFFSET_OF (TAVRO_CMD_TABLE, Response) == 0x30, "response at 0x30");
static_assert (OFFSET_OF (TAVRO_CMD_TABLE, Frame) == TAVRO_STATUS_AREA_SIZE, "command frame at 0x450");

// SSP frames inside the command frame and the response (SAS-2).
#define TAVRO_SSP_IU_OFFSET   24
// The information unit follows a 24-byte SSP frame header, so with 28 bytes it ends at byte 52 of
// the command frame.
#define TAVRO_SSP_IU_SIZE     28
#define TAVRO_SMP_FRAME_COPY  120
#define TAVRO_STP_FRAME_CLEAR 48
#define TAVRO_FIS_SIZE        20

typedef struct {
  UINT8  Reserved0[10];
  UINT8  DataPres;
  UINT8  Status;
  UINT8  Reserved1[4];
  // Both lengths are byte arrays, which keeps them free of alignment and byte order;
  // Tavro_BigEndian32 reads them.
  UINT8  SenseDataLength[4];     // big-endian
  UINT8  ResponseDataLength[4];  // big-endian
  // Only marks where the data begins, so sizeof of this structure is not the length of a response.
  // The Response area of a command table holds 0x418 = 1048 bytes, which leaves at most 1024 for
  // data after the 24 bytes before it; a length from the device has to be held to that.
  UINT8  Data[1];                // response data or sense data
} TAVRO_SSP_RESPONSE_IU;

static_assert (OFFSET_OF (TAVRO_SSP_RESPONSE_IU, DataPres) == 10, "DATAPRES at byte 10");
static_assert (OFFSET_OF (TAVRO_SSP_RESPONSE_IU, Data) == 24, "data at byte 24");

// Scatter-gather entry.
typedef struct {
  UINT64  Addr;
  UINT32  Reserved0;
  UINT32  Reserved1;
  UINT32  Length;
  UINT32  Reserved2;
} TAVRO_SGE;

// 8 + 4 x 4 bytes. The size is a multiple of 8, so Addr stays aligned in every element of an
// array.
static_assert (sizeof (TAVRO_SGE) == 24, "an SGE is 24 bytes");

// ITCT entry: 32 dwords.
typedef struct {
  UINT32  Dw[32];
} TAVRO_ITCT_ENTRY;

static_assert (sizeof (TAVRO_ITCT_ENTRY) == TAVRO_ITCT_ENTRY_SIZE, "an ITCT entry is 128 bytes");

inline constexpr TAVRO_FIELD  kItctDevType    = { 0, 0, 2 };
inline constexpr TAVRO_FIELD  kItctValid      = { 0, 2, 1 };
inline constexpr TAVRO_FIELD  kItctLinkRate   = { 0, 5, 4 };
inline constexpr TAVRO_FIELD  kItctBits12to9  = { 0, 9, 4 };
inline constexpr TAVRO_FIELD  kItctSmpTimeout = { 0, 16, 8 };
inline constexpr TAVRO_FIELD  kItctBit25      = { 0, 25, 1 };
inline constexpr TAVRO_FIELD  kItctPort       = { 0, 28, 4 };
inline constexpr TAVRO_FIELD  kItctDw4        = { 4, 0, 16 };
inline constexpr TAVRO_FIELD  kItctDw5        = { 5, 16, 16 };

// Has to fit the eight bits of kItctSmpTimeout, so 255 is the most that can be set.
#define TAVRO_ITCT_SMP_TIMEOUT  250

// Registers of the queues, events and the ITCT clear.
#define TAVRO_REG_DIRECT_SATA      0x20
#define TAVRO_REG_CHIP_PORT_IDS    0x28
#define TAVRO_REG_LINK_RATES       0x30
#define TAVRO_REG_ITCT_CLR         0x44
#define TAVRO_REG_PHY_INT_SUMMARY  0x148
#define TAVRO_REG_INT_STATUS2      0x1C0
// Completes the 0x14-byte blocks described by the register offsets above: a DQ's read pointer is
// its fifth dword, and a CQ's write pointer (next line) its fourth. Example: the read pointer of
// DQ 1 is at 0x284.
#define TAVRO_REG_DQ_RPTR(i)       (0x270 + 0x14 * (i))
#define TAVRO_REG_CQ_WPTR(i)       (0x4EC + 0x14 * (i))
#define TAVRO_ITCT_CLR_REQUEST     0x10000u
#define TAVRO_ITCT_CLR_DONE        0x8000u
#define TAVRO_PHY_CTRL_BUSY        0x80000000u
#define TAVRO_PHY_SAS_END_DEV      0x2094
#define TAVRO_PHY_RX_IDENTIFY0     0x20C4
#define TAVRO_PHY_DOWN_BUSY        0x22B4
#define TAVRO_PHY_UP_BUSY          0x22BC
// Event bits of a phy, tested singly: up is bit 2 and down is bit 4, so both can be pending in one
// read.
#define TAVRO_PHY_INT_UP           0x4u
#define TAVRO_PHY_INT_DOWN         0x10u
#define TAVRO_PHY_CFG_ENABLE       0x1u
#define TAVRO_PHY_CFG_ELECTRICAL   0x4u

// --------------------------------------------------- the request engine

extern TAVRO_PROTOCOL_OPS  gTavroProtocolOps[TAVRO_PROTOCOL_ROWS];

TAVRO_REQ *Tavro_GetTavroReq (TAVRO_CARD *Card, UINT32 Type);
VOID       Tavro_PutReq (TAVRO_CARD *Card, TAVRO_REQ *Req);
VOID       Tavro_ReqSuspectProc (TAVRO_REQ *Req, UINT32 Event, UINT32 *Result);
VOID      *Tavro_GetCmdTable (TAVRO_CARD *Card, UINT32 Iptt, UINT64 *Address);
// Returns a pointer to dwords, the type of TAVRO_REQ.DqEntry, and not the truth value its name
// suggests.
UINT32    *Tavro_DQIsFull (TAVRO_CARD *Card, UINT32 Queue);
VOID       Tavro_SendCommandHW (TAVRO_CARD *Card, TAVRO_REQ *Req);
UINT32     Tavro_ReqTypeOfProtocol (UINT32 Protocol);
UINT32     Tavro_DispatchTavroReq (TAVRO_CARD *Card, CONST TAVRO_PROTOCOL_OPS *Ops, TAVRO_REQ *Req);
// Has the signature of TAVRO_REQ.pfnCompletion, so it can be put there.
UINT32     Tavro_ReqCallBack (TAVRO_REQ *Req, CONST UINT32 *CqEntry);
UINT32     Tavro_OQIntProcess (TAVRO_CARD *Card, UINT32 Cq);
UINT32     Tavro_CQCoreInt (UINT32 Cq, TAVRO_CARD *Card);

// ------------------------------------------- protocol requests and answers

VOID   Tavro_FillDQHeader (SAL_MSG *Msg, TAVRO_REQ *Req);
// The Prepare, Send and Process functions that take only a request have the signatures of the
// slots in TAVRO_PROTOCOL_OPS, the abort functions further down included. A change to one
// signature means a change to the table and all of them.
UINT32 Tavro_PrepareSSP (TAVRO_REQ *Req);
UINT32 Tavro_PrepareTmMsg (TAVRO_REQ *Req);
UINT32 Tavro_PrepareSMP (TAVRO_REQ *Req);
UINT32 Tavro_PrepareSTP (TAVRO_REQ *Req);
VOID   Tavro_PrepareBaseSTP (SAL_MSG *Msg, TAVRO_REQ *Req);
UINT32 Tavro_SendSSP (TAVRO_REQ *Req);
UINT32 Tavro_SendSTP (TAVRO_REQ *Req);
UINT32 Tavro_SendSMP (TAVRO_REQ *Req);
UINT32 Tavro_GetDataDirection (UINT32 TransferDir);
UINT32 Tavro_AtaCmdClass (CONST UINT8 *Fis, UINT32 Direction);
UINT32 Tavro_PreparePrdSge (TAVRO_CARD *Card, SAL_MSG *Msg, CONST UINT32 *Iptt, UINT32 *DqEntry);
// CqDw01 and CqDw23 are the two halves of a CQ entry. A kCq field in dword 3 therefore cannot be
// read from CqDw23 with its own index, which counts from the start of the whole entry.
UINT32 Tavro_GetErrorDetail (CONST TAVRO_CMD_TABLE *Table, TAVRO_REQ *Req, CONST UINT32 *CqDw01, CONST UINT32 *CqDw23);
UINT32 Tavro_ErrDw0Code (UINT32 ErrorDword);
UINT32 Tavro_ErrDw1Code (UINT32 ErrorDword);
UINT32 Tavro_ErrDw2Code (UINT32 ErrorDword);
UINT32 Tavro_ErrDw3Code (UINT32 ErrorDword);
VOID   Tavro_PrintErrorInfo (SAL_MSG *Msg, TAVRO_REQ *Req, UINT32 Code);
UINT32 Tavro_ProcessSSPRsp (TAVRO_REQ *Req);
UINT32 Tavro_ProcessSMPRsp (TAVRO_REQ *Req);
UINT32 Tavro_ProcessSTPRsp (TAVRO_REQ *Req);
UINT32 Tavro_FillResultBySspRspIU (SAL_MSG *Msg, CONST UINT8 *Iu);
VOID   Tavro_FillResultBySmpRspIU (SAL_MSG *Msg, CONST UINT8 *Frame);
VOID   Tavro_FillResultByStpRspIU (SAL_MSG *Msg, CONST UINT8 *Fis);

// Result codes of an I/O, a separate range from the return values of the functions: success is 100
// here, not 0.
#define TAVRO_IO_SUCCESS       100
#define TAVRO_IO_FAILED        5000
#define TAVRO_IO_SILENT_CODE   4007

// ------------------------------------------------ phys and ports, events

UINT32 Tavro_StartPhy (TAVRO_CARD *Card, UINT32 PhyId, UINT64 SasAddr, UINT32 Rate);
UINT32 Tavro_StopPhy (TAVRO_CARD *Card, UINT32 PhyId);
UINT32 Tavro_PhyCtrlUpDown (UINT32 PhyId, TAVRO_CARD *Card);
UINT32 Tavro_PhyUp (UINT32 PhyId, TAVRO_CARD *Card);
UINT32 Tavro_PhyDown (UINT32 PhyId, TAVRO_CARD *Card);
UINT32 Tavro_PhyInitD2HFIS (UINT32 PhyId, TAVRO_CARD *Card);
UINT32 Tavro_GetSALPhyRate (UINT32 Rate);
TAVRO_PORT *Tavro_FindPortByChipId (TAVRO_CARD *Card, UINT32 ChipPortId);
TAVRO_PORT *Tavro_GetFreePort (TAVRO_CARD *Card);
VOID   Tavro_InitPortSrc (TAVRO_CARD *Card, TAVRO_PORT *Port);
VOID   Tavro_PortAddPhy (TAVRO_CARD *Card, TAVRO_PORT *Port, UINT32 PhyId, UINT32 ChipPortId);
VOID   Tavro_PortDelPhy (TAVRO_CARD *Card, TAVRO_PORT *Port, UINT32 PhyId);

#define TAVRO_SAL_RATE_INVALID  5

// ------------------------------------------ device registration and abort

TAVRO_DEV *Tavro_GetFreeDev (TAVRO_CARD *Card);
VOID   Tavro_RecycleDev (TAVRO_CARD *Card, TAVRO_DEV *Dev);
UINT32 Tavro_GetRegDevType (SAL_DEV *Dev);
VOID   Tavro_SetItctInfo (TAVRO_ITCT_ENTRY *Entry, TAVRO_DEV *Dev);
UINT32 Tavro_RegDev (SAL_DEV *Dev);
UINT32 Tavro_DeRegDev (SAL_DEV *Dev);
UINT32 Tavro_DeregPort (SAL_CARD *Card, UINT32 FwPortId);
SAL_PORT *Tavro_FindPortByFwId (SAL_CARD *Card, UINT32 FwPortId);
UINT32 Tavro_DeregPortDev (SAL_CARD *Card, SAL_PORT *Port);
UINT32 Tavro_InternalAbort (TAVRO_CARD *Card, SAL_DEV *Dev);
UINT32 Tavro_PrepareAbort (TAVRO_REQ *Req);
UINT32 Tavro_SendAbort (TAVRO_REQ *Req);
UINT32 Tavro_ProcessRspAbort (TAVRO_REQ *Req);
UINT32 Tavro_DumpInfo (VOID);
VOID   Tavro_PrintBuffer (CONST CHAR8 *Title, CONST VOID *Address, UINT32 Length, UINT32 Format);
VOID   Tavro_PrintBytes (CONST CHAR8 *Title, CONST VOID *Address, UINT32 Length, UINT32 PerLine);

// These two bound the number of polls, so that a wait on the hardware or on a port's devices ends
// even if the awaited change never comes.
#define TAVRO_ITCT_CLR_POLLS      256
#define TAVRO_PORT_DEREG_POLLS    3001

#endif
