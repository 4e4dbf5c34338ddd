/** @file
  Polled I2C bus master. Each transfer enables the controller, sets the
  target, feeds the transmit FIFO (register address, then data or read
  commands, the last with a stop), waits for the FIFOs and disables the
  controller again. A target that does not answer shows only as a FIFO
  time-out: the controller's abort status is not examined.
**/
#include <Uefi.h>
#include <Library/I2cLib.h>
#include <Library/PlatformLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/TimerLib.h>

#include "I2cLibInternal.h"

// Drives I2C controllers by register polling: I2CInit sets one up and leaves it enabled, then
// I2cWrite and I2cRead move bytes to and from a device's register offset. The library holds no
// state between calls; speed, counts and thresholds live in the controller, so the init comes
// first. The public calls check their arguments, while the inner steps trust socket and port. A
// FIFO-empty or receive wait that runs out disables the controller itself, but the wait for
// transmit space leaves that to its caller.
#define I2C_MAX_SOCKET  1
#define I2C_MAX_SPEED   I2C_SPEED_FAST

#define I2C_CONTROL_MASTER          BIT0
#define I2C_CONTROL_SPEED_MASK      (BIT1 | BIT2)
#define I2C_CONTROL_SPEED_STANDARD  BIT1
#define I2C_CONTROL_SPEED_FAST      BIT2
#define I2C_CONTROL_RESTART_EN      BIT5
#define I2C_CONTROL_SLAVE_DISABLE   BIT6

#define I2C_STATUS_ACTIVITY       BIT0
#define I2C_ENABLE_BIT            BIT0
#define I2C_FIFO_LEVEL_MASK       0xF
#define I2C_TARGET_ADDRESS_MASK   0x3FF

// Looks the base up on each access and does not test it, so callers must have passed
// I2cControllerUsable first.
STATIC
UINTN
I2cRegister (
  IN UINT32  Socket,
  IN UINT32  Port,
  IN UINT32  Offset
  )
{
  return (UINTN)(I2cGetBaseHook (Socket, Port) + Offset);
}

/**
  A controller a transfer may touch: a present socket and a base the
  port map knows. Socket 1 and absent nodes would otherwise send MMIO to
  another socket's window or to a wrapped all-ones address.
**/
STATIC
BOOLEAN
I2cControllerUsable (
  IN UINT32  Socket,
  IN UINT32  Port
  )
{
  if (!IsSocketPresent (Socket)) {
    return FALSE;
  }

  return I2cGetBaseHook (Socket, Port) != PLATFORM_INVALID_BASE;
}

// With I2C_FIFO_POLLS at 501, a stuck FIFO costs about 501 ms on port 5 and about 1 ms on another
// port, plus the register reads.
STATIC
UINTN
I2cFifoWaitUs (
  IN UINT32  Port
  )
{
  return (Port == I2C_FIFO_SLOW_PORT) ? I2C_FIFO_SLOW_WAIT_US : I2C_FIFO_FAST_WAIT_US;
}

/**
  Waits, WaitUs at a time and at most I2C_FIFO_POLLS times, until the
  transmit FIFO has room for one more entry.
**/
STATIC
EFI_STATUS
I2cWaitTxSpace (
  IN UINT32  Socket,
  IN UINT32  Port,
  IN UINTN   WaitUs
  )
{
  // A level of 8 waits and 7 goes on. The level is read once more after the last wait, so room
  // that appears then still counts as success.
  for (UINTN Waits = 0; I2cGetTxFifoLevel (Socket, Port) > I2C_FIFO_THRESHOLD; Waits++) {
    if (Waits == I2C_FIFO_POLLS) {
      return EFI_TIMEOUT;
    }

    MicroSecondDelay (WaitUs);
  }

  return EFI_SUCCESS;
}

// The delay comes before the first status read because the enable status follows the enable bit
// only after a short time. Gives up with EFI_DEVICE_ERROR after about 1 s.
EFI_STATUS
I2cEnable (
  IN UINT32  Socket,
  IN UINT32  Port
  )
{
  MmioOr32 (I2cRegister (Socket, Port, I2C_REG_ENABLE), I2C_ENABLE_BIT);

  for (UINTN Poll = 0; Poll < I2C_ENABLE_POLLS; Poll++) {
    MicroSecondDelay (I2C_ENABLE_POLL_US);
    if ((MmioRead32 (I2cRegister (Socket, Port, I2C_REG_ENABLE_STATUS)) & I2C_ENABLE_BIT) != 0) {
      return EFI_SUCCESS;
    }
  }

  return EFI_DEVICE_ERROR;
}

// Waits for the activity bit to clear before switching off, so that a byte still on the wire is
// not cut short. Success is judged by the enable bit read back, not by the slower enable status.
// If the bus stays busy for about 1 s, the controller is left enabled and EFI_DEVICE_ERROR
// returned.
EFI_STATUS
I2cDisable (
  IN UINT32  Socket,
  IN UINT32  Port
  )
{
  UINTN   Enable = I2cRegister (Socket, Port, I2C_REG_ENABLE);
  UINT32  Status = MmioRead32 (I2cRegister (Socket, Port, I2C_REG_STATUS));

  for (UINTN Poll = 0; Poll < I2C_ENABLE_POLLS; Poll++) {
    if ((Status & I2C_STATUS_ACTIVITY) == 0) {
      MmioAnd32 (Enable, ~(UINT32)I2C_ENABLE_BIT);
      return ((MmioRead32 (Enable) & I2C_ENABLE_BIT) != 0) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
    }

    MicroSecondDelay (I2C_ENABLE_POLL_US);
    Status = MmioRead32 (I2cRegister (Socket, Port, I2C_REG_STATUS));
  }

  return EFI_DEVICE_ERROR;
}

VOID
I2cSetTarget (
  IN UINT32  Socket,
  IN UINT32  Port,
  IN UINT32  Address
  )
{
  MmioWrite32 (I2cRegister (Socket, Port, I2C_REG_TARGET), Address & I2C_TARGET_ADDRESS_MASK);
}

UINT32
I2cGetTxFifoLevel (
  IN UINT32  Socket,
  IN UINT32  Port
  )
{
  return MmioRead32 (I2cRegister (Socket, Port, I2C_REG_TXFLR)) & I2C_FIFO_LEVEL_MASK;
}

UINT32
I2cGetRxFifoLevel (
  IN UINT32  Socket,
  IN UINT32  Port
  )
{
  return MmioRead32 (I2cRegister (Socket, Port, I2C_REG_RXFLR)) & I2C_FIFO_LEVEL_MASK;
}

// Empty means that nothing is queued; the last byte may still be going out, which I2cDisable's
// activity wait covers. On a time-out the controller is already disabled, so callers can return at
// once.
EFI_STATUS
I2cWaitTxFifoEmpty (
  IN UINT32  Socket,
  IN UINT32  Port
  )
{
  UINTN  WaitUs = I2cFifoWaitUs (Port);

  for (UINTN Waits = 0; I2cGetTxFifoLevel (Socket, Port) != 0; Waits++) {
    if (Waits == I2C_FIFO_POLLS) {
      I2cDisable (Socket, Port);
      return EFI_TIMEOUT;
    }

    MicroSecondDelay (WaitUs);
  }

  return EFI_SUCCESS;
}

// Without WaitForData this is just the transmit-empty wait; with it, returns once at least one
// received byte can be read.
EFI_STATUS
I2cWaitRxFifo (
  IN UINT32   Socket,
  IN UINT32   Port,
  IN BOOLEAN  WaitForData
  )
{
  UINTN  WaitUs = I2cFifoWaitUs (Port);

  if (!WaitForData) {
    return I2cWaitTxFifoEmpty (Socket, Port);
  }

  for (UINTN Waits = 0; I2cGetRxFifoLevel (Socket, Port) == 0; Waits++) {
    if (Waits == I2C_FIFO_POLLS) {
      I2cDisable (Socket, Port);
      return EFI_TIMEOUT;
    }

    MicroSecondDelay (WaitUs);
  }

  return EFI_SUCCESS;
}

// Sends the register address without a stop, so that the read commands that follow belong to the
// same transaction. A time-out in the space wait leaves the controller enabled, hence I2cRead
// disables it on failure.
EFI_STATUS
I2cSendRegAddress (
  IN I2C_DEVICE  *Dev,
  IN UINT32      Count,
  IN UINT8       *Bytes
  )
{
  UINT32  Socket = Dev->Socket;
  UINT32  Port   = Dev->Port;

  I2cSetTarget (Socket, Port, Dev->SlaveDeviceAddress);
  if (EFI_ERROR (I2cWaitTxFifoEmpty (Socket, Port))) {
    return EFI_TIMEOUT;
  }

  for (UINT32 Index = 0; Index < Count; Index++) {
    if (EFI_ERROR (I2cWaitTxSpace (Socket, Port, I2C_FIFO_FAST_WAIT_US))) {
      return EFI_TIMEOUT;
    }

    MmioWrite32 (I2cRegister (Socket, Port, I2C_REG_DATA_CMD), Bytes[Index]);
  }

  return I2cWaitTxFifoEmpty (Socket, Port);
}

EFI_STATUS
EFIAPI
I2CInit (
  IN UINT32  Socket,
  IN UINT32  Port,
  IN UINT32  Speed
  )
{
  EFI_STATUS  Status;
  UINTN       Control;

  if ((Socket > I2C_MAX_SOCKET) || (Speed > I2C_MAX_SPEED) || (Port > PLATFORM_MAX_I2C_PORT)) {
    return EFI_INVALID_PARAMETER;
  }

  if (!I2cControllerUsable (Socket, Port)) {
    return EFI_INVALID_PARAMETER;
  }

  I2cPinConfigHook (Socket, Port);
  // Runs before the controller is set up: a target holding SDA low would keep any later transfer
  // from moving.
  Status = I2cBusRecoveryHook (Socket, Port);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // The control and count registers take new values only while the controller is off.
  if (EFI_ERROR (I2cDisable (Socket, Port))) {
    return EFI_DEVICE_ERROR;
  }

  Control = I2cRegister (Socket, Port, I2C_REG_CONTROL);
  // The old speed bits are cleared before one is set, as both could otherwise end up on. The bits
  // set here come to 0x63 for standard speed and 0x65 for fast; other bits keep their values.
  MmioWrite32 (
    Control,
    ((MmioRead32 (Control) | I2C_CONTROL_MASTER) & ~(UINT32)I2C_CONTROL_SPEED_MASK) |
    ((Speed != I2C_SPEED_STANDARD) ? I2C_CONTROL_SPEED_FAST : I2C_CONTROL_SPEED_STANDARD) |
    I2C_CONTROL_RESTART_EN | I2C_CONTROL_SLAVE_DISABLE
    );

  //
  // Both speeds get the same counts.
  //
  MmioAndThenOr32 (
    I2cRegister (Socket, Port, (Speed != I2C_SPEED_STANDARD) ? I2C_REG_FS_SCL_HCNT : I2C_REG_SS_SCL_HCNT),
    0xFFFF0000,
    I2C_SCL_HIGH_COUNT
    );
  MmioAndThenOr32 (
    I2cRegister (Socket, Port, (Speed != I2C_SPEED_STANDARD) ? I2C_REG_FS_SCL_LCNT : I2C_REG_SS_SCL_LCNT),
    0xFFFF0000,
    I2C_SCL_LOW_COUNT
    );

  MmioAndThenOr32 (I2cRegister (Socket, Port, I2C_REG_RX_TL), 0xFFFFFF00, I2C_FIFO_THRESHOLD);
  MmioAndThenOr32 (I2cRegister (Socket, Port, I2C_REG_TX_TL), 0xFFFFFF00, I2C_FIFO_THRESHOLD);

  MmioRead32 (I2cRegister (Socket, Port, I2C_REG_INTR_MASK));
  // Zero masks the interrupts, since the library polls. The raw status still records an abort,
  // which I2cWrite relies on.
  MmioWrite32 (I2cRegister (Socket, Port, I2C_REG_INTR_MASK), 0);
  MmioWrite32 (I2cRegister (Socket, Port, I2C_REG_SDA_HOLD), I2C_SDA_HOLD_TIME);

  if (EFI_ERROR (I2cEnable (Socket, Port))) {
    return EFI_DEVICE_ERROR;
  }

  return EFI_SUCCESS;
}

/**
  The checks every transfer makes before it touches a register.
**/
STATIC
BOOLEAN
I2cTransferValid (
  IN I2C_DEVICE  *Dev,
  IN UINT32      Count,
  IN UINT8       *Buffer
  )
{
  // A null buffer is accepted only with a zero count.
  if ((Dev == NULL) || ((Count != 0) && (Buffer == NULL))) {
    return FALSE;
  }

  // Must precede the base lookup: the hook narrows the port to UINT8, so 260 would pass as port 4.
  if (Dev->Port > PLATFORM_MAX_I2C_PORT) {
    return FALSE;
  }

  return I2cControllerUsable (Dev->Socket, Dev->Port);
}

// Sends the whole buffer as one transaction and does not split it at a device's page end: eight
// bytes at 0xC3C on the test EEPROM put the last four at 0xC00. Callers must split such data and
// also allow for the part's write cycle, during which a new write returns EFI_DEVICE_ERROR.
EFI_STATUS
EFIAPI
I2cWrite (
  IN I2C_DEVICE  *Dev,
  IN UINT16      Offset,
  IN UINT32      Count,
  IN UINT8       *Buffer
  )
{
  UINT32   Socket;
  UINT32   Port;
  UINTN    DataCmd;
  BOOLEAN  Aborted;

  if (!I2cTransferValid (Dev, Count, Buffer)) {
    return EFI_INVALID_PARAMETER;
  }

  Socket  = Dev->Socket;
  Port    = Dev->Port;
  DataCmd = I2cRegister (Socket, Port, I2C_REG_DATA_CMD);

  I2cEnable (Socket, Port);
  // Reading this register clears an abort left by an earlier transfer, which would otherwise be
  // reported as this one's.
  MmioRead32 (I2cRegister (Socket, Port, I2C_REG_CLR_TX_ABRT));
  I2cSetTarget (Socket, Port, Dev->SlaveDeviceAddress);
  if (EFI_ERROR (I2cWaitTxFifoEmpty (Socket, Port))) {
    return EFI_TIMEOUT;
  }

  // A nonzero DeviceType means a two-byte offset, high byte first: 0xC3C goes out as 0x0C, 0x3C.
  if (Dev->DeviceType != 0) {
    MmioWrite32 (DataCmd, Offset >> 8);
  }

  MmioWrite32 (DataCmd, Offset & 0xFF);
  if (EFI_ERROR (I2cWaitTxFifoEmpty (Socket, Port))) {
    return EFI_TIMEOUT;
  }

  for (UINT32 Index = 0; Index < Count; Index++) {
    if (EFI_ERROR (I2cWaitTxSpace (Socket, Port, I2C_FIFO_SLOW_WAIT_US))) {
      I2cDisable (Socket, Port);
      return EFI_TIMEOUT;
    }

    // Only the last byte carries the stop; with Count 4 that is Index 3.
    MmioWrite32 (DataCmd, Buffer[Index] | ((Index + 1 == Count) ? I2C_CMD_STOP : 0));
  }

  if (EFI_ERROR (I2cWaitTxFifoEmpty (Socket, Port))) {
    return EFI_TIMEOUT;
  }

  //
  // A target that did not acknowledge its address or a byte aborted the
  // transfer; the controller flushed the rest, so the FIFO looks drained.
  //
  Aborted = (MmioRead32 (I2cRegister (Socket, Port, I2C_REG_RAW_INTR_STAT)) & I2C_INTR_TX_ABRT) != 0;
  // The abort flag is read before this call because disabling clears the raw status.
  I2cDisable (Socket, Port);
  return Aborted ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

// EFI_ABORTED means the address phase failed, EFI_TIMEOUT a later wait; by then Buffer may hold
// the bytes received so far.
EFI_STATUS
EFIAPI
I2cRead (
  IN  I2C_DEVICE  *Dev,
  IN  UINT16      Offset,
  IN  UINT32      Count,
  OUT UINT8       *Buffer
  )
{
  UINT32  Socket;
  UINT32  Port;
  UINTN   DataCmd;
  UINT8   Address[2];
  UINT32  AddressBytes;

  if (!I2cTransferValid (Dev, Count, Buffer)) {
    return EFI_INVALID_PARAMETER;
  }

  Socket  = Dev->Socket;
  Port    = Dev->Port;
  DataCmd = I2cRegister (Socket, Port, I2C_REG_DATA_CMD);

  if (Dev->DeviceType != 0) {
    Address[0]   = (UINT8)(Offset >> 8);
    Address[1]   = (UINT8)Offset;
    AddressBytes = 2;
  } else {
    Address[0]   = (UINT8)Offset;
    AddressBytes = 1;
  }

  I2cEnable (Socket, Port);
  if (EFI_ERROR (I2cSendRegAddress (Dev, AddressBytes, Address))) {
    I2cDisable (Socket, Port);
    return EFI_ABORTED;
  }

  I2cSetTarget (Socket, Port, Dev->SlaveDeviceAddress);
  if (EFI_ERROR (I2cWaitTxFifoEmpty (Socket, Port))) {
    return EFI_TIMEOUT;
  }

  // Each byte is requested and collected before the next is asked for, so the receive FIFO cannot
  // overflow. For Count 3, Left runs 3, 2, 1 and fills Buffer[0] to Buffer[2], the stop going with
  // the last.
  for (UINT32 Left = Count; Left > 0; Left--) {
    MmioWrite32 (DataCmd, (Left == 1) ? (I2C_CMD_READ | I2C_CMD_STOP) : I2C_CMD_READ);
    if (EFI_ERROR (I2cWaitRxFifo (Socket, Port, TRUE))) {
      return EFI_TIMEOUT;
    }

    // The same register takes commands when written and gives received data when read.
    Buffer[Count - Left] = (UINT8)MmioRead32 (DataCmd);
  }

  I2cDisable (Socket, Port);
  return EFI_SUCCESS;
}
