// FwUpdatePage's image on the host platform: the action of
// FwUpdateActionProtocol called at ReadyToBoot as the setup front page
// would, with the file explorer's choice and the keys scripted, over the
// board's flash chip. The dialogs are written as PNG files under
// $ZV_BUILD/Screens/FwUpdatePage/.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <Core/Scenario.h>
#include <StandIns/Console/Console.h>
#include <StandIns/FileExplorer/FileExplorer.h>
#include <StandIns/Flash/Flash.h>

#include <Protocol/DevicePath.h>
#include <Protocol/FwUpdateAction.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/SimpleTextOut.h>

namespace zv::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

fs::path Screens() {
  const char *build = std::getenv("ZV_BUILD");
  const fs::path dir = fs::path(build != nullptr ? build : ".") / "Screens" / "FwUpdatePage";
  fs::create_directories(dir);
  return dir;
}

// The chip's first contents, and the image files offered on the volume.
const Bytes &RunningImage() {
  static const Bytes image = FlashImage::Make();
  return image;
}
const Bytes &NewImage() {
  static const Bytes image = [] {
    FlashImageRecipe recipe;
    recipe.seed = 2;
    recipe.version = "V1.01";
    return FlashImage::Make(recipe);
  }();
  return image;
}
const Bytes &ForeignImage() {
  static const Bytes image = [] {
    FlashImageRecipe recipe;
    recipe.seed = 3;
    recipe.platformId2 = "OTHER-BOARD";
    return FlashImage::Make(recipe);
  }();
  return image;
}

// One console output of the action, with the virtual time it was written at.
struct Output {
  VirtualTime time;
  std::string text;
  uint8_t attribute;
};

struct ActionRun {
  bool ok = false;
  std::string failure;
  std::vector<FlashCall> calls;
  std::vector<FileExplorerCall> explorer;
  std::vector<ResetRecord> resets;
  std::optional<HaltRecord> halt;
  std::vector<Output> outputs;
  std::string dialog;  // the screen text while the action waited for a key
  std::string end;     // the screen text when the action ended (return, reset or halt)
  Bytes chip;          // afterwards
  int boots = 0;
};

// Console output of the running boot, recorded with its time (the action
// is the only writer while it runs).
EFI_TEXT_STRING gOriginalOutputString = nullptr;
std::vector<Output> *gOutputs = nullptr;
Platform *gPlatform = nullptr;

EFI_STATUS EFIAPI RecordingOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  gOutputs->push_back({gPlatform->GetBoard().GetClock().Now(), Ucs2ToUtf8(FromFirmwareString(String)),
                       static_cast<uint8_t>(This->Mode->Attribute)});
  return gOriginalOutputString(This, String);
}

class FwUpdatePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("fwupdatepage-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    PutFile("new.bin", NewImage());
    PutFile("foreign.bin", ForeignImage());
    PutFile("empty.bin", {});
  }
  void TearDown() override { fs::remove_all(root_); }

  void PutFile(const std::string &name, const Bytes &bytes) {
    std::ofstream(root_ / name, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
  }

  // Boots the default board with FwUpdatePage and the volume, calls the
  // action once at ReadyToBoot of the first boot with the keys typed, and
  // takes the screen `dialogAt` after the action starts (and a PNG of it,
  // and of the end, when named).
  ActionRun Run(FileExplorerChoice choice, const std::string &keys, const std::string &png = "",
                std::function<void(Platform &)> setUp = {}) {
    nlohmann::json json = BoardConfig::Default().Json();
    json["fatVolumes"] = {root_.string()};
    Scenario s{BoardConfig(json)};
    FlashChipOf(s.GetBoard()).Load(RunningImage());
    ActionRun run;
    gOutputs = &run.outputs;
    gPlatform = &s.GetPlatform();

    auto end = [&run, png](Platform &p) {
      if (p.BootNumber() != 1 || !run.end.empty()) {
        return;
      }
      Console *console = ConsoleOf(p);
      run.end = console->Text();
      if (!png.empty()) {
        std::string error;
        EXPECT_TRUE(console->WritePng((Screens() / (png + "-end.png")).string(), &error)) << error;
      }
    };
    s.Drivers({"FwUpdatePage"}).StopAfter(Stage::ReadyToBoot).MaxResets(1).OnReset(end);
    s.OnBoot([&](Platform &p) {
      if (p.BootNumber() == 1) {
        ScriptFileExplorer(p, choice);
        if (setUp) {
          setUp(p);
        }
      }
    });
    s.OnReadyToBoot([&](Platform &p) {
      if (p.BootNumber() != 1) {
        return;
      }
      EFI_BOOT_SERVICES *bs = p.BootServices();
      FW_UPDATE_ACTION action = nullptr;
      ASSERT_EQ(bs->LocateProtocol(&gFwUpdateActionProtocolGuid, nullptr, reinterpret_cast<VOID **>(&action)),
                EFI_SUCCESS);
      EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = p.SystemTable()->ConOut;
      gOriginalOutputString = out->OutputString;
      out->OutputString = RecordingOutputString;
      // The dialog's screen: a timer that fires while it waits for the
      // first key, typed a second later.
      PushKeys(p, "{wait:1s}" + keys);
      EFI_EVENT timer = nullptr;
      ASSERT_EQ(bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, TakeDialog, &dialogPng_, &timer),
                EFI_SUCCESS);
      ASSERT_EQ(bs->SetTimer(timer, TimerRelative, 5000000), EFI_SUCCESS);  // 0.5 s
      dialogPng_ = png;
      dialogText_ = &run.dialog;
      action();
      bs->CloseEvent(timer);
      out->OutputString = gOriginalOutputString;
      end(p);
    });
    run.ok = s.Boot();
    run.failure = s.Failure();
    if (!run.ok || s.GetPlatform().Halt()) {
      end(s.GetPlatform());
    }
    run.calls = FlashCallsOf(s.GetPlatform());
    run.explorer = FileExplorerCallsOf(s.GetPlatform());
    run.resets = s.Resets();
    run.halt = s.GetPlatform().Halt();
    run.chip = FlashChipOf(s.GetBoard()).Contents();
    run.boots = s.Result().boots;
    gOutputs = nullptr;
    return run;
  }

  static VOID EFIAPI TakeDialog(EFI_EVENT, VOID *context) {
    auto *png = static_cast<std::string *>(context);
    Console *console = ConsoleOf(*gPlatform);
    *dialogText_ = console->Text();
    if (!png->empty()) {
      std::string error;
      EXPECT_TRUE(console->WritePng((Screens() / (*png + ".png")).string(), &error)) << error;
    }
  }

  static int Count(const ActionRun &run, FlashCall::Kind kind) {
    int n = 0;
    for (const FlashCall &c : run.calls) n += c.kind == kind;
    return n;
  }

  fs::path root_;
  std::string dialogPng_;
  static std::string *dialogText_;
};

std::string *FwUpdatePageTest::dialogText_ = nullptr;

// The platform's default UI language is Simplified Chinese.
const std::string kUpdateBios = "是否更新固件？";
const std::string kFileNotMatch = "文件不匹配";

TEST_F(FwUpdatePageTest, ReturnsToSetupWithNothingWritten) {
  struct Case {
    const char *name;
    FileExplorerChoice choice;
    std::string keys;
    std::string png;
    int checks;             // CheckImage calls
    uint32_t checkedSize;   // their size
    std::string dialog;     // text on the screen while the action waits ("" no dialog)
  };
  const std::vector<Case> cases = {
      {"the user answers No", FileExplorerChoice::Of("new.bin"), "n", "confirm", 1, 16u << 20, kUpdateBios},
      {"the user leaves the question with Esc", FileExplorerChoice::Of("NEW.BIN"), "{Esc}", "", 1, 16u << 20,
       kUpdateBios},
      {"an image of another board is refused", FileExplorerChoice::Of("foreign.bin"), "{Enter}", "file-not-match", 1,
       16u << 20, kFileNotMatch},
      {"an empty file is the flash driver's to judge", FileExplorerChoice::Of("empty.bin"), "{Enter}", "", 1, 0,
       kFileNotMatch},
      {"the user leaves the explorer", FileExplorerChoice::Cancelled(), "", "", 0, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ActionRun run = Run(c.choice, c.keys, c.png);
    ASSERT_TRUE(run.ok) << run.failure;
    EXPECT_EQ(Count(run, FlashCall::CheckImage), c.checks);
    for (const FlashCall &call : run.calls) {
      EXPECT_EQ(call.kind, FlashCall::CheckImage) << "nothing but the check";
      EXPECT_EQ(call.length, c.checkedSize);
    }
    EXPECT_TRUE(run.resets.empty());
    EXPECT_FALSE(run.halt);
    EXPECT_EQ(run.chip, RunningImage());
    if (!c.dialog.empty()) {
      EXPECT_NE(run.dialog.find(c.dialog), std::string::npos) << run.dialog;
    }
    EXPECT_EQ(run.dialog.find(kUpdateBios) != std::string::npos, c.dialog == kUpdateBios) << run.dialog;
    ASSERT_EQ(run.explorer.size(), 1u);
    EXPECT_EQ(run.explorer[0].fileType, ".bin");
    EXPECT_FALSE(run.explorer[0].rootGiven);
    EXPECT_FALSE(run.explorer[0].handlerGiven);
  }
}

TEST_F(FwUpdatePageTest, PathsThatNameNoFileOnAVolume) {
  // The volume's own path without a file node, a file node on no volume,
  // and a file node after a vendor node on the volume.
  const Bytes volume = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 20, 0, 0x52, 0x3f, 0x0e, 0x6b, 0x7a, 0x1d, 0x83, 0x4c,
                        0x9a, 0x40, 0x2e, 0x5f, 0x71, 0xc8, 0x0b, 0x96, HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, 8, 0,
                        0, 0, 0, 0};
  const Bytes end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  const Bytes file = {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 20, 0, '\\', 0, 'n', 0, 'e', 0, 'w', 0, '.', 0, 'b', 0,
                      'i', 0, 'n', 0};
  const Bytes vendor = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 20, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                        16};
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const std::vector<std::pair<const char *, Bytes>> cases = {
      {"the volume alone", join({volume, end})},
      {"a file on no volume", join({vendor, file, end})},
      {"a vendor node where the file node belongs", join({volume, vendor, file, end})},
  };
  for (const auto &[name, path] : cases) {
    SCOPED_TRACE(name);
    ActionRun run = Run(FileExplorerChoice::Raw(path), "");
    ASSERT_TRUE(run.ok) << run.failure;
    EXPECT_TRUE(run.calls.empty()) << "the flash driver is not asked";
    EXPECT_TRUE(run.resets.empty());
    EXPECT_EQ(run.chip, RunningImage());
  }
  // For contrast: the same volume with the file node reads the file.
  ActionRun run = Run(FileExplorerChoice::Raw(join({volume, file, end})), "n");
  ASSERT_TRUE(run.ok) << run.failure;
  EXPECT_EQ(Count(run, FlashCall::CheckImage), 1);
}

TEST_F(FwUpdatePageTest, SuccessCountsDownASecondApartThenResetsCold) {
  ActionRun run = Run(FileExplorerChoice::Of("new.bin"), "y", "update-success");
  ASSERT_TRUE(run.ok) << run.failure;
  ASSERT_EQ(Count(run, FlashCall::UpdateImage), 1);
  EXPECT_EQ(run.calls.back().status, EFI_SUCCESS);
  EXPECT_EQ(run.chip, NewImage());
  ASSERT_EQ(run.resets.size(), 1u);
  EXPECT_EQ(run.resets[0].type, EfiResetCold);
  EXPECT_EQ(run.resets[0].caller, "FwUpdatePage");
  EXPECT_EQ(run.boots, 2);
  EXPECT_FALSE(run.halt);

  // "Flash is updated successfully!" in yellow, then the countdown.
  const VirtualTime updated = run.calls.back().time;
  std::vector<Output> countdown;
  bool success = false;
  for (const Output &o : run.outputs) {
    if (o.text.find("Flash is updated successfully!") != std::string::npos) {
      success = true;
      EXPECT_EQ(o.attribute, EFI_YELLOW);
    }
    if (o.text.find("System will reset in") != std::string::npos) countdown.push_back(o);
  }
  EXPECT_TRUE(success);
  ASSERT_EQ(countdown.size(), 5u);
  for (size_t i = 0; i < countdown.size(); i++) {
    EXPECT_EQ(countdown[i].text, "\rSystem will reset in " + std::to_string(5 - i) + " second(s)");
    EXPECT_EQ(countdown[i].time - updated, static_cast<VirtualTime>(i) * kSecond) << i;
  }
  EXPECT_EQ(run.resets[0].time - countdown.back().time, kSecond);
  EXPECT_NE(run.end.find("System will reset in 1 second(s)"), std::string::npos) << run.end;
}

TEST_F(FwUpdatePageTest, FailedUpdateHaltsWithTheRedMessage) {
  ActionRun run = Run(FileExplorerChoice::Of("new.bin"), "y", "update-failed",
                      [](Platform &p) { FailFlashCalls(p, FlashCall::UpdateImage); });
  ASSERT_TRUE(run.ok) << run.failure;
  ASSERT_EQ(Count(run, FlashCall::UpdateImage), 1);
  EXPECT_EQ(run.calls.back().status, EFI_DEVICE_ERROR);
  ASSERT_TRUE(run.halt);
  EXPECT_EQ(run.halt->caller, "FwUpdatePage");
  EXPECT_TRUE(run.resets.empty()) << "no way back but the power button";
  EXPECT_EQ(run.boots, 1);
  std::vector<std::string> red;
  for (const Output &o : run.outputs) {
    if (o.attribute == EFI_RED) red.push_back(o.text);
  }
  EXPECT_EQ(red, (std::vector<std::string>{"Flash Update Error!", "Press power button to Shutdown system...\r\n"}));
  EXPECT_NE(run.end.find("Flash Update Error!"), std::string::npos) << run.end;
  EXPECT_NE(run.end.find("Press power button to Shutdown system..."), std::string::npos) << run.end;
}

}  // namespace
}  // namespace zv::test
