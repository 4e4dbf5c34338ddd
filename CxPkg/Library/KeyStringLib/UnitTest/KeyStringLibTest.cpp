// The DMI region's text: the key lookup over a table of texts, and the four
// table builders reading the region from the chip, with the chip failing,
// the pool failing, an erased or unterminated region.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "FakeFirmware.h"

#include <FlashMap.h>
#include <Library/KeyStringLib.h>

namespace {

// Runs one lookup and folds the outcome into a string, so a table row can expect "<absent>" where
// the function returns null. A found value must come back in the caller's buffer with a length
// equal to its strlen.
std::string Lookup(std::string text, const char *key, int *length = nullptr) {
  text.push_back('\0');
  CHAR8 buffer[KEY_VALUE_BUFFER_SIZE];
  // The fill is non-zero, so a value stored without its terminator runs on into 0x5A bytes and
  // fails the length or text comparison instead of passing by luck.
  std::memset(buffer, 0x5A, sizeof(buffer));
  // A marker no real length here reaches; finding it intact after a null return proves that the
  // length was not written.
  UINT32 got = 0xDEAD;
  CHAR8 *value = GetInitKeyString(text.data(), const_cast<CHAR8 *>(key), buffer, &got);
  if (length) *length = value ? int(got) : -1;
  if (!value) {
    EXPECT_EQ(got, 0xDEADu) << "length written without a value";
    return "<absent>";
  }
  EXPECT_EQ(value, buffer);
  EXPECT_EQ(got, std::strlen(value));
  return value;
}

// One row: the region text, the key sought and the expected result, where the value "<absent>"
// stands for a null return and "" for a key found with nothing after it.
struct LookupCase {
  const char *name;
  std::string text;
  const char *key;
  std::string value;
};
// Must stay in the namespace of LookupCase, where googletest finds it by argument-dependent
// lookup; a failing row is then reported by its name.
void PrintTo(const LookupCase &c, std::ostream *os) { *os << c.name; }

// Messages go to the serial log of a small firmware stand-in.
class GetInitKeyStringTable : public ::testing::TestWithParam<LookupCase> {
 protected:
  fake::Firmware fw;
};

TEST_P(GetInitKeyStringTable, FindsTheValue) {
  const LookupCase &c = GetParam();
  EXPECT_EQ(Lookup(c.text, c.key), c.value);
}

// Lengths on both sides of two limits: a table slot takes 37 characters but not 38, and the lookup
// returns 49 but reports 50 as absent.
const std::string k37(37, 'a'), k38(38, 'b'), k49(49, 'c'), k50(50, 'd');

// The key is matched as a plain substring, and the one character after it is skipped whatever it
// is. So "Type2_Product" in "Type2_ProductName=Board" loses the N and gives "ame=Board", and a key
// followed directly by LF takes the next line as its value. With CR LF the CR is skipped and the
// LF ends an empty value.
INSTANTIATE_TEST_SUITE_P(
    Texts, GetInitKeyStringTable,
    ::testing::Values(
        LookupCase{"CrLf", "Type1_Manufacturer=Acme\r\nType1_Version=1.0\n", "Type1_Manufacturer", "Acme"},
        LookupCase{"Lf", "Type1_Manufacturer=Acme\r\nType1_Version=1.0\n", "Type1_Version", "1.0"},
        LookupCase{"CrOnly", "Type1_Version=2.0\rType1_SKUNumber=S\r", "Type1_Version", "2.0"},
        LookupCase{"Colon", "Type1_Version:1.0\n", "Type1_Version", "1.0"},
        LookupCase{"Blank", "Type1_Version 1.0\n", "Type1_Version", "1.0"},
        LookupCase{"BlanksKept", "Type1_Version=  1.0 \n", "Type1_Version", "  1.0 "},
        LookupCase{"KeyThenLf", "Type1_Manufacturer\nType1_SerialNumber=7\n", "Type1_Manufacturer",
                   "Type1_SerialNumber=7"},
        LookupCase{"KeyThenCrLf", "Type1_Manufacturer\r\nType1_SerialNumber=7\n", "Type1_Manufacturer", ""},
        LookupCase{"LongerKey", "Type2_ProductName=Board\n", "Type2_Product", "ame=Board"},
        LookupCase{"NoLineEnd", "Type1_Version=1.0\nType1_SKUNumber=SKU9", "Type1_SKUNumber", "SKU9"},
        LookupCase{"Twice", "Type1_Version=first\nType1_Version=second\n", "Type1_Version", "first"},
        LookupCase{"NotAtLineStart", "xxType1_Version=1.0\n", "Type1_Version", "1.0"},
        LookupCase{"CaseSensitive", "type1_version=1.0\n", "Type1_Version", "<absent>"},
        LookupCase{"Missing", "Type1_Version=1.0\n", "Type1_SKUNumber", "<absent>"},
        LookupCase{"KeyAtTheEnd", "Type1_Version", "Type1_Version", "<absent>"},
        LookupCase{"KeyAndSeparatorAtTheEnd", "Type1_Version=", "Type1_Version", ""},
        LookupCase{"Value37", "Type1_Version=" + k37 + "\n", "Type1_Version", k37},
        LookupCase{"Value49", "Type1_Version=" + k49 + "\n", "Type1_Version", k49},
        LookupCase{"Value50", "Type1_Version=" + k50 + "\n", "Type1_Version", "<absent>"}));

TEST(GetInitKeyString, NullDataIsRefused) {
  fake::Firmware fw;
  CHAR8 buffer[KEY_VALUE_BUFFER_SIZE];
  // An arbitrary non-zero start value, which shows that the refusal leaves the length alone.
  UINT32 length = 7;
  EXPECT_EQ(GetInitKeyString(nullptr, const_cast<CHAR8 *>("Type1_Version"), buffer, &length), nullptr);
  EXPECT_EQ(length, 7u);
}

// ---------------------------------------------------------------- builders

using Builder = EFI_STATUS(EFIAPI *)(CfgPara *);

class Builders : public ::testing::Test {
 protected:
  fake::Firmware fw;

  // Puts the bytes at the start of the DMI region in the chip. The copy is unchecked, so they must
  // not exceed FLASH_DMI_REGION_SIZE; a shorter vector leaves the rest erased.
  void Region(const std::vector<uint8_t> &bytes) {
    auto &chip = fw.chip->MutableContents();
    std::memset(&chip[FLASH_DMI_REGION_OFFSET], 0xFF, FLASH_DMI_REGION_SIZE);
    std::memcpy(&chip[FLASH_DMI_REGION_OFFSET], bytes.data(), bytes.size());
    // What follows the region in the chip: text that must never be read.
    const char tail[] = "Type1_Version=beyond";
    // The terminator is left out, so an overrun is visible: a Type1_Version lookup that passes the
    // region's end would return "beyond" or append this text to its value.
    std::memcpy(&chip[FLASH_DMI_REGION_OFFSET + FLASH_DMI_REGION_SIZE], tail, sizeof(tail) - 1);
  }
  // Pads with zeros to the full region, so the text ends at a NUL unless it fills the region
  // exactly; longer text would overrun the vector.
  void Text(const std::string &text) {
    std::vector<uint8_t> bytes(FLASH_DMI_REGION_SIZE, 0);
    std::memcpy(bytes.data(), text.data(), text.size());
    Region(bytes);
  }
  // Runs a builder over a table whose every slot holds "stale".
  std::array<std::string, 7> Build(Builder builder, EFI_STATUS expected) {
    CfgPara table;
    // The marker tells a slot the builder leaves alone ("stale") from one it clears ("").
    for (auto &slot : table.Slot) std::strcpy(slot, "stale");
    EXPECT_EQ(builder(&table), expected);
    std::array<std::string, 7> slots;
    for (int i = 0; i < 7; i++) {
      // Checked ahead of the string conversion below, which relies on a NUL inside the slot.
      EXPECT_NE(std::memchr(table.Slot[i], 0, CFG_PARA_FIELD_SIZE), nullptr) << "slot " << i << " unterminated";
      slots[i] = table.Slot[i];
    }
    // Holds for failing runs too: each builder must release its buffer on whichever path it
    // returns.
    EXPECT_TRUE(fw.pool.empty()) << "pool left allocated";
    return slots;
  }
};

using Slots = std::array<std::string, 7>;

// One text serves all four builders, so a builder that picks up another type's keys shows a wrong
// value. Slot 5 stays "stale" for types 1 to 3, and type 11 touches just the first three slots.
// The last value, "O3", has no line end and stops at the NUL padding.
TEST_F(Builders, EachDriverFillsItsOwnSlots) {
  Text("Type1_Manufacturer=Acme\r\nType1_ProductName=Q17\r\nType1_Version=1.0\r\nType1_SerialNumber=SN1\r\n"
       "Type1_UUID=00112233-4455-6677-8899-AABBCCDDEEFF\r\nType1_SKUNumber=SKU\r\n"
       "Type2_Manufacturer=BoardCo\nType2_Product=MB\nType2_Version=ignored\nType2_SerialNumber=BSN\n"
       "Type2_AssetTag=BAT\nType2_SKUNumber=BSKU\n"
       "Type3_Version=C1\nType3_SerialNumber=CSN\nType3_AssetTag=CAT\nType3_SKUNumber=CSKU\n"
       "Type11_String1=O1\nType11_String2=O2\nType11_String3=O3");
  EXPECT_EQ(Build(UpdateType1StringInfoTables, EFI_SUCCESS),
            (Slots{"Acme", "Q17", "1.0", "SN1", "00112233-4455-6677-8899-AABBCCDDEEFF", "stale", "SKU"}));
  EXPECT_EQ(Build(UpdateType2StringInfoTables, EFI_SUCCESS),
            (Slots{"BoardCo", "MB", "ignored", "BSN", "BAT", "stale", "BSKU"}));
  // The text has no type 3 manufacturer or product, yet slots 0 and 1 come back empty, not
  // "stale".
  EXPECT_EQ(Build(UpdateType3StringInfoTables, EFI_SUCCESS), (Slots{"", "", "C1", "CSN", "CAT", "stale", "CSKU"}));
  EXPECT_EQ(Build(Type11GetDateFromDmi, EFI_SUCCESS), (Slots{"O1", "O2", "O3", "stale", "stale", "stale", "stale"}));
  EXPECT_EQ(fw.chip->Stats().reads > 0, true);
}

TEST_F(Builders, ValueLengths) {
  // 38 characters stop the type 2 builder at its serial number; 50 count as
  // absent and the builder goes on.
  Text("Type2_Manufacturer=" + k37 + "\nType2_Product=" + k50 + "\nType2_Version=v\nType2_SerialNumber=" + k38 +
       "\nType2_AssetTag=tag\nType2_SKUNumber=sku\n");
  // The product is empty because its 50 characters count as absent, while "v" after it is still
  // stored. The asset tag and SKU are in the text but stay empty, since the builder stopped at the
  // serial number.
  EXPECT_EQ(Build(UpdateType2StringInfoTables, EFI_BUFFER_TOO_SMALL), (Slots{k37, "", "v", "", "", "stale", ""}));
  EXPECT_NE(fw.Serial().find("[UpdateType2StringInfoTables]:["), std::string::npos) << fw.Serial();
  EXPECT_NE(fw.Serial().find("[GetInitKeyString]:["), std::string::npos) << fw.Serial();
  // 49 characters pass the lookup but not the slot, so this is an error where 50 would merely be
  // absent; the SKU "s" is then not reached.
  Text("Type3_Version=" + k49 + "\nType3_SKUNumber=s\n");
  EXPECT_EQ(Build(UpdateType3StringInfoTables, EFI_BUFFER_TOO_SMALL), (Slots{"", "", "", "", "", "stale", ""}));
}

TEST_F(Builders, TextEndsAtNulOrAfterTheRegion) {
  std::vector<uint8_t> bytes(FLASH_DMI_REGION_SIZE, 0);
  std::string before = "Type11_String1=one\n", after = "Type11_String2=two\n";
  std::memcpy(bytes.data(), before.data(), before.size());
  // The extra 1 leaves a single zero byte between the lines, enough to hide the second one.
  std::memcpy(bytes.data() + before.size() + 1, after.data(), after.size());
  Region(bytes);
  EXPECT_EQ(Build(Type11GetDateFromDmi, EFI_SUCCESS), (Slots{"one", "", "", "stale", "stale", "stale", "stale"}));

  // 4096 bytes without a NUL: a value running to the region's end stops there.
  std::vector<uint8_t> full(FLASH_DMI_REGION_SIZE, 'x');
  std::string line = "Type1_Version=abc";
  // Places the 17-character line at offset 4079, so its final "c" is the region's last byte;
  // reading on would give "abcType1_Version=beyond".
  std::memcpy(full.data() + FLASH_DMI_REGION_SIZE - line.size(), line.data(), line.size());
  Region(full);
  EXPECT_EQ(Build(UpdateType1StringInfoTables, EFI_SUCCESS), (Slots{"", "", "abc", "", "", "stale", ""}));

  // Erased: no key at all.
  Region(std::vector<uint8_t>(FLASH_DMI_REGION_SIZE, 0xFF));
  // An erased region is no error: the builder succeeds with empty slots, and a search running past
  // the end would put "beyond" in slot 2.
  EXPECT_EQ(Build(UpdateType1StringInfoTables, EFI_SUCCESS), (Slots{"", "", "", "", "", "stale", ""}));
}

TEST_F(Builders, FailuresLeaveTheSlotsEmpty) {
  // Gives each builder run below a value to find, so an empty slot there comes from the failure
  // and not from a missing key.
  Text("Type3_Version=C1\nType11_String1=O1\nType1_Manufacturer=M\nType2_Manufacturer=B\n");
  fw.readStatuses.push_back(EFI_DEVICE_ERROR);
  EXPECT_EQ(Build(UpdateType3StringInfoTables, EFI_DEVICE_ERROR), (Slots{"", "", "", "", "", "stale", ""}));
  EXPECT_NE(fw.Serial().find(" Flash read Error! in UpdateType3 \n"), std::string::npos);

  fw.failAllocations = true;
  EXPECT_EQ(Build(Type11GetDateFromDmi, EFI_OUT_OF_RESOURCES),
            (Slots{"", "", "", "stale", "stale", "stale", "stale"}));
  EXPECT_NE(fw.Serial().find("CompareBuff = NULL in Type11GetDateFromDmi \n"), std::string::npos);
  // Cleared so that the next case meets the missing protocol alone.
  fw.failAllocations = false;

  // Comes last because Text and Region write through fw.chip and cannot be used once it is gone.
  fw.chip.reset();  // no flash protocol
  EXPECT_EQ(Build(UpdateType1StringInfoTables, EFI_NOT_FOUND), (Slots{"", "", "", "", "", "stale", ""}));
  EXPECT_NE(fw.Serial().find("Flash LocateProtocol Error in UpdateType1StringInfo \n"), std::string::npos);
}

}  // namespace
