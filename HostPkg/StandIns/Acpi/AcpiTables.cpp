#include "AcpiTables.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <list>
#include <fstream>
#include <map>
#include <new>
#include <regex>

#include <Board/Board.h>
#include <Board/Failure.h>
#include <Core/Guid.h>
#include <Core/Platform.h>
#include <Guid/Acpi.h>

namespace fs = std::filesystem;

namespace zv {

// ------------------------------------------------------------ aligned bytes

AlignedBytes::AlignedBytes(size_t size)
    : data_(static_cast<uint8_t *>(::operator new[](size, std::align_val_t(64)))), size_(size) {
  // The zero fill matters beyond tidiness: Rebuild sums a new XSDT without first clearing its
  // Checksum field, and relies on that byte still being zero.
  std::memset(data_, 0, size);
}

// The source is left null with size 0, so its destructor frees nothing. The buffer itself doesn't
// move, so addresses already written into the XSDT or the FADT stay valid when the owning object
// is moved.
AlignedBytes &AlignedBytes::operator=(AlignedBytes &&other) noexcept {
  if (this != &other) {
    this->~AlignedBytes();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

// The delete must name the same 64-byte alignment as the new in the constructor. ACPI requires
// that alignment for the FACS, and every table gets it.
AlignedBytes::~AlignedBytes() {
  if (data_ != nullptr) {
    ::operator delete[](data_, std::align_val_t(64));
    data_ = nullptr;
  }
}

// Sums modulo 256, since each step is cut back to 8 bits. A table is valid when the sum over all
// its bytes, checksum included, is 0.
uint8_t AcpiSum(const uint8_t *bytes, size_t size) {
  uint8_t sum = 0;
  for (size_t i = 0; i < size; i++) {
    sum = static_cast<uint8_t>(sum + bytes[i]);
  }
  return sum;
}

namespace {

constexpr UINT32 kFacp = EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE_SIGNATURE;
constexpr UINT32 kDsdt = EFI_ACPI_DIFFERENTIATED_SYSTEM_DESCRIPTION_TABLE_SIGNATURE;
constexpr UINT32 kFacs = EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE_SIGNATURE;
constexpr UINT32 kXsdt = EFI_ACPI_EXTENDED_SYSTEM_DESCRIPTION_TABLE_SIGNATURE;
constexpr UINT32 kRsdt = EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_TABLE_SIGNATURE;
// The RSDP's signature is eight bytes long, "RSD PTR ". Install reads only the first four, so this
// prefix is what it compares against.
constexpr UINT32 kRsdPrefix = SIGNATURE_32('R', 'S', 'D', ' ');

// The platform's own identity in the tables it builds.
constexpr char kOemId[6] = {'Z', 'V', 'H', 'O', 'S', 'T'};
constexpr UINT64 kOemTableId = SIGNATURE_64('Z', 'V', 'S', 'I', 'M', ' ', ' ', ' ');
constexpr UINT32 kCreatorId = SIGNATURE_32('Z', 'V', 'S', 'M');

// Bytes outside printable ASCII become '?', so the result has four printable characters. Bytes
// from 0x80 up are caught whether char is signed (negative, so below 0x20) or unsigned (above
// 0x7E).
std::string SignatureText(UINT32 signature) {
  std::string text(reinterpret_cast<const char *>(&signature), 4);
  for (char &c : text) {
    if (c < 0x20 || c > 0x7E) {
      c = '?';
    }
  }
  return text;
}

UINT32 SignatureOf(const AcpiTable &table) {
  UINT32 signature;
  std::memcpy(&signature, table.bytes.Data(), 4);
  return signature;
}

// The field is cleared first so that the old value doesn't count in the sum. If the other bytes
// add up to 0xF3, the checksum becomes 0x0D, and 0xF3 + 0x0D = 0x100 leaves 0 in eight bits. In a
// FACS the same offset lies inside the hardware signature, so writing there would damage it.
void FixChecksum(AcpiTable &table) {
  if (SignatureOf(table) == kFacs) {
    return;  // no checksum field
  }
  auto *header = reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER *>(table.bytes.Data());
  header->Checksum = 0;
  header->Checksum = static_cast<UINT8>(0 - AcpiSum(table.bytes.Data(), table.bytes.Size()));
}

}  // namespace

// Held by shared_ptr because the report callbacks keep their own reference. The tables, XSDT, RSDP
// and published flag belong to one boot; the key counter, refusals and install counts run on
// across boots.
struct AcpiTableStandIn::State {
  Platform *platform = nullptr;
  std::list<AcpiTable> tables;  // stable addresses for the host-side views
  // Not reset in BeginBoot, so a key kept from an earlier boot can't match a table of the current
  // one; Uninstall answers it with EFI_NOT_FOUND.
  UINTN nextKey = 0;
  bool published = false;
  // The configuration table is given this member's address, so it has to stay in place while guest
  // code may read it. Rebuild therefore rewrites it where it is.
  EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER rsdp{};
  AlignedBytes xsdt;
  std::vector<RefusedCall> refusals;
  uint64_t installs = 0;
  uint64_t uninstalls = 0;

  AcpiTable *Find(UINT32 signature) {
    auto it = std::find_if(tables.begin(), tables.end(), [&](const AcpiTable &t) { return SignatureOf(t) == signature; });
    return it == tables.end() ? nullptr : &*it;
  }

  // Hands the status back so that a caller can record the refusal and return it in one statement.
  EFI_STATUS Refuse(const char *call, const std::string &caller, EFI_STATUS status, const std::string &why) {
    refusals.push_back(RefusedCall{platform->BootNumber(), call, caller, StatusName(status), why});
    return status;
  }

  // The FADT points at the DSDT and the FACS (the 64-bit fields; the 32-bit
  // ones too when the address fits), with its checksum fixed again.
  void LinkFadt() {
    AcpiTable *fadt = Find(kFacp);
    if (fadt == nullptr) {
      return;
    }
    // Both are looked up afresh on each rebuild, so the FADT may be installed before or after its
    // targets. When a target is missing or has been uninstalled, its address is 0 and the old
    // pointer is cleared.
    const AcpiTable *dsdt = Find(kDsdt);
    const AcpiTable *facs = Find(kFacs);
    uint8_t *bytes = fadt->bytes.Data();
    const size_t size = fadt->bytes.Size();
    auto put = [&](size_t offset32, size_t offset64, const AcpiTable *target, const char *what) {
      const uint64_t address = target ? reinterpret_cast<uintptr_t>(target->bytes.Data()) : 0;
      // A 116-byte ACPI 1.0 FADT ends before the 64-bit fields, so only the 32-bit one can carry
      // the address. A target above 4 GiB would then be unreachable, which is reported through
      // Fail.
      if (offset64 + 8 > size) {
        if (address > UINT32_MAX) {
          Fail("InstallAcpiTable: the FADT (" + std::to_string(size) + " bytes, from " + fadt->installer +
               ") has no 64-bit field for the " + what + ", which the platform keeps above 4 GiB");
        }
      } else {
        std::memcpy(bytes + offset64, &address, 8);
      }
      // An address that doesn't fit is written as 0 rather than cut short: 0x123456000 goes whole
      // into the 64-bit field and leaves 0 here.
      const UINT32 low = address <= UINT32_MAX ? static_cast<UINT32>(address) : 0;
      std::memcpy(bytes + offset32, &low, 4);
    };
    put(OFFSET_OF(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, FirmwareCtrl),
        OFFSET_OF(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, XFirmwareCtrl), facs, "FACS");
    put(OFFSET_OF(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, Dsdt), OFFSET_OF(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, XDsdt),
        dsdt, "DSDT");
    FixChecksum(*fadt);
  }

  // The XSDT lists every table but the DSDT and the FACS, in install order;
  // the RSDP points at it and is published (again) in the configuration
  // table.
  void Rebuild() {
    // Must come first, as it changes the FADT's pointers and checksum before the table is
    // published again.
    LinkFadt();
    std::vector<uint64_t> entries;
    for (const AcpiTable &t : tables) {
      UINT32 signature = SignatureOf(t);
      // These two are reached through the FADT's pointers, not through the XSDT.
      if (signature != kDsdt && signature != kFacs) {
        entries.push_back(reinterpret_cast<uintptr_t>(t.bytes.Data()));
      }
    }
    // The header takes 36 bytes and each entry 8, so three listed tables give 60 bytes. With no
    // tables left, the XSDT is a bare header of 36 bytes.
    const size_t length = sizeof(EFI_ACPI_DESCRIPTION_HEADER) + 8 * entries.size();
    AlignedBytes table(length);
    auto *header = reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER *>(table.Data());
    header->Signature = kXsdt;
    header->Length = static_cast<UINT32>(length);
    header->Revision = EFI_ACPI_XSDT_REVISION;
    std::memcpy(header->OemId, kOemId, 6);
    header->OemTableId = kOemTableId;
    header->OemRevision = 1;
    header->CreatorId = kCreatorId;
    header->CreatorRevision = 1;
    if (!entries.empty()) {
      // The entries start at offset 36, which isn't a multiple of 8, so they are copied as bytes
      // instead of being stored through a 64-bit pointer.
      std::memcpy(table.Data() + sizeof(EFI_ACPI_DESCRIPTION_HEADER), entries.data(), 8 * entries.size());
    }
    header->Checksum = static_cast<UINT8>(0 - AcpiSum(table.Data(), length));
    // This frees the previous XSDT, so a pointer obtained earlier from Xsdt() is dead after any
    // successful install or uninstall.
    xsdt = std::move(table);

    rsdp = {};
    rsdp.Signature = EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER_SIGNATURE;
    std::memcpy(rsdp.OemId, kOemId, 6);
    rsdp.Revision = EFI_ACPI_RSDP_REVISION;
    rsdp.Length = sizeof(rsdp);
    rsdp.XsdtAddress = reinterpret_cast<uintptr_t>(xsdt.Data());
    auto *raw = reinterpret_cast<uint8_t *>(&rsdp);
    // The first checksum covers the 20 bytes of the ACPI 1.0 structure, the extended one the whole
    // structure. The order is fixed: the extended sum includes the first checksum byte, so that
    // byte must be final by then.
    rsdp.Checksum = static_cast<UINT8>(0 - AcpiSum(raw, 20));
    rsdp.ExtendedChecksum = static_cast<UINT8>(0 - AcpiSum(raw, sizeof(rsdp)));
    platform->InstallConfigurationTable(&gEfiAcpi20TableGuid, &rsdp);
    published = true;
  }
};

// --------------------------------------------------------------- protocol

namespace {

EFI_STATUS EFIAPI InstallAcpiTableEntry(EFI_ACPI_TABLE_PROTOCOL *This, VOID *AcpiTableBuffer,
                                        UINTN AcpiTableBufferSize, UINTN *TableKey) {
  Platform &p = Platform::ForBootService("InstallAcpiTable");
  // The return address has to be taken in this function itself; inside a helper it would point
  // back into this code instead of at the guest caller.
  return AcpiTables(p).Install(AcpiTableBuffer, AcpiTableBufferSize, TableKey,
                               p.OwnerOf(__builtin_return_address(0)));
}

EFI_STATUS EFIAPI UninstallAcpiTableEntry(EFI_ACPI_TABLE_PROTOCOL *This, UINTN TableKey) {
  Platform &p = Platform::ForBootService("UninstallAcpiTable");
  return AcpiTables(p).Uninstall(TableKey, p.OwnerOf(__builtin_return_address(0)));
}

nlohmann::json TableJson(const AcpiTable &t) {
  nlohmann::json json{{"signature", t.signature}, {"key", t.key}, {"length", t.bytes.Size()},
                      {"installer", t.installer}, {"boot", t.boot},   {"time", t.time}};
  // A FACS doesn't start with the common description header, so revision and OEM fields read from
  // it would be meaningless.
  if (t.bytes.Size() >= sizeof(EFI_ACPI_DESCRIPTION_HEADER) && t.signature != "FACS") {
    const auto *h = reinterpret_cast<const EFI_ACPI_DESCRIPTION_HEADER *>(t.bytes.Data());
    json["revision"] = h->Revision;
    json["oemId"] = std::string(reinterpret_cast<const char *>(h->OemId), 6);
    json["oemTableId"] = std::string(reinterpret_cast<const char *>(&h->OemTableId), 8);
    json["oemRevision"] = h->OemRevision;
  }
  return json;
}

}  // namespace

AcpiTableStandIn::AcpiTableStandIn(Platform &platform) : state_(std::make_shared<State>()) {
  state_->platform = &platform;
  std::shared_ptr<State> state = state_;
  // The callbacks capture the shared state, not this object, and read it when the report is made,
  // so they show the tables of the latest boot next to the totals of the run.
  platform.GetBoard().Report().Add(
      "acpi",
      [state] {
        nlohmann::json tables = nlohmann::json::array();
        for (const AcpiTable &t : state->tables) {
          tables.push_back(TableJson(t));
        }
        // Turns the XSDT's size back into an entry count: (60 - 36) / 8 = 3. Before publication
        // the XSDT is empty and the subtraction would wrap around, hence the check.
        size_t listed = state->published ? (state->xsdt.Size() - sizeof(EFI_ACPI_DESCRIPTION_HEADER)) / 8 : 0;
        return nlohmann::json{{"published", state->published}, {"xsdtEntries", listed},
                              {"tables", tables},              {"installs", state->installs},
                              {"uninstalls", state->uninstalls}, {"refused", RefusedCallsJson(state->refusals)}};
      },
      [state] {
        std::string text = "ACPI: " + std::to_string(state->tables.size()) + " tables";
        std::string sep = " (";
        for (const AcpiTable &t : state->tables) {
          text += sep + t.signature + " from " + t.installer;
          sep = ", ";
        }
        text += state->tables.empty() ? "" : ")";
        text += "; " + std::to_string(state->installs) + " installs, " + std::to_string(state->uninstalls) +
                " uninstalls, " + std::to_string(state->refusals.size()) + " refused calls over the run";
        return text;
      });
}

AcpiTableStandIn &AcpiTables(Platform &platform) { return platform.RunState<AcpiTableStandIn>(); }

namespace {
StandInRegistration gRegistration(50, "ACPI table protocol",
                                  [](Platform &platform) { AcpiTables(platform).BeginBoot(platform); });
}  // namespace

// Drops the last boot's tables, which ends the life of pointers handed out by Tables() and Find().
// Nothing is published until the first successful Install.
void AcpiTableStandIn::BeginBoot(Platform &platform) {
  state_->platform = &platform;
  state_->tables.clear();
  state_->xsdt = AlignedBytes();
  state_->rsdp = {};
  state_->published = false;
  protocol_.InstallAcpiTable = InstallAcpiTableEntry;
  protocol_.UninstallAcpiTable = UninstallAcpiTableEntry;
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = platform.Handles().Install(&handle, &gEfiAcpiTableProtocolGuid, &protocol_);
  if (EFI_ERROR(status)) {
    Fail("ACPI table stand-in: installing the protocol failed: " + StatusName(status));
  }
}

namespace {

// The order follows the UEFI memory type numbers from 0, so 7 gives "EfiConventionalMemory"; 15
// and above give "other".
const char *MemoryTypeName(UINT32 type) {
  static const char *const kNames[] = {
      "EfiReservedMemoryType", "EfiLoaderCode",       "EfiLoaderData",       "EfiBootServicesCode",
      "EfiBootServicesData",   "EfiRuntimeServicesCode", "EfiRuntimeServicesData", "EfiConventionalMemory",
      "EfiUnusableMemory",     "EfiACPIReclaimMemory", "EfiACPIMemoryNVS",    "EfiMemoryMappedIO",
      "EfiMemoryMappedIOPortSpace", "EfiPalCode",     "EfiPersistentMemory"};
  return type < sizeof(kNames) / sizeof(kNames[0]) ? kNames[type] : "other";
}

}  // namespace

// The shared memory of a PCCT's first subspace as the memory map describes
// it when the table is installed: the power section reports it.
void AcpiTableStandIn::NotePccSharedMemory(Platform &platform, const AcpiTable &pcct) {
  // The last field read starts at 0x40 and is 8 bytes long, so the table must reach 0x48.
  if (pcct.bytes.Size() < 0x48) {
    return;
  }
  PowerControl::CppcRegion region;
  std::memcpy(&region.address, pcct.bytes.Data() + 0x38, 8);
  std::memcpy(&region.length, pcct.bytes.Data() + 0x40, 8);
  region.memoryType = "none";
  UINTN size = 0, key = 0, descriptorSize = 0;
  UINT32 version = 0;
  // Called with no buffer just to learn the size needed. The eight spare descriptors added below
  // let the second call succeed if the map has grown a little in between.
  platform.Memory().GetMemoryMap(&size, nullptr, &key, &descriptorSize, &version);
  std::vector<uint8_t> map(size + 8 * sizeof(EFI_MEMORY_DESCRIPTOR));
  size = map.size();
  if (platform.Memory().GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(map.data()), &key,
                                     &descriptorSize, &version) == EFI_SUCCESS) {
    // Steps by the reported descriptor size, which UEFI allows to be larger than the structure
    // known here.
    for (UINTN at = 0; at + descriptorSize <= size; at += descriptorSize) {
      EFI_MEMORY_DESCRIPTOR d;
      std::memcpy(&d, map.data() + at, sizeof(d));
      // The end is exclusive: two pages from 0x1000 cover 0x1000 to 0x2FFF. An address outside
      // every descriptor keeps the type "none".
      if (region.address >= d.PhysicalStart && region.address < d.PhysicalStart + d.NumberOfPages * 4096) {
        region.memoryType = MemoryTypeName(d.Type);
        region.attributes = d.Attribute;
      }
    }
  }
  Board &board = platform.GetBoard();
  std::memcpy(&region.sramWord,
              board.Soc().sram->Bytes().data() + (PowerControl::kCppcRegionWord - MailboxSram::kBase), 8);
  board.Soc().power->NoteCppcRegion(region);
}

// Refusals leave the table list and *key untouched and are recorded with their reason. A header
// length that disagrees with the buffer size goes to Fail instead of the refusal list.
EFI_STATUS AcpiTableStandIn::Install(const VOID *buffer, UINTN size, UINTN *key, const std::string &caller) {
  State &s = *state_;
  const char *call = "InstallAcpiTable";
  if (buffer == nullptr || key == nullptr) {
    return s.Refuse(call, caller, EFI_INVALID_PARAMETER, buffer == nullptr ? "no table" : "no TableKey");
  }
  if (size < sizeof(EFI_ACPI_COMMON_HEADER)) {
    return s.Refuse(call, caller, EFI_INVALID_PARAMETER,
                    std::to_string(size) + " bytes do not hold a table header");
  }
  EFI_ACPI_COMMON_HEADER common;
  std::memcpy(&common, buffer, sizeof(common));
  const std::string name = SignatureText(common.Signature);
  if (common.Length != size) {
    Fail("InstallAcpiTable from " + caller + ": the " + name + " table's header gives its length as " +
         std::to_string(common.Length) + " bytes, the buffer handed over is " + std::to_string(size) + " bytes");
  }
  // The FACS has its own layout, so it is measured against its own structure.
  const size_t minimum = common.Signature == kFacs ? sizeof(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE)
                                                   : sizeof(EFI_ACPI_DESCRIPTION_HEADER);
  if (size < minimum) {
    return s.Refuse(call, caller, EFI_INVALID_PARAMETER,
                    name + " of " + std::to_string(size) + " bytes is shorter than its header");
  }
  if (common.Signature == kXsdt || common.Signature == kRsdt || common.Signature == kRsdPrefix) {
    return s.Refuse(call, caller, EFI_ACCESS_DENIED, "the platform keeps the " + name + " itself");
  }
  // Only these three must be unique, because the FADT links to a single DSDT and FACS and is
  // itself looked up by signature. A second SSDT is accepted, a second DSDT is refused.
  if ((common.Signature == kFacp || common.Signature == kDsdt || common.Signature == kFacs) &&
      s.Find(common.Signature) != nullptr) {
    return s.Refuse(call, caller, EFI_ACCESS_DENIED, "a " + name + " is installed already");
  }

  // Keys start at 1. The table is the platform's own copy, so later pointer and checksum changes
  // don't touch the caller's buffer.
  AcpiTable table{++s.nextKey, name, caller, s.platform->BootNumber(), s.platform->GetBoard().GetClock().Now(),
                  AlignedBytes(size)};
  std::memcpy(table.bytes.Data(), buffer, size);
  FixChecksum(table);
  s.tables.push_back(std::move(table));
  s.installs++;
  s.Rebuild();
  *key = s.tables.back().key;
  if (name == "PCCT") {
    NotePccSharedMemory(*s.platform, s.tables.back());
  }
  return EFI_SUCCESS;
}

EFI_STATUS AcpiTableStandIn::Uninstall(UINTN key, const std::string &caller) {
  State &s = *state_;
  auto it = std::find_if(s.tables.begin(), s.tables.end(), [&](const AcpiTable &t) { return t.key == key; });
  if (it == s.tables.end()) {
    return s.Refuse("UninstallAcpiTable", caller, EFI_NOT_FOUND,
                    "no table of this boot has key " + std::to_string(key));
  }
  s.tables.erase(it);
  s.uninstalls++;
  // Rebuilding after the erase takes the table out of the XSDT, or clears the FADT's pointer if it
  // was the DSDT or FACS.
  s.Rebuild();
  return EFI_SUCCESS;
}

std::vector<const AcpiTable *> AcpiTableStandIn::Tables() const {
  std::vector<const AcpiTable *> tables;
  for (const AcpiTable &t : state_->tables) {
    tables.push_back(&t);
  }
  return tables;
}

const AcpiTable *AcpiTableStandIn::Find(const std::string &signature, size_t index) const {
  for (const AcpiTable &t : state_->tables) {
    // The index counts down only on a signature match, since && skips the decrement otherwise.
    // Find("SSDT", 1) passes over the first SSDT and returns the second; too large an index gives
    // null.
    if (t.signature == signature && index-- == 0) {
      return &t;
    }
  }
  return nullptr;
}

const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER *AcpiTableStandIn::Rsdp() const {
  return state_->published ? &state_->rsdp : nullptr;
}

const EFI_ACPI_DESCRIPTION_HEADER *AcpiTableStandIn::Xsdt() const {
  return state_->published ? reinterpret_cast<const EFI_ACPI_DESCRIPTION_HEADER *>(state_->xsdt.Data()) : nullptr;
}

const std::vector<RefusedCall> &AcpiTableStandIn::Refusals() const { return state_->refusals; }

// Names each image by signature and a running number, such as RSDP1.dat, XSDT1.dat, SSDT1.dat,
// SSDT2.dat. Returns an empty list before anything is published.
std::vector<AcpiTableFile> AcpiTableStandIn::Files() const {
  std::vector<AcpiTableFile> files;
  if (!state_->published) {
    return files;
  }
  std::map<std::string, int> counts;
  auto add = [&](std::string signature, const uint8_t *bytes, size_t size) {
    for (char &c : signature) {
      if (!std::isalnum(static_cast<unsigned char>(c))) {
        c = '_';
      }
    }
    // Counting uses the cleaned signature, so two signatures that turn into the same text still
    // get different file names.
    files.push_back({signature + std::to_string(++counts[signature]) + ".dat", std::vector<uint8_t>(bytes, bytes + size)});
  };
  add("RSDP", reinterpret_cast<const uint8_t *>(&state_->rsdp), sizeof(state_->rsdp));
  add("XSDT", state_->xsdt.Data(), state_->xsdt.Size());
  for (const AcpiTable &t : state_->tables) {
    add(t.signature, t.bytes.Data(), t.bytes.Size());
  }
  return files;
}

bool AcpiTableStandIn::WriteFiles(const std::string &folder, std::string *why) const {
  std::error_code error;
  fs::create_directories(folder, error);
  // Tests the outcome rather than the result of create_directories, which also returns false when
  // the folder exists already.
  if (!fs::is_directory(folder, error)) {
    *why = "cannot make the folder " + folder;
    return false;
  }
  // Matches the names Files() makes, so tables left from an earlier write don't linger beside the
  // new ones. Any other file of that form in the folder is removed too.
  static const std::regex kTableFile(R"([A-Za-z0-9_]{4}[0-9]+\.dat)");
  for (const auto &entry : fs::directory_iterator(folder, error)) {
    if (entry.is_regular_file(error) && std::regex_match(entry.path().filename().string(), kTableFile)) {
      fs::remove(entry.path(), error);
    }
  }
  for (const AcpiTableFile &file : Files()) {
    std::ofstream out(fs::path(folder) / file.name, std::ios::binary);
    out.write(reinterpret_cast<const char *>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
    // Closing before the test flushes buffered data, so a write that fails only at that point is
    // still noticed.
    out.close();
    if (!out) {
      *why = "cannot write " + (fs::path(folder) / file.name).string();
      return false;
    }
  }
  return true;
}

}  // namespace zv
