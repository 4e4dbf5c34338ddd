/** @file
  Human Interface Infrastructure: the binary package formats (package
  lists, string packages, form packages) and the Internal Form
  Representation (IFR) op-codes that a form package holds, as the UEFI
  specification lays them out. Packages are byte streams, so every record
  here is byte-packed.
**/
#ifndef UEFI_INTERNAL_FORM_REPRESENTATION_H_
#define UEFI_INTERNAL_FORM_REPRESENTATION_H_

#include <Uefi/UefiBaseType.h>

// The 16-bit ids here are stored directly inside the packed records below, so changing the width
// of one would shift every field after it and trip the layout checks at the end. EFI_HII_HANDLE
// and EFI_STRING are pointers and appear in no packed record, because an address has no meaning
// inside a byte stream.
typedef VOID    *EFI_HII_HANDLE;
typedef CHAR16  *EFI_STRING;
typedef UINT16  EFI_IMAGE_ID;
typedef UINT16  EFI_QUESTION_ID;
typedef UINT16  EFI_STRING_ID;
typedef UINT16  EFI_FORM_ID;
typedef UINT16  EFI_VARSTORE_ID;
typedef UINT16  EFI_ANIMATION_ID;
typedef UINT16  EFI_DEFAULT_ID;
typedef UINT32  EFI_HII_FONT_STYLE;

#pragma pack(push, 1)

//
// Package lists and package headers.
//
typedef struct {
  EFI_GUID  PackageListGuid;
  // At offset 16, straight after the GUID, so the first package begins at offset 20. A reader
  // steps from package to package by each one's own Length and uses this total as the outer bound.
  UINT32    PackageLength;     // whole list, this header included
} EFI_HII_PACKAGE_LIST_HEADER;

typedef struct {
  // Both fields share one 32-bit word, which limits a package to 0xFFFFFF bytes. A Length of
  // 0x123456 with a Type of 0x78 is stored as the word 0x78123456, so reading the word without
  // masking does not give a length.
  UINT32  Length : 24;         // whole package, this header included
  UINT32  Type   : 8;
} EFI_HII_PACKAGE_HEADER;

// A pseudo-type for asking about packages of every kind; it does not describe the content of a
// stored package.
#define EFI_HII_PACKAGE_TYPE_ALL           0x00
#define EFI_HII_PACKAGE_TYPE_GUID          0x01
#define EFI_HII_PACKAGE_FORMS              0x02
#define EFI_HII_PACKAGE_STRINGS            0x04
#define EFI_HII_PACKAGE_FONTS              0x05
#define EFI_HII_PACKAGE_IMAGES             0x06
#define EFI_HII_PACKAGE_SIMPLE_FONTS       0x07
#define EFI_HII_PACKAGE_DEVICE_PATH        0x08
#define EFI_HII_PACKAGE_KEYBOARD_LAYOUT    0x09
#define EFI_HII_PACKAGE_ANIMATIONS         0x0A
// Terminates a package list. The end package is a bare EFI_HII_PACKAGE_HEADER, so its Length is 4.
#define EFI_HII_PACKAGE_END                0xDF
#define EFI_HII_PACKAGE_TYPE_SYSTEM_BEGIN  0xE0
#define EFI_HII_PACKAGE_TYPE_SYSTEM_END    0xFF

typedef struct {
  EFI_HII_PACKAGE_HEADER  Header;
  // The payload starts right after this GUID, at offset 20, and its size is Header.Length minus
  // 20. The GUID tells a consumer how to interpret those bytes, as the header itself gives them no
  // structure.
  EFI_GUID                Guid;
  // UINT8 Data[...];
} EFI_HII_GUID_PACKAGE_HDR;

typedef struct {
  EFI_HII_PACKAGE_HEADER  Header;
  // EFI_DEVICE_PATH_PROTOCOL DevicePath[...];
} EFI_HII_DEVICE_PATH_PACKAGE_HDR;

//
// Fonts: the style bits, as strings and font protocols name them.
//
#define EFI_HII_FONT_STYLE_NORMAL     0x00000000
// Styles are independent bits and combine with OR: bold italic is 0x00000003. The normal style is
// zero, so it can only be recognised by comparing the whole value, not by testing a bit.
#define EFI_HII_FONT_STYLE_BOLD       0x00000001
#define EFI_HII_FONT_STYLE_ITALIC     0x00000002
#define EFI_HII_FONT_STYLE_EMBOSS     0x00010000
#define EFI_HII_FONT_STYLE_OUTLINE    0x00020000
#define EFI_HII_FONT_STYLE_SHADOW     0x00040000
#define EFI_HII_FONT_STYLE_UNDERLINE  0x00080000
#define EFI_HII_FONT_STYLE_DBL_UNDER  0x00100000

//
// String package: a header naming one language, then string blocks up
// to an EFI_HII_SIBT_END block. String ids count from 1.
//
typedef struct {
  EFI_HII_PACKAGE_HEADER  Header;
  // Varies with the language tag. The tag starts at offset 46, so "en-US" with its terminator
  // gives 46 + 6 = 52. Using sizeof of this struct instead would count just one byte of the tag.
  UINT32                  HdrSize;           // this header with its Language string
  // Readers must take the position of the first block from here rather than from sizeof, because
  // the tag before it has no fixed length.
  UINT32                  StringInfoOffset;  // first string block, from the package start
  // Window settings for text in the SCSU compressed encoding. The array takes 32 bytes from offset
  // 12, which is what puts LanguageName at offset 44.
  CHAR16                  LanguageWindow[16];
  EFI_STRING_ID           LanguageName;      // string id of the language's own name
  CHAR8                   Language[1];       // RFC 4646 tag, NUL-terminated
} EFI_HII_STRING_PACKAGE_HDR;

typedef struct {
  // Selects the struct to overlay on the block. Most blocks store no byte length, so a reader has
  // to decode each one to find the next. Blocks do not store the string id they define either: the
  // id follows from position, by counting the strings and skips that came before.
  UINT8  BlockType;
} EFI_HII_STRING_BLOCK;

#define EFI_HII_SIBT_END                 0x00
#define EFI_HII_SIBT_STRING_SCSU         0x10
#define EFI_HII_SIBT_STRING_SCSU_FONT    0x11
#define EFI_HII_SIBT_STRINGS_SCSU        0x12
#define EFI_HII_SIBT_STRINGS_SCSU_FONT   0x13
#define EFI_HII_SIBT_STRING_UCS2         0x14
#define EFI_HII_SIBT_STRING_UCS2_FONT    0x15
#define EFI_HII_SIBT_STRINGS_UCS2        0x16
#define EFI_HII_SIBT_STRINGS_UCS2_FONT   0x17
#define EFI_HII_SIBT_DUPLICATE           0x20
// The numbering runs against the names: SKIP2, with the 16-bit count, is 0x21, and SKIP1, with the
// 8-bit count, is 0x22. Swapping them would make a reader misjudge the block size and lose its
// place in the stream.
#define EFI_HII_SIBT_SKIP2               0x21
#define EFI_HII_SIBT_SKIP1               0x22
#define EFI_HII_SIBT_EXT1                0x30
#define EFI_HII_SIBT_EXT2                0x31
#define EFI_HII_SIBT_EXT4                0x32
#define EFI_HII_SIBT_FONT                0x40

typedef struct {
  EFI_HII_STRING_BLOCK  Header;
} EFI_HII_SIBT_END_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK  Header;
  // The one-element array stands for text of any length. sizeof gives 3, which is exactly a block
  // holding an empty string; "AB" takes 1 + 3 * 2 = 7 bytes. The text starts at odd offset 1, so
  // it should not be handed to code that expects an aligned CHAR16 pointer.
  CHAR16                StringText[1];     // NUL-terminated
} EFI_HII_SIBT_STRING_UCS2_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK  Header;
  // Refers to the FontId of an EFI_HII_SIBT_FONT_BLOCK. The extra byte moves the text to offset 2,
  // so this block cannot be read through the struct without a font.
  UINT8                 FontIdentifier;
  CHAR16                StringText[1];
} EFI_HII_SIBT_STRING_UCS2_FONT_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK  Header;
  // The block uses up this many consecutive string ids. Only the first string has a fixed place,
  // at offset 3; each later one is found by scanning past the terminator of the one before. With
  // next id 10 and a count of 3, the block defines ids 10 to 12 and the following block starts at
  // 13.
  UINT16                StringCount;
  CHAR16                StringText[1];     // StringCount NUL-terminated strings
} EFI_HII_SIBT_STRINGS_UCS2_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK  Header;
  UINT8                 FontIdentifier;
  UINT16                StringCount;
  CHAR16                StringText[1];
} EFI_HII_SIBT_STRINGS_UCS2_FONT_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK  Header;
  // SCSU text is a byte sequence ending in a single zero byte, so its length is measured in bytes,
  // unlike the CHAR16 text of the UCS-2 blocks.
  UINT8                 StringText[1];
} EFI_HII_SIBT_STRING_SCSU_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK  Header;
  UINT8                 FontIdentifier;
  UINT8                 StringText[1];
} EFI_HII_SIBT_STRING_SCSU_FONT_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK  Header;
  UINT16                StringCount;
  UINT8                 StringText[1];
} EFI_HII_SIBT_STRINGS_SCSU_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK  Header;
  UINT8                 FontIdentifier;
  UINT16                StringCount;
  UINT8                 StringText[1];
} EFI_HII_SIBT_STRINGS_SCSU_FONT_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK  Header;
  // Names an existing string whose text is reused. The block still takes an id of its own, so the
  // running id advances by one.
  EFI_STRING_ID         StringId;
} EFI_HII_SIBT_DUPLICATE_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK  Header;
  // Advances the running string id without defining text. One byte covers gaps of up to 255 ids;
  // larger gaps need the 16-bit form or several blocks.
  UINT8                 SkipCount;
} EFI_HII_SIBT_SKIP1_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK  Header;
  // With next id 5 and a SkipCount of 300, the following string gets id 305. Leaving out a skip
  // would renumber every later string and break the ids stored in the form package.
  UINT16                SkipCount;
} EFI_HII_SIBT_SKIP2_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK  Header;
  // Holds the real kind of an extended block, since Header.BlockType only says which width of
  // Length follows. Length covers the whole block, header included, so a reader can step over a
  // BlockType2 it does not know.
  UINT8                 BlockType2;
  UINT8                 Length;
} EFI_HII_SIBT_EXT1_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK  Header;
  UINT8                 BlockType2;
  UINT16                Length;
} EFI_HII_SIBT_EXT2_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK  Header;
  UINT8                 BlockType2;
  UINT32                Length;
} EFI_HII_SIBT_EXT4_BLOCK;

typedef struct {
  // A font definition is an EXT2 block whose BlockType2 is EFI_HII_SIBT_FONT, so 0x40 is not found
  // in the first byte. The fixed part is 4 + 1 + 2 + 4 = 11 bytes, after which the NUL-terminated
  // font name runs on.
  EFI_HII_SIBT_EXT2_BLOCK  Header;
  // The number by which string blocks with a FontIdentifier refer to this font.
  UINT8                    FontId;
  UINT16                   FontSize;
  EFI_HII_FONT_STYLE       FontStyle;
  CHAR16                   FontName[1];
} EFI_HII_SIBT_FONT_BLOCK;

//
// Keyboard layout (only the fixed head; descriptors follow it).
//
typedef struct {
  // Distance to the next layout, covering the descriptors and strings behind the fixed head as
  // well. The head is 2 + 16 + 4 + 1 = 23 bytes, so descriptors begin at an odd offset.
  UINT16    LayoutLength;
  EFI_GUID  Guid;
  UINT32    LayoutDescriptorStringOffset;
  UINT8     DescriptorCount;
  // EFI_KEY_DESCRIPTOR Descriptors[DescriptorCount];
} EFI_HII_KEYBOARD_LAYOUT;

//
// Form package: a header followed by IFR op-codes.
//
typedef struct {
  EFI_HII_PACKAGE_HEADER  Header;
  // EFI_IFR_OP_HEADER OpCodeHeader; ...
} EFI_HII_FORM_PACKAGE_HDR;

//
// Values carried by questions and options.
//
typedef struct {
  UINT8  Hour;
  UINT8  Minute;
  UINT8  Second;
} EFI_HII_TIME;

typedef struct {
  UINT16  Year;
  UINT8   Month;
  UINT8   Day;
} EFI_HII_DATE;

typedef struct {
  // Full target of a cross-reference, 2 + 2 + 16 + 2 = 22 bytes. It is the largest member of
  // EFI_IFR_TYPE_VALUE and therefore sets the size of that union.
  EFI_QUESTION_ID  QuestionId;
  EFI_FORM_ID      FormId;
  EFI_GUID         FormSetGuid;
  EFI_STRING_ID    DevicePath;
} EFI_HII_REF;

typedef union {
  // The union has no tag of its own; the Type byte in the enclosing op-code says which member is
  // valid. Inside a form package only that member's bytes are present, so copying sizeof
  // (EFI_IFR_TYPE_VALUE), 22 bytes, from a one-byte value would run into the following op-codes.
  UINT8          u8;
  UINT16         u16;
  UINT32         u32;
  UINT64         u64;
  BOOLEAN        b;
  EFI_HII_TIME   time;
  EFI_HII_DATE   date;
  EFI_STRING_ID  string;   // EFI_IFR_TYPE_STRING, EFI_IFR_TYPE_ACTION
  EFI_HII_REF    ref;      // EFI_IFR_TYPE_REF
  // UINT8 buffer[];       // EFI_IFR_TYPE_BUFFER
} EFI_IFR_TYPE_VALUE;

// The four integer types have the same values as the EFI_IFR_NUMERIC_SIZE_* flags, and the byte
// width is 1 shifted left by the value: type 0x02 gives 4 bytes. Renumbering one set without the
// other would break that match.
#define EFI_IFR_TYPE_NUM_SIZE_8   0x00
#define EFI_IFR_TYPE_NUM_SIZE_16  0x01
#define EFI_IFR_TYPE_NUM_SIZE_32  0x02
#define EFI_IFR_TYPE_NUM_SIZE_64  0x03
#define EFI_IFR_TYPE_BOOLEAN      0x04
#define EFI_IFR_TYPE_TIME         0x05
#define EFI_IFR_TYPE_DATE         0x06
#define EFI_IFR_TYPE_STRING       0x07
#define EFI_IFR_TYPE_OTHER        0x08
#define EFI_IFR_TYPE_UNDEFINED    0x09
#define EFI_IFR_TYPE_ACTION       0x0A
#define EFI_IFR_TYPE_BUFFER       0x0B
#define EFI_IFR_TYPE_REF          0x0C

//
// IFR op-codes.
//
#define EFI_IFR_FORM_OP                 0x01
#define EFI_IFR_SUBTITLE_OP             0x02
#define EFI_IFR_TEXT_OP                 0x03
#define EFI_IFR_IMAGE_OP                0x04
#define EFI_IFR_ONE_OF_OP               0x05
#define EFI_IFR_CHECKBOX_OP             0x06
#define EFI_IFR_NUMERIC_OP              0x07
#define EFI_IFR_PASSWORD_OP             0x08
#define EFI_IFR_ONE_OF_OPTION_OP        0x09
#define EFI_IFR_SUPPRESS_IF_OP          0x0A
#define EFI_IFR_LOCKED_OP               0x0B
// Used by two records: EFI_IFR_ACTION with Length 15 and EFI_IFR_ACTION_1 with Length 13. Check
// Length before reading QuestionConfig.
#define EFI_IFR_ACTION_OP               0x0C
#define EFI_IFR_RESET_BUTTON_OP         0x0D
#define EFI_IFR_FORM_SET_OP             0x0E
// One op-code for five record shapes, told apart only by Length: 13 for EFI_IFR_REF5, 15 for
// EFI_IFR_REF, 17 for REF2, 33 for REF3 and 35 for REF4. Reading a field beyond Length picks up
// bytes of the next op-code.
#define EFI_IFR_REF_OP                  0x0F
#define EFI_IFR_NO_SUBMIT_IF_OP         0x10
#define EFI_IFR_INCONSISTENT_IF_OP      0x11
#define EFI_IFR_EQ_ID_VAL_OP            0x12
#define EFI_IFR_EQ_ID_ID_OP             0x13
#define EFI_IFR_EQ_ID_VAL_LIST_OP       0x14
#define EFI_IFR_AND_OP                  0x15
#define EFI_IFR_OR_OP                   0x16
#define EFI_IFR_NOT_OP                  0x17
#define EFI_IFR_RULE_OP                 0x18
#define EFI_IFR_GRAY_OUT_IF_OP          0x19
#define EFI_IFR_DATE_OP                 0x1A
#define EFI_IFR_TIME_OP                 0x1B
#define EFI_IFR_STRING_OP               0x1C
#define EFI_IFR_REFRESH_OP              0x1D
#define EFI_IFR_DISABLE_IF_OP           0x1E
#define EFI_IFR_ANIMATION_OP            0x1F
#define EFI_IFR_TO_LOWER_OP             0x20
#define EFI_IFR_TO_UPPER_OP             0x21
#define EFI_IFR_MAP_OP                  0x22
#define EFI_IFR_ORDERED_LIST_OP         0x23
#define EFI_IFR_VARSTORE_OP             0x24
#define EFI_IFR_VARSTORE_NAME_VALUE_OP  0x25
#define EFI_IFR_VARSTORE_EFI_OP         0x26
#define EFI_IFR_VARSTORE_DEVICE_OP      0x27
#define EFI_IFR_VERSION_OP              0x28
#define EFI_IFR_END_OP                  0x29
#define EFI_IFR_MATCH_OP                0x2A
#define EFI_IFR_GET_OP                  0x2B
#define EFI_IFR_SET_OP                  0x2C
#define EFI_IFR_READ_OP                 0x2D
#define EFI_IFR_WRITE_OP                0x2E
#define EFI_IFR_EQUAL_OP                0x2F
#define EFI_IFR_NOT_EQUAL_OP            0x30
#define EFI_IFR_GREATER_THAN_OP         0x31
#define EFI_IFR_GREATER_EQUAL_OP        0x32
#define EFI_IFR_LESS_THAN_OP            0x33
#define EFI_IFR_LESS_EQUAL_OP           0x34
#define EFI_IFR_BITWISE_AND_OP          0x35
#define EFI_IFR_BITWISE_OR_OP           0x36
#define EFI_IFR_BITWISE_NOT_OP          0x37
#define EFI_IFR_SHIFT_LEFT_OP           0x38
#define EFI_IFR_SHIFT_RIGHT_OP          0x39
#define EFI_IFR_ADD_OP                  0x3A
#define EFI_IFR_SUBTRACT_OP             0x3B
#define EFI_IFR_MULTIPLY_OP             0x3C
#define EFI_IFR_DIVIDE_OP               0x3D
#define EFI_IFR_MODULO_OP               0x3E
#define EFI_IFR_RULE_REF_OP             0x3F
#define EFI_IFR_QUESTION_REF1_OP        0x40
#define EFI_IFR_QUESTION_REF2_OP        0x41
#define EFI_IFR_UINT8_OP                0x42
#define EFI_IFR_UINT16_OP               0x43
#define EFI_IFR_UINT32_OP               0x44
#define EFI_IFR_UINT64_OP               0x45
#define EFI_IFR_TRUE_OP                 0x46
#define EFI_IFR_FALSE_OP                0x47
#define EFI_IFR_TO_UINT_OP              0x48
#define EFI_IFR_TO_STRING_OP            0x49
#define EFI_IFR_TO_BOOLEAN_OP           0x4A
#define EFI_IFR_MID_OP                  0x4B
#define EFI_IFR_FIND_OP                 0x4C
#define EFI_IFR_TOKEN_OP                0x4D
#define EFI_IFR_STRING_REF1_OP          0x4E
#define EFI_IFR_STRING_REF2_OP          0x4F
#define EFI_IFR_CONDITIONAL_OP          0x50
// Shared by three records of Length 2, 4 and 20, which carry no extra operand, a device path, or a
// device path and a form set GUID.
#define EFI_IFR_QUESTION_REF3_OP        0x51
#define EFI_IFR_ZERO_OP                 0x52
#define EFI_IFR_ONE_OP                  0x53
#define EFI_IFR_ONES_OP                 0x54
#define EFI_IFR_UNDEFINED_OP            0x55
#define EFI_IFR_LENGTH_OP               0x56
#define EFI_IFR_DUP_OP                  0x57
#define EFI_IFR_THIS_OP                 0x58
#define EFI_IFR_SPAN_OP                 0x59
#define EFI_IFR_VALUE_OP                0x5A
// Shared by EFI_IFR_DEFAULT, which carries its value inline, and EFI_IFR_DEFAULT_2, which stops
// after Type and leaves the value to a nested expression.
#define EFI_IFR_DEFAULT_OP              0x5B
#define EFI_IFR_DEFAULTSTORE_OP         0x5C
#define EFI_IFR_FORM_MAP_OP             0x5D
#define EFI_IFR_CATENATE_OP             0x5E
#define EFI_IFR_GUID_OP                 0x5F
#define EFI_IFR_SECURITY_OP             0x60
#define EFI_IFR_MODAL_TAG_OP            0x61
#define EFI_IFR_REFRESH_ID_OP           0x62
#define EFI_IFR_WARNING_IF_OP           0x63
#define EFI_IFR_MATCH2_OP               0x64

//
// Common headers. Length counts the whole op-code, header included;
// Scope set means the op-code opens a scope closed by EFI_IFR_END.
//
typedef struct {
  UINT8  OpCode;
  // Seven bits limit an op-code to 127 bytes, and a reader advances by this amount to reach the
  // next one. A Length below 2 cannot be valid, as it would not cover the header, and zero would
  // stop a walk from advancing.
  UINT8  Length : 7;
  // Shares a byte with Length, so the raw byte must be masked with 0x7F to get a length. Each
  // EFI_IFR_END closes the innermost open scope; a lost or extra one attaches all later op-codes
  // to the wrong parent.
  UINT8  Scope  : 1;
} EFI_IFR_OP_HEADER;

typedef struct {
  // String ids are resolved in the string packages of the same package list, which is how one form
  // package serves several languages.
  EFI_STRING_ID  Prompt;
  EFI_STRING_ID  Help;
} EFI_IFR_STATEMENT_HEADER;

typedef struct {
  EFI_IFR_STATEMENT_HEADER  Header;
  EFI_QUESTION_ID           QuestionId;
  // Links the question to a store declared by a varstore op-code with the same id. Zero means that
  // the question has no storage behind it.
  EFI_VARSTORE_ID           VarStoreId;
  // Nothing in this header says which member applies; look up the store named by VarStoreId and go
  // by its kind. Both members are 16 bits wide, so the wrong choice still yields a plausible
  // number.
  union {
    EFI_STRING_ID  VarName;     // name/value and EFI variable stores
    UINT16         VarOffset;   // buffer stores
  } VarStoreInfo;
  // Holds the EFI_IFR_FLAG_* bits common to all questions, at offset 10 of this header. Many
  // question op-codes have a second Flags byte after the header with a different meaning.
  UINT8                     Flags;
} EFI_IFR_QUESTION_HEADER;

// Question flags.
#define EFI_IFR_FLAG_READ_ONLY           0x01
// These bits belong in EFI_IFR_QUESTION_HEADER.Flags and may be combined: a callback question that
// also needs a reset has 0x04 | 0x10 = 0x14.
#define EFI_IFR_FLAG_CALLBACK            0x04
#define EFI_IFR_FLAG_RESET_REQUIRED      0x10
#define EFI_IFR_FLAG_REST_STYLE          0x20
#define EFI_IFR_FLAG_RECONNECT_REQUIRED  0x40
#define EFI_IFR_FLAG_OPTIONS_ONLY        0x80

//
// Form sets, forms and storage.
//
typedef struct {
  EFI_IFR_OP_HEADER  Header;
  EFI_GUID           Guid;
  EFI_STRING_ID      FormSetTitle;
  EFI_STRING_ID      Help;
  // The class GUIDs start at offset 23 and count towards the op-code's Length. With two of them
  // the flag bits are 2 and Length is 23 + 2 * 16 = 55.
  UINT8              Flags;       // bits 1:0 = number of class GUIDs that follow
  // EFI_GUID ClassGuid[];
} EFI_IFR_FORM_SET;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
} EFI_IFR_END;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  EFI_FORM_ID        FormId;
  EFI_STRING_ID      FormTitle;
} EFI_IFR_FORM;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  EFI_STRING_ID      DefaultName;
  // The id that EFI_IFR_DEFAULT and EFI_IFR_RESET_BUTTON use to refer to this set of defaults.
  UINT16             DefaultId;
} EFI_IFR_DEFAULTSTORE;

#define EFI_HII_DEFAULT_CLASS_STANDARD        0x0000
#define EFI_HII_DEFAULT_CLASS_MANUFACTURING   0x0001
#define EFI_HII_DEFAULT_CLASS_SAFE            0x0002
// The platform, hardware and firmware ranges join without gaps from 0x4000 to 0xFFFF, and both
// ends of each range belong to it. Ids from 0x0003 to 0x3FFF lie in none of the classes named
// here.
#define EFI_HII_DEFAULT_CLASS_PLATFORM_BEGIN  0x4000
#define EFI_HII_DEFAULT_CLASS_PLATFORM_END    0x7FFF
#define EFI_HII_DEFAULT_CLASS_HARDWARE_BEGIN  0x8000
#define EFI_HII_DEFAULT_CLASS_HARDWARE_END    0xBFFF
#define EFI_HII_DEFAULT_CLASS_FIRMWARE_BEGIN  0xC000
#define EFI_HII_DEFAULT_CLASS_FIRMWARE_END    0xFFFF

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  // Here the GUID comes before the store id, while EFI_IFR_VARSTORE_EFI and
  // EFI_IFR_VARSTORE_NAME_VALUE put the id first. The records cannot be read through one another
  // even for the fields they share.
  EFI_GUID           Guid;
  EFI_VARSTORE_ID    VarStoreId;
  UINT16             Size;
  // sizeof already counts one byte of the name. The name starts at offset 22, so "Setup" with its
  // terminator gives a Length of 22 + 6 = 28.
  UINT8              Name[1];     // ASCII, NUL-terminated
} EFI_IFR_VARSTORE;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  EFI_VARSTORE_ID    VarStoreId;
  EFI_GUID           Guid;
  // EFI variable attributes used when the variable is accessed. The field exists only in this form
  // of store and moves Size to offset 24, against 20 in EFI_IFR_VARSTORE.
  UINT32             Attributes;
  UINT16             Size;
  UINT8              Name[1];     // ASCII, NUL-terminated
} EFI_IFR_VARSTORE_EFI;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  EFI_VARSTORE_ID    VarStoreId;
  EFI_GUID           Guid;
} EFI_IFR_VARSTORE_NAME_VALUE;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  EFI_STRING_ID      DevicePath;
} EFI_IFR_VARSTORE_DEVICE;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  // Extension op-code whose data starts at offset 18 and takes Length minus 18 bytes. Since Length
  // stops at 127, one op-code holds at most 109 bytes of data. A reader that does not know the
  // GUID can still step over it by Length.
  EFI_GUID           Guid;
  // UINT8 Data[];
} EFI_IFR_GUID;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  EFI_GUID           RefreshEventGroupId;
} EFI_IFR_REFRESH_ID;

typedef struct {
  EFI_IMAGE_ID  Id;
} EFI_IFR_IMAGE;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
} EFI_IFR_LOCKED;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  // Counted in seconds; zero means no automatic refresh.
  UINT8              RefreshInterval;
} EFI_IFR_REFRESH;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  // Identifies the expression in this op-code's scope, so that EFI_IFR_RULE_REF can evaluate it by
  // number instead of repeating it.
  UINT8              RuleId;
} EFI_IFR_RULE;

typedef struct {
  EFI_IFR_OP_HEADER   Header;
  UINT16              DefaultId;
  UINT8               Type;
  // Starts at offset 5, so Length is 5 plus the value's width: 6 for a one-byte number, 9 for a
  // 32-bit one. The struct's sizeof, 27, is right only for a reference value.
  EFI_IFR_TYPE_VALUE  Value;       // only as many bytes as Type needs
} EFI_IFR_DEFAULT;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  UINT16             DefaultId;
  UINT8              Type;         // the value is the expression in scope
} EFI_IFR_DEFAULT_2;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
} EFI_IFR_VALUE;

//
// Statements.
//
typedef struct {
  EFI_IFR_OP_HEADER         Header;
  EFI_IFR_STATEMENT_HEADER  Statement;
  UINT8                     Flags;
} EFI_IFR_SUBTITLE;

#define EFI_IFR_FLAGS_HORIZONTAL  0x01

typedef struct {
  EFI_IFR_OP_HEADER         Header;
  EFI_IFR_STATEMENT_HEADER  Statement;
  EFI_STRING_ID             TextTwo;
} EFI_IFR_TEXT;

typedef struct {
  EFI_IFR_OP_HEADER         Header;
  EFI_IFR_STATEMENT_HEADER  Statement;
  EFI_DEFAULT_ID            DefaultId;
} EFI_IFR_RESET_BUTTON;

//
// Questions.
//
typedef struct {
  EFI_IFR_OP_HEADER        Header;
  EFI_IFR_QUESTION_HEADER  Question;
  UINT8                    Flags;
} EFI_IFR_CHECKBOX;

// These belong in EFI_IFR_CHECKBOX.Flags at offset 13, not in the question header's Flags at
// offset 10. There the same value 0x01 means read-only, so mixing up the two bytes changes the
// behaviour without any compile error.
#define EFI_IFR_CHECKBOX_DEFAULT      0x01
#define EFI_IFR_CHECKBOX_DEFAULT_MFG  0x02

typedef struct {
  EFI_IFR_OP_HEADER        Header;
  EFI_IFR_QUESTION_HEADER  Question;
  // The reference records grow from here by adding fields at the end: first a question, then a
  // form set, then a device path. The shared fields keep their offsets, so a longer record can be
  // read through a shorter struct.
  EFI_FORM_ID              FormId;
} EFI_IFR_REF;

typedef struct {
  EFI_IFR_OP_HEADER        Header;
  EFI_IFR_QUESTION_HEADER  Question;
  EFI_FORM_ID              FormId;
  EFI_QUESTION_ID          QuestionId;
} EFI_IFR_REF2;

typedef struct {
  EFI_IFR_OP_HEADER        Header;
  EFI_IFR_QUESTION_HEADER  Question;
  EFI_FORM_ID              FormId;
  EFI_QUESTION_ID          QuestionId;
  EFI_GUID                 FormSetId;
} EFI_IFR_REF3;

typedef struct {
  EFI_IFR_OP_HEADER        Header;
  EFI_IFR_QUESTION_HEADER  Question;
  EFI_FORM_ID              FormId;
  EFI_QUESTION_ID          QuestionId;
  EFI_GUID                 FormSetId;
  EFI_STRING_ID            DevicePath;
} EFI_IFR_REF4;

typedef struct {
  EFI_IFR_OP_HEADER        Header;
  // Carries no target in the op-code itself; the destination comes from the question's value, in
  // the shape of EFI_HII_REF.
  EFI_IFR_QUESTION_HEADER  Question;
} EFI_IFR_REF5;

typedef struct {
  EFI_IFR_OP_HEADER        Header;
  EFI_IFR_QUESTION_HEADER  Question;
  EFI_STRING_ID            QuestionConfig;
} EFI_IFR_ACTION;

typedef struct {
  EFI_IFR_OP_HEADER        Header;
  EFI_IFR_QUESTION_HEADER  Question;
} EFI_IFR_ACTION_1;

typedef union {
  // The three values are packed at the width chosen by the record's Flags, not spread over the
  // full union. They take 3, 6, 12 or 24 bytes, so a numeric op-code is 17, 20, 26 or 38 bytes
  // long. Reading MaxValue through the wrong member would mix bytes of neighbouring values.
  struct {
    UINT8  MinValue;
    UINT8  MaxValue;
    UINT8  Step;
  } u8;
  struct {
    UINT16  MinValue;
    UINT16  MaxValue;
    UINT16  Step;
  } u16;
  struct {
    UINT32  MinValue;
    UINT32  MaxValue;
    UINT32  Step;
  } u32;
  struct {
    UINT64  MinValue;
    UINT64  MaxValue;
    UINT64  Step;
  } u64;
} MINMAXSTEP_DATA;

// Numeric and one-of flags: storage size and display form.
#define EFI_IFR_NUMERIC_SIZE        0x03
// Sizes are codes in a two-bit field, not separate bits, so mask with EFI_IFR_NUMERIC_SIZE and
// compare. Flags of 0x12 give size 0x02, which is 4 bytes, and display 0x10, which is unsigned
// decimal.
#define EFI_IFR_NUMERIC_SIZE_1      0x00
#define EFI_IFR_NUMERIC_SIZE_2      0x01
#define EFI_IFR_NUMERIC_SIZE_4      0x02
#define EFI_IFR_NUMERIC_SIZE_8      0x03
#define EFI_IFR_DISPLAY             0x30
// Signed display also makes the limits signed, although MINMAXSTEP_DATA declares them unsigned: a
// one-byte MinValue of 0xF6 then stands for -10. The code is zero, so it is detected by masking
// with EFI_IFR_DISPLAY, not by testing a bit.
#define EFI_IFR_DISPLAY_INT_DEC     0x00
#define EFI_IFR_DISPLAY_UINT_DEC    0x10
#define EFI_IFR_DISPLAY_UINT_HEX    0x20

// The op-code's Length says how much of MINMAXSTEP_DATA is present.
typedef struct {
  EFI_IFR_OP_HEADER        Header;
  EFI_IFR_QUESTION_HEADER  Question;
  UINT8                    Flags;
  MINMAXSTEP_DATA          data;
} EFI_IFR_NUMERIC;

typedef struct {
  EFI_IFR_OP_HEADER        Header;
  EFI_IFR_QUESTION_HEADER  Question;
  // Has the same layout as EFI_IFR_NUMERIC, with the size bits fixing the storage width. The
  // choices are not in this record; they follow as EFI_IFR_ONE_OF_OPTION op-codes in its scope.
  UINT8                    Flags;
  MINMAXSTEP_DATA          data;
} EFI_IFR_ONE_OF;

typedef struct {
  EFI_IFR_OP_HEADER   Header;
  EFI_STRING_ID       Option;
  UINT8               Flags;
  UINT8               Type;
  // Starts at offset 6, so an option with a one-byte value has Length 7 and one with a 16-bit
  // value has Length 8.
  EFI_IFR_TYPE_VALUE  Value;       // only as many bytes as Type needs
} EFI_IFR_ONE_OF_OPTION;

#define EFI_IFR_OPTION_DEFAULT      0x10
#define EFI_IFR_OPTION_DEFAULT_MFG  0x20

typedef struct {
  EFI_IFR_OP_HEADER        Header;
  EFI_IFR_QUESTION_HEADER  Question;
  // Limits are in characters, not bytes. They are one byte each here but 16 bits in
  // EFI_IFR_PASSWORD, so the two records differ in layout right after the question header.
  UINT8                    MinSize;
  UINT8                    MaxSize;
  UINT8                    Flags;
} EFI_IFR_STRING;

#define EFI_IFR_STRING_MULTI_LINE  0x01

typedef struct {
  EFI_IFR_OP_HEADER        Header;
  EFI_IFR_QUESTION_HEADER  Question;
  UINT16                   MinSize;
  UINT16                   MaxSize;
} EFI_IFR_PASSWORD;

typedef struct {
  EFI_IFR_OP_HEADER        Header;
  EFI_IFR_QUESTION_HEADER  Question;
  // Number of slots in the stored array, which can be more than the options in use. The storage
  // needed is this count times the width of the option type: 8 slots of one-byte values take 8
  // bytes.
  UINT8                    MaxContainers;
  UINT8                    Flags;
} EFI_IFR_ORDERED_LIST;

#define EFI_IFR_UNIQUE_SET    0x01
#define EFI_IFR_NO_EMPTY_SET  0x02

typedef struct {
  EFI_IFR_OP_HEADER        Header;
  EFI_IFR_QUESTION_HEADER  Question;
  UINT8                    Flags;
} EFI_IFR_DATE;

// The suppress flags are single bits, while storage is a two-bit code under the mask 0x30. Flags
// of 0x14 hide the day and, after masking, select QF_DATE_STORAGE_TIME.
#define EFI_QF_DATE_YEAR_SUPPRESS   0x01
#define EFI_QF_DATE_MONTH_SUPPRESS  0x02
#define EFI_QF_DATE_DAY_SUPPRESS    0x04
#define EFI_QF_DATE_STORAGE         0x30
#define QF_DATE_STORAGE_NORMAL      0x00
#define QF_DATE_STORAGE_TIME        0x10
#define QF_DATE_STORAGE_WAKEUP      0x20

typedef struct {
  EFI_IFR_OP_HEADER        Header;
  EFI_IFR_QUESTION_HEADER  Question;
  UINT8                    Flags;
} EFI_IFR_TIME;

#define QF_TIME_HOUR_SUPPRESS    0x01
#define QF_TIME_MINUTE_SUPPRESS  0x02
#define QF_TIME_SECOND_SUPPRESS  0x04
#define QF_TIME_STORAGE          0x30
#define QF_TIME_STORAGE_NORMAL   0x00
#define QF_TIME_STORAGE_TIME     0x10
#define QF_TIME_STORAGE_WAKEUP   0x20

//
// Conditionals: each opens a scope whose first op-codes are the
// expression and whose rest is what the condition governs.
//
typedef struct {
  // The suppress, gray-out and disable records have the same two-byte layout, so only OpCode tells
  // them apart. The header must have Scope set, or the expression and the governed statements
  // would not be nested under it.
  EFI_IFR_OP_HEADER  Header;
} EFI_IFR_SUPPRESS_IF;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
} EFI_IFR_GRAY_OUT_IF;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
} EFI_IFR_DISABLE_IF;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  // Shown when the nested expression is true, so the expression describes the invalid state, not
  // the valid one.
  EFI_STRING_ID      Error;
} EFI_IFR_INCONSISTENT_IF;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  EFI_STRING_ID      Error;
} EFI_IFR_NO_SUBMIT_IF;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  EFI_STRING_ID      Warning;
  // Counted in seconds; zero keeps the message up until the user acknowledges it.
  UINT8              TimeOut;
} EFI_IFR_WARNING_IF;

//
// Expressions.
//
typedef struct {
  EFI_IFR_OP_HEADER  Header;
  EFI_QUESTION_ID    QuestionId;
  // Only 16 bits wide. A comparison with a larger number has to be spelled out in postfix order:
  // EFI_IFR_QUESTION_REF1, EFI_IFR_UINT32, then EFI_IFR_EQUAL, taking 4 + 6 + 2 = 12 bytes.
  UINT16             Value;
} EFI_IFR_EQ_ID_VAL;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  EFI_QUESTION_ID    QuestionId1;
  EFI_QUESTION_ID    QuestionId2;
} EFI_IFR_EQ_ID_ID;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  EFI_QUESTION_ID    QuestionId;
  // Counts entries, not bytes. The list starts at offset 6, so three values give a Length of 6 + 3
  // * 2 = 12, while sizeof covers a single value.
  UINT16             ListLength;
  UINT16             ValueList[1];
} EFI_IFR_EQ_ID_VAL_LIST;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  EFI_QUESTION_ID    QuestionId;
} EFI_IFR_QUESTION_REF1;

typedef struct {
  // Has no id field because the question id is taken from the expression stack, which lets an
  // expression compute which question to read. EFI_IFR_QUESTION_REF1 has the id fixed in the
  // op-code.
  EFI_IFR_OP_HEADER  Header;
} EFI_IFR_QUESTION_REF2;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
} EFI_IFR_QUESTION_REF3;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  EFI_STRING_ID      DevicePath;
} EFI_IFR_QUESTION_REF3_2;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  EFI_STRING_ID      DevicePath;
  EFI_GUID           Guid;
} EFI_IFR_QUESTION_REF3_3;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  UINT8              RuleId;
} EFI_IFR_RULE_REF;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  EFI_STRING_ID      StringId;
} EFI_IFR_STRING_REF1;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  // Constants come in four widths, making op-codes of 3, 4, 6 and 10 bytes. The value must fit the
  // chosen width: 300 needs at least EFI_IFR_UINT16.
  UINT8              Value;
} EFI_IFR_UINT8;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  UINT16             Value;
} EFI_IFR_UINT16;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  UINT32             Value;
} EFI_IFR_UINT32;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  UINT64             Value;
} EFI_IFR_UINT64;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  UINT8              Format;
} EFI_IFR_TO_STRING;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  UINT8              Format;
} EFI_IFR_FIND;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  UINT8              Flags;
} EFI_IFR_SPAN;

// Expressions that are the bare header.
typedef EFI_IFR_END  EFI_IFR_TRUE;
// All these names are aliases of one type, so the compiler cannot tell them apart in overloads or
// catch a mix-up; only the OpCode byte separates them. Operators have no operand fields because
// they work on values that earlier op-codes pushed.
typedef EFI_IFR_END  EFI_IFR_FALSE;
typedef EFI_IFR_END  EFI_IFR_ZERO;
typedef EFI_IFR_END  EFI_IFR_ONE;
typedef EFI_IFR_END  EFI_IFR_ONES;
typedef EFI_IFR_END  EFI_IFR_UNDEFINED;
typedef EFI_IFR_END  EFI_IFR_VERSION;
typedef EFI_IFR_END  EFI_IFR_THIS;
typedef EFI_IFR_END  EFI_IFR_DUP;
typedef EFI_IFR_END  EFI_IFR_STRING_REF2;
typedef EFI_IFR_END  EFI_IFR_NOT;
typedef EFI_IFR_END  EFI_IFR_AND;
typedef EFI_IFR_END  EFI_IFR_OR;
typedef EFI_IFR_END  EFI_IFR_EQUAL;
typedef EFI_IFR_END  EFI_IFR_NOT_EQUAL;
typedef EFI_IFR_END  EFI_IFR_GREATER_THAN;
typedef EFI_IFR_END  EFI_IFR_GREATER_EQUAL;
typedef EFI_IFR_END  EFI_IFR_LESS_THAN;
typedef EFI_IFR_END  EFI_IFR_LESS_EQUAL;
typedef EFI_IFR_END  EFI_IFR_BITWISE_AND;
typedef EFI_IFR_END  EFI_IFR_BITWISE_OR;
typedef EFI_IFR_END  EFI_IFR_BITWISE_NOT;
typedef EFI_IFR_END  EFI_IFR_SHIFT_LEFT;
typedef EFI_IFR_END  EFI_IFR_SHIFT_RIGHT;
typedef EFI_IFR_END  EFI_IFR_ADD;
// Operand order matters: the value pushed first is the left-hand side. Pushing 7, then 3, then
// subtracting yields 4.
typedef EFI_IFR_END  EFI_IFR_SUBTRACT;
typedef EFI_IFR_END  EFI_IFR_MULTIPLY;
typedef EFI_IFR_END  EFI_IFR_DIVIDE;
typedef EFI_IFR_END  EFI_IFR_MODULO;
typedef EFI_IFR_END  EFI_IFR_LENGTH;
typedef EFI_IFR_END  EFI_IFR_TO_BOOLEAN;
typedef EFI_IFR_END  EFI_IFR_TO_UINT;
typedef EFI_IFR_END  EFI_IFR_TO_LOWER;
typedef EFI_IFR_END  EFI_IFR_TO_UPPER;
typedef EFI_IFR_END  EFI_IFR_CATENATE;
typedef EFI_IFR_END  EFI_IFR_MATCH;
typedef EFI_IFR_END  EFI_IFR_MID;
typedef EFI_IFR_END  EFI_IFR_TOKEN;
typedef EFI_IFR_END  EFI_IFR_CONDITIONAL;

#pragma pack(pop)

//
// Form browser actions passed to a driver's Callback, and the requests it
// may hand back to the browser.
//
typedef UINTN EFI_BROWSER_ACTION;

// Actions are separate values, not bits, so compare for equality; CHANGING is zero and no bit test
// can find it. CHANGING arrives while a new value can still be refused, CHANGED after it has been
// accepted.
#define EFI_BROWSER_ACTION_CHANGING               0
#define EFI_BROWSER_ACTION_CHANGED                1
#define EFI_BROWSER_ACTION_RETRIEVE               2
#define EFI_BROWSER_ACTION_FORM_OPEN              3
#define EFI_BROWSER_ACTION_FORM_CLOSE             4
#define EFI_BROWSER_ACTION_SUBMITTED              5
// The first three default actions equal 0x1000 plus the matching EFI_HII_DEFAULT_CLASS_* id, 0 to
// 2. This does not carry on to the platform, hardware and firmware actions, whose values are
// unrelated to the start of their class ranges.
#define EFI_BROWSER_ACTION_DEFAULT_STANDARD       0x1000
#define EFI_BROWSER_ACTION_DEFAULT_MANUFACTURING  0x1001
#define EFI_BROWSER_ACTION_DEFAULT_SAFE           0x1002
#define EFI_BROWSER_ACTION_DEFAULT_PLATFORM       0x2000
#define EFI_BROWSER_ACTION_DEFAULT_HARDWARE       0x3000
#define EFI_BROWSER_ACTION_DEFAULT_FIRMWARE       0x4000

typedef UINTN EFI_BROWSER_ACTION_REQUEST;

#define EFI_BROWSER_ACTION_REQUEST_NONE               0
// A callback hands back exactly one of these, as they are consecutive numbers and cannot be
// combined with OR.
#define EFI_BROWSER_ACTION_REQUEST_RESET              1
#define EFI_BROWSER_ACTION_REQUEST_SUBMIT             2
#define EFI_BROWSER_ACTION_REQUEST_EXIT               3
#define EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT   4
#define EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT  5
#define EFI_BROWSER_ACTION_REQUEST_FORM_APPLY         6
#define EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD       7
#define EFI_BROWSER_ACTION_REQUEST_RECONNECT          8
#define EFI_BROWSER_ACTION_REQUEST_QUESTION_APPLY     9

//
// Layout checks. The binary forms are read by other firmware's browsers
// and databases, so every offset below is fixed.
//
static_assert (sizeof (EFI_HII_PACKAGE_LIST_HEADER) == 20, "HII package list header");
static_assert (sizeof (EFI_HII_PACKAGE_HEADER) == 4, "HII package header");
static_assert (sizeof (EFI_HII_GUID_PACKAGE_HDR) == 20, "GUID package header");
static_assert (OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, HdrSize) == 4, "string package header");
static_assert (OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset) == 8, "string package header");
static_assert (OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, LanguageWindow) == 12, "string package header");
static_assert (OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, LanguageName) == 44, "string package header");
static_assert (OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, Language) == 46, "string package header");
static_assert (sizeof (EFI_HII_SIBT_STRING_UCS2_BLOCK) == 3, "string block");
static_assert (OFFSET_OF (EFI_HII_SIBT_STRINGS_UCS2_BLOCK, StringText) == 3, "string block");
static_assert (sizeof (EFI_HII_SIBT_SKIP2_BLOCK) == 3, "string block");
static_assert (sizeof (EFI_HII_SIBT_EXT2_BLOCK) == 4, "string block");
static_assert (sizeof (EFI_HII_SIBT_EXT4_BLOCK) == 6, "string block");
// 4 bytes of EXT2 header, 1 of FontId, 2 of FontSize and 4 of FontStyle make 11. Without byte
// packing, padding before FontSize would move the name and fail this check.
static_assert (OFFSET_OF (EFI_HII_SIBT_FONT_BLOCK, FontName) == 11, "string block");
static_assert (sizeof (EFI_HII_KEYBOARD_LAYOUT) == 23, "keyboard layout");
static_assert (sizeof (EFI_HII_TIME) == 3 && sizeof (EFI_HII_DATE) == 4, "HII time and date");
static_assert (sizeof (EFI_HII_REF) == 22, "HII reference");
static_assert (sizeof (EFI_IFR_TYPE_VALUE) == 22, "IFR value");
static_assert (sizeof (EFI_IFR_OP_HEADER) == 2, "IFR op-code header");
static_assert (sizeof (EFI_IFR_STATEMENT_HEADER) == 4, "IFR statement header");
// 4 bytes of statement header, two 16-bit ids, the 16-bit store union and one flag byte: 4 + 2 + 2
// + 2 + 1 = 11. With the op-code header in front, question-specific fields start at offset 13.
static_assert (sizeof (EFI_IFR_QUESTION_HEADER) == 11, "IFR question header");
static_assert (OFFSET_OF (EFI_IFR_QUESTION_HEADER, QuestionId) == 4, "IFR question header");
static_assert (OFFSET_OF (EFI_IFR_QUESTION_HEADER, VarStoreInfo) == 8, "IFR question header");
static_assert (OFFSET_OF (EFI_IFR_QUESTION_HEADER, Flags) == 10, "IFR question header");
static_assert (sizeof (EFI_IFR_FORM_SET) == 23, "IFR form set");
static_assert (OFFSET_OF (EFI_IFR_FORM_SET, Flags) == 22, "IFR form set");
static_assert (sizeof (EFI_IFR_END) == 2, "IFR end");
static_assert (sizeof (EFI_IFR_FORM) == 6, "IFR form");
static_assert (sizeof (EFI_IFR_DEFAULTSTORE) == 6, "IFR default store");
static_assert (sizeof (EFI_IFR_VARSTORE) == 23, "IFR buffer store");
static_assert (OFFSET_OF (EFI_IFR_VARSTORE, Size) == 20, "IFR buffer store");
static_assert (sizeof (EFI_IFR_VARSTORE_EFI) == 27, "IFR EFI variable store");
static_assert (OFFSET_OF (EFI_IFR_VARSTORE_EFI, Attributes) == 20, "IFR EFI variable store");
static_assert (OFFSET_OF (EFI_IFR_VARSTORE_EFI, Size) == 24, "IFR EFI variable store");
static_assert (sizeof (EFI_IFR_VARSTORE_NAME_VALUE) == 20, "IFR name/value store");
static_assert (sizeof (EFI_IFR_GUID) == 18, "IFR GUID op-code");
static_assert (sizeof (EFI_IFR_DEFAULT) == 27, "IFR default");
static_assert (OFFSET_OF (EFI_IFR_DEFAULT, Value) == 5, "IFR default");
static_assert (sizeof (EFI_IFR_DEFAULT_2) == 5, "IFR default");
static_assert (sizeof (EFI_IFR_SUBTITLE) == 7, "IFR subtitle");
static_assert (sizeof (EFI_IFR_TEXT) == 8, "IFR text");
static_assert (sizeof (EFI_IFR_RESET_BUTTON) == 8, "IFR reset button");
static_assert (sizeof (EFI_IFR_CHECKBOX) == 14, "IFR checkbox");
static_assert (sizeof (EFI_IFR_REF) == 15, "IFR ref");
static_assert (sizeof (EFI_IFR_REF2) == 17, "IFR ref");
static_assert (sizeof (EFI_IFR_REF3) == 33, "IFR ref");
static_assert (sizeof (EFI_IFR_REF4) == 35, "IFR ref");
static_assert (sizeof (EFI_IFR_REF5) == 13, "IFR ref");
static_assert (sizeof (EFI_IFR_ACTION) == 15, "IFR action");
static_assert (sizeof (EFI_IFR_ACTION_1) == 13, "IFR action");
static_assert (sizeof (MINMAXSTEP_DATA) == 24, "IFR min/max/step");
// 2 + 11 + 1 + 24 = 38, the size with 64-bit limits. Op-codes with narrower limits are shorter, so
// this is the largest size and not a minimum to demand from a Length field.
static_assert (sizeof (EFI_IFR_NUMERIC) == 38, "IFR numeric");
static_assert (OFFSET_OF (EFI_IFR_NUMERIC, Flags) == 13, "IFR numeric");
static_assert (OFFSET_OF (EFI_IFR_NUMERIC, data) == 14, "IFR numeric");
static_assert (sizeof (EFI_IFR_ONE_OF) == 38, "IFR one-of");
static_assert (sizeof (EFI_IFR_ONE_OF_OPTION) == 28, "IFR one-of option");
static_assert (OFFSET_OF (EFI_IFR_ONE_OF_OPTION, Value) == 6, "IFR one-of option");
static_assert (sizeof (EFI_IFR_STRING) == 16, "IFR string");
static_assert (sizeof (EFI_IFR_PASSWORD) == 17, "IFR password");
static_assert (OFFSET_OF (EFI_IFR_PASSWORD, MaxSize) == 15, "IFR password");
static_assert (sizeof (EFI_IFR_ORDERED_LIST) == 15, "IFR ordered list");
static_assert (sizeof (EFI_IFR_DATE) == 14 && sizeof (EFI_IFR_TIME) == 14, "IFR date and time");
static_assert (sizeof (EFI_IFR_INCONSISTENT_IF) == 4 && sizeof (EFI_IFR_WARNING_IF) == 5, "IFR checks");
static_assert (sizeof (EFI_IFR_EQ_ID_VAL) == 6, "IFR eq-id-val");
static_assert (sizeof (EFI_IFR_EQ_ID_VAL_LIST) == 8, "IFR eq-id-val-list");
static_assert (sizeof (EFI_IFR_QUESTION_REF1) == 4, "IFR question ref");
static_assert (sizeof (EFI_IFR_QUESTION_REF3_3) == 20, "IFR question ref");
static_assert (sizeof (EFI_IFR_UINT8) == 3 && sizeof (EFI_IFR_UINT16) == 4, "IFR constants");
static_assert (sizeof (EFI_IFR_UINT32) == 6 && sizeof (EFI_IFR_UINT64) == 10, "IFR constants");

// Bit-field placement (clang cannot evaluate a bit_cast of bit-fields in a
// constant expression; both compilers allocate from the low bit up).
#ifndef __clang__
static_assert (__builtin_bit_cast (UINT32, EFI_HII_PACKAGE_HEADER { 0x123456, 0x78 }) == 0x78123456u,
               "HII package header: Length in bits 23:0, Type in bits 31:24");
// Op-code 0x29 is the low byte. The second byte is Length 2 with the Scope bit 0x80 on top, 0x82,
// which gives 0x8229 as a little-endian word and the bytes 29 82 in the stream.
static_assert (__builtin_bit_cast (UINT16, EFI_IFR_OP_HEADER { 0x29, 0x02, 1 }) == 0x8229,
               "IFR op-code header: Length in bits 6:0, Scope in bit 7 of byte 1");
#endif

#endif
