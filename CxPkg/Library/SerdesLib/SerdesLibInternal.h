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

//
// One field write of a register sequence: Reg[Msb:Lsb] := Value, Reg
// relative to the base the sequence is written at (0, or a data slice).
//
typedef struct {
  UINT32 Reg;
  UINT8  Msb;
  UINT8  Lsb;
  UINT16 Value;
} SERDES_FIELD;

// Writes the fields in order, each its own read-modify-write.
VOID
SerdesFieldsWrite (UINT32 Socket, UINT32 Macro, UINT32 Base, CONST SERDES_FIELD *Fields, UINTN Count);

template <UINTN N>
static inline VOID
SerdesFieldsWrite (UINT32 Socket, UINT32 Macro, UINT32 Base, CONST SERDES_FIELD (&Fields)[N])
{
  SerdesFieldsWrite (Socket, Macro, Base, Fields, N);
}

//
// The order in which a macro's data slices are visited: Upward as the
// power-up and set-up steps go (an 8-lane macro 4 to 7, then 3 down to 0),
// Downward as the PLL power-down goes (7 down to 4, then 0 to 3); a 4-lane
// macro 0 to 3 or 3 down to 0.
//
typedef enum {
  SerdesLanesUpward,
  SerdesLanesDownward
} SERDES_LANE_ORDER;

CONST UINT8 *
SerdesLaneOrder (UINT32 Socket, UINT32 Macro, SERDES_LANE_ORDER Order, UINTN *Count);

//
// The clock slice's PLL power, shared by both macro types: where a data
// slice's clock bits lie in DS + 0x100 and how the power sequence is seen
// to end.
//
typedef struct {
  UINT8 ClockBit;    // the slice's clock enable
  UINT8 SelectBit;   // its PLL1 select
  BOOLEAN (*PowerDone)(UINT32 Socket, UINT32 Macro, UINT32 DelayUs, SERDES_DELAY_AT DelayAt);
} SERDES_CS_TYPE;

VOID   SerdesPllEnables (UINT32 Socket, UINT32 Macro, UINT32 Pll, UINT32 Value);
UINT32 SerdesCsPllPowerUp (UINT32 Socket, UINT32 Macro, UINT32 Both, CONST SERDES_CS_TYPE *Type);
UINT32 SerdesCsPllPowerDown (UINT32 Socket, UINT32 Macro, UINT32 Pll1Only, CONST SERDES_CS_TYPE *Type);

//
// The four PLL cases of a clock-slice set-up before calibration: both PLLs,
// PLL0 only, PLL1 only, or neither, each with its power steps and set-ups.
//
template <typename POWER_UP, typename POWER_DOWN, typename PLL0, typename PLL1>
static inline UINT32
SerdesCsPllCases (UINT32 Pll0On, UINT32 Pll1On, POWER_UP PowerUp, POWER_DOWN PowerDown, PLL0 SetUpPll0, PLL1 SetUpPll1)
{
  if ((Pll0On == 1) && (Pll1On == 1)) {
    if (PowerUp (1) != SERDES_OK) {
      EfiSerialPortPrint ("[serdes_cs_cfg_before_calib]:pll0 and pll1 power up fail!\n");
      return SERDES_FAIL;
    }

    SetUpPll0 ();
    SetUpPll1 ();
  } else if ((Pll0On == 1) && (Pll1On == 0)) {
    if (PowerUp (0) != SERDES_OK) {
      EfiSerialPortPrint ("[serdes_cs_cfg_before_calib]:pll0 power up fail!\n");
      return SERDES_FAIL;
    }

    if (PowerDown (1) != SERDES_OK) {
      EfiSerialPortPrint ("[serdes_cs_cfg_before_calib]:pll1 power down fail!\n");
      return SERDES_FAIL;
    }

    SetUpPll0 ();
  } else if ((Pll0On == 0) && (Pll1On == 1)) {
    if (PowerUp (1) != SERDES_OK) {
      EfiSerialPortPrint ("[serdes_cs_cfg_before_calib]:pll1 power up fail!\n");
      return SERDES_FAIL;
    }

    SetUpPll1 ();
  } else if (PowerDown (0) != SERDES_OK) {
    EfiSerialPortPrint ("[serdes_cs_cfg_before_calib]:pll0 and pll1 power down fail!\n");
    return SERDES_FAIL;
  }

  return SERDES_OK;
}

// The microcontroller's start sequence after a download.
VOID SerdesMcuStart (UINT32 Socket, UINT32 Macro);

// The 30G rate record of a rate code (a code past the table reads as zero).
CONST UINT32 *Z30RateRecord (UINT32 Rate);

// The 30G calibrations' common set-up of the mailbox, and their polled wait.
VOID    Z30CalibSetUp (UINT32 Socket, UINT32 Macro);
BOOLEAN Z30CalibWait (UINT32 Socket, UINT32 Macro);

// Microcontroller words of both macro types (CSR indices).
#define Z16_MCU_RUN          0x3FFF0   // bit 0: 1 runs, 0 holds
#define Z16_MCU_START_FLAGS  0x3FFF2
#define Z16_MCU_START_MASK   0x3FFF4
#define Z16_MCU_START        0x3FFFE
#define Z16_MCU_CAL_REQUEST  0x1FFE6   // bit 15
#define Z16_MCU_CAL_SELECT   0x1FFE8
#define Z16_MCU_CAL_DONE     0x1FFFE   // bit 15
#define Z30_MCU_CAL_TIME_A   0x1FFE8   // calibration timing words
#define Z30_MCU_CAL_TIME_B   0x1FFEA
#define Z30_MCU_CAL_OPTIONS  0x1FFEE
#define Z30_MCU_CAL_SELECT   0x1FFEC   // bits 13:0: which slice a calibration serves
#define Z30_MCU_ERR_ADDR     0x3FFE6
// Per-lane mailbox words of lane i.
#define Z16_LANE_L(i)  (0x1FFC2u - 0x24u * (UINT32)(i))
#define Z16_LANE_A(i)  (0x1FFC6u - 0x24u * (UINT32)(i))
#define Z16_LANE_P(i)  (0x1FFC8u - 0x24u * (UINT32)(i))
#define Z16_LANE_B(i)  (0x1FFCAu - 0x24u * (UINT32)(i))
#define Z16_LANE_C(i)  (0x1FFCCu - 0x24u * (UINT32)(i))
#define Z16_LANE_E(i)  (0x1FFCEu - 0x24u * (UINT32)(i))
#define Z16_LANE_S(i)  (0x1FFDAu - 0x24u * (UINT32)(i))

// Short forms of the accessors for one macro's register sequences.
static inline VOID
Z16Set (UINT32 Socket, UINT32 Macro, UINT32 Reg, UINT32 Msb, UINT32 Lsb, UINT32 Value)
{
  serdes_csr_field_write (Socket, Macro, Reg, Msb, Lsb, (UINT16)Value);
}

static inline UINT32
Z16Get (UINT32 Socket, UINT32 Macro, UINT32 Reg, UINT32 Msb, UINT32 Lsb)
{
  return serdes_csr_field_read (Socket, Macro, Reg, Msb, Lsb);
}


#endif
