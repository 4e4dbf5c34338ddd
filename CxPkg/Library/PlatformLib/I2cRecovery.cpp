/** @file
  I2C bus recovery: clock a stuck target off the bus by driving SCL as a
  GPIO, then reset the controller. Only the ports with a recovery wiring
  (CPU-die ports 0 and 1, I/O-die port 4) are touched.
**/
#include <Uefi.h>
#include <Library/PlatformLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/TimerLib.h>
#include <Library/ArmLib.h>

#include "PlatformLibInternal.h"

// Recovers one I2C port, chosen by socket and port number. I2cDealException turns the pair into a
// node through mI2cPortMap, checks that the node is present and passes its peripheral base to the
// routine for that kind of die. That routine switches the pins to GPIO, clocks SCL, returns the
// pins and then resets the controller. The pins must be GPIOs for as long as the pulses run.
#define RECOVERY_CLOCK_PULSES  9

// Read-modify-write, so the other lines of the same controller keep their level; GpioClear does
// likewise.
STATIC
VOID
GpioSet (
  IN UINT64  Gpio,
  IN UINT32  Bit
  )
{
  MmioOr32 ((UINTN)(Gpio + GPIO_DATA), Bit);
}

STATIC
VOID
GpioClear (
  IN UINT64  Gpio,
  IN UINT32  Bit
  )
{
  MmioAnd32 ((UINTN)(Gpio + GPIO_DATA), ~Bit);
}

// Nine clocks cover the eight data bits and the acknowledge bit of an I2C byte, enough for a
// target stopped anywhere in a byte to finish it. SCL is left high, which the stop condition of
// port 1 depends on. Nine periods of 10 us take about 90 us.
STATIC
VOID
ClockNinePulses (
  IN UINT64  Gpio,
  IN UINT32  Scl
  )
{
  for (UINTN Pulse = 0; Pulse < RECOVERY_CLOCK_PULSES; Pulse++) {
    GpioClear (Gpio, Scl);
    MicroSecondDelay (5);
    GpioSet (Gpio, Scl);
    MicroSecondDelay (5);
  }
}

// Value goes unchanged to both the assert and the deassert register and picks the controller: 1
// for CPU-die port 0, 2 for port 1. The first barrier completes the assert before the 10 ms hold
// starts.
STATIC
VOID
ResetController (
  IN UINT64  Assert,
  IN UINT64  Deassert,
  IN UINT32  Value
  )
{
  MmioWrite32 ((UINTN)Assert, Value);
  ArmDataSynchronizationBarrier ();
  MicroSecondDelay (10000);
  MmioWrite32 ((UINTN)Deassert, Value);
  ArmDataSynchronizationBarrier ();
}

// Ports 0 and 1 share a GPIO block and a reset register pair but differ in pins and sequence.
// Another port number, such as 2 or 3 on die 1, matches neither branch and touches no register.
STATIC
VOID
CpuDieBusClear (
  IN UINT64  PeriBase,
  IN UINTN   Port
  )
{
  UINT64  Gpio  = PeriBase + CPU_DIE_GPIO1_OFFSET;
  UINT64  Iomux = PeriBase + CPU_DIE_IOMUX_OFFSET;

  if (Port == 0) {
    CONST UINT32  Scl = BIT17;
    CONST UINT32  Sda = BIT16;

    MmioWrite32 ((UINTN)(Iomux + 0x88), 1);
    MicroSecondDelay (10);
    MmioWrite32 ((UINTN)(Iomux + 0x84), 1);
    MicroSecondDelay (10);

    MmioOr32 ((UINTN)(Gpio + GPIO_DIRECTION), Scl);
    MicroSecondDelay (10);
    // SDA becomes an input so that the target, not this GPIO, decides its level while SCL is
    // clocked.
    MmioAnd32 ((UINTN)(Gpio + GPIO_DIRECTION), ~Sda);
    MicroSecondDelay (10);

    // Only port 0 holds the clock low for 50 ms ahead of the pulses.
    GpioClear (Gpio, Scl);
    MicroSecondDelay (50000);
    GpioSet (Gpio, Scl);
    MicroSecondDelay (5);

    ClockNinePulses (Gpio, Scl);

    MmioWrite32 ((UINTN)(Iomux + 0x88), 0);
    MicroSecondDelay (10);
    MmioWrite32 ((UINTN)(Iomux + 0x84), 0);
    MicroSecondDelay (10);

    ResetController (PeriBase + CPU_DIE_I2C_RESET_ASSERT, PeriBase + CPU_DIE_I2C_RESET_DEASSERT, 1);
  } else if (Port == 1) {
    CONST UINT32  Scl = BIT19;
    CONST UINT32  Sda = BIT18;

    MmioWrite32 ((UINTN)(Iomux + 0x90), 1);
    MicroSecondDelay (10);
    MmioWrite32 ((UINTN)(Iomux + 0x8C), 1);
    MicroSecondDelay (10);

    MmioOr32 ((UINTN)(Gpio + GPIO_DIRECTION), Scl);
    MicroSecondDelay (10);
    // Unlike on port 0, SDA is an output here, because the start and stop conditions have to be
    // driven.
    MmioOr32 ((UINTN)(Gpio + GPIO_DIRECTION), Sda);
    MicroSecondDelay (10);

    //
    // A start condition first, so that a target in the middle of a byte
    // sees the bus restart.
    //
    GpioSet (Gpio, Scl);
    GpioSet (Gpio, Sda);
    MicroSecondDelay (10);
    // SDA falling while SCL is high is the start condition; raising it again below, with SCL still
    // high, reads as a stop.
    GpioClear (Gpio, Sda);
    MicroSecondDelay (10);
    GpioSet (Gpio, Sda);
    MicroSecondDelay (10);
    GpioClear (Gpio, Scl);
    MicroSecondDelay (10);
    GpioSet (Gpio, Scl);
    MicroSecondDelay (5);

    ClockNinePulses (Gpio, Scl);

    // Stop condition.
    GpioClear (Gpio, Sda);
    MicroSecondDelay (5);
    // SCL is still high from the last pulse, so this rising edge of SDA is the stop.
    GpioSet (Gpio, Sda);
    MicroSecondDelay (5);

    MmioWrite32 ((UINTN)(Iomux + 0x90), 0);
    MicroSecondDelay (10);
    MmioWrite32 ((UINTN)(Iomux + 0x8C), 0);
    MicroSecondDelay (10);

    // SDA is released as an output only after both pins have left GPIO mode.
    MmioAnd32 ((UINTN)(Gpio + GPIO_DIRECTION), ~Sda);
    MicroSecondDelay (10);

    ResetController (PeriBase + CPU_DIE_I2C_RESET_ASSERT, PeriBase + CPU_DIE_I2C_RESET_DEASSERT, 2);
  }
}

STATIC
VOID
IoDieBusClear (
  IN UINT64  PeriBase,
  IN UINTN   Port
  )
{
  UINT64        Gpio  = PeriBase + IO_DIE_GPIO_OFFSET;
  UINT64        Iomux = PeriBase + IO_DIE_IOMUX_OFFSET;
  CONST UINT32  Scl   = BIT24;
  CONST UINT32  Sda   = BIT23;

  // Die 0 also holds ports 5 to 9, which return here with no register touched.
  if (Port != 4) {
    return;
  }

  MmioWrite32 ((UINTN)(Iomux + 0x2C), 1);
  MicroSecondDelay (10);
  MmioWrite32 ((UINTN)(Iomux + 0x28), 1);
  MicroSecondDelay (10);

  MmioOr32 ((UINTN)(Gpio + GPIO_DIRECTION), Scl);
  MmioAnd32 ((UINTN)(Gpio + GPIO_DIRECTION), ~Sda);
  MicroSecondDelay (10);

  ClockNinePulses (Gpio, Scl);

  MmioWrite32 ((UINTN)(Iomux + 0x2C), 0);
  MicroSecondDelay (10);
  MmioWrite32 ((UINTN)(Iomux + 0x28), 0);
  MicroSecondDelay (10);

  ResetController (PeriBase + IO_DIE_I2C_RESET_ASSERT, PeriBase + IO_DIE_I2C_RESET_DEASSERT, 1);
}

EFI_STATUS
EFIAPI
I2cDealException (
  IN UINT32  Socket,
  IN UINTN   Port
  )
{
  NODE_ID  Node;

  //
  // A port outside the map has no controller to recover.
  //
  if (Port > PLATFORM_MAX_I2C_PORT) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Invalid port number %u\n", __func__, __LINE__, (UINT32)Port));
    return EFI_INVALID_PARAMETER;
  }

  // Socket 0, port 0 maps to die 3 and goes on; socket 1, port 0 gives node 7, which is refused as
  // absent.
  Node = NODE_ID_OF (Socket, mI2cPortMap[Port].Die);
  if (!PlatformIsNodePresent (Node)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Node with ID %d is not Present\n", __func__, __LINE__, Node));
    return EFI_INVALID_PARAMETER;
  }

  // The presence test has passed only socket 0, so the node ID fits in the UINT8.
  if (PlatformIsCpuDie ((UINT8)Node)) {
    CpuDieBusClear (PlatformGetCpuDiePeriBase (Node), Port);
  } else {
    IoDieBusClear (PlatformGetIoDiePeriBase (Node), Port);
  }

  // Success is also returned for a port on a present node that has no recovery sequence.
  return EFI_SUCCESS;
}

// Drops the status, so the caller sees success even for an invalid port or an absent node.
EFI_STATUS
EFIAPI
I2cBusRecoveryHook (
  IN UINT32  Socket,
  IN UINTN   Port
  )
{
  I2cDealException (Socket, Port);
  return EFI_SUCCESS;
}
