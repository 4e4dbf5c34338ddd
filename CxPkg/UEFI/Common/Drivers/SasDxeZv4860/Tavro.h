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

extern UINT32  gTavroPrintLevel;

#define TAVRO_TRACE(Level, Format, ...)                                          \
  do {                                                                           \
    if (((UINT32)(Level) <= gTavroPrintLevel) &&                                 \
        ((UINT32)(Level) <= gSalGlobal.PrintLevel)) {                            \
      DEBUG ((DEBUG_ERROR, Format, __func__, __LINE__ __VA_OPT__(,) __VA_ARGS__)); \
    }                                                                            \
  } while (FALSE)

// ------------------------------------------------- configuration items

typedef struct {
  CONST CHAR8  *Name;
  UINT32       Min;
  UINT32       Default;
  UINT32       Max;
} TAVRO_CFG_ITEM;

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

static_assert (TAVRO_CFG_ITEM_COUNT == 39, "39 configuration items");

// The items with their compile-time defaults; sas_init sets the default of
// max_targets from its caller.
extern TAVRO_CFG_ITEM  gTavroCfgItems[TAVRO_CFG_ITEM_COUNT];

// -------------------------------------------------------------- limits

#define TAVRO_MAX_QUEUES        16
#define TAVRO_MAX_DEVS          2047
#define TAVRO_MAX_IPTT          4096
#define TAVRO_DQ_ENTRY_SIZE     64
#define TAVRO_CQ_ENTRY_SIZE     16
#define TAVRO_ITCT_ENTRY_SIZE   128
#define TAVRO_IOST_ENTRY_SIZE   32
#define TAVRO_BREAKPOINT_SIZE   128
#define TAVRO_STP_BP_SIZE       4096
#define TAVRO_INITIAL_FIS_SIZE  0x180
#define TAVRO_CMD_TABLE_SIZE    0x880
#define TAVRO_SGE_PAGE_SIZE     0xC00

// Release flags of Tavro_ReleaseCard.
#define TAVRO_REL_PUT_CARD      0x01u
#define TAVRO_REL_FREE_MEM      0x02u
#define TAVRO_REL_RESET_HW      0x08u
#define TAVRO_REL_CLOSE_INTR    0x10u
#define TAVRO_REL_RECYCLE_REQ   0x20u
#define TAVRO_REL_REMOVE_SAL    0x40u
#define TAVRO_REL_PROBE_MEM     TAVRO_REL_PUT_CARD
#define TAVRO_REL_ADD_SAL       0x2Bu
#define TAVRO_INIT_FLAG_ALL     0x6Bu

// -------------------------------------------------------------- records

// A request of the pool, one per IPTT.
typedef struct {
  SAS_LIST_HEAD  Link;
  UINT32         Iptt;
  UINT32         State;
} TAVRO_REQ;

// A device context of the pool, one per device id.
typedef struct {
  SAS_LIST_HEAD  Link;
  UINT32         DevId;
} TAVRO_DEV;

typedef struct {
  SAL_PHY  *SalPhy;
  UINT32   PhyId;
} TAVRO_PHY;

#define TAVRO_PORT_FREE      0
#define TAVRO_PORT_IN_USE    1
#define TAVRO_PORT_DOWN      2
#define TAVRO_PORT_RESERVED  3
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
  UINT32  Pages;
  UINT32  Size;
} TAVRO_DMA_AREA;

typedef struct {
  UINT64  Addr;
  UINT32  Pages;
} TAVRO_PAGE;

// The low-level card, the private area behind a SAL card's ports.
typedef struct {
  UINT32          CardId;
  UINT64          RegBase;
  UINT64          ResetBase;
  SAL_CARD        *SalCard;
  UINT32          Cfg[TAVRO_CFG_ITEM_COUNT];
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
#define TAVRO_RESET_LINES           0x7FFFFFFu

// Register offsets from the register base.
#define TAVRO_REG_GLOBAL_CFG       0x0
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
#define TAVRO_REG_DQ_BASE_LO(i)    (0x260 + 0x14 * (i))
#define TAVRO_REG_DQ_BASE_HI(i)    (0x264 + 0x14 * (i))
#define TAVRO_REG_DQ_DEPTH(i)      (0x268 + 0x14 * (i))
#define TAVRO_REG_DQ_WPTR(i)       (0x26C + 0x14 * (i))
#define TAVRO_REG_CQ_BASE_LO(i)    (0x4E0 + 0x14 * (i))
#define TAVRO_REG_CQ_BASE_HI(i)    (0x4E4 + 0x14 * (i))
#define TAVRO_REG_CQ_DEPTH(i)      (0x4E8 + 0x14 * (i))
#define TAVRO_REG_CQ_RPTR(i)       (0x4F0 + 0x14 * (i))
#define TAVRO_REG_QUEUE_WORD(i)    (0xC90 + 4 * (i))
#define TAVRO_REG_AXI_MASTER_STS   0x5100
#define TAVRO_REG_AXI_BUS_STS      0x5150

// Phy registers: at register base + phy x 0x400.
#define TAVRO_PHY_STRIDE           0x400
#define TAVRO_PHY_REG(Phy, Offset) ((UINT64)(Phy) * TAVRO_PHY_STRIDE + (Offset))
#define TAVRO_PHY_CFG              0x2000
#define TAVRO_PHY_TX_IDENTIFY0     0x209C
#define TAVRO_PHY_TX_NAME_HI       0x20A0
#define TAVRO_PHY_TX_NAME_LO       0x20A4
#define TAVRO_PHY_TX_ADDR_HI       0x20A8
#define TAVRO_PHY_TX_ADDR_LO       0x20AC
#define TAVRO_PHY_TX_IDENTIFY5     0x20B0
#define TAVRO_PHY_INT_STATUS0      0x21B4
#define TAVRO_PHY_INT_STATUS1      0x21B8
#define TAVRO_PHY_INT_STATUS2      0x21BC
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
  return MmioRead32 ((UINTN)(Card->RegBase + Offset));
}

static inline VOID
Tavro_WriteReg (CONST TAVRO_CARD *Card, UINT64 Offset, UINT32 Value)
{
  MmioWrite32 ((UINTN)(Card->RegBase + Offset), Value);
}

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
UINT32 Tavro_SalSendMsg (SAL_MSG *Msg);
UINT32 Tavro_IntrInquiryOperation (SAL_CARD *Card, UINT32 Mode, UINT32 PhyId);
UINT32 Tavro_PhyIntrSer (SAL_CARD *Card, UINT32 InquiryResult, UINT32 PhyId);
UINT32 Tavro_CQIntrSer (SAL_CARD *Card);
VOID   Tavro_InitProtocolOps (TAVRO_CARD *Card);
UINT32 Tavro_ReqStateChg (TAVRO_REQ *Req, UINT32 Event);

#define TAVRO_REQ_EVENT_RECYCLE  2

#endif
