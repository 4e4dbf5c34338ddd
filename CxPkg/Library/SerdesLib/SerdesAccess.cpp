/** @file
  What the 16G and 30G macro drivers share: the printer, the macro table,
  the control and CSR accessors, the macro resets and the lane multiplexers.
**/
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/PlatformLib.h>
#include <Library/SafeMemLib.h>
#include <Library/SerialPortLib.h>
#include <Library/TimerLib.h>

#include "SerdesLibInternal.h"

// Register access for all macros is funnelled through a few accessors that pick a route on each
// call: direct MMIO at the bases held in the macro table, or the side channel when a mailbox word
// marks a socket other than 0 as remote. Field reads and writes are built on the CSR accessors,
// while the resets and lane multiplexers are sequences of control writes. The table is filled
// statically, so the accessors work before any initialisation call. The printer stands apart and
// reports rejected arguments on the serial port.
#define SERDES_PRINT_BUFFER_SIZE  256

#define Z30_CSR_BASE  0x100200000ULL
#define Z16_CSR_BASE  0x148400000ULL
#define CSR_WINDOW    0x80000ULL
#define CTRL_BASE     0x200200000ULL
#define CTRL_WINDOW   0x10000ULL

// The two macro types have separate CSR regions, and the 16G region counts from its own first
// macro: socket 0, macro 5 gives 0x148400000 + 1 * 0x80000 = 0x148480000. Socket is widened before
// the shift because a 32-bit value cannot be shifted by 45.
static constexpr UINT64
SerdesCsrBaseOf (UINT32 Socket, UINT32 Macro)
{
  return (Macro < SERDES_FIRST_Z16_MACRO)
         ? ((UINT64)Socket << 45) + Z30_CSR_BASE + Macro * CSR_WINDOW
         : ((UINT64)Socket << 45) + Z16_CSR_BASE + (Macro - SERDES_FIRST_Z16_MACRO) * CSR_WINDOW;
}

// Control windows run on across both macro types, so the macro number is used unadjusted: macro 5
// on socket 0 lies at 0x200250000.
static constexpr UINT64
SerdesCtrlBaseOf (UINT32 Socket, UINT32 Macro)
{
  return ((UINT64)Socket << 45) + CTRL_BASE + Macro * CTRL_WINDOW;
}

//
// The table as the board starts with it, bases included, so that a module
// that only powers slices (and never runs a bring-up) reaches the macros;
// serdes_macro_table_init writes the same bases again from the address rules.
//
#define Z16_MODE_OF_SOCKET(Socket)  ((Socket) == 0 ? 2u : 1u)
#define MACRO_DESC(s, m, Mode, Lanes, Service, Type) \
  { s, m, Mode, Lanes, Service, Type, SerdesCsrBaseOf (s, m), SerdesCtrlBaseOf (s, m) }
// Entries must stay in macro order, because the accessors index the row by macro number. Macros 4
// and 6 take a mode that depends on the socket.
#define SOCKET_MACROS(s)                                                                                  \
  {                                                                                                       \
    MACRO_DESC (s, 0, 0, 8, 0, 1), MACRO_DESC (s, 1, 0, 8, 0, 1), MACRO_DESC (s, 2, 3, 8, 0, 0),          \
    MACRO_DESC (s, 3, 3, 4, 1, 0), MACRO_DESC (s, 4, Z16_MODE_OF_SOCKET (s), 4, 1, 1),                  \
    MACRO_DESC (s, 5, 1, 8, 0, 1), MACRO_DESC (s, 6, Z16_MODE_OF_SOCKET (s), 8, 0, 1),                  \
    MACRO_DESC (s, 7, 1, 4, 1, 1), MACRO_DESC (s, 8, 1, 8, 0, 1), MACRO_DESC (s, 9, 1, 4, 0, 1),          \
    MACRO_DESC (s, 10, 1, 4, 0, 1)                                                                        \
  }

SERDES_MACRO_DESC  gSerdesMacroDesc[SERDES_MAX_SOCKET][SERDES_MACRO_COUNT] = {
  SOCKET_MACROS (0), SOCKET_MACROS (1), SOCKET_MACROS (2), SOCKET_MACROS (3)
};

VOID EFIAPI
EfiSerialPortPrint (CONST CHAR8 *Format, ...)
{
  CHAR8   Work[SERDES_PRINT_BUFFER_SIZE];
  CHAR8   Output[SERDES_PRINT_BUFFER_SIZE];
  VA_LIST Marker;

  // The mute word is read on every call, so printing can be switched off or on at run time.
  if ((MmioRead32 (SRAM_MBX_PRINT_MUTE) == PRINT_MUTE_MAGIC) || (Format == NULL)) {
    return;
  }

  // The size counts the terminator, so the longest accepted format has 255 characters.
  UINTN Size = AsciiStrSize (Format);
  if (Size > SERDES_PRINT_BUFFER_SIZE) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Too long format string %d including \\0\n", __func__, __LINE__, (INT32)Size));
    return;
  }

  // The conversion specifiers are patched below, and the caller's format may be a read-only
  // literal, hence the private copy.
  RETURN_STATUS Status = AsciiStrnCpyS (Work, sizeof (Work), Format, sizeof (Work));
  if (RETURN_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] AsciiStrnCpyS fails. Status :%r \\0\n", __func__, __LINE__, Status));
  }

  Work[SERDES_PRINT_BUFFER_SIZE - 1] = '\0';

  //
  // "%s" means an ASCII string to the callers; the print library spells it "%a".
  //
  if (Size != 1) {
    CHAR8 *Hit = AsciiStrStr (Work, "%s");
    while ((Hit != NULL) && (Hit < Work + Size - 1)) {
      // The replacement keeps the length, so Size stays valid and the search can resume just
      // behind the pair.
      Hit[1] = 'a';
      Hit    = AsciiStrStr (Hit + 2, "%s");
    }
  }

  // The list starts after Format, the last named parameter, even though Work is the string that
  // gets formatted.
  VA_START (Marker, Format);
  UINTN Length = AsciiVSPrintS (Output, sizeof (Output), Work, Marker);
  VA_END (Marker);
  if (Length == 0) {
    DEBUG ((DEBUG_ERROR, "(%a) PrintOp Failed, Code Line: %ld, ReturnValue is 0.\n", __func__, (INT64)__LINE__));
  }

  SerialPortWrite ((UINT8 *)Output, AsciiStrLen (Output));
}

VOID EFIAPI
serdes_macro_table_init (VOID)
{
  for (UINT32 Socket = 0; Socket < SERDES_MAX_SOCKET; Socket++) {
    for (UINT32 Macro = 0; Macro < SERDES_MACRO_COUNT; Macro++) {
      gSerdesMacroDesc[Socket][Macro].CsrBase  = SerdesCsrBaseOf (Socket, Macro);
      gSerdesMacroDesc[Socket][Macro].CtrlBase = SerdesCtrlBaseOf (Socket, Macro);
    }
  }
}

// Socket 0 is never remote, and for it the mailbox is not even read.
BOOLEAN
SerdesRemoteAccess (UINT32 Socket)
{
  return (Socket != 0) && (MmioRead32 (SRAM_MBX_SERDES_REMOTE) == SERDES_REMOTE_MAGIC);
}

VOID EFIAPI
serdes_ctrl_write32 (UINT32 Socket, UINT32 Macro, UINT32 Offset, UINT32 Value)
{
  if (SerdesRemoteAccess (Socket)) {
    // The bridge works with the remote socket's own addresses, so the base is that of socket 0,
    // cut to 32 bits: macro 2, offset 0x2A00 is 0x200222A00 and travels as 0x00222A00.
    serdes_bridge_write ((UINT32)(SerdesCtrlBaseOf (0, Macro) + Offset), Value);
  } else {
    MmioWrite32 ((UINTN)(gSerdesMacroDesc[Socket][Macro].CtrlBase + Offset), Value);
  }
}

UINT32 EFIAPI
serdes_ctrl_read32 (UINT32 Socket, UINT32 Macro, UINT32 Offset)
{
  if (SerdesRemoteAccess (Socket)) {
    return serdes_bridge_read ((UINT32)(SerdesCtrlBaseOf (0, Macro) + Offset));
  }

  return MmioRead32 ((UINTN)(gSerdesMacroDesc[Socket][Macro].CtrlBase + Offset));
}

UINT16 EFIAPI
serdes_csr_read16 (UINT32 Socket, UINT32 Macro, UINT32 Reg)
{
  // Only the 30G macros use the remote CSR path; a 16G macro is read by MMIO whatever the mailbox
  // says.
  if ((Macro < SERDES_FIRST_Z16_MACRO) && SerdesRemoteAccess (Socket)) {
    return (UINT16)serdes_remote_csr_read16 (Reg, (UINT16)SERDES_BRIDGE_ID (Macro));
  }

  return (UINT16)MmioRead32 ((UINTN)(gSerdesMacroDesc[Socket][Macro].CsrBase + SERDES_CSR_STRIDE * (UINT64)Reg));
}

VOID EFIAPI
serdes_csr_write16 (UINT32 Socket, UINT32 Macro, UINT32 Reg, UINT16 Value)
{
  if ((Macro < SERDES_FIRST_Z16_MACRO) && SerdesRemoteAccess (Socket)) {
    serdes_remote_csr_write16 (Reg, Value, SERDES_BRIDGE_ID (Macro));
    return;
  }

  MmioWrite32 ((UINTN)(gSerdesMacroDesc[Socket][Macro].CsrBase + SERDES_CSR_STRIDE * (UINT64)Reg), Value);
}

// Puts the bounds in order through the pointers, so the caller's later shift uses the true low
// bit, and returns the unshifted mask. Bits 14 to 11 give 0xF; bits 15 to 0 give 0xFFFF.
static UINT16
SerdesFieldMask (UINT32 *Msb, UINT32 *Lsb)
{
  if (*Msb < *Lsb) {
    UINT32 Swap = *Msb;
    *Msb = *Lsb;
    *Lsb = Swap;
  }

  return (UINT16)((1u << (*Msb - *Lsb + 1)) - 1);
}

VOID EFIAPI
serdes_csr_field_write (UINT32 Socket, UINT32 Macro, UINT32 Reg, UINT32 Msb, UINT32 Lsb, UINT16 Value)
{
  UINT16 Mask = SerdesFieldMask (&Msb, &Lsb);

  // An oversized value would spill into neighbouring fields, so it is reported and the register is
  // left as it was.
  if (Value > Mask) {
    EfiSerialPortPrint ("val:0x%x invalid\n", Value);
    return;
  }

  UINT16 Old = serdes_csr_read16 (Socket, Macro, Reg);
  // Bits outside the field are kept: old 0x00FF with value 2 in bits 5:4 becomes 0xCF | 0x20 =
  // 0xEF.
  serdes_csr_write16 (Socket, Macro, Reg, (UINT16)((Old & ~(Mask << Lsb)) | (Value << Lsb)));
}

UINT32 EFIAPI
serdes_csr_field_read (UINT32 Socket, UINT32 Macro, UINT32 Reg, UINT32 Msb, UINT32 Lsb)
{
  UINT16 Mask = SerdesFieldMask (&Msb, &Lsb);

  return (serdes_csr_read16 (Socket, Macro, Reg) >> Lsb) & Mask;
}

VOID EFIAPI
serdes_udelay (UINT32 Microseconds)
{
  MicroSecondDelay (Microseconds);
}

// The bit serves as both field bounds, so Value must be 0 or 1; any other value can only time out.
// Because of SerdesPoll's rule, Reads must be at least 2 for success to be possible.
BOOLEAN
SerdesPollCsrBit (UINT32 Socket, UINT32 Macro, UINT32 Reg, UINT32 Bit, UINT32 Value, UINT32 Reads, UINT32 DelayUs,
                  SERDES_DELAY_AT DelayAt)
{
  return SerdesPoll (Reads, DelayUs, DelayAt, [&] {
    return (BOOLEAN)(serdes_csr_field_read (Socket, Macro, Reg, Bit, Bit) == Value);
  });
}

//
// Resets: the 16G and 30G macros share the control words.
//
VOID EFIAPI
z16_serdes_macro_reset (UINT32 Socket, UINT32 Macro)
{
  serdes_ctrl_write32 (Socket, Macro, SERDES_CTRL_RESET_ASSERT, 1);
  serdes_ctrl_write32 (Socket, Macro, SERDES_CTRL_RESET_ASSERT_MASK, 0xFFFFFFFF);
}

VOID EFIAPI
z30_serdes_macro_reset (UINT32 Socket, UINT32 Macro)
{
  z16_serdes_macro_reset (Socket, Macro);
}

// Any nonzero Release writes the release pair; zero repeats the assert pair. Bring-up asserts
// first and releases once the clock slice is set up.
UINT32 EFIAPI
z16_serdes_macro_reset_ctrl (UINT32 Socket, UINT32 Macro, UINT32 Release)
{
  if (Release != 0) {
    serdes_ctrl_write32 (Socket, Macro, SERDES_CTRL_RESET_RELEASE, 1);
    serdes_ctrl_write32 (Socket, Macro, SERDES_CTRL_RESET_RELEASE_MASK, 0xFFFFFFFF);
  } else {
    z16_serdes_macro_reset (Socket, Macro);
  }

  return SERDES_OK;
}

UINT32 EFIAPI
z30_serdes_macro_reset_ctrl (UINT32 Socket, UINT32 Macro, UINT32 Release)
{
  return z16_serdes_macro_reset_ctrl (Socket, Macro, Release);
}

//
// Lane multiplexers.
//
typedef struct {
  UINT32 Macro;
  UINT32 Word[3];
} SERDES_LANE_MUX;

// Rows name their macro, so their order is purely the write order, from macro 3 down to 0.
static constexpr SERDES_LANE_MUX  mZ30LaneMux[] = {
  { 3, { 0x10C0C, 0x286, 1 } },
  { 2, { 0,       0xC6,  1 } },
  { 1, { 0,       0x280, 1 } },
  { 0, { 0,       0xC0,  1 } },
};

#define Z16_LANE_MUX_SCENES  4

// Write order of the seven 16G macros. It is independent of the table below, which is indexed by
// macro number.
static constexpr UINT32  mZ16LaneMuxOrder[] = { 4, 9, 5, 6, 10, 7, 8 };

// [macro - 4][scene]: the 0x2A00 and 0x2A04 words.
static constexpr UINT32  mZ16LaneMux[7][Z16_LANE_MUX_SCENES][2] = {
  /* 4  */ { { 0x1000F, 0x14 }, { 0xF, 0x14 }, { 0x10C0F, 0x294 }, { 0x10C03, 0x280 } },
  /* 5  */ { { 0, 0xE },        { 0, 0xE },    { 0, 0x1CE },       { 0, 0x1C0 } },
  /* 6  */ { { 0, 0 },          { 0, 0 },      { 0, 0 },           { 0, 0 } },
  /* 7  */ { { 0x6, 0x10 },     { 0x6, 0x10 }, { 0x10F00, 0x280 }, { 0x10300, 0x2 } },
  /* 8  */ { { 0, 0x2 },        { 0, 0x2 },    { 0, 0x40 },        { 0, 0x40 } },
  /* 9  */ { { 0, 0x6 },        { 0, 0x6 },    { 0, 0xC6 },        { 0, 0xC0 } },
  /* 10 */ { { 0, 0x10 },       { 0, 0x10 },   { 0, 0xC0 },        { 0, 0x10 } },
};

VOID EFIAPI
z30_serdes_lane_mux_set (UINT32 Socket)
{
  for (const SERDES_LANE_MUX &Mux : mZ30LaneMux) {
    serdes_ctrl_write32 (Socket, Mux.Macro, SERDES_CTRL_LANE_MUX0, Mux.Word[0]);
    serdes_ctrl_write32 (Socket, Mux.Macro, SERDES_CTRL_LANE_MUX1, Mux.Word[1]);
    serdes_ctrl_write32 (Socket, Mux.Macro, SERDES_CTRL_LANE_MUX2, Mux.Word[2]);
  }
}

VOID EFIAPI
z16_serdes_lane_mux_set (UINT32 Socket, UINT32 Scene)
{
  // An unknown scene is refused before the first write, so no macro is left half switched.
  if (Scene >= Z16_LANE_MUX_SCENES) {
    EfiSerialPortPrint ("Not supported %d scene\n", Scene);
    return;
  }

  for (UINT32 Macro : mZ16LaneMuxOrder) {
    // Macro 9 in scene 1 picks row 5 and writes 0 and 0x6. The third multiplexer word is not set
    // here but in each 16G macro's own bring-up.
    const UINT32 *Words = mZ16LaneMux[Macro - SERDES_FIRST_Z16_MACRO][Scene];
    serdes_ctrl_write32 (Socket, Macro, SERDES_CTRL_LANE_MUX0, Words[0]);
    serdes_ctrl_write32 (Socket, Macro, SERDES_CTRL_LANE_MUX1, Words[1]);
  }
}
