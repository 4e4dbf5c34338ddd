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

typedef struct {
  UINT64  Register;
  UINT32  Value;
} CLOCK_GATE_WRITE;

// The blocks CloseUnusedModules gates, in order.
#define UNUSED_MODULE_GATES  12
extern CONST CLOCK_GATE_WRITE  gUnusedModuleGates[UNUSED_MODULE_GATES];

VOID EFIAPI CloseUnusedModules (VOID);
VOID EFIAPI Sec_Module_Clock_Close (VOID);
VOID EFIAPI PKAE_Module_Clock_Close (VOID);
VOID EFIAPI ZIP_Module_Clock_Close (VOID);
VOID EFIAPI PowerTrimExitBootServices (EFI_EVENT Event, VOID *Context);

#endif
