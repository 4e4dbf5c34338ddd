// The HII database and HII string stand-ins of the host platform: package
// lists registered by drivers, their string packages (parsed from the
// binary form of the UEFI specification and written back in it on export)
// and the strings in them by id and language.
//
// It installs, through the boot services it is given, on one new handle:
//   EFI_HII_DATABASE_PROTOCOL  NewPackageList, RemovePackageList,
//                              UpdatePackageList, ListPackageLists,
//                              ExportPackageLists, Register/Unregister-
//                              PackageNotify, GetPackageListHandle (no
//                              keyboard layouts: those answer EFI_NOT_FOUND)
//   EFI_HII_STRING_PROTOCOL    NewString, GetString, SetString,
//                              GetLanguages, GetSecondaryLanguages
//
// Rules the firmware sees:
// - A package list is refused (EFI_INVALID_PARAMETER) when its lengths do
//   not add up, it has no end package, a string package is malformed, or a
//   list with the same GUID is already registered for the same driver
//   handle (lists of one GUID from several drivers are allowed, as each
//   setup driver registers the same library package).
// - Languages match by their primary tag, without regard to case.
// - GetString: EFI_NOT_FOUND for an unknown list or an id no language
//   has; EFI_INVALID_LANGUAGE when the id exists but not in that language
//   (or the list has no package of the language); EFI_BUFFER_TOO_SMALL with
//   the size needed (bytes, NUL included).
// - NewString takes the next id after the highest of the list; the id is
//   reserved in every language, so SetString may fill it in the others. A
//   language without a package gets one when LanguageName is given.
// - Strings keep no font information: a StringFontInfo asked for is NULL.
#pragma once

#include <Uefi.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiString.h>

#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "StringPackage.h"

namespace zv {

class Platform;

class HiiDatabase {
 public:
  HiiDatabase();
  ~HiiDatabase();
  HiiDatabase(const HiiDatabase &) = delete;
  HiiDatabase &operator=(const HiiDatabase &) = delete;

  // Installs both protocols on a new handle through these boot services.
  EFI_STATUS Install(EFI_BOOT_SERVICES *bootServices);

  EFI_HII_DATABASE_PROTOCOL *Database();
  EFI_HII_STRING_PROTOCOL *Strings();
  EFI_HANDLE ProtocolHandle() const { return handle_; }

  // Host-side views for tests and the simulator.
  std::vector<EFI_HII_HANDLE> Lists() const;  // in registration order
  bool IsList(EFI_HII_HANDLE handle) const { return Find(handle) != nullptr; }
  EFI_GUID ListGuid(EFI_HII_HANDLE handle) const;
  EFI_HANDLE DriverOf(EFI_HII_HANDLE handle) const;
  std::vector<std::string> Languages(EFI_HII_HANDLE handle) const;
  std::optional<std::u16string> String(EFI_HII_HANDLE handle, EFI_STRING_ID id, std::string_view language) const;
  // The form packages of a list (headers included), in list order.
  std::vector<std::vector<uint8_t>> FormPackages(EFI_HII_HANDLE handle) const;
  // The list in binary form, as ExportPackageLists gives it.
  std::vector<uint8_t> Export(EFI_HII_HANDLE handle) const;
  // Why the last package list was refused ("" when none was).
  const std::string &LastError() const { return lastError_; }

 private:
  friend struct HiiProtocols;

  struct Package {
    uint8_t type = 0;
    EFI_GUID guid = {};                    // GUID packages only
    std::vector<uint8_t> bytes;            // packages other than strings
    std::optional<StringPackage> strings;  // string packages
  };
  struct List {
    EFI_GUID guid = {};
    EFI_HANDLE driver = nullptr;
    std::vector<Package> packages;
  };
  struct Notify {
    uint8_t type;
    EFI_GUID guid;
    EFI_HII_DATABASE_NOTIFY function;
    EFI_HII_DATABASE_NOTIFY_TYPE when;
  };

  List *Find(EFI_HII_HANDLE handle) const;
  StringPackage *FindLanguage(List &list, std::string_view language) const;
  static EFI_STRING_ID LastId(const List &list);
  std::vector<Package> Parse(const EFI_HII_PACKAGE_LIST_HEADER *packageList, EFI_GUID *guid);
  void Announce(const Package &package, EFI_HII_HANDLE handle, EFI_HII_DATABASE_NOTIFY_TYPE when);
  std::vector<uint8_t> ExportList(const List &list) const;

  std::list<std::unique_ptr<List>> lists_;
  std::list<std::unique_ptr<Notify>> notifies_;
  std::string lastError_;
  EFI_HANDLE handle_ = nullptr;
  std::unique_ptr<struct HiiInterfaces> interfaces_;
};

// The HII database of a platform's current boot; nullptr before the
// stand-ins are installed and between a reset and the next boot.
HiiDatabase *HiiOf(Platform &platform);

}  // namespace zv
