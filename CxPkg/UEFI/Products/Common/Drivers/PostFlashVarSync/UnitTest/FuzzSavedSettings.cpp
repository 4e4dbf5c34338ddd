// The saved settings and the setup record as the driver finds them after an
// update: OEMBackupConfig and OemConfig of any size and contents. The first
// byte splits the input (how many bytes of the rest are the backup) and says
// whether OemConfig exists; the merge runs in the driver's entry, whose cold
// reset ends the input's run.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <Fuzz/FuzzDxeLibraries.h>

#include <Uefi.h>
#include <OemConfig.h>

EFI_STATUS EFIAPI PostFlashVarSyncEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zv::fuzz::FuzzPlatform &fp = zv::fuzz::FuzzPlatform::Get();
  zv::Platform &platform = fp.GetPlatform();
  fp.Once([&] { zv::fuzz::RunDxeLibraryConstructors(fp); });
  if (size < 1) {
    return 0;
  }
  const size_t backupSize = std::min<size_t>(data[0] & 0x7F, size - 1);
  const bool configPresent = (data[0] & 0x80) == 0;
  std::vector<uint8_t> backup(data + 1, data + 1 + backupSize);
  std::vector<uint8_t> config(data + 1 + backupSize, data + size);
  constexpr UINT32 kNv = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

  zv::fuzz::FuzzPlatform::Guard([&] {
    zv::fuzz::NoLeaks noLeaks;
    zv::VariableStore &variables = platform.Variables();
    variables.Set(OEM_BACKUP_CONFIG_VARIABLE_NAME, &gOemBackupConfigGuid, 0, 0, nullptr);
    variables.Set(OEM_CONFIG_VARIABLE_NAME, &gOemConfigGuid, 0, 0, nullptr);
    if (!backup.empty()) {
      variables.Put(OEM_BACKUP_CONFIG_VARIABLE_NAME, gOemBackupConfigGuid, kNv, backup);
    }
    if (configPresent && !config.empty()) {
      variables.Put(OEM_CONFIG_VARIABLE_NAME, gOemConfigGuid, kNv, config);
    }
    try {
      PostFlashVarSyncEntryPoint(fp.Image(), fp.SystemTable());
    } catch (const zv::ResetRequest &) {
      // The merge is done; the machine would start again.
    }
    // The record keeps its size.
    const zv::Variable *after = variables.Find(OEM_CONFIG_VARIABLE_NAME, gOemConfigGuid);
    if (configPresent && !config.empty() && (after == nullptr || after->data.size() != config.size())) {
      std::abort();
    }
  });
  return 0;
}
