// EFI_PCI_IO_PROTOCOL of the PCI bus stand-in: the members as the UEFI
// specification gives them, over the board's bus.
#include <algorithm>
#include <cstring>

#include <Core/Platform.h>
#include <IndustryStandard/AcpiResources.h>
#include <IndustryStandard/Pci.h>

#include "PciBus.h"

namespace zv {

namespace {

constexpr unsigned kConfigSize = 4096;  // PCI Express configuration space
constexpr uint64_t kPollStep = 100;     // 10 µs between polls, in 100 ns units
// GetBarAttributes reports these for a prefetchable memory BAR and SetBarAttributes accepts them
// there, so both must keep using this one set. Other BARs support none of them.
constexpr uint64_t kBarAttributes = EFI_PCI_IO_ATTRIBUTE_MEMORY_WRITE_COMBINE | EFI_PCI_IO_ATTRIBUTE_MEMORY_CACHED;
// The attribute bits AllocateBuffer takes; a request with any bit outside this set gets
// EFI_UNSUPPORTED.
constexpr uint64_t kBufferAttributes =
    EFI_PCI_IO_ATTRIBUTE_MEMORY_WRITE_COMBINE | EFI_PCI_IO_ATTRIBUTE_MEMORY_CACHED |
    EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE;

// A width of the protocol: the size of one access and how the two sides
// move (normal: both; FIFO: only the buffer; fill: only the device side).
struct Width {
  unsigned size;
  bool deviceMoves;
  bool bufferMoves;
};

// Returns false for a value outside the enumeration and leaves out untouched, so callers must
// check the result unless they have already narrowed the width themselves.
bool DecodeWidth(EFI_PCI_IO_PROTOCOL_WIDTH width, Width &out) {
  if (width < EfiPciIoWidthUint8 || width >= EfiPciIoWidthMaximum) {
    return false;
  }
  // The enumeration runs in groups of four sizes, so the quotient picks the kind and the remainder
  // the size. EfiPciIoWidthFifoUint32 is 6: 6 / 4 = 1 is FIFO and 1 << (6 % 4) = 4 bytes, with the
  // device address fixed and the buffer moving.
  unsigned kind = width / 4;  // 0 normal, 1 FIFO, 2 fill
  out = Width{1u << (width % 4), kind != 1, kind != 2};
  return true;
}

// Gets from the protocol pointer a driver passes to the function's record. The cast holds only
// while protocol stays the first member of PciIoDevice. Each protocol member goes through here,
// directly or by way of its shared helper, before it touches any state.
PciIoDevice &DeviceOf(EFI_PCI_IO_PROTOCOL *This) {
  auto *device = reinterpret_cast<PciIoDevice *>(This);
  // The null test must come first, because the signature is read through the same pointer. The
  // signature catches a driver that passes some other protocol or a stale pointer whose memory has
  // changed.
  if (This == nullptr || device->signature != 0x4F49494350565A5AULL) {
    Fail("PCI I/O called with a This that is no PCI I/O protocol of the platform");
  }
  return *device;
}

Board &BoardOf(PciIoDevice &device) { return device.bus->GetPlatform().GetBoard(); }

const char *SpaceName(bool io) { return io ? "Io" : "Mem"; }

// The processor address of an offset in a BAR, after the checks a driver
// relies on: the BAR exists and is of the right kind (else
// EFI_UNSUPPORTED), the access lies inside it and its decoding is on (else
// the run fails: on a board the access would reach another device or none).
EFI_STATUS BarAddress(PciIoDevice &device, bool io, const char *member, UINT8 barIndex, UINT64 offset,
                      uint64_t span, uint64_t &address) {
  // This must be tested before the index limit, which would refuse the value 0xFF. A pass-through
  // access has no BAR to be checked against, so neither range nor decoding is looked at: a memory
  // offset is the address itself, an I/O offset counts from the base of the board's I/O window.
  if (barIndex == EFI_PCI_IO_PASS_THROUGH_BAR) {
    address = io ? device.bus->Root().IoWindow().base + offset : offset;
    return EFI_SUCCESS;
  }
  // Also keeps the index inside the six entries of bars.
  if (barIndex >= PCI_MAX_BAR) {
    return EFI_UNSUPPORTED;
  }
  const PciBar &bar = device.bars[barIndex];
  // Comparing the two booleans refuses both mismatches: a memory access through an I/O BAR and an
  // I/O access through a memory BAR.
  if (bar.kind == PciBarKind::None || (bar.kind == PciBarKind::Io) != io) {
    return EFI_UNSUPPORTED;
  }
  // The text is built only when a check fails, so an access that passes does not pay for it.
  auto what = [&] {
    return std::string("PCI I/O ") + SpaceName(io) + "." + member + " of " + std::to_string(span) +
           " bytes at offset " + Hex(offset) + " of BAR " + std::to_string(barIndex) + " of " + device.Text();
  };
  // Written as a subtraction so that a huge offset cannot wrap offset + span back into range; the
  // first test keeps the subtraction from going below zero. With a BAR of 0x1000 bytes, offset
  // 0xFFC leaves 4 bytes, so a span of 4 passes and a span of 8 fails. A span of 0 is accepted
  // even at the very end.
  if (offset > bar.size || span > bar.size - offset) {
    Fail(what() + ": outside the BAR, which has " + Hex(bar.size) + " bytes");
  }
  if (!device.function->Decodes(barIndex)) {
    Fail(what() + ": the function's " + (io ? "I/O" : "memory") +
         " decoding is off (command register; PCI I/O Attributes enables it)");
  }
  // The size comes from the record made at sizing, but the address is asked of the function at
  // each access, as is the decoding state.
  address = device.function->BarAddress(barIndex) + offset;
  // The processor reaches I/O space through a memory window, so the I/O address in the BAR becomes
  // an offset from that window's base.
  if (io) {
    address += device.bus->Root().IoWindow().base;
  }
  return EFI_SUCCESS;
}

// Count accesses of one width between the bus and the buffer.
void Transfer(Bus &bus, uint64_t address, const Width &w, UINTN count, uint8_t *buffer, bool write) {
  for (UINTN i = 0; i < count; i++) {
    uint64_t at = address + (w.deviceMoves ? i * w.size : 0);
    uint8_t *data = buffer + (w.bufferMoves ? i * w.size : 0);
    // Starts at zero so that the bytes above a narrow write are zero. The copies go by memcpy
    // because the driver's buffer need not be aligned to the width.
    uint64_t value = 0;
    if (write) {
      std::memcpy(&value, data, w.size);
      bus.Write(at, w.size, value);
    } else {
      value = bus.Read(at, w.size);
      std::memcpy(data, &value, w.size);
    }
  }
}

// Common path of Mem and Io reads and writes: find the record, decode the width, have BarAddress
// check the range, then move the data. The parameter is Width_ because one named Width would hide
// the struct used in the body.
EFI_STATUS BarAccess(EFI_PCI_IO_PROTOCOL *This, bool io, bool write, EFI_PCI_IO_PROTOCOL_WIDTH Width_,
                     UINT8 BarIndex, UINT64 Offset, UINTN Count, VOID *Buffer) {
  PciIoDevice &device = DeviceOf(This);
  Width w;
  if (!DecodeWidth(Width_, w) || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The bytes of the BAR that are touched, not the bytes of the buffer. Four normal 4-byte units
  // span 16 bytes, while a FIFO access of 512 such units stays on one register and spans 4. With
  // Count 0 the span is 0, but the BAR's kind and decoding are still checked.
  uint64_t span = Count == 0 ? 0 : (w.deviceMoves ? Count * w.size : w.size);
  uint64_t address = 0;
  EFI_STATUS status = BarAddress(device, io, write ? "Write" : "Read", BarIndex, Offset, span, address);
  if (EFI_ERROR(status)) {
    return status;
  }
  // Only fills of two or more units take this path; a fill with Count 0 or 1 goes through
  // Transfer, where it is no different from a normal write.
  if (write && !w.bufferMoves && Count > 1) {
    // A fill reaches the device as one burst.
    uint64_t value = 0;
    std::memcpy(&value, Buffer, w.size);
    BoardOf(device).GetBus().Fill(address, w.size, Count, value);
    return EFI_SUCCESS;
  }
  Transfer(BoardOf(device).GetBus(), address, w, Count, static_cast<uint8_t *>(Buffer), write);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset,
                          UINTN Count, VOID *Buffer) {
  return BarAccess(This, false, false, Width, BarIndex, Offset, Count, Buffer);
}

EFI_STATUS EFIAPI MemWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset,
                           UINTN Count, VOID *Buffer) {
  return BarAccess(This, false, true, Width, BarIndex, Offset, Count, Buffer);
}

EFI_STATUS EFIAPI IoRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset,
                         UINTN Count, VOID *Buffer) {
  return BarAccess(This, true, false, Width, BarIndex, Offset, Count, Buffer);
}

EFI_STATUS EFIAPI IoWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset,
                          UINTN Count, VOID *Buffer) {
  return BarAccess(This, true, true, Width, BarIndex, Offset, Count, Buffer);
}

// Reads until (value & Mask) == Value or Delay (100 ns units) has passed on
// the virtual clock; with Delay 0, one read.
EFI_STATUS Poll(EFI_PCI_IO_PROTOCOL *This, bool io, EFI_PCI_IO_PROTOCOL_WIDTH Width_, UINT8 BarIndex, UINT64 Offset,
                UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64 *Result) {
  PciIoDevice &device = DeviceOf(This);
  // Polling reads one register over and over, so only the four plain widths make sense and FIFO
  // and fill widths are refused. This also means the DecodeWidth call below cannot fail.
  if (Result == nullptr || Width_ < EfiPciIoWidthUint8 || Width_ > EfiPciIoWidthUint64) {
    return EFI_INVALID_PARAMETER;
  }
  Width w;
  DecodeWidth(Width_, w);
  uint64_t address = 0;
  EFI_STATUS status = BarAddress(device, io, "Poll", BarIndex, Offset, w.size, address);
  if (EFI_ERROR(status)) {
    return status;
  }
  Bus &bus = BoardOf(device).GetBus();
  *Result = bus.Read(address, w.size);
  // With Delay 0 the result is EFI_SUCCESS whether or not the value matched; the caller has to
  // look at Result.
  if ((*Result & Mask) == Value || Delay == 0) {
    return EFI_SUCCESS;
  }
  EFI_BOOT_SERVICES *bs = device.bus->GetPlatform().BootServices();
  // Each turn stalls first and reads afterwards, so a value that turns up during the last wait
  // still counts as success. On a timeout, Result holds the last value read.
  for (uint64_t waited = 0; waited < Delay;) {
    uint64_t step = std::min<uint64_t>(kPollStep, Delay - waited);
    // Stall takes microseconds, so the 100 ns units are divided by ten and rounded up; rounding
    // down would make a short last step no wait at all. A Delay of 105 gives steps of 100 and 5,
    // which stall for 10 and 1 microseconds.
    bs->Stall((step + 9) / 10);
    waited += step;
    *Result = bus.Read(address, w.size);
    if ((*Result & Mask) == Value) {
      return EFI_SUCCESS;
    }
  }
  return EFI_TIMEOUT;
}

EFI_STATUS EFIAPI PollMem(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset,
                          UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64 *Result) {
  return Poll(This, false, Width, BarIndex, Offset, Mask, Value, Delay, Result);
}

EFI_STATUS EFIAPI PollIo(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset,
                         UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64 *Result) {
  return Poll(This, true, Width, BarIndex, Offset, Mask, Value, Delay, Result);
}

// Configuration space through the ECAM window; 8-byte units as two 4-byte
// cycles, as ECAM takes no wider ones.
EFI_STATUS ConfigAccess(EFI_PCI_IO_PROTOCOL *This, bool write, EFI_PCI_IO_PROTOCOL_WIDTH Width_, UINT32 Offset,
                        UINTN Count, VOID *Buffer) {
  PciIoDevice &device = DeviceOf(This);
  Width w;
  if (!DecodeWidth(Width_, w) || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  uint64_t span = Count == 0 ? 0 : (w.deviceMoves ? Count * w.size : w.size);
  // The same wrap-proof comparison as in BarAddress, here against the 4096 bytes of one function,
  // so an access cannot run on into the next function's part of the ECAM window.
  if (Offset > kConfigSize || span > kConfigSize - Offset) {
    return EFI_UNSUPPORTED;
  }
  // The offset must be a multiple of the full unit, even for 8-byte units that go out in two
  // halves: offset 0x0C is accepted for 4 bytes and refused for 8.
  if (Offset % w.size != 0) {
    return EFI_UNSUPPORTED;
  }
  uint64_t base = PcieRootComplex::EcamAddress(device.location, 0);
  Bus &bus = BoardOf(device).GetBus();
  auto *bytes = static_cast<uint8_t *>(Buffer);
  for (UINTN i = 0; i < Count; i++) {
    uint64_t at = base + Offset + (w.deviceMoves ? i * w.size : 0);
    uint8_t *data = bytes + (w.bufferMoves ? i * w.size : 0);
    // Each unit is sent as one or two pieces that move on both sides, whatever the kind of the
    // outer width. An 8-byte unit at offset 0x10 becomes cycles at 0x10 and 0x14; with a FIFO
    // width the next unit starts at 0x10 again.
    Width piece{std::min(w.size, 4u), true, true};
    Transfer(bus, at, piece, w.size / piece.size, data, write);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PciRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                          VOID *Buffer) {
  return ConfigAccess(This, false, Width, Offset, Count, Buffer);
}

EFI_STATUS EFIAPI PciWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                           VOID *Buffer) {
  return ConfigAccess(This, true, Width, Offset, Count, Buffer);
}

// Memory to memory inside the function's BARs, overlap-safe.
EFI_STATUS EFIAPI CopyMem(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width_, UINT8 DestBarIndex,
                          UINT64 DestOffset, UINT8 SrcBarIndex, UINT64 SrcOffset, UINTN Count) {
  PciIoDevice &device = DeviceOf(This);
  // FIFO and fill widths have no meaning when both sides are BAR memory, so only the plain widths
  // are taken.
  if (Width_ < EfiPciIoWidthUint8 || Width_ > EfiPciIoWidthUint64) {
    return EFI_INVALID_PARAMETER;
  }
  Width w;
  DecodeWidth(Width_, w);
  uint64_t span = Count * w.size;
  uint64_t destination = 0;
  uint64_t source = 0;
  // Both ranges are checked before the first byte moves, so a refused copy changes nothing. Both
  // BARs must be memory BARs.
  EFI_STATUS status = BarAddress(device, false, "CopyMem", DestBarIndex, DestOffset, span, destination);
  if (!EFI_ERROR(status)) {
    status = BarAddress(device, false, "CopyMem", SrcBarIndex, SrcOffset, span, source);
  }
  if (EFI_ERROR(status)) {
    return status;
  }
  Bus &bus = BoardOf(device).GetBus();
  // If the destination starts inside the source range, a forward copy would overwrite source units
  // before reading them. Copying 16 bytes in 4-byte units from 0x1000 to 0x1004 therefore starts
  // with the last unit, 0x100C to 0x1010. In the other cases forward order is right.
  bool backwards = destination > source && destination < source + span;
  for (UINTN n = 0; n < Count; n++) {
    UINTN i = backwards ? Count - 1 - n : n;
    bus.Write(destination + i * w.size, w.size, bus.Read(source + i * w.size, w.size));
  }
  return EFI_SUCCESS;
}

// DMA: device addresses are processor addresses (no IOMMU on this SoC);
// the stand-in keeps each mapping so a function's DMA can be checked
// against what its driver mapped.
EFI_STATUS EFIAPI Map(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_OPERATION Operation, VOID *HostAddress,
                      UINTN *NumberOfBytes, EFI_PHYSICAL_ADDRESS *DeviceAddress, VOID **Mapping) {
  PciIoDevice &device = DeviceOf(This);
  if (Operation < EfiPciIoOperationBusMasterRead || Operation >= EfiPciIoOperationMaximum || HostAddress == nullptr ||
      NumberOfBytes == nullptr || DeviceAddress == nullptr || Mapping == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  uint64_t address = reinterpret_cast<uint64_t>(HostAddress);
  uint64_t length = *NumberOfBytes;
  std::string what = "PCI I/O Map of " + std::to_string(length) + " bytes at " + Hex(address) + " for " +
                     device.Text();
  if (!BoardOf(device).GetDma().Allows(address, length)) {
    Fail(what + ": not memory the firmware owns");
  }
  if (Operation == EfiPciIoOperationBusMasterCommonBuffer) {
    bool fromAllocateBuffer = false;
    for (const auto &[base, pages] : device.buffers) {
      // One buffer must hold the whole range; adjacent buffers do not add up. For 2 pages at
      // 0x90000000, mapping 0x1000 bytes at 0x90001000 ends exactly at the limit and passes, while
      // one byte more does not. Mapping just a part of a buffer is fine.
      fromAllocateBuffer |= address >= base && address + length <= base + pages * EFI_PAGE_SIZE;
    }
    if (!fromAllocateBuffer) {
      Fail(what + ": a common buffer must come from this function's PCI I/O AllocateBuffer");
    }
  }
  // Each record is its own heap object, so the pointer given out as the Mapping token stays valid
  // when the vector grows or other entries are erased.
  device.mappings.push_back(std::make_unique<PciIoDevice::Mapping>(PciIoDevice::Mapping{Operation, address, length}));
  *DeviceAddress = address;
  *Mapping = device.mappings.back().get();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Unmap(EFI_PCI_IO_PROTOCOL *This, VOID *Mapping) {
  PciIoDevice &device = DeviceOf(This);
  // The token is only compared with the live records, never dereferenced, so one that is foreign
  // or null is answered with EFI_INVALID_PARAMETER. Erasing the entry also frees the record.
  auto it = std::find_if(device.mappings.begin(), device.mappings.end(),
                         [Mapping](const auto &m) { return m.get() == Mapping; });
  if (it == device.mappings.end()) {
    return EFI_INVALID_PARAMETER;
  }
  device.mappings.erase(it);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AllocateBuffer(EFI_PCI_IO_PROTOCOL *This, EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                 UINTN Pages, VOID **HostAddress, UINT64 Attributes) {
  PciIoDevice &device = DeviceOf(This);
  if (HostAddress == nullptr ||
      (MemoryType != EfiBootServicesData && MemoryType != EfiRuntimeServicesData)) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & ~kBufferAttributes) != 0) {
    return EFI_UNSUPPORTED;
  }
  // Type is not used (UEFI specification): the buffer goes anywhere.
  Platform &platform = device.bus->GetPlatform();
  EFI_PHYSICAL_ADDRESS address = 0;
  // The return address tells the platform which image called, so that the pages are booked to that
  // driver. It has to be taken in this function: in a helper it could name this code instead of
  // the driver.
  EFI_STATUS status = platform.Memory().AllocatePages(AllocateAnyPages, MemoryType, Pages, &address,
                                                      platform.OwnerOf(__builtin_return_address(0)),
                                                      platform.GetBoard().GetClock().Now());
  if (EFI_ERROR(status)) {
    return status;
  }
  // Entered only after the allocation succeeded. Map looks here to accept a common buffer and
  // FreeBuffer to accept a release.
  device.buffers[address] = Pages;
  *HostAddress = reinterpret_cast<VOID *>(address);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreeBuffer(EFI_PCI_IO_PROTOCOL *This, UINTN Pages, VOID *HostAddress) {
  PciIoDevice &device = DeviceOf(This);
  auto it = device.buffers.find(reinterpret_cast<uint64_t>(HostAddress));
  // The address must be the start of a buffer from AllocateBuffer and the page count the one it
  // was allocated with; a buffer cannot be released in parts.
  if (it == device.buffers.end() || it->second != Pages) {
    return EFI_INVALID_PARAMETER;
  }
  device.buffers.erase(it);
  return device.bus->GetPlatform().Memory().FreePages(reinterpret_cast<uint64_t>(HostAddress), Pages);
}

EFI_STATUS EFIAPI Flush(EFI_PCI_IO_PROTOCOL *This) {
  // Called only for its check of This.
  DeviceOf(This);
  return EFI_SUCCESS;  // posted writes reach the models at once
}

EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL *This, UINTN *SegmentNumber, UINTN *BusNumber, UINTN *DeviceNumber,
                              UINTN *FunctionNumber) {
  PciIoDevice &device = DeviceOf(This);
  // All four results are required, and they are checked before the first store, so a refused call
  // writes nothing.
  if (SegmentNumber == nullptr || BusNumber == nullptr || DeviceNumber == nullptr || FunctionNumber == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *SegmentNumber = device.segment;
  *BusNumber = device.location.bus;
  *DeviceNumber = device.location.device;
  *FunctionNumber = device.location.function;
  return EFI_SUCCESS;
}

// The attributes reach the hardware through the command register (I/O,
// memory, bus master) and, for VGA, the VGA enable of the bridges above.
void ApplyAttributes(PciIoDevice &device) {
  Board &board = BoardOf(device);
  uint64_t commandAddress = PcieRootComplex::EcamAddress(device.location, PCI_COMMAND_OFFSET);
  uint64_t command = board.GetBus().Read(commandAddress, 2);
  // Only these three bits are rebuilt; the other command bits keep what was read. Since they come
  // from device.attributes alone, a value a driver wrote to them through Pci.Write is replaced at
  // the next change of attributes. I/O, memory and bus master together give 0x7 in the low bits.
  command &= ~static_cast<uint64_t>(EFI_PCI_COMMAND_IO_SPACE | EFI_PCI_COMMAND_MEMORY_SPACE |
                                    EFI_PCI_COMMAND_BUS_MASTER);
  if (device.attributes & EFI_PCI_IO_ATTRIBUTE_IO) {
    command |= EFI_PCI_COMMAND_IO_SPACE;
  }
  if (device.attributes & EFI_PCI_IO_ATTRIBUTE_MEMORY) {
    command |= EFI_PCI_COMMAND_MEMORY_SPACE;
  }
  if (device.attributes & EFI_PCI_IO_ATTRIBUTE_BUS_MASTER) {
    command |= EFI_PCI_COMMAND_BUS_MASTER;
  }
  // Two bytes wide on purpose: the status register follows in the next two, and some of its bits
  // are cleared by writing ones.
  board.GetBus().Write(commandAddress, 2, command);
  bool vga = (device.attributes & (EFI_PCI_IO_ATTRIBUTE_VGA_IO | EFI_PCI_IO_ATTRIBUTE_VGA_IO_16 |
                                   EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY)) != 0;
  for (PciIoDevice *bridge : device.path) {
    uint64_t control = PcieRootComplex::EcamAddress(bridge->location, PCI_BRIDGE_CONTROL_REGISTER_OFFSET);
    uint64_t value = board.GetBus().Read(control, 2);
    board.GetBus().Write(control, 2, vga ? (value | BIT3) : (value & ~static_cast<uint64_t>(BIT3)));
  }
}

EFI_STATUS EFIAPI Attributes(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                             UINT64 Attributes, UINT64 *Result) {
  PciIoDevice &device = DeviceOf(This);
  switch (Operation) {
    case EfiPciIoAttributeOperationGet:
    case EfiPciIoAttributeOperationSupported:
      if (Result == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      *Result = Operation == EfiPciIoAttributeOperationGet ? device.attributes : device.supports;
      return EFI_SUCCESS;
    case EfiPciIoAttributeOperationSet:
    case EfiPciIoAttributeOperationEnable:
    case EfiPciIoAttributeOperationDisable:
      // Holds for Disable as well: naming an unsupported bit refuses the whole call, and neither
      // the kept attributes nor the hardware change.
      if ((Attributes & ~device.supports) != 0) {
        return EFI_UNSUPPORTED;
      }
      // A fault the board can set on a function, to see how a driver copes when it cannot enable
      // its device. Set and Disable are not affected.
      if (Operation == EfiPciIoAttributeOperationEnable && device.function->HasFault("attributes-refused")) {
        return EFI_UNSUPPORTED;
      }
      if ((Attributes & EFI_PCI_IO_ATTRIBUTE_VGA_IO) && (Attributes & EFI_PCI_IO_ATTRIBUTE_VGA_IO_16) &&
          Operation != EfiPciIoAttributeOperationDisable) {
        return EFI_UNSUPPORTED;  // one VGA I/O decoding or the other
      }
      // Set replaces the whole set, so an attribute left out is switched off; Enable and Disable
      // change only the bits named.
      if (Operation == EfiPciIoAttributeOperationSet) {
        device.attributes = Attributes;
      } else if (Operation == EfiPciIoAttributeOperationEnable) {
        device.attributes |= Attributes;
      } else {
        device.attributes &= ~Attributes;
      }
      ApplyAttributes(device);
      return EFI_SUCCESS;
    default:
      return EFI_INVALID_PARAMETER;
  }
}

EFI_STATUS EFIAPI GetBarAttributes(EFI_PCI_IO_PROTOCOL *This, UINT8 BarIndex, UINT64 *Supports, VOID **Resources) {
  PciIoDevice &device = DeviceOf(This);
  // Either result may be left out, but not both.
  if (Supports == nullptr && Resources == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (BarIndex >= PCI_MAX_BAR || device.bars[BarIndex].kind == PciBarKind::None) {
    return EFI_UNSUPPORTED;
  }
  // A fault the board can set; it answers as if the pool had run out, before anything is
  // allocated.
  if (device.function->HasFault("bar-attributes-fail")) {
    return EFI_OUT_OF_RESOURCES;
  }
  const PciBar &bar = device.bars[BarIndex];
  uint64_t supports = (bar.kind != PciBarKind::Io && bar.prefetchable) ? kBarAttributes : 0;
  if (Resources != nullptr) {
    // Pool of the caller, who frees it: one address space descriptor and
    // the end tag.
    Platform &platform = device.bus->GetPlatform();
    VOID *buffer = nullptr;
    EFI_STATUS status = platform.AllocatePoolFor(
        platform.OwnerOf(__builtin_return_address(0)), EfiBootServicesData,
        sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR) + sizeof(EFI_ACPI_END_TAG_DESCRIPTOR), &buffer);
    if (EFI_ERROR(status)) {
      return EFI_OUT_OF_RESOURCES;
    }
    EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR descriptor{};
    descriptor.Desc = ACPI_ADDRESS_SPACE_DESCRIPTOR;
    // The length field leaves out the descriptor's first three bytes, the tag and the length
    // itself: 46 bytes give 43.
    descriptor.Len = sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR) - 3;
    descriptor.ResType = bar.kind == PciBarKind::Io ? ACPI_ADDRESS_SPACE_TYPE_IO : ACPI_ADDRESS_SPACE_TYPE_MEM;
    descriptor.SpecificFlag =
        bar.prefetchable ? EFI_ACPI_MEMORY_RESOURCE_SPECIFIC_FLAG_CACHEABLE_PREFETCHABLE : 0;
    descriptor.AddrSpaceGranularity = bar.kind == PciBarKind::Memory64 ? 64 : 32;
    descriptor.AddrRangeMin = device.function->BarAddress(BarIndex);
    // The last address inside the BAR, not the one after it: 0x4000 bytes at 0x80000000 give
    // 0x80003FFF.
    descriptor.AddrRangeMax = descriptor.AddrRangeMin + bar.size - 1;
    descriptor.AddrLen = bar.size;
    // An end tag with checksum 0 counts as valid under ACPI, so no sum has to be worked out.
    EFI_ACPI_END_TAG_DESCRIPTOR end{ACPI_END_TAG_DESCRIPTOR, 0};
    std::memcpy(buffer, &descriptor, sizeof descriptor);
    std::memcpy(static_cast<uint8_t *>(buffer) + sizeof descriptor, &end, sizeof end);
    *Resources = buffer;
  }
  if (Supports != nullptr) {
    *Supports = supports;
  }
  return EFI_SUCCESS;
}

// Cacheability of a part of a BAR: the host maps nothing, so the call only
// checks what it is given (the range stays as asked).
EFI_STATUS EFIAPI SetBarAttributes(EFI_PCI_IO_PROTOCOL *This, UINT64 Attributes, UINT8 BarIndex, UINT64 *Offset,
                                   UINT64 *Length) {
  PciIoDevice &device = DeviceOf(This);
  if (Offset == nullptr || Length == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (BarIndex >= PCI_MAX_BAR || device.bars[BarIndex].kind == PciBarKind::None) {
    return EFI_UNSUPPORTED;
  }
  const PciBar &bar = device.bars[BarIndex];
  uint64_t supports = (bar.kind != PciBarKind::Io && bar.prefetchable) ? kBarAttributes : 0;
  // The range must be non-empty and lie wholly inside the BAR, compared without a sum that could
  // wrap. Attributes of 0 pass for any BAR that exists.
  if ((Attributes & ~supports) != 0 || *Length == 0 || *Offset > bar.size || *Length > bar.size - *Offset) {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

}  // namespace

// The same functions serve every device, and they find their state through This. The protocol must
// therefore be the one inside a PciIoDevice, and whoever fills it in must also set that record's
// signature, bus and function before a driver calls a member.
void FillPciIoProtocol(EFI_PCI_IO_PROTOCOL &p) {
  p.PollMem = PollMem;
  p.PollIo = PollIo;
  p.Mem = {MemRead, MemWrite};
  p.Io = {IoRead, IoWrite};
  p.Pci = {PciRead, PciWrite};
  p.CopyMem = CopyMem;
  p.Map = Map;
  p.Unmap = Unmap;
  p.AllocateBuffer = AllocateBuffer;
  p.FreeBuffer = FreeBuffer;
  p.Flush = Flush;
  p.GetLocation = GetLocation;
  p.Attributes = Attributes;
  p.GetBarAttributes = GetBarAttributes;
  p.SetBarAttributes = SetBarAttributes;
  // A zero size with a null image tells drivers that the function has no option ROM.
  p.RomSize = 0;
  p.RomImage = nullptr;
}

// Every function decodes I/O and memory and masters the bus through its
// command register and can address 64 bits; a VGA-compatible display
// controller also takes the VGA ranges.
uint64_t PciIoSupportedAttributes(const PciFunction &function) {
  uint64_t supports = EFI_PCI_DEVICE_ENABLE | EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE;
  uint32_t cls = function.ClassCode();
  // The shift drops the programming interface byte, leaving base class and subclass. Class code
  // 0x030000 gives 0x0300 and matches, while a display controller of another subclass, such as
  // 0x030200, gives 0x0302 and gets no VGA attributes.
  if ((cls >> 8) == ((PCI_CLASS_DISPLAY << 8) | PCI_CLASS_DISPLAY_VGA)) {
    supports |= EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY | EFI_PCI_IO_ATTRIBUTE_VGA_IO | EFI_PCI_IO_ATTRIBUTE_VGA_IO_16 |
                EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO | EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO_16;
  }
  return supports;
}

}  // namespace zv
