// The IFR reader of the host form browser: a form package's op-codes (the
// Internal Form Representation of the UEFI specification) read into form
// sets, their variable stores and default stores, forms and the statements
// and questions on them, each with the conditions (suppress-if, gray-out-if,
// disable-if) that govern it.
//
// What it reads: form sets (with class GUIDs), forms, subtitles, text,
// checkboxes, one-of (with options), numeric, string and password
// questions, actions, gotos (EFI_IFR_REF to a form of the set, with or
// without a question to land on), reset buttons; buffer, EFI variable and
// name/value stores; default stores, EFI_IFR_DEFAULT values and the default
// flags of checkboxes and options; inconsistent-if and no-submit-if checks;
// GUID op-codes (labels, class extensions) are stepped over.
//
// What it refuses (IfrError naming the op-code and its offset): a package
// whose op-code lengths or scopes do not add up; op-codes this browser does
// not show (dates, times, ordered lists, form maps, ...) and expression
// op-codes it cannot evaluate; a question on a variable store the form set
// does not declare, or outside the store's size.
#pragma once

#include <Uefi.h>
#include <Uefi/UefiInternalFormRepresentation.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::ifr {

class IfrError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An expression: its op-codes in the order of the package (postfix), each
// with its bytes.
struct Expression {
  std::vector<std::vector<uint8_t>> ops;
};

enum class ConditionKind { Suppress, GrayOut, Disable };

struct Condition {
  ConditionKind kind;
  Expression expression;
};

enum class StorageKind { Buffer, Efi, NameValue };

struct Storage {
  StorageKind kind = StorageKind::Buffer;
  EFI_VARSTORE_ID id = 0;
  EFI_GUID guid = {};
  std::u16string name;    // buffer and EFI stores
  uint32_t attributes = 0;  // EFI stores
  uint16_t size = 0;        // buffer and EFI stores
};

struct DefaultStore {
  EFI_STRING_ID name = 0;
  uint16_t id = 0;
};

// A value a question or default carries.
struct Value {
  uint8_t type = EFI_IFR_TYPE_UNDEFINED;
  uint64_t number = 0;  // numbers, booleans, string ids
};

struct Option {
  EFI_STRING_ID text = 0;
  uint8_t flags = 0;
  Value value;
  std::vector<const Condition *> conditions;
};

struct Check {
  EFI_STRING_ID error = 0;
  Expression expression;
};

struct DefaultValue {
  uint16_t defaultId = 0;
  Value value;                  // a constant default
  std::optional<Expression> expression;  // a default given by an expression
};

struct Statement {
  uint8_t opCode = 0;
  size_t offset = 0;            // of the op-code in the package
  EFI_STRING_ID prompt = 0;
  EFI_STRING_ID help = 0;
  EFI_STRING_ID textTwo = 0;    // text
  uint8_t subtitleFlags = 0;
  // Questions.
  bool isQuestion = false;
  EFI_QUESTION_ID questionId = 0;
  EFI_VARSTORE_ID varStoreId = 0;
  uint16_t varOffset = 0;       // buffer and EFI stores
  EFI_STRING_ID varName = 0;    // name/value stores
  uint8_t questionFlags = 0;
  uint8_t flags = 0;            // the op-code's own flags (checkbox, numeric, one-of, string)
  uint8_t valueType = EFI_IFR_TYPE_UNDEFINED;
  uint8_t width = 0;            // bytes the value takes in its store
  uint64_t minimum = 0, maximum = 0, step = 0;  // numeric, one-of; string and password sizes
  std::vector<Option> options;  // one-of
  std::vector<DefaultValue> defaults;
  EFI_STRING_ID questionConfig = 0;  // action
  EFI_FORM_ID refFormId = 0;         // goto
  EFI_QUESTION_ID refQuestionId = 0;
  uint16_t defaultId = 0;            // reset button
  std::vector<Check> inconsistentIf;
  std::vector<Check> noSubmitIf;
  std::vector<const Condition *> conditions;  // outermost first
};

struct Form {
  EFI_FORM_ID id = 0;
  EFI_STRING_ID title = 0;
  std::deque<Statement> statements;  // addresses stay put while the reader adds
};

struct FormSet {
  EFI_GUID guid = {};
  EFI_STRING_ID title = 0;
  EFI_STRING_ID help = 0;
  std::vector<EFI_GUID> classGuids;
  std::vector<Storage> storages;
  std::vector<DefaultStore> defaultStores;
  std::vector<Form> forms;
  // Conditions are shared by the statements they govern.
  std::vector<std::unique_ptr<Condition>> conditions;

  const Storage *FindStorage(EFI_VARSTORE_ID id) const;
  const Form *FindForm(EFI_FORM_ID id) const;
  // The question (first found) with this id, and its form.
  const Statement *FindQuestion(EFI_QUESTION_ID id, const Form **form = nullptr) const;
};

// Reads every form set of one form package (header included).
std::vector<FormSet> ReadFormPackage(std::span<const uint8_t> package);

// The GUIDs of the form sets in a form package (lengths checked, nothing
// else read); throws IfrError.
std::vector<EFI_GUID> FormSetGuids(std::span<const uint8_t> package);

// Checks a form package's op-code lengths and scopes only (the HII database
// does this when a package list comes in); throws IfrError.
void CheckFormPackage(std::span<const uint8_t> package);

// The value an expression gives, with the values of the questions it names
// from lookup; IfrError on an op-code outside the supported set or a stack
// that does not come out at one value.
using QuestionLookup = std::function<std::optional<Value>(EFI_QUESTION_ID)>;
Value Evaluate(const Expression &expression, const QuestionLookup &lookup);
bool IsTrue(const Value &value);

}  // namespace zv::ifr
