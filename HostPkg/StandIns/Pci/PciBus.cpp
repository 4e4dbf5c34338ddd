// The PCI bus stand-in: root bridge handles, the bus driver's binding,
// enumeration and resource assignment, the DMA rule and the report.
#include "PciBus.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include <Board/BoardConfig.h>
#include <Core/Guid.h>
#include <Core/Platform.h>
#include <IndustryStandard/Pci.h>
#include <Protocol/PciEnumerationComplete.h>

namespace zv {

namespace {

constexpr uint64_t kSignature = 0x4F49494350565A5AULL;  // "ZZVPCIIO"
// A bridge's memory base and limit registers hold address bits 31 to 20, so a window can only
// begin and end on 1 MiB boundaries.
constexpr uint64_t kMemoryGranule = 0x100000;            // bridge memory windows
// The I/O base and limit registers hold address bits 15 to 12, hence steps of 4 KiB.
constexpr uint64_t kIoGranule = 0x1000;                  // bridge I/O windows
constexpr uint64_t kFirstIoPort = 0x1000;                // legacy ports stay free
constexpr uint32_t kPciRootHid = EISA_PNP_ID(0x0A03);

// The alignment must be a power of two. For 0x1800 and 0x1000, the sum 0x27FF with its low 12 bits
// cleared gives 0x2000; an aligned value stays as it is, and alignment 1 changes nothing.
uint64_t AlignUp(uint64_t value, uint64_t align) { return (value + align - 1) & ~(align - 1); }

template <typename Node>
void AppendNode(std::vector<uint8_t> &path, const Node &node) {
  // Copies the node byte for byte, so Node must be a packed structure whose length field equals
  // its size. Code that walks a device path steps from node to node by that length.
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&node);
  path.insert(path.end(), bytes, bytes + sizeof node);
}

void AppendEnd(std::vector<uint8_t> &path) {
  EFI_DEVICE_PATH_PROTOCOL end{END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}};
  AppendNode(path, end);
}

void AppendPciNode(std::vector<uint8_t> &path, const PciLocation &location) {
  PCI_DEVICE_PATH node{{HARDWARE_DEVICE_PATH, HW_PCI_DP, {sizeof(PCI_DEVICE_PATH), 0}},
                       static_cast<UINT8>(location.function), static_cast<UINT8>(location.device)};
  AppendNode(path, node);
}

bool IsMemory(PciBarKind kind) { return kind == PciBarKind::Memory32 || kind == PciBarKind::Memory64; }

// A BAR the earlier boot stage assigned (the board gives its address: an
// on-chip function whose registers sit at a fixed place) stays where it is;
// enumeration sizes it but neither moves it nor packs it with the others.
bool KeptWhereItIs(const PciIoDevice &device, unsigned index) {
  // The bound comes first because callers pass indexes up to PCI_MAX_BAR, which can exceed the
  // function's own BAR count. Address 0 means the board fixed nothing, and the BAR is placed with
  // the rest.
  return index < device.function->BarCount() && device.function->Bar(index).address != 0;
}

// Configuration cycles of the enumeration go through the ECAM window like
// anyone's.
uint32_t ConfigRead(Board &board, const PciLocation &l, unsigned offset, unsigned width) {
  return static_cast<uint32_t>(board.GetBus().Read(PcieRootComplex::EcamAddress(l, offset), width));
}

void ConfigWrite(Board &board, const PciLocation &l, unsigned offset, unsigned width, uint32_t value) {
  board.GetBus().Write(PcieRootComplex::EcamAddress(l, offset), width, value);
}

//
// The bus driver's binding: it manages the root bridge handles.
//
EFI_STATUS EFIAPI BindingSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                   EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  EFI_BOOT_SERVICES *bs = Platform::Current().BootServices();
  VOID *root = nullptr;
  // Opening BY_DRIVER is the test itself: it fails if the handle is no root bridge or is already
  // managed. The open is undone straight away, because Supported must leave the controller as it
  // found it.
  EFI_STATUS status = bs->OpenProtocol(Controller, &gZvPciRootBridgeGuid, &root, This->DriverBindingHandle,
                                       Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) {
    return status;
  }
  bs->CloseProtocol(Controller, &gZvPciRootBridgeGuid, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}

// The BY_DRIVER open stays in place on success. It marks the root bridge as managed, so a later
// Supported call fails, and BindingStop closes it once the children are gone.
EFI_STATUS EFIAPI BindingStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                               EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  Platform &platform = Platform::Current();
  VOID *root = nullptr;
  EFI_STATUS status = platform.BootServices()->OpenProtocol(Controller, &gZvPciRootBridgeGuid, &root,
                                                            This->DriverBindingHandle, Controller,
                                                            EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) {
    return status;
  }
  // As a PCI bus driver does, the first Start enumerates every root bridge
  // at once; the others find their functions published.
  PciBus(platform).Enumerate();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BindingStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                              EFI_HANDLE *ChildHandleBuffer) {
  Platform &platform = Platform::Current();
  EFI_BOOT_SERVICES *bs = platform.BootServices();
  // The UEFI driver model stops a bus driver in two steps: first with the list of children, then
  // with a count of 0 to release the controller itself.
  if (NumberOfChildren == 0) {
    return bs->CloseProtocol(Controller, &gZvPciRootBridgeGuid, This->DriverBindingHandle, Controller);
  }
  for (UINTN i = 0; i < NumberOfChildren; i++) {
    for (PciIoDevice *device : PciBus(platform).Devices()) {
      if (device->handle != ChildHandleBuffer[i]) {
        continue;
      }
      // Undoes the child open that Publish made on the root bridge, using the same agent and child
      // handle; a mismatch would leave the open behind.
      bs->CloseProtocol(Controller, &gZvPciRootBridgeGuid, This->DriverBindingHandle, device->handle);
      EFI_STATUS status = bs->UninstallMultipleProtocolInterfaces(
          device->handle, &gEfiDevicePathProtocolGuid, device->DevicePath(), &gEfiPciIoProtocolGuid,
          &device->protocol, nullptr);
      if (EFI_ERROR(status)) {
        return status;
      }
      // The record stays in the device list with its resources. A null handle tells Snapshot to
      // look for no driver on it.
      device->handle = nullptr;
    }
  }
  return EFI_SUCCESS;
}

}  // namespace

std::string PciIoDevice::Text() const { return location.Text() + " (" + function->Name() + ")"; }

PciBusStandIn::PciBusStandIn(Platform &platform) : platform_(platform) {
  // The board (and its report) may outlive the platform: the sections keep
  // their own copy.
  std::shared_ptr<nlohmann::json> report = report_;
  platform.GetBoard().Report().Add(
      "pci", [report] { return *report; },
      [report] {
        std::string text;
        for (const auto &f : *report) {
          text += f["location"].get<std::string>() + " " + f["vendorId"].get<std::string>() + ":" +
                  f["deviceId"].get<std::string>() + " class " + f["classCode"].get<std::string>() + " " +
                  f["name"].get<std::string>();
          for (const auto &bar : f["bars"]) {
            text += ", BAR " + std::to_string(bar["index"].get<int>()) + " " + bar["base"].get<std::string>() +
                    "+" + bar["size"].get<std::string>();
          }
          if (f.contains("driver")) {
            text += ", bound to " + f["driver"].get<std::string>();
          }
          text += "\n";
        }
        return text.empty() ? std::string("no functions\n") : text;
      });
}

PcieRootComplex &PciBusStandIn::Root() { return *platform_.GetBoard().Soc().pcie; }

// The pointers stay valid until the next BeginBoot or the end of the boot, when the records are
// destroyed.
std::vector<PciIoDevice *> PciBusStandIn::Devices() {
  std::vector<PciIoDevice *> all;
  for (const auto &d : devices_) {
    all.push_back(d.get());
  }
  return all;
}

PciIoDevice *PciBusStandIn::Find(const PciLocation &location) {
  for (const auto &d : devices_) {
    if (d->location == location) {
      return d.get();
    }
  }
  return nullptr;
}

void PciBusStandIn::BeginBoot(Platform &platform) {
  roots_.clear();
  devices_.clear();
  enumerated_ = false;
  EFI_BOOT_SERVICES *bs = platform.BootServices();

  binding_ = EFI_DRIVER_BINDING_PROTOCOL{};
  binding_.Supported = BindingSupported;
  binding_.Start = BindingStart;
  binding_.Stop = BindingStop;
  binding_.Version = 0x10;
  EFI_HANDLE bindingHandle = nullptr;
  if (EFI_ERROR(bs->InstallMultipleProtocolInterfaces(&bindingHandle, &gEfiDriverBindingProtocolGuid, &binding_,
                                                       nullptr))) {
    Fail("PCI bus stand-in: the driver binding could not be installed");
  }
  // The handle is known only after the install. BindingSupported and BindingStart pass
  // DriverBindingHandle as the agent of their opens, so it must be set before anything connects.
  binding_.ImageHandle = bindingHandle;
  binding_.DriverBindingHandle = bindingHandle;

  for (const PcieRootComplex::RootBridge &bridge : Root().RootBridges()) {
    // Allocated on its own because the handle database is given pointers to it and to its path
    // bytes; they must not move when roots_ grows. For the same reason the path is completed
    // before the install.
    auto root = std::make_unique<RootBridge>();
    root->bridge = bridge;
    ACPI_HID_DEVICE_PATH node{{ACPI_DEVICE_PATH, ACPI_DP, {sizeof(ACPI_HID_DEVICE_PATH), 0}}, kPciRootHid,
                              bridge.uid};
    AppendNode(root->devicePath, node);
    AppendEnd(root->devicePath);
    if (EFI_ERROR(bs->InstallMultipleProtocolInterfaces(&root->handle, &gEfiDevicePathProtocolGuid,
                                                         root->devicePath.data(), &gZvPciRootBridgeGuid, root.get(),
                                                         nullptr))) {
      Fail("PCI bus stand-in: root bridge " + std::to_string(bridge.uid) + " could not be installed");
    }
    roots_.push_back(std::move(root));
  }

  Root().SetDmaRule([this](PciFunction &function, uint64_t address, uint64_t length, bool deviceWrites) {
    CheckDma(function, address, length, deviceWrites);
  });
  // The snapshot goes first because it needs the device records, the open handles and enumerated_.
  // The DMA rule is dropped before the records, since with an empty list it would fail a transfer
  // that needs a mapping.
  platform.AtBootEnd([this] {
    Snapshot();
    Root().SetDmaRule(nullptr);
    devices_.clear();
    roots_.clear();
    enumerated_ = false;
  });
}

void PciBusStandIn::Enumerate() {
  if (enumerated_) {
    return;
  }
  // Set before the work starts, so a further Start, even one that arrives while handles are being
  // published, does not enumerate again.
  enumerated_ = true;
  for (const auto &root : roots_) {
    unsigned lastBus = root->bridge.busBase;
    // Each root is scanned and given its resources before the next, because the address cursors
    // carry on from one to the other.
    ScanBus(*root, root->bridge.busBase, {}, lastBus);
    AssignResources(*root);
  }
  // Handles appear only after every root bridge has its resources, so code notified of a new PCI
  // I/O instance finds the BARs already placed.
  for (const auto &device : devices_) {
    Publish(*device);
  }
  AnnounceEnumerationComplete();
  // Records the functions and addresses now; the snapshot at the end of the boot replaces it and
  // adds the drivers bound since.
  Snapshot();
}

// The PCI enumeration complete protocol follows the enumeration at once,
// unless the board's pci section says "enumerationComplete": a number of
// milliseconds later (a timer of the platform's), or "never".
void PciBusStandIn::AnnounceEnumerationComplete() {
  // A missing pci section becomes an empty object and a missing key becomes null, so both lead to
  // the immediate install.
  const nlohmann::json pci = platform_.GetBoard().Config().Json().value("pci", nlohmann::json::object());
  const nlohmann::json when = pci.value("enumerationComplete", nlohmann::json());
  if (when.is_null()) {
    InstallEnumerationComplete();
    return;
  }
  if (when == "never") {
    return;
  }
  const uint64_t ms = ConfigNumber(when, "board configuration: pci.enumerationComplete");
  EFI_EVENT event = nullptr;
  // The context is this object, which EnumerationCompleteDue casts back. The event is not kept
  // here; the callback closes it.
  EFI_STATUS status = platform_.Events().Create(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, EnumerationCompleteDue,
                                                this, nullptr, &event, "platform");
  if (!EFI_ERROR(status)) {
    status = platform_.Events().SetTimer(event, TimerRelative, ms * kMillisecond);
  }
  if (EFI_ERROR(status)) {
    Fail("PCI bus stand-in: the timer of the enumeration complete protocol cannot be set: " + StatusName(status));
  }
}

VOID EFIAPI PciBusStandIn::EnumerationCompleteDue(EFI_EVENT event, VOID *context) {
  static_cast<PciBusStandIn *>(context)->InstallEnumerationComplete();
  // A relative timer fires once, so the event has done its work and is released here.
  Platform::Current().Events().Close(event);
}

void PciBusStandIn::InstallEnumerationComplete() {
  // A null handle asks for a new one. The interface is null as well: the protocol has no
  // functions, and its presence is the whole message.
  EFI_HANDLE handle = nullptr;
  platform_.BootServices()->InstallProtocolInterface(&handle, &gEfiPciEnumerationCompleteProtocolGuid,
                                                    EFI_NATIVE_INTERFACE, nullptr);
}

// Depth first, as a bus driver walks: every device of the bus, every
// function of a multi-function device, and behind each bridge a new bus.
void PciBusStandIn::ScanBus(RootBridge &root, unsigned bus, std::vector<PciIoDevice *> path, unsigned &lastBus) {
  Board &board = platform_.GetBoard();
  for (unsigned device = 0; device <= PCI_MAX_DEVICE; device++) {
    // Only function 0 is probed until its header type shows the multi-function bit, which raises
    // the limit to 8. If function 0 is absent, the loop ends there; a gap among the later
    // functions is merely skipped.
    unsigned functions = 1;
    for (unsigned function = 0; function < functions; function++) {
      PciLocation location{bus, device, function};
      // All ones is what a configuration read returns when no function answers, and it is not a
      // valid vendor ID.
      if ((ConfigRead(board, location, PCI_VENDOR_ID_OFFSET, 2)) == 0xFFFF) {
        continue;
      }
      uint8_t headerType = static_cast<uint8_t>(ConfigRead(board, location, PCI_HEADER_TYPE_OFFSET, 1));
      if (function == 0 && (headerType & HEADER_TYPE_MULTI_FUNCTION) != 0) {
        functions = PCI_MAX_FUNC + 1;
      }
      auto record = std::make_unique<PciIoDevice>();
      record->signature = kSignature;
      record->bus = this;
      record->function = Root().At(location);
      record->location = location;
      record->rootUid = root.bridge.uid;
      record->rootHandle = root.handle;
      // The bridges from the root bus down to this function, empty on the root bus itself.
      // AssignResources groups functions by the last entry, and Publish turns the list into device
      // path nodes.
      record->path = path;
      SizeBars(*record);
      // Taken before the move. The record is on the heap, so this pointer stays good in the paths
      // of functions below it while devices_ grows.
      PciIoDevice *added = record.get();
      devices_.push_back(std::move(record));

      if ((headerType & HEADER_LAYOUT_CODE) == HEADER_TYPE_PCI_TO_PCI_BRIDGE) {
        if (lastBus >= root.bridge.busLimit) {
          Fail("PCI enumeration: no bus number left under root bridge " + std::to_string(root.bridge.uid) +
               " for the bridge at " + location.Text());
        }
        unsigned secondary = ++lastBus;
        ConfigWrite(board, location, PCI_BRIDGE_PRIMARY_BUS_REGISTER_OFFSET, 1, bus);
        ConfigWrite(board, location, PCI_BRIDGE_SECONDARY_BUS_REGISTER_OFFSET, 1, secondary);
        // Opened up to the root's bus limit for now, so configuration cycles reach buses not yet
        // numbered. After the scan below it shrinks to the last bus used: if this bridge gets bus
        // 1 and a bridge behind it gets 2, it ends up covering 1 to 2, and the next sibling starts
        // at 3.
        ConfigWrite(board, location, PCI_BRIDGE_SUBORDINATE_BUS_REGISTER_OFFSET, 1, root.bridge.busLimit);
        std::vector<PciIoDevice *> below = path;
        below.push_back(added);
        ScanBus(root, secondary, below, lastBus);
        ConfigWrite(board, location, PCI_BRIDGE_SUBORDINATE_BUS_REGISTER_OFFSET, 1, lastBus);
      }
    }
  }
}

// BAR sizing: decoding off, all-ones written to each BAR, the mask read
// back, the BAR restored.
void PciBusStandIn::SizeBars(PciIoDevice &device) {
  Board &board = platform_.GetBoard();
  const PciLocation &l = device.location;
  uint32_t command = ConfigRead(board, l, PCI_COMMAND_OFFSET, 2);
  // With all ones in a BAR, the function would otherwise claim addresses at the top of the space
  // while it is being sized.
  ConfigWrite(board, l, PCI_COMMAND_OFFSET, 2, command & ~(EFI_PCI_COMMAND_IO_SPACE | EFI_PCI_COMMAND_MEMORY_SPACE));
  // A bridge header has two BARs; the registers after them hold bus numbers and windows, which
  // sizing must not overwrite.
  unsigned count = device.function->IsBridge() ? 2 : PCI_MAX_BAR;
  for (unsigned i = 0; i < count; i++) {
    unsigned offset = PCI_BASE_ADDRESSREG_OFFSET + 4 * i;
    uint32_t saved = ConfigRead(board, l, offset, 4);
    ConfigWrite(board, l, offset, 4, 0xFFFFFFFF);
    uint32_t mask = ConfigRead(board, l, offset, 4);
    ConfigWrite(board, l, offset, 4, saved);
    // No bit could be set, so this BAR is not implemented.
    if (mask == 0) {
      continue;
    }
    PciBar &bar = device.bars[i];
    if ((mask & PCI_BAR_IO_SPACE) != 0) {
      bar.kind = PciBarKind::Io;
      bar.size = static_cast<uint32_t>(~(mask & PCI_BAR_IO_MASK) + 1);
      continue;
    }
    bar.prefetchable = (mask & PCI_BAR_PREFETCHABLE) != 0;
    uint64_t full = mask & PCI_BAR_MEM_MASK;
    // A 64-bit BAR takes two slots. One that claims to be 64-bit in the last slot has no upper
    // half and is treated as 32-bit.
    if ((mask & PCI_BAR_MEM_TYPE_MASK) == PCI_BAR_MEM_TYPE_64 && i + 1 < count) {
      unsigned high = offset + 4;
      uint32_t savedHigh = ConfigRead(board, l, high, 4);
      ConfigWrite(board, l, high, 4, 0xFFFFFFFF);
      full |= static_cast<uint64_t>(ConfigRead(board, l, high, 4)) << 32;
      ConfigWrite(board, l, high, 4, savedHigh);
      bar.kind = PciBarKind::Memory64;
      // The bits that stay 0 give the size. With a low half of 0xFFFFC000 after masking and an
      // upper half of all ones, the complement is 0x3FFF and the size 0x4000.
      bar.size = ~full + 1;
      // Skips the upper half, which would otherwise be sized as a BAR of its own.
      i++;
    } else {
      bar.kind = PciBarKind::Memory32;
      // The cast matters: the complement is taken in 64 bits, so its upper half is all ones and
      // has to be cut off.
      bar.size = static_cast<uint32_t>(~full + 1);
    }
  }
  ConfigWrite(board, l, PCI_COMMAND_OFFSET, 2, command);
}

// Resources of one root bridge: each bus packs its BARs and the windows of
// the bridges on it, largest alignment first; a bridge's window is the
// packing of what is behind it, rounded to the window granule.
void PciBusStandIn::AssignResources(RootBridge &root) {
  Board &board = platform_.GetBoard();
  struct Item {
    uint64_t size;
    uint64_t align;
    PciIoDevice *device;
    int bar;  // -1: the bridge window of device
  };
  struct Need {
    uint64_t size = 0;
    uint64_t align = 1;
  };
  // Finds the functions directly on the bus behind the given bridge, or on the root bus when it is
  // null. The handle check keeps other root bridges' functions out.
  auto onBus = [&](PciIoDevice *bridge) {
    std::vector<PciIoDevice *> found;
    for (const auto &d : devices_) {
      if (d->rootHandle == root.handle && (d->path.empty() ? nullptr : d->path.back()) == bridge) {
        found.push_back(d.get());
      }
    }
    return found;
  };
  // Computes the space one bus needs, for memory or for I/O, calling itself for each bridge on it.
  // The sorted items are handed out only when out is given, so that place works through the same
  // list and the same order that were measured.
  std::function<Need(bool, PciIoDevice *, std::vector<Item> *)> need = [&](bool memory, PciIoDevice *bridge,
                                                                           std::vector<Item> *out) {
    std::vector<Item> items;
    for (PciIoDevice *d : onBus(bridge)) {
      for (int i = 0; i < PCI_MAX_BAR; i++) {
        const PciBar &bar = d->bars[i];
        if (bar.kind != PciBarKind::None && IsMemory(bar.kind) == memory && !KeptWhereItIs(*d, i)) {
          // A BAR decodes a naturally aligned range, so its size is also its alignment.
          items.push_back({bar.size, bar.size, d, i});
        }
      }
      if (d->function->IsBridge()) {
        Need inner = need(memory, d, nullptr);
        if (inner.size != 0) {
          items.push_back({inner.size, inner.align, d, -1});
        }
      }
    }
    // Largest alignment first keeps gaps small. BARs of 0x1000, 0x4000 and 0x100 land at offsets
    // 0x4000, 0 and 0x5000, for a total of 0x5100; behind a bridge that is rounded up to 0x100000.
    std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) { return a.align > b.align; });
    Need total;
    for (const Item &item : items) {
      total.size = AlignUp(total.size, item.align) + item.size;
      total.align = std::max(total.align, item.align);
    }
    // Only bridge windows are rounded; the root bus has no window registers. A bridge with nothing
    // to place behind it keeps size 0, gets no item and stays closed.
    if (bridge != nullptr && total.size != 0) {
      uint64_t granule = memory ? kMemoryGranule : kIoGranule;
      total.size = AlignUp(total.size, granule);
      total.align = std::max(total.align, granule);
    }
    if (out != nullptr) {
      *out = items;
    }
    return total;
  };
  // Writes the addresses that need measured. The base must already be aligned to the alignment
  // need returned, or the gaps would differ and the items could run past the measured size.
  std::function<void(bool, PciIoDevice *, uint64_t)> place = [&](bool memory, PciIoDevice *bridge, uint64_t base) {
    std::vector<Item> items;
    need(memory, bridge, &items);
    uint64_t at = base;
    for (const Item &item : items) {
      at = AlignUp(at, item.align);
      const PciLocation &l = item.device->location;
      if (item.bar >= 0) {
        // Decoding off while the BAR moves (a 64-bit BAR is written a half
        // at a time).
        uint32_t command = ConfigRead(board, l, PCI_COMMAND_OFFSET, 2);
        ConfigWrite(board, l, PCI_COMMAND_OFFSET, 2,
                    command & ~(EFI_PCI_COMMAND_IO_SPACE | EFI_PCI_COMMAND_MEMORY_SPACE));
        unsigned offset = PCI_BASE_ADDRESSREG_OFFSET + 4 * item.bar;
        ConfigWrite(board, l, offset, 4, static_cast<uint32_t>(at));
        if (item.device->bars[item.bar].kind == PciBarKind::Memory64) {
          // The range check before placing keeps addresses below 4 GiB, so this writes 0 and
          // clears whatever the upper half held.
          ConfigWrite(board, l, offset + 4, 4, static_cast<uint32_t>(at >> 32));
        }
        ConfigWrite(board, l, PCI_COMMAND_OFFSET, 2, command);
      } else {
        // The limit registers are inclusive, hence the last byte. A window at 0x10100000 of
        // 0x200000 bytes ends at 0x102FFFFF and is written as base 0x1010 and limit 0x1020; the
        // hardware takes the low 20 bits of the limit as ones.
        uint64_t last = at + need(memory, item.device, nullptr).size - 1;
        if (memory) {
          ConfigWrite(board, l, 0x20, 2, static_cast<uint32_t>(at >> 16) & 0xFFF0);
          ConfigWrite(board, l, 0x22, 2, static_cast<uint32_t>(last >> 16) & 0xFFF0);
        } else {
          ConfigWrite(board, l, 0x1C, 1, static_cast<uint32_t>(at >> 8) & 0xF0);
          ConfigWrite(board, l, 0x1D, 1, static_cast<uint32_t>(last >> 8) & 0xF0);
        }
        place(memory, item.device, at);
      }
      at += item.size;
    }
  };

  // Bridges start with closed windows (base above limit); the placing
  // opens those with something behind them.
  for (const auto &d : devices_) {
    if (d->rootHandle == root.handle && d->function->IsBridge()) {
      // The low byte is the base and the high byte the limit: 0xF0 over 0x00 puts the base at
      // 0xF000, above the limit of 0x0FFF.
      ConfigWrite(board, d->location, 0x1C, 2, 0x00F0);
      ConfigWrite(board, d->location, 0x20, 4, 0x0000FFF0);
      // The prefetchable window stays closed, because place puts prefetchable BARs into the
      // ordinary memory window too.
      ConfigWrite(board, d->location, 0x24, 4, 0x0000FFF0);
      ConfigWrite(board, d->location, 0x28, 4, 0);
      ConfigWrite(board, d->location, 0x2C, 4, 0);
    }
  }
  const PcieRootComplex::Window &memory = Root().Memory32();
  const PcieRootComplex::Window &io = Root().IoWindow();
  // Root bridges share the windows, one after the other.
  uint64_t &memoryCursor = memoryCursor_;
  uint64_t &ioCursor = ioCursor_;
  // The first root puts the cursors back to the start of the windows, so each enumeration begins
  // afresh. This relies on Enumerate taking the roots in list order.
  if (&root == roots_.front().get()) {
    memoryCursor = memory.base;
    ioCursor = kFirstIoPort;
  }
  Need memoryNeed = need(true, nullptr, nullptr);
  Need ioNeed = need(false, nullptr, nullptr);
  uint64_t memoryBase = AlignUp(memoryCursor, memoryNeed.align);
  uint64_t ioBase = AlignUp(ioCursor, ioNeed.align);
  // Two limits apply: the board's window and 4 GiB, which 32-bit BARs and the bridge's memory
  // window registers cannot pass.
  if (memoryBase + memoryNeed.size > memory.base + memory.size || memoryBase + memoryNeed.size > 0x100000000ULL) {
    Fail("PCI enumeration: the BARs under root bridge " + std::to_string(root.bridge.uid) + " need " +
         Hex(memoryNeed.size) + " bytes, more than the board's 32-bit memory window " + Hex(memory.base) + "+" +
         Hex(memory.size) + " has left");
  }
  if (ioBase + ioNeed.size > io.size) {
    Fail("PCI enumeration: the I/O BARs under root bridge " + std::to_string(root.bridge.uid) + " need " +
         Hex(ioNeed.size) + " ports, more than the board's I/O window has left");
  }
  place(true, nullptr, memoryBase);
  place(false, nullptr, ioBase);
  memoryCursor = memoryBase + memoryNeed.size;
  ioCursor = ioBase + ioNeed.size;

  // Bridges forward once their windows are set.
  for (const auto &d : devices_) {
    if (d->rootHandle == root.handle && d->function->IsBridge()) {
      uint32_t command = ConfigRead(board, d->location, PCI_COMMAND_OFFSET, 2);
      // Bus mastering on a bridge lets DMA from the functions behind it travel upstream. The
      // functions that are not bridges keep their command register as it was.
      ConfigWrite(board, d->location, PCI_COMMAND_OFFSET, 2,
                  command | EFI_PCI_COMMAND_IO_SPACE | EFI_PCI_COMMAND_MEMORY_SPACE | EFI_PCI_COMMAND_BUS_MASTER);
    }
  }
}

// One child handle: PCI I/O and a device path PciRoot(uid)/Pci(d,f)/...
void PciBusStandIn::Publish(PciIoDevice &device) {
  Board &board = platform_.GetBoard();
  // Same type, HID and uid as the node BeginBoot put on the root bridge handle, so the child's
  // path begins with its parent's.
  ACPI_HID_DEVICE_PATH root{{ACPI_DEVICE_PATH, ACPI_DP, {sizeof(ACPI_HID_DEVICE_PATH), 0}}, kPciRootHid,
                            device.rootUid};
  AppendNode(device.devicePath, root);
  for (PciIoDevice *bridge : device.path) {
    AppendPciNode(device.devicePath, bridge->location);
  }
  AppendPciNode(device.devicePath, device.location);
  AppendEnd(device.devicePath);

  FillPciIoProtocol(device.protocol);
  device.supports = PciIoSupportedAttributes(*device.function);
  uint32_t command = ConfigRead(board, device.location, PCI_COMMAND_OFFSET, 2);
  // Starts the PCI I/O attributes from what the command register enables now, so they agree with
  // the hardware before a driver changes them.
  device.attributes = ((command & EFI_PCI_COMMAND_IO_SPACE) ? EFI_PCI_IO_ATTRIBUTE_IO : 0) |
                      ((command & EFI_PCI_COMMAND_MEMORY_SPACE) ? EFI_PCI_IO_ATTRIBUTE_MEMORY : 0) |
                      ((command & EFI_PCI_COMMAND_BUS_MASTER) ? EFI_PCI_IO_ATTRIBUTE_BUS_MASTER : 0);

  EFI_BOOT_SERVICES *bs = platform_.BootServices();
  if (EFI_ERROR(bs->InstallMultipleProtocolInterfaces(&device.handle, &gEfiDevicePathProtocolGuid,
                                                       device.DevicePath(), &gEfiPciIoProtocolGuid,
                                                       &device.protocol, nullptr))) {
    Fail("PCI bus stand-in: the handle of " + device.Text() + " could not be installed");
  }
  VOID *interface = nullptr;
  // Records the new handle as a child of the root bridge, with the binding as agent. That is how a
  // disconnect learns which children to pass to BindingStop.
  bs->OpenProtocol(device.rootHandle, &gZvPciRootBridgeGuid, &interface, binding_.DriverBindingHandle,
                   device.handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
}

void PciBusStandIn::CheckDma(PciFunction &function, uint64_t address, uint64_t length, bool deviceWrites) {
  // Functions marked as exempt from mapping and empty transfers are not checked.
  if (function.DmaWithoutMapping() || length == 0) {
    return;
  }
  PciIoDevice *device = nullptr;
  for (const auto &d : devices_) {
    if (d->function == &function) {
      device = d.get();
    }
  }
  std::string who = "PCI " + function.Location().Text() + " (" + function.Name() + ")";
  std::string what = std::string(deviceWrites ? "writes " : "reads ") + std::to_string(length) + " bytes at " +
                     Hex(address);
  // No record matches before the enumeration has found the function, so there can be no mapping
  // for it either.
  if (device == nullptr) {
    Fail("DMA: " + who + " " + what + ", but no PCI I/O of it has mapped anything");
  }
  bool otherDirection = false;
  for (const auto &m : device->mappings) {
    // The transfer must fit inside one mapping; neighbours are not joined. With 0x200 bytes mapped
    // at 0x1000, a transfer of 0x20 bytes at 0x11F0 ends at 0x1210, past 0x1200, and is refused.
    if (address >= m->address && address + length <= m->address + m->length) {
      // Directions are seen from the device: BusMasterWrite means the device writes memory. A
      // common buffer allows both.
      bool fits = m->operation == EfiPciIoOperationBusMasterCommonBuffer ||
                  (deviceWrites ? m->operation == EfiPciIoOperationBusMasterWrite
                                : m->operation == EfiPciIoOperationBusMasterRead);
      if (fits) {
        return;
      }
      // The search goes on, since another mapping may cover the same range in the right direction;
      // the flag only picks the message.
      otherDirection = true;
    }
  }
  Fail("DMA: " + who + " " + what +
       (otherDirection ? ", a buffer its driver mapped for the other direction"
                       : ", memory its driver has not mapped with PCI I/O Map"));
}

// What the run's report shows: each function found in the last enumeration,
// its resources and the driver that bound to it.
void PciBusStandIn::Snapshot() {
  // A boot without an enumeration leaves the earlier report in place.
  if (!enumerated_) {
    return;
  }
  nlohmann::json all = nlohmann::json::array();
  for (const auto &d : devices_) {
    nlohmann::json bars = nlohmann::json::array();
    for (unsigned i = 0; i < PCI_MAX_BAR; i++) {
      const PciBar &bar = d->bars[i];
      if (bar.kind == PciBarKind::None) {
        continue;
      }
      const char *type = bar.kind == PciBarKind::Io ? "io" : bar.kind == PciBarKind::Memory64 ? "mem64" : "mem32";
      // The base is asked of the function, so it also covers BARs that enumeration left where the
      // board put them.
      bars.push_back({{"index", i}, {"type", type}, {"base", Hex(d->function->BarAddress(i))},
                      {"size", Hex(bar.size)}});
    }
    char ids[3][16];
    std::snprintf(ids[0], sizeof ids[0], "%04x", d->function->VendorId());
    std::snprintf(ids[1], sizeof ids[1], "%04x", d->function->DeviceId());
    std::snprintf(ids[2], sizeof ids[2], "%06x", d->function->ClassCode());
    nlohmann::json entry{{"location", d->location.Text()}, {"name", d->function->Name()},
                         {"vendorId", ids[0]}, {"deviceId", ids[1]}, {"classCode", ids[2]},
                         {"rootBridge", d->rootUid}, {"bars", bars}};
    // A handle that is null or no longer in the database gives an entry without a driver.
    if (d->handle != nullptr && platform_.Handles().IsHandle(d->handle)) {
      if (const auto *handle = platform_.Handles().Find(d->handle)) {
        for (const auto &pi : handle->protocols) {
          for (const auto &open : pi.opens) {
            // Child and lookup opens are passed over; an open BY_DRIVER is what marks a bound
            // driver. If there are several, the last one found is reported.
            if ((open.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) == 0) {
              continue;
            }
            const LoadedImage *image = platform_.Images().Find(open.agent);
            // An agent that is not a loaded image is shown as the platform itself.
            entry["driver"] = image != nullptr ? image->name : std::string("platform");
          }
        }
      }
    }
    all.push_back(entry);
  }
  *report_ = all;
}

PciBusStandIn &PciBus(Platform &platform) { return platform.RunState<PciBusStandIn>(); }

namespace {
StandInRegistration gRegistration(50, "PCI bus", [](Platform &platform) { PciBus(platform).BeginBoot(platform); });
}  // namespace

}  // namespace zv
