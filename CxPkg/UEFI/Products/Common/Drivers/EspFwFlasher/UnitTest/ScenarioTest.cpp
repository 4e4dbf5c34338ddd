// The firmware update from a FAT volume on the host platform, with the real
// EspFwFlasher and PostFlashVarSync images, across the boots it takes: a
// folder volume with the flag and the image, the update screen at
// ReadyToBoot, the chip written block by block, the files deleted, the
// reset or shutdown, the merge of the saved settings on the next boot and a
// quiet boot after it. Bad inputs leave the chip as it was and the machine
// booting on.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <Board/Models/GpioController.h>
#include <Board/Models/SpiNorFlash.h>
#include <StandIns/Console/Console.h>
#include <StandIns/FileSystem/FolderVolume.h>
#include <StandIns/Flash/Flash.h>
#include <Core/Memory.h>
#include <Core/Scenario.h>

#include <OemConfig.h>

namespace {

namespace fs = std::filesystem;

// Scratch files go to the build folder the test runs for.
fs::path BuildDir() {
  const char *build = std::getenv("ZV_BUILD");
  return build != nullptr ? fs::path(build) : fs::current_path();
}
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBlock = zv::SpiNorFlash::kBlockSize;
constexpr UINT32 kOemAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The regions the default descriptor keeps: R0 (the block at 0x7F0000),
// and with OemConfig readable R10 to R14 (0xBD0000 to the chip's 12 MiB).
struct Range {
  uint32_t offset, size;
};
const Range kR0{0x7F0000, 0x10000};
const Range kR10ToR14{0xBD0000, 0x30000};

Bytes Expected(Bytes image, const Bytes &old, std::vector<Range> kept) {
  for (const Range &r : kept) {
    std::copy_n(old.begin() + r.offset, r.size, image.begin() + r.offset);
  }
  return image;
}

class Update {
 public:
  explicit Update(const std::string &name, const zv::FlashImageRecipe &current = {}) {
    folder = BuildDir() / "EspFwFlasherScenario" / name;
    fs::remove_all(folder);
    fs::create_directories(folder / "Corvex");
    chip = &zv::FlashChipOf(s.GetBoard());
    chip->Load(zv::FlashImage::Make(current));
    chip->ClearStats();
    before = chip->Contents();
    volume = &zv::AddFolderVolume(s.GetPlatform(), folder.string());
    s.Drivers({"PostFlashVarSync", "EspFwFlasher"}).StopAfter(zv::Stage::ReadyToBoot);
    // While the flash is written the power-interrupt line must be high.
    zv::WatchFlashCalls(s.GetPlatform(), [this](const zv::FlashCall &call) {
      if (call.kind == zv::FlashCall::Erase || call.kind == zv::FlashCall::Write) {
        writesWithLineLow += !s.GetBoard().Soc().cpuGpio1->Level(1);
        // The reset is swapped out, and the runtime table's CRC says so.
        const EFI_RUNTIME_SERVICES *rt = s.GetPlatform().SystemTable()->RuntimeServices;
        EFI_RUNTIME_SERVICES table = *rt;
        table.Hdr.CRC32 = 0;
        writesWithStaleTableCrc += zv::Crc32(&table, rt->Hdr.HeaderSize) != rt->Hdr.CRC32;
      }
      if (onCall) onCall(call);
    });
  }

  void Put(const std::string &name, const Bytes &bytes) {
    std::ofstream out(folder / "Corvex" / name, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void Flag(const std::string &text = "&UF&\r\n") { Put("updateflag.txt", Bytes(text.begin(), text.end())); }
  void Image(const Bytes &image) { Put("Firmware.bin", image); }
  // The chip as earlier boots left it.
  void Chip(const Bytes &contents) {
    chip->Load(contents);
    chip->ClearStats();
    before = contents;
  }
  bool Has(const std::string &name) const { return fs::exists(folder / "Corvex" / name); }
  void OemConfig(uint8_t versionCheck = 0) {
    Bytes config(OEM_CONFIG_SIZE, 0x5A);
    config[OEM_CONFIG_VERSION_CHECK_ENABLE] = versionCheck;
    s.Variables().Put(u"OemConfig", gOemConfigGuid, kOemAttributes, config);
  }

  bool Run() {
    bool ok = s.Boot();
    EXPECT_EQ(writesWithLineLow, 0u) << "flash written with the power-interrupt line low";
    EXPECT_EQ(writesWithStaleTableCrc, 0u) << "flash written with the runtime table's CRC-32 out of date";
    return ok;
  }

  // Serial text of the boots after the last reset.
  std::string LastBootSerial() {
    zv::VirtualTime from = s.Resets().empty() ? 0 : s.Resets().back().time;
    std::string text;
    for (const auto &line : s.Serial().Lines()) {
      if (line.time > from) text += line.text + "\n";
    }
    return text;
  }

  void Report(const char *what) {
    const auto &stats = chip->Stats();
    std::cout << "[flash] " << what << ": " << stats.reads << " reads (" << stats.bytesRead << " bytes), "
              << stats.erases << " block erases, " << stats.pagePrograms << " page programs ("
              << stats.bytesProgrammed << " bytes), modelled flash time " << zv::FormatTime(stats.busy)
              << "; run " << zv::FormatTime(s.Now()) << " in " << s.Result().boots << " boots" << std::endl;
  }

  zv::test::Scenario s;
  fs::path folder;
  zv::SpiNorFlash *chip;
  zv::FolderVolume *volume;
  Bytes before;
  size_t writesWithLineLow = 0;
  size_t writesWithStaleTableCrc = 0;
  std::function<void(const zv::FlashCall &)> onCall;
};

zv::FlashImageRecipe NewRecipe() {
  zv::FlashImageRecipe recipe;
  recipe.version = "V1.10";
  recipe.seed = 2;
  recipe.dmiText = "Type1_Manufacturer=Factory\r\n";
  return recipe;
}

// ------------------------------------------------------------- the road

TEST(EspFwFlasherScenario, WholeRoadAcrossBoots) {
  Update u("WholeRoad");
  Bytes image = zv::FlashImage::Make(NewRecipe());
  u.Image(image);
  u.Flag();
  u.OemConfig();

  // Screens at 0 %, half-way and at the end; the settings are saved while
  // the update runs (as the tool that prepared it would have left them),
  // so that the merge shows on the boot after the flash.
  fs::path screens = BuildDir() / "Screens" / "EspFwFlasher";
  fs::create_directories(screens);
  std::vector<std::string> taken;
  u.onCall = [&](const zv::FlashCall &call) {
    if (call.kind != zv::FlashCall::Read || call.length != kBlock) return;
    const char *name = call.offset == 0 ? "update-0.png" : call.offset == 128 * kBlock ? "update-50.png"
                       : call.offset == 255 * kBlock ? "update-99.png" : nullptr;
    // The first read of a block (the compare), not the read-back after it.
    if (name != nullptr && std::find(taken.begin(), taken.end(), name) == taken.end()) {
      zv::Console *console = zv::ConsoleOf(u.s.GetPlatform());
      ASSERT_NE(console, nullptr);
      ASSERT_TRUE(console->WritePng((screens / name).string()));
      taken.push_back(name);
      // The bar: its fill (green) reaches into the middle only from 50 % on.
      uint32_t middle = console->Screen().Pixel(341 + 100, 640 + 15);
      bool green = ((middle >> 8) & 0xFF) > ((middle >> 16) & 0xFF) + 0x40;
      EXPECT_EQ(green, call.offset != 0) << name;
      if (call.offset == 0) {
        Bytes backup(OEM_BACKUP_CONFIG_SIZE, 0);
        backup[1] = 1;    // SetupLanguage: Chinese
        backup[10] = 1;   // VersionCheckEnable
        u.s.Variables().Put(u"OEMBackupConfig", gOemBackupConfigGuid, kOemAttributes, backup);
      }
    }
  };

  ASSERT_TRUE(u.Run()) << u.s.Failure();
  u.Report("whole road");

  // Boot 1 flashed and cold-reset, boot 2 merged and cold-reset, boot 3 quiet.
  EXPECT_EQ(u.s.Result().boots, 3);
  ASSERT_EQ(u.s.Resets().size(), 2u);
  EXPECT_EQ(u.s.Resets()[0].type, EfiResetCold);
  EXPECT_EQ(u.s.Resets()[0].caller, "EspFwFlasher");
  EXPECT_EQ(u.s.Resets()[1].type, EfiResetCold);
  EXPECT_EQ(u.s.Resets()[1].caller, "PostFlashVarSync");
  EXPECT_EQ(taken, (std::vector<std::string>{"update-0.png", "update-50.png", "update-99.png"}));

  // The chip: the new image with R0 and R10-R14 kept from the old one.
  Bytes expected = Expected(image, u.before, {kR0, kR10ToR14});
  EXPECT_TRUE(u.chip->Contents() == expected);
  size_t differing = zv::DifferingBlocks(u.before, expected);
  EXPECT_EQ(u.chip->Stats().erases, differing) << "only the blocks that differ are erased";
  for (const auto &[block, count] : u.chip->Stats().erasesPerBlock) EXPECT_EQ(count, 1u) << zv::Hex(block);

  EXPECT_FALSE(u.Has("Firmware.bin"));
  EXPECT_FALSE(u.Has("updateflag.txt"));
  EXPECT_FALSE(u.s.GetBoard().Soc().cpuGpio1->Level(1)) << "the power-interrupt line is restored";

  // The merge: the saved bytes are in OemConfig and the backup is gone.
  auto config = u.s.VariableData(u"OemConfig", gOemConfigGuid);
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ((*config)[OEM_CONFIG_SETUP_LANGUAGE], 1);
  EXPECT_EQ((*config)[OEM_CONFIG_VERSION_CHECK_ENABLE], 1);
  EXPECT_EQ((*config)[OEM_CONFIG_PRESERVED_SETTING_0B7], 0);
  EXPECT_EQ((*config)[0x3B2], 0x5A) << "bytes that are not saved stay";
  EXPECT_FALSE(u.s.VariableData(u"OEMBackupConfig", gOemBackupConfigGuid).has_value());

  std::string quiet = u.LastBootSerial();
  EXPECT_EQ(quiet.find("EspFwFlasher"), std::string::npos) << quiet;
  EXPECT_EQ(quiet.find("UpdateFlag"), std::string::npos) << quiet;
  EXPECT_EQ(quiet.find("PostFlashVarSync"), std::string::npos) << quiet;
  EXPECT_NE(u.s.Serial().Text().find("Read FlashImage success!"), std::string::npos);
}

// The new image asks for a shutdown. With OemConfig readable the old
// descriptor block is kept (R13), and still the action is the new image's.
TEST(EspFwFlasherScenario, ShutdownAsTheNewDescriptorSays) {
  Update u("Shutdown");
  zv::FlashImageRecipe recipe = NewRecipe();
  recipe.postUpdateAction = 1;
  Bytes image = zv::FlashImage::Make(recipe);
  u.Image(image);
  u.Flag();
  u.OemConfig();
  ASSERT_TRUE(u.Run()) << u.s.Failure();
  EXPECT_TRUE(u.s.Result().shutdown);
  ASSERT_EQ(u.s.Resets().size(), 1u);
  EXPECT_EQ(u.s.Resets()[0].type, EfiResetShutdown);
  EXPECT_EQ(zv::FlashImage::PostUpdateAction(u.chip->Contents()), 0) << "the old descriptor block was kept";
  EXPECT_FALSE(u.Has("Firmware.bin"));
}

// Any other action: a cold reset once the files are deleted.
TEST(EspFwFlasherScenario, UnknownActionResetsCold) {
  Update u("UnknownAction");
  zv::FlashImageRecipe recipe = NewRecipe();
  recipe.postUpdateAction = 2;
  u.Image(zv::FlashImage::Make(recipe));
  u.Flag();
  ASSERT_TRUE(u.Run()) << u.s.Failure();
  EXPECT_EQ(u.s.Result().boots, 2);
  ASSERT_EQ(u.s.Resets().size(), 1u);
  EXPECT_EQ(u.s.Resets()[0].type, EfiResetCold);
  EXPECT_FALSE(u.Has("updateflag.txt"));
}

TEST(EspFwFlasherScenario, IdenticalImageErasesNothing) {
  Update u("Identical");
  u.Image(u.before);
  u.Flag();
  u.OemConfig();
  ASSERT_TRUE(u.Run()) << u.s.Failure();
  u.Report("identical image");
  EXPECT_EQ(u.chip->Stats().erases, 0u);
  EXPECT_EQ(u.chip->Stats().pagePrograms, 0u);
  EXPECT_TRUE(u.chip->Contents() == u.before);
  EXPECT_EQ(u.s.Resets().size(), 1u);
  EXPECT_FALSE(u.Has("Firmware.bin"));
}

TEST(EspFwFlasherScenario, OneBlockChangeErasesOneBlock) {
  Update u("OneBlock");
  Bytes image = u.before;
  image[0x900005] ^= 0x20;  // inside the firmware range: the CRC changes too
  zv::FlashImage::Seal(image);
  u.Image(image);
  u.Flag();
  u.OemConfig();
  ASSERT_TRUE(u.Run()) << u.s.Failure();
  u.Report("one-block change");
  EXPECT_EQ(u.chip->Stats().erases, 1u);
  EXPECT_EQ(u.chip->Stats().erasesPerBlock.count(0x900000), 1u);
  EXPECT_EQ(u.chip->Contents()[0x900005], image[0x900005]);
}

// ---------------------------------------------------------- kept regions

TEST(EspFwFlasherScenario, KeptRegionsDependOnOemConfig) {
  for (bool oemConfig : {true, false}) {
    SCOPED_TRACE(oemConfig ? "OemConfig readable" : "no OemConfig");
    Update u(oemConfig ? "KeptWithOemConfig" : "KeptWithoutOemConfig");
    Bytes image = zv::FlashImage::Make(NewRecipe());
    u.Image(image);
    u.Flag();
    if (oemConfig) u.OemConfig();
    ASSERT_TRUE(u.Run()) << u.s.Failure();
    std::vector<Range> kept = {kR0};
    if (oemConfig) kept.push_back(kR10ToR14);
    EXPECT_TRUE(u.chip->Contents() == Expected(image, u.before, kept));
    EXPECT_EQ(u.chip->Contents()[0xBFF000 + 19], oemConfig ? 'M' : 'F') << "Marlendor kept, or Factory written";
    EXPECT_NE(u.s.Serial().Text().find("Reserved 0x7F0000 - 0x800000  to  0x7F0000 - 0x800000 success!"),
              std::string::npos);
  }
}

// ------------------------------------------------------------ bad inputs

struct BadCase {
  const char *name;
  std::function<void(Update &)> setUp;
  bool filesKept;  // else both deleted and the machine cold-reset
  const char *message;
};
// Failures name the case.
void PrintTo(const BadCase &c, std::ostream *os) { *os << c.name; }

class EspFwFlasherBadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(EspFwFlasherBadInput, ChipUntouchedAndTheMachineBootsOn) {
  const BadCase &c = GetParam();
  Update u(c.name);
  c.setUp(u);
  bool hadFlag = u.Has("updateflag.txt"), hadImage = u.Has("Firmware.bin");
  ASSERT_TRUE(u.Run()) << u.s.Failure();

  EXPECT_TRUE(u.chip->Contents() == u.before);
  EXPECT_EQ(u.chip->Stats().erases, 0u);
  EXPECT_EQ(u.chip->Stats().pagePrograms, 0u);
  EXPECT_FALSE(u.s.GetBoard().Soc().cpuGpio1->Level(1)) << "the power-interrupt line is restored";
  if (c.filesKept) {
    EXPECT_EQ(u.s.Result().boots, 1);
    EXPECT_TRUE(u.s.Resets().empty());
    EXPECT_EQ(u.Has("updateflag.txt"), hadFlag);
    EXPECT_EQ(u.Has("Firmware.bin"), hadImage);
  } else {
    EXPECT_EQ(u.s.Result().boots, 2) << "one cold reset, then a quiet boot";
    ASSERT_EQ(u.s.Resets().size(), 1u);
    EXPECT_EQ(u.s.Resets()[0].type, EfiResetCold);
    EXPECT_FALSE(u.Has("updateflag.txt"));
    EXPECT_FALSE(u.Has("Firmware.bin"));
    EXPECT_EQ(u.LastBootSerial().find("EspFwFlasher"), std::string::npos);
  }
  if (c.message) EXPECT_NE(u.s.Serial().Text().find(c.message), std::string::npos) << u.s.Serial().Text();
}

Bytes NewImage() { return zv::FlashImage::Make(NewRecipe()); }

// The chip after a power loss while the block at 0xBF0000 was programmed
// with `written`'s bytes, cut at the chip's byte `at`: the blocks below it as
// written, that block's bytes before `at`, the rest of the page of `at` part
// of their program (the flash model's low half of the bits they clear), 0xFF
// after it, the blocks above it as `old` holds them.
Bytes CutInTheDescriptorBlock(const Bytes &written, const Bytes &old, uint32_t at) {
  Bytes chip = written;
  std::copy(old.begin() + 0xC00000, old.end(), chip.begin() + 0xC00000);
  const uint32_t pageEnd = (at / 0x100 + 1) * 0x100;
  for (uint32_t i = at; i < pageEnd; i++) chip[i] |= 0xF0;
  std::fill(chip.begin() + pageEnd, chip.begin() + 0xC00000, 0xFF);
  return chip;
}

// What a boot finds after an update of a mode-1 image lost power while the
// chip programmed the descriptor block at byte `at` of it (R0 kept).
// `shape` then makes it a chip that looks like it but is not.
void LookAlikeOfACutWhileProgrammed(Update &u, uint32_t at, const std::function<void(Bytes &, const Bytes &)> &shape) {
  zv::FlashImageRecipe recipe = NewRecipe();
  recipe.versionCheckMode = 1;
  const Bytes image = zv::FlashImage::Make(recipe);
  const Bytes written = Expected(image, u.before, {kR0});
  Bytes chip = CutInTheDescriptorBlock(written, u.before, 0xBF0000 + at);
  shape(chip, written);
  u.Chip(chip);
  u.Image(image);
  u.Flag();
}

// The board's own DMI text, kept by an image's update: the image's text
// with zero digits for the serial number, the board's with its own, each
// digit covering the bits of '0'; 0xFF after either. The chip is what that
// image's update (R0, the store and the DMI region kept, the descriptor
// block not) left on the board, and the same image is handed in again with
// OemConfig readable.
const std::string kImageDmiText =
    "Type1_Manufacturer=Marlendor\r\nType1_ProductName=Q17\r\nType1_SerialNumber=000000000000\r\n";
const std::string kBoardDmiText =
    "Type1_Manufacturer=Marlendor\r\nType1_ProductName=Q17\r\nType1_SerialNumber=472915386024\r\n";

void PutDmiText(Bytes &chip, const std::string &text) {
  std::fill_n(chip.begin() + 0xBFF000, 0x1000, 0xFF);
  std::copy(text.begin(), text.end(), chip.begin() + 0xBFF000);
}

Bytes ReflashOverTheBoardsText(Update &u, uint8_t versionCheckMode) {
  zv::FlashImageRecipe recipe = NewRecipe();
  recipe.versionCheckMode = versionCheckMode;
  recipe.records[13].flag = 0;
  Bytes image = zv::FlashImage::Make(recipe);
  PutDmiText(image, kImageDmiText);
  Bytes board = u.before;
  PutDmiText(board, kBoardDmiText);
  const Bytes written = Expected(image, board, {kR0, {0xBD0000, 0x20000}, {0xBFF000, 0x1000}});
  u.Chip(written);
  u.Image(image);
  u.Flag();
  u.OemConfig();
  return written;
}

const BadCase kBadCases[] = {
  BadCase{"NoFlag", [](Update &u) { u.Image(NewImage()); }, true, nullptr},
  BadCase{"WrongFlag", [](Update &u) { u.Image(NewImage()); u.Flag("&UF?"); }, true, "UpdateFlag = 0x3F465526"},
  BadCase{"FlagShorterThanAWord", [](Update &u) { u.Image(NewImage()); u.Flag("&UF"); }, true,
          "Update firmware flag is not set"},
  BadCase{"NoImage", [](Update &u) { u.Flag(); }, true, "GetImageInfo Fail! Status = Not Found"},
  BadCase{"ImageOneByteShort", [](Update &u) { Bytes i = NewImage(); i.pop_back(); u.Image(i); u.Flag(); }, true,
          "Image size 0xFFFFFF is below 16 MiB!"},
  BadCase{"ImageSizeQueryFails",
          [](Update &u) {
            u.Image(NewImage());
            u.Flag();
            u.volume->InjectFault(zv::FolderVolume::Operation::GetInfo, "Corvex\\Firmware.bin", EFI_DEVICE_ERROR);
          },
          true, "GetImageInfo Fail! Status = Device Error"},
  BadCase{"BadCrc",
          [](Update &u) { Bytes i = NewImage(); i[0x812345] ^= 1; u.Image(i); u.Flag(); }, false,
          "Check BIOS CRC Fail Status = CRC Error"},
  BadCase{"OtherPlatform",
          [](Update &u) {
            zv::FlashImageRecipe recipe = NewRecipe();
            recipe.platformId1 = "ZV4870";
            u.Image(zv::FlashImage::Make(recipe));
            u.Flag();
          },
          false, "EspFwFlasher: PlatformCheck Fail!"},
  BadCase{"VersionNotGreater",
          [](Update &u) {
            zv::FlashImageRecipe recipe = NewRecipe();
            recipe.version = "V1.00";
            recipe.versionCheckMode = 1;
            u.Image(zv::FlashImage::Make(recipe));
            u.Flag();
          },
          false, "EspFwFlasher: VersionCheck Fail!"},
  BadCase{"OlderVersionWithTheSetupCheckOn",
          [](Update &u) {
            zv::FlashImageRecipe recipe = NewRecipe();
            recipe.version = "V0.90";
            recipe.versionCheckMode = 2;
            u.Image(zv::FlashImage::Make(recipe));
            u.Flag();
            u.OemConfig(1);
          },
          false, "Bios Image is invalid!"},
  // The same image handed in again after it was written completely (R0
  // kept, its erased store formatted by the header repair since): no
  // update taken up again, though the chip differs from the image in the
  // store. The store block is not erased.
  BadCase{"TheSameImageAgainAfterItWasWritten",
          [](Update &u) {
            zv::FlashImageRecipe recipe = NewRecipe();
            recipe.versionCheckMode = 1;
            recipe.formattedStore = false;
            const Bytes image = zv::FlashImage::Make(recipe);
            Bytes written = Expected(image, u.before, {kR0});
            zv::FlashImage::FormatStore(written);
            u.Chip(written);
            u.Image(image);
            u.Flag();
          },
          false, "EspFwFlasher: VersionCheck Fail!"},
  // The same image again over the chip its update left, whose DMI region
  // holds the board's own text: no update taken up again.
  BadCase{"TheSameImageAgainOverTheBoardsOwnText", [](Update &u) { ReflashOverTheBoardsText(u, 1); }, false,
          "EspFwFlasher: VersionCheck Fail!"},
  // Look-alikes of an update cut while the descriptor block was programmed.
  BadCase{"CutWhileProgrammedButABlockBelowTheStoreStillOld",
          [](Update &u) {
            LookAlikeOfACutWhileProgrammed(u, 0x8000, [&u](Bytes &chip, const Bytes &) {
              std::copy_n(u.before.begin() + 0x200000, kBlock, chip.begin() + 0x200000);
            });
          },
          false, "EspFwFlasher: VersionCheck Fail!"},
  BadCase{"CutWhileProgrammedButTheImageAgainAfterAnErasedStretch",
          [](Update &u) {
            LookAlikeOfACutWhileProgrammed(u, 0x100, [](Bytes &chip, const Bytes &written) {
              std::copy_n(written.begin() + 0xBF9000, 0x100, chip.begin() + 0xBF9000);
            });
          },
          false, "EspFwFlasher: VersionCheck Fail!"},
  BadCase{"CutWhileProgrammedButAFirstByteNotTheImages",
          [](Update &u) {
            LookAlikeOfACutWhileProgrammed(u, 0xC0, [](Bytes &chip, const Bytes &) {
              chip[0xBF0058 + 0x30] &= ~0x02;  // the platform's 'Z' a program of it cannot give
            });
          },
          false, "EspFwFlasher: PlatformCheck Fail!"},
  BadCase{"UnreadableImage",
          [](Update &u) {
            u.Image(NewImage());
            u.Flag();
            u.volume->InjectFault(zv::FolderVolume::Operation::Read, "Corvex\\Firmware.bin", EFI_DEVICE_ERROR, -1);
          },
          false, "GetImageFromEsp Fail! Status = Device Error"},
  // Between the size query and the read the file changes under the driver:
  // its information cannot be read, or it has grown.
  BadCase{"InfoFailsAtTheRead",
          [](Update &u) {
            u.Image(NewImage());
            u.Flag();
            u.volume->OnOpen([&u, opens = 0](const std::string &path, UINT64) mutable {
              if (path == "Corvex\\Firmware.bin" && ++opens == 2) {
                u.volume->InjectFault(zv::FolderVolume::Operation::GetInfo, path, EFI_DEVICE_ERROR);
              }
            });
          },
          false, "Get file info Fail! Status = Device Error"},
  BadCase{"ImageGrowsBeforeTheRead",
          [](Update &u) {
            u.Image(NewImage());
            u.Flag();
            u.volume->OnOpen([&u, opens = 0](const std::string &path, UINT64) mutable {
              if (path == "Corvex\\Firmware.bin" && ++opens == 2) {
                std::ofstream(u.folder / "Corvex" / "Firmware.bin", std::ios::binary | std::ios::app) << "grown";
              }
            });
          },
          false, "does not match the buffer"},
};

INSTANTIATE_TEST_SUITE_P(Cases, EspFwFlasherBadInput, ::testing::ValuesIn(kBadCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The same image without a version check over the chip its update left:
// the board's text stays, and nothing is erased.
TEST(EspFwFlasherScenario, TheSameImageAgainKeepsTheBoardsOwnText) {
  Update u("SameImageKeepsTheBoardsText");
  const Bytes written = ReflashOverTheBoardsText(u, 0);
  ASSERT_TRUE(u.Run()) << u.s.Failure();
  EXPECT_EQ(u.s.Result().boots, 2);
  ASSERT_EQ(u.s.Resets().size(), 1u);
  EXPECT_EQ(u.s.Resets()[0].caller, "EspFwFlasher");
  EXPECT_TRUE(u.chip->Contents() == written);
  EXPECT_EQ(u.chip->Stats().erases, 0u);
  EXPECT_FALSE(u.Has("Firmware.bin"));
  EXPECT_FALSE(u.Has("updateflag.txt"));
  const std::string &log = u.s.Serial().Text();
  EXPECT_EQ(log.find("the chip holds part of this image"), std::string::npos) << log;
  EXPECT_NE(log.find("Reserved 0xBFF000 - 0xC00000  to  0xBFF000 - 0xC00000 success!"), std::string::npos) << log;
}

// The flag is looked for again at every ReadyToBoot while it asks for
// nothing; once an update returned early the event is closed.
TEST(EspFwFlasherScenario, FlagCheckedAgainAtTheNextReadyToBoot) {
  Update wrong("FlagAgain");
  wrong.Image(NewImage());
  wrong.Flag("&UF?");
  ASSERT_TRUE(wrong.Run()) << wrong.s.Failure();
  EXPECT_EQ(wrong.s.Serial().Count("UpdateFlag = "), 1u);
  wrong.s.GetPlatform().SignalReadyToBoot();
  EXPECT_EQ(wrong.s.Serial().Count("UpdateFlag = "), 2u);

  Update small("EventClosed");
  Bytes image = NewImage();
  image.pop_back();
  small.Image(image);
  small.Flag();
  ASSERT_TRUE(small.Run()) << small.s.Failure();
  EXPECT_EQ(small.s.Serial().Count("UpdateFlag = "), 1u);
  small.s.GetPlatform().SignalReadyToBoot();
  EXPECT_EQ(small.s.Serial().Count("UpdateFlag = "), 1u);
}

// A block whose read-back keeps differing: five rounds, then the failure
// exit. The blocks before it are new, the ones after it old.
TEST(EspFwFlasherScenario, BlockThatKeepsDifferingEndsInTheFailureExit) {
  Update u("KeepsDiffering");
  Bytes image = NewImage();
  u.Image(image);
  u.Flag();
  const uint32_t bad = 5 * kBlock;
  uint32_t cell = bad;
  while ((image[cell] & 1) != 0) cell++;  // a byte whose bit 0 must clear
  u.chip->InjectWeakCell(cell, -1);
  ASSERT_TRUE(u.Run()) << u.s.Failure();
  u.Report("block that keeps differing");

  EXPECT_EQ(u.s.Result().boots, 2);
  ASSERT_EQ(u.s.Resets().size(), 1u);
  EXPECT_EQ(u.s.Resets()[0].type, EfiResetCold);
  EXPECT_EQ(u.chip->Stats().erasesPerBlock.at(bad), 5u);
  const Bytes &chip = u.chip->Contents();
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + bad, chip.begin()));
  EXPECT_TRUE(std::equal(u.before.begin() + bad + kBlock, u.before.end(), chip.begin() + bad + kBlock));
  EXPECT_FALSE(u.Has("Firmware.bin"));
  EXPECT_FALSE(u.Has("updateflag.txt"));
  EXPECT_FALSE(u.s.GetBoard().Soc().cpuGpio1->Level(1));
  const std::string &log = u.s.Serial().Text();
  EXPECT_NE(log.find("SpiFlash write Fail, Offset 0x50000"), std::string::npos);
  EXPECT_NE(log.find("Flash Firmware Fail! Status = Load Error"), std::string::npos);
}

// Power is lost part-way through an update whose image asks for a greater
// version; the files stay, and the next boot takes the same update up again
// and finishes the chip. Once the cut came after the descriptor block
// (block 191, the 191st erase without OemConfig: block 127 is kept by R0),
// the chip names the image's own version and the update goes on as taken
// up again; it copies the kept regions from the chip once. Rows: cuts
// before it, after it and at the last erase; R5 kept with OemConfig
// readable (the descriptor block not kept, so that it is written new); the
// power lost between the erase and the write of the descriptor block, or
// while it was programmed (in its first page, half-way, in a page, with
// the DMI region kept, which then takes the image's bytes), after which a
// later update passes the platform check again.
struct CutCase {
  const char *name;
  std::function<void(zv::FlashImageRecipe &)> recipe;
  bool oemConfig;
  std::vector<Range> kept;  // the regions the finished chip holds from the first
  // The power fails right after the n-th erase of the update (SIZE_MAX: its
  // last), or else where `cut` says.
  size_t nthErase;
  zv::SpiNorFlash::PowerCut cut;
  bool resumed;             // the chip named the image's version, or none
  size_t reserved;          // the records kept
  bool laterUpdate;         // then another update, against the finished chip
};
// Failures name the case.
void PrintTo(const CutCase &c, std::ostream *os) { *os << c.name; }

class EspFwFlasherPowerLoss : public ::testing::TestWithParam<CutCase> {};

// The block of the update's n-th erase: blocks are written in ascending
// order, and only those that differ are erased.
uint32_t NthErasedBlock(const Bytes &before, const Bytes &after, size_t n) {
  for (uint32_t block = 0; block < zv::SpiNorFlash::kSize; block += kBlock) {
    if (!std::equal(before.begin() + block, before.begin() + block + kBlock, after.begin() + block) && --n == 0) {
      return block;
    }
  }
  throw std::logic_error("the update erases fewer blocks");
}

zv::FlashImageRecipe CutRecipe(const CutCase &c) {
  zv::FlashImageRecipe recipe = NewRecipe();
  recipe.versionCheckMode = 1;
  if (c.recipe) c.recipe(recipe);
  return recipe;
}

TEST_P(EspFwFlasherPowerLoss, AnUpdateCutByAPowerLossIsFinishedAtTheNextBoot) {
  const CutCase &c = GetParam();
  const Bytes image = zv::FlashImage::Make(CutRecipe(c));
  Update u(std::string("PowerLost") + c.name);
  u.Image(image);
  u.Flag();
  if (c.oemConfig) u.OemConfig();
  const Bytes finishedChip = Expected(image, u.before, c.kept);
  zv::SpiNorFlash::PowerCut cut = c.cut;
  if (c.nthErase != 0) {
    const size_t erases = zv::DifferingBlocks(u.before, finishedChip);
    cut = {NthErasedBlock(u.before, finishedChip, c.nthErase == SIZE_MAX ? erases : c.nthErase)};
  }
  u.chip->InjectPowerLoss(cut);
  ASSERT_TRUE(u.Run()) << u.s.Failure();
  u.Report("update cut by a power loss");
  const zv::VirtualTime lost = u.chip->PowerLostAt();
  ASSERT_NE(lost, 0u) << "no power loss";

  // Boot 1 lost power, boot 2 finished the update and reset, boot 3 quiet.
  EXPECT_EQ(u.s.Result().boots, 3);
  ASSERT_EQ(u.s.Resets().size(), 1u);
  EXPECT_EQ(u.s.Resets()[0].caller, "EspFwFlasher");
  EXPECT_TRUE(u.chip->Contents() == finishedChip);
  EXPECT_FALSE(u.Has("Firmware.bin"));
  EXPECT_FALSE(u.Has("updateflag.txt"));

  // Boot 2: the regions are copied once, each logged once.
  std::string resumed;
  for (const auto &line : u.s.Serial().Lines()) {
    if (line.time > lost && line.time <= u.s.Resets()[0].time) resumed += line.text + "\n";
  }
  EXPECT_EQ(resumed.find("Fail!"), std::string::npos) << resumed;
  EXPECT_EQ(resumed.find("the chip holds part of this image, the update goes on") != std::string::npos, c.resumed)
      << resumed;
  auto count = [&](const std::string &what) {
    size_t n = 0;
    for (size_t at = resumed.find(what); at != std::string::npos; at = resumed.find(what, at + 1)) n++;
    return n;
  };
  EXPECT_EQ(count("Reserved "), c.reserved) << resumed;
  EXPECT_EQ(count("Get OEM_CONFIG Fail"), c.oemConfig ? 0u : 1u) << resumed;
  if (!c.laterUpdate) return;

  // The chip holds the image's descriptor block and DMI region now, and a
  // later update passes the platform check against them.
  const Bytes finished = u.chip->Contents();
  EXPECT_TRUE(std::equal(image.begin() + 0xBF0000, image.begin() + 0xC00000, finished.begin() + 0xBF0000));
  zv::FlashImageRecipe laterRecipe = CutRecipe(c);
  laterRecipe.version = "V1.20";
  laterRecipe.seed = 3;
  const Bytes later = zv::FlashImage::Make(laterRecipe);
  Update v(std::string("Later") + c.name);
  v.Chip(finished);
  v.Image(later);
  v.Flag();
  ASSERT_TRUE(v.Run()) << v.s.Failure();
  EXPECT_EQ(v.s.Serial().Text().find("Fail!"), std::string::npos) << v.s.Serial().Text();
  EXPECT_TRUE(v.chip->Contents() == Expected(later, finished, {kR0}));
  EXPECT_FALSE(v.Has("Firmware.bin"));
}

void KeepTheStoreAndTheDmiRegion(zv::FlashImageRecipe &r) { r.records[13].flag = 0; }

constexpr uint32_t kDescriptorBlock = 0xBF0000;
const Range kStore{0xBD0000, 0x20000};

const CutCase kCutCases[] = {
  CutCase{"BeforeTheDescriptorBlock", nullptr, false, {kR0}, 150, {}, false, 1, false},
  CutCase{"AfterTheDescriptorBlock", nullptr, false, {kR0}, 200, {}, true, 1, false},
  CutCase{"AtTheLastErase", nullptr, false, {kR0}, SIZE_MAX, {}, true, 1, false},
  CutCase{"R5KeptWithOemConfig",
          [](zv::FlashImageRecipe &r) {
            r.records[5] = {0x800000, 0xA0000, 0xAA};
            r.records[13].flag = 0;
          },
          true, {kR0, {0x800000, 0xA0000}, kStore, {0xBFF000, 0x1000}}, 200, {}, true, 6, false},
  CutCase{"BetweenTheEraseAndTheWriteOfTheDescriptorBlock", nullptr, false, {kR0}, 0, {kDescriptorBlock}, true, 1,
          true},
  CutCase{"InTheFirstPageOfTheDescriptorBlock", nullptr, false, {kR0}, 0, {kDescriptorBlock + 0x80, true}, true,
          1, false},
  CutCase{"HalfWayThroughTheDescriptorBlock", nullptr, false, {kR0}, 0, {kDescriptorBlock + 0x8000, true}, true, 1,
          true},
  CutCase{"InAPageOfTheDescriptorBlock", nullptr, false, {kR0}, 0, {kDescriptorBlock + 0x2A5, true}, true, 1,
          false},
  // The DMI region goes with the erase: the finished chip holds the image's.
  CutCase{"InTheDescriptorBlockWithTheDmiRegionKept", KeepTheStoreAndTheDmiRegion, true, {kR0, kStore}, 0,
          {kDescriptorBlock + 0x8000, true}, true, 5, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, EspFwFlasherPowerLoss, ::testing::ValuesIn(kCutCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Cuts in the block at 0xBF0000 that no rule can tell from a whole chip,
// since the program had reached bytes the image keeps from the chip: the
// board's DMI text (the DMI region kept, the descriptor block not), or the
// chip's own descriptor block written back (the descriptor block kept, the
// DMI region not: with both kept the block is never erased). The image is V1.10
// over the board's V1.00, mode 1, OemConfig readable. What the cut leaves
// stays: the next boot finishes the update with the kept bytes as the chip
// holds them, or refuses it when the chip's descriptor names no platform;
// then a later update passes only without the platform check, and one that
// does not keep the descriptor block writes it whole again.
struct LaterUpdate {
  uint8_t skipPlatformCheck;
  bool keepsDescriptorBlock;
  bool passes;
  bool r0Kept = true;  // else its record in the chip is cut, and its region takes the image's bytes
};
struct WindowCase {
  const char *name;
  bool keepsDescriptorBlock;
  uint32_t at;     // the chip's byte where the program was cut
  bool refused;    // by the next boot, else finished by it
  bool resumed;    // finished as the same update taken up again
  std::vector<LaterUpdate> later;
};
// Failures name the case.
void PrintTo(const WindowCase &c, std::ostream *os) { *os << c.name; }

class EspFwFlasherWindow : public ::testing::TestWithParam<WindowCase> {};

// The image keeps R0 and the store, and either the descriptor block or the
// DMI region.
zv::FlashImageRecipe WindowRecipe(bool keepsDescriptorBlock) {
  zv::FlashImageRecipe recipe = NewRecipe();
  recipe.versionCheckMode = 1;
  recipe.records[keepsDescriptorBlock ? 14 : 13].flag = 0;
  return recipe;
}
Range KeptInTheBlock(bool keepsDescriptorBlock) {
  return keepsDescriptorBlock ? Range{0xBF0000, 0xF000} : Range{0xBFF000, 0x1000};
}

TEST_P(EspFwFlasherWindow, WhatACutInKeptBytesLeaves) {
  const WindowCase &c = GetParam();
  Update u(std::string("Window") + c.name);
  Bytes board = u.before;
  PutDmiText(board, kBoardDmiText);
  u.Chip(board);
  const Bytes image = zv::FlashImage::Make(WindowRecipe(c.keepsDescriptorBlock));
  const Range keptInTheBlock = KeptInTheBlock(c.keepsDescriptorBlock);
  const Bytes written = Expected(image, board, {kR0, {0xBD0000, 0x20000}, keptInTheBlock});
  u.Image(image);
  u.Flag();
  u.OemConfig();
  u.chip->InjectPowerLoss({c.at, true});
  ASSERT_TRUE(u.Run()) << u.s.Failure();
  ASSERT_NE(u.chip->PowerLostAt(), 0u) << "no power loss";

  // Boot 1 lost power, boot 2 refused or finished the update and reset,
  // boot 3 quiet; the files are gone either way.
  EXPECT_EQ(u.s.Result().boots, 3);
  ASSERT_EQ(u.s.Resets().size(), 1u);
  EXPECT_EQ(u.s.Resets()[0].caller, "EspFwFlasher");
  EXPECT_FALSE(u.Has("Firmware.bin"));
  EXPECT_FALSE(u.Has("updateflag.txt"));
  const std::string &log = u.s.Serial().Text();
  const Bytes cut = CutInTheDescriptorBlock(written, board, c.at);
  if (c.refused) {
    EXPECT_NE(log.find("EspFwFlasher: PlatformCheck Fail!"), std::string::npos) << log;
    EXPECT_TRUE(u.chip->Contents() == cut) << "the chip is not as the cut left it";
  } else {
    EXPECT_EQ(log.find("Fail!"), std::string::npos) << log;
    Bytes finished = written;
    std::copy_n(cut.begin() + keptInTheBlock.offset, keptInTheBlock.size, finished.begin() + keptInTheBlock.offset);
    EXPECT_TRUE(u.chip->Contents() == finished) << "the kept bytes are not as the cut left them";
  }
  EXPECT_EQ(log.find("the chip holds part of this image, the update goes on") != std::string::npos, c.resumed) << log;

  for (const LaterUpdate &l : c.later) {
    SCOPED_TRACE(std::string("later update, platform check ") + (l.skipPlatformCheck ? "skipped" : "on") +
                 (l.keepsDescriptorBlock ? ", descriptor block kept" : ", descriptor block written"));
    zv::FlashImageRecipe recipe = WindowRecipe(l.keepsDescriptorBlock);
    recipe.version = "V1.20";
    recipe.seed = 3;
    recipe.skipPlatformCheck = l.skipPlatformCheck;
    const Bytes laterImage = zv::FlashImage::Make(recipe);
    const Bytes before = u.chip->Contents();
    Update v(std::string("Later") + c.name + (l.skipPlatformCheck ? "Skipped" : "Checked"));
    v.Chip(before);
    v.Image(laterImage);
    v.Flag();
    v.OemConfig();
    ASSERT_TRUE(v.Run()) << v.s.Failure();
    const std::string &laterLog = v.s.Serial().Text();
    EXPECT_FALSE(v.Has("Firmware.bin"));
    if (!l.passes) {
      EXPECT_NE(laterLog.find("EspFwFlasher: PlatformCheck Fail!"), std::string::npos) << laterLog;
      EXPECT_TRUE(v.chip->Contents() == before);
      continue;
    }
    EXPECT_EQ(laterLog.find("Fail!"), std::string::npos) << laterLog;
    EXPECT_EQ(laterLog.find("lies outside the flash, skipped!") == std::string::npos, l.r0Kept) << laterLog;
    std::vector<Range> laterKept = {{0xBD0000, 0x20000}, KeptInTheBlock(l.keepsDescriptorBlock)};
    if (l.r0Kept) laterKept.push_back(kR0);
    EXPECT_TRUE(v.chip->Contents() == Expected(laterImage, before, laterKept));
  }
}

const WindowCase kWindowCases[] = {
  // The board's text cut short in its serial number: kept as it is.
  WindowCase{"InTheDmiTextWithTheDmiRegionKept", false, 0xBFF050, false, true, {{0, false, true}}},
  // The chip's own descriptor block written back, cut in its first page:
  // the platform strings and the reserve records part-programmed or
  // erased. A later update passes only without the platform check, and
  // the regions it keeps by the chip's own records (R0 here) take its
  // bytes.
  WindowCase{"InTheFirstPageWithTheDescriptorBlockKept", true, 0xBF0080, true, false,
             {{0, true, false}, {0x55, false, true, false}}},
  // ... in its second page (the reserve records from R5 on), and later:
  // the descriptor names the board's platform and V1.00 and is kept as the
  // cut left it.
  WindowCase{"InTheSecondPageWithTheDescriptorBlockKept", true, 0xBF0140, false, false, {{0, true, true}}},
  WindowCase{"HalfWayWithTheDescriptorBlockKept", true, 0xBF8000, false, false, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, EspFwFlasherWindow, ::testing::ValuesIn(kWindowCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The image and the flag on different volumes, a stray copy of the flag on
// both: each file comes from the first volume that holds it, and every copy
// is deleted.
TEST(EspFwFlasherScenario, FilesOnSeveralVolumes) {
  Update u("VolumeA");
  fs::path second = u.folder.parent_path() / "VolumeB";
  fs::remove_all(second);
  fs::create_directories(second / "corvex");  // FAT names: any case
  zv::AddFolderVolume(u.s.GetPlatform(), second.string());
  Bytes image = NewImage();
  std::ofstream(second / "corvex" / "FIRMWARE.BIN", std::ios::binary)
      .write(reinterpret_cast<const char *>(image.data()), static_cast<std::streamsize>(image.size()));
  u.Flag();
  std::ofstream(second / "corvex" / "updateflag.txt") << "&UF&";
  ASSERT_TRUE(u.Run()) << u.s.Failure();
  EXPECT_EQ(u.s.Resets().size(), 1u);
  EXPECT_FALSE(u.Has("updateflag.txt"));
  EXPECT_FALSE(fs::exists(second / "corvex" / "FIRMWARE.BIN"));
  EXPECT_FALSE(fs::exists(second / "corvex" / "updateflag.txt"));
  EXPECT_TRUE(u.chip->Contents() == Expected(image, u.before, {kR0}));
}

}  // namespace
