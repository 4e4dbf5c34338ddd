// ShellFlashTool from the host platform's shell: image files made by
// ToolImage on a FAT volume, the board's flash chip holding the running
// firmware, the tool's printed lines, its flash calls, the PCD it sets and
// the reset it ends with.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include <Core/Scenario.h>
#include <StandIns/Console/Console.h>
#include <StandIns/Flash/Flash.h>
#include <StandIns/Pcd/PcdStandIn.h>
#include <StandIns/Shell/Shell.h>

#include <nlohmann/json.hpp>

#include "Sim.h"
#include "ToolImage.h"

namespace zv::test {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
  bool ok = false;
  std::string failure;
  EFI_STATUS status = EFI_NOT_STARTED;
  std::string output;               // the console's transcript of the tool's boot
  std::vector<ResetRecord> resets;
  std::vector<FlashCall> calls;     // of the tool's boot
  std::vector<uint64_t> inProgress; // PcdFlashUpdateInProgress writes, in order
  std::vector<uint8_t> chip;        // afterwards
  uint64_t erases = 0;
};

class ShellFlashToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) /
            ("flashtool-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "tools");
  }
  void TearDown() override { fs::remove_all(root_); }

  void PutFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream(root_ / path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
  }

  // Runs the command once, with the chip holding `chip`.
  ToolRun Run(const std::vector<uint8_t> &chip, const std::string &command, std::vector<std::string> args,
              std::function<void(Platform &)> setUp = {}) {
    nlohmann::json json = BoardConfig::Default().Json();
    json["fatVolumes"] = {root_.string()};
    Scenario s{BoardConfig(json)};
    FlashChipOf(s.GetBoard()).Load(chip);
    ToolRun run;
    auto capture = [&run](Platform &p) {
      if (p.BootNumber() != 1) {
        return;
      }
      // Print ends lines with "\r\n"; a lone "\r" (the progress) stays.
      run.output.clear();
      const std::string text = ConsoleOf(p)->Transcript();
      for (size_t i = 0; i < text.size(); i++) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
          run.output += text[i];
        }
      }
      for (const FlashCall &c : FlashCallsOf(p)) {
        run.calls.push_back(c);
      }
    };
    s.Application(command, std::move(args)).ApplicationsOnce().StopAfter(Stage::ReadyToBoot).OnReset(capture);
    if (setUp) {
      s.OnBoot([setUp](Platform &p) {
        if (p.BootNumber() == 1) {
          setUp(p);
        }
      });
    }
    run.ok = s.Boot();
    run.failure = s.Failure();
    run.resets = s.Resets();
    if (run.resets.empty()) {
      capture(s.GetPlatform());
    }
    if (auto image = s.Image("ShellFlashTool")) {
      run.status = image->status;
    }
    for (const PcdSetRecord &r : Pcd(s.GetPlatform()).SetLog()) {
      if (r.name == "PcdFlashUpdateInProgress") {
        run.inProgress.push_back(r.after);
      }
    }
    run.chip = FlashChipOf(s.GetBoard()).Contents();
    run.erases = FlashChipOf(s.GetBoard()).Stats().erases;
    return run;
  }

  fs::path root_;
};

std::string Calls(const std::vector<FlashCall> &calls, FlashCall::Kind kind) {
  std::string text;
  for (const FlashCall &c : calls) {
    if (c.kind == kind) {
      char line[48];
      std::snprintf(line, sizeof(line), "%X+%X%s ", c.offset, c.length, EFI_ERROR(c.status) ? "!" : "");
      text += line;
    }
  }
  return text;
}

bool SameRange(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, uint32_t offset, uint32_t size) {
  return std::equal(a.begin() + offset, a.begin() + offset + size, b.begin() + offset);
}

const char *kBanner =
    "************************************************************\n"
    "*                  Tarvick Flash Update                    *\n"
    "************************************************************\n"
    "\n"
    "  Reading file................Success!\n";

TEST_F(ShellFlashToolTest, ModeAWithFvMainUnchangedWritesOnlyTheChangedBlocksAndResets) {
  const std::vector<uint8_t> chip = MakeToolImage();
  std::vector<uint8_t> file = chip;
  file[0x30005] ^= 0xFF;  // one block of "Boot" differs
  PutFile("bios.bin", file);

  ToolRun run = Run(chip, "ShellFlashTool", {"-a", "bios.bin"});
  ASSERT_TRUE(run.ok) << run.failure;
  ASSERT_EQ(run.resets.size(), 1u);
  EXPECT_EQ(run.resets[0].type, EfiResetCold);
  EXPECT_EQ(run.chip, file);
  EXPECT_EQ(Calls(run.calls, FlashCall::EraseWrite), "30000+10000 ");
  EXPECT_EQ(Calls(run.calls, FlashCall::Write), "");  // FvMain equal: no signature write
  EXPECT_EQ(run.erases, 1u);
  // Every region but FvMain was compared, block by block.
  EXPECT_EQ(std::count_if(run.calls.begin(), run.calls.end(), [](const FlashCall &c) { return c.kind == FlashCall::Read; }),
            16 + 24 + 1 + 3);
  // One "in progress" per region written, then the end of the run.
  EXPECT_EQ(run.inProgress, (std::vector<uint64_t>{1, 1, 1, 1, 0}));
  EXPECT_NE(run.output.find(kBanner), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("  Find FvMain Info............Success!\n"
                            "  Find backup FvMain Info.....Success!\n"
                            "  Parse BiosInfo..............Success!\n"
                            "  Reading bios................ Success!\n"
                            "Boot01%\rBoot 06%\rBoot 12%\rBoot 18%\rBoot 25%"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("\rBoot 100%\rBoot Success!\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\rEcFirmware Success!\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\nBIOS has been updated, system will reboot now!\n"), std::string::npos) << run.output;
}

TEST_F(ShellFlashToolTest, ModeBWritesFvMainWithItsSignatureLastAndTheBackup) {
  const std::vector<uint8_t> chip = MakeToolImage();
  const std::vector<uint8_t> file = MakeToolImage({.seed = 2});
  PutFile("bios.bin", file);

  ToolRun run = Run(chip, "ShellFlashTool", {"-b", "bios.bin"});
  ASSERT_TRUE(run.ok) << run.failure;
  ASSERT_EQ(run.resets.size(), 1u);
  EXPECT_TRUE(SameRange(run.chip, file, 0x800000, 0x380000));  // FvMain and its backup
  EXPECT_TRUE(SameRange(run.chip, chip, 0, 0x800000));         // the rest as it was
  EXPECT_TRUE(SameRange(run.chip, chip, 0xB80000, 0x480000));
  EXPECT_EQ(Calls(run.calls, FlashCall::Write), "800028+4 ");
  ASSERT_FALSE(run.calls.empty());
  // FvMain's blocks first, the signature after its last one, then the backup.
  size_t signature = 0;
  for (size_t i = 0; i < run.calls.size(); i++) {
    if (run.calls[i].kind == FlashCall::Write) {
      signature = i;
    }
  }
  EXPECT_EQ(run.calls[signature - 1].offset, 0x9F0000u);
  EXPECT_EQ(run.calls[signature + 1].offset, 0xA00000u);
  EXPECT_EQ(run.erases, 32u + 24u);
  EXPECT_EQ(run.inProgress, (std::vector<uint64_t>{1, 1, 0}));
}

TEST_F(ShellFlashToolTest, ModeCSkipsType81AndKeepsTheChipsDmiRegion) {
  ToolImageRecipe recipe{.seed = 2, .flashBase = 0};
  std::vector<uint8_t> file = MakeToolImage(recipe);
  std::fill_n(file.begin() + 0xBFF000, 0x1000, 'X');  // the file's own DMI text is not taken
  PutFile("tools/bios.bin", file);
  const std::vector<uint8_t> chip = MakeToolImage();

  ToolRun run = Run(chip, "fs0:\\tools\\ShellFlashTool.efi", {"-c", "bios.bin"});
  ASSERT_TRUE(run.ok) << run.failure;
  ASSERT_EQ(run.resets.size(), 1u);
  EXPECT_TRUE(SameRange(run.chip, chip, 0xB80000, 0x10000));   // type 0x81 untouched
  EXPECT_TRUE(SameRange(run.chip, chip, 0xBFF000, 0x1000));    // DMI kept
  EXPECT_TRUE(SameRange(run.chip, file, 0xBD0000, 0x2F000));   // the rest of its region written
  EXPECT_TRUE(SameRange(run.chip, file, 0x800000, 0x380000));
  EXPECT_TRUE(SameRange(run.chip, file, 0, 0x100000));
  EXPECT_NE(run.output.find("  Reserve DMI Region..........Success!\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\rFvMainSuccess!\n"), std::string::npos) << run.output;
  for (const FlashCall &c : run.calls) {
    EXPECT_FALSE(c.byAddress);
  }
}

TEST_F(ShellFlashToolTest, ModeDmiWritesTheTextIntoTheDmiRegionWithoutAReset) {
  struct Case {
    size_t size;
    EFI_STATUS status;
  } cases[] = {{10, EFI_SUCCESS}, {4096, EFI_SUCCESS}, {4097, EFI_BAD_BUFFER_SIZE}};
  const std::vector<uint8_t> chip = MakeToolImage();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<uint8_t> text(c.size, 'D');
    PutFile("dmi.txt", text);
    ToolRun run = Run(chip, "ShellFlashTool", {"-dmi", "dmi.txt"});
    ASSERT_TRUE(run.ok) << run.failure;
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(run.resets.empty());
    EXPECT_TRUE(run.inProgress.empty());
    // The rest of the descriptor block is written back as it was.
    EXPECT_TRUE(SameRange(run.chip, chip, 0xBF0000, 0xF000));
    if (c.status == EFI_SUCCESS) {
      std::vector<uint8_t> region(0x1000, 0);
      std::copy(text.begin(), text.end(), region.begin());
      EXPECT_TRUE(std::equal(region.begin(), region.end(), run.chip.begin() + 0xBFF000));
      EXPECT_NE(run.output.find("  DMI Update Success!\n"), std::string::npos) << run.output;
    } else {
      EXPECT_EQ(run.chip, chip);
      EXPECT_NE(run.output.find("  DMI file size error, should not great than 4KB!\n"), std::string::npos);
    }
  }
}

TEST_F(ShellFlashToolTest, WrongArgumentsShowTheHelp) {
  const std::vector<uint8_t> chip = MakeToolImage();
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {}, {"-a"}, {"-help", "x"}, {"-A", "bios.bin"}, {"-a", "bios.bin", "more"}}) {
    ToolRun run = Run(chip, "ShellFlashTool", args);
    ASSERT_TRUE(run.ok) << run.failure;
    EXPECT_EQ(run.status, EFI_INVALID_PARAMETER);
    // (Two lines end in "\n\r", which the console shows as a line break.)
    EXPECT_NE(run.output.find("Calling convention:\n"
                              "  ShellFlashTool.efi [switches] <File Path>\n"
                              "You can use following switches:\n"
                              "  -c      Update all flash space(Support from Corvex to Qiv).\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("  Means update DMI information with file DMI.bin\n"), std::string::npos);
    EXPECT_TRUE(run.calls.empty());
  }
}

// The file is looked up beside the tool: at the root for a tool at the root,
// in its folder otherwise.
TEST_F(ShellFlashToolTest, TheFileIsReadFromTheToolsOwnFolder) {
  const std::vector<uint8_t> chip = MakeToolImage();
  std::vector<uint8_t> dmi(16, 'R');
  PutFile("dmi.txt", dmi);
  std::vector<uint8_t> tools(16, 'T');
  PutFile("tools/dmi.txt", tools);

  ToolRun atRoot = Run(chip, "fs0:\\ShellFlashTool.efi", {"-dmi", "dmi.txt"});
  ASSERT_TRUE(atRoot.ok) << atRoot.failure;
  EXPECT_EQ(atRoot.chip[0xBFF000], 'R');
  ToolRun inTools = Run(chip, "fs0:\\tools\\ShellFlashTool.efi", {"-dmi", "dmi.txt"});
  ASSERT_TRUE(inTools.ok) << inTools.failure;
  EXPECT_EQ(inTools.chip[0xBFF000], 'T');
  ToolRun missing = Run(chip, "fs0:\\tools\\ShellFlashTool.efi", {"-dmi", "none.txt"});
  ASSERT_TRUE(missing.ok) << missing.failure;
  EXPECT_EQ(missing.status, EFI_NOT_FOUND);
  EXPECT_NE(missing.output.find("  Reading file................Not Found!\n"), std::string::npos) << missing.output;
}

TEST_F(ShellFlashToolTest, TheBiosIdOfTheFileMustMatchTheRunningFlash) {
  struct Case {
    const char *what;
    std::string running;
    std::string file;
    bool accepted;
    uint32_t fileIdOffset = kToolBiosIdOffset;
  } cases[] = {
      {"same ID", "Q17.V100\n", "Q17.V100\n", true},
      {"same line, later build: only up to the line feed counts", "Q17.V100\n", "Q17.V100\nMORE", true},
      {"another board", "Q17.V100\n", "Q18.V100\n", false},
      {"running flash without an ID", "", "Q18.V100\n", true},
      {"file without an ID", "Q17.V100\n", "", false},
      // The file's ID is looked for in the first 0x400 bytes of FvMain only.
      {"the file's ID just past the places looked at", "Q17.V100\n", "Q17.V100\n", false, 0x800400},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> chip = MakeToolImage({.biosId = c.running});
    PutFile("bios.bin", MakeToolImage({.seed = 2, .biosId = c.file, .biosIdOffset = c.fileIdOffset}));
    ToolRun run = Run(chip, "ShellFlashTool", {"-b", "bios.bin"});
    ASSERT_TRUE(run.ok) << run.failure;
    EXPECT_EQ(run.resets.size(), c.accepted ? 1u : 0u);
    if (!c.accepted) {
      EXPECT_EQ(run.status, EFI_INVALID_PARAMETER);
      EXPECT_NE(run.output.find("  This BIOS image is INVALID !\n"), std::string::npos) << run.output;
      EXPECT_EQ(run.chip, chip);
    }
  }
}

TEST_F(ShellFlashToolTest, AFailedRegionIsReportedTheOthersAreWrittenAndThereIsNoReset) {
  const std::vector<uint8_t> chip = MakeToolImage();
  const std::vector<uint8_t> file = MakeToolImage({.seed = 2});
  PutFile("bios.bin", file);

  // The first block of FvMain fails: FvMain stops there and never gets its
  // signature; the backup is still written.
  ToolRun run = Run(chip, "ShellFlashTool", {"-b", "bios.bin"},
                    [](Platform &p) { FailFlashCalls(p, FlashCall::EraseWrite, 1); });
  ASSERT_TRUE(run.ok) << run.failure;
  EXPECT_TRUE(run.resets.empty());
  EXPECT_EQ(run.status, EFI_DEVICE_ERROR);
  EXPECT_NE(run.output.find("FvMain01%\rFvMain Fail!\n"), std::string::npos) << run.output;
  EXPECT_EQ(Calls(run.calls, FlashCall::Write), "");
  EXPECT_TRUE(SameRange(run.chip, chip, 0x800000, 0x200000));
  EXPECT_TRUE(SameRange(run.chip, file, 0xA00000, 0x180000));
  EXPECT_EQ(run.inProgress, (std::vector<uint64_t>{1, 1}));  // left at 1
}

// The widened parts of a block come from the file's bytes of the same
// address; past the file's end the block keeps the chip's bytes, and only
// the bytes the file has are compared (the file's buffer ends there).
TEST_F(ShellFlashToolTest, AnUnalignedRegionIsWrittenAsTheWholeBlocksAroundIt) {
  struct Case {
    const char *what;
    ToolRegion region;
    uint32_t fileSize;
    const char *eraseWrites;
    bool changed = true;  // the region's blocks differ from the chip
  } cases[] = {
      {"inside the file", {5, 0x10F000, 0x12000, u"Odd"}, 0x1000000, "100000+10000 110000+10000 120000+10000 "},
      {"the file ends inside the region's last block", {5, 0xC00000, 0x8000, u"Tail"}, 0xC08000, "C00000+10000 "},
      {"the file ends inside the region's last block, which equals the chip", {5, 0xC00000, 0x8000, u"Tail"},
       0xC08000, "", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ToolImageRecipe recipe;
    recipe.regions.push_back(c.region);
    const std::vector<uint8_t> chip = MakeToolImage(recipe);
    recipe.seed = 2;
    const std::vector<uint8_t> file = MakeToolImage(recipe);
    // At most the region's blocks differ from the chip.
    const uint32_t start = c.region.offset & ~0xFFFFu;
    const uint32_t end = (c.region.offset + c.region.size + 0xFFFFu) & ~0xFFFFu;
    std::vector<uint8_t> mixed = chip;
    if (c.changed) {
      std::copy(file.begin() + start, file.begin() + std::min(end, c.fileSize), mixed.begin() + start);
    }
    PutFile("bios.bin", std::vector<uint8_t>(mixed.begin(), mixed.begin() + c.fileSize));

    ToolRun run = Run(chip, "ShellFlashTool", {"-a", "bios.bin"});
    ASSERT_TRUE(run.ok) << run.failure;
    EXPECT_EQ(run.resets.size(), 1u) << run.output;
    EXPECT_EQ(Calls(run.calls, FlashCall::EraseWrite), c.eraseWrites);
    EXPECT_EQ(run.chip, mixed);
  }

  // Past the file's end the block needs the chip's bytes: when it cannot be
  // read it is not written, and the region fails.
  ToolImageRecipe recipe{.regions = {{3, 0x800000, 0x200000, u"FvMain"}, {5, 0xC00000, 0x8000, u"Tail"}}};
  const std::vector<uint8_t> chip = MakeToolImage(recipe);
  std::vector<uint8_t> file(chip.begin(), chip.begin() + 0xC08000);
  std::fill_n(file.begin() + 0xC00000, 0x8000, 0x11);
  PutFile("bios.bin", file);
  ToolRun run = Run(chip, "ShellFlashTool", {"-a", "bios.bin"},
                    [](Platform &p) { FailFlashCalls(p, FlashCall::Read, 1); });
  ASSERT_TRUE(run.ok) << run.failure;
  EXPECT_TRUE(run.resets.empty());
  EXPECT_EQ(run.status, EFI_DEVICE_ERROR);
  EXPECT_NE(run.output.find("\rTail Fail!\n"), std::string::npos) << run.output;
  EXPECT_EQ(Calls(run.calls, FlashCall::EraseWrite), "");
  EXPECT_EQ(run.chip, chip);
}

// FvMain goes in with its signature last; a region listed after it whose
// blocks cover FvMain's first block then finds that block written and
// leaves it. When FvMain failed, that region writes the block with the
// signature blank: a half-written FvMain never looks valid.
TEST_F(ShellFlashToolTest, ARegionOverFvMainsFirstBlockKeepsItsSignature) {
  struct Case {
    const char *what;
    ToolRegion region;
    bool fvMainFails = false;  // FvMain's first erase-write fails
  } cases[] = {
      {"FvMain's first block again, listed last", {2, 0x800000, 0x10000, u"FvHead"}},
      {"an unaligned neighbour sharing that block", {2, 0x7F8000, 0x10000, u"Neighbour"}},
      {"FvMain's first block again, after FvMain failed", {2, 0x800000, 0x10000, u"FvHead"}, true},
  };
  // The erase-write after the read of FvMain's first block for its compare
  // (the first of the run at that block) is FvMain's first.
  auto failFvMainsFirstEraseWrite = [](Platform &p) {
    WatchFlashCalls(p, [&p, armed = false](const FlashCall &call) mutable {
      if (!armed && call.kind == FlashCall::Read && call.offset == 0x800000) {
        armed = true;
        FailFlashCalls(p, FlashCall::EraseWrite, 1);
      }
    });
  };
  const std::vector<uint8_t> chip = MakeToolImage();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ToolRegion> regions = ToolImageRecipe::DefaultRegions();
    regions.push_back(c.region);
    const std::vector<uint8_t> file = MakeToolImage({.seed = 2, .regions = regions});
    PutFile("bios.bin", file);

    ToolRun run = Run(chip, "ShellFlashTool", {"-a", "bios.bin"},
                      c.fvMainFails ? std::function<void(Platform &)>(failFvMainsFirstEraseWrite) : nullptr);
    ASSERT_TRUE(run.ok) << run.failure;
    if (c.fvMainFails) {
      EXPECT_TRUE(run.resets.empty());
      EXPECT_EQ(run.status, EFI_DEVICE_ERROR);
      EXPECT_NE(run.output.find("FvMain01%\rFvMain Fail!\n"), std::string::npos) << run.output;
      EXPECT_EQ(Calls(run.calls, FlashCall::Write), "");
      // The later region wrote the block: the file's bytes, the signature blank.
      EXPECT_EQ(std::vector<uint8_t>(run.chip.begin() + 0x800028, run.chip.begin() + 0x80002C),
                std::vector<uint8_t>(4, 0xFF));
      EXPECT_TRUE(SameRange(run.chip, file, 0x800000, 0x28));
      EXPECT_TRUE(SameRange(run.chip, file, 0x80002C, 0x10000 - 0x2C));
      std::string head;
      for (const FlashCall &f : run.calls) {
        if (f.kind == FlashCall::EraseWrite && f.offset == 0x800000) {
          head += EFI_ERROR(f.status) ? "failed " : "written ";
        }
      }
      EXPECT_EQ(head, "failed written ");
      continue;
    }
    ASSERT_EQ(run.resets.size(), 1u);
    EXPECT_EQ(std::string(run.chip.begin() + 0x800028, run.chip.begin() + 0x80002C), "_FVH");
    const uint32_t first = c.region.offset & ~0xFFFFu;
    EXPECT_TRUE(SameRange(run.chip, file, first, 0xA00000 - first));
    EXPECT_EQ(Calls(run.calls, FlashCall::Write), "800028+4 ");
    EXPECT_EQ(std::count_if(run.calls.begin(), run.calls.end(),
                            [](const FlashCall &f) { return f.kind == FlashCall::EraseWrite && f.offset == 0x800000; }),
              1);
  }
}

// Files whose table points where it must not: refused before anything is
// written, the chip as it was.
TEST_F(ShellFlashToolTest, ABiosInfoThatPointsOutsideTheFileOrFlashIsRefused) {
  const std::vector<uint8_t> chip = MakeToolImage();
  auto regionsWith = [](ToolRegion extra) {
    auto r = ToolImageRecipe::DefaultRegions();
    r.push_back(extra);
    return r;
  };
  auto withoutFvMain = [] {
    auto r = ToolImageRecipe::DefaultRegions();
    r.erase(r.begin() + 1);
    return r;
  };
  struct Case {
    const char *what;
    const char *mode;
    std::vector<uint8_t> file;
    const char *message;
  } cases[] = {
      {"more than 255 entries", "-a", MakeToolImage({.entryCount = 256}), "more than 255 entries"},
      {"a table that runs past the file", "-a",
       [] {
         auto f = MakeToolImage();
         f.resize(kToolTableOffset + 0x38 + 2 * 88);
         return f;
       }(),
       "the table does not end inside the file"},
      {"a region past the end of the file", "-a", MakeToolImage({.regions = regionsWith({1, 0xFF0000, 0x20000, u"Tail"})}),
       "a region lies outside the file"},
      {"a region below FlashBase", "-a",
       MakeToolImage({.regions = regionsWith({1, -0x10000, 0x10000, u"Low"})}), "a region lies outside the file"},
      {"FlashBase outside the flash window", "-a", MakeToolImage({.flashBase = 0x10000000}),
       "a region lies outside the flash"},
      {"FlashSize past the window", "-a", MakeToolImage({.flashSize = 0x1000001}), "FlashBase and FlashSize"},
      {"-a without FvMain", "-a", MakeToolImage({.regions = withoutFvMain()}), "no FvMain entry"},
      {"-b without FvMain", "-b", MakeToolImage({.regions = withoutFvMain()}), "no FvMain entry"},
      {"-c at addresses that are no chip offsets", "-c", MakeToolImage(), "a region lies outside the chip"},
      {"-c with a file that ends before the DMI region", "-c",
       [] {
         auto f = MakeToolImage({.flashBase = 0,
                                 .regions = {{3, 0x800000, 0x200000, u"FvMain"}}});
         f.resize(0xBFF800);
         return f;
       }(),
       "the file does not reach the DMI region"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PutFile("bios.bin", c.file);
    ToolRun run = Run(chip, "ShellFlashTool", {c.mode, "bios.bin"});
    ASSERT_TRUE(run.ok) << run.failure;
    EXPECT_EQ(run.status, EFI_VOLUME_CORRUPTED);
    EXPECT_TRUE(run.resets.empty());
    EXPECT_EQ(run.chip, chip);
    EXPECT_NE(run.output.find(std::string("  BiosInfo is invalid: ") + c.message), std::string::npos) << run.output;
    for (const FlashCall &call : run.calls) {
      EXPECT_EQ(call.kind, FlashCall::Read);
    }
  }
}

TEST_F(ShellFlashToolTest, AFileWithoutBiosInfoIsNamed) {
  PutFile("plain.bin", std::vector<uint8_t>(0x10000, 0x11));
  ToolRun run = Run(MakeToolImage(), "ShellFlashTool", {"-a", "plain.bin"});
  ASSERT_TRUE(run.ok) << run.failure;
  EXPECT_EQ(run.status, EFI_NOT_FOUND);
  EXPECT_NE(run.output.find("  Not find BiosInfo from plain.bin, Please check and try again!\n"), std::string::npos)
      << run.output;
}

// What a person sees in zvsim's report: the flash operations and the
// modelled flash time of a run of each mode, the flash's drivers first.
TEST_F(ShellFlashToolTest, ZvsimReportsTheFlashWorkOfEachMode) {
  struct Case {
    const char *mode;
    uint32_t seed;
    uint64_t erases;
  } cases[] = {
      {"-a", 1, 0},             // the file is the running image: nothing erased
      {"-b", 2, 32 + 24},       // FvMain and its backup
  };
  const std::vector<uint8_t> chip = MakeToolImage();
  PutFile("chip.bin", chip);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    PutFile("bios.bin", MakeToolImage({.seed = c.seed}));
    const fs::path report = root_ / "report.json";
    FILE *out = fopen("/dev/null", "w");
    const int code = sim::Main({"shell", "--flash", (root_ / "chip.bin").string(), "--fs", root_.string(), "--report",
                                report.string(), "ShellFlashTool", c.mode, "bios.bin"},
                               out, out);
    fclose(out);
    ASSERT_EQ(code, 0);
    nlohmann::json json = nlohmann::json::parse(std::ifstream(report));
    const nlohmann::json &flash = json["sections"]["spiFlash"];
    EXPECT_EQ(flash["blockErases"].get<uint64_t>(), c.erases);
    ASSERT_EQ(json["resets"].size(), 1u);
    EXPECT_EQ(json["resets"][0]["type"], "cold");
    std::cout << "[flash] ShellFlashTool " << c.mode << ": " << flash["reads"] << " reads, " << flash["blockErases"]
              << " block erases, " << flash["pagePrograms"] << " page programs, modelled flash time "
              << flash["busySeconds"] << " s" << std::endl;
  }
}

}  // namespace
}  // namespace zv::test
