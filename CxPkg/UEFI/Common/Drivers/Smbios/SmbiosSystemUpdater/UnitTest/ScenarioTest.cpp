// The SMBIOS updaters on the host platform with their real images: the DMI
// region in the chip, SmbiosDmiData across boots, the order the drivers are
// dispatched in, the board-ID straps, the type 11 and type 13 records, and
// the table they leave as dmidecode decodes it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <Board/Models/SpiNorFlash.h>
#include <Core/Scenario.h>
#include <StandIns/Flash/Flash.h>
#include <StandIns/Smbios/SmbiosTable.h>

#include <FlashMap.h>
#include <OemConfig.h>
#include <SmbiosDmiData.h>

#include "SimRun.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

// Boots the SMBIOS updater drivers on a simulated board and checks the records and the
// SmbiosDmiData variable they leave. A Boot puts text into the DMI region of the flash chip, may
// carry the variable over from an earlier Boot, and does not start until Run is called. Stored
// variables and read failures therefore have to be set up between construction and Run, and the
// accessors are read after it. The last test takes the other path: it runs the command line tool
// twice over files, counts flash reads and variable writes, and has dmidecode decode the resulting
// table.
constexpr UINT32 kAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// The order is the dispatch order and it matters: SmbiosSystemUpdater creates SmbiosDmiData, and
// the board, chassis and OEM string updaters use the variable only if it exists when they run.
const std::vector<std::string> kAll = {"SmbiosSystemUpdater", "SmbiosBoardUpdater", "SmbiosChassisUpdater",
                                       "SmbiosOemStringUpdater", "SmbiosLangUpdater"};

// One boot of the given drivers over a region text, on the default board or
// one changed by `edit`, with the variables of an earlier boot.
struct Boot {
  std::unique_ptr<zv::test::Scenario> s;

  // An absent `dmi` and an empty one are different cases: std::nullopt leaves the region erased,
  // while "" gives a region of zeros with no text. The board must be edited before the Scenario is
  // built, because the Scenario takes the finished configuration.
  Boot(const std::vector<std::string> &drivers, const std::optional<std::string> &dmi,
       const std::function<void(nlohmann::json &)> &edit = {}, const Boot *earlier = nullptr) {
    zv::BoardConfig config = zv::BoardConfig::Default();
    if (edit) edit(config.Json());
    s = std::make_unique<zv::test::Scenario>(config);
    auto &chip = zv::FlashChipOf(s->GetBoard()).MutableContents();
    // Erased NOR flash reads as 0xFF. With a text the rest of the region is zero, so the text is
    // followed by NULs. The text has to fit in FLASH_DMI_REGION_SIZE, since the copy below takes
    // its length from the text alone.
    std::memset(&chip[FLASH_DMI_REGION_OFFSET], dmi ? 0x00 : 0xFF, FLASH_DMI_REGION_SIZE);
    if (dmi) std::memcpy(&chip[FLASH_DMI_REGION_OFFSET], dmi->data(), dmi->size());
    if (earlier) {
      // SmbiosDmiData is the one thing carried over, so `earlier` must already have run. If that
      // boot left no variable, this one starts without it too.
      if (auto data = earlier->s->VariableData(SMBIOS_DMI_DATA_VARIABLE_NAME, gSmbiosDmiDataGuid)) {
        s->Variables().Put(SMBIOS_DMI_DATA_VARIABLE_NAME, gSmbiosDmiDataGuid, kAttributes, *data);
      }
    }
    s->Drivers(drivers).StopAfter(zv::Stage::ReadyToBoot);
  }
  // A failed ASSERT returns from Run, not from the test that called it; the test is marked failed
  // but its next lines still execute.
  void Run() { ASSERT_TRUE(s->Boot()) << s->Failure() << s->Serial().Text(); }

  // Gives the first record of the type, or nullptr when the table has none.
  const zv::SmbiosRecord *Record(uint8_t type) {
    for (const zv::SmbiosRecord *r : zv::Smbios(s->GetPlatform()).Records()) {
      if (r->Type() == type) return r;
    }
    return nullptr;
  }
  Strings StringsOf(uint8_t type) {
    const zv::SmbiosRecord *r = Record(type);
    // A missing record gives an empty list, so comparing whole lists fails cleanly. Tests that
    // index the result rely on the record being there.
    return r ? r->Strings() : Strings{};
  }
  std::optional<Bytes> DmiData() { return s->VariableData(SMBIOS_DMI_DATA_VARIABLE_NAME, gSmbiosDmiDataGuid); }
  std::string Field(size_t offset) {
    auto data = DmiData();
    if (!data || data->size() < offset + DMI_FIELD_SIZE) return "<none>";
    return std::string(reinterpret_cast<const char *>(data->data() + offset));
  }
  Bytes Uuid() {
    // In a type 1 record the UUID takes the 16 bytes from offset 8, so the record must exist and
    // be at least 24 bytes long. The old 8-byte layout must not be passed through here.
    const uint8_t *b = Record(1)->bytes.get();
    return Bytes(b + 8, b + 24);
  }
};

// The values differ from one another so that a value landing in the wrong string shows up. The two
// marked "ignored" must reach neither the record nor the variable: the board version comes from
// the straps instead.
const std::string kFullRegion =
    "Type1_Manufacturer=Acme\r\nType1_ProductName=Desk 9\r\nType1_Version=1.2\r\nType1_SerialNumber=SYS-1\r\n"
    "Type1_UUID=00112233-4455-6677-8899-AABBCCDDEEFF\r\nType1_SKUNumber=SKU-1\r\n"
    "Type2_Manufacturer=Acme Boards\r\nType2_Product=MB-9\r\nType2_Version=ignored\r\nType2_SerialNumber=MB-SN\r\n"
    "Type2_AssetTag=MB-AT\r\nType2_SKUNumber=ignored\r\n"
    "Type3_Version=CH-1\r\nType3_SerialNumber=CH-SN\r\nType3_AssetTag=CH-AT\r\nType3_SKUNumber=CH-SKU\r\n"
    "Type11_String1=OEM one\r\nType11_String2=OEM two\r\nType11_String3=OEM three\r\n";

TEST(SmbiosUpdaters, FirstBootCreatesTheVariableAndLaterBootsRemember) {
  // One key only, so every other field has to show what the driver uses when neither the region
  // nor the variable has a value.
  Boot first(kAll, "Type1_Manufacturer=Acme\r\n");
  first.Run();
  auto data = first.DmiData();
  ASSERT_TRUE(data.has_value());
  ASSERT_EQ(data->size(), size_t(SMBIOS_DMI_DATA_SIZE));
  EXPECT_EQ(first.StringsOf(1), (Strings{"Acme", "XXXX", "XXXX", "XXXX", "XXXX", "Desktop"}));
  // No UUID was given or remembered. All bytes 0xFF is the SMBIOS form for a UUID that is not set.
  EXPECT_EQ(first.Uuid(), Bytes(16, 0xFF));

  EXPECT_EQ(first.Field(0), "Acme");
  EXPECT_EQ(first.Field(852), "XXXX");
  EXPECT_EQ(first.Field(320), "XXXX");
  // The 38 bytes straight after the 16-byte UUID at 152 stay zero; they do not get the "XXXX"
  // placeholder.
  EXPECT_EQ(Bytes(data->begin() + 168, data->begin() + 206), Bytes(38, 0));
  // Board, chassis and OEM strings ran after the variable existed: the
  // remembered placeholders; the board version from the straps.
  EXPECT_EQ(first.StringsOf(2), (Strings{"XXXX", "XXXX", "VER.C", "XXXX", "XXXX", "Main board"}));
  EXPECT_EQ(first.StringsOf(11), (Strings{"XXXX", "XXXX", "XXXX"}));

  // The variable now holds placeholders from the first boot, so this also shows that a value in
  // the region wins over a remembered one.
  Boot second(kAll, kFullRegion, {}, &first);
  second.Run();
  EXPECT_EQ(second.StringsOf(1), (Strings{"Acme", "Desk 9", "1.2", "SYS-1", "SKU-1", "Desktop"}));
  // The first three groups are stored little-endian and the rest in text order: 00112233 becomes
  // 33 22 11 00, 4455 becomes 55 44, 6677 becomes 77 66, and then 88 99 AA and so on follow
  // unchanged.
  EXPECT_EQ(second.Uuid(), (Bytes{0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC,
                                  0xDD, 0xEE, 0xFF}));
  EXPECT_EQ(zv::Smbios(second.s->GetPlatform()).Table(), zv::Smbios(second.s->GetPlatform()).LiveTable())
      << "the UUID written in place is published with the string updates after it";
  EXPECT_EQ(second.StringsOf(2), (Strings{"Acme Boards", "MB-9", "VER.C", "MB-SN", "MB-AT", "Main board"}));
  EXPECT_EQ(second.StringsOf(3)[1], "CH-1");
  EXPECT_EQ(second.StringsOf(3)[4], "CH-SKU");
  EXPECT_EQ(second.StringsOf(11), (Strings{"OEM one", "OEM two", "OEM three"}));
  EXPECT_EQ(second.Field(320), "XXXX") << "the type 2 version is never remembered";

  // The region erased: every string as remembered.
  Boot third(kAll, std::nullopt, {}, &second);
  third.Run();
  EXPECT_EQ(third.StringsOf(1), second.StringsOf(1));
  EXPECT_EQ(third.Uuid(), second.Uuid());
  EXPECT_EQ(third.StringsOf(2), second.StringsOf(2));
  EXPECT_EQ(third.StringsOf(3), second.StringsOf(3));
  EXPECT_EQ(third.StringsOf(11), second.StringsOf(11));
  // An erased region must not alter the variable either; otherwise the values would be lost one
  // boot later.
  EXPECT_EQ(third.DmiData(), second.DmiData());

  // The chip failing the four region reads: every table empty, so again
  // every string as remembered.
  Boot fourth(kAll, "Type1_Manufacturer=Other\nType11_String1=Other\n", {}, &second);
  // Four failures cover one read by each of the system, board, chassis and OEM string updaters.
  // The region holds "Other", so a read that got through would change a string and fail the
  // comparisons below.
  zv::FlashChipOf(fourth.s->GetBoard()).InjectReadFailure(4);
  fourth.Run();
  EXPECT_EQ(fourth.StringsOf(1), second.StringsOf(1));
  EXPECT_EQ(fourth.StringsOf(11), second.StringsOf(11));
  EXPECT_EQ(fourth.DmiData(), second.DmiData());
  EXPECT_TRUE(fourth.s->Serial().Contains(" Flash read Error! in UpdateType1StringInfo \n"));
  EXPECT_TRUE(fourth.s->Serial().Contains(" Flash read Error! in Type11GetDateFromDmi.c \n"));
}

TEST(SmbiosUpdaters, DriversBeforeTheSystemUpdaterWaitForTheNextBoot) {
  // The same drivers as in a normal boot apart from the language updater, but with the creator of
  // the variable last.
  const std::vector<std::string> early = {"SmbiosBoardUpdater", "SmbiosChassisUpdater", "SmbiosOemStringUpdater",
                                          "SmbiosSystemUpdater"};
  Boot first(early, kFullRegion);
  first.Run();
  // The region is full, yet these strings keep their defaults because the variable did not exist
  // when the driver ran. VER.C appears all the same, since the straps do not depend on the
  // variable.
  EXPECT_EQ(first.StringsOf(2),
            (Strings{"Marlendor", "Q17", "VER.C", "To Be Filled By O.E.M.", "To Be Filled By O.E.M.", "Main board"}));
  EXPECT_EQ(first.StringsOf(3), (Strings{"Marlendor", "1.0", "To Be Filled By O.E.M.", "To Be Filled By O.E.M.",
                                         "To Be Filled By O.E.M."}));
  EXPECT_EQ(first.StringsOf(11), (Strings{"$XXX0123456789", "$XXX0000", "$XXX0000"}));
  EXPECT_EQ(first.StringsOf(1)[0], "Acme");
  EXPECT_EQ(first.Field(244), "XXXX") << "not remembered before the variable existed";

  // The order is still the early one; what differs is that the variable exists from the start, so
  // the region values now reach the records.
  Boot second(early, kFullRegion, {}, &first);
  second.Run();
  EXPECT_EQ(second.StringsOf(2)[0], "Acme Boards");
  EXPECT_EQ(second.StringsOf(3)[3], "CH-AT");
  EXPECT_EQ(second.StringsOf(11), (Strings{"OEM one", "OEM two", "OEM three"}));
}

TEST(SmbiosUpdaters, UuidTexts) {
  // The text without hyphens shows that the parser goes by position. Character 8, a digit 4, is
  // skipped, so the second group is characters 9 to 12, "4556", stored as 56 45. The third is 14
  // to 17, "7788", stored as 88 77, and the fourth is 19 to 22, "9AAB". The text then ends four
  // bytes into the last group, and the remaining two bytes are 0, as they are for the short text
  // after it.
  struct Case {
    const char *text;
    Bytes uuid;
  } cases[] = {
      {"00112233-4455-6677-8899-AABBCCDDEEFF",
       {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
      {"00112233-4455-6677-8899-aabbccddeeff",
       {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
      // No hyphens: positions 8, 13, 18 and 23 are skipped all the same.
      {"00112233445566778899AABBCCDDEEFF",
       {0x33, 0x22, 0x11, 0x00, 0x56, 0x45, 0x88, 0x77, 0x9A, 0xAB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00, 0x00}},
      {"00112233-4455", {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    Boot b({"SmbiosSystemUpdater"}, std::string("Type1_UUID=") + c.text + "\n");
    b.Run();
    EXPECT_EQ(b.Uuid(), c.uuid) << c.text;
    auto data = b.DmiData();
    // The variable keeps the UUID at offset 152 in the record's byte order, not as text.
    EXPECT_EQ(Bytes(data->begin() + 152, data->begin() + 168), c.uuid) << c.text;
  }
}

TEST(SmbiosUpdaters, BoardIdStrapsNameTheBoardVersion) {
  const char *versions[] = {"VER.C", "VER.D", "VER.E", "VER.F"};
  for (int id = 0; id < 4; id++) {
    Boot b({"SmbiosBoardUpdater"}, "", [id](nlohmann::json &j) {
      // The high bit of the ID goes to the IO die line and the low bit to the CPU die line: ID 2
      // sets them to 1 and 0 and must give VER.E.
      j["devices"]["boardIdStraps"] = {{"ioDieGpioLine10", id >> 1}, {"cpuDieGpio1Line10", id & 1}};
    });
    b.Run();
    EXPECT_EQ(b.StringsOf(2)[2], versions[id]) << "board ID " << id;
    // The board updater on its own never creates the variable, so the version has to come out
    // right without it.
    EXPECT_FALSE(b.DmiData().has_value());
  }
}

TEST(SmbiosUpdaters, StoredVariableOfAnotherSize) {
  // Shorter: read and rewritten at its own size; fields beyond it reach the
  // record but are not remembered, and an empty field is not given to
  // UpdateString.
  {
    Boot b({"SmbiosSystemUpdater", "SmbiosOemStringUpdater"}, "Type1_Manufacturer=Short\nType11_String3=Third\n");
    // Zeros make every field empty except the one filled in next, at offset 38, which is the
    // product name.
    Bytes stored(300, 0);
    std::strcpy(reinterpret_cast<char *>(stored.data() + 38), "Remembered");
    b.s->Variables().Put(SMBIOS_DMI_DATA_VARIABLE_NAME, gSmbiosDmiDataGuid, kAttributes, stored);
    b.Run();
    EXPECT_EQ(b.DmiData()->size(), 300u);
    EXPECT_EQ(b.Field(0), "Short");
    EXPECT_EQ(b.StringsOf(1)[1], "Remembered");
    EXPECT_EQ(b.StringsOf(1)[2], "1.0") << "empty remembered field left alone";
    // The OEM string fields lie past byte 300, so nothing is remembered for the first two and they
    // keep the driver's defaults. The third comes straight from the region.
    EXPECT_EQ(b.StringsOf(11), (Strings{"$XXX0123456789", "$XXX0000", "Third"}));
  }
  // Longer: it cannot be read into 1004 bytes and is replaced.
  {
    Boot b({"SmbiosSystemUpdater"}, "");
    b.s->Variables().Put(SMBIOS_DMI_DATA_VARIABLE_NAME, gSmbiosDmiDataGuid, kAttributes, Bytes(1100, 'z'));
    b.Run();
    EXPECT_EQ(b.DmiData()->size(), size_t(SMBIOS_DMI_DATA_SIZE));
    // The placeholder, not a run of 'z', shows that nothing of the oversized variable was taken
    // over.
    EXPECT_EQ(b.StringsOf(1)[0], "XXXX");
  }
  // A remembered field without a NUL is used up to its 37th byte.
  {
    Boot b({"SmbiosChassisUpdater"}, "");
    Bytes stored(SMBIOS_DMI_DATA_SIZE, 'q');
    b.s->Variables().Put(SMBIOS_DMI_DATA_VARIABLE_NAME, gSmbiosDmiDataGuid, kAttributes, stored);
    b.Run();
    // Fields are 38 bytes apart and the last byte is kept for the NUL. With the whole variable
    // filled with 'q', a read without that limit would run on into the following fields.
    EXPECT_EQ(b.StringsOf(3)[1], std::string(37, 'q'));
  }
}

// `formatted` is the hex text of the bytes after the 4-byte record header, so the record's length
// is that byte count plus 4. It works on the board configuration and has to be called from a
// Boot's `edit`.
void SetType1(nlohmann::json &j, const std::string &formatted, const Strings &strings) {
  for (auto &r : j["smbios"]["records"]) {
    if (r["type"] == 1) {
      r["formatted"] = formatted;
      r["strings"] = strings;
    }
  }
}

void RemoveType(nlohmann::json &j, int type) {
  auto &records = j["smbios"]["records"];
  for (auto it = records.begin(); it != records.end();) {
    // Erasing invalidates the iterator, so the loop goes on from the one erase returns and steps
    // forward itself only when the record stays.
    it = ((*it)["type"] == type) ? records.erase(it) : it + 1;
  }
}

TEST(SmbiosUpdaters, Type1OfTheOldLayoutKeepsItsBytes) {
  Boot b({"SmbiosSystemUpdater"}, kFullRegion,
         [](nlohmann::json &j) { SetType1(j, "01 02 03 04", {"M", "P", "V", "S"}); });
  b.Run();
  const zv::SmbiosRecord *r = b.Record(1);
  ASSERT_NE(r, nullptr);
  // Four header bytes and four string numbers make 8, so the record ends exactly where the UUID
  // would begin. It must not be grown to make room.
  EXPECT_EQ(r->Header()->Length, 8);
  // The SKU number is in the region but has no place in this layout, so it is not added as a fifth
  // string.
  EXPECT_EQ(r->Strings(), (Strings{"Acme", "Desk 9", "1.2", "SYS-1"}));
  EXPECT_TRUE(b.s->Serial().Contains("has no UUID"));
  // Remembered all the same.
  auto data = b.DmiData();
  EXPECT_EQ((*data)[152], 0x33);
}

TEST(SmbiosUpdaters, MissingProtocolOrRecordUnloadsTheDriver) {
  // Type 11 is not in the list because its driver adds a record instead of changing an existing
  // one.
  for (int type : {1, 2, 3, 13}) {
    const char *driver = type == 1   ? "SmbiosSystemUpdater"
                         : type == 2 ? "SmbiosBoardUpdater"
                         : type == 3 ? "SmbiosChassisUpdater"
                                     : "SmbiosLangUpdater";
    Boot b({driver}, kFullRegion, [type](nlohmann::json &j) { RemoveType(j, type); });
    b.Run();
    auto image = b.s->Image(driver);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->status, EFI_NOT_FOUND) << driver;
    EXPECT_TRUE(image->unloaded) << driver;
    // This holds for the system updater too: it gives up before creating the variable.
    EXPECT_FALSE(b.DmiData().has_value()) << driver;
  }
}

TEST(SmbiosUpdaters, Type11IsRefusedWhenOneExists) {
  Boot b({"SmbiosSystemUpdater", "SmbiosOemStringUpdater"}, kFullRegion, [](nlohmann::json &j) {
    j["smbios"]["records"].push_back({{"type", 11}, {"handle", "0x0010"}, {"formatted", "01"}, {"strings", {"theirs"}}});
  });
  b.Run();
  auto image = b.s->Image("SmbiosOemStringUpdater");
  EXPECT_EQ(image->status, EFI_ALREADY_STARTED);
  EXPECT_TRUE(image->unloaded);
  // The record that was there first stays as it was, with none of the region's strings added.
  EXPECT_EQ(b.StringsOf(11), (Strings{"theirs"}));
  EXPECT_TRUE(b.s->Serial().Contains("AddSmbios11 Failed.Status: "));
}

// ------------------------------------------------------------------ type 13

void SetType13(nlohmann::json &j, const std::string &formatted, const Strings &strings) {
  for (auto &r : j["smbios"]["records"]) {
    if (r["type"] == 13) {
      r["formatted"] = formatted;
      r["strings"] = strings;
    }
  }
}

TEST(SmbiosUpdaters, LanguageRecord) {
  // Setup language 1 selects the second string, Chinese; 0, 2 and a missing or short OemConfig all
  // select the first. The live lists vary in length to show that the result is always the same two
  // languages, in the long or the abbreviated form the record already used.
  struct Case {
    const char *name;
    bool abbreviated;
    Strings live;
    int setupLanguage;  // -1: no OemConfig; -2: OemConfig of 900 bytes
    Strings strings;
    int current;
  } cases[] = {
      {"long, Chinese", false, {"en|US|iso8859-1", "fr|FR|iso8859-1", "zh|CN|unicode"}, 1,
       {"en|US|iso8859-1,0", "zh|CN|unicode,0"}, 2},
      {"long, English", false, {"en|US|iso8859-1", "fr|FR|iso8859-1", "zh|CN|unicode"}, 0,
       {"en|US|iso8859-1,0", "zh|CN|unicode,0"}, 1},
      {"abbreviated, 2", true, {"enUS", "frFR", "deDE", "zhCN", "jaJP", "koKR", "itIT", "esES"}, 2,
       {"enUS", "zhCN"}, 1},
      {"abbreviated, Chinese, shorter live", true, {"enUS"}, 1, {"enUS", "zhCN"}, 2},
      {"long, shorter live", false, {"en|US|iso8859-1"}, 1, {"en|US|iso8859-1,0", "zh|CN|unicode,0"}, 2},
      {"no OemConfig", false, {"en|US|iso8859-1", "zh|CN|unicode"}, -1, {"en|US|iso8859-1,0", "zh|CN|unicode,0"}, 1},
      {"short OemConfig", false, {"en|US|iso8859-1", "zh|CN|unicode"}, -2,
       {"en|US|iso8859-1,0", "zh|CN|unicode,0"}, 1},
  };
  for (const Case &c : cases) {
    char formatted[80];
    // One count byte, one flags byte, 15 zero bytes and the current language make 18, and with the
    // 4-byte header 22. The current language starts as 1, so a 2 afterwards can only have been set
    // by the driver.
    std::snprintf(formatted, sizeof(formatted), "%02X %02X 000000000000000000000000000000 01", unsigned(c.live.size()),
                  c.abbreviated ? 1u : 0u);
    Boot b({"SmbiosLangUpdater"}, "", [&](nlohmann::json &j) { SetType13(j, formatted, c.live); });
    if (c.setupLanguage != -1) {
      Bytes config(c.setupLanguage == -2 ? 900 : OEM_CONFIG_SIZE, 0);
      if (c.setupLanguage >= 0) config[OEM_CONFIG_SETUP_LANGUAGE] = uint8_t(c.setupLanguage);
      b.s->Variables().Put(OEM_CONFIG_VARIABLE_NAME, gOemConfigGuid, kAttributes, config);
    }
    b.Run();
    const zv::SmbiosRecord *r = b.Record(13);
    ASSERT_NE(r, nullptr) << c.name;
    EXPECT_EQ(r->handle, 4) << c.name;
    EXPECT_EQ(r->Strings(), c.strings) << c.name;
    const uint8_t *bytes = r->bytes.get();
    EXPECT_EQ(bytes[1], 22) << c.name;
    EXPECT_EQ(bytes[4], 2) << c.name;
    EXPECT_EQ(bytes[5], c.abbreviated ? 1 : 0) << c.name;
    // Byte 21 is the last byte of the record and counts strings from 1, so 2 means the second
    // string.
    EXPECT_EQ(bytes[21], c.current) << c.name;
    EXPECT_EQ(b.s->Image("SmbiosLangUpdater")->status, EFI_SUCCESS) << c.name;
    EXPECT_EQ(zv::Smbios(b.s->GetPlatform()).Table(), zv::Smbios(b.s->GetPlatform()).LiveTable())
        << c.name << ": the published table shows the rebuilt record";
  }
}

TEST(SmbiosUpdaters, ATooShortLanguageRecordIsLeftAlone) {
  // Six formatted bytes: neither byte 21 nor the 22-byte layout exists.
  Boot b({"SmbiosLangUpdater"}, "", [](nlohmann::json &j) { SetType13(j, "01 00", {"en|US|iso8859-1"}); });
  b.Run();
  EXPECT_EQ(b.s->Image("SmbiosLangUpdater")->status, EFI_UNSUPPORTED);
  const zv::SmbiosRecord *r = b.Record(13);
  ASSERT_NE(r, nullptr);
  // Still 4 header bytes plus the 2 given above: the driver refused before changing anything.
  EXPECT_EQ(r->Header()->Length, 6);
  EXPECT_EQ(r->Strings(), (Strings{"en|US|iso8859-1"}));
}

// ------------------------------------------------------------ with dmidecode

TEST(SmbiosUpdaters, DmidecodeReadsTheTableZvsimWritesOut) {
  const std::string dmidecode = zv::sim::FindTool("dmidecode");
  if (dmidecode.empty()) {
    GTEST_SKIP() << "dmidecode is not installed (Debian package dmidecode; scripts/setup.sh installs it)";
  }
  const fs::path dir = zv::sim::TemporaryFolder("smbios-updaters");
  // A chip image with the region text, and OemConfig choosing Chinese.
  zv::FlashImageRecipe recipe;
  recipe.dmiText = kFullRegion;
  Bytes image = zv::FlashImage::Make(recipe);
  {
    // The stream is a temporary, so the file is flushed and closed by the end of this statement,
    // before the tool opens it.
    std::ofstream(dir / "chip.bin", std::ios::binary).write(reinterpret_cast<const char *>(image.data()), image.size());
  }
  std::vector<std::string> args = {"boot"};
  args.insert(args.end(), kAll.begin(), kAll.end());
  for (const char *a : {"--until", "ready-to-boot"}) args.push_back(a);
  args.push_back("--flash");
  args.push_back((dir / "chip.bin").string());
  args.push_back("--vars");
  args.push_back((dir / "vars.json").string());
  args.push_back("--smbios");
  args.push_back((dir / "smbios.bin").string());
  args.push_back("--report");
  args.push_back((dir / "report.json").string());
  // The first run has to start without stored variables. The second is given the same path and
  // finds what the first one saved there.
  fs::remove(dir / "vars.json");
  // Two boots: the first creates SmbiosDmiData, the second uses it all.
  // Each of the four DMI-reading drivers reads the region once; every value
  // the region gives is written to SmbiosDmiData field by field (UUID, five
  // type 1, four type 2, four type 3 and three type 11 fields), and the
  // first boot creates the variable besides.
  for (int boot = 0; boot < 2; boot++) {
    zv::sim::Outcome run = zv::sim::RunZvsim(args);
    ASSERT_EQ(run.code, 0) << run.err << run.out;
    nlohmann::json report = nlohmann::json::parse(std::ifstream(dir / "report.json"));
    // Each report covers its own run alone, so the counts below do not add up over the two boots.
    ASSERT_EQ(report["boots"].size(), 1u);
    const nlohmann::json &counts = report["boots"][0];
    uint64_t dmiReads = 0, otherReads = 0, dmiDataWrites = 0, otherWrites = 0;
    // Only a read of the whole DMI region counts as expected. A partial read, another region or
    // another kind of call lands in `otherReads`, which must stay 0.
    for (const auto &call : counts["flashCalls"]) {
      (call["region"] == "DMI region" && call["call"] == "Read" && call["length"] == FLASH_DMI_REGION_SIZE
           ? dmiReads
           : otherReads) += call["count"].get<uint64_t>();
    }
    for (const auto &write : counts["variableWrites"]) {
      (write["name"] == "SmbiosDmiData" ? dmiDataWrites : otherWrites) += write["writes"].get<uint64_t>();
    }
    EXPECT_EQ(dmiReads, 4u) << counts.dump();
    EXPECT_EQ(otherReads, 0u) << counts.dump();
    // 1 + 5 + 4 + 4 + 3 is 17. The second boot gets the same values as the first and still makes
    // all 17 writes, so a field is written even when it has not changed.
    EXPECT_EQ(dmiDataWrites, boot == 0 ? 18u : 17u) << counts.dump();
    EXPECT_EQ(otherWrites, 0u) << counts.dump();
    EXPECT_NE(run.out.find("flash calls: Read x4 (DMI region x4)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(boot == 0 ? "variable writes: SmbiosDmiData x18" : "variable writes: SmbiosDmiData x17"),
              std::string::npos)
        << run.out;
  }
  // The dump file is decoded in place of the host's own table. Joining stderr to stdout matters
  // for the last loop, which could not see complaints printed there otherwise.
  zv::sim::Outcome decoded = zv::sim::RunCommand("'" + dmidecode + "' --from-dump '" + (dir / "smbios.bin").string() + "' 2>&1");
  ASSERT_EQ(decoded.code, 0) << decoded.out;
  const std::string &text = decoded.out;
  // Each line is looked for anywhere in the output, not under a particular record. The UUID is in
  // lower case because dmidecode prints it so, and it reads as in the region only if the byte
  // order in the record is right.
  for (const char *line : {"Manufacturer: Acme", "Product Name: Desk 9", "Serial Number: SYS-1",
                           "UUID: 00112233-4455-6677-8899-aabbccddeeff", "SKU Number: SKU-1",
                           "Manufacturer: Acme Boards", "Product Name: MB-9", "Version: VER.C", "Asset Tag: MB-AT",
                           "Version: CH-1", "Serial Number: CH-SN", "String 1: OEM one", "String 3: OEM three",
                           "Installable Languages: 2", "en|US|iso8859-1,0", "zh|CN|unicode,0",
                           "Currently Installed Language: en|US|iso8859-1,0"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  for (const char *complaint : {"Invalid", "invalid", "Wrong", "truncated", "<BAD INDEX>", "Bad checksum"}) {
    EXPECT_EQ(text.find(complaint), std::string::npos) << complaint << "\n" << text;
  }
}

}  // namespace
