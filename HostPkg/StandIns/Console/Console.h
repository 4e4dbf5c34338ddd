// The console stand-in of the host platform: the platform's display and
// keyboard as firmware sees them. It installs, through the boot services it
// is given, like any driver:
//   console-out handle: Simple Text Output, Graphics Output, a device path
//   console-in handle:  Simple Text Input, Simple Text Input Ex
// and keeps a host-side view for tests and the simulator: the text grid, the
// frame buffer (written to PNG on request) and the key queue.
//
// Text modes (the table of a graphics console with 8x19 character cells,
// text centred on the screen):
//   mode 0  80 x 25                  always
//   mode 1  80 x 50                  only if 50 rows fit (not at 1024x768 or
//                                    800x600: QueryMode says EFI_UNSUPPORTED)
//   mode 2  width/8 x height/19      the whole screen: 128 x 40 at 1024x768,
//                                    100 x 31 at 800x600
// The console starts in mode 0, light grey on black, cursor visible.
//
// Output follows the UEFI rules: CR returns to column 0, LF moves down a row
// (scrolling the text up at the bottom), backspace moves one column left and
// stops at column 0, writing the last column wraps to the next row at once.
// After WIDE_CHAR (U+FFF1) each character takes two cells until NARROW_CHAR
// (U+FFF0) or the end of the string; the markers take no cell. Other
// control characters are skipped; they and characters the font has no
// glyph for make OutputString return EFI_WARN_UNKNOWN_GLYPH (a glyph-less
// character still takes its cell and shows as a box) and TestString return
// EFI_UNSUPPORTED.
//
// Keys come from key scripts (KeyScript.h). Keys up to the first {wait:...}
// are typed at once; each wait is a timer event of the boot services, so a
// firmware waiting for a key lets virtual time run to it. The WaitForKey
// events (EVT_NOTIFY_WAIT) are signalled, when checked or waited on, only
// while a typed key is there: when the script is used up, a firmware waiting
// for a key has nothing that can fire and the core fails the run. Key
// notifications registered with RegisterKeyNotify run (at TPL_CALLBACK) when
// a key is typed. Input Reset
// drops the keys typed but not read, as a keyboard does; keys not yet typed
// stay. Keys belong to the boot session: what is left at a system reset is
// typed into the next boot.
#pragma once

#include <Protocol/GraphicsOutput.h>
#include <Uefi.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Font.h"
#include "FrameBuffer.h"
#include "KeyScript.h"

namespace zv {

class Platform;

// One character cell of the text grid.
struct TextCell {
  char16_t Char = u' ';
  uint8_t Attribute = 0x07;
  // 1: a narrow character; 2: the left half of a wide character; 0: the
  // right half of the wide character in the cell before (Char is 0).
  uint8_t Width = 1;
};

// The keys of a boot session: typed (waiting to be read) and not yet typed.
// It outlives the consoles of the boots it spans.
struct KeyQueue {
  std::deque<EFI_KEY_DATA> typed;
  std::deque<KeyScriptItem> pending;

  // Appends a script (throws KeyScriptError); the console types what it can.
  void Append(std::string_view script);
  // Keys not read yet, typed or not.
  size_t KeysLeft() const;
};

class Console {
 public:
  static constexpr uint32_t kCellWidth = 8;
  static constexpr uint32_t kCellHeight = 19;

  // A screen of width x height pixels; keys come from (and go back to) the
  // given queue, or a queue of its own.
  Console(uint32_t width, uint32_t height, std::shared_ptr<KeyQueue> keys = nullptr);
  ~Console();
  Console(const Console &) = delete;
  Console &operator=(const Console &) = delete;

  // Creates the console's events and handles through these boot services
  // and installs its protocols. now() is the virtual time; it lets a wait
  // cut short by a reset go on for what is left of it in the next boot.
  // Without Install the protocols still work on their own (tests of output),
  // but nothing is signalled and waits in key scripts never end.
  EFI_STATUS Install(EFI_BOOT_SERVICES *bootServices, std::function<uint64_t()> now = nullptr);
  // Makes this the system console: ConIn, ConOut and StdErr with their
  // handles, and the table's CRC computed again.
  void Publish(EFI_SYSTEM_TABLE *systemTable);
  // The end of the boot: its events and handles are about to go. What is
  // left of a key wait is kept for the next boot; the screen and the grid
  // stay readable, and nothing is signalled any more.
  void Detach();

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *TextOut();
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *TextIn();
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *TextInEx();
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop();
  EFI_HANDLE OutHandle() const { return outHandle_; }
  EFI_HANDLE InHandle() const { return inHandle_; }

  // The text grid of the current mode.
  const EFI_SIMPLE_TEXT_OUTPUT_MODE &TextMode() const { return textMode_; }
  uint32_t Columns() const { return columns_; }
  uint32_t Rows() const { return rows_; }
  const TextCell &Cell(uint32_t column, uint32_t row) const {
    return cells_.at(size_t{row} * columns_ + column);
  }
  // One row as UTF-8, one character per cell (a wide character once).
  std::string Line(uint32_t row) const;
  // All rows without trailing spaces, each ended by '\n'.
  std::string Text() const;
  // Every string written with OutputString since the console came up, as
  // UTF-8 (the last MiB of it): what scrolled off the screen too.
  std::string Transcript() const;
  // Where the text area starts on the screen (it is centred).
  uint32_t TextOriginX() const { return originX_; }
  uint32_t TextOriginY() const { return originY_; }

  const FrameBuffer &Screen() const { return screen_; }
  FrameBuffer &Screen() { return screen_; }
  bool WritePng(const std::string &path, std::string *error = nullptr) const {
    return screen_.WritePng(path, error);
  }

  // A second display the console draws on too, as a console splitter
  // does: text as buffer-to-screen transfers of what changed (sent when a
  // call is done), clears and cursor bars as fills, scrolls as screen
  // copies, the console GOP's own Blt calls as they come. It must show the
  // console's resolution; it is dropped once its GOP leaves its handle.
  // Setting it sends the whole screen.
  void SetMirror(EFI_HANDLE handle, EFI_GRAPHICS_OUTPUT_PROTOCOL *gop);
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Mirror();

  // Appends keys to the session's script (throws KeyScriptError).
  void PushKeys(std::string_view script);
  const KeyQueue &Keys() const { return *keys_; }

  // The font the console draws with.
  const Font &GlyphFont() const { return font_; }

 private:
  friend struct ConsoleProtocols;
  struct Mode {
    uint32_t columns;
    uint32_t rows;
  };
  struct KeyNotify {
    EFI_KEY_DATA key;
    EFI_KEY_NOTIFY_FUNCTION function;
  };

  TextCell &At(uint32_t column, uint32_t row) { return cells_[size_t{row} * columns_ + column]; }
  bool ModeSupported(UINTN mode) const;
  void SetGeometry(UINTN mode);
  void ClearAll();
  void DrawCell(uint32_t column, uint32_t row, uint32_t firstY = 0);
  void PutChar(char16_t ch, uint32_t width);
  void LineFeed();
  void ScrollUp();
  void ShowCursor();
  void ShowCursorBar();
  void HideCursor();
  void FillScreen(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t color);
  void MarkDirty(uint32_t x, uint32_t y, uint32_t width, uint32_t height);
  void FlushMirror();
  bool Printable(char16_t ch) const;
  EFI_STATUS OutputString(const CHAR16 *string);
  EFI_STATUS TestString(const CHAR16 *string) const;

  void TypeKeys();
  void ArmWait(uint64_t delay);
  void WaitElapsed();
  bool TakeKey(EFI_KEY_DATA &key);
  void RunKeyNotifies();
  // A read that found no key. Code that polls from a notify function (where
  // WaitForEvent is refused) spins on ReadKeyStroke: each such empty poll
  // takes kKeyPollStep of virtual time, so scripted waits end, and polling
  // on with no key left in the script fails the run after kKeyPollLimit.
  void PolledEmpty();
  static constexpr uint64_t kKeyPollStep = 1000;          // 1 ms, in Stall's microseconds
  static constexpr uint64_t kKeyPollLimit = 600'000'000;  // 60 s, in 100 ns units
  uint64_t emptyPollSince_ = 0;
  bool emptyPolling_ = false;

  const Font &font_;
  FrameBuffer screen_;
  std::shared_ptr<KeyQueue> keys_;
  EFI_BOOT_SERVICES *bs_ = nullptr;
  std::function<uint64_t()> now_;

  // Text output.
  std::vector<Mode> modes_;
  EFI_SIMPLE_TEXT_OUTPUT_MODE textMode_ = {};
  uint32_t columns_ = 0;
  uint32_t rows_ = 0;
  uint32_t originX_ = 0;
  uint32_t originY_ = 0;
  std::vector<TextCell> cells_;
  std::u16string transcript_;
  bool cursorShown_ = false;
  uint32_t cursorColumn_ = 0;
  uint32_t cursorRow_ = 0;

  // The display the console draws on too, and the part of the screen
  // changed since it was last sent ([x0, x1) x [y0, y1)).
  EFI_HANDLE mirrorHandle_ = nullptr;
  EFI_GRAPHICS_OUTPUT_PROTOCOL *mirror_ = nullptr;
  uint32_t dirtyX0_ = 0, dirtyY0_ = 0, dirtyX1_ = 0, dirtyY1_ = 0;

  // Graphics output.
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION gopInfo_ = {};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE gopMode_ = {};

  // Input.
  EFI_KEY_TOGGLE_STATE toggleState_ = 0;
  std::list<KeyNotify> notifies_;
  std::deque<EFI_KEY_DATA> toNotify_;
  EFI_EVENT waitForKey_ = nullptr;
  EFI_EVENT waitForKeyEx_ = nullptr;
  EFI_EVENT notifyEvent_ = nullptr;
  EFI_EVENT waitTimer_ = nullptr;
  bool waitArmed_ = false;
  uint64_t waitArmedAt_ = 0;

  EFI_HANDLE outHandle_ = nullptr;
  EFI_HANDLE inHandle_ = nullptr;
  std::unique_ptr<struct ConsoleInterfaces> interfaces_;
};

// The console of a platform's current boot or, between boots and after the
// run, of the last boot (detached: its final screen and grid); nullptr
// before the first boot.
Console *ConsoleOf(Platform &platform);

// The key queue of a platform's boot session, there before the first boot
// and across resets: scenario tests and zvsim type keys here ahead of a
// boot (throws KeyScriptError).
KeyQueue &KeysOf(Platform &platform);
void PushKeys(Platform &platform, std::string_view script);

}  // namespace zv
