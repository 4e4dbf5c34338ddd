/** @file
  The library's string package: registered by its constructor under the
  SysPd GUID, removed by its destructor.
**/
#include <Uefi.h>
#include <Guid/SysPdVariable.h>
#include <Library/HiiLib.h>
#include <Library/DebugLib.h>

#include "SysPassGuardLibStrDefs.h"

// Keeps one registration of the string package per image: the constructor stores the handle here,
// and the destructor removes the package and clears it, so either may run again without harm.
EFI_HII_HANDLE  mPasswordStringHandle = NULL;

EFI_STATUS
EFIAPI
SysPassGuardLibConstructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  if (mPasswordStringHandle == NULL) {
    DEBUG ((DEBUG_INFO, "mPasswordStringHandle == NULL\n"));
    mPasswordStringHandle = HiiAddPackages (&gSysPdVariableGuid, ImageHandle, SysPassGuardLibStrings, NULL);
    // The constructor reports success even without a handle; only this ASSERT shows the failure.
    ASSERT (mPasswordStringHandle != NULL);
  }

  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
SysPassGuardLibDestructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  if (mPasswordStringHandle != NULL) {
    HiiRemovePackages (mPasswordStringHandle);
    mPasswordStringHandle = NULL;
  }

  return EFI_SUCCESS;
}
