/*
 * Serves dynamic settings to firmware through a table of C services and keeps their state on the
 * host. Declarations give each token a name, a type and a default; at each boot the board's values
 * are resolved against them and laid over the defaults to form the current values. The table's
 * functions carry no object pointer, so they find the state through the current platform. A read
 * of an undeclared token or with the wrong width ends in Fail, while a write reports an EFI
 * status, is logged and then runs the token's callbacks.
 */
#include "PcdStandIn.h"

#include <algorithm>
#include <fstream>

#include <Board/Failure.h>
#include <Core/Guid.h>
#include <Core/Platform.h>

namespace zv {

// Declared ahead because BeginBoot needs it, while its definition must come after the service
// functions it lists, at the end.
void FillPcdProtocol(PCD_PROTOCOL &p);

// Doubles as the check for known types: a name outside the five ends in Fail, so callers need no
// error value. There is no return after Fail, which means the code relies on it not coming back.
unsigned PcdTypeSize(const std::string &type) {
  if (type == "BOOLEAN" || type == "UINT8") {
    return 1;
  }
  if (type == "UINT16") {
    return 2;
  }
  if (type == "UINT32") {
    return 4;
  }
  if (type == "UINT64") {
    return 8;
  }
  Fail("PCD type " + type + " is not supported");
}

namespace {

// The two spellings of each truth word become 1 and 0. Other strings, such as "True", and values
// that are not strings go on to ConfigNumber, with context naming the setting.
uint64_t PcdValue(const nlohmann::json &value, const std::string &context) {
  if (value.is_string()) {
    std::string text = value.get<std::string>();
    if (text == "TRUE" || text == "true") {
      return 1;
    }
    if (text == "FALSE" || text == "false") {
      return 0;
    }
  }
  return ConfigNumber(value, context);
}

}  // namespace

PcdStandIn::PcdStandIn(Platform &platform) {
  LoadDeclarations(platform.ImageDirectory() + "/../gen/Pcd.json");
  ApplyBoard(platform.GetBoard().Config());
}

PcdStandIn &Pcd(Platform &platform) { return platform.RunState<PcdStandIn>(); }

namespace {
StandInRegistration gPcdStandIn(0, "PCD protocol", [](Platform &platform) { Pcd(platform).BeginBoot(platform); });
}  // namespace

// Token 0 is refused because NextToken uses 0 both to start a walk and to mark its end. Declaring
// a token twice replaces the earlier entry.
void PcdStandIn::Declare(const PcdDeclaration &declaration) {
  if (declaration.token == 0) {
    Fail("PCD " + declaration.name + ": token number 0 is not valid");
  }
  // Called only for its failure on an unknown type, so that later size lookups on stored
  // declarations succeed.
  PcdTypeSize(declaration.type);
  declarations_[declaration.token] = declaration;
}

void PcdStandIn::LoadDeclarations(const std::string &path) {
  std::ifstream in(path);
  if (!in) {
    return;
  }
  // With exceptions turned off, malformed text yields a discarded value, which is not an array and
  // so reaches the Fail below.
  nlohmann::json json = nlohmann::json::parse(in, nullptr, false);
  if (!json.is_array()) {
    Fail(path + ": expected the build's array of dynamic PCDs");
  }
  for (const auto &entry : json) {
    std::string name = entry.at("name").get<std::string>();
    Declare(PcdDeclaration{name, entry.at("token").get<UINTN>(), entry.at("type").get<std::string>(),
                           PcdValue(entry.at("default"), name), entry.value("tokenSpace", std::string())});
  }
}

// Only stores the section. Names can't be looked up until the declarations are complete, so
// ResolveBoard does that at boot.
void PcdStandIn::ApplyBoard(const BoardConfig &config) { boardValues_ = config.Pcd(); }

void PcdStandIn::ResolveBoard() {
  // Resolved at each boot, once every declaration is in.
  board_.clear();
  for (const auto &[key, value] : boardValues_.items()) {
    auto byName = std::find_if(declarations_.begin(), declarations_.end(),
                               [&](const auto &d) { return d.second.name == key; });
    // A key is tried as a declared name first and read as a number only if no name matches. The
    // key "5" therefore means token 5, unless a setting is itself named "5".
    UINTN token = (byName != declarations_.end()) ? byName->first : ConfigNumber(key, "pcd key " + key);
    if (declarations_.count(token) == 0) {
      Fail("board configuration: PCD " + key + " is not declared by the platform");
    }
    board_[token] = PcdValue(value, "pcd " + key);
  }
}

void PcdStandIn::BeginBoot(Platform &platform) {
  platform_ = &platform;
  // Must come before the loop below, which takes each token's board value from board_ and falls
  // back to the declared default. log_ is not cleared here, so its records span boots and carry
  // the boot number.
  ResolveBoard();
  values_.clear();
  for (const auto &[token, d] : declarations_) {
    values_[token] = board_.count(token) ? board_[token] : d.defaultValue;
  }
  callbacks_.clear();
  FillPcdProtocol(protocol_);
  EFI_HANDLE handle = nullptr;
  platform.Handles().Install(&handle, &gPcdProtocolGuid, &protocol_);
}

const PcdDeclaration &PcdStandIn::Declared(UINTN token, const char *service) const {
  auto it = declarations_.find(token);
  if (it == declarations_.end()) {
    Fail(std::string("PCD ") + service + ": token " + Hex(token) + " is not declared by the platform");
  }
  return it->second;
}

// Fails in two steps to tell the cases apart: first a space that no declaration uses, then a token
// that is undeclared or belongs elsewhere. Settings with an empty tokenSpace can't be reached this
// way. The token comes back unchanged, ready for the plain services.
UINTN PcdStandIn::ExToken(const EFI_GUID *space, UINTN token, const char *service) const {
  if (space == nullptr) {
    Fail(std::string("PCD ") + service + " of token " + Hex(token) + " without a token space");
  }
  const std::string name = GuidToString(*space);
  bool declared = false;
  for (const auto &[t, d] : declarations_) {
    declared = declared || (!d.tokenSpace.empty() && ParseGuid(d.tokenSpace) == *space);
  }
  if (!declared) {
    Fail(std::string("PCD ") + service + " of token " + Hex(token) + ": token space " + name +
         " is not declared by the platform");
  }
  auto it = declarations_.find(token);
  if (it == declarations_.end() || it->second.tokenSpace.empty() || ParseGuid(it->second.tokenSpace) != *space) {
    Fail(std::string("PCD ") + service + ": token " + Hex(token) + " is not declared in token space " + name);
  }
  return token;
}

uint64_t PcdStandIn::Get(UINTN token, unsigned size, const char *service) const {
  const PcdDeclaration &d = Declared(token, service);
  // Size 0 skips the width check, which GetSize uses. Otherwise only the width counts, not the
  // type name: a BOOLEAN can be read with Get8, and a UINT8 with GetBool.
  if (size != 0 && PcdTypeSize(d.type) != size) {
    Fail(std::string("PCD ") + service + " of " + d.name + ", which is " + d.type);
  }
  return values_.at(token);
}

// Needs a BeginBoot first, since the log record reads the boot number and clock through platform_.
// Writing the value a setting already has is still logged and still runs the callbacks.
EFI_STATUS PcdStandIn::Set(UINTN token, unsigned size, uint64_t value, const std::string &caller) {
  auto it = declarations_.find(token);
  if (it == declarations_.end()) {
    return EFI_NOT_FOUND;
  }
  if (PcdTypeSize(it->second.type) != size) {
    return EFI_INVALID_PARAMETER;
  }
  uint64_t before = values_[token];
  values_[token] = value;
  log_.push_back(PcdSetRecord{platform_->BootNumber(), platform_->GetBoard().GetClock().Now(), token,
                              it->second.name, before, value, caller});
  // Works on a copy, so a callback that adds or removes callbacks does not disturb this loop; the
  // change counts from the next Set. The new value is already stored, so a Get from inside a
  // callback sees it.
  auto callbacks = callbacks_[token];
  for (PCD_PROTOCOL_CALLBACK callback : callbacks) {
    callback(nullptr, token, &values_[token], size);
  }
  return EFI_SUCCESS;
}

// Walks tokens in ascending order, as the map keeps them. With tokens 3 and 7 declared, input 0
// gives 3, then 7, then 0 with EFI_NOT_FOUND. An undeclared starting token gives EFI_NOT_FOUND and
// is left as it was.
EFI_STATUS PcdStandIn::NextToken(UINTN *token) const {
  if (token == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto it = (*token == 0) ? declarations_.begin() : declarations_.upper_bound(*token);
  if (*token != 0 && declarations_.count(*token) == 0) {
    return EFI_NOT_FOUND;
  }
  if (it == declarations_.end()) {
    *token = 0;
    return EFI_NOT_FOUND;
  }
  *token = it->first;
  return EFI_SUCCESS;
}

EFI_STATUS PcdStandIn::AddCallback(UINTN token, PCD_PROTOCOL_CALLBACK callback) {
  if (callback == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (declarations_.count(token) == 0) {
    return EFI_NOT_FOUND;
  }
  callbacks_[token].push_back(callback);
  return EFI_SUCCESS;
}

EFI_STATUS PcdStandIn::RemoveCallback(UINTN token, PCD_PROTOCOL_CALLBACK callback) {
  auto &list = callbacks_[token];
  auto it = std::find(list.begin(), list.end(), callback);
  if (it == list.end()) {
    return EFI_INVALID_PARAMETER;
  }
  // Removes one registration. A callback added twice for a token stays registered once until it is
  // removed again.
  list.erase(it);
  return EFI_SUCCESS;
}

// Before the first boot values_ is empty, so the declared default is returned, without the board's
// value.
uint64_t PcdStandIn::Value(const std::string &name) const {
  for (const auto &[token, d] : declarations_) {
    if (d.name == name) {
      return values_.count(token) ? values_.at(token) : d.defaultValue;
    }
  }
  Fail("PCD " + name + " is not declared by the platform");
}

//
// PCD_PROTOCOL: the Ex forms name the token space by GUID.
//
namespace {

PcdStandIn &Pcd() { return Pcd(Platform::Current()); }

VOID EFIAPI PcdSetSku(UINTN) {}
UINT8 EFIAPI PcdGet8(UINTN T) { return static_cast<UINT8>(Pcd().Get(T, 1, "Get8")); }
UINT16 EFIAPI PcdGet16(UINTN T) { return static_cast<UINT16>(Pcd().Get(T, 2, "Get16")); }
UINT32 EFIAPI PcdGet32(UINTN T) { return static_cast<UINT32>(Pcd().Get(T, 4, "Get32")); }
UINT64 EFIAPI PcdGet64(UINTN T) { return Pcd().Get(T, 8, "Get64"); }
VOID *EFIAPI PcdGetPtr(UINTN T) { Fail("PCD GetPtr of token " + Hex(T) + ": the platform has no pointer PCDs"); }
BOOLEAN EFIAPI PcdGetBool(UINTN T) { return Pcd().Get(T, 1, "GetBool") ? TRUE : FALSE; }
UINTN EFIAPI PcdGetSize(UINTN T) {
  // The result is dropped: the call makes an undeclared token fail with a proper message before
  // at() is reached.
  Pcd().Get(T, 0, "GetSize");
  return PcdTypeSize(Pcd().Declarations().at(T).type);
}

// The Ex getters check the token space first and then use the plain getter, so a wrong width is
// reported under the plain service's name.
UINT8 EFIAPI PcdGet8Ex(CONST EFI_GUID *G, UINTN T) { return PcdGet8(Pcd().ExToken(G, T, "Get8Ex")); }
UINT16 EFIAPI PcdGet16Ex(CONST EFI_GUID *G, UINTN T) { return PcdGet16(Pcd().ExToken(G, T, "Get16Ex")); }
UINT32 EFIAPI PcdGet32Ex(CONST EFI_GUID *G, UINTN T) { return PcdGet32(Pcd().ExToken(G, T, "Get32Ex")); }
UINT64 EFIAPI PcdGet64Ex(CONST EFI_GUID *G, UINTN T) { return PcdGet64(Pcd().ExToken(G, T, "Get64Ex")); }
VOID *EFIAPI PcdGetPtrEx(CONST EFI_GUID *G, UINTN T) { return PcdGetPtr(Pcd().ExToken(G, T, "GetPtrEx")); }
BOOLEAN EFIAPI PcdGetBoolEx(CONST EFI_GUID *G, UINTN T) { return PcdGetBool(Pcd().ExToken(G, T, "GetBoolEx")); }
UINTN EFIAPI PcdGetSizeEx(CONST EFI_GUID *G, UINTN T) { return PcdGetSize(Pcd().ExToken(G, T, "GetSizeEx")); }

// The return address must be taken in the service function itself, where it points into the code
// that called the service. Moved into a shared helper, it would point back here and the log would
// name the wrong caller.
#define PCD_SET(Name, Size, Type)                                                              \
  EFI_STATUS EFIAPI Name(UINTN T, Type V) {                                                    \
    Platform &p = Platform::Current();                                                         \
    return Pcd(p).Set(T, Size, static_cast<uint64_t>(V), p.OwnerOf(__builtin_return_address(0))); \
  }
PCD_SET(PcdSet8, 1, UINT8)
PCD_SET(PcdSet16, 2, UINT16)
PCD_SET(PcdSet32, 4, UINT32)
PCD_SET(PcdSet64, 8, UINT64)
PCD_SET(PcdSetBool, 1, BOOLEAN)
#undef PCD_SET

EFI_STATUS EFIAPI PcdSetPtr(UINTN, UINTN *, VOID *) { return EFI_UNSUPPORTED; }

// Calls Set directly instead of the plain setter, whose return address would lie in this wrapper
// and not in the real caller.
#define PCD_SET_EX(Name, Size, Type)                                                           \
  EFI_STATUS EFIAPI Name(CONST EFI_GUID *G, UINTN T, Type V) {                                 \
    Platform &p = Platform::Current();                                                         \
    return Pcd(p).Set(Pcd(p).ExToken(G, T, #Name), Size, static_cast<uint64_t>(V),             \
                      p.OwnerOf(__builtin_return_address(0)));                                 \
  }
PCD_SET_EX(PcdSet8Ex, 1, UINT8)
PCD_SET_EX(PcdSet16Ex, 2, UINT16)
PCD_SET_EX(PcdSet32Ex, 4, UINT32)
PCD_SET_EX(PcdSet64Ex, 8, UINT64)
PCD_SET_EX(PcdSetBoolEx, 1, BOOLEAN)
#undef PCD_SET_EX

EFI_STATUS EFIAPI PcdSetPtrEx(CONST EFI_GUID *, UINTN, UINTN *, VOID *) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI PcdCallbackOnSet(CONST EFI_GUID *, UINTN T, PCD_PROTOCOL_CALLBACK F) {
  return Pcd().AddCallback(T, F);
}
EFI_STATUS EFIAPI PcdCancelCallback(CONST EFI_GUID *, UINTN T, PCD_PROTOCOL_CALLBACK F) {
  return Pcd().RemoveCallback(T, F);
}
EFI_STATUS EFIAPI PcdGetNextToken(CONST EFI_GUID *, UINTN *T) { return Pcd().NextToken(T); }
EFI_STATUS EFIAPI PcdGetNextTokenSpace(CONST EFI_GUID **G) {
  if (G == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *G = nullptr;  // only the default token space
  return EFI_NOT_FOUND;
}

}  // namespace

void FillPcdProtocol(PCD_PROTOCOL &p) {
  // Filled by position, so the order must follow the members of PCD_PROTOCOL. The compiler would
  // not catch a swap of PcdGet8 and PcdGetBool, whose signatures match because UINT8 and BOOLEAN
  // are the same underlying type.
  p = PCD_PROTOCOL{PcdSetSku,    PcdGet8,      PcdGet16,     PcdGet32,     PcdGet64,         PcdGetPtr,
                   PcdGetBool,   PcdGetSize,   PcdGet8Ex,    PcdGet16Ex,   PcdGet32Ex,       PcdGet64Ex,
                   PcdGetPtrEx,  PcdGetBoolEx, PcdGetSizeEx, PcdSet8,      PcdSet16,         PcdSet32,
                   PcdSet64,     PcdSetPtr,    PcdSetBool,   PcdSet8Ex,    PcdSet16Ex,       PcdSet32Ex,
                   PcdSet64Ex,   PcdSetPtrEx,  PcdSetBoolEx, PcdCallbackOnSet, PcdCancelCallback,
                   PcdGetNextToken, PcdGetNextTokenSpace};
}

}  // namespace zv
