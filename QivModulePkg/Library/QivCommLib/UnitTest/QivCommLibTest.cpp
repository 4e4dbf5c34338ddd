// QivCommLib on a boot of the host platform: ReadFileToBuffer over a FAT
// volume of a host folder (a file, an empty file, a directory, a missing
// file, a failing GetInfo or Read, pool running out, NULL arguments), each
// leaving no pool behind but the buffer it hands back; ShowDevicePath's
// text on the debug output.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <Board/Board.h>
#include <Core/Platform.h>
#include <StandIns/FileSystem/FolderVolume.h>

#include <Library/QivCommLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/SimpleFileSystem.h>

#include "LibraryConstructors.h"

namespace {

namespace fs = std::filesystem;

// Runs both helpers against a simulated platform whose file system is a temporary host folder.
// SetUp fills the folder, powers the platform on, attaches the volume and opens its root, which
// the tests pass to ReadFileToBuffer. Faults are injected through the volume and the platform's
// memory, while pool counts, open counts and serial text show the effects. TearDown closes the
// root and removes the folder.
class QivCommLibTest : public ::testing::Test {
 public:
  QivCommLibTest() : platform(board) {}

  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folders.
    folder = fs::path(::testing::TempDir()) / ("qivcomm-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "Folder");
    // 70000 + 3 = 70003 bytes, more than 64 KiB (65536), with a tail that differs from the filler
    // so that a cut-off read shows.
    std::ofstream(folder / "image.bin", std::ios::binary) << std::string(70000, 'x') << "end";
    std::ofstream(folder / "empty.bin", std::ios::binary);
    platform.PowerOn();
    volume = &zv::AddFolderVolume(platform, folder.string());
    bs = platform.BootServices();
    // The constructors are called by hand, with the system table of the platform just powered on,
    // before a test uses the library.
    ASSERT_EQ(HostServicesLibConstructor(nullptr, platform.SystemTable()), EFI_SUCCESS);
    BaseDebugLibSerialPortConstructor(nullptr, platform.SystemTable());
    UINTN count = 0;
    EFI_HANDLE *handles = nullptr;
    ASSERT_EQ(bs->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &count, &handles),
              EFI_SUCCESS);
    // With exactly one file system present, the first handle must be the folder volume.
    ASSERT_EQ(count, 1u);
    volumeHandle = handles[0];
    bs->FreePool(handles);
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fileSystem = nullptr;
    ASSERT_EQ(bs->HandleProtocol(volumeHandle, &gEfiSimpleFileSystemProtocolGuid, reinterpret_cast<VOID **>(&fileSystem)),
              EFI_SUCCESS);
    ASSERT_EQ(fileSystem->OpenVolume(fileSystem, &root), EFI_SUCCESS);
  }
  void TearDown() override {
    // Root is still null when an assertion stopped SetUp before the volume was opened.
    if (root != nullptr) root->Close(root);
    fs::remove_all(folder);
  }

  // Number of allocations not yet freed; the tests compare it before and after a call to find
  // leaks.
  size_t PoolHeld() { return platform.Memory().Outstanding().size(); }

  // Must be declared before platform, which is constructed from it; members are built in
  // declaration order and destroyed in reverse.
  zv::Board board;
  zv::Platform platform;
  fs::path folder;
  zv::FolderVolume *volume = nullptr;
  EFI_BOOT_SERVICES *bs = nullptr;
  EFI_HANDLE volumeHandle = nullptr;
  EFI_FILE_PROTOCOL *root = nullptr;
};

TEST_F(QivCommLibTest, ReadFileToBufferReadsWholeFilesAndLeavesNothingOnFailure) {
  struct Case {
    const char *name;
    const char16_t *file;
    // Arms a fault just before the call; left empty where the case needs none.
    std::function<void(QivCommLibTest &)> setUp;
    EFI_STATUS status;
    size_t size;  // of the buffer handed back (0: none)
  };
  // In the pool cases the number given to InjectAllocationFailure selects the request that fails:
  // 0 hits the first, for the file information, and 1 the second, for the contents.
  const std::vector<Case> cases = {
      {"a file of more than one 64 KiB read", u"image.bin", {}, EFI_SUCCESS, 70003},
      {"the same under a path of another case", u"\\IMAGE.BIN", {}, EFI_SUCCESS, 70003},
      {"an empty file: success without a buffer", u"empty.bin", {}, EFI_SUCCESS, 0},
      {"a directory", u"Folder", {}, EFI_INVALID_PARAMETER, 0},
      {"a missing file", u"missing.bin", {}, EFI_NOT_FOUND, 0},
      {"the size probe fails: aborted", u"image.bin",
       [](QivCommLibTest &t) { t.volume->InjectFault(zv::FolderVolume::Operation::GetInfo, "image.bin", EFI_DEVICE_ERROR); },
       EFI_ABORTED, 0},
      {"the read fails", u"image.bin",
       [](QivCommLibTest &t) { t.volume->InjectFault(zv::FolderVolume::Operation::Read, "image.bin", EFI_DEVICE_ERROR); },
       EFI_DEVICE_ERROR, 0},
      {"no pool for the file's information", u"image.bin",
       [](QivCommLibTest &t) { t.platform.Memory().InjectAllocationFailure("", 0); }, EFI_OUT_OF_RESOURCES, 0},
      {"no pool for the file's bytes", u"image.bin",
       [](QivCommLibTest &t) { t.platform.Memory().InjectAllocationFailure("", 1); }, EFI_OUT_OF_RESOURCES, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const size_t held = PoolHeld();
    const uint64_t opens = volume->Stats().opens;
    if (c.setUp) c.setUp(*this);
    // Junk starting values prove that the outputs are reset on failure too, not merely left alone.
    VOID *buffer = reinterpret_cast<VOID *>(0x1);
    UINTN size = 0xDEAD;
    EXPECT_EQ(ReadFileToBuffer(bs, root, reinterpret_cast<const CHAR16 *>(c.file), &buffer, &size), c.status);
    // Faults are disarmed before the checks so that they cannot leak into the next case.
    platform.Memory().ClearAllocationFailure();
    volume->ClearFaults();
    EXPECT_EQ(size, c.size);
    if (c.size == 0) {
      EXPECT_EQ(buffer, nullptr);
      EXPECT_EQ(PoolHeld(), held) << "pool left behind";
    } else {
      ASSERT_NE(buffer, nullptr);
      // One extra allocation means the file information was freed and the contents alone remain.
      EXPECT_EQ(PoolHeld(), held + 1) << "only the buffer is held";
      const char *bytes = static_cast<const char *>(buffer);
      // The last filler byte and the end marker, at offsets 69999 to 70002, show that the part
      // beyond 64 KiB arrived in place.
      EXPECT_EQ(std::string(bytes + c.size - 4, 4), "xend");
      bs->FreePool(buffer);
    }
    // A missing file fails in Open and adds nothing to the count; the other cases, failures
    // included, open the file once.
    EXPECT_EQ(volume->Stats().opens, opens + (c.status == EFI_NOT_FOUND ? 0 : 1));
  }
  // The missing-file case must also have logged its name and status on the serial port.
  EXPECT_NE(board.Serial().Text().find("open missing.bin:Not Found"), std::string::npos) << board.Serial().Text();
}

TEST_F(QivCommLibTest, ReadFileToBufferRefusesNullArguments) {
  VOID *buffer = nullptr;
  UINTN size = 0;
  const CHAR16 *name = reinterpret_cast<const CHAR16 *>(u"image.bin");
  EXPECT_EQ(ReadFileToBuffer(nullptr, root, name, &buffer, &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadFileToBuffer(bs, nullptr, name, &buffer, &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadFileToBuffer(bs, root, nullptr, &buffer, &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadFileToBuffer(bs, root, name, nullptr, &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadFileToBuffer(bs, root, name, &buffer, nullptr), EFI_INVALID_PARAMETER);
  // No opens counted: the arguments are refused before the volume is touched.
  EXPECT_EQ(volume->Stats().opens, 0u);
}

TEST_F(QivCommLibTest, ShowDevicePathWritesTheTextForm) {
  // The path text is printed at DEBUG_INFO, so all levels are enabled for the calls. The mask is a
  // global, so its old value is put back afterwards.
  const UINT32 level = _gPcd_BinaryPatch_PcdDebugPrintErrorLevel;
  _gPcd_BinaryPatch_PcdDebugPrintErrorLevel = 0xFFFFFFFF;
  EFI_DEVICE_PATH_PROTOCOL *path = nullptr;
  ASSERT_EQ(bs->HandleProtocol(volumeHandle, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&path)),
            EFI_SUCCESS);
  const size_t held = PoolHeld();
  ShowDevicePath(bs, path);
  // Skip to the end node.
  EFI_DEVICE_PATH_PROTOCOL *end = path;
  while (end->Type != END_DEVICE_PATH_TYPE) {
    // A node's length is a little-endian 16-bit value in two bytes: 0x14 and 0x00 give 20 bytes to
    // the next node.
    end = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<uint8_t *>(end) + (end->Length[0] | (end->Length[1] << 8)));
  }
  // A path of just the end node takes the branch that prints "(End)" without calling the
  // converter.
  ShowDevicePath(bs, end);
  _gPcd_BinaryPatch_PcdDebugPrintErrorLevel = level;
  const std::string &log = board.Serial().Text();
  EXPECT_NE(log.find("DP:VenHw(6B0E3F52-1D7A-4C83-9A40-2E5F71C80B96)/Ctrl(0x0)\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("DP:(End)\r\n"), std::string::npos) << log;
  EXPECT_EQ(PoolHeld(), held) << "the text is freed";
}

}  // namespace
