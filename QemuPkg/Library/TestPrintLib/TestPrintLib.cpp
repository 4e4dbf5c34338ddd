/** @file
  One formatted line of a test application to the debug serial port.
**/
#include <Base.h>
#include <Library/BaseLib.h>
#include <Library/PrintLib.h>
#include <Library/SerialPortLib.h>
#include <Library/TestPrintLib.h>

VOID
EFIAPI
TestPrint (
  IN CONST CHAR8  *Format,
  ...
  )
{
  CHAR8    Line[200];
  VA_LIST  Marker;

  VA_START (Marker, Format);
  AsciiVSPrint (Line, sizeof (Line), Format, Marker);
  VA_END (Marker);
  SerialPortWrite ((UINT8 *)Line, AsciiStrLen (Line));
}
