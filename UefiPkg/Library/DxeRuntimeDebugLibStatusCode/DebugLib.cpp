/** @file
  DEBUG and ASSERT over status codes. A message that passes the error level
  mask is formatted into a buffer on the stack and reported as
  EFI_DEBUG_CODE (software, runtime driver) with string extended data:
  usable before and after ExitBootServices.
**/
#include <Uefi.h>
#include <Library/DebugLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/PrintLib.h>
#include <Library/BaseLib.h>
#include <Library/PcdLib.h>
#include <Guid/StatusCodeDataTypeId.h>

STATIC
VOID
InternalReportDebugString (
  IN CHAR8  *Text
  )
{
  EFI_STATUS_CODE_STRING_DATA  Data;

  Data.StringType   = EfiStringAscii;
  Data.String.Ascii = Text;
  ReportStatusCodeEx (
    EFI_DEBUG_CODE,
    EFI_SOFTWARE_DXE_RT_DRIVER | EFI_DC_UNSPECIFIED,
    0,
    NULL,
    &gEfiStatusCodeDataTypeStringGuid,
    &Data.StringType,
    sizeof (Data) - sizeof (Data.DataHeader)
    );
}

VOID
EFIAPI
DebugVPrint (
  IN UINTN        ErrorLevel,
  IN CONST CHAR8  *Format,
  IN VA_LIST      VaListMarker
  )
{
  CHAR8  Buffer[MAX_DEBUG_MESSAGE_LENGTH];

  if ((ErrorLevel & PcdGet32 (PcdDebugPrintErrorLevel)) == 0) {
    return;
  }

  AsciiVSPrint (Buffer, sizeof (Buffer), Format, VaListMarker);
  InternalReportDebugString (Buffer);
}

VOID
EFIAPI
DebugAssert (
  IN CONST CHAR8  *FileName,
  IN UINTN        LineNumber,
  IN CONST CHAR8  *Description
  )
{
  CHAR8  Buffer[MAX_DEBUG_MESSAGE_LENGTH];

  AsciiSPrint (Buffer, sizeof (Buffer), "ASSERT %a(%d): %a\n", FileName, LineNumber, Description);
  InternalReportDebugString (Buffer);

  if ((FixedPcdGet8 (PcdDebugPropertyMask) & DEBUG_PROPERTY_ASSERT_DEADLOOP_ENABLED) != 0) {
    CpuDeadLoop ();
  }
}
