/** @file
  Form Browser 2 protocol: shows form sets and lets drivers read and write
  the browser's pending (unsubmitted) question values.
**/
#ifndef PROTOCOL_FORM_BROWSER2_H_
#define PROTOCOL_FORM_BROWSER2_H_

#include <Uefi.h>
#include <Uefi/UefiInternalFormRepresentation.h>

inline EFI_GUID gEfiFormBrowser2ProtocolGuid = { 0xb9d4c360, 0xbcfb, 0x4f9b, { 0x92, 0x98, 0x53, 0xc1, 0x36, 0x98, 0x22, 0x58 } };

typedef struct _EFI_FORM_BROWSER2_PROTOCOL EFI_FORM_BROWSER2_PROTOCOL;

typedef struct {
  UINTN  LeftColumn;
  UINTN  RightColumn;
  UINTN  TopRow;
  UINTN  BottomRow;
} EFI_SCREEN_DESCRIPTOR;

typedef EFI_STATUS (EFIAPI *EFI_SEND_FORM2)(CONST EFI_FORM_BROWSER2_PROTOCOL *This, EFI_HII_HANDLE *Handle, UINTN HandleCount, EFI_GUID *FormSetGuid OPTIONAL, EFI_FORM_ID FormId OPTIONAL, CONST EFI_SCREEN_DESCRIPTOR *ScreenDimensions OPTIONAL, EFI_BROWSER_ACTION_REQUEST *ActionRequest OPTIONAL);
// RetrieveData TRUE: the browser's values go into ResultsData (a
// <ConfigResp>); FALSE: ResultsData is applied to the browser's values.
typedef EFI_STATUS (EFIAPI *EFI_BROWSER_CALLBACK2)(CONST EFI_FORM_BROWSER2_PROTOCOL *This, UINTN *ResultsDataSize, EFI_STRING ResultsData, BOOLEAN RetrieveData, CONST EFI_GUID *VariableGuid OPTIONAL, CONST CHAR16 *VariableName OPTIONAL);

struct _EFI_FORM_BROWSER2_PROTOCOL {
  EFI_SEND_FORM2         SendForm;
  EFI_BROWSER_CALLBACK2  BrowserCallback;
};

static_assert (sizeof (EFI_SCREEN_DESCRIPTOR) == 32, "screen descriptor");
static_assert (sizeof (EFI_FORM_BROWSER2_PROTOCOL) == 16, "form browser 2 protocol");

#endif
