// The type 13 record the language updater finds in the SMBIOS table: any
// formatted part (4 to 255 bytes) and any strings, as long as the record is
// one the SMBIOS service takes (its language count and current language
// name strings it has). Byte 0 chooses OemConfig (absent, short, or with
// the setup language of bits 2-3) and a pool allocation that fails; byte 1
// is the formatted length; then the formatted bytes after the header; the
// rest, split at NULs, the strings.
//
// The record comes out rebuilt (two languages of the record's format, the
// chosen one current) and published, or, when the updater fails, as it was.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <Fuzz/FuzzDxeLibraries.h>
#include <StandIns/Smbios/SmbiosTable.h>

#include <Uefi.h>
#include <OemConfig.h>
#include <Library/UefiBootServicesTableLib.h>

EFI_STATUS EFIAPI SmbiosLangUpdaterInfo(VOID);

namespace {

constexpr UINT32 kAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

EFI_SMBIOS_PROTOCOL *gSmbios = nullptr;

const zv::SmbiosRecord *Type13(zv::Platform &platform) {
  for (const zv::SmbiosRecord *r : zv::Smbios(platform).Records()) {
    if (r->Type() == 13) {
      return r;
    }
  }
  return nullptr;
}

void RemoveType13(zv::Platform &platform) {
  while (const zv::SmbiosRecord *r = Type13(platform)) {
    if (gSmbios->Remove(gSmbios, r->handle) != EFI_SUCCESS) {
      std::abort();
    }
  }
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
  });
  if (size < 2) {
    return 0;
  }
  const uint8_t flags = data[0];
  const size_t length = std::max<size_t>(data[1], sizeof(SMBIOS_STRUCTURE));
  std::vector<uint8_t> formatted = {13, static_cast<uint8_t>(length), 0xFE, 0xFF};
  size_t at = 2;
  while (formatted.size() < length) {
    formatted.push_back(at < size ? data[at++] : 0);
  }
  std::vector<std::string> strings;
  std::string current;
  for (; at < size; at++) {
    if (data[at] != 0) {
      current.push_back(static_cast<char>(data[at]));
    } else if (!current.empty()) {
      strings.push_back(current);
      current.clear();
    }
  }
  if (!current.empty()) {
    strings.push_back(current);
  }
  // What the service takes: no count or current language past the strings.
  if (length > 4 && formatted[4] > strings.size()) {
    formatted[4] = static_cast<uint8_t>(strings.size());
  }
  if (length > 0x15 && formatted[0x15] > strings.size()) {
    formatted[0x15] = static_cast<uint8_t>(strings.size());
  }
  const std::vector<uint8_t> record = zv::SmbiosRecordBytes(formatted, strings);

  // OemConfig: bits 0-1: 0 absent, 1 of 900 bytes, else whole; bits 2-3:
  // the setup language. Bits 4-5: the pool allocation that fails (0: none).
  const int config = flags & 3;
  const uint8_t language = (flags >> 2) & 3;
  const int failing = (flags >> 4) & 3;

  zv::fuzz::FuzzPlatform::Guard([&] {
    zv::fuzz::NoLeaks noLeaks;
    RemoveType13(platform);
    EFI_SMBIOS_HANDLE handle = SMBIOS_HANDLE_PI_RESERVED;
    std::vector<uint8_t> added = record;
    if (gSmbios->Add(gSmbios, nullptr, &handle, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(added.data())) !=
        EFI_SUCCESS) {
      std::abort();
    }
    reinterpret_cast<SMBIOS_STRUCTURE *>(added.data())->Handle = handle;
    const std::vector<uint8_t> before = zv::Smbios(platform).Table();
    platform.Variables().Set(OEM_CONFIG_VARIABLE_NAME, &gOemConfigGuid, 0, 0, nullptr);
    if (config != 0) {
      std::vector<uint8_t> bytes(config == 1 ? 900 : OEM_CONFIG_SIZE, 0);
      if (config != 1) {
        bytes[OEM_CONFIG_SETUP_LANGUAGE] = language;
      }
      platform.Variables().Put(OEM_CONFIG_VARIABLE_NAME, gOemConfigGuid, kAttributes, bytes);
    }
    if (failing != 0) {
      platform.Memory().InjectAllocationFailure("", failing - 1);
    }
    const EFI_STATUS status = SmbiosLangUpdaterInfo();
    platform.Memory().ClearAllocationFailure();

    const zv::SmbiosRecord *r = Type13(platform);
    if (r == nullptr || r->handle != handle) {
      std::abort();  // the record keeps its handle, whatever happened
    }
    if (EFI_ERROR(status)) {
      // Nothing changed: the live record (as added, under the handle the
      // service gave it) and the published table as before.
      if (r->size < added.size() || std::memcmp(r->bytes.get(), added.data(), added.size()) != 0 ||
          zv::Smbios(platform).Table() != before) {
        std::abort();
      }
      RemoveType13(platform);
      return;
    }
    const bool abbreviated = length > 5 && (formatted[5] & 1) != 0;
    const std::vector<std::string> expected = abbreviated ? std::vector<std::string>{"enUS", "zhCN"}
                                                          : std::vector<std::string>{"en|US|iso8859-1,0", "zh|CN|unicode,0"};
    const bool chinese = config >= 2 && language == 1 && failing != 1;
    const uint8_t *bytes = r->bytes.get();
    if (bytes[1] != 22 || bytes[4] != 2 || bytes[21] != (chinese ? 2 : 1) || r->Strings() != expected ||
        std::memcmp(bytes + 5, record.data() + 5, 16) != 0) {
      std::abort();
    }
    if (zv::Smbios(platform).Table() != zv::Smbios(platform).LiveTable()) {
      std::abort();  // the published table shows the rebuilt record
    }
    RemoveType13(platform);
  });
  return 0;
}
