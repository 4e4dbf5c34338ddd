/** @file
  Root include of DXE drivers: the UEFI definitions plus the PI DXE ones.
**/
#ifndef PI_DXE_H_
#define PI_DXE_H_

#include <Uefi.h>
#include <Pi/PiDxeCis.h>
#include <Pi/PiMultiPhase.h>

#endif
