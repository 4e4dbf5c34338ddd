/** @file
  Runtime state of a runtime driver: after ExitBootServices and after the
  switch to virtual addresses.
**/
#ifndef UEFI_RUNTIME_LIB_H_
#define UEFI_RUNTIME_LIB_H_

#include <Uefi.h>

BOOLEAN EFIAPI EfiAtRuntime (VOID);
BOOLEAN EFIAPI EfiGoneVirtual (VOID);
EFI_STATUS EFIAPI EfiConvertPointer (UINTN DebugDisposition, VOID **Address);
EFI_STATUS EFIAPI EfiConvertFunctionPointer (UINTN DebugDisposition, VOID **Address);

#endif
