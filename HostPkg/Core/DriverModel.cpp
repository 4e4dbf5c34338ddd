// ConnectController and DisconnectController: the driver model's binding of
// drivers to controllers through their driver binding protocols.
#include <algorithm>
#include <set>

#include <Protocol/DriverBinding.h>

#include "Guid.h"
#include "Platform.h"

namespace zv {

namespace {

// Handles opened BY_CHILD_CONTROLLER on any protocol of the controller, by
// the agent given (or by any agent).
std::vector<EFI_HANDLE> ChildrenOf(HandleDatabase &db, EFI_HANDLE controller, EFI_HANDLE agent) {
  // Children are listed once each, in the order first met, even when a bus driver opened several
  // protocols for the same child. The list is a copy, so callers can walk it while drivers change
  // the open records.
  std::vector<EFI_HANDLE> children;
  // The result of Find is used unchecked: callers must have tested the controller with IsHandle
  // just before.
  for (auto &pi : db.Find(controller)->protocols) {
    for (auto &open : pi.opens) {
      if ((open.attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0 &&
          (agent == nullptr || open.agent == agent) &&
          std::find(children.begin(), children.end(), open.controller) == children.end()) {
        children.push_back(open.controller);
      }
    }
  }
  return children;
}

}  // namespace

// Builds an ordered list of driver bindings, offers the controller to them in rounds, then
// descends to the children if asked. The result speaks for this controller alone: children that
// got a driver do not turn EFI_NOT_FOUND into success.
EFI_STATUS Platform::ConnectController(EFI_HANDLE controller, EFI_HANDLE *driverImages,
                                       EFI_DEVICE_PATH_PROTOCOL *remaining, bool recursive) {
  HandleDatabase &db = Handles();
  if (!db.IsHandle(controller)) {
    return EFI_INVALID_PARAMETER;
  }

  // Drivers named by the caller first, then every driver binding by
  // version, highest first (install order among equals).
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *> bindings;
  // The first position wins, so a driver named by the caller keeps its place when the pass over
  // all bindings offers it again.
  auto add = [&](EFI_DRIVER_BINDING_PROTOCOL *b) {
    if (b != nullptr && std::find(bindings.begin(), bindings.end(), b) == bindings.end()) {
      bindings.push_back(b);
    }
  };
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *> all;
  for (EFI_HANDLE h : db.HandlesWith(gEfiDriverBindingProtocolGuid)) {
    all.push_back(static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(db.Interface(h, gEfiDriverBindingProtocolGuid)));
  }
  // The list ends at a null handle. An entry may name the image or the binding handle, and an
  // image with several bindings brings in all of them.
  for (size_t i = 0; driverImages != nullptr && driverImages[i] != nullptr; i++) {
    for (auto *b : all) {
      if (b != nullptr && (b->ImageHandle == driverImages[i] || b->DriverBindingHandle == driverImages[i])) {
        add(b);
      }
    }
  }
  // A null interface sorts as version 0 and is dropped later by add. Versions 0x10, 0x20, 0x10
  // come out as 0x20, then the two 0x10 in their earlier order.
  std::stable_sort(all.begin(), all.end(), [](auto *a, auto *b) {
    return (a ? a->Version : 0) > (b ? b->Version : 0);
  });
  for (auto *b : all) {
    add(b);
  }

  // A driver whose Supported accepts the controller gets one Start; the
  // round repeats while drivers start (one may make room for another).
  bool anyStarted = false;
  // A binding enters this set once its Supported has accepted, whether or not Start then works.
  // One that refused is asked again next round. Another round needs a successful Start and each
  // binding gets one Start at most, so n bindings end within n + 1 rounds.
  std::set<EFI_DRIVER_BINDING_PROTOCOL *> tried;
  for (bool started = true; started;) {
    started = false;
    for (auto *b : bindings) {
      // Start runs driver code that may remove the controller's last protocol, so the handle is
      // tested again before each use.
      if (tried.count(b) || !db.IsHandle(controller)) {
        continue;
      }
      if (!EFI_ERROR(b->Supported(b, controller, remaining))) {
        tried.insert(b);
        if (!EFI_ERROR(b->Start(b, controller, remaining))) {
          started = anyStarted = true;
        }
      }
    }
  }

  if (recursive && db.IsHandle(controller)) {
    // Children are connected with the full driver list: neither the caller's driver images nor the
    // remaining path is passed down.
    for (EFI_HANDLE child : ChildrenOf(db, controller, nullptr)) {
      if (db.IsHandle(child)) {
        ConnectController(child, nullptr, nullptr, true);
      }
    }
  }
  return anyStarted ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS Platform::DisconnectController(EFI_HANDLE controller, EFI_HANDLE driverImage, EFI_HANDLE child) {
  HandleDatabase &db = Handles();
  if (!db.IsHandle(controller) || (driverImage != nullptr && !db.IsHandle(driverImage)) ||
      (child != nullptr && !db.IsHandle(child))) {
    return EFI_INVALID_PARAMETER;
  }

  // The drivers that manage the controller hold a protocol of it BY_DRIVER.
  std::vector<EFI_HANDLE> agents;
  // The agents are collected before any Stop call, because stopping a driver closes protocols and
  // would change the lists being walked here.
  for (auto &pi : db.Find(controller)->protocols) {
    for (auto &open : pi.opens) {
      if ((open.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0 &&
          (driverImage == nullptr || open.agent == driverImage) &&
          std::find(agents.begin(), agents.end(), open.agent) == agents.end()) {
        agents.push_back(open.agent);
      }
    }
  }

  for (EFI_HANDLE agent : agents) {
    auto *binding =
        static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(db.Interface(agent, gEfiDriverBindingProtocolGuid));
    if (binding == nullptr || !db.IsHandle(controller)) {
      continue;
    }
    std::vector<EFI_HANDLE> children = ChildrenOf(db, controller, agent);
    // Tells whether the driver should also let go of the controller itself. With children A and B
    // and a request for A, it is false and just A is stopped. If A is the one child, it is true
    // and the controller follows.
    bool allChildren = true;
    if (child != nullptr) {
      allChildren = children.size() <= 1;
      if (std::find(children.begin(), children.end(), child) == children.end()) {
        continue;
      }
      children = {child};
    }
    EFI_STATUS status = EFI_SUCCESS;
    // A bus driver is stopped in two steps: first with its children, then with a count of 0 for
    // the controller.
    if (!children.empty()) {
      status = binding->Stop(binding, controller, children.size(), children.data());
    }
    // The handle is tested again because stopping the children may have removed the controller.
    if (!EFI_ERROR(status) && allChildren && db.IsHandle(controller)) {
      status = binding->Stop(binding, controller, 0, nullptr);
    }
    // The first failure ends the loop. Drivers already stopped stay stopped, and later agents are
    // not asked.
    if (EFI_ERROR(status)) {
      return status;
    }
  }
  return EFI_SUCCESS;
}

namespace {

// Any nonzero Recursive counts as true.
EFI_STATUS EFIAPI CoreConnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                                        EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, BOOLEAN Recursive) {
  return Platform::ForBootService("ConnectController")
      .ConnectController(ControllerHandle, DriverImageHandle, RemainingDevicePath, Recursive != FALSE);
}

EFI_STATUS EFIAPI CoreDisconnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                           EFI_HANDLE ChildHandle) {
  return Platform::ForBootService("DisconnectController")
      .DisconnectController(ControllerHandle, DriverImageHandle, ChildHandle);
}

}  // namespace

void FillDriverModelServices(EFI_BOOT_SERVICES &bs) {
  bs.ConnectController = CoreConnectController;
  bs.DisconnectController = CoreDisconnectController;
}

}  // namespace zv
