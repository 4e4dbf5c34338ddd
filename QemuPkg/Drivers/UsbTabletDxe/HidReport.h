/** @file
  The fields of a pointing device's input report, found in its HID report
  descriptor (Device Class Definition for HID 1.11, section 6.2.2), and
  reading them out of a report.
**/
#ifndef HID_REPORT_H_
#define HID_REPORT_H_

#include <Uefi.h>

#define HID_USAGE_PAGE_GENERIC_DESKTOP  0x01
#define HID_USAGE_PAGE_BUTTON           0x09
#define HID_USAGE_X                     0x30
#define HID_USAGE_Y                     0x31

//
// Limits of what the decoder takes: reports longer than this, deeper
// Push nesting and more usages per main item are refused or ignored.
//
#define HID_MAX_REPORT_BYTES  64
#define HID_MAX_PUSH_DEPTH    4
#define HID_MAX_USAGES        16

typedef struct {
  BOOLEAN  Present;
  BOOLEAN  Relative;    // the Input item's Relative flag
  UINT16   BitOffset;   // in the report, after its ID byte
  UINT8    BitSize;     // 1..32
  INT32    LogicalMin;
  INT32    LogicalMax;
} HID_FIELD;

typedef struct {
  BOOLEAN    UsesReportIds;  // every report starts with its ID byte
  UINT8      ReportId;       // of the report holding X and Y
  UINT16     ReportBytes;    // that report's length, without the ID byte
  HID_FIELD  X;
  HID_FIELD  Y;
  HID_FIELD  Left;           // button 1
  HID_FIELD  Right;          // button 2
} HID_POINTER_LAYOUT;

/**
  Finds X, Y and the first two buttons of the input report that carries X
  and Y.

  @retval EFI_SUCCESS            Layout holds them (buttons may be absent).
  @retval EFI_INVALID_PARAMETER  A NULL argument.
  @retval EFI_UNSUPPORTED        No input report has both X and Y.
  @retval EFI_VOLUME_CORRUPTED   The descriptor does not add up (an item past
                                 its end, a Pop without Push, a report too long).
**/
EFI_STATUS
HidParsePointerLayout (
  IN  CONST UINT8         *Descriptor,
  IN  UINTN               Length,
  OUT HID_POINTER_LAYOUT  *Layout
  );

/**
  The value of Field in Report (the bytes after the report ID, Length of
  them), sign-extended when the field's logical minimum is negative.

  @retval FALSE  The field is absent or lies past the end of Report.
**/
BOOLEAN
HidReadField (
  IN  CONST HID_FIELD  *Field,
  IN  CONST UINT8      *Report,
  IN  UINTN            Length,
  OUT INT32            *Value
  );

#endif
