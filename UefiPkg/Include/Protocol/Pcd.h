/** @file
  PCD_PROTOCOL: the platform's own PCD service. Dynamic settings of the
  platform's default token space are read and written by token number
  alone; the Ex forms take a token space GUID as well.
**/
#ifndef PROTOCOL_PCD_H_
#define PROTOCOL_PCD_H_

#include <Uefi.h>

// Declares a GUID and a table of 31 function pointers for typed access to settings. The table is
// grouped as SKU selection, getters, getters with a GUID, setters, setters with a GUID, and last
// the change callbacks and token enumeration. No function takes a This pointer, so the service
// keeps its state outside the table. The caller picks the function that matches the token's type,
// since the token number alone carries no type.
inline EFI_GUID gPcdProtocolGuid = { 0x11b34006, 0xd85b, 0x4d0a, { 0xa2, 0x90, 0xd5, 0xa5, 0x71, 0x31, 0x0e, 0xf7 } };

// Token number 0 is never a valid token.
#define PCD_INVALID_TOKEN_NUMBER  ((UINTN) 0)

typedef VOID (EFIAPI *PCD_PROTOCOL_SET_SKU)(UINTN SkuId);

// The getters return the value itself, with no status beside it, so a caller can't tell a failed
// lookup from a stored value.
typedef UINT8 (EFIAPI *PCD_PROTOCOL_GET8)(UINTN TokenNumber);
typedef UINT16 (EFIAPI *PCD_PROTOCOL_GET16)(UINTN TokenNumber);
typedef UINT32 (EFIAPI *PCD_PROTOCOL_GET32)(UINTN TokenNumber);
typedef UINT64 (EFIAPI *PCD_PROTOCOL_GET64)(UINTN TokenNumber);
// Only the address is returned; the length of the data comes from GetSize for the same token.
typedef VOID *(EFIAPI *PCD_PROTOCOL_GET_POINTER)(UINTN TokenNumber);
typedef BOOLEAN (EFIAPI *PCD_PROTOCOL_GET_BOOLEAN)(UINTN TokenNumber);
typedef UINTN (EFIAPI *PCD_PROTOCOL_GET_SIZE)(UINTN TokenNumber);

// Same results as the plain getters, but Guid names the token space, so equal token numbers in
// different spaces stay apart.
typedef UINT8 (EFIAPI *PCD_PROTOCOL_GET_EX_8)(CONST EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT16 (EFIAPI *PCD_PROTOCOL_GET_EX_16)(CONST EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT32 (EFIAPI *PCD_PROTOCOL_GET_EX_32)(CONST EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT64 (EFIAPI *PCD_PROTOCOL_GET_EX_64)(CONST EFI_GUID *Guid, UINTN TokenNumber);
typedef VOID *(EFIAPI *PCD_PROTOCOL_GET_EX_POINTER)(CONST EFI_GUID *Guid, UINTN TokenNumber);
typedef BOOLEAN (EFIAPI *PCD_PROTOCOL_GET_EX_BOOLEAN)(CONST EFI_GUID *Guid, UINTN TokenNumber);
typedef UINTN (EFIAPI *PCD_PROTOCOL_GET_EX_SIZE)(CONST EFI_GUID *Guid, UINTN TokenNumber);

// Unlike the getters, the setters return a status, which is the only sign that a value was not
// taken.
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET8)(UINTN TokenNumber, UINT8 Value);
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET16)(UINTN TokenNumber, UINT16 Value);
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET32)(UINTN TokenNumber, UINT32 Value);
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET64)(UINTN TokenNumber, UINT64 Value);
// SizeOfBuffer: in, the bytes to set; out, on EFI_INVALID_PARAMETER, the
// maximum size of the token.
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET_POINTER)(UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET_BOOLEAN)(UINTN TokenNumber, BOOLEAN Value);

typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET_EX_8)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINT8 Value);
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET_EX_16)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINT16 Value);
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET_EX_32)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINT32 Value);
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET_EX_64)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINT64 Value);
// SizeOfBuffer works in both directions as for PCD_PROTOCOL_SET_POINTER, so pass a variable that
// may be overwritten.
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET_EX_POINTER)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET_EX_BOOLEAN)(CONST EFI_GUID *Guid, UINTN TokenNumber, BOOLEAN Value);

// Called when a watched token is set. CallBackGuid is NULL for a token of the default token space,
// so one function can serve both kinds by checking it first.
typedef VOID (EFIAPI *PCD_PROTOCOL_CALLBACK)(CONST EFI_GUID *CallBackGuid OPTIONAL, UINTN CallBackToken, VOID *TokenData, UINTN TokenDataSize);
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_CALLBACK_ONSET)(CONST EFI_GUID *Guid OPTIONAL, UINTN TokenNumber, PCD_PROTOCOL_CALLBACK CallBackFunction);
// Takes the same three values as the registration, since the function pointer is part of what
// identifies a callback.
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_CANCEL_CALLBACK)(CONST EFI_GUID *Guid OPTIONAL, UINTN TokenNumber, PCD_PROTOCOL_CALLBACK CallBackFunction);
// TokenNumber is in and out: start with PCD_INVALID_TOKEN_NUMBER to get the first token, then pass
// each result back in. It becomes 0 again after the last one, which works because 0 is never a
// token.
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_GET_NEXT_TOKEN)(CONST EFI_GUID *Guid OPTIONAL, UINTN *TokenNumber);
// Walks the token spaces the same way, with *Guid NULL as the start and end mark.
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_GET_NEXT_TOKENSPACE)(CONST EFI_GUID **Guid);

// The order of the members is the binary interface: callers reach a function by its offset, so
// members can't be moved or inserted.
typedef struct {
  PCD_PROTOCOL_SET_SKU              SetSku;

  PCD_PROTOCOL_GET8                 Get8;
  PCD_PROTOCOL_GET16                Get16;
  PCD_PROTOCOL_GET32                Get32;
  PCD_PROTOCOL_GET64                Get64;
  PCD_PROTOCOL_GET_POINTER          GetPtr;
  PCD_PROTOCOL_GET_BOOLEAN          GetBool;
  PCD_PROTOCOL_GET_SIZE             GetSize;

  PCD_PROTOCOL_GET_EX_8             Get8Ex;
  PCD_PROTOCOL_GET_EX_16            Get16Ex;
  PCD_PROTOCOL_GET_EX_32            Get32Ex;
  PCD_PROTOCOL_GET_EX_64            Get64Ex;
  PCD_PROTOCOL_GET_EX_POINTER       GetPtrEx;
  PCD_PROTOCOL_GET_EX_BOOLEAN       GetBoolEx;
  PCD_PROTOCOL_GET_EX_SIZE          GetSizeEx;

  PCD_PROTOCOL_SET8                 Set8;
  PCD_PROTOCOL_SET16                Set16;
  PCD_PROTOCOL_SET32                Set32;
  PCD_PROTOCOL_SET64                Set64;
  PCD_PROTOCOL_SET_POINTER          SetPtr;
  PCD_PROTOCOL_SET_BOOLEAN          SetBool;

  PCD_PROTOCOL_SET_EX_8             Set8Ex;
  PCD_PROTOCOL_SET_EX_16            Set16Ex;
  PCD_PROTOCOL_SET_EX_32            Set32Ex;
  PCD_PROTOCOL_SET_EX_64            Set64Ex;
  PCD_PROTOCOL_SET_EX_POINTER       SetPtrEx;
  PCD_PROTOCOL_SET_EX_BOOLEAN       SetBoolEx;

  PCD_PROTOCOL_CALLBACK_ONSET       CallbackOnSet;
  PCD_PROTOCOL_CANCEL_CALLBACK      CancelCallback;
  PCD_PROTOCOL_GET_NEXT_TOKEN       GetNextToken;
  PCD_PROTOCOL_GET_NEXT_TOKENSPACE  GetNextTokenSpace;
} PCD_PROTOCOL;

static_assert (OFFSET_OF (PCD_PROTOCOL, Get8) == 0x08, "PCD protocol");
// SetSku and five getters come before GetBool: 6 * 8 = 48 = 0x30.
static_assert (OFFSET_OF (PCD_PROTOCOL, GetBool) == 0x30, "PCD protocol");
static_assert (OFFSET_OF (PCD_PROTOCOL, Get8Ex) == 0x40, "PCD protocol");
// One SKU slot and two groups of seven getters come first: 15 * 8 = 120 = 0x78.
static_assert (OFFSET_OF (PCD_PROTOCOL, Set8) == 0x78, "PCD protocol");
static_assert (OFFSET_OF (PCD_PROTOCOL, Set8Ex) == 0xA8, "PCD protocol");
// The two groups of six setters end at slot 27, and 27 * 8 = 216 = 0xD8.
static_assert (OFFSET_OF (PCD_PROTOCOL, CallbackOnSet) == 0xD8, "PCD protocol");
// 31 pointers of 8 bytes make 248 = 0xF8.
static_assert (sizeof (PCD_PROTOCOL) == 0xF8, "PCD protocol");

#endif
