// DiskLockDxe under injected faults: drives that time out, abort or refuse
// IDENTIFY; a failing monotonic count, a full variable store and a refused
// HddPassword write; and every pool allocation of the driver failing in turn. Each has
// its outcome, and an entry that fails leaves nothing of the image behind
// (the host core fails the run otherwise).
#include "DiskLockTestBoard.h"

#include <Board/Models/AtaDevice.h>

namespace disklock {
namespace {

using zv::AtaDevice;

TEST(DiskLockFaults, DrivesThatDoNotAnswerAreSkipped) {
  struct Case {
    const char *fault;
    zv::VirtualTime atLeast;  // virtual time the IDENTIFY took
  };
  for (const Case &c : {Case{"no-completion", 3 * zv::kSecond}, Case{"aborts", 0}, Case{"identify-fails", 0}}) {
    SCOPED_TRACE(c.fault);
    const json controllers = json::array({{{"name", "SATA 0"}, {"pci", "SATA 0"},
                                           {"ports", json::array({{{"port", 0}, {"drive", Drive("BROKEN", "secret", {{"faults", {c.fault}}})}},
                                                                  {{"port", 1}, {"drive", Drive("GOOD DISK")}}})}}});
    DiskLockRun run(BoardWith(controllers));
    SetupSession setup;
    run.scenario.OnReadyToBoot([&](zv::Platform &p) { setup.Show(p); });
    ASSERT_TRUE(run.scenario.Boot()) << run.scenario.Failure();
    EXPECT_EQ(run.scenario.Image("DiskLockDxe")->status, EFI_SUCCESS);
    EXPECT_NE(setup.Last().find("HDD 0:GOOD DISK"), std::string::npos) << "the walk goes on\n" << setup.Last();
    EXPECT_EQ(setup.Last().find("BROKEN"), std::string::npos);
    const auto &commands = run.Drive("SATA 0", 0)->Commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_TRUE(commands.front().aborted);
    EXPECT_GE(run.scenario.Now(), c.atLeast);
  }
}

// Boot services and variables that fail on purpose, patched into the boot's tables.
EFI_STATUS EFIAPI FailingMonotonicCount(UINT64 *) { return EFI_DEVICE_ERROR; }

EFI_SET_VARIABLE gRealSetVariable;
std::u16string gRefusedName;
EFI_STATUS EFIAPI RefusingSetVariable(CHAR16 *name, EFI_GUID *guid, UINT32 attributes, UINTN size, VOID *data) {
  if (name != nullptr && std::u16string(name) == gRefusedName) return EFI_WRITE_PROTECTED;
  return gRealSetVariable(name, guid, attributes, size, data);
}

// A store whose non-volatile space is taken: every new non-volatile
// variable is refused with EFI_OUT_OF_RESOURCES.
void FillVariableStore(zv::Platform &p) {
  static const EFI_GUID filler = {0x6b1f0e52, 0x3d7a, 0x4c08, {0x9e, 0x41, 0x25, 0xd3, 0x7a, 0x0c, 0x88, 0x16}};
  p.Variables().Put(u"Filler", filler, HDD_PASSWORD_VARIABLE_ATTRIBUTES,
                    std::vector<uint8_t>(zv::VariableStore::kNonVolatileSpace));
}

TEST(DiskLockFaults, ServiceFailuresAtEntryAndSave) {
  struct Case {
    const char *name;
    std::function<void(zv::Platform &)> inject;
    EFI_STATUS entry;
    bool unlocked;  // the locked drive got its prompt (the right password typed)
  };
  const std::vector<Case> cases = {
      {"GetNextMonotonicCount", [](zv::Platform &p) { p.BootServices()->GetNextMonotonicCount = FailingMonotonicCount; },
       EFI_DEVICE_ERROR, false},
      // HPW_NV_CONF cannot be made: the driver says so and goes on with the
      // freeze off; no HddPassword record either, but the status tells
      // that the drive was unlocked.
      {"a full variable store", FillVariableStore, EFI_SUCCESS, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DiskLockRun run(BoardWith(OneDrive(Drive("Q17 DISK", "secret"))), "secret{Enter}");
    run.scenario.OnBoot(c.inject);
    ASSERT_TRUE(run.scenario.Boot()) << run.scenario.Failure();
    const auto image = run.scenario.Image("DiskLockDxe");
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->status, c.entry);
    EXPECT_EQ(image->unloaded, EFI_ERROR(c.entry));
    AtaDevice *drive = run.Drive("SATA 0", 0);
    EXPECT_EQ(drive->Locked(), !c.unlocked);
    if (c.unlocked) {
      EXPECT_TRUE(run.Variable(HDD_PASSWORD_VARIABLE_NAME).empty());
      EXPECT_EQ(run.Variable(HDD_PASSWD_STS_VARIABLE_NAME), (std::vector<uint8_t>{1, 0}));
      EXPECT_TRUE(run.scenario.Serial().Contains("HPW_NV_CONF")) << "an error-level message\n" << run.scenario.Serial().Text();
      EXPECT_EQ(DiskLockRun::Count(drive, AtaDevice::kFreezeLock), 0);
    }
  }

  // HddPassword cannot be written: the drive is unlocked and the status
  // says so; only the record is missing.
  DiskLockRun run(BoardWith(OneDrive(Drive("Q17 DISK", "secret"))), "secret{Enter}");
  run.scenario.OnBoot([](zv::Platform &p) {
    gRealSetVariable = p.RuntimeServices()->SetVariable;
    gRefusedName = HDD_PASSWORD_VARIABLE_NAME;
    p.RuntimeServices()->SetVariable = RefusingSetVariable;
  });
  ASSERT_TRUE(run.scenario.Boot()) << run.scenario.Failure();
  EXPECT_FALSE(run.Drive("SATA 0", 0)->Locked());
  EXPECT_TRUE(run.Variable(HDD_PASSWORD_VARIABLE_NAME).empty());
  EXPECT_EQ(run.Variable(HDD_PASSWD_STS_VARIABLE_NAME), (std::vector<uint8_t>{1, 0}));
}

// A full variable store and two locked drives behind one port multiplier:
// each is prompted for and unlocked although its record cannot be saved,
// each failed save is logged, and both are on the setup form.
TEST(DiskLockFaults, AFailedSaveAtThePromptGoesOnWithThePort) {
  const json controllers = json::array({{{"name", "SATA 0"}, {"pci", "SATA 0"},
                                         {"ports", json::array({{{"port", 1}, {"multiplier", json::array({Drive("DISK A", "alpha"),
                                                                                                          Drive("DISK B", "bravo")})}}})}}});
  DiskLockRun run(BoardWith(controllers), "alpha{Enter}bravo{Enter}");
  run.scenario.OnBoot(FillVariableStore);
  SetupSession setup;
  run.scenario.OnReadyToBoot([&](zv::Platform &p) { setup.Show(p); });
  ASSERT_TRUE(run.scenario.Boot()) << run.scenario.Failure() << "\n" << run.scenario.Serial().Text();
  EXPECT_EQ(run.scenario.Image("DiskLockDxe")->status, EFI_SUCCESS);
  const std::string seen = zv::ConsoleOf(run.scenario.GetPlatform())->Transcript();
  for (uint16_t pmp : {0, 1}) {
    SCOPED_TRACE("port multiplier port " + std::to_string(pmp));
    AtaDevice *drive = run.Drive("SATA 0", 1, pmp);
    EXPECT_EQ(DiskLockRun::Count(drive, AtaDevice::kUnlock), 1);
    EXPECT_FALSE(drive->Locked());
    const std::string name = pmp == 0 ? "HDD 0:DISK A" : "HDD 1:DISK B";
    EXPECT_NE(seen.find("Unlock " + name), std::string::npos) << "prompted for";
    EXPECT_NE(setup.Last().find(name), std::string::npos) << "on the setup form\n" << setup.Last();
    const std::string logged = "P:1 MP:" + std::to_string(pmp) + " unlocked, its record not saved: Out of Resources";
    EXPECT_TRUE(run.scenario.Serial().Contains(logged)) << run.scenario.Serial().Text();
  }
  EXPECT_TRUE(run.Variable(HDD_PASSWORD_VARIABLE_NAME).empty());
  EXPECT_EQ(run.Variable(HDD_PASSWD_STS_VARIABLE_NAME), (std::vector<uint8_t>{1, 0}));
}

TEST(DiskLockFaults, EachPoolAllocationFailingInTurn) {
  // How many allocations a boot with one plain and one locked drive makes.
  const json controllers = json::array({{{"name", "SATA 0"}, {"pci", "SATA 0"},
                                         {"ports", json::array({{{"port", 0}, {"drive", Drive("PLAIN DISK")}},
                                                                {{"port", 1}, {"drive", Drive("LOCKED DISK", "secret")}}})}}});
  const std::string keys = "secret{Enter}";
  uint64_t total = 0;
  {
    DiskLockRun run(BoardWith(controllers), keys);
    run.scenario.OnReadyToBoot([&](zv::Platform &p) { total = p.Memory().AllocationsBy("DiskLockDxe"); });
    ASSERT_TRUE(run.scenario.Boot()) << run.scenario.Failure();
  }
  ASSERT_GT(total, 10u);
  int failedEntries = 0;
  for (uint64_t skip = 0; skip < total; skip++) {
    SCOPED_TRACE("allocation " + std::to_string(skip));
    // A failure inside the prompt may cost a try: the password is typed again.
    DiskLockRun run(BoardWith(controllers), keys + "{Enter}" + keys + "{Enter}" + keys + "{Enter}");
    run.scenario.OnBoot([skip](zv::Platform &p) { p.Memory().InjectAllocationFailure("DiskLockDxe", skip, 1); });
    ASSERT_TRUE(run.scenario.Boot()) << run.scenario.Failure() << "\n" << run.scenario.Serial().Text();
    const auto image = run.scenario.Image("DiskLockDxe");
    ASSERT_TRUE(image.has_value());
    if (EFI_ERROR(image->status)) {
      failedEntries++;
      EXPECT_TRUE(image->unloaded);
    }
  }
  EXPECT_GT(failedEntries, 0) << "some allocations are the entry's own";
}

}  // namespace
}  // namespace disklock
