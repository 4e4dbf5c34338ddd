/** @file
  The PCIe base table, the block accessors, and the port and core reset
  primitives.
**/
#include <Uefi.h>
#include <Library/PcieRegLib.h>
#include <Library/PlatformLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>

// Chip-relative bases (add the socket offset).
#define PCIE_APB_OFFSET          0x148200000ULL
#define PCIE_RX_COM_OFFSET       0x148204000ULL
#define PCIE_RX_AM_OFFSET        0x148206000ULL
#define PCIE_RX_ODR_OFFSET       0x148206400ULL
#define PCIE_AP_MG_OFFSET        0x148208000ULL
#define PCIE_AP_DMA_OFFSET       0x14820C000ULL
#define PCIE_AP_INT_OFFSET       0x148210000ULL
#define PCIE_AP_PORT_CTRL_OFFSET 0x148220000ULL
#define PCIE_SUBCTRL_OFFSET      0x148070000ULL
#define PCIE_CORE_GLOBAL_OFFSET  0x148280000ULL
// Eight port blocks of 0x8000 bytes starting at 0x4000 end at 0x44000, so a core's ports fit
// inside its 0x80000 stride and can't run into the next core.
#define PCIE_CORE_STRIDE         0x80000ULL
#define PCIE_PCS_OFFSET          0x1483C0000ULL
#define PCIE_PCS_STRIDE          0x10000ULL
#define PCIE_PORT_OFFSET         0x4000ULL
#define PCIE_PORT_STRIDE         0x8000ULL
#define PCIE_PORT_CONFIG         0x1000u

// Core-global registers.
#define CORE_GLOBAL_RESET        0x00
#define CORE_GLOBAL_PORT_EN      0x04
#define CORE_GLOBAL_STICKY       0x08
#define CORE_GLOBAL_LINKDOWN     0x0C
#define CORE_GLOBAL_PCS_RESET    0xBC
#define CORE_GLOBAL_RESET_DELAY  0xC0
#define CORE_GLOBAL_PCS_APB_RST  (1u << 16)
// This offset and the next one aren't core-global: this one is added to the chip's port-control
// block, the next to its APB block.
#define AP_PORT_CTRL_PORT_BITS   0x48
#define APB_CORE_RESET_WORD      0x220C

// Shared by the accessors below, one row of absolute addresses per chip. It is all zero until
// PcieBaseTableInit runs, and an access made before that would go to the bare register offset as
// an address.
UINT64  PcieBaseTable[PCIE_CHIP_COUNT][PcieBaseEntries];

// Position of a port within its core. The modulo has to come first because the last core has only
// four ports: with 20 ports per chip, port 20 is index 0 of chip 1's core 0, whereas 20 & 7 alone
// would give 4. Port 18 gives 2.
STATIC
UINT32
PortIndex (
  IN UINT32  Port
  )
{
  return (Port % PCIE_PORTS_PER_CHIP) & 7;
}

// Port numbers run on across chips, so the division picks the chip's row and the caller picks the
// column. The assertion states the precondition: a larger port would index past the table.
STATIC
UINT64
PortBlock (
  IN UINT32  Port,
  IN UINT32  Entry
  )
{
  ASSERT (Port <= PCIE_MAX_PORT);
  return PcieBaseTable[Port / PCIE_PORTS_PER_CHIP][Entry];
}

// A core's global registers are one block, so each port of the core yields the same address. Code
// that means the whole core may pass its first port.
STATIC
UINT64
CoreGlobalBase (
  IN UINT32  Port
  )
{
  return PortBlock (Port, PcieCoreGlobal0 + PcieGetCoreIndex (Port));
}

STATIC
UINT64
PcsBase (
  IN UINT32  Port
  )
{
  return PortBlock (Port, PcieCorePcs0 + PcieGetCoreIndex (Port));
}

STATIC
UINT64
CorePortBase (
  IN UINT32  Port
  )
{
  return PortBlock (Port, PcieCorePort0 + Port % PCIE_PORTS_PER_CHIP);
}

//
// Base table.
//
VOID
EFIAPI
PcieBaseTableInit (
  VOID
  )
{
  UINT32  Chip;
  UINT32  Index;
  UINT64  Socket;
  UINT64  *Entry;

  for (Chip = 0; Chip < PCIE_CHIP_COUNT; Chip++) {
    Socket = PlatformSocketOffset (Chip);
    // A zero sum ends the whole build, not just this chip's turn: this row and those of later
    // chips stay as they were. The three checks come before the first store, so a row is never
    // left half filled by them.
    if (Socket + PCIE_APB_OFFSET == 0) {
      DEBUG ((DEBUG_ERROR, "NULL Apb Base Address!\n"));
      return;
    }
    if (Socket + PCIE_PCS_OFFSET == 0) {
      DEBUG ((DEBUG_ERROR, "NULL PCS Base Address!\n"));
      return;
    }
    if (Socket + PCIE_SUBCTRL_OFFSET == 0) {
      DEBUG ((DEBUG_ERROR, "NULL SubCtrl Base Address!\n"));
      return;
    }

    Entry                 = PcieBaseTable[Chip];
    Entry[PcieApbBase]    = Socket + PCIE_APB_OFFSET;
    // Same address as PcieApbBase: the two entries are two names for one block, and a change to
    // one base has to consider the other.
    Entry[PcieApIobTx]    = Socket + PCIE_APB_OFFSET;
    Entry[PcieApIobRxCom] = Socket + PCIE_RX_COM_OFFSET;
    Entry[PcieApIobRxAm]  = Socket + PCIE_RX_AM_OFFSET;
    Entry[PcieApIobRxOdr] = Socket + PCIE_RX_ODR_OFFSET;
    Entry[PcieApMg]       = Socket + PCIE_AP_MG_OFFSET;
    Entry[PcieApDma]      = Socket + PCIE_AP_DMA_OFFSET;
    Entry[PcieApInt]      = Socket + PCIE_AP_INT_OFFSET;
    Entry[PcieApPortCtrl] = Socket + PCIE_AP_PORT_CTRL_OFFSET;
    Entry[PcieSubCtrlBase] = Socket + PCIE_SUBCTRL_OFFSET;
    // With a socket offset of 0, core 1 gets its global block at 0x148300000 and its PCS block at
    // 0x1483D0000.
    for (Index = 0; Index < PCIE_CORES_PER_CHIP; Index++) {
      Entry[PcieCoreGlobal0 + Index] = Socket + PCIE_CORE_GLOBAL_OFFSET + Index * PCIE_CORE_STRIDE;
      Entry[PcieCorePcs0 + Index]    = Socket + PCIE_PCS_OFFSET + Index * PCIE_PCS_STRIDE;
      DEBUG ((DEBUG_INFO, "core_global[%x] = 0x%p \n", Index, (VOID *)(UINTN)Entry[PcieCoreGlobal0 + Index]));
      DEBUG ((DEBUG_INFO, "pcs[%x] = 0x%p \n", Index, (VOID *)(UINTN)Entry[PcieCorePcs0 + Index]));
    }
    // Has to follow the core loop, since each port address builds on its core's global base. Port
    // 18 with socket offset 0: core 2 at 0x148380000, plus 0x4000, plus 2 * 0x8000, gives
    // 0x148394000.
    for (Index = 0; Index < PCIE_PORTS_PER_CHIP; Index++) {
      Entry[PcieCorePort0 + Index] = Entry[PcieCoreGlobal0 + (Index >> 3)] + PCIE_PORT_OFFSET +
                                     (Index & 7) * PCIE_PORT_STRIDE;
      // Limits only the log; the entries of the higher ports are filled all the same.
      if (Index < 10) {
        DEBUG ((DEBUG_INFO, "core_port[%x]  = 0x%p  \n", Index, (VOID *)(UINTN)Entry[PcieCorePort0 + Index]));
      }
    }
    DEBUG ((DEBUG_INFO, "pcie_probe apb_base = 0x%p\n", (VOID *)(UINTN)Entry[PcieApbBase]));
    DEBUG ((DEBUG_INFO, "pcie_probe pcs_base = 0x%p\n", (VOID *)(UINTN)Entry[PcieCorePcs0]));
    DEBUG ((DEBUG_INFO, "pcie_probe subctrl_base = 0x%p\n", (VOID *)(UINTN)Entry[PcieSubCtrlBase]));
    DEBUG ((DEBUG_INFO, "pcie_probe ap_iob_tx = 0x%p\n", (VOID *)(UINTN)Entry[PcieApIobTx]));
    DEBUG ((DEBUG_INFO, "pcie_probe ap_iob_rx_com = 0x%p\n", (VOID *)(UINTN)Entry[PcieApIobRxCom]));
    DEBUG ((DEBUG_INFO, "pcie_probe ap_iob_rx_am = 0x%p\n", (VOID *)(UINTN)Entry[PcieApIobRxAm]));
    DEBUG ((DEBUG_INFO, "pcie_probe ap_iob_rx_odr = 0x%p\n", (VOID *)(UINTN)Entry[PcieApIobRxOdr]));
    DEBUG ((DEBUG_INFO, "pcie_probe ap_int = 0x%p\n", (VOID *)(UINTN)Entry[PcieApInt]));
    DEBUG ((DEBUG_INFO, "pcie_probe ap_mg = 0x%p\n", (VOID *)(UINTN)Entry[PcieApMg]));
    DEBUG ((DEBUG_INFO, "pcie_probe ap_dma = 0x%p\n", (VOID *)(UINTN)Entry[PcieApDma]));
  }
}

// Fills the table for all chips, then logs chip 0's row. It, or PcieBaseTableInit itself, has to
// run before the first register access or core reset, because the accessors don't check that the
// table is filled.
VOID
EFIAPI
pcie_probe (
  VOID
  )
{
  UINT64  *Entry;
  UINT32  Core;

  PcieBaseTableInit ();
  Entry = PcieBaseTable[0];
  DEBUG ((DEBUG_INFO, "pcie_probe apb_base = 0x%llx\n", Entry[PcieApbBase]));
  for (Core = 0; Core < PCIE_CORES_PER_CHIP; Core++) {
    // The label is the same for each core, so the lines can be told apart only by their order,
    // core 0 first.
    DEBUG ((DEBUG_INFO, "pcie_probe pcs_base = 0x%llx\n", Entry[PcieCorePcs0 + Core]));
  }
  DEBUG ((DEBUG_INFO, "pcie_probe subctrl_base = 0x%llx\n", Entry[PcieSubCtrlBase]));
  DEBUG ((DEBUG_INFO, "pcie_probe ap_iob_tx = 0x%llx\n", Entry[PcieApIobTx]));
  DEBUG ((DEBUG_INFO, "pcie_probe ap_iob_rx_com = 0x%llx\n", Entry[PcieApIobRxCom]));
  DEBUG ((DEBUG_INFO, "pcie_probe ap_iob_rx_am = 0x%llx\n", Entry[PcieApIobRxAm]));
  DEBUG ((DEBUG_INFO, "pcie_probe ap_iob_rx_odr = 0x%llx\n", Entry[PcieApIobRxOdr]));
  DEBUG ((DEBUG_INFO, "pcie_probe ap_int = 0x%llx\n", Entry[PcieApInt]));
  DEBUG ((DEBUG_INFO, "pcie_probe ap_mg = 0x%llx\n", Entry[PcieApMg]));
  DEBUG ((DEBUG_INFO, "pcie_probe ap_dma = 0x%llx\n", Entry[PcieApDma]));
}

//
// Chip-level accessors: only chip 0's blocks are reached.
//
STATIC
EFI_STATUS
ChipRead (
  IN  UINT32  Chip,
  IN  UINT32  Entry,
  IN  UINT32  Offset,
  OUT UINT32  *Value
  )
{
  // Value stays unwritten on this path, so callers must look at the status before they use it.
  if (Chip != 0) {
    return EFI_UNSUPPORTED;
  }
  *Value = MmioRead32 ((UINTN)(PcieBaseTable[0][Entry] + Offset));
  return EFI_SUCCESS;
}

STATIC
EFI_STATUS
ChipWrite (
  IN UINT32  Chip,
  IN UINT32  Entry,
  IN UINT32  Offset,
  IN UINT32  Value
  )
{
  if (Chip != 0) {
    return EFI_UNSUPPORTED;
  }
  MmioWrite32 ((UINTN)(PcieBaseTable[0][Entry] + Offset), Value);
  return EFI_SUCCESS;
}

// Folds the status into the value: a chip other than 0 reads as all ones. A register that really
// holds 0xFFFFFFFF looks the same, so a caller that must tell them apart needs PcieApbRegRead.
UINT32
EFIAPI
PcieApbRead (
  IN UINT32  Chip,
  IN UINT32  Offset
  )
{
  UINT32  Value;

  if (EFI_ERROR (ChipRead (Chip, PcieApbBase, Offset, &Value))) {
    return 0xFFFFFFFFu;
  }
  return Value;
}

VOID
EFIAPI
PcieApbWrite (
  IN UINT32  Chip,
  IN UINT32  Offset,
  IN UINT32  Value
  )
{
  // The status is dropped, so a write for a chip other than 0 has no effect and the caller isn't
  // told. PcieApbRegWrite returns it.
  ChipWrite (Chip, PcieApbBase, Offset, Value);
}

EFI_STATUS EFIAPI PcieApbRegRead (UINT32 Chip, UINT32 Offset, UINT32 *Value)    { return ChipRead (Chip, PcieApbBase, Offset, Value); }
EFI_STATUS EFIAPI PcieApbRegWrite (UINT32 Chip, UINT32 Offset, UINT32 Value)    { return ChipWrite (Chip, PcieApbBase, Offset, Value); }
EFI_STATUS EFIAPI PcieRxComRegRead (UINT32 Chip, UINT32 Offset, UINT32 *Value)  { return ChipRead (Chip, PcieApIobRxCom, Offset, Value); }
EFI_STATUS EFIAPI PcieRxComRegWrite (UINT32 Chip, UINT32 Offset, UINT32 Value)  { return ChipWrite (Chip, PcieApIobRxCom, Offset, Value); }
EFI_STATUS EFIAPI PcieRxAmRegRead (UINT32 Chip, UINT32 Offset, UINT32 *Value)   { return ChipRead (Chip, PcieApIobRxAm, Offset, Value); }
EFI_STATUS EFIAPI PcieRxAmRegWrite (UINT32 Chip, UINT32 Offset, UINT32 Value)   { return ChipWrite (Chip, PcieApIobRxAm, Offset, Value); }
EFI_STATUS EFIAPI PcieRxOdrRegRead (UINT32 Chip, UINT32 Offset, UINT32 *Value)  { return ChipRead (Chip, PcieApIobRxOdr, Offset, Value); }
EFI_STATUS EFIAPI PcieRxOdrRegWrite (UINT32 Chip, UINT32 Offset, UINT32 Value)  { return ChipWrite (Chip, PcieApIobRxOdr, Offset, Value); }

//
// Per-port and per-core accessors.
//
STATIC
EFI_STATUS
WordRead (
  IN  UINT64  Address,
  OUT UINT32  *Value
  )
{
  *Value = MmioRead32 ((UINTN)Address);
  return EFI_SUCCESS;
}

// Like WordRead, this reports EFI_SUCCESS whatever happens on the bus, so a status from the
// per-port accessors says nothing about the device. Unlike the chip-level pair, they take the chip
// from the port number and aren't held to chip 0.
STATIC
EFI_STATUS
WordWrite (
  IN UINT64  Address,
  IN UINT32  Value
  )
{
  MmioWrite32 ((UINTN)Address, Value);
  return EFI_SUCCESS;
}

// The two offsets are simply added, one for a block within the port and one for the register in
// it. PciePortConfigRead passes 0x1000 as the first: port 8, offset 0x50, socket offset 0 reads
// 0x148305050.
EFI_STATUS EFIAPI PciePortRegRead (UINT32 Port, UINT32 OffsetA, UINT32 OffsetB, UINT32 *Value) { return WordRead (CorePortBase (Port) + OffsetA + OffsetB, Value); }
EFI_STATUS EFIAPI PciePortRegWrite (UINT32 Port, UINT32 OffsetA, UINT32 OffsetB, UINT32 Value) { return WordWrite (CorePortBase (Port) + OffsetA + OffsetB, Value); }
EFI_STATUS EFIAPI PciePortConfigRead (UINT32 Port, UINT32 Offset, UINT32 *Value)                { return PciePortRegRead (Port, PCIE_PORT_CONFIG, Offset, Value); }
EFI_STATUS EFIAPI PciePortConfigWrite (UINT32 Port, UINT32 Offset, UINT32 Value)                { return PciePortRegWrite (Port, PCIE_PORT_CONFIG, Offset, Value); }
// The port only selects the core here and in the PCS pair below. Writing through port 8 changes
// the register that ports 9 to 15 see too.
EFI_STATUS EFIAPI PcieCoreGlobalRegRead (UINT32 Port, UINT32 Offset, UINT32 *Value)             { return WordRead (CoreGlobalBase (Port) + Offset, Value); }
EFI_STATUS EFIAPI PcieCoreGlobalRegWrite (UINT32 Port, UINT32 Offset, UINT32 Value)             { return WordWrite (CoreGlobalBase (Port) + Offset, Value); }
EFI_STATUS EFIAPI PciePcsRegRead (UINT32 Port, UINT32 Offset, UINT32 *Value)                    { return WordRead (PcsBase (Port) + Offset, Value); }
EFI_STATUS EFIAPI PciePcsRegWrite (UINT32 Port, UINT32 Offset, UINT32 Value)                    { return WordWrite (PcsBase (Port) + Offset, Value); }
// One block serves the whole chip, so ports of different cores share these registers and a writer
// must preserve the other ports' bits.
EFI_STATUS EFIAPI PcieApPortCtrlRegRead (UINT32 Port, UINT32 Offset, UINT32 *Value)             { return WordRead (PortBlock (Port, PcieApPortCtrl) + Offset, Value); }
EFI_STATUS EFIAPI PcieApPortCtrlRegWrite (UINT32 Port, UINT32 Offset, UINT32 Value)             { return WordWrite (PortBlock (Port, PcieApPortCtrl) + Offset, Value); }

UINT32
EFIAPI
PciePcsRead (
  IN UINT32  Port,
  IN UINT32  Offset
  )
{
  UINT32  Value;

  if (EFI_ERROR (PciePcsRegRead (Port, Offset, &Value))) {
    return 0xFFFFFFFFu;
  }
  return Value;
}

VOID
EFIAPI
Pcie_Pcs_Reg_Write (
  IN UINT32  Port,
  IN UINT32  Offset,
  IN UINT32  Value
  )
{
  if (EFI_ERROR (PciePcsRegWrite (Port, Offset, Value))) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL]: write pcs Reg %x fail\n", __func__, __LINE__, Offset));
  }
}

//
// Port and core primitives.
//
EFI_STATUS
EFIAPI
pcie_set_port_en_enable (
  IN UINT32   Port,
  IN BOOLEAN  Enable
  )
{
  EFI_STATUS  Status;

  Status = PcieSetPortEnable (Port, Enable ? 1 : 0);
  // The message tells which state was asked for, not whether it was reached; that is in the
  // returned status.
  if (Enable) {
    DEBUG ((DEBUG_INFO, "[%a]:[%dL]: port %d enable\n", __func__, __LINE__, Port));
  } else {
    DEBUG ((DEBUG_INFO, "[%a]:[%dL]: port %d disable\n", __func__, __LINE__, Port));
  }
  return Status;
}

// Read-modify-write of one bit in a word shared by the chip's ports, so the other bits are written
// back as read. Nothing here guards against another writer in between.
EFI_STATUS
EFIAPI
PcieApPortBitSet (
  IN UINT32   Port,
  IN BOOLEAN  Set
  )
{
  EFI_STATUS  Status;
  UINT32      Value;
  UINT32      Bit;

  Status = PcieApPortCtrlRegRead (Port, AP_PORT_CTRL_PORT_BITS, &Value);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // Port 18 gives 0x40000. The mask keeps the shift below 32, as a wider shift of a 32-bit value
  // is undefined.
  Bit   = 1u << (Port & 31);
  Value = Set ? (Value | Bit) : (Value & ~Bit);
  return PcieApPortCtrlRegWrite (Port, AP_PORT_CTRL_PORT_BITS, Value);
}

EFI_STATUS
EFIAPI
PciePortLogicReset (
  IN UINT32  Port
  )
{
  UINT32  Bits;

  // Each port owns a pair of bits, one in each half of the word, spaced two apart. Index 2 gives
  // bits 4 and 20, 0x100010.
  Bits = (1u << (2 * PortIndex (Port))) | (1u << (16 + 2 * PortIndex (Port)));
  return PcieBitsSet (Port, PcieBlockCoreGlobal, CORE_GLOBAL_RESET, Bits, Bits);
}

EFI_STATUS
EFIAPI
PciePortStickyReset (
  IN UINT32  Port
  )
{
  return PcieSetPortStickyReset (Port, 1);
}

// Takes the port out of use first, by its control bit and its enable, and only then resets its
// logic and sticky state. The results of the first two steps are not checked; a failed reset
// returns PCIE_ERR_DERESET. The port is left disabled either way, so enabling it is up to a later
// step.
UINT32
EFIAPI
pcie_port_controller_reset (
  IN UINT32  Port
  )
{
  UINT16  LaneResets;

  PcieApPortBitSet (Port, FALSE);
  pcie_set_port_en_enable (Port, FALSE);
  if (EFI_ERROR (PciePortLogicReset (Port))) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL]: port %d logic reset fail\n\n", __func__, __LINE__, Port));
    return PCIE_ERR_DERESET;
  }
  if (EFI_ERROR (PciePortStickyReset (Port))) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL]: port %d sticky reset fail\n", __func__, __LINE__, Port));
    return PCIE_ERR_DERESET;
  }
  PcieCoreGlobalLowHalf (Port, CORE_GLOBAL_PCS_RESET, &LaneResets);
  return PCIE_SUCCESS;
}

// Width is a code from 0 (x1) to 4 (x16), not a lane count. The return is PCIE_SUCCESS in each
// case, so it doesn't show whether the width was taken.
UINT32
EFIAPI
pcie_global_set_port_num (
  IN UINT32  Port,
  IN UINT32  Width
  )
{
  PcieSetPortLaneWidth (Port, Width);
  return PCIE_SUCCESS;
}

EFI_STATUS
EFIAPI
PcieCoreRxSet (
  IN UINT32  Chip,
  IN UINT32  Core,
  IN UINT32  RxAm,
  IN UINT32  RxOdr
  )
{
  EFI_STATUS  Status;
  UINT32      Offset;
  UINT32      Value;

  // Each core has its own pair of words 0x400 apart, core 2 at 0x800 and 0x804. Both lie in the
  // PcieApIobRxOdr block, although some messages below speak of rx_am. For a chip other than 0 the
  // first read already fails and nothing is written.
  Offset = Core * 0x400;
  Status = PcieRxOdrRegRead (Chip, Offset, &Value);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL]:err: func zorv_pcie_ap_iob_rx_am_reg_rd error\n", __func__, __LINE__));
    return Status;
  }
  // Replaces the low two bits and keeps the rest; the next word has its low 16 bits replaced in
  // the same way. An error here leaves that second word untouched.
  Status = PcieRxOdrRegWrite (Chip, Offset, (Value & ~3u) | (RxAm & 3));
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "err: func zorv_pcie_ap_iob_rx_am_reg_wr error\n"));
    return Status;
  }
  Status = PcieRxOdrRegRead (Chip, Offset + 4, &Value);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "err: func zorv_pcie_ap_iob_rx_odr_reg_rd error\n"));
    return Status;
  }
  Status = PcieRxOdrRegWrite (Chip, Offset + 4, (Value & 0xFFFF0000u) | (RxOdr & 0xFFFF));
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "err: func zorv_pcie_ap_iob_rx_odr_reg_wr error\n"));
  }
  return Status;
}

// Turns a width code into a lane count: 0 to 3 give 1, 2, 4 and 8, and any larger code gives 16,
// so code 4 is x16 and out-of-range codes are capped there.
UINT8
EFIAPI
PcieLaneEncode (
  IN UINT32  Code
  )
{
  return (Code > 3) ? 16 : (UINT8)(1u << Code);
}

UINT32
EFIAPI
pcie_core_global_reset (
  IN PCIE_CORE_LANE_MODE  *Mode
  )
{
  EFI_STATUS  Status;
  UINT32      First;
  UINT32      Count;
  UINT32      Port;
  UINT32      Width;
  UINT32      Result;

  // The null test has to stand first, as the others read through Mode. The bounds keep the port
  // numbers worked out below inside the base table.
  if ((Mode == NULL) || (Mode->Core >= PCIE_CORES_PER_CHIP) || (Mode->Chip >= PCIE_CHIP_COUNT)) {
    return PCIE_ERR_PARAMETER;
  }

  // Core 2 of chip 0 covers ports 16 to 19, the other cores eight ports each. For core 2 only the
  // first four LaneWidth entries are read.
  First = Mode->Chip * PCIE_PORTS_PER_CHIP + Mode->Core * 8;
  Count = (Mode->Core == 2) ? 4 : 8;
  PcieBitsSet (First, PcieBlockCoreGlobal, CORE_GLOBAL_PCS_RESET, CORE_GLOBAL_PCS_APB_RST, CORE_GLOBAL_PCS_APB_RST);

  for (Port = First; Port < First + Count; Port++) {
    Width = Mode->LaneWidth[Port - First];
    // Stops at the first failure: earlier ports are already reset and have their widths, later
    // ones are untouched, and the receive set-up below is not reached. The caller gets
    // PCIE_ERR_PARAMETER, not the reset's own code.
    if (pcie_port_controller_reset (Port) != PCIE_SUCCESS) {
      DEBUG ((DEBUG_ERROR, "[%a]:[%dL]: port %d reset fail\n", __func__, __LINE__, Port));
      return PCIE_ERR_PARAMETER;
    }
    Result = pcie_global_set_port_num (Port, Width);
    if (Result != PCIE_SUCCESS) {
      DEBUG ((DEBUG_ERROR, "[%a]:[%dL]: port %d set port number fail\n", __func__, __LINE__, Port));
      return Result;
    }
    // The port shown here is twice the index within the core, so port 18 appears as 4, while the
    // error messages above print the full port number.
    DEBUG ((
      DEBUG_INFO,
      "[%a]:[%dL]: chip %d core %d port %d:set glb lane width %d (0:X1 1:X2 2:X4 3:X8 4:X16)\n\n",
      __func__,
      __LINE__,
      Mode->Chip,
      Mode->Core,
      2 * PortIndex (Port),
      Width
      ));
  }

  // Core 2 has its own pair of receive values in the same structure; cores 0 and 1 use the other
  // pair.
  if (Mode->Core == 2) {
    PcieCoreRxSet (Mode->Chip, Mode->Core, Mode->RxAmCore2, Mode->RxOdrCore2);
  } else {
    PcieCoreRxSet (Mode->Chip, Mode->Core, Mode->RxAm, Mode->RxOdr);
  }
  PcieSetLinkdownResetNumber (First, 63);

  // A chip-wide word written with the same value for each core, so resetting several cores repeats
  // it. From here on a failure is only logged, and the function still returns PCIE_SUCCESS.
  Status = PcieApbRegWrite (Mode->Chip, APB_CORE_RESET_WORD, 0xFFFFF);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL]: %r\n", __func__, __LINE__, Status));
  }
  Status = PcieSetPortResetDelay (First, 31);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL]: %r\n", __func__, __LINE__, Status));
  }
  return PCIE_SUCCESS;
}
