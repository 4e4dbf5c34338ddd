// The SysPd record as the driver reads it back from the variable store: any
// bytes, of any size, with any attributes. The first byte chooses which
// password the calls name and how the record is stored; the rest is the
// record. Every read path of the store runs over it (set, verify, counters,
// the status flag) with the clock failing, so no expiry dialog waits for a
// key; the day arithmetic the expiry uses runs directly on the record's
// dates.
#include <cstdint>
#include <cstring>
#include <vector>

#include <Fuzz/FuzzDxeLibraries.h>

#include <Uefi.h>
#include <Protocol/PasswordStore.h>
#include <Library/UefiBootServicesTableLib.h>
#include "LibraryConstructors.h"
#include "SysPassGuard.h"

EFI_STATUS EFIAPI SysPassGuardInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

PASSWORD_STORE_PROTOCOL *gStore = nullptr;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zv::fuzz::FuzzPlatform &fp = zv::fuzz::FuzzPlatform::Get();
  zv::Platform &platform = fp.GetPlatform();
  fp.Once([&] {
    EFI_HANDLE image = fp.Image();
    EFI_SYSTEM_TABLE *st = fp.SystemTable();
    zv::fuzz::RunDxeLibraryConstructors(fp);
    fp.Construct({UefiHiiServicesLibConstructor, SysPassGuardLibConstructor, SetupUiLibConstructor});
    if (EFI_ERROR(SysPassGuardInit(image, st)) ||
        EFI_ERROR(gBS->LocateProtocol(&gPasswordStoreProtocolGuid, nullptr, reinterpret_cast<VOID **>(&gStore)))) {
      std::abort();
    }
    platform.Rtc().SetFailure(true, false);
  });
  if (size < 1) {
    return 0;
  }
  const UINT32 which = data[0] & 1;
  const UINT32 attributes = (data[0] & 2) ? EFI_VARIABLE_BOOTSERVICE_ACCESS
                                          : EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                                EFI_VARIABLE_RUNTIME_ACCESS;
  const bool change = (data[0] & 4) != 0;
  std::vector<uint8_t> record(data + 1, data + size);

  zv::fuzz::FuzzPlatform::Guard([&] {
    zv::fuzz::NoLeaks noLeaks;
    platform.Variables().Set(SYS_PD_VARIABLE_NAME, &gSysPdVariableGuid, 0, 0, nullptr);
    if (!record.empty()) {
      platform.Variables().Put(SYS_PD_VARIABLE_NAME, gSysPdVariableGuid, attributes, record);
    }
    CHAR16 password[] = u"Fuzz1234";
    gStore->IsPasswordSet(which);
    gStore->VerifyPassword(which, password);
    gStore->GetRetryCount(which);
    gStore->GetPasswordStatusFlag();
    UINT8 *digest = nullptr;
    if (!EFI_ERROR(gStore->GetPasswordDigest(which, &digest)) && digest != nullptr) {
      gBS->FreePool(digest);
    }
    if (change) {
      gStore->UpdateRetryCount(which, data[0] >> 4);
      gStore->SetPassword(which, password);
      gStore->ClearPassword(which ^ 1);
    }
    if (record.size() == sizeof(SYS_PD)) {
      SYS_PD pd;
      std::memcpy(&pd, record.data(), sizeof pd);
      if (IsValidDate(&pd.SetDate0) && IsValidDate(&pd.SetDate1)) {
        DaysBetween(&pd.SetDate0, &pd.SetDate1);
      }
    }
  });
  return 0;
}
