// SAL's I/O path against the controller model with SAS and SATA disks on
// its phys: block requests and their split, the CDB form, retries and
// aborts, internal commands, SMP and the affiliation clear.
#include <gtest/gtest.h>

#include <numeric>
#include <tuple>

#include <Board/Models/SasDisk.h>

#include "../Saini.h"
#include "SasTestPlatform.h"

namespace sastest {
namespace {

// Sends requests through SAL and the Tavro layer into a modelled controller with modelled disks,
// then checks both ends: what the caller got back and what the disk was sent. Tests that need a
// disk call Attach first, which raises the link, lets the phy event produce the port and registers
// the device that requests are addressed to. Time is a virtual clock that moves on while SAL
// waits, so time-outs can be bounded to milliseconds. Faults set on the models steer the error
// tests, and counts of free messages and held pages show what was given back.
constexpr uint64_t kSasAddress = 0x5000C50000001000ULL;
constexpr uint64_t kSataAddress = 0x5000C50000002000ULL;

// The base fixture supplies the card, the controller model and the port and device helpers; this
// class adds the disks and the path that a Block I/O request takes.
class SalIo : public TavroCard {
 protected:
  // A disk on a phy: the link up, its port known to SAL, its device Active
  // and registered in the controller.
  SAL_DEV *Attach(std::shared_ptr<zv::Disk> disk, unsigned phy) {
    const bool sata = disk->GetKind() == zv::SasTarget::Kind::SataDirect;
    Controller().AttachTarget(phy, disk);
    // SAL_AllocCard leaves a phy at SAL_CABLE_NONE, so the cable is named here before the phy is
    // started.
    card->Phy[phy]->CableType = SAL_CABLE_ELECTRICAL;
    EXPECT_EQ(Tavro_StartPhy(ll, phy, card->Phy[phy]->SasAddr, 4), SAL_OK);
    // The link comes up only after this much virtual time. Without the step the inquiry would find
    // no phy event to pass to the service routine, and the phy would get no port.
    board.GetClock().Advance(zv::SasController::kLinkUpTime);
    uint32_t code = Tavro_IntrInquiryOperation(card, SAL_INQUIRY_MODE_PHY, phy);
    EXPECT_EQ(Tavro_PhyIntrSer(card, code, phy), SAL_OK);
    SAL_PORT *port = PortOf(phy);
    EXPECT_NE(port, nullptr);
    port->SasAddr = card->Phy[phy]->SasAddr;
    if (sata) port->DevType = 1;
    SAL_DEV *dev = Register(sata ? SAL_DEV_SATA : SAL_DEV_SAS, disk->Address(), port);
    // The parent is the port's own address here, while a disk behind an expander carries the
    // expander's address. ClearAffiliation depends on that difference.
    dev->ParentSasAddr = port->SasAddr;
    dev->LogicPortId = port->LogicPortId;
    dev->Sata.SasAddr = disk->Address();
    dev->Sata.SataState = SAT_DEV_STATE_NORMAL;
    // IDENTIFY fills in the capability and transfer mode from which the command form is chosen. It
    // also leaves one 0xEC in the disk's history, which SataResetReleaseAndIdentify counts on.
    if (sata) EXPECT_EQ(SAL_SataInquiry(card, dev), SAL_OK);
    return dev;
  }

  // The defaults make a disk of 0x200000 x 512 bytes, which is 1 GiB.
  static std::shared_ptr<zv::SasDisk> SasDisk(uint64_t blocks = 0x200000, uint32_t blockSize = 512) {
    zv::Disk::Config c;
    c.address = kSasAddress;
    c.blocks = blocks;
    c.blockSize = blockSize;
    return std::make_shared<zv::SasDisk>(c);
  }
  // Every SATA disk made here has the same address. Where several are attached at once, as in the
  // split test, the port is what tells them apart.
  static std::shared_ptr<zv::SataDisk> SataDisk(bool lba48 = true, uint64_t blocks = 0x200000) {
    zv::Disk::Config c;
    c.address = kSataAddress;
    c.blocks = blocks;
    c.lba48 = lba48;
    return std::make_shared<zv::SataDisk>(c);
  }

  // The Block I/O view of a device.
  SasDevInfo Info(SAL_DEV *dev, const zv::Disk &disk) {
    SasDevInfo info = {};
    info.CardId = 1;
    // Taken from the port at the time of the call, so the device must already have one: Attach
    // comes before Info.
    info.PortId = dev->Port->FwPortId;
    info.SasAddr = dev->SasAddr;
    info.DevType = dev->DevType;
    info.BlockSize = disk.BlockSize();
    // The address of the last block, not a count: 0x200000 blocks give 0x1FFFFF.
    info.LastBlock = disk.Blocks() - 1;
    return info;
  }
  // Takes the path a Block I/O call takes, so parameter checks, splitting and retries are all
  // included.
  uint32_t Io(SasDevInfo &info, uint32_t direction, uint64_t lba, uint32_t bytes, void *buffer) {
    SasIoRequest request = {&info, direction, lba, bytes, buffer};
    return SAS_StartIO(&request);
  }
  // A linear congruential generator: the same seed and length give the same bytes, so a check can
  // rebuild the expected data instead of keeping it. Bits 16 to 23 are used because the low bits
  // of such a generator repeat after short periods.
  static std::vector<uint8_t> Pattern(size_t bytes, uint32_t seed) {
    std::vector<uint8_t> data(bytes);
    uint32_t x = seed;
    for (auto &b : data) b = uint8_t((x = x * 1103515245 + 12345) >> 16);
    return data;
  }
  uint32_t FreeMessages() const { return SasListCount(&card->FreeMsgList); }
  zv::VirtualTime Now() { return board.GetClock().Now(); }
  // The key is the opcode as text, such as "0x28", or the name of a task function. A command the
  // disk has not seen has no entry and counts as 0.
  uint64_t Commands(const zv::Disk &disk, const std::string &op) {
    auto it = disk.GetCounters().commands.find(op);
    return it == disk.GetCounters().commands.end() ? 0 : it->second;
  }
};

// ------------------------------------------------------------ parameters

TEST_F(SalIo, JudgeParamValid) {
  // Only the address matters. The requests are judged and not run, so rows asking for 1024 bytes
  // can share these eight.
  uint8_t buffer[8];
  struct Case {
    const char *name;
    SasDevInfo info;
    uint32_t direction;
    uint64_t lba;
    uint32_t bytes;
    void *buffer;
    uint32_t result;
  } cases[] = {
      {"good", {0, 1, 0, 1, 1, 512, 99, nullptr}, 2, 98, 1024, buffer, SAL_OK},
      {"card id 6", {0, 1, 0, 1, 6, 512, 99, nullptr}, 2, 0, 512, buffer, SAL_FAIL},
      {"port id 8", {0, 8, 0, 1, 1, 512, 99, nullptr}, 2, 0, 512, buffer, SAL_FAIL},
      {"direction 3", {0, 1, 0, 1, 1, 512, 99, nullptr}, 3, 0, 512, buffer, SAL_FAIL},
      {"no bytes", {0, 1, 0, 1, 1, 512, 99, nullptr}, 1, 0, 0, buffer, SAL_FAIL},
      {"part of a block", {0, 1, 0, 1, 1, 512, 99, nullptr}, 1, 0, 513, buffer, SAL_FAIL},
      {"block size 0", {0, 1, 0, 1, 1, 0, 99, nullptr}, 1, 0, 512, buffer, SAL_FAIL},
      {"one past the end", {0, 1, 0, 1, 1, 512, 99, nullptr}, 2, 99, 1024, buffer, SAL_FAIL},
      {"the last block", {0, 1, 0, 1, 1, 512, 99, nullptr}, 2, 99, 512, buffer, SAL_OK},
      {"LBA wrapping past 2^64", {0, 1, 0, 1, 1, 512, 99, nullptr}, 2, ~0ULL, 1024, buffer, SAL_FAIL},
      {"last block 2^64-1", {0, 1, 0, 1, 1, 512, ~0ULL, nullptr}, 2, ~0ULL, 512, buffer, SAL_OK},
      {"last block 2^64-1, two blocks", {0, 1, 0, 1, 1, 512, ~0ULL, nullptr}, 2, ~0ULL, 1024, buffer, SAL_FAIL},
      {"no buffer", {0, 1, 0, 1, 1, 512, 99, nullptr}, 2, 0, 512, nullptr, SAL_FAIL},
  };
  // With last block 99, two blocks from LBA 98 end on 99 and pass, while two from 99 would need
  // block 100. For LBA 2^64-1 and two blocks, LBA + blocks - 1 wraps to 0 and would look in range,
  // so the judgement cannot rest on that sum alone; one block at the same LBA is good when the
  // disk ends there.
  for (auto &c : cases) {
    SasIoRequest request = {&c.info, c.direction, c.lba, c.bytes, c.buffer};
    EXPECT_EQ(SAS_JudgeParamValid(&request), c.result) << c.name;
  }
}

TEST_F(SalIo, CdbFormBySalsRule) {
  // These devices have no disk behind them: the commands are built and compared but not sent.
  SAL_DEV *sas = AddDevice(SAL_DEV_SAS, 1);
  SAL_DEV *sata28 = AddDevice(SAL_DEV_SATA, 2);
  SAL_DEV *sata48 = AddDevice(SAL_DEV_SATA, 3);
  sata48->Sata.Capability = SAL_SATA_CAP_LBA48;
  uint8_t buffer[4096];
  struct Case {
    const char *name;
    SAL_DEV *dev;
    uint8_t flag;
    uint32_t direction;
    uint64_t lba;
    uint32_t bytes;
    uint32_t result;
    std::vector<uint8_t> cdb;
  } cases[] = {
      {"READ(10)", sas, 0, 2, 0x12345678, 512 * 65535, SAL_OK, {0x28, 0, 0x12, 0x34, 0x56, 0x78, 0, 0xFF, 0xFF, 0}},
      {"WRITE(10) below the flag's limit", sas, 1, 1, 0xFFFFFFFF, 512, SAL_OK, {0x2A, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 1, 0}},
      {"READ(16) above 2^32 with the flag", sas, 1, 2, 0x100000000ULL, 1024, SAL_OK,
       {0x88, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0}},
      {"10-byte form cannot carry 2^32", sas, 0, 2, 0x100000000ULL, 512, SAL_FAIL, {}},
      {"10-byte form cannot carry 65536 blocks", sas, 0, 2, 0, 512u * 65536, SAL_FAIL, {}},
      {"SATA 28-bit: 10-byte", sata28, 0, 2, 7, 512, SAL_OK, {0x28, 0, 0, 0, 0, 7, 0, 0, 1, 0}},
      {"SATA 48-bit: always 16-byte", sata48, 0, 1, 7, 512, SAL_OK, {0x8A, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0}},
  };
  // A 10-byte CDB has 16 bits for the count and 32 for the address, so 65535 blocks fit and 65536
  // do not. The card's flag permits the 16-byte form but does not force it: 0xFFFFFFFF still goes
  // out as WRITE(10), and 2^32 is the first address to need READ(16). Without the flag that
  // address is refused. SATA disks with LBA48 ignore this rule and take 16 bytes even for LBA 7.
  for (const Case &c : cases) {
    card->Cdb16Flag = c.flag;
    // The largest possible last block keeps the disk's end out of the result, so a refusal comes
    // from the CDB form.
    SasDevInfo info = {0, 0, c.dev->SasAddr, c.dev->DevType, 1, 512, ~0ULL, nullptr};
    SasIoRequest request = {&info, c.direction, c.lba, c.bytes, buffer};
    SAL_MSG *msg = SAL_GetMsg(card);
    EXPECT_EQ(SAL_CreateScsiCmd(&request, msg, c.dev), c.result) << c.name;
    if (c.result == SAL_OK) {
      EXPECT_EQ(std::vector<uint8_t>(msg->Cmd.Cdb, msg->Cmd.Cdb + c.cdb.size()), c.cdb) << c.name;
      EXPECT_EQ(msg->Cmd.DataLen, c.bytes) << c.name;
    }
    // Given back after a refusal too, so that the next case starts from a reset message and the
    // pool does not drain.
    SAL_FreeMsg(msg);
  }
}

// ------------------------------------------------------ block requests

// A request past each form's limit reaches the disk as commands that cover
// the range exactly; the data is the image's, and neither the controller
// nor the disk saw a length disagreeing with its command.
TEST_F(SalIo, RequestsPastEachLimitAreSplit) {
  // The expected counts follow from each form's most: 70000 blocks pass the 65535 of a 10-byte CDB
  // once, giving 2; 65836 = 65536 + 300 gives 2; exactly 65536 gives 1; and 28-bit commands carry
  // at most 256 blocks, so 600 = 256 + 256 + 88 gives 3.
  struct Case {
    const char *name;
    std::shared_ptr<zv::Disk> disk;
    uint64_t lba;
    uint32_t blocks;
    const char *readOp;
    uint64_t reads;
  } cases[] = {
      {"SAS, 10-byte form", SasDisk(), 100, 70000, "0x28", 2},
      {"SATA 48-bit", SataDisk(true), 5, 65536 + 300, "0x25", 2},
      {"SATA 48-bit, exactly one command's most", SataDisk(true), 5, 65536, "0x25", 1},
      {"SATA 28-bit", SataDisk(false), 1000, 600, "0xC8", 3},
  };
  // Each disk gets a phy of its own, because the earlier ones stay attached.
  unsigned phy = 0;
  for (const Case &c : cases) {
    SAL_DEV *dev = Attach(c.disk, phy++);
    SasDevInfo info = Info(dev, *c.disk);
    const size_t bytes = size_t(c.blocks) * 512;
    const std::vector<uint8_t> data = Pattern(bytes, c.blocks);
    uint8_t *buffer = Buffer(bytes);
    std::memcpy(buffer, data.data(), bytes);
    // A copy and not a reference: the controller serves all the cases and goes on counting, so the
    // mismatch check needs a snapshot to compare with.
    const zv::SasController::Counters before = Controller().GetCounters();
    const uint32_t freeBefore = FreeMessages();

    ASSERT_EQ(Io(info, SAL_IO_WRITE, c.lba, uint32_t(bytes), buffer), SAL_OK) << c.name;
    EXPECT_EQ(c.disk->ReadImage(c.lba, c.blocks), data) << c.name;
    EXPECT_EQ(c.disk->ReadImage(c.lba + c.blocks, 1), std::vector<uint8_t>(512, 0)) << c.name << ": nothing past the end";
    EXPECT_EQ(c.disk->ReadImage(c.lba - 1, 1), std::vector<uint8_t>(512, 0)) << c.name << ": nothing before";

    // Overwrites the data left from the write, so that a read which moves nothing cannot pass the
    // comparison.
    std::memset(buffer, 0xEE, bytes);
    const zv::VirtualTime start = Now();
    ASSERT_EQ(Io(info, SAL_IO_READ, c.lba, uint32_t(bytes), buffer), SAL_OK) << c.name;
    const zv::VirtualTime took = Now() - start;
    EXPECT_EQ(std::memcmp(buffer, data.data(), bytes), 0) << c.name;
    EXPECT_EQ(Commands(*c.disk, c.readOp), c.reads) << c.name;
    EXPECT_EQ(c.disk->GetCounters().bytesRead, bytes) << c.name;
    const zv::SasController::Counters &after = Controller().GetCounters();
    EXPECT_EQ(std::tie(after.sglMismatches, after.dataInLonger, after.dataInShorter),
              std::tie(before.sglMismatches, before.dataInLonger, before.dataInShorter))
        << c.name;
    EXPECT_EQ(c.disk->GetCounters().dataOutMismatches, 0u) << c.name;
    EXPECT_EQ(dev->Busy, 0) << c.name;
    EXPECT_EQ(FreeMessages(), freeBefore) << c.name;

    // Cost: the transfer at the negotiated rate (12 Gbit/s, 8b/10b) plus
    // each command's latency and the polling around it.
    const zv::VirtualTime transfer = c.disk->TransferTime(bytes);
    // The lower bound holds because the commands of one request run one after another, each paying
    // its own latency. The upper bound allows 1 ms of polling per command, so 3 ms for the 28-bit
    // case.
    EXPECT_GE(took, transfer + c.reads * c.disk->GetConfig().latency) << c.name;
    EXPECT_LE(took, transfer + c.reads * (c.disk->GetConfig().latency + zv::kMillisecond)) << c.name;
    RecordProperty(std::string("readVirtualTime ") + c.name, std::to_string(took));
  }
}

TEST_F(SalIo, LbaAround2ToThe32OnALargeDisk) {
  auto disk = SasDisk(0x180000000ULL, 4096);  // 24 TiB
  SAL_DEV *dev = Attach(disk, 0);
  SasDevInfo info = Info(dev, *disk);
  // Set by hand because this test asks for no capacity; SAL_SaSReadCapacity10 sets it when a disk
  // answers 0xFFFFFFFF.
  card->Cdb16Flag = 1;
  uint8_t *buffer = Buffer(8192);
  disk->WriteImage(0x100000000ULL, Pattern(4096, 7));
  // The last address of 32 bits still goes out as READ(10), and the next block needs READ(16). If
  // 2^32 were cut to 32 bits the second read would return block 0, not the pattern written
  // beforehand.
  EXPECT_EQ(Io(info, SAL_IO_READ, 0xFFFFFFFF, 4096, buffer), SAL_OK);
  EXPECT_EQ(Commands(*disk, "0x28"), 1u);
  EXPECT_EQ(Io(info, SAL_IO_READ, 0x100000000ULL, 4096, buffer), SAL_OK);
  EXPECT_EQ(Commands(*disk, "0x88"), 1u);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4096), Pattern(4096, 7));
}

TEST_F(SalIo, RefusedRequestsLeaveTheDeviceFree) {
  auto disk = SasDisk();
  SAL_DEV *dev = Attach(disk, 0);
  SasDevInfo info = Info(dev, *disk);
  uint8_t *buffer = Buffer(512);
  dev->ST = SAL_DEV_ST_REMOVE;
  EXPECT_EQ(Io(info, SAL_IO_READ, 0, 512, buffer), SAL_FAIL) << "offline";
  dev->ST = SAL_DEV_ST_ACTIVE;
  dev->Busy = 1;
  EXPECT_EQ(Io(info, SAL_IO_READ, 0, 512, buffer), SAL_FAIL) << "busy";
  dev->Busy = 0;
  const uint32_t freeBefore = FreeMessages();
  // Takes every free message and keeps it, so that the next request finds the pool empty. The
  // later check that freeBefore was above 0 shows that this loop is what emptied it.
  while (SAL_GetMsg(card) != nullptr) {
  }
  EXPECT_EQ(Io(info, SAL_IO_READ, 0, 512, buffer), SAL_FAIL) << "no message";
  EXPECT_EQ(dev->Busy, 0) << "the busy flag is cleared on every way out";
  EXPECT_GT(freeBefore, 0u);
  // All three refusals came before anything was sent to the disk.
  EXPECT_EQ(Commands(*disk, "0x28"), 0u);
}

// ------------------------------------------------------ error handling

// A disk that never answers a command: three sends of 3000 ms with aborts
// between and waits of 100, 200 and 300 ms; then failure with the busy
// flag clear and the message pool whole.
TEST_F(SalIo, DiskThatNeverAnswers) {
  auto disk = SasDisk();
  SAL_DEV *dev = Attach(disk, 0);
  SasDevInfo info = Info(dev, *disk);
  uint8_t *buffer = Buffer(512);
  disk->GetFaults().neverAnswers = true;
  const uint32_t freeBefore = FreeMessages();
  const zv::VirtualTime start = Now();
  EXPECT_EQ(Io(info, SAL_IO_READ, 0, 512, buffer), SAL_FAIL);
  const zv::VirtualTime took = Now() - start;
  EXPECT_EQ(Commands(*disk, "0x28"), 3u);
  // As many aborts as sends: the last time-out is followed by one too, so the controller has let
  // go of the message before it returns to the pool.
  EXPECT_EQ(Commands(*disk, "ABORT TASK SET"), 3u);
  EXPECT_EQ(Controller().GetCounters().aborts, 3u);
  EXPECT_EQ(dev->Busy, 0);
  EXPECT_EQ(FreeMessages(), freeBefore);
  // 3 x 3000 ms of waiting plus 100 + 200 + 300 ms between sends make 9600 ms.
  const zv::VirtualTime bound = 3 * 3000 * zv::kMillisecond + 600 * zv::kMillisecond;
  EXPECT_GE(took, bound);
  EXPECT_LE(took, bound + 100 * zv::kMillisecond) << "the aborts' own waits";
  RecordProperty("failingReadVirtualTime", std::to_string(took));
}

// The first abort failing ends the retries at once with a dump request;
// the message of the command still in the controller stays out of use.
TEST_F(SalIo, FirstAbortFailing) {
  auto disk = SasDisk();
  SAL_DEV *dev = Attach(disk, 0);
  SasDevInfo info = Info(dev, *disk);
  uint8_t *buffer = Buffer(512);
  disk->GetFaults().neverAnswers = true;
  // Makes the controller answer the abort with an error, so SAL cannot know that the command has
  // ended there.
  Controller().GetFaults().abortStatus = 1;
  const uint32_t freeBefore = FreeMessages();
  const uint32_t dumps = gSalGlobal.DumpCount[1];
  EXPECT_EQ(Io(info, SAL_IO_READ, 0, 512, buffer), SAL_FAIL);
  EXPECT_EQ(Commands(*disk, "0x28"), 1u);
  // The count runs round 0, 1, 2, so a start at 2 is expected to end at 0.
  EXPECT_EQ(gSalGlobal.DumpCount[1], (dumps + 1) % 3) << "a dump was requested";
  EXPECT_EQ(dev->Busy, 0);
  // The controller may still complete this command. If its message were handed out again, that
  // completion would land on someone else's request.
  EXPECT_EQ(FreeMessages(), freeBefore - 1) << "kept out of use";
}

TEST_F(SalIo, OneTransportErrorThenSuccess) {
  auto disk = SasDisk();
  SAL_DEV *dev = Attach(disk, 0);
  SasDevInfo info = Info(dev, *disk);
  disk->WriteImage(40, Pattern(4096, 3));
  uint8_t *buffer = Buffer(4096);
  disk->GetFaults().transportErrors = 1;
  const zv::VirtualTime start = Now();
  EXPECT_EQ(Io(info, SAL_IO_READ, 40, 4096, buffer), SAL_OK);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4096), Pattern(4096, 3));
  EXPECT_EQ(Commands(*disk, "0x28"), 2u);
  EXPECT_EQ(Commands(*disk, "ABORT TASK SET"), 1u);
  // The bound is the 100 ms wait before the first retry plus 10 ms; sitting out the command's 3000
  // ms would break it.
  EXPECT_LT(Now() - start, 110 * zv::kMillisecond) << "a failed answer ends the wait at once";
}

TEST_F(SalIo, MediumErrorFailsWithoutData) {
  auto disk = SasDisk();
  SAL_DEV *dev = Attach(disk, 0);
  SasDevInfo info = Info(dev, *disk);
  disk->GetFaults().mediumErrorLba = 10;
  uint8_t *buffer = Buffer(8 * 512);
  // Blocks 8 to 15 include the bad block 10, so all three tries fail. The later read of block 11
  // alone succeeds, which shows that the failed request left the device usable.
  EXPECT_EQ(Io(info, SAL_IO_READ, 8, 8 * 512, buffer), SAL_FAIL) << "CHECK CONDITION is no success";
  EXPECT_EQ(Commands(*disk, "0x28"), 3u);
  EXPECT_EQ(Io(info, SAL_IO_READ, 11, 512, buffer), SAL_OK);
}

// An answer arriving after its command's wait ended lands nowhere: the
// device's requests were aborted in the controller before the message and
// buffer went back.
TEST_F(SalIo, LateAnswerAfterATimeOutLandsNowhere) {
  auto disk = SasDisk();
  SAL_DEV *dev = Attach(disk, 0);
  // The command is given up after 100 ms, so its answer would fall due about 50 ms later.
  disk->GetFaults().late = 150 * zv::kMillisecond;
  const uint32_t freeBefore = FreeMessages();
  const uint64_t pages = PagesHeld();
  SasDevInfo info = {};
  EXPECT_EQ(SAL_SaSReadCapacity10(card, dev, &info), SAL_FAIL);
  EXPECT_EQ(FreeMessages(), freeBefore);
  EXPECT_EQ(PagesHeld(), pages) << "the data buffer went back";
  EXPECT_EQ(Controller().GetCounters().abortedRequests, 1u);
  // Taken after the failed call, so whatever the abort itself posted is already counted.
  const uint64_t completions = Controller().GetCounters().completions;
  // Moves well past the moment the late answer was due. The queue is then served by hand, so that
  // anything posted would be picked up.
  board.GetClock().Advance(zv::kSecond);
  Tavro_CQIntrSer(card);
  EXPECT_EQ(Controller().GetCounters().completions, completions) << "nothing was posted late";
}

// ---------------------------------------------------- internal commands

TEST_F(SalIo, TestUnitReadyAndReadCapacity) {
  auto disk = SasDisk(0x300000000ULL, 4096);
  SAL_DEV *dev = Attach(disk, 0);
  SasDevInfo info = {};
  // One NOT READY answer and then none, which is why the same call succeeds the second time.
  disk->GetFaults().notReady = 1;
  EXPECT_EQ(SAL_SasTestUnit(card, dev), SAL_FAIL) << "NOT READY";
  EXPECT_EQ(SAL_SasTestUnit(card, dev), SAL_OK);

  struct Case {
    const char *name;
    std::optional<uint64_t> last10;
    std::optional<uint32_t> blockSize;
    uint64_t expectLast;
    uint32_t expectSize;
    uint8_t flag;
  } cases[] = {
      {"capacity past 2^32 blocks", std::nullopt, std::nullopt, 0xFFFFFFFF, 4096, 1},
      {"capacity 0", 0, std::nullopt, 0, 4096, 0},
      {"block size 0", 100, 0, 100, 0, 0},
  };
  // READ CAPACITY(10) has only 32 bits for the last block, so a larger disk answers 0xFFFFFFFF,
  // and that answer sets the flag for 16-byte commands. A last block of 0 and a block size of 0
  // are passed on with SAL_OK, so the caller has to judge them.
  for (const Case &c : cases) {
    // Cleared for each case, so that the 1 from the first cannot carry over into the others.
    card->Cdb16Flag = 0;
    disk->GetFaults().readCapacityLastLba = c.last10;
    disk->GetFaults().readCapacityBlockSize = c.blockSize;
    EXPECT_EQ(SAL_SaSReadCapacity10(card, dev, &info), SAL_OK) << c.name;
    EXPECT_EQ(info.LastBlock, c.expectLast) << c.name;
    EXPECT_EQ(info.BlockSize, c.expectSize) << c.name;
    EXPECT_EQ(card->Cdb16Flag, c.flag) << c.name;
  }
  disk->GetFaults().readCapacityBlockSize.reset();
  // The last block of 100 set for the 10-byte command is still in force here. The full 0x2FFFFFFFF
  // shows that the answer came from the 16-byte command.
  EXPECT_EQ(SAL_SaSReadCapacity16(card, dev, &info), SAL_OK);
  EXPECT_EQ(info.LastBlock, 0x2FFFFFFFFULL);
  EXPECT_EQ(info.BlockSize, 4096u);

  // Time-outs: 100 ms each.
  disk->GetFaults().late = 200 * zv::kMillisecond;
  const zv::VirtualTime start = Now();
  EXPECT_EQ(SAL_SasTestUnit(card, dev), SAL_FAIL);
  EXPECT_EQ(SAL_SaSReadCapacity10(card, dev, &info), SAL_FAIL);
  // Answers come after 200 ms, so waiting for both would take 400 ms; two waits of 100 ms with 10
  // ms to spare each stay below 220.
  EXPECT_LT(Now() - start, 2 * 110 * zv::kMillisecond);
}

// The SATA reset, its release and IDENTIFY reach the disk in that order;
// the device's SATA state is back where it was.
TEST_F(SalIo, SataResetReleaseAndIdentify) {
  auto disk = SataDisk(true, 0x1000000);
  SAL_DEV *dev = Attach(disk, 0);
  // Attach left the state at SAT_DEV_STATE_NORMAL; another known value is put here to compare with
  // after the reset.
  dev->Sata.SataState = 0;
  const uint32_t freeBefore = FreeMessages();
  const uint64_t pages = PagesHeld();
  EXPECT_EQ(SAL_AbortSataDevIo(card, dev), SAL_OK);
  EXPECT_EQ(SAL_SataInquiry(card, dev), SAL_OK);
  EXPECT_EQ(disk->History(), (std::vector<uint16_t>{0xEC, zv::SataDisk::kReset, zv::SataDisk::kRelease, 0xEC}))
      << "the attach's IDENTIFY, then the reset, its release and IDENTIFY";
  EXPECT_EQ(dev->Sata.SataState, 0u);
  EXPECT_EQ(dev->Sata.IdentifyWord, 2u);
  EXPECT_EQ(dev->Sata.IdentifyValid, 1u);
  EXPECT_EQ(dev->Sata.TransferMode, uint32_t(SAT_MODE_DMA48));
  EXPECT_EQ(dev->Sata.LastLba, 0xFFFFFFull);
  EXPECT_EQ(FreeMessages(), freeBefore);
  EXPECT_EQ(PagesHeld(), pages) << "the IDENTIFY buffer went back";
  UINT32 blockSize = 0;
  UINT64 last = 0;
  // Derives block size and last block from what IDENTIFY stored in the device: 0x1000000 blocks
  // end at 0xFFFFFF.
  SAL_CalSTPBlockLBA(dev, &blockSize, &last);
  EXPECT_EQ(blockSize, 512u);
  EXPECT_EQ(last, 0xFFFFFFull);
}

// IDENTIFY data of every shape gives a disk whose blocks its commands can
// reach, or no disk (block size 0).
TEST_F(SalIo, OddIdentifyWords) {
  // Words 60-61 hold the 28-bit capacity, and bit 10 of words 83 and 86 switches to words 100-103.
  // Word 103 = 0x0100 means 2^56 sectors, which is cut so that the last block is 2^48-1. For 28
  // bits, 0x0FFFFFFF sectors end at 0x0FFFFFFE, and larger counts are cut to the same. Words
  // 117-118 give the sector size in 16-bit words, so 2048 means 4096 bytes; zero there, or a size
  // that overflows 32 bits, counts as 512.
  struct Case {
    const char *name;
    std::map<unsigned, uint16_t> words;
    bool allOnes;
    uint32_t blockSize;
    uint64_t lastBlock;
  } cases[] = {
      {"all zero", {}, false, 0, 0},
      {"all ones: a sector size past 32 bits counts 512", {}, true, 512, 0xFFFFFFFFFFFFull},
      {"capacity past 2^48", {{83, 0x400}, {86, 0x400}, {103, 0x0100}}, false, 512, 0xFFFFFFFFFFFFull},
      {"28-bit capacity 2^28 - 1", {{60, 0xFFFF}, {61, 0x0FFF}}, false, 512, 0x0FFFFFFE},
      {"28-bit capacity past 2^28", {{60, 0xFFFF}, {61, 0xFFFF}}, false, 512, 0x0FFFFFFE},
      {"word 106 bit 12 with words 117-118 zero", {{60, 100}, {106, 0x1000}}, false, 512, 99},
      {"4096-byte logical sectors", {{60, 100}, {106, 0x5000}, {117, 2048}}, false, 4096, 99},
  };
  // One device takes every shape in turn, so nothing stored from one may survive into the next.
  SAL_DEV *dev = AddDevice(SAL_DEV_SATA, 0x77);
  for (const Case &c : cases) {
    std::array<uint16_t, 256> id{};
    id.fill(c.allOnes ? 0xFFFF : 0);
    for (const auto &[w, v] : c.words) id[w] = v;
    SAT_SetDevInfo(&dev->Sata, id.data());
    // Both start at 1, so an expected 0 has to be written by the call and cannot be left over.
    UINT32 blockSize = 1;
    UINT64 last = 1;
    SAL_CalSTPBlockLBA(dev, &blockSize, &last);
    EXPECT_EQ(blockSize, c.blockSize) << c.name;
    EXPECT_EQ(last, c.lastBlock) << c.name;
    EXPECT_EQ(dev->Sata.LastLba, c.lastBlock) << c.name;
  }
}

// ------------------------------------------------------------------ SMP

class SalSmp : public SalIo {
 protected:
  // Puts a scripted expander on phy 4 that answers each request with a response frame: type 0x41,
  // the request's function echoed, then the result byte. The result is read from the fixture at
  // each exchange, so a test can change the outcome between two sends.
  void SetUp() override {
    SalIo::SetUp();
    expander = Wire({4}, zv::SasTarget::Kind::Sas, 2);
    expander->answer = [this](const zv::SasTarget::Exchange &ex) {
      zv::SasTarget::Answer a;
      a.response = {0x41, ex.frame.size() > 1 ? ex.frame[1] : uint8_t(0), result, 0, 0, 0, 0, 0};
      return a;
    };
    exp = Register(SAL_DEV_EXP, kTargetAddress + 4, PortOf(4));
    exp->LogicPortId = exp->Port->LogicPortId;
  }
  std::shared_ptr<zv::ScriptedTarget> expander;
  SAL_DEV *exp = nullptr;
  uint8_t result = 0;
  // Starts as a failure, so a notify function that never runs cannot pass for a success.
  UINT32 clearResult = SAL_FAIL;
};

TEST_F(SalSmp, RequestLengthsAndResults) {
  // One byte more than the longest request accepted, so that the refused length of 49 also points
  // at real memory.
  std::vector<uint8_t> request(49, 0);
  request[0] = 0x40, request[1] = 0x10;
  uint8_t response[8] = {};
  EXPECT_EQ(SAL_SendSmp(exp, request.data(), 48, response, 8), SAL_OK);
  ASSERT_EQ(expander->exchanges.size(), 1u);
  EXPECT_EQ(response[0], 0x41);
  EXPECT_EQ(SAL_SendSmp(exp, request.data(), 49, response, 8), SAL_FAIL);
  EXPECT_EQ(expander->exchanges.size(), 1u) << "49 bytes are refused";
  result = 0x02;  // SMP FUNCTION FAILED
  const uint32_t freeBefore = FreeMessages();
  EXPECT_EQ(SAL_SendSmp(exp, request.data(), 12, response, 8), SAL_FAIL);
  EXPECT_EQ(FreeMessages(), freeBefore);

  SAINI_Device disc = {};
  disc.CardId = 1;
  disc.PortId = exp->Port->FwPortId;
  disc.SasAddr = exp->SasAddr;
  result = 0;
  EXPECT_EQ(SAL_SendDiscSmp(&disc, request.data(), 8, response, 8), SAL_OK);
  // The device is looked up by card, port and address. One address further nothing is registered,
  // so the send fails although the expander would answer.
  disc.SasAddr++;
  EXPECT_EQ(SAL_SendDiscSmp(&disc, request.data(), 8, response, 8), SAL_FAIL);
}

// PHY CONTROL (HARD RESET) to each SATA disk's parent; a disk straight on
// the controller ends the walk.
TEST_F(SalSmp, ClearAffiliation) {
  SAL_DEV *behind = AddDevice(SAL_DEV_SATA, 0x5000C50000003001ULL);
  behind->Port = exp->Port;
  behind->ParentSasAddr = exp->SasAddr;
  // The slot is the expander phy the disk hangs on; it comes out as byte 9 of the PHY CONTROL
  // frame.
  behind->Slot = 5;
  // Gives the port an address other than the disk's parent, so that the disk counts as sitting
  // behind an expander.
  exp->Port->SasAddr = card->Phy[4]->SasAddr;
  EXPECT_EQ(SAL_ClearAffiliationSTP(1), SAL_OK);
  ASSERT_EQ(expander->exchanges.size(), 1u);
  const std::vector<uint8_t> &frame = expander->exchanges[0].frame;
  ASSERT_GE(frame.size(), 11u);
  EXPECT_EQ(frame[0], 0x40);
  EXPECT_EQ(frame[1], 0x91);
  EXPECT_EQ(frame[9], 5);
  // Operation 2 is HARD RESET, which makes the expander drop the affiliation held for that phy.
  EXPECT_EQ(frame[10], 2);

  auto direct = SataDisk();
  Attach(direct, 0);
  // Added after the direct disk to tell stopping from skipping: if the walk merely skipped the
  // direct disk, there would be a second exchange.
  SAL_DEV *later = AddDevice(SAL_DEV_SATA, 0x5000C50000003002ULL);
  later->Port = exp->Port;
  later->ParentSasAddr = exp->SasAddr;
  // Drops the exchange from the first call, so that the count below belongs to the second alone.
  expander->exchanges.clear();
  EXPECT_EQ(SAL_ClearAffiliationSTP(1), SAL_FAIL) << "the direct disk ends the loop";
  EXPECT_EQ(expander->exchanges.size(), 1u) << "only the disk before the direct one";
}

// The affiliation clear runs in an ExitBootServices notify, where the core
// fails the run on any allocation or free.
TEST_F(SalSmp, ClearAffiliationInsideExitBootServices) {
  SAL_DEV *behind = AddDevice(SAL_DEV_SATA, 0x5000C50000003001ULL);
  behind->Port = exp->Port;
  behind->ParentSasAddr = exp->SasAddr;
  behind->Slot = 9;
  EFI_EVENT event;
  // A notify function returns nothing, so the result travels out through the context pointer.
  ASSERT_EQ(st->BootServices->CreateEvent(
                EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY,
                [](EFI_EVENT, VOID *context) { *static_cast<UINT32 *>(context) = SAL_ClearAffiliationSTP(1); }, &clearResult,
                &event),
            EFI_SUCCESS);
  // An allocation or free inside the notify would surface here as an exception, so whatever the
  // clear needs must exist beforehand.
  EXPECT_NO_THROW(platform.ExitBootServices());
  EXPECT_EQ(clearResult, SAL_OK);
  ASSERT_EQ(expander->exchanges.size(), 1u);
  // The index is the phy's byte offset in the frame; the expected 9 is the Slot set above.
  EXPECT_EQ(expander->exchanges[0].frame[9], 9);
}

}  // namespace
}  // namespace sastest
