/** @file
  BaseMemoryLib: copy, fill, compare and scan memory, and GUID helpers.

  Lengths are in bytes. The 16/32/64-bit and N (UINTN) forms handle
  Length / element-size whole elements and ignore a trailing partial one;
  they work at any alignment. A Length of 0 touches nothing; a NULL buffer
  is left alone (the fill and copy forms return it as given).
**/
#ifndef BASE_MEMORY_LIB_H_
#define BASE_MEMORY_LIB_H_

#include <Base.h>

/** Copies Length bytes; the buffers may overlap. Returns DestinationBuffer. */
VOID *EFIAPI CopyMem (OUT VOID *DestinationBuffer, IN CONST VOID *SourceBuffer, IN UINTN Length);

/** Fills Length bytes with Value. Returns Buffer. */
VOID *EFIAPI SetMem (OUT VOID *Buffer, IN UINTN Length, IN UINT8 Value);
VOID *EFIAPI SetMem16 (OUT VOID *Buffer, IN UINTN Length, IN UINT16 Value);
VOID *EFIAPI SetMem32 (OUT VOID *Buffer, IN UINTN Length, IN UINT32 Value);
VOID *EFIAPI SetMem64 (OUT VOID *Buffer, IN UINTN Length, IN UINT64 Value);
VOID *EFIAPI SetMemN (OUT VOID *Buffer, IN UINTN Length, IN UINTN Value);

/** Fills Length bytes with 0. Returns Buffer. */
VOID *EFIAPI ZeroMem (OUT VOID *Buffer, IN UINTN Length);

/** 0 when the buffers are equal, else the first differing byte of
    DestinationBuffer minus that of SourceBuffer (as unsigned bytes). */
INTN EFIAPI CompareMem (IN CONST VOID *DestinationBuffer, IN CONST VOID *SourceBuffer, IN UINTN Length);

/** The first element equal to Value, or NULL. */
VOID *EFIAPI ScanMem8 (IN CONST VOID *Buffer, IN UINTN Length, IN UINT8 Value);
VOID *EFIAPI ScanMem16 (IN CONST VOID *Buffer, IN UINTN Length, IN UINT16 Value);
VOID *EFIAPI ScanMem32 (IN CONST VOID *Buffer, IN UINTN Length, IN UINT32 Value);
VOID *EFIAPI ScanMem64 (IN CONST VOID *Buffer, IN UINTN Length, IN UINT64 Value);
VOID *EFIAPI ScanMemN (IN CONST VOID *Buffer, IN UINTN Length, IN UINTN Value);

/** Copies the GUID; returns DestinationGuid. */
GUID *EFIAPI CopyGuid (OUT GUID *DestinationGuid, IN CONST GUID *SourceGuid);

/** TRUE when the two GUIDs are equal. */
BOOLEAN EFIAPI CompareGuid (IN CONST GUID *Guid1, IN CONST GUID *Guid2);

/** The first GUID-aligned (16-byte step) match of Guid in Buffer, or NULL. */
VOID *EFIAPI ScanGuid (IN CONST VOID *Buffer, IN UINTN Length, IN CONST GUID *Guid);

/** TRUE when all 16 bytes of Guid are 0. */
BOOLEAN EFIAPI IsZeroGuid (IN CONST GUID *Guid);

/** TRUE when all Length bytes are 0 (and for Length 0). */
BOOLEAN EFIAPI IsZeroBuffer (IN CONST VOID *Buffer, IN UINTN Length);

#endif
