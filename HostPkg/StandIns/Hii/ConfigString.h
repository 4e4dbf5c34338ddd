// Configuration strings of HII config routing, as the UEFI specification
// writes them:
//   <ConfigHdr>     GUID=<32 hex digits: the GUID's bytes in memory order>
//                   &NAME=<4 hex digits per UCS-2 character of the name>
//                   &PATH=<hex digits of the device path's bytes>
//   <ConfigRequest> <ConfigHdr>(&OFFSET=<hex>&WIDTH=<hex>)*   buffer stores
//                   <ConfigHdr>(&<name>)*                     name/value stores
//   <ConfigResp>    <ConfigHdr>(&OFFSET=<hex>&WIDTH=<hex>&VALUE=<hex>)*
//                   <ConfigHdr>(&<name>=<hex>)*
// A VALUE is the block's bytes from the last to the first (a little-endian
// number written most significant digit first). Hex digits are read in
// either case and written in lower case. Several requests or responses may
// follow one another, each starting at its own "GUID=".
#pragma once

#include <Uefi.h>
#include <Protocol/DevicePath.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv::config {

// Bytes of a device path, end node included (0 for NULL).
size_t DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *path);

std::u16string HexBytes(std::span<const uint8_t> bytes);
std::u16string HexNumber(uint64_t value);
std::optional<std::vector<uint8_t>> ParseHexBytes(std::u16string_view text);
std::optional<uint64_t> ParseHexNumber(std::u16string_view text);

// <ConfigHdr> for a store; a name/value store has an empty NAME.
std::u16string Header(const EFI_GUID &guid, std::u16string_view name, std::span<const uint8_t> devicePath);

// One "name=value" (or bare "name") element of a config string and where it
// starts.
struct Element {
  std::u16string name;
  std::u16string value;
  bool hasValue = false;
  size_t at = 0;
};

// The elements of a string that has no header ("OFFSET=0&WIDTH=2&VALUE=..").
std::vector<Element> Elements(std::u16string_view text);

// One <ConfigHdr> with what follows it up to the next "GUID=".
struct Section {
  EFI_GUID guid = {};
  std::u16string name;
  std::vector<uint8_t> path;
  std::vector<Element> body;  // after PATH
  size_t begin = 0;           // offset of "GUID="
  size_t end = 0;             // offset just past the section
  size_t bodyBegin = 0;       // offset of the '&' before the first body element (end if none)
};

// The sections of a config string; nullopt when a header is malformed,
// *errorAt then the offset of the fault.
std::optional<std::vector<Section>> Sections(std::u16string_view text, size_t *errorAt);

// EFI_HII_CONFIG_ROUTING_PROTOCOL.BlockToConfig and ConfigToBlock over host
// strings; progress is an offset into the input.
EFI_STATUS BlockToConfig(std::u16string_view request, std::span<const uint8_t> block, std::u16string *config,
                         size_t *progress);
// block holds *blockSize bytes on entry; EFI_BUFFER_TOO_SMALL sets the size
// the response needs.
EFI_STATUS ConfigToBlock(std::u16string_view response, uint8_t *block, size_t *blockSize, size_t *progress);

// The body elements "OFFSET=..&WIDTH=..&VALUE=.." of a buffer response
// applied to a block (the browser's own edit buffers); false on a fault.
bool ApplyBody(const std::vector<Element> &body, std::vector<uint8_t> &block);

}  // namespace zv::config
