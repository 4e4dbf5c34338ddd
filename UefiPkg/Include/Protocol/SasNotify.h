/** @file
  SAS notify protocol: installed by the storage controller driver on a new
  handle once its controllers are up. The interface is the address of the
  variable that holds the driver's disk-discovery event (type 0, notify TPL
  TPL_CALLBACK, no notify function); the driver signals that event once,
  when disk discovery is over. A consumer reads the event through the
  interface and waits for or checks it.
**/
#ifndef PROTOCOL_SAS_NOTIFY_H_
#define PROTOCOL_SAS_NOTIFY_H_

#include <Uefi.h>

inline EFI_GUID gSasNotifyProtocolGuid = { 0xac62b9a5, 0x9939, 0x41d3, { 0xff, 0x5c, 0xc5, 0x80, 0x32, 0x7d, 0x9b, 0x29 } };

#endif
