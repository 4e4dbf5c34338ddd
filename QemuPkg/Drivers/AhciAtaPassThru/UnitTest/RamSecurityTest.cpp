// The security feature set AhciAtaPassThru keeps in RAM: each command
// against the states ACS gives it (locked, unlocked, frozen, disabled), the
// attempt counter, the master password by capability level, and the state
// IDENTIFY DEVICE then shows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AhciAtaPassThru.h"

namespace {

// Case tables fill this by position, so the field order matters: {kSet, false, "user2", false,
// true} sets a user password, expects success and asks for maximum capability. The defaults
// describe a user password that is accepted.
struct Step {
  uint8_t command;
  bool master = false;
  std::string password;
  bool aborted = false;
  bool maximum = false;  // SET PASSWORD: maximum master capability
};

// Runs a command; returns whether it was aborted (and checks the status
// block says so the way ACS does).
bool Execute(RAM_SECURITY &security, const Step &step) {
  // The zero fill pads a short password out to the full field. RamSecurityInit pads its own
  // passwords the same way, and the driver compares all RAM_SECURITY_PASSWORD_BYTES, so stray
  // bytes here would make a right password fail.
  uint8_t block[512] = {};
  block[0] = step.master ? 1 : 0;
  block[1] = step.maximum ? 1 : 0;
  std::memcpy(block + 2, step.password.data(), step.password.size());
  EFI_ATA_COMMAND_BLOCK acb = {};
  EFI_ATA_STATUS_BLOCK asb = {};
  acb.AtaCommand = step.command;
  EFI_ATA_PASS_THRU_COMMAND_PACKET packet = {};
  packet.Acb = &acb;
  packet.Asb = &asb;
  // ERASE PREPARE and FREEZE LOCK carry no data. The driver aborts the other commands before it
  // looks at the state unless they arrive as PIO data-out with 512 bytes, so a wrong packet here
  // would let steps that expect an abort pass for the wrong reason.
  const bool data = step.command != ATA_CMD_SECURITY_ERASE_PREPARE && step.command != ATA_CMD_SECURITY_FREEZE_LOCK;
  packet.Protocol = data ? EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_OUT : EFI_ATA_PASS_THRU_PROTOCOL_ATA_NON_DATA;
  packet.OutDataBuffer = data ? block : nullptr;
  packet.OutTransferLength = data ? sizeof block : 0;
  const EFI_STATUS status = RamSecurityExecute(&security, &packet);
  const bool aborted = status == EFI_DEVICE_ERROR;
  // 0x40 is DRDY alone and 0x41 adds ERR in bit 0; error 0x04 is ABRT, bit 2.
  EXPECT_EQ(asb.AtaStatus, aborted ? 0x41 : 0x40);
  EXPECT_EQ(asb.AtaError, aborted ? 0x04 : 0x00);
  return aborted;
}

uint16_t Word128(const RAM_SECURITY &security) {
  // With word 255 left at zero there is no 0xA5 signature, so the checksum step is skipped and
  // only the security words change.
  uint16_t identify[256] = {};
  RamSecurityPatchIdentify(&security, identify);
  EXPECT_TRUE(identify[82] & ATA_CMDSET82_SECURITY_SUPPORTED);
  return identify[128];
}

constexpr uint8_t kSet = ATA_CMD_SECURITY_SET_PASSWORD;
constexpr uint8_t kUnlock = ATA_CMD_SECURITY_UNLOCK;
constexpr uint8_t kPrepare = ATA_CMD_SECURITY_ERASE_PREPARE;
constexpr uint8_t kErase = ATA_CMD_SECURITY_ERASE_UNIT;
constexpr uint8_t kFreeze = ATA_CMD_SECURITY_FREEZE_LOCK;
constexpr uint8_t kDisable = ATA_CMD_SECURITY_DISABLE_PASSWORD;

// An empty step list checks the state RamSecurityInit leaves.
struct Case {
  const char *name;
  std::vector<Step> steps;
  uint16_t word128;  // afterwards
};

TEST(RamSecurity, CommandsFollowTheStates) {
  constexpr uint16_t kSupported = ATA_SECURITY_SUPPORTED;
  constexpr uint16_t kEnabled = ATA_SECURITY_ENABLED;
  constexpr uint16_t kLocked = ATA_SECURITY_LOCKED;
  constexpr uint16_t kFrozen = ATA_SECURITY_FROZEN;
  constexpr uint16_t kExpired = ATA_SECURITY_COUNT_EXPIRED;
  // Some results need tracing. Five wrong UNLOCKs take Attempts from 5 to 0, and the sixth aborts
  // before its password is compared. A failed UNLOCK on an unlocked drive does not lock it again,
  // so the new password case ends without kLocked. The first ERASE UNIT aborts for want of ERASE
  // PREPARE and costs no attempt; the prepared one works on a locked drive and leaves only
  // kSupported.
  const std::vector<Case> cases = {
      {"locked at start", {}, kSupported | kEnabled | kLocked},
      {"locked: SET PASSWORD, DISABLE and FREEZE abort",
       {{kSet, false, "x", true}, {kDisable, false, "qemudisk", true}, {kFreeze, false, "", true}},
       kSupported | kEnabled | kLocked},
      {"unlock with the user password", {{kUnlock, false, "qemudisk"}}, kSupported | kEnabled},
      {"unlock with the master password at high capability", {{kUnlock, true, "qemumaster"}}, kSupported | kEnabled},
      {"five wrong passwords expire the counter; the right one then aborts too",
       {{kUnlock, false, "a", true}, {kUnlock, false, "b", true}, {kUnlock, false, "c", true},
        {kUnlock, false, "d", true}, {kUnlock, false, "e", true}, {kUnlock, false, "qemudisk", true}},
       kSupported | kEnabled | kLocked | kExpired},
      {"unlocked: a new password, the old one no longer unlocks",
       {{kUnlock, false, "qemudisk"}, {kSet, false, "newpass"}, {kUnlock, false, "qemudisk", true},
        {kUnlock, false, "newpass"}},
       kSupported | kEnabled},
      {"disable with the password: security off, UNLOCK then aborts",
       {{kUnlock, false, "qemudisk"}, {kDisable, false, "qemudisk"}, {kUnlock, false, "qemudisk", true}},
       kSupported},
      {"frozen: everything but FREEZE LOCK aborts",
       {{kUnlock, false, "qemudisk"}, {kFreeze}, {kSet, false, "x", true}, {kDisable, false, "qemudisk", true},
        {kUnlock, false, "qemudisk", true}, {kPrepare, false, "", true}, {kFreeze}},
       kSupported | kEnabled | kFrozen},
      {"maximum capability: the master password no longer unlocks",
       {{kUnlock, false, "qemudisk"}, {kSet, false, "user2", false, true}, {kDisable, true, "qemumaster", true}},
       kSupported | kEnabled | ATA_SECURITY_MASTER_CAPABILITY_MAX},
      {"ERASE UNIT needs ERASE PREPARE right before it, then clears the user password",
       {{kErase, false, "qemudisk", true}, {kPrepare}, {kErase, false, "qemudisk"}},
       kSupported},
  };
  // Each case needs a fresh RAM_SECURITY, because no command clears Frozen or restores Attempts.
  // The EXPECT checks do not stop a case, so after one failed step the later ones run on an
  // unexpected state.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RAM_SECURITY security;
    RamSecurityInit(&security);
    for (size_t i = 0; i < c.steps.size(); i++) {
      EXPECT_EQ(Execute(security, c.steps[i]), c.steps[i].aborted) << "step " << i;
    }
    EXPECT_EQ(Word128(security), c.word128);
  }
}

TEST(RamSecurity, AShortOrMissingDataBlockIsAborted) {
  RAM_SECURITY security;
  RamSecurityInit(&security);
  EFI_ATA_COMMAND_BLOCK acb = {};
  EFI_ATA_STATUS_BLOCK asb = {};
  acb.AtaCommand = ATA_CMD_SECURITY_UNLOCK;
  uint8_t block[100] = {};
  EFI_ATA_PASS_THRU_COMMAND_PACKET packet = {};
  packet.Acb = &acb;
  packet.Asb = &asb;
  packet.Protocol = EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_OUT;
  packet.OutDataBuffer = block;
  packet.OutTransferLength = sizeof block;
  EXPECT_EQ(RamSecurityExecute(&security, &packet), EFI_DEVICE_ERROR);
  // The length is now sufficient, which leaves the null pointer as the only reason to abort.
  packet.OutDataBuffer = nullptr;
  packet.OutTransferLength = 512;
  EXPECT_EQ(RamSecurityExecute(&security, &packet), EFI_DEVICE_ERROR);
  EXPECT_EQ(security.Attempts, 5) << "no attempt counted for a block never read";
}

TEST(RamSecurity, IdentifyKeepsItsIntegrityWord) {
  RAM_SECURITY security;
  RamSecurityInit(&security);
  uint16_t identify[256] = {};
  identify[0] = 0x0040;
  // On a little-endian machine this puts the signature 0xA5 in byte 510 and leaves byte 511 zero
  // for the checksum.
  identify[255] = 0x00A5;
  RamSecurityPatchIdentify(&security, identify);
  uint8_t sum = 0;
  // The sum runs over 512 bytes, not 256 words, and wraps modulo 256 as the checksum does.
  for (size_t i = 0; i < sizeof identify; i++) sum = uint8_t(sum + reinterpret_cast<uint8_t *>(identify)[i]);
  EXPECT_EQ(sum, 0);
  EXPECT_EQ(identify[92], 0xFFFE);
}

}  // namespace
