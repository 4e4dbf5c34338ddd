/*
 * Lets UEFI driver code run as an ordinary host process by supplying boot services, runtime
 * services, console graphics and a SPI flash protocol. Constructing a Firmware fills the service
 * tables with the functions here and points gST, gBS, gRT and gZvHost at its own members;
 * destroying it clears them again. The service calls carry no context, so the functions find their
 * state through Firmware::Current(), and only one Firmware should exist at a time. They keep what
 * was asked of them, such as pool blocks, Blt calls, variables, flash calls and resets, for a test
 * to inspect, and read fields a test sets to make calls fail.
 */
#include "FakeFirmware.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <Library/HostServicesLib.h>
#include <Library/PlatformLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace fake {

namespace {

// Not owned: it points at the Firmware built last, and any Firmware's destructor sets it back to
// null.
Firmware *gCurrent = nullptr;

// Copies a rectangle from a buffer to the screen array, the one operation supported. The call is
// recorded before it is checked, so refused calls show up in blts as well. A gop must be set, as
// it is used without a test.
EFI_STATUS EFIAPI FakeBlt(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer,
                          EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation, UINTN SourceX, UINTN SourceY,
                          UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta) {
  Gop &gop = *Firmware::Current().gop;
  gop.blts.push_back({Operation, SourceX, SourceY, DestinationX, DestinationY, Width, Height, Delta});
  if (Operation != EfiBltBufferToVideo || BltBuffer == nullptr || Width == 0 || Height == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // As a real GOP: the rectangle must lie on the screen.
  if (DestinationX + Width > gop.info.HorizontalResolution || DestinationY + Height > gop.info.VerticalResolution) {
    return EFI_INVALID_PARAMETER;
  }
  // Zero means tightly packed rows: a width of 10 gives 40 bytes. The record above keeps the 0 the
  // caller passed.
  if (Delta == 0) {
    Delta = Width * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  }
  for (UINTN y = 0; y < Height; y++) {
    // Delta counts bytes while SourceX counts pixels, hence the step through a byte pointer.
    auto *row = reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(reinterpret_cast<UINT8 *>(BltBuffer) +
                                                                  (SourceY + y) * Delta);
    for (UINTN x = 0; x < Width; x++) {
      gop.screen[(DestinationY + y) * gop.info.HorizontalResolution + DestinationX + x] = row[SourceX + x];
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeAllocatePool(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  Firmware &fw = Firmware::Current();
  // Noted before any refusal, so a test can see a request that was never granted.
  fw.largestRequest = std::max(fw.largestRequest, static_cast<size_t>(Size));
  if (fw.failAllocations || Size > Firmware::kPoolLimit) {
    return EFI_OUT_OF_RESOURCES;
  }
  // A request for 0 bytes still gets a block of its own, so it can be tracked and freed like the
  // rest.
  void *p = std::malloc(Size == 0 ? 1 : Size);
  if (p == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memset(p, 0xAF, Size);  // stale bytes, as pool memory has
  fw.pool[p] = Size;
  fw.allocations++;
  *Buffer = p;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFreePool(VOID *Buffer) {
  Firmware &fw = Firmware::Current();
  // Unknown pointers, including a block freed twice, are counted and never reach free(), so the
  // test goes on and can report them.
  if (fw.pool.erase(Buffer) == 0) {
    fw.badFrees++;
    return EFI_INVALID_PARAMETER;
  }
  std::free(Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeHandleProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
  Firmware &fw = Firmware::Current();
  // GUIDs are compared by content, since the caller may pass its own copy. Without a gop the
  // console has no graphics, which lets a test run the driver without a screen.
  if (Handle == fw.consoleOut && std::memcmp(Protocol, &gEfiGraphicsOutputProtocolGuid, sizeof(EFI_GUID)) == 0 &&
      fw.gop) {
    *Interface = &fw.gop->protocol;
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FakeLocateProtocol(EFI_GUID *Protocol, VOID *, VOID **Interface) {
  Firmware &fw = Firmware::Current();
  if (std::memcmp(Protocol, &gZorvSpiFlashProtocolGuid, sizeof(EFI_GUID)) == 0 && fw.chip) {
    *Interface = &fw.spiFlash;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FakeStall(UINTN Microseconds) {
  Firmware::Current().board.Delay(static_cast<uint64_t>(Microseconds) * 1000);
  return EFI_SUCCESS;
}

// Variables are looked up by name alone; the vendor GUID is ignored. A buffer that is too small
// gets the needed size back and no data. The attributes are the same three for every variable,
// whatever was passed when it was set.
EFI_STATUS EFIAPI FakeGetVariable(CHAR16 *Name, EFI_GUID *, UINT32 *Attributes, UINTN *DataSize, VOID *Data) {
  Firmware &fw = Firmware::Current();
  auto it = fw.variables.find(Name);
  if (it == fw.variables.end()) {
    return EFI_NOT_FOUND;
  }
  if (*DataSize < it->second.size()) {
    *DataSize = it->second.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  *DataSize = it->second.size();
  std::memcpy(Data, it->second.data(), it->second.size());
  if (Attributes != nullptr) {
    *Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeSetVariable(CHAR16 *Name, EFI_GUID *, UINT32, UINTN DataSize, VOID *Data) {
  Firmware &fw = Firmware::Current();
  // A forced error leaves the stored variables as they were.
  if (EFI_ERROR(fw.setVariableStatus)) {
    return fw.setVariableStatus;
  }
  // Setting a variable to no data deletes it, as UEFI defines.
  if (DataSize == 0) {
    return fw.variables.erase(Name) != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
  auto *bytes = static_cast<UINT8 *>(Data);
  fw.variables[Name].assign(bytes, bytes + DataSize);
  return EFI_SUCCESS;
}

// Records the reset and returns, which a real reset does not, so the code after the call keeps
// running in a test.
VOID EFIAPI FakeResetSystem(EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN, VOID *) {
  Firmware::Current().resets.push_back({Type, Status});
}

EFI_STATUS SpiStatus(bool ok) { return ok ? EFI_SUCCESS : EFI_DEVICE_ERROR; }

EFI_STATUS EFIAPI SpiErase(ZORV_SPI_FLASH_PROTOCOL *, UINT32 Offset, UINT32 Length) {
  Firmware &fw = Firmware::Current();
  fw.flashCalls.push_back("Erase " + zv::Hex(Offset));
  bool ok = true;
  for (UINT32 done = 0; done < Length; done += zv::SpiNorFlash::kBlockSize) {
    // EraseBlock stands before ok so that the remaining blocks are still erased after one fails. A
    // length that is not a multiple of the block size erases the whole last block.
    ok = fw.chip->EraseBlock(Offset + done) && ok;
  }
  return SpiStatus(ok);
}

EFI_STATUS EFIAPI SpiWrite(ZORV_SPI_FLASH_PROTOCOL *, UINT32 Offset, UINT8 *Buffer, UINT32 Length) {
  Firmware &fw = Firmware::Current();
  fw.flashCalls.push_back("Write " + zv::Hex(Offset));
  return SpiStatus(fw.chip->Program(Offset, Buffer, Length));
}

EFI_STATUS EFIAPI SpiRead(ZORV_SPI_FLASH_PROTOCOL *, UINT32 Offset, UINT8 *Buffer, UINT32 Length) {
  Firmware &fw = Firmware::Current();
  fw.flashCalls.push_back("Read " + zv::Hex(Offset));
  EFI_STATUS status = SpiStatus(fw.chip->ReadArray(Offset, Buffer, Length));
  // A queued status replaces the chip's own result, one for each read, while the buffer has
  // already been filled.
  if (!fw.readStatuses.empty()) {
    status = fw.readStatuses.front();
    fw.readStatuses.pop_front();
  }
  return status;
}

// Built from the two calls above, so flashCalls shows an Erase and then a Write, or the Erase
// alone if it failed.
EFI_STATUS EFIAPI SpiEraseWrite(ZORV_SPI_FLASH_PROTOCOL *This, UINT32 Offset, UINT8 *Buffer, UINT32 Length) {
  EFI_STATUS status = SpiErase(This, Offset, Length);
  return EFI_ERROR(status) ? status : SpiWrite(This, Offset, Buffer, Length);
}

}  // namespace

Gop::Gop(UINT32 width, UINT32 height) : screen(static_cast<size_t>(width) * height) {
  info.HorizontalResolution = width;
  info.VerticalResolution = height;
  info.PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
  info.PixelsPerScanLine = width;
  mode.MaxMode = 1;
  // Mode and info are members of this same object, so a copied Gop would still point into the
  // original.
  mode.Info = &info;
  mode.SizeOfInfo = sizeof(info);
  protocol.Blt = FakeBlt;
  protocol.Mode = &mode;
}

// Installs everything except a Gop, which a test adds when it wants a screen.
Firmware::Firmware() {
  gCurrent = this;
  gZvHost = board.HostServices();

  // The board maps the SoC's GPIO controllers and pin multiplexers itself.
  gpio1 = board.Soc().cpuGpio1;
  iomux = board.Soc().cpuIomux;

  bs.AllocatePool = FakeAllocatePool;
  bs.FreePool = FakeFreePool;
  bs.HandleProtocol = FakeHandleProtocol;
  bs.LocateProtocol = FakeLocateProtocol;
  bs.Stall = FakeStall;
  rt.GetVariable = FakeGetVariable;
  rt.SetVariable = FakeSetVariable;
  rt.ResetSystem = FakeResetSystem;
  st.BootServices = &bs;
  st.RuntimeServices = &rt;
  st.ConsoleOutHandle = consoleOut;

  gST = &st;
  gBS = &bs;
  gRT = &rt;

  chip = std::make_unique<zv::SpiNorFlash>(board.GetClock());
  spiFlash.Erase = SpiErase;
  spiFlash.Write = SpiWrite;
  spiFlash.Read = SpiRead;
  spiFlash.EraseWrite = SpiEraseWrite;
}

Firmware::~Firmware() {
  // Frees what the code under test left behind, so a leak has to be checked before this point.
  for (auto &[p, size] : pool) {
    std::free(p);
  }
  gST = nullptr;
  gBS = nullptr;
  gRT = nullptr;
  gZvHost = nullptr;
  gCurrent = nullptr;
}

Firmware &Firmware::Current() {
  // Throws when a service is called with no Firmware alive, which is clearer than a null
  // dereference.
  if (gCurrent == nullptr) {
    throw std::logic_error("no fake firmware");
  }
  return *gCurrent;
}

}  // namespace fake
