/** @file
  I/O-init finish protocol: installed with a NULL interface once the I/O
  bring-up driver has finished; its presence alone carries the news.
**/
#ifndef PROTOCOL_IO_INIT_FINISH_H_
#define PROTOCOL_IO_INIT_FINISH_H_

#include <Uefi.h>

inline EFI_GUID gIoInitFinishProtocolGuid = { 0x4ab147c2, 0x6c0b, 0x4fbb, { 0x88, 0x94, 0x7c, 0x3e, 0xcc, 0x07, 0x54, 0x5d } };

#endif
