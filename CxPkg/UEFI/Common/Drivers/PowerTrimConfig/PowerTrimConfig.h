/** @file
  PowerTrimConfig: SerDes data slices that no device uses powered down at
  dispatch; at ExitBootServices the CPU-die clock raised, the clocks of
  blocks the operating system does not use gated and three accelerator
  PCIe functions hidden.
**/
#ifndef POWER_TRIM_CONFIG_H_
#define POWER_TRIM_CONFIG_H_

#include <Uefi.h>

//
// The accelerator functions in the PCIe configuration window (bus 0x76,
// 0x79 and 0x75, device 0, function 0).
//
#define ACCEL_SEC_CONFIG    0xD7600000ULL
#define ACCEL_PKAE_CONFIG   0xD7900000ULL
#define ACCEL_ZIP_CONFIG    0xD7500000ULL

#define ACCEL_CONFIG_ID       0x00
#define ACCEL_CONFIG_COMMAND  0x04
#define ACCEL_CONFIG_BAR_LOW  0x18
#define ACCEL_CONFIG_BAR_HIGH 0x1C
#define ACCEL_BAR_MASK        0xFFF00000u
#define ACCEL_COMMAND_DECODE  0x3        // memory and I/O decoding

// Written with ACCEL_HIDE_VALUE, in this order, they hide the function.
#define ACCEL_HIDE_REG0   0x1000D8ULL
#define ACCEL_HIDE_REG1   0x1000C4ULL
#define ACCEL_HIDE_VALUE  0xFFFFu

// The accelerators' sub-controller clock-gating words, written after each
// accelerator's step, and the handler's last write.
#define SEC_SUBCTRL_GATE     0x140070394ULL
#define SEC_SUBCTRL_VALUE    0x10005u
#define PKAE_SUBCTRL_GATE    0x201070414ULL
#define PKAE_SUBCTRL_VALUE   0x10002u
#define ZIP_SUBCTRL_GATE     0x140070314ULL
#define ZIP_SUBCTRL_VALUE    0x10003u
#define IOMGMT_LAST_GATE     0x20107041CULL
#define IOMGMT_LAST_VALUE    0x10001u

//
// The dispatch work: SerDes data slices of socket 0 that nothing uses.
//
#define POWER_TRIM_SOCKET       0
#define POWER_TRIM_PORT_ENTRIES 80     // entries of the port and configuration arrays

// A root port's LTSSM state: bits 29:24 of port register 0x3000 + 0x60.
#define PORT_LTSSM_REG_A        0x3000
#define PORT_LTSSM_REG_B        0x60
#define PORT_LTSSM_SHIFT        24
#define PORT_LTSSM_MASK         0x3F
#define PORT_LTSSM_L0           0x10   // the link is up

// The I/O bring-up leaves the links training: a port with lanes at stake
// that is not up yet is read again, every PORT_LINK_POLL_US, until it is up
// or PORT_LINK_WAIT_US have passed since the walk began.
#define PORT_LINK_WAIT_US       100000
#define PORT_LINK_POLL_US       1000

typedef struct {
  UINT64  Register;
  UINT32  Value;
} CLOCK_GATE_WRITE;

// The blocks CloseUnusedModules gates, in order.
#define UNUSED_MODULE_GATES  12
extern CONST CLOCK_GATE_WRITE  gUnusedModuleGates[UNUSED_MODULE_GATES];

VOID EFIAPI PowerDownFixedSerdesLanes (VOID);
VOID EFIAPI PowerDownUnusedPortLanes (UINT32 PortId);
EFI_STATUS EFIAPI GetPortLtssmState (UINT32 PortId, UINT32 *State);
UINT32 EFIAPI z16_serdes_macro_ds_power_down (UINT32 Socket, UINT32 Macro);
VOID EFIAPI PowerTrimDispatchWork (VOID);

VOID EFIAPI CloseUnusedModules (VOID);
VOID EFIAPI Sec_Module_Clock_Close (VOID);
VOID EFIAPI PKAE_Module_Clock_Close (VOID);
VOID EFIAPI ZIP_Module_Clock_Close (VOID);
VOID EFIAPI PowerTrimExitBootServices (EFI_EVENT Event, VOID *Context);

#endif
