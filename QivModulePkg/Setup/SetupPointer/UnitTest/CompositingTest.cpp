// The arrow composed over the screens, checked pixel by pixel against images
// built from the arrow table: what the device shows, what users read back,
// fills and overlapping copies under the cursor, pixels drawn past the hook,
// screens without a device path or of other sizes, the mode change, the
// display that goes away, and Stop leaving every screen as drawn.
#include "SetupPointerTestPlatform.h"

namespace setuppointer {
namespace {

using Compositing = SetupPointerPlatform;

TEST_F(Compositing, StartShowsTheArrowThatNobodyReadsBack) {
  Load();
  const Pixels before = Snapshot(console->Screen());
  EFI_GRAPHICS_OUTPUT_PROTOCOL_BLT const ownBlt = console->Gop()->Blt;
  ASSERT_EQ(pointer->Start(), EFI_SUCCESS);
  EXPECT_NE(console->Gop()->Blt, ownBlt);
  EXPECT_EQ(Differences(Snapshot(console->Screen()), WithArrow(before, 1024, 768, MiddleX(), MiddleY())), 0u);

  // Reading the cursor's area gives the screen without it.
  Pixels read(16 * 16);
  ASSERT_EQ(console->Gop()->Blt(console->Gop(), reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(read.data()),
                                EfiBltVideoToBltBuffer, MiddleX(), MiddleY(), 0, 0, 16, 16, 0),
            EFI_SUCCESS);
  for (uint32_t row = 0; row < 16; row++) {
    for (uint32_t column = 0; column < 16; column++) {
      ASSERT_EQ(read[row * 16 + column], before[(MiddleY() + row) * 1024 + MiddleX() + column]);
    }
  }

  ASSERT_EQ(pointer->Stop(), EFI_SUCCESS);
  EXPECT_EQ(console->Gop()->Blt, ownBlt);
  EXPECT_EQ(Differences(Snapshot(console->Screen()), before), 0u);
  EXPECT_EQ(pointer->Start(), EFI_SUCCESS);
  EXPECT_EQ(pointer->Start(), EFI_SUCCESS) << "a second Start changes nothing";
  EXPECT_EQ(Differences(Snapshot(console->Screen()), WithArrow(before, 1024, 768, MiddleX(), MiddleY())), 0u);
  EXPECT_EQ(pointer->Stop(), EFI_SUCCESS);
  EXPECT_EQ(pointer->Stop(), EFI_SUCCESS);
}

// Drawing through the hook: the back buffer takes the drawing, the device
// shows it with the arrow on top.
TEST_F(Compositing, DrawingUnderTheCursor) {
  Load();
  ASSERT_EQ(pointer->Start(), EFI_SUCCESS);
  EFI_GRAPHICS_OUTPUT_PROTOCOL *gop = console->Gop();
  const uint32_t x = MiddleX(), y = MiddleY();

  struct Case {
    const char *name;
    std::function<void(Pixels &drawn)> draw;  // draws through the GOP and into the expected image
  };
  const Case cases[] = {
      {"fill over the cursor",
       [&](Pixels &drawn) {
         uint32_t colour = 0x00336699;
         ASSERT_EQ(gop->Blt(gop, reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(&colour), EfiBltVideoFill, 0, 0,
                            x - 10, y - 5, 40, 30, 0),
                   EFI_SUCCESS);
         for (uint32_t r = 0; r < 30; r++)
           for (uint32_t c = 0; c < 40; c++) drawn[(y - 5 + r) * 1024 + x - 10 + c] = colour;
       }},
      {"buffer with a delta and an offset",
       [&](Pixels &drawn) {
         Pixels source(20 * 12);
         for (size_t i = 0; i < source.size(); i++) source[i] = 0x00010203u * static_cast<uint32_t>(i + 1);
         ASSERT_EQ(gop->Blt(gop, reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(source.data()),
                            EfiBltBufferToVideo, 2, 1, x + 3, y + 2, 18, 11, 20 * 4),
                   EFI_SUCCESS);
         for (uint32_t r = 0; r < 11; r++)
           for (uint32_t c = 0; c < 18; c++) drawn[(y + 2 + r) * 1024 + x + 3 + c] = source[(1 + r) * 20 + 2 + c];
       }},
      {"copy one line down and one pixel right (overlapping)",
       [&](Pixels &drawn) {
         ASSERT_EQ(gop->Blt(gop, nullptr, EfiBltVideoToVideo, x - 8, y - 8, x - 7, y - 7, 30, 30, 0), EFI_SUCCESS);
         const Pixels old = drawn;
         for (uint32_t r = 0; r < 30; r++)
           for (uint32_t c = 0; c < 30; c++)
             drawn[(y - 7 + r) * 1024 + x - 7 + c] = old[(y - 8 + r) * 1024 + x - 8 + c];
       }},
  };
  Pixels drawn(1024 * 768);
  ASSERT_EQ(gop->Blt(gop, reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(drawn.data()), EfiBltVideoToBltBuffer, 0,
                     0, 0, 0, 1024, 768, 0),
            EFI_SUCCESS);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    c.draw(drawn);
    EXPECT_EQ(Differences(Snapshot(console->Screen()), WithArrow(drawn, 1024, 768, x, y)), 0u);
    Pixels read(1024 * 768);
    ASSERT_EQ(gop->Blt(gop, reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(read.data()), EfiBltVideoToBltBuffer, 0,
                       0, 0, 0, 1024, 768, 0),
              EFI_SUCCESS);
    EXPECT_EQ(Differences(read, drawn), 0u);
  }
  ASSERT_EQ(pointer->Stop(), EFI_SUCCESS);
  EXPECT_EQ(Differences(Snapshot(console->Screen()), drawn), 0u);
}

TEST_F(Compositing, BltArgumentsOutsideTheScreenAreRefused) {
  Load();
  ASSERT_EQ(pointer->Start(), EFI_SUCCESS);
  EFI_GRAPHICS_OUTPUT_PROTOCOL *gop = console->Gop();
  uint32_t pixel = 0;
  auto *buffer = reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(&pixel);
  const UINTN huge = ~UINTN{0} - 2;
  struct Case {
    EFI_GRAPHICS_OUTPUT_BLT_OPERATION op;
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL *buffer;
    UINTN sx, sy, dx, dy, w, h;
  } const cases[] = {
      {EfiBltVideoFill, buffer, 0, 0, 1024, 0, 1, 1},
      {EfiBltVideoFill, buffer, 0, 0, 0, huge, 1, 5},  // would wrap
      {EfiBltVideoFill, nullptr, 0, 0, 0, 0, 1, 1},
      {EfiBltVideoFill, buffer, 0, 0, 0, 0, 0, 1},
      {EfiBltVideoToBltBuffer, buffer, 1, 768, 0, 0, 1, 1},
      {EfiBltVideoToBltBuffer, buffer, huge, 0, 0, 0, 4, 1},
      {EfiBltVideoToVideo, nullptr, 0, 760, 0, 0, 1, 9},
      {EfiBltBufferToVideo, buffer, 0, 0, 1000, 0, 25, 1},
      {EfiGraphicsOutputBltOperationMax, buffer, 0, 0, 0, 0, 1, 1},
  };
  const Pixels screen = Snapshot(console->Screen());
  for (const Case &c : cases) {
    EXPECT_EQ(gop->Blt(gop, c.buffer, c.op, c.sx, c.sy, c.dx, c.dy, c.w, c.h, 0), EFI_INVALID_PARAMETER)
        << c.op << " " << c.dx << "," << c.dy;
  }
  EXPECT_EQ(Differences(Snapshot(console->Screen()), screen), 0u);
}

// Pixels written straight into the frame buffer are taken into the back
// buffer by the next poll-driven recompose that covers them, when their
// colour differs from what was last sent.
TEST_F(Compositing, DirectWritesAdoptedOnlyWhenTheirColourDiffers) {
  Load();
  ASSERT_EQ(pointer->Start(), EFI_SUCCESS);
  const uint32_t x = MiddleX(), y = MiddleY();
  uint32_t *fb = console->Screen().Pixels();
  const uint32_t colourOnly = (y + 20) * 1024 + x + 20;   // inside the area the next move covers
  const uint32_t reservedOnly = (y + 21) * 1024 + x + 20;
  const uint32_t outside = (y + 200) * 1024 + x;          // covered by no recompose
  fb[colourOnly] = 0x00ABCDEF;
  fb[reservedOnly] ^= 0xFF000000;
  const uint32_t reservedValue = fb[reservedOnly];
  fb[outside] = 0x00FEDCBA;
  Script("{move:12,12}");
  Run(20);

  Pixels read(1024 * 768);
  EFI_GRAPHICS_OUTPUT_PROTOCOL *gop = console->Gop();
  ASSERT_EQ(gop->Blt(gop, reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(read.data()), EfiBltVideoToBltBuffer, 0,
                     0, 0, 0, 1024, 768, 0),
            EFI_SUCCESS);
  EXPECT_EQ(read[colourOnly], 0x00ABCDEFu) << "adopted";
  EXPECT_NE(read[reservedOnly], reservedValue) << "a change of the reserved byte is not noticed";
  EXPECT_NE(read[outside], 0x00FEDCBAu);
  // A fill through the hook over the unseen pixel overwrites it on the device.
  uint32_t black = 0;
  ASSERT_EQ(gop->Blt(gop, reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(&black), EfiBltVideoFill, x, y + 200, x,
                     y + 200, 1, 1, 0),
            EFI_SUCCESS);
  EXPECT_EQ(fb[outside], 0u);
}

// Several screens: the cursor on every screen with a device path at the same
// place, nothing on one without; clipping at the right and bottom edges
// when the text area reaches them.
TEST_F(Compositing, SeveralScreensAndClipping) {
  zv::Display &small = AddDisplay({{800, 600}});
  zv::Display &noPath = AddDisplay({{640, 480}}, false);
  Load();
  // Text mode 2 fills the width of the 1024 x 768 screen: the text area
  // reaches its right edge.
  ASSERT_EQ(st->ConOut->SetMode(st->ConOut, 2), EFI_SUCCESS);
  const Pixels consoleBefore = Snapshot(console->Screen());
  const Pixels smallBefore = Snapshot(small.Screen());
  const Pixels noPathBefore = Snapshot(noPath.Screen());
  EFI_GRAPHICS_OUTPUT_PROTOCOL_BLT const noPathBlt = noPath.Gop()->Blt;
  ASSERT_EQ(pointer->Start(), EFI_SUCCESS);
  EXPECT_EQ(noPath.Gop()->Blt, noPathBlt);
  EXPECT_NE(small.Gop()->Blt, noPathBlt);
  // Text area of 128 x 40 cells on 1024 x 768: x 0..1023, y 4..763.
  const uint32_t mx = 1023 / 2, my = (4 + 763) / 2;
  EXPECT_EQ(Differences(Snapshot(console->Screen()), WithArrow(consoleBefore, 1024, 768, mx, my)), 0u);
  EXPECT_EQ(Differences(Snapshot(small.Screen()), WithArrow(smallBefore, 800, 600, mx, my)), 0u);
  EXPECT_EQ(Differences(Snapshot(noPath.Screen()), noPathBefore), 0u);

  Script("{move:2000,2000}");
  Run(20);
  // Clamped to the text area's last pixel: only the arrow's first columns
  // and rows show, on the console; off the 800 x 600 screen entirely.
  EXPECT_EQ(Differences(Snapshot(console->Screen()), WithArrow(consoleBefore, 1024, 768, 1023, 763)), 0u);
  EXPECT_EQ(Differences(Snapshot(small.Screen()), smallBefore), 0u);
  ASSERT_EQ(pointer->Stop(), EFI_SUCCESS);
  EXPECT_EQ(Differences(Snapshot(console->Screen()), consoleBefore), 0u);
  EXPECT_EQ(Differences(Snapshot(small.Screen()), smallBefore), 0u);
}

// A screen that cannot be read at Start (its device fails the capture) is
// left without the cursor, as one without a device path is, and the others
// are hooked; Start fails only when no screen could be hooked, leaving
// nothing behind.
EFI_STATUS EFIAPI FailingBlt(EFI_GRAPHICS_OUTPUT_PROTOCOL *, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *,
                             EFI_GRAPHICS_OUTPUT_BLT_OPERATION, UINTN, UINTN, UINTN, UINTN, UINTN, UINTN, UINTN) {
  return EFI_DEVICE_ERROR;
}

TEST_F(Compositing, AScreenThatCannotBeReadIsLeftWithoutTheCursor) {
  zv::Display &small = AddDisplay({{800, 600}});
  Load();
  const Pixels consoleBefore = Snapshot(console->Screen());
  EFI_GRAPHICS_OUTPUT_PROTOCOL_BLT const consoleBlt = console->Gop()->Blt;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_BLT const smallBlt = small.Gop()->Blt;
  const size_t held = platform.Memory().Outstanding().size();

  small.Gop()->Blt = FailingBlt;
  ASSERT_EQ(pointer->Start(), EFI_SUCCESS);
  EXPECT_EQ(small.Gop()->Blt, FailingBlt);
  EXPECT_NE(console->Gop()->Blt, consoleBlt);
  EXPECT_EQ(Differences(Snapshot(console->Screen()), WithArrow(consoleBefore, 1024, 768, MiddleX(), MiddleY())), 0u);
  Script("{move:30,20}");
  Run(20);
  EXPECT_EQ(Differences(Snapshot(console->Screen()),
                        WithArrow(consoleBefore, 1024, 768, MiddleX() + 30, MiddleY() + 20)),
            0u);
  ASSERT_EQ(pointer->Stop(), EFI_SUCCESS);
  EXPECT_EQ(console->Gop()->Blt, consoleBlt);
  EXPECT_EQ(Differences(Snapshot(console->Screen()), consoleBefore), 0u);
  EXPECT_EQ(platform.Memory().Outstanding().size(), held);

  // No screen can be read: Start fails with the device's error.
  console->Gop()->Blt = FailingBlt;
  EXPECT_EQ(pointer->Start(), EFI_DEVICE_ERROR);
  EXPECT_EQ(console->Gop()->Blt, FailingBlt);
  EXPECT_EQ(small.Gop()->Blt, FailingBlt);
  EXPECT_EQ(platform.Memory().Outstanding().size(), held);
  console->Gop()->Blt = consoleBlt;
  small.Gop()->Blt = smallBlt;
  EXPECT_EQ(Differences(Snapshot(console->Screen()), consoleBefore), 0u);
}

// A mode change while hooked: the hook hands every call to the device's
// own Blt, no cursor there, nothing written outside the buffers; the next
// Start hooks the new mode.
TEST_F(Compositing, ModeChangeWhileHooked) {
  zv::Display &display = AddDisplay({{800, 600}, {1024, 768}});
  Load();
  ASSERT_EQ(pointer->Start(), EFI_SUCCESS);
  EFI_GRAPHICS_OUTPUT_PROTOCOL *gop = display.Gop();
  ASSERT_EQ(gop->SetMode(gop, 1), EFI_SUCCESS);
  uint32_t colour = 0x00112233;
  ASSERT_EQ(gop->Blt(gop, reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(&colour), EfiBltVideoFill, 0, 0, 0, 0,
                     1024, 768, 0),
            EFI_SUCCESS);
  Script("{move:5,5}");
  Run(30);
  const Pixels filled(1024 * 768, colour);
  EXPECT_EQ(Differences(Snapshot(display.Screen()), filled), 0u) << "no cursor on the changed screen";
  ASSERT_EQ(pointer->Stop(), EFI_SUCCESS);
  ASSERT_EQ(pointer->Start(), EFI_SUCCESS);
  EXPECT_GT(Differences(Snapshot(display.Screen()), filled), 0u) << "the next Start draws the cursor there";
}

// A display that goes away while the pointer runs is never called again.
TEST_F(Compositing, DisplayGoneWhileStarted) {
  zv::Display &display = AddDisplay({{800, 600}});
  Load();
  ASSERT_EQ(pointer->Start(), EFI_SUCCESS);
  const uint64_t written = display.PixelsWritten();
  ASSERT_EQ(display.Uninstall(), EFI_SUCCESS);
  Script("{move:7,0}{wait:20ms}{move:7,0}");
  Run(50);
  EXPECT_EQ(display.PixelsWritten(), written);
  ASSERT_EQ(pointer->Stop(), EFI_SUCCESS);
  EXPECT_EQ(display.PixelsWritten(), written);
}

// What a move costs: pixels read and written on the device against the
// 16 x 16 square, for small and large moves; and Start's capture.
TEST_F(Compositing, PixelsPerMove) {
  Load();
  const zv::FrameBuffer &screen = console->Screen();
  uint64_t read = screen.PixelsRead(), written = screen.PixelsWritten();
  ASSERT_EQ(pointer->Start(), EFI_SUCCESS);
  EXPECT_EQ(screen.PixelsRead() - read, 2u * 1024 * 768) << "capture and the first read-back";
  EXPECT_EQ(screen.PixelsWritten() - written, 1024u * 768);
  struct Case {
    const char *script;
    uint64_t pixels;  // the union of the old and new squares
  } const cases[] = {
      {"{move:1,0}", 17 * 16},
      {"{move:16,0}", 32 * 16},
      {"{move:-300,-200}", 316 * 216},
  };
  for (const Case &c : cases) {
    read = screen.PixelsRead();
    written = screen.PixelsWritten();
    Script(c.script);
    Run(10);
    EXPECT_EQ(screen.PixelsRead() - read, c.pixels) << c.script;
    EXPECT_EQ(screen.PixelsWritten() - written, c.pixels) << c.script;
    std::printf("[ pixels   ] %-18s read %llu, written %llu (square 256)\n", c.script,
                static_cast<unsigned long long>(screen.PixelsRead() - read),
                static_cast<unsigned long long>(screen.PixelsWritten() - written));
  }
}

// Start undoes all it did when an allocation fails, at each of them in turn.
TEST_F(Compositing, StartFailuresLeaveNothingBehind) {
  AddDisplay({{800, 600}});
  Load();
  const Pixels before = Snapshot(console->Screen());
  EFI_GRAPHICS_OUTPUT_PROTOCOL_BLT const ownBlt = console->Gop()->Blt;
  const size_t held = platform.Memory().Outstanding().size();
  for (uint64_t skip = 0;; skip++) {
    platform.Memory().InjectAllocationFailure("", skip);
    const EFI_STATUS status = pointer->Start();
    platform.Memory().ClearAllocationFailure();
    if (status == EFI_SUCCESS) {
      EXPECT_GE(skip, 7u) << "hooks (array, 3 + 3 buffers), scratch, cursor";
      break;
    }
    SCOPED_TRACE(skip);
    EXPECT_EQ(status, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(platform.Memory().Outstanding().size(), held);
    EXPECT_EQ(console->Gop()->Blt, ownBlt);
    EXPECT_EQ(Differences(Snapshot(console->Screen()), before), 0u);
  }
  ASSERT_EQ(pointer->Stop(), EFI_SUCCESS);
  EXPECT_EQ(platform.Memory().Outstanding().size(), held);
}

// What the console and the core answer at Start: a text mode that cannot be
// read or a timer that cannot be set fails Start with nothing left behind;
// a text mode larger than the screen gives the whole screen as text area.
EFI_STATUS EFIAPI FailingQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN, UINTN *, UINTN *) {
  return EFI_DEVICE_ERROR;
}
EFI_STATUS EFIAPI HugeQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN, UINTN *columns, UINTN *rows) {
  *columns = 200;
  *rows = 100;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FailingSetTimer(EFI_EVENT, EFI_TIMER_DELAY, UINT64) { return EFI_UNSUPPORTED; }

TEST_F(Compositing, StartAgainstTheConsoleAndTheCore) {
  Load();
  const Pixels before = Snapshot(console->Screen());
  EFI_GRAPHICS_OUTPUT_PROTOCOL_BLT const ownBlt = console->Gop()->Blt;
  const EFI_TEXT_QUERY_MODE queryMode = st->ConOut->QueryMode;
  const EFI_SET_TIMER setTimer = bs->SetTimer;
  const size_t held = platform.Memory().Outstanding().size();
  struct Case {
    const char *name;
    std::function<void()> patch;
    EFI_STATUS status;
  } const cases[] = {
      {"QueryMode fails", [&] { st->ConOut->QueryMode = FailingQueryMode; }, EFI_DEVICE_ERROR},
      {"SetTimer fails", [&] { bs->SetTimer = FailingSetTimer; }, EFI_UNSUPPORTED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    c.patch();
    EXPECT_EQ(pointer->Start(), c.status);
    st->ConOut->QueryMode = queryMode;
    bs->SetTimer = setTimer;
    EXPECT_EQ(platform.Memory().Outstanding().size(), held);
    EXPECT_EQ(console->Gop()->Blt, ownBlt);
    EXPECT_EQ(Differences(Snapshot(console->Screen()), before), 0u);
  }

  // 200 x 100 cells of 8 x 19 pixels do not fit 1024 x 768: the pointer
  // reaches the screen's corners and no further.
  st->ConOut->QueryMode = HugeQueryMode;
  ASSERT_EQ(pointer->Start(), EFI_SUCCESS);
  st->ConOut->QueryMode = queryMode;
  Script("{move:5000,5000}");
  Run(10);
  EXPECT_EQ(Differences(Snapshot(console->Screen()), WithArrow(before, 1024, 768, 1023, 767)), 0u);
  Script("{move:-5000,-5000}");
  Run(10);
  EXPECT_EQ(Differences(Snapshot(console->Screen()), WithArrow(before, 1024, 768, 0, 0)), 0u);
}

TEST_F(Compositing, SetStateFarOffTheScreenLeavesTheCursorOff) {
  Load();
  ASSERT_EQ(pointer->Start(), EFI_SUCCESS);
  EXPECT_EQ(pointer->SetState(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(pointer->GetState(nullptr), EFI_INVALID_PARAMETER);
  Script("{move:1,0}");
  Run(10);
  // The screen as drawn, without the arrow.
  Pixels plain(1024 * 768);
  EFI_GRAPHICS_OUTPUT_PROTOCOL *gop = console->Gop();
  ASSERT_EQ(gop->Blt(gop, reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(plain.data()), EfiBltVideoToBltBuffer, 0,
                     0, 0, 0, 1024, 768, 0),
            EFI_SUCCESS);
  SETUP_POINTER_STATE state = {};
  state.X = ~UINTN{0} - 3;
  state.Y = 0x7FFFFFF8;
  ASSERT_EQ(pointer->SetState(&state), EFI_SUCCESS);
  EXPECT_EQ(Differences(Snapshot(console->Screen()), plain), 0u);
  // It stays off until the pointer moves, then comes back clamped to the
  // text area.
  Run(30);
  EXPECT_EQ(Differences(Snapshot(console->Screen()), plain), 0u);
  Script("{move:0,-1}");
  Run(10);
  EXPECT_EQ(Differences(Snapshot(console->Screen()), WithArrow(plain, 1024, 768, 831, 620)), 0u);
}

}  // namespace
}  // namespace setuppointer
