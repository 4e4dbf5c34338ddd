/** @file
  Node addressing: per-die base tables, the socket offset, presence and die
  masks, and the I2C controller bases.
**/
#include <Uefi.h>
#include <Library/PlatformLib.h>
#include <Library/DebugLib.h>

#include "PlatformLibInternal.h"

//
// This package type: dies 0, 1 and 3 present, dies 1 and 3 CPU dies.
//
#define PLATFORM_PACKAGE_TYPE  1

// Both arrays are indexed by package type, with bit n standing for die n. Type 1 reads 0xB, binary
// 1011, for dies 0, 1 and 3. Each CPU mask is the present mask without bit 0, since die 0 is the
// I/O die.
STATIC CONST UINT32  mDiePresentMask[3] = { 0x5, 0xB, 0xF };
STATIC CONST UINT32  mCpuDieMask[3]     = { 0x4, 0xA, 0xE };

#define NA  PLATFORM_INVALID_BASE

//
// One table per kind of window: the socket-0 row is read, indexed by die,
// and the socket offset added. The rows of sockets 1 to 3 repeat the first
// one shifted by socket << 46; nothing reads them.
//
struct NODE_BASE_TABLE {
  UINT64  Base[16];
};

// Runs at compile time, so the tables are constant data. Die 2 has no parameter and is NA in every
// table. An entry sits at Socket * 4 + Die.
STATIC constexpr NODE_BASE_TABLE
MakeNodeBaseTable (
  UINT64  Die0,
  UINT64  Die1,
  UINT64  Die3
  )
{
  NODE_BASE_TABLE  Table = {};
  CONST UINT64     Row[4] = { Die0, Die1, NA, Die3 };

  for (UINTN Socket = 0; Socket < 4; Socket++) {
    for (UINTN Die = 0; Die < 4; Die++) {
      // NA is copied as it is, because adding a socket shift would turn the marker into an
      // ordinary-looking address.
      Table.Base[Socket * 4 + Die] = (Row[Die] == NA) ? NA : Row[Die] + ((UINT64)Socket << 46);
    }
  }

  return Table;
}

STATIC constexpr NODE_BASE_TABLE  mIoDiePeriBase  = MakeNodeBaseTable (0x201000000ULL, NA, NA);
STATIC constexpr NODE_BASE_TABLE  mIoDieMcuBase   = MakeNodeBaseTable (0x100000000ULL, NA, NA);
STATIC constexpr NODE_BASE_TABLE  mCpuDiePeriBase = MakeNodeBaseTable (NA, 0x9C000000ULL, 0x94000000ULL);
STATIC constexpr NODE_BASE_TABLE  mIoDiePcieBase  = MakeNodeBaseTable (0x148000000ULL, NA, NA);
STATIC constexpr NODE_BASE_TABLE  mIoDieAccelBase = MakeNodeBaseTable (0x140000000ULL, NA, NA);
STATIC constexpr NODE_BASE_TABLE  mDieBase        = MakeNodeBaseTable (0x200000000ULL, 0x98000000ULL, 0x90000000ULL);

//
// I2C ports 0 to 9: the die that holds the controller and its offset from
// that die's peripheral base.
//
CONST I2C_PORT_ENTRY  mI2cPortMap[PLATFORM_MAX_I2C_PORT + 1] = {
  { 3, 0x140000 }, { 3, 0x150000 }, { 1, 0x140000 }, { 1, 0x150000 }, { 0, 0x160000 },
  { 0, 0x20000  }, { 0, 0x170000 }, { 0, 0        }, { 0, 0        }, { 0, 0        },
};

UINT64
EFIAPI
PlatformSocketOffset (
  IN UINT32  Socket
  )
{
  // The cast must come before the shift, as a 32-bit value cannot be shifted by 45. Socket 1 gives
  // 0x200000000000.
  return (UINT64)Socket << 45;
}

BOOLEAN
EFIAPI
IsSocketPresent (
  IN UINTN  Socket
  )
{
  return (BOOLEAN)(Socket == 0);
}

UINT32
EFIAPI
PlatformGetSocketCount (
  VOID
  )
{
  // Must agree with the two socket presence functions, which accept socket 0 alone.
  return 1;
}

BOOLEAN
PlatformIsSocketPresent (
  IN UINTN  Socket
  )
{
  return (BOOLEAN)(Socket == 0);
}

UINT32
EFIAPI
PlatformGetPackageType (
  VOID
  )
{
  return PLATFORM_PACKAGE_TYPE;
}

// Node 4, socket 1 die 0, gives 0x201000000 + 0x200000000000 = 0x200201000000 from mIoDiePeriBase.
// The offset is added to NA as well, so in a socket other than 0 a missing window no longer equals
// PLATFORM_INVALID_BASE. Check PlatformIsNodePresent before using the result.
STATIC
UINT64
NodeBase (
  IN CONST NODE_BASE_TABLE  &Table,
  IN UINT32                 NodeId
  )
{
  return Table.Base[NODE_DIE (NodeId)] + PlatformSocketOffset (NODE_SOCKET (NodeId));
}

UINT64 EFIAPI PlatformGetIoDiePeriBase (UINT32 NodeId)  { return NodeBase (mIoDiePeriBase, NodeId); }
UINT64 EFIAPI PlatformGetIoDieMcuBase (UINT32 NodeId)   { return NodeBase (mIoDieMcuBase, NodeId); }
UINT64 EFIAPI PlatformGetCpuDiePeriBase (UINT32 NodeId) { return NodeBase (mCpuDiePeriBase, NodeId); }
UINT64 EFIAPI PlatformGetIoDiePcieBase (UINT32 NodeId)  { return NodeBase (mIoDiePcieBase, NodeId); }
UINT64 EFIAPI PlatformGetIoDieAccelBase (UINT32 NodeId) { return NodeBase (mIoDieAccelBase, NodeId); }
UINT64 EFIAPI PlatformGetDieBase (UINT32 NodeId)        { return NodeBase (mDieBase, NodeId); }

// The package type picks the mask and the die picks the bit: for die 2 of type 1, 0xB >> 2 is 2,
// whose low bit is 0, so the die is absent. An out-of-range die or type is logged and counts as
// not in the mask.
BOOLEAN
EFIAPI
PlatformIsDieInMask (
  IN UINTN         Die,
  IN CONST UINT32  Masks[3]
  )
{
  UINT32  Type;

  if (Die > 3) {
    DEBUG ((DEBUG_ERROR, "[%dL] Invalid domain ID %d\n", __LINE__, (UINT32)Die));
    return FALSE;
  }

  Type = PlatformGetPackageType ();
  // Masks has three entries, so a larger type would read past its end.
  if (Type > 2) {
    DEBUG ((DEBUG_ERROR, "[%dL] Invalid Package Type %d\n", __LINE__, Type));
    return FALSE;
  }

  return (BOOLEAN)((Masks[Type] >> Die) & 1);
}

BOOLEAN
EFIAPI
PlatformIsNodePresent (
  IN UINT32  NodeId
  )
{
  // The socket is tested first, so an absent socket fails without a look at the die mask.
  return (BOOLEAN)(PlatformIsSocketPresent (NODE_SOCKET (NodeId)) &&
                   PlatformIsDieInMask (NODE_DIE (NodeId), mDiePresentMask));
}

// Looks at the die alone and ignores the socket, so presence has to be checked separately.
BOOLEAN
EFIAPI
PlatformIsCpuDie (
  IN UINT8  NodeId
  )
{
  return PlatformIsDieInMask (NODE_DIE (NodeId), mCpuDieMask);
}

UINT64
EFIAPI
PlatformGetI2cBase (
  IN UINT32  Socket,
  IN UINT8   Port
  )
{
  NODE_ID  Node;

  if (Port > PLATFORM_MAX_I2C_PORT) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Invalid port number %u\n", __func__, __LINE__, Port));
    return PLATFORM_INVALID_BASE;
  }

  //
  // Port 5 sits outside the I/O die's peripheral window.
  //
  if (Port == 5) {
    if (Socket == 0) {
      return 0x202020000ULL;
    }

    if (Socket == 1) {
      return 0x200202020000ULL;
    }
  }

  Node = NODE_ID_OF (Socket, mI2cPortMap[Port].Die);
  if (!PlatformIsNodePresent (Node)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Node with ID %d is not Present\n", __func__, __LINE__, Node));
    return PLATFORM_INVALID_BASE;
  }

  // Port 3 lies on die 1: 0x9C000000 + 0x150000 = 0x9C150000. Ports 7 to 9 have offset 0 and yield
  // the bare peripheral base of die 0.
  return (PlatformIsCpuDie ((UINT8)Node) ? PlatformGetCpuDiePeriBase (Node) : PlatformGetIoDiePeriBase (Node))
         + mI2cPortMap[Port].Offset;
}
