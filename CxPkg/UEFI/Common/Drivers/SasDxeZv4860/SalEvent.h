/** @file
  SAL's event layer: phy events from the low-level layer, wide ports,
  the start of discovery, port teardown, and the devices discovery adds
  and removes. Results are SAL_OK and SAL_FAIL unless a routine says
  otherwise.
**/
#ifndef SAL_EVENT_H_
#define SAL_EVENT_H_

#include "Sal.h"
#include "Saini.h"

// Disk event types.
#define SAL_DISK_EVENT_ADD       1
#define SAL_DISK_EVENT_DEL       2
#define SAL_DISK_EVENT_DEL_PORT  3

#define SAL_EVENT_RECORD_SIZE    232

// Results of a deregistration.
#define SAL_DEREG_OK     0
#define SAL_DEREG_FAIL   1
#define SAL_DEREG_RETRY  2

// A disk event: a device discovery found or lost, or a port to delete.
typedef struct {
  SAL_PORT  *Port;
  SAL_CARD  *Card;
  UINT8     IniAttr;         // the initiator byte when it has SSP, else 0
  UINT32    DevType;         // SAL_DEV_*
  UINT32    LinkRate;
  UINT32    Slot;
  UINT32    LogicPortId;
  UINT32    Enclosure;
  UINT32    *AddResult;      // an expander's add result, else NULL
  UINT64    SasAddr;
  UINT64    ParentSasAddr;
  UINT32    EventTime;
  UINT32    EventType;       // SAL_DISK_EVENT_*
  UINT8     Reserved[SAL_EVENT_RECORD_SIZE - 72];
} SAL_DISK_EVENT;

static_assert (sizeof (SAL_DISK_EVENT) == SAL_EVENT_RECORD_SIZE, "a disk event is a 232-byte record");

UINT32 SAL_PhyUp (SAL_PORT *Port, SAL_PHY *Phy, SAL_PHY_EVENT *Event);
UINT32 SAL_PhyDown (SAL_PORT *Port, SAL_PHY *Phy, SAL_PHY_EVENT *Event);
UINT32 SAL_PhyStopRsp (SAL_PORT *Port, SAL_PHY *Phy, SAL_PHY_EVENT *Event);
VOID   SAL_CheckWidePort (SAL_CARD *Card, SAL_PORT *Port);
VOID   SAL_WidePortOptFunc (UINT32 CardId);
UINT32 SAL_SetPhyOptInfo (SAL_CARD *Card, UINT32 PhyId, UINT32 Param, UINT32 Operation);
VOID   SAL_StartDisc (SAL_PORT *Port, SAL_PHY *Phy);

UINT32 SAL_AllPhyDownHandle (SAL_PORT *Port);
UINT32 SAL_HandlePortDel (SAL_CARD *Card, SAL_DISK_EVENT *Event);
UINT32 SAL_SetPortDevState (SAL_CARD *Card, SAL_PORT *Port, UINT32 Event);
UINT32 Sal_CheckAllDevInPort (SAL_PORT *Port);
VOID   SAL_DelPortReport (SAL_CARD *Card, SAL_PORT *Port);
VOID   SAL_ReInitPort (SAL_CARD *Card, SAL_PORT *Port);

UINT32  SAL_HandleDiskAdd (SAL_CARD *Card, SAL_DISK_EVENT *Event);
SAL_DEV *SAL_AddDiskProcess (SAL_DISK_EVENT *Event);
SAL_DEV *SAL_GetFreeDevNode (SAL_CARD *Card, SAL_PORT *Port, SAL_DISK_EVENT *Event);
UINT32  SAL_IsDevShouldBeReg (SAL_CARD *Card, SAL_DISK_EVENT *Event);
VOID    SAL_InitNewDev (SAL_CARD *Card, SAL_DEV *Dev);
UINT32  SAL_HandleDiskDel (SAL_CARD *Card, SAL_DISK_EVENT *Event);
VOID    SAL_DiskAddErrHandle (SAL_CARD *Card, SAL_DISK_EVENT *Event, SAL_DEV *Dev);
UINT32  SAL_ClearLLDev (SAL_CARD *Card, SAL_DEV *Dev);
UINT32  SAL_NotifyLLToDelDev (SAL_CARD *Card, SAL_DEV *Dev);

// The SAL device type of a discovered device, from its protocol bytes.
UINT32 SAL_DevTypeOfProtocols (UINT8 IniProto, UINT8 TgtProto);

#endif
