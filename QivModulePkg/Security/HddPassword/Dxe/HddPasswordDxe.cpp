/** @file
  The boot-time side of DiskLockDxe: the driver entry, the drives behind
  every ATA pass-thru controller, the unlock prompt for a locked drive, and
  the freeze of every drive at ReadyToBoot when HPW_NV_CONF asks for it.
**/
#include "HddPassword.h"

// Finds the ATA drives behind the controllers, offers an unlock prompt for locked ones and later
// sends the freeze command. HddPasswordDxeInit sets up the setup form first, then the protocol
// notification, then the ReadyToBoot event, since the notification hands the form's private data
// to AtaPassThruNotify. That function passes each device to AddDriveIfNew, and AddDrive identifies
// it, links it into mHddDriveList and runs UnlockAtBoot if needed. FreezeLockAtReadyToBoot does
// not use the list but walks the controllers again. A failure in the entry after the form is set
// up goes through HddPasswordUnwind.
LIST_ENTRY  mHddDriveList = { &mHddDriveList, &mHddDriveList };
// The number the next drive will carry in its name; it goes up once for each listed drive, so the
// first is "HDD 0:".
UINT32      mNumberOfHddDevices;

// NULL until the notification is registered; HddPasswordUnwind tests it to know whether there is
// an event to close.
STATIC EFI_EVENT  mAtaPassThruEvent;
STATIC VOID       *mAtaPassThruRegistration;

#define PROMPT_ATTRIBUTE    0x17   // light grey on blue
#define PROMPT_TRIES        3
// The longest password, plus one cell for the cursor and one for the terminator.
#define PROMPT_LINE_CELLS   (HDD_PASSWORD_MAX_LENGTH + 2)
// "Unlock " takes 7 cells and the terminator 1, which leaves HDD_NAME_CELLS characters for the
// name.
#define PROMPT_TITLE_CELLS  (HDD_NAME_CELLS + 8)

VOID
ClearConsoleScreen (
  VOID
  )
{
  gST->ConOut->ClearScreen (gST->ConOut);
}

// Counts along the list from 0. Drives are added at the tail, so the index agrees with the number
// in the drive's name. An index past the end, or an empty list, gives NULL.
HDD_PASSWORD_DRIVE *
GetDriveByIndex (
  IN UINTN  Index
  )
{
  LIST_ENTRY  *Link;
  UINTN       Position;

  Position = 0;
  for (Link = GetFirstNode (&mHddDriveList); !IsNull (&mHddDriveList, Link); Link = GetNextNode (&mHddDriveList, Link)) {
    if (Position == Index) {
      return HDD_PASSWORD_DRIVE_FROM_LINK (Link);
    }

    Position++;
  }

  return NULL;
}

BOOLEAN
IsFreezeEnabled (
  VOID
  )
{
  EFI_STATUS  Status;
  UINT8       Value;
  UINTN       Size;

  Size   = sizeof (Value);
  // Size goes in as 1 and comes back as the real size. A longer variable fails with
  // EFI_BUFFER_TOO_SMALL, so Value is used only when exactly one byte was read. Reading at call
  // time also lets a change made during this boot count.
  Status = gRT->GetVariable (HPW_NV_CONF_NAME, &gDrivePasswordFormSetGuid, NULL, &Size, &Value);
  if (EFI_ERROR (Status) || (Size != sizeof (Value))) {
    //
    // The driver wrote the switch at its start; should it be gone or
    // unreadable now, the value of the start holds.
    //
    return mFreezeAtStart != 0;
  }

  return Value != 0;
}

VOID
ShowNotice (
  IN CONST CHAR16    *Message,
  IN EFI_HII_HANDLE  HiiHandle
  )
{
  EFI_STRING     PressEnter;
  EFI_INPUT_KEY  Key;

  // Callers may pass the result of a failed string lookup: no message means no popup and no wait
  // for a key.
  if (Message == NULL) {
    return;
  }

  ClearConsoleScreen ();
  PressEnter = HiiGetString (HiiHandle, STR_PRESS_ENTER, NULL);
  // Only a plain Enter, without a scan code, ends the wait; after another key the popup is drawn
  // again.
  do {
    CreatePopUp (PROMPT_ATTRIBUTE, &Key, Message, (PressEnter != NULL) ? PressEnter : u"", NULL);
  } while (!((Key.ScanCode == SCAN_NULL) && (Key.UnicodeChar == CHAR_CARRIAGE_RETURN)));

  if (PressEnter != NULL) {
    FreePool (PressEnter);
  }
}

STATIC
VOID
ShowNoticeString (
  IN EFI_STRING_ID   StringId,
  IN EFI_HII_HANDLE  HiiHandle
  )
{
  EFI_STRING  Message;

  Message = HiiGetString (HiiHandle, StringId, NULL);
  ShowNotice (Message, HiiHandle);
  if (Message != NULL) {
    FreePool (Message);
  }
}

// Reads one password, masked, into Password, which must hold HDD_PASSWORD_BYTES cells of CHAR16.
// Returns EFI_SUCCESS for a non-empty entry, EFI_NOT_READY for Enter on an empty line and
// EFI_ABORTED for Esc. After Esc the characters typed so far are still in Password, so the caller
// has to wipe it.
EFI_STATUS
DrivePasswordPrompt (
  IN  CONST CHAR16    *DriveName,
  OUT CHAR16          *Password,
  IN  EFI_HII_HANDLE  HiiHandle
  )
{
  EFI_STRING     EnterPassword;
  EFI_STRING     LengthLimit;
  CHAR16         Display[PROMPT_LINE_CELLS];
  CHAR16         Title[PROMPT_TITLE_CELLS];
  CONST CHAR16   *PromptLine;
  EFI_INPUT_KEY  Key;
  UINTN          Position;
  EFI_STATUS     Status;
  CHAR16         Char;

  EnterPassword = HiiGetString (HiiHandle, STR_ENTER_USER_PASSWORD, NULL);
  LengthLimit   = HiiGetString (HiiHandle, STR_PASSWORD_LENGTH_LIMIT, NULL);
  ZeroMem (Password, HDD_PASSWORD_BYTES * sizeof (CHAR16));
  ZeroMem (Display, sizeof (Display));
  UnicodeSPrint (Title, sizeof (Title), u"Unlock %s", DriveName);
  PromptLine = (EnterPassword != NULL) ? EnterPassword : u"";
  Position   = 0;
  Status     = EFI_NOT_READY;
  for ( ; ;) {
    // The cursor sits behind the stars. After two characters the line is "**_"; a backspace clears
    // cell 2 and moves Position to 1, and the next turn writes the cursor there, giving "*_". At
    // full length the terminator lands in the last cell of Display.
    Display[Position]     = u'_';
    Display[Position + 1] = u'\0';
    CreatePopUp (PROMPT_ATTRIBUTE, &Key, Title, PromptLine, u"---------------------", Display, NULL);
    Char = Key.UnicodeChar;
    // Esc has to be tested before the character: it comes with a CHAR_NULL character, which the
    // test further down would skip.
    if (Key.ScanCode == SCAN_ESC) {
      Status = EFI_ABORTED;
      break;
    }

    if (Char == CHAR_CARRIAGE_RETURN) {
      // At full length this writes to index HDD_PASSWORD_MAX_LENGTH, so the caller's buffer needs
      // at least one cell more than the longest password.
      Password[Position] = u'\0';
      Status             = (Position > 0) ? EFI_SUCCESS : EFI_NOT_READY;
      break;
    }

    if (Char == CHAR_BACKSPACE) {
      if (Position > 0) {
        Display[Position] = u'\0';
        Position--;
        Password[Position] = u'\0';
      }

      // There is room again after a backspace, so the length notice gives way to the normal
      // prompt.
      PromptLine = (EnterPassword != NULL) ? EnterPassword : u"";
      continue;
    }

    if ((Char == CHAR_TAB) || (Char == CHAR_LINEFEED) || (Char == CHAR_NULL)) {
      continue;   // with a scan code other than Esc: not a character either
    }

    // Characters in this range, both ends included, are dropped without a message and the entry
    // goes on.
    if ((Char >= 0x4E01) && (Char <= 0x9FFE)) {
      continue;
    }

    // The password is full: further characters are dropped, while Enter, Backspace and Esc,
    // handled above, still work.
    if (Position >= HDD_PASSWORD_MAX_LENGTH) {
      PromptLine = (LengthLimit != NULL) ? LengthLimit : u"";
      continue;
    }

    Password[Position] = Char;
    Display[Position]  = u'*';
    Position++;
    // The limit is announced as soon as the last cell is filled, not only when one more key is
    // pressed.
    if (Position == HDD_PASSWORD_MAX_LENGTH) {
      PromptLine = (LengthLimit != NULL) ? LengthLimit : u"";
    }
  }

  ZeroMem (&Key, sizeof (Key));
  ZeroMem (Display, sizeof (Display));
  if (EnterPassword != NULL) {
    FreePool (EnterPassword);
  }

  if (LengthLimit != NULL) {
    FreePool (LengthLimit);
  }

  return Status;
}

//
// The unlock prompt of a locked drive: up to three tries; a right password
// is saved in HddPassword. The drive's state is read again after each try.
//
STATIC
EFI_STATUS
UnlockAtBoot (
  IN EFI_HII_HANDLE              HiiHandle,
  IN EFI_ATA_PASS_THRU_PROTOCOL  *AtaPassThru,
  IN HDD_PASSWORD_DRIVE          *Drive,
  IN UINT8                       *Identify
  )
{
  EFI_TPL     OldTpl;
  EFI_HANDLE  PromptHandle;
  EFI_STATUS  Status;
  CHAR16      Password[HDD_PASSWORD_BYTES];
  UINTN       Try;

  //
  // Down to TPL_APPLICATION for the install alone, so that the listeners of
  // the prompt protocol run before the prompt is drawn.
  //
  OldTpl = gBS->RaiseTPL (TPL_HIGH_LEVEL);
  gBS->RestoreTPL (TPL_APPLICATION);
  PromptHandle = NULL;
  // The NULL handle asks for a new one, and the NULL interface makes the protocol a mere signal:
  // listeners learn that a prompt is coming but get no data.
  Status       = gBS->InstallProtocolInterface (&PromptHandle, &gDrivePasswordPromptProtocolGuid, EFI_NATIVE_INTERFACE, NULL);
  gBS->RaiseTPL (OldTpl);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  ZeroMem (Password, sizeof (Password));
  for (Try = 1; Try <= PROMPT_TRIES; Try++) {
    ClearConsoleScreen ();
    Status = DrivePasswordPrompt (Drive->Name, Password, HiiHandle);
    if (Status == EFI_ABORTED) {
      ShowNoticeString (STR_USER_ABORT_LOCKED, HiiHandle);
      // Declining to unlock is no error: the drive stays locked and the caller still lists it.
      Status = EFI_SUCCESS;
      break;
    }

    if (Status == EFI_SUCCESS) {
      // The command's own status is not looked at. The Locked flag from the fresh IDENTIFY data
      // decides whether the password was right.
      AtaSecurityUnlock (AtaPassThru, Drive->Port, Drive->PortMultiplierPort, ATA_USER_PASSWORD, Password);
      Status = AtaIdentifyDevice (AtaPassThru, Drive->Port, Drive->PortMultiplierPort, Identify);
      if (EFI_ERROR (Status)) {
        break;
      }

      GetSecurityStatus (Identify, &Drive->Config);
      if (!Drive->Config.Locked) {
        //
        // The drive is open whatever became of its record: a failed save is
        // logged and the walk goes on to the next drive.
        //
        Status = SaveDrivePasswordRecord (Drive->Controller, Drive->SubClass, Drive->Port, Drive->PortMultiplierPort, Password, sizeof (Password));
        if (EFI_ERROR (Status)) {
          DEBUG ((DEBUG_ERROR, "HddPass: P:%d MP:%d unlocked, its record not saved: %r\n", Drive->Port, Drive->PortMultiplierPort, Status));
          Status = EFI_SUCCESS;
        }

        break;
      }
    }

    // Reached after a wrong password and also after an empty entry, so pressing Enter three times
    // on an empty line uses up all tries. Status is reset because a drive that stays locked is not
    // reported as a failure.
    Status = EFI_SUCCESS;
    if (Try == PROMPT_TRIES) {
      ShowNoticeString (STR_INVALID_PASSWORD_LOCKED, HiiHandle);
      break;
    }

    ShowNoticeString (STR_INVALID_PASSWORD_RETRY, HiiHandle);
  }

  // Wipes the password on each way out of the loop: unlocked, aborted, out of tries or IDENTIFY
  // failed.
  ZeroMem (Password, sizeof (Password));
  ClearConsoleScreen ();
  return Status;
}

EFI_STATUS
AddDrive (
  IN EFI_HII_HANDLE              HiiHandle,
  IN EFI_ATA_PASS_THRU_PROTOCOL  *AtaPassThru,
  IN EFI_HANDLE                  Controller,
  IN UINT8                       SubClass,
  IN UINT16                      Port,
  IN UINT16                      PortMultiplierPort
  )
{
  HDD_PASSWORD_DRIVE  *Drive;
  UINT8               *Identify;
  // The IDENTIFY model name has 40 characters; one more cell holds the terminator.
  CHAR16              Model[41];
  EFI_STRING          Help;
  EFI_STATUS          Status;
  EFI_STATUS          UnlockStatus;

  Drive = (HDD_PASSWORD_DRIVE *)AllocateZeroPool (sizeof (HDD_PASSWORD_DRIVE));
  Identify = (UINT8 *)AllocateZeroPool (ATA_IDENTIFY_SIZE);
  if ((Drive == NULL) || (Identify == NULL)) {
    if (Drive != NULL) {
      FreePool (Drive);
    }

    if (Identify != NULL) {
      FreePool (Identify);
    }

    return EFI_OUT_OF_RESOURCES;
  }

  Drive->Controller         = Controller;
  Drive->SubClass           = SubClass;
  Drive->Port               = Port;
  Drive->PortMultiplierPort = PortMultiplierPort;

  //
  // A device that does not answer IDENTIFY DEVICE (a packet device) is no
  // drive of ours: no entry, no name, no number.
  //
  Status = AtaIdentifyDevice (AtaPassThru, Port, PortMultiplierPort, Identify);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_INFO, "[%a]:[%dL] P:%d MP:%d IDENTIFY DEVICE: %r, skipped\n", __FUNCTION__, __LINE__, Port, PortMultiplierPort, Status));
    FreePool (Identify);
    FreePool (Drive);
    return EFI_UNSUPPORTED;
  }

  GetSecurityStatus (Identify, &Drive->Config);
  GetModelName (Identify, Model);
  UnicodeSPrint (Drive->Name, sizeof (Drive->Name), u"HDD %d:%s", mNumberOfHddDevices, Model);
  // String ID 0 asks HII for a new string, so each drive gets a name of its own; 0 coming back
  // means failure.
  Drive->NameId = HiiSetString (HiiHandle, 0, Drive->Name, NULL);
  Help          = HiiGetString (HiiHandle, STR_HDD_PASSWORD_HELP, "en-US");
  if (Help != NULL) {
    Drive->HelpId = HiiSetString (HiiHandle, 0, Help, "en-US");
    FreePool (Help);
    Help = HiiGetString (HiiHandle, STR_HDD_PASSWORD_HELP, "zh-Hans");
    if ((Help != NULL) && (Drive->HelpId != 0)) {
      // Reusing HelpId adds the Chinese text as a translation of the same string instead of
      // creating a second one.
      HiiSetString (HiiHandle, Drive->HelpId, Help, "zh-Hans");
    }

    if (Help != NULL) {
      FreePool (Help);
    }
  }

  // From here on the list owns the entry: it is no longer freed when the prompt or the form update
  // fails, only by HddPasswordUnwind.
  InsertTailList (&mHddDriveList, &Drive->Link);

  if (Drive->Config.Supported && Drive->Config.Enabled && !Drive->Config.Locked) {
    SetHddPasswdSts (1, 0xFF);
  }

  UnlockStatus = EFI_SUCCESS;
  // A frozen drive, or one whose attempt counter has run out, rejects SECURITY UNLOCK until it is
  // reset or power-cycled, so asking for a password would be pointless.
  if (Drive->Config.Supported && Drive->Config.Enabled && Drive->Config.Locked &&
      !Drive->Config.Frozen && !Drive->Config.CountExpired)
  {
    UnlockStatus = UnlockAtBoot (HiiHandle, AtaPassThru, Drive, Identify);
  }

  ZeroMem (Identify, ATA_IDENTIFY_SIZE);
  FreePool (Identify);

  //
  // The drive is listed whatever its prompt ended in, so that numbers stay
  // unique and the setup page shows it.
  //
  mNumberOfHddDevices++;
  Status = UpdateDriveListForm (mHddPrivate);
  // An unlock error takes precedence over the status of the form update, which has been attempted
  // in either case.
  return EFI_ERROR (UnlockStatus) ? UnlockStatus : Status;
}

// Each notification walks all controllers again, so known drives come by repeatedly. Controller,
// subclass, port and multiplier port together identify a drive; a match keeps it from being listed
// and prompted for twice. Devices that failed IDENTIFY are not in the list and are asked again
// each time.
EFI_STATUS
AddDriveIfNew (
  IN EFI_HII_HANDLE              HiiHandle,
  IN EFI_ATA_PASS_THRU_PROTOCOL  *AtaPassThru,
  IN EFI_HANDLE                  Controller,
  IN UINT8                       SubClass,
  IN UINT16                      Port,
  IN UINT16                      PortMultiplierPort
  )
{
  LIST_ENTRY          *Link;
  HDD_PASSWORD_DRIVE  *Drive;

  for (Link = GetFirstNode (&mHddDriveList); !IsNull (&mHddDriveList, Link); Link = GetNextNode (&mHddDriveList, Link)) {
    Drive = HDD_PASSWORD_DRIVE_FROM_LINK (Link);
    if ((Drive->Controller == Controller) && (Drive->SubClass == SubClass) && (Drive->Port == Port) &&
        (Drive->PortMultiplierPort == PortMultiplierPort))
    {
      return EFI_ALREADY_STARTED;
    }
  }

  return AddDrive (HiiHandle, AtaPassThru, Controller, SubClass, Port, PortMultiplierPort);
}

VOID
EFIAPI
AtaPassThruNotify (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  HDD_PASSWORD_PRIVATE        *Private;
  EFI_STATUS                  Status;
  UINTN                       HandleCount;
  EFI_HANDLE                  *Handles;
  UINTN                       Index;
  EFI_ATA_PASS_THRU_PROTOCOL  *AtaPassThru;
  EFI_PCI_IO_PROTOCOL         *PciIo;
  UINT8                       SubClass;
  UINT16                      Port;
  UINT16                      PortMultiplierPort;

  Private = (HDD_PASSWORD_PRIVATE *)Context;
  Status  = gBS->LocateHandleBuffer (ByProtocol, &gEfiAtaPassThruProtocolGuid, NULL, &HandleCount, &Handles);
  if (EFI_ERROR (Status)) {
    return;
  }

  for (Index = 0; Index < HandleCount; Index++) {
    // The handle must carry PCI I/O as well, since the subclass is read from configuration space;
    // other handles are skipped.
    if (EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiAtaPassThruProtocolGuid, (VOID **)&AtaPassThru)) ||
        EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiPciIoProtocolGuid, (VOID **)&PciIo)))
    {
      continue;
    }

    SubClass = 0;
    PciIo->Pci.Read (PciIo, EfiPciIoWidthUint8, 0x0A, 1, &SubClass);
    // 0xFFFF is the value with which the protocol starts an enumeration, for ports and for devices
    // alike; the error at the end of the enumeration stops the loop.
    for (Port = 0xFFFF; !EFI_ERROR (AtaPassThru->GetNextPort (AtaPassThru, &Port)); ) {
      for (PortMultiplierPort = 0xFFFF; !EFI_ERROR (AtaPassThru->GetNextDevice (AtaPassThru, Port, &PortMultiplierPort)); ) {
        Status = AddDriveIfNew (Private->HiiHandle, AtaPassThru, Handles[Index], SubClass, Port, PortMultiplierPort);
        if (EFI_ERROR (Status) && (Status != EFI_UNSUPPORTED)) {
          break;
        }
      }
    }
  }

  FreePool (Handles);
}

VOID
EFIAPI
FreezeLockAtReadyToBoot (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  UINT8                       *Identify;
  EFI_STATUS                  Status;
  UINTN                       HandleCount;
  EFI_HANDLE                  *Handles;
  UINTN                       Index;
  EFI_ATA_PASS_THRU_PROTOCOL  *AtaPassThru;
  UINT16                      Port;
  UINT16                      PortMultiplierPort;

  // ReadyToBoot can be signalled more than once, for instance when a boot option fails and the
  // next is tried. Closing the event first makes this a one-time job, also when freezing is off.
  gBS->CloseEvent (Event);
  if (!IsFreezeEnabled ()) {
    return;
  }

  Identify = (UINT8 *)AllocateZeroPool (ATA_IDENTIFY_SIZE);
  if (Identify == NULL) {
    return;
  }

  Status = gBS->LocateHandleBuffer (ByProtocol, &gEfiAtaPassThruProtocolGuid, NULL, &HandleCount, &Handles);
  if (EFI_ERROR (Status)) {
    FreePool (Identify);
    return;
  }

  for (Index = 0; Index < HandleCount; Index++) {
    if (EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiAtaPassThruProtocolGuid, (VOID **)&AtaPassThru))) {
      continue;
    }

    for (Port = 0xFFFF; !EFI_ERROR (AtaPassThru->GetNextPort (AtaPassThru, &Port)); ) {
      for (PortMultiplierPort = 0xFFFF; !EFI_ERROR (AtaPassThru->GetNextDevice (AtaPassThru, Port, &PortMultiplierPort)); ) {
        Status = AtaIdentifyDevice (AtaPassThru, Port, PortMultiplierPort, Identify);
        // Word 128 of the IDENTIFY data is the security status, and bit 3 of its low byte means
        // frozen. A value of 0x09 has the bit set and the drive is passed over; 0x01 gets the
        // command.
        if (!EFI_ERROR (Status) && ((Identify[128 * 2] & BIT3) == 0)) {
          AtaSecurityFreezeLock (AtaPassThru, Port, PortMultiplierPort);
        }
      }
    }
  }

  FreePool (Handles);
  FreePool (Identify);
}

//
// What the entry made, taken back when a later step fails: the image is
// unloaded then, and nothing of it may stay behind.
//
STATIC
VOID
HddPasswordUnwind (
  IN HDD_PASSWORD_PRIVATE  *Private
  )
{
  LIST_ENTRY          *Link;
  HDD_PASSWORD_DRIVE  *Drive;

  // Closed before the list is emptied, so that no later notification can add drives or use Private
  // while it is being taken down.
  if (mAtaPassThruEvent != NULL) {
    gBS->CloseEvent (mAtaPassThruEvent);
    mAtaPassThruEvent = NULL;
  }

  while (!IsListEmpty (&mHddDriveList)) {
    Link  = GetFirstNode (&mHddDriveList);
    Drive = HDD_PASSWORD_DRIVE_FROM_LINK (Link);
    // The link lies inside the drive entry, so it has to leave the list before the entry is zeroed
    // and freed.
    RemoveEntryList (Link);
    ZeroMem (Drive, sizeof (*Drive));
    FreePool (Drive);
  }

  mNumberOfHddDevices = 0;
  HddPasswordConfigFormUnload (Private);
}

EFI_STATUS
EFIAPI
HddPasswordDxeInit (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS            Status;
  HDD_PASSWORD_PRIVATE  *Private;
  EFI_EVENT             ReadyToBoot;

  Status = HddPasswordConfigFormInit (&Private);
  if (EFI_ERROR (Status)) {
    PlatformLanguageBufferRelease ();
    return Status;
  }

  //
  // The notify function also runs once now, for the controllers already there.
  //
  mAtaPassThruEvent = EfiCreateProtocolNotifyEvent (
                        &gEfiAtaPassThruProtocolGuid,
                        TPL_CALLBACK,
                        AtaPassThruNotify,
                        Private,
                        &mAtaPassThruRegistration
                        );
  if (mAtaPassThruEvent == NULL) {
    HddPasswordUnwind (Private);
    PlatformLanguageBufferRelease ();
    return EFI_OUT_OF_RESOURCES;
  }

  // The event handle is kept only in a local variable, because FreezeLockAtReadyToBoot closes the
  // event through its own Event argument.
  Status = EfiCreateEventReadyToBootEx (TPL_CALLBACK, FreezeLockAtReadyToBoot, NULL, &ReadyToBoot);
  if (EFI_ERROR (Status)) {
    HddPasswordUnwind (Private);
    PlatformLanguageBufferRelease ();
  }

  return Status;
}
