/** @file
  CreatePopUp: a framed box of text lines in the middle of the console,
  optionally waiting for a key.
**/
#include <Uefi.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

// Draws a centred box by building one row at a time in a single pool buffer and printing it at a
// computed position. The variable argument list is walked twice, once to measure the lines and
// once to print them, and must end with NULL. Cursor and colour are saved before drawing and
// restored after it, while the box itself stays on the screen. A caller that passes a Key is then
// held until a keystroke arrives.
STATIC
VOID
PopUpRow (
  IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL  *ConOut,
  IN CHAR16                           *Row,
  IN UINTN                            Column,
  IN UINTN                            RowNumber
  )
{
  ConOut->SetCursorPosition (ConOut, Column, RowNumber);
  ConOut->OutputString (ConOut, Row);
}

STATIC
VOID
CreatePopUpList (
  IN  UINTN          Attribute,
  OUT EFI_INPUT_KEY  *Key  OPTIONAL,
  IN  VA_LIST        Lines
  )
{
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL  *ConOut;
  EFI_SIMPLE_TEXT_OUTPUT_MODE      Saved;
  VA_LIST                          Walk;
  CHAR16                           *Line;
  UINTN                            Count;
  UINTN                            Width;
  UINTN                            Columns;
  UINTN                            Rows;
  UINTN                            Left;
  UINTN                            Top;
  UINTN                            Index;
  UINTN                            Length;
  CHAR16                           *Row;
  EFI_STATUS                       Status;
  UINTN                            EventIndex;

  ConOut = gST->ConOut;
  // Mode points at live data that the drawing below changes, so the structure is copied, not just
  // its address.
  CopyMem (&Saved, ConOut->Mode, sizeof (Saved));
  // The frame takes two columns and two rows. Sizes below 3 would leave no room inside, or wrap
  // the unsigned subtractions below, so 80 by 25 is assumed instead.
  if (EFI_ERROR (ConOut->QueryMode (ConOut, (UINTN)ConOut->Mode->Mode, &Columns, &Rows)) || (Columns < 3) || (Rows < 3)) {
    Columns = 80;
    Rows    = 25;
  }

  Count = 0;
  Width = 0;
  VA_COPY (Walk, Lines);
  for (Line = VA_ARG (Walk, CHAR16 *); Line != NULL; Line = VA_ARG (Walk, CHAR16 *)) {
    Width = MAX (Width, StrLen (Line));
    Count++;
  }

  VA_END (Walk);
  Width = MIN (Width, Columns - 2);
  Count = MIN (Count, Rows - 2);
  // For example, lines of 10 and 4 characters on an 80 by 25 screen give Width 10, Count 2, Left
  // (80 - 12) / 2 = 34 and Top (25 - 4) / 2 = 10.
  Left  = (Columns - (Width + 2)) / 2;
  Top   = (Rows - (Count + 2)) / 2;

  // Two cells for the borders and one for the terminator. If this fails the box is skipped, but
  // the key wait still takes place.
  Row = (CHAR16 *)AllocateZeroPool ((Width + 3) * sizeof (CHAR16));
  if (Row != NULL) {
    ConOut->EnableCursor (ConOut, FALSE);
    ConOut->SetAttribute (ConOut, Attribute);

    Row[0] = BOXDRAW_DOWN_RIGHT;
    for (Index = 1; Index <= Width; Index++) {
      Row[Index] = BOXDRAW_HORIZONTAL;
    }

    Row[Width + 1] = BOXDRAW_DOWN_LEFT;
    PopUpRow (ConOut, Row, Left, Top);

    VA_COPY (Walk, Lines);
    // Count was cut to the rows that fit, so this stops before the NULL that ends the list.
    for (Index = 0; Index < Count; Index++) {
      Line = VA_ARG (Walk, CHAR16 *);
      // The length is in bytes and leaves out the last element, which stays zero and ends the
      // string.
      SetMem16 (Row, (Width + 2) * sizeof (CHAR16), L' ');
      Row[0]         = BOXDRAW_VERTICAL;
      Row[Width + 1] = BOXDRAW_VERTICAL;
      Length         = MIN (StrLen (Line), Width);
      // Centres the text: 4 characters in a width of 10 start at Row[1 + 3]. Longer lines are cut
      // at Width, which keeps the right border intact.
      CopyMem (Row + 1 + (Width - Length) / 2, Line, Length * sizeof (CHAR16));
      PopUpRow (ConOut, Row, Left, Top + 1 + Index);
    }

    VA_END (Walk);

    Row[0] = BOXDRAW_UP_RIGHT;
    for (Index = 1; Index <= Width; Index++) {
      Row[Index] = BOXDRAW_HORIZONTAL;
    }

    Row[Width + 1] = BOXDRAW_UP_LEFT;
    PopUpRow (ConOut, Row, Left, Top + Count + 1);
    ZeroMem (Row, (Width + 3) * sizeof (CHAR16));
    FreePool (Row);
  }

  ConOut->SetAttribute (ConOut, (UINTN)Saved.Attribute);
  ConOut->SetCursorPosition (ConOut, (UINTN)Saved.CursorColumn, (UINTN)Saved.CursorRow);
  ConOut->EnableCursor (ConOut, Saved.CursorVisible);

  if (Key == NULL) {
    return;
  }

  //
  // At TPL_APPLICATION the wait blocks; above it WaitForEvent is refused and
  // this spins on ReadKeyStroke.
  //
  for ( ; ;) {
    Status = gST->ConIn->ReadKeyStroke (gST->ConIn, Key);
    if (!EFI_ERROR (Status)) {
      break;
    }

    if (Status == EFI_NOT_READY) {
      gBS->WaitForEvent (1, &gST->ConIn->WaitForKey, &EventIndex);
    }
  }
}

VOID
EFIAPI
CreatePopUp (
  IN  UINTN          Attribute,
  OUT EFI_INPUT_KEY  *Key  OPTIONAL,
  ...
  )
{
  VA_LIST  Lines;

  VA_START (Lines, Key);
  CreatePopUpList (Attribute, Key, Lines);
  VA_END (Lines);
}
