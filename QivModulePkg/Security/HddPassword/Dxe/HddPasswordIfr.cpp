/** @file
  The IFR of the "Hard Disk Password" form set, written op-code by op-code
  into HddPasswordIfrBin (a UINT32 length that counts itself, then the form
  package) the first time the driver needs it.

  Form 0x3F3 lists the drives between labels 0x1234 and 0xFFFF. Form 0x3F4
  shows the state of the chosen drive from variable store 1
  (HDD_PASSWORD_CONFIG) through seven hidden numeric questions, four
  read-only lines that show Yes/No or INSTALLED/NOT INSTALLED by them, and
  the password question 0x101, which is left out for a drive without the
  security feature set, a frozen one, or one whose attempt counter expired.
**/
#include "HddPassword.h"

// The upper limit for the length word, the package header and all op-codes together. Emit checks
// against it, so a longer form set needs a larger value here.
#define HDD_PASSWORD_IFR_SIZE  1536

UINT8         HddPasswordIfrBin[HDD_PASSWORD_IFR_SIZE];
// Both the position of the next write and the sign that the package exists: 0 means that
// BuildHddPasswordIfr has not run yet.
STATIC UINTN  mIfrSize;

//
// The hidden questions of form 0x3F4 and their offsets in the store.
//
enum {
  QuestionSupported    = 1,
  QuestionFrozen       = 2,
  QuestionEnabled      = 3,
  QuestionCountExpired = 4,
  QuestionLocked       = 5,
  QuestionUserStatus   = 6,
  QuestionMasterStatus = 7
};

// Ties each question id to its field in the store. The conditions of the drive form refer to
// fields only by these ids, so a field used in a condition needs an entry here.
STATIC CONST struct {
  EFI_QUESTION_ID  Id;
  UINT16           Offset;
} mStateQuestions[] = {
  { QuestionSupported,    OFFSET_OF (HDD_PASSWORD_CONFIG, Supported)    },
  { QuestionFrozen,       OFFSET_OF (HDD_PASSWORD_CONFIG, Frozen)       },
  { QuestionEnabled,      OFFSET_OF (HDD_PASSWORD_CONFIG, Enabled)      },
  { QuestionCountExpired, OFFSET_OF (HDD_PASSWORD_CONFIG, CountExpired) },
  { QuestionLocked,       OFFSET_OF (HDD_PASSWORD_CONFIG, Locked)       },
  { QuestionUserStatus,   OFFSET_OF (HDD_PASSWORD_CONFIG, UserStatus)   },
  { QuestionMasterStatus, OFFSET_OF (HDD_PASSWORD_CONFIG, MasterStatus) },
};

//
// The read-only lines: prompt, the text shown for 1 and for 0, and the
// question that chooses.
//
STATIC CONST struct {
  EFI_STRING_ID    Prompt;
  EFI_STRING_ID    WhenSet;
  EFI_STRING_ID    WhenClear;
  EFI_QUESTION_ID  Question;
} mStateLines[] = {
  { STR_SEC_COUNT_EXPIRED,     STR_YES,       STR_NO,            QuestionCountExpired },
  { STR_SEC_LOCKED,            STR_YES,       STR_NO,            QuestionLocked       },
  { STR_SEC_FROZEN,            STR_YES,       STR_NO,            QuestionFrozen       },
  { STR_USER_PASSWORD_STATUS,  STR_INSTALLED, STR_NOT_INSTALLED, QuestionUserStatus   },
};

// The array order is the order on the page, and STR_EMPTY gives a blank line.
STATIC CONST EFI_STRING_ID  mMainSubtitles[] = {
  STR_EMPTY, STR_HDD_LIST_LINE1, STR_HDD_LIST_LINE2, STR_EMPTY
};

STATIC CONST EFI_STRING_ID  mDriveSubtitles[] = {
  STR_HDD_DESCRIPTION, STR_EMPTY, STR_HDD_DESCRIPTION_LINE1, STR_HDD_DESCRIPTION_LINE2, STR_HDD_DESCRIPTION_LINE3,
  STR_HDD_NOTE1, STR_HDD_NOTE1_LINE2, STR_HDD_NOTE2, STR_HDD_NOTE2_LINE2, STR_EMPTY, STR_HDD_CONFIGURATION
};

//
// Appends one op-code: Length bytes of OpCode with its header filled in.
//
STATIC
VOID
Emit (
  IN VOID     *OpCode,
  IN UINT8    Code,
  IN UINTN    Length,
  IN BOOLEAN  Scope
  )
{
  EFI_IFR_OP_HEADER  *Header;

  // The header is written into the caller's structure before the copy, so OpCode must begin with
  // one and be writable. The length field of an IFR header has seven bits, which limits an op-code
  // to 127 bytes.
  Header         = (EFI_IFR_OP_HEADER *)OpCode;
  Header->OpCode = Code;
  Header->Length = (UINT8)Length;
  Header->Scope  = Scope ? 1 : 0;
  ASSERT (mIfrSize + Length <= sizeof (HddPasswordIfrBin));
  // The test remains where ASSERT is compiled out. An op-code that does not fit is then left out
  // and the position stays, so nothing is written past the array.
  if (mIfrSize + Length <= sizeof (HddPasswordIfrBin)) {
    CopyMem (HddPasswordIfrBin + mIfrSize, OpCode, Length);
    mIfrSize += Length;
  }
}

STATIC
VOID
EmitEnd (
  VOID
  )
{
  // One END is needed for each op-code emitted with Scope TRUE. A missing or extra one shifts the
  // nesting of everything behind it.
  EFI_IFR_END  End;

  ZeroMem (&End, sizeof (End));
  Emit (&End, EFI_IFR_END_OP, sizeof (End), FALSE);
}

STATIC
VOID
EmitTrue (
  VOID
  )
{
  // TRUE is a whole expression in one op-code, so it needs neither a scope nor an END of its own.
  EFI_IFR_OP_HEADER  True;

  ZeroMem (&True, sizeof (True));
  Emit (&True, EFI_IFR_TRUE_OP, sizeof (True), FALSE);
}

//
// QuestionId == Value. An expression of several op-codes opens a scope on
// its first op-code and closes it with an END: a browser takes an
// unscoped first op-code after a condition for the whole expression.
//
STATIC
VOID
EmitEqIdVal (
  IN EFI_QUESTION_ID  QuestionId,
  IN UINT16           Value,
  IN BOOLEAN          OpensExpression
  )
{
  EFI_IFR_EQ_ID_VAL  Eq;

  ZeroMem (&Eq, sizeof (Eq));
  Eq.QuestionId = QuestionId;
  Eq.Value      = Value;
  Emit (&Eq, EFI_IFR_EQ_ID_VAL_OP, sizeof (Eq), OpensExpression);
}

STATIC
VOID
EmitOr (
  VOID
  )
{
  // IFR expressions are postfix: OR takes the two results before it and leaves one, so it must
  // come after both operands.
  EFI_IFR_OP_HEADER  Or;

  ZeroMem (&Or, sizeof (Or));
  Emit (&Or, EFI_IFR_OR_OP, sizeof (Or), FALSE);
}

//
// A condition's scope: SUPPRESS_IF or GRAY_OUT_IF; its expression follows.
//
STATIC
VOID
EmitCondition (
  IN UINT8  Code
  )
{
  // One structure serves both codes because each of these op-codes consists of a header alone. The
  // caller closes the scope with EmitEnd after the statements it governs.
  EFI_IFR_SUPPRESS_IF  Condition;

  ZeroMem (&Condition, sizeof (Condition));
  Emit (&Condition, Code, sizeof (Condition), TRUE);
}

STATIC
VOID
EmitSubtitle (
  IN EFI_STRING_ID  Prompt
  )
{
  EFI_IFR_SUBTITLE  Subtitle;

  ZeroMem (&Subtitle, sizeof (Subtitle));
  Subtitle.Statement.Prompt = Prompt;
  Emit (&Subtitle, EFI_IFR_SUBTITLE_OP, sizeof (Subtitle), FALSE);
}

STATIC
VOID
EmitText (
  IN EFI_STRING_ID  Prompt,
  IN EFI_STRING_ID  TextTwo
  )
{
  EFI_IFR_TEXT  Text;

  ZeroMem (&Text, sizeof (Text));
  Text.Statement.Prompt = Prompt;
  Text.Statement.Help   = STR_EMPTY;
  Text.TextTwo          = TextTwo;
  Emit (&Text, EFI_IFR_TEXT_OP, sizeof (Text), FALSE);
}

STATIC
VOID
EmitLabel (
  IN UINT16  Number
  )
{
  EFI_IFR_GUID_LABEL  Label;

  ZeroMem (&Label, sizeof (Label));
  CopyGuid (&Label.Guid, &gEfiIfrTianoGuid);
  Label.ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
  Label.Number       = Number;
  Emit (&Label, EFI_IFR_GUID_OP, sizeof (Label), FALSE);
}

STATIC
VOID
EmitVarStore (
  IN EFI_VARSTORE_ID  Id,
  IN UINT16           Size,
  IN CONST CHAR8      *Name
  )
{
  UINT8             Buffer[sizeof (EFI_IFR_VARSTORE) + 32];
  EFI_IFR_VARSTORE  *Store;
  UINTN             NameSize;

  NameSize = AsciiStrLen (Name) + 1;
  ZeroMem (Buffer, sizeof (Buffer));
  Store             = (EFI_IFR_VARSTORE *)Buffer;
  Store->VarStoreId = Id;
  Store->Size       = Size;
  CopyGuid (&Store->Guid, &gDrivePasswordFormSetGuid);
  // The name runs on past the one character the structure declares, so the length is counted from
  // the offset of Name. "HPW_NV_CONF" takes 12 bytes with its terminator. The buffer holds names
  // of up to 33 bytes including the terminator, and no check is made for longer ones.
  CopyMem (Buffer + OFFSET_OF (EFI_IFR_VARSTORE, Name), Name, NameSize);
  Emit (Buffer, EFI_IFR_VARSTORE_OP, OFFSET_OF (EFI_IFR_VARSTORE, Name) + NameSize, FALSE);
}

STATIC
VOID
EmitFormSetHead (
  VOID
  )
{
  UINT8                  Buffer[sizeof (EFI_IFR_FORM_SET) + sizeof (EFI_GUID)];
  EFI_IFR_FORM_SET       *FormSet;
  EFI_IFR_GUID_CLASS     Class;
  EFI_IFR_GUID_SUBCLASS  SubClass;
  EFI_IFR_DEFAULTSTORE   DefaultStore;

  ZeroMem (Buffer, sizeof (Buffer));
  FormSet = (EFI_IFR_FORM_SET *)Buffer;
  CopyGuid (&FormSet->Guid, &gDrivePasswordFormSetGuid);
  FormSet->FormSetTitle = STR_HDD_PASSWORD_TITLE;
  FormSet->Help         = STR_HDD_PASSWORD_TITLE;
  // The low bits of Flags give the number of class GUIDs behind the structure. It is 1 here,
  // matching the single GUID copied below; another GUID would need a larger count and buffer.
  FormSet->Flags        = 1;
  CopyMem (Buffer + sizeof (EFI_IFR_FORM_SET), &gEfiHiiPlatformSetupFormsetGuid, sizeof (EFI_GUID));
  Emit (Buffer, EFI_IFR_FORM_SET_OP, sizeof (Buffer), TRUE);

  ZeroMem (&Class, sizeof (Class));
  CopyGuid (&Class.Guid, &gEfiIfrTianoGuid);
  Class.ExtendOpCode = EFI_IFR_EXTEND_OP_CLASS;
  Class.Class        = EFI_OTHER_DEVICE_CLASS;
  Emit (&Class, EFI_IFR_GUID_OP, sizeof (Class), FALSE);

  ZeroMem (&SubClass, sizeof (SubClass));
  CopyGuid (&SubClass.Guid, &gEfiIfrTianoGuid);
  SubClass.ExtendOpCode = EFI_IFR_EXTEND_OP_SUBCLASS;
  SubClass.SubClass     = EFI_SETUP_APPLICATION_SUBCLASS;
  Emit (&SubClass, EFI_IFR_GUID_OP, sizeof (SubClass), FALSE);

  ZeroMem (&DefaultStore, sizeof (DefaultStore));
  DefaultStore.DefaultName = STR_EMPTY;
  DefaultStore.DefaultId   = EFI_HII_DEFAULT_CLASS_STANDARD;
  Emit (&DefaultStore, EFI_IFR_DEFAULTSTORE_OP, sizeof (DefaultStore), FALSE);
  // The structure can be used again because Emit copies it out; only the id differs between the
  // two default stores.
  DefaultStore.DefaultId = EFI_HII_DEFAULT_CLASS_MANUFACTURING;
  Emit (&DefaultStore, EFI_IFR_DEFAULTSTORE_OP, sizeof (DefaultStore), FALSE);

  // The stores are declared ahead of the forms, so the questions can refer to them by id. These
  // names must agree with the ones that the callback and the Config Access functions use.
  EmitVarStore (HDD_PASSWORD_CONFIG_VARSTORE_ID, sizeof (HDD_PASSWORD_CONFIG), "HDD_PASSWORD_CONFIG");
  EmitVarStore (HPW_NV_CONF_VARSTORE_ID, sizeof (UINT8), "HPW_NV_CONF");
}

STATIC
VOID
EmitForm (
  IN EFI_FORM_ID    FormId,
  IN EFI_STRING_ID  Title
  )
{
  EFI_IFR_FORM  Form;

  ZeroMem (&Form, sizeof (Form));
  Form.FormId    = FormId;
  Form.FormTitle = Title;
  Emit (&Form, EFI_IFR_FORM_OP, sizeof (Form), TRUE);
}

STATIC
VOID
EmitDriveForm (
  VOID
  )
{
  UINTN                Index;
  EFI_IFR_NUMERIC      Numeric;
  EFI_IFR_PASSWORD     Password;

  EmitForm (HDD_PASSWORD_DRIVE_FORM_ID, STR_HDD_PASSWORD_PAGE);
  for (Index = 0; Index < ARRAY_SIZE (mDriveSubtitles); Index++) {
    EmitSubtitle (mDriveSubtitles[Index]);
  }

  // A condition that is constantly true keeps the numeric questions off the page, while their
  // values can still be used by the conditions further down.
  EmitCondition (EFI_IFR_SUPPRESS_IF_OP);
  EmitTrue ();
  for (Index = 0; Index < ARRAY_SIZE (mStateQuestions); Index++) {
    ZeroMem (&Numeric, sizeof (Numeric));
    Numeric.Question.Header.Prompt          = STR_EMPTY_HELP;
    Numeric.Question.Header.Help            = STR_EMPTY_HELP;
    Numeric.Question.QuestionId             = mStateQuestions[Index].Id;
    Numeric.Question.VarStoreId             = HDD_PASSWORD_CONFIG_VARSTORE_ID;
    Numeric.Question.VarStoreInfo.VarOffset = mStateQuestions[Index].Offset;
    Numeric.Flags                           = EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_DEC;
    Numeric.data.u16.MinValue               = 0;
    Numeric.data.u16.MaxValue               = 240;
    Numeric.data.u16.Step                   = 0;
    // The data union is as large as its 64-bit variant. With two-byte values only three UINT16
    // fields belong to the op-code, so its length is counted up to there and not taken from
    // sizeof.
    Emit (&Numeric, EFI_IFR_NUMERIC_OP, OFFSET_OF (EFI_IFR_NUMERIC, data) + 3 * sizeof (UINT16), FALSE);
  }

  EmitEnd ();

  EmitCondition (EFI_IFR_GRAY_OUT_IF_OP);
  EmitTrue ();
  // Each line is emitted twice and the question's value hides one of the two. For Locked = 1 the
  // first condition is false and shows "Yes", while the second is true and hides "No". This works
  // only for the values 0 and 1; any other value would show both.
  for (Index = 0; Index < ARRAY_SIZE (mStateLines); Index++) {
    EmitCondition (EFI_IFR_SUPPRESS_IF_OP);
    EmitEqIdVal (mStateLines[Index].Question, 0, FALSE);
    EmitText (mStateLines[Index].Prompt, mStateLines[Index].WhenSet);
    EmitEnd ();
    EmitCondition (EFI_IFR_SUPPRESS_IF_OP);
    EmitEqIdVal (mStateLines[Index].Question, 1, FALSE);
    EmitText (mStateLines[Index].Prompt, mStateLines[Index].WhenClear);
    EmitEnd ();
  }

  EmitEnd ();
  EmitSubtitle (STR_EMPTY);

  // The expression reads (Supported == 0 OR Frozen == 1) OR CountExpired == 1. For a drive with 1,
  // 0 and 1 the first OR gives false and the second true, so the question is hidden.
  EmitCondition (EFI_IFR_SUPPRESS_IF_OP);
  EmitEqIdVal (QuestionSupported, 0, TRUE);
  EmitEqIdVal (QuestionFrozen, 1, FALSE);
  EmitOr ();
  EmitEqIdVal (QuestionCountExpired, 1, FALSE);
  EmitOr ();
  EmitEnd ();   // the expression
  ZeroMem (&Password, sizeof (Password));
  Password.Question.Header.Prompt          = STR_SET_USER_PASSWORD;
  Password.Question.Header.Help            = STR_SET_USER_PASSWORD_HELP;
  Password.Question.QuestionId             = HDD_PASSWORD_QUESTION_ID;
  Password.Question.VarStoreId             = HDD_PASSWORD_CONFIG_VARSTORE_ID;
  Password.Question.VarStoreInfo.VarOffset = OFFSET_OF (HDD_PASSWORD_CONFIG, UserPassword);
  // The callback flag brings each entry to HddPasswordFormCallback, which runs the password
  // dialogue.
  Password.Question.Flags                  = EFI_IFR_FLAG_CALLBACK | EFI_IFR_FLAG_RESET_REQUIRED;
  // A minimum of 0 lets an empty entry through, which PasswordStateMachine needs in order to
  // remove a password.
  Password.MinSize                         = 0;
  Password.MaxSize                         = HDD_PASSWORD_MAX_LENGTH;
  Emit (&Password, EFI_IFR_PASSWORD_OP, sizeof (Password), TRUE);
  EmitEnd ();   // the password question
  EmitEnd ();   // its condition
  EmitEnd ();   // the form
}

VOID
BuildHddPasswordIfr (
  VOID
  )
{
  UINTN                   Index;
  EFI_HII_PACKAGE_HEADER  Package;
  UINT32                  ArrayLength;

  // A second call must not append the form set again, so the finished package is kept.
  if (mIfrSize != 0) {
    return;
  }

  // Room is left for the length word and the package header, which are filled in last because both
  // depend on the final size.
  mIfrSize = sizeof (UINT32) + sizeof (EFI_HII_PACKAGE_HEADER);
  EmitFormSetHead ();

  EmitForm (HDD_PASSWORD_MAIN_FORM_ID, STR_HDD_PASSWORD_TITLE);
  for (Index = 0; Index < ARRAY_SIZE (mMainSubtitles); Index++) {
    EmitSubtitle (mMainSubtitles[Index]);
  }

  // The two labels stand side by side with nothing between them; UpdateDriveListForm puts the
  // drive links there later.
  EmitLabel (HDD_PASSWORD_LIST_LABEL);
  EmitLabel (HDD_PASSWORD_LIST_END_LABEL);
  EmitEnd ();

  EmitDriveForm ();
  EmitEnd ();   // the form set

  ZeroMem (&Package, sizeof (Package));
  // The package length leaves out the leading length word, while the array length includes it.
  // With 1000 bytes of op-codes mIfrSize is 1008, the package length 1004 and the array length
  // 1008.
  Package.Length = (UINT32)(mIfrSize - sizeof (UINT32));
  Package.Type   = EFI_HII_PACKAGE_FORMS;
  CopyMem (HddPasswordIfrBin + sizeof (UINT32), &Package, sizeof (Package));
  ArrayLength = (UINT32)mIfrSize;
  CopyMem (HddPasswordIfrBin, &ArrayLength, sizeof (ArrayLength));
}
