/** @file
  ShowUiDialog: the framed message and confirmation box of the setup
  screens, and the wait for its answer.
**/
#include "SetupUiLibInternal.h"

#define UI_DIALOG_MIN_WIDTH           44
#define UI_DIALOG_SIDE_MARGIN         10    // columns left free beside the box
#define UI_DIALOG_ROW_MARGIN          12    // rows not used by message lines
#define UI_SELECTED_BUTTON_ATTRIBUTE  0x3F  // white on cyan

// Starting at UI_DIALOG_NONE keeps the very first refresh call from counting as a repeat.
UINT32  mPreviousDialogType = UI_DIALOG_NONE;
UINTN   mRefreshCount       = 0;
UINTN   mRefreshLineCount   = 0;
UINTN   mRefreshWidth       = 0;

//
// Where a dialog stands on the screen and how it is coloured.
//
typedef struct {
  UINT32  Type;
  UINT32  Alignment;
  UINTN   Columns;
  UINTN   Rows;
  UINTN   Width;       // W: the inner width of the box
  UINTN   LineCount;   // N: the message lines shown
  UINTN   Left;
  UINTN   Right;       // exclusive
  UINTN   Top;
  UINTN   Bottom;      // inclusive
  UINTN   TextAttribute;
  UINTN   FrameAttribute;
  UINTN   ButtonAttribute;
} UI_DIALOG_LAYOUT;

// One button of a box. Title may point to a caller's replacement, a literal or Fetched, so only
// Fetched is released through this structure. Rect stays zero until DrawButton fills it.
typedef struct {
  CONST CHAR16  *Title;
  CHAR16        *Fetched;   // from the string package for this call; freed at the end
  UINTN         Limit;      // most columns of the title
  UI_RECT       Rect;       // the title's cells on the button row
} UI_DIALOG_BUTTON;

typedef enum {
  DialogActionNone,
  DialogActionYes,
  DialogActionNo,
  DialogActionEnter,
  DialogActionEscape,
  DialogActionMove
} UI_DIALOG_ACTION;

// Right is exclusive while Bottom is inclusive, so a one-row button has Top equal to Bottom. With
// Left 27 and Right 30, columns 27 to 29 hit and column 30 misses.
BOOLEAN
EFIAPI
IsPointInRect (
  IN CONST UI_RECT              *Rect,
  IN CONST SETUP_POINTER_CLICK  *Click
  )
{
  return (BOOLEAN)((Rect->Left <= Click->Column) && (Click->Column < Rect->Right) &&
                   (Rect->Top <= Click->Row) && (Click->Row <= Rect->Bottom));
}

// Blocks until there is input and returns 0 for a key, 1 for a click. Only the output that matches
// the result holds the answer.
UINTN
EFIAPI
WaitForKeyOrPointer (
  OUT EFI_INPUT_KEY        *Key,
  OUT SETUP_POINTER_CLICK  *Click
  )
{
  EFI_STATUS              Status;
  SETUP_POINTER_PROTOCOL  *Pointer;
  EFI_EVENT               Events[2];
  UINTN                   EventCount;
  UINTN                   Index;
  EFI_INPUT_KEY           Dropped;

  Pointer = NULL;
  Status  = gBS->LocateProtocol (&gSetupPointerProtocolGuid, NULL, (VOID **)&Pointer);

  Events[0]  = gST->ConIn->WaitForKey;
  EventCount = 1;
  // The pointer is optional: without the protocol, or with the PCD at 0, EventCount stays 1 and
  // Events[1] is neither filled nor waited on.
  if (!EFI_ERROR (Status) && (Pointer != NULL) && (FixedPcdGet8 (PcdSetupPointerSupport) != 0)) {
    Events[1]  = Pointer->WaitForClick;
    EventCount = 2;
  }

  for ( ; ;) {
    // Reading comes before waiting, so a key already queued is answered at once. After the
    // keyboard event fires, the loop comes back here to fetch the key.
    Status = gST->ConIn->ReadKeyStroke (gST->ConIn, Key);
    if (!EFI_ERROR (Status)) {
      //
      // Keys typed ahead are dropped: the answer is the key that was there.
      //
      while (!EFI_ERROR (gST->ConIn->ReadKeyStroke (gST->ConIn, &Dropped))) {
      }

      return 0;
    }

    if (Status != EFI_NOT_READY) {
      continue;
    }

    Index = 0;
    gBS->WaitForEvent (EventCount, Events, &Index);
    if ((EventCount == 2) && (Index == 1)) {
      // The status is not passed on. Both callers preset Click.Type to POINTER_CLICK_NONE, so a
      // record left untouched counts as no answer.
      Pointer->GetClick (Click);
      return 1;
    }
  }
}

/**
  Box size and place for the title and the message lines, after the rules
  of the dialog: the widest text plus one column, at least 44, at most the
  screen less 10 columns, rounded up to even; at most Rows - 12 lines.
**/
STATIC
VOID
ComputeLayout (
  IN OUT UI_DIALOG_LAYOUT  *Layout,
  IN     UINTN             TextWidth,
  IN     UINTN             LinesGiven
  )
{
  UINTN  MaxWidth;
  UINTN  MaxLines;
  UINTN  Width;

  // UINTN would wrap on a tiny screen, so both limits stop at 0. A screen of 80 by 25 gives 70
  // columns and 13 lines.
  MaxWidth = (Layout->Columns > UI_DIALOG_SIDE_MARGIN) ? Layout->Columns - UI_DIALOG_SIDE_MARGIN : 0;
  MaxLines = (Layout->Rows > UI_DIALOG_ROW_MARGIN) ? Layout->Rows - UI_DIALOG_ROW_MARGIN : 0;

  // The minimum is applied before the screen limit, so a narrow screen wins over it. On 80 columns
  // a TextWidth of 51 becomes 52, and one of 90 becomes 70.
  Width = MAX (TextWidth, (UINTN)UI_DIALOG_MIN_WIDTH);
  Width = MIN (Width, MaxWidth);
  Width = (Width + 1) & ~(UINTN)1;

  Layout->Width     = Width;
  Layout->LineCount = MIN (LinesGiven, MaxLines);
  // Two more columns hold the side borders. With 80 columns and a width of 44, Left is (80 - 46) /
  // 2 = 17, Right is 63 and the right border falls on column 62.
  Layout->Left      = (Layout->Columns > Width + 2) ? (Layout->Columns - Width - 2) / 2 : 0;
  Layout->Right     = Layout->Left + Width + 2;
  Layout->Top       = (Layout->Rows > Layout->LineCount + 6) ? (Layout->Rows - 6 - Layout->LineCount) / 2 : 0;
  // The row after the lines is kept for the "..." mark, and types up to UI_DIALOG_CONTINUE get one
  // more row for the buttons. With 25 rows and 3 lines, Top is 8 and Bottom is 16, or 15 without
  // the button row.
  Layout->Bottom    = Layout->Top + Layout->LineCount + ((Layout->Type <= UI_DIALOG_CONTINUE) ? 5 : 4);
}

/**
  A text that is too wide for the box: its first W - 5 columns and "....".
**/
STATIC
CHAR16 *
CutToBox (
  IN CONST UI_DIALOG_LAYOUT  *Layout,
  IN CONST CHAR16            *Text
  )
{
  // A width of 44 gives 39 columns and four dots. The result is a pool copy the caller frees, or
  // NULL without memory.
  return CopyStringByColumns (Text, (Layout->Width > 5) ? Layout->Width - 5 : 0, u"....");
}

/**
  Message line Index on its row in the text attribute, cut and aligned.
**/
STATIC
VOID
DrawMessageLine (
  IN CONST UI_DIALOG_LAYOUT  *Layout,
  IN CONST CHAR16            *Line,
  IN UINTN                   Index
  )
{
  UINTN   Length;
  UINTN   Column;
  CHAR16  *Copy;

  if (Line == NULL) {
    return;
  }

  Length = GetStringWidth (Line) / 2;
  if (Length > Layout->Width) {
    Copy   = CutToBox (Layout, Line);
    Length = Layout->Width;
  } else {
    // A line that fits is copied as well, so the single FreePool below serves both branches.
    Copy = (CHAR16 *)AllocateCopyPool (StrSize (Line), Line);
  }

  if (Copy == NULL) {
    return;
  }

  // Centring goes by the screen, which matches the box because the box is centred too. With 80
  // columns, a Length of 10, Left 17 and Right 63, the text starts at column 19 for left, 53 for
  // right and 36 for centre.
  switch (Layout->Alignment) {
    case UI_ALIGN_LEFT:
      Column = Layout->Left + 2;
      break;
    case UI_ALIGN_RIGHT:
      Column = Layout->Right - Length;
      break;
    default:
      Column = (Layout->Columns > Length) ? (Layout->Columns - Length) / 2 + 1 : 0;
      break;
  }

  PrintStringAt (Column, Layout->Top + 3 + Index, Copy);
  FreePool (Copy);
}

// Draws the border and the separator under the title from one shared horizontal string. Without
// memory for it the frame is left out, and the caller still draws the text.
STATIC
VOID
DrawFrame (
  IN CONST UI_DIALOG_LAYOUT  *Layout
  )
{
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL  *ConOut = gST->ConOut;
  CHAR16                           *Line;
  UINTN                            RightBorder;

  //
  // The horizontal line: W characters and the terminator.
  //
  Line = (CHAR16 *)AllocateZeroPool ((Layout->Width + 1) * sizeof (CHAR16));
  if (Line == NULL) {
    return;
  }

  SetUnicodeMem (Line, Layout->Width, BOXDRAW_HORIZONTAL);
  RightBorder = Layout->Left + Layout->Width + 1;

  ConOut->SetAttribute (ConOut, Layout->FrameAttribute);
  PrintCharAt (Layout->Left, Layout->Top, BOXDRAW_DOWN_RIGHT);
  PrintStringAt (Layout->Left + 1, Layout->Top, Line);
  PrintCharAt (RightBorder, Layout->Top, BOXDRAW_DOWN_LEFT);

  PrintCharAt (Layout->Left, Layout->Top + 2, BOXDRAW_VERTICAL_RIGHT);
  PrintStringAt (Layout->Left + 1, Layout->Top + 2, Line);
  PrintCharAt (RightBorder, Layout->Top + 2, BOXDRAW_VERTICAL_LEFT);

  PrintCharAt (Layout->Left, Layout->Bottom, BOXDRAW_UP_RIGHT);
  PrintStringAt (Layout->Left + 1, Layout->Bottom, Line);
  PrintCharAt (RightBorder, Layout->Bottom, BOXDRAW_UP_LEFT);

  // The separator row is skipped, since vertical bars there would overwrite its two T-shaped ends.
  for (UINTN Row = Layout->Top + 1; Row < Layout->Bottom; Row++) {
    if (Row != Layout->Top + 2) {
      PrintCharAt (Layout->Left, Row, BOXDRAW_VERTICAL);
      PrintCharAt (RightBorder, Row, BOXDRAW_VERTICAL);
    }
  }

  FreePool (Line);
}

STATIC
VOID
DrawTitle (
  IN CONST UI_DIALOG_LAYOUT  *Layout,
  IN CONST CHAR16            *Title
  )
{
  UINTN   Length;
  CHAR16  *Cut;

  gST->ConOut->SetAttribute (gST->ConOut, Layout->TextAttribute);
  Length = GetStringWidth (Title) / 2;
  if (Length > Layout->Width) {
    Cut = CutToBox (Layout, Title);
    if (Cut != NULL) {
      PrintStringAt ((Layout->Columns - Layout->Width) / 2 + 1, Layout->Top + 1, Cut);
      FreePool (Cut);
    }
  } else {
    // Length is at most Width here, so the subtraction cannot go below zero. A Length of 11 on 80
    // columns starts at column 35.
    PrintStringAt ((Layout->Columns - Length) / 2 + 1, Layout->Top + 1, Title);
  }
}

/**
  "[", the title (selected or not) and "]" with the bracket at Column on
  the button row; the button's rectangle covers the title.
**/
STATIC
VOID
DrawButton (
  IN     CONST UI_DIALOG_LAYOUT  *Layout,
  IN OUT UI_DIALOG_BUTTON        *Button,
  IN     UINTN                   Column,
  IN     BOOLEAN                 Selected
  )
{
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL  *ConOut = gST->ConOut;
  UINTN                            Row     = Layout->Bottom - 1;
  UINTN                            Printed;

  ConOut->SetAttribute (ConOut, Layout->ButtonAttribute);
  PrintCharAt (Column, Row, u'[');
  ConOut->SetAttribute (ConOut, Selected ? UI_SELECTED_BUTTON_ATTRIBUTE : Layout->ButtonAttribute);
  // The closing bracket follows the columns really printed, which Limit may have cut short. With
  // Column 26 and 3 columns printed, the brackets stand at 26 and 30.
  Printed = PrintStringAtWithLimit (Column + 1, Row, Button->Title, Button->Limit);
  ConOut->SetAttribute (ConOut, Layout->ButtonAttribute);
  PrintCharAt (Column + 1 + Printed, Row, u']');

  // Both the click test and RedrawButtonTitle read this rectangle, so a button has to be drawn
  // before its box waits. A click on a bracket misses the button.
  Button->Rect.Left   = Column + 1;
  Button->Rect.Right  = Column + 1 + Printed;
  Button->Rect.Top    = Row;
  Button->Rect.Bottom = Row;
}

// Repaints the title alone, in the cells DrawButton recorded and with the same limit, so the
// brackets stay as they are.
STATIC
VOID
RedrawButtonTitle (
  IN CONST UI_DIALOG_LAYOUT  *Layout,
  IN CONST UI_DIALOG_BUTTON  *Button,
  IN BOOLEAN                 Selected
  )
{
  gST->ConOut->SetAttribute (gST->ConOut, Selected ? UI_SELECTED_BUTTON_ATTRIBUTE : Layout->ButtonAttribute);
  PrintStringAtWithLimit (Button->Rect.Left, Button->Rect.Top, Button->Title, Button->Limit);
}

/**
  The title of a button: the caller's replacement when its flag is set,
  else the package string (fetched for this call).
**/
STATIC
VOID
PickButtonTitle (
  OUT UI_DIALOG_BUTTON  *Button,
  IN  BOOLEAN           ReplacementSet,
  IN  CONST CHAR16      *Replacement,
  IN  EFI_STRING_ID     StringId
  )
{
  Button->Fetched = NULL;
  if (ReplacementSet && (Replacement != NULL)) {
    Button->Title = Replacement;
  } else {
    Button->Fetched = GetStringOrDefault (StringId, mSetupUiStringHandle);
    // Fetched is NULL here when even the default text could not be copied. The literal then shown
    // must not be freed, which is why Fetched is kept apart from Title.
    Button->Title   = (Button->Fetched != NULL) ? Button->Fetched : u"!";
  }
}

// Signed, because half the width of a long title can exceed the column it is subtracted from; an
// unsigned comparison would take the wrapped value as the larger.
STATIC
INTN
ColumnMax (
  IN INTN  First,
  IN INTN  Second
  )
{
  return (First > Second) ? First : Second;
}

/**
  The cursor goes below the box, out of sight.
**/
STATIC
VOID
ParkCursor (
  IN CONST UI_DIALOG_LAYOUT  *Layout
  )
{
  gST->ConOut->SetCursorPosition (gST->ConOut, Layout->Left + Layout->Width, Layout->Bottom + 1);
  gST->ConOut->EnableCursor (gST->ConOut, FALSE);
}

/**
  One answer of a box with buttons: a key, or a click mapped onto the key
  it stands for (ClickedButton: the button clicked, else ButtonCount).
**/
STATIC
UI_DIALOG_ACTION
ReadDialogAction (
  IN  UI_DIALOG_BUTTON  *Buttons,
  IN  UINTN             ButtonCount,
  IN  UINTN             Selected,
  OUT EFI_INPUT_KEY     *Key,
  OUT UINTN             *ClickedButton
  )
{
  SETUP_POINTER_CLICK  Click;

  // Neutral values come first: after a key ClickedButton still equals ButtonCount, so no button
  // counts as clicked.
  Key->ScanCode    = SCAN_NULL;
  Key->UnicodeChar = CHAR_NULL;
  *ClickedButton   = ButtonCount;
  Click.Column     = 0;
  Click.Row        = 0;
  Click.Type       = POINTER_CLICK_NONE;

  if (WaitForKeyOrPointer (Key, &Click) == 0) {
    switch (Key->UnicodeChar) {
      case u'Y':
      case u'y':
        return DialogActionYes;
      case u'N':
      case u'n':
        return DialogActionNo;
      case CHAR_CARRIAGE_RETURN:
        return DialogActionEnter;
      case CHAR_TAB:
        return DialogActionMove;
      default:
        break;
    }

    switch (Key->ScanCode) {
      case SCAN_ESC:
        return DialogActionEscape;
      case SCAN_UP:
      case SCAN_DOWN:
      case SCAN_LEFT:
      case SCAN_RIGHT:
        return DialogActionMove;
      default:
        return DialogActionNone;
    }
  }

  // A right click anywhere on the screen cancels, so it is handled before the button rectangles.
  if (Click.Type == POINTER_CLICK_RIGHT) {
    Key->ScanCode = SCAN_ESC;
    return DialogActionEscape;
  }

  for (UINTN Index = 0; Index < ButtonCount; Index++) {
    if (!IsPointInRect (&Buttons[Index].Rect, &Click)) {
      continue;
    }

    *ClickedButton = Index;
    // A double click takes the button even if it was not selected; WaitYesNo then moves the
    // selection using ClickedButton.
    if (Click.Type == POINTER_CLICK_DOUBLE) {
      return DialogActionEnter;
    }

    if (Click.Type == POINTER_CLICK_LEFT) {
      // Move carries no target, which is enough because two buttons can just be toggled. A lone
      // button is index 0 and selected, so one click on it answers.
      return (Index == Selected) ? DialogActionEnter : DialogActionMove;
    }
  }

  return DialogActionNone;
}

// Yes is selected at the start, which has to match the highlight ShowUiDialog draws. The letters Y
// and N answer whatever is selected, while Enter takes the selected button.
STATIC
UINTN
WaitYesNo (
  IN CONST UI_DIALOG_LAYOUT  *Layout,
  IN UI_DIALOG_BUTTON        *Buttons    // [0] "Yes", [1] "No"
  )
{
  EFI_INPUT_KEY  Key;
  UINTN          Selected = 0;
  UINTN          Clicked;

  for ( ; ;) {
    switch (ReadDialogAction (Buttons, 2, Selected, &Key, &Clicked)) {
      case DialogActionYes:
        ParkCursor (Layout);
        return UI_DIALOG_RESULT_YES;
      case DialogActionNo:
        return UI_DIALOG_RESULT_NO;
      case DialogActionEscape:
        return UI_DIALOG_RESULT_ESCAPE;
      case DialogActionEnter:
        if ((Clicked < 2) && (Clicked != Selected)) {
          //
          // A double click on the other button selects it first.
          //
          RedrawButtonTitle (Layout, &Buttons[Selected], FALSE);
          Selected = Clicked;
          RedrawButtonTitle (Layout, &Buttons[Selected], TRUE);
        }

        if (Selected == 0) {
          ParkCursor (Layout);
          return UI_DIALOG_RESULT_YES;
        }

        return UI_DIALOG_RESULT_NO;
      case DialogActionMove:
        RedrawButtonTitle (Layout, &Buttons[Selected], FALSE);
        // Swaps 0 and 1, so Tab and all four arrow keys do the same thing.
        Selected ^= 1;
        RedrawButtonTitle (Layout, &Buttons[Selected], TRUE);
        break;
      default:
        break;
    }
  }
}

// Ends on Enter, a click on the button, Escape or a right click. Y, N, Tab and the arrows come
// back as actions this box ignores.
STATIC
UINTN
WaitSingleButton (
  IN CONST UI_DIALOG_LAYOUT  *Layout,
  IN UI_DIALOG_BUTTON        *Button
  )
{
  EFI_INPUT_KEY  Key;
  UINTN          Clicked;

  for ( ; ;) {
    switch (ReadDialogAction (Button, 1, 0, &Key, &Clicked)) {
      case DialogActionEnter:
        ParkCursor (Layout);
        return UI_DIALOG_RESULT_YES;
      case DialogActionEscape:
        ParkCursor (Layout);
        return UI_DIALOG_RESULT_ESCAPE;
      default:
        break;
    }
  }
}

// The answer is handed back in KeyOut; the return value is the same for a key and a click. KeyOut
// must not be NULL, which ShowUiDialog ensures by turning such a call into UI_DIALOG_NO_WAIT.
STATIC
UINTN
WaitAnyKey (
  IN  CONST UI_DIALOG_LAYOUT  *Layout,
  OUT EFI_INPUT_KEY           *KeyOut
  )
{
  EFI_INPUT_KEY        Key;
  SETUP_POINTER_CLICK  Click;

  for ( ; ;) {
    Click.Type = POINTER_CLICK_NONE;
    if (WaitForKeyOrPointer (&Key, &Click) == 0) {
      *KeyOut = Key;
      break;
    }

    if (Click.Type == POINTER_CLICK_RIGHT) {
      KeyOut->ScanCode    = SCAN_ESC;
      KeyOut->UnicodeChar = CHAR_NULL;
      break;
    }

    if ((Click.Type == POINTER_CLICK_LEFT) || (Click.Type == POINTER_CLICK_DOUBLE)) {
      //
      // A click answers too, but no key was read: the key is empty.
      //
      KeyOut->ScanCode    = SCAN_NULL;
      KeyOut->UnicodeChar = CHAR_NULL;
      break;
    }
  }

  ParkCursor (Layout);
  return UI_DIALOG_RESULT_NO_WAIT;
}

STATIC
VOID
SetColours (
  IN OUT UI_DIALOG_LAYOUT  *Layout
  )
{
  if (Layout->Type == UI_DIALOG_WARNING) {
    Layout->TextAttribute   = EFI_WHITE | EFI_BACKGROUND_RED;      // 0x4F
    Layout->FrameAttribute  = EFI_GREEN | EFI_BACKGROUND_RED;      // 0x42
    Layout->ButtonAttribute = EFI_LIGHTGRAY | EFI_BACKGROUND_RED;  // 0x47
  } else {
    Layout->TextAttribute   = EFI_WHITE | EFI_BACKGROUND_BLUE;     // 0x1F
    Layout->FrameAttribute  = EFI_GREEN | EFI_BACKGROUND_BLUE;     // 0x12
    Layout->ButtonAttribute = EFI_LIGHTGRAY | EFI_BACKGROUND_BLUE; // 0x17
  }
}

// Draws the box, waits if its type asks for an answer, and returns the result. The message lines
// follow Alignment and must end with NULL, since the list is walked to that end for measuring
// before it is walked again for drawing. Title and lines stay the caller's; replacement button
// texts are used up.
UINTN
EFIAPI
ShowUiDialog (
  IN  UINT32         Type,
  IN  CONST CHAR16   *Title   OPTIONAL,
  OUT EFI_INPUT_KEY  *KeyOut  OPTIONAL,
  IN  UINT32         Alignment,
  ...
  )
{
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL  *ConOut = gST->ConOut;
  VA_LIST                          Args;
  UI_DIALOG_LAYOUT                 Layout;
  UI_DIALOG_BUTTON                 Buttons[2];
  UINTN                            ButtonCount;
  UINTN                            SavedAttribute;
  BOOLEAN                          SavedCursorVisible;
  CHAR16                           *DefaultTitle;
  CONST CHAR16                     *Line;
  UINTN                            LinesGiven;
  UINTN                            TextWidth;
  BOOLEAN                          Repeat;
  UINTN                            Result;
  INTN                             Column;

  if (Type > UI_DIALOG_REFRESH) {
    Type = UI_DIALOG_YES_NO;
  }

  if ((Type == UI_DIALOG_READ_KEY) && (KeyOut == NULL)) {
    Type = UI_DIALOG_NO_WAIT;
  }

  ZeroMem (&Layout, sizeof (Layout));
  ZeroMem (Buttons, sizeof (Buttons));
  Layout.Type      = Type;
  Layout.Alignment = (Alignment > UI_ALIGN_RIGHT) ? UI_ALIGN_CENTER : Alignment;
  SetColours (&Layout);

  //
  // Every call: keep the console's attribute and cursor, hide the cursor,
  // and drop a screen copy still held by a box that was left on screen.
  //
  SavedAttribute     = (UINTN)ConOut->Mode->Attribute;
  SavedCursorVisible = ConOut->Mode->CursorVisible;
  ConOut->EnableCursor (ConOut, FALSE);
  FreePoolAndNull ((VOID **)&mSavedScreen);

  ConOut->QueryMode (ConOut, (UINTN)ConOut->Mode->Mode, &Layout.Columns, &Layout.Rows);

  DefaultTitle = NULL;
  if (Title == NULL) {
    // A pool copy, freed on both ways out. The literal "!" leaves DefaultTitle NULL, which
    // FreePoolAndNull accepts.
    DefaultTitle = GetStringOrDefault ((Type == UI_DIALOG_WARNING) ? STR_WARNING_TITLE : STR_CONFIRM_TITLE, mSetupUiStringHandle);
    Title        = (DefaultTitle != NULL) ? DefaultTitle : u"!";
  }

  TextWidth  = GetStringWidth (Title) / 2;
  LinesGiven = 0;
  VA_START (Args, Alignment);
  // Every line is measured, even those the screen has no room for, so a hidden line can still
  // widen the box.
  for (Line = VA_ARG (Args, CONST CHAR16 *); Line != NULL; Line = VA_ARG (Args, CONST CHAR16 *)) {
    TextWidth = MAX (TextWidth, GetStringWidth (Line) / 2);
    LinesGiven++;
  }

  VA_END (Args);
  ComputeLayout (&Layout, TextWidth, LinesGiven);

  //
  // Type 5 counts the calls in a row with the same box: the first draws and
  // removes it, the second leaves it, later ones rewrite only the lines.
  //
  Repeat = FALSE;
  if (Type == UI_DIALOG_REFRESH) {
    // Three equal calls in a row give counts 0, 1 and 2, with Repeat set from the second on. A
    // changed line count or width, or a call of another type in between, starts again at 0.
    if ((mPreviousDialogType == UI_DIALOG_REFRESH) && (mRefreshLineCount == Layout.LineCount) && (mRefreshWidth == Layout.Width)) {
      mRefreshCount++;
      Repeat = TRUE;
    } else {
      mRefreshCount = 0;
    }

    mRefreshLineCount = Layout.LineCount;
    mRefreshWidth     = Layout.Width;
  } else {
    mRefreshCount     = 0;
    mRefreshLineCount = 0;
    mRefreshWidth     = 0;
  }

  // Frame and title on screen are those of an earlier call, so a new title has no effect here.
  // LineCount is at most LinesGiven, so the loop stops before the closing NULL.
  if ((Type == UI_DIALOG_REFRESH) && (mRefreshCount >= 2)) {
    //
    // Each line is cleared over every column a message line can take.
    //
    VA_START (Args, Alignment);
    for (UINTN Index = 0; Index < Layout.LineCount; Index++) {
      Line = VA_ARG (Args, CONST CHAR16 *);
      // This removes the rest of a longer old text but spares the border: with Left 17 and Width
      // 44, columns 19 to 61.
      ClearLines (Layout.Left + 2, Layout.Left + Layout.Width + 1, Layout.Top + 3 + Index, Layout.Top + 3 + Index, Layout.TextAttribute);
      DrawMessageLine (&Layout, Line, Index);
    }

    VA_END (Args);
    FreePoolAndNull ((VOID **)&DefaultTitle);
    // A rewrite reports UI_DIALOG_RESULT_YES, while the two full draws of a run end in the default
    // case below with UI_DIALOG_RESULT_NO_WAIT.
    Result = UI_DIALOG_RESULT_YES;
    goto Done;
  }

  // The screen is saved before anything is cleared, or the copy would hold the box instead of what
  // lay under it.
  SaveOrRestoreDialogScreen (gBS, TRUE);
  ClearLines (Layout.Left, Layout.Right, Layout.Top, Layout.Bottom, Layout.TextAttribute);
  mDialogRect.Left   = Layout.Left;
  mDialogRect.Right  = Layout.Right;
  mDialogRect.Top    = Layout.Top;
  mDialogRect.Bottom = Layout.Bottom;

  DrawFrame (&Layout);
  DrawTitle (&Layout, Title);
  // Title may point into this buffer, so it must not be used from here on.
  FreePoolAndNull ((VOID **)&DefaultTitle);

  ConOut->SetAttribute (ConOut, Layout.TextAttribute);
  VA_START (Args, Alignment);
  for (UINTN Index = 0; Index < Layout.LineCount; Index++) {
    DrawMessageLine (&Layout, VA_ARG (Args, CONST CHAR16 *), Index);
  }

  VA_END (Args);
  if (LinesGiven > Layout.LineCount) {
    PrintStringAt (Layout.Left + 2, Layout.Top + Layout.LineCount + 3, u"...");
  }

  ButtonCount = 0;
  if (Type == UI_DIALOG_YES_NO) {
    ButtonCount = 2;
    PickButtonTitle (&Buttons[0], gYesNoButtonTitleSet, gYesButtonTitle, STR_YES_BUTTON);
    PickButtonTitle (&Buttons[1], gYesNoButtonTitleSet, gNoButtonTitle, STR_NO_BUTTON);
    // Three eighths each keep the two buttons apart: with a width of 44 a title gets at most 16
    // columns.
    Buttons[0].Limit = Layout.Width * 3 / 8;
    Buttons[1].Limit = Layout.Width * 3 / 8;

    // The title is centred on three quarters of the width, but starts no further left than nine
    // sixteenths. With Left 17, Width 44 and a measured title of 3, that is max (50 - 1, 41) = 49;
    // a measured 20 would give 40 and is held at 41.
    Column = ColumnMax (
               (INTN)(Layout.Left + Layout.Width * 3 / 4) - (INTN)(GetStringWidth (Buttons[1].Title) / 2 / 2),
               (INTN)(Layout.Left + Layout.Width * 9 / 16)
               );
    DrawButton (&Layout, &Buttons[1], (UINTN)Column, FALSE);
    Column = ColumnMax (
               (INTN)(Layout.Left + Layout.Width / 4) - (INTN)(GetStringWidth (Buttons[0].Title) / 2 / 2),
               (INTN)(Layout.Left + Layout.Width / 16)
               );
    DrawButton (&Layout, &Buttons[0], (UINTN)Column, TRUE);
  } else if ((Type == UI_DIALOG_WARNING) || (Type == UI_DIALOG_CONTINUE)) {
    ButtonCount = 1;
    if (Type == UI_DIALOG_WARNING) {
      PickButtonTitle (&Buttons[0], gEnterButtonSet, gEnterButton, STR_ENTER_BUTTON);
    } else {
      PickButtonTitle (&Buttons[0], gContinueButtonSet, gContinueButton, STR_CONTINUE_BUTTON);
    }

    Buttons[0].Limit = Layout.Width / 2;
    // Centred inside the borders, with a quarter of the width as the floor. A measured 6 in the
    // same box gives 18 + 38 / 2 = 37, above the floor of 28.
    Column           = ColumnMax (
                         (INTN)(Layout.Left + 1) + ((INTN)Layout.Width - (INTN)(GetStringWidth (Buttons[0].Title) / 2)) / 2,
                         (INTN)(Layout.Left + Layout.Width / 4)
                         );
    DrawButton (&Layout, &Buttons[0], (UINTN)Column, TRUE);
  }

  ConOut->EnableCursor (ConOut, FALSE);

  switch (Type) {
    case UI_DIALOG_YES_NO:
      Result = WaitYesNo (&Layout, Buttons);
      break;
    case UI_DIALOG_WARNING:
    case UI_DIALOG_CONTINUE:
      Result = WaitSingleButton (&Layout, &Buttons[0]);
      break;
    case UI_DIALOG_READ_KEY:
      Result = WaitAnyKey (&Layout, KeyOut);
      break;
    default:
      Result = UI_DIALOG_RESULT_NO_WAIT;
      break;
  }

  //
  // The button texts of this call go; so do replacements that were shown.
  //
  for (UINTN Index = 0; Index < ButtonCount; Index++) {
    FreePoolAndNull ((VOID **)&Buttons[Index].Fetched);
  }

  // Replacements serve one box. They are freed after the wait, because redraws during it still
  // read them, and the cleared flag brings the package strings back next time.
  if ((Type == UI_DIALOG_YES_NO) && gYesNoButtonTitleSet) {
    FreePoolAndNull ((VOID **)&gYesButtonTitle);
    FreePoolAndNull ((VOID **)&gNoButtonTitle);
    gYesNoButtonTitleSet = FALSE;
  } else if ((Type == UI_DIALOG_WARNING) && gEnterButtonSet) {
    FreePoolAndNull ((VOID **)&gEnterButton);
    gEnterButtonSet = FALSE;
  } else if ((Type == UI_DIALOG_CONTINUE) && gContinueButtonSet) {
    FreePoolAndNull ((VOID **)&gContinueButton);
    gContinueButtonSet = FALSE;
  }

  // A UI_DIALOG_NO_WAIT box and the second box of a refresh run stay on screen.
  if ((Type != UI_DIALOG_NO_WAIT) && !Repeat) {
    SaveOrRestoreDialogScreen (gBS, FALSE);
  }

Done:
  ConOut->SetAttribute (ConOut, SavedAttribute);
  ConOut->EnableCursor (ConOut, SavedCursorVisible);
  // The type stored is the one really used, after the replacements at the top.
  mPreviousDialogType = Type;
  return Result;
}
