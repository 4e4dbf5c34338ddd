/** @file
  Resets the three PCIe cores of chip 0 with a lane layout for the board's
  root ports, brings up the 16G SerDes macros 5 to 10 in PCIe mode, and
  runs the PCIe initialisation, then waits 100 ms for the links to train.
  Each step's result goes to the debug port.
**/
#include <Uefi.h>
#include <Library/DebugLib.h>
#include <Library/PcieInitLib.h>
#include <Library/PcieRegLib.h>
#include <Library/SerdesLib.h>
#include <Library/TimerLib.h>

#define PROBE_SOCKET  0
#define PROBE_MODE    1   // PCIe: PLL0 rate 1, PLL1 rate 3
#define PROBE_SETTLE_US  100000

// Width codes of each core's port indices: core 0 x2 but x4 at index 2 and
// 6, core 1 x16 at index 0, core 2 x4 at index 0 and x2 at index 2.
STATIC PCIE_CORE_LANE_MODE  mLaneModes[] = {
  { 0, 0, 1, 0x1111, 2, 0x2222, { 1, 1, 2, 1, 1, 1, 2, 1 } },
  { 0, 1, 1, 0x1111, 2, 0x2222, { 4, 0, 0, 0, 0, 0, 0, 0 } },
  { 0, 2, 1, 0x1111, 2, 0x2222, { 2, 0, 1, 0, 0, 0, 0, 0 } },
};

EFI_STATUS
EFIAPI
PcieInitProbeEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  UINT32  Cores;
  UINT32  Macros;
  UINT32  Macro;
  UINTN   Index;

  pcie_probe ();
  Cores = 0;
  for (Index = 0; Index < ARRAY_SIZE (mLaneModes); Index++) {
    Cores |= pcie_core_global_reset (&mLaneModes[Index]);
  }

  serdes_macro_table_init ();
  z16_serdes_lane_mux_set (PROBE_SOCKET, 1);
  Macros = 0;
  for (Macro = 5; Macro <= 10; Macro++) {
    z16_serdes_macro_reset (PROBE_SOCKET, Macro);
    Macros |= z16_serdes_cs_power_down (PROBE_SOCKET, Macro);
    z16_serdes_fw_download (PROBE_SOCKET, Macro);
    Macros |= z16_serdes_cs_init (PROBE_SOCKET, Macro, PROBE_MODE, 0, 1, 3, 0);
    z16_serdes_macro_reset_ctrl (PROBE_SOCKET, Macro, 1);
    Macros |= z16_serdes_ds_init (PROBE_SOCKET, Macro, Z16_LANE_MODE_PCIE);
    z16_serdes_ds_post_cfg (PROBE_SOCKET, Macro, 0xFF);
  }
  DEBUG ((DEBUG_ERROR, "PcieInitProbe: cores %x macros %x\n", Cores, Macros));

  PcieInitEntry ();
  DEBUG ((DEBUG_ERROR, "PcieInitProbe: done\n"));

  // The rest of the I/O bring-up takes far longer than link training; wait
  // as long here so that the links stand trained after the probe.
  MicroSecondDelay (PROBE_SETTLE_US);
  return EFI_SUCCESS;
}
