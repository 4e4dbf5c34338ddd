// Key scripts: the keys a test or a person at `zvsim --keys` types into the
// simulated console.
//
// Notation
//   plain characters        typed as they are (UTF-8, Basic Multilingual Plane)
//   {Enter} {Esc} {Tab} {Bksp}
//   {Up} {Down} {Left} {Right} {Home} {End} {Ins} {Del} {PgUp} {PgDn}
//   {F1} .. {F12}
//   {Ctrl+a} {Alt+x} {Shift+Tab}
//                           modifiers, combinable ({Ctrl+Alt+Del}); the key
//                           after the last '+' is a name above or one character.
//                           They show in the shift state as the left-hand keys;
//                           Shift with a letter types the capital
//   {wait:500ms} {wait:2s}  the next key becomes available only after that much
//                           virtual time (units us, ms, s)
//   {{                      a literal '{'; a lone '}' is a literal '}'
// Names are not case sensitive. Control characters (a raw newline or tab) are
// refused: write {Enter} or {Tab}.
#pragma once

#include <Uefi.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

// One step of a key script: a key, or a pause before the next key.
struct KeyScriptItem {
  enum class Kind { Key, Wait };
  Kind Type = Kind::Key;
  EFI_KEY_DATA Key = {};  // Type == Key: the key as ReadKeyStrokeEx reports it
                          // (KeyToggleState is filled in by the console)
  uint64_t Wait = 0;      // Type == Wait: virtual time in 100 ns units
};

// A script that cannot be parsed; what() names the offset and the cause.
class KeyScriptError : public std::invalid_argument {
 public:
  KeyScriptError(size_t offset, const std::string &message);
  size_t Offset() const { return offset_; }

 private:
  size_t offset_;
};

std::vector<KeyScriptItem> ParseKeyScript(std::string_view script);

// The duration of a {wait:...} ("500ms", "2s", "250us") in 100 ns units;
// throws KeyScriptError at offset.
uint64_t ParseScriptWait(std::string_view text, size_t offset);

}  // namespace zv
