/** @file
  HII Font protocol: strings rendered to bitmaps or to the screen with the
  fonts of the HII database.
**/
#ifndef PROTOCOL_HII_FONT_H_
#define PROTOCOL_HII_FONT_H_

#include <Uefi.h>
#include <Uefi/UefiInternalFormRepresentation.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/HiiImage.h>

// Declares the font rendering interface: a GUID, the flag and font description types, and a table
// of four functions. A caller describes the wanted font and colors in EFI_FONT_DISPLAY_INFO, picks
// layout behavior with the output flags, and gets the pixels through an EFI_IMAGE_OUTPUT from
// HiiImage.h. The row information returned beside them tells how the text was split into lines.
inline EFI_GUID gEfiHiiFontProtocolGuid = { 0xe9ca4775, 0x8657, 0x47fc, { 0x97, 0xe7, 0x7e, 0xd6, 0x5a, 0x08, 0x43, 0x24 } };

typedef struct _EFI_HII_FONT_PROTOCOL EFI_HII_FONT_PROTOCOL;

// Opaque to callers: GetFontInfo takes its address, so a search can resume from the font found
// before.
typedef VOID *EFI_FONT_HANDLE;

typedef UINT32 EFI_HII_OUT_FLAGS;

// The output flags are separate bits and can be combined with OR, for example CLIP | WRAP = 0x3.
#define EFI_HII_OUT_FLAG_CLIP          0x00000001
#define EFI_HII_OUT_FLAG_WRAP          0x00000002
#define EFI_HII_OUT_FLAG_CLIP_CLEAN_Y  0x00000004
#define EFI_HII_OUT_FLAG_CLIP_CLEAN_X  0x00000008
#define EFI_HII_OUT_FLAG_TRANSPARENT   0x00000010
#define EFI_HII_IGNORE_IF_NO_GLYPH     0x00000020
#define EFI_HII_IGNORE_LINE_BREAK      0x00000040
#ifndef EFI_HII_DIRECT_TO_SCREEN
// HiiImage.h, included above, defines the same name under the same guard, so the two values must
// stay equal.
#define EFI_HII_DIRECT_TO_SCREEN       0x00000080
#endif

// One entry per rendered line: the indexes refer to characters of the string, the other fields are
// in pixels.
typedef struct {
  UINTN  StartIndex;
  UINTN  EndIndex;
  UINTN  LineHeight;
  UINTN  LineWidth;
  UINTN  BaselineOffset;
} EFI_HII_ROW_INFO;

typedef UINT32 EFI_FONT_INFO_MASK;

// The SYS bits ask for the system's value in place of the matching field of EFI_FONT_DISPLAY_INFO;
// font, size and style together give 0x7.
#define EFI_FONT_INFO_SYS_FONT        0x00000001
#define EFI_FONT_INFO_SYS_SIZE        0x00000002
#define EFI_FONT_INFO_SYS_STYLE       0x00000004
#define EFI_FONT_INFO_SYS_FORE_COLOR  0x00000010
#define EFI_FONT_INFO_SYS_BACK_COLOR  0x00000020
#define EFI_FONT_INFO_RESIZE          0x00001000
#define EFI_FONT_INFO_RESTYLE         0x00002000
#define EFI_FONT_INFO_ANY_FONT        0x00010000
#define EFI_FONT_INFO_ANY_SIZE        0x00020000
#define EFI_FONT_INFO_ANY_STYLE       0x00040000

// Variable length: FontName is the first element of a NUL-terminated name that runs on past the
// struct. A five-letter name needs 6 + 6 * 2 = 18 bytes, so sizeof is not enough for allocating or
// copying one.
typedef struct {
  EFI_HII_FONT_STYLE  FontStyle;
  UINT16              FontSize;       // character cell height in pixels
  CHAR16              FontName[1];
} EFI_FONT_INFO;

// FontInfo has to stay the last member, because its name extends beyond the end of the struct.
typedef struct {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL  ForegroundColor;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL  BackgroundColor;
  EFI_FONT_INFO_MASK             FontInfoMask;
  EFI_FONT_INFO                  FontInfo;
} EFI_FONT_DISPLAY_INFO;

// Blt is a pointer to a pointer: if *Blt is NULL on entry, the call allocates the output and the
// caller frees it.
typedef EFI_STATUS (EFIAPI *EFI_HII_STRING_TO_IMAGE)(CONST EFI_HII_FONT_PROTOCOL *This, EFI_HII_OUT_FLAGS Flags, CONST EFI_STRING String, CONST EFI_FONT_DISPLAY_INFO *StringInfo OPTIONAL, EFI_IMAGE_OUTPUT **Blt, UINTN BltX, UINTN BltY, EFI_HII_ROW_INFO **RowInfoArray OPTIONAL, UINTN *RowInfoArraySize OPTIONAL, UINTN *ColumnInfoArray OPTIONAL);
typedef EFI_STATUS (EFIAPI *EFI_HII_STRING_ID_TO_IMAGE)(CONST EFI_HII_FONT_PROTOCOL *This, EFI_HII_OUT_FLAGS Flags, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, CONST CHAR8 *Language, CONST EFI_FONT_DISPLAY_INFO *StringInfo OPTIONAL, EFI_IMAGE_OUTPUT **Blt, UINTN BltX, UINTN BltY, EFI_HII_ROW_INFO **RowInfoArray OPTIONAL, UINTN *RowInfoArraySize OPTIONAL, UINTN *ColumnInfoArray OPTIONAL);
typedef EFI_STATUS (EFIAPI *EFI_HII_GET_GLYPH)(CONST EFI_HII_FONT_PROTOCOL *This, CHAR16 Char, CONST EFI_FONT_DISPLAY_INFO *StringInfo, EFI_IMAGE_OUTPUT **Blt, UINTN *Baseline OPTIONAL);
typedef EFI_STATUS (EFIAPI *EFI_HII_GET_FONT_INFO)(CONST EFI_HII_FONT_PROTOCOL *This, EFI_FONT_HANDLE *FontHandle, CONST EFI_FONT_DISPLAY_INFO *StringInfoIn OPTIONAL, EFI_FONT_DISPLAY_INFO **StringInfoOut, CONST EFI_STRING String OPTIONAL);

struct _EFI_HII_FONT_PROTOCOL {
  EFI_HII_STRING_TO_IMAGE     StringToImage;
  EFI_HII_STRING_ID_TO_IMAGE  StringIdToImage;
  EFI_HII_GET_GLYPH           GetGlyph;
  EFI_HII_GET_FONT_INFO       GetFontInfo;
};

static_assert (sizeof (EFI_HII_ROW_INFO) == 40, "row info");
static_assert (OFFSET_OF (EFI_FONT_INFO, FontSize) == 4, "font info");
static_assert (OFFSET_OF (EFI_FONT_INFO, FontName) == 6, "font info");
static_assert (OFFSET_OF (EFI_FONT_DISPLAY_INFO, FontInfoMask) == 8, "font display info");
// Two 4-byte pixels and the 4-byte mask put FontInfo at 12.
static_assert (OFFSET_OF (EFI_FONT_DISPLAY_INFO, FontInfo) == 12, "font display info");
static_assert (sizeof (EFI_HII_FONT_PROTOCOL) == 32, "HII font protocol");

#endif
