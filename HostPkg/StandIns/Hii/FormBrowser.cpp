/*
 * Shows HII form sets on the text console and lets keys edit their values. SendForm puts a
 * BrowserSession on the stack and Run drives it: stores are loaded, a form is opened, and Step
 * draws, reads a key and acts until done_ is set. Stores have a saved and an edit copy; questions
 * change the edit copy, Submit sends it out and Discard restores it. A driver callback may replace
 * the form set or leave an action request, so Call refreshes the set and Honour carries the
 * request out later.
 */
#include "FormBrowser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include <Board/Failure.h>
#include <Core/Guid.h>
#include <Core/Platform.h>
#include <Guid/GlobalVariable.h>
#include <Pi/PiMultiPhase.h>
#include <Protocol/DevicePath.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>
#include <StandIns/Console/Console.h>

#include "ConfigRouting.h"
#include "ConfigString.h"
#include "HiiDatabase.h"
#include "Ifr.h"

namespace zv {

// protocol must stay the first member: Owner casts the protocol pointer a caller passes in back to
// this structure to reach the browser.
struct BrowserInterface {
  EFI_FORM_BROWSER2_PROTOCOL protocol;
  FormBrowser *owner;
};

namespace {

using ifr::Statement;

// The key script ran out while the browser waited for a key.
struct KeyScriptEnded {};

const char *ActionName(EFI_BROWSER_ACTION action) {
  switch (action) {
    case EFI_BROWSER_ACTION_CHANGING: return "CHANGING";
    case EFI_BROWSER_ACTION_CHANGED: return "CHANGED";
    case EFI_BROWSER_ACTION_RETRIEVE: return "RETRIEVE";
    case EFI_BROWSER_ACTION_FORM_OPEN: return "FORM_OPEN";
    case EFI_BROWSER_ACTION_FORM_CLOSE: return "FORM_CLOSE";
    case EFI_BROWSER_ACTION_SUBMITTED: return "SUBMITTED";
    case EFI_BROWSER_ACTION_DEFAULT_STANDARD: return "DEFAULT_STANDARD";
    case EFI_BROWSER_ACTION_DEFAULT_MANUFACTURING: return "DEFAULT_MANUFACTURING";
    default: return "DEFAULT";
  }
}

const char *RequestName(EFI_BROWSER_ACTION_REQUEST request) {
  // Indexed by the numeric value of the request, so the order must follow the
  // EFI_BROWSER_ACTION_REQUEST constants. A value past the table is logged as "unknown".
  static const char *const kNames[] = {"NONE",        "RESET",        "SUBMIT",        "EXIT",      "FORM_SUBMIT_EXIT",
                                       "FORM_DISCARD_EXIT", "FORM_APPLY", "FORM_DISCARD", "RECONNECT", "QUESTION_APPLY"};
  return request < sizeof kNames / sizeof kNames[0] ? kNames[request] : "unknown";
}

std::string Hex4(unsigned value) {
  // The longest text for a 16-bit id is "0xFFFF", which fits with its terminator.
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

// The opcodes the highlight may stop on. Each of them has a case in Select; an opcode added here
// needs one there too, or Enter does nothing on it.
bool Selectable(uint8_t opCode) {
  switch (opCode) {
    case EFI_IFR_CHECKBOX_OP: case EFI_IFR_ONE_OF_OP: case EFI_IFR_NUMERIC_OP: case EFI_IFR_STRING_OP:
    case EFI_IFR_PASSWORD_OP: case EFI_IFR_ACTION_OP: case EFI_IFR_REF_OP: case EFI_IFR_RESET_BUTTON_OP:
      return true;
    default:
      return false;
  }
}

// Screen colours.
constexpr UINTN kBody = EFI_TEXT_ATTR(EFI_BLUE, EFI_LIGHTGRAY);
constexpr UINTN kTitle = EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE);
constexpr UINTN kHighlight = EFI_TEXT_ATTR(EFI_WHITE, EFI_BLACK);
constexpr UINTN kGrayed = EFI_TEXT_ATTR(EFI_DARKGRAY, EFI_LIGHTGRAY);
constexpr UINTN kHelp = EFI_TEXT_ATTR(EFI_BLACK, EFI_LIGHTGRAY);
constexpr UINTN kPopup = EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE);
constexpr UINTN kField = EFI_TEXT_ATTR(EFI_BLACK, EFI_LIGHTGRAY);

}  // namespace

// One showing of one form set, alive for a single SendForm call. Edits not submitted vanish with
// it. It copies the boot services pointer when it is built, so FormBrowser::Install has to run
// first.
class BrowserSession {
 public:
  BrowserSession(FormBrowser &browser, EFI_HII_HANDLE hii, const EFI_GUID &guid)
      : b_(browser), hii_(hii), guid_(guid), bs_(browser.bs_), st_(browser.platform_.SystemTable()) {}

  EFI_STATUS Run(EFI_FORM_ID formId, EFI_BROWSER_ACTION_REQUEST *request);
  EFI_STATUS Data(UINTN *size, EFI_STRING results, bool retrieve, const EFI_GUID *guid, const CHAR16 *name);

 private:
  // saved is what the storage last gave or accepted, edit is what the user sees. Byte vectors
  // serve buffer and variable stores; the maps serve name/value stores, keyed by the string id of
  // the question's name, and there the byte vectors stay empty.
  struct Store {
    ifr::Storage info;
    std::vector<uint8_t> saved, edit;
    std::map<EFI_STRING_ID, uint64_t> nvSaved, nvEdit;
    bool Dirty() const { return saved != edit || nvSaved != nvEdit; }
  };

  // --- the form set and its values ---------------------------------------
  void Refresh();
  const ifr::Form &CurrentForm() const;
  void Load();
  void LoadStore(Store &store);
  void ApplyDefaults(uint16_t defaultId, std::optional<EFI_VARSTORE_ID> only, bool callbacks);
  std::optional<uint64_t> DefaultOf(const Statement &s, uint16_t defaultId);
  std::vector<std::pair<uint16_t, uint16_t>> Ranges(EFI_VARSTORE_ID id) const;
  std::u16string HeaderOf(const ifr::Storage &info) const;
  uint64_t Number(const Statement &s) const;
  void SetNumber(const Statement &s, uint64_t value);
  std::u16string Text(const Statement &s) const;
  void SetText(const Statement &s, std::u16string_view text);
  std::optional<ifr::Value> ValueOf(EFI_QUESTION_ID id) const;
  ifr::Value Eval(const ifr::Expression &expression) const;
  bool Holds(const std::vector<const ifr::Condition *> &conditions, ifr::ConditionKind kind) const;
  std::u16string Str(EFI_STRING_ID id) const;
  EFI_STRING_ID NewString(std::u16string_view text);
  void EmptyString(EFI_STRING_ID id);
  bool Submit(const std::set<EFI_VARSTORE_ID> &ids);
  void Discard(const std::set<EFI_VARSTORE_ID> &ids);
  std::set<EFI_VARSTORE_ID> FormStores() const;
  std::set<EFI_VARSTORE_ID> AllStores() const;
  bool AnyDirty() const;

  // --- callbacks -----------------------------------------------------------
  EFI_STATUS Call(EFI_BROWSER_ACTION action, const Statement &s, uint64_t *value);
  void CallEach(EFI_BROWSER_ACTION action, const ifr::Form &form);
  void Honour(const Statement *s);
  void OpenForm(EFI_FORM_ID id, EFI_QUESTION_ID landOn);
  void CloseForm();
  void Back();
  void Leave() { done_ = true; }

  // --- the screen and keys -------------------------------------------------
  void Draw();
  void Put(UINTN column, UINTN row, UINTN attribute, std::u16string_view text, size_t width);
  std::u16string ValueText(const Statement &s) const;
  std::vector<size_t> Lines() const;
  bool CanSelect(const Statement &s) const;
  EFI_INPUT_KEY ReadKey();
  void Popup(const std::vector<std::u16string> &lines);
  void Message(const std::u16string &text);
  char16_t Confirm(const std::u16string &question, bool allowEsc);
  std::optional<std::u16string> Input(const std::u16string &title, size_t maxLength, bool masked, bool digits);
  std::optional<size_t> Choose(const Statement &s);

  // --- what a key does -----------------------------------------------------
  void Step();
  void Select(const Statement &s);
  void ChangeValue(const Statement &s, uint64_t value);
  void ChangeText(const Statement &s, const std::u16string &text);
  void Password(const Statement &s);
  EFI_STATUS PasswordCheck(const Statement &s, const std::u16string *password);
  void StepValue(const Statement &s, int direction);

  void Log(std::string line) { b_.log_.push_back(std::move(line)); }

  FormBrowser &b_;
  EFI_HII_HANDLE hii_;
  EFI_GUID guid_;
  EFI_BOOT_SERVICES *bs_;
  EFI_SYSTEM_TABLE *st_;
  // Stays null when the package list has no driver or the driver offers no config access. Stores
  // that need ExtractConfig then load from defaults, and saving them gives EFI_NOT_FOUND.
  EFI_HII_CONFIG_ACCESS_PROTOCOL *access_ = nullptr;
  std::vector<uint8_t> devicePath_;
  std::string language_ = "en-US";

  std::vector<uint8_t> packageBytes_;
  std::vector<std::unique_ptr<ifr::FormSet>> sets_;  // the current one last; older ones stay for references
  // Points to the last entry of sets_ and is null until the first Refresh. Callbacks can change
  // it, so a form taken from it before a callback may be an outdated one afterwards.
  const ifr::FormSet *set_ = nullptr;
  std::map<EFI_VARSTORE_ID, Store> stores_;
  // Numbers of questions without a store (varStoreId 0), by question id; looseText_ holds their
  // texts. They last for the session, are never submitted and do not make it dirty.
  std::map<EFI_QUESTION_ID, uint64_t> loose_;
  std::map<EFI_QUESTION_ID, std::u16string> looseText_;

  EFI_FORM_ID form_ = 0;
  // Lets CloseForm send FORM_CLOSE once for each opening, however often it is called.
  bool formOpen_ = false;
  // The forms to return to, latest last. It is empty on the form the session started with, where
  // going back means leaving.
  std::vector<EFI_FORM_ID> history_;
  size_t highlight_ = 0;  // statement index on the form
  size_t top_ = 0;        // first line shown
  bool done_ = false;
  bool resetRequired_ = false;
  // The latest request a callback left. It waits here until Honour takes it.
  EFI_BROWSER_ACTION_REQUEST request_ = EFI_BROWSER_ACTION_REQUEST_NONE;
  UINTN columns_ = 80, rows_ = 25;
};

// ------------------------------------------------------------ form set

void BrowserSession::Refresh() {
  std::vector<uint8_t> bytes;
  for (const auto &package : b_.database_.FormPackages(hii_)) {
    bytes.insert(bytes.end(), package.begin(), package.end());
  }
  // If the packages' bytes are the same as at the last parse, the current set stays and the
  // pointer does not move. This matters because Call comes here after every driver callback.
  if (set_ != nullptr && bytes == packageBytes_) {
    return;
  }
  packageBytes_ = bytes;
  for (const auto &package : b_.database_.FormPackages(hii_)) {
    std::vector<ifr::FormSet> sets;
    try {
      sets = ifr::ReadFormPackage(package);
    } catch (const ifr::IfrError &e) {
      Fail(std::string("form browser: ") + e.what());
    }
    for (auto &set : sets) {
      if (set.guid == guid_) {
        // False on the first call. Load reads all stores then, so reading them here too would ask
        // the driver twice.
        const bool loaded = set_ != nullptr;
        // An old set must outlive its replacement: CallEach, for one, goes on walking the old
        // form's statements after a callback made this method install a new set.
        sets_.push_back(std::make_unique<ifr::FormSet>(std::move(set)));
        set_ = sets_.back().get();
        if (set_->forms.empty()) {
          Fail("form browser: form set " + GuidToString(guid_) + " has no form");
        }
        // A store the update brings in is read now.
        for (const auto &info : set_->storages) {
          if (loaded && !stores_.count(info.id)) {
            Store &store = stores_[info.id];
            store.info = info;
            store.saved.assign(info.kind == ifr::StorageKind::NameValue ? 0 : info.size, 0);
            LoadStore(store);
          }
        }
        return;
      }
    }
  }
  Fail("form browser: form set " + GuidToString(guid_) + " left its package list");
}

// An update may have removed the form on show, so the first form stands in; Refresh makes sure
// there is one. The result refers to the current set, so fetch it again after a callback.
const ifr::Form &BrowserSession::CurrentForm() const {
  const ifr::Form *form = set_->FindForm(form_);
  return form != nullptr ? *form : set_->forms.front();
}

std::u16string BrowserSession::HeaderOf(const ifr::Storage &info) const {
  return config::Header(info.guid, info.kind == ifr::StorageKind::NameValue ? u"" : info.name, devicePath_);
}

// The questions' byte ranges in a buffer store, sorted and merged; the
// whole store when no question is on it (a driver may still read and write
// it through BrowserCallback).
std::vector<std::pair<uint16_t, uint16_t>> BrowserSession::Ranges(EFI_VARSTORE_ID id) const {
  std::vector<std::pair<uint16_t, uint16_t>> ranges;
  for (const auto &form : set_->forms) {
    for (const auto &s : form.statements) {
      // Questions of width 0 cover no bytes and would only add empty ranges.
      if (s.isQuestion && s.varStoreId == id && s.width > 0) {
        ranges.push_back({s.varOffset, uint16_t(s.varOffset + s.width)});
      }
    }
  }
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<uint16_t, uint16_t>> merged;
  for (const auto &r : ranges) {
    // The pairs are begin and end, with end just past the last byte. Once sorted, one pass joins
    // ranges that overlap or touch: {0,2}, {2,4}, {6,7} become {0,4}, {6,7}.
    if (!merged.empty() && r.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, r.second);
    } else {
      merged.push_back(r);
    }
  }
  if (merged.empty()) {
    if (const ifr::Storage *store = set_->FindStorage(id); store != nullptr && store->size != 0) {
      merged.push_back({0, store->size});
    }
  }
  return merged;
}

void BrowserSession::Load() {
  // Stores come before the questions without one, because a default expression of the latter may
  // read stored values through Eval.
  for (const auto &info : set_->storages) {
    Store &store = stores_[info.id];
    store.info = info;
    store.saved.assign(info.kind == ifr::StorageKind::NameValue ? 0 : info.size, 0);
    LoadStore(store);
  }
  // Questions without a store start from their defaults.
  for (const auto &form : set_->forms) {
    for (const auto &s : form.statements) {
      // A question id that already has a value keeps it, so an id used on several forms is set
      // once.
      if (s.isQuestion && s.varStoreId == 0 && !loose_.count(s.questionId)) {
        loose_[s.questionId] = DefaultOf(s, EFI_HII_DEFAULT_CLASS_STANDARD).value_or(0);
      }
    }
  }
}

void BrowserSession::LoadStore(Store &store) {
  // The caller has already sized store.saved and filled it with zeros; the copies below rely on
  // that size. Any way of failing to read the store ends in the standard defaults.
  const ifr::Storage &info = store.info;
  bool loaded = false;
  if (info.kind == ifr::StorageKind::Efi) {
    std::vector<uint8_t> data(info.size);
    UINTN size = data.size();
    UINT32 attributes = 0;
    std::u16string name = info.name;
    EFI_STATUS status = st_->RuntimeServices->GetVariable(const_cast<CHAR16 *>(name.c_str()),
                                                          const_cast<EFI_GUID *>(&info.guid), &attributes, &size,
                                                          data.data());
    Log("GetVariable " + Ucs2ToUtf8(info.name) + " -> " + StatusName(status));
    if (!EFI_ERROR(status)) {
      // A variable shorter than the store fills only the start and the rest stays zero. A longer
      // one makes GetVariable fail with EFI_BUFFER_TOO_SMALL, and the defaults apply.
      std::copy(data.begin(), data.begin() + std::min<size_t>(size, data.size()), store.saved.begin());
      loaded = true;
    }
  } else {
    std::u16string request = HeaderOf(info);
    if (info.kind == ifr::StorageKind::Buffer) {
      for (const auto &[begin, end] : Ranges(info.id)) {
        // end - begin is the width: the range {4,8} asks for OFFSET=4&WIDTH=4.
        request += u"&OFFSET=" + config::HexNumber(begin) + u"&WIDTH=" + config::HexNumber(end - begin);
      }
    } else {
      for (const auto &form : set_->forms) {
        for (const auto &s : form.statements) {
          if (s.isQuestion && s.varStoreId == info.id) {
            request += u"&" + Str(s.varName);
          }
        }
      }
    }
    std::u16string results;
    size_t progress = 0;
    EFI_STATUS status = access_ == nullptr ? EFI_NOT_FOUND : b_.routing_.Extract(request, &results, &progress);
    Log("ExtractConfig " + Ucs2ToUtf8(request) + " -> " + StatusName(status));
    if (!EFI_ERROR(status)) {
      if (info.kind == ifr::StorageKind::Buffer) {
        // ConfigToBlock writes nothing if the answer reaches past the store. Its error then leaves
        // loaded false and the defaults are used.
        size_t size = store.saved.size();
        status = config::ConfigToBlock(results, store.saved.data(), &size, &progress);
        loaded = !EFI_ERROR(status);
      } else if (auto sections = config::Sections(results, nullptr)) {
        loaded = true;
        for (const auto &section : *sections) {
          for (const auto &e : section.body) {
            for (const auto &form : set_->forms) {
              for (const auto &s : form.statements) {
                // The answer carries names as text while the map is keyed by string id, so each
                // name is compared with the name string of every question on this store. A name no
                // question has is dropped, and a value that is not hex counts as 0.
                if (s.isQuestion && s.varStoreId == info.id && Str(s.varName) == e.name) {
                  store.nvSaved[s.varName] = config::ParseHexNumber(e.value).value_or(0);
                }
              }
            }
          }
        }
      }
      if (!loaded) {
        Log("the answer to ExtractConfig cannot be read: " + Ucs2ToUtf8(results));
      }
    }
  }
  // edit needs its full size before ApplyDefaults runs, since SetNumber writes into it by offset.
  store.edit = store.saved;
  store.nvEdit = store.nvSaved;
  // Defaults go into the edit copies and are then copied to saved, so a store that could not be
  // read does not start out dirty. No default callbacks are made at this stage.
  if (!loaded) {
    ApplyDefaults(EFI_HII_DEFAULT_CLASS_STANDARD, info.id, false);
    store.saved = store.edit;
    store.nvSaved = store.nvEdit;
  }
}

std::optional<uint64_t> BrowserSession::DefaultOf(const Statement &s, uint16_t defaultId) {
  // An explicit default of the class wins over the flag bits below. Its expression, if it has one,
  // is evaluated on the pending values of the moment.
  for (const auto &d : s.defaults) {
    if (d.defaultId == defaultId) {
      if (d.expression) {
        return Eval(*d.expression).number;
      }
      return d.value.number;
    }
  }
  // The flag bits exist for the standard and manufacturing classes only. For those two a checkbox
  // always has a default, since a clear bit means 0; a one-of without a marked option falls
  // through to nullopt and keeps its value.
  if (s.opCode == EFI_IFR_CHECKBOX_OP && defaultId <= EFI_HII_DEFAULT_CLASS_MANUFACTURING) {
    const uint8_t bit = defaultId == EFI_HII_DEFAULT_CLASS_STANDARD ? EFI_IFR_CHECKBOX_DEFAULT : EFI_IFR_CHECKBOX_DEFAULT_MFG;
    return (s.flags & bit) != 0 ? 1 : 0;
  }
  if (s.opCode == EFI_IFR_ONE_OF_OP && defaultId <= EFI_HII_DEFAULT_CLASS_MANUFACTURING) {
    const uint8_t bit = defaultId == EFI_HII_DEFAULT_CLASS_STANDARD ? EFI_IFR_OPTION_DEFAULT : EFI_IFR_OPTION_DEFAULT_MFG;
    for (const auto &o : s.options) {
      if ((o.flags & bit) != 0) {
        return o.value.number;
      }
    }
  }
  return std::nullopt;
}

void BrowserSession::ApplyDefaults(uint16_t defaultId, std::optional<EFI_VARSTORE_ID> only, bool callbacks) {
  // A callback may install a new form set, but this loop finishes on the set it began with, which
  // sets_ keeps alive.
  for (const auto &form : set_->forms) {
    for (const auto &s : form.statements) {
      // DefaultOf deals in numbers, so string questions are passed over. Without a store in only,
      // every question is covered, those without a store too.
      if (!s.isQuestion || (only && s.varStoreId != *only) || s.valueType == EFI_IFR_TYPE_STRING) {
        continue;
      }
      // The driver is asked first, and EFI_SUCCESS makes its value the default. Any other status
      // falls back to what the form itself says.
      if (callbacks && (s.questionFlags & EFI_IFR_FLAG_CALLBACK) != 0) {
        uint64_t value = Number(s);
        const EFI_BROWSER_ACTION action = defaultId == EFI_HII_DEFAULT_CLASS_MANUFACTURING
                                              ? EFI_BROWSER_ACTION_DEFAULT_MANUFACTURING
                                              : EFI_BROWSER_ACTION_DEFAULT_STANDARD;
        if (Call(action, s, &value) == EFI_SUCCESS) {
          SetNumber(s, value);
          continue;
        }
      }
      if (auto value = DefaultOf(s, defaultId)) {
        SetNumber(s, *value);
      }
    }
  }
}

// Reads the pending value, not the saved one. A question without a store, or a named value, that
// was never set reads as 0. A store id missing from stores_ makes at() throw.
uint64_t BrowserSession::Number(const Statement &s) const {
  if (s.varStoreId == 0) {
    auto it = loose_.find(s.questionId);
    return it == loose_.end() ? 0 : it->second;
  }
  const Store &store = stores_.at(s.varStoreId);
  if (store.info.kind == ifr::StorageKind::NameValue) {
    auto it = store.nvEdit.find(s.varName);
    return it == store.nvEdit.end() ? 0 : it->second;
  }
  // Bytes are put together lowest first, at most eight of them: 34 12 at width 2 gives 0x1234.
  uint64_t value = 0;
  for (size_t i = 0; i < s.width && i < 8; i++) {
    value |= uint64_t{store.edit[s.varOffset + i]} << (8 * i);
  }
  return value;
}

void BrowserSession::SetNumber(const Statement &s, uint64_t value) {
  // Cuts the value to the question's width: at width 1 the mask is 0xFF, so 0x1FF is kept as 0xFF.
  // Width 8 is left out because a shift by 64 is undefined, width 0 because its mask would clear
  // the value.
  if (s.width < 8 && s.width > 0) {
    value &= (uint64_t{1} << (8 * s.width)) - 1;
  }
  if (s.varStoreId == 0) {
    loose_[s.questionId] = value;
    return;
  }
  Store &store = stores_.at(s.varStoreId);
  if (store.info.kind == ifr::StorageKind::NameValue) {
    store.nvEdit[s.varName] = value;
    return;
  }
  for (size_t i = 0; i < s.width && i < 8; i++) {
    store.edit[s.varOffset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

std::u16string BrowserSession::Text(const Statement &s) const {
  if (s.varStoreId == 0) {
    auto it = looseText_.find(s.questionId);
    return it == looseText_.end() ? u"" : it->second;
  }
  const Store &store = stores_.at(s.varStoreId);
  std::u16string text;
  // Two bytes make a character, low byte first. Reading ends at a null or at the width, so a text
  // that fills the field needs no terminator; an odd last byte is ignored.
  for (size_t i = 0; i + 1 < s.width; i += 2) {
    const char16_t c = char16_t(store.edit[s.varOffset + i] | store.edit[s.varOffset + i + 1] << 8);
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

void BrowserSession::SetText(const Statement &s, std::u16string_view text) {
  if (s.varStoreId == 0) {
    looseText_[s.questionId] = std::u16string(text);
    return;
  }
  Store &store = stores_.at(s.varStoreId);
  if (store.info.kind == ifr::StorageKind::NameValue) {
    return;
  }
  // Runs over the whole field and writes zeros after the text, so nothing of a longer earlier text
  // remains. Characters that do not fit are dropped.
  for (size_t i = 0; i + 1 < s.width; i += 2) {
    const char16_t c = i / 2 < text.size() ? text[i / 2] : 0;
    store.edit[s.varOffset + i] = static_cast<uint8_t>(c);
    store.edit[s.varOffset + i + 1] = static_cast<uint8_t>(c >> 8);
  }
}

std::optional<ifr::Value> BrowserSession::ValueOf(EFI_QUESTION_ID id) const {
  const Statement *s = set_->FindQuestion(id);
  if (s == nullptr) {
    return std::nullopt;
  }
  // A string question has no number here, so it reports its type with a value of 0.
  return ifr::Value{s->valueType, s->valueType == EFI_IFR_TYPE_STRING ? 0 : Number(*s)};
}

// An expression over the questions' pending values; one that cannot be
// evaluated fails the run.
ifr::Value BrowserSession::Eval(const ifr::Expression &expression) const {
  try {
    return ifr::Evaluate(expression, [this](EFI_QUESTION_ID id) { return ValueOf(id); });
  } catch (const ifr::IfrError &e) {
    Fail("form browser: form set " + GuidToString(guid_) + ": " + e.what());
  }
}

// One condition of the kind is enough, and an empty list gives false. The kind is tested first, so
// expressions of other kinds are not evaluated.
bool BrowserSession::Holds(const std::vector<const ifr::Condition *> &conditions, ifr::ConditionKind kind) const {
  for (const ifr::Condition *c : conditions) {
    if (c->kind == kind &&
        ifr::IsTrue(Eval(c->expression))) {
      return true;
    }
  }
  return false;
}

std::u16string BrowserSession::Str(EFI_STRING_ID id) const {
  if (id == 0) {
    return u"";
  }
  // Tries the session's language, then en-US, then settles for an empty text. Callers therefore
  // get something to show even for an id without a string.
  if (auto text = b_.database_.String(hii_, id, language_)) {
    return *text;
  }
  return b_.database_.String(hii_, id, "en-US").value_or(u"");
}

EFI_STRING_ID BrowserSession::NewString(std::u16string_view text) {
  // The protocol takes a writable string, hence the copy. It may hold a password, as PasswordCheck
  // comes through here, so it is overwritten before it is released.
  std::u16string copy(text);
  EFI_STRING_ID id = 0;
  EFI_HII_STRING_PROTOCOL *strings = b_.database_.Strings();
  const std::string language = language_;
  if (EFI_ERROR(strings->NewString(strings, hii_, &id, language.c_str(), nullptr, copy.data(), nullptr))) {
    Fail("form browser: cannot add a string to the package list of form set " + GuidToString(guid_));
  }
  std::fill(copy.begin(), copy.end(), u'\0');
  return id;
}

void BrowserSession::EmptyString(EFI_STRING_ID id) {
  EFI_HII_STRING_PROTOCOL *strings = b_.database_.Strings();
  CHAR16 empty[] = u"";
  // The id stays in the package list, only its text goes. Every language of the list is
  // overwritten, not just the one NewString was given.
  for (const auto &language : b_.database_.Languages(hii_)) {
    strings->SetString(strings, hii_, id, language.c_str(), empty, nullptr);
  }
}

// Works in whole stores, not single questions: submitting or discarding a form also takes in edits
// made on other forms that share a store with it.
std::set<EFI_VARSTORE_ID> BrowserSession::FormStores() const {
  std::set<EFI_VARSTORE_ID> ids;
  for (const auto &s : CurrentForm().statements) {
    if (s.isQuestion && s.varStoreId != 0) {
      ids.insert(s.varStoreId);
    }
  }
  return ids;
}

std::set<EFI_VARSTORE_ID> BrowserSession::AllStores() const {
  std::set<EFI_VARSTORE_ID> ids;
  for (const auto &[id, store] : stores_) {
    ids.insert(id);
  }
  return ids;
}

bool BrowserSession::AnyDirty() const {
  return std::any_of(stores_.begin(), stores_.end(), [](const auto &entry) { return entry.second.Dirty(); });
}

// True means nothing is in the way of leaving, which includes the case that no store was dirty.
// False means a check or a write failed, and the user has already seen the message. The checks
// cover every form of the set, whichever stores are to be saved.
bool BrowserSession::Submit(const std::set<EFI_VARSTORE_ID> &ids) {
  // A no-submit-if that holds keeps everything unsaved.
  for (const auto &form : set_->forms) {
    for (const auto &s : form.statements) {
      for (const auto &check : s.noSubmitIf) {
        if (ifr::IsTrue(Eval(check.expression))) {
          Log("no-submit-if of question " + Hex4(s.questionId) + " holds: nothing saved");
          Message(Str(check.error));
          return false;
        }
      }
    }
  }
  bool saved = false;
  for (EFI_VARSTORE_ID id : ids) {
    Store &store = stores_.at(id);
    // An unchanged store is skipped, so its driver gets no RouteConfig for it.
    if (!store.Dirty()) {
      continue;
    }
    EFI_STATUS status = EFI_SUCCESS;
    if (store.info.kind == ifr::StorageKind::Efi) {
      std::u16string name = store.info.name;
      // The whole store is written, with the bytes no question covers as they were loaded.
      status = st_->RuntimeServices->SetVariable(const_cast<CHAR16 *>(name.c_str()),
                                                 const_cast<EFI_GUID *>(&store.info.guid), store.info.attributes,
                                                 store.edit.size(), store.edit.data());
      Log("SetVariable " + Ucs2ToUtf8(name) + " -> " + StatusName(status));
    } else {
      std::u16string response = HeaderOf(store.info);
      if (store.info.kind == ifr::StorageKind::Buffer) {
        // The request lists the questions' ranges, and BlockToConfig adds the VALUEs from the edit
        // copy. Bytes between the ranges are not sent.
        std::u16string request = response;
        for (const auto &[begin, end] : Ranges(id)) {
          request += u"&OFFSET=" + config::HexNumber(begin) + u"&WIDTH=" + config::HexNumber(end - begin);
        }
        size_t progress = 0;
        config::BlockToConfig(request, store.edit, &response, &progress);
      } else {
        // All known values are sent, the unchanged ones as well.
        for (const auto &[name, value] : store.nvEdit) {
          response += u"&" + Str(name) + u"=" + config::HexNumber(value);
        }
      }
      size_t progress = 0;
      status = access_ == nullptr ? EFI_NOT_FOUND : b_.routing_.Route(response, &progress);
      Log("RouteConfig " + Ucs2ToUtf8(response) + " -> " + StatusName(status));
    }
    // The first failure ends the save. Stores written before it stay written and count as saved,
    // while this one and the later ones stay dirty; no SUBMITTED callbacks follow.
    if (EFI_ERROR(status)) {
      Message(u"Saving the changes failed: " + Utf8ToUcs2(StatusName(status)));
      return false;
    }
    for (const auto &form : set_->forms) {
      for (const auto &s : form.statements) {
        if (s.isQuestion && s.varStoreId == id && (s.questionFlags & EFI_IFR_FLAG_RESET_REQUIRED) != 0) {
          // This has to be worked out before saved is overwritten below, as the two copies are
          // equal after that. Only a real change to a flagged question asks for a reset.
          const bool changed =
              store.info.kind == ifr::StorageKind::NameValue
                  ? store.nvSaved[s.varName] != store.nvEdit[s.varName]
                  : !std::equal(store.saved.begin() + s.varOffset, store.saved.begin() + s.varOffset + s.width,
                                store.edit.begin() + s.varOffset);
          resetRequired_ = resetRequired_ || changed;
        }
      }
    }
    store.saved = store.edit;
    store.nvSaved = store.nvEdit;
    saved = true;
  }
  // SUBMITTED goes out once, after all stores are written, to the questions of every form and not
  // just the one on screen.
  if (saved) {
    for (const auto &form : set_->forms) {
      CallEach(EFI_BROWSER_ACTION_SUBMITTED, form);
    }
  }
  return true;
}

// Questions without a store have no saved copy, so their values stay as they are.
void BrowserSession::Discard(const std::set<EFI_VARSTORE_ID> &ids) {
  for (EFI_VARSTORE_ID id : ids) {
    Store &store = stores_.at(id);
    store.edit = store.saved;
    store.nvEdit = store.nvSaved;
  }
}

// ------------------------------------------------------------ callbacks

EFI_STATUS BrowserSession::Call(EFI_BROWSER_ACTION action, const Statement &s, uint64_t *value) {
  // Here EFI_UNSUPPORTED says there is nobody to ask. ChangeValue, ChangeText and Select therefore
  // go on with it, while other errors count as a refusal.
  if (access_ == nullptr || (s.questionFlags & EFI_IFR_FLAG_CALLBACK) == 0) {
    return EFI_UNSUPPORTED;
  }
  // The value travels to the driver and back in this union. Which member is used depends on the
  // question's type, and the second switch must mirror the first.
  EFI_IFR_TYPE_VALUE v = {};
  switch (s.valueType) {
    case EFI_IFR_TYPE_BOOLEAN: v.b = *value != 0; break;
    case EFI_IFR_TYPE_STRING: v.string = static_cast<EFI_STRING_ID>(*value); break;
    case EFI_IFR_TYPE_ACTION: v.string = s.questionConfig; break;
    case EFI_IFR_TYPE_REF:
      v.ref.QuestionId = s.refQuestionId;
      v.ref.FormId = s.refFormId;
      // Copied as bytes, so the alignment of the GUID inside the structure does not matter.
      std::memcpy(reinterpret_cast<uint8_t *>(&v.ref) + OFFSET_OF(EFI_HII_REF, FormSetGuid), &guid_, sizeof guid_);
      break;
    default: v.u64 = *value; break;
  }
  EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
  const EFI_STATUS status = access_->Callback(access_, action, s.questionId, s.valueType, &v, &request);
  std::string line = std::string(ActionName(action)) + " " + Hex4(s.questionId) + " -> " + StatusName(status);
  if (request != EFI_BROWSER_ACTION_REQUEST_NONE) {
    line += std::string(" (request ") + RequestName(request) + ")";
  }
  Log(line);
  // The value is read back whatever the status was; the caller decides from the status whether to
  // use it.
  switch (s.valueType) {
    case EFI_IFR_TYPE_BOOLEAN: *value = v.b ? 1 : 0; break;
    case EFI_IFR_TYPE_STRING: *value = v.string; break;
    case EFI_IFR_TYPE_ACTION: case EFI_IFR_TYPE_REF: break;
    // Bytes above the question's width are cut off: at width 1, 0x1234 comes back as 0x34.
    default:
      *value = s.width >= 8 ? v.u64 : v.u64 & ((uint64_t{1} << (8 * std::max<unsigned>(s.width, 1))) - 1);
      break;
  }
  // The driver may have changed the form set (labels filled in, forms updated).
  Refresh();
  // A callback without a request does not erase one left by an earlier callback. Among several
  // requests the last one counts.
  if (request != EFI_BROWSER_ACTION_REQUEST_NONE) {
    request_ = request;
  }
  return status;
}

void BrowserSession::CallEach(EFI_BROWSER_ACTION action, const ifr::Form &form) {
  // form belongs to a set that stays allocated, so the loop may go on after a callback has
  // replaced the current set.
  for (const auto &s : form.statements) {
    if (!s.isQuestion || (s.questionFlags & EFI_IFR_FLAG_CALLBACK) == 0) {
      continue;
    }
    uint64_t value = s.valueType == EFI_IFR_TYPE_STRING ? 0 : Number(s);
    const EFI_STATUS status = Call(action, s, &value);
    // Of the actions sent this way only RETRIEVE may change a value. After FORM_OPEN, FORM_CLOSE
    // and SUBMITTED the driver's value is dropped.
    if (action == EFI_BROWSER_ACTION_RETRIEVE && status == EFI_SUCCESS && s.valueType != EFI_IFR_TYPE_STRING) {
      SetNumber(s, value);
    }
  }
}

// The action request the last callback left, carried out.
void BrowserSession::Honour(const Statement *s) {
  // Taken and cleared before it is acted on: Submit and Back make callbacks of their own, which
  // may leave a new request for the next Honour. s is the question concerned, or null when a form
  // was opened.
  const EFI_BROWSER_ACTION_REQUEST request = request_;
  request_ = EFI_BROWSER_ACTION_REQUEST_NONE;
  switch (request) {
    case EFI_BROWSER_ACTION_REQUEST_NONE:
      break;
    case EFI_BROWSER_ACTION_REQUEST_RESET:
      resetRequired_ = true;
      Leave();
      break;
    case EFI_BROWSER_ACTION_REQUEST_SUBMIT:
      // A save that fails keeps the browser open, so the edits are not lost.
      if (Submit(AllStores())) Leave();
      break;
    case EFI_BROWSER_ACTION_REQUEST_EXIT:
      Discard(AllStores());
      Leave();
      break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT:
      if (Submit(FormStores())) Back();
      break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT:
      Discard(FormStores());
      Back();
      break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_APPLY:
      Submit(FormStores());
      break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD:
      Discard(FormStores());
      break;
    case EFI_BROWSER_ACTION_REQUEST_QUESTION_APPLY:
      // The question's whole store is saved, other pending edits in it included. Without a store
      // there is nothing to save.
      if (s != nullptr && s->varStoreId != 0) Submit({s->varStoreId});
      break;
    default:
      Log(std::string("action request ") + RequestName(request) + " is not acted on by the host browser");
      break;
  }
}

// Leaves history_ alone: Select pushes the old form before it calls this, and Back pops one.
// landOn 0 means no particular question.
void BrowserSession::OpenForm(EFI_FORM_ID id, EFI_QUESTION_ID landOn) {
  if (set_->FindForm(id) == nullptr) {
    Fail("form browser: form set " + GuidToString(guid_) + " has no form " + Hex4(id));
  }
  form_ = id;
  formOpen_ = true;
  top_ = 0;
  // FORM_OPEN comes first because its callback may fill in or replace the form. CurrentForm is
  // looked up anew for RETRIEVE and again for the statements, as each round of callbacks can
  // change the set.
  CallEach(EFI_BROWSER_ACTION_FORM_OPEN, CurrentForm());
  CallEach(EFI_BROWSER_ACTION_RETRIEVE, CurrentForm());
  highlight_ = 0;
  const auto &statements = CurrentForm().statements;
  for (size_t i = 0; i < statements.size(); i++) {
    // The target of a reference gets the highlight even if it cannot be selected just now.
    if (landOn != 0 && statements[i].isQuestion && statements[i].questionId == landOn) {
      highlight_ = i;
      return;
    }
  }
  // Otherwise the first visible line that can be selected gets it. If there is none, the highlight
  // stays on statement 0.
  for (size_t i : Lines()) {
    if (CanSelect(statements[i])) {
      highlight_ = i;
      return;
    }
  }
}

void BrowserSession::CloseForm() {
  if (formOpen_) {
    // Cleared before the callbacks run, so closing again sends nothing.
    formOpen_ = false;
    CallEach(EFI_BROWSER_ACTION_FORM_CLOSE, CurrentForm());
  }
}

void BrowserSession::Back() {
  // On the first form this only ends the loop; Run sends the FORM_CLOSE afterwards.
  if (history_.empty()) {
    Leave();
    return;
  }
  CloseForm();
  // Taken before OpenForm, whose callbacks run again in full for the form returned to. The
  // highlight starts over as well.
  const EFI_FORM_ID previous = history_.back();
  history_.pop_back();
  OpenForm(previous, 0);
}

// ------------------------------------------------------------ screen

std::vector<size_t> BrowserSession::Lines() const {
  // The result holds statement indexes, not row numbers. It is worked out on every call, since the
  // conditions depend on pending values and any edit may show or hide a line. Grayed-out
  // statements stay in.
  std::vector<size_t> lines;
  const auto &statements = CurrentForm().statements;
  for (size_t i = 0; i < statements.size(); i++) {
    const auto &s = statements[i];
    if (!Holds(s.conditions, ifr::ConditionKind::Disable) && !Holds(s.conditions, ifr::ConditionKind::Suppress)) {
      lines.push_back(i);
    }
  }
  return lines;
}

// Says nothing about whether the statement is visible. Callers combine it with Lines, which leaves
// out suppressed and disabled ones.
bool BrowserSession::CanSelect(const Statement &s) const {
  return Selectable(s.opCode) && (s.questionFlags & EFI_IFR_FLAG_READ_ONLY) == 0 &&
         !Holds(s.conditions, ifr::ConditionKind::GrayOut);
}

void BrowserSession::Put(UINTN column, UINTN row, UINTN attribute, std::u16string_view text, size_t width) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = st_->ConOut;
  std::u16string cell(text.substr(0, width));
  // Padded to the full width, so whatever stood in the cell before is overwritten.
  cell.resize(width, u' ');
  // The bottom-right cell would scroll the screen.
  if (row + 1 == rows_ && column + cell.size() >= columns_) {
    // With 80 columns, a cell of 79 from column 1 is cut to 78 and the last position stays
    // unwritten.
    cell.resize(columns_ - 1 - std::min(column, columns_ - 1));
  }
  out->SetAttribute(out, attribute);
  out->SetCursorPosition(out, column, row);
  out->OutputString(out, cell.data());
}

// An empty result tells Draw that there is no value column, and the prompt gets the whole left
// pane. Passwords, actions and references end up there.
std::u16string BrowserSession::ValueText(const Statement &s) const {
  switch (s.opCode) {
    case EFI_IFR_TEXT_OP:
      return Str(s.textTwo);
    case EFI_IFR_CHECKBOX_OP:
      return Number(s) != 0 ? u"[X]" : u"[ ]";
    case EFI_IFR_ONE_OF_OP: {
      const uint64_t value = Number(s);
      for (const auto &o : s.options) {
        if (o.value.number == value) {
          return u"<" + Str(o.text) + u">";
        }
      }
      // The pending value matches none of the options.
      return u"<?>";
    }
    case EFI_IFR_NUMERIC_OP: {
      char text[32];
      if ((s.flags & EFI_IFR_DISPLAY) == EFI_IFR_DISPLAY_UINT_HEX) {
        std::snprintf(text, sizeof text, "[0x%llX]", static_cast<unsigned long long>(Number(s)));
      } else if ((s.flags & EFI_IFR_DISPLAY) == EFI_IFR_DISPLAY_INT_DEC) {
        const unsigned bits = 8 * s.width;
        // The left shift moves the question's sign bit to the top and the right shift copies it
        // down: 0xFF at width 1 is shifted by 56 both ways and becomes -1.
        int64_t v = static_cast<int64_t>(Number(s) << (64 - bits)) >> (64 - bits);
        std::snprintf(text, sizeof text, "[%lld]", static_cast<long long>(v));
      } else {
        std::snprintf(text, sizeof text, "[%llu]", static_cast<unsigned long long>(Number(s)));
      }
      return Utf8ToUcs2(text);
    }
    case EFI_IFR_STRING_OP:
      return u"[" + Text(s) + u"]";
    default:
      return u"";
  }
}

void BrowserSession::Draw() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = st_->ConOut;
  // The size is asked for at every draw, so a changed text mode is picked up. Popup and Put use
  // the result until the next draw.
  if (EFI_ERROR(out->QueryMode(out, out->Mode->Mode, &columns_, &rows_))) {
    columns_ = 80, rows_ = 25;
  }
  out->EnableCursor(out, FALSE);
  // At 80 columns the divider is in column 53, with 52 columns for the questions on its left and
  // 25 for the help on its right.
  const UINTN split = columns_ * 2 / 3;
  const UINTN last = rows_ - 2;  // the bottom border; the last row stays empty
  auto rule = [&](UINTN row, char16_t left, char16_t middle, char16_t right) {
    std::u16string line(columns_, u'\x2500');
    line.front() = left;
    line.back() = right;
    if (middle != 0) line[split] = middle;
    Put(0, row, kBody, line, columns_);
  };
  rule(0, u'\x250C', 0, u'\x2510');
  std::u16string title = Str(CurrentForm().title);
  if (title.empty()) title = Str(set_->title);
  const size_t inner = columns_ - 2;
  std::u16string centred(inner > title.size() ? (inner - title.size()) / 2 : 0, u' ');
  Put(0, 1, kBody, u"\x2502", 1);
  Put(1, 1, kTitle, centred + title, inner);
  Put(columns_ - 1, 1, kBody, u"\x2502", 1);
  rule(2, u'\x251C', u'\x252C', u'\x2524');

  const UINTN firstRow = 3;
  // What is left after the title, the two rules, the key help and the border. With 25 rows last is
  // 23, so 17 rows remain: 3 to 19, with the lower rule in row 20.
  const UINTN bodyRows = last - 3 - firstRow;
  const auto lines = Lines();
  const auto &statements = CurrentForm().statements;
  // If the highlighted statement is not visible, at stays 0 and the list goes back to its top.
  size_t at = 0;
  for (size_t k = 0; k < lines.size(); k++) {
    if (lines[k] == highlight_) at = k;
  }
  if (at < top_) top_ = at;
  if (at >= top_ + bodyRows) top_ = at - bodyRows + 1;
  const UINTN promptColumn = 2, promptWidth = 24, valueColumn = promptColumn + promptWidth + 1;
  for (UINTN row = 0; row < bodyRows; row++) {
    // Frame and background are written for every row, with or without a statement, which wipes
    // what an earlier draw or popup left there.
    Put(0, firstRow + row, kBody, u"\x2502", 1);
    Put(1, firstRow + row, kBody, u"", split - 1);
    Put(split, firstRow + row, kBody, u"\x2502", 1);
    Put(split + 1, firstRow + row, kHelp, u"", columns_ - split - 2);
    Put(columns_ - 1, firstRow + row, kBody, u"\x2502", 1);
    if (top_ + row >= lines.size()) continue;
    const size_t index = lines[top_ + row];
    const Statement &s = statements[index];
    const bool grayed = Holds(s.conditions, ifr::ConditionKind::GrayOut);
    // highlight_ may rest on a statement that cannot be selected, such as plain text on a form
    // without questions. It is then drawn like any other line.
    const bool lit = index == highlight_ && CanSelect(s);
    std::u16string prompt = Str(s.prompt);
    // A prompt has one row, so its line breaks become blanks.
    std::replace_if(prompt.begin(), prompt.end(), [](char16_t c) { return c == u'\r' || c == u'\n'; }, u' ');
    if (s.opCode == EFI_IFR_REF_OP) prompt = u"> " + prompt;
    const std::u16string value = ValueText(s);
    const UINTN attribute = grayed ? kGrayed : kBody;
    if (s.opCode == EFI_IFR_SUBTITLE_OP || value.empty()) {
      Put(promptColumn, firstRow + row, lit ? kHighlight : attribute, prompt, split - promptColumn - 1);
    } else {
      Put(promptColumn, firstRow + row, lit ? kHighlight : attribute, prompt, promptWidth);
      Put(valueColumn, firstRow + row, grayed ? kGrayed : kField, value, split - valueColumn - 1);
    }
  }
  // Help of the highlighted statement, wrapped at spaces and line breaks
  // (CR LF or LF), counting the columns wide glyphs take.
  if (highlight_ < statements.size()) {
    std::u16string help = Str(statements[highlight_].help);
    const size_t width = columns_ - split - 3;
    UINTN row = firstRow;
    // Says whether wide glyphs are on at the start of the line. The state has to carry over,
    // because help text switches it once and may then run on for several lines.
    bool wide = false;
    while (!help.empty() && row < firstRow + bodyRows) {
      size_t used = 0, cut = 0, space = std::u16string::npos;
      bool wideAtCut = wide, wideAtSpace = wide;
      for (; cut < help.size(); cut++) {
        const char16_t c = help[cut];
        if (c == u'\n' || c == u'\r') break;
        // 0xFFF1 turns wide glyphs on and 0xFFF0 turns them off. Neither takes up a column.
        if (c == 0xFFF1 || c == 0xFFF0) {
          wideAtCut = c == 0xFFF1;
          continue;
        }
        const size_t w = wideAtCut ? 2 : 1;
        if (used + w > width) break;
        if (c == u' ') space = cut, wideAtSpace = wideAtCut;
        used += w;
      }
      // The line is full in the middle of a word, so it goes back to the last space and to the
      // glyph state there. At width 5, "ab cdef" stops at the 'e', is cut to "ab", and "cdef"
      // starts the next line.
      if (cut < help.size() && help[cut] != u'\n' && help[cut] != u'\r' && space != std::u16string::npos && space > 0) {
        cut = space;
        wideAtCut = wideAtSpace;
      }
      // If not even one glyph fits, one is taken anyway; a cut of 0 would remove nothing from the
      // text.
      if (cut == 0 && help[0] != u'\n' && help[0] != u'\r') cut = 1;
      // Each line is a separate output, so one that starts in wide mode gets its own marker in
      // front.
      Put(split + 2, row++, kHelp, (wide ? u"\xFFF1" : u"") + help.substr(0, cut), width);
      wide = wideAtCut;
      size_t skip = cut;
      // CR LF counts as one break, and the space at which a line was wrapped is dropped.
      if (skip < help.size() && help[skip] == u'\r') skip++;
      if (skip < help.size() && (help[skip] == u'\n' || help[skip] == u' ')) skip++;
      help.erase(0, skip);
    }
  }
  rule(last - 3, u'\x251C', u'\x2534', u'\x2524');
  const std::u16string keys[] = {u"^v=Move Highlight     <Enter>=Select Entry     Esc=Exit",
                                 u"F9=Reset to Defaults  F10=Save                 +/-=Change Value"};
  for (UINTN k = 0; k < 2; k++) {
    Put(0, last - 2 + k, kBody, u"\x2502", 1);
    Put(1, last - 2 + k, kBody, u" " + keys[k], columns_ - 2);
    Put(columns_ - 1, last - 2 + k, kBody, u"\x2502", 1);
  }
  rule(last, u'\x2514', 0, u'\x2518');
  // Called last, so the hook finds the finished screen.
  if (b_.onDraw_) {
    b_.onDraw_(form_);
  }
}

EFI_INPUT_KEY BrowserSession::ReadKey() {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *in = st_->ConIn;
  for (;;) {
    EFI_INPUT_KEY key = {};
    if (in->ReadKeyStroke(in, &key) == EFI_SUCCESS) {
      return key;
    }
    // Tested only after a read found nothing and before the wait: with the script used up no key
    // would ever come. The exception unwinds from any depth of popup or callback to Run.
    if (KeysOf(b_.platform_).KeysLeft() == 0) {
      throw KeyScriptEnded{};
    }
    UINTN index = 0;
    bs_->WaitForEvent(1, &in->WaitForKey, &index);
  }
}

void BrowserSession::Popup(const std::vector<std::u16string> &lines) {
  size_t width = 0;
  for (const auto &l : lines) width = std::max(width, l.size());
  // The four extra columns are the two borders and a blank beside each. Longer lines are cut by
  // Put.
  width = std::min<size_t>(width + 4, columns_ - 4);
  const UINTN left = (columns_ - width) / 2;
  const UINTN top = (rows_ - lines.size() - 2) / 2;
  std::u16string edge(width, u'\x2500');
  edge.front() = u'\x250C', edge.back() = u'\x2510';
  Put(left, top, kPopup, edge, width);
  for (size_t i = 0; i < lines.size(); i++) {
    Put(left, top + 1 + i, kPopup, u"\x2502 " + lines[i], width - 1);
    Put(left + width - 1, top + 1 + i, kPopup, u"\x2502", 1);
  }
  edge.front() = u'\x2514', edge.back() = u'\x2518';
  Put(left, top + 1 + lines.size(), kPopup, edge, width);
  if (b_.onDraw_) {
    b_.onDraw_(form_);
  }
}

// Blocks until Enter or Esc, and so takes a key from the script. The popup stays on screen until
// the next draw covers it.
void BrowserSession::Message(const std::u16string &text) {
  Log("message: " + Ucs2ToUtf8(text));
  Popup({text, u"", u"Press ENTER to continue"});
  for (;;) {
    const EFI_INPUT_KEY key = ReadKey();
    if (key.UnicodeChar == CHAR_CARRIAGE_RETURN || key.ScanCode == SCAN_ESC) return;
  }
}

// Gives Y, N, or 0 for a cancel. Without allowEsc the Esc key counts as N, so callers then get
// just two answers.
char16_t BrowserSession::Confirm(const std::u16string &question, bool allowEsc) {
  Popup({question, allowEsc ? u"Y=Yes  N=No  Esc=Cancel" : u"Y=Yes  N=No"});
  for (;;) {
    const EFI_INPUT_KEY key = ReadKey();
    const char16_t c = key.UnicodeChar;
    if (c == u'y' || c == u'Y') return u'Y';
    if (c == u'n' || c == u'N') return u'N';
    if (key.ScanCode == SCAN_ESC) return allowEsc ? 0 : u'N';
  }
}

// Esc gives nullopt and Enter gives the text, even an empty one. Callers have to tell the two
// apart, since an empty text can be a valid entry.
std::optional<std::u16string> BrowserSession::Input(const std::u16string &title, size_t maxLength, bool masked,
                                                     bool digits) {
  std::u16string text;
  for (;;) {
    std::u16string shown = masked ? std::u16string(text.size(), u'*') : text;
    Popup({title, u"[" + shown + u"_]"});
    const EFI_INPUT_KEY key = ReadKey();
    if (key.ScanCode == SCAN_ESC) {
      // The text may be a password, so it is overwritten before it is released.
      std::fill(text.begin(), text.end(), u'\0');
      return std::nullopt;
    }
    if (key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
      return text;
    }
    if (key.UnicodeChar == CHAR_BACKSPACE) {
      if (!text.empty()) text.pop_back();
    } else if (key.UnicodeChar >= 0x20 && text.size() < maxLength &&
               (!digits || config::ParseHexNumber(std::u16string(1, key.UnicodeChar)) || key.UnicodeChar == u'x')) {
      // With digits set, hex digits and 'x' pass in decimal fields too, so that 0x1F can be typed.
      // This is only a filter; Select decides whether the whole text is a number.
      text.push_back(key.UnicodeChar);
    }
  }
}

std::optional<size_t> BrowserSession::Choose(const Statement &s) {
  // Holds indexes into s.options, and the result is such an index too, not the position in the
  // popup.
  std::vector<size_t> shown;
  for (size_t i = 0; i < s.options.size(); i++) {
    if (!Holds(s.options[i].conditions, ifr::ConditionKind::Suppress) &&
        !Holds(s.options[i].conditions, ifr::ConditionKind::Disable)) {
      shown.push_back(i);
    }
  }
  if (shown.empty()) return std::nullopt;
  // The marker starts on the current value, or on the first option shown if the value matches
  // none.
  size_t at = 0;
  for (size_t k = 0; k < shown.size(); k++) {
    if (s.options[shown[k]].value.number == Number(s)) at = k;
  }
  for (;;) {
    std::vector<std::u16string> lines;
    for (size_t k = 0; k < shown.size(); k++) {
      lines.push_back((k == at ? u"> " : u"  ") + Str(s.options[shown[k]].text));
    }
    Popup(lines);
    const EFI_INPUT_KEY key = ReadKey();
    if (key.ScanCode == SCAN_ESC) return std::nullopt;
    if (key.UnicodeChar == CHAR_CARRIAGE_RETURN) return shown[at];
    if (key.ScanCode == SCAN_UP && at > 0) at--;
    if (key.ScanCode == SCAN_DOWN && at + 1 < shown.size()) at++;
  }
}

// ------------------------------------------------------------ keys

void BrowserSession::Step() {
  // One round is one draw and one key. The lines are worked out after the key arrived, and the
  // statements are copied before anything that can make callbacks.
  Draw();
  const EFI_INPUT_KEY key = ReadKey();
  const auto lines = Lines();
  const auto &statements = CurrentForm().statements;
  auto move = [&](int direction) {
    auto it = std::find(lines.begin(), lines.end(), highlight_);
    // -1 stands for a highlight on no visible line: moving down then starts at the first line, and
    // moving up finds nothing.
    long at = it == lines.end() ? -1 : long(it - lines.begin());
    // Lines that cannot be selected are stepped over. If none is left in that direction, the
    // highlight stays where it is.
    for (long k = at + direction; k >= 0 && k < long(lines.size()); k += direction) {
      if (CanSelect(statements[lines[k]])) {
        highlight_ = lines[k];
        return;
      }
    }
  };
  // An edit or a callback may have hidden, grayed out or removed the highlighted statement. Enter,
  // space, + and - do nothing then.
  const bool onLine = std::find(lines.begin(), lines.end(), highlight_) != lines.end() &&
                      highlight_ < statements.size() && CanSelect(statements[highlight_]);
  if (key.ScanCode == SCAN_UP) {
    move(-1);
  } else if (key.ScanCode == SCAN_DOWN) {
    move(1);
  } else if (key.ScanCode == SCAN_ESC) {
    // Going back a form asks nothing and saves nothing; the edits stay pending. The question comes
    // only when the first form is left.
    if (!history_.empty()) {
      Back();
    } else if (!AnyDirty()) {
      Leave();
    } else {
      const char16_t answer = Confirm(u"Changes have not been saved. Save them before leaving?", true);
      // Esc at the question and a failed save both match neither branch, so the browser stays open
      // with the edits in place.
      if (answer == u'Y' && Submit(AllStores())) {
        Leave();
      } else if (answer == u'N') {
        Discard(AllStores());
        Leave();
      }
    }
  } else if (key.ScanCode == SCAN_F10) {
    if (Confirm(u"Save the changes and leave?", false) == u'Y' && Submit(AllStores())) {
      Leave();
    }
  } else if (key.ScanCode == SCAN_F9) {
    // Covers all forms and stores but touches only pending values; saving remains a separate step.
    ApplyDefaults(EFI_HII_DEFAULT_CLASS_STANDARD, std::nullopt, true);
    Log("defaults loaded");
  } else if (onLine && (key.UnicodeChar == CHAR_CARRIAGE_RETURN || key.UnicodeChar == u' ')) {
    const Statement s = statements[highlight_];  // a copy: callbacks may replace the form set
    Select(s);
  } else if (onLine && (key.UnicodeChar == u'+' || key.UnicodeChar == u'-')) {
    const Statement s = statements[highlight_];
    StepValue(s, key.UnicodeChar == u'+' ? 1 : -1);
  }
}

void BrowserSession::Select(const Statement &s) {
  switch (s.opCode) {
    case EFI_IFR_CHECKBOX_OP:
      ChangeValue(s, Number(s) != 0 ? 0 : 1);
      break;
    case EFI_IFR_ONE_OF_OP:
      if (auto option = Choose(s)) {
        ChangeValue(s, s.options[*option].value.number);
      }
      break;
    case EFI_IFR_NUMERIC_OP: {
      const bool hex = (s.flags & EFI_IFR_DISPLAY) == EFI_IFR_DISPLAY_UINT_HEX;
      char range[64];
      std::snprintf(range, sizeof range, hex ? "Enter a value from 0x%llX to 0x%llX" : "Enter a value from %llu to %llu",
                    static_cast<unsigned long long>(s.minimum), static_cast<unsigned long long>(s.maximum));
      auto text = Input(Utf8ToUcs2(range), 20, false, true);
      if (!text || text->empty()) break;
      std::optional<uint64_t> value;
      std::u16string digits = *text;
      // A leading 0x is optional for a hex question and switches a decimal one to hex, so 0x1F and
      // 31 are the same entry there.
      if (hex || digits.starts_with(u"0x")) {
        value = config::ParseHexNumber(digits.starts_with(u"0x") ? digits.substr(2) : digits);
      } else if (std::all_of(digits.begin(), digits.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }) &&
                 digits.size() <= 19) {
        // Nineteen digits always fit in 64 bits, so stoull cannot throw for a number that is too
        // large.
        value = std::stoull(Ucs2ToUtf8(digits));
      }
      // Text that is no number ends up here as well and gets the same message.
      if (!value || *value < s.minimum || *value > s.maximum) {
        Message(u"The value is out of range.");
        break;
      }
      ChangeValue(s, *value);
      break;
    }
    case EFI_IFR_STRING_OP:
      if (auto text = Input(u"Please type in your data", s.maximum, false, false)) {
        // Input enforces the maximum while typing, but the minimum can only be checked once the
        // text is complete.
        if (text->size() < s.minimum) {
          Message(u"The text is too short.");
          break;
        }
        ChangeText(s, *text);
      }
      break;
    case EFI_IFR_PASSWORD_OP:
      Password(s);
      break;
    case EFI_IFR_ACTION_OP: {
      // Only a placeholder: for an action Call passes the question's configuration string id, and
      // for a reference its target.
      uint64_t value = 0;
      EFI_STATUS status = Call(EFI_BROWSER_ACTION_CHANGING, s, &value);
      // The driver refused, so neither the configuration string nor CHANGED follows. A request it
      // left with the refusal is still carried out.
      if (EFI_ERROR(status) && status != EFI_UNSUPPORTED) {
        Honour(&s);
        break;
      }
      Honour(&s);
      // The request may have ended the session, and then nothing more should reach the driver.
      if (done_) break;
      const std::u16string configuration = Str(s.questionConfig);
      // The action's string is itself a configuration response and is routed as it stands, without
      // going through the edit copies.
      if (!configuration.empty()) {
        size_t progress = 0;
        status = b_.routing_.Route(configuration, &progress);
        Log("RouteConfig " + Ucs2ToUtf8(configuration) + " -> " + StatusName(status));
      }
      Call(EFI_BROWSER_ACTION_CHANGED, s, &value);
      Honour(&s);
      break;
    }
    case EFI_IFR_REF_OP: {
      uint64_t value = 0;
      EFI_STATUS status = Call(EFI_BROWSER_ACTION_CHANGING, s, &value);
      if (EFI_ERROR(status) && status != EFI_UNSUPPORTED) {
        Honour(&s);
        break;
      }
      Honour(&s);
      if (done_ || s.refFormId == 0) break;
      // The order matters: FORM_CLOSE must go out while form_ still names the old form, and that
      // id must be on history_ before OpenForm overwrites it.
      CloseForm();
      history_.push_back(form_);
      OpenForm(s.refFormId, s.refQuestionId);
      // CHANGED for the reference is sent when the new form is already open and its own callbacks
      // are done.
      Call(EFI_BROWSER_ACTION_CHANGED, s, &value);
      Honour(&s);
      break;
    }
    case EFI_IFR_RESET_BUTTON_OP:
      ApplyDefaults(s.defaultId, std::nullopt, true);
      Log("defaults " + std::to_string(s.defaultId) + " loaded");
      break;
    default:
      break;
  }
}

// The driver sees the value twice: CHANGING before it is stored, where an error refuses it, and
// CHANGED once it is in place. In both it may substitute a value of its own.
void BrowserSession::ChangeValue(const Statement &s, uint64_t value) {
  EFI_STATUS status = Call(EFI_BROWSER_ACTION_CHANGING, s, &value);
  if (EFI_ERROR(status) && status != EFI_UNSUPPORTED) {
    Log("question " + Hex4(s.questionId) + ": the change is refused");
    Honour(&s);
    return;
  }
  const uint64_t old = Number(s);
  SetNumber(s, value);
  // The new value must already be stored, because the expressions read the question through
  // Number. If one holds, the old value is put back.
  for (const auto &check : s.inconsistentIf) {
    if (ifr::IsTrue(Eval(check.expression))) {
      SetNumber(s, old);
      Message(Str(check.error));
      // A request left by CHANGING goes with the change that was undone.
      request_ = EFI_BROWSER_ACTION_REQUEST_NONE;
      return;
    }
  }
  Honour(&s);
  if (done_) return;
  // Read again, since storing cut the value to its width and the request may have discarded it.
  value = Number(s);
  if (Call(EFI_BROWSER_ACTION_CHANGED, s, &value) == EFI_SUCCESS) {
    SetNumber(s, value);
  }
  Honour(&s);
}

void BrowserSession::ChangeText(const Statement &s, const std::u16string &text) {
  // A string question's callback value is a string id, so the typed text has to be in the package
  // list before the driver can be asked.
  const EFI_STRING_ID id = NewString(text);
  uint64_t value = id;
  EFI_STATUS status = Call(EFI_BROWSER_ACTION_CHANGING, s, &value);
  if (EFI_ERROR(status) && status != EFI_UNSUPPORTED) {
    Honour(&s);
    return;
  }
  // An id other than the one passed in means the driver put its own string in place of the typed
  // one.
  SetText(s, value == id ? text : Str(static_cast<EFI_STRING_ID>(value)));
  Honour(&s);
  if (done_) return;
  value = id;
  Call(EFI_BROWSER_ACTION_CHANGED, s, &value);
  Honour(&s);
}

EFI_STATUS BrowserSession::PasswordCheck(const Statement &s, const std::u16string *password) {
  // A null password passes string id 0, while an empty one gets a real id with an empty text. The
  // driver can tell the two apart.
  const EFI_STRING_ID id = password != nullptr ? NewString(*password) : 0;
  uint64_t value = id;
  const EFI_STATUS status = Call(EFI_BROWSER_ACTION_CHANGING, s, &value);
  // The driver needs the text during the callback, so it is emptied right afterwards, whatever the
  // status was.
  if (id != 0) {
    EmptyString(id);
  }
  return status;
}

void BrowserSession::Password(const Statement &s) {
  const size_t maxLength = s.maximum;
  if ((s.questionFlags & EFI_IFR_FLAG_CALLBACK) == 0 || access_ == nullptr) {
    // The browser keeps the password in its store.
    const std::u16string current = Text(s);
    // An empty stored text means no password is set, and the old one is not asked for.
    if (!current.empty()) {
      auto old = Input(u"Please type in your password", maxLength, true, false);
      if (!old) return;
      if (*old != current) {
        Message(u"Incorrect password");
        return;
      }
    }
    auto fresh = Input(u"Please type in your new password", maxLength, true, false);
    if (!fresh) return;
    auto again = Input(u"Please confirm your new password", maxLength, true, false);
    if (!again) return;
    if (*fresh != *again) {
      Message(u"Passwords are not the same");
      return;
    }
    // An empty entry passes even when there is a minimum length; storing it removes the password.
    if (!fresh->empty() && fresh->size() < s.minimum) {
      Message(u"The password is too short.");
      return;
    }
    // Only the edit copy changes here. The new password is kept once the store is submitted.
    SetText(s, *fresh);
    return;
  }

  // An empty password asks whether the old one is needed; string 0 (below)
  // tells the driver the change was given up.
  const std::u16string probe;
  EFI_STATUS status = PasswordCheck(s, &probe);
  Honour(&s);
  if (done_) return;
  // These two statuses end the change at once, and only EFI_UNSUPPORTED is explained to the user.
  if (status == EFI_NOT_AVAILABLE_YET || status == EFI_UNSUPPORTED) {
    if (status == EFI_UNSUPPORTED) Message(u"The password cannot be changed now.");
    return;
  }
  // Any other error from the empty probe means that an old password exists and must be given.
  // Success skips straight to the new one.
  if (EFI_ERROR(status)) {
    auto old = Input(u"Please type in your password", maxLength, true, false);
    if (!old) return;
    status = PasswordCheck(s, &*old);
    std::fill(old->begin(), old->end(), u'\0');
    Honour(&s);
    if (done_) return;
    if (EFI_ERROR(status)) {
      // EFI_NOT_READY is the one status reported as a wrong password; other errors end the change
      // without a message.
      if (status == EFI_NOT_READY) Message(u"Incorrect password");
      return;
    }
  }
  auto fresh = Input(u"Please type in your new password", maxLength, true, false);
  if (!fresh) {
    // The driver has begun a password change by now, so an Esc must be reported to it.
    PasswordCheck(s, nullptr);
    Honour(&s);
    return;
  }
  auto again = Input(u"Please confirm your new password", maxLength, true, false);
  if (!again || *fresh != *again) {
    PasswordCheck(s, nullptr);
    Honour(&s);
    // After an Esc at the second prompt there was nothing to compare, so no message appears.
    if (again && !done_) Message(u"Passwords are not the same");
    return;
  }
  // The probe, the old password and the new one all arrive as the same CHANGING action, so the
  // order of these calls must not change.
  PasswordCheck(s, &*fresh);
  std::fill(fresh->begin(), fresh->end(), u'\0');
  std::fill(again->begin(), again->end(), u'\0');
  Honour(&s);
}

void BrowserSession::StepValue(const Statement &s, int direction) {
  if (s.opCode == EFI_IFR_NUMERIC_OP) {
    // A step of 0 counts as 1.
    const uint64_t step = s.step == 0 ? 1 : s.step;
    const uint64_t value = Number(s);
    if (direction > 0 && value <= s.maximum - std::min(step, s.maximum)) {
      ChangeValue(s, std::max(value + step, s.minimum));
    } else if (direction < 0 && value >= s.minimum + step) {
      ChangeValue(s, value - step);
    }
  } else if (s.opCode == EFI_IFR_ONE_OF_OP) {
    std::vector<uint64_t> values;
    for (const auto &o : s.options) {
      if (!Holds(o.conditions, ifr::ConditionKind::Suppress)) values.push_back(o.value.number);
    }
    auto it = std::find(values.begin(), values.end(), Number(s));
    // The current value is not among the options on offer, so it has no neighbour to move to.
    if (it == values.end()) return;
    // At either end of the list the value stays; there is no wrap-around.
    if (direction > 0 && it + 1 != values.end()) ChangeValue(s, *(it + 1));
    if (direction < 0 && it != values.begin()) ChangeValue(s, *(it - 1));
  } else if (s.opCode == EFI_IFR_CHECKBOX_OP) {
    ChangeValue(s, Number(s) != 0 ? 0 : 1);
  }
}

// ------------------------------------------------------------ session

EFI_STATUS BrowserSession::Run(EFI_FORM_ID formId, EFI_BROWSER_ACTION_REQUEST *request) {
  // The driver of the package list: its config access and device path.
  EFI_HANDLE driver = b_.database_.DriverOf(hii_);
  // Without a driver the form set is still shown: access_ stays null and the device path empty.
  if (driver != nullptr) {
    bs_->HandleProtocol(driver, &gEfiHiiConfigAccessProtocolGuid, reinterpret_cast<VOID **>(&access_));
    EFI_DEVICE_PATH_PROTOCOL *path = nullptr;
    if (!EFI_ERROR(bs_->HandleProtocol(driver, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&path)))) {
      const auto *bytes = reinterpret_cast<const uint8_t *>(path);
      devicePath_.assign(bytes, bytes + config::DevicePathSize(path));
    }
  }
  char language[64] = {};
  // One byte is held back, so the buffer always ends in a zero. strnlen then copes with a variable
  // stored with or without a terminator. If the variable cannot be read, en-US stays.
  UINTN size = sizeof language - 1;
  CHAR16 name[] = u"PlatformLang";
  if (!EFI_ERROR(st_->RuntimeServices->GetVariable(name, &gEfiGlobalVariableGuid, nullptr, &size, language))) {
    language_ = std::string(language, strnlen(language, size));
  }
  const auto languages = b_.database_.Languages(hii_);
  // Only the first two letters are compared, so en matches en-US. If no language of the list
  // matches, its first one is used.
  if (!languages.empty() && std::none_of(languages.begin(), languages.end(), [&](const std::string &l) {
        return l.substr(0, 2) == language_.substr(0, 2);
      })) {
    language_ = languages.front();
  }

  // Must come before everything below: set_ is null until the first Refresh.
  Refresh();
  if (formId != 0 && set_->FindForm(formId) == nullptr) {
    return EFI_NOT_FOUND;
  }
  Log("form set " + GuidToString(guid_) + " shown");
  // The callbacks made while a form opens read question values, so the stores must be loaded by
  // then.
  Load();
  try {
    // Form id 0 stands for the first form of the set.
    OpenForm(formId != 0 ? formId : set_->forms.front().id, 0);
    // A callback made during opening may already ask to leave. No question belongs to such a
    // request, hence the null.
    Honour(nullptr);
    while (!done_) {
      Step();
    }
  } catch (const KeyScriptEnded &) {
    Log("key script ended: the browser leaves without saving");
  }
  // Sends FORM_CLOSE for the form still open, whichever way the loop ended. The other values of a
  // request left by it are not acted on.
  CloseForm();
  // Only a reset asked for while the form closed still counts.
  resetRequired_ = resetRequired_ || request_ == EFI_BROWSER_ACTION_REQUEST_RESET;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = st_->ConOut;
  out->SetAttribute(out, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
  out->ClearScreen(out);
  out->EnableCursor(out, TRUE);
  if (request != nullptr) {
    *request = resetRequired_ ? EFI_BROWSER_ACTION_REQUEST_RESET : EFI_BROWSER_ACTION_REQUEST_NONE;
  }
  Log(std::string("browser left") + (resetRequired_ ? " (reset required)" : ""));
  return EFI_SUCCESS;
}

// Gives out or takes in pending values while a form is open. What is written reaches only the edit
// copy, so it still has to be submitted and can be discarded.
EFI_STATUS BrowserSession::Data(UINTN *size, EFI_STRING results, bool retrieve, const EFI_GUID *guid,
                                const CHAR16 *name) {
  Store *store = nullptr;
  const std::u16string wanted = name != nullptr ? FromFirmwareString(name, 256) : u"";
  for (auto &[id, s] : stores_) {
    // With neither GUID nor name, the first store by id that is not name/value is meant. A GUID
    // alone takes its first store, and a name without a GUID matches nothing.
    const bool match = guid == nullptr ? (name == nullptr && s.info.kind != ifr::StorageKind::NameValue)
                                       : (s.info.guid == *guid && (name == nullptr || s.info.name == wanted));
    if (match) {
      store = &s;
      break;
    }
  }
  if (store == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (retrieve) {
    std::u16string body;
    if (store->info.kind == ifr::StorageKind::NameValue) {
      for (const auto &[id, value] : store->nvEdit) {
        body += (body.empty() ? u"" : u"&") + Str(id) + u"=" + config::HexNumber(value);
      }
    } else {
      // VALUE runs from the last byte to the first, so a store holding 34 12 is given as
      // OFFSET=0&WIDTH=2&VALUE=1234.
      std::vector<uint8_t> reversed(store->edit.rbegin(), store->edit.rend());
      body = u"OFFSET=0&WIDTH=" + config::HexNumber(store->edit.size()) + u"&VALUE=" + config::HexBytes(reversed);
    }
    // Sizes are in bytes and include the terminator: a text of 27 characters needs 56. A caller
    // learns the size by passing no buffer.
    const UINTN needed = (body.size() + 1) * sizeof(CHAR16);
    if (*size < needed || results == nullptr) {
      *size = needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(results, body.c_str(), needed);
    *size = needed;
    return EFI_SUCCESS;
  }
  if (results == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const std::u16string text = FromFirmwareString(results);
  std::vector<config::Element> body;
  // Both forms are taken, a full response and a bare body. Headers are dropped, since guid and
  // name have already chosen the store.
  if (text.starts_with(u"GUID=")) {
    auto sections = config::Sections(text, nullptr);
    if (!sections) return EFI_INVALID_PARAMETER;
    for (const auto &s : *sections) body.insert(body.end(), s.body.begin(), s.body.end());
  } else {
    body = config::Elements(text);
  }
  if (store->info.kind == ifr::StorageKind::NameValue) {
    for (const auto &e : body) {
      for (const auto &[id, value] : store->nvEdit) {
        if (Str(id) == e.name) {
          // The key is already in the map, so this adds no entry and the loop over the map stays
          // valid. Names the store does not know are ignored.
          store->nvEdit[id] = config::ParseHexNumber(e.value).value_or(0);
        }
      }
    }
    return EFI_SUCCESS;
  }
  return config::ApplyBody(body, store->edit) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

// ------------------------------------------------------------ protocol

struct BrowserProtocol {
  static FormBrowser *Owner(const EFI_FORM_BROWSER2_PROTOCOL *self) {
    return self == nullptr ? nullptr : reinterpret_cast<const BrowserInterface *>(self)->owner;
  }

  static EFI_STATUS EFIAPI SendForm(const EFI_FORM_BROWSER2_PROTOCOL *self, EFI_HII_HANDLE *handles, UINTN count,
                                    EFI_GUID *formSetGuid, EFI_FORM_ID formId, const EFI_SCREEN_DESCRIPTOR *,
                                    EFI_BROWSER_ACTION_REQUEST *request) {
    FormBrowser *b = Owner(self);
    if (b == nullptr || handles == nullptr || count == 0) {
      return EFI_INVALID_PARAMETER;
    }
    // One session at a time: a driver that calls SendForm from inside a callback gets
    // EFI_ACCESS_DENIED.
    if (b->session_ != nullptr) {
      return EFI_ACCESS_DENIED;
    }
    for (UINTN i = 0; i < count; i++) {
      if (!b->database_.IsList(handles[i])) {
        continue;
      }
      for (const auto &package : b->database_.FormPackages(handles[i])) {
        std::vector<EFI_GUID> guids;
        try {
          guids = ifr::FormSetGuids(package);
        } catch (const ifr::IfrError &e) {
          Fail(std::string("form browser: ") + e.what());
        }
        for (const EFI_GUID &guid : guids) {
          // Without a GUID the first form set found is shown.
          if (formSetGuid != nullptr && !(guid == *formSetGuid)) {
            continue;
          }
          BrowserSession session(*b, handles[i], guid);
          // This is how BrowserCallback reaches the running session when the driver calls it from
          // a callback.
          b->session_ = &session;
          // Resets the pointer on every way out, exceptions included. It is declared after session
          // and so destroyed first, which keeps session_ from pointing at a dead object.
          struct Clear {
            FormBrowser *b;
            ~Clear() { b->session_ = nullptr; }
          } clear{b};
          // Only the first match is shown, and its status is the result even if later handles
          // would match too.
          return session.Run(formId, request);
        }
      }
    }
    return EFI_NOT_FOUND;
  }

  static EFI_STATUS EFIAPI BrowserCallback(const EFI_FORM_BROWSER2_PROTOCOL *self, UINTN *size, EFI_STRING results,
                                           BOOLEAN retrieve, const EFI_GUID *guid, const CHAR16 *name) {
    FormBrowser *b = Owner(self);
    if (b == nullptr || size == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // Pending values exist only while a form set is on show.
    if (b->session_ == nullptr) {
      return EFI_NOT_FOUND;
    }
    return b->session_->Data(size, results, retrieve != FALSE, guid, name);
  }
};

FormBrowser::FormBrowser(Platform &platform, HiiDatabase &database, ConfigRouting &routing)
    : platform_(platform), database_(database), routing_(routing), interface_(std::make_unique<BrowserInterface>()) {
  // The interface sits in its own allocation, so the address handed out stays the same until the
  // browser is destroyed. It points back to this object, which must not move.
  interface_->protocol = {BrowserProtocol::SendForm, BrowserProtocol::BrowserCallback};
  interface_->owner = this;
}

FormBrowser::~FormBrowser() = default;

EFI_FORM_BROWSER2_PROTOCOL *FormBrowser::Protocol() { return &interface_->protocol; }

EFI_STATUS FormBrowser::Install(EFI_BOOT_SERVICES *bootServices) {
  // Kept for the sessions, which use it to look up protocols and to wait for keys.
  bs_ = bootServices;
  return bs_->InstallProtocolInterface(&handle_, &gEfiFormBrowser2ProtocolGuid, EFI_NATIVE_INTERFACE,
                                       &interface_->protocol);
}

// Gives the first package list that holds the form set, or null if none does. An IfrError from a
// malformed package goes on to the caller.
EFI_HII_HANDLE FormBrowser::FindFormSet(const EFI_GUID &guid) const {
  for (EFI_HII_HANDLE handle : database_.Lists()) {
    for (const auto &package : database_.FormPackages(handle)) {
      for (const EFI_GUID &g : ifr::FormSetGuids(package)) {
        if (g == guid) {
          return handle;
        }
      }
    }
  }
  return nullptr;
}

}  // namespace zv
