// The Device Path to Text protocol as the platform's DXE core offers it:
// the text forms of the UEFI specification for the nodes the host platform
// makes (hardware vendor and controller, PCI root and PCI, file path, end)
// and of disks (SATA, a SAS device's vendor node without topology),
// the generic "Path(type,subtype,data)" form for any other node.
#pragma once

#include <string>

#include <Uefi.h>
#include <Protocol/DevicePath.h>

namespace zv {

// A whole path as text: its nodes joined by '/', up to the first end node.
std::string DevicePathText(const EFI_DEVICE_PATH_PROTOCOL *path);

}  // namespace zv
