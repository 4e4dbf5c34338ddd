/** @file
  MemSetS, MemCpyS and AsciiVSPrintS.
**/
#include <Uefi.h>
#include <Library/SafeMemLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/PrintLib.h>

// Wraps the memory and print library calls with checks on size and pointers. A destination size of
// 0 or above SAFE_MEM_MAX_SIZE is refused first, with the buffer untouched. Once size and
// destination are valid, a failing set or copy overwrites the full DestMax bytes, so the caller
// must pass the true buffer size.
STATIC
BOOLEAN
IsBadDestSize (
  IN UINTN  DestMax
  )
{
  return (BOOLEAN)((DestMax == 0) || (DestMax > SAFE_MEM_MAX_SIZE));
}

EFI_STATUS
EFIAPI
MemSetS (
  OUT VOID  *Dest,
  IN  UINTN DestMax,
  IN  UINT8 Value,
  IN  UINTN Count
  )
{
  if (IsBadDestSize (DestMax)) {
    return EFI_BAD_BUFFER_SIZE;
  }

  if (Dest == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  // The buffer is filled to its end, yet the call still reports the failure.
  if (Count > DestMax) {
    SetMem (Dest, DestMax, Value);
    return EFI_BUFFER_TOO_SMALL;
  }

  if (Count != 0) {
    SetMem (Dest, Count, Value);
  }

  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
MemCpyS (
  OUT VOID        *Dest,
  IN  UINTN       DestMax,
  IN  CONST VOID  *Src,
  IN  UINTN       Count
  )
{
  UINTN  DestAddress = (UINTN)Dest;
  UINTN  SrcAddress  = (UINTN)Src;

  if (IsBadDestSize (DestMax)) {
    return EFI_BAD_BUFFER_SIZE;
  }

  if (Dest == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  if (Src == NULL) {
    ZeroMem (Dest, DestMax);
    return EFI_INVALID_PARAMETER;
  }

  if (Count > DestMax) {
    ZeroMem (Dest, DestMax);
    return EFI_BUFFER_TOO_SMALL;
  }

  // Must precede the overlap test, whose strict comparisons do not cover equal addresses.
  if (Dest == Src) {
    return EFI_SUCCESS;
  }

  // With Src 0x100 and Dest 0x108, a Count of 0x10 overlaps, while a Count of 8 merely touches and
  // is copied. Clearing Dest also wipes the shared source bytes.
  if (((SrcAddress < DestAddress) && (DestAddress < SrcAddress + Count)) ||
      ((DestAddress < SrcAddress) && (SrcAddress < DestAddress + Count)))
  {
    ZeroMem (Dest, DestMax);
    return EFI_ACCESS_DENIED;
  }

  if (Count != 0) {
    CopyMem (Dest, Src, Count);
  }

  return EFI_SUCCESS;
}

UINTN
EFIAPI
AsciiVSPrintS (
  OUT CHAR8        *Buffer,
  IN  UINTN        BufferSize,
  IN  CONST CHAR8  *Format,
  IN  VA_LIST      Marker
  )
{
  VA_LIST  MarkerCopy;
  UINTN    Count;

  if (IsBadDestSize (BufferSize) || (Buffer == NULL)) {
    return 0;
  }

  if (Format == NULL) {
    Buffer[0] = '\0';
    return 0;
  }

  // Formatting consumes the copy, so the caller's Marker is not advanced.
  VA_COPY (MarkerCopy, Marker);
  Count = AsciiVSPrint (Buffer, BufferSize, Format, MarkerCopy);
  VA_END (MarkerCopy);
  return Count;
}
