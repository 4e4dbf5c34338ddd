/** @file
  Platform Configuration Database definitions shared by the PCD services
  of the PI specification: value types, the information record and the
  set-notification callback.
**/
#ifndef PI_PCD_H_
#define PI_PCD_H_

#include <Uefi.h>

typedef enum {
  EFI_PCD_TYPE_8,
  EFI_PCD_TYPE_16,
  EFI_PCD_TYPE_32,
  EFI_PCD_TYPE_64,
  EFI_PCD_TYPE_BOOL,
  EFI_PCD_TYPE_PTR
} EFI_PCD_TYPE;

typedef struct {
  EFI_PCD_TYPE  PcdType;
  UINTN         PcdSize;
  CHAR8         *PcdName;     // "TokenSpaceCName.PcdCName", or NULL
} EFI_PCD_INFO;

// Called after a value of the token registered with CallbackOnSet was set.
typedef VOID (EFIAPI *EFI_PCD_PROTOCOL_CALLBACK)(CONST EFI_GUID *Guid OPTIONAL, UINTN CallBackToken, VOID *TokenData, UINTN TokenDataSize);

static_assert (sizeof (EFI_PCD_TYPE) == 4, "enum is 32-bit");
static_assert (sizeof (EFI_PCD_INFO) == 24, "PCD information record");

#endif
