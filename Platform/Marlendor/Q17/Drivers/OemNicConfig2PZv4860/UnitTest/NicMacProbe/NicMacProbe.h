/** @file
  What the NIC MAC probe reads and writes, shared with its tests.

  NicMacProbeOps (non-volatile, probe GUID): NIC_MAC_PROBE_OP records, run
  in order; a reset op stores the index of the next op in NicMacProbeNext
  and resets the machine, so the next boot goes on from there.
  NicMacProbeResults: one NIC_MAC_PROBE_RESULT per op run (reset ops too),
  appended.
**/
#ifndef NIC_MAC_PROBE_H_
#define NIC_MAC_PROBE_H_

#include <Uefi.h>

#define NIC_MAC_PROBE_GUID \
  { 0x6f1d2c4e, 0x8a3b, 0x4c71, { 0x9e, 0x05, 0x2b, 0x7d, 0x41, 0xc8, 0x3a, 0x92 } }

#define NIC_MAC_PROBE_GET       1   // GetMac (Mac, Port)
#define NIC_MAC_PROBE_SET       2   // SetMac (Mac, Port)
#define NIC_MAC_PROBE_GET_NULL  3   // GetMac (NULL, Port)
#define NIC_MAC_PROBE_SET_NULL  4   // SetMac (NULL, Port)
#define NIC_MAC_PROBE_RESET     5   // cold reset

typedef struct {
  UINT8   Op;
  UINT8   Reserved[3];
  UINT32  Port;
  UINT8   Mac[6];
  UINT8   Pad[2];
} NIC_MAC_PROBE_OP;

typedef struct {
  UINT64  Status;
  UINT8   Op;
  UINT8   Mac[6];     // what the buffer held after the call
  UINT8   Pad;
} NIC_MAC_PROBE_RESULT;

#ifdef __cplusplus
static_assert (sizeof (NIC_MAC_PROBE_OP) == 16, "NIC_MAC_PROBE_OP");
static_assert (sizeof (NIC_MAC_PROBE_RESULT) == 16, "NIC_MAC_PROBE_RESULT");
#endif

#endif
