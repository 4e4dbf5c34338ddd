/** @file
  The parts of DebugLib that do not depend on where a message goes, shared
  by the serial-port and the status-code instances: DebugPrint over the
  instance's DebugVPrint, DebugClearMemory and the property predicates, all
  from the build's PCDs.
**/
#include <Uefi.h>
#include <Library/DebugLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/PcdLib.h>

VOID
EFIAPI
DebugPrint (
  IN UINTN        ErrorLevel,
  IN CONST CHAR8  *Format,
  ...
  )
{
  VA_LIST  Marker;

  VA_START (Marker, Format);
  DebugVPrint (ErrorLevel, Format, Marker);
  VA_END (Marker);
}

VOID *
EFIAPI
DebugClearMemory (
  OUT VOID  *Buffer,
  IN UINTN  Length
  )
{
  return SetMem (Buffer, Length, FixedPcdGet8 (PcdDebugClearMemoryValue));
}

BOOLEAN EFIAPI DebugAssertEnabled (VOID)
{
  return (FixedPcdGet8 (PcdDebugPropertyMask) & DEBUG_PROPERTY_DEBUG_ASSERT_ENABLED) != 0;
}

BOOLEAN EFIAPI DebugPrintEnabled (VOID)
{
  return (FixedPcdGet8 (PcdDebugPropertyMask) & DEBUG_PROPERTY_DEBUG_PRINT_ENABLED) != 0;
}

BOOLEAN EFIAPI DebugCodeEnabled (VOID)
{
  return (FixedPcdGet8 (PcdDebugPropertyMask) & DEBUG_PROPERTY_DEBUG_CODE_ENABLED) != 0;
}

BOOLEAN EFIAPI DebugClearMemoryEnabled (VOID)
{
  return (FixedPcdGet8 (PcdDebugPropertyMask) & DEBUG_PROPERTY_CLEAR_MEMORY_ENABLED) != 0;
}

BOOLEAN EFIAPI DebugPrintLevelEnabled (UINTN ErrorLevel)
{
  return (ErrorLevel & FixedPcdGet32 (PcdFixedDebugPrintErrorLevel)) != 0;
}
