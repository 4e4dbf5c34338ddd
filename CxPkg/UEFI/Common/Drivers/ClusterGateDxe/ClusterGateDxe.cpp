/** @file
  ClusterGateDxe: powers down the CPU clusters that the core configuration
  an earlier boot stage chose leaves out of use.
**/
#include <Uefi.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/PlatformLib.h>

// A cluster's power-down requests: CPU die 3 of the socket, one 64 KiB
// window per cluster.
#define CLUSTER_WINDOW         0x10000ULL
#define CLUSTER_PDOWN_REQ0     0x208008ULL
#define CLUSTER_PDOWN_REQ1     0x209008ULL
#define CLUSTER_CPU_DIE        3

// SRAM_MBX_CORE_CONFIG values.
#define CORE_CONFIG_CLUSTERS_2  0     // clusters 0 and 1 in use
#define CORE_CONFIG_CLUSTERS_4  2     // clusters 0 to 3 in use

VOID
EFIAPI
ClusterPowerDown (
  IN UINT32  Cluster,
  IN UINT32  Socket
  )
{
  UINT64  Base;

  Base = PlatformGetDieBase (NODE_ID_OF (Socket, CLUSTER_CPU_DIE)) + Cluster * CLUSTER_WINDOW;
  MmioWrite32 ((UINTN)(Base + CLUSTER_PDOWN_REQ0), 1);
  MmioWrite32 ((UINTN)(Base + CLUSTER_PDOWN_REQ1), 1);
}

EFI_STATUS
EFIAPI
ClusterGateDxeEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  UINT8   CoreConfig;
  UINT32  Socket;
  UINT32  Cluster;

  CoreConfig = MmioRead8 (SRAM_MBX_CORE_CONFIG);
  for (Socket = 0; Socket < PlatformGetSocketCount (); Socket++) {
    if (CoreConfig == CORE_CONFIG_CLUSTERS_2) {
      DEBUG ((DEBUG_INFO, "Power down skt%d cluster 2/3/4/5/6/7.\n", Socket));
      for (Cluster = 2; Cluster <= 7; Cluster++) {
        ClusterPowerDown (Cluster, Socket);
      }
    } else if (CoreConfig == CORE_CONFIG_CLUSTERS_4) {
      DEBUG ((DEBUG_ERROR, "Power down skt%d cluster 4 & 5 & 6 & 7.\n", Socket));
      for (Cluster = 4; Cluster <= 7; Cluster++) {
        ClusterPowerDown (Cluster, Socket);
      }
    }
  }

  return EFI_SUCCESS;
}
