// The default board's disks through the whole storage stack, driven as the
// driver edge drives it: controller 1 probed, every phy opened, the phys
// polled (each link-up starting discovery: the direct disks found, the
// expander walked over SMP, every disk prepared and registered in the
// controller), the disks handed over; then block I/O on each through
// SAS_StartIO against the images the build made, and links behind the
// expander dropping in the middle of a read.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <tuple>

#include <Board/Models/SasDisk.h>
#include <Board/Models/SasExpander.h>

#include "SasTestPlatform.h"

namespace sastest {
namespace {

class BoardDisks : public SasCard {
 protected:
  explicit BoardDisks(zv::BoardConfig config = zv::BoardConfig::Default()) : SasCard(std::move(config)) {}
  bool RecordingSlots() const override { return false; }

  void SetUp() override {
    SasCard::SetUp();
    expander = board.Soc().sas.Expanders().at(0).get();
    // Up to the hand-over, as the edge's timer does it.
    ASSERT_EQ(SasScanDisk(1), SAL_OK);
    board.GetClock().Advance(zv::SasController::kLinkUpTime);
    SAS_DRIVER_CONTEXT context = {};
    SasInquiryPhyInter(&context);
    ASSERT_EQ(SAL_CommShowDev(&context, 1), SAL_OK);
  }

  // The disk model behind what was handed over, by its place.
  zv::Disk &Model(const SasDevInfo &info) {
    const zv::SasTarget *direct = Controller().TargetOf(info.Slot);
    const zv::SasTarget *target = direct != nullptr && direct != expander ? direct : expander->DeviceAt(info.Slot);
    return *const_cast<zv::Disk *>(dynamic_cast<const zv::Disk *>(target));
  }
  const SasDevInfo *Handed(uint32_t slot) {
    for (const Published &disk : Registered()) {
      if (disk.info.Slot == slot) return disk.device->DevInfo;
    }
    return nullptr;
  }

  uint32_t Io(const SasDevInfo &info, uint32_t direction, uint64_t lba, std::vector<uint8_t> &data) {
    SasDevInfo copy = info;
    uint8_t *buffer = static_cast<uint8_t *>(AllocatePool(data.size()));
    if (direction == SAL_IO_WRITE) std::copy(data.begin(), data.end(), buffer);
    SasIoRequest request = {&copy, direction, lba, uint32_t(data.size()), buffer};
    const uint32_t result = SAS_StartIO(&request);
    if (direction == SAL_IO_READ) data.assign(buffer, buffer + data.size());
    FreePool(buffer);
    return result;
  }
  uint32_t Read(const SasDevInfo &info, uint64_t lba, uint64_t blocks, std::vector<uint8_t> &data) {
    data.assign(blocks * info.BlockSize, 0xEE);
    return Io(info, SAL_IO_READ, lba, data);
  }
  uint32_t FreeMessages() const { return SasListCount(&card->FreeMsgList); }

  zv::SasExpander *expander = nullptr;
};

TEST_F(BoardDisks, EveryDiskIsFoundAndReadsAndWritesItsImage) {
  struct Expect {
    uint32_t slot, type, blockSize;
    const char *where;
  } const expected[] = {
      {0, SAL_DEV_SATA, 512, "direct SATA disk"},
      {1, SAL_DEV_SAS, 512, "direct SAS disk"},
      {2, SAL_DEV_SAS, 4096, "SAS disk behind the expander"},
      {3, SAL_DEV_SATA, 512, "SATA disk behind the expander"},
  };
  ASSERT_EQ(Registered().size(), 4u);
  EXPECT_EQ(SasCountDisks(1), 4u);
  EXPECT_EQ(expander->GetCounters().smpByFunction.at("REPORT GENERAL"), 1u);
  EXPECT_EQ(Handed(3)->SasAddr, expander->AttachedAddress(3)) << "the address the expander gives its SATA disk";
  EXPECT_EQ(Handed(2)->SasAddr, Model(*Handed(2)).Address());
  // What the disks behind the expander were sent to be prepared and handed
  // over: ABORT TASK SET, TEST UNIT READY, READ CAPACITY; reset, release,
  // IDENTIFY.
  EXPECT_EQ(expander->PhyAt(2).connections, 3u);
  EXPECT_EQ(expander->PhyAt(3).connections, 3u);

  for (const Expect &e : expected) {
    SCOPED_TRACE(e.where);
    const SasDevInfo *info = Handed(e.slot);
    ASSERT_NE(info, nullptr);
    zv::Disk &disk = Model(*info);
    EXPECT_EQ(info->DevType, e.type);
    EXPECT_EQ(info->BlockSize, e.blockSize);
    EXPECT_EQ(info->LastBlock, disk.Blocks() - 1);

    // The FAT volume the build made: its boot sector and first FAT.
    std::vector<uint8_t> data;
    ASSERT_EQ(Read(*info, 0, 2, data), SAL_OK);
    EXPECT_EQ(data, disk.ReadImage(0, 2));
    EXPECT_EQ(data[510], 0x55);
    EXPECT_EQ(data[511], 0xAA);

    // Written, read back through the stack and seen in the model; the
    // image file stays as the build made it (the disks are snapshots).
    std::vector<uint8_t> pattern(8 * info->BlockSize);
    for (size_t i = 0; i < pattern.size(); i++) pattern[i] = uint8_t(i * 7 + e.slot);
    const uint64_t lba = info->LastBlock - 7;
    ASSERT_EQ(Io(*info, SAL_IO_WRITE, lba, pattern), SAL_OK);
    ASSERT_EQ(Read(*info, lba, 8, data), SAL_OK);
    EXPECT_EQ(data, pattern);
    EXPECT_EQ(disk.ReadImage(lba, 8), pattern);
    std::ifstream file(disk.GetConfig().image, std::ios::binary);
    ASSERT_TRUE(file) << disk.GetConfig().image;
    file.seekg(std::streamoff(lba * info->BlockSize));
    std::vector<uint8_t> onFile(pattern.size());
    file.read(reinterpret_cast<char *>(onFile.data()), std::streamsize(onFile.size()));
    EXPECT_EQ(onFile, std::vector<uint8_t>(pattern.size(), 0));
  }
}

// A link behind the expander goes down while a read is in flight: the
// read ends with the transport error the controller reports and error
// handling runs: the local abort, then the remote one, which cannot reach
// the disk either. For the SAS disk its ABORT TASK SET is rejected, so the
// first round fails and the read gives up at once; for the SATA disk the
// reset is sent four times with 100 to 400 ms between, then the same. The
// disks still linked go on. First the SAS disk's link, then the SATA disk's.
TEST_F(BoardDisks, ALinkDroppingMidReadFailsThatDiskAloneInBoundedTime) {
  struct Case {
    uint32_t slot;
    const char *where;
    zv::VirtualTime atLeast, below;
  } const cases[] = {
      {2, "SAS disk", 0, 100 * zv::kMillisecond},
      {3, "SATA disk", 1000 * zv::kMillisecond, 1100 * zv::kMillisecond},
  };
  std::vector<uint32_t> linked = {0, 1, 2, 3};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.where);
    const SasDevInfo &info = *Handed(c.slot);
    expander->faults.dropPhy = int(c.slot);
    expander->faults.dropAfterConnections = expander->PhyAt(c.slot).connections + 1;
    const uint64_t transportErrors = board.Serial().Count("eIOErrorType 1001");
    const uint32_t freeBefore = FreeMessages();
    const uint32_t dumps = gSalGlobal.DumpCount[1];
    const zv::VirtualTime start = board.GetClock().Now();
    std::vector<uint8_t> data;
    EXPECT_EQ(Read(info, 16, 4, data), SAL_FAIL);
    const zv::VirtualTime took = board.GetClock().Now() - start;
    EXPECT_FALSE(expander->PhyAt(c.slot).linkUp);
    EXPECT_GE(board.Serial().Count("eIOErrorType 1001"), transportErrors + 1) << "the read in flight";
    EXPECT_GE(took, c.atLeast);
    EXPECT_LT(took, c.below);
    EXPECT_NE(gSalGlobal.DumpCount[1], dumps) << "the failed abort asks for a firmware dump";
    RecordProperty(std::string("failedReadVirtualTime") + (c.slot == 2 ? "Sas" : "Sata"), std::to_string(took));
    EXPECT_EQ(FreeMessages(), freeBefore) << "every message back";

    // Later requests to it fail at once; the others go on.
    EXPECT_EQ(Read(info, 0, 1, data), SAL_FAIL);
    linked.erase(std::find(linked.begin(), linked.end(), c.slot));
    for (uint32_t slot : linked) {
      EXPECT_EQ(Read(*Handed(slot), 0, 1, data), SAL_OK) << "slot " << slot;
      EXPECT_EQ(data[510], 0x55);
    }
  }
  EXPECT_GE(expander->GetCounters().rejected, 2u);
}

// The board variants with disk and expander faults, through the same
// stack: which disks are handed over, and which reads of theirs succeed.
struct Variant {
  const char *file;
  std::vector<uint32_t> handed;                       // slots
  std::vector<std::tuple<uint32_t, uint64_t, bool>> reads;  // slot, LBA, succeeds (in order)
};

class BoardVariants : public BoardDisks, public ::testing::WithParamInterface<Variant> {
 protected:
  BoardVariants()
      : BoardDisks(zv::BoardConfig::Load(std::string(ZV_SOURCE_DIR) + "/HostPkg/Board/Variants/" + GetParam().file)) {}
};

TEST_P(BoardVariants, HandOverAndReads) {
  std::vector<uint32_t> handed;
  for (const Published &disk : Registered()) handed.push_back(disk.info.Slot);
  std::sort(handed.begin(), handed.end());
  EXPECT_EQ(handed, GetParam().handed);
  for (const auto &[slot, lba, succeeds] : GetParam().reads) {
    const SasDevInfo *info = Handed(slot);
    ASSERT_NE(info, nullptr) << "slot " << slot;
    std::vector<uint8_t> data;
    EXPECT_EQ(Read(*info, lba, 1, data), succeeds ? SAL_OK : SAL_FAIL) << "slot " << slot << " LBA " << lba;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sas, BoardVariants,
    ::testing::Values(
        // The poll settles at the expander on phy 0.
        Variant{"Q17-SasExpanderPhy0.json", {2, 3}, {{2, 0, true}, {3, 0, true}}},
        // The SATA disk that never answers fails its preparation; LBA 0x100
        // of the direct SAS disk gives transport errors; a READ CAPACITY of
        // 0 keeps its disk back; the disk past 32 bits is read with the
        // 16-byte form.
        Variant{"Q17-SasDiskFaults.json",
                {1, 3, 5},
                {{1, 0, true}, {1, 0x100, false}, {1, 0xFF, true}, {3, 0, true}, {5, 0x100000000ULL, true}}},
        // REPORT GENERAL answered short: the walk fails, the direct disks stay.
        Variant{"Q17-SasExpanderFaults.json", {0, 1}, {{0, 0, true}, {1, 0, true}}},
        // The SAS disk behind the expander: one read, then its link drops.
        Variant{"Q17-SasPhyDrop.json", {0, 1, 2, 3}, {{2, 0, true}, {2, 0, false}, {3, 0, true}, {0, 0, true}}}),
    [](const ::testing::TestParamInfo<Variant> &info) {
      std::string name = info.param.file;
      name = name.substr(4, name.find('.') - 4);
      return name;
    });

}  // namespace
}  // namespace sastest
