/** @file
  PLL frequencies from the PLL control words: reference divider bits 0-5,
  feedback divider bits 6-17, post dividers bits 18-20 and 21-23, the
  generic timer's counter frequency as the reference.
**/
#include <Uefi.h>
#include <Library/ArmLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/PlatformLib.h>

#include "CppcTableDxe.h"

// Turns a node and PLL index into a frequency in three steps: choose the die type, look up the
// register address, then decode the word read there. An unknown index yields address 0 and a zero
// divider yields 0 Hz, so callers see 0 for either and no error code.
UINT64
EFIAPI
PllWordToHz (
  IN UINT32  PllWord,
  IN UINT64  ReferenceHz
  )
{
  UINT64  RefDiv    = PllWord & 0x3F;
  UINT64  FbDiv     = (PllWord >> 6) & 0xFFF;
  UINT64  PostDiv1  = (PllWord >> 18) & 0x7;
  UINT64  PostDiv2  = (PllWord >> 21) & 0x7;

  // These three fields are divisors, so zero would divide by zero; a zero feedback divider simply
  // gives 0 Hz.
  if ((RefDiv == 0) || (PostDiv1 == 0) || (PostDiv2 == 0)) {
    return 0;
  }

  // With a 100 MHz reference, word 0x280F01 holds dividers 1, 60, 2 and 1: 100 MHz * 60 / 2 / 1 =
  // 3 GHz. Each division drops its remainder, so the order affects the last digits.
  return ((ReferenceHz / RefDiv) * FbDiv / PostDiv1) / PostDiv2;
}

UINT64
EFIAPI
PlatformGetCpuDiePllReg (
  IN UINT32  Node,
  IN UINT32  Index
  )
{
  switch (Index) {
    case 0:
      return PlatformGetDieBase (Node) + 0x340000;
    case 1:
    case 2:
    case 3:
      // Index 2 lands at offset 0x10020 from the peripheral base; PLL 0 lies in a different block.
      return PlatformGetCpuDiePeriBase (Node) + 0x10000 + Index * 0x10;
    default:
      DEBUG ((DEBUG_ERROR, "[%dL] Invalid Pll Index %d\n", __LINE__, Index));
      return 0;
  }
}

UINT64
EFIAPI
PlatformGetIoDiePllReg (
  IN UINT32  Node,
  IN UINT32  Index
  )
{
  switch (Index) {
    case 0:
      return PlatformGetIoDiePcieBase (Node) + 0x70050;
    case 1:
      return PlatformGetIoDiePcieBase (Node) + 0x70010;
    case 2:
      return PlatformGetIoDiePcieBase (Node) + 0x70060;
    // The one I/O die PLL here addressed from the peripheral base instead of the PCIe base.
    case 3:
      return PlatformGetIoDiePeriBase (Node) + 0x70030;
    case 4:
      return PlatformGetIoDiePcieBase (Node) + 0x70040;
    default:
      DEBUG ((DEBUG_ERROR, "[%dL] Invalid Pll Index %d\n", __LINE__, Index));
      return 0;
  }
}

//
// A PLL without a register (an invalid index) has no frequency; its
// address 0 is not read.
//
STATIC
UINT64
PllFreqAt (
  IN UINT64  Register
  )
{
  if (Register == 0) {
    return 0;
  }

  return PllWordToHz (MmioRead32 ((UINTN)Register), ArmReadCntFrq ());
}

UINT64
EFIAPI
PlatformGetCpuDiePllFreq (
  IN UINT32  Node,
  IN UINT32  Index
  )
{
  return PllFreqAt (PlatformGetCpuDiePllReg (Node, Index));
}

UINT64
EFIAPI
PlatformGetIoDiePllFreq (
  IN UINT32  Node,
  IN UINT32  Index
  )
{
  return PllFreqAt (PlatformGetIoDiePllReg (Node, Index));
}

// The valid index range depends on the die: 0 to 3 on a CPU die, 0 to 4 on an I/O die. Index 4 on
// a CPU die therefore logs an error and returns 0.
UINT64
EFIAPI
PlatformGetPllFreq (
  IN UINT32  Node,
  IN UINT32  Index
  )
{
  if (PlatformIsCpuDie ((UINT8)Node)) {
    return PlatformGetCpuDiePllFreq (Node, Index);
  }

  return PlatformGetIoDiePllFreq (Node, Index);
}
