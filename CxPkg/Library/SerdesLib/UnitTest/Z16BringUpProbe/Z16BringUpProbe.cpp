/** @file
  Brings up 16G SerDes macro 6 of socket 0 in PCIe mode and reports each
  step's result on the debug port.
**/
#include <Uefi.h>
#include <Library/DebugLib.h>
#include <Library/SerdesLib.h>

#define PROBE_SOCKET      0
#define PROBE_MACRO       6
#define PROBE_MODE        1   // PCIe: PLL0 rate 1, PLL1 rate 3, lane mode 1
#define PROBE_PLL_OPTION  0

EFI_STATUS
EFIAPI
Z16BringUpProbeEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  serdes_macro_table_init ();
  z16_serdes_lane_mux_set (PROBE_SOCKET, 1);

  z16_serdes_macro_reset (PROBE_SOCKET, PROBE_MACRO);
  UINT32 PowerDown = z16_serdes_cs_power_down (PROBE_SOCKET, PROBE_MACRO);
  z16_serdes_fw_download (PROBE_SOCKET, PROBE_MACRO);
  UINT32 ClockSlice = z16_serdes_cs_init (PROBE_SOCKET, PROBE_MACRO, PROBE_MODE, PROBE_PLL_OPTION, 1, 3, 0);
  z16_serdes_macro_reset_ctrl (PROBE_SOCKET, PROBE_MACRO, 1);
  UINT32 DataSlices = z16_serdes_ds_init (PROBE_SOCKET, PROBE_MACRO, Z16_LANE_MODE_PCIE);
  z16_serdes_ds_post_cfg (PROBE_SOCKET, PROBE_MACRO, 0xFF);

  DEBUG ((
    DEBUG_ERROR,
    "Z16BringUpProbe: macro %u power-down %u clock slice %u data slices %u\n",
    PROBE_MACRO,
    PowerDown,
    ClockSlice,
    DataSlices
    ));
  return EFI_SUCCESS;
}
