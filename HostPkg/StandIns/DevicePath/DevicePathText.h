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

// Messaging nodes of disks: SATA, and the vendor node of a SAS device.
inline constexpr uint8_t kMessagingSataSubType = 0x12;
inline constexpr uint8_t kMessagingVendorSubType = 0x0A;
inline constexpr EFI_GUID kSasDeviceGuid = {0xd487ddb4, 0x008b, 0x11d9, {0xaf, 0xdc, 0x00, 0x10, 0x83, 0xff, 0xca, 0x4d}};

// A whole path as text: its nodes joined by '/', up to the first end node.
std::string DevicePathText(const EFI_DEVICE_PATH_PROTOCOL *path);

}  // namespace zv
