/** @file
  Brings up socket 0's SerDes macros and the board's PCIe root ports as the
  I/O bring-up does, then installs IoInitFinishProtocol: the point from
  which the power driver may read the links.
**/
#include <Uefi.h>
#include <Library/PcieInitLib.h>
#include <Library/SerdesLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/IoInitFinish.h>

EFI_STATUS
EFIAPI
IoInitFinishProbeEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_HANDLE  Handle;

  EfiSerdesInitWrap (0);
  PcieInitEntry ();
  Handle = ImageHandle;
  return gBS->InstallProtocolInterface (&Handle, &gIoInitFinishProtocolGuid, EFI_NATIVE_INTERFACE, NULL);
}
