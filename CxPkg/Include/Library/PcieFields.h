/** @file
  The register fields of a PCIe port that the link bring-up sets one at a
  time: X (Name, Block, Offset, FirstBit, Width, At) for each.

  Block: the port's core-global block, its own registers (core_port), its
  configuration space (core_port + 0x1000) or its core's PCS block.
  At: where the field of port index i lies:
  - PcieAtFixed:     at FirstBit;
  - PcieAtIndex2:    at FirstBit + 2i (one bit per port index);
  - PcieAtLaneWidth: in Offset + (i / 4) * 4, at 8 * (i % 4);
  - PcieAtPcsLane:   in byte i / 2, at bit 0 for even i and 4 for odd i.
  Fields whose meaning is not known are named after their register and
  bits.
**/
#ifndef PCIE_FIELDS_H_
#define PCIE_FIELDS_H_

/* Selects the base address that a row's Offset is added to. An offset alone does not name a
   register: 0x58 is a slot control register under PcieBlockConfig but a different one under
   PcieBlockPcs, so block and offset must be kept together. */
typedef enum {
  /* One block serves all ports of a core, so a write for one port must preserve the neighbouring
     ports' bits in the same register. */
  PcieBlockCoreGlobal,
  /* Rows of this block use no offset from 0x1000 to 0x1FFF, because that span of the port's
     registers is its configuration space, which has its own block value. */
  PcieBlockPort,
  /* Offsets here count from the start of configuration space: MaxLinkSpeed at 0x4C is core_port +
     0x104C. Adding 0x1000 to the row's Offset as well would count the window twice. */
  PcieBlockConfig,
  /* Shared by the ports of the core, like the core-global block. */
  PcieBlockPcs
} PCIE_FIELD_BLOCK;

/* Tells how the port index changes a field's position. The index is the port's place within its
   core, and the per-index layouts have room for 0 to 7 only. */
typedef enum {
  /* The port index plays no part in the position. In the core-global and PCS blocks such a field
     is therefore common to the whole core: setting PortResetDelay for one port sets it for its
     neighbours too. */
  PcieAtFixed,
  /* For index 3, PortLogicReset is bit 0 + 6 = 6 and PortLogicResetHigh is bit 16 + 6 = 22 of the
     same register. Index 8 would put the low field on bit 16, which is the high field of index 0. */
  PcieAtIndex2,
  /* Four ports share a register, one byte each. For index 5, PortLaneWidth lies in 0xB4 + 4 = 0xB8
     at bits 8 to 10. Index 8 would reach 0xBC, the register that holds PcsApbReset. FirstBit does
     not enter the calculation. */
  PcieAtLaneWidth,
  /* Two ports share a byte. For index 5, PcsLaneCode lies in byte 2 from 0x394, at bits 4 to 6;
     the lower half of that byte belongs to index 4. */
  PcieAtPcsLane
} PCIE_FIELD_AT;

/* Expands X once per row, so several definitions can be generated from one list in the same order.
   Nothing separates the rows; X must supply its own comma or semicolon. Every row but the last
   needs the trailing backslash, and comments inside must use the block form, since a line comment
   would swallow the rows joined after it. Many rows share a register, so setting one field means
   keeping the other bits: MaxLinkWidth, first bit 4 and width 6, has the mask 0x3F0 within 0x4C.
   No field is wider than 16 bits or runs past bit 31. */
#define PCIE_FIELDS(X)                                                           \
  /* core-global */                                                              \
  X (PortLogicReset,        PcieBlockCoreGlobal, 0x00,   0, 1,  PcieAtIndex2)    \
  X (PortLogicResetHigh,    PcieBlockCoreGlobal, 0x00,  16, 1,  PcieAtIndex2)    \
  X (PortEnable,            PcieBlockCoreGlobal, 0x04,   0, 1,  PcieAtIndex2)    \
  X (PortStickyReset,       PcieBlockCoreGlobal, 0x08,   0, 1,  PcieAtIndex2)    \
  X (LinkdownClrPortEn,     PcieBlockCoreGlobal, 0x08,  16, 1,  PcieAtIndex2)    \
  X (LinkdownResetNumber,   PcieBlockCoreGlobal, 0x0C,   0, 16, PcieAtFixed)     \
  X (LinkdownRstEn,         PcieBlockCoreGlobal, 0x0C,  16, 1,  PcieAtIndex2)    \
  X (PortMode,              PcieBlockCoreGlobal, 0x80,   0, 1,  PcieAtIndex2)    \
  X (PortLaneWidth,         PcieBlockCoreGlobal, 0xB4,   0, 3,  PcieAtLaneWidth) \
  X (PcsApbReset,           PcieBlockCoreGlobal, 0xBC,  16, 1,  PcieAtFixed)     \
  X (PortResetDelay,        PcieBlockCoreGlobal, 0xC0,   0, 16, PcieAtFixed)     \
  /* port registers */                                                           \
  X (Port0000Bit3,          PcieBlockPort,       0x0000, 3, 1,  PcieAtFixed)     \
  X (Port0114Bit8,          PcieBlockPort,       0x0114, 8, 1,  PcieAtFixed)     \
  X (Port096CBits0To2,      PcieBlockPort,       0x096C, 0, 3,  PcieAtFixed)     \
  X (Port0B1CHeader,        PcieBlockPort,       0x0B1C, 0, 12, PcieAtFixed)     \
  X (Port0B1CData,          PcieBlockPort,       0x0B1C, 16, 16, PcieAtFixed)    \
  X (Port0B20Header,        PcieBlockPort,       0x0B20, 0, 12, PcieAtFixed)     \
  X (Port0B20Data,          PcieBlockPort,       0x0B20, 16, 16, PcieAtFixed)    \
  X (Port0B24Header,        PcieBlockPort,       0x0B24, 0, 12, PcieAtFixed)     \
  X (Port0B24Data,          PcieBlockPort,       0x0B24, 16, 16, PcieAtFixed)    \
  X (Port0B28Bit0,          PcieBlockPort,       0x0B28, 0, 1,  PcieAtFixed)     \
  X (Port0B88Header,        PcieBlockPort,       0x0B88, 0, 12, PcieAtFixed)     \
  X (Port0B88Bits12To13,    PcieBlockPort,       0x0B88, 12, 2, PcieAtFixed)     \
  X (Port0B88Bits14To15,    PcieBlockPort,       0x0B88, 14, 2, PcieAtFixed)     \
  X (Port0B88Data,          PcieBlockPort,       0x0B88, 16, 16, PcieAtFixed)    \
  X (Port0B8CHeader,        PcieBlockPort,       0x0B8C, 0, 12, PcieAtFixed)     \
  X (Port0B8CBits12To13,    PcieBlockPort,       0x0B8C, 12, 2, PcieAtFixed)     \
  X (Port0B8CBits14To15,    PcieBlockPort,       0x0B8C, 14, 2, PcieAtFixed)     \
  X (Port0B8CData,          PcieBlockPort,       0x0B8C, 16, 16, PcieAtFixed)    \
  X (Port0B90Header,        PcieBlockPort,       0x0B90, 0, 12, PcieAtFixed)     \
  X (Port0B90Bits12To13,    PcieBlockPort,       0x0B90, 12, 2, PcieAtFixed)     \
  X (Port0B90Bits14To15,    PcieBlockPort,       0x0B90, 14, 2, PcieAtFixed)     \
  X (Port0B90Data,          PcieBlockPort,       0x0B90, 16, 16, PcieAtFixed)    \
  X (Port0B94Bit0,          PcieBlockPort,       0x0B94, 0, 1,  PcieAtFixed)     \
  X (Port0B94Bit8,          PcieBlockPort,       0x0B94, 8, 1,  PcieAtFixed)     \
  X (Port0FFCBit1,          PcieBlockPort,       0x0FFC, 1, 1,  PcieAtFixed)     \
  X (Port200CBits0To12,     PcieBlockPort,       0x200C, 0, 13, PcieAtFixed)     \
  X (Port2010Bits0To12,     PcieBlockPort,       0x2010, 0, 13, PcieAtFixed)     \
  X (Port20E8Bit4,          PcieBlockPort,       0x20E8, 4, 1,  PcieAtFixed)     \
  X (Port309CBits0To3,      PcieBlockPort,       0x309C, 0, 4,  PcieAtFixed)     \
  X (Port309CBits4To7,      PcieBlockPort,       0x309C, 4, 4,  PcieAtFixed)     \
  X (Port30A0Bits0To5,      PcieBlockPort,       0x30A0, 0, 6,  PcieAtFixed)     \
  X (Port30A0Bit6,          PcieBlockPort,       0x30A0, 6, 1,  PcieAtFixed)     \
  X (Port30A0Bits7To10,     PcieBlockPort,       0x30A0, 7, 4,  PcieAtFixed)     \
  X (Port30A0Bit11,         PcieBlockPort,       0x30A0, 11, 1, PcieAtFixed)     \
  X (Port30A0Bits12To15,    PcieBlockPort,       0x30A0, 12, 4, PcieAtFixed)     \
  X (Port30A0Bit16,         PcieBlockPort,       0x30A0, 16, 1, PcieAtFixed)     \
  X (Port30A0Bit17,         PcieBlockPort,       0x30A0, 17, 1, PcieAtFixed)     \
  X (Port30A0Bit18,         PcieBlockPort,       0x30A0, 18, 1, PcieAtFixed)     \
  X (Port30A0Bit19,         PcieBlockPort,       0x30A0, 19, 1, PcieAtFixed)     \
  X (Port30A0Bit20,         PcieBlockPort,       0x30A0, 20, 1, PcieAtFixed)     \
  X (Port30A0Bit21,         PcieBlockPort,       0x30A0, 21, 1, PcieAtFixed)     \
  X (Port30A0Bit22,         PcieBlockPort,       0x30A0, 22, 1, PcieAtFixed)     \
  X (Port30A0Bits24To29,    PcieBlockPort,       0x30A0, 24, 6, PcieAtFixed)     \
  X (Port30A0Bit30,         PcieBlockPort,       0x30A0, 30, 1, PcieAtFixed)     \
  X (Port32C4Bits0To10,     PcieBlockPort,       0x32C4, 0, 11, PcieAtFixed)     \
  X (Port32ECBits0To2,      PcieBlockPort,       0x32EC, 0, 3,  PcieAtFixed)     \
  X (Port32ECBits3To5,      PcieBlockPort,       0x32EC, 3, 3,  PcieAtFixed)     \
  X (Port32ECBit6,          PcieBlockPort,       0x32EC, 6, 1,  PcieAtFixed)     \
  X (Port32ECBit7,          PcieBlockPort,       0x32EC, 7, 1,  PcieAtFixed)     \
  X (Port32ECBit8,          PcieBlockPort,       0x32EC, 8, 1,  PcieAtFixed)     \
  X (Port32ECBit9,          PcieBlockPort,       0x32EC, 9, 1,  PcieAtFixed)     \
  X (Port32ECBit10,         PcieBlockPort,       0x32EC, 10, 1, PcieAtFixed)     \
  X (Port32ECBit11,         PcieBlockPort,       0x32EC, 11, 1, PcieAtFixed)     \
  X (Port336CBit7,          PcieBlockPort,       0x336C, 7, 1,  PcieAtFixed)     \
  X (Port33A0Bit0,          PcieBlockPort,       0x33A0, 0, 1,  PcieAtFixed)     \
  /* configuration space */                                                      \
  X (MaxLinkSpeed,          PcieBlockConfig,     0x4C,   0, 4,  PcieAtFixed)     \
  X (MaxLinkWidth,          PcieBlockConfig,     0x4C,   4, 6,  PcieAtFixed)     \
  X (AspmSupport,           PcieBlockConfig,     0x4C,  10, 2,  PcieAtFixed)     \
  X (LinkControlBit3,       PcieBlockConfig,     0x50,   3, 1,  PcieAtFixed)     \
  X (SlotCapBit5,           PcieBlockConfig,     0x54,   5, 1,  PcieAtFixed)     \
  X (SlotCapBit6,           PcieBlockConfig,     0x54,   6, 1,  PcieAtFixed)     \
  X (SlotCtrlBits6To7,      PcieBlockConfig,     0x58,   6, 2,  PcieAtFixed)     \
  X (SlotCtrlBits8To9,      PcieBlockConfig,     0x58,   8, 2,  PcieAtFixed)     \
  X (RootCapBit0,           PcieBlockConfig,     0x5C,  16, 1,  PcieAtFixed)     \
  X (TargetLinkSpeed,       PcieBlockConfig,     0x70,   0, 4,  PcieAtFixed)     \
  X (NextCap100,            PcieBlockConfig,     0x100, 20, 12, PcieAtFixed)     \
  X (NextCap310,            PcieBlockConfig,     0x310, 20, 12, PcieAtFixed)     \
  X (NextCap400,            PcieBlockConfig,     0x400, 20, 12, PcieAtFixed)     \
  X (Config130Bits27To31,   PcieBlockConfig,     0x130, 27, 5,  PcieAtFixed)     \
  X (Config634Bit16,        PcieBlockConfig,     0x634, 16, 1,  PcieAtFixed)     \
  X (Config684Bits0To4,     PcieBlockConfig,     0x684,  0, 5,  PcieAtFixed)     \
  X (Config704Bit31,        PcieBlockConfig,     0x704, 31, 1,  PcieAtFixed)     \
  /* PCS */                                                                      \
  X (Pcs34Bits3To5,         PcieBlockPcs,        0x34,   3, 3,  PcieAtFixed)     \
  X (PcsLaneCode,           PcieBlockPcs,        0x394,  0, 3,  PcieAtPcsLane)   \
  X (Pcs58Bits0To15,        PcieBlockPcs,        0x58,   0, 16, PcieAtFixed)

#endif
