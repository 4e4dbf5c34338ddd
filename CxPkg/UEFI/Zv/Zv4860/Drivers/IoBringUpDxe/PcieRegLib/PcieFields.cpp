/** @file
  The PCIe field setters over one table, the iATU windows with this board's
  windows, the address-match entries, and the port lookups.
**/
#include <Uefi.h>
#include <Library/PcieRegLib.h>
#include <Library/PlatformLib.h>
#include <Library/DebugLib.h>

// Indexed by the global port number, chip 1's ports after chip 0's, so the array has PCIE_MAX_PORT
// + 1 entries. PcieGetSerdesLaneMap takes the port's width from here; a record nobody has filled
// holds width 0.
LTSSM_DEF_CONFIG  mPciePortRecords[PCIE_MAX_PORT + 1];

// Offset and FirstBit give the place for port index 0; At tells FieldPlace how a higher index
// moves it.
typedef struct {
  PCIE_FIELD_BLOCK    Block;
  UINT32              Offset;
  UINT8               FirstBit;
  UINT8               Width;
  PCIE_FIELD_AT       At;
} PCIE_FIELD_DESC;

// Indexed directly by PCIE_FIELD, so the rows must stand in the order of the enumerators. It is
// constexpr so that the static_assert on AllFieldsFit can walk it at build time.
STATIC constexpr PCIE_FIELD_DESC  mPcieFields[] = {
#define PCIE_FIELD_ROW(Name, Block, Offset, FirstBit, Width, At)  { Block, Offset, FirstBit, Width, At },
  PCIE_FIELDS (PCIE_FIELD_ROW)
#undef PCIE_FIELD_ROW
};

// This catches a missing or extra row, but not two rows in swapped order.
static_assert (ARRAY_SIZE (mPcieFields) == PcieFieldCount, "one row per field");

constexpr BOOLEAN
FieldFits (
  CONST PCIE_FIELD_DESC  &Field
  )
{
  // The last port index a placement reaches must keep the field in its word.
  UINT32  Shift = 0;

  if (Field.At == PcieAtIndex2) {
    // Two bits a port: index 7 lies 14 bits above index 0. A one-bit field at bit 16 then ends at
    // 16 + 14 + 1 = 31, within the word.
    Shift = 2 * 7;
  } else if (Field.At == PcieAtLaneWidth) {
    // Four ports share a word, so the shift ends at 24; index 4 starts again at bit 0 of the next
    // word.
    Shift = 8 * 3;
  } else if (Field.At == PcieAtPcsLane) {
    // Index 7 is the upper nibble of the fourth byte, 28 bits up, which leaves room for a field of
    // four bits at most.
    Shift = 8 * 3 + 4;
  }
  return Field.FirstBit + Shift + Field.Width <= 32;
}

constexpr BOOLEAN
AllFieldsFit (
  VOID
  )
{
  for (CONST PCIE_FIELD_DESC &Field : mPcieFields) {
    // A zero width would pass FieldFits, yet its mask is empty and a set would write the word back
    // unchanged.
    if ((Field.Width == 0) || !FieldFits (Field)) {
      return FALSE;
    }
  }
  return TRUE;
}

static_assert (AllFieldsFit (), "every field lies within its 32-bit word for every port index");

//
// The accessors of each block a field can lie in.
//
typedef EFI_STATUS (EFIAPI *PCIE_BLOCK_READ)(UINT32 Port, UINT32 Offset, UINT32 *Value);
typedef EFI_STATUS (EFIAPI *PCIE_BLOCK_WRITE)(UINT32 Port, UINT32 Offset, UINT32 Value);

// PciePortRegRead takes one argument more than the other blocks' accessors. These two wrappers
// pass 0 for it, so that the port block fits the common function type.
STATIC EFI_STATUS EFIAPI PortRegRead (UINT32 Port, UINT32 Offset, UINT32 *Value) { return PciePortRegRead (Port, Offset, 0, Value); }
STATIC EFI_STATUS EFIAPI PortRegWrite (UINT32 Port, UINT32 Offset, UINT32 Value) { return PciePortRegWrite (Port, Offset, 0, Value); }

// Looked up by position with a PCIE_FIELD_BLOCK value; the assertion below stops the build if the
// enumerators are renumbered.
STATIC CONST struct {
  PCIE_BLOCK_READ     Read;
  PCIE_BLOCK_WRITE    Write;
} mBlockAccess[] = {
  { PcieCoreGlobalRegRead, PcieCoreGlobalRegWrite },   // PcieBlockCoreGlobal
  { PortRegRead,           PortRegWrite           },   // PcieBlockPort
  { PciePortConfigRead,    PciePortConfigWrite    },   // PcieBlockConfig
  { PciePcsRegRead,        PciePcsRegWrite        },   // PcieBlockPcs
};
static_assert (
  (PcieBlockCoreGlobal == 0) && (PcieBlockPort == 1) && (PcieBlockConfig == 2) && (PcieBlockPcs == 3),
  "mBlockAccess follows PCIE_FIELD_BLOCK"
  );

// Read-modify-write of one word. Mask and Bits are already at their final bit position, and bits
// outside Mask are dropped: 0xFFFF0155 with Mask and Bits 0x400 becomes 0xFFFF0555.
EFI_STATUS
EFIAPI
PcieBitsSet (
  IN UINT32            Port,
  IN PCIE_FIELD_BLOCK  Block,
  IN UINT32            Offset,
  IN UINT32            Mask,
  IN UINT32            Bits
  )
{
  EFI_STATUS  Status;
  UINT32      Value;

  // The cast to unsigned makes one comparison enough, since a negative value turns into a large
  // one.
  if ((UINT32)Block >= ARRAY_SIZE (mBlockAccess)) {
    return EFI_INVALID_PARAMETER;
  }
  Status = mBlockAccess[Block].Read (Port, Offset, &Value);
  // Without a good read there is no word to merge into, so nothing is written.
  if (EFI_ERROR (Status)) {
    return Status;
  }
  return mBlockAccess[Block].Write (Port, Offset, (Value & ~Mask) | (Bits & Mask));
}

// The word and the first bit of a field for the port's index.
STATIC
VOID
FieldPlace (
  IN  UINT32  Port,
  IN  CONST PCIE_FIELD_DESC  &Field,
  OUT UINT32  *Offset,
  OUT UINT32  *FirstBit
  )
{
  // The port's index within its core, 0 to 7.
  UINT32  Index;

  // Port 33 is port 13 of chip 1, which gives index 5.
  Index     = (Port % PCIE_PORTS_PER_CHIP) & 7;
  *Offset   = Field.Offset;
  *FirstBit = Field.FirstBit;
  switch (Field.At) {
    case PcieAtIndex2:
      *FirstBit += 2 * Index;
      break;
    // Index 6 goes to the next word, Offset + 4, at 8 * 2 = bit 16.
    case PcieAtLaneWidth:
      *Offset   += (Index / 4) * 4;
      *FirstBit += 8 * (Index % 4);
      break;
    // A byte for each pair of ports and a nibble for each port in it: index 5 gives 8 * 2 + 4 =
    // bit 20.
    case PcieAtPcsLane:
      *FirstBit += 8 * (Index / 2) + 4 * (Index % 2);
      break;
    case PcieAtFixed:
      break;
  }
}

STATIC
UINT32
FieldMask (
  IN CONST PCIE_FIELD_DESC  &Field
  )
{
  // Shifting a 32-bit value by 32 is undefined in C++, so the full width has its own case.
  return (Field.Width >= 32) ? 0xFFFFFFFFu : ((1u << Field.Width) - 1);
}

// Looks up the field's row, places it for the port and leaves the merge to PcieBitsSet. Setting
// the 3-bit lane width of port 6 to 0xFC stores only its low bits, 4, at bits 16 to 18 of the
// second word.
EFI_STATUS
EFIAPI
PcieFieldSet (
  IN UINT32      Port,
  IN PCIE_FIELD  Field,
  IN UINT32      Value
  )
{
  UINT32  Offset;
  UINT32  FirstBit;
  UINT32  Mask;

  // Field indexes mPcieFields below, so it is checked before any use.
  if (Field >= PcieFieldCount) {
    return EFI_INVALID_PARAMETER;
  }
  //
  // The port-mode bit is set by 1 alone: any other value clears it, where
  // other fields take the value's low bits.
  //
  if (Field == PcieFieldPortMode) {
    // 3 therefore becomes 0, where masking alone would have stored its low bit, 1.
    Value = (Value == 1) ? 1 : 0;
  }
  FieldPlace (Port, mPcieFields[Field], &Offset, &FirstBit);
  Mask = FieldMask (mPcieFields[Field]) << FirstBit;
  // Value may be wider than the field: what lies above it after the shift is cut off by Mask in
  // PcieBitsSet.
  return PcieBitsSet (Port, mPcieFields[Field].Block, Offset, Mask, Value << FirstBit);
}

// The counterpart of PcieFieldSet, with the same placement; the result is shifted down to bit 0.
// On an error *Value is left as it was.
EFI_STATUS
EFIAPI
PcieFieldGet (
  IN  UINT32      Port,
  IN  PCIE_FIELD  Field,
  OUT UINT32      *Value
  )
{
  EFI_STATUS  Status;
  UINT32      Offset;
  UINT32      FirstBit;
  UINT32      Word;

  if (Field >= PcieFieldCount) {
    return EFI_INVALID_PARAMETER;
  }
  FieldPlace (Port, mPcieFields[Field], &Offset, &FirstBit);
  Status = mBlockAccess[mPcieFields[Field].Block].Read (Port, Offset, &Word);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  *Value = (Word >> FirstBit) & FieldMask (mPcieFields[Field]);
  return EFI_SUCCESS;
}

// Expands to one PcieSet<Name> function for each row of PCIE_FIELDS. A new row gets its setter
// with no code here; the block, offset and bits come from mPcieFields at run time.
#define PCIE_FIELD_SETTER_BODY(Name, Block, Offset, FirstBit, Width, At)  \
  EFI_STATUS EFIAPI PcieSet##Name (UINT32 Port, UINT32 Value)            \
  {                                                                      \
    return PcieFieldSet (Port, PcieField##Name, Value);                  \
  }
PCIE_FIELDS (PCIE_FIELD_SETTER_BODY)
#undef PCIE_FIELD_SETTER_BODY

EFI_STATUS
EFIAPI
PcieSetPort336CBits6And7 (
  IN UINT32  Port,
  IN UINT32  Value
  )
{
  // Only the low bit of Value counts.
  UINT32  Bit6;

  Bit6 = (Value & 1) << 6;
  // Bit 7 is the inverse of bit 6: Value 1 gives 0x40 and Value 0 gives 0x80. Both go out in one
  // write, so the register is not left with the two equal in between.
  return PcieBitsSet (Port, PcieBlockPort, 0x336C, (1u << 6) | (1u << 7), Bit6 | ((Bit6 ^ (1u << 6)) << 1));
}

// Shift is 0 or 16; the cast drops the other half. *Value is written only after a good read.
STATIC
EFI_STATUS
CoreGlobalHalf (
  IN  UINT32   Port,
  IN  UINT32   Offset,
  IN  UINT32   Shift,
  OUT UINT16   *Value
  )
{
  EFI_STATUS  Status;
  UINT32      Word;

  Status = PcieCoreGlobalRegRead (Port, Offset, &Word);
  if (!EFI_ERROR (Status)) {
    *Value = (UINT16)(Word >> Shift);
  }
  return Status;
}

// Port serves to select the core. A word of 0x0001ABCD gives 0xABCD here and 1 from
// PcieCoreGlobalHighHalf.
EFI_STATUS EFIAPI PcieCoreGlobalLowHalf (UINT32 Port, UINT32 Offset, UINT16 *Value)  { return CoreGlobalHalf (Port, Offset, 0, Value); }
EFI_STATUS EFIAPI PcieCoreGlobalHighHalf (UINT32 Port, UINT32 Offset, UINT16 *Value) { return CoreGlobalHalf (Port, Offset, 16, Value); }

//
// iATU windows: window w's registers in the APB block of chip w / 6, at
// (w % 6) * 32. They go through the chip-level accessors, which reach chip
// 0 only: a chip-1 window is refused with EFI_UNSUPPORTED.
//
#define IATU_CTRL         0x00
// Size has its high word at the lower offset, while base and target have their low word first.
#define IATU_SIZE_HIGH    0x08
#define IATU_SIZE_LOW     0x0C
#define IATU_BASE_LOW     0x10
#define IATU_BASE_HIGH    0x14
#define IATU_TARGET_LOW   0x18
#define IATU_TARGET_HIGH  0x1C
#define IATU_CTRL_ENABLE  (1u << 0)
#define IATU_CTRL_IO      (1u << 2)

// Window 2 with IATU_SIZE_HIGH is chip 0, offset 2 * 32 + 8 = 0x48.
STATIC
EFI_STATUS
IatuBitsSet (
  IN UINT32  Window,
  IN UINT32  Register,
  IN UINT32  Mask,
  IN UINT32  Bits
  )
{
  EFI_STATUS  Status;
  UINT32      Chip;
  UINT32      Offset;
  UINT32      Value;

  Chip   = Window / PCIE_IATU_WINDOWS_PER_CHIP;
  Offset = (Window % PCIE_IATU_WINDOWS_PER_CHIP) * 32 + Register;
  // A chip-1 window is refused at this read, so the write below is not reached.
  Status = PcieApbRegRead (Chip, Offset, &Value);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  return PcieApbRegWrite (Chip, Offset, (Value & ~Mask) | (Bits & Mask));
}

// Only 20 bits belong to the size; the upper 12 bits of the register keep their value.
EFI_STATUS EFIAPI PcieIatuSetSizeHigh (UINT32 Window, UINT32 Value)   { return IatuBitsSet (Window, IATU_SIZE_HIGH, 0xFFFFF, Value); }
EFI_STATUS EFIAPI PcieIatuSetSizeLow (UINT32 Window, UINT32 Value)    { return IatuBitsSet (Window, IATU_SIZE_LOW, 0xFFFFFFFFu, Value); }
EFI_STATUS EFIAPI PcieIatuSetBaseLow (UINT32 Window, UINT32 Value)    { return IatuBitsSet (Window, IATU_BASE_LOW, 0xFFFFFFFFu, Value); }
EFI_STATUS EFIAPI PcieIatuSetBaseHigh (UINT32 Window, UINT32 Value)   { return IatuBitsSet (Window, IATU_BASE_HIGH, 0xFFFFFFFFu, Value); }
EFI_STATUS EFIAPI PcieIatuSetTargetLow (UINT32 Window, UINT32 Value)  { return IatuBitsSet (Window, IATU_TARGET_LOW, 0xFFFFFFFFu, Value); }
EFI_STATUS EFIAPI PcieIatuSetTargetHigh (UINT32 Window, UINT32 Value) { return IatuBitsSet (Window, IATU_TARGET_HIGH, 0xFFFFFFFFu, Value); }

// Changes the enable bit alone, so an I/O bit set earlier survives.
EFI_STATUS
EFIAPI
PcieIatuSetCtrl (
  IN UINT32   Window,
  IN BOOLEAN  Enable
  )
{
  return IatuBitsSet (Window, IATU_CTRL, IATU_CTRL_ENABLE, Enable ? IATU_CTRL_ENABLE : 0);
}

// The fourth window of chip 0 and of chip 1.
STATIC
BOOLEAN
IatuIsIoWindow (
  IN UINT32  Window
  )
{
  return (BOOLEAN)((Window == 3) || (Window == 9));
}

// Windows that are never programmed.
STATIC CONST UINT8  mIatuSkipped[] = { 1, 4, 5, 7, 10, 11, 13, 16, 17, 19, 22, 23 };

// Programs size, base and target, then the I/O type, and enables the window last, so that it does
// not go live with half of its range set. The first failing step ends the sequence and its status
// is returned.
EFI_STATUS
EFIAPI
PcieIatuInit (
  IN UINT32  Window
  )
{
  EFI_STATUS  Status;
  UINTN       Index;
  UINT64      Size;
  UINT64      Base;
  UINT64      Target;

  // A skipped window counts as success and touches no register, so a caller can loop over window
  // numbers without knowing the list.
  for (Index = 0; Index < ARRAY_SIZE (mIatuSkipped); Index++) {
    if (Window == mIatuSkipped[Index]) {
      return EFI_SUCCESS;
    }
  }

  BoardGetIatuWindow (Window, &Size, &Base, &Target);
  // Each 64-bit value is split in two words: a size of 0x3000000000 is written as 0x30 and 0.
  Status = PcieIatuSetSizeHigh (Window, (UINT32)(Size >> 32));
  if (!EFI_ERROR (Status)) {
    Status = PcieIatuSetSizeLow (Window, (UINT32)Size);
  }
  if (!EFI_ERROR (Status)) {
    Status = PcieIatuSetBaseHigh (Window, (UINT32)(Base >> 32));
  }
  if (!EFI_ERROR (Status)) {
    Status = PcieIatuSetBaseLow (Window, (UINT32)Base);
  }
  if (!EFI_ERROR (Status)) {
    Status = PcieIatuSetTargetHigh (Window, (UINT32)(Target >> 32));
  }
  if (!EFI_ERROR (Status)) {
    Status = PcieIatuSetTargetLow (Window, (UINT32)Target);
  }
  if (EFI_ERROR (Status)) {
    return Status;
  }

  if (IatuIsIoWindow (Window)) {
    DEBUG ((DEBUG_INFO, "Tx atu config for IO\n"));
    // Set ahead of the enable: the control word of window 3 goes from 0 to 4 and then to 5.
    Status = IatuBitsSet (Window, IATU_CTRL, IATU_CTRL_IO, IATU_CTRL_IO);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }
  return PcieIatuSetCtrl (Window, TRUE);
}

//
// This board's windows: 64-bit memory, 32-bit memory and I/O per chip.
//
typedef struct {
  // Numbered across chips, with chip 1 starting at 6.
  UINT32    Window;
  UINT64    Size;
  UINT64    Base;      // chip-relative: the chip's socket offset is added
  UINT64    Target;    // the same, for memory windows
} BOARD_IATU_WINDOW;

// On each chip the 64 KB I/O window begins where the 32-bit memory window ends: 0xE0000000 +
// 0xFFF0000 = 0xEFFF0000. A change to one size or base has to keep the ranges apart.
STATIC CONST BOARD_IATU_WINDOW  mBoardIatuWindows[] = {
  { 0, 0x3000000000ULL, 0x80000000000ULL, 0x80000000000ULL },
  { 2, 0xFFF0000ULL,    0xE0000000ULL,    0xE0000000ULL    },
  { 3, 0x10000ULL,      0xEFFF0000ULL,    0                },
  { 6, 0x3000000000ULL, 0x80000000000ULL, 0x80000000000ULL },
  { 8, 0xFFF0000ULL,    0xF0000000ULL,    0xF0000000ULL    },
  { 9, 0x10000ULL,      0xFFFF0000ULL,    0                },
};

// Returns no status: a window missing from the table, such as 12, yields three zeros.
VOID
EFIAPI
BoardGetIatuWindow (
  IN  UINT32  Window,
  OUT UINT64  *Size,
  OUT UINT64  *Base,
  OUT UINT64  *Target
  )
{
  UINTN  Index;

  *Size   = 0;
  *Base   = 0;
  *Target = 0;
  for (Index = 0; Index < ARRAY_SIZE (mBoardIatuWindows); Index++) {
    if (mBoardIatuWindows[Index].Window == Window) {
      *Size   = mBoardIatuWindows[Index].Size;
      *Base   = mBoardIatuWindows[Index].Base;
      *Target = mBoardIatuWindows[Index].Target;
      // Only the 64-bit window of chip 1 sits at that socket's offset.
      if (Window == 6) {
        *Base   += PlatformSocketOffset (1);
        *Target += PlatformSocketOffset (1);
      }
      return;
    }
  }
}

//
// Inbound address match.
//
#define ADDR_MATCH_ENTRY      0x5500
// An entry is its enable word, then the high and the low address word at +4 and +8.
#define ADDR_MATCH_STRIDE     16
// One word for the whole chip, so the MatchOn of the latest call holds for all entries.
#define ADDR_MATCH_ON         0x5600

// Entry 3 has its words from 0x5530 on. Entry must stay below 16, as 0x5500 + 16 * 16 is already
// ADDR_MATCH_ON.
EFI_STATUS
EFIAPI
PcieAddrMatchSet (
  IN UINT32   Chip,
  IN UINT32   Entry,
  IN UINT64   Address,
  IN BOOLEAN  Enable,
  IN BOOLEAN  MatchOn
  )
{
  UINT32  Offset;

  if (Chip > 1) {
    return EFI_INVALID_PARAMETER;
  }
  Offset = ADDR_MATCH_ENTRY + ADDR_MATCH_STRIDE * Entry;
  // The address goes in before the enable word, so a newly enabled entry does not match on a stale
  // address.
  PcieApbWrite (Chip, Offset + 4, (UINT32)(Address >> 32));
  PcieApbWrite (Chip, Offset + 8, (UINT32)Address);
  PcieApbWrite (Chip, Offset, Enable ? 1 : 0);
  PcieApbWrite (Chip, ADDR_MATCH_ON, MatchOn ? 1 : 0);
  // PcieApbWrite reports nothing back, so success says only that the chip number was accepted.
  return EFI_SUCCESS;
}

//
// Port lookups.
//
UINT32
EFIAPI
PcieGetCoreIndex (
  IN UINT32  Port
  )
{
  // Eight ports a core: ports 0 to 7, 8 to 15 and 16 to 19 of a chip give 0, 1 and 2.
  return (Port % PCIE_PORTS_PER_CHIP) >> 3;
}

UINT32
EFIAPI
PcieGetPortMaxLanes (
  IN UINT32  Port
  )
{
  STATIC CONST UINT8  MaxLanes[8]      = { 16, 2, 4, 2, 8, 2, 4, 2 };
  // Core 2 has four ports, and its first reaches 8 lanes instead of 16.
  STATIC CONST UINT8  MaxLanesCore2[4] = { 8, 2, 4, 2 };
  UINT32              Index;

  Index = (Port % PCIE_PORTS_PER_CHIP) & 7;
  if (PcieGetCoreIndex (Port) == 2) {
    return MaxLanesCore2[Index & 3];
  }
  return MaxLanes[Index];
}

// Leaves Count alone; PcieGetSerdesLaneMap sets it in the first group only.
STATIC
VOID
LaneGroup (
  OUT SERDES_LANE_GROUP  *Group,
  IN  UINT32             Macro,
  IN  UINT32             StartLane,
  IN  UINT32             LaneCount
  )
{
  Group->Macro     = Macro;
  Group->StartLane = StartLane;
  Group->LaneCount = LaneCount;
}

// Splits the port's recorded width over SerDes macros. Groups[0].Count tells how many entries were
// filled; the rest are not written, and neither is any entry for a refused port. The port's
// MaxWidth must be recorded beforehand.
UINT32
EFIAPI
PcieGetSerdesLaneMap (
  IN  UINT32             Port,
  OUT SERDES_LANE_GROUP  Groups[3]
  )
{
  UINT32  Width;
  UINT32  P;
  UINT32  I2;
  UINT32  Count;

  if (Port > PCIE_MAX_PORT) {
    return PCIE_ERR_LANE_RANGE;
  }
  // The record is found by the global port, the macros by the port within the chip, so both chips
  // use the same macro numbers.
  Width = mPciePortRecords[Port].MaxWidth;
  P     = Port % PCIE_PORTS_PER_CHIP;
  // Two lanes for each port index: port 3 starts at lane 6.
  I2    = (P & 7) * 2;
  Count = 1;

  if (P <= 3) {
    if (Width >= 9) {
      LaneGroup (&Groups[0], 5, I2, 8);
      LaneGroup (&Groups[1], 6, 0, 8);
      Count = 2;
    } else {
      LaneGroup (&Groups[0], 5, I2, Width);
    }
  } else if (P <= 7) {
    // Indices 4 to 7 give 8 to 14, so 8 is taken off to start at lane 0 of the macro.
    LaneGroup (&Groups[0], 6, I2 - 8, Width);
  } else if (P <= 11) {
    // The second eight lanes are split over two macros, four in each.
    if (Width >= 9) {
      LaneGroup (&Groups[0], 8, I2, 8);
      LaneGroup (&Groups[1], 7, 0, 4);
      LaneGroup (&Groups[2], 10, 0, 4);
      Count = 3;
    } else {
      LaneGroup (&Groups[0], 8, I2, Width);
    }
  } else if (P <= 13) {
    // More than four lanes run past macro 7, so the rest continues on macro 10, which ports 14 and
    // 15 use otherwise.
    if (Width >= 5) {
      LaneGroup (&Groups[0], 7, I2 - 8, 4);
      LaneGroup (&Groups[1], 10, 0, 4);
      Count = 2;
    } else {
      LaneGroup (&Groups[0], 7, I2 - 8, Width);
    }
  } else if (P <= 15) {
    LaneGroup (&Groups[0], 10, I2 - 12, Width);
  } else if (P <= 17) {
    if (Width >= 5) {
      LaneGroup (&Groups[0], 4, I2, 4);
      LaneGroup (&Groups[1], 9, 0, 4);
      Count = 2;
    } else {
      LaneGroup (&Groups[0], 4, I2, Width);
    }
  } else {
    // Ports 18 and 19 have index 2 and 3, so lanes 4 and 6 come down to 0 and 2.
    LaneGroup (&Groups[0], 9, I2 - 4, Width);
  }
  Groups[0].Count = Count;
  return PCIE_SUCCESS;
}

//
// Receive-queue credits, indexed by lanes - 2: x2, x4, x8 and x16 have their
// own values, every other count those of x8.
//
#define PCIE_CREDIT_ROW(X2, X4, X8, X16) \
  { X2, X8, X4, X8, X8, X8, X8, X8, X8, X8, X8, X8, X8, X8, X16 }

// The arguments are the x2, x4, x8 and x16 values in that order: 4 lanes read entry 2, which is
// 40.
CONST UINT32  mPcieCreditH1[PCIE_CREDIT_ENTRIES] = PCIE_CREDIT_ROW (24, 40, 104, 127);
CONST UINT32  mPcieCreditD1[PCIE_CREDIT_ENTRIES] = PCIE_CREDIT_ROW (120, 200, 512, 1024);
CONST UINT32  mPcieCreditD2[PCIE_CREDIT_ENTRIES] = PCIE_CREDIT_ROW (2, 4, 16, 32);
CONST UINT32  mPcieCreditH2[PCIE_CREDIT_ENTRIES] = PCIE_CREDIT_ROW (8, 40, 104, 127);
CONST UINT32  mPcieCreditD3[PCIE_CREDIT_ENTRIES] = PCIE_CREDIT_ROW (32, 200, 512, 1024);

VOID
EFIAPI
PcieGetRxCredits (
  IN  UINT32  Lanes,
  OUT UINT32  *H1,
  OUT UINT32  *D1,
  OUT UINT32  *D2,
  OUT UINT32  *H2,
  OUT UINT32  *D3
  )
{
  UINT32  Index;

  // The tables cover 2 to 16 lanes; 0, 1 or 17 take the x8 entry instead of reading outside them.
  if ((Lanes < 2) || (Lanes - 2 >= PCIE_CREDIT_ENTRIES)) {
    Index = 8 - 2;   // the x8 values
  } else {
    Index = Lanes - 2;
  }
  *H1 = mPcieCreditH1[Index];
  *D1 = mPcieCreditD1[Index];
  *D2 = mPcieCreditD2[Index];
  *H2 = mPcieCreditH2[Index];
  *D3 = mPcieCreditD3[Index];
}
