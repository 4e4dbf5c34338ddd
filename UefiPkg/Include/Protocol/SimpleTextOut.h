/** @file
  Simple Text Output protocol.
**/
#ifndef PROTOCOL_SIMPLE_TEXT_OUT_H_
#define PROTOCOL_SIMPLE_TEXT_OUT_H_

#include <Uefi/UefiBaseType.h>

// Declares the interface for writing text to a console made of character cells, with the glyphs
// and colours that go with it. Output starts at the cursor and uses the current attribute, so a
// caller sets position and colour first and then calls OutputString. The results of those calls
// can be read back through the Mode pointer, which a caller uses to save and restore the screen
// state.
inline EFI_GUID gEfiSimpleTextOutProtocolGuid = { 0x387477c2, 0x69c7, 0x11d2, { 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b } };

typedef struct _EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;

// Unicode code points, usable directly as CHAR16 values in a string. A device may lack some of
// them, which TestString can tell beforehand.
#define BOXDRAW_HORIZONTAL                  0x2500
#define BOXDRAW_VERTICAL                    0x2502
#define BOXDRAW_DOWN_RIGHT                  0x250c
#define BOXDRAW_DOWN_LEFT                   0x2510
#define BOXDRAW_UP_RIGHT                    0x2514
#define BOXDRAW_UP_LEFT                     0x2518
#define BOXDRAW_VERTICAL_RIGHT              0x251c
#define BOXDRAW_VERTICAL_LEFT               0x2524
#define BOXDRAW_DOUBLE_HORIZONTAL           0x2550
#define BOXDRAW_DOUBLE_VERTICAL             0x2551
#define BOXDRAW_DOUBLE_DOWN_RIGHT           0x2554
#define BOXDRAW_DOUBLE_DOWN_LEFT            0x2557
#define BOXDRAW_DOUBLE_UP_RIGHT             0x255a
#define BOXDRAW_DOUBLE_UP_LEFT              0x255d
#define BLOCKELEMENT_FULL_BLOCK             0x2588
#define BLOCKELEMENT_LIGHT_SHADE            0x2591
#define GEOMETRICSHAPE_UP_TRIANGLE          0x25b2
#define GEOMETRICSHAPE_RIGHT_TRIANGLE       0x25ba
#define GEOMETRICSHAPE_DOWN_TRIANGLE        0x25bc
#define GEOMETRICSHAPE_LEFT_TRIANGLE        0x25c4
#define ARROW_UP                            0x2191
#define ARROW_DOWN                          0x2193

// Colours are built from bits: blue 1, green 2, red 4, and 8 for the bright variant. Yellow, for
// example, is brown (2 | 4 = 6) with the bright bit, 0x0E.
#define EFI_BLACK         0x00
#define EFI_BLUE          0x01
#define EFI_GREEN         0x02
#define EFI_CYAN          (EFI_BLUE | EFI_GREEN)
#define EFI_RED           0x04
#define EFI_MAGENTA       (EFI_BLUE | EFI_RED)
#define EFI_BROWN         (EFI_GREEN | EFI_RED)
#define EFI_LIGHTGRAY     (EFI_BLUE | EFI_GREEN | EFI_RED)
#define EFI_BRIGHT        0x08
#define EFI_DARKGRAY      (EFI_BLACK | EFI_BRIGHT)
#define EFI_LIGHTBLUE     (EFI_BLUE | EFI_BRIGHT)
#define EFI_LIGHTGREEN    (EFI_GREEN | EFI_BRIGHT)
#define EFI_LIGHTCYAN     (EFI_CYAN | EFI_BRIGHT)
#define EFI_LIGHTRED      (EFI_RED | EFI_BRIGHT)
#define EFI_LIGHTMAGENTA  (EFI_MAGENTA | EFI_BRIGHT)
#define EFI_YELLOW        (EFI_BROWN | EFI_BRIGHT)
#define EFI_WHITE         (EFI_BLUE | EFI_GREEN | EFI_RED | EFI_BRIGHT)

// Takes two values of the EFI_BLACK to EFI_WHITE family: white on blue is 0x0F | (0x01 << 4) =
// 0x1F. The background must stay within 0 to 7, because a bright one would shift its 0x08 into
// 0x80, the wide attribute bit.
#define EFI_TEXT_ATTR(Foreground, Background)  ((Foreground) | ((Background) << 4))

// Already shifted into bits 4 to 6, so these are ORed with a foreground directly. Passing one to
// EFI_TEXT_ATTR would shift it twice, turning 0x10 into 0x100.
#define EFI_BACKGROUND_BLACK      0x00
#define EFI_BACKGROUND_BLUE       0x10
#define EFI_BACKGROUND_GREEN      0x20
#define EFI_BACKGROUND_CYAN       (EFI_BACKGROUND_BLUE | EFI_BACKGROUND_GREEN)
#define EFI_BACKGROUND_RED        0x40
#define EFI_BACKGROUND_MAGENTA    (EFI_BACKGROUND_BLUE | EFI_BACKGROUND_RED)
#define EFI_BACKGROUND_BROWN      (EFI_BACKGROUND_GREEN | EFI_BACKGROUND_RED)
#define EFI_BACKGROUND_LIGHTGRAY  (EFI_BACKGROUND_BLUE | EFI_BACKGROUND_GREEN | EFI_BACKGROUND_RED)

// Attribute bit: characters written while it is set take two cells.
#define EFI_WIDE_ATTRIBUTE  0x80

// Glyph-width markers inside strings: what follows is drawn one or two
// cells wide.
#define WIDE_CHAR    0xFFF1
#define NARROW_CHAR  0xFFF0

typedef EFI_STATUS (EFIAPI *EFI_TEXT_RESET)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN ExtendedVerification);
typedef EFI_STATUS (EFIAPI *EFI_TEXT_STRING)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String);
typedef EFI_STATUS (EFIAPI *EFI_TEXT_TEST_STRING)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String);
// Columns and Rows are outputs for the given mode, which need not be the active one, so sizes can
// be compared before SetMode is called.
typedef EFI_STATUS (EFIAPI *EFI_TEXT_QUERY_MODE)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber, UINTN *Columns, UINTN *Rows);
typedef EFI_STATUS (EFIAPI *EFI_TEXT_SET_MODE)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber);
typedef EFI_STATUS (EFIAPI *EFI_TEXT_SET_ATTRIBUTE)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute);
typedef EFI_STATUS (EFIAPI *EFI_TEXT_CLEAR_SCREEN)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);
// Both coordinates count from 0, column first; an 80 by 25 mode accepts columns 0 to 79 and rows 0
// to 24.
typedef EFI_STATUS (EFIAPI *EFI_TEXT_SET_CURSOR_POSITION)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row);
typedef EFI_STATUS (EFIAPI *EFI_TEXT_ENABLE_CURSOR)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible);

// Owned by the driver and read-only for consumers; changes go through the protocol functions.
// MaxMode is a count, so valid mode numbers run from 0 to MaxMode - 1.
typedef struct {
  INT32    MaxMode;
  INT32    Mode;
  INT32    Attribute;
  INT32    CursorColumn;
  INT32    CursorRow;
  BOOLEAN  CursorVisible;
} EFI_SIMPLE_TEXT_OUTPUT_MODE;

struct _EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  EFI_TEXT_RESET                Reset;
  EFI_TEXT_STRING               OutputString;
  EFI_TEXT_TEST_STRING          TestString;
  EFI_TEXT_QUERY_MODE           QueryMode;
  EFI_TEXT_SET_MODE             SetMode;
  EFI_TEXT_SET_ATTRIBUTE        SetAttribute;
  EFI_TEXT_CLEAR_SCREEN         ClearScreen;
  EFI_TEXT_SET_CURSOR_POSITION  SetCursorPosition;
  EFI_TEXT_ENABLE_CURSOR        EnableCursor;
  EFI_SIMPLE_TEXT_OUTPUT_MODE   *Mode;
};

// Five INT32 fields take 20 bytes and the BOOLEAN one more; alignment to 4 pads the structure to
// 24.
static_assert (sizeof (EFI_SIMPLE_TEXT_OUTPUT_MODE) == 24, "layout");
static_assert (sizeof (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL) == 80, "layout");

#endif
