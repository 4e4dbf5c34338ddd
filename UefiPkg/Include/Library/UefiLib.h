/** @file
  Common UEFI helpers: notify and ReadyToBoot events, configuration tables,
  language choice, variables and console printing.
**/
#ifndef UEFI_LIB_H_
#define UEFI_LIB_H_

#include <Uefi.h>

EFI_EVENT EFIAPI EfiCreateProtocolNotifyEvent (EFI_GUID *ProtocolGuid, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext, VOID **Registration);
EFI_STATUS EFIAPI EfiCreateEventReadyToBoot (EFI_EVENT *ReadyToBootEvent);
EFI_STATUS EFIAPI EfiCreateEventReadyToBootEx (EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext, EFI_EVENT *ReadyToBootEvent);
VOID EFIAPI EfiSignalEventReadyToBoot (VOID);
EFI_STATUS EFIAPI EfiGetSystemConfigurationTable (EFI_GUID *TableGuid, VOID **Table);
EFI_STATUS EFIAPI EfiNamedEventListen (CONST EFI_GUID *Name, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, CONST VOID *NotifyContext, VOID *Registration);
EFI_STATUS EFIAPI EfiNamedEventSignal (CONST EFI_GUID *Name);

// Chooses, among the languages given after SupportedLanguages (each a
// language or a list of them, terminated by NULL), the first one that the
// supported list also carries. Iso639Language selects 3-letter codes
// ("eng") over RFC 4646 tags ("en-US"). Returns a pool copy or NULL.
CHAR8 * EFIAPI GetBestLanguage (CONST CHAR8 *SupportedLanguages, UINTN Iso639Language, ...);

// One entry of a driver's name table: the languages it is written in (a
// list of ISO 639-2 codes or of RFC 4646 tags) and the name. A table ends
// with an entry whose Language is NULL.
typedef struct {
  CHAR8   *Language;
  CHAR16  *UnicodeString;
} EFI_UNICODE_STRING_TABLE;

// The name of Table for Language, as the component-name protocols answer:
// EFI_INVALID_PARAMETER for a NULL Language, Table or UnicodeString;
// EFI_UNSUPPORTED when Language is not in SupportedLanguages or no entry of
// the table carries it. Iso639Language: the lists hold ISO 639-2 codes,
// compared three characters at a time; otherwise RFC 4646 tags separated
// by ';', compared whole.
EFI_STATUS EFIAPI LookupUnicodeString2 (CONST CHAR8 *Language, CONST CHAR8 *SupportedLanguages, CONST EFI_UNICODE_STRING_TABLE *UnicodeStringTable, CHAR16 **UnicodeString, BOOLEAN Iso639Language);

// Whether the driver of DriverBindingHandle manages ControllerHandle, that
// is holds ProtocolGuid on it open BY_DRIVER: EFI_SUCCESS if it does,
// EFI_UNSUPPORTED if it does not, EFI_INVALID_PARAMETER for a NULL handle.
EFI_STATUS EFIAPI EfiTestManagedDevice (EFI_HANDLE ControllerHandle, EFI_HANDLE DriverBindingHandle, EFI_GUID *ProtocolGuid);

EFI_STATUS EFIAPI GetVariable2 (CONST CHAR16 *Name, CONST EFI_GUID *Guid, VOID **Value, UINTN *Size);
EFI_STATUS EFIAPI GetEfiGlobalVariable2 (CONST CHAR16 *Name, VOID **Value, UINTN *Size);

// Draws a framed box in the middle of the console in Attribute with the
// lines given after Key (CHAR16 strings, terminated by NULL), one a row;
// with Key, waits for a key and returns it there (polling the console where
// WaitForEvent is not allowed). The console's attribute and cursor are put
// back; the box stays on the screen.
VOID EFIAPI CreatePopUp (UINTN Attribute, EFI_INPUT_KEY *Key, ...);

UINTN EFIAPI Print (CONST CHAR16 *Format, ...);
UINTN EFIAPI AsciiPrint (CONST CHAR8 *Format, ...);

#endif
