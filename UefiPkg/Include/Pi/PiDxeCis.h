/** @file
  DXE services table of the PI specification (volume 2).
**/
#ifndef PI_DXE_CIS_H_
#define PI_DXE_CIS_H_

#include <Uefi.h>

// Types the table through which DXE code manages the Global Coherency Domain, the map of memory
// and I/O address space, and steers the dispatcher. Ranges are added, allocated, freed and removed
// through service pointers held in one EFI_DXE_SERVICES structure, and descriptors report the
// state of a range. The table is found in the system configuration table under its GUID. Member
// order is a binary contract with the DXE core, so the assertions pin the layout.
typedef enum {
  EfiGcdMemoryTypeNonExistent,
  EfiGcdMemoryTypeReserved,
  EfiGcdMemoryTypeSystemMemory,
  EfiGcdMemoryTypeMemoryMappedIo,
  EfiGcdMemoryTypePersistent,
  EfiGcdMemoryTypeMoreReliable,
  EfiGcdMemoryTypeUnaccepted,
  EfiGcdMemoryTypeMaximum
} EFI_GCD_MEMORY_TYPE;

typedef enum {
  EfiGcdIoTypeNonExistent,
  EfiGcdIoTypeReserved,
  EfiGcdIoTypeIo,
  EfiGcdIoTypeMaximum
} EFI_GCD_IO_TYPE;

// The MaxAddress modes and EfiGcdAllocateAddress read *BaseAddress as input, a ceiling or the
// exact base; the Any modes use it for output alone.
typedef enum {
  EfiGcdAllocateAnySearchBottomUp,
  EfiGcdAllocateMaxAddressSearchBottomUp,
  EfiGcdAllocateAddress,
  EfiGcdAllocateAnySearchTopDown,
  EfiGcdAllocateMaxAddressSearchTopDown,
  EfiGcdMaxAllocateType
} EFI_GCD_ALLOCATE_TYPE;

// Capabilities lists what the range can support and Attributes what is in force now, so attributes
// must stay within capabilities. ImageHandle and DeviceHandle record who allocated the range.
typedef struct {
  EFI_PHYSICAL_ADDRESS  BaseAddress;
  UINT64                Length;
  UINT64                Capabilities;
  UINT64                Attributes;
  EFI_GCD_MEMORY_TYPE   GcdMemoryType;
  EFI_HANDLE            ImageHandle;
  EFI_HANDLE            DeviceHandle;
} EFI_GCD_MEMORY_SPACE_DESCRIPTOR;

typedef struct {
  EFI_PHYSICAL_ADDRESS  BaseAddress;
  UINT64                Length;
  EFI_GCD_IO_TYPE       GcdIoType;
  EFI_HANDLE            ImageHandle;
  EFI_HANDLE            DeviceHandle;
} EFI_GCD_IO_SPACE_DESCRIPTOR;

typedef EFI_STATUS (EFIAPI *EFI_ADD_MEMORY_SPACE)(EFI_GCD_MEMORY_TYPE GcdMemoryType, EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length, UINT64 Capabilities);
// Alignment is a power-of-two exponent, not a byte count: 12 asks for a 4 KiB boundary.
typedef EFI_STATUS (EFIAPI *EFI_ALLOCATE_MEMORY_SPACE)(EFI_GCD_ALLOCATE_TYPE GcdAllocateType, EFI_GCD_MEMORY_TYPE GcdMemoryType, UINTN Alignment, UINT64 Length, EFI_PHYSICAL_ADDRESS *BaseAddress, EFI_HANDLE ImageHandle, EFI_HANDLE DeviceHandle);
typedef EFI_STATUS (EFIAPI *EFI_FREE_MEMORY_SPACE)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
// Removal takes the range out of the map, whereas freeing keeps it there for another allocation.
typedef EFI_STATUS (EFIAPI *EFI_REMOVE_MEMORY_SPACE)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
typedef EFI_STATUS (EFIAPI *EFI_GET_MEMORY_SPACE_DESCRIPTOR)(EFI_PHYSICAL_ADDRESS BaseAddress, EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Descriptor);
typedef EFI_STATUS (EFIAPI *EFI_SET_MEMORY_SPACE_ATTRIBUTES)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length, UINT64 Attributes);
typedef EFI_STATUS (EFIAPI *EFI_SET_MEMORY_SPACE_CAPABILITIES)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length, UINT64 Capabilities);
// The service allocates the descriptor array from pool and returns it through the double pointer;
// the caller frees it.
typedef EFI_STATUS (EFIAPI *EFI_GET_MEMORY_SPACE_MAP)(UINTN *NumberOfDescriptors, EFI_GCD_MEMORY_SPACE_DESCRIPTOR **MemorySpaceMap);
typedef EFI_STATUS (EFIAPI *EFI_ADD_IO_SPACE)(EFI_GCD_IO_TYPE GcdIoType, EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
typedef EFI_STATUS (EFIAPI *EFI_ALLOCATE_IO_SPACE)(EFI_GCD_ALLOCATE_TYPE GcdAllocateType, EFI_GCD_IO_TYPE GcdIoType, UINTN Alignment, UINT64 Length, EFI_PHYSICAL_ADDRESS *BaseAddress, EFI_HANDLE ImageHandle, EFI_HANDLE DeviceHandle);
typedef EFI_STATUS (EFIAPI *EFI_FREE_IO_SPACE)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
typedef EFI_STATUS (EFIAPI *EFI_REMOVE_IO_SPACE)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
typedef EFI_STATUS (EFIAPI *EFI_GET_IO_SPACE_DESCRIPTOR)(EFI_PHYSICAL_ADDRESS BaseAddress, EFI_GCD_IO_SPACE_DESCRIPTOR *Descriptor);
typedef EFI_STATUS (EFIAPI *EFI_GET_IO_SPACE_MAP)(UINTN *NumberOfDescriptors, EFI_GCD_IO_SPACE_DESCRIPTOR **IoSpaceMap);
typedef EFI_STATUS (EFIAPI *EFI_DISPATCH)(VOID);
typedef EFI_STATUS (EFIAPI *EFI_SCHEDULE)(EFI_HANDLE FirmwareVolumeHandle, CONST EFI_GUID *FileName);
typedef EFI_STATUS (EFIAPI *EFI_TRUST)(EFI_HANDLE FirmwareVolumeHandle, CONST EFI_GUID *FileName);
// Takes a volume already in memory and returns the handle that Schedule and Trust need to name a
// file in it.
typedef EFI_STATUS (EFIAPI *EFI_PROCESS_FIRMWARE_VOLUME)(CONST VOID *FirmwareVolumeHeader, UINTN Size, EFI_HANDLE *FirmwareVolumeHandle);

#define DXE_SERVICES_SIGNATURE  0x565245535f455844ULL

typedef struct {
  EFI_TABLE_HEADER                   Hdr;
  EFI_ADD_MEMORY_SPACE               AddMemorySpace;
  EFI_ALLOCATE_MEMORY_SPACE          AllocateMemorySpace;
  EFI_FREE_MEMORY_SPACE              FreeMemorySpace;
  EFI_REMOVE_MEMORY_SPACE            RemoveMemorySpace;
  EFI_GET_MEMORY_SPACE_DESCRIPTOR    GetMemorySpaceDescriptor;
  EFI_SET_MEMORY_SPACE_ATTRIBUTES    SetMemorySpaceAttributes;
  EFI_GET_MEMORY_SPACE_MAP           GetMemorySpaceMap;
  EFI_ADD_IO_SPACE                   AddIoSpace;
  EFI_ALLOCATE_IO_SPACE              AllocateIoSpace;
  EFI_FREE_IO_SPACE                  FreeIoSpace;
  EFI_REMOVE_IO_SPACE                RemoveIoSpace;
  EFI_GET_IO_SPACE_DESCRIPTOR        GetIoSpaceDescriptor;
  EFI_GET_IO_SPACE_MAP               GetIoSpaceMap;
  EFI_DISPATCH                       Dispatch;
  EFI_SCHEDULE                       Schedule;
  EFI_TRUST                          Trust;
  EFI_PROCESS_FIRMWARE_VOLUME        ProcessFirmwareVolume;
  // Sits last rather than beside the attributes service; moving it up there would shift the
  // pointers after it.
  EFI_SET_MEMORY_SPACE_CAPABILITIES  SetMemorySpaceCapabilities;
} EFI_DXE_SERVICES;

typedef EFI_DXE_SERVICES DXE_SERVICES;

// With a 24-byte header and 8-byte pointers, Dispatch follows 13 pointers: 0x18 + 13 * 8 = 0x80.
// All 18 pointers end at 0x18 + 18 * 8 = 0xA8. A build with 4-byte pointers stops here.
static_assert (OFFSET_OF (EFI_DXE_SERVICES, AddMemorySpace) == 0x18, "DXE services layout");
static_assert (OFFSET_OF (EFI_DXE_SERVICES, Dispatch) == 0x80, "DXE services layout");
static_assert (sizeof (EFI_DXE_SERVICES) == 0xA8, "DXE services layout");

inline EFI_GUID gEfiDxeServicesTableGuid = { 0x5ad34ba, 0x6f02, 0x4214, { 0x95, 0x2e, 0x4d, 0xa0, 0x39, 0x8e, 0x2b, 0xb9 } };

// HOB list in the configuration table.
inline EFI_GUID gEfiHobListGuid = { 0x7739f24c, 0x93d7, 0x11d4, { 0x9a, 0x3a, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d } };

#endif
