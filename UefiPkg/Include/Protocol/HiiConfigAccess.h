/** @file
  HII Configuration Access protocol: what a driver publishes so that the
  routing protocol and the form browser can read and write its settings
  and tell it of question changes.
**/
#ifndef PROTOCOL_HII_CONFIG_ACCESS_H_
#define PROTOCOL_HII_CONFIG_ACCESS_H_

#include <Uefi.h>
#include <Uefi/UefiInternalFormRepresentation.h>

inline EFI_GUID gEfiHiiConfigAccessProtocolGuid = { 0x330d4706, 0xf2a0, 0x4e4f, { 0xa3, 0x69, 0xb6, 0x6f, 0xa8, 0xd5, 0x43, 0x85 } };

typedef struct _EFI_HII_CONFIG_ACCESS_PROTOCOL EFI_HII_CONFIG_ACCESS_PROTOCOL;

typedef EFI_STATUS (EFIAPI *EFI_HII_ACCESS_EXTRACT_CONFIG)(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Request, EFI_STRING *Progress, EFI_STRING *Results);
typedef EFI_STATUS (EFIAPI *EFI_HII_ACCESS_ROUTE_CONFIG)(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Configuration, EFI_STRING *Progress);
typedef EFI_STATUS (EFIAPI *EFI_HII_ACCESS_FORM_CALLBACK)(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value, EFI_BROWSER_ACTION_REQUEST *ActionRequest);

struct _EFI_HII_CONFIG_ACCESS_PROTOCOL {
  EFI_HII_ACCESS_EXTRACT_CONFIG  ExtractConfig;
  EFI_HII_ACCESS_ROUTE_CONFIG    RouteConfig;
  EFI_HII_ACCESS_FORM_CALLBACK   Callback;
};

static_assert (sizeof (EFI_HII_CONFIG_ACCESS_PROTOCOL) == 24, "HII config access protocol");

#endif
