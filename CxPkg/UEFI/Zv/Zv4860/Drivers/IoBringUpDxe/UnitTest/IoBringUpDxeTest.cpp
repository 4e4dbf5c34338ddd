// The I/O bring-up driver on the host platform: the whole bring-up on the
// default board (order on the bus, links, the management controller's
// hand-over, the notifies, the finish word and protocol, the PLL change and
// its costs), the setup byte that decides the secure hand-over, allocation
// failures, the MAC EEPROM erased and unreadable, board variants and faults,
// and a batch of PCI I/O handles installed at a raised TPL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <Core/Scenario.h>
#include <Protocol/IoInitFinish.h>
#include <OemConfig.h>
#include <nlohmann/json.hpp>

#include "SimRun.h"

namespace {

using nlohmann::json;
using zv::ManagementController;
using zv::VirtualTime;

constexpr uint64_t kSerdesCtrl = 0x200200000ULL;
constexpr uint64_t kSerdesCtrlEnd = 0x2002B0000ULL;
constexpr uint64_t kPcieApb = 0x148200000ULL;
constexpr uint64_t kPortValid = kPcieApb + 0x20048;
constexpr uint64_t kPllWord = 0x90340000ULL;
constexpr uint32_t kPllIoInit = 0x7E280802u;
constexpr uint64_t kSmcFunction = 0x83000200ULL;
constexpr uint64_t kMacRecords = 0xC00;
constexpr const char *kImage = "IoBringUpDxe";

bool IsSerdes(uint64_t a) {
  return (a >= kSerdesCtrl && a < kSerdesCtrlEnd) || (a >= 0x100200000ULL && a < 0x100400000ULL) ||
         (a >= 0x148400000ULL && a < 0x148780000ULL);
}

zv::BoardConfig Board(const json &patch = json::object()) {
  zv::BoardConfig config = zv::BoardConfig::Default();
  config.Json().merge_patch(patch);
  return config;
}

struct BringUp {
  std::unique_ptr<zv::test::Scenario> s;
  VirtualTime bootStart = 0;
  // The image's allocations still held at ReadyToBoot (the buffers).
  std::vector<zv::Allocation> held;

  ManagementController &Mcu() { return *s->GetBoard().Soc().mcu; }
  std::vector<ManagementController::WordWrite> Writes(uint64_t address) { return Mcu().WritesTo(address); }
  bool Logged(const std::string &text) { return s->Serial().Contains(text); }
  std::optional<zv::Allocation> Held(uint64_t pages) const {
    for (const zv::Allocation &a : held) {
      if (a.pages == pages && a.type == EfiRuntimeServicesData) return a;
    }
    return std::nullopt;
  }
};

struct Options {
  const char *image = kImage;  // the bring-up's image (a build of it)
  std::vector<std::string> drivers{kImage};
  zv::Stage stop = zv::Stage::ReadyToBoot;
  std::optional<std::vector<uint8_t>> oemConfig;  // the OemConfig variable, if any
  std::optional<std::pair<uint64_t, uint64_t>> failPages;  // skip, count of the image's page allocations
  std::optional<std::vector<uint8_t>> eeprom;
};

BringUp Boot(zv::BoardConfig config, const Options &setup = {}) {
  BringUp run;
  run.s = std::make_unique<zv::test::Scenario>(std::move(config));
  zv::test::Scenario &s = *run.s;
  s.GetPlatform().PatchPcd("PcdDebugPrintErrorLevel", 0xFFFFFFFFu);
  if (setup.oemConfig) {
    s.Variables().Put(OEM_CONFIG_VARIABLE_NAME, gOemConfigGuid, OEM_CONFIG_VARIABLE_ATTRIBUTES, *setup.oemConfig);
  }
  if (setup.eeprom) {
    s.GetBoard().Soc().i2c.Eeprom()->Load(*setup.eeprom);
  }
  BringUp *r = &run;
  s.Drivers(setup.drivers).StopAfter(setup.stop);
  s.OnBoot([r, setup](zv::Platform &p) {
    r->bootStart = p.GetBoard().GetClock().Now();
    if (setup.failPages) {
      p.Memory().InjectPageAllocationFailure(setup.image, setup.failPages->first, setup.failPages->second);
    }
  });
  const std::string image = setup.image;
  s.OnReadyToBoot([r, image](zv::Platform &p) { r->held = p.Memory().OutstandingOf(image); });
  EXPECT_TRUE(s.Boot()) << s.Failure();
  const auto record = s.Image(setup.image);
  EXPECT_TRUE(record.has_value());
  if (record) {
    EXPECT_EQ(record->status, EFI_SUCCESS);
  }
  return run;
}

std::array<uint8_t, 6> EepromMac(BringUp &run, unsigned port) {
  std::array<uint8_t, 6> mac{};
  const std::vector<uint8_t> &bytes = run.s->GetBoard().Soc().i2c.Eeprom()->Contents();
  std::copy_n(bytes.begin() + kMacRecords + 12 * port + 4, 6, mac.begin());
  return mac;
}

// The SATA function's command register (device 3 of the bus).
uint32_t SataCommand(BringUp &run, unsigned bus) {
  zv::PciFunction *f = run.s->GetBoard().Soc().pcie->At({bus, 3, 0});
  return f == nullptr ? 0 : f->ConfigRead(4, 2);
}

// The finish word, the protocol and the PLL change come whatever happened
// before them. The protocol appears in the same instant as the word is
// written: the bus's access counts order the two. The word's count includes
// its own write, so a protocol installed after it counts at least as many
// accesses, with or without any access between them (the read-back of a
// debug print); one installed before counts fewer.
void ExpectFinished(BringUp &run) {
  const auto finish = run.Writes(ManagementController::kFinishWord);
  ASSERT_EQ(finish.size(), 1u);
  EXPECT_EQ(finish[0].value, 0x5555AAAAu);
  ASSERT_EQ(run.Mcu().FinishProtocols().size(), 1u);
  EXPECT_GE(run.Mcu().FinishProtocols()[0].time, finish[0].time);
  EXPECT_GE(run.Mcu().FinishProtocols()[0].access, finish[0].access);
  EXPECT_EQ(run.s->GetBoard().Soc().cpuClock->PllWord(), kPllIoInit);
  EXPECT_TRUE(run.Logged("0x9401FF00 = 5555AAAA"));
}

//
// The default board, with a USB 2 host controller published at dispatch and
// at ReadyToBoot, through ExitBootServices. One run serves every check.
//
class DefaultBoard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Options setup;
    setup.drivers = {kImage, "Usb2HcProbe"};
    setup.stop = zv::Stage::ExitBootServices;
    run_ = new BringUp(Boot(Board(), setup));
  }
  static void TearDownTestSuite() {
    delete run_;
    run_ = nullptr;
  }
  static BringUp *run_;
};
BringUp *DefaultBoard::run_ = nullptr;

TEST_F(DefaultBoard, StepsRunInOrderOnTheBus) {
  BringUp &run = *run_;
  const auto control0 = run.Writes(ManagementController::kControl0);
  const auto control1 = run.Writes(ManagementController::kControl1);
  ASSERT_EQ(control0.size(), 1u);
  ASSERT_EQ(control1.size(), 1u);
  EXPECT_EQ(control0[0].value, 0x40404001u);
  EXPECT_EQ(control1[0].value, 0x40404001u);
  EXPECT_LT(control0[0].time, control1[0].time);

  std::optional<VirtualTime> firstSerdes, lastPcie, portValid, firstPll, lastPll;
  for (const zv::BusAccess &a : run.s->Trace()) {
    if (a.time < run.bootStart) continue;
    if (IsSerdes(a.address) && !firstSerdes) firstSerdes = a.time;
    if (a.address >= 0x148000000ULL && a.address < 0x148400000ULL) lastPcie = a.time;
    if (a.isWrite && a.address == kPortValid) portValid = a.time;
    if (a.address == kPllWord) {
      if (!firstPll) firstPll = a.time;
      lastPll = a.time;
    }
  }
  ASSERT_TRUE(firstSerdes && lastPcie && portValid && firstPll);
  EXPECT_LT(control1[0].time, *firstSerdes);  // the control words before any SerDes access
  const auto roce = run.Writes(ManagementController::kRoceWord);
  ASSERT_EQ(roce.size(), 1u);
  const auto usb = run.Writes(ManagementController::kUsbWord);
  ASSERT_FALSE(usb.empty());
  EXPECT_LT(roce[0].time, usb[0].time);       // the hand-over before the notifies
  EXPECT_LT(usb[0].time, *portValid);         // ... and the PCIe initialisation after them
  const auto finish = run.Writes(ManagementController::kFinishWord);
  ASSERT_EQ(finish.size(), 1u);
  EXPECT_GT(finish[0].time, *lastPcie);       // the finish word after the last PCIe access
  ASSERT_EQ(run.Mcu().FinishProtocols().size(), 1u);
  const VirtualTime protocol = run.Mcu().FinishProtocols()[0].time;
  EXPECT_GE(protocol, finish[0].time);        // then the protocol
  EXPECT_LT(protocol, *firstPll);             // and the PLL change last
  ExpectFinished(run);

  // The protocol, with no interface, from the image that stays loaded.
  zv::HandleDatabase &handles = run.s->GetPlatform().Handles();
  EXPECT_EQ(handles.HandlesWith(gIoInitFinishProtocolGuid).size(), 1u);
  VOID *interface = &handles;
  EXPECT_EQ(handles.LocateProtocol(&gIoInitFinishProtocolGuid, nullptr, &interface), EFI_SUCCESS);
  EXPECT_EQ(interface, nullptr);
  EXPECT_FALSE(run.s->Image(kImage)->unloaded);
}

TEST_F(DefaultBoard, ManagementControllerGetsItsImagesTheMacsAndOneSmc) {
  BringUp &run = *run_;
  const auto &handOvers = run.Mcu().HandOvers();
  ASSERT_EQ(handOvers.size(), 1u);
  const ManagementController::HandOver &h = handOvers[0];
  EXPECT_EQ(h.args[0], kSmcFunction);
  EXPECT_EQ(h.args[1], 0u);
  for (unsigned i = 4; i < 8; i++) EXPECT_EQ(h.args[i], 0u) << i;
  EXPECT_TRUE(h.firmwareMatches);
  EXPECT_TRUE(h.nclMatches);
  EXPECT_TRUE(h.problems.empty()) << h.problems.front();
  // The MACs are the EEPROM's factory records, read and left as they are.
  for (unsigned port = 0; port < 2; port++) {
    EXPECT_EQ(h.macs[port], EepromMac(run, port)) << port;
    EXPECT_EQ(h.macs[port], (std::array<uint8_t, 6>{0x02, 0x5A, 0x56, 0x17, 0x00, uint8_t(port)})) << port;
  }
  EXPECT_EQ(run.s->GetBoard().Soc().i2c.Eeprom()->Stats().writeCycles, 0u);
  // The RoCE word: the low half of the M7 buffer + 0x60000, the buffer below
  // 4 GiB; the NCL source select of socket 0.
  EXPECT_LT(h.args[2], 1ULL << 32);
  const auto roce = run.Writes(ManagementController::kRoceWord);
  ASSERT_EQ(roce.size(), 1u);
  EXPECT_EQ(roce[0].value, static_cast<uint32_t>(h.args[2] + 0x60000));
  EXPECT_LT(roce[0].time, h.time);
  EXPECT_EQ(run.s->GetBoard().Soc().sram->Read(0x200A0F87FE0ULL - zv::MailboxSram::kBase, 4), 0u);

  const std::string text = run.s->Serial().Text();
  size_t at = 0;
  for (const char *line : {"M7 CONFIG Start.", "M7Buffer location is (0x", "Config RoCEE DCQCN Start.........",
                           "RoceBaseAddr = (0x", "Config RoCEE DCQCN Done...", "S0 M7 firmware address = ",
                           "SetUsbControllerReg Start.", "DisableUnusedDevice Start.", "0x9401FF00 = 5555AAAA"}) {
    const size_t next = text.find(line, at);
    EXPECT_NE(next, std::string::npos) << line;
    if (next != std::string::npos) at = next;
  }
  EXPECT_TRUE(run.Logged("GetVariable Status : Not Found. "));  // the board has no OemConfig
}

TEST_F(DefaultBoard, NotifiesFinishUsbAndSataAndLinksTrain) {
  BringUp &run = *run_;
  // The USB word at registration, then per controller installed.
  const auto usb = run.Writes(ManagementController::kUsbWord);
  ASSERT_EQ(usb.size(), 3u);
  for (const auto &w : usb) EXPECT_EQ(w.value & 0x600u, 0x600u);

  // The SATA function: decoding on, the port fix-ups, the optical drive seen.
  zv::AhciController &ahci = *run.s->GetBoard().Soc().sata;
  EXPECT_EQ(SataCommand(run, 0x74) & 0x2, 0x2u);
  for (uint64_t reg : {0x144u, 0x1C4u}) EXPECT_EQ(ahci.Word(reg) & 0x20004000u, 0u) << reg;
  const std::pair<uint64_t, uint32_t> words[] = {{0xA0, 0x09411425}, {0xA4, 0x1F22D48B}, {0xAC, 0xA2355A1B},
                                                 {0x1F0, 0x20405000}, {0x1F8, 0x0010CC43}, {0x170, 0x20405000},
                                                 {0x178, 0x0010CC43}};
  for (const auto &[reg, value] : words) EXPECT_EQ(ahci.Word(reg), value) << reg;
  const zv::AhciController::PortHistory &port0 = run.s->GetBoard().Soc().sata->History(0);
  EXPECT_TRUE(port0.signatureAt.has_value());

  zv::PcieBlocks &blocks = run.s->GetBoard().Soc().pcieBlocks;
  for (unsigned port : {4u, 6u, 8u, 18u}) EXPECT_TRUE(blocks.LinkUp(port)) << port;
  EXPECT_FALSE(blocks.LinkUp(2));
}

// Of the board's PCI functions, the SATA function 74:03.0 and root port 3
// at 00:03.0 (bus 0 passes the bus test) are set up, once each, in the
// order the bus publishes them; root port 3's turn comes while the SATA
// function does not decode yet, so its fix-ups are lost and its wait finds
// the strap clear. Functions of other device numbers are left alone.
TEST_F(DefaultBoard, OnlyDeviceThreeOfTheSataBusesIsSetUp) {
  BringUp &run = *run_;
  const std::string text = run.s->Serial().Text();
  EXPECT_EQ(run.s->Serial().Count("START: address_0xd7418004"), 2u) << text;
  const size_t first = text.find("START: address_0xd7418004 [0x00100000]");
  const size_t second = text.find("START: address_0xd7418004 [0x00100002]");
  ASSERT_NE(first, std::string::npos) << text;
  ASSERT_NE(second, std::string::npos) << text;
  EXPECT_LT(first, second);

  zv::PcieRootComplex &pcie = *run.s->GetBoard().Soc().pcie;
  for (const char *name : {"SAS0", "SAS1"}) {
    EXPECT_EQ(pcie.Named(name)->Command() & 0x2, 0) << name << " (device 2 and 4 of bus 0x74)";
  }
  EXPECT_EQ(pcie.Named("SATA")->Command() & 0x2, 0x2);
  EXPECT_EQ(pcie.Named("root port 3")->Location(), (zv::PciLocation{0, 3, 0}));

  // Port 0's fix-up reads its word twice: all-ones in root port 3's turn
  // (nothing decodes there yet), the controller's own word in the SATA
  // function's.
  std::vector<uint64_t> reads;
  for (const zv::BusAccess &a : run.s->Trace()) {
    if (!a.isWrite && a.address == 0xA2010144) reads.push_back(a.value);
  }
  EXPECT_EQ(reads, (std::vector<uint64_t>{0xFFFFFFFF, 0}));

  // Each turn makes the fix-ups in their order: ports 0 and 1's vendor
  // words, the three controller words, then ports 1 and 0's words at +0x70
  // and +0x78.
  const std::vector<uint64_t> turn = {0xA2010144, 0xA20101C4, 0xA20100A0, 0xA20100A4, 0xA20100AC,
                                      0xA20101F0, 0xA20101F8, 0xA2010170, 0xA2010178};
  std::vector<uint64_t> steps;
  for (const zv::BusAccess &a : run.s->Trace()) {
    if (a.isWrite && std::find(turn.begin(), turn.end(), a.address) != turn.end()) steps.push_back(a.address);
  }
  std::vector<uint64_t> twoTurns = turn;
  twoTurns.insert(twoTurns.end(), turn.begin(), turn.end());
  EXPECT_EQ(steps, twoTurns);
}

TEST_F(DefaultBoard, CostsOfEachStepStayWithinTheirBounds) {
  BringUp &run = *run_;
  const json steps = run.Mcu().ReportJson()["steps"];
  ASSERT_FALSE(steps["traceOverflowed"].get<bool>());
  for (const char *step : {"serdes", "pcie", "pllChange", "sataNotify"}) {
    ASSERT_TRUE(steps[step].is_object()) << step;
    RecordProperty(std::string(step) + "Microseconds",
                   std::to_string(steps[step]["time"].get<uint64_t>() / zv::kMicrosecond));
    RecordProperty(std::string(step) + "Accesses", std::to_string(steps[step]["accesses"].get<uint64_t>()));
  }
  // The optical-drive wait: at most 90 ms and 20 s per linked port (two:
  // the optical drive and the disk).
  EXPECT_LT(steps["sataNotify"]["time"].get<uint64_t>(), 90 * zv::kMillisecond + 2 * 20 * zv::kSecond);
  // The PLL change: four handshakes of at most 100 ms each.
  EXPECT_LT(steps["pllChange"]["time"].get<uint64_t>(), 4 * 100 * zv::kMillisecond);
}

//
// OemConfig's byte 0x3B2 decides the SMC; anything that is not a readable
// record holding it counts as 1. The RoCE word is written either way.
//
struct OemCase {
  const char *name;
  std::optional<size_t> size;  // none: no variable
  uint8_t secure;
  size_t smcCalls;
  const char *message;
};
void PrintTo(const OemCase &c, std::ostream *os) { *os << c.name; }

class OemConfigByte : public ::testing::TestWithParam<OemCase> {};

TEST_P(OemConfigByte, DecidesTheSecureHandOver) {
  const OemCase &c = GetParam();
  Options setup;
  setup.stop = zv::Stage::Dispatch;
  if (c.size) {
    std::vector<uint8_t> data(*c.size, 0xA5);
    if (*c.size > OEM_CONFIG_M7_SECURE_CONFIG_ENABLE) data[OEM_CONFIG_M7_SECURE_CONFIG_ENABLE] = c.secure;
    setup.oemConfig = data;
  }
  BringUp run = Boot(Board(json::parse(R"({"variantWords": {"SRAM_MBX_PCIE_INIT_EN": {"value": "0x0"}}})")), setup);
  EXPECT_EQ(run.Mcu().HandOvers().size(), c.smcCalls);
  EXPECT_EQ(run.Writes(ManagementController::kRoceWord).size(), 1u);
  if (c.message != nullptr) {
    EXPECT_TRUE(run.Logged(c.message)) << run.s->Serial().Text();
  } else {
    EXPECT_FALSE(run.Logged("GetVariable Status"));
    EXPECT_FALSE(run.Logged("OemConfig holds"));
  }
  ExpectFinished(run);
}

INSTANTIATE_TEST_SUITE_P(Cases, OemConfigByte, ::testing::Values(
  OemCase{"Missing", std::nullopt, 0, 1, "GetVariable Status : Not Found. "},
  OemCase{"Larger", 1024, 0, 1, "GetVariable Status : Buffer Too Small. "},
  OemCase{"TooShort", 0x3B2, 0, 1, "OemConfig holds 946 bytes, no M7SecureConfigEnable. "},
  OemCase{"Zero", 1023, 0, 0, nullptr},
  OemCase{"One", 0x3B3, 1, 1, nullptr},
  OemCase{"Two", 1023, 2, 0, nullptr}),
  [](const ::testing::TestParamInfo<OemCase> &info) { return std::string(info.param.name); });

//
// Page allocations of the image failing: the M7 buffer below 4 GiB, then
// anywhere, then the NCL buffer. Runtime memory comes from the top of the
// board's DRAM, all of it below 4 GiB on the default board; with none free
// below 4 GiB, memory taken anywhere lies above it: a board whose own
// memory gives no room (runtime memory then comes from the host's, above
// 4 GiB) stands for that.
//
struct AllocationCase {
  const char *name;
  uint64_t skip, count;
  const char *message;
  bool m7Held, nclHeld, roceWritten;
  size_t smcCalls;
  bool noBoardMemory = false;
};
void PrintTo(const AllocationCase &c, std::ostream *os) { *os << c.name; }

class PageAllocationFails : public ::testing::TestWithParam<AllocationCase> {};

TEST_P(PageAllocationFails, EndsOnlyTheHandOver) {
  const AllocationCase &c = GetParam();
  Options setup;
  setup.failPages = {{c.skip, c.count}};
  BringUp run = Boot(c.noBoardMemory ? Board({{"memory", json::array()}}) : Board(), setup);
  EXPECT_TRUE(run.Logged(c.message)) << run.s->Serial().Text();
  EXPECT_EQ(run.Held(128).has_value(), c.m7Held);
  EXPECT_EQ(run.Held(16).has_value(), c.nclHeld);
  EXPECT_EQ(run.Writes(ManagementController::kRoceWord).size(), c.roceWritten ? 1u : 0u);
  EXPECT_EQ(run.Mcu().HandOvers().size(), c.smcCalls);
  if (const auto m7 = run.Held(128)) {
    // Whatever else failed, the buffer holds the firmware, 64 KiB aligned.
    EXPECT_EQ(m7->address % 0x10000, 0u);
    const std::vector<uint8_t> &image = run.Mcu().FirmwareImage();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), reinterpret_cast<const uint8_t *>(m7->address)));
  }
  for (const auto &h : run.Mcu().HandOvers()) EXPECT_TRUE(h.problems.empty()) << h.problems.front();
  ExpectFinished(run);
  EXPECT_TRUE(run.s->GetBoard().Soc().pcieBlocks.LinkUp(8));
}

INSTANTIATE_TEST_SUITE_P(Cases, PageAllocationFails, ::testing::Values(
  AllocationCase{"NoneBelow4GiB", 0, 1, "RoceBaseAddr above 4 GiB, RoCE base word not written", true, true, false, 1,
                 true},
  AllocationCase{"M7Buffer", 0, 2, "AllocateRuntimePages M7Buffer failed", false, false, false, 0},
  AllocationCase{"NclBuffer", 1, 1, "AllocateRuntimePages NclPtr failed", true, false, false, 0}),
  [](const ::testing::TestParamInfo<AllocationCase> &info) { return std::string(info.param.name); });

//
// The MAC EEPROM: an erased one gets generated addresses stored, which the
// next power-on reads back unchanged; an unreadable one gives addresses
// that are used but not stored.
//
TEST(IoBringUpMacs, ErasedEepromGetsAddressesThatStay) {
  Options setup;
  setup.stop = zv::Stage::Dispatch;
  const json erased = json::parse(R"({"devices": {"macEeprom": {"macAddresses": null}}})");
  BringUp first = Boot(Board(erased), setup);
  ASSERT_EQ(first.Mcu().HandOvers().size(), 1u);
  const auto macs = first.Mcu().HandOvers()[0].macs;
  EXPECT_EQ(macs[0], EepromMac(first, 0));
  EXPECT_EQ(macs[1], EepromMac(first, 1));
  EXPECT_NE(macs[0], macs[1]);

  setup.eeprom = first.s->GetBoard().Soc().i2c.Eeprom()->Contents();
  BringUp second = Boot(Board(erased), setup);
  ASSERT_EQ(second.Mcu().HandOvers().size(), 1u);
  EXPECT_EQ(second.Mcu().HandOvers()[0].macs, macs);
  EXPECT_EQ(second.s->GetBoard().Soc().i2c.Eeprom()->Stats().writeCycles, 0u);
}

TEST(IoBringUpMacs, UnreadableEepromStillGivesAddresses) {
  Options setup;
  setup.stop = zv::Stage::Dispatch;
  BringUp run = Boot(Board(json::parse(R"({"devices": {"macEeprom": {"faults": ["busy"]}}})")), setup);
  ASSERT_EQ(run.Mcu().HandOvers().size(), 1u);
  const auto &h = run.Mcu().HandOvers()[0];
  EXPECT_TRUE(h.problems.empty());
  EXPECT_NE(h.macs[0], (std::array<uint8_t, 6>{}));
  EXPECT_EQ(run.s->GetBoard().Soc().i2c.Eeprom()->Stats().writeCycles, 0u);
  ExpectFinished(run);
}

//
// Board variants and faults, each with what it changes; the bring-up always
// finishes.
//
struct VariantCase {
  const char *name;
  const char *patch;
  bool portValidWritten;
  std::vector<unsigned> linksUp, linksDown;
  const char *message;  // a line the run must show, or null
};
void PrintTo(const VariantCase &c, std::ostream *os) { *os << c.name; }

class Variants : public ::testing::TestWithParam<VariantCase> {};

TEST_P(Variants, BringUpFinishes) {
  const VariantCase &c = GetParam();
  BringUp run = Boot(Board(json::parse(c.patch)));
  bool portValid = false;
  for (const zv::BusAccess &a : run.s->Trace()) portValid |= a.isWrite && a.address == kPortValid && a.value != 0;
  EXPECT_EQ(portValid, c.portValidWritten);
  zv::PcieBlocks &blocks = run.s->GetBoard().Soc().pcieBlocks;
  for (unsigned port : c.linksUp) EXPECT_TRUE(blocks.LinkUp(port)) << port;
  for (unsigned port : c.linksDown) EXPECT_FALSE(blocks.LinkUp(port)) << port;
  if (c.message != nullptr) EXPECT_TRUE(run.Logged(c.message)) << run.s->Serial().Text();
  ASSERT_EQ(run.Mcu().HandOvers().size(), 1u);
  ExpectFinished(run);
  // No USB 2 host controller ever: the word set once, at registration.
  EXPECT_EQ(run.Writes(ManagementController::kUsbWord).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, Variants, ::testing::Values(
  VariantCase{"PcieInitDisabled", R"({"variantWords": {"SRAM_MBX_PCIE_INIT_EN": {"value": "0x0"}}})", false, {},
              {4, 6, 8, 18}, nullptr},
  VariantCase{"M2Pcie", R"({"devices": {"boardStatus": {"m2": "pcie"}}})", true, {2, 8}, {}, nullptr},
  VariantCase{"M2Sata", R"({"devices": {"boardStatus": {"m2": "sata"}}})", true, {8}, {2}, nullptr},
  VariantCase{"SataDisk", R"({"devices": {"sata": {"ports": [{"device": "disk"}, {"device": "none"}]}}})", true,
              {8}, {}, nullptr},
  VariantCase{"SataEmpty", R"({"devices": {"sata": {"ports": [{"device": "none"}, {"device": "none"}]}}})", true,
              {8}, {}, nullptr},
  VariantCase{"SerdesCalibrationTimesOut", R"({"devices": {"serdes": {"macros": {"6": {"faults": ["calibration-never"]}}}}})",
              true, {8}, {}, nullptr}),
  [](const ::testing::TestParamInfo<VariantCase> &info) { return std::string(info.param.name); });

//
// PCI I/O handles installed in one batch while the TPL is raised: the notify
// runs once and examines every one; only bus 0x74, 0xB4 or 0 with device 3
// gets memory decoding and the fix-ups.
//
TEST(IoBringUpPciIo, EveryHandleOfABatchIsExamined) {
  Options setup;
  setup.drivers = {kImage, "PciIoBatchProbe"};
  setup.stop = zv::Stage::Dispatch;
  BringUp run = Boot(Board(), setup);
  for (const char *line : {"PciIoBatchProbe: 74:03.0 located 1 enabled 200",
                           "PciIoBatchProbe: 74:02.0 located 1 enabled 0",
                           "PciIoBatchProbe: 00:03.0 located 1 enabled 200",
                           "PciIoBatchProbe: B4:03.1 located 1 enabled 200",
                           "PciIoBatchProbe: 10:03.0 located 1 enabled 0"}) {
    EXPECT_TRUE(run.Logged(line)) << line << "\n" << run.s->Serial().Text();
  }
}

// The SATA function on the other socket's bus: socket 0's controller is set
// up for it all the same.
TEST(IoBringUpPciIo, SataFunctionOnBusB4GetsSocket0sFixUps) {
  const std::string variant =
      (std::filesystem::path(zv::BoardConfig::DefaultPath()).parent_path() / "Variants/Q17-SataBusB4.json").string();
  BringUp run = Boot(zv::BoardConfig::Load(variant));
  zv::AhciController &ahci = *run.s->GetBoard().Soc().sata;
  EXPECT_EQ(SataCommand(run, 0xB4) & 0x2, 0x2u);
  EXPECT_EQ(ahci.Word(0x1F0), 0x20405000u);
  EXPECT_EQ(ahci.Word(0xA0), 0x09411425u);
}

//
// The unused-device step: the board's image (flag 0) leaves socket 1's word
// alone; an image built with the flag reads it and writes it back with bits
// 2 and 3 cleared, after the notifies' registration and before the PCIe
// initialisation. Socket 1 is absent here: the read gives all-ones.
//
TEST(IoBringUpUnusedDevice, OnlyAnImageBuiltWithTheFlagClearsTheBits) {
  for (const bool flag : {false, true}) {
    SCOPED_TRACE(flag ? "flag 1" : "flag 0");
    Options setup;
    setup.image = flag ? "IoBringUpDxeUnusedDevice" : kImage;
    setup.drivers = {setup.image};
    setup.stop = zv::Stage::Dispatch;
    BringUp run = Boot(Board(), setup);
    EXPECT_TRUE(run.Logged("DisableUnusedDevice Start."));
    std::vector<zv::BusAccess> word;
    std::optional<VirtualTime> firstPcie;  // the first root port made valid
    for (const zv::BusAccess &a : run.s->Trace()) {
      if (a.address == ManagementController::kUnusedDeviceWord) word.push_back(a);
      if (a.isWrite && a.address == kPortValid && a.value != 0 && !firstPcie) firstPcie = a.time;
    }
    const auto usb = run.Writes(ManagementController::kUsbWord);
    ASSERT_FALSE(usb.empty());
    ASSERT_TRUE(firstPcie.has_value());
    const auto recorded = run.Writes(ManagementController::kUnusedDeviceWord);
    if (!flag) {
      EXPECT_TRUE(word.empty());
      EXPECT_TRUE(recorded.empty());
    } else {
      ASSERT_EQ(word.size(), 2u);
      EXPECT_FALSE(word[0].isWrite);
      EXPECT_EQ(word[0].value, 0xFFFFFFFFu);
      EXPECT_TRUE(word[1].isWrite);
      EXPECT_EQ(word[1].value, 0xFFFFFFF3u);
      EXPECT_EQ(word[0].width, 4);
      EXPECT_GE(word[0].time, usb[0].time);
      EXPECT_LE(word[1].time, *firstPcie);
      ASSERT_EQ(recorded.size(), 1u);
      EXPECT_EQ(recorded[0].value, 0xFFFFFFF3u);
    }
    ExpectFinished(run);
  }
}

//
// make run: zvsim boots the default board with the flash description's
// images; the report carries the bring-up beside the other models' sections.
//
TEST(IoBringUpSimulator, DefaultBootReportsTheBringUp) {
  const std::string build = std::getenv("ZV_BUILD");
  const std::filesystem::path dir = zv::sim::TemporaryFolder("iobringup-report");
  const std::string report = (dir / "report.json").string();
  const std::vector<std::string> args = {"boot", "--images", build + "/Images", "--dispatch",
                                         build + "/gen/Flash.txt", "--report", report};
  std::FILE *out = std::tmpfile();
  const int status = zv::sim::Main(args, out, stderr);
  std::fclose(out);
  json r;
  {
    std::ifstream in(report);
    r = json::parse(in, nullptr, false);
  }
  std::filesystem::remove_all(dir);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(r["outcome"], "completed");
  const json &sections = r["sections"];
  for (const char *name : {"ioBringUp", "serdes", "pcieLinks", "sata", "cpuClock", "i2c"}) {
    EXPECT_TRUE(sections.contains(name)) << name;
  }
  const json &io = sections["ioBringUp"];
  ASSERT_EQ(io["handOvers"].size(), 1u);
  EXPECT_TRUE(io["handOvers"][0]["firmwareMatches"].get<bool>());
  EXPECT_TRUE(io["handOvers"][0]["nclMatches"].get<bool>());
  EXPECT_TRUE(io["handOvers"][0]["problems"].empty());
  EXPECT_EQ(io["finishProtocol"].size(), 1u);
  for (const char *step : {"serdes", "pcie", "pllChange", "sataNotify"}) {
    EXPECT_TRUE(io["steps"][step].is_object()) << step;
  }
  bool dispatched = false;
  for (const json &image : r["boots"].back()["images"]) {
    if (image["name"] == kImage) {
      dispatched = true;
      EXPECT_EQ(image["status"], "EFI_SUCCESS");
    }
  }
  EXPECT_TRUE(dispatched);
}

}  // namespace
