/*
 * Keeps UEFI variables in one vector and answers the variable services from it with the status
 * codes firmware would get. Firmware calls pass through the checks in Get, GetNextName, Set and
 * QueryInfo, while the host side writes directly with Put or through the JSON functions. The flag
 * atRuntime_ narrows what the firmware calls can see and change. A successful firmware write that
 * changes the store is also tallied in writes_. Save and Load carry the non-volatile variables and
 * the high half of the monotonic count from one run to another.
 */
#include "Variables.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include <Board/Failure.h>
#include "Guid.h"

namespace zv {

namespace {

// APPEND_WRITE is accepted here as a request, but Set strips it before storing, so a variable
// written by Set never carries it.
constexpr UINT32 kSupportedAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                        EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_APPEND_WRITE;
constexpr size_t kNameLimit = 32 * 1024;

}  // namespace

// At runtime a variable without RUNTIME_ACCESS is treated as absent, so Get, Find and Set all see
// the end iterator for it.
std::vector<Variable>::const_iterator VariableStore::Locate(std::u16string_view name, const EFI_GUID &guid) const {
  return std::find_if(variables_.begin(), variables_.end(), [&](const Variable &v) {
    return v.guid == guid && v.name == name && (!atRuntime_ || (v.attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0);
  });
}

// The pointer goes into the vector, so a later Set, Put or DropVolatile can invalidate it.
const Variable *VariableStore::Find(std::u16string_view name, const EFI_GUID &guid) const {
  auto it = Locate(name, guid);
  return it == variables_.end() ? nullptr : &*it;
}

EFI_STATUS VariableStore::Get(const CHAR16 *name, const EFI_GUID *guid, UINT32 *attributes, UINTN *dataSize,
                              VOID *data) const {
  if (name == nullptr || guid == nullptr || dataSize == nullptr || name[0] == 0) {
    return EFI_INVALID_PARAMETER;
  }
  auto it = Locate(FromFirmwareString(name, kNameLimit), *guid);
  if (it == variables_.end()) {
    return EFI_NOT_FOUND;
  }
  // Attributes are written before the size check, so a caller that gets EFI_BUFFER_TOO_SMALL
  // already has them.
  if (attributes != nullptr) {
    *attributes = it->attributes;
  }
  // This comes before the null check on data because a size query passes no buffer: with *dataSize
  // 0 and a 4-byte variable, the caller gets 4 back and EFI_BUFFER_TOO_SMALL.
  if (*dataSize < it->data.size()) {
    *dataSize = it->data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (data == nullptr && !it->data.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  if (!it->data.empty()) {
    std::memcpy(data, it->data.data(), it->data.size());
  }
  *dataSize = it->data.size();
  return EFI_SUCCESS;
}

// Enumerates in vector order. An empty name starts from the beginning; otherwise the search goes
// on after the variable named in the buffer, and EFI_NOT_FOUND marks the end.
EFI_STATUS VariableStore::GetNextName(UINTN *nameSize, CHAR16 *name, EFI_GUID *guid) const {
  if (nameSize == nullptr || name == nullptr || guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The name in the buffer must end within it.
  const size_t capacity = *nameSize / sizeof(CHAR16);
  size_t length = 0;
  while (length < capacity && name[length] != 0) {
    length++;
  }
  // No terminator was found within the buffer. A size of 0 or 1 byte also ends here, since its
  // capacity is 0 characters.
  if (length == capacity) {
    return EFI_INVALID_PARAMETER;
  }

  auto visible = [this](const Variable &v) {
    return !atRuntime_ || (v.attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0;
  };
  auto it = variables_.begin();
  if (length != 0) {
    std::u16string_view current(name, length);
    it = Locate(current, *guid);
    if (it == variables_.end()) {
      return EFI_INVALID_PARAMETER;  // not a variable: no place to go on from
    }
    // Step past the current variable first, or the same name would be returned forever.
    ++it;
  }
  it = std::find_if(it, variables_.cend(), visible);
  if (it == variables_.end()) {
    return EFI_NOT_FOUND;
  }
  // Bytes including the terminator: a 4-character name needs (4 + 1) * 2 = 10. When the buffer is
  // too small, name and guid stay untouched, so the caller can retry with a larger one from the
  // same place.
  const UINTN needed = (it->name.size() + 1) * sizeof(CHAR16);
  if (*nameSize < needed) {
    *nameSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(name, it->name.c_str(), needed);
  *guid = it->guid;
  *nameSize = needed;
  return EFI_SUCCESS;
}

// Creates, replaces, appends to or deletes a variable. The checks run before anything is modified,
// so a call that returns an error leaves the store and the write counts as they were.
EFI_STATUS VariableStore::Set(const CHAR16 *name, const EFI_GUID *guid, UINT32 attributes, UINTN dataSize,
                              const VOID *data) {
  if (name == nullptr || name[0] == 0 || guid == nullptr || (dataSize != 0 && data == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if ((attributes & ~kSupportedAttributes) != 0) {
    // Authenticated writes and hardware error records are not offered.
    return (attributes & (EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_HARDWARE_ERROR_RECORD |
                          EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS |
                          EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS))
               ? EFI_UNSUPPORTED
               : EFI_INVALID_PARAMETER;
  }
  const std::u16string key = FromFirmwareString(name, kNameLimit);
  const bool append = (attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  const UINT32 stored = attributes & ~static_cast<UINT32>(EFI_VARIABLE_APPEND_WRITE);

  // No access attributes (boot-service or runtime), or no data, without
  // append: a delete, whatever else the attributes say (NV alone deletes).
  constexpr UINT32 kAccess = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  // With 8 bytes of data, attributes 0x1 delete; 0x7 with no data deletes too. 0x47 with no data
  // is an append and deletes nothing.
  const bool remove = !append && ((stored & kAccess) == 0 || dataSize == 0);
  if (!remove) {
    // Runtime and non-volatile variables must be reachable at boot time.
    if ((stored & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
      return EFI_INVALID_PARAMETER;
    }
    if (atRuntime_ && (stored & EFI_VARIABLE_RUNTIME_ACCESS) == 0) {
      return EFI_INVALID_PARAMETER;
    }
  }

  auto it = Locate(key, *guid);
  if (atRuntime_) {
    // After ExitBootServices volatile variables are read-only, and only
    // non-volatile runtime ones can be made.
    if (it != variables_.end() && (it->attributes & EFI_VARIABLE_NON_VOLATILE) == 0) {
      return EFI_WRITE_PROTECTED;
    }
    constexpr UINT32 kNvRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_RUNTIME_ACCESS;
    if (it == variables_.end() && !remove && (stored & kNvRt) != kNvRt) {
      return EFI_INVALID_PARAMETER;
    }
  }
  // A delete by empty data must still name the right attributes: for a variable stored with 0x7, a
  // call with 0x3 and size 0 is refused, while attributes 0 skip this test and delete it.
  if (it != variables_.end() && (stored & kAccess) != 0 && stored != it->attributes) {
    return EFI_INVALID_PARAMETER;  // existing variables keep their attributes
  }

  if (remove) {
    if (it == variables_.end()) {
      return EFI_NOT_FOUND;
    }
    variables_.erase(it);
    CountWrite(key, *guid);
    return EFI_SUCCESS;
  }
  // An empty append succeeds without creating a variable or counting a write. Past this point
  // dataSize is non-zero and data is not null.
  if (append && dataSize == 0) {
    return EFI_SUCCESS;
  }

  // The new contents are built aside, so exceeding a limit below leaves the old variable intact.
  Variable next{key, *guid, stored, {}};
  if (append && it != variables_.end()) {
    next.data = it->data;
  }
  const auto *bytes = static_cast<const uint8_t *>(data);
  next.data.insert(next.data.end(), bytes, bytes + dataSize);
  if (StoredSize(next) > kMaxVariableSize) {
    return EFI_OUT_OF_RESOURCES;
  }
  const bool nonVolatile = (stored & EFI_VARIABLE_NON_VOLATILE) != 0;
  // The old copy's space is given back in the sum: replacing 100 stored bytes with 120 needs only
  // 20 more. Both copies count against the same space because their attributes are equal by now,
  // and Used includes the old one, so the subtraction cannot wrap.
  const UINT64 freed = (it != variables_.end()) ? StoredSize(*it) : 0;
  if (Used(nonVolatile) - freed + StoredSize(next) > SpaceFor(stored)) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (it != variables_.end()) {
    // Replacing in place keeps the variable's position in GetNextName's order. The index is needed
    // because Locate returns a const iterator.
    variables_[it - variables_.begin()] = std::move(next);
  } else {
    variables_.push_back(std::move(next));
  }
  CountWrite(key, *guid);
  return EFI_SUCCESS;
}

// The name counts with its terminator: 4 characters and 4 bytes of data take 10 + 4 = 14 bytes.
UINT64 VariableStore::StoredSize(const Variable &v) { return (v.name.size() + 1) * sizeof(CHAR16) + v.data.size(); }

UINT64 VariableStore::SpaceFor(UINT32 attributes) {
  return (attributes & EFI_VARIABLE_NON_VOLATILE) != 0 ? kNonVolatileSpace : kVolatileSpace;
}

// Gives the first reason why Set could not have produced this variable, or an empty string if
// there is none. It looks at the variable alone, not at the space left in the store.
std::string VariableStore::WhyNotStorable(const Variable &v) {
  constexpr UINT32 kKept = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  if (v.name.empty()) {
    return "has an empty name";
  }
  if (v.name.find(u'\0') != std::u16string::npos) {
    return "has a NUL inside its name, where SetVariable's name ends";
  }
  if ((v.attributes & ~kKept) != 0) {
    return "has attributes " + Hex(v.attributes) +
           ": a stored variable has only NON_VOLATILE (0x1), BOOTSERVICE_ACCESS (0x2) and RUNTIME_ACCESS (0x4)";
  }
  if ((v.attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    return "has attributes " + Hex(v.attributes) +
           " without BOOTSERVICE_ACCESS (0x2): SetVariable takes that for a delete or refuses it";
  }
  if (v.data.empty()) {
    return "has no data: SetVariable takes a write without data for a delete";
  }
  if (StoredSize(v) > kMaxVariableSize) {
    return "takes " + std::to_string(StoredSize(v)) + " bytes (its name and data); a variable takes at most " +
           std::to_string(kMaxVariableSize);
  }
  return "";
}

// Counts per name and GUID, deletes included: two writes and a delete give 3. The entry outlives
// the variable, and DropVolatile leaves it in place.
void VariableStore::CountWrite(const std::u16string &name, const EFI_GUID &guid) {
  for (VariableWrites &w : writes_) {
    if (w.name == name && w.guid == guid) {
      w.count++;
      return;
    }
  }
  writes_.push_back({name, guid, 1});
}

// Walks the vector directly, so boot-only variables still take up space at runtime although Locate
// hides them.
UINT64 VariableStore::Used(bool nonVolatile) const {
  UINT64 used = 0;
  for (const auto &v : variables_) {
    if (((v.attributes & EFI_VARIABLE_NON_VOLATILE) != 0) == nonVolatile) {
      used += StoredSize(v);
    }
  }
  return used;
}

EFI_STATUS VariableStore::QueryInfo(UINT32 attributes, UINT64 *maximumStorage, UINT64 *remainingStorage,
                                    UINT64 *maximumVariableSize) const {
  // A missing access attribute is reported before an unsupported one: 0x20 alone is
  // EFI_INVALID_PARAMETER, 0x22 is EFI_UNSUPPORTED.
  if (maximumStorage == nullptr || remainingStorage == nullptr || maximumVariableSize == nullptr ||
      (attributes & (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if ((attributes & ~kSupportedAttributes) != 0) {
    return EFI_UNSUPPORTED;
  }
  const bool nonVolatile = (attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
  *maximumStorage = nonVolatile ? kNonVolatileSpace : kVolatileSpace;
  *remainingStorage = *maximumStorage - Used(nonVolatile);
  *maximumVariableSize = kMaxVariableSize;
  return EFI_SUCCESS;
}

void VariableStore::DropVolatile() {
  std::erase_if(variables_, [](const Variable &v) { return (v.attributes & EFI_VARIABLE_NON_VOLATILE) == 0; });
}

// Stores without Set's checks, limits or write count. The search ignores atRuntime_, so a
// boot-only variable is replaced at runtime too instead of being duplicated.
void VariableStore::Put(std::u16string_view name, const EFI_GUID &guid, UINT32 attributes, std::vector<uint8_t> data) {
  auto it = std::find_if(variables_.begin(), variables_.end(),
                         [&](const Variable &v) { return v.guid == guid && v.name == name; });
  Variable v{std::u16string(name), guid, attributes, std::move(data)};
  if (it != variables_.end()) {
    *it = std::move(v);
  } else {
    variables_.push_back(std::move(v));
  }
}

nlohmann::json VariableStore::ToJson(bool nonVolatileOnly) const {
  nlohmann::json out = nlohmann::json::array();
  for (const auto &v : variables_) {
    if (nonVolatileOnly && (v.attributes & EFI_VARIABLE_NON_VOLATILE) == 0) {
      continue;
    }
    std::string hex;
    for (uint8_t b : v.data) {
      static const char kDigits[] = "0123456789abcdef";
      // High digit first: the byte 0x2f becomes "2f".
      hex.push_back(kDigits[b >> 4]);
      hex.push_back(kDigits[b & 15]);
    }
    out.push_back({{"name", Ucs2ToUtf8(v.name)}, {"guid", GuidToString(v.guid)}, {"attributes", v.attributes},
                   {"data", hex}});
  }
  return out;
}

// Relies on Fail not returning: each step below uses what the one before it has checked.
Variable VariableStore::VariableFromJson(const nlohmann::json &entry) {
  if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() || !entry.contains("guid") ||
      !entry["guid"].is_string() || !entry.contains("attributes") || !entry["attributes"].is_number_integer() ||
      entry["attributes"].get<int64_t>() < 0 || entry["attributes"].get<int64_t>() > 0xFFFFFFFF || !entry.contains("data") || !entry["data"].is_string()) {
    // The entry may have failed on its name, so the message uses the name only if it is a string.
    const bool named = entry.is_object() && entry.contains("name") && entry["name"].is_string();
    Fail("variables: " + (named ? entry["name"].get<std::string>() : std::string("an entry")) +
         " is not {name, guid, attributes, data in hex}");
  }
  std::string hex = entry["data"].get<std::string>();
  // An even count of hex digits ensures that the loop below reads whole pairs and that stoul
  // cannot throw.
  if (hex.size() % 2 != 0 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    Fail("variables: data of " + entry["name"].get<std::string>() + " is not hexadecimal");
  }
  std::vector<uint8_t> data;
  for (size_t i = 0; i < hex.size(); i += 2) {
    data.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  EFI_GUID guid;
  try {
    guid = ParseGuid(entry["guid"].get<std::string>());
  } catch (const std::exception &) {
    Fail("variables: the guid of " + entry["name"].get<std::string>() + " is not a GUID");
  }
  return Variable{Utf8ToUcs2(entry["name"].get<std::string>()), guid, entry["attributes"].get<UINT32>(),
                  std::move(data)};
}

// Merges into the store: an entry replaces a variable of the same name and GUID, others stay, and
// of duplicates in the array the last wins.
void VariableStore::FromJson(const nlohmann::json &json) {
  if (!json.is_array()) {
    Fail("variables: expected an array of {name, guid, attributes, data}");
  }
  for (const auto &entry : json) {
    Variable v = VariableFromJson(entry);
    Put(v.name, v.guid, v.attributes, std::move(v.data));
  }
}

void VariableStore::Load(const std::string &path) {
  std::ifstream in(path);
  if (!in) {
    Fail("variables: cannot read " + path);
  }
  // With exceptions turned off, a syntax error yields a discarded value, which allows a message
  // naming the path.
  nlohmann::json json = nlohmann::json::parse(in, nullptr, false);
  if (json.is_discarded()) {
    Fail("variables: " + path + " is not valid JSON");
  }
  if (json.is_array()) {
    FromJson(json);  // an older store: the variables alone
    return;
  }
  // Anything but an object gives null here, which then fails the number test. The upper bound
  // keeps the value within the UINT32 it is stored in.
  const nlohmann::json high = json.is_object() ? json.value("monotonicCountHigh", nlohmann::json(0)) : nlohmann::json();
  if (!json.contains("variables") || !high.is_number_unsigned() || high.get<uint64_t>() > 0xFFFFFFFFu) {
    Fail("variables: " + path + " is not a store of {monotonicCountHigh, variables}");
  }
  FromJson(json["variables"]);
  // Set only after the variables were accepted. The array form above leaves the count as it was.
  highMonotonic_ = high.get<UINT32>();
}

// Writes the object form that Load reads, replacing the file's contents. Volatile variables are
// left out.
void VariableStore::Save(const std::string &path) const {
  std::ofstream out(path);
  if (!out) {
    Fail("variables: cannot write " + path);
  }
  nlohmann::json store = {{"monotonicCountHigh", highMonotonic_}, {"variables", ToJson(true)}};
  out << store.dump(1) << "\n";
}

}  // namespace zv
