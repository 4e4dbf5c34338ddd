// The boot services that belong to no other area: memory, Stall, the
// watchdog, the monotonic count, CRC-32, memory copy and fill, the
// configuration table and ExitBootServices.
#include <cstring>

#include "Guid.h"
#include "Platform.h"

namespace zv {

namespace {

// The owner recorded with the pages comes from this function's own return address, so it has to be
// read here: inside a helper it would point back into this function instead of the firmware code
// that called the service.
EFI_STATUS EFIAPI CoreAllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                    EFI_PHYSICAL_ADDRESS *Memory) {
  Platform &p = Platform::ForBootService("AllocatePages");
  p.Gcd();  // the devices mapped since
  return p.Memory().AllocatePages(Type, MemoryType, Pages, Memory, p.OwnerOf(__builtin_return_address(0)),
                                  p.GetBoard().GetClock().Now());
}

EFI_STATUS EFIAPI CoreFreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  return Platform::ForBootService("FreePages").Memory().FreePages(Memory, Pages);
}

EFI_STATUS EFIAPI CoreGetMemoryMap(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey,
                                   UINTN *DescriptorSize, UINT32 *DescriptorVersion) {
  Platform &p = Platform::ForBootService("GetMemoryMap");
  p.Gcd();  // the devices mapped since
  return p.Memory().GetMemoryMap(MemoryMapSize, MemoryMap, MapKey, DescriptorSize, DescriptorVersion);
}

// Goes through AllocatePoolFor, which takes the owner explicitly, so the caller's address is
// resolved before the call goes any deeper.
EFI_STATUS EFIAPI CoreAllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  Platform &p = Platform::ForBootService("AllocatePool");
  return p.AllocatePoolFor(p.OwnerOf(__builtin_return_address(0)), PoolType, Size, Buffer);
}

EFI_STATUS EFIAPI CoreFreePool(VOID *Buffer) { return Platform::ForBootService("FreePool").Memory().FreePool(Buffer); }

EFI_STATUS EFIAPI CoreStall(UINTN Microseconds) {
  Platform &p = Platform::ForBootService("Stall");
  // No real time passes. The virtual clock moves forward, and its listeners run with it, so timer
  // notify functions above the current TPL can run before Stall returns. The cast comes first so
  // that the product is computed in VirtualTime.
  p.GetBoard().GetClock().Advance(static_cast<VirtualTime>(Microseconds) * kMicrosecond);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CoreSetWatchdogTimer(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize, CHAR16 *WatchdogData) {
  Platform &p = Platform::ForBootService("SetWatchdogTimer");
  // A Timeout of 0 is let through with any code, so a caller can turn the watchdog off with code
  // 0. With Timeout 300, code 0xFFFF is refused and 0x10000 is accepted.
  if (WatchdogCode <= 0xFFFF && Timeout != 0) {
    return EFI_INVALID_PARAMETER;  // codes up to 0xFFFF are the firmware's own
  }
  // The data: a string, optionally followed by binary data.
  std::string data;
  // DataSize counts bytes and the string reader takes characters, so 7 bytes allow at most 3. Less
  // than one whole character leaves the text empty.
  if (WatchdogData != nullptr && DataSize >= sizeof(CHAR16)) {
    data = Ucs2ToUtf8(FromFirmwareString(WatchdogData, DataSize / sizeof(CHAR16)));
  }
  p.SetWatchdog(Timeout, data);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CoreGetNextMonotonicCount(UINT64 *Count) {
  Platform &p = Platform::ForBootService("GetNextMonotonicCount");
  if (Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Count = p.NextMonotonicCount();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CoreCalculateCrc32(VOID *Data, UINTN DataSize, UINT32 *Crc32Out) {
  // The platform returned is not needed, since the checksum depends on the arguments alone. The
  // call still passes through the common entry for boot services.
  Platform::ForBootService("CalculateCrc32");
  if (Data == nullptr || DataSize == 0 || Crc32Out == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Crc32Out = Crc32(Data, DataSize);
  return EFI_SUCCESS;
}

VOID EFIAPI CoreCopyMem(VOID *Destination, VOID *Source, UINTN Length) {
  Platform::ForBootService("CopyMem");
  // A zero length must not reach memmove, because null pointers are not allowed there even when
  // nothing is copied. memmove rather than memcpy, since the two ranges may overlap.
  if (Length != 0) {
    std::memmove(Destination, Source, Length);
  }
}

VOID EFIAPI CoreSetMem(VOID *Buffer, UINTN Size, UINT8 Value) {
  Platform::ForBootService("SetMem");
  if (Size != 0) {
    std::memset(Buffer, Value, Size);
  }
}

EFI_STATUS EFIAPI CoreInstallConfigurationTable(EFI_GUID *Guid, VOID *Table) {
  return Platform::ForBootService("InstallConfigurationTable").InstallConfigurationTable(Guid, Table);
}

EFI_STATUS EFIAPI CoreExitBootServices(EFI_HANDLE ImageHandle, UINTN MapKey) {
  Platform &p = Platform::ForBootService("ExitBootServices");
  // The image handle is checked before the map key, so an unknown image is refused without
  // starting the exit.
  if (p.Images().Find(ImageHandle) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return p.ExitBootServices(MapKey);
}

}  // namespace

// Fills just the memory entries of the table. FillMiscServices, FillEventServices and
// FillDriverModelServices set other entries of the same table.
void FillMemoryServices(EFI_BOOT_SERVICES &bs) {
  bs.AllocatePages = CoreAllocatePages;
  bs.FreePages = CoreFreePages;
  bs.GetMemoryMap = CoreGetMemoryMap;
  bs.AllocatePool = CoreAllocatePool;
  bs.FreePool = CoreFreePool;
}

void FillMiscServices(EFI_BOOT_SERVICES &bs) {
  bs.Stall = CoreStall;
  bs.SetWatchdogTimer = CoreSetWatchdogTimer;
  bs.GetNextMonotonicCount = CoreGetNextMonotonicCount;
  bs.CalculateCrc32 = CoreCalculateCrc32;
  bs.CopyMem = CoreCopyMem;
  bs.SetMem = CoreSetMem;
  bs.InstallConfigurationTable = CoreInstallConfigurationTable;
  bs.ExitBootServices = CoreExitBootServices;
}

}  // namespace zv
