// Simple Text Input (Ex) of a console on its own, without a platform: what
// ReadKeyStroke and ReadKeyStrokeEx report for scripted keys, Reset, SetState
// and key notifications.
#include <gtest/gtest.h>

#include <vector>

#include "Console.h"

namespace zv {
namespace {

std::vector<EFI_KEY_DATA> gNotified;

EFI_STATUS EFIAPI RecordKey(EFI_KEY_DATA *key) {
  gNotified.push_back(*key);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OtherRecorder(EFI_KEY_DATA *key) {
  return RecordKey(key);
}

class KeyInput : public testing::Test {
 protected:
  void SetUp() override { gNotified.clear(); }

  Console console{1024, 768};
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *in = console.TextIn();
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *ex = console.TextInEx();
};

TEST_F(KeyInput, ReadKeyStrokeAndExReportTheScript) {
  console.PushKeys("a{Ctrl+c}{F2}{Shift+Tab}");
  EFI_INPUT_KEY key;
  ASSERT_EQ(in->ReadKeyStroke(in, &key), EFI_SUCCESS);
  EXPECT_EQ(key.UnicodeChar, u'a');
  EXPECT_EQ(key.ScanCode, SCAN_NULL);
  ASSERT_EQ(in->ReadKeyStroke(in, &key), EFI_SUCCESS);
  EXPECT_EQ(key.UnicodeChar, 0x03);  // Ctrl+C without shift state: ETX
  ASSERT_EQ(in->ReadKeyStroke(in, &key), EFI_SUCCESS);
  EXPECT_EQ(key.ScanCode, SCAN_F2);
  EXPECT_EQ(key.UnicodeChar, 0);

  EFI_KEY_DATA data;
  ASSERT_EQ(ex->ReadKeyStrokeEx(ex, &data), EFI_SUCCESS);
  EXPECT_EQ(data.Key.UnicodeChar, CHAR_TAB);
  EXPECT_EQ(data.KeyState.KeyShiftState, EFI_SHIFT_STATE_VALID | EFI_LEFT_SHIFT_PRESSED);
  EXPECT_EQ(data.KeyState.KeyToggleState, EFI_TOGGLE_STATE_VALID);

  EXPECT_EQ(in->ReadKeyStroke(in, &key), EFI_NOT_READY);
  EXPECT_EQ(ex->ReadKeyStrokeEx(ex, &data), EFI_NOT_READY);
  EXPECT_EQ(ex->ReadKeyStrokeEx(ex, nullptr), EFI_INVALID_PARAMETER);

  console.PushKeys("{Ctrl+c}");
  ASSERT_EQ(ex->ReadKeyStrokeEx(ex, &data), EFI_SUCCESS);  // Ex keeps the letter
  EXPECT_EQ(data.Key.UnicodeChar, u'c');
  EXPECT_EQ(data.KeyState.KeyShiftState, EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED);
}

TEST_F(KeyInput, ResetDropsTypedKeysOnly) {
  console.PushKeys("ab{wait:1s}c");
  EXPECT_EQ(console.Keys().KeysLeft(), 3u);
  ASSERT_EQ(in->Reset(in, FALSE), EFI_SUCCESS);
  // Without a platform no timer runs: 'c' stays behind its wait.
  EXPECT_EQ(console.Keys().KeysLeft(), 1u);
  EFI_INPUT_KEY key;
  EXPECT_EQ(in->ReadKeyStroke(in, &key), EFI_NOT_READY);
}

TEST_F(KeyInput, SetStateNeedsTheValidBit) {
  EFI_KEY_TOGGLE_STATE state = EFI_CAPS_LOCK_ACTIVE;
  EXPECT_EQ(ex->SetState(ex, &state), EFI_UNSUPPORTED);
  EXPECT_EQ(ex->SetState(ex, nullptr), EFI_INVALID_PARAMETER);
  state = EFI_TOGGLE_STATE_VALID | EFI_CAPS_LOCK_ACTIVE | EFI_NUM_LOCK_ACTIVE;
  ASSERT_EQ(ex->SetState(ex, &state), EFI_SUCCESS);
  console.PushKeys("x");
  EFI_KEY_DATA data;
  ASSERT_EQ(ex->ReadKeyStrokeEx(ex, &data), EFI_SUCCESS);
  EXPECT_EQ(data.KeyState.KeyToggleState, state);
}

TEST_F(KeyInput, NotificationsRunForMatchingKeys) {
  EFI_KEY_DATA f2 = {};
  f2.Key.ScanCode = SCAN_F2;  // no shift state given: any modifiers match
  EFI_KEY_DATA ctrlX = {};
  ctrlX.Key.UnicodeChar = u'x';
  ctrlX.KeyState.KeyShiftState = EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED;

  VOID *h1 = nullptr, *h2 = nullptr, *again = nullptr, *h3 = nullptr;
  ASSERT_EQ(ex->RegisterKeyNotify(ex, &f2, RecordKey, &h1), EFI_SUCCESS);
  ASSERT_EQ(ex->RegisterKeyNotify(ex, &ctrlX, RecordKey, &h2), EFI_SUCCESS);
  ASSERT_EQ(ex->RegisterKeyNotify(ex, &f2, RecordKey, &again), EFI_SUCCESS);
  EXPECT_EQ(again, h1);  // the same registration twice is one registration
  ASSERT_EQ(ex->RegisterKeyNotify(ex, &f2, OtherRecorder, &h3), EFI_SUCCESS);
  EXPECT_NE(h3, h1);
  EXPECT_EQ(ex->RegisterKeyNotify(ex, &f2, nullptr, &h3), EFI_INVALID_PARAMETER);

  console.PushKeys("x{Alt+F2}{Ctrl+x}");
  ASSERT_EQ(gNotified.size(), 3u);  // Alt+F2 twice (two functions), Ctrl+x once
  EXPECT_EQ(gNotified[0].Key.ScanCode, SCAN_F2);
  EXPECT_EQ(gNotified[2].Key.UnicodeChar, u'x');
  EXPECT_EQ(console.Keys().KeysLeft(), 3u);  // notified keys are still read normally

  ASSERT_EQ(ex->UnregisterKeyNotify(ex, h1), EFI_SUCCESS);
  EXPECT_EQ(ex->UnregisterKeyNotify(ex, h1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ex->UnregisterKeyNotify(ex, &f2), EFI_INVALID_PARAMETER);
  gNotified.clear();
  console.PushKeys("{F2}");
  EXPECT_EQ(gNotified.size(), 1u);  // only OtherRecorder is left for F2
}

}  // namespace
}  // namespace zv
