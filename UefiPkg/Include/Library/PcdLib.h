/** @file
  Platform configuration values: fixed ones are constants of the build,
  dynamic ones are read and written through the PCD protocol by token
  number. The build generates the _PCD_* macros for every value the
  platform declares.
**/
#ifndef PCD_LIB_H_
#define PCD_LIB_H_

#include <Base.h>

#define PcdToken(TokenName)          _PCD_TOKEN_##TokenName
#define FixedPcdGet8(TokenName)      _PCD_VALUE_##TokenName
#define FixedPcdGet16(TokenName)     _PCD_VALUE_##TokenName
#define FixedPcdGet32(TokenName)     _PCD_VALUE_##TokenName
#define FixedPcdGet64(TokenName)     _PCD_VALUE_##TokenName
#define FixedPcdGetBool(TokenName)   _PCD_VALUE_##TokenName
#define FixedPcdGetPtr(TokenName)    _PCD_VALUE_##TokenName

#define PcdGet8(TokenName)           _PCD_GET_MODE_8_##TokenName
#define PcdGet16(TokenName)          _PCD_GET_MODE_16_##TokenName
#define PcdGet32(TokenName)          _PCD_GET_MODE_32_##TokenName
#define PcdGet64(TokenName)          _PCD_GET_MODE_64_##TokenName
#define PcdGetBool(TokenName)        _PCD_GET_MODE_BOOL_##TokenName
#define PcdGetPtr(TokenName)         _PCD_GET_MODE_PTR_##TokenName

#define PcdSet8S(TokenName, Value)   _PCD_SET_MODE_8_S_##TokenName ((Value))
#define PcdSet16S(TokenName, Value)  _PCD_SET_MODE_16_S_##TokenName ((Value))
#define PcdSet32S(TokenName, Value)  _PCD_SET_MODE_32_S_##TokenName ((Value))
#define PcdSet64S(TokenName, Value)  _PCD_SET_MODE_64_S_##TokenName ((Value))
#define PcdSetBoolS(TokenName, Value) _PCD_SET_MODE_BOOL_S_##TokenName ((Value))

// Dynamic-ex values: named by token space GUID and token number.
#define PcdTokenEx(Guid, TokenName)  _PCD_TOKEN_EX_##TokenName (Guid)
#define PcdSetExBoolS(Guid, TokenName, Value) LibPcdSetExBoolS ((Guid), PcdTokenEx (Guid, TokenName), (Value))
#define PcdGetExBool(Guid, TokenName) LibPcdGetExBool ((Guid), PcdTokenEx (Guid, TokenName))

UINT8   EFIAPI LibPcdGet8 (UINTN TokenNumber);
UINT16  EFIAPI LibPcdGet16 (UINTN TokenNumber);
UINT32  EFIAPI LibPcdGet32 (UINTN TokenNumber);
UINT64  EFIAPI LibPcdGet64 (UINTN TokenNumber);
BOOLEAN EFIAPI LibPcdGetBool (UINTN TokenNumber);

RETURN_STATUS EFIAPI LibPcdSet8S (UINTN TokenNumber, UINT8 Value);
RETURN_STATUS EFIAPI LibPcdSet16S (UINTN TokenNumber, UINT16 Value);
RETURN_STATUS EFIAPI LibPcdSet32S (UINTN TokenNumber, UINT32 Value);
RETURN_STATUS EFIAPI LibPcdSet64S (UINTN TokenNumber, UINT64 Value);
RETURN_STATUS EFIAPI LibPcdSetBoolS (UINTN TokenNumber, BOOLEAN Value);

BOOLEAN EFIAPI LibPcdGetExBool (CONST GUID *Guid, UINTN TokenNumber);
RETURN_STATUS EFIAPI LibPcdSetExBoolS (CONST GUID *Guid, UINTN TokenNumber, BOOLEAN Value);

#endif
