/** @file
  Definitions shared by the boot-time and runtime parts of the UEFI
  specification: memory types, the table header, variable attributes,
  reset types and capsules.
**/
#ifndef UEFI_MULTI_PHASE_H_
#define UEFI_MULTI_PHASE_H_

#include <Uefi/UefiBaseType.h>

/* Gives firmware, loaders and the operating system one set of numbers and record layouts to
   exchange. Memory types travel in allocation calls and memory maps, while the table header opens
   the system table and both service tables. Enumerators take their values from position, so
   inserting one in the middle would renumber those after it: EfiConventionalMemory must stay 7. */
typedef enum {
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
  EfiUnusableMemory,
  EfiACPIReclaimMemory,
  EfiACPIMemoryNVS,
  EfiMemoryMappedIO,
  EfiMemoryMappedIOPortSpace,
  EfiPalCode,
  EfiPersistentMemory,
  EfiUnacceptedMemoryType,
  EfiMaxMemoryType
} EFI_MEMORY_TYPE;

/* The width matters because enum arguments and out-parameters cross the binary interface. */
static_assert (sizeof (EFI_MEMORY_TYPE) == 4, "enum is 32-bit");

typedef enum {
  EfiResetCold,
  EfiResetWarm,
  EfiResetShutdown,
  EfiResetPlatformSpecific
} EFI_RESET_TYPE;

typedef struct {
  UINT64  Signature;
  UINT32  Revision;
  UINT32  HeaderSize;
  /* Computed over HeaderSize bytes with this field taken as zero, so changing a table means
     recomputing it. */
  UINT32  CRC32;
  UINT32  Reserved;
} EFI_TABLE_HEADER;

static_assert (sizeof (EFI_TABLE_HEADER) == 24, "EFI_TABLE_HEADER layout");

#define EFI_VARIABLE_NON_VOLATILE                           0x00000001
#define EFI_VARIABLE_BOOTSERVICE_ACCESS                     0x00000002
#define EFI_VARIABLE_RUNTIME_ACCESS                         0x00000004
#define EFI_VARIABLE_HARDWARE_ERROR_RECORD                  0x00000008
#define EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS             0x00000010
#define EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS  0x00000020
#define EFI_VARIABLE_APPEND_WRITE                           0x00000040
#define EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS          0x00000080

typedef struct {
  EFI_GUID  CapsuleGuid;
  /* Can exceed this structure's size; the payload starts HeaderSize bytes in. */
  UINT32    HeaderSize;
  UINT32    Flags;
  UINT32    CapsuleImageSize;
} EFI_CAPSULE_HEADER;

#endif
