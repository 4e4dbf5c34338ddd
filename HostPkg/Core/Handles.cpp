/*
 * Keeps the handles of the emulated DXE core, the protocol interfaces on them and the records of
 * who has an interface open, and offers them as UEFI boot services. The Core functions at the end
 * resolve the platform and pass the call to its HandleDatabase. Installing stamps an interface
 * with a rising serial, queues it for matching registrations and signals their events; protocol
 * lookups use the serials to answer in install order. Removing, replacing or exclusively opening
 * an interface first asks the platform to disconnect its drivers, which can change this database,
 * so interface pointers are looked up again afterwards.
 */
#include "Handles.h"

#include <algorithm>
#include <cstring>
#include <set>

#include <Board/Failure.h>
#include "Guid.h"
#include "Platform.h"

namespace zv {

namespace {

constexpr UINT32 kByDriver = EFI_OPEN_PROTOCOL_BY_DRIVER;
constexpr UINT32 kExclusive = EFI_OPEN_PROTOCOL_EXCLUSIVE;
// Opens of these kinds only fetched or tested an interface, so RemoveInterface drops them without
// asking. By-driver, by-child and exclusive opens are left out of the mask and block removal.
constexpr UINT32 kNonDriverOpens =
    EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL | EFI_OPEN_PROTOCOL_GET_PROTOCOL | EFI_OPEN_PROTOCOL_TEST_PROTOCOL;

size_t NodeLength(const EFI_DEVICE_PATH_PROTOCOL *node) { return node->Length[0] | (node->Length[1] << 8); }

// Bytes of a device path up to (not including) its first end node; a node
// shorter than a header ends the walk.
size_t DevicePathBytes(const EFI_DEVICE_PATH_PROTOCOL *path) {
  size_t total = 0;
  const UINT8 *p = reinterpret_cast<const UINT8 *>(path);
  for (;;) {
    auto *node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(p + total);
    size_t length = NodeLength(node);
    // A length below the four-byte header must stop the walk: 0 would never advance. Nodes of 12
    // and 6 bytes before the end node give 18, without the end node's own bytes. Only the type is
    // checked, so the end of one instance of a multi-instance path also stops it.
    if (node->Type == END_DEVICE_PATH_TYPE || length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return total;
    }
    total += length;
  }
}

}  // namespace

Handle *HandleDatabase::Find(EFI_HANDLE handle) const {
  auto it = handles_.find(handle);
  return (it == handles_.end()) ? nullptr : it->second.get();
}

ProtocolInterface *HandleDatabase::FindInterface(EFI_HANDLE handle, const EFI_GUID &protocol) const {
  Handle *h = Find(handle);
  if (h == nullptr) {
    return nullptr;
  }
  for (auto &pi : h->protocols) {
    if (pi.guid == protocol) {
      return &pi;
    }
  }
  return nullptr;
}

std::vector<EFI_HANDLE> HandleDatabase::Handles() const {
  std::vector<std::pair<uint64_t, EFI_HANDLE>> order;
  for (const auto &[handle, h] : handles_) {
    order.emplace_back(h->serial, handle);
  }
  std::sort(order.begin(), order.end());
  std::vector<EFI_HANDLE> out;
  for (auto &[serial, handle] : order) {
    out.push_back(handle);
  }
  return out;
}

std::vector<std::pair<EFI_HANDLE, ProtocolInterface *>> HandleDatabase::InstallOrder(const EFI_GUID &protocol) const {
  std::vector<std::pair<EFI_HANDLE, ProtocolInterface *>> out;
  for (const auto &[handle, h] : handles_) {
    for (auto &pi : h->protocols) {
      if (pi.guid == protocol) {
        out.emplace_back(handle, &pi);
      }
    }
  }
  // Reinstall gives an interface a new serial, so this is the order of the last install or
  // reinstall, not of the handles. A handle appears at most once, as Install refuses a second
  // interface of the same protocol.
  std::sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return a.second->serial < b.second->serial; });
  return out;
}

std::vector<EFI_HANDLE> HandleDatabase::HandlesWith(const EFI_GUID &protocol) const {
  std::vector<EFI_HANDLE> out;
  for (auto &[handle, pi] : InstallOrder(protocol)) {
    out.push_back(handle);
  }
  return out;
}

VOID *HandleDatabase::Interface(EFI_HANDLE handle, const EFI_GUID &protocol) const {
  ProtocolInterface *pi = FindInterface(handle, protocol);
  return pi ? pi->interface : nullptr;
}

VOID *HandleDatabase::FirstInterface(const EFI_GUID &protocol) const {
  auto order = InstallOrder(protocol);
  return order.empty() ? nullptr : order.front().second->interface;
}

void HandleDatabase::Notify(const EFI_GUID &protocol, EFI_HANDLE handle, VOID *interface) {
  std::vector<EFI_EVENT> events;
  for (auto &r : registrations_) {
    if (r.guid == protocol) {
      // The interface is queued before any event is signalled, so a notify function that calls
      // LocateHandle or LocateProtocol with its key finds it. The events are collected first
      // because notify functions may change the registrations while the signals go out.
      r.fresh.emplace_back(handle, interface);
      events.push_back(r.event);
    }
  }
  // As under the protocol database's lock (TPL_NOTIFY): the notifies run
  // when it drops, by TPL, highest first, whatever their registration order.
  EventManager &ev = platform_.Events();
  const EFI_TPL old = ev.RaiseTpl(std::max<EFI_TPL>(ev.CurrentTpl(), TPL_NOTIFY));
  for (EFI_EVENT e : events) {
    ev.Signal(e);
  }
  ev.RestoreTpl(old);
}

EFI_STATUS HandleDatabase::Install(EFI_HANDLE *handle, const EFI_GUID *protocol, VOID *interface,
                                   const std::string &installer) {
  if (handle == nullptr || protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (*handle != nullptr) {
    if (!IsHandle(*handle)) {
      return EFI_INVALID_PARAMETER;
    }
    if (FindInterface(*handle, *protocol) != nullptr) {
      return EFI_INVALID_PARAMETER;  // one interface per protocol and handle
    }
  } else {
    auto h = std::make_unique<Handle>();
    // The handle value is the address of the Handle, owned by the map; moving the unique_ptr
    // leaves that address as it is. Handles and interfaces draw from the same counter: a new
    // handle may get 7 and its first interface 8.
    h->serial = nextSerial_++;
    *handle = h.get();
    handles_[*handle] = std::move(h);
  }
  Find(*handle)->protocols.push_back(ProtocolInterface{*protocol, interface, nextSerial_++, {}, installer});
  // Last, because notify functions may run inside this call and must find the interface in place.
  Notify(*protocol, *handle, interface);
  return EFI_SUCCESS;
}

// True means that every by-driver agent found has been asked to disconnect and none refused, not
// that its open records are gone; RemoveInterface and Open check for what is left.
bool HandleDatabase::DisconnectDrivers(EFI_HANDLE handle, ProtocolInterface &pi) {
  // An agent whose record survives its disconnect would be picked for ever without this set.
  std::set<EFI_HANDLE> tried;
  for (;;) {
    EFI_HANDLE agent = nullptr;
    for (auto &open : FindInterface(handle, pi.guid)->opens) {
      if ((open.attributes & kByDriver) != 0 && tried.count(open.agent) == 0) {
        agent = open.agent;
        break;
      }
    }
    if (agent == nullptr) {
      return true;
    }
    tried.insert(agent);
    if (EFI_ERROR(platform_.DisconnectController(handle, agent, nullptr))) {
      return false;
    }
  }
}

EFI_STATUS HandleDatabase::RemoveInterface(EFI_HANDLE handle, const EFI_GUID &protocol) {
  Handle *h = Find(handle);
  ProtocolInterface *pi = FindInterface(handle, protocol);
  std::erase_if(pi->opens, [](const OpenEntry &o) { return (o.attributes & kNonDriverOpens) != 0; });
  if (!pi->opens.empty()) {
    return EFI_ACCESS_DENIED;
  }
  h->protocols.remove_if([&](const ProtocolInterface &p) { return p.guid == protocol; });
  // A handle lives only as long as it has an interface. After the erase the Handle object is
  // freed, and neither h nor the caller's handle value may be used as a handle again.
  if (h->protocols.empty()) {
    handles_.erase(handle);
  }
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::Uninstall(EFI_HANDLE handle, const EFI_GUID *protocol, VOID *interface) {
  if (protocol == nullptr || !IsHandle(handle)) {
    return EFI_INVALID_PARAMETER;
  }
  ProtocolInterface *pi = FindInterface(handle, *protocol);
  // The interface pointer must match too, so a caller holding the pointer from before a Reinstall
  // can't remove the new one.
  if (pi == nullptr || pi->interface != interface) {
    return EFI_NOT_FOUND;
  }
  // Drivers that manage the controller through this interface stop first;
  // if one will not, the interface stays.
  bool stopped = DisconnectDrivers(handle, *pi);
  EFI_STATUS status = stopped ? RemoveInterface(handle, *protocol) : EFI_ACCESS_DENIED;
  if (status == EFI_ACCESS_DENIED) {
    // Some drivers may have stopped before the removal was denied, so the controller is connected
    // again to bring drivers back. This covers both a driver that refused and an open, such as
    // by-child, that still blocks RemoveInterface.
    platform_.ConnectController(handle, nullptr, nullptr, true);
  }
  return status;
}

EFI_STATUS HandleDatabase::Reinstall(EFI_HANDLE handle, const EFI_GUID *protocol, VOID *oldInterface,
                                     VOID *newInterface) {
  if (protocol == nullptr || !IsHandle(handle)) {
    return EFI_INVALID_PARAMETER;
  }
  ProtocolInterface *pi = FindInterface(handle, *protocol);
  if (pi == nullptr || pi->interface != oldInterface) {
    return EFI_NOT_FOUND;
  }
  if (!DisconnectDrivers(handle, *pi)) {
    platform_.ConnectController(handle, nullptr, nullptr, true);
    return EFI_ACCESS_DENIED;
  }
  pi = FindInterface(handle, *protocol);
  pi->interface = newInterface;
  // The new serial moves the interface to the end: with serials 4 and 6, reinstalling the first
  // makes it 9, say, and LocateProtocol then returns the other one.
  pi->serial = nextSerial_++;
  Notify(*protocol, handle, newInterface);
  platform_.ConnectController(handle, nullptr, nullptr, true);
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::InstallMultiple(EFI_HANDLE *handle, va_list args, const std::string &installer) {
  if (handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<std::pair<const EFI_GUID *, VOID *>> pairs;
  for (;;) {
    auto *guid = va_arg(args, const EFI_GUID *);
    // The list ends with a null GUID that has no interface after it, so it must be checked before
    // the second va_arg. Collecting the pairs first also lets the rollback go back over them.
    if (guid == nullptr) {
      break;
    }
    pairs.emplace_back(guid, va_arg(args, VOID *));
  }

  // Notifies wait until every interface is there.
  EFI_TPL old = platform_.Events().RaiseTpl(TPL_NOTIFY);
  EFI_HANDLE original = *handle;
  EFI_STATUS status = EFI_SUCCESS;
  size_t done = 0;
  for (; done < pairs.size(); done++) {
    auto [guid, interface] = pairs[done];
    if (*guid == gEfiDevicePathProtocolGuid && interface != nullptr) {
      // A device path names one device: a second handle with it is refused.
      auto *path = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(interface);
      EFI_HANDLE existing = nullptr;
      EFI_DEVICE_PATH_PROTOCOL *remaining = path;
      // Only a full match counts. LocateDevicePath also succeeds for a parent: if a known path
      // covers 12 of 20 bytes, remaining points at a further node and the install goes on; if it
      // covers all 20, remaining points at the end node and the call is refused.
      if (!EFI_ERROR(LocateDevicePath(&gEfiDevicePathProtocolGuid, &remaining, &existing)) &&
          remaining->Type == END_DEVICE_PATH_TYPE) {
        status = EFI_ALREADY_STARTED;
        break;
      }
    }
    status = Install(handle, guid, interface, installer);
    if (EFI_ERROR(status)) {
      break;
    }
  }
  if (EFI_ERROR(status)) {
    // done is the index of the pair that failed, which was not installed: a failure at index 2
    // undoes 1 and then 0. Removing the last interface also frees a handle made by this call.
    while (done-- > 0) {
      Uninstall(*handle, pairs[done].first, pairs[done].second);
    }
    *handle = original;
  }
  // The Notify calls inside Install restore only to TPL_NOTIFY, so notifies at that level or below
  // are held until here. After a rollback they still run, and lookups by their key skip the
  // interfaces that are gone.
  platform_.Events().RestoreTpl(old);
  return status;
}

EFI_STATUS HandleDatabase::UninstallMultiple(EFI_HANDLE handle, va_list args) {
  std::vector<std::pair<const EFI_GUID *, VOID *>> pairs;
  for (;;) {
    auto *guid = va_arg(args, const EFI_GUID *);
    if (guid == nullptr) {
      break;
    }
    pairs.emplace_back(guid, va_arg(args, VOID *));
  }
  size_t done = 0;
  EFI_STATUS status = EFI_SUCCESS;
  for (; done < pairs.size(); done++) {
    status = Uninstall(handle, pairs[done].first, pairs[done].second);
    if (EFI_ERROR(status)) {
      break;
    }
  }
  if (EFI_ERROR(status)) {
    // All or nothing: what was removed comes back (on a new handle if the
    // old one went away with its last interface).
    EFI_HANDLE target = IsHandle(handle) ? handle : nullptr;
    // Undone in reverse, with target carrying a handle created by the first Install on to the
    // rest. The interfaces get new serials and are notified as new installs, so their place in the
    // install order changes.
    while (done-- > 0) {
      Install(&target, pairs[done].first, pairs[done].second);
    }
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::Open(EFI_HANDLE handle, const EFI_GUID *protocol, VOID **interface, EFI_HANDLE agent,
                                EFI_HANDLE controller, UINT32 attributes) {
  if (protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL && interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!IsHandle(handle)) {
    return EFI_INVALID_PARAMETER;
  }
  // The value is matched as a whole, so by-driver with exclusive is the only combination accepted.
  // By-driver and by-child opens need both an agent and a controller; exclusive alone needs an
  // agent, and its controller is left unchecked; the three simple kinds need neither.
  switch (attributes) {
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
      if (!IsHandle(agent) || !IsHandle(controller) || handle == controller) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (!IsHandle(agent) || !IsHandle(controller)) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (!IsHandle(agent)) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }

  ProtocolInterface *pi = FindInterface(handle, *protocol);
  if (pi == nullptr) {
    if (interface != nullptr && attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
      *interface = nullptr;
    }
    return EFI_UNSUPPORTED;
  }
  if (attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    return EFI_SUCCESS;
  }

  bool byDriver = false;
  bool exclusive = false;
  for (auto &open : pi->opens) {
    // An exact match has the same agent, controller and attributes. A repeated by-driver open
    // gives EFI_ALREADY_STARTED but still hands out the interface, a repeated plain open only
    // raises its count, and a repeated open with exclusive alone falls through to be denied below.
    bool exact = open.agent == agent && open.controller == controller && open.attributes == attributes;
    if ((open.attributes & kByDriver) != 0) {
      byDriver = true;
      if (exact) {
        *interface = pi->interface;
        return EFI_ALREADY_STARTED;
      }
    }
    if ((open.attributes & kExclusive) != 0) {
      exclusive = true;
    } else if (exact) {
      open.openCount++;
      *interface = pi->interface;
      return EFI_SUCCESS;
    }
  }

  // The remaining kinds, get, handle-protocol and by-child, pass both branches and succeed even
  // while a driver or an exclusive agent holds the interface.
  if (attributes == EFI_OPEN_PROTOCOL_BY_DRIVER) {
    if (exclusive || byDriver) {
      return EFI_ACCESS_DENIED;
    }
  } else if ((attributes & kExclusive) != 0) {
    if (exclusive) {
      return EFI_ACCESS_DENIED;
    }
    // An exclusive open takes the controller from the drivers that have it.
    if (byDriver && !DisconnectDrivers(handle, *pi)) {
      return EFI_ACCESS_DENIED;
    }
    // The disconnect can have removed the interface or left a driver's record behind, so both are
    // checked before the exclusive open is granted.
    pi = FindInterface(handle, *protocol);
    if (pi == nullptr) {
      return EFI_UNSUPPORTED;
    }
    for (auto &open : pi->opens) {
      if ((open.attributes & kByDriver) != 0) {
        return EFI_ACCESS_DENIED;
      }
    }
  }

  // HandleProtocol passes no agent, so its use of the interface is not recorded, needs no Close
  // and can't block an uninstall.
  if (agent != nullptr) {
    pi->opens.push_back(OpenEntry{agent, controller, attributes, 1});
  }
  *interface = pi->interface;
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::Close(EFI_HANDLE handle, const EFI_GUID *protocol, EFI_HANDLE agent,
                                 EFI_HANDLE controller) {
  if (protocol == nullptr || !IsHandle(handle) || !IsHandle(agent) ||
      (controller != nullptr && !IsHandle(controller))) {
    return EFI_INVALID_PARAMETER;
  }
  ProtocolInterface *pi = FindInterface(handle, *protocol);
  if (pi == nullptr) {
    return EFI_NOT_FOUND;
  }
  // All records of the pair go at once, whatever their attributes or openCount: three get opens
  // counted in one record end with a single Close. A null controller matches only opens made with
  // a null controller.
  size_t removed = std::erase_if(pi->opens, [&](const OpenEntry &o) {
    return o.agent == agent && o.controller == controller;
  });
  return removed ? EFI_SUCCESS : EFI_NOT_FOUND;
}

void HandleDatabase::CloseOpensBy(EFI_HANDLE agent) {
  for (auto &[handle, h] : handles_) {
    for (auto &pi : h->protocols) {
      std::erase_if(pi.opens, [&](const OpenEntry &o) { return o.agent == agent; });
    }
  }
}

EFI_STATUS HandleDatabase::OpenInformation(EFI_HANDLE handle, const EFI_GUID *protocol,
                                           EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **entries, UINTN *count,
                                           const std::string &caller) {
  if (protocol == nullptr || entries == nullptr || count == nullptr || !IsHandle(handle)) {
    return EFI_INVALID_PARAMETER;
  }
  ProtocolInterface *pi = FindInterface(handle, *protocol);
  if (pi == nullptr) {
    return EFI_NOT_FOUND;
  }
  VOID *buffer = nullptr;
  EFI_STATUS status =
      platform_.AllocatePoolFor(caller, EfiBootServicesData, pi->opens.size() * sizeof(**entries), &buffer);
  if (EFI_ERROR(status)) {
    return status;
  }
  auto *out = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *>(buffer);
  for (size_t i = 0; i < pi->opens.size(); i++) {
    const OpenEntry &o = pi->opens[i];
    out[i] = EFI_OPEN_PROTOCOL_INFORMATION_ENTRY{o.agent, o.controller, o.attributes, o.openCount};
  }
  *entries = out;
  *count = pi->opens.size();
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID ***buffer, UINTN *count,
                                              const std::string &caller) {
  if (buffer == nullptr || count == nullptr || !IsHandle(handle)) {
    return EFI_INVALID_PARAMETER;
  }
  Handle *h = Find(handle);
  VOID *memory = nullptr;
  EFI_STATUS status =
      platform_.AllocatePoolFor(caller, EfiBootServicesData, h->protocols.size() * sizeof(EFI_GUID *), &memory);
  if (EFI_ERROR(status)) {
    return status;
  }
  auto **out = static_cast<EFI_GUID **>(memory);
  size_t i = 0;
  for (auto &pi : h->protocols) {
    // The array is new, but its entries point at the GUIDs inside the database: they hold only
    // while the interfaces stay installed.
    out[i++] = &pi.guid;
  }
  *buffer = out;
  *count = h->protocols.size();
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::RegisterNotify(const EFI_GUID *protocol, EFI_EVENT event, VOID **registration) {
  if (protocol == nullptr || registration == nullptr || platform_.Events().Find(event) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The queue starts empty, so interfaces already installed are not reported. The address of the
  // stored entry becomes the caller's search key, so entries must not move while they are
  // registered.
  registrations_.push_back(NotifyRegistration{*protocol, event, {}});
  *registration = &registrations_.back();
  return EFI_SUCCESS;
}

void HandleDatabase::ForgetEvent(EFI_EVENT event) {
  // Without this, Notify would go on signalling the event. The keys handed out for it stop
  // matching too: LocateHandle then gives EFI_INVALID_PARAMETER and LocateProtocol EFI_NOT_FOUND.
  registrations_.remove_if([event](const NotifyRegistration &r) { return r.event == event; });
}

EFI_STATUS HandleDatabase::LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *protocol, VOID *key,
                                        UINTN *bufferSize, EFI_HANDLE *buffer) {
  if (bufferSize == nullptr || (*bufferSize > 0 && buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HANDLE> found;
  NotifyRegistration *registration = nullptr;
  switch (type) {
    case AllHandles:
      found = Handles();
      break;
    case ByProtocol:
      if (protocol == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      found = HandlesWith(*protocol);
      break;
    case ByRegisterNotify: {
      auto it = std::find_if(registrations_.begin(), registrations_.end(),
                             [key](const NotifyRegistration &r) { return &r == key; });
      if (key == nullptr || it == registrations_.end()) {
        return EFI_INVALID_PARAMETER;
      }
      registration = &*it;
      // One handle per call: the next interface installed since the last.
      while (!registration->fresh.empty()) {
        auto [handle, interface] = registration->fresh.front();
        ProtocolInterface *pi = FindInterface(handle, registration->guid);
        // Entries whose interface was since removed or replaced are dropped. The match stays at
        // the front for now: it leaves the queue only once copied out, so a size query does not
        // use it up.
        if (pi != nullptr && pi->interface == interface) {
          found.push_back(handle);
          break;
        }
        registration->fresh.pop_front();
      }
      break;
    }
    default:
      return EFI_INVALID_PARAMETER;
  }
  const UINTN needed = found.size() * sizeof(EFI_HANDLE);
  if (found.empty()) {
    *bufferSize = 0;
    return EFI_NOT_FOUND;
  }
  if (*bufferSize < needed) {
    *bufferSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::copy(found.begin(), found.end(), buffer);
  *bufferSize = needed;
  if (registration != nullptr) {
    registration->fresh.pop_front();
  }
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *protocol, VOID *key,
                                              UINTN *count, EFI_HANDLE **buffer, const std::string &caller) {
  if (count == nullptr || buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *count = 0;
  *buffer = nullptr;
  UINTN size = 0;
  // A query with size 0 that finds something must answer EFI_BUFFER_TOO_SMALL; any other status is
  // passed on as the failure, with both outputs already cleared.
  EFI_STATUS status = LocateHandle(type, protocol, key, &size, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(status) ? status : EFI_NOT_FOUND;
  }
  VOID *memory = nullptr;
  status = platform_.AllocatePoolFor(caller, EfiBootServicesData, size, &memory);
  if (EFI_ERROR(status)) {
    return status;
  }
  // size goes in as the room available and comes back as the bytes written, from which the count
  // follows: 24 bytes are 3 handles of 8. If this call fails, the buffer has not been handed out
  // and is freed here.
  status = LocateHandle(type, protocol, key, &size, static_cast<EFI_HANDLE *>(memory));
  if (EFI_ERROR(status)) {
    platform_.Memory().FreePool(memory);
    return status;
  }
  *buffer = static_cast<EFI_HANDLE *>(memory);
  *count = size / sizeof(EFI_HANDLE);
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::LocateProtocol(const EFI_GUID *protocol, VOID *registration, VOID **interface) {
  if (protocol == nullptr || interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *interface = nullptr;
  if (registration != nullptr) {
    auto it = std::find_if(registrations_.begin(), registrations_.end(),
                           [registration](const NotifyRegistration &r) { return &r == registration; });
    if (it == registrations_.end()) {
      return EFI_NOT_FOUND;
    }
    // Here each entry is used up as it is read, the returned one included, so repeated calls walk
    // through the installs one by one. The match uses the registration's own GUID; protocol only
    // has to be non-null.
    while (!it->fresh.empty()) {
      auto [handle, candidate] = it->fresh.front();
      it->fresh.pop_front();
      ProtocolInterface *pi = FindInterface(handle, it->guid);
      if (pi != nullptr && pi->interface == candidate) {
        *interface = candidate;
        return EFI_SUCCESS;
      }
    }
    return EFI_NOT_FOUND;
  }
  auto order = InstallOrder(*protocol);
  if (order.empty()) {
    return EFI_NOT_FOUND;
  }
  *interface = order.front().second->interface;
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::LocateDevicePath(const EFI_GUID *protocol, EFI_DEVICE_PATH_PROTOCOL **devicePath,
                                            EFI_HANDLE *device) {
  if (protocol == nullptr || devicePath == nullptr || *devicePath == nullptr || device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const size_t sourceBytes = DevicePathBytes(*devicePath);
  EFI_HANDLE best = nullptr;
  size_t bestBytes = 0;
  for (EFI_HANDLE handle : HandlesWith(*protocol)) {
    auto *path = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Interface(handle, gEfiDevicePathProtocolGuid));
    if (path == nullptr) {
      continue;
    }
    size_t bytes = DevicePathBytes(path);
    // The length test must come first, so memcmp never reads past the source path. best == nullptr
    // lets a path with no nodes match as a last resort; after that only a strictly longer one
    // replaces it. For a 30-byte source, matching paths of 12 and 22 bytes leave 22 as best, and
    // on a tie the earlier install stays.
    if (bytes <= sourceBytes && std::memcmp(path, *devicePath, bytes) == 0 && (best == nullptr || bytes > bestBytes)) {
      best = handle;
      bestBytes = bytes;
    }
  }
  // On failure neither output is touched. On success the path pointer moves forward inside the
  // caller's own path, past the matched nodes; after a full match it points at the end node.
  if (best == nullptr) {
    return EFI_NOT_FOUND;
  }
  *device = best;
  *devicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<UINT8 *>(*devicePath) + bestBytes);
  return EFI_SUCCESS;
}

//
// The boot services of this area.
//
namespace {

EFI_STATUS EFIAPI CoreInstallProtocolInterface(EFI_HANDLE *Handle, EFI_GUID *Protocol,
                                               EFI_INTERFACE_TYPE InterfaceType, VOID *Interface) {
  Platform &p = Platform::ForBootService("InstallProtocolInterface");
  if (InterfaceType != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  // __builtin_return_address(0) must be taken in the service function itself, since it gives the
  // address its own caller returns to. In a shared helper it would point back into this code and
  // OwnerOf would be asked about the wrong place.
  return p.Handles().Install(Handle, Protocol, Interface, p.OwnerOf(__builtin_return_address(0)));
}

EFI_STATUS EFIAPI CoreReinstallProtocolInterface(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID *OldInterface,
                                                 VOID *NewInterface) {
  return Platform::ForBootService("ReinstallProtocolInterface").Handles().Reinstall(Handle, Protocol, OldInterface,
                                                                                    NewInterface);
}

EFI_STATUS EFIAPI CoreUninstallProtocolInterface(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID *Interface) {
  return Platform::ForBootService("UninstallProtocolInterface").Handles().Uninstall(Handle, Protocol, Interface);
}

EFI_STATUS EFIAPI CoreHandleProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
  return Platform::ForBootService("HandleProtocol")
      .Handles()
      .Open(Handle, Protocol, Interface, nullptr, nullptr, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
}

EFI_STATUS EFIAPI CoreRegisterProtocolNotify(EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  return Platform::ForBootService("RegisterProtocolNotify").Handles().RegisterNotify(Protocol, Event, Registration);
}

EFI_STATUS EFIAPI CoreLocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey,
                                   UINTN *BufferSize, EFI_HANDLE *Buffer) {
  return Platform::ForBootService("LocateHandle").Handles().LocateHandle(SearchType, Protocol, SearchKey, BufferSize,
                                                                         Buffer);
}

EFI_STATUS EFIAPI CoreLocateDevicePath(EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                       EFI_HANDLE *Device) {
  return Platform::ForBootService("LocateDevicePath").Handles().LocateDevicePath(Protocol, DevicePath, Device);
}

EFI_STATUS EFIAPI CoreOpenProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface, EFI_HANDLE AgentHandle,
                                   EFI_HANDLE ControllerHandle, UINT32 Attributes) {
  return Platform::ForBootService("OpenProtocol")
      .Handles()
      .Open(Handle, Protocol, Interface, AgentHandle, ControllerHandle, Attributes);
}

EFI_STATUS EFIAPI CoreCloseProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
                                    EFI_HANDLE ControllerHandle) {
  return Platform::ForBootService("CloseProtocol").Handles().Close(Handle, Protocol, AgentHandle, ControllerHandle);
}

EFI_STATUS EFIAPI CoreOpenProtocolInformation(EFI_HANDLE Handle, EFI_GUID *Protocol,
                                              EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer, UINTN *EntryCount) {
  Platform &p = Platform::ForBootService("OpenProtocolInformation");
  return p.Handles().OpenInformation(Handle, Protocol, EntryBuffer, EntryCount,
                                     p.OwnerOf(__builtin_return_address(0)));
}

EFI_STATUS EFIAPI CoreProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer, UINTN *ProtocolBufferCount) {
  Platform &p = Platform::ForBootService("ProtocolsPerHandle");
  return p.Handles().ProtocolsPerHandle(Handle, ProtocolBuffer, ProtocolBufferCount,
                                        p.OwnerOf(__builtin_return_address(0)));
}

EFI_STATUS EFIAPI CoreLocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey,
                                         UINTN *NoHandles, EFI_HANDLE **Buffer) {
  Platform &p = Platform::ForBootService("LocateHandleBuffer");
  return p.Handles().LocateHandleBuffer(SearchType, Protocol, SearchKey, NoHandles, Buffer,
                                        p.OwnerOf(__builtin_return_address(0)));
}

EFI_STATUS EFIAPI CoreLocateProtocol(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  return Platform::ForBootService("LocateProtocol").Handles().LocateProtocol(Protocol, Registration, Interface);
}

EFI_STATUS EFIAPI CoreInstallMultipleProtocolInterfaces(EFI_HANDLE *Handle, ...) {
  Platform &p = Platform::ForBootService("InstallMultipleProtocolInterfaces");
  va_list args;
  va_start(args, Handle);
  EFI_STATUS status = p.Handles().InstallMultiple(Handle, args, p.OwnerOf(__builtin_return_address(0)));
  va_end(args);
  return status;
}

EFI_STATUS EFIAPI CoreUninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ...) {
  HandleDatabase &db = Platform::ForBootService("UninstallMultipleProtocolInterfaces").Handles();
  va_list args;
  va_start(args, Handle);
  EFI_STATUS status = db.UninstallMultiple(Handle, args);
  va_end(args);
  return status;
}

}  // namespace

// Sets only the entries of this area and leaves the rest of the table as it was, so it can run in
// any order with code that fills other entries.
void FillHandleServices(EFI_BOOT_SERVICES &bs) {
  bs.InstallProtocolInterface = CoreInstallProtocolInterface;
  bs.ReinstallProtocolInterface = CoreReinstallProtocolInterface;
  bs.UninstallProtocolInterface = CoreUninstallProtocolInterface;
  bs.HandleProtocol = CoreHandleProtocol;
  bs.RegisterProtocolNotify = CoreRegisterProtocolNotify;
  bs.LocateHandle = CoreLocateHandle;
  bs.LocateDevicePath = CoreLocateDevicePath;
  bs.OpenProtocol = CoreOpenProtocol;
  bs.CloseProtocol = CoreCloseProtocol;
  bs.OpenProtocolInformation = CoreOpenProtocolInformation;
  bs.ProtocolsPerHandle = CoreProtocolsPerHandle;
  bs.LocateHandleBuffer = CoreLocateHandleBuffer;
  bs.LocateProtocol = CoreLocateProtocol;
  bs.InstallMultipleProtocolInterfaces = CoreInstallMultipleProtocolInterfaces;
  bs.UninstallMultipleProtocolInterfaces = CoreUninstallMultipleProtocolInterfaces;
}

}  // namespace zv
