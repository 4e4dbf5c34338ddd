// HddPassword as the driver reads it back: any bytes, of any size. The
// lookup of a drive's record and a save for that drive run over it; the
// save's result must be whole records, all of this boot.
#include "FuzzDiskLock.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  disklock::fuzz::Harness &h = disklock::fuzz::Harness::Get();
  zv::Platform &platform = zv::fuzz::FuzzPlatform::Get().GetPlatform();
  zv::fuzz::FuzzPlatform::Guard([&] {
    zv::fuzz::NoLeaks noLeaks;
    platform.Variables().Set(HDD_PASSWORD_VARIABLE_NAME, &gDrivePasswordVariableGuid, 0, 0, nullptr);
    if (size != 0) {
      platform.Variables().Put(HDD_PASSWORD_VARIABLE_NAME, gDrivePasswordVariableGuid, HDD_PASSWORD_VARIABLE_ATTRIBUTES,
                               std::vector<uint8_t>(data, data + size));
    }
    CHAR16 found[HDD_PASSWORD_BYTES + 1];
    std::memset(found, 0xA5, sizeof found);
    const EFI_STATUS lookup = LookupStoredPassword(&h.drive, found);
    if (lookup == EFI_SUCCESS && found[HDD_PASSWORD_MAX_LENGTH + 1] != 0xA5A5) std::abort();
    if (lookup == EFI_NOT_FOUND && found[0] != 0xA5A5) std::abort();  // left untouched

    CHAR16 password[] = u"FuzzPassword";
    if (SaveDrivePasswordRecord(h.controller, h.drive.SubClass, h.drive.Port, h.drive.PortMultiplierPort, password,
                                sizeof password) == EFI_SUCCESS) {
      UINTN savedSize = 0;
      platform.Variables().Get(HDD_PASSWORD_VARIABLE_NAME, &gDrivePasswordVariableGuid, nullptr, &savedSize, nullptr);
      std::vector<uint8_t> saved(savedSize);
      if (savedSize == 0 || savedSize % sizeof(HDD_PASSWORD_RECORD) != 0 ||
          EFI_ERROR(platform.Variables().Get(HDD_PASSWORD_VARIABLE_NAME, &gDrivePasswordVariableGuid, nullptr,
                                             &savedSize, saved.data()))) {
        std::abort();
      }
      for (size_t at = 0; at < saved.size(); at += sizeof(HDD_PASSWORD_RECORD)) {
        HDD_PASSWORD_RECORD record;
        std::memcpy(&record, saved.data() + at, sizeof record);
        if (record.BootTag != mHddBootTag) std::abort();
      }
    }
    if (password[0] != 0) std::abort();  // the caller's copy is wiped, whatever the result
  });
  return 0;
}
