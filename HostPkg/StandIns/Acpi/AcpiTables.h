// The ACPI table protocol stand-in (EFI_ACPI_TABLE_PROTOCOL of the UEFI
// specification). InstallAcpiTable copies a table, fixes its checksum and
// returns a key for UninstallAcpiTable. The platform keeps the root of the
// tables itself: a revision 2 RSDP (published in the configuration table
// under the ACPI 2.0 GUID once a table is installed) and an XSDT that lists
// every installed table but the DSDT and the FACS, which the FADT points at.
// One FADT, DSDT and FACS at a time; the RSDT and XSDT are the platform's.
//
// A driver's clear misuse fails the run: a table whose header length is
// not the size of the buffer handed over. The tables start afresh each boot;
// those of the last boot stay for the report and for WriteFiles.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <Board/Clock.h>
#include <IndustryStandard/Acpi.h>
#include <Protocol/AcpiTable.h>
#include <StandIns/RefusedCall.h>

namespace zv {

class Platform;

// Bytes at a 64-byte aligned address (a FACS must be), of an exact size.
class AlignedBytes {
 public:
  AlignedBytes() = default;
  explicit AlignedBytes(size_t size);
  AlignedBytes(AlignedBytes &&other) noexcept { *this = std::move(other); }
  AlignedBytes &operator=(AlignedBytes &&other) noexcept;
  ~AlignedBytes();
  uint8_t *Data() const { return data_; }
  size_t Size() const { return size_; }

 private:
  uint8_t *data_ = nullptr;
  size_t size_ = 0;
};

struct AcpiTable {
  UINTN key;
  std::string signature;  // the four signature characters
  std::string installer;  // image that called InstallAcpiTable
  int boot;
  VirtualTime time;
  AlignedBytes bytes;
};

// A table as a file: "<signature><n>.dat", n counting the tables of that
// signature from 1 (the root pointer is "RSDP1.dat").
struct AcpiTableFile {
  std::string name;
  std::vector<uint8_t> bytes;
};

class AcpiTableStandIn {
 public:
  explicit AcpiTableStandIn(Platform &platform);

  // A new boot: no tables, nothing published, the protocol on a new handle.
  void BeginBoot(Platform &platform);

  EFI_STATUS Install(const VOID *buffer, UINTN size, UINTN *key, const std::string &caller);
  // A PCCT's shared memory for the power report.
  void NotePccSharedMemory(Platform &platform, const AcpiTable &pcct);
  EFI_STATUS Uninstall(UINTN key, const std::string &caller);

  // Host side: the installed tables in install order (each stays at its
  // address until uninstalled), the platform's root.
  std::vector<const AcpiTable *> Tables() const;
  const AcpiTable *Find(const std::string &signature, size_t index = 0) const;
  // Null until a table was installed this boot.
  const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER *Rsdp() const;
  const EFI_ACPI_DESCRIPTION_HEADER *Xsdt() const;
  const std::vector<RefusedCall> &Refusals() const;
  // The RSDP, the XSDT and every installed table.
  std::vector<AcpiTableFile> Files() const;
  // Writes Files() into a folder, after removing the .dat files of that
  // naming an earlier run left there. False (with why) when it cannot.
  bool WriteFiles(const std::string &folder, std::string *why) const;
  EFI_ACPI_TABLE_PROTOCOL *Protocol() { return &protocol_; }

 private:
  struct State;
  std::shared_ptr<State> state_;
  EFI_ACPI_TABLE_PROTOCOL protocol_{};
};

// The ACPI table stand-in of a platform (one for the whole run).
AcpiTableStandIn &AcpiTables(Platform &platform);

// The 8-bit sum of a byte range (a valid ACPI table sums to 0).
uint8_t AcpiSum(const uint8_t *bytes, size_t size);

}  // namespace zv
