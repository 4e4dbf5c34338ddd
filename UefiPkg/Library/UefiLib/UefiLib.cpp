/** @file
  Event helpers (protocol notify, ReadyToBoot, named events), the system
  configuration table and variable reads into pool buffers.
**/
#include <Uefi.h>
#include <Library/UefiLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

// Wraps the boot and runtime services that a driver uses for events, tables and variables. Named
// events rest on protocol notifications: a listener registers an event for a GUID, and the
// signalling side briefly installs a protocol under that GUID to fire it. ReadyToBoot uses an
// event group instead, so signalling one temporary member reaches the others. Variable reads give
// the caller a pool buffer to release with FreePool. The code keeps no state of its own and needs
// gBS, gST and gRT to be set before a call.
EFI_EVENT
EFIAPI
EfiCreateProtocolNotifyEvent (
  IN  EFI_GUID          *ProtocolGuid,
  IN  EFI_TPL           NotifyTpl,
  IN  EFI_EVENT_NOTIFY  NotifyFunction,
  IN  VOID              *NotifyContext   OPTIONAL,
  OUT VOID              **Registration
  )
{
  EFI_STATUS  Status;
  EFI_EVENT   Event;

  if ((ProtocolGuid == NULL) || (NotifyFunction == NULL) || (Registration == NULL)) {
    return NULL;
  }

  Status = gBS->CreateEvent (EVT_NOTIFY_SIGNAL, NotifyTpl, NotifyFunction, NotifyContext, &Event);
  if (EFI_ERROR (Status)) {
    return NULL;
  }

  Status = gBS->RegisterProtocolNotify (ProtocolGuid, Event, Registration);
  if (EFI_ERROR (Status)) {
    // Failure is reported only as NULL, so the event has to be closed here; the caller has no
    // handle to do it with.
    gBS->CloseEvent (Event);
    return NULL;
  }

  //
  // Signal once so that interfaces installed before the registration are
  // seen as well.
  //
  gBS->SignalEvent (Event);
  return Event;
}

// Does not signal the event itself, unlike EfiCreateProtocolNotifyEvent, so the notify function
// sees only signals sent after the registration.
EFI_STATUS
EFIAPI
EfiNamedEventListen (
  IN CONST EFI_GUID    *Name,
  IN EFI_TPL           NotifyTpl,
  IN EFI_EVENT_NOTIFY  NotifyFunction,
  IN CONST VOID        *NotifyContext   OPTIONAL,
  OUT VOID             *Registration    OPTIONAL
  )
{
  EFI_STATUS  Status;
  EFI_EVENT   Event;
  VOID        *RegistrationLocal;

  if ((Name == NULL) || (NotifyFunction == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  Status = gBS->CreateEvent (EVT_NOTIFY_SIGNAL, NotifyTpl, NotifyFunction, (VOID *)NotifyContext, &Event);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // The service must have a place to store the registration key, so a local takes it when the
  // caller does not want it.
  return gBS->RegisterProtocolNotify (
                (EFI_GUID *)Name,
                Event,
                (Registration != NULL) ? (VOID **)Registration : &RegistrationLocal
                );
}

EFI_STATUS
EFIAPI
EfiNamedEventSignal (
  IN CONST EFI_GUID  *Name
  )
{
  EFI_STATUS  Status;
  EFI_HANDLE  Handle = NULL;

  // A NULL handle makes the service create a new one. Installing the GUID signals the events
  // registered for it; the interface is NULL because only the installation matters.
  Status = gBS->InstallProtocolInterface (&Handle, (EFI_GUID *)Name, EFI_NATIVE_INTERFACE, NULL);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // Removing the only protocol on the handle also deletes the handle, so a signal leaves nothing
  // in the handle database.
  return gBS->UninstallProtocolInterface (Handle, (EFI_GUID *)Name, NULL);
}

EFI_STATUS
EFIAPI
EfiCreateEventReadyToBootEx (
  IN  EFI_TPL           NotifyTpl,
  IN  EFI_EVENT_NOTIFY  NotifyFunction   OPTIONAL,
  IN  VOID              *NotifyContext   OPTIONAL,
  OUT EFI_EVENT         *ReadyToBootEvent
  )
{
  if (ReadyToBootEvent == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  return gBS->CreateEventEx (
                EVT_NOTIFY_SIGNAL,
                NotifyTpl,
                NotifyFunction,
                NotifyContext,
                &gEfiEventReadyToBootGuid,
                ReadyToBootEvent
                );
}

// Gives EVT_NOTIFY_SIGNAL the notify function it requires when the caller only wants a member of
// the group.
STATIC
VOID
EFIAPI
InternalEmptyFunction (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
}

EFI_STATUS
EFIAPI
EfiCreateEventReadyToBoot (
  OUT EFI_EVENT  *ReadyToBootEvent
  )
{
  return EfiCreateEventReadyToBootEx (TPL_CALLBACK, InternalEmptyFunction, NULL, ReadyToBootEvent);
}

VOID
EFIAPI
EfiSignalEventReadyToBoot (
  VOID
  )
{
  EFI_EVENT  Event;

  // Signalling any member signals the whole event group, so a short-lived event is enough to run
  // the ReadyToBoot notifies of other drivers.
  if (!EFI_ERROR (EfiCreateEventReadyToBoot (&Event))) {
    gBS->SignalEvent (Event);
    gBS->CloseEvent (Event);
  }
}

// Returns the pointer held in the system table, not a copy, so the caller must not free it. The
// first matching GUID wins; without a match *Table is NULL.
EFI_STATUS
EFIAPI
EfiGetSystemConfigurationTable (
  IN  EFI_GUID  *TableGuid,
  OUT VOID      **Table
  )
{
  if ((TableGuid == NULL) || (Table == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  *Table = NULL;
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    if (CompareGuid (TableGuid, &gST->ConfigurationTable[Index].VendorGuid)) {
      *Table = gST->ConfigurationTable[Index].VendorTable;
      return EFI_SUCCESS;
    }
  }

  return EFI_NOT_FOUND;
}

EFI_STATUS
EFIAPI
GetVariable2 (
  IN  CONST CHAR16    *Name,
  IN  CONST EFI_GUID  *Guid,
  OUT VOID            **Value,
  OUT UINTN           *Size    OPTIONAL
  )
{
  EFI_STATUS  Status;
  UINTN       BufferSize = 0;

  if ((Name == NULL) || (Guid == NULL) || (Value == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  *Value = NULL;
  if (Size != NULL) {
    *Size = 0;
  }

  // A size of zero makes this a probe: for an existing variable the service answers
  // EFI_BUFFER_TOO_SMALL and puts the needed byte count in BufferSize. Other results, such as
  // EFI_NOT_FOUND, go back with *Value still NULL.
  Status = gRT->GetVariable ((CHAR16 *)Name, (EFI_GUID *)Guid, NULL, &BufferSize, *Value);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }

  *Value = AllocateZeroPool (BufferSize);
  if (*Value == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Status = gRT->GetVariable ((CHAR16 *)Name, (EFI_GUID *)Guid, NULL, &BufferSize, *Value);
  // The variable can change between the two calls, so the second one may fail too; the buffer is
  // then released and *Value reset so that the caller never holds a freed pointer.
  if (EFI_ERROR (Status)) {
    FreePool (*Value);
    *Value = NULL;
    return Status;
  }

  if (Size != NULL) {
    *Size = BufferSize;
  }

  return Status;
}

EFI_STATUS
EFIAPI
GetEfiGlobalVariable2 (
  IN  CONST CHAR16  *Name,
  OUT VOID          **Value,
  OUT UINTN         *Size   OPTIONAL
  )
{
  return GetVariable2 (Name, &gEfiGlobalVariableGuid, Value, Size);
}
