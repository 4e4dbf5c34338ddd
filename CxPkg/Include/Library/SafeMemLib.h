/** @file
  Bounded fill, copy and formatted print. The destination size is checked
  first; on a failure the destination is left filled or zeroed as each
  routine says, never holding stale bytes.
**/
#ifndef SAFE_MEM_LIB_H_
#define SAFE_MEM_LIB_H_

#include <Uefi.h>

#define SAFE_MEM_MAX_SIZE  0x7FFFFFFF

EFI_STATUS EFIAPI MemSetS (VOID *Dest, UINTN DestMax, UINT8 Value, UINTN Count);
EFI_STATUS EFIAPI MemCpyS (VOID *Dest, UINTN DestMax, CONST VOID *Src, UINTN Count);
UINTN EFIAPI AsciiVSPrintS (CHAR8 *Buffer, UINTN BufferSize, CONST CHAR8 *Format, VA_LIST Marker);

#endif
