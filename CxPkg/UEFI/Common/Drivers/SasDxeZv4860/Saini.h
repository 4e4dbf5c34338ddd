/** @file
  SAINI, discovery of what hangs off a port: its records and pools, what
  SAL calls of it when a card is added or removed and when a port comes up
  or goes down, the three SAL callbacks it is given, and the walk of the
  expander on a port over SMP with the SMP frames it speaks.

  Results are 0 for success and 0xFFFFFFFF for failure.
**/
#ifndef SAINI_H_
#define SAINI_H_

#include <Uefi.h>

#include "SasList.h"

#define SAINI_MAX_CARDS      16
#define SAINI_MAX_PORTS      16
#define SAINI_MAX_DEVICES    1024
#define SAINI_MAX_EXPANDERS  128
#define SAINI_MAX_EXP_PHYS   256
#define SAINI_DEV_POOL_SIZE  65536u
#define SAINI_EXP_POOL_SIZE  336896u

#define SAINI_OK    0u
#define SAINI_FAIL  0xFFFFFFFFu

// Resource flags of a card.
#define SAINI_RSC_DEV_POOL  0x1u
#define SAINI_RSC_EXP_POOL  0x2u
#define SAINI_RSC_FUNCS     0x4u

// Port status and discovery states.
#define SAINI_PORT_DOWN           1
#define SAINI_PORT_UP             2
#define SAINI_DISC_IDLE           1
#define SAINI_DISC_DISCOVERING    2
#define SAINI_DISC_DOWNSTREAM     3
#define SAINI_DISC_TYPE_STEP      0
#define SAINI_DISC_TYPE_FULL      1

// Device types (the IDENTIFY and DISCOVER codes, and 3 for a virtual phy).
#define SAINI_DEV_NONE     0
#define SAINI_DEV_END      1
#define SAINI_DEV_EXPANDER 2
#define SAINI_DEV_VIRTUAL  3

// Device record states.
#define SAINI_DEV_ST_POOL        0
#define SAINI_DEV_ST_FOUND       1
#define SAINI_DEV_ST_FREE        2
#define SAINI_DEV_ST_REGISTERED  3

// Expander walk flags.
#define SAINI_WALK_DONE     1
#define SAINI_WALK_PENDING  2

// Protocol bits of the initiator and target bytes.
#define SAINI_PROTO_SATA  0x01u
#define SAINI_PROTO_SMP   0x02u
#define SAINI_PROTO_STP   0x04u
#define SAINI_PROTO_SSP   0x08u

// Limits of the walk.
#define SAINI_RG_MAX_RETRY        20
#define SAINI_DISC_LIST_MAX_REQ   4
#define SAINI_DISC_LIST_MAX_DESC  10
#define SAINI_BUF_SWITCH_ROUNDS   11
#define SAINI_BUF_SWITCH_WAIT_US  10000000u

struct SAINI_Device;
struct SAINI_Expander;
struct SAINI_DiscCard;

// SAL's callbacks, in this order: send SMP, device added, device removed.
typedef struct {
  UINT32  (*pfnSendSmp)(struct SAINI_Device *Dev, VOID *Request, UINT32 RequestLen, VOID *Response, UINT32 ResponseLen);
  UINT32  (*pfnAddDev)(struct SAINI_Device *Dev);
  VOID    (*pfnDelDev)(struct SAINI_Device *Dev);
} SAINI_EventFuncs;

// A device found on a port: the one on the port itself, or one attached to
// a phy of the expander on the port. SAL's add and delete callbacks get it.
typedef struct SAINI_Device {
  SAS_LIST_HEAD          Link;
  UINT8                  CardId;
  UINT32                 PortId;
  UINT8                  Phy;          // the port's first controller phy, or the expander phy
  UINT8                  DevType;      // SAINI_DEV_*
  UINT8                  LinkRate;     // SAS negotiated-rate code
  UINT8                  IniProto;     // SAINI_PROTO_* of the initiator byte
  UINT8                  TgtProto;     // SAINI_PROTO_* of the target byte
  struct SAINI_Expander  *Expander;
  UINT64                 SasAddr;
  UINT64                 ParentSasAddr;
  UINT8                  State;        // SAINI_DEV_ST_*
} SAINI_Device;

static_assert (sizeof (SAINI_Device) * SAINI_MAX_DEVICES == SAINI_DEV_POOL_SIZE, "1024 device records fill the pool");

// An expander seen on a port, with what its phys answered last.
typedef struct SAINI_Expander {
  SAS_LIST_HEAD  Link;
  SAINI_Device   *Device;
  UINT8          CardId;
  UINT32         PortId;
  UINT8          LongResponse;
  UINT8          PhyNum;
  UINT64         SasAddr;
  UINT8          WalkFlag;           // SAINI_WALK_*, 0 in an unused pool record
  UINT8          RetryCount;         // REPORT GENERAL answered CONFIGURING
  UINT8          PhyChangeCount[SAINI_MAX_EXP_PHYS];
  UINT64         LastAttachedAddr[SAINI_MAX_EXP_PHYS];
} SAINI_Expander;

static_assert (sizeof (SAINI_Expander) * SAINI_MAX_EXPANDERS <= SAINI_EXP_POOL_SIZE, "128 expander records fit the pool");

// One port of a card, by the firmware port id SAL uses.
typedef struct {
  SAS_LIST_HEAD          DevList;
  SAS_LIST_HEAD          ExpList;
  UINT8                  LinkRate;
  UINT32                 PortIndex;
  UINT32                 DiscState;
  UINT32                 PortStatus;
  struct SAINI_DiscCard  *Card;
  UINT64                 LocalSasAddr;
  UINT8                  IdentifyFrame[28];
  UINT32                 DiscType;
} SAINI_DiscPort;

typedef struct SAINI_DiscCard {
  UINT8             CardId;
  UINT32            RscFlag;
  UINT32            Inited;
  SAINI_Device      *DevPool;
  SAS_LIST_HEAD     FreeDevList;
  SAINI_Expander    *ExpPool;
  SAS_LIST_HEAD     FreeExpList;
  SAINI_DiscPort    Port[SAINI_MAX_PORTS];
  UINT8             PriPhy0;
  UINT8             PriPhy1;
  UINT8             ExpPhy0;
  UINT8             ExpPhy1;
  SAINI_EventFuncs  Funcs;
} SAINI_DiscCard;

// What SAL hands to a discovery pass.
typedef struct {
  UINT8   CardId;
  UINT32  FwPortId;
  UINT8   PortIndex;
  UINT8   LinkRate;
  UINT32  DiscType;
  UINT64  LocalSasAddr;
  UINT8   IdentifyFrame[28];
} SAINI_DiscRequest;

extern SAINI_DiscCard  gSainiDiscCard[SAINI_MAX_CARDS];

// ------------------------------------------------------------ SMP frames
//
// SAS-2 layouts without the CRC, which the controller adds and checks.
// Multi-byte fields are big-endian byte arrays.

#define SMP_FRAME_TYPE_REQUEST   0x40
#define SMP_FRAME_TYPE_RESPONSE  0x41

#define SMP_FUNC_REPORT_GENERAL     0x00
#define SMP_FUNC_DISCOVER           0x10
#define SMP_FUNC_REPORT_PHY_SATA    0x12
#define SMP_FUNC_DISCOVER_LIST      0x20
#define SMP_FUNC_CONFIG_ROUTE_INFO  0x90
#define SMP_FUNC_PHY_CONTROL        0x91
#define SMP_EXP_BUF_SWITCH          0xFE

#define SMP_PHY_OP_HARD_RESET  0x02

#define SMP_BUF_OP_SET        0x00
#define SMP_BUF_OP_QUERY      0x01
#define SMP_BUF_ARG_QUERY     0x05
#define SMP_BUF_ARG_OFF       0x02
#define SMP_BUF_ARG_ON        0x01
#define SMP_BUF_ENABLED       1
#define SMP_BUF_DISABLED      2

#pragma pack(1)

typedef struct {
  UINT8  FrameType;
  UINT8  Function;
  UINT8  FunctionResult;
  UINT8  ResponseLength;
} SMP_RESPONSE_HEADER;

typedef struct {
  UINT8  FrameType;
  UINT8  Function;
  UINT8  AllocRspLength;
  UINT8  RequestLength;
} SMP_REPORT_GENERAL_REQ;

typedef struct {
  SMP_RESPONSE_HEADER  Header;
  UINT8                ExpChangeCount[2];
  UINT8                ExpRouteIndexes[2];
  UINT8                LongResponse;        // bit 7
  UINT8                NumberOfPhys;
  UINT8                Flags;               // bit 1 CONFIGURING
  UINT8                Reserved11;
  UINT8                EnclosureLogicalId[8];
  UINT8                Reserved20[10];
} SMP_REPORT_GENERAL_RSP;

typedef struct {
  UINT8  FrameType;
  UINT8  Function;
  UINT8  AllocRspLength;
  UINT8  RequestLength;
  UINT8  Reserved4[5];
  UINT8  PhyIdentifier;
  UINT8  Reserved10[2];
} SMP_DISCOVER_REQ;

typedef struct {
  SMP_RESPONSE_HEADER  Header;
  UINT8                ExpChangeCount[2];
  UINT8                Reserved6[3];
  UINT8                PhyIdentifier;
  UINT8                Reserved10[2];
  UINT8                AttachedDevType;     // bits 6..4
  UINT8                NegotiatedRate;      // bits 3..0
  UINT8                AttachedIniProto;    // bits 3..0
  UINT8                AttachedTgtProto;    // bits 3..0
  UINT8                SasAddress[8];
  UINT8                AttachedSasAddress[8];
  UINT8                AttachedPhyId;
  UINT8                Reserved33[7];
  UINT8                ProgrammedRates;
  UINT8                HardwareRates;
  UINT8                PhyChangeCount;
  UINT8                VirtualPhy;          // bit 7
  UINT8                RoutingAttribute;    // bits 3..0
  UINT8                Reserved45[7];
} SMP_DISCOVER_RSP;

typedef struct {
  UINT8  FrameType;
  UINT8  Function;
  UINT8  AllocRspLength;
  UINT8  RequestLength;
  UINT8  Reserved4[4];
  UINT8  StartingPhyId;
  UINT8  MaxDescriptors;
  UINT8  PhyFilter;
  UINT8  DescriptorType;
  UINT8  Reserved12[16];
} SMP_DISCOVER_LIST_REQ;

typedef struct {
  SMP_RESPONSE_HEADER  Header;
  UINT8                ExpChangeCount[2];
  UINT8                Reserved6[2];
  UINT8                StartingPhyId;
  UINT8                NumberOfDescriptors;
  UINT8                PhyFilter;
  UINT8                DescriptorType;
  UINT8                DescriptorLength;
  UINT8                Reserved13[35];
} SMP_DISCOVER_LIST_RSP_HEADER;

typedef struct {
  UINT8  PhyIdentifier;
  UINT8  FunctionResult;
  UINT8  AttachedDevType;     // bits 6..4
  UINT8  NegotiatedRate;      // bits 3..0
  UINT8  AttachedIniProto;
  UINT8  AttachedTgtProto;
  UINT8  VirtualRouting;      // bit 7 VIRTUAL PHY, bits 3..0 ROUTING ATTRIBUTE
  UINT8  Reserved7[4];
  UINT8  PhyChangeCount;
  UINT8  AttachedSasAddress[8];
  UINT8  Reserved20[4];
} SMP_DISCOVER_SHORT_DESC;

typedef struct {
  UINT8  FrameType;
  UINT8  Function;
  UINT8  AllocRspLength;
  UINT8  RequestLength;
  UINT8  ExpChangeCount[2];
  UINT8  Reserved6[3];
  UINT8  PhyIdentifier;
  UINT8  PhyOperation;
  UINT8  Flags;
  UINT8  Reserved12[28];
} SMP_PHY_CONTROL_REQ;

typedef struct {
  UINT8  FrameType;
  UINT8  Function;
  UINT8  Operation;
  UINT8  Reserved3;           // 0x04
  UINT8  Argument;
  UINT8  Reserved5[13];
} SMP_BUF_SWITCH_REQ;

typedef struct {
  SMP_RESPONSE_HEADER  Header;
  UINT8                BufferState;
  UINT8                Reserved5[3];
} SMP_BUF_SWITCH_RSP;

#pragma pack()

static_assert (sizeof (SMP_REPORT_GENERAL_REQ) == 4, "REPORT GENERAL request");
static_assert (sizeof (SMP_REPORT_GENERAL_RSP) == 30, "REPORT GENERAL response as read");
static_assert (OFFSET_OF (SMP_REPORT_GENERAL_RSP, LongResponse) == 8, "LONG RESPONSE");
static_assert (OFFSET_OF (SMP_REPORT_GENERAL_RSP, NumberOfPhys) == 9, "NUMBER OF PHYS");
static_assert (OFFSET_OF (SMP_REPORT_GENERAL_RSP, Flags) == 10, "CONFIGURING");
static_assert (sizeof (SMP_DISCOVER_REQ) == 12, "DISCOVER request");
static_assert (OFFSET_OF (SMP_DISCOVER_REQ, PhyIdentifier) == 9, "DISCOVER PHY IDENTIFIER");
static_assert (sizeof (SMP_DISCOVER_RSP) == 52, "DISCOVER response of the earlier standard's length");
static_assert (OFFSET_OF (SMP_DISCOVER_RSP, PhyIdentifier) == 9, "DISCOVER PHY IDENTIFIER");
static_assert (OFFSET_OF (SMP_DISCOVER_RSP, AttachedDevType) == 12, "attached device type");
static_assert (OFFSET_OF (SMP_DISCOVER_RSP, AttachedSasAddress) == 24, "ATTACHED SAS ADDRESS");
static_assert (OFFSET_OF (SMP_DISCOVER_RSP, PhyChangeCount) == 42, "PHY CHANGE COUNT");
static_assert (OFFSET_OF (SMP_DISCOVER_RSP, VirtualPhy) == 43, "VIRTUAL PHY");
static_assert (OFFSET_OF (SMP_DISCOVER_RSP, RoutingAttribute) == 44, "ROUTING ATTRIBUTE");
static_assert (sizeof (SMP_DISCOVER_LIST_REQ) == 28, "DISCOVER LIST request");
static_assert (OFFSET_OF (SMP_DISCOVER_LIST_REQ, StartingPhyId) == 8, "STARTING PHY IDENTIFIER");
static_assert (OFFSET_OF (SMP_DISCOVER_LIST_REQ, DescriptorType) == 11, "DESCRIPTOR TYPE");
static_assert (sizeof (SMP_DISCOVER_LIST_RSP_HEADER) == 48, "DISCOVER LIST response header");
static_assert (OFFSET_OF (SMP_DISCOVER_LIST_RSP_HEADER, NumberOfDescriptors) == 9, "NUMBER OF DESCRIPTORS");
static_assert (sizeof (SMP_DISCOVER_SHORT_DESC) == 24, "short-format descriptor");
static_assert (OFFSET_OF (SMP_DISCOVER_SHORT_DESC, PhyChangeCount) == 11, "descriptor PHY CHANGE COUNT");
static_assert (OFFSET_OF (SMP_DISCOVER_SHORT_DESC, AttachedSasAddress) == 12, "descriptor ATTACHED SAS ADDRESS");
static_assert (sizeof (SMP_PHY_CONTROL_REQ) == 40, "PHY CONTROL request");
static_assert (OFFSET_OF (SMP_PHY_CONTROL_REQ, PhyIdentifier) == 9, "PHY CONTROL PHY IDENTIFIER");
static_assert (OFFSET_OF (SMP_PHY_CONTROL_REQ, PhyOperation) == 10, "PHY OPERATION");
static_assert (sizeof (SMP_BUF_SWITCH_REQ) == 18, "buffer switch request");
static_assert (sizeof (SMP_BUF_SWITCH_RSP) == 8, "buffer switch response");
static_assert (OFFSET_OF (SMP_BUF_SWITCH_RSP, BufferState) == 4, "buffer state");

// ------------------------------------------------------------ interfaces

UINT32 SAINI_InitDiscRsc (UINT8 CardId, CONST SAINI_EventFuncs *Funcs);
VOID   SAINI_ReleaseDiscRsc (UINT8 CardId);
UINT32 SAINI_DiscThread (SAINI_DiscRequest *Request);
VOID   SAINI_PortUpNotify (UINT8 CardId, UINT32 FwPortId);
VOID   SAINI_PortDownNotify (UINT8 CardId, UINT32 FwPortId);
UINT32 SAL_FindFirstPhyByFwPortId (UINT32 CardId, UINT32 FwPortId);

UINT32 SAINI_SmpReqLen (UINT8 Function);
UINT32 SAINI_SmpRspLen (UINT8 Function);

// Inner operations of a pass, shared by the discovery and the walk.
VOID           SAINI_DoDiscover (SAINI_DiscPort *Port);
UINT32         SAINI_CheckPortValid (SAINI_DiscPort *Port);
VOID           SAINI_ClearPortRsc (UINT8 CardId, UINT32 PortId);
UINT32         SAINI_CheckDevRate (SAINI_Device *Dev, UINT8 Rate);
SAINI_Device   *SAINI_NotifyNewDev (SAINI_Device *ExpDev, CONST SAINI_Device *Candidate);
VOID           SAINI_NotifyDiscDone (SAINI_DiscPort *Port, UINT32 Result);
VOID           SAINI_DelDevice (SAINI_DiscPort *Port, UINT64 SasAddr);
SAINI_DiscPort *SAINI_PortOf (CONST SAINI_Device *Dev);
SAINI_Expander *SAINI_GetFreeExpander (SAINI_DiscCard *Card);
VOID           SAINI_AddExpList (SAINI_DiscPort *Port, SAINI_Expander *Exp);
SAINI_Expander *SAINI_FindExpBySasAddr (SAINI_DiscPort *Port, UINT64 SasAddr);
SAINI_Expander *SAINI_GetExpByFlag (SAINI_DiscPort *Port, UINT8 Flag);
VOID           SAINI_UpStreamDiscover (SAINI_Device *Dev);
VOID           SAINI_HexDump (CONST CHAR8 *Title, CONST VOID *Buffer, UINT32 Length);
SAINI_Device   *SAINI_FindDevbySasAddr (SAINI_DiscPort *Port, UINT64 SasAddr);

// A big-endian SAS address.
static inline UINT64
SAINI_ReadBe64 (CONST UINT8 *Bytes)
{
  UINT64  Value = 0;

  for (UINT32 Index = 0; Index < 8; Index++) {
    Value = (Value << 8) | Bytes[Index];
  }

  return Value;
}

// A phy of the group of four from First (the topology phy numbers).
static inline BOOLEAN
SAINI_InPhyGroup (UINT32 Phy, UINT8 First)
{
  return (Phy >= First) && (Phy < (UINT32)First + 4);
}

#endif
