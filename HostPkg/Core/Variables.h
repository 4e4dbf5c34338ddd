// UEFI variables: name and vendor GUID to attributes and data, with the
// attribute rules of SetVariable. Non-volatile variables survive a reset,
// volatile ones do not; after ExitBootServices only runtime-access variables
// are seen. The store also keeps the non-volatile high half of the monotonic
// count. It can be loaded from and saved to a JSON file:
//   {"monotonicCountHigh": N, "variables": [{name, guid, attributes, data}...]}
// (a bare array of variables, as older stores are, loads with the high half 0).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <Uefi.h>

namespace zv {

struct Variable {
  std::u16string name;
  EFI_GUID guid;
  UINT32 attributes;
  std::vector<uint8_t> data;
};

// How many times SetVariable changed one variable (writes and deletes that
// succeeded), over the store's life.
struct VariableWrites {
  std::u16string name;
  EFI_GUID guid;
  uint64_t count;
};

class VariableStore {
 public:
  static constexpr UINT64 kMaxVariableSize = 64 * 1024;  // name + data
  // The board's variable store: the 56 KiB at flash offset 0xBD0000, less
  // the firmware-volume and variable-store headers at its start (100
  // bytes). Each variable counts its name and data there.
  static constexpr UINT64 kNonVolatileSpace = 0xE000 - 100;
  static constexpr UINT64 kVolatileSpace = 256 * 1024;

  EFI_STATUS Get(const CHAR16 *name, const EFI_GUID *guid, UINT32 *attributes, UINTN *dataSize, VOID *data) const;
  EFI_STATUS GetNextName(UINTN *nameSize, CHAR16 *name, EFI_GUID *guid) const;
  EFI_STATUS Set(const CHAR16 *name, const EFI_GUID *guid, UINT32 attributes, UINTN dataSize, const VOID *data);
  EFI_STATUS QueryInfo(UINT32 attributes, UINT64 *maximumStorage, UINT64 *remainingStorage,
                       UINT64 *maximumVariableSize) const;

  // After ExitBootServices only runtime variables are visible, volatile ones
  // are read-only and only non-volatile ones can be made.
  void SetAtRuntime(bool atRuntime) { atRuntime_ = atRuntime; }
  // A reset: volatile variables are gone.
  void DropVolatile();

  // The high 32 bits of the monotonic count: non-volatile, moved on at
  // every boot and when the low half wraps.
  UINT32 HighMonotonicCount() const { return highMonotonic_; }
  UINT32 NextHighMonotonicCount() { return ++highMonotonic_; }

  // Host side, for tests and zvsim.
  const std::vector<Variable> &All() const { return variables_; }
  const Variable *Find(std::u16string_view name, const EFI_GUID &guid) const;
  // SetVariable calls that changed the store, per variable, in the order
  // each was first written (Put and FromJson do not count).
  const std::vector<VariableWrites> &Writes() const { return writes_; }
  void Put(std::u16string_view name, const EFI_GUID &guid, UINT32 attributes, std::vector<uint8_t> data);
  void Clear() { variables_.clear(); }
  // One variable of the JSON form ({name, guid, attributes, data in hex});
  // fails the run when it is not one.
  static Variable VariableFromJson(const nlohmann::json &entry);
  // Why no SetVariable could have left this variable in the store, as the
  // end of a sentence that begins with its name; "" when one could. Set
  // refuses an empty name, authenticated and hardware-error attributes,
  // and RT or NV without BS; takes no access attributes, or no data, for a
  // delete; keeps no APPEND_WRITE; refuses name and data over
  // kMaxVariableSize. (A name with a NUL in it ends there for Set.)
  static std::string WhyNotStorable(const Variable &v);
  // What a variable takes of its store (name with its NUL, data), and the
  // space of the store it goes to (non-volatile or volatile).
  static UINT64 StoredSize(const Variable &v);
  static UINT64 SpaceFor(UINT32 attributes);
  // Save writes the non-volatile variables: what a power cycle keeps.
  nlohmann::json ToJson(bool nonVolatileOnly = false) const;
  void FromJson(const nlohmann::json &json);
  void Load(const std::string &path);
  void Save(const std::string &path) const;

 private:
  UINT64 Used(bool nonVolatile) const;
  std::vector<Variable>::const_iterator Locate(std::u16string_view name, const EFI_GUID &guid) const;

  void CountWrite(const std::u16string &name, const EFI_GUID &guid);

  std::vector<Variable> variables_;  // in creation order
  std::vector<VariableWrites> writes_;
  bool atRuntime_ = false;
  UINT32 highMonotonic_ = 0;
};

}  // namespace zv
