// The driver's ATA security commands as a drive receives them: each call
// goes through a pass-thru that hands the command block and its data block
// to the board's drive model, and the test reads the drive's state after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include <Board/Models/AtaDevice.h>
#include <Test/ImagePlatform.h>

#include "HddPassword.h"
#include "LibraryConstructors.h"

namespace disklock {
namespace {

constexpr EFI_GUID kTestImageGuid = {0x9d3c61a0, 0x47e2, 0x4b5f, {0xa8, 0x13, 0x5e, 0x7c, 0x02, 0xd4, 0x96, 0x3b}};

// One drive behind a pass-thru of its own (port 0, no port multiplier).
struct OneDrivePassThru {
  EFI_ATA_PASS_THRU_PROTOCOL protocol{};
  zv::AtaDevice drive;

  explicit OneDrivePassThru(const nlohmann::json &config) : drive(config, "test drive") {
    protocol.PassThru = PassThru;
  }
  static EFI_STATUS EFIAPI PassThru(EFI_ATA_PASS_THRU_PROTOCOL *This, UINT16 Port, UINT16 PortMultiplierPort,
                                    EFI_ATA_PASS_THRU_COMMAND_PACKET *Packet, EFI_EVENT) {
    auto *self = reinterpret_cast<OneDrivePassThru *>(This);
    if (Port != 0 || PortMultiplierPort != 0xFFFF || Packet == nullptr || Packet->Acb == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    const auto result = self->drive.Execute(Packet->Acb->AtaCommand, static_cast<const uint8_t *>(Packet->OutDataBuffer),
                                            static_cast<uint8_t *>(Packet->InDataBuffer));
    return result.Aborted() ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  }
};

class AtaCommands : public zv::test::ImagePlatform {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PowerOn(kTestImageGuid));
    ASSERT_EQ(HostServicesLibConstructor(image, st), EFI_SUCCESS);
    UefiBootServicesTableLibConstructor(image, st);
    UefiRuntimeServicesTableLibConstructor(image, st);
  }
};

// SET PASSWORD's data block: word 0 bit 0 the identifier (0 user, 1
// master), bit 8 the master password capability (0 high, 1 maximum), the
// password in words 1 to 16 and, for the master password, its identifier
// in word 17.
TEST_F(AtaCommands, SetPasswordIdentifierCapabilityAndMasterIdentifier) {
  struct Case {
    const char *name;
    UINT8 identifier;
    UINT8 capability;
    UINT16 masterIdentifier;
    std::string user;     // the drive's passwords afterwards
    std::string master;
    bool maximum;
    uint16_t masterId;
  };
  const Case cases[] = {
      {"user password, capability maximum", ATA_USER_PASSWORD, ATA_MASTER_CAPABILITY_MAXIMUM, 0x0000, "new-pass", "", true, 0xFFFE},
      {"master password, capability high", ATA_MASTER_PASSWORD, ATA_MASTER_CAPABILITY_HIGH, 0x1234, "", "new-pass", false, 0x1234},
      {"user password, capability high", ATA_USER_PASSWORD, ATA_MASTER_CAPABILITY_HIGH, 0x5678, "new-pass", "", false, 0xFFFE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    OneDrivePassThru ata({{"model", "Q17 DISK"}, {"security", {{"supported", true}}}});
    ASSERT_EQ(AtaSecuritySetPassword(&ata.protocol, 0, 0xFFFF, c.identifier, c.capability, c.masterIdentifier, u"new-pass"),
              EFI_SUCCESS);
    const auto &security = ata.drive.SecurityState();
    EXPECT_EQ(security.user, c.user.empty() ? "" : zv::AtaPasswordBytes(c.user));
    EXPECT_EQ(security.master, c.master.empty() ? "" : zv::AtaPasswordBytes(c.master));
    EXPECT_EQ(security.maximum, c.maximum);
    EXPECT_EQ(security.masterIdentifier, c.masterId);
  }
}

// The save of a drive unlocked at the boot prompt: its record written, or,
// with a full variable store, the write's error returned. Either way
// HddPasswdSts byte 0 says a drive was unlocked and the caller's password
// is wiped.
EFI_STATUS EFIAPI ControllerLocation(EFI_PCI_IO_PROTOCOL *, UINTN *segment, UINTN *bus, UINTN *device, UINTN *function) {
  *segment = 0;
  *bus = 0;
  *device = 1;
  *function = 0;
  return EFI_SUCCESS;
}

TEST_F(AtaCommands, SaveAtThePromptReturnsTheWriteError) {
  static const EFI_GUID filler = {0x2c8e57d1, 0x90b4, 0x4f6a, {0xb3, 0x1e, 0x7d, 0x05, 0xa2, 0x64, 0xc9, 0x18}};
  EFI_PCI_IO_PROTOCOL pciIo{};
  pciIo.GetLocation = ControllerLocation;
  EFI_HANDLE controller = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&controller, &gEfiPciIoProtocolGuid, EFI_NATIVE_INTERFACE, &pciIo), EFI_SUCCESS);
  mHddBootTag = 0x700000001ull;
  struct Case {
    const char *name;
    bool full;
    EFI_STATUS status;
    size_t recordBytes;
  };
  for (const Case &c : {Case{"room in the store", false, EFI_SUCCESS, 64}, Case{"a full variable store", true, EFI_OUT_OF_RESOURCES, 0}}) {
    SCOPED_TRACE(c.name);
    platform.Variables().Set(HDD_PASSWORD_VARIABLE_NAME, &gDrivePasswordVariableGuid, 0, 0, nullptr);
    platform.Variables().Set(HDD_PASSWD_STS_VARIABLE_NAME, &gDrivePasswordVariableGuid, 0, 0, nullptr);
    if (c.full) {
      platform.Variables().Put(u"Filler", filler, HDD_PASSWORD_VARIABLE_ATTRIBUTES,
                               std::vector<uint8_t>(zv::VariableStore::kNonVolatileSpace));
    }
    CHAR16 password[HDD_PASSWORD_BYTES] = u"alpha";
    EXPECT_EQ(SaveDrivePasswordRecord(controller, 6, 1, 0, password, sizeof password), c.status);
    EXPECT_TRUE(std::all_of(std::begin(password), std::end(password), [](CHAR16 ch) { return ch == 0; })) << "wiped";
    UINT8 sts[2] = {0xEE, 0xEE};
    UINTN size = sizeof sts;
    ASSERT_EQ(platform.Variables().Get(HDD_PASSWD_STS_VARIABLE_NAME, &gDrivePasswordVariableGuid, nullptr, &size, sts), EFI_SUCCESS);
    EXPECT_EQ(sts[0], 1);
    size = 0;
    platform.Variables().Get(HDD_PASSWORD_VARIABLE_NAME, &gDrivePasswordVariableGuid, nullptr, &size, nullptr);
    EXPECT_EQ(size, c.recordBytes);
  }
}

}  // namespace
}  // namespace disklock
