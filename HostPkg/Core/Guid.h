// GUID and string helpers of the host platform.
#pragma once

#include <string>
#include <string_view>

#include <Uefi.h>

namespace zv {

bool operator==(const EFI_GUID &a, const EFI_GUID &b);
bool SameGuid(const EFI_GUID *a, const EFI_GUID *b);

// "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"
std::string GuidToString(const EFI_GUID &guid);
// Parses that form; fails the run on anything else.
EFI_GUID ParseGuid(std::string_view text);

struct GuidLess {
  bool operator()(const EFI_GUID &a, const EFI_GUID &b) const;
};

// UCS-2 strings of the firmware and UTF-8 of the host.
std::u16string Utf8ToUcs2(std::string_view text);
std::string Ucs2ToUtf8(std::u16string_view text);
// A NUL-terminated string of the firmware, at most `limit` characters read.
std::u16string FromFirmwareString(const CHAR16 *text, size_t limit = 1 << 20);

std::string StatusName(EFI_STATUS status);

}  // namespace zv
