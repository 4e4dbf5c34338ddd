/*
 * Turns the binary IFR op-codes of a form package into form sets with their forms, statements,
 * stores and conditions, and computes the values of the expressions found there. SplitOps first
 * cuts the package into op-codes and checks lengths and scopes; Reader then walks that list once,
 * with stacks for the open scopes, conditions and questions, and checks the stores of a form set
 * when its scope ends. Expressions are copied out as postfix op-code lists, which Evaluate later
 * runs on a value stack, asking the caller for question values. Malformed or unsupported input
 * ends the work with an IfrError.
 */
#include "Ifr.h"

#include <cstdio>
#include <cstring>

#include <Core/Guid.h>

namespace zv::ifr {
namespace {

// The digit count is a minimum, filled with zeros: Hex(0x1F, 4) gives "0x001F", and a larger
// number is not cut.
std::string Hex(unsigned value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

// One op-code of the package: where it is, its code, length and scope bit.
struct Op {
  // Counted from the start of the package, header included, so the first op-code is at offset 4.
  size_t offset;
  uint8_t code;
  // When set, what follows up to the matching END belongs to this op-code.
  bool scope;
  // A view into the package with the two header bytes included; the package must outlive the Op.
  std::span<const uint8_t> bytes;

  // Reads the op-code as one of the packed UEFI structures. Fields past its end come out as 0,
  // because the copy stops at the shorter of the two sizes. Several op-codes may legally be
  // shorter than their structure, such as a numeric with one-byte limits, so callers that must
  // tell a missing field from a zero one test bytes.size() themselves.
  template <typename T>
  T As() const {
    T out = {};
    std::memcpy(&out, bytes.data(), std::min(sizeof(T), bytes.size()));
    return out;
  }
  // GUIDs in packed op-codes are not aligned: copied out by bytes.
  EFI_GUID GuidAt(size_t at) const {
    // Stays all zero when the op-code is too short to hold a GUID at this place.
    EFI_GUID g = {};
    if (at + sizeof g <= bytes.size()) std::memcpy(&g, bytes.data() + at, sizeof g);
    return g;
  }
  // Little-endian, and 0 when either byte lies past the end.
  uint16_t U16(size_t at) const { return at + 1 < bytes.size() ? uint16_t(bytes[at] | bytes[at + 1] << 8) : 0; }
};

// Being noreturn, it lets functions such as CurrentForm end in a refusal without a return value.
[[noreturn]] void Refuse(const Op &op, const std::string &why) {
  throw IfrError("IFR op-code " + Hex(op.code, 2) + " at offset " + std::to_string(op.offset) + ": " + why);
}

// Splits the package into op-codes and checks that lengths and scopes add up.
std::vector<Op> SplitOps(std::span<const uint8_t> package) {
  if (package.size() < sizeof(EFI_HII_PACKAGE_HEADER)) {
    throw IfrError("form package shorter than its header");
  }
  // The package header is one little-endian word: length in the low 24 bits, type in the high 8.
  // Bytes 1C 00 00 02 give 0x0200001C, thus 28 bytes of type 2, a form package.
  const uint32_t header = package[0] | package[1] << 8 | package[2] << 16 | uint32_t(package[3]) << 24;
  const size_t length = header & 0xFFFFFF;
  // The span may be longer than the package but not shorter; bytes after the stated length are not
  // looked at.
  if ((header >> 24) != EFI_HII_PACKAGE_FORMS || length > package.size() || length < 4) {
    throw IfrError("not a form package, or its length does not fit");
  }
  std::vector<Op> ops;
  int depth = 0;
  for (size_t at = sizeof(EFI_HII_PACKAGE_HEADER); at < length;) {
    if (length - at < 2) {
      throw IfrError("IFR op-code header cut short at offset " + std::to_string(at));
    }
    // The second byte of an op-code holds its length in the low 7 bits and the scope flag in the
    // top bit: 0x8E means 14 bytes with a scope.
    const uint8_t size = package[at + 1] & 0x7F;
    const bool scope = (package[at + 1] & 0x80) != 0;
    // The lower limit also keeps the loop moving, since a length of 0 would leave the offset where
    // it is.
    if (size < 2 || size > length - at) {
      throw IfrError("IFR op-code " + Hex(package[at], 2) + " at offset " + std::to_string(at) + ": length " +
                     std::to_string(size) + " does not fit the package");
    }
    ops.push_back(Op{at, package[at], scope, package.subspan(at, size)});
    // Depth is tested at each END and not just at the finish, so that an early END cannot be
    // balanced by a scope opened after it.
    if (package[at] == EFI_IFR_END_OP) {
      if (--depth < 0) {
        throw IfrError("IFR end op-code at offset " + std::to_string(at) + " closes no scope");
      }
    }
    if (scope) {
      depth++;
    }
    at += size;
  }
  if (depth != 0) {
    throw IfrError("form package ends with " + std::to_string(depth) + " scope(s) open");
  }
  return ops;
}

// Tests ranges of op-code numbers, so it relies on the numbering of the UEFI specification. It
// also covers expression op-codes that Evaluate cannot run: they must be recognised as part of an
// expression in order to be refused there, and not be taken for its end.
bool IsExpressionOp(uint8_t code) {
  return (code >= EFI_IFR_EQ_ID_VAL_OP && code <= EFI_IFR_NOT_OP) ||
         (code >= EFI_IFR_TO_LOWER_OP && code <= EFI_IFR_MAP_OP) ||
         (code >= EFI_IFR_MATCH_OP && code <= EFI_IFR_GET_OP) ||
         (code >= EFI_IFR_EQUAL_OP && code <= EFI_IFR_THIS_OP) || code == EFI_IFR_SPAN_OP ||
         code == EFI_IFR_CATENATE_OP || code == EFI_IFR_SECURITY_OP || code == EFI_IFR_MATCH2_OP;
}

// Has to agree with the cases of Evaluate. An op-code added here without a case there would pass
// the reading and throw only when the expression is evaluated.
bool IsSupportedExpressionOp(uint8_t code) {
  switch (code) {
    case EFI_IFR_EQ_ID_VAL_OP: case EFI_IFR_EQ_ID_ID_OP: case EFI_IFR_EQ_ID_VAL_LIST_OP:
    case EFI_IFR_AND_OP: case EFI_IFR_OR_OP: case EFI_IFR_NOT_OP:
    case EFI_IFR_EQUAL_OP: case EFI_IFR_NOT_EQUAL_OP: case EFI_IFR_GREATER_THAN_OP:
    case EFI_IFR_GREATER_EQUAL_OP: case EFI_IFR_LESS_THAN_OP: case EFI_IFR_LESS_EQUAL_OP:
    case EFI_IFR_BITWISE_AND_OP: case EFI_IFR_BITWISE_OR_OP: case EFI_IFR_BITWISE_NOT_OP:
    case EFI_IFR_SHIFT_LEFT_OP: case EFI_IFR_SHIFT_RIGHT_OP: case EFI_IFR_ADD_OP:
    case EFI_IFR_SUBTRACT_OP: case EFI_IFR_MULTIPLY_OP: case EFI_IFR_DIVIDE_OP: case EFI_IFR_MODULO_OP:
    case EFI_IFR_QUESTION_REF1_OP: case EFI_IFR_UINT8_OP: case EFI_IFR_UINT16_OP: case EFI_IFR_UINT32_OP:
    case EFI_IFR_UINT64_OP: case EFI_IFR_TRUE_OP: case EFI_IFR_FALSE_OP: case EFI_IFR_TO_UINT_OP:
    case EFI_IFR_TO_BOOLEAN_OP: case EFI_IFR_CONDITIONAL_OP: case EFI_IFR_ZERO_OP: case EFI_IFR_ONE_OP:
    case EFI_IFR_ONES_OP: case EFI_IFR_UNDEFINED_OP:
      return true;
    default:
      return false;
  }
}

// A constant of the given IFR type read from bytes.
Value ConstantOf(uint8_t type, std::span<const uint8_t> bytes) {
  Value v;
  v.type = type;
  size_t width = 0;
  switch (type) {
    case EFI_IFR_TYPE_NUM_SIZE_8: case EFI_IFR_TYPE_BOOLEAN: width = 1; break;
    case EFI_IFR_TYPE_NUM_SIZE_16: case EFI_IFR_TYPE_STRING: case EFI_IFR_TYPE_ACTION: width = 2; break;
    case EFI_IFR_TYPE_NUM_SIZE_32: width = 4; break;
    case EFI_IFR_TYPE_NUM_SIZE_64: width = 8; break;
    // Other types keep their type, but their number stays 0.
    default: width = 0; break;
  }
  // Little-endian: a 16-bit constant with bytes 34 12 becomes 0x1234. Missing bytes count as 0,
  // and bytes beyond the width are ignored.
  for (size_t i = 0; i < width && i < bytes.size(); i++) {
    v.number |= uint64_t{bytes[i]} << (8 * i);
  }
  return v;
}

// The state of one pass over the op-codes. The methods share the index i: one that reads ahead
// leaves it on the last op-code it used, and the loop in Read steps on from there. An op-code with
// a scope must either push one entry on scopes or have its END consumed by the method that read
// it; otherwise a later END would close the wrong scope.
struct Reader {
  std::vector<Op> ops;
  size_t i = 0;
  std::vector<FormSet> sets;

  enum class Kind { FormSet, Form, Statement, Condition, Check, Default, Other };
  struct Scope {
    Kind kind;
    size_t conditionDepth;  // conditions open when the scope began
  };
  std::vector<Scope> scopes;
  // Copied into each statement as it is created, so a statement keeps the conditions that
  // surrounded it after they are closed here.
  std::vector<const Condition *> conditions;  // open conditions, outermost first
  Statement *question = nullptr;               // innermost open question
  // Splits the open conditions in two: those before this index surround the question, those from
  // it on lie inside the question and apply to its options.
  size_t questionConditions = 0;               // conditions open when it began
  // The outer question and its condition count, put back when a nested question closes.
  std::vector<std::pair<Statement *, size_t>> questionStack;

  FormSet &Set(const Op &op) {
    if (sets.empty()) {
      Refuse(op, "outside a form set");
    }
    return sets.back();
  }
  Form &CurrentForm(const Op &op) {
    FormSet &set = Set(op);
    // Searches from the innermost scope outwards, because a statement may sit inside conditions or
    // other statements of the form. With FormSet, Form, Condition open, the second step finds the
    // form. A form op-code without the scope bit pushes no entry, so statements after it are
    // refused.
    for (auto it = scopes.rbegin(); it != scopes.rend(); ++it) {
      if (it->kind == Kind::Form) {
        return set.forms.back();
      }
    }
    Refuse(op, "a statement outside a form");
  }

  // The expression op-codes that follow op i.
  Expression ReadExpression(const Op &owner) {
    Expression e;
    while (i + 1 < ops.size() && IsExpressionOp(ops[i + 1].code)) {
      const Op &op = ops[++i];
      if (!IsSupportedExpressionOp(op.code)) {
        Refuse(op, "expression op-code not supported by the host form browser");
      }
      // The result is a flat list with no room for nesting, and the END of such a scope would be
      // mistaken for the END of the owner.
      if (op.scope) {
        Refuse(op, "expression op-code with a scope");
      }
      // Copied, so that the expression can be evaluated after the package is gone.
      e.ops.emplace_back(op.bytes.begin(), op.bytes.end());
    }
    if (e.ops.empty()) {
      Refuse(owner, "no expression follows");
    }
    return e;
  }

  // The expression of SUPPRESS_IF, GRAY_OUT_IF or DISABLE_IF. The
  // firmware's browser looks at the op-code after the condition: without a
  // scope it is the whole expression; an expression of several op-codes
  // opens a scope on its first op-code and ends with an END.
  Expression ReadConditionExpression(const Op &owner) {
    // Takes the short form, one op-code without a scope, and leaves i on it. The long form goes on
    // below: for EQ_ID_VAL with scope, EQ_ID_VAL, OR, END, the result holds three op-codes and i
    // ends on the END.
    if (i + 1 >= ops.size() || !IsExpressionOp(ops[i + 1].code) || !ops[i + 1].scope) {
      Expression e = ReadExpression(owner);
      if (e.ops.size() > 1) {
        Refuse(owner, "an expression of several op-codes whose first op-code opens no scope (the firmware's "
                      "browser takes that op-code for the whole expression)");
      }
      return e;
    }
    const Op &first = ops[++i];
    if (!IsSupportedExpressionOp(first.code)) {
      Refuse(first, "expression op-code not supported by the host form browser");
    }
    Expression e;
    e.ops.emplace_back(first.bytes.begin(), first.bytes.end());
    // ReadExpression refuses an empty expression, but a single scoped op-code followed at once by
    // its END is valid, so it is called only when more op-codes follow.
    if (i + 1 < ops.size() && IsExpressionOp(ops[i + 1].code)) {
      Expression rest = ReadExpression(first);
      e.ops.insert(e.ops.end(), rest.ops.begin(), rest.ops.end());
    }
    if (i + 1 >= ops.size() || ops[i + 1].code != EFI_IFR_END_OP) {
      Refuse(first, "expression scope not closed by an end op-code");
    }
    // Consumes the END of the expression. Left to Read, it would close the condition itself before
    // the statements it governs are read.
    i++;
    return e;
  }

  // Without the scope bit no END will follow, so nothing may be pushed.
  void Push(Kind kind, const Op &op) {
    if (op.scope) {
      scopes.push_back({kind, conditions.size()});
    }
  }

  // Adds a statement to the open form and fills in what statements have in common; the caller sets
  // the fields of its own op-code through the returned reference.
  Statement &NewStatement(const Op &op, bool isQuestion) {
    Form &form = CurrentForm(op);
    Statement s;
    s.opCode = op.code;
    s.offset = op.offset;
    s.conditions = conditions;
    s.isQuestion = isQuestion;
    const auto statement = op.As<EFI_IFR_SUBTITLE>().Statement;  // every statement starts so
    s.prompt = statement.Prompt;
    s.help = statement.Help;
    if (isQuestion) {
      // As would read missing header fields as 0, and store id 0 means a question without storage,
      // so a truncated question has to be refused here.
      if (op.bytes.size() < sizeof(EFI_IFR_OP_HEADER) + sizeof(EFI_IFR_QUESTION_HEADER)) {
        Refuse(op, "question shorter than its header");
      }
      const auto q = op.As<EFI_IFR_CHECKBOX>().Question;
      s.questionId = q.QuestionId;
      s.varStoreId = q.VarStoreId;
      // Offset and name share the same two bytes in the UEFI structure. Which of them is
      // meaningful depends on the kind of store, which is not looked up until Resolve.
      s.varOffset = q.VarStoreInfo.VarOffset;
      s.varName = q.VarStoreInfo.VarName;
      s.questionFlags = q.Flags;
    }
    form.statements.push_back(std::move(s));
    return form.statements.back();
  }

  // Makes the question the target of the options, defaults and checks that follow. A question
  // without a scope can have none, so the current question stays as it is.
  void OpenQuestion(const Op &op, Statement &s) {
    if (op.scope) {
      questionStack.push_back({question, questionConditions});
      question = &s;
      questionConditions = conditions.size();
      scopes.push_back({Kind::Statement, conditions.size()});
    }
  }

  // Serves numeric and one-of questions alike, as both have the same layout. The low two bits of
  // the flags choose the size: flags 0x11 leave 1, so the limits are read as 16-bit values and the
  // width is 2. The limits are unsigned fields, so a one-byte minimum of -1 arrives as 255.
  static void NumericRange(const Op &op, Statement &s) {
    const auto n = op.As<EFI_IFR_NUMERIC>();
    s.flags = n.Flags;
    switch (n.Flags & EFI_IFR_NUMERIC_SIZE) {
      case EFI_IFR_NUMERIC_SIZE_1:
        s.valueType = EFI_IFR_TYPE_NUM_SIZE_8, s.width = 1;
        s.minimum = n.data.u8.MinValue, s.maximum = n.data.u8.MaxValue, s.step = n.data.u8.Step;
        break;
      case EFI_IFR_NUMERIC_SIZE_2:
        s.valueType = EFI_IFR_TYPE_NUM_SIZE_16, s.width = 2;
        s.minimum = n.data.u16.MinValue, s.maximum = n.data.u16.MaxValue, s.step = n.data.u16.Step;
        break;
      case EFI_IFR_NUMERIC_SIZE_4:
        s.valueType = EFI_IFR_TYPE_NUM_SIZE_32, s.width = 4;
        s.minimum = n.data.u32.MinValue, s.maximum = n.data.u32.MaxValue, s.step = n.data.u32.Step;
        break;
      // The mask leaves values 0 to 3, so this is the 8-byte size.
      default:
        s.valueType = EFI_IFR_TYPE_NUM_SIZE_64, s.width = 8;
        s.minimum = n.data.u64.MinValue, s.maximum = n.data.u64.MaxValue, s.step = n.data.u64.Step;
        break;
    }
  }

  void Read() {
    for (i = 0; i < ops.size(); i++) {
      // The list does not change during the pass, so this reference stays valid while the cases
      // below move i ahead.
      const Op &op = ops[i];
      switch (op.code) {
        case EFI_IFR_FORM_SET_OP: {
          const auto f = op.As<EFI_IFR_FORM_SET>();
          FormSet set;
          set.guid = op.GuidAt(OFFSET_OF(EFI_IFR_FORM_SET, Guid));
          set.title = f.FormSetTitle;
          set.help = f.Help;
          // The low two bits of the flags count the class GUIDs behind the fixed part. With 2,
          // they start at sizeof(EFI_IFR_FORM_SET) and 16 bytes later.
          const size_t classes = f.Flags & 0x3;
          for (size_t c = 0; c < classes; c++) {
            const size_t at = sizeof(EFI_IFR_FORM_SET) + c * sizeof(EFI_GUID);
            if (at + sizeof(EFI_GUID) > op.bytes.size()) {
              Refuse(op, "class GUIDs run past the op-code");
            }
            EFI_GUID g;
            std::memcpy(&g, op.bytes.data() + at, sizeof g);
            set.classGuids.push_back(g);
          }
          sets.push_back(std::move(set));
          Push(Kind::FormSet, op);
          break;
        }
        case EFI_IFR_FORM_OP: {
          const auto f = op.As<EFI_IFR_FORM>();
          FormSet &set = Set(op);
          // Form ids must be unique within a form set, since FindForm returns the first match and
          // would hide a second form.
          if (set.FindForm(f.FormId) != nullptr) {
            Refuse(op, "form " + Hex(f.FormId, 4) + " is declared twice");
          }
          set.forms.push_back(Form{f.FormId, f.FormTitle, {}});
          Push(Kind::Form, op);
          break;
        }
        case EFI_IFR_VARSTORE_OP: {
          const auto v = op.As<EFI_IFR_VARSTORE>();
          Storage st;
          st.kind = StorageKind::Buffer;
          st.id = v.VarStoreId;
          st.guid = op.GuidAt(OFFSET_OF(EFI_IFR_VARSTORE, Guid));
          st.size = v.Size;
          // The name ends at its NUL or, without one, at the end of the op-code.
          for (size_t at = OFFSET_OF(EFI_IFR_VARSTORE, Name); at < op.bytes.size() && op.bytes[at] != 0; at++) {
            st.name.push_back(op.bytes[at]);
          }
          AddStorage(op, std::move(st));
          Push(Kind::Other, op);
          break;
        }
        case EFI_IFR_VARSTORE_EFI_OP: {
          // Tested before the structure is read, because the short form would otherwise pass as a
          // store of size 0.
          if (op.bytes.size() <= OFFSET_OF(EFI_IFR_VARSTORE_EFI, Name)) {
            Refuse(op, "EFI variable store without a name and size (one variable per question) is not supported");
          }
          const auto v = op.As<EFI_IFR_VARSTORE_EFI>();
          Storage st;
          st.kind = StorageKind::Efi;
          st.id = v.VarStoreId;
          st.guid = op.GuidAt(OFFSET_OF(EFI_IFR_VARSTORE_EFI, Guid));
          st.attributes = v.Attributes;
          st.size = v.Size;
          for (size_t at = OFFSET_OF(EFI_IFR_VARSTORE_EFI, Name); at < op.bytes.size() && op.bytes[at] != 0; at++) {
            st.name.push_back(op.bytes[at]);
          }
          AddStorage(op, std::move(st));
          Push(Kind::Other, op);
          break;
        }
        case EFI_IFR_VARSTORE_NAME_VALUE_OP: {
          const auto v = op.As<EFI_IFR_VARSTORE_NAME_VALUE>();
          Storage st;
          // Such a store has no size; its questions are found by name, and Resolve skips the
          // bounds test for them.
          st.kind = StorageKind::NameValue;
          st.id = v.VarStoreId;
          st.guid = op.GuidAt(OFFSET_OF(EFI_IFR_VARSTORE_NAME_VALUE, Guid));
          AddStorage(op, std::move(st));
          Push(Kind::Other, op);
          break;
        }
        case EFI_IFR_DEFAULTSTORE_OP: {
          const auto d = op.As<EFI_IFR_DEFAULTSTORE>();
          Set(op).defaultStores.push_back({d.DefaultName, d.DefaultId});
          Push(Kind::Other, op);
          break;
        }
        case EFI_IFR_SUPPRESS_IF_OP:
        case EFI_IFR_GRAY_OUT_IF_OP:
        case EFI_IFR_DISABLE_IF_OP: {
          auto c = std::make_unique<Condition>();
          c->kind = op.code == EFI_IFR_SUPPRESS_IF_OP   ? ConditionKind::Suppress
                    : op.code == EFI_IFR_GRAY_OUT_IF_OP ? ConditionKind::GrayOut
                                                        : ConditionKind::Disable;
          // Read before the scope is pushed, because the expression comes between the condition
          // op-code and the statements inside it.
          c->expression = ReadConditionExpression(op);
          if (!op.scope) {
            Refuse(op, "condition without a scope");
          }
          scopes.push_back({Kind::Condition, conditions.size()});
          // The plain pointer is taken before ownership moves to the form set. The condition stays
          // at its place on the heap, so the pointers in statements and options hold for as long
          // as the form set keeps it.
          conditions.push_back(c.get());
          Set(op).conditions.push_back(std::move(c));
          break;
        }
        case EFI_IFR_INCONSISTENT_IF_OP:
        case EFI_IFR_NO_SUBMIT_IF_OP:
        case EFI_IFR_WARNING_IF_OP: {
          if (question == nullptr) {
            Refuse(op, "check outside a question");
          }
          // The message's string id follows the two header bytes. The expression is read for
          // warnings too, although they are dropped: its op-codes would otherwise reach the switch
          // and be refused as misplaced.
          Check check{op.U16(2), ReadExpression(op)};
          if (op.code == EFI_IFR_NO_SUBMIT_IF_OP) {
            question->noSubmitIf.push_back(std::move(check));
          } else if (op.code == EFI_IFR_INCONSISTENT_IF_OP) {
            question->inconsistentIf.push_back(std::move(check));
          }  // warnings are not shown by this browser
          Push(Kind::Check, op);
          break;
        }
        case EFI_IFR_DEFAULT_OP: {
          if (question == nullptr) {
            Refuse(op, "default outside a question");
          }
          // This structure is the default without its value, which covers the fields common to
          // both forms.
          const auto d = op.As<EFI_IFR_DEFAULT_2>();
          DefaultValue dv;
          dv.defaultId = d.DefaultId;
          // With a scope the default is computed, not constant. In DEFAULT, VALUE, expression,
          // END, END, the first END closes VALUE and is consumed here; the second closes the
          // default and is left to Close. A VALUE without a scope has no END of its own.
          if (op.scope) {
            if (i + 1 < ops.size() && ops[i + 1].code == EFI_IFR_VALUE_OP) {
              const Op &value = ops[++i];
              dv.expression = ReadExpression(value);
              if (value.scope) {
                if (i + 1 >= ops.size() || ops[i + 1].code != EFI_IFR_END_OP) {
                  Refuse(value, "value expression not closed");
                }
                i++;
              }
            } else {
              dv.expression = ReadExpression(op);
            }
            // Only the type is known now; the number has to come from evaluating the expression.
            dv.value.type = d.Type;
          } else {
            dv.value = ConstantOf(d.Type, op.bytes.subspan(OFFSET_OF(EFI_IFR_DEFAULT, Value)));
          }
          question->defaults.push_back(std::move(dv));
          Push(Kind::Default, op);
          break;
        }
        case EFI_IFR_ONE_OF_OPTION_OP: {
          // The innermost open question must itself be a one-of; an outer one does not count.
          if (question == nullptr || question->opCode != EFI_IFR_ONE_OF_OP) {
            Refuse(op, "option outside a one-of question");
          }
          const auto o = op.As<EFI_IFR_ONE_OF_OPTION>();
          Option option;
          option.text = o.Option;
          option.flags = o.Flags;
          option.value = ConstantOf(o.Type, op.bytes.subspan(OFFSET_OF(EFI_IFR_ONE_OF_OPTION, Value)));
          // Leaves out the conditions around the whole question, which the question already
          // carries. With one condition outside and one inside, the count is 1 and the option gets
          // just the second.
          option.conditions.assign(conditions.begin() + questionConditions, conditions.end());
          question->options.push_back(std::move(option));
          Push(Kind::Other, op);
          break;
        }
        case EFI_IFR_SUBTITLE_OP: {
          Statement &s = NewStatement(op, false);
          s.subtitleFlags = op.As<EFI_IFR_SUBTITLE>().Flags;
          Push(Kind::Other, op);
          break;
        }
        case EFI_IFR_TEXT_OP: {
          Statement &s = NewStatement(op, false);
          s.textTwo = op.As<EFI_IFR_TEXT>().TextTwo;
          Push(Kind::Other, op);
          break;
        }
        case EFI_IFR_RESET_BUTTON_OP: {
          Statement &s = NewStatement(op, false);
          s.defaultId = op.As<EFI_IFR_RESET_BUTTON>().DefaultId;
          Push(Kind::Other, op);
          break;
        }
        case EFI_IFR_CHECKBOX_OP: {
          Statement &s = NewStatement(op, true);
          s.flags = op.As<EFI_IFR_CHECKBOX>().Flags;
          s.valueType = EFI_IFR_TYPE_BOOLEAN;
          s.width = 1;
          OpenQuestion(op, s);
          break;
        }
        case EFI_IFR_NUMERIC_OP:
        case EFI_IFR_ONE_OF_OP: {
          Statement &s = NewStatement(op, true);
          NumericRange(op, s);
          OpenQuestion(op, s);
          break;
        }
        case EFI_IFR_STRING_OP: {
          Statement &s = NewStatement(op, true);
          const auto st = op.As<EFI_IFR_STRING>();
          s.flags = st.Flags;
          s.minimum = st.MinSize;
          s.maximum = st.MaxSize;
          s.valueType = EFI_IFR_TYPE_STRING;
          // Two bytes per character, capped because the width is one byte: a maximum of 20 gives
          // 40, while 200 gives 255, where a plain cast of 400 would leave 144.
          s.width = static_cast<uint8_t>(std::min<unsigned>(255, st.MaxSize * 2u));
          OpenQuestion(op, s);
          break;
        }
        case EFI_IFR_PASSWORD_OP: {
          Statement &s = NewStatement(op, true);
          const auto p = op.As<EFI_IFR_PASSWORD>();
          s.minimum = p.MinSize;
          s.maximum = p.MaxSize;
          s.valueType = EFI_IFR_TYPE_STRING;
          s.width = static_cast<uint8_t>(std::min<unsigned>(255, p.MaxSize * 2u));
          OpenQuestion(op, s);
          break;
        }
        case EFI_IFR_ACTION_OP: {
          Statement &s = NewStatement(op, true);
          // The op-code also exists without a configuration string, and then the field keeps its
          // initial value.
          if (op.bytes.size() >= sizeof(EFI_IFR_ACTION)) {
            s.questionConfig = op.As<EFI_IFR_ACTION>().QuestionConfig;
          }
          s.valueType = EFI_IFR_TYPE_ACTION;
          OpenQuestion(op, s);
          break;
        }
        case EFI_IFR_REF_OP: {
          Statement &s = NewStatement(op, true);
          // The goto variants differ only in length, each longer one adding fields at the end. The
          // longest are refused first; then a form id and a question id are taken if the op-code
          // reaches that far. A goto with the question header alone keeps both initial values.
          if (op.bytes.size() >= sizeof(EFI_IFR_REF3)) {
            Refuse(op, "goto to another form set is not supported by the host form browser");
          }
          if (op.bytes.size() >= sizeof(EFI_IFR_REF)) {
            s.refFormId = op.As<EFI_IFR_REF>().FormId;
          }
          if (op.bytes.size() >= sizeof(EFI_IFR_REF2)) {
            s.refQuestionId = op.As<EFI_IFR_REF2>().QuestionId;
          }
          s.valueType = EFI_IFR_TYPE_REF;
          OpenQuestion(op, s);
          break;
        }
        // Accepted without effect, but their scopes are tracked so that their END op-codes match.
        case EFI_IFR_GUID_OP:
        case EFI_IFR_REFRESH_OP:
        case EFI_IFR_REFRESH_ID_OP:
        case EFI_IFR_LOCKED_OP:
        case EFI_IFR_IMAGE_OP:
        case EFI_IFR_ANIMATION_OP:
        case EFI_IFR_MODAL_TAG_OP:
          Push(Kind::Other, op);
          break;
        case EFI_IFR_END_OP:
          // Gets the END op-codes that the expression and default readers did not consume.
          Close(op);
          break;
        default:
          Refuse(op, IsExpressionOp(op.code) ? "expression op-code where a statement belongs"
                                             : "op-code not supported by the host form browser");
      }
    }
  }

  // Id 0 is refused because questions use it to say that they have no store, and a duplicate would
  // make FindStorage ambiguous.
  void AddStorage(const Op &op, Storage st) {
    FormSet &set = Set(op);
    if (st.id == 0 || set.FindStorage(st.id) != nullptr) {
      Refuse(op, "variable store id " + std::to_string(st.id) + " is 0 or declared twice");
    }
    set.storages.push_back(std::move(st));
  }

  void Close(const Op &op) {
    if (scopes.empty()) {
      Refuse(op, "end without a scope");
    }
    const Scope scope = scopes.back();
    scopes.pop_back();
    switch (scope.kind) {
      case Kind::Condition:
        conditions.pop_back();
        break;
      case Kind::Statement:
        // OpenQuestion pushes on both stacks together, so a Statement scope has an entry here.
        question = questionStack.back().first;
        questionConditions = questionStack.back().second;
        questionStack.pop_back();
        break;
      case Kind::FormSet:
        // Left until the form set ends, so a store may be declared after the questions that use
        // it.
        Resolve(sets.back());
        break;
      default:
        break;
    }
  }

  // Every question's store must be declared and hold the question.
  static void Resolve(const FormSet &set) {
    for (const Form &form : set.forms) {
      for (const Statement &s : form.statements) {
        if (!s.isQuestion || s.varStoreId == 0) {
          continue;
        }
        const Storage *st = set.FindStorage(s.varStoreId);
        const std::string where = "form set " + GuidToString(set.guid) + ", form " + Hex(form.id, 4) + ": question " +
                                  Hex(s.questionId, 4) + " (op-code at offset " + std::to_string(s.offset) + ")";
        if (st == nullptr) {
          throw IfrError(where + " uses variable store " + std::to_string(s.varStoreId) +
                         ", which the form set does not declare");
        }
        // The last byte must fit: in a store of 8 bytes, a 4-byte question at offset 4 ends at 8
        // and passes, at offset 6 it ends at 10 and is refused. Name/value stores have no offsets.
        if (st->kind != StorageKind::NameValue && s.varOffset + s.width > st->size) {
          throw IfrError(where + " at offset " + std::to_string(s.varOffset) + " (" + std::to_string(s.width) +
                         " bytes) lies outside variable store " + std::to_string(s.varStoreId) + " of " +
                         std::to_string(st->size) + " bytes");
        }
      }
    }
  }
};

}  // namespace

// The pointer leads into the form set and must not outlive it; nullptr means the id is not
// declared.
const Storage *FormSet::FindStorage(EFI_VARSTORE_ID id) const {
  for (const auto &s : storages) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

const Form *FormSet::FindForm(EFI_FORM_ID id) const {
  for (const auto &f : forms) {
    if (f.id == id) return &f;
  }
  return nullptr;
}

// Searches the forms in order and returns the first match. The form is written only on success and
// may be nullptr when the caller does not need it.
const Statement *FormSet::FindQuestion(EFI_QUESTION_ID id, const Form **form) const {
  for (const auto &f : forms) {
    for (const auto &s : f.statements) {
      if (s.isQuestion && s.questionId == id) {
        if (form != nullptr) *form = &f;
        return &s;
      }
    }
  }
  return nullptr;
}

// The result holds copies and no views, so the package may be freed afterwards. One refused
// op-code loses the whole package, as no partial result is returned.
std::vector<FormSet> ReadFormPackage(std::span<const uint8_t> package) {
  Reader reader;
  reader.ops = SplitOps(package);
  reader.Read();
  // A plain return would copy, because a member of a local object is not moved by itself.
  return std::move(reader.sets);
}

// Checks lengths and scope balance only and reports through IfrError. A package that passes can
// still be refused by ReadFormPackage, for instance for an unsupported op-code.
void CheckFormPackage(std::span<const uint8_t> package) { SplitOps(package); }

// Needs only the split, so it also works on packages with op-codes that Reader refuses.
std::vector<EFI_GUID> FormSetGuids(std::span<const uint8_t> package) {
  std::vector<EFI_GUID> out;
  for (const Op &op : SplitOps(package)) {
    if (op.code == EFI_IFR_FORM_SET_OP) {
      out.push_back(op.GuidAt(OFFSET_OF(EFI_IFR_FORM_SET, Guid)));
    }
  }
  return out;
}

// Undefined counts as false, so a condition that depends on an unknown question does not hold.
bool IsTrue(const Value &value) {
  return value.type != EFI_IFR_TYPE_UNDEFINED && value.number != 0;
}

// Runs the op-codes in order as a postfix program. UINT8 7, UINT8 2, SUBTRACT pushes 7 and 2, pops
// 2 as the right and 7 as the left operand, and leaves 5. A question that lookup does not know
// becomes undefined, and operators pass an undefined operand on instead of treating it as 0.
Value Evaluate(const Expression &expression, const QuestionLookup &lookup) {
  std::vector<Value> stack;
  auto boolean = [](bool b) { return Value{EFI_IFR_TYPE_BOOLEAN, b ? 1u : 0u}; };
  auto number = [](uint64_t n) { return Value{EFI_IFR_TYPE_NUM_SIZE_64, n}; };
  const Value undefined{EFI_IFR_TYPE_UNDEFINED, 0};
  auto pop = [&]() {
    if (stack.empty()) {
      throw IfrError("IFR expression pops an empty stack");
    }
    Value v = stack.back();
    stack.pop_back();
    return v;
  };
  auto u16 = [](const std::vector<uint8_t> &b, size_t at) {
    return at + 1 < b.size() ? uint16_t(b[at] | b[at + 1] << 8) : uint16_t(0);
  };
  for (const auto &op : expression.ops) {
    const uint8_t code = op[0];
    switch (code) {
      case EFI_IFR_TRUE_OP: stack.push_back(boolean(true)); break;
      case EFI_IFR_FALSE_OP: stack.push_back(boolean(false)); break;
      case EFI_IFR_ZERO_OP: stack.push_back(number(0)); break;
      case EFI_IFR_ONE_OP: stack.push_back(number(1)); break;
      case EFI_IFR_ONES_OP: stack.push_back(number(~uint64_t{0})); break;
      case EFI_IFR_UNDEFINED_OP: stack.push_back(undefined); break;
      case EFI_IFR_UINT8_OP: case EFI_IFR_UINT16_OP: case EFI_IFR_UINT32_OP: case EFI_IFR_UINT64_OP: {
        Value v;
        v.type = EFI_IFR_TYPE_NUM_SIZE_64;
        // The width comes from the length of the op-code, not from its code: the bytes after the
        // header are joined little-endian into a 64-bit number.
        for (size_t b = 2; b < op.size(); b++) v.number |= uint64_t{op[b]} << (8 * (b - 2));
        stack.push_back(v);
        break;
      }
      case EFI_IFR_QUESTION_REF1_OP: {
        auto v = lookup(u16(op, 2));
        stack.push_back(v ? *v : undefined);
        break;
      }
      case EFI_IFR_EQ_ID_VAL_OP: {
        auto v = lookup(u16(op, 2));
        // Compares the numbers alone; the type of the question's value plays no part.
        stack.push_back(v ? boolean(v->number == u16(op, 4)) : undefined);
        break;
      }
      case EFI_IFR_EQ_ID_ID_OP: {
        auto a = lookup(u16(op, 2));
        auto b = lookup(u16(op, 4));
        stack.push_back(a && b ? boolean(a->number == b->number) : undefined);
        break;
      }
      case EFI_IFR_EQ_ID_VAL_LIST_OP: {
        auto v = lookup(u16(op, 2));
        if (!v) {
          stack.push_back(undefined);
          break;
        }
        bool found = false;
        // The count is at offset 4 and the values follow from offset 6 in steps of two, so a count
        // of 2 reads offsets 6 and 8.
        for (size_t k = 0, n = u16(op, 4); k < n; k++) found = found || v->number == u16(op, 6 + 2 * k);
        stack.push_back(boolean(found));
        break;
      }
      case EFI_IFR_NOT_OP: {
        Value v = pop();
        // Undefined must stay undefined here: taken as 0, the NOT of an unknown question would be
        // true.
        stack.push_back(v.type == EFI_IFR_TYPE_UNDEFINED ? undefined : boolean(v.number == 0));
        break;
      }
      case EFI_IFR_TO_BOOLEAN_OP: {
        Value v = pop();
        stack.push_back(v.type == EFI_IFR_TYPE_UNDEFINED ? undefined : boolean(v.number != 0));
        break;
      }
      case EFI_IFR_TO_UINT_OP: {
        Value v = pop();
        stack.push_back(v.type == EFI_IFR_TYPE_UNDEFINED ? undefined : number(v.number));
        break;
      }
      case EFI_IFR_BITWISE_NOT_OP: {
        Value v = pop();
        stack.push_back(v.type == EFI_IFR_TYPE_UNDEFINED ? undefined : number(~v.number));
        break;
      }
      case EFI_IFR_CONDITIONAL_OP: {
        // The declarations run from left to right, so low is the value pushed last. After pushing
        // 1, 10, 20, the test value is 1 and the result 10; with 0 in place of 1 it is 20.
        Value low = pop(), middle = pop(), high = pop();
        stack.push_back(high.type == EFI_IFR_TYPE_UNDEFINED ? undefined : (high.number != 0 ? middle : low));
        break;
      }
      default: {
        // The right operand was pushed last and comes off first; the order matters for
        // subtraction, division, shifts and the ordered comparisons.
        Value right = pop(), left = pop();
        // Holds for AND and OR too: true OR undefined is undefined, which IsTrue reports as false.
        if (left.type == EFI_IFR_TYPE_UNDEFINED || right.type == EFI_IFR_TYPE_UNDEFINED) {
          stack.push_back(undefined);
          break;
        }
        const uint64_t a = left.number, b = right.number;
        switch (code) {
          case EFI_IFR_AND_OP: stack.push_back(boolean(a != 0 && b != 0)); break;
          case EFI_IFR_OR_OP: stack.push_back(boolean(a != 0 || b != 0)); break;
          case EFI_IFR_EQUAL_OP: stack.push_back(boolean(a == b)); break;
          case EFI_IFR_NOT_EQUAL_OP: stack.push_back(boolean(a != b)); break;
          // The ordered comparisons are unsigned, so the value of ONES is greater than 1 and not
          // -1.
          case EFI_IFR_GREATER_THAN_OP: stack.push_back(boolean(a > b)); break;
          case EFI_IFR_GREATER_EQUAL_OP: stack.push_back(boolean(a >= b)); break;
          case EFI_IFR_LESS_THAN_OP: stack.push_back(boolean(a < b)); break;
          case EFI_IFR_LESS_EQUAL_OP: stack.push_back(boolean(a <= b)); break;
          case EFI_IFR_BITWISE_AND_OP: stack.push_back(number(a & b)); break;
          case EFI_IFR_BITWISE_OR_OP: stack.push_back(number(a | b)); break;
          // C++ does not define shifts of a 64-bit number by 64 or more, so the result is set to
          // 0.
          case EFI_IFR_SHIFT_LEFT_OP: stack.push_back(number(b >= 64 ? 0 : a << b)); break;
          case EFI_IFR_SHIFT_RIGHT_OP: stack.push_back(number(b >= 64 ? 0 : a >> b)); break;
          case EFI_IFR_ADD_OP: stack.push_back(number(a + b)); break;
          // Unsigned arithmetic wraps: 0 - 1 gives the same number as ONES.
          case EFI_IFR_SUBTRACT_OP: stack.push_back(number(a - b)); break;
          case EFI_IFR_MULTIPLY_OP: stack.push_back(number(a * b)); break;
          // A zero divisor gives undefined instead of a processor fault on the host.
          case EFI_IFR_DIVIDE_OP: stack.push_back(b == 0 ? undefined : number(a / b)); break;
          case EFI_IFR_MODULO_OP: stack.push_back(b == 0 ? undefined : number(a % b)); break;
          default: throw IfrError("IFR expression op-code " + Hex(code, 2) + " is not supported");
        }
      }
    }
  }
  // A well-formed expression leaves exactly one value. An empty one leaves 0, and one with an
  // operator too few leaves 2 or more.
  if (stack.size() != 1) {
    throw IfrError("IFR expression leaves " + std::to_string(stack.size()) + " values on the stack");
  }
  return stack.back();
}

}  // namespace zv::ifr
