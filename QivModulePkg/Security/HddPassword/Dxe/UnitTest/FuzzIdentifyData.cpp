// IDENTIFY DEVICE data as a drive returns it: any 512 bytes (shorter inputs
// are padded with zeros). The security state takes only 0 or 1 in its
// fields; the model name ends within its 41 cells (a model of NUL bytes
// reads as an empty name).
#include "FuzzDiskLock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  uint8_t identify[ATA_IDENTIFY_SIZE] = {};
  std::memcpy(identify, data, size < sizeof identify ? size : sizeof identify);
  auto copy = zv::fuzz::ExactCopy(identify, sizeof identify);
  HDD_PASSWORD_CONFIG config;
  std::memset(&config, 0xA5, sizeof config);
  GetSecurityStatus(copy.get(), &config);
  const UINT16 fields[] = {config.Supported, config.Enabled, config.Locked, config.Frozen,
                           config.CountExpired, config.UserStatus, config.MasterStatus};
  for (UINT16 f : fields) {
    if (f > 1) std::abort();
  }
  CHAR16 model[41];
  std::memset(model, 0xA5, sizeof model);
  GetModelName(copy.get(), model);
  size_t length = 0;
  while (length < 41 && model[length] != 0) length++;
  if (length > 40) std::abort();
  return 0;
}
