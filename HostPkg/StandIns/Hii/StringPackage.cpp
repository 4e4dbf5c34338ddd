/*
 * Converts HII string packages between their bytes and a table of strings by id, and cuts package
 * lists into packages. Parsing checks the header, then walks the blocks with a running id that
 * texts and skips both advance; encoding walks the ids from 1 and writes a skip wherever the table
 * has a gap. Fonts and block kinds are dropped on the way in, so a package written back holds
 * plain UCS-2 texts under their old ids. Input that does not add up ends in HiiFormatError, and no
 * partial result is returned.
 */
#include "StringPackage.h"

#include <algorithm>
#include <cstring>

#include <Core/Guid.h>

namespace zv {
namespace {

// 4 bytes of package header, 4 of HdrSize, 4 of StringInfoOffset, 32 of language window and 2 of
// LanguageName make 46.
constexpr size_t kStringHeaderFixed = 46;  // EFI_HII_STRING_PACKAGE_HDR up to Language
constexpr size_t kLanguageWindowChars = 16;

// Little-endian reads inside a package, each checked against its end.
class Reader {
 public:
  Reader(std::span<const uint8_t> bytes, size_t offset) : bytes_(bytes), at_(offset) {}

  size_t Offset() const { return at_; }

  template <typename T>
  T Read() {
    Need(sizeof(T));
    T value;
    // Copied byte by byte because values in a package need not be aligned.
    std::memcpy(&value, bytes_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return value;
  }

  void Skip(size_t count) {
    Need(count);
    at_ += count;
  }

  std::u16string Ucs2() {
    std::u16string text;
    // The terminator is consumed but not stored. A text without one runs into the bounds check and
    // throws.
    for (char16_t ch = Read<char16_t>(); ch != u'\0'; ch = Read<char16_t>()) {
      text.push_back(ch);
    }
    return text;
  }

  std::u16string Scsu() {
    std::u16string text;
    for (uint8_t ch = Read<uint8_t>(); ch != 0; ch = Read<uint8_t>()) {
      if (ch >= 0x80) {
        Fail("compressed SCSU text is not supported");
      }
      text.push_back(ch);
    }
    return text;
  }

  // The offset reported is where the next read would start, so for a refused byte it is one past
  // that byte.
  [[noreturn]] void Fail(const std::string &why) const {
    throw HiiFormatError("string package, offset " + std::to_string(at_) + ": " + why);
  }

 private:
  void Need(size_t count) const {
    // Comparing count with the size first keeps the subtraction from wrapping, and at_ + count,
    // which could overflow on a huge block length, is never formed. In 50 bytes, a 2-byte read
    // passes at 48 and fails at 49.
    if (count > bytes_.size() || at_ > bytes_.size() - count) {
      Fail("block runs past the end of the package");
    }
  }

  std::span<const uint8_t> bytes_;
  size_t at_;
};

// The length takes only the low 24 bits of the header; the fourth byte is the type. Bytes 34 00 00
// give 52.
uint32_t PackageLength(const uint8_t *header) {
  return uint32_t{header[0]} | (uint32_t{header[1]} << 8) | (uint32_t{header[2]} << 16);
}

template <typename T>
void Append(std::vector<uint8_t> &out, T value) {
  const auto *p = reinterpret_cast<const uint8_t *>(&value);
  out.insert(out.end(), p, p + sizeof(T));
}

}  // namespace

std::string StringPackage::PrimaryLanguage() const {
  // Without a ';' find gives npos and substr returns the whole field; "en-US;en" gives "en-US".
  return language.substr(0, language.find(';'));
}

StringPackage ParseStringPackage(std::span<const uint8_t> package) {
  // The extra byte is the terminator of an empty language. This check must precede the direct
  // reads of the header bytes.
  if (package.size() < kStringHeaderFixed + 1) {
    throw HiiFormatError("string package shorter than its header");
  }
  const uint32_t length = PackageLength(package.data());
  if (package[3] != EFI_HII_PACKAGE_STRINGS) {
    throw HiiFormatError("not a string package");
  }
  // From here on the declared length is the bound, not the span, which may be longer.
  if (length < kStringHeaderFixed + 1 || length > package.size()) {
    throw HiiFormatError("string package length " + std::to_string(length) + " does not fit");
  }
  package = package.first(length);

  StringPackage out;
  Reader header(package, 4);
  const uint32_t hdrSize = header.Read<uint32_t>();
  const uint32_t stringInfo = header.Read<uint32_t>();
  for (size_t i = 0; i < kLanguageWindowChars; i++) {
    out.languageWindow.push_back(header.Read<char16_t>());
  }
  out.languageName = header.Read<EFI_STRING_ID>();
  if (hdrSize < kStringHeaderFixed + 1 || hdrSize > length) {
    throw HiiFormatError("string package HdrSize " + std::to_string(hdrSize) + " does not fit");
  }
  // HdrSize was checked against the length above, so the index stays inside the package.
  for (size_t i = kStringHeaderFixed;; i++) {
    if (i >= hdrSize) {
      throw HiiFormatError("string package language is not terminated within HdrSize");
    }
    if (package[i] == 0) {
      break;
    }
    out.language.push_back(static_cast<char>(package[i]));
  }
  if (out.language.empty()) {
    throw HiiFormatError("string package without a language");
  }
  // StringInfoOffset may not point into the header, and at least one block byte must follow it.
  if (stringInfo < hdrSize || stringInfo >= length) {
    throw HiiFormatError("string package StringInfoOffset " + std::to_string(stringInfo) + " does not fit");
  }

  Reader blocks(package, stringInfo);
  // Wider than EFI_STRING_ID, so that it can stand at 0x10000 once id 65535 is taken.
  uint32_t id = 1;
  auto add = [&](std::u16string text) {
    if (id > 0xFFFF) {
      blocks.Fail("more than 65535 strings");
    }
    out.strings[static_cast<EFI_STRING_ID>(id++)] = std::move(text);
  };
  for (;;) {
    const uint8_t type = blocks.Read<uint8_t>();
    switch (type) {
      case EFI_HII_SIBT_END:
        // id is the next free one; an end block right at the start gives lastId 0.
        out.lastId = static_cast<EFI_STRING_ID>(id - 1);
        return out;
      case EFI_HII_SIBT_STRING_UCS2_FONT:
        // The font forms differ only by one font id byte ahead of the same body, so it is skipped
        // and the plain case does the rest.
        blocks.Skip(1);
        [[fallthrough]];
      case EFI_HII_SIBT_STRING_UCS2:
        add(blocks.Ucs2());
        break;
      case EFI_HII_SIBT_STRINGS_UCS2_FONT:
        blocks.Skip(1);
        [[fallthrough]];
      case EFI_HII_SIBT_STRINGS_UCS2:
        for (uint16_t n = blocks.Read<uint16_t>(); n != 0; n--) {
          add(blocks.Ucs2());
        }
        break;
      case EFI_HII_SIBT_STRING_SCSU_FONT:
        blocks.Skip(1);
        [[fallthrough]];
      case EFI_HII_SIBT_STRING_SCSU:
        add(blocks.Scsu());
        break;
      case EFI_HII_SIBT_STRINGS_SCSU_FONT:
        blocks.Skip(1);
        [[fallthrough]];
      case EFI_HII_SIBT_STRINGS_SCSU:
        for (uint16_t n = blocks.Read<uint16_t>(); n != 0; n--) {
          add(blocks.Scsu());
        }
        break;
      case EFI_HII_SIBT_DUPLICATE: {
        const EFI_STRING_ID of = blocks.Read<EFI_STRING_ID>();
        // Only ids already read are in the table, so a duplicate can refer backwards only. The
        // copy gets an id of its own.
        auto it = out.strings.find(of);
        if (it == out.strings.end()) {
          blocks.Fail("duplicate of string " + std::to_string(of) + ", which has no text");
        }
        add(it->second);
        break;
      }
      case EFI_HII_SIBT_SKIP1:
        // Skipped ids get no table entry: at id 5, a skip of 3 makes the next text id 8.
        id += blocks.Read<uint8_t>();
        break;
      case EFI_HII_SIBT_SKIP2:
        id += blocks.Read<uint16_t>();
        break;
      case EFI_HII_SIBT_EXT1:
      case EFI_HII_SIBT_EXT2:
      case EFI_HII_SIBT_EXT4: {
        // Length covers the whole block, its header included.
        const size_t start = blocks.Offset() - 1;
        blocks.Skip(1);  // BlockType2
        size_t blockLength = type == EFI_HII_SIBT_EXT1   ? blocks.Read<uint8_t>()
                             : type == EFI_HII_SIBT_EXT2 ? blocks.Read<uint16_t>()
                                                         : blocks.Read<uint32_t>();
        // The bytes already read are 3, 4 or 6 by the width of the length field. An EXT2 block of
        // length 10 thus has 6 left to skip.
        const size_t used = blocks.Offset() - start;
        if (blockLength < used) {
          blocks.Fail("extended block shorter than its header");
        }
        blocks.Skip(blockLength - used);
        break;
      }
      default:
        blocks.Fail("unknown string block type " + std::to_string(type));
    }
    // Exactly 0x10000 is allowed, as it means 65535 was the last id. Checking after each block
    // also keeps repeated skips from wrapping the counter.
    if (id > 0x10000) {
      blocks.Fail("string ids beyond 65535");
    }
  }
}

std::vector<uint8_t> EncodeStringPackage(const StringPackage &package) {
  std::vector<uint8_t> out(4);  // the package header, filled at the end
  const uint32_t hdrSize = static_cast<uint32_t>(kStringHeaderFixed + package.language.size() + 1);
  Append<uint32_t>(out, hdrSize);
  // StringInfoOffset equals HdrSize, since the blocks follow the header directly. For "en-US" both
  // are 46 + 5 + 1 = 52.
  Append<uint32_t>(out, hdrSize);
  for (size_t i = 0; i < kLanguageWindowChars; i++) {
    Append<char16_t>(out, i < package.languageWindow.size() ? package.languageWindow[i] : u'\0');
  }
  Append<EFI_STRING_ID>(out, package.languageName);
  out.insert(out.end(), package.language.begin(), package.language.end());
  out.push_back(0);

  // A string may have been added above lastId, so the higher of the two ends the walk.
  uint32_t last = package.lastId;
  if (!package.strings.empty()) {
    last = std::max<uint32_t>(last, package.strings.rbegin()->first);
  }
  uint32_t skip = 0;
  // Gaps are gathered and written only when a text follows: 3 missing ids give SKIP1 3, 300 give
  // SKIP2 300.
  auto flushSkip = [&]() {
    while (skip != 0) {
      if (skip <= 0xFF) {
        out.push_back(EFI_HII_SIBT_SKIP1);
        out.push_back(static_cast<uint8_t>(skip));
        skip = 0;
      } else {
        const uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(skip, 0xFFFF));
        out.push_back(EFI_HII_SIBT_SKIP2);
        Append<uint16_t>(out, n);
        skip -= n;
      }
    }
  };
  // A 16-bit counter would wrap at 65535 and never pass last.
  for (uint32_t id = 1; id <= last; id++) {
    auto it = package.strings.find(static_cast<EFI_STRING_ID>(id));
    if (it == package.strings.end()) {
      skip++;
      continue;
    }
    flushSkip();
    out.push_back(EFI_HII_SIBT_STRING_UCS2);
    for (char16_t ch : it->second) {
      Append<char16_t>(out, ch);
    }
    Append<char16_t>(out, u'\0');
  }
  // Ids reserved at the end need no block: the end block closes the package.
  out.push_back(EFI_HII_SIBT_END);

  // A larger size would spill out of the 24-bit length into the type byte.
  if (out.size() > 0xFFFFFF) {
    throw HiiFormatError("string package of " + std::to_string(out.size()) + " bytes is too large");
  }
  const uint32_t header = static_cast<uint32_t>(out.size()) | (uint32_t{EFI_HII_PACKAGE_STRINGS} << 24);
  std::memcpy(out.data(), &header, 4);
  return out;
}

// The list's own PackageLength is the only bound here, so the caller must pass memory readable for
// that many bytes.
std::vector<RawPackage> SplitPackageList(const EFI_HII_PACKAGE_LIST_HEADER *list, EFI_GUID *guid) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(list);
  EFI_HII_PACKAGE_LIST_HEADER header;
  std::memcpy(&header, bytes, sizeof header);
  if (header.PackageLength < sizeof header + sizeof(EFI_HII_PACKAGE_HEADER)) {
    throw HiiFormatError("package list length " + std::to_string(header.PackageLength) + " is below its minimum");
  }
  if (guid != nullptr) {
    *guid = header.PackageListGuid;
  }

  std::vector<RawPackage> packages;
  size_t at = sizeof header;
  for (;;) {
    // The subtraction cannot wrap: at starts below PackageLength and each package is checked
    // against the rest before at moves on.
    if (header.PackageLength - at < sizeof(EFI_HII_PACKAGE_HEADER)) {
      throw HiiFormatError("package list ends without an end package");
    }
    const uint32_t length = PackageLength(bytes + at);
    const uint8_t type = bytes[at + 3];
    // The lower bound also guarantees progress, as a length of 0 would loop forever.
    if (length < sizeof(EFI_HII_PACKAGE_HEADER) || length > header.PackageLength - at) {
      throw HiiFormatError("package at offset " + std::to_string(at) + " has length " + std::to_string(length) +
                           ", which does not fit the list");
    }
    if (type == EFI_HII_PACKAGE_END) {
      return packages;
    }
    packages.push_back({type, std::vector<uint8_t>(bytes + at, bytes + at + length)});
    at += length;
  }
}

// The type is not checked, and a package too short to hold a GUID gives an all-zero one instead of
// an exception.
EFI_GUID GuidPackageGuid(const RawPackage &package) {
  EFI_GUID guid = {};
  if (package.bytes.size() >= sizeof(EFI_HII_PACKAGE_HEADER) + sizeof guid) {
    std::memcpy(&guid, package.bytes.data() + sizeof(EFI_HII_PACKAGE_HEADER), sizeof guid);
  }
  return guid;
}

}  // namespace zv
