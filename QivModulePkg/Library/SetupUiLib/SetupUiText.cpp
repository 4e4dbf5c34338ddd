/** @file
  Text output of the setup screens: string widths in columns, formatted
  printing with wide-glyph runs, and clearing blocks of text cells.
**/
#include "SetupUiLibInternal.h"

// Gives the size in bytes rather than columns: one CHAR16 per column plus the NUL, so a caller
// takes half and subtracts one. Two glyphs after WIDE_CHAR make 4 columns and return 10. Markers
// take no column; an empty string gives 2 and NULL gives 0.
UINTN
EFIAPI
GetStringWidth (
  IN CONST CHAR16  *String
  )
{
  UINTN  Columns;
  UINTN  Increment;

  if (String == NULL) {
    return 0;
  }

  Columns   = 0;
  Increment = 1;
  for (UINTN Index = 0; String[Index] != u'\0'; Index++) {
    if ((String[Index] == WIDE_CHAR) || (String[Index] == NARROW_CHAR)) {
      if (String[Index + 1] == u'\0') {
        break;
      }

      Increment = (String[Index] == WIDE_CHAR) ? 2 : 1;
      continue;
    }

    Columns += Increment;
  }

  return (Columns + 1) * sizeof (CHAR16);
}

VOID
EFIAPI
SetUnicodeMem (
  OUT CHAR16  *Buffer,
  IN  UINTN   Count,
  IN  CHAR16  Character
  )
{
  for (UINTN Index = 0; Index < Count; Index++) {
    Buffer[Index] = Character;
  }
}

// MaxColumns bounds the part taken from String; Suffix comes on top of it. With 65 columns and
// wide glyphs, 32 fit in 64 and the 33rd would need 66, so the copy stops there. The caller frees
// the result, which is NULL when memory runs out.
CHAR16 *
CopyStringByColumns (
  IN CONST CHAR16  *String,
  IN UINTN         MaxColumns,
  IN CONST CHAR16  *Suffix  OPTIONAL
  )
{
  UINTN   Length;
  UINTN   SuffixLength;
  CHAR16  *Copy;
  UINTN   Out;
  UINTN   Columns;
  UINTN   Increment;
  BOOLEAN Cut;

  Length       = StrLen (String);
  SuffixLength = (Suffix != NULL) ? StrLen (Suffix) : 0;
  //
  // Room for the characters, a closing NARROW_CHAR, the suffix and the NUL.
  //
  Copy = (CHAR16 *)AllocateZeroPool ((Length + SuffixLength + 2) * sizeof (CHAR16));
  if (Copy == NULL) {
    return NULL;
  }

  Out       = 0;
  Columns   = 0;
  Increment = 1;
  Cut       = FALSE;
  for (UINTN Index = 0; String[Index] != u'\0'; Index++) {
    if ((String[Index] == WIDE_CHAR) || (String[Index] == NARROW_CHAR)) {
      // Markers are copied without being counted, so text that fills MaxColumns exactly still
      // keeps its closing marker.
      Increment   = (String[Index] == WIDE_CHAR) ? 2 : 1;
      Copy[Out++] = String[Index];
      continue;
    }

    if (Columns + Increment > MaxColumns) {
      Cut = TRUE;
      break;
    }

    Copy[Out++] = String[Index];
    Columns    += Increment;
  }

  // The cut dropped the rest of the wide run with its closing marker; without a new one the suffix
  // would print wide.
  if (Cut && (Increment == 2)) {
    Copy[Out++] = NARROW_CHAR;
  }

  for (UINTN Index = 0; Index < SuffixLength; Index++) {
    Copy[Out++] = Suffix[Index];
  }

  Copy[Out] = u'\0';
  return Copy;
}

// Returns the columns of the text without the padding. Width is the least number of columns to
// fill, and a Column of -1 prints at the cursor and ignores Row.
UINTN
PrintInternal (
  IN UINTN                            Width,
  IN UINTN                            Column,
  IN UINTN                            Row,
  IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL  *Out,
  IN CONST CHAR16                     *Format,
  IN VA_LIST                          Marker
  )
{
  CHAR16  *Buffer;
  CHAR16  *BackupBuffer;
  UINTN   Attribute;
  UINTN   Count;
  UINTN   Increment;
  UINTN   Run;
  UINTN   Gap;
  UINTN   Chunk;

  Buffer       = (CHAR16 *)AllocateZeroPool (SETUP_UI_PRINT_BUFFER_SIZE);
  BackupBuffer = (CHAR16 *)AllocateZeroPool (SETUP_UI_PRINT_BUFFER_SIZE);
  if ((Buffer == NULL) || (BackupBuffer == NULL)) {
    //
    // Nothing is printed without the buffers.
    //
    FreePoolAndNull ((VOID **)&Buffer);
    FreePoolAndNull ((VOID **)&BackupBuffer);
    return 0;
  }

  if (Column != (UINTN)-1) {
    Out->SetCursorPosition (Out, Column, Row);
  }

  // Longer text is truncated to the buffer. BackupBuffer has the same size, so any run fits in it
  // with its NUL.
  UnicodeVSPrint (Buffer, SETUP_UI_PRINT_BUFFER_SIZE, Format, Marker);

  // A text that ended in a wide run can leave the wide bit set, while Increment below starts out
  // narrow.
  Attribute = (UINTN)Out->Mode->Attribute & ~(UINTN)EFI_WIDE_ATTRIBUTE;
  Out->SetAttribute (Out, Attribute);

  //
  // Output run by run; each glyph marker ends a run and switches the wide
  // attribute. A marker at the very end ends the text.
  //
  Count     = 0;
  Increment = 1;
  Run       = 0;
  for (UINTN Index = 0; ; Index++) {
    CHAR16  Character = Buffer[Index];

    if ((Character == u'\0') || (Character == WIDE_CHAR) || (Character == NARROW_CHAR)) {
      BackupBuffer[Run] = u'\0';
      if (Run != 0) {
        Out->OutputString (Out, BackupBuffer);
      }

      // Three narrow characters and then two wide ones count 3 + 2 x 2 = 7 columns.
      Count += Run * Increment;
      Run    = 0;
      if ((Character == u'\0') || (Buffer[Index + 1] == u'\0')) {
        break;
      }

      if (Character == NARROW_CHAR) {
        Attribute &= ~(UINTN)EFI_WIDE_ATTRIBUTE;
        Increment  = 1;
      } else {
        Attribute |= EFI_WIDE_ATTRIBUTE;
        Increment  = 2;
      }

      Out->SetAttribute (Out, Attribute);
      continue;
    }

    BackupBuffer[Run++] = Character;
  }

  if (Count < Width) {
    Attribute &= ~(UINTN)EFI_WIDE_ATTRIBUTE;
    Out->SetAttribute (Out, Attribute);
    //
    // The padding comes from the space buffer, in pieces when the gap is
    // wider than it.
    //
    for (Gap = Width - Count; (Gap != 0) && (mSpaceBuf != NULL); Gap -= Chunk) {
      // Starting Chunk characters before the end of the space buffer prints just that many. If it
      // held 40 spaces, a gap of 65 would go out as 40 and 25.
      Chunk = MIN (Gap, (UINTN)SETUP_UI_SPACE_COUNT);
      Out->OutputString (Out, &mSpaceBuf[SETUP_UI_SPACE_COUNT - Chunk]);
    }
  }

  FreePool (Buffer);
  FreePool (BackupBuffer);
  return Count;
}

UINTN
EFIAPI
PrintAt (
  IN UINTN         Width,
  IN UINTN         Column,
  IN UINTN         Row,
  IN CONST CHAR16  *Format,
  ...
  )
{
  VA_LIST  Args;
  UINTN    Columns;

  VA_START (Args, Format);
  Columns = PrintInternal (Width, Column, Row, gST->ConOut, Format, Args);
  VA_END (Args);
  return Columns;
}

UINTN
EFIAPI
ConsolePrint (
  IN CONST CHAR16  *Format,
  ...
  )
{
  VA_LIST  Args;
  UINTN    Columns;

  VA_START (Args, Format);
  Columns = PrintInternal (0, (UINTN)-1, (UINTN)-1, gST->ConOut, Format, Args);
  VA_END (Args);
  return Columns;
}

UINTN
EFIAPI
PrintChar (
  IN CHAR16  Character
  )
{
  return ConsolePrint (u"%c", Character);
}

// The string is passed as an argument and not as the format, so a percent sign in it prints as it
// is.
UINTN
EFIAPI
PrintString (
  IN CONST CHAR16  *String
  )
{
  return ConsolePrint (u"%s", String);
}

UINTN
EFIAPI
PrintStringAt (
  IN UINTN         Column,
  IN UINTN         Row,
  IN CONST CHAR16  *String
  )
{
  return PrintAt (0, Column, Row, u"%s", String);
}

UINTN
EFIAPI
PrintCharAt (
  IN UINTN   Column,
  IN UINTN   Row,
  IN CHAR16  Character
  )
{
  return PrintAt (0, Column, Row, u"%c", Character);
}

// Text that fits is printed unpadded and its own width returned. Cut text is padded to MaxLength:
// at a limit of 5, four wide glyphs become two and one space.
UINTN
EFIAPI
PrintStringAtWithLimit (
  IN UINTN         Column,
  IN UINTN         Row,
  IN CONST CHAR16  *String,
  IN UINTN         MaxLength
  )
{
  CHAR16  *Cut;

  if (String == NULL) {
    return 0;
  }

  if (MaxLength >= GetStringWidth (String) / 2 - 1) {
    return PrintStringAt (Column, Row, String);
  }

  //
  // Cut by columns, so that wide glyphs stay within the limit too.
  //
  Cut = CopyStringByColumns (String, MaxLength, NULL);
  if (Cut == NULL) {
    return 0;
  }

  PrintAt (MaxLength, Column, Row, u"%s", Cut);
  FreePool (Cut);
  return MaxLength;
}

// RightColumn is exclusive and BottomRow inclusive. On return the colours of TextAttribute are
// still set and the cursor stands at the top left of the block; without memory nothing changes.
VOID
EFIAPI
ClearLines (
  IN UINTN  LeftColumn,
  IN UINTN  RightColumn,
  IN UINTN  TopRow,
  IN UINTN  BottomRow,
  IN UINTN  TextAttribute
  )
{
  CHAR16  *Buffer;
  UINTN   Count;

  Buffer = (CHAR16 *)AllocateZeroPool (SETUP_UI_PRINT_BUFFER_SIZE);
  if (Buffer == NULL) {
    return;
  }

  gST->ConOut->SetAttribute (gST->ConOut, TextAttribute);
  Count = (RightColumn > LeftColumn) ? RightColumn - LeftColumn : 0;
  // One character is held back so that the zeroed buffer keeps its NUL after the spaces.
  Count = MIN (Count, SETUP_UI_PRINT_BUFFER_SIZE / sizeof (CHAR16) - 1);
  SetUnicodeMem (Buffer, Count, u' ');
  for (UINTN Row = TopRow; Row <= BottomRow; Row++) {
    PrintStringAt (LeftColumn, Row, Buffer);
  }

  gST->ConOut->SetCursorPosition (gST->ConOut, LeftColumn, TopRow);
  FreePool (Buffer);
}
