/** @file
  Shared parts of the layer check: the result of one check and the text
  lines it reports through ConOut.

  The report text is built here without PrintLib, so that a fault in
  PrintLib shows as a failed check and never as unreadable output.
**/
#ifndef UEFI_LAYER_CHECK_H_
#define UEFI_LAYER_CHECK_H_

#include <Uefi.h>

//
// One line of report text, at most LINE_TEXT_CHARACTERS characters.
//
#define LINE_TEXT_CHARACTERS  320

class LINE_TEXT {
public:
  LINE_TEXT &Add (CONST CHAR8 *Text);
  LINE_TEXT &Add (CONST CHAR16 *Text);
  LINE_TEXT &Hex (UINT64 Value);
  LINE_TEXT &Dec (UINT64 Value);
  // The text between quotes, with CR, LF and other control or non-ASCII
  // characters written as \r, \n, \xNN.
  LINE_TEXT &Quoted (CONST CHAR8 *Text);
  LINE_TEXT &Quoted (CONST CHAR16 *Text);
  LINE_TEXT &Status (EFI_STATUS Status);

  BOOLEAN IsEmpty () const { return mLength == 0; }
  CONST CHAR16 *Text () const { return mText; }
  // Writes the line and CR LF to ConOut.
  VOID Print () const;

private:
  VOID Put (CHAR16 Char);
  VOID PutEscaped (CHAR16 Char);

  CHAR16  mText[LINE_TEXT_CHARACTERS + 3] = { };
  UINTN   mLength = 0;
};

//
// The outcome of one named check. Every failed expectation is recorded;
// Report () prints "CHECK <name> PASS [note]" or "CHECK <name> FAIL <first
// failure>" followed by the further failures, one a line.
//
#define CHECK_MAX_FAILURES  8

class CHECK {
public:
  explicit CHECK (CONST CHAR8 *Name) : mName (Name) { }

  // Each returns whether the expectation held, and records it when not.
  BOOLEAN Expect (BOOLEAN Condition, CONST CHAR8 *What);
  BOOLEAN ExpectStatus (EFI_STATUS Status, EFI_STATUS Wanted, CONST CHAR8 *What);
  BOOLEAN ExpectValue (UINT64 Got, UINT64 Wanted, CONST CHAR8 *What);

  // A failure with text of the caller's making.
  LINE_TEXT &Fail ();
  // Text printed after PASS (for example the revision seen).
  LINE_TEXT &Note () { return mNote; }
  BOOLEAN Passed () const { return mFailures == 0; }

  VOID Report ();

private:
  CONST CHAR8  *mName;
  UINTN        mFailures = 0;
  LINE_TEXT    mFailure[CHECK_MAX_FAILURES];
  LINE_TEXT    mSpare;
  LINE_TEXT    mNote;
};

//
// The checks, in the order they run. Each reports itself.
//
VOID CheckSystemTable (VOID);
VOID CheckBootServicesTable (VOID);
VOID CheckRuntimeServicesTable (VOID);
VOID CheckConsole (VOID);
VOID CheckProtocols (VOID);
VOID CheckEvents (VOID);
VOID CheckTimer (VOID);
VOID CheckVariables (VOID);
VOID CheckPool (VOID);
VOID CheckPages (VOID);
VOID CheckGraphicsOutput (VOID);
VOID CheckCrc32 (VOID);
VOID CheckPrint (VOID);
VOID CheckLoadedImage (VOID);
VOID CheckDevicePath (VOID);

#endif
