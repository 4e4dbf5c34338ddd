/** @file
  Boot and runtime services through this tree's tables and libraries:
  protocols and their notifications, events, TPL and timers, variables,
  pool and pages, and the graphics output protocol.
**/
#include "UefiLayerCheck.h"
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/GraphicsOutput.h>

//
// GUIDs of this application only: two test protocols, an event group and
// the vendor of the test variable.
//
STATIC EFI_GUID  mTestProtocolGuid    = { 0x14568d40, 0x7f04, 0x40b6, { 0x86, 0xc3, 0x1f, 0x9a, 0x4a, 0xe8, 0x04, 0x2a } };
// Installed beside the first test protocol on the second handle. No notification is registered for
// it, so it never counts in NOTIFY_RECORD.
STATIC EFI_GUID  mOtherProtocolGuid   = { 0x325bf2c9, 0x6241, 0x4b85, { 0xb8, 0xbf, 0x43, 0x84, 0x3c, 0xa7, 0x44, 0xf5 } };
STATIC EFI_GUID  mTestEventGroupGuid  = { 0x8cc12366, 0x96b4, 0x4a5a, { 0x90, 0x41, 0xb0, 0x30, 0x18, 0x0d, 0x25, 0xa1 } };
STATIC EFI_GUID  mTestVariableGuid    = { 0x988bef97, 0xb445, 0x4f24, { 0x93, 0xcf, 0x24, 0x2a, 0x50, 0x96, 0xb1, 0x94 } };
STATIC EFI_GUID  mTestNamedEventGuid  = { 0x2841606f, 0x880f, 0x4873, { 0x96, 0xaa, 0x42, 0xd5, 0x96, 0x7c, 0x63, 0x58 } };

//
// ----------------------------------------------------------- protocols
//

typedef struct {
  UINT64  Signature;
  UINTN   Value;
} TEST_PROTOCOL;

#define TEST_PROTOCOL_SIGNATURE  SIGNATURE_64 ('Z','V','L','A','Y','E','R','C')

//
// What the protocol notify function saw.
//
typedef struct {
  // Filled in when the notification is registered and passed to LocateProtocol by the notify
  // function, which uses it to ask for new instances only.
  VOID           *Registration;
  UINTN          Calls;
  // A running total over all calls. Uninstalling does not lower it, so the checks expect 0, 1, 2
  // and 3 in turn.
  UINTN          Found;
  TEST_PROTOCOL  *Last;
} NOTIFY_RECORD;

STATIC
VOID
EFIAPI
TestProtocolNotify (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  NOTIFY_RECORD  *Record;
  VOID           *Interface;

  Record = (NOTIFY_RECORD *)Context;
  Record->Calls++;
  //
  // Each registration hands out every new instance once.
  //
  while (!EFI_ERROR (gBS->LocateProtocol (&mTestProtocolGuid, Record->Registration, &Interface))) {
    // The loop ends because the registration moves past each instance it returns. With a NULL
    // registration LocateProtocol would find the same interface again and again.
    Record->Found++;
    Record->Last = (TEST_PROTOCOL *)Interface;
  }
}

// A linear search, used because the order of the handles in a firmware list is not assumed. An
// empty list gives FALSE.
STATIC
BOOLEAN
HandleInList (
  IN EFI_HANDLE  Handle,
  IN EFI_HANDLE  *List,
  IN UINTN       Count
  )
{
  UINTN  Index;

  for (Index = 0; Index < Count; Index++) {
    if (List[Index] == Handle) {
      return TRUE;
    }
  }

  return FALSE;
}

VOID
CheckProtocols (
  VOID
  )
{
  CHECK          Check ("protocol");
  NOTIFY_RECORD  Record;
  EFI_EVENT      NotifyEvent;
  // The protocol database keeps the addresses of these locals, so they have to be uninstalled
  // before the function returns.
  TEST_PROTOCOL  First  = { TEST_PROTOCOL_SIGNATURE, 1 };
  TEST_PROTOCOL  Second = { TEST_PROTOCOL_SIGNATURE, 2 };
  TEST_PROTOCOL  Third  = { TEST_PROTOCOL_SIGNATURE, 3 };
  TEST_PROTOCOL  Other  = { TEST_PROTOCOL_SIGNATURE, 4 };
  EFI_HANDLE     Handle;
  EFI_HANDLE     MultiHandle;
  EFI_HANDLE     *Handles;
  UINTN          HandleCount;
  EFI_GUID       **Guids;
  UINTN          GuidCount;
  VOID           *Interface;
  EFI_STATUS     Status;

  // Has to come before the event is created, since the notify function already runs and counts
  // during creation.
  ZeroMem (&Record, sizeof (Record));
  // A NULL handle makes the install services create a new handle and store it here.
  Handle      = NULL;
  MultiHandle = NULL;

  //
  // UefiLib's notify event is signalled once at once; nothing is there yet.
  //
  NotifyEvent = EfiCreateProtocolNotifyEvent (&mTestProtocolGuid, TPL_CALLBACK, TestProtocolNotify, &Record, &Record.Registration);
  if (!Check.Expect (NotifyEvent != NULL, "EfiCreateProtocolNotifyEvent failed")) {
    Check.Report ();
    return;
  }

  // The one call comes from UefiLib's own signal and found no instance, which gives the base for
  // the counts below.
  Check.ExpectValue (Record.Calls, 1, "notify calls after registration");
  Check.ExpectValue (Record.Found, 0, "instances before install");

  Status = gBS->InstallProtocolInterface (&Handle, &mTestProtocolGuid, EFI_NATIVE_INTERFACE, &First);
  if (!Check.ExpectStatus (Status, EFI_SUCCESS, "InstallProtocolInterface")) {
    // The event holds a pointer to Record on this stack frame, so it must be closed before this
    // early return.
    gBS->CloseEvent (NotifyEvent);
    Check.Report ();
    return;
  }

  Check.Expect (Handle != NULL, "InstallProtocolInterface made no handle");
  // The install signals the event, and at TPL_APPLICATION a TPL_CALLBACK notification runs before
  // the service returns. The record can therefore be checked at once, without waiting.
  Check.ExpectValue (Record.Found, 1, "notified instances after install");
  Check.Expect (Record.Last == &First, "notify located another interface");

  // Reset before each lookup, so that a pointer left by the previous one cannot make the
  // comparison pass.
  Interface = NULL;
  Check.ExpectStatus (gBS->LocateProtocol (&mTestProtocolGuid, NULL, &Interface), EFI_SUCCESS, "LocateProtocol");
  Check.Expect (Interface == &First, "LocateProtocol returned another interface");
  Interface = NULL;
  Check.ExpectStatus (gBS->HandleProtocol (Handle, &mTestProtocolGuid, &Interface), EFI_SUCCESS, "HandleProtocol");
  Check.Expect (Interface == &First, "HandleProtocol returned another interface");
  Interface = NULL;
  // A GET_PROTOCOL open needs no CloseProtocol and does not stand in the way of the reinstall and
  // uninstall that follow.
  Status    = gBS->OpenProtocol (Handle, &mTestProtocolGuid, &Interface, gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  Check.ExpectStatus (Status, EFI_SUCCESS, "OpenProtocol GET_PROTOCOL");
  Check.Expect (Interface == &First, "OpenProtocol returned another interface");

  // From here on Second is the interface on Handle. The notification treats it as a new instance,
  // and the later uninstall has to name Second, not First.
  Status = gBS->ReinstallProtocolInterface (Handle, &mTestProtocolGuid, &First, &Second);
  Check.ExpectStatus (Status, EFI_SUCCESS, "ReinstallProtocolInterface");
  Check.ExpectValue (Record.Found, 2, "notified instances after reinstall");
  Check.Expect (Record.Last == &Second, "notify after reinstall located another interface");

  //
  // The variadic services, across the firmware's calling convention.
  //
  Status = gBS->InstallMultipleProtocolInterfaces (&MultiHandle, &mTestProtocolGuid, &Third, &mOtherProtocolGuid, &Other, NULL);
  // The argument list is GUID and interface pairs ended by NULL. Only Third raises the count, from
  // 2 to 3, because Other has the GUID without a notification.
  Check.ExpectStatus (Status, EFI_SUCCESS, "InstallMultipleProtocolInterfaces");
  Check.ExpectValue (Record.Found, 3, "notified instances after InstallMultipleProtocolInterfaces");
  Check.Expect (Record.Last == &Third, "notify after InstallMultipleProtocolInterfaces located another interface");

  Handles     = NULL;
  HandleCount = 0;
  Status      = gBS->LocateHandleBuffer (ByProtocol, &mTestProtocolGuid, NULL, &HandleCount, &Handles);
  if (Check.ExpectStatus (Status, EFI_SUCCESS, "LocateHandleBuffer ByProtocol")) {
    // Handle and MultiHandle are the two holders at this point; Second is on the one and Third on
    // the other.
    Check.ExpectValue (HandleCount, 2, "handles with the test protocol");
    Check.Expect (HandleInList (Handle, Handles, HandleCount) && HandleInList (MultiHandle, Handles, HandleCount), "LocateHandleBuffer misses a handle");
    // The firmware allocated the list from pool and leaves it to the caller to free.
    FreePool (Handles);
  }

  Guids     = NULL;
  GuidCount = 0;
  Status    = gBS->ProtocolsPerHandle (MultiHandle, &Guids, &GuidCount);
  if (Check.ExpectStatus (Status, EFI_SUCCESS, "ProtocolsPerHandle")) {
    Check.ExpectValue (GuidCount, 2, "protocols on the second handle");
    // The count is tested first, so Guids[1] is read only when there is a second entry. Both
    // orders are accepted.
    Check.Expect (
      GuidCount == 2 &&
      ((CompareGuid (Guids[0], &mTestProtocolGuid) && CompareGuid (Guids[1], &mOtherProtocolGuid)) ||
       (CompareGuid (Guids[1], &mTestProtocolGuid) && CompareGuid (Guids[0], &mOtherProtocolGuid))),
      "ProtocolsPerHandle lists other GUIDs"
      );
    // Only the array belongs to the caller; the GUIDs its entries point to stay with the firmware.
    FreePool (Guids);
  }

  Interface = NULL;
  Check.ExpectStatus (gBS->LocateProtocol (&mOtherProtocolGuid, NULL, &Interface), EFI_SUCCESS, "LocateProtocol of the second protocol");
  Check.Expect (Interface == &Other, "LocateProtocol of the second protocol returned another interface");

  // Each interface pointer must be the one installed under that GUID, or the service refuses. With
  // its last protocol gone the handle itself disappears.
  Status = gBS->UninstallMultipleProtocolInterfaces (MultiHandle, &mTestProtocolGuid, &Third, &mOtherProtocolGuid, &Other, NULL);
  Check.ExpectStatus (Status, EFI_SUCCESS, "UninstallMultipleProtocolInterfaces");
  Status = gBS->UninstallProtocolInterface (Handle, &mTestProtocolGuid, &Second);
  Check.ExpectStatus (Status, EFI_SUCCESS, "UninstallProtocolInterface");
  // EFI_NOT_FOUND shows that neither handle still offers the protocol. Only the status counts
  // here; Interface is not looked at.
  Check.ExpectStatus (gBS->LocateProtocol (&mTestProtocolGuid, NULL, &Interface), EFI_NOT_FOUND, "LocateProtocol after uninstall");
  Check.ExpectStatus (gBS->LocateProtocol (&mOtherProtocolGuid, NULL, &Interface), EFI_NOT_FOUND, "LocateProtocol of the second protocol after uninstall");

  // Closed last, while Record still exists, so no later notification can write into a stack frame
  // that is gone.
  Check.ExpectStatus (gBS->CloseEvent (NotifyEvent), EFI_SUCCESS, "CloseEvent of the notify event");
  Check.Report ();
}

//
// -------------------------------------------------------------- events
//

typedef struct {
  UINTN      Calls;
  // Besides the comparison with the signalled event, this gives the named event test its only
  // access to an event that UefiLib created.
  EFI_EVENT  LastEvent;
  EFI_TPL    TplSeen;
} EVENT_RECORD;

STATIC
VOID
EFIAPI
RecordNotify (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  EVENT_RECORD  *Record;
  EFI_TPL       Tpl;

  Record = (EVENT_RECORD *)Context;
  Record->Calls++;
  Record->LastEvent = Event;
  //
  // The TPL a notify function runs at: raising to it again returns it.
  //
  Tpl = gBS->RaiseTPL (TPL_HIGH_LEVEL);
  // Restored at once, because interrupts are off at TPL_HIGH_LEVEL and the notify function must
  // leave at the level it came in with.
  gBS->RestoreTPL (Tpl);
  Record->TplSeen = Tpl;
}

VOID
CheckEvents (
  VOID
  )
{
  CHECK         Check ("events");
  EVENT_RECORD  Signal;
  EVENT_RECORD  Wait;
  EVENT_RECORD  GroupA;
  EVENT_RECORD  GroupB;
  EVENT_RECORD  Named;
  EFI_EVENT     SignalEvent;
  EFI_EVENT     WaitEvent;
  EFI_EVENT     GroupEventA;
  EFI_EVENT     GroupEventB;
  EFI_TPL       OldTpl;
  EFI_STATUS    Status;

  // Each event has a record of its own as context, so calls for one cannot be counted for another.
  ZeroMem (&Signal, sizeof (Signal));
  ZeroMem (&Wait, sizeof (Wait));
  ZeroMem (&GroupA, sizeof (GroupA));
  ZeroMem (&GroupB, sizeof (GroupB));
  ZeroMem (&Named, sizeof (Named));

  //
  // A notify-signal event runs at once from TPL_APPLICATION, at its own
  // TPL, with its context; raised above its TPL it waits for RestoreTPL.
  //
  Status = gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, &Signal, &SignalEvent);
  if (Check.ExpectStatus (Status, EFI_SUCCESS, "CreateEvent EVT_NOTIFY_SIGNAL")) {
    Check.ExpectStatus (gBS->SignalEvent (SignalEvent), EFI_SUCCESS, "SignalEvent");
    // From TPL_APPLICATION the notification has run by the time SignalEvent returns, so the count
    // is already 1.
    Check.ExpectValue (Signal.Calls, 1, "notify calls after SignalEvent");
    Check.Expect (Signal.LastEvent == SignalEvent, "notify got another event");
    Check.ExpectValue (Signal.TplSeen, TPL_CALLBACK, "TPL inside the notify function");

    // TPL_NOTIFY is above TPL_CALLBACK, so the signal below can only queue the notification.
    OldTpl = gBS->RaiseTPL (TPL_NOTIFY);
    Check.ExpectValue (OldTpl, TPL_APPLICATION, "TPL of the application");
    gBS->SignalEvent (SignalEvent);
    Check.ExpectValue (Signal.Calls, 1, "notify ran while the TPL was raised above it");
    // RestoreTPL dispatches what is pending before it returns, which takes the count from 1 to 2.
    gBS->RestoreTPL (OldTpl);
    Check.ExpectValue (Signal.Calls, 2, "notify calls after RestoreTPL");
    Check.ExpectStatus (gBS->CloseEvent (SignalEvent), EFI_SUCCESS, "CloseEvent");
  }

  //
  // A notify-wait event: CheckEvent runs the notify function and reports
  // the signalled state once.
  //
  Status = gBS->CreateEvent (EVT_NOTIFY_WAIT, TPL_CALLBACK, RecordNotify, &Wait, &WaitEvent);
  if (Check.ExpectStatus (Status, EFI_SUCCESS, "CreateEvent EVT_NOTIFY_WAIT")) {
    // CheckEvent runs the notify function to give it a chance to signal the event. RecordNotify
    // only records, so the event stays unsignalled and the answer is EFI_NOT_READY.
    Check.ExpectStatus (gBS->CheckEvent (WaitEvent), EFI_NOT_READY, "CheckEvent before the signal");
    // A lower bound only; how often the firmware calls a wait notification is not fixed by this
    // check.
    Check.Expect (Wait.Calls >= 1, "CheckEvent did not run the wait notify function");
    gBS->SignalEvent (WaitEvent);
    // A successful check also clears the signalled state, which is why the next identical call
    // expects EFI_NOT_READY.
    Check.ExpectStatus (gBS->CheckEvent (WaitEvent), EFI_SUCCESS, "CheckEvent after the signal");
    Check.ExpectStatus (gBS->CheckEvent (WaitEvent), EFI_NOT_READY, "CheckEvent a second time");
    gBS->CloseEvent (WaitEvent);
  }

  //
  // An event group: signalling one member notifies every member.
  //
  Status = gBS->CreateEventEx (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, &GroupA, &mTestEventGroupGuid, &GroupEventA);
  if (Check.ExpectStatus (Status, EFI_SUCCESS, "CreateEventEx")) {
    // The second member has a higher TPL than the first, so TplSeen can show that each member runs
    // at its own level and not at that of the signalled one.
    Status = gBS->CreateEventEx (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, RecordNotify, &GroupB, &mTestEventGroupGuid, &GroupEventB);
    if (Check.ExpectStatus (Status, EFI_SUCCESS, "CreateEventEx second member")) {
      // GroupEventB is never signalled itself; its count can only come from the shared group GUID.
      gBS->SignalEvent (GroupEventA);
      Check.ExpectValue (GroupA.Calls, 1, "first group member notify calls");
      Check.ExpectValue (GroupB.Calls, 1, "second group member notify calls");
      Check.ExpectValue (GroupB.TplSeen, TPL_NOTIFY, "TPL of the second group member");
      gBS->CloseEvent (GroupEventB);
    }

    gBS->CloseEvent (GroupEventA);
  }

  //
  // UefiLib's named events (a protocol notification underneath).
  //
  Status = EfiNamedEventListen (&mTestNamedEventGuid, TPL_CALLBACK, RecordNotify, &Named, NULL);
  if (Check.ExpectStatus (Status, EFI_SUCCESS, "EfiNamedEventListen")) {
    // The signal installs the GUID as a protocol on a new handle for a moment and removes it
    // again. The installation is what triggers the listener, once.
    Check.ExpectStatus (EfiNamedEventSignal (&mTestNamedEventGuid), EFI_SUCCESS, "EfiNamedEventSignal");
    Check.ExpectValue (Named.Calls, 1, "named event notify calls");
    // EfiNamedEventListen does not return its event, so it is taken from the record. It must be
    // closed because its context points to Named on this stack; if the notification never ran,
    // there is no handle to close.
    if (Named.LastEvent != NULL) {
      gBS->CloseEvent (Named.LastEvent);
    }
  }

  Check.Report ();
}

//
// --------------------------------------------------------------- timer
//

#define TIMER_100NS_PER_MS  10000ULL

VOID
CheckTimer (
  VOID
  )
{
  CHECK         Check ("timer");
  EVENT_RECORD  Ticks;
  EFI_EVENT     Periodic;
  EFI_EVENT     Waits[2];
  UINTN         Index;
  UINTN         Seen;
  EFI_STATUS    Status;

  ZeroMem (&Ticks, sizeof (Ticks));

  //
  // A 10 ms periodic timer over a 300 ms stall: about 30 ticks. The bounds
  // are wide, since QEMU without KVM can lag; a timer that never fires or
  // a period taken in the wrong unit falls outside them.
  //
  Status = gBS->CreateEvent (EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, &Ticks, &Periodic);
  if (Check.ExpectStatus (Status, EFI_SUCCESS, "CreateEvent EVT_TIMER")) {
    // SetTimer counts in units of 100 ns: 10 * 10000 = 100000 units are 10 ms.
    Check.ExpectStatus (gBS->SetTimer (Periodic, TimerPeriodic, 10 * TIMER_100NS_PER_MS), EFI_SUCCESS, "SetTimer TimerPeriodic");
    // Stall counts in microseconds, unlike SetTimer. The TPL stays at TPL_APPLICATION, so the
    // callbacks can run during the stall.
    gBS->Stall (300 * 1000);
    // Taken before the cancel, so the time spent in that call and its check does not add to the
    // measured ticks.
    Seen = Ticks.Calls;
    Check.ExpectStatus (gBS->SetTimer (Periodic, TimerCancel, 0), EFI_SUCCESS, "SetTimer TimerCancel");
    if (Seen < 3 || Seen > 100) {
      Check.Fail ().Add ("periodic 10 ms timer ticked ").Dec (Seen).Add (" times in 300 ms");
    }

    // Read again because a tick may have arrived between the first reading and the cancel. The
    // comparison after the stall must start from the count at rest.
    Seen = Ticks.Calls;
    // 50 ms would be five more periods, enough for a timer that is still running to show.
    gBS->Stall (50 * 1000);
    Check.ExpectValue (Ticks.Calls, Seen, "ticks after TimerCancel");
    gBS->CloseEvent (Periodic);
    Check.Note ().Dec (Seen).Add (" ticks of 10 ms in 300 ms");
  }

  //
  // WaitForEvent on two relative timers returns the index of the sooner.
  //
  Waits[0] = NULL;
  // The closing loop takes NULL to mean that the event was not created.
  Waits[1] = NULL;
  // No notify function is given: WaitForEvent does not accept EVT_NOTIFY_SIGNAL events, and a
  // plain timer is simply signalled when due.
  Status   = gBS->CreateEvent (EVT_TIMER, 0, NULL, NULL, &Waits[0]);
  Check.ExpectStatus (Status, EFI_SUCCESS, "CreateEvent plain timer");
  Status = gBS->CreateEvent (EVT_TIMER, 0, NULL, NULL, &Waits[1]);
  Check.ExpectStatus (Status, EFI_SUCCESS, "CreateEvent plain timer");
  // Skipped after a failure, which keeps an event that was not created out of SetTimer and
  // WaitForEvent.
  if (Check.Passed ()) {
    // The later timer is put first on purpose. The expected index is then 1, which a service that
    // just returned the first entry would not give.
    gBS->SetTimer (Waits[0], TimerRelative, 5000 * TIMER_100NS_PER_MS);
    gBS->SetTimer (Waits[1], TimerRelative, 30 * TIMER_100NS_PER_MS);
    Check.ExpectStatus (gBS->CheckEvent (Waits[1]), EFI_NOT_READY, "CheckEvent of a timer not yet due");
    // Neither valid index, so an output that was never written shows up in the check.
    Index  = 99;
    Status = gBS->WaitForEvent (2, Waits, &Index);
    Check.ExpectStatus (Status, EFI_SUCCESS, "WaitForEvent");
    Check.ExpectValue (Index, 1, "WaitForEvent index");
    // Still pending after the wait, which shows that the 30 ms timer ended it and not the 5 s one.
    Check.ExpectStatus (gBS->CheckEvent (Waits[0]), EFI_NOT_READY, "CheckEvent of the 5 s timer");
  }

  // Also stops the 5 s timer, which is still running at this point, before its event goes away.
  for (Index = 0; Index < 2; Index++) {
    if (Waits[Index] != NULL) {
      gBS->CloseEvent (Waits[Index]);
    }
  }

  Check.Report ();
}

//
// ----------------------------------------------------------- variables
//

#define TEST_VARIABLE_ATTRIBUTES \
  (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)

// The runtime services declare the name without CONST, so the calls cast it; the array itself is
// not changed.
STATIC CONST CHAR16  mTestVariableName[] = u"ZvLayerCheck";

//
// Walks the variable names with GetNextVariableName until Name/Guid shows.
//
STATIC
BOOLEAN
FindVariableName (
  IN OUT CHECK         &Check,
  IN CONST CHAR16      *Name,
  IN CONST EFI_GUID    *Guid
  )
{
  CHAR16      *Buffer;
  UINTN       BufferSize;
  UINTN       Size;
  EFI_GUID    Vendor;
  EFI_STATUS  Status;
  UINTN       Count;
  BOOLEAN     Found;

  // The size is in bytes, 32 characters. It is only a start and grows when a longer name comes up.
  BufferSize = 64;
  // The zero fill is needed: an empty name tells GetNextVariableName to start from the first
  // variable.
  Buffer     = (CHAR16 *)AllocateZeroPool (BufferSize);
  if (Buffer == NULL) {
    return FALSE;
  }

  Found = FALSE;
  ZeroMem (&Vendor, sizeof (Vendor));
  // The limit ends the walk even if the firmware never reports the end of its list.
  for (Count = 0; Count < 4096 && !Found; Count++) {
    // The service overwrites Size with the length of the name it returned, so the real capacity is
    // set again for each call.
    Size   = BufferSize;
    Status = gRT->GetNextVariableName (&Size, Buffer, &Vendor);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      CHAR16  *Larger;

      // A size that is not larger would make the retry fail in the same way.
      if (!Check.Expect (Size > BufferSize, "GetNextVariableName asked for no more room")) {
        break;
      }

      // Buffer holds the previous name, which is the key for the next one, so the contents must
      // move to the larger block. ReallocatePool also frees the old block. If it fails, the old
      // one stays valid and is freed at the end.
      Larger = (CHAR16 *)ReallocatePool (BufferSize, Size, Buffer);
      if (Larger == NULL) {
        break;
      }

      Buffer     = Larger;
      BufferSize = Size;
      // Repeats the request with the same key; the call that ran out of room did not advance the
      // walk.
      Status     = gRT->GetNextVariableName (&Size, Buffer, &Vendor);
    }

    // The regular end of the list. It is not recorded as a failure here; the caller judges the
    // FALSE.
    if (Status == EFI_NOT_FOUND) {
      break;
    }

    if (!Check.ExpectStatus (Status, EFI_SUCCESS, "GetNextVariableName")) {
      break;
    }

    // Both parts have to match, since another vendor may use the same name. Buffer and Vendor are
    // left as they are because the next call continues from them.
    Found = (StrCmp (Buffer, Name) == 0) && CompareGuid (&Vendor, Guid);
  }

  FreePool (Buffer);
  return Found;
}

VOID
CheckVariables (
  VOID
  )
{
  CHECK       Check ("variable");
  UINT8       Data[37];
  UINT8       ReadBack[64];
  UINTN       Size;
  UINT32      Attributes;
  UINT64      MaximumStorage;
  UINT64      RemainingStorage;
  UINT64      MaximumSize;
  VOID        *Copy;
  EFI_STATUS  Status;
  UINTN       Index;

  for (Index = 0; Index < sizeof (Data); Index++) {
    // Index * 7 reaches at most 252, so all 37 bytes differ and a shifted or repeated byte is
    // noticed. Index 1 gives 0xA5 ^ 7 = 0xA2.
    Data[Index] = (UINT8)(0xA5 ^ (Index * 7));
  }

  // The variable is non-volatile and would outlast a reset, so it is deleted again at the end. One
  // left over from an earlier run is overwritten.
  Status = gRT->SetVariable ((CHAR16 *)mTestVariableName, &mTestVariableGuid, TEST_VARIABLE_ATTRIBUTES, sizeof (Data), Data);
  if (!Check.ExpectStatus (Status, EFI_SUCCESS, "SetVariable")) {
    Check.Report ();
    return;
  }

  // Deliberately too small for 37 bytes. The service must then store the needed size in Size,
  // which callers rely on to allocate a buffer.
  Size   = 4;
  Status = gRT->GetVariable ((CHAR16 *)mTestVariableName, &mTestVariableGuid, &Attributes, &Size, ReadBack);
  Check.ExpectStatus (Status, EFI_BUFFER_TOO_SMALL, "GetVariable into 4 bytes");
  Check.ExpectValue (Size, sizeof (Data), "size GetVariable asks for");

  // Set again since the failed call changed it. The buffer is larger than the data, so a returned
  // 37 is the real length and not just the capacity.
  Size       = sizeof (ReadBack);
  Attributes = 0;
  // Cleared so that the comparison can only succeed on bytes this call delivered.
  SetMem (ReadBack, sizeof (ReadBack), 0);
  Status = gRT->GetVariable ((CHAR16 *)mTestVariableName, &mTestVariableGuid, &Attributes, &Size, ReadBack);
  if (Check.ExpectStatus (Status, EFI_SUCCESS, "GetVariable")) {
    Check.ExpectValue (Size, sizeof (Data), "size read back");
    Check.ExpectValue (Attributes, TEST_VARIABLE_ATTRIBUTES, "attributes read back");
    Check.Expect (CompareMem (ReadBack, Data, sizeof (Data)) == 0, "data read back differs");
  }

  //
  // UefiLib's pool copy of the same variable.
  //
  Copy   = NULL;
  Size   = 0;
  Status = GetVariable2 (mTestVariableName, &mTestVariableGuid, &Copy, &Size);
  if (Check.ExpectStatus (Status, EFI_SUCCESS, "GetVariable2")) {
    Check.ExpectValue (Size, sizeof (Data), "GetVariable2 size");
    Check.Expect (Copy != NULL && CompareMem (Copy, Data, sizeof (Data)) == 0, "GetVariable2 data differs");
    // GetVariable2 allocated the copy, so it is freed here, and only in the branch where the call
    // succeeded.
    FreePool (Copy);
  }

  //
  // A variable every firmware keeps under the global variable GUID.
  //
  Copy   = NULL;
  Size   = 0;
  Status = GetEfiGlobalVariable2 (u"PlatformLangCodes", &Copy, &Size);
  if (Check.ExpectStatus (Status, EFI_SUCCESS, "GetEfiGlobalVariable2 PlatformLangCodes")) {
    // The value is an ASCII string, so a size of 1 would be a terminator alone.
    Check.Expect (Size > 1 && Copy != NULL, "PlatformLangCodes is empty");
    FreePool (Copy);
  }

  // Has to run between the write and the delete, while the variable is in the list.
  Check.Expect (FindVariableName (Check, mTestVariableName, &mTestVariableGuid), "GetNextVariableName never gave the test variable");

  // The attributes select the kind of storage the three sizes describe, so the ones the variable
  // was written with are passed.
  Status = gRT->QueryVariableInfo (TEST_VARIABLE_ATTRIBUTES, &MaximumStorage, &RemainingStorage, &MaximumSize);
  if (Check.ExpectStatus (Status, EFI_SUCCESS, "QueryVariableInfo")) {
    Check.Expect (MaximumStorage > 0 && RemainingStorage <= MaximumStorage && MaximumSize > sizeof (Data), "QueryVariableInfo sizes");
  }

  // A data size of 0 deletes the variable. The read that follows must therefore report
  // EFI_NOT_FOUND and not an empty value.
  Status = gRT->SetVariable ((CHAR16 *)mTestVariableName, &mTestVariableGuid, 0, 0, NULL);
  Check.ExpectStatus (Status, EFI_SUCCESS, "SetVariable to delete");
  Size   = sizeof (ReadBack);
  Status = gRT->GetVariable ((CHAR16 *)mTestVariableName, &mTestVariableGuid, NULL, &Size, ReadBack);
  Check.ExpectStatus (Status, EFI_NOT_FOUND, "GetVariable after delete");
  Check.Report ();
}

//
// ---------------------------------------------------------- pool, pages
//

VOID
CheckPool (
  VOID
  )
{
  CHECK       Check ("pool");
  VOID        *Buffer;
  UINT8       *Bytes;
  UINT8       Pattern[37];
  EFI_STATUS  Status;
  UINTN       Index;

  for (Index = 0; Index < sizeof (Pattern); Index++) {
    // The values wrap modulo 256 but do not repeat within 37 bytes, because 13 is odd. Index 20
    // gives 261, stored as 5.
    Pattern[Index] = (UINT8)(Index * 13 + 1);
  }

  Buffer = NULL;
  Status = gBS->AllocatePool (EfiBootServicesData, 1000, &Buffer);
  if (Check.ExpectStatus (Status, EFI_SUCCESS, "AllocatePool service")) {
    // UEFI pool memory is aligned to 8 bytes, so the low three address bits have to be 0.
    Check.Expect (((UINTN)Buffer & 7) == 0, "pool buffer is not 8-byte aligned");
    // The full requested size is written, so the buffer has to be usable up to its last byte.
    SetMem (Buffer, 1000, 0x5A);
    Check.ExpectStatus (gBS->FreePool (Buffer), EFI_SUCCESS, "FreePool service");
  }

  Bytes = (UINT8 *)AllocateZeroPool (4096);
  if (Check.Expect (Bytes != NULL, "AllocateZeroPool failed")) {
    Check.Expect (IsZeroBuffer (Bytes, 4096), "AllocateZeroPool buffer is not zero");
    FreePool (Bytes);
  }

  Bytes = (UINT8 *)AllocateCopyPool (sizeof (Pattern), Pattern);
  if (Check.Expect (Bytes != NULL, "AllocateCopyPool failed")) {
    Check.Expect (CompareMem (Bytes, Pattern, sizeof (Pattern)) == 0, "AllocateCopyPool copy differs");
    // Grows the block from 37 to 5000 bytes. The old block is released by the call, so Bytes may
    // be overwritten with the result.
    Bytes = (UINT8 *)ReallocatePool (sizeof (Pattern), 5000, Bytes);
    if (Check.Expect (Bytes != NULL, "ReallocatePool failed")) {
      // Only the first 37 bytes are defined after the growth; the other 4963 are filled next to
      // touch the whole new block.
      Check.Expect (CompareMem (Bytes, Pattern, sizeof (Pattern)) == 0, "ReallocatePool lost the contents");
      SetMem (Bytes + sizeof (Pattern), 5000 - sizeof (Pattern), 0xC3);
      FreePool (Bytes);
    }
  }

  Bytes = (UINT8 *)AllocatePool (100);
  if (Check.Expect (Bytes != NULL, "AllocatePool failed")) {
    SetMem (Bytes, 100, 0x11);
    FreePool (Bytes);
  }

  Bytes = (UINT8 *)AllocateRuntimePool (64);
  if (Check.Expect (Bytes != NULL, "AllocateRuntimePool failed")) {
    FreePool (Bytes);
  }

  Check.Report ();
}

//
// The memory map: finds the descriptor that holds [Address, Address +
// Pages pages) and returns its type, or EfiMaxMemoryType.
//
STATIC
UINT32
MemoryTypeOf (
  IN OUT CHECK             &Check,
  IN EFI_PHYSICAL_ADDRESS  Address,
  IN UINTN                 Pages
  )
{
  EFI_MEMORY_DESCRIPTOR  *Map;
  EFI_MEMORY_DESCRIPTOR  *Entry;
  UINTN                  MapSize;
  // GetMemoryMap requires a place for the key. It matters for ExitBootServices, which is not
  // called here.
  UINTN                  MapKey;
  UINTN                  DescriptorSize;
  UINT32                 DescriptorVersion;
  EFI_STATUS             Status;
  UINT32                 Type;
  UINTN                  Offset;

  MapSize = 0;
  // With a size of 0 the call must fail, but it delivers the needed size and the descriptor size
  // that the allocation below depends on.
  Status  = gBS->GetMemoryMap (&MapSize, NULL, &MapKey, &DescriptorSize, &DescriptorVersion);
  if (!Check.ExpectStatus (Status, EFI_BUFFER_TOO_SMALL, "GetMemoryMap with no buffer")) {
    return EfiMaxMemoryType;
  }

  Check.Expect (DescriptorSize >= sizeof (EFI_MEMORY_DESCRIPTOR), "DescriptorSize is below sizeof (EFI_MEMORY_DESCRIPTOR)");
  Check.ExpectValue (DescriptorVersion, EFI_MEMORY_DESCRIPTOR_VERSION, "DescriptorVersion");
  //
  // Room for the descriptors the pool allocation itself may add.
  //
  MapSize += 8 * DescriptorSize;
  // MapSize is in bytes. With descriptors of 48 bytes the reserve added above is 384 bytes.
  Map      = (EFI_MEMORY_DESCRIPTOR *)AllocatePool (MapSize);
  if (Map == NULL) {
    Check.Fail ().Add ("no pool for the memory map");
    return EfiMaxMemoryType;
  }

  Type   = EfiMaxMemoryType;
  // On input MapSize is the capacity with the reserve; on return it is the number of bytes really
  // filled, which bounds the loop.
  Status = gBS->GetMemoryMap (&MapSize, Map, &MapKey, &DescriptorSize, &DescriptorVersion);
  if (Check.ExpectStatus (Status, EFI_SUCCESS, "GetMemoryMap")) {
    // The step is the firmware's DescriptorSize, which may be larger than the structure. With 48
    // against 40 bytes, indexing Map as an array would already misread the second entry.
    for (Offset = 0; Offset + DescriptorSize <= MapSize; Offset += DescriptorSize) {
      Entry = (EFI_MEMORY_DESCRIPTOR *)((UINT8 *)Map + Offset);
      // The range must lie wholly within one descriptor. Three pages at 0x5000 end at 0x8000 and
      // fit a descriptor of four pages at 0x4000, which ends there too. Containment is needed
      // because the map may merge neighbouring pages of one type.
      if ((Entry->PhysicalStart <= Address) &&
          (Address + EFI_PAGES_TO_SIZE ((UINT64)Pages) <= Entry->PhysicalStart + EFI_PAGES_TO_SIZE (Entry->NumberOfPages)))
      {
        Type = Entry->Type;
        break;
      }
    }
  }

  FreePool (Map);
  // EfiMaxMemoryType is no type a descriptor for these pages would have, so a range that was not
  // found fails the caller's comparison.
  return Type;
}

VOID
CheckPages (
  VOID
  )
{
  CHECK                 Check ("pages");
  EFI_PHYSICAL_ADDRESS  Address;
  EFI_PHYSICAL_ADDRESS  Low;
  EFI_STATUS            Status;
  VOID                  *Pages;

  Address = 0;
  Status  = gBS->AllocatePages (AllocateAnyPages, EfiBootServicesData, 3, &Address);
  if (Check.ExpectStatus (Status, EFI_SUCCESS, "AllocatePages AllocateAnyPages")) {
    Check.ExpectValue (Address & EFI_PAGE_MASK, 0, "page address alignment");
    SetMem ((VOID *)(UINTN)Address, EFI_PAGES_TO_SIZE (3), 0x3C);
    // Asked before the pages are freed; afterwards the map would no longer show them with this
    // type.
    Check.ExpectValue (MemoryTypeOf (Check, Address, 3), EfiBootServicesData, "memory map type of the pages");
    Check.ExpectStatus (gBS->FreePages (Address, 3), EFI_SUCCESS, "FreePages");
  }

  // An input and an output: it goes in as the highest address allowed and comes back as the start
  // of the pages.
  Low    = 0xFFFFFFFF;
  Status = gBS->AllocatePages (AllocateMaxAddress, EfiLoaderData, 2, &Low);
  if (Check.ExpectStatus (Status, EFI_SUCCESS, "AllocatePages AllocateMaxAddress")) {
    // The last byte counts, not the start. Two pages at 0xFFFFE000 end at exactly 0xFFFFFFFF and
    // still pass.
    Check.Expect (Low + EFI_PAGES_TO_SIZE (2) - 1 <= 0xFFFFFFFF, "AllocateMaxAddress above the limit");
    // The type differs from that of the first allocation, so the map has to reflect each request.
    Check.ExpectValue (MemoryTypeOf (Check, Low, 2), EfiLoaderData, "memory map type of the low pages");
    gBS->FreePages (Low, 2);
  }

  // The library function returns a pointer, NULL on failure, where the service of the same name
  // returns a status and an address.
  Pages = AllocatePages (2);
  if (Check.Expect (Pages != NULL, "AllocatePages (library) failed")) {
    Check.ExpectValue ((UINTN)Pages & EFI_PAGE_MASK, 0, "library page alignment");
    FreePages (Pages, 2);
  }

  // Four pages are only 16 KiB, so the 64 KiB alignment does not follow from the size. Such a
  // block is given back with FreeAlignedPages and the same page count.
  Pages = AllocateAlignedPages (4, SIZE_64KB);
  if (Check.Expect (Pages != NULL, "AllocateAlignedPages failed")) {
    Check.ExpectValue ((UINTN)Pages & (SIZE_64KB - 1), 0, "AllocateAlignedPages 64 KiB alignment");
    SetMem (Pages, EFI_PAGES_TO_SIZE (4), 0x77);
    FreeAlignedPages (Pages, 4);
  }

  Check.Report ();
}

//
// ----------------------------------------------------- graphics output
//

VOID
CheckGraphicsOutput (
  VOID
  )
{
  CHECK                                 Check ("gop");
  EFI_GRAPHICS_OUTPUT_PROTOCOL          *Gop;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION  *Info;
  UINTN                                 InfoSize;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL         Fill;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL         Block[8 * 4];
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL         ReadBack[8 * 4];
  EFI_STATUS                            Status;
  UINTN                                 Index;
  UINT32                                *FrameBuffer;

  Gop    = NULL;
  Status = gBS->LocateProtocol (&gEfiGraphicsOutputProtocolGuid, NULL, (VOID **)&Gop);
  // Gop is dereferenced only once the lookup has succeeded; the second test protects the reads of
  // Mode and Info that follow.
  if (!Check.ExpectStatus (Status, EFI_SUCCESS, "LocateProtocol GOP") ||
      !Check.Expect (Gop->Mode != NULL && Gop->Mode->Info != NULL, "GOP Mode or Mode->Info is NULL"))
  {
    Check.Report ();
    return;
  }

  // Mode numbers run from 0 to MaxMode - 1.
  Check.Expect (Gop->Mode->MaxMode >= 1 && Gop->Mode->Mode < Gop->Mode->MaxMode, "GOP Mode->Mode out of range");
  Check.Expect (Gop->Mode->SizeOfInfo >= sizeof (EFI_GRAPHICS_OUTPUT_MODE_INFORMATION), "Mode->SizeOfInfo below sizeof");
  // The block transfers below reach column 11 and row 3, so this size leaves them room.
  Check.Expect (Gop->Mode->Info->HorizontalResolution >= 16 && Gop->Mode->Info->VerticalResolution >= 16, "resolution below 16x16");
  // A scan line may be padded beyond the visible width, but it cannot be shorter.
  Check.Expect (Gop->Mode->Info->PixelsPerScanLine >= Gop->Mode->Info->HorizontalResolution, "PixelsPerScanLine below the width");
  Check.Expect (Gop->Mode->Info->PixelFormat < PixelFormatMax, "PixelFormat out of range");

  Info     = NULL;
  InfoSize = 0;
  Status   = Gop->QueryMode (Gop, Gop->Mode->Mode, &InfoSize, &Info);
  if (Check.ExpectStatus (Status, EFI_SUCCESS, "QueryMode of the current mode")) {
    Check.Expect (InfoSize >= sizeof (EFI_GRAPHICS_OUTPUT_MODE_INFORMATION), "QueryMode SizeOfInfo below sizeof");
    Check.Expect (
      Info->HorizontalResolution == Gop->Mode->Info->HorizontalResolution &&
      Info->VerticalResolution == Gop->Mode->Info->VerticalResolution &&
      Info->PixelFormat == Gop->Mode->Info->PixelFormat &&
      Info->PixelsPerScanLine == Gop->Mode->Info->PixelsPerScanLine,
      "QueryMode differs from Mode->Info"
      );
    // QueryMode allocated this copy for the caller. Mode->Info belongs to the protocol and is not
    // freed.
    FreePool (Info);
  }

  //
  // Blt: fill a block, write a pattern beside it with a row pitch of its
  // own, and read both back.
  //
  Fill.Blue     = 0x11;
  Fill.Green    = 0x22;
  Fill.Red      = 0x33;
  Fill.Reserved = 0;
  Status        = Gop->Blt (Gop, &Fill, EfiBltVideoFill, 0, 0, 0, 0, 8, 4, 0);
  if (Check.ExpectStatus (Status, EFI_SUCCESS, "Blt EfiBltVideoFill")) {
    // A Delta of 0 means that the buffer rows are as wide as the block, here 8 pixels, so ReadBack
    // is filled without gaps.
    Status = Gop->Blt (Gop, ReadBack, EfiBltVideoToBltBuffer, 0, 0, 0, 0, 8, 4, 0);
    if (Check.ExpectStatus (Status, EFI_SUCCESS, "Blt EfiBltVideoToBltBuffer")) {
      for (Index = 0; Index < 8 * 4; Index++) {
        // The Reserved byte is left out, since it carries no colour and need not come back as
        // written.
        if ((ReadBack[Index].Blue != 0x11) || (ReadBack[Index].Green != 0x22) || (ReadBack[Index].Red != 0x33)) {
          Check.Fail ().Add ("filled pixel ").Dec (Index).Add (" reads back wrong");
          // The first wrong pixel is enough; a misplaced block would otherwise report up to 32.
          break;
        }
      }
    }
  }

  for (Index = 0; Index < 8 * 4; Index++) {
    // Blue is the pixel's own index, 0 to 31, so a pixel taken from the wrong place differs. Green
    // and red follow it at other rates, which also exposes swapped channels.
    Block[Index].Blue     = (UINT8)Index;
    Block[Index].Green    = (UINT8)(Index * 3);
    Block[Index].Red      = (UINT8)(0xFF - Index);
    Block[Index].Reserved = 0;
  }

  //
  // The right half of the 8x4 block (4x4) to the screen at (8, 0), with the
  // block's full row as the pitch.
  //
  Status = Gop->Blt (Gop, Block, EfiBltBufferToVideo, 4, 0, 8, 0, 4, 4, 8 * sizeof (EFI_GRAPHICS_OUTPUT_BLT_PIXEL));
  if (Check.ExpectStatus (Status, EFI_SUCCESS, "Blt EfiBltBufferToVideo with a Delta")) {
    // Removes the fill colour left by the first read, so old pixels cannot be taken for new ones.
    SetMem (ReadBack, sizeof (ReadBack), 0);
    // The 4x4 area is read back packed, four pixels to a row, and no longer with the 8-pixel pitch
    // it was written with.
    Status = Gop->Blt (Gop, ReadBack, EfiBltVideoToBltBuffer, 8, 0, 0, 0, 4, 4, 0);
    if (Check.ExpectStatus (Status, EFI_SUCCESS, "Blt EfiBltVideoToBltBuffer")) {
      for (Index = 0; Index < 4 * 4; Index++) {
        // Converts a packed 4x4 index to its place in the right half of the 8-pixel rows. Index 6
        // is row 1, column 2, so it is compared with Block[1 * 8 + 4 + 2], which is Block[14].
        EFI_GRAPHICS_OUTPUT_BLT_PIXEL  *Want = &Block[(Index / 4) * 8 + 4 + Index % 4];
        if ((ReadBack[Index].Blue != Want->Blue) || (ReadBack[Index].Green != Want->Green) || (ReadBack[Index].Red != Want->Red)) {
          Check.Fail ().Add ("pattern pixel ").Dec (Index).Add (" reads back wrong");
          break;
        }
      }
    }
  }

  //
  // With a linear frame buffer the filled block is in it.
  //
  if ((Gop->Mode->Info->PixelFormat == PixelBlueGreenRedReserved8BitPerColor) ||
      (Gop->Mode->Info->PixelFormat == PixelRedGreenBlueReserved8BitPerColor))
  {
    UINT32  Want;

    Check.Expect (Gop->Mode->FrameBufferBase != 0, "no FrameBufferBase");
    // Four bytes per pixel over full scan lines, padding included. The cast comes first so that
    // the product is formed in UINTN and not in 32 bits.
    Check.Expect (
      Gop->Mode->FrameBufferSize >= (UINTN)Gop->Mode->Info->PixelsPerScanLine * Gop->Mode->Info->VerticalResolution * 4,
      "FrameBufferSize below the mode's size"
      );
    // The same fill colour read as a little-endian UINT32: with blue in the lowest byte 0x11,
    // 0x22, 0x33 become 0x332211, and with red lowest they become 0x112233.
    Want        = (Gop->Mode->Info->PixelFormat == PixelBlueGreenRedReserved8BitPerColor) ? 0x332211 : 0x112233;
    FrameBuffer = (UINT32 *)(UINTN)Gop->Mode->FrameBufferBase;
    // The frame buffer is read directly, so a zero base or a size that failed the checks above
    // must stop it.
    if (Check.Passed ()) {
      // One scan line plus one pixel is (1,1), inside the 8x4 fill and left of the pattern at
      // column 8. The mask drops the reserved byte.
      Check.ExpectValue (FrameBuffer[Gop->Mode->Info->PixelsPerScanLine + 1] & 0xFFFFFF, Want, "frame buffer pixel (1,1) after the fill");
    }
  }

  if (Check.Passed ()) {
    Check.Note ().Dec (Gop->Mode->Info->HorizontalResolution).Add ("x").Dec (Gop->Mode->Info->VerticalResolution)
      .Add (" format ").Dec (Gop->Mode->Info->PixelFormat).Add (", ").Dec (Gop->Mode->MaxMode).Add (" modes");
  }

  Check.Report ();
}
