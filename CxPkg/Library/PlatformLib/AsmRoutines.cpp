/** @file
  Low-level routines of the platform library that no driver of this
  firmware calls: remote register writes through a die's bridge window, the
  cluster wait sequence, and accessors of implementation-defined system
  registers. They are built for the processor only.
**/
#include <Uefi.h>
#include <Library/IoLib.h>

// Drives hardware directly through fixed MMIO addresses and inline assembly. The four
// AsmRemoteRegWrite functions differ just in the control word they hand to RemoteRegWrite. The
// remaining routines keep no state in memory and work on the cluster registers or on system
// registers.
#define REMOTE_REG_ADDRESS  0xD810
#define REMOTE_REG_DATA     0xD814
#define REMOTE_REG_CONTROL  0xD818
#define REMOTE_REG_GO       0xD81C

// Address, data and control must be in place before the write of 1 to the go register starts the
// transfer. The poll returns once that register reads 0, so a following call cannot overwrite a
// transfer in progress.
STATIC
VOID
RemoteRegWrite (
  IN UINT64  Base,
  IN UINT32  Address,
  IN UINT32  Data,
  IN UINT32  Control
  )
{
  MmioWrite32 ((UINTN)(Base + REMOTE_REG_ADDRESS), Address);
  MmioWrite32 ((UINTN)(Base + REMOTE_REG_DATA), Data);
  MmioWrite32 ((UINTN)(Base + REMOTE_REG_CONTROL), Control);
  MmioWrite32 ((UINTN)(Base + REMOTE_REG_GO), 1);
  while (MmioRead32 ((UINTN)(Base + REMOTE_REG_GO)) != 0) {
  }
}

VOID EFIAPI AsmRemoteRegWrite1 (UINT64 Base, UINT32 Address, UINT32 Data) { RemoteRegWrite (Base, Address, Data, 0x2001FFFF); }
VOID EFIAPI AsmRemoteRegWrite2 (UINT64 Base, UINT32 Address, UINT32 Data) { RemoteRegWrite (Base, Address, Data, 0x2002FFFF); }
VOID EFIAPI AsmRemoteRegWrite3 (UINT64 Base, UINT32 Address, UINT32 Data) { RemoteRegWrite (Base, Address, Data, 0x2003FFFF); }
VOID EFIAPI AsmRemoteRegWrite4 (UINT64 Base, UINT32 Address, UINT32 Data) { RemoteRegWrite (Base, Address, Data, 0x2004FFFF); }

VOID
EFIAPI
AsmClusterWaitSequence (
  VOID
  )
{
  MmioWrite32 (0x90900420, 1);
  for (UINT32 Cluster = 1; Cluster <= 8; Cluster++) {
    // Clusters are taken strictly in turn: cluster 1 writes 0x31 and polls 0x90100420, cluster 8
    // writes 0x38 and polls 0x90170420. The next one starts after BIT0 has cleared.
    MmioWrite32 (0x92080000, 0x30 + Cluster);
    while ((MmioRead32 (0x90100420 + (Cluster - 1) * 0x10000) & BIT0) != 0) {
    }
  }

  MmioWrite32 (0x92080000, 0x39);
}

// Register must be a string literal, because it is pasted into the instruction text. The volatile
// qualifier keeps repeated reads from being merged.
#define READ_SYSREG(Name, Register)                             \
  UINT64 EFIAPI Name (VOID)                                     \
  {                                                             \
    UINT64  Value;                                              \
    __asm__ volatile ("mrs %0, " Register : "=r" (Value));      \
    return Value;                                               \
  }

READ_SYSREG (AsmReadImpDefReg0, "S3_1_C15_C0_0")
READ_SYSREG (AsmReadImpDefReg1, "S3_1_C15_C0_1")
READ_SYSREG (AsmReadImpDefReg2, "S3_1_C15_C7_1")
READ_SYSREG (AsmReadImpDefReg3, "S3_1_C15_C7_0")
READ_SYSREG (AsmReadImpDefReg4, "S3_1_C15_C6_7")
READ_SYSREG (AsmReadImpDefReg5, "S3_1_C15_C6_4")
READ_SYSREG (AsmReadSctlrEl1, "sctlr_el1")

VOID
EFIAPI
AsmSetImpDefReg5Bit0 (
  VOID
  )
{
  // The read-modify-write keeps the other 63 bits; x9 is declared clobbered because the assembly
  // names it directly.
  __asm__ volatile ("mrs x9, S3_1_C15_C6_4\n\torr x9, x9, #1\n\tmsr S3_1_C15_C6_4, x9" : : : "x9");
}

VOID
EFIAPI
AsmClearImpDefReg5Bit0 (
  VOID
  )
{
  __asm__ volatile ("mrs x9, S3_1_C15_C6_4\n\tbic x9, x9, #1\n\tmsr S3_1_C15_C6_4, x9" : : : "x9");
}

VOID
EFIAPI
AsmWriteSctlrEl1 (
  VOID
  )
{
  // Replaces the whole register, so no earlier setting survives. The isb makes the following
  // instructions run under the new value.
  __asm__ volatile ("msr sctlr_el1, %0\n\tisb" : : "r" (0x30501985ULL) : "memory");
}
