// The handle database: handles and the protocol interfaces on them, who has
// them open and how (the driver model's attributes), and the protocol-notify
// registrations.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <Uefi.h>

namespace zv {

class Platform;

struct OpenEntry {
  EFI_HANDLE agent;
  EFI_HANDLE controller;
  UINT32 attributes;
  UINT32 openCount;
};

struct ProtocolInterface {
  EFI_GUID guid;
  VOID *interface;
  uint64_t serial;  // install order
  std::vector<OpenEntry> opens;
  std::string installer;  // the image whose code installed it, or "platform"
};

struct Handle {
  uint64_t serial;
  std::list<ProtocolInterface> protocols;  // a list: GUID addresses stay put
};

struct NotifyRegistration {
  EFI_GUID guid;
  EFI_EVENT event;
  // Interfaces installed since registration, not yet handed out.
  std::deque<std::pair<EFI_HANDLE, VOID *>> fresh;
};

class HandleDatabase {
 public:
  explicit HandleDatabase(Platform &platform) : platform_(platform) {}

  // The installer is the image whose code called the boot service.
  EFI_STATUS Install(EFI_HANDLE *handle, const EFI_GUID *protocol, VOID *interface,
                     const std::string &installer = "platform");
  EFI_STATUS Reinstall(EFI_HANDLE handle, const EFI_GUID *protocol, VOID *oldInterface, VOID *newInterface);
  EFI_STATUS Uninstall(EFI_HANDLE handle, const EFI_GUID *protocol, VOID *interface);
  EFI_STATUS InstallMultiple(EFI_HANDLE *handle, va_list args, const std::string &installer = "platform");
  EFI_STATUS UninstallMultiple(EFI_HANDLE handle, va_list args);

  EFI_STATUS Open(EFI_HANDLE handle, const EFI_GUID *protocol, VOID **interface, EFI_HANDLE agent,
                  EFI_HANDLE controller, UINT32 attributes);
  EFI_STATUS Close(EFI_HANDLE handle, const EFI_GUID *protocol, EFI_HANDLE agent, EFI_HANDLE controller);
  EFI_STATUS OpenInformation(EFI_HANDLE handle, const EFI_GUID *protocol, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **entries,
                             UINTN *count, const std::string &caller);
  EFI_STATUS ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID ***buffer, UINTN *count, const std::string &caller);

  EFI_STATUS RegisterNotify(const EFI_GUID *protocol, EFI_EVENT event, VOID **registration);
  EFI_STATUS LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *protocol, VOID *key, UINTN *bufferSize,
                          EFI_HANDLE *buffer);
  EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *protocol, VOID *key, UINTN *count,
                                EFI_HANDLE **buffer, const std::string &caller);
  EFI_STATUS LocateProtocol(const EFI_GUID *protocol, VOID *registration, VOID **interface);
  EFI_STATUS LocateDevicePath(const EFI_GUID *protocol, EFI_DEVICE_PATH_PROTOCOL **devicePath, EFI_HANDLE *device);

  // Host-side views for the core and for tests.
  bool IsHandle(EFI_HANDLE handle) const { return handles_.count(handle) != 0; }
  Handle *Find(EFI_HANDLE handle) const;
  ProtocolInterface *FindInterface(EFI_HANDLE handle, const EFI_GUID &protocol) const;
  std::vector<EFI_HANDLE> Handles() const;  // in creation order
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID &protocol) const;
  VOID *Interface(EFI_HANDLE handle, const EFI_GUID &protocol) const;
  VOID *FirstInterface(const EFI_GUID &protocol) const;
  void ForgetEvent(EFI_EVENT event);
  // Drops every open by an agent (an image that goes away).
  void CloseOpensBy(EFI_HANDLE agent);

 private:
  std::vector<std::pair<EFI_HANDLE, ProtocolInterface *>> InstallOrder(const EFI_GUID &protocol) const;
  void Notify(const EFI_GUID &protocol, EFI_HANDLE handle, VOID *interface);
  EFI_STATUS RemoveInterface(EFI_HANDLE handle, const EFI_GUID &protocol);
  bool DisconnectDrivers(EFI_HANDLE handle, ProtocolInterface &pi);

  Platform &platform_;
  uint64_t nextSerial_ = 1;
  std::map<EFI_HANDLE, std::unique_ptr<Handle>> handles_;
  std::list<NotifyRegistration> registrations_;
};

}  // namespace zv
