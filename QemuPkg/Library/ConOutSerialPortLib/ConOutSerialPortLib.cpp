/** @file
  SerialPortLib over the system table's console output: bytes become
  characters, a line feed becomes CR LF. Nothing can be read.
**/
#include <Uefi.h>
#include <Library/SerialPortLib.h>

// Sends serial output to the UEFI text console. The constructor saves the console pointer that
// SerialPortWrite depends on, so a write before it has run returns 0. Reading and polling are
// stubs that report no data.
STATIC EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL  *mConOut = NULL;

EFI_STATUS
EFIAPI
ConOutSerialPortLibConstructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  mConOut = SystemTable->ConOut;
  return EFI_SUCCESS;
}

RETURN_STATUS
EFIAPI
SerialPortInitialize (
  VOID
  )
{
  return RETURN_SUCCESS;
}

UINTN
EFIAPI
SerialPortWrite (
  IN UINT8  *Buffer,
  IN UINTN  NumberOfBytes
  )
{
  CHAR16  Chunk[65];
  UINTN   Used;

  if ((Buffer == NULL) || (mConOut == NULL)) {
    return 0;
  }

  Used = 0;
  for (UINTN Index = 0; Index < NumberOfBytes; Index++) {
    if (Buffer[Index] == '\n') {
      Chunk[Used++] = u'\r';
    }

    Chunk[Used++] = Buffer[Index];
    // One pass adds at most two characters, so flushing at 63 bounds Used: 62 plus CR LF makes 64,
    // leaving Chunk[64] for the terminator.
    if ((Used >= 63) || (Index + 1 == NumberOfBytes)) {
      Chunk[Used] = u'\0';
      mConOut->OutputString (mConOut, Chunk);
      Used = 0;
    }
  }

  return NumberOfBytes;
}

UINTN
EFIAPI
SerialPortRead (
  OUT UINT8  *Buffer,
  IN  UINTN  NumberOfBytes
  )
{
  return 0;
}

BOOLEAN
EFIAPI
SerialPortPoll (
  VOID
  )
{
  return FALSE;
}
