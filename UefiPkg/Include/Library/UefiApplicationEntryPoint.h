/** @file
  Entry point of UEFI applications.
**/
#ifndef UEFI_APPLICATION_ENTRY_POINT_H_
#define UEFI_APPLICATION_ENTRY_POINT_H_

#include <Library/UefiDriverEntryPoint.h>

#endif
