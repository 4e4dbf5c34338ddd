/** @file
  Secure-monitor calls answered by the board model's monitor.
**/
#include <Base.h>
#include <Library/ArmSmcLib.h>
#include <Library/HostServicesLib.h>

static_assert (sizeof (ARM_SMC_ARGS) == 8 * sizeof (UINTN), "eight argument registers");

VOID EFIAPI ArmCallSmc (ARM_SMC_ARGS *Args)
{
  gZvHost->SmcCall ((UINTN *)Args);
}
