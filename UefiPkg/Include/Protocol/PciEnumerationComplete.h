/** @file
  PCI Enumeration Complete protocol: installed (with a NULL interface) once
  PCI enumeration and resource allocation are done.
**/
#ifndef PROTOCOL_PCI_ENUMERATION_COMPLETE_H_
#define PROTOCOL_PCI_ENUMERATION_COMPLETE_H_

#include <Uefi.h>

inline EFI_GUID gEfiPciEnumerationCompleteProtocolGuid = { 0x30cfe3e7, 0x3de1, 0x4586, { 0xbe, 0x20, 0xde, 0xab, 0xa1, 0xb3, 0xb7, 0x93 } };

#endif
