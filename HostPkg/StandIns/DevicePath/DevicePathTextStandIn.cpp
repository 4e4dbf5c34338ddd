// The Device Path to Text protocol as a platform stand-in (DevicePathText.h).
#include "DevicePathText.h"

#include <cstdio>
#include <cstring>

#include <Board/Failure.h>
#include <Core/Platform.h>

#include <Protocol/DevicePathToText.h>

namespace zv {

namespace {

// The longest path this stand-in walks: a path without its end node fails
// the run rather than running off into memory.
constexpr size_t kMaxNodes = 64;

// Digits are upper case without padding: 0 gives "0x0" and 31 gives "0x1F". The longest result, 18
// characters for a full 64-bit value, fits the buffer with its terminator.
std::string UpperHex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// Copies with memcpy because a node can start at any byte address, so its fields may be unaligned.
// The caller must have checked that the node is long enough for offset plus the size of T.
template <typename T>
T Field(const EFI_DEVICE_PATH_PROTOCOL *node, size_t offset) {
  T value;
  std::memcpy(&value, reinterpret_cast<const uint8_t *>(node) + offset, sizeof(T));
  return value;
}

// The length is little-endian and counts the four-byte header: the bytes 0x2C, 0x00 mean 44.
size_t NodeLength(const EFI_DEVICE_PATH_PROTOCOL *node) { return node->Length[0] | (node->Length[1] << 8); }

// The hardware, ACPI and messaging forms need a matching type, subtype and minimum length. A node
// that is too short falls through to the generic form, so no field is read past its end.
std::string NodeText(const EFI_DEVICE_PATH_PROTOCOL *node) {
  const size_t length = NodeLength(node);
  if (node->Type == HARDWARE_DEVICE_PATH && node->SubType == HW_VENDOR_DP && length >= sizeof(VENDOR_DEVICE_PATH)) {
    return "VenHw(" + GuidToString(Field<EFI_GUID>(node, 4)) + ")";
  }
  if (node->Type == HARDWARE_DEVICE_PATH && node->SubType == HW_CONTROLLER_DP && length >= 8) {
    return "Ctrl(" + UpperHex(Field<UINT32>(node, 4)) + ")";
  }
  // The node stores the function at byte 4 and the device at byte 5, while the text puts the
  // device first: bytes 0x02, 0x1F give "Pci(0x1F,0x2)".
  if (node->Type == HARDWARE_DEVICE_PATH && node->SubType == HW_PCI_DP && length >= 6) {
    return "Pci(" + UpperHex(Field<UINT8>(node, 5)) + "," + UpperHex(Field<UINT8>(node, 4)) + ")";
  }
  if (node->Type == ACPI_DEVICE_PATH && node->SubType == ACPI_DP && length >= 12 &&
      Field<UINT32>(node, 4) == EISA_PNP_ID(0x0A03)) {
    return "PciRoot(" + UpperHex(Field<UINT32>(node, 8)) + ")";
  }
  if (node->Type == MESSAGING_DEVICE_PATH && node->SubType == kMessagingSataSubType && length >= 10) {
    return "Sata(" + UpperHex(Field<UINT16>(node, 4)) + "," + UpperHex(Field<UINT16>(node, 6)) + "," +
           UpperHex(Field<UINT16>(node, 8)) + ")";
  }
  // The 44 bytes reach to the end of the last field, the 16-bit one at offset 42. Another vendor
  // GUID or a nonzero topology word gets the generic form.
  if (node->Type == MESSAGING_DEVICE_PATH && node->SubType == kMessagingVendorSubType && length >= 44 &&
      std::memcmp(reinterpret_cast<const uint8_t *>(node) + 4, &kSasDeviceGuid, sizeof kSasDeviceGuid) == 0 &&
      Field<UINT16>(node, 40) == 0) {
    // A SAS device without topology information.
    return "SAS(" + UpperHex(Field<UINT64>(node, 24)) + "," + UpperHex(Field<UINT64>(node, 32)) + "," +
           UpperHex(Field<UINT16>(node, 42)) + ",NoTopology,0,0,0)";
  }
  if (node->Type == MEDIA_DEVICE_PATH && node->SubType == MEDIA_FILEPATH_DP) {
    std::u16string name;
    // Both bytes of a character must lie inside the node, so an odd last byte is ignored and a
    // name without a terminator ends with the node.
    for (size_t at = 4; at + 1 < length; at += 2) {
      const char16_t c = Field<char16_t>(node, at);
      if (c == 0) {
        break;
      }
      name.push_back(c);
    }
    return Ucs2ToUtf8(name);
  }
  std::string text = "Path(" + std::to_string(node->Type) + "," + std::to_string(node->SubType) + ",";
  for (size_t at = 4; at < length; at++) {
    char byte[3];
    std::snprintf(byte, sizeof(byte), "%02X", reinterpret_cast<const uint8_t *>(node)[at]);
    text += byte;
  }
  return text + ")";
}

// A pool string of the boot, as the caller frees it.
CHAR16 *PoolText(const std::string &text) {
  const std::u16string wide = Utf8ToUcs2(text);
  VOID *buffer = nullptr;
  if (EFI_ERROR(Platform::Current().BootServices()->AllocatePool(EfiBootServicesData,
                                                                  (wide.size() + 1) * sizeof(CHAR16), &buffer))) {
    return nullptr;
  }
  std::memcpy(buffer, wide.c_str(), (wide.size() + 1) * sizeof(CHAR16));
  return static_cast<CHAR16 *>(buffer);
}

CHAR16 *EFIAPI NodeToText(CONST EFI_DEVICE_PATH_PROTOCOL *DeviceNode, BOOLEAN, BOOLEAN) {
  if (DeviceNode == nullptr) {
    return nullptr;
  }
  // An end node of either subtype gives an empty string; null is left for a missing node or a
  // failed allocation.
  return PoolText(DeviceNode->Type == END_DEVICE_PATH_TYPE ? std::string() : NodeText(DeviceNode));
}

CHAR16 *EFIAPI PathToText(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN, BOOLEAN) {
  if (DevicePath == nullptr) {
    return nullptr;
  }
  return PoolText(DevicePathText(DevicePath));
}

EFI_DEVICE_PATH_TO_TEXT_PROTOCOL gToText = {NodeToText, PathToText};

void InstallDevicePathTextStandIn(Platform &platform) {
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = platform.BootServices()->InstallProtocolInterface(
      &handle, &gEfiDevicePathToTextProtocolGuid, EFI_NATIVE_INTERFACE, &gToText);
  if (EFI_ERROR(status)) {
    Fail("device path to text stand-in: installing the protocol failed with " + zv::Hex(status));
  }
}

StandInRegistration gRegistration(6, "device path to text", InstallDevicePathTextStandIn);

}  // namespace

// Only an end-entire node stops the walk. An end-instance node adds no text and is stepped over.
// The path must not be null, which PathToText tests before it calls here.
std::string DevicePathText(const EFI_DEVICE_PATH_PROTOCOL *path) {
  std::string text;
  // The end node counts towards the limit, so at most 63 nodes may come before it.
  for (size_t n = 0; n < kMaxNodes; n++) {
    if (path->Type == END_DEVICE_PATH_TYPE && path->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return text;
    }
    const size_t length = NodeLength(path);
    // A length below the header size cannot be stepped over; with 0 the walk would stay on the
    // same node.
    if (length < 4) {
      Fail("device path to text: a node of " + std::to_string(length) + " bytes");
    }
    if (!text.empty() && path->Type != END_DEVICE_PATH_TYPE) {
      text += "/";
    }
    if (path->Type != END_DEVICE_PATH_TYPE) {
      text += NodeText(path);
    }
    path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<const uint8_t *>(path) + length);
  }
  Fail("device path to text: no end node within " + std::to_string(kMaxNodes) + " nodes");
}

}  // namespace zv
