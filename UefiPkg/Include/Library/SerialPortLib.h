/** @file
  The debug serial port.
**/
#ifndef SERIAL_PORT_LIB_H_
#define SERIAL_PORT_LIB_H_

#include <Base.h>

/* Byte-oriented port access: write and read return a UINTN count, while the poll returns a
   BOOLEAN. */
RETURN_STATUS EFIAPI SerialPortInitialize (VOID);
UINTN EFIAPI SerialPortWrite (UINT8 *Buffer, UINTN NumberOfBytes);
UINTN EFIAPI SerialPortRead (UINT8 *Buffer, UINTN NumberOfBytes);
BOOLEAN EFIAPI SerialPortPoll (VOID);

#endif
