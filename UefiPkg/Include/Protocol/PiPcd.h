/** @file
  The PI PCD protocol: dynamic platform settings addressed by token space
  GUID and token number.
**/
#ifndef PROTOCOL_PI_PCD_H_
#define PROTOCOL_PI_PCD_H_

#include <Uefi.h>
#include <Pi/PiPcd.h>

/* Declares a GUID and a table of 18 function pointers for settings, where every typed read and
   write names its token space by GUID. It is smaller than PCD_PROTOCOL in Pcd.h because there is
   no second set of functions for a default token space. The two tables are not interchangeable:
   Get8 sits at offset 8 in both, but here it takes a GUID before the token number. As there, no
   function takes a This pointer. */
inline EFI_GUID gEfiPcdProtocolGuid = { 0x13a3f0f6, 0x264a, 0x3ef0, { 0xf2, 0xe0, 0xde, 0xc5, 0x12, 0x34, 0x2f, 0x34 } };

typedef VOID (EFIAPI *EFI_PCD_PROTOCOL_SET_SKU)(UINTN SkuId);
/* The value is the return value and no status comes with it; only the setters report failure. */
typedef UINT8 (EFIAPI *EFI_PCD_PROTOCOL_GET_8)(CONST EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT16 (EFIAPI *EFI_PCD_PROTOCOL_GET_16)(CONST EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT32 (EFIAPI *EFI_PCD_PROTOCOL_GET_32)(CONST EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT64 (EFIAPI *EFI_PCD_PROTOCOL_GET_64)(CONST EFI_GUID *Guid, UINTN TokenNumber);
/* Gives the address of the data without its length, which GetSize supplies. */
typedef VOID *(EFIAPI *EFI_PCD_PROTOCOL_GET_POINTER)(CONST EFI_GUID *Guid, UINTN TokenNumber);
typedef BOOLEAN (EFIAPI *EFI_PCD_PROTOCOL_GET_BOOLEAN)(CONST EFI_GUID *Guid, UINTN TokenNumber);
typedef UINTN (EFIAPI *EFI_PCD_PROTOCOL_GET_SIZE)(CONST EFI_GUID *Guid, UINTN TokenNumber);
typedef EFI_STATUS (EFIAPI *EFI_PCD_PROTOCOL_SET_8)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINT8 Value);
typedef EFI_STATUS (EFIAPI *EFI_PCD_PROTOCOL_SET_16)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINT16 Value);
typedef EFI_STATUS (EFIAPI *EFI_PCD_PROTOCOL_SET_32)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINT32 Value);
typedef EFI_STATUS (EFIAPI *EFI_PCD_PROTOCOL_SET_64)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINT64 Value);
/* SizeOfValue is a pointer so that the call can write a size back; it must not point to a
   constant. */
typedef EFI_STATUS (EFIAPI *EFI_PCD_PROTOCOL_SET_POINTER)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINTN *SizeOfValue, VOID *Buffer);
typedef EFI_STATUS (EFIAPI *EFI_PCD_PROTOCOL_SET_BOOLEAN)(CONST EFI_GUID *Guid, UINTN TokenNumber, BOOLEAN Value);
/* Guid may be NULL here, unlike in the getters and setters. The callback type comes from
   Pi/PiPcd.h and is separate from PCD_PROTOCOL_CALLBACK. */
typedef EFI_STATUS (EFIAPI *EFI_PCD_PROTOCOL_CALLBACK_ON_SET)(CONST EFI_GUID *Guid OPTIONAL, UINTN CallBackToken, EFI_PCD_PROTOCOL_CALLBACK CallBackFunction);
typedef EFI_STATUS (EFIAPI *EFI_PCD_PROTOCOL_CANCEL_CALLBACK)(CONST EFI_GUID *Guid OPTIONAL, UINTN CallBackToken, EFI_PCD_PROTOCOL_CALLBACK CallBackFunction);
/* TokenNumber is both the position to continue from and the result, so a loop passes the same
   variable again. */
typedef EFI_STATUS (EFIAPI *EFI_PCD_PROTOCOL_GET_NEXT_TOKEN)(CONST EFI_GUID *Guid, UINTN *TokenNumber);
typedef EFI_STATUS (EFIAPI *EFI_PCD_PROTOCOL_GET_NEXT_TOKEN_SPACE)(CONST EFI_GUID **Guid);

typedef struct {
  EFI_PCD_PROTOCOL_SET_SKU               SetSku;
  EFI_PCD_PROTOCOL_GET_8                 Get8;
  EFI_PCD_PROTOCOL_GET_16                Get16;
  EFI_PCD_PROTOCOL_GET_32                Get32;
  EFI_PCD_PROTOCOL_GET_64                Get64;
  EFI_PCD_PROTOCOL_GET_POINTER           GetPtr;
  EFI_PCD_PROTOCOL_GET_BOOLEAN           GetBool;
  EFI_PCD_PROTOCOL_GET_SIZE              GetSize;
  EFI_PCD_PROTOCOL_SET_8                 Set8;
  EFI_PCD_PROTOCOL_SET_16                Set16;
  EFI_PCD_PROTOCOL_SET_32                Set32;
  EFI_PCD_PROTOCOL_SET_64                Set64;
  EFI_PCD_PROTOCOL_SET_POINTER           SetPtr;
  EFI_PCD_PROTOCOL_SET_BOOLEAN           SetBool;
  EFI_PCD_PROTOCOL_CALLBACK_ON_SET       CallbackOnSet;
  EFI_PCD_PROTOCOL_CANCEL_CALLBACK       CancelCallback;
  EFI_PCD_PROTOCOL_GET_NEXT_TOKEN        GetNextToken;
  EFI_PCD_PROTOCOL_GET_NEXT_TOKEN_SPACE  GetNextTokenSpace;
} EFI_PCD_PROTOCOL;

static_assert (OFFSET_OF (EFI_PCD_PROTOCOL, Get8) == 8, "PI PCD protocol");
static_assert (OFFSET_OF (EFI_PCD_PROTOCOL, GetBool) == 48, "PI PCD protocol");
/* SetSku and seven getters fill the first 64 bytes; in PCD_PROTOCOL the setters start only at
   0x78. */
static_assert (OFFSET_OF (EFI_PCD_PROTOCOL, Set8) == 64, "PI PCD protocol");
/* Six setters follow the first eight slots: 14 * 8 = 112. */
static_assert (OFFSET_OF (EFI_PCD_PROTOCOL, CallbackOnSet) == 112, "PI PCD protocol");
/* 18 pointers of 8 bytes make 144. */
static_assert (sizeof (EFI_PCD_PROTOCOL) == 144, "PI PCD protocol");

#endif
