/** @file
  ReportStatusCode for a runtime driver. The status code runtime protocol is
  looked up while boot services are available (at the first report, again
  at later ones while it is missing, and at ExitBootServices); its pointer
  is converted when the firmware switches to virtual addresses. After
  ExitBootServices no boot service is called: without a protocol found by
  then, reports are dropped.
**/
#include <Uefi.h>
#include <Library/ReportStatusCodeLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/StatusCode.h>

// Reports pass through ReportStatusCodeEx, which checks the arguments, gets the protocol from
// InternalStatusCodeProtocol and puts a header in front of any extended data. The protocol pointer
// and the exit flag are shared with two event callbacks, one ending the lookups and one converting
// the pointer. The constructor has to run first, because it stores the runtime services and
// registers both callbacks; the destructor closes the events so that neither can fire into an
// unloaded image.
STATIC EFI_STATUS_CODE_PROTOCOL  *mStatusCode;
STATIC EFI_RUNTIME_SERVICES      *mStatusCodeRT;
// Never cleared once set: from then on gBS must not be used, and InternalStatusCodeProtocol
// returns whatever pointer it has.
STATIC BOOLEAN                   mAfterExitBootServices;
STATIC EFI_EVENT                 mStatusCodeExitEvent;
STATIC EFI_EVENT                 mStatusCodeVirtualEvent;

STATIC
EFI_STATUS_CODE_PROTOCOL *
InternalStatusCodeProtocol (
  VOID
  )
{
  // The status of the lookup is not needed: a pointer that is still NULL tells the caller enough
  // and makes the next call try again.
  if ((mStatusCode == NULL) && !mAfterExitBootServices) {
    gBS->LocateProtocol (&gEfiStatusCodeRuntimeProtocolGuid, NULL, (VOID **)&mStatusCode);
  }

  return mStatusCode;
}

STATIC
VOID
EFIAPI
ReportStatusCodeLibExitBootServices (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  //
  // The last chance to find the protocol; LocateProtocol allocates nothing.
  //
  InternalStatusCodeProtocol ();
  // Must follow the lookup, because the flag turns it off.
  mAfterExitBootServices = TRUE;
}

STATIC
VOID
EFIAPI
ReportStatusCodeLibVirtualAddressChange (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  // With no protocol there is no address to convert. Only the pointer to the interface is changed
  // here, not the function pointer inside it.
  if (mStatusCode != NULL) {
    mStatusCodeRT->ConvertPointer (0, (VOID **)&mStatusCode);
  }
}

EFI_STATUS
EFIAPI
RuntimeDxeReportStatusCodeLibConstructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;

  //
  // ConvertPointer runs only inside SetVirtualAddressMap, in physical mode:
  // the table as handed over stays usable for it.
  //
  mStatusCodeRT = SystemTable->RuntimeServices;
  Status        = SystemTable->BootServices->CreateEventEx (
                                               EVT_NOTIFY_SIGNAL,
                                               TPL_NOTIFY,
                                               ReportStatusCodeLibExitBootServices,
                                               NULL,
                                               &gEfiEventExitBootServicesGuid,
                                               &mStatusCodeExitEvent
                                               );
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = SystemTable->BootServices->CreateEventEx (
                                        EVT_NOTIFY_SIGNAL,
                                        TPL_NOTIFY,
                                        ReportStatusCodeLibVirtualAddressChange,
                                        NULL,
                                        &gEfiEventVirtualAddressChangeGuid,
                                        &mStatusCodeVirtualEvent
                                        );
  if (EFI_ERROR (Status)) {
    // Takes back the first event, so that a failed constructor leaves no callback registered.
    SystemTable->BootServices->CloseEvent (mStatusCodeExitEvent);
    mStatusCodeExitEvent = NULL;
  }

  return Status;
}

EFI_STATUS
EFIAPI
RuntimeDxeReportStatusCodeLibDestructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  // The handle is NULL if the constructor already closed this event, and clearing it after the
  // close keeps it from being closed twice.
  if (mStatusCodeExitEvent != NULL) {
    SystemTable->BootServices->CloseEvent (mStatusCodeExitEvent);
    mStatusCodeExitEvent = NULL;
  }

  if (mStatusCodeVirtualEvent != NULL) {
    SystemTable->BootServices->CloseEvent (mStatusCodeVirtualEvent);
    mStatusCodeVirtualEvent = NULL;
  }

  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
ReportStatusCodeEx (
  IN EFI_STATUS_CODE_TYPE   Type,
  IN EFI_STATUS_CODE_VALUE  Value,
  IN UINT32                 Instance,
  IN CONST EFI_GUID         *CallerId          OPTIONAL,
  IN CONST EFI_GUID         *ExtendedDataGuid  OPTIONAL,
  IN CONST VOID             *ExtendedData      OPTIONAL,
  IN UINTN                  ExtendedDataSize
  )
{
  // On the stack because pool allocation is a boot service and reports may come after
  // ExitBootServices; the UINT64 elements align the header.
  UINT64                    Buffer[REPORT_STATUS_CODE_MAX_DATA / sizeof (UINT64)];
  EFI_STATUS_CODE_DATA      *Data;
  EFI_STATUS_CODE_PROTOCOL  *StatusCode;

  // Data and a nonzero size must come together, and data needs a GUID to name its type; a GUID
  // without data is accepted and ignored. The last test keeps the header and the data within
  // Buffer, which the CopyMem below relies on.
  if (((ExtendedData == NULL) != (ExtendedDataSize == 0)) ||
      ((ExtendedData != NULL) && (ExtendedDataGuid == NULL)) ||
      (ExtendedDataSize > sizeof (Buffer) - sizeof (EFI_STATUS_CODE_DATA)))
  {
    return EFI_INVALID_PARAMETER;
  }

  StatusCode = InternalStatusCodeProtocol ();
  if (StatusCode == NULL) {
    return EFI_UNSUPPORTED;
  }

  if (ExtendedData == NULL) {
    return StatusCode->ReportStatusCode (Type, Value, Instance, CallerId, NULL);
  }

  Data             = (EFI_STATUS_CODE_DATA *)Buffer;
  // Header and payload are counted apart: 12 bytes of extended data give a HeaderSize of 20, a
  // Size of 12, and a payload that starts at byte 20, which is Data + 1.
  Data->HeaderSize = (UINT16)sizeof (EFI_STATUS_CODE_DATA);
  Data->Size       = (UINT16)ExtendedDataSize;
  CopyGuid (&Data->Type, ExtendedDataGuid);
  CopyMem (Data + 1, ExtendedData, ExtendedDataSize);
  return StatusCode->ReportStatusCode (Type, Value, Instance, CallerId, Data);
}

EFI_STATUS
EFIAPI
ReportStatusCode (
  IN EFI_STATUS_CODE_TYPE   Type,
  IN EFI_STATUS_CODE_VALUE  Value
  )
{
  return ReportStatusCodeEx (Type, Value, 0, NULL, NULL, NULL, 0);
}
