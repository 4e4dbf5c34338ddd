// The ACPI table protocol stand-in: called through its protocol on a booted
// platform (copies, checksums, keys, the RSDP and XSDT, the FADT's links,
// refusals and misuse), and through zvsim with the AcpiTableProbe driver,
// whose tables `iasl -d` disassembles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <Guid/Acpi.h>
#include <StandIns/Acpi/AcpiTables.h>
#include <Core/Platform.h>

#include "SimRun.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// A table of the given signature and size, its checksum left wrong.
std::vector<uint8_t> MakeTable(UINT32 signature, size_t size, uint8_t fill = 0x5A) {
  // Bytes not set here keep the fill, including the header's OEM fields. The fields written end at
  // offset 9, so even the 20-byte stub of the refusal test has room for them.
  std::vector<uint8_t> bytes(size, fill);
  auto *header = reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER *>(bytes.data());
  header->Signature = signature;
  header->Length = static_cast<UINT32>(size);
  header->Revision = 2;
  // For the 60-byte SSDT below, 50 fill bytes give 4500, the signature 318, the length 60, the
  // revision 2 and this byte 17: 4897 in all, or 33 modulo 256. The sum becomes 0 only once this
  // byte is replaced, here by 0xF0 (4880 + 240 = 5120).
  header->Checksum = 0x11;
  return bytes;
}

// Tests act as a driver through acpi and look at the result from the host side through
// AcpiTables(platform). Googletest builds a new fixture for each test, so no tables, keys or
// refusals carry over.
class AcpiTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform.PowerOn();
    // A fatal failure in SetUp keeps the test body from running, so no test calls through a null
    // acpi.
    ASSERT_EQ(platform.Handles().LocateProtocol(&gEfiAcpiTableProtocolGuid, nullptr, reinterpret_cast<VOID **>(&acpi)),
              EFI_SUCCESS);
  }

  // A failed install is reported but does not stop the test; the key returned is then whatever the
  // call left in it, starting from 0.
  UINTN Install(std::vector<uint8_t> &table) {
    UINTN key = 0;
    EXPECT_EQ(acpi->InstallAcpiTable(acpi, table.data(), table.size(), &key), EFI_SUCCESS);
    return key;
  }

  // The addresses the XSDT lists.
  std::vector<uint64_t> XsdtEntries() {
    // Call this only after an install in the current boot, since Xsdt() is null before that.
    const EFI_ACPI_DESCRIPTION_HEADER *xsdt = AcpiTables(platform).Xsdt();
    // The header takes 36 bytes and an entry 8, so a length of 52 gives (52 - 36) / 8 = 2 entries.
    std::vector<uint64_t> entries((xsdt->Length - sizeof(*xsdt)) / 8);
    // The entries start at offset 36, which is no multiple of 8, so they are copied out rather
    // than read through a uint64_t pointer.
    std::memcpy(entries.data(), xsdt + 1, entries.size() * 8);
    return entries;
  }

  static uint64_t Address(const AcpiTable *table) { return reinterpret_cast<uintptr_t>(table->bytes.Data()); }
  static uint8_t Sum(const AcpiTable *table) { return AcpiSum(table->bytes.Data(), table->bytes.Size()); }

  // The board is declared before the platform that refers to it, so it is built first and
  // destroyed last.
  Board board;
  Platform platform{board};
  EFI_ACPI_TABLE_PROTOCOL *acpi = nullptr;
};

TEST_F(AcpiTableTest, InstallCopiesFixesTheChecksumAndListsTheTableUnderThePublishedRoot) {
  EXPECT_EQ(platform.ConfigurationTable(gEfiAcpi20TableGuid), nullptr) << "nothing published before a table";

  std::vector<uint8_t> ssdt = MakeTable(EFI_ACPI_SECONDARY_SYSTEM_DESCRIPTION_TABLE_SIGNATURE, 60);
  std::vector<uint8_t> pcct = MakeTable(EFI_ACPI_PLATFORM_COMMUNICATIONS_CHANNEL_TABLE_SIGNATURE, 48);
  UINTN ssdtKey = Install(ssdt);
  UINTN pcctKey = Install(pcct);
  EXPECT_NE(ssdtKey, 0u);
  EXPECT_NE(ssdtKey, pcctKey);
  // Offset 40 lies behind the 36-byte header, in the fill. The stored table still shows 0x5A there
  // only if the install took a copy.
  ssdt[40] = 0;  // the caller's buffer is its own again

  const AcpiTable *stored = AcpiTables(platform).Find("SSDT");
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->bytes.Data()[40], 0x5A);
  EXPECT_EQ(Sum(stored), 0);
  EXPECT_EQ(stored->installer, "platform");

  const auto *rsdp = AcpiTables(platform).Rsdp();
  ASSERT_EQ(platform.ConfigurationTable(gEfiAcpi20TableGuid), rsdp);
  EXPECT_EQ(std::memcmp(&rsdp->Signature, "RSD PTR ", 8), 0);
  EXPECT_EQ(rsdp->Revision, 2);
  // The braces make a temporary copy: the field belongs to a packed structure, and the macro's
  // reference parameter cannot bind to it directly.
  EXPECT_EQ(UINT32{rsdp->RsdtAddress}, 0u);
  // The root pointer carries two checksums, one over its first 20 bytes and one over the whole
  // structure, so both ranges must sum to 0.
  EXPECT_EQ(AcpiSum(reinterpret_cast<const uint8_t *>(rsdp), 20), 0);
  EXPECT_EQ(AcpiSum(reinterpret_cast<const uint8_t *>(rsdp), sizeof(*rsdp)), 0);
  const EFI_ACPI_DESCRIPTION_HEADER *xsdt = AcpiTables(platform).Xsdt();
  EXPECT_EQ(UINT64{rsdp->XsdtAddress}, reinterpret_cast<uintptr_t>(xsdt));
  EXPECT_EQ(AcpiSum(reinterpret_cast<const uint8_t *>(xsdt), xsdt->Length), 0);
  EXPECT_EQ(XsdtEntries(), (std::vector<uint64_t>{Address(stored), Address(AcpiTables(platform).Find("PCCT"))}));

  // From here on stored must not be used: a table keeps its address only until it is uninstalled.
  EXPECT_EQ(acpi->UninstallAcpiTable(acpi, ssdtKey), EFI_SUCCESS);
  EXPECT_EQ(XsdtEntries(), (std::vector<uint64_t>{Address(AcpiTables(platform).Find("PCCT"))}));
  EXPECT_EQ(acpi->UninstallAcpiTable(acpi, ssdtKey), EFI_NOT_FOUND) << "a key serves once";
  EXPECT_EQ(AcpiTables(platform).Refusals().back().status, "EFI_NOT_FOUND");
}

TEST_F(AcpiTableTest, TheFadtPointsAtTheDsdtAndFacsWhichTheXsdtDoesNotList) {
  std::vector<uint8_t> dsdt = MakeTable(EFI_ACPI_DIFFERENTIATED_SYSTEM_DESCRIPTION_TABLE_SIGNATURE, 40);
  std::vector<uint8_t> fadt = MakeTable(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE_SIGNATURE,
                                        sizeof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE), 0);
  // Built by hand because MakeTable would write a revision and a checksum at offsets 8 and 9,
  // where a FACS has its hardware signature.
  std::vector<uint8_t> facs(sizeof(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE), 0);
  auto *f = reinterpret_cast<EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE *>(facs.data());
  f->Signature = EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE_SIGNATURE;
  f->Length = sizeof(*f);
  f->Version = EFI_ACPI_FACS_VERSION;
  UINTN dsdtKey = Install(dsdt);  // before the FADT: linked when it comes
  Install(fadt);
  Install(facs);                  // after it: the FADT is patched

  AcpiTableStandIn &tables = AcpiTables(platform);
  const auto *fadtTable = tables.Find("FACP");
  // This pointer is read again after the DSDT is uninstalled. That works because the FADT stays
  // installed and its links are changed in place.
  const auto *fields = reinterpret_cast<const EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE *>(fadtTable->bytes.Data());
  EXPECT_EQ(UINT64{fields->XDsdt}, Address(tables.Find("DSDT")));
  EXPECT_EQ(UINT64{fields->XFirmwareCtrl}, Address(tables.Find("FACS")));
  EXPECT_EQ(Address(tables.Find("FACS")) % 64, 0u);
  // The links are written into the FADT after its own install as well, so its checksum has to be
  // renewed with each change.
  EXPECT_EQ(Sum(fadtTable), 0);
  EXPECT_EQ(std::memcmp(tables.Find("FACS")->bytes.Data(), facs.data(), facs.size()), 0) << "a FACS has no checksum";
  EXPECT_EQ(XsdtEntries(), (std::vector<uint64_t>{Address(fadtTable)}));

  // One of each; the root tables are the platform's.
  for (std::vector<uint8_t> *again : {&dsdt, &fadt, &facs}) {
    // The sizes still agree with the header lengths, so it is the rule of one table each that
    // refuses these calls.
    UINTN key = 0;
    EXPECT_EQ(acpi->InstallAcpiTable(acpi, again->data(), again->size(), &key), EFI_ACCESS_DENIED);
  }
  std::vector<uint8_t> xsdt = MakeTable(EFI_ACPI_EXTENDED_SYSTEM_DESCRIPTION_TABLE_SIGNATURE, 44);
  UINTN key = 0;
  EXPECT_EQ(acpi->InstallAcpiTable(acpi, xsdt.data(), xsdt.size(), &key), EFI_ACCESS_DENIED);

  ASSERT_EQ(acpi->UninstallAcpiTable(acpi, dsdtKey), EFI_SUCCESS);
  // Uninstalling the DSDT has to clear both the 64-bit and the 32-bit link, or the FADT would
  // point at freed memory.
  EXPECT_EQ(UINT64{fields->XDsdt}, 0u);
  EXPECT_EQ(UINT32{fields->Dsdt}, 0u);
  EXPECT_EQ(Sum(fadtTable), 0);
}

TEST_F(AcpiTableTest, BadArgumentsAreRefusedWithTheStatusesOfTheUefiSpecification) {
  std::vector<uint8_t> ssdt = MakeTable(EFI_ACPI_SECONDARY_SYSTEM_DESCRIPTION_TABLE_SIGNATURE, 40);
  std::vector<uint8_t> stub = MakeTable(EFI_ACPI_SECONDARY_SYSTEM_DESCRIPTION_TABLE_SIGNATURE, 20);
  UINTN key = 0;
  struct Case {
    const char *what;
    VOID *buffer;
    UINTN size;
    UINTN *key;
  } cases[] = {
      {"no table", nullptr, 40, &key},
      {"no key", ssdt.data(), 40, nullptr},
      {"less than a common header", ssdt.data(), 4, &key},
      {"a header length of 20 bytes, shorter than the description header", stub.data(), 20, &key},
  };
  // In the third case the header says 40 bytes and 4 are handed over. The short size is refused
  // with a status before the differing length could fail the run.
  for (const Case &c : cases) {
    EXPECT_EQ(acpi->InstallAcpiTable(acpi, c.buffer, c.size, c.key), EFI_INVALID_PARAMETER) << c.what;
  }
  // One refusal is recorded for each of the four cases, and none of them leaves a table behind.
  EXPECT_EQ(AcpiTables(platform).Refusals().size(), 4u);
  EXPECT_TRUE(AcpiTables(platform).Tables().empty());
}

TEST_F(AcpiTableTest, AHeaderLengthThatIsNotTheBufferSizeFailsTheRun) {
  // The buffer really holds 64 bytes, so naming 60 in the call stays within it.
  std::vector<uint8_t> ssdt = MakeTable(EFI_ACPI_SECONDARY_SYSTEM_DESCRIPTION_TABLE_SIGNATURE, 64);
  UINTN key = 0;
  try {
    acpi->InstallAcpiTable(acpi, ssdt.data(), 60, &key);
    // Reached only when the call returns; the expected failure is an exception that travels
    // through the protocol call to the handler below.
    FAIL() << "a table of 64 bytes handed over as 60 was taken";
  } catch (const PlatformFailure &failure) {
    EXPECT_NE(std::string(failure.what()).find("the SSDT table's header gives its length as 64 bytes, the buffer "
                                               "handed over is 60 bytes"),
              std::string::npos)
        << failure.what();
  }
}

TEST_F(AcpiTableTest, EachBootStartsWithoutTables) {
  std::vector<uint8_t> ssdt = MakeTable(EFI_ACPI_SECONDARY_SYSTEM_DESCRIPTION_TABLE_SIGNATURE, 40);
  UINTN key = Install(ssdt);
  platform.Reboot(ResetRequest{EfiResetCold, EFI_SUCCESS, ""});
  EXPECT_TRUE(AcpiTables(platform).Tables().empty());
  EXPECT_EQ(platform.ConfigurationTable(gEfiAcpi20TableGuid), nullptr);
  // The protocol sits on a new handle after a reboot, so the pointer found in SetUp is looked up
  // afresh before it is used.
  ASSERT_EQ(platform.Handles().LocateProtocol(&gEfiAcpiTableProtocolGuid, nullptr, reinterpret_cast<VOID **>(&acpi)),
            EFI_SUCCESS);
  EXPECT_EQ(acpi->UninstallAcpiTable(acpi, key), EFI_NOT_FOUND) << "a key of the boot before";
}

// ------------------------------------------------------------ with iasl

std::string ReadText(const fs::path &path) {
  // A file that cannot be opened gives an empty string, so the searches for expected text then
  // fail.
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(AcpiTablesThroughZvsim, TheProbesTablesAreWrittenOneAFileAndIaslDisassemblesThem) {
  const std::string iasl = sim::FindTool("iasl");
  if (iasl.empty()) {
    GTEST_SKIP() << "iasl is not installed (Debian package acpica-tools; scripts/setup.sh installs it)";
  }
  const fs::path dir = sim::TemporaryFolder("acpi-test");
  const fs::path tables = dir / "tables";
  fs::create_directories(tables);
  // The first name follows the naming of the table files and must be gone after the run; the
  // second does not and must survive. Both streams are temporaries, closed before zvsim starts.
  std::ofstream(tables / "SSDT9.dat") << "from an earlier run";
  std::ofstream(tables / "notes.txt") << "kept";

  sim::Outcome run = sim::RunZvsim({"boot", "AcpiTableProbe", "--until", "ready-to-boot", "--acpi", tables.string(),
                                    "--report", (dir / "report.json").string()});
  ASSERT_EQ(run.code, 0) << run.err << run.out;
  EXPECT_NE(run.out.find("ACPI: 2 tables (SSDT from AcpiTableProbe, PCCT from AcpiTableProbe)"), std::string::npos)
      << run.out;

  std::vector<std::string> names;
  // The folder is listed before iasl runs, since iasl adds its .dsl files to it. Directory order
  // is unspecified, hence the sort.
  for (const auto &entry : fs::directory_iterator(tables)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"PCCT1.dat", "RSDP1.dat", "SSDT1.dat", "XSDT1.dat", "notes.txt"}));

  for (const char *name : {"SSDT1", "PCCT1", "XSDT1"}) {
    // Run from inside the folder, so that the .dsl output lands beside the .dat files, where it is
    // read below.
    sim::Outcome iaslRun = sim::RunCommand("cd '" + tables.string() + "' && '" + iasl + "' -d " + name + ".dat");
    EXPECT_EQ(iaslRun.code, 0) << name << ":\n" << iaslRun.out;
  }
  const std::string ssdt = ReadText(tables / "SSDT1.dsl");
  EXPECT_NE(ssdt.find("Name (PVER, \"probe 1\")"), std::string::npos) << ssdt;
  EXPECT_NE(ssdt.find("Method (PRB0, 0"), std::string::npos) << ssdt;
  EXPECT_NE(ssdt.find("Return (0x2A)"), std::string::npos) << ssdt;
  const std::string pcct = ReadText(tables / "PCCT1.dsl");
  EXPECT_NE(pcct.find("Signature : \"PCCT\""), std::string::npos) << pcct;
  EXPECT_NE(pcct.find("Base Address : 0000000044000000"), std::string::npos) << pcct;
  EXPECT_NE(pcct.find("Address Length : 0000000000010000"), std::string::npos) << pcct;
  EXPECT_EQ(pcct.find("Invalid"), std::string::npos) << "iasl finds the checksum valid:\n" << pcct;

  std::ifstream in(dir / "report.json");
  nlohmann::json report = nlohmann::json::parse(in, nullptr, false);
  const nlohmann::json &acpiSection = report["sections"]["acpi"];
  // The probe installs an SSDT, a PCCT and a second SSDT, then uninstalls the last: 3 installs, 1
  // uninstall and 2 tables left for the XSDT.
  EXPECT_EQ(acpiSection["installs"], 3);
  EXPECT_EQ(acpiSection["uninstalls"], 1);
  EXPECT_EQ(acpiSection["xsdtEntries"], 2);
  // Fatal, because the next lines index the second table.
  ASSERT_EQ(acpiSection["tables"].size(), 2u);
  EXPECT_EQ(acpiSection["tables"][1]["signature"], "PCCT");
  EXPECT_EQ(acpiSection["tables"][1]["installer"], "AcpiTableProbe");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zv
