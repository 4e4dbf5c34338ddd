/** @file
  The board-ID straps as plain registers (see StrapIoLib.inf).
**/
#include <Base.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/PlatformLib.h>

// Answers MMIO accesses from a small table in memory instead of hardware. Register maps an address
// to its table value, and MmioRead32 and MmioWrite32 build on it. Narrower and 64-bit reads are
// composed from 32-bit ones, while 8-bit and 16-bit writes leave the table unchanged.
#define STRAP_LINE  BIT10

typedef struct {
  UINTN   Address;
  UINT32  Value;
} STRAP_REGISTER;

STATIC STRAP_REGISTER  mRegisters[] = {
  { IO_DIE_IOMUX + 0x9C,             0          },
  { CPU_DIE_IOMUX + 0x6C,            0          },
  { IO_DIE_GPIO + GPIO_DIRECTION,    STRAP_LINE },
  { CPU_DIE_GPIO1 + GPIO_DIRECTION,  STRAP_LINE },
  { IO_DIE_GPIO + GPIO_INPUT,        STRAP_LINE },  // I/O-die line 10 high: board-ID bit 1
  { CPU_DIE_GPIO1 + GPIO_INPUT,      0          },  // CPU-die line 10 low: board-ID bit 0
};

// Matches the exact address only and returns a pointer into the table, so callers can change the
// entry in place. Other addresses are logged and give NULL, which reads turn into 0.
STATIC
UINT32 *
Register (
  IN UINTN        Address,
  IN CONST CHAR8  *Access
  )
{
  UINTN  Index;

  for (Index = 0; Index < ARRAY_SIZE (mRegisters); Index++) {
    if (mRegisters[Index].Address == Address) {
      return &mRegisters[Index].Value;
    }
  }

  DEBUG ((DEBUG_ERROR, "StrapIoLib: %a of 0x%lx, which is no board-ID register\n", Access, (UINT64)Address));
  return NULL;
}

UINT32
EFIAPI
MmioRead32 (
  IN UINTN  Address
  )
{
  UINT32  *Value;

  Value = Register (Address, "read");
  return (Value != NULL) ? *Value : 0;
}

UINT32
EFIAPI
MmioWrite32 (
  IN UINTN   Address,
  IN UINT32  Value
  )
{
  UINT32  *Stored;

  Stored = Register (Address, "write");
  // The input registers keep their straps.
  if ((Stored != NULL) && (Address != IO_DIE_GPIO + GPIO_INPUT) && (Address != CPU_DIE_GPIO1 + GPIO_INPUT)) {
    *Stored = Value;
  }

  return Value;
}

UINT8
EFIAPI
MmioRead8 (
  IN UINTN  Address
  )
{
  // Reads the aligned register and shifts the wanted byte down: at offset 1, 0x400 >> 8 gives
  // 0x04.
  return (UINT8)(MmioRead32 (Address & ~(UINTN)3) >> (8 * (Address & 3)));
}

UINT8
EFIAPI
MmioWrite8 (
  IN UINTN  Address,
  IN UINT8  Value
  )
{
  // Called only for its log message on an unknown address.
  Register (Address, "8-bit write");
  return Value;
}

UINT16
EFIAPI
MmioRead16 (
  IN UINTN  Address
  )
{
  return (UINT16)(MmioRead32 (Address & ~(UINTN)3) >> (8 * (Address & 2)));
}

UINT16
EFIAPI
MmioWrite16 (
  IN UINTN   Address,
  IN UINT16  Value
  )
{
  Register (Address, "16-bit write");
  return Value;
}

UINT64
EFIAPI
MmioRead64 (
  IN UINTN  Address
  )
{
  // The halves are looked up separately, so one outside the table is logged and reads as 0. The
  // cast must precede the shift, as a 32-bit value cannot be shifted by 32.
  return MmioRead32 (Address) | ((UINT64)MmioRead32 (Address + 4) << 32);
}

UINT64
EFIAPI
MmioWrite64 (
  IN UINTN   Address,
  IN UINT64  Value
  )
{
  MmioWrite32 (Address, (UINT32)Value);
  MmioWrite32 (Address + 4, (UINT32)(Value >> 32));
  return Value;
}
