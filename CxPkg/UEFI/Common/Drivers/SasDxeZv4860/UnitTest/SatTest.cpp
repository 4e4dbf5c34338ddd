// The SCSI-to-ATA translation on its own: the FIS each CDB shape becomes in
// each transfer mode, the refusals before anything is sent, what IDENTIFY
// data makes of a SATA device, and the completion rules.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "SasTestPlatform.h"

namespace sastest {
namespace {

using Fis = std::array<uint8_t, 20>;

// Copies out the raw 20 bytes, the length of a host-to-device register FIS, so that a whole frame
// compares at once. A byte the translation should have left at zero is checked along with the ones
// it fills in.
Fis Bytes(const SATA_FIS_REG_H2D &fis) {
  Fis out;
  std::memcpy(out.data(), &fis, 20);
  return out;
}

// Takes ints so that the tables can use plain literals. Each value is narrowed to one byte.
std::vector<uint8_t> Cdb(std::initializer_list<int> bytes) { return std::vector<uint8_t>(bytes.begin(), bytes.end()); }

// A device that is ready for I/O in the given mode. The LBA48 capability is derived from the mode,
// so the comparison relies on the 48-bit modes being numbered from SAT_MODE_PIO48 upward.
SAL_SATA_DEV Device(uint32_t mode) {
  SAL_SATA_DEV dev = {};
  dev.SasAddr = 0x5000C50000000001ULL;
  dev.SataState = SAT_DEV_STATE_NORMAL;
  dev.TransferMode = mode;
  dev.Capability = mode >= SAT_MODE_PIO48 ? SAL_SATA_CAP_LBA48 : 0;
  return dev;
}

struct FisCase {
  const char *name;
  std::vector<uint8_t> cdb;
  uint32_t mode;
  uint32_t result;
  // Compared only when result is SAL_OK. Bytes 4 to 6 hold the low 24 bits of the block address,
  // lowest byte first. In 48-bit modes bytes 8 to 10 carry the rest and byte 7 stays 0x40: block
  // 0x12345678 becomes 78 56 34, then 12 in byte 8. In 28-bit modes the top four bits go into the
  // low half of byte 7, so 0x0FFFFFF0 gives 0x4F there. Bytes 12 and 13 are the count.
  Fis fis;
};

TEST(SatFis, EachCdbShapeInEachTransferMode) {
  // The 28-bit limit is on start plus count, which may reach 0x0FFFFFFF but not pass it:
  // 0x0FFFFFFE with 1 block is accepted and 0x0FFFFFFF with 1 block is refused. The largest counts
  // wrap to 0 in the FIS: 256 in 28-bit modes and 65536 in 48-bit modes. The same 256 on a 48-bit
  // device still fits and is written as 0x00, 0x01.
  const FisCase cases[] = {
      {"READ(10) 8 blocks, 48-bit DMA",
       Cdb({0x28, 0, 0x12, 0x34, 0x56, 0x78, 0, 0, 8, 0}), SAT_MODE_DMA48, SAL_OK,
       {0x27, 0x80, 0x25, 0, 0x78, 0x56, 0x34, 0x40, 0x12, 0, 0, 0, 0x08, 0, 0, 0, 0, 0, 0, 0}},
      {"READ(10) past 28 bits, 28-bit DMA", Cdb({0x28, 0, 0x12, 0x34, 0x56, 0x78, 0, 0, 8, 0}), SAT_MODE_DMA28, SAL_FAIL, {}},
      {"READ(10) ending at 0x0FFFFFF7, 28-bit DMA",
       Cdb({0x28, 0, 0x0F, 0xFF, 0xFF, 0xF0, 0, 0, 8, 0}), SAT_MODE_DMA28, SAL_OK,
       {0x27, 0x80, 0xC8, 0, 0xF0, 0xFF, 0xFF, 0x4F, 0, 0, 0, 0, 0x08, 0, 0, 0, 0, 0, 0, 0}},
      {"last 28-bit block 0x0FFFFFFE", Cdb({0x28, 0, 0x0F, 0xFF, 0xFF, 0xFE, 0, 0, 1, 0}), SAT_MODE_PIO28, SAL_OK,
       {0x27, 0x80, 0x20, 0, 0xFE, 0xFF, 0xFF, 0x4F, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0}},
      {"block 0x0FFFFFFF refused", Cdb({0x28, 0, 0x0F, 0xFF, 0xFF, 0xFF, 0, 0, 1, 0}), SAT_MODE_PIO28, SAL_FAIL, {}},
      {"WRITE(16) 65536 blocks, 48-bit PIO",
       Cdb({0x8A, 0, 0, 0, 0x01, 0x23, 0x45, 0x67, 0x89, 0, 0, 1, 0, 0, 0, 0}), SAT_MODE_PIO48, SAL_OK,
       {0x27, 0x80, 0x34, 0, 0x00, 0x89, 0x67, 0x40, 0x45, 0x23, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"WRITE(16) 65537 blocks refused", Cdb({0x8A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0}), SAT_MODE_DMA48, SAL_FAIL, {}},
      {"READ(16) past 2^48 refused", Cdb({0x88, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2, 0, 0}),
       SAT_MODE_DMA48, SAL_FAIL, {}},
      {"READ(16) last 48-bit block", Cdb({0x88, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 1, 0, 0}),
       SAT_MODE_DMA48, SAL_OK,
       {0x27, 0x80, 0x25, 0, 0xFE, 0xFF, 0xFF, 0x40, 0xFF, 0xFF, 0xFF, 0, 0x01, 0, 0, 0, 0, 0, 0, 0}},
      {"READ(10) 256 blocks, 28-bit: count 0 is 256", Cdb({0x28, 0, 0, 0, 0, 0x10, 0, 1, 0, 0}), SAT_MODE_DMA28, SAL_OK,
       {0x27, 0x80, 0xC8, 0, 0x10, 0, 0, 0x40, 0, 0, 0, 0, 0x00, 0, 0, 0, 0, 0, 0, 0}},
      {"READ(10) 257 blocks, 28-bit refused", Cdb({0x28, 0, 0, 0, 0, 0x10, 0, 1, 1, 0}), SAT_MODE_DMA28, SAL_FAIL, {}},
      {"READ(6) length 0 on 48-bit: 256", Cdb({0x08, 0x01, 0x02, 0x03, 0, 0}), SAT_MODE_PIO48, SAL_OK,
       {0x27, 0x80, 0x24, 0, 0x03, 0x02, 0x01, 0x40, 0, 0, 0, 0, 0x00, 0x01, 0, 0, 0, 0, 0, 0}},
      {"READ(6) length 0 on 28-bit: 256", Cdb({0x08, 0x01, 0x02, 0x03, 0, 0}), SAT_MODE_PIO28, SAL_OK,
       {0x27, 0x80, 0x20, 0, 0x03, 0x02, 0x01, 0x40, 0, 0, 0, 0, 0x00, 0, 0, 0, 0, 0, 0, 0}},
      {"WRITE(12) 28-bit DMA", Cdb({0xAA, 0, 0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0x20, 0, 0}), SAT_MODE_DMA28, SAL_OK,
       {0x27, 0x80, 0xCA, 0, 0x04, 0x03, 0x02, 0x41, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0}},
      {"WRITE(12) 48-bit DMA", Cdb({0xAA, 0, 0x01, 0x02, 0x03, 0x04, 0, 0, 0x01, 0x20, 0, 0}), SAT_MODE_DMA48, SAL_OK,
       {0x27, 0x80, 0x35, 0, 0x04, 0x03, 0x02, 0x40, 0x01, 0, 0, 0, 0x20, 0x01, 0, 0, 0, 0, 0, 0}},
      {"unknown transfer mode", Cdb({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}), 7, SAL_FAIL, {}},
  };
  for (const FisCase &c : cases) {
    SAL_SATA_DEV dev = Device(c.mode);
    // Zeroed for each case, so that bytes the translation doesn't write compare as 0 and nothing
    // carries over from the case before.
    SAT_STP_REQ req = {};
    EXPECT_EQ(SAT_FillReadWriteFis(&req, c.cdb.data(), &dev), c.result) << c.name;
    if (c.result == SAL_OK) EXPECT_EQ(Bytes(req.H2dFis), c.fis) << c.name;
  }
}

// A card whose send operation records the messages the translation sends.
class SatSend : public SasCard {
 protected:
  void SetUp() override {
    SasCard::SetUp();
    Sent().clear();
    // The lambda captures nothing and reaches its list and result through the static accessors, so
    // it can be stored as a plain function. It has to be installed after the base SetUp, which
    // provides the card.
    card->Ops.pfnSendMsg = [](SAL_MSG *m) -> UINT32 {
      Sent().push_back(m);
      return SendResult();
    };
    // The list and the result are function-local statics that outlive the fixture, so both are
    // reset for each test. Otherwise a refusal set by one test would reach the next.
    SendResult() = 0;
    dev = AddDevice(SAL_DEV_SATA, 0x5000C50000000002ULL);
    dev->Sata.SataState = SAT_DEV_STATE_NORMAL;
    dev->Sata.TransferMode = SAT_MODE_DMA48;
    dev->Sata.Capability = SAL_SATA_CAP_LBA48;
  }
  static std::vector<SAL_MSG *> &Sent() {
    static std::vector<SAL_MSG *> sent;
    return sent;
  }
  static uint32_t &SendResult() {
    static uint32_t result;
    return result;
  }
  // Takes a message from the card's pool and links its embedded request back to it. A message that
  // completes returns to the pool by itself; one that is refused or left pending must be freed by
  // the test.
  SAL_MSG *Msg(std::vector<uint8_t> cdb) {
    SAL_MSG *m = SAL_GetMsg(card);
    m->Dev = dev;
    std::copy(cdb.begin(), cdb.end(), m->Cmd.Cdb);
    m->Cmd.ScsiDone = SAL_CommonCB;
    SAT_ReqOf(m)->pvUpperMsg = m;
    return m;
  }
  uint32_t Process(SAL_MSG *m) { return SAT_ProcessCommand(SAT_ReqOf(m), &m->Cmd, &dev->Sata); }
  SAL_DEV *dev = nullptr;
};

TEST_F(SatSend, RefusalsBeforeAnythingIsSent) {
  // MODE SENSE(6) appears with state 0 and with state 1 and gets different answers, which shows
  // that the state check comes before the opcode check. The control byte is the last one of the
  // CDB, so it is byte 9 for READ(10) and byte 15 for READ(16). The last case has a well-formed
  // CDB for block 2^48 and fails only when the FIS is built, hence a different code.
  struct Case {
    const char *name;
    std::vector<uint8_t> cdb;
    uint32_t state;
    uint32_t result;
  } cases[] = {
      {"state checked first, even for a bad opcode", Cdb({0x1A, 0, 0, 0, 0, 0}), 0, SAT_NOT_READY},
      {"LINK in a 10-byte control byte", Cdb({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0x01}), 1, SAT_INVALID_CMD},
      {"NACA in a 16-byte control byte", Cdb({0x88, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0x04}), 1, SAT_INVALID_CMD},
      {"MODE SENSE(6) unsupported", Cdb({0x1A, 0, 0, 0, 0, 0}), 1, SAT_INVALID_CMD},
      {"0xFF has no handler", Cdb({0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 1, SAT_INVALID_CMD},
      {"READ(10) with byte 1 bit 1", Cdb({0x28, 0x02, 0, 0, 0, 0, 0, 0, 1, 0}), 1, SAT_INVALID_CMD},
      {"READ(16) past 2^48: FIS not built", Cdb({0x88, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}), 1, SAT_BAD_ARGUMENT},
  };
  for (const Case &c : cases) {
    dev->Sata.SataState = c.state;
    SAL_MSG *m = Msg(c.cdb);
    EXPECT_EQ(Process(m), c.result) << c.name;
    EXPECT_TRUE(Sent().empty()) << c.name;
    // A refused command is not completed, so its message is still taken and has to be handed back
    // here.
    SAL_FreeMsg(m);
  }
  EXPECT_EQ(SAT_ProcessCommand(nullptr, nullptr, nullptr), SAT_BAD_ARGUMENT);
}

TEST_F(SatSend, NoFreeDeliverySlot) {
  // A send result of 2 turns into SAT_NOT_READY for a READ, while the reset path reports the same
  // condition as SAL_FAIL.
  SendResult() = 2;
  SAL_MSG *read = Msg(Cdb({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}));
  EXPECT_EQ(Process(read), SAT_NOT_READY);
  SAL_MSG *reset = Msg(Cdb({SAT_OPCODE_RESET}));
  EXPECT_EQ(Process(reset), SAL_FAIL) << "the reset handlers answer 0xFFFFFFFF";
  // The same READ with a send result of 7 is an argument error instead, so the two send failures
  // stay distinguishable to the caller.
  SendResult() = 7;
  SAL_MSG *other = Msg(Cdb({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}));
  EXPECT_EQ(Process(other), SAT_BAD_ARGUMENT);
}

// A READ or WRITE of 0 blocks moves nothing: it completes without reaching
// the disk (ATA would read a count of 0 as 256 or 65536 sectors).
TEST_F(SatSend, ZeroLengthCompletesWithoutACommand) {
  const size_t freeBefore = SasListCount(&card->FreeMsgList);
  for (auto cdb : {Cdb({0x28, 0, 0, 0, 0, 5, 0, 0, 0, 0}), Cdb({0x8A, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0})}) {
    SAL_MSG *m = Msg(cdb);
    // Read before the command runs, so the check below counts one completion whatever the pooled
    // message held from earlier use.
    const uint32_t done = m->DoneCount;
    EXPECT_EQ(Process(m), SAT_SENT);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(m->DoneCount, done + 1);
    EXPECT_EQ(m->DoneResult, SAL_HOST_OK);
  }
  EXPECT_EQ(SasListCount(&card->FreeMsgList), freeBefore) << "both messages completed and went back";
}

TEST_F(SatSend, ResetAndReleaseControlFises) {
  SAL_MSG *reset = Msg(Cdb({SAT_OPCODE_RESET}));
  ASSERT_EQ(Process(reset), SAL_OK);
  // Byte 1 is 0x0F with bit 7 clear, which marks a control update rather than a command. Byte 15
  // is the device control register: 0x0C has the software reset bit (0x04) set, and the release
  // below sends 0x08 to drop it. A disk stays in reset until that second FIS arrives.
  EXPECT_EQ(Bytes(SAT_ReqOf(reset)->H2dFis), (Fis{0x27, 0x0F, 0, 0, 0, 0, 0, 0xA0, 0, 0, 0, 0, 0, 0, 0, 0x0C, 0, 0, 0, 0}));
  EXPECT_EQ(reset->ResetFlag, 1u);
  SAL_MSG *release = Msg(Cdb({SAT_OPCODE_DERESET}));
  ASSERT_EQ(Process(release), SAL_OK);
  EXPECT_EQ(Bytes(SAT_ReqOf(release)->H2dFis), (Fis{0x27, 0x0F, 0, 0, 0, 0, 0, 0xA0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0, 0, 0, 0}));
  EXPECT_EQ(release->ResetFlag, 0u);
  SAL_MSG *tur = Msg(Cdb({0x00, 0, 0, 0, 0, 0}));
  ASSERT_EQ(Process(tur), SAL_OK);
  EXPECT_EQ(SAT_ReqOf(tur)->H2dFis.Command, 0xE5) << "CHECK POWER MODE";
}

// Completions: ERR or device fault in the D2H FIS leave the message to
// SAL's time-out; CHECK POWER MODE in standby is ready.
TEST_F(SatSend, CompletionRules) {
  struct Case {
    const char *name;
    std::vector<uint8_t> cdb;
    // The transfer status handed to the completion; the next three fields are the device's reply.
    // Status 0x51 is the good 0x50 plus ERR (bit 0), and 0x60 has device fault (bit 5). A CHECK
    // POWER MODE without a reply completes with a host error, whereas the failed READ isn't
    // completed at all. hostResult is looked at only for completed cases.
    uint32_t status;
    uint32_t d2hValid;
    uint8_t d2hStatus;
    uint8_t count;
    bool completed;
    uint32_t hostResult;
  } cases[] = {
      {"READ good", Cdb({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}), 0, 1, 0x50, 0, true, SAL_HOST_OK},
      {"READ with ERR", Cdb({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}), 0, 1, 0x51, 0, false, 0},
      {"READ with device fault", Cdb({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}), 0, 1, 0x60, 0, false, 0},
      {"READ failed transfer", Cdb({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}), 1, 0, 0, 0, false, 0},
      {"CHECK POWER MODE, standby", Cdb({0, 0, 0, 0, 0, 0}), 0, 1, 0x50, 0x00, true, SAL_HOST_OK},
      {"CHECK POWER MODE, no D2H", Cdb({0, 0, 0, 0, 0, 0}), 0, 0, 0, 0, true, SAL_HOST_ERROR},
  };
  for (const Case &c : cases) {
    SAL_MSG *m = Msg(c.cdb);
    ASSERT_EQ(Process(m), SAL_OK) << c.name;
    SAT_STP_REQ *req = SAT_ReqOf(m);
    // The test plays the controller here: the reply goes into the request after the send and
    // before the completion call that reads it.
    req->D2hValid = c.d2hValid;
    req->D2hFis.Status = c.d2hStatus;
    req->D2hFis.SectorCount = c.count;
    const uint32_t done = m->DoneCount;
    SAT_DiskExecComplete(req, c.status);
    EXPECT_EQ(m->DoneCount != done, c.completed) << c.name;
    EXPECT_EQ(m->ST, c.completed ? uint32_t(SAL_MSG_FREE) : uint32_t(SAL_MSG_TAKEN)) << c.name;
    if (c.completed) EXPECT_EQ(m->DoneResult, c.hostResult) << c.name;
    if (!c.completed) SAL_FreeMsg(m);
  }
}

// What IDENTIFY data makes of a device: each IDENTIFY replaces what an
// earlier one said.
TEST(SatIdentify, DeviceInfoFromEachIdentify) {
  struct Case {
    const char *name;
    // Words not listed are 0. 48-bit addressing needs bit 10 in both word 83 (supported) and word
    // 86 (enabled); without it the capacity comes from word 60 and word 100 is ignored. DMA counts
    // only if a mode is selected in the high byte of word 88 or 63: 0x407F qualifies, 0x007F falls
    // back to PIO. The last block is the capacity minus one, so 0x10 in word 101 means 0x100000
    // sectors and gives 0xFFFFF.
    std::map<unsigned, uint16_t> words;
    uint32_t capability;
    uint32_t mode;
    uint64_t lastLba;
  } cases[] = {
      {"48-bit DMA with NCQ", {{76, 0x100}, {83, 0x400}, {86, 0x400}, {88, 0x407F}, {100, 0}, {101, 0x10}}, 0x7, 4, 0xFFFFF},
      {"word 83 without 86: 28-bit", {{83, 0x400}, {60, 0x1000}, {100, 0xFFFF}}, 0, 1, 0xFFF},
      {"multiword DMA only", {{63, 0x0107}, {60, 0x10}}, 0x4, 2, 0xF},
      {"48-bit PIO", {{83, 0x400}, {86, 0x400}, {100, 8}}, 0x2, 3, 7},
      {"UDMA supported, none selected", {{88, 0x007F}, {60, 1}}, 0, 1, 0},
      {"every other bit", {{85, 0x65}, {84, 2}, {82, 5}, {49, 0x100}, {87, 0x100}, {60, 2}}, 0x1FF0, 1, 1},
  };
  // One device goes through the whole table, so a bit kept from the previous case would show up in
  // the next: the second case expects capability 0 right after the first left 0x7.
  SAL_SATA_DEV dev = {};
  dev.Capability = 0xFFFFFFFF;  // stale bits of an earlier disk
  for (const Case &c : cases) {
    std::array<uint16_t, 256> id{};
    for (const auto &[w, v] : c.words) id[w] = v;
    SAT_SetDevInfo(&dev, id.data());
    EXPECT_EQ(dev.Capability, c.capability) << c.name;
    EXPECT_EQ(dev.TransferMode, c.mode) << c.name;
    EXPECT_EQ(dev.LastLba, c.lastLba) << c.name;
    // The big-endian copy has its lowest byte last, so index 7 must match the low byte of the last
    // block: 0xFFFFF gives 0xFF.
    EXPECT_EQ(dev.LastLbaBe[7], uint8_t(c.lastLba)) << c.name;
    EXPECT_EQ(dev.IdentifyValid, 1u);
  }
}

}  // namespace
}  // namespace sastest
