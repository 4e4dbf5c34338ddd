/** @file
  SAINI, discovery of what hangs off a port: what SAL calls of it when a
  card is added or removed, and the three SAL callbacks it is given.
**/
#ifndef SAINI_H_
#define SAINI_H_

#include <Uefi.h>

#include "SasList.h"

#define SAINI_MAX_CARDS  16
#define SAINI_MAX_PORTS  16

struct SAINI_Expander;

// A device discovery found on a port (1024 per card). SAL's add and delete
// callbacks receive it; SAL_SendDiscSmp finds the SAL device of an
// expander through its card id, port id and SAS address.
typedef struct SAINI_Device {
  SAS_LIST_HEAD          Link;
  UINT8                  CardId;
  UINT32                 PortId;         // firmware port id
  UINT8                  Phy;            // expander phy it hangs on, or the port's first phy
  UINT8                  DevType;        // 0 none, 1 end device, 2 expander, 3 virtual
  UINT8                  LinkRate;
  UINT8                  IniProto;       // SSP 0x08, STP 0x04, SMP 0x02, SATA host 0x01
  UINT8                  TgtProto;       // SSP 0x08, STP 0x04, SMP 0x02, SATA device 0x01
  struct SAINI_Expander  *Expander;
  UINT64                 SasAddr;
  UINT64                 ParentSasAddr;
  UINT8                  State;          // 0 fresh, 1 found, 2 free, 3 registered
} SAINI_Device;

static_assert (sizeof (SAINI_Device) == 64, "1024 device records fill 64 KiB");

// SAL's callbacks, in this order: send SMP, device added, device removed.
typedef struct {
  UINT32  (*pfnSendSmp)(struct SAINI_Device *Dev, VOID *Request, UINT32 RequestLen, VOID *Response, UINT32 ResponseLen);
  UINT32  (*pfnAddDev)(struct SAINI_Device *Dev);
  VOID    (*pfnDelDev)(struct SAINI_Device *Dev);
} SAINI_EventFuncs;

UINT32 SAINI_InitDiscRsc (UINT8 CardId, CONST SAINI_EventFuncs *Funcs);
VOID   SAINI_ReleaseDiscRsc (UINT8 CardId);
VOID   SAINI_PortDownNotify (UINT8 CardId, UINT32 FwPortId);

#endif
