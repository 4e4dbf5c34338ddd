// The disks with real peers: FAT images made by mkfs.fat and filled by
// mtools, moved through Block I/O by the SasDiskCheck application (started
// from the shell, waiting on WaitDiskEvent), then checked by fsck.fat and
// mtools on the disk models' backing files.
#include <filesystem>
#include <fstream>
#include <iterator>

#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SasNotify.h>
#include <StandIns/Shell/Shell.h>

#include "SasDiskPlatform.h"

namespace sastest {
namespace {

namespace fs = std::filesystem;

fs::path MakeRoot() {
  std::string dir = (fs::temp_directory_path() / "sas-fat-XXXXXX").string();
  EXPECT_NE(mkdtemp(dir.data()), nullptr);
  fs::create_directories(fs::path(dir) / "vol");
  return dir;
}

zv::BoardConfig WithVolume(const zv::BoardConfig &board, const fs::path &root) {
  nlohmann::json json = board.Json();
  json["fatVolumes"] = {(root / "vol").string()};
  return zv::BoardConfig(json);
}

std::vector<uint8_t> FileBytes(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

int Shell(const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

std::string Output(const std::string &command) {
  std::string text;
  if (FILE *pipe = popen(command.c_str(), "r")) {
    char chunk[256];
    while (size_t n = fread(chunk, 1, sizeof(chunk), pipe)) text.append(chunk, n);
    pclose(pipe);
  }
  return text;
}

// A folder of its own for the images and the FAT volume, made before the
// board that uses it.
struct TempRoot {
  fs::path root = MakeRoot();
};

class SasDiskFiles : protected TempRoot, public SasDisks {
 protected:
  SasDiskFiles() : SasDisks(WithVolume(BareControllers(), root)) {}

  zv::Disk::Config DiskConfig(unsigned i) override {
    zv::Disk::Config c = SasDisks::DiskConfig(i);
    c.image = Backing(i).string();
    if (i == 1) MakeFat(Backing(1), "SATAVOL");  // the SATA disk starts with a file system of its own
    return c;
  }

  void SetUp() override {
    SasDisks::SetUp();
    // The driver edge's part: WaitDiskEvent behind the notify protocol,
    // signalled when the timer ends discovery (here 3 s on).
    ASSERT_EQ(gBS->CreateEvent(0, TPL_CALLBACK, nullptr, nullptr, &waitDiskEvent), EFI_SUCCESS);
    EFI_HANDLE handle = nullptr;
    ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&handle, &gSasNotifyProtocolGuid, &waitDiskEvent, nullptr), EFI_SUCCESS);
    ASSERT_EQ(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK,
                               [](EFI_EVENT, VOID *context) { gBS->SignalEvent(*static_cast<EFI_EVENT *>(context)); },
                               &waitDiskEvent, &timer),
              EFI_SUCCESS);
    ASSERT_EQ(gBS->SetTimer(timer, TimerRelative, 3 * zv::kSecond), EFI_SUCCESS);
    signalAt = board.GetClock().Now() + 3 * zv::kSecond;
  }
  void TearDown() override {
    SasDisks::TearDown();
    fs::remove_all(root);
  }

  fs::path Backing(unsigned i) const { return root / (i == 0 ? "sas.img" : "sata.img"); }

  // A 4 MiB FAT image with a few files (one spanning many clusters).
  void MakeFat(const fs::path &image, const std::string &label) {
    fs::remove(image);
    ASSERT_EQ(Shell("mkfs.fat -C -n " + label + " " + image.string() + " 4096"), 0);
    std::ofstream(root / "hello.txt") << "hello from the host\n";
    std::ofstream big(root / "big.bin", std::ios::binary);
    for (uint8_t b : Pattern(1024 * 1024 + 123, 11)) big.put(char(b));
    big.close();
    ASSERT_EQ(Shell("mmd -i " + image.string() + " ::/DOCS"), 0);
    ASSERT_EQ(Shell("mcopy -i " + image.string() + " " + (root / "hello.txt").string() + " ::/DOCS/HELLO.TXT"), 0);
    ASSERT_EQ(Shell("mcopy -i " + image.string() + " " + (root / "big.bin").string() + " ::/BIG.BIN"), 0);
  }

  // The image's files are whole and the file system consistent.
  void CheckFat(const fs::path &image) {
    EXPECT_EQ(Shell("fsck.fat -n " + image.string()), 0) << "fsck.fat on " << image;
    EXPECT_EQ(Output("mtype -i " + image.string() + " ::/DOCS/HELLO.TXT"), "hello from the host\n");
    const fs::path out = root / "big.out";
    fs::remove(out);
    ASSERT_EQ(Shell("mcopy -i " + image.string() + " ::/BIG.BIN " + out.string()), 0);
    EXPECT_EQ(FileBytes(out), FileBytes(root / "big.bin"));
  }

  // Runs the application. WaitDiskEvent is signalled once and its first
  // waiter clears it: for a later run, discovery is over at once.
  EFI_STATUS Check(const std::vector<std::string> &arguments) {
    if (ran) gBS->SignalEvent(waitDiskEvent);
    ran = true;
    return zv::RunShellCommand(platform, "SasDiskCheck", arguments);
  }

  bool ran = false;
  EFI_EVENT waitDiskEvent = nullptr;
  EFI_EVENT timer = nullptr;
  zv::VirtualTime signalAt = 0;
};

TEST_F(SasDiskFiles, AFatImageCopiedOntoEachDiskAndBack) {
  ASSERT_EQ(published.size(), 2u);
  const fs::path image = root / "vol" / "fat.img";
  MakeFat(image, "COPIED");
  const std::vector<uint8_t> made = FileBytes(image);

  // Onto the SAS disk: the application waits for the end of discovery,
  // lists both disks, writes the image and reads it back identical.
  ASSERT_EQ(Check({"put", "fat.img", "0"}), EFI_SUCCESS) << board.Serial().Text();
  EXPECT_GE(board.GetClock().Now(), signalAt) << "it waited on WaitDiskEvent";
  const zv::SerialLog &log = board.Serial();
  EXPECT_TRUE(log.Contains("SasDiskCheck: 2 disks"));
  EXPECT_TRUE(log.Contains("SasDiskCheck: disk 0: SAS address 0x5000C50000001000 port 0, block size 512, last block 0xFFFFFF"))
      << log.Text();
  EXPECT_TRUE(log.Contains("SasDiskCheck: disk 1: SATA port 1 controller 1, block size 512"));
  EXPECT_TRUE(log.Contains("SasDiskCheck: fat.img read back identical"));
  std::vector<uint8_t> onDisk = FileBytes(Backing(0));
  onDisk.resize(made.size());
  EXPECT_EQ(onDisk, made) << "the disk's backing file holds the image";
  CheckFat(Backing(0));

  // The same onto the SATA disk, over the file system it had.
  ASSERT_EQ(Check({"put", "fat.img", "1"}), EFI_SUCCESS) << log.Text();
  onDisk = FileBytes(Backing(1));
  onDisk.resize(made.size());
  EXPECT_EQ(onDisk, made);
  CheckFat(Backing(1));
  EXPECT_NE(Output("mlabel -s -i " + Backing(1).string() + " ::").find("Volume label is COPIED"), std::string::npos)
      << "the copied file system, not the one it had";
}

// A backing file made by mkfs.fat and mtools, read through Block I/O into a
// file of the FAT volume: byte for byte the same.
TEST_F(SasDiskFiles, ABackingFileReadThroughBlockIo) {
  const std::vector<uint8_t> made = FileBytes(Backing(1));
  ASSERT_EQ(made.size(), 4u * 1024 * 1024);
  ASSERT_EQ(Check({"get", "1", std::to_string(made.size()), "sata.out"}), EFI_SUCCESS) << board.Serial().Text();
  EXPECT_EQ(FileBytes(root / "vol" / "sata.out"), made);
  CheckFat(root / "vol" / "sata.out");
}

TEST_F(SasDiskFiles, WrongUse) {
  EXPECT_EQ(Check({"put", "missing.img", "0"}), EFI_NOT_FOUND);
  EXPECT_EQ(Check({"put", "fat.img", "2"}), EFI_INVALID_PARAMETER) << "two disks";
  EXPECT_EQ(Check({"put"}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Check({}), EFI_SUCCESS) << "wait and list";
}

}  // namespace
}  // namespace sastest
