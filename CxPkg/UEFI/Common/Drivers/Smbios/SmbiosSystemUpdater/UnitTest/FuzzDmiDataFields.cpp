// SmbiosDmiData as the updaters find it in the variable store: any
// contents, any size, or none. Every text field the four DMI-reading
// updaters manage is updated into its record of the platform's SMBIOS table
// with a value from the input (a region value of up to 37 characters, or
// empty: the remembered one), then the UUID from a text of the input.
//
// Input: byte 0 bit 0 set: no variable; bit 1 set: VariableInitialization
// first. Bytes 1 and 2: the variable's size (little-endian, modulo 1101);
// then its bytes (zero past the input's end); then per field a length byte
// (38 or more modulo 40: empty) and the value's bytes, NULs, CRs and LFs
// replaced, as a region value never holds them; the UUID text last.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <Fuzz/FuzzDxeLibraries.h>
#include <StandIns/Smbios/SmbiosTable.h>

#include <Uefi.h>
#include <Library/KeyStringLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <SmbiosDmiData.h>

EFI_STATUS EFIAPI VariableInitialization(UINT8 *Buffer);
EFI_STATUS EFIAPI UpdateType1Uuid(UINT8 *Buffer, CfgPara *Table, SMBIOS_TABLE_TYPE1 *Record, CHAR8 *UuidText);

namespace {

constexpr UINT32 kAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr size_t kLargest = 1100;

struct Field {
  uint8_t type;
  UINTN string;
  size_t offset;
};

const Field kFields[] = {
    {1, 1, OFFSET_OF(SMBIOS_DMI_DATA, Type1_Manufacturer)},  {1, 2, OFFSET_OF(SMBIOS_DMI_DATA, Type1_ProductName)},
    {1, 3, OFFSET_OF(SMBIOS_DMI_DATA, Type1_Version)},       {1, 4, OFFSET_OF(SMBIOS_DMI_DATA, Type1_SerialNumber)},
    {1, 5, OFFSET_OF(SMBIOS_DMI_DATA, Type1_SKUNumber)},     {2, 1, OFFSET_OF(SMBIOS_DMI_DATA, Type2_Manufacturer)},
    {2, 2, OFFSET_OF(SMBIOS_DMI_DATA, Type2_ProductName)},   {2, 4, OFFSET_OF(SMBIOS_DMI_DATA, Type2_SerialNumber)},
    {2, 5, OFFSET_OF(SMBIOS_DMI_DATA, Type2_AssetTag)},      {3, 2, OFFSET_OF(SMBIOS_DMI_DATA, Type3_Version)},
    {3, 3, OFFSET_OF(SMBIOS_DMI_DATA, Type3_SerialNumber)},  {3, 4, OFFSET_OF(SMBIOS_DMI_DATA, Type3_AssetTag)},
    {3, 5, OFFSET_OF(SMBIOS_DMI_DATA, Type3_SKUNumber)},     {11, 1, OFFSET_OF(SMBIOS_DMI_DATA, Type11_String1)},
    {11, 2, OFFSET_OF(SMBIOS_DMI_DATA, Type11_String2)},     {11, 3, OFFSET_OF(SMBIOS_DMI_DATA, Type11_String3)},
};

struct Reader {
  const uint8_t *data;
  size_t size;
  size_t at = 0;
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  // A region value: up to 37 bytes, none of them NUL, CR or LF.
  std::string Value() {
    const unsigned length = Byte() % 40;
    std::string value;
    for (unsigned i = 0; i < length && length < CFG_PARA_FIELD_SIZE; i++) {
      uint8_t c = Byte();
      value.push_back(static_cast<char>(c == 0 || c == '\r' || c == '\n' ? ' ' : c));
    }
    return value;
  }
};

EFI_SMBIOS_HANDLE gHandles[12];
EFI_SMBIOS_PROTOCOL *gSmbios = nullptr;

std::string StringOf(zv::Platform &platform, const Field &f) {
  return zv::Smbios(platform).Find(gHandles[f.type])->Strings().at(f.string - 1);
}

std::vector<uint8_t> *Stored(zv::Platform &platform) {
  const zv::Variable *v = platform.Variables().Find(SMBIOS_DMI_DATA_VARIABLE_NAME, gSmbiosDmiDataGuid);
  return v == nullptr ? nullptr : const_cast<std::vector<uint8_t> *>(&v->data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zv::fuzz::FuzzPlatform &fp = zv::fuzz::FuzzPlatform::Get();
  zv::Platform &platform = fp.GetPlatform();
  fp.Once([&] {
    zv::fuzz::RunDxeLibraryConstructors(fp);
    if (EFI_ERROR(gBS->LocateProtocol(&gEfiSmbiosProtocolGuid, nullptr, reinterpret_cast<VOID **>(&gSmbios)))) {
      std::abort();
    }
    // The board's types 1, 2 and 3, and a type 11 record as the OEM-string
    // updater adds it.
    for (uint8_t type : {1, 2, 3}) {
      EFI_SMBIOS_HANDLE handle = SMBIOS_HANDLE_PI_RESERVED;
      EFI_SMBIOS_TYPE t = type;
      EFI_SMBIOS_TABLE_HEADER *record = nullptr;
      if (gSmbios->GetNext(gSmbios, &handle, &t, &record, nullptr) != EFI_SUCCESS) {
        std::abort();
      }
      gHandles[type] = handle;
    }
    std::vector<uint8_t> type11 = zv::SmbiosRecordBytes({11, 5, 0, 0, 3}, {"$XXX0123456789", "$XXX0000", "$XXX0000"});
    gHandles[11] = SMBIOS_HANDLE_PI_RESERVED;
    if (gSmbios->Add(gSmbios, nullptr, &gHandles[11], reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(type11.data())) !=
        EFI_SUCCESS) {
      std::abort();
    }
  });
  if (size < 3) {
    return 0;
  }
  Reader in{data, size};
  const uint8_t flags = in.Byte();
  const size_t varSize = (in.Byte() | size_t{in.Byte()} << 8) % (kLargest + 1);
  std::vector<uint8_t> stored(varSize);
  for (uint8_t &b : stored) {
    b = in.Byte();
  }

  zv::fuzz::FuzzPlatform::Guard([&] {
    zv::fuzz::NoLeaks noLeaks;
    platform.Variables().Set(SMBIOS_DMI_DATA_VARIABLE_NAME, &gSmbiosDmiDataGuid, 0, 0, nullptr);
    if ((flags & 1) == 0 && varSize != 0) {
      platform.Variables().Put(SMBIOS_DMI_DATA_VARIABLE_NAME, gSmbiosDmiDataGuid, kAttributes, stored);
    }
    UINT8 buffer[SMBIOS_DMI_DATA_SIZE];
    if ((flags & 2) != 0) {
      VariableInitialization(buffer);
      const std::vector<uint8_t> *now = Stored(platform);
      // Created when it could not be read (absent or too large); else kept.
      if (now == nullptr || (now->size() != SMBIOS_DMI_DATA_SIZE && now->size() != varSize)) {
        std::abort();
      }
    }
    const size_t refusalsBefore = zv::Smbios(platform).Refusals().size();

    for (const Field &f : kFields) {
      std::string value = in.Value();
      const std::string before = StringOf(platform, f);
      const std::vector<uint8_t> *now = Stored(platform);
      const std::vector<uint8_t> variable = now ? *now : std::vector<uint8_t>();
      const bool readable = now != nullptr && now->size() <= SMBIOS_DMI_DATA_SIZE;
      EFI_SMBIOS_HANDLE handle = gHandles[f.type];
      UINTN number = f.string;
      UpdateDmiDataField(buffer, gSmbios, &handle, &number, value.data(), f.offset, "FuzzDmiDataFields", "field");

      const std::string after = StringOf(platform, f);
      const std::vector<uint8_t> *then = Stored(platform);
      if ((now == nullptr) != (then == nullptr) || (then != nullptr && then->size() != variable.size())) {
        std::abort();  // the variable keeps its size
      }
      if (!readable) {
        if (after != before || (then != nullptr && *then != variable)) {
          std::abort();  // nothing changes while the variable cannot be read
        }
        continue;
      }
      if (!value.empty()) {
        if (after != value) {
          std::abort();
        }
        if (f.offset + DMI_FIELD_SIZE <= variable.size()) {
          std::string field(reinterpret_cast<const char *>(then->data() + f.offset), DMI_FIELD_SIZE);
          if (field != value + std::string(DMI_FIELD_SIZE - value.size(), '\0')) {
            std::abort();  // remembered, the rest of the field zero
          }
        }
        continue;
      }
      // The remembered value: only a field inside the variable, up to a NUL
      // within its first 37 bytes; an empty one leaves the string.
      std::string remembered;
      if (f.offset + DMI_FIELD_SIZE <= variable.size()) {
        const char *field = reinterpret_cast<const char *>(variable.data() + f.offset);
        remembered.assign(field, strnlen(field, DMI_FIELD_SIZE - 1));
      }
      if (after != (remembered.empty() ? before : remembered) || *then != variable) {
        std::abort();
      }
    }
    if (zv::Smbios(platform).Refusals().size() != refusalsBefore) {
      std::abort();  // no empty or overlong string reached UpdateString
    }

    // The UUID, written through the live record.
    std::string uuid = in.Value();
    EFI_SMBIOS_HANDLE handle = SMBIOS_HANDLE_PI_RESERVED;
    EFI_SMBIOS_TYPE type = 1;
    EFI_SMBIOS_TABLE_HEADER *record = nullptr;
    if (gSmbios->GetNext(gSmbios, &handle, &type, &record, nullptr) != EFI_SUCCESS) {
      std::abort();
    }
    CfgPara table{};
    std::memcpy(table.Type1_UUID, uuid.c_str(), uuid.size() + 1);
    const std::vector<uint8_t> *now = Stored(platform);
    const size_t sizeBefore = now ? now->size() : 0;
    UpdateType1Uuid(buffer, &table, reinterpret_cast<SMBIOS_TABLE_TYPE1 *>(record), table.Type1_UUID);
    const std::vector<uint8_t> *then = Stored(platform);
    if ((now == nullptr) != (then == nullptr) || (then != nullptr && then->size() != sizeBefore)) {
      std::abort();
    }
  });
  return 0;
}
