// Clicks and motion on the virtual clock: pointer scripts delivered 5 ms
// after Start (the poll runs every 10 ms from Start), then the click the
// WaitForClick event yields at a given time.
#include "SetupPointerTestPlatform.h"

#include <optional>

namespace setuppointer {
namespace {

class Clicks : public SetupPointerPlatform {
 protected:
  // Starts the pointer as at its first Start (loaded once; later calls
  // stop it and let go of the buttons first).
  void StartWith(const char *script) {
    if (pointer == nullptr) {
      Load();
    } else {
      Run(300);  // what is left of the last script
      ASSERT_EQ(zv::PointerOf(platform).StepsLeft(), 0u);
      ASSERT_EQ(pointer->Stop(), EFI_SUCCESS);
      Script("{up}{rup}");
      mTickCount = 0;
      mPressPending = FALSE;
      mLastDrawnX = mLastDrawnY = 0;
      mPendingClick = {0, 0, POINTER_CLICK_NONE};
      mSetupPointerPrivate->X = mSetupPointerPrivate->Y = 0;
    }
    ASSERT_EQ(pointer->Start(), EFI_SUCCESS);
    Run(5);
    Script(script);
  }
  // The click pending now, if the event says there is one.
  std::optional<SETUP_POINTER_CLICK> TakeClick() {
    if (bs->CheckEvent(pointer->WaitForClick) != EFI_SUCCESS) {
      return std::nullopt;
    }
    SETUP_POINTER_CLICK click = {};
    EXPECT_EQ(pointer->GetClick(&click), EFI_SUCCESS);
    return click;
  }
};

// The cell of the middle of the 80 x 25 area (x 511, y 383) and of 100
// pixels to its left.
constexpr UINTN kMidColumn = (511 - 192) / 8, kMidRow = (383 - 146) / 19;
constexpr UINTN kLeftColumn = (411 - 192) / 8;

TEST_F(Clicks, ScriptsGiveClicksAtTheirTicks) {
  struct Case {
    const char *name;
    const char *script;
    uint64_t noneUntil;  // ms after Start: no click at this time
    uint64_t at;         // ms after Start: the click (or still none)
    UINT32 type;         // POINTER_CLICK_NONE: no click
    UINTN column, row;
  } const cases[] = {
      {"press and release", "{down}{wait:20ms}{up}", 140, 150, POINTER_CLICK_LEFT, kMidColumn, kMidRow},
      {"press held", "{down}", 140, 150, POINTER_CLICK_LEFT, kMidColumn, kMidRow},
      {"moved, then pressed", "{move:-100,0}{wait:20ms}{down}{wait:20ms}{up}", 160, 170, POINTER_CLICK_LEFT,
       kLeftColumn, kMidRow},
      {"second press 7 ticks after", "{down}{wait:20ms}{up}{wait:50ms}{down}{wait:20ms}{up}", 70, 80,
       POINTER_CLICK_DOUBLE, kMidColumn, kMidRow},
      {"second press 4 ticks after: single", "{down}{wait:20ms}{up}{wait:20ms}{down}{wait:20ms}{up}", 140, 150,
       POINTER_CLICK_LEFT, kMidColumn, kMidRow},
      {"second press moved: single", "{down}{wait:20ms}{up}{wait:50ms}{move:3,0}{down}{wait:20ms}{up}", 140, 150,
       POINTER_CLICK_LEFT, kMidColumn, kMidRow},
      {"right button held", "{rdown}", 0, 10, POINTER_CLICK_RIGHT, kMidColumn, kMidRow},
      {"right button let go before it was asked for", "{rdown}{wait:10ms}{rup}", 0, 30, POINTER_CLICK_NONE, 0, 0},
      {"motion only", "{move:30,30}", 0, 300, POINTER_CLICK_NONE, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    StartWith(c.script);
    uint64_t now = 5;
    if (c.noneUntil > 0) {
      Run(c.noneUntil - now);
      now = c.noneUntil;
      EXPECT_FALSE(TakeClick().has_value());
    }
    Run(c.at - now);
    const auto click = TakeClick();
    if (c.type == POINTER_CLICK_NONE) {
      EXPECT_FALSE(click.has_value());
      continue;
    }
    ASSERT_TRUE(click.has_value());
    EXPECT_EQ(click->Type, c.type);
    EXPECT_EQ(click->Column, c.column);
    EXPECT_EQ(click->Row, c.row);
    EXPECT_FALSE(TakeClick().has_value()) << "taken once";
  }
}

TEST_F(Clicks, MotionRoundsTowardZeroAndStopsAtTheTextArea) {
  struct Case {
    const char *script;
    UINTN x, y;
  } const cases[] = {
      {"{counts:10239,-10239}", 511, 383},
      {"{counts:-10240,10240}", 510, 384},
      {"{counts:20479,-20481}", 512, 381},
      {"{move:-5000,-5000}", 192, 146},
      {"{move:5000,5000}", 831, 620},
      {"{counts:2147483647,-2147483648}", 831, 146},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.script);
    StartWith(c.script);
    Run(10);
    SETUP_POINTER_STATE state = {};
    ASSERT_EQ(pointer->GetState(&state), EFI_SUCCESS);
    EXPECT_EQ(state.X, c.x);
    EXPECT_EQ(state.Y, c.y);
    EXPECT_EQ(pointer->GetState(&state), EFI_NOT_READY) << "read once";
    EXPECT_EQ(state.X, 0u);
  }
}

TEST_F(Clicks, GetClickWithNothingPending) {
  Load();
  SETUP_POINTER_CLICK click = {1, 1, POINTER_CLICK_LEFT};
  EXPECT_EQ(pointer->GetClick(&click), EFI_NOT_READY) << "not started";
  EXPECT_EQ(click.Type, UINT32{POINTER_CLICK_NONE});
  EXPECT_EQ(pointer->GetClick(nullptr), EFI_INVALID_PARAMETER);
  ASSERT_EQ(pointer->Start(), EFI_SUCCESS);
  EXPECT_EQ(pointer->GetClick(&click), EFI_NOT_READY) << "no poll read anything yet";
  Script("{move:1,1}");
  Run(10);
  EXPECT_EQ(pointer->GetClick(&click), EFI_SUCCESS);
  EXPECT_EQ(click.Type, UINT32{POINTER_CLICK_NONE});
}

// A GetState error skips the tick's motion and buttons; the tick counts.
TEST_F(Clicks, DeviceErrorsStillCountTicks) {
  StartWith("{down}{wait:20ms}{up}{move:5,0}");
  Run(5);  // the press read at 10 ms
  zv::PointerOf(platform).FailGetState(20, EFI_DEVICE_ERROR);
  Run(140);  // 150 ms: the click came from ticks whose reads failed
  const auto click = TakeClick();
  ASSERT_TRUE(click.has_value());
  EXPECT_EQ(click->Type, UINT32{POINTER_CLICK_LEFT});
  SETUP_POINTER_STATE state = {};
  ASSERT_EQ(pointer->GetState(&state), EFI_NOT_READY) << "the motion is not read yet";
  Run(100);
  ASSERT_EQ(pointer->GetState(&state), EFI_SUCCESS);
  EXPECT_EQ(state.X, 516u);
}

TEST_F(Clicks, StopDropsAPendingDoubleClickAndKeepsThePosition) {
  StartWith("{move:-100,40}{wait:20ms}{down}{wait:20ms}{up}{wait:50ms}{down}{wait:20ms}{up}");
  Run(120);
  SETUP_POINTER_STATE state = {};
  ASSERT_EQ(pointer->GetState(&state), EFI_SUCCESS);
  EXPECT_EQ(state.DoubleClick, 1);
  ASSERT_EQ(pointer->Stop(), EFI_SUCCESS);
  ASSERT_EQ(pointer->Start(), EFI_SUCCESS);
  EXPECT_FALSE(TakeClick().has_value());
  Run(300);
  EXPECT_FALSE(TakeClick().has_value());
  Script("{counts:1,0}");
  Run(10);
  ASSERT_EQ(pointer->GetState(&state), EFI_SUCCESS);
  EXPECT_EQ(state.X, 411u);
  EXPECT_EQ(state.Y, 423u);
  EXPECT_EQ(state.DoubleClick, 0);
}

// Without a simple pointer on the console input there is nothing to start;
// a tablet moving the absolute pointer moves no cursor.
TEST_F(Clicks, NoSimplePointer) {
  Load();
  EFI_SIMPLE_POINTER_PROTOCOL *simple = zv::PointerOf(platform).SimplePointer();
  ASSERT_EQ(bs->UninstallProtocolInterface(st->ConsoleInHandle, &gEfiSimplePointerProtocolGuid, simple), EFI_SUCCESS);
  EXPECT_EQ(pointer->Start(), EFI_NOT_FOUND);
  EXPECT_EQ(pointer->Stop(), EFI_SUCCESS);
}

TEST_F(Clicks, TabletMovesNoCursor) {
  StartWith("{at:100,100}{wait:20ms}{at:30000,9000}");
  const Pixels before = Snapshot(console->Screen());
  Run(100);
  EXPECT_EQ(Differences(Snapshot(console->Screen()), before), 0u);
  SETUP_POINTER_STATE state = {};
  EXPECT_EQ(pointer->GetState(&state), EFI_NOT_READY);
  EXPECT_EQ(zv::PointerOf(platform).AbsolutePosition().first, 30000u);
}

}  // namespace
}  // namespace setuppointer
