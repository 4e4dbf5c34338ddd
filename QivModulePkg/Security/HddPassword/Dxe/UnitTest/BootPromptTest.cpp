// DiskLockDxe's image on the host platform at boot: the unlock prompt of a
// locked drive with scripted keys, the drives found behind the controllers
// as they appear, HddPassword across boots, and the freeze at ReadyToBoot.
#include "DiskLockTestBoard.h"

#include <Board/Models/AtaDevice.h>
#include <Sim.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace disklock {
namespace {

using zv::AtaDevice;

const std::string kSecret = "secret";

struct PromptCase {
  const char *name;
  std::string keys;
  bool unlocked;
  std::string record;   // the saved password, empty: no record
  int unlockCommands;
  bool promptLengthWarning = false;
};

TEST(DiskLockBoot, UnlockPromptOfALockedDrive) {
  const std::string drivePassword32 = "abcdefghijklmnopqrstuvwxyz012345";
  const std::vector<PromptCase> cases = {
      {"Esc keeps the drive locked", "{Esc}{Enter}", false, "", 0},
      {"wrong, then right on the second try", "bad{Enter}{Enter}" + kSecret + "{Enter}", true, kSecret, 2},
      {"three wrong tries (the last one empty)", "a{Enter}{Enter}b{Enter}{Enter}{Enter}{Enter}", false, "", 2},
      {"three wrong tries, each typed", "a{Enter}{Enter}b{Enter}{Enter}c{Enter}{Enter}", false, "", 3},
      {"a backspace takes back the last character", "secrex{Bksp}{Bksp}et{Enter}", true, kSecret, 1},
      {"a 33rd character and a Chinese one are refused", drivePassword32 + "6中{Enter}", true, drivePassword32, 1, true},
  };
  for (const PromptCase &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string password = c.record.size() == 32 ? drivePassword32 : kSecret;
    DiskLockRun run(BoardWith(OneDrive(Drive("Q17 LOCKED DISK", password))), c.keys);
    ASSERT_TRUE(run.scenario.Boot()) << run.scenario.Failure() << "\n" << run.scenario.Serial().Text();
    AtaDevice *drive = run.Drive("SATA 0", 0);
    EXPECT_EQ(!drive->Locked(), c.unlocked);
    EXPECT_EQ(DiskLockRun::Count(drive, AtaDevice::kUnlock), c.unlockCommands);
    const auto records = run.Variable(HDD_PASSWORD_VARIABLE_NAME);
    if (c.record.empty()) {
      EXPECT_TRUE(records.empty());
    } else {
      ASSERT_EQ(records.size(), 64u);
      EXPECT_EQ(RecordPassword(records, 0), c.record);
      EXPECT_EQ(RecordPort(records, 0), 0);
      EXPECT_EQ(records[16] | (records[17] << 8), 0xFFFF);
      EXPECT_NE(std::string(records.begin() + 32, records.end()).find(c.record.substr(0, 4)), 0u)
          << "the stored bytes are masked";
    }
    EXPECT_EQ(run.Variable(HDD_PASSWD_STS_VARIABLE_NAME), (std::vector<uint8_t>{uint8_t(c.unlocked), 0}));
    zv::Console *console = zv::ConsoleOf(run.scenario.GetPlatform());
    ASSERT_NE(console, nullptr);
    const std::string seen = console->Transcript();
    EXPECT_NE(seen.find("Unlock HDD 0:Q17 LOCKED DISK"), std::string::npos);
    EXPECT_EQ(seen.find(password), std::string::npos) << "the password is never shown";
    if (c.promptLengthWarning) {
      EXPECT_NE(seen.find("警告"), std::string::npos) << "the length warning line";
    }
  }
}

TEST(DiskLockBoot, DrivesAreFoundAsControllersAppear) {
  // SATA 0: a drive, a port multiplier with a drive and a packet device,
  // and a drive whose security is enabled but which an earlier stage left
  // unlocked; SATA 1 appears only at ReadyToBoot; a third controller has no
  // PCI I/O and is not looked at.
  const json controllers = json::array({
      {{"name", "SATA 0"}, {"pci", "SATA 0"},
       {"ports", json::array({{{"port", 0}, {"drive", Drive("DISK A")}},
                              {{"port", 1}, {"multiplier", json::array({Drive("DISK B"), Drive("OPTICAL", "", {{"atapi", true}})})}},
                              {{"port", 3}, {"drive", Drive("DISK E", "opened", {{"security", {{"startUnlocked", true}}}})}}})}},
      {{"name", "SATA 1"}, {"pci", "SATA 1"}, {"appear", "ready-to-boot"},
       {"ports", json::array({{{"port", 2}, {"drive", Drive("DISK C")}}})}},
      {{"name", "SATA X"}, {"pci", nullptr}, {"ports", json::array({{{"port", 0}, {"drive", Drive("DISK D")}}})}},
  });
  DiskLockRun run(BoardWith(controllers));
  SetupSession setup;
  run.scenario.OnReadyToBoot([&](zv::Platform &p) { setup.Show(p); });
  ASSERT_TRUE(run.scenario.Boot()) << run.scenario.Failure() << "\n" << run.scenario.Serial().Text();

  const std::string list = setup.Last();
  const std::vector<std::string> names = {"HDD 0:DISK A", "HDD 1:DISK B", "HDD 2:DISK E", "HDD 3:DISK C"};
  size_t at = 0;
  for (const auto &name : names) {
    const size_t found = list.find(name, at);
    EXPECT_NE(found, std::string::npos) << name << " in order\n" << list;
    at = found == std::string::npos ? at : found;
  }
  EXPECT_EQ(list.find("OPTICAL"), std::string::npos) << list;
  EXPECT_EQ(list.find("DISK D"), std::string::npos) << list;
  EXPECT_EQ(list.find("HDD 4:"), std::string::npos) << list;

  // Each drive was identified once although the notify ran for each
  // controller; the packet device refused its IDENTIFY; the controller
  // without PCI I/O saw no command.
  EXPECT_EQ(DiskLockRun::Count(run.Drive("SATA 0", 0), AtaDevice::kIdentifyDevice), 1);
  EXPECT_EQ(DiskLockRun::Count(run.Drive("SATA 0", 1, 0), AtaDevice::kIdentifyDevice), 1);
  EXPECT_EQ(DiskLockRun::Count(run.Drive("SATA 0", 1, 1), AtaDevice::kIdentifyDevice), 1);
  EXPECT_EQ(DiskLockRun::Count(run.Drive("SATA 1", 2), AtaDevice::kIdentifyDevice, "ready-to-boot"), 1);
  EXPECT_TRUE(run.Drive("SATA X", 0)->Commands().empty());
  // An enabled drive found unlocked: no prompt, and the status says so.
  EXPECT_EQ(run.Variable(HDD_PASSWD_STS_VARIABLE_NAME), (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(zv::ConsoleOf(run.scenario.GetPlatform())->Transcript().find("Unlock HDD"), std::string::npos);
}

TEST(DiskLockBoot, FreezeAtReadyToBootFollowsTheSwitch) {
  for (const uint8_t freeze : {uint8_t(1), uint8_t(0)}) {
    SCOPED_TRACE(freeze ? "HPW_NV_CONF on" : "HPW_NV_CONF off");
    // Two plain drives, one left locked at the prompt (Esc) and one an
    // earlier stage froze: the freeze goes by the frozen bit alone.
    const json controllers = json::array({{{"name", "SATA 0"}, {"pci", "SATA 0"},
                                           {"ports", json::array({{{"port", 0}, {"drive", Drive("DISK A")}},
                                                                  {{"port", 1}, {"drive", Drive("DISK B")}},
                                                                  {{"port", 2}, {"drive", Drive("DISK L", "secret")}},
                                                                  {{"port", 3}, {"drive", Drive("DISK F", "", {{"security", {{"startFrozen", true}}}})}}})}}});
    DiskLockRun run(BoardWith(controllers), "{Esc}{Enter}");
    run.scenario.OnBoot([&](zv::Platform &p) {
      p.Variables().Set(HPW_NV_CONF_NAME, &gDrivePasswordFormSetGuid, HDD_PASSWORD_VARIABLE_ATTRIBUTES, 1, &freeze);
    });
    ASSERT_TRUE(run.scenario.Boot()) << run.scenario.Failure();
    for (uint16_t port : {0, 1}) {
      AtaDevice *drive = run.Drive("SATA 0", port);
      EXPECT_EQ(drive->Frozen(), freeze != 0);
      EXPECT_EQ(DiskLockRun::Count(drive, AtaDevice::kFreezeLock, "ready-to-boot"), freeze);
      EXPECT_EQ(DiskLockRun::Count(drive, AtaDevice::kIdentifyDevice, "ready-to-boot"), freeze);
      // After the freeze the drive refuses a new password.
      uint8_t block[512] = {};
      std::memcpy(block + 2, "late", 4);
      EXPECT_EQ(drive->Execute(AtaDevice::kSetPassword, block, nullptr).Aborted(), freeze != 0);
    }
    // The locked drive is not frozen yet: it is sent the command (which a
    // locked drive refuses); the frozen one is not.
    AtaDevice *locked = run.Drive("SATA 0", 2);
    EXPECT_TRUE(locked->Locked());
    EXPECT_EQ(DiskLockRun::Count(locked, AtaDevice::kFreezeLock, "ready-to-boot"), freeze);
    AtaDevice *frozen = run.Drive("SATA 0", 3);
    EXPECT_EQ(DiskLockRun::Count(frozen, AtaDevice::kIdentifyDevice, "ready-to-boot"), freeze);
    EXPECT_EQ(DiskLockRun::Count(frozen, AtaDevice::kFreezeLock), 0);
  }
}

// HddPassword as other firmware may leave it, 40 bytes short of a whole
// record at its end, and the driver's pool buffers as it frees them: the
// first write of the variable in boot 1 gets such a tail, and a freed
// buffer that still holds it is noted.
struct PartialTailWatch {
  static inline zv::Platform *platform = nullptr;
  static inline EFI_SET_VARIABLE realSetVariable = nullptr;
  static inline EFI_FREE_POOL realFreePool = nullptr;
  static inline const std::string tail = "tail-tail-tail-tail-tail-tail-tail-tail-";
  static inline bool added = false;
  static inline bool freedUnwiped = false;

  static void Patch(zv::Platform &p) {
    platform = &p;
    if (p.RuntimeServices()->SetVariable != SetVariable) {
      realSetVariable = p.RuntimeServices()->SetVariable;
      p.RuntimeServices()->SetVariable = SetVariable;
    }
    if (p.BootServices()->FreePool != FreePool) {
      realFreePool = p.BootServices()->FreePool;
      p.BootServices()->FreePool = FreePool;
    }
  }
  static EFI_STATUS EFIAPI SetVariable(CHAR16 *name, EFI_GUID *guid, UINT32 attributes, UINTN size, VOID *data) {
    if (!added && size != 0 && std::u16string(name) == HDD_PASSWORD_VARIABLE_NAME) {
      added = true;
      std::vector<uint8_t> longer(static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + size);
      longer.insert(longer.end(), tail.begin(), tail.end());
      return realSetVariable(name, guid, attributes, longer.size(), longer.data());
    }
    return realSetVariable(name, guid, attributes, size, data);
  }
  static EFI_STATUS EFIAPI FreePool(VOID *buffer) {
    for (const zv::Allocation &a : platform->Memory().OutstandingOf("DiskLockDxe")) {
      const char *p = reinterpret_cast<const char *>(a.address);
      if (p == buffer && std::search(p, p + a.size, tail.begin(), tail.end()) != p + a.size) freedUnwiped = true;
    }
    return realFreePool(buffer);
  }
};

TEST(DiskLockBoot, PasswordRecordsKeepOnlyThisBootsDrives) {
  // Boot 1 unlocks both drives (two records; the first write is left with a
  // partial record at its end, which the second drops); boot 2 unlocks only
  // drive 0: its record is updated and drive 1's, of the earlier boot, is
  // dropped.
  const json controllers = json::array({{{"name", "SATA 0"}, {"pci", "SATA 0"},
                                         {"ports", json::array({{{"port", 0}, {"drive", Drive("DISK A", "alpha")}},
                                                                {{"port", 1}, {"drive", Drive("DISK B", "bravo")}}})}}});
  DiskLockRun run(BoardWith(controllers), "alpha{Enter}bravo{Enter}alpha{Enter}{Esc}{Enter}", 1);
  PartialTailWatch::added = false;
  PartialTailWatch::freedUnwiped = false;
  run.scenario.OnBoot([](zv::Platform &p) { PartialTailWatch::Patch(p); });
  std::vector<uint8_t> firstBoot;
  run.scenario.OnReadyToBoot([&](zv::Platform &p) {
    if (p.BootNumber() == 1) {
      firstBoot = run.Variable(HDD_PASSWORD_VARIABLE_NAME);
      p.RuntimeServices()->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
    }
  });
  ASSERT_TRUE(run.scenario.Boot()) << run.scenario.Failure() << "\n" << run.scenario.Serial().Text();
  EXPECT_EQ(run.scenario.Result().boots, 2);
  EXPECT_TRUE(PartialTailWatch::added);
  EXPECT_FALSE(PartialTailWatch::freedUnwiped) << "the partial record is wiped before its buffer is freed";
  ASSERT_EQ(firstBoot.size(), 128u);
  EXPECT_EQ(RecordPassword(firstBoot, 0), "alpha");
  EXPECT_EQ(RecordPassword(firstBoot, 1), "bravo");
  EXPECT_EQ(RecordPort(firstBoot, 1), 1);
  const auto records = run.Variable(HDD_PASSWORD_VARIABLE_NAME);
  ASSERT_EQ(records.size(), 64u);
  EXPECT_EQ(RecordPassword(records, 0), "alpha");
  EXPECT_EQ(RecordPort(records, 0), 0);
  EXPECT_NE(std::memcmp(records.data() + 24, firstBoot.data() + 24, 8), 0) << "a new boot tag";
  EXPECT_TRUE(run.Drive("SATA 0", 1)->Locked());
}

}  // namespace
}  // namespace disklock

namespace disklock {
namespace {

// The same through the simulator: a locked drive unlocked at the prompt,
// the form set shown with --setup, and the report's ataSecurity section
// with the commands of each phase.
TEST(DiskLockBoot, SimulatorReportCountsTheCommands) {
  const fs::path out = BuildDir() / "Screens" / "DiskLockDxeSim";
  fs::remove_all(out);
  fs::create_directories(out);
  const fs::path board = out / "board.json";
  {
    std::ofstream file(board);
    json config = BoardWith(OneDrive(Drive("Q17 LOCKED DISK", "secret"))).Json();
    file << config.dump(2);
  }
  const fs::path report = out / "report.json";
  std::FILE *log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  const int code = zv::sim::Main({"boot", "--images", (BuildDir() / "Images").string(), "--board", board.string(),
                                  "--until", "ready-to-boot", "--keys", "secret{Enter}{Enter}", "--setup",
                                  "D5FD1546-22C5-4C2E-969F-273C00771080", "--screens", out.string(), "--report",
                                  report.string(), "DiskLockDxe"},
                                 log, log);
  std::rewind(log);
  std::string console;
  for (int c; (c = std::fgetc(log)) != EOF;) console.push_back(static_cast<char>(c));
  std::fclose(log);
  ASSERT_EQ(code, 0) << console;
  std::ifstream in(report);
  const json r = json::parse(in);
  const json &drives = r["sections"]["ataSecurity"];
  ASSERT_EQ(drives.size(), 1u) << drives;
  EXPECT_EQ(drives[0]["state"], "SEC5");
  EXPECT_EQ(drives[0]["counts"]["boot 1 connect"]["IDENTIFY DEVICE"], 2) << drives[0]["counts"];
  EXPECT_EQ(drives[0]["counts"]["boot 1 connect"]["SECURITY UNLOCK"], 1) << drives[0]["counts"];
  EXPECT_TRUE(fs::exists(out / "boot1-setup.png"));
  EXPECT_NE(r["sections"]["setup"].dump().find("0x1000"), std::string::npos) << r["sections"]["setup"];
}

// The default board's one SATA controller, the SoC's at 74:03.0: the I/O
// bring-up's optical-drive wait runs on its AHCI ports while DiskLockDxe
// walks the same function's ATA pass-thru, where the optical drive on
// port 0 refuses IDENTIFY DEVICE and is skipped (no prompt, no entry), and
// the disk on port 1 (security supported, no password) needs no unlock.
TEST(DiskLockBoot, DefaultBoardSharesTheSocSataControllerWithTheOpticalDriveWait) {
  const fs::path out = BuildDir() / "Screens" / "DiskLockDxeDefaultBoard";
  fs::remove_all(out);
  fs::create_directories(out);
  const fs::path report = out / "report.json";
  std::FILE *log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  const int code = zv::sim::Main({"boot", "--images", (BuildDir() / "Images").string(), "--until", "ready-to-boot",
                                  "--report", report.string(), "BoardMiscProbe", "DiskLockDxe"},
                                 log, log);
  std::fclose(log);
  ASSERT_EQ(code, 0);
  std::ifstream in(report);
  const json r = json::parse(in);
  const json &pci = r["sections"]["pci"];
  ASSERT_EQ(std::count_if(pci.begin(), pci.end(), [](const json &f) { return f["location"] == "74:03.0"; }), 1) << pci;
  EXPECT_EQ(r["sections"]["sata"]["ports"][0]["signatureValue"], "0xEB140101") << "the wait saw the optical drive";
  const json &drives = r["sections"]["ataSecurity"];
  ASSERT_EQ(drives.size(), 2u) << drives;
  for (unsigned port : {0u, 1u}) {
    EXPECT_EQ(drives[port]["controller"], "SATA");
    EXPECT_EQ(drives[port]["port"], port);
    EXPECT_EQ(drives[port]["counts"]["boot 1 connect"]["IDENTIFY DEVICE"], 1) << drives[port];
    EXPECT_EQ(drives[port]["counts"]["boot 1 connect"].size(), 1u) << "nothing after the IDENTIFY";
  }
  EXPECT_TRUE(drives[0]["atapi"].get<bool>());
  EXPECT_EQ(drives[1]["state"], "SEC1");
}

}  // namespace
}  // namespace disklock
