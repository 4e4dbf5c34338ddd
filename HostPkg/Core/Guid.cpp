/*
 * Compares and orders GUIDs by their raw bytes and converts GUIDs, strings and status codes
 * between firmware and host forms. The functions share no state and can be called in any order.
 * ParseGuid reads back what GuidToString writes and fails the run on bad text, while the string
 * converters report no errors.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "Guid.h"
#include <Board/Failure.h>

namespace zv {

bool operator==(const EFI_GUID &a, const EFI_GUID &b) { return std::memcmp(&a, &b, sizeof(EFI_GUID)) == 0; }

bool SameGuid(const EFI_GUID *a, const EFI_GUID *b) { return a != nullptr && b != nullptr && *a == *b; }

bool GuidLess::operator()(const EFI_GUID &a, const EFI_GUID &b) const {
  // Byte order, not text order: on a little-endian host Data1 0x00000100 is stored as 00 01 00 00
  // and sorts before 0x00000001, stored as 01 00 00 00.
  return std::memcmp(&a, &b, sizeof(EFI_GUID)) < 0;
}

std::string GuidToString(const EFI_GUID &g) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

EFI_GUID ParseGuid(std::string_view text) {
  EFI_GUID g{};
  unsigned d1, d2, d3, b[8];
  std::string s(text);
  char tail;
  // %8x alone would accept fewer digits, so the length is checked too. The trailing %c must not
  // convert: a twelfth conversion would mean text after the GUID.
  if (s.size() != 36 ||
      std::sscanf(s.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%c", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3],
                  &b[4], &b[5], &b[6], &b[7], &tail) != 11) {
    Fail("not a GUID: " + s);
  }
  g.Data1 = d1;
  g.Data2 = static_cast<UINT16>(d2);
  g.Data3 = static_cast<UINT16>(d3);
  for (int i = 0; i < 8; i++) {
    g.Data4[i] = static_cast<UINT8>(b[i]);
  }
  return g;
}

std::u16string Utf8ToUcs2(std::string_view text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = text[i];
    uint32_t cp;
    size_t n;
    if (c < 0x80) {
      cp = c, n = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F, n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F, n = 3;
    } else {
      cp = 0xFFFD, n = 4;  // outside UCS-2
    }
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC. The bound
    // on i + k keeps a sequence cut off by the end from reading past the text.
    for (size_t k = 1; k < n && i + k < text.size(); k++) {
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    out.push_back(static_cast<char16_t>(n == 4 ? 0xFFFD : cp));
    i += n;
  }
  return out;
}

std::string Ucs2ToUtf8(std::u16string_view text) {
  std::string out;
  for (char16_t ch : text) {
    uint32_t cp = ch;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::u16string FromFirmwareString(const CHAR16 *text, size_t limit) {
  std::u16string out;
  for (size_t i = 0; i < limit && text[i] != 0; i++) {
    out.push_back(text[i]);
  }
  return out;
}

std::string StatusName(EFI_STATUS status) {
  static const char *const kErrors[] = {
      "EFI_SUCCESS",         "EFI_LOAD_ERROR",        "EFI_INVALID_PARAMETER", "EFI_UNSUPPORTED",
      "EFI_BAD_BUFFER_SIZE", "EFI_BUFFER_TOO_SMALL",  "EFI_NOT_READY",         "EFI_DEVICE_ERROR",
      "EFI_WRITE_PROTECTED", "EFI_OUT_OF_RESOURCES",  "EFI_VOLUME_CORRUPTED",  "EFI_VOLUME_FULL",
      "EFI_NO_MEDIA",        "EFI_MEDIA_CHANGED",     "EFI_NOT_FOUND",         "EFI_ACCESS_DENIED",
      "EFI_NO_RESPONSE",     "EFI_NO_MAPPING",        "EFI_TIMEOUT",           "EFI_NOT_STARTED",
      "EFI_ALREADY_STARTED", "EFI_ABORTED",           "EFI_ICMP_ERROR",        "EFI_TFTP_ERROR",
      "EFI_PROTOCOL_ERROR",  "EFI_INCOMPATIBLE_VERSION", "EFI_SECURITY_VIOLATION", "EFI_CRC_ERROR",
      "EFI_END_OF_MEDIA"};
  if (status == EFI_SUCCESS) {
    return kErrors[0];
  }
  if (EFI_ERROR(status)) {
    // Dropping the top bit leaves the table index, so the table must stay in code order:
    // 0x800000000000000E becomes 14, EFI_NOT_FOUND. Code 31 lies past a gap and is handled on its
    // own; warnings and unlisted codes come out as hex.
    uint64_t code = status & ~MAX_BIT;
    if (code < sizeof kErrors / sizeof kErrors[0]) {
      return kErrors[code];
    }
    if (code == 31) {
      return "EFI_END_OF_FILE";
    }
  }
  return Hex(status);
}

}  // namespace zv
