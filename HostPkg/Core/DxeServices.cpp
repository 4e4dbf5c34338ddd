// The DXE services table. The memory-space calls work on the boot's global
// coherency domain (MemorySpace: the board's memory ranges and devices);
// I/O space and the dispatcher have nothing to offer.
#include <algorithm>

#include "Platform.h"

namespace zv {

namespace {

// Names the service at the common boot service entry and returns the memory space that the calls
// below work on.
MemorySpace &Gcd(const char *service) { return Platform::ForBootService(service).Gcd(); }

// This call and the other plain memory-space calls add no checks of their own: the arguments go on
// unchanged and the status comes back from MemorySpace.
EFI_STATUS EFIAPI DsAddMemorySpace(EFI_GCD_MEMORY_TYPE Type, EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                   UINT64 Capabilities) {
  return Gcd("AddMemorySpace").Add(Type, BaseAddress, Length, Capabilities);
}

EFI_STATUS EFIAPI DsAllocateMemorySpace(EFI_GCD_ALLOCATE_TYPE Type, EFI_GCD_MEMORY_TYPE MemoryType, UINTN Alignment,
                                        UINT64 Length, EFI_PHYSICAL_ADDRESS *BaseAddress, EFI_HANDLE ImageHandle,
                                        EFI_HANDLE DeviceHandle) {
  return Gcd("AllocateMemorySpace")
      .Allocate(Type, MemoryType, Alignment, Length, BaseAddress, ImageHandle, DeviceHandle);
}

EFI_STATUS EFIAPI DsFreeMemorySpace(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length) {
  return Gcd("FreeMemorySpace").Free(BaseAddress, Length);
}

EFI_STATUS EFIAPI DsRemoveMemorySpace(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length) {
  // Fetched before the overlap test, so the service entry is passed and Platform::Current() can be
  // used directly below. A zero Length skips the test and is left for Remove to judge.
  MemorySpace &space = Gcd("RemoveMemorySpace");
  // Memory the firmware has allocated stays.
  if (Length != 0 && Platform::Current().Memory().Overlaps(BaseAddress, Length)) {
    return EFI_ACCESS_DENIED;
  }
  return space.Remove(BaseAddress, Length);
}

EFI_STATUS EFIAPI DsGetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS BaseAddress,
                                             EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Descriptor) {
  return Gcd("GetMemorySpaceDescriptor").Descriptor(BaseAddress, Descriptor);
}

EFI_STATUS EFIAPI DsSetMemorySpaceAttributes(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length, UINT64 Attributes) {
  return Gcd("SetMemorySpaceAttributes").SetAttributes(BaseAddress, Length, Attributes);
}

EFI_STATUS EFIAPI DsSetMemorySpaceCapabilities(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length, UINT64 Capabilities) {
  return Gcd("SetMemorySpaceCapabilities").SetCapabilities(BaseAddress, Length, Capabilities);
}

// Returns the map in a pool buffer that passes to the caller, who releases it with FreePool. Both
// outputs are written together at the end, so a failed allocation leaves them as they were.
EFI_STATUS EFIAPI DsGetMemorySpaceMap(UINTN *NumberOfDescriptors, EFI_GCD_MEMORY_SPACE_DESCRIPTOR **MemorySpaceMap) {
  if (NumberOfDescriptors == nullptr || MemorySpaceMap == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The map is held in a local copy, so the size asked of the pool and the number of descriptors
  // copied agree, even if the allocation changes the memory space. Three descriptors need 3 *
  // sizeof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR) bytes.
  const std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> map = Gcd("GetMemorySpaceMap").Map();
  Platform &p = Platform::Current();
  VOID *buffer = nullptr;
  // The buffer is charged to the firmware code that called this service, so the return address
  // must be taken in this function.
  EFI_STATUS status = p.AllocatePoolFor(p.OwnerOf(__builtin_return_address(0)), EfiBootServicesData,
                                        map.size() * sizeof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR), &buffer);
  if (EFI_ERROR(status)) {
    return status;
  }
  std::copy(map.begin(), map.end(), static_cast<EFI_GCD_MEMORY_SPACE_DESCRIPTOR *>(buffer));
  *NumberOfDescriptors = map.size();
  *MemorySpaceMap = static_cast<EFI_GCD_MEMORY_SPACE_DESCRIPTOR *>(buffer);
  return EFI_SUCCESS;
}

// I/O space is a fixed empty set. Adding or allocating is unsupported, and since no range can
// exist, freeing, removing or looking one up finds nothing. These calls skip the boot service
// entry and touch no platform state.
EFI_STATUS EFIAPI DsAddIoSpace(EFI_GCD_IO_TYPE, EFI_PHYSICAL_ADDRESS, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI DsAllocateIoSpace(EFI_GCD_ALLOCATE_TYPE, EFI_GCD_IO_TYPE, UINTN, UINT64, EFI_PHYSICAL_ADDRESS *,
                                    EFI_HANDLE, EFI_HANDLE) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI DsFreeIoSpace(EFI_PHYSICAL_ADDRESS, UINT64) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI DsRemoveIoSpace(EFI_PHYSICAL_ADDRESS, UINT64) { return EFI_NOT_FOUND; }
// A null output pointer is reported first, so a bad call can be told from a lookup that found
// nothing.
EFI_STATUS EFIAPI DsGetIoSpaceDescriptor(EFI_PHYSICAL_ADDRESS, EFI_GCD_IO_SPACE_DESCRIPTOR *Descriptor) {
  return Descriptor == nullptr ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
}
// An empty map is a success, not an error: the count is 0 and the pointer null, so a caller's loop
// runs zero times and there is no buffer to free.
EFI_STATUS EFIAPI DsGetIoSpaceMap(UINTN *NumberOfDescriptors, EFI_GCD_IO_SPACE_DESCRIPTOR **IoSpaceMap) {
  if (NumberOfDescriptors == nullptr || IoSpaceMap == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *NumberOfDescriptors = 0;
  *IoSpaceMap = nullptr;
  return EFI_SUCCESS;
}
// Nothing waits in a dispatcher queue here, since the boot loop loads and starts drivers by name
// through Platform::Dispatch. EFI_NOT_FOUND tells the caller that no driver was dispatched.
EFI_STATUS EFIAPI DsDispatch(VOID) { return EFI_NOT_FOUND; }
// Schedule and Trust look for a driver in a firmware volume, and none is tracked, so any handle
// and name is not found.
EFI_STATUS EFIAPI DsSchedule(EFI_HANDLE, CONST EFI_GUID *) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI DsTrust(EFI_HANDLE, CONST EFI_GUID *) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI DsProcessFirmwareVolume(CONST VOID *, UINTN, EFI_HANDLE *) { return EFI_UNSUPPORTED; }

}  // namespace

// The I/O and dispatcher entries are filled as well, so firmware calling them gets a status
// instead of jumping through an unset pointer.
void FillDxeServices(EFI_DXE_SERVICES &ds) {
  ds.AddMemorySpace = DsAddMemorySpace;
  ds.AllocateMemorySpace = DsAllocateMemorySpace;
  ds.FreeMemorySpace = DsFreeMemorySpace;
  ds.RemoveMemorySpace = DsRemoveMemorySpace;
  ds.GetMemorySpaceDescriptor = DsGetMemorySpaceDescriptor;
  ds.SetMemorySpaceAttributes = DsSetMemorySpaceAttributes;
  ds.GetMemorySpaceMap = DsGetMemorySpaceMap;
  ds.AddIoSpace = DsAddIoSpace;
  ds.AllocateIoSpace = DsAllocateIoSpace;
  ds.FreeIoSpace = DsFreeIoSpace;
  ds.RemoveIoSpace = DsRemoveIoSpace;
  ds.GetIoSpaceDescriptor = DsGetIoSpaceDescriptor;
  ds.GetIoSpaceMap = DsGetIoSpaceMap;
  ds.Dispatch = DsDispatch;
  ds.Schedule = DsSchedule;
  ds.Trust = DsTrust;
  ds.ProcessFirmwareVolume = DsProcessFirmwareVolume;
  ds.SetMemorySpaceCapabilities = DsSetMemorySpaceCapabilities;
}

}  // namespace zv
