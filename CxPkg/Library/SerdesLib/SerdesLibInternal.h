/** @file
  What the SerDes library's sources share: the polled wait and the side
  channel's bridge words.
**/
#ifndef SERDES_LIB_INTERNAL_H_
#define SERDES_LIB_INTERNAL_H_

#include <Library/SerdesLib.h>

//
// Words of the bridge at the remote socket, reached through the side channel;
// only their low 32 bits travel.
//
#define SERDES_BRIDGE_ADDRESS    0x2002CD810ULL
#define SERDES_BRIDGE_WDATA      0x2002CD814ULL
#define SERDES_BRIDGE_COMMAND    0x2002CD818ULL
#define SERDES_BRIDGE_GO         0x2002CD81CULL
#define SERDES_BRIDGE_STATUS     0x2002CE828ULL
#define SERDES_BRIDGE_RDATA      0x2002CE800ULL
#define SERDES_BRIDGE_DONE       BIT8
#define SERDES_BRIDGE_CMD_READ   0x0000FFFFu
#define SERDES_BRIDGE_CMD_WRITE  0x2000FFFFu

// Socket 0's I2C port 4 controller, which carries the side channel.
#define SERDES_SIDE_CHANNEL_I2C  0x201160000ULL

// How long a side-channel handshake may take before it is given up.
#define SERDES_SIDE_CHANNEL_TIMEOUT_US  100000u
#define SERDES_SIDE_CHANNEL_POLL_US     10u
// What a side-channel read gives when the channel failed.
#define SERDES_SIDE_CHANNEL_FAILED      0xFFFFFFFFu

typedef enum {
  SerdesDelayBeforeRead,
  SerdesDelayAfterRead
} SERDES_DELAY_AT;

/**
  The polled wait of every SerDes step: at most Reads reads of Ready, each
  with DelayUs of busy delay where DelayAt puts it. The wait fails when the
  last read is reached, so a status first seen on read Reads is a time-out
  too: only reads 1 to Reads - 1 can succeed.

  @retval TRUE   Ready held on one of the first Reads - 1 reads.
  @retval FALSE  Time-out.
**/
template <typename READY>
static inline BOOLEAN
SerdesPoll (UINT32 Reads, UINT32 DelayUs, SERDES_DELAY_AT DelayAt, READY Ready)
{
  for (UINT32 Read = 1; Read <= Reads; Read++) {
    if (DelayAt == SerdesDelayBeforeRead) {
      serdes_udelay (DelayUs);
    }

    BOOLEAN Seen = Ready ();
    if (Read == Reads) {
      return FALSE;
    }

    if (Seen) {
      return TRUE;
    }

    if (DelayAt == SerdesDelayAfterRead) {
      serdes_udelay (DelayUs);
    }
  }

  return FALSE;
}

// A polled wait on one CSR bit.
BOOLEAN
SerdesPollCsrBit (UINT32 Socket, UINT32 Macro, UINT32 Reg, UINT32 Bit, UINT32 Value, UINT32 Reads, UINT32 DelayUs,
                  SERDES_DELAY_AT DelayAt);

BOOLEAN SerdesRemoteAccess (UINT32 Socket);

#endif
