/*
 * Emulates a UEFI console in host memory: a grid of text cells drawn into a frame buffer, and a
 * keyboard fed from a script. Firmware calls reach static entry points, which find their console
 * through the owner stored behind each protocol table. Text goes into the cells, then as glyph
 * pixels to the screen, and from there to an optional second graphics output, either as one
 * gathered rectangle or as the same blit repeated. Code that changes text or cursor state hides
 * the cursor bar first and shows it last. Keys move from the script's pending list to the typed
 * queue, and waits between them need the timer that Install creates. Detach forgets one boot's
 * events and handles, while the key queue keeps its contents for the next.
 */
#include "Console.h"

#include <Board/Clock.h>
#include <Board/Failure.h>
#include <Core/Guid.h>
#include <Guid/ConsoleOutDevice.h>
#include <Protocol/DevicePath.h>

#include <algorithm>
#include <cstring>

namespace zv {

namespace {

// The standard sixteen text colours as frame-buffer pixels (0x00RRGGBB).
constexpr uint32_t kPalette[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// The low four bits choose among all sixteen colours: attribute 0x1F gives entry 15, white.
constexpr uint32_t Foreground(uint8_t attribute) {
  return kPalette[attribute & 0x0F];
}
// Bits 4 to 6 choose among the first eight colours. The mask drops bit 7, the wide attribute, so
// 0x9F and 0x1F both give entry 1, blue.
constexpr uint32_t Background(uint8_t attribute) {
  return kPalette[(attribute >> 4) & 0x07];
}

constexpr uint8_t kDefaultAttribute = EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK);

// A 16-pixel-high glyph sits one pixel below the top of the 19-pixel cell.
constexpr int kGlyphTop = 1;
// The text cursor: a bar over the two pixel rows under the glyph.
constexpr uint32_t kCursorTop = 17;

// Box drawing and block elements reach the cell's edges, so that lines and
// blocks join from row to row: their top and bottom glyph rows are repeated
// into the cell's padding.
constexpr bool JoinsVertically(char16_t ch) {
  return ch >= 0x2500 && ch <= 0x259F;
}

// C0 controls, DEL and the C1 range. 0xA0 is the first character above them that counts as text.
constexpr bool IsControl(char16_t ch) {
  return ch < 0x20 || (ch >= 0x7F && ch < 0xA0);
}

// {vendor hardware node, end node}: the display's device path.
#pragma pack(push, 1)
struct DisplayDevicePath {
  // Packed, because a device path is walked by node length: the end node has to start right where
  // the vendor node stops.
  VENDOR_DEVICE_PATH vendor;
  EFI_DEVICE_PATH_PROTOCOL end;
};
#pragma pack(pop)

constexpr EFI_GUID kDisplayVendorGuid = {
    0x5b1f8e2a, 0x7c43, 0x4d1e, {0x9a, 0x3c, 0x2e, 0x61, 0x0f, 0xd4, 0x87, 0x5b}};

// Encodes one UCS-2 unit in one to three bytes; 0x2500 becomes E2 94 80. Surrogates are not paired
// here, and Printable keeps them out of the cells.
void AppendUtf8(std::string &out, char16_t ch) {
  if (ch < 0x80) {
    out += static_cast<char>(ch);
  } else if (ch < 0x800) {
    out += static_cast<char>(0xC0 | (ch >> 6));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (ch >> 12));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  }
}

// Scan code and character must be equal. Shift and toggle state count only if the registration
// marks them valid, so a registration with both states zero matches the key under any modifiers.
bool KeyMatches(const EFI_KEY_DATA &registered, const EFI_KEY_DATA &key) {
  if (registered.Key.ScanCode != key.Key.ScanCode || registered.Key.UnicodeChar != key.Key.UnicodeChar) {
    return false;
  }
  if ((registered.KeyState.KeyShiftState & EFI_SHIFT_STATE_VALID) != 0 &&
      registered.KeyState.KeyShiftState != key.KeyState.KeyShiftState) {
    return false;
  }
  if ((registered.KeyState.KeyToggleState & EFI_TOGGLE_STATE_VALID) != 0 &&
      registered.KeyState.KeyToggleState != key.KeyState.KeyToggleState) {
    return false;
  }
  return true;
}

// Exact comparison, unlike KeyMatches: it tells whether two registrations are the same, not
// whether a key fires one.
bool SameKeyData(const EFI_KEY_DATA &a, const EFI_KEY_DATA &b) {
  return a.Key.ScanCode == b.Key.ScanCode && a.Key.UnicodeChar == b.Key.UnicodeChar &&
         a.KeyState.KeyShiftState == b.KeyState.KeyShiftState &&
         a.KeyState.KeyToggleState == b.KeyState.KeyToggleState;
}

// A protocol instance with the console it belongs to; the protocol comes
// first, so `This` leads back to the instance.
template <typename Protocol>
struct Bound {
  Protocol protocol;
  Console *owner;
};

// The cast holds only for a table that lies inside a Bound, as those of ConsoleInterfaces do. Null
// gives null, which the entry points turn into EFI_INVALID_PARAMETER.
template <typename Protocol>
Console *Owner(Protocol *self) {
  return self != nullptr ? reinterpret_cast<Bound<Protocol> *>(self)->owner : nullptr;
}

}  // namespace

// Firmware keeps the addresses of these members, so the object lives on the heap and has to stay
// in place as long as a boot uses it.
struct ConsoleInterfaces {
  Bound<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL> textOut;
  Bound<EFI_SIMPLE_TEXT_INPUT_PROTOCOL> textIn;
  Bound<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL> textInEx;
  Bound<EFI_GRAPHICS_OUTPUT_PROTOCOL> gop;
  DisplayDevicePath devicePath;
};

// The UEFI entry points of the console's protocols and events.
struct ConsoleProtocols {
  // Keeps the console's state away from event notify functions while a
  // protocol function works on it, as a keyboard driver does.
  class TplGuard {
   public:
    // Without boot services the guard does nothing, so keys can be pushed before Install. With
    // them the caller must be at TPL_NOTIFY or below, as RaiseTPL cannot lower the level.
    explicit TplGuard(const Console &console) : bs_(console.bs_) {
      if (bs_ != nullptr) {
        old_ = bs_->RaiseTPL(TPL_NOTIFY);
      }
    }
    // The table pointer was copied at construction, so the restore goes to the same boot services
    // as the raise.
    ~TplGuard() {
      if (bs_ != nullptr) {
        bs_->RestoreTPL(old_);
      }
    }

   private:
    EFI_BOOT_SERVICES *bs_;
    EFI_TPL old_ = TPL_APPLICATION;
  };

  // Simple Text Output.
  static EFI_STATUS EFIAPI TextReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, BOOLEAN) {
    Console *c = Owner(self);
    if (c == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    c->HideCursor();
    // Set before ClearAll, which takes the fill colour and the cells' attribute from it. The text
    // mode and the cursor's visibility stay as they are.
    c->textMode_.Attribute = kDefaultAttribute;
    c->ClearAll();
    c->ShowCursor();
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, CHAR16 *string) {
    Console *c = Owner(self);
    if (c == nullptr || string == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    return c->OutputString(string);
  }

  static EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, CHAR16 *string) {
    Console *c = Owner(self);
    if (c == nullptr || string == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    return c->TestString(string);
  }

  static EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, UINTN mode, UINTN *columns,
                                     UINTN *rows) {
    Console *c = Owner(self);
    if (c == nullptr || columns == nullptr || rows == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (!c->ModeSupported(mode)) {
      return EFI_UNSUPPORTED;
    }
    *columns = c->modes_[mode].columns;
    *rows = c->modes_[mode].rows;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, UINTN mode) {
    Console *c = Owner(self);
    if (c == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (!c->ModeSupported(mode)) {
      return EFI_UNSUPPORTED;
    }
    // The order matters: HideCursor redraws a cell with the old origin and grid, SetGeometry
    // replaces both, ClearAll wipes the old picture and homes the cursor, and ShowCursor then
    // draws in the new grid.
    c->HideCursor();
    c->SetGeometry(mode);
    c->ClearAll();
    c->ShowCursor();
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, UINTN attribute) {
    Console *c = Owner(self);
    if (c == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // Accepts the seven colour bits and the wide bit; 0x100 or anything higher is refused before
    // the value is narrowed.
    if ((attribute & ~UINTN{0x7F | EFI_WIDE_ATTRIBUTE}) != 0) {
      return EFI_UNSUPPORTED;
    }
    // The bar is drawn in the current foreground colour, so it is taken away and drawn again
    // around the change.
    c->HideCursor();
    c->textMode_.Attribute = static_cast<INT32>(attribute);
    c->ShowCursor();
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self) {
    Console *c = Owner(self);
    if (c == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    c->HideCursor();
    c->ClearAll();
    c->ShowCursor();
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, UINTN column, UINTN row) {
    Console *c = Owner(self);
    if (c == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // Keeps the cursor inside the grid, on which At() and the cursor drawing rely. The check is
    // made on the full UINTN values, before they are narrowed to INT32.
    if (column >= c->columns_ || row >= c->rows_) {
      return EFI_UNSUPPORTED;
    }
    c->HideCursor();
    c->textMode_.CursorColumn = static_cast<INT32>(column);
    c->textMode_.CursorRow = static_cast<INT32>(row);
    c->ShowCursor();
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, BOOLEAN visible) {
    Console *c = Owner(self);
    if (c == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // Hidden while the old state still holds; with visible FALSE the ShowCursor below draws no bar
    // and only flushes the mirror.
    c->HideCursor();
    c->textMode_.CursorVisible = visible ? TRUE : FALSE;
    c->ShowCursor();
    return EFI_SUCCESS;
  }

  // Simple Text Input and Input Ex.
  static EFI_STATUS ResetInput(Console *c) {
    if (c == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    TplGuard tpl(*c);
    // Only keys already typed and not yet read are dropped. Keys still pending in the script, and
    // a wait that is running, are left alone.
    c->keys_->typed.clear();
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI InReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *self, BOOLEAN) {
    return ResetInput(Owner(self));
  }

  static EFI_STATUS EFIAPI InExReset(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *self, BOOLEAN) {
    return ResetInput(Owner(self));
  }

  static EFI_STATUS EFIAPI ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *self, EFI_INPUT_KEY *key) {
    Console *c = Owner(self);
    if (c == nullptr || key == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    EFI_KEY_DATA data;
    if (!c->TakeKey(data)) {
      c->PolledEmpty();
      return EFI_NOT_READY;
    }
    // Without shift state, Ctrl with a letter is the control character.
    CHAR16 ch = data.Key.UnicodeChar;
    // Ctrl with u'c' gives 0x63 - 0x61 + 1 = 3, and u'C' gives the same. ReadKeyStrokeEx hands out
    // the letter unchanged, as its caller sees the shift state.
    if ((data.KeyState.KeyShiftState & (EFI_LEFT_CONTROL_PRESSED | EFI_RIGHT_CONTROL_PRESSED)) != 0) {
      if (ch >= u'a' && ch <= u'z') {
        ch = static_cast<CHAR16>(ch - u'a' + 1);
      } else if (ch >= u'A' && ch <= u'Z') {
        ch = static_cast<CHAR16>(ch - u'A' + 1);
      }
    }
    key->ScanCode = data.Key.ScanCode;
    key->UnicodeChar = ch;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI ReadKeyStrokeEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *self, EFI_KEY_DATA *keyData) {
    Console *c = Owner(self);
    if (c == nullptr || keyData == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (!c->TakeKey(*keyData)) {
      c->PolledEmpty();
      return EFI_NOT_READY;
    }
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI SetState(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *self, EFI_KEY_TOGGLE_STATE *state) {
    Console *c = Owner(self);
    if (c == nullptr || state == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if ((*state & EFI_TOGGLE_STATE_VALID) == 0) {
      return EFI_UNSUPPORTED;
    }
    // The valid bit is stripped for storage; TypeKeys and TakeKey add it again when they stamp the
    // state on a key.
    c->toggleState_ = static_cast<EFI_KEY_TOGGLE_STATE>(*state & ~EFI_TOGGLE_STATE_VALID);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI RegisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *self, EFI_KEY_DATA *keyData,
                                             EFI_KEY_NOTIFY_FUNCTION function, VOID **handle) {
    Console *c = Owner(self);
    if (c == nullptr || keyData == nullptr || function == nullptr || handle == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    TplGuard tpl(*c);
    // Registering the same function for the same key data again returns the first handle, so one
    // key does not call it twice and a single unregister removes it.
    for (auto &n : c->notifies_) {
      if (n.function == function && SameKeyData(n.key, *keyData)) {
        *handle = &n;
        return EFI_SUCCESS;
      }
    }
    // The handle is the element's own address, so notifies_ needs a container whose elements stay
    // put while others are added or erased.
    c->notifies_.push_back({*keyData, function});
    *handle = &c->notifies_.back();
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI UnregisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *self, VOID *handle) {
    Console *c = Owner(self);
    if (c == nullptr || handle == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    TplGuard tpl(*c);
    // The handle is only compared with the addresses of live entries and never followed, so an
    // unknown or already removed one ends in EFI_INVALID_PARAMETER.
    for (auto it = c->notifies_.begin(); it != c->notifies_.end(); ++it) {
      if (&*it == handle) {
        c->notifies_.erase(it);
        return EFI_SUCCESS;
      }
    }
    return EFI_INVALID_PARAMETER;
  }

  // Events.
  // The notify function of both WaitForKey events: the core calls it each
  // time a firmware checks or waits on them, and it signals them only while
  // a typed key is there to read. So a signal never outlives the key, and
  // with no key and no wait pending a waiter has nothing that can fire.
  static VOID EFIAPI WaitForKeyCheck(EFI_EVENT event, VOID *context) {
    auto *c = static_cast<Console *>(context);
    if (!c->keys_->typed.empty()) {
      c->bs_->SignalEvent(event);
    }
  }

  static VOID EFIAPI WaitTimerExpired(EFI_EVENT, VOID *context) {
    static_cast<Console *>(context)->WaitElapsed();
  }

  static VOID EFIAPI KeyNotifyDispatch(EFI_EVENT, VOID *context) {
    static_cast<Console *>(context)->RunKeyNotifies();
  }

  // Graphics Output.
  static EFI_STATUS EFIAPI GopQueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *self, UINT32 mode, UINTN *sizeOfInfo,
                                        EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **info) {
    Console *c = Owner(self);
    if (c == nullptr || sizeOfInfo == nullptr || info == nullptr || mode >= c->gopMode_.MaxMode) {
      return EFI_INVALID_PARAMETER;
    }
    // The copy comes from the firmware's pool, which is there only between Install and Detach.
    if (c->bs_ == nullptr) {
      return EFI_DEVICE_ERROR;
    }
    // The caller frees the copy with FreePool.
    VOID *buffer = nullptr;
    EFI_STATUS status = c->bs_->AllocatePool(EfiBootServicesData, sizeof c->gopInfo_, &buffer);
    if (EFI_ERROR(status)) {
      return status;
    }
    std::memcpy(buffer, &c->gopInfo_, sizeof c->gopInfo_);
    *info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(buffer);
    *sizeOfInfo = sizeof c->gopInfo_;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI GopSetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *self, UINT32 mode) {
    Console *c = Owner(self);
    if (c == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (mode >= c->gopMode_.MaxMode) {
      return EFI_UNSUPPORTED;
    }
    // Blanks the pixels only: the text cells keep their contents, and Line and Text still return
    // them.
    c->FillScreen(0, 0, c->screen_.Width(), c->screen_.Height(), 0);
    // The fill has wiped the bar, so the flag is cleared without HideCursor, which would draw part
    // of the text cell onto the blank screen.
    c->cursorShown_ = false;
    c->gopMode_.Mode = mode;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI GopBlt(EFI_GRAPHICS_OUTPUT_PROTOCOL *self, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *buffer,
                                  EFI_GRAPHICS_OUTPUT_BLT_OPERATION operation, UINTN sourceX, UINTN sourceY,
                                  UINTN destinationX, UINTN destinationY, UINTN width, UINTN height,
                                  UINTN delta) {
    Console *c = Owner(self);
    if (c == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // A video-to-video copy on the mirror reads the mirror's own pixels, so text still waiting to
    // be sent has to get there first.
    c->FlushMirror();
    EFI_STATUS status =
        c->screen_.Blt(buffer, operation, sourceX, sourceY, destinationX, destinationY, width, height, delta);
    // Drawing reaches the GPU's screen too; a read is answered by this
    // screen alone (the GPU's answer would overwrite it).
    if (EFI_GRAPHICS_OUTPUT_PROTOCOL *mirror = c->Mirror();
        mirror != nullptr && !EFI_ERROR(status) && operation != EfiBltVideoToBltBuffer) {
      mirror->Blt(mirror, buffer, operation, sourceX, sourceY, destinationX, destinationY, width, height, delta);
    }
    return status;
  }
};

// Only queues the parsed items behind those already pending; nothing can be read until
// Console::TypeKeys moves them on.
void KeyQueue::Append(std::string_view script) {
  for (auto &item : ParseKeyScript(script)) {
    pending.push_back(item);
  }
}

// Counts keys typed but unread and keys still in the script, not waits: one typed key with key,
// wait, key pending gives 3.
size_t KeyQueue::KeysLeft() const {
  return typed.size() + static_cast<size_t>(std::count_if(pending.begin(), pending.end(), [](const auto &i) {
           return i.Type == KeyScriptItem::Kind::Key;
         }));
}

Console::Console(uint32_t width, uint32_t height, std::shared_ptr<KeyQueue> keys)
    : font_(Font::Default()),
      screen_(width, height),
      keys_(keys != nullptr ? std::move(keys) : std::make_shared<KeyQueue>()),
      interfaces_(std::make_unique<ConsoleInterfaces>()) {
  // The third mode fills the screen with whole cells of 8 by 19 pixels: 1024 by 768 gives 128
  // columns and 40 rows. Modes that do not fit stay in the list and are refused by ModeSupported,
  // so the mode numbers do not depend on the screen size.
  modes_ = {{80, 25}, {80, 50}, {width / kCellWidth, height / kCellHeight}};

  auto &i = *interfaces_;
  // Owner reads this pointer on each call. The tables also point at textMode_ and gopMode_ inside
  // this object, so a console must not be moved or copied once it is built.
  i.textOut.owner = i.textIn.owner = i.textInEx.owner = i.gop.owner = this;
  i.textOut.protocol = {ConsoleProtocols::TextReset,    ConsoleProtocols::OutputString,
                        ConsoleProtocols::TestString,   ConsoleProtocols::QueryMode,
                        ConsoleProtocols::SetMode,      ConsoleProtocols::SetAttribute,
                        ConsoleProtocols::ClearScreen,  ConsoleProtocols::SetCursorPosition,
                        ConsoleProtocols::EnableCursor, &textMode_};
  // The wait event stays null until Install creates it, and so does the one of Input Ex below.
  i.textIn.protocol = {ConsoleProtocols::InReset, ConsoleProtocols::ReadKeyStroke, nullptr};
  i.textInEx.protocol = {ConsoleProtocols::InExReset,
                         ConsoleProtocols::ReadKeyStrokeEx,
                         nullptr,
                         ConsoleProtocols::SetState,
                         ConsoleProtocols::RegisterKeyNotify,
                         ConsoleProtocols::UnregisterKeyNotify};
  i.gop.protocol = {ConsoleProtocols::GopQueryMode, ConsoleProtocols::GopSetMode, ConsoleProtocols::GopBlt,
                    &gopMode_};

  gopInfo_.Version = 0;
  gopInfo_.HorizontalResolution = width;
  gopInfo_.VerticalResolution = height;
  gopInfo_.PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
  gopInfo_.PixelsPerScanLine = screen_.PixelsPerScanLine();
  gopMode_.MaxMode = 1;
  gopMode_.Mode = 0;
  gopMode_.Info = &gopInfo_;
  gopMode_.SizeOfInfo = sizeof gopInfo_;
  // Firmware draws straight into the screen's own host memory through this address, without a
  // protocol call.
  gopMode_.FrameBufferBase = reinterpret_cast<uintptr_t>(screen_.Pixels());
  gopMode_.FrameBufferSize = screen_.SizeInBytes();

  auto &path = i.devicePath;
  // The node length is stored as low byte and high byte: 4 bytes of header and 16 of GUID make
  // {20, 0}.
  path.vendor.Header = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof path.vendor, 0}};
  path.vendor.Guid = kDisplayVendorGuid;
  path.end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}};

  textMode_.MaxMode = static_cast<INT32>(modes_.size());
  textMode_.Attribute = kDefaultAttribute;
  textMode_.CursorVisible = TRUE;
  // SetGeometry sizes the cells that ClearAll fills, and the attribute has to be set by then. Mode
  // 0 must fit, as the origin is found by unsigned subtraction: the screen needs at least 640 by
  // 475 pixels.
  SetGeometry(0);
  ClearAll();
  ShowCursor();
}

// Defined here because the unique_ptr has to see the complete ConsoleInterfaces to delete it.
Console::~Console() = default;

void Console::Detach() {
  if (bs_ == nullptr) {
    return;
  }
  // A wait cut short goes on for what is left of it in the next boot.
  if (waitArmed_ && now_ && !keys_->pending.empty()) {
    // The clock has to count in the unit of the script's waits, which is also the one SetTimer
    // takes, 100 ns.
    const uint64_t elapsed = now_() - waitArmedAt_;
    auto &wait = keys_->pending.front().Wait;
    // The minimum stops the unsigned value from wrapping: a wait of 500 with 200 elapsed leaves
    // 300, with 700 elapsed it leaves 0, and TypeKeys skips a wait of 0.
    wait -= std::min(wait, elapsed);
  }
  waitArmed_ = false;
  // Events and handles are forgotten, not closed or uninstalled; Install makes new ones. Null
  // handles matter there, since they make the firmware create a handle instead of adding to a
  // stale one.
  bs_ = nullptr;
  now_ = nullptr;
  waitForKey_ = waitForKeyEx_ = notifyEvent_ = waitTimer_ = nullptr;
  outHandle_ = inHandle_ = nullptr;
  toNotify_.clear();
  notifies_.clear();
}

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console::TextOut() {
  return &interfaces_->textOut.protocol;
}
EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Console::TextIn() {
  return &interfaces_->textIn.protocol;
}
EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Console::TextInEx() {
  return &interfaces_->textInEx.protocol;
}
EFI_GRAPHICS_OUTPUT_PROTOCOL *Console::Gop() {
  return &interfaces_->gop.protocol;
}

// Creates the events, then installs the protocols that carry them, then starts typing. The first
// call that fails ends the sequence and its status is returned.
EFI_STATUS Console::Install(EFI_BOOT_SERVICES *bootServices, std::function<uint64_t()> now) {
  bs_ = bootServices;
  now_ = std::move(now);
  auto &i = *interfaces_;

  EFI_STATUS status =
      bs_->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, ConsoleProtocols::WaitForKeyCheck, this, &waitForKey_);
  if (!EFI_ERROR(status)) {
    status = bs_->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, ConsoleProtocols::WaitForKeyCheck, this,
                              &waitForKeyEx_);
  }
  // Runs the registered key functions at TPL_CALLBACK, below the level of TplGuard, so they may
  // themselves read keys or change registrations.
  if (!EFI_ERROR(status)) {
    status = bs_->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ConsoleProtocols::KeyNotifyDispatch, this,
                              &notifyEvent_);
  }
  // The timer's notify has the same level as TplGuard, so a wait cannot run out in the middle of a
  // guarded change to the queues.
  if (!EFI_ERROR(status)) {
    status = bs_->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, ConsoleProtocols::WaitTimerExpired,
                              this, &waitTimer_);
  }
  if (EFI_ERROR(status)) {
    return status;
  }
  i.textIn.protocol.WaitForKey = waitForKey_;
  i.textInEx.protocol.WaitForKeyEx = waitForKeyEx_;

  // Entries are installed in order. The first one for each null handle creates it and the later
  // ones join it; the device path comes first, so that a driver notified of the graphics output
  // already finds it on the handle.
  struct {
    EFI_HANDLE *handle;
    EFI_GUID *guid;
    VOID *interface;
  } const installs[] = {
      {&outHandle_, &gEfiDevicePathProtocolGuid, &i.devicePath},
      {&outHandle_, &gEfiGraphicsOutputProtocolGuid, &i.gop.protocol},
      {&outHandle_, &gEfiSimpleTextOutProtocolGuid, &i.textOut.protocol},
      {&outHandle_, &gEfiConsoleOutDeviceGuid, nullptr},
      {&inHandle_, &gEfiSimpleTextInProtocolGuid, &i.textIn.protocol},
      {&inHandle_, &gEfiSimpleTextInputExProtocolGuid, &i.textInEx.protocol},
  };
  for (const auto &install : installs) {
    status =
        bs_->InstallProtocolInterface(install.handle, install.guid, EFI_NATIVE_INTERFACE, install.interface);
    if (EFI_ERROR(status)) {
      return status;
    }
  }

  // Comes last because it may signal notifyEvent_ or arm waitTimer_. A script pushed earlier can
  // have stopped at a wait for want of a timer, and goes on from here.
  TypeKeys();
  return EFI_SUCCESS;
}

void Console::Publish(EFI_SYSTEM_TABLE *st) {
  st->ConsoleInHandle = inHandle_;
  st->ConIn = TextIn();
  st->ConsoleOutHandle = outHandle_;
  st->ConOut = TextOut();
  st->StandardErrorHandle = outHandle_;
  st->StdErr = TextOut();
  if (bs_ != nullptr) {
    UINT32 crc = 0;
    // The checksum is defined over the header with its own field zero, so the field is cleared
    // before the calculation and filled in after it.
    st->Hdr.CRC32 = 0;
    bs_->CalculateCrc32(st, st->Hdr.HeaderSize, &crc);
    st->Hdr.CRC32 = crc;
  }
}

//
// Text output.
//

bool Console::ModeSupported(UINTN mode) const {
  // The range check comes first, as it guards the indexing. On a 1024 by 768 screen mode 1 needs
  // 50 * 19 = 950 pixel rows and is refused, which also keeps SetGeometry's subtractions from
  // wrapping.
  return mode < modes_.size() && modes_[mode].columns * kCellWidth <= screen_.Width() &&
         modes_[mode].rows * kCellHeight <= screen_.Height();
}

void Console::SetGeometry(UINTN mode) {
  columns_ = modes_[mode].columns;
  rows_ = modes_[mode].rows;
  // Centres the grid: 80 columns on 1024 pixels start at (1024 - 640) / 2 = 192.
  originX_ = (screen_.Width() - columns_ * kCellWidth) / 2;
  originY_ = (screen_.Height() - rows_ * kCellHeight) / 2;
  // The old text is gone and nothing is drawn yet, so a caller has to follow with ClearAll.
  cells_.assign(size_t{columns_} * rows_, TextCell{});
  textMode_.Mode = static_cast<INT32>(mode);
}

// Fills the whole screen, including the border around the grid, in the current background. The
// cursor bar goes with it, so callers finish with ShowCursor.
void Console::ClearAll() {
  const auto attribute = static_cast<uint8_t>(textMode_.Attribute);
  FillScreen(0, 0, screen_.Width(), screen_.Height(), Background(attribute));
  std::fill(cells_.begin(), cells_.end(), TextCell{u' ', attribute, 1});
  textMode_.CursorColumn = 0;
  textMode_.CursorRow = 0;
  cursorShown_ = false;
}

// Draws a cell from pixel row firstY down; HideCursor uses that to repaint only the bar's rows. A
// cell has width 1, or 2 for the left half of a wide character followed by 0 for its right half;
// asked for a right half, this draws the whole pair.
void Console::DrawCell(uint32_t column, uint32_t row, uint32_t firstY) {
  const TextCell *cell = &At(column, row);
  if (cell->Width == 0 && column > 0 && At(column - 1, row).Width == 2) {
    column--;
    cell = &At(column, row);
  }
  const uint32_t fg = Foreground(cell->Attribute);
  const uint32_t bg = Background(cell->Attribute);
  const uint32_t width = cell->Width == 2 ? 2 * kCellWidth : kCellWidth;
  const Glyph *glyph = cell->Width != 0 ? font_.Find(cell->Char) : nullptr;
  // A space without a glyph stays blank; other characters without one get the box.
  const bool missing = glyph == nullptr && cell->Width != 0 && cell->Char != u' ';
  const bool joins = JoinsVertically(cell->Char);
  // A narrow glyph in a wide cell is centred; a wide glyph in a narrow cell
  // shows its left half.
  const int shift = (glyph != nullptr && glyph->Width == 8 && width == 16) ? 4 : 0;

  const uint32_t x0 = originX_ + column * kCellWidth;
  const uint32_t y0 = originY_ + row * kCellHeight;
  for (uint32_t y = firstY; y < kCellHeight; y++) {
    uint32_t bits = 0;
    if (glyph != nullptr) {
      // Pixel row 0 maps to glyph row -1 and stays background. For joining characters the clamp
      // turns -1 into 0 and, at pixel row 18, 17 into 15, so the line reaches both edges.
      int gy = static_cast<int>(y) - kGlyphTop;
      if (joins) {
        gy = std::clamp(gy, 0, Glyph::kHeight - 1);
      }
      if (gy >= 0 && gy < Glyph::kHeight) {
        bits = static_cast<uint32_t>(glyph->Rows[gy]) >> shift;
      }
    } else if (missing && y >= 2 && y <= 16) {
      // No glyph: an empty box.
      bits = (0x8000u >> 1) | (0x8000u >> (width - 2));
      // Closes the box at top and bottom. In an 8-pixel cell the sides are at x = 1 and x = 6,
      // which leaves a margin of one pixel.
      if (y == 2 || y == 16) {
        for (uint32_t x = 1; x <= width - 2; x++) {
          bits |= 0x8000u >> x;
        }
      }
    }
    uint32_t *p = screen_.Pixels() + size_t{y0 + y} * screen_.Width() + x0;
    // Bit 15 is the leftmost pixel. A narrow glyph uses the high byte, and when centred in a wide
    // cell its bit 15 moves to bit 11, which is x = 4.
    for (uint32_t x = 0; x < width; x++) {
      p[x] = ((bits >> (15 - x)) & 1) != 0 ? fg : bg;
    }
  }
  // The mirror is not touched here: the cells of one string gather in a single rectangle, which
  // the next FlushMirror sends.
  if (firstY < kCellHeight) {
    MarkDirty(x0, y0 + firstY, width, kCellHeight - firstY);
  }
}

bool Console::Printable(char16_t ch) const {
  // Control codes, surrogates and the two width markers take no cell. Whether the font has a glyph
  // is a separate question, asked by the callers.
  return !IsControl(ch) && !(ch >= 0xD800 && ch <= 0xDFFF) && ch != WIDE_CHAR && ch != NARROW_CHAR;
}

void Console::LineFeed() {
  // The column stays as it is. With 25 rows a feed on row 24 scrolls, and the cursor remains on
  // row 24.
  if (textMode_.CursorRow + 1 < static_cast<INT32>(rows_)) {
    textMode_.CursorRow++;
  } else {
    ScrollUp();
  }
}

// Cells and pixels are shifted separately, so the pixels move as they are, with whatever a driver
// drew among the text. The cursor bar has to be hidden by then, or it would be carried up too.
void Console::ScrollUp() {
  const auto attribute = static_cast<uint8_t>(textMode_.Attribute);
  std::move(cells_.begin() + columns_, cells_.end(), cells_.begin());
  std::fill(cells_.end() - columns_, cells_.end(), TextCell{u' ', attribute, 1});

  const uint32_t width = columns_ * kCellWidth;
  if (rows_ > 1) {
    // The mirror scrolls its own pixels, so it needs the waiting ones before the copy.
    FlushMirror();
    screen_.Blt(nullptr, EfiBltVideoToVideo, originX_, originY_ + kCellHeight, originX_, originY_, width,
                (rows_ - 1) * kCellHeight, 0);
    if (EFI_GRAPHICS_OUTPUT_PROTOCOL *mirror = Mirror()) {
      mirror->Blt(mirror, nullptr, EfiBltVideoToVideo, originX_, originY_ + kCellHeight, originX_, originY_, width,
                  (rows_ - 1) * kCellHeight, 0);
    }
  }
  FillScreen(originX_, originY_ + (rows_ - 1) * kCellHeight, width, kCellHeight, Background(attribute));
}

void Console::PutChar(char16_t ch, uint32_t width) {
  // A wide character is not split over two rows: at column 79 of 80, 79 + 2 exceeds 80, so it
  // starts the next row.
  if (width == 2 && static_cast<uint32_t>(textMode_.CursorColumn) + 2 > columns_) {
    textMode_.CursorColumn = 0;
    LineFeed();
  }
  const auto column = static_cast<uint32_t>(textMode_.CursorColumn);
  const auto row = static_cast<uint32_t>(textMode_.CursorRow);
  const auto attribute = static_cast<uint8_t>(textMode_.Attribute);

  // A wide character partly overwritten leaves a blank in its other half.
  if (At(column, row).Width == 0 && column > 0) {
    At(column - 1, row) = TextCell{u' ', At(column - 1, row).Attribute, 1};
    DrawCell(column - 1, row);
  }
  // If the last cell written was the left half of a wide character, its right half outlives it and
  // has to become a blank.
  const uint32_t last = column + width - 1;
  if (At(last, row).Width == 2 && last + 1 < columns_) {
    At(last + 1, row) = TextCell{u' ', At(last + 1, row).Attribute, 1};
    DrawCell(last + 1, row);
  }

  // Keeps the rule that a cell of width 2 is followed by one of width 0; DrawCell, Line and the
  // checks above depend on it.
  At(column, row) = TextCell{ch, attribute, static_cast<uint8_t>(width)};
  if (width == 2) {
    At(column + 1, row) = TextCell{0, attribute, 0};
  }
  DrawCell(column, row);

  textMode_.CursorColumn += static_cast<INT32>(width);
  // Wraps at once after the last column, so CursorColumn stays a valid index. After a full row, a
  // carriage return and line feed therefore leave an empty row.
  if (textMode_.CursorColumn >= static_cast<INT32>(columns_)) {
    textMode_.CursorColumn = 0;
    LineFeed();
  }
}

std::string Console::Transcript() const { return Ucs2ToUtf8(transcript_); }

EFI_STATUS Console::OutputString(const CHAR16 *string) {
  constexpr size_t kTranscriptLimit = 512 * 1024;
  transcript_ += string;
  // The transcript keeps the newest 524288 characters, control codes and width markers included,
  // and drops the oldest.
  if (transcript_.size() > kTranscriptLimit) {
    transcript_.erase(0, transcript_.size() - kTranscriptLimit);
  }
  bool unknown = false;
  // Wide cells come from the markers inside the string or from the wide
  // attribute bit.
  uint32_t width = (textMode_.Attribute & EFI_WIDE_ATTRIBUTE) != 0 ? 2 : 1;
  // Hidden and shown once around the whole string, so the bar is not scrolled or drawn over while
  // the cells change.
  HideCursor();
  for (const CHAR16 *p = string; *p != 0; p++) {
    switch (*p) {
      case WIDE_CHAR:
        width = 2;
        break;
      // A marker holds until the next one or the end of the string; the next call starts again
      // from the attribute.
      case NARROW_CHAR:
        width = 1;
        break;
      case CHAR_CARRIAGE_RETURN:
        textMode_.CursorColumn = 0;
        break;
      case CHAR_LINEFEED:
        LineFeed();
        break;
      case CHAR_BACKSPACE:
        // Moves one column left without erasing, and stops at column 0 instead of going back to
        // the row above.
        if (textMode_.CursorColumn > 0) {
          textMode_.CursorColumn--;
        }
        break;
      default:
        if (!Printable(*p)) {
          unknown = true;
          break;
        }
        // The character is still written, as an empty box, and the caller gets the warning.
        // Unprintable ones above are skipped without moving the cursor.
        if (font_.Find(*p) == nullptr) {
          unknown = true;
        }
        PutChar(*p, width);
        break;
    }
  }
  ShowCursor();
  return unknown ? EFI_WARN_UNKNOWN_GLYPH : EFI_SUCCESS;
}

// Accepts the strings that OutputString would write without a warning, using the same control
// codes and checks, but draws nothing.
EFI_STATUS Console::TestString(const CHAR16 *string) const {
  for (const CHAR16 *p = string; *p != 0; p++) {
    switch (*p) {
      case WIDE_CHAR:
      case NARROW_CHAR:
      case CHAR_CARRIAGE_RETURN:
      case CHAR_LINEFEED:
      case CHAR_BACKSPACE:
        break;
      default:
        if (!Printable(*p) || font_.Find(*p) == nullptr) {
          return EFI_UNSUPPORTED;
        }
        break;
    }
  }
  return EFI_SUCCESS;
}

// The flush happens even if no bar is drawn, as this call is what sends a text operation's cells
// to the mirror.
void Console::ShowCursor() {
  ShowCursorBar();
  FlushMirror();
}

void Console::ShowCursorBar() {
  if (!textMode_.CursorVisible || cursorShown_) {
    return;
  }
  // The position is remembered because textMode_ may move before HideCursor has to find the bar
  // again.
  cursorColumn_ = static_cast<uint32_t>(textMode_.CursorColumn);
  cursorRow_ = static_cast<uint32_t>(textMode_.CursorRow);
  const uint32_t width = At(cursorColumn_, cursorRow_).Width == 2 ? 2 * kCellWidth : kCellWidth;
  FillScreen(originX_ + cursorColumn_ * kCellWidth, originY_ + cursorRow_ * kCellHeight + kCursorTop, width,
             kCellHeight - kCursorTop, Foreground(static_cast<uint8_t>(textMode_.Attribute)));
  cursorShown_ = true;
}

void Console::SetMirror(EFI_HANDLE handle, EFI_GRAPHICS_OUTPUT_PROTOCOL *gop) {
  mirrorHandle_ = handle;
  mirror_ = gop;
  // A rectangle gathered for the previous mirror is dropped; a usable new one gets the whole
  // screen instead.
  dirtyX0_ = dirtyY0_ = dirtyX1_ = dirtyY1_ = 0;
  if (Mirror() != nullptr) {
    MarkDirty(0, 0, screen_.Width(), screen_.Height());
    FlushMirror();
  }
}

// Checks the mirror anew at each use and forgets it for good, until the next SetMirror, once a
// check fails. The resolutions must agree because coordinates are passed on unscaled. A non-null
// result also means that bs_ is set.
EFI_GRAPHICS_OUTPUT_PROTOCOL *Console::Mirror() {
  if (mirror_ == nullptr) {
    return nullptr;
  }
  // Only a GOP still installed is looked into.
  VOID *interface = nullptr;
  if (bs_ == nullptr || EFI_ERROR(bs_->HandleProtocol(mirrorHandle_, &gEfiGraphicsOutputProtocolGuid, &interface)) ||
      interface != mirror_ || mirror_->Mode == nullptr || mirror_->Mode->Info == nullptr ||
      mirror_->Mode->Info->HorizontalResolution != screen_.Width() ||
      mirror_->Mode->Info->VerticalResolution != screen_.Height()) {
    mirror_ = nullptr;
    mirrorHandle_ = nullptr;
  }
  return mirror_;
}

// Waiting text is sent first, then the fill is repeated on the mirror, which spares the pixel copy
// a dirty rectangle would need.
void Console::FillScreen(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t color) {
  FlushMirror();
  screen_.Fill(x, y, width, height, color);
  if (EFI_GRAPHICS_OUTPUT_PROTOCOL *mirror = Mirror()) {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL pixel;
    // On a little-endian machine 0x00RRGGBB lies in memory as blue, green, red, reserved, the
    // field order of the blit pixel.
    std::memcpy(&pixel, &color, sizeof pixel);
    mirror->Blt(mirror, &pixel, EfiBltVideoFill, 0, 0, x, y, width, height, 0);
  }
}

void Console::MarkDirty(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  if (mirror_ == nullptr || width == 0 || height == 0) {
    return;
  }
  // Equal left and right edges mean that nothing is waiting. Otherwise the rectangle grows to
  // cover both: 0 to 8 and 16 to 24 become 0 to 24, and the pixels between are sent as they stand
  // on the screen.
  if (dirtyX1_ == dirtyX0_) {
    dirtyX0_ = x, dirtyY0_ = y, dirtyX1_ = x + width, dirtyY1_ = y + height;
    return;
  }
  dirtyX0_ = std::min(dirtyX0_, x);
  dirtyY0_ = std::min(dirtyY0_, y);
  dirtyX1_ = std::max(dirtyX1_, x + width);
  dirtyY1_ = std::max(dirtyY1_, y + height);
}

void Console::FlushMirror() {
  if (dirtyX1_ == dirtyX0_) {
    return;
  }
  const uint32_t x = dirtyX0_, y = dirtyY0_, width = dirtyX1_ - dirtyX0_, height = dirtyY1_ - dirtyY0_;
  // Emptied before the mirror is looked up, so the rectangle is also dropped if the mirror is gone
  // or the pool has no room.
  dirtyX0_ = dirtyY0_ = dirtyX1_ = dirtyY1_ = 0;
  EFI_GRAPHICS_OUTPUT_PROTOCOL *mirror = Mirror();
  if (mirror == nullptr) {
    return;
  }
  // The display's DMA reads firmware memory: the changed rows go through
  // a pool buffer.
  VOID *buffer = nullptr;
  const UINTN bytes = UINTN{width} * height * 4;
  if (EFI_ERROR(bs_->AllocatePool(EfiBootServicesData, bytes, &buffer))) {
    return;
  }
  // The rows are packed without gaps, because a Delta of 0 tells Blt that the buffer is exactly
  // width pixels wide.
  for (uint32_t row = 0; row < height; row++) {
    std::memcpy(static_cast<uint8_t *>(buffer) + UINTN{row} * width * 4,
                screen_.Pixels() + size_t{y + row} * screen_.Width() + x, UINTN{width} * 4);
  }
  mirror->Blt(mirror, static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(buffer), EfiBltBufferToVideo, 0, 0, x, y, width,
              height, 0);
  bs_->FreePool(buffer);
}

void Console::HideCursor() {
  if (!cursorShown_) {
    return;
  }
  cursorShown_ = false;
  // Only the bar's pixel rows are drawn again, so that what a driver drew
  // over the cell stays.
  if (cursorColumn_ < columns_ && cursorRow_ < rows_) {
    // Uses the place where the bar was drawn, not the current cursor position.
    DrawCell(cursorColumn_, cursorRow_, kCursorTop);
  }
}

std::string Console::Line(uint32_t row) const {
  std::string line;
  for (uint32_t column = 0; column < columns_; column++) {
    const TextCell &cell = Cell(column, row);
    // A right half holds no character of its own, so a wide character appears once and the line
    // may have fewer characters than columns.
    if (cell.Width != 0) {
      AppendUtf8(line, cell.Char);
    }
  }
  return line;
}

std::string Console::Text() const {
  std::string text;
  for (uint32_t row = 0; row < rows_; row++) {
    std::string line = Line(row);
    // For a blank row find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole row is
    // erased.
    line.erase(line.find_last_not_of(' ') + 1);
    text += line;
    text += '\n';
  }
  return text;
}

//
// Keys.
//

void Console::PushKeys(std::string_view script) {
  keys_->Append(script);
  // Keeps the wait timer's notify from entering TypeKeys at the same time. Key functions signalled
  // inside run once the guard has restored a level below TPL_CALLBACK.
  ConsoleProtocols::TplGuard tpl(*this);
  TypeKeys();
}

// Types the keys at the head of the script, up to the next wait.
void Console::TypeKeys() {
  auto &pending = keys_->pending;
  // A wait stays at the head of the script while its timer runs, and blocks the keys behind it.
  // For key, wait, key the first is typed now and the second by WaitElapsed.
  while (!waitArmed_ && !pending.empty()) {
    KeyScriptItem &item = pending.front();
    if (item.Type == KeyScriptItem::Kind::Wait) {
      if (item.Wait == 0) {
        pending.pop_front();
        continue;
      }
      // Without boot services there is no timer, so the script rests at this wait until Install
      // calls again.
      if (bs_ == nullptr) {
        break;
      }
      ArmWait(item.Wait);
      break;
    }
    EFI_KEY_DATA key = item.Key;
    key.KeyState.KeyToggleState = static_cast<EFI_KEY_TOGGLE_STATE>(EFI_TOGGLE_STATE_VALID | toggleState_);
    keys_->typed.push_back(key);
    // A key is queued for notification only if something is registered when it is typed; later
    // registrations do not see it.
    if (!notifies_.empty()) {
      toNotify_.push_back(key);
    }
    pending.pop_front();
  }
  if (!toNotify_.empty()) {
    // One signal covers all queued keys, as RunKeyNotifies empties the queue. Without boot
    // services it is called directly.
    if (bs_ != nullptr) {
      bs_->SignalEvent(notifyEvent_);
    } else {
      RunKeyNotifies();
    }
  }
}

void Console::ArmWait(uint64_t delay) {
  waitArmed_ = true;
  // The start time lets Detach work out what is left of the wait; without a clock Detach leaves
  // the wait at its full length.
  waitArmedAt_ = now_ ? now_() : 0;
  bs_->SetTimer(waitTimer_, TimerRelative, delay);
}

void Console::WaitElapsed() {
  if (!waitArmed_) {
    return;
  }
  // Cleared before TypeKeys, whose loop does not run while a wait is armed.
  waitArmed_ = false;
  if (!keys_->pending.empty() && keys_->pending.front().Type == KeyScriptItem::Kind::Wait) {
    keys_->pending.pop_front();
  }
  TypeKeys();
}

bool Console::TakeKey(EFI_KEY_DATA &key) {
  ConsoleProtocols::TplGuard tpl(*this);
  if (keys_->typed.empty()) {
    return false;
  }
  // A key that was read ends the count of empty polls, so PolledEmpty starts its time anew.
  emptyPolling_ = false;
  key = keys_->typed.front();
  keys_->typed.pop_front();
  // Stamped again, so the reader sees the toggle state at the time of reading, which SetState may
  // have changed since the key was typed.
  key.KeyState.KeyToggleState = static_cast<EFI_KEY_TOGGLE_STATE>(EFI_TOGGLE_STATE_VALID | toggleState_);
  return true;
}

void Console::PolledEmpty() {
  if (bs_ == nullptr) {
    return;
  }
  // UEFI has no call to ask for the current TPL, so it is raised to the top, which returns the old
  // level, and restored at once. TakeKey's guard has ended by now, so this is the caller's level.
  const EFI_TPL tpl = bs_->RaiseTPL(TPL_HIGH_LEVEL);
  bs_->RestoreTPL(tpl);
  if (tpl < TPL_CALLBACK) {
    return;  // WaitForEvent works here; a single look for a key costs nothing
  }
  const uint64_t now = now_ ? now_() : 0;
  if (!emptyPolling_) {
    // The time runs from the first empty poll since the last key. The run fails only if the limit
    // is reached with no key typed or pending, so a long wait before a scripted key does not count
    // as a hang.
    emptyPolling_ = true;
    emptyPollSince_ = now;
  } else if (keys_->KeysLeft() == 0 && now - emptyPollSince_ >= kKeyPollLimit) {
    Fail("the console was polled for a key at TPL " + std::to_string(tpl) + " for " + FormatTime(now - emptyPollSince_) +
         " with no key left in the script");
  }
  // Lets time pass between polls, so that for a poller at TPL_CALLBACK a running wait can expire
  // and type its keys.
  bs_->Stall(kKeyPollStep);
}

void Console::RunKeyNotifies() {
  while (!toNotify_.empty()) {
    EFI_KEY_DATA key = toNotify_.front();
    // Taken off the queue before the calls, so a nested run does not report the same key again.
    toNotify_.pop_front();
    // A notify function may register or unregister others: pick first, then call.
    std::vector<EFI_KEY_NOTIFY_FUNCTION> functions;
    for (const auto &n : notifies_) {
      if (KeyMatches(n.key, key)) {
        functions.push_back(n.function);
      }
    }
    for (auto function : functions) {
      // Each function gets a fresh copy, because it receives a writable pointer and could change
      // the key for the next one.
      EFI_KEY_DATA copy = key;
      function(&copy);
    }
  }
}

}  // namespace zv
