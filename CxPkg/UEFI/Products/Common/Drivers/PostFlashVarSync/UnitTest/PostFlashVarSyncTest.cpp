// The saved-settings merge after an update: which bytes go where, what is
// kept when a step fails, and when the machine resets.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "FakeFirmware.h"

#include <Uefi.h>
#include <OemConfig.h>

// Runs the driver's entry point against a fake firmware whose variables, write status, resets and
// serial log the tests set up first and read back afterwards. Each row of the case table stores
// patterned backup and OemConfig bytes, calls the entry once, and checks the outcome against an
// untouched snapshot or against a merge worked out separately from kTargets. A second test drives
// one firmware through successive failures and looks for their messages in the log.
EFI_STATUS EFIAPI PostFlashVarSyncEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

using Bytes = std::vector<UINT8>;

// OEM_CONFIG offsets of backup bytes 0 to 18.
const UINT16 kTargets[19] = {0x0B7, 0x399, 0x39C, 0x39D, 0x39E, 0x39F, 0x3A0, 0x3AF, 0x3A1, 0x3A2,
                             0x3A3, 0x3A4, 0x3A5, 0x3A6, 0x3A7, 0x3A8, 0x3A9, 0x3AA, 0x3AB};

// Each byte tells its own index, so a misplaced one shows: byte 7 is 0xC7 and belongs at 0x3AF.
Bytes Backup(size_t size) {
  Bytes b(size);
  for (size_t i = 0; i < size; i++) b[i] = UINT8(0xC0 + i);
  return b;
}

// Neighbouring bytes differ, so a shifted or overwritten range shows up in the comparison; byte
// 0x399 is 921 * 7 modulo 256, that is 0x2F.
Bytes Config(size_t size) {
  Bytes c(size);
  for (size_t i = 0; i < size; i++) c[i] = UINT8(i * 7);
  return c;
}

struct MergeCase {
  const char *name;
  int backupSize;   // -1: none
  int configSize;   // -1: none
  EFI_STATUS setStatus;
  EFI_STATUS status;
  bool merged;      // OemConfig rewritten, backup deleted, cold reset
  size_t restored;  // backup bytes restored (the first ones)
};
// Failures name the case.
void PrintTo(const MergeCase &c, std::ostream *os) { *os << c.name; }

class PostFlashVarSyncMerge : public ::testing::TestWithParam<MergeCase> {
 protected:
  fake::Firmware fw;
};

TEST_P(PostFlashVarSyncMerge, Merges) {
  const MergeCase &c = GetParam();
  if (c.backupSize >= 0) fw.variables[u"OEMBackupConfig"] = Backup(c.backupSize);
  if (c.configSize >= 0) fw.variables[u"OemConfig"] = Config(c.configSize);
  fw.setVariableStatus = c.setStatus;
  // Taken after the set-up and before the call, so a case that must change nothing can compare all
  // variables at once.
  const auto before = fw.variables;

  EXPECT_EQ(PostFlashVarSyncEntryPoint(reinterpret_cast<EFI_HANDLE>(1), &fw.st), c.status);

  if (!c.merged) {
    EXPECT_EQ(fw.variables, before) << "nothing changes; the backup stays for the next boot";
    EXPECT_TRUE(fw.resets.empty());
    return;
  }
  EXPECT_EQ(fw.variables.count(u"OEMBackupConfig"), 0u);
  ASSERT_EQ(fw.resets.size(), 1u);
  EXPECT_EQ(fw.resets[0].type, EfiResetCold);

  const Bytes &config = fw.variables.at(u"OemConfig");
  ASSERT_EQ(config.size(), size_t(c.configSize)) << "the variable keeps its size";
  Bytes want = Config(c.configSize);
  for (size_t i = 0; i < c.restored; i++) {
    // Targets past the end of a short OemConfig are dropped. At size 0x3A5 the last offset is
    // 0x3A4, so backup bytes 7 and 12 to 18 go nowhere and the other 11 land.
    if (kTargets[i] < want.size()) want[kTargets[i]] = UINT8(0xC0 + i);
  }
  EXPECT_EQ(config, want);
}

// The sizes sit on both sides of each limit: 32 and 1023 bytes merge, 33 and 1024 give
// EFI_BUFFER_TOO_SMALL.
INSTANTIATE_TEST_SUITE_P(Cases, PostFlashVarSyncMerge, ::testing::Values(
  MergeCase{"NoBackup", -1, 1023, EFI_SUCCESS, EFI_NOT_FOUND, false, 0},
  MergeCase{"BackupLargerThan32Bytes", 33, 1023, EFI_SUCCESS, EFI_BUFFER_TOO_SMALL, false, 0},
  MergeCase{"NoOemConfig", 32, -1, EFI_SUCCESS, EFI_NOT_FOUND, false, 0},
  MergeCase{"OemConfigLargerThan1023Bytes", 32, 1024, EFI_SUCCESS, EFI_BUFFER_TOO_SMALL, false, 0},
  MergeCase{"WriteFails", 32, 1023, EFI_WRITE_PROTECTED, EFI_WRITE_PROTECTED, false, 0},
  MergeCase{"Merged", 32, 1023, EFI_SUCCESS, EFI_SUCCESS, true, 19},
  MergeCase{"NineteenByteBackup", 19, 1023, EFI_SUCCESS, EFI_SUCCESS, true, 19},
  MergeCase{"ShortBackupRestoresWhatItHolds", 10, 1023, EFI_SUCCESS, EFI_SUCCESS, true, 10},
  MergeCase{"ShortOemConfigKeepsItsSize", 32, 0x3A5, EFI_SUCCESS, EFI_SUCCESS, true, 19}),
  [](const auto &info) { return std::string(info.param.name); });

TEST(PostFlashVarSyncMergeMessages, FailuresAreLogged) {
  fake::Firmware fw;
  // The usual boot has nothing saved and says so only at the information level.
  EXPECT_EQ(PostFlashVarSyncEntryPoint(nullptr, &fw.st), EFI_NOT_FOUND);
  EXPECT_EQ(fw.Serial(), "");

  fw.variables[u"OEMBackupConfig"] = Backup(32);
  EXPECT_EQ(PostFlashVarSyncEntryPoint(nullptr, &fw.st), EFI_NOT_FOUND);
  EXPECT_NE(fw.Serial().find("[PostFlashVarSyncEntryPoint]:["), std::string::npos);
  EXPECT_NE(fw.Serial().find("L] Get OemConfig variable Fail! Status = Not Found"), std::string::npos);

  // The backup is still there from the failed call above, so adding OemConfig takes the flow as
  // far as the write, which now fails.
  fw.variables[u"OemConfig"] = Config(1023);
  fw.setVariableStatus = EFI_DEVICE_ERROR;
  PostFlashVarSyncEntryPoint(nullptr, &fw.st);
  EXPECT_NE(fw.Serial().find("Sync backup Config variable Fail! Status = Device Error"), std::string::npos);
}

}  // namespace
