// The SMBIOS protocol stand-in: called through its protocol on a booted
// platform (handles, string sets, UpdateString's rules, GetNext, the
// published 3.0 entry point, misuse), and through zvsim with the
// SmbiosProbe driver, whose records `dmidecode --from-dump` decodes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <Guid/SmBios.h>
#include <StandIns/Smbios/SmbiosTable.h>
#include <Core/Platform.h>

#include "SimRun.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// A record: type, formatted bytes after the header, strings.
std::vector<uint8_t> Record(uint8_t type, std::vector<uint8_t> body, const Strings &strings) {
  std::vector<uint8_t> formatted = {type, static_cast<uint8_t>(4 + body.size()), 0, 0};
  formatted.insert(formatted.end(), body.begin(), body.end());
  return SmbiosRecordBytes(formatted, strings);
}

// Type 1 with its string fields 1 to 4, SKU 5 and family 6 (as given).
std::vector<uint8_t> Type1(const Strings &strings, uint8_t serial = 4) {
  std::vector<uint8_t> body = {1, 2, 3, serial};
  body.insert(body.end(), 16, 0xAB);
  body.insert(body.end(), {6, 5, 6});
  return Record(SMBIOS_TYPE_SYSTEM_INFORMATION, body, strings);
}

const Strings kSix = {"Maker", "Product", "V1", "SN1", "SKU1", "Family"};

BoardConfig WithoutRecords() {
  BoardConfig config = BoardConfig::Default();
  config.Json()["smbios"]["records"] = nlohmann::json::array();
  return config;
}

class SmbiosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform.PowerOn();
    ASSERT_EQ(platform.Handles().LocateProtocol(&gEfiSmbiosProtocolGuid, nullptr, reinterpret_cast<VOID **>(&smbios)),
              EFI_SUCCESS);
  }

  EFI_STATUS Add(std::vector<uint8_t> &record, EFI_SMBIOS_HANDLE *handle) {
    return smbios->Add(smbios, nullptr, handle, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(record.data()));
  }
  EFI_SMBIOS_HANDLE Added(std::vector<uint8_t> record) {
    EFI_SMBIOS_HANDLE handle = SMBIOS_HANDLE_PI_RESERVED;
    EXPECT_EQ(Add(record, &handle), EFI_SUCCESS);
    return handle;
  }
  EFI_STATUS Update(EFI_SMBIOS_HANDLE handle, UINTN number, const std::string &text) {
    return smbios->UpdateString(smbios, &handle, &number, const_cast<CHAR8 *>(text.c_str()));
  }
  Strings StringsOf(EFI_SMBIOS_HANDLE handle) { return Smbios(platform).Find(handle)->Strings(); }

  Board board{WithoutRecords()};
  Platform platform{board};
  EFI_SMBIOS_PROTOCOL *smbios = nullptr;
};

TEST_F(SmbiosTest, AddAssignsOrTakesHandlesKeepsStringSetsAndPublishesA30EntryPoint) {
  EXPECT_EQ(smbios->MajorVersion, 3);
  EXPECT_EQ(smbios->MinorVersion, 3);
  EXPECT_EQ(Added(Type1(kSix)), 0);
  EFI_SMBIOS_HANDLE chosen = 7;
  std::vector<uint8_t> noStrings = Record(SMBIOS_TYPE_SYSTEM_BOOT_INFORMATION, std::vector<uint8_t>(7, 0), {});
  ASSERT_EQ(Add(noStrings, &chosen), EFI_SUCCESS);
  EXPECT_EQ(chosen, 7);
  EXPECT_EQ(Added(Type1(kSix)), 1) << "the lowest free handle";
  EFI_SMBIOS_HANDLE taken = 7;
  EXPECT_EQ(Add(noStrings, &taken), EFI_ALREADY_STARTED);

  const SmbiosRecord *bare = Smbios(platform).Find(7);
  EXPECT_EQ(bare->size, 11u + 2) << "a record without strings ends in two NULs";
  EXPECT_EQ(bare->bytes[11], 0);
  EXPECT_EQ(bare->bytes[12], 0);
  EXPECT_EQ(StringsOf(0), kSix);

  const auto *ep = static_cast<const SMBIOS_TABLE_3_0_ENTRY_POINT *>(platform.ConfigurationTable(gEfiSmbios3TableGuid));
  ASSERT_EQ(ep, Smbios(platform).EntryPoint());
  EXPECT_EQ(std::memcmp(ep->AnchorString, "_SM3_", 5), 0);
  EXPECT_EQ(ep->EntryPointLength, 0x18);
  EXPECT_EQ(ep->MajorVersion, 3);
  uint8_t sum = 0;
  for (size_t i = 0; i < sizeof(*ep); i++) {
    sum = static_cast<uint8_t>(sum + reinterpret_cast<const uint8_t *>(ep)[i]);
  }
  EXPECT_EQ(sum, 0);
  std::vector<uint8_t> table = Smbios(platform).Table();
  ASSERT_EQ(UINT32{ep->TableMaximumSize}, table.size());
  EXPECT_EQ(std::memcmp(reinterpret_cast<const void *>(UINT64{ep->TableAddress}), table.data(), table.size()), 0);
  // Records in the order added, then End-of-Table at a free handle.
  const size_t type1Size = Type1(kSix).size();
  EXPECT_EQ(table.size(), 2 * type1Size + 13 + 6);
  EXPECT_EQ(table[type1Size], SMBIOS_TYPE_SYSTEM_BOOT_INFORMATION);
  EXPECT_EQ(table[table.size() - 6], SMBIOS_TYPE_END_OF_TABLE);
  EXPECT_EQ(table[table.size() - 4], 2) << "handle 2, the first free one";
}

TEST_F(SmbiosTest, UpdateStringReplacesOneStringOfTheSetByItsNumber) {
  EFI_SMBIOS_HANDLE handle = Added(Type1(kSix));
  struct Case {
    const char *what;
    EFI_SMBIOS_HANDLE handle;
    UINTN number;
    std::string text;
    EFI_STATUS status;
  } cases[] = {
      {"string 0 is no string", handle, 0, "x", EFI_NOT_FOUND},
      {"past the strings", handle, 7, "x", EFI_NOT_FOUND},
      {"an unknown handle", 0x33, 1, "x", EFI_INVALID_PARAMETER},
      {"an empty string would end the set", handle, 4, "", EFI_INVALID_PARAMETER},
      {"65 characters", handle, 4, std::string(65, 'L'), EFI_UNSUPPORTED},
      {"64 characters", handle, 2, std::string(64, 'L'), EFI_SUCCESS},
      {"the last string", handle, 6, "Workstation", EFI_SUCCESS},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Update(c.handle, c.number, c.text), c.status) << c.what;
  }
  EXPECT_EQ(StringsOf(handle), (Strings{"Maker", std::string(64, 'L'), "V1", "SN1", "SKU1", "Workstation"}));
  const SmbiosRecord *r = Smbios(platform).Find(handle);
  std::vector<uint8_t> expected = Type1({"Maker", std::string(64, 'L'), "V1", "SN1", "SKU1", "Workstation"});
  EXPECT_EQ(std::vector<uint8_t>(r->bytes.get(), r->bytes.get() + r->size), expected) << "formatted part kept";
  EXPECT_EQ(Smbios(platform).Refusals().size(), 5u);
}

TEST_F(SmbiosTest, GetNextWalksByTypeAndEndsWithTheReservedHandle) {
  std::vector<uint8_t> oem = Record(SMBIOS_TYPE_OEM_STRINGS, {2}, {"a", "b"});
  EFI_SMBIOS_HANDLE first = Added(Type1(kSix)), second = Added(oem), third = Added(Type1(kSix));
  EFI_SMBIOS_TYPE type1 = SMBIOS_TYPE_SYSTEM_INFORMATION;
  EFI_SMBIOS_HANDLE at = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TABLE_HEADER *record = nullptr;
  std::vector<EFI_SMBIOS_HANDLE> seen;
  while (smbios->GetNext(smbios, &at, &type1, &record, nullptr) == EFI_SUCCESS) {
    EXPECT_EQ(record->Type, 1);
    seen.push_back(at);
  }
  EXPECT_EQ(seen, (std::vector<EFI_SMBIOS_HANDLE>{first, third}));
  EXPECT_EQ(at, SMBIOS_HANDLE_PI_RESERVED);

  // No type 11 after handle `second`: the handle comes back reserved, so an
  // Add with it gets a free handle.
  EFI_SMBIOS_TYPE type11 = SMBIOS_TYPE_OEM_STRINGS;
  at = second;
  EXPECT_EQ(smbios->GetNext(smbios, &at, &type11, &record, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(at, SMBIOS_HANDLE_PI_RESERVED);

  ASSERT_EQ(smbios->Remove(smbios, second), EFI_SUCCESS);
  EXPECT_EQ(smbios->Remove(smbios, second), EFI_INVALID_PARAMETER);
  at = SMBIOS_HANDLE_PI_RESERVED;
  EFI_HANDLE producer = reinterpret_cast<EFI_HANDLE>(1);
  ASSERT_EQ(smbios->GetNext(smbios, &at, nullptr, &record, &producer), EFI_SUCCESS);
  ASSERT_EQ(smbios->GetNext(smbios, &at, nullptr, &record, &producer), EFI_SUCCESS);
  EXPECT_EQ(at, third) << "the removed record is gone from the walk";
  EXPECT_EQ(producer, nullptr);
}

TEST_F(SmbiosTest, ARecordWrittenInPlaceIsPublishedWithTheNextChange) {
  EFI_SMBIOS_HANDLE handle = Added(Type1(kSix));
  EFI_SMBIOS_HANDLE at = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TABLE_HEADER *record = nullptr;
  ASSERT_EQ(smbios->GetNext(smbios, &at, nullptr, &record, nullptr), EFI_SUCCESS);
  auto *type1 = reinterpret_cast<SMBIOS_TABLE_TYPE1 *>(record);
  std::memset(&type1->Uuid, 0x42, sizeof(type1->Uuid));
  constexpr size_t kUuid = OFFSET_OF(SMBIOS_TABLE_TYPE1, Uuid);
  auto published = [&] {
    const auto *ep = static_cast<const SMBIOS_TABLE_3_0_ENTRY_POINT *>(platform.ConfigurationTable(gEfiSmbios3TableGuid));
    return reinterpret_cast<const uint8_t *>(UINT64{ep->TableAddress})[kUuid];
  };
  // The live record has it; the published table, the dump and ReadyToBoot
  // do not.
  EXPECT_EQ(Smbios(platform).LiveTable()[kUuid], 0x42);
  EXPECT_EQ(published(), 0xAB);
  platform.SignalReadyToBoot();
  EXPECT_EQ(published(), 0xAB) << "nothing is published at ReadyToBoot";
  EXPECT_EQ(Smbios(platform).Dump()[0x20 + kUuid], 0xAB);
  // Any change through the protocol takes it in, here one of another record.
  Added(Record(SMBIOS_TYPE_SYSTEM_BOOT_INFORMATION, std::vector<uint8_t>(7, 0), {}));
  EXPECT_EQ(published(), 0x42);
  EXPECT_EQ(Smbios(platform).Dump()[0x20 + kUuid], 0x42);
  EXPECT_EQ(StringsOf(handle), kSix);

  // Written past its strings, the record no longer ends in its storage: the
  // next rebuild of the table fails the run.
  reinterpret_cast<uint8_t *>(record)[Smbios(platform).Find(handle)->size - 1] = 'X';
  EXPECT_THROW(Added(Type1(kSix)), PlatformFailure);
}

TEST_F(SmbiosTest, MalformedRecordsAndReservedHandlesFailTheRun) {
  std::vector<uint8_t> oemCounting3 = Record(SMBIOS_TYPE_OEM_STRINGS, {3}, {"a", "b"});
  std::vector<uint8_t> shortHeader = Record(SMBIOS_TYPE_SYSTEM_BOOT_INFORMATION, {}, {});
  shortHeader[1] = 2;
  std::vector<uint8_t> emptyFirst = Record(SMBIOS_TYPE_SYSTEM_BOOT_INFORMATION, std::vector<uint8_t>(7, 0), {});
  emptyFirst.back() = 'x';
  emptyFirst.insert(emptyFirst.end(), {0, 0});
  std::vector<uint8_t> end = Record(SMBIOS_TYPE_END_OF_TABLE, {}, {});
  struct Case {
    const char *what;
    std::vector<uint8_t> record;
    EFI_SMBIOS_HANDLE handle;
    const char *message;
  } cases[] = {
      {"a string field past the strings", Type1({"a", "b", "c"}, 3), SMBIOS_HANDLE_PI_RESERVED,
       "the type 1 record's SKUNumber (offset 0x19) names string 5, the record has 3 strings"},
      {"a count past the strings", oemCounting3, SMBIOS_HANDLE_PI_RESERVED,
       "the type 11 record counts 3 strings, its string set holds 2"},
      {"a formatted part shorter than the header", shortHeader, SMBIOS_HANDLE_PI_RESERVED,
       "its formatted part is 2 bytes"},
      {"an empty string first", emptyFirst, SMBIOS_HANDLE_PI_RESERVED, "starts with an empty string"},
      {"End-of-Table", end, SMBIOS_HANDLE_PI_RESERVED, "type 127"},
      {"a reserved handle", Type1(kSix), 0xFF00, "handle 0xFF00 is reserved"},
      {"the no-handle value", Type1(kSix), SMBIOS_HANDLE_RESERVED, "handle 0xFFFF is reserved"},
  };
  for (Case &c : cases) {
    EFI_SMBIOS_HANDLE handle = c.handle;
    try {
      Add(c.record, &handle);
      ADD_FAILURE() << c.what << ": taken";
    } catch (const PlatformFailure &failure) {
      EXPECT_NE(std::string(failure.what()).find(c.message), std::string::npos) << c.what << ": " << failure.what();
    }
  }
  EXPECT_TRUE(Smbios(platform).Records().empty());
}

// ------------------------------------------------------- with dmidecode

TEST(SmbiosThroughZvsim, DmidecodeDecodesTheBoardsAndTheProbesRecordsFromTheDump) {
  const std::string dmidecode = sim::FindTool("dmidecode");
  if (dmidecode.empty()) {
    GTEST_SKIP() << "dmidecode is not installed (Debian package dmidecode; scripts/setup.sh installs it)";
  }
  const fs::path dir = sim::TemporaryFolder("smbios-test");
  const fs::path dump = dir / "smbios.bin";

  sim::Outcome run = sim::RunZvsim({"boot", "SmbiosProbe", "--until", "ready-to-boot", "--smbios", dump.string(),
                                    "--report", (dir / "report.json").string()});
  ASSERT_EQ(run.code, 0) << run.err << run.out;
  EXPECT_NE(run.out.find("SmbiosProbe: serial number Success"), std::string::npos) << run.out;

  sim::Outcome decoded = sim::RunCommand("'" + dmidecode + "' --from-dump '" + dump.string() + "'");
  ASSERT_EQ(decoded.code, 0) << decoded.out;
  const std::string &text = decoded.out;
  auto block = [&](const std::string &handle) {
    size_t at = text.find("Handle " + handle + ",");
    size_t next = text.find("\nHandle ", at + 1);
    return at == std::string::npos ? std::string() : text.substr(at, next - at);
  };
  EXPECT_NE(text.find("SMBIOS 3.3.0 present."), std::string::npos) << text;

  // The board's own records, handles 0 to 4.
  EXPECT_NE(block("0x0001").find("Product Name: Q17"), std::string::npos) << text;
  const std::string language = block("0x0004");
  EXPECT_NE(language.find("Installable Languages: 3"), std::string::npos) << text;
  EXPECT_NE(language.find("zh|CN|unicode"), std::string::npos) << text;
  EXPECT_NE(language.find("Currently Installed Language: en|US|iso8859-1"), std::string::npos) << text;

  // The probe's: type 0 at 5, type 1 at 6 with the serial number it set.
  const std::string bios = block("0x0005");
  EXPECT_NE(bios.find("DMI type 0, 26 bytes"), std::string::npos) << text;
  EXPECT_NE(bios.find("Vendor: Probe Vendor"), std::string::npos) << text;
  EXPECT_NE(bios.find("Version: Probe BIOS 2.0"), std::string::npos) << text;
  EXPECT_NE(bios.find("Release Date: 12/17/2026"), std::string::npos) << text;
  EXPECT_NE(bios.find("UEFI is supported"), std::string::npos) << text;
  const std::string system = block("0x0006");
  for (const char *line : {"DMI type 1, 27 bytes", "Manufacturer: Probe Maker", "Product Name: Probe Product",
                           "Version: P1", "Serial Number: SN-0042", "UUID: 00112233-4455-6677-8899-aabbccddeeff",
                           "Wake-up Type: Power Switch", "SKU Number: SKU-7", "Family: Probe Family"}) {
    EXPECT_NE(system.find(line), std::string::npos) << line << "\n" << text;
  }
  EXPECT_EQ(text.find("OEM Strings"), std::string::npos) << "the probe removed its type 11 record";
  EXPECT_NE(text.find("End Of Table"), std::string::npos);

  std::ifstream in(dir / "report.json");
  nlohmann::json report = nlohmann::json::parse(in, nullptr, false);
  const nlohmann::json &section = report["sections"]["smbios"];
  EXPECT_EQ(section["version"], "3.3");
  ASSERT_EQ(section["records"].size(), 7u);
  EXPECT_EQ(section["records"][6]["producer"], "SmbiosProbe");
  EXPECT_EQ(section["records"][6]["strings"][3], "SN-0042");
  EXPECT_EQ(section["stringUpdates"], 1);
  EXPECT_EQ(section["removes"], 1);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zv
