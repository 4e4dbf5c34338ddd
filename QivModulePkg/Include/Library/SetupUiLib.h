/** @file
  The setup dialog and the text output of the setup screens.

  Strings may mix narrow and wide glyphs: WIDE_CHAR (0xFFF1) opens a run of
  wide glyphs (two text columns each), NARROW_CHAR (0xFFF0) returns to
  narrow ones. The markers take no column. The print routines turn them
  into the console's wide attribute.
**/
#ifndef SETUP_UI_LIB_H_
#define SETUP_UI_LIB_H_

#include <Uefi.h>
#include <Uefi/UefiInternalFormRepresentation.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/SetupPointer.h>

//
// Dialog types.
//
#define UI_DIALOG_YES_NO    0   // "Yes" and "No"; Y, N, Enter or Esc
#define UI_DIALOG_WARNING   1   // red; "Enter"; Enter or Esc
#define UI_DIALOG_CONTINUE  2   // "Continue"; Enter or Esc
#define UI_DIALOG_NO_WAIT   3   // no button; the box stays on screen
#define UI_DIALOG_READ_KEY  4   // no button; one key into KeyOut
#define UI_DIALOG_REFRESH   5   // no button; repeated calls rewrite the lines

//
// Dialog results.
//
#define UI_DIALOG_RESULT_NO       0
#define UI_DIALOG_RESULT_YES      1   // also the single button, and a refresh
#define UI_DIALOG_RESULT_ESCAPE   2
#define UI_DIALOG_RESULT_NO_WAIT  3

//
// Alignment of the message lines.
//
#define UI_ALIGN_CENTER  0
#define UI_ALIGN_LEFT    1
#define UI_ALIGN_RIGHT   2

//
// A rectangle of text cells: Right exclusive, Bottom inclusive.
//
typedef struct {
  UINTN  Left;
  UINTN  Top;
  UINTN  Right;
  UINTN  Bottom;
} UI_RECT;

//
// Replacement button texts for the next dialog that shows the button. Set
// the text (a pool string) and its flag; the dialog shows it instead of the
// package string, then frees it, sets the pointer to NULL and clears the flag.
//
extern CHAR16   *gYesButtonTitle;
extern CHAR16   *gNoButtonTitle;
extern BOOLEAN  gYesNoButtonTitleSet;
extern CHAR16   *gEnterButton;
extern BOOLEAN  gEnterButtonSet;
extern CHAR16   *gContinueButton;
extern BOOLEAN  gContinueButtonSet;

/**
  Shows a framed dialog of Type with Title (NULL: "Confirm", or "Warning"
  for UI_DIALOG_WARNING) and the message lines given after Alignment, ended
  by NULL, and returns one of the UI_DIALOG_RESULT_* values.
**/
UINTN
EFIAPI
ShowUiDialog (
  IN  UINT32         Type,
  IN  CONST CHAR16   *Title   OPTIONAL,
  OUT EFI_INPUT_KEY  *KeyOut  OPTIONAL,
  IN  UINT32         Alignment,
  ...
  );

/** Waits for a key (result 0) or, where the setup pointer is built in, a click (result 1). **/
UINTN
EFIAPI
WaitForKeyOrPointer (
  OUT EFI_INPUT_KEY        *Key,
  OUT SETUP_POINTER_CLICK  *Click
  );

BOOLEAN
EFIAPI
IsPointInRect (
  IN CONST UI_RECT              *Rect,
  IN CONST SETUP_POINTER_CLICK  *Click
  );

/**
  (Columns + 1) x 2 for a string that takes Columns text columns: its size
  in bytes as shown, terminator included. 0 for NULL.
**/
UINTN
EFIAPI
GetStringWidth (
  IN CONST CHAR16  *String
  );

/**
  Prints at (Column, Row) and pads with spaces up to Width columns; returns
  the columns printed without the padding.
**/
UINTN
EFIAPI
PrintAt (
  IN UINTN         Width,
  IN UINTN         Column,
  IN UINTN         Row,
  IN CONST CHAR16  *Format,
  ...
  );

UINTN EFIAPI ConsolePrint (IN CONST CHAR16 *Format, ...);
UINTN EFIAPI PrintChar (IN CHAR16 Character);
UINTN EFIAPI PrintString (IN CONST CHAR16 *String);
UINTN EFIAPI PrintStringAt (IN UINTN Column, IN UINTN Row, IN CONST CHAR16 *String);
UINTN EFIAPI PrintCharAt (IN UINTN Column, IN UINTN Row, IN CHAR16 Character);

/**
  Prints String at (Column, Row), cut to MaxLength columns; returns the
  columns it takes (at most MaxLength).
**/
UINTN
EFIAPI
PrintStringAtWithLimit (
  IN UINTN         Column,
  IN UINTN         Row,
  IN CONST CHAR16  *String,
  IN UINTN         MaxLength
  );

/**
  Fills columns LeftColumn to RightColumn - 1 of rows TopRow to BottomRow
  with spaces in TextAttribute and leaves the cursor at (LeftColumn, TopRow).
**/
VOID
EFIAPI
ClearLines (
  IN UINTN  LeftColumn,
  IN UINTN  RightColumn,
  IN UINTN  TopRow,
  IN UINTN  BottomRow,
  IN UINTN  TextAttribute
  );

/** Fills Count cells of Buffer with Character. **/
VOID
EFIAPI
SetUnicodeMem (
  OUT CHAR16  *Buffer,
  IN  UINTN   Count,
  IN  CHAR16  Character
  );

/** String StringId of HiiHandle in the UI language, or a pool copy of "!". The caller frees it. **/
CHAR16 *
EFIAPI
GetStringOrDefault (
  IN EFI_STRING_ID   StringId,
  IN EFI_HII_HANDLE  HiiHandle
  );

/** The graphics output of the console (the last one found), or NULL. **/
EFI_GRAPHICS_OUTPUT_PROTOCOL *
EFIAPI
GetConsoleGraphicsOutput (
  IN EFI_BOOT_SERVICES  *pBS
  );

/**
  Save TRUE keeps a copy of the whole screen; Save FALSE puts back the part
  under the last dialog and drops the copy.
**/
EFI_STATUS
EFIAPI
SaveOrRestoreDialogScreen (
  IN EFI_BOOT_SERVICES  *pBS,
  IN BOOLEAN            Save
  );

/** Frees *Buffer when it is set and clears it. **/
VOID
EFIAPI
FreePoolAndNull (
  IN OUT VOID  **Buffer
  );

#endif
