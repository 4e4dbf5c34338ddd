// The SMBIOS protocol stand-in (EFI_SMBIOS_PROTOCOL of the PI
// specification, SMBIOS 3.3): records with their string sets, Add (handles
// chosen or assigned), UpdateString, Remove and GetNext, and the table the
// platform publishes with a 64-bit ("_SM3_") entry point under the SMBIOS 3
// GUID of the configuration table.
//
// Each boot starts with the board's own records (the "smbios" section of its
// JSON: the producer a real platform has for types 0, 1, 2, 3 and 13), added
// through the same rules as a driver's. A record stays at one address until
// it is updated or removed, so a driver may write its formatted bytes in
// place through the pointer GetNext returns. As with the platform's own
// SMBIOS service, the published table is a copy built at every Add,
// UpdateString and Remove and at no other time: bytes written in place
// reach it with the next change made through the protocol, and not at all
// when none follows. Table() and Dump() give the published table;
// LiveTable() the records as they are now.
//
// Misuse fails the run: a record whose string field names a string past its
// string set, a type 11 or 13 record counting more strings than it has, a
// formatted part shorter than the header, a reserved handle, a record of the
// platform's own End-of-Table type.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Board/BoardConfig.h>
#include <Protocol/Smbios.h>
#include <StandIns/RefusedCall.h>

namespace zv {

class Platform;

struct SmbiosRecord {
  EFI_SMBIOS_HANDLE handle;
  EFI_HANDLE producerHandle;
  std::string producer;            // image that called Add, or "platform"
  std::unique_ptr<uint8_t[]> bytes;  // formatted part, strings, the closing NULs
  size_t size;

  const EFI_SMBIOS_TABLE_HEADER *Header() const { return reinterpret_cast<const EFI_SMBIOS_TABLE_HEADER *>(bytes.get()); }
  uint8_t Type() const { return bytes[0]; }
  std::vector<std::string> Strings() const;
};

class SmbiosStandIn {
 public:
  static constexpr UINT8 kMajorVersion = 3;
  static constexpr UINT8 kMinorVersion = 3;

  explicit SmbiosStandIn(Platform &platform);

  // A new boot: the board's records only, the protocol on a new handle.
  void BeginBoot(Platform &platform);

  EFI_STATUS Add(EFI_HANDLE producerHandle, EFI_SMBIOS_HANDLE *handle, const EFI_SMBIOS_TABLE_HEADER *record,
                 const std::string &caller);
  EFI_STATUS UpdateString(EFI_SMBIOS_HANDLE *handle, UINTN *stringNumber, const CHAR8 *string,
                          const std::string &caller);
  EFI_STATUS Remove(EFI_SMBIOS_HANDLE handle, const std::string &caller);
  EFI_STATUS GetNext(EFI_SMBIOS_HANDLE *handle, const EFI_SMBIOS_TYPE *type, EFI_SMBIOS_TABLE_HEADER **record,
                     EFI_HANDLE *producerHandle, const std::string &caller);

  // Host side.
  std::vector<const SmbiosRecord *> Records() const;  // in table order
  const SmbiosRecord *Find(EFI_SMBIOS_HANDLE handle) const;
  const std::vector<RefusedCall> &Refusals() const;
  // The published structure table (every record as it was at the last
  // change, then the End-of-Table structure); before the first record of a
  // boot, the records as they are.
  std::vector<uint8_t> Table() const;
  // The same built from the records as they are now.
  std::vector<uint8_t> LiveTable() const;
  // The published entry point (null before the first record of a boot).
  const SMBIOS_TABLE_3_0_ENTRY_POINT *EntryPoint() const;
  // The published table as `dmidecode --from-dump` reads it: the entry
  // point at offset 0 with the table address rewritten to 0x20, the table
  // at 0x20.
  std::vector<uint8_t> Dump() const;
  bool WriteDump(const std::string &path, std::string *why) const;
  EFI_SMBIOS_PROTOCOL *Protocol() { return &protocol_; }

 private:
  struct State;
  std::shared_ptr<State> state_;
  EFI_SMBIOS_PROTOCOL protocol_{};
};

// The SMBIOS stand-in of a platform (one for the whole run).
SmbiosStandIn &Smbios(Platform &platform);

// A record's bytes from its formatted part and strings (no strings: the
// formatted part and two NULs).
std::vector<uint8_t> SmbiosRecordBytes(const std::vector<uint8_t> &formatted, const std::vector<std::string> &strings);

}  // namespace zv
