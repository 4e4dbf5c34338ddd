/** @file
  A runtime test driver of the host platform.

  Its state lives in runtime pool; its virtual-address-change notify converts
  the pointers it keeps (the state, the runtime services table and a pointer
  into its own data that it set at run time). At the
  entry it puts RUNTIME_PROBE_TABLE in the configuration table, where an OS
  finds it; the table's Touch function counts a call in the state and reads
  the variable RuntimeProbeMode through the runtime services.

  RuntimeProbeMode (UINT64, vendor as below):
  0 (or absent)  everything as it should be.
  1              the ExitBootServices notify allocates pool.
  2              the virtual-address-change notify leaves the state pointer
                 as it was.
  3              Touch calls the boot service Stall.
  4              the notify leaves the pointer into its own data as it was.
**/
#include <Uefi.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

STATIC EFI_GUID  mRuntimeProbeGuid = { 0x5d1e8f3a, 0x2c47, 0x4b9e, { 0x8a, 0x61, 0x0f, 0x3d, 0x92, 0xc4, 0x7e, 0x15 } };

typedef struct {
  UINT64    Calls;
  BOOLEAN   SawRuntime;
} RUNTIME_PROBE_STATE;

typedef UINT64 (EFIAPI *RUNTIME_PROBE_TOUCH)(VOID);

typedef struct {
  RUNTIME_PROBE_TOUCH    Touch;
} RUNTIME_PROBE_TABLE;

STATIC UINT64                mMode;
STATIC RUNTIME_PROBE_STATE   *mState;
STATIC EFI_RUNTIME_SERVICES  *mRuntime;
STATIC UINT64                mTouches;
STATIC UINT64                *mTouchCount;
STATIC EFI_EVENT             mExitEvent;
STATIC EFI_EVENT             mVirtualEvent;

STATIC
UINT64
EFIAPI
RuntimeProbeTouch (
  VOID
  )
{
  UINT64  Mode;
  UINTN   Size;

  if (mMode == 3) {
    gBS->Stall (1);
  }

  Mode = 0;
  Size = sizeof (Mode);
  mRuntime->GetVariable ((CHAR16 *)u"RuntimeProbeMode", &mRuntimeProbeGuid, NULL, &Size, &Mode);
  mState->Calls++;
  (*mTouchCount)++;
  DEBUG ((DEBUG_ERROR, "RuntimeProbe: call %lu, virtual %d, mode %lu\n", mState->Calls, EfiGoneVirtual (), Mode));
  return mState->Calls;
}

STATIC RUNTIME_PROBE_TABLE  mTable = { RuntimeProbeTouch };

STATIC
VOID
EFIAPI
RuntimeProbeExitBootServices (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  mState->SawRuntime = EfiAtRuntime ();
  DEBUG ((DEBUG_ERROR, "RuntimeProbe: ExitBootServices, at runtime %d\n", mState->SawRuntime));
  if (mMode == 1) {
    FreePool (AllocatePool (16));
  }
}

STATIC
VOID
EFIAPI
RuntimeProbeVirtualAddressChange (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  if (mMode != 2) {
    EfiConvertPointer (0, (VOID **)&mState);
  }

  if (mMode != 4) {
    EfiConvertPointer (0, (VOID **)&mTouchCount);
  }

  EfiConvertPointer (0, (VOID **)&mRuntime);
}

EFI_STATUS
EFIAPI
RuntimeProbeEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  UINTN       Size;
  EFI_STATUS  Status;

  mMode    = 0;
  Size     = sizeof (mMode);
  gRT->GetVariable ((CHAR16 *)u"RuntimeProbeMode", &mRuntimeProbeGuid, NULL, &Size, &mMode);
  mRuntime    = gRT;
  mTouchCount = &mTouches;
  mState   = (RUNTIME_PROBE_STATE *)AllocateRuntimeZeroPool (sizeof (RUNTIME_PROBE_STATE));
  if (mState == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Status = gBS->CreateEvent (EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, RuntimeProbeExitBootServices, NULL, &mExitEvent);
  if (!EFI_ERROR (Status)) {
    Status = gBS->CreateEvent (EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE, TPL_NOTIFY, RuntimeProbeVirtualAddressChange, NULL, &mVirtualEvent);
  }

  if (!EFI_ERROR (Status)) {
    Status = gBS->InstallConfigurationTable (&mRuntimeProbeGuid, &mTable);
  }

  DEBUG ((DEBUG_ERROR, "RuntimeProbe: mode %lu, %r\n", mMode, Status));
  return Status;
}
