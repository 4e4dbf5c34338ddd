// The DXE services table. The host platform has no global coherency domain
// to manage: memory-space calls answer from the board's bus map (device
// ranges are MMIO, the rest system memory) and accept attribute changes;
// I/O space and the dispatcher have nothing to offer.
#include "Platform.h"

namespace zv {

namespace {

EFI_STATUS EFIAPI DsAddMemorySpace(EFI_GCD_MEMORY_TYPE Type, EFI_PHYSICAL_ADDRESS, UINT64 Length, UINT64) {
  return (Type >= EfiGcdMemoryTypeMaximum || Length == 0) ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS EFIAPI DsAllocateMemorySpace(EFI_GCD_ALLOCATE_TYPE Type, EFI_GCD_MEMORY_TYPE, UINTN, UINT64 Length,
                                        EFI_PHYSICAL_ADDRESS *BaseAddress, EFI_HANDLE ImageHandle, EFI_HANDLE) {
  if (BaseAddress == nullptr || ImageHandle == nullptr || Length == 0 || Type >= EfiGcdMaxAllocateType) {
    return EFI_INVALID_PARAMETER;
  }
  return (Type == EfiGcdAllocateAddress) ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI DsFreeMemorySpace(EFI_PHYSICAL_ADDRESS, UINT64) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI DsRemoveMemorySpace(EFI_PHYSICAL_ADDRESS, UINT64) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI DsGetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS BaseAddress,
                                             EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Descriptor) {
  if (Descriptor == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const Bus::Mapping *m = Platform::Current().GetBoard().GetBus().Find(BaseAddress);
  *Descriptor = EFI_GCD_MEMORY_SPACE_DESCRIPTOR{};
  if (m != nullptr) {
    *Descriptor = {m->base, m->size, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME, EFI_MEMORY_UC, EfiGcdMemoryTypeMemoryMappedIo,
                   nullptr, nullptr};
  } else {
    *Descriptor = {BaseAddress & ~static_cast<UINT64>(EFI_PAGE_MASK), EFI_PAGE_SIZE,
                   EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB | EFI_MEMORY_RUNTIME,
                   EFI_MEMORY_WB, EfiGcdMemoryTypeSystemMemory, nullptr, nullptr};
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DsSetMemorySpaceAttributes(EFI_PHYSICAL_ADDRESS, UINT64 Length, UINT64) {
  return Length == 0 ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS EFIAPI DsSetMemorySpaceCapabilities(EFI_PHYSICAL_ADDRESS, UINT64 Length, UINT64) {
  return Length == 0 ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS EFIAPI DsGetMemorySpaceMap(UINTN *NumberOfDescriptors, EFI_GCD_MEMORY_SPACE_DESCRIPTOR **MemorySpaceMap) {
  if (NumberOfDescriptors == nullptr || MemorySpaceMap == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Platform &p = Platform::Current();
  const auto &mappings = p.GetBoard().GetBus().Mappings();
  VOID *buffer = nullptr;
  EFI_STATUS status = p.AllocatePoolFor(p.OwnerOf(__builtin_return_address(0)), EfiBootServicesData,
                                        mappings.size() * sizeof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR), &buffer);
  if (EFI_ERROR(status)) {
    return status;
  }
  auto *out = static_cast<EFI_GCD_MEMORY_SPACE_DESCRIPTOR *>(buffer);
  for (size_t i = 0; i < mappings.size(); i++) {
    out[i] = {mappings[i].base, mappings[i].size, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME, EFI_MEMORY_UC,
              EfiGcdMemoryTypeMemoryMappedIo, nullptr, nullptr};
  }
  *NumberOfDescriptors = mappings.size();
  *MemorySpaceMap = out;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DsAddIoSpace(EFI_GCD_IO_TYPE, EFI_PHYSICAL_ADDRESS, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI DsAllocateIoSpace(EFI_GCD_ALLOCATE_TYPE, EFI_GCD_IO_TYPE, UINTN, UINT64, EFI_PHYSICAL_ADDRESS *,
                                    EFI_HANDLE, EFI_HANDLE) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI DsFreeIoSpace(EFI_PHYSICAL_ADDRESS, UINT64) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI DsRemoveIoSpace(EFI_PHYSICAL_ADDRESS, UINT64) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI DsGetIoSpaceDescriptor(EFI_PHYSICAL_ADDRESS, EFI_GCD_IO_SPACE_DESCRIPTOR *Descriptor) {
  return Descriptor == nullptr ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI DsGetIoSpaceMap(UINTN *NumberOfDescriptors, EFI_GCD_IO_SPACE_DESCRIPTOR **IoSpaceMap) {
  if (NumberOfDescriptors == nullptr || IoSpaceMap == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *NumberOfDescriptors = 0;
  *IoSpaceMap = nullptr;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI DsDispatch(VOID) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI DsSchedule(EFI_HANDLE, CONST EFI_GUID *) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI DsTrust(EFI_HANDLE, CONST EFI_GUID *) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI DsProcessFirmwareVolume(CONST VOID *, UINTN, EFI_HANDLE *) { return EFI_UNSUPPORTED; }

}  // namespace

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
