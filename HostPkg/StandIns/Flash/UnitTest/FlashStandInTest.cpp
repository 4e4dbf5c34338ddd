// The SPI NOR flash chip as a chip behaves, the GPIO models, the
// ZorvSpiFlashProtocol stand-in over the chip and the firmware volume of the
// flash description.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <Board/Board.h>
#include <Board/Models/GpioController.h>
#include <Board/Models/SpiNorFlash.h>
#include <StandIns/Flash/Flash.h>
#include <Core/Platform.h>

#include <Protocol/FirmwareVolume2.h>
#include <Protocol/ZorvSpiFlash.h>

namespace {

using Bytes = std::vector<uint8_t>;
// The protocol tests also write block addresses out as plain numbers, such as 0xBF0000 to 0xC00000
// for a single block, and those agree with this constant only while it is 0x10000.
constexpr uint32_t kBlock = zv::SpiNorFlash::kBlockSize;

// ------------------------------------------------------------ the chip

class FlashChip : public ::testing::Test {
 protected:
  // Declared before the chip because the chip is built on it. Chip operations move this virtual
  // clock forward instead of waiting, so a test measures a duration as the difference of two Now()
  // calls.
  zv::Clock clock;
  zv::SpiNorFlash chip{clock};
};

TEST_F(FlashChip, ErasesToOnesAndProgramsOnlyClearBits) {
  EXPECT_EQ(chip.Contents(), Bytes(zv::SpiNorFlash::kSize, 0xFF)) << "fresh from the factory";
  Bytes data = {0xF0, 0x0F, 0x55};
  ASSERT_TRUE(chip.Program(0x10, data.data(), 3));
  Bytes again = {0x0F, 0xFF, 0xAA};
  // Programming without an erase in between ANDs the new bytes into the old ones: 0xF0 with 0x0F
  // gives 0x00, 0x0F with 0xFF stays 0x0F, and 0x55 with 0xAA gives 0x00. Only the erase below
  // brings ones back.
  ASSERT_TRUE(chip.Program(0x10, again.data(), 3));
  EXPECT_EQ(chip.Contents()[0x10], 0x00);
  EXPECT_EQ(chip.Contents()[0x11], 0x0F);
  EXPECT_EQ(chip.Contents()[0x12], 0x00);
  ASSERT_TRUE(chip.EraseBlock(0));
  EXPECT_EQ(chip.Contents()[0x10], 0xFF);
  EXPECT_EQ(chip.Stats().erases, 1u);
}

TEST_F(FlashChip, OperationsTakeDatasheetTimes) {
  const auto &t = chip.Times();
  zv::VirtualTime start = clock.Now();
  chip.EraseBlock(kBlock);
  EXPECT_EQ(clock.Now() - start, t.command + t.blockErase);

  // 300 bytes from offset 250 touch three pages.
  Bytes data(300, 0);
  start = clock.Now();
  chip.Program(kBlock + 250, data.data(), 300);
  // With 256-byte pages the split is 6 bytes up to the first page boundary, 256 in the next page
  // and 38 in the last. Each page touched costs a command and a full page program, however few
  // bytes land in it.
  EXPECT_EQ(clock.Now() - start, 3 * (t.command + t.pageProgram));
  EXPECT_EQ(chip.Stats().pagePrograms, 3u);

  Bytes out(kBlock);
  start = clock.Now();
  chip.ReadArray(0, out.data(), kBlock);
  // The clock counts in units of 100 ns, so the nanoseconds of the transfer are rounded up: 101 ns
  // would take two units.
  EXPECT_EQ(clock.Now() - start, t.command + (kBlock * t.readNanosecondsPerByte + 99) / 100);
  // Nothing but the chip moves this clock, so the chip's busy time has to account for all of it.
  EXPECT_EQ(chip.Stats().busy, clock.Now());
}

TEST_F(FlashChip, InjectedFaults) {
  Bytes zero(kBlock, 0), out(kBlock);
  // Any address inside the block arms the erase fault, here byte 5 of it, and the second argument
  // is how many erases fail. The block is programmed to zero first, since on a blank block a
  // failed erase would look the same as a good one.
  chip.InjectEraseFailure(2 * kBlock + 5, 1);
  chip.Program(2 * kBlock, zero.data(), kBlock);
  EXPECT_FALSE(chip.EraseBlock(2 * kBlock));
  EXPECT_EQ(chip.Contents()[2 * kBlock], 0x00) << "a failed erase erases nothing";
  EXPECT_TRUE(chip.EraseBlock(2 * kBlock));

  // The fault is set on the first byte of the block, yet it hits programs that start 10 bytes
  // further on, so it is not matched to one exact byte. Each failed attempt uses up one of the two
  // faults and leaves the cells erased.
  chip.InjectProgramFailure(3 * kBlock, 2);
  EXPECT_FALSE(chip.Program(3 * kBlock + 10, zero.data(), 16));
  EXPECT_FALSE(chip.Program(3 * kBlock + 10, zero.data(), 16));
  EXPECT_EQ(chip.Contents()[3 * kBlock + 10], 0xFF);
  EXPECT_TRUE(chip.Program(3 * kBlock + 10, zero.data(), 16));

  // A weak cell spoils the data and not the call: byte 7 keeps bit 0 set when zero is programmed
  // over it. Code that wants to notice this has to read the data back.
  chip.InjectWeakCell(4 * kBlock + 7, 1);
  chip.Program(4 * kBlock, zero.data(), 16);
  EXPECT_EQ(chip.Contents()[4 * kBlock + 7], 0x01) << "bit 0 stays";
  chip.Program(4 * kBlock, zero.data(), 16);
  EXPECT_EQ(chip.Contents()[4 * kBlock + 7], 0x00) << "the cell programs once its fault is spent";

  // Read faults carry no address, so the next two reads fail wherever they are, and each one is
  // counted in failedReads.
  chip.InjectReadFailure(2);
  EXPECT_FALSE(chip.ReadArray(0, out.data(), 16));
  EXPECT_FALSE(chip.ReadArray(0, out.data(), 16));
  EXPECT_TRUE(chip.ReadArray(0, out.data(), 16));
  EXPECT_EQ(chip.Stats().failedReads, 2u);
}

// The power fails once, where the cut says: after an erase of its block
// (not another's), or in a program at its byte, the bytes before it
// programmed, the rest of its page only partly, none after it, and the time
// spent up to its page.
TEST_F(FlashChip, PowerLossCutsTheOperationItFallsIn) {
  Bytes zero(kBlock, 0x00), data(kBlock);
  // Since 7 is odd, the 256 bytes of a page all differ, so a byte that lands at the wrong place
  // within its page shows up.
  for (size_t i = 0; i < data.size(); i++) data[i] = UINT8(i * 7 + 1);
  // The offset lies inside block 5 and not at its start; the cut matches the whole block that
  // holds it.
  chip.InjectPowerLoss({5 * kBlock + 0x123});
  EXPECT_TRUE(chip.EraseBlock(4 * kBlock)) << "another block";
  EXPECT_THROW(chip.EraseBlock(5 * kBlock), zv::PowerLoss);
  EXPECT_EQ(chip.PowerLostAt(), clock.Now());
  EXPECT_EQ(chip.Stats().erases, 2u) << "the erase was done";
  // The chip can be used again straight after the exception, with no reset, and the spent cut does
  // not fire a second time.
  EXPECT_TRUE(chip.EraseBlock(5 * kBlock)) << "the cut falls once";

  const auto &t = chip.Times();
  ASSERT_TRUE(chip.Program(6 * kBlock, zero.data(), 16));
  // Leaves block 6 all ones, so whatever is not 0xFF after the cut was written by the interrupted
  // program. The page count is taken after this setup to keep it out of the difference.
  ASSERT_TRUE(chip.EraseBlock(6 * kBlock));
  const uint64_t programs = chip.Stats().pagePrograms;
  const uint32_t at = 6 * kBlock + 0x2A5;  // the third page, byte 0xA5 of it
  // With the second field set the cut falls in a program; the form above, with the offset alone,
  // fell in an erase.
  chip.InjectPowerLoss({at, true});
  const zv::VirtualTime start = clock.Now();
  EXPECT_THROW(chip.Program(6 * kBlock, data.data(), kBlock), zv::PowerLoss);
  // Offset 0x2A5 is in the third page, so two whole pages and the interrupted one are charged. The
  // interrupted page costs its full time and counts as a page program.
  EXPECT_EQ(clock.Now() - start, 3 * (t.command + t.pageProgram));
  EXPECT_EQ(chip.Stats().pagePrograms - programs, 3u);
  const Bytes &c = chip.Contents();
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + (at - 6 * kBlock), c.begin() + 6 * kBlock));
  for (uint32_t i = at; i < 6 * kBlock + 0x300; i++) {
    // In the interrupted page, from the cut onwards, only the low four bits get cleared. The byte
    // at 0x2A5 should become UINT8(677 * 7 + 1) = 0x84 and ends as 0xF4.
    EXPECT_EQ(c[i], UINT8(data[i - 6 * kBlock] | 0xF0)) << "the low half of its cleared bits at " << std::hex << i;
  }
  EXPECT_TRUE(std::all_of(c.begin() + 6 * kBlock + 0x300, c.begin() + 7 * kBlock, [](UINT8 b) { return b == 0xFF; }));
  EXPECT_TRUE(chip.Program(at + 1, data.data(), 1)) << "the cut falls once";
}

// Misuse of the chip throws PlatformFailure, while an injected fault makes the call return false.
// A caller can therefore handle a failing chip, but a bad address ends the run.
TEST_F(FlashChip, DriverBugsFailTheRun) {
  Bytes data(16);
  EXPECT_THROW(chip.EraseBlock(0x1000), zv::PlatformFailure) << "not on a block boundary";
  EXPECT_THROW(chip.EraseBlock(zv::SpiNorFlash::kSize), zv::PlatformFailure);
  // Starts 8 bytes before the end and is 16 long, so only its second half is out of range; the
  // start address alone would pass.
  EXPECT_THROW(chip.Program(zv::SpiNorFlash::kSize - 8, data.data(), 16), zv::PlatformFailure);
  EXPECT_THROW(chip.ReadArray(zv::SpiNorFlash::kSize - 8, data.data(), 16), zv::PlatformFailure);
  EXPECT_THROW(chip.Write(0, 4, 0), zv::PlatformFailure) << "the read window takes no stores";
}

TEST(FlashBoard, ReadWindowAndResetsKeepTheContents) {
  zv::Board board;
  zv::SpiNorFlash &chip = zv::FlashChipOf(board);
  EXPECT_EQ(&chip, &zv::FlashChipOf(board)) << "one chip per board";
  EXPECT_EQ(zv::FlashImage::Version(chip.Contents()), "V1.00") << "a firmware image at first";
  Bytes word = {0x78, 0x56, 0x34, 0x12};
  // The board's chip starts with a firmware image in it, so the block must be erased before the
  // word is programmed, or the old bits would be mixed into it.
  chip.EraseBlock(0);
  chip.Program(0, word.data(), 4);
  uint64_t window = zv::FlashWindowOf(board);
  // The window reads little-endian: the bytes 78 56 34 12 come back as 0x12345678.
  EXPECT_EQ(board.GetBus().Read(window, 4), 0x12345678u);
  board.Reset(zv::ResetKind::Cold);
  board.Reset(zv::ResetKind::Shutdown);
  EXPECT_EQ(board.GetBus().Read(window, 4), 0x12345678u);
}

TEST(FlashBoard, GpioLines) {
  zv::Board board;
  zv::GpioController &gpio = *board.Soc().cpuGpio1;
  zv::Bus &bus = board.GetBus();
  gpio.SetExternalLevel(10, true);
  bus.Write(0x94110004, 4, 0x2);            // line 1 an output
  bus.Write(0x94110000, 4, 0x402);          // drive line 1 high (line 10 is an input)
  const uint64_t lines = (1u << 1) | (1u << 10);
  EXPECT_EQ(bus.Read(0x94110050, 4) & lines, 0x402u) << "the output's level and the board's level on the input";
  EXPECT_TRUE(gpio.Level(1));
  board.Reset(zv::ResetKind::Warm);
  EXPECT_FALSE(gpio.IsOutput(1));
  EXPECT_EQ(bus.Read(0x94110050, 4) & lines, 0x400u) << "the board's wiring stays";
  EXPECT_THROW(bus.Read(0x94110000, 1), zv::PlatformFailure) << "32-bit registers";
  // The low part of the address, 0x48, is the offset by which Function() looks up the same
  // register.
  bus.Write(0x94190048, 4, 1);
  EXPECT_EQ(board.Soc().cpuIomux->Function(0x48), 1u);
}

// --------------------------------------------------------- the protocol

class FlashProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    // Power-on has to come first, because it is what publishes the protocols that are located
    // here. If the lookup fails, the ASSERT keeps the test body from running with a null spi.
    platform.PowerOn();
    ASSERT_EQ(platform.BootServices()->LocateProtocol(&gZorvSpiFlashProtocolGuid, nullptr, (VOID **)&spi),
              EFI_SUCCESS);
    chip = &zv::FlashChipOf(board);
  }
  zv::Board board;
  zv::Platform platform{board};
  ZORV_SPI_FLASH_PROTOCOL *spi = nullptr;
  // The same chip that the protocol works on. Tests arm faults and check contents here, past the
  // protocol.
  zv::SpiNorFlash *chip = nullptr;
};

TEST_F(FlashProtocol, ArgumentsOutsideTheChipOrOffBlocks) {
  Bytes buffer(kBlock);
  // Every case must be refused before the chip is touched. ReadWraps checks the range arithmetic:
  // 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits, which would look like an end inside the chip.
  struct {
    const char *name;
    std::function<EFI_STATUS()> call;
  } cases[] = {
      {"EraseUnaligned", [&] { return spi->Erase(spi, 0x1000, kBlock); }},
      {"ErasePartBlock", [&] { return spi->Erase(spi, 0, 0x8000); }},
      {"ErasePastTheEnd", [&] { return spi->Erase(spi, 0xFF0000, 2 * kBlock); }},
      {"WritePastTheEnd", [&] { return spi->Write(spi, 0xFFFFF0, buffer.data(), 0x20); }},
      {"WriteNoBuffer", [&] { return spi->Write(spi, 0, nullptr, 16); }},
      {"ReadWraps", [&] { return spi->Read(spi, 0xFFFFFFF0, buffer.data(), 0x20); }},
      {"EraseWriteNothing", [&] { return spi->EraseWrite(spi, 0, buffer.data(), 0); }},
  };
  Bytes before = chip->Contents();
  for (auto &c : cases) EXPECT_EQ(c.call(), EFI_INVALID_PARAMETER) << c.name;
  EXPECT_TRUE(chip->Contents() == before);
  // Refused calls are logged as well, one entry each.
  EXPECT_EQ(zv::FlashCallsOf(platform).size(), std::size(cases));
}

TEST_F(FlashProtocol, EraseWriteReadAndFailures) {
  Bytes data(kBlock, 0x3C), out(kBlock);
  EXPECT_EQ(spi->Erase(spi, 3 * kBlock, kBlock), EFI_SUCCESS);
  EXPECT_EQ(spi->Write(spi, 3 * kBlock, data.data(), kBlock), EFI_SUCCESS);
  EXPECT_EQ(spi->Read(spi, 3 * kBlock, out.data(), kBlock), EFI_SUCCESS);
  EXPECT_EQ(out, data);

  // A part of a block: the rest of it comes back as it was.
  Bytes dmi(0x1000, 'D');
  Bytes block(chip->Contents().begin() + 0xBF0000, chip->Contents().begin() + 0xC00000);
  // The range is the last 0x1000 bytes of the block at 0xBF0000. An erase takes the whole block,
  // so the first 0xF000 bytes must be saved and programmed again, which the comparison with the
  // patched copy proves. Unlike Erase, this call takes an offset that is not on a block boundary.
  EXPECT_EQ(spi->EraseWrite(spi, 0xBFF000, dmi.data(), 0x1000), EFI_SUCCESS);
  std::copy(dmi.begin(), dmi.end(), block.begin() + 0xF000);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), chip->Contents().begin() + 0xBF0000));

  // The three faults show that a failed erase, read or program of the chip reaches the caller as
  // EFI_DEVICE_ERROR and not as a success or an exception.
  chip->InjectEraseFailure(5 * kBlock);
  EXPECT_EQ(spi->Erase(spi, 5 * kBlock, kBlock), EFI_DEVICE_ERROR);
  chip->InjectReadFailure(1);
  EXPECT_EQ(spi->Read(spi, 0, out.data(), 16), EFI_DEVICE_ERROR);
  chip->InjectProgramFailure(6 * kBlock);
  EXPECT_EQ(spi->Write(spi, 6 * kBlock, data.data(), 16), EFI_DEVICE_ERROR);

  const auto &calls = zv::FlashCallsOf(platform);
  // Three good calls, the EraseWrite and three failed ones. EraseWrite is a single entry at index
  // 3, its inner erase and program not being logged on their own, and index 4 is the failed Erase
  // with its final status.
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[3].kind, zv::FlashCall::EraseWrite);
  EXPECT_EQ(calls[3].offset, 0xBFF000u);
  EXPECT_EQ(calls[4].status, EFI_DEVICE_ERROR);
}

// ------------------------------------------------------ firmware volume

TEST_F(FlashProtocol, FirmwareVolumeServesRawSections) {
  EFI_FIRMWARE_VOLUME2_PROTOCOL *fv = nullptr;
  ASSERT_EQ(platform.BootServices()->LocateProtocol(&gEfiFirmwareVolume2ProtocolGuid, nullptr, (VOID **)&fv),
            EFI_SUCCESS);
  // The update picture of the flash description.
  EFI_GUID picture = {0x03122c8a, 0x9d9a, 0x4d79, {0xb5, 0xf1, 0xd4, 0x76, 0x20, 0x1e, 0x61, 0xdf}};
  std::ifstream in(std::string(ZV_SOURCE_DIR) +
                       "/CxPkg/UEFI/Products/Common/Drivers/EspFwFlasher/UpdateFwMsg.bmp",
                   std::ios::binary);
  Bytes bmp((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A picture that cannot be opened reads as empty, so this stops the test before it compares
  // against nothing.
  ASSERT_FALSE(bmp.empty());

  VOID *buffer = nullptr;
  UINTN size = 0;
  // Starts at 1 so that the 0 expected below can only come from the call.
  UINT32 authentication = 1;
  // A null buffer asks the protocol to allocate one from pool, which the caller then frees. The
  // data comes back without its section header.
  ASSERT_EQ(fv->ReadSection(fv, &picture, EFI_SECTION_RAW, 0, &buffer, &size, &authentication), EFI_SUCCESS);
  EXPECT_EQ(Bytes(static_cast<uint8_t *>(buffer), static_cast<uint8_t *>(buffer) + size), bmp);
  EXPECT_EQ(authentication, 0u);
  platform.BootServices()->FreePool(buffer);

  // Into the caller's buffer, cut to it.
  Bytes mine(16);
  buffer = mine.data();
  size = mine.size();
  // With a buffer given, size goes in as its capacity and comes out as the full section size. The
  // first 16 bytes are still copied, and the status is a warning, not an error.
  EXPECT_EQ(fv->ReadSection(fv, &picture, EFI_SECTION_RAW, 0, &buffer, &size, &authentication),
            EFI_WARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, bmp.size());
  EXPECT_TRUE(std::equal(mine.begin(), mine.end(), bmp.begin()));

  // Must be null again, or the later calls would take the 16-byte vector for their target.
  buffer = nullptr;
  // The instance number counts from 0 among sections of the asked type, so 1 is past the picture's
  // single raw section.
  EXPECT_EQ(fv->ReadSection(fv, &picture, EFI_SECTION_RAW, 1, &buffer, &size, &authentication), EFI_NOT_FOUND);
  EXPECT_EQ(fv->ReadSection(fv, &picture, EFI_SECTION_PE32, 0, &buffer, &size, &authentication), EFI_NOT_FOUND);

  // A test's own file, and a described file hidden.
  EFI_GUID other = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
  zv::AddFirmwareVolumeFile(platform, other, {{EFI_SECTION_RAW, {1, 2}}, {EFI_SECTION_RAW, {3}}});
  ASSERT_EQ(fv->ReadSection(fv, &other, EFI_SECTION_RAW, 1, &buffer, &size, &authentication), EFI_SUCCESS);
  EXPECT_EQ(size, 1u);
  platform.BootServices()->FreePool(buffer);
  buffer = nullptr;

  // ReadFile: the sections behind their headers, each 4-byte aligned; a
  // size query without a buffer.
  EFI_FV_FILETYPE type = 0;
  EFI_FV_FILE_ATTRIBUTES attributes = 1;
  size = 0;
  ASSERT_EQ(fv->ReadFile(fv, &other, nullptr, &size, &type, &attributes, &authentication), EFI_SUCCESS);
  // The first section takes 4 + 2 = 6 bytes and is padded to 8, the second takes 4 + 1 = 5, giving
  // 13. No padding follows the last one.
  EXPECT_EQ(size, 13u);
  EXPECT_EQ(type, EFI_FV_FILETYPE_FREEFORM);
  ASSERT_EQ(fv->ReadFile(fv, &other, &buffer, &size, &type, &attributes, &authentication), EFI_SUCCESS);
  // Each header is a 3-byte little-endian size, which includes the header itself, followed by the
  // section type.
  EXPECT_EQ(Bytes(static_cast<uint8_t *>(buffer), static_cast<uint8_t *>(buffer) + size),
            (Bytes{6, 0, 0, EFI_SECTION_RAW, 1, 2, 0, 0, 5, 0, 0, EFI_SECTION_RAW, 3}));
  platform.BootServices()->FreePool(buffer);
  buffer = nullptr;
  ASSERT_EQ(fv->ReadFile(fv, &picture, nullptr, &size, &type, &attributes, &authentication), EFI_SUCCESS);
  EXPECT_EQ(size, bmp.size() + 4);
  // Hiding the file works at once through the protocol pointer already in hand, for ReadFile and
  // ReadSection alike.
  zv::RemoveFirmwareVolumeFile(platform, picture);
  EXPECT_EQ(fv->ReadFile(fv, &picture, nullptr, &size, &type, &attributes, &authentication), EFI_NOT_FOUND);
  EXPECT_EQ(fv->ReadSection(fv, &picture, EFI_SECTION_RAW, 0, &buffer, &size, &authentication), EFI_NOT_FOUND);
}

// scripts/mkflashimage.py makes the same image as the stand-in (the one a
// person gives zvsim with --flash, or puts on a volume as an update). It is
// run as the README runs it: by its own name, into a folder not made yet.
TEST(FlashImageTest, TheScriptMakesTheSameImage) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("FlashImageTest-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  const std::string out = (dir / "esp" / "image.bin").string();
  std::string command = std::string(ZV_SOURCE_DIR) + "/scripts/mkflashimage.py --seed 3 --version V3.21 " +
                        "--action 1 --keep 2=0x20000:0x100 --drop 0 " + out;
  // The log lies beside the folder and not in it, because the shell opens it before the script
  // runs and the folder must not exist by then.
  std::string log = dir.string() + ".log";
  int status = std::system((command + " > " + log + " 2>&1").c_str());
  std::ifstream logIn(log);
  std::string said((std::istreambuf_iterator<char>(logIn)), std::istreambuf_iterator<char>());
  // All clean-up comes before the first ASSERT, which would leave the test at once and the files
  // behind. The log text is already in memory for the failure message.
  std::filesystem::remove(log);
  std::ifstream in(out, std::ios::binary);
  Bytes made((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  std::filesystem::remove_all(dir);
  ASSERT_EQ(status, 0) << command << "\n" << said;
  ASSERT_EQ(made.size(), zv::SpiNorFlash::kSize) << command << "\n" << said;

  zv::FlashImageRecipe recipe;
  recipe.seed = 3;
  recipe.version = "V3.21";
  recipe.postUpdateAction = 1;
  // The counterpart of --keep 2=0x20000:0x100, as offset, length and mark; the all-zero record
  // below is the counterpart of --drop 0.
  recipe.records[2] = {0x20000, 0x100, 0xAA};
  recipe.records[0] = {0, 0, 0};
  Bytes expected = zv::FlashImage::Make(recipe);
  ASSERT_EQ(made.size(), expected.size());
  // Walks the expected image by the length of the made one, so the sizes must have been found
  // equal first. A failure names the first differing offset and does not print two whole images.
  auto mismatch = std::mismatch(made.begin(), made.end(), expected.begin());
  EXPECT_TRUE(mismatch.first == made.end()) << "first difference at " << zv::Hex(mismatch.first - made.begin());
}

TEST(FlashImageTest, MadeImagesCarryTheirDescriptor) {
  zv::FlashImageRecipe recipe;
  recipe.version = "V2.34";
  recipe.postUpdateAction = 1;
  Bytes image = zv::FlashImage::Make(recipe);
  ASSERT_EQ(image.size(), zv::SpiNorFlash::kSize);
  EXPECT_EQ(zv::FlashImage::Version(image), "V2.34");
  EXPECT_EQ(zv::FlashImage::PostUpdateAction(image), 1);
  uint32_t crc;
  std::memcpy(&crc, &image[0xBF0058 + 0x64], 4);
  EXPECT_EQ(crc, zv::FlashImage::FirmwareCrc(image));
  // Records are 9 bytes each with the mark in the last one: 0x73 + 90 + 8 = 0xD5, so the mark of
  // record 10 is at 0xBF012D.
  EXPECT_EQ(image[0xBF0058 + 0x73 + 10 * 9 + 8], 0xAA) << "R10 kept by default";
  recipe.seed = 2;
  // Only the seed differs between the two recipes, and that alone has to change nearly the whole
  // image.
  EXPECT_GT(zv::DifferingBlocks(image, zv::FlashImage::Make(recipe)), 250u);
}

}  // namespace
