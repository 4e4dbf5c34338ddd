/** @file
  The masked password entry field: up to 20 characters typed at a screen
  position, shown as asterisks, with a blinking cursor, the arrows to move
  in the text, Backspace to delete and Enter to finish.
**/
#include "SysPassGuard.h"

//
// The cells of the caller's buffer and of the field's work buffers: the
// characters and a terminator.
//
#define PASSWORD_FIELD_CELLS  (PASSWORD_MAX_LENGTH + 1)

VOID
FillChar16 (
  OUT CHAR16  *Buffer,
  IN  UINTN   Count,
  IN  CHAR16  Character
  )
{
  for (UINTN Index = 0; Index < Count; Index++) {
    Buffer[Index] = Character;
  }
}

EFI_STATUS
ReadKeyWithBlinkingCursor (
  OUT EFI_INPUT_KEY  *Key
  )
{
  EFI_STATUS                         Status;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL  *InputEx;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL    *Out;
  EFI_EVENT                          Timer;
  EFI_EVENT                          Events[2];
  UINTN                              EventCount;
  UINTN                              Index;
  BOOLEAN                            CursorOn;
  EFI_KEY_DATA                       KeyData;

  Status = gBS->HandleProtocol (gST->ConsoleInHandle, &gEfiSimpleTextInputExProtocolGuid, (VOID **)&InputEx);
  if (EFI_ERROR (Status)) {
    Status = gBS->LocateProtocol (&gEfiSimpleTextInputExProtocolGuid, NULL, (VOID **)&InputEx);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }

  //
  // One periodic timer blinks the cursor for the whole wait. Without a
  // timer the field still takes keys, with a steady cursor.
  //
  Out       = gST->ConOut;
  Events[0] = InputEx->WaitForKeyEx;
  Timer     = NULL;
  EventCount = 1;
  if (!EFI_ERROR (gBS->CreateEvent (EVT_TIMER, TPL_CALLBACK, NULL, NULL, &Timer))) {
    if (!EFI_ERROR (gBS->SetTimer (Timer, TimerPeriodic, PASSWORD_CURSOR_BLINK_PERIOD))) {
      Events[1]  = Timer;
      EventCount = 2;
    }
  }

  CursorOn = TRUE;
  Out->EnableCursor (Out, CursorOn);
  for ( ; ;) {
    Index  = 0;
    Status = gBS->WaitForEvent (EventCount, Events, &Index);
    if (EFI_ERROR (Status) || (Index == 0)) {
      break;
    }

    CursorOn = !CursorOn;
    Out->EnableCursor (Out, CursorOn);
  }

  if (Timer != NULL) {
    gBS->CloseEvent (Timer);
  }

  Status = InputEx->ReadKeyStrokeEx (InputEx, &KeyData);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Key->ScanCode    = KeyData.Key.ScanCode;
  Key->UnicodeChar = KeyData.Key.UnicodeChar;
  if (((KeyData.KeyState.KeyShiftState & EFI_SHIFT_STATE_VALID) != 0) &&
      ((KeyData.KeyState.KeyShiftState & PASSWORD_CONTROL_OR_ALT) != 0))
  {
    //
    // Ctrl and Alt combinations are not characters of a password.
    //
    Key->ScanCode    = SCAN_NULL;
    Key->UnicodeChar = CHAR_NULL;
  }

  return EFI_SUCCESS;
}

/**
  The field after a change: 20 spaces, then one asterisk per character.
**/
STATIC
VOID
RedrawField (
  IN UINTN   Column,
  IN UINTN   Row,
  IN CHAR16  *Shown,
  IN UINTN   Length
  )
{
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL  *Out;

  Out = gST->ConOut;
  Out->EnableCursor (Out, FALSE);
  FillChar16 (Shown, PASSWORD_MAX_LENGTH, u' ');
  Shown[PASSWORD_MAX_LENGTH] = u'\0';
  Out->SetCursorPosition (Out, Column, Row);
  Out->OutputString (Out, Shown);
  if (Length > 0) {
    FillChar16 (Shown, Length, u'*');
    Shown[Length] = u'\0';
    Out->SetCursorPosition (Out, Column, Row);
    Out->OutputString (Out, Shown);
  } else {
    Out->EnableCursor (Out, TRUE);
  }
}

/** Drops the keys typed before the field was shown. **/
STATIC
VOID
DropQueuedKeys (
  VOID
  )
{
  EFI_INPUT_KEY  Key;

  while (!EFI_ERROR (gST->ConIn->ReadKeyStroke (gST->ConIn, &Key))) {
  }
}

EFI_STATUS
EFIAPI
ReadPassword (
  IN  UINTN   Column,
  IN  UINTN   Row,
  OUT CHAR16  *Buffer
  )
{
  EFI_STATUS                       Status;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL  *Out;
  CHAR16                           *BufferedString;
  CHAR16                           *TempString;
  BOOLEAN                          CursorVisible;
  UINTN                            Length;
  UINTN                            Position;
  EFI_INPUT_KEY                    Key;
  BOOLEAN                          Changed;

  if (Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  BufferedString = (CHAR16 *)AllocateZeroPool (PASSWORD_FIELD_CELLS * sizeof (CHAR16));
  TempString     = (CHAR16 *)AllocateZeroPool (PASSWORD_FIELD_CELLS * sizeof (CHAR16));
  if ((BufferedString == NULL) || (TempString == NULL)) {
    FreePasswordBuffer (BufferedString, PASSWORD_FIELD_CELLS * sizeof (CHAR16));
    FreePasswordBuffer (TempString, PASSWORD_FIELD_CELLS * sizeof (CHAR16));
    return EFI_OUT_OF_RESOURCES;
  }

  Out           = gST->ConOut;
  CursorVisible = Out->Mode->CursorVisible;
  Out->SetCursorPosition (Out, Column, Row);
  Out->EnableCursor (Out, TRUE);
  DropQueuedKeys ();

  ZeroMem (Buffer, PASSWORD_FIELD_CELLS * sizeof (CHAR16));
  Length   = 0;
  Position = 0;
  for ( ; ;) {
    Status = ReadKeyWithBlinkingCursor (&Key);
    if ((Status == EFI_NOT_FOUND) || (Status == EFI_UNSUPPORTED)) {
      //
      // No extended text input on this console: no key will ever come.
      //
      break;
    }

    if (EFI_ERROR (Status)) {
      continue;
    }

    Out->SetAttribute (Out, PASSWORD_FIELD_ATTRIBUTE);
    Changed = FALSE;
    if ((Key.ScanCode == SCAN_NULL) && (Key.UnicodeChar == CHAR_CARRIAGE_RETURN)) {
      if (Length >= 2) {
        Status = EFI_SUCCESS;
        break;
      }

      if (Length == 1) {
        Status = EFI_DEVICE_ERROR;
        break;
      }
    } else if ((Key.ScanCode == SCAN_NULL) && (Key.UnicodeChar == CHAR_BACKSPACE)) {
      if (Position > 0) {
        CopyMem (&Buffer[Position - 1], &Buffer[Position], (Length - Position + 1) * sizeof (CHAR16));
        Position--;
        Length--;
        Changed = TRUE;
      }
    } else if (Key.ScanCode == SCAN_RIGHT) {
      if (Position < Length) {
        Position++;
      }
    } else if (Key.ScanCode == SCAN_LEFT) {
      if (Position > 0) {
        Position--;
      }
    } else if (IsValidPasswordKey (&Key)) {
      if (Length < PASSWORD_MAX_LENGTH) {
        //
        // Insert at the cursor: the rest moves one cell right.
        //
        StrCpyS (TempString, PASSWORD_FIELD_CELLS, &Buffer[Position]);
        Buffer[Position] = Key.UnicodeChar;
        StrCpyS (&Buffer[Position + 1], PASSWORD_FIELD_CELLS - Position - 1, TempString);
        Position++;
        Length++;
        Changed = TRUE;
      }
    }

    if (Changed) {
      RedrawField (Column, Row, BufferedString, Length);
    }

    Out->SetAttribute (Out, PASSWORD_FIELD_ATTRIBUTE);
    Out->SetCursorPosition (Out, Column + Position, Row);
    Out->EnableCursor (Out, TRUE);
  }

  FreePasswordBuffer (BufferedString, PASSWORD_FIELD_CELLS * sizeof (CHAR16));
  FreePasswordBuffer (TempString, PASSWORD_FIELD_CELLS * sizeof (CHAR16));
  Out->SetAttribute (Out, PASSWORD_FIELD_ATTRIBUTE);
  Out->EnableCursor (Out, CursorVisible);
  return Status;
}
