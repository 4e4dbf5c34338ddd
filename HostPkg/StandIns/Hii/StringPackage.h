// HII string packages in the binary form of the UEFI specification: a
// header naming one language, then string blocks up to an end block. The
// HII database stand-in keeps each package as a table of strings by id and
// writes it back in that form when a package list is exported.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <Uefi.h>
#include <Uefi/UefiInternalFormRepresentation.h>

namespace zv {

// A package the parser refuses; what() says where and why.
class HiiFormatError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct StringPackage {
  std::string language;              // the header's Language (a tag, or tags split by ';')
  std::u16string languageWindow;     // 16 characters
  EFI_STRING_ID languageName = 0;    // id of the language's own name
  std::map<EFI_STRING_ID, std::u16string> strings;  // ids that carry a text
  EFI_STRING_ID lastId = 0;          // the highest id the blocks reach (skips included)

  // The first tag of the Language field.
  std::string PrimaryLanguage() const;
};

// Parses one string package (its package header included). Strings in
// SCSU blocks are taken as single-byte characters below 0x80. Font blocks
// and extended blocks are stepped over.
StringPackage ParseStringPackage(std::span<const uint8_t> package);

// The package in binary form: UCS-2 string blocks, skips for ids without a
// text, an end block.
std::vector<uint8_t> EncodeStringPackage(const StringPackage &package);

// One package of a package list: its header and bytes.
struct RawPackage {
  uint8_t type = 0;
  std::vector<uint8_t> bytes;  // the whole package, header included
};

// Splits a package list (EFI_HII_PACKAGE_LIST_HEADER, packages, end
// package) into its GUID and packages; the end package is not returned.
// Throws HiiFormatError on lengths that do not add up or a missing end.
std::vector<RawPackage> SplitPackageList(const EFI_HII_PACKAGE_LIST_HEADER *list, EFI_GUID *guid);

// The GUID of a GUID package (type EFI_HII_PACKAGE_TYPE_GUID).
EFI_GUID GuidPackageGuid(const RawPackage &package);

}  // namespace zv
