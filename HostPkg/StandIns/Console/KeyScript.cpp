// The key-script parser (notation in KeyScript.h).
#include "KeyScript.h"

#include <cctype>
#include <limits>

namespace zv {

namespace {

// A key is told by its scan code or by its character, and the other field is zero: Enter, Tab and
// Bksp are characters with SCAN_NULL, the rest are scan codes with CHAR_NULL.
struct NamedKey {
  const char *Name;
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
};

constexpr NamedKey kNamedKeys[] = {
    {"Enter", SCAN_NULL, CHAR_CARRIAGE_RETURN},
    {"Esc", SCAN_ESC, CHAR_NULL},
    {"Tab", SCAN_NULL, CHAR_TAB},
    {"Bksp", SCAN_NULL, CHAR_BACKSPACE},
    {"Up", SCAN_UP, CHAR_NULL},
    {"Down", SCAN_DOWN, CHAR_NULL},
    {"Left", SCAN_LEFT, CHAR_NULL},
    {"Right", SCAN_RIGHT, CHAR_NULL},
    {"Home", SCAN_HOME, CHAR_NULL},
    {"End", SCAN_END, CHAR_NULL},
    {"Ins", SCAN_INSERT, CHAR_NULL},
    {"Del", SCAN_DELETE, CHAR_NULL},
    {"PgUp", SCAN_PAGE_UP, CHAR_NULL},
    {"PgDn", SCAN_PAGE_DOWN, CHAR_NULL},
    {"F1", SCAN_F1, CHAR_NULL},
    {"F2", SCAN_F2, CHAR_NULL},
    {"F3", SCAN_F3, CHAR_NULL},
    {"F4", SCAN_F4, CHAR_NULL},
    {"F5", SCAN_F5, CHAR_NULL},
    {"F6", SCAN_F6, CHAR_NULL},
    {"F7", SCAN_F7, CHAR_NULL},
    {"F8", SCAN_F8, CHAR_NULL},
    {"F9", SCAN_F9, CHAR_NULL},
    {"F10", SCAN_F10, CHAR_NULL},
    {"F11", SCAN_F11, CHAR_NULL},
    {"F12", SCAN_F12, CHAR_NULL},
};

struct Modifier {
  const char *Name;
  UINT32 ShiftState;
};

// ParseBraced ORs these bits together, so the order and repetition of prefixes make no difference:
// {Alt+Ctrl+Del} gives the same key as {Ctrl+Alt+Del}.
constexpr Modifier kModifiers[] = {
    {"Ctrl", EFI_LEFT_CONTROL_PRESSED},
    {"Alt", EFI_LEFT_ALT_PRESSED},
    {"Shift", EFI_LEFT_SHIFT_PRESSED},
};

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); i++) {
    // The casts are needed because tolower is undefined for a negative char, which a UTF-8 byte
    // can be where char is signed.
    if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) {
      return false;
    }
  }
  return true;
}

EFI_KEY_DATA MakeKey(UINT16 scan, CHAR16 ch, UINT32 shift) {
  EFI_KEY_DATA key = {};
  key.Key.ScanCode = scan;
  key.Key.UnicodeChar = ch;
  // The valid bit is set even when shift is 0, so that a reader can tell "no modifier is down"
  // from "the shift state is not known".
  key.KeyState.KeyShiftState = EFI_SHIFT_STATE_VALID | shift;
  return key;
}

// Decodes one UTF-8 character at text[pos]; advances pos. Only the Basic
// Multilingual Plane fits a CHAR16.
CHAR16 DecodeUtf8(std::string_view text, size_t &pos) {
  const size_t start = pos;
  // Needs pos < text.size(). ParseKeyScript ensures it by its loop condition, ParseBraced by
  // refusing an empty body first.
  const auto lead = (unsigned char)text[pos++];
  uint32_t cp;
  int more;
  if (lead < 0x80) {
    return (CHAR16)lead;
  } else if ((lead & 0xE0) == 0xC0) {
    cp = lead & 0x1F;
    more = 1;
  } else if ((lead & 0xF0) == 0xE0) {
    cp = lead & 0x0F;
    more = 2;
  } else if ((lead & 0xF8) == 0xF0) {
    throw KeyScriptError(start, "characters beyond U+FFFF cannot be typed");
  } else {
    throw KeyScriptError(start, "invalid UTF-8");
  }
  // Continuation bytes add six bits at a time. For é (C3 A9) the lead leaves 3, and (3 << 6) |
  // 0x29 gives 0xE9.
  for (int i = 0; i < more; i++) {
    if (pos >= text.size() || ((unsigned char)text[pos] & 0xC0) != 0x80) {
      throw KeyScriptError(start, "invalid UTF-8");
    }
    cp = (cp << 6) | ((unsigned char)text[pos++] & 0x3F);
  }
  // Refuses overlong forms, such as C0 80 for 0, and the surrogate range, which holds no
  // characters of its own.
  if ((more == 1 && cp < 0x80) || (more == 2 && cp < 0x800) || (cp >= 0xD800 && cp <= 0xDFFF)) {
    throw KeyScriptError(start, "invalid UTF-8");
  }
  return (CHAR16)cp;
}

bool IsControl(CHAR16 ch) {
  return ch < 0x20 || (ch >= 0x7F && ch < 0xA0);
}

// "500ms", "2s", "250us" -> 100 ns units.
uint64_t ParseDuration(std::string_view text, size_t offset) {
  size_t i = 0;
  uint64_t value = 0;
  while (i < text.size() && std::isdigit((unsigned char)text[i])) {
    const uint64_t digit = (uint64_t)(text[i] - '0');
    // Checked before the multiplication, because unsigned overflow would wrap silently and turn a
    // huge wait into a short one.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
      throw KeyScriptError(offset, "wait too long");
    }
    value = value * 10 + digit;
    i++;
  }
  if (i == 0) {
    throw KeyScriptError(offset, "wait needs a number, e.g. {wait:500ms}");
  }
  // Whatever follows the digits must be the unit exactly, so "1.5s" and "5 ms" are refused.
  const std::string_view unit = text.substr(i);
  uint64_t scale;
  if (unit == "us") {
    scale = 10;
  } else if (unit == "ms") {
    scale = 10000;
  } else if (unit == "s") {
    scale = 10000000;
  } else {
    throw KeyScriptError(offset, "wait unit must be us, ms or s");
  }
  if (value > std::numeric_limits<uint64_t>::max() / scale) {
    throw KeyScriptError(offset, "wait too long");
  }
  // "500ms" gives 500 * 10000 = 5000000 units; the check above keeps this product within 64 bits.
  return value * scale;
}

// The text between braces, without them: a name, a modified key or a wait.
KeyScriptItem ParseBraced(std::string_view body, size_t offset) {
  KeyScriptItem item;
  // The length test wants at least one character after the colon. A bare {wait:} falls through and
  // ends as an unknown key.
  if (body.size() > 5 && SameName(body.substr(0, 5), "wait:")) {
    item.Type = KeyScriptItem::Kind::Wait;
    item.Wait = ParseDuration(body.substr(5), offset);
    return item;
  }

  UINT32 shift = 0;
  // Peel "Mod+" prefixes; the last '+'-separated part is the key itself. A
  // key that is '+' ({Ctrl++}) leaves an empty part after the split.
  for (;;) {
    const size_t plus = body.find('+');
    // A '+' in first place is the key itself: "Ctrl++" loses "Ctrl+" in the first round, and the
    // remaining "+" stops the loop here.
    if (plus == std::string_view::npos || plus == 0) {
      break;
    }
    const std::string_view name = body.substr(0, plus);
    bool found = false;
    for (const auto &m : kModifiers) {
      if (SameName(name, m.Name)) {
        shift |= m.ShiftState;
        found = true;
      }
    }
    // An unknown prefix stays in the body, so {Ctrl+Foo+a} is reported as the unknown key {Foo+a}.
    if (!found) {
      break;
    }
    body = body.substr(plus + 1);
  }

  if (body.empty()) {
    throw KeyScriptError(offset, "a key name is missing");
  }
  for (const auto &k : kNamedKeys) {
    if (SameName(body, k.Name)) {
      item.Key = MakeKey(k.ScanCode, k.UnicodeChar, shift);
      return item;
    }
  }

  // A single character after modifiers: {Ctrl+a}, {Alt+x}, {Ctrl+é}.
  if (shift != 0) {
    size_t pos = 0;
    CHAR16 ch = DecodeUtf8(body, pos);
    // After decoding one character nothing may be left over; otherwise the body was a misspelt
    // name, not a single key.
    if (pos == body.size() && !IsControl(ch)) {
      // Only a to z are raised: {Shift+a} types 'A' with the shift bit set, while {Shift+é} keeps
      // é.
      if ((shift & EFI_LEFT_SHIFT_PRESSED) != 0 && ch >= u'a' && ch <= u'z') {
        ch = (CHAR16)(ch - u'a' + u'A');
      }
      item.Key = MakeKey(SCAN_NULL, ch, shift);
      return item;
    }
  }
  throw KeyScriptError(offset, "unknown key {" + std::string(body) + "}");
}

}  // namespace

KeyScriptError::KeyScriptError(size_t offset, const std::string &message)
    : std::invalid_argument("key script, offset " + std::to_string(offset) + ": " + message),
      offset_(offset) {}

std::vector<KeyScriptItem> ParseKeyScript(std::string_view script) {
  std::vector<KeyScriptItem> items;
  size_t pos = 0;
  while (pos < script.size()) {
    const size_t start = pos;
    if (script[pos] == '{') {
      // Tested before the search for '}', or "{{" would be taken for the start of a braced key.
      if (pos + 1 < script.size() && script[pos + 1] == '{') {
        KeyScriptItem item;
        item.Key = MakeKey(SCAN_NULL, u'{', 0);
        items.push_back(item);
        pos += 2;
        continue;
      }
      const size_t close = script.find('}', pos + 1);
      if (close == std::string_view::npos) {
        throw KeyScriptError(start, "'{' without '}' (write {{ for a brace)");
      }
      items.push_back(ParseBraced(script.substr(pos + 1, close - pos - 1), start));
      pos = close + 1;
      continue;
    }
    // A lone '}' also comes through here and is typed as an ordinary character.
    const CHAR16 ch = DecodeUtf8(script, pos);
    if (IsControl(ch)) {
      throw KeyScriptError(start, "control character in script (use {Enter}, {Tab}, ...)");
    }
    KeyScriptItem item;
    item.Key = MakeKey(SCAN_NULL, ch, 0);
    items.push_back(item);
  }
  return items;
}

uint64_t ParseScriptWait(std::string_view text, size_t offset) {
  return ParseDuration(text, offset);
}

}  // namespace zv
