/** @file
  Types of status code extended data: debug messages and strings.
**/
#ifndef GUID_STATUS_CODE_DATA_TYPE_ID_H_
#define GUID_STATUS_CODE_DATA_TYPE_ID_H_

#include <Uefi.h>
#include <Pi/PiStatusCode.h>
#include <Uefi/UefiInternalFormRepresentation.h>

// EFI_DEBUG_INFO: a debug message with its error level.
inline EFI_GUID gEfiStatusCodeDataTypeDebugGuid = { 0x9a4e9246, 0xd553, 0x11d5, { 0x87, 0xe2, 0x00, 0x06, 0x29, 0x45, 0xc3, 0xb9 } };
// A string (ASCII, UCS-2 or HII reference).
inline EFI_GUID gEfiStatusCodeDataTypeStringGuid = { 0x92d11080, 0x496f, 0x4d95, { 0xbe, 0x7e, 0x03, 0x74, 0x88, 0x38, 0x2b, 0x0a } };

// Debug extended data: the error level; the message's arguments and its
// format string follow, in the form the producer and consumer agree on.
typedef struct {
  UINT32  ErrorLevel;
} EFI_DEBUG_INFO;

static_assert (sizeof (EFI_DEBUG_INFO) == 4, "debug information");

// String extended data (gEfiStatusCodeDataTypeStringGuid).
typedef enum {
  EfiStringAscii,
  EfiStringUnicode,
  EfiStringToken
} EFI_STRING_TYPE;

typedef struct {
  EFI_HII_HANDLE  Handle;
  EFI_STRING_ID   Token;
} EFI_STATUS_CODE_STRING_HII_REF;

typedef union {
  CHAR8                           *Ascii;
  CHAR16                          *Unicode;
  EFI_STATUS_CODE_STRING_HII_REF  Hii;
} EFI_STATUS_CODE_STRING;

typedef struct {
  EFI_STATUS_CODE_DATA    DataHeader;   // HeaderSize, Size, gEfiStatusCodeDataTypeStringGuid
  EFI_STRING_TYPE         StringType;
  EFI_STATUS_CODE_STRING  String;
} EFI_STATUS_CODE_STRING_DATA;

static_assert (sizeof (EFI_STATUS_CODE_DATA) == 20, "status code data header");
static_assert (OFFSET_OF (EFI_STATUS_CODE_STRING_DATA, StringType) == 20, "string data layout");
static_assert (OFFSET_OF (EFI_STATUS_CODE_STRING_DATA, String) == 24, "string data layout");

#endif
