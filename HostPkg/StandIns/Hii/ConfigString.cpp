/*
 * Converts HII configuration strings to bytes and back. Sections cuts the text into headers and
 * '&'-separated elements, and each element keeps its offset in the input so that a failure can be
 * reported as a progress position. BlockToConfig reads bytes out of a block to build a response,
 * while ConfigToBlock and ApplyBody decode OFFSET/WIDTH/VALUE triples and write to the block only
 * after all of them have parsed. The functions keep no state between calls.
 */
#include "ConfigString.h"

#include <cstring>

namespace zv::config {
namespace {

// Gives -1 for a character that is no hex digit, so callers test for a negative value before they
// use the result.
int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

constexpr char16_t kDigits[] = u"0123456789abcdef";

bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The elements of text between begin and end, split at '&'.
std::vector<Element> SplitElements(std::u16string_view text, size_t begin, size_t end) {
  // Offsets count from the start of text, not from begin, so callers can hand them on as progress.
  // Two '&' in a row give an element with an empty name; a '&' at the very end adds none.
  std::vector<Element> out;
  size_t at = begin;
  while (at < end) {
    size_t stop = text.find(u'&', at);
    if (stop == std::u16string_view::npos || stop > end) {
      stop = end;
    }
    Element e;
    e.at = at;
    std::u16string_view item = text.substr(at, stop - at);
    const size_t eq = item.find(u'=');
    e.name = std::u16string(item.substr(0, eq));
    if (eq != std::u16string_view::npos) {
      e.hasValue = true;
      e.value = std::u16string(item.substr(eq + 1));
    }
    out.push_back(std::move(e));
    at = stop + 1;
  }
  return out;
}

}  // namespace

std::vector<Element> Elements(std::u16string_view text) { return SplitElements(text, 0, text.size()); }

size_t DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *path) {
  if (path == nullptr) {
    return 0;
  }
  const auto *p = reinterpret_cast<const uint8_t *>(path);
  size_t size = 0;
  for (;;) {
    // The node length is little-endian in bytes 2 and 3 and counts the four header bytes: 04 00 is
    // a node without data. A length of 0 would keep the loop in place for good.
    const size_t length = p[size + 2] | (p[size + 3] << 8);
    const bool end = p[size] == END_DEVICE_PATH_TYPE && p[size + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
    if (length < 4) {
      return size + 4;  // a broken node: stop at it
    }
    size += length;
    // The end node's length is already added, so the result covers it. The bound stops the walk on
    // a path without an end node.
    if (end || size > 4096) {
      return size;
    }
  }
}

std::u16string HexBytes(std::span<const uint8_t> bytes) {
  std::u16string out;
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

std::u16string HexNumber(uint64_t value) {
  std::u16string out;
  // The body runs before the test, so 0 gives "0" and not an empty string. For 0x1A, 'a' goes in
  // first and '1' in front of it.
  do {
    out.insert(out.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return out;
}

std::optional<std::vector<uint8_t>> ParseHexBytes(std::u16string_view text) {
  // Empty text passes and gives an empty vector, which is how a header with an empty PATH is
  // accepted.
  if (text.size() % 2 != 0) {
    return std::nullopt;
  }
  std::vector<uint8_t> out;
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = HexDigit(text[i]);
    const int lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) {
      return std::nullopt;
    }
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::optional<uint64_t> ParseHexNumber(std::u16string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (char16_t c : text) {
    const int d = HexDigit(c);
    // If the top four bits are in use, the next shift would lose them, so a 17th significant digit
    // is refused. Leading zeros do not count towards that limit.
    if (d < 0 || (value >> 60) != 0) {
      return std::nullopt;
    }
    value = value << 4 | static_cast<uint64_t>(d);
  }
  return value;
}

std::u16string Header(const EFI_GUID &guid, std::u16string_view name, std::span<const uint8_t> devicePath) {
  std::u16string out = u"GUID=";
  out += HexBytes({reinterpret_cast<const uint8_t *>(&guid), sizeof guid});
  out += u"&NAME=";
  for (char16_t c : name) {
    // Four digits for each character, highest first: u'A' becomes 0041.
    out += kDigits[(c >> 12) & 0xF];
    out += kDigits[(c >> 8) & 0xF];
    out += kDigits[(c >> 4) & 0xF];
    out += kDigits[c & 0xF];
  }
  out += u"&PATH=";
  out += HexBytes(devicePath);
  return out;
}

std::optional<std::vector<Section>> Sections(std::u16string_view text, size_t *errorAt) {
  std::vector<Section> out;
  size_t at = 0;
  auto fail = [&](size_t where) {
    if (errorAt != nullptr) {
      *errorAt = where;
    }
    return std::nullopt;
  };
  while (at < text.size()) {
    Section s;
    s.begin = at;
    // GUID=
    if (!StartsWith(text.substr(at), u"GUID=")) {
      return fail(at);
    }
    // substr clips at the end of the text, so a cut-off GUID decodes to fewer than 16 bytes and
    // fails the size test.
    auto guid = ParseHexBytes(text.substr(at + 5, 32));
    if (!guid || guid->size() != sizeof(EFI_GUID)) {
      return fail(at);
    }
    std::memcpy(&s.guid, guid->data(), sizeof s.guid);
    at += 5 + 32;
    // &NAME=
    if (!StartsWith(text.substr(at), u"&NAME=")) {
      return fail(at);
    }
    at += 6;
    size_t stop = text.find(u'&', at);
    if (stop == std::u16string_view::npos) {
      return fail(at);
    }
    std::u16string_view name = text.substr(at, stop - at);
    if (name.size() % 4 != 0) {
      return fail(at);
    }
    for (size_t i = 0; i < name.size(); i += 4) {
      auto c = ParseHexNumber(name.substr(i, 4));
      if (!c) {
        return fail(at + i);
      }
      s.name.push_back(static_cast<char16_t>(*c));
    }
    at = stop;
    // &PATH=
    if (!StartsWith(text.substr(at), u"&PATH=")) {
      return fail(at);
    }
    at += 6;
    stop = text.find(u'&', at);
    if (stop == std::u16string_view::npos) {
      stop = text.size();
    }
    auto path = ParseHexBytes(text.substr(at, stop - at));
    if (!path) {
      return fail(at);
    }
    s.path = std::move(*path);
    at = stop;
    // The body runs to the next "&GUID=" or the end.
    size_t next = text.find(u"&GUID=", at);
    if (next == std::u16string_view::npos) {
      next = text.size();
    }
    s.bodyBegin = at;
    // When a body follows, at is on the '&' that ends PATH and the split starts one past it.
    // Without a body at equals next, and the split gives no elements.
    s.body = SplitElements(text, at < next ? at + 1 : next, next);
    s.end = next;
    out.push_back(std::move(s));
    // Steps over the '&' between two sections, so the next round starts right on "GUID=".
    at = next < text.size() ? next + 1 : next;
  }
  return out;
}

EFI_STATUS BlockToConfig(std::u16string_view request, std::span<const uint8_t> block, std::u16string *config,
                         size_t *progress) {
  *progress = 0;
  size_t errorAt = 0;
  auto sections = Sections(request, &errorAt);
  if (!sections || sections->empty()) {
    *progress = errorAt;
    return EFI_INVALID_PARAMETER;
  }
  std::u16string out;
  for (const Section &s : *sections) {
    if (!out.empty()) {
      out += u'&';
    }
    out += request.substr(s.begin, s.bodyBegin - s.begin);
    const auto &body = s.body;
    for (size_t i = 0; i < body.size(); i++) {
      if (body[i].name != u"OFFSET" || i + 1 >= body.size() || body[i + 1].name != u"WIDTH") {
        *progress = body[i].at;
        return EFI_INVALID_PARAMETER;
      }
      auto offset = ParseHexNumber(body[i].value);
      auto width = ParseHexNumber(body[i + 1].value);
      if (!offset || !width || *width == 0) {
        *progress = body[i].at;
        return EFI_INVALID_PARAMETER;
      }
      // The subtraction keeps a huge offset or width from wrapping: offset 6 and width 4 in a
      // block of 8 leave 2 bytes, and 4 > 2 is refused.
      if (*offset > block.size() || *width > block.size() - *offset) {
        *progress = body[i].at;
        return EFI_DEVICE_ERROR;
      }
      out += u"&OFFSET=" + body[i].value + u"&WIDTH=" + body[i + 1].value + u"&VALUE=";
      // b runs from width - 1 down to 0, so the bytes 34 12 are written as 1234.
      for (size_t b = *width; b-- > 0;) {
        const uint8_t v = block[*offset + b];
        out += kDigits[v >> 4];
        out += kDigits[v & 0xF];
      }
      i++;
      // A request may carry VALUE already (a response handed back): skip it.
      if (i + 1 < body.size() && body[i + 1].name == u"VALUE") {
        i++;
      }
    }
  }
  *config = std::move(out);
  *progress = request.size();
  return EFI_SUCCESS;
}

namespace {

// One OFFSET/WIDTH/VALUE triple at body[i]; false when malformed.
struct Block {
  uint64_t offset;
  uint64_t width;
  std::vector<uint8_t> bytes;  // in memory order
};

std::optional<Block> TripleAt(const std::vector<Element> &body, size_t i) {
  if (i + 2 >= body.size() || body[i].name != u"OFFSET" || body[i + 1].name != u"WIDTH" ||
      body[i + 2].name != u"VALUE") {
    return std::nullopt;
  }
  auto offset = ParseHexNumber(body[i].value);
  auto width = ParseHexNumber(body[i + 1].value);
  // The cap on the width also bounds the padding string built below.
  if (!offset || !width || *width == 0 || *width > 0x10000 || body[i + 2].value.size() > 2 * *width) {
    return std::nullopt;
  }
  // A short VALUE gets leading zeros up to two digits per byte: WIDTH=2 with VALUE=5 becomes 0005,
  // and reversed that is 05 00 in memory.
  std::u16string digits(2 * *width - body[i + 2].value.size(), u'0');
  digits += body[i + 2].value;
  auto bytes = ParseHexBytes(digits);
  if (!bytes) {
    return std::nullopt;
  }
  return Block{*offset, *width, std::vector<uint8_t>(bytes->rbegin(), bytes->rend())};
}

}  // namespace

EFI_STATUS ConfigToBlock(std::u16string_view response, uint8_t *block, size_t *blockSize, size_t *progress) {
  *progress = 0;
  size_t errorAt = 0;
  auto sections = Sections(response, &errorAt);
  if (!sections || sections->empty()) {
    *progress = errorAt;
    return EFI_INVALID_PARAMETER;
  }
  size_t needed = 0;
  std::vector<Block> blocks;
  for (const Section &s : *sections) {
    // A leftover of one or two elements fails in TripleAt, and progress then points at the first
    // of them.
    for (size_t i = 0; i < s.body.size(); i += 3) {
      auto b = TripleAt(s.body, i);
      if (!b) {
        *progress = s.body[i].at;
        return EFI_INVALID_PARAMETER;
      }
      needed = std::max<size_t>(needed, b->offset + b->width);
      blocks.push_back(std::move(*b));
    }
  }
  // The size is checked before the first copy, so a buffer that is too small leaves the block as
  // it was.
  if (needed > *blockSize) {
    *blockSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  for (const Block &b : blocks) {
    std::memcpy(block + b.offset, b.bytes.data(), b.bytes.size());
  }
  *blockSize = needed;
  *progress = response.size();
  return EFI_SUCCESS;
}

// The block keeps its size: a triple that reaches past the end fails the call. All triples are
// decoded before the first copy, so a false result leaves the block unchanged. An empty body
// succeeds and changes nothing.
bool ApplyBody(const std::vector<Element> &body, std::vector<uint8_t> &block) {
  std::vector<Block> blocks;
  for (size_t i = 0; i < body.size(); i += 3) {
    auto b = TripleAt(body, i);
    if (!b || b->offset > block.size() || b->width > block.size() - b->offset) {
      return false;
    }
    blocks.push_back(std::move(*b));
  }
  for (const Block &b : blocks) {
    std::memcpy(block.data() + b.offset, b.bytes.data(), b.bytes.size());
  }
  return true;
}

}  // namespace zv::config
