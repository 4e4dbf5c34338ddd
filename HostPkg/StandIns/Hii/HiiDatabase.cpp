/*
 * Keeps HII package lists in memory and serves them to firmware code through the EFI HII database
 * and string protocols, and to host code through plain C++ methods. A protocol call lands in a
 * static function of HiiProtocols, which finds the owning HiiDatabase from the protocol pointer
 * and works on its lists_. A list handle is the address of the List object and a notify handle
 * that of the Notify, so a handle dies with its object. Parse checks an incoming list before
 * lists_ is touched. String packages are held decoded and encoded again for export and notifies;
 * other packages stay raw bytes. Adding, updating or removing a list goes through Announce, while
 * string edits change the decoded package with no notify.
 */
#include "HiiDatabase.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <Core/Guid.h>

#include "Ifr.h"

namespace zv {
namespace {

// Compares two language tags without regard to ASCII case, so "en-us" equals "en-US". The size
// test comes first because std::equal is given no end for b.
bool SameLanguage(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts keep tolower defined where char is signed and a byte is above 0x7F.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Cuts a language list at its first semicolon: "en-US;en-GB" gives "en-US". Without a semicolon
// find returns npos and the whole tag comes back. The result is a view into the argument and must
// not outlive it.
std::string_view Primary(std::string_view tag) { return tag.substr(0, tag.find(';')); }

// A NUL-terminated firmware string, read up to a sane bound.
std::string AsciiOf(const CHAR8 *text) {
  std::string out;
  for (size_t i = 0; text[i] != '\0' && i < 4096; i++) {
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

// The protocol tables handed to firmware code, each paired with the object behind it. The protocol
// must stay the first member of each struct: Owner casts the protocol's address to the struct
// around it, which holds only while both start at the same address.
struct HiiInterfaces {
  struct {
    EFI_HII_DATABASE_PROTOCOL protocol;
    HiiDatabase *owner;
  } database;
  struct {
    EFI_HII_STRING_PROTOCOL protocol;
    HiiDatabase *owner;
  } strings;
};

// The functions behind both protocol tables. Those that need the database begin by turning self
// into its owner; a null self gives a null owner, which they reject as an invalid parameter.
struct HiiProtocols {
  static HiiDatabase *Owner(const EFI_HII_DATABASE_PROTOCOL *self) {
    return self == nullptr ? nullptr : reinterpret_cast<const decltype(HiiInterfaces::database) *>(self)->owner;
  }
  static HiiDatabase *Owner(const EFI_HII_STRING_PROTOCOL *self) {
    return self == nullptr ? nullptr : reinterpret_cast<const decltype(HiiInterfaces::strings) *>(self)->owner;
  }

  // ---------------------------------------------------------- database

  static EFI_STATUS EFIAPI NewPackageList(const EFI_HII_DATABASE_PROTOCOL *self,
                                          const EFI_HII_PACKAGE_LIST_HEADER *packageList, EFI_HANDLE driverHandle,
                                          EFI_HII_HANDLE *handle) {
    HiiDatabase *db = Owner(self);
    if (db == nullptr || packageList == nullptr || handle == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // The list is built apart from lists_, so a package list that fails to parse or is a duplicate
    // leaves the database as it was.
    auto list = std::make_unique<HiiDatabase::List>();
    try {
      list->packages = db->Parse(packageList, &list->guid);
    } catch (const HiiFormatError &e) {
      db->lastError_ = e.what();
      return EFI_INVALID_PARAMETER;
    }
    // The pair of list GUID and driver handle must be unique. The same GUID under another driver
    // handle is accepted as a separate list.
    for (const auto &other : db->lists_) {
      if (other->guid == list->guid && other->driver == driverHandle) {
        db->lastError_ = "package list " + GuidToString(list->guid) + " is already registered for this driver";
        return EFI_INVALID_PARAMETER;
      }
    }
    list->driver = driverHandle;
    // The last error is cleared only once the list is accepted, so after a failure its text stays
    // readable until a later registration succeeds or another error replaces it.
    db->lastError_.clear();
    db->lists_.push_back(std::move(list));
    // The reference is to the List on the heap, not to the slot in lists_, so the handle made from
    // it stays valid when the vector grows. The handle is set before the notifies run, so they are
    // given one that Find already knows.
    HiiDatabase::List &added = *db->lists_.back();
    *handle = &added;
    for (const auto &package : added.packages) {
      db->Announce(package, *handle, EFI_HII_DATABASE_NOTIFY_NEW_PACK);
    }
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI RemovePackageList(const EFI_HII_DATABASE_PROTOCOL *self, EFI_HII_HANDLE handle) {
    HiiDatabase *db = Owner(self);
    if (db == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    auto it = std::find_if(db->lists_.begin(), db->lists_.end(), [&](const auto &l) { return l.get() == handle; });
    if (it == db->lists_.end()) {
      return EFI_NOT_FOUND;
    }
    // Announced before the erase, so a notify function can still look up the handle and read the
    // list. The erase then frees the List and ends the handle.
    for (const auto &package : (*it)->packages) {
      db->Announce(package, handle, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK);
    }
    db->lists_.erase(it);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI UpdatePackageList(const EFI_HII_DATABASE_PROTOCOL *self, EFI_HII_HANDLE handle,
                                             const EFI_HII_PACKAGE_LIST_HEADER *packageList) {
    HiiDatabase *db = Owner(self);
    if (db == nullptr || packageList == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    HiiDatabase::List *list = db->Find(handle);
    if (list == nullptr) {
      return EFI_NOT_FOUND;
    }
    // The whole update is parsed before anything is replaced, so a malformed one changes nothing.
    // The null GUID argument means the update's own list GUID is not taken: the list keeps the one
    // it was registered with.
    std::vector<HiiDatabase::Package> fresh;
    try {
      fresh = db->Parse(packageList, nullptr);
    } catch (const HiiFormatError &e) {
      db->lastError_ = e.what();
      return EFI_INVALID_PARAMETER;
    }
    // Packages of a type the update brings (GUID packages: of its GUID)
    // are replaced.
    auto replaced = [&](const HiiDatabase::Package &old) {
      return std::any_of(fresh.begin(), fresh.end(), [&](const HiiDatabase::Package &p) {
        return p.type == old.type && (p.type != EFI_HII_PACKAGE_TYPE_GUID || p.guid == old.guid);
      });
    };
    std::vector<HiiDatabase::Package> kept;
    for (auto &old : list->packages) {
      if (replaced(old)) {
        db->Announce(old, handle, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK);
      } else {
        kept.push_back(std::move(old));
      }
    }
    // Kept packages come first in their old order, then the new ones in the order of the update.
    // Each new package is in the list before its notify runs.
    list->packages = std::move(kept);
    for (auto &package : fresh) {
      list->packages.push_back(std::move(package));
      db->Announce(list->packages.back(), handle, EFI_HII_DATABASE_NOTIFY_ADD_PACK);
    }
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI ListPackageLists(const EFI_HII_DATABASE_PROTOCOL *self, UINT8 packageType,
                                            const EFI_GUID *packageGuid, UINTN *handleBufferLength,
                                            EFI_HII_HANDLE *handles) {
    HiiDatabase *db = Owner(self);
    // A zero length with a null buffer is allowed: it is how a caller asks for the size needed.
    if (db == nullptr || handleBufferLength == nullptr || (*handleBufferLength != 0 && handles == nullptr)) {
      return EFI_INVALID_PARAMETER;
    }
    // A package GUID must be given exactly when the type is the GUID type. A GUID with another
    // type, or the GUID type without one, is refused.
    if ((packageType == EFI_HII_PACKAGE_TYPE_GUID) != (packageGuid != nullptr)) {
      return EFI_INVALID_PARAMETER;
    }
    std::vector<EFI_HII_HANDLE> found;
    for (const auto &list : db->lists_) {
      const bool match = packageType == EFI_HII_PACKAGE_TYPE_ALL ||
                         std::any_of(list->packages.begin(), list->packages.end(), [&](const auto &p) {
                           return p.type == packageType && (packageGuid == nullptr || p.guid == *packageGuid);
                         });
      if (match) {
        found.push_back(list.get());
      }
    }
    if (found.empty()) {
      return EFI_NOT_FOUND;
    }
    // Lengths here are in bytes, not handles: three matching lists need 24 bytes where a pointer
    // has 8. On a short buffer the size needed is written back and no handle is copied.
    const UINTN needed = found.size() * sizeof(EFI_HII_HANDLE);
    if (*handleBufferLength < needed) {
      *handleBufferLength = needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::copy(found.begin(), found.end(), handles);
    *handleBufferLength = needed;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI ExportPackageLists(const EFI_HII_DATABASE_PROTOCOL *self, EFI_HII_HANDLE handle,
                                              UINTN *bufferSize, EFI_HII_PACKAGE_LIST_HEADER *buffer) {
    HiiDatabase *db = Owner(self);
    if (db == nullptr || bufferSize == nullptr || (*bufferSize != 0 && buffer == nullptr)) {
      return EFI_INVALID_PARAMETER;
    }
    std::vector<uint8_t> bytes;
    // A null handle exports all lists, one after the other in order of registration, each with its
    // own header and end package.
    if (handle == nullptr) {
      for (const auto &list : db->lists_) {
        auto one = db->ExportList(*list);
        bytes.insert(bytes.end(), one.begin(), one.end());
      }
    } else {
      HiiDatabase::List *list = db->Find(handle);
      if (list == nullptr) {
        return EFI_NOT_FOUND;
      }
      bytes = db->ExportList(*list);
    }
    if (*bufferSize < bytes.size()) {
      *bufferSize = bytes.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    *bufferSize = bytes.size();
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI RegisterPackageNotify(const EFI_HII_DATABASE_PROTOCOL *self, UINT8 packageType,
                                                 const EFI_GUID *packageGuid, EFI_HII_DATABASE_NOTIFY function,
                                                 EFI_HII_DATABASE_NOTIFY_TYPE notifyType, EFI_HANDLE *notifyHandle) {
    HiiDatabase *db = Owner(self);
    if (db == nullptr || function == nullptr || notifyHandle == nullptr ||
        (packageType == EFI_HII_PACKAGE_TYPE_GUID) != (packageGuid != nullptr)) {
      return EFI_INVALID_PARAMETER;
    }
    // The Notify is held by pointer so that its address, which is the handle given out, does not
    // move when notifies_ grows. The notify type is kept as a bit mask, so one registration can
    // cover several kinds of change.
    auto notify = std::make_unique<HiiDatabase::Notify>(
        HiiDatabase::Notify{packageType, packageGuid ? *packageGuid : EFI_GUID{}, function, notifyType});
    *notifyHandle = notify.get();
    db->notifies_.push_back(std::move(notify));
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI UnregisterPackageNotify(const EFI_HII_DATABASE_PROTOCOL *self, EFI_HANDLE notifyHandle) {
    HiiDatabase *db = Owner(self);
    if (db == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    auto it = std::find_if(db->notifies_.begin(), db->notifies_.end(),
                           [&](const auto &n) { return n.get() == notifyHandle; });
    if (it == db->notifies_.end()) {
      return EFI_NOT_FOUND;
    }
    db->notifies_.erase(it);
    return EFI_SUCCESS;
  }

  // No keyboard layouts are stored here, so once the arguments pass, this and the next two
  // functions answer EFI_NOT_FOUND.
  static EFI_STATUS EFIAPI FindKeyboardLayouts(const EFI_HII_DATABASE_PROTOCOL *self, UINT16 *length,
                                               EFI_GUID *) {
    return (self == nullptr || length == nullptr) ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
  }

  static EFI_STATUS EFIAPI GetKeyboardLayout(const EFI_HII_DATABASE_PROTOCOL *self, const EFI_GUID *,
                                             UINT16 *length, EFI_HII_KEYBOARD_LAYOUT *) {
    return (self == nullptr || length == nullptr) ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
  }

  static EFI_STATUS EFIAPI SetKeyboardLayout(const EFI_HII_DATABASE_PROTOCOL *self, const EFI_GUID *keyGuid) {
    return (self == nullptr || keyGuid == nullptr) ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
  }

  static EFI_STATUS EFIAPI GetPackageListHandle(const EFI_HII_DATABASE_PROTOCOL *self, EFI_HII_HANDLE handle,
                                                EFI_HANDLE *driverHandle) {
    HiiDatabase *db = Owner(self);
    if (db == nullptr || driverHandle == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    HiiDatabase::List *list = db->Find(handle);
    // An unknown handle is an invalid parameter here, where the other handle lookups in this
    // struct answer EFI_NOT_FOUND.
    if (list == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    *driverHandle = list->driver;
    return EFI_SUCCESS;
  }

  // ------------------------------------------------------------ strings

  static EFI_STATUS EFIAPI NewString(const EFI_HII_STRING_PROTOCOL *self, EFI_HII_HANDLE handle,
                                     EFI_STRING_ID *stringId, const CHAR8 *language, const CHAR16 *languageName,
                                     const EFI_STRING string, const EFI_FONT_INFO *) {
    HiiDatabase *db = Owner(self);
    if (db == nullptr || stringId == nullptr || language == nullptr || string == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    HiiDatabase::List *list = db->Find(handle);
    if (list == nullptr) {
      return EFI_NOT_FOUND;
    }
    // Ids are shared by all languages of a list, so the next one follows the highest used in any
    // of them. 0xFFFF is the last id that fits in 16 bits.
    const EFI_STRING_ID last = HiiDatabase::LastId(*list);
    if (last >= 0xFFFF) {
      return EFI_OUT_OF_RESOURCES;
    }
    // The pointer found here leads into list->packages, which the push_back below may reallocate.
    // It is therefore taken afresh after a package is added.
    StringPackage *package = db->FindLanguage(*list, AsciiOf(language));
    if (package == nullptr) {
      // A new language needs its name: it takes the id after the string's.
      if (languageName == nullptr || last >= 0xFFFE) {
        return languageName == nullptr ? EFI_INVALID_PARAMETER : EFI_OUT_OF_RESOURCES;
      }
      HiiDatabase::Package fresh;
      fresh.type = EFI_HII_PACKAGE_STRINGS;
      fresh.strings.emplace();
      fresh.strings->language = AsciiOf(language);
      // Sixteen entries match the fixed LanguageWindow array of the UEFI string package header.
      fresh.strings->languageWindow.assign(16, u'\0');
      // With a highest id of 5, the caller's string becomes 6 and the language's name 7. The name
      // is stored only in the new language's own package, and the next NewString on this list
      // gives 8.
      fresh.strings->languageName = static_cast<EFI_STRING_ID>(last + 2);
      fresh.strings->strings[fresh.strings->languageName] = FromFirmwareString(languageName);
      fresh.strings->lastId = fresh.strings->languageName;
      list->packages.push_back(std::move(fresh));
      package = &*list->packages.back().strings;
    }
    const auto id = static_cast<EFI_STRING_ID>(last + 1);
    package->strings[id] = FromFirmwareString(string);
    // Raises the last id of each string package to the new one. The max keeps a package that is
    // already ahead: in the example above the new language stays at 7 while the others move to 6.
    for (auto &p : list->packages) {
      if (p.strings) {
        p.strings->lastId = std::max(p.strings->lastId, id);
      }
    }
    *stringId = id;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI GetString(const EFI_HII_STRING_PROTOCOL *self, const CHAR8 *language,
                                     EFI_HII_HANDLE handle, EFI_STRING_ID stringId, EFI_STRING string,
                                     UINTN *stringSize, EFI_FONT_INFO **fontInfo) {
    HiiDatabase *db = Owner(self);
    if (db == nullptr || language == nullptr || stringSize == nullptr || (*stringSize != 0 && string == nullptr)) {
      return EFI_INVALID_PARAMETER;
    }
    HiiDatabase::List *list = db->Find(handle);
    // String id 0 is never a valid string, so it is refused before any lookup.
    if (list == nullptr || stringId == 0) {
      return EFI_NOT_FOUND;
    }
    if (fontInfo != nullptr) {
      *fontInfo = nullptr;
    }
    StringPackage *package = db->FindLanguage(*list, AsciiOf(language));
    const std::u16string *text = nullptr;
    if (package != nullptr) {
      auto it = package->strings.find(stringId);
      if (it != package->strings.end()) {
        text = &it->second;
      }
    }
    // Tells two misses apart: an id that exists in some other language of the list gives
    // EFI_INVALID_LANGUAGE, so the caller can try another language; an id that exists nowhere
    // gives EFI_NOT_FOUND.
    if (text == nullptr) {
      const bool elsewhere = std::any_of(list->packages.begin(), list->packages.end(), [&](const auto &p) {
        return p.strings && p.strings->strings.count(stringId) != 0;
      });
      return elsewhere ? EFI_INVALID_LANGUAGE : EFI_NOT_FOUND;
    }
    // The size is in bytes and counts the terminator: a text of 4 characters needs 10 bytes.
    const UINTN needed = (text->size() + 1) * sizeof(CHAR16);
    if (*stringSize < needed) {
      *stringSize = needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(string, text->c_str(), needed);
    *stringSize = needed;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI SetString(const EFI_HII_STRING_PROTOCOL *self, EFI_HII_HANDLE handle,
                                     EFI_STRING_ID stringId, const CHAR8 *language, const EFI_STRING string,
                                     const EFI_FONT_INFO *) {
    HiiDatabase *db = Owner(self);
    if (db == nullptr || language == nullptr || string == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    HiiDatabase::List *list = db->Find(handle);
    if (list == nullptr) {
      return EFI_NOT_FOUND;
    }
    StringPackage *package = db->FindLanguage(*list, AsciiOf(language));
    // Any id up to the list's highest is accepted, even if this language has no text for it yet;
    // the assignment below then adds it. That is how a string made by NewString in one language
    // gets its translation. New ids come only from NewString.
    if (package == nullptr || stringId == 0 || stringId > HiiDatabase::LastId(*list)) {
      return EFI_NOT_FOUND;
    }
    package->strings[stringId] = FromFirmwareString(string);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI GetLanguages(const EFI_HII_STRING_PROTOCOL *self, EFI_HII_HANDLE handle,
                                        CHAR8 *languages, UINTN *languagesSize) {
    HiiDatabase *db = Owner(self);
    if (db == nullptr || languagesSize == nullptr || (*languagesSize != 0 && languages == nullptr)) {
      return EFI_INVALID_PARAMETER;
    }
    HiiDatabase::List *list = db->Find(handle);
    if (list == nullptr) {
      return EFI_NOT_FOUND;
    }
    // Joins the primary tag of each string package with semicolons, in package order: "en-US" and
    // "fr-FR" give "en-US;fr-FR", 12 bytes with the terminator. A list without string packages
    // gives an empty string and success.
    std::string all;
    for (const auto &p : list->packages) {
      if (p.strings) {
        all += (all.empty() ? "" : ";") + p.strings->PrimaryLanguage();
      }
    }
    if (*languagesSize < all.size() + 1) {
      *languagesSize = all.size() + 1;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(languages, all.c_str(), all.size() + 1);
    *languagesSize = all.size() + 1;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI GetSecondaryLanguages(const EFI_HII_STRING_PROTOCOL *self, EFI_HII_HANDLE handle,
                                                 const CHAR8 *primary, CHAR8 *secondary, UINTN *secondarySize) {
    HiiDatabase *db = Owner(self);
    if (db == nullptr || primary == nullptr || secondarySize == nullptr ||
        (*secondarySize != 0 && secondary == nullptr)) {
      return EFI_INVALID_PARAMETER;
    }
    HiiDatabase::List *list = db->Find(handle);
    if (list == nullptr) {
      return EFI_NOT_FOUND;
    }
    StringPackage *package = db->FindLanguage(*list, AsciiOf(primary));
    if (package == nullptr) {
      return EFI_INVALID_LANGUAGE;
    }
    // Secondary languages are whatever follows the first semicolon: "en-US;en-GB;en" gives
    // "en-GB;en". A package with one language gives an empty string, which still needs 1 byte.
    const size_t split = package->language.find(';');
    const std::string rest = split == std::string::npos ? "" : package->language.substr(split + 1);
    if (*secondarySize < rest.size() + 1) {
      *secondarySize = rest.size() + 1;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(secondary, rest.c_str(), rest.size() + 1);
    *secondarySize = rest.size() + 1;
    return EFI_SUCCESS;
  }
};

// Fills both protocol tables. The initializers are positional, so the functions must stand in the
// member order of the UEFI protocol structures. The tables hold a raw pointer to this object,
// which must stay at its address for as long as firmware code can call them.
HiiDatabase::HiiDatabase() : interfaces_(std::make_unique<HiiInterfaces>()) {
  interfaces_->database.owner = interfaces_->strings.owner = this;
  interfaces_->database.protocol = {HiiProtocols::NewPackageList,
                                    HiiProtocols::RemovePackageList,
                                    HiiProtocols::UpdatePackageList,
                                    HiiProtocols::ListPackageLists,
                                    HiiProtocols::ExportPackageLists,
                                    HiiProtocols::RegisterPackageNotify,
                                    HiiProtocols::UnregisterPackageNotify,
                                    HiiProtocols::FindKeyboardLayouts,
                                    HiiProtocols::GetKeyboardLayout,
                                    HiiProtocols::SetKeyboardLayout,
                                    HiiProtocols::GetPackageListHandle};
  interfaces_->strings.protocol = {HiiProtocols::NewString, HiiProtocols::GetString, HiiProtocols::SetString,
                                   HiiProtocols::GetLanguages, HiiProtocols::GetSecondaryLanguages};
}

// Defined here because deleting the interfaces needs the complete HiiInterfaces type, which only
// this file has.
HiiDatabase::~HiiDatabase() = default;

EFI_HII_DATABASE_PROTOCOL *HiiDatabase::Database() { return &interfaces_->database.protocol; }
EFI_HII_STRING_PROTOCOL *HiiDatabase::Strings() { return &interfaces_->strings.protocol; }

// Puts both protocols on one handle: the second call uses the handle_ that the first one left. If
// the first fails, the second is not tried and the error is returned.
EFI_STATUS HiiDatabase::Install(EFI_BOOT_SERVICES *bootServices) {
  EFI_STATUS status = bootServices->InstallProtocolInterface(&handle_, &gEfiHiiDatabaseProtocolGuid,
                                                             EFI_NATIVE_INTERFACE, Database());
  if (!EFI_ERROR(status)) {
    status = bootServices->InstallProtocolInterface(&handle_, &gEfiHiiStringProtocolGuid, EFI_NATIVE_INTERFACE,
                                                    Strings());
  }
  return status;
}

// Compares addresses and never follows the handle it is given, so a null or unknown handle simply
// finds nothing.
HiiDatabase::List *HiiDatabase::Find(EFI_HII_HANDLE handle) const {
  for (const auto &list : lists_) {
    if (list.get() == handle) {
      return list.get();
    }
  }
  return nullptr;
}

StringPackage *HiiDatabase::FindLanguage(List &list, std::string_view language) const {
  for (auto &p : list.packages) {
    if (p.strings && SameLanguage(Primary(p.strings->language), Primary(language))) {
      return &*p.strings;
    }
  }
  return nullptr;
}

// Gives the highest string id in use over all languages, or 0 if there are none. Both the recorded
// last id and the highest key of the ordered map count, so a package recorded at 5 beside one that
// holds string 7 gives 7.
EFI_STRING_ID HiiDatabase::LastId(const List &list) {
  EFI_STRING_ID last = 0;
  for (const auto &p : list.packages) {
    if (p.strings) {
      last = std::max(last, p.strings->lastId);
      if (!p.strings->strings.empty()) {
        last = std::max(last, p.strings->strings.rbegin()->first);
      }
    }
  }
  return last;
}

// Turns a raw package list into packages without touching the database. Malformed input leaves as
// HiiFormatError, which callers must catch before returning to firmware code. The guid may be null
// when the caller does not want the list's GUID.
std::vector<HiiDatabase::Package> HiiDatabase::Parse(const EFI_HII_PACKAGE_LIST_HEADER *packageList, EFI_GUID *guid) {
  std::vector<Package> out;
  for (auto &raw : SplitPackageList(packageList, guid)) {
    Package package;
    package.type = raw.type;
    // A string package is kept only in decoded form so that the string functions can edit it. Its
    // bytes stay empty, and code that needs raw bytes must encode it, as Announce and ExportList
    // do.
    if (raw.type == EFI_HII_PACKAGE_STRINGS) {
      package.strings = ParseStringPackage(raw.bytes);
    } else {
      if (raw.type == EFI_HII_PACKAGE_TYPE_GUID) {
        package.guid = GuidPackageGuid(raw);
      }
      if (raw.type == EFI_HII_PACKAGE_FORMS) {
        try {
          ifr::CheckFormPackage(raw.bytes);
        } catch (const ifr::IfrError &e) {
          // Rethrown as the one type that the protocol functions catch, so a bad form package is
          // refused with its reason in lastError_.
          throw HiiFormatError(e.what());
        }
      }
      package.bytes = std::move(raw.bytes);
    }
    out.push_back(std::move(package));
  }
  return out;
}

// Calls each registered function whose mask, type and, for GUID packages, GUID fit the package.
// The order of registration is kept.
void HiiDatabase::Announce(const Package &package, EFI_HII_HANDLE handle, EFI_HII_DATABASE_NOTIFY_TYPE when) {
  // Encoded once for all notifies. The buffer for a string package is a temporary, so a function
  // must copy what it wants to keep after it returns.
  std::vector<uint8_t> bytes = package.strings ? EncodeStringPackage(*package.strings) : package.bytes;
  // A notify may register or drop notifies: walk a copy.
  std::vector<Notify> notifies;
  for (const auto &n : notifies_) {
    notifies.push_back(*n);
  }
  for (const auto &n : notifies) {
    if ((n.when & when) == 0 || (n.type != EFI_HII_PACKAGE_TYPE_ALL && n.type != package.type) ||
        (n.type == EFI_HII_PACKAGE_TYPE_GUID && !(n.guid == package.guid))) {
      continue;
    }
    // The GUID pointer is null for other package types, the same pairing of type and GUID that
    // registration demands.
    n.function(package.type, package.type == EFI_HII_PACKAGE_TYPE_GUID ? &package.guid : nullptr,
               reinterpret_cast<const EFI_HII_PACKAGE_HEADER *>(bytes.data()), handle, when);
  }
}

std::vector<uint8_t> HiiDatabase::ExportList(const List &list) const {
  // Leaves room for the list header, which is written last because it carries the total length.
  std::vector<uint8_t> out(sizeof(EFI_HII_PACKAGE_LIST_HEADER));
  for (const auto &p : list.packages) {
    auto bytes = p.strings ? EncodeStringPackage(*p.strings) : p.bytes;
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  // A package header is one 32-bit word, length in the low 24 bits and type in the top 8. The end
  // package is a bare header of length 4, and the length in the list header includes it.
  const uint32_t end = sizeof(EFI_HII_PACKAGE_HEADER) | (uint32_t{EFI_HII_PACKAGE_END} << 24);
  const auto *e = reinterpret_cast<const uint8_t *>(&end);
  out.insert(out.end(), e, e + sizeof end);
  EFI_HII_PACKAGE_LIST_HEADER header = {list.guid, static_cast<UINT32>(out.size())};
  std::memcpy(out.data(), &header, sizeof header);
  return out;
}

// Returns a snapshot in order of registration. It does not follow later changes, and a handle in
// it ends when its list is removed.
std::vector<EFI_HII_HANDLE> HiiDatabase::Lists() const {
  std::vector<EFI_HII_HANDLE> out;
  for (const auto &list : lists_) {
    out.push_back(list.get());
  }
  return out;
}

EFI_GUID HiiDatabase::ListGuid(EFI_HII_HANDLE handle) const {
  const List *list = Find(handle);
  // An unknown handle gives an all-zero GUID instead of an error.
  return list ? list->guid : EFI_GUID{};
}

EFI_HANDLE HiiDatabase::DriverOf(EFI_HII_HANDLE handle) const {
  const List *list = Find(handle);
  // Null can mean an unknown handle as well as a list registered with a null driver handle.
  return list ? list->driver : nullptr;
}

std::vector<std::string> HiiDatabase::Languages(EFI_HII_HANDLE handle) const {
  std::vector<std::string> out;
  if (const List *list = Find(handle)) {
    for (const auto &p : list->packages) {
      if (p.strings) {
        out.push_back(p.strings->PrimaryLanguage());
      }
    }
  }
  return out;
}

// Looks in the matching language only, with no fall back to another. An unknown list, language or
// id all give nullopt, without the distinction GetString makes.
std::optional<std::u16string> HiiDatabase::String(EFI_HII_HANDLE handle, EFI_STRING_ID id,
                                                  std::string_view language) const {
  List *list = Find(handle);
  if (list == nullptr) {
    return std::nullopt;
  }
  StringPackage *package = FindLanguage(*list, language);
  if (package == nullptr) {
    return std::nullopt;
  }
  auto it = package->strings.find(id);
  return it == package->strings.end() ? std::nullopt : std::optional<std::u16string>(it->second);
}

// Returns copies, so the caller's bytes stay valid if the list is later updated or removed.
std::vector<std::vector<uint8_t>> HiiDatabase::FormPackages(EFI_HII_HANDLE handle) const {
  std::vector<std::vector<uint8_t>> out;
  if (const List *list = Find(handle)) {
    for (const auto &p : list->packages) {
      if (p.type == EFI_HII_PACKAGE_FORMS) {
        out.push_back(p.bytes);
      }
    }
  }
  return out;
}

std::vector<uint8_t> HiiDatabase::Export(EFI_HII_HANDLE handle) const {
  const List *list = Find(handle);
  // An empty result means an unknown handle: even a list without packages exports its header and
  // end package, 24 bytes.
  return list ? ExportList(*list) : std::vector<uint8_t>{};
}

}  // namespace zv
