// The console as the platform installs it: the system table's consoles,
// WaitForKey against the core's events and virtual clock, key notifications,
// keys that outlive a reset, and the board's choice of display.
#include <gtest/gtest.h>

#include <Board/Board.h>
#include <Core/Platform.h>

#include <vector>

#include "Console.h"

namespace zv {
namespace {

// Boots a platform on a simulated board and uses its console through the EFI system table and boot
// services, as firmware does. The fixture powers on before each test and caches both tables; tests
// queue keys with PushKeys, read them back through ConIn and measure waits on the board's virtual
// clock. The cached pointers belong to one boot, so a test that reboots has to fetch them again.
// Some tests build a board and platform of their own, to act before the first boot or to see it
// refused.
class ConsoleOnPlatform : public testing::Test {
 protected:
  explicit ConsoleOnPlatform(BoardConfig config = BoardConfig(nlohmann::json::object()))
      : board(std::move(config)), platform(board) {}

  void SetUp() override {
    platform.PowerOn();
    st = platform.SystemTable();
    bs = platform.BootServices();
  }

  // WaitForEvent on one key event; the virtual time it took.
  VirtualTime WaitForKey(EFI_EVENT event) {
    const VirtualTime start = board.GetClock().Now();
    // Starts at a value no one-event wait can return, so the check for 0 shows that WaitForEvent
    // wrote it.
    UINTN index = 99;
    EXPECT_EQ(bs->WaitForEvent(1, &event, &index), EFI_SUCCESS);
    EXPECT_EQ(index, 0u);
    return board.GetClock().Now() - start;
  }

  // Does not wait: the key must already be typed, or the status check fails.
  CHAR16 ReadChar() {
    EFI_INPUT_KEY key = {};
    EXPECT_EQ(st->ConIn->ReadKeyStroke(st->ConIn, &key), EFI_SUCCESS);
    return key.UnicodeChar;
  }

  // Declared before platform, which is constructed from it and must be destroyed first.
  Board board;
  Platform platform;
  EFI_SYSTEM_TABLE *st = nullptr;
  EFI_BOOT_SERVICES *bs = nullptr;
};

TEST_F(ConsoleOnPlatform, PublishesTheConsolesAsProtocols) {
  Console *console = ConsoleOf(platform);
  ASSERT_NE(console, nullptr);
  EXPECT_EQ(st->ConOut, console->TextOut());
  EXPECT_EQ(st->StdErr, console->TextOut());
  EXPECT_EQ(st->ConIn, console->TextIn());

  VOID *interface = nullptr;
  EXPECT_EQ(bs->HandleProtocol(st->ConsoleOutHandle, &gEfiGraphicsOutputProtocolGuid, &interface),
            EFI_SUCCESS);
  EXPECT_EQ(interface, console->Gop());
  EXPECT_EQ(bs->HandleProtocol(st->ConsoleOutHandle, &gEfiDevicePathProtocolGuid, &interface), EFI_SUCCESS);
  EXPECT_EQ(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(interface)->Type, HARDWARE_DEVICE_PATH);
  EXPECT_EQ(bs->HandleProtocol(st->ConsoleInHandle, &gEfiSimpleTextInputExProtocolGuid, &interface),
            EFI_SUCCESS);
  EXPECT_EQ(interface, console->TextInEx());
  EXPECT_EQ(st->StandardErrorHandle, st->ConsoleOutHandle);

  // The system table's CRC covers the new console fields.
  const UINT32 crc = st->Hdr.CRC32;
  // The checksum is defined over the header with its own field zero, so the field is cleared for
  // the calculation and then put back.
  st->Hdr.CRC32 = 0;
  UINT32 computed = 0;
  ASSERT_EQ(bs->CalculateCrc32(st, st->Hdr.HeaderSize, &computed), EFI_SUCCESS);
  st->Hdr.CRC32 = crc;
  EXPECT_EQ(computed, crc);

  // QueryMode hands out a pool copy the caller frees.
  EFI_GRAPHICS_OUTPUT_PROTOCOL *gop = console->Gop();
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *info = nullptr;
  UINTN size = 0;
  ASSERT_EQ(gop->QueryMode(gop, 0, &size, &info), EFI_SUCCESS);
  EXPECT_EQ(size, sizeof *info);
  EXPECT_EQ(info->HorizontalResolution, 1024u);
  EXPECT_EQ(info->VerticalResolution, 768u);
  EXPECT_EQ(bs->FreePool(info), EFI_SUCCESS);
  // Mode 0 is the only mode here; the two calls refuse mode 1 with different status codes.
  EXPECT_EQ(gop->QueryMode(gop, 1, &size, &info), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gop->SetMode(gop, 1), EFI_UNSUPPORTED);
}

TEST_F(ConsoleOnPlatform, WaitForKeyFiresOnlyWithAKeyAndLetsTimeRunToWaits) {
  PushKeys(platform, "a{wait:2s}b");
  EFI_EVENT wait = st->ConIn->WaitForKey;
  EXPECT_LT(WaitForKey(wait), 10 * kMillisecond);  // typed at once
  EXPECT_EQ(ReadChar(), u'a');
  // Reading the only typed key must leave the event unsignalled, or the next wait would return at
  // once.
  EXPECT_EQ(bs->CheckEvent(wait), EFI_NOT_READY);  // no signal without a key

  const VirtualTime waited = WaitForKey(wait);  // the core runs the clock to the timer
  // The script's wait counts from the push, not from this call, so the measured time may differ
  // slightly from 2 s: 1.99 s to 2.01 s passes.
  EXPECT_GE(waited, 2 * kSecond - 10 * kMillisecond);
  EXPECT_LE(waited, 2 * kSecond + 10 * kMillisecond);
  EXPECT_EQ(ReadChar(), u'b');

  // The script is used up: a firmware waiting for a key would wait forever.
  EXPECT_THROW(WaitForKey(wait), PlatformFailure);
}

// Globals, because a key notification function receives the key data and no context pointer. They
// outlive a test, so the count is cleared at the start of the one that uses it.
EFI_KEY_DATA gLastNotified;
int gNotifications = 0;

EFI_STATUS EFIAPI OnF2(EFI_KEY_DATA *key) {
  gLastNotified = *key;
  gNotifications++;
  return EFI_SUCCESS;
}

TEST_F(ConsoleOnPlatform, KeyNotificationsRunWhenTheKeyIsTyped) {
  gNotifications = 0;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *ex = ConsoleOf(platform)->TextInEx();
  EFI_KEY_DATA f2 = {};
  // Everything else stays zero; without the shift-state valid bit, the modifiers are not compared.
  f2.Key.ScanCode = SCAN_F2;
  VOID *handle = nullptr;
  ASSERT_EQ(ex->RegisterKeyNotify(ex, &f2, OnF2, &handle), EFI_SUCCESS);

  PushKeys(platform, "x{wait:1s}{F2}");
  EXPECT_EQ(gNotifications, 0);
  // Stall takes microseconds: 1500 * 1000 is 1.5 s, half a second past the script's 1 s wait.
  EXPECT_EQ(bs->Stall(1500 * 1000), EFI_SUCCESS);  // the timer types F2 during the stall
  EXPECT_EQ(gNotifications, 1);
  EXPECT_EQ(gLastNotified.Key.ScanCode, SCAN_F2);

  EFI_KEY_DATA key;
  EFI_EVENT wait = ex->WaitForKeyEx;
  // Both keys are queued by now. The notification did not consume F2, so x and F2 are read in the
  // order typed.
  WaitForKey(wait);
  ASSERT_EQ(ex->ReadKeyStrokeEx(ex, &key), EFI_SUCCESS);
  EXPECT_EQ(key.Key.UnicodeChar, u'x');
  ASSERT_EQ(ex->ReadKeyStrokeEx(ex, &key), EFI_SUCCESS);
  EXPECT_EQ(key.Key.ScanCode, SCAN_F2);
  EXPECT_EQ(ex->UnregisterKeyNotify(ex, handle), EFI_SUCCESS);
}

TEST_F(ConsoleOnPlatform, KeysNotReadYetOutliveAReset) {
  PushKeys(platform, "xy{wait:3s}z");
  EXPECT_EQ(ReadChar(), u'x');
  EXPECT_EQ(bs->Stall(1000 * 1000), EFI_SUCCESS);  // one of the three seconds

  Console *first = ConsoleOf(platform);
  std::u16string text = u"boot 1";
  st->ConOut->OutputString(st->ConOut, text.data());
  platform.Reboot(ResetRequest{EfiResetCold, EFI_SUCCESS, ""});
  EXPECT_NE(ConsoleOf(platform), first);
  EXPECT_EQ(ConsoleOf(platform)->Line(0).substr(0, 6), "      ");  // a new screen
  // The tables fetched in SetUp belong to the boot that just ended.
  st = platform.SystemTable();
  bs = platform.BootServices();
  ASSERT_NE(ConsoleOf(platform), nullptr);
  EXPECT_EQ(st->ConIn, ConsoleOf(platform)->TextIn());
  // y, typed but unread, and z, still behind its wait.
  EXPECT_EQ(KeysOf(platform).KeysLeft(), 2u);

  EXPECT_EQ(ReadChar(), u'y');
  // One of the 3 s passed before the reset, so 2 s remain; a wait restarted by the reset would
  // take 3 s and fail the upper bound.
  const VirtualTime waited = WaitForKey(st->ConIn->WaitForKey);  // what was left of the wait
  EXPECT_GE(waited, 2 * kSecond - 10 * kMillisecond);
  EXPECT_LE(waited, 2 * kSecond + 10 * kMillisecond);
  EXPECT_EQ(ReadChar(), u'z');
}

TEST_F(ConsoleOnPlatform, TheLastScreenStaysReadableAfterShutdown) {
  BootPlan plan;
  // The boot ends by throwing a ResetRequest, which Run turns into the result's shutdown flag.
  plan.onBoot = [](Platform &p) {
    std::u16string text = u"bye";
    p.SystemTable()->ConOut->OutputString(p.SystemTable()->ConOut, text.data());
    throw ResetRequest{EfiResetShutdown, EFI_SUCCESS, ""};
  };
  EXPECT_TRUE(platform.Run(plan).shutdown);
  EXPECT_FALSE(platform.Booted());
  ASSERT_NE(ConsoleOf(platform), nullptr);
  EXPECT_EQ(ConsoleOf(platform)->Line(0).substr(0, 3), "bye");
  PushKeys(platform, "q");  // between boots: kept for the next one
  EXPECT_EQ(KeysOf(platform).KeysLeft(), 1u);
}

TEST_F(ConsoleOnPlatform, KeysPushedBeforeTheFirstBootAreTypedAtIt) {
  // The fixture's platform is already powered on, so this needs one that has never booted.
  Board otherBoard{BoardConfig(nlohmann::json::object())};
  Platform other(otherBoard);
  PushKeys(other, "{Enter}");
  EXPECT_EQ(ConsoleOf(other), nullptr);
  other.PowerOn();
  EFI_INPUT_KEY key;
  // Read without waiting first: the key must be there as soon as PowerOn returns.
  ASSERT_EQ(other.SystemTable()->ConIn->ReadKeyStroke(other.SystemTable()->ConIn, &key), EFI_SUCCESS);
  EXPECT_EQ(key.UnicodeChar, CHAR_CARRIAGE_RETURN);
}

class ConsoleOnSmallDisplay : public ConsoleOnPlatform {
 protected:
  ConsoleOnSmallDisplay()
      : ConsoleOnPlatform(BoardConfig(nlohmann::json{{"display", {{"width", 800}, {"height", 600}}}})) {}
};

TEST_F(ConsoleOnSmallDisplay, BoardChoosesTheScreenSize) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *gop = ConsoleOf(platform)->Gop();
  EXPECT_EQ(gop->Mode->Info->HorizontalResolution, 800u);
  EXPECT_EQ(gop->Mode->Info->VerticalResolution, 600u);
  // Four bytes per pixel: 800 * 600 * 4 = 1,920,000.
  EXPECT_EQ(gop->Mode->FrameBufferSize, 800u * 600u * 4u);
  UINTN columns = 0, rows = 0;
  ASSERT_EQ(st->ConOut->QueryMode(st->ConOut, 2, &columns, &rows), EFI_SUCCESS);
  // Cells are 8 pixels wide and 19 high: 800 / 8 = 100 columns, and 600 / 19 = 31 rows with 11
  // pixel lines left over.
  EXPECT_EQ(columns, 100u);
  EXPECT_EQ(rows, 31u);
}

// A plain TEST, because the fixture's SetUp would call PowerOn outside the EXPECT_THROW.
// Construction accepts the size; PowerOn is what refuses it.
TEST(ConsoleBoardConfig, RefusesOtherDisplaySizes) {
  Board board{BoardConfig(nlohmann::json{{"display", {{"width", 640}, {"height", 480}}}})};
  Platform platform(board);
  EXPECT_THROW(platform.PowerOn(), PlatformFailure);
}

}  // namespace
}  // namespace zv
