// The pointer while it runs, fed what the outside hands it: simple-pointer
// states with any movement and buttons (and failing reads), Blt calls with
// any arguments on the hooked screens, positions from SetState, pixels
// written straight into a frame buffer, a mode change, Stop and Start.
//
// Each screen has a twin frame buffer that takes the same Blt calls
// unhooked: every status and every pixel read back through the hook must be
// the twin's, and the device must show the twin with the arrow over it
// (until a direct write or a mode change makes the screen its own). The
// cursor never leaves the text area by a move; nothing is read or written
// outside the buffers (AddressSanitizer) and nothing is left allocated.
//
// Input: records of an operation byte and its arguments, read until the
// bytes run out (a short record reads zeros).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <Fuzz/FuzzPlatform.h>
#include <StandIns/Console/Console.h>
#include <StandIns/Console/FrameBuffer.h>
#include <StandIns/Console/Pointer.h>

#include <Uefi.h>
#include <Library/UefiBootServicesTableLib.h>
#include "LibraryConstructors.h"
#include "SetupPointer.h"

namespace {

class Reader {
 public:
  Reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  bool Done() const { return at_ >= size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t Word() {
    uint32_t value = 0;
    for (int i = 0; i < 4; i++) value |= uint32_t{Byte()} << (8 * i);
    return value;
  }
  // A coordinate or size: mostly on or near the screen, sometimes anything.
  UINTN Coordinate() {
    const uint8_t kind = Byte();
    const uint16_t small = static_cast<uint16_t>(Byte() | (Byte() << 8));
    switch (kind & 3) {
      case 0:
      case 1:
        return small % 1100;
      case 2:
        return static_cast<UINTN>(0) - small;  // wraps to the top of the range
      default:
      {
        const UINTN high = Word();
        return (high << 32) | Word();
      }
    }
  }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t at_ = 0;
};

// The simple pointer the driver reads: the next state the input gives.
struct FuzzPointer {
  EFI_SIMPLE_POINTER_PROTOCOL protocol;
  EFI_SIMPLE_POINTER_MODE mode;
  EFI_SIMPLE_POINTER_STATE next;
  EFI_STATUS status;
  bool pending;

  static EFI_STATUS EFIAPI Reset(EFI_SIMPLE_POINTER_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }
  static EFI_STATUS EFIAPI GetState(EFI_SIMPLE_POINTER_PROTOCOL *self, EFI_SIMPLE_POINTER_STATE *state) {
    FuzzPointer *p = reinterpret_cast<FuzzPointer *>(self);
    if (!p->pending) return EFI_NOT_READY;
    p->pending = false;
    if (EFI_ERROR(p->status)) return p->status;
    *state = p->next;
    return EFI_SUCCESS;
  }
};

FuzzPointer gPointer;

// A hooked screen and its unhooked twin.
struct Screen {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *gop;
  zv::FrameBuffer *device;  // what the device shows (changes with a mode)
  std::unique_ptr<zv::FrameBuffer> twin;
  bool compared;  // false once the screen was written past the hook
};

zv::Display *gDisplay = nullptr;
std::vector<Screen> gScreens;
SETUP_POINTER_PROTOCOL *gProtocol = nullptr;

void Check(bool condition, const char *what) {
  if (!condition) {
    std::fprintf(stderr, "setup pointer fuzz: %s\n", what);
    std::abort();
  }
}

void StartPointer() {
  Check(gProtocol->Start() == EFI_SUCCESS, "Start failed");
  mSetupPointerPrivate->SimplePointer = &gPointer.protocol;
}

// Every screen as its users drew it, the twins equal to them, the pointer
// started on them. An input that left them so (checked at its end) is
// followed as it is: a Start costs whole-screen buffers.
void BeginInput(zv::Console &console) {
  bool clean = mSetupPointerPrivate->Started && gDisplay->Gop()->Mode->Mode == 0;
  for (const Screen &screen : gScreens) clean = clean && screen.compared && screen.twin != nullptr;
  if (clean) return;
  gProtocol->Stop();
  gDisplay->Gop()->SetMode(gDisplay->Gop(), 0);
  gScreens[0].device = &console.Screen();
  gScreens[1].device = &gDisplay->Screen();
  for (Screen &screen : gScreens) {
    if (screen.twin == nullptr || screen.twin->Width() != screen.device->Width() ||
        screen.twin->Height() != screen.device->Height()) {
      screen.twin = std::make_unique<zv::FrameBuffer>(screen.device->Width(), screen.device->Height());
    }
    std::memcpy(screen.twin->Pixels(), screen.device->Pixels(), screen.device->SizeInBytes());
    screen.compared = true;
  }
  StartPointer();
}

// The device shows the twin with the visible arrow over it: rows clear of
// the arrow compare whole, the arrow's rows pixel by pixel.
void CompareScreen(const Screen &screen) {
  const zv::FrameBuffer &device = *screen.device;
  const zv::FrameBuffer &twin = *screen.twin;
  const uint32_t width = device.Width(), height = device.Height();
  const POINTER_LAYER &cursor = mSetupPointerPrivate->Cursor;
  const bool arrow = mSetupPointerPrivate->Started && cursor.Visible;
  for (uint32_t y = 0; y < height; y++) {
    const uint32_t *shown = device.Pixels() + size_t{y} * width;
    const uint32_t *drawn = twin.Pixels() + size_t{y} * width;
    const int64_t row = static_cast<int64_t>(y) - cursor.Rect.Y0;
    if (!(arrow && row >= 0 && row < POINTER_CURSOR_SIZE) && std::memcmp(shown, drawn, width * 4) == 0) continue;
    for (uint32_t x = 0; x < width; x++) {
      const int64_t column = static_cast<int64_t>(x) - cursor.Rect.X0;
      uint32_t expected = drawn[x];
      if (arrow && row >= 0 && row < POINTER_CURSOR_SIZE && column >= 0 && column < POINTER_CURSOR_SIZE &&
          mArrowImage[row * POINTER_CURSOR_SIZE + column] != 0) {
        expected = mArrowImage[row * POINTER_CURSOR_SIZE + column];
      }
      if (shown[x] != expected) {
        std::fprintf(stderr, "pixel (%u, %u) of a %ux%u screen is %08x, drawn %08x\n", x, y, width, height,
                     shown[x], expected);
        std::abort();
      }
    }
  }
}

// Bytes of the Blt buffer for these arguments (x, y its side of the copy):
// 4 for a fill; one pixel when the rectangle cannot fit any screen (the
// call must be refused before the buffer is touched); 0 when the caller
// itself would be at fault (a buffer this large), so the call is left out.
size_t BufferBytes(EFI_GRAPHICS_OUTPUT_BLT_OPERATION operation, UINTN x, UINTN y, UINTN width, UINTN height,
                   UINTN delta) {
  constexpr UINTN kLarge = 4096;
  if (operation == EfiBltVideoFill) return sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  if (width == 0 || height == 0 || width > kLarge || height > kLarge) return sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  if (x > kLarge || y > kLarge || delta > 16 * kLarge) return 0;
  const UINTN rowBytes = delta != 0 ? delta : width * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  const UINTN bytes = (y + height - 1) * rowBytes + (x + width) * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  return bytes <= (UINTN{16} << 20) ? bytes : 0;
}

void FuzzBlt(Reader &in, Screen &screen) {
  const auto operation = static_cast<EFI_GRAPHICS_OUTPUT_BLT_OPERATION>(in.Byte() % 6);
  const UINTN sx = in.Coordinate(), sy = in.Coordinate(), dx = in.Coordinate(), dy = in.Coordinate();
  const UINTN width = in.Coordinate(), height = in.Coordinate();
  UINTN delta = in.Byte() & 1 ? 0 : in.Coordinate();
  const uint32_t colour = in.Word();
  const bool toBuffer = operation == EfiBltVideoToBltBuffer;
  // The buffer side of the copy: the destination when reading the screen.
  const bool usesBuffer = operation == EfiBltVideoFill || toBuffer || operation == EfiBltBufferToVideo;
  const size_t bytes =
      usesBuffer ? BufferBytes(operation, toBuffer ? dx : sx, toBuffer ? dy : sy, width, height, delta) : 0;
  if (usesBuffer && bytes == 0) return;
  // Exactly the bytes the call may touch, so AddressSanitizer sees one more.
  std::vector<uint32_t> buffer((bytes + 3) / 4, colour);
  std::vector<uint32_t> twinBuffer = buffer;
  auto *pixels = reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(bytes != 0 ? buffer.data() : nullptr);
  auto *twinPixels = reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(bytes != 0 ? twinBuffer.data() : nullptr);
  const EFI_STATUS status = screen.gop->Blt(screen.gop, pixels, operation, sx, sy, dx, dy, width, height, delta);
  if (!screen.compared) return;
  const EFI_STATUS expected = screen.twin->Blt(twinPixels, operation, sx, sy, dx, dy, width, height, delta);
  Check(status == expected, "a Blt status differs from the screen's own");
  Check(buffer == twinBuffer, "pixels read through the hook differ from the screen as drawn");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zv::fuzz::FuzzPlatform &fp = zv::fuzz::FuzzPlatform::Get();
  zv::Platform &platform = fp.GetPlatform();
  zv::Console *console = zv::ConsoleOf(platform);
  fp.Once([&] {
    EFI_HANDLE image = fp.Image();
    EFI_SYSTEM_TABLE *st = fp.SystemTable();
    fp.Construct({HostServicesLibConstructor, BaseDebugLibSerialPortConstructor, UefiBootServicesTableLibConstructor});
    gPointer.protocol = {FuzzPointer::Reset, FuzzPointer::GetState, nullptr, &gPointer.mode};
    gPointer.mode = {POINTER_MOVEMENT_DIVISOR, POINTER_MOVEMENT_DIVISOR, 0, TRUE, TRUE};
    // A second, smaller screen with a device path, with a second mode.
    gDisplay = new zv::Display({{320, 200}, {200, 120}}, true);
    Check(console != nullptr && gDisplay->Install(gBS) == EFI_SUCCESS, "no screens");
    Check(SetupPointerEntryPoint(image, st) == EFI_SUCCESS, "entry point failed");
    Check(gBS->LocateProtocol(&gSetupPointerProtocolGuid, nullptr, reinterpret_cast<VOID **>(&gProtocol)) ==
              EFI_SUCCESS,
          "no protocol");
    gScreens.resize(2);
    gScreens[0].gop = console->Gop();
    gScreens[1].gop = gDisplay->Gop();
    StartPointer();
  });

  Reader in(data, size);
  zv::fuzz::FuzzPlatform::Guard([&] {
    zv::fuzz::NoLeaks noLeaks;
    BeginInput(*console);
    SETUP_POINTER_PRIVATE *&p = mSetupPointerPrivate;
    while (!in.Done()) {
      const uint8_t operation = in.Byte();
      switch (operation % 16) {
        case 6:
        case 7:
        case 8:
        case 9:
          FuzzBlt(in, gScreens[operation & 1]);
          break;
        case 10: {  // a position from SetState (it needs a state read first)
          SETUP_POINTER_STATE state = {};
          gProtocol->GetState(&state);
          state.X = in.Coordinate();
          state.Y = in.Coordinate();
          p->NewData = 1;
          gProtocol->SetState(&state);
          break;
        }
        case 11: {
          SETUP_POINTER_CLICK click = {};
          gProtocol->GetClick(&click);
          break;
        }
        // The three below make the next input start the pointer afresh.
        case 12: {  // pixels written past the hook
          Screen &screen = gScreens[in.Byte() & 1];
          const uint32_t x = in.Word() % screen.device->Width();
          const uint32_t y = in.Word() % screen.device->Height();
          screen.device->Pixels()[size_t{y} * screen.device->Width() + x] = in.Word();
          screen.compared = false;
          break;
        }
        case 13:  // Stop and Start
          gProtocol->Stop();
          for (Screen &screen : gScreens) {
            if (screen.compared) CompareScreen(screen);  // no arrow once stopped
          }
          StartPointer();
          break;
        case 14:  // the small screen changes mode while hooked
          gDisplay->Gop()->SetMode(gDisplay->Gop(), in.Byte() & 1);
          gScreens[1].device = &gDisplay->Screen();
          gScreens[1].compared = false;
          break;
        default: {  // one poll with a device state
          gPointer.next.RelativeMovementX = static_cast<INT32>(in.Word());
          gPointer.next.RelativeMovementY = static_cast<INT32>(in.Word());
          gPointer.next.RelativeMovementZ = 0;
          const uint8_t buttons = in.Byte();
          gPointer.next.LeftButton = buttons & 1;
          gPointer.next.RightButton = (buttons >> 1) & 1;
          gPointer.status = (buttons & 0x1C) == 0x1C ? EFI_DEVICE_ERROR : EFI_SUCCESS;
          gPointer.pending = true;
          const EFI_TPL old = gBS->RaiseTPL(TPL_NOTIFY);
          SetupPointerPoll(p->TimerEvent, p);
          gBS->RestoreTPL(old);
          if (p->Started && p->Cursor.Visible && !EFI_ERROR(gPointer.status)) {
            Check(p->Cursor.Rect.X0 >= static_cast<INT64>(p->TextLeft) &&
                      p->Cursor.Rect.X0 <= static_cast<INT64>(p->TextRight) &&
                      p->Cursor.Rect.Y0 >= static_cast<INT64>(p->TextTop) &&
                      p->Cursor.Rect.Y0 <= static_cast<INT64>(p->TextBottom),
                  "a move left the cursor outside the text area");
          }
          break;
        }
      }
    }
    for (Screen &screen : gScreens) {
      if (screen.compared) CompareScreen(screen);
    }
  });
  return 0;
}
