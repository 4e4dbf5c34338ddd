// The shell stand-in as applications see it: ShellProbe (a test
// application beside this test) reports its command line, current
// directory, image path and a file it read through the shell protocol in
// "probe-out.txt"; the protocol's path rules and the calls it refuses are
// checked directly.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <Core/Platform.h>
#include <Core/Scenario.h>
#include <StandIns/Shell/Shell.h>

#include <Protocol/Shell.h>

namespace {

namespace fs = std::filesystem;

// Gives each test two host directories that serve as the board's FAT volumes: vol0 appears as fs0:
// and vol1 as fs1:. A test boots a scenario on Board(), lets the probe or the shell protocol work
// on the volumes, then checks the result on the host side through Read().
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // directories.
    root = fs::path(::testing::TempDir()) / ("shell-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "vol0" / "tools");
    fs::create_directories(root / "vol1" / "sub");
    Write("vol0/input.txt", "hello shell");
    Write("vol0/tools/data.txt", "in tools");
    Write("vol1/sub/deep.txt", "deep");
  }
  void TearDown() override { fs::remove_all(root); }

  void Write(const std::string &path, const std::string &text) { std::ofstream(root / path) << text; }
  // A file that does not exist reads as an empty string, so a missing report shows up as a failed
  // text search in the caller.
  std::string Read(const std::string &path) {
    std::ifstream in(root / path);
    std::stringstream s;
    s << in.rdbuf();
    // The application prints its lines with the firmware's "\r\n".
    std::string text = s.str();
    std::erase(text, '\r');
    return text;
  }
  // Keeps the default board and replaces only its volumes. The order of the list matters, because
  // the tests expect the first entry to be fs0: and the second fs1:.
  zv::BoardConfig Board() {
    nlohmann::json json = zv::BoardConfig::Default().Json();
    json["fatVolumes"] = {(root / "vol0").string(), (root / "vol1").string()};
    return zv::BoardConfig(json);
  }

  fs::path root;
};

TEST_F(ShellTest, AnApplicationGetsItsCommandLineFilesAndExitStatus) {
  zv::test::Scenario s(Board());
  s.Application("ShellProbe", {"input.txt", "8000000000000005"}).StopAfter(zv::Stage::ReadyToBoot);
  ASSERT_TRUE(s.Boot()) << s.Failure();
  const std::string out = Read("vol0/probe-out.txt");
  // argc counts the command itself, so two arguments give 3. argv0 stays as typed, without the
  // ".efi" that the image path below carries.
  EXPECT_NE(out.find("via=parameters\nargc=3\nargv0=ShellProbe\nargv1=input.txt\nargv2=8000000000000005\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("cwd=fs0:\\\n"), std::string::npos) << out;
  EXPECT_NE(out.find("image=fs0:\\ShellProbe.efi\n"), std::string::npos) << out;
  EXPECT_NE(out.find("open=Success\nsize=11 read=Success input=hello shell\n"), std::string::npos) << out;
  ASSERT_TRUE(s.Image("ShellProbe"));
  // The third argv entry, 8000000000000005 in hexadecimal, comes back as the application's status
  // and must also be the shell's last error.
  EXPECT_EQ(s.Image("ShellProbe")->status, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(zv::ShellLastError(s.GetPlatform()), EFI_BUFFER_TOO_SMALL);
}

TEST_F(ShellTest, AShellPathPlacesTheImageAndTheOlderInterfaceServesOlderTools) {
  zv::test::Scenario s(Board());
  // Takes the parameters protocol away before the application starts, which forces the probe onto
  // its fallback, the older interface.
  s.OnBoot([](zv::Platform &p) { zv::ShellOptionsOf(p).shellParameters = false; })
      .Application("fs0:\\tools\\ShellProbe.efi", {"fs0:\\tools\\..\\tools\\data.txt"})
      .StopAfter(zv::Stage::ReadyToBoot);
  ASSERT_TRUE(s.Boot()) << s.Failure();
  // The report is still at the root of vol0: starting an image from fs0:\tools does not move the
  // current directory.
  const std::string out = Read("vol0/probe-out.txt");
  EXPECT_NE(out.find("via=interface\nargc=2\nargv0=fs0:\\tools\\ShellProbe.efi\n"), std::string::npos) << out;
  EXPECT_NE(out.find("image=fs0:\\tools\\ShellProbe.efi\n"), std::string::npos) << out;
  EXPECT_NE(out.find("input=in tools\n"), std::string::npos) << out;
  // Only one argument was passed, so the probe has no status to return and ends with 0.
  EXPECT_EQ(s.Image("ShellProbe")->status, EFI_SUCCESS);
}

TEST_F(ShellTest, PathsResolveByMappingAndCurrentDirectory) {
  zv::test::Scenario s(Board());
  s.StopAfter(zv::Stage::ReadyToBoot);
  ASSERT_TRUE(s.Boot()) << s.Failure();
  zv::Platform &p = s.GetPlatform();
  // This command has to come before LocateProtocol below, since no application ran during the boot
  // and the first command installs the shell protocol. The probe exits with success although its
  // open fails; the failure appears only in the report.
  ASSERT_EQ(zv::RunShellCommand(p, "ShellProbe", {"missing.txt"}), EFI_SUCCESS);
  EXPECT_NE(Read("vol0/probe-out.txt").find("open=Not Found\n"), std::string::npos);

  EFI_SHELL_PROTOCOL *shell = nullptr;
  ASSERT_EQ(p.BootServices()->LocateProtocol(&gEfiShellProtocolGuid, nullptr, reinterpret_cast<VOID **>(&shell)),
            EFI_SUCCESS);
  struct Case {
    const char16_t *path;
    EFI_STATUS status;
  };
  // Either slash and any letter case are accepted, and ".." is resolved within the path. fs9: has
  // no volume. The last path must not climb out of fs1:, as input.txt exists only on vol0.
  const Case cases[] = {
      {u"fs1:\\sub\\deep.txt", EFI_SUCCESS},     {u"FS1:/SUB/DEEP.TXT", EFI_SUCCESS},
      {u"fs1:\\sub\\..\\sub\\deep.txt", EFI_SUCCESS}, {u"input.txt", EFI_SUCCESS},
      {u"fs9:\\input.txt", EFI_NOT_FOUND},        {u"fs1:\\..\\..\\input.txt", EFI_NOT_FOUND},
  };
  for (const Case &c : cases) {
    // Reset for every case, so the close below is skipped when the open gave no handle.
    SHELL_FILE_HANDLE file = nullptr;
    EXPECT_EQ(shell->OpenFileByName(c.path, &file, EFI_FILE_MODE_READ), c.status)
        << zv::Ucs2ToUtf8(c.path);
    if (file != nullptr) shell->CloseFile(file);
  }

  // The current directory moves with SetCurDir; relative names follow it.
  ASSERT_EQ(shell->SetCurDir(nullptr, u"fs1:\\sub"), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(shell->GetCurDir(nullptr)), u"fs1:\\sub");
  // Naming a mapping asks for that volume's own directory, which is still the root. A root keeps
  // its trailing backslash, while fs1:\sub has none.
  EXPECT_EQ(std::u16string(shell->GetCurDir(u"fs0:")), u"fs0:\\");
  SHELL_FILE_HANDLE file = nullptr;
  ASSERT_EQ(shell->OpenFileByName(u"deep.txt", &file, EFI_FILE_MODE_READ), EFI_SUCCESS);
  UINT64 size = 0;
  EXPECT_EQ(shell->GetFileSize(file, &size), EFI_SUCCESS);
  EXPECT_EQ(size, 4u);
  shell->CloseFile(file);
  // A failed change must leave the current directory alone: made.txt, created next by relative
  // name, is expected in vol1/sub.
  EXPECT_EQ(shell->SetCurDir(nullptr, u"fs1:\\nowhere"), EFI_NOT_FOUND);

  // A file made, written and deleted by name.
  ASSERT_EQ(shell->CreateFile(u"made.txt", 0, &file), EFI_SUCCESS);
  // Length in bytes, without the string's terminator, so the host file must hold exactly "abc".
  UINTN bytes = 3;
  EXPECT_EQ(shell->WriteFile(file, &bytes, const_cast<char *>("abc")), EFI_SUCCESS);
  shell->CloseFile(file);
  EXPECT_EQ(Read("vol1/sub/made.txt"), "abc");
  EXPECT_EQ(shell->DeleteFileByName(u"fs1:\\sub\\made.txt"), EFI_SUCCESS);
  EXPECT_FALSE(fs::exists(root / "vol1/sub/made.txt"));

  // Device paths and shell paths, both ways.
  EFI_DEVICE_PATH_PROTOCOL *path = shell->GetDevicePathFromFilePath(u"fs1:\\sub\\deep.txt");
  ASSERT_NE(path, nullptr);
  CHAR16 *back = shell->GetFilePathFromDevicePath(path);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::u16string(back), u"fs1:\\sub\\deep.txt");
  // Both conversions return pool memory that the caller owns and frees.
  p.BootServices()->FreePool(back);
  p.BootServices()->FreePool(path);
}

TEST_F(ShellTest, CallsTheShellDoesNotProvideFailTheRun) {
  zv::test::Scenario s(Board());
  s.StopAfter(zv::Stage::ReadyToBoot);
  ASSERT_TRUE(s.Boot()) << s.Failure();
  zv::Platform &p = s.GetPlatform();
  // Run only to get the shell protocol installed; with no arguments the probe opens no input file.
  ASSERT_EQ(zv::RunShellCommand(p, "ShellProbe", {}), EFI_SUCCESS);
  EFI_SHELL_PROTOCOL *shell = nullptr;
  ASSERT_EQ(p.BootServices()->LocateProtocol(&gEfiShellProtocolGuid, nullptr, reinterpret_cast<VOID **>(&shell)),
            EFI_SUCCESS);
  try {
    EFI_STATUS status;
    // The refusal arrives as a C++ exception, not as a status, so reaching the next line is itself
    // the failure. The message must name the call.
    shell->Execute(nullptr, const_cast<CHAR16 *>(u"ls"), nullptr, &status);
    ADD_FAILURE() << "Execute returned";
  } catch (const zv::PlatformFailure &failure) {
    EXPECT_NE(std::string(failure.what()).find("Execute"), std::string::npos) << failure.what();
  }
}

}  // namespace
