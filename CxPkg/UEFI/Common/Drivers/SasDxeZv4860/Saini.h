/** @file
  SAINI, discovery of what hangs off a port: what SAL calls of it when a
  card is added or removed, and the three SAL callbacks it is given.
**/
#ifndef SAINI_H_
#define SAINI_H_

#include <Uefi.h>

#define SAINI_MAX_CARDS  16
#define SAINI_MAX_PORTS  16

struct SAINI_Device;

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
