/** @file
  Status codes the PI specification adds for the DXE phase: errors with
  bit 61 set beside the error bit, so they never meet the UEFI ones.
**/
#ifndef PI_MULTI_PHASE_H_
#define PI_MULTI_PHASE_H_

#include <Uefi/UefiBaseType.h>

#define DXE_ERROR(StatusCode)  ((EFI_STATUS) (MAX_BIT | (MAX_BIT >> 2) | (StatusCode)))

#define EFI_REQUEST_UNLOAD_IMAGE  DXE_ERROR (1)
#define EFI_NOT_AVAILABLE_YET     DXE_ERROR (2)

static_assert (EFI_NOT_AVAILABLE_YET == 0xA000000000000002ULL, "PI DXE status codes");

#endif
