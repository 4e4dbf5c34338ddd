/** @file
  The debug UART of the board model: bytes go to the platform's serial log.
**/
#include <Base.h>
#include <Library/SerialPortLib.h>
#include <Library/HostServicesLib.h>

RETURN_STATUS EFIAPI SerialPortInitialize (VOID)
{
  return (gZvHost != NULL) ? RETURN_SUCCESS : RETURN_DEVICE_ERROR;
}

UINTN EFIAPI SerialPortWrite (UINT8 *Buffer, UINTN NumberOfBytes)
{
  if (Buffer == NULL) {
    return 0;
  }

  return gZvHost->SerialWrite (Buffer, NumberOfBytes);
}

UINTN EFIAPI SerialPortRead (UINT8 *Buffer, UINTN NumberOfBytes)
{
  if (Buffer == NULL) {
    return 0;
  }

  return gZvHost->SerialRead (Buffer, NumberOfBytes);
}

BOOLEAN EFIAPI SerialPortPoll (VOID)
{
  return gZvHost->SerialPoll ();
}
