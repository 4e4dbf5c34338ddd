// The runtime services: variables, time, reset, the switch to virtual
// addresses and the high monotonic count. They stay callable after
// ExitBootServices.
#include "Guid.h"
#include "Platform.h"

#include <Board/Failure.h>

namespace zv {

namespace {

// Reading and setting the time both hand the Rtc the board clock's Now(), so the two are measured
// against the same clock.
EFI_STATUS EFIAPI RtGetTime(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities) {
  Platform &p = Platform::ForRuntimeService("GetTime");
  return p.Rtc().GetTime(Time, Capabilities, p.GetBoard().GetClock().Now());
}

EFI_STATUS EFIAPI RtSetTime(EFI_TIME *Time) {
  Platform &p = Platform::ForRuntimeService("SetTime");
  return p.Rtc().SetTime(Time, p.GetBoard().GetClock().Now());
}

EFI_STATUS EFIAPI RtGetWakeupTime(BOOLEAN *, BOOLEAN *, EFI_TIME *) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI RtSetWakeupTime(BOOLEAN, EFI_TIME *) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI RtSetVirtualAddressMap(UINTN MemoryMapSize, UINTN DescriptorSize, UINT32 DescriptorVersion,
                                         EFI_MEMORY_DESCRIPTOR *VirtualMap) {
  Platform &p = Platform::Current();
  // Accepted at runtime and just once: after the switch to virtual mode a further call is refused.
  if (!p.AtRuntime() || p.VirtualMode()) {
    return EFI_UNSUPPORTED;
  }
  // A descriptor may be larger than the structure known here, but not smaller. A null map passes
  // if its size is 0 and yields an empty list.
  if (DescriptorVersion != EFI_MEMORY_DESCRIPTOR_VERSION || DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR) ||
      (VirtualMap == nullptr && MemoryMapSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_MEMORY_DESCRIPTOR> map;
  // Steps by the caller's DescriptorSize, not by sizeof. With 48-byte descriptors and a map of 100
  // bytes, entries are read at 0 and 48, and the last 4 bytes are ignored. The entries are copied,
  // so the switch does not depend on the caller's buffer, which may itself lie in memory that
  // moves.
  for (UINTN offset = 0; offset + DescriptorSize <= MemoryMapSize; offset += DescriptorSize) {
    map.push_back(*reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(reinterpret_cast<UINT8 *>(VirtualMap) + offset));
  }
  return p.SetVirtualAddressMap(std::move(map));
}

EFI_STATUS EFIAPI RtConvertPointer(UINTN DebugDisposition, VOID **Address) {
  Platform &p = Platform::Current();
  // Converting() is true from a successful RuntimeSpace::Begin until Move starts, so the notifies
  // have to run between those two steps.
  if (!p.Booted() || !p.Runtime().Converting()) {
    Fail("ConvertPointer called outside SetVirtualAddressMap: pointers are converted only by the "
         "virtual-address-change notifies");
  }
  return p.Runtime().Convert(DebugDisposition, Address);
}

// The variable services are thin wrappers: ForRuntimeService gets the service's name, and the
// variable store's status goes back to the caller unchanged.
EFI_STATUS EFIAPI RtGetVariable(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 *Attributes, UINTN *DataSize,
                                VOID *Data) {
  return Platform::ForRuntimeService("GetVariable").Variables().Get(VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI RtGetNextVariableName(UINTN *VariableNameSize, CHAR16 *VariableName, EFI_GUID *VendorGuid) {
  return Platform::ForRuntimeService("GetNextVariableName").Variables().GetNextName(VariableNameSize, VariableName, VendorGuid);
}

EFI_STATUS EFIAPI RtSetVariable(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 Attributes, UINTN DataSize,
                                VOID *Data) {
  return Platform::ForRuntimeService("SetVariable").Variables().Set(VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI RtGetNextHighMonotonicCount(UINT32 *HighCount) {
  // Checked first, so a bad call does not advance the count.
  if (HighCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *HighCount = Platform::Current().NextHighMonotonicCount();
  return EFI_SUCCESS;
}

// Does not return to its caller: the reset is recorded, then thrown as a ResetRequest that unwinds
// through the calling image's frames. For an image that has moved, this relies on the unwind
// tables MoveImage registers.
VOID EFIAPI RtResetSystem(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID *ResetData) {
  Platform &p = Platform::Current();
  // The reset data may start with a NUL-terminated string.
  std::string data;
  // DataSize counts bytes and the string is limited in CHAR16 units, so 9 bytes allow 4
  // characters. With fewer than 2 bytes, or no data, the text stays empty.
  if (ResetData != nullptr && DataSize >= sizeof(CHAR16)) {
    data = Ucs2ToUtf8(FromFirmwareString(static_cast<CHAR16 *>(ResetData), DataSize / sizeof(CHAR16)));
  }
  // The return address has to be taken in this function itself, as it identifies the code that
  // asked for the reset; inside a helper it would point back here. Recording must precede the
  // throw, since nothing after it runs.
  p.RecordReset(ResetRecord{p.BootNumber(), ResetType, ResetStatus, data, p.OwnerOf(__builtin_return_address(0)),
                            p.GetBoard().GetClock().Now()});
  throw ResetRequest{ResetType, ResetStatus, data};
}

EFI_STATUS EFIAPI RtUpdateCapsule(EFI_CAPSULE_HEADER **, UINTN, EFI_PHYSICAL_ADDRESS) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI RtQueryCapsuleCapabilities(EFI_CAPSULE_HEADER **, UINTN, UINT64 *, EFI_RESET_TYPE *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI RtQueryVariableInfo(UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                                      UINT64 *RemainingVariableStorageSize, UINT64 *MaximumVariableSize) {
  return Platform::ForRuntimeService("QueryVariableInfo").Variables().QueryInfo(Attributes, MaximumVariableStorageSize,
                                                   RemainingVariableStorageSize, MaximumVariableSize);
}

}  // namespace

// Sets the service pointers and nothing else: the table's header, with its checksum, is left for
// the caller to complete once the pointers are in place.
void FillRuntimeServices(EFI_RUNTIME_SERVICES &rt) {
  rt.GetTime = RtGetTime;
  rt.SetTime = RtSetTime;
  rt.GetWakeupTime = RtGetWakeupTime;
  rt.SetWakeupTime = RtSetWakeupTime;
  rt.SetVirtualAddressMap = RtSetVirtualAddressMap;
  rt.ConvertPointer = RtConvertPointer;
  rt.GetVariable = RtGetVariable;
  rt.GetNextVariableName = RtGetNextVariableName;
  rt.SetVariable = RtSetVariable;
  rt.GetNextHighMonotonicCount = RtGetNextHighMonotonicCount;
  rt.ResetSystem = RtResetSystem;
  rt.UpdateCapsule = RtUpdateCapsule;
  rt.QueryCapsuleCapabilities = RtQueryCapsuleCapabilities;
  rt.QueryVariableInfo = RtQueryVariableInfo;
}

}  // namespace zv
