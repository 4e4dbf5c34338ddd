/** @file
  Brings up socket 0's SerDes macros in the platform's order and reports the
  status on the debug port.
**/
#include <Uefi.h>
#include <Library/DebugLib.h>
#include <Library/SerdesLib.h>

// The 30G mode argument the I/O bring-up passes; the board record of macro
// 3 does not use it.
#define PROBE_Z30_MODE  5

EFI_STATUS
EFIAPI
SerdesInitProbeEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;

  Status = EfiSerdesInitWrap (PROBE_Z30_MODE);
  DEBUG ((DEBUG_ERROR, "SerdesInitProbe: %r\n", Status));
  return EFI_SUCCESS;
}
