// The masked entry field driven by scripted keys: what it returns, what the
// caller's buffer holds, what the screen shows, and the blink timer.
#include "SysPassGuardTestPlatform.h"

#include <Library/BaseMemoryLib.h>

namespace syspass {
namespace {

// Away from column 0 and row 0, so a field that ignored its position arguments would be noticed.
constexpr UINTN kColumn = 30, kRow = 12;

class Field : public SysPassGuardPlatform {
 protected:
  void SetUp() override {
    SysPassGuardPlatform::SetUp();
    Start();
  }

  // Types the keys once the field is open (keys typed before it are
  // dropped).
  EFI_STATUS Read(const std::string &keys) {
    zv::PushKeys(platform, "{wait:1ms}" + keys);
    // Clearing the whole buffer keeps text from an earlier read out of the comparison and
    // guarantees a terminator even when the field writes nothing.
    std::fill(std::begin(buffer), std::end(buffer), u'\0');
    return store->ReadPassword(kColumn, kRow, buffer);
  }

  // Takes the full width of the field, so stars left behind after a deletion show up too.
  std::string Shown() { return console->Line(kRow).substr(kColumn, PASSWORD_MAX_LENGTH); }

  // One element more than the longest password, for the terminator.
  CHAR16 buffer[PASSWORD_MAX_LENGTH + 1];
};

// The text is what the buffer must hold on return, and it is checked for failing reads as well.
struct FieldCase {
  const char *name;
  std::string keys;
  EFI_STATUS status;
  std::u16string text;
};
void PrintTo(const FieldCase &c, std::ostream *os) { *os << c.name; }

class Keys : public Field, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(Keys, EditAndFinish) {
  const auto &c = GetParam();
  // Taken before the read, so that pool memory still held afterwards shows as a difference.
  const size_t poolBefore = platform.Memory().Outstanding().size();
  ASSERT_EQ(Read(c.keys), c.status);
  EXPECT_EQ(std::u16string(buffer), c.text);
  // One star for each character kept and blanks up to the full width: "ac" left over from "abc"
  // must show two stars and 18 blanks.
  EXPECT_EQ(Shown(), std::string(c.text.size(), '*') + std::string(PASSWORD_MAX_LENGTH - c.text.size(), ' '));
  // The low four bits are the foreground, 0xF for white, and the bits above are the background, 0
  // for black.
  EXPECT_EQ(console->Cell(kColumn, kRow).Attribute, 0x0F) << "white on black";
  EXPECT_EQ(console->TextMode().Attribute, 0x0F);
  EXPECT_EQ(platform.Memory().Outstanding().size(), poolBefore) << "work buffers freed";
  EXPECT_EQ(zv::KeysOf(platform).KeysLeft(), 0u);
}

// In the scripts "{{" types a single brace, so EveryPrintable enters exactly 20 characters and
// fills the field. In BackspaceDeletesBeforeCursor, Left puts the cursor between b and c, so
// Backspace removes b and leaves "ac". InsertWhenFullIgnored shows that a full field refuses the
// new character instead of pushing out the last one. OneCharacterIsAnError ignores Enter on the
// empty field, then ends with an error on a single character, which stays in the buffer.
INSTANTIATE_TEST_SUITE_P(Cases, Keys, ::testing::Values(
  FieldCase{"Typed", "Pa55 w0rd{Enter}", EFI_SUCCESS, u"Pa55 w0rd"},
  FieldCase{"EveryPrintable", "~!@#$%^&*()_+`-={{}[]{Enter}", EFI_SUCCESS, u"~!@#$%^&*()_+`-={}[]"},
  FieldCase{"TwentyFirstIgnored", "abcdefghijklmnopqrstu{Enter}", EFI_SUCCESS, u"abcdefghijklmnopqrst"},
  FieldCase{"InsertBetween", "ac{Left}b{Enter}", EFI_SUCCESS, u"abc"},
  FieldCase{"InsertAtStart", "bc{Left}{Left}{Left}a{Enter}", EFI_SUCCESS, u"abc"},
  FieldCase{"RightStopsAtEnd", "ab{Right}{Right}c{Enter}", EFI_SUCCESS, u"abc"},
  FieldCase{"InsertWhenFullIgnored", "abcdefghijklmnopqrst{Left}{Left}X{Enter}", EFI_SUCCESS, u"abcdefghijklmnopqrst"},
  FieldCase{"BackspaceDeletesBeforeCursor", "abc{Left}{Bksp}{Enter}", EFI_SUCCESS, u"ac"},
  FieldCase{"BackspaceAtStartDoesNothing", "ab{Left}{Left}{Bksp}{Enter}", EFI_SUCCESS, u"ab"},
  FieldCase{"BackspaceToEmptyThenType", "a{Bksp}{Bksp}xy{Enter}", EFI_SUCCESS, u"xy"},
  FieldCase{"EnterOnEmptyIgnored", "{Enter}{Enter}ok{Enter}", EFI_SUCCESS, u"ok"},
  FieldCase{"OneCharacterIsAnError", "{Enter}a{Enter}", EFI_DEVICE_ERROR, u"a"},
  FieldCase{"CtrlAndAltDropped", "{Ctrl+a}{Alt+b}{Ctrl+Alt+c}xy{Enter}", EFI_SUCCESS, u"xy"},
  FieldCase{"ShiftTypesCapitals", "{Shift+a}b{Enter}", EFI_SUCCESS, u"Ab"},
  FieldCase{"OtherKeysIgnored", "x{F1}{Esc}{Up}{Down}{Home}{Del}{Tab}é中y{Enter}", EFI_SUCCESS, u"xy"},
  FieldCase{"KeysWhileWaiting", "{wait:2s}a{wait:800ms}b{wait:5s}{Enter}", EFI_SUCCESS, u"ab"}),
  [](const auto &info) { return std::string(info.param.name); });

TEST_F(Field, KeysTypedBeforeTheFieldAreDropped) {
  // These keys carry no wait, so they are already queued when the field opens.
  zv::PushKeys(platform, "early");
  ASSERT_EQ(Read("late{Enter}"), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(buffer), u"late");
}

TEST_F(Field, CursorFollowsThePositionAndItsVisibilityComesBack) {
  // The field makes the cursor visible while it blinks, so starting with it hidden is what lets
  // the last check tell restoring from leaving it on.
  st->ConOut->EnableCursor(st->ConOut, FALSE);
  zv::PushKeys(platform, "{wait:1ms}abc{Left}{wait:100ms}{Enter}");
  std::fill(std::begin(buffer), std::end(buffer), u'\0');
  UINTN column = 0, row = 0;
  EFI_EVENT probe = nullptr;
  // The notify function is a lambda without captures, as a plain function pointer is needed, so
  // everything it uses travels through the context pointer.
  struct Where { EFI_SIMPLE_TEXT_OUTPUT_MODE *mode; UINTN *column, *row; } where{st->ConOut->Mode, &column, &row};
  ASSERT_EQ(bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK,
                            [](EFI_EVENT, VOID *context) {
                              auto *w = static_cast<Where *>(context);
                              *w->column = w->mode->CursorColumn;
                              *w->row = w->mode->CursorRow;
                            },
                            &where, &probe),
            EFI_SUCCESS);
  // 50 ms lies after the keys typed at 1 ms and before the Enter about 100 ms later, so the probe
  // sees the cursor resting after Left: 30 + 3 - 1 = column 32.
  ASSERT_EQ(bs->SetTimer(probe, TimerRelative, 50 * zv::kMillisecond), EFI_SUCCESS);
  ASSERT_EQ(store->ReadPassword(kColumn, kRow, buffer), EFI_SUCCESS);
  bs->CloseEvent(probe);
  EXPECT_EQ(column, kColumn + 2) << "after abc and Left";
  EXPECT_EQ(row, kRow);
  EXPECT_FALSE(console->TextMode().CursorVisible) << "the caller's cursor visibility is back";
}

// Ctrl and Alt count only in a shift state marked valid: without the valid
// bit the other bits say nothing and the character is typed; the Logo and
// Menu keys do not drop a character either.
TEST_F(Field, ShiftStateWithoutTheValidBitIsNotLookedAt) {
  // The wait comes first in the queue, so the items added behind it arrive once the field is open
  // and are not dropped.
  zv::PushKeys(platform, "{wait:1ms}");
  const struct {
    CHAR16 ch;
    UINT32 shift;
  } keys[] = {{u'a', EFI_LEFT_CONTROL_PRESSED},
              {u'b', EFI_RIGHT_ALT_PRESSED | EFI_LEFT_CONTROL_PRESSED},
              {u'c', EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED},
              {u'd', EFI_SHIFT_STATE_VALID | EFI_LEFT_ALT_PRESSED},
              {u'e', EFI_SHIFT_STATE_VALID | EFI_LEFT_LOGO_PRESSED | EFI_MENU_KEY_PRESSED}};
  // The items are built by hand to control each shift bit, including states that lack the valid
  // bit. Only c and d have both the valid bit and a Ctrl or Alt bit, so "abe" remains.
  for (const auto &k : keys) {
    zv::KeyScriptItem item;
    item.Key.Key.UnicodeChar = k.ch;
    item.Key.KeyState.KeyShiftState = k.shift;
    zv::KeysOf(platform).pending.push_back(item);
  }
  zv::PushKeys(platform, "{Enter}");
  std::fill(std::begin(buffer), std::end(buffer), u'\0');
  ASSERT_EQ(store->ReadPassword(kColumn, kRow, buffer), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(buffer), u"abe");
}

// Watches the boot services while the field waits: the timers the driver
// makes (those without a notify function) and the cursor's blinking,
// sampled every 300 ms from 150 ms on, between the blinks.
class Blink : public Field {
 protected:
  // Boot service functions get no context argument, so the replacements reach the running test
  // through this pointer. It must be set before they are installed.
  static inline Blink *self = nullptr;
  static EFI_STATUS EFIAPI CountingCreateEvent(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, VOID *context,
                                               EFI_EVENT *event) {
    EFI_STATUS status = self->realCreate(type, tpl, notify, context, event);
    // The missing notify function sets the field's timers apart from the sampler, which has one.
    if (!EFI_ERROR(status) && (type & EVT_TIMER) != 0 && notify == nullptr) self->timers.push_back(*event);
    return status;
  }
  static EFI_STATUS EFIAPI CountingCloseEvent(EFI_EVENT event) {
    self->closed.push_back(event);
    return self->realClose(event);
  }
  static VOID EFIAPI SampleCursor(EFI_EVENT event, VOID *context) {
    auto *b = static_cast<Blink *>(context);
    b->visible.push_back(b->console->TextMode().CursorVisible != 0);
    // The timer is relative and fires once, so each sample arms the next. The 300 ms step equals
    // the blink period, and the 150 ms start puts every sample midway between two blinks.
    b->bs->SetTimer(event, TimerRelative, 300 * zv::kMillisecond);
  }

  EFI_CREATE_EVENT realCreate = nullptr;
  EFI_CLOSE_EVENT realClose = nullptr;
  std::vector<EFI_EVENT> timers, closed;
  std::vector<bool> visible;
};

TEST_F(Blink, OneTimerForTheWholeWaitClosedAtTheEnd) {
  self = this;
  realCreate = bs->CreateEvent;
  realClose = bs->CloseEvent;
  EFI_EVENT sampler = nullptr;
  // Created through the saved function before the replacements go in, so the sampler never enters
  // the lists.
  ASSERT_EQ(realCreate(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SampleCursor, this, &sampler), EFI_SUCCESS);
  ASSERT_EQ(bs->SetTimer(sampler, TimerRelative, 150 * zv::kMillisecond), EFI_SUCCESS);
  bs->CreateEvent = CountingCreateEvent;
  bs->CloseEvent = CountingCloseEvent;

  const EFI_STATUS status = Read("a{wait:3s}b{Enter}");
  // The real services go back before the first assertion, because a failing ASSERT leaves the test
  // at once and would keep the replacements installed.
  bs->CreateEvent = realCreate;
  bs->CloseEvent = realClose;
  realClose(sampler);

  ASSERT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(std::u16string(buffer), u"ab");
  // One timer per key (three keys), each closed before its key is used.
  EXPECT_EQ(timers.size(), 3u);
  // Event handles are compared by value only; the events themselves are closed by now.
  for (EFI_EVENT t : timers) EXPECT_NE(std::find(closed.begin(), closed.end(), t), closed.end());
  // Through the 3 s wait the cursor is on, off, on, ... every 300 ms.
  ASSERT_EQ(visible.size(), 10u);
  // Samples fall at 150, 450 and so on up to 2850 ms, ten in the 3 s wait. The cursor starts
  // visible, so even samples see it on and odd ones off.
  for (size_t i = 0; i < visible.size(); i++) EXPECT_EQ(visible[i], i % 2 == 0) << "sample " << i;
}

// A console input without the extended protocol: the boot services find
// none (on the console's handle or anywhere).
class NoInputEx : public Field {
 protected:
  static inline NoInputEx *self = nullptr;
  static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE handle, EFI_GUID *guid, VOID **interface) {
    // Only the extended input protocol is hidden; every other lookup goes on to the real service,
    // since the field still needs the rest of the console.
    if (CompareGuid(guid, &gEfiSimpleTextInputExProtocolGuid)) return EFI_UNSUPPORTED;
    return self->realHandle(handle, guid, interface);
  }
  static EFI_STATUS EFIAPI LocateProtocol(EFI_GUID *guid, VOID *registration, VOID **interface) {
    if (CompareGuid(guid, &gEfiSimpleTextInputExProtocolGuid)) return EFI_NOT_FOUND;
    return self->realLocate(guid, registration, interface);
  }
  EFI_HANDLE_PROTOCOL realHandle = nullptr;
  EFI_LOCATE_PROTOCOL realLocate = nullptr;
};

// Both lookups have to be replaced: with only one of them failing, the driver could still find the
// protocol through the other.
TEST_F(NoInputEx, TheFieldGivesUpInsteadOfWaitingForEver) {
  self = this;
  realHandle = bs->HandleProtocol;
  realLocate = bs->LocateProtocol;
  bs->HandleProtocol = HandleProtocol;
  bs->LocateProtocol = LocateProtocol;
  const EFI_STATUS status = Read("ab{Enter}");
  // Put back before the checks, so later code sees the real lookups whatever the result.
  bs->HandleProtocol = realHandle;
  bs->LocateProtocol = realLocate;
  // This is the status of the failed search by LocateProtocol, not the EFI_UNSUPPORTED from the
  // console's handle. The scripted "ab" never reaches the buffer.
  EXPECT_EQ(status, EFI_NOT_FOUND);
  EXPECT_EQ(std::u16string(buffer), u"");
}

// No keys are scripted, so the null buffer has to be refused before the field starts waiting for
// input.
TEST_F(Field, NoBuffer) { EXPECT_EQ(store->ReadPassword(kColumn, kRow, nullptr), EFI_INVALID_PARAMETER); }

}  // namespace
}  // namespace syspass
