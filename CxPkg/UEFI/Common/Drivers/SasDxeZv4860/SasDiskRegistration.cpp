/** @file
  Disk registration as this image has it for now: disks are not published
  (no Block I/O or Disk Info handles); every disk discovery hands over is
  declined. The registration with Block I/O, Disk Info and device paths
  takes this file's place.
**/
#include "SasDxeDriver.h"

EFI_STATUS
RegisterSasDevice (
  IN SAS_DRIVER_CONTEXT  *Context,
  IN SasDevInfo          *Info
  )
{
  return EFI_UNSUPPORTED;
}
