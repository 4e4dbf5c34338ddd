/** @file
  Walks the HOB list that the system configuration table points to.
**/
#include <PiDxe.h>
#include <Library/HobLib.h>
#include <Library/BaseMemoryLib.h>

// The constructor copies the HOB list pointer from the configuration table into mHobList, and the
// two first-HOB lookups start from there, so they find nothing until it has run. GetNextHob does
// the walking; the GUID search is built on it and compares the name of each GUID extension HOB it
// returns.
STATIC VOID  *mHobList = NULL;

EFI_STATUS
EFIAPI
HobLibConstructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  for (UINTN Index = 0; Index < SystemTable->NumberOfTableEntries; Index++) {
    if (CompareGuid (&SystemTable->ConfigurationTable[Index].VendorGuid, &gEfiHobListGuid)) {
      mHobList = SystemTable->ConfigurationTable[Index].VendorTable;
      return EFI_SUCCESS;
    }
  }

  return EFI_NOT_FOUND;
}

VOID *
EFIAPI
GetHobList (
  VOID
  )
{
  return mHobList;
}

// HobStart is itself a candidate: a caller after the next match must first step past the one it
// holds, or it gets the same HOB back.
VOID *
EFIAPI
GetNextHob (
  IN UINT16      Type,
  IN CONST VOID  *HobStart
  )
{
  EFI_PEI_HOB_POINTERS  Hob;

  if (HobStart == NULL) {
    return NULL;
  }

  Hob.Raw = (UINT8 *)HobStart;
  while (!END_OF_HOB_LIST (Hob)) {
    if (Hob.Header->HobType == Type) {
      return Hob.Raw;
    }

    // A zero length would leave Hob.Raw in place and loop forever.
    if (Hob.Header->HobLength == 0) {
      return NULL;
    }

    Hob.Raw = (UINT8 *)GET_NEXT_HOB (Hob);
  }

  return NULL;
}

VOID *
EFIAPI
GetFirstHob (
  IN UINT16  Type
  )
{
  return GetNextHob (Type, mHobList);
}

VOID *
EFIAPI
GetNextGuidHob (
  IN CONST EFI_GUID  *Guid,
  IN CONST VOID      *HobStart
  )
{
  EFI_PEI_HOB_POINTERS  GuidHob;

  GuidHob.Raw = (UINT8 *)HobStart;
  while ((GuidHob.Raw = (UINT8 *)GetNextHob (EFI_HOB_TYPE_GUID_EXTENSION, GuidHob.Raw)) != NULL) {
    if (CompareGuid (Guid, &GuidHob.Guid->Name)) {
      break;
    }

    GuidHob.Raw = (UINT8 *)GET_NEXT_HOB (GuidHob);
  }

  return GuidHob.Raw;
}

VOID *
EFIAPI
GetFirstGuidHob (
  IN CONST EFI_GUID  *Guid
  )
{
  return GetNextGuidHob (Guid, mHobList);
}
