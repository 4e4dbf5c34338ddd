// The disks behind the SAS controller: what they answer by the standards,
// their faults, the board description and the report section.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <Board/Board.h>
#include <Board/Models/SasController.h>
#include <Board/Models/SasDisk.h>

namespace zv {
namespace {

using Ex = SasTarget::Exchange;

// Builds a 28-byte COMMAND IU with the CDB at byte 12. Shorter CDBs are padded with zeros; one of
// more than 16 bytes would run past the frame. The LUN bytes stay zero. Length may stay 0 even for
// commands that return data, as the INQUIRY case shows.
Ex Ssp(std::vector<uint8_t> cdb, SasTarget::Direction dir = SasTarget::Direction::FromDevice, uint32_t length = 0) {
  Ex ex;
  ex.protocol = SasTarget::Protocol::Ssp;
  ex.frame.assign(28, 0);
  std::copy(cdb.begin(), cdb.end(), ex.frame.begin() + 12);
  ex.direction = dir;
  ex.length = length;
  return ex;
}

// Builds a 20-byte host-to-device register FIS. The low 24 LBA bits go into bytes 4 to 6; the rest
// depends on the addressing form. A count of 0 is passed on as it is, for the disk to interpret.
Ex Fis(uint8_t command, uint64_t lba, uint16_t count, bool ext) {
  Ex ex;
  ex.protocol = SasTarget::Protocol::Stp;
  ex.frame.assign(20, 0);
  // Bit 7 of byte 1 marks the FIS as carrying a command; the reset FIS further down leaves it
  // clear.
  ex.frame[0] = 0x27, ex.frame[1] = 0x80, ex.frame[2] = command;
  ex.frame[4] = uint8_t(lba), ex.frame[5] = uint8_t(lba >> 8), ex.frame[6] = uint8_t(lba >> 16);
  if (ext) {
    ex.frame[7] = 0x40, ex.frame[8] = uint8_t(lba >> 24), ex.frame[9] = uint8_t(lba >> 32), ex.frame[10] = uint8_t(lba >> 40);
  } else {
    // 28-bit addressing keeps LBA bits 27:24 in the device byte beside the LBA flag 0x40: LBA
    // 0x1234567 gives bytes 67 45 23 and device 0x41.
    ex.frame[7] = uint8_t(0x40 | ((lba >> 24) & 0xF));
  }
  ex.frame[12] = uint8_t(count), ex.frame[13] = uint8_t(count >> 8);
  ex.direction = SasTarget::Direction::FromDevice;
  return ex;
}

// DATAPRES, STATUS and (with sense) key, ASC, ASCQ of a RESPONSE IU.
std::array<uint8_t, 5> Outcome(const SasTarget::Answer &a) {
  // An answer too short for a RESPONSE IU yields 0xFF values that match no expected outcome, so
  // the comparison fails instead of reading past the end.
  if (a.response.size() < 24) return {0xFF, 0xFF, 0, 0, 0};
  if (a.response[10] != 2) return {a.response[10], a.response[11], 0, 0, 0};
  // Sense data begins at byte 24 in fixed format: key in the low half of byte 2, ASC in byte 12,
  // ASCQ in byte 13.
  return {2, a.response[11], uint8_t(a.response[24 + 2] & 0xF), a.response[24 + 12], a.response[24 + 13]};
}

TEST(SasDiskTest, ScsiCommandsAndSense) {
  Disk::Config c;
  c.address = 0x5000C500AABBCC00ULL;
  // The last block is 0x2FFFFFFFF, which does not fit 32 bits: READ CAPACITY (10) must answer
  // 0xFFFFFFFF, and only the 16-byte form gives the real number.
  c.blocks = 0x300000000ULL;  // 12 TiB of 4096-byte blocks
  c.blockSize = 4096;
  SasDisk disk(c);
  EXPECT_EQ(disk.Identify()[3], 0x08) << "SSP target";
  struct Case {
    const char *name;
    std::vector<uint8_t> cdb;
    std::array<uint8_t, 5> outcome;
    std::vector<uint8_t> dataHead;
  } cases[] = {
      {"TEST UNIT READY", {0x00, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {}},
      {"READ CAPACITY (10) past 2^32 blocks", {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0},
       {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x10, 0}},
      {"READ CAPACITY (16)", {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, {0, 0, 0, 0, 0},
       {0, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x10, 0}},
      {"INQUIRY", {0x12, 0, 0, 0, 36, 0}, {0, 0, 0, 0, 0}, {0, 0, 6, 2, 31}},
      {"REPORT LUNS", {0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 8}},
      {"MODE SENSE: invalid opcode", {0x1A, 0, 0, 0, 0, 0}, {2, 2, 5, 0x20, 0}, {}},
      {"REQUEST SENSE after it", {0x03, 0, 0, 0, 18, 0}, {0, 0, 0, 0, 0}, {0x70, 0, 5}},
      {"READ (16) past the end", {0x88, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, {2, 2, 5, 0x21, 0}, {}},
  };
  // The order of the cases matters: REQUEST SENSE returns key 5 left by the invalid opcode just
  // before it. The last read starts at block 0x300000000, the first one past the end.
  for (const Case &k : cases) {
    const SasTarget::Answer a = disk.Serve(Ssp(k.cdb));
    EXPECT_EQ(Outcome(a), k.outcome) << k.name;
    // Only the leading bytes listed in the case are compared. The minimum keeps a short answer
    // from being overrun; it then fails as unequal.
    EXPECT_EQ(std::vector<uint8_t>(a.dataIn.begin(), a.dataIn.begin() + std::min(a.dataIn.size(), k.dataHead.size())),
              k.dataHead)
        << k.name;
  }

  // Faults: NOT READY for one command, a medium error, ABORT TASK SET with
  // and without response data, a transport error.
  disk.GetFaults().notReady = 1;
  // Key 2 with 04/01 is NOT READY, becoming ready. The fault counts down, so the same command
  // succeeds next time.
  EXPECT_EQ(Outcome(disk.Serve(Ssp({0x00, 0, 0, 0, 0, 0}))), (std::array<uint8_t, 5>{2, 2, 2, 4, 1}));
  EXPECT_EQ(Outcome(disk.Serve(Ssp({0x00, 0, 0, 0, 0, 0}))), (std::array<uint8_t, 5>{0, 0, 0, 0, 0}));
  disk.GetFaults().mediumErrorLba = 0x100000005ULL;
  // Reads eight blocks from 0x100000000, so the bad block 0x100000005 lies inside the range though
  // not at its start.
  EXPECT_EQ(Outcome(disk.Serve(Ssp({0x88, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0}))),
            (std::array<uint8_t, 5>{2, 2, 3, 0x11, 0}));
  Ex task;
  task.protocol = SasTarget::Protocol::Task;
  task.frame.assign(28, 0);
  // Byte 10 of a TASK IU is the function; 0x02 is ABORT TASK SET.
  task.frame[10] = 0x02;
  SasTarget::Answer ats = disk.Serve(task);
  // The 24-byte header plus four bytes of response data, whose last byte is the response code.
  ASSERT_EQ(ats.response.size(), 28u);
  EXPECT_EQ(ats.response[10], 1) << "RESPONSE DATA";
  EXPECT_EQ(ats.response[27], 0) << "TASK MANAGEMENT FUNCTION COMPLETE";
  disk.GetFaults().abortTaskSetWithoutResponse = true;
  EXPECT_EQ(disk.Serve(task).response[10], 0);
  disk.GetFaults().transportErrors = 1;
  EXPECT_NE(disk.Serve(Ssp({0x00, 0, 0, 0, 0, 0})).errors[0], 0u);
  EXPECT_EQ(disk.Serve(Ssp({0x00, 0, 0, 0, 0, 0})).errors[0], 0u) << "once";
  disk.GetFaults().neverAnswers = true;
  EXPECT_TRUE(disk.Serve(Ssp({0x00, 0, 0, 0, 0, 0})).silent);
  EXPECT_FALSE(disk.Serve(task).silent) << "its task manager still answers";
  // One from the table, two around NOT READY, two around the transport error and the silent one:
  // commands that fail or go unanswered are counted too.
  EXPECT_EQ(disk.GetCounters().commands.at("0x00"), 6u);
}

TEST(SasDiskTest, AtaCommandsAndTheCountZeroRule) {
  Disk::Config c;
  // 131072 sectors, enough for the longest read below, 65536 sectors from LBA 0.
  c.blocks = 0x20000;
  SataDisk disk(c);
  const std::array<uint16_t, 256> id = disk.IdentifyData();
  uint8_t sum = 0;
  // All 512 bytes of the IDENTIFY data, checksum included, must add up to zero modulo 256.
  for (uint16_t w : id) sum = uint8_t(sum + (w & 0xFF) + (w >> 8));
  EXPECT_EQ(sum, 0) << "integrity word";
  EXPECT_EQ(id[100] | (uint32_t(id[101]) << 16), 0x20000u);
  // Bit 10 of word 86 reports 48-bit addressing as enabled.
  EXPECT_EQ(id[86] & 0x400, 0x400);
  struct Case {
    const char *name;
    Ex ex;
    uint8_t status;
    uint8_t error;
    size_t data;
  } cases[] = {
      {"READ SECTOR(S) count 0: 256", Fis(0x20, 0, 0, false), 0x50, 0, 256 * 512},
      {"READ DMA EXT count 0: 65536", Fis(0x25, 0, 0, true), 0x50, 0, 65536 * 512},
      {"READ DMA EXT past the end: IDNF", Fis(0x25, 0x1FFFF, 2, true), 0x51, 0x10, 0},
      {"SMART: ABRT", Fis(0xB0, 0, 1, false), 0x51, 0x04, 0},
      {"IDENTIFY", Fis(0xEC, 0, 0, false), 0x50, 0, 512},
  };
  // Status 0x50 is success and 0x51 adds the error bit. The read past the end asks for LBA 0x1FFFF
  // and 0x20000 on a disk of 0x20000 sectors, so it returns no data at all, not even the valid
  // sector.
  for (const Case &k : cases) {
    const SasTarget::Answer a = disk.Serve(k.ex);
    ASSERT_EQ(a.response.size(), 20u) << k.name;
    // 0x34 is the device-to-host register FIS.
    EXPECT_EQ(a.response[0], 0x34) << k.name;
    EXPECT_EQ(a.response[2], k.status) << k.name;
    EXPECT_EQ(a.response[3], k.error) << k.name;
    EXPECT_EQ(a.dataIn.size(), k.data) << k.name;
  }
  // CHECK POWER MODE answers in the count field, byte 12.
  EXPECT_EQ(disk.Serve(Fis(0xE5, 0, 0, false)).response[12], 0xFF) << "active";

  // Without 48-bit addressing enabled EXT commands are refused; standby.
  c.lba48Enabled = false;
  c.standby = true;
  // Replaces single words of the IDENTIFY data. In 0x4000 bit 10, support for 48-bit addressing,
  // is clear.
  c.faults.identifyWords[83] = 0x4000;
  SataDisk old(c);
  EXPECT_EQ(old.Serve(Fis(0x24, 0, 1, true)).response[3], 0x04);
  EXPECT_EQ(old.Serve(Fis(0xE5, 0, 0, false)).response[12], 0x00) << "standby";
  EXPECT_EQ(old.IdentifyData()[83], 0x4000);

  // Reset and release: the signature.
  Ex control;
  control.protocol = SasTarget::Protocol::Stp;
  control.frame.assign(20, 0);
  // Byte 15 is the device control field, where bit 2 is the software reset. 0x0C asserts it and
  // the later 0x08 releases it; the signature is checked in the answer to the release.
  control.frame[0] = 0x27, control.frame[15] = 0x0C;
  disk.Serve(control);
  control.frame[15] = 0x08;
  const SasTarget::Answer signature = disk.Serve(control);
  EXPECT_EQ(signature.response[2], 0x50);
  EXPECT_EQ(signature.response[3], 0x01);
  EXPECT_EQ(signature.response[4], 1);
  EXPECT_EQ(signature.response[12], 1);
}

// Transfer time at the negotiated rate, 8b/10b: 1 MiB at 12 Gbit/s.
TEST(SasDiskTest, TransferTimeAtTheLinkRate) {
  Disk::Config c;
  c.blocks = 16;
  SasDisk fast(c);
  // Ten line bits per byte, rounded up, in units of 100 ns: 104857600 / 12000 gives 8739, about
  // 874 microseconds. The default configuration runs at 12 Gbit/s.
  EXPECT_EQ(fast.TransferTime(1 << 20), (uint64_t(1 << 20) * 100 + 11999) / 12000);
  c.rateCode = 8;
  SasDisk slow(c);
  EXPECT_EQ(slow.TransferTime(1 << 20), (uint64_t(1 << 20) * 100 + 1499) / 1500) << "1.5 Gbit/s";
}

TEST(SasDiskTest, DisksFromTheBoardDescriptionKeepTheirDataAcrossResets) {
  // A file of its own in the system's temporary folder, so that test runs
  // side by side do not share it.
  std::string pattern = (std::filesystem::temp_directory_path() / "zv-sas-disk-XXXXXX").string();
  // mkstemp fills in the X characters inside the string itself, so the path is taken only
  // afterwards. The descriptor is closed because the disk gets the image by name.
  const int fd = mkstemp(pattern.data());
  ASSERT_GE(fd, 0);
  close(fd);
  const char *path = pattern.c_str();
  nlohmann::json config = {
      {"name", "disk board"},
      {"devices",
       {{"sas",
         {{"controllers",
           {{{"id", 1},
             {"registerBase", "0xA2008000"},
             {"resetBase", "0x140070A40"},
             {"disks",
              {{{"phy", 0}, {"type", "sas"}, {"address", "0x5000C50000000010"}, {"image", path}, {"blocks", 64}},
               {{"phy", 2},
                {"type", "sata"},
                {"blockSize", 4096},
                {"blocks", "0x1000"},
                {"faults", {{"transportErrors", "always"}, {"identifyWords", {{"76", 0}}}}}}}}}}}}}}}};
  {
    // Each board lives in its own block, so it is destroyed before the next one opens the same
    // image.
    Board board{BoardConfig(config)};
    SasController *c = board.Soc().sas.Find(1);
    auto *sas = dynamic_cast<Disk *>(c->TargetOf(0));
    auto *sata = dynamic_cast<SataDisk *>(c->TargetOf(2));
    ASSERT_NE(sas, nullptr);
    ASSERT_NE(sata, nullptr);
    EXPECT_EQ(sata->BlockSize(), 4096u);
    // The key "76" in the description is the word's index in decimal.
    EXPECT_EQ(sata->IdentifyData()[76], 0);
    EXPECT_NE(sata->Serve(Fis(0xEC, 0, 0, false)).errors[0], 0u);
    EXPECT_NE(sata->Serve(Fis(0xEC, 0, 0, false)).errors[0], 0u) << "always";
    sas->WriteImage(3, std::vector<uint8_t>(512, 0x5A));
    // The disk pointers fetched before the reset are used after it: a board reset keeps the disk
    // objects.
    board.Reset(ResetKind::Cold);
    EXPECT_EQ(sas->ReadImage(3, 1), std::vector<uint8_t>(512, 0x5A)) << "a disk keeps its data";
    const nlohmann::json report = board.Report().All().back().json();
    const nlohmann::json &disks = report["controllers"][0]["disks"];
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(disks[1]["phy"], 2);
    // Both IDENTIFY commands above failed, and each counts as a command as well as an injected
    // error.
    EXPECT_EQ(disks[1]["errorsInjected"], 2);
    EXPECT_EQ(disks[1]["commands"]["0xEC"], 2);
  }
  {
    Board board{BoardConfig(config)};
    auto *sas = dynamic_cast<Disk *>(board.Soc().sas.Find(1)->TargetOf(0));
    // A new board has no memory of the first, so the data can only come from the file.
    EXPECT_EQ(sas->ReadImage(3, 1), std::vector<uint8_t>(512, 0x5A)) << "kept in its image file";
  }
  // A snapshot reads the file; what is written stays in the model (across
  // resets too) and the file stays as it was.
  config["devices"]["sas"]["controllers"][0]["disks"][0]["snapshot"] = true;
  {
    Board board{BoardConfig(config)};
    auto *sas = dynamic_cast<Disk *>(board.Soc().sas.Find(1)->TargetOf(0));
    EXPECT_EQ(sas->ReadImage(3, 1), std::vector<uint8_t>(512, 0x5A));
    // 1024 bytes from block 2 cover blocks 2 and 3, so block 3 now differs from the file while
    // block 4 still shows the file's zeros.
    sas->WriteImage(2, std::vector<uint8_t>(1024, 0x11));
    board.Reset(ResetKind::Cold);
    EXPECT_EQ(sas->ReadImage(3, 1), std::vector<uint8_t>(512, 0x11));
    EXPECT_EQ(sas->ReadImage(4, 1), std::vector<uint8_t>(512, 0)) << "the rest of the chunk from the file";
  }
  {
    Board board{BoardConfig(config)};
    auto *sas = dynamic_cast<Disk *>(board.Soc().sas.Find(1)->TargetOf(0));
    // The snapshot's writes went away with the board that held them.
    EXPECT_EQ(sas->ReadImage(3, 1), std::vector<uint8_t>(512, 0x5A)) << "the file as it was";
  }
  std::remove(path);
}

TEST(SasDiskTest, ImagesTheBuildMakes) {
  // The variable belongs to the whole process, so it is removed again before the last check, which
  // needs it unset.
  setenv("ZV_BUILD", "/some/build", 1);
  EXPECT_EQ(DiskImagePath("$build/Disks/a.img"), "/some/build/Disks/a.img");
  EXPECT_EQ(DiskImagePath("disks/a.img"), "disks/a.img");
  // Only a leading $build is replaced; elsewhere in the path it is ordinary text.
  EXPECT_EQ(DiskImagePath("/abs/$build/a.img"), "/abs/$build/a.img");
  unsetenv("ZV_BUILD");
  // Searching backwards from position 0 tests the prefix alone: even without the variable, $build
  // must not be left at the front.
  EXPECT_EQ(DiskImagePath("$build/Disks/a.img").rfind("$build", 0), std::string::npos);
}

}  // namespace
}  // namespace zv
