/** @file
  Checks this tree's UEFI layer against a real firmware.

  Run from the UEFI shell of QEMU's virt machine, the application walks the
  system table, the boot and runtime services and the console, graphics and
  variable services through the layer's own headers and libraries, and
  prints one line per check:

    CHECK <name> PASS [note]
    CHECK <name> FAIL <what went wrong>

  and at the end "CHECKS DONE <number of checks>". QemuPkg/run-qemu.py
  boots the machine and reads these lines from the serial console.
**/
#include "UefiLayerCheck.h"
#include <Library/UefiBootServicesTableLib.h>

// Report text is built in fixed LINE_TEXT buffers, and a CHECK collects failures and a note in
// several of them until Report () prints the verdict. Report () also advances these two counters,
// which UefiLayerCheckMain turns into the closing line and the exit status after running the
// checks in sequence.
STATIC UINTN  mChecksRun;
STATIC UINTN  mChecksFailed;

//
// ------------------------------------------------------------ LINE_TEXT
//

VOID
LINE_TEXT::Put (
  IN CHAR16  Char
  )
{
  // The appending methods all end up here, so this is the one bounds test. Characters past the
  // limit are dropped silently; the terminator may then sit at index 320, which the array's three
  // extra elements allow for.
  if (mLength < LINE_TEXT_CHARACTERS) {
    mText[mLength++] = Char;
    mText[mLength]   = 0;
  }
}

VOID
LINE_TEXT::PutEscaped (
  IN CHAR16  Char
  )
{
  STATIC CONST CHAR8  Digits[] = "0123456789ABCDEF";

  if (Char == '\r') {
    Add ("\\r");
  } else if (Char == '\n') {
    Add ("\\n");
  } else if ((Char < 0x20) || (Char > 0x7E)) {
    Add ("\\x");
    // Two digits normally, four above 0xFF: 0x1B becomes \x1B and 0x20AC becomes \x20AC.
    if (Char > 0xFF) {
      Put (Digits[(Char >> 12) & 0xF]);
      Put (Digits[(Char >> 8) & 0xF]);
    }

    Put (Digits[(Char >> 4) & 0xF]);
    Put (Digits[Char & 0xF]);
  } else {
    Put (Char);
  }
}

LINE_TEXT &
LINE_TEXT::Add (
  IN CONST CHAR8  *Text
  )
{
  if (Text == NULL) {
    return Add ("(null)");
  }

  while (*Text != 0) {
    // Going through UINT8 prevents sign extension where CHAR8 is signed: byte 0xE9 becomes 0x00E9,
    // not 0xFFE9.
    Put ((CHAR16)(UINT8)*Text++);
  }

  return *this;
}

LINE_TEXT &
LINE_TEXT::Add (
  IN CONST CHAR16  *Text
  )
{
  if (Text == NULL) {
    return Add ("(null)");
  }

  while (*Text != 0) {
    Put (*Text++);
  }

  return *this;
}

LINE_TEXT &
LINE_TEXT::Quoted (
  IN CONST CHAR8  *Text
  )
{
  if (Text == NULL) {
    return Add ("(null)");
  }

  Put ('"');
  while (*Text != 0) {
    PutEscaped ((CHAR16)(UINT8)*Text++);
  }

  Put ('"');
  return *this;
}

LINE_TEXT &
LINE_TEXT::Quoted (
  IN CONST CHAR16  *Text
  )
{
  if (Text == NULL) {
    return Add ("(null)");
  }

  Add ("L\"");
  while (*Text != 0) {
    PutEscaped (*Text++);
  }

  Put ('"');
  return *this;
}

LINE_TEXT &
LINE_TEXT::Hex (
  IN UINT64  Value
  )
{
  STATIC CONST CHAR8  Digits[] = "0123456789ABCDEF";
  CHAR16              Reverse[16];
  UINTN               Count;

  Count = 0;
  // Digits come out lowest first and are replayed backwards. The body runs at least once, so zero
  // prints as 0x0; 16 digits cover any UINT64.
  do {
    Reverse[Count++] = Digits[Value & 0xF];
    Value          >>= 4;
  } while (Value != 0);

  Add ("0x");
  while (Count > 0) {
    Put (Reverse[--Count]);
  }

  return *this;
}

LINE_TEXT &
LINE_TEXT::Dec (
  IN UINT64  Value
  )
{
  // The largest UINT64 has 20 decimal digits.
  CHAR16  Reverse[20];
  UINTN   Count;

  Count = 0;
  do {
    Reverse[Count++] = (CHAR16)('0' + Value % 10);
    Value           /= 10;
  } while (Value != 0);

  while (Count > 0) {
    Put (Reverse[--Count]);
  }

  return *this;
}

LINE_TEXT &
LINE_TEXT::Status (
  IN EFI_STATUS  Status
  )
{
  if (EFI_ERROR (Status)) {
    // The top bit only marks an error, so it is masked off: EFI_NOT_READY prints as "error 6".
    return Add ("error ").Dec (Status & ~MAX_BIT);
  }

  return Add ("status ").Dec (Status);
}

VOID
LINE_TEXT::Print (
  VOID
  ) const
{
  // A full line of 320 characters plus CR, LF and the terminator fills this exactly.
  CHAR16  Line[LINE_TEXT_CHARACTERS + 3];
  UINTN   Index;

  for (Index = 0; Index < mLength; Index++) {
    Line[Index] = mText[Index];
  }

  Line[Index++] = '\r';
  Line[Index++] = '\n';
  Line[Index]   = 0;
  if ((gST != NULL) && (gST->ConOut != NULL)) {
    gST->ConOut->OutputString (gST->ConOut, Line);
  }
}

//
// ---------------------------------------------------------------- CHECK
//

LINE_TEXT &
CHECK::Fail (
  VOID
  )
{
  // Counting continues past the stored limit, so that Report () can say how many failures were
  // left out.
  mFailures++;
  if (mFailures <= CHECK_MAX_FAILURES) {
    return mFailure[mFailures - 1];
  }

  // Callers chain Add () onto the result, so they need a valid line even when the text is
  // discarded. Clearing it keeps earlier overflow text from piling up.
  mSpare = LINE_TEXT ();
  return mSpare;
}

BOOLEAN
CHECK::Expect (
  IN BOOLEAN      Condition,
  IN CONST CHAR8  *What
  )
{
  // Returning the condition lets a caller stop before using a bad pointer, as CheckTableHeader
  // does.
  if (!Condition) {
    Fail ().Add (What);
  }

  return Condition;
}

BOOLEAN
CHECK::ExpectStatus (
  IN EFI_STATUS   Status,
  IN EFI_STATUS   Wanted,
  IN CONST CHAR8  *What
  )
{
  if (Status != Wanted) {
    Fail ().Add (What).Add (": ").Status (Status).Add (", expected ").Status (Wanted);
    return FALSE;
  }

  return TRUE;
}

BOOLEAN
CHECK::ExpectValue (
  IN UINT64       Got,
  IN UINT64       Wanted,
  IN CONST CHAR8  *What
  )
{
  if (Got != Wanted) {
    Fail ().Add (What).Add (": ").Hex (Got).Add (", expected ").Hex (Wanted);
    return FALSE;
  }

  return TRUE;
}

VOID
CHECK::Report (
  VOID
  )
{
  LINE_TEXT  Line;
  UINTN      Index;

  // Each call counts as one check, so a check must report exactly once on every path, early
  // returns included.
  mChecksRun++;
  Line.Add ("CHECK ").Add (mName);
  if (mFailures == 0) {
    Line.Add (" PASS");
    if (!mNote.IsEmpty ()) {
      Line.Add (" ").Add (mNote.Text ());
    }

    Line.Print ();
    return;
  }

  mChecksFailed++;
  Line.Add (" FAIL ").Add (mFailure[0].Text ());
  Line.Print ();
  // With 10 failures, the first is on the FAIL line, seven follow here, and the last line says "2
  // more failures".
  for (Index = 1; Index < mFailures && Index < CHECK_MAX_FAILURES; Index++) {
    LINE_TEXT  More;
    More.Add ("  ").Add (mName).Add (": ").Add (mFailure[Index].Text ());
    More.Print ();
  }

  if (mFailures > CHECK_MAX_FAILURES) {
    LINE_TEXT  More;
    More.Add ("  ").Add (mName).Add (": ").Dec (mFailures - CHECK_MAX_FAILURES).Add (" more failures");
    More.Print ();
  }
}

//
// ------------------------------------------------------------ the entry
//

EFI_STATUS
EFIAPI
UefiLayerCheckMain (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  LINE_TEXT  Line;

  Line.Add ("UefiLayerCheck: checking the UEFI layer against this firmware");
  Line.Print ();

  // These return nothing, so a failed check does not stop the later ones.
  CheckSystemTable ();
  CheckBootServicesTable ();
  CheckRuntimeServicesTable ();
  CheckConsole ();
  CheckProtocols ();
  CheckEvents ();
  CheckTimer ();
  CheckVariables ();
  CheckPool ();
  CheckPages ();
  CheckGraphicsOutput ();
  CheckCrc32 ();
  CheckPrint ();
  CheckLoadedImage ();
  CheckDevicePath ();

  // Add () appends, so the opening message must be cleared first.
  Line = LINE_TEXT ();
  // The total includes failed checks; HostRunTest.cpp compares it with the number of CHECK lines
  // it read.
  Line.Add ("CHECKS DONE ").Dec (mChecksRun);
  if (mChecksFailed != 0) {
    Line.Add (" (").Dec (mChecksFailed).Add (" failed)");
  }

  Line.Print ();
  return (mChecksFailed == 0) ? EFI_SUCCESS : EFI_ABORTED;
}
