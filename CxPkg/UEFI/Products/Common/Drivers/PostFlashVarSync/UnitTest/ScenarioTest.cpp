// The saved-settings merge on the host platform with the real image: one
// merge and a cold reset when a backup is there, nothing on other boots,
// and the backup kept for the next boot when OemConfig cannot be read.
#include <gtest/gtest.h>

#include <vector>

#include <Core/Scenario.h>

#include <OemConfig.h>

namespace {

constexpr UINT32 kAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

std::vector<uint8_t> Backup() {
  std::vector<uint8_t> backup(OEM_BACKUP_CONFIG_SIZE, 0);
  for (size_t i = 0; i < OEM_BACKUP_CONFIG_USED_BYTES; i++) backup[i] = uint8_t(0x10 + i);
  return backup;
}

TEST(PostFlashVarSyncScenario, MergesOnceThenBootsQuietly) {
  zv::test::Scenario s;
  s.Drivers({"PostFlashVarSync"}).StopAfter(zv::Stage::ReadyToBoot);
  s.Variables().Put(u"OemConfig", gOemConfigGuid, kAttributes, std::vector<uint8_t>(OEM_CONFIG_SIZE, 0xEE));
  s.Variables().Put(u"OEMBackupConfig", gOemBackupConfigGuid, kAttributes, Backup());
  ASSERT_TRUE(s.Boot()) << s.Failure();

  EXPECT_EQ(s.Result().boots, 2);
  ASSERT_EQ(s.Resets().size(), 1u);
  EXPECT_EQ(s.Resets()[0].type, EfiResetCold);
  EXPECT_EQ(s.Resets()[0].caller, "PostFlashVarSync");
  EXPECT_FALSE(s.VariableData(u"OEMBackupConfig", gOemBackupConfigGuid).has_value());
  auto config = *s.VariableData(u"OemConfig", gOemConfigGuid);
  ASSERT_EQ(config.size(), size_t(OEM_CONFIG_SIZE));
  EXPECT_EQ(config[0x0B7], 0x10);
  EXPECT_EQ(config[0x399], 0x11);
  EXPECT_EQ(config[0x3A0], 0x16);
  EXPECT_EQ(config[0x3AF], 0x17);
  EXPECT_EQ(config[0x3A1], 0x18);
  EXPECT_EQ(config[0x3A3], 0x1A);
  EXPECT_EQ(config[0x3AB], 0x22);
  EXPECT_EQ(config[0x3B2], 0xEE) << "not restored";
  // The second boot found no backup and unloaded the image.
  auto image = s.Image("PostFlashVarSync");
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->boot, 2);
  EXPECT_EQ(image->status, EFI_NOT_FOUND);
  EXPECT_TRUE(image->unloaded);
}

TEST(PostFlashVarSyncScenario, UnreadableOemConfigKeepsTheBackup) {
  zv::test::Scenario s;
  s.Drivers({"PostFlashVarSync"}).StopAfter(zv::Stage::ReadyToBoot);
  s.Variables().Put(u"OEMBackupConfig", gOemBackupConfigGuid, kAttributes, Backup());
  ASSERT_TRUE(s.Boot()) << s.Failure();
  EXPECT_EQ(s.Result().boots, 1);
  EXPECT_TRUE(s.Resets().empty());
  EXPECT_TRUE(s.VariableData(u"OEMBackupConfig", gOemBackupConfigGuid).has_value());
  EXPECT_TRUE(s.Serial().Contains("Get OemConfig variable Fail! Status = Not Found"));
}

}  // namespace
