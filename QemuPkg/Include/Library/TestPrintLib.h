/** @file
  Output of the test applications: one formatted line to the debug serial
  port (the host platform's serial log; under QEMU the port the image's
  SerialPortLib instance gives, the firmware's console).
**/
#ifndef TEST_PRINT_LIB_H_
#define TEST_PRINT_LIB_H_

#include <Base.h>

/**
  Formats with PrintLib's ASCII rules (%a, %s, %d, %r, ...) and writes the
  text to the serial port; text beyond 199 characters is cut.
**/
VOID
EFIAPI
TestPrint (
  IN CONST CHAR8  *Format,
  ...
  );

#endif
