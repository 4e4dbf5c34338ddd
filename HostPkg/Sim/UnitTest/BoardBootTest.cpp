// Full boots of the Marlendor Q17 and of its variants (HostPkg/Board/Variants)
// with every image of the flash description, in its order, as `make run`
// boots them: each board is booted once through zvsim's Main and its
// outcome checked per subsystem on the report and the serial log.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <Board/Failure.h>
#include <Core/Memory.h>
#include <StandIns/Flash/Flash.h>

#include "SimRun.h"

namespace zv::sim {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path BuildDir() {
  const char *build = std::getenv("ZV_BUILD");
  return build != nullptr ? fs::path(build) : fs::current_path();
}

fs::path Variant(const std::string &name) { return fs::path(ZV_SOURCE_DIR) / "HostPkg/Board/Variants" / name; }

// The flash description's images in dispatch order.
std::vector<std::string> FlashImages() {
  std::ifstream in(BuildDir() / "gen/Flash.txt");
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) names.push_back(line);
  }
  return names;
}

// One zvsim boot of a board with every image of the flash; its files stay in
// build/host/BoardBoot/<name> for a person to look at.
struct FullBoot {
  Outcome run;
  json report;
  fs::path dir;

  // A report section (null when the run has none).
  const json &Section(const char *name) const {
    static const json none;
    const json &sections = report["sections"];
    return sections.contains(name) ? sections[name] : none;
  }
  const json &LastBoot() const { return report["boots"].back(); }
  std::string Serial() const {
    std::string text;
    for (const json &line : report["serial"]) text += line["text"].get<std::string>() + "\n";
    return text;
  }
  // Whether an image of the last boot installed a protocol (by GUID name).
  bool Installed(const std::string &image, const std::string &protocol) const {
    for (const json &p : LastBoot()["protocols"]) {
      if (p.value("name", "") == protocol && p["installer"] == image) return true;
    }
    return false;
  }
};

FullBoot BootBoard(const std::string &name, const std::string &board, std::vector<std::string> more = {}) {
  FullBoot boot;
  boot.dir = BuildDir() / "BoardBoot" / name;
  fs::remove_all(boot.dir);
  fs::create_directories(boot.dir);
  std::vector<std::string> arguments = {"boot", "--report", (boot.dir / "report.json").string(), "--screens",
                                        (boot.dir / "screens").string()};
  if (!board.empty()) {
    arguments.insert(arguments.end(), {"--board", Variant(board).string()});
  }
  arguments.insert(arguments.end(), more.begin(), more.end());
  boot.run = RunZvsim(arguments);
  std::ofstream(boot.dir / "zvsim.out") << boot.run.out << boot.run.err;
  std::ifstream in(boot.dir / "report.json");
  boot.report = json::parse(in, nullptr, false);
  return boot;
}

// Every image of the flash ran in the last boot, in the flash's order, with
// its entry status: EFI_SUCCESS unless listed (then unloaded).
void ExpectEveryImage(const FullBoot &boot, const std::map<std::string, std::string> &failing = {
                                                {"PostFlashVarSync", "EFI_NOT_FOUND"}}) {
  const std::vector<std::string> flash = FlashImages();
  ASSERT_EQ(flash.size(), 20u);
  EXPECT_EQ(boot.report["images"], json(flash));
  const json &images = boot.LastBoot()["images"];
  ASSERT_EQ(images.size(), flash.size()) << images.dump();
  for (size_t i = 0; i < flash.size(); i++) {
    SCOPED_TRACE(flash[i]);
    EXPECT_EQ(images[i]["name"], flash[i]);
    EXPECT_TRUE(images[i]["finished"].get<bool>());
    const auto expected = failing.find(flash[i]);
    EXPECT_EQ(images[i]["status"], expected == failing.end() ? "EFI_SUCCESS" : expected->second);
    EXPECT_EQ(images[i]["unloaded"].get<bool>(), expected != failing.end());
  }
}

void ExpectCompleted(const FullBoot &boot, size_t boots = 1) {
  ASSERT_EQ(boot.run.code, 0) << boot.run.err << boot.run.out;
  ASSERT_FALSE(boot.report.is_discarded()) << boot.dir;
  EXPECT_EQ(boot.report["outcome"], "completed") << boot.report["failure"];
  EXPECT_EQ(boot.report["boots"].size(), boots);
  EXPECT_EQ(boot.LastBoot()["ended"], "completed");
}

const json *Port(const json &links, unsigned port) {
  for (const json &p : links["ports"]) {
    if (p["port"] == port) return &p;
  }
  return nullptr;
}

std::set<std::pair<unsigned, unsigned>> SlicesDown(const FullBoot &boot) {
  std::set<std::pair<unsigned, unsigned>> slices;
  for (const json &s : boot.Section("power")["slicesPoweredDown"]) {
    EXPECT_FALSE(s["done"].is_null()) << s;
    slices.insert({s["macro"].get<unsigned>(), s["slice"].get<unsigned>()});
  }
  return slices;
}

// The data slices the power driver always powers down, and those of root
// port 8 (macros 7, 8 and 10 whole).
const std::set<std::pair<unsigned, unsigned>> kFixedSlices = {{3, 1}, {3, 3}, {9, 1}, {9, 2}, {9, 3}};
std::set<std::pair<unsigned, unsigned>> WithPort8Slices() {
  auto slices = kFixedSlices;
  for (unsigned s = 0; s < 4; s++) slices.insert({7, s});
  for (unsigned s = 0; s < 8; s++) slices.insert({8, s});
  for (unsigned s = 0; s < 4; s++) slices.insert({10, s});
  return slices;
}

std::vector<unsigned> PublishedSlots(const FullBoot &boot) {
  std::vector<unsigned> slots;
  for (const json &d : boot.Section("sas")["published"]["disks"]) slots.push_back(d["slot"].get<unsigned>());
  return slots;
}

bool GpuEnumerated(const FullBoot &boot) {
  for (const json &f : boot.Section("pci")) {
    if (f["name"] == "VQ7300") return true;
  }
  return false;
}

// ------------------------------------------------------------ the board

TEST(BoardBoot, DefaultBoardEverySubsystem) {
  // The boot manager's pause lets the storage driver's discovery finish.
  FullBoot boot = BootBoard("Default", "", {"--pause", "8", "--smbios", (BuildDir() / "BoardBoot/Default/smbios.bin").string(),
                                            "--acpi", (BuildDir() / "BoardBoot/Default/acpi").string()});
  ExpectCompleted(boot);
  ExpectEveryImage(boot);
  EXPECT_TRUE(boot.report["resets"].empty());

  // I/O bring-up: the management controller's hand-over with the factory MACs.
  const json &handOvers = boot.Section("ioBringUp")["handOvers"];
  ASSERT_EQ(handOvers.size(), 1u);
  EXPECT_TRUE(handOvers[0]["firmwareMatches"].get<bool>());
  EXPECT_TRUE(handOvers[0]["nclMatches"].get<bool>());
  EXPECT_EQ(handOvers[0]["macs"], json({"02:5A:56:17:00:00", "02:5A:56:17:00:01"}));
  const json &eeprom = boot.Section("i2c")["eeprom"];
  EXPECT_EQ(eeprom["writeCycles"], 0) << "factory records are read, not rewritten";
  for (const json &record : eeprom["macRecords"]) EXPECT_EQ(record["state"], "valid") << record;

  // Links: every partner trained at its width; the M.2 slot holds SATA.
  const json &links = boot.Section("pcieLinks");
  for (auto [port, width] : std::vector<std::pair<unsigned, unsigned>>{{4, 1}, {6, 4}, {8, 16}, {18, 1}}) {
    const json *p = Port(links, port);
    ASSERT_NE(p, nullptr) << port;
    EXPECT_EQ((*p)["state"], "up") << port;
    EXPECT_EQ((*p)["width"], width) << port;
  }
  ASSERT_NE(Port(links, 2), nullptr);
  EXPECT_EQ((*Port(links, 2))["state"], "not enabled");
  EXPECT_EQ(SlicesDown(boot), kFixedSlices) << "only the fixed slices; every live link keeps its lanes";

  // The GPU behind root port 0 (port 8's link): enumerated, bound, in its mode.
  EXPECT_TRUE(GpuEnumerated(boot));
  EXPECT_TRUE(boot.Installed("GpuGopDxe", "gEfiGraphicsOutputProtocolGuid"));
  EXPECT_EQ(boot.Section("gpu")["scanOut"], json({{"enabled", true}, {"height", 768}, {"pitch", 4096}, {"width", 1024}}));

  // Disks: the four SAS/SATA disks published; the SoC's SATA ports seen by
  // the optical-drive wait and the drive password driver.
  EXPECT_EQ(PublishedSlots(boot), (std::vector<unsigned>{0, 1, 2, 3}));
  EXPECT_EQ(boot.Section("sas")["published"]["waitDiskEventTick"], 5);
  const json &sata = boot.Section("sata")["ports"];
  EXPECT_EQ(sata[0]["signatureValue"], "0xEB140101");
  EXPECT_EQ(sata[1]["signatureValue"], "0x101");
  const json &drives = boot.Section("ataSecurity");
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[1]["model"], "Q17 SATA SSD");
  EXPECT_EQ(drives[1]["state"], "SEC1") << "supported, no password: nothing to unlock";
  EXPECT_FALSE(drives[1]["locked"].get<bool>());

  // SMBIOS: the board's records rewritten by the updaters, with the OEM
  // strings record added; ACPI: the CPPC tables.
  std::multiset<int> types;
  for (const json &r : boot.Section("smbios")["records"]) types.insert(r["type"].get<int>());
  EXPECT_EQ(types, (std::multiset<int>{0, 1, 2, 3, 11, 13}));
  EXPECT_TRUE(boot.Section("smbios")["refused"].empty());
  std::vector<std::string> tables;
  for (const json &t : boot.Section("acpi")["tables"]) tables.push_back(t["signature"]);
  EXPECT_EQ(tables, (std::vector<std::string>{"PCCT", "SSDT"}));
  EXPECT_TRUE(fs::exists(boot.dir / "acpi" / "PCCT1.dat"));
  const std::string dmidecode = FindTool("dmidecode");
  if (!dmidecode.empty()) {
    Outcome decoded = RunCommand(dmidecode + " --from-dump " + (boot.dir / "smbios.bin").string() + " -t 1 -t 11");
    EXPECT_EQ(decoded.code, 0) << decoded.out;
    EXPECT_NE(decoded.out.find("System Information"), std::string::npos) << decoded.out;
    EXPECT_NE(decoded.out.find("OEM Strings"), std::string::npos) << decoded.out;
  }

  // Sounds: the beeper's long tone and eight short ones.
  const json &sounds = boot.Section("buzzer");
  ASSERT_EQ(sounds.size(), 9u);
  EXPECT_NEAR(sounds[0]["length"].get<double>(), 1.0 * kSecond, kMillisecond);
  for (size_t i = 1; i < sounds.size(); i++) EXPECT_NEAR(sounds[i]["length"].get<double>(), 0.25 * kSecond, kMillisecond);

  // Flash: read, never written.
  EXPECT_EQ(boot.Section("spiFlash")["blockErases"], 0);
  EXPECT_EQ(boot.Section("spiFlash")["pagePrograms"], 0);
}

// ------------------------------------------------------------ the variants

// A locked drive at boot: the prompt takes the right password, or after
// three wrong ones leaves the drive locked and the boot goes on.
TEST(BoardBoot, LockedDriveUnlocksWithItsPasswordAndStaysLockedAfterTheAttempts) {
  struct Case {
    const char *name;
    std::string keys;
    bool locked;
    int unlocks;
  };
  for (const Case &c : {Case{"right", "q17-owner{Enter}", false, 1},
                        Case{"wrong three times", "a{Enter}{Enter}b{Enter}{Enter}c{Enter}{Enter}", true, 3}}) {
    SCOPED_TRACE(c.name);
    FullBoot boot = BootBoard(std::string("LockedDrive-") + (c.locked ? "wrong" : "right"), "Q17-LockedDrive.json",
                              {"--keys", c.keys});
    ExpectCompleted(boot);
    ExpectEveryImage(boot);
    const json &drive = boot.Section("ataSecurity")[1];
    EXPECT_EQ(drive["locked"].get<bool>(), c.locked);
    EXPECT_EQ(drive["state"], c.locked ? "SEC4" : "SEC5");
    EXPECT_EQ(drive["counts"]["boot 1 connect"]["SECURITY UNLOCK"], c.unlocks);
    int aborted = 0;
    for (const json &command : drive["commands"]) aborted += command["aborted"].get<bool>();
    EXPECT_EQ(aborted, c.locked ? c.unlocks : 0);
    EXPECT_EQ(boot.Serial().find("q17-owner"), std::string::npos) << "the password is never logged";
    // The rest of the board boots on around the prompt.
    EXPECT_TRUE(boot.Installed("GpuGopDxe", "gEfiGraphicsOutputProtocolGuid"));
  }
}

// A firmware update from a FAT volume, run as the variant's `about` says:
// boot 1 writes the new image and resets, boot 2 merges the settings the
// update tool saved (OEMBackupConfig, which the variant's store gets at the
// start of boot 2) into OemConfig and resets, boot 3 is quiet. The chip
// holds the new image but for the regions the descriptor keeps (R0, and R10
// to R14 since OemConfig is readable); the folder's files are gone; the
// variables went across both resets.
TEST(BoardBoot, FirmwareUpdateFromAFatVolumeThenTheSavedSettingsMergedThenAQuietBoot) {
  const fs::path esp = BuildDir() / "BoardBoot" / "FwUpdate-esp";
  fs::remove_all(esp);
  fs::create_directories(esp.parent_path());  // the first test of a clean build to write there
  const fs::path image = BuildDir() / "BoardBoot" / "FwUpdate-new.bin";
  Outcome made = RunCommand("python3 " + (fs::path(ZV_SOURCE_DIR) / "scripts/mkflashimage.py").string() +
                            " --update " + esp.string() + " --version V2.00 --seed 3 " + image.string());
  ASSERT_EQ(made.code, 0) << made.out;

  FullBoot boot = BootBoard("FwUpdate", "Q17-FwUpdate.json", {"--fs", esp.string()});
  ExpectCompleted(boot, 3);
  const json &boots = boot.report["boots"];
  EXPECT_EQ(boots[0]["ended"], "cold reset");
  EXPECT_EQ(boots[1]["ended"], "cold reset");
  ASSERT_EQ(boot.report["resets"].size(), 2u);
  EXPECT_EQ(boot.report["resets"][0]["boot"], 1);
  EXPECT_EQ(boot.report["resets"][0]["caller"], "EspFwFlasher");
  EXPECT_EQ(boot.report["resets"][1]["boot"], 2);
  EXPECT_EQ(boot.report["resets"][1]["caller"], "PostFlashVarSync");
  ExpectEveryImage(boot);
  EXPECT_FALSE(fs::exists(esp / "Corvex" / "Firmware.bin"));
  EXPECT_FALSE(fs::exists(esp / "Corvex" / "updateflag.txt"));

  // Each boot by what it wrote: the chip in boot 1 only, the two settings
  // variables in boot 2 only; the SysPd record made in boot 1 was found by
  // the later boots (no write), as was OemConfig by the flasher in boot 1.
  auto writes = [&](size_t b) {
    std::map<std::string, int> names;
    for (const json &w : boots[b]["variableWrites"]) names[w["name"]] = w["writes"];
    return names;
  };
  auto changesChip = [&](size_t b) {
    for (const json &c : boots[b]["flashCalls"]) {
      if (c["call"] != "Read") return true;
    }
    return false;
  };
  EXPECT_TRUE(changesChip(0));
  EXPECT_FALSE(changesChip(1));
  EXPECT_FALSE(changesChip(2));
  EXPECT_EQ(writes(0).count("SysPd"), 1u);
  EXPECT_EQ(writes(1).count("SysPd") + writes(2).count("SysPd"), 0u);
  EXPECT_EQ(writes(0).count("OemConfig") + writes(0).count("OEMBackupConfig"), 0u);
  EXPECT_EQ(writes(1)["OemConfig"], 1);
  EXPECT_EQ(writes(1)["OEMBackupConfig"], 1);
  EXPECT_EQ(writes(2).count("OemConfig") + writes(2).count("OEMBackupConfig"), 0u);
  EXPECT_NE(boot.Serial().find("Reserved 0xBD0000 - 0xBDE000"), std::string::npos) << "OemConfig read in boot 1";

  // The chip: the new image with R0 and R10-R14 (0xBD0000 to 12 MiB) kept.
  std::ifstream in(image, std::ios::binary);
  std::vector<uint8_t> expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<uint8_t> before = FlashImage::Make();
  ASSERT_EQ(expected.size(), before.size());
  for (auto [offset, size] : {std::pair<size_t, size_t>{0x7F0000, 0x10000}, {0xBD0000, 0x30000}}) {
    std::copy_n(before.begin() + offset, size, expected.begin() + offset);
  }
  const json &flash = boot.Section("spiFlash");
  EXPECT_EQ(flash["contentsCrc32"], Hex(Crc32(expected.data(), expected.size())));
  EXPECT_EQ(flash["blockErases"], DifferingBlocks(before, expected)) << "each differing block erased once";
  EXPECT_EQ(flash["failedPrograms"], 0);

  // The settings: the saved bytes in OemConfig at their places, every other
  // byte as the setup left it, the size kept; the backup gone.
  std::ifstream variant(Variant("Q17-FwUpdate.json"));
  const json board = json::parse(variant, nullptr, false, true);
  std::map<std::string, std::vector<uint8_t>> given;
  for (const json &v : board["variables"]) {
    std::vector<uint8_t> data;
    const std::string hex = v["data"];
    for (size_t i = 0; i + 1 < hex.size(); i += 2) data.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    given[v["name"]] = data;
  }
  ASSERT_EQ(given["OemConfig"].size(), 1023u);
  ASSERT_EQ(given["OEMBackupConfig"].size(), 32u);
  std::vector<uint8_t> merged = given["OemConfig"];
  // Backup byte -> OemConfig offset.
  const std::pair<size_t, size_t> restored[] = {{0, 0xB7},    {1, 0x399},   {2, 0x39C},  {3, 0x39D},  {4, 0x39E},
                                                {5, 0x39F},   {6, 0x3A0},   {7, 0x3AF},  {8, 0x3A1},  {9, 0x3A2},
                                                {10, 0x3A3},  {11, 0x3A4},  {12, 0x3A5}, {13, 0x3A6}, {14, 0x3A7},
                                                {15, 0x3A8},  {16, 0x3A9},  {17, 0x3AA}, {18, 0x3AB}};
  for (auto [from, to] : restored) merged[to] = given["OEMBackupConfig"][from];
  EXPECT_NE(merged, given["OemConfig"]) << "the variant's backup changes something";
  std::map<std::string, std::string> after;
  for (const json &v : boot.report["variables"]) after[v["name"]] = v["data"];
  EXPECT_EQ(after.count("OEMBackupConfig"), 0u);
  std::string hex;
  for (uint8_t b : merged) {
    hex += "0123456789abcdef"[b >> 4];
    hex += "0123456789abcdef"[b & 15];
  }
  EXPECT_EQ(after["OemConfig"], hex);
  // Its byte 0x3B2 (1): the management controller's buffers handed over in every boot.
  EXPECT_EQ(boot.Section("ioBringUp")["handOvers"].size(), 3u);
}

// No GPU: nothing behind root port 0 and an empty x16 slot. The console
// stays the platform's, GpuGopDxe binds nothing, port 8's lanes go down.
// A GPU whose link never trains: the same seen from the firmware, the card
// there but not enumerated behind the untrained port.
TEST(BoardBoot, NoGpuAndAnUntrainedPortBootOnWithoutTheGpu) {
  for (const char *variant : {"Q17-NoGpu.json", "Q17-PcieUntrained.json"}) {
    SCOPED_TRACE(variant);
    FullBoot boot = BootBoard(fs::path(variant).stem().string(), variant);
    ExpectCompleted(boot);
    ExpectEveryImage(boot);
    const json *port8 = Port(boot.Section("pcieLinks"), 8);
    ASSERT_NE(port8, nullptr);
    EXPECT_NE((*port8)["state"], "up");
    EXPECT_EQ(SlicesDown(boot), WithPort8Slices());
    EXPECT_FALSE(GpuEnumerated(boot)) << boot.Section("pci");
    EXPECT_FALSE(boot.Installed("GpuGopDxe", "gEfiGraphicsOutputProtocolGuid"));
    const json &gpu = boot.Section("gpu");
    if (!gpu.is_null()) {
      EXPECT_FALSE(gpu["scanOut"]["enabled"].get<bool>());
      EXPECT_EQ(gpu["dma"]["toScreen"], 0);
    }
    // The console still works: the images' text reached the screen.
    ASSERT_FALSE(boot.report["screens"].empty());
    EXPECT_TRUE(fs::exists(boot.dir / "screens" / "boot1-end.png"));
    EXPECT_FALSE(fs::exists(boot.dir / "screens" / "boot1-end-gpu.png"));
    for (unsigned port : {4u, 6u, 18u}) EXPECT_EQ((*Port(boot.Section("pcieLinks"), port))["state"], "up") << port;
  }
}

// An erased MAC EEPROM: the first boot generates and stores an address per
// port, the next boot (the EEPROM kept in a file) reads them back unchanged.
TEST(BoardBoot, EmptyEepromGetsAddressesThatTheNextBootKeeps) {
  const fs::path eeprom = BuildDir() / "BoardBoot" / "EepromEmpty.bin";
  fs::create_directories(eeprom.parent_path());
  fs::remove(eeprom);
  std::vector<json> macs;
  for (int run = 1; run <= 2; run++) {
    SCOPED_TRACE(run);
    FullBoot boot = BootBoard("EepromEmpty-" + std::to_string(run), "Q17-EepromEmpty.json", {"--eeprom", eeprom.string()});
    ExpectCompleted(boot);
    ExpectEveryImage(boot);
    const json &stored = boot.Section("i2c")["eeprom"];
    EXPECT_EQ(stored["writeCycles"], run == 1 ? 2 : 0);
    json mac = json::array();
    for (const json &record : stored["macRecords"]) {
      EXPECT_EQ(record["state"], "valid") << record;
      mac.push_back(record["mac"]);
    }
    EXPECT_EQ(boot.Section("ioBringUp")["handOvers"][0]["macs"], mac) << "the management controller gets them";
    EXPECT_NE(mac[0], mac[1]);
    macs.push_back(mac);
  }
  EXPECT_EQ(macs[0], macs[1]);
}

// A SAS disk that fails while the storage driver prepares it: its link
// drops, the failed connection is reported, the other three disks are
// published.
TEST(BoardBoot, SasDiskFailingAtBootLeavesTheOthersPublished) {
  FullBoot boot = BootBoard("SasDiskFailing", "Q17-SasDiskFailing.json", {"--pause", "8"});
  ExpectCompleted(boot);
  ExpectEveryImage(boot);
  EXPECT_EQ(PublishedSlots(boot), (std::vector<unsigned>{0, 1, 3}));
  const json &expander = boot.Section("sas")["expanders"][0];
  EXPECT_EQ(expander["connectionsRejected"], 1) << expander;
  EXPECT_EQ(boot.Section("sas")["published"]["waitDiskEventTick"], 5);
}

// Both SAS controllers enabled by the platform's controller table: the
// disks of controller 0 published beside the four of controller 1.
TEST(BoardBoot, SasTwoControllersPublishDisksOfBoth) {
  FullBoot boot = BootBoard("SasTwoControllers", "Q17-SasTwoControllers.json", {"--pause", "8"});
  ExpectCompleted(boot);
  ExpectEveryImage(boot);
  const json &published = boot.Section("sas")["published"];
  std::set<std::tuple<unsigned, unsigned, std::string>> disks;  // controller, slot, type
  for (const json &d : published["disks"]) {
    ASSERT_FALSE(d["controller"].is_null()) << d;
    disks.insert({d["controller"].get<unsigned>(), d["slot"].get<unsigned>(), d["type"].get<std::string>()});
  }
  const std::set<std::tuple<unsigned, unsigned, std::string>> expected = {
      {0, 0, "sas"}, {0, 3, "sata"}, {1, 0, "sata"}, {1, 1, "sas"}, {1, 2, "sas"}, {1, 3, "sata"}};
  EXPECT_EQ(disks, expected) << published.dump(1);
  EXPECT_EQ(published["disksPerController"], json({{"0", 2}, {"1", 4}}));
}

}  // namespace
}  // namespace zv::sim
