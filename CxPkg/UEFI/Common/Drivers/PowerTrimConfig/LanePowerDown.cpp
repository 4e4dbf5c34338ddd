/** @file
  The dispatch work of PowerTrimConfig: SerDes data slices that no device
  uses powered down, a fixed set first, then the lanes of the board's root
  ports whose link is not up.

  The links train in hardware after the I/O bring-up has set their ports
  up, so a port whose lanes are at stake and that is not up yet is read
  again until it is or PORT_LINK_WAIT_US have passed since the walk began
  (one deadline for the whole walk).
**/
#include <Uefi.h>
#include <Library/BoardMiscLib.h>
#include <Library/PcieRegLib.h>
#include <Library/SerdesLib.h>
#include <Library/TimerLib.h>

#include "PowerTrimConfig.h"

//
// The 16G lanes of the root ports that are powered down when the port's
// link is not up, in order. A slice count of 0 means every data slice of
// the macro.
//
typedef struct {
  UINT32  Port;
  UINT32  Macro;
  UINT32  FirstSlice;
  UINT32  Slices;
} PORT_LANES;

STATIC CONST PORT_LANES  mPortLanes[] = {
  { 4,  6,  0, 4 },
  { 6,  6,  4, 4 },
  { 8,  7,  0, 0 },
  { 8,  8,  0, 0 },
  { 8,  10, 0, 0 },
  { 18, 9,  0, 1 },
};

// The data slices of a 16G macro in the order they are powered down.
STATIC CONST UINT8  mSlicesDown8[] = { 7, 6, 5, 4, 0, 1, 2, 3 };
STATIC CONST UINT8  mSlicesDown4[] = { 3, 2, 1, 0 };

typedef struct {
  UINT64  Start;    // performance counter when the walk began
} PORT_WALK;

VOID
EFIAPI
PowerDownFixedSerdesLanes (
  VOID
  )
{
  z30_serdes_ds_power (POWER_TRIM_SOCKET, 3, 1, 0);
  z30_serdes_ds_power (POWER_TRIM_SOCKET, 3, 3, 0);
  z16_serdes_ds_power (POWER_TRIM_SOCKET, 9, 1, 0);
  z16_serdes_ds_power (POWER_TRIM_SOCKET, 9, 2, 0);
  z16_serdes_ds_power (POWER_TRIM_SOCKET, 9, 3, 0);
}

UINT32
EFIAPI
z16_serdes_macro_ds_power_down (
  IN UINT32  Socket,
  IN UINT32  Macro
  )
{
  CONST UINT8  *Slices;
  UINTN        Count;
  UINTN        Index;

  if (gSerdesMacroDesc[Socket][Macro].LaneCount == 8) {
    Slices = mSlicesDown8;
    Count  = ARRAY_SIZE (mSlicesDown8);
  } else {
    Slices = mSlicesDown4;
    Count  = ARRAY_SIZE (mSlicesDown4);
  }

  for (Index = 0; Index < Count; Index++) {
    if (z16_serdes_ds_power (Socket, Macro, Slices[Index], 0) == SERDES_FAIL) {
      return SERDES_FAIL;
    }
  }

  return SERDES_OK;
}

EFI_STATUS
EFIAPI
GetPortLtssmState (
  IN  UINT32  PortId,
  OUT UINT32  *State
  )
{
  EFI_STATUS  Status;
  UINT32      Value;

  Status = PciePortRegRead (PortId, PORT_LTSSM_REG_A, PORT_LTSSM_REG_B, &Value);
  if (!EFI_ERROR (Status)) {
    *State = (Value >> PORT_LTSSM_SHIFT) & PORT_LTSSM_MASK;
  }

  return Status;
}

STATIC
BOOLEAN
PortLinkUp (
  IN UINT32  PortId
  )
{
  UINT32  State;

  return !EFI_ERROR (GetPortLtssmState (PortId, &State)) && (State == PORT_LTSSM_L0);
}

VOID
EFIAPI
PowerDownUnusedPortLanes (
  IN UINT32  PortId
  )
{
  UINTN  Index;
  UINT32 Slice;

  //
  // A state that cannot be read counts as down.
  //
  if (PortLinkUp (PortId)) {
    return;
  }

  for (Index = 0; Index < ARRAY_SIZE (mPortLanes); Index++) {
    if (mPortLanes[Index].Port != PortId) {
      continue;
    }

    if (mPortLanes[Index].Slices == 0) {
      z16_serdes_macro_ds_power_down (POWER_TRIM_SOCKET, mPortLanes[Index].Macro);
      continue;
    }

    for (Slice = 0; Slice < mPortLanes[Index].Slices; Slice++) {
      z16_serdes_ds_power (POWER_TRIM_SOCKET, mPortLanes[Index].Macro, mPortLanes[Index].FirstSlice + Slice, 0);
    }
  }
}

STATIC
BOOLEAN
PortHasLanes (
  IN UINT32  PortId
  )
{
  UINTN  Index;

  for (Index = 0; Index < ARRAY_SIZE (mPortLanes); Index++) {
    if (mPortLanes[Index].Port == PortId) {
      return TRUE;
    }
  }

  return FALSE;
}

// Microseconds since Start on the performance counter (which counts up and
// may wrap once within the wait).
STATIC
UINT64
MicrosecondsSince (
  IN UINT64  Start
  )
{
  UINT64  First;
  UINT64  Last;
  UINT64  Now;
  UINT64  Ticks;

  GetPerformanceCounterProperties (&First, &Last);
  Now   = GetPerformanceCounter ();
  Ticks = (Now >= Start) ? (Now - Start) : ((Last - Start) + (Now - First) + 1);
  return GetTimeInNanoSecond (Ticks) / 1000;
}

STATIC
VOID
EFIAPI
CheckPort (
  IN UINT32  PortId,
  IN UINT32  ConfigId,
  IN VOID    *Context
  )
{
  CONST PORT_WALK  *Walk;

  Walk = (CONST PORT_WALK *)Context;
  if (PortHasLanes (PortId)) {
    while (!PortLinkUp (PortId) && (MicrosecondsSince (Walk->Start) < PORT_LINK_WAIT_US)) {
      MicroSecondDelay (PORT_LINK_POLL_US);
    }
  }

  PowerDownUnusedPortLanes (PortId);
}

VOID
EFIAPI
PowerTrimDispatchWork (
  VOID
  )
{
  UINT32     Ports[POWER_TRIM_PORT_ENTRIES];
  UINT32     Configs[POWER_TRIM_PORT_ENTRIES];
  UINTN      Index;
  PORT_WALK  Walk;

  PowerDownFixedSerdesLanes ();

  //
  // The board's list fills only its own entries: the rest are empty slots,
  // which the walk passes over up to the last entry.
  //
  for (Index = 0; Index < POWER_TRIM_PORT_ENTRIES; Index++) {
    Ports[Index]   = BOARD_PCIE_PORT_NONE;
    Configs[Index] = 0;
  }

  BoardGetPciePortMap (Ports, Configs, 1);

  //
  // The port registers are reached through the base table.
  //
  PcieBaseTableInit ();
  Walk.Start = GetPerformanceCounter ();
  BoardPciePortMapWalk (Ports, Configs, POWER_TRIM_PORT_ENTRIES, CheckPort, &Walk);
}
