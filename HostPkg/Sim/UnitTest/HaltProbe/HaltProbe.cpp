/** @file
  HaltProbe: halts the processor from its entry (see HaltProbe.inf).
**/
#include <Uefi.h>
#include <Library/ArmLib.h>
#include <Library/DebugLib.h>

EFI_STATUS
EFIAPI
HaltProbeEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  DEBUG ((DEBUG_ERROR, "HaltProbe: halting\n"));
  ArmHalt ();
  return EFI_SUCCESS;
}
