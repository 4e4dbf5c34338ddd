/** @file
  Tavro controller bring-up and tear-down: the per-controller entry, the
  probe that creates the SAL card with the low-level card behind it, the
  configuration items, every DMA area and pool the controller uses, and
  the release in its flag order.
**/
#include "Tavro.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/SafeMemLib.h>

// One level shared by every controller; Tavro_ChangePrtLevelOperation overwrites it at run time.
UINT32  gTavroPrintLevel = SAL_PRINT_LEVEL_DEFAULT;
// Holds the queue_id of the latest sas_init call that passed the queue check, so with several
// controllers the last value stands for all of them.
UINT32  gTavroIoQueueId  = 0;

// Expands to eight table rows, one per phy, with the name joined from two string literals. Default
// number n is Default0 + n * Step: a step of 1 from 0x01020301 gives phy 7 the value 0x01020308,
// and a step of 0 gives all eight phys the same default.
#define TAVRO_PHY_ITEMS(Kind, Min, Default0, Step, Max)                                                  \
  { "phy_0_" Kind, Min, (Default0) + 0 * (Step), Max }, { "phy_1_" Kind, Min, (Default0) + 1 * (Step), Max }, \
  { "phy_2_" Kind, Min, (Default0) + 2 * (Step), Max }, { "phy_3_" Kind, Min, (Default0) + 3 * (Step), Max }, \
  { "phy_4_" Kind, Min, (Default0) + 4 * (Step), Max }, { "phy_5_" Kind, Min, (Default0) + 5 * (Step), Max }, \
  { "phy_6_" Kind, Min, (Default0) + 6 * (Step), Max }, { "phy_7_" Kind, Min, (Default0) + 7 * (Step), Max }

// Columns are name, minimum, default, maximum. The position of a row is its meaning:
// Tavro_GetCardCfg copies row n to Card->Cfg[n], and the TAVRO_CFG_ indexes address both arrays,
// so rows cannot be moved or inserted without changing those indexes. The table is writable
// because sas_init stores the caller's target limit as a default. Each port bitmap defaults to one
// phy, port n to bit n.
TAVRO_CFG_ITEM  gTavroCfgItems[TAVRO_CFG_ITEM_COUNT] = {
  { "work_mode",             1, 2,  2    },
  { "numinboundqueues",      1, 16, 16   },
  { "numoutboundqueues",     1, 16, 16   },
  { "ibqueue_num_elements",  1, 64, 4096 },
  { "obqueue_num_elements",  1, 64, 4096 },
  { "max_targets",           0, 64, 4096 },
  { "max_active_io",         0, 64, 4096 },
  TAVRO_PHY_ITEMS ("max_rate", 2, 4, 0, 4),
  TAVRO_PHY_ITEMS ("addr_high", 0, 0x01020301, 1, 0xFFFFFFFF),
  TAVRO_PHY_ITEMS ("addr_low", 0, 0x05060708, 0, 0xFFFFFFFF),
  { "port_0_bit_map", 0, 0x01, 65535 }, { "port_1_bit_map", 0, 0x02, 65535 },
  { "port_2_bit_map", 0, 0x04, 65535 }, { "port_3_bit_map", 0, 0x08, 65535 },
  { "port_4_bit_map", 0, 0x10, 65535 }, { "port_5_bit_map", 0, 0x20, 65535 },
  { "port_6_bit_map", 0, 0x40, 65535 }, { "port_7_bit_map", 0, 0x80, 65535 },
};

namespace {

// Must equal the page unit in which SAL_AllocDmaMem reports its page count, since the zeroing
// length is computed from it.
constexpr UINT32  kPageSize = 4096;

// One DMA area: whole pages from SAL_AllocDmaMem, zeroed.
UINT64
AllocZeroedDma (TAVRO_CARD *Card, UINT32 Size, UINT32 *Pages)
{
  UINT64  Address = SAL_AllocDmaMem (Size, Pages);

  if (Address != 0) {
    // Clears the whole pages, not just the bytes asked for: a request of 5000 bytes that comes
    // back as 2 pages has 8192 bytes zeroed, while DmaMemSize below grows by 5000.
    MemSetS ((VOID *)(UINTN)Address, (UINTN)*Pages * kPageSize, 0, (UINTN)*Pages * kPageSize);
    // Running total of requested bytes for the traces; the free functions do not lower it again.
    Card->DmaMemSize += Size;
  }

  return Address;
}

// Fills the record only after the allocation succeeded. On failure Area stays as it was, so an
// address of 0 still tells FreeArea that there is nothing to give back.
UINT32
AllocArea (TAVRO_CARD *Card, TAVRO_DMA_AREA *Area, UINT32 Size)
{
  UINT32  Pages   = 0;
  UINT64  Address = AllocZeroedDma (Card, Size, &Pages);

  if (Address == 0) {
    return SAL_FAIL;
  }

  Area->Addr  = Address;
  Area->Pages = Pages;
  Area->Size  = Size;
  return SAL_OK;
}

// Safe to repeat on one area, because the record is zeroed after the free and address 0 returns
// early. Size is wiped too, so Tavro_SetQueueSizes has to run again before the area could be
// allocated anew.
VOID
FreeArea (TAVRO_DMA_AREA *Area)
{
  if (Area->Addr == 0) {
    return;
  }

  SAL_FreeDmaMem (Area->Addr, Area->Pages);
  ZeroMem (Area, sizeof (*Area));
}

// Walks all TAVRO_MAX_IPTT entries instead of IoNum, so a pool that was only partly filled when an
// allocation failed is released as well. Entries with address 0 are skipped.
VOID
FreePagePool (TAVRO_PAGE *Pool)
{
  for (UINT32 Index = 0; Index < TAVRO_MAX_IPTT; Index++) {
    if (Pool[Index].Addr != 0) {
      SAL_FreeDmaMem (Pool[Index].Addr, Pool[Index].Pages);
      Pool[Index].Addr  = 0;
      Pool[Index].Pages = 0;
    }
  }
}

// One page-sized buffer per IPTT.
UINT32
AllocPagePool (TAVRO_CARD *Card, TAVRO_PAGE *Pool, UINT32 Size, BOOLEAN TraceEvery256)
{
  for (UINT32 Index = 0; Index < Card->IoNum; Index++) {
    UINT32  Pages   = 0;
    UINT64  Address = AllocZeroedDma (Card, Size, &Pages);

    if (Address == 0) {
      // Pages already stored in the pool stay there; Tavro_InitMem gives them back through
      // Tavro_UnwindMem.
      return SAL_FAIL;
    }

    Pool[Index].Addr  = Address;
    Pool[Index].Pages = Pages;
    if (TraceEvery256 && ((Index % 256) == 0)) {
      TAVRO_TRACE (4, "[%a,%d]tavro card %d sge page %d addr 0x%llx\n", Card->CardId, Index, Address);
    }
  }

  return SAL_OK;
}

// Allocates one contiguous area for all queues of a kind and cuts it into equal slices of Depth *
// EntrySize bytes.
UINT32
QueueMem (TAVRO_CARD *Card, TAVRO_DMA_AREA *Area, TAVRO_QUEUE *Queues, UINT32 Num, UINT32 Depth, UINT32 EntrySize,
          CONST CHAR8 *Name)
{
  // No queues or no depth counts as success without an area. Tavro_FreeDQMem and Tavro_FreeCQMem
  // repeat this test.
  if ((Num == 0) || (Depth == 0)) {
    return SAL_OK;
  }

  UINT32  Size = Num * Depth * EntrySize;

  if (AllocArea (Card, Area, Size) != SAL_OK) {
    TAVRO_TRACE (2, "[%a,%d]Tavro Alloc %a MemSize[%d] fail!\n", Name, Size);
    TAVRO_TRACE (2, "[%a,%d]Tavro Alloc %a fail!\n", Name);
    return SAL_FAIL;
  }

  for (UINT32 Index = 0; Index < Num && Index < TAVRO_MAX_QUEUES; Index++) {
    // Widened to 64 bits before multiplying. With a depth of 64, queue 3 starts 3 * 64 = 192
    // entries into the area. Base gets the absolute address, Base2 the offset from the start of
    // the area.
    UINT64  Offset = (UINT64)Index * Depth * EntrySize;

    Queues[Index].Base    = Area->Addr + Offset;
    Queues[Index].Base2   = Offset;
    Queues[Index].Depth   = Depth;
    Queues[Index].Pointer = 0;
    TAVRO_TRACE (4, "[%a,%d]%a %d virt addr %p , dma addr %llx, depth %d\n", Name, Index,
                 (VOID *)(UINTN)Queues[Index].Base, Queues[Index].Base, Depth);
  }

  return SAL_OK;
}

UINT32
Tavro_InitDQMem (TAVRO_CARD *Card)
{
  return QueueMem (Card, &Card->DqMem, Card->Dq, Card->DqNum, Card->DqDepth, TAVRO_DQ_ENTRY_SIZE, "DQ");
}

UINT32
Tavro_InitCQMem (TAVRO_CARD *Card)
{
  return QueueMem (Card, &Card->CqMem, Card->Cq, Card->CqNum, Card->CqDepth, TAVRO_CQ_ENTRY_SIZE, "CQ");
}

// Takes each size from the Size field of its area, so Tavro_SetQueueSizes must have run before.
// The first failure ends the loop and leaves the areas already allocated to the caller's unwind.
UINT32
Tavro_InitHwStructMem (TAVRO_CARD *Card)
{
  struct {
    TAVRO_DMA_AREA  *Area;
    CONST CHAR8     *Name;
  } const  Steps[] = {
    { &Card->Iost,          "IOST"           },
    { &Card->Itct,          "ITCT"           },
    { &Card->IoBreakPoint,  "BreakPoint"     },
    { &Card->StpBreakPoint, "StpBreakPoint"  },
    { &Card->InitialFis,    "SataInitialFis" },
  };

  for (const auto &Step : Steps) {
    if (AllocArea (Card, Step.Area, Step.Area->Size) != SAL_OK) {
      TAVRO_TRACE (2, "[%a,%d]Tavro Alloc %a MemSize[%d]bytes fail!\n", Step.Name, Step.Area->Size);
      return SAL_FAIL;
    }
  }

  return SAL_OK;
}

UINT32
Tavro_InitCmdTblPool (TAVRO_CARD *Card)
{
  Card->CmdTblSize = TAVRO_CMD_TABLE_SIZE;
  if (AllocPagePool (Card, Card->CmdTbl, TAVRO_CMD_TABLE_SIZE, FALSE) != SAL_OK) {
    TAVRO_TRACE (2, "[%a,%d]tavro command table mem size[%d] alloc fail!\n\n", TAVRO_CMD_TABLE_SIZE);
    return SAL_FAIL;
  }

  return SAL_OK;
}

// The Sge array is indexed by IPTT, like CmdTbl, so request n owns page n for the life of the
// card. Progress is traced for one page in 256.
UINT32
Tavro_InitSgePool (TAVRO_CARD *Card)
{
  if (AllocPagePool (Card, Card->Sge, TAVRO_SGE_PAGE_SIZE, TRUE) != SAL_OK) {
    TAVRO_TRACE (2, "[%a,%d]tavro sge entry mem size[%d] alloc fail!\n\n", TAVRO_SGE_PAGE_SIZE);
    return SAL_FAIL;
  }

  TAVRO_TRACE (4, "[%a,%d]tavro card %d alloc %d sge page, sum %d byte\n", Card->CardId, Card->IoNum,
               Card->IoNum * TAVRO_SGE_PAGE_SIZE);
  return SAL_OK;
}

UINT32
Tavro_InitTavroReqMem (TAVRO_CARD *Card)
{
  // The list head is set up before the early returns, so the free list is valid and empty even
  // with no I/O configured or after a failed allocation.
  SasListInit (&Card->FreeReqList);
  Card->FreeReqNum = 0;
  if (Card->IoNum == 0) {
    return SAL_OK;
  }

  UINTN  Size = (UINTN)Card->IoNum * sizeof (TAVRO_REQ);

  Card->ReqPool = (TAVRO_REQ *)AllocateZeroPool (Size);
  if (Card->ReqPool == NULL) {
    TAVRO_TRACE (2, "[%a,%d]tavro req mem alloc fail!\n");
    return SAL_FAIL;
  }

  Card->KernelMemSize += (UINT32)Size;
  for (UINT32 Index = 0; Index < Card->IoNum; Index++) {
    // The index in the pool, the IPTT and the index of the DMA pages of a request are the same
    // number; keep them equal when changing the pool layout.
    TAVRO_REQ  *Req = &Card->ReqPool[Index];

    Req->Iptt      = Index;
    Req->State     = TAVRO_REQ_FREE;
    Req->ManageTag = TAVRO_TAG_NONE;
    SasListInit (&Req->Link);
    SasListAddHead (&Req->Link, &Card->FreeReqList);
  }

  Card->FreeReqNum = Card->IoNum;
  return SAL_OK;
}

UINT32
Tavro_InitTavroDevMem (TAVRO_CARD *Card)
{
  SasListInit (&Card->FreeDevList);

  // Caps the count at TAVRO_MAX_DEVS, as Tavro_SetQueueSizes already does for DevNum, so the
  // device ids handed out run from 0 to Count - 1.
  UINT32  Count = (Card->DevNum < TAVRO_MAX_DEVS) ? Card->DevNum : TAVRO_MAX_DEVS;

  if (Count == 0) {
    return SAL_OK;
  }

  UINTN  Size = (UINTN)Count * sizeof (TAVRO_DEV);

  Card->DevPool = (TAVRO_DEV *)AllocateZeroPool (Size);
  if (Card->DevPool == NULL) {
    TAVRO_TRACE (2, "[%a,%d]Card:%d alloc dev memory failed\n", Card->CardId);
    return SAL_FAIL;
  }

  Card->KernelMemSize += (UINT32)Size;
  for (UINT32 Index = 0; Index < Count; Index++) {
    TAVRO_DEV  *Dev = &Card->DevPool[Index];

    Dev->DevId = Index;
    SasListInit (&Dev->Link);
    SasListAddHead (&Dev->Link, &Card->FreeDevList);
  }

  return SAL_OK;
}

// After an allocation failure: everything of the card allocated so far,
// in the reverse order of allocation.
VOID
Tavro_UnwindMem (TAVRO_CARD *Card)
{
  // Also called when later steps were never reached. Each helper tells allocated from not
  // allocated by a null pointer or a zero address, so those fields must be zero before
  // Tavro_InitMem starts.
  Tavro_FreeTavroDevMem (Card);
  Tavro_FreeTavroReqMem (Card);
  Tavro_FreeSgePool (Card);
  Tavro_FreeCmdTblPool (Card);
  FreeArea (&Card->InitialFis);
  FreeArea (&Card->StpBreakPoint);
  FreeArea (&Card->IoBreakPoint);
  FreeArea (&Card->Itct);
  FreeArea (&Card->Iost);
  Tavro_FreeCQMem (Card);
  Tavro_FreeDQMem (Card);
}

// Needs the final configuration in Card->Cfg. It links each low-level phy and port to the SAL
// record of the same index and puts both into their idle state.
VOID
Tavro_InitPhysAndPorts (TAVRO_CARD *Card)
{
  SAL_CARD  *SalCard = Card->SalCard;

  for (UINT32 Index = 0; Index < SAL_MAX_PHYS; Index++) {
    SAL_PHY  *Phy = SalCard->Phy[Index];

    Card->Phy[Index].PhyId  = Index;
    Card->Phy[Index].SalPhy = Phy;
    // The high word fills the upper 32 bits: high 0x01020301 and low 0x05060708 give
    // 0x0102030105060708.
    Phy->SasAddr = ((UINT64)Card->Cfg[TAVRO_CFG_PHY_ADDR_HIGH + Index] << 32) | Card->Cfg[TAVRO_CFG_PHY_ADDR_LOW + Index];
    // Behind the address: cleared, its first word 1.
    UINT8  *Rest = (UINT8 *)Phy + OFFSET_OF (SAL_PHY, IdentifyFrame);

    // Comes before the assignments below, as the clearing runs to the end of the structure and
    // would wipe whatever lies behind IdentifyFrame.
    ZeroMem (Rest, sizeof (SAL_PHY) - OFFSET_OF (SAL_PHY, IdentifyFrame));
    *(UINT32 *)(VOID *)Rest = 1;
    Phy->PortId   = SAL_INVALID_PORT_ID;
    Phy->PhyState = SAL_PHY_STOPPED;
    Phy->LinkRate = 0;
  }

  for (UINT32 Index = 0; Index < SAL_MAX_PORTS; Index++) {
    TAVRO_PORT  *Port = &Card->Port[Index];

    Port->Index          = Index;
    Port->State          = TAVRO_PORT_FREE;
    Port->ChipPortId     = TAVRO_CHIP_PORT_NONE;
    Port->LastRemovedPhy = 255;
    Port->PhyBitMap      = 0;
    Port->SalPort        = SalCard->Port[Index];
    // The way back from the SAL port to its low-level record; Tavro_PortOperation follows it when
    // a port is released.
    SalCard->Port[Index]->LLPort = Port;
  }
}

}  // namespace

// -------------------------------------------------------------- the entry

UINT32
sas_init (SasCtrlConfig *Config)
{
  if (Config == NULL) {
    SAS_BUG_TRACE ("[%a,%d]config fail BUG!\n");
    return SAL_FAIL;
  }

  if (Config->ctrl_id >= SAL_MAX_CARDS) {
    SAS_BUG_TRACE ("[%a,%d]ctrl_id fail BUG!\n");
    return SAL_FAIL;
  }

  if (Config->bus_addr == 0) {
    SAS_BUG_TRACE ("[%a,%d]bus_addr fail BUG!\n");
    return SAL_FAIL;
  }

  // The maximum is 16 queues, so ids 0 to 15 pass.
  if (Config->queue_id > gTavroCfgItems[TAVRO_CFG_DQ_NUM].Max - 1) {
    TAVRO_TRACE (2, "[%a,%d]config->queue_id %d error\n", Config->queue_id);
    return SAL_FAIL;
  }

  gTavroIoQueueId = Config->queue_id;

  TAVRO_CFG_ITEM  *MaxTargets = &gTavroCfgItems[TAVRO_CFG_MAX_TARGETS];

  // The lower bound is exclusive: with the table's minimum of 0 and maximum of 4096, values from 1
  // to 4096 pass and 0 is refused.
  if ((Config->uiMaxTargets <= MaxTargets->Min) || (Config->uiMaxTargets > MaxTargets->Max)) {
    TAVRO_TRACE (2, "[%a,%d]config->uiMaxTargets %d error\n", Config->uiMaxTargets);
    return SAL_FAIL;
  }

  // The probe does not read the target limit from Config. It reaches the card through this
  // default, which Tavro_GetCardCfg copies, so it has to be stored before the probe.
  MaxTargets->Default = Config->uiMaxTargets;

  if (Tavro_ProbeOneDevice (Config) != SAL_OK) {
    TAVRO_TRACE (2, "[%a,%d]Tavro_Probe controller %d failed\n", Config->ctrl_id);
    return SAL_FAIL;
  }

  // Only the first successful probe initialises the module.
  SAL_ModuleInit ();
  TAVRO_TRACE (2, "[%a,%d]Card:%d init ok\n", Config->ctrl_id);
  return SAL_OK;
}

// The order is fixed by data: defaults, then the caller's values over them, then the sizes
// computed from both, then the memory of those sizes, then hardware and SAL registration. A failed
// step picks the release flags that fit what exists so far.
UINT32
Tavro_ProbeOneDevice (SasCtrlConfig *Config)
{
  UINT32  CardId = Config->ctrl_id;

  TAVRO_TRACE (4, "[%a,%d]Card %d is going to probe.\n", CardId);

  SAL_CHIP_INFO  Info    = { CardId, 6, SAL_MAX_PHYS, 0 };
  // The second argument reserves room for the low-level card along with the SAL card, and
  // Tavro_CardOf finds it. Both therefore live and end together.
  SAL_CARD       *SalCard = SAL_AllocCard (&Info, sizeof (TAVRO_CARD));

  if (SalCard == NULL) {
    TAVRO_TRACE (2, "[%a,%d]Card %d Malloc sas layer card failed\n", CardId);
    return SAL_FAIL;
  }

  SalCard->Flags |= SAL_CARD_PROBING;

  TAVRO_CARD  *Card = Tavro_CardOf (SalCard);
  UINT32      ReleaseFlags;

  Card->SalCard       = SalCard;
  Card->CardId        = SalCard->CardId;
  Card->KernelMemSize = 0;
  Card->DmaMemSize    = 0;
  Card->RegBase       = Config->bus_addr;
  Card->ResetBase     = Config->ResetBase;

  Tavro_TestRegAccess (Card);

  if (Tavro_GetCardCfg (Card) != SAL_OK) {
    TAVRO_TRACE (2, "[%a,%d]Card:%d get card config failed\n", CardId);
    ReleaseFlags = TAVRO_REL_PROBE_MEM;
    goto Fail;
  }

  {
    // Replaces the table defaults with the caller's per-phy and per-port values, so it must follow
    // Tavro_GetCardCfg, which would overwrite them. Each copy moves eight words.
    struct {
      UINT32        *To;
      CONST UINT32  *From;
    } const  Copies[] = {
      { &Card->Cfg[TAVRO_CFG_PHY_MAX_RATE],  Config->PhyMaxRate  },
      { &Card->Cfg[TAVRO_CFG_PHY_ADDR_HIGH], Config->SasAddrHigh },
      { &Card->Cfg[TAVRO_CFG_PHY_ADDR_LOW],  Config->SasAddrLow  },
      { &Card->Cfg[TAVRO_CFG_PORT_BITMAP],   Config->PortPhyMask },
    };

    for (const auto &Copy : Copies) {
      if (MemCpyS (Copy.To, 8 * sizeof (UINT32), Copy.From, 8 * sizeof (UINT32)) != EFI_SUCCESS) {
        SAS_BUG_TRACE ("[%a,%d]MemCpyS fail BUG!\n");
      }
    }
  }

  {
    UINT32  PortId = 0;

    // Reads addresses and port masks from Card->Cfg, so it runs after the copies above.
    Tavro_SetUpPortId (Card, &PortId);
  }

  Tavro_SetQueueSizes (Card);

  if (Tavro_InitMem (Card) != SAL_OK) {
    TAVRO_TRACE (2, "[%a,%d]Card:%d init mem failed\n", CardId);
    // Tavro_InitMem has already unwound its own allocations here. Releasing again does no harm,
    // since freed pointers and addresses were reset.
    ReleaseFlags = TAVRO_REL_PROBE_MEM;
    goto Fail;
  }

  Tavro_InitPhysAndPorts (Card);
  Tavro_InitHW (Card);

  if (Tavro_AddSALCard (Card) != SAL_OK) {
    TAVRO_TRACE (2, "[%a,%d]Card:%d add SAL failed \n", CardId);
    ReleaseFlags = TAVRO_REL_ADD_SAL;
    goto Fail;
  }

  TAVRO_TRACE (4, "[%a,%d]Tavro Add Sal successfully! uiInitFlag : 0x%x\n", TAVRO_INIT_FLAG_ALL);
  SalCard->Flags &= ~SAL_CARD_PROBING;
  SalCard->Flags |= SAL_CARD_ACTIVE;
  Tavro_DumpRsc (Card);
  Tavro_InitProtocolOps (Card);
  TAVRO_TRACE (4, "[%a,%d]Card:%d probe successfully! \n", CardId);
  return SAL_OK;

Fail:
  SalCard->Flags &= ~SAL_CARD_PROBING;
  Tavro_ReleaseCard (Card, ReleaseFlags);
  TAVRO_TRACE (2, "[%a,%d]Card:%d probe failed! \n", CardId);
  return SAL_FAIL;
}

// Checks every default against its own limits and copies it to the card. The first value out of
// range ends the loop, with the earlier items already copied.
UINT32
Tavro_GetCardCfg (TAVRO_CARD *Card)
{
  if (Card == NULL) {
    SAS_BUG_TRACE ("[%a,%d]v_pstLLCard fail BUG!\n");
    return SAL_FAIL;
  }

  for (UINT32 Index = 0; Index < TAVRO_CFG_ITEM_COUNT; Index++) {
    CONST TAVRO_CFG_ITEM  *Item = &gTavroCfgItems[Index];

    if ((Item->Default > Item->Max) || (Item->Default < Item->Min)) {
      TAVRO_TRACE (2, "[%a,%d]item:%a value:%d exceed normal\n", Item->Name, Item->Default);
      return SAL_FAIL;
    }

    Card->Cfg[Index] = Item->Default;
  }

  return SAL_OK;
}

// Turns configuration values into counts and area sizes, and must run before Tavro_InitMem. The
// caps keep queue, device and I/O indexes inside the fixed arrays of the card.
VOID
Tavro_SetQueueSizes (TAVRO_CARD *Card)
{
  UINT32  *Cfg = Card->Cfg;

  Card->DqNum   = (Cfg[TAVRO_CFG_DQ_NUM] < TAVRO_MAX_QUEUES) ? Cfg[TAVRO_CFG_DQ_NUM] : TAVRO_MAX_QUEUES;
  Card->CqNum   = (Cfg[TAVRO_CFG_CQ_NUM] < TAVRO_MAX_QUEUES) ? Cfg[TAVRO_CFG_CQ_NUM] : TAVRO_MAX_QUEUES;
  Card->DevNum  = (Cfg[TAVRO_CFG_MAX_TARGETS] < TAVRO_MAX_DEVS) ? Cfg[TAVRO_CFG_MAX_TARGETS] : TAVRO_MAX_DEVS;
  Card->IoNum   = (Cfg[TAVRO_CFG_MAX_ACTIVE_IO] < TAVRO_MAX_IPTT) ? Cfg[TAVRO_CFG_MAX_ACTIVE_IO] : TAVRO_MAX_IPTT;
  Card->DqDepth = Cfg[TAVRO_CFG_DQ_DEPTH];
  Card->CqDepth = Cfg[TAVRO_CFG_CQ_DEPTH];

  // Device tables scale with DevNum and I/O tables with IoNum: 64 devices need 64 *
  // TAVRO_ITCT_ENTRY_SIZE bytes. Only the initial FIS area has a fixed size.
  Card->Itct.Size          = Card->DevNum * TAVRO_ITCT_ENTRY_SIZE;
  Card->Iost.Size          = Card->IoNum * TAVRO_IOST_ENTRY_SIZE;
  Card->IoBreakPoint.Size  = Card->IoNum * TAVRO_BREAKPOINT_SIZE;
  Card->StpBreakPoint.Size = Card->DevNum * TAVRO_STP_BP_SIZE;
  Card->InitialFis.Size    = TAVRO_INITIAL_FIS_SIZE;
}

// Allocates in the order queues, hardware tables, page pools, software pools. Any failure frees
// everything through Tavro_UnwindMem, so the caller sees either all of the memory or none.
UINT32
Tavro_InitMem (TAVRO_CARD *Card)
{
  if (Tavro_InitDQMem (Card) != SAL_OK) {
    TAVRO_TRACE (2, "[%a,%d]Init DQ Fail, already DmaMemSize[%d]bytes!\n", Card->DmaMemSize);
    goto Fail;
  }

  TAVRO_TRACE (4, "[%a,%d]Init DQ ok\n");
  if (Tavro_InitCQMem (Card) != SAL_OK) {
    TAVRO_TRACE (2, "[%a,%d]Init CQ Fail, already DmaMemSize[%d]bytes!\n", Card->DmaMemSize);
    goto Fail;
  }

  TAVRO_TRACE (4, "[%a,%d]Init CQ ok\n");
  if (Tavro_InitHwStructMem (Card) != SAL_OK) {
    TAVRO_TRACE (2, "[%a,%d]Init HwStruct Fail, already DmaMemSize[%d]bytes!\n", Card->DmaMemSize);
    goto Fail;
  }

  TAVRO_TRACE (4, "[%a,%d]Init HwStruct ok\n");
  if (Tavro_InitCmdTblPool (Card) != SAL_OK) {
    TAVRO_TRACE (2, "[%a,%d]Init CmdTblPool Fail, already DmaMemSize[%d]bytes!\n", Card->DmaMemSize);
    goto Fail;
  }

  TAVRO_TRACE (4, "[%a,%d]Init CmdTblPool ok\n");
  if (Tavro_InitSgePool (Card) != SAL_OK) {
    TAVRO_TRACE (2, "[%a,%d]Init SgePool Fail, already DmaMemSize[%d]bytes!\n", Card->DmaMemSize);
    goto Fail;
  }

  TAVRO_TRACE (4, "[%a,%d]Init SgePool ok\n");
  if ((Tavro_InitTavroReqMem (Card) != SAL_OK) || (Tavro_InitTavroDevMem (Card) != SAL_OK)) {
    TAVRO_TRACE (2, "[%a,%d]Init Soft Mem fail!\n");
    goto Fail;
  }

  TAVRO_TRACE (4, "[%a,%d]Init Soft Mem ok\n");
  return SAL_OK;

Fail:
  Tavro_UnwindMem (Card);
  return SAL_FAIL;
}

UINT32
Tavro_AddSALCard (TAVRO_CARD *Card)
{
  SAL_CARD  *SalCard = Card->SalCard;

  SalCard->ChipCardId        = (UINT8)Card->CardId;
  SalCard->WorkMode          = Card->Cfg[TAVRO_CFG_WORK_MODE];
  SalCard->InQueueNum        = Card->DqNum;
  SalCard->OutQueueNum       = Card->CqNum;
  SalCard->InQueueDepth      = Card->DqDepth;
  SalCard->InQueueEntrySize  = TAVRO_DQ_ENTRY_SIZE;
  SalCard->OutQueueDepth     = Card->CqDepth;
  SalCard->OutQueueEntrySize = TAVRO_CQ_ENTRY_SIZE;
  SalCard->MaxTargets        = Card->Cfg[TAVRO_CFG_MAX_TARGETS];
  SalCard->MaxActiveIo       = Card->Cfg[TAVRO_CFG_MAX_ACTIVE_IO];

  EFI_STATUS  Status = MemCpyS (SalCard->PhyMaxRate, sizeof (SalCard->PhyMaxRate), &Card->Cfg[TAVRO_CFG_PHY_MAX_RATE],
                                sizeof (SalCard->PhyMaxRate));

  if (EFI_ERROR (Status)) {
    TAVRO_TRACE (2, "[%a]:[%dL]MemCpy Failed. Status : %r\n", Status);
  }

  // The operation table is filled before SAL_AddCard, so the card is never registered with unset
  // entries.
  SAL_CARD_OPS  *Ops = &SalCard->Ops;

  Ops->pfnChipOpt        = Tavro_ChipOperation;
  Ops->pfnPhyOpt         = Tavro_PhyOperation;
  Ops->pfnPortOpt        = Tavro_PortOperation;
  Ops->pfnDevOpt         = Tavro_DevOperation;
  Ops->pfnAbortDevMsg    = Tavro_EhAbortOperation;
  Ops->pfnSendMsg        = Tavro_SalSendMsg;
  Ops->Reserved7         = NULL;
  Ops->Reserved8         = NULL;
  Ops->pfnIntrInquiryOpt = Tavro_IntrInquiryOperation;
  Ops->pfnPhyIntrSer     = Tavro_PhyIntrSer;
  Ops->pfnCQIntrSer      = Tavro_CQIntrSer;
  Ops->pfnPrtLevelOpt    = Tavro_ChangePrtLevelOperation;

  return SAL_AddCard (SalCard);
}

UINT32
Tavro_ChangePrtLevelOperation (VOID *Request)
{
  if (Request == NULL) {
    SAS_BUG_TRACE ("[%a,%d]Input Param Error!\n");
    return SAL_FAIL;
  }

  // The request is read as an array of 32-bit words; the second word is the new level, taken
  // without a range check, and applies to all controllers.
  gTavroPrintLevel = ((CONST UINT32 *)Request)[1];
  return SAL_OK;
}

VOID
Tavro_DumpRsc (TAVRO_CARD *Card)
{
  if (Card == NULL) {
    SAS_BUG_TRACE ("[%a,%d]pstTavroCard fail BUG!\n");
    return;
  }

  // Integer division rounds down, so less than 1024 bytes shows as 0KB.
  TAVRO_TRACE (2, "[%a,%d]Card:%d kernel mem:%dKB, dma mem:%dKB\n", Card->CardId, Card->KernelMemSize / 1024,
               Card->DmaMemSize / 1024);
}

// ----------------------------------------------------------------- release

VOID
Tavro_FreeDQMem (TAVRO_CARD *Card)
{
  // Mirrors the test in QueueMem. DqNum and DqDepth must still hold the values used for the
  // allocation, or the area is not freed.
  if ((Card->DqNum != 0) && (Card->DqDepth != 0)) {
    FreeArea (&Card->DqMem);
  }
}

VOID
Tavro_FreeCQMem (TAVRO_CARD *Card)
{
  if ((Card->CqNum != 0) && (Card->CqDepth != 0)) {
    FreeArea (&Card->CqMem);
  }
}

// Frees the DQ and CQ areas too, although they are allocated by separate functions, so
// Tavro_FreeHwMem covers all DMA memory of the card.
VOID
Tavro_FreeHwStructMem (TAVRO_CARD *Card)
{
  FreeArea (&Card->IoBreakPoint);
  FreeArea (&Card->StpBreakPoint);
  FreeArea (&Card->InitialFis);
  FreeArea (&Card->Itct);
  FreeArea (&Card->Iost);
  Tavro_FreeCQMem (Card);
  Tavro_FreeDQMem (Card);
}

VOID
Tavro_FreeCmdTblPool (TAVRO_CARD *Card)
{
  FreePagePool (Card->CmdTbl);
}

VOID
Tavro_FreeSgePool (TAVRO_CARD *Card)
{
  FreePagePool (Card->Sge);
}

VOID
Tavro_FreeHwMem (TAVRO_CARD *Card)
{
  Tavro_FreeSgePool (Card);
  Tavro_FreeCmdTblPool (Card);
  Tavro_FreeHwStructMem (Card);
}

VOID
Tavro_FreeTavroReqMem (TAVRO_CARD *Card)
{
  // Resets the list first, so no link into the pool remains once it is freed.
  SasListInit (&Card->FreeReqList);
  Card->FreeReqNum = 0;
  if (Card->ReqPool != NULL) {
    FreePool (Card->ReqPool);
    Card->ReqPool = NULL;
  }
}

VOID
Tavro_FreeTavroDevMem (TAVRO_CARD *Card)
{
  SasListInit (&Card->FreeDevList);
  if (Card->DevPool != NULL) {
    FreePool (Card->DevPool);
    Card->DevPool = NULL;
  }
}

// Has to run before the request pool is freed, since it reads requests and changes their state.
// All tags are scanned, not just those below IoNum.
VOID
Tavro_RecycleActiveReqRsc (TAVRO_CARD *Card)
{
  for (UINT32 Iptt = 0; Iptt < TAVRO_MAX_IPTT; Iptt++) {
    if (Card->ActiveReq[Iptt] != NULL) {
      TAVRO_TRACE (4, "[%a,%d]Card:%d free req tag:%d \n", Card->CardId, Iptt);
      Tavro_ReqStateChg (Card->ActiveReq[Iptt], TAVRO_REQ_EVENT_RECYCLE);
    }
  }
}

// Each flag enables one step, and the steps run in the order written here whatever the caller
// passes. That order is what keeps registers, requests and memory usable for the steps that need
// them.
VOID
Tavro_ReleaseCard (TAVRO_CARD *Card, UINT32 Flags)
{
  if ((Card == NULL) || (Card->SalCard == NULL)) {
    SAS_BUG_TRACE ("[%a,%d]pstLLCard fail BUG!\n");
    return;
  }

  SAL_CARD  *SalCard = Card->SalCard;

  // A second call does nothing, even with other flags, so the first call must name every step that
  // is needed.
  if ((SalCard->Flags & SAL_CARD_RELEASED) != 0) {
    return;
  }

  SalCard->Flags &= ~SAL_CARD_ACTIVE;
  SalCard->Flags |= SAL_CARD_RELEASED;

  if ((Flags & TAVRO_REL_REMOVE_SAL) != 0) {
    // Threads stop first, and in initiator mode the outstanding I/O is aborted while the
    // interrupts have not yet been closed and the card is still known to SAL.
    SAL_RemoveThreadS (SalCard);
    if (Card->Cfg[TAVRO_CFG_WORK_MODE] == SAL_WORK_MODE_INITIATOR) {
      SAL_AbortAllDevIOs (SalCard);
    }
  }

  if ((Flags & TAVRO_REL_CLOSE_INTR) != 0) {
    Tavro_CloseAllIntr (Card);
  }

  if ((Flags & TAVRO_REL_REMOVE_SAL) != 0) {
    SAL_RemoveCard (SalCard);
  }

  if ((Flags & TAVRO_REL_RECYCLE_REQ) != 0) {
    Tavro_RecycleActiveReqRsc (Card);
  }

  if ((Flags & TAVRO_REL_RESET_HW) != 0) {
    Tavro_ResetHW (Card);
    // No register access may follow. Closing the interrupts, which writes registers, therefore
    // stands above this step.
    Card->RegBase = 0;
  }

  // Memory goes back after the reset step, so that with both flags set the controller is reset
  // before its DMA areas are freed.
  if ((Flags & TAVRO_REL_FREE_MEM) != 0) {
    Tavro_FreeTavroReqMem (Card);
    Tavro_FreeTavroDevMem (Card);
    Tavro_FreeHwMem (Card);
  }

  if ((Flags & TAVRO_REL_PUT_CARD) != 0) {
    // Must stay last: the low-level card was allocated together with the SAL card, so Card may be
    // gone after this call.
    SAL_PutCard (SalCard);
  }
}
