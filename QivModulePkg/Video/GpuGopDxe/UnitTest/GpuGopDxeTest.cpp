// GpuGopDxe on the host platform's VQ7300 model: the driver binding and its
// child handle, component names, mode programming as the GPU's register log
// shows it, Blt checked against pictures the tests compute, and the faults
// the board can inject.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include <Core/Events.h>
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DriverSupportedEfiVersion.h>
#include <StandIns/Console/Console.h>

#include "GpuRig.h"

namespace zv::test {
namespace {

// Drives the driver through its protocols on a modelled board and compares what the GPU model
// recorded with tables and pictures worked out here. A typical test builds a GpuRig, binds the
// driver with Start, uses the GOP from rig.Gop() and ends with Stop. The binding and fault tests
// then check that handles, pool memory and the PCI command register are back as they were. The Blt
// tests apply each operation both to the GPU and to a Picture, then compare pixels. Tests that
// count commands, transfers or register writes clear the logs first, so that earlier mode
// programming is not counted.
constexpr uint32_t kWidth = 1024;
constexpr uint32_t kHeight = 768;
// Largest coordinate a caller can pass. Adding 2 to it wraps to 1, which a careless bounds check
// would take for a position on the screen.
constexpr UINTN kMax = std::numeric_limits<UINTN>::max();

// ---- device paths -----------------------------------------------------------

std::vector<uint8_t> Node(uint8_t type, uint8_t subType, std::vector<uint8_t> data) {
  // The length covers the 4-byte header and the data, so 4 data bytes give 8. Its high byte is
  // fixed at 0, which limits data to 251 bytes.
  std::vector<uint8_t> node = {type, subType, static_cast<uint8_t>(4 + data.size()), 0};
  node.insert(node.end(), data.begin(), data.end());
  // The end node makes the bytes a complete device path; it is not part of the first node's
  // length.
  node.insert(node.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return node;
}
// The length is that of the whole node with its header, so it must be at least 8 to hold one _ADR
// value. Any bytes beyond that are zero.
std::vector<uint8_t> AdrNode(uint32_t adr, size_t length = 8) {
  std::vector<uint8_t> data(length - 4, 0);
  std::memcpy(data.data(), &adr, 4);
  return Node(ACPI_DEVICE_PATH, ACPI_ADR_DP, data);
}
// The result points into the vector's own storage, so the vector must outlive it and must not be
// resized meanwhile.
EFI_DEVICE_PATH_PROTOCOL *Path(std::vector<uint8_t> &bytes) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(bytes.data());
}

// The handles other than the controller that carry a device path ending in
// an ACPI _ADR node: the driver's children.
std::vector<std::pair<EFI_HANDLE, uint32_t>> Children(GpuRig &rig) {
  std::vector<std::pair<EFI_HANDLE, uint32_t>> children;
  for (EFI_HANDLE handle : rig.GetPlatform().Handles().Handles()) {
    VOID *path = nullptr;
    // A handle without a device path cannot be a child and is passed over.
    if (EFI_ERROR(rig.Bs()->HandleProtocol(handle, &gEfiDevicePathProtocolGuid, &path))) {
      continue;
    }
    auto *bytes = static_cast<uint8_t *>(path);
    const uint8_t *last = nullptr;
    // The variable last stays one node behind the walk, so it ends on the node just before the end
    // node.
    while (bytes[0] != END_DEVICE_PATH_TYPE) {
      last = bytes;
      // The node length is 16 bits, low byte first: bytes 8 and 0 step 8 bytes on.
      bytes += bytes[2] | bytes[3] << 8;
    }
    // A path that is nothing but an end node leaves last null.
    if (last != nullptr && last[0] == ACPI_DEVICE_PATH && last[1] == ACPI_ADR_DP) {
      uint32_t adr;
      // Copied byte by byte because a device path node need not be aligned for a 32-bit read.
      std::memcpy(&adr, last + 4, 4);
      children.push_back({handle, adr});
    }
  }
  return children;
}

// Whether some driver holds the controller's PCI I/O open BY_DRIVER.
bool PciIoHeld(GpuRig &rig) {
  // Starting from null and 0 makes the answer false when the controller has no open entries to
  // report.
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *entries = nullptr;
  UINTN count = 0;
  rig.Bs()->OpenProtocolInformation(rig.Controller(), &gEfiPciIoProtocolGuid, &entries, &count);
  bool held = false;
  for (UINTN i = 0; i < count; i++) {
    // One BY_DRIVER entry among any number of other opens is enough.
    held |= (entries[i].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
  }
  rig.Bs()->FreePool(entries);
  return held;
}

// ---- binding ----------------------------------------------------------------

TEST(GpuGopDxeBinding, SupportedTakesTheGpuAndTheRemainingPathsItCanServe) {
  // Another device ID of the maker, and a display controller of another
  // vendor: matched by IDs only.
  BoardConfig config = GpuBoard();
  // The functions are added before the rig exists, because the rig is built from this
  // configuration.
  nlohmann::json &functions = config.Json()["pci"]["functions"];
  functions.push_back({{"name", "other model"}, {"behind", "root port 0"}, {"device", 1}, {"function", 0},
                       {"vendorId", "0x5147"}, {"deviceId", "0x7201"}, {"classCode", "0x030000"}});
  // This one has the device ID the driver serves, 0x7200, so only its vendor ID can get it
  // refused.
  functions.push_back({{"name", "other display"}, {"behind", "root port 0"}, {"device", 2}, {"function", 0},
                       {"vendorId", "0x5A56"}, {"deviceId", "0x7200"}, {"classCode", "0x030000"}});
  GpuRig rig(config);
  // Kept in named vectors because the case table stores pointers into them.
  std::vector<uint8_t> end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  std::vector<uint8_t> adr = AdrNode(0x80010100);
  // The node type is right and only the length is wrong, so this case fails unless the length is
  // checked too.
  std::vector<uint8_t> longAdr = AdrNode(0x80010100, 12);
  std::vector<uint8_t> pciNode = Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {0, 0});
  struct Case {
    const char *what;
    EFI_DEVICE_PATH_PROTOCOL *remaining;
    EFI_STATUS status;
  } cases[] = {
      {"no remaining path", nullptr, EFI_SUCCESS},
      {"the end node", Path(end), EFI_SUCCESS},
      {"an _ADR node", Path(adr), EFI_SUCCESS},
      {"an _ADR node of 12 bytes", Path(longAdr), EFI_UNSUPPORTED},
      {"a PCI node", Path(pciNode), EFI_UNSUPPORTED},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(rig.Binding()->Supported(rig.Binding(), rig.Controller(), c.remaining), c.status) << c.what;
    // Supported is only a question: it must leave PCI I/O unheld after a yes as well as after a
    // no.
    EXPECT_FALSE(PciIoHeld(rig)) << c.what;
  }
  for (PciIoDevice *device : PciBus(rig.GetPlatform()).Devices()) {
    if (device->function->Name().starts_with("other")) {
      EXPECT_EQ(rig.Binding()->Supported(rig.Binding(), device->handle, nullptr), EFI_UNSUPPORTED)
          << device->function->Name();
    }
  }
  // A handle without PCI I/O: the open's own status.
  EXPECT_EQ(rig.Binding()->Supported(rig.Binding(), PciBus(rig.GetPlatform()).Devices()[0]->rootHandle, nullptr),
            EFI_UNSUPPORTED);
}

// All three cases run on one rig, so each Start also depends on the Stop before it having cleaned
// up.
TEST(GpuGopDxeBinding, StartPublishesTheGopAndTheChildTheRemainingPathAsks) {
  GpuRig rig;
  std::vector<uint8_t> end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  std::vector<uint8_t> adr = AdrNode(0x80010200);
  struct Case {
    const char *what;
    EFI_DEVICE_PATH_PROTOCOL *remaining;
    bool gop;
    std::vector<uint32_t> child;
  } cases[] = {
      {"no remaining path", nullptr, true, {0x80010100}},
      {"an _ADR node", Path(adr), true, {0x80010200}},
      {"the end node", Path(end), false, {}},
  };
  // Counted before the first Start, so a child handle left behind by any cycle shows up as a
  // difference.
  const size_t handles = rig.GetPlatform().Handles().Handles().size();
  for (const Case &c : cases) {
    ASSERT_EQ(rig.Start(c.remaining), EFI_SUCCESS) << c.what;
    EXPECT_EQ(rig.Gop() != nullptr, c.gop) << c.what;
    // Holds for the end-node case too: the driver takes the controller even when it is asked to
    // create no child.
    EXPECT_TRUE(PciIoHeld(rig)) << c.what;
    std::vector<uint32_t> adrs;
    for (auto &[handle, value] : Children(rig)) {
      adrs.push_back(value);
    }
    // Compares the full list, so a second child fails as well as a wrong _ADR value. Without a
    // remaining path the driver picks 0x80010100 itself.
    EXPECT_EQ(adrs, c.child) << c.what;
    // Decoding and bus mastering on (command register 7).
    EXPECT_EQ(rig.Device()->function->Command() & 7, 7) << c.what;

    // Stop gives everything back, the end-node start too; a second cycle
    // behaves the same.
    ASSERT_EQ(rig.Stop(), EFI_SUCCESS) << c.what;
    EXPECT_EQ(rig.Gop(), nullptr) << c.what;
    EXPECT_FALSE(PciIoHeld(rig)) << c.what;
    EXPECT_TRUE(Children(rig).empty()) << c.what;
    EXPECT_EQ(rig.GetPlatform().Handles().Handles().size(), handles) << c.what;
    EXPECT_TRUE(rig.GetPlatform().Memory().OutstandingOf("GpuGopDxe").empty()) << c.what;
    // Bits 0 to 2 are I/O decoding, memory decoding and bus mastering. Start turned them on, and
    // Stop has to restore the state from before.
    EXPECT_EQ(rig.Device()->function->Command() & 7, 0) << c.what;
  }
  EXPECT_EQ(rig.Stop(), EFI_UNSUPPORTED);  // nothing started
}

TEST(GpuGopDxeBinding, ComponentNamesByLanguage) {
  GpuRig rig;
  EFI_HANDLE image = rig.Binding()->DriverBindingHandle;
  VOID *one = nullptr, *two = nullptr, *version = nullptr;
  ASSERT_EQ(rig.Bs()->HandleProtocol(image, &gEfiComponentNameProtocolGuid, &one), EFI_SUCCESS);
  ASSERT_EQ(rig.Bs()->HandleProtocol(image, &gEfiComponentName2ProtocolGuid, &two), EFI_SUCCESS);
  ASSERT_EQ(rig.Bs()->HandleProtocol(image, &gEfiDriverSupportedEfiVersionProtocolGuid, &version), EFI_SUCCESS);
  // The structure is two 32-bit fields, Length and FirmwareVersion, which makes 8 bytes.
  EXPECT_EQ(static_cast<EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL *>(version)->Length, 8u);
  EXPECT_EQ(static_cast<EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL *>(version)->FirmwareVersion, 0u);
  auto *name1 = static_cast<EFI_COMPONENT_NAME_PROTOCOL *>(one);
  auto *name2 = static_cast<EFI_COMPONENT_NAME2_PROTOCOL *>(two);
  EXPECT_STREQ(name1->SupportedLanguages, "eng");
  EXPECT_STREQ(name2->SupportedLanguages, "en");
  // Controller names are given only for a controller the driver manages, so the table below needs
  // a started one.
  ASSERT_EQ(rig.Start(), EFI_SUCCESS);

  // The two protocols use different language codes: the three-letter code belongs to the first and
  // the two-letter one to the second. The table expects "engx" to pass, so text after the three
  // letters is ignored, while "en-US" must not match "en".
  struct Case {
    bool iso639;
    const char *language;
    EFI_STATUS status;
  } cases[] = {
      {true, "eng", EFI_SUCCESS},     {true, "en", EFI_UNSUPPORTED},  {true, "fra", EFI_UNSUPPORTED},
      {true, "engx", EFI_SUCCESS},    {false, "en", EFI_SUCCESS},     {false, "eng", EFI_UNSUPPORTED},
      {false, "en-US", EFI_UNSUPPORTED}, {false, "", EFI_UNSUPPORTED}, {true, nullptr, EFI_INVALID_PARAMETER},
      {false, nullptr, EFI_INVALID_PARAMETER},
  };
  // CHAR16 strings are turned into char16_t strings so that they compare with u"" literals.
  auto text = [](CHAR16 *s) { return std::u16string(reinterpret_cast<char16_t *>(s)); };
  for (const Case &c : cases) {
    CHAR16 *driver = nullptr, *controller = nullptr;
    // The protocol's language parameter is not const, though the strings in the table are.
    auto *language = const_cast<CHAR8 *>(c.language);
    EFI_STATUS d = c.iso639 ? name1->GetDriverName(name1, language, &driver)
                            : name2->GetDriverName(name2, language, &driver);
    EFI_STATUS n = c.iso639 ? name1->GetControllerName(name1, rig.Controller(), nullptr, language, &controller)
                            : name2->GetControllerName(name2, rig.Controller(), nullptr, language, &controller);
    // A null language cannot be appended to a std::string, so the message spells it out.
    std::string what = std::string(c.iso639 ? "ComponentName " : "ComponentName2 ") + (c.language ? c.language : "NULL");
    EXPECT_EQ(d, c.status) << what;
    EXPECT_EQ(n, c.status) << what;
    // After a refusal the name pointers may still be null, so the texts are read only when success
    // was expected.
    if (c.status == EFI_SUCCESS) {
      EXPECT_EQ(text(driver), u"VQ7300 Video Driver") << what;
      EXPECT_EQ(text(controller), u"VQ7300 Video PCI Adapter") << what;
    }
  }
  CHAR16 *name = nullptr;
  CHAR8 en[] = "en";
  EXPECT_EQ(name2->GetDriverName(name2, en, nullptr), EFI_INVALID_PARAMETER);
  // A child handle, and a controller the driver does not manage.
  auto children = Children(rig);
  // Start without a remaining path made exactly one child, whose handle the next call passes.
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(name2->GetControllerName(name2, rig.Controller(), children[0].first, en, &name), EFI_UNSUPPORTED);
  EFI_HANDLE root = PciBus(rig.GetPlatform()).Devices()[0]->handle;  // the root port
  EXPECT_EQ(name2->GetControllerName(name2, root, nullptr, en, &name), EFI_UNSUPPORTED);
  ASSERT_EQ(rig.Stop(), EFI_SUCCESS);
  // The same call succeeded before Stop, so the answer must follow the driver's current binding.
  EXPECT_EQ(name2->GetControllerName(name2, rig.Controller(), nullptr, en, &name), EFI_UNSUPPORTED);
}

// ---- mode programming ---------------------------------------------------------

struct RegisterRow {
  uint64_t offset;
  uint32_t value;
};

// The mode's register writes as the GPU's manual lists them.
const std::vector<RegisterRow> kVersion17Mode = {
    {0x400C44, 0x00000001}, {0x400C00, 0x00000004}, {0x400C04, 0x00000034}, {0x400C0C, 0x00000005},
    {0x400C10, 0x00000004}, {0x400C1C, 0x00000001}, {0x400C48, 0x00000000}, {0x400C40, 0x00000001},
    {0x409464, 0x00000000}, {0x409420, 0x00000001}, {0x40942C, 0x00000000}, {0x409430, 0x00000000},
    {0x409434, 0x00000100}, {0x40943C, 0x02FF03FF}, {0x409400, 0x001800A0}, {0x409404, 0x01400000},
    {0x409408, 0x01AF0540}, {0x40940C, 0x00260000}, {0x409458, 0x00260000}, {0x409418, 0x00030009},
    {0x409414, 0x00070326}, {0x409420, 0x00000001}};
// These three rows are the whole sequence. Version 16 gets no second write of 0x409420 at the end,
// unlike the 22-row list above.
const std::vector<RegisterRow> kVersion16Mode = {{0x400034, 1}, {0x409420, 1}, {0x409438, 0}};

// Keeps the order of the log, so comparing the result with a table catches writes that are
// missing, repeated or out of order.
std::vector<RegisterRow> Logged(Vq7300 &gpu) {
  std::vector<RegisterRow> rows;
  for (const auto &w : gpu.ModeWrites()) {
    rows.push_back({w.offset, w.value});
  }
  return rows;
}

// Lets std::vector and EXPECT_EQ compare rows.
bool operator==(const RegisterRow &a, const RegisterRow &b) { return a.offset == b.offset && a.value == b.value; }
// GoogleTest calls this to print a row, so a mismatch reads like 409420:=1 and not as raw bytes.
void PrintTo(const RegisterRow &r, std::ostream *os) { *os << std::hex << r.offset << ":=" << r.value; }

// The parameter is the card version, which decides both the expected table and the BAR that holds
// the registers.
class GpuGopDxeMode : public ::testing::TestWithParam<unsigned> {};

TEST_P(GpuGopDxeMode, SetModeProgramsTheTimingAndClearsFourMiB) {
  const unsigned version = GetParam();
  GpuRig rig(GpuBoard(version));
  // VRAM starts non-zero so that both the clear and the place where it stops can be seen.
  std::fill(rig.Gpu().Vram().begin(), rig.Gpu().Vram().end(), 0xAB);
  ASSERT_EQ(rig.Start(), EFI_SUCCESS);
  const std::vector<RegisterRow> &table = version == 16 ? kVersion16Mode : kVersion17Mode;
  EXPECT_EQ(Logged(rig.Gpu()), table);
  // 4 MiB of zeros, the rest of VRAM as it was.
  const auto &vram = rig.Gpu().Vram();
  EXPECT_TRUE(std::all_of(vram.begin(), vram.begin() + 0x400000, [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::all_of(vram.begin() + 0x400000, vram.end(), [](uint8_t b) { return b == 0xAB; }));

  EFI_GRAPHICS_OUTPUT_PROTOCOL *gop = rig.Gop();
  ASSERT_NE(gop, nullptr);
  EXPECT_EQ(gop->Mode->MaxMode, 1u);
  EXPECT_EQ(gop->Mode->Mode, 0u);
  // Five 32-bit fields (version, two resolutions, pixel format, pixels per line) and four 32-bit
  // masks: 20 + 16 = 36.
  EXPECT_EQ(gop->Mode->SizeOfInfo, 36u);
  EXPECT_EQ(gop->Mode->FrameBufferBase, rig.Device()->function->BarAddress(0));
  // 1024 * 768 * 4 bytes, which is 1 MiB less than the area cleared.
  EXPECT_EQ(gop->Mode->FrameBufferSize, 0x300000u);
  EXPECT_EQ(gop->Mode->Info->HorizontalResolution, kWidth);
  EXPECT_EQ(gop->Mode->Info->VerticalResolution, kHeight);
  EXPECT_EQ(gop->Mode->Info->PixelFormat, PixelBlueGreenRedReserved8BitPerColor);
  EXPECT_EQ(gop->Mode->Info->PixelsPerScanLine, kWidth);
  EXPECT_TRUE(rig.Gpu().ScanOutEnabled());

  // SetMode of the same mode again: the same writes, the screen cleared.
  rig.Gpu().ClearLogs();
  // Start has already zeroed VRAM, so it is dirtied again; otherwise the zero found below would
  // prove nothing about the second SetMode.
  std::fill(rig.Gpu().Vram().begin(), rig.Gpu().Vram().begin() + 16, 0x55);
  ASSERT_EQ(gop->SetMode(gop, 0), EFI_SUCCESS);
  EXPECT_EQ(Logged(rig.Gpu()), table);
  EXPECT_EQ(rig.Gpu().VramWord(0), 0u);
  ASSERT_EQ(rig.Stop(), EFI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Versions, GpuGopDxeMode, ::testing::Values(16u, 17u));

TEST(GpuGopDxeMode, QueryModeAndSetModeRefuseWhatIsNotThere) {
  GpuRig rig;
  ASSERT_EQ(rig.Start(), EFI_SUCCESS);
  EFI_GRAPHICS_OUTPUT_PROTOCOL *gop = rig.Gop();
  UINTN size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *info = nullptr;
  ASSERT_EQ(gop->QueryMode(gop, 0, &size, &info), EFI_SUCCESS);
  EXPECT_EQ(size, 36u);
  EXPECT_EQ(info->HorizontalResolution, kWidth);
  EXPECT_EQ(info->VerticalResolution, kHeight);
  EXPECT_EQ(info->PixelFormat, PixelBlueGreenRedReserved8BitPerColor);
  EXPECT_EQ(info->PixelsPerScanLine, kWidth);
  // QueryMode hands over a pool buffer, and freeing it is the caller's job.
  rig.Bs()->FreePool(info);
  // Mode 1 is one past the only mode. QueryMode calls that an invalid parameter, while SetMode
  // below calls it unsupported.
  EXPECT_EQ(gop->QueryMode(gop, 1, &size, &info), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gop->QueryMode(gop, 0, nullptr, &info), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gop->QueryMode(gop, 0, &size, nullptr), EFI_INVALID_PARAMETER);
  // With the log emptied, the check after SetMode shows that the refusal came before any register
  // was written.
  rig.Gpu().ClearLogs();
  EXPECT_EQ(gop->SetMode(gop, 1), EFI_UNSUPPORTED);
  EXPECT_TRUE(rig.Gpu().ModeWrites().empty());
  ASSERT_EQ(rig.Stop(), EFI_SUCCESS);
}

// ---- Blt ------------------------------------------------------------------------

// The screen as the tests expect it, computed from what each operation
// means.
struct Picture {
  // All zero at first, like the screen that the mode set has just cleared.
  std::vector<uint32_t> pixels = std::vector<uint32_t>(size_t{kWidth} * kHeight, 0);
  // Pixels lie row by row: (3, 2) is element 2 * 1024 + 3 = 2051. Nothing checks the range, so
  // callers must stay on the screen.
  uint32_t &At(UINTN x, UINTN y) { return pixels[y * kWidth + x]; }
  void Fill(UINTN x, UINTN y, UINTN w, UINTN h, uint32_t colour) {
    for (UINTN j = 0; j < h; j++) {
      for (UINTN i = 0; i < w; i++) {
        At(x + i, y + j) = colour;
      }
    }
  }
  void Copy(UINTN sx, UINTN sy, UINTN dx, UINTN dy, UINTN w, UINTN h) {
    // Reading from a full copy gives the right result when source and destination overlap,
    // whatever order the loops run in.
    Picture before = *this;
    for (UINTN j = 0; j < h; j++) {
      for (UINTN i = 0; i < w; i++) {
        At(dx + i, dy + j) = before.At(sx + i, sy + j);
      }
    }
  }
  // The delta is in bytes and must be the real line step. For a Blt call made with Delta 0, pass
  // Width * 4 here.
  void FromBuffer(const uint32_t *buffer, UINTN bx, UINTN by, UINTN dx, UINTN dy, UINTN w, UINTN h, UINTN delta) {
    for (UINTN j = 0; j < h; j++) {
      for (UINTN i = 0; i < w; i++) {
        // With by 7, bx 5 and a delta of 256, the first pixel is element 7 * 64 + 5 = 453.
        At(dx + i, dy + j) = buffer[(by + j) * (delta / 4) + bx + i];
      }
    }
  }
};

// Stands in front of one of the GPU's BAR models and notes the TPL the
// firmware runs at when it reaches that BAR.
class TplAtEachAccess : public Model {
 public:
  // Takes over the BAR's existing model and forwards every access to it, so the GPU behaves as
  // before.
  TplAtEachAccess(Platform &platform, std::shared_ptr<Model> bar) : platform_(platform), bar_(std::move(bar)) {}
  uint64_t Read(uint64_t offset, unsigned width) override {
    // Noted before forwarding, so it is the level at which the firmware made the access.
    tpls.push_back(platform_.Events().CurrentTpl());
    return bar_->Read(offset, width);
  }
  void Write(uint64_t offset, unsigned width, uint64_t value) override {
    tpls.push_back(platform_.Events().CurrentTpl());
    bar_->Write(offset, width, value);
  }
  // One entry for each read or write, in order.
  std::vector<EFI_TPL> tpls;

 private:
  Platform &platform_;
  // Shared ownership keeps the original model alive after this one has taken its place on the
  // function.
  std::shared_ptr<Model> bar_;
};

class GpuGopDxeBlt : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(rig.Start(), EFI_SUCCESS);
    gop = rig.Gop();
    ASSERT_NE(gop, nullptr);
    // Drops what the mode set logged, so counts in a test cover its own Blt calls only.
    rig.Gpu().ClearLogs();
  }
  void TearDown() override { EXPECT_EQ(rig.Stop(), EFI_SUCCESS); }

  // The operation is a plain number, so a test can pass 4, one beyond the last valid operation.
  EFI_STATUS Blt(void *buffer, unsigned operation, UINTN sx, UINTN sy, UINTN dx, UINTN dy, UINTN w, UINTN h,
                 UINTN delta) {
    return gop->Blt(gop, static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(buffer),
                    static_cast<EFI_GRAPHICS_OUTPUT_BLT_OPERATION>(operation), sx, sy, dx, dy, w, h, delta);
  }
  // A pool buffer of the firmware (what a driver would hand to Blt).
  uint32_t *Pool(size_t pixels) {
    // The size is given in pixels of 4 bytes. The block is remembered, and the destructor frees
    // it.
    VOID *buffer = nullptr;
    EXPECT_EQ(rig.Bs()->AllocatePool(EfiBootServicesData, pixels * 4, &buffer), EFI_SUCCESS);
    buffers.push_back(buffer);
    return static_cast<uint32_t *>(buffer);
  }
  void ExpectScreen(const Picture &picture, const char *what) {
    size_t wrong = 0;
    for (uint32_t y = 0; y < kHeight; y++) {
      for (uint32_t x = 0; x < kWidth; x++) {
        // The increment runs for each wrong pixel, but only the first three are printed, so a
        // broken screen does not flood the output.
        if (rig.Pixel(x, y) != picture.pixels[y * kWidth + x] && wrong++ < 3) {
          ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") is " << std::hex << rig.Pixel(x, y)
                        << ", expected " << picture.pixels[y * kWidth + x];
        }
      }
    }
    EXPECT_EQ(wrong, 0u) << what;
  }
  // This runs after TearDown has stopped the driver but before the rig member is destroyed, so
  // boot services can still free the buffers.
  ~GpuGopDxeBlt() override {
    for (VOID *b : buffers) {
      rig.Bs()->FreePool(b);
    }
  }

  GpuRig rig;
  EFI_GRAPHICS_OUTPUT_PROTOCOL *gop = nullptr;
  std::vector<VOID *> buffers;
};

TEST_F(GpuGopDxeBlt, EveryOperationDrawsWhatItMeans) {
  Picture expected;
  uint32_t *colour = Pool(1);
  // Every register access of a Blt (engine and DMA) runs at TPL_NOTIFY.
  std::vector<std::shared_ptr<TplAtEachAccess>> bars;
  // Installed after SetUp has started the driver, so accesses made by mode programming are not
  // among those recorded.
  for (unsigned bar : {rig.Gpu().RegisterBar(), rig.Gpu().DmaBar()}) {
    bars.push_back(std::make_shared<TplAtEachAccess>(rig.GetPlatform(), rig.Gpu().Function().BarModel(bar)));
    rig.Gpu().Function().SetBarModel(bar, bars.back());
  }

  // Fills: the whole screen, then a rectangle at the right and bottom edges.
  *colour = 0x00102030;
  ASSERT_EQ(Blt(colour, EfiBltVideoFill, 0, 0, 0, 0, kWidth, kHeight, 0), EFI_SUCCESS);
  expected.Fill(0, 0, kWidth, kHeight, 0x00102030);
  ASSERT_EQ(rig.Gpu().Commands().size(), 1u);  // one command for the whole screen
  EXPECT_EQ(rig.Gpu().CommandWords(), 12u);
  *colour = 0x00FF8000;
  // 924 + 100 = 1024 and 718 + 50 = 768: the rectangle touches both edges exactly, where a bounds
  // check off by one would refuse it.
  ASSERT_EQ(Blt(colour, EfiBltVideoFill, 0, 0, kWidth - 100, kHeight - 50, 100, 50, 0), EFI_SUCCESS);
  expected.Fill(kWidth - 100, kHeight - 50, 100, 50, 0x00FF8000);
  ExpectScreen(expected, "fills");

  // Buffer to screen: a 40 x 30 pattern from a 64-pixel-wide buffer at
  // (5, 7), to the screen's bottom-right corner; and with Delta 0.
  uint32_t *source = Pool(64 * 40);
  // The low 24 bits are the index itself, so each pixel is unique and a misplaced one is noticed.
  // The top byte varies too, to show that the reserved byte is carried along.
  for (int i = 0; i < 64 * 40; i++) {
    source[i] = 0x01000000u * (i % 7) + static_cast<uint32_t>(i);
  }
  ASSERT_EQ(Blt(source, EfiBltBufferToVideo, 5, 7, kWidth - 40, kHeight - 30, 40, 30, 64 * 4), EFI_SUCCESS);
  expected.FromBuffer(source, 5, 7, kWidth - 40, kHeight - 30, 40, 30, 64 * 4);
  // Also shows that the two fills above used no DMA, since the transfer log was last cleared in
  // SetUp.
  EXPECT_EQ(rig.Gpu().Transfers().size(), 30u);  // one DMA transfer a line
  // With Delta 0 the line step is Width * 4 = 256 bytes, the same as this buffer's real width, so
  // the picture gets 64 * 4.
  ASSERT_EQ(Blt(source, EfiBltBufferToVideo, 0, 0, 3, 9, 64, 20, 0), EFI_SUCCESS);
  expected.FromBuffer(source, 0, 0, 3, 9, 64, 20, 64 * 4);
  ExpectScreen(expected, "buffer to screen");

  // Screen to screen, overlapping (down and right by a few pixels): as if
  // copied through a temporary.
  ASSERT_EQ(Blt(nullptr, EfiBltVideoToVideo, 0, 0, 3, 2, 200, 100, 0), EFI_SUCCESS);
  expected.Copy(0, 0, 3, 2, 200, 100);
  // Source and destination are far apart here, which covers a copy without overlap after the
  // overlapping one.
  ASSERT_EQ(Blt(nullptr, EfiBltVideoToVideo, kWidth - 40, kHeight - 30, 0, 0, 40, 30, 0), EFI_SUCCESS);
  expected.Copy(kWidth - 40, kHeight - 30, 0, 0, 40, 30);
  ExpectScreen(expected, "screen to screen");

  // Screen to buffer with Delta 0 and Width 10: the buffer steps 40 bytes
  // a line; and into a wider buffer at (2, 1) of it.
  uint32_t *back = Pool(10 * 5);
  // A filler that differs from the picture, so a pixel that was never written is noticed.
  std::fill(back, back + 50, 0xDEADBEEF);
  ASSERT_EQ(Blt(back, EfiBltVideoToBltBuffer, 1, 3, 0, 0, 10, 5, 0), EFI_SUCCESS);
  for (UINTN j = 0; j < 5; j++) {
    for (UINTN i = 0; i < 10; i++) {
      EXPECT_EQ(back[j * 10 + i], expected.At(1 + i, 3 + j)) << i << "," << j;
    }
  }
  uint32_t *wide = Pool(32 * 8);
  std::fill(wide, wide + 32 * 8, 0xDEADBEEF);
  ASSERT_EQ(Blt(wide, EfiBltVideoToBltBuffer, kWidth - 4, kHeight - 3, 2, 1, 4, 3, 32 * 4), EFI_SUCCESS);
  for (UINTN j = 0; j < 8; j++) {
    for (UINTN i = 0; i < 32; i++) {
      // The 4 x 3 target covers columns 2 to 5 and rows 1 to 3. The other 244 of the 256 pixels
      // must keep the filler, so a line written too long or at the wrong step fails.
      bool inside = j >= 1 && j < 4 && i >= 2 && i < 6;
      EXPECT_EQ(wide[j * 32 + i], inside ? expected.At(kWidth - 4 + i - 2, kHeight - 3 + j - 1) : 0xDEADBEEF)
          << i << "," << j;
    }
  }

  // One pixel into the last corner: 4 bytes at its GPU address.
  rig.Gpu().ClearLogs();
  uint32_t *one = Pool(1);
  *one = 0x00ABCDEF;
  ASSERT_EQ(Blt(one, EfiBltBufferToVideo, 0, 0, 1023, 767, 1, 1, 0), EFI_SUCCESS);
  ASSERT_EQ(rig.Gpu().Transfers().size(), 1u);
  // (767 * 1024 + 1023) * 4 = 0x2FFFFC, the last four bytes of the 0x300000-byte frame buffer.
  EXPECT_EQ(rig.Gpu().Transfers()[0].gpuAddress, 0x40000000u + (767u * 1024 + 1023) * 4);
  EXPECT_EQ(rig.Gpu().Transfers()[0].bytes, 4u);
  EXPECT_EQ(rig.Pixel(1023, 767), 0x00ABCDEFu);

  for (const auto &bar : bars) {
    // Without this the next check would pass on an empty list, because 0 of 0 entries match.
    EXPECT_FALSE(bar->tpls.empty());
    EXPECT_EQ(std::count(bar->tpls.begin(), bar->tpls.end(), static_cast<EFI_TPL>(TPL_NOTIFY)),
              static_cast<std::ptrdiff_t>(bar->tpls.size()));
  }
}

// Each bad call must return EFI_INVALID_PARAMETER before any hardware access. Sizes of zero count
// as bad for every operation.
TEST_F(GpuGopDxeBlt, RefusedCallsWriteNothing) {
  uint32_t *buffer = Pool(16);
  struct Case {
    const char *what;
    void *buffer;
    unsigned operation;
    UINTN sx, sy, dx, dy, w, h;
  } cases[] = {
      {"operation 4", buffer, 4, 0, 0, 0, 0, 1, 1},
      {"fill one pixel too wide", buffer, EfiBltVideoFill, 0, 0, 0, 0, kWidth + 1, 1},
      {"fill one line too low", buffer, EfiBltVideoFill, 0, 0, 0, 1, 1, kHeight},
      {"fill of width 0", buffer, EfiBltVideoFill, 0, 0, 0, 0, 0, 1},
      {"to buffer of height 0", buffer, EfiBltVideoToBltBuffer, 0, 0, 0, 0, 1, 0},
      {"to screen of width 0", buffer, EfiBltBufferToVideo, 0, 0, 0, 0, 0, 1},
      {"copy of height 0", nullptr, EfiBltVideoToVideo, 0, 0, 0, 0, 1, 0},
      {"fill without a buffer", nullptr, EfiBltVideoFill, 0, 0, 0, 0, 1, 1},
      {"to buffer without a buffer", nullptr, EfiBltVideoToBltBuffer, 0, 0, 0, 0, 1, 1},
      {"to screen without a buffer", nullptr, EfiBltBufferToVideo, 0, 0, 0, 0, 1, 1},
      // Values whose sums wrap: no test may pass through a wrap.
      {"fill at X beyond all", buffer, EfiBltVideoFill, 0, 0, kMax, 0, 2, 1},
      {"fill of huge width", buffer, EfiBltVideoFill, 0, 0, 1, 0, kMax, 1},
      {"fill at Y beyond all", buffer, EfiBltVideoFill, 0, 0, 0, kMax - 1, 1, 2},
      {"copy from huge X", nullptr, EfiBltVideoToVideo, kMax, 0, 0, 0, 2, 1},
      {"copy to huge Y", nullptr, EfiBltVideoToVideo, 0, 0, 0, kMax, 1, 2},
      {"copy of huge height", nullptr, EfiBltVideoToVideo, 0, 0, 0, 0, 1, kMax},
      {"to screen at huge X", buffer, EfiBltBufferToVideo, 0, 0, kMax - 3, 0, 4, 1},
      {"to buffer from huge Y", buffer, EfiBltVideoToBltBuffer, 0, kMax, 0, 0, 1, 1},
      {"to screen from a buffer line that wraps", buffer, EfiBltBufferToVideo, 0, kMax / 8, 0, 0, 1, 1},
      {"to buffer at a column that wraps", buffer, EfiBltVideoToBltBuffer, 0, 0, kMax / 2, 0, 1, 1},
  };
  // The level before the calls; each refused call has to return at it, whether or not it was
  // raised in between.
  const EFI_TPL tpl = rig.GetPlatform().Events().CurrentTpl();
  for (const Case &c : cases) {
    // The bus trace is cleared for each case so that an access is blamed on the right call.
    rig.GetBoard().GetBus().ClearTrace();
    // The case's name picks the Delta, so renaming a case can change what it tests. The step of 64
    // matters for the buffer line: kMax / 8 lines of 64 bytes overflow 64 bits, whereas the 4
    // bytes a line that Delta 0 would give still fit.
    const UINTN delta = std::string(c.what).find("wraps") != std::string::npos ? 64 : 0;
    EXPECT_EQ(Blt(c.buffer, c.operation, c.sx, c.sy, c.dx, c.dy, c.w, c.h, delta), EFI_INVALID_PARAMETER) << c.what;
    EXPECT_TRUE(rig.GetBoard().GetBus().Trace().empty()) << c.what;
    EXPECT_EQ(rig.GetPlatform().Events().CurrentTpl(), tpl) << c.what;
  }
  EXPECT_TRUE(rig.Gpu().Commands().empty());
  EXPECT_TRUE(rig.Gpu().Transfers().empty());
}

// ---- the console on the GPU ----------------------------------------------------

TEST(GpuGopDxeConsole, TheConsoleDrawsOnTheGpuThroughTheEngineAndDma) {
  GpuRig rig(GpuBoard(17, "0x1000000", {}, true));
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = rig.GetPlatform().SystemTable()->ConOut;
  // Written before the driver starts, so the console already has content when the GPU's GOP
  // appears.
  out->OutputString(out, const_cast<CHAR16 *>(u"before the GPU\r\n"));
  ASSERT_EQ(rig.Start(), EFI_SUCCESS);
  Console *console = ConsoleOf(rig.GetPlatform());
  ASSERT_NE(console, nullptr);
  ASSERT_EQ(console->Mirror(), rig.Gop());
  // Text, a clear, enough lines to scroll, and the console GOP's own Blt.
  out->SetAttribute(out, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));
  out->ClearScreen(out);
  for (int i = 0; i < 40; i++) {
    // The letter changes from line to line, so a scroll by the wrong number of lines shows up in
    // the pixel comparison.
    std::u16string line = u"line " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) + u" of the boot\r\n";
    out->OutputString(out, const_cast<CHAR16 *>(line.c_str()));
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL *consoleGop = console->Gop();
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL red = {0, 0, 0xFF, 0};
  // 1000 + 24 = 1024 and 700 + 68 = 768, so the red rectangle reaches the bottom-right corner.
  ASSERT_EQ(consoleGop->Blt(consoleGop, &red, EfiBltVideoFill, 0, 0, 1000, 700, 24, 68, 0), EFI_SUCCESS);

  Vq7300::ScanOut scan = rig.Gpu().Scan();
  ASSERT_EQ(scan.width, kWidth);
  ASSERT_EQ(scan.height, kHeight);
  size_t wrong = 0;
  for (uint32_t y = 0; y < kHeight; y++) {
    for (uint32_t x = 0; x < kWidth; x++) {
      // The mask drops the reserved byte, leaving only blue, green and red to compare.
      wrong += (scan.pixels[y * kWidth + x] & 0xFFFFFF) != (console->Screen().Pixel(x, y) & 0xFFFFFF);
    }
  }
  EXPECT_EQ(wrong, 0u);
  unsigned copies = 0;
  for (const auto &command : rig.Gpu().Commands()) {
    copies += command.copy;
  }
  EXPECT_GT(copies, 0u);                        // the scrolls
  // More commands than copies means that some were not copies.
  EXPECT_GT(rig.Gpu().Commands().size(), copies);  // the fills
  EXPECT_GT(rig.Gpu().Transfers().size(), 0u);  // the text
  // Once the GOP is gone, the console draws alone again.
  ASSERT_EQ(rig.Stop(), EFI_SUCCESS);
  out->OutputString(out, const_cast<CHAR16 *>(u"after\r\n"));
  EXPECT_EQ(console->Mirror(), nullptr);
}

// ---- faults -------------------------------------------------------------------

TEST(GpuGopDxeFaults, AStuckEngineOrDmaFailsTheBltWithinASecond) {
  struct Case {
    const char *fault;
    unsigned operation;
    const char *message;
  } cases[] = {
      {"engine-stuck", EfiBltVideoFill, "VQ7300: 2D engine timed out"},
      {"engine-stuck", EfiBltVideoToVideo, "VQ7300: 2D engine timed out"},
      {"dma-never-done", EfiBltBufferToVideo, "VQ7300: DMA to the screen timed out"},
      {"dma-never-done", EfiBltVideoToBltBuffer, "VQ7300: DMA from the screen timed out"},
  };
  for (const Case &c : cases) {
    // A new rig for each case, so neither the fault nor the serial text of one case reaches the
    // next.
    GpuRig rig;
    ASSERT_EQ(rig.Start(), EFI_SUCCESS);
    EFI_GRAPHICS_OUTPUT_PROTOCOL *gop = rig.Gop();
    // Switched on after Start, so the mode set runs on a working device and only the Blt meets the
    // fault.
    rig.Gpu().SetFault(c.fault, true);
    VOID *buffer = nullptr;
    // 64 pixels are exactly the 16 x 4 rectangle that the call transfers.
    ASSERT_EQ(rig.Bs()->AllocatePool(EfiBootServicesData, 64 * 4, &buffer), EFI_SUCCESS);
    const VirtualTime start = rig.GetBoard().GetClock().Now();
    EFI_STATUS status = gop->Blt(gop, static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(buffer),
                                 static_cast<EFI_GRAPHICS_OUTPUT_BLT_OPERATION>(c.operation), 0, 0, 0, 0, 16, 4, 0);
    const VirtualTime took = rig.GetBoard().GetClock().Now() - start;
    EXPECT_EQ(status, EFI_DEVICE_ERROR) << c.fault << " " << c.operation;
    EXPECT_GE(took, kSecond) << c.fault;
    // The margin is 10 ms of the board's clock. Waiting a full second for each of the four lines
    // would take about four seconds and fail here.
    EXPECT_LT(took, kSecond + 10 * kMillisecond) << c.fault;
    // The error path must lower the task priority again just as the normal path does.
    EXPECT_EQ(rig.GetPlatform().Events().CurrentTpl(), static_cast<EFI_TPL>(TPL_APPLICATION));
    EXPECT_TRUE(rig.GetBoard().Serial().Contains(c.message)) << rig.GetBoard().Serial().Text();
    // One time-out ends the call: the DMA stopped after its first line.
    if (c.operation == EfiBltBufferToVideo || c.operation == EfiBltVideoToBltBuffer) {
      EXPECT_EQ(rig.Gpu().Transfers().size(), 1u);
    }
    rig.Bs()->FreePool(buffer);
  }
}

// What a Start that failed must leave: no GOP, no child, PCI I/O closed,
// the attributes as they were, none of the driver's memory.
void ExpectNothingLeft(GpuRig &rig, uint16_t command, const std::string &what) {
  EXPECT_EQ(rig.Gop(), nullptr) << what;
  EXPECT_TRUE(Children(rig).empty()) << what;
  EXPECT_FALSE(PciIoHeld(rig)) << what;
  // The caller reads the command register before Start and passes it in, so the check is against
  // the state found, not a fixed value.
  EXPECT_EQ(rig.Device()->function->Command(), command) << what;
  EXPECT_TRUE(rig.GetPlatform().Memory().OutstandingOf("GpuGopDxe").empty()) << what;
}

// The cases fail at different depths: enabling the attributes, querying BAR 0, and the size check
// in SetMode. The last two come through the GOP constructor, so the status SetMode returns must
// reach the caller of Start unchanged.
TEST(GpuGopDxeFaults, AStartThatFailsGivesEverythingBack) {
  struct Case {
    const char *what;
    BoardConfig config;
    EFI_STATUS status;
  } cases[] = {
      {"attribute enable refused", GpuBoard(17, "0x1000000", {"attributes-refused"}), EFI_UNSUPPORTED},
      {"GetBarAttributes failing", GpuBoard(17, "0x1000000", {"bar-attributes-fail"}), EFI_OUT_OF_RESOURCES},
      {"BAR 0 of 2 MiB", GpuBoard(17, "0x200000"), EFI_UNSUPPORTED},
  };
  for (Case &c : cases) {
    GpuRig rig(c.config);
    // Read before Start, which changes this register when it enables the device.
    const uint16_t command = rig.Device()->function->Command();
    EXPECT_EQ(rig.Start(), c.status) << c.what;
    ExpectNothingLeft(rig, command, c.what);
  }
}

// Counts the driver's allocations in one good Start, then repeats Start once for each of them with
// just that one failing, so every partly built state gets unwound.
TEST(GpuGopDxeFaults, APoolFailureAtEachAllocationOfStartLeavesNothingBehind) {
  GpuRig rig;
  MemoryTracker &memory = rig.GetPlatform().Memory();
  // The driver may have allocated before this point, so only the difference counts.
  const uint64_t before = memory.AllocationsBy("GpuGopDxe");
  ASSERT_EQ(rig.Start(), EFI_SUCCESS);
  const uint64_t allocations = memory.AllocationsBy("GpuGopDxe") - before;
  ASSERT_EQ(rig.Stop(), EFI_SUCCESS);
  // Guards the loop below: with a count that is too low it would skip allocations and still pass.
  ASSERT_GE(allocations, 5u);  // record, child path, mode list, Mode, Info (and the BAR descriptor)
  const uint16_t command = rig.Device()->function->Command();
  for (uint64_t skip = 0; skip < allocations; skip++) {
    // Lets the first skip allocations through and fails the next one: 0 fails the first,
    // allocations - 1 the last.
    memory.InjectAllocationFailure("GpuGopDxe", skip, 1);
    EXPECT_EQ(rig.Start(), EFI_OUT_OF_RESOURCES) << "allocation " << skip;
    // The rig is reused, so anything left behind would also disturb the next round.
    ExpectNothingLeft(rig, command, "allocation " + std::to_string(skip));
  }
  // A last full cycle shows that the failed starts did not keep the driver from binding again.
  ASSERT_EQ(rig.Start(), EFI_SUCCESS);
  ASSERT_EQ(rig.Stop(), EFI_SUCCESS);
}

}  // namespace
}  // namespace zv::test
