// The storage driver as the firmware runs it: the flash description's images
// dispatched on the board (SasCtrlDxe among them), through zvsim as a person
// runs it and through the scenario harness where a test must act on the
// board during the boot. The default board's disks published with their
// paths and media, the `sas` report against what a consumer of the handles
// sees, the SasDiskCheck application moving FAT images made and checked by
// mkfs.fat, mtools and fsck.fat, and disk, link, queue and expander faults:
// the other disks go on, the boot goes on, and a failing disk's Block I/O
// gives up within the time its retries and aborts allow.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <Board/Board.h>
#include <Board/Models/SasController.h>
#include <Board/Models/SasDisk.h>
#include <Board/Models/SasExpander.h>
#include <Core/Platform.h>
#include <Core/Scenario.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DevicePath.h>
#include <Sim/SimRun.h>
#include <StandIns/Sas/SasPlatform.h>

namespace {

namespace fs = std::filesystem;
using zv::VirtualTime;
using zv::sim::Outcome;
using zv::sim::RunCommand;
using zv::sim::RunZvsim;

std::string Variant(const std::string &name) { return std::string(ZV_SOURCE_DIR) + "/HostPkg/Board/Variants/" + name; }
std::string Build() { return std::getenv("ZV_BUILD") ? std::getenv("ZV_BUILD") : ""; }

nlohmann::json ReadJson(const fs::path &path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in, nullptr, false);
}
std::vector<uint8_t> FileBytes(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The default board's disks as the driver must publish them: one node and
// the end node each (the text has no second node), the SAS node with the
// disk's address and its slot as relative target port, the SATA node with
// the slot, the controller and the low 16 bits of the address discovery
// reports (for the SATA disk behind the expander, the one the expander's
// bridge gives it).
struct Published {
  unsigned slot;
  const char *type;
  uint64_t address;  // SATA: the node's LUN
  const char *path;
};
const Published kDefaultBoardDisks[] = {
    {0, "sata", 0x0000, "Sata(0x0,0x1,0x0)"},
    {1, "sas", 0x5000C50000A11000, "SAS(0x5000C50000A11000,0x0,0x1,NoTopology,0,0,0)"},
    {2, "sas", 0x5000C50000A14002, "SAS(0x5000C50000A14002,0x0,0x2,NoTopology,0,0,0)"},
    {3, "sata", 0x4803, "Sata(0x3,0x1,0x4803)"},
};

const nlohmann::json *OnPhy(const nlohmann::json &disks, unsigned phy, const char *key = "phy") {
  for (const nlohmann::json &d : disks) {
    if (d[key] == phy) return &d;
  }
  return nullptr;
}

// zvsim boot of the whole flash on the default board, with a boot manager's
// pause long enough for the driver's timer.
TEST(SasBootTest, ZvsimBootPublishesEveryDiskOfTheDefaultBoard) {
  const fs::path dir = zv::sim::TemporaryFolder("sas-boot");
  const fs::path report = dir / "report.json";
  const Outcome run = RunZvsim({"boot", "--pause", "7", "--report", report.string()});
  ASSERT_EQ(run.code, 0) << run.err << run.out;
  const nlohmann::json sas = ReadJson(report)["sections"]["sas"];
  const nlohmann::json &published = sas["published"];

  ASSERT_EQ(published["disks"].size(), std::size(kDefaultBoardDisks)) << published.dump(1);
  for (const Published &p : kDefaultBoardDisks) {
    SCOPED_TRACE("slot " + std::to_string(p.slot));
    const nlohmann::json *d = OnPhy(published["disks"], p.slot, "slot");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ((*d)["controller"], 1);
    EXPECT_EQ((*d)["type"], p.type);
    EXPECT_EQ((*d)["sasAddress"], zv::Hex(p.address));
    EXPECT_EQ((*d)["devicePath"], p.path);
    // The media as the disk model behind the slot has it (phys 0 and 1 of
    // the controller, 2 and 3 of the expander on its phy 4).
    const nlohmann::json *model = OnPhy(p.slot < 2 ? sas["controllers"][1]["disks"] : sas["expanders"][0]["disks"], p.slot);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ((*model)["type"], p.type);
    // The report's disk under the address the driver published it by (the
    // node's LUN for SATA): for the SATA disk behind the expander, the one
    // the expander's bridge gives it.
    const uint64_t modelAddress = std::stoull((*model)["address"].get<std::string>(), nullptr, 16);
    EXPECT_EQ(std::string(p.type) == "sata" ? modelAddress & 0xFFFF : modelAddress, p.address);
    EXPECT_EQ((*d)["blockSize"], (*model)["blockSize"]);
    EXPECT_EQ((*d)["lastBlock"].get<uint64_t>(), (*model)["blocks"].get<uint64_t>() - 1);
    EXPECT_NE(run.out.find(std::string("slot ") + std::to_string(p.slot) + " " + p.type), std::string::npos) << run.out;
  }
  // Discovery ended once, at the fifth tick (the direct disks cleared the
  // quick-finish flag; enumeration was complete), with all four disks of
  // controller 1 and none of the disabled controller 0.
  EXPECT_EQ(published["waitDiskEventSignals"], 1);
  EXPECT_EQ(published["waitDiskEventTick"], 5);
  EXPECT_EQ(published["disksPerController"], nlohmann::json({{"1", 4}}));
  EXPECT_NE(run.out.find("controller 1: 4 disk(s) published"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("WaitDiskEvent signalled at tick 5"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("phy 3: sata disk 0x500605B000A14803,"), std::string::npos) << run.out;
  EXPECT_GT(published["discovery"]["ratio"].get<double>(), 1.0);
  fs::remove_all(dir);
}

// The SasDiskCheck application at the shell of a zvsim run, with host files:
// a FAT volume over a folder (--fs) and image files behind disk slots
// (--disk).
class SasDiskShell : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = zv::sim::TemporaryFolder("sas-shell");
    fs::create_directories(dir / "vol");
  }
  void TearDown() override { fs::remove_all(dir); }

  static int Tool(const std::string &command) { return RunCommand(command).code; }

  // A 4 MiB FAT volume with a few files, one of them spanning many clusters.
  void MakeFat(const fs::path &image, const std::string &label) {
    fs::remove(image);
    ASSERT_EQ(Tool("mkfs.fat -C -n " + label + " " + image.string() + " 4096"), 0);
    std::ofstream(dir / "hello.txt") << "hello from the host\n";
    std::ofstream big(dir / "big.bin", std::ios::binary);
    for (size_t i = 0; i < 1024 * 1024 + 123; i++) big.put(char((i * 131 + i / 4099) & 0xFF));
    big.close();
    ASSERT_EQ(Tool("mmd -i " + image.string() + " ::/DOCS"), 0);
    ASSERT_EQ(Tool("mcopy -i " + image.string() + " " + (dir / "hello.txt").string() + " ::/DOCS/HELLO.TXT"), 0);
    ASSERT_EQ(Tool("mcopy -i " + image.string() + " " + (dir / "big.bin").string() + " ::/BIG.BIN"), 0);
  }
  // The volume's files whole and its file system consistent (fsck.fat reads
  // the first 4 MiB of a larger backing file as the volume).
  void CheckFat(const fs::path &image) {
    const fs::path volume = dir / "check.img";
    std::vector<uint8_t> bytes = FileBytes(image);
    ASSERT_GE(bytes.size(), 4u << 20);
    bytes.resize(4u << 20);
    std::ofstream(volume, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    const Outcome fsck = RunCommand("fsck.fat -n " + volume.string());
    EXPECT_EQ(fsck.code, 0) << fsck.out;
    EXPECT_EQ(RunCommand("mtype -i " + volume.string() + " ::/DOCS/HELLO.TXT").out, "hello from the host\n");
    const fs::path out = dir / "big.out";
    fs::remove(out);
    ASSERT_EQ(Tool("mcopy -i " + volume.string() + " ::/BIG.BIN " + out.string()), 0);
    EXPECT_EQ(FileBytes(out), FileBytes(dir / "big.bin"));
  }
  // An empty backing file of 8 MiB.
  fs::path Blank(const std::string &name) {
    const fs::path path = dir / name;
    std::ofstream(path, std::ios::binary).close();
    fs::resize_file(path, 8u << 20);
    return path;
  }

  Outcome Shell(const std::vector<std::string> &disks, const std::vector<std::string> &command) {
    std::vector<std::string> arguments = {"shell", "--fs", (dir / "vol").string(), "--report", (dir / "report.json").string()};
    for (const std::string &disk : disks) {
      arguments.push_back("--disk");
      arguments.push_back(disk);
    }
    arguments.insert(arguments.end(), command.begin(), command.end());
    Outcome run = RunZvsim(arguments);
    std::erase(run.out, '\r');  // the serial port's line ends
    return run;
  }

  // The application's listing (the Block I/O handles with their device
  // paths and media, as a consumer reads them) against the report's
  // published disks: one line each, nothing else.
  void ListingMatchesTheReport(const std::string &out) {
    const nlohmann::json disks = ReadJson(dir / "report.json")["sections"]["sas"]["published"]["disks"];
    ASSERT_FALSE(disks.empty());
    EXPECT_NE(out.find("SasDiskCheck: " + std::to_string(disks.size()) + " disks\n"), std::string::npos) << out;
    for (const nlohmann::json &d : disks) {
      char media[96];
      std::snprintf(media, sizeof media, ", block size %u, last block 0x%llX\n", d["blockSize"].get<unsigned>(),
                    static_cast<unsigned long long>(d["lastBlock"].get<uint64_t>()));
      const std::string where =
          d["type"] == "sas" ? "SAS address " + d["sasAddress"].get<std::string>() + " port " + std::to_string(d["slot"].get<unsigned>())
                             : "SATA port " + std::to_string(d["slot"].get<unsigned>()) + " controller " +
                                   std::to_string(d["controller"].get<unsigned>());
      EXPECT_NE(out.find(": " + where + media), std::string::npos) << where << media << out;
    }
  }

  fs::path dir;
};

// The disk numbers the application gives (handle order: the order the
// driver registered them in its first pass, phy by phy).
constexpr const char *kDirectSas = "1", *kDirectSata = "0", *kSataBehindExpander = "3";

TEST_F(SasDiskShell, PutAFatImageOntoTheDirectSasDisk) {
  MakeFat(dir / "vol" / "fat.img", "COPIED");
  const std::vector<uint8_t> made = FileBytes(dir / "vol" / "fat.img");
  const fs::path backing = Blank("sas.img");
  const Outcome run = Shell({"1:1=" + backing.string()}, {"SasDiskCheck", "put", "fat.img", kDirectSas});
  ASSERT_EQ(run.code, 0) << run.err << run.out;
  EXPECT_NE(run.out.find("SasDiskCheck: disk discovery over: Success"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("SasDiskCheck: disk 1: SAS address 0x5000C50000A11000 port 1, block size 512, last block 0x3FFF"),
            std::string::npos)
      << "the disk takes the file's size";
  EXPECT_NE(run.out.find("SasDiskCheck: fat.img read back identical"), std::string::npos);
  ListingMatchesTheReport(run.out);
  std::vector<uint8_t> onDisk = FileBytes(backing);
  ASSERT_EQ(onDisk.size(), 8u << 20);
  EXPECT_TRUE(std::equal(made.begin(), made.end(), onDisk.begin())) << "the backing file holds the image";
  CheckFat(backing);
}

TEST_F(SasDiskShell, PutAFatImageOntoTheSataDiskBehindTheExpander) {
  MakeFat(dir / "vol" / "fat.img", "COPIED");
  const std::vector<uint8_t> made = FileBytes(dir / "vol" / "fat.img");
  const fs::path backing = Blank("far.img");
  const Outcome run = Shell({"1:4:3=" + backing.string()}, {"SasDiskCheck", "put", "fat.img", kSataBehindExpander});
  ASSERT_EQ(run.code, 0) << run.err << run.out;
  EXPECT_NE(run.out.find("SasDiskCheck: disk 3: SATA port 3 controller 1, block size 512, last block 0x3FFF"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("SasDiskCheck: fat.img read back identical"), std::string::npos);
  ListingMatchesTheReport(run.out);
  std::vector<uint8_t> onDisk = FileBytes(backing);
  EXPECT_TRUE(std::equal(made.begin(), made.end(), onDisk.begin()));
  CheckFat(backing);
}

// A backing file made by mkfs.fat and mtools behind the direct SATA disk,
// read through Block I/O into the --fs folder; and the application's
// wrong uses fail the command (zvsim's exit 3).
TEST_F(SasDiskShell, GetABackingFileIntoTheFolderByteForByte) {
  const fs::path backing = dir / "made.img";
  MakeFat(backing, "MADE");
  const std::vector<uint8_t> made = FileBytes(backing);
  const Outcome run = Shell({"1:0=" + backing.string()},
                            {"SasDiskCheck", "get", kDirectSata, std::to_string(made.size()), "sata.out"});
  ASSERT_EQ(run.code, 0) << run.err << run.out;
  EXPECT_NE(run.out.find("SasDiskCheck: disk 0: SATA port 0 controller 1, block size 512, last block 0x1FFF"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(FileBytes(dir / "vol" / "sata.out"), made);
  EXPECT_EQ(FileBytes(backing), made) << "read only";

  const Outcome wrong = Shell({}, {"SasDiskCheck", "put", "fat.img", "4"});
  EXPECT_EQ(wrong.code, 3) << wrong.out;
  EXPECT_NE(wrong.out.find("usage: put FILE N | get N BYTES FILE (N below 4)"), std::string::npos) << wrong.out;
}

// ---------------------------------------------------------------------------
// Faults, end to end: the whole flash dispatched on a board with a faulty
// disk, link, queue or expander. After the boot manager's pause (discovery
// over) the test reads through the published Block I/O of the dispatched
// driver, with a fault that strikes mid-run applied first where the board
// file cannot say it.

// The flash description's images, in dispatch order.
std::vector<std::string> FlashImages() {
  std::vector<std::string> names;
  std::ifstream in(Build() + "/gen/Flash.txt");
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) names.push_back(line);
  }
  return names;
}

// The SasCtrlDxe disk on a slot: its Block I/O.
EFI_BLOCK_IO_PROTOCOL *DiskOnSlot(zv::Platform &platform, unsigned slot) {
  for (EFI_HANDLE handle : platform.Handles().HandlesWith(gEfiBlockIoProtocolGuid)) {
    const auto *path = static_cast<const uint8_t *>(platform.Handles().Interface(handle, gEfiDevicePathProtocolGuid));
    if (path == nullptr || path[0] != MESSAGING_DEVICE_PATH) continue;
    uint16_t nodeSlot = 0;
    if (path[1] == MSG_SATA_DP) {
      std::memcpy(&nodeSlot, path + 4, 2);
    } else if (path[1] == MSG_VENDOR_DP) {
      std::memcpy(&nodeSlot, path + 42, 2);
    } else {
      continue;
    }
    if (nodeSlot == slot) {
      return static_cast<EFI_BLOCK_IO_PROTOCOL *>(platform.Handles().Interface(handle, gEfiBlockIoProtocolGuid));
    }
  }
  return nullptr;
}

// The disk model on a slot of controller 1 (directly or behind its expander).
zv::Disk &DiskModel(zv::Board &board, unsigned slot) {
  zv::SasController &controller = *board.Soc().sas.Find(1);
  zv::SasTarget *target = controller.TargetOf(slot);
  if (dynamic_cast<zv::Disk *>(target) == nullptr) {
    target = const_cast<zv::SasTarget *>(board.Soc().sas.Expanders().at(0)->DeviceAt(slot));
  }
  return *dynamic_cast<zv::Disk *>(target);
}

struct Read {
  unsigned slot;
  uint64_t lba;
  EFI_STATUS expected;
  VirtualTime atLeast, within;  // the virtual time the call took
  std::function<void(zv::Board &)> before;  // a fault striking now
};

struct FaultCase {
  const char *name;
  std::string board;                 // variant file; empty: the default board
  std::vector<unsigned> published;   // slots
  std::vector<Read> reads;           // in order
};

std::ostream &operator<<(std::ostream &out, const FaultCase &c) { return out << c.name; }

constexpr VirtualTime kMs = zv::kMillisecond;
// A block I/O command that keeps failing: sent at most three times with its
// 3000 ms wait, an abort after each failure and 100, 200 and 300 ms between.
constexpr VirtualTime kSend = 3000 * kMs, kRetryWaits = 600 * kMs;

const FaultCase kFaultCases[] = {
    // The direct SATA disk never answers (not published: its reset fails at
    // discovery); LBA 0x100 of the direct SAS disk gives a transport error
    // on every try; a READ CAPACITY of 0 keeps its disk back; the disk past
    // 32 bits is read at 2^32 with the 16-byte command.
    {"DiskFaults",
     "Q17-SasDiskFaults.json",
     {1, 3, 5},
     {{1, 0x100, EFI_DEVICE_ERROR, 0, kRetryWaits + 100 * kMs, nullptr},
      {1, 0xFF, EFI_SUCCESS, 0, 10 * kMs, nullptr},
      {3, 0, EFI_SUCCESS, 0, 10 * kMs, nullptr},
      {5, 0x100000000ULL, EFI_SUCCESS, 0, 10 * kMs, nullptr}}},
    // The SAS disk behind the expander loses its link with its fifth
    // connection: one read, then the next fails; the others go on.
    {"PhyDrop",
     "Q17-SasPhyDrop.json",
     {0, 1, 2, 3},
     {{2, 0, EFI_SUCCESS, 0, 10 * kMs, nullptr},
      {2, 0, EFI_DEVICE_ERROR, 0, kSend, nullptr},
      {3, 0, EFI_SUCCESS, 0, 10 * kMs, nullptr},
      {0, 0, EFI_SUCCESS, 0, 10 * kMs, nullptr}}},
    // REPORT GENERAL answered short: the walk fails, the disks behind the
    // expander are not published, the direct ones work.
    {"ExpanderFaults",
     "Q17-SasExpanderFaults.json",
     {0, 1},
     {{0, 0, EFI_SUCCESS, 0, 10 * kMs, nullptr}, {1, 0, EFI_SUCCESS, 0, 10 * kMs, nullptr}}},
    // On the default board after discovery: the direct SAS disk stops
    // answering (its task manager still does: each abort succeeds, so all
    // three sends run out). Then the controller stops taking commands off
    // its delivery queue: the read, its abort and the last abort before the
    // message is released each wait out 3000 ms. Then the queue reads as
    // full: the read and its abort are refused at once. Once it runs again
    // the disks read.
    {"NeverAnswersStalledAndFullQueue",
     "",
     {0, 1, 2, 3},
     {{1, 0, EFI_DEVICE_ERROR, 3 * kSend + kRetryWaits, 3 * kSend + kRetryWaits + 100 * kMs,
       [](zv::Board &board) { DiskModel(board, 1).GetFaults().neverAnswers = true; }},
      {3, 0, EFI_SUCCESS, 0, 10 * kMs, nullptr},
      {0, 0, EFI_DEVICE_ERROR, 3 * kSend, 3 * kSend + 100 * kMs,
       [](zv::Board &board) { board.Soc().sas.Find(1)->GetFaults().dqPaused = true; }},
      {2, 0, EFI_DEVICE_ERROR, 0, 10 * kMs,
       [](zv::Board &board) {
         board.Soc().sas.Find(1)->GetFaults().dqPaused = false;
         board.Soc().sas.Find(1)->GetFaults().dqFull = true;
       }},
      {2, 0, EFI_SUCCESS, 0, 10 * kMs, [](zv::Board &board) { board.Soc().sas.Find(1)->GetFaults().dqFull = false; }},
      {3, 0, EFI_SUCCESS, 0, 10 * kMs, nullptr},
      {0, 0, EFI_SUCCESS, 0, 10 * kMs, nullptr}}},
};

class SasFaultBoot : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SasFaultBoot, OtherDisksAndTheBootGoOnTheFaultyOneFailsInBoundedTime) {
  const FaultCase &c = GetParam();
  zv::test::Scenario scenario(c.board.empty() ? zv::BoardConfig::Default() : zv::BoardConfig::Load(Variant(c.board)));
  std::vector<unsigned> published;
  std::optional<unsigned> tick;
  struct Done {
    EFI_STATUS status;
    VirtualTime took;
  };
  std::vector<Done> outcomes;
  const std::vector<std::string> images = FlashImages();
  ASSERT_NE(std::find(images.begin(), images.end(), "SasCtrlDxe"), images.end());
  scenario.Drivers(images).OnReadyToBoot([&](zv::Platform &platform) {
    platform.BootServices()->Stall(8'000'000);  // a boot manager's pause: discovery ends
    const zv::SasDiscoveryRecord record = zv::SasPlatform(platform).Discovery();
    tick = record.tick;
    for (const zv::SasPublishedDisk &d : record.disks) published.push_back(d.slot);
    zv::Clock &clock = platform.GetBoard().GetClock();
    for (const Read &r : c.reads) {
      if (r.before) r.before(platform.GetBoard());
      EFI_BLOCK_IO_PROTOCOL *io = DiskOnSlot(platform, r.slot);
      if (io == nullptr) {
        outcomes.push_back({EFI_NOT_FOUND, 0});
        continue;
      }
      std::vector<uint8_t> data(io->Media->BlockSize);
      const VirtualTime start = clock.Now();
      const EFI_STATUS status = io->ReadBlocks(io, io->Media->MediaId, r.lba, data.size(), data.data());
      outcomes.push_back({status, clock.Now() - start});
    }
  });
  ASSERT_TRUE(scenario.Boot()) << scenario.Failure();

  // The boot went on: the driver and every image after it dispatched and
  // started well, boot services ended.
  for (auto name = std::find(images.begin(), images.end(), "SasCtrlDxe"); name != images.end(); ++name) {
    const std::optional<zv::ImageRecord> image = scenario.Image(*name);
    ASSERT_TRUE(image) << *name;
    EXPECT_EQ(image->status, EFI_SUCCESS) << *name;
  }
  EXPECT_TRUE(scenario.GetBoard().Soc().sas.Find(1)->HeldInReset()) << "the ExitBootServices work ran";
  EXPECT_TRUE(tick.has_value()) << "discovery ended";

  std::sort(published.begin(), published.end());
  EXPECT_EQ(published, c.published);
  ASSERT_EQ(outcomes.size(), c.reads.size());
  for (size_t i = 0; i < c.reads.size(); i++) {
    const Read &r = c.reads[i];
    SCOPED_TRACE("read " + std::to_string(i) + ": slot " + std::to_string(r.slot) + " LBA " + std::to_string(r.lba));
    EXPECT_EQ(outcomes[i].status, r.expected) << zv::FormatTime(outcomes[i].took);
    EXPECT_GE(outcomes[i].took, r.atLeast);
    EXPECT_LE(outcomes[i].took, r.within);
    RecordProperty("read" + std::to_string(i) + "VirtualTime", std::to_string(outcomes[i].took));
  }
}

INSTANTIATE_TEST_SUITE_P(Sas, SasFaultBoot, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

}  // namespace
