/** @file
  Reading the hand-off block list left by the earlier boot phases.
**/
#ifndef HOB_LIB_H_
#define HOB_LIB_H_

#include <PiDxe.h>
#include <Pi/PiHob.h>

VOID * EFIAPI GetHobList (VOID);
VOID * EFIAPI GetNextHob (UINT16 Type, CONST VOID *HobStart);
VOID * EFIAPI GetFirstHob (UINT16 Type);
VOID * EFIAPI GetNextGuidHob (CONST EFI_GUID *Guid, CONST VOID *HobStart);
VOID * EFIAPI GetFirstGuidHob (CONST EFI_GUID *Guid);

#endif
