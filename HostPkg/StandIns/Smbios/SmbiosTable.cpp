/*
 * Keeps the SMBIOS records of the current boot and turns them into the structure table and entry
 * point that the configuration table offers. Four protocol entry functions find the platform, name
 * the calling image and hand over to the class; the board's records take the same Add path in
 * BeginBoot, before the protocol is installed. Add, UpdateString and Remove check their input,
 * change the shared State and then call Publish, while GetNext hands out pointers into the stored
 * bytes. A refused call is logged and returned as a status, whereas a malformed record ends the
 * run through Fail.
 */
#include "SmbiosTable.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <Board/Failure.h>
#include <Core/Guid.h>
#include <Core/Platform.h>
#include <Guid/SmBios.h>

namespace zv {

namespace {

// A record longer than this has surely lost the two NULs that end it.
constexpr size_t kLongestRecord = 0x10000;
// Handles 0xFF00 to 0xFFFF are reserved by SMBIOS (0xFFFE and 0xFFFF have
// their PI meanings).
constexpr UINT32 kFirstReservedHandle = 0xFF00;

// A handle has 16 bits, so the text is "0x", four digits and a NUL: 7 of the 8 bytes.
std::string HandleText(EFI_SMBIOS_HANDLE handle) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", handle);
  return text;
}

// Where a record's string set lies: its strings and the record's whole size
// (formatted part, strings, the closing NUL). Looks no further than limit
// bytes; false with why when the record is not well formed within them.
struct Extent {
  size_t size = 0;
  std::vector<std::string> strings;
};

bool ParseRecord(const uint8_t *record, size_t limit, Extent &extent, std::string &why) {
  const size_t formatted = record[1];
  if (formatted < sizeof(SMBIOS_STRUCTURE)) {
    why = "its formatted part is " + std::to_string(formatted) + " bytes, shorter than the 4-byte header";
    return false;
  }
  // The two extra bytes are the shortest possible string set. This check is what lets the code
  // below read record[at] and record[at + 1] without testing the limit again.
  if (formatted + 2 > limit) {
    why = "its formatted part and string set run past " + std::to_string(limit) + " bytes";
    return false;
  }
  extent.strings.clear();
  size_t at = formatted;
  // A first NUL means there are no strings, and the second NUL is then required. Without strings
  // the size is the formatted part plus 2, so a bare 4-byte header gives 6.
  if (record[at] == 0) {
    if (record[at + 1] != 0) {
      why = "its string set starts with an empty string (a record without strings ends in two NULs)";
      return false;
    }
    extent.size = at + 2;
    return true;
  }
  // Each turn takes one string and its NUL; a further NUL right behind it closes the set. With a
  // formatted part of 5 bytes and the strings "ab" and "c", at goes 5, 8, 10, the NUL at 10 ends
  // the set and the size is 11.
  while (true) {
    const uint8_t *start = record + at;
    const void *end = std::memchr(start, 0, limit - at);
    if (end == nullptr) {
      why = "its string set does not end within " + std::to_string(limit) + " bytes";
      return false;
    }
    size_t length = static_cast<const uint8_t *>(end) - start;
    extent.strings.emplace_back(reinterpret_cast<const char *>(start), length);
    at += length + 1;
    // The string ended on the last byte allowed, so the closing NUL would lie outside the limit
    // and must not be read.
    if (at >= limit) {
      why = "its string set does not end within " + std::to_string(limit) + " bytes";
      return false;
    }
    if (record[at] == 0) {
      extent.size = at + 1;
      return true;
    }
  }
}

// The string fields (offset and name) of the record types the firmware
// writes, as far as the record's formatted part reaches.
struct StringField {
  size_t offset;
  const char *name;
};

// Picks the list by record type and then drops the fields past the formatted part, so callers may
// index the record with each offset returned. Older, shorter layouts of a type pass this way.
// Types without a list give an empty result, and CheckRecord then checks none of their string
// fields.
std::vector<StringField> StringFields(const uint8_t *record) {
  static const std::vector<StringField> kType0 = {{4, "Vendor"}, {5, "BiosVersion"}, {8, "BiosReleaseDate"}};
  static const std::vector<StringField> kType1 = {{4, "Manufacturer"}, {5, "ProductName"}, {6, "Version"},
                                                  {7, "SerialNumber"}, {0x19, "SKUNumber"}, {0x1A, "Family"}};
  static const std::vector<StringField> kType2 = {{4, "Manufacturer"}, {5, "ProductName"}, {6, "Version"},
                                                  {7, "SerialNumber"}, {8, "AssetTag"},    {0x0A, "LocationInChassis"}};
  static const std::vector<StringField> kType3 = {{4, "Manufacturer"}, {6, "Version"}, {7, "SerialNumber"},
                                                  {8, "AssetTag"}};
  static const std::vector<StringField> kType13 = {{0x15, "CurrentLanguages"}};
  const size_t formatted = record[1];
  std::vector<StringField> fields;
  switch (record[0]) {
    case SMBIOS_TYPE_BIOS_INFORMATION: fields = kType0; break;
    case SMBIOS_TYPE_SYSTEM_INFORMATION: fields = kType1; break;
    case SMBIOS_TYPE_BASEBOARD_INFORMATION: fields = kType2; break;
    case SMBIOS_TYPE_SYSTEM_ENCLOSURE:
      fields = kType3;
      // Offsets 0x13 and 0x14 hold the number of contained elements and the bytes in each, so both
      // must be inside the formatted part before they are multiplied. Two elements of 3 bytes put
      // the SKU number at 0x15 + 6 = 0x1B. A product that points past the formatted part is
      // removed by the erase below.
      if (formatted > 0x14) {
        // SKUNumber follows the contained elements.
        fields.push_back({0x15 + static_cast<size_t>(record[0x13]) * record[0x14], "SKUNumber"});
      }
      break;
    case SMBIOS_TYPE_BIOS_LANGUAGE_INFORMATION: fields = kType13; break;
    default: break;
  }
  fields.erase(std::remove_if(fields.begin(), fields.end(), [&](const StringField &f) { return f.offset >= formatted; }),
               fields.end());
  return fields;
}

// Checks a record handed to Add (or a board record) and gives its size;
// fails the run where the record is malformed.
size_t CheckRecord(const uint8_t *record, const std::string &who) {
  Extent extent;
  std::string why;
  if (!ParseRecord(record, kLongestRecord, extent, why)) {
    Fail(who + ": the type " + std::to_string(record[0]) + " record is malformed: " + why);
  }
  const size_t count = extent.strings.size();
  for (const StringField &field : StringFields(record)) {
    // String numbers start at 1 and 0 means that no string is given, so 0 passes even where the
    // record has no strings. With two strings, 0 to 2 are accepted and 3 fails.
    if (record[field.offset] > count) {
      Fail(who + ": the type " + std::to_string(record[0]) + " record's " + field.name + " (offset " +
           Hex(field.offset) + ") names string " + std::to_string(record[field.offset]) + ", the record has " +
           std::to_string(count) + (count == 1 ? " string" : " strings"));
    }
  }
  const uint8_t type = record[0];
  // Types 11, 12 and 13 carry a count at offset 4, which is read when the formatted part reaches
  // that far. A count below the number of strings is accepted, since other fields may use the
  // rest.
  if ((type == SMBIOS_TYPE_OEM_STRINGS || type == SMBIOS_TYPE_SYSTEM_CONFIGURATION_OPTIONS ||
       type == SMBIOS_TYPE_BIOS_LANGUAGE_INFORMATION) &&
      record[1] > 4 && record[4] > count) {
    Fail(who + ": the type " + std::to_string(type) + " record counts " + std::to_string(record[4]) +
         " strings, its string set holds " + std::to_string(count));
  }
  return extent.size;
}

// Drops the spaces first and pairs the digits afterwards, so "01 0A" and "010A" both give the
// bytes 1 and 10, and an empty text gives no bytes. Other separators, tabs included, fail the run.
std::vector<uint8_t> HexBytes(const std::string &text, const std::string &context) {
  std::vector<uint8_t> bytes;
  std::string digits;
  for (char c : text) {
    if (c == ' ') {
      continue;
    }
    // The cast matters because isxdigit is undefined for a negative char.
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      Fail("board configuration: " + context + ": not hexadecimal bytes");
    }
    digits += c;
  }
  if (digits.size() % 2 != 0) {
    Fail("board configuration: " + context + ": an odd number of hexadecimal digits");
  }
  // The checks above leave an even number of plain hexadecimal digits, so stoul can neither throw
  // nor exceed one byte here.
  for (size_t i = 0; i < digits.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

}  // namespace

// The inverse of ParseRecord for well-formed input. The caller must have set the length byte in
// formatted already, and the strings must be non-empty and free of NULs, because a NUL in the
// wrong place would end the set early when it is read back.
std::vector<uint8_t> SmbiosRecordBytes(const std::vector<uint8_t> &formatted, const std::vector<std::string> &strings) {
  std::vector<uint8_t> bytes = formatted;
  for (const std::string &s : strings) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    bytes.push_back(0);
  }
  bytes.push_back(0);
  if (strings.empty()) {
    bytes.push_back(0);
  }
  return bytes;
}

std::vector<std::string> SmbiosRecord::Strings() const {
  Extent extent;
  std::string why;
  // The result is ignored on purpose of this accessor: bytes that no longer parse give the strings
  // read up to that point, perhaps none, where ExtentOf would fail the run.
  ParseRecord(bytes.get(), size, extent, why);
  return extent.strings;
}

struct SmbiosStandIn::State {
  Platform *platform = nullptr;
  std::vector<SmbiosRecord> records;
  std::vector<std::pair<EFI_SMBIOS_HANDLE, std::vector<uint8_t>>> board;  // the board's records
  std::vector<RefusedCall> refusals;
  SMBIOS_TABLE_3_0_ENTRY_POINT entryPoint{};
  std::vector<uint8_t> table;
  bool published = false;
  uint64_t adds = 0, updates = 0, removes = 0;

  // Matches the handle kept beside the bytes, so a driver that overwrites the handle in the
  // record's header does not change what is found. The pointer goes into the vector and is stale
  // after the next Store or erase; the byte buffer it owns does not move with it.
  SmbiosRecord *Find(EFI_SMBIOS_HANDLE handle) {
    auto it = std::find_if(records.begin(), records.end(), [&](const SmbiosRecord &r) { return r.handle == handle; });
    return it == records.end() ? nullptr : &*it;
  }

  // Hands the status back unchanged, so a caller can log and return in one statement.
  EFI_STATUS Refuse(const char *call, const std::string &caller, EFI_STATUS status, const std::string &why) {
    refusals.push_back(RefusedCall{platform->BootNumber(), call, caller, StatusName(status), why});
    return status;
  }

  // A record's extent as it stands now (a driver may have written it in
  // place); fails the run when it no longer ends within its storage.
  Extent ExtentOf(const SmbiosRecord &r) const {
    Extent extent;
    std::string why;
    // The limit is the storage size, not the 64 KiB used for incoming records, since reading
    // further would leave the allocation. Bytes written in place may shorten the string set, and
    // the extent is then smaller than the storage.
    if (!ParseRecord(r.bytes.get(), r.size, extent, why)) {
      Fail("SMBIOS record " + HandleText(r.handle) + " (type " + std::to_string(r.Type()) + ", from " + r.producer +
           ") was written in place so that " + why + " of its storage");
    }
    return extent;
  }

  // Records are joined without padding, in the order they were added, each cut to its present
  // extent. Without any records the result is just the 6-byte closing structure.
  std::vector<uint8_t> BuildTable() const {
    std::vector<uint8_t> bytes;
    for (const SmbiosRecord &r : records) {
      bytes.insert(bytes.end(), r.bytes.get(), r.bytes.get() + ExtentOf(r).size);
    }
    // The closing structure needs a handle of its own, so it takes the lowest free one: with 0, 1
    // and 3 in use it gets 2. The search ends because Add admits no handle from 0xFF00 up.
    EFI_SMBIOS_HANDLE end = 0;
    while (std::any_of(records.begin(), records.end(), [&](const SmbiosRecord &r) { return r.handle == end; })) {
      end++;
    }
    SMBIOS_STRUCTURE last{SMBIOS_TYPE_END_OF_TABLE, sizeof(SMBIOS_STRUCTURE), end};
    const auto *raw = reinterpret_cast<const uint8_t *>(&last);
    bytes.insert(bytes.end(), raw, raw + sizeof last);
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
  }

  static void FillEntryPoint(SMBIOS_TABLE_3_0_ENTRY_POINT &ep, size_t tableSize, uint64_t address) {
    // Clearing comes first so that the checksum byte counts as 0 in the sum below, and the
    // checksum is set last because it covers the address and size. A sum of 0xF0 gives 0x10, which
    // brings the total of the structure to 0 modulo 256.
    ep = {};
    std::memcpy(ep.AnchorString, "_SM3_", 5);
    ep.EntryPointLength = sizeof(ep);
    ep.MajorVersion = kMajorVersion;
    ep.MinorVersion = kMinorVersion;
    ep.DocRev = 0;
    ep.EntryPointRevision = 1;
    ep.TableMaximumSize = static_cast<UINT32>(tableSize);
    ep.TableAddress = address;
    uint8_t sum = 0;
    for (size_t i = 0; i < sizeof(ep); i++) {
      sum = static_cast<uint8_t>(sum + reinterpret_cast<const uint8_t *>(&ep)[i]);
    }
    ep.EntryPointStructureChecksum = static_cast<UINT8>(0 - sum);
  }

  // After every change made through the protocol: the table again, the
  // entry point at it, published (again) in the configuration table. Bytes
  // written in place through GetNext's pointer are taken in by the next
  // change, as the platform's own SMBIOS service does.
  void Publish() {
    // The order matters: the assignment releases the previous table buffer, so the entry point
    // must get the new address before it is installed. The entry point itself stays at one place
    // in State, but a table address read from it earlier is stale after this.
    table = BuildTable();
    FillEntryPoint(entryPoint, table.size(), reinterpret_cast<uintptr_t>(table.data()));
    platform->InstallConfigurationTable(&gEfiSmbios3TableGuid, &entryPoint);
    published = true;
  }

  void Store(EFI_SMBIOS_HANDLE handle, EFI_HANDLE producerHandle, const std::string &producer, const uint8_t *record,
             size_t size) {
    // Keeps a private copy, so the caller may reuse its buffer. Each record has its own
    // allocation, which is why growing the vector leaves pointers given out by GetNext intact.
    SmbiosRecord r{handle, producerHandle, producer, std::make_unique<uint8_t[]>(size), size};
    std::memcpy(r.bytes.get(), record, size);
    // The chosen handle goes into the copy, replacing whatever the caller's header held; the
    // caller's record is not touched.
    reinterpret_cast<SMBIOS_STRUCTURE *>(r.bytes.get())->Handle = handle;
    records.push_back(std::move(r));
  }
};

// --------------------------------------------------------------- protocol

namespace {

EFI_STATUS EFIAPI SmbiosAddEntry(CONST EFI_SMBIOS_PROTOCOL *This, EFI_HANDLE ProducerHandle,
                                 EFI_SMBIOS_HANDLE *SmbiosHandle, EFI_SMBIOS_TABLE_HEADER *Record) {
  Platform &p = Platform::ForBootService("SMBIOS Add");
  // The return address has to be taken in this function itself, where level 0 is the driver that
  // made the call. Inside a helper it would name this code as the caller. The other three entry
  // functions do the same.
  return Smbios(p).Add(ProducerHandle, SmbiosHandle, Record, p.OwnerOf(__builtin_return_address(0)));
}

EFI_STATUS EFIAPI SmbiosUpdateStringEntry(CONST EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *SmbiosHandle,
                                          UINTN *StringNumber, CHAR8 *String) {
  Platform &p = Platform::ForBootService("SMBIOS UpdateString");
  return Smbios(p).UpdateString(SmbiosHandle, StringNumber, String, p.OwnerOf(__builtin_return_address(0)));
}

EFI_STATUS EFIAPI SmbiosRemoveEntry(CONST EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE SmbiosHandle) {
  Platform &p = Platform::ForBootService("SMBIOS Remove");
  return Smbios(p).Remove(SmbiosHandle, p.OwnerOf(__builtin_return_address(0)));
}

EFI_STATUS EFIAPI SmbiosGetNextEntry(CONST EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *SmbiosHandle,
                                     EFI_SMBIOS_TYPE *Type, EFI_SMBIOS_TABLE_HEADER **Record,
                                     EFI_HANDLE *ProducerHandle) {
  Platform &p = Platform::ForBootService("SMBIOS GetNext");
  return Smbios(p).GetNext(SmbiosHandle, Type, Record, ProducerHandle, p.OwnerOf(__builtin_return_address(0)));
}

}  // namespace

SmbiosStandIn::SmbiosStandIn(Platform &platform) : state_(std::make_shared<State>()) {
  state_->platform = &platform;
  // The board's records: checked once, added at the start of every boot.
  const nlohmann::json &json = platform.GetBoard().Config().Json();
  if (json.contains("smbios") && json["smbios"].contains("records")) {
    size_t index = 0;
    for (const auto &entry : json["smbios"]["records"]) {
      const std::string context = "smbios.records[" + std::to_string(index++) + "]";
      // The type, a length filled in below, and the handle 0xFFFE in little-endian order. Store
      // overwrites those handle bytes, and the handle that counts is the one kept beside the
      // record in the board list.
      std::vector<uint8_t> formatted = {static_cast<uint8_t>(ConfigNumber(entry.at("type"), context + ".type")), 0,
                                        0xFE, 0xFF};
      std::vector<uint8_t> body = HexBytes(entry.value("formatted", ""), context + ".formatted");
      formatted.insert(formatted.end(), body.begin(), body.end());
      // The length field is one byte and includes the 4-byte header, so the configured body may
      // have at most 251 bytes. A 20-byte body gives a length of 24.
      if (formatted.size() > 0xFF) {
        Fail("board configuration: " + context + ": the formatted part is longer than 255 bytes");
      }
      formatted[1] = static_cast<uint8_t>(formatted.size());
      std::vector<std::string> strings = entry.value("strings", std::vector<std::string>{});
      EFI_SMBIOS_HANDLE handle = entry.contains("handle")
                                     ? static_cast<EFI_SMBIOS_HANDLE>(ConfigNumber(entry["handle"], context + ".handle"))
                                     : SMBIOS_HANDLE_PI_RESERVED;
      std::vector<uint8_t> record = SmbiosRecordBytes(formatted, strings);
      // Add repeats this check at boot, but here the message can name the configuration entry at
      // fault.
      CheckRecord(record.data(), "board configuration " + context);
      state_->board.emplace_back(handle, std::move(record));
    }
  }

  std::shared_ptr<State> state = state_;
  platform.GetBoard().Report().Add(
      "smbios",
      [state] {
        // Describes the records of the latest boot as they are now, including bytes written in
        // place, while the counters and refusals cover the run. ExtentOf may fail the run here for
        // a record that was overwritten badly. Without records the table length is given as 0, not
        // the 6 bytes BuildTable would return.
        nlohmann::json records = nlohmann::json::array();
        for (const SmbiosRecord &r : state->records) {
          records.push_back({{"handle", HandleText(r.handle)},
                             {"type", r.Type()},
                             {"length", r.bytes[1]},
                             {"size", state->ExtentOf(r).size},
                             {"producer", r.producer},
                             {"strings", state->ExtentOf(r).strings}});
        }
        return nlohmann::json{{"version", std::to_string(kMajorVersion) + "." + std::to_string(kMinorVersion)},
                              {"records", records},
                              {"tableLength", state->records.empty() ? 0 : state->BuildTable().size()},
                              {"adds", state->adds},
                              {"stringUpdates", state->updates},
                              {"removes", state->removes},
                              {"refused", RefusedCallsJson(state->refusals)}};
      },
      [state] {
        std::string text = "SMBIOS " + std::to_string(kMajorVersion) + "." + std::to_string(kMinorVersion) + ": " +
                           std::to_string(state->records.size()) + " records";
        // The first separator opens the bracket and the later ones are commas, giving for example
        // " (types 0, 1, 11)". Without records neither bracket appears.
        std::string sep = " (types ";
        for (const SmbiosRecord &r : state->records) {
          text += sep + std::to_string(r.Type());
          sep = ", ";
        }
        text += state->records.empty() ? "" : ")";
        text += "; " + std::to_string(state->adds) + " adds, " + std::to_string(state->updates) +
                " string updates, " + std::to_string(state->removes) + " removes, " +
                std::to_string(state->refusals.size()) + " refused calls over the run";
        return text;
      });
}

SmbiosStandIn &Smbios(Platform &platform) { return platform.RunState<SmbiosStandIn>(); }

namespace {
StandInRegistration gRegistration(51, "SMBIOS protocol", [](Platform &platform) { Smbios(platform).BeginBoot(platform); });
}  // namespace

// The old state is cleared before the board's records go in, because each Add publishes. They are
// added before the protocol is installed, so they come first in the table and get the first free
// handles.
void SmbiosStandIn::BeginBoot(Platform &platform) {
  State &s = *state_;
  s.platform = &platform;
  s.records.clear();
  s.table.clear();
  s.entryPoint = {};
  s.published = false;
  for (const auto &[handle, record] : s.board) {
    // Add writes the assigned handle back, so it gets a copy. The board list keeps 0xFFFE, and the
    // next boot assigns afresh.
    EFI_SMBIOS_HANDLE h = handle;
    EFI_STATUS status = Add(nullptr, &h, reinterpret_cast<const EFI_SMBIOS_TABLE_HEADER *>(record.data()), "platform");
    // A board record without a handle may already have taken the number that a later one asks for,
    // which ends up here as EFI_ALREADY_STARTED. Each error from Add passes through Refuse, so the
    // last refusal is the one that explains it.
    if (EFI_ERROR(status)) {
      Fail("board configuration: the SMBIOS record of type " + std::to_string(record[0]) + " cannot be added: " +
           StatusName(status) + (s.refusals.empty() ? "" : " (" + s.refusals.back().why + ")"));
    }
  }
  protocol_.Add = SmbiosAddEntry;
  protocol_.UpdateString = SmbiosUpdateStringEntry;
  protocol_.Remove = SmbiosRemoveEntry;
  protocol_.GetNext = SmbiosGetNextEntry;
  protocol_.MajorVersion = kMajorVersion;
  protocol_.MinorVersion = kMinorVersion;
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = platform.Handles().Install(&handle, &gEfiSmbiosProtocolGuid, &protocol_);
  if (EFI_ERROR(status)) {
    Fail("SMBIOS stand-in: installing the protocol failed: " + StatusName(status));
  }
}

EFI_STATUS SmbiosStandIn::Add(EFI_HANDLE producerHandle, EFI_SMBIOS_HANDLE *handle,
                              const EFI_SMBIOS_TABLE_HEADER *record, const std::string &caller) {
  State &s = *state_;
  const char *call = "Add";
  if (handle == nullptr || record == nullptr) {
    return s.Refuse(call, caller, EFI_INVALID_PARAMETER, handle == nullptr ? "no SmbiosHandle" : "no Record");
  }
  const auto *bytes = reinterpret_cast<const uint8_t *>(record);
  const std::string who = "SMBIOS Add from " + caller;
  if (record->Type == SMBIOS_TYPE_END_OF_TABLE) {
    Fail(who + ": the End-of-Table structure (type 127) is the platform's own; it ends the table it builds");
  }
  // The call carries no length, so the size comes from finding the end of the string set. The
  // check precedes the choice of handle: a malformed record fails the run even where its handle is
  // taken.
  const size_t size = CheckRecord(bytes, who);
  EFI_SMBIOS_HANDLE chosen = *handle;
  // Takes the lowest free handle, so one released by Remove is used again. With 0, 1 and 3 in use
  // the new record gets 2.
  if (chosen == SMBIOS_HANDLE_PI_RESERVED) {
    chosen = 0;
    while (chosen < kFirstReservedHandle && s.Find(chosen) != nullptr) {
      chosen++;
    }
    if (chosen >= kFirstReservedHandle) {
      return s.Refuse(call, caller, EFI_OUT_OF_RESOURCES, "every handle is in use");
    }
  } else if (chosen >= kFirstReservedHandle) {
    Fail(who + ": handle " + HandleText(chosen) + " is reserved (0xFF00 to 0xFFFF; 0xFFFE asks for a free handle)");
  } else if (s.Find(chosen) != nullptr) {
    return s.Refuse(call, caller, EFI_ALREADY_STARTED, "handle " + HandleText(chosen) + " is in use");
  }
  // Publish builds the table from the stored records and so must follow Store. The caller's handle
  // is written last and stays as it was on each refusal above.
  s.Store(chosen, producerHandle, caller, bytes, size);
  s.adds++;
  s.Publish();
  *handle = chosen;
  return EFI_SUCCESS;
}

EFI_STATUS SmbiosStandIn::UpdateString(EFI_SMBIOS_HANDLE *handle, UINTN *stringNumber, const CHAR8 *string,
                                       const std::string &caller) {
  State &s = *state_;
  const char *call = "UpdateString";
  if (handle == nullptr || stringNumber == nullptr || string == nullptr) {
    return s.Refuse(call, caller, EFI_INVALID_PARAMETER, "a null argument");
  }
  SmbiosRecord *r = s.Find(*handle);
  if (r == nullptr) {
    return s.Refuse(call, caller, EFI_INVALID_PARAMETER, "no record has handle " + HandleText(*handle));
  }
  // Looking one character past the maximum is enough to tell that a string is too long, and it
  // bounds the read if the NUL is missing.
  const size_t length = strnlen(string, EFI_SMBIOS_STRING_MAX_LENGTH + 1);
  if (length > EFI_SMBIOS_STRING_MAX_LENGTH) {
    return s.Refuse(call, caller, EFI_UNSUPPORTED,
                    "the string is longer than " + std::to_string(EFI_SMBIOS_STRING_MAX_LENGTH) + " characters");
  }
  if (length == 0) {
    // An empty string cannot stand in a string set: it would end the set.
    return s.Refuse(call, caller, EFI_INVALID_PARAMETER, "an empty string");
  }
  // Parsed anew because a driver may have written the record in place since it was stored.
  Extent extent = s.ExtentOf(*r);
  if (*stringNumber == 0 || *stringNumber > extent.strings.size()) {
    return s.Refuse(call, caller, EFI_NOT_FOUND,
                    "record " + HandleText(*handle) + " (type " + std::to_string(r->Type()) + ") has " +
                        std::to_string(extent.strings.size()) + " strings, not a string " +
                        std::to_string(*stringNumber));
  }
  extent.strings[*stringNumber - 1].assign(string, length);
  // A new length shifts the strings behind it, so the whole record is rebuilt. The string numbers
  // stay the same and the formatted part, with any bytes written in place, is carried over.
  // Replacing a 19-character string with a 7-character one makes the record 12 bytes shorter.
  std::vector<uint8_t> formatted(r->bytes.get(), r->bytes.get() + r->bytes[1]);
  std::vector<uint8_t> bytes = SmbiosRecordBytes(formatted, extent.strings);
  // This frees the old buffer, so record pointers that GetNext gave out for this handle are stale
  // from here on.
  r->bytes = std::make_unique<uint8_t[]>(bytes.size());
  std::memcpy(r->bytes.get(), bytes.data(), bytes.size());
  r->size = bytes.size();
  s.updates++;
  s.Publish();
  return EFI_SUCCESS;
}

EFI_STATUS SmbiosStandIn::Remove(EFI_SMBIOS_HANDLE handle, const std::string &caller) {
  State &s = *state_;
  auto it = std::find_if(s.records.begin(), s.records.end(), [&](const SmbiosRecord &r) { return r.handle == handle; });
  if (it == s.records.end()) {
    return s.Refuse("Remove", caller, EFI_INVALID_PARAMETER, "no record has handle " + HandleText(handle));
  }
  s.records.erase(it);
  s.removes++;
  s.Publish();
  return EFI_SUCCESS;
}

EFI_STATUS SmbiosStandIn::GetNext(EFI_SMBIOS_HANDLE *handle, const EFI_SMBIOS_TYPE *type,
                                  EFI_SMBIOS_TABLE_HEADER **record, EFI_HANDLE *producerHandle,
                                  const std::string &caller) {
  State &s = *state_;
  if (handle == nullptr || record == nullptr) {
    return s.Refuse("GetNext", caller, EFI_INVALID_PARAMETER, handle == nullptr ? "no SmbiosHandle" : "no Record");
  }
  size_t from = 0;
  if (*handle != SMBIOS_HANDLE_PI_RESERVED) {
    auto it =
        std::find_if(s.records.begin(), s.records.end(), [&](const SmbiosRecord &r) { return r.handle == *handle; });
    // An unknown handle starts the search past the end and so gives EFI_NOT_FOUND. Removing the
    // record a walk stands on therefore ends the walk; fetch the next handle before removing.
    from = it == s.records.end() ? s.records.size() : static_cast<size_t>(it - s.records.begin()) + 1;
  }
  // On a match the caller gets a pointer to the stored bytes themselves, not a copy. At the end
  // the handle is reset to 0xFFFE, so another call starts over, and this ordinary end is not
  // logged as a refusal.
  for (size_t i = from; i < s.records.size(); i++) {
    SmbiosRecord &r = s.records[i];
    if (type == nullptr || r.Type() == *type) {
      *handle = r.handle;
      *record = reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(r.bytes.get());
      if (producerHandle != nullptr) {
        *producerHandle = r.producerHandle;
      }
      return EFI_SUCCESS;
    }
  }
  *handle = SMBIOS_HANDLE_PI_RESERVED;
  return EFI_NOT_FOUND;
}

// The pointers go into the record vector and hold until the next Add, Remove or BeginBoot.
std::vector<const SmbiosRecord *> SmbiosStandIn::Records() const {
  std::vector<const SmbiosRecord *> records;
  for (const SmbiosRecord &r : state_->records) {
    records.push_back(&r);
  }
  return records;
}

const SmbiosRecord *SmbiosStandIn::Find(EFI_SMBIOS_HANDLE handle) const { return state_->Find(handle); }

const std::vector<RefusedCall> &SmbiosStandIn::Refusals() const { return state_->refusals; }

std::vector<uint8_t> SmbiosStandIn::Table() const {
  return state_->published ? state_->table : state_->BuildTable();
}

// Parses the records again, so it can fail the run over bytes written in place, which Table() does
// not do once a table is published.
std::vector<uint8_t> SmbiosStandIn::LiveTable() const { return state_->BuildTable(); }

const SMBIOS_TABLE_3_0_ENTRY_POINT *SmbiosStandIn::EntryPoint() const {
  return state_->published ? &state_->entryPoint : nullptr;
}

// The entry point is filled in a local copy, as its address and checksum differ from the published
// one, which must keep pointing at memory. Its 24 bytes are followed by 8 zero bytes up to the
// table at 0x20.
std::vector<uint8_t> SmbiosStandIn::Dump() const {
  constexpr size_t kTableOffset = 0x20;
  std::vector<uint8_t> table = Table();
  SMBIOS_TABLE_3_0_ENTRY_POINT ep;
  State::FillEntryPoint(ep, table.size(), kTableOffset);
  std::vector<uint8_t> dump(kTableOffset, 0);
  std::memcpy(dump.data(), &ep, sizeof ep);
  dump.insert(dump.end(), table.begin(), table.end());
  return dump;
}

bool SmbiosStandIn::WriteDump(const std::string &path, std::string *why) const {
  std::vector<uint8_t> dump = Dump();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(dump.data()), static_cast<std::streamsize>(dump.size()));
  // Closing before the test flushes the buffer, so a late write error shows too. A failed open
  // also ends here, because writing to an unopened stream just leaves it in a failed state. The
  // reason is written on failure alone and needs a non-null why.
  out.close();
  if (!out) {
    *why = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace zv
