/** @file
  IFR op-codes built at run time and put into a form between two labels of
  a package list already in the HII database.
**/
#include "UefiHiiLibInternal.h"

#include <Guid/MdeModuleHii.h>

// This is both the first size of a buffer and the amount it grows by. At 512 bytes it exceeds the
// 255 bytes OpCodeAppend accepts in one call, so a single step always makes enough room.
#define OP_CODE_BUFFER_STEP  0x200

// This is what the opaque VOID handle of the public functions points to. Used never exceeds Size,
// and the op-codes lie back to back in the first Used bytes. Buffer is replaced when it grows, so
// nothing may hold on to its address across an append.
typedef struct {
  UINT8  *Buffer;
  UINTN  Size;
  UINTN  Used;
} HII_OP_CODE_BUFFER;

// The handle and its buffer are two allocations, and a failure of the second gives back the first.
// Used starts at 0 because the pool is zeroed. The caller ends the handle's life with
// HiiFreeOpCodeHandle.
VOID *
EFIAPI
HiiAllocateOpCodeHandle (
  VOID
  )
{
  HII_OP_CODE_BUFFER  *Handle;

  Handle = (HII_OP_CODE_BUFFER *)AllocateZeroPool (sizeof (HII_OP_CODE_BUFFER));
  if (Handle == NULL) {
    return NULL;
  }

  Handle->Buffer = (UINT8 *)AllocateZeroPool (OP_CODE_BUFFER_STEP);
  if (Handle->Buffer == NULL) {
    FreePool (Handle);
    return NULL;
  }

  Handle->Size = OP_CODE_BUFFER_STEP;
  return Handle;
}

// NULL is accepted and ignored. The op-code pointers the create functions returned point into the
// buffer freed here, so they end with the handle.
VOID
EFIAPI
HiiFreeOpCodeHandle (
  VOID  *OpCodeHandle
  )
{
  HII_OP_CODE_BUFFER  *Handle;

  Handle = (HII_OP_CODE_BUFFER *)OpCodeHandle;
  if (Handle == NULL) {
    return;
  }

  if (Handle->Buffer != NULL) {
    FreePool (Handle->Buffer);
  }

  FreePool (Handle);
}

//
// Room for Length more bytes at the end of the buffer, zeroed; NULL when the
// buffer cannot grow.
//
STATIC
UINT8 *
OpCodeAppend (
  IN HII_OP_CODE_BUFFER  *Handle,
  IN UINTN               Length
  )
{
  UINT8  *Bigger;
  UINTN  NewSize;
  UINT8  *At;

  // The limit keeps the single growth step below sufficient; raising it past OP_CODE_BUFFER_STEP
  // would need a loop there.
  if ((Handle == NULL) || (Length > MAX_UINT8)) {
    return NULL;
  }

  // With Size 512 and Used 500, 12 more bytes still fit exactly, while 20 more make 520 and move
  // the contents to a 1024-byte buffer.
  if (Handle->Used + Length > Handle->Size) {
    NewSize = Handle->Size + OP_CODE_BUFFER_STEP;
    Bigger  = (UINT8 *)AllocateZeroPool (NewSize);
    if (Bigger == NULL) {
      return NULL;
    }

    // Growth moves the op-codes, so a pointer returned by an earlier append is stale from here on.
    // On a failed allocation the old buffer and Used are still as they were.
    CopyMem (Bigger, Handle->Buffer, Handle->Used);
    FreePool (Handle->Buffer);
    Handle->Buffer = Bigger;
    Handle->Size   = NewSize;
  }

  At            = Handle->Buffer + Handle->Used;
  Handle->Used += Length;
  ZeroMem (At, Length);
  return At;
}

// GuidOpCode, when given, is a whole op-code of OpCodeSize bytes including its header, not just
// the data after the GUID. The returned pointer lets the caller fill in the rest, but only until
// the next op-code is added to the handle.
UINT8 *
EFIAPI
HiiCreateGuidOpCode (
  IN VOID            *OpCodeHandle,
  IN CONST EFI_GUID  *Guid,
  IN CONST VOID      *GuidOpCode  OPTIONAL,
  IN UINTN           OpCodeSize
  )
{
  UINT8              *OpCode;
  EFI_IFR_OP_HEADER  Header;

  if ((Guid == NULL) || (OpCodeSize < sizeof (EFI_IFR_GUID))) {
    return NULL;
  }

  OpCode = OpCodeAppend ((HII_OP_CODE_BUFFER *)OpCodeHandle, OpCodeSize);
  if (OpCode == NULL) {
    return NULL;
  }

  // Without a template the bytes after the GUID stay zero, as OpCodeAppend cleared them.
  if (GuidOpCode != NULL) {
    CopyMem (OpCode, GuidOpCode, OpCodeSize);
  }

  // The header and GUID are written after the template, so the arguments win over whatever the
  // template held there. Scope 0 means the op-code opens no scope and needs no END.
  Header.OpCode = EFI_IFR_GUID_OP;
  Header.Length = (UINT8)OpCodeSize;
  Header.Scope  = 0;
  CopyMem (OpCode, &Header, sizeof (Header));
  CopyMem (OpCode + sizeof (EFI_IFR_OP_HEADER), Guid, sizeof (EFI_GUID));
  return OpCode;
}

// The op-code is completed in a local first, so a failed append leaves the handle unchanged and
// gives NULL. Fields not set here, among them the scope bit and the variable store, stay zero.
UINT8 *
EFIAPI
HiiCreateGotoOpCode (
  IN VOID             *OpCodeHandle,
  IN EFI_FORM_ID      FormId,
  IN EFI_STRING_ID    Prompt,
  IN EFI_STRING_ID    Help,
  IN UINT8            QuestionFlags,
  IN EFI_QUESTION_ID  QuestionId
  )
{
  EFI_IFR_REF  Ref;
  UINT8        *OpCode;

  ZeroMem (&Ref, sizeof (Ref));
  Ref.Header.OpCode          = EFI_IFR_REF_OP;
  Ref.Header.Length          = sizeof (Ref);
  Ref.Question.Header.Prompt = Prompt;
  Ref.Question.Header.Help   = Help;
  Ref.Question.QuestionId    = QuestionId;
  Ref.Question.Flags         = QuestionFlags;
  Ref.FormId                 = FormId;
  OpCode                     = OpCodeAppend ((HII_OP_CODE_BUFFER *)OpCodeHandle, sizeof (Ref));
  if (OpCode != NULL) {
    CopyMem (OpCode, &Ref, sizeof (Ref));
  }

  return OpCode;
}

//
// The label number of a handle that starts with an EFI_IFR_GUID_LABEL.
//
STATIC
BOOLEAN
LabelOfHandle (
  IN  HII_OP_CODE_BUFFER  *Handle,
  OUT UINT16              *Number
  )
{
  EFI_IFR_GUID_LABEL  Label;

  // The label has to be the first op-code added to the handle, because only the start of the
  // buffer is looked at.
  if ((Handle == NULL) || (Handle->Used < sizeof (Label))) {
    return FALSE;
  }

  CopyMem (&Label, Handle->Buffer, sizeof (Label));
  if ((Label.Header.OpCode != EFI_IFR_GUID_OP) || !CompareGuid (&Label.Guid, &gEfiIfrTianoGuid) ||
      (Label.ExtendOpCode != EFI_IFR_EXTEND_OP_LABEL))
  {
    return FALSE;
  }

  *Number = Label.Number;
  return TRUE;
}

STATIC
BOOLEAN
IsLabel (
  IN CONST UINT8  *OpCode,
  IN UINTN        Left,
  IN UINT16       Number
  )
{
  EFI_IFR_GUID_LABEL  Label;

  // Left is tested first because it guards the reads of OpCode that follow. The mask drops the top
  // bit of the second byte, which is the scope flag and not part of the length.
  if ((Left < sizeof (Label)) || (OpCode[0] != EFI_IFR_GUID_OP) || (OpCode[1] & 0x7F) < sizeof (Label)) {
    return FALSE;
  }

  CopyMem (&Label, OpCode, sizeof (Label));
  return CompareGuid (&Label.Guid, &gEfiIfrTianoGuid) && Label.ExtendOpCode == EFI_IFR_EXTEND_OP_LABEL &&
         Label.Number == Number;
}

//
// In the op-codes of one form package (after its header), where the
// insertion goes: Insert just after the start label of form FormId, Resume
// at the end label (or Insert again when there is none). FALSE when the
// form or a label is not there.
//
STATIC
BOOLEAN
FindLabels (
  IN  CONST UINT8  *OpCodes,
  IN  UINTN        Length,
  IN  EFI_GUID     *FormSetGuid  OPTIONAL,
  IN  EFI_FORM_ID  FormId,
  IN  UINT16       StartLabel,
  IN  BOOLEAN      HasEnd,
  IN  UINT16       EndLabel,
  OUT UINTN        *Insert,
  OUT UINTN        *Resume
  )
{
  UINTN        Offset;
  UINT8        OpLength;
  UINTN        Depth;
  UINTN        FormDepth;
  BOOLEAN      InFormSet;
  BOOLEAN      InForm;
  EFI_IFR_FORM Form;
  EFI_GUID     Guid;

  // Depth counts the scopes open before the current op-code, and FormDepth is its value at the
  // wanted form.
  Depth     = 0;
  FormDepth = 0;
  InFormSet = FALSE;
  InForm    = FALSE;
  *Insert   = 0;
  for (Offset = 0; Offset + sizeof (EFI_IFR_OP_HEADER) <= Length; Offset += OpLength) {
    OpLength = OpCodes[Offset + 1] & 0x7F;
    // A length below the header size would stall the walk (0 would repeat the same op-code for
    // ever), and one past the end would read outside the package. Either ends the search as not
    // found.
    if ((OpLength < sizeof (EFI_IFR_OP_HEADER)) || (Offset + OpLength > Length)) {
      return FALSE;
    }

    switch (OpCodes[Offset]) {
      case EFI_IFR_FORM_SET_OP:
        CopyMem (&Guid, OpCodes + Offset + sizeof (EFI_IFR_OP_HEADER), sizeof (Guid));
        InFormSet = (FormSetGuid == NULL) || CompareGuid (&Guid, FormSetGuid);
        break;
      case EFI_IFR_FORM_OP:
        CopyMem (&Form, OpCodes + Offset, MIN (sizeof (Form), (UINTN)OpLength));
        if (InFormSet && (Form.FormId == FormId)) {
          InForm    = TRUE;
          FormDepth = Depth;
        }

        break;
      case EFI_IFR_END_OP:
        if (Depth > 0) {
          Depth--;
        }

        // A form directly inside its form set is met at Depth 1, and its own scope makes that 2.
        // The END that brings Depth back to 1 is therefore the form's, while ENDs of scopes nested
        // in the form leave it at 2 or more.
        if (InForm && (Depth == FormDepth)) {
          return FALSE;  // the form ended without its labels
        }

        break;
      default:
        break;
    }

    // Insert 0 stands for "start label not seen yet", which is unambiguous because a real value
    // lies past at least one op-code. The end label is looked for only in later op-codes, so one
    // before the start label is passed over.
    if (InForm && (*Insert == 0) && IsLabel (OpCodes + Offset, Length - Offset, StartLabel)) {
      *Insert = Offset + OpLength;
      if (!HasEnd) {
        *Resume = *Insert;
        return TRUE;
      }
    } else if (InForm && (*Insert != 0) && IsLabel (OpCodes + Offset, Length - Offset, EndLabel)) {
      *Resume = Offset;
      return TRUE;
    }

    // The scope is counted after the op-code was handled, so FormDepth holds the level outside the
    // form.
    if ((OpCodes[Offset + 1] & 0x80) != 0) {
      Depth++;
    }
  }

  return FALSE;
}

// Everything between the two labels is replaced by the op-codes that follow the label in the start
// handle; both labels stay, so the same form can be updated again. A start handle with only its
// label empties the range. Without an end handle nothing is removed and the op-codes go in right
// after the start label.
EFI_STATUS
EFIAPI
HiiUpdateForm (
  IN EFI_HII_HANDLE  HiiHandle,
  IN EFI_GUID        *FormSetGuid  OPTIONAL,
  IN EFI_FORM_ID     FormId,
  IN VOID            *StartOpCodeHandle,
  IN VOID            *EndOpCodeHandle  OPTIONAL
  )
{
  HII_OP_CODE_BUFFER           *Start;
  UINT16                       StartLabel;
  UINT16                       EndLabel;
  EFI_STATUS                   Status;
  UINTN                        ListSize;
  EFI_HII_PACKAGE_LIST_HEADER  *List;
  EFI_HII_PACKAGE_LIST_HEADER  *NewList;
  UINT8                        *Package;
  UINT8                        *Out;
  EFI_HII_PACKAGE_HEADER       Header;
  UINTN                        Offset;
  UINTN                        Insert;
  UINTN                        Resume;
  UINTN                        Added;
  BOOLEAN                      Found;

  Start = (HII_OP_CODE_BUFFER *)StartOpCodeHandle;
  if ((HiiHandle == NULL) || !LabelOfHandle (Start, &StartLabel)) {
    return EFI_INVALID_PARAMETER;
  }

  EndLabel = 0;
  // Only the label number is taken from the end handle; further op-codes in it are not used.
  if ((EndOpCodeHandle != NULL) && !LabelOfHandle ((HII_OP_CODE_BUFFER *)EndOpCodeHandle, &EndLabel)) {
    return EFI_INVALID_PARAMETER;
  }

  ListSize = 0;
  Status   = gHiiDatabase->ExportPackageLists (gHiiDatabase, HiiHandle, &ListSize, NULL);
  // The call with size 0 is expected to fail with the needed size. A success means there was
  // nothing to export, which is reported as EFI_NOT_FOUND.
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR (Status) ? Status : EFI_NOT_FOUND;
  }

  List = (EFI_HII_PACKAGE_LIST_HEADER *)AllocateZeroPool (ListSize);
  if (List == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Status = gHiiDatabase->ExportPackageLists (gHiiDatabase, HiiHandle, &ListSize, List);
  if (EFI_ERROR (Status)) {
    FreePool (List);
    return Status;
  }

  //
  // The new list carries the form packages only (an update replaces the
  // packages of the types it brings); the inserted op-codes make one of
  // them longer.
  //
  Added   = Start->Used - sizeof (EFI_IFR_GUID_LABEL);
  // The old length plus the additions is an upper bound, since packages of other types are left
  // out and the replaced range only shrinks the result.
  NewList = (EFI_HII_PACKAGE_LIST_HEADER *)AllocateZeroPool (List->PackageLength + Added);
  if (NewList == NULL) {
    FreePool (List);
    return EFI_OUT_OF_RESOURCES;
  }

  CopyGuid (&NewList->PackageListGuid, &List->PackageListGuid);
  Out   = (UINT8 *)(NewList + 1);
  Found = FALSE;
  for (Offset = sizeof (EFI_HII_PACKAGE_LIST_HEADER); Offset + sizeof (Header) <= List->PackageLength; Offset += Header.Length) {
    Package = (UINT8 *)List + Offset;
    CopyMem (&Header, Package, sizeof (Header));
    if ((Header.Length < sizeof (Header)) || (Header.Type == EFI_HII_PACKAGE_END)) {
      break;
    }

    if (Header.Type != EFI_HII_PACKAGE_FORMS) {
      continue;
    }

    if (!Found &&
        FindLabels (
          Package + sizeof (Header),
          Header.Length - sizeof (Header),
          FormSetGuid,
          FormId,
          StartLabel,
          EndOpCodeHandle != NULL,
          EndLabel,
          &Insert,
          &Resume
          ))
    {
      Found   = TRUE;
      // FindLabels counts from behind the package header, and the copies below count from the
      // package start.
      Insert += sizeof (Header);
      Resume += sizeof (Header);
      CopyMem (Out, Package, Insert);
      CopyMem (Out + Insert, Start->Buffer + sizeof (EFI_IFR_GUID_LABEL), Added);
      CopyMem (Out + Insert + Added, Package + Resume, Header.Length - Resume);
      // For a 100-byte package with Insert 40, Resume 60 and 30 added bytes, the new length is 40
      // + 30 + 100 - 60 = 110. The right side needs the old Header.Length, so the tail is copied
      // before this line.
      Header.Length = (UINT32)(Insert + Added + Header.Length - Resume);
      CopyMem (Out, &Header, sizeof (Header));
      Out += Header.Length;
      CopyMem (&Header, Package, sizeof (Header));  // the loop steps over the old one
    } else {
      // Form packages without the labels, and those after the one already changed, go over whole;
      // left out, they would be lost in the update.
      CopyMem (Out, Package, Header.Length);
      Out += Header.Length;
    }
  }

  FreePool (List);
  // The database has not been touched yet, so a missing form or label leaves the package list as
  // it was.
  if (!Found) {
    FreePool (NewList);
    return EFI_NOT_FOUND;
  }

  Header.Length = sizeof (Header);
  Header.Type   = EFI_HII_PACKAGE_END;
  CopyMem (Out, &Header, sizeof (Header));
  Out                   += sizeof (Header);
  // The length comes from what was written, not from the larger allocation.
  NewList->PackageLength = (UINT32)(Out - (UINT8 *)NewList);
  Status                 = gHiiDatabase->UpdatePackageList (gHiiDatabase, HiiHandle, NewList);
  FreePool (NewList);
  return Status;
}
