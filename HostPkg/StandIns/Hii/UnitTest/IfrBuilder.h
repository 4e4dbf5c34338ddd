// Builds IFR byte streams and HII packages for the tests, op-code by
// op-code as the UEFI specification lays them out (little-endian, op-code
// header with length and scope bit), and string packages from tables.
#pragma once

#include <Uefi.h>
#include <Uefi/UefiInternalFormRepresentation.h>

#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zv::test {

// A growing byte buffer whose calls append at the end and return the same object, so a payload is
// written as one chain in wire order. Integers are split by shifts, low byte first, whatever the
// host order: u16(0x1234) appends 34 12, and the wider calls reduce to u16 and then u8.
struct Bytes {
  std::vector<uint8_t> b;
  Bytes &u8(uint8_t v) { b.push_back(v); return *this; }
  Bytes &u16(uint16_t v) { u8(v & 0xFF); return u8(v >> 8); }
  Bytes &u32(uint32_t v) { u16(v & 0xFFFF); return u16(v >> 16); }
  Bytes &u64(uint64_t v) { u32(uint32_t(v)); return u32(uint32_t(v >> 32)); }
  // Copies the structure's memory as it stands, so unlike the integer calls the byte order of its
  // first three fields is the host's. On a little-endian host that is the order IFR uses.
  Bytes &guid(const EFI_GUID &g) {
    const auto *p = reinterpret_cast<const uint8_t *>(&g);
    b.insert(b.end(), p, p + sizeof g);
    return *this;
  }
  Bytes &ucs2(std::u16string_view s) { for (char16_t c : s) u16(c); return u16(0); }
  Bytes &ascii(std::string_view s) { for (char c : s) u8(c); return u8(0); }
  Bytes &raw(const std::vector<uint8_t> &v) { b.insert(b.end(), v.begin(), v.end()); return *this; }
};

// The question header of a question op-code.
struct Q {
  // The tests fill this by position, as in {sTimeout, 0, 3, 1, 3, 0}, and Header() writes the
  // fields in the same order. Moving a field silently changes what those initializers mean.
  EFI_STRING_ID prompt = 0, help = 0;
  EFI_QUESTION_ID id = 0;
  EFI_VARSTORE_ID store = 0;
  uint16_t offset = 0;  // or the name's string id on a name/value store
  uint8_t flags = 0;
};

// Appends op-codes to b_ in call order. Nesting is left unchecked, which lets a test build a
// broken stream on purpose. A method that passes true for the scope leaves it open until the
// caller adds End(); CheckBox and Numeric open one on request.
class IfrBuilder {
 public:
  // One op-code: code, scope bit, then the payload.
  IfrBuilder &Op(uint8_t code, bool scope, const Bytes &payload = {}) {
    // The length byte counts the two header bytes and shares its top bit with the scope flag. A
    // payload of 4 bytes with a scope gives 4 + 2 = 6, then 0x86. Seven bits are left for the
    // length, so a payload may hold at most 125 bytes; a longer one would spill into the scope
    // bit.
    b_.u8(code).u8(uint8_t((payload.b.size() + 2) | (scope ? 0x80 : 0))).raw(payload.b);
    return *this;
  }
  IfrBuilder &End() { return Op(EFI_IFR_END_OP, false); }

  IfrBuilder &FormSet(const EFI_GUID &guid, EFI_STRING_ID title, EFI_STRING_ID help,
                      const std::vector<EFI_GUID> &classes = {}) {
    Bytes p;
    // The class count stands before the GUIDs because it tells how many follow. With no classes
    // the payload is 16 + 2 + 2 + 1 = 21 bytes and the op-code 23.
    p.guid(guid).u16(title).u16(help).u8(uint8_t(classes.size()));
    for (const auto &c : classes) p.guid(c);
    return Op(EFI_IFR_FORM_SET_OP, true, p);
  }
  IfrBuilder &DefaultStore(EFI_STRING_ID name, uint16_t id) {
    return Op(EFI_IFR_DEFAULTSTORE_OP, false, Bytes().u16(name).u16(id));
  }
  // The GUID comes before the id here, but after it in the two other kinds of store. The name is
  // stored in ASCII and its terminator counts towards the op-code's length.
  IfrBuilder &VarStore(EFI_VARSTORE_ID id, const EFI_GUID &guid, std::string_view name, uint16_t size) {
    return Op(EFI_IFR_VARSTORE_OP, false, Bytes().guid(guid).u16(id).u16(size).ascii(name));
  }
  IfrBuilder &VarStoreEfi(EFI_VARSTORE_ID id, const EFI_GUID &guid, uint32_t attributes, std::string_view name,
                          uint16_t size) {
    return Op(EFI_IFR_VARSTORE_EFI_OP, false, Bytes().u16(id).guid(guid).u32(attributes).u16(size).ascii(name));
  }
  IfrBuilder &VarStoreNameValue(EFI_VARSTORE_ID id, const EFI_GUID &guid) {
    return Op(EFI_IFR_VARSTORE_NAME_VALUE_OP, false, Bytes().u16(id).guid(guid));
  }
  IfrBuilder &Form(EFI_FORM_ID id, EFI_STRING_ID title) {
    return Op(EFI_IFR_FORM_OP, true, Bytes().u16(id).u16(title));
  }
  IfrBuilder &Subtitle(EFI_STRING_ID prompt, EFI_STRING_ID help = 0) {
    return Op(EFI_IFR_SUBTITLE_OP, false, Bytes().u16(prompt).u16(help).u8(0));
  }
  IfrBuilder &Text(EFI_STRING_ID prompt, EFI_STRING_ID help, EFI_STRING_ID two) {
    return Op(EFI_IFR_TEXT_OP, false, Bytes().u16(prompt).u16(help).u16(two));
  }
  IfrBuilder &CheckBox(const Q &q, uint8_t flags, bool scope = false) {
    return Op(EFI_IFR_CHECKBOX_OP, scope, Header(q).u8(flags));
  }
  // size: EFI_IFR_NUMERIC_SIZE_1 .. _8, with display bits.
  IfrBuilder &Numeric(const Q &q, uint8_t flags, uint64_t min, uint64_t max, uint64_t step, bool scope = false) {
    // The same flags byte is written out and used to choose the width of the three limits, so the
    // two agree. The chain refers to the temporary from Header(), which lives until Op has copied
    // it; keep it in one expression.
    return Op(EFI_IFR_NUMERIC_OP, scope, Range(Header(q).u8(flags), flags, min, max, step));
  }
  IfrBuilder &OneOf(const Q &q, uint8_t flags) {
    // The scope is open so that Option and Default calls can follow; the caller ends the list with
    // End(). The three limits are zero but still take up their bytes, at the width the flags
    // choose.
    return Op(EFI_IFR_ONE_OF_OP, true, Range(Header(q).u8(flags), flags, 0, 0, 0));
  }
  IfrBuilder &Option(EFI_STRING_ID text, uint8_t flags, uint8_t type, uint64_t value) {
    return Op(EFI_IFR_ONE_OF_OPTION_OP, false, Value(Bytes().u16(text).u8(flags).u8(type), type, value));
  }
  IfrBuilder &Default(uint16_t id, uint8_t type, uint64_t value) {
    return Op(EFI_IFR_DEFAULT_OP, false, Value(Bytes().u16(id).u8(type), type, value));
  }
  IfrBuilder &String(const Q &q, uint8_t min, uint8_t max) {
    // The limits are one byte each here, but two bytes each in Password. The trailing zero is the
    // flags byte.
    return Op(EFI_IFR_STRING_OP, false, Header(q).u8(min).u8(max).u8(0));
  }
  IfrBuilder &Password(const Q &q, uint16_t min, uint16_t max) {
    return Op(EFI_IFR_PASSWORD_OP, false, Header(q).u16(min).u16(max));
  }
  IfrBuilder &Action(const Q &q, EFI_STRING_ID config) {
    return Op(EFI_IFR_ACTION_OP, false, Header(q).u16(config));
  }
  IfrBuilder &Goto(const Q &q, EFI_FORM_ID form) { return Op(EFI_IFR_REF_OP, false, Header(q).u16(form)); }
  // The scope holds the expression first and then the statements it governs, up to the matching
  // End(). An expression of several op-codes needs a scope of its own, opened through Op on its
  // first op-code and closed before the first statement.
  IfrBuilder &SuppressIf() { return Op(EFI_IFR_SUPPRESS_IF_OP, true); }
  IfrBuilder &GrayOutIf() { return Op(EFI_IFR_GRAY_OUT_IF_OP, true); }
  IfrBuilder &InconsistentIf(EFI_STRING_ID error) { return Op(EFI_IFR_INCONSISTENT_IF_OP, true, Bytes().u16(error)); }
  IfrBuilder &NoSubmitIf(EFI_STRING_ID error) { return Op(EFI_IFR_NO_SUBMIT_IF_OP, true, Bytes().u16(error)); }
  IfrBuilder &EqIdVal(EFI_QUESTION_ID q, uint16_t v) { return Op(EFI_IFR_EQ_ID_VAL_OP, false, Bytes().u16(q).u16(v)); }
  IfrBuilder &True() { return Op(EFI_IFR_TRUE_OP, false); }
  // Operators come after their operands: a stream of EqIdVal, EqIdVal, Or, Not negates the result
  // of the Or.
  IfrBuilder &Or() { return Op(EFI_IFR_OR_OP, false); }
  IfrBuilder &Not() { return Op(EFI_IFR_NOT_OP, false); }
  // A Tiano label extension (EFI_IFR_GUID).
  IfrBuilder &Label(const EFI_GUID &tiano, uint16_t number) {
    return Op(EFI_IFR_GUID_OP, false, Bytes().guid(tiano).u8(0).u16(number));
  }

  // The op-codes as a form package.
  std::vector<uint8_t> Package() const {
    Bytes p;
    // The low 24 bits hold the length with these four bytes included, the top byte the package
    // type. Ten bytes of op-codes give 0x0200000E, written 0E 00 00 02. The builder is left
    // unchanged, so more op-codes can still be added afterwards.
    p.u32(uint32_t(b_.b.size() + 4) | uint32_t{EFI_HII_PACKAGE_FORMS} << 24).raw(b_.b);
    return p.b;
  }
  const std::vector<uint8_t> &Ops() const { return b_.b; }

 private:
  static Bytes Header(const Q &q) {
    Bytes h;
    // Eleven bytes: five 16-bit fields and the flags. What a question adds of its own therefore
    // starts at byte 13 of the op-code.
    h.u16(q.prompt).u16(q.help).u16(q.id).u16(q.store).u16(q.offset).u8(q.flags);
    return h;
  }
  static Bytes &Range(Bytes &p, uint8_t flags, uint64_t min, uint64_t max, uint64_t step) {
    // The mask drops the display bits. Limits are cut to the chosen width: 0, 300 and 5 at two
    // bytes become 00 00 2C 01 05 00. The default branch is the eight-byte size.
    switch (flags & EFI_IFR_NUMERIC_SIZE) {
      case EFI_IFR_NUMERIC_SIZE_1: return p.u8(uint8_t(min)).u8(uint8_t(max)).u8(uint8_t(step));
      case EFI_IFR_NUMERIC_SIZE_2: return p.u16(uint16_t(min)).u16(uint16_t(max)).u16(uint16_t(step));
      case EFI_IFR_NUMERIC_SIZE_4: return p.u32(uint32_t(min)).u32(uint32_t(max)).u32(uint32_t(step));
      default: return p.u64(min).u64(max).u64(step);
    }
  }
  static Bytes &Value(Bytes &p, uint8_t type, uint64_t v) {
    // The type decides how many bytes the value takes, so an 8-bit option ends after one byte. A
    // type not named here is written with eight.
    switch (type) {
      case EFI_IFR_TYPE_NUM_SIZE_8: case EFI_IFR_TYPE_BOOLEAN: return p.u8(uint8_t(v));
      case EFI_IFR_TYPE_NUM_SIZE_16: case EFI_IFR_TYPE_STRING: return p.u16(uint16_t(v));
      case EFI_IFR_TYPE_NUM_SIZE_32: return p.u32(uint32_t(v));
      default: return p.u64(v);
    }
  }
  Bytes b_;
};

// A string package of one language with strings 1..n.
inline std::vector<uint8_t> StringPackage(const std::string &language, const std::vector<std::u16string> &strings) {
  Bytes p;
  // 46 is the fixed part: 4 bytes of package header, two 4-byte offsets, 32 bytes of language
  // window and a 2-byte name id. "en-US" adds 5 and its terminator, which makes 52.
  const uint32_t hdrSize = 46 + uint32_t(language.size()) + 1;
  // The first word is a placeholder, since the length is known only at the end. Both offsets are
  // the same because the strings start right after the header.
  p.u32(0).u32(hdrSize).u32(hdrSize);
  for (int i = 0; i < 16; i++) p.u16(0);
  p.u16(1).ascii(language);
  // No id is stored: a string's id is its position, counted from 1. Inserting one in the middle
  // renumbers those after it.
  for (const auto &s : strings) p.u8(EFI_HII_SIBT_STRING_UCS2).ucs2(s);
  p.u8(EFI_HII_SIBT_END);
  const uint32_t length = uint32_t(p.b.size()) | uint32_t{EFI_HII_PACKAGE_STRINGS} << 24;
  std::memcpy(p.b.data(), &length, 4);
  return p.b;
}

inline std::vector<uint8_t> PackageList(const EFI_GUID &guid, const std::vector<std::vector<uint8_t>> &packages) {
  Bytes list;
  // Room for the list header, filled in last because its length also covers the packages and the
  // closing end package. A list without packages comes to 20 + 4 = 24 bytes.
  list.b.resize(sizeof(EFI_HII_PACKAGE_LIST_HEADER));
  for (const auto &p : packages) list.raw(p);
  list.u32(4 | uint32_t{EFI_HII_PACKAGE_END} << 24);
  EFI_HII_PACKAGE_LIST_HEADER header = {guid, uint32_t(list.b.size())};
  std::memcpy(list.b.data(), &header, sizeof header);
  return list.b;
}

}  // namespace zv::test
