// DiskLockDxe's "Hard Disk Password" form set in the host form browser at
// ReadyToBoot: setting, changing and removing a drive's password through
// the browser's password dialogs, a locked drive unlocked on its page, the
// five-mistype warning and reset, the pages that have no password
// question, the second drive's link, the Config Access requests and the
// six SetupFormHookProtocol functions.
#include "DiskLockTestBoard.h"

#include <Board/Models/AtaDevice.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/SetupFormHook.h>

namespace disklock {
namespace {

using zv::AtaDevice;

// The page's texts in the platform's default UI language (Simplified Chinese).
const std::string kInstalled = "已设置";
const std::string kNotInstalled = "未设置";
const std::string kPasswordPrompt = "设置用户密码";

// Enter the first drive's page, then the password question.
const std::string kOpenPassword = "{Enter}{Enter}";

// The browser's dialogs: the new password twice, after the old one when
// the driver asks for it.
std::string NewPassword(const std::string &fresh) { return fresh + "{Enter}" + fresh + "{Enter}"; }
std::string PasswordDialogs(const std::string &old, const std::string &fresh) { return old + "{Enter}" + NewPassword(fresh); }

fs::path Screens() {
  const fs::path dir = BuildDir() / "Screens" / "DiskLockDxe";
  fs::create_directories(dir);
  return dir;
}

struct SetupCase {
  const char *name;
  std::string user;      // the drive's password at power-on ("" none)
  std::string bootKeys;  // at the boot prompt
  std::string setupKeys;
  std::string after;     // the drive's password after setup ("" none)
  std::string shown;     // the page text at the end
  std::string record;    // the drive's HddPassword record after setup ("" none)
  std::string stale;     // a record of an earlier boot for the drive at power-on ("" none)
};

TEST(DiskLockSetup, PasswordThroughTheBrowser) {
  const uint64_t kEarlierBoot = 0x500000003ull;
  const std::vector<SetupCase> cases = {
      {"set on a drive without a password (an earlier boot's record of it is rewritten)", "", "",
       kOpenPassword + NewPassword("secret"), "secret", kInstalled, "secret", "q17-owner"},
      {"set, then change with the copy in memory (no record made)", "", "",
       kOpenPassword + NewPassword("secret") + "{Enter}" + PasswordDialogs("secret", "newer"), "newer", kInstalled, ""},
      {"change with the record saved at the boot prompt", "secret", "secret{Enter}",
       kOpenPassword + PasswordDialogs("secret", "newer"), "newer", kInstalled, "newer"},
      {"remove with the record saved at the boot prompt", "q17-owner", "q17-owner{Enter}",
       kOpenPassword + PasswordDialogs("q17-owner", ""), "", kNotInstalled, ""},
      {"a wrong old password changes nothing", "secret", "secret{Enter}", kOpenPassword + "wrong{Enter}{Enter}",
       "secret", kInstalled, "secret"},
      {"a drive left locked is unlocked on its page, then given a new password", "secret", "{Esc}{Enter}",
       kOpenPassword + PasswordDialogs("secret", "other"), "other", kInstalled, ""},
  };
  for (const SetupCase &c : cases) {
    SCOPED_TRACE(c.name);
    DiskLockRun run(BoardWith(OneDrive(Drive("Q17 DISK", c.user))), c.bootKeys);
    if (!c.stale.empty()) {
      run.scenario.OnBoot([&](zv::Platform &p) {
        p.Variables().Put(HDD_PASSWORD_VARIABLE_NAME, gDrivePasswordVariableGuid, HDD_PASSWORD_VARIABLE_ATTRIBUTES,
                          FirstControllerRecord(0, kEarlierBoot, c.stale));
      });
    }
    SetupSession setup;
    setup.keys = c.setupKeys;
    bool clearCopy = false;
    run.scenario.OnReadyToBoot([&](zv::Platform &p) {
      setup.Show(p);
      // The driver's copy of the password is kept masked.
      clearCopy = !c.after.empty() && ImageMemoryHolds(p, "DiskLockDxe", c.after);
    });
    ASSERT_TRUE(run.scenario.Boot()) << run.scenario.Failure() << "\n" << run.scenario.Serial().Text();
    AtaDevice *drive = run.Drive("SATA 0", 0);
    EXPECT_EQ(drive->Enabled(), !c.after.empty());
    if (!c.after.empty()) {
      EXPECT_EQ(drive->UserPassword(), zv::AtaPasswordBytes(c.after));
    }
    EXPECT_FALSE(drive->Locked());
    EXPECT_FALSE(clearCopy) << "the password in the clear in the driver's memory";
    EXPECT_NE(setup.Last().find(c.shown), std::string::npos) << setup.Last();
    const auto sts = run.Variable(HDD_PASSWD_STS_VARIABLE_NAME);
    ASSERT_EQ(sts.size(), 2u);
    EXPECT_EQ(sts[1], c.after != c.user ? 1 : 0) << "a password set or removed";
    // The stored record follows the drive's password: rewritten with a new
    // one (a record of this boot), gone with a removed one, never made.
    const auto records = run.Variable(HDD_PASSWORD_VARIABLE_NAME);
    if (c.record.empty()) {
      EXPECT_TRUE(records.empty()) << records.size() << " bytes";
    } else {
      ASSERT_EQ(records.size(), 64u);
      EXPECT_EQ(RecordPassword(records, 0), c.record);
      const auto stale = FirstControllerRecord(0, kEarlierBoot, c.record);
      EXPECT_TRUE(std::equal(records.begin(), records.begin() + 24, stale.begin())) << "the drive's location";
      EXPECT_FALSE(std::equal(records.begin() + 24, records.begin() + 32, stale.begin() + 24)) << "this boot's tag";
    }
    for (const auto &screen : setup.screens) {
      for (const std::string &secret : {std::string("secret"), std::string("newer"), std::string("other"), std::string("q17-owner")}) {
        EXPECT_EQ(screen.find(secret), std::string::npos) << "a password on screen";
      }
    }
  }
}

// Two drives an earlier stage unlocked from their records, both records of
// an earlier boot and none saved in this one: a change or a removal of the
// first drive's password in setup touches that drive's record alone, and
// the variable goes only with its last record.
TEST(DiskLockSetup, OtherDrivesRecordsOutliveAChangeInSetup) {
  const uint64_t kEarlierBoot = 0x500000003ull;
  struct Case {
    const char *name;
    std::vector<uint16_t> stored;  // the ports with a record at power-on, in the variable's order
    std::string keys;
    std::string first;             // the first drive's password after setup ("" none)
  };
  const std::vector<Case> cases = {
      {"a change of the first drive's password", {0, 1}, kOpenPassword + PasswordDialogs("alpha", "newer"), "newer"},
      {"a removal, the other drive's record first", {1, 0}, kOpenPassword + PasswordDialogs("alpha", ""), ""},
      {"a removal of the last record", {0}, kOpenPassword + PasswordDialogs("alpha", ""), ""},
  };
  const json opened = {{"security", {{"startUnlocked", true}}}};
  const json controllers = json::array({{{"name", "SATA 0"}, {"pci", "SATA 0"},
                                         {"ports", json::array({{{"port", 0}, {"drive", Drive("DISK A", "alpha", opened)}},
                                                                {{"port", 1}, {"drive", Drive("DISK B", "bravo", opened)}}})}}});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DiskLockRun run(BoardWith(controllers));
    run.scenario.OnBoot([&](zv::Platform &p) {
      std::vector<uint8_t> records;
      for (uint16_t port : c.stored) {
        const auto r = FirstControllerRecord(port, kEarlierBoot, port == 0 ? "alpha" : "bravo");
        records.insert(records.end(), r.begin(), r.end());
      }
      p.Variables().Put(HDD_PASSWORD_VARIABLE_NAME, gDrivePasswordVariableGuid, HDD_PASSWORD_VARIABLE_ATTRIBUTES, records);
    });
    SetupSession setup;
    setup.keys = c.keys;
    run.scenario.OnReadyToBoot([&](zv::Platform &p) { setup.Show(p); });
    ASSERT_TRUE(run.scenario.Boot()) << run.scenario.Failure() << "\n" << run.scenario.Serial().Text();
    EXPECT_EQ(run.Drive("SATA 0", 0)->Enabled(), !c.first.empty()) << "the setup change reached the drive";

    // The stored records after setup: the other drive's as it was, the
    // first drive's rewritten (with this boot's tag) or gone.
    std::vector<std::vector<uint8_t>> expected;
    for (uint16_t port : c.stored) {
      if (port == 1) {
        expected.push_back(FirstControllerRecord(1, kEarlierBoot, "bravo"));
      } else if (!c.first.empty()) {
        expected.push_back(FirstControllerRecord(0, kEarlierBoot, c.first));
      }
    }
    if (expected.empty()) {
      EXPECT_FALSE(run.scenario.VariableData(HDD_PASSWORD_VARIABLE_NAME, gDrivePasswordVariableGuid).has_value())
          << "the variable goes with its last record";
      continue;
    }
    const auto records = run.Variable(HDD_PASSWORD_VARIABLE_NAME);
    if (records.size() != expected.size() * 64) {
      ADD_FAILURE() << records.size() << " bytes of records, " << expected.size() << " expected: the other drive's dropped";
      continue;
    }
    for (size_t i = 0; i < expected.size(); i++) {
      const std::vector<uint8_t> record(records.begin() + i * 64, records.begin() + (i + 1) * 64);
      if (RecordPort(records, i) == 1) {
        EXPECT_EQ(record, expected[i]) << "record " << i << ": the other drive's, untouched";
      } else {
        EXPECT_EQ(RecordPassword(records, i), c.first);
        EXPECT_TRUE(std::equal(record.begin(), record.begin() + 24, expected[i].begin())) << "the drive's location";
        EXPECT_FALSE(std::equal(record.begin() + 24, record.begin() + 32, expected[i].begin() + 24)) << "this boot's tag";
      }
    }
  }
}

// A removal whose DISABLE PASSWORD the drive answers as done while it keeps
// its password: the re-read shows security still enabled, the failure goes
// back to the browser and the record stays; with a drive that drops its
// password the record goes.
TEST(DiskLockSetup, RemovalKeepsTheRecordWhileTheDriveKeepsItsPassword) {
  for (const bool ignored : {true, false}) {
    SCOPED_TRACE(ignored ? "the drive keeps its password" : "the password is removed");
    const json extra = ignored ? json{{"faults", {"disable-ignored"}}} : json::object();
    DiskLockRun run(BoardWith(OneDrive(Drive("Q17 DISK", "secret", extra))), "secret{Enter}");
    SetupSession setup;
    setup.keys = kOpenPassword + PasswordDialogs("secret", "");
    run.scenario.OnReadyToBoot([&](zv::Platform &p) { setup.Show(p); });
    ASSERT_TRUE(run.scenario.Boot()) << run.scenario.Failure() << "\n" << run.scenario.Serial().Text();
    AtaDevice *drive = run.Drive("SATA 0", 0);
    EXPECT_EQ(DiskLockRun::Count(drive, AtaDevice::kDisablePassword), 1);
    EXPECT_EQ(drive->Enabled(), ignored);
    const bool reported = std::any_of(setup.log.begin(), setup.log.end(), [](const std::string &line) {
      return line.find("0x0101 -> EFI_DEVICE_ERROR") != std::string::npos;
    });
    EXPECT_EQ(reported, ignored) << "the failure goes back to the browser";
    EXPECT_NE(setup.Last().find(ignored ? kInstalled : kNotInstalled), std::string::npos) << setup.Last();
    const auto records = run.Variable(HDD_PASSWORD_VARIABLE_NAME);
    if (ignored) {
      ASSERT_EQ(records.size(), 64u) << "the record of a drive that still has its password";
      EXPECT_EQ(RecordPassword(records, 0), "secret");
    } else {
      EXPECT_TRUE(records.empty()) << records.size() << " bytes";
    }
  }
}

TEST(DiskLockSetup, RepeatedMistypesWarnAndReset) {
  DiskLockRun run(BoardWith(OneDrive(Drive("Q17 DISK", "secret"))), "{Esc}{Enter}", 1);
  SetupSession setup;
  // Each try: the old password asked for, wrong, and the browser's notice
  // (Enter); after the first, the driver's state makes the empty probe of
  // the next try count as a failure too, so the third wrong password is
  // the fifth failure: the warning (its Enter) and the reset.
  std::string keys = kOpenPassword + "bad1{Enter}{Enter}";
  for (int i = 2; i <= 3; i++) keys += "{Enter}bad" + std::to_string(i) + "{Enter}{Enter}";
  setup.keys = keys;
  // In the next boot, Esc at the prompt.
  run.scenario.OnBoot([](zv::Platform &p) {
    if (p.BootNumber() == 2) zv::PushKeys(p, "{Esc}{Enter}");
  });
  setup.png = (Screens() / "locked-drive-page.png").string();
  run.scenario.OnReadyToBoot([&](zv::Platform &p) { setup.Show(p); });
  ASSERT_TRUE(run.scenario.Boot()) << run.scenario.Failure() << "\n" << run.scenario.Serial().Text();
  ASSERT_EQ(run.scenario.Resets().size(), 1u);
  EXPECT_EQ(run.scenario.Resets()[0].type, EfiResetWarm);
  EXPECT_EQ(run.scenario.Resets()[0].caller, "DiskLockDxe");
  EXPECT_EQ(run.scenario.Result().boots, 2);
  EXPECT_EQ(DiskLockRun::Count(run.Drive("SATA 0", 0), AtaDevice::kUnlock), 3);
  EXPECT_TRUE(run.Drive("SATA 0", 0)->Locked()) << "locked again after the reset";
}

TEST(DiskLockSetup, NoPasswordQuestionForFrozenExpiredOrUnsupportedDrives) {
  struct Case {
    const char *name;
    json drive;
    bool expire;
    bool question;  // the password question is on the page
  };
  const std::vector<Case> cases = {
      {"frozen by an earlier stage", Drive("Q17 DISK", "", {{"security", {{"startFrozen", true}}}}), false, false},
      {"attempt counter expired", Drive("Q17 DISK", "secret"), true, false},
      {"no security feature set", Drive("Q17 DISK", "", {{"security", {{"supported", false}}}}), false, false},
      {"a drive that may take one (for contrast)", Drive("Q17 DISK"), false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DiskLockRun run(BoardWith(OneDrive(c.drive)));
    run.scenario.OnBoot([&](zv::Platform &p) {
      if (c.expire) {
        uint8_t wrong[512] = {};
        for (int i = 0; i < 5; i++) run.Drive("SATA 0", 0)->Execute(AtaDevice::kUnlock, wrong, nullptr);
      }
    });
    SetupSession setup;
    setup.keys = "{Enter}";
    run.scenario.OnReadyToBoot([&](zv::Platform &p) { setup.Show(p); });
    ASSERT_TRUE(run.scenario.Boot()) << run.scenario.Failure();
    EXPECT_EQ(setup.Last().find("│ " + kPasswordPrompt) != std::string::npos, c.question) << setup.Last();
  }
}

TEST(DiskLockSetup, SecondDriveLinkShowsThatDrive) {
  const json controllers = json::array({{{"name", "SATA 0"}, {"pci", "SATA 0"},
                                         {"ports", json::array({{{"port", 0}, {"drive", Drive("FIRST DISK")}},
                                                                {{"port", 1}, {"drive", Drive("SECOND DISK", "secret")}}})}}});
  DiskLockRun run(BoardWith(controllers), "{Esc}{Enter}");
  SetupSession setup;
  setup.keys = "{Down}{Enter}";
  setup.firstPng = (Screens() / "drive-list.png").string();
  setup.png = (Screens() / "drive-page.png").string();
  run.scenario.OnReadyToBoot([&](zv::Platform &p) { setup.Show(p); });
  ASSERT_TRUE(run.scenario.Boot()) << run.scenario.Failure();
  ASSERT_GE(setup.screens.size(), 2u);
  const std::string list = setup.screens.front();
  EXPECT_NE(list.find("HDD 0:FIRST DISK"), std::string::npos) << list;
  EXPECT_NE(list.find("HDD 1:SECOND DISK"), std::string::npos) << list;
  const std::string page = setup.Last();
  EXPECT_NE(page.find("HDD 1:SECOND DISK"), std::string::npos) << "the page title\n" << page;
  EXPECT_NE(page.find(kInstalled), std::string::npos) << page;
  EXPECT_NE(page.find("是"), std::string::npos) << "locked: yes\n" << page;
}

// The Config Access pair and the setup hook, called as the platform's setup would.
TEST(DiskLockSetup, ConfigAccessAndSetupHook) {
  DiskLockRun run(BoardWith(OneDrive(Drive("Q17 DISK"))));
  run.scenario.OnReadyToBoot([&](zv::Platform &p) {
    EFI_BOOT_SERVICES *bs = p.BootServices();
    SETUP_FORM_HOOK_PROTOCOL *hook = nullptr;
    ASSERT_EQ(bs->LocateProtocol(&gSetupFormHookProtocolGuid, nullptr, (VOID **)&hook), EFI_SUCCESS);
    EFI_HII_CONFIG_ACCESS_PROTOCOL *access = nullptr;
    ASSERT_EQ(bs->HandleProtocol(hook->DriverHandle, &gEfiHiiConfigAccessProtocolGuid, (VOID **)&access), EFI_SUCCESS);

    auto text = [](const char16_t *s) { return std::string(s, s + std::char_traits<char16_t>::length(s)); };
    EFI_STRING progress = nullptr, results = nullptr;
    // No request: the whole HDD_PASSWORD_CONFIG (no drive chosen yet: zeros).
    ASSERT_EQ(access->ExtractConfig(access, nullptr, &progress, &results), EFI_SUCCESS);
    EXPECT_EQ(progress, nullptr);
    const std::string all = text(results);
    EXPECT_NE(all.find("&OFFSET=0&WIDTH=00000000000000CE&VALUE="), std::string::npos) << all;
    EXPECT_NE(all.find("NAME=004800440044"), std::string::npos) << "HDD...\n" << all;
    EXPECT_NE(all.find("GUID=4615fdd5c5222e4c969f273c00771080&"), std::string::npos) << all;
    p.BootServices()->FreePool(results);

    // A header of HPW_NV_CONF alone: its one byte; an unknown store: not found.
    std::u16string hdr = u"GUID=4615fdd5c5222e4c969f273c00771080&NAME=004800500057005f004e0056005f0043004f004e0046&PATH=01041400";
    ASSERT_EQ(access->ExtractConfig(access, (EFI_STRING)hdr.c_str(), &progress, &results), EFI_SUCCESS);
    EXPECT_EQ(progress, hdr.c_str() + hdr.size());
    EXPECT_NE(text(results).find("&WIDTH=0000000000000001&VALUE=00"), std::string::npos) << text(results);
    p.BootServices()->FreePool(results);
    std::u16string other = u"GUID=00000000000000000000000000000000&NAME=0041&PATH=00";
    EXPECT_EQ(access->ExtractConfig(access, (EFI_STRING)other.c_str(), &progress, &results), EFI_NOT_FOUND);
    EXPECT_EQ(progress, other.c_str());
    EXPECT_EQ(access->ExtractConfig(access, nullptr, nullptr, &results), EFI_INVALID_PARAMETER);

    // RouteConfig stores nothing but accepts its own stores.
    std::u16string route = hdr + u"&OFFSET=0&WIDTH=1&VALUE=01";
    ASSERT_EQ(access->RouteConfig(access, (EFI_STRING)route.c_str(), &progress), EFI_SUCCESS);
    EXPECT_EQ(progress, route.c_str() + route.size());
    EXPECT_EQ(access->RouteConfig(access, (EFI_STRING)other.c_str(), &progress), EFI_NOT_FOUND);
    EXPECT_EQ(progress, other.c_str());
    EXPECT_EQ(access->RouteConfig(access, nullptr, &progress), EFI_INVALID_PARAMETER);

    // The hook: the switch edited, saved, defaulted and kept as a user default.
    auto nv = [&](const char16_t *name) {
      uint8_t v = 0xEE;
      UINTN size = 1;
      p.RuntimeServices()->GetVariable((CHAR16 *)name, &gDrivePasswordFormSetGuid, nullptr, &size, &v);
      return v;
    };
    BOOLEAN modified = TRUE;
    EXPECT_EQ(hook->QueryModified(hook, &modified), EFI_SUCCESS);
    EXPECT_FALSE(modified);
    EXPECT_EQ(nv(HPW_NV_CONF_NAME), 0) << "written at the driver's start";
    EXPECT_EQ(hook->LoadUserDefault(hook), EFI_NOT_FOUND);
    const uint8_t on = 1;
    p.Variables().Set(HPW_NV_CONF_UD_NAME, &gDrivePasswordFormSetGuid, HDD_PASSWORD_VARIABLE_ATTRIBUTES, 1, &on);
    EXPECT_EQ(hook->LoadUserDefault(hook), EFI_SUCCESS);
    EXPECT_EQ(hook->Save(hook), EFI_SUCCESS);
    EXPECT_EQ(nv(HPW_NV_CONF_NAME), 1);
    EXPECT_EQ(hook->LoadDefault(hook), EFI_SUCCESS);
    EXPECT_EQ(hook->SaveUserDefault(hook), EFI_SUCCESS);
    EXPECT_EQ(nv(HPW_NV_CONF_UD_NAME), 0);
    EXPECT_EQ(hook->Save(hook), EFI_SUCCESS);
    EXPECT_EQ(nv(HPW_NV_CONF_NAME), 0) << "LoadDefault then Save stores 0";
    EXPECT_EQ(hook->Discard(hook), EFI_SUCCESS);
  });
  ASSERT_TRUE(run.scenario.Boot()) << run.scenario.Failure();
}

}  // namespace
}  // namespace disklock
