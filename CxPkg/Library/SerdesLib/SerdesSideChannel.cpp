/** @file
  Access to another socket's SerDes through the side channel: frames sent on
  socket 0's I2C port 4 controller to the bridge of the remote socket, and
  the remote CSR path of the 30G macros through the bridge words.

  The controller is driven directly and its target address is left as it
  is. Every handshake is bounded: after SERDES_SIDE_CHANNEL_TIMEOUT_US the
  wait is given up with a message naming it, the controller is turned off,
  and the access reports SERDES_SIDE_CHANNEL_FAILED.
**/
#include <Library/I2cLib.h>
#include <Library/IoLib.h>
#include <Library/TimerLib.h>

#include "SerdesLibInternal.h"

#define SIDE_REG(Offset)  ((UINTN)(SERDES_SIDE_CHANNEL_I2C + (Offset)))

#define FRAME_READ_REQUEST   0x30
#define FRAME_READ_STATUS    0x70
#define FRAME_READ_DATA      0x71
#define FRAME_WRITE          0x00
#define FRAME_TRIGGER        0x80
#define FRAME_TRIGGER_READ   0xAA
#define FRAME_TRIGGER_WRITE  0x55
#define FRAME_SIZE_CODE      0x02

#define STOP_DETECTED  BIT9
#define TX_NOT_FULL    BIT1

static VOID
SideEnable (UINT32 On)
{
  MmioWrite32 (SIDE_REG (I2C_REG_ENABLE), On);
}

// Turns the controller off and on again, which ends the exchange.
static VOID
SideRestart (VOID)
{
  SideEnable (0);
  SideEnable (1);
}

// The moment, in nanoseconds, after which a handshake begun now is given up.
static UINT64
SideDeadline (VOID)
{
  return GetTimeInNanoSecond (GetPerformanceCounter ()) + SERDES_SIDE_CHANNEL_TIMEOUT_US * 1000ull;
}

static BOOLEAN
SidePast (UINT64 Deadline)
{
  return GetTimeInNanoSecond (GetPerformanceCounter ()) >= Deadline;
}

static VOID
SideGiveUp (CONST CHAR8 *What)
{
  EfiSerialPortPrint ("serdes side channel: %s timed out\n", What);
  SideEnable (0);
}

static BOOLEAN
SideWait (UINT32 Reg, UINT32 Mask, CONST CHAR8 *What)
{
  UINT64 Deadline = SideDeadline ();

  while ((MmioRead32 (SIDE_REG (Reg)) & Mask) == 0) {
    if (SidePast (Deadline)) {
      SideGiveUp (What);
      return FALSE;
    }

    serdes_udelay (SERDES_SIDE_CHANNEL_POLL_US);
  }

  return TRUE;
}

//
// Sends a frame, the last command with STOP. The transmit FIFO is shorter
// than a frame, so each command waits for room in it first.
//
static BOOLEAN
SideSend (CONST UINT32 *Commands, UINTN Count)
{
  for (UINTN Index = 0; Index < Count; Index++) {
    if (!SideWait (I2C_REG_STATUS, TX_NOT_FULL, "transmit room")) {
      return FALSE;
    }

    MmioWrite32 (SIDE_REG (I2C_REG_DATA_CMD), Commands[Index] | ((Index + 1 == Count) ? I2C_CMD_STOP : 0));
  }

  return TRUE;
}

static BOOLEAN
SideWaitStop (VOID)
{
  return SideWait (I2C_REG_RAW_INTR_STAT, STOP_DETECTED, "stop detected");
}

static VOID
SidePutAddress (UINT32 *Frame, UINT32 Address)
{
  for (UINTN Index = 0; Index < 4; Index++) {
    Frame[Index] = (Address >> (8 * Index)) & 0xFF;
  }
}

UINT32 EFIAPI
serdes_bridge_read (UINT32 Address)
{
  UINT32 Request[10] = { FRAME_READ_REQUEST };
  SidePutAddress (&Request[1], Address);
  Request[5] = FRAME_SIZE_CODE;

  static constexpr UINT32  Trigger[]    = { FRAME_TRIGGER, FRAME_TRIGGER_READ };
  static constexpr UINT32  StatusRead[] = { FRAME_READ_STATUS, I2C_CMD_READ };
  static constexpr UINT32  DataRead[]   = {
    FRAME_READ_DATA, I2C_CMD_READ, I2C_CMD_READ, I2C_CMD_READ, I2C_CMD_READ,
    I2C_CMD_READ,    I2C_CMD_READ, I2C_CMD_READ, I2C_CMD_READ
  };

  SideEnable (1);
  if (!SideSend (Request, ARRAY_SIZE (Request)) || !SideWaitStop ()) {
    return SERDES_SIDE_CHANNEL_FAILED;
  }

  SideRestart ();
  if (!SideSend (Trigger, ARRAY_SIZE (Trigger)) || !SideWaitStop ()) {
    return SERDES_SIDE_CHANNEL_FAILED;
  }

  SideRestart ();
  if (!SideSend (StatusRead, ARRAY_SIZE (StatusRead)) || !SideWaitStop ()) {
    return SERDES_SIDE_CHANNEL_FAILED;
  }

  SideRestart ();
  if (!SideSend (DataRead, ARRAY_SIZE (DataRead))) {
    return SERDES_SIDE_CHANNEL_FAILED;
  }

  UINT8 Data[8];
  for (UINTN Index = 0; Index < ARRAY_SIZE (Data); Index++) {
    if (!SideWait (I2C_REG_RXFLR, 0xFFFFFFFF, "receive level")) {
      return SERDES_SIDE_CHANNEL_FAILED;
    }

    Data[Index] = (UINT8)MmioRead32 (SIDE_REG (I2C_REG_DATA_CMD));
  }

  CONST UINT8 *Half   = ((Address & 0x7) == 0) ? &Data[0] : &Data[4];
  UINT32      Result = Half[0] | (UINT32)Half[1] << 8 | (UINT32)Half[2] << 16 | (UINT32)Half[3] << 24;

  if (!SideWaitStop ()) {
    return SERDES_SIDE_CHANNEL_FAILED;
  }

  SideEnable (0);
  return Result;
}

VOID EFIAPI
serdes_bridge_write (UINT32 Address, UINT64 Value)
{
  UINT32  Frame[18] = { FRAME_WRITE };
  BOOLEAN High      = (Address & 0x7) != 0;
  UINT64  Data      = High ? (UINT64)(UINT32)Value << 32 : (UINT32)Value;

  SidePutAddress (&Frame[1], Address);
  for (UINTN Index = 0; Index < 8; Index++) {
    Frame[5 + Index] = (UINT32)(Data >> (8 * Index)) & 0xFF;
  }

  Frame[13] = High ? 0xF0 : 0x0F;
  Frame[14] = FRAME_SIZE_CODE;

  static constexpr UINT32  Trigger[] = { FRAME_TRIGGER, FRAME_TRIGGER_WRITE };

  SideEnable (1);
  if (!SideSend (Frame, ARRAY_SIZE (Frame)) || !SideWaitStop ()) {
    return;
  }

  SideRestart ();
  if (!SideSend (Trigger, ARRAY_SIZE (Trigger)) || !SideWaitStop ()) {
    return;
  }

  SideEnable (0);
}

//
// Polls a bridge word until Done holds for it; Value is the last reading.
//
static BOOLEAN
SideBridgePoll (UINT64 Word, UINT32 Mask, UINT32 Expected, UINT32 *Value, CONST CHAR8 *What)
{
  UINT64 Deadline = SideDeadline ();

  for ( ; ;) {
    *Value = serdes_bridge_read ((UINT32)Word);
    if (*Value == SERDES_SIDE_CHANNEL_FAILED) {
      return FALSE;
    }

    if ((*Value & Mask) == Expected) {
      return TRUE;
    }

    if (SidePast (Deadline)) {
      SideGiveUp (What);
      return FALSE;
    }

    serdes_udelay (SERDES_SIDE_CHANNEL_POLL_US);
  }
}

//
// The bridge takes a command once go is written; go reads 0 when it has been
// taken and the status shows done when the access has completed.
//
static BOOLEAN
SerdesBridgeRun (UINT32 *Status)
{
  UINT32 Go;

  serdes_bridge_write ((UINT32)SERDES_BRIDGE_GO, 1);
  if (!SideBridgePoll (SERDES_BRIDGE_GO, 0xFFFFFFFF, 0, &Go, "bridge go")) {
    *Status = SERDES_SIDE_CHANNEL_FAILED;
    return FALSE;
  }

  return SideBridgePoll (SERDES_BRIDGE_STATUS, SERDES_BRIDGE_DONE, SERDES_BRIDGE_DONE, Status, "bridge done");
}

UINT32 EFIAPI
serdes_remote_csr_write16 (UINT32 Reg, UINT32 Value, UINT32 BridgeId)
{
  UINT32 Status = 0;

  serdes_bridge_write ((UINT32)SERDES_BRIDGE_COMMAND, BridgeId << 16 | SERDES_BRIDGE_CMD_WRITE);
  serdes_bridge_write ((UINT32)SERDES_BRIDGE_ADDRESS, Reg);
  serdes_bridge_write ((UINT32)SERDES_BRIDGE_WDATA, Value);
  SerdesBridgeRun (&Status);
  return Status;
}

UINT32 EFIAPI
serdes_remote_csr_read16 (UINT32 Reg, UINT16 BridgeId)
{
  UINT32 Status = 0;

  serdes_bridge_write ((UINT32)SERDES_BRIDGE_COMMAND, (UINT32)BridgeId << 16 | SERDES_BRIDGE_CMD_READ);
  serdes_bridge_write ((UINT32)SERDES_BRIDGE_ADDRESS, Reg);
  if (!SerdesBridgeRun (&Status)) {
    return SERDES_SIDE_CHANNEL_FAILED;
  }

  return serdes_bridge_read ((UINT32)SERDES_BRIDGE_RDATA);
}
