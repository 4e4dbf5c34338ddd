/** @file
  Address map of the Zv4860 by node (socket and die), presence tests, the
  I2C controller bases and bus recovery, and the on-chip SRAM mailbox words
  shared with earlier boot stages and the management firmware.
**/
#ifndef PLATFORM_LIB_H_
#define PLATFORM_LIB_H_

#include <Uefi.h>

//
// A node is one die of one socket: socket << 2 | die. Die 0 is the I/O die,
// dies 1 and 3 are CPU dies, die 2 is absent in this package type.
//
typedef UINT32 NODE_ID;

#define NODE_ID_OF(Socket, Die)  ((NODE_ID)((((Socket) & 3) << 2) | ((Die) & 3)))
#define NODE_SOCKET(NodeId)      (((NodeId) >> 2) & 3)
#define NODE_DIE(NodeId)         ((NodeId) & 3)

#define PLATFORM_INVALID_BASE  0xFFFFFFFFFFFFFFFFULL

#define PLATFORM_MAX_I2C_PORT  9

//
// Register blocks, as offsets from a die's peripheral base.
//
#define CPU_DIE_GPIO0_OFFSET       0x100000      // CPU die: GPIO controller 0
#define CPU_DIE_GPIO1_OFFSET       0x110000      // CPU die: GPIO controller 1
#define CPU_DIE_IOMUX_OFFSET       0x190000      // CPU die: pin multiplexer
#define CPU_DIE_I2C_RESET_ASSERT   0xC30         // CPU die: I2C controller reset
#define CPU_DIE_I2C_RESET_DEASSERT 0xC34
#define IO_DIE_IOMUX_OFFSET        0x100000      // I/O die: pin multiplexer
#define IO_DIE_GPIO_OFFSET         0x120000      // I/O die: GPIO controller
#define IO_DIE_I2C_RESET_ASSERT    0x70A98       // I/O die: I2C controller reset
#define IO_DIE_I2C_RESET_DEASSERT  0x70A9C

// GPIO controller registers.
#define GPIO_DATA       0x00                     // output data
#define GPIO_DIRECTION  0x04                     // bit set = output
#define GPIO_INPUT      0x50                     // input level

// Socket 0 addresses of the blocks above.
#define CPU_DIE_GPIO0  0x94100000ULL
#define CPU_DIE_GPIO1  0x94110000ULL
#define CPU_DIE_IOMUX  0x94190000ULL
#define IO_DIE_GPIO    0x201120000ULL
#define IO_DIE_IOMUX   0x201100000ULL

//
// SRAM mailbox words (socket 0), read and written as the width says.
//
#define SRAM_MBX_SERDES_VARIANT   0x200A0F80104ULL  // UINT8: bits 0-1 select the SerDes tables
#define SRAM_MBX_PRINT_MUTE       0x200A0F802F0ULL  // UINT32: PRINT_MUTE_MAGIC silences the SerDes printer
#define SRAM_MBX_CPPC_REGION      0x200A0F80330ULL  // UINT64: CPPC shared memory address
#define SRAM_MBX_SERDES_REMOTE    0x200A0F80378ULL  // UINT32: SERDES_REMOTE_MAGIC = side-channel access
#define SRAM_MBX_PCA9555_INPUT    0x200A0F80474ULL  // UINT32: GPIO-expander input levels
#define SRAM_MBX_NCL_SELECT       0x200A0F87FE0ULL  // UINT32: NCL source select, socket 0
#define SRAM_MBX_NCL_SELECT_OTHER 0x200A0F87FE4ULL  // UINT32: NCL source select, another socket
#define SRAM_MBX_CORE_CONFIG      0x200A0FE8085ULL  // UINT8: core configuration (1 = all clusters)
#define SRAM_MBX_PCIE_INIT_EN     0x200A0FE8086ULL  // UINT8: non-zero = run the PCIe initialisation

#define PRINT_MUTE_MAGIC     0x5C5C5C5Cu
#define SERDES_REMOTE_MAGIC  0x5A5A5A5Au

UINT64 EFIAPI PlatformSocketOffset (UINT32 Socket);
BOOLEAN EFIAPI IsSocketPresent (UINTN Socket);
// Sockets on this platform (one).
UINT32 EFIAPI PlatformGetSocketCount (VOID);
UINT32 EFIAPI PlatformGetPackageType (VOID);

UINT64 EFIAPI PlatformGetIoDiePeriBase (UINT32 NodeId);
UINT64 EFIAPI PlatformGetIoDieMcuBase (UINT32 NodeId);
UINT64 EFIAPI PlatformGetCpuDiePeriBase (UINT32 NodeId);
UINT64 EFIAPI PlatformGetIoDiePcieBase (UINT32 NodeId);
UINT64 EFIAPI PlatformGetIoDieAccelBase (UINT32 NodeId);
UINT64 EFIAPI PlatformGetDieBase (UINT32 NodeId);

BOOLEAN EFIAPI PlatformIsDieInMask (UINTN Die, CONST UINT32 Masks[3]);
BOOLEAN EFIAPI PlatformIsNodePresent (UINT32 NodeId);
BOOLEAN EFIAPI PlatformIsCpuDie (UINT8 NodeId);

UINT64 EFIAPI PlatformGetI2cBase (UINT32 Socket, UINT8 Port);
EFI_STATUS EFIAPI I2cDealException (UINT32 Socket, UINTN Port);
EFI_STATUS EFIAPI I2cBusRecoveryHook (UINT32 Socket, UINTN Port);

// The board ID (0 to 3) strapped on I/O-die GPIO 10 (bit 1) and CPU-die
// GPIO1 line 10 (bit 0).
UINT32 EFIAPI ReadBoardId (VOID);

#endif
