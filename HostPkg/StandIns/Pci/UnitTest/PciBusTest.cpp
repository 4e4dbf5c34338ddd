// The PCI bus stand-in on the host platform: what enumeration publishes, the
// PCI I/O members, the misuse that fails the run, and a driver bound at the
// connect stage.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <Core/Platform.h>
#include <Core/Scenario.h>
#include <IndustryStandard/AcpiResources.h>
#include <IndustryStandard/Pci.h>
#include <Protocol/PciEnumerationComplete.h>
#include <StandIns/Pci/PciBus.h>

namespace zv {
namespace {

using nlohmann::json;

// Builds a small PCI board from JSON, powers it on, and checks the bus from both sides: through
// EFI_PCI_IO_PROTOCOL as a driver sees it, and through PciFunction and the BAR models as the
// hardware sees it. PciBusTest connects the platform by hand and keeps the probe function's device
// and protocol for its tests. The PciProbeTest cases run a whole Scenario instead and judge it by
// the serial log or the failure text. Both ways need AttachDmaEngine to run before the connect
// step, because the probe's JSON gives BAR 1 no model of its own. Misuse shows up as a
// PlatformFailure, or as a boot that returns false.
constexpr uint64_t kPages = 1;

// BAR 1 has a size but no model, since AttachDmaEngine supplies one. BAR 2 is 64 bits wide and so
// takes slot 3 as well, which is why the next BAR has index 4 and why the tests treat BAR 3 as no
// BAR of its own.
json ProbeFunction(const char *deviceId) {
  return {{"name", "probe"}, {"behind", "port"}, {"device", 0}, {"function", 0}, {"vendorId", "0x5A56"},
          {"deviceId", deviceId}, {"classCode", "0xFF0000"},
          {"bars",
           json::array({{{"index", 0}, {"size", "0x10000"}, {"model", "ram"}},
                        {{"index", 1}, {"size", "0x1000"}},
                        {{"index", 2}, {"type", "mem64"}, {"size", "0x100000"}, {"prefetchable", true},
                         {"model", "ram"}},
                        {{"index", 4}, {"type", "io"}, {"size", "0x20"}, {"model", "ram"}}})}};
}

// The argument becomes the probe's device ID, which PciProbe reads as its mode. The probe names no
// bus, only the port it sits behind, so its address 01:00.0 comes from enumeration. The sata
// function sits on bus 0x74 under the second root, so paths and windows are tested across two
// roots.
BoardConfig PciBoard(const char *probeDeviceId = "0x0F00") {
  json functions = json::array(
      {{{"name", "port"}, {"bus", 0}, {"device", 1}, {"function", 0}, {"header", "bridge"}, {"vendorId", "0x5A56"},
        {"deviceId", "0x0C01"}, {"classCode", "0x060400"}},
       ProbeFunction(probeDeviceId),
       {{"name", "sata"}, {"bus", "0x74"}, {"device", 3}, {"function", 0}, {"vendorId", "0x5A56"},
        {"deviceId", "0x0A01"}, {"classCode", "0x010601"},
        {"bars", json::array({{{"index", 5}, {"size", "0x8000"}, {"model", "ram"}}})}}});
  // The bus ranges leave a gap: 0 to 0x3F belongs to UID 0, and 0x74 to 0x75 to UID 1.
  json roots = json::array({{{"uid", 0}, {"busBase", 0}, {"busLimit", "0x3F"}},
                            {{"uid", 1}, {"busBase", "0x74"}, {"busLimit", "0x75"}}});
  return BoardConfig(json{{"name", "pci board"}, {"pci", {{"rootBridges", roots}, {"functions", functions}}}});
}

// The probe's DMA engine (see PciProbe.cpp): host memory to and from BAR 0.
class DmaEngine : public RamModel {
 public:
  // The register block is 0x1000 bytes, the size the JSON gives BAR 1.
  explicit DmaEngine(PciFunction &function) : RamModel(0x1000), function_(function) {}
  void Write(uint64_t offset, unsigned width, uint64_t value) override {
    // The value is stored first, whatever the offset, so address, BAR offset and length are plain
    // registers that the trigger reads back later. They must be written before 0x10. RunDma in the
    // driver meets this by writing five dwords upward from 0, so the trigger comes last.
    RamModel::Write(offset, width, value);
    if (offset != 0x10) {
      return;
    }
    uint64_t address = Read(0, 4) | Read(4, 4) << 32;
    uint64_t barOffset = Read(8, 4);
    size_t length = Read(0xC, 4);
    std::vector<uint8_t> data(length);
    Model &bar0 = *function_.BarModel(0);
    // Only 1 means host to BAR 0; any other value written to the trigger copies from BAR 0 to the
    // host. With offset 0x1000 and length 256, a 1 fills BAR 0 bytes 0x1000 to 0x10FF.
    if (value == 1) {
      // Host memory is reached through the function, not by pointer, so the bus's mapping checks
      // apply. An unmapped address fails the run here, inside the driver's own register write.
      function_.DmaRead(address, data.data(), length);
      for (size_t i = 0; i < length; i++) {
        bar0.Write(barOffset + i, 1, data[i]);
      }
    } else {
      for (size_t i = 0; i < length; i++) {
        data[i] = static_cast<uint8_t>(bar0.Read(barOffset + i, 1));
      }
      function_.DmaWrite(address, data.data(), length);
    }
  }

 private:
  PciFunction &function_;
};

// The engine keeps a reference to the function it is attached to, so it must not be used after
// that function is gone.
void AttachDmaEngine(Board &board) {
  PciFunction &probe = *board.Soc().pcie->Named("probe");
  probe.SetBarModel(1, std::make_shared<DmaEngine>(probe));
}

// The platform is built on the board, so board must stay declared before it: members are
// constructed in this order and destroyed in reverse. The two pointers are null until SetUp has
// run.
struct PciBusTest : ::testing::Test {
  Board board{PciBoard()};
  Platform platform{board};
  PciIoDevice *probe = nullptr;
  EFI_PCI_IO_PROTOCOL *io = nullptr;

  void SetUp() override {
    platform.PowerOn();
    AttachDmaEngine(board);
    platform.ConnectAll();
    // The probe can be looked up by bus 1 only now, because the bridge has no bus number behind it
    // before enumeration.
    probe = PciBus(platform).Find({1, 0, 0});
    ASSERT_NE(probe, nullptr);
    io = &probe->protocol;
  }
  // With the default argument, I/O decoding, memory decoding and bus mastering all go on. Tests
  // that check the command register itself pass their own set or do not call it.
  void Enable(uint64_t attributes = EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_IO |
                                    EFI_PCI_IO_ATTRIBUTE_BUS_MASTER) {
    ASSERT_EQ(io->Attributes(io, EfiPciIoAttributeOperationEnable, attributes, nullptr), EFI_SUCCESS);
  }
  // Goes straight to the model, past PCI I/O and its checks, so a test can prepare or inspect BAR
  // contents independently of the call under test.
  Model &Bar(unsigned index) { return *probe->function->BarModel(index); }
  // Runs a step that must fail the run; the failure's text.
  std::string Failure(const std::function<void()> &step) {
    // Only PlatformFailure is caught; any other exception leaves the helper. The text for a step
    // that did not fail contains none of the messages the misuse cases look for, so such a step
    // fails its check.
    try {
      step();
    } catch (const PlatformFailure &failure) {
      return failure.what();
    }
    return "(no failure)";
  }
};

// Walks the path node by node: one ACPI root node, then PCI nodes from the root downward, then the
// end node. The checks are EXPECTs because gtest's ASSERT macros cannot be used in a function that
// returns a value.
std::vector<std::pair<uint8_t, uint8_t>> PciNodes(EFI_DEVICE_PATH_PROTOCOL *path, UINT32 *rootUid) {
  std::vector<std::pair<uint8_t, uint8_t>> nodes;
  auto *bytes = reinterpret_cast<uint8_t *>(path);
  EXPECT_EQ(bytes[0], ACPI_DEVICE_PATH);
  ACPI_HID_DEVICE_PATH root;
  // Copied out because device path nodes are packed and carry no alignment promise.
  std::memcpy(&root, bytes, sizeof root);
  EXPECT_EQ(root.HID, EISA_PNP_ID(0x0A03));
  *rootUid = root.UID;
  bytes += sizeof root;
  while (bytes[0] == HARDWARE_DEVICE_PATH && bytes[1] == HW_PCI_DP) {
    nodes.push_back({bytes[5], bytes[4]});  // device, function
    bytes += sizeof(PCI_DEVICE_PATH);
  }
  EXPECT_EQ(bytes[0], END_DEVICE_PATH_TYPE);
  return nodes;
}

TEST_F(PciBusTest, EnumerationPublishesEveryFunctionUnderItsRoot) {
  UINTN count = 0;
  EFI_HANDLE *handles = nullptr;
  ASSERT_EQ(platform.BootServices()->LocateHandleBuffer(ByProtocol, &gEfiPciIoProtocolGuid, nullptr, &count,
                                                        &handles),
            EFI_SUCCESS);
  // The bridge counts too: port, probe and sata each carry PCI I/O.
  EXPECT_EQ(count, 3u);
  platform.BootServices()->FreePool(handles);
  VOID *complete = nullptr;
  EXPECT_EQ(platform.BootServices()->LocateProtocol(&gEfiPciEnumerationCompleteProtocolGuid, nullptr, &complete),
            EFI_SUCCESS);

  struct Expect {
    PciLocation location;
    UINT32 root;
    std::vector<std::pair<uint8_t, uint8_t>> nodes;
  } expected[] = {{{0, 1, 0}, 0, {{1, 0}}}, {{1, 0, 0}, 0, {{1, 0}, {0, 0}}}, {{0x74, 3, 0}, 1, {{3, 0}}}};
  for (const Expect &e : expected) {
    PciIoDevice *device = PciBus(platform).Find(e.location);
    ASSERT_NE(device, nullptr) << e.location.Text();
    EFI_DEVICE_PATH_PROTOCOL *path = nullptr;
    ASSERT_EQ(platform.BootServices()->HandleProtocol(device->handle, &gEfiDevicePathProtocolGuid,
                                                      reinterpret_cast<VOID **>(&path)),
              EFI_SUCCESS);
    // No root on the board has UID 99, so a value left unset cannot pass for a match.
    UINT32 uid = 99;
    EXPECT_EQ(PciNodes(path, &uid), e.nodes) << e.location.Text();
    EXPECT_EQ(uid, e.root);
  }

  // The bridge got bus 1; the BARs lie in the board's windows, aligned to
  // their size, inside the bridge's windows.
  PciFunction &port = *board.Soc().pcie->Named("port");
  // From the low byte up, the register holds the primary, secondary and subordinate bus: 0, 1 and
  // 1. The mask drops the fourth byte, which is not a bus number.
  EXPECT_EQ(port.ConfigRead(0x18, 4) & 0xFFFFFF, 0x010100u);
  // Bits 15:4 of the register are address bits 31:20, so windows come in 1 MB steps and the limit
  // has its low 20 bits set. A limit register of 0xE010 stands for 0xE01FFFFF.
  uint64_t memoryBase = (port.ConfigRead(0x20, 2) & 0xFFF0) << 16;
  uint64_t memoryLimit = ((port.ConfigRead(0x22, 2) & 0xFFF0) << 16) | 0xFFFFF;
  // Bits 7:4 are address bits 15:12, which gives 4 KB steps: 0x10 in both registers means 0x1000
  // to 0x1FFF.
  uint64_t ioBase = (port.ConfigRead(0x1C, 1) & 0xF0) << 8;
  uint64_t ioLimit = ((port.ConfigRead(0x1D, 1) & 0xF0) << 8) | 0xFFF;
  // BAR 3 is left out because it holds the upper half of BAR 2's address.
  for (unsigned i : {0u, 1u, 2u, 4u}) {
    uint64_t address = probe->function->BarAddress(i);
    uint64_t size = probe->bars[i].size;
    EXPECT_EQ(size, probe->function->Bar(i).size) << "BAR " << i;
    EXPECT_EQ(address % size, 0u) << "BAR " << i;
    if (i == 4) {
      EXPECT_GE(address, 0x1000u);
      EXPECT_TRUE(address >= ioBase && address + size - 1 <= ioLimit) << Hex(address);
    } else {
      // The board's window ends at 0xEFFF0000. BAR 2 is held to the same limits although it is
      // 64-bit and prefetchable, so it too must lie below 4 GB and in the bridge's plain memory
      // window.
      EXPECT_TRUE(address >= 0xE0000000 && address + size <= 0xE0000000 + 0xFFF0000) << Hex(address);
      EXPECT_TRUE(address >= memoryBase && address + size - 1 <= memoryLimit) << Hex(address);
    }
  }
  uint64_t sataBar = PciBus(platform).Find({0x74, 3, 0})->function->BarAddress(5);
  // The sata function is not behind the bridge, so its 0x8000 bytes must lie wholly below or
  // wholly above the bridge's window.
  EXPECT_TRUE(sataBar >= 0xE0000000 && (sataBar + 0x8000 <= memoryBase || sataBar > memoryLimit)) << Hex(sataBar);
  // Functions start with decoding off; drivers enable what they use.
  EXPECT_EQ(probe->function->Command() & 7, 0);
}

// A BAR the earlier stage assigned stays where it is, outside the windows;
// the function's other BAR and the other functions are placed around it.
TEST(PciBusEarlierStageTest, AssignedBarIsKept) {
  BoardConfig config = PciBoard();
  // The function has to be added before the Board is built, since the configuration is moved into
  // it. BAR 5 comes with an address, far below the 0xE0000000 window; BAR 0 has none and must be
  // placed.
  config.Json()["pci"]["functions"].push_back(
      {{"name", "fixed"}, {"bus", "0x74"}, {"device", 5}, {"function", 0}, {"vendorId", "0x5A56"},
       {"deviceId", "0x0A02"}, {"classCode", "0x010601"},
       {"bars", json::array({{{"index", 0}, {"size", "0x2000"}, {"model", "ram"}},
                             {{"index", 5}, {"size", "0x1000"}, {"address", "0xA2010000"}, {"whenOff", "ones"},
                              {"model", "ram"}}})}});
  Board board{std::move(config)};
  Platform platform{board};
  platform.PowerOn();
  AttachDmaEngine(board);
  platform.ConnectAll();
  PciIoDevice *fixed = PciBus(platform).Find({0x74, 5, 0});
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->bars[5].size, 0x1000u) << "sized like any BAR";
  EXPECT_EQ(fixed->function->BarAddress(5), 0xA2010000u);
  const uint64_t placed = fixed->function->BarAddress(0);
  const uint64_t sata = PciBus(platform).Find({0x74, 3, 0})->function->BarAddress(5);
  EXPECT_TRUE(placed >= 0xE0000000 && placed % 0x2000 == 0) << Hex(placed);
  // Either order of the two BARs is accepted; what counts is that [placed, placed + 0x2000) and
  // [sata, sata + 0x8000) do not overlap.
  EXPECT_TRUE(placed + 0x2000 <= sata || sata + 0x8000 <= placed) << Hex(placed) << " " << Hex(sata);

  // Through PCI I/O, offset 0 of BAR 5 is the kept address, once decoding.
  EFI_PCI_IO_PROTOCOL *io = &fixed->protocol;
  ASSERT_EQ(io->Attributes(io, EfiPciIoAttributeOperationEnable, EFI_PCI_IO_ATTRIBUTE_MEMORY, nullptr), EFI_SUCCESS);
  UINT32 value = 0x5A5A1234;
  ASSERT_EQ(io->Mem.Write(io, EfiPciIoWidthUint32, 5, 0x10, 1, &value), EFI_SUCCESS);
  EXPECT_EQ(board.GetBus().Read(0xA2010010, 4), 0x5A5A1234u);
}

TEST_F(PciBusTest, MemAndIoMoveAsTheirWidthsSay) {
  Enable();
  struct Case {
    const char *what;
    EFI_PCI_IO_PROTOCOL_WIDTH width;
    UINTN count;
    std::vector<uint8_t> buffer;
    // The FIFO case keeps writing to one address, so of the words 1,2 and 3,4 only the last stays.
    // The fill case passes a single dword for a count of 2. A trailing 0 shows that nothing was
    // written past the expected end.
    std::vector<uint8_t> bar;  // BAR bytes 0x100.. after the write
  } cases[] = {
      {"bytes", EfiPciIoWidthUint8, 3, {1, 2, 3}, {1, 2, 3, 0}},
      {"FIFO of words", EfiPciIoWidthFifoUint16, 2, {1, 2, 3, 4}, {3, 4, 0, 0}},
      {"fill of dwords", EfiPciIoWidthFillUint32, 2, {1, 2, 3, 4}, {1, 2, 3, 4, 1, 2, 3, 4, 0}},
      {"qwords", EfiPciIoWidthUint64, 1, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8, 0}},
  };
  for (Case &c : cases) {
    // Clears what the case before left; the longest write is 8 bytes, well inside these 16.
    for (unsigned i = 0; i < 16; i++) {
      Bar(0).Write(0x100 + i, 1, 0);
    }
    ASSERT_EQ(io->Mem.Write(io, c.width, 0, 0x100, c.count, c.buffer.data()), EFI_SUCCESS) << c.what;
    for (size_t i = 0; i < c.bar.size(); i++) {
      EXPECT_EQ(Bar(0).Read(0x100 + i, 1), c.bar[i]) << c.what << " byte " << i;
    }
  }
  uint8_t back[4] = {};
  // The qwords case left 1 to 8 at 0x100, so 0x101 holds 2. A FIFO read returns that byte three
  // times, where a normal read would put 4 in back[2].
  ASSERT_EQ(io->Mem.Read(io, EfiPciIoWidthFifoUint8, 0, 0x101, 3, back), EFI_SUCCESS);
  EXPECT_EQ(back[0], 2);
  EXPECT_EQ(back[2], 2);
  uint16_t port = 0x1234;
  // 0x1E is the last word that fits the 0x20-byte I/O BAR.
  ASSERT_EQ(io->Io.Write(io, EfiPciIoWidthUint16, 4, 0x1E, 1, &port), EFI_SUCCESS);
  EXPECT_EQ(Bar(4).Read(0x1E, 2), 0x1234u);
  ASSERT_EQ(io->Io.Read(io, EfiPciIoWidthUint16, 4, 0x1E, 1, &port), EFI_SUCCESS);

  // CopyMem with the ranges overlapping either way.
  for (unsigned i = 0; i < 8; i++) {
    Bar(0).Write(0x200 + i, 1, i + 1);
  }
  // The destination comes before the source. Bytes 1 to 8 become 1,2,1,2,3,4,7,8; a plain forward
  // copy would read bytes it had just overwritten and give 1,2,1,2,1,2,7,8.
  ASSERT_EQ(io->CopyMem(io, EfiPciIoWidthUint8, 0, 0x202, 0, 0x200, 4), EFI_SUCCESS);
  EXPECT_EQ(Bar(0).Read(0x200, 8), 0x0807040302010201u);
  // Now the destination lies below the source: 2,1,2,3 moves down one byte and gives
  // 2,1,2,3,3,4,7,8.
  ASSERT_EQ(io->CopyMem(io, EfiPciIoWidthUint8, 0, 0x200, 0, 0x201, 4), EFI_SUCCESS);
  EXPECT_EQ(Bar(0).Read(0x200, 8), 0x0807040303020102u);

  // What the caller gets wrong comes back as a status.
  struct Refusal {
    const char *what;
    EFI_STATUS status;
    EFI_STATUS expect;
  } refusals[] = {
      {"width past the last", io->Mem.Read(io, EfiPciIoWidthMaximum, 0, 0, 1, back), EFI_INVALID_PARAMETER},
      {"no buffer", io->Mem.Read(io, EfiPciIoWidthUint8, 0, 0, 1, nullptr), EFI_INVALID_PARAMETER},
      {"upper half of a 64-bit BAR", io->Mem.Read(io, EfiPciIoWidthUint8, 3, 0, 1, back), EFI_UNSUPPORTED},
      {"Mem on an I/O BAR", io->Mem.Read(io, EfiPciIoWidthUint8, 4, 0, 1, back), EFI_UNSUPPORTED},
      {"Io on a memory BAR", io->Io.Read(io, EfiPciIoWidthUint8, 0, 0, 1, back), EFI_UNSUPPORTED},
      {"BAR 6", io->Mem.Read(io, EfiPciIoWidthUint8, 6, 0, 1, back), EFI_UNSUPPORTED},
      {"CopyMem with a FIFO width", io->CopyMem(io, EfiPciIoWidthFifoUint8, 0, 0, 0, 8, 1), EFI_INVALID_PARAMETER},
  };
  // The calls have already run, in order, while the array was initialized; the loop only compares
  // their results.
  for (const Refusal &r : refusals) {
    EXPECT_EQ(r.status, r.expect) << r.what;
  }
}

TEST_F(PciBusTest, ConfigSpaceAndPolling) {
  uint64_t header = 0;
  ASSERT_EQ(io->Pci.Read(io, EfiPciIoWidthUint64, 0, 1, &header), EFI_SUCCESS);
  // Vendor ID in the low word, device ID in the high one.
  EXPECT_EQ(header & 0xFFFFFFFF, 0x0F005A56u);
  uint32_t words[16];
  EXPECT_EQ(io->Pci.Read(io, EfiPciIoWidthUint32, 0, 16, words), EFI_SUCCESS);
  // Class code 0xFF0000 sits above a revision byte of 0.
  EXPECT_EQ(words[2], 0xFF000000u);
  // The first dword would fit, but the second starts at 0x1000, past the 4 KB configuration space.
  // The next call is refused because offset 2 is not aligned to a dword.
  EXPECT_EQ(io->Pci.Read(io, EfiPciIoWidthUint32, 0xFFC, 2, words), EFI_UNSUPPORTED);
  EXPECT_EQ(io->Pci.Read(io, EfiPciIoWidthUint32, 0x2, 1, words), EFI_UNSUPPORTED);
  // Decoding is switched on by a raw register write here instead of Attributes, and the PollMem
  // calls below depend on it.
  uint16_t command = EFI_PCI_COMMAND_MEMORY_SPACE;
  ASSERT_EQ(io->Pci.Write(io, EfiPciIoWidthUint16, PCI_COMMAND_OFFSET, 1, &command), EFI_SUCCESS);
  EXPECT_TRUE(probe->function->Decodes(0));

  // PollMem: a match at once, none within the delay (the clock moves by
  // it), and a single read with no delay.
  UINT64 result = 0;
  Bar(0).Write(0x40, 4, 0x81);
  EXPECT_EQ(io->PollMem(io, EfiPciIoWidthUint32, 0, 0x40, 0x80, 0x80, 10000, &result), EFI_SUCCESS);
  // The result is the whole value read, not the masked one: 0x81 & 0x80 matched 0x80.
  EXPECT_EQ(result, 0x81u);
  VirtualTime before = board.GetClock().Now();
  EXPECT_EQ(io->PollMem(io, EfiPciIoWidthUint32, 0, 0x40, 0x80, 0, 10000, &result), EFI_TIMEOUT);
  EXPECT_GE(board.GetClock().Now() - before, 10000u);
  // With a delay of 0 the call succeeds although the value does not match, so a caller has to look
  // at the result.
  EXPECT_EQ(io->PollMem(io, EfiPciIoWidthUint32, 0, 0x40, 0x80, 0, 0, &result), EFI_SUCCESS);
  EXPECT_EQ(io->PollMem(io, EfiPciIoWidthUint32, 0, 0x40, 0x80, 0, 0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(io->PollMem(io, EfiPciIoWidthFifoUint32, 0, 0x40, 0x80, 0, 0, &result), EFI_INVALID_PARAMETER);

  UINTN segment = 9, bus = 9, device = 9, function = 9;
  ASSERT_EQ(io->GetLocation(io, &segment, &bus, &device, &function), EFI_SUCCESS);
  EXPECT_EQ(std::vector<UINTN>({segment, bus, device, function}), std::vector<UINTN>({0, 1, 0, 0}));
  EXPECT_EQ(io->GetLocation(io, &segment, nullptr, &device, &function), EFI_INVALID_PARAMETER);
}

TEST_F(PciBusTest, AttributesReachTheCommandRegister) {
  UINT64 supports = 0;
  ASSERT_EQ(io->Attributes(io, EfiPciIoAttributeOperationSupported, 0, &supports), EFI_SUCCESS);
  EXPECT_EQ(supports & EFI_PCI_DEVICE_ENABLE, static_cast<UINT64>(EFI_PCI_DEVICE_ENABLE));
  EXPECT_EQ(supports & EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY, 0u);  // no display controller
  EXPECT_EQ(io->Attributes(io, EfiPciIoAttributeOperationEnable, EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY, nullptr),
            EFI_UNSUPPORTED);
  Enable(EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER);
  // Memory decoding is bit 1 and bus mastering bit 2, so 2 + 4 = 6. Disabling the latter leaves 2.
  EXPECT_EQ(probe->function->Command() & 7, 6);
  ASSERT_EQ(io->Attributes(io, EfiPciIoAttributeOperationDisable, EFI_PCI_IO_ATTRIBUTE_BUS_MASTER, nullptr),
            EFI_SUCCESS);
  UINT64 current = 0;
  ASSERT_EQ(io->Attributes(io, EfiPciIoAttributeOperationGet, 0, &current), EFI_SUCCESS);
  EXPECT_EQ(current, static_cast<UINT64>(EFI_PCI_IO_ATTRIBUTE_MEMORY));
  EXPECT_EQ(probe->function->Command() & 7, 2);
  // Set replaces the whole set where Enable adds to it: memory decoding goes off and only bit 0,
  // I/O, remains.
  ASSERT_EQ(io->Attributes(io, EfiPciIoAttributeOperationSet, EFI_PCI_IO_ATTRIBUTE_IO, nullptr), EFI_SUCCESS);
  EXPECT_EQ(probe->function->Command() & 7, 1);
  EXPECT_EQ(io->Attributes(io, EfiPciIoAttributeOperationGet, 0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(io->Attributes(io, EfiPciIoAttributeOperationMaximum, 0, &current), EFI_INVALID_PARAMETER);

  // BAR 2: one QWORD address space descriptor and the end tag.
  VOID *resources = nullptr;
  ASSERT_EQ(io->GetBarAttributes(io, 2, &supports, &resources), EFI_SUCCESS);
  EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR descriptor;
  std::memcpy(&descriptor, resources, sizeof descriptor);
  // The length 0x2B leaves out the tag byte and the two length bytes, so the descriptor takes 46
  // bytes and the end tag follows directly. Granularity is 64 because BAR 2 is a 64-bit BAR.
  std::vector<uint64_t> fields{descriptor.Desc, descriptor.Len, descriptor.ResType, descriptor.AddrSpaceGranularity,
                               descriptor.AddrRangeMin, descriptor.AddrLen};
  EXPECT_EQ(fields, (std::vector<uint64_t>{ACPI_ADDRESS_SPACE_DESCRIPTOR, 0x2B, ACPI_ADDRESS_SPACE_TYPE_MEM, 64,
                                           probe->function->BarAddress(2), 0x100000}));
  EXPECT_EQ(static_cast<uint8_t *>(resources)[sizeof descriptor], ACPI_END_TAG_DESCRIPTOR);
  EXPECT_EQ(supports, static_cast<UINT64>(EFI_PCI_IO_ATTRIBUTE_MEMORY_WRITE_COMBINE |
                                          EFI_PCI_IO_ATTRIBUTE_MEMORY_CACHED));
  // The descriptor list is a pool allocation that the caller has to free.
  platform.BootServices()->FreePool(resources);
  EXPECT_EQ(io->GetBarAttributes(io, 5, &supports, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(io->GetBarAttributes(io, 0, nullptr, nullptr), EFI_INVALID_PARAMETER);

  UINT64 offset = 0x1000, length = 0x1000;
  EXPECT_EQ(io->SetBarAttributes(io, EFI_PCI_IO_ATTRIBUTE_MEMORY_CACHED, 2, &offset, &length), EFI_SUCCESS);
  EXPECT_EQ(io->SetBarAttributes(io, EFI_PCI_IO_ATTRIBUTE_MEMORY_CACHED, 0, &offset, &length), EFI_UNSUPPORTED);
  // The offset is still 0x1000, so a length equal to the whole BAR now runs 0x1000 past its end.
  length = 0x100000;
  EXPECT_EQ(io->SetBarAttributes(io, 0, 2, &offset, &length), EFI_UNSUPPORTED);
  EXPECT_EQ(io->SetBarAttributes(io, 0, 2, nullptr, &length), EFI_INVALID_PARAMETER);
}

TEST_F(PciBusTest, DmaBuffersFollowTheRules) {
  Enable();
  VOID *buffer = nullptr;
  EXPECT_EQ(io->AllocateBuffer(io, AllocateAnyPages, EfiLoaderData, kPages, &buffer, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(io->AllocateBuffer(io, AllocateAnyPages, EfiBootServicesData, kPages, &buffer,
                               EFI_PCI_IO_ATTRIBUTE_BUS_MASTER),
            EFI_UNSUPPORTED);
  ASSERT_EQ(io->AllocateBuffer(io, AllocateAnyPages, EfiBootServicesData, kPages, &buffer, 0), EFI_SUCCESS);
  UINTN bytes = 64;
  EFI_PHYSICAL_ADDRESS device = 0;
  VOID *mapping = nullptr;
  ASSERT_EQ(io->Map(io, EfiPciIoOperationBusMasterCommonBuffer, buffer, &bytes, &device, &mapping), EFI_SUCCESS);
  EXPECT_EQ(device, reinterpret_cast<uint64_t>(buffer));  // no IOMMU: device addresses are processor addresses
  std::memset(buffer, 0x5A, 64);
  uint8_t data[64];
  // Plays the device's part: the read succeeds because the range is covered by the mapping made
  // above.
  probe->function->DmaRead(device, data, sizeof data);
  EXPECT_EQ(data[63], 0x5A);
  // The refused Map must leave the earlier mapping token alone, since the Unmap two lines down
  // still relies on it.
  EXPECT_EQ(io->Map(io, EfiPciIoOperationMaximum, buffer, &bytes, &device, &mapping), EFI_INVALID_PARAMETER);
  EXPECT_EQ(io->Unmap(io, reinterpret_cast<VOID *>(&bytes)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(io->Unmap(io, mapping), EFI_SUCCESS);
  EXPECT_EQ(io->Unmap(io, mapping), EFI_INVALID_PARAMETER);
  // The page count must match the allocation. A refused free leaves the buffer allocated, so the
  // correct call after it succeeds once and only once.
  EXPECT_EQ(io->FreeBuffer(io, kPages + 1, buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(io->FreeBuffer(io, kPages, buffer), EFI_SUCCESS);
  EXPECT_EQ(io->FreeBuffer(io, kPages, buffer), EFI_INVALID_PARAMETER);
}

// The misuse a driver may get away with on a lenient platform fails the run
// here, with what went wrong named.
TEST(PciBusMisuseTest, FailsTheRun) {
  struct Case {
    const char *what;
    std::function<void(PciBusTest &)> step;
    const char *message;
  } cases[] = {
      {"memory decoding off",
       [](PciBusTest &t) {
         UINT32 word;
         t.io->Mem.Read(t.io, EfiPciIoWidthUint32, 0, 0, 1, &word);
       },
       "decoding is off"},
      {"a read one dword past BAR 0",
       [](PciBusTest &t) {
         t.Enable();
         UINT32 word;
         t.io->Mem.Read(t.io, EfiPciIoWidthUint32, 0, 0x10000, 1, &word);
       },
       "outside the BAR"},
      {"a fill that runs past the BAR",
       [](PciBusTest &t) {
         t.Enable();
         UINT32 word = 0;
         // Five dwords from 0xFFF0 end at 0x10004, so only the fifth lies outside the 0x10000-byte
         // BAR.
         t.io->Mem.Write(t.io, EfiPciIoWidthFillUint32, 0, 0xFFF0, 5, &word);
       },
       "outside the BAR"},
      {"DMA from a buffer never mapped",
       [](PciBusTest &t) {
         t.Enable();
         VOID *pool = nullptr;
         t.platform.BootServices()->AllocatePool(EfiBootServicesData, 64, &pool);
         uint8_t data[64];
         t.probe->function->DmaRead(reinterpret_cast<uint64_t>(pool), data, sizeof data);
       },
       "has not mapped"},
      {"DMA after Unmap",
       [](PciBusTest &t) {
         t.Enable();
         VOID *pool = nullptr;
         t.platform.BootServices()->AllocatePool(EfiBootServicesData, 64, &pool);
         UINTN bytes = 64;
         EFI_PHYSICAL_ADDRESS device;
         VOID *mapping;
         t.io->Map(t.io, EfiPciIoOperationBusMasterRead, pool, &bytes, &device, &mapping);
         t.io->Unmap(t.io, mapping);
         uint8_t data[64];
         // The address itself still points to allocated pool memory; what is gone is the mapping.
         t.probe->function->DmaRead(device, data, sizeof data);
       },
       "has not mapped"},
      {"DMA into a buffer mapped for the device to read",
       [](PciBusTest &t) {
         t.Enable();
         VOID *pool = nullptr;
         t.platform.BootServices()->AllocatePool(EfiBootServicesData, 64, &pool);
         UINTN bytes = 64;
         EFI_PHYSICAL_ADDRESS device;
         VOID *mapping;
         t.io->Map(t.io, EfiPciIoOperationBusMasterRead, pool, &bytes, &device, &mapping);
         uint8_t data[64] = {};
         // BusMasterRead is named from the device's side, so only DmaRead agrees with this
         // mapping.
         t.probe->function->DmaWrite(device, data, sizeof data);
       },
       "other direction"},
      {"a common buffer from pool",
       [](PciBusTest &t) {
         VOID *pool = nullptr;
         t.platform.BootServices()->AllocatePool(EfiBootServicesData, 64, &pool);
         UINTN bytes = 64;
         EFI_PHYSICAL_ADDRESS device;
         VOID *mapping;
         t.io->Map(t.io, EfiPciIoOperationBusMasterCommonBuffer, pool, &bytes, &device, &mapping);
       },
       "AllocateBuffer"},
      {"a Map of memory the firmware does not own",
       [](PciBusTest &t) {
         // This memory comes from the test program's own heap, not from the platform's boot
         // services.
         static std::vector<uint8_t> host(64);
         UINTN bytes = host.size();
         EFI_PHYSICAL_ADDRESS device;
         VOID *mapping;
         t.io->Map(t.io, EfiPciIoOperationBusMasterWrite, host.data(), &bytes, &device, &mapping);
       },
       "not memory the firmware owns"},
  };
  // One platform for all: each step fails in a call and leaves the rest
  // as it was (decoding is off only until the second step).
  struct Run : PciBusTest {
    // gtest declares TestBody pure virtual, so the fixture needs this empty body before it can be
    // created by hand.
    void TestBody() override {}
  } run;
  // gtest does not run SetUp for an object it did not create itself.
  run.SetUp();
  for (const Case &c : cases) {
    std::string failure = run.Failure([&] { c.step(run); });
    EXPECT_NE(failure.find(c.message), std::string::npos) << c.what << ": " << failure;
  }
}

// The road of a driver: PCI I/O notifies while the bus publishes, the
// binding at the connect stage, DMA through a mapped buffer; and the
// misuse of a driver failing the boot.
TEST(PciProbeTest, BindsAtTheConnectStage) {
  test::Scenario s(PciBoard("0x0F00"));
  s.Drivers({"PciProbe"}).StopAfter(Stage::Connect).OnBoot([](Platform &p) { AttachDmaEngine(p.GetBoard()); });
  ASSERT_TRUE(s.Boot()) << s.Failure();
  for (const char *line : {"PciProbe: notify 00:01.0", "PciProbe: notify 01:00.0", "PciProbe: notify 74:03.0",
                           "PciProbe: start 01:00.0 mode F00, enumeration complete: yes",
                           "PciProbe: 01:00.0 ok (Success)"}) {
    EXPECT_TRUE(s.Serial().Contains(line)) << line << "\n" << s.Serial().Text();
  }
  // The port and sata share the vendor ID, but their device IDs lie outside 0x0F00 to 0x0F02, so
  // the driver's Supported turns them down.
  EXPECT_EQ(s.Serial().Count("PciProbe: start"), 1u);

  // Without the connect stage nothing binds.
  test::Scenario dispatchOnly(PciBoard("0x0F00"));
  dispatchOnly.Drivers({"PciProbe"}).StopAfter(Stage::Dispatch);
  ASSERT_TRUE(dispatchOnly.Boot()) << dispatchOnly.Failure();
  // Even the notify is missing, which shows that PCI I/O is published in the connect stage and not
  // during dispatch.
  EXPECT_FALSE(dispatchOnly.Serial().Contains("PciProbe: notify"));
  EXPECT_FALSE(dispatchOnly.Serial().Contains("PciProbe: start"));

  // After a reset (ResetProbe's, in the first boot's dispatch) the next
  // boot enumerates afresh and the driver binds there.
  test::Scenario rebooted(PciBoard("0x0F00"));
  rebooted.Drivers({"ResetProbe", "PciProbe"}).StopAfter(Stage::Connect).OnBoot([](Platform &p) {
    AttachDmaEngine(p.GetBoard());
  });
  ASSERT_TRUE(rebooted.Boot()) << rebooted.Failure();
  EXPECT_EQ(rebooted.Result().boots, 2);
  // Two boots but one bind: the first was reset during dispatch, before it reached the connect
  // stage.
  EXPECT_EQ(rebooted.Serial().Count("PciProbe: 01:00.0 ok"), 1u) << rebooted.Serial().Text();
}

TEST(PciProbeTest, MisuseFailsTheBoot) {
  struct Case {
    const char *mode;
    // Mode 0x0F01 writes a dword at BAR 0's own length. Mode 0x0F02 hands a pool address to the
    // DMA engine, whose DmaRead then fails. Either failure ends the boot, so Boot returns false
    // and the text comes from Failure.
    const char *message;
  } cases[] = {{"0x0F01", "outside the BAR"}, {"0x0F02", "has not mapped"}};
  for (const Case &c : cases) {
    test::Scenario s(PciBoard(c.mode));
    s.Drivers({"PciProbe"}).StopAfter(Stage::Connect).OnBoot([](Platform &p) { AttachDmaEngine(p.GetBoard()); });
    EXPECT_FALSE(s.Boot()) << c.mode;
    EXPECT_NE(s.Failure().find(c.message), std::string::npos) << c.mode << ": " << s.Failure();
  }
}

}  // namespace
}  // namespace zv
