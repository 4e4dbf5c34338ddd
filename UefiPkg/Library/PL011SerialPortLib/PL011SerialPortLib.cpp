/** @file
  The debug UART: a PL011 at a fixed address, programmed for the build's
  baud rate, 8 data bits, no parity, one stop bit.
**/
#include <Base.h>
#include <Library/SerialPortLib.h>
#include <Library/IoLib.h>
#include <Library/PcdLib.h>

#define UARTDR     0x000
#define UARTFR     0x018
#define UARTIBRD   0x024
#define UARTFBRD   0x028
#define UARTLCR_H  0x02C
#define UARTCR     0x030
#define UARTIMSC   0x038
#define UARTICR    0x044

#define UARTFR_TXFF  BIT5
#define UARTFR_RXFE  BIT4
#define UARTFR_BUSY  BIT3

#define UARTLCR_H_WLEN8  (BIT6 | BIT5)
#define UARTLCR_H_FEN    BIT4

#define UARTCR_RXE     BIT9
#define UARTCR_TXE     BIT8
#define UARTCR_UARTEN  BIT0

// The baud divisor in 1/64ths: 4 * clock / baud rate (the fractional
// register holds the low six bits).
static_assert (((4ULL * 200000000) / 115200) >> 6 == 108, "divisor for 115200 at 200 MHz");

RETURN_STATUS
EFIAPI
SerialPortInitialize (
  VOID
  )
{
  UINTN   Base    = (UINTN)FixedPcdGet64 (PcdSerialRegisterBase);
  UINT32  Divisor = (UINT32)((4ULL * FixedPcdGet32 (PcdSerialClockRate)) / FixedPcdGet64 (PcdUartDefaultBaudRate));

  //
  // Let the transmitter drain, then program the line with the UART off.
  //
  if ((MmioRead32 (Base + UARTCR) & UARTCR_UARTEN) != 0) {
    while ((MmioRead32 (Base + UARTFR) & UARTFR_BUSY) != 0) {
    }
  }

  MmioWrite32 (Base + UARTCR, 0);
  MmioWrite32 (Base + UARTIBRD, Divisor >> 6);
  MmioWrite32 (Base + UARTFBRD, Divisor & 0x3F);
  MmioWrite32 (Base + UARTLCR_H, UARTLCR_H_WLEN8 | UARTLCR_H_FEN);
  MmioWrite32 (Base + UARTIMSC, 0);
  MmioWrite32 (Base + UARTICR, 0x7FF);
  MmioWrite32 (Base + UARTCR, UARTCR_RXE | UARTCR_TXE | UARTCR_UARTEN);
  return RETURN_SUCCESS;
}

UINTN
EFIAPI
SerialPortWrite (
  IN UINT8  *Buffer,
  IN UINTN  NumberOfBytes
  )
{
  UINTN  Base = (UINTN)FixedPcdGet64 (PcdSerialRegisterBase);

  if (Buffer == NULL) {
    return 0;
  }

  for (UINTN Index = 0; Index < NumberOfBytes; Index++) {
    while ((MmioRead32 (Base + UARTFR) & UARTFR_TXFF) != 0) {
    }

    MmioWrite8 (Base + UARTDR, Buffer[Index]);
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
  UINTN  Base = (UINTN)FixedPcdGet64 (PcdSerialRegisterBase);

  if (Buffer == NULL) {
    return 0;
  }

  for (UINTN Index = 0; Index < NumberOfBytes; Index++) {
    while ((MmioRead32 (Base + UARTFR) & UARTFR_RXFE) != 0) {
    }

    Buffer[Index] = MmioRead8 (Base + UARTDR);
  }

  return NumberOfBytes;
}

BOOLEAN
EFIAPI
SerialPortPoll (
  VOID
  )
{
  return (MmioRead32 ((UINTN)FixedPcdGet64 (PcdSerialRegisterBase) + UARTFR) & UARTFR_RXFE) == 0;
}
