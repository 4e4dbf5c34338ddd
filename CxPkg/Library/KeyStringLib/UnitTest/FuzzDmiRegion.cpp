// The DMI region's text as the flash holds it: any bytes. The key lookup
// runs over the text (NUL-terminated, as the builders hand it over) with
// every key, against the value read off the bytes here; then the region is
// put in the chip and the four table builders read it, the first byte
// choosing whether the rest of the region is 0x00 or 0xFF (erased), whether
// the flash read fails and which pool allocation fails.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <Fuzz/FuzzDxeLibraries.h>
#include <StandIns/Flash/Flash.h>

#include <Uefi.h>
#include <FlashMap.h>
#include <Library/KeyStringLib.h>

namespace {

const char *const kKeys[] = {
    "Type1_Manufacturer", "Type1_ProductName", "Type1_Version",  "Type1_SerialNumber", "Type1_UUID",
    "Type1_SKUNumber",    "Type2_Manufacturer", "Type2_Product", "Type2_Version",      "Type2_SerialNumber",
    "Type2_AssetTag",     "Type2_SKUNumber",   "Type3_Version",  "Type3_SerialNumber", "Type3_AssetTag",
    "Type3_SKUNumber",    "Type11_String1",    "Type11_String2", "Type11_String3",
};

// The lookup's answer from the text's bytes: the value after the first
// occurrence of the key and one separator, up to CR, LF or the end.
bool Expected(const std::string &text, const std::string &key, std::string &value) {
  const size_t at = text.find(key);
  if (at == std::string::npos || at + key.size() >= text.size()) {
    return false;
  }
  const size_t start = at + key.size() + 1;
  const size_t end = text.find_first_of("\r\n", start);
  value = text.substr(start, (end == std::string::npos ? text.size() : end) - start);
  return value.size() < KEY_VALUE_BUFFER_SIZE;
}

void CheckLookups(const uint8_t *data, size_t size) {
  // The text ends at its first NUL, as the region's does.
  const size_t length = strnlen(reinterpret_cast<const char *>(data), size);
  const std::string text(reinterpret_cast<const char *>(data), length);
  auto copy = zv::fuzz::ExactCopy(reinterpret_cast<const uint8_t *>(text.c_str()), length + 1);
  for (const char *key : kKeys) {
    CHAR8 buffer[KEY_VALUE_BUFFER_SIZE];
    std::memset(buffer, 0x5A, sizeof(buffer));
    UINT32 got = 0xFFFFFFFF;
    CHAR8 *value = GetInitKeyString(reinterpret_cast<CHAR8 *>(copy.get()), const_cast<CHAR8 *>(key), buffer, &got);
    std::string expected;
    const bool found = Expected(text, key, expected);
    if ((value != nullptr) != found) {
      std::abort();
    }
    if (value != nullptr && (value != buffer || got != expected.size() || buffer[got] != '\0' ||
                             std::memcmp(buffer, expected.data(), got) != 0)) {
      std::abort();
    }
    if (value == nullptr && got != 0xFFFFFFFF) {
      std::abort();  // the length is written on success only
    }
  }
}

using Builder = EFI_STATUS(EFIAPI *)(CfgPara *);

struct BuilderCase {
  Builder build;
  uint8_t slots;  // bit n: the builder owns slot n
};

const BuilderCase kBuilders[] = {
    {UpdateType1StringInfoTables, 0x5F},
    {UpdateType2StringInfoTables, 0x5F},
    {UpdateType3StringInfoTables, 0x5F},
    {Type11GetDateFromDmi, 0x07},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zv::fuzz::FuzzPlatform &fp = zv::fuzz::FuzzPlatform::Get();
  zv::Platform &platform = fp.GetPlatform();
  fp.Once([&] { zv::fuzz::RunDxeLibraryConstructors(fp); });
  if (size < 1) {
    return 0;
  }
  const uint8_t flags = data[0];
  const bool erasedTail = (flags & 1) != 0;
  const bool readFails = (flags & 0x06) == 0x06;
  const bool poolFails = (flags & 0x18) != 0;
  const uint64_t poolSkip = ((flags >> 3) & 3) - 1;  // the region's buffer or the work buffer
  const size_t regionSize = std::min<size_t>(size - 1, FLASH_DMI_REGION_SIZE);

  zv::fuzz::FuzzPlatform::Guard([&] {
    fp.GetBoard().GetClock().SetBudget(fp.GetBoard().GetClock().Now() + 3600 * zv::kSecond);
    CheckLookups(data + 1, regionSize);

    std::vector<uint8_t> &chip = zv::FlashChipOf(fp.GetBoard()).MutableContents();
    std::memset(&chip[FLASH_DMI_REGION_OFFSET], erasedTail ? 0xFF : 0x00, FLASH_DMI_REGION_SIZE);
    std::memcpy(&chip[FLASH_DMI_REGION_OFFSET], data + 1, regionSize);

    for (const BuilderCase &c : kBuilders) {
      zv::fuzz::NoLeaks noLeaks;
      CfgPara table;
      std::memset(&table, 0xA5, sizeof(table));
      if (readFails) {
        zv::FlashChipOf(fp.GetBoard()).InjectReadFailure();
      }
      if (poolFails) {
        platform.Memory().InjectAllocationFailure("", poolSkip);
      }
      const EFI_STATUS status = c.build(&table);
      platform.Memory().ClearAllocationFailure();
      zv::FlashChipOf(fp.GetBoard()).ClearFaults();
      for (int slot = 0; slot < 7; slot++) {
        const CHAR8 *field = table.Slot[slot];
        if ((c.slots & (1u << slot)) == 0) {
          // Not the builder's: untouched.
          for (int i = 0; i < CFG_PARA_FIELD_SIZE; i++) {
            if (static_cast<uint8_t>(field[i]) != 0xA5) {
              std::abort();
            }
          }
        } else if (strnlen(field, CFG_PARA_FIELD_SIZE) == CFG_PARA_FIELD_SIZE) {
          std::abort();  // every slot of the builder holds a terminated value
        }
      }
      if ((readFails || (poolFails && poolSkip <= 1)) && status == EFI_SUCCESS) {
        std::abort();
      }
    }
  });
  return 0;
}
