// FAT volumes over host folders, through the Simple File System and File
// protocols as a driver sees them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <Board/Board.h>
#include <StandIns/FileSystem/FolderVolume.h>
#include <Core/Guid.h>
#include <Core/Platform.h>

#include <Guid/FileInfo.h>
#include <Guid/FileSystemInfo.h>
#include <Protocol/SimpleFileSystem.h>

namespace {

namespace fs = std::filesystem;

// Scratch files go to the build folder the test runs for.
fs::path BuildDir() {
  // Without ZV_BUILD the scratch files land under the directory the test was started from.
  const char *build = std::getenv("ZV_BUILD");
  return build != nullptr ? fs::path(build) : fs::current_path();
}

// Each test gets its own board, platform and booted volume over a fresh folder. Tests act through
// the protocols and then check the result in the host folder, so both views of a file are
// compared.
class FolderVolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the path, so tests don't touch each other's files.
    folder = BuildDir() / "FolderVolumeTest" /
             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Leftovers of an earlier run, such as a renamed or read-only file, would change the results.
    // Nothing is removed afterwards, so a test's files stay until its next run.
    fs::remove_all(folder);
    fs::create_directories(folder / "Corvex");
    // Each byte is the digit of its own offset, so the text a read returns shows where it started.
    // The temporary stream closes at the end of the statement, which puts the content on disk
    // before the boot.
    std::ofstream(folder / "Corvex" / "Firmware.bin", std::ios::binary) << "0123456789";
    // The volume must be added before PowerOn, because the lookup below expects its handle in this
    // first boot.
    volume = &zv::AddFolderVolume(platform, folder.string());
    platform.PowerOn();
    EFI_HANDLE *handles = nullptr;
    UINTN count = 0;
    ASSERT_EQ(bs()->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &count, &handles),
              EFI_SUCCESS);
    ASSERT_EQ(count, 1u);
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *sfs = nullptr;
    ASSERT_EQ(bs()->HandleProtocol(handles[0], &gEfiSimpleFileSystemProtocolGuid, (VOID **)&sfs), EFI_SUCCESS);
    // Only the array belongs to the caller; the handles in it and the protocol found through them
    // stay valid.
    bs()->FreePool(handles);
    ASSERT_EQ(sfs->OpenVolume(sfs, &root), EFI_SUCCESS);
  }

  EFI_BOOT_SERVICES *bs() { return platform.BootServices(); }

  EFI_STATUS Open(const std::u16string &name, UINT64 mode, EFI_FILE_PROTOCOL **file, UINT64 attributes = 0) {
    return root->Open(root, file, const_cast<CHAR16 *>(name.c_str()), mode, attributes);
  }

  // The record ends in the file's name, so its size varies: the first call, with size 0, learns
  // the size and the second fills the buffer.
  std::vector<uint8_t> Info(EFI_FILE_PROTOCOL *file) {
    UINTN size = 0;
    EXPECT_EQ(file->GetInfo(file, &gEfiFileInfoGuid, &size, nullptr), EFI_BUFFER_TOO_SMALL);
    std::vector<uint8_t> info(size);
    EXPECT_EQ(file->GetInfo(file, &gEfiFileInfoGuid, &size, info.data()), EFI_SUCCESS);
    return info;
  }
  // The pointer looks into the vector and is valid only until the vector is reassigned or resized.
  static EFI_FILE_INFO *AsInfo(std::vector<uint8_t> &record) { return reinterpret_cast<EFI_FILE_INFO *>(record.data()); }

  // Must stay declared before platform, which is constructed from it and destroyed first.
  zv::Board board;
  zv::Platform platform{board};
  fs::path folder;
  zv::FolderVolume *volume = nullptr;
  // Belongs to the boot started in SetUp; the test that reboots looks its handles up again instead
  // of using it.
  EFI_FILE_PROTOCOL *root = nullptr;
};

// These three are the only mode combinations UEFI accepts for Open.
static constexpr UINT64 kRead = EFI_FILE_MODE_READ;
static constexpr UINT64 kReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
static constexpr UINT64 kCreate = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

TEST_F(FolderVolumeTest, NamesAsOnFat) {
  struct {
    std::u16string name;
    UINT64 mode;
    EFI_STATUS status;
  } cases[] = {
      {u"Corvex\\Firmware.bin", kRead, EFI_SUCCESS},
      {u"\\CORVEX\\firmware.BIN", kRead, EFI_SUCCESS},
      {u"corvex/Firmware.bin", kRead, EFI_SUCCESS},
      {u"Corvex\\.\\..\\Corvex\\Firmware.bin", kRead, EFI_SUCCESS},
      {u"Corvex\\missing.txt", kRead, EFI_NOT_FOUND},
      {u"Missing\\Firmware.bin", kCreate, EFI_NOT_FOUND},
      {u"..\\etc\\passwd", kRead, EFI_NOT_FOUND},
      {u"Corvex\\..\\..\\x", kRead, EFI_NOT_FOUND},
      {u"Corvex\\Firmware.bin", EFI_FILE_MODE_WRITE, EFI_INVALID_PARAMETER},
      {u"Corvex\\Firmware.bin", EFI_FILE_MODE_READ | EFI_FILE_MODE_CREATE, EFI_INVALID_PARAMETER},
  };
  // Dots are resolved step by step: "Corvex\.\..\Corvex\Firmware.bin" returns to the root and
  // finds the file, while "Corvex\..\..\x" climbs one level above the root and is not found.
  // Creating a file does not create its missing folder. The two bad modes name an existing file,
  // so only the mode can cause their status.
  for (auto &c : cases) {
    // Null again for each case, so Close runs only after an open that filled it in.
    EFI_FILE_PROTOCOL *file = nullptr;
    EXPECT_EQ(Open(c.name, c.mode, &file), c.status) << zv::Ucs2ToUtf8(c.name);
    if (file != nullptr) file->Close(file);
  }
}

TEST_F(FolderVolumeTest, ReadWriteAndInformation) {
  EFI_FILE_PROTOCOL *file = nullptr;
  ASSERT_EQ(Open(u"Corvex\\Firmware.bin", kRead, &file), EFI_SUCCESS);
  auto info = Info(file);
  EXPECT_EQ(AsInfo(info)->FileSize, 10u);
  EXPECT_EQ(AsInfo(info)->Attribute & EFI_FILE_DIRECTORY, 0u);
  EXPECT_EQ(zv::FromFirmwareString(AsInfo(info)->FileName), u"Firmware.bin");
  char text[16] = {};
  UINTN size = 4;
  // Reading 4 bytes from offset 3 gives "3456" and leaves the position at 7, so the next read gets
  // the 3 bytes 7 to 9, and the one after succeeds with 0.
  ASSERT_EQ(file->SetPosition(file, 3), EFI_SUCCESS);
  ASSERT_EQ(file->Read(file, &size, text), EFI_SUCCESS);
  EXPECT_EQ(std::string(text, size), "3456");
  // Read replaces size with the count it delivered, so the capacity must be set again before each
  // call.
  size = 16;
  ASSERT_EQ(file->Read(file, &size, text), EFI_SUCCESS);
  EXPECT_EQ(size, 3u) << "what is left";
  size = 16;
  ASSERT_EQ(file->Read(file, &size, text), EFI_SUCCESS);
  EXPECT_EQ(size, 0u) << "at the end";
  size = 1;
  EXPECT_EQ(file->Write(file, &size, text), EFI_ACCESS_DENIED) << "opened for reading";
  file->Close(file);

  ASSERT_EQ(Open(u"Corvex\\New.txt", kCreate, &file), EFI_SUCCESS);
  size = 5;
  ASSERT_EQ(file->Write(file, &size, const_cast<char *>("hello")), EFI_SUCCESS);
  // MAX_UINT64 is UEFI's request for the end of the file, here offset 5 after "hello".
  ASSERT_EQ(file->SetPosition(file, MAX_UINT64), EFI_SUCCESS);
  UINT64 position = 0;
  file->GetPosition(file, &position);
  EXPECT_EQ(position, 5u);
  file->Close(file);
  std::ifstream in(folder / "Corvex" / "New.txt");
  std::string written;
  in >> written;
  EXPECT_EQ(written, "hello");

  UINTN fsSize = 0;
  EXPECT_EQ(root->GetInfo(root, &gEfiFileSystemInfoGuid, &fsSize, nullptr), EFI_BUFFER_TOO_SMALL);
  std::vector<uint8_t> fsInfo(fsSize);
  ASSERT_EQ(root->GetInfo(root, &gEfiFileSystemInfoGuid, &fsSize, fsInfo.data()), EFI_SUCCESS);
  // AddFolderVolume takes no label, so this is the constructor's default.
  EXPECT_EQ(zv::FromFirmwareString(reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(fsInfo.data())->VolumeLabel), u"ESP");
}

TEST_F(FolderVolumeTest, ReadOnlyAttributeSizeAndRename) {
  fs::permissions(folder / "Corvex" / "Firmware.bin", fs::perms::owner_write, fs::perm_options::remove);
  EFI_FILE_PROTOCOL *file = nullptr;
  EXPECT_EQ(Open(u"Corvex\\Firmware.bin", kReadWrite, &file), EFI_ACCESS_DENIED);
  ASSERT_EQ(Open(u"Corvex\\Firmware.bin", kRead, &file), EFI_SUCCESS);
  auto info = Info(file);
  EXPECT_NE(AsInfo(info)->Attribute & EFI_FILE_READ_ONLY, 0u);
  // Size and name go back unchanged, so this SetInfo changes the attribute alone. It works on a
  // handle opened for reading.
  AsInfo(info)->Attribute &= ~EFI_FILE_READ_ONLY;
  ASSERT_EQ(file->SetInfo(file, &gEfiFileInfoGuid, info.size(), info.data()), EFI_SUCCESS);
  file->Close(file);

  ASSERT_EQ(Open(u"Corvex\\Firmware.bin", kReadWrite, &file), EFI_SUCCESS);
  info = Info(file);
  AsInfo(info)->FileSize = 4;
  ASSERT_EQ(file->SetInfo(file, &gEfiFileInfoGuid, info.size(), info.data()), EFI_SUCCESS);
  // Checked with the file still open: the cut from 10 to 4 bytes must not wait for Close.
  EXPECT_EQ(fs::file_size(folder / "Corvex" / "Firmware.bin"), 4u);

  std::u16string newName = u"Old.bin";
  // The name follows the fixed part of the record, and its terminator counts: "Old.bin" takes 8
  // characters, 16 bytes.
  std::vector<uint8_t> renamed(SIZE_OF_EFI_FILE_INFO + (newName.size() + 1) * 2);
  std::memcpy(renamed.data(), info.data(), SIZE_OF_EFI_FILE_INFO);
  std::memcpy(renamed.data() + SIZE_OF_EFI_FILE_INFO, newName.c_str(), (newName.size() + 1) * 2);
  // The copied Size still counts the longer old name.
  AsInfo(renamed)->Size = renamed.size();
  ASSERT_EQ(file->SetInfo(file, &gEfiFileInfoGuid, renamed.size(), renamed.data()), EFI_SUCCESS);
  EXPECT_TRUE(fs::exists(folder / "Corvex" / "Old.bin"));
  file->Close(file);
}

TEST_F(FolderVolumeTest, DeleteAndDirectoryListing) {
  std::ofstream(folder / "Corvex" / "updateflag.txt") << "&UF&";
  EFI_FILE_PROTOCOL *dir = nullptr;
  ASSERT_EQ(Open(u"Corvex", kRead, &dir), EFI_SUCCESS);
  std::vector<std::u16string> names;
  // Each read of a directory returns one entry, and size 0 with success marks the end.
  for (;;) {
    std::vector<uint8_t> entry(512);
    UINTN size = entry.size();
    ASSERT_EQ(dir->Read(dir, &size, entry.data()), EFI_SUCCESS);
    if (size == 0) break;
    names.push_back(zv::FromFirmwareString(AsInfo(entry)->FileName));
  }
  // Fixes the order by name and that "." and ".." are not listed.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Firmware.bin", u"updateflag.txt"}));
  dir->Close(dir);

  EFI_FILE_PROTOCOL *file = nullptr;
  ASSERT_EQ(Open(u"Corvex\\UPDATEFLAG.TXT", kRead, &file), EFI_SUCCESS);
  // Delete closes the handle even when it only warns, so the file is opened anew below and not
  // closed here.
  EXPECT_EQ(file->Delete(file), EFI_WARN_DELETE_FAILURE) << "not opened for writing";
  EXPECT_TRUE(fs::exists(folder / "Corvex" / "updateflag.txt"));
  ASSERT_EQ(Open(u"Corvex\\updateflag.txt", kReadWrite, &file), EFI_SUCCESS);
  EXPECT_EQ(file->Delete(file), EFI_SUCCESS);
  EXPECT_FALSE(fs::exists(folder / "Corvex" / "updateflag.txt"));
  // The refused delete is not counted.
  EXPECT_EQ(volume->Stats().deletes, 1u);
}

TEST_F(FolderVolumeTest, InjectedFaultsAndTheOpenHook) {
  std::vector<std::string> opened;
  // Set after SetUp has opened the root, so only the open below is recorded.
  volume->OnOpen([&](const std::string &path, UINT64) { opened.push_back(path); });
  volume->InjectFault(zv::FolderVolume::Operation::Read, "CORVEX\\firmware.bin", EFI_DEVICE_ERROR, 1);
  volume->InjectFault(zv::FolderVolume::Operation::GetInfo, "Corvex\\Firmware.bin", EFI_VOLUME_CORRUPTED, 1);
  volume->InjectFault(zv::FolderVolume::Operation::Delete, "Corvex\\Firmware.bin", EFI_ACCESS_DENIED, 1);
  EFI_FILE_PROTOCOL *file = nullptr;
  // Opened for writing, so the failing delete below can only come from the injected fault.
  ASSERT_EQ(Open(u"corvex\\firmware.bin", kReadWrite, &file), EFI_SUCCESS);
  EXPECT_EQ(opened, (std::vector<std::string>{"Corvex\\Firmware.bin"})) << "the name as it is on disk";
  char byte;
  UINTN size = 1;
  EXPECT_EQ(file->Read(file, &size, &byte), EFI_DEVICE_ERROR);
  // The fault was injected for one operation, so the second read goes through.
  EXPECT_EQ(file->Read(file, &size, &byte), EFI_SUCCESS);
  UINTN infoSize = 0;
  // A size of 0 would normally give EFI_BUFFER_TOO_SMALL, so the fault takes precedence over the
  // size check.
  EXPECT_EQ(file->GetInfo(file, &gEfiFileInfoGuid, &infoSize, nullptr), EFI_VOLUME_CORRUPTED);
  // Delete reports its warning and not the injected EFI_ACCESS_DENIED.
  EXPECT_EQ(file->Delete(file), EFI_WARN_DELETE_FAILURE);
  EXPECT_TRUE(fs::exists(folder / "Corvex" / "Firmware.bin"));
}

TEST_F(FolderVolumeTest, EveryBootHasTheVolumes) {
  zv::ResetRequest cold{EfiResetCold, EFI_SUCCESS, ""};
  platform.Reboot(cold);
  UINTN count = 0;
  EFI_HANDLE *handles = nullptr;
  ASSERT_EQ(bs()->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &count, &handles),
            EFI_SUCCESS);
  // One handle, not two: the previous boot's handle is gone, and the volume came back without
  // being added again.
  EXPECT_EQ(count, 1u);
  bs()->FreePool(handles);
  EXPECT_EQ(zv::FolderVolumesOf(platform).size(), 1u);
}

}  // namespace
