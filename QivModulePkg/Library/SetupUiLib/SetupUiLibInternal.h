/** @file
  Module state and inner routines of the setup dialog library. Each image
  that links the library has its own copy of this state.
**/
#ifndef SETUP_UI_LIB_INTERNAL_H_
#define SETUP_UI_LIB_INTERNAL_H_

#include <Uefi.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/SetupPointer.h>
#include <Library/SetupUiLib.h>
#include <Library/HiiLib.h>
#include <Library/PlatformLanguageLib.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "SetupUiLibStrDefs.h"

//
// The console's wide-glyph attribute bit.
//
#ifndef EFI_WIDE_ATTRIBUTE
#define EFI_WIDE_ATTRIBUTE  0x80
#endif

//
// A text cell of the graphics console, in pixels.
//
#define SETUP_UI_CELL_WIDTH   8
#define SETUP_UI_CELL_HEIGHT  19

//
// The print routines format into buffers of this many bytes.
//
#define SETUP_UI_PRINT_BUFFER_SIZE  SIZE_64KB

//
// Spaces kept for padding printed text to a width.
//
#define SETUP_UI_SPACE_COUNT  1000

//
// Ids 8 to 16 of the string package: loaded by the constructor.
//
#define SETUP_UI_FIRST_LOADED_STRING  STR_SETUP_CONFIGURATION
#define SETUP_UI_LOADED_STRING_COUNT  9

extern EFI_GUID  gSetupUiStringPackageGuid;

//
// The box last drawn: Right exclusive, Bottom inclusive; all 0 when none.
//
typedef struct {
  UINTN  Left;
  UINTN  Right;
  UINTN  Top;
  UINTN  Bottom;
} SETUP_UI_DIALOG_RECT;

//
// The dialog type of the previous call (UI_DIALOG_NONE before the first),
// and for type UI_DIALOG_REFRESH the calls in a row with the same box and
// that box's line count and width.
//
#define UI_DIALOG_NONE  6

extern UINT32  mPreviousDialogType;
extern UINTN   mRefreshCount;
extern UINTN   mRefreshLineCount;
extern UINTN   mRefreshWidth;

extern EFI_HII_HANDLE                 mSetupUiStringHandle;
extern CONST CHAR16                   *mSetupUiDefaultString;
extern CHAR16                         *mSpaceBuf;
extern CHAR16                         *mSetupUiStrings[SETUP_UI_LOADED_STRING_COUNT];
extern SETUP_UI_DIALOG_RECT           mDialogRect;
extern EFI_GRAPHICS_OUTPUT_BLT_PIXEL  *mSavedScreen;

VOID
InitSetupUiStrings (
  VOID
  );

VOID
FreeSetupUiStrings (
  VOID
  );

/**
  Prints the formatted text at (Column, Row), or at the cursor when Column
  is (UINTN)-1, turning glyph markers into the wide attribute, and pads it
  with spaces up to Width columns. Returns the columns of the text.
**/
UINTN
PrintInternal (
  IN UINTN                            Width,
  IN UINTN                            Column,
  IN UINTN                            Row,
  IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL  *Out,
  IN CONST CHAR16                     *Format,
  IN VA_LIST                          Marker
  );

/**
  A pool copy of the leading part of String that takes at most MaxColumns
  columns (glyph markers kept), followed by Suffix (may be NULL). A cut
  inside a wide run closes the run before the suffix. NULL without memory.
**/
CHAR16 *
CopyStringByColumns (
  IN CONST CHAR16  *String,
  IN UINTN         MaxColumns,
  IN CONST CHAR16  *Suffix  OPTIONAL
  );

/** Forgets the box last drawn. **/
VOID
ClearDialogRect (
  VOID
  );

#endif
